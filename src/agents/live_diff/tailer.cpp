// The session tailer: picks the session to follow, reads it, answers for the list. It runs on the reader
// thread, whose readers it shares with the other jobs there.
#include "agents/live_diff/tailer.hpp"

#include "agents/plan_view/follow.hpp"
#include "agents/reader.hpp"

#include <malloc.h>

#include <chrono>
#include <deque>
#include <memory>

namespace live_diff::tailer {

namespace {

constexpr std::chrono::milliseconds READ_INTERVAL { 150 };
constexpr std::chrono::seconds NEWEST_CHECK_INTERVAL { 2 };
// While the hub has not taken what waits, the tailer looks again this often.
constexpr std::chrono::milliseconds FULL_RETRY { 10 };

using agents::reader::Instant;

} // namespace

/// The tailer's state on the reader thread. It owns the followed session's hold and the projects folder; it
/// meets the UI thread only through the two channels.
class Worker : public agents::reader::Job {
public:
    Worker(platform::Receiver<TailCommand> commands, platform::Sender<TailEvent> events,
        std::filesystem::path projects_root, std::shared_ptr<agents::reader::Ended> ended)
        : m_commands(std::move(commands))
        , m_events(std::move(events))
        , m_projects_root(std::move(projects_root))
        , m_last_newest_check(Instant::now())
        , m_ended(std::move(ended))
    {
    }

    ~Worker() override
    {
        if (m_readers && m_followed && m_readers->followed() == m_readers->path(m_followed))
            m_readers->set_followed(std::nullopt);
        m_followed = {};
        m_ended->set();
    }

    bool step(Instant now, agents::readers::Readers& readers) override
    {
        m_readers = &readers;
        // While the hub has not taken what waits, nothing else happens: no command, no read.
        if (!flush())
            return false;
        if (!m_outbox.empty())
            return true;
        bool commanded = false;
        while (m_outbox.empty()) {
            platform::Received<TailCommand> command = m_commands.try_recv();
            if (command.is_closed())
                return false;
            if (!command)
                break;
            commanded = true;
            if (!handle(*command) || !flush())
                return false;
        }
        if (!m_outbox.empty())
            return true;
        if (m_follow_latest && now.duration_since(m_last_newest_check) >= NEWEST_CHECK_INTERVAL
            && (!follow_newest(false) || !flush()))
            return false;
        if (m_followed && (commanded || now.duration_since(m_last_read) >= READ_INTERVAL)) {
            m_last_read = now;
            if (!read_followed() || !flush())
                return false;
        }
        return true;
    }

    std::optional<Instant> due() const override
    {
        if (!m_outbox.empty())
            return Instant::now() + FULL_RETRY;
        std::optional<Instant> due;
        if (m_followed)
            due = m_last_read + READ_INTERVAL;
        if (m_follow_latest) {
            const Instant check = m_last_newest_check + NEWEST_CHECK_INTERVAL;
            due = due ? std::min(*due, check) : check;
        }
        // Without either, it waits for a command; the thread wakes at least this often to notice one.
        return due ? due : std::optional(Instant::now() + READ_INTERVAL);
    }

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

    bool follow_newest(bool forced)
    {
        m_last_newest_check = Instant::now();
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
        if (newest.path == m_readers->path(m_followed))
            return true;
        if (forced)
            return follow(newest.path);
        const auto now = std::chrono::system_clock::now();
        if (plan_view::follow::switch_to_newer(now - newest.modified, quiet_for(now)))
            return follow(newest.path);
        return true;
    }

    bool follow(const std::filesystem::path& path)
    {
        const sessions::WallTime modified
            = sessions::modified_time(path).value_or(std::chrono::system_clock::now());
        sessions::SessionSummary summary = sessions::summarize(path, modified);
        // Let go first: a session followed again is read afresh unless another job reads it.
        m_followed = {};
        NewEvents history;
        // Trimmed while it is read: a long session's first read would otherwise hold every event at once.
        m_followed = m_readers->hold_claude(path, history, ReadPlan { .bound = HistoryBound {} });
        m_readers->set_followed(path);
        // The reading threads freed what they dropped into arenas of their own, which the allocator keeps
        // for threads that are gone: hand it back.
        ::malloc_trim(0);
        m_last_read = Instant::now();
        if (!emit(TailEvent { TailEvent::Following { std::move(summary) } }))
            return false;
        return emit(TailEvent { TailEvent::History {
            std::make_shared<const std::vector<SessionEvent>>(std::move(history.events)) } });
    }

