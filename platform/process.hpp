// Child processes: started from an argument vector in a session of their own, run to completion
// with their output collected, or kept as a handle by the worker that owns them.
#pragma once

#include "platform/result.hpp"
#include "platform/unique_fd.hpp"
#include "platform/unique_fn.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform::process {

/// Held across one child launch. Every start in the process takes it (`Child::spawn` does so
/// itself; code that forks on its own, such as forkpty, takes it around the fork), so descriptors
/// opened for one launch never leak into another. It is recursive: holding it around a spawn is
/// harmless. Hold it only for the launch, never while a child runs.
[[nodiscard]] std::unique_lock<std::recursive_mutex> launch_lock();

enum class Stdio : uint8_t {
    Null, ///< the null device
    Pipe, ///< a pipe whose other end the parent keeps
    Inherit, ///< the parent's own descriptor
};

enum class BaseEnvironment : uint8_t {
    Inherited, ///< the process environment as it is at the launch
    Empty,
};

/// One change to the child's environment: set `name` to `value`, or remove it when `value` is empty.
struct EnvironmentChange {
    std::string name;
    std::optional<std::string> value;
};

/// The environment of a child: the process's own (when `base` is Inherited) with `changes` applied in
/// order, as "NAME=value" entries.
std::vector<std::string> child_environment(
    BaseEnvironment base, const std::vector<EnvironmentChange>& changes);

/// `texts` as the null-ended pointer array that exec takes; valid while `texts` is left unchanged.
std::vector<char*> exec_pointers(std::vector<std::string>& texts);

/// Where a child stands. Either way it leads a process group of its own, so its process group id is
/// its pid and `kill_group` reaches everything it started that stayed in the group.
enum class Detach : uint8_t {
    Session, ///< a new session (setsid), apart from this process's terminal
    /// A group within this process's session. Where the kernel schedules each session as one group
    /// (autogroup), a session of its own competes apart from this process, and on saturated cores such
    /// a group was seen to wait seconds for a turn: a helper that must keep pace with this process,
    /// such as a relay in front of its sockets, stays in its session.
    Group,
};

/// What to start.
struct Command {
    /// A name looked up on the child's PATH (only absolute PATH entries are searched), or a path
    /// when it holds a "/" (relative paths are resolved in the child's working folder).
    std::string program;
    /// argv[1..]; argv[0] is `program` as written.
    std::vector<std::string> arguments;
    /// The child's working folder; the parent's when empty.
    std::optional<std::filesystem::path> working_folder;
    BaseEnvironment base_environment { BaseEnvironment::Inherited };
    /// Applied in order on top of the base environment; PATH changes also steer the lookup.
    std::vector<EnvironmentChange> environment;
    Stdio standard_input { Stdio::Null };
    Stdio standard_output { Stdio::Pipe };
    Stdio standard_error { Stdio::Pipe };
    Detach detach { Detach::Session };
};

/// How a child ended: exactly one of the two is set.
struct ExitStatus {
    std::optional<int> exit_code;
    std::optional<int> signal;

    bool success() const { return exit_code == 0; }
    /// "exit code 1" or "signal 9 (SIGKILL)".
    std::string text() const;
    bool operator==(const ExitStatus&) const = default;
};

/// Lets an owner stop the runs of a worker it is about to let go of, so that its end never waits on a
/// child (a slow `git status`). Shared by the owner and the worker; `stop` may come from any thread.
class StopSwitch {
public:
    StopSwitch();
    ~StopSwitch();
    StopSwitch(const StopSwitch&) = delete;
    StopSwitch& operator=(const StopSwitch&) = delete;

    void stop();
    bool stopped() const;
    /// Readable once stopped; -1 when the system gave no pipe (a run then sees the stop at its next wake).
    int fd() const { return m_read.get(); }

private:
    std::atomic<bool> m_stopped { false };
    UniqueFd m_read;
    UniqueFd m_write;
};

struct RunOptions {
    /// Written to standard input (which must then be `Stdio::Pipe`), which is closed afterwards.
    /// A child that exits without reading it all is no error.
    std::string input;
    /// Bytes kept of each output; the rest is read and dropped, and the output marked as cut.
    size_t output_limit { 16 * 1024 * 1024 };
    size_t error_limit { 16 * 1024 * 1024 };
    /// Past `output_limit`, close standard output instead of reading on: a child that keeps
    /// writing gets SIGPIPE (or EPIPE) and typically fails, so a cut output does not come with a
    /// clean exit. What it wrote before the close may still let it end cleanly. Standard error is
    /// read to its end all the same.
    bool close_output_at_limit { false };
    /// After this long, counted from the start, the whole group is killed with SIGKILL (no
    /// SIGTERM first) and `timed_out` is set. Without it, run waits as long as the child runs or
    /// anything it left behind holds the output pipes open.
    std::optional<std::chrono::milliseconds> timeout;
    /// Once thrown, the group is killed with SIGKILL as at the timeout and `stopped` is set; a run whose
    /// switch is already thrown starts nothing and fails. Must outlive the run.
    const StopSwitch* stop { nullptr };
};

