/*
 * Connects the window to the collaboration runtime: commands leave through try-sent port calls,
 * and consume() drains incoming events into m_state and then tells the attached TaskControl what
 * changed. Lease keys are translated at this boundary, by to_room in port_send and by from_room
 * before an event is applied, so the code behind it compares keys in one naming. A chat text stays
 * in m_pending_text from its send until its echo, its rejection or the end of the membership.
 * attach() has to run before lease events can reach task control; without it consume() still
 * updates the room state.
 */
#include "codex/control/room_link.hpp"

#include "collaboration/invite.hpp"
#include "collaboration/protocol.hpp"
#include "wire/server.hpp"

#include <utility>
#include <variant>
#include <vector>

namespace codex::control {
namespace {

namespace collab = collaboration;
using Cmd = collab::runtime::CollaborationCommand;
using Event = collab::runtime::CollaborationEvent;
using collab::protocol::LeaseKey;
using collab::protocol::LeaseState;

// Holds the spawned runtime by value, so the runtime lives as long as the port that RoomLink owns.
class SupervisorPort final : public RoomPort {
public:
    SupervisorPort()
        : m_runtime(collab::runtime::CollaborationRuntime::spawn())
    {
    }
    bool try_send(Cmd command) override { return m_runtime.try_send(std::move(command)); }
    std::optional<Event> try_receive() override { return m_runtime.try_receive(); }

private:
    collab::runtime::CollaborationRuntime m_runtime;
};

// True whoever the holder is; whether it is this peer is a separate question, put to
// m_state.lease_held_by_self.
bool lease_is_held(const LeaseState& lease)
{
    return std::holds_alternative<LeaseState::Held>(lease.value);
}

bool lease_is_released(const LeaseState& lease)
{
    return !lease_is_held(lease);
}

} // namespace

std::unique_ptr<RoomPort> spawn_room_runtime()
{
    return std::make_unique<SupervisorPort>();
}

RoomLink::RoomLink(std::unique_ptr<RoomPort> port,
    std::optional<collab::settings::CollaborationSettingsStore> store, Clocks clocks)
    : m_port(std::move(port))
    , m_store(std::move(store))
    , m_settings(collab::settings::CollaborationSettings::defaults())
    , m_clocks(std::move(clocks))
{
    // Each clock is filled in separately, so a caller may replace one and keep the real other.
    // consume() calls both without a check, and calling an empty std::function throws.
    if (!m_clocks.wall_ms)
        m_clocks.wall_ms = [] { return collab::runtime::unix_time_ms(); };
    if (!m_clocks.monotonic)
        m_clocks.monotonic = [] { return std::chrono::steady_clock::now(); };
    // A failed load and a failed validation both keep the defaults and leave a reason. A load that
    // succeeds without a value keeps the defaults silently.
    if (m_store) {
        auto loaded = m_store->load();
        if (!loaded)
            m_state.last_error = "Collaboration preferences were ignored: " + loaded.error().text();
        else if (*loaded) {
            if (auto valid = (*loaded)->validate(); valid)
                m_settings = **loaded;
            else
                m_state.last_error = "Collaboration preferences were ignored: " + valid.error().text();
        }
    }
    handle_input = m_settings.display_handle;
    // The saved preference is not enough: without a port the popup stays closed, as open_popup
    // also requires. m_origin is still Closed here, so collapsing a popup restored this way sends
    // focus to ActiveStage.
    m_state.popup_open = m_port && m_settings.popup_preferred_open;
}

void RoomLink::attach(TaskControl* control)
{
    // The previous control is cleared first, so that two controls never work on this link's state
    // at once.
    if (m_control)
        m_control->set_room(nullptr, {});
    m_control = control;
    // The pointer and the callback both refer to this link, so a control that outlives it has to
    // be detached with attach(nullptr) first.
    if (m_control)
        m_control->set_room(&m_state, [this](Cmd command) { return send_command(std::move(command)); });
}

// None without a control or without a published endpoint; to_room and from_room then leave every
// key as it is.
std::optional<std::string> RoomLink::published_local_id() const
{
    if (!m_control || !m_control->settings().local.public_wss_endpoint)
        return std::nullopt;
    return remote_profile_id(
        server::CodexServerId::local(), *m_control->settings().local.public_wss_endpoint);
}

// Only LOCAL keys are rewritten, so a key already in the room's naming passes through and a second
// call changes nothing.
LeaseKey RoomLink::to_room(LeaseKey key) const
{
    if (key.server_id.is_local())
        if (std::optional<std::string> published = published_local_id())
            key.server_id = server::CodexServerId::remote(std::move(*published));
    return key;
}

// The inverse of to_room. With a published id of "p1", a key on REMOTE p1 becomes LOCAL, while one
// on REMOTE p2 stays as it is.
LeaseKey RoomLink::from_room(LeaseKey key) const
{
    if (const std::string* profile = key.server_id.profile_id())
        if (std::optional<std::string> published = published_local_id(); published && *published == *profile)
            key.server_id = server::CodexServerId::local();
    return key;
}

// Translates the key of the two lease commands and passes the rest on untouched. A missing port
// gives false, just like a refused send.
bool RoomLink::port_send(Cmd command)
{
    if (auto* acquire = std::get_if<Cmd::AcquireLease>(&command.value))
        acquire->key = to_room(std::move(acquire->key));
    else if (auto* release = std::get_if<Cmd::ReleaseLease>(&command.value))
        release->key = to_room(std::move(release->key));
    return m_port && m_port->try_send(std::move(command));
}

bool RoomLink::send_command(Cmd command)
{
    if (auto* release = std::get_if<Cmd::ReleaseLease>(&command.value)) {
        // Copied before the command is moved away, because both the success and the failure path
        // need the key. It stays in this window's naming, since port_send translates it on each
        // attempt.
        LeaseKey key = release->key;
        if (port_send(std::move(command))) {
            // A release that gets through also cancels a queued retry for the same key, so
            // consume() does not send it again.
            m_pending_releases.erase(key);
            return true;
        }
        // Outside a room a refused release is dropped. The caller gets false even when a retry has
        // been queued.
        if (m_state.in_room())
            m_pending_releases.insert(std::move(key));
        return false;
    }
    return port_send(std::move(command));
}

void RoomLink::release_lease(const LeaseKey& key)
{
    if (m_control)
        m_control->release_lease(key);
    else
        send_command({ Cmd::ReleaseLease { key } });
}

// The order matters: drain the port, check the takeover deadline, apply each event, retry refused
// releases, and only then expire leases and typing marks against the clocks.
bool RoomLink::consume()
{
    // Collected before any is handled, so answers to commands sent during the handling wait for
    // the next call.
    std::vector<Event> events;
    while (m_port) {
        std::optional<Event> event = m_port->try_receive();
        if (!event)
            break;
        events.push_back(std::move(*event));
    }
    bool redraw = false;

    // A Take Control that waited ten seconds gives up before anything new is applied.
    if (m_control && m_control->takeover_record()) {
        m_control->check_takeover_deadline();
        // A record that is gone after the check means the takeover has ended, which the window has
        // to show.
        redraw = !m_control->takeover_record();
    }

    for (Event& event : events) {
        // Keys are this window's from here on: the state, task control and the popup see LOCAL for the
        // owned server whatever the room calls it.
        if (auto* update = std::get_if<Event::LeaseUpdated>(&event.value))
            update->key = from_room(std::move(update->key));
        else if (auto* refusal = std::get_if<Event::LeaseDenied>(&event.value))
            refusal->key = from_room(std::move(refusal->key));
        else if (auto* joined = std::get_if<Event::Joined>(&event.value)) {
            // Rebuilt as a new table because translation changes the keys; the lease values are
            // moved across unchanged.
            collab::protocol::LeaseTable leases;
            for (auto& [key, lease] : joined->leases)
                leases.emplace(from_room(key), std::move(lease));
            joined->leases = std::move(leases);
        }
        // What the follow-up needs is copied out of the event first, because m_state.apply takes
        // the event by move.
        bool membership_started = false;
        bool membership_over = false;
        std::optional<std::pair<LeaseKey, LeaseState>> lease_update;
        bool held_before = false;
        std::optional<std::pair<LeaseKey, std::string>> denied;
        std::optional<std::string> echo;
        std::optional<std::string> rejected;
        bool message = false;
        std::visit(
            [&](const auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, Event::HostReady> || std::is_same_v<T, Event::Joined>) {
                    membership_started = true;
                } else if constexpr (std::is_same_v<T,
                                         Event::RoomEnded> || std::is_same_v<T, Event::Closed>) {
                    membership_over = true;
                } else if constexpr (std::is_same_v<T, Event::LeaseUpdated>) {
                    lease_update.emplace(e.key, e.lease);
                    // Read before apply: afterwards the state shows the new lease, and losing a
                    // lease could not be told from never having had it.
                    held_before = m_state.lease_held_by_self(e.key);
                } else if constexpr (std::is_same_v<T, Event::LeaseDenied>) {
                    denied.emplace(e.key, e.message);
                } else if constexpr (std::is_same_v<T, Event::Message>) {
                    message = true;
                    // An echo must match both the sender and the exact text, so the same words
                    // from another peer do not settle this peer's send.
                    if (m_state.own_peer_id && *m_state.own_peer_id == e.message.sender_peer_id
                        && m_pending_text && *m_pending_text == e.message.text)
                        echo = e.message.text;
                } else if constexpr (std::is_same_v<T, Event::TextRejected>) {
                    rejected = e.text;
                }
            },
            event.value);

        // A status that repeats what the state already says (the supervisor's greeting) changes nothing.
        const bool status_only = std::holds_alternative<Event::Status>(event.value);
        const std::string status_before = status_only ? m_state.status : std::string();
        const auto phase_before = m_state.phase;
        const bool applied = m_state.apply(std::move(event));
        redraw = redraw
            || (applied
                && (!status_only || m_state.status != status_before || m_state.phase != phase_before));
        // The composer is cleared only if it still holds what was sent. If "hi" went out and the
        // input now reads "hi all", the newer draft stays.
        if (echo && applied) {
            m_pending_text.reset();
            if (collab::protocol::trim_white_space(composer) == *echo)
                composer.clear();
        }
        // A rejection lets send_message accept text again but leaves the composer alone, so the
        // text can be edited and resent.
        if (rejected && m_pending_text == *rejected)
            m_pending_text.reset();
        // Runs after apply, since apply_lease_update reads the new holder from m_state.
        if (lease_update && m_control)
            apply_lease_update(lease_update->first, lease_update->second, held_before);
        if (denied && m_control)
            m_control->lease_denied(denied->first, denied->second);
        if (membership_over)
            membership_ended();
        // The event alone does not count: leases are requested only if the state agrees that the
        // room was entered.
        if (membership_started && m_state.in_room())
            acquire_leases_for_controlled_tasks();
        if (message && m_state.popup_open)
            m_scroll_to_end = true;
    }

