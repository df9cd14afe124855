/*
 * Takes the events queued by the two App Server runtimes and turns them into view state, cues,
 * lease moves and redraws. Each poll splits them into the shown server's batch and the other
 * server's, and both run through one template, `apply_events`, whose `Side` argument decides what
 * else may be touched. The background batch goes first and the shown one second. Along the way a
 * level is collected: 0 is nothing, 1 a repaint, 2 also a new projection of the transcript. Events
 * older than the view's runtime generation are skipped, so order and generation decide what
 * counts.
 */
#include "codex/control/control.hpp"

#include "codex/runtime/session.hpp"

#include <algorithm>
#include <variant>

namespace json = platform::json;

namespace codex::control {
namespace {

using RuntimeEvent = CodexRuntimeEvent;
using state::RuntimeState;

// Put on submissions still unsettled when a newer generation starts replacing the server; one that
// had already failed keeps its own reason.
constexpr std::string_view INTERRUPTED_BY_RESTART = "Submission interrupted while Codex restarted.";
constexpr std::string_view REMOTE_WRITE_DISCARDED
    = "Remote write was discarded when the WSS connection closed.";

// States in which work in flight is reported as failed and a REMOTE server loses its controlled
// tasks. Recovering is also a replacing state, so one event can take both paths in `apply_events`.
bool failing_state(RuntimeState state)
{
    return state == RuntimeState::IncompatibleCodex || state == RuntimeState::Recovering
        || state == RuntimeState::Failed;
}

// States of a server that is on its way up. They count as a replacement only when the event also
// carries a newer generation; within the same generation they are ordinary progress and leave
// tasks alone.
bool replacing_state(RuntimeState state)
{
    return state == RuntimeState::LocatingCodex || state == RuntimeState::StartingAppServer
        || state == RuntimeState::Initializing || state == RuntimeState::Recovering;
}

// True while the outcome of a sent message is still open. A Failed submission stays on the thread
// so its reason can be shown, which is why presence alone is not enough.
bool submission_unsettled(const state::CodexThreadState& thread)
{
    return thread.pending_submission && thread.pending_submission->status != state::SubmissionStatus::Failed;
}

// Either half suffices: a submission may be waiting before its turn has an id, and a turn may run
// with no submission of this window behind it.
bool work_in_flight(const state::CodexThreadState& thread)
{
    return thread.current_turn_id || submission_unsettled(thread);
}

// The level of a batch only rises, so an unchanged event after a transcript change cannot cancel
// the redraw: levels 2, 0, 1 end as 2.
void raise(int& level, int to)
{
    level = std::max(level, to);
}

// Unchanged is 0, Changed is 1, and TranscriptChanged leaves the switch for the 2 at the end, as
// would a value outside the enum.
int level_of(state::CodexViewChange change)
{
    switch (change) {
    case state::CodexViewChange::Unchanged:
        return 0;
    case state::CodexViewChange::Changed:
        return 1;
    case state::CodexViewChange::TranscriptChanged:
        break;
    }
    return 2;
}

// An exit code of 1 with a retry gives "Some(1) retry=true"; an exit without a code and without a
// retry gives "None retry=false".
std::string exit_text(const RuntimeEvent::ServerExited& exited)
{
    std::string status = exited.exit_code ? "Some(" + std::to_string(*exited.exit_code) + ")" : "None";
    return status + " retry=" + (exited.will_retry ? "true" : "false");
}

// Within the current generation just the two give-up states drop the endpoint. A newer generation
// also drops it while locating or starting, because the address then belongs to the previous
// process. Initializing and Recovering keep it in both cases.
bool clears_endpoint(RuntimeState state, bool newer)
{
    if (!newer)
        return state == RuntimeState::Failed || state == RuntimeState::IncompatibleCodex;
    return state == RuntimeState::LocatingCodex || state == RuntimeState::IncompatibleCodex
        || state == RuntimeState::StartingAppServer || state == RuntimeState::Failed;
}

// The task a mirror falls back to when control of every task is lost.
std::optional<std::string> task_to_keep_visible(const state::CodexViewState& view)
{
    // The active task wins if it is controlled, otherwise the first controlled one. The result is
    // empty only when nothing is controlled, so callers that have checked the list may dereference
    // it; they must call this before clearing that list.
    if (view.active_thread_id && view.is_controlled(*view.active_thread_id))
        return view.active_thread_id;
    if (!view.controlled_thread_ids.empty())
        return view.controlled_thread_ids.front();
    return std::nullopt;
}

// Reads result.thread.id. Null means there was no result, no such member, or an id that is not a
// string. The pointer refers into `result` and must not outlive it.
const std::string* created_thread(const std::optional<json::Value>& result)
{
    const json::Value* thread = result ? result->find("thread") : nullptr;
    const json::Value* id = thread ? thread->find("id") : nullptr;
    return id ? id->as_string() : nullptr;
}

} // namespace

void TaskControl::consume_events()
{
    if (!m_polling)
        return;
    // Read before any event is applied: rows added by this batch would move the end away, and a
    // reader who was following it would no longer be scrolled along.
    const bool at_end = m_host.transcript_at_end();
    std::vector<RuntimeEvent> local;
    std::vector<RuntimeEvent> remote;
    if (m_local_runtime)
        m_local_runtime->drain(local);
    if (m_remote_runtime)
        m_remote_runtime->drain(remote);
    if (local.empty() && remote.empty())
        return;
    int level = 0;
    std::vector<RuntimeEvent> foreground;
    if (m_servers.selected.is_local()) {
        // Without a configured remote profile there is no id to file the events under, so events
        // already drained from a remote runtime are dropped.
        if (m_settings.remote && !remote.empty())
            level = apply_background(
                server::CodexServerId::remote(m_settings.remote->profile.id), std::move(remote));
        foreground = std::move(local);
    } else {
        if (!local.empty())
            level = apply_background(server::CodexServerId::local(), std::move(local));
        foreground = std::move(remote);
    }
    std::optional<JumpTarget> jump;
    // Taken after the background pass, so its jumps stay queued until that server is shown. With
    // one jump already queued this is 1, and the loop below starts at index 1, where the shown
    // batch appends.
    size_t jumps_before = m_pending_jumps.size();
    raise(level, apply_foreground(runtime::coalesce_adjacent_events(std::move(foreground))));
    // A jump of the shown server found by this tick is taken at once.
    for (auto entry = m_pending_jumps.begin() + ptrdiff_t(std::min(jumps_before, m_pending_jumps.size()));
         entry != m_pending_jumps.end();)
        if (entry->first == m_servers.selected) {
            // Each match is removed from the queue and overwrites the previous one, so the last
            // search context of the batch decides where the transcript goes.
            jump = entry->second;
            entry = m_pending_jumps.erase(entry);
        } else {
            ++entry;
        }
    // Rows are projected first because the jump addresses a row by key. A jump takes precedence
    // over following the end, and a reader who was scrolled up without a jump is left in place.
    if (level == 2) {
        m_host.sync_transcript();
        if (jump)
            m_host.transcript_jump_to(
                "timeline:" + item_ui_key(m_servers.selected, jump->thread_id, jump->turn_id, jump->item_id));
        else if (at_end)
            m_host.transcript_jump_to_end();
    }
    if (level > 0)
        m_host.repaint();
}

// These entries wait for answers from the replaced generation, whose later events `apply_events`
// skips. Kept, they would leave answers in flight and creations pending with nothing to settle
// them.
void TaskControl::clear_after_restart()
{
    m_focused_request.reset();
    m_answers_in_flight.clear();
    m_user_input_answers.clear();
    m_pending_takeover.reset();
    m_takeover_in_progress = false;
    m_pending_detach.reset();
    m_pending_creations = 0;
}

// The shown server: its cues go out at once, and its events also move the window's own bookkeeping
// (answers in flight, deferred detach, takeover, creations, drafts, the settings file).
struct TaskControl::ShownSide {
    TaskControl& control;

