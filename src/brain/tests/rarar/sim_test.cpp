/*
 * Runs the signal simulation on small graphs and checks which nodes fire, how long they rest and
 * which signals stay live. Firing a node sends signals along its edges, a step moves them, and one
 * that arrives can fire its target with 0.86 of its strength. A fired node rests for 0.35 s,
 * counted down by the steps, and ignores further firing until then. Random draws start from the
 * seed, so equal calls in equal order must give equal results, which lets many checks be exact.
 */
#include "brain/rarar/sim.hpp"

#include "brain/rarar/surface.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace rarar::sim {
namespace {

using geometry::Vec3;
using Edge = std::array<uint32_t, 2>;

/// Three nodes at one spot (every edge at its 0.0001 floor), all joined: any step delivers every signal.
RararSim triangle(uint64_t seed = 24301)
{
    // The order sets the edge numbers: 0 joins nodes 0 and 1, 1 joins 1 and 2, 2 joins 0 and 2.
    // Tests that name an edge rely on it.
    std::vector<Edge> edges = { { 0, 1 }, { 1, 2 }, { 0, 2 } };
    return RararSim(std::vector<Vec3>(3, Vec3 { 0.1f, 0.2f, 0.3f }), edges, seed);
}

TEST(RararSim, StepTable)
{
    // A wave from node 0 reaches 1 and 2, which fire each other along the edge they did not come by;
    // their signals then meet resting nodes and die.
    struct Row {
        const char* action;
        size_t live;
        uint64_t fired;
        std::array<float, 3> resting;
    };
    // Rows share one sim, so each starts where the last one ended. In the first step node 0 goes
    // from 0.35 to 0.25, while 1 and 2 fire and show a full 0.35: resting is counted down before
    // signals arrive. The last row needs that order too, as 1 and 2 still have 0.05 to rest when
    // it begins.
    const Row rows[] = {
        { "fire 0", 2, 1, { 0.35f, 0, 0 } },
        { "step 0.1", 2, 3, { 0.25f, 0.35f, 0.35f } },
        { "step 0.1", 0, 3, { 0.15f, 0.25f, 0.25f } },
        { "step 0.5 (counts as 0.1)", 0, 3, { 0.05f, 0.15f, 0.15f } },
        { "step -1 (counts as 0)", 0, 3, { 0.05f, 0.15f, 0.15f } },
        { "fire 0 again while resting", 0, 3, { 0.05f, 0.15f, 0.15f } },
        { "step 0.1 (node 0 rested)", 0, 3, { 0, 0.05f, 0.05f } },
        { "fire 0 once rested", 2, 4, { 0.35f, 0.05f, 0.05f } },
        { "step 0.1 (1 and 2 rest out, then fire)", 2, 6, { 0.25f, 0.35f, 0.35f } },
    };
    RararSim sim = triangle();
    // Picks the call by how the label starts, so notes in brackets do no harm. A label with none
    // of these starts runs the step of -1.
    auto run = [&](std::string_view action) {
        if (action.starts_with("fire 0"))
            sim.fire(0, std::nullopt, 0xB48CFF, 1.0f);
        else if (action.starts_with("step 0.1"))
            sim.step(false, 0.1f);
        else if (action.starts_with("step 0.5"))
            sim.step(false, 0.5f);
        else
            sim.step(false, -1.0f);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        uint64_t rng_before = sim.rng();
        run(row.action);
        EXPECT_EQ(sim.signals().size(), row.live);
        EXPECT_EQ(sim.fired(), row.fired);
        // Taking off 0.1f again and again is not exact in floats, hence the small tolerance.
        for (size_t n = 0; n < 3; ++n)
            EXPECT_NEAR(sim.refractory(uint32_t(n)), row.resting[n], 1e-6f) << n;
        // The string_view makes this compare the text; two plain char pointers would compare
        // addresses.
        if (row.action == std::string_view("fire 0 again while resting")) {
            EXPECT_EQ(sim.rng(), rng_before); // a resting node draws nothing
        }
    }
}

TEST(RararSim, EveryNodeRestsAsItsOwnCountdownWould)
{
    // Nodes fire between steps and within them, steps of every size (0, clamped, negative): each node's
    // rest stays what counting it down alone, step by step, gives, bit for bit.
    std::vector<Edge> edges;
    std::vector<Vec3> points;
    // Points repeat within a few hundredths of each other, so edges are short and signals arrive
    // often. Neither edge formula joins a node to itself: i * 11 + 5 would need 10i + 5 to divide
    // by 40.
    for (uint32_t i = 0; i < 40; ++i) {
        points.push_back({ float(i % 7) * 0.01f, float(i % 5) * 0.01f, float(i % 3) * 0.01f });
        edges.push_back({ i, (i + 1) % 40 });
        edges.push_back({ i, (i * 11 + 5) % 40 });
    }
    RararSim sim(points, edges, 77);
    std::vector<float> own(points.size(), 0.0f);
    // A full rest is taken as a new firing only if the node's own count had reached zero. A node
    // that fires while still resting therefore shows up as a mismatch.
    auto follow = [&](const char* what, int round) {
        for (uint32_t n = 0; n < own.size(); ++n) {
            const float rest = sim.refractory(n);
            if (own[n] == 0.0f && rest == REFRACTORY_SECONDS)
                own[n] = rest; // fired now
            ASSERT_EQ(rest, own[n]) << what << " " << round << " node " << n;
        }
    };
    const float steps[] = { 0.016f, 0.0f, 0.033f, 0.25f, -1.0f, 0.007f, 0.1f, 0.016f };
    const std::vector<uint32_t> some = { 1, 4, 9, 16, 25, 36 };
    for (int round = 0; round < 80; ++round) {
        if (round % 3 == 0)
            sim.stimulate(some, 2, 0xFF7AD9, 0.9f);
        // Looked at before the step as well, so nodes fired by the stimulation enter the own count
        // before it is lowered.
        follow("stimulate", round);
        const float dt = steps[round % std::size(steps)];
        // Must repeat the sim's float arithmetic exactly, since the check allows no tolerance. It
        // comes before the step because arriving signals set a full rest after the countdown.
        for (float& rest : own)
            rest = std::max(rest - std::clamp(dt, 0.0f, LARGEST_STEP_SECONDS), 0.0f);
        sim.step(round % 5 == 0, dt);
        follow("step", round);
    }
    // Makes sure the run had real firing to follow; nodes that never fire would match trivially.
    EXPECT_GT(sim.fired(), 20u);
}

TEST(RararSim, FiringSendsOneSignalPerConnection)
{
    RararSim sim = triangle();
    sim.fire(1, std::nullopt, 0x34D6FF, 0.7f);
    ASSERT_EQ(sim.signals().size(), 2u);
    for (const Signal& s : sim.signals()) {
        EXPECT_EQ(s.from, 1u);
        EXPECT_GE(s.speed, 0.25f);
        EXPECT_LT(s.speed, 0.55f);
        EXPECT_EQ(s.color, 0x34D6FFu);
        EXPECT_FLOAT_EQ(s.strength, 0.7f);
        EXPECT_EQ(s.progress, 0.0f);
    }
    // Signals are listed in the order of the edges: edge 0 to node 0, then edge 1 to node 2.
    EXPECT_EQ(sim.signals()[0].to, 0u);
    EXPECT_EQ(sim.signals()[1].to, 2u);
    // Each signal draws a speed of its own, so two from the same firing part ways.
    EXPECT_NE(sim.signals()[0].speed, sim.signals()[1].speed);

    RararSim skipping = triangle();
    skipping.fire(1, 0u, 0x34D6FF, 0.7f); // came by edge 0
    ASSERT_EQ(skipping.signals().size(), 1u);
    EXPECT_EQ(skipping.signals()[0].edge, 1u);
}

TEST(RararSim, AWaveStopsBelowTheFiringThreshold)
{
    struct Case {
        float arriving;
        uint64_t fired_after;
    };
    // fired_after includes node 0's own firing, so 1 means the wave ended there and 2 that it
    // reached node 1.
    for (Case c : { Case { 0.139f, 1 }, Case { 0.14f, 2 } }) {
        SCOPED_TRACE(c.arriving);
        std::vector<Edge> edges = { { 0, 1 }, { 1, 2 } };
        RararSim sim(std::vector<Vec3>(3), edges, 5);
        sim.fire(0, std::nullopt, 0xFFFFFF, c.arriving);
        sim.step(false, 0.1f);
        EXPECT_EQ(sim.fired(), c.fired_after); // 0.14 × 0.86 = 0.1204 fires, 0.139 × 0.86 = 0.11954 does not
    }
}

TEST(RararSim, StopsSendingAtSixThousandLiveSignals)
{
    std::vector<Edge> edges;
    // Two hubs: node 0 with 3000 edges and node 3002 with 3001, the extra one leading to 3001.
    // Together they would send 6001 signals, one over the limit, so the last is not sent.
    for (uint32_t i = 1; i <= 3000; ++i)
        edges.push_back({ 0, i });
    edges.push_back({ 3001, 3002 });
    for (uint32_t i = 1; i <= 3000; ++i)
        edges.push_back({ 3002, 3002 + i });
    RararSim sim(std::vector<Vec3>(6003, Vec3 {}), edges, 9);
    sim.fire(0, std::nullopt, 1, 1);
    sim.fire(3002, std::nullopt, 1, 1);
    EXPECT_EQ(sim.signals().size(), 6000u);
    // At the limit a node still fires, counts and rests; it just sends nothing.
    sim.fire(3001, std::nullopt, 1, 1);
    EXPECT_EQ(sim.signals().size(), 6000u);
    EXPECT_EQ(sim.fired(), 3u);
    EXPECT_FLOAT_EQ(sim.refractory(3001u), 0.35f);
}

TEST(RararSim, AmbientFiresAtOnceThenEveryInterval)
{
    std::vector<Edge> edges = { { 0, 1 } };
    RararSim sim(std::vector<Vec3> { { 0, 0, 0 }, { 100, 0, 0 } }, edges, 24301); // slow: signals stay live
    // The idle time starts at zero, so the first ambient step fires at once and then sets the wait
    // to 0.18 s.
    sim.step(true, 0.016f);
    EXPECT_EQ(sim.fired(), 1u);
    EXPECT_FLOAT_EQ(sim.idle(), 0.18f);
    for (int i = 0; i < 11; ++i)
        sim.step(true, 0.016f); // 0.176 s more
    EXPECT_EQ(sim.fired(), 1u);
    // The twelfth step brings the wait to 0.192 s, past 0.18. The first node still rests then, so
    // this firing is the other node's.
    sim.step(true, 0.016f);
    EXPECT_EQ(sim.fired(), 2u);
    for (const Signal& s : sim.signals()) {
        EXPECT_EQ(s.color, 0x3D7BFFu);
        EXPECT_FLOAT_EQ(s.strength, 0.45f);
    }
    // Without ambient firing the idle time stays at zero and does not run below it.
    RararSim quiet(std::vector<Vec3> { { 0, 0, 0 }, { 100, 0, 0 } }, edges, 24301);
    quiet.step(false, 0.05f);
    EXPECT_EQ(quiet.fired(), 0u);
    EXPECT_EQ(quiet.idle(), 0.0f);
}

TEST(RararSim, StimulationDrawsNodesFromTheList)
{
    RararSim sim = triangle();
    uint64_t before = sim.rng();
    // An empty list or a count of zero must not use up random numbers, or later draws would shift.
    sim.stimulate({}, 5, 0xFFC94D, 1.0f);
    const uint32_t nodes[] = { 2 };
    sim.stimulate(nodes, 0, 0xFFC94D, 1.0f);
    EXPECT_EQ(sim.rng(), before);
    EXPECT_EQ(sim.fired(), 0u);
    sim.stimulate(nodes, 3, 0xFFC94D, 1.0f); // the same node three times: it fires once
    EXPECT_EQ(sim.fired(), 1u);
    EXPECT_FLOAT_EQ(sim.refractory(2u), 0.35f);
}

TEST(RararSim, MovesAlikeInTheWideRegistersAndWithout)
{
    // Signals of many lengths, arriving all through the list, with steps of every size: the wide move,
    // which puts each signal's progress in as it moves it down, leaves every signal as the plain one does.
    std::vector<Edge> edges;
    std::vector<Vec3> points;
    for (uint32_t i = 0; i < 300; ++i) {
        points.push_back({ float(i % 17) * 0.013f, float(i % 11) * 0.021f, float(i % 5) * 0.034f });
        edges.push_back({ i, (i + 1) % 300 });
        edges.push_back({ i, (i * 13 + 7) % 300 });
        edges.push_back({ i, (i * 29 + 3) % 300 });
    }
    RararSim plain(points, edges, 24301), wide(points, edges, 24301);
    // Includes steps outside the allowed range and one that is not a number; both moves must treat
    // them alike.
    const float steps[] = { 0.016f, 0.0f, 0.033f, 0.25f, -1.0f, 0.007f, NAN, 0.016f };
    const std::vector<uint32_t> some = { 2, 40, 77, 150, 212, 299 };
    size_t moved = 0;
    for (int round = 0; round < 150; ++round) {
        for (RararSim* sim : { &plain, &wide }) {
            // The switch is shared by all sims, so it is set again before each one's turn,
            // stimulation included.
            surface::use_wide_projection(sim == &wide);
            if (round % 10 == 0)
                sim->stimulate(some, 3, 0xFF7AD9, 1.0f);
            sim->step(true, steps[round % std::size(steps)]);
        }
        // Compared after each round, so a failure names the first one where the two part.
        ASSERT_EQ(plain.signals(), wide.signals()) << round;
        ASSERT_EQ(plain.fired(), wide.fired()) << round;
        moved += plain.signals().size();
    }
    surface::use_wide_projection(true);
    // Two empty lists are equal as well; this total shows that the rounds had signals to move.
    EXPECT_GT(moved, 10'000u);
}

TEST(RararSim, RepeatsForEqualCalls)
{
    std::vector<Edge> edges;
    std::vector<Vec3> points;
    for (uint32_t i = 0; i < 50; ++i) {
        points.push_back({ float(i % 7) * 0.1f, float(i % 5) * 0.1f, float(i % 3) * 0.1f });
        edges.push_back({ i, (i * 7 + 3) % 50 });
    }
    RararSim a(points, edges, 24301), b(points, edges, 24301);
    std::vector<uint32_t> region = { 3, 9, 27, 44 };
    for (int frame = 0; frame < 120; ++frame) {
        // The sims take turns within a frame, so random state shared between them would make their
        // results differ.
        for (RararSim* sim : { &a, &b }) {
            if (frame % 30 == 0)
                sim->stimulate(region, 3, 0xFF7AD9, 0.9f);
            sim->step(true, 0.016f);
        }
    }
    EXPECT_EQ(a.signals(), b.signals());
    EXPECT_EQ(a.fired(), b.fired());
    // One stimulation fires at most three nodes, so more than three means the activity went on
    // after the first.
    EXPECT_GT(a.fired(), 3u);
}

} // namespace
} // namespace rarar::sim
