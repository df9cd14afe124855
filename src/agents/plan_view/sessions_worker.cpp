/*
 * Answers watch commands with scans of the session index. Each step drains the command channel,
 * decides whether a scan is due, and sends the result if its contents differ from the last index
 * sent. The same job is driven by the shared reader thread when started through spawn, or by the
 * calling thread through run.
 */
#include "agents/plan_view/sessions_worker.hpp"

#include "agents/plan_view/sessions_scanner.hpp"

#include <chrono>

namespace plan_view::sessions {

namespace {

constexpr std::chrono::seconds WATCHED_INTERVAL { 3 };

} // namespace

namespace {

// Rescans every 3 s while watched; an unchanged index is not sent again.
class SessionsJob : public agents::reader::Job {
public:
    SessionsJob(platform::Receiver<SessionsCommand> commands, platform::Sender<SharedIndex> indexes)
        : m_commands(std::move(commands))
        , m_indexes(std::move(indexes))
    {
    }

    bool step(agents::reader::Instant now, agents::readers::Readers&) override
    {
        bool asked = false;
        platform::Received<SessionsCommand> command = m_commands.try_recv();
        for (; command; command = m_commands.try_recv()) {
            if (std::holds_alternative<SessionsCommand::Stop>(command->value))
                return false;
            m_watched = std::get<SessionsCommand::Watch>(command->value).watched;
            // Stays set for the whole drain, so a true followed by a false leaves it set; the test
            // of m_watched below still prevents the scan then.
            asked = asked || m_watched;
        }
        if (command.is_closed())
            return false;
        // A Watch with true skips the timer. Without one, a step 2 s after the last scan returns
        // here and a step at 3 s scans.
        if (!m_watched || (!asked && now < m_next))
            return true;
        m_next = now + WATCHED_INTERVAL;
        auto index = std::make_shared<const SessionIndex>(m_scanner.scan(std::chrono::system_clock::now()));
        // Compares contents, not pointers. Nothing has been sent at first, so the first index goes
        // out whatever it holds.
        if (m_last_sent && *m_last_sent == *index)
            return true;
        if (m_indexes.send(index) == platform::SendStatus::Closed)
            return false;
        m_last_sent = std::move(index);
        return true;
    }

    std::optional<agents::reader::Instant> due() const override
    {
        if (m_watched)
            return m_next;
        return std::nullopt;
    }

private:
    platform::Receiver<SessionsCommand> m_commands;
    platform::Sender<SharedIndex> m_indexes;
    Scanner m_scanner;
    SharedIndex m_last_sent;
    bool m_watched = false;
    agents::reader::Instant m_next = agents::reader::Instant::now();
};

} // namespace

Result<SessionsWorker> SessionsWorker::spawn()
{
    return SessionsWorker(ORVILAN_TRY((Ends::on_reader_thread(
        [](platform::Receiver<SessionsCommand> commands, platform::Sender<SharedIndex> indexes) {
            return std::make_unique<SessionsJob>(std::move(commands), std::move(indexes));
        }))));
}

void run(platform::Receiver<SessionsCommand> commands, platform::Sender<SharedIndex> indexes)
{
    agents::reader::run_alone(std::make_unique<SessionsJob>(std::move(commands), std::move(indexes)));
}

} // namespace plan_view::sessions
