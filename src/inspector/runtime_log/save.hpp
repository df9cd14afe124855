// Saving the runtime log: the file a SAVE LOG press writes, in the data folder's "logs" beside the crash
// reports, and the job that writes it away from the UI thread.
#pragma once

#include "platform/result.hpp"
#include "shell/app_paths.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace runtime_log {

/// Root / "ORVILAN-preview" / "logs" / "orvilan-runtime-{millis}.log" for each root, in order.
std::vector<std::filesystem::path> runtime_log_paths_for_roots(
    const std::vector<std::filesystem::path>& roots, uint64_t millis);

/// The candidate files of a press at `millis` since the Unix epoch, from the local application-data folder
/// that `environment` gives; "LOCALAPPDATA and APPDATA are unavailable" without one.
Result<std::vector<std::filesystem::path>> save_candidates(
    const app_paths::Environment& environment, uint64_t millis);

/// Milliseconds since the Unix epoch now; "system clock is before UNIX_EPOCH" when the clock says so.
Result<uint64_t> unix_millis_now();

/// Writes `text` to the first candidate whose folder can be made and whose file can be written; the path
/// written, or "all log locations failed: …" with each candidate's failure. Blocks: background only.
Result<std::filesystem::path> write_runtime_log(
    const std::vector<std::filesystem::path>& candidates, const std::string& text);

} // namespace runtime_log
