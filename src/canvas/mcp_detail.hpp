// Inside the MCP endpoint: the state its threads share, and the reading and answering of one request
// apart from the sockets. Included only by the endpoint's own sources.
#pragma once

#include "canvas/mcp.hpp"

#include <deque>
#include <mutex>
#include <variant>

namespace canvas::mcp {

/// Created by `Server::start`, held by the server, the accepting thread and every request thread.
/// Immutable after start except `sessions`.
struct Shared {
    explicit Shared(platform::Sender<Call> sender)
        : call_sender(std::move(sender))
    {
    }

    platform::Sender<Call> call_sender;
    std::string token;
    std::string instructions;
    json::Value tools;
    Limits limits;
    std::function<void()> on_call;
    uint16_t port = 0;

    /// (session id, client name), oldest first, at most `MAX_SESSIONS`.
    std::mutex sessions_mutex;
    std::deque<std::pair<std::string, std::string>> sessions;
};

/// Where the end of a request's head is: the bytes before the first CR LF CR LF of the buffer.
std::optional<size_t> head_end(std::string_view buffer);

/// What the bytes read so far of a request say: more are needed (nothing), the head ends at this
/// offset, or the request is refused already.
std::variant<std::monostate, size_t, Response> scan_head(std::string_view buffer);

/// The head read as a request without its body, or the refusal to answer.
struct Head {
    Request request;
    size_t body_length = 0;
};
std::variant<Head, Response> parse_head(std::string_view head);

/// One request as a connection's reads bring it in, apart from the socket: the head is scanned as its
/// bytes come and checked once whole; the body is kept up to its length, or, for a request its head
/// alone refuses, counted and dropped, so that the client reads the refusal rather than a reset.
class RequestReader {
public:
    /// More bytes are needed.
    struct More { };
    /// After the bytes so far: more to read, the request read in full, or the refusal it gets unanswered.
    using Step = std::variant<More, Request, Response>;

    RequestReader();
    /// Takes the bytes of the next read. Once it has given a request or a refusal it is done.
    Step read(std::string_view bytes, Shared& shared);
    bool has_head() const { return m_head.has_value(); }
    /// Its head passed the name, origin, path and token checks: it never gives way to a newcomer.
    bool proven() const { return m_head && !m_refused; }

private:
    std::optional<Head> m_head;
    std::optional<Response> m_refused;
    /// The head, then the body, as read.
    std::string m_buffer;
    /// Body bytes read of a refused request.
    size_t m_discarded = 0;
};

/// A checked tool call, still to be carried to the UI thread.
struct ToolCall {
    json::Value id;
    std::string client;
    std::string tool;
    json::Value arguments;
};

/// What a request read in full gets: its response, known at once, or a tool call whose response is the
/// UI thread's to give.
using Outcome = std::variant<Response, ToolCall>;

/// The refusal of a request by its head alone (name, origin, path, token, method), or nothing when its
/// body is worth reading.
std::optional<Response> refuse_head(const Request& request, Shared& shared);
/// The outcome of a request read in full. Never waits.
Outcome answer(const Request& request, Shared& shared);

/// The JSON-RPC layer's outcome of a POST, and its response to a DELETE.
Outcome answer_post(std::string_view body, std::optional<std::string_view> session, Shared& shared);
Response answer_delete(std::optional<std::string_view> session, Shared& shared);
/// Hands the call to the UI thread and waits, at most `Limits::reply_wait`, for its reply.
Response carry(ToolCall call, Shared& shared);

/// A new session for the client, or nothing without random bytes.
std::optional<std::string> begin(Shared& shared, std::string client);
std::optional<std::string> client_of(Shared& shared, std::string_view id);

Response refusal(uint16_t status, std::string_view reason, std::string_view text);

} // namespace canvas::mcp
