/*
 * Tests the timing probe from measurements to report, from report to file, and from finished
 * report to exit code and console lines. Most report tests start from one passing run, change a
 * few inputs and compare the full list of failure sentences, so wording and order are both pinned.
 * The window tests feed evenly spaced samples to phase_samples, each shaped to get past the
 * earlier checks and stop at one particular refusal. File tests use a temporary folder, where a
 * plain file in place of a directory forces the write error.
 */
#include "measurement/benchmark/probe_finish.hpp"
#include "measurement/benchmark/timing_probe.hpp"

#include "measurement/benchmark/metrics/json_record.hpp"
#include "measurement/benchmark/tests/gate_fixtures.hpp"
#include "platform/files.hpp"
#include "platform/json/writer.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace benchmark {
namespace {

// Holds the inputs of from_measurements, so a test can edit one of them and rebuild the report.
// The defaults here are only part of a passing run; good_probe_run fills in the phases, the
// snapshot and the stages.
struct ProbeRun {
    metrics::PhaseTimings phases;
    PaintSnapshot snapshot;
    uint64_t published = 600;
    uint64_t dropped = 3;
    // Five values, as the count check demands. The 100.0 sits exactly on the limit and must pass,
    // since only a latency above 100 is refused.
    std::vector<double> latencies { 40.0, 35.0, 100.0, 12.5, 60.0 };
    std::vector<metrics::RestoreStageEvidence> stages;
    std::optional<std::string> runtime_error;

    // The latencies and stages are copied into the by-value parameters, so the run stays intact
    // and can be reported again.
    TimingProbeReport report() const
    {
        return TimingProbeReport::from_measurements(
            phases, snapshot, published, dropped, latencies, stages, runtime_error);
    }
};

ProbeRun good_probe_run()
{
    ProbeRun run;
    run.phases.active_start_ms = 1000.0;
    run.phases.active_end_ms = 11012.5;
    run.snapshot.active_frame_intervals_ms.assign(600, 10001.0 / 600);
    // The last interval takes the remainder, so the 600 values sum to 10001 before the next step
    // changes the first 30.
    run.snapshot.active_frame_intervals_ms.back() = 10001.0 - 599 * (10001.0 / 600);
    // Raising 30 intervals from about 16.668 to 16.7 ms adds roughly 0.95 ms to the sum, far too
    // little to disturb the coverage check.
    for (size_t i = 0; i < 30; ++i)
        run.snapshot.active_frame_intervals_ms[i] = 16.7;
    run.snapshot.active_render_snapshot_ms.assign(600, 0.5);
    run.snapshot.active_render_draw_ms.assign(600, 2.0);
    run.snapshot.active_static_build_ms.assign(600, 0.0);
    run.snapshot.active_render_cache_hits = 600;
    // One sample that is not 2048 would fail the quad check, and so would an empty list.
    run.snapshot.painted_signal_quads_samples.assign(600, 2048);
    run.stages.assign(5, testing::valid_restore_stage());
    return run;
}

TEST(TimingProbeReport, AGoodRunIsOk)
{
    TimingProbeReport report = good_probe_run().report();
    EXPECT_EQ(report.status, TimingProbeStatus::Ok);
    EXPECT_EQ(report.exit_code, 0);
    // The message is evaluated only when the expectation fails, which means the list is not empty
    // and front() has an element to return.
    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
    // 3 dropped of 600 published is 3 * 100 / 600 = 0.5.
    EXPECT_EQ(report.active_dropped_frame_percent, 0.5);
    EXPECT_EQ(report.active_duration_ms, 10012.5);
}

// With no measurements nearly every check would fail, yet the runtime error must stand alone in
// the list. The compact text also pins the key order of members(), and shows that an empty
// optional is written as null while an empty list is written as [].
TEST(TimingProbeReport, TheFixtureFailureReportHoldsOnlyItsReason)
{
    TimingProbeReport report = TimingProbeReport::from_measurements({}, PaintSnapshot {}, 0, 0, {}, {},
        "embedded fixture initialization failed: OBJ contains non-finite coordinates");
    auto text = platform::json::write(metrics::json_record::to_json(report), platform::json::Layout::Compact);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
        "{\"report_version\":\"renderer-timing-probe.v1\",\"non_certifying\":true,\"status\":\"FAIL\",\"exit_"
        "code\":4,"
        "\"failures\":[\"embedded fixture initialization failed: OBJ contains non-finite coordinates\"],"
        "\"active_seconds_required\":10,\"active_duration_ms\":null,\"active_frame_p95_ms\":null,"
        "\"active_frame_sample_count\":0,\"active_frame_coverage_ms\":null,\"active_frame_intervals_ms\":[],"
        "\"active_render_snapshot_ms\":[],\"active_render_draw_ms\":[],\"active_static_build_ms\":[],"
        "\"active_render_cache_hits\":0,\"active_render_cache_misses\":0,\"active_signal_quad_samples\":[],"
        "\"active_published_frame_snapshots\":0,\"active_dropped_frame_snapshots\":0,"
        "\"active_dropped_frame_percent\":null,\"restore_cycles_required\":5,\"restore_latency_limit_ms\":"
        "100.0,"
        "\"restore_latencies_ms\":[],\"restore_stages\":[]}");

