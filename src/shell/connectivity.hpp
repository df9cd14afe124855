// Whether the online services answer: the status the main window shows, the task's check that keeps it,
// and the reachability channel that a probe would answer on. Nothing in this build probes, so the
// status stays OFFLINE; the check keeps it so and records each change.
#pragma once

#include "platform/channel.hpp"
#include "platform/time.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace runtime_log {
class RuntimeLogStore;
}

namespace connectivity {

enum class BackendStatus : uint8_t { Unavailable, Checking, Online, Offline };

/// "OFFLINE", "CHECKING", "ONLINE", "OFFLINE".
std::string_view label(BackendStatus status);

/// A probe's answer, for the generation of checks it was asked in.
struct Answer {
    uint64_t generation = 0;
    BackendStatus status = BackendStatus::Unavailable;
};

/// How often the task checks, and how long an answer (or the lack of one) holds.
inline constexpr std::chrono::milliseconds CHECK_EVERY { 250 };
inline constexpr std::chrono::seconds HOLD_FOR { 15 };

/// UI thread only; probes answer through `answers()`.
class Monitor {
public:
    explicit Monitor(std::shared_ptr<runtime_log::RuntimeLogStore> log = nullptr);

    BackendStatus status() const { return m_status; }
    /// Sets the status; true when it changed, which is recorded.
    bool set_status(BackendStatus status);
    /// Starts the checks; the generation the task runs for.
    uint64_t start(platform::time::Instant now);
    bool started() const { return m_started; }
    /// One check of the task for `generation`: none when the task must end, else whether the status
    /// changed.
    std::optional<bool> check(uint64_t generation, platform::time::Instant now);
    /// Where probes answer.
    platform::Sender<Answer> answers() const { return m_channel.sender; }

private:
    std::shared_ptr<runtime_log::RuntimeLogStore> m_log;
    // A probe answers once per check at most: a few places never fill.
    platform::Channel<Answer> m_channel = platform::bounded_channel<Answer>(16);
    BackendStatus m_status = BackendStatus::Unavailable;
    uint64_t m_generation = 0;
    bool m_started = false;
    bool m_probe_pending = false;
    platform::time::Instant m_next_check = platform::time::Instant::now();
};

} // namespace connectivity
