/*
 * Drives a meter by hand with time points offset from its own window_start, so no test waits on
 * the clock. Frames and spent time gather until a roll closes the window. The label then describes
 * that closed window, not the running counts.
 */
#include "brain/rarar/perf.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace rarar::perf {
namespace {

TEST(PerfMeter, RollsOnceAWholeSecondHasPassed)
{
    PerfMeter meter;
    EXPECT_EQ(perf_label(meter), "FPS 0 | BRAIN 0.0 MS");
    auto start = meter.window_start;
    for (int i = 0; i < 60; ++i) {
        meter.count_frame();
        meter.spend(2ms);
    }
    EXPECT_FALSE(meter.roll(start + 999ms, std::nullopt));
    EXPECT_EQ(meter.frames, 60u);
    // Exactly one second is enough; 60 frames of 2 ms make 120 ms busy, averaged to 2.0 ms a
    // frame.
    EXPECT_TRUE(meter.roll(start + 1s, std::nullopt));
    EXPECT_EQ(perf_label(meter), "FPS 60 | BRAIN 2.0 MS");
    EXPECT_EQ(meter.frames, 0u);
    EXPECT_EQ(meter.busy, 0ns);

    EXPECT_TRUE(meter.roll(start + 3s, std::nullopt)); // a window without frames
    EXPECT_EQ(perf_label(meter), "FPS 0 | BRAIN 0.0 MS");

    for (int i = 0; i < 5; ++i)
        meter.count_frame();
    // The last roll was at 3 s, so this window lasts 1.8 s and 5 / 1.8 gives 2.777778.
    EXPECT_TRUE(meter.roll(start + 3s + 800ms + 1s, std::nullopt));
    EXPECT_EQ(perf_label(meter), "FPS 2.777778 | BRAIN 0.0 MS") << "the shortest form that reads back";
}

TEST(PerfMeter, SharesCpuTimeOnlyWithTwoReadings)
{
    PerfMeter meter;
    auto start = meter.window_start;
    ASSERT_TRUE(meter.roll(start + 1s, 5s));
    EXPECT_FALSE(meter.ui_share);
    ASSERT_TRUE(meter.roll(start + 2s, 4s)); // went back: counts as none
    EXPECT_EQ(meter.ui_share, 0.0f);
    // Against the previous reading of 4 s this is 3 s of CPU in a 2 s window, 1.5, so the share is
    // capped at 1.
    ASSERT_TRUE(meter.roll(start + 4s, 7s)); // more than the elapsed time
    EXPECT_EQ(meter.ui_share, 1.0f);
    EXPECT_EQ(perf_label(meter), "FPS 0 | BRAIN 0.0 MS | UI THREAD 100%");
    ASSERT_TRUE(meter.roll(start + 6s, 7s + 250ms));
    EXPECT_EQ(perf_label(meter), "FPS 0 | BRAIN 0.0 MS | UI THREAD 12.5%");
    ASSERT_TRUE(meter.roll(start + 9s, 7s + 250ms + 1s));
    EXPECT_EQ(perf_label(meter), "FPS 0 | BRAIN 0.0 MS | UI THREAD 33.333336%");
}

} // namespace
} // namespace rarar::perf
