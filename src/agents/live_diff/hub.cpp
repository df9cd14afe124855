/*
 * Passes the tailer's messages on to the subscribers and keeps the state a later subscriber starts
 * from. A pump drains the tailer, and each message first changes the hub's own state and is then
 * copied to the queues. A new queue is filled from that state, so it continues without a gap or a
 * repeat. All of it runs on the thread that owns the hub.
 */
#include "agents/live_diff/hub.hpp"

#include <algorithm>
#include <iterator>

namespace live_diff::hub {

namespace {

constexpr tailer::HistoryBound HISTORY_BOUND {};

thread_local std::shared_ptr<SessionHub> HUB;

} // namespace

SessionHub::SessionHub(std::optional<tailer::SessionTailer> tailer, std::optional<std::string> status)
    : m_tailer(std::move(tailer))
    , m_status(std::move(status))
{
}

SessionHub SessionHub::start()
{
    const std::optional<std::filesystem::path> home = sessions::claude_home();
    // Without a tailer the hub still works: it has nothing to pump, and subscribers get the reason
    // as a status.
    if (!home)
        return SessionHub(std::nullopt, "USERPROFILE is not set");
    Result<tailer::SessionTailer> tailer
        = tailer::SessionTailer::spawn(*home / "projects", TailCommand { TailCommand::FollowLatest {} });
    if (!tailer)
        return SessionHub(std::nullopt, "Session reader could not start: " + tailer.error().text());
    return SessionHub(std::move(*tailer), std::nullopt);
}

std::shared_ptr<SubscriberQueue> SessionHub::subscribe()
{
    m_owner.assert_here();
    auto queue = std::make_shared<SubscriberQueue>();
    // Following goes in before History, the order in which a consumer needs them. A followed
    // session takes precedence, so a status that came after it is not given to newcomers.
    if (m_following) {
        if (!m_shared_history)
            m_shared_history = std::make_shared<const std::vector<transcript::SessionEvent>>(m_history);
        queue->push_back(TailEvent { TailEvent::Following { *m_following } });
        queue->push_back(TailEvent { TailEvent::History { m_shared_history } });
    } else if (m_status) {
        queue->push_back(TailEvent { TailEvent::Status { *m_status } });
    }
    m_subscribers.push_back(queue);
    return queue;
}

void SessionHub::pump()
{
    m_owner.assert_here();
    if (!m_tailer)
        return;
    std::vector<TailEvent> arrived;
    while (std::optional<TailEvent> event = m_tailer->try_recv())
        arrived.push_back(std::move(*event));
    for (const TailEvent& event : arrived) {
        apply(event);
        publish(event);
    }
}

void SessionHub::apply(const TailEvent& event)
{
    if (const auto* following = event.get<TailEvent::Following>()) {
        m_following = following->summary;
        m_history.clear();
        m_shared_history.reset();
        m_status.reset();
    } else if (const auto* history = event.get<TailEvent::History>()) {
        // Only what the trim keeps is copied; an untrimmed history is handed on as the tailer shared it.
        m_history = trimmed(*history->events);
        // Equal sizes mean that nothing was dropped, even past the limit. Otherwise the pointer
        // stays null and the next subscribe builds the list.
        m_shared_history = m_history.size() == history->events->size() ? history->events : nullptr;
    } else if (const auto* events = event.get<TailEvent::Events>()) {
        m_history.insert(m_history.end(), events->events.begin(), events->events.end());
        trim_history(m_history);
        // Queues that hold the old list keep it unchanged; the next newcomer gets a new one.
        m_shared_history.reset();
    } else if (const auto* status = event.get<TailEvent::Status>()) {
        m_status = status->text;
    }
}

void SessionHub::publish(const TailEvent& event)
{
    m_owner.assert_here();
    // The predicate also delivers: one pass pushes the event to live queues and erases those whose
    // owner is gone.
    std::erase_if(m_subscribers, [&event](const std::weak_ptr<SubscriberQueue>& subscriber) {
        const std::shared_ptr<SubscriberQueue> queue = subscriber.lock();
        if (queue)
            queue->push_back(event);
        return !queue;
    });
}

void SessionHub::send(TailCommand command)
{
    m_owner.assert_here();
    if (command.get<TailCommand::FollowLatest>())
        m_follows_latest = true;
    else if (command.get<TailCommand::Follow>())
        m_follows_latest = false;
    if (m_tailer)
        m_tailer->send(std::move(command));
}

std::shared_ptr<SessionHub> shared()
{
    // A hub whose start failed is kept as well, so the start is not tried again on this thread.
    if (!HUB)
        HUB = std::make_shared<SessionHub>(SessionHub::start());
    return HUB;
}

std::vector<transcript::SessionEvent> trimmed(const std::vector<transcript::SessionEvent>& history)
{
    if (history.size() <= HISTORY_BOUND.limit)
        return history;
    // With 20,001 events the cut is at 5,001: those before it are filtered, and the newest 15,000
    // are all kept.
    const auto cut = std::ptrdiff_t(history.size() - HISTORY_BOUND.kept);
    std::vector<transcript::SessionEvent> kept;
    kept.reserve(HISTORY_BOUND.kept);
    std::copy_if(history.begin(), history.begin() + cut, std::back_inserter(kept), tailer::outlives_trim);
    std::copy(history.begin() + cut, history.end(), std::back_inserter(kept));
    return kept;
}

void trim_history(std::vector<transcript::SessionEvent>& history)
{
    if (history.size() > HISTORY_BOUND.limit)
        tailer::keep_newest(history, HISTORY_BOUND.kept);
}

} // namespace live_diff::hub
