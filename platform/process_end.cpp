// The application's end for the children it started: whatever still runs is asked to stop, then forced.
// Every end is called under the registry's lock, and an owner lets go of its hook under that lock before
// it reaps its child, so an end never signals a process number that has been given to another process.
#include "platform/process.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

namespace platform::process {

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable released;
    std::map<uint64_t, UniqueFn<void(bool)>> ends;
    uint64_t next = 1;
};

// Never destroyed: detached workers may still let go of their hooks while the process exits.
Registry& registry()
{
    static Registry* const shared = new Registry;
    return *shared;
}

} // namespace

EndHook::EndHook(UniqueFn<void(bool force)> end)
{
    Registry& held = registry();
    std::lock_guard lock(held.mutex);
    m_id = held.next++;
    held.ends.emplace(m_id, std::move(end));
}

EndHook::EndHook(EndHook&& other) noexcept
    : m_id(std::exchange(other.m_id, 0))
{
}

EndHook& EndHook::operator=(EndHook&& other) noexcept
{
    if (this != &other) {
        reset();
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

EndHook::~EndHook()
{
    reset();
}

void EndHook::reset()
{
    if (m_id == 0)
        return;
    Registry& held = registry();
    UniqueFn<void(bool)> end;
    {
        std::lock_guard lock(held.mutex);
        if (auto found = held.ends.find(m_id); found != held.ends.end()) {
            end = std::move(found->second);
            held.ends.erase(found);
        }
    }
    held.released.notify_all();
    m_id = 0;
}

size_t end_children(std::chrono::milliseconds grace)
{
    // Launchers take their hooks before they let go of the launch lock: with it held here, no child
    // can be running yet unheld.
    auto launching = launch_lock();
    Registry& held = registry();
    std::unique_lock lock(held.mutex);
    size_t asked = held.ends.size();
    for (auto& [id, end] : held.ends)
        end(false);
    held.released.wait_for(lock, grace, [&] { return held.ends.empty(); });
    for (auto& [id, end] : held.ends)
        end(true);
    return asked;
}

} // namespace platform::process
