/*
 * Builds small scenes in memory, and two from the loaded human model, and checks what a RararScene
 * projects, paints and hits. The path through a scene has a fixed order: create takes points,
 * edges, regions and a seed, prepare projects them for a canvas, camera and scale into geometry(),
 * and paint turns a FrameInput into circles, edges and surface frames. The pick and inspect tests
 * take their mouse positions from that projection. Many expected values are written out as the
 * formula that gives them, so a change of a tint, fade or size rule has to be made here too.
 */
#include "brain/rarar/render.hpp"

#include "brain/rarar/color_detail.hpp"
#include "brain/rarar/models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace rarar::render {
namespace {

using agent::Region;
using Regions = std::vector<std::pair<Region, std::vector<uint32_t>>>;

// The eye sits 3 units from the origin on the negative z side: a point at the origin has depth 3,
// and smaller z is nearer. The triangle at z = -0.5 thus covers what lies at larger z, and a point
// at z = -5 is behind the eye.
const camera::Camera STRAIGHT { 45, 0, 0, 3, 1 };
// The origin is not zero, so positions that leave out the canvas offset do not pass. The right
// edge is at x = 610 and the bottom edge at y = 420.
const Bounds CANVAS { 10, 20, 600, 400 };

// Spreads n points evenly on a circle in the plane z = 0, starting on the positive x axis: with n
// = 4 the first is (0.8, 0, 0) and the second about (0, 0.8, 0). With n = 0 the loop does not run,
// so nothing is divided by zero.
Points ring(size_t n, float radius = 0.8f)
{
    std::vector<Vec3> points;
    for (size_t i = 0; i < n; ++i) {
        float angle = float(i) * 6.2831853f / float(n);
        points.push_back({ radius * std::cos(angle), radius * std::sin(angle), 0 });
    }
    return std::make_shared<const std::vector<Vec3>>(std::move(points));
}

// Lists pairs with i < j in rising order and stops at the limit, so no pair repeats and no point
// is joined to itself. 40 points have 780 pairs, so a limit of 500 is reached; 4 points have just
// 6.
Edges all_pairs(size_t n, size_t limit)
{
    std::vector<std::array<uint32_t, 2>> edges;
    for (uint32_t i = 0; i < n && edges.size() < limit; ++i)
        for (uint32_t j = i + 1; j < n && edges.size() < limit; ++j)
            edges.push_back({ i, j });
    return std::make_shared<const std::vector<std::array<uint32_t, 2>>>(std::move(edges));
}

Edges no_edges()
{
    return std::make_shared<const std::vector<std::array<uint32_t, 2>>>();
}

// Returns a scene that is already projected, so geometry() can be read at once. A test that needs
// a surface or per-point scales has to build its scene itself, as this passes no scales and sets
// no surface before prepare.
RararScene prepared(Points points, Edges edges, const Regions& regions = {}, Tuning tuning = {})
{
    RararScene scene = RararScene::create(std::move(points), std::move(edges), regions, 684453)
                           .with_tuning(tuning, nullptr);
    scene.prepare(CANVAS, STRAIGHT, 1.0f);
    return scene;
}

/// A one-triangle surface right in front of the camera, facing it.
std::shared_ptr<const surface::Surface> screen_surface()
{
    auto mesh = std::make_shared<const fixture::SurfaceMesh>(
        fixture::SurfaceMesh { { { -0.9f, -0.9f, -0.5f }, { -0.9f, 0.9f, -0.5f }, { 0.9f, -0.9f, -0.5f } },
            { { 0, 1, 2 } }, { 0 } });
    std::vector<fixture::Parcel> parcels = { { "P", "P", "Parcel", 0, 0, 0 } };
    return std::make_shared<const surface::Surface>(surface::Surface::create(mesh, parcels));
}

// The same seed must give the same order in separate scenes, and the next seed another one.
TEST(RararScene, OrdersEdgesByAFixedSeededPermutation)
{
    auto edges = all_pairs(40, 500);
    auto a = RararScene::create(ring(40), edges, {}, 684453);
    auto b = RararScene::create(ring(40), edges, {}, 684453);
    auto c = RararScene::create(ring(40), edges, {}, 684454);
    EXPECT_EQ(a.edge_order(), b.edge_order());
    EXPECT_NE(a.edge_order(), c.edge_order());
    std::vector<uint32_t> sorted = a.edge_order();
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint32_t> identity(500);
    std::iota(identity.begin(), identity.end(), 0u);
    // Sorted, the order must be exactly 0 to 499: no edge is lost and none comes twice. The check
    // after it rules out an order that was left unshuffled.
    EXPECT_EQ(sorted, identity);
    EXPECT_NE(a.edge_order(), identity);

    auto bare = prepared(ring(40), no_edges());
    EXPECT_TRUE(bare.edge_order().empty());
    // Without edges there are no bands at all, rather than three empty ones.
    EXPECT_TRUE(bare.geometry()->edge_paths.empty());
}

// The 4001 edges are one more than the bands hold together: 800 + 1400 + 1800 = 4000, which is 20,
// 35 and 45 percent.
TEST(RararScene, DrawsAtMostMaxEdgesInThreeBands)
{
    auto scene = prepared(ring(200), all_pairs(200, 4001));
    const auto& bands = scene.geometry()->edge_paths;
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands[0].quads.size(), 800u);
    EXPECT_EQ(bands[1].quads.size(), 1400u);
    EXPECT_EQ(bands[2].quads.size(), 1800u);
    // Colours are packed as red, green, blue, alpha from the high byte down, so the alpha here is
    // 0x66, or 102 of 255.
    EXPECT_EQ(bands[0].color, 0x3F7DFF66u);
    // Every quad is wound the same way.
    for (const auto& band : bands)
        for (const auto& q : band.quads) {
            // Twice the signed area of the quad, as the sum of its two triangles on either side of
            // the diagonal from q[0] to q[2]. The sign gives the winding, and a quad without area
            // fails too.
            float area = (q[2].x - q[0].x) * (q[3].y - q[0].y) - (q[2].y - q[0].y) * (q[3].x - q[0].x)
                + (q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[1].y - q[0].y) * (q[2].x - q[0].x);
            ASSERT_GT(area, 0.0f);
        }
    auto paint = scene.paint({});
    ASSERT_EQ(paint.edges.size(), 3u);
    EXPECT_EQ(paint.edges[2].second, 0x2450C02Eu);
}

