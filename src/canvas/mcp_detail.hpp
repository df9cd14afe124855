// Inside the MCP endpoint: the state its threads share, and the reading and answering of one request
// apart from the sockets. Included only by the endpoint's own sources.
#pragma once

#include "canvas/mcp.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <variant>

namespace canvas::mcp {

/// How far a request thread has come with its connection.
enum class Stage : uint8_t {
    /// Reading the head, or the rest of a request its head already refused: nothing shows yet that the
    /// client may be served. Such a connection gives way to a new one when every thread stays taken.
    Unproven,
    /// The head passed every check: reading the body, then answering.
    Request,
    /// The answer is known and being written; the slot is free in a moment.
    Answered,
};

/// A request thread's connection, listed from before the thread starts until just before it closes the
/// socket, so that the socket is open whenever the accepting thread reads `fd`.
struct Slot {
    uint64_t serial = 0;
    int fd = -1;
    Stage stage = Stage::Unproven;
    /// Its socket was shut for reading to make room; the thread answers "busy".
    bool evicted = false;
};

/// Created by `Server::start`, held by the server, the accepting thread and every request thread.
/// Immutable after start except `slots`, `stopping` and `sessions`.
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

    /// Request threads running or being started, oldest first, at most `MAX_CONNECTIONS`.
    std::mutex slots_mutex;
    /// Notified when a slot is released or changes stage.
    std::condition_variable slot_freed;
    std::vector<Slot> slots;
    uint64_t next_serial = 0;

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

/// The refusal of a request by its head alone (name, origin, path, token, method), or nothing when its
/// body is worth reading.
std::optional<Response> refuse_head(const Request& request, Shared& shared);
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
