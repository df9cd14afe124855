// The Velk transcript's rows: the panel state turned into a flat list of keyed rows with revisions
// (a row whose revision is unchanged need not be drawn again), the user-message checkpoints of the
// rail, and the scope key that says which session and view the list shows. Turn timings are placed
// when given; nothing measures them in this build, so the panel gives none.
#pragma once

#include "velk/product.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace velk::projection {

enum class RowKind : uint8_t { Runtime, Empty, OlderHistory, TurnTiming, Record };

struct VelkTranscriptRow {
    std::string key;
    RowKind kind = RowKind::Empty;
    /// Record rows: the record; timing rows: the turn.
    uint64_t cursor = 0;
    uint64_t turn = 0;
    bool timed_message = false;
    uint64_t revision = 0;
    bool operator==(const VelkTranscriptRow&) const = default;
};

struct VelkTranscriptProjection {
    std::optional<std::string> scope_key;
    std::vector<VelkTranscriptRow> rows;
    /// The row keys of user messages, in order.
    std::vector<std::string> checkpoints;
    bool operator==(const VelkTranscriptProjection&) const = default;
};

/// A measured agent turn: its row goes before the turn's first shown record at or after `anchor_cursor`
/// (or after every record), and the records it covers stand for its activity.
struct TurnTiming {
    uint64_t turn = 0;
    std::optional<uint64_t> anchor_cursor;
    std::unordered_set<uint64_t> covered_cursors;
    /// Changes whenever anything the timing row draws changes.
    uint64_t revision_seed = 0;
};

/// `timings` count only in the Chat view.
VelkTranscriptProjection project(
    const product::VelkProductState& state, std::span<const TurnTiming> timings = {});

/// SipHash-1-3 (zero keys) of what a record's card draws.
uint64_t record_revision(
    const state::VelkTrajectoryRecord& record, const product::VelkProductState& state, bool timed_message);
/// Of the runtime card: the state's name, the status and the optional error.
uint64_t runtime_revision(const product::VelkProductState& state);

/// What a record says in words: its payload's "text" member, empty when it has none.
std::string_view record_text(const state::VelkTrajectoryRecord& record);

/// The payload's "child_session_id", else (only when that member is missing) its "childSessionId": a
/// JSON string of 1 to 256 bytes, or none.
std::optional<std::string> child_session_id(const platform::json::Value& payload);

} // namespace velk::projection