TEST(RararScene, ReprojectsOnlyWhenItsInputsChange)
{
    // The surface frame's paint memory survives exactly as long as the projection does.
    auto scene = RararScene::create(ring(8, 0.3f), no_edges(), {}, 1);
    scene.set_surface(screen_surface());
    // Each call both projects and paints, and each paint moves the surface's memory on, so the
    // expectations below depend on their order. The first paint of a projection gives Stream, and
    // a second one with equal inputs gives BuildAndKeep.
    auto step_after = [&](Bounds bounds, camera::Camera camera, float scale) {
        scene.prepare(bounds, camera, scale);
        return scene.paint({}).surface->step;
    };
    using surface::RunStep;
    EXPECT_EQ(step_after(CANVAS, STRAIGHT, 1), RunStep::Stream);
    EXPECT_EQ(step_after(CANVAS, STRAIGHT, 1), RunStep::BuildAndKeep);
    EXPECT_EQ(step_after(CANVAS, STRAIGHT, 2), RunStep::Stream); // only the scale changed
    // NaN is unequal to itself, so a comparison of old and new inputs fails even when the same NaN
    // comes again. The scene then projects afresh each time and does not get past Stream.
    float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(step_after(CANVAS, STRAIGHT, nan), RunStep::Stream);
    EXPECT_EQ(step_after(CANVAS, STRAIGHT, nan), RunStep::Stream); // NaN never matches
}

