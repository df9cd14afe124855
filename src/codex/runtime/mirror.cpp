// The read-only mirror of one stored task: bounded polling cycles over the persisted history, the
// window of the newest 500 items, the fallbacks to coarser reads, and search inside the mirrored task.
#include "codex/runtime/session_detail.hpp"
#include "platform/json/writer.hpp"
#include "wire/diagnostics.hpp"

#include <algorithm>
#include <unordered_map>

namespace codex::runtime::detail {

namespace json = platform::json;
using namespace std::chrono_literals;
using state::CodexMirrorFidelity;
using state::CodexMirrorStatus;
using Entries = std::vector<protocol::PersistedItemEntry>;
using Timings = std::vector<protocol::PersistedTurnTiming>;

// The first cycle is due at once, so the next `mirror_housekeeping` call starts it.
MirrorSession::MirrorSession(std::string thread, uint64_t generation)
    : thread_id(std::move(thread))
    , next_cycle_at(Clock::now())
    , mirror_generation(generation)
{
}

namespace {

// The page size that still fits in the window, at most 50: 470 items leave 30, 500 leave 0. The
// comparison comes first because the subtraction is unsigned and would wrap for a count above the
// cap.
uint64_t window_room(size_t count)
{
    return count <= WINDOW_CAP ? std::min<uint64_t>(50, WINDOW_CAP - count) : 0;
}

// Stops at the maximum instead of wrapping to zero, where old cycle numbers would come round
// again.
void saturating_increment(uint64_t& counter)
{
    if (counter != UINT64_MAX)
        ++counter;
}

std::string code_text(int64_t code)
{
    return std::to_string(code);
}

// The key of an entry: its turn and the item's string id; none without such an id.
std::optional<std::pair<std::string, std::string>> entry_key(const protocol::PersistedItemEntry& entry)
{
    const json::Value* id = entry.item.find("id");
    if (!id || !id->as_string())
        return std::nullopt;
    return std::make_pair(entry.turn_id, *id->as_string());
}

// The standard library has no hash for pairs. The factor 31 makes the order of turn and item
// count.
struct PairHash {
    size_t operator()(const std::pair<std::string, std::string>& key) const
    {
        return std::hash<std::string>()(key.first) * 31 + std::hash<std::string>()(key.second);
    }
};

} // namespace

// Joins two lists that run oldest first, keeping one entry per key. An entry holds the place where
// its key was first seen; a repeat from `incoming` replaces the content there, a repeat within
// `base` is ignored. So [A1, B1] with [B2, C1] gives [A1, B2, C1]. Entries without a string id are
// dropped. Callers that pass an empty base and put everything in `incoming` get "last copy wins"
// throughout.
std::pair<Entries, bool> merge_mirror_items_with_overflow(Entries base, Entries incoming)
{
    Entries merged;
    merged.reserve(base.size() + incoming.size());
    std::unordered_map<std::pair<std::string, std::string>, size_t, PairHash> index;
    auto add = [&](protocol::PersistedItemEntry entry, bool replace) {
        auto key = entry_key(entry);
        if (!key)
            return;
        // The size before the push is the position the new entry is about to take, so the index
        // and the vector stay in step.
        auto [found, inserted] = index.try_emplace(*key, merged.size());
        if (inserted)
            merged.push_back(std::move(entry));
        else if (replace)
            merged[found->second] = std::move(entry);
    };
    for (auto& entry : base)
        add(std::move(entry), false);
    for (auto& entry : incoming)
        add(std::move(entry), true);
    // The excess goes from the front, the oldest end: 520 entries lose their first 20 and the flag
    // is set. This makes the stored positions wrong, so it has to come after the last `add`.
    bool overflowed = merged.size() > WINDOW_CAP;
    if (overflowed)
        merged.erase(merged.begin(), merged.begin() + std::ptrdiff_t(merged.size() - WINDOW_CAP));
    return { std::move(merged), overflowed };
}

// Turns arrive newest first while items inside a turn keep their own order, so only the turns are
// walked backwards. The result is cut to its newest 50, and the flag tells that something was cut:
// three turns of 30 items make 90, of which the first 40 go.
std::pair<Entries, bool> items_from_descending_turns(const std::vector<protocol::PersistedTurn>& turns)
{
    Entries entries;
    for (auto turn = turns.rbegin(); turn != turns.rend(); ++turn)
        for (const json::Value& item : turn->items)
            entries.push_back({ turn->id, item });
    // The overflow flag adds nothing here: a list that hit the window cap is also longer than 50,
    // so `more` is true for it anyway.
    auto [merged, overflowed] = merge_mirror_items_with_overflow({}, std::move(entries));
    (void)overflowed;
    bool more = merged.size() > 50;
    if (more)
        merged.erase(merged.begin(), merged.begin() + std::ptrdiff_t(merged.size() - 50));
    return { std::move(merged), more };
}

// A known turn is updated where it stands and a new one goes to the end, so `incoming` has to run
// oldest first. Beyond the cap the front entries are dropped, as with items.
Timings merge_turn_timing_metadata(Timings base, const Timings& incoming)
{
    for (const auto& timing : incoming) {
        auto found
            = std::find_if(base.begin(), base.end(), [&](const protocol::PersistedTurnTiming& existing) {
                  return existing.turn_id == timing.turn_id;
              });
        if (found != base.end())
            *found = timing;
        else
            base.push_back(timing);
    }
    if (base.size() > WINDOW_CAP)
        base.erase(base.begin(), base.begin() + std::ptrdiff_t(base.size() - WINDOW_CAP));
    return base;
}

// A turn that does not say which view it has counts as complete; one that names a view other than
// "full" spoils the whole page. An empty page passes.
bool turns_contain_complete_items(const std::vector<protocol::PersistedTurn>& turns)
{
    return std::all_of(turns.begin(), turns.end(),
        [](const protocol::PersistedTurn& turn) { return !turn.items_view || *turn.items_view == "full"; });
}

void emit_mirror_status(
    Session& session, MirrorSession& mirror, CodexMirrorStatus status, std::string_view text)
{
    // Remembered because `maybe_emit_mirror_snapshot` compares it: after a status other than
    // Mirroring, the next good snapshot is sent even if its content did not change.
    mirror.last_status = status;
    session.send(CodexRuntimeEvent::MirrorStatus { mirror.thread_id,
        diagnostics::sanitize_text(text, MESSAGE_LIMIT), mirror.mirror_generation, mirror.fidelity, status });
}

// Warnings of one cycle pile up, joined by "; ", until `reset_cycle_state` clears them at the
// start of the next.
void append_mirror_warning(MirrorSession& mirror, std::string_view text)
{
    if (mirror.warning)
        *mirror.warning += "; " + std::string(text);
    else
        mirror.warning = std::string(text);
}

// Ends the current cycle and plans another in five seconds. The window, its cursors and the
// metadata stay, so the view goes Stale if a snapshot was already published and Unavailable if
// there was none.
void fail_mirror_session(Session& session, MirrorSession& mirror, std::string_view text)
{
    mirror.cycle_in_flight = mirror.metadata_in_flight = mirror.timing_in_flight = mirror.snapshot_due
        = false;
    // Requests are tagged with the cycle they were sent in. Moving the number on leaves those
    // still under way with a tag that no longer matches.
    saturating_increment(mirror.cycle);
    mirror.next_cycle_at = Clock::now() + 5s;
    emit_mirror_status(session, mirror,
        mirror.has_snapshot ? CodexMirrorStatus::Stale : CodexMirrorStatus::Unavailable, text);
}

namespace {

Result<void> queue_items_page(Session& session, MirrorSession& mirror, MirrorItemsPageKind page,
    const std::optional<std::string>& cursor)
{
    // Older and Reconcile ask for no more than the window can still hold, the first counting
    // resident items and the second the items gathered so far. With 480 resident, an older page
    // asks for 20.
    uint64_t limit = page == MirrorItemsPageKind::Older ? window_room(mirror.items.size())
        : page == MirrorItemsPageKind::Probe            ? 25
        : page == MirrorItemsPageKind::Reconcile        ? window_room(mirror.page_items.size())
                                                        : 50;
    // Forward walks from a known cursor towards newer items. The other kinds read newest first,
    // which is why `on_items_page` reverses their data before merging.
    json::Object params { { "threadId", mirror.thread_id }, { "limit", limit },
        { "sortDirection", page == MirrorItemsPageKind::Forward ? "asc" : "desc" } };
    if (cursor)
        params.push_back("cursor", *cursor);
    return session.write_read("thread/items/list", std::move(params),
        { PendingKind::MirrorItemsPage { mirror.mirror_generation, mirror.cycle, page } },
        MIRROR_READ_TIMEOUT);
}

Result<void> queue_turns_page(
    Session& session, MirrorSession& mirror, bool older, const std::optional<std::string>& cursor)
{
    // Full item views are asked for because `on_turns_page` rejects a page that holds a partial
    // one.
    json::Object params { { "threadId", mirror.thread_id },
        { "limit", older ? window_room(mirror.items.size()) : uint64_t(50) }, { "sortDirection", "desc" },
        { "itemsView", "full" } };
    if (cursor)
        params.push_back("cursor", *cursor);
    return session.write_read("thread/turns/list", std::move(params),
        { PendingKind::MirrorTurnsPage { mirror.mirror_generation, mirror.cycle, older } },
        MIRROR_READ_TIMEOUT);
}

Result<void> queue_thread_read(Session& session, MirrorSession& mirror)
{
    return session.write_read("thread/read",
        json::Object { { "threadId", mirror.thread_id }, { "includeTurns", true } },
        { PendingKind::MirrorThreadRead { mirror.mirror_generation, mirror.cycle } }, MIRROR_READ_TIMEOUT);
}

Result<void> queue_metadata_read(Session& session, MirrorSession& mirror)
{
    // Leaves the turns out, since only the summary is taken from this answer; the items come by
    // their own requests.
    return session.write_read("thread/read",
        json::Object { { "threadId", mirror.thread_id }, { "includeTurns", false } },
        { PendingKind::MirrorMetadata { mirror.mirror_generation, mirror.cycle } }, MIRROR_READ_TIMEOUT);
}

Result<void> queue_timing_page(
    Session& session, MirrorSession& mirror, const std::optional<std::string>& cursor)
{
    // Timings need no items, so the turns are requested without them.
    json::Object params { { "threadId", mirror.thread_id }, { "limit", 50 }, { "sortDirection", "desc" },
        { "itemsView", "notLoaded" } };
    if (cursor)
        params.push_back("cursor", *cursor);
    return session.write_read("thread/turns/list", std::move(params),
        { PendingKind::MirrorTimingPage { mirror.mirror_generation, mirror.cycle } }, MIRROR_READ_TIMEOUT);
}

// Clears what belongs to a single cycle. The window, `newest_cursor` and the older-page cursor
// with its seen set are left alone, because they carry over from one cycle to the next.
void reset_cycle_state(MirrorSession& mirror, uint64_t budget)
{
    mirror.page_items.clear();
    mirror.page_timings.clear();
    mirror.timing_pages = 0;
    mirror.timing_page_budget = budget;
    mirror.timing_cursors_seen.clear();
    mirror.item_pages = 0;
    mirror.anchor_cursor.reset();
    mirror.page_cursors_seen.clear();
    mirror.warning.reset();
}

// A timing read that cannot be queued costs the timings, not the cycle. Clearing
// `timings_complete` makes the next cycle read up to ten pages again instead of one.
void start_timing_chain(Session& session, MirrorSession& mirror)
{
    if (auto queued = queue_timing_page(session, mirror, std::nullopt); queued) {
        // Set only once the request is queued. Set without one, no answer would clear it and the
        // cycle could not close in `maybe_emit_mirror_snapshot`.
        mirror.timing_in_flight = true;
    } else {
        mirror.turn_timings.clear();
        mirror.timings_complete = false;
        append_mirror_warning(mirror, "Task timing refresh was not queued: " + queued.error().text());
    }
}

// Goes on inside the running cycle: the cycle number and the metadata and timing reads already
// under way stay valid. Later cycles start with turn pages, as `begin_mirror_cycle` switches on
// the fidelity.
Result<void> fallback_to_turns(Session& session, MirrorSession& mirror)
{
    mirror.fidelity = CodexMirrorFidelity::Turns;
    // This cursor came from the item list and is not used for turn pages. Marking it unknown makes
    // `on_turns_page` adopt the cursor of the first turns page. The resident items stay and are
    // merged into.
    mirror.older_cursor.reset();
    mirror.older_cursor_known = false;
    mirror.older_cursors_seen.clear();
    mirror.page_items.clear();
    mirror.item_pages = 0;
    mirror.anchor_cursor.reset();
    mirror.page_cursors_seen.clear();
    append_mirror_warning(mirror, "Reduced fidelity: using persisted turn pages");
    return queue_turns_page(session, mirror, false, std::nullopt);
}

// The last resort, with no level below it: a failure here ends the cycle. The paging cursors go
// because a whole-thread read has no pages.
Result<void> fallback_to_thread_read(Session& session, MirrorSession& mirror)
{
    mirror.fidelity = CodexMirrorFidelity::ThreadRead;
    mirror.older_cursor.reset();
    mirror.older_cursor_known = false;
    mirror.older_cursors_seen.clear();
    mirror.page_items.clear();
    mirror.item_pages = 0;
    mirror.page_cursors_seen.clear();
    append_mirror_warning(mirror, "Reduced fidelity: using capped five-second thread/read snapshots");
    return queue_thread_read(session, mirror);
}

} // namespace

// Starts one polling cycle; a call during a running cycle does nothing and succeeds. On an error
// `cycle_in_flight` stays set, so the caller has to pass the error to `fail_mirror_session`, as
// `mirror_housekeeping` does.
Result<void> begin_mirror_cycle(Session& session, MirrorSession& mirror)
{
    if (mirror.cycle_in_flight)
        return {};
    // Raised before anything is queued, because each request copies the number into its tag.
    saturating_increment(mirror.cycle);
    mirror.cycle_in_flight = true;
    mirror.metadata_in_flight = mirror.timing_in_flight = mirror.snapshot_due = false;
    // With complete timings one page of 50 turns is enough to refresh the newest. Otherwise ten
    // pages, up to 500 turns, are read afresh. `on_timing_page` later tells the two cases apart by
    // this same number.
    reset_cycle_state(mirror, mirror.timings_complete ? 1 : 10);
    Result<void> first;
    switch (mirror.fidelity) {
    case CodexMirrorFidelity::Items:
        // Going forward needs a published window to add to and a cursor to start from. Without
        // either, the newest page is read and replaces the window.
        if (mirror.has_snapshot && !mirror.items.empty() && mirror.newest_cursor)
            first = queue_items_page(session, mirror, MirrorItemsPageKind::Forward, mirror.newest_cursor);
        else
            first = queue_items_page(session, mirror, MirrorItemsPageKind::Newest, std::nullopt);
        break;
    case CodexMirrorFidelity::Turns:
        first = queue_turns_page(session, mirror, false, std::nullopt);
        break;
    case CodexMirrorFidelity::ThreadRead:
        // Returns early because this one answer brings the summary and the turn timings along with
        // the items, so the side reads below would be wasted.
        return queue_thread_read(session, mirror);
    }
    if (!first)
        return first;
    // Metadata is a side read: if it cannot be queued, the cycle goes on with the old summary and
    // a warning.
    if (auto metadata = queue_metadata_read(session, mirror); metadata)
        mirror.metadata_in_flight = true;
    else
        append_mirror_warning(mirror, "Task metadata refresh was not queued: " + metadata.error().text());
    // In turns mode the timings are taken from the turn pages themselves.
    if (mirror.fidelity == CodexMirrorFidelity::Items)
        start_timing_chain(session, mirror);
    return {};
}

// Reads one page of history before the window. During a running cycle the wish is only noted, and
// `mirror_housekeeping` takes it up once the cycle has closed.
Result<void> begin_mirror_older_page(Session& session, MirrorSession& mirror)
{
    if (mirror.cycle_in_flight) {
        mirror.older_page_pending = true;
        return {};
    }
    if (mirror.items.size() >= WINDOW_CAP)
        return platform::Error("The newest 500-item mirror window is already resident");
    if (!mirror.older_cursor)
        return platform::Error("No additional older-history page is available");
    // The request needs the new number in its tag, so the number is raised first and put back if
    // queueing fails. The state is changed only after that, so a refused call leaves the mirror as
    // it was.
    uint64_t previous = mirror.cycle;
    saturating_increment(mirror.cycle);
    std::optional<std::string> cursor = mirror.older_cursor;
    Result<void> queued;
    if (mirror.fidelity == CodexMirrorFidelity::Items)
        queued = queue_items_page(session, mirror, MirrorItemsPageKind::Older, cursor);
    else if (mirror.fidelity == CodexMirrorFidelity::Turns)
        queued = queue_turns_page(session, mirror, true, cursor);
    else
        queued = platform::Error("Older-history paging is unavailable in thread/read fallback mode");
    if (!queued) {
        mirror.cycle = previous;
        return queued;
    }
    mirror.cycle_in_flight = true;
    mirror.metadata_in_flight = mirror.timing_in_flight = mirror.snapshot_due = false;
    // The budget of ten makes the timing chain start afresh from the newest turn, so that it can
    // also reach turns the older page brings in. The chain is started after the reset, which
    // clears its page counter and seen cursors.
    reset_cycle_state(mirror, 10);
    // Makes the next snapshot go out even if it equals the last one, so whoever asked for the page
    // gets an answer.
    mirror.older_page_attempted = true;
    if (mirror.fidelity == CodexMirrorFidelity::Items)
        start_timing_chain(session, mirror);
    return {};
}

// Called after each answer that may complete a cycle. Until the main read has set `snapshot_due`
// it does nothing, so metadata arriving early just waits. After that it can publish several times
// in one cycle: first when the items are in, then again when metadata or timings arrive and change
// something.
void maybe_emit_mirror_snapshot(Session& session, MirrorSession& mirror)
{
    if (!mirror.snapshot_due)
        return;
    // The cycle closes with the last outstanding read, not with the first snapshot. Until then
    // `snapshot_due` stays set, so that the later side reads publish too. The pause is counted
    // from this moment.
    if (!mirror.metadata_in_flight && !mirror.timing_in_flight) {
        mirror.cycle_in_flight = false;
        mirror.snapshot_due = false;
        mirror.next_cycle_at = Clock::now() + (mirror.fidelity == CodexMirrorFidelity::ThreadRead ? 5s : 1s);
    }
    mirror.has_snapshot = true;
    json::Array items;
    for (const auto& entry : mirror.items)
        items.push_back(json::Object { { "turnId", entry.turn_id }, { "item", entry.item } });
    json::Array timings;
    for (const auto& timing : mirror.turn_timings)
        timings.push_back(timing.serialize());
    // A cursor alone is not enough: a full window has no room for older items, and
    // `begin_mirror_older_page` would refuse.
    bool can_load_older = mirror.older_cursor && mirror.items.size() < WINDOW_CAP;
    // This document is built only to be hashed; the event below carries the typed values. A field
    // left out here can change without a new snapshot being sent.
    json::Object document { { "metadata", mirror.metadata ? mirror.metadata->serialize() : json::Value() },
        { "items", std::move(items) }, { "turnTimings", std::move(timings) },
        { "olderHistoryOmitted", mirror.older_history_omitted }, { "canLoadOlder", can_load_older },
        { "fidelity", std::string(state::text(mirror.fidelity)) },
        { "warning", mirror.warning ? json::Value(*mirror.warning) : json::Value() } };
    auto text = json::write(json::Value(std::move(document)));
    auto digest = platform::crypto::sha256(text ? *text : std::string());
    // Read and cleared in one step, so one request for older history forces one snapshot and not
    // the ones after it.
    bool attempted = std::exchange(mirror.older_page_attempted, false);
    // Unchanged content is skipped only if the last thing sent was a good snapshot. After a Stale
    // status the same content is sent again, which brings the view back to Mirroring.
    if (mirror.last_status && mirror.last_digest == digest
        && mirror.last_status == CodexMirrorStatus::Mirroring && !attempted)
        return;
    mirror.last_digest = digest;
    mirror.last_status = CodexMirrorStatus::Mirroring;
    session.send(state::MirrorSnapshot { .mirror_generation = mirror.mirror_generation,
        .thread_id = mirror.thread_id,
        .metadata = mirror.metadata,
        .items = mirror.items,
        .turn_timings = mirror.turn_timings,
        .older_history_omitted = mirror.older_history_omitted,
        .can_load_older = can_load_older && mirror.fidelity != CodexMirrorFidelity::ThreadRead,
        .older_page_pending = mirror.older_page_pending,
        .status = CodexMirrorStatus::Mirroring,
        .fidelity = mirror.fidelity,
        .warning = mirror.warning });
}

// Starts at most one piece of work per call, and none while a cycle runs. A waiting request for
// older history goes before the periodic refresh.
void mirror_housekeeping(Session& session)
{
    if (!session.mirror || session.mirror->cycle_in_flight)
        return;
    auto& mirror = *session.mirror;
    if (mirror.older_page_pending) {
        // Cleared before the attempt, so a failing request is tried once and not on each call.
        mirror.older_page_pending = false;
        if (auto started = begin_mirror_older_page(session, mirror); !started) {
            // A refusal, such as a full window, is not a broken mirror. It goes out as a warning
            // on a normal snapshot, and that call also sets the time of the next cycle.
            append_mirror_warning(mirror, started.error().text());
            mirror.older_page_attempted = mirror.snapshot_due = true;
            maybe_emit_mirror_snapshot(session, mirror);
        }
        return;
    }
    if (Clock::now() >= mirror.next_cycle_at)
        if (auto started = begin_mirror_cycle(session, mirror); !started)
            fail_mirror_session(session, mirror, started.error().text());
}

namespace {

// An older page that could not be had leaves the live window as it is.
void older_page_failed(Session& session, MirrorSession& mirror, std::string text)
{
    // Setting `snapshot_due` matters even though no items changed: without it the cycle opened for
    // this page would stay open and polling would stop.
    append_mirror_warning(mirror, text);
    mirror.older_history_omitted = true;
    mirror.snapshot_due = true;
    maybe_emit_mirror_snapshot(session, mirror);
}

void on_metadata(Session& session, MirrorSession& mirror, std::optional<json::Value> result,
    std::optional<protocol::ProtocolError> error)
{
    // Cleared before the outcome is looked at, so that the call at the end can close the cycle on
    // failure as well.
    mirror.metadata_in_flight = false;
    Result<protocol::PersistedThreadSummary> summary = error
        ? Result<protocol::PersistedThreadSummary>(
            platform::Error("thread/read returned protocol code " + code_text(error->code)))
        : result
        ? summary_from_thread_read(*result, mirror.thread_id)
        : Result<protocol::PersistedThreadSummary>(platform::Error("thread/read returned no result"));
    // On failure the previous summary is kept and shown together with the warning.
    if (summary)
        mirror.metadata = std::move(*summary);
    else
        append_mirror_warning(mirror, "Task metadata could not be refreshed: " + summary.error().text());
    maybe_emit_mirror_snapshot(session, mirror);
}

void on_timing_page(Session& session, MirrorSession& mirror, std::optional<json::Value> result,
    std::optional<protocol::ProtocolError> error)
{
    // Any failure drops the gathered and the resident timings together, and the cleared flag makes
    // the next cycle read them from scratch. The items are published all the same, without a
    // warning.
    auto abandon = [&] {
        mirror.page_timings.clear();
        mirror.turn_timings.clear();
        mirror.timings_complete = false;
        mirror.timing_in_flight = false;
        maybe_emit_mirror_snapshot(session, mirror);
    };
    if (error || !result)
        return abandon();
    auto page = protocol::parse_thread_turns_page(std::move(*result));
    if (!page)
        return abandon();
    saturating_increment(mirror.timing_pages);
    // Pages come newest first and are appended as they come, so the list runs newest to oldest
    // across pages until the single reverse below.
    for (const auto& turn : page->data)
        mirror.page_timings.push_back(protocol::PersistedTurnTiming::from_turn(turn));
    auto next = unique_next_cursor(
        page->next_cursor, mirror.timing_cursors_seen, "thread/turns/list timing hydration");
    if (!next)
        return abandon();
    // A budget of 1 stops after the first page even if more exist; a budget of 10 follows cursors
    // for up to ten pages. The flag stays set between pages, which keeps the cycle open.
    if (*next && mirror.timing_pages < mirror.timing_page_budget) {
        if (!queue_timing_page(session, mirror, *next))
            return abandon();
        return;
    }
    std::reverse(mirror.page_timings.begin(), mirror.page_timings.end());
    // A full read replaces the timings, which also removes turns the server no longer lists. A
    // one-page refresh is merged into what is there. Ending at the page budget with turns left
    // over counts as complete too.
    if (mirror.timing_page_budget == 10) {
        mirror.turn_timings = merge_turn_timing_metadata({}, mirror.page_timings);
        mirror.timings_complete = true;
    } else {
        mirror.turn_timings = merge_turn_timing_metadata(std::move(mirror.turn_timings), mirror.page_timings);
    }
    mirror.page_timings.clear();
    mirror.timing_in_flight = false;
    maybe_emit_mirror_snapshot(session, mirror);
}

// Takes one answer and decides the next step. Newest and Older finish with a snapshot. Forward
// repeats until it runs out of pages, then sends a Probe, or a Reconcile if too much is new.
// Reconcile repeats until the window is rebuilt. Failures of an Older page leave the window alone;
// those of other kinds end the cycle or lower the fidelity.
void on_items_page(Session& session, MirrorSession& mirror, MirrorItemsPageKind kind,
    std::optional<json::Value> result, std::optional<protocol::ProtocolError> error)
{
    using K = MirrorItemsPageKind;
    auto fail = [&](std::string text) { fail_mirror_session(session, mirror, text); };
    if (error) {
        if (kind == K::Older)
            return older_page_failed(session, mirror,
                "Older-history paging failed with protocol code " + code_text(error->code)
                    + "; the live mirror remains current");
        // These two codes are taken to mean that the call is unavailable, so turn pages are used
        // from here on. Other codes count as passing trouble and the same call is tried again in a
        // later cycle.
        if (error->code == -32601 || error->code == -32602) {
            append_mirror_warning(
                mirror, "thread/items/list unavailable with protocol code " + code_text(error->code));
            if (auto fallen = fallback_to_turns(session, mirror); !fallen)
                fail(fallen.error().text());
            return;
        }
        return fail("thread/items/list transiently failed with protocol code " + code_text(error->code));
    }
    auto page = result
        ? protocol::parse_thread_items_page(std::move(*result))
        : Result<protocol::ThreadItemsPage>(platform::Error("thread/items/list returned no result"));
    if (!page) {
        if (kind == K::Older)
            return older_page_failed(session, mirror,
                "Older-history page was rejected; the live mirror remains current: " + page.error().text());
        return fail("thread/items/list returned a malformed page: " + page.error().text());
    }
    // Keeps the cursor of the first page of a chain, as later pages have cursors of their own.
    // Reconcile takes it as the point where the next forward read starts; Probe uses it if its own
    // page has none.
    if (!mirror.anchor_cursor)
        mirror.anchor_cursor = page->backwards_cursor;
    // An empty cursor counts as no further page.
    bool more = page->next_cursor && !page->next_cursor->empty();
    Entries data = std::move(page->data);
    switch (kind) {
    case K::Newest: {
        // The page is newest first, the window oldest first. This page replaces the window instead
        // of being merged into it.
        std::reverse(data.begin(), data.end());
        mirror.items = merge_mirror_items_with_overflow({}, std::move(data)).first;
        // The page was read newest first, so its backwards cursor leads to items newer than the
        // page and its next cursor to older ones.
        mirror.newest_cursor = page->backwards_cursor;
        mirror.older_cursor = page->next_cursor;
        mirror.older_cursor_known = true;
        mirror.older_cursors_seen.clear();
        // The first cursor is recorded as seen, so an older page that hands the same one back can
        // be told from real progress.
        if (mirror.older_cursor)
            mirror.older_cursors_seen.insert(*mirror.older_cursor);
        mirror.older_history_omitted = more;
        mirror.snapshot_due = true;
        return maybe_emit_mirror_snapshot(session, mirror);
    }
    case K::Older: {
        auto next = unique_next_cursor(page->next_cursor, mirror.older_cursors_seen, "thread/items/list");
        // A cursor that fails the check against those already seen would send paging in circles.
        // Dropping it ends older paging, and the items of this page are not taken in.
        if (!next) {
            mirror.older_cursor.reset();
            mirror.older_cursors_seen.clear();
            return older_page_failed(session, mirror, next.error().text());
        }
        std::reverse(data.begin(), data.end());
        // Older items go in front. Where both hold the same item the resident copy comes later and
        // therefore wins, so an older page cannot undo a newer state.
        data.insert(data.end(), mirror.items.begin(), mirror.items.end());
        auto [items, overflowed] = merge_mirror_items_with_overflow({}, std::move(data));
        mirror.items = std::move(items);
        // Paging goes on only if there is a next page and room for it. With 480 resident items and
        // 20 new ones the window is full and the cursor is dropped, while the line below still
        // reports omitted history if a next page exists.
        mirror.older_cursor = *next && !overflowed && mirror.items.size() < WINDOW_CAP ? *next : std::nullopt;
        mirror.older_cursor_known = true;
        mirror.older_history_omitted = next->has_value() || overflowed;
        mirror.snapshot_due = true;
        return maybe_emit_mirror_snapshot(session, mirror);
    }
    case K::Forward: {
        saturating_increment(mirror.item_pages);
        mirror.page_items.insert(mirror.page_items.end(), data.begin(), data.end());
        std::optional<std::string> next;
        // The cursor is checked only while there is room. Ten full pages of 50 reach the cap and
        // skip this block, so the page budget inside it strikes only when pages come back short.
        if (mirror.page_items.size() < WINDOW_CAP) {
            auto checked
                = unique_next_cursor(page->next_cursor, mirror.page_cursors_seen, "thread/items/list");
            if (!checked)
                return fail(checked.error().text());
            next = *checked;
            if (next) {
                if (mirror.item_pages >= 10)
                    return fail(
                        "Automatic persisted-history reconciliation exceeded its bounded page budget");
                if (auto queued = queue_items_page(session, mirror, K::Forward, next); !queued)
                    return fail(queued.error().text());
                return;
            }
        }
        Result<void> queued;
        // Fewer than a window of new items, or exactly all of them, can be added to what is there.
        // A full window with still more to come means the resident items would all be pushed out,
        // so the gathered ones are dropped and the newest are read instead.
        if (!more || mirror.page_items.size() < WINDOW_CAP) {
            // The forward read brings items after the cursor, not changes to items already held.
            // Reading the newest 25 once more picks up those changes.
            queued = queue_items_page(session, mirror, K::Probe, std::nullopt);
        } else {
            mirror.page_items.clear();
            // Reconcile is a new chain in the other direction. It needs its own first-page cursor,
            // seen set and page count; with the old anchor the next forward read would start too
            // far back.
            mirror.anchor_cursor.reset();
            mirror.page_cursors_seen.clear();
            mirror.item_pages = 0;
            append_mirror_warning(
                mirror, "A large external update was reconciled from the newest 500 persisted items");
            queued = queue_items_page(session, mirror, K::Reconcile, std::nullopt);
        }
        if (!queued)
            fail(queued.error().text());
        return;
    }
    // Joins three stretches in order of age: the old window, the forward pages and the newest 25.
    // Later copies win but keep the earlier place. With window [A, B], forward [C] and probe [B2,
    // C2] after reversal, the result is [A, B2, C2].
    case K::Probe: {
        std::reverse(data.begin(), data.end());
        Entries incoming = std::move(mirror.items);
        incoming.insert(incoming.end(), std::make_move_iterator(mirror.page_items.begin()),
            std::make_move_iterator(mirror.page_items.end()));
        incoming.insert(
            incoming.end(), std::make_move_iterator(data.begin()), std::make_move_iterator(data.end()));
        // The entries were moved from; clearing removes the empty shells.
        mirror.page_items.clear();
        auto [items, overflowed] = merge_mirror_items_with_overflow({}, std::move(incoming));
        mirror.items = std::move(items);
        mirror.newest_cursor = page->backwards_cursor ? page->backwards_cursor : mirror.anchor_cursor;
        // Once history was left out this stays true, since adding newer items does not bring older
        // ones back. The older-page cursor is untouched for the same reason.
        mirror.older_history_omitted = mirror.older_history_omitted || overflowed;
        mirror.snapshot_due = true;
        return maybe_emit_mirror_snapshot(session, mirror);
    }
    case K::Reconcile: {
        saturating_increment(mirror.item_pages);
        // Pages are gathered newest first in arrival order; the window is not touched until the
        // rebuild is complete, so a failure on the way keeps the old one.
        mirror.page_items.insert(mirror.page_items.end(), data.begin(), data.end());
        auto checked = unique_next_cursor(page->next_cursor, mirror.page_cursors_seen, "thread/items/list");
        if (!checked)
            return fail(checked.error().text());
        std::optional<std::string> next = *checked;
        // Done when the window is full or history has ended. This is tested before the page
        // budget, so a chain that completes on its tenth page is accepted.
        if (mirror.page_items.size() >= WINDOW_CAP || !next) {
            Entries rebuilt = std::move(mirror.page_items);
            mirror.page_items.clear();
            // One reverse over all pages turns the list oldest first; reversing each page by
            // itself would leave the pages in the wrong order.
            std::reverse(rebuilt.begin(), rebuilt.end());
            auto [items, overflowed] = merge_mirror_items_with_overflow({}, std::move(rebuilt));
            mirror.items = std::move(items);
            // The first page held the newest items, so its cursor marks where the next forward
            // read has to begin.
            mirror.newest_cursor = mirror.anchor_cursor;
            mirror.older_cursor
                = next && !overflowed && mirror.items.size() < WINDOW_CAP ? next : std::nullopt;
            mirror.older_cursor_known = true;
            mirror.older_history_omitted = next.has_value() || overflowed;
            mirror.snapshot_due = true;
            return maybe_emit_mirror_snapshot(session, mirror);
        }
        if (mirror.item_pages >= 10)
            return fail("Automatic persisted-history reconciliation exceeded its bounded page budget");
        if (auto queued = queue_items_page(session, mirror, K::Reconcile, next); !queued)
            fail(queued.error().text());
        return;
    }
    }
}

// Handles a turns page, both for polling and for older history. It brings items and timings
// together, so no timing chain runs beside it. Where the items list steps down to turns, this
// steps down to the whole-thread read.
void on_turns_page(Session& session, MirrorSession& mirror, bool older, std::optional<json::Value> result,
    std::optional<protocol::ProtocolError> error)
{
    auto fail = [&](std::string text) { fail_mirror_session(session, mirror, text); };
    if (error) {
        if (older)
            return older_page_failed(session, mirror,
                "Older-history paging failed with protocol code " + code_text(error->code)
                    + "; the live mirror remains current");
        if (error->code == -32601 || error->code == -32602) {
            append_mirror_warning(
                mirror, "thread/turns/list unavailable with protocol code " + code_text(error->code));
            if (auto fallen = fallback_to_thread_read(session, mirror); !fallen)
                fail(fallen.error().text());
            return;
        }
        return fail("thread/turns/list transiently failed with protocol code " + code_text(error->code));
    }
    auto page = result
        ? protocol::parse_thread_turns_page(std::move(*result))
        : Result<protocol::ThreadTurnsPage>(platform::Error("thread/turns/list returned no result"));
    if (!page) {
        if (older)
            return older_page_failed(session, mirror,
                "Older-history page was rejected; the live mirror remains current: " + page.error().text());
        return fail("thread/turns/list returned a malformed page: " + page.error().text());
    }
    // A partial view lists fewer items than the turn has, so merging it would leave gaps that look
    // like complete history.
    if (!turns_contain_complete_items(page->data)) {
        if (older)
            return older_page_failed(session, mirror,
                "Older-history turn page returned incomplete item views; the live mirror remains current");
        return fail("thread/turns/list returned incomplete item views");
    }
    Timings timings;
    // Walked backwards to get the oldest-first order that the merge expects.
    for (auto turn = page->data.rbegin(); turn != page->data.rend(); ++turn)
        timings.push_back(protocol::PersistedTurnTiming::from_turn(*turn));
    // The first polling page starts a fresh list. Later ones, and older pages, add to the timings
    // already held.
    mirror.turn_timings = merge_turn_timing_metadata(
        older || mirror.has_snapshot ? std::move(mirror.turn_timings) : Timings {}, timings);
    // Holds at most the newest 50 items of the page; `many` records that older ones from the same
    // page were cut off.
    auto [fresh, many] = items_from_descending_turns(page->data);
    if (older) {
        auto next = unique_next_cursor(page->next_cursor, mirror.older_cursors_seen, "thread/turns/list");
        if (!next) {
            mirror.older_cursor.reset();
            mirror.older_cursors_seen.clear();
            return older_page_failed(session, mirror, next.error().text());
        }
        fresh.insert(fresh.end(), mirror.items.begin(), mirror.items.end());
        auto [items, overflowed] = merge_mirror_items_with_overflow({}, std::move(fresh));
        mirror.items = std::move(items);
        // A cut page also ends older paging: the next cursor continues after the whole page, so
        // following it would skip the items that were cut and leave a hole in the window.
        mirror.older_cursor
            = *next && !many && !overflowed && mirror.items.size() < WINDOW_CAP ? *next : std::nullopt;
        mirror.older_cursor_known = true;
        mirror.older_history_omitted = next->has_value() || many || overflowed;
    } else {
        bool overflowed = false;
        // A published window is longer than one page, so the page is merged into it; replacing
        // would lose the older items already loaded.
        if (mirror.has_snapshot) {
            auto merged = merge_mirror_items_with_overflow(std::move(mirror.items), std::move(fresh));
            mirror.items = std::move(merged.first);
            overflowed = merged.second;
        } else {
            mirror.items = std::move(fresh);
        }
        mirror.newest_cursor = page->backwards_cursor;
        bool more = page->next_cursor && !page->next_cursor->empty();
        // A known older cursor marks how far back paging has come, so a polling page, which starts
        // at the newest turn, must not overwrite it. It is dropped if the page was cut, since the
        // window can then have a gap.
        if (mirror.older_cursor_known) {
            if (many) {
                mirror.older_cursor.reset();
                mirror.older_cursors_seen.clear();
                mirror.older_history_omitted = true;
            } else if (overflowed || mirror.older_cursor) {
                mirror.older_history_omitted = true;
            }
        } else {
            // The first turns page after start or fallback sets the point from which older paging
            // goes on, unless items were cut from it.
            mirror.older_cursor_known = true;
            mirror.older_cursors_seen.clear();
            if (many) {
                mirror.older_cursor.reset();
                mirror.older_history_omitted = true;
            } else {
                mirror.older_cursor = page->next_cursor;
                if (page->next_cursor)
                    mirror.older_cursors_seen.insert(*page->next_cursor);
                mirror.older_history_omitted = overflowed || more;
            }
        }
    }
    mirror.snapshot_due = true;
    maybe_emit_mirror_snapshot(session, mirror);
}

// Turns a whole-thread answer into items and timings in the order received. It runs in two passes:
// first the raw shape and identifiers are checked, then the content is stripped, cleaned and
// parsed. The mirror is only read, so an error leaves it unchanged; `summary` may be filled even
// if a later turn fails, so it counts only on success.
Result<std::pair<Entries, Timings>> read_whole_thread(
    MirrorSession& mirror, json::Value result, std::optional<protocol::PersistedThreadSummary>& summary)
{
    const std::string mismatch = protocol::schema_mismatch("thread/read");
    const json::Value* thread = result.find("thread");
    if (!thread || !thread->as_object())
        return platform::Error(mismatch);
    const json::Value* id = thread->find("id");
    if (auto valid
        = protocol::validate_exact_identifier(id ? id->as_string() : nullptr, "thread/read", "threadId");
        !valid)
        return valid.error();
    // Guards against showing another task's items under this thread's id.
    if (*id->as_string() != mirror.thread_id)
        return platform::Error("thread/read returned a different thread");
    const json::Value* turns = thread->find("turns");
    if (!turns || !turns->as_array())
        return platform::Error(mismatch);
    // Checks each turn and item before anything is changed, so a single bad one rejects the whole
    // answer.
    for (const json::Value& turn : *turns->as_array()) {
        if (!turn.as_object())
            return platform::Error(mismatch);
        const json::Value* turn_id = turn.find("id");
        if (auto valid = protocol::validate_exact_identifier(
                turn_id ? turn_id->as_string() : nullptr, "thread/read", "turnId");
            !valid)
            return valid.error();
        const json::Value* items = turn.find("items");
        if (!items || !items->as_array())
            return platform::Error(mismatch);
        for (const json::Value& item : *items->as_array())
            if (auto valid = protocol::validate_raw_item(&item, "thread/read"); !valid)
                return valid.error();
    }
    protocol::strip_raw_reasoning(result);
    // The answer is moved away here, so `thread`, `id` and `turns`, which point into it, must not
    // be used below. The turns are looked up again in the cleaned copy.
    json::Value cleaned = diagnostics::sanitize_value_preserving_string_keys(std::move(result), 262144);
    auto read_summary = summary_from_thread_read(cleaned, mirror.thread_id);
    if (!read_summary)
        return read_summary.error();
    summary = std::move(*read_summary);
    // The turns are read as a turns page, which checks each one as the stored-history reader does.
    json::Value turn_list = *cleaned.find("thread")->find("turns");
    Entries entries;
    Timings timings;
    for (const json::Value& raw : *turn_list.as_array()) {
        // Wraps one turn as a page of its own, so the page parser can be reused; a result other
        // than exactly one turn is an error.
        auto parsed = protocol::parse_thread_turns_page(json::Object { { "data", json::Array { raw } } });
        if (!parsed || parsed->data.size() != 1)
            return platform::Error("thread/read turns did not match the pinned schema");
        protocol::PersistedTurn& turn = parsed->data.front();
        // An id made only of whitespace counts as missing, as does an empty one.
        if (turn.id.find_first_not_of(" \t\n\r\f\v") == std::string::npos)
            return platform::Error("thread/read returned a turn without an id");
        timings.push_back(protocol::PersistedTurnTiming::from_turn(turn));
        for (json::Value& item : turn.items) {
            if (auto valid = protocol::validate_persisted_item(item, "thread/read"); !valid)
                return valid.error();
            entries.push_back({ turn.id, std::move(item) });
        }
    }
    return std::make_pair(std::move(entries), std::move(timings));
}

// Replaces the whole window in one go. All checks come before the first assignment, so a failed
// read leaves the last good window in place, marked Stale.
void on_thread_read(Session& session, MirrorSession& mirror, std::optional<json::Value> result,
    std::optional<protocol::ProtocolError> error)
{
    auto value = response_value(result, error, "thread/read");
    if (!value)
        return fail_mirror_session(session, mirror, value.error().text());
    std::optional<protocol::PersistedThreadSummary> summary;
    auto read = read_whole_thread(mirror, std::move(*value), summary);
    if (!read)
        return fail_mirror_session(session, mirror, read.error().text());
    auto& [entries, timings] = *read;
    // Taken before the list is trimmed, as the size afterwards would not show that anything was
    // dropped. Both lists lose their front entries: 620 items lose the first 120.
    mirror.older_history_omitted = entries.size() > WINDOW_CAP;
    if (entries.size() > WINDOW_CAP)
        entries.erase(entries.begin(), entries.begin() + std::ptrdiff_t(entries.size() - WINDOW_CAP));
    if (timings.size() > WINDOW_CAP)
        timings.erase(timings.begin(), timings.begin() + std::ptrdiff_t(timings.size() - WINDOW_CAP));
    mirror.metadata = std::move(summary);
    mirror.items = std::move(entries);
    mirror.turn_timings = std::move(timings);
    // A whole-thread read gives no cursors, and those of an earlier mode no longer fit this
    // window.
    mirror.newest_cursor.reset();
    mirror.older_cursor.reset();
    mirror.older_cursor_known = false;
    mirror.older_cursors_seen.clear();
    mirror.snapshot_due = true;
    maybe_emit_mirror_snapshot(session, mirror);
}

} // namespace

// Sends an answer to the handler for its kind; kinds not named here are ignored. `session.mirror`
// must hold a mirror. The generation and cycle in the request are not compared here, so answers
// from an earlier cycle have to be sorted out before this call.
void handle_mirror_response(Session& session, const PendingRequest& request,
    std::optional<json::Value> result, std::optional<protocol::ProtocolError> error)
{
    auto& mirror = *session.mirror;
    std::visit(
        [&](const auto& kind) {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, PendingKind::MirrorMetadata>)
                on_metadata(session, mirror, std::move(result), std::move(error));
            else if constexpr (std::is_same_v<T, PendingKind::MirrorTimingPage>)
                on_timing_page(session, mirror, std::move(result), std::move(error));
            else if constexpr (std::is_same_v<T, PendingKind::MirrorItemsPage>)
                on_items_page(session, mirror, kind.page, std::move(result), std::move(error));
            else if constexpr (std::is_same_v<T, PendingKind::MirrorTurnsPage>)
                on_turns_page(session, mirror, kind.older, std::move(result), std::move(error));
            else if constexpr (std::is_same_v<T, PendingKind::MirrorThreadRead>)
                on_thread_read(session, mirror, std::move(result), std::move(error));
        },
        request.kind.value);
}

