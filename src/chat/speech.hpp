// Read-aloud: one message at a time spoken by the platform's voice on "orvilan-sapi". This platform has no
// voice, so the worker answers every current request with a failure sentence.
#pragma once

#include "platform/channel.hpp"
#include "platform/thread.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace speech {

struct QueuedSpeech {
    std::string message_id;
    std::string text;
    uint64_t generation = 0;
};

struct SpeechControl {
    enum class Kind : uint8_t { Supersede, Stop, Shutdown };
    Kind kind = Kind::Stop;
    uint64_t generation = 0;
};

namespace event {
struct Started {
    std::string message_id;
};
struct Finished {
    std::string message_id;
};
struct Stopped {
    std::string message_id;
};
struct Failed {
    std::string message;
    std::optional<std::string> message_id;
};
} // namespace event
using SpeechEvent = std::variant<event::Started, event::Finished, event::Stopped, event::Failed>;

/// The text a voice would read: sanitised, images redacted, Markdown marks and link targets gone, one
/// running line of at most 20,000 characters.
std::string visible_plain_text(std::string_view text);

class SpeechRuntime {
public:
    SpeechRuntime();
    ~SpeechRuntime();
    SpeechRuntime(const SpeechRuntime&) = delete;
    SpeechRuntime& operator=(const SpeechRuntime&) = delete;

    /// Queues a message; the error sentence when it cannot.
    std::optional<std::string> speak(std::string_view message_id, std::string_view text);
    /// The newest control replaces one the worker has not read yet.
    std::optional<std::string> send_control(SpeechControl control);
    /// Stop with a raised generation.
    std::optional<std::string> stop();
    std::optional<SpeechEvent> try_event();
    uint64_t generation() const { return m_generation->load(); }

private:
    struct Events;
    std::optional<platform::Sender<QueuedSpeech>> m_requests;
    std::optional<platform::Sender<SpeechControl>> m_controls;
    std::shared_ptr<Events> m_events;
    std::shared_ptr<std::atomic<uint64_t>> m_generation;
    /// Requests sent and not yet taken by the worker: a full queue is refused before the generation moves.
    std::shared_ptr<std::atomic<size_t>> m_queued;
    platform::NamedThread m_worker;
};

inline constexpr std::string_view WINDOWS_ONLY = "Read-aloud is available on Windows only.";

} // namespace speech