TEST(RararScene, ClampsTheViewportAndDropsAnInfiniteOne)
{
    auto scene = RararScene::create(ring(8), no_edges(), {}, 1);
    scene.prepare({ 0, 0, 0, 300 }, STRAIGHT, 1);
    ASSERT_TRUE(scene.geometry());
    // A width of 0 is raised to 1, so a collapsed canvas still has a projection.
    EXPECT_EQ(scene.geometry()->projector.viewport.width, 1.0f);
    scene.prepare({ 0, 0, 300, std::numeric_limits<float>::infinity() }, STRAIGHT, 1);
    // The infinite height also removes the geometry left by the previous prepare. Painting must
    // then still work: it gives the background colour but no dots, and counts no signals, though
    // one is handed in.
    EXPECT_FALSE(scene.geometry());
    FrameInput input;
    input.signals.push_back({ { 0, 0, 0 }, 0xFFFFFF, 1, 0, 1 });
    auto paint = scene.paint(input);
    EXPECT_EQ(paint.painted_signals, 0u);
    EXPECT_TRUE(paint.dots.empty());
    EXPECT_EQ(paint.background, 0x07080Bu);
}

TEST(RararScene, TintsDotsByTheirBrightestRegion)
{
    // Dot 0 has no region, dot 1 has both and dot 2 has Language alone. In the glows below, slot 2
    // is Language and slot 5 is Attention, each with a strength and a colour.
    Regions regions = { { Region::Language, { 1, 2 } }, { Region::Attention, { 1 } } };
    auto scene = prepared(ring(3), no_edges(), regions);
    float base = scene.geometry()->dots[0]->diameter;
    FrameInput input;
    input.glows[2] = { 0.4f, 0xFF0000 };
    input.glows[5] = { 0.4f, 0x00FF00 };
    auto paint = scene.paint(input);
    ASSERT_EQ(paint.dots.size(), 3u);
    EXPECT_EQ(paint.dots[0].rgba, 0x4A8DFF00u | uint32_t(std::round(0.55f * 255))); // no region: resting
    EXPECT_FLOAT_EQ(paint.dots[0].diameter, base);
    // Each channel goes 0.4 of the way from the resting colour 0x4A8DFF to red: 74 becomes 146,
    // 141 becomes 85 and 255 becomes 153. The diameter grows by 0.8 times the glow, so 0.4 gives
    // the factor 1.32.
    uint32_t tinted = uint32_t(std::round(0x4A + 0.4f * (0xFF - 0x4A))) << 24
        | uint32_t(std::round(0x8D - 0.4f * 0x8D)) << 16 | uint32_t(std::round(0xFF - 0.4f * 0xFF)) << 8;
    EXPECT_EQ(paint.dots[1].rgba & 0xFFFFFF00u, tinted); // the earlier region wins the tie
    EXPECT_FLOAT_EQ(paint.dots[1].diameter, base * 1.32f);

    input.glows[2] = { 2.0f, 0xFF0000 };
    paint = scene.paint(input);
    // At full glow the colour is pure red, the alpha rises from 0.55 to 1 and the diameter factor
    // is 1.8. The limit applies only to the painting, as frame_input() still holds the 2.
    EXPECT_EQ(paint.dots[2].rgba, 0xFF0000FFu); // glow 2 acts as 1
    EXPECT_FLOAT_EQ(paint.dots[2].diameter, base * 1.8f);
    EXPECT_EQ(scene.frame_input()->glows[2].first, 2.0f); // kept for the inspector

    // Dots that share their regions look alike, whichever of them came first, and each keeps its size.
    Regions shared = { { Region::Language, { 1, 2, 4, 5 } }, { Region::Attention, { 1, 4 } } };
    Tuning tuning;
    // Only dot 4 gets a double scale. It shares its regions with dot 1, so the two must match in
    // colour while they differ in size.
    auto scales = std::make_shared<const std::vector<float>>(std::vector<float> { 1, 1, 1, 1, 2, 1 });
    RararScene mixed = RararScene::create(ring(6), no_edges(), shared, 684453).with_tuning(tuning, scales);
    mixed.prepare(CANVAS, STRAIGHT, 1.0f);
    input.glows[2] = { 0.3f, 0xFF0000 };
    input.glows[5] = { 0.6f, 0x00FF00 };
    paint = mixed.paint(input);
    ASSERT_EQ(paint.dots.size(), 6u);
    const auto& dots = paint.dots;
    const auto& at = mixed.geometry()->dots;
    for (auto [same, as] : { std::pair(3, 0), std::pair(4, 1), std::pair(5, 2) }) {
        SCOPED_TRACE(same);
        EXPECT_EQ(dots[size_t(same)].rgba, dots[size_t(as)].rgba);
        // Dividing by the projected diameter removes perspective and scale and leaves the glow
        // factor: 1 for dots 0 and 3, 1.48 for 1 and 4 with glow 0.6, and 1.24 for 2 and 5 with
        // glow 0.3.
        EXPECT_FLOAT_EQ(dots[size_t(same)].diameter / at[size_t(same)]->diameter,
            dots[size_t(as)].diameter / at[size_t(as)]->diameter);
    }
    EXPECT_NE(dots[1].rgba, dots[2].rgba) << "the brighter Attention wins over Language";
    EXPECT_NE(dots[2].rgba, dots[0].rgba);
    EXPECT_NE(at[4]->diameter, at[1]->diameter);
}

