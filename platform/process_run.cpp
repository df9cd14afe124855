// `run`: a child started, fed its input and read on both outputs at once until it ends.
#include "platform/process.hpp"

#include "platform/process_detail.hpp"
#include "platform/quote.hpp"
#include "platform/system_error.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform::process {

using detail::Clock;

namespace {

constexpr size_t READ_CHUNK = 64 * 1024;
// After the timeout's kill, a process that left the group may still hold a pipe: stop then.
constexpr std::chrono::milliseconds DRAIN_AFTER_KILL { 500 };

// One output being read into memory up to its limit; the rest is read and dropped, or the pipe
// closed at the first byte past the limit.
struct Capture {
    UniqueFd fd;
    size_t limit;
    bool close_when_cut { false };
    std::string bytes;
    bool cut { false };
};

// Reads what is there; closes the pipe at its end. 0 or the errno of a failed read.
int read_available(Capture& capture)
{
    char buffer[READ_CHUNK];
    ssize_t count = ::read(capture.fd.get(), buffer, sizeof buffer);
    if (count < 0)
        return errno == EINTR || errno == EAGAIN ? 0 : errno;
    if (count == 0) {
        capture.fd.reset();
        return 0;
    }
    size_t kept = std::min(size_t(count), capture.limit - capture.bytes.size());
    capture.bytes.append(buffer, kept);
    capture.cut |= kept < size_t(count);
    if (capture.cut && capture.close_when_cut)
        capture.fd.reset();
    return 0;
}

// The input still to be written. A child that stops reading it only closes the pipe.
struct Feed {
    UniqueFd fd;
    std::string_view rest;
};

void write_available(Feed& feed)
{
    ssize_t written = ::write(feed.fd.get(), feed.rest.data(), feed.rest.size());
    if (written < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (written > 0)
        feed.rest.remove_prefix(size_t(written));
    if (written < 0 || feed.rest.empty())
        feed.fd.reset();
}

// The three pipes of a run, serviced together so that no stream can stall another.
class Pipes {
public:
    Pipes(UniqueFd in, UniqueFd out, UniqueFd err, const RunOptions& options)
        : m_in { std::move(in), options.input }
        , m_out { std::move(out), options.output_limit, options.close_output_at_limit }
        , m_err { std::move(err), options.error_limit }
    {
        if (m_in.rest.empty())
            m_in.fd.reset();
        for (int fd : { m_in.fd.get(), m_out.fd.get(), m_err.fd.get() })
            detail::set_nonblocking(fd);
    }

    bool outputs_closed() const { return !m_out.fd && !m_err.fd; }
    void stop_input() { m_in.fd.reset(); }

    /// Waits until a pipe or `exit_fd` is ready, at most `wait_ms` (-1: no limit), then services
    /// the ready pipes.
    Result<void> service(int exit_fd, int stop_fd, int wait_ms)
    {
        pollfd fds[5];
        nfds_t count = 0;
        auto watch = [&](int fd, short events) {
            if (fd >= 0)
                fds[count++] = pollfd { .fd = fd, .events = events, .revents = 0 };
        };
        watch(m_in.fd.get(), POLLOUT);
        watch(m_out.fd.get(), POLLIN);
        watch(m_err.fd.get(), POLLIN);
        watch(exit_fd, POLLIN);
        watch(stop_fd, POLLIN);
        if (::poll(fds, count, wait_ms) < 0 && errno != EINTR)
            return Error(system_error_text(errno));
        for (nfds_t index = 0; index < count; ++index) {
            if (fds[index].revents != 0)
                ORVILAN_TRY(service_one(fds[index].fd));
        }
        return {};
    }

    Output output(ExitStatus status, bool timed_out, bool stopped)
    {
        return Output { .status = status,
            .standard_output = std::move(m_out.bytes),
            .standard_error = std::move(m_err.bytes),
            .output_cut = m_out.cut,
            .error_cut = m_err.cut,
            .timed_out = timed_out,
            .stopped = stopped };
    }

private:
    Result<void> service_one(int fd)
    {
        if (fd == m_in.fd.get())
            write_available(m_in);
        if (fd != m_out.fd.get() && fd != m_err.fd.get())
            return {};
        if (int error = read_available(fd == m_out.fd.get() ? m_out : m_err); error != 0)
            return Error(system_error_text(error));
        return {};
    }

    Feed m_in;
    Capture m_out;
    Capture m_err;
};

int poll_timeout(std::optional<Clock::time_point> until, bool polling_for_exit)
{
    int wait = -1;
    if (until) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
        wait = int(std::max<int64_t>(left.count(), 0));
    }
    const int interval = int(detail::EXIT_POLL_INTERVAL.count());
    if (polling_for_exit)
        wait = wait < 0 ? interval : std::min(wait, interval);
    return wait;
}

} // namespace

StopSwitch::StopSwitch()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_read = UniqueFd(ends[0]);
        m_write = UniqueFd(ends[1]);
    }
}

StopSwitch::~StopSwitch() = default;

void StopSwitch::stop()
{
    if (m_stopped.exchange(true))
        return;
    if (m_write) {
        char byte = 1;
        (void)!::write(m_write.get(), &byte, 1);
    }
}

bool StopSwitch::stopped() const
{
    return m_stopped.load();
}

Result<Output> run(const Command& command, const RunOptions& options)
{
    assert((options.input.empty() || command.standard_input == Stdio::Pipe) && "input needs a stdin pipe");
    if (options.stop && options.stop->stopped())
        return Error("the run of " + platform::quoted(command.program) + " was stopped before it started");
    Child child = ORVILAN_TRY(Child::spawn(command));
    return child.collect(options);
}

// The child stays a zombie until the final wait, so the group id cannot be reused before the
// timeout's kill.
Result<Output> Child::collect(const RunOptions& options)
{
    std::optional<Clock::time_point> until;
    if (options.timeout)
        until = Clock::now() + *options.timeout;
    detail::SigpipeBlock no_sigpipe;
    Pipes pipes(std::move(m_stdin), std::move(m_stdout), std::move(m_stderr), options);
    bool exited = false;
    bool timed_out = false;
    bool stopped = false;
    while (true) {
        exited = exited || has_exited_unreaped();
        if (exited && pipes.outputs_closed())
            break;
        if (!stopped && options.stop && options.stop->stopped()) {
            ORVILAN_TRY(kill_group(SIGKILL)); // reaped only below, so the group id is still ours
            stopped = true;
            pipes.stop_input();
            until = Clock::now() + DRAIN_AFTER_KILL;
            continue;
        }
        if (until && Clock::now() >= *until) {
            if (timed_out || stopped)
                break; // something that left the group still holds a pipe
            ORVILAN_TRY(kill_group(SIGKILL));
            timed_out = true;
            pipes.stop_input();
            until = Clock::now() + DRAIN_AFTER_KILL;
            continue;
        }
        // A stop switch without a pipe is looked at on the exit poll's interval.
        int stop_fd = options.stop && !stopped ? options.stop->fd() : -1;
        bool poll_often = (!exited && !m_exit_fd) || (options.stop && !stopped && stop_fd < 0);
        auto serviced
            = pipes.service(exited ? -1 : m_exit_fd.get(), stop_fd, poll_timeout(until, poll_often));
        if (!serviced)
            return std::move(serviced).error().context(
                "could not read the output of " + platform::quoted(m_program));
    }
    ExitStatus status = ORVILAN_TRY(wait());
    return pipes.output(status, timed_out, stopped);
}

} // namespace platform::process
