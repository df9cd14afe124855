/*
 * Decides who may write to a task and moves tasks between control and read-only mirroring. A
 * takeover is spread over several calls: request_takeover sends the attach at once or asks the
 * room for a lease, lease_granted sends the attach once the lease arrives, and complete_takeover
 * finishes when the attach is acknowledged. While it runs, m_pending_takeover names the task,
 * m_takeover_record holds the awaited lease and its deadline, and m_takeover_in_progress means an
 * attach was sent. Denial, timeout and leaving the room each have to clear all three. Searches
 * number their requests with a generation that grows with each new search.
 */
#include "codex/control/control.hpp"

#include <algorithm>
#include <cctype>

namespace codex::control {
namespace {

using Command = CodexRuntimeCommand;

std::string trimmed_query(std::string_view text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return std::string(text.substr(start, end - start));
}

} // namespace

// Authority.

bool TaskControl::write_authorized(const server::CodexServerId& server, std::string_view thread_id) const
{
    // Outside a room, local tasks are writable and remote ones are not. Inside a room even a local
    // task needs its lease.
    if (!in_room())
        return server.is_local();
    return room_lease_held(LeaseKey { server, std::string(thread_id) });
}

// Lists thread and turn ids for tasks that are controlled, have a current turn and may be written
// to now. An unknown server gives an empty list.
std::vector<std::pair<std::string, std::string>> TaskControl::active_turns_for(
    const server::CodexServerId& server) const
{
    std::vector<std::pair<std::string, std::string>> turns;
    const state::CodexViewState* view = view_of(server);
    if (!view)
        return turns;
    for (const std::string& id : view->controlled_thread_ids) {
        auto found = view->threads.find(id);
        if (found != view->threads.end() && found->second.current_turn_id && write_authorized(server, id))
            turns.emplace_back(id, *found->second.current_turn_id);
    }
    return turns;
}

// Forgets a request still waiting for an answer as well as giving up the lease, so it can be
// called whether or not the lease was granted.
void TaskControl::release_lease(const LeaseKey& key)
{
    m_pending_lease_requests.erase(key);
    if (m_room_commands && in_room())
        m_room_commands({ collaboration::runtime::CollaborationCommand::ReleaseLease { key } });
}

// Takeover.

void TaskControl::request_takeover(const std::string& thread_id)
{
    // Creations still under way count towards the limit, since each will take up a place. The test
    // lets a takeover through while used is below TASK_LIMIT and refuses it once the two are
    // equal.
    uint64_t used = m_servers->controlled_thread_ids.size() + m_pending_creations;
    if (!ready() || m_pending_takeover || used > TASK_LIMIT - 1 || m_servers->is_controlled(thread_id))
        return;
    // The first call for a task just arms the confirmation and the second one acts. Calling with
    // another id in between arms that id instead, so the first task needs two calls again.
    if (m_takeover_confirmation != thread_id) {
        m_takeover_confirmation = thread_id;
        m_host.repaint();
        return;
    }
    m_takeover_in_progress = false;
    const server::CodexServerId server = m_servers.selected;
    // No room and a local task: no lease is involved, so the attach goes out directly.
    if (!in_room() && server.is_local()) {
        if (send({ Command::AttachThread { thread_id } }, "attach task")) {
            m_pending_takeover = thread_id;
            m_takeover_in_progress = true;
        }
    } else if (in_room()) {
        LeaseKey key { server, thread_id };
        // With the lease already in hand there is nothing to wait for, so no takeover record is
        // made and complete_takeover is the next step.
        if (room_lease_held(key)) {
            if (send_to(server, { Command::AttachThread { thread_id } },
                    "attach task after collaboration lease")) {
                m_pending_takeover = thread_id;
                m_takeover_in_progress = true;
            }
        } else if (m_room_commands
            && m_room_commands({ collaboration::runtime::CollaborationCommand::AcquireLease { key } })) {
            // Here the takeover waits for the lease, so no attach has been sent and the
            // in-progress flag stays false. With a clock at 5000, the deadline is 5000 plus
            // TAKEOVER_LEASE_WAIT_MS.
            m_pending_takeover = thread_id;
            m_takeover_in_progress = false;
            m_takeover_record = TakeoverRecord { key, m_now_ms() + TAKEOVER_LEASE_WAIT_MS };
        } else {
            record(
                server, "controller lease", "The collaboration lease request could not be queued; try again");
        }
    } else {
        // A remote task outside a room would fail write_authorized even after an attach, so the
        // user is sent to join a room instead.
        record(server, "controller lease",
            "Join a human collaboration room before taking control of a REMOTE task");
        m_host.open_collaboration_popup();
    }
    m_takeover_confirmation.reset();
    m_host.repaint();
}

// Acts for the one lease the takeover is waiting on. A grant for another key, or one that comes
// after a timeout cleared the record, just drops its pending request.
void TaskControl::lease_granted(const LeaseKey& key)
{
    m_pending_lease_requests.erase(key);
    if (!m_takeover_record || !(m_takeover_record->key == key) || !m_pending_takeover)
        return;
    m_takeover_record.reset();
    if (send_to(key.server_id, { Command::AttachThread { key.thread_id } },
            "resume task after collaboration lease")) {
        m_takeover_in_progress = true;
    } else {
        // The attach could not be sent, so the lease is given back rather than held for a task
        // nobody here controls.
        release_lease(key);
        m_pending_takeover.reset();
        m_takeover_in_progress = false;
    }
    m_host.repaint();
}

// Has to be called repeatedly, since nothing here sets a timer. It fires as soon as the clock
// equals the deadline and does nothing once lease_granted has cleared the record.
void TaskControl::check_takeover_deadline()
{
    if (!m_takeover_record || m_now_ms() < m_takeover_record->deadline_ms)
        return;
    // Copied because the record that owns the key is reset on the next line.
    LeaseKey key = m_takeover_record->key;
    m_takeover_record.reset();
    release_lease(key);
    m_pending_takeover.reset();
    m_takeover_in_progress = false;
    m_takeover_confirmation.reset();
    record(key.server_id, "controller lease",
        "Take Control timed out while waiting for the collaboration lease; retry or fork");
    m_host.repaint();
}

void TaskControl::complete_takeover(const std::string& thread_id)
{
    // An acknowledgement for another task, or one that arrives after the takeover was cancelled,
    // is ignored; an empty m_pending_takeover equals no id.
    if (m_pending_takeover != thread_id)
        return;
    const server::CodexServerId server = m_servers.selected;
    state::CodexViewState& view = *m_servers;
    // Authority is checked again because the lease may have been lost between sending the attach
    // and this acknowledgement.
    if (write_authorized(server, thread_id)) {
        // Read before attach and select_thread work on the view, because it decides below whether
        // a mirror has to be stopped.
        const bool was_mirror = view.mirror && view.mirror->thread_id == thread_id;
        if (!view.active_is_mirror())
            save_active_draft();
        if (view.is_controlled(thread_id) || view.attach(thread_id)) {
            view.select_thread(thread_id);
            if (was_mirror)
                send({ Command::StopMirror {} }, "finish mirror takeover");
            m_pending_takeover.reset();
            m_takeover_in_progress = false;
            m_takeover_confirmation.reset();
            m_control_changed = true;
            restore_active_draft();
            send({ Command::ReadThread { thread_id } }, "read attached task");
            persist_settings();
        } else {
            // The places were counted when the takeover was requested, but they can fill up before
            // the acknowledgement. The server has already resumed the task, so it is told to
            // detach.
            m_pending_takeover.reset();
            m_takeover_in_progress = false;
            send({ Command::DetachThread { thread_id } }, "release resumed task");
            record(server, "takeover", "The task resumed, but the eight-task attachment limit was reached");
        }
        m_host.sync_transcript();
        m_host.repaint();
        return;
    }
    // The server attached the task but the right to write is gone. Detach is sent before
    // StartMirror so that the task ends up read-only, and the lease request is dropped too.
    m_pending_takeover.reset();
    m_takeover_in_progress = false;
    m_takeover_record.reset();
    send_to(server, { Command::DetachThread { thread_id } }, "release takeover after controller lease loss");
    send_to(server, { Command::StartMirror { thread_id } }, "remain in mirror after controller lease loss");
    release_lease({ server, thread_id });
    record(server, "controller lease",
        "Takeover acknowledgement arrived after controller authority was lost; the task remains read-only");
    m_host.repaint();
}

void TaskControl::demote_to_mirror(const LeaseKey& key, std::string_view reason)
{
    // A request for a task that is not controlled (any more) ends here too, or it would wait forever.
    m_pending_lease_requests.erase(key);
    state::CodexViewState* view = view_of(key.server_id);
    if (!view || !view->is_controlled(key.thread_id))
        return;
    std::erase(view->controlled_thread_ids, key.thread_id);
    view->begin_mirror(key.thread_id);
    view->diagnostics.push("controller lease", reason);
    std::optional<std::string> active;
    // Checked after the task has left the controlled list, so the task being demoted is not saved
    // as the active one. Another active task that is still controlled is kept.
    if (view->active_thread_id && view->is_controlled(*view->active_thread_id))
        active = view->active_thread_id;
    m_settings.replace_task_state(key.server_id, view->controlled_thread_ids, active);
    send_to(key.server_id, { Command::DetachThread { key.thread_id } },
        "relinquish task after controller lease loss");
    send_to(key.server_id, { Command::StartMirror { key.thread_id } }, "return task to read-only mirror");
    // A takeover waiting on this same lease cannot succeed any more. One for a different key is
    // left alone.
    if (m_takeover_record && m_takeover_record->key == key) {
        m_takeover_record.reset();
        m_pending_takeover.reset();
        m_takeover_in_progress = false;
    }
    if (key.server_id == m_servers.selected) {
        m_control_changed = true;
        m_host.sync_transcript();
    }
    persist_settings();
    m_host.repaint();
}

// Mirrors.

void TaskControl::mirror_task(const std::string& thread_id)
{
    if (!ready() || m_servers->is_controlled(thread_id))
        return;
    state::CodexViewState& view = *m_servers;
    if (!view.active_is_mirror())
        save_active_draft();
    // A view has one mirror at a time, so the old one is stopped on the server and in the view
    // before the next begins.
    if (view.mirror) {
        send({ Command::StopMirror {} }, "switch read-only mirror");
        view.stop_mirror();
    }
    // Remembered before begin_mirror so the earlier task can be selected again if StartMirror
    // cannot be sent.
    std::optional<std::string> previous = view.active_thread_id;
    view.begin_mirror(thread_id);
    m_takeover_confirmation.reset();
    m_detach_confirmation.reset();
    m_focused_request.reset();
    m_host.sync_transcript();
    m_host.transcript_jump_to_end();
    restore_active_draft();
    if (!send({ Command::StartMirror { thread_id } }, "start read-only mirror")) {
        view.stop_mirror();
        // The earlier task is selected again if it still exists and stop_mirror has not left some
        // other task active.
        if (previous && view.threads.contains(*previous) && !view.active_thread_id)
            view.select_thread(*previous);
        m_host.sync_transcript();
        restore_active_draft();
    }
    m_host.repaint();
}

void TaskControl::stop_mirror()
{
    if (!m_servers->mirror)
        return;
    send({ Command::StopMirror {} }, "stop read-only mirror");
    m_servers->stop_mirror();
    m_takeover_confirmation.reset();
    restore_active_draft();
    m_host.sync_transcript();
    m_host.repaint();
}

// Searches.

void TaskControl::search_tasks()
{
    if (!ready())
        return;
    std::string query = trimmed_query(m_fields.task_search);
    if (query.empty())
        return;
    state::CodexTaskSearchState& search = m_servers->task_search;
    // The generation outlives the reset: after search 4 the new state starts empty but is numbered
    // 5. The command carries the same number, which tells its results apart from those of the
    // earlier search.
    uint64_t generation = search.generation + 1;
    search = state::CodexTaskSearchState();
    search.query = query;
    search.generation = generation;
    search.loading = true;
    search.full_text = true;
    if (!send({ Command::SearchTasks { generation, query } }, "search stored tasks")) {
        m_servers->task_search.loading = false;
        m_servers->task_search.notice = "Task search was not queued; retry is available";
    }
    m_host.repaint();
}

void TaskControl::load_more_task_search()
{
    if (!ready())
        return;
    state::CodexTaskSearchState& search = m_servers->task_search;
    // A further page belongs to the query that was run. If the text in the field has changed,
    // apart from spaces around it, the request is dropped until a new search starts.
    if (search.loading || !search.has_more || search.query != trimmed_query(m_fields.task_search))
        return;
    search.loading = true;
    if (!send({ Command::LoadMoreTaskSearch { search.generation } }, "load more task-search results")) {
        m_servers->task_search.loading = false;
        m_servers->task_search.notice = "The next search page was not queued; retry is available";
    }
    m_host.repaint();
}

void TaskControl::clear_task_search()
{
    state::CodexTaskSearchState& search = m_servers->task_search;
    // Clearing raises the generation as well, so a search still under way no longer carries the
    // current number.
    uint64_t generation = search.generation + 1;
    search = state::CodexTaskSearchState();
    search.generation = generation;
    m_task_search_drafts[m_servers.selected.display()].clear();
    m_fields.task_search.clear();
    m_host.repaint();
}

// Returns { false, 0 } when there is no ready server, no mirror or no query, and the search state
// is then unchanged. Otherwise the second value is the generation given to this search.
std::pair<bool, uint64_t> TaskControl::search_mirror()
{
    if (!ready() || !m_servers->mirror)
        return { false, 0 };
    std::string query = trimmed_query(m_fields.mirror_search);
    if (query.empty())
        return { false, 0 };
    state::CodexViewState& view = *m_servers;
    const std::string thread = view.mirror->thread_id;
    uint64_t generation = view.mirror_search.generation + 1;
    view.mirror_search = state::CodexMirrorSearchState::reset(thread, generation);
    view.mirror_search.query = query;
    view.mirror_search.loading = true;
    if (!send({ Command::SearchMirror { generation, thread, query } }, "search mirrored task")) {
        m_servers->mirror_search.loading = false;
        m_servers->mirror_search.notice = "Mirror search was not queued; retry is available";
    }
    m_host.repaint();
    return { true, generation };
}

} // namespace codex::control

