/*
 * Starts child processes with posix_spawn and follows each until it is reaped. Child::spawn checks
 * the command, builds the environment, finds the program and checks the working folder; then,
 * under the launch lock, it makes the pipes, spawns, and gives the new Child its end hook. From
 * there m_pid and m_status steer the rest: a positive pid without a status is a child still to be
 * reaped. Looking at a child leaves it a zombie, so that reap can drop the end hook while the pid
 * still belongs to it.
 */
#include "platform/process.hpp"

#include "platform/process_detail.hpp"
#include "platform/quote.hpp"
#include "platform/system_error.hpp"

#include <algorithm>
#include <cassert>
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

using detail::Clock;

namespace {

// Searched when the child's environment has no PATH at all, as with an Empty base and no change
// that sets one.
constexpr std::string_view DEFAULT_PATH = "/usr/local/bin:/usr/bin:/bin";

// Failures of spawn are wrapped here, and is_program_not_found recognises them by these opening
// words, so the two must change together.
Error start_error(const std::string& program, Error reason)
{
    return Error("could not start " + platform::quoted(program), std::move(reason));
}

// ---- the child's argument vector and environment ----

Result<void> check_no_nul(std::string_view text, std::string_view what)
{
    // exec takes C strings, which end at the first NUL: an argument "a\0b" would reach the child
    // as "a".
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
        // Entries are split at their first "=", so a name "A=B" set to "c" would become "A=B=c"
        // and read back as A with the value "B=c".
        if (change.name.empty() || change.name.find('=') != std::string::npos)
            return Error("the environment variable name " + platform::quoted(change.name) + " is invalid");
        ORVILAN_TRY(check_no_nul(change.name, "the environment variable name"));
        if (change.value)
            ORVILAN_TRY(check_no_nul(*change.value, "the value of " + change.name));
    }
    return {};
}

// "HOME=/root" gives "HOME"; an entry without "=" is its own name, since substr then takes the
// whole text.
std::string_view entry_name(std::string_view entry)
{
    return entry.substr(0, entry.find('='));
}

// The first PATH entry wins. The view points into `environment`, which must stay unchanged while
// it is used. A PATH that is set but empty is returned as empty, not replaced by the default, and
// the lookup then finds nothing.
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
    // A file that may not be executed does not end the search, as a later folder may hold a usable
    // one. It only turns the final reason from "program not found" into the text for EACCES.
    bool saw_unexecutable = false;
    while (!program.empty()) {
        // With "/usr/bin:bin:/bin" and "git" this tries /usr/bin/git, skips "bin", then tries
        // /bin/git. On the last entry `colon` is npos, so substr takes all that remains and the
        // loop ends below.
        size_t colon = path.find(':');
        std::string_view folder = path.substr(0, colon);
        if (folder.starts_with('/')) {
            std::string candidate = std::string(folder) + "/" + program;
            struct stat info { };
            // Folders pass an X_OK check too, so only regular files are considered.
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
        return Error(system_error_text(EACCES));
    return Error(std::string(PROGRAM_NOT_FOUND));
}

// The lookup uses the PATH the child will have, not the parent's. A name with a "/" is passed on
// untouched; when relative, it is resolved after the spawn's chdir action, thus in the child's
// working folder.
Result<std::string> resolve_program(const Command& command, const std::vector<std::string>& environment)
{
    if (command.program.find('/') != std::string::npos)
        return command.program;
    return find_on_path(command.program, path_variable(environment));
}

// Checked ahead of the spawn so that the error can name the folder. A chdir that fails inside
// posix_spawn yields only an error number, and spawn reports ENOENT as a missing program.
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
        return Error("working folder " + platform::quoted(folder.string()), Error(system_error_text(error)));
    return {};
}

// ---- descriptors ----

