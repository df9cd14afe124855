/*
 * Saves a log text under a time-stamped name. The clock reading goes into the candidate paths, and
 * the writer tries those in order until one takes the text. Failures travel back as Result errors,
 * and the writer reports one only when no candidate worked.
 */
#include "inspector/runtime_log/save.hpp"

#include "platform/files.hpp"
#include "platform/system_error.hpp"

#include <chrono>
#include <fstream>
#include <system_error>

namespace runtime_log {

// Keeps the order of the roots, which is the order of the attempts. With millis 1700 each path
// ends in "logs/orvilan-runtime-1700.log".
std::vector<std::filesystem::path> runtime_log_paths_for_roots(
    const std::vector<std::filesystem::path>& roots, uint64_t millis)
{
    std::vector<std::filesystem::path> candidates;
    candidates.reserve(roots.size());
    for (const std::filesystem::path& root : roots)
        candidates.push_back(root / std::string(app_paths::DATA_FOLDER_NAME) / "logs"
            / ("orvilan-runtime-" + std::to_string(millis) + ".log"));
    return candidates;
}

Result<std::vector<std::filesystem::path>> save_candidates(
    const app_paths::Environment& environment, uint64_t millis)
{
    auto root = app_paths::local_app_data_for(app_paths::Platform::OtherUnix, environment);
    if (!root)
        return Error("LOCALAPPDATA and APPDATA are unavailable");
    return runtime_log_paths_for_roots({ *root }, millis);
}

Result<uint64_t> unix_millis_now()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // Checked before the cast, as a negative count would wrap to a huge unsigned value.
    if (since.count() < 0)
        return Error("system clock is before UNIX_EPOCH");
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Result<std::filesystem::path> write_runtime_log(
    const std::vector<std::filesystem::path>& candidates, const std::string& text)
{
    std::string failures;
    auto failed = [&](const std::filesystem::path& path, std::string_view what, const std::string& why) {
        if (!failures.empty())
            failures += "; ";
        failures += path.string() + ": " + std::string(what) + (why.empty() ? "" : ": " + why);
    };
    for (const std::filesystem::path& candidate : candidates) {
        std::filesystem::path folder = candidate.parent_path();
        // "x.log" has no parent and "logs/" no file name; both are passed over before any folder
        // is created.
        if (folder.empty() || !candidate.has_filename()) {
            failed(candidate, "log path has no parent", "");
            continue;
        }
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // An existing folder sets no error although create_directories then returns false, so the
        // error code decides.
        if (error) {
            failed(candidate, "create log directory", error.message());
            continue;
        }
        if (auto failure = platform::files::try_write_in_place(candidate, text)) {
            failed(candidate, "write log file", platform::system_error_text(failure->error));
            continue;
        }
        return candidate;
    }
    // Lists each candidate's failure, joined by "; "; an empty candidate list also ends here, with
    // nothing after the colon.
    return Error("all log locations failed: " + failures);
}

} // namespace runtime_log
