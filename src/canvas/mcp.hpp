// The loopback MCP endpoint through which coding agents reach the canvas: a small HTTP/1.1 server on
// 127.0.0.1 that answers one JSON-RPC message per connection and hands tool calls to the UI thread.
//
//   auto server = ORVILAN_TRY(mcp::Server::start(0, token, tools, instructions));
//   while (auto call = server.calls().try_recv())   // UI thread, once per tick
//       call->reply.try_send(mcp::Reply::text("..."));
#pragma once

#include "platform/channel.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace canvas::mcp {

namespace json = platform::json;

struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};
struct Image {
    /// The picture's bytes in standard Base64.
    std::string data;
    std::string mime_type;
    bool operator==(const Image&) const = default;
};
/// One item of a tool's answer.
using Content = std::variant<Text, Image>;

/// The answer to one tool call.
struct Reply {
    std::vector<Content> content;
    bool is_error = false;

    static Reply text(std::string text);
    static Reply error(std::string text);
    /// The MCP tool-result object: {"content": [...], "isError": ...}.
    json::Value json() const;
    bool operator==(const Reply&) const = default;
};

/// A tool call on its way to the UI thread. Whoever holds it sends exactly one reply; a reply sent after
/// the request stopped waiting is lost, and that send's failure is to be ignored.
struct Call {
    /// Capacity 1: one reply, never waits.
    platform::Sender<Reply> reply;
    /// The client name of the request's session; empty when it named none.
    std::string client;
    std::string tool;
    /// Null when the call gave none.
    json::Value arguments;
};

/// One request read in full.
struct Request {
    /// As sent, case kept.
    std::string method;
    /// Up to, not including, the first "?".
    std::string path;
    /// Names trimmed and in ASCII lower case, values trimmed, in the order received.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// The value of the first header named `name` (lower case).
    std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
    uint16_t status = 200;
    std::string reason;
    std::string content_type;
    /// Extra headers, in order.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// "text/plain; charset=utf-8".
    static Response plain(uint16_t status, std::string reason, std::string text);
    /// "application/json", compact.
    static Response json(uint16_t status, std::string reason, const json::Value& value);
    Response with(std::string_view name, std::string value) &&;
    /// The status line and headers with the blank line after them; the body follows it on the wire.
    std::string head() const;
};

/// Time limits of a server. Tests shorten them; the application keeps these.
struct Limits {
    /// Reading one whole request, and writing one response.
    std::chrono::milliseconds io = std::chrono::seconds(20);
    /// How long a request waits for the UI thread's reply to a tool call.
    std::chrono::milliseconds reply_wait = std::chrono::seconds(45);
};

inline constexpr std::string_view PATH = "/canvas/rpc";
/// Tool calls carried to the UI thread at once, each on a request thread; another is refused "busy".
inline constexpr uint32_t MAX_CONNECTIONS = 8;
/// Connections whose requests are read at once. Past them the oldest whose head has not passed the name,
/// origin, path and token checks gives way to the newcomer and is refused "busy".
inline constexpr size_t MAX_READING = 128;
inline constexpr size_t MAX_HEAD = 16'384;
inline constexpr size_t MAX_BODY = 1'048'576;
inline constexpr size_t MAX_SESSIONS = 64;
inline constexpr size_t MAX_CLIENT_NAME = 64;

class Endpoint;

/// The running endpoint, owned by the canvas view on the UI thread. Its "canvas-mcp" thread accepts every
/// connection, reads its one request, answers it and closes it, never waiting on any one client; a tool
/// call waits for the UI thread's reply on a "canvas-mcp-request" thread of its own. None of them is
/// ever joined. Dropping the server stops it and returns at once: its sessions end, and a request still
/// waiting for a reply is answered that the canvas did not answer.
class Server {
public:
    /// Listens on 127.0.0.1 at `port`, or at any free port when that fails or `port` is 0. `on_call` runs
    /// on a request thread after each call it hands over: the UI thread's wake-up.
    static Result<Server> start(uint16_t port, std::string token, json::Value tools, std::string instructions,
        Limits limits = {}, std::function<void()> on_call = {});

    Server(Server&& other) noexcept;
    Server& operator=(Server&& other) noexcept;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server();

    /// The port actually bound.
    uint16_t port() const { return m_port; }
    /// Tool calls in arrival order; drained by the UI thread without waiting.
    platform::Receiver<Call>& calls() { return m_calls; }

private:
    Server(platform::Receiver<Call> calls, platform::Receiver<bool> listener_closed,
        std::shared_ptr<Endpoint> endpoint, uint16_t port);
    void stop();

    platform::Receiver<Call> m_calls;
    /// Closed by the accepting thread once the listening socket is.
    platform::Receiver<bool> m_listener_closed;
    std::shared_ptr<Endpoint> m_endpoint;
    uint16_t m_port = 0;
};

} // namespace canvas::mcp