// ---- search inside the mirrored task ----

Result<void> begin_mirror_search(Session& session, MirrorSearchSession& search, bool continuation)
{
    // One page at a time: a second call while one is under way succeeds without sending anything.
    if (search.in_flight)
        return {};
    // Switched off by `on_occurrence_page` once the server reports that it does not offer the
    // call.
    if (!search.server_search)
        return platform::Error("Server occurrence-search pagination is unavailable");
    std::optional<std::string> cursor;
    // A fresh search leaves the cursor out and starts at the first page, even if one is stored
    // from before.
    if (continuation) {
        if (!search.cursor)
            return platform::Error("No additional occurrence-search page is available");
        cursor = search.cursor;
    }
    json::Object params { { "threadId", search.thread_id }, { "searchTerm", search.query }, { "limit", 50 } };
    if (cursor)
        params.push_back("cursor", *cursor);
    // The cursor travels with the request, which is how `on_occurrence_page` tells a first page
    // from a continuation.
    auto written = session.write_read("thread/searchOccurrences", std::move(params),
        { PendingKind::MirrorSearch { cursor, search.mirror_generation, search.search_generation } },
        READ_TIMEOUT);
    if (written)
        search.in_flight = true;
    return written;
}

Result<void> begin_mirror_search_hydration(Session& session, MirrorSearchSession& search, std::string turn_id,
    std::string item_id, std::string turn_cursor)
{
    // One item is loaded at a time; a call while another is pending does nothing and reports
    // success.
    if (search.hydration_target)
        return {};
    // Copies the ids before they are moved into the request below. `handle_mirror_search_response`
    // compares the two to recognise its answer.
    search.hydration_target = { turn_id, item_id };
    // With the turn's cursor and a limit of 1, the turn that holds the hit is read without paging
    // through the task.
    auto written = session.write_read("thread/turns/list",
        json::Object { { "threadId", search.thread_id }, { "cursor", std::move(turn_cursor) }, { "limit", 1 },
            { "sortDirection", "desc" }, { "itemsView", "full" } },
        { PendingKind::MirrorSearchHydration {
            std::move(turn_id), std::move(item_id), search.mirror_generation, search.search_generation } },
        READ_TIMEOUT);
    // Undone on failure, or each later call would be turned away as already pending.
    if (!written)
        search.hydration_target.reset();
    return written;
}

