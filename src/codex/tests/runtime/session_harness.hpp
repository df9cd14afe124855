// A protocol session on its own thread with the test as its App Server: the test reads the frames the
// session writes, answers them and pushes notifications, and reads the events the UI would get.
#pragma once

#include "codex/runtime/session.hpp"
#include "codex/tests/test_json.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace codex::test {

/// The "id" of a frame the session wrote; -1 without one.
inline int64_t id_of(const platform::json::Value& frame)
{
    const platform::json::Value* id = frame.find("id");
    return id && id->as_i64() ? *id->as_i64() : -1;
}

class SessionHarness {
public:
    /// A remote session unless `control` holds an owned process.
    explicit SessionHarness(runtime::SessionControl control = {}, bool start_now = true);
    ~SessionHarness();

    void start();
    /// The next frame the session wrote (a `Close` reads as null); fails the test after `timeout`.
    platform::json::Value frame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// Reads frames until one has `method`; its JSON.
    platform::json::Value frame_with_method(
        std::string_view method, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// No frame within `timeout`.
    bool quiet(std::chrono::milliseconds timeout = std::chrono::milliseconds(200));
    void reply(int64_t id, platform::json::Value result);
    void reply_error(int64_t id, int64_t code, std::string message = "refused");
    /// A notification or server request frame, reduced as the pipeline would.
    void push(std::string_view frame_json);
    void push(runtime::ReducedEvent event);
    /// The next event; fails the test after `timeout`.
    runtime::CodexRuntimeEvent event(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// Skips events until `match` holds; the matching event.
    template <typename T> T event_of(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto next = m_events.receiver.recv_deadline(deadline);
            if (!next)
                break;
            seen.push_back(*next);
            if (auto* value = std::get_if<T>(&next->value))
                return *value;
        }
        // GoogleTest reports the exception as this test's failure.
        throw std::runtime_error("the session sent no such event");
    }
    /// Every warning text seen so far (and those waiting now).
    std::vector<std::string> warnings();
    /// Answers initialize with a valid result (userAgent as given) and reads "initialized".
    void handshake(
        std::string user_agent = "orvilan-desktop/0.149.1 (Debian 12; x86_64) test (orvilan-desktop; 0.1.0)");
    /// Answers a "thread/start" so that `thread` becomes controlled.
    void control(const std::string& thread);
    void send(runtime::CodexRuntimeCommand command);
    /// Waits for the session's outcome.
    std::optional<runtime::SessionOutcome> outcome(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));

    /// Moves the session's clock forward. Its request time-outs run on it: it stands still otherwise.
    void advance_clock(std::chrono::milliseconds by) { m_advance_ms += by.count(); }

    settings::CodexClientSettings settings;
    runtime::CarryOver carry;
    std::shared_ptr<runtime::MirrorDirective> mirror = std::make_shared<runtime::MirrorDirective>();
    uint64_t attempts { 3 };
    std::vector<runtime::CodexRuntimeEvent> seen;

private:
    platform::Channel<runtime::CodexRuntimeCommand> m_commands;
    platform::Channel<runtime::CodexRuntimeEvent> m_events;
    platform::Channel<runtime::WriterCommand> m_writer;
    platform::Channel<runtime::ReducedEvent> m_reduced;
    runtime::SessionControl m_control;
    std::future<runtime::SessionOutcome> m_outcome;
    const runtime::Clock::time_point m_clock_start = runtime::Clock::now();
    std::atomic<int64_t> m_advance_ms { 0 };
};

} // namespace codex::test
