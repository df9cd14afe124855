#include "agents/plan_view/sessions_worker.hpp"

#include "agents/plan_view/sessions_scanner.hpp"

#include <chrono>

namespace plan_view::sessions {

namespace {

constexpr std::chrono::seconds WATCHED_INTERVAL { 3 };
constexpr std::chrono::seconds IDLE_WAIT { 3600 };

} // namespace

Result<SessionsWorker> SessionsWorker::spawn()
{
    return SessionsWorker(ORVILAN_TRY((Ends::spawn("orvilan-plan-sessions", run))));
}

void run(platform::Receiver<SessionsCommand> commands, platform::Sender<SharedIndex> indexes)
{
    Scanner scanner;
    SharedIndex last_sent;
    bool watched = false;
    while (true) {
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
        if (!last_sent || *last_sent != *index) {
            if (indexes.send(index) == platform::SendStatus::Closed)
                return;
            last_sent = std::move(index);
        }
        watched = true;
    }
}

} // namespace plan_view::sessions
