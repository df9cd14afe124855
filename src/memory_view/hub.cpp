/*
 * Turns UI ticks into worker commands and takes finished indexes back. A tick compares the lease
 * count with the state last noted, starts a worker when one is first wanted, passes on changed
 * project roots, then drains the index channel and keeps the newest. Nothing here locks: the state
 * belongs to the one thread that pumps.
 */
#include "memory_view/hub.hpp"

#include "agents/plan_view/sessions.hpp"

#include <algorithm>

namespace memory_view::hub {

namespace fs = std::filesystem;

namespace {

thread_local std::unique_ptr<MemoryHub> MEMORY_HUB;

} // namespace

MemoryHub::MemoryHub(SessionSource sessions, WorkerStart start)
    : m_sessions(std::move(sessions))
    , m_start(std::move(start))
{
}

Lease MemoryHub::lease()
{
    return Lease(m_lease_count);
}

void MemoryHub::pump_at(Instant now, WallTime wall_now)
{
    const bool wanted = *m_lease_count > 0;
    // Acts only when the lease state flips, so steady ticks send no Active command. After a failed
    // start the next try comes with the next flip to leased.
    if (wanted != m_active) {
        m_active = wanted;
        if (wanted && !m_worker) {
            Result<scan::MemoryWorker> started = m_start();
            if (started)
                m_worker.emplace(std::move(*started));
        }
        if (m_worker)
            m_worker->send(scan::MemoryCommand { scan::MemoryCommand::Active { wanted } });
    }
    if (!wanted)
        return;
    sync_projects();
    if (!m_worker)
        return;
    std::optional<scan::SharedIndex> newest;
    while (std::optional<scan::SharedIndex> index = m_worker->try_recv())
        newest = std::move(index);
    if (!newest)
        return;
    // Must come before m_index is replaced: the comparison needs the old index.
    note_changes(**newest, now, wall_now);
    m_index = std::move(*newest);
    ++m_generation;
}

void MemoryHub::sync_projects()
{
    std::shared_ptr<const plan_view::sessions::SessionIndex> sessions;
    if (m_sessions)
        sessions = m_sessions();
    // An index never changes once made: the one the roots came from gives them again, every tick.
    if (m_roots_synced && sessions == m_roots_from)
        return;
    // Tells a first run without a session index, where null equals null, from a repeated one.
    m_roots_synced = true;
    // Holding the index also keeps its address from being reused, so equal pointers mean the same
    // index.
    m_roots_from = sessions;
    std::vector<fs::path> roots;
    if (sessions)
        roots = project_roots(*sessions);
    if (roots == m_projects)
        return;
    m_projects = std::move(roots);
    if (m_worker)
        m_worker->send(scan::MemoryCommand { scan::MemoryCommand::Projects { m_projects } });
}

void MemoryHub::note_changes(const scan::MemoryIndex& next, Instant now, WallTime wall_now)
{
    // An index without files counts as none yet, and m_last_change stays untouched then.
    if (!m_index->files.empty()) {
        for (const scan::MemoryFile& file : next.files) {
            const scan::MemoryFile* before = m_index->file(file.path);
            if (before && before->modified == file.modified)
                continue;
            mark_changed(file.path, now);
            m_last_change = now;
        }
    } else {
        // The first index: files edited within the hour show as fresh with their true age.
        for (const scan::MemoryFile& file : next.files) {
            const auto age = wall_now - file.modified;
            // A negative age is a modification time ahead of the wall clock.
            if (age < WallTime::duration::zero() || age >= FRESH_FOR)
                continue;
            const auto since = std::chrono::duration_cast<Instant::duration>(age);
            // The steady clock may be younger than the edit: 40 minutes of age at a reading of 10
            // minutes gives now, at 5 hours it gives 4:20.
            mark_changed(file.path, now.time_since_epoch() >= since ? now - since : now);
        }
    }
    std::erase_if(m_changed, [&](const auto& entry) { return now - entry.second >= FRESH_FOR; });
}

void MemoryHub::mark_changed(const fs::path& path, Instant when)
{
    // One entry for each path, as fresh_at takes the first match and would find the older time.
    std::erase_if(m_changed, [&](const auto& entry) { return entry.first == path; });
    m_changed.emplace_back(path, when);
}

std::optional<std::chrono::steady_clock::duration> MemoryHub::fresh_at(
    const fs::path& path, Instant now) const
{
    const auto found = std::ranges::find(m_changed, path, &std::pair<fs::path, Instant>::first);
    if (found == m_changed.end())
        return std::nullopt;
    const auto age = now - found->second;
    if (age >= FRESH_FOR)
        return std::nullopt;
    return age;
}

void MemoryHub::set_sessions(std::shared_ptr<sessions::Sessions> sessions)
{
    if (!sessions)
        return;
    // The closure shares ownership, so the session index source lives as long as this one is set.
    m_sessions = [sessions = std::move(sessions)] { return sessions->index(); };
}

MemoryHub& shared()
{
    // The project roots come from the plan feature's session index, which its first user sets.
    if (!MEMORY_HUB)
        MEMORY_HUB = std::make_unique<MemoryHub>();
    return *MEMORY_HUB;
}

std::vector<fs::path> project_roots(const plan_view::sessions::SessionIndex& sessions)
{
    std::vector<fs::path> roots;
    roots.reserve(sessions.projects.size());
    for (const plan_view::sessions::ProjectEntry& project : sessions.projects) {
        fs::path root(*project.root);
        if (root.is_absolute())
            roots.push_back(std::move(root));
    }
    // Sorting brings duplicates together for unique, and lets sync_projects compare lists whatever
    // order the projects came in.
    std::ranges::sort(roots);
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    return roots;
}

} // namespace memory_view::hub