    // Queues the message and sends what the channel takes; false once the hub is gone.
    bool emit(TailEvent event)
    {
        m_outbox.push_back(std::move(event));
        return flush();
    }

private:
    bool read_followed()
    {
        NewEvents read = m_readers->read(m_followed);
        // The followed transcript shrank or was replaced: consumers start over from a fresh full read
        // instead of taking events they already hold as new ones.
        if (read.reset)
            return follow(std::filesystem::path(m_readers->path(m_followed)));
        if (read.events.empty())
            return true;
        return emit(TailEvent { TailEvent::Events { std::move(read.events) } });
    }

    // How long every file of the followed session has been unchanged; a session without a readable time
    // counts as quiet for ever, and one changed in the future as at work.
    std::chrono::nanoseconds quiet_for(sessions::WallTime now) const
    {
        std::optional<sessions::WallTime> latest;
        for (const std::filesystem::path& path : m_readers->files(m_followed)) {
            const std::optional<sessions::WallTime> modified = sessions::modified_time(path);
            if (modified && (!latest || *modified > *latest))
                latest = modified;
        }
        if (!latest)
            return std::chrono::nanoseconds::max();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(now - *latest);
    }

    bool flush()
    {
        while (!m_outbox.empty()) {
            const platform::SendStatus sent = m_events.try_send(std::move(m_outbox.front()));
            if (sent == platform::SendStatus::Closed)
                return false;
            if (sent != platform::SendStatus::Sent)
                return true;
            m_outbox.pop_front();
        }
        return true;
    }

    platform::Receiver<TailCommand> m_commands;
    platform::Sender<TailEvent> m_events;
    std::filesystem::path m_projects_root;
    agents::readers::Readers* m_readers = nullptr;
    agents::readers::ClaudeHold m_followed;
    std::deque<TailEvent> m_outbox;
    bool m_follow_latest = false;
    Instant m_last_newest_check;
    Instant m_last_read = Instant::now();
    std::shared_ptr<agents::reader::Ended> m_ended;
};

Result<SessionTailer> SessionTailer::spawn(std::filesystem::path projects_root, TailCommand first)
{
    auto [command_sender, command_receiver] = platform::unbounded_channel<TailCommand>();
    auto [event_sender, event_receiver] = platform::bounded_channel<TailEvent>(EVENT_CAPACITY);
    command_sender.send(std::move(first));
    std::shared_ptr<agents::reader::Host> host = agents::reader::shared();
    auto ended = std::make_shared<agents::reader::Ended>();
    ORVILAN_TRY(host->add(std::make_unique<Worker>(
        std::move(command_receiver), std::move(event_sender), std::move(projects_root), ended)));
    return SessionTailer(
        std::move(command_sender), std::move(event_receiver), std::move(host), std::move(ended));
}

SessionTailer::SessionTailer(platform::Sender<TailCommand> commands, platform::Receiver<TailEvent> events,
    std::shared_ptr<agents::reader::Host> host, std::shared_ptr<agents::reader::Ended> ended)
    : m_commands(std::move(commands))
    , m_events(std::move(events))
    , m_host(std::move(host))
    , m_ended(std::move(ended))
{
}

SessionTailer::~SessionTailer()
{
    if (!m_host)
        return;
    m_commands.send(TailCommand { TailCommand::Stop {} });
    // Closing the event channel ends a tailer whose messages wait for the hub; it ends at its next step.
    m_events.close();
    m_commands.close();
    m_host->ring();
    m_ended->wait();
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
    m_host->ring();
}

} // namespace live_diff::tailer