namespace codex::control {

// The room's side of control.

bool TaskControl::task_controlled(const LeaseKey& key) const
{
    const state::CodexViewState* view = view_of(key.server_id);
    return view && view->is_controlled(key.thread_id);
}

// A denial can concern a takeover, a lease requested for another reason, or both, so the two parts
// run independently.
void TaskControl::lease_denied(const LeaseKey& key, std::string_view message)
{
    if (m_takeover_record && m_takeover_record->key == key) {
        m_takeover_record.reset();
        m_pending_takeover.reset();
        m_takeover_in_progress = false;
        m_takeover_confirmation.reset();
        if (state::CodexViewState* view = view_of(key.server_id))
            view->diagnostics.push("controller lease", message);
        m_host.repaint();
    }
    // The erase result is saved first because demote_to_mirror erases the same key. For a task
    // that is not controlled, that call returns without starting a mirror.
    const bool requested = m_pending_lease_requests.erase(key) > 0;
    if (requested || task_controlled(key))
        demote_to_mirror(
            key, "Task control returned to read-only mirror mode because its controller lease was rejected");
}

std::optional<std::string> TaskControl::lease_refusal(std::string_view thread_id) const
{
    if (!m_room || !m_room->denial || m_room->denial->key.server_id != m_servers.selected
        || m_room->denial->key.thread_id != thread_id)
        return std::nullopt;
    return m_room->denial->message;
}

void TaskControl::room_membership_ended()
{
    if (m_pending_takeover) {
        const std::string thread = *std::exchange(m_pending_takeover, std::nullopt);
        const server::CodexServerId server = m_servers.selected;
        // An attach has gone out, so it must be undone on the server. If the takeover was still
        // waiting for its lease, there is nothing to detach.
        if (m_takeover_in_progress) {
            send_to(server, { Command::DetachThread { thread } },
                "cancel takeover after collaboration disconnect");
            send_to(server, { Command::StartMirror { thread } },
                "remain in mirror after collaboration disconnect");
        }
        if (view_of(server))
            record(server, "controller lease",
                "Take Control was cancelled because collaboration membership ended before acknowledgement");
        m_host.sync_transcript();
    }
    m_takeover_in_progress = false;
    m_takeover_record.reset();

    // Only the remote server's tasks are demoted. Local ones stay controlled, because
    // write_authorized allows them again once there is no room.
    if (!m_settings.remote || !m_servers.remote || m_servers.remote->second.controlled_thread_ids.empty())
        return;
    const server::CodexServerId remote = server::CodexServerId::remote(m_servers.remote->first);
    state::CodexViewState& view = m_servers.remote->second;
    const std::vector<std::string> released = view.controlled_thread_ids;
    // Several tasks may be released but one can be mirrored, so the active task is preferred and
    // the first controlled one is the fallback. With a and b controlled and b active, b is
    // mirrored.
    std::string target = released.front();
    if (view.active_thread_id && std::ranges::find(released, *view.active_thread_id) != released.end())
        target = *view.active_thread_id;
    view.controlled_thread_ids.clear();
    view.begin_mirror(target);
    view.diagnostics.push("controller lease",
        "REMOTE control returned to read-only mirror mode because collaboration membership ended");
    m_settings.replace_task_state(remote, {}, std::nullopt);
    for (const std::string& thread : released)
        send_to(remote, { Command::DetachThread { thread } },
            "relinquish REMOTE task after collaboration disconnect");
    send_to(remote, { Command::StartMirror { target } }, "mirror REMOTE task after collaboration disconnect");
    std::erase_if(m_pending_lease_requests, [&](const LeaseKey& key) { return key.server_id == remote; });
    if (remote == m_servers.selected) {
        m_control_changed = true;
        m_host.sync_transcript();
    }
    persist_settings();
    m_host.repaint();
}

// Finds tasks this side still treats as controlled although the room shows no lease held for them.
// Local tasks come first, and a server without a view is skipped.
std::vector<LeaseKey> TaskControl::unleased_controlled_tasks() const
{
    std::vector<LeaseKey> keys;
    std::vector<server::CodexServerId> servers { server::CodexServerId::local() };
    if (m_settings.remote)
        servers.push_back(server::CodexServerId::remote(m_settings.remote->profile.id));
    for (const server::CodexServerId& server : servers) {
        const state::CodexViewState* view = view_of(server);
        if (!view)
            continue;
        for (const std::string& thread : view->controlled_thread_ids) {
            LeaseKey key { server, thread };
            if (!room_lease_held(key))
                keys.push_back(std::move(key));
        }
    }
    return keys;
}

} // namespace codex::control