    // A newly replaced server's mirror starts before its generation does, so the new generation
    // numbers the mirror as its own.
    static constexpr bool MIRROR_BEFORE_GENERATION = true;
    // An answer that failed to go out is shown again as unanswered.
    static constexpr bool ANSWERS_SHOWN = true;
    static constexpr std::string_view EXITED = "owned App Server exited status=";

    void observe(const ConversationCue& cue) { control.m_host.observe(cue); }
    void chime(const NotificationCue& cue) { control.m_host.chime(cue); }
    // Several jumps may pile up within one batch; `consume_events` empties them right after the
    // batch and keeps the last.
    void record_jump(const server::CodexServerId& server, JumpTarget target)
    {
        control.m_pending_jumps.emplace_back(server, std::move(target));
    }
    // Only the leases held here, and the one a takeover was waiting for.
    void connection_failing(const server::CodexServerId& server, const state::CodexViewState& view)
    {
        if (control.m_pending_takeover)
            control.release_lease({ server, *control.m_pending_takeover });
        // Works only because the dispatch calls this before it empties the controlled list;
        // afterwards there would be no ids to release by.
        for (const std::string& id : view.controlled_thread_ids)
            if (control.room_lease_held({ server, id }))
                control.release_lease({ server, id });
    }
    // Runs while the view still shows the controlled task, before the fallback mirror replaces it,
    // so the composer text is filed under the task it was written for.
    void leaving_control(const state::CodexViewState& view)
    {
        if (!view.active_is_mirror())
            control.save_active_draft();
        control.m_control_changed = true;
    }
    // Nothing is left to do: `connection_failing` has already released the held leases earlier in
    // the same event.
    void release_controlled(const server::CodexServerId&, const state::CodexViewState&) { }
    // Reports whether the active task has rows on screen, in which case they must be projected
    // again even if no submission or request changed.
    bool replaced(state::CodexViewState& view)
    {
        control.clear_after_restart();
        const state::CodexThreadState* active = view.active_thread_mut();
        return active && !active->items.empty();
    }
    // Empties the server's remembered tasks and asks the runtime to follow the kept one read-only.
    // The command goes straight to the runtime's queue and not through `send_to`.
    void mirror_remote(const server::CodexServerId& server, const std::string& kept)
    {
        control.m_settings.replace_task_state(server, {}, std::nullopt);
        if (control.m_remote_runtime)
            control.m_remote_runtime->send({ CodexRuntimeCommand::StartMirror { kept } });
        control.m_control_changed = true;
    }
    // A repeated state with the same message and version costs no redraw here, unlike on the
    // background side.
    int state_level(bool reproject, bool differs) const { return reproject ? 2 : (differs ? 1 : 0); }
    // A resolved request can no longer be answered, so its in-flight mark, chosen options and
    // focus go before the view applies the event, whether the answer came from this window or from
    // elsewhere.
    void before_apply(const protocol::NormalizedEvent& wire)
    {
        if (auto* resolved = std::get_if<protocol::NormalizedEvent::ServerRequestResolved>(&wire.value)) {
            control.m_answers_in_flight.erase(resolved->request_id);
            control.m_user_input_answers.erase(resolved->request_id);
            if (control.m_focused_request == resolved->request_id)
                control.m_focused_request.reset();
        }
    }
    // A detach waiting for its task's turn to end goes out once the task has settled.
    void after_apply(state::CodexViewState& view, const protocol::NormalizedEvent& wire)
    {
        // Two events can mean the end of a turn, a completed turn or a status of type "idle". Both
        // are accepted, and the check below keeps the pair from sending the detach twice.
        std::optional<std::string> ended;
        if (auto* completed = std::get_if<protocol::NormalizedEvent::TurnCompleted>(&wire.value))
            ended = completed->thread_id;
        if (auto* status = std::get_if<protocol::NormalizedEvent::ThreadStatusChanged>(&wire.value)) {
            const json::Value* type = status->status.find("type");
            if (type && type->as_string() && *type->as_string() == "idle")
                ended = status->thread_id;
        }
        // Ignores the end of tasks other than the one waiting to be detached, and a detach already
        // sent. The comparison is between optionals, but an empty `ended` has been ruled out
        // first.
        if (!ended || control.m_pending_detach != ended || control.m_detach_sent)
            return;
        // A task the view does not know counts as settled. One that is still working keeps its
        // detach pending for a later event.
        auto found = view.threads.find(*ended);
        bool settled = found == view.threads.end() || !control.thread_working(found->second);
        // The task is not detached here: the flag marks the command as sent, and `apply_response`
        // finishes when thread/unsubscribe is answered. The pending id is tested again after the
        // send so the flag is set only while a detach is still waiting.
        if (settled && control.send({ CodexRuntimeCommand::DetachThread { *ended } }, "detach task")
            && control.m_pending_detach)
            control.m_detach_sent = true;
    }
    void finished(const server::CodexServerId&, state::CodexViewState&,
        const RuntimeEvent::CommandFinished& finished, int& level)
    {
        control.apply_response(finished, level);
    }
    void failed(state::CodexViewState&, const RuntimeEvent::CommandFailed& failed)
    {
        control.handle_command_failure(failed.method, failed.thread_id, failed.request_id, failed.message);
    }
};

// The server that is not shown: its view state stays current, but the window's bookkeeping is left
// alone, and its cues, sounds and lease releases wait for the end of the batch so that the view state is
// whole when the room and the sound runtime hear of it.
struct TaskControl::BackgroundSide {
    TaskControl& control;
    // Whether this peer was in the room when the batch began; restored tasks are judged by this
    // one value throughout the batch.
    bool room = false;
    // The task to mirror after the connection was lost. If the batch loses it more than once, only
    // the last is started.
    std::optional<std::string> remote_mirror;
    std::vector<LeaseKey> releases;
    std::vector<ConversationCue> cues;
    std::vector<NotificationCue> chimes;

