// "--validate-report" and "--finalize-report" on the real executable, over gate reports the tests build.
#include "measurement/benchmark/metrics/json_record.hpp"
#include "measurement/benchmark/tests/gate_fixtures.hpp"
#include "measurement/benchmark/timing_probe.hpp"
#include "measurement/memory/tests/native_fixtures.hpp"
#include "platform/files.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using metrics::GateReport;

// Runs the built executable to its end with its home and data folders under `home`, so that what a
// run writes there goes away with the temporary folder. The default shell, /bin/true, prints
// nothing and so adds nothing to what a test measures.
platform::process::Output run_report_tool(const platform::TempFolder& home,
    std::vector<std::string> arguments, std::optional<std::string> path = std::nullopt,
    std::string shell = "/bin/true")
{
    platform::process::Command command {
        .program = ORVILAN_DESKTOP_BINARY,
        .arguments = std::move(arguments),
        .environment = {
            { "HOME", home.path().string() },
            { "XDG_DATA_HOME", (home.path() / "data").string() },
            { "SHELL", shell },
        },
    };
    // Without a path argument this function sets no PATH of its own; only the broken git run needs
    // one.
    if (path)
        command.environment.push_back({ "PATH", *path });
    auto output = platform::process::run(command, { .timeout = std::chrono::seconds(60) });
    EXPECT_TRUE(output) << output.error().text();
    // A run that gave no output has already been recorded as a failure above; the empty Output
    // lets the caller go on without dereferencing an error.
    return output ? std::move(*output) : platform::process::Output {};
}

