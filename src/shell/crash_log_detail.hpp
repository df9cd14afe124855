// Shared by the crash log's sources; not for use outside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace crash_log::detail {

inline constexpr size_t CIVIL_TIME_BYTES = 32;

/// "YYYY-MM-DD HH:MM:SS.mmm" (UTC) of a time at or after the epoch, written into `buffer` without
/// allocating, so that a signal handler can use it. Returns the length.
size_t format_civil_time(int64_t unix_ms, char (&buffer)[CIVIL_TIME_BYTES]);

/// Claims the one report of a failure that ends the process; false when another one claimed it,
/// so that an abort after a reported std::terminate adds no second report.
bool claim_fatal_report();

/// The fixed lines of a report, prepared once: a signal handler may not build them.
struct FixedLines {
    std::string version; ///< "version: …\n"
    std::string command; ///< "command: …\n"
};

/// Installs the fatal-signal handlers, which write to `folder` with async-signal-safe calls only.
void install_signal_handlers(const std::filesystem::path& folder, FixedLines lines);

} // namespace crash_log::detail
