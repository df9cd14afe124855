// The UI thread's one contact with the memory index worker: the latest index, a generation counter that
// tells when it changed, and which files changed recently. Every memory surface pumps it from its own tick
// while holding a lease; with no lease the worker idles and the hub does nothing.
#pragma once

#include "memory_view/scan.hpp"
#include "memory_view/sessions.hpp"
#include "platform/lease.hpp"
#include "platform/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace memory_view::hub {

using Instant = std::chrono::steady_clock::time_point;
using WallTime = scan::WallTime;

/// Keeps the hub's worker scanning while held.
using Lease = platform::Lease;

/// The plan hub's current session index, read for its project roots; none before the first one.
using SessionSource = std::function<std::shared_ptr<const plan_view::sessions::SessionIndex>()>;
using WorkerStart = std::function<Result<scan::MemoryWorker>()>;

/// A file's change is shown for this long.
inline constexpr std::chrono::seconds FRESH_FOR { 3600 };

/// UI thread only; one per UI thread (`shared()`). `pump` never blocks.
class MemoryHub {
public:
    explicit MemoryHub(SessionSource sessions = {}, WorkerStart start = scan::MemoryWorker::spawn);
    MemoryHub(const MemoryHub&) = delete;
    MemoryHub& operator=(const MemoryHub&) = delete;

    Lease lease();
    /// Whether some consumer holds a lease now.
    bool leased() const { return *m_lease_count > 0; }
    /// Call from each consumer's tick, after adjusting its lease.
    void pump() { pump_at(std::chrono::steady_clock::now(), std::chrono::system_clock::now()); }
    /// `pump` with the clocks read by the caller.
    void pump_at(Instant now, WallTime wall_now);
    /// Where the project roots come from.
    void set_sessions(SessionSource sessions) { m_sessions = std::move(sessions); }
    /// The same from the plan feature's session index.
    void set_sessions(std::shared_ptr<sessions::Sessions> sessions);

    /// How long ago the file was seen changing, while under an hour.
    std::optional<std::chrono::steady_clock::duration> fresh(const std::filesystem::path& path) const
    {
        return fresh_at(path, std::chrono::steady_clock::now());
    }
    std::optional<std::chrono::steady_clock::duration> fresh_at(
        const std::filesystem::path& path, Instant now) const;

    /// The latest index; an empty one before the first.
    const scan::SharedIndex& index() const { return m_index; }
    /// Grows by one with every index taken.
    uint64_t generation() const { return m_generation; }
    /// When the latest change after the first index was noted.
    std::optional<Instant> last_change() const { return m_last_change; }
    /// The project roots last computed (and sent, when there is a worker).
    const std::vector<std::filesystem::path>& projects() const { return m_projects; }
    /// Whether the worker was last told that someone looks.
    bool active() const { return m_active; }
    bool has_worker() const { return m_worker.has_value(); }

    /// A file the memory view should select next; a later one replaces it.
    void set_pending_focus(std::filesystem::path path) { m_pending_focus = std::move(path); }
    std::optional<std::filesystem::path> take_pending_focus() { return std::exchange(m_pending_focus, {}); }

private:
    void sync_projects();
    void note_changes(const scan::MemoryIndex& next, Instant now, WallTime wall_now);
    void mark_changed(const std::filesystem::path& path, Instant when);

    SessionSource m_sessions;
    WorkerStart m_start;
    std::optional<scan::MemoryWorker> m_worker;
    std::vector<std::filesystem::path> m_projects;
    std::shared_ptr<const plan_view::sessions::SessionIndex> m_roots_from; // the index m_projects came from
    bool m_roots_synced = false;
    std::vector<std::pair<std::filesystem::path, Instant>> m_changed;
    std::optional<std::filesystem::path> m_pending_focus;
    std::optional<Instant> m_last_change;
    std::shared_ptr<size_t> m_lease_count = std::make_shared<size_t>(0);
    scan::SharedIndex m_index = std::make_shared<const scan::MemoryIndex>();
    uint64_t m_generation = 0;
    bool m_active = false;
};

/// This thread's hub, made on first use; its project roots come from the source set on it.
MemoryHub& shared();

/// The absolute project roots of a session index, sorted, each once.
std::vector<std::filesystem::path> project_roots(const plan_view::sessions::SessionIndex& sessions);

} // namespace memory_view::hub
