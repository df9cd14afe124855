/*
 * Tests how a native memory report and the wrapper's samples of the same child process become one
 * report, first in memory and then through files. The merge tests start from a known good pair,
 * change one thing, and compare the resulting failure texts and exit code exactly. The file tests
 * write both inputs to a temporary folder, run the finalization and read back what it wrote.
 * Together they fix three outcomes: a merged report, a report built from one usable input with
 * exit code 4, and an error when neither input is usable or the output would overwrite an input.
 */
#include "measurement/memory/probe_report.hpp"

#include "measurement/benchmark/metrics/json_record.hpp"
#include "measurement/memory/tests/native_fixtures.hpp"
#include "platform/files.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"
#include "platform/quote.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace memory {
namespace {

namespace fs = std::filesystem;
using testing::good_short_report;
using testing::good_wrapper_sampling;

// The edit runs on both halves before they meet, so a case can break either one or keep the two
// consistent. The native half has to become the report first, because the sampling is attached to
// an existing report.
MemoryProbeReport merged(const std::function<void(MemoryProbeNativeReport&, MemoryWrapperSampling&)>& edit)
{
    MemoryProbeNativeReport native = good_short_report();
    MemoryWrapperSampling sampling = good_wrapper_sampling();
    edit(native, sampling);
    MemoryProbeReport report = MemoryProbeReport::from_native(std::move(native));
    report.attach_wrapper_sampling(std::move(sampling));
    return report;
}

TEST(MemoryProbeMerge, GoodSamplesPass)
{
    MemoryProbeReport report = merged([](auto&, auto&) {});
    EXPECT_EQ(report.failures, std::vector<std::string> {});
    EXPECT_EQ(report.exit_code, 0);
    EXPECT_EQ(report.status, MemoryProbeStatus::Ok);
    // A hundred samples 100 ms apart span 99 intervals, and 2003 + 99 * 100 = 11903, so the first
    // and the last both lie inside the Active phase that starts at 2000 ms.
    EXPECT_EQ(report.sampling.active_sample_count, 100u); // 2003 to 11903 ms on the wrapper's clock
    EXPECT_EQ(report.native->workload.active_sample_count, 100u);
    EXPECT_EQ(report.clock_alignment.clock_offset_ms, 1000.0);
    EXPECT_EQ(report.clock_alignment.active_start_wrapper_ms, 2000.0);
    // The shift counts in MiB: 150 << 20 is 157286400 bytes.
    EXPECT_EQ(report.memory.peak_active_working_set_bytes, uint64_t(150) << 20);
    EXPECT_EQ(report.memory.within_limit, true);
    EXPECT_EQ(report.memory.ready_for_future_gate, true);
    EXPECT_FALSE(report.memory.unavailable_reason);
    // The wrapper's own peak is kept apart from the child's, so its 10 MiB must not show up in the
    // 150 MiB above.
    EXPECT_EQ(report.sampling.wrapper_peak_working_set_bytes, uint64_t(10) << 20);
    EXPECT_TRUE(report.validate_contract());
}

// The failure lists are compared whole and in order, so a case also proves that its edit sets off
// no second finding. Findings about the evidence end in exit code 2, while an unsupported child
// exit code ends in 4. Two cases expect no failure at all and mark what the timing rules tolerate.
TEST(MemoryProbeMerge, EachFindingIsAFailureText)
{
    struct Case {
        const char* name;
        std::function<void(MemoryProbeNativeReport&, MemoryWrapperSampling&)> edit;
        std::vector<std::string> failures;
        int32_t exit_code;
    };
    const Case cases[] = {
        { "interval 50", [](auto&, auto& s) { s.sample_interval_ms = 50; },
            { "wrapper interval was 50 ms; expected 100 ms" }, 2 },
        { "exit code 3", [](auto&, auto& s) { s.child_exit_code = 3; },
            { "wrapper observed unsupported child exit code 3" }, 4 },
        { "exit code 2 against 0", [](auto&, auto& s) { s.child_exit_code = 2; },
            { "wrapper child exit code 2 differs from native report exit code 0" }, 2 },
        { "wrapper aliases the child", [](auto&, auto& s) { s.wrapper_process_id = s.child_process_id; },
            { "wrapper process identity is missing or aliases the child" }, 2 },
        { "another child",
            [](auto&, auto& s) {
                // Moving the wrapper's child and all its samples to PID 7 keeps them in agreement
                // with each other, which leaves only the mismatch with native PID 4242. Sample 1
                // is then set back to 4242, so it disagrees with the wrapper's child although it
                // matches the native report.
                s.child_process_id = 7;
                for (auto& sample : s.samples)
                    sample.child_process_id = 7;
                s.samples[1].child_process_id = 4242;
            },
            { "wrapper child PID 7 differs from native PID 4242",
                "wrapper sample 1 has mismatched child identity" },
            2 },
        { "no start times", [](auto&, auto& s) { s.wrapper_start_time_filetime_utc.reset(); },
            { "wrapper process start-time identity is incomplete" }, 2 },
        { "1.5 ms early", [](auto&, auto& s) { s.samples[0].elapsed_ms = s.samples[0].scheduled_ms - 1.5; },
            { "wrapper sample 0 has invalid timing" }, 2 },
        { "every sample 1 ms early",
            [](auto&, auto& s) {
                // One millisecond before the deadline is accepted, while the case above shows that
                // 1.5 ms is not.
                for (auto& sample : s.samples)
                    sample.elapsed_ms = sample.scheduled_ms - 1;
            },
            {}, 0 },
        { "every sample 500 ms late",
            [](auto&, auto& s) {
                // Lateness alone is no finding, even at five whole intervals, as long as enough
                // samples still fall inside the Active phase.
                for (auto& sample : s.samples)
                    sample.elapsed_ms = sample.scheduled_ms + 500;
            },
            {}, 0 },
        { "deadlines 100.002 ms apart",
            [](auto&, auto& s) {
                // Shifting sample 60 and all later ones opens a single gap of 100.002 ms between
                // 59 and 60. The later deadlines keep their spacing, so just one pair is reported.
                for (size_t i = 60; i < s.samples.size(); ++i)
                    s.samples[i].scheduled_ms += 0.002;
            },
            { "wrapper samples 59 and 60 are not a valid 100 ms sequence" }, 2 },
        { "CPU time falls",
            [](auto&, auto& s) {
                // The fall from 80.5 to 79.0 lies between indexes 7 and 8 and is reported under 7,
                // the earlier of the pair.
                s.samples[7].child_cpu_time_ms = 80.5;
                s.samples[8].child_cpu_time_ms = 79.0;
            },
            { "wrapper child CPU time regressed at sample 7" }, 2 },
        { "a sample without RSS", [](auto&, auto& s) { s.samples[40].child_working_set_bytes.reset(); },
            { "memory probe has an Active sample without child RSS" }, 2 },
        { "a peak one byte over the limit",
            [](auto&, auto& s) { s.samples[50].child_working_set_bytes = PEAK_LIMIT_BYTES + 1; },
            { "memory probe Active RSS was 200.000 MB; expected at most 200.000 MB" }, 2 },
        { "no READY", [](auto&, auto& s) { s.wrapper_ready_ms.reset(); },
            { "memory probe Active RSS is unavailable",
                "memory probe produced 0 Active wrapper samples; expected at least 90",
                "wrapper/native READY clock alignment is unavailable" },
            2 },
        { "no samples", [](auto&, auto& s) { s.samples.clear(); },
            { "memory probe Active RSS is unavailable",
                "memory probe produced 0 Active wrapper samples; expected at least 90",
                "wrapper produced no memory samples" },
            2 },
        { "a native threshold failure stays",
            [](auto& n, auto& s) {
                // The native half has to stay consistent with itself: failures are worked out
                // again from the changed workload, and status and exit code follow. The wrapper's
                // child exit code is set to 2 as well, otherwise the difference between the two
                // codes would be a second failure.
                n.workload.unexpected_input_count = 1;
                n.failures = n.evidence_failures();
                n.status = MemoryProbeStatus::Fail;
                n.exit_code = 2;
                s.child_exit_code = 2;
            },
            { "memory probe recorded 1 unexpected inputs" }, 2 },
    };
    // The trace names the table row in any failure message, since all rows share the same
    // assertions.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryProbeReport report = merged(c.edit);
        EXPECT_EQ(report.failures, c.failures);
        EXPECT_EQ(report.exit_code, c.exit_code);
        // A report that carries failures must still satisfy its own contract, so this is checked
        // for failing cases too.
        EXPECT_TRUE(report.validate_contract()) << report.validate_contract().error().text();
    }

