// The session hub: the one point on the UI thread through which the followed Claude Code session reaches
// every view that watches the agent.
#pragma once

#include "agents/live_diff/sessions.hpp"
#include "agents/live_diff/tailer.hpp"
#include "agents/live_diff/transcript.hpp"
#include "platform/thread.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace live_diff::hub {

using tailer::TailCommand;
using tailer::TailEvent;

/// A consumer's own queue of the hub's messages, oldest first. The consumer holds the only owning handle
/// and empties it in each of its ticks; dropping it unsubscribes.
using SubscriberQueue = std::deque<TailEvent>;

/// Drains the tailer without waiting, keeps what a newcomer needs (the followed session, the last status,
/// the history) and copies every message to each subscriber's queue. UI thread only; one per thread.
///
///     auto inbox = live_diff::hub::shared()->subscribe();  // once
///     live_diff::hub::shared()->pump();                    // every tick, then take *inbox oldest first
class SessionHub {
public:
    /// Starts the tailer on the `projects` folder of the Claude Code home, following the newest session.
    static SessionHub start();

    SessionHub(SessionHub&&) noexcept = default;
    SessionHub& operator=(SessionHub&&) = delete;

    /// A new queue that already holds the followed session and its history, or the last status.
    std::shared_ptr<SubscriberQueue> subscribe();
    /// Takes every message the tailer has ready, applies it and copies it to every subscriber. Never waits.
    void pump();
    /// Appends a copy of the message to every live subscriber queue and forgets the dropped ones.
    void publish(const TailEvent& event);
    /// Sends a command to the tailer; dropped without notice when there is none. The hub owns the one
    /// choice of the followed session: Follow pins a session, FollowLatest returns to the newest.
    void send(TailCommand command);
    /// Whether the tailer follows whichever session was written to last (from the start, and after
    /// FollowLatest), rather than a pinned one.
    bool follows_latest() const { return m_follows_latest; }

    const std::vector<transcript::SessionEvent>& history() const { return m_history; }
    const std::optional<sessions::SessionSummary>& following() const { return m_following; }
    const std::optional<std::string>& status() const { return m_status; }

private:
    SessionHub(std::optional<tailer::SessionTailer> tailer, std::optional<std::string> status);
    void apply(const TailEvent& event);

    platform::ThreadChecker m_owner;
    std::optional<tailer::SessionTailer> m_tailer;
    std::vector<transcript::SessionEvent> m_history;
    /// The history as newcomers receive it: one list shared by all of them, made again only after the
    /// history changed.
    tailer::SharedEvents m_shared_history;
    std::vector<std::weak_ptr<SubscriberQueue>> m_subscribers;
    std::optional<sessions::SessionSummary> m_following;
    std::optional<std::string> m_status;
    bool m_follows_latest = true;
};

/// The UI thread's hub, started on first use.
std::shared_ptr<SessionHub> shared();

/// Past 20,000 events, keeps the newest 15,000 and, of the older ones, the plan records other than tool
/// details and pull requests (`tailer::HistoryBound`, by which the tailer reads a history already so).
void trim_history(std::vector<transcript::SessionEvent>& history);
/// What `trim_history` keeps of the history, copied.
std::vector<transcript::SessionEvent> trimmed(const std::vector<transcript::SessionEvent>& history);

} // namespace live_diff::hub
