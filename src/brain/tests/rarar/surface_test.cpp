/*
 * Tests for turning a triangle mesh and its parcel table into painted faces on a canvas. Most
 * tests build a tiny mesh whose normal, depth and parcel are known, project it through a fixed
 * camera, and compare the resulting frame with values worked out by hand; the rest run a loaded
 * brain model through two implementations that must agree. A frame carries the projected points,
 * the sorted faces, the depth grid and a paint cache, and the painting tests feed it on to the
 * planning and colouring steps. The switches between implementations are free functions rather
 * than surface settings, so each comparison sets them just before projecting.
 */
#include "brain/rarar/surface.hpp"

#include "brain/rarar/models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace rarar::surface {
namespace {

using geometry::Vec3;

// Unit length, proportional to (-3, 4, -10). Its negative z means that a face with this normal
// also faces the viewer of STRAIGHT, so one normal serves as both fully lit and visible.
constexpr Vec3 LIGHT { -0.26832816f, 0.35777088f, -0.89442719f };
// The eye sits at z = -3 and looks toward +z, so a point at the origin has depth 3 and a smaller z
// is nearer.
const camera::CameraProjector STRAIGHT(camera::Camera { 45, 0, 0, 3, 1 }, { 600, 400 });

/// One small triangle near `at` whose face normal is `normal`.
fixture::SurfaceMesh facing(Vec3 normal, Vec3 at = {}, uint16_t parcel = 0)
{
    // The helper axis must not be nearly parallel to the normal, or the cross product would shrink
    // toward zero and could not be normalised.
    Vec3 side = std::fabs(normal.y) < 0.9f ? Vec3 { 0, 1, 0 } : Vec3 { 1, 0, 0 };
    Vec3 u = geometry::normalized(geometry::cross(normal, side));
    // With a unit normal, u cross v gives the normal back, so the winding at, at + u, at + v makes
    // the face point the requested way. Swapping u and v would turn it round.
    Vec3 v = geometry::cross(normal, u);
    return { { at, at + u * 0.3f, at + v * 0.3f }, { { 0, 1, 2 } }, { parcel } };
}

std::vector<fixture::Parcel> parcels(size_t count, uint16_t regions = 0)
{
    std::vector<fixture::Parcel> list;
    for (size_t k = 0; k < count; ++k)
        list.push_back({ "P" + std::to_string(k), "P", "Parcel", regions, 0, 0 });
    return list;
}

// Takes the mesh by value and moves it into shared const storage, so a caller can pass a mesh and
// go on editing its own copy for the next surface.
Surface surface_of(fixture::SurfaceMesh mesh, std::vector<fixture::Parcel> table)
{
    return Surface::create(std::make_shared<const fixture::SurfaceMesh>(std::move(mesh)), table);
}

// Finds the smallest parcel index whose mixed hash leaves the given remainder modulo 7, which
// selects the colour variation. The remainder must be below 7, as the loop has no other exit.
uint16_t parcel_with_hash_remainder(uint32_t remainder)
{
    for (uint32_t k = 0;; ++k) {
        uint32_t h = k * 0x7feb352du;
        h ^= h >> 15;
        h *= 0x846ca68bu;
        h ^= h >> 16;
        if (h % 7 == remainder)
            return uint16_t(k);
    }
}

TEST(SurfaceColors, VaryEachParcelAroundItsLobeColour)
{
    // Lobe 2's palette colour is #78BCF4.
    EXPECT_EQ(parcel_color(parcel_with_hash_remainder(3), 2), 0x78BCF4u);
    // Remainder 0 is the dark end, 3 the unchanged middle and 6 the light end. For red, 120 * 0.92
    // = 110.4 gives 110, and 120 + 0.08 * 135 = 130.8 gives 131.
    EXPECT_EQ(parcel_color(parcel_with_hash_remainder(0), 2), 0x6EADE0u); // 8 % toward black: 110, 173, 224
    EXPECT_EQ(parcel_color(parcel_with_hash_remainder(6), 2), 0x83C1F5u); // 8 % toward white: 131, 193, 245
    EXPECT_EQ(parcel_color(parcel_with_hash_remainder(3), 8), 0x78BCF4u); // the lobe wraps at 6
}

TEST(SurfaceProjection, ShadesByTheFixedLight)
{
    struct Case {
        const char* name;
        Vec3 normal;
        uint8_t level;
    };
    // The second normal has a dot product of about -0.18 with the light, so it is turned away from
    // it, yet its negative z keeps it from being culled. It pins the level that unlit faces get.
    const Case cases[] = {
        { "lit head-on", LIGHT, 11 },
        { "unlit but facing the viewer", geometry::normalized({ 0.6f, -0.75f, -0.28f }), 5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface surface = surface_of(facing(c.normal), parcels(1));
        SurfaceFrame frame = surface.project(STRAIGHT, 10, 20, 600, 400);
        ASSERT_EQ(frame.faces.size(), 1u);
        EXPECT_EQ(frame.faces[0].level, c.level);
        // Both sizes fit cells of 6 pixels: 600 / 6 = 100, and 400 / 6 = 66.7 is rounded up so
        // that the last partial row is covered.
        EXPECT_EQ(frame.cols, 100u);
        EXPECT_EQ(frame.rows, 67u);
        // The grid holds the face's nearest depth under its screen box.
        auto depth = frame.depth_at(frame.points[0].x, frame.points[0].y);
        ASSERT_TRUE(depth);
        // The triangle's first corner is at depth 3 and its sides are 0.3 long, so no part of it
        // can be further than that from 3.
        EXPECT_NEAR(*depth, 3.0f, 0.3f);
        EXPECT_FALSE(frame.depth_at(9, 30)); // left of the grid
    }
}

TEST(SurfaceProjection, EightAtATimeProjectsWhatOneAtATimeDoes)
{
    auto human = models::load(models::BrainModelId::HumanRarar);
    ASSERT_TRUE(human) << human.error().text();
    // Eleven vertices (not a whole group of eight), one of them not finite and one behind the eye.
    fixture::SurfaceMesh strip;
    for (int i = 0; i < 11; ++i)
        strip.vertices.push_back({ 0.1f * float(i) - 0.5f, 0.07f * float(i % 3), -0.2f * float(i % 2) });
    strip.vertices[3].x = NAN;
    strip.vertices[9] = { 0, 0, -5 };
    // Each triangle of a strip shares an edge with the one before, which reverses the winding
    // every time. Swapping the first two indices of the odd ones keeps all the flat strip's faces
    // turned the same way.
    for (uint32_t i = 0; i + 2 < 11; ++i)
        strip.triangles.push_back(
            i % 2 ? std::array<uint32_t, 3> { i + 1, i, i + 2 } : std::array { i, i + 1, i + 2 });
    strip.triangle_parcels.assign(strip.triangles.size(), 0);
    const Surface small = surface_of(strip, parcels(1));
    // The last vertex, left over after the groups, at the box's top-left corner; the rightmost on the
    // window's left edge, where the box holds it though it is 0 on one axis.
    fixture::SurfaceMesh cornered = strip;
    for (Vec3& vertex : cornered.vertices)
        vertex.x -= 1;
    cornered.vertices[10] = { -1.9f, 0.6f, 0 };
    cornered.vertices[4] = { 0, -0.6f, 0 };
    const Surface corner = surface_of(cornered, parcels(1));
    struct Case {
        const char* name;
        // Borrowed pointers: the loaded model and the two local surfaces must outlive the loop
        // below.
        const Surface* surface;
        camera::Camera camera;
        float left = 10; // the canvas's
    };
    // The last case starts the canvas at -640, half of its 1280 width, so the view's centre line
    // falls on screen x = 0. Vertex 4 has x = 0 in the mesh and therefore lands exactly there.
    const Case cases[] = {
        { "the atlas, turned", (*human)->surface.get(), { 36, 200, -10, 6, 1 } },
        { "the atlas from the side, zoomed", (*human)->surface.get(), { 36, 290, 15, 6, 2.5f } },
        { "the eye inside the atlas", (*human)->surface.get(), { 60, 120, 0, 0.3f, 1 } },
        { "the atlas so close that it runs past every side", (*human)->surface.get(), { 36, 120, 5, 3, 4 } },
        { "a strip", &small, { 45, 0, 0, 3, 1 } },
        { "a strip that ends at a corner", &corner, { 45, 0, 0, 3, 1 }, -640 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const camera::CameraProjector projector(c.camera, { 1280, 800 });
        use_wide_projection(false);
        SurfaceFrame one = c.surface->project(projector, c.left, 20, 1280, 800);
        use_wide_projection(true);
        SurfaceFrame eight = c.surface->project(projector, c.left, 20, 1280, 800);
        ASSERT_EQ(one.points.size(), eight.points.size());
        // Compares bits rather than values, so even a difference between 0.0 and -0.0 fails. The
        // size check above keeps the read within both arrays.
        EXPECT_EQ(
            std::memcmp(one.points.data(), eight.points.data(), one.points.size() * sizeof one.points[0]), 0);
        EXPECT_EQ(one.faces, eight.faces);
        EXPECT_EQ(one.depth, eight.depth);
        EXPECT_FALSE(one.faces.empty());
        if (c.surface == &corner) {
            ASSERT_EQ(eight.points[4].x, 0.0f);
        }
        // The box of every point shown, as one point at a time finds it.
        auto expect_reach = [](SurfaceFrame& frame) {
            float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
            for (const SurfaceFrame::Point& at : frame.points)
                if (at.x != 0 || at.y != 0)
                    x0 = std::min(x0, at.x), y0 = std::min(y0, at.y), x1 = std::max(x1, at.x),
                    y1 = std::max(y1, at.y);
            const SurfaceFrame::Reach& reach = reach_of(frame);
            EXPECT_EQ(reach.low.x, x0);
            EXPECT_EQ(reach.low.y, y0);
            EXPECT_EQ(reach.high.x, x1);
            EXPECT_EQ(reach.high.y, y1);
        };
        expect_reach(one);
        expect_reach(eight);
        // Worked out once per projection: projected again over the old frame's storage, it is asked anew.
        const camera::CameraProjector moved(camera::Camera { 36, 20, 5, 6, 1 }, { 1280, 800 });
        // Hands the old frame over after its reach was already asked for, so a reach left from the
        // previous camera would show up as a mismatch.
        eight = c.surface->project(moved, c.left, 20, 1280, 800, std::move(eight));
        expect_reach(eight);
    }
}

TEST(SurfaceProjection, FacesComeInKeyOrderWithEqualKeysInTriangleOrderWhicheverSort)
{
    auto human = models::load(models::BrainModelId::HumanRarar);
    ASSERT_TRUE(human) << human.error().text();
    // Triangles laid twice over the same corners share their whole key: the later must stay after.
    fixture::SurfaceMesh twice = facing(LIGHT);
    // Gives six coincident triangles with parcels 0, 0, 3, 0, 3, 0. Faces 0, 1, 3 and 5 tie with
    // each other, as do 2 and 4, so a sort that isn't stable can be caught.
    for (uint16_t copy = 0; copy < 5; ++copy) {
        twice.triangles.push_back(twice.triangles[0]);
        twice.triangle_parcels.push_back(copy % 2 == 0 ? 0 : 3);
    }
    const Surface doubled = surface_of(twice, parcels(4));
    struct Case {
        const char* name;
        const Surface* surface;
        camera::Camera camera;
    };
    const Case cases[] = {
        { "the atlas, turned", (*human)->surface.get(), { 36, 200, -10, 6, 1 } },
        { "the atlas from behind", (*human)->surface.get(), { 36, 20, 30, 6, 1.5f } },
        { "faces laid over each other", &doubled, { 45, 0, 0, 3, 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const camera::CameraProjector projector(c.camera, { 1280, 800 });
        use_packed_sort(false);
        const SurfaceFrame bytes = c.surface->project(projector, 0, 0, 1280, 800);
        use_packed_sort(true);
        const SurfaceFrame packed = c.surface->project(projector, 0, 0, 1280, 800);
        ASSERT_FALSE(packed.faces.empty());
        EXPECT_EQ(packed.faces, bytes.faces);
        // Agreement between the two sorts isn't enough, since both could be wrong alike. This
        // checks the order itself: keys never fall, and equal keys keep rising triangle numbers.
        for (size_t i = 1; i < packed.faces.size(); ++i) {
            const Face &before = packed.faces[i - 1], &after = packed.faces[i];
            ASSERT_TRUE(before.key < after.key || (before.key == after.key && before.face < after.face))
                << "faces " << i - 1 << " and " << i;
        }
    }
}

TEST(SurfaceProjection, CullsFacesSeenFromBehind)
{
    Surface surface = surface_of(facing(LIGHT * -1.0f), parcels(1));
    SurfaceFrame frame = surface.project(STRAIGHT, 0, 0, 600, 400);
    EXPECT_TRUE(frame.faces.empty());
    // With no face drawn, every depth cell must still hold infinity, the mark of an empty cell.
    for (float d : frame.depth)
        ASSERT_TRUE(std::isinf(d));
    // The fade is full here, so it is the empty face list alone that leaves nothing to paint.
    EXPECT_EQ(Surface::plan(frame, PaintState::from({}, 0x07080B, 1.0f)), RunStep::Nothing);
}

TEST(SurfaceProjection, SortsFarFacesFirst)
{
    fixture::SurfaceMesh near = facing(LIGHT, { 0, 0, -0.5f }, 1);
    fixture::SurfaceMesh far = facing(LIGHT, { 0, 0, 0.5f }, 0);
    // The near face comes first in the mesh, so the far one can lead the result only through
    // sorting.
    fixture::SurfaceMesh both = near;
    for (Vec3 v : far.vertices)
        both.vertices.push_back(v);
    both.triangles.push_back({ 3, 4, 5 });
    both.triangle_parcels.push_back(0);
    Surface surface = surface_of(both, parcels(2));
    SurfaceFrame frame = surface.project(STRAIGHT, 0, 0, 600, 400);
    ASSERT_EQ(frame.faces.size(), 2u);
    EXPECT_EQ(frame.faces[0].face, 1u); // the far one
    // The bits from 50 up grow with nearness, which makes ascending keys paint from back to front.
    // The 16 bits from 34 hold the parcel, so it decides only between faces of equal depth step.
    EXPECT_EQ(frame.faces[0].key >> 50, 0u);
    EXPECT_EQ(frame.faces[1].key >> 50, 47u);
    EXPECT_EQ(frame.faces[1].key >> 34 & 0xFFFF, 1u); // its parcel
}

TEST(SurfacePaint, QuantisesTheStateAndTintsByTheStrongestRegion)
{
    Glows glows {};
    glows[0] = { 0.5f, 0xFF0000 }; // level 4
    glows[3] = { 1.0f, 0x00FF00 }; // level 8
    glows[5] = { 0.02f, 0x0000FF }; // rounds to level 0
    PaintState state = PaintState::from(glows, 0x07080B, 0.5f);
    EXPECT_EQ(state.regions[0], (std::pair<uint8_t, uint32_t> { 4, 0xFF0000 }));
    EXPECT_EQ(state.regions[3], (std::pair<uint8_t, uint32_t> { 8, 0x00FF00 }));
    // Glow strength is rounded to eighths: 0.02 * 8 = 0.16 becomes 0. The colour is cleared along
    // with it, so glows too faint to see don't make two states differ.
    EXPECT_EQ(state.regions[5], (std::pair<uint8_t, uint32_t> { 0, 0 }));
    // The fade is rounded to sixteenths: 0.5 gives 8, and 0.02 * 16 = 0.32 gives 0.
    EXPECT_EQ(state.fade, 8);
    EXPECT_EQ(PaintState::from(glows, 0, 0.02f).fade, 0);

    // The parcel belongs to regions 0 and 3, one bit each, so the two glows compete for it.
    uint16_t both = uint16_t(1u << 0 | 1u << 3);
    Surface lit = surface_of(facing(LIGHT), parcels(1, both));
    SurfaceFrame frame = lit.project(STRAIGHT, 0, 0, 600, 400);
    uint32_t base = lit.face_colors()[0];

    auto dark = lit.runs(frame, PaintState::from({}, 0x07080B, 1.0f));
    ASSERT_EQ(dark.size(), 1u);
    EXPECT_EQ(dark[0].color, base); // level 11: the base colour unshaded
    EXPECT_EQ(dark[0].triangles, std::vector<uint32_t> { 0 });

    auto tinted = lit.runs(frame, PaintState::from(glows, 0x07080B, 1.0f));
    // Region 3 wins; its colour lifted 15 % toward white, then mixed in at 0.65.
    auto expected_channel = [](float shaded, float region) {
        float lifted = std::round(region + 0.15f * (255 - region));
        return uint32_t(std::round(shaded + 0.65f * (lifted - shaded)));
    };
    uint32_t r = expected_channel(float(base >> 16), 0), g = expected_channel(float(base >> 8 & 0xFF), 255),
             b = expected_channel(float(base & 0xFF), 0);
    EXPECT_EQ(tinted[0].color, r << 16 | g << 8 | b);

    // A black background reduces the mix to a plain halving of the base colour.
    auto half = lit.runs(frame, PaintState::from({}, 0x000000, 0.5f));
    EXPECT_EQ(
        half[0].color >> 16, uint32_t(std::round(0.5f * float(base >> 16)))); // halfway to the background
}

TEST(SurfacePaint, KeepsPathsOnlyForARepeatedState)
{
    Surface surface = surface_of(facing(LIGHT), parcels(1));
    SurfaceFrame frame = surface.project(STRAIGHT, 0, 0, 600, 400);
    PaintState calm = PaintState::from({}, 0x07080B, 1.0f);
    Glows bright {};
    bright[1] = { 1.0f, 0xFFFFFF };
    PaintState lit = PaintState::from(bright, 0x07080B, 1.0f);
    // Planning updates the frame's cache, so these calls depend on their order. A state seen for
    // the first time is streamed; only its second appearance in a row is worth building paths for.
    EXPECT_EQ(Surface::plan(frame, calm), RunStep::Stream);
    EXPECT_EQ(Surface::plan(frame, calm), RunStep::BuildAndKeep);
    // The test only asks whether something is kept, so a plain int serves in place of real paths.
    frame.cache.keep(std::make_shared<const int>(7));
    EXPECT_EQ(Surface::plan(frame, calm), RunStep::FillKept);
    EXPECT_TRUE(frame.cache.kept());
    // A changed state drops the kept paths at once, as they were built for the old colours.
    EXPECT_EQ(Surface::plan(frame, lit), RunStep::Stream);
    EXPECT_FALSE(frame.cache.kept());
    // This fade rounds to 0, so nothing is painted even though the frame has a face.
    EXPECT_EQ(Surface::plan(frame, PaintState::from({}, 0x07080B, 0.02f)), RunStep::Nothing);
}

} // namespace
} // namespace rarar::surface
