#include "platform/process.hpp"

#include "platform/quote.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform::process {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t READ_CHUNK = 64 * 1024;
// Without an exit descriptor the run loop looks at the child this often.
constexpr std::chrono::milliseconds EXIT_POLL_INTERVAL { 5 };
// After the timeout's kill, a process that escaped the group may still hold a pipe: stop then.
constexpr std::chrono::milliseconds DRAIN_AFTER_KILL { 500 };
constexpr std::string_view DEFAULT_PATH = "/usr/local/bin:/usr/bin:/bin";

// English whatever the locale, so sentences stay in one language.
std::string system_text(int error)
{
    const char* text = strerrordesc_np(error);
    return text ? text : "error " + std::to_string(error);
}

Error start_error(const std::string& program, Error reason)
{
    return Error("could not start " + platform::quoted(program), std::move(reason));
}

// ---- the child's argument vector and environment ----

Result<void> check_no_nul(std::string_view text, std::string_view what)
{
    if (text.find('\0') != std::string_view::npos)
        return Error(std::string(what) + " " + platform::quoted(text) + " holds a NUL byte");
    return {};
}

Result<void> check_command(const Command& command)
{
    ORVILAN_TRY(check_no_nul(command.program, "the program name"));
    for (const std::string& argument : command.arguments)
        ORVILAN_TRY(check_no_nul(argument, "the argument"));
    for (const EnvironmentChange& change : command.environment) {
        if (change.name.empty() || change.name.find('=') != std::string::npos)
            return Error("the environment variable name " + platform::quoted(change.name) + " is invalid");
        ORVILAN_TRY(check_no_nul(change.name, "the environment variable name"));
        if (change.value)
            ORVILAN_TRY(check_no_nul(*change.value, "the value of " + change.name));
    }
    return {};
}

std::string_view entry_name(std::string_view entry)
{
    return entry.substr(0, entry.find('='));
}

std::vector<std::string> build_environment(const Command& command)
{
    std::vector<std::string> entries;
    if (command.base_environment == BaseEnvironment::Inherited) {
        for (char** entry = environ; entry && *entry; ++entry)
            entries.emplace_back(*entry);
    }
    for (const EnvironmentChange& change : command.environment) {
        std::erase_if(entries, [&](const std::string& entry) { return entry_name(entry) == change.name; });
        if (change.value)
            entries.push_back(change.name + "=" + *change.value);
    }
    return entries;
}

std::string_view path_variable(const std::vector<std::string>& environment)
{
    for (const std::string& entry : environment) {
        if (entry_name(entry) == "PATH")
            return std::string_view(entry).substr(5);
    }
    return DEFAULT_PATH;
}

// Relative PATH entries are skipped: a child started in a repository must not run a program
// that the repository planted there.
Result<std::string> find_on_path(const std::string& program, std::string_view path)
{
    bool saw_unexecutable = false;
    while (!program.empty()) {
        size_t colon = path.find(':');
        std::string_view folder = path.substr(0, colon);
        if (folder.starts_with('/')) {
            std::string candidate = std::string(folder) + "/" + program;
            struct stat info { };
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                if (::access(candidate.c_str(), X_OK) == 0)
                    return candidate;
                saw_unexecutable = true;
            }
        }
        if (colon == std::string_view::npos)
            break;
        path.remove_prefix(colon + 1);
    }
    if (saw_unexecutable)
        return Error(system_text(EACCES));
    return Error(std::string(PROGRAM_NOT_FOUND));
}

Result<std::string> resolve_program(const Command& command, const std::vector<std::string>& environment)
{
    if (command.program.find('/') != std::string::npos)
        return command.program;
    return find_on_path(command.program, path_variable(environment));
}

Result<void> check_working_folder(const std::filesystem::path& folder)
{
    struct stat info { };
    int error = 0;
    if (::stat(folder.c_str(), &info) != 0)
        error = errno;
    else if (!S_ISDIR(info.st_mode))
        error = ENOTDIR;
    else if (::access(folder.c_str(), X_OK) != 0)
        error = errno;
    if (error != 0)
        return Error("working folder " + platform::quoted(folder.string()), Error(system_text(error)));
    return {};
}

// ---- descriptors ----

