// The session's own state, shared by the files that implement its parts: the loop and commands, stored
// history (discovery, task search, the reply router) and the mirror with its search.
#pragma once

#include "codex/protocol/pages.hpp"
#include "codex/protocol/search.hpp"
#include "codex/runtime/session.hpp"
#include "platform/crypto.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace codex::runtime::detail {

// Equals the 30 s that PendingRequest::make gives a command. These three time-outs are
// std::chrono::seconds, the type write_read takes as its deadline.
inline constexpr auto COMMAND_TIMEOUT = std::chrono::seconds(30);
inline constexpr auto READ_TIMEOUT = std::chrono::seconds(30);
inline constexpr auto MIRROR_READ_TIMEOUT = std::chrono::seconds(5);
inline constexpr size_t WINDOW_CAP = 500;

// Progress of the stored-task listing over its pages. A default-constructed value has no cursor
// and nothing in flight.
struct DiscoveryState {
    std::optional<std::string> cursor;
    // A default-constructed time_point is the clock's epoch, so until this is set a comparison
    // with now finds it already due.
    Clock::time_point next_due;
    // In the form unique_next_cursor takes: a cursor already in the set is an error there, which
    // keeps a server that repeats a cursor from being paged forever.
    std::set<std::string> seen_cursors;
    // Counterpart of PendingKind::Discovery::discovery_generation, by which a late reply can be
    // told from one to the current cycle.
    uint64_t generation { 0 };
    bool foreground { true };
    bool in_flight { false };
    bool continuation_in_flight { false };
    bool continuation_pending { false };
    bool failed { false };
    bool extended { false };
    bool reset_pending { false };
    // Empty until a first digest is stored, so "nothing yet" cannot be mistaken for the digest of
    // an empty list.
    std::optional<platform::crypto::Sha256Digest> last_digest;

    bool should_publish(const std::vector<protocol::PersistedThreadSummary>& items, bool has_more);
    void complete();
    void fail();
};

// One search over stored tasks. A sent page carries the generation in PendingKind::TaskSearch, so
// a reply can be matched to the query that asked for it.
struct TaskSearchSession {
    std::string query;
    std::optional<std::string> cursor;
    std::set<std::string> seen_cursors;
    uint64_t generation { 0 };
    bool in_flight { false };
    bool full_text { true };
};

// The state of one mirrored thread. Timing pages, item pages and older pages each have their own
// set of seen cursors, so a cursor that turns up in one sequence does not count as a repeat in
// another.
struct MirrorSession {
    MirrorSession(std::string thread, uint64_t generation);

    std::optional<protocol::PersistedThreadSummary> metadata;
    std::string thread_id;
    std::vector<protocol::PersistedItemEntry> items;
    std::vector<protocol::PersistedTurnTiming> turn_timings;
    std::vector<protocol::PersistedItemEntry> page_items;
    std::vector<protocol::PersistedTurnTiming> page_timings;
    std::optional<std::string> newest_cursor;
    std::optional<std::string> older_cursor;
    std::optional<std::string> anchor_cursor;
    std::optional<std::string> warning;
    Clock::time_point next_cycle_at;
    std::set<std::string> timing_cursors_seen;
    std::set<std::string> page_cursors_seen;
    std::set<std::string> older_cursors_seen;
    // Has no default value, so the constructor must set it. Together with `cycle` it is what the
    // mirror's pending kinds carry to identify the read a reply belongs to.
    uint64_t mirror_generation;
    uint64_t cycle { 0 };
    uint64_t timing_pages { 0 };
    uint64_t timing_page_budget { 0 };
    uint64_t item_pages { 0 };
    bool cycle_in_flight { false };
    bool metadata_in_flight { false };
    bool timing_in_flight { false };
    bool snapshot_due { false };
    bool has_snapshot { false };
    bool older_cursor_known { false };
    bool older_history_omitted { false };
    bool timings_complete { false };
    bool older_page_attempted { false };
    bool older_page_pending { false };
    std::optional<platform::crypto::Sha256Digest> last_digest;
    state::CodexMirrorFidelity fidelity { state::CodexMirrorFidelity::Items };
    std::optional<state::CodexMirrorStatus> last_status;
};

