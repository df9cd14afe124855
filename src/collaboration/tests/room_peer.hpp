// Test peers of a room: a whole runtime with the client state the main window would keep, and a raw
// WebSocket that speaks the wire protocol by hand, for what a well-behaved member never sends.
#pragma once

#include "collaboration/state.hpp"
#include "wire/transport/websocket.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace collaboration::test {

using namespace std::chrono_literals;

class RoomPeer {
public:
    RoomPeer()
        : runtime(runtime::CollaborationRuntime::spawn())
    {
    }

    bool send(runtime::CollaborationCommand command) { return runtime.try_send(std::move(command)); }

    void pump()
    {
        while (auto event = runtime.try_receive()) {
            log.push_back(*event);
            state.apply(std::move(*event));
        }
    }

    /// Pumps until `done` holds or the time is up; the answer of `done` at the end.
    bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pump();
            if (done())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        pump();
        return done();
    }

    template <typename T> std::vector<T> events_of() const
    {
        std::vector<T> out;
        for (const auto& event : log) {
            if (const T* found = std::get_if<T>(&event.value))
                out.push_back(*found);
        }
        return out;
    }

    runtime::CollaborationRuntime runtime;
    state::CollaborationState state;
    std::vector<runtime::CollaborationEvent> log;
};

class RawPeer {
public:
    using Wire = protocol::CollaborationWireMessageV1;

    static std::optional<RawPeer> open(
        const std::string& endpoint, std::vector<codex::transport::WebSocketHeader> headers = {})
    {
        auto request = codex::transport::WebSocketRequest::from_url(endpoint);
        if (!request)
            return std::nullopt;
        request->headers = std::move(headers);
        auto socket = codex::transport::connect_websocket_with_timeout(
            std::move(*request), { protocol::MAX_FRAME_BYTES, 8192, 65536 }, 8s);
        if (!socket)
            return std::nullopt;
        return RawPeer(std::move(*socket));
    }

    bool send(const Wire& message) { return m_socket.send_text(protocol::write_wire_message(message)); }
    bool send_text(std::string text) { return m_socket.send_text(std::move(text)); }

    /// The next message of a kind that `accept` takes, skipping others; none when the connection ends.
    std::optional<Wire> next(
        const std::function<bool(const Wire&)>& accept, std::chrono::milliseconds limit = 10s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            m_socket.flush();
            auto read = m_socket.try_read();
            using Kind = codex::transport::WebSocketClient::ReadKind;
            if (read.kind == Kind::Text) {
                auto message = protocol::read_wire_message(read.text);
                if (message && accept(*message))
                    return std::move(*message);
                continue;
            }
            if (read.kind != Kind::Nothing) {
                m_ended = true;
                return std::nullopt;
            }
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }

    /// True once the host has closed the connection (within the limit).
    bool ends(std::chrono::milliseconds limit = 10s)
    {
        next([](const Wire&) { return false; }, limit);
        return m_ended;
    }

private:
    explicit RawPeer(codex::transport::WebSocketClient socket)
        : m_socket(std::move(socket))
    {
    }
    codex::transport::WebSocketClient m_socket;
    bool m_ended = false;
};

} // namespace collaboration::test
