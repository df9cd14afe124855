// The room host's state and the rules that change it. The host loop alone owns a `HostRoom`, on the
// supervisor thread; every rule here runs there, takes the time it decides by, and never blocks.
#pragma once

#include "collaboration/runtime.hpp"

#include "platform/unique_fd.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace collaboration::runtime {

using Clock = std::chrono::steady_clock;
using Wire = protocol::CollaborationWireMessageV1;

inline constexpr size_t OUTGOING_CAPACITY = 64;
inline constexpr size_t INGRESS_CAPACITY = 256;
inline constexpr auto LEASE_LIFETIME = std::chrono::seconds(15);
inline constexpr uint64_t LEASE_LIFETIME_MS = 15'000;

/// What the host enforces. The defaults are the room's rules; only tests of load change them.
struct HostLimits {
    size_t chat_messages_per_window = 10;
    size_t lease_messages_per_window = 96;
    std::chrono::milliseconds rate_window { 10'000 };
};

/// What a connection's worker hands to the host loop.
struct HostIngress {
    enum class Kind : uint8_t { Frame, Closed, Invalid };
    Kind kind = Kind::Closed;
    uint64_t connection_id = 0;
    std::optional<Wire> frame;
};

struct HostConnection {
    platform::Sender<Wire> outgoing;
    std::deque<Clock::time_point> message_times;
    std::deque<Clock::time_point> lease_message_times;
    /// Present exactly when the connection is admitted.
    std::optional<std::string> peer_id;
    std::optional<std::string> handle;
    std::optional<Clock::time_point> last_typing;
    /// A second descriptor of the connection's socket, held until admission, through which the host stops
    /// a worker that waits on a connection that has to make room. Never read or written.
    platform::UniqueFd unadmitted_socket;
};

struct HeldLease {
    std::string holder_peer_id;
    std::string holder_handle;
    Clock::time_point expires_at;
    uint64_t expires_at_ms = 0;
};

struct HostRoom {
    std::string room_id;
    std::string token;
    std::string host_peer_id;
    std::string host_handle;
    std::deque<CollaborationMessage> history;
    std::deque<Clock::time_point> host_message_times;
    Clock::time_point last_host_renewal;
    std::optional<Clock::time_point> last_host_typing;
    std::unordered_map<uint64_t, HostConnection> connections;
    uint64_t sequence = 0;
    uint64_t next_connection_id = 1;
    std::map<std::string, PeerPresence> peers;
    std::map<LeaseKey, HeldLease> leases;
    HostLimits limits;

    /// The lease table as the wire carries it.
    LeaseTable wire_leases() const;
    /// Takes the next room sequence number; after the largest comes 1, never 0.
    uint64_t next_sequence();
};

/// The sliding window: instants older than the window leave; `limit` or more left refuses.
bool allow_rate_limited_message(std::deque<Clock::time_point>& times, Clock::time_point now,
    size_t limit = 10, std::chrono::milliseconds window = std::chrono::milliseconds(10'000));
bool allow_peer_message(HostRoom& room, uint64_t connection_id, Clock::time_point now);
bool allow_peer_lease_message(HostRoom& room, uint64_t connection_id, Clock::time_point now);

void publish_text(HostRoom& room, const std::string& peer_id, const std::string& handle,
    std::string_view text, std::optional<SharedCodexAttribution> attribution, EventSender& events);
void publish_typing(HostRoom& room, const std::string& peer_id, bool active, EventSender& events);
void publish_lease(HostRoom& room, const LeaseKey& key, LeaseState state, EventSender& events);

/// `connection_id` answers a remote request's denial; the host user's own denial is an event.
void handle_lease_acquire(HostRoom& room, const std::string& peer_id, const std::string& handle,
    const LeaseKey& key, bool remote, uint64_t connection_id, Clock::time_point now, EventSender& events);
void renew_one_lease(HostRoom& room, const std::string& peer_id, const LeaseKey& key, Clock::time_point now,
    EventSender& events);
void handle_lease_release(
    HostRoom& room, const std::string& peer_id, const LeaseKey& key, EventSender& events);
std::vector<LeaseKey> expire_leases(const std::map<LeaseKey, HeldLease>& leases, Clock::time_point now);
std::vector<LeaseKey> renew_holder_leases(
    const std::map<LeaseKey, HeldLease>& leases, std::string_view peer_id);

void send_to_connection(HostRoom& room, uint64_t connection_id, Wire message, EventSender& events);
void broadcast(HostRoom& room, const Wire& message, EventSender& events);
void disconnect_host_connection(HostRoom& room, uint64_t connection_id, EventSender& events);
void authenticate_host_connection(
    HostRoom& room, uint64_t connection_id, const Wire::Authenticate& frame, EventSender& events);
/// Makes room for a new connection when every place is taken: the oldest connection not admitted yet is
/// refused and its socket shut for reading, which ends its worker's wait. False when none could go.
bool evict_unadmitted_connection(HostRoom& room);
/// Handles one entry from a worker.
void handle_ingress(HostRoom& room, HostIngress entry, Clock::time_point now, EventSender& events);
void end_host_room(HostRoom& room, EventSender& events);

/// Equal length and bytes, compared in a time that does not depend on where they differ.
bool tokens_equal(std::string_view given, std::string_view expected);

/// `run_host` with other limits.
void run_host_with(std::string handle, std::string public_wss_endpoint, HostLimits limits,
    CommandReceiver& commands, EventSender& events);

} // namespace collaboration::runtime