namespace {

void on_occurrence_page(Session& session, MirrorSearchSession& search, const PendingKind::MirrorSearch& kind,
    std::optional<json::Value> result, std::optional<protocol::ProtocolError> error)
{
    // Cleared before the outcome is looked at, so a retry is possible after each kind of failure.
    search.in_flight = false;
    auto publish = [&](std::vector<protocol::ThreadSearchOccurrenceView> occurrences,
                       std::optional<std::string> message, bool append, bool has_more, bool server_search) {
        session.send(state::MirrorSearchSnapshot { .mirror_generation = search.mirror_generation,
            .search_generation = search.search_generation,
            .thread_id = search.thread_id,
            .query = search.query,
            .occurrences = std::move(occurrences),
            .append = append,
            .has_more = has_more,
            .loading = false,
            .server_search = server_search,
            .message = std::move(message) });
    };
    // Here the server search is given up: cursors and a pending item load are dropped, and the
    // empty list is sent with `append` off so that it replaces earlier hits.
    if (error && (error->code == -32601 || error->code == -32602)) {
        search.server_search = false;
        search.cursor.reset();
        search.cursors_seen.clear();
        search.occurrence_cursors.clear();
        search.hydration_target.reset();
        return publish({}, "LOADED WINDOW ONLY \u00b7 App Server occurrence search is unavailable.", false,
            false, false);
    }
    // Appending an empty list keeps the hits already shown. The stored cursor is left alone, so
    // asking for more tries the same page again.
    if (error)
        return publish({},
            "Mirror search failed with protocol code " + code_text(error->code) + "; retry is available",
            true, search.cursor.has_value(), true);
    auto page = result ? protocol::parse_thread_search_occurrences_page(std::move(*result))
                       : Result<protocol::ThreadSearchOccurrencesPage>(
                           platform::Error("thread/searchOccurrences returned no result"));
    if (!page)
        return publish({}, "Mirror search response was rejected: " + page.error().text(), true,
            search.cursor.has_value(), true);
    std::optional<std::string> next;
    // A first page starts a new set of seen cursors; one left from an earlier query could make a
    // good cursor look like a repeat.
    if (!kind.cursor) {
        search.cursors_seen.clear();
        if (page->next_cursor)
            search.cursors_seen.insert(*page->next_cursor);
        next = page->next_cursor;
    } else {
        auto checked = unique_next_cursor(page->next_cursor, search.cursors_seen, "thread/searchOccurrences");
        if (!checked) {
            // Without a cursor there is nothing more to load, so a server that repeats itself
            // cannot cause an endless list. The hits of this page are not shown.
            search.cursor.reset();
            search.cursors_seen.clear();
            return publish(
                {}, diagnostics::sanitize_text(checked.error().text(), MESSAGE_LIMIT), true, false, true);
        }
        next = *checked;
    }
    std::vector<protocol::ThreadSearchOccurrenceView> views;
    for (const auto& occurrence : page->data) {
        // Keeps the turn cursor for each item with a hit. Several hits in one item share an entry,
        // and the latest cursor replaces the one before.
        search.occurrence_cursors.insert_or_assign(
            { occurrence.turn_id, occurrence.item_id }, occurrence.turn_cursor);
        views.push_back(protocol::ThreadSearchOccurrenceView::from(occurrence));
    }
    search.cursor = next;
    // A continuation is added to the hits shown; a first page replaces them.
    publish(std::move(views), std::nullopt, kind.cursor.has_value(), search.cursor.has_value(), true);
}

// Checks that the answer is the one turn asked for, complete and with the chosen item in it, and
// returns all its items so that the hit can be shown in context.
Result<Entries> hydrated_turn(const MirrorSearchSession& search,
    const PendingKind::MirrorSearchHydration& kind, std::optional<json::Value> result,
    std::optional<protocol::ProtocolError> error)
{
    auto value = response_value(result, error, "thread/turns/list");
    if (!value)
        return value.error();
    auto page = protocol::parse_thread_turns_page(std::move(*value));
    if (!page)
        return page.error();
    if (page->data.size() != 1)
        return platform::Error("Focused search hydration did not return exactly one turn");
    protocol::PersistedTurn& turn = page->data.front();
    if (turn.id != kind.turn_id)
        return platform::Error("Focused search hydration returned a different turn");
    if (turn.items_view && *turn.items_view != "full")
        return platform::Error("Focused search hydration returned an incomplete item view");
    // Duplicate ids are refused because the chosen item would then not be a single one.
    std::set<std::string> ids;
    const json::Value* target = nullptr;
    for (const json::Value& item : turn.items) {
        const json::Value* id = item.find("id");
        if (!id || !id->as_string())
            return platform::Error("Focused search hydration returned an item without identity");
        if (!ids.insert(*id->as_string()).second)
            return platform::Error("Focused search hydration returned duplicate item identities");
        if (*id->as_string() == kind.item_id)
            target = &item;
    }
    if (!target)
        return platform::Error("Focused search hydration did not contain the selected item");
    const json::Value* type = target->find("type");
    const json::Value* phase = target->find("phase");
    // Accepted are user messages and agent messages, except those in the "commentary" phase. An
    // agent message without a phase counts as final.
    bool user = type && type->as_string() && *type->as_string() == "userMessage";
    bool final_agent = type && type->as_string() && *type->as_string() == "agentMessage"
        && !(phase && phase->as_string() && *phase->as_string() == "commentary");
    if (!user && !final_agent)
        return platform::Error(
            "Focused search hydration target was not a visible user or final assistant message");
    (void)search;
    Entries entries;
    // Moves the items out, so `target`, `type` and `phase`, which point into them, must have been
    // read before this loop.
    for (json::Value& item : turn.items)
        entries.push_back({ turn.id, std::move(item) });
    return entries;
}

} // namespace

