/*
 * Checks how GateReport::from_measurements turns raw measurements into the derived values and
 * verdict flags of a PerformanceSummary. The derivation tests start from the passing fixture,
 * alter one aspect through a lambda and read the summary that assembly produces. Together they pin
 * which samples count, when a value stays empty instead of becoming zero, and how strict the flags
 * are. The last test looks directly at the expected action script against which recorded actions
 * are compared.
 */
#include "measurement/benchmark/metrics/gate_report.hpp"
#include "measurement/benchmark/tests/gate_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace metrics {
namespace {

using benchmark::testing::passing_measurements;

// Builds a new fixture for each call, so an edit cannot leak into the next case. Edits happen
// before assembly, which means the derived values reflect them.
PerformanceSummary assembled(const std::function<void(GateMeasurements&)>& edit)
{
    GateMeasurements m = passing_measurements();
    edit(m);
    return GateReport::from_measurements(std::move(m)).performance;
}

TEST(GateAssembly, FrameStatisticsUseOnlyUsableIntervals)
{
    PerformanceSummary mixed = assembled([](GateMeasurements& m) {
        // The negative and NaN samples are dropped, leaving 20 and 10: a count of 2, a coverage of
        // 30, a maximum of 20 and a mean of 15 ms, hence 1000 / 15 fps.
        m.raw.active_frame_intervals_ms = { -1.0, std::nan(""), 20.0, 10.0 };
    });
    EXPECT_EQ(mixed.active_frame_sample_count, 2u);
    EXPECT_EQ(mixed.active_frame_coverage_ms, 30.0);
    EXPECT_EQ(mixed.frame_max_ms, 20.0);
    EXPECT_EQ(mixed.average_fps, 1000.0 / 15.0);

    PerformanceSummary still = assembled([](GateMeasurements& m) {
        // Zero is a usable interval, so coverage and maximum exist and equal 0. The mean is 0 as
        // well, and no frame rate can be divided out of it.
        m.raw.active_frame_intervals_ms = { 0.0, 0.0 };
    });
    EXPECT_FALSE(still.average_fps.has_value());
    EXPECT_EQ(still.active_frame_coverage_ms, 0.0);
    EXPECT_EQ(still.frame_max_ms, 0.0);

    // With no samples at all, each statistic must be absent, since a 0 would read as an excellent
    // latency. The sample count is a plain number and does become 0.
    PerformanceSummary empty = assembled([](GateMeasurements& m) {
        m.raw.active_frame_intervals_ms.clear();
        m.raw.active_render_snapshot_ms.clear();
        m.raw.active_render_draw_ms.clear();
        m.raw.active_static_build_ms.clear();
        m.raw.worker_step_ms.clear();
        m.raw.snapshot_copy_ms.clear();
        m.raw.input_response_latency_ms.clear();
    });
    for (const auto& value : { empty.frame_p50_ms, empty.frame_p95_ms, empty.frame_p99_ms, empty.frame_max_ms,
             empty.average_fps, empty.render_snapshot_p95_ms, empty.render_draw_p95_ms,
             empty.static_build_p95_ms, empty.worker_step_p95_ms, empty.snapshot_copy_p95_ms,
             empty.input_latency_p95_ms, empty.active_frame_coverage_ms })
        EXPECT_FALSE(value.has_value());
    EXPECT_EQ(empty.active_frame_sample_count, 0u);
}

TEST(GateAssembly, DerivedValues)
{
    // A missing end gives no duration, and neither does an end of 9000 ms in the next check, so
    // presence alone is not enough. The untouched fixture spans 60000 ms.
    EXPECT_FALSE(
        assembled([](GateMeasurements& m) { m.phases.active_end_ms.reset(); }).active_phase_duration_ms);
    EXPECT_FALSE(
        assembled([](GateMeasurements& m) { m.phases.active_end_ms = 9000.0; }).active_phase_duration_ms);
    EXPECT_EQ(assembled([](GateMeasurements&) {}).active_phase_duration_ms, 60000.0);

    // Five drops against zero published snapshots would divide by zero, so the percentage stays
    // empty.
    EXPECT_FALSE(assembled([](GateMeasurements& m) {
        m.raw.published_snapshots = 0;
        m.raw.dropped_snapshots = 5;
    }).dropped_frame_percent);
    // The published count alone is the denominator: 5 / 200 is 2.5%, whereas 5 / 205 would give
    // about 2.44%.
    EXPECT_EQ(assembled([](GateMeasurements& m) {
        m.raw.published_snapshots = 200;
        m.raw.dropped_snapshots = 5;
    }).dropped_frame_percent,
        2.5);

    // The total needs both counters; the 3 known invalidations are not passed off as the whole.
    EXPECT_FALSE(assembled([](GateMeasurements& m) {
        m.raw.idle_paint_invalidations = 3;
        m.raw.idle_worker_publications.reset();
    }).idle_recurring_invalidations);
    EXPECT_EQ(assembled([](GateMeasurements& m) {
        m.raw.idle_paint_invalidations = 3;
        m.raw.idle_worker_publications = 4;
    }).idle_recurring_invalidations,
        7u);
    // The sum saturates. Ordinary unsigned addition would wrap to 3 and make an extremely busy
    // idle phase look almost quiet.
    EXPECT_EQ(assembled([](GateMeasurements& m) {
        m.raw.idle_paint_invalidations = UINT64_MAX;
        m.raw.idle_worker_publications = 4;
    }).idle_recurring_invalidations,
        UINT64_MAX);

    // A megabyte is 1024 x 1024 bytes here, so 2097152 bytes are exactly 2.
    EXPECT_EQ(assembled([](GateMeasurements& m) { m.binary_size_bytes = 2097152; }).binary_size_mb, 2.0);
    // A suspension without a resume must set one flag and leave the other false.
    PerformanceSummary lifecycle
        = assembled([](GateMeasurements& m) { m.raw.lifecycle_events = { "suspended" }; });
    EXPECT_TRUE(lifecycle.lifecycle_suspend_observed);
    EXPECT_FALSE(lifecycle.lifecycle_resume_observed);
    EXPECT_EQ(assembled([](GateMeasurements&) {}).startup_ms, 500.0);
}

TEST(GateAssembly, VerdictFlags)
{
    // One row: a change to the raw measurements, the flag to read afterwards and the value it must
    // have. The trace name identifies the row when a check fails.
    struct Case {
        const char* name;
        std::function<void(GateMeasurements&)> edit;
        std::function<bool(const PerformanceSummary&)> flag;
        bool expected;
    };
    auto running = [](const PerformanceSummary& p) { return p.active_running_paints_valid; };
    auto stimulus = [](const PerformanceSummary& p) { return p.active_stimulus_paints_valid; };
    auto deterministic = [](const PerformanceSummary& p) { return p.reset_replay_deterministic; };
    auto scripted = [](const PerformanceSummary& p) { return p.scripted_actions_valid; };
    // Rows pair an accepted state with small departures from it. An empty paint list must give
    // false, so the rule is not satisfied merely by having nothing to contradict it. Replay needs
    // its full set of digests, all equal, and a changed tick breaks it too. The action ledger is
    // rejected for an extra entry, a lost binding or a negative time.
    const Case cases[] = {
        { "no painted quads", [](GateMeasurements& m) { m.raw.painted_signal_quads_samples.clear(); },
            running, false },
        { "every paint full",
            [](GateMeasurements& m) {
                m.raw.painted_signal_quads_samples = { 2048, 2048 };
            },
            running, true },
        { "one paint short",
            [](GateMeasurements& m) {
                // A single paint one quad below 2048 spoils the flag; no average or majority is
                // taken.
                m.raw.painted_signal_quads_samples = { 2048, 2047 };
            },
            running, false },
        { "59 stimulus paints",
            [](GateMeasurements& m) { m.raw.active_stimulus_paint_quads_samples.pop_back(); }, stimulus,
            false },
        { "ten equal digests", [](GateMeasurements&) {}, deterministic, true },
        { "nine digests", [](GateMeasurements& m) { m.raw.reset_replay_digests.pop_back(); }, deterministic,
            false },
        { "two digests", [](GateMeasurements& m) { m.raw.reset_replay_digests[4] = "other"; }, deterministic,
            false },
        { "a tick of one", [](GateMeasurements& m) { m.raw.reset_replay_ticks[9] = 1; }, deterministic,
            false },
        { "the 104 actions", [](GateMeasurements&) {}, scripted, true },
        { "one binding absent", [](GateMeasurements& m) { m.raw.accepted_actions[50].binding.reset(); },
            scripted, false },
        { "one action more",
            [](GateMeasurements& m) { m.raw.accepted_actions.push_back(m.raw.accepted_actions.back()); },
            scripted, false },
        { "a negative time", [](GateMeasurements& m) { m.raw.accepted_actions[3].elapsed_ms = -0.5; },
            scripted, false },
        { "a preset missing", [](GateMeasurements& m) { m.raw.preset_ids_observed.pop_back(); },
            [](const PerformanceSummary& p) { return p.five_stimuli_observed; }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.flag(assembled(c.edit)), c.expected);
    }
}

TEST(GateAssembly, TheExpectedScriptIsTheRunsOrder)
{
    const auto& actions = expected_scripted_actions();
    // A fatal assertion, because the indexing below reaches 103 and would read past the end of a
    // shorter list.
    ASSERT_EQ(actions.size(), 104u);
    // Selected positions are pinned, so a reordering that touches them shows up even when the
    // total stays at 104.
    EXPECT_EQ(actions[0].action, "camera");
    EXPECT_EQ(actions[1].action, "stimulus:visual");
    EXPECT_EQ(actions[10].binding, "5");
    EXPECT_EQ(actions[11].phase, "active");
    EXPECT_EQ(actions[70].action, "stimulus:global");
    EXPECT_EQ(actions[71].binding, "ctrl-r");
    EXPECT_EQ(actions[73].binding, "space");
    EXPECT_EQ(actions[101].action, "reset");
    // The closing entries repeat action names used earlier, so the phase is what marks entry 102
    // as part of the lifecycle step.
    EXPECT_EQ(actions[102].phase, "lifecycle");
    EXPECT_EQ(actions[102].action, "stimulus:global");
    EXPECT_EQ(actions[103].action, "reset");
}

} // namespace
} // namespace metrics
