// The attention queue as data: what waits for the user, grouped, deduplicated and sorted, and the failures
// the user dismissed. Memory only; nothing of it is saved.
#pragma once

#include "discovery/desktop_discovery/destination.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace desktop_discovery {

/// Display order of the groups.
enum class AttentionKind : uint8_t { NeedsAction, Unread, Failure };
enum class AttentionSource : uint8_t { Native, Codex, Velk, Collaboration };

/// "needs-action", "unread", "failures".
std::string_view kind_group_id(AttentionKind kind);
/// "Needs action", "Unread", "Failures".
std::string_view kind_group_label(AttentionKind kind);

namespace attention_target {
using destination::CodexTask;
using destination::NativeChat;
using destination::VelkSession;
struct Collaboration {
    bool operator==(const Collaboration&) const = default;
};
/// A runtime failure. It carries the Codex server that raised it, so that retry restarts that server
/// and not whichever is selected; empty for Velk.
struct Runtime {
    std::string server_label;
    bool operator==(const Runtime&) const = default;
};
} // namespace attention_target

using AttentionTarget = std::variant<attention_target::NativeChat, attention_target::CodexTask,
    attention_target::VelkSession, attention_target::Collaboration, attention_target::Runtime>;

struct AttentionItem {
    /// Unique within one aggregated list; also the entry of the dismissed set.
    std::string key;
    /// Already bounded to one line by the source.
    std::string title;
    AttentionTarget target;
    bool dismissible = false;
    AttentionKind kind = AttentionKind::Unread;
    AttentionSource source = AttentionSource::Native;

    AttentionItem clone() const { return *this; }
    bool operator==(const AttentionItem&) const = default;
};

struct AttentionState {
    std::unordered_set<std::string> dismissed_failures;

    /// Drops dismissed failures and repeated keys (the first wins), then sorts stably by kind, title and
    /// key, the texts compared byte by byte.
    std::vector<AttentionItem> aggregate(std::vector<AttentionItem> items) const;
    /// "0" to "99", then "99+".
    static std::string badge_label(size_t count);
};

} // namespace desktop_discovery
