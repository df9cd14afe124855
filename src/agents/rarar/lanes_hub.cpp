/*
 * Fans the reports of one worker out to many subscriber queues and keeps its own copy of the live
 * lanes for those who join late. A pump drops dead queues, starts or stops the worker to match,
 * then passes each waiting report through publish. The feeds own the queues and the hub holds them
 * weakly, so an expired pointer is how it learns that a subscriber left.
 */
#include "agents/rarar/lanes_hub.hpp"

#include <algorithm>

namespace rarar::lanes_hub {

using lanes::LaneCommand;

namespace {

// A lane that outgrows this is trimmed back to its backfill.
constexpr size_t LIVE_EVENTS = 4000;

// One per thread, so no lock guards it; a second thread asking for the shared hub gets a different
// one.
thread_local std::shared_ptr<LanesHub> HUB;

// Raises a flag for the length of a scope and then puts back the value it found, so an inner guard
// does not clear the flag of an outer one.
class Busy {
public:
    explicit Busy(bool& flag)
        : m_flag(flag)
        , m_was(std::exchange(flag, true))
    {
    }
    ~Busy() { m_flag = m_was; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    bool& m_flag;
    bool m_was;
};

} // namespace

LaneFeed::LaneFeed(std::shared_ptr<LaneQueue> queue, std::weak_ptr<LanesHub> hub)
    : m_queue(std::move(queue))
    , m_hub(std::move(hub))
{
}

LaneFeed::~LaneFeed()
{
    // A feed that was moved from has no queue left and must not report a release.
    if (!m_queue)
        return;
    // Must come before the call to the hub, which looks for expired pointers and would still count
    // this queue as live.
    m_queue.reset();
    if (const std::shared_ptr<LanesHub> hub = m_hub.lock())
        hub->released();
}

std::vector<LaneReport> LaneFeed::take()
{
    std::vector<LaneReport> reports(
        std::make_move_iterator(m_queue->begin()), std::make_move_iterator(m_queue->end()));
    m_queue->clear();
    return reports;
}

LanesHub::LanesHub(Spawn spawn)
    : m_spawn(std::move(spawn))
{
}

LaneFeed LanesHub::subscribe()
{
    m_owner.assert_here();
    auto queue = std::make_shared<LaneQueue>();
    for (const Live& lane : m_live)
        queue->push_back(LaneReport { LaneReport::Born { lane.key, lane.meta, lane.events } });
    m_subscribers.push_back(queue);
    return LaneFeed(std::move(queue), weak_from_this());
}

void LanesHub::pump()
{
    m_owner.assert_here();
    const Busy busy(m_busy);
    std::erase_if(m_subscribers, [](const std::weak_ptr<LaneQueue>& queue) { return queue.expired(); });
    if (m_subscribers.empty()) {
        stop();
        return;
    }
    if (!m_worker) {
        Result<LanesWorker> started = m_spawn();
        // A worker that cannot start now may start at the next pump.
        if (!started)
            return;
        m_worker.emplace(std::move(*started));
        m_worker->send(LaneCommand { LaneCommand::Active { true } });
    }
    while (std::optional<LaneReport> report = m_worker->try_recv())
        publish(*report);
}

void LanesHub::apply(const LaneReport& report)
{
    const LaneKey& key = report.key();
    if (const auto* born = report.get<LaneReport::Born>()) {
        // A key born again replaces its old lane, so a key is never held twice.
        std::erase_if(m_live, [&](const Live& lane) { return lane.key == key; });
        m_live.push_back({ born->key, born->meta, born->backlog });
    } else if (const auto* events = report.get<LaneReport::Events>()) {
        auto lane
            = std::find_if(m_live.begin(), m_live.end(), [&](const Live& live) { return live.key == key; });
        if (lane == m_live.end())
            return;
        lane->events.insert(lane->events.end(), events->events.begin(), events->events.end());
        // At 4,001 events the oldest 2,001 are filtered and the newest 2,000 kept, so trimming
        // does not run again with each report unless very many old events survive.
        if (lane->events.size() > LIVE_EVENTS)
            lane->events = lanes::trim_backfill(std::move(lane->events));
    } else {
        std::erase_if(m_live, [&](const Live& lane) { return lane.key == key; });
    }
}

void LanesHub::publish(const LaneReport& report)
{
    m_owner.assert_here();
    // The hub's own lanes first, so that a view subscribing between two reports never misses or doubles one.
    apply(report);
    std::erase_if(m_subscribers, [&](const std::weak_ptr<LaneQueue>& subscriber) {
        const std::shared_ptr<LaneQueue> queue = subscriber.lock();
        if (queue)
            queue->push_back(report);
        return !queue;
    });
}

void LanesHub::released()
{
    // Stopping here would destroy the worker while pump is still reading from it.
    if (m_busy)
        return;
    std::erase_if(m_subscribers, [](const std::weak_ptr<LaneQueue>& queue) { return queue.expired(); });
    if (m_subscribers.empty())
        stop();
}

void LanesHub::stop()
{
    // Dropping the handle tells the worker to stop; the lanes it had are forgotten here, not reported.
    m_worker.reset();
    m_live.clear();
}

std::shared_ptr<LanesHub> shared()
{
    if (!HUB)
        HUB = std::make_shared<LanesHub>();
    return HUB;
}

} // namespace rarar::lanes_hub
