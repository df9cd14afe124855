#include "canvas/terminal/pty.hpp"

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "platform/thread.hpp"
#include "shell/process_launch.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace canvas::terminal::pty {
namespace {

using platform::UniqueFd;

constexpr std::array RESET_SIGNALS { SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGPIPE, SIGHUP,
    SIGTERM, SIGWINCH };
constexpr size_t STAT_LIMIT = 4096;

Error os_error(int error)
{
    return Error(platform::system_error_text(error));
}

// The child's dup2 onto 0, 1 and 2 must never land on one of our own descriptors, and a
// descriptor dup2'd onto itself would keep its close-on-exec flag.
Result<UniqueFd> above_standard_streams(UniqueFd fd)
{
    if (fd.get() > 2)
        return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
        return os_error(errno);
    return UniqueFd(moved);
}

Result<void> set_close_on_exec(int fd)
{
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
        return os_error(errno);
    return {};
}

Result<void> set_non_blocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return os_error(errno);
    return {};
}

Result<UniqueFd> duplicate(int fd)
{
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return os_error(errno);
    return UniqueFd(copy);
}

winsize window_size(Size size)
{
    return winsize { .ws_row = std::max<uint16_t>(size.rows, 1),
        .ws_col = std::max<uint16_t>(size.columns, 1),
        .ws_xpixel = 0,
        .ws_ypixel = 0 };
}

// Everything the child needs, made before the fork: between fork and exec only async-signal-safe
// calls are allowed, so nothing there may allocate.
struct ChildPlan {
    std::vector<std::string> argument_texts;
    std::vector<std::string> environment_texts;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::optional<std::string> folder;
};

[[noreturn]] void fail_in_child(int report)
{
    int error = errno;
    ssize_t written;
    do
        written = ::write(report, &error, sizeof error);
    while (written < 0 && errno == EINTR);
    ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan, int terminal, int report)
{
    for (int stream = 0; stream < 3; ++stream) {
        if (::dup2(terminal, stream) < 0)
            fail_in_child(report);
    }
    if (plan.folder && ::chdir(plan.folder->c_str()) < 0)
        fail_in_child(report);
    if (::setsid() < 0)
        fail_in_child(report);
    if (::ioctl(0, TIOCSCTTY, 0) < 0)
        fail_in_child(report);
    struct sigaction default_action { };
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal : RESET_SIGNALS) {
        if (::sigaction(signal, &default_action, nullptr) < 0)
            fail_in_child(report);
    }
    sigset_t nothing;
    sigemptyset(&nothing);
    if (::sigprocmask(SIG_SETMASK, &nothing, nullptr) < 0)
        fail_in_child(report);
    // Descriptors that other libraries opened without close-on-exec must not reach the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    fail_in_child(report);
}

struct Member {
    pid_t pid;
    uint64_t start_time;
};

// Session id (field 6) and start time (field 22) of /proc/<pid>/stat; the fields are counted after
// the command name, which may itself hold spaces and parentheses.
std::optional<std::pair<pid_t, uint64_t>> session_and_start(pid_t pid)
{
    auto stat = platform::files::read_bytes("/proc/" + std::to_string(pid) + "/stat", STAT_LIMIT);
    if (!stat)
        return std::nullopt;
    size_t close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    std::array<std::string_view, 20> fields;
    size_t count = 0;
    while (count < fields.size()) {
        size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        size_t end = rest.find(' ');
        fields[count++] = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (count < fields.size())
        return std::nullopt;
    pid_t session = 0;
    uint64_t start_time = 0;
    const std::string_view session_text = fields[3], start_text = fields[19];
    if (std::from_chars(session_text.data(), session_text.data() + session_text.size(), session).ec
            != std::errc {}
        || std::from_chars(start_text.data(), start_text.data() + start_text.size(), start_time).ec
            != std::errc {})
        return std::nullopt;
    return std::pair { session, start_time };
}

std::vector<Member> session_members(pid_t sid)
{
    std::vector<Member> members;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return members;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        const char* name = entry->d_name;
        const char* end = name + std::strlen(name);
        if (std::from_chars(name, end, pid).ptr != end || pid <= 1 || pid == self)
            continue;
        auto found = session_and_start(pid);
        if (found && found->first == sid)
            members.push_back(Member { pid, found->second });
    }
    ::closedir(proc);
    return members;
}

bool still_there(const Member& member)
{
    auto found = session_and_start(member.pid);
    return found && found->second == member.start_time;
}

// The group and session ids stay reserved while any of their processes lives, so as long as one
// process recorded at the drop is still there, `pid` still names our session and no reused number.
void kill_group_if_there(pid_t pid, const std::vector<Member>& recorded)
{
    if (pid < 2 || std::none_of(recorded.begin(), recorded.end(), still_there))
        return;
    if (::killpg(pid, 0) == 0)
        ::killpg(pid, SIGKILL);
    for (const Member& member : session_members(pid))
        ::kill(member.pid, SIGKILL);
}

