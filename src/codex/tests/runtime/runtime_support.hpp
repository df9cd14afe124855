// What the runtime tests share: a vault in memory, a loopback HTTP responder for readiness, and a
// reader of a runtime's events.
#pragma once

#include "codex/runtime/credentials.hpp"
#include "codex/runtime/event.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace codex::test {

class MemoryVault final : public credentials::CredentialVault {
public:
    Result<credentials::CapabilityToken> get_or_create(std::string_view target) override;
    Result<std::optional<credentials::CapabilityToken>> read(std::string_view target) override;
    Result<void> store(std::string_view target, const credentials::CapabilityToken& token) override;
    Result<void> erase(std::string_view target) override;

    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> tokens;
    /// Refuses every store with this text.
    std::optional<std::string> store_failure;
};

/// Answers every HTTP request on 127.0.0.1 with the status `status()` gives, then closes.
class HttpResponder {
public:
    explicit HttpResponder(std::function<int()> status);
    ~HttpResponder();
    uint16_t port() const { return m_port; }
    int requests() const { return m_requests; }

private:
    int m_listener { -1 };
    uint16_t m_port { 0 };
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_requests { 0 };
    std::thread m_thread;
};

/// Events of a runtime until `done` holds for one (inclusive) or the time runs out.
std::vector<runtime::CodexRuntimeEvent> events_until(runtime::EventReceiver& events,
    const std::function<bool(const runtime::CodexRuntimeEvent&)>& done,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));
/// The `State` messages among `events`, in order.
std::vector<std::string> state_messages(const std::vector<runtime::CodexRuntimeEvent>& events);
bool is_state(const runtime::CodexRuntimeEvent& event, state::RuntimeState state);

} // namespace codex::test
