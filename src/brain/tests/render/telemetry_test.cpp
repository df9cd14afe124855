/*
 * Checks how the telemetry store turns recorded paints into a frame time and a rate, and how paint
 * targets read as text. The store tests pass their own instants, offset from one t0, so the
 * figures can be worked out exactly and nothing sleeps. The latest sample outlives the half-second
 * window that the rates are taken from.
 */
#include "brain/render/telemetry.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace render {
namespace {

RenderFrameSample sample(uint64_t painted)
{
    RenderFrameSample s;
    s.painted_signal_quads = painted;
    s.signal_capacity = 4096;
    s.target = { PaintTarget::Kind::Neuron, 12 };
    return s;
}

TEST(RenderTelemetryStore, RatesThePaintsOfTheLastHalfSecond)
{
    RenderTelemetryStore store;
    auto t0 = RenderTelemetryStore::Clock::now();
    EXPECT_FALSE(store.snapshot_at(t0).last);

    store.record_at(sample(1), t0);
    auto one = store.snapshot_at(t0);
    EXPECT_FALSE(one.frame_ms);
    EXPECT_EQ(one.fps, 0.0);
    ASSERT_TRUE(one.last);
    EXPECT_EQ(one.last->painted_signal_quads, 1u);

    // The last paint is at 39 × 16 = 624 ms, so the window reaches back to 124 ms and holds paints
    // 8 (128 ms) to 39: 31 gaps of 16 ms, or 62.5 paints a second.
    for (int i = 1; i < 40; ++i)
        store.record_at(sample(uint64_t(i + 1)), t0 + i * 16ms);
    auto steady = store.snapshot_at(t0 + 39 * 16ms);
    ASSERT_TRUE(steady.frame_ms); // 32 instants over 0.496 s
    EXPECT_NEAR(*steady.frame_ms, 16.0, 1e-9);
    EXPECT_NEAR(steady.fps, 62.5, 1e-9);
    EXPECT_EQ(steady.last->painted_signal_quads, 40u);

    auto late = store.snapshot_at(t0 + 39 * 16ms + 600ms);
    EXPECT_FALSE(late.frame_ms);
    EXPECT_EQ(late.fps, 0.0);
    ASSERT_TRUE(late.last);
    EXPECT_EQ(late.last->target.text(), "Neuron(12)");
}

TEST(RenderTelemetryStore, NeedsTimeBetweenPaints)
{
    RenderTelemetryStore store;
    auto t0 = RenderTelemetryStore::Clock::now();
    store.record_at(sample(1), t0);
    store.record_at(sample(2), t0);
    auto same = store.snapshot_at(t0);
    EXPECT_FALSE(same.frame_ms);
    EXPECT_EQ(same.fps, 0.0);
    // An instant exactly half a second old stays.
    store.record_at(sample(3), t0 + 500ms);
    auto edge = store.snapshot_at(t0 + 500ms);
    // Three paints make two gaps over 500 ms, so 250 ms each; without the two at t0 a single paint
    // would give no figure.
    ASSERT_TRUE(edge.frame_ms);
    EXPECT_NEAR(*edge.frame_ms, 250.0, 1e-9);
}

TEST(PaintTarget, Texts)
{
    EXPECT_EQ(PaintTarget {}.text(), "None");
    EXPECT_EQ((PaintTarget { PaintTarget::Kind::Canvas, 0 }).text(), "Canvas");
    EXPECT_EQ((PaintTarget { PaintTarget::Kind::Axon, 7 }).text(), "Axon(7)");
    EXPECT_EQ((PaintTarget { PaintTarget::Kind::Signal, 0 }).text(), "Signal(0)");
}

} // namespace
} // namespace render
