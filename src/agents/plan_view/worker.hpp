// What the plan reader threads share: the handle their owner keeps, and the loop of a reader that polls
// only while active. Each reader's commands and reports travel on unbounded channels, so neither side ever
// waits on a send; the thread is detached and ends at its next wait once told to stop.
#pragma once

#include "platform/channel.hpp"
#include "platform/result.hpp"
#include "platform/thread.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace plan_view::worker {

/// The ends of a reader thread's channels. Dropping them sends the command type's Stop (a thread that has
/// ended already is no matter), then closes both.
template <typename Command, typename Report> class Ends {
public:
    /// Starts `run(Receiver<Command>, Sender<Report>)` on a detached thread called `name`.
    template <typename Run> static Result<Ends> spawn(std::string name, Run run)
    {
        auto [command_sender, command_receiver] = platform::unbounded_channel<Command>();
        auto [report_sender, report_receiver] = platform::unbounded_channel<Report>();
        platform::NamedThread thread = ORVILAN_TRY(platform::NamedThread::spawn(std::move(name),
            [run = std::move(run), commands = std::move(command_receiver),
                reports = std::move(report_sender)]() mutable {
                run(std::move(commands), std::move(reports));
            }));
        thread.detach();
        return Ends(std::move(command_sender), std::move(report_receiver));
    }

    /// Ends whose other side the caller runs itself, as tests do.
    static Ends attach(platform::Sender<Command> commands, platform::Receiver<Report> reports)
    {
        return Ends(std::move(commands), std::move(reports));
    }

    Ends(Ends&&) noexcept = default;
    Ends& operator=(Ends&&) = delete;
    ~Ends() { m_commands.send(Command { typename Command::Stop {} }); }

    /// Never waits.
    void send(Command command) { m_commands.send(std::move(command)); }
    /// The oldest report not taken yet, without waiting.
    std::optional<Report> try_recv() { return m_reports.try_recv().take(); }

private:
    Ends(platform::Sender<Command> commands, platform::Receiver<Report> reports)
        : m_commands(std::move(commands))
        , m_reports(std::move(reports))
    {
    }

    platform::Sender<Command> m_commands;
    platform::Receiver<Report> m_reports;
};

/// The loop of a reader that polls while active and only waits for commands while idle. `Reader` has
/// `bool handle(Command&&)` (false: end), `bool active() const` and `bool poll()` (false: end). Commands
/// are all taken before each poll, so a poll always sees the newest ones.
template <typename Command, typename Reader>
void poll_while_active(platform::Receiver<Command>& commands, Reader& reader,
    std::chrono::nanoseconds poll_interval, std::chrono::nanoseconds idle_wait)
{
    while (true) {
        platform::Received<Command> command = commands.try_recv();
        for (; command; command = commands.try_recv()) {
            if (!reader.handle(std::move(*command)))
                return;
        }
        if (command.is_closed())
            return;
        if (reader.active() && !reader.poll())
            return;
        command = commands.recv_timeout(reader.active() ? poll_interval : idle_wait);
        if (command.is_closed())
            return;
        if (command && !reader.handle(std::move(*command)))
            return;
    }
}

} // namespace plan_view::worker