// A search inside the mirrored thread. It needs two generations because a reply can be outdated in
// two ways: the mirror has moved on, or the query has.
struct MirrorSearchSession {
    std::string thread_id;
    std::string query;
    std::optional<std::string> cursor;
    std::optional<std::pair<std::string, std::string>> hydration_target;
    std::map<std::pair<std::string, std::string>, std::string> occurrence_cursors;
    std::set<std::string> cursors_seen;
    uint64_t mirror_generation { 0 };
    uint64_t search_generation { 0 };
    bool in_flight { false };
    bool server_search { true };
};

/// The session's state; one per connection.
struct Session {
    explicit Session(SessionInputs& inputs)
        : in(inputs)
    {
        // An empty function leaves PendingTable::now() on the steady clock. A test's clock has to
        // be set before the first request, or sent_at and the expiry check would be measured on
        // different clocks.
        pending.clock = inputs.clock;
    }
    // Borrowed: the SessionInputs must outlive the session. Its settings, commands, events,
    // carry-over and attempt count are in turn references to objects owned elsewhere.
    SessionInputs& in;
    // Ids are the keys of `pending`, so one must not be given out twice within a session.
    int64_t next_id { 2 };
    PendingTable pending;
    bool initialized { false };
    /// In the order they joined; at most 8.
    std::vector<std::string> controlled;
    std::unordered_map<protocol::RequestId, std::string> approval_owners;
    DiscoveryState discovery;
    std::optional<TaskSearchSession> task_search;
    // The mirror functions take a MirrorSession& beside the Session&. Where that refers to this
    // member, resetting it during the call leaves the reference dangling.
    std::optional<MirrorSession> mirror;
    std::optional<MirrorSearchSession> mirror_search;

    bool is_controlled(std::string_view thread_id) const;
    template <typename Payload> void send(Payload payload)
    {
        // Stamps the connection's generation on the event, so its receiver can tell it from one of
        // an earlier attempt.
        runtime::emit(in.events, CodexRuntimeEvent { in.generation, std::move(payload) });
    }
    void warn(std::string_view text) { emit_warning(in.events, in.generation, text); }
    /// The automatic-read writer: only read methods pass.
    Result<void> write_read(
        std::string method, platform::json::Value params, PendingKind kind, std::chrono::seconds deadline);
};

// Stored history (history.cpp).
Result<void> begin_discovery_cycle(Session& session);
Result<void> begin_discovery_continuation(Session& session);
Result<void> begin_task_search(Session& session, bool continuation);
void handle_persisted_response(Session& session, const PendingRequest& request,
    std::optional<platform::json::Value> result, std::optional<protocol::ProtocolError> error);

// The mirror (mirror.cpp).
void emit_mirror_status(
    Session& session, MirrorSession& mirror, state::CodexMirrorStatus status, std::string_view text);
Result<void> begin_mirror_cycle(Session& session, MirrorSession& mirror);
Result<void> begin_mirror_older_page(Session& session, MirrorSession& mirror);
void fail_mirror_session(Session& session, MirrorSession& mirror, std::string_view text);
void append_mirror_warning(MirrorSession& mirror, std::string_view text);
void maybe_emit_mirror_snapshot(Session& session, MirrorSession& mirror);
/// One idle turn's mirror work: a deferred older page, or a due cycle.
void mirror_housekeeping(Session& session);
void handle_mirror_response(Session& session, const PendingRequest& request,
    std::optional<platform::json::Value> result, std::optional<protocol::ProtocolError> error);
Result<void> begin_mirror_search(Session& session, MirrorSearchSession& search, bool continuation);
// The turn cursor is an argument only: PendingKind::MirrorSearchHydration keeps the turn id, the
// item id and the two generations, so the reply's handler cannot get the cursor from the request.
Result<void> begin_mirror_search_hydration(Session& session, MirrorSearchSession& search, std::string turn_id,
    std::string item_id, std::string turn_cursor);
void handle_mirror_search_response(Session& session, const PendingRequest& request,
    std::optional<platform::json::Value> result, std::optional<protocol::ProtocolError> error);

} // namespace codex::runtime::detail