TEST(RararScene, FadesModelsIntoEachOtherDuringAMorph)
{
    auto scene = RararScene::create(ring(4), all_pairs(4, 6), {}, 1);
    scene.set_surface(screen_surface());
    Tuning old_tuning;
    old_tuning.point_color = 0x112233;
    old_tuning.point_alpha = 0.5f;
    // The old positions must match the scene's points one to one. Three for four points are
    // refused, and no morph starts.
    scene.start_morph({ {}, {}, {} }, {}, old_tuning, screen_surface()); // one short
    EXPECT_FALSE(scene.morph());

    std::vector<std::pair<Vec3, Vec3>> ghosts = { { { 0, 0, 0 }, { 0.5f, 0, 0 } } };
    scene.start_morph(std::vector<Vec3>(4, Vec3 {}), ghosts, old_tuning, screen_surface());
    ASSERT_TRUE(scene.morph());
    scene.set_morph_progress(0.3f);
    // All old positions are the origin and the first ring point is at x = 0.8, so at progress 0.3
    // it has come to 0.24.
    EXPECT_FLOAT_EQ(scene.displayed_positions()[0].x, 0.8f * 0.3f);
    scene.prepare(CANVAS, STRAIGHT, 1);
    auto paint = scene.paint({});
    ASSERT_TRUE(paint.old_surface);
    // The old surface fades out over the first 0.45 of the morph, in steps of a sixteenth: at 0.3
    // a third is left, 5.33 of 16, which rounds to 5.
    EXPECT_EQ(paint.old_surface->state.fade, uint8_t(std::round((1.0f - 0.3f / 0.45f) * 16)) /* 5 */);
    ASSERT_TRUE(paint.surface);
    EXPECT_EQ(paint.surface->step, surface::RunStep::Nothing); // not yet faded in
    // The scene has six edges, but none is painted at this progress.
    EXPECT_TRUE(paint.edges.empty());
    ASSERT_EQ(paint.ghosts.size(), 1u);
    // The ghost keeps the old tuning's colour and alpha and fades with what is left of the morph:
    // 0.7 * 0.5 * 255 = 89.25, so 89.
    EXPECT_EQ(paint.ghosts[0].rgba, 0x11223300u | uint32_t(std::round(0.7f * 0.5f * 255)));
    for (const Circle& dot : paint.dots)
        EXPECT_EQ(dot.rgba & 0xFF, uint32_t(std::round(0.3f * 0.55f * 255)));

    scene.end_morph();
    EXPECT_FALSE(scene.morph());
    // Ending the morph drops the projection made from the blended positions, so prepare has to run
    // again before geometry() can be read.
    EXPECT_FALSE(scene.geometry());
}

// The reach of a pick is counted in pixels from the dot's centre, so even a dot of point size 1
// can be hit from 9.9 pixels away.
TEST(RararScene, PicksWithinTenPixels)
{
    Tuning tiny;
    tiny.point_size = 1;
    auto scene = prepared(
        std::make_shared<const std::vector<Vec3>>(std::vector<Vec3> { { 0, 0, 0 } }), no_edges(), {}, tiny);
    Point2 dot = scene.geometry()->dots[0]->center;
    EXPECT_EQ(scene.pick({ dot.x + 9.9f, dot.y }), 0u);
    EXPECT_FALSE(scene.pick({ dot.x + 10.1f, dot.y }));
    scene.paint({});
    EXPECT_FALSE(scene.inspect({ CANVAS.x + CANVAS.width, dot.y })); // the right edge is outside
    EXPECT_FALSE(scene.inspect({ dot.x, CANVAS.y + CANVAS.height }));
    auto hit = scene.inspect({ dot.x + 3, dot.y });
    ASSERT_TRUE(hit && std::holds_alternative<PointHit>(*hit));
    // The point is at the origin, so its depth is the eye's distance of 3.
    EXPECT_NEAR(std::get<PointHit>(*hit).depth, 3.0f, 1e-6f);
}

