/*
 * Checks how a figure is projected and turned into a draw list of dots, bone lines, axons, halos
 * and joint marks. Most tests create their own figure, set its neuron levels or pulses directly,
 * build a list for a framing, a detail preset and a look, and then count or compare entries. Two
 * tests build the same scene twice, with the shortcuts switched on and off, and require equal
 * results. That switch outlives a single build, so these tests turn it back on before checking
 * anything that could end them early.
 */
#include "companion/avatar/render.hpp"

#include "companion/avatar/companion.hpp"
#include "companion/avatar/math_detail.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace avatar::render {
namespace {

std::unique_ptr<companion::CompanionCore> figure()
{
    // A new figure for each caller, so pulses and firings set by one test do not reach another.
    return companion::CompanionCore::create(model::shared(), 42, false, false, false);
}

const Framing STAGE { { 0, 0 }, { 480, 640 }, { 0, 0.94f, 0 }, 2, 30, 5 };

DrawList drawn(
    const companion::CompanionCore& core, const Framing& framing, const Detail& detail, const Look& look)
{
    DrawList list;
    // Builds without a clip, so nothing is cut off at a card's edge.
    build(list,
        { core.model, core.rig, core.cache, core.pose, core.neural, core.nerve_pulses, core.heart_pulses },
        framing, detail, look);
    return list;
}

uint8_t alpha(const Dot& dot)
{
    // Alpha is the lowest byte: 0xD9775780 gives 0x80, or 128.
    return uint8_t(dot.rgba & 0xFF);
}

TEST(AvatarProjection, SizeFollowsDepthWithinItsLimits)
{
    Framing framing { { 10, 20 }, { 200, 300 }, { 0, 1, 0 }, 2, 0, 0 };
    auto centre = project(framing, { 0, 1, 0 });
    ASSERT_TRUE(centre);
    // The target lands in the middle of the area: 10 + 200 / 2 = 110 and 20 + 300 / 2 = 170.
    EXPECT_FLOAT_EQ(centre->point.x, 110);
    EXPECT_FLOAT_EQ(centre->point.y, 170);
    EXPECT_FLOAT_EQ(centre->size, 1.0f);
    // With both angles zero the camera looks from the +z side, so a larger z is nearer and drawn
    // larger.
    auto near = project(framing, { 0, 1, 2.1f });
    ASSERT_TRUE(near);
    EXPECT_FLOAT_EQ(near->size, 1.4f);
    auto up = project(framing, { 0, 1.5f, 0 });
    // Screen y grows downward: half a unit up is 0.5 × 300 / 2 = 75 pixels, so y is 95.
    EXPECT_FLOAT_EQ(up->point.y, 170 - 0.5f * 300 / 2) << "span 2 fills the height at the target's distance";
    EXPECT_FALSE(project(framing, { 0, 1, 4.1f })) << "too close to the camera";
    // An area one pixel wide and a span of zero give no usable scale, so no point comes back.
    EXPECT_FALSE(project({ {}, { 1, 300 }, {}, 2, 0, 0 }, { 0, 0, 0 }));
    EXPECT_FALSE(project({ {}, { 200, 300 }, {}, 0, 0, 0 }, { 0, 0, 0 }));
}

// Alpha bytes round as std::round does, ties and the floats just below them included.
TEST(AvatarRender, AlphaRoundingMatchesTheLibrary)
{
    for (int k = 0; k <= 255; ++k) {
        for (float centre : { float(k), float(k) + 0.5f }) {
            float v = centre;
            // Steps four floats below the centre; the next loop then checks nine values in a row:
            // four below, the centre and four above. At a centre of 0 the steps down stay at 0, so
            // no negative value is tried.
            for (int step = 0; step < 4; ++step)
                v = std::nextafter(v, 0.0f);
            for (int step = 0; step < 9; ++step, v = std::nextafter(v, 256.0f))
                ASSERT_EQ(detail::round_small(v), std::round(v)) << v;
        }
    }
    // 0.49999997 is the float just below 0.5. Adding 0.5 to it in float arithmetic gives 1, so
    // rounding by adding a half and cutting off would be wrong here.
    for (float v : { 0.0f, 1e-30f, 0.49999997f, 0.5f, 254.49998f, 254.5f, 255.0f })
        EXPECT_EQ(detail::round_small(v), std::round(v)) << v;
}

TEST(AvatarRender, AnUnusableFramingDrawsNothing)
{
    auto core = figure();
    Framing flat = STAGE;
    flat.size.y = 1;
    DrawList list = drawn(*core, flat, Detail::a(), { std::nullopt, std::nullopt, 0xD97757, 0, 1 });
    EXPECT_TRUE(
        list.dots.empty() && list.bones.empty() && list.cold_axons.empty() && list.joint_marks.empty());
}

TEST(AvatarRender, PresetBThinsTheFigure)
{
    auto core = figure();
    Look look { std::nullopt, std::nullopt, 0xD97757, 0, 1 };
    DrawList a = drawn(*core, STAGE, Detail::a(), look);
    DrawList b = drawn(*core, STAGE, Detail::b(), look);
    EXPECT_EQ(a.joint_marks.size(), 16u);
    EXPECT_LT(b.bones.size(), a.bones.size()) << "no finger lines";
    // Two hands of five fingers with three segments each make the 30 missing lines.
    EXPECT_EQ(b.bones.size(), a.bones.size() - 30);
    EXPECT_LT(b.dots.size(), a.dots.size());
    EXPECT_LE(a.dots.size(), 6000u + 1000u);
}

TEST(AvatarRender, ZeroGlowLeavesOnlyTheLines)
{
    auto core = figure();
    DrawList list = drawn(*core, STAGE, Detail::a(), { std::nullopt, std::nullopt, 0xD97757, 0, 0 });
    EXPECT_FALSE(list.bones.empty());
    EXPECT_FALSE(list.cold_axons.empty());
    for (const Dot& dot : list.dots)
        EXPECT_EQ(alpha(dot), 0) << "only neuron cores remain, fully transparent";
    // At zero glow body points are left out of the list while each neuron still adds its core, so
    // the dot count equals the neuron count.
    EXPECT_EQ(list.dots.size(), core->model.neurons.size() - 0) << "every body point dropped";
}

TEST(AvatarRender, RegionGlowsReplaceTheSimulationAndItsSignals)
{
    auto core = figure();
    core->neural.fire(0, 0xFFFFFF, 1, 1.0f);
    ASSERT_FALSE(core->neural.travelling.empty());
    Look sim { std::nullopt, std::nullopt, 0xD97757, 0, 1 };
    Look regions = sim;
    // Starts with each region dark and then lights the visual one, so a halo can only come from a
    // visual neuron and not from neuron 0, fired above.
    regions.regions = rarar::agent::Glows {};
    (*regions.regions)[rarar::agent::index(rarar::agent::Region::Visual)] = { 0.36f, 0x00FF00 };
    DrawList with_sim = drawn(*core, STAGE, Detail::a(), sim);
    DrawList with_regions = drawn(*core, STAGE, Detail::a(), regions);
    size_t visual = 0;
    for (const auto& r : core->cache.neuron_regions)
        visual += r == rarar::agent::Region::Visual;
    ASSERT_GT(visual, 0u);
    EXPECT_EQ(with_regions.halos.size(), visual) << "a level of 0.36 gets a halo";
    // Neuron 0 is the only one above the threshold, and each travelling signal brings a halo of
    // its own.
    EXPECT_EQ(with_sim.halos.size(), 1u + core->neural.travelling.size())
        << "the fired neuron and its signals";

    (*regions.regions)[rarar::agent::index(rarar::agent::Region::Visual)] = { 0.35f, 0x00FF00 };
    EXPECT_TRUE(drawn(*core, STAGE, Detail::a(), regions).halos.empty()) << "0.35 gets none";
}

TEST(AvatarRender, PulsesLightOnlyTheirChannels)
{
    auto core = figure();
    Look look { std::nullopt, std::nullopt, 0xD97757, 0, 1 };
    const size_t base = drawn(*core, STAGE, Detail::a(), look).dots.size();
    // Nothing ticks between this list and the lit one, so the pulse is the only thing that can
    // make them differ.
    DrawList quiet = drawn(*core, STAGE, Detail::a(), look);
    // A right-arm pulse along the whole arm nerve, wide enough to light every point it may.
    core->nerve_pulses.push({ 0.6f, 0, 0x38, 0xC8F000, 1.0f, 0.5f });
    DrawList lit = drawn(*core, STAGE, Detail::a(), look);
    EXPECT_GE(lit.dots.size(), base);
    size_t changed = 0;
    const auto& points = core->model.points;
    (void)points;
    // Dots are compared by index. A dot inserted early would shift those after it and count them
    // as changed, so the limit of 600 also needs the two lists to stay aligned.
    for (size_t i = 0; i < std::min(lit.dots.size(), quiet.dots.size()); ++i)
        changed += !(lit.dots[i] == quiet.dots[i]);
    EXPECT_GT(changed, 0u);
    EXPECT_LT(changed, 600u) << "only the right arm's nerve points change";
}

// Points placed several at a time must come out as one at a time, to the bit: across the presets, budgets
// that leave a few points over, pulses and the scan, the portrait's clip, and a camera so close that part
// of the body lies behind it.
TEST(AvatarRender, PointsPlacedInLanesGiveTheSameListAsOneAtATime)
{
    auto core = figure();
    Detail odd = Detail::a();
    odd.budgets = { 1101, 203, 301, 502, 899, 601, 2399 };
    const Framing portrait { { 1000, 500 }, { 168, 224 }, { 0, 1.3f, 0.06f }, 0.98f, 36, 5 };
    // The target lies 4 behind the body, which puts the body about 4 in front of it, near the 4.1
    // at which the projection test gets no point.
    const Framing close { { 0, 0 }, { 480, 640 }, { 0, 0.94f, -4.0f }, 2, 0, 0 };
    const Framing turned { { 17.5f, 3.25f }, { 301, 419 }, { 0.1f, 1.1f, 0.2f }, 1.37f, -140, 21 };
    // The clip covers exactly the portrait's area: 1000 + 168 = 1168 and 500 + 224 = 724.
    const Clip card { { 1000, 500 }, { 1168, 724 }, 4 };
    struct Case {
        const char* name;
        Framing framing;
        Detail detail;
        std::optional<Clip> clip;
    };
    const Case cases[] = {
        { "stage, preset A", STAGE, Detail::a(), std::nullopt },
        { "portrait, preset B, clipped", portrait, Detail::b(), card },
        { "budgets with points over", turned, odd, std::nullopt },
        { "partly behind the camera", close, Detail::a(), std::nullopt },
    };
    for (int frame = 0; frame < 3; ++frame) {
        // The tick changes the figure between rounds. The pulse lists are emptied after it, not
        // before, so a frame holds just the pulses pushed below.
        core->tick(companion::Rate::full(), 0.05f);
        // The first frame's paths are dark; then pulses run along them.
        core->nerve_pulses.list.clear();
        core->heart_pulses.list.clear();
        if (frame > 0) {
            core->nerve_pulses.push({ 0.6f, 0, 0x38, 0xC8F000, 1.0f, 0.5f });
            core->nerve_pulses.push({ 0.2f, 0, 0, 0xFFE9A8, 0.6f, 0.05f });
            core->heart_pulses.push({ 0.4f, 0, 0, 0xFF8A7A, 0.9f, 0.07f });
        }
        // Frame 1 sets the look's first value and frame 2 its fourth; frame 0 leaves both off, so
        // each effect is compared alone.
        const Look look { frame == 1 ? std::optional<float>(1.2f) : std::nullopt, std::nullopt, 0xD97757,
            frame == 2 ? 0.6f : 0.0f, 0.9f };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Scene scene { core->model, core->rig, core->cache, core->pose, core->neural,
                core->nerve_pulses, core->heart_pulses };
            DrawList lanes, single;
            use_shortcuts(true);
            build(lanes, scene, c.framing, c.detail, look, c.clip);
            use_shortcuts(false);
            build(single, scene, c.framing, c.detail, look, c.clip);
            // Switched back on before the first assertion, because a failed ASSERT leaves the test
            // at once and would otherwise leave the shortcuts off for later tests.
            use_shortcuts(true);
            ASSERT_FALSE(single.dots.empty());
            ASSERT_EQ(lanes.dots.size(), single.dots.size());
            // Comparing dot by dot first reports the index where the lists part; the comparison of
            // whole lists after it covers the other kinds of entry.
            for (size_t i = 0; i < single.dots.size(); ++i)
                ASSERT_EQ(lanes.dots[i], single.dots[i]) << "dot " << i;
            EXPECT_TRUE(lanes == single);
        }
    }
    // Confirms that the close camera really splits the body: some joints must fail to project and
    // some must not, or that case would test nothing special.
    size_t behind = 0;
    for (const Vec3& joint : core->pose.positions)
        behind += !project(close, joint).has_value();
    EXPECT_GT(behind, 0u) << "the close camera has joints behind it";
    EXPECT_LT(behind, core->pose.positions.size());
}