    // The limit is inclusive: a peak of exactly PEAK_LIMIT_BYTES passes with exit code 0, and one
    // byte more fails in the table above. Readiness for the gate is stricter and is already lost
    // at the limit.
    MemoryProbeReport exact
        = merged([](auto&, auto& s) { s.samples[50].child_working_set_bytes = PEAK_LIMIT_BYTES; });
    EXPECT_EQ(exact.exit_code, 0);
    EXPECT_EQ(exact.memory.within_limit, true);
    EXPECT_EQ(exact.memory.ready_for_future_gate, false);

    // Without samples there is no peak to judge, so the report gives a reason and does not count
    // the limit as met.
    MemoryProbeReport empty = merged([](auto&, auto& s) { s.samples.clear(); });
    EXPECT_EQ(empty.memory.unavailable_reason, "no valid child Active RSS samples");
    EXPECT_FALSE(empty.memory.within_limit);

    // A sample exactly on the translated Active start is an Active sample.
    MemoryProbeReport edge = merged([](auto&, auto& s) { s.samples[18].elapsed_ms = 2000.0; });
    // The good samples give 100, and sample 18, moved to the boundary, adds one.
    EXPECT_EQ(edge.sampling.active_sample_count, 101u);
}

// The test framework builds a new fixture object for each test, so no test sees the files of
// another.
class MemoryProbeFinalisation : public ::testing::Test {
protected:
    fs::path native_path() const { return m_folder.path() / "native.json"; }
    fs::path samples_path() const { return m_folder.path() / "samples.json"; }
    // Neither folder above the file is created by the tests, so the finalization has to create
    // both.
    fs::path output_path() const { return m_folder.path() / "out" / "deeper" / "merged.json"; }
    void write_native(const MemoryProbeNativeReport& report)
    {
        // A fatal assertion returns only from this helper and not from the calling test, and it
        // needs a function that returns void.
        ASSERT_TRUE(write_memory_probe_native_report(native_path(), report));
    }
    void write_samples(const MemoryWrapperSampling& sampling)
    {
        auto text
            = platform::json::write(metrics::json_record::to_json(sampling), platform::json::Layout::Pretty);
        ASSERT_TRUE(text && platform::files::write_in_place(samples_path(), *text));
    }
    // Reads back just the fields the tests compare and leaves the rest of the report at its
    // defaults. The function returns a value, so it can't use fatal assertions.
    MemoryProbeReport output() const
    {
        auto text = platform::files::read_bytes(output_path(), 1 << 22);
        EXPECT_TRUE(text);
        auto tree = platform::json::parse(text ? *text : "{}");
        MemoryProbeReport report;
        // Only what the tests look at: the JSON is checked as text where it matters.
        report.exit_code = int32_t(*(*tree)["exit_code"].as_i64());
        for (const auto& failure : *(*tree)["failures"].as_array())
            report.failures.push_back(*failure.as_string());
        if (auto id = (*tree)["process_id"].as_i64())
            report.process_id = uint32_t(*id);
        if (auto id = (*tree)["process_identity"]["sampled_child_process_id"].as_i64())
            report.process_identity.sampled_child_process_id = uint32_t(*id);
        // An empty native report stands for "present": callers may test whether `native` is set
        // but can't rely on its contents.
        if (!(*tree)["native"].is_null())
            report.native = MemoryProbeNativeReport {};
        return report;
    }