// Signal and point share one place at a, so only the order of the search decides which is reported
// there. At b there is no signal and the point is found.
TEST(RararScene, InspectsSignalsBeforePointsBeforeEdges)
{
    auto points
        = std::make_shared<const std::vector<Vec3>>(std::vector<Vec3> { { -0.5f, 0, 0 }, { 0.5f, 0, 0 } });
    auto edges = std::make_shared<const std::vector<std::array<uint32_t, 2>>>(
        std::vector<std::array<uint32_t, 2>> { { 0, 1 } });
    auto scene = prepared(points, edges);
    Point2 a = scene.geometry()->dots[0]->center, b = scene.geometry()->dots[1]->center;
    Point2 middle { (a.x + b.x) / 2, (a.y + b.y) / 2 };

    FrameInput input;
    input.signals.push_back({ { -0.5f, 0, 0 }, 0x34D6FF, 0.5f, 0, 1 });
    scene.paint(input);
    auto on_signal = scene.inspect(a);
    ASSERT_TRUE(on_signal && std::holds_alternative<SignalHit>(*on_signal));
    // Strength 0.5 gives a diameter of 3.25, hence this radius; at strength 1 the diameter is 4.5.
    EXPECT_FLOAT_EQ(std::get<SignalHit>(*on_signal).radius, 1.625f);
    auto on_point = scene.inspect(b);
    ASSERT_TRUE(on_point && std::holds_alternative<PointHit>(*on_point));
    EXPECT_EQ(std::get<PointHit>(*on_point).index, 1u);
    // The middle is out of reach of both dots, so the edge gets its turn. It is hit from 3 pixels
    // away but no longer from 5, a shorter reach than that of points.
    auto on_edge = scene.inspect({ middle.x, middle.y + 3 });
    ASSERT_TRUE(on_edge && std::holds_alternative<EdgeHit>(*on_edge));
    const EdgeHit& edge = std::get<EdgeHit>(*on_edge);
    EXPECT_EQ(edge.index, 0u);
    // The reported place is the nearest one on the edge, not the mouse position 3 pixels below it.
    EXPECT_NEAR(edge.closest.x, middle.x, 1e-3f);
    EXPECT_NEAR(edge.depth, 3.0f, 1e-5f);
    EXPECT_FALSE(scene.inspect({ middle.x, middle.y + 5 }));
}

TEST(RararScene, DrawsAtMost4096SignalsAndCountsOnlyVisibleOnes)
{
    auto scene = prepared(ring(3), no_edges());
    FrameInput input;
    for (int i = 0; i < 5000; ++i) {
        Vec3 where = i < 10 ? Vec3 { 0, 0, -5 } : Vec3 { 0.1f, 0, 0 }; // the first ten are behind the eye
        input.signals.push_back({ where, 0xC8F000, 1.0f, 0, 1 });
    }
    auto paint = scene.paint(input);
    // The limit applies before visibility: the first 4096 signals are taken and the ten behind the
    // eye among them drop out, leaving 4086. Signals past the limit do not fill the gap.
    EXPECT_EQ(paint.painted_signals, 4086u);
    ASSERT_FALSE(paint.signals.empty());
    EXPECT_EQ(paint.signals[0].rgba, 0xC8F000FFu);
    EXPECT_FLOAT_EQ(paint.signals[0].diameter, 4.5f);
    // Fewer signals the next frame: only theirs, not what is left of the last frame's room.
    input.signals.resize(12);
    input.signals[11].color = 0x102030;
    paint = scene.paint(input);
    // Of the twelve signals left, the first ten are still behind the eye. Signals 10 and 11 remain
    // in their order, so the new colour of signal 11 appears second.
    ASSERT_EQ(paint.signals.size(), 2u);
    EXPECT_EQ(paint.painted_signals, 2u);
    EXPECT_EQ(paint.signals[1].rgba, 0x102030FFu);
}

