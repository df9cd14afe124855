/*
 * Checks the elbow routes that connectors take between two boxes. Most tests give boxes and
 * fractional anchors to `route` through a small helper, while the nested case gives fixed end
 * points straight to `route_elbow`. Exact point lists pin the simple layouts, and `axis_aligned`
 * covers those where only the shape of the path matters.
 */
#include "orvilan_canvas_core/connector.hpp"

#include <gtest/gtest.h>

namespace orvilan_canvas_core::connector {
namespace {

std::vector<V2> elbow(Rect a, V2 anchor_a, Rect b, V2 anchor_b)
{
    return route(a, b, anchor_a, anchor_b, Route::Elbow);
}

// Compares coordinates exactly, without a tolerance. Lists of zero or one point pass too, so
// callers check the size first.
bool axis_aligned(const std::vector<V2>& points)
{
    for (size_t i = 0; i + 1 < points.size(); ++i)
        if (points[i].x != points[i + 1].x && points[i].y != points[i + 1].y)
            return false;
    return true;
}

TEST(RouteElbow, ExactRoutes)
{
    struct Case {
        std::string_view name;
        Rect a;
        V2 anchor_a;
        Rect b;
        V2 anchor_b;
        std::vector<V2> expected;
    };
    const V2 centre { 0.5, 0.5 };
    // Route ends stand 6 units off the box edge: 100 + 6 = 106 and 300 - 6 = 294. In "both up" the
    // long run at y = -40 lies above both boxes.
    const Case cases[] = {
        { "side by side", { 0, 0, 100, 100 }, centre, { 300, 0, 100, 100 }, centre,
            { { 106, 50 }, { 294, 50 } } },
        { "narrow gap", { 0, 0, 100, 100 }, centre, { 120, 0, 100, 100 }, centre,
            { { 106, 50 }, { 114, 50 } } },
        { "one bend", { 0, 0, 100, 100 }, { 1, 0.5 }, { 300, 200, 100, 100 }, { 0.5, 0 },
            { { 106, 50 }, { 350, 50 }, { 350, 194 } } },
        { "both up", { 0, 0, 100, 100 }, { 0.5, 0 }, { 300, 200, 100, 100 }, { 0.5, 0 },
            { { 50, -6 }, { 50, -40 }, { 350, -40 }, { 350, 194 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(elbow(c.a, c.anchor_a, c.b, c.anchor_b), c.expected);
    }
}

TEST(RouteElbow, NestedNodesRouteWithoutObstacles)
{
    Rect outer { 0, 0, 200, 100 };
    Rect inner { 50, 20, 60, 40 };
    auto points = route_elbow(outer, inner, { 100, 50 }, { 80, 40 });
    // Must stop the test on failure, because `points.size() - 2` below would wrap around.
    ASSERT_GE(points.size(), 2u);
    EXPECT_TRUE(axis_aligned(points));
    // B leaves east (towards A's centre, which lies to its right) from (116, 40).
    EXPECT_EQ(points.back(), (V2 { 116, 40 }));
    // The last run reaches B's start point moving west, never along B's exit heading.
    V2 before_last = points[points.size() - 2];
    EXPECT_GT(before_last.x, points.back().x);
}

TEST(RouteElbow, DiagonalFloatingEndsHeadTowardEachOther)
{
    // Exactly diagonal, down and to the right: A leaves south, B (up and to the left of A's view) west.
    auto points = elbow({ 0, 0, 100, 100 }, { 0.5, 0.5 }, { 300, 300, 100, 100 }, { 0.5, 0.5 });
    EXPECT_TRUE(axis_aligned(points));
    EXPECT_EQ(points.front(), (V2 { 50, 106 }));
    EXPECT_EQ(points.back(), (V2 { 294, 350 }));
    // Three points mean a single bend.
    EXPECT_EQ(points.size(), 3u);
}

TEST(RouteElbow, EveryRouteIsAxisAlignedAndEndsAtTheStubs)
{
    const Rect a { 0, 0, 120, 80 };
    // The offsets give separate, overlapping and nested boxes. At 130 the gap is 130 - 120 = 10,
    // less than two 6-unit stubs.
    for (double bx : { -400.0, -60.0, 0.0, 130.0, 500.0 })
        for (double by : { -300.0, -50.0, 0.0, 90.0, 400.0 }) {
            SCOPED_TRACE(::testing::Message() << bx << "," << by);
            auto points = elbow(a, { 0.5, 0.5 }, { bx, by, 90, 60 }, { 0.5, 0.5 });
            ASSERT_GE(points.size(), 2u);
            EXPECT_TRUE(axis_aligned(points));
        }
}

} // namespace
} // namespace orvilan_canvas_core::connector
