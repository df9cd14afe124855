/*
 * Builds the list of things waiting for the user and carries out what the user does with it. Each
 * call that builds the list first updates the unread records kept in tracking, then collects
 * approvals, unread updates and failures from the snapshot, prunes stale dismissals and hands the
 * rest to attention.aggregate, so building it is not free of side effects. The panel has its own
 * open flag, selected index and remembered focus; a key press either moves the index or activates
 * the item under it. Activating closes the panel and steers the host to the item's target, while
 * retrying and dismissing deal with failures.
 */
#include "discovery/app/discovery_desk.hpp"

#include "discovery/desktop_discovery/text.hpp"

#include <string_view>
#include <unordered_set>

namespace app {
namespace dd = desktop_discovery;
namespace attention_target = desktop_discovery::attention_target;

namespace {

constexpr size_t TITLE_CHARS = 160;
// A view, so it is wrapped in std::string wherever it is joined with +.
constexpr std::string_view DOT = " \u00B7 ";

// The failure flag is derived from the kind, so the two cannot disagree. The key has to come out
// the same on each call for the same condition, because dismissals are matched by key.
dd::AttentionItem make_item(std::string key, std::string_view title, dd::AttentionTarget to,
    dd::AttentionKind kind, dd::AttentionSource source)
{
    bool failure = kind == dd::AttentionKind::Failure;
    return dd::AttentionItem { std::move(key), dd::bounded_single_line(title, TITLE_CHARS), std::move(to),
        failure, kind, source };
}

// A conversation or session whose update time rose while the user looked elsewhere becomes unread; the
// first sight of one, and every one on the very first call, starts read.
template <typename Item, typename Time, typename Eligible>
void track(const std::vector<Item>& items, std::map<std::string, uint64_t>& seen,
    std::set<std::string>& unread, const std::optional<std::string>& active, Time time, Eligible eligible)
{
    // Views into `items`, which outlive this call: the queue is counted on every frame of the title bar.
    std::unordered_set<std::string_view> present;
    present.reserve(items.size());
    // Also true when all earlier items had vanished by the last call: the next list then starts
    // read again.
    bool first_call = seen.empty();
    // New ids are set aside so that the map being searched does not change during the loop; they
    // join it afterwards.
    std::map<std::string, uint64_t> first_sight;
    for (const Item& item : items) {
        present.insert(item.id);
        auto known = seen.find(item.id);
        if (first_call || known == seen.end()) {
            first_sight[item.id] = time(item);
            continue;
        }
        // With 10 on record and a new time of 15, the record becomes 15 and the item turns unread;
        // an equal time changes nothing. The record rises for active and ineligible items too,
        // otherwise an update already looked at would count as new once the user moved away.
        if (time(item) > known->second) {
            known->second = time(item);
            if (item.id != active && eligible(item))
                unread.insert(item.id);
        }
    }
    seen.merge(first_sight);
    // Clears a mark left by an earlier call, from before the item became active.
    if (active)
        unread.erase(*active);
    // Ids no longer listed are forgotten, so an item that comes back counts as a first sight and
    // starts read.
    std::erase_if(seen, [&](const auto& entry) { return !present.contains(std::string_view(entry.first)); });
    std::erase_if(unread, [&](const std::string& id) { return !present.contains(id); });
}

bool codex_failed(CodexRuntimePhase phase)
{
    return phase == CodexRuntimePhase::Incompatible || phase == CodexRuntimePhase::Failed;
}

// Adds one item for each open request, one for a task with unseen updates and one for a failed
// runtime. The label goes into the keys, which keeps equal task ids on two servers apart, and into
// the targets, so that activation can switch to the right server.
void codex_items(const AttentionSnapshot::CodexServer& server, const std::string& label,
    std::vector<dd::AttentionItem>& items)
{
    for (const auto& [id, task] : server.tasks) {
        for (const auto& request : task.requests)
            items.push_back(make_item("codex-approval:" + label + ":" + id + ":" + request.id,
                request.heading + std::string(DOT) + task.title, attention_target::CodexTask { label, id },
                dd::AttentionKind::NeedsAction, dd::AttentionSource::Codex));
        // The count is in the title but not in the key, so going from 2 to 3 updates changes the
        // text and keeps the item's identity.
        if (task.unseen > 0)
            items.push_back(make_item("codex-unread:" + label + ":" + id,
                std::to_string(task.unseen) + " new update(s)" + std::string(DOT) + task.title,
                attention_target::CodexTask { label, id }, dd::AttentionKind::Unread,
                dd::AttentionSource::Codex));
    }
    // The key is derived from the status message, so a dismissal is tied to that message and not
    // to the server's failures in general.
    if (codex_failed(server.runtime))
        items.push_back(
            make_item("codex-runtime:" + label + ":" + dd::opaque_key_fragment(server.status_message),
                server.status_message, attention_target::Runtime { label }, dd::AttentionKind::Failure,
                dd::AttentionSource::Codex));
}

} // namespace

std::vector<dd::AttentionItem> DiscoveryDesk::attention_items(const AttentionSnapshot& snapshot)
{
    // Unread tracking first, so that this call's items see it.
    if (snapshot.native)
        track(
            snapshot.native->conversations, tracking.native_seen, tracking.native_unread,
            snapshot.native->active_id, [](const AttentionSnapshot::Conversation& c) { return c.updated; },
            [](const AttentionSnapshot::Conversation& c) { return c.message_count > 0; });
    track(
        snapshot.velk_sessions, tracking.velk_seen, tracking.velk_unread, snapshot.velk_active_session,
        [](const AttentionSnapshot::VelkSummary& s) { return s.updated; },
        [](const AttentionSnapshot::VelkSummary&) { return true; });

    std::vector<dd::AttentionItem> items;
    codex_items(snapshot.local, "LOCAL", items);
    // The remote data must belong to the selected profile; data still held for another one would
    // otherwise appear under the wrong label.
    if (snapshot.remote_profile_id && snapshot.remote
        && snapshot.remote->profile_id == snapshot.remote_profile_id)
        codex_items(*snapshot.remote, "REMOTE:" + *snapshot.remote_profile_id, items);

    for (const auto& [key, card] : snapshot.velk_approvals)
        items.push_back(make_item("velk-approval:" + card.approval_id,
            card.operation + std::string(DOT) + card.place, attention_target::VelkSession { card.session_id },
            dd::AttentionKind::NeedsAction, dd::AttentionSource::Velk));

    if (snapshot.native) {
        for (const std::string& id : tracking.native_unread) {
            std::string title = "ORVILAN chat";
            for (const auto& conversation : snapshot.native->conversations)
                if (conversation.id == id)
                    title = conversation.title;
            items.push_back(make_item("native-chat-unread:" + id, "New update" + std::string(DOT) + title,
                attention_target::NativeChat { id }, dd::AttentionKind::Unread, dd::AttentionSource::Native));
        }
    }
    for (const std::string& id : tracking.velk_unread)
        items.push_back(make_item("velk-unread:" + id, "New VELK session update" + std::string(DOT) + id,
            attention_target::VelkSession { id }, dd::AttentionKind::Unread, dd::AttentionSource::Velk));

    // An absent runtime is not reported as a failure, whatever its phase says.
    if (!snapshot.velk_runtime_absent
        && (snapshot.velk_runtime == VelkRuntimePhase::Incompatible
            || snapshot.velk_runtime == VelkRuntimePhase::Failed)) {
        // The last error is preferred, and the status text stands in when there is none.
        const std::string& message
            = snapshot.velk_last_error ? *snapshot.velk_last_error : snapshot.velk_status;
        items.push_back(make_item("velk-runtime:" + dd::opaque_key_fragment(message), message,
            attention_target::Runtime {}, dd::AttentionKind::Failure, dd::AttentionSource::Velk));
    }
    // One item stands for all the updates, under a fixed key, however many there are.
    if (snapshot.collaboration_unread > 0)
        items.push_back(make_item("collaboration-unread",
            std::to_string(snapshot.collaboration_unread) + " new collaboration update(s)",
            attention_target::Collaboration {}, dd::AttentionKind::Unread,
            dd::AttentionSource::Collaboration));
    if (snapshot.collaboration_failed && snapshot.collaboration_last_error) {
        const std::string& error = *snapshot.collaboration_last_error;
        items.push_back(make_item("collaboration-failure:" + dd::opaque_key_fragment(error), error,
            attention_target::Collaboration {}, dd::AttentionKind::Failure,
            dd::AttentionSource::Collaboration));
    }
    // Failures that cannot be retried produce no item. With no active chat the id is empty, and
    // activating the item then shows the native chat without selecting a conversation.
    if (snapshot.native && snapshot.native->failure && snapshot.native->failure->retryable) {
        const std::string& message = snapshot.native->failure->message;
        std::string active = snapshot.native->active_id.value_or("");
        items.push_back(make_item("native-chat-failure:" + active + ":" + dd::opaque_key_fragment(message),
            message, attention_target::NativeChat { active }, dd::AttentionKind::Failure,
            dd::AttentionSource::Native));
    }

    // A dismissal lasts only while its failure is reported, so a failure that returns shows again.
    std::erase_if(attention.dismissed_failures, [&](const std::string& key) {
        // Kind and key must both match, so an item of another kind cannot keep a dismissal alive.
        for (const auto& item : items)
            if (item.kind == dd::AttentionKind::Failure && item.key == key)
                return false;
        return true;
    });
    return attention.aggregate(std::move(items));
}

void DiscoveryDesk::open_attention(FocusRef panel_focus)
{
    // Read before the other overlays close and stored after, so nothing that happens while they
    // close can alter the place to return to.
    std::optional<FocusRef> restore = discovery_restore_focus();
    close_conflicting_top_level_overlays(TopLevelOverlay::Attention);
    attention_restore_focus = restore;
    attention_open = true;
    attention_selected = 0;
    // The host defers this until the panel exists, as it does for every focus change.
    m_host.focus(panel_focus);
    m_host.repaint();
}

void DiscoveryDesk::close_attention(bool restore_focus)
{
    if (!attention_open)
        return;
    attention_open = false;
    // Emptied even when focus is not restored, so a later close cannot jump back to an outdated
    // place.
    auto restore = std::exchange(attention_restore_focus, std::nullopt);
    if (restore_focus && restore)
        m_host.focus(*restore);
    m_host.repaint();
}

// Returns whether the key was consumed. Navigation and activation keys are consumed even when the
// list is empty; other keys are left to the caller.
bool DiscoveryDesk::attention_key(std::string_view key, const std::vector<dd::AttentionItem>& items)
{
    std::string name = dd::ascii_lowercase(key);
    bool move = name == "up" || name == "arrowup" || name == "down" || name == "arrowdown" || name == "home"
        || name == "end";
    bool activate = name == " " || name == "space" || name == "enter" || name == "return";
    if (!move && !activate)
        return false;
    if (items.empty())
        return true;
    size_t last = items.size() - 1;
    // The list may have shrunk since the last key press: index 5 with 3 items left becomes 2.
    size_t selected = std::min(attention_selected, last);
    if (activate) {
        activate_attention_item(items[selected].clone());
        return true;
    }
    // The selection stops at both ends instead of wrapping. The test for 0 is needed because
    // subtracting from an unsigned 0 would give a huge index.
    if (name == "up" || name == "arrowup")
        selected = selected == 0 ? 0 : selected - 1;
    else if (name == "down" || name == "arrowdown")
        selected = std::min(selected + 1, last);
    else if (name == "home")
        selected = 0;
    else
        selected = last;
    attention_selected = selected;
    m_host.repaint();
    return true;
}

void DiscoveryDesk::activate_attention_item(dd::AttentionItem item)
{
    // Focus is not put back, because the target about to be shown decides where it goes.
    close_attention(false);
    ++attention_revision;
    if (auto* chat = std::get_if<attention_target::NativeChat>(&item.target)) {
        // Opening the item counts as reading it, so it leaves the unread set without waiting for
        // the next tracking pass.
        tracking.native_unread.erase(chat->conversation_id);
        m_host.set_mode(DesktopMode::Chat);
        m_host.set_chat_source(StageSource::Native);
        if (!chat->conversation_id.empty())
            m_host.select_native_chat(chat->conversation_id);
    } else if (auto* task = std::get_if<attention_target::CodexTask>(&item.target)) {
        m_host.set_mode(DesktopMode::Chat);
        m_host.set_chat_source(StageSource::Codex);
        // When the label names a server but the switch is refused, stop here: the task id would
        // otherwise be looked up on whichever server is current. A label that names no server
        // carries on with the current one.
        if (m_host.label_names_server(task->server_label)
            && !m_host.select_codex_server(task->server_label)) {
            m_host.focus(m_host.main_focus());
            m_host.repaint();
            return;
        }
        // A task under control is selected directly; any other is mirrored instead.
        if (m_host.codex_task_is_controlled(task->thread_id))
            m_host.select_codex_task(task->thread_id);
        else
            m_host.mirror_codex_task(task->thread_id);
    } else if (auto* session = std::get_if<attention_target::VelkSession>(&item.target)) {
        tracking.velk_unread.erase(session->session_id);
        m_host.set_mode(DesktopMode::Chat);
        m_host.set_chat_source(StageSource::Velk);
        // An empty id or one over 256 bytes is not resumed, though the view has already switched
        // to the Velk source.
        if (!session->session_id.empty() && session->session_id.size() <= 256)
            m_host.resume_velk_session(session->session_id);
    } else if (std::holds_alternative<attention_target::Collaboration>(item.target)) {
        // During a measurement run, or when collaboration is unavailable, the panel closes and no
        // popup opens.
        if (!m_host.measurement_run_active() && m_host.collaboration_available()) {
            close_conflicting_top_level_overlays(TopLevelOverlay::Collaboration);
            m_host.open_collaboration_popup();
        }
    } else if (std::holds_alternative<attention_target::Runtime>(item.target)) {
        m_host.set_workbench_view(WorkbenchView::Observability);
        m_host.focus(m_host.main_focus());
    }
    m_host.repaint();
}

void DiscoveryDesk::retry_attention_item(const dd::AttentionItem& item)
{
    if (item.kind != dd::AttentionKind::Failure)
        return;
    switch (item.source) {
    case dd::AttentionSource::Native:
        m_host.retry_chat();
        break;
    case dd::AttentionSource::Codex: {
        // Restart the server that failed: select it first and send nothing when the switch is refused.
        auto* runtime = std::get_if<attention_target::Runtime>(&item.target);
        // An item without a runtime target, or with an empty label, restarts the current server.
        // The break leaves the switch alone, so the repaint below still happens.
        if (runtime && !runtime->server_label.empty()
            && (!m_host.label_names_server(runtime->server_label)
                || !m_host.select_codex_server(runtime->server_label)))
            break;
        m_host.restart_codex();
        break;
    }
    case dd::AttentionSource::Velk:
        // The input mode is cleared before the runtime starts, so the new one does not begin with
        // the old mode.
        m_host.clear_velk_input_mode();
        m_host.start_velk_runtime();
        break;
    // Nothing is restarted for this source; the call ends in a repaint.
    case dd::AttentionSource::Collaboration:
        break;
    }
    m_host.repaint();
}

void DiscoveryDesk::dismiss_attention_failure(std::string_view key)
{
    // Kept as an owned copy, since the caller's view may not last. The next attention_items call
    // drops it again if that failure is no longer reported.
    attention.dismissed_failures.insert(std::string(key));
    ++attention_revision;
    m_host.repaint();
}

} // namespace app
