// The command palette's entries and their ranking: one list of destinations and commands, filtered and
// ordered for the query. Rebuilt on every request; nothing is cached.
#pragma once

#include "discovery/desktop_discovery/destination.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace desktop_discovery {

enum class PaletteSection : uint8_t {
    RecentChats,
    CodexTasks,
    VelkSessions,
    QuickActions,
    Navigation,
    Panels,
    Settings
};

/// "Recent chats", "Codex tasks", … : the section's header text.
std::string_view section_label(PaletteSection section);
/// "recent-chats", "codex-tasks", … : the header's element id suffix.
std::string_view section_key(PaletteSection section);

namespace palette_target {
using destination::CodexTask;
using destination::NativeChat;
using destination::VelkSession;
struct FindInCurrentChat {
    bool operator==(const FindInCurrentChat&) const = default;
};
struct NewNativeChat {
    bool operator==(const NewNativeChat&) const = default;
};
struct CycleNavigationDensity {
    bool operator==(const CycleNavigationDensity&) const = default;
};
struct OpenCollaboration {
    bool operator==(const OpenCollaboration&) const = default;
};
/// "mode:{name}" or "panel:{name}".
struct Route {
    std::string route;
    bool operator==(const Route&) const = default;
};
struct OpenSettings {
    bool operator==(const OpenSettings&) const = default;
};
} // namespace palette_target

using PaletteTarget = std::variant<palette_target::NativeChat, palette_target::CodexTask,
    palette_target::VelkSession, palette_target::FindInCurrentChat, palette_target::NewNativeChat,
    palette_target::CycleNavigationDensity, palette_target::OpenCollaboration, palette_target::Route,
    palette_target::OpenSettings>;

struct PaletteEntry {
    /// Stable, and never searched.
    std::string id;
    std::string title;
    std::optional<std::string> detail;
    PaletteTarget target;
    /// Larger is more recent; compared only within a section.
    uint64_t recency = 0;
    /// A remote search hit for this very query: kept even when no text contains the query.
    bool always_match = false;
    PaletteSection section = PaletteSection::QuickActions;

    bool operator==(const PaletteEntry&) const = default;
};

inline constexpr size_t PALETTE_LIMIT = 400;

/// What the ranking reads of an entry, so that a caller may rank before it builds entries.
struct PaletteCandidate {
    std::string_view title;
    std::optional<std::string_view> detail;
    uint64_t recency = 0;
    bool always_match = false;
    PaletteSection section = PaletteSection::QuickActions;
};

/// `rank_palette` over candidates: the indices of those kept, in display order.
std::vector<size_t> rank_palette_indices(
    const std::vector<PaletteCandidate>& candidates, std::string_view query, size_t limit);

/// Filters by the trimmed, lower-cased query (title exact, prefix, substring; then detail or
/// `always_match`), sorts stably by section, score, recency (newest first) and title as stored, and keeps
/// the first `limit`.
std::vector<PaletteEntry> rank_palette(
    std::vector<PaletteEntry> entries, std::string_view query, size_t limit);

} // namespace desktop_discovery
