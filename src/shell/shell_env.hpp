// Imports the login shell's PATH at start-up, so that every child started later (git, gh, codex,
// claude, terminal shells) finds the programs the user's own shell finds.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell_env {

/// Written before and after the PATH in the shell's answer.
inline constexpr std::string_view MARKER = "__ORVILAN_PATH__";
/// How long start-up waits for the shell, counted from the start of the reader thread.
inline constexpr std::chrono::seconds TIME_LIMIT { 4 };
inline constexpr size_t READ_CHUNK = 4096;
/// The reader stops after the chunk that takes its buffer past this.
inline constexpr size_t READ_LIMIT = 256 * 1024;

struct ImportResult {
    std::filesystem::path shell; ///< the shell that was asked
    std::string path; ///< the PATH now in force
    bool from_login_shell { false }; ///< the shell gave a marked PATH
};

/// Asks the login shell for its PATH and merges it with the inherited PATH and the common folders
/// that exist, the shell's entries first; sets PATH when that changes it. Never fails; blocks for
/// at most `TIME_LIMIT` plus the time the killed shell takes to die. Call it before other threads
/// exist: it changes the environment.
ImportResult import_login_path();

/// SHELL when it names an existing regular file by an absolute path; else the user's login shell
/// from the password database under the same rule; else "/bin/sh".
std::filesystem::path login_shell();

/// Runs `shell -l -i -c <script>` in a process group of its own and returns the marked PATH it
/// printed, or nothing. Whatever the outcome, the shell's whole group is killed before it returns.
std::optional<std::string> ask_shell(const std::filesystem::path& shell);

/// The text between the first marker and the next one.
std::optional<std::string_view> marked(std::string_view text);

/// Appends `entry` unless it is empty, relative, or already in `entries` byte for byte.
void merge(std::vector<std::string>& entries, std::string_view entry);

/// The common program folders, in order, with HOME's two when HOME is set and not empty; they
/// are offered only when they exist.
std::vector<std::string> fallback_folders(std::optional<std::string_view> home);

/// The shell's entries, then the current PATH's, then the fallback folders that are directories.
std::string merged_path(std::optional<std::string_view> shell_path, std::string_view current_path,
    const std::vector<std::string>& fallbacks);

} // namespace shell_env