// Keeps our pipe ends off 0, 1 and 2, which a parent started without them would hand out, so the
// child's dup2 calls never overwrite one another.
Result<UniqueFd> above_standard_streams(UniqueFd fd)
{
    if (fd.get() > 2)
        return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
        return Error(system_text(errno));
    return UniqueFd(moved);
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error("could not create a pipe", Error(system_text(errno)));
    UniqueFd read(fds[0]);
    UniqueFd write(fds[1]);
    return Pipe { ORVILAN_TRY(above_standard_streams(std::move(read))),
        ORVILAN_TRY(above_standard_streams(std::move(write))) };
}

void set_nonblocking(int fd)
{
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// ---- posix_spawn plumbing ----

class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

// A child of its own session, with no blocked signals and every signal at its default action
// (our threads may block or ignore SIGPIPE, which children must not inherit).
void set_attributes(posix_spawnattr_t& attributes)
{
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

struct StreamPlan {
    UniqueFd parent_end;
    UniqueFd child_end;
};

Result<StreamPlan> plan_stream(Stdio mode, int child_fd, posix_spawn_file_actions_t& actions)
{
    if (mode == Stdio::Null) {
        int flags = child_fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        posix_spawn_file_actions_addopen(&actions, child_fd, "/dev/null", flags, 0);
        return StreamPlan {};
    }
    if (mode == Stdio::Inherit)
        return StreamPlan {};
    Pipe pipe = ORVILAN_TRY(make_pipe());
    StreamPlan plan;
    if (child_fd == STDIN_FILENO)
        plan = StreamPlan { std::move(pipe.write), std::move(pipe.read) };
    else
        plan = StreamPlan { std::move(pipe.read), std::move(pipe.write) };
    posix_spawn_file_actions_adddup2(&actions, plan.child_end.get(), child_fd);
    return plan;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Called directly: glibc 2.36 declares pidfd_open without C linkage. -1 on kernels without it.
int open_exit_fd(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

std::optional<ExitStatus> decode_status(int status)
{
    if (WIFEXITED(status))
        return ExitStatus { .exit_code = WEXITSTATUS(status) };
    if (WIFSIGNALED(status))
        return ExitStatus { .signal = WTERMSIG(status) };
    return std::nullopt;
}

// Blocks SIGPIPE on this thread while it writes to pipes; a SIGPIPE raised meanwhile is taken
// back before the mask is restored, so a closed reader shows as EPIPE and nothing else.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_only, &m_old_mask);
    }
    ~SigpipeBlock()
    {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        if (!m_was_pending && sigismember(&pending, SIGPIPE) == 1) {
            const timespec no_wait {};
            while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) { }
        }
        pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t m_old_mask {};
    bool m_was_pending { false };
};

} // namespace

std::unique_lock<std::recursive_mutex> launch_lock()
{
    static std::recursive_mutex s_launch_mutex;
    return std::unique_lock(s_launch_mutex);
}

std::string ExitStatus::text() const
{
    if (exit_code)
        return "exit code " + std::to_string(*exit_code);
    if (!signal)
        return "unknown status";
    const char* name = sigabbrev_np(*signal);
    std::string text = "signal " + std::to_string(*signal);
    return name ? text + " (SIG" + name + ")" : text;
}

bool is_program_not_found(const Error& error)
{
    const auto& chain = error.chain();
    return chain.size() == 2 && chain.front().starts_with("could not start ")
        && chain.back() == PROGRAM_NOT_FOUND;
}

// Lets `spawn` fill a child's pipes without widening the public interface.
struct ChildParts {
    static Child make(std::string program, pid_t pid, UniqueFd exit_fd, StreamPlan (&streams)[3])
    {
        Child child(std::move(program), pid, std::move(exit_fd));
        child.m_stdin = std::move(streams[0].parent_end);
        child.m_stdout = std::move(streams[1].parent_end);
        child.m_stderr = std::move(streams[2].parent_end);
        return child;
    }
};

Result<Child> Child::spawn(const Command& command)
{
    const std::string& name = command.program;
    if (auto checked = check_command(command); !checked)
        return start_error(name, std::move(checked).error());
    std::vector<std::string> environment = build_environment(command);
    auto program = resolve_program(command, environment);
    if (!program)
        return start_error(name, std::move(program).error());
    if (command.working_folder) {
        if (auto usable = check_working_folder(*command.working_folder); !usable)
            return start_error(name, std::move(usable).error());
    }

    auto guard = launch_lock();
    SpawnSetup setup;
    set_attributes(setup.m_attributes);
    StreamPlan streams[3];
    const Stdio modes[3] = { command.standard_input, command.standard_output, command.standard_error };
    for (int fd = 0; fd < 3; ++fd) {
        auto plan = plan_stream(modes[fd], fd, setup.m_actions);
        if (!plan)
            return start_error(name, std::move(plan).error());
        streams[fd] = std::move(*plan);
    }
    if (command.working_folder)
        posix_spawn_file_actions_addchdir_np(&setup.m_actions, command.working_folder->c_str());
    posix_spawn_file_actions_addclosefrom_np(&setup.m_actions, 3);

    std::vector<std::string> argument_texts { command.program };
    argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv = pointers(argument_texts);
    std::vector<char*> envp = pointers(environment);
    pid_t pid = -1;
    int failed = ::posix_spawn(
        &pid, program->c_str(), &setup.m_actions, &setup.m_attributes, argv.data(), envp.data());
    if (failed != 0)
        return start_error(
            name, Error(failed == ENOENT ? std::string(PROGRAM_NOT_FOUND) : system_text(failed)));
    UniqueFd exit_fd(open_exit_fd(pid));
    return ChildParts::make(name, pid, std::move(exit_fd), streams);
}

Child::Child(std::string program, pid_t pid, UniqueFd exit_fd)
    : m_program(std::move(program))
    , m_pid(pid)
    , m_exit_fd(std::move(exit_fd))
{
}

Child::Child(Child&& other) noexcept
    : m_program(std::move(other.m_program))
    , m_pid(std::exchange(other.m_pid, -1))
    , m_status(other.m_status)
    , m_exit_fd(std::move(other.m_exit_fd))
    , m_stdin(std::move(other.m_stdin))
    , m_stdout(std::move(other.m_stdout))
    , m_stderr(std::move(other.m_stderr))
{
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this == &other)
        return *this;
    dispose();
    m_program = std::move(other.m_program);
    m_pid = std::exchange(other.m_pid, -1);
    m_status = other.m_status;
    m_exit_fd = std::move(other.m_exit_fd);
    m_stdin = std::move(other.m_stdin);
    m_stdout = std::move(other.m_stdout);
    m_stderr = std::move(other.m_stderr);
    return *this;
}