    // The snapshot's own error works like a runtime error: it turns an otherwise passing run into
    // exit code 4.
    ProbeRun recorded = good_probe_run();
    recorded.snapshot.last_error = "render failed: device lost";
    TimingProbeReport with_error = recorded.report();
    EXPECT_EQ(with_error.failures, std::vector<std::string> { "render failed: device lost" });
    EXPECT_EQ(with_error.exit_code, 4);
}

// Each case breaks a passing run and lists all the sentences that result, in the order
// timing_checks adds them.
TEST(TimingProbeReport, EachCheckWritesItsSentence)
{
    struct Case {
        const char* name;
        std::function<void(ProbeRun&)> edit;
        std::vector<std::string> failures;
    };
    // One edit can trip several checks. Intervals of 41 ms, for example, sum to 24600 ms against a
    // phase of 10012.5 ms, so both coverage and p95 fail. Likewise 40 drops of 600 give 6.67
    // percent, above the limit of 5.
    const Case cases[] = {
        { "9899.9 ms of Active", [](ProbeRun& r) { r.phases.active_end_ms = 10899.9; },
            { "active timing smoke did not cover 10 seconds" } },
        { "9900 ms of Active passes check 1",
            [](ProbeRun& r) {
                // 10900 - 1000 = 9900 ms, the shortest duration that check 1 accepts; the case
                // before it stops 0.1 ms short.
                r.phases.active_end_ms = 10900.0;
                // 600 intervals of 16.5 ms sum to 9900, matching the shortened phase.
                r.snapshot.active_frame_intervals_ms.assign(600, 16.5);
            },
            {} },
        { "no publications",
            [](ProbeRun& r) {
                // Zero publications miss the minimum of 450 and also leave the percentage empty,
                // which the sentence prints as None.
                r.published = 0;
                r.dropped = 0;
            },
            { "active timing smoke recorded 0 worker publications; expected at least 450",
                "timing probe active dropped-frame percentage was None; expected at most 5%" } },
        { "slow frames", [](ProbeRun& r) { r.snapshot.active_frame_intervals_ms.assign(600, 41.0); },
            { "active timing smoke paint coverage differed from its phase by more than 250 ms",
                "active timing smoke frame p95 was Some(41.0) ms; expected at most 40 ms" } },
        { "too many drops", [](ProbeRun& r) { r.dropped = 40; },
            { "timing probe active dropped-frame percentage was Some(6.666666666666667); expected at most "
              "5%" } },
        { "no quads", [](ProbeRun& r) { r.snapshot.painted_signal_quads_samples.clear(); },
            { "active timing smoke did not preserve 2048 dynamic signal quads on every paint" } },
        { "no cache reuse", [](ProbeRun& r) { r.snapshot.active_render_cache_hits = 0; },
            { "active timing smoke did not reuse the static render cache" } },
        { "four latencies, a slow third and a broken stage",
            [](ProbeRun& r) {
                // The third latency is over the limit by 0.0004 ms. It is refused although three
                // decimals show it as 100.000. The missing fifth value does not stop the others
                // from being checked.
                r.latencies = { 40.0, 35.0, 100.0004, 12.5 };
                // Index 1 is reported as cycle 2, because the sentences count from one.
                r.stages[1].qualifying_paint_count = 0;
            },
            { "timing probe recorded 4 restore latencies and 5 stages; expected 5 of each",
                "restore cycle 3 measured 100.000 ms; expected at most 100 ms",
                "restore cycle 2 did not produce one complete qualified paint stage" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh run for each case keeps one edit from leaking into the next.
        ProbeRun run = good_probe_run();
        c.edit(run);
        TimingProbeReport report = run.report();
        EXPECT_EQ(report.failures, c.failures);
        // Failed checks give 2. Code 4 belongs to runtime errors, which no case here sets.
        EXPECT_EQ(report.exit_code, c.failures.empty() ? 0 : 2);
    }
}

TEST(TimingProbeReport, AFolderThatCannotBeMadeIsNamed)
{
    platform::TempFolder folder;
    // A plain file stands where the report path needs a directory, so creating "file/sub" has to
    // fail.
    ASSERT_TRUE(platform::files::write_in_place(folder.path() / "file", "x"));
    auto written
        = write_timing_probe_report(folder.path() / "file" / "sub" / "probe.json", good_probe_run().report());
    ASSERT_FALSE(written);
    // Only the start is compared; what follows the colon is left open.
    EXPECT_TRUE(written.error().text().starts_with(
        "create benchmark directory " + (folder.path() / "file" / "sub").string() + ": "))
        << written.error().text();

    // Neither "a" nor "b" exists yet, so this also shows that nested folders are created.
    ASSERT_TRUE(
        write_timing_probe_report(folder.path() / "a" / "b" / "probe.json", good_probe_run().report()));
    auto text = platform::files::read_bytes(folder.path() / "a" / "b" / "probe.json", 1 << 20);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with(
        "{\n  \"report_version\": \"renderer-timing-probe.v1\",\n  \"non_certifying\": true,"));
}

// Makes samples at first, first + step and so on up to last. The small margin on the end keeps a
// final sample that accumulated rounding has pushed just past last.
std::vector<metrics::ProcessSample> samples_between(double first, double last, double step)
{
    std::vector<metrics::ProcessSample> samples;
    for (double at = first; at <= last + 1e-9; at += step)
        samples.push_back({ at, at, 100.0, 0.0 });
    return samples;
}

TEST(WrapperPhaseSamples, SelectionMustCoverThePhase)
{
    // One millisecond under the 59500 minimum, so the length is refused before a sample is looked
    // at. Passing a temporary vector is fine for a refusal, because no references into it come
    // back.
    auto window = phase_samples("active", samples_between(0, 60000, 100), 0, 59499);
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error().text(), "active phase duration 59499.000 ms is outside 59.5-65 seconds");

    // Steps of 121 ms give 496 samples, from 0 to 59895. Both boundaries are close enough, so only
    // the count refuses it.
    auto few = phase_samples("idle", samples_between(0, 60000, 121), 0, 60000);
    ASSERT_FALSE(few);
    EXPECT_EQ(few.error().text(), "idle phase has only 496 wrapper samples; expected at least 500");

    // 600 samples across 59150 ms. The gaps are 400 ms at the start and 450 ms at the end, and the
    // span is above 59000, so all four checks pass.
    auto covering = samples_between(400, 59550, 59150.0 / 599);
    ASSERT_EQ(covering.size(), 600u);
    EXPECT_TRUE(phase_samples("active", covering, 0, 60000));

    // The first sample is 501 ms after the start, one more than allowed.
    auto late = phase_samples("active", samples_between(501, 60000, 100), 0, 60000);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), "active phase wrapper coverage misses more than 500 ms at a boundary");

    // The start gap is 400 - (-100) = 500 ms, still allowed, and the end gap is 400 ms. The span
    // of 59300 - 400 = 58900 ms is what fails.
    auto short_span = phase_samples("active", samples_between(400, 59300, 100), -100, 59700);
    ASSERT_FALSE(short_span);
    EXPECT_EQ(short_span.error().text(), "active wrapper samples cover less than 59 seconds");

    // A difference of exactly 5 ms is accepted; 5.5 ms is not.
    EXPECT_TRUE(require_close("native READY/report READY", 1005.0, 1000.0));
    auto far = require_close("native READY/report READY", 1005.5, 1000.0);
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error().text(),
        "native READY/report READY differs: actual 1005.500 ms, expected 1000.000 ms, tolerance 5.000 ms");
}

} // namespace
} // namespace benchmark

