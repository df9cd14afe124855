/*
 * Checks how a stage replaces one brain model with another: a switch puts a morph into the scene,
 * frames move a clock from 0 to 1, and the simulation is held still until the clock is full. The
 * tests drive a stage through `switch_to` and `advance_with`, then compare three things that must
 * agree: the stage's clock, the scene behind its shared cell and the simulation's signals. The
 * last tests leave morphs aside and check that signal dots lie where their signals' progress puts
 * them.
 */
#include "brain/rarar/stage.hpp"

#include "brain/rarar/surface.hpp"

#include "tiny_models.hpp"

#include <gtest/gtest.h>

namespace rarar::stage {
namespace {

using geometry::Vec3;

// Forty-seven of these make 0.7849 s and forty-eight make 0.8016 s, on either side of the 0.8 s
// that a morph lasts.
constexpr float FRAME = 0.0167f; // about 60 frames per second

// Uses the region's value as an index, which works only while `regions` keeps the order of
// `ALL_REGIONS`; the first test checks that order.
std::vector<uint32_t> nodes_of(const RararStage& stage, agent::Region region)
{
    return stage.regions[size_t(region)].second;
}

// Copies the morph out of the scene, so that a test can look at it after the read has ended. Empty
// when no morph is running.
std::optional<render::Morph> morph_of(const RararStage& stage)
{
    return stage.scene->read([](const render::RararScene& scene) { return scene.morph(); });
}

TEST(RararStage, NewStageGroupsNodesByRegionAndStartsSettled)
{
    RararStage stage(tiny::line());
    ASSERT_EQ(stage.regions.size(), agent::REGION_COUNT);
    for (size_t r = 0; r < agent::REGION_COUNT; ++r)
        EXPECT_EQ(stage.regions[r].first, agent::ALL_REGIONS[r]);
    EXPECT_EQ(nodes_of(stage, agent::Region::Language), std::vector<uint32_t> { 0 });
    EXPECT_EQ(nodes_of(stage, agent::Region::Motor), std::vector<uint32_t> { 1 });
    EXPECT_TRUE(nodes_of(stage, agent::Region::Visual).empty());
    // A full clock means settled. A new stage has nothing to morph from, so it starts at 1 with no
    // morph in its scene.
    EXPECT_EQ(stage.morph_clock, 1.0f);
    EXPECT_FALSE(morph_of(stage));
    stage.scene->read([](const render::RararScene& scene) {
        // The same grouping from the nodes' side: a mask for each node with the bit of its region.
        // The third node gets no bit.
        EXPECT_EQ(scene.region_mask(),
            (std::vector<uint16_t> {
                agent::bit(agent::Region::Language), agent::bit(agent::Region::Motor), 0 }));
    });
}

// The first half follows 4t³ and the second mirrors it as 1 - 4(1 - t)³: 0.25 gives 4 × 0.015625 =
// 0.0625, and 0.75 gives 1 - 0.0625 = 0.9375. Input past 1 stays at 1.
TEST(RararStage, EasingIsCubicInOut)
{
    EXPECT_EQ(ease_in_out(0), 0.0f);
    EXPECT_FLOAT_EQ(ease_in_out(0.25f), 0.0625f);
    EXPECT_FLOAT_EQ(ease_in_out(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(ease_in_out(0.75f), 0.9375f);
    EXPECT_EQ(ease_in_out(1), 1.0f);
    EXPECT_EQ(ease_in_out(3), 1.0f);
}

TEST(RararStage, MorphRunsFortyEightFramesWithTheSimulationFrozen)
{
    RararStage stage(tiny::line());
    auto scene_cell = stage.scene;
    stage.switch_to(tiny::column());
    EXPECT_EQ(stage.scene, scene_cell) << "the canvas keeps its cell across switches";
    EXPECT_EQ(stage.model->id, models::BrainModelId::Neural);
    EXPECT_EQ(stage.model_cell->read([](const models::SharedModel& m) { return m->id; }),
        models::BrainModelId::Neural);
    EXPECT_EQ(stage.morph_clock, 0.0f);
    EXPECT_TRUE(stage.signal_dots().empty()) << "the old simulation's signals go with it";

    // Stimulating works at once; the signals only wait for the morph to end before they move.
    stage.sim.stimulate(nodes_of(stage, agent::Region::Motor), 1, 0xFF0000, 1.0f);
    // A copy taken before the first frame; the live signals must stay equal to it for as long as
    // the morph runs.
    auto fired = stage.sim.signals();
    ASSERT_FALSE(fired.empty());

    int frames = 0;
    // The bound of 100 ends the loop if the clock never fills; the exact count is checked
    // afterwards.
    while (stage.morph_clock < 1.0f && frames < 100) {
        stage.advance_with(true, FRAME);
        ++frames;
        if (frames == 24) {
            ASSERT_TRUE(morph_of(stage));
            // 24 × 0.0167 = 0.4008 s of 0.8 s gives t = 0.501, which eases to about 0.503.
            EXPECT_NEAR(morph_of(stage)->progress, 0.5f, 0.005f); // half time, within the frame's rounding
        }
        EXPECT_EQ(stage.sim.signals(), fired) << "frame " << frames;
    }
    EXPECT_EQ(frames, 48);
    EXPECT_FALSE(morph_of(stage)) << "the frame that completes the morph removes it";
    stage.scene->read([](const render::RararScene& scene) { EXPECT_FALSE(scene.geometry()); });

    stage.advance_with(true, FRAME);
    EXPECT_NE(stage.sim.signals(), fired) << "settled: the simulation steps again";
}

TEST(RararStage, OneLongFrameEndsTheMorph)
{
    RararStage stage(tiny::line());
    stage.switch_to(tiny::column());
    stage.advance_with(false, 0.8f);
    EXPECT_EQ(stage.morph_clock, 1.0f);
    EXPECT_FALSE(morph_of(stage));
}

// Were the switch carried out, the signals would be dropped and the clock set back to 0, as the
// morph test shows; comparing both before and after would catch that.
TEST(RararStage, SwitchingToTheShownModelChangesNothing)
{
    RararStage stage(tiny::line());
    stage.sim.stimulate(nodes_of(stage, agent::Region::Language), 1, 0x00FF00, 1.0f);
    stage.advance_with(false, FRAME);
    auto signals = stage.sim.signals();
    ASSERT_FALSE(signals.empty());
    stage.switch_to(tiny::line()); // another record with the same id
    EXPECT_EQ(stage.sim.signals(), signals);
    EXPECT_EQ(stage.morph_clock, 1.0f);
    EXPECT_FALSE(morph_of(stage));

    stage.switch_to(tiny::column());
    stage.advance_with(false, 0.2f);
    // A quarter of the morph has passed (0.2 s of 0.8 s), so a restart would show as a clock of 0.
    float clock = stage.morph_clock;
    stage.switch_to(tiny::column());
    EXPECT_EQ(stage.morph_clock, clock) << "not even the clock moves";
}

// Starts follow the new points and ghosts the old ones, so their counts differ: two column points
// give two starts, three line points give three ghosts.
TEST(RararStage, MorphPairsEveryNewPointWithAStartAndEveryOldPointWithAGhost)
{
    RararStage stage(tiny::line());
    stage.switch_to(tiny::column());
    auto morph = morph_of(stage);
    ASSERT_TRUE(morph);
    // Each column point starts at the nearest line point, the middle one (0, 0, 0).
    EXPECT_EQ(morph->starts, (std::vector<Vec3> { { 0, 0, 0 }, { 0, 0, 0 } }));
    ASSERT_EQ(morph->ghosts.size(), 3u);
    EXPECT_EQ(morph->ghosts[0].first, (Vec3 { -0.5f, 0, 0 }));
    EXPECT_EQ(morph->progress, 0.0f);
    EXPECT_EQ(morph->old_tuning, render::Tuning {});
}

TEST(RararStage, ASecondSwitchMidMorphStartsFromTheBlendedPositions)
{
    RararStage stage(tiny::line());
    stage.switch_to(tiny::column());
    stage.advance_with(false, 0.4f); // eased 0.5: the column points halfway out of the origin
    auto shown
        = stage.scene->read([](const render::RararScene& scene) { return scene.displayed_positions(); });
    EXPECT_EQ(shown, (std::vector<Vec3> { { 0, -0.25f, 0 }, { 0, 0.25f, 0 } }));

    // A single point at y = 1. Of the two places shown, 0.25 is 0.75 away and -0.25 is 1.25 away,
    // so it starts at 0.25. Starting from the column's resting place at 0.5 would make the picture
    // jump.
    auto third = tiny::model(models::BrainModelId::Rat, { { 0, 1, 0 } }, {}, { 2 });
    stage.switch_to(third);
    auto morph = morph_of(stage);
    ASSERT_TRUE(morph);
    EXPECT_EQ(morph->starts, (std::vector<Vec3> { { 0, 0.25f, 0 } }));
    ASSERT_EQ(morph->ghosts.size(), 2u);
    // A ghost pairs the place where an old point was shown with the new point it moves to, here
    // the only one.
    EXPECT_EQ(morph->ghosts[0], (std::pair<Vec3, Vec3> { { 0, -0.25f, 0 }, { 0, 1, 0 } }));
    EXPECT_EQ(stage.morph_clock, 0.0f);
}

TEST(RararStage, SignalDotsLieAlongTheirEdges)
{
    // One edge of length 1 along x, so a dot's x is simply its signal's progress.
    auto two = tiny::model(models::BrainModelId::Rat, { { 0, 0, 0 }, { 1, 0, 0 } }, { { 0, 1 } }, { 0, 1 });
    RararStage stage(two);
    stage.sim.fire(0, std::nullopt, 0x123456, 0.75f);
    stage.advance_with(false, 0.01f);
    ASSERT_EQ(stage.sim.signals().size(), 1u);
    float progress = stage.sim.signals()[0].progress;
    ASSERT_GT(progress, 0.0f);
    ASSERT_LT(progress, 1.0f);
    auto dots = stage.signal_dots();
    ASSERT_EQ(dots.size(), 1u);
    EXPECT_FLOAT_EQ(dots[0].position.x, progress);
    EXPECT_EQ(dots[0].position.y, 0.0f);
    EXPECT_EQ(dots[0].color, 0x123456u);
    EXPECT_EQ(dots[0].strength, 0.75f);
    EXPECT_EQ(dots[0].from, 0u);
    EXPECT_EQ(dots[0].to, 1u);
}

// Compared exactly, because both ways of computing must round alike: `start + (end - start) * t`
// is equal on paper but can differ in the last bit.
TEST(RararStage, SignalDotsAreTheirEdgesMixBitForBit)
{
    // Uneven places on every axis and a wave several hops deep, so that progress takes many values: each
    // dot is exactly `end * t + start * (1 - t)`, coordinate by coordinate.
    auto square = tiny::model(models::BrainModelId::Rat,
        { { 0.1f, -0.7f, 0.3f }, { 1.3f, 0.2f, -0.9f }, { -0.4f, 1.1f, 0.6f }, { 0.8f, 0.9f, 1.7f } },
        { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 0 }, { 0, 2 } }, { 0, 1, 2, 3 });
    // Two at a time where the processor has the lanes, one at a time where it has not: both, alike.
    for (bool wide : { false, true }) {
        SCOPED_TRACE(wide);
        // The switch is not part of the stage and outlasts it, hence the last line of the test,
        // which turns it on again.
        surface::use_wide_projection(wide);
        RararStage stage(square);
        stage.sim.fire(0, std::nullopt, 0xABCDEF, 1.0f);
        size_t checked = 0;
        for (int frame = 0; frame < 40; ++frame) {
            stage.advance_with(false, 1.0f / 60.0f);
            const std::vector<sim::Signal>& signals = stage.sim.signals();
            const std::vector<render::SignalDot> dots = stage.signal_dots();
            // The dots come in the order of the signals, one for each, which the loop below relies
            // on.
            ASSERT_EQ(dots.size(), signals.size());
            for (size_t i = 0; i < dots.size(); ++i, ++checked) {
                const sim::Signal& signal = signals[i];
                const Vec3 mixed = signal.end * signal.progress + signal.start * (1.0f - signal.progress);
                EXPECT_EQ(dots[i].position.x, mixed.x) << frame << " " << i;
                EXPECT_EQ(dots[i].position.y, mixed.y) << frame << " " << i;
                EXPECT_EQ(dots[i].position.z, mixed.z) << frame << " " << i;
                // What the dot carries besides its place, each field where it belongs.
                EXPECT_EQ(dots[i].color, signal.color) << frame << " " << i;
                EXPECT_EQ(dots[i].strength, signal.strength) << frame << " " << i;
                EXPECT_EQ(dots[i].from, signal.from) << frame << " " << i;
                EXPECT_EQ(dots[i].to, signal.to) << frame << " " << i;
            }
        }
        // Without this, a simulation that sent no signals would pass with loops that never ran.
        EXPECT_GT(checked, 40u);
    }
    surface::use_wide_projection(true);
}

} // namespace
} // namespace rarar::stage
