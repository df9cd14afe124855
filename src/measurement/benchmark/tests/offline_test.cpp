/*
 * Exercises the offline half of a benchmark: checking a report file on disk, merging the wrapper's
 * samples into it, and the phase order of a run. The report tests write a native report and a
 * sampling file into a temporary folder, call validate_report_file or finalize_report on the
 * paths, and then look at the result and often at the file itself. A successful finalisation
 * rewrites the report in place, so what is on disk carries over to the next call within a test.
 * The last test drives the state machine alone, without files.
 */
#include "measurement/benchmark/offline.hpp"
#include "measurement/benchmark/phase.hpp"

#include "measurement/benchmark/metrics/json_record.hpp"
#include "measurement/benchmark/tests/gate_fixtures.hpp"
#include "measurement/benchmark/timing_probe.hpp"
#include "platform/files.hpp"
#include "platform/json/writer.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace benchmark {
namespace {

namespace fs = std::filesystem;
using metrics::GateReport;
using metrics::GateStatus;
using metrics::WrapperSampling;

std::string read_file(const fs::path& path)
{
    auto text = platform::files::read_bytes(path, 64 << 20);
    EXPECT_TRUE(text) << text.error().text();
    return text ? *text : std::string();
}

// Takes plain text instead of a report, so tests can also store truncated or oversized files. A
// failed ASSERT leaves just this helper; the calling test runs on, marked as failed.
void write_json(const fs::path& path, const std::string& text)
{
    ASSERT_TRUE(platform::files::write_in_place(path, text));
}

// Some tests search this text for exact pieces, spaces and line breaks included, so they depend on
// the pretty layout.
std::string sampling_text(const WrapperSampling& sampling)
{
    return *platform::json::write(metrics::json_record::to_json(sampling), platform::json::Layout::Pretty);
}

// GoogleTest builds a new fixture object for each test, so each has a folder of its own and starts
// with neither report nor samples in it.
class OfflineReports : public ::testing::Test {
protected:
    fs::path report_path() const { return m_folder.path() / "renderer-gate.json"; }
    fs::path samples_path() const { return m_folder.path() / "samples.json"; }

    void write_native(const GateReport& report) { ASSERT_TRUE(write_report(report_path(), report)); }
    void write_samples(const WrapperSampling& sampling)
    {
        write_json(samples_path(), sampling_text(sampling));
    }