    static constexpr bool MIRROR_BEFORE_GENERATION = false;
    static constexpr bool ANSWERS_SHOWN = false;
    static constexpr std::string_view EXITED = "App Server exited status=";

    void observe(const ConversationCue& cue) { cues.push_back(cue); }
    void chime(const NotificationCue& cue) { chimes.push_back(cue); }
    // This jump may wait long before its server is shown, so a newer one replaces the older
    // instead of queueing behind it.
    void record_jump(const server::CodexServerId& server, JumpTarget target)
    {
        std::erase_if(control.m_pending_jumps, [&](const auto& entry) { return entry.first == server; });
        control.m_pending_jumps.emplace_back(server, std::move(target));
    }
    // The leases are collected in `release_controlled` instead, so none is given back twice or
    // before the batch ends.
    void connection_failing(const server::CodexServerId&, const state::CodexViewState&) { }
    void leaving_control(const state::CodexViewState&) { }
    // Every lease of its tasks, held here or not: none of them can be written to now.
    void release_controlled(const server::CodexServerId& server, const state::CodexViewState& view)
    {
        for (const std::string& id : view.controlled_thread_ids)
            releases.push_back({ server, id });
    }
    // The bookkeeping that the shown side clears here belongs to the other server, and no rows of
    // this one are on screen.
    bool replaced(state::CodexViewState&) { return false; }
    void mirror_remote(const server::CodexServerId&, const std::string& kept) { remote_mirror = kept; }
    // Asks for at least a repaint on every state event, without comparing old and new values.
    int state_level(bool reproject, bool) const { return reproject ? 2 : 1; }
    void before_apply(const protocol::NormalizedEvent&) { }
    void after_apply(state::CodexViewState&, const protocol::NormalizedEvent&) { }
    void finished(const server::CodexServerId& server, state::CodexViewState& view,
        const RuntimeEvent::CommandFinished& finished, int& level);
    void failed(state::CodexViewState& view, const RuntimeEvent::CommandFailed& failed);