    // A copy, because the loop erases from the set it would otherwise be iterating over. Keys
    // refused again stay for the next call.
    const std::vector<LeaseKey> retries(m_pending_releases.begin(), m_pending_releases.end());
    for (const LeaseKey& key : retries)
        if (port_send({ Cmd::ReleaseLease { key } }))
            m_pending_releases.erase(key);

    const std::vector<LeaseKey> expired = m_state.expire_leases(m_clocks.wall_ms());
    // An expired key without a controlled task here needs no demotion and only causes the redraw
    // below.
    for (const LeaseKey& key : expired)
        if (m_control && m_control->task_controlled(key))
            m_control->demote_to_mirror(
                key, "Task control returned to read-only mirror mode after its cooperative lease expired");
    redraw = redraw || !expired.empty();

    const auto now = m_clocks.monotonic();
    const size_t typing_before = m_state.typing.size();
    // An entry due exactly now goes too. Nothing is added in between, so a changed size means that
    // something was removed.
    std::erase_if(m_state.typing, [&](const auto& entry) { return entry.second <= now; });
    return redraw || m_state.typing.size() != typing_before;
}

// Needs a non-null m_control and a state to which the update has already been applied. held_before
// is the caller's reading from before that.
void RoomLink::apply_lease_update(const LeaseKey& key, const LeaseState& lease, bool held_before)
{
    const bool held_after = m_state.lease_held_by_self(key);
    const std::optional<TakeoverRecord>& takeover = m_control->takeover_record();
    // This and the next flag are fixed before any call into m_control, so the later tests use the
    // situation in which the update arrived, even if a call ends the takeover or the request.
    const bool awaited = takeover && takeover->key == key;
    const bool requested = m_control->lease_requested(key);

    if (awaited && held_after)
        m_control->lease_granted(key);
    // A released lease matches neither branch, so the request stays open until somebody holds the
    // lease.
    if (requested) {
        if (held_after)
            m_control->lease_granted(key);
        else if (lease_is_held(lease))
            m_control->demote_to_mirror(key,
                "The new task was returned to mirror mode because another peer acquired its controller "
                "lease");
    }
    // Asked only now, because a grant or demotion above may just have changed the answer.
    const bool controlled = m_control->task_controlled(key);
    // This peer holds a lease that no takeover, request or controlled task accounts for. Giving it
    // back keeps it from blocking other peers.
    if (held_after && !awaited && !requested && !controlled)
        release_lease(key);
    if (!held_after && lease_is_held(lease) && controlled)
        m_control->demote_to_mirror(key,
            "Task control returned to read-only mirror mode because another ORVILAN peer holds its "
            "controller lease");
    // Covers the change from held here to held by nobody. A LOCAL task keeps its control when this
    // happens outside a room; a REMOTE one is demoted either way.
    if (held_before && lease_is_released(lease) && controlled
        && (!key.server_id.is_local() || m_state.in_room()))
        m_control->demote_to_mirror(key,
            "Task control returned to read-only mirror mode after its controller lease expired or was "
            "released");
}

