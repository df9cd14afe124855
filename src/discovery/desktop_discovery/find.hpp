// Find in chat as data: the searchable rows, the matches mapped back to the unfolded text, and the state
// that keeps the current match while local and server results replace each other. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop_discovery {

struct FindTextRow {
    /// The transcript row's key, as the transcript views know it.
    std::string key;
    std::string text;
};

struct FindMatch {
    std::string key;
    /// The row's whole text as one bounded line, not a window around the hit.
    std::string excerpt;
    std::pair<size_t, size_t> byte_range;
    std::pair<size_t, size_t> utf16_range;

    bool operator==(const FindMatch&) const = default;
};

enum class FindSurface : uint8_t { Orvilan, Codex, VelkChat, VelkTrajectory };

/// "orvilan", "codex", "velk-chat", "velk-trajectory": part of the row markers' element ids.
std::string_view surface_id(FindSurface surface);
/// "Find in ORVILAN chat" and so on: the bar's accessible name.
std::string_view surface_title(FindSurface surface);

inline constexpr size_t LOCAL_MATCH_LIMIT = 2000;
inline constexpr size_t EXCERPT_CHARS = 160;

/// Case-insensitive hits of the trimmed query, in row order and left to right without overlap, stopping
/// at `limit`.
std::vector<FindMatch> find_in_rows(
    const std::vector<FindTextRow>& rows, std::string_view query, size_t limit);

struct FindInChatState {
    /// Absent exactly while the bar is closed.
    std::optional<FindSurface> surface;
    /// The conversation, task or session the matches belong to.
    std::optional<std::string> scope;
    std::string query;
    std::vector<FindMatch> matches;
    std::optional<size_t> active;
    std::optional<uint64_t> pending_request;
    std::optional<std::string> notice;
    /// A delayed search or a server answer made for an older generation is refused.
    uint64_t generation = 0;
    bool remote_loading = false;
    bool remote_has_more = false;
    /// The user stepped past the last match while pages remained: the next page's first match becomes
    /// current.
    bool advance_pending = false;

    /// Reopening the same transcript keeps query and matches; anything else starts empty.
    void open(FindSurface surface, std::optional<std::string> scope);
    void invalidate();
    void set_local_query(std::string query, const std::vector<FindTextRow>& rows);
    /// False, and nothing changes, unless `generation` is current and `request` is the one awaited.
    bool replace_remote_matches(
        uint64_t generation, uint64_t request, std::vector<FindMatch> matches, bool more);
    /// "2 / 5", "2 / 5+" while pages remain, "0 / 0" without matches.
    std::string count_label() const;
};

} // namespace desktop_discovery
