// What the Velk runtime would report: its lifecycle state, workspace and session ids, and the recorded
// trajectory of a session. The runtime is not in this build, so nothing fills these beyond their
// defaults; the panel is drawn against them all the same. No Qt.
#pragma once

#include "platform/json/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::state {

enum class VelkRuntimeState : uint8_t {
    NotStarted,
    Locating,
    Starting,
    Ready,
    Recovering,
    Incompatible,
    Failed,
    Stopping,
};
/// The value's name, "Ready" for `Ready`.
std::string_view debug_name(VelkRuntimeState state);

struct VelkWorkspaceId {
    std::string value;
    /// The wrapped string, unchanged.
    const std::string& display() const { return value; }
    bool operator==(const VelkWorkspaceId&) const = default;
};

struct VelkSessionId {
    std::string value;
    bool operator==(const VelkSessionId&) const = default;
};

enum class VelkRecordClass : uint8_t {
    System,
    User,
    Context,
    Assistant,
    Tool,
    Subtool,
    Subagent,
    Compaction,
    Status,
    Error,
};
/// "SYSTEM" … "ERROR".
std::string_view label(VelkRecordClass value);
/// Whether records of the class appear in the transcript at all.
bool shown_in_transcript(VelkRecordClass value);

/// A record's place in the runtime's event tree.
struct VelkEventHierarchy {
    uint32_t depth = 0;
    std::optional<uint64_t> parent_cursor;
};

struct VelkTrajectoryRecord {
    std::optional<uint64_t> turn;
    std::optional<uint64_t> step;
    std::string session_id;
    std::string source_kind;
    std::optional<std::string> parent_session_id;
    VelkEventHierarchy hierarchy;
    platform::json::Value payload;
    std::optional<platform::json::Value> detail;
    uint64_t cursor = 0;
    uint64_t source_time = 0;
    VelkRecordClass record_class = VelkRecordClass::Status;
};

struct VelkProjectionSnapshot {
    std::vector<VelkTrajectoryRecord> records;
    uint64_t retained_bytes = 0;
};

} // namespace velk::state