// A text whose echo can no longer come would block send_message in the next room, and old releases
// would be retried there, so both are dropped.
void RoomLink::membership_ended()
{
    m_pending_text.reset();
    m_pending_releases.clear();
    if (m_control)
        m_control->room_membership_ended();
}

// Called on entering a room: tasks may have been under control before there was a room to grant
// leases for them.
void RoomLink::acquire_leases_for_controlled_tasks()
{
    if (!m_control)
        return;
    for (const LeaseKey& key : m_control->unleased_controlled_tasks())
        m_control->request_lease_or_demote(key,
            "Task control returned to read-only mirror mode because its room lease could not be requested");
}

// The popup's actions.

bool RoomLink::send_message()
{
    // One text is in flight at a time, so pressing send twice before the echo does not post the
    // message twice.
    if (m_pending_text || !m_port)
        return false;
    const std::string text(collab::protocol::trim_white_space(composer));
    if (!collab::protocol::validate_message_text(text))
        return false;
    if (!m_port->try_send({ Cmd::SendText { text, std::nullopt } }))
        return false;
    // Set only once the port has accepted the command. After a refused send no echo would come to
    // clear it, and later sends would be blocked.
    m_pending_text = text;
    return true;
}

void RoomLink::composer_changed(std::string text)
{
    composer = std::move(text);
    // A composer holding only white space counts as not typing. A refused send is ignored here;
    // the next edit sends the current answer.
    if (m_port)
        m_port->try_send({ Cmd::Typing { !collab::protocol::trim_white_space(composer).empty() } });
}