namespace benchmark {
namespace {

// A report that cannot be written yields an error line and still a status line. The path in the
// status line is the third argument, not the real location on disk.
TEST(TimingProbeFinish, AReportThatCannotBeWrittenEndsWith4)
{
    platform::TempFolder folder;
    ASSERT_TRUE(platform::files::write_in_place(folder.path() / "file", "x"));
    TimingProbeReport report
        = TimingProbeReport::from_measurements({}, PaintSnapshot {}, 0, 0, {}, {}, "boom");
    ProbeFinish blocked = finish_timing_probe(report, folder.path() / "file" / "r.json", "file/r.json");
    EXPECT_EQ(blocked.exit_code, 4);
    ASSERT_EQ(blocked.error_lines.size(), 1u);
    EXPECT_TRUE(
        blocked.error_lines[0].starts_with("renderer timing probe report failed: create benchmark directory "
            + (folder.path() / "file").string() + ": "))
        << blocked.error_lines[0];
    EXPECT_EQ(blocked.status_line, "renderer timing probe status=Fail exit=4 report=file/r.json");

    ProbeFinish written = finish_timing_probe(report, folder.path() / "r.json", "r.json");
    // The report's own failure, "boom", does not appear among the error lines; it shows only
    // through the status and the exit code.
    EXPECT_TRUE(written.error_lines.empty());
    EXPECT_EQ(written.status_line, "renderer timing probe status=Fail exit=4 report=r.json");

    // Elapsed time is rounded to four decimals, and a missing binding is printed as None without
    // quotes.
    EXPECT_EQ(unexpected_input_line({ "active", "keyboard", "x", 1234.56789 }),
        "renderer memory probe unexpected input: phase=active action=keyboard binding=Some(\"x\") "
        "elapsed_ms=1234.5679");
    EXPECT_EQ(unexpected_input_line({ "idle", "wheel", std::nullopt, 5.0 }),
        "renderer memory probe unexpected input: phase=idle action=wheel binding=None elapsed_ms=5.0000");
}

} // namespace
} // namespace benchmark
