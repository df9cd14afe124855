// The real executable, run as a child process with its data folder in a temporary folder.
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// What one finished run leaves to check: its exit status and captured streams, and the folder
// where it would keep its data. The path is worked out rather than looked up, so it may name a
// folder the run never made.
struct DesktopRun {
    platform::process::Output output;
    fs::path data_folder;
};

// Blocks until the child ends. The caller owns the home folder and must keep it alive while it
// looks at the files; two runs given the same home share what the first one left there.
DesktopRun run_desktop(const platform::TempFolder& home, std::vector<std::string> arguments,
    std::vector<platform::process::EnvironmentChange> more_environment = {})
{
    // Each variable that could lead to the real user's folders is pointed into the temporary home,
    // or removed where the value is nullopt, so a run neither reads nor changes the machine's own
    // profile.
    platform::process::Command command {
        .program = ORVILAN_DESKTOP_BINARY,
        .arguments = std::move(arguments),
        .environment = {
            { "HOME", home.path().string() },
            { "XDG_DATA_HOME", (home.path() / "data").string() },
            { "XDG_CONFIG_HOME", (home.path() / "config").string() },
            { "LOCALAPPDATA", std::nullopt },
            { "SHELL", "/bin/true" }, // a login shell that answers nothing, at once
        },
    };
    for (auto& entry : more_environment)
        command.environment.push_back(std::move(entry));
    // The limit keeps a run that does open a window, and so waits to be closed, from hanging the
    // tests.
    auto output = platform::process::run(command, { .timeout = std::chrono::seconds(60) });
    // EXPECT, since ASSERT needs a function returning void. The error text is evaluated only when
    // the check fails, so it is not asked of a run that succeeded.
    EXPECT_TRUE(output) << output.error().text();
    // If the child could not be run, an empty Output lets the caller's own checks go on. The
    // folder follows from the XDG_DATA_HOME set above.
    return { output ? std::move(*output) : platform::process::Output {},
        home.path() / "data" / "ORVILAN-preview" };
}

// A final newline adds no empty line: "a\nb\n" gives two lines, as does "a\nb", and empty text
// gives none. Blank lines in between do count, so the exact line counts below also catch stray
// ones.
std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    std::istringstream stream { std::string(text) };
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Counts every entry in the logs folder, whatever its name, so an unexpected extra file shows up
// too.
size_t report_count(const fs::path& data_folder)
{
    std::error_code error;
    size_t count = 0;
    // Given an error code, the constructor does not throw when the folder is missing; the loop
    // ends at once and the count is 0, which is what runs without a report expect.
    for (fs::directory_iterator entry(data_folder / "logs", error), end; !error && entry != end; ++entry)
        ++count;
    return count;
}

// The rest of a line that starts with this is the path of the crash report.
constexpr std::string_view DETAILS = "orvilan-desktop: details in ";