// Reads at most 64 MiB. A read that fails gives an empty string and records no failure here, so it
// only shows in what the caller checks next.
std::string file_bytes(const fs::path& path)
{
    auto text = platform::files::read_bytes(path, 64 << 20);
    return text ? *text : std::string();
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty home and fixed
// names such as samples.json cannot clash between tests.
class OfflineReportCommands : public ::testing::Test {
protected:
    // Nothing here creates the reports folder; write_report is relied on for that. The returned
    // path is the one the commands take as an argument.
    fs::path write_gate(std::string_view name, const GateReport& report)
    {
        fs::path path = m_home.path() / "reports" / name;
        EXPECT_TRUE(benchmark::write_report(path, report));
        return path;
    }
    // The file name is fixed, so a second call in one test overwrites the samples of the first,
    // and a path kept from the earlier call then leads to the new content.
    fs::path write_samples(const metrics::WrapperSampling& sampling)
    {
        fs::path path = m_home.path() / "samples.json";
        auto text
            = platform::json::write(metrics::json_record::to_json(sampling), platform::json::Layout::Pretty);
        EXPECT_TRUE(text && platform::files::write_in_place(path, *text));
        return path;
    }
    platform::process::Output run(std::vector<std::string> arguments)
    {
        return run_report_tool(m_home, std::move(arguments));
    }

    platform::TempFolder m_home;
};

// Validation judges whether a report is consistent in itself, not whether the measured run was
// good: the failing report and the runtime error must also give exit code 0 and print nothing.
TEST_F(OfflineReportCommands, GoldenReportsPassValidation)
{
    using benchmark::testing::passing_measurements;
    using benchmark::testing::passing_sampling;
    GateReport finalised = GateReport::from_measurements(passing_measurements());
    finalised.attach_wrapper_sampling(passing_sampling());
    GateReport off_floor
        = GateReport::from_measurements(passing_measurements(system_info::SystemInfo::collect()));
    off_floor.attach_wrapper_sampling(passing_sampling());
    GateReport failing = GateReport::from_measurements(passing_measurements());
    // The verdict was worked out when the report was built. After a figure is changed by hand,
    // evaluate() has to run again, or status and exit code would still describe the old frame
    // time.
    failing.performance.frame_max_ms = 300.0;
    failing.evaluate();
    const std::pair<const char*, GateReport> golden[] = {
        { "native.json", GateReport::from_measurements(passing_measurements()) },
        { "pass.json", finalised },
        { "unverified-host.json", off_floor },
        { "fail.json", failing },
        { "runtime-error.json",
            GateReport::runtime_error(
                "embedded fixture initialization failed: OBJ has no usable finite AABB extent",
                system_info::SystemInfo::collect(), "unknown", "unknown", std::nullopt,
                "GENERATED-BRAIN-V1") },
    };
    for (const auto& [name, report] : golden) {
        SCOPED_TRACE(name);
        auto output = run({ "--validate-report", write_gate(name, report).string() });
        EXPECT_EQ(output.status.exit_code, 0);
        EXPECT_EQ(output.standard_error, "");
        EXPECT_EQ(output.standard_output, "");
    }
}

// Each case spoils the text of one valid report in a single way, and both commands must turn it
// down with the same message. Eight cases through two commands make sixteen runs.
TEST_F(OfflineReportCommands, EveryRefusalEndsWithExitCode4)
{
    struct Case {
        const char* name;
        std::function<std::string(std::string)> edit; // of the native report's text
        std::string error;
    };
    // The inner lambda copies both strings because it outlives this call. Only the first match is
    // replaced. The check on `at` matters: an edit that finds nothing would hand the command an
    // unspoiled report, and the case would no longer test its refusal.
    auto replace = [](std::string from, std::string to) {
        return [from, to](std::string text) {
            size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            return at == std::string::npos ? text : text.replace(at, from.size(), to);
        };
    };
    // The errors are prefixes, so some stop before a parser's wording, a line number or a path.
    // The oversized case adds 67,108,864 spaces after the closing brace; JSON allows trailing
    // blanks, so the size alone is the reason for that refusal.
    const Case cases[] = {
        { "truncated", [](std::string text) { return text.substr(0, text.size() / 3); },
            "parse native renderer report: " },
        { "hand-edited version", replace("\"renderer-gate.v3\"", "\"renderer-gate.v4\""),
            "unsupported report version \"renderer-gate.v4\"; expected \"renderer-gate.v3\"" },
        { "exit code 1", replace("\"exit_code\": 3", "\"exit_code\": 1"),
            "unsupported renderer report exit code 1" },
        { "status against its code", replace("\"status\": \"UNVERIFIED\"", "\"status\": \"PASS\""),
            "renderer report status Pass is inconsistent with exit code 3" },
        { "reasons wiped",
            [](std::string text) {
                // The cut runs from the key to the end of the first "],", and `to + 2` takes in
                // both of those characters. An empty array goes in their place, so the text still
                // parses and the refusal comes from the rule about reasons.
                size_t from = text.find("\"unverifiable_reasons\": [");
                size_t to = text.find("],", from);
                return text.replace(from, to + 2 - from, "\"unverifiable_reasons\": [],");
            },
            "renderer UNVERIFIED report must contain reasons and no software failures" },
        { "a member twice", replace("\"git_commit\":", "\"git_commit\": \"a\",\n  \"git_commit\":"),
            "parse native renderer report: duplicate field \"git_commit\" in struct GateReport at line " },
        { "a member gone", replace("\"signal_fired\": 400,", ""),
            "parse native renderer report: missing field \"signal_fired\" in struct PerformanceSummary for "
            "\"performance\" at line " },
        { "oversized", [](std::string text) { return text + std::string(64 * 1024 * 1024, ' '); },
            "read native report " },
    };
    // A report without wrapper samples is UNVERIFIED with exit code 3; the edits above search for
    // exactly that text.
    const std::string native
        = *GateReport::from_measurements(benchmark::testing::passing_measurements()).to_json_text();
    fs::path path = m_home.path() / "edited.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::files::write_in_place(path, c.edit(native)));
        // Finalisation gets good samples here, so the edited report is the only thing it can
        // object to.
        for (bool finalise : { false, true }) {
            auto output = finalise ? run({ "--finalize-report", path.string(),
                              write_samples(benchmark::testing::passing_sampling()).string() })
                                   : run({ "--validate-report", path.string() });
            // Code 4 keeps a refusal apart from the verdicts of finalisation, which gives 0 for
            // PASS and 3 for UNVERIFIED.
            EXPECT_EQ(output.status.exit_code, 4);
            EXPECT_TRUE(output.standard_error.starts_with("orvilan-desktop: " + c.error))
                << output.standard_error;
            EXPECT_EQ(std::count(output.standard_error.begin(), output.standard_error.end(), '\n'), 1);
        }
    }
    // run_report_tool points XDG_DATA_HOME at this data folder, so a log folder made by any of the
    // runs above would show up here.
    EXPECT_FALSE(fs::exists(m_home.path() / "data" / "ORVILAN-preview" / "logs"));
}