    platform::TempFolder m_folder;
};

TEST_F(MemoryProbeFinalisation, BothInputsGood)
{
    write_native(good_short_report());
    write_samples(good_wrapper_sampling());
    // The outer result says whether a report could be produced at all, and the value inside is the
    // exit code that the report carries.
    auto code = finalize_memory_probe_report(native_path(), samples_path(), output_path());
    ASSERT_TRUE(code) << code.error().text();
    EXPECT_EQ(*code, 0);
    auto text = platform::files::read_bytes(output_path(), 1 << 22);
    ASSERT_TRUE(text);
    // Compared as text because key order and two-space indentation would be lost in a parsed tree.
    EXPECT_TRUE(text->starts_with(
        "{\n  \"report_version\": \"renderer-memory-probe.v1\",\n  \"non_certifying\": true,\n"
        "  \"feeds_renderer_gate\": false,\n  \"profile\": \"short\",\n  \"process_id\": 4242,"));
    EXPECT_NE(
        text->find("\"active_sample_count\": 100,\n      \"active_published_snapshots\""), std::string::npos);
    EXPECT_FALSE(text->ends_with("\n"));
}

TEST_F(MemoryProbeFinalisation, OneUnusableInputIsARuntimeFailure)
{
    // Only the samples exist at this point, so reading the native report fails and the output has
    // to be built from the wrapper's side alone.
    write_samples(good_wrapper_sampling());
    auto code = finalize_memory_probe_report(native_path(), samples_path(), output_path());
    ASSERT_TRUE(code) << code.error().text();
    EXPECT_EQ(*code, 4);
    MemoryProbeReport without_native = output();
    EXPECT_EQ(without_native.failures,
        std::vector<std::string> { "native memory report finalization failed: read native memory report "
            + native_path().string() + ": No such file or directory" });
    EXPECT_FALSE(without_native.native);
    // With no native report to name the process, the PID can come only from the samples.
    EXPECT_EQ(without_native.process_id, 4242u);
    EXPECT_EQ(without_native.process_identity.sampled_child_process_id, 4242u);

    write_native(good_short_report());
    MemoryWrapperSampling sampling = good_wrapper_sampling();
    auto text = platform::json::write(metrics::json_record::to_json(sampling));
    std::string without_wrapper_pid = *text;
    // The 20 replaced characters are the 18 letters and underscores of the key plus its two
    // quotes. The text stays valid JSON, so the failure is a missing field and not a syntax error.
    without_wrapper_pid.replace(without_wrapper_pid.find("\"wrapper_process_id\""), 20, "\"wrapper_pid\"");
    ASSERT_TRUE(platform::files::write_in_place(samples_path(), without_wrapper_pid));
    code = finalize_memory_probe_report(native_path(), samples_path(), output_path());
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 4);
    MemoryProbeReport without_wrapper = output();
    ASSERT_EQ(without_wrapper.failures.size(), 1u);
    EXPECT_TRUE(without_wrapper.failures[0].starts_with(
        "wrapper memory sampling finalization failed: parse wrapper "
        "memory sampling evidence: missing field \"wrapper_process_id\""))
        << without_wrapper.failures[0];
    EXPECT_TRUE(without_wrapper.native);

    // Now both inputs are unusable in different ways: the native report is readable but has an
    // unsupported version, and the samples are cut off after one brace.
    MemoryProbeNativeReport broken = good_short_report();
    broken.report_version = "renderer-memory-probe-native.v0";
    auto broken_text = broken.to_json_text();
    ASSERT_TRUE(platform::files::write_in_place(native_path(), *broken_text));
    ASSERT_TRUE(platform::files::write_in_place(samples_path(), "{"));
    code = finalize_memory_probe_report(native_path(), samples_path(), output_path());
    // With nothing to build a report from, the call returns an error instead of exit code 4, and
    // its text carries both causes, the native one first.
    ASSERT_FALSE(code);
    EXPECT_TRUE(code.error().text().starts_with("native and wrapper memory evidence are both unavailable: "
                                                "native=unsupported native memory report version "
                                                "\"renderer-memory-probe-native.v0\"; expected "
                                                "\"renderer-memory-probe-native.v1\"; wrapper=parse wrapper "
                                                "memory sampling evidence: "))
        << code.error().text();
}

