/*
 * Prepares the process, turns the command line into a list without the program name, and picks one
 * mode, mainly by the first argument. A mode comes back with either an exit code, which becomes
 * the process's own, or an error, which `fail` prints and may also record as a crash report. The
 * crash log and the note about the profile come before the dispatch, because a mode may open
 * windows and write files.
 */
#include "app/main.hpp"

#include "app/main_detail.hpp"
#include "gui/platform/application.hpp"
#include "platform/thread.hpp"
#include "shell/app_paths.hpp"
#include "shell/crash_log.hpp"
#include "shell/shell_env.hpp"
#include "shell/updater.hpp"
#include "window_host/onboarding/store.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvilan_desktop {
namespace {

using app::DetachedWindow;

// Exit code of an error that went through `fail`; a mode that returns a code of its own bypasses
// it.
constexpr int FAILURE_EXIT_CODE = 4;

struct WindowFlag {
    std::string_view flag;
    app::Alone window;
};

// `dispatch` accepts one of these only as the sole argument. An entry may name more than one
// window, as `--studio` does.
constexpr std::array<WindowFlag, 7> WINDOW_FLAGS = { {
    { "--brain", { DetachedWindow::Brain } },
    { "--studio", { DetachedWindow::Brain, DetachedWindow::LiveDiff } },
    { "--plan", { DetachedWindow::Plan } },
    { "--git", { DetachedWindow::Git } },
    { "--memory", { DetachedWindow::Memory } },
    { "--canvas", { DetachedWindow::Canvas } },
    { "--live-diff", { DetachedWindow::LiveDiff } },
} };

// Failures of these leave no crash report: they are tools whose outcome the caller reads.
constexpr std::array<std::string_view, 5> NO_REPORT_FLAGS = { "--platform-self-test", "--validate-report",
    "--finalize-report", "--finalize-memory-probe-report", "--install-velk-runtime" };

template <size_t N> bool contains(const std::array<std::string_view, N>& flags, std::string_view argument)
{
    for (std::string_view flag : flags) {
        if (flag == argument)
            return true;
    }
    return false;
}

bool is_measurement_flag(std::string_view argument)
{
    return argument == "--benchmark" || argument == "--timing-probe" || argument == "--memory-probe";
}

// An unknown flag gives no value, which lets `dispatch` go on to the flags after it.
std::optional<app::Alone> window_flag(std::string_view argument)
{
    for (const WindowFlag& entry : WINDOW_FLAGS) {
        if (entry.flag == argument)
            return entry.window;
    }
    return std::nullopt;
}

// Joins the arguments with single spaces, so `--git` and `x` are reported as `--git x`.
Error unsupported(const std::vector<std::string>& arguments)
{
    std::string joined;
    for (const std::string& argument : arguments) {
        if (!joined.empty())
            joined += ' ';
        joined += argument;
    }
    return Error("unsupported command-line arguments: " + joined);
}

Result<int> run_measurement(const std::vector<std::string>& arguments, platform::time::Instant started)
{
    // `parse` gets the whole list, the flag included, and runs before the display check, so bad
    // options are reported even where there is no display.
    auto options = ORVILAN_TRY(benchmark::BenchmarkOptions::parse(arguments));
    ORVILAN_TRY(gui::Application::check_display());
    return detail::run_measurement(options, started);
}

Result<int> install_velk_runtime()
{
    ORVILAN_TRY(updater::install_velk_runtime_command());
    return 0;
}

Result<int> dispatch(const std::vector<std::string>& arguments, platform::time::Instant started)
{
    // Without a display Qt would abort the process; the failure path says why instead.
    if (arguments.empty()) {
        prepare_gui_launch();
        ORVILAN_TRY(gui::Application::check_display());
        return detail::run_main_window(started);
    }
    // The empty list has returned above, so there is a front element to refer to.
    const std::string& first = arguments.front();
    size_t count = arguments.size();
    // Measurement flags carry options of their own, so the parser judges the count. The flags
    // below need their exact count; `--git x` matches none of them and ends in `unsupported`.
    if (is_measurement_flag(first))
        return run_measurement(arguments, started);
    if (auto window = window_flag(first); window && count == 1) {
        prepare_gui_launch();
        ORVILAN_TRY(gui::Application::check_display());
        return detail::run_standalone_window(*window);
    }
    if (first == "--validate-report" && count == 2)
        return detail::validate_report(arguments[1]);
    if (first == "--finalize-report" && count == 3)
        return detail::finalize_report(arguments[1], arguments[2]);
    if (first == "--finalize-memory-probe-report" && count == 4)
        return detail::finalize_memory_probe_report(arguments[1], arguments[2], arguments[3]);
    if (first == "--platform-self-test" && count == 1)
        return detail::run_platform_self_test();
    if (first == "--install-velk-runtime" && count == 1)
        return install_velk_runtime();
    return unsupported(arguments);
}

int fail(const Error& error, const std::vector<std::string>& arguments)
{
    std::optional<std::filesystem::path> report;
    // The empty check must come first, as `front()` on an empty vector is undefined. Only the
    // first argument counts, so `--validate-report` with too many paths leaves no crash report
    // either.
    if (arguments.empty() || !contains(NO_REPORT_FLAGS, arguments.front()))
        report = crash_log::record_error(error);
    std::fprintf(stderr, "orvilan-desktop: %s\n", error.text().c_str());
    // Without a recorded report there is no path to name, and the message above stands alone.
    if (report)
        std::fprintf(stderr, "orvilan-desktop: details in %s\n", report->c_str());
    return FAILURE_EXIT_CODE;
}

} // namespace

int main(int argc, char** argv)
{
    platform::register_current_thread("main");
    (void)shell_env::import_login_path();
    crash_log::install();
    // Before anything writes a settings file: a fresh profile decides the first-run welcome tour.
    onboarding::store::note_profile();
    // The clock starts after the preparations above, so times counted from it leave them out.
    auto started = platform::time::Instant::now();
    // Skips the program name: with `argc` 3 the list holds `argv[1]` and `argv[2]`. With `argc` 0
    // the `min` keeps the start from passing the end, and the list is empty.
    std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    auto outcome = dispatch(arguments, started);
    if (outcome)
        return *outcome;
    return fail(outcome.error(), arguments);
}

void prepare_gui_launch()
{
    auto seeded = app_paths::seed_dev_profile();
    if (!seeded)
        std::fprintf(
            stderr, "orvilan-desktop: could not seed the dev profile: %s\n", seeded.error().text().c_str());
}

} // namespace orvilan_desktop
