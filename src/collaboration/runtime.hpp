// The collaboration supervisor: one background thread per application that hosts or joins one room at a
// time. The UI talks to it only through two bounded channels and never waits on either.
#pragma once

#include "collaboration/invite.hpp"
#include "collaboration/protocol.hpp"
#include "platform/channel.hpp"
#include "platform/thread.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace collaboration::runtime {

using invite::CollaborationInvite;
using protocol::CollaborationMessage;
using protocol::LeaseKey;
using protocol::LeaseState;
using protocol::LeaseTable;
using protocol::PeerPresence;
using protocol::SharedCodexAttribution;

inline constexpr size_t COMMAND_CAPACITY = 64;
inline constexpr size_t EVENT_CAPACITY = 256;

enum class CollaborationPhase : uint8_t {
    Idle = 0,
    StartingHost = 1,
    Connecting = 2,
    Live = 3,
    Retrying = 4
};

struct CollaborationCommand {
    struct Host {
        std::string handle;
        std::string public_wss_endpoint;
    };
    struct Join {
        std::string handle;
        CollaborationInvite invite;
    };
    struct SendText {
        std::string text;
        std::optional<SharedCodexAttribution> codex_attribution;
    };
    struct Typing {
        bool active = false;
    };
    struct AcquireLease {
        LeaseKey key;
    };
    struct ReleaseLease {
        LeaseKey key;
    };
    struct Leave { };
    struct EndRoom { };
    struct Shutdown { };

    std::variant<Host, Join, SendText, Typing, AcquireLease, ReleaseLease, Leave, EndRoom, Shutdown> value;
};

struct CollaborationEvent {
    struct Status {
        std::string message;
        CollaborationPhase phase = CollaborationPhase::Idle;
    };
    struct HostReady {
        std::string room_id;
        std::string own_peer_id;
        std::string handle;
        /// "ws://" and the loopback listener's address: where the user's TLS proxy forwards to.
        std::string upstream_url;
        CollaborationInvite invite;
    };
    struct Joined {
        std::string room_id;
        std::string own_peer_id;
        uint64_t sequence = 0;
        std::vector<CollaborationMessage> history;
        std::vector<PeerPresence> peers;
        LeaseTable leases;
    };
    struct Presence {
        PeerPresence peer;
        uint64_t sequence = 0;
    };
    struct Typing {
        std::string peer_id;
        uint64_t sequence = 0;
        bool active = false;
    };
    struct Message {
        CollaborationMessage message;
    };
    /// This peer's chat text that was not sent, handed back.
    struct TextRejected {
        std::string text;
        std::string message;
    };
    struct LeaseUpdated {
        LeaseKey key;
        LeaseState lease;
        uint64_t sequence = 0;
    };
    struct LeaseDenied {
        LeaseKey key;
        std::string message;
    };
    struct RoomEnded { };
    /// This peer is out of the room.
    struct Closed {
        std::string message;
    };
    struct Error {
        std::string message;
        bool retryable = false;
    };

    using Variant = std::variant<Status, HostReady, Joined, Presence, Typing, Message, TextRejected,
        LeaseUpdated, LeaseDenied, RoomEnded, Closed, Error>;

    template <typename Alternative>
    requires(!std::is_same_v<std::remove_cvref_t<Alternative>, CollaborationEvent>)
        && std::is_constructible_v<Variant, Alternative&&> CollaborationEvent(Alternative&& alternative)
        : value(std::forward<Alternative>(alternative))
    {
    }
    // Out of line: copying or moving the variant instantiates every alternative's members, seconds of
    // compile time in each batch that handles these.
    CollaborationEvent(const CollaborationEvent&);
    CollaborationEvent(CollaborationEvent&&) noexcept;
    CollaborationEvent& operator=(const CollaborationEvent&);
    CollaborationEvent& operator=(CollaborationEvent&&) noexcept;
    ~CollaborationEvent();

    Variant value;
};

using CommandReceiver = platform::Receiver<CollaborationCommand>;
using EventSender = platform::Sender<CollaborationEvent>;

/// The UI's handle. Dropping it asks the supervisor to stop and never waits for it.
class CollaborationRuntime {
public:
    /// Stops the program when the thread cannot start: the application has no way on without it.
    static CollaborationRuntime spawn();

    CollaborationRuntime(CollaborationRuntime&&) noexcept = default;
    CollaborationRuntime& operator=(CollaborationRuntime&&) noexcept = default;
    ~CollaborationRuntime();

    /// False when the queue is full or the supervisor is gone.
    bool try_send(CollaborationCommand command);
    /// The next event, if one is waiting.
    std::optional<CollaborationEvent> try_receive();

private:
    CollaborationRuntime(platform::Sender<CollaborationCommand> commands,
        platform::Receiver<CollaborationEvent> events, platform::NamedThread thread);

    platform::Sender<CollaborationCommand> m_commands;
    platform::Receiver<CollaborationEvent> m_events;
    std::optional<platform::NamedThread> m_thread;
};

/// The supervisor thread's body: idle until a room starts, then the host or member loop until it ends.
void collaboration_supervisor(CommandReceiver commands, EventSender events);

/// Hosts a room on the calling thread until it ends. The handle and endpoint are already checked.
void run_host(
    std::string handle, std::string public_wss_endpoint, CommandReceiver& commands, EventSender& events);
/// Joins the invite's room on the calling thread until this peer is out of it.
void run_client(
    std::string handle, CollaborationInvite invite, CommandReceiver& commands, EventSender& events);

/// Sends one event to the UI, waiting while its queue is full; dropped when nobody listens any more.
void emit(EventSender& events, CollaborationEvent event);
/// Milliseconds since the Unix epoch; 0 before it, the largest value on overflow.
uint64_t unix_time_ms();
/// `byte_count` secure random bytes in URL-safe Base64 without padding, or
/// "secure room identity generation failed".
Result<std::string> short_random_id(size_t byte_count);

} // namespace collaboration::runtime