TEST(DesktopCommandLine, FailuresPrintTheErrorAndExit4)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string_view error;
        // Whether a second line on standard error and one file in the logs folder are expected. In
        // the table the install, validate and finalize options print the error alone, even when
        // their arguments are malformed.
        bool crash_report;
    };
    // run_desktop sets no working folder, so the relative names r.json, n and s must not exist
    // where the child starts.
    const Case cases[] = {
        { { "--install-velk-runtime" }, "Updates are not in this build.", false },
        { { "--install-velk-runtime", "now" },
            "unsupported command-line arguments: --install-velk-runtime now", false },
        { { "--git", "extra" }, "unsupported command-line arguments: --git extra", true },
        { { "--validate-report" }, "unsupported command-line arguments: --validate-report", false },
        { { "--finalize-report", "a" }, "unsupported command-line arguments: --finalize-report a", false },
        { { "--validate-report", "r.json" }, "read native report r.json: No such file or directory", false },
        { { "--finalize-report", "r.json", "s.json" }, "read native report r.json: No such file or directory",
            false },
        { { "--finalize-memory-probe-report", "n", "s", "o" },
            "native and wrapper memory evidence are both unavailable: native=read native memory report n: No "
            "such "
            "file or directory; wrapper=read wrapper memory samples s: No such file or directory",
            false },
        { { "--GIT" }, "unsupported command-line arguments: --GIT", true },
        { { "--gjt" }, "unsupported command-line arguments: --gjt", true },
        { { "--report", "r", "--benchmark" }, "unsupported command-line arguments: --report r --benchmark",
            true },
        { { "--timing-probe" }, "--report is required in benchmark mode", true },
        { { "--benchmark", "--report", "r", "--binary-size-bytes", "-1" },
            "--binary-size-bytes must be an integer: invalid digit found in string", true },
        { { "--memory-probe", "--report", "r" }, "--memory-probe requires --profile short|soak", true },
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& argument : c.arguments)
            joined += argument + " ";
        SCOPED_TRACE(joined);
        // A fresh home for each row, so the report count is that of this run alone.
        platform::TempFolder home;
        DesktopRun run = run_desktop(home, c.arguments);
        EXPECT_EQ(run.output.status.exit_code, 4);
        EXPECT_EQ(run.output.standard_output, "");
        auto lines = lines_of(run.output.standard_error);
        // ASSERT guards the indexing below; a wrong count ends the whole test, not just this row.
        ASSERT_EQ(lines.size(), c.crash_report ? 2u : 1u) << run.output.standard_error;
        EXPECT_EQ(lines[0], "orvilan-desktop: " + std::string(c.error));
        EXPECT_EQ(report_count(run.data_folder), c.crash_report ? 1u : 0u);
        if (c.crash_report) {
            EXPECT_TRUE(lines[1].starts_with(DETAILS)) << lines[1];
            EXPECT_TRUE(fs::is_regular_file(lines[1].substr(DETAILS.size()))) << lines[1];
        }
    }
}

TEST(DesktopCommandLine, WindowRunsWithoutADisplaySayWhyAndExit4)
{
    struct Case {
        std::vector<std::string> arguments;
        // nullopt removes DISPLAY and a value sets it; the two fail with different messages.
        std::optional<std::string> display;
        std::string_view error;
    };
    const Case cases[] = {
        { {}, std::nullopt, "cannot open a window: no X display (DISPLAY is not set)" },
        { { "--benchmark", "--report", "REPORT" }, std::nullopt,
            "cannot open a window: no X display (DISPLAY is not set)" },
        { { "--memory-probe", "--profile", "short", "--report", "REPORT" }, ":65000",
            "cannot open a window: could not connect to display :65000" },
        { { "--git" }, ":65000", "cannot open a window: could not connect to display :65000" },
    };
    for (const Case& c : cases) {
        // front() on an empty vector is undefined, and the first row has no arguments.
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        platform::TempFolder home;
        std::vector<std::string> arguments = c.arguments;
        // The report path is known only once this row's folder exists, so the table holds the word
        // REPORT and it is swapped in a copy here.
        std::replace(
            arguments.begin(), arguments.end(), std::string("REPORT"), (home.path() / "r.json").string());
        // Forcing xcb and removing WAYLAND_DISPLAY keeps the outcome the same on a machine with a
        // desktop session running.
        DesktopRun run = run_desktop(home, arguments,
            { { "QT_QPA_PLATFORM", "xcb" }, { "DISPLAY", c.display }, { "WAYLAND_DISPLAY", std::nullopt } });
        EXPECT_EQ(run.output.status.exit_code, 4) << "not an abort inside the toolkit";
        auto lines = lines_of(run.output.standard_error);
        ASSERT_EQ(lines.size(), 2u) << run.output.standard_error;
        EXPECT_EQ(lines[0], "orvilan-desktop: " + std::string(c.error));
        EXPECT_TRUE(lines[1].starts_with(DETAILS)) << lines[1];
        EXPECT_EQ(report_count(run.data_folder), 1u);
        EXPECT_FALSE(fs::exists(home.path() / "r.json")) << "a run that never started reports nothing";
    }
}