TEST_F(MemoryProbeFinalisation, AnOutputThatIsAnInputIsRefused)
{
    write_native(good_short_report());
    write_samples(good_wrapper_sampling());
    // Both inputs are kept as bytes so that each refusal can be shown to have left them unchanged.
    const std::string native_before = *platform::files::read_bytes(native_path(), 1 << 22);
    const std::string samples_before = *platform::files::read_bytes(samples_path(), 1 << 22);
    // The folder also serves the case that goes through "links/..", a path that differs in text
    // from the native report's but leads to the same file.
    fs::create_directories(m_folder.path() / "links");
    fs::create_symlink(native_path(), m_folder.path() / "links" / "native-link.json");
    // A hard link has no target to resolve, so comparing resolved paths would miss it. Only the
    // identity of the file itself shows that it is the samples file.
    fs::create_hard_link(samples_path(), m_folder.path() / "links" / "samples-copy.json");
    struct Case {
        std::string name;
        fs::path output;
        bool native;
    };
    const Case cases[] = {
        { "the native report", native_path(), true },
        { "the samples", samples_path(), false },
        { "the native report by another way", m_folder.path() / "links" / ".." / "native.json", true },
        { "a link to the native report", m_folder.path() / "links" / "native-link.json", true },
        { "a hard link to the samples", m_folder.path() / "links" / "samples-copy.json", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One output is tried at a time with both inputs good, so the clash is the only reason for
        // the error.
        auto code = finalize_memory_probe_report(native_path(), samples_path(), c.output);
        ASSERT_FALSE(code);
        EXPECT_EQ(code.error().text(),
            "output " + quoted(c.output.string()) + " is the same file as the "
                + (c.native ? "native memory report " + quoted(native_path().string())
                            : "wrapper memory samples " + quoted(samples_path().string()))
                + ", which is never changed");
        // Checked after each refusal, which proves that the comparison happens before the output
        // is opened for writing.
        EXPECT_EQ(*platform::files::read_bytes(native_path(), 1 << 22), native_before);
        EXPECT_EQ(*platform::files::read_bytes(samples_path(), 1 << 22), samples_before);
    }
}

} // namespace
} // namespace memory
