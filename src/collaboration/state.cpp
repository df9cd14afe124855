/*
 * Keeps one participant's view of a collaboration room by folding events into it, for a host and a
 * guest alike. Becoming host or joining fills the view, sequenced events then change peers,
 * typing, history and leases, and the end of the room clears it. A shared sequence number drops
 * events that are repeated or late. A denied lease request is remembered next to the status and
 * error texts, so that its message can be withdrawn once the lease is free, expired or the user's
 * own.
 */
#include "collaboration/state.hpp"

#include <limits>

namespace collaboration::state {

using Event = CollaborationEvent;

namespace {
constexpr auto TYPING_LIFETIME = std::chrono::seconds(4);
}

// Returns false only for a sequenced event that came too late, which then changes nothing. The
// event is taken by value so that the branches can move its strings and lists into the state.
bool CollaborationState::apply(CollaborationEvent event)
{
    // Passing the gate also advances the mark, so a branch calls it once, before any change. Gaps
    // are accepted: with the mark at 5, event 8 passes and a later 7 is dropped.
    auto gate = [this](uint64_t sequence) {
        if (sequence <= last_sequence)
            return false;
        last_sequence = sequence;
        return true;
    };
    return std::visit(
        [&](auto& e) -> bool {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Event::Status>) {
                phase = e.phase;
                status = std::move(e.message);
            } else if constexpr (std::is_same_v<T, Event::HostReady>) {
                phase = CollaborationPhase::Live;
                status = "Hosting human collaboration room";
                room_id = std::move(e.room_id);
                // Copied, not moved, because the peer table below still needs the id as key and as
                // value.
                own_peer_id = e.own_peer_id;
                is_host = true;
                invite = std::move(e.invite);
                upstream_url = std::move(e.upstream_url);
                peers.clear();
                peers[e.own_peer_id] = { e.own_peer_id, std::move(e.handle), true };
                last_error.reset();
                denial.reset();
            } else if constexpr (std::is_same_v<T, Event::Joined>) {
                phase = CollaborationPhase::Live;
                status = "Connected to human collaboration room";
                room_id = std::move(e.room_id);
                own_peer_id = std::move(e.own_peer_id);
                is_host = false;
                invite.reset();
                upstream_url.reset();
                // The snapshot sets the mark directly instead of passing the gate: it already
                // reflects events up to this number, so only later ones may change it.
                last_sequence = e.sequence;
                // Only the newest messages are kept: a snapshot with 3 more than the maximum skips
                // its first 3.
                size_t skip
                    = e.history.size() > protocol::MAX_HISTORY ? e.history.size() - protocol::MAX_HISTORY : 0;
                history.assign(std::make_move_iterator(e.history.begin() + ptrdiff_t(skip)),
                    std::make_move_iterator(e.history.end()));
                peers.clear();
                for (protocol::PeerPresence& peer : e.peers)
                    peers[peer.peer_id] = std::move(peer);
                leases = std::move(e.leases);
                last_error.reset();
                denial.reset();
            } else if constexpr (std::is_same_v<T, Event::Presence>) {
                if (!gate(e.sequence))
                    return false;
                if (e.peer.connected) {
                    peers[e.peer.peer_id] = e.peer;
                } else {
                    // A peer that leaves while typing may send no stop, so its typing entry goes
                    // with it.
                    peers.erase(e.peer.peer_id);
                    typing.erase(e.peer.peer_id);
                }
            } else if constexpr (std::is_same_v<T, Event::Typing>) {
                if (!gate(e.sequence))
                    return false;
                // The entry holds a deadline on the local steady clock, 4 seconds after arrival,
                // and each further active event moves it on.
                if (e.active)
                    typing[e.peer_id] = std::chrono::steady_clock::now() + TYPING_LIFETIME;
                else
                    typing.erase(e.peer_id);
            } else if constexpr (std::is_same_v<T, Event::Message>) {
                if (!gate(e.message.sequence))
                    return false;
                history.push_back(std::move(e.message));
                while (history.size() > protocol::MAX_HISTORY)
                    history.pop_front();
                // The count stops at its maximum, as wrapping to 0 would show nothing unread.
                if (!popup_open && unread < std::numeric_limits<uint64_t>::max())
                    ++unread;
            } else if constexpr (std::is_same_v<T, Event::LeaseDenied>) {
                // Status and error take copies before the denial takes the text itself.
                // `lift_denial` later compares them with it to see whether they still show this
                // refusal.
                status = e.message;
                last_error = e.message;
                denial = Denial { std::move(e.key), std::move(e.message) };
            } else if constexpr (std::is_same_v<T, Event::TextRejected> || std::is_same_v<T, Event::Error>) {
                status = e.message;
                last_error = e.message;
                // The new message has replaced the refusal's, so a later lease update must no
                // longer withdraw anything.
                denial.reset();
            } else if constexpr (std::is_same_v<T, Event::LeaseUpdated>) {
                if (!gate(e.sequence))
                    return false;
                // `held` points into the event's lease, so it has to be used before the lease is
                // moved into the table. A lease held by another peer keeps the denial standing.
                const protocol::LeaseState::Held* held = e.lease.as_held();
                if (denial && denial->key == e.key
                    && (!held || (own_peer_id && held->holder_peer_id == *own_peer_id)))
                    lift_denial();
                leases[e.key] = std::move(e.lease);
            } else if constexpr (std::is_same_v<T, Event::RoomEnded>) {
                clear_room("The host ended the collaboration room");
            } else {
                // A new event kind fails to compile here until it gets a branch, instead of
                // silently closing the room.
                static_assert(std::is_same_v<T, Event::Closed>);
                clear_room(e.message);
            }
            return true;
        },
        event.value);
}

