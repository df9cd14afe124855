// The member's side of a room: the loop on the supervisor thread and its socket thread
// "orvilan-collaboration-wss", which alone touches the WebSocket. They share only two bounded queues.
#pragma once

#include "collaboration/runtime.hpp"
#include "wire/transport/websocket.hpp"

#include <utility>

namespace collaboration::runtime {

struct ClientSocketCommand {
    struct Close { };
    std::variant<protocol::CollaborationWireMessageV1, Close> value;
};

struct ClientSocketEvent {
    /// One message from the host that passed its checks.
    struct Message {
        protocol::CollaborationWireMessageV1 message;
    };
    struct Closed { };
    /// The host sent what the protocol does not allow.
    struct ProtocolFailure { };
    std::variant<Message, Closed, ProtocolFailure> value;
};

using ClientSocketEnds
    = std::pair<platform::Sender<ClientSocketCommand>, platform::Receiver<ClientSocketEvent>>;

/// Starts the socket thread on a connected socket; none when the thread cannot start (the socket closes).
std::optional<ClientSocketEnds> connect_client_socket(codex::transport::WebSocketClient socket);
/// The socket thread's body; returns when the connection is over, closing the socket.
void client_socket_loop(codex::transport::WebSocketClient socket,
    platform::Receiver<ClientSocketCommand> commands, platform::Sender<ClientSocketEvent> events);

} // namespace collaboration::runtime
