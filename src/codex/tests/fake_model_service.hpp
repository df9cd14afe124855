// A loopback stand-in for the model service behind a real `codex app-server`: it answers each
// "POST /v1/responses" with the next scripted reply as a stream of Responses API events, so that the
// real server runs whole turns offline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace codex::test {

/// One output item of a reply, streamed in pieces. A tool call asks the server to run `name` with the
/// JSON `arguments`; `id` is its call id.
struct ScriptedOutput {
    enum class Kind { Reasoning, Message, ToolCall } kind;
    std::string id;
    std::vector<std::string> pieces;
    std::string name;
    std::string arguments;
};

class FakeModelService {
public:
    /// Reply n answers the n-th request; the last one answers any further request.
    explicit FakeModelService(std::vector<std::vector<ScriptedOutput>> replies);
    ~FakeModelService();
    FakeModelService(const FakeModelService&) = delete;
    FakeModelService& operator=(const FakeModelService&) = delete;

    /// "http://127.0.0.1:{port}/v1".
    std::string base_url() const;
    /// A CODEX_HOME config.toml that sends every model request here.
    std::string codex_config(
        std::string_view approval_policy = "never", std::string_view sandbox_mode = "read-only") const;
    /// The bodies of the requests answered so far.
    std::vector<std::string> requests() const;
    /// Holds every further reply until `release` (a turn that stays running).
    void hold();
    /// Streams the next reply up to its first text piece and holds the rest until `finish_midway` (a
    /// reply that is still being written).
    void hold_midway();
    void finish_midway();
    void release();
    /// Writes each event of a reply this long after the one before, so that a reply streams for a while.
    void set_pace(std::chrono::milliseconds pause);

private:
    void serve();
    void answer(int connection);

    std::vector<std::vector<ScriptedOutput>> m_replies;
    size_t m_answered = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::atomic<bool> m_holding { false };
    std::atomic<bool> m_midway { false };
    std::atomic<uint64_t> m_midway_finished { 0 };
    std::atomic<int64_t> m_pace_ms { 0 };
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
};

} // namespace codex::test