TEST(DesktopCommandLine, CrashReportOfAFailedMode)
{
    platform::TempFolder home;
    DesktopRun run = run_desktop(home, { "--git", "extra" });
    auto stderr_lines = lines_of(run.output.standard_error);
    ASSERT_EQ(stderr_lines.size(), 2u) << run.output.standard_error;
    EXPECT_EQ(stderr_lines[0], "orvilan-desktop: unsupported command-line arguments: --git extra");
    ASSERT_TRUE(stderr_lines[1].starts_with(DETAILS));
    fs::path report = stderr_lines[1].substr(DETAILS.size());
    EXPECT_EQ(report.parent_path(), run.data_folder / "logs");
    EXPECT_TRUE(report.filename().string().starts_with("crash-"));
    EXPECT_TRUE(report.filename().string().ends_with(".log"));

    auto text = platform::files::read_bytes(report, 1 << 20);
    ASSERT_TRUE(text) << text.error().text();
    auto lines = lines_of(*text);
    // The exact count also means that the message takes a single line.
    ASSERT_EQ(lines.size(), 8u) << *text;
    EXPECT_EQ(lines[0], "ORVILAN desktop crash report");
    EXPECT_EQ(lines[1], "kind: error");
    EXPECT_TRUE(lines[2].starts_with("when: ") && lines[2].ends_with(" UTC")) << lines[2];
    // The time differs on each run, so only its length is compared: 33 characters, which holds the
    // milliseconds to three digits.
    EXPECT_EQ(lines[2].size(), std::string_view("when: 2026-01-05 10:11:12.345 UTC").size());
    EXPECT_TRUE(lines[3].starts_with("version: v0.1.0 (orvilan_desktop 0.1.0, commit ")) << lines[3];
    std::string name = report.filename().string();
    // The pid is the last piece of the name. The 5 takes off the dash and ".log": in
    // "crash-1-4321.log", 16 characters with the last dash at 7, it starts at 8 and is 16 - 7 - 5
    // = 4 long, "4321".
    std::string pid = name.substr(name.rfind('-') + 1, name.size() - name.rfind('-') - 5);
    EXPECT_EQ(lines[4], "pid: " + pid);
    EXPECT_EQ(lines[5], "command: " + std::string(ORVILAN_DESKTOP_BINARY) + " --git extra");
    EXPECT_EQ(lines[6], "thread: main");
    EXPECT_EQ(lines[7], "message: unsupported command-line arguments: --git extra");
}

TEST(DesktopCommandLine, WindowRunsSeedTheDevelopmentProfileAndToolsDoNot)
{
    platform::TempFolder home;
    fs::path stable = home.path() / "data" / "ORVILAN";
    fs::create_directories(stable);
    ASSERT_TRUE(platform::files::write_in_place(stable / "brain-settings.json", "{}"));

    // The tool must run first: both runs share this home, and the window run leaves the marker
    // behind.
    DesktopRun tool = run_desktop(home, { "--validate-report", "r.json" });
    EXPECT_FALSE(fs::exists(tool.data_folder / ".seeded-from-stable"));

    // A window that fails at once, for want of a display: a built one would run until it is closed.
    DesktopRun window
        = run_desktop(home, { "--memory" }, { { "QT_QPA_PLATFORM", "xcb" }, { "DISPLAY", std::nullopt } });
    EXPECT_TRUE(fs::exists(window.data_folder / ".seeded-from-stable"));
    // The marker alone would not show that the stable profile's contents were copied.
    EXPECT_TRUE(fs::exists(window.data_folder / "brain-settings.json"));
}

TEST(DesktopCommandLine, ASeedingFailureIsPrintedAndStartUpGoesOn)
{
    platform::TempFolder home;
    fs::create_directories(home.path() / "data");
    // A plain file where the data folder belongs makes the seeding fail.
    ASSERT_TRUE(platform::files::write_in_place(home.path() / "data" / "ORVILAN-preview", "not a folder"));
    // A display that does not exist stops the run where it opens its window, past the seeding.
    DesktopRun run = run_desktop(home, { "--memory" },
        { { "QT_QPA_PLATFORM", "xcb" }, { "DISPLAY", ":65000" }, { "WAYLAND_DISPLAY", std::nullopt } });
    auto lines = lines_of(run.output.standard_error);
    // At least two, not exactly: no logs folder can be made under a plain file, so the details
    // line is not counted on.
    ASSERT_GE(lines.size(), 2u) << run.output.standard_error;
    EXPECT_TRUE(lines[0].starts_with("orvilan-desktop: could not seed the dev profile: ")) << lines[0];
    // Searched in the whole output, as only the seeding message has a fixed place, the first line.
    EXPECT_NE(run.output.standard_error.find("could not connect to display"), std::string::npos)
        << run.output.standard_error;
}

} // namespace
