/*
 * Checks how a gate report is judged: which values pass, which produce failure sentences and which
 * leave the result unverified. Most report tests go through judged, which edits an assembled
 * report and evaluates it again, so a rule can be tried without building raw measurements that
 * trigger it. Failures lead to exit code 2, missing evidence without failures to 3, and a full
 * pass to 0. The remaining tests call the measuring helpers directly, covering percentiles,
 * restore-stage evidence and window observations. Their tables apply one departure at a time to a
 * valid fixture.
 */
#include "measurement/benchmark/metrics/gate_report.hpp"
#include "measurement/benchmark/tests/gate_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace metrics {
namespace {

using benchmark::testing::passing_measurements;
using benchmark::testing::passing_sampling;

// A finalised passing report from the floor host, changed by `edit`, judged again.
GateReport judged(const std::function<void(GateReport&)>& edit)
{
    // Assembly already derives the performance values, so edits made afterwards overwrite the
    // results themselves and are not derived again from the raw data.
    GateReport report = GateReport::from_measurements(passing_measurements());
    // Supplies the evidence a native report lacks; without it, the four wrapper items in the first
    // test would remain unverifiable.
    report.attach_wrapper_sampling(passing_sampling());
    edit(report);
    // Must follow the edit, otherwise the status and both lists would still describe the report
    // before the change.
    report.evaluate();
    return report;
}

TEST(GateEvaluation, ANativeReportFromTheFloorHostIsUnverifiedForTheWrapperItemsAlone)
{
    // Not passed through judged: the status is already set when from_measurements returns.
    GateReport report = GateReport::from_measurements(passing_measurements());
    EXPECT_EQ(report.status, GateStatus::Unverified);
    EXPECT_EQ(report.exit_code, 3);
    // The streamed message is evaluated only when the assertion fails, that is, when the list has
    // a first element to read.
    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
    // Listed in byte order, which puts the capital N of "Node" ahead of the lower-case sentences.
    const std::vector<std::string> reasons
        = { "Node-absence evidence is unavailable", "network-block evidence is unavailable",
              "normalized idle CPU evidence is unavailable", "peak active RSS evidence is unavailable" };
    EXPECT_EQ(report.unverifiable_reasons, reasons);

    // The empty edit shows that the wrapper sampling alone moves the report from unverified to
    // pass, so later failures come from their edits.
    GateReport merged = judged([](GateReport&) {});
    EXPECT_EQ(merged.status, GateStatus::Pass);
    EXPECT_EQ(merged.exit_code, 0);
    EXPECT_TRUE(merged.unverifiable_reasons.empty());
}

TEST(GateEvaluation, ValuesExactlyOnTheirLimitsPass)
{
    GateReport report = judged([](GateReport& r) {
        PerformanceSummary& p = r.performance;
        p.startup_ms = 2000.0;
        p.average_fps = 30.0;
        p.active_phase_duration_ms = 59500.0;
        // Coverage is judged against the phase duration set just above: 59750 - 59500 is exactly
        // the 250 ms allowed.
        p.active_frame_coverage_ms = 59750.0;
        p.active_frame_sample_count = 1000;
        p.frame_p95_ms = 40.0;
        p.frame_p99_ms = 66.7;
        p.frame_max_ms = 250.0;
        p.worker_step_p95_ms = 20.0;
        p.snapshot_copy_p95_ms = 5.0;
        p.dropped_frame_percent = 5.0;
        p.peak_active_rss_mb = 200.0;
        // The idle CPU limit is exclusive, so the test stops just short of it; exactly 2.0 is a
        // failure in the next test.
        p.normalized_idle_cpu_percent = 1.999;
        p.input_latency_p95_ms = 100.0;
        p.restore_latency_ms = 100.0;
        p.binary_size_mb = 60.0;
    });
    // The status could also be wrong with no failures listed, so the message checks for an empty
    // list before taking its first element.
    EXPECT_EQ(report.status, GateStatus::Pass) << (report.failures.empty() ? "" : report.failures.front());
}

TEST(GateEvaluation, EachRuleWritesItsSentence)
{
    // One row: an edit and the complete list of sentences it must cause, so an additional or
    // missing sentence fails the row as well.
    struct Case {
        const char* name;
        std::function<void(GateReport&)> edit;
        std::vector<std::string> failures;
    };
    // Numbers are compared unrounded but printed with three decimals, which is why 2000.0001 fails
    // with a text showing 2000.000 on both sides. Coverage of 60250.001 ms lies 250.001 ms from
    // the 60000 ms phase, just outside the tolerance.
    const Case cases[] = {
        { "start-up just past its limit, rounded in the text",
            [](GateReport& r) { r.performance.startup_ms = 2000.0001; },
            { "launch to READY 2000.000 ms exceeds 2000.000 ms" } },
        { "too slow", [](GateReport& r) { r.performance.average_fps = 29.5; },
            { "average FPS 29.500 fps is below 30.000 fps" } },
        { "coverage 250.001 ms off",
            [](GateReport& r) { r.performance.active_frame_coverage_ms = 60250.001; },
            { "active paint coverage 60250.001 ms differs from phase duration 60000.000 ms by more than 250 "
              "ms" } },
        { "idle CPU of exactly 2 %", [](GateReport& r) { r.performance.normalized_idle_cpu_percent = 2.0; },
            { "normalized idle CPU 2.000% is not below 2%" } },
        { "too few intervals", [](GateReport& r) { r.performance.active_frame_sample_count = 999; },
            { "active phase recorded only 999 paint intervals; expected at least 1000" } },
        { "cache never hit and rebuilt three times",
            [](GateReport& r) {
                // Two rules look at the cache counters: zero hits breaks the reuse rule, and three
                // misses also break the rule that expects none, hence two sentences.
                r.performance.active_render_cache_hits = 0;
                r.performance.active_render_cache_misses = 3;
            },
            { "active render cache recorded 0 hits and 3 misses; reuse evidence is required",
                "active render cache rebuilt static geometry 3 times; expected zero misses" } },
        { "both signal counters zero give one sentence",
            [](GateReport& r) {
                // Both counters are covered by one rule, so zeroing the two must not write the
                // sentence twice.
                r.performance.signal_fired = 0;
                r.performance.signal_released = 0;
            },
            { "signal/firing counters did not produce nonzero evidence" } },
        { "the scripted ledger names the framework",
            [](GateReport& r) {
                // The flag decides the failure, while the count is quoted in the sentence; the
                // edit sets both so that the text matches the verdict.
                r.performance.scripted_actions_valid = false;
                r.performance.scripted_action_count = 103;
            },
            { "scripted GUI action ledger recorded 103 actions; expected the exact 104-action phase/binding "
              "sequence" } },
        { "idle work",
            [](GateReport& r) {
                // The recurring total was derived during assembly, so it has to be set by hand
                // next to the raw counter. Each of the three counters writes its own sentence.
                r.raw.idle_paint_invalidations = 2;
                r.raw.idle_poll_notifications = 1;
                r.performance.idle_recurring_invalidations = 2;
            },
            { "idle phase recorded 2 paint invalidations", "idle phase recorded 1 polling notifications",
                "idle phase recorded 2 recurring paint/worker invalidations" } },
        { "isolation broken",
            [](GateReport& r) {
                // A known false is a failure, in contrast to absent evidence, which only leaves a
                // report unverified.
                r.performance.offline_network_blocked = false;
                r.performance.node_absent = false;
            },
            { "benchmark did not run with process networking blocked",
                "Node remained available to the benchmark process" } },
        { "evidence rules in their order",
            [](GateReport& r) {
                // Breaks many evidence rules at once to pin the order of their sentences. Thirteen
                // assignments give twelve sentences because the stimulus paint flag and its count
                // share one.
                PerformanceSummary& p = r.performance;
                p.restore_no_time_jump = false;
                p.restore_evidence_valid = false;
                p.visible_signal_quads = 2047;
                // The paint count is left alone, so the sentence reports the fixture's 120 paints
                // even though the flag says they do not qualify.
                p.active_running_paints_valid = false;
                p.active_stimulus_paints_valid = false;
                p.active_stimulus_paint_count = 59;
                // The number of passed cycles and their determinism are judged separately, so nine
                // passes and differing digests give two sentences.
                p.reset_replay_passed = 9;
                p.reset_replay_deterministic = false;
                p.five_stimuli_observed = false;
                p.interaction_sources_observed = false;
                p.lifecycle_resume_observed = false;
                p.benchmark_window_valid = false;
                p.unexpected_input_count = 2;
            },
            { "restore introduced a simulation time jump",
                "restore-stage evidence was incomplete, inconsistent, or did not identify exactly one "
                "qualifying "
                "paint",
                "visible signal workload was 2047, expected 2048",
                "120 active-state paints were recorded; every active-state paint must contain exactly 2048 "
                "visible "
                "quads",
                "59 qualified active stimulus paints were recorded; expected 60 paints with exactly 2048 "
                "visible "
                "quads each",
                "9 of 10 reset/replay cycles passed",
                "ten reset/replay cycles did not reproduce one deterministic fixed-tick digest",
                "not all five stimulus presets produced acknowledged activity",
                "paint response evidence did not cover stimulus, pause, and camera inputs",
                "minimize lifecycle did not observe both suspension and resume",
                "benchmark viewport evidence did not preserve a 1280x720 client viewport with a valid scale "
                "at every "
                "required checkpoint",
                "benchmark recorded 2 unarmed keyboard, pointer, wheel, or control inputs" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GateReport report = judged(c.edit);
        // Compares order as well as content, so moving a rule inside the evaluation changes what
        // this test expects.
        EXPECT_EQ(report.failures, c.failures);
        EXPECT_EQ(report.status, GateStatus::Fail);
        EXPECT_EQ(report.exit_code, 2);
    }
}

TEST(GateEvaluation, MissingEvidenceAndAnotherHostAreReasonsSortedOnce)
{
    GateReport report = judged([](GateReport& r) {
        // Clearing a value must give a reason and not a failure, as there is nothing to compare
        // with the limit.
        r.performance.frame_p95_ms.reset();
        r.performance.active_frame_coverage_ms.reset();
        r.system.os_name = "Ubuntu 24.04";
        // Changing the name does not refresh the stored reasons, so classify has to run. It also
        // replaces the whole list, which is why the extra reason is added after it.
        r.system.classify();
        // Repeats the sentence that evaluation writes for the cleared p95 value; the merged list
        // must contain it once.
        r.system.classification_reasons.push_back("frame p95 evidence is unavailable");
    });
    // Host reasons and missing-evidence reasons end up in one sorted list, with the capital O
    // ahead of the lower-case letters.
    const std::vector<std::string> reasons = { "OS is not evidenced as Windows 10 or Windows 11",
        "active paint coverage evidence is unavailable", "frame p95 evidence is unavailable" };
    EXPECT_EQ(report.unverifiable_reasons, reasons);
    EXPECT_EQ(report.status, GateStatus::Unverified);
    EXPECT_EQ(report.exit_code, 3);

    // A failure outranks missing evidence: 300 ms is past the 250 ms frame limit, so the status is
    // Fail, yet the p95 reason stays listed.
    GateReport failing = judged([](GateReport& r) {
        r.performance.frame_p95_ms.reset();
        r.performance.frame_max_ms = 300.0;
    });
    EXPECT_EQ(failing.status, GateStatus::Fail);
    EXPECT_EQ(failing.unverifiable_reasons, std::vector<std::string> { "frame p95 evidence is unavailable" });

    // Judging again replaces the lists instead of growing them.
    GateReport again = failing;
    again.evaluate();
    EXPECT_EQ(again.failures, failing.failures);
    EXPECT_EQ(again.unverifiable_reasons, failing.unverifiable_reasons);
}

TEST(GateMeasures, PercentileByNearestRankOverUsableSamples)
{
    // An empty expected value stands for a sample set with nothing usable in it.
    struct Case {
        std::vector<double> samples;
        double p;
        std::optional<double> expected;
    };
    std::vector<double> twenty;
    for (int i = 1; i <= 20; ++i)
        twenty.push_back(double(i));
    std::vector<double> sixty(twenty);
    for (int i = 21; i <= 60; ++i)
        sixty.push_back(double(i));
    // The rank is p times the usable count, rounded up. Twenty values at 0.95 give rank 19 and the
    // value 19, where linear interpolation would give 19.05; sixty at 0.99 give 59.4, hence rank
    // 60. In the first row NaN and -1 drop out, and 1.5 rounds up to the second of 1, 2, 3. A p of
    // 0 still selects the smallest sample.
    const Case cases[] = {
        { { 3, std::nan(""), -1, 1, 2 }, 0.5, 2.0 },
        { { std::nan("") }, 0.5, std::nullopt },
        { {}, 0.95, std::nullopt },
        { twenty, 0.95, 19.0 },
        { twenty, 0.5, 10.0 },
        { sixty, 0.99, 60.0 },
        { { 7.5 }, 0.01, 7.5 },
        { { -0.0, 4.0 }, 0.0, -0.0 },
    };
    for (const Case& c : cases) {
        auto value = percentile(c.samples, c.p);
        // Negative and positive zero compare equal, so the last row checks the selected value but
        // not its sign.
        EXPECT_EQ(value, c.expected);
    }
    // Input order is kept and nothing is sorted. Negative numbers, NaN and infinity go, while -0.0
    // stays because it is not less than zero.
    EXPECT_EQ(finite_values({ -1.0, std::nan(""), 20.0, -0.0, INFINITY, 10.0 }),
        (std::vector<double> { 20.0, -0.0, 10.0 }));
}

TEST(GateMeasures, RestoreStageValidity)
{
    using Edit = std::function<void(RestoreStageEvidence&)>;
    // Each row spoils one property of a valid stage, so a row that unexpectedly passes points to
    // the condition that is no longer enforced.
    const std::pair<const char*, Edit> broken[] = {
        { "a time missing", [](RestoreStageEvidence& e) { e.resumed_event_ms.reset(); } },
        { "times going back", [](RestoreStageEvidence& e) { e.qualifying_frame_ms = 75011.0; } },
        { "another generation", [](RestoreStageEvidence& e) { e.qualifying_frame_generation = 3; } },
        { "a frame not past the floor", [](RestoreStageEvidence& e) { e.qualifying_frame_sequence = 3300; } },
        { "another command",
            [](RestoreStageEvidence& e) { e.qualifying_frame_applied_command_sequence = 211; } },
        { "a time jump", [](RestoreStageEvidence& e) { e.simulation_time_after_ms = 66020; } },
        { "a negative draw", [](RestoreStageEvidence& e) { e.draw_ms = -1.0; } },
        { "activation before the paint",
            [](RestoreStageEvidence& e) { e.activation_observed_ms = 75030.0; } },
        { "unknown cache hit", [](RestoreStageEvidence& e) { e.cache_hit.reset(); } },
        { "iconic window", [](RestoreStageEvidence& e) { e.native_window_non_iconic = false; } },
        { "two qualifying paints", [](RestoreStageEvidence& e) { e.qualifying_paint_count = 2; } },
    };
    // The untouched fixture must be valid, or the rejections below would prove nothing about their
    // edits.
    EXPECT_TRUE(restore_stage_is_valid(benchmark::testing::valid_restore_stage()));
    // A default record, with nothing observed, must not count as valid evidence.
    EXPECT_FALSE(restore_stage_is_valid(RestoreStageEvidence {}));
    for (const auto& [name, edit] : broken) {
        SCOPED_TRACE(name);
        // Built anew for each row so that edits do not accumulate.
        RestoreStageEvidence stage = benchmark::testing::valid_restore_stage();
        edit(stage);
        EXPECT_FALSE(restore_stage_is_valid(stage));
    }
    RestoreStageEvidence equal_times = benchmark::testing::valid_restore_stage();
    // Neighbouring stage times may coincide; the rule forbids going back, not standing still.
    equal_times.resume_command_ms = equal_times.resume_dispatch_ms;
    // An inactive window is tolerated, unlike the iconic window rejected in the table.
    equal_times.native_window_active = false;
    EXPECT_TRUE(restore_stage_is_valid(equal_times));
}

TEST(GateMeasures, BenchmarkWindowValidity)
{
    using Edit = std::function<void(std::vector<WindowObservation>&)>;
    // Observation times must strictly increase here, so two equal ones are rejected, unlike the
    // restore stage times. The checkpoints must be complete and in order, the scale constant, and
    // a viewport one unit too narrow is already refused.
    const std::pair<const char*, Edit> broken[] = {
        { "two equal times", [](std::vector<WindowObservation>& o) { o[3].elapsed_ms = o[2].elapsed_ms; } },
        { "a scale that changes", [](std::vector<WindowObservation>& o) { o[4].scale_factor = 2.0f; } },
        { "a checkpoint missing", [](std::vector<WindowObservation>& o) { o.pop_back(); } },
        { "checkpoints swapped",
            [](std::vector<WindowObservation>& o) { std::swap(o[0].checkpoint, o[1].checkpoint); } },
        { "a narrower viewport", [](std::vector<WindowObservation>& o) { o[2].width = 1279.0f; } },
        { "no scale",
            [](std::vector<WindowObservation>& o) {
                // Every observation gets the same zero, so the scale stays constant and the row
                // tests the zero itself, not a change between checkpoints.
                for (auto& observation : o)
                    observation.scale_factor = 0.0f;
            } },
    };
    // Establishes that the fixture is accepted before the rows alter copies of it.
    EXPECT_TRUE(benchmark_window_is_valid(benchmark::testing::valid_window_observations()));
    for (const auto& [name, edit] : broken) {
        SCOPED_TRACE(name);
        auto observations = benchmark::testing::valid_window_observations();
        edit(observations);
        EXPECT_FALSE(benchmark_window_is_valid(observations));
    }
}

} // namespace
} // namespace metrics