TEST_F(OfflineReportCommands, AReportThatIsNoFileIsRefusedAtOnce)
{
    const fs::path pipe = m_home.path() / "report.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening for reading and writing does not wait for a peer on Linux, as a write-only open
    // would. While this descriptor is open, a reader of the pipe gets neither data nor an end of
    // file, so only a look at the file type can end the command early. O_CLOEXEC keeps the
    // descriptor out of the child.
    const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC); // holds the pipe open and never writes
    ASSERT_GE(writer, 0);
    auto output = run({ "--validate-report", pipe.string() });
    ::close(writer);
    EXPECT_FALSE(output.timed_out) << "the report was waited for";
    EXPECT_EQ(output.status.exit_code, 4);
    EXPECT_EQ(output.standard_error,
        "orvilan-desktop: read native report " + pipe.string() + ": not a regular file\n");
}

TEST_F(OfflineReportCommands, FinalisationWithRecordedWrapperSamples)
{
    using benchmark::testing::passing_measurements;
    using benchmark::testing::passing_sampling;
    fs::path floor = write_gate("floor.json", GateReport::from_measurements(passing_measurements()));
    fs::path samples = write_samples(passing_sampling());
    auto output = run({ "--finalize-report", floor.string(), samples.string() });
    EXPECT_EQ(output.status.exit_code, 0) << output.standard_error;
    EXPECT_EQ(output.standard_output + output.standard_error, "");
    // Finalisation merges the samples into the gate report in place, so the result is read back
    // from the path that was passed in.
    auto merged = GateReport::parse(file_bytes(floor));
    ASSERT_TRUE(merged) << merged.error().text();
    EXPECT_EQ(merged->status, metrics::GateStatus::Pass);
    EXPECT_EQ(run({ "--validate-report", floor.string() }).status.exit_code, 0);

    // On this machine's own description the best a run can be is UNVERIFIED, with the host's reasons.
    fs::path here = write_gate(
        "here.json", GateReport::from_measurements(passing_measurements(system_info::SystemInfo::collect())));
    output = run({ "--finalize-report", here.string(), samples.string() });
    EXPECT_EQ(output.status.exit_code, 3) << output.standard_error;
    merged = GateReport::parse(file_bytes(here));
    ASSERT_TRUE(merged);
    // Equal counts show that the missing wrapper samples no longer add a reason of their own.
    EXPECT_EQ(merged->unverifiable_reasons.size(), merged->system.classification_reasons.size());
    // The same report gave 3 when finalised and gives 0 here, because validation does not repeat
    // the verdict in its exit code.
    EXPECT_EQ(run({ "--validate-report", here.string() }).status.exit_code, 0);

    // Samples that fail a check change nothing.
    const std::string before = file_bytes(here);
    metrics::WrapperSampling short_run = passing_sampling();
    // One sample below the minimum of 1000, to pin the limit itself.
    short_run.samples.resize(999);
    output = run({ "--finalize-report", here.string(), write_samples(short_run).string() });
    EXPECT_EQ(output.status.exit_code, 4);
    EXPECT_EQ(output.standard_error,
        "orvilan-desktop: wrapper produced only 999 total samples; expected at least 1000\n");
    EXPECT_EQ(file_bytes(here), before);
}