std::optional<std::string> RoomLink::handle() const
{
    std::string text(collab::protocol::trim_white_space(handle_input));
    if (!collab::protocol::validate_handle(text))
        return std::nullopt;
    return text;
}

bool RoomLink::host_room()
{
    std::optional<std::string> name = handle();
    if (!name) {
        m_state.last_error = std::string(INVALID_HANDLE_TEXT);
        return true;
    }
    const std::string endpoint(collab::protocol::trim_white_space(endpoint_input));
    if (!server::validate_remote_wss_url(endpoint)) {
        m_state.last_error = std::string(INVALID_ENDPOINT_TEXT);
        return true;
    }
    // Reached only when both inputs are valid. The handle is saved even if the port is missing or
    // refuses the command.
    m_settings.display_handle = *name;
    persist_settings();
    if (m_port)
        m_port->try_send({ Cmd::Host { *name, endpoint } });
    return true;
}

bool RoomLink::join_room()
{
    std::optional<std::string> name = handle();
    if (!name) {
        m_state.last_error = std::string(INVALID_HANDLE_TEXT);
        return true;
    }
    // Decoded before anything is saved, so a bad invite leaves the stored handle untouched.
    std::optional<collab::invite::CollaborationInvite> invite
        = collab::invite::CollaborationInvite::decode(collab::protocol::trim_white_space(invite_input));
    if (!invite) {
        m_state.last_error = std::string(INVALID_INVITE_TEXT);
        return true;
    }
    m_settings.display_handle = *name;
    persist_settings();
    if (m_port)
        m_port->try_send({ Cmd::Join { *name, std::move(*invite) } });
    return true;
}