// Needs `session.mirror_search` to be set and the request to be one of the two search kinds;
// `std::get` throws for another kind.
void handle_mirror_search_response(Session& session, const PendingRequest& request,
    std::optional<json::Value> result, std::optional<protocol::ProtocolError> error)
{
    auto& search = *session.mirror_search;
    if (auto* page = std::get_if<PendingKind::MirrorSearch>(&request.kind.value))
        return on_occurrence_page(session, search, *page, std::move(result), std::move(error));
    const auto& kind = std::get<PendingKind::MirrorSearchHydration>(request.kind.value);
    // An answer for an item that is no longer the chosen one is dropped, and the load now pending
    // is left as it is.
    if (search.hydration_target != std::make_pair(kind.turn_id, kind.item_id))
        return;
    // Released before the answer is checked, so a bad one does not block the next item.
    search.hydration_target.reset();
    auto entries = hydrated_turn(search, kind, std::move(result), std::move(error));
    // Sent on failure as well, with no items and the error text, so that the receiver can stop
    // showing the item as loading.
    session.send(state::MirrorSearchContext { .mirror_generation = search.mirror_generation,
        .search_generation = search.search_generation,
        .thread_id = search.thread_id,
        .turn_id = kind.turn_id,
        .item_id = kind.item_id,
        .items = entries ? std::move(*entries) : Entries {},
        .loading = false,
        .error = entries ? std::nullopt : std::optional<std::string>(entries.error().text()) });
}

} // namespace codex::runtime::detail
