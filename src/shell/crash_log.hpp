// Crash reports: a small text file in the data folder's "logs" for every fatal failure of the
// process and for every command-line mode that ends in an error; the newest 20 are kept.
#pragma once

#include "platform/result.hpp"
#include "platform/thread.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace crash_log {

enum class ReportKind : uint8_t {
    Panic, ///< a fatal failure on some thread: "panic"
    Error, ///< a command-line mode that failed: "error"
};

/// Milliseconds since the Unix epoch, read from a report's file name.
using CrashTime = unsigned __int128;

inline constexpr size_t KEPT_REPORTS = 20;
inline constexpr std::string_view NO_MESSAGE = platform::THROWN_WITHOUT_MESSAGE;

/// Hooks the crash log into the process: worker threads that fail, std::terminate, and the fatal
/// signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. Each writes a report, then the handling
/// that was in place before runs. Does nothing when there is no data folder. Call it once, early,
/// on the first thread.
void install();

/// Writes an "error" report for a failed mode; its path, or nothing when there is no data folder
/// or the write failed.
std::optional<std::filesystem::path> record_error(const Error& error);

/// The data folder's "logs", where reports go.
std::optional<std::filesystem::path> folder();

/// The report's text. It reads the process's arguments, the clock and the process id itself.
std::string report_text(ReportKind kind, std::string_view message, std::optional<std::string_view> location,
    std::string_view thread, std::optional<std::string_view> backtrace);

/// Creates the folder with its parents, writes the text to "crash-{ms}-{pid}.log" in it, prunes the
/// folder and returns the file's path.
Result<std::filesystem::path> write_report(const std::filesystem::path& folder, std::string_view text);

/// The calling thread's name; "main" for the process's first thread, "unnamed" for others
/// without one.
std::string thread_name();

/// The number after "crash-" in the file name; 0 when there is none.
CrashTime crash_time(const std::filesystem::path& path);

/// Deletes all but the newest 20 reports by crash time; never fails outwardly.
void prune(const std::filesystem::path& folder);

} // namespace crash_log
