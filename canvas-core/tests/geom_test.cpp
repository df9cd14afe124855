#include "orvilan_canvas_core/geom.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace orvilan_canvas_core::geom {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(ClampZoom, KeepsZoomInRangeAndAbsorbsNonFinite)
{
    struct Case {
        double in, out;
    };
    const Case cases[] = { { NaN, 1.0 }, { INF, 1.0 }, { -INF, 1.0 }, { 0.0, 0.1 }, { -5.0, 0.1 },
        { 10.0, 4.0 }, { 0.1, 0.1 }, { 4.0, 4.0 }, { 1.5, 1.5 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(clamp_zoom(c.in), c.out);
    }
}

TEST(Camera, ZoomAboutKeepsTheWorldPointUnderTheScreenPoint)
{
    Camera camera;
    camera.zoom_about(100, 50, 2.0);
    EXPECT_EQ(camera.pan, (V2 { 50, 25 }));
    EXPECT_EQ(camera.zoom, 2.0);
    // The world point (100, 50) still shows at the screen point.
    EXPECT_EQ((100 - camera.pan.x) * camera.zoom, 100);
    EXPECT_EQ((50 - camera.pan.y) * camera.zoom, 50);

    Camera clamped;
    clamped.zoom_about(100, 50, 9.0);
    EXPECT_EQ(clamped.zoom, 4.0);
    EXPECT_EQ(clamped.pan, (V2 { 75, 37.5 }));
}

TEST(Camera, RevealingMovesAsLittleAsNeeded)
{
    Camera camera { { 0, 0 }, 1.0 };
    Margin margin { 312, 64, 24, 24 };
    // Already inside the margin-reduced viewport: unchanged.
    EXPECT_EQ(camera.revealing({ 400, 100, 100, 100 }, margin, 1280, 800), camera);
    // Wider than the visible width: its left edge goes to the visible left edge.
    Camera wide = camera.revealing({ 1000, 100, 5000, 100 }, margin, 1280, 800);
    EXPECT_EQ(wide.pan.x + 312, 1000);
    EXPECT_EQ(wide.pan.y, 0);
    // Off to the right and below: right and bottom edges are brought in.
    Camera right = camera.revealing({ 2000, 900, 100, 100 }, margin, 1280, 800);
    EXPECT_EQ(right.pan, (V2 { 2100 - (1280 - 24), 1000 - (800 - 24) }));
    // Off to the left at zoom 2: margins are screen pixels.
    Camera zoomed { { 0, 0 }, 2.0 };
    EXPECT_EQ(zoomed.revealing({ -500, 100, 10, 10 }, margin, 1280, 800).pan.x, -500 - 156);
}

TEST(Camera, SanitizedResetsNonFinitePanAndClampsZoom)
{
    Camera bad { { NaN, 5 }, 0.01 };
    EXPECT_EQ(bad.sanitized(), (Camera { { 0, 0 }, 0.1 }));
    Camera infinite { { 3, -INF }, NaN };
    EXPECT_EQ(infinite.sanitized(), (Camera { { 0, 0 }, 1.0 }));
    Camera good { { 3, 4 }, 2 };
    EXPECT_EQ(good.sanitized(), good);
}

TEST(CameraFlight, EndsStartsAndEases)
{
    Camera from { { 0, 0 }, 1 };
    Camera to { { 100, 200 }, 1 };
    CameraFlight instant { from, to, 5.0, 0.0 };
    EXPECT_EQ(instant.at(0.0).camera, to);
    EXPECT_TRUE(instant.at(0.0).finished);

    CameraFlight flight { from, to, 10.0, 0.28 };
    EXPECT_EQ(flight.at(9.0).camera, from);
    EXPECT_FALSE(flight.at(9.0).finished);
    EXPECT_TRUE(flight.at(10.28).finished);
    EXPECT_EQ(flight.at(10.28).camera, to);

    // Equal zooms: the pan follows the eased progress (0.5 at the half-way time), the zoom stays.
    FlightFrame middle = flight.at(10.14);
    EXPECT_FALSE(middle.finished);
    EXPECT_NEAR(middle.camera.pan.x, 50, 1e-9);
    EXPECT_NEAR(middle.camera.pan.y, 100, 1e-9);
    EXPECT_EQ(middle.camera.zoom, 1.0);
    // A quarter of the way: 4 * 0.25^3 = 0.0625.
    EXPECT_NEAR(flight.at(10.07).camera.pan.x, 6.25, 1e-9);
}

TEST(CameraFlight, ZoomMovesGeometrically)
{
    CameraFlight flight { { { 0, 0 }, 1 }, { { 100, 0 }, 2 }, 0.0, 1.0 };
    Camera middle = flight.at(0.5).camera;
    EXPECT_NEAR(middle.zoom, std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(middle.pan.x, 100 * (1 - 1 / std::sqrt(2.0)) / 0.5, 1e-9);
    EXPECT_NEAR(middle.pan.x, 58.579, 1e-3);
}

TEST(Rect, OutlineDistanceInsideAndOut)
{
    Rect r { 0, 0, 10, 20 };
    EXPECT_EQ(r.outline_distance(5, 10), 5);
    EXPECT_EQ(r.outline_distance(10, 7), 0);
    EXPECT_EQ(r.outline_distance(13, 24), 5);
    EXPECT_EQ(r.outline_distance(5, 2), 2);
}

TEST(PolylineDistance, EmptyPointAndSegments)
{
    EXPECT_EQ(polyline_distance({}, 1, 1), INF);
    const V2 same[] = { { 3, 4 }, { 3, 4 } };
    EXPECT_EQ(polyline_distance(same, 0, 0), 5);
    const V2 one[] = { { 3, 4 } };
    EXPECT_EQ(polyline_distance(one, 0, 0), 5);
    const V2 bend[] = { { 0, 0 }, { 10, 0 }, { 10, 10 } };
    EXPECT_EQ(polyline_distance(bend, 5, 2), 2);
    EXPECT_EQ(polyline_distance(bend, 12, 5), 2);
    EXPECT_EQ(polyline_distance(bend, -3, -4), 5);
    // A segment with a NaN is ignored, not poisoning the answer.
    const V2 broken[] = { { 0, 0 }, { NaN, 0 }, { 10, 10 }, { 20, 10 } };
    EXPECT_EQ(polyline_distance(broken, 15, 12), 2);
}

} // namespace
} // namespace orvilan_canvas_core::geom