Child::~Child()
{
    dispose();
}

void Child::dispose()
{
    if (m_pid <= 0 || m_status)
        return;
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    m_status = decode_status(status);
}

Error Child::wait_error(int error) const
{
    return Error("could not wait for " + platform::quoted(m_program), Error(system_text(error)));
}

Result<void> Child::kill_group(int signal)
{
    if (::kill(-m_pid, signal) == 0 || errno == ESRCH)
        return {};
    return Error("could not signal the group of " + platform::quoted(m_program), Error(system_text(errno)));
}

Result<std::optional<ExitStatus>> Child::try_wait()
{
    if (m_status)
        return m_status;
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(m_pid, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0)
        return wait_error(errno);
    if (reaped == 0)
        return std::optional<ExitStatus> {};
    m_status = decode_status(status);
    m_exit_fd.reset();
    return m_status;
}

Result<ExitStatus> Child::wait()
{
    if (m_status)
        return *m_status;
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(m_pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0)
        return wait_error(errno);
    m_status = decode_status(status);
    m_exit_fd.reset();
    return *m_status;
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (true) {
        auto status = ORVILAN_TRY(try_wait());
        auto now = Clock::now();
        if (status || now >= deadline)
            return status;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (m_exit_fd) {
            pollfd exit { .fd = m_exit_fd.get(), .events = POLLIN, .revents = 0 };
            ::poll(&exit, 1, int(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, EXIT_POLL_INTERVAL));
        }
    }
}

// Leaves the child a zombie, so its pid (and group id) cannot be reused before the final wait.
bool Child::has_exited_unreaped()
{
    if (m_status)
        return true;
    siginfo_t info {};
    if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;
    return info.si_pid != 0;
}

Result<void> write_all(int fd, std::string_view bytes)
{
    SigpipeBlock no_sigpipe;
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN) {
            pollfd ready { .fd = fd, .events = POLLOUT, .revents = 0 };
            ::poll(&ready, 1, -1);
            continue;
        }
        if (written < 0)
            return Error(system_text(errno));
        bytes.remove_prefix(size_t(written));
    }
    return {};
}