    platform::TempFolder m_folder;
};

TEST_F(OfflineReports, ValidationRefusesAnInconsistentReportWithItsSentence)
{
    struct Case {
        const char* name;
        std::function<void(GateReport&)> edit;
        const char* error; // nullptr: accepted
    };
    // Builds a finished report whose open reasons come from the host alone. The host is
    // reclassified before the samples are attached, because attaching judges the report with the
    // classification it holds at that moment.
    auto host_reasons = [](GateReport& r) {
        r.system.os_name.reset();
        r.system.classify();
        r.attach_wrapper_sampling(testing::passing_sampling());
    };
    // The untouched native report is UNVERIFIED with exit code 3, as the wrapper's items are still
    // open, and the cases depart from there. The accepted pairs are PASS with 0, UNVERIFIED with
    // 3, and FAIL with 2 for missed thresholds or 4 for a runtime error.
    const Case cases[] = {
        { "a native report", [](GateReport&) {}, nullptr },
        { "another version", [](GateReport& r) { r.report_version = "renderer-gate.v2"; },
            "unsupported report version \"renderer-gate.v2\"; expected \"renderer-gate.v3\"" },
        { "exit code 1", [](GateReport& r) { r.exit_code = 1; }, "unsupported renderer report exit code 1" },
        { "PASS with exit code 3", [](GateReport& r) { r.status = GateStatus::Pass; },
            "renderer report status Pass is inconsistent with exit code 3" },
        { "FAIL with exit code 0",
            [](GateReport& r) {
                r.status = GateStatus::Fail;
                r.exit_code = 0;
            },
            "renderer report status Fail is inconsistent with exit code 0" },
        { "PASS with a reason",
            [](GateReport& r) {
                // Status and exit code agree here, so the check gets as far as the unverifiable
                // reasons, which the native report still carries.
                r.status = GateStatus::Pass;
                r.exit_code = 0;
            },
            "renderer PASS report contains failures or unverifiable reasons" },
        { "FAIL without failures",
            [](GateReport& r) {
                r.status = GateStatus::Fail;
                r.exit_code = 2;
            },
            "renderer threshold-failure report omitted its software failures" },
        { "a FAIL report with failures",
            [](GateReport& r) {
                // The unverifiable reasons are left in place, so this also shows that a FAIL may
                // hold them beside its failures.
                r.status = GateStatus::Fail;
                r.exit_code = 2;
                r.failures = { "frame p95 41.000 ms exceeds 40.000 ms" };
            },
            nullptr },
        { "UNVERIFIED without reasons", [](GateReport& r) { r.unverifiable_reasons.clear(); },
            "renderer UNVERIFIED report must contain reasons and no software failures" },
        { "UNVERIFIED with a failure", [](GateReport& r) { r.failures = { "x" }; },
            "renderer UNVERIFIED report must contain reasons and no software failures" },
        { "finalised off the floor host", host_reasons, nullptr },
        { "finalised with one reason more",
            [host_reasons](GateReport& r) {
                host_reasons(r);
                // One reason beyond the host's own is enough for a refusal: once the samples are
                // merged, nothing but the machine may be left unproven.
                r.unverifiable_reasons.push_back("zzz extra reason");
            },
            "final renderer UNVERIFIED reasons are not exactly the floor-host classification" },
        { "finalised on the floor host but missing evidence",
            [](GateReport& r) {
                r.attach_wrapper_sampling(testing::passing_sampling());
                // Without the frame p95, evaluate finds a reason that does not come from the host,
                // and the floor host gives none of its own to match it.
                r.performance.frame_p95_ms.reset();
                r.evaluate();
            },
            "final renderer UNVERIFIED reasons are not exactly the floor-host classification" },
        { "a runtime-error report",
            [](GateReport& r) {
                r = GateReport::runtime_error("embedded fixture initialization failed: x", r.system,
                    "unknown", "unknown", std::nullopt, "GENERATED-BRAIN-V1");
            },
            nullptr },
        { "a runtime-error report without its reason",
            [](GateReport& r) {
                r.status = GateStatus::Fail;
                r.exit_code = 4;
                r.failures.clear();
            },
            "renderer runtime-error report omitted its failure reason" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GateReport report = GateReport::from_measurements(testing::passing_measurements());
        c.edit(report);
        write_native(report);
        auto validated = validate_report_file(report_path());
        if (c.error == nullptr)
            EXPECT_TRUE(validated) << validated.error().text();
        else
            EXPECT_EQ(validated ? std::string() : validated.error().text(), c.error);
    }
}

TEST_F(OfflineReports, UnreadableFilesAreNamedWithTheirStep)
{
    auto missing = validate_report_file(report_path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
        "read native report " + report_path().string() + ": No such file or directory");

    // One byte over the limit. Blanks alone are not JSON either, yet the error names the read
    // step, so the size is judged before parsing.
    write_json(report_path(), std::string(REPORT_FILE_LIMIT + 1, ' '));
    auto oversized = validate_report_file(report_path());
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.error().text(),
        "read native report " + report_path().string() + ": file is larger than "
            + std::to_string(REPORT_FILE_LIMIT) + " bytes");

    std::string text = *GateReport::from_measurements(testing::passing_measurements()).to_json_text();
    // Cutting 40 characters takes the closing brace away. The start of the message is compared, as
    // the rest depends on where the parser gives up.
    write_json(report_path(), text.substr(0, text.size() - 40));
    auto truncated = validate_report_file(report_path());
    ASSERT_FALSE(truncated);
    EXPECT_TRUE(truncated.error().text().starts_with("parse native renderer report: "))
        << truncated.error().text();
}

TEST_F(OfflineReports, FinalisationMergesTheWrapperAndJudgesAgain)
{
    write_native(GateReport::from_measurements(testing::passing_measurements()));
    write_samples(testing::passing_sampling());
    auto code = finalize_report(report_path(), samples_path());
    ASSERT_TRUE(code) << code.error().text();
    EXPECT_EQ(*code, 0);

    auto report = read_validated_report(report_path());
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->status, GateStatus::Pass);
    // Start-up time is taken from the wrapper's clock, 1500 ms, and not from the 500 ms at which
    // the report itself has the program ready.
    EXPECT_EQ(report->performance.startup_ms, 1500.0);
    EXPECT_EQ(report->performance.peak_active_rss_mb, 120.0);
    // Worked out from the samples inside the idle phase: CPU time rises from 810 to 1409 ms
    // between 81002 and 140902 ms, and the share is divided by the four processors.
    EXPECT_DOUBLE_EQ(*report->performance.normalized_idle_cpu_percent, 599.0 / 59900.0 * 100.0 / 4.0);
    EXPECT_EQ(report->performance.offline_network_blocked, true);
    ASSERT_TRUE(report->wrapper_sampling);
    EXPECT_EQ(report->wrapper_sampling->samples.size(), 1415u);

