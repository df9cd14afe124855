// The Velk transcript's rows: the panel state turned into a flat list of keyed rows with revisions
// (a row whose revision is unchanged need not be drawn again), the user-message checkpoints of the
// rail, and the scope key that says which session and view the list shows. No turn timing is produced
// in this build, so timing rows never appear.
#pragma once

#include "velk/product.hpp"

#include <cstdint>
#include <optional>
#include <string>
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

VelkTranscriptProjection project(const product::VelkProductState& state);

/// SipHash-1-3 (zero keys) of what a record's card draws.
uint64_t record_revision(
    const state::VelkTrajectoryRecord& record, const product::VelkProductState& state, bool timed_message);
/// Of the runtime card: the state's name, the status and the optional error.
uint64_t runtime_revision(const product::VelkProductState& state);

/// The payload's "child_session_id", else (only when that member is missing) its "childSessionId": a
/// JSON string of 1 to 256 bytes, or none.
std::optional<std::string> child_session_id(const platform::json::Value& payload);

} // namespace velk::projection
