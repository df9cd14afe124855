/*
 * Checks crash reports from two sides. The CrashLog tests call the library in this process:
 * reading times out of file names, pruning, building the report text and writing the file. The
 * CrashLogInstalled tests start a helper program as a child whose data folder is a temporary one,
 * let it fail in a chosen way, and then read whatever report it left there. Times in file names
 * tie the parts together, since pruning ranks reports by them.
 */
#include "shell/crash_log.hpp"

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"
#include "platform/thread.hpp"
#include "platform/time.hpp"
#include "shell/build_info.hpp"
#include "shell/crash_log_detail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace crash_log {
namespace {

namespace fs = std::filesystem;

// Any failure to read becomes a visible text, so a comparison fails with "<missing>" in its
// message instead of dereferencing an absent value. The limit passed is 1 MiB.
std::string read(const fs::path& path)
{
    auto text = platform::files::read_bytes(path, 1 << 20);
    return text ? *text : "<missing>";
}

// Splits at line feeds and drops them. A final line feed adds no empty last element, so "a\n\nb\n"
// gives "a", "" and "b"; tests that care about the end of a text must look at the text itself.
std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    std::istringstream stream { std::string(text) };
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The set removes the directory's unspecified order from comparisons. This iterator gets no error
// code, so a folder that cannot be opened throws and fails the test.
std::set<std::string> names_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Opening the folder reports through the error code, so a folder that was never created gives an
// empty list. The order of the result is unspecified, so index it only when one report is
// expected.
std::vector<fs::path> reports_in(const fs::path& folder)
{
    std::vector<fs::path> reports;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        reports.push_back(entry.path());
    return reports;
}

// Keeps the low 64 bits only. CrashTime is wider than that, so a test of a larger value has to
// check the upper half separately.
uint64_t as_u64(CrashTime time)
{
    return static_cast<uint64_t>(time);
}

TEST(CrashLog, CrashTimeComesFromTheName)
{
    struct Case {
        std::string_view name;
        uint64_t time;
    };
    // The digits must fill the whole stretch between "crash-" and the next hyphen, or the end of
    // the name. "crash-12" therefore reads as 12, while in "crash-17.log" the stretch is "17.log"
    // and gives 0. One leading plus sign is accepted, but not without digits after it, and the
    // prefix is case-sensitive.
    const Case cases[] = {
        { "crash-1700000000000-42.log", 1700000000000 },
        { "crash-+17-1.log", 17 },
        { "crash-17.log", 0 },
        { "crash-abc-1.log", 0 },
        { "crash-.log", 0 },
        { "crash-+-1.log", 0 },
        { "crash-12", 12 },
        { "Crash-1-1.log", 0 },
        { "notes.log", 0 },
        { "crash-\xff-1.log", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(as_u64(crash_time(fs::path("/logs") / std::string(c.name))), c.time);
    }
    // Past 64 bits the number still reads; past 128 bits it counts as 0.
    CrashTime big = crash_time("crash-18446744073709551616-1.log");
    // The name holds 2^64, which sets just the lowest bit of the upper half. A reader limited to
    // 64 bits could not produce this 1.
    EXPECT_EQ(static_cast<uint64_t>(big >> 64), 1u);
    EXPECT_EQ(as_u64(crash_time("crash-340282366920938463463374607431768211456-1.log")), 0u);
    // This is 2^128 - 1, the largest value that fits, so its low half is all ones. The name tested
    // just before is one higher and falls back to 0.
    EXPECT_EQ(as_u64(crash_time("crash-340282366920938463463374607431768211455-1.log")), ~uint64_t(0));
}

TEST(CrashLog, PruneKeepsTheNewestTwentyByName)
{
    platform::TempFolder folder;
    std::set<std::string> kept;
    // These have the right prefix and extension but no readable time, so they count as time 0 and
    // go before any numbered report.
    std::set<std::string> deleted = { "crash-abc-1.log", "crash-.log", "crash-+-1.log" };
    // Numbered 1..25, written newest first so that modification times disagree with the names.
    for (int number = 25; number >= 1; --number) {
        // Numbers without leading zeros also tell number order from text order: as text,
        // "crash-10-7.log" sorts before "crash-6-7.log", which would delete the wrong files.
        std::string name = "crash-" + std::to_string(number) + "-7.log";
        ASSERT_TRUE(platform::files::write_in_place(folder.path() / name, "x"));
        (number > 5 ? kept : deleted).insert(name);
    }
    for (const std::string& name : deleted)
        ASSERT_TRUE(platform::files::write_in_place(folder.path() / name, "x"));
    // Each name misses the pattern in one way: the extension, the prefix, or the case of the
    // prefix. They must neither be deleted nor use up one of the kept places.
    const std::set<std::string> ignored = { "crash-1-1.txt", "notes.log", "Crash-1-1.log" };
    for (const std::string& name : ignored)
        ASSERT_TRUE(platform::files::write_in_place(folder.path() / name, "x"));
    fs::create_directory(folder.path() / "crash-0-0.log"); // a folder: counted, but never deleted
    // 25 numbered + 3 unreadable + 1 folder = 29 candidates: the 9 oldest go, the folder fails to.

    prune(folder.path());

    // Numbers 6 to 25 stay. The folder stays on top of those twenty, because a deletion that fails
    // is not made up for by deleting the next oldest report.
    std::set<std::string> expected = kept;
    expected.insert(ignored.begin(), ignored.end());
    expected.insert("crash-0-0.log");
    EXPECT_EQ(names_in(folder.path()), expected);
}

// An error report ends after its message. The location and backtrace are passed in here to show
// that this kind leaves them out.
TEST(CrashLog, ErrorReportsEndWithTheMessageLine)
{
    std::string text = report_text(ReportKind::Error, "cannot read: gone", "ignored:1:1", "main", "frame");
    auto lines = lines_of(text);
    // This has to be a fatal check, because the lines below index up to 7.
    ASSERT_EQ(lines.size(), 8u) << text;
    EXPECT_EQ(lines[0], "ORVILAN desktop crash report");
    EXPECT_EQ(lines[1], "kind: error");
    EXPECT_TRUE(lines[2].starts_with("when: ") && lines[2].ends_with(" UTC")) << lines[2];
    EXPECT_EQ(lines[3],
        "version: v0.1.0 (orvilan_desktop 0.1.0, commit "
            + std::string(build_info::DesktopBuildInfo::current().commit) + ")");
    EXPECT_EQ(lines[4], "pid: " + std::to_string(::getpid()));
    EXPECT_TRUE(lines[5].starts_with("command: ")) << lines[5];
    EXPECT_NE(lines[5].find("orvilan_shell_tests"), std::string::npos) << lines[5];
    EXPECT_EQ(lines[6], "thread: main");
    EXPECT_EQ(lines[7], "message: cannot read: gone");
    // Splitting into lines hides the final line feed, so the raw text is checked for it as well.
    EXPECT_TRUE(text.ends_with("message: cannot read: gone\n"));
}

// A message with a line feed is written as it is and takes up two lines, which shifts everything
// after it. The test therefore compares the whole tail instead of numbered lines. The backtrace is
// passed without a final line feed and the report adds one.
TEST(CrashLog, PanicReportsAddLocationAndBacktrace)
{
    std::string text
        = report_text(ReportKind::Panic, "line one\nline two", "src/a.cpp:10:5", "orvilan-git", "0# f\n1# g");
    std::string tail = "thread: orvilan-git\n"
                       "message: line one\nline two\n"
                       "location: src/a.cpp:10:5\n"
                       "\nbacktrace:\n"
                       "0# f\n1# g\n";
    EXPECT_TRUE(text.ends_with(tail)) << text;
    EXPECT_TRUE(text.starts_with("ORVILAN desktop crash report\nkind: panic\n"));
}

TEST(CrashLog, CivilTimeMatchesTheCalendar)
{
    // Read as milliseconds since 1970, these sit on edges: the last millisecond of the first
    // second and of the first day, leap days in 2000 and 2024, the start of 2100, and the step
    // from year 9999 to the five-digit year 10000.
    const int64_t times[] = { 0, 1, 999, 86399999, 951782400000, 1709210096789, 4102444800000,
        253402300799999, 253402300800000 };
    for (int64_t time : times) {
        SCOPED_TRACE(time);
        char buffer[detail::CIVIL_TIME_BYTES];
        size_t length = detail::format_civil_time(time, buffer);
        // The string is built from the returned length, so nothing here depends on a terminating
        // zero in the buffer. The platform formatter serves as the reference for the expected
        // text.
        EXPECT_EQ(std::string(buffer, length),
            platform::time::format_date_time(
                time, platform::time::Zone::Utc, platform::time::Precision::Milliseconds));
    }
}

// Both new reports carry the current time and outrank the planted ones. With twenty kept, 8 to 25
// remain beside them and 1 to 7 go.
TEST(CrashLog, WriteReportNamesTheFileAndPrunes)
{
    platform::TempFolder folder;
    fs::path logs = folder.path() / "a" / "logs";
    fs::create_directories(logs);
    for (int number = 1; number <= 25; ++number)
        ASSERT_TRUE(
            platform::files::write_in_place(logs / ("crash-" + std::to_string(number) + "-1.log"), "old"));
    // Taken before the first write, so it is a lower bound for the time in that report's name.
    int64_t before = platform::time::unix_time_ms();
    auto first = write_report(logs, "first");
    auto second = write_report(logs, "second");
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_NE(*first, *second) << "two reports in one millisecond keep both";
    EXPECT_EQ(read(*first), "first");
    EXPECT_EQ(read(*second), "second");
    std::string suffix = "-" + std::to_string(::getpid()) + ".log";
    EXPECT_TRUE(first->filename().string().ends_with(suffix));
    EXPECT_GE(as_u64(crash_time(*first)), uint64_t(before));
    EXPECT_EQ(reports_in(logs).size(), KEPT_REPORTS);

    // The planted report 25 is a regular file that survived the pruning, so no folder can exist at
    // that path and the write has to fail.
    auto blocked = write_report(folder.path() / "a" / "logs" / "crash-25-1.log" / "inside", "x");
    EXPECT_FALSE(blocked);
}

TEST(CrashLog, ThreadNames)
{
    EXPECT_EQ(thread_name(), "main");
    std::string worker_name;
    std::string named_worker;
    // join() finishes before worker_name is read, so the write through the reference cannot race
    // with the check.
    std::thread([&] { worker_name = thread_name(); }).join();
    {
        // The inner scope destroys the handle before named_worker is read, so the check below
        // relies on that destructor waiting for the thread.
        auto thread = platform::NamedThread::spawn("orvilan-git", [&] { named_worker = thread_name(); });
    }
    EXPECT_EQ(worker_name, "unnamed");
    EXPECT_EQ(named_worker, "orvilan-git");
}

// The helper program fails in the named way with the crash log installed.
struct HelperRun {
    platform::process::Output output;
    std::vector<fs::path> reports;
};

// Runs the helper to its end in the given data folder and collects the reports found there
// afterwards. Pass a fresh folder unless older reports are part of the test, because the list does
// not tell them apart.
HelperRun run_helper(std::string_view mode, const fs::path& data_home)
{
    platform::process::Command command {
        .program = ORVILAN_CRASH_HELPER,
        .arguments = { std::string(mode) },
        .environment = { { "XDG_DATA_HOME", data_home.string() }, { "LOCALAPPDATA", std::nullopt } },
    };
    auto output = platform::process::run(command, { .timeout = std::chrono::seconds(60) });
    // A fatal gtest assertion cannot be used in a function that returns a value. After a failed
    // start the run goes on with an empty Output, and the caller's own checks fail too.
    EXPECT_TRUE(output) << output.error().text();
    HelperRun run { output ? std::move(*output) : platform::process::Output {}, {} };
    run.reports = reports_in(data_home / "ORVILAN-preview" / "logs");
    return run;
}

// Each failure must leave one report that names the right thread and message, and must still end
// the process the way it would end without the crash log.
TEST(CrashLogInstalled, FatalFailuresLeaveOneReportEach)
{
    struct Case {
        std::string_view mode;
        // Each row sets either signal or exit_code and leaves the other empty. An exception in a
        // named worker ends only that thread, so those rows expect exit code 0.
        std::optional<int> signal;
        std::optional<int> exit_code;
        std::string_view thread;
        std::string_view message;
        std::string_view previous_handler_output; // on standard error, or standard output
    };
    // The two overflow rows exhaust the stack of the main thread and of a named thread. A signal
    // handler can run then only on an alternate stack, so each kind of thread needs one for its
    // report to appear.
    const Case cases[] = {
        { "worker", std::nullopt, 0, "orvilan-git", "boom", "orvilan: thread orvilan-git failed: boom" },
        { "worker-throw-int", std::nullopt, 0, "orvilan-git", "(a panic without a message)",
            "orvilan: thread orvilan-git failed: (a panic without a message)" },
        { "worker-throw-text", std::nullopt, 0, "orvilan-git", "a static text",
            "orvilan: thread orvilan-git failed: a static text" },
        { "worker-throw-empty", std::nullopt, 0, "orvilan-git", "(a panic without a message)",
            "orvilan: thread orvilan-git failed: (a panic without a message)" },
        { "throw-exception", SIGABRT, std::nullopt, "main", "the fixture is broken",
            "terminate called after throwing an instance of 'std::runtime_error'" },
        { "throw-text", SIGABRT, std::nullopt, "main", "a static text", "terminate called after throwing" },
        { "throw-int", SIGABRT, std::nullopt, "main", "(a panic without a message)",
            "terminate called after throwing" },
        { "segv", SIGSEGV, std::nullopt, "main", "fatal signal SIGSEGV", "" },
        { "abort", SIGABRT, std::nullopt, "main", "fatal signal SIGABRT", "" },
        { "overflow", SIGSEGV, std::nullopt, "main", "fatal signal SIGSEGV", "" },
        { "worker-overflow", SIGSEGV, std::nullopt, "orvilan-git", "fatal signal SIGSEGV", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new folder for each row makes the count of reports below belong to this run alone.
        platform::TempFolder data_home;
        HelperRun run = run_helper(c.mode, data_home.path());
        EXPECT_EQ(run.output.status.signal, c.signal);
        EXPECT_EQ(run.output.status.exit_code, c.exit_code);
        EXPECT_NE(run.output.standard_error.find(c.previous_handler_output), std::string::npos)
            << run.output.standard_error;
        // An uncaught exception ends in abort(), which raises SIGABRT after the terminate handler
        // has run. One failure thus passes two places that could report it, and only the first may
        // write, with the exception's message.
        ASSERT_EQ(run.reports.size(), 1u);
        std::string text = read(run.reports[0]);
        auto lines = lines_of(text);
        // Eight header lines, a blank line, the backtrace heading and at least one frame make 11.
        ASSERT_GE(lines.size(), 11u) << text;
        EXPECT_EQ(lines[0], "ORVILAN desktop crash report");
        EXPECT_EQ(lines[1], "kind: panic");
        std::string name = run.reports[0].filename().string();
        // Takes the text between the last hyphen and ".log"; the 5 covers the hyphen and the four
        // characters of the extension. For "crash-1700000000000-42.log" the hyphen is at 19 and
        // the size is 26, so 26 - 19 - 5 = 2 characters remain: "42".
        std::string pid = name.substr(name.rfind('-') + 1, name.size() - name.rfind('-') - 5);
        EXPECT_EQ(lines[4], "pid: " + pid) << name;
        EXPECT_EQ(lines[5], "command: " + std::string(ORVILAN_CRASH_HELPER) + " " + std::string(c.mode));
        EXPECT_EQ(lines[6], "thread: " + std::string(c.thread));
        EXPECT_EQ(lines[7], "message: " + std::string(c.message));
        EXPECT_EQ(lines[8], "");
        EXPECT_EQ(lines[9], "backtrace:");
        EXPECT_TRUE(text.ends_with("\n") && !text.ends_with("\n\n")) << text;
        // "worker-overflow" is left out on purpose by this condition: its signal ends the whole
        // process before the helper could print anything.
        if (c.mode.starts_with("worker-throw") || c.mode == "worker") {
            EXPECT_EQ(run.output.standard_output, "still running\n");
        }
    }
}

// With 23 old reports and twenty kept, installing alone must delete 1 to 3. Number 4 is the oldest
// that stays, so the last two checks sit on either side of the limit.
TEST(CrashLogInstalled, InstallingPrunesReportsThatSignalsLeft)
{
    platform::TempFolder data_home;
    fs::path logs = data_home.path() / "ORVILAN-preview" / "logs";
    fs::create_directories(logs);
    for (int number = 1; number <= 23; ++number)
        ASSERT_TRUE(
            platform::files::write_in_place(logs / ("crash-" + std::to_string(number) + "-1.log"), "x"));
    HelperRun run = run_helper("nothing", data_home.path()); // installs, fails in no way
    EXPECT_EQ(run.output.status.exit_code, 3);
    EXPECT_EQ(run.reports.size(), KEPT_REPORTS);
    EXPECT_FALSE(fs::exists(logs / "crash-3-1.log"));
    EXPECT_TRUE(fs::exists(logs / "crash-4-1.log"));
}

// With no variable left to derive a data folder from, the failure must still end in SIGABRT and
// still print the standard library's terminate message.
TEST(CrashLogInstalled, NoDataFolderMeansNoReport)
{
    platform::process::Command command {
        .program = ORVILAN_CRASH_HELPER,
        .arguments = { "throw-exception" },
        .environment
        = { { "XDG_DATA_HOME", std::nullopt }, { "LOCALAPPDATA", std::nullopt }, { "HOME", std::nullopt } },
    };
    auto output = platform::process::run(command, { .timeout = std::chrono::seconds(60) });
    ASSERT_TRUE(output) << output.error().text();
    EXPECT_EQ(output->status.signal, SIGABRT);
    EXPECT_NE(output->standard_error.find("terminate called after throwing"), std::string::npos);
}

} // namespace
} // namespace crash_log