    // Finalising again with other samples replaces the first merge.
    WrapperSampling open_network = testing::passing_sampling();
    open_network.network_blocked = false;
    // A false claim: the samples themselves still say 120 MB, and the last check of this test
    // shows that the report's peak comes from them and not from this figure.
    open_network.peak_active_rss_mb = 1.0;
    write_samples(open_network);
    code = finalize_report(report_path(), samples_path());
    ASSERT_TRUE(code) << code.error().text();
    EXPECT_EQ(*code, 2);
    report = read_validated_report(report_path());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->failures,
        std::vector<std::string> { "benchmark did not run with process networking blocked" });
    EXPECT_EQ(report->performance.peak_active_rss_mb, 120.0);
}

TEST_F(OfflineReports, IdleCpuIsAShareOfTheWholeMachine)
{
    write_native(GateReport::from_measurements(testing::passing_measurements()));
    WrapperSampling sampling = testing::passing_sampling();
    // 600 ms of CPU over the idle minute's first and last samples, 59900 ms apart.
    for (auto& sample : sampling.samples)
        sample.cpu_time_ms = sample.elapsed_ms < 81000 ? 0.0 : 600.0 * (sample.elapsed_ms - 81002) / 59900;
    // CPU time is 0 at 81002 ms and 600 at 140902 ms. Counting the sample before the idle phase,
    // at 80902 ms, would spread the 600 ms over 60000 and give 0.25 %, the same as the wrapper's
    // own figure, instead of about 0.2504 %.
    write_samples(sampling);
    ASSERT_TRUE(finalize_report(report_path(), samples_path()));
    auto report = read_validated_report(report_path());
    ASSERT_TRUE(report);
    EXPECT_DOUBLE_EQ(*report->performance.normalized_idle_cpu_percent, 600.0 / 59900.0 * 100.0 / 4.0);
}

