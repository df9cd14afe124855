/*
 * Checks how gate reports become JSON text and how that text is read back. A runtime-error report
 * is held byte for byte against a golden file; the other tests start from the passing fixture,
 * write it with text_of, and then compare, alter or reparse the text. Round trips must reproduce
 * the text they began with. Refusals are provoked by changing either the JSON tree, through
 * edited_report, or the text itself where the syntax is at stake.
 */
#include "measurement/benchmark/metrics/gate_report.hpp"
#include "measurement/benchmark/metrics/json_record.hpp"
#include "measurement/benchmark/tests/gate_fixtures.hpp"
#include "platform/files.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace metrics {
namespace {

namespace json = platform::json;

// A host with few facts filled in. It is part of the report compared with the golden file, so
// changing a fact here can change the expected bytes.
system_info::SystemInfo plain_linux_host()
{
    system_info::SystemInfo host;
    host.architecture = "x86_64";
    host.logical_threads = 8;
    host.classify();
    return host;
}

std::string text_of(const GateReport& report)
{
    auto text = report.to_json_text();
    // A fatal ASSERT needs a void function, so a failure is recorded with EXPECT and the caller
    // gets an empty string.
    EXPECT_TRUE(text) << text.error().text();
    return text ? *text : std::string();
}

// The passing report's text after `edit` changed its JSON tree.
std::string edited_report(const std::function<void(json::Value&)>& edit)
{
    // Going through the tree lets a case produce text that GateReport would not write itself, such
    // as a report with a missing or wrongly typed member.
    GateReport report = GateReport::from_measurements(benchmark::testing::passing_measurements());
    auto tree = json::parse(text_of(report));
    EXPECT_TRUE(tree) << tree.error().text();
    edit(*tree);
    return *json::write(*tree, json::Layout::Pretty);
}

// A golden file ends with a line feed for the editors' sake; the report itself has none after its brace.
std::string golden(std::string_view name)
{
    auto text = platform::files::read_bytes(
        platform::testing::source_dir() / "src/measurement/benchmark/tests/golden" / name, 1 << 20);
    EXPECT_TRUE(text) << text.error().text();
    std::string bytes = text ? *text : std::string();
    // At most one line feed is dropped, so a second one would show up as a difference.
    if (bytes.ends_with('\n'))
        bytes.pop_back();
    return bytes;
}

TEST(GateReportFormat, RuntimeErrorReportIsWrittenByteForByte)
{
    GateReport report = GateReport::runtime_error("embedded fixture initialization failed: OBJ has no usable "
                                                  "finite AABB extent",
        plain_linux_host(), "2fa1536957c0", "unknown", 1048576, "GENERATED-BRAIN-V1");
    EXPECT_EQ(text_of(report), golden("gate_runtime_error.json"));

    // With no size given, the member stays in the text as null instead of being left out.
    GateReport without_size
        = GateReport::runtime_error("boom", plain_linux_host(), "unknown", "unknown", std::nullopt, "x");
    EXPECT_FALSE(without_size.performance.binary_size_mb.has_value());
    EXPECT_NE(text_of(without_size).find("\"binary_size_mb\": null"), std::string::npos);
}

TEST(GateReportFormat, NonFiniteNumbersAreWrittenAsNullAndReadBackAsUnusable)
{
    auto measurements = benchmark::testing::passing_measurements();
    // One NaN between two ordinary numbers shows that its place in the list is kept.
    measurements.raw.active_frame_intervals_ms = { 16.6, std::nan(""), 17.0 };
    GateReport report = GateReport::from_measurements(measurements);
    const std::string text = text_of(report);
    // The search depends on the exact layout: the numbers sit three levels deep at two spaces a
    // level, and 17.0 keeps its decimal.
    EXPECT_NE(text.find("\"active_frame_intervals_ms\": [\n      16.6,\n      null,\n      17.0\n    ]"),
        std::string::npos);
    EXPECT_NE(text.find("\"wrapper_sampling\": null"), std::string::npos);

    auto back = GateReport::parse(text);
    ASSERT_TRUE(back) << back.error().text();
    ASSERT_EQ(back->raw.active_frame_intervals_ms.size(), 3u);
    EXPECT_TRUE(std::isnan(back->raw.active_frame_intervals_ms[1]));
    // The texts are compared because NaN is unequal to itself, so comparing the lists would fail
    // even after a perfect round trip.
    EXPECT_EQ(text_of(*back), text);
}

TEST(GateReportFormat, AReportReadBackIsWrittenAgainUnchanged)
{
    auto measurements = benchmark::testing::passing_measurements();
    GateReport report = GateReport::from_measurements(measurements);
    // Attached so that the nested wrapper record takes part in the round trip; without it that
    // member is just null.
    report.attach_wrapper_sampling(benchmark::testing::passing_sampling());
    const std::string text = text_of(report);
    auto back = GateReport::parse(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(text_of(*back), text);
    // Members keep their table order, nested records included.
    EXPECT_LT(text.find("\"report_version\""), text.find("\"status\""));
    // The seed does not fit in 32 bits, so finding it whole also shows that it was not narrowed.
    EXPECT_LT(text.find("\"counts\""), text.find("\"seed\": 54491090942"));
    EXPECT_NE(text.find("\"axon_distance\": 8.0"), std::string::npos);
    EXPECT_LT(text.find("\"poll_notifications\""), text.find("\"restore_stage\""));
    EXPECT_LT(text.find("\"restore_stage\""), text.find("\"wrapper_sampling\""));
}

// Each case makes one change to a passing report and says whether it still reads. Together they
// fix which members may be missing, which types are accepted and how a refusal is worded.
TEST(GateReportFormat, ReadingRules)
{
    struct Case {
        const char* name;
        std::function<void(json::Value&)> edit;
        const char* error; // empty: the report reads
    };
    auto remove = [](std::string_view record, std::string_view key) {
        // The names are copied into strings because the returned function runs after this call has
        // ended. An empty record name means the top level of the report.
        return [record = std::string(record), key = std::string(key)](json::Value& tree) {
            json::Value& holder = record.empty() ? tree : tree[record];
            holder.as_object()->erase(key);
        };
    };
    const Case cases[] = {
        { "a nullable performance member may be missing", remove("performance", "node_absent"), "" },
        { "a count may not", remove("performance", "signal_fired"), "missing field \"signal_fired\"" },
        { "wrapper sampling may be missing", remove("", "wrapper_sampling"), "" },
        { "every other report member is required", remove("", "obj_sha256"), "missing field \"obj_sha256\"" },
        { "idle counts of raw are optional", remove("raw", "idle_paint_invalidations"), "" },
        { "raw lists are required", remove("raw", "fired_samples"), "missing field \"fired_samples\"" },
        { "host members are required as listed", remove("system", "classification_reasons"),
            "missing field \"classification_reasons\"" },
        { "host facts are optional", remove("system", "os_name"), "" },
        { "four presets are refused",
            [](json::Value& tree) { tree["fixture"]["active_presets"].as_array()->pop_back(); },
            "invalid length 4, expected an array of length 5" },
        { "an unknown status is refused", [](json::Value& tree) { tree["status"] = "MAYBE"; },
            "unknown variant \"MAYBE\", expected one of \"PASS\", \"FAIL\", \"UNVERIFIED\"" },
        { "a fractional exit code is refused", [](json::Value& tree) { tree["exit_code"] = 3.0; },
            "expected an integer" },
        { "a negative count is refused", [](json::Value& tree) { tree["raw"]["poll_notifications"] = -1; },
            "poll_notifications" },
        { "unknown members are skipped",
            [](json::Value& tree) { tree.as_object()->push_back("comment", json::Value("hand-written")); },
            "" },
        { "a record as an array of its members",
            [](json::Value& tree) {
                // Values listed in member order, without keys, are accepted in place of an object,
                // so reordering a record's members would change what such an array means.
                json::Array values;
                for (const json::Member& member : *tree["raw"]["restore_stage"].as_object())
                    values.push_back(member.value);
                tree["raw"]["restore_stage"] = json::Value(std::move(values));
            },
            "" },
        { "an array one member short",
            [](json::Value& tree) {
                json::Array values;
                for (const json::Member& member :
                    *tree["raw"]["window_observations"].as_array()->front().as_object())
                    values.push_back(member.value);
                // An observation has five members; dropping the last leaves four, and the message
                // gives both numbers.
                values.pop_back();
                tree["raw"]["window_observations"].as_array()->front() = json::Value(std::move(values));
            },
            "invalid length 4, expected struct WindowObservation with 5 elements" },
        { "a binding may be missing",
            [](json::Value& tree) {
                tree["raw"]["accepted_actions"].as_array()->front().as_object()->erase("binding");
            },
            "" },
        { "a phase may not",
            [](json::Value& tree) {
                tree["raw"]["accepted_actions"].as_array()->front().as_object()->erase("phase");
            },
            "missing field \"phase\" in struct BenchmarkInputObservation" },
        { "raw is required", remove("", "raw"), "missing field \"raw\"" },
        { "a record of the wrong type", [](json::Value& tree) { tree["phases"] = json::Value("soon"); },
            "expected struct PhaseTimings for \"phases\"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto report = GateReport::parse(edited_report(c.edit));
        if (std::string_view(c.error).empty()) {
            EXPECT_TRUE(report) << report.error().text();
        } else {
            ASSERT_FALSE(report);
            // Part of the message is enough here, since the position that goes with it moves when
            // the fixture changes; that a position is given is checked separately.
            EXPECT_NE(report.error().text().find(c.error), std::string::npos) << report.error().text();
            EXPECT_NE(report.error().text().find(" at line "), std::string::npos) << report.error().text();
        }
    }
}

TEST(GateReportFormat, RepeatedMembersAndTrailingTextAreRefused)
{
    std::string text = text_of(GateReport::from_measurements(benchmark::testing::passing_measurements()));
    std::string repeated = text;
    // Spliced in ahead of the real member, so the system record holds ram_mb twice, first 1 and
    // then 8192. The reader refuses this instead of choosing one of them.
    repeated.insert(repeated.find("\"ram_mb\""), "\"ram_mb\": 1,\n    ");
    auto twice = GateReport::parse(repeated);
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().text().find("duplicate field \"ram_mb\""), std::string::npos)
        << twice.error().text();

    // A second JSON value after the report is refused, and so is a report cut in half; blank space
    // after the closing brace is accepted.
    EXPECT_FALSE(GateReport::parse(text + "\n{}"));
    EXPECT_FALSE(GateReport::parse(text.substr(0, text.size() / 2)));
    EXPECT_TRUE(GateReport::parse(text + "\n  \n"));
}

} // namespace
} // namespace metrics
