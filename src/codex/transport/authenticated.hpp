// The authenticated App Server connection: a bearer-token WebSocket served by the socket worker
// "orvilan-codex-websocket", so that the runtime only sees two bounded queues of JSON values.
#pragma once

#include "platform/channel.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"
#include "wire/transport/websocket.hpp"

#include <chrono>
#include <string_view>
#include <variant>

namespace codex::transport {

/// What the runtime asks the socket worker to do.
struct WebSocketOutbound {
    /// Written as one text frame of compact JSON.
    struct Message {
        platform::json::Value value;
    };
    /// Closes the WebSocket and ends the worker.
    struct Close { };
    std::variant<Message, Close> value;
};

/// What the socket worker reports, in order. `Closed` and `Failed` are always last.
struct WebSocketInbound {
    struct Message {
        platform::json::Value value;
    };
    /// The server's close frame, or our `Close`.
    struct Closed { };
    struct Failed {
        WebSocketFailure failure;
    };
    std::variant<Message, Closed, Failed> value;
};

inline constexpr size_t APP_SERVER_MESSAGE_LIMIT = 8 * 1024 * 1024;
inline constexpr WebSocketLimits APP_SERVER_LIMITS {
    .max_message = APP_SERVER_MESSAGE_LIMIT,
    .read_buffer = 64 * 1024,
    .max_write_backlog = 16 * 1024 * 1024,
};
inline constexpr size_t OUTBOUND_CAPACITY = 128;
inline constexpr size_t INBOUND_CAPACITY = 256;

/// The owned App Server (ws:// on loopback) or a remote one (wss:// only).
enum class EndpointKind : uint8_t { Owned, Remote };

/// An open connection. Dropping it closes both queues, which ends the worker; the worker is never
/// waited for.
struct AuthenticatedWebSocket {
    platform::Sender<WebSocketOutbound> outbound;
    platform::Receiver<WebSocketInbound> inbound;

    /// Validates the endpoint, sends `token` (the capability token's text) as a bearer token, and
    /// starts the socket worker. Blocks for at most about 8 s.
    static OrFailure<AuthenticatedWebSocket> connect(
        std::string_view endpoint, EndpointKind kind, std::string_view token);

    /// Queues `message`, waiting at most `timeout` for room; on failure the item is dropped and the error
    /// is "App Server WebSocket writer queue is unavailable".
    Result<void> send_timeout(WebSocketOutbound message, std::chrono::milliseconds timeout);
    /// Queues `Close` without waiting; false when the queue is full or the worker has gone.
    bool try_close();
};

} // namespace codex::transport