TEST_F(OfflineReports, BadSamplesAreRefusedAndTheReportStaysAsItWas)
{
    struct Case {
        const char* name;
        std::function<void(WrapperSampling&)> edit;
        std::string error;
    };
    // Each case spoils one aspect of good samples, and the messages are compared in full. Sample
    // numbers count from zero; for the falling CPU time, index 7 names the earlier of the two
    // samples compared, 7 and 8.
    const Case cases[] = {
        { "999 samples", [](WrapperSampling& s) { s.samples.resize(999); },
            "wrapper produced only 999 total samples; expected at least 1000" },
        { "another interval", [](WrapperSampling& s) { s.sample_interval_ms = 50; },
            "wrapper sampling interval was 50 ms, expected 100 ms" },
        { "no processors", [](WrapperSampling& s) { s.logical_processors = 0; },
            "wrapper logical processor count must be nonzero" },
        { "a first deadline off",
            [](WrapperSampling& s) {
                // The deadlines move together, so their spacing stays at 100 ms and the first one
                // gives the shift away. 0.0011 is just past the tolerance of 0.001, and the
                // message rounds the result to 100.001.
                for (auto& sample : s.samples)
                    sample.scheduled_ms += 0.0011;
            },
            "first wrapper sampling deadline differs: actual 100.001 ms, expected 100.000 ms, tolerance "
            "0.001 ms" },
        { "a negative memory", [](WrapperSampling& s) { s.samples[5].rss_mb = -1.0; },
            "wrapper sample 5 contains invalid values" },
        { "500.001 ms late",
            [](WrapperSampling& s) { s.samples[9].elapsed_ms = s.samples[9].scheduled_ms + 500.001; },
            "wrapper sample 9 missed its scheduled deadline by 500.001 ms" },
        { "1.001 ms early",
            [](WrapperSampling& s) { s.samples[9].elapsed_ms = s.samples[9].scheduled_ms - 1.001; },
            "wrapper sample 9 missed its scheduled deadline by -1.001 ms" },
        { "two samples at once",
            [](WrapperSampling& s) {
                // Samples 2 and 3 are due at 300 and 400 ms, so they come 100.5 and 0.5 ms late.
                // Both are within the 500 ms allowed, which leaves the zero gap as the fault.
                s.samples[2].elapsed_ms = 400.5;
                s.samples[3].elapsed_ms = 400.5;
            },
            "wrapper samples 2 and 3 have invalid elapsed gap 0.000 ms" },
        { "a CPU time that falls", [](WrapperSampling& s) { s.samples[8].cpu_time_ms = 0.5; },
            "wrapper CPU samples are not monotonic at index 7" },
        { "a negative clock offset", [](WrapperSampling& s) { s.clock_offset_ms = -0.5; },
            "clock offset evidence is missing or invalid" },
        { "no wrapper READY", [](WrapperSampling& s) { s.wrapper_ready_ms.reset(); },
            "wrapper READY evidence is missing or invalid" },
        { "native READY far from the report's", [](WrapperSampling& s) { s.native_ready_ms = 506.0; },
            "native READY/report READY differs: actual 506.000 ms, expected 500.000 ms, tolerance 5.000 ms" },
        { "an offset that does not add up", [](WrapperSampling& s) { s.clock_offset_ms = 1006.0; },
            "wrapper/native clock offset differs: actual 1006.000 ms, expected 1000.000 ms, tolerance 5.000 "
            "ms" },
        { "an idle end off by 5.5 ms", [](WrapperSampling& s) { s.idle_end_ms = 141005.5; },
            "idle end differs: actual 141005.500 ms, expected 141000.000 ms, tolerance 5.000 ms" },
        { "no translated active start", [](WrapperSampling& s) { s.active_start_ms.reset(); },
            "translated active start evidence is missing or invalid" },
    };
    GateReport native = GateReport::from_measurements(testing::passing_measurements());
    write_native(native);
    // Kept to show that a refused finalisation leaves the file exactly as it was, which also lets
    // the same native report serve the next case.
    const std::string before = read_file(report_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WrapperSampling sampling = testing::passing_sampling();
        c.edit(sampling);
        write_samples(sampling);
        auto code = finalize_report(report_path(), samples_path());
        EXPECT_EQ(code ? std::string() : code.error().text(), c.error);
        EXPECT_EQ(read_file(report_path()), before);
    }

    // Exactly on the tolerances passes.
    for (double late : { 500.0, -1.0 }) {
        SCOPED_TRACE(late);
        // The shift is the same for the whole list, so the gaps between samples stay at 100 ms and
        // the lateness alone is put to the test.
        WrapperSampling edges = testing::passing_sampling();
        for (auto& sample : edges.samples)
            sample.elapsed_ms = sample.scheduled_ms + late;
        // The report's idle end of 140000 ms plus the 1000 ms offset is 141000, so this is 5 ms
        // off, the largest difference accepted.
        edges.idle_end_ms = 141005.0;
        edges.clock_offset_ms = 1000.0;
        write_samples(edges);
        auto code = finalize_report(report_path(), samples_path());
        EXPECT_TRUE(code) << code.error().text();
        // A successful finalisation has rewritten the report, so the native one is put back for
        // the next round.
        write_native(native);
    }
}