bool CollaborationState::lease_held_by_self(const protocol::LeaseKey& key) const
{
    uint64_t now_ms = runtime::unix_time_ms();
    if (!own_peer_id)
        return false;
    auto found = leases.find(key);
    if (found == leases.end())
        return false;
    const protocol::LeaseState::Held* held = found->second.as_held();
    // The expiry instant itself no longer counts as held: at 15000 ms, a lease expiring at 15000
    // is gone. `expire_leases` draws the same line.
    return held && held->holder_peer_id == *own_peer_id && held->expires_at_ms > now_ms;
}

// Marks overdue leases as expired, keeping their entries in the table, and returns the keys of
// those this participant held.
std::vector<protocol::LeaseKey> CollaborationState::expire_leases(uint64_t now_ms)
{
    std::vector<protocol::LeaseKey> own;
    for (auto& [key, lease] : leases) {
        const protocol::LeaseState::Held* held = lease.as_held();
        if (!held || held->expires_at_ms > now_ms)
            continue;
        // The holder is read before the assignment below replaces the state that `held` points
        // into.
        if (own_peer_id && *own_peer_id == held->holder_peer_id)
            own.push_back(key);
        lease = protocol::LeaseState::expired();
        if (denial && denial->key == key)
            lift_denial();
    }
    return own;
}

// Needs a denial to be set, which both callers check. Each text is withdrawn only if it is still
// the denial's own, so a newer status or error survives.
void CollaborationState::lift_denial()
{
    if (last_error == denial->message)
        last_error.reset();
    if (status == denial->message && in_room())
        status = is_host ? "Hosting human collaboration room" : "Connected to human collaboration room";
    denial.reset();
}

void CollaborationState::clear_room(std::string_view status_text)
{
    // A refusal is about a lease of this room: it goes with the room, unlike an error that ended it.
    if (denial && last_error == denial->message)
        last_error.reset();
    // Dropped only after the comparison above, which reads its message.
    denial.reset();
    phase = CollaborationPhase::Idle;
    status = std::string(status_text);
    room_id.reset();
    own_peer_id.reset();
    invite.reset();
    upstream_url.reset();
    is_host = false;
    peers.clear();
    history.clear();
    leases.clear();
    typing.clear();
    unread = 0;
    // Back to 0 so that the next room's numbering, which starts again from 1, passes the gate.
    last_sequence = 0;
}

} // namespace collaboration::state
