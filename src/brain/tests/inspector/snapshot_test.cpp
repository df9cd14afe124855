/*
 * Checks which target a pointer position picks on the brain canvas. Each snapshot pairs shared
 * geometry (neurons, axons, bounds) with a list of signal picks, and hit_test takes window
 * coordinates while the picks lie relative to the canvas origin. A point outside the canvas gives
 * nothing, and one inside that reaches no pick gives the canvas itself. The last test builds its
 * snapshot through from_geometry, which projects the signals first.
 */
#include "brain/inspector/snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using namespace inspector;

/// A canvas at (100, 50), 200 × 100, with the given neurons and axons and no signals.
BrainPickSnapshot snapshot_of(std::vector<BrainNeuronPick> neurons, std::vector<BrainAxonPick> axons = {},
    std::vector<BrainSignalPick> visuals = {})
{
    auto geometry = std::make_shared<BrainPickGeometry>();
    geometry->neurons = std::move(neurons);
    geometry->axons = std::move(axons);
    // With this origin the window point (150, 100), used by many tests below, is (50, 50) on the
    // canvas.
    geometry->bounds = { 100, 50, 200, 100 };
    return { geometry, std::make_shared<std::vector<BrainSignalPick>>(std::move(visuals)) };
}

BrainNeuronPick neuron_at(uint64_t index, float x, float y, float radius = 1.8f, float depth = 2)
{
    return { index, { x, y }, { 0, 0, 0 }, depth, radius };
}

/// A straight axon from (x0, y) to (x1, y) in nine samples.
BrainAxonPick axon_along(uint64_t index, float x0, float x1, float y)
{
    // The empty braces zero the nine samples; dividing by 8 below puts the last one exactly on x1.
    BrainAxonPick axon { index, 0, 1, {} };
    for (size_t i = 0; i < axon.points.size(); ++i)
        axon.points[i] = { x0 + (x1 - x0) * float(i) / 8, y, 3 };
    return axon;
}

template <class T> const T* as(const std::optional<InspectTarget>& target)
{
    // Null means either no target or one of another kind. The pointer reaches into the optional,
    // so a caller that keeps it must keep the optional too.
    return target ? std::get_if<T>(&*target) : nullptr;
}

TEST(BrainHitTest, EdgesOfTheCanvas)
{
    auto snapshot = snapshot_of({});
    EXPECT_FALSE(snapshot.hit_test(99, 60)) << "one pixel left";
    EXPECT_FALSE(snapshot.hit_test(300, 60)) << "on the right edge";
    EXPECT_FALSE(snapshot.hit_test(150, 150)) << "on the bottom edge";
    auto inside = snapshot.hit_test(100, 50);
    ASSERT_TRUE(as<BrainCanvasTarget>(inside)) << "the left and top edges are inside";
    EXPECT_EQ(as<BrainCanvasTarget>(inside)->bounds, (BoundsData { 100, 50, 200, 100 }));
}

TEST(BrainHitTest, ReachOfDotsAndAxons)
{
    struct Case {
        const char* name;
        BrainPickSnapshot snapshot;
        float x, y;
        int expected_kind; // InspectTarget index
    };
    // Kind 1 is a neuron, 2 an axon and 4 the bare canvas. The axon runs along y = 50, so window y
    // 106 is canvas y 56, 6 px away and still within reach.
    const Case cases[] = {
        { "a neuron 5.5 px away with radius 1.8", snapshot_of({ neuron_at(0, 50, 50, 1.8f) }), 155.5f, 100,
            1 },
        { "a neuron 6.5 px away with radius 1.35", snapshot_of({ neuron_at(0, 50, 50, 1.35f) }), 156.5f, 100,
            4 },
        { "an axon 6.0 px away", snapshot_of({}, { axon_along(0, 10, 90, 50) }), 150, 106, 2 },
        { "an axon 6.01 px away", snapshot_of({}, { axon_along(0, 10, 90, 50) }), 150, 106.01f, 4 },
    };
    for (const Case& c : cases) {
        auto target = c.snapshot.hit_test(c.x, c.y);
        ASSERT_TRUE(target) << c.name;
        EXPECT_EQ(int(target->index()), c.expected_kind) << c.name;
    }
}

TEST(BrainHitTest, KindsOutrankDistanceAndTiesGoToDepthThenIndex)
{
    // The signal is 4 px from the pointer and deeper than the neuron right under it, so neither
    // distance nor depth can explain its win.
    BrainSignalPick signal { { 1, 0, 0, 1 }, 0, { 54, 50 }, { 0, 0, 0 }, 5, 1 };
    auto with_signal = snapshot_of({ neuron_at(0, 50, 50) }, { axon_along(0, 10, 90, 50) }, { signal });
    EXPECT_TRUE(as<SignalTarget>(with_signal.hit_test(150, 100)))
        << "a signal within reach beats a nearer neuron";
    auto neuron_over_axon = snapshot_of({ neuron_at(0, 54, 50) }, { axon_along(0, 10, 90, 50) });
    EXPECT_TRUE(as<NeuronTarget>(neuron_over_axon.hit_test(150, 100)));

    // Both neurons are 2 px from the pointer. The shallower one has the larger index, which shows
    // that depth is compared before index.
    auto shallow = snapshot_of({ neuron_at(0, 48, 50, 1.8f, 3), neuron_at(1, 52, 50, 1.8f, 2) });
    EXPECT_EQ(as<NeuronTarget>(shallow.hit_test(150, 100))->index, 1u) << "same distance: smaller depth";
    // The larger index comes first in the list, so taking the first of two equals would fail here.
    auto lower = snapshot_of({ neuron_at(5, 48, 50), neuron_at(4, 52, 50) });
    EXPECT_EQ(as<NeuronTarget>(lower.hit_test(150, 100))->index, 4u)
        << "same distance and depth: smaller index";
}

TEST(BrainHitTest, AZeroLengthAxonIsMeasuredFromItsPoints)
{
    // All nine samples coincide, so its segments have no length to divide by when the closest
    // point is sought.
    BrainAxonPick dot { 2, 0, 1, {} };
    for (auto& point : dot.points)
        point = { 40, 40, 1 };
    auto snapshot = snapshot_of({}, { dot });
    // On the canvas this is (44, 43), a distance of 5 from (40, 40); the miss below is (47, 40), 7
    // away.
    auto picked = snapshot.hit_test(144, 93);
    auto* axon = as<AxonTarget>(picked);
    ASSERT_TRUE(axon);
    EXPECT_EQ(axon->closest_screen_position, (std::array<float, 2> { 40, 40 }));
    EXPECT_FALSE(as<AxonTarget>(snapshot.hit_test(147, 90)));
}

TEST(BrainHitTest, SignalsThatDoNotProjectAreLeftOut)
{
    auto geometry = std::make_shared<BrainPickGeometry>();
    geometry->bounds = { 0, 0, 400, 300 };
    geometry->viewport = { 400, 300 };
    fixture::SignalVisual visible { { 1, 1, 1, 1 }, { 0, 0, 0 }, 2 };
    fixture::SignalVisual broken { { 1, 1, 1, 1 }, { NAN, 0, 0 }, 2 };
    // The broken signal goes first, so the index 1 expected below cannot be mistaken for a
    // position in the filtered list.
    std::vector<fixture::SignalVisual> visuals { broken, visible };
    auto snapshot = BrainPickSnapshot::from_geometry(geometry, visuals);
    ASSERT_EQ(snapshot.signal_picks->size(), 1u);
    EXPECT_EQ(snapshot.signal_picks->front().index, 1u) << "the index is the position in the frame's list";
}

} // namespace