bool RoomLink::share()
{
    // The preview is taken down whatever follows, so after either error below the share has to be
    // prepared again.
    std::optional<SharePreview> preview = std::exchange(share_preview, std::nullopt);
    if (!preview)
        return false;
    if (!m_state.in_room())
        m_state.last_error = std::string(SHARE_OUTSIDE_ROOM_TEXT);
    else if (m_port && !m_port->try_send({ Cmd::SendText { preview->text, preview->attribution } }))
        m_state.last_error = std::string(SHARE_BUSY_TEXT);
    return true;
}

bool RoomLink::cancel_share()
{
    share_preview.reset();
    return true;
}

std::optional<std::string> RoomLink::invite_text()
{
    if (!m_state.invite)
        return std::nullopt;
    std::optional<std::string> text = collab::invite::CollaborationInvite::encode(*m_state.invite);
    if (!text)
        m_state.last_error = std::string(INVALID_INVITE_TEXT);
    return text;
}

bool RoomLink::leave_or_end()
{
    // The room state is not changed here; membership_ended runs when consume() receives RoomEnded
    // or Closed.
    if (m_port) {
        if (m_state.is_host)
            m_port->try_send({ Cmd::EndRoom {} });
        else
            m_port->try_send({ Cmd::Leave {} });
    }
    return true;
}

bool RoomLink::open_popup(PopupOrigin origin)
{
    if (!m_port)
        return false;
    // Opening a popup that is already open replaces the origin, so the focus after a collapse
    // follows the latest opening.
    m_origin = origin;
    m_state.popup_open = true;
    m_state.unread = 0;
    m_settings.popup_preferred_open = true;
    persist_settings();
    m_scroll_to_end = true;
    return true;
}

bool RoomLink::toggle_popup()
{
    if (m_state.popup_open)
        return collapse_popup(true).has_value();
    return open_popup(PopupOrigin::Toggled);
}

std::optional<CollapseFocus> RoomLink::collapse_popup(bool full_density)
{
    if (!m_state.popup_open)
        return std::nullopt;
    const PopupOrigin previous = std::exchange(m_origin, PopupOrigin::Closed);
    m_state.popup_open = false;
    m_settings.popup_preferred_open = false;
    persist_settings();
    // Both conditions are needed for RailButton: Toggled without full density gives ActiveStage,
    // and so does Opened with it.
    return previous == PopupOrigin::Toggled && full_density ? CollapseFocus::RailButton
                                                            : CollapseFocus::ActiveStage;
}

void RoomLink::persist_settings()
{
    if (!m_store)
        return;
    // A failed save leaves only its reason; the changed settings stay in use in memory.
    if (auto saved = m_store->save(m_settings); !saved)
        m_state.last_error = saved.error().text();
}

} // namespace codex::control