// The master is non-blocking (a writer must not sit in write() after the program is gone), so both
// threads wait in poll() instead.
void wait_until(int fd, short events)
{
    pollfd ready { .fd = fd, .events = events, .revents = 0 };
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) { }
}

bool hung_up(int fd)
{
    pollfd ready { .fd = fd, .events = POLLOUT, .revents = 0 };
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void read_output(UniqueFd master, std::shared_ptr<Heard> heard)
{
    // A program that floods its terminal keeps this thread busy for as long as it runs; on a shared
    // core the window's frames go first, and the program waits on a full terminal meanwhile.
    platform::lower_current_thread_priority();
    std::vector<char> buffer(READ_CHUNK);
    while (true) {
        ssize_t got = ::read(master.get(), buffer.data(), buffer.size());
        if (got > 0) {
            heard->printed(std::string_view(buffer.data(), size_t(got)));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN) {
            wait_until(master.get(), POLLIN);
            continue;
        }
        break; // end of file, or EIO once nothing holds the terminal side open
    }
    heard->drained();
}

// Linux lets a master take bytes after its terminal side closed, until its buffer fills and the
// write blocks for good; a hung-up terminal therefore fails the write here.
bool write_all(int fd, std::string_view bytes)
{
    if (hung_up(fd))
        return false;
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(size_t(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && errno == EAGAIN) {
            wait_until(fd, POLLOUT); // the program is not reading its input yet
            if (hung_up(fd))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// An answer for a program that has left the foreground since it asked is dropped: the program that
// reads the terminal now (the shell, once a `cat` of queries ends) would take it for typing.
void write_input(UniqueFd master, Input input, std::shared_ptr<Heard> heard)
{
    while (auto message = input.recv()) {
        const bool stale = message->asker > 0 && ::tcgetpgrp(master.get()) != message->asker;
        if (!stale && !write_all(master.get(), message->bytes))
            return; // the queued rest is never written; dropping `input` tells the senders
        heard->typed(message->bytes.size());
    }
}

// Until the program is reaped, the application's end reaches its whole session as a terminal that
// goes away does: a hang-up first, then SIGKILL.
platform::process::EndHook session_end(pid_t pid)
{
    return platform::process::EndHook([pid](bool force) {
        int signal = force ? SIGKILL : SIGHUP;
        for (const Member& member : session_members(pid)) {
            ::kill(member.pid, signal);
            if (!force)
                ::kill(member.pid, SIGCONT);
        }
        ::killpg(pid, signal);
        if (!force)
            ::killpg(pid, SIGCONT);
    });
}

struct Started {
    pid_t pid;
    platform::process::EndHook live;
};

// Forks and waits until the child has executed the program or reported the step that failed.
Result<Started> spawn(const ChildPlan& plan, int terminal)
{
    int report_fds[2];
    if (::pipe2(report_fds, O_CLOEXEC) != 0)
        return os_error(errno);
    UniqueFd report_read(report_fds[0]);
    UniqueFd report_write(report_fds[1]);
    report_write = ORVILAN_TRY(above_standard_streams(std::move(report_write)));

    auto guard = process_launch::child_launch_guard();
    pid_t pid = ::fork();
    if (pid < 0)
        return os_error(errno);
    if (pid == 0)
        run_child(plan, terminal, report_write.get());
    report_write.reset();
    int child_error = 0;
    ssize_t got;
    do
        got = ::read(report_read.get(), &child_error, sizeof child_error);
    while (got < 0 && errno == EINTR);
    if (got == 0) {
        // Held before the launch lock goes, so that the application's end cannot miss it.
        platform::process::EndHook live = session_end(pid);
        return Started { pid, std::move(live) };
    }
    guard.unlock();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return os_error(got == sizeof child_error ? child_error : EIO);
}

void wait_for_child(pid_t pid, std::shared_ptr<Heard> heard, platform::process::EndHook live)
{
    siginfo_t exited {};
    while (::waitid(P_PID, id_t(pid), &exited, WEXITED | WNOWAIT) != 0 && errno == EINTR) { }
    live.reset(); // the number may name another process once reaped
    int status = 0;
    pid_t reaped;
    do
        reaped = ::waitpid(pid, &status, 0);
    while (reaped < 0 && errno == EINTR);
    std::optional<int32_t> code;
    if (reaped == pid && WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (reaped == pid && WIFSIGNALED(status))
        code = 128 + WTERMSIG(status);
    heard->ended(code);
}

template <typename Body> Result<void> start_detached(std::string name, Body body)
{
    auto thread = ORVILAN_TRY(platform::NamedThread::spawn(std::move(name), std::move(body)));
    thread.detach();
    return {};
}

Result<void> start_threads(
    int master, pid_t pid, Input input, const std::shared_ptr<Heard>& heard, platform::process::EndHook& live)
{
    UniqueFd reader_end = ORVILAN_TRY(duplicate(master));
    ORVILAN_TRY(start_detached("orvilan-terminal-read",
        [fd = std::move(reader_end), heard]() mutable { read_output(std::move(fd), std::move(heard)); }));
    UniqueFd writer_end = ORVILAN_TRY(duplicate(master));
    ORVILAN_TRY(start_detached(
        "orvilan-terminal-write", [fd = std::move(writer_end), input = std::move(input), heard]() mutable {
            write_input(std::move(fd), std::move(input), std::move(heard));
        }));
    return start_detached("orvilan-terminal-wait", [pid, heard, live = std::move(live)]() mutable {
        wait_for_child(pid, std::move(heard), std::move(live));
    });
}

} // namespace

Result<Pty> Pty::start(const std::string& program, const std::vector<std::string>& args,
    const std::optional<std::filesystem::path>& cwd,
    const std::vector<std::pair<std::string, std::string>>& env, Size size, Input input,
    std::shared_ptr<Heard> heard)
{
    winsize initial = window_size(size);
    int master_fd = -1;
    int terminal_fd = -1;
    if (::openpty(&master_fd, &terminal_fd, nullptr, nullptr, &initial) != 0)
        return os_error(errno);
    UniqueFd master(master_fd);
    UniqueFd terminal(terminal_fd);
    ORVILAN_TRY(set_close_on_exec(master.get()));
    ORVILAN_TRY(set_close_on_exec(terminal.get()));
    ORVILAN_TRY(set_non_blocking(master.get()));
    master = ORVILAN_TRY(above_standard_streams(std::move(master)));
    terminal = ORVILAN_TRY(above_standard_streams(std::move(terminal)));

    ChildPlan plan;
    plan.argument_texts.push_back(program);
    plan.argument_texts.insert(plan.argument_texts.end(), args.begin(), args.end());
    std::vector<platform::process::EnvironmentChange> changes;
    for (const auto& [name, value] : env)
        changes.push_back(platform::process::EnvironmentChange { name, value });
    plan.environment_texts
        = platform::process::child_environment(platform::process::BaseEnvironment::Inherited, changes);
    plan.argv = platform::process::exec_pointers(plan.argument_texts);
    plan.envp = platform::process::exec_pointers(plan.environment_texts);
    if (cwd)
        plan.folder = cwd->string();
    auto [pid, live] = ORVILAN_TRY(spawn(plan, terminal.get()));
    terminal.reset();

    if (auto started = start_threads(master.get(), pid, std::move(input), heard, live); !started) {
        // The caller gets no Pty to drop and no waiter runs, so end and reap the program here.
        live.reset();
        ::killpg(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        return std::move(started).error();
    }
    return Pty(std::make_shared<const UniqueFd>(std::move(master)), pid);
}

Pty::Pty(std::shared_ptr<const UniqueFd> master, pid_t pid)
    : m_master(std::move(master))
    , m_pid(pid)
{
}

Pty::Pty(Pty&& other) noexcept
    : m_master(std::move(other.m_master))
    , m_pid(std::exchange(other.m_pid, -1))
{
}

Pty& Pty::operator=(Pty&& other) noexcept
{
    if (this != &other) {
        close();
        m_master = std::move(other.m_master);
        m_pid = std::exchange(other.m_pid, -1);
    }
    return *this;
}

Pty::~Pty()
{
    close();
}

Result<void> Pty::set_size(Size size) const
{
    if (!m_master)
        return Error("the terminal is closed");
    winsize next = window_size(size);
    if (::ioctl(m_master->get(), TIOCSWINSZ, &next) != 0)
        return os_error(errno);
    return {};
}

void Pty::close()
{
    const pid_t pid = std::exchange(m_pid, -1);
    if (pid >= 2) {
        std::vector<Member> members = session_members(pid);
        ::killpg(pid, SIGHUP);
        ::killpg(pid, SIGCONT);
        for (const Member& member : members) {
            ::kill(member.pid, SIGHUP);
            ::kill(member.pid, SIGCONT);
        }
        // The application may end before the grace does: its end then kills what is left at once.
        platform::process::EndHook ending([pid, members](bool force) {
            if (force)
                kill_group_if_there(pid, members);
        });
        auto later = [pid, members, ending = std::move(ending)]() mutable {
            std::this_thread::sleep_for(KILL_GRACE);
            kill_group_if_there(pid, members);
            ending.reset();
        };
        if (!start_detached("orvilan-terminal-end", std::move(later)))
            kill_group_if_there(pid, members);
    }
    m_master.reset();
}

} // namespace canvas::terminal::pty