TEST_F(OfflineReports, UnreadableSamplesNameTheirStep)
{
    write_native(GateReport::from_measurements(testing::passing_measurements()));
    const std::string before = read_file(report_path());

    auto missing = finalize_report(report_path(), samples_path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
        "read wrapper samples " + samples_path().string() + ": No such file or directory");

    std::string text = sampling_text(testing::passing_sampling());
    std::string float_interval = text;
    // The pattern is 25 characters long, so just the number is changed. 100.0 equals 100, but the
    // reader wants an integer written without a decimal point.
    float_interval.replace(
        float_interval.find("\"sample_interval_ms\": 100"), 25, "\"sample_interval_ms\": 100.0");
    write_json(samples_path(), float_interval);
    auto refused = finalize_report(report_path(), samples_path());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with(
        "parse wrapper sampling evidence: expected an integer for \"sample_interval_ms\""))
        << refused.error().text();

    // Cuts at the comma ahead of the samples and closes the object again. The text is still valid
    // JSON, so the refusal concerns the missing member and points to the start of the record.
    std::string without_samples = text.substr(0, text.find(",\n  \"samples\"")) + "\n}";
    write_json(samples_path(), without_samples);
    auto no_samples = finalize_report(report_path(), samples_path());
    ASSERT_FALSE(no_samples);
    EXPECT_TRUE(
        no_samples.error().text().starts_with("parse wrapper sampling evidence: missing field \"samples\" in "
                                              "struct WrapperSampling at line 1, column 1"))
        << no_samples.error().text();
    EXPECT_EQ(read_file(report_path()), before);

    // A report that cannot be read is never overwritten.
    write_json(report_path(), before.substr(0, 100));
    // The samples are good this time, so the refusal comes from the report.
    write_samples(testing::passing_sampling());
    EXPECT_FALSE(finalize_report(report_path(), samples_path()));
    EXPECT_EQ(read_file(report_path()), before.substr(0, 100));
}

TEST_F(OfflineReports, ARuntimeErrorReportIsJudgedAfresh)
{
    GateReport failed = GateReport::runtime_error("embedded fixture initialization failed: x",
        testing::floor_host(), "unknown", "unknown", std::nullopt, "GENERATED-BRAIN-V1");
    write_native(failed);
    // The report is valid as it stands, since it carries its failure reason. Finalisation asks for
    // more: it compares the wrapper's times with the report's, and a run that failed during
    // initialisation has no ready time to compare.
    EXPECT_TRUE(validate_report_file(report_path()));
    write_samples(testing::passing_sampling());
    auto code = finalize_report(report_path(), samples_path());
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().text(), "report READY evidence is missing or invalid");
}

TEST(PhaseMachine, OneStepForwardAtATime)
{
    BenchmarkStateMachine machine;
    // The accepted steps run Warmup, Active, ResetReplay, Lifecycle, Idle and Finished. Skipping
    // ahead, repeating a phase and going back from the end are each refused with both phases
    // named.
    EXPECT_TRUE(machine.transition(BenchmarkPhase::Warmup));
    EXPECT_TRUE(machine.transition(BenchmarkPhase::Active));
    auto skip = machine.transition(BenchmarkPhase::Lifecycle);
    ASSERT_FALSE(skip);
    EXPECT_EQ(skip.error().text(), "invalid benchmark transition Active -> Lifecycle");
    auto repeat = machine.transition(BenchmarkPhase::Active);
    ASSERT_FALSE(repeat);
    EXPECT_EQ(repeat.error().text(), "invalid benchmark transition Active -> Active");
    // The two refusals left the phase alone, so the next correct step still works.
    EXPECT_EQ(machine.phase, BenchmarkPhase::Active);
    EXPECT_TRUE(machine.transition(BenchmarkPhase::ResetReplay));
    EXPECT_TRUE(machine.transition(BenchmarkPhase::Lifecycle));
    // Set by hand to show that entering Idle clears it; a flag left over from before would
    // otherwise pass for a completion already scheduled.
    machine.idle_completion_scheduled = true;
    EXPECT_TRUE(machine.transition(BenchmarkPhase::Idle));
    EXPECT_FALSE(machine.idle_completion_scheduled);
    EXPECT_EQ(
        machine.transition(BenchmarkPhase::Idle).error().text(), "invalid benchmark transition Idle -> Idle");
    EXPECT_TRUE(machine.transition(BenchmarkPhase::Finished));
    EXPECT_EQ(machine.transition(BenchmarkPhase::WaitingForFirstPaint).error().text(),
        "invalid benchmark transition Finished -> WaitingForFirstPaint");
    // Ledger labels are written in snake case, unlike the phase names in the error messages.
    EXPECT_EQ(ledger_label(BenchmarkPhase::ResetReplay), "reset_replay");
}

} // namespace
} // namespace benchmark
