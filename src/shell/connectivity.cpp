/*
 * Keeps the backend status and, when it has a log, records the changes there. start() makes the
 * first check due at once; check() then takes in the waiting answers and, when the deadline has
 * passed with no probe pending, falls back to Unavailable. Both steps go through set_status(),
 * which ignores repeats.
 */
#include "shell/connectivity.hpp"

#include "shell/runtime_log/store.hpp"

#include <string>

namespace connectivity {

std::string_view label(BackendStatus status)
{
    switch (status) {
    case BackendStatus::Checking:
        return "CHECKING";
    case BackendStatus::Online:
        return "ONLINE";
    case BackendStatus::Unavailable:
    case BackendStatus::Offline:
        break;
    }
    return "OFFLINE";
}

Monitor::Monitor(std::shared_ptr<runtime_log::RuntimeLogStore> log)
    : m_log(std::move(log))
{
}

bool Monitor::set_status(BackendStatus status)
{
    if (status == m_status)
        return false;
    m_status = status;
    if (m_log)
        m_log->record(runtime_log::RuntimeLogLevel::Info, runtime_log::RuntimeLogCategory::Network,
            "backend reachability status=" + std::string(label(status)));
    return true;
}

uint64_t Monitor::start(platform::time::Instant now)
{
    m_started = true;
    m_next_check = now;
    return m_generation;
}

std::optional<bool> Monitor::check(uint64_t generation, platform::time::Instant now)
{
    if (!m_started || m_generation < generation)
        return std::nullopt;
    bool changed = false;
    // Empties the channel, so the last answer of the current generation wins. One from another
    // generation ends the pending probe but leaves the status and its deadline alone.
    while (auto answer = m_channel.receiver.try_recv()) {
        m_probe_pending = false;
        if (answer->generation == m_generation) {
            // set_status() stands first so that || cannot skip it after an earlier change.
            changed = set_status(answer->status) || changed;
            m_next_check = now + HOLD_FOR;
        }
    }
    if (!m_probe_pending && now >= m_next_check) {
        if (m_status != BackendStatus::Unavailable)
            changed = set_status(BackendStatus::Unavailable) || changed;
        m_next_check = now + HOLD_FOR;
    }
    return changed;
}

} // namespace connectivity