namespace {

// One output pipe being read into memory up to its limit.
struct Capture {
    UniqueFd fd;
    size_t limit;
    std::string bytes;
    bool cut { false };
};

// Reads what is there; closes the pipe at its end. False on a read error.
bool read_available(Capture& capture)
{
    char buffer[READ_CHUNK];
    ssize_t count = ::read(capture.fd.get(), buffer, sizeof buffer);
    if (count < 0)
        return errno == EINTR || errno == EAGAIN;
    if (count == 0) {
        capture.fd.reset();
        return true;
    }
    size_t kept = std::min(size_t(count), capture.limit - capture.bytes.size());
    capture.bytes.append(buffer, kept);
    capture.cut |= kept < size_t(count);
    return true;
}

// The input still to be written; a child that stops reading only closes the pipe.
struct Feed {
    UniqueFd fd;
    std::string_view rest;
};

void write_available(Feed& feed)
{
    ssize_t written = ::write(feed.fd.get(), feed.rest.data(), feed.rest.size());
    if (written < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (written < 0) {
        feed.fd.reset();
        return;
    }
    feed.rest.remove_prefix(size_t(written));
    if (feed.rest.empty())
        feed.fd.reset();
}

int poll_timeout(std::optional<Clock::time_point> until, bool polling_for_exit)
{
    int wait = -1;
    if (until) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
        wait = int(std::max<int64_t>(left.count(), 0));
    }
    if (polling_for_exit)
        wait = wait < 0 ? int(EXIT_POLL_INTERVAL.count()) : std::min(wait, int(EXIT_POLL_INTERVAL.count()));
    return wait;
}

} // namespace

Result<Output> run(const Command& command, const RunOptions& options)
{
    assert((options.input.empty() || command.standard_input == Stdio::Pipe) && "input needs a stdin pipe");
    Child child = ORVILAN_TRY(Child::spawn(command));
    return child.collect(options);
}

Result<Output> Child::collect(const RunOptions& options)
{
    const auto started = Clock::now();
    SigpipeBlock no_sigpipe;
    Capture out { std::move(m_stdout), options.output_limit };
    Capture err { std::move(m_stderr), options.error_limit };
    Feed in { std::move(m_stdin), options.input };
    if (in.rest.empty())
        in.fd.reset();
    for (int fd : { out.fd.get(), err.fd.get(), in.fd.get() })
        set_nonblocking(fd);

    std::optional<Clock::time_point> until;
    if (options.timeout)
        until = started + *options.timeout;
    bool timed_out = false;
    bool exited = false;
    while (true) {
        exited = exited || has_exited_unreaped();
        if (exited && !out.fd && !err.fd)
            break;
        if (until && Clock::now() >= *until) {
            if (timed_out)
                break; // something outside the group still holds a pipe
            ORVILAN_TRY(kill_group(SIGKILL));
            timed_out = true;
            in.fd.reset();
            until = Clock::now() + DRAIN_AFTER_KILL;
            continue;
        }
        pollfd fds[4];
        nfds_t count = 0;
        auto watch = [&](int fd, short events) {
            if (fd >= 0)
                fds[count++] = pollfd { .fd = fd, .events = events, .revents = 0 };
        };
        watch(out.fd.get(), POLLIN);
        watch(err.fd.get(), POLLIN);
        watch(in.fd.get(), POLLOUT);
        watch(exited ? -1 : m_exit_fd.get(), POLLIN);
        if (::poll(fds, count, poll_timeout(until, !exited && !m_exit_fd)) < 0 && errno != EINTR)
            return Error("could not watch " + platform::quoted(m_program), Error(system_text(errno)));
        for (nfds_t index = 0; index < count; ++index) {
            const pollfd& ready = fds[index];
            if (ready.revents == 0)
                continue;
            if (ready.fd == in.fd.get())
                write_available(in);
            else if (ready.fd == out.fd.get() || ready.fd == err.fd.get()) {
                Capture& capture = ready.fd == out.fd.get() ? out : err;
                if (!read_available(capture))
                    return Error("could not read the output of " + platform::quoted(m_program),
                        Error(system_text(errno)));
            }
        }
    }
    ExitStatus status = ORVILAN_TRY(wait());
    return Output { .status = status,
        .standard_output = std::move(out.bytes),
        .standard_error = std::move(err.bytes),
        .output_cut = out.cut,
        .error_cut = err.cut,
        .timed_out = timed_out };
}

} // namespace platform::process