TEST(RararScene, HidesPointsBehindTheSurface)
{
    // Both points are on the line x = y = 0, at depths 2.2 and 3.5, with the triangle between them
    // at depth 2.5.
    auto points
        = std::make_shared<const std::vector<Vec3>>(std::vector<Vec3> { { 0, 0, -0.8f }, { 0, 0, 0.5f } });
    auto scene = RararScene::create(points, no_edges(), {}, 1);
    scene.set_surface(screen_surface());
    scene.prepare(CANVAS, STRAIGHT, 1);
    EXPECT_TRUE(scene.geometry()->dots[0]); // in front of it
    EXPECT_FALSE(scene.geometry()->dots[1]); // behind it
}

TEST(RararScene, DotCirclesFollowEachProjectionsShownDots)
{
    // The atlas turns so that dots go behind its surface and come out; regions overlap, so that dots
    // take several sets of them.
    auto human = models::load(models::BrainModelId::HumanRarar);
    ASSERT_TRUE(human) << human.error().text();
    Regions regions = { { Region::Language, {} }, { Region::Motor, {} }, { Region::Memory, {} } };
    // Language takes the multiples of 2, Motor those of 3 and Memory those of 4. Point 12 is in
    // all three and follows Memory with glow 1, point 6 follows Language with 0.7, and points 1
    // and 5 have no region.
    for (uint32_t i = 0; i < (*human)->points->size(); ++i)
        for (uint32_t k = 0; k < 3; ++k)
            if (i % (k + 2) == 0)
                regions[k].second.push_back(i);
    RararScene scene = RararScene::create((*human)->points, no_edges(), regions, 1);
    scene.set_surface((*human)->surface);
    FrameInput input;
    input.glows[size_t(Region::Language)] = { 0.7f, 0xD97757 };
    input.glows[size_t(Region::Motor)] = { 0.3f, 0x8FB8FF };
    input.glows[size_t(Region::Memory)] = { 1.0f, 0x40FF90 };
    // The last yaw repeats the first after two others, so anything kept from an earlier projection
    // would show up as a wrong dot.
    for (float yaw : { 0.0f, 90.0f, 200.0f, 0.0f }) {
        SCOPED_TRACE(yaw);
        scene.prepare(CANVAS, { 36, yaw, -10, 6, 1 }, 1);
        const ScenePaint paint = scene.paint(input);
        // The expected circles are worked out dot by dot from the rules. Hidden dots are skipped,
        // so index i in this list is the i-th shown dot, not point i.
        std::vector<Circle> expected;
        const auto& dots = scene.geometry()->dots;
        for (size_t i = 0; i < dots.size(); ++i) {
            if (!dots[i])
                continue;
            // The brightest region among the dot's own, the earliest on a tie.
            float glow = 0;
            uint32_t color = scene.tuning().point_color;
            // The strict comparison keeps the earlier region on a tie, and a region with glow 0
            // leaves the resting colour in place.
            for (size_t r = 0; r < agent::REGION_COUNT; ++r)
                if ((scene.region_mask()[i] >> r & 1) && input.glows[r].first > glow)
                    std::tie(glow, color) = input.glows[r];
            const float alpha = scene.tuning().point_alpha + (1 - scene.tuning().point_alpha) * glow;
            const uint32_t rgb = detail::mix(scene.tuning().point_color, color, glow);
            expected.push_back({ dots[i]->center, dots[i]->diameter * (1.0f + 0.8f * glow),
                rgb << 8 | detail::to_byte(alpha * 255.0f) });
        }
        ASSERT_EQ(paint.dots.size(), expected.size());
        ASSERT_GT(expected.size(), 100u);
        Reach reach;
        for (size_t i = 0; i < expected.size(); ++i) {
            // Floats are compared exactly, not nearly, so the painting has to round as the
            // formulas above do. Another order of operations can fail here.
            EXPECT_EQ(paint.dots[i].center.x, expected[i].center.x) << i;
            EXPECT_EQ(paint.dots[i].center.y, expected[i].center.y) << i;
            EXPECT_EQ(paint.dots[i].diameter, expected[i].diameter) << i;
            EXPECT_EQ(paint.dots[i].rgba, expected[i].rgba) << i;
            const float radius = expected[i].diameter * 0.5f;
            reach.left = std::min(reach.left, expected[i].center.x - radius);
            reach.top = std::min(reach.top, expected[i].center.y - radius);
            reach.right = std::max(reach.right, expected[i].center.x + radius);
            reach.bottom = std::max(reach.bottom, expected[i].center.y + radius);
        }
        // The box the damage starts from, found with the dots.
        EXPECT_EQ(paint.dots_reach.left, reach.left);
        EXPECT_EQ(paint.dots_reach.top, reach.top);
        EXPECT_EQ(paint.dots_reach.right, reach.right);
        EXPECT_EQ(paint.dots_reach.bottom, reach.bottom);
    }
}

