// Task search pages, search occurrences inside one task, and the displayable window around a match.
// Match ranges count UTF-16 code units, as the App Server does. Pure functions, any thread.
#pragma once

#include "codex/protocol/pages.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace codex::protocol {

/// One task found by "thread/search".
struct ThreadSearchResult {
    PersistedThreadSummary thread;
    std::string snippet;

    bool operator==(const ThreadSearchResult&) const = default;
};

using ThreadSearchPage = Page<ThreadSearchResult>;

/// [start, end) in UTF-16 code units.
struct ThreadSearchTextRange {
    uint32_t start;
    uint32_t end;

    bool operator==(const ThreadSearchTextRange&) const = default;
};

/// One match inside a stored task.
struct ThreadSearchOccurrence {
    std::string item_id;
    std::string snippet;
    ThreadSearchTextRange snippet_match_range;
    /// Opaque; leads to the turn that holds the item.
    std::string turn_cursor;
    std::string turn_id;

    bool operator==(const ThreadSearchOccurrence&) const = default;
};

/// Has no backwards cursor.
struct ThreadSearchOccurrencesPage {
    std::vector<ThreadSearchOccurrence> data;
    std::optional<std::string> next_cursor;

    bool operator==(const ThreadSearchOccurrencesPage&) const = default;
};

/// A match as the UI shows it: a sanitised window of at most 4,096 bytes (plus the truncation note).
struct ThreadSearchOccurrenceView {
    std::string item_id;
    std::string snippet;
    ThreadSearchTextRange snippet_match_range;
    std::string turn_id;

    /// A field copy that drops the turn cursor.
    static ThreadSearchOccurrenceView from(const ThreadSearchOccurrence& occurrence);

    bool operator==(const ThreadSearchOccurrenceView&) const = default;
};

/// A byte range [first, second) of a UTF-8 text.
using ByteRange = std::pair<size_t, size_t>;

/// The "result" of "thread/search".
Result<ThreadSearchPage> parse_thread_search_page(platform::json::Value result);
/// The "result" of "thread/searchOccurrences"; every snippet is already the sanitised window.
Result<ThreadSearchOccurrencesPage> parse_thread_search_occurrences_page(platform::json::Value result);

/// None when the range is reversed, runs past the text or splits a surrogate pair.
std::optional<ByteRange> utf16_range_to_bytes(std::string_view text, uint32_t start, uint32_t end);

/// Cuts a window of at most 4,096 bytes around the match, sanitises it and carries the range over.
/// The range must be one that `utf16_range_to_bytes` accepts for this snippet.
std::pair<std::string, ThreadSearchTextRange> sanitize_occurrence_snippet(
    std::string_view snippet, uint32_t start, uint32_t end);

/// The first exact match of `query` in `text`, else the first case-insensitive one (full Unicode
/// lowercasing), as a sanitised window; none for an empty query or no match.
std::optional<std::pair<std::string, ThreadSearchTextRange>> loaded_window_occurrence(
    std::string_view text, std::string_view query);

} // namespace codex::protocol
