#include "git_view/cli.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "platform/process.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace git_view::cli {

using live_diff::transcript::lossy_utf8;
using live_diff::transcript::task_text;
using live_diff::transcript::trim_white_space;

namespace {

constexpr size_t OUTPUT_LIMIT = 32 * 1024 * 1024;
constexpr std::string_view OUTPUT_TOO_LARGE = "git wrote more than 32 MiB of output";
constexpr size_t ERROR_LIMIT = 64 * 1024;

// The user's own GIT_CONFIG_COUNT entries stay; ours comes after them, so it wins. A count that
// cannot be one (not a number, or past what git accepts) is replaced by ours alone: counting on past
// it would wrap, or make git refuse every run.
size_t configured_count()
{
    const char* text = std::getenv("GIT_CONFIG_COUNT");
    if (!text)
        return 0;
    std::string_view view(text);
    size_t count = 0;
    auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), count);
    if (error != std::errc() || end != view.data() + view.size() || count >= size_t(INT32_MAX))
        return 0;
    return count;
}

// A repository's own configuration may name a program for `git status` to run (core.fsmonitor).
// The folders we run in come from agent transcripts, so that setting is forced off through git's
// environment configuration, which leaves the argument list as it is.
std::vector<platform::process::EnvironmentChange> environment()
{
    size_t index = configured_count();
    std::string slot = std::to_string(index);
    return {
        { "GIT_OPTIONAL_LOCKS", "0" },
        { "LC_ALL", "C" },
        { "GIT_TERMINAL_PROMPT", "0" },
        { "GIT_CONFIG_KEY_" + slot, "core.fsmonitor" },
        { "GIT_CONFIG_VALUE_" + slot, "false" },
        { "GIT_CONFIG_COUNT", std::to_string(index + 1) },
    };
}

std::string failure_message(std::string_view standard_error)
{
    std::string text = lossy_utf8(standard_error);
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = trim_white_space(line);
        if (!line.empty())
            return task_text(line);
    }
    return task_text("git failed");
}

// The worker's switch: its many runs (a load is several) need not each carry it.
thread_local std::shared_ptr<const platform::process::StopSwitch> THREAD_STOP;

} // namespace

std::string GitError::text() const
{
    switch (kind) {
    case Kind::NotInstalled:
        return "git is not installed or not on PATH";
    case Kind::Failed:
        return message;
    case Kind::TimedOut:
        return "git took too long";
    case Kind::CouldNotRun:
        return "git could not run: " + message;
    case Kind::FolderGone:
        return "the folder " + message + " is gone";
    }
    return message;
}

void stop_thread_runs_with(std::shared_ptr<const platform::process::StopSwitch> stop)
{
    THREAD_STOP = std::move(stop);
}

GitResult<std::string> run(const std::filesystem::path& folder, const std::vector<std::string>& arguments)
{
    return run_with_time_limit(folder, arguments, TIME_LIMIT);
}

GitResult<std::string> run_with_time_limit(const std::filesystem::path& folder,
    const std::vector<std::string>& arguments, std::chrono::milliseconds limit)
{
    platform::process::Command command { .program = "git",
        .arguments = FIXED_ARGUMENTS,
        .working_folder = folder,
        .environment = environment(),
        .standard_input = platform::process::Stdio::Null,
        .standard_output = platform::process::Stdio::Pipe,
        .standard_error = platform::process::Stdio::Pipe };
    command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
    // Both pipes are drained together, so git never waits on a full standard error pipe while
    // we wait for its standard output. Output past the limit closes its pipe, so git fails on
    // its next write instead of a cut listing passing for a whole one.
    auto output = platform::process::run(command,
        { .output_limit = OUTPUT_LIMIT,
            .error_limit = ERROR_LIMIT,
            .close_output_at_limit = true,
            .timeout = limit,
            .stop = THREAD_STOP.get() });
    if (!output) {
        // A session's folder may have been deleted since the agent worked there: the system's "No such
        // file or directory" would read as if git itself were missing.
        std::error_code ignored;
        if (!std::filesystem::exists(folder, ignored))
            return GitError::folder_gone(lossy_utf8(folder.native()));
        if (platform::process::is_program_not_found(output.error()))
            return GitError::not_installed();
        return GitError::could_not_run(output.error().chain().back());
    }
    if (output->stopped)
        return GitError::could_not_run("it was stopped");
    if (output->timed_out)
        return GitError::timed_out();
    if (!output->status.success())
        return GitError::failed(failure_message(output->standard_error));
    // A git that wrote its last bytes before the pipe closed may still exit cleanly; its listing is
    // cut all the same.
    if (output->output_cut)
        return GitError::failed(std::string(OUTPUT_TOO_LARGE));
    return lossy_utf8(output->standard_output);
}

} // namespace git_view::cli
