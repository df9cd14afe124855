/*
 * Picks which MYRDcode session to follow and passes its new events to the hub. Commands change
 * only the Reader's state; the work happens in poll, which re-chooses the session once two seconds
 * have passed and then reads the tail. A switch sends Following before the new tail is stored, so
 * the hub learns of the session before it gets that session's events. Choosing uses a connection
 * of its own, apart from the one inside the tail, so dropping it does not disturb the reading. A
 * false result from handle or poll means the reader should end.
 */
#include "agents/plan_view/myrd_reader.hpp"

#include "agents/plan_view/follow.hpp"
#include "platform/time.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace plan_view::myrd {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds IDLE_CHECK { 2 };
constexpr std::chrono::milliseconds POLL { 400 };
// Five rounds of 400 ms fit in this interval, so the session is looked up in about one poll of
// five.
constexpr std::chrono::seconds CHOICE_INTERVAL { 2 };

// stat follows symbolic links, so a link to a regular file counts; a folder or a missing path does
// not.
bool is_database_file(const fs::path& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

class Reader {
public:
    Reader(fs::path home, platform::Sender<MyrdReport> reports)
        : m_home(std::move(home))
        , m_reports(std::move(reports))
    {
    }

    /// False when the thread should end.
    bool handle(MyrdCommand&& command)
    {
        if (const auto* active = std::get_if<MyrdCommand::Active>(&command.value)) {
            m_active = active->active;
        } else if (auto* follow = std::get_if<MyrdCommand::Follow>(&command.value)) {
            // Without an id the tail goes too, so the newest session is announced and read from
            // its start again, even if it was the one followed. With an id the old tail stays in
            // use until choose finds the pinned session.
            if (!follow->id)
                m_tail.reset();
            m_pinned = std::move(follow->id);
            // Makes the next poll choose at once instead of up to two seconds later.
            m_last_choice.reset();
        } else {
            return false;
        }
        return true;
    }

    bool active() const { return m_active; }

    /// One active round; false when the hub is gone.
    bool poll()
    {
        if ((!m_last_choice || m_last_choice->elapsed() >= CHOICE_INTERVAL) && !choose())
            return false;
        if (!m_tail)
            return true;
        std::vector<SessionEvent> events = m_tail->read_new();
        if (events.empty())
            return true;
        return m_reports.send(MyrdReport { MyrdReport::Events { std::move(events) } })
            != platform::SendStatus::Closed;
    }

private:
    bool choose()
    {
        // Set before anything can fail, so a missing database is also retried only once per
        // interval.
        m_last_choice = platform::time::Instant::now();
        if (!m_connection && is_database_file(database(m_home))) {
            if (Result<Connection> opened = open(m_home))
                m_connection.emplace(std::move(*opened));
        }
        if (!m_connection)
            return true;
        Result<std::optional<MyrdSession>> candidate
            = m_pinned ? session_row(*m_connection, *m_pinned) : newest_session(*m_connection);
        if (!candidate || !*candidate) {
            // Reopened at the next choice; the followed session keeps being read meanwhile.
            m_connection.reset();
            return true;
        }
        const MyrdSession& session = **candidate;
        if (!worth_following(session))
            return true;
        MyrdTail tail(m_home, *session.id);
        // A successful info also stores the row in the tail, so the first read does not report the
        // same title as a change.
        std::optional<model::SessionInfo> info = tail.info();
        MyrdReport report { MyrdReport::Following {
            info ? std::move(*info) : session_info(session, std::nullopt),
            session_path(m_home, *session.id) } };
        if (m_reports.send(std::move(report)) == platform::SendStatus::Closed)
            return false;
        m_tail.emplace(std::move(tail));
        return true;
    }

    bool worth_following(const MyrdSession& candidate) const
    {
        if (!m_tail)
            return true;
        // A new tail for the same session would report everything in it a second time.
        if (m_tail->id() == *candidate.id)
            return false;
        if (m_pinned)
            return true;
        // Held well inside what a duration holds: only the first ten seconds either way matter.
        constexpr int64_t LIMIT_MS = 86'400'000;
        const int64_t now = std::max<int64_t>(platform::time::unix_time_ms(), 0);
        // A candidate updated 3 s ago gives 3000 ms below, one stamped 5 s in the future gives
        // -5000 ms, and one more than a day old gives 86,400,000 ms.
        const int64_t updated = std::clamp<int64_t>(candidate.updated, now - LIMIT_MS, now + LIMIT_MS);
        return follow::switch_to_newer(
            std::chrono::milliseconds(now - updated), m_tail->last_events().elapsed());
    }

    fs::path m_home;
    platform::Sender<MyrdReport> m_reports;
    bool m_active = false;
    std::optional<std::string> m_pinned;
    std::optional<MyrdTail> m_tail;
    std::optional<Connection> m_connection;
    std::optional<platform::time::Instant> m_last_choice;
};

} // namespace

Result<MyrdReader> MyrdReader::spawn(fs::path home)
{
    return MyrdReader(
        ORVILAN_TRY((Ends::on_reader_thread([home = std::move(home)](platform::Receiver<MyrdCommand> commands,
                                                platform::Sender<MyrdReport> reports) mutable {
            return std::make_unique<worker::PollingJob<MyrdCommand, Reader>>(
                std::move(commands),
                [home = std::move(home), reports = std::move(reports)](agents::readers::Readers&) mutable {
                    // Both values are moved out, so the lambdas must be mutable and this factory
                    // can serve one Reader only.
                    return Reader(std::move(home), std::move(reports));
                },
                POLL);
        }))));
}

void run(fs::path home, platform::Receiver<MyrdCommand> commands, platform::Sender<MyrdReport> reports)
{
    Reader reader(std::move(home), std::move(reports));
    worker::poll_while_active(commands, reader, POLL, IDLE_CHECK);
}

} // namespace plan_view::myrd
