// WebSockets over TCP or TLS: a client's, opened by a connector thread with a time limit, and the accepted
// side of a loopback server's connection; either is then used without waiting by the one worker thread
// that owns it. No Beast or Asio type appears here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace codex::transport {

/// How the runtime reads a failure: only `Transport` failures are worth another attempt.
enum class WebSocketFailureKind : uint8_t { Credential, Endpoint, Protocol, Transport };

struct WebSocketFailure {
    std::string message;
    WebSocketFailureKind kind;

    /// The display form: the message alone. It never holds a token, credentials or frame contents.
    const std::string& text() const { return message; }
    bool operator==(const WebSocketFailure&) const = default;
};

/// A value or the WebSocket failure that prevented it.
template <typename T> class [[nodiscard]] OrFailure {
public:
    OrFailure(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    OrFailure(WebSocketFailure failure)
        : m_state(std::in_place_index<1>, std::move(failure))
    {
    }
    explicit operator bool() const { return m_state.index() == 0; }
    T& value() { return std::get<0>(m_state); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const WebSocketFailure& failure() const { return std::get<1>(m_state); }

private:
    std::variant<T, WebSocketFailure> m_state;
};

/// Incoming messages and frames share `max_message`; every outgoing frame goes out whole at once.
struct WebSocketLimits {
    size_t max_message;
    /// Bytes read from the socket at a time.
    size_t read_buffer;
    /// Unsent outgoing bytes allowed to wait while the socket is congested.
    size_t max_write_backlog;
};

struct WebSocketHeader {
    std::string name;
    std::string value;
};

/// The client side of an opening handshake.
struct WebSocketRequest {
    /// wss:// (TLS, certificate checked against the system's trusted roots) rather than ws://.
    bool secure = false;
    /// A name or an address; an IPv6 address without its brackets.
    std::string host;
    uint16_t port = 0;
    /// The Host header: the host as written, and the port when the URL names one.
    std::string host_header;
    /// Path and query; "/" for an empty path.
    std::string target;
    std::vector<WebSocketHeader> headers;
    /// Who is at the other end, as the failure texts name it.
    std::string peer_name = "App Server";

    /// None unless `url` is a ws:// or wss:// URL with a host and a valid port.
    static std::optional<WebSocketRequest> from_url(std::string_view url);
};

/// An open WebSocket, client or accepted side. Not thread-safe: one thread owns it, and no operation waits
/// on the network except `close`, which waits at most its grace period.
class WebSocketClient {
public:
    enum class ReadKind : uint8_t {
        Nothing, ///< no complete message yet
        Text,
        Binary,
        Closed, ///< the server's close frame (already answered)
        MaskedFrame, ///< the server masked a frame, which only clients may do (client side only)
        Failed, ///< reset, vanished peer, protocol violation, message over the limit
    };
    struct Read {
        ReadKind kind;
        /// The message of a `Text` read.
        std::string text;
    };

    WebSocketClient(WebSocketClient&&) noexcept;
    WebSocketClient& operator=(WebSocketClient&&) noexcept;
    ~WebSocketClient();

    /// Queues one text frame and starts writing it; false when a write has failed or the unsent
    /// backlog would pass its limit.
    bool send_text(std::string text);
    /// Moves queued frames (and automatic replies to pings) on; false once a write has failed.
    bool flush();
    /// The next whole message, if one has arrived.
    Read try_read();
    /// Sends a close frame and waits at most `grace` for the closing handshake.
    void close(std::chrono::milliseconds grace);

    struct Impl;

private:
    explicit WebSocketClient(std::unique_ptr<Impl> impl);
    friend class Connector;
    friend class Acceptor;
    std::unique_ptr<Impl> m_impl;
};

/// Opens a WebSocket on a thread "orvilan-websocket-connect" and waits at most `timeout` for it; a
/// connector that finishes later closes its socket. Failures, {peer} being the request's peer name:
/// "WebSocket connection timed out", "could not start the WebSocket connector", "{peer} TLS validation
/// failed; certificate bypass is not supported", "{peer} rejected the capability credential" (HTTP 401
/// or 403) and "could not connect to the {peer} WebSocket endpoint".
OrFailure<WebSocketClient> connect_websocket_with_timeout(
    WebSocketRequest request, WebSocketLimits limits, std::chrono::milliseconds timeout);

/// Takes over `socket_fd`, a TCP connection accepted on an IPv4 listener, and answers its WebSocket
/// handshake within `timeout`; the socket is closed on failure. Client frames must be masked. A request
/// that carries an Origin header is refused with 403: browsers always send one, so a web page cannot
/// hold a slot of a loopback server. Failure: "WebSocket handshake failed".
OrFailure<WebSocketClient> accept_websocket(
    int socket_fd, WebSocketLimits limits, std::chrono::milliseconds timeout);

} // namespace codex::transport
