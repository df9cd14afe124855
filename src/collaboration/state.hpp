// The main window's view of the one room this peer hosts or has joined: what the room reported, and the
// lease check that stands between read-only mirroring and control of a Codex task. UI thread only.
#pragma once

#include "collaboration/runtime.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace collaboration::state {

using runtime::CollaborationEvent;
using runtime::CollaborationPhase;

struct CollaborationState {
    std::string status = "Human collaboration is idle";
    CollaborationPhase phase = CollaborationPhase::Idle;
    std::optional<std::string> room_id;
    std::optional<std::string> own_peer_id;
    bool is_host = false;
    std::optional<invite::CollaborationInvite> invite;
    std::optional<std::string> upstream_url;
    std::optional<std::string> last_error;
    /// The room's last refusal of a lease this peer asked for, in the room's words. It stands until that
    /// lease is given up or runs out, this peer wins it, or the room ends.
    struct Denial {
        protocol::LeaseKey key;
        std::string message;
    };
    std::optional<Denial> denial;
    std::map<std::string, protocol::PeerPresence> peers;
    std::deque<protocol::CollaborationMessage> history;
    protocol::LeaseTable leases;
    /// Peer id to the moment its typing indicator lapses.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> typing;
    uint64_t unread = 0;
    uint64_t last_sequence = 0;
    bool popup_open = false;

    /// Live with a room id.
    bool in_room() const { return phase == CollaborationPhase::Live && room_id.has_value(); }

    /// Folds one event in; false only when its room sequence was not newer than the last applied.
    bool apply(CollaborationEvent event);
    /// This peer holds the key's lease and its deadline is still ahead on the wall clock.
    bool lease_held_by_self(const protocol::LeaseKey& key) const;
    /// Marks lapsed held leases expired; returns the keys of those this peer held, in key order.
    std::vector<protocol::LeaseKey> expire_leases(uint64_t now_ms);
    /// Forgets the room; the last error (unless it was a refused lease) and the popup flag stay.
    void clear_room(std::string_view status_text);

private:
    void lift_denial();
};

} // namespace collaboration::state
