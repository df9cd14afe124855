// Codex's rollout files: where they are, which are newest, and reading them, incrementally as a tail or
// whole from a zstd archive. No threads of their own; a `RolloutTail` belongs to the thread that reads it.
#pragma once

#include "agents/plan_view/codex.hpp"
#include "agents/plan_view/disk.hpp"
#include "platform/result.hpp"
#include "platform/time.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plan_view::codex {

using WallTime = disk::WallTime;

/// CODEX_HOME when set and not empty, else ".codex" in USERPROFILE (when set at all) or HOME; none
/// without any of them. Not looked up on disk.
std::optional<std::filesystem::path> codex_home();

/// The most recently modified plain rollout of the two newest day folders under `sessions`.
std::optional<std::pair<std::filesystem::path, WallTime>> newest_rollout(
    const std::filesystem::path& sessions);
/// The plain rollouts of the two newest day folders modified at most `window` ago (or in the future),
/// newest first.
std::vector<std::pair<std::filesystem::path, WallTime>> recent_rollouts(
    const std::filesystem::path& sessions, std::chrono::nanoseconds window);

/// How far one plain rollout has been read; the file is opened only while a read runs.
struct RolloutTail {
    explicit RolloutTail(std::filesystem::path path);

    std::filesystem::path path;
    /// The start of a line still being written.
    std::string pending;
    /// When a read last found the file's size changed: how long the rollout has been quiet.
    platform::time::Instant grown_at;
    /// Bytes consumed: complete lines and `pending`.
    uint64_t offset = 0;
    /// The rest of an over-long line is being dropped.
    bool skipping = false;
    /// The file read last, to notice another file put in its place.
    std::optional<disk::Identity> identity;
};

/// What one `read_new` gave.
struct NewRecords {
    std::vector<CodexRecord> records;
    /// The file shrank or was replaced, and was read again from its start: `records` repeat what earlier
    /// reads gave, so the owner starts its reading of the rollout over.
    bool reset = false;
};

/// The records of the complete lines appended since the last call, in file order.
NewRecords read_new(RolloutTail& tail);
/// `read_new` that stops at byte `until`: a second reader of the rollout brought to where another stands.
NewRecords read_new(RolloutTail& tail, uint64_t until);
/// Every record of a zstd-compressed rollout, or what stopped the reading.
Result<std::vector<CodexRecord>> read_archive(const std::filesystem::path& path);

} // namespace plan_view::codex