TEST_F(OfflineReportCommands, MemoryProbeFinalisation)
{
    fs::path native = m_home.path() / "native.json";
    ASSERT_TRUE(memory::write_memory_probe_native_report(native, memory::testing::good_short_report()));
    fs::path samples = m_home.path() / "memory-samples.json";
    auto text = platform::json::write(metrics::json_record::to_json(memory::testing::good_wrapper_sampling()),
        platform::json::Layout::Pretty);
    ASSERT_TRUE(text && platform::files::write_in_place(samples, *text));
    // The memory probe command takes a third path for its result. The out folder does not exist
    // yet, so the command has to create it.
    fs::path merged = m_home.path() / "out" / "merged.json";
    auto output
        = run({ "--finalize-memory-probe-report", native.string(), samples.string(), merged.string() });
    EXPECT_EQ(output.status.exit_code, 0) << output.standard_error;
    EXPECT_EQ(output.standard_output + output.standard_error, "");
    EXPECT_TRUE(file_bytes(merged).starts_with("{\n  \"report_version\": \"renderer-memory-probe.v1\""));

    // A native report of this platform never says OK: its checkpoints have no process counters.
    memory::MemoryProbeNativeReport here = memory::testing::good_short_report();
    for (auto& checkpoint : here.checkpoints)
        checkpoint.process_memory = system_info::ProcessMemorySnapshot::capture();
    // The failures are derived from the checkpoints, so this must follow the loop that replaces
    // their counters. Status and exit code are then set by hand to agree with them.
    here.failures = here.evidence_failures();
    here.status = memory::MemoryProbeStatus::Fail;
    here.exit_code = 2;
    ASSERT_TRUE(memory::write_memory_probe_native_report(native, here));
    memory::MemoryWrapperSampling sampling = memory::testing::good_wrapper_sampling();
    // The wrapper's record of the child's exit code is kept equal to the exit code in the native
    // report, 2.
    sampling.child_exit_code = 2;
    text = platform::json::write(metrics::json_record::to_json(sampling), platform::json::Layout::Pretty);
    ASSERT_TRUE(text && platform::files::write_in_place(samples, *text));
    output = run({ "--finalize-memory-probe-report", native.string(), samples.string(), merged.string() });
    // The 2 is the probe's own failure carried through; a report refused as inconsistent would not
    // end this way.
    EXPECT_EQ(output.status.exit_code, 2) << output.standard_error;
}

// The self-test's report on this machine; "ok" and the exit code agree, and nothing goes to standard error.
platform::json::Value self_test_report(const platform::process::Output& output)
{
    EXPECT_EQ(output.standard_error, "");
    EXPECT_TRUE(output.standard_output.ends_with("}\n"));
    auto tree = platform::json::parse(output.standard_output);
    EXPECT_TRUE(tree) << output.standard_output;
    if (!tree)
        return {};
    // "ok" must be present as a boolean, since it is read without a check: true goes with exit
    // code 0, false with 1.
    EXPECT_EQ(output.status.exit_code, *tree->find("ok")->as_bool() ? 0 : 1);
    return *tree;
}

// Gives nothing both for a check that passed and for a name that is not in the report, so a
// comparison with an expected message fails in either case.
std::optional<std::string> self_test_error(const platform::json::Value& report, std::string_view name)
{
    for (const auto& check : *report.find("checks")->as_array()) {
        if (*check.find("name")->as_string() == name && check.find("error"))
            return *check.find("error")->as_string();
    }
    return std::nullopt;
}

TEST_F(OfflineReportCommands, PlatformSelfTest)
{
    // The shell check runs a real login shell.
    auto report
        = self_test_report(run_report_tool(m_home, { "--platform-self-test" }, std::nullopt, "/bin/sh"));
    // Gathers every required check that failed into one text, so that a failing test names them
    // all at once. Optional checks are left out.
    std::string failed;
    for (const auto& check : *report.find("checks")->as_array()) {
        if (*check.find("required")->as_bool() && check.find("error"))
            failed += *check.find("name")->as_string() + ": " + *check.find("error")->as_string() + "\n";
    }
    // The Secret Service is the one facility a bare test session may lack.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
        EXPECT_EQ(failed, "");
    }

    // A PATH whose git does not answer: the required check fails and so does the run. The login shell
    // answers nothing here, so that its PATH does not go before this one.
    fs::path bin = m_home.path() / "bin";
    fs::create_directories(bin);
    // The script needs the chmod below, as a PATH search does not run a file without execute
    // permission. Its interpreter is given by absolute path, so it starts even though PATH holds
    // only this folder.
    ASSERT_TRUE(platform::files::write_in_place(bin / "git", "#!/bin/sh\nexit 127\n"));
    ::chmod((bin / "git").c_str(), 0755);
    auto broken_git = run_report_tool(m_home, { "--platform-self-test" }, bin.string());
    EXPECT_EQ(broken_git.status.exit_code, 1);
    auto broken = self_test_report(broken_git);
    EXPECT_EQ(self_test_error(broken, "git"), "git exited exit status: 127");
}

} // namespace