// Both ways must agree to the last bit, so a result does not depend on which one runs. Index 0 of
// each pair of results holds one at a time, index 1 eight at a time.
TEST(RararScene, ProjectsDotsAndSignalsEightAtATimeAsOneAtATime)
{
    auto human = models::load(models::BrainModelId::HumanRarar);
    ASSERT_TRUE(human) << human.error().text();
    // The atlas's points behind and before its surface, and three more (not a whole group of eight): one
    // not finite, one behind the eye, one at the eye's depth.
    std::vector<Vec3> points = *(*human)->points;
    points.push_back({ NAN, 0, 0 });
    points.push_back({ 0, 0, -10 });
    points.push_back({ 0.1f, 0.2f, -3 });
    auto shared = std::make_shared<const std::vector<Vec3>>(std::move(points));
    for (const camera::Camera& camera :
        { camera::Camera { 36, 200, -10, 6, 1 }, camera::Camera { 50, 290, 25, 3, 1.5f } }) {
        SCOPED_TRACE(camera.yaw_degrees);
        std::vector<std::optional<Dot>> projected[2];
        std::vector<Circle> signals[2];
        Reach circles_reach[2]; // the box the paint hands on with its circles
        // The damage box too, and with a NaN strength on every seventh signal, which the box passes over.
        std::optional<Bounds> reach[2], reach_past_nan[2];
        // The whole box has a few signals on its edges: boxes of short runs give every signal, in every
        // lane, its turn on an edge.
        std::vector<std::optional<Bounds>> runs[2];
        // Signals on every third point, with the odd three among the first eight and again in the last
        // group, which is not whole. Colours and strengths differ from lane to lane, some strengths past 1.
        FrameInput input;
        const size_t odd = shared->size() - 3;
        auto signal_at = [&](size_t i) {
            input.signals.push_back(
                { (*shared)[i], 0x34D6FF + uint32_t(i % 7) * 0x0F0301, float(i % 97) / 80, 0, 1 });
        };
        for (size_t i = odd; i < odd + 3; ++i)
            signal_at(i);
        for (size_t i = 0; i < odd; i += 3)
            signal_at(i);
        // Trimming to a remainder of 3 and adding the three odd signals leaves a remainder of 6.
        // For example, 103 signals are cut to 99 and end as 102, whose last group holds three
        // ordinary signals and the three odd ones.
        while (input.signals.size() % 8 != 3)
            input.signals.pop_back();
        for (size_t i = odd; i < odd + 3; ++i)
            signal_at(i);
        for (int wide = 0; wide < 2; ++wide) {
            // The switch is set outside the scene, so it has to come before prepare, paint and
            // signals_reach, which are what the test compares.
            surface::use_wide_projection(wide == 1);
            auto scene = RararScene::create(shared, no_edges(), {}, 1);
            scene.set_surface((*human)->surface);
            scene.prepare(CANVAS, camera, 1);
            // The dots and circles are copied out, as the scene and its paint end with this pass
            // of the loop and the comparison comes after both.
            projected[wide] = scene.geometry()->dots;
            const ScenePaint paint = scene.paint(input);
            signals[wide].assign(paint.signals.begin(), paint.signals.end());
            circles_reach[wide] = paint.signals_reach;
            reach[wide] = scene.signals_reach(input.signals);
            std::vector<SignalDot> odd_strengths = input.signals;
            // Steps of 7 through groups of 8 move the NaN to another lane each time: 0, 7, 6, 5
            // and so on.
            for (size_t i = 0; i < odd_strengths.size(); i += 7)
                odd_strengths[i].strength = NAN;
            reach_past_nan[wide] = scene.signals_reach(odd_strengths);
            // Each run of 11 is one whole group of eight and three left over. Runs start 5 apart
            // and so overlap: signal 10 stands at places 10, 5 and 0 of the runs from 0, 5 and 10.
            for (size_t from = 0; from + 11 <= input.signals.size(); from += 5)
                runs[wide].push_back(scene.signals_reach(
                    std::vector<SignalDot>(input.signals.begin() + from, input.signals.begin() + from + 11)));
        }
        // Each array becomes a pointer to its two boxes, so box[0] and box[1] are the two ways of
        // working out the same box.
        for (const auto* box : { reach, reach_past_nan }) {
            ASSERT_TRUE(box[0] && box[1]);
            EXPECT_EQ(box[0]->x, box[1]->x);
            EXPECT_EQ(box[0]->y, box[1]->y);
            EXPECT_EQ(box[0]->width, box[1]->width);
            EXPECT_EQ(box[0]->height, box[1]->height);
        }
        ASSERT_EQ(runs[0].size(), runs[1].size());
        for (size_t run = 0; run < runs[0].size(); ++run) {
            const auto &one = runs[0][run], &eight = runs[1][run];
            // A run may have no box at all, and then both ways must say so.
            ASSERT_EQ(one.has_value(), eight.has_value()) << run;
            if (one) {
                EXPECT_EQ(one->x, eight->x) << run;
                EXPECT_EQ(one->y, eight->y) << run;
                EXPECT_EQ(one->width, eight->width) << run;
                EXPECT_EQ(one->height, eight->height) << run;
            }
        }
        ASSERT_EQ(signals[0].size(), signals[1].size());
        EXPECT_GT(signals[0].size(), 100u);
        for (int wide = 0; wide < 2; ++wide) {
            // The box handed on with the circles is checked against the circles themselves, for
            // each way on its own. Two equal but wrong boxes would pass a mere comparison of the
            // two.
            Reach box;
            for (const Circle& circle : signals[wide]) {
                const float radius = circle.diameter * 0.5f;
                box.left = std::min(box.left, circle.center.x - radius);
                box.top = std::min(box.top, circle.center.y - radius);
                box.right = std::max(box.right, circle.center.x + radius);
                box.bottom = std::max(box.bottom, circle.center.y + radius);
            }
            EXPECT_EQ(circles_reach[wide].left, box.left) << wide;
            EXPECT_EQ(circles_reach[wide].top, box.top) << wide;
            EXPECT_EQ(circles_reach[wide].right, box.right) << wide;
            EXPECT_EQ(circles_reach[wide].bottom, box.bottom) << wide;
        }
        for (size_t i = 0; i < signals[0].size(); ++i) {
            EXPECT_EQ(signals[0][i].center.x, signals[1][i].center.x) << i;
            EXPECT_EQ(signals[0][i].center.y, signals[1][i].center.y) << i;
            EXPECT_EQ(signals[0][i].diameter, signals[1][i].diameter) << i;
            EXPECT_EQ(signals[0][i].rgba, signals[1][i].rgba) << i;
        }
        ASSERT_EQ(projected[0].size(), projected[1].size());
        size_t shown = 0;
        for (size_t i = 0; i < projected[0].size(); ++i) {
            const auto &one = projected[0][i], &eight = projected[1][i];
            // A point that is hidden or cannot be projected must be missing from both, and its
            // place in the list stays, so index i is the same point on both sides.
            ASSERT_EQ(one.has_value(), eight.has_value()) << i;
            if (!one)
                continue;
            ++shown;
            EXPECT_EQ(one->center.x, eight->center.x) << i;
            EXPECT_EQ(one->center.y, eight->center.y) << i;
            EXPECT_EQ(one->diameter, eight->diameter) << i;
        }
        // At least a hundred dots on either side of the surface test keep the comparison from
        // passing on a view where nearly all are shown or nearly all hidden.
        EXPECT_GT(shown, 100u);
        EXPECT_LT(shown, projected[0].size() - 100) << "the surface hides some";
    }
}

} // namespace
} // namespace rarar::render