struct Output {
    ExitStatus status;
    std::string standard_output;
    std::string standard_error;
    bool output_cut { false };
    bool error_cut { false };
    bool timed_out { false };
    bool stopped { false };
};

/// Holds a way to end a child's processes for as long as they may run, so that the application's end can
/// end what their owners have not: `end(false)` asks them to stop, `end(true)` forces them. A launcher
/// takes the hook before it lets go of `launch_lock`; an owner drops it before it reaps its child, whose
/// number may name another process afterwards. Dropping waits for a call of `end` in progress.
class EndHook {
public:
    EndHook() = default;
    explicit EndHook(UniqueFn<void(bool force)> end);
    EndHook(EndHook&& other) noexcept;
    EndHook& operator=(EndHook&& other) noexcept;
    EndHook(const EndHook&) = delete;
    EndHook& operator=(const EndHook&) = delete;
    ~EndHook();
    void reset();

private:
    uint64_t m_id = 0;
};

/// The application's end: asks the processes of every held hook to stop, gives their owners up to
/// `grace` to reap them, then forces those still held. Returns how many were asked.
size_t end_children(std::chrono::milliseconds grace);

/// Starts the command and collects both outputs at once (no deadlock on large output), then reaps
/// the child. Blocks the calling thread: call it from a worker. Errors: the start error of
/// `Child::spawn`, or a failed read or wait.
Result<Output> run(const Command& command, const RunOptions& options = {});

/// A started child. The owner reads its pipes on its own worker thread (the descriptors are
/// blocking). Dropping a child that has not been waited for kills its group with SIGKILL and
/// reaps it, so no zombie stays behind. Until it is reaped, `end_children` reaches its group: SIGTERM
/// first, which lets a program such as git remove its lock files, then SIGKILL.
class Child {
public:
    /// Starts the command. A start that fails gives "could not start {program}: {reason}", whose
    /// last cause is the system's description of the error (or `PROGRAM_NOT_FOUND`).
    static Result<Child> spawn(const Command& command);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return m_pid; }
    pid_t process_group() const { return m_pid; }
    /// Our ends of the pipes; closed (not open) for streams that are not `Stdio::Pipe`. The owner
    /// may move them out; closing standard input tells the child that no more input comes.
    UniqueFd& standard_input() { return m_stdin; }
    UniqueFd& standard_output() { return m_stdout; }
    UniqueFd& standard_error() { return m_stderr; }
    /// Readable once the child has exited, for owners that poll it with their pipes; -1 when the
    /// system offers no such descriptor. Owned by the child.
    int exit_fd() const { return m_exit_fd.get(); }

    /// Sends `signal` to every process of the child's group; a group that has gone is no error.
    Result<void> kill_group(int signal);
    /// Reaps the child when it has exited; empty while it runs.
    Result<std::optional<ExitStatus>> try_wait();
    /// Waits at most `timeout`; empty when the child still runs then.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
    Result<ExitStatus> wait();

private:
    Child(std::string program, pid_t pid, UniqueFd exit_fd, UniqueFd in, UniqueFd out, UniqueFd err);
    void dispose();
    Result<void> check_owned() const;
    bool has_exited_unreaped();
    /// Reaps the child, which has exited or is about to; first lets go of its end hook.
    Result<ExitStatus> reap();
    Result<Output> collect(const RunOptions& options);
    friend Result<Output> run(const Command& command, const RunOptions& options);
    Error wait_error(int error) const;
    std::string m_program;
    pid_t m_pid { -1 };
    std::optional<ExitStatus> m_status;
    UniqueFd m_exit_fd;
    UniqueFd m_stdin;
    UniqueFd m_stdout;
    UniqueFd m_stderr;
    EndHook m_end;
};

/// The reason in a start error whose program does not exist (not on PATH, or no such file).
inline constexpr std::string_view PROGRAM_NOT_FOUND = "program not found";
/// True when `error` is a start error because the program does not exist.
bool is_program_not_found(const Error& error);

/// Writes all of `bytes` to a pipe (the child's standard input, say), waiting while it is full,
/// without raising SIGPIPE: a reader that has gone gives the error "Broken pipe".
Result<void> write_all(int fd, std::string_view bytes);

} // namespace platform::process