// Keeps our pipe ends off 0, 1 and 2, which a parent started without them would hand out, so the
// child's dup2 calls never overwrite one another.
Result<UniqueFd> above_standard_streams(UniqueFd fd)
{
    // If the parent runs without standard input, pipe2 may hand out 0; the copy gets the lowest
    // free number from 3 up, and the original closes as `fd` goes out of scope.
    if (fd.get() > 2)
        return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
        return Error(system_error_text(errno));
    return UniqueFd(moved);
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe()
{
    int fds[2];
    // Close-on-exec keeps these ends out of other programs. The child's own end still arrives,
    // because dup2 does not carry the flag over to the copy.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error("could not create a pipe", Error(system_error_text(errno)));
    // Both ends get an owner before either is moved, so a failure in the moves below closes them
    // both.
    UniqueFd read(fds[0]);
    UniqueFd write(fds[1]);
    return Pipe { ORVILAN_TRY(above_standard_streams(std::move(read))),
        ORVILAN_TRY(above_standard_streams(std::move(write))) };
}

// ---- posix_spawn plumbing ----

class SpawnSetup {
public:
    // Pairs each init with its destroy, so the early returns in spawn release both objects.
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

// A child leading its own group (and session, unless asked otherwise), with no blocked signals and
// every signal at its default action (our threads may block or ignore SIGPIPE, which children must not
// inherit).
void set_attributes(posix_spawnattr_t& attributes, Detach detach)
{
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    short placement = POSIX_SPAWN_SETSID;
    if (detach == Detach::Group) {
        // Group 0 means the child's own pid. With setsid the group id equals the pid as well, and
        // the kill(-pid) calls on a child depend on that.
        posix_spawnattr_setpgroup(&attributes, 0);
        placement = POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, short(placement | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

// `parent_end` goes to the Child. `child_end` must stay open until posix_spawn has run, then
// close: while the parent held a write end, its reader would never see the end of the output. Both
// stay empty for Null and Inherit.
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
    // Standard input flows towards the child, so there the parent keeps the write end; for the two
    // outputs it keeps the read end.
    if (child_fd == STDIN_FILENO)
        plan = StreamPlan { std::move(pipe.write), std::move(pipe.read) };
    else
        plan = StreamPlan { std::move(pipe.read), std::move(pipe.write) };
    posix_spawn_file_actions_adddup2(&actions, plan.child_end.get(), child_fd);
    return plan;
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

} // namespace

namespace detail {

namespace {
sigset_t only_sigpipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool sigpipe_pending()
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}
} // namespace

SigpipeBlock::SigpipeBlock()
    : m_was_pending(sigpipe_pending())
{
    // Blocking comes after the look at pending signals in the initialiser, so the destructor can
    // tell a SIGPIPE of our own writes from one that was already waiting.
    const sigset_t pipe_only = only_sigpipe();
    pthread_sigmask(SIG_BLOCK, &pipe_only, &m_old_mask);
}

SigpipeBlock::~SigpipeBlock()
{
    // A SIGPIPE that was pending beforehand belongs to someone else and is left alone. The zero
    // timeout makes sigtimedwait take what is there without waiting.
    if (!m_was_pending && sigpipe_pending()) {
        const sigset_t pipe_only = only_sigpipe();
        const timespec no_wait {};
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) { }
    }
    // Must come last: with the signal unblocked while still pending, it would be delivered, and
    // its default action ends the process.
    pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
}

void set_nonblocking(int fd)
{
    // Streams that are not pipes have no descriptor and are skipped. Reading the flags first keeps
    // the others that are set.
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace detail

std::vector<std::string> child_environment(
    BaseEnvironment base, const std::vector<EnvironmentChange>& changes)
{
    std::vector<std::string> entries;
    if (base == BaseEnvironment::Inherited) {
        for (char** entry = environ; entry && *entry; ++entry)
            entries.emplace_back(*entry);
    }
    for (const EnvironmentChange& change : changes) {
        // Old entries go before the new one is added, so a changed name appears once and the last
        // change wins: A=1 with changes A=2, then A=3, leaves just A=3.
        std::erase_if(entries, [&](const std::string& entry) { return entry_name(entry) == change.name; });
        if (change.value)
            entries.push_back(change.name + "=" + *change.value);
    }
    return entries;
}

std::vector<char*> exec_pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    // Room for the closing null pointer as well. The pointers lead into the strings themselves, so
    // spawn calls this only once its lists are complete.
    result.reserve(texts.size() + 1);
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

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
    // Gives "KILL" for 9, hence the added "SIG"; signals without an abbreviation give null and are
    // shown by number alone.
    const char* name = sigabbrev_np(*signal);
    std::string text = "signal " + std::to_string(*signal);
    return name ? text + " (SIG" + name + ")" : text;
}

bool is_program_not_found(const Error& error)
{
    // A missing program gives exactly two links, the start message and the reason. A bad working
    // folder adds a link of its own and so does not match.
    const auto& chain = error.chain();
    return chain.size() == 2 && chain.front().starts_with("could not start ")
        && chain.back() == PROGRAM_NOT_FOUND;
}

Result<Child> Child::spawn(const Command& command)
{
    const std::string& name = command.program;
    if (auto checked = check_command(command); !checked)
        return start_error(name, std::move(checked).error());
    std::vector<std::string> environment = child_environment(command.base_environment, command.environment);
    auto program = resolve_program(command, environment);
    if (!program)
        return start_error(name, std::move(program).error());
    if (command.working_folder) {
        if (auto usable = check_working_folder(*command.working_folder); !usable)
            return start_error(name, std::move(usable).error());
    }

    // Held until the function returns, which covers the pipes, the spawn and the end hook: nobody
    // who takes the lock can find a started child without its hook.
    auto guard = launch_lock();
    SpawnSetup setup;
    set_attributes(setup.m_attributes, command.detach);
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
    // File actions run in the order they were added. This one has to follow the dup2 calls, whose
    // sources are numbered 3 or higher and would otherwise be closed too early.
    posix_spawn_file_actions_addclosefrom_np(&setup.m_actions, 3);

    // The child sees the name as written in argv[0], while the resolved path is what gets
    // executed.
    std::vector<std::string> argument_texts { command.program };
    argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv = exec_pointers(argument_texts);
    std::vector<char*> envp = exec_pointers(environment);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so errno is not consulted.
    int failed = ::posix_spawn(
        &pid, program->c_str(), &setup.m_actions, &setup.m_attributes, argv.data(), envp.data());
    if (failed != 0)
        return start_error(
            name, Error(failed == ENOENT ? std::string(PROGRAM_NOT_FOUND) : system_error_text(failed)));
    UniqueFd exit_fd(open_exit_fd(pid));
    Child child(name, pid, std::move(exit_fd), std::move(streams[0].parent_end),
        std::move(streams[1].parent_end), std::move(streams[2].parent_end));
    // The child leads its own group; its pid stays reserved until it is reaped.
    child.m_end = EndHook([group = pid](bool force) { ::kill(-group, force ? SIGKILL : SIGTERM); });
    return child;
}

Child::Child(std::string program, pid_t pid, UniqueFd exit_fd, UniqueFd in, UniqueFd out, UniqueFd err)
    : m_program(std::move(program))
    , m_pid(pid)
    , m_exit_fd(std::move(exit_fd))
    , m_stdin(std::move(in))
    , m_stdout(std::move(out))
    , m_stderr(std::move(err))
{
}

// The source's pid becomes -1, which makes its destructor do nothing; otherwise it would kill the
// child that has just moved here.
Child::Child(Child&& other) noexcept
    : m_program(std::move(other.m_program))
    , m_pid(std::exchange(other.m_pid, -1))
    , m_status(other.m_status)
    , m_exit_fd(std::move(other.m_exit_fd))
    , m_stdin(std::move(other.m_stdin))
    , m_stdout(std::move(other.m_stdout))
    , m_stderr(std::move(other.m_stderr))
    , m_end(std::move(other.m_end))
{
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this == &other)
        return *this;
    // The child held so far is killed and reaped before its pid is overwritten, after which
    // nothing could reach it.
    dispose();
    m_program = std::move(other.m_program);
    m_pid = std::exchange(other.m_pid, -1);
    m_status = other.m_status;
    m_exit_fd = std::move(other.m_exit_fd);
    m_stdin = std::move(other.m_stdin);
    m_stdout = std::move(other.m_stdout);
    m_stderr = std::move(other.m_stderr);
    m_end = std::move(other.m_end);
    return *this;
}

Child::~Child()
{
    dispose();
}

void Child::dispose()
{
    // Without a pid there is nothing to end, and negating -1 or 0 would aim kill at other
    // processes. Once a status is stored the child has been reaped, and its number may already be
    // in use elsewhere.
    if (m_pid <= 0 || m_status)
        return;
    ::kill(-m_pid, SIGKILL);
    (void)reap();
}

Result<ExitStatus> Child::reap()
{
    siginfo_t info {};
    // Blocks until the child has exited but leaves it a zombie. The hook can then be dropped while
    // the pid is still reserved; the waitpid below frees the number.
    while (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) { }
    m_end.reset();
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

Error Child::wait_error(int error) const
{
    return Error("could not wait for " + platform::quoted(m_program), Error(system_error_text(error)));
}

// A moved-from child has no pid: kill(-pid) and waitpid(pid) would then reach other processes.
Result<void> Child::check_owned() const
{
    assert(m_pid > 0 && "use of a moved-from Child");
    if (m_pid <= 0)
        return Error("the child of " + platform::quoted(m_program) + " was moved away");
    return {};
}

Result<void> Child::kill_group(int signal)
{
    ORVILAN_TRY(check_owned());
    if (::kill(-m_pid, signal) == 0 || errno == ESRCH)
        return {};
    return Error(
        "could not signal the group of " + platform::quoted(m_program), Error(system_error_text(errno)));
}

Result<std::optional<ExitStatus>> Child::try_wait()
{
    // A child can be reaped only once, so later calls answer from the stored status.
    if (m_status)
        return m_status;
    ORVILAN_TRY(check_owned());
    siginfo_t info {};
    int looked = 0;
    do {
        looked = ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (looked != 0 && errno == EINTR);
    if (looked != 0)
        return wait_error(errno);
    // With WNOHANG, waitid also succeeds when nothing has exited yet; the zeroed si_pid is what
    // tells the two cases apart.
    if (info.si_pid == 0)
        return std::optional<ExitStatus> {};
    return std::optional(ORVILAN_TRY(reap()));
}

Result<ExitStatus> Child::wait()
{
    if (m_status)
        return *m_status;
    ORVILAN_TRY(check_owned());
    return reap();
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // The child is looked at before the clock is judged, so even a timeout of zero reports one
        // that has already exited.
        auto status = ORVILAN_TRY(try_wait());
        auto now = Clock::now();
        if (status || now >= deadline)
            return status;
        // Rounded up, as 0.4 ms cut down to 0 would make poll return at once and the loop spin
        // until the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (m_exit_fd) {
            pollfd exit { .fd = m_exit_fd.get(), .events = POLLIN, .revents = 0 };
            ::poll(&exit, 1, int(left.count()));
        } else {
            // With 12 ms left and an interval of 5 ms this sleeps about 5, 5 and 2 ms, looking at
            // the child after each.
            std::this_thread::sleep_for(std::min(left, detail::EXIT_POLL_INTERVAL));
        }
    }
}

// Leaves the child a zombie, so its pid (and group id) cannot be reused before the final wait.
bool Child::has_exited_unreaped()
{
    if (m_status)
        return true;
    siginfo_t info {};
    // An interrupted look counts as still running; other failures count as exited, so that a
    // caller does not wait for a child that can no longer be observed.
    if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;
    return info.si_pid != 0;
}

Result<void> write_all(int fd, std::string_view bytes)
{
    detail::SigpipeBlock no_sigpipe;
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        // Reached when the descriptor is non-blocking and the pipe is full. The wait has no time
        // limit: it lasts until the reader makes room or goes away.
        if (written < 0 && errno == EAGAIN) {
            pollfd ready { .fd = fd, .events = POLLOUT, .revents = 0 };
            ::poll(&ready, 1, -1);
            continue;
        }
        if (written < 0)
            return Error(system_error_text(errno));
        // A write may take only part: of 100000 bytes a pipe might accept 65536, and the next
        // round sends the other 34464.
        bytes.remove_prefix(size_t(written));
    }
    return {};
}

} // namespace platform::process
