// Stored task history as the App Server pages it out, and the parsers that check, strip, sanitise and
// bound each page before anything else sees it. Pure functions, any thread.
#pragma once

#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace codex::protocol {

/// One stored task. Members without a field of their own are kept in `extra`, in input order.
struct PersistedThreadSummary {
    std::string id;
    std::optional<std::string> name;
    std::string preview;
    std::string cwd;
    platform::json::Value status;
    int64_t updated_at = 0;
    std::optional<int64_t> recency_at;
    platform::json::Value source;
    std::optional<platform::json::Value> thread_source;
    platform::json::Object extra;

    /// Decodes one object; none when a named member has the wrong type or "id" is missing.
    static std::optional<PersistedThreadSummary> decode(platform::json::Value value);
    /// The nine named members (null for absent optionals), then `extra`.
    platform::json::Value serialize() const;
    /// `serialize()` as compact JSON text.
    std::string serialize_compact() const;

    bool operator==(const PersistedThreadSummary&) const = default;
};

/// One stored item with the turn it belongs to.
struct PersistedItemEntry {
    std::string turn_id;
    platform::json::Value item;

    platform::json::Value serialize() const;
    bool operator==(const PersistedItemEntry&) const = default;
};

/// One stored turn; members such as "startedAt" stay in `extra`.
struct PersistedTurn {
    std::string id;
    std::vector<platform::json::Value> items;
    std::string status;
    std::optional<std::string> items_view;
    platform::json::Object extra;

    bool operator==(const PersistedTurn&) const = default;
};

/// The timing of one turn, in milliseconds.
struct PersistedTurnTiming {
    std::string turn_id;
    std::string status;
    std::optional<uint64_t> started_at_ms;
    std::optional<uint64_t> completed_at_ms;
    std::optional<uint64_t> duration_ms;

    /// "startedAt" and "completedAt" are seconds, "durationMs" milliseconds; unusable members stay absent.
    static PersistedTurnTiming from_turn(const PersistedTurn& turn);
    /// {"turnId", "status"} and each present time.
    platform::json::Value serialize() const;

    bool operator==(const PersistedTurnTiming&) const = default;
};

template <typename Record> struct Page {
    std::vector<Record> data;
    std::optional<std::string> next_cursor;
    std::optional<std::string> backwards_cursor;

    bool operator==(const Page&) const = default;
};

using ThreadListPage = Page<PersistedThreadSummary>;
using ThreadItemsPage = Page<PersistedItemEntry>;
using ThreadTurnsPage = Page<PersistedTurn>;

/// The "result" of "thread/list" (and the one-thread page made from "thread/read").
Result<ThreadListPage> parse_thread_list_page(platform::json::Value result);
/// The "result" of "thread/items/list".
Result<ThreadItemsPage> parse_thread_items_page(platform::json::Value result);
/// The "result" of "thread/turns/list"; at most 500 items over all its turns.
Result<ThreadTurnsPage> parse_thread_turns_page(platform::json::Value result);

/// At most 50 rows.
Result<void> validate_page_size(size_t count, std::string_view method);
/// An absent cursor, or one that is not blank and at most 16,384 bytes.
Result<void> validate_optional_cursor(const std::optional<std::string>& cursor, std::string_view method);
/// An object with non-blank string "id" and "type".
Result<void> validate_persisted_item(const platform::json::Value& item, std::string_view method);

} // namespace codex::protocol
