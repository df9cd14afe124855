// A raw HTTP client for the endpoint's tests and benchmarks: sends exactly the bytes given, reads the
// answer to the end of the stream, and picks it apart without trusting it.
#pragma once

#include "platform/json/value.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace canvas::testing {

struct Answer {
    /// 0 when nothing parsable came back (the connection was closed without a response).
    int status = 0;
    std::string reason;
    /// Names as sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string raw;

    /// The first header of that name, compared without letter case.
    std::optional<std::string> header(std::string_view name) const;
    /// The body read as JSON; null when it is not.
    platform::json::Value json() const;
};

struct Send {
    /// Sent in pieces of this many bytes, with a short pause between them; all at once when 0.
    size_t pieces = 0;
    /// Closes the sending side after the bytes, as a client that gives up does.
    bool half_close = false;
};

/// An open connection to the endpoint, for tests that hold one while something else happens.
class Connection {
public:
    explicit Connection(uint16_t port);
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    ~Connection();

    bool is_open() const { return m_fd >= 0; }
    void send(std::string_view bytes, Send how = {});
    /// Reads to the end of the stream (or a reset, or 10 s of silence).
    Answer receive();
    /// Whether the server has written or closed anything yet; never waits.
    bool answered() const;

private:
    int m_fd = -1;
};

Answer round_trip(uint16_t port, std::string_view bytes, Send how = {});

/// A request with the endpoint's host and the bearer token; `extra` lines end in CR LF.
std::string request(uint16_t port, std::string_view method, std::string_view token, std::string_view body,
    std::string_view extra = {});
/// A POST of a JSON-RPC message, with a session when one is given.
Answer post(
    uint16_t port, std::string_view token, std::string_view body, std::optional<std::string> session = {});

} // namespace canvas::testing
