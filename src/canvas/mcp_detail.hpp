// Inside the MCP endpoint: the state its threads share, and the reading and answering of one request
// apart from the sockets. Included only by the endpoint's own sources.
#pragma once

#include "canvas/mcp.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <variant>

namespace canvas::mcp {

/// Created by `Server::start`, held by the server, the accepting thread and every request thread.
/// Immutable after start except `connections`, `stopping` and `sessions`.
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
    uint16_t port = 0;

    /// (session id, client name), oldest first, at most `MAX_SESSIONS`.
    std::mutex sessions_mutex;
    std::deque<std::pair<std::string, std::string>> sessions;

    /// Request threads running or being started.
    std::atomic<uint32_t> connections { 0 };
    std::atomic<bool> stopping { false };
};

/// Where the end of a request's head is: the bytes before the first CR LF CR LF of the buffer.
std::optional<size_t> head_end(std::string_view buffer);

/// The head read as a request without its body, or the refusal to answer.
struct Head {
    Request request;
    size_t body_length = 0;
};
std::variant<Head, Response> parse_head(std::string_view head);

/// The response to a request read in full.
Response answer(const Request& request, Shared& shared);

/// The response of the JSON-RPC layer to a POST, and to a DELETE.
Response answer_post(std::string_view body, std::optional<std::string_view> session, Shared& shared);
Response answer_delete(std::optional<std::string_view> session, Shared& shared);

/// A new session for the client, or nothing without random bytes.
std::optional<std::string> begin(Shared& shared, std::string client);
std::optional<std::string> client_of(Shared& shared, std::string_view id);

Response refusal(uint16_t status, std::string_view reason, std::string_view text);

} // namespace canvas::mcp
