/*
 * Checks the neuron simulation and the travelling pulses, for the larger part on a hand-built
 * model of three neurons and two axons whose expected values can be worked out by hand. Firing a
 * neuron raises its level and puts a signal on an axon; advancing time moves the signals, and an
 * arriving one lights the neuron at the far end. The tests read the simulation's lists and levels
 * between these steps. Two of them use the shared full model instead.
 */
#include "companion/avatar/neural.hpp"

#include <gtest/gtest.h>

namespace avatar::neural {
namespace {

using rarar::agent::Glows;
using rarar::agent::Stimulus;

// Three neurons in a row: 0 and 1 motor band members, 2 alone, linked 0–1 and 1–2.
model::AvatarModel tiny_brain()
{
    model::AvatarModel model;
    model.neurons = {
        { { 0.03f, 0, 0 }, 0.5f, 1, 1 },
        { { -0.03f, 0, 0 }, 0.5f, 1, 2 },
        { { 0, 0, 0 }, -1, 6, 0 },
    };
    model.axons = { { { 0, 1 }, {}, {} }, { { 1, 2 }, {}, {} } };
    return model;
}

Glows dark()
{
    Glows glows {};
    return glows;
}

TEST(AvatarNeural, ListsNeuronsByRegionBandAndSide)
{
    NeuralSim sim(tiny_brain(), 1);
    EXPECT_EQ(sim.regions[rarar::agent::index(Region::Motor)], (std::vector<uint32_t> { 0, 1 }));
    EXPECT_EQ(sim.regions[rarar::agent::index(Region::Visual)], (std::vector<uint32_t> { 2 }));
    EXPECT_EQ(sim.hands[0], (std::vector<uint32_t> { 1 })) << "right-side neurons serve the left hand";
    EXPECT_EQ(sim.hands[1], (std::vector<uint32_t> { 0 }));
    EXPECT_TRUE(sim.face.empty());
    // These are axon indices, not neuron indices: neuron 1 is an end of both axon 0 and axon 1.
    EXPECT_EQ(sim.links[1], (std::vector<uint32_t> { 0, 1 }));
    EXPECT_EQ(region_of(9), Region::Language);
    EXPECT_EQ(region_of(16), Region::Memory);
    EXPECT_EQ(region_of(0), std::nullopt);
    EXPECT_EQ(region_of(17), std::nullopt);
}

TEST(AvatarNeural, RegionGlowsFireFortyNeuronsASecondWhenFull)
{
    const auto& model = model::shared();
    NeuralSim sim(model, 3);
    Glows glows = dark();
    glows[rarar::agent::index(Region::Planning)] = { 1.0f, 0x123456 };
    glows[rarar::agent::index(Region::Visual)] = { 0.01f, 0x654321 };
    // Starting at 0.9 lets the last check tell a carry that was reset from one that never grew.
    sim.carry[rarar::agent::index(Region::Visual)] = 0.9f;
    // Eight steps of 0.025 s make 0.2 s, and 40 firings a second over 0.2 s give 8 signals.
    for (int i = 0; i < 8; ++i)
        sim.advance(glows, false, 0.025f);
    EXPECT_EQ(sim.travelling.size(), 8u) << "one firing every 1/40 s, none arrived yet";
    for (const Signal& signal : sim.travelling) {
        EXPECT_FLOAT_EQ(signal.strength, 0.95f);
        EXPECT_EQ(signal.colour, 0x123456u);
        EXPECT_EQ(signal.depth, 1);
    }
    EXPECT_EQ(sim.carry[rarar::agent::index(Region::Visual)], 0.0f) << "a glow of 0.01 forgets its carry";
}

TEST(AvatarNeural, FiringRaisesLevelsAndSendsSignalsUpToTheCap)
{
    NeuralSim sim(tiny_brain(), 1);
    sim.fire(0, 0xAA0000, 1, 0.8f);
    sim.fire(0, 0x00BB00, 1, 0.5f);
    EXPECT_FLOAT_EQ(sim.levels[0], 0.8f);
    EXPECT_EQ(sim.colours[0], 0xAA0000u) << "a weaker firing keeps level and colour";
    ASSERT_EQ(sim.travelling.size(), 2u) << "but still sends a signal";
    // Neuron 0 is the first end of its only axon, so its signal can only run forward.
    EXPECT_TRUE(sim.travelling[0].forward);

    // With the list already full, a firing must still raise the level but add no signal.
    sim.travelling.assign(MAX_SIGNALS, Signal {});
    sim.fire(2, 0x0000CC, 1, 0.9f);
    EXPECT_FLOAT_EQ(sim.levels[2], 0.9f);
    EXPECT_EQ(sim.travelling.size(), MAX_SIGNALS);
}

TEST(AvatarNeural, SignalsLoseThirtyPercentAHopAndBandFiringsNeverRelay)
{
    NeuralSim sim(tiny_brain(), 1);
    sim.fire_band(Band::Hands, false, 1, 0xC8F000);
    ASSERT_EQ(sim.travelling.size(), 1u);
    EXPECT_EQ(sim.travelling[0].depth, 0);
    // Clears the level the firing itself left, so whatever is lit after the step came from an
    // arrival.
    sim.levels.assign(3, 0.0f);
    sim.advance(dark(), false, 0.4f);
    EXPECT_TRUE(sim.travelling.empty());
    float arrived = std::max(sim.levels[0], sim.levels[2]);
    EXPECT_FLOAT_EQ(arrived, 0.63f) << "0.7 of 0.9, and no relay";

    // A weak relayed signal (0.7 × 0.3 ≤ 0.25) only lights its target.
    NeuralSim weak(tiny_brain(), 1);
    // Almost at the end of axon 0 and going forward, so a step of 0.01 s is enough to reach neuron
    // 1.
    weak.travelling.push_back({ 0, 0.99f, 0xFF, 0.3f, 3, true });
    weak.advance(dark(), false, 0.01f);
    EXPECT_TRUE(weak.travelling.empty());
    EXPECT_FLOAT_EQ(weak.levels[1], 0.21f);
}

TEST(AvatarNeural, StimuliFireAtLeastTwoNeurons)
{
    NeuralSim sim(tiny_brain(), 1);
    // Neuron 2 is the only visual one, so both firings fall on it and both signals leave by its
    // single axon.
    sim.stimulate(Stimulus { 0, 0xFF00FF, 0.2f, Region::Visual });
    EXPECT_EQ(sim.travelling.size(), 2u);
    EXPECT_FLOAT_EQ(sim.levels[2], 0.6f);
    sim.stimulate(Stimulus { 5, 0xFF00FF, 1.0f, Region::Speech });
    EXPECT_EQ(sim.travelling.size(), 2u) << "a region without neurons does nothing";
}

TEST(AvatarNeural, StillDropsSignalsWhileLevelsDecay)
{
    NeuralSim sim(tiny_brain(), 1);
    sim.fire(0, 0xFFFFFF, 1, 1.0f);
    // Levels fall by exp(-4t) here: after 0.25 s a level of 1 is exp(-1), about 0.368.
    sim.advance(dark(), true, 0.25f);
    EXPECT_TRUE(sim.travelling.empty());
    EXPECT_NEAR(sim.levels[0], std::exp(-1.0f), 1e-6f);
}

TEST(AvatarPulses, RunTheirPathAndKeepTheNewestTwentyFour)
{
    Pulses pulses;
    pulses.length = 1.0f;
    pulses.push({ 1.0f, -0.9f, 0xC000, 0x34D6FF, 0.9f, 0.04f });
    int steps = 0;
    // The pulse starts at 1 and moves 0.9 × 0.01 = 0.009 a step; passing -0.04 takes 1.04 / 0.009,
    // about 116 steps. The limit of 1000 ends the loop if the pulse is not dropped.
    while (!pulses.list.empty() && steps < 1000) {
        pulses.advance(0.01f);
        ++steps;
    }
    EXPECT_NEAR(steps, 116, 2) << "dropped once its position passes -size";

    // One more than the list holds: the pulse at position 0 is pushed out and the one at 1 becomes
    // the front.
    for (int i = 0; i < 25; ++i)
        pulses.push({ float(i), 1, 0, 0, 1, 0.05f });
    ASSERT_EQ(pulses.list.size(), MAX_PULSES);
    EXPECT_EQ(pulses.list.front().pos, 1.0f);
    EXPECT_EQ(pulses.list.back().pos, 24.0f);

    EXPECT_NEAR(Pulses::length_of(model::shared(), model::LayerKind::Nerves), 1.8f, 0.01f) << "spine to toe";
    // A model without points has no path to measure and gets 0.1, so the length is not zero.
    model::AvatarModel empty;
    EXPECT_EQ(Pulses::length_of(empty, model::LayerKind::Vessels), 0.1f);
}

} // namespace
} // namespace avatar::neural
