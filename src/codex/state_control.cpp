// Which tasks this client controls, the one read-only mirror and its snapshots, and the generations
// that tell late results of an older runtime, mirror or search apart.
#include "codex/state.hpp"
#include "codex/state_detail.hpp"

#include <algorithm>

namespace json = platform::json;

namespace codex::state {
namespace {

// Moves tasks between controlled, mirrored and merely listed, and folds mirror updates into the
// shared `threads` map. begin_mirror makes a task active with an empty timeline,
// apply_mirror_status and apply_mirror_snapshot fill it, and stop_mirror or attach ends the
// mirror. Updates are matched by task id and generation, and one older than the mirror's is
// dropped. last_mirror_generation outlives a mirror so that the next one is numbered above it. A
// snapshot is built as a fresh task state beside the old one, and comparing the two tells the view
// how much changed.
constexpr size_t CONTROLLED_TASK_LIMIT = 8;
constexpr size_t STATUS_TEXT_LIMIT = 2048;

// Stamps the current instant beside the source's start time. For a turn already being timed this
// would move the anchor, so apply_turn_timing calls it only when no running measurement can be
// carried over.
response_timing::TimingMeasurement running_timing(uint64_t started_at_ms)
{
    response_timing::TimingMeasurement timing;
    timing.source_started_at_ms = started_at_ms;
    timing.live_anchor = platform::time::Instant::now();
    return timing;
}

// One turn's stored timing as a measurement; the running timer of the previous snapshot keeps its
// anchor, so it does not restart with every snapshot.
void apply_turn_timing(CodexThreadState& fresh, const protocol::PersistedTurnTiming& timing,
    const std::unordered_map<std::string, response_timing::TimingMeasurement>& previous)
{
    using response_timing::TimingState;
    if (codex_status_running(timing.status)) {
        // A running turn becomes the current turn even when its start is unknown; it then has no
        // timing entry.
        fresh.current_turn_id = timing.turn_id;
        if (!timing.started_at_ms)
            return;
        auto kept = previous.find(timing.turn_id);
        // Only a measurement that was still running is carried over. Its live_anchor stays, while
        // the start is taken from the source again and the end is cleared.
        if (kept != previous.end() && kept->second.state == TimingState::Running) {
            auto measurement = kept->second;
            measurement.source_started_at_ms = timing.started_at_ms;
            measurement.source_ended_at_ms.reset();
            fresh.turn_timings.insert_or_assign(timing.turn_id, std::move(measurement));
        } else {
            fresh.turn_timings.insert_or_assign(timing.turn_id, running_timing(*timing.started_at_ms));
        }
        return;
    }
    response_timing::TimingMeasurement measurement;
    // A reported duration wins over the timestamps. Without one, a start of 1000 and a completion
    // of 4500 give 3500 ms. A completion before the start gives no usable length, so the turn gets
    // no entry.
    if (timing.duration_ms) {
        measurement.duration_ms = timing.duration_ms;
        measurement.provenance = response_timing::TimingProvenance::CodexDuration;
    } else if (timing.started_at_ms && timing.completed_at_ms
        && *timing.completed_at_ms >= *timing.started_at_ms) {
        measurement.duration_ms = *timing.completed_at_ms - *timing.started_at_ms;
        measurement.provenance = response_timing::TimingProvenance::CodexTimestamps;
    } else {
        return;
    }
    measurement.state = codex_status_stopped(timing.status) ? TimingState::Stopped : TimingState::Completed;
    measurement.source_started_at_ms = timing.started_at_ms;
    measurement.source_ended_at_ms = timing.completed_at_ms;
    fresh.turn_timings.insert_or_assign(timing.turn_id, std::move(measurement));
}

// What a search that recovery emptied says; nothing when nothing had been searched.
std::optional<std::string> cleared_search_notice(std::string_view search, const std::string& query)
{
    if (query.empty())
        return std::nullopt;
    return std::string(search)
        + " search was cleared during App Server recovery; submit it again when ready.";
}

} // namespace

// Empties what a session or a load put into the task, drafts and pending requests included, but
// leaves the id, title, directory, model and settings, so the task can still be listed.
void clear_mirror_content(CodexThreadState& thread)
{
    thread.items.clear();
    thread.turn_timings.clear();
    thread.pending_requests.clear();
    thread.current_turn_id.reset();
    thread.pending_submission.reset();
    thread.token_usage.reset();
    thread.draft.clear();
    thread.image_url_draft.clear();
    thread.local_images.clear();
    thread.remote_images.clear();
    thread.older_items_trimmed = false;
    thread.unread_count = 0;
}

bool CodexViewState::attach(std::string_view thread_id)
{
    // Refusing a second attach keeps each id single in controlled_thread_ids. Both tests come
    // before thread_mut, so a refused attach changes nothing.
    if (is_controlled(thread_id) || controlled_thread_ids.size() >= CONTROLLED_TASK_LIMIT)
        return false;
    thread_mut(thread_id);
    if (mirror && mirror->thread_id == thread_id) {
        // The mirrored task becomes controlled and keeps what the mirror showed.
        last_mirror_generation = std::max(last_mirror_generation, mirror->generation);
        // Not done through stop_mirror: the id is not in controlled_thread_ids yet, so that call
        // would clear the content or erase the task.
        mirror.reset();
        mirror_search = CodexMirrorSearchState::reset({}, 0);
    }
    controlled_thread_ids.emplace_back(thread_id);
    if (!active_thread_id)
        select_thread(thread_id);
    return true;
}

bool CodexViewState::detach(std::string_view thread_id)
{
    if (std::erase(controlled_thread_ids, thread_id) == 0)
        return false;
    auto found = threads.find(thread_id);
    if (found != threads.end()) {
        // Taking the node out frees the key while the task's data stays readable. The key has to
        // be gone before try_emplace below, which would otherwise keep the old entry and discard
        // the summary. A task not in stored_task_ids disappears with the node.
        auto node = threads.extract(found);
        if (std::find(stored_task_ids.begin(), stored_task_ids.end(), thread_id) != stored_task_ids.end()) {
            // Listed again as a stored task: what the list shows, nothing of the session.
            const CodexThreadState& removed = node.mapped();
            CodexThreadState summary(removed.thread_id);
            summary.title = removed.title;
            summary.cwd = removed.cwd;
            summary.model = removed.model;
            summary.reasoning_effort = removed.reasoning_effort;
            summary.approval_policy = removed.approval_policy;
            summary.permission_profile = removed.permission_profile;
            summary.sandbox = removed.sandbox;
            std::string key = removed.thread_id;
            threads.try_emplace(std::move(key), std::move(summary));
        }
    }
    if (active_thread_id && *active_thread_id == thread_id) {
        active_thread_id.reset();
        if (!controlled_thread_ids.empty()) {
            // The first remaining controlled task takes over and counts as read; with none left,
            // nothing is active.
            active_thread_id = controlled_thread_ids.front();
            if (CodexThreadState* active = active_thread_mut())
                active->unread_count = 0;
        }
    }
    return true;
}

void CodexViewState::begin_mirror(std::string_view thread_id)
{
    // Stopping the old mirror first also raises last_mirror_generation to its number. With 4 as
    // the last, mirror A gets 5; switching to B raises the last to 5 and gives B 6.
    if (mirror && mirror->thread_id != thread_id)
        stop_mirror();
    clear_mirror_content(thread_mut(thread_id));
    mirror = CodexMirrorState {
        .thread_id = std::string(thread_id),
        .message = "Loading persisted task history",
        .generation = last_mirror_generation + 1,
        .can_load_older = false,
        .older_page_pending = false,
        .fidelity = CodexMirrorFidelity::Items,
        .status = CodexMirrorStatus::Syncing,
    };
    mirror_search = CodexMirrorSearchState::reset(std::string(thread_id), 0);
    active_thread_id = std::string(thread_id);
}

bool CodexViewState::stop_mirror()
{
    if (!mirror)
        return false;
    CodexMirrorState ended = std::move(*mirror);
    mirror.reset();
    last_mirror_generation = std::max(last_mirror_generation, ended.generation);
    bool was_active = active_thread_id && *active_thread_id == ended.thread_id;
    bool controlled = is_controlled(ended.thread_id);
    // A controlled task keeps its state and its selection; only the mirror around it goes. Any
    // other task falls back to its stored-list entry, or is erased when the list does not hold it.
    if (!controlled) {
        auto stored = stored_tasks.find(ended.thread_id);
        auto state = threads.find(ended.thread_id);
        if (stored == stored_tasks.end()) {
            if (state != threads.end())
                threads.erase(state);
        } else if (state != threads.end()) {
            // Shown again as its stored-list entry.
            clear_mirror_content(state->second);
            apply_thread_metadata(state->second, stored->second.serialize());
        }
        if (was_active) {
            active_thread_id.reset();
            if (!controlled_thread_ids.empty())
                active_thread_id = controlled_thread_ids.front();
        }
    }
    mirror_search = CodexMirrorSearchState();
    return true;
}

CodexViewChange CodexViewState::apply_mirror_status(uint64_t mirror_generation, std::string_view thread_id,
    CodexMirrorStatus status, CodexMirrorFidelity fidelity, std::string_view message)
{
    // An update from a newer generation is accepted and adopted below. With the mirror at 5,
    // generation 4 is ignored and 6 moves the mirror to 6.
    if (!mirror || mirror->thread_id != thread_id || mirror_generation < mirror->generation)
        return CodexViewChange::Unchanged;
    std::string text = diagnostics::sanitize_text(message, STATUS_TEXT_LIMIT);
    // Compared before the fields are overwritten; afterwards every status would look unchanged.
    CodexViewChange change = mirror_generation == mirror->generation && status == mirror->status
            && fidelity == mirror->fidelity && text == mirror->message
        ? CodexViewChange::Unchanged
        : CodexViewChange::Changed;
    mirror->generation = mirror_generation;
    mirror->status = status;
    mirror->fidelity = fidelity;
    mirror->message = std::move(text);
    last_mirror_generation = std::max(last_mirror_generation, mirror_generation);
    auto state = threads.find(thread_id);
    if (status == CodexMirrorStatus::Syncing && state != threads.end()) {
        // A renewed load starts from an empty timeline.
        const CodexThreadState& thread = state->second;
        // The stronger change is reported only when there was something to clear, so a repeated
        // Syncing status on an empty task does not count as a transcript change.
        if (!thread.items.empty() || thread.older_items_trimmed || thread.pending_submission
            || !thread.pending_requests.empty())
            change = CodexViewChange::TranscriptChanged;
        clear_mirror_content(state->second);
    }
    return change;
}

CodexViewChange CodexViewState::apply_mirror_snapshot(MirrorSnapshot snapshot)
{
    if (!mirror || mirror->thread_id != snapshot.thread_id || snapshot.mirror_generation < mirror->generation)
        return CodexViewChange::Unchanged;
    std::string text = snapshot.warning ? diagnostics::sanitize_text(*snapshot.warning, STATUS_TEXT_LIMIT)
                                        : std::string("Persisted task history is current");
    CodexMirrorState header = *mirror;
    header.generation = snapshot.mirror_generation;
    header.status = snapshot.status;
    header.fidelity = snapshot.fidelity;
    header.can_load_older = snapshot.can_load_older;
    header.older_page_pending = snapshot.older_page_pending;
    header.message = std::move(text);
    bool header_changed = header != *mirror;
    *mirror = std::move(header);
    last_mirror_generation = std::max(last_mirror_generation, snapshot.mirror_generation);

    CodexThreadState& old = thread_mut(snapshot.thread_id);
    CodexThreadState fresh(snapshot.thread_id);
    // Metadata sent with the snapshot comes first, then the stored list's summary.
    const protocol::PersistedThreadSummary* summary = snapshot.metadata ? &*snapshot.metadata : nullptr;
    if (!summary) {
        auto stored = stored_tasks.find(snapshot.thread_id);
        summary = stored == stored_tasks.end() ? nullptr : &stored->second;
    }
    if (summary)
        apply_thread_metadata(fresh, summary->serialize());
    size_t count = std::min(snapshot.items.size(), TIMELINE_CAP);
    for (size_t index = 0; index < count; ++index) {
        const protocol::PersistedItemEntry& entry = snapshot.items[index];
        upsert_item(fresh, project_item(entry.turn_id, entry.item, true));
    }
    // Timings come after the items because upsert_item prunes the timings of turns that have no
    // item yet; applied earlier, they would be lost. The prune below then drops turns without
    // items, while a running turn survives through current_turn_id.
    for (const protocol::PersistedTurnTiming& timing : snapshot.turn_timings)
        apply_turn_timing(fresh, timing, old.turn_timings);
    prune_codex_turn_timings(fresh, std::nullopt);
    fresh.older_items_trimmed = snapshot.older_history_omitted;
    detail::keep_item_revisions(fresh, old);

    bool content_changed = fresh.items != old.items || fresh.older_items_trimmed != old.older_items_trimmed
        || fresh.turn_timings != old.turn_timings;
    bool thread_changed = fresh != old;
    // Only a search over the loaded window is repeated, since its hits follow from the items being
    // replaced; server results are left alone. It has to run before `fresh` is moved into `old`.
    std::optional<LoadedWindowMatches> matches;
    if (!mirror_search.server_search && mirror_search.thread_id == snapshot.thread_id
        && !mirror_search.query.empty())
        matches = loaded_window_search_results(fresh.items, mirror_search.query);
    old = std::move(fresh);

    bool search_changed = false;
    if (matches) {
        if (matches->views != mirror_search.occurrences) {
            mirror_search.occurrences = std::move(matches->views);
            search_changed = true;
        }
        auto notice = loaded_window_warning(mirror_search.notice, matches->truncated);
        if (notice != mirror_search.notice) {
            mirror_search.notice = std::move(notice);
            search_changed = true;
        }
    }
    if (content_changed)
        return CodexViewChange::TranscriptChanged;
    return thread_changed || header_changed || search_changed ? CodexViewChange::Changed
                                                              : CodexViewChange::Unchanged;
}

void CodexViewState::begin_runtime_generation(uint64_t generation)
{
    if (generation <= runtime_generation)
        return;
    runtime_generation = generation;
    discovery_generation = 0;
    // Read before the state is replaced, which wipes the counter. Going from 6 to 7 makes a late
    // failure of search 6 fail the test in command_failure_is_current.
    uint64_t task_generation = task_search.generation + 1;
    task_search = CodexTaskSearchState();
    task_search.generation = task_generation;
    mirror_search = CodexMirrorSearchState::reset(
        mirror ? mirror->thread_id : std::string(), mirror_search.generation + 1);
    // Mirror numbers start over with a new runtime. A mirror left at 9 would make
    // apply_mirror_status and apply_mirror_snapshot drop every update numbered below that.
    last_mirror_generation = 0;
    if (mirror)
        mirror->generation = 0;
}

void CodexViewState::reset_mirror_for_recovery()
{
    // The query stays, because the notice asks for it to be submitted again. Results go, and the
    // raised generation marks requests still under way as old. Both searches are reset even when
    // there is no mirror.
    ++task_search.generation;
    task_search.results.clear();
    task_search.has_more = false;
    task_search.loading = false;
    task_search.full_text = true;
    task_search.notice = cleared_search_notice("Task", task_search.query);
    ++mirror_search.generation;
    mirror_search.occurrences.clear();
    mirror_search.has_more = false;
    mirror_search.loading = false;
    mirror_search.server_search = true;
    mirror_search.notice = cleared_search_notice("Mirror", mirror_search.query);
    mirror_search.focused.reset();
    if (!mirror)
        return;
    // The mirror keeps its task and generation, so a new snapshot with the same number is still
    // accepted.
    mirror->status = CodexMirrorStatus::Syncing;
    mirror->message = "Resyncing after Codex App Server recovery";
    mirror->can_load_older = false;
    mirror->older_page_pending = false;
    auto state = threads.find(mirror->thread_id);
    if (state != threads.end())
        clear_mirror_content(state->second);
}

bool CodexViewState::command_failure_is_current(std::string_view method,
    std::optional<std::string_view> thread_id, std::optional<uint64_t> request_generation) const
{
    // An absent request generation never equals a present one, so for the methods named here a
    // failure without it counts as outdated. Item pages are tied to the mirror, turn lists and
    // occurrence searches to the mirror search; a failure of any other method is always current.
    if (method == "thread/search")
        return request_generation == task_search.generation;
    if (method == "thread/items/list")
        return mirror && thread_id == mirror->thread_id && request_generation == mirror->generation;
    if (method == "thread/turns/list" || method == "thread/searchOccurrences")
        return thread_id == mirror_search.thread_id && request_generation == mirror_search.generation;
    return true;
}

} // namespace codex::state
