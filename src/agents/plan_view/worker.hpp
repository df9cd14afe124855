// What the plan readers share: the handle their owner keeps, and the loop of a reader that polls only while
// active. Each reader's commands and reports travel on unbounded channels, so neither side ever waits on a
// send. A session reader runs as a job of the reader thread (`agents::reader`); a reader of other files has
// a detached thread of its own, which ends at its next wait once told to stop.
#pragma once

#include "agents/reader.hpp"
#include "platform/channel.hpp"
#include "platform/result.hpp"
#include "platform/thread.hpp"
#include "platform/unique_fn.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace plan_view::worker {

/// The ends of a reader's channels. Dropping them sends the command type's Stop (a reader that has ended
/// already is no matter), then closes both.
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
        return Ends(std::move(command_sender), std::move(report_receiver), nullptr);
    }

    /// Hands the job that `make(Receiver<Command>, Sender<Report>)` builds to the reader thread.
    template <typename Make> static Result<Ends> on_reader_thread(Make make)
    {
        auto [command_sender, command_receiver] = platform::unbounded_channel<Command>();
        auto [report_sender, report_receiver] = platform::unbounded_channel<Report>();
        std::shared_ptr<agents::reader::Host> host = agents::reader::shared();
        ORVILAN_TRY(host->add(make(std::move(command_receiver), std::move(report_sender))));
        return Ends(std::move(command_sender), std::move(report_receiver), std::move(host));
    }

    /// Ends whose other side the caller runs itself, as tests do.
    static Ends attach(platform::Sender<Command> commands, platform::Receiver<Report> reports)
    {
        return Ends(std::move(commands), std::move(reports), nullptr);
    }

    Ends(Ends&&) noexcept = default;
    Ends& operator=(Ends&&) = delete;
    ~Ends()
    {
        m_commands.send(Command { typename Command::Stop {} });
        if (m_host)
            m_host->ring();
    }

    /// Never waits.
    void send(Command command)
    {
        m_commands.send(std::move(command));
        if (m_host)
            m_host->ring();
    }
    /// The oldest report not taken yet, without waiting.
    std::optional<Report> try_recv() { return m_reports.try_recv().take(); }

private:
    Ends(platform::Sender<Command> commands, platform::Receiver<Report> reports,
        std::shared_ptr<agents::reader::Host> host)
        : m_commands(std::move(commands))
        , m_reports(std::move(reports))
        , m_host(std::move(host))
    {
    }

    platform::Sender<Command> m_commands;
    platform::Receiver<Report> m_reports;
    std::shared_ptr<agents::reader::Host> m_host;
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

/// The same reader as a job of the reader thread: `Reader` as for `poll_while_active`, and built by
/// `make(Readers&)` at its first step, so that it may hold sessions there.
template <typename Command, typename Reader> class PollingJob : public agents::reader::Job {
public:
    using Make = platform::UniqueFn<Reader(agents::readers::Readers&)>;

    PollingJob(platform::Receiver<Command> commands, Make make, std::chrono::nanoseconds poll_interval)
        : m_commands(std::move(commands))
        , m_make(std::move(make))
        , m_poll_interval(poll_interval)
    {
    }

    bool step(agents::reader::Instant now, agents::readers::Readers& readers) override
    {
        if (!m_reader)
            m_reader.emplace(m_make(readers));
        const bool was_active = m_reader->active();
        platform::Received<Command> command = m_commands.try_recv();
        for (; command; command = m_commands.try_recv()) {
            if (!m_reader->handle(std::move(*command)))
                return false;
        }
        if (command.is_closed())
            return false;
        if (!m_reader->active() || (was_active && now < m_next))
            return true;
        m_next = now + m_poll_interval;
        return m_reader->poll();
    }

    std::optional<agents::reader::Instant> due() const override
    {
        if (m_reader && m_reader->active())
            return m_next;
        return std::nullopt;
    }

private:
    platform::Receiver<Command> m_commands;
    Make m_make;
    std::chrono::nanoseconds m_poll_interval;
    std::optional<Reader> m_reader;
    agents::reader::Instant m_next = agents::reader::Instant::now();
};

} // namespace plan_view::worker
