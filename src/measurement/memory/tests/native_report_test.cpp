/*
 * Pins how a short memory probe is judged, stored and reported, down to the wording of its
 * failures. The two tables damage the report of `good_short_report` and compare the full result,
 * so an extra, lost or reordered sentence fails too. Measurements yield evidence failures, these
 * decide status and exit code, the contract check confirms that the stored verdict follows from
 * the evidence, and writing refuses a report that breaks the contract. The last test goes from raw
 * observations to a file, a status line and error lines.
 */
#include "measurement/memory/native_report.hpp"

#include "measurement/memory/tests/native_fixtures.hpp"
#include "platform/files.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace memory {
namespace {

using testing::good_short_report;

TEST(NativeMemoryEvidence, ACompleteRunHasNoFailure)
{
    EXPECT_EQ(good_short_report().evidence_failures(), std::vector<std::string> {});
    EXPECT_EQ(expected_checkpoint_labels(MemoryProbeProfile::Short).size(), 20u);
    EXPECT_EQ(expected_checkpoint_labels(MemoryProbeProfile::Soak).size(), 25u);
    EXPECT_EQ(expected_checkpoint_labels(MemoryProbeProfile::Soak)[3], "gui_initialized");
    // "active_t10" has index 7 in the Short ledger, so "active_t60" lies five places beyond it,
    // just as Soak has five labels more in total, 25 against 20.
    EXPECT_EQ(expected_checkpoint_labels(MemoryProbeProfile::Soak)[12], "active_t60");
}

TEST(NativeMemoryEvidence, EachRuleWritesItsSentence)
{
    struct Case {
        const char* name;
        std::function<void(MemoryProbeNativeReport&)> edit;
        std::vector<std::string> failures;
    };
    // Expected sentences stand in the order the rules report them, not in the order of the edits.
    // An optional value is printed as Some(x) or None, and a missing one is a breach: without a
    // duration both the length rule and the coverage rule fail. Some limits are also tried at the
    // last value that passes, such as a p95 of 40 ms.
    const Case cases[] = {
        { "this platform's process record",
            [](MemoryProbeNativeReport& r) {
                // Takes a real snapshot of the test process, so this case expects a platform where
                // those counters cannot be read. Index 4 is "window_opened" in the Short ledger.
                r.checkpoints[4].process_memory = system_info::ProcessMemorySnapshot::capture();
            },
            { "memory checkpoint \"window_opened\" has incomplete process evidence: "
              "Some(\"PROCESS_MEMORY_COUNTERS_EX "
              "is unavailable on this operating system\")" } },
        { "a complete record with a reason",
            [](MemoryProbeNativeReport& r) { r.checkpoints[0].process_memory.unavailable_reason = "odd"; },
            { "memory checkpoint \"process_start\" reports an unavailable reason with complete evidence" } },
        { "a short Active phase",
            [](MemoryProbeNativeReport& r) {
                // Just 0.1 ms under the minimum. Coverage moves with it, so the two still agree
                // and the length rule alone speaks.
                r.active_duration_ms = 9899.9;
                r.timing.active_frame_coverage_ms = 9899.9;
            },
            { "memory probe Active duration was Some(9899.9) ms; expected at least 9900 ms" } },
        { "no Active duration", [](MemoryProbeNativeReport& r) { r.active_duration_ms.reset(); },
            { "memory probe Active duration was None ms; expected at least 9900 ms",
                "memory probe Active paint coverage differed from its phase by more than 250 ms" } },
        { "no p95", [](MemoryProbeNativeReport& r) { r.timing.active_frame_p95_ms.reset(); },
            { "memory probe Active frame p95 was None ms; expected at most 40 ms" } },
        { "a p95 of 40 passes", [](MemoryProbeNativeReport& r) { r.timing.active_frame_p95_ms = 40.0; }, {} },
        { "449 intervals", [](MemoryProbeNativeReport& r) { r.timing.active_frame_sample_count = 449; },
            { "memory probe recorded 449 Active frame intervals; expected at least 450" } },
        { "cache trouble",
            [](MemoryProbeNativeReport& r) {
                // Hits and misses have separate rules: Active needs hits and allows no miss.
                // Breaking both gives two sentences, since one failure does not stop the checks
                // that follow.
                r.timing.active_render_cache_hits = 0;
                r.timing.active_render_cache_misses = 2;
            },
            { "memory probe did not reuse the static render cache",
                "memory probe rebuilt static geometry 2 times during Active; expected zero" } },
        { "workload",
            [](MemoryProbeNativeReport& r) {
                r.workload.active_published_snapshots = 449;
                r.workload.scripted_action_count = 14;
                r.workload.unexpected_input_count = 1;
            },
            { "memory probe recorded 449 Active worker publications; expected at least 450",
                "memory probe recorded 14 scripted actions; expected 15",
                "memory probe recorded 1 unexpected inputs" } },
        { "a doubled scale", [](MemoryProbeNativeReport& r) { r.viewport[2].scale_factor = 2.0f; },
            { "memory probe viewport evidence was [\"ready\", \"active_start\", \"active_end\", "
              "\"restore_1\", "
              "\"restore_2\", \"restore_3\", \"restore_4\", \"restore_5\", \"final\"]; expected exact "
              "1280x720@1 "
              "checkpoints [\"ready\", \"active_start\", \"active_end\", \"restore_1\", \"restore_2\", "
              "\"restore_3\", "
              "\"restore_4\", \"restore_5\", \"final\"] in chronological order" } },
        { "no viewport", [](MemoryProbeNativeReport& r) { r.viewport.clear(); },
            { "memory probe viewport evidence was []; expected exact 1280x720@1 checkpoints [\"ready\", "
              "\"active_start\", \"active_end\", \"restore_1\", \"restore_2\", \"restore_3\", \"restore_4\", "
              "\"restore_5\", \"final\"] in chronological order" } },
        { "quads",
            [](MemoryProbeNativeReport& r) {
                r.workload.active_signal_quad_count = 0;
                // A plain "each sample equals 2048" would hold for an empty list, so the rule has
                // to refuse it: no samples means no proof of painting.
                r.workload.active_signal_quad_samples.clear();
            },
            { "memory probe Active signal-quad count was 0; expected 2048",
                "memory probe did not paint exactly 2048 signal quads on every Active frame" } },
        { "geometry",
            [](MemoryProbeNativeReport& r) {
                // Four edits, four sentences. 24001 is one past the inclusive range 1..=24000,
                // whose upper end passes in the next case, and 0.26 lies above the 0.25 tolerance.
                r.geometry.static_axon_path_count = 3;
                r.geometry.static_path_curve_count = 24001;
                r.geometry.line_segments = 0;
                r.geometry.max_fit_error_px = 0.26f;
            },
            { "memory probe geometry counts differ from the canonical fixture",
                "memory probe static path curve count was 24001; expected 1..=24000",
                "memory probe segment ledger does not cover every projected axon",
                "memory probe axon fitting contract changed" } },
        { "curve bounds pass", [](MemoryProbeNativeReport& r) { r.geometry.static_path_curve_count = 24000; },
            {} },
        { "restore",
            [](MemoryProbeNativeReport& r) {
                // Both ends of 0..=100 are allowed: 0.0 and 100.0 pass, 100.5 does not. Sentences
                // count cycles from 1, so index 4 is cycle 5, and stage index 3 below is cycle 4.
                r.restore.latencies_ms = { 12.0, 100.0, 0.0, 99.9, 100.5 };
                r.restore.stages[3].cache_hit.reset();
                // Raising the stored limit does not relax the rule: cycle 5 is still measured
                // against 100 ms, and the changed limit is a failure of its own.
                r.restore.latency_limit_ms = 150.0;
            },
            { "memory probe restore-latency limit changed from 100 ms",
                "memory probe restore cycle 5 measured 100.5 ms; expected 0..=100 ms",
                "memory probe restore cycle 4 lacks one complete qualified paint stage" } },
        { "four restores", [](MemoryProbeNativeReport& r) { r.restore.latencies_ms.pop_back(); },
            { "memory probe recorded 4 restore latencies and 5 stages; expected 5 of each" } },
        { "a checkpoint missing and one going back",
            [](MemoryProbeNativeReport& r) {
                // Removing "window_opened" moves the later entries down by one, so index 6 below
                // is "active_t10" and no longer "active_start". The edits depend on this order.
                r.checkpoints.erase(r.checkpoints.begin() + 4);
                // "active_start" before it stands at 6 * 250 = 1500 ms, so 5 ms runs backwards.
                // The next entry, at 2000 ms, is later again and gets no sentence.
                r.checkpoints[6].elapsed_ms = 5.0;
                r.checkpoints[2].allocations.frame_signal_count = 1;
            },
            { "memory probe checkpoint ledger was [\"process_start\", \"fixture_loaded\", "
              "\"application_created\", "
              "\"gui_initialized\", \"ready\", \"active_start\", \"active_t10\", \"active_end\", "
              "\"restore_1_before\", "
              "\"restore_1_after\", \"restore_2_before\", \"restore_2_after\", \"restore_3_before\", "
              "\"restore_3_after\", \"restore_4_before\", \"restore_4_after\", \"restore_5_before\", "
              "\"restore_5_after\", \"final\"]; expected [\"process_start\", \"fixture_loaded\", "
              "\"application_created\", \"gui_initialized\", \"window_opened\", \"ready\", \"active_start\", "
              "\"active_t10\", \"active_end\", \"restore_1_before\", \"restore_1_after\", "
              "\"restore_2_before\", "
              "\"restore_2_after\", \"restore_3_before\", \"restore_3_after\", \"restore_4_before\", "
              "\"restore_4_after\", \"restore_5_before\", \"restore_5_after\", \"final\"]",
                "memory checkpoint \"application_created\" has inconsistent known-allocation capacities",
                "memory checkpoint \"active_t10\" has an invalid or regressing timestamp" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryProbeNativeReport report = good_short_report();
        c.edit(report);
        EXPECT_EQ(report.evidence_failures(), c.failures);
    }
}

TEST(NativeMemoryReport, TheVerdictPutsARunFailureFirst)
{
    benchmark::PaintSnapshot paint;
    // 600 intervals of 16.7 ms add up to 10020 ms, the length of the phase from 1000 to 11020 ms
    // below, so the coverage rule is met.
    paint.active_frame_intervals_ms.assign(600, 16.7);
    paint.active_render_cache_hits = 600;
    paint.painted_signal_quads_samples.assign(600, 2048);
    metrics::PhaseTimings phases;
    phases.ready_ms = 800.0;
    phases.active_start_ms = 1000.0;
    phases.active_end_ms = 11020.0;
    MemoryProbeNativeReport base = good_short_report();
    // Holds `phases` and `base` by reference, so the later change to active_end_ms reaches the
    // next call. Without a failure passed in, the snapshot and the evidence decide the verdict.
    auto build = [&](std::optional<std::string> failure, const benchmark::PaintSnapshot& snapshot) {
        return MemoryProbeNativeReport::from_measurements(MemoryProbeProfile::Short, phases, snapshot, 500, 2,
            15, 0, base.viewport, base.restore.latencies_ms, base.restore.stages, base.checkpoints,
            base.geometry, std::move(failure));
    };

    MemoryProbeNativeReport ok = build(std::nullopt, paint);
    EXPECT_EQ(ok.failures, std::vector<std::string> {});
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(ok.status, MemoryProbeStatus::Ok);
    // Derived from the phases as 11020 - 1000, not copied from `base`, whose duration is 10000.
    EXPECT_EQ(ok.active_duration_ms, 10020.0);
    EXPECT_NE(ok.process_id, 0u);
    EXPECT_TRUE(ok.validate_contract());

    // The empty paint snapshot would break several evidence rules, but they are not listed once
    // the run itself has failed: the given reason stands alone, and the exit code is 4 instead of
    // 2.
    MemoryProbeNativeReport stopped
        = build("focused probe did not observe a real canvas paint within 10 seconds", {});
    EXPECT_EQ(stopped.failures,
        std::vector<std::string> { "focused probe did not observe a real canvas paint within 10 seconds" });
    EXPECT_EQ(stopped.exit_code, 4);
    EXPECT_EQ(stopped.timing.active_frame_sample_count, 0u);
    // Without intervals there is no p95, so the value is absent rather than zero, which would look
    // like a very fast run.
    EXPECT_FALSE(stopped.timing.active_frame_p95_ms);
    EXPECT_EQ(stopped.workload.active_signal_quad_count, 0u);

    // An error recorded in the snapshot becomes a failure of the report even though none is passed
    // in.
    benchmark::PaintSnapshot recorded = paint;
    recorded.last_error = "render failed";
    EXPECT_EQ(build(std::nullopt, recorded).failures, std::vector<std::string> { "render failed" });

    // The end now lies before the start at 1000. The duration becomes absent instead of -100, and
    // the evidence rules turn that into exit code 2.
    phases.active_end_ms = 900.0;
    MemoryProbeNativeReport backwards = build(std::nullopt, paint);
    EXPECT_FALSE(backwards.active_duration_ms);
    EXPECT_EQ(backwards.exit_code, 2);
    EXPECT_EQ(
        backwards.failures.front(), "memory probe Active duration was None ms; expected at least 9900 ms");
    // A failed run can still keep the contract, as long as its failures are the ones its evidence
    // yields.
    EXPECT_TRUE(backwards.validate_contract());
}

TEST(NativeMemoryReport, Contract)
{
    struct Case {
        const char* name;
        std::function<void(MemoryProbeNativeReport&)> edit;
        const char* error; // nullptr: kept
    };
    // One error comes back per report, so a case can also show which check comes first: 33
    // checkpoints would break the ledger rule too, but the cap is what gets named. The exit codes
    // accepted here are 0 for OK, 2 for failed evidence and 4 for a run that failed.
    const Case cases[] = {
        { "another version", [](MemoryProbeNativeReport& r) { r.report_version = "v0"; },
            "unsupported native memory report version \"v0\"; expected \"renderer-memory-probe-native.v1\"" },
        { "feeding the gate", [](MemoryProbeNativeReport& r) { r.feeds_renderer_gate = true; },
            "native memory probe must be non-certifying and must not feed the renderer gate" },
        { "exit code 3", [](MemoryProbeNativeReport& r) { r.exit_code = 3; },
            "unsupported native memory probe exit code 3" },
        { "FAIL with 0", [](MemoryProbeNativeReport& r) { r.status = MemoryProbeStatus::Fail; },
            "native memory probe status Fail is inconsistent with exit code 0" },
        { "33 checkpoints", [](MemoryProbeNativeReport& r) { r.checkpoints.resize(33); },
            "native memory probe recorded 33 checkpoints; maximum is 32" },
        { "a soak workload", [](MemoryProbeNativeReport& r) { r.workload.minimum_active_samples = 500; },
            "native memory probe workload contract does not match its profile" },
        { "four cycles", [](MemoryProbeNativeReport& r) { r.restore.cycles_required = 4; },
            "native memory probe restore contract does not match its profile" },
        { "no process", [](MemoryProbeNativeReport& r) { r.process_id = 0; },
            "native memory probe process id was zero" },
        { "a blank failure",
            [](MemoryProbeNativeReport& r) {
                r.status = MemoryProbeStatus::Fail;
                r.exit_code = 4;
                // Not an empty string: a reason made of blanks counts as empty too, even when a
                // blank lies outside ASCII.
                r.failures = { " \xC2\xA0" };
            },
            "native memory probe contains an empty failure reason" },
        { "OK with failures", [](MemoryProbeNativeReport& r) { r.failures = { "x" }; },
            "native memory probe reported OK with failures" },
        { "OK with bad evidence",
            [](MemoryProbeNativeReport& r) {
                // The message joins the recomputed sentences with "; " in rule order, cache before
                // input, though the edits come the other way round.
                r.workload.unexpected_input_count = 1;
                r.timing.active_render_cache_misses = 1;
            },
            "native memory probe reported OK with invalid evidence: memory probe rebuilt static geometry 1 "
            "times "
            "during Active; expected zero; memory probe recorded 1 unexpected inputs" },
        { "threshold failures listed twice in another order",
            [](MemoryProbeNativeReport& r) {
                r.workload.unexpected_input_count = 1;
                r.timing.active_render_cache_misses = 1;
                r.status = MemoryProbeStatus::Fail;
                r.exit_code = 2;
                // Gives [cache, input]; adding the first again and swapping the first two leaves
                // [input, cache, cache]. The contract accepts this, so neither order nor repeats
                // matter, only which sentences occur.
                r.failures = r.evidence_failures();
                r.failures.push_back(r.failures.front());
                std::swap(r.failures[0], r.failures[1]);
            },
            nullptr },
        { "threshold failures that are not the evidence's",
            [](MemoryProbeNativeReport& r) {
                // The evidence is untouched and yields no failures, so exit code 2 has nothing to
                // rest on and the invented sentence cannot match.
                r.status = MemoryProbeStatus::Fail;
                r.exit_code = 2;
                r.failures = { "made up" };
            },
            "native threshold failures do not match recomputed evidence failures" },
        { "a runtime failure without its reason",
            [](MemoryProbeNativeReport& r) {
                r.status = MemoryProbeStatus::Fail;
                r.exit_code = 4;
            },
            "native runtime failure omitted its failure reason" },
        { "a runtime failure's evidence is not judged",
            [](MemoryProbeNativeReport& r) {
                // Replaces the whole report with one that has no measurements. A runtime failure
                // is exempt from the evidence rules; otherwise a run that stopped early could not
                // keep the contract.
                r = MemoryProbeNativeReport::failure(
                    MemoryProbeProfile::Soak, 7, "embedded fixture initialization failed: x");
            },
            nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryProbeNativeReport report = good_short_report();
        c.edit(report);
        auto kept = report.validate_contract();
        // A report kept against expectation gives an empty string in the last comparison and fails
        // there, without reading an error that does not exist.
        if (c.error == nullptr)
            EXPECT_TRUE(kept) << kept.error().text();
        else
            EXPECT_EQ(kept ? std::string() : kept.error().text(), c.error);
    }
}

TEST(NativeMemoryReport, WritingAndReadingBack)
{
    platform::TempFolder folder;
    // Neither folder exists yet, so the writer has to create the missing parents.
    const auto path = folder.path() / "deep" / "er" / "native.json";
    MemoryProbeNativeReport report = good_short_report();
    ASSERT_TRUE(write_memory_probe_native_report(path, report));
    auto text = platform::files::read_bytes(path, 1 << 22);
    ASSERT_TRUE(text);
    // Field order, the two-space indent and the decimal in 800.0 are pinned as text, so reordering
    // the written fields breaks this even if reading back still works.
    EXPECT_TRUE(text->starts_with(
        "{\n  \"report_version\": \"renderer-memory-probe-native.v1\",\n  \"non_certifying\": "
        "true,\n  \"feeds_renderer_gate\": false,\n  \"profile\": \"short\",\n  \"process_id\": "
        "4242,\n  \"status\": \"OK\",\n  \"exit_code\": 0,\n  \"failures\": [],\n  \"ready_ms\": 800.0,"));
    EXPECT_TRUE(text->ends_with("}"));
    EXPECT_NE(text->find("\"fit_tolerance_px\": 0.25"), std::string::npos);
    // Widened to double, 0.2f would print as 0.20000000298 and more digits, so the value has to be
    // written with float precision.
    EXPECT_NE(text->find("\"max_fit_error_px\": 0.2,\n"), std::string::npos);
    auto back = MemoryProbeNativeReport::parse(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, report);

    // A runtime failure without a reason breaks the contract. The writer refuses it and leaves no
    // file at the path.
    MemoryProbeNativeReport broken = MemoryProbeNativeReport::failure(MemoryProbeProfile::Short, 9, "x");
    broken.failures.clear();
    const auto refused_path = folder.path() / "refused.json";
    EXPECT_EQ(write_memory_probe_native_report(refused_path, broken).error().text(),
        "native runtime failure omitted its failure reason");
    EXPECT_FALSE(std::filesystem::exists(refused_path));

    namespace json = platform::json;
    auto tree = json::parse(*text);
    ASSERT_TRUE(tree);
    // Two fields are gone, but the error opens with "checkpoints" although "timing" was erased
    // first: the reader's own order decides which one is named.
    tree->as_object()->erase("timing");
    tree->as_object()->erase("checkpoints");
    auto missing = MemoryProbeNativeReport::parse(*json::write(*tree));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(
        missing.error().text().starts_with("missing field \"checkpoints\" in struct MemoryProbeNativeReport"))
        << missing.error().text();

    tree = json::parse(*text);
    json::Array restore_values;
    // Turns the object into an array of its values, without keys. With the last one removed, three
    // of four are left, and the reader answers with a length error instead of a missing field.
    for (const json::Member& member : *(*tree)["restore"].as_object())
        restore_values.push_back(member.value);
    restore_values.pop_back();
    (*tree)["restore"] = json::Value(std::move(restore_values));
    auto short_array = MemoryProbeNativeReport::parse(*json::write(*tree));
    ASSERT_FALSE(short_array);
    EXPECT_NE(short_array.error().text().find(
                  "invalid length 3, expected struct MemoryRestoreEvidence with 4 elements"),
        std::string::npos)
        << short_array.error().text();

    tree = json::parse(*text);
    (*tree)["workload"] = json::Value("lots");
    auto wrong_type = MemoryProbeNativeReport::parse(*json::write(*tree));
    ASSERT_FALSE(wrong_type);
    EXPECT_NE(wrong_type.error().text().find("expected struct MemoryWorkloadEvidence"), std::string::npos);
}

} // namespace
} // namespace memory

namespace memory {
namespace {

// With neither geometry nor a failure reason given, the missing geometry becomes the reason and
// the exit code is 4. The report is still written, so the cause can be read from the file.
// Unexpected inputs are counted there and printed as error lines, but not listed as failures.
TEST(MemoryProbeFinish, MissingGeometryAndUnexpectedInputs)
{
    platform::TempFolder folder;
    MemoryProbeNativeReport base = good_short_report();
    const std::vector<metrics::BenchmarkInputObservation> unexpected
        = { { "active", "pointer", std::nullopt, 10.0 }, { "active", "keyboard", "q", 20.0 } };
    MemoryProbeFinish finish = finish_memory_probe(MemoryProbeProfile::Short, {}, {}, 0, 0, 0, unexpected, {},
        {}, {}, base.checkpoints, std::nullopt, std::nullopt, folder.path() / "m.json", "m.json");
    EXPECT_EQ(finish.exit_code, 4);
    ASSERT_EQ(finish.error_lines.size(), 2u);
    EXPECT_EQ(finish.error_lines[1],
        "renderer memory probe unexpected input: phase=active action=keyboard binding=Some(\"q\") "
        "elapsed_ms=20.0000");
    EXPECT_EQ(finish.status_line, "renderer memory probe status=Fail exit=4 report=m.json");
    auto text = platform::files::read_bytes(folder.path() / "m.json", 1 << 22);
    ASSERT_TRUE(text);
    auto report = MemoryProbeNativeReport::parse(*text);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->failures, std::vector<std::string> { std::string(GEOMETRY_MISSING) });
    EXPECT_EQ(report->workload.unexpected_input_count, 2u);

    // Geometry is missing here too, but the given reason takes precedence over the geometry
    // message and stays the one failure.
    MemoryProbeFinish other = finish_memory_probe(MemoryProbeProfile::Short, {}, {}, 0, 0, 0, {}, {}, {}, {},
        {}, std::nullopt, "focused probe stopped", folder.path() / "n.json", "n.json");
    auto other_report
        = MemoryProbeNativeReport::parse(*platform::files::read_bytes(folder.path() / "n.json", 1 << 22));
    ASSERT_TRUE(other_report);
    EXPECT_EQ(other_report->failures, std::vector<std::string> { "focused probe stopped" });
}

} // namespace
} // namespace memory