// Hot axons found from the hot neurons are the ones testing every axon finds: none hot, a few, more than
// a preset's cap, a region lit whole (every axon tested then), and levels right at the threshold.
TEST(AvatarRender, HotAxonsFoundFromTheirNeuronsAreTheOnesTestingEveryAxonFinds)
{
    auto core = figure();
    const size_t neurons = core->neural.levels.size();
    struct Case {
        const char* name;
        size_t every; // every n-th neuron hot; 0 for none
        float level;
        bool regions;
    };
    const Case cases[] = {
        { "none hot", 0, 0, false },
        { "a few", neurons / 3, 0.9f, false },
        { "more than the cap", 19, 0.5f, false },
        { "at the threshold", 41, 0.35f, false },
        { "a region lit whole", 0, 0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, since the cases share one figure.
        std::fill(core->neural.levels.begin(), core->neural.levels.end(), 0.0f);
        if (c.every > 0)
            for (size_t i = 0; i < neurons; i += c.every)
                core->neural.levels[i] = c.level;
        Look look { std::nullopt, std::nullopt, 0xD97757, 0, 1 };
        if (c.regions) {
            look.regions.emplace();
            look.regions->fill({ 0.9f, 0x00FF00 });
        }
        size_t hot_axons = 0;
        // Counts hot axons the plain way: one hot end is enough, and a level of exactly 0.35 is
        // not hot.
        for (const auto& axon : core->model.axons)
            hot_axons
                += core->neural.levels[axon.ends[0]] > 0.35f || core->neural.levels[axon.ends[1]] > 0.35f;
        if (c.every == 19) {
            EXPECT_GT(hot_axons, Detail::a().hot_axon_cap);
            // Heating each 19th neuron makes eight times the hot count about 8/19, or 0.42, of all
            // neurons, so this case passes the cap while still finding axons from their neurons.
            EXPECT_LT(neurons / 19 * 8, neurons) << "few enough hot neurons to name the hot axons";
        }
        for (const Detail& detail : { Detail::a(), Detail::b() }) {
            const Scene scene { core->model, core->rig, core->cache, core->pose, core->neural,
                core->nerve_pulses, core->heart_pulses };
            DrawList found, tested;
            build(found, scene, STAGE, detail, look);
            use_shortcuts(false);
            build(tested, scene, STAGE, detail, look);
            use_shortcuts(true);
            EXPECT_FALSE(tested.cold_axons.empty());
            EXPECT_EQ(found.hot_axons, tested.hot_axons);
            EXPECT_EQ(found.cold_axons, tested.cold_axons);
            // Hot axons must be missing exactly when no region is lit and either no neuron was
            // heated or the level does not exceed 0.35. This keeps two empty lists from passing as
            // a match.
            EXPECT_EQ(tested.hot_axons.empty(), !c.regions && (c.every == 0 || c.level <= 0.35f));
        }
    }
}

} // namespace
} // namespace avatar::render
