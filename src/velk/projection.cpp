/*
 * Turns the panel state into the rows the transcript shows. `project` first settles the cases
 * without a transcript, a runtime that is not Ready or no active session, with a single row each.
 * After that it walks the records in stored order and places the turn timings between them. Keys
 * tell which row is which, while the hashed revisions tell whether its content has changed.
 * Nothing is kept between calls.
 */
#include "velk/projection.hpp"

#include "platform/json/writer.hpp"
#include "platform/siphash.hpp"

#include <algorithm>

namespace velk::projection {

namespace {

constexpr std::string_view ASSISTANT_CHUNK = "assistant/chunk";
constexpr std::string_view ASSISTANT_MESSAGE = "assistant/message";

// A value that cannot be written becomes an empty string, so a revision can still be computed from
// it.
std::string compact_json(const platform::json::Value& value)
{
    Result<std::string> text = platform::json::write(value);
    return text ? std::move(*text) : std::string();
}

std::string record_key(std::string_view session, uint64_t cursor)
{
    return "velk:" + std::string(session) + ":cursor:" + std::to_string(cursor);
}

} // namespace

// A row counts as unchanged while this hash is, so whatever a card draws must be fed in here.
// Fold, selection and approval live in the panel state and not in the record: moving the selection
// from cursor 7 to 9 gives both records a new revision.
uint64_t record_revision(
    const state::VelkTrajectoryRecord& record, const product::VelkProductState& state, bool timed_message)
{
    platform::SipHasher13 hasher;
    hasher.write_u64(record.cursor);
    hasher.write_u64(record.source_time);
    hasher.write_text(record.source_kind);
    hasher.write_text(compact_json(record.payload));
    // An absent detail hashes like a detail that is JSON null.
    hasher.write_text(record.detail ? compact_json(*record.detail) : std::string("null"));
    hasher.write_u8(state.folded_records.contains(record.cursor));
    hasher.write_u8(state.selected_record == record.cursor);
    hasher.write_u8(std::any_of(state.approvals.begin(), state.approvals.end(),
        [&](const auto& entry) { return entry.second.record_cursor == record.cursor; }));
    hasher.write_u8(timed_message);
    return hasher.finish();
}

uint64_t runtime_revision(const product::VelkProductState& state)
{
    platform::SipHasher13 hasher;
    hasher.write_text(state::debug_name(state.runtime_state));
    hasher.write_text(state.status_text);
    // The flag keeps an absent error apart from an empty one.
    hasher.write_u64(state.error_text ? 1 : 0);
    if (state.error_text)
        hasher.write_text(*state.error_text);
    return hasher.finish();
}

// The view points into the record's payload, so it must not outlive the record or a change to it.
std::string_view record_text(const state::VelkTrajectoryRecord& record)
{
    const platform::json::Value* text = record.payload.as_object() ? record.payload.find("text") : nullptr;
    const std::string* words = text ? text->as_string() : nullptr;
    return words ? std::string_view(*words) : std::string_view();
}

std::optional<std::string> child_session_id(const platform::json::Value& payload)
{
    const platform::json::Object* object = payload.as_object();
    if (!object)
        return std::nullopt;
    const platform::json::Value* member = object->find("child_session_id");
    if (!member)
        member = object->find("childSessionId");
    const std::string* text = member ? member->as_string() : nullptr;
    if (!text || text->empty() || text->size() > 256)
        return std::nullopt;
    return *text;
}

VelkTranscriptProjection project(const product::VelkProductState& state, std::span<const TurnTiming> timings)
{
    VelkTranscriptProjection out;
    if (state.runtime_state != state::VelkRuntimeState::Ready) {
        out.rows.push_back(
            { .key = "velk:runtime", .kind = RowKind::Runtime, .revision = runtime_revision(state) });
        return out;
    }
    if (!state.active_session_id) {
        out.rows.push_back({ .key = "velk:empty", .kind = RowKind::Empty });
        return out;
    }
    const std::string& session = *state.active_session_id;
    bool trajectory = state.settings.active_view == settings::VelkActiveView::Trajectory;
    out.scope_key = "velk:" + session + ":" + (trajectory ? "trajectory" : "chat");
    // With no timings the covered set stays empty and the closing loop adds nothing, so this view
    // ends with the session's Empty row.
    if (trajectory)
        timings = {};

    std::unordered_set<uint64_t> covered;
    for (const TurnTiming& timing : timings)
        covered.insert(timing.covered_cursors.begin(), timing.covered_cursors.end());
    std::unordered_set<uint64_t> emitted;
    // Adds a turn's row at most once: later calls for the same turn, from further records or the
    // closing loop, do nothing.
    auto push_timing = [&](const TurnTiming& timing) {
        if (!emitted.insert(timing.turn).second)
            return;
        platform::SipHasher13 hasher;
        hasher.write_u64(timing.revision_seed);
        std::string id = "velk-" + session + "-" + std::to_string(timing.turn);
        out.rows.push_back({ .key = "timing:" + id,
            .kind = RowKind::TurnTiming,
            .turn = timing.turn,
            .revision = hasher.finish() });
    };

    if (!trajectory && state.projection) {
        for (const state::VelkTrajectoryRecord& record : state.projection->records) {
            if (!state::shown_in_transcript(record.record_class))
                continue;
            // This comes before the chunk check, so a hidden chunk can still place its turn's row.
            // With turn 2 anchored at 5 and covering 5 and 6, chunk 5 adds the timing row and is
            // then skipped, and message 6 follows as a timed row.
            if (record.turn)
                for (const TurnTiming& timing : timings)
                    if (timing.turn == *record.turn && timing.anchor_cursor
                        && *timing.anchor_cursor <= record.cursor) {
                        push_timing(timing);
                        break;
                    }
            bool is_covered = covered.contains(record.cursor);
            if (record.source_kind == ASSISTANT_CHUNK && is_covered)
                continue;
            bool timed = record.source_kind == ASSISTANT_MESSAGE && is_covered;
            std::string key = record_key(session, record.cursor);
            // The key is copied here because the row below moves it away.
            if (record.record_class == state::VelkRecordClass::User)
                out.checkpoints.push_back(key);
            out.rows.push_back({ .key = std::move(key),
                .kind = RowKind::Record,
                .cursor = record.cursor,
                .timed_message = timed,
                .revision = record_revision(record, state, timed) });
        }
    }
    // Turns without an anchor, or with no record at or after it, get their row here, behind the
    // records.
    for (const TurnTiming& timing : timings)
        push_timing(timing);
    if (out.rows.empty())
        out.rows.push_back({ .key = "velk:" + session + ":empty", .kind = RowKind::Empty });
    return out;
}

} // namespace velk::projection
