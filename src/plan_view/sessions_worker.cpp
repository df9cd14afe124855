/*
 * A detached thread rescans the sessions and hands an index to its owner only when it differs from
 * the last one sent. Commands go in through one channel and indexes come back through the other,
 * so the scanner and the watch state belong to that thread alone and need no lock.
 */
#include "plan_view/sessions_worker.hpp"

#include "plan_view/sessions_scanner.hpp"
#include "platform/thread.hpp"

#include <chrono>

namespace plan_view::sessions {

namespace {

constexpr std::chrono::seconds WATCHED_INTERVAL { 3 };
constexpr std::chrono::seconds IDLE_WAIT { 3600 };

} // namespace

Result<SessionsWorker> SessionsWorker::spawn()
{
    auto [command_sender, command_receiver] = platform::unbounded_channel<SessionsCommand>();
    auto [index_sender, index_receiver] = platform::unbounded_channel<SharedIndex>();
    platform::NamedThread thread = ORVILAN_TRY(platform::NamedThread::spawn("orvilan-plan-sessions",
        [commands = std::move(command_receiver), indexes = std::move(index_sender)]() mutable {
            run(std::move(commands), std::move(indexes));
        }));
    // No one joins this thread, so destroying the owner does not wait for a scan under way; the
    // loop in run ends on Stop or on a closed channel.
    thread.detach();
    return SessionsWorker(std::move(command_sender), std::move(index_receiver));
}

SessionsWorker::SessionsWorker(
    platform::Sender<SessionsCommand> commands, platform::Receiver<SharedIndex> indexes)
    : m_commands(std::move(commands))
    , m_indexes(std::move(indexes))
{
}

SessionsWorker::~SessionsWorker()
{
    m_commands.send(SessionsCommand { SessionsCommand::Stop {} });
}

void SessionsWorker::send(SessionsCommand command)
{
    m_commands.send(std::move(command));
}

std::optional<SharedIndex> SessionsWorker::try_recv()
{
    return m_indexes.try_recv().take();
}

void run(platform::Receiver<SessionsCommand> commands, platform::Sender<SharedIndex> indexes)
{
    Scanner scanner;
    SharedIndex last_sent;
    bool watched = false;
    while (true) {
        // The wait is also the scan timer: while watched, a timeout leads to the next scan,
        // otherwise it only starts another wait.
        platform::Received<SessionsCommand> command
            = commands.recv_timeout(watched ? WATCHED_INTERVAL : IDLE_WAIT);
        if (command.is_closed())
            return;
        if (command) {
            if (std::holds_alternative<SessionsCommand::Stop>(command->value))
                return;
            if (!std::get<SessionsCommand::Watch>(command->value).watched) {
                watched = false;
                continue;
            }
        } else if (!watched) {
            continue;
        }
        auto index = std::make_shared<const SessionIndex>(scanner.scan(std::chrono::system_clock::now()));
        // This compares contents, because each scan makes a new object. The first index goes out
        // even if it is empty.
        if (!last_sent || *last_sent != *index) {
            if (indexes.send(index) == platform::SendStatus::Closed)
                return;
            last_sent = std::move(index);
        }
        watched = true;
    }
}

} // namespace plan_view::sessions