    // Runs once after the whole batch: the mirror is requested first, then leases are released,
    // then cues and chimes go out in the order they were found. It hands back the level unchanged.
    int end_batch(const server::CodexServerId& server, int level)
    {
        if (remote_mirror) {
            control.m_settings.replace_task_state(server, {}, std::nullopt);
            if (control.m_remote_runtime)
                control.m_remote_runtime->send({ CodexRuntimeCommand::StartMirror { *remote_mirror } });
        }
        for (const LeaseKey& key : releases)
            control.release_lease(key);
        for (const ConversationCue& cue : cues)
            control.m_host.observe(cue);
        for (const NotificationCue& chime : chimes)
            control.m_host.chime(chime);
        return level;
    }
};

// Expects events that `consume_events` has already coalesced, whereas `apply_background` coalesces
// its own.
int TaskControl::apply_foreground(std::vector<RuntimeEvent> events)
{
    ShownSide side { *this };
    return apply_events(m_servers.selected, *m_servers, events, side);
}

int TaskControl::apply_background(const server::CodexServerId& server, std::vector<RuntimeEvent> events)
{
    state::CodexViewState* view = view_of(server);
    // The events have left the runtime's queue by now, so for a server without a view state they
    // are gone.
    if (!view)
        return 0;
    BackgroundSide side { *this, in_room() };
    std::vector<RuntimeEvent> merged = runtime::coalesce_adjacent_events(std::move(events));
    // The inner call runs first and fills `side` with the mirror, leases and cues that `end_batch`
    // then sends.
    return side.end_batch(server, apply_events(server, *view, merged, side));
}

// The shared dispatch for both servers. Most branches depend on order: whatever a cue or a release
// needs is read from the view before the event changes it. The returned level is the highest one
// reached in the batch.
template <class Side>
int TaskControl::apply_events(const server::CodexServerId& server, state::CodexViewState& view,
    std::vector<RuntimeEvent>& events, Side& side)
{
    int level = 0;
    for (RuntimeEvent& event : events) {
        // With the view at generation 3, an event of generation 2 comes from a replaced process
        // and is skipped, one of 3 is current, and one of 4 is newer and can start a replacement.
        if (event.generation < view.runtime_generation)
            continue;
        const bool newer = event.generation > view.runtime_generation;
        if (auto* changed = std::get_if<RuntimeEvent::State>(&event.value)) {
            const bool failing = failing_state(changed->state);
            // Must come before the submissions are marked Failed further down, since
            // `work_in_flight` would then miss the tasks whose response was lost.
            if (failing)
                for (const auto& [id, thread] : view.threads)
                    if (work_in_flight(thread))
                        side.observe({ server, id, CueKind::ResponseFailed, {}, false });
            if (!server.is_local() && failing)
                side.connection_failing(server, view);
            if (clears_endpoint(changed->state, newer))
                view.endpoint.reset();
            bool reproject = false;
            // Both conditions are needed: a newer generation alone may already be running, and a
            // starting state within the same generation replaces nothing.
            if (newer && replacing_state(changed->state)) {
                if (server.is_local() && !view.controlled_thread_ids.empty()) {
                    // Holds a value because the controlled list is not empty, and is read before
                    // that list is cleared. Only LOCAL takes this branch; REMOTE tasks fall back
                    // in `mirror_remote` below.
                    std::string kept = *task_to_keep_visible(view);
                    side.leaving_control(view);
                    view.controlled_thread_ids.clear();
                    view.begin_mirror(kept);
                    view.diagnostics.push("restore",
                        "LOCAL tasks are read-only until the replacement App Server acknowledges "
                        "thread/resume");
                    reproject = true;
                }
                for (auto& [id, thread] : view.threads) {
                    // Tested before the lines below clear these very things; otherwise the
                    // transcript would keep showing requests and submissions that no longer exist.
                    if (work_in_flight(thread) || !thread.pending_requests.empty())
                        reproject = true;
                    thread.pending_requests.clear();
                    if (submission_unsettled(thread)) {
                        thread.pending_submission->status = state::SubmissionStatus::Failed;
                        thread.pending_submission->failure = std::string(INTERRUPTED_BY_RESTART);
                    }
                }
                view.reset_mirror_for_recovery();
                if (side.replaced(view))
                    reproject = true;
            }
            // A REMOTE server whose connection is lost keeps nothing writable: what was waiting for it
            // fails visibly, and the active task stays in sight read-only.
            auto mirror_remote = [&] {
                // Needs a failing state and at least one controlled task, so a second failing
                // event in a row finds the list empty and sends no second mirror or release.
                if (server.is_local() || !failing || view.controlled_thread_ids.empty())
                    return;
                std::string kept = *task_to_keep_visible(view);
                // Has to precede the clear on the next line, as the background side collects its
                // leases from this list.
                side.release_controlled(server, view);
                view.controlled_thread_ids.clear();
                for (auto& [id, thread] : view.threads) {
                    thread.pending_requests.clear();
                    // Overwrites the reason even of a submission that has already failed. When a
                    // newer generation arrives as Recovering, the restart text set above is thus
                    // replaced by this one while tasks were controlled.
                    if (thread.pending_submission) {
                        thread.pending_submission->status = state::SubmissionStatus::Failed;
                        thread.pending_submission->failure = std::string(REMOTE_WRITE_DISCARDED);
                    }
                }
                view.begin_mirror(kept);
                side.mirror_remote(server, kept);
                reproject = true;
            };
            if constexpr (Side::MIRROR_BEFORE_GENERATION)
                mirror_remote();
            // Compared before the three fields are overwritten, or it would always be false.
            const bool differs = view.runtime_state != changed->state || view.status_text != changed->message
                || view.codex_version != changed->detail;
            // Comes after the uses of the old generation above; `newer` was computed at the top
            // for the same reason.
            view.begin_runtime_generation(event.generation);
            view.runtime_state = changed->state;
            view.status_text = changed->message;
            view.codex_version = changed->detail;
            if constexpr (!Side::MIRROR_BEFORE_GENERATION)
                mirror_remote();
            // Comes after both possible calls of `mirror_remote`, since that lambda sets
            // `reproject`.
            raise(level, side.state_level(reproject, differs));
        } else if (auto* endpoint = std::get_if<RuntimeEvent::Endpoint>(&event.value)) {
            view.begin_runtime_generation(event.generation);
            view.endpoint = endpoint->endpoint;
            raise(level, 1);
        } else if (auto* normalized = std::get_if<RuntimeEvent::Normalized>(&event.value)) {
            view.begin_runtime_generation(event.generation);
            const protocol::NormalizedEvent& wire = normalized->event;
            std::optional<std::string> thread_id = event_thread(wire);
            // The turn and the pending requests as they stood before this event. Applying it may
            // change both, and the cues must be judged by what was true when it arrived.
            std::optional<std::string> turn;
            bool pending = false;
            if (thread_id)
                if (auto found = view.threads.find(*thread_id); found != view.threads.end()) {
                    turn = found->second.current_turn_id;
                    pending = !found->second.pending_requests.empty();
                }
            if (auto chime = notification_cue(server, wire, turn, pending))
                side.chime(*chime);
            if (auto cue = conversation_cue_before(server, wire, m_host.semantic_inference_enabled(), turn))
                side.observe(*cue);
            side.before_apply(wire);
            // `apply` consumes its argument, while the event is still needed for the later cue and
            // for `after_apply`.
            protocol::NormalizedEvent copy = wire;
            raise(level, level_of(view.apply(std::move(copy))));
            // The second cue is drawn from the threads as the event left them, so it cannot be
            // merged with the one before `apply`.
            if (auto cue = conversation_cue_after(server, wire, view.threads))
                side.observe(*cue);
            side.after_apply(view, wire);
        } else if (auto* finished = std::get_if<RuntimeEvent::CommandFinished>(&event.value)) {
            side.finished(server, view, *finished, level);
        } else if (auto* discovery = std::get_if<RuntimeEvent::DiscoverySnapshot>(&event.value)) {
            view.begin_runtime_generation(event.generation);
            raise(level, view.apply_discovery_snapshot(std::move(*discovery)) ? 1 : 0);
        } else if (auto* search = std::get_if<RuntimeEvent::TaskSearchSnapshot>(&event.value)) {
            raise(level, view.apply_task_search_snapshot(std::move(*search)) ? 1 : 0);
        } else if (auto* occurrences = std::get_if<RuntimeEvent::MirrorSearchSnapshot>(&event.value)) {
            raise(level, level_of(view.apply_mirror_search_snapshot(std::move(*occurrences))));
        } else if (auto* context = std::get_if<RuntimeEvent::MirrorSearchContext>(&event.value)) {
            // Copied before the context is moved into the view, because the comparison and the
            // jump below still need the ids.
            JumpTarget target { context->thread_id, context->turn_id, context->item_id };
            int applied = level_of(view.apply_mirror_search_context(std::move(*context)));
            const auto& focused = view.mirror_search.focused;
            // A jump is recorded only if the view took the context and now focuses exactly this
            // item. A result the view did not accept must not move the transcript.
            if (applied == 2 && focused && focused->thread_id == target.thread_id
                && focused->turn_id == target.turn_id && focused->item_id == target.item_id) {
                side.record_jump(server, std::move(target));
                level = 2;
            } else {
                raise(level, applied);
            }
        } else if (auto* mirror = std::get_if<RuntimeEvent::MirrorStatus>(&event.value)) {
            view.begin_runtime_generation(event.generation);
            raise(level,
                level_of(view.apply_mirror_status(mirror->mirror_generation, mirror->thread_id,
                    mirror->status, mirror->fidelity, mirror->message)));
        } else if (auto* snapshot = std::get_if<RuntimeEvent::MirrorSnapshot>(&event.value)) {
            view.begin_runtime_generation(event.generation);
            raise(level, level_of(view.apply_mirror_snapshot(std::move(*snapshot))));
        } else if (auto* failed = std::get_if<RuntimeEvent::CommandFailed>(&event.value)) {
            view.begin_runtime_generation(event.generation);
            std::optional<std::string_view> thread_view;
            if (failed->thread_id)
                thread_view = *failed->thread_id;
            // A failure the view no longer considers current is skipped whole, before it can mark
            // a newer submission or search as failed.
            if (!view.command_failure_is_current(failed->method, thread_view, failed->command_generation))
                continue;
            const bool turn = failed->method == "turn/start" || failed->method == "turn/steer";
            std::optional<std::string> failing_thread;
            // Decided before `side.failed` marks the submission Failed, and announced after it. A
            // submission that had already failed gives no second cue.
            if (turn && failed->thread_id)
                if (auto found = view.threads.find(*failed->thread_id);
                    found != view.threads.end() && submission_unsettled(found->second))
                    failing_thread = failed->thread_id;
            view.diagnostics.push("backpressure", failed->method + ": " + failed->message);
            side.failed(view, *failed);
            if (failing_thread)
                side.observe({ server, *failing_thread, CueKind::ResponseFailed, {}, false });
            const bool answer = Side::ANSWERS_SHOWN && failed->method == "server/request/response";
            // A failed turn shows its reason in the transcript, so it needs a projection. A failed
            // answer needs one only on the shown side, where the request returns as unanswered.
            raise(level, turn || answer ? 2 : 1);
        } else if (auto* warning = std::get_if<RuntimeEvent::Warning>(&event.value)) {
            view.diagnostics.push("runtime", warning->message);
            raise(level, 1);
        } else if (auto* exited = std::get_if<RuntimeEvent::ServerExited>(&event.value)) {
            // Drops the endpoint and leaves a diagnostic; the runtime state, the controlled tasks
            // and the submissions change only with State events.
            view.endpoint.reset();
            view.diagnostics.push("process", std::string(Side::EXITED) + exit_text(*exited));
            raise(level, 1);
        }
    }
    return level;
}

// Handles an answered command of the shown server. An error goes through the same cleanup as a
// command that could not be delivered; a success updates the view first and then, by method,
// finishes a detach, a takeover, a restored task or a new task.
void TaskControl::apply_response(const RuntimeEvent::CommandFinished& finished, int& level)
{
    const server::CodexServerId server = m_servers.selected;
    state::CodexViewState& view = *m_servers;
    // Stops at the largest value instead of wrapping to 0.
    if (view.responses_received != UINT64_MAX)
        ++view.responses_received;
    raise(level, 1);
    const std::string& method = finished.method;
    const bool creation = method == "thread/start" || method == "thread/fork";
    if (finished.error) {
        view.diagnostics.push(
            "request", method + " failed with protocol code " + std::to_string(finished.error->code));
        const bool turn = method == "turn/start" || method == "turn/steer";
        // Read before `handle_command_failure`, which marks the submission Failed and would hide
        // that it was still open.
        bool unsettled = false;
        if (turn && finished.thread_id)
            if (auto found = view.threads.find(*finished.thread_id); found != view.threads.end())
                unsettled = submission_unsettled(found->second);
        handle_command_failure(method, finished.thread_id, std::nullopt,
            "Codex rejected the request (error " + std::to_string(finished.error->code) + ").");
        if (unsettled)
            m_host.observe({ server, *finished.thread_id, CueKind::ResponseFailed, {}, false });
        if (turn || method == "server/request/response")
            raise(level, 2);
        return;
    }
    // The error path lowers the count in `handle_command_failure` instead, so one creation is
    // counted down once. The check for zero matters because a restart resets the count.
    if (creation && m_pending_creations > 0)
        --m_pending_creations;
    // Decided before the result is applied, while the mirror is still the one the user acted from.
    // A new task ends the mirror, and so does a fork of the mirrored task; a fork of another task
    // does not.
    const bool promotion = view.mirror
        && (method == "thread/start"
            || (method == "thread/fork" && finished.thread_id == view.mirror->thread_id));
    std::optional<std::string_view> thread_view;
    if (finished.thread_id)
        thread_view = *finished.thread_id;
    if (finished.result)
        raise(level, level_of(view.apply_response(method, thread_view, *finished.result)));
    if (method == "thread/unsubscribe" && finished.thread_id) {
        raise(level, 2);
        // Only a deferred detach that was really sent ends in a detach here. An unsubscribe sent
        // for another reason, such as the release of a task beyond capacity, passes without
        // touching the attached tasks.
        if (m_pending_detach == finished.thread_id && m_detach_sent) {
            release_lease({ server, *finished.thread_id });
            view.detach(*finished.thread_id);
            m_pending_detach.reset();
            m_detach_confirmation.reset();
            m_control_changed = true;
            // Saved after the detach, so the file no longer lists the task.
            persist_settings();
        }
        return;
    }
    if (method == "thread/resume" && finished.thread_id) {
        const std::string& thread = *finished.thread_id;
        // A resume that answers a takeover is completed there and must not be treated as a
        // restored task, even if the task is also in the saved list.
        if (m_pending_takeover == thread) {
            complete_takeover(thread);
            raise(level, 2);
            return;
        }
        const settings::CodexPersistedTaskState* persisted = m_settings.task_state(server);
        bool was_persisted = persisted
            && std::any_of(persisted->attached_task_keys.begin(), persisted->attached_task_keys.end(),
                [&](const server::CodexTaskKey& key) { return key.thread_id == thread; });
        // A resume that belongs neither to a takeover nor to the saved tasks gives no control.
        if (!was_persisted)
            return;
        if (write_authorized(server, thread)) {
            view.attach(thread);
            // Tasks are resumed one by one in an order of the server's choosing, so only the saved
            // active one may take the selection.
            if (persisted->active_task_key && persisted->active_task_key->thread_id == thread)
                view.select_thread(thread);
            // A task is either mirrored or controlled, so its own mirror ends; a mirror of another
            // task stays.
            if (view.mirror && view.mirror->thread_id == thread)
                view.stop_mirror();
            // Not saved here: the tasks still waiting for their resume would drop out of the file.
            m_control_changed = true;
        } else {
            view.begin_mirror(thread);
            view.diagnostics.push("controller lease",
                "Restored task remains read-only because the active collaboration room has not granted its "
                "lease");
        }
        raise(level, 2);
        return;
    }
    const std::string* created = creation ? created_thread(finished.result) : nullptr;
    if (!created)
        return;
    const std::string thread = *created;
    // A false result has two meanings: the task was controlled already, which is fine, or there
    // was no room for it. With eight tasks attached, a ninth is unsubscribed again and neither
    // selected nor saved.
    if (!view.attach(thread)) {
        if (!view.is_controlled(thread)) {
            send({ CodexRuntimeCommand::DetachThread { thread } },
                "release task created beyond attachment capacity");
            view.diagnostics.push("capacity",
                "A created task was released because the eight-task attachment limit was already reserved");
            return;
        }
    }
    if (promotion && view.mirror) {
        send({ CodexRuntimeCommand::StopMirror {} }, "finish mirror promotion");
        view.stop_mirror();
    } else if (!view.active_is_mirror()) {
        // The draft must be stored before the selection moves, or the composer text would be filed
        // under the new task. A mirror has no draft to keep.
        save_active_draft();
    }
    view.select_thread(thread);
    restore_active_draft();
    LeaseKey key { server, thread };
    // In a room the new task needs a lease, which is requested unless already held. Outside one a
    // LOCAL task stays writable, while a REMOTE task goes back to a mirror.
    if (in_room()) {
        if (!room_lease_held(key))
            acquire_or_demote(key,
                "The new task was returned to mirror mode because its controller lease could not be "
                "acquired");
    } else if (!server.is_local()) {
        demote_to_mirror(key, "REMOTE task control was relinquished because collaboration membership ended");
    }
    m_control_changed = true;
    // Comes after the possible demotion, so the file records the control that is really left.
    persist_settings();
    raise(level, 2);
}

void TaskControl::acquire_or_demote(const LeaseKey& key, std::string_view reason)
{
    // A missing command channel counts as a failed request; the first test also keeps an empty
    // function from being called, which would throw.
    if (m_room_commands
        && m_room_commands({ collaboration::runtime::CollaborationCommand::AcquireLease { key } })) {
        // Queued does not mean granted: the key waits here for the room's answer, and until then
        // only the request is known.
        m_pending_lease_requests.insert(key);
        return;
    }
    demote_to_mirror(key, reason);
}

// Undoes what sending a command had set up, chosen by its method, for the shown server only. It
// serves both commands that never went out and requests the server rejected; methods not listed
// change nothing.
void TaskControl::handle_command_failure(std::string_view method, const std::optional<std::string>& thread_id,
    const std::optional<protocol::RequestId>& request_id, std::string_view text)
{
    state::CodexViewState& view = *m_servers;
    if ((method == "turn/start" || method == "turn/steer") && thread_id) {
        if (auto found = view.threads.find(*thread_id);
            found != view.threads.end() && found->second.pending_submission) {
            found->second.pending_submission->status = state::SubmissionStatus::Failed;
            found->second.pending_submission->failure = std::string(text);
        }
    } else if (method == "thread/fork" || method == "thread/start") {
        // The count is unsigned: lowering it at 0 would give 18446744073709551615 pending
        // creations.
        if (m_pending_creations > 0)
            --m_pending_creations;
    } else if (method == "thread/list") {
        view.stored_tasks_loading = false;
        view.stored_tasks_notice = std::string(text);
    } else if (method == "thread/search") {
        view.task_search.loading = false;
        view.task_search.notice = std::string(text);
    } else if (method == "thread/items/list") {
        if (view.mirror) {
            // Clearing the flag ends the wait for older items; the notice takes the place of the
            // page that did not come.
            view.mirror->older_page_pending = false;
            view.mirror->message = std::string(text);
        }
    } else if (method == "thread/turns/list" || method == "thread/searchOccurrences") {
        view.mirror_search.loading = false;
        view.mirror_search.notice = std::string(text);
    } else if (method == "server/request/response" && request_id) {
        m_answers_in_flight.erase(*request_id);
        m_user_input_answers.erase(*request_id);
        if (m_focused_request == request_id)
            m_focused_request.reset();
    } else if ((method == "turn/interrupt" || method == "thread/unsubscribe") && thread_id) {
        // A detach may first interrupt the running turn and then unsubscribe, so the failure of
        // either step abandons it. The task stays attached and its confirmation must be given
        // anew.
        if (m_pending_detach == thread_id) {
            m_pending_detach.reset();
            m_detach_confirmation.reset();
        }
    } else if (method == "thread/resume" && thread_id) {
        if (m_pending_takeover == thread_id) {
            // The lease was obtained for this takeover, so it goes back with it. The failed resume
            // of a task that is not being taken over changes nothing here.
            release_lease({ m_servers.selected, *thread_id });
            m_takeover_record.reset();
            m_pending_takeover.reset();
            m_takeover_in_progress = false;
        }
    }
}

// The counterpart of `apply_response` for the server that is not shown. It updates only that
// server's view: drafts, creation counts, takeovers and the settings file are left alone.
void TaskControl::BackgroundSide::finished(const server::CodexServerId& server, state::CodexViewState& view,
    const RuntimeEvent::CommandFinished& finished, int& level)
{
    if (view.responses_received != UINT64_MAX)
        ++view.responses_received;
    if (finished.error) {
        view.diagnostics.push("request",
            finished.method + " failed with protocol code " + std::to_string(finished.error->code));
        if ((finished.method == "turn/start" || finished.method == "turn/steer") && finished.thread_id)
            if (auto found = view.threads.find(*finished.thread_id);
                found != view.threads.end() && submission_unsettled(found->second)) {
                // Cued while the submission still counts as unsettled; a repeated failure finds it
                // marked Failed and stays silent.
                cues.push_back({ server, *finished.thread_id, CueKind::ResponseFailed, {}, false });
                found->second.pending_submission->status = state::SubmissionStatus::Failed;
                found->second.pending_submission->failure
                    = "Codex rejected the request (error " + std::to_string(finished.error->code) + ").";
                raise(level, 2);
            }
        raise(level, 1);
        return;
    }
    std::optional<std::string_view> thread_view;
    if (finished.thread_id)
        thread_view = *finished.thread_id;
    if (finished.result)
        raise(level, level_of(view.apply_response(finished.method, thread_view, *finished.result)));
    if (finished.method == "thread/start" || finished.method == "thread/fork") {
        if (const std::string* created = created_thread(finished.result)) {
            view.attach(*created);
            view.select_thread(*created);
        }
    } else if (finished.method == "thread/resume" && finished.thread_id) {
        const std::string& thread = *finished.thread_id;
        // Stays false unless the room lists a lease for exactly this task, this peer's id is known
        // and matches the holder, and the lease runs past now. A lease expiring at 5000 is no
        // longer held when the clock reads 5000.
        bool held = false;
        if (room && control.m_room)
            if (auto lease = control.m_room->leases.find(LeaseKey { server, thread });
                lease != control.m_room->leases.end())
                if (const auto* holder = lease->second.as_held())
                    held = control.m_room->own_peer_id
                        && holder->holder_peer_id == *control.m_room->own_peer_id
                        && holder->expires_at_ms > control.m_now_ms();
        // Outside a room a LOCAL task gets control without a lease and a REMOTE one never does. In
        // a room both need a lease held by this peer, and otherwise the task is mirrored.
        if ((server.is_local() && !room) || (room && held)) {
            view.attach(thread);
            view.select_thread(thread);
            if (view.mirror && view.mirror->thread_id == thread)
                view.stop_mirror();
        } else {
            view.begin_mirror(thread);
            view.diagnostics.push("controller lease",
                "Restored task remains read-only because its collaboration lease is unavailable");
        }
    } else if (finished.method == "thread/unsubscribe" && finished.thread_id) {
        // Needs no match with a pending detach, since that bookkeeping belongs to the shown
        // server.
        view.detach(*finished.thread_id);
    }
    raise(level, 1);
}

// What a failed command changes in the server's own state; the window's bookkeeping is the shown
// server's alone (handle_command_failure).
void TaskControl::BackgroundSide::failed(
    state::CodexViewState& view, const RuntimeEvent::CommandFailed& failed)
{
    const std::string& method = failed.method;
    // Keeps a reason only where a submission is still on the thread; a failure for a task that is
    // unknown by now changes nothing.
    if ((method == "turn/start" || method == "turn/steer") && failed.thread_id) {
        if (auto found = view.threads.find(*failed.thread_id);
            found != view.threads.end() && found->second.pending_submission) {
            found->second.pending_submission->status = state::SubmissionStatus::Failed;
            found->second.pending_submission->failure = failed.message;
        }
    } else if (method == "thread/list") {
        view.stored_tasks_loading = false;
        view.stored_tasks_notice = failed.message;
    } else if (method == "thread/search") {
        view.task_search.loading = false;
        view.task_search.notice = failed.message;
    } else if (method == "thread/turns/list" || method == "thread/searchOccurrences") {
        view.mirror_search.loading = false;
        view.mirror_search.notice = failed.message;
    } else if (method == "thread/items/list" && view.mirror) {
        // The mirror is part of the condition because it may have ended while the page was being
        // fetched.
        view.mirror->older_page_pending = false;
        view.mirror->message = failed.message;
    }
}

} // namespace codex::control
