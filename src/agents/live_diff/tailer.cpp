// The "orvilan-live-diff-tailer" thread: picks the session to follow, reads it, answers for the list.
#include "agents/live_diff/tailer.hpp"

#include <malloc.h>

#include <chrono>
#include <memory>

namespace live_diff::tailer {

namespace {

constexpr std::chrono::milliseconds READ_INTERVAL { 150 };
constexpr std::chrono::seconds NEWEST_CHECK_INTERVAL { 2 };
// A session written to within this time is still at work; a newer one this fresh may take over.
constexpr std::chrono::seconds QUIET_PERIOD { 10 };

} // namespace

/// The state of the tailer thread. Everything it touches it owns: the followed session's files, their
/// offsets and the projects folder; it meets the UI thread only through the two channels.
class Worker {
public:
    Worker(platform::Sender<TailEvent> events, std::filesystem::path projects_root)
        : m_events(std::move(events))
        , m_projects_root(std::move(projects_root))
        , m_last_newest_check(platform::time::Instant::now())
    {
    }

    void run(platform::Receiver<TailCommand>& commands)
    {
        while (true) {
            platform::Received<TailCommand> command = commands.recv_timeout(READ_INTERVAL);
            if (command.is_closed())
                return;
            if (command && !handle(*command))
                return;
            if (m_follow_latest && m_last_newest_check.elapsed() >= NEWEST_CHECK_INTERVAL
                && !follow_newest(false))
                return;
            if (m_followed && !read_followed())
                return;
        }
    }

private:
    // False ends the thread.
    bool handle(const TailCommand& command)
    {
        if (command.get<TailCommand::FollowLatest>()) {
            m_follow_latest = true;
            return follow_newest(true);
        }
        if (const auto* follow_one = command.get<TailCommand::Follow>()) {
            m_follow_latest = false;
            return follow(follow_one->path);
        }
        if (command.get<TailCommand::ListSessions>())
            return emit(TailEvent { TailEvent::Sessions { sessions::list_sessions(m_projects_root) } });
        return false;
    }

    bool read_followed()
    {
        NewEvents read = m_followed->read_new();
        // The followed transcript shrank or was replaced: consumers start over from a fresh full read
        // instead of taking events they already hold as new ones.
        if (read.reset)
            return follow(std::filesystem::path(m_followed->path()));
        if (read.events.empty())
            return true;
        return emit(TailEvent { TailEvent::Events { std::move(read.events) } });
    }

    bool follow_newest(bool forced)
    {
        m_last_newest_check = platform::time::Instant::now();
        const std::vector<sessions::SessionFile> files = sessions::session_files(m_projects_root);
        if (files.empty()) {
            if (m_followed)
                return true;
            return emit(TailEvent {
                TailEvent::Status { "No Claude Code sessions under " + m_projects_root.string() } });
        }
        const sessions::SessionFile& newest = files.front();
        if (!m_followed)
            return follow(newest.path);
        if (newest.path == m_followed->path())
            return true;
        if (forced)
            return follow(newest.path);
        const auto now = std::chrono::system_clock::now();
        const bool fresh = newest.modified > now || now - newest.modified <= QUIET_PERIOD;
        if (fresh && !followed_is_active(now))
            return follow(newest.path);
        return true;
    }

    bool followed_is_active(sessions::WallTime now) const
    {
        std::optional<sessions::WallTime> latest;
        for (const std::filesystem::path& path : m_followed->file_paths()) {
            const std::optional<sessions::WallTime> modified = sessions::modified_time(path);
            if (modified && (!latest || *modified > *latest))
                latest = modified;
        }
        return latest && (*latest > now || now - *latest < QUIET_PERIOD);
    }

    bool follow(const std::filesystem::path& path)
    {
        const sessions::WallTime modified
            = sessions::modified_time(path).value_or(std::chrono::system_clock::now());
        sessions::SessionSummary summary = sessions::summarize(path, modified);
        TrackedSession session(path);
        // Trimmed while it is read: a long session's first read would otherwise hold every event at once.
        NewEvents history = session.read_all(ReadPlan { .bound = HistoryBound {} });
        // The reading threads freed what they dropped into arenas of their own, which the allocator keeps
        // for threads that are gone: hand it back.
        ::malloc_trim(0);
        m_followed.emplace(std::move(session));
        if (!emit(TailEvent { TailEvent::Following { std::move(summary) } }))
            return false;
        return emit(TailEvent { TailEvent::History {
            std::make_shared<const std::vector<SessionEvent>>(std::move(history.events)) } });
    }

    // Waits while the hub has 64 messages to take; false once the hub is gone.
    bool emit(TailEvent event) { return m_events.send(std::move(event)) == platform::SendStatus::Sent; }

    platform::Sender<TailEvent> m_events;
    std::filesystem::path m_projects_root;
    std::optional<TrackedSession> m_followed;
    bool m_follow_latest = false;
    platform::time::Instant m_last_newest_check;
};

Result<SessionTailer> SessionTailer::spawn(std::filesystem::path projects_root, TailCommand first)
{
    auto [command_sender, command_receiver] = platform::unbounded_channel<TailCommand>();
    auto [event_sender, event_receiver] = platform::bounded_channel<TailEvent>(EVENT_CAPACITY);
    command_sender.send(std::move(first));
    auto worker = std::make_unique<Worker>(std::move(event_sender), std::move(projects_root));
    platform::NamedThread thread = ORVILAN_TRY(platform::NamedThread::spawn("orvilan-live-diff-tailer",
        [worker = std::move(worker), commands = std::move(command_receiver)]() mutable {
            worker->run(commands);
        }));
    return SessionTailer(std::move(command_sender), std::move(event_receiver), std::move(thread));
}

SessionTailer::SessionTailer(platform::Sender<TailCommand> commands, platform::Receiver<TailEvent> events,
    platform::NamedThread thread)
    : m_commands(std::move(commands))
    , m_events(std::move(events))
    , m_thread(std::move(thread))
{
}

SessionTailer::~SessionTailer()
{
    if (!m_thread.joinable())
        return;
    m_commands.send(TailCommand { TailCommand::Stop {} });
    // Closing the event channel frees a thread that waits on a full channel; it ends at its next step.
    m_events.close();
    m_commands.close();
    m_thread.join();
}

std::optional<TailEvent> SessionTailer::try_recv()
{
    return m_events.try_recv().take();
}

size_t SessionTailer::queued_events() const
{
    return m_events.size();
}

void SessionTailer::send(TailCommand command)
{
    m_commands.send(std::move(command));
}

} // namespace live_diff::tailer
