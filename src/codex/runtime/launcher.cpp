/*
 * Finds an external program by building an ordered list of candidate paths and running those that
 * are regular files with `--version`, until one prints exactly the required string. `locate`
 * drives the search: it takes the list from `executable_candidates`, skips repeats, resolves links
 * and hands each path to `probe_version`, which polls the child against a deadline and returns its
 * trimmed output. A wrong version or a failed probe does not stop the search; the first of each
 * kind is remembered and reported if no candidate fits.
 */
#include "codex/runtime/launcher.hpp"

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "shell/process_launch.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace codex::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string trim(std::string_view text)
{
    auto space
        = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// The npm package's native binary for this machine.
fs::path package_binary(const fs::path& base)
{
#if defined(__aarch64__)
    constexpr std::string_view PACKAGE = "codex-linux-arm64";
    constexpr std::string_view TRIPLE = "aarch64-unknown-linux-musl";
#else
    constexpr std::string_view PACKAGE = "codex-linux-x64";
    constexpr std::string_view TRIPLE = "x86_64-unknown-linux-musl";
#endif
    return base / "lib" / "node_modules" / "@openai" / "codex" / "node_modules" / "@openai" / PACKAGE
        / "vendor" / TRIPLE / "bin" / "codex";
}

} // namespace

std::string LocateError::text() const
{
    return std::visit(
        [](const auto& error) -> std::string {
            using T = std::decay_t<decltype(error)>;
            if constexpr (std::is_same_v<T, NotFound>)
                return "Codex executable was not found. Run `" + std::string(INSTALL_HINT)
                    + "` or set an explicit codex path (" + std::to_string(error.checked)
                    + " safe candidates checked).";
            else if constexpr (std::is_same_v<T, Unsupported>)
                return error.path.string() + " reports " + error.version + "; ORVILAN requires "
                    + std::string(REQUIRED_VERSION) + ". Run `" + std::string(INSTALL_HINT)
                    + "` to install the compatible external CLI.";
            else
                return "could not run " + error.path.string() + ": " + error.error;
        },
        value);
}

std::vector<fs::path> executable_candidates(const settings::CodexClientSettings& settings)
{
    std::vector<fs::path> candidates;
    if (settings.executable_path)
        candidates.emplace_back(*settings.executable_path);
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        // Splits by hand so that empty entries survive: "/a::/b" gives /a/codex, ./codex and
        // /b/codex. The last piece has no colon after it and is added before the loop ends, so an
        // empty PATH still yields one entry.
        while (true) {
            size_t colon = rest.find(':');
            std::string_view directory = rest.substr(0, colon);
            // An empty entry means the working folder, as the shell reads it.
            candidates.push_back(fs::path(directory.empty() ? "." : std::string(directory)) / "codex");
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    std::vector<fs::path> bases { "/usr/local" };
    // An unset or empty HOME is left out, as joining onto it would give paths relative to the
    // working folder.
    if (const char* home = std::getenv("HOME"); home && *home) {
        bases.push_back(fs::path(home) / ".npm-global");
        bases.push_back(fs::path(home) / ".local");
    }
    // Two loops, so that the bin folders of all bases come before the first package binary; one
    // loop would mix them and change which install wins.
    for (const fs::path& base : bases)
        candidates.push_back(base / "bin" / "codex");
    for (const fs::path& base : bases)
        candidates.push_back(package_binary(base));
    return candidates;
}

Result<std::string> probe_version(const fs::path& path, std::chrono::milliseconds limit)
{
    platform::process::Command command {
        .program = path.string(),
        .arguments = { "--version" },
        .standard_input = platform::process::Stdio::Null,
        .standard_output = platform::process::Stdio::Pipe,
        .standard_error = platform::process::Stdio::Pipe,
        // Scheduled with this process: in a session of its own, a busy machine could keep a probe that
        // takes milliseconds waiting past its deadline, and an installed Codex read as missing.
        .detach = platform::process::Detach::Group,
    };
    // A program named without a "/" would be looked up on PATH: the candidate is meant as a path.
    if (command.program.find('/') == std::string::npos)
        command.program = "./" + command.program;
    // The guard lives inside the lambda, so it covers the spawn alone and is released before the
    // polling below starts.
    Result<platform::process::Child> started = [&] {
        auto guard = process_launch::child_launch_guard();
        return platform::process::Child::spawn(command);
    }();
    if (!started)
        return platform::Error(started.error().chain().back());
    platform::process::Child& child = *started;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto status = child.try_wait();
        if (!status)
            return platform::Error(status.error().text());
        if (*status) {
            std::string output;
            char buffer[4096];
            while (true) {
                // A read interrupted by a signal is retried; zero bytes means the pipe reached its
                // end.
                ssize_t count = ::read(child.standard_output().get(), buffer, sizeof buffer);
                if (count < 0 && errno == EINTR)
                    continue;
                if (count < 0)
                    return platform::Error(std::string(std::strerror(errno)));
                if (count == 0)
                    break;
                output.append(buffer, size_t(count));
            }
            if (!(*status)->success())
                return platform::Error("version probe exited with " + (*status)->text());
            if (!platform::files::is_valid_utf8(output))
                return platform::Error("version output was not UTF-8");
            std::string version = trim(output);
            if (version.empty())
                return platform::Error("version probe returned no version");
            return version;
        }
        // Tested after `try_wait`, so a child that has already finished when the deadline passes
        // still counts. The child leads its own group, so the kill reaches the processes it
        // started there too, and the wait then reaps it.
        if (std::chrono::steady_clock::now() >= deadline) {
            (void)child.kill_group(SIGKILL);
            (void)child.wait();
            return platform::Error("version probe timed out after "
                + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                + " seconds");
        }
        std::this_thread::sleep_for(20ms);
    }
}

Located locate(const settings::CodexClientSettings& settings)
{
    std::vector<fs::path> tried;
    std::optional<LocateError> first_unsupported;
    std::optional<LocateError> first_failure;
    for (const fs::path& candidate : executable_candidates(settings)) {
        // Compares the paths as listed, before links are resolved: a folder named twice on PATH is
        // probed once, but two links to the same binary are probed twice. Candidates that do not
        // exist are recorded too, so the final count is of distinct paths looked at.
        if (std::find(tried.begin(), tried.end(), candidate) != tried.end())
            continue;
        tried.push_back(candidate);
        std::error_code error;
        if (!fs::is_regular_file(candidate, error))
            continue;
        // Resolving links can fail even for a file that was just seen; the candidate is then used
        // as listed.
        fs::path path = fs::canonical(candidate, error);
        if (error)
            path = candidate;
        auto version = probe_version(path);
        if (version && *version == REQUIRED_VERSION)
            return Located { CodexExecutable { path, *version } };
        // The loop goes on after this, so a matching version further down the list still wins over
        // an earlier wrong one.
        if (version && !first_unsupported)
            first_unsupported = LocateError { LocateError::Unsupported { path, *version } };
        if (!version && !first_failure)
            first_failure = LocateError { LocateError::ProbeFailed { path, version.error().text() } };
    }
    // A wrong version outranks a failed probe, even if the failure came first in the list.
    if (first_unsupported)
        return Located { *first_unsupported };
    if (first_failure)
        return Located { *first_failure };
    return Located { LocateError { LocateError::NotFound { tried.size() } } };
}

} // namespace codex::launcher
