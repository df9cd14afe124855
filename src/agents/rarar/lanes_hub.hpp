// The lanes hub: the UI thread's side of the lanes worker. It runs the worker exactly while someone
// subscribes, keeps the live lanes with their recent events so that a late subscriber learns them all, and
// copies every report into each subscriber's queue. One per UI thread; every subscriber pumps it from its
// own frame tick and then takes its queue.
#pragma once

#include "agents/rarar/lanes.hpp"
#include "platform/thread.hpp"

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace rarar::lanes_hub {

using lanes::LaneKey;
using lanes::LaneMeta;
using lanes::LaneReport;
using lanes::LanesWorker;
using live_diff::transcript::SessionEvent;

/// A subscriber's reports, oldest first.
using LaneQueue = std::deque<LaneReport>;

/// One live lane as the hub keeps it.
struct Live {
    LaneKey key;
    LaneMeta meta;
    /// The birth's backlog and every later event, oldest first, trimmed past 4,000.
    std::vector<SessionEvent> events;
};

class LanesHub;

/// A subscriber's handle on its queue; dropping it unsubscribes, and the last one to go stops the worker.
class LaneFeed {
public:
    LaneFeed(std::shared_ptr<LaneQueue> queue, std::weak_ptr<LanesHub> hub);
    LaneFeed(LaneFeed&&) noexcept = default;
    LaneFeed& operator=(LaneFeed&&) noexcept = default;
    ~LaneFeed();

    /// Every report waiting, oldest first; the queue is empty afterwards.
    std::vector<LaneReport> take();
    LaneQueue& queue() { return *m_queue; }

private:
    std::shared_ptr<LaneQueue> m_queue;
    std::weak_ptr<LanesHub> m_hub;
};

/// UI thread only; never waits.
class LanesHub : public std::enable_shared_from_this<LanesHub> {
public:
    using Spawn = std::function<Result<LanesWorker>()>;

    /// `spawn` starts a worker; the real one by default.
    explicit LanesHub(Spawn spawn = LanesWorker::spawn);

    /// A queue that already holds one Born per live lane, with its kept events as the backlog. The next
    /// `pump` starts the worker.
    LaneFeed subscribe();
    /// Keeps the worker running exactly while someone subscribes and hands out what it reported.
    void pump();
    /// Takes one report into the live lanes, then appends a copy to every subscriber's queue.
    void publish(const LaneReport& report);
    /// Forgets the queues whose feeds are gone, and stops the worker when none is left.
    void released();

    const std::vector<Live>& live() const { return m_live; }
    bool running() const { return m_worker.has_value(); }

private:
    void apply(const LaneReport& report);
    void stop();

    platform::ThreadChecker m_owner;
    Spawn m_spawn;
    std::optional<LanesWorker> m_worker;
    std::vector<Live> m_live;
    std::vector<std::weak_ptr<LaneQueue>> m_subscribers;
    // A feed dropped from inside a hub operation leaves its release to the next pump.
    bool m_busy = false;
};

/// This thread's hub, created on first use.
std::shared_ptr<LanesHub> shared();

} // namespace rarar::lanes_hub
