// The "orvilan-task-procs" worker: finds the processes behind the running background commands, samples
// their trees every 1.5 s and stops a tree when the user confirms it. Matching and tree walks are pure
// functions over a process-list snapshot; the snapshot and termination come from a `ProcessSystem`.
#pragma once

#include "platform/channel.hpp"
#include "platform/result.hpp"
#include "platform/shared_string.hpp"
#include "platform/time.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tasks::procs {

/// One process of a snapshot. Start times are in 100 ns units since 1601-01-01 UTC.
struct ProcEntry {
    /// The executable image name ("bash").
    std::string name;
    /// The arguments joined by spaces; read by the output-file rule.
    std::optional<std::string> command_line;
    /// The arguments apart, argv[0] first; read by the eval rule.
    std::vector<std::string> arguments;
    /// The process group.
    std::optional<uint32_t> group;
    uint64_t started = 0;
    uint32_t pid = 0;
    uint32_t parent = 0;
    /// User and system CPU time in 100 ns units; 0 when unknown.
    uint64_t cpu_time = 0;
    /// Resident bytes; 0 when unknown.
    uint64_t memory = 0;
};

/// One running shell task to sample.
struct TaskSpec {
    std::optional<uint64_t> command_hash;
    /// Milliseconds since the Unix epoch.
    std::optional<int64_t> commanded_at;
    std::optional<int64_t> launched_at;
    platform::SharedString id;
    /// The task's output file as its launch record names it, in the session's own tasks folder. Another
    /// session may run a task of the same id: only a shell that names this very file is this task's.
    std::optional<std::string> output_file;

    bool operator==(const TaskSpec&) const = default;
};

struct ProcMember {
    std::string name;
    uint64_t started = 0;
    uint32_t pid = 0;
    bool operator==(const ProcMember&) const = default;
};
using Victim = ProcMember;

/// A task's sampled tree.
struct ProcSample {
    /// Deepest layer first, the root last.
    std::vector<ProcMember> members;
    uint64_t root_started = 0;
    uint64_t memory = 0;
    uint32_t root_pid = 0;
    /// Percent of the whole machine since the previous pass, 0 to 100.
    float cpu = 0;
};

using Samples = std::map<std::string, ProcSample, std::less<>>;

struct ProcCommand {
    struct Track {
        std::vector<TaskSpec> specs;
    };
    /// Stop the task's tree, provided its root is still `pid` started at `started`.
    struct Stop {
        TaskSpec spec;
        uint32_t pid = 0;
        uint64_t started = 0;
    };
    struct Quit { };
    std::variant<Track, Stop, Quit> value;
};

enum class StopRefusal : uint8_t { Subagent, NotRunning, NotFound, Changed, Protected };
std::string_view refusal_text(StopRefusal refusal);

struct ProcReport {
    struct SamplesPass {
        Samples samples;
    };
    struct Stopped {
        platform::SharedString id;
        /// The victims stopped, or a refusal text.
        std::variant<std::vector<Victim>, std::string> result;
    };
    std::variant<SamplesPass, Stopped> value;
};

/// Where processes come from and how they end.
class ProcessSystem {
public:
    virtual ~ProcessSystem() = default;
    /// All processes; empty when the platform cannot list them.
    virtual std::vector<ProcEntry> snapshot() = 0;
    /// One process without its command line; none when it is not there. By default it is looked up in a
    /// whole snapshot.
    virtual std::optional<ProcEntry> process(uint32_t pid);
    /// Ends the victims in order; returns those that ended. A victim whose pid now names another process
    /// (another start time) is left alone.
    virtual std::vector<Victim> terminate(const std::vector<Victim>& victims) = 0;
    virtual uint32_t own_pid() const = 0;
    /// Cores the machine can run at once; at least 1.
    virtual uint32_t parallelism() const = 0;
};

/// The processes of this machine, read from /proc and ended through pidfds.
std::shared_ptr<ProcessSystem> system_processes();
/// 100 ns units since 1601-01-01 UTC of a Unix time in milliseconds.
uint64_t windows_time(int64_t unix_ms);

std::unordered_map<std::string, uint32_t> match_roots(
    const std::vector<ProcEntry>& processes, const std::vector<TaskSpec>& specs);
/// The root's tree: deepest layer first, the root last; empty when no process has the root pid.
std::vector<ProcEntry> tree(const std::vector<ProcEntry>& processes, uint32_t root);
/// Processes never stopped from here, by name.
bool is_protected(const ProcEntry& process);
std::vector<std::string> split_command_line(std::string_view text);
/// The command a shell runs through "eval '…' < /dev/null", from its arguments or its command line.
std::optional<std::string> bash_eval_command(const std::vector<std::string>& arguments);
std::optional<std::string> bash_eval_command(std::string_view command_line);
/// Whether the command line names `output_file`, which must be "{id}.output" in a folder named "tasks":
/// its folder byte for byte and not as the end of a longer one, its name in any ASCII letter case.
bool names_output_file(std::string_view command_line, std::string_view output_file, std::string_view id);
/// `own` and its ancestors in the snapshot: never stopped.
std::unordered_set<uint32_t> lineage(const std::vector<ProcEntry>& processes, uint32_t own);

/// The thread's state, public for tests: the tracked specs and the CPU baseline of the previous pass.
class Sampler {
public:
    explicit Sampler(std::shared_ptr<ProcessSystem> system);

    /// Replaces the tracked specs; an empty list forgets the baseline. True when a pass should follow.
    bool track(std::vector<TaskSpec> specs);
    bool tracking() const { return !m_specs.empty(); }
    Samples pass(platform::time::Instant now);
    ProcReport::Stopped stop(const ProcCommand::Stop& stop);

    static void run(std::shared_ptr<ProcessSystem> system, platform::Receiver<ProcCommand> commands,
        platform::Sender<ProcReport> reports);

private:
    struct CpuMark {
        uint64_t started = 0;
        uint64_t cpu_time = 0;
    };
    std::shared_ptr<ProcessSystem> m_system;
    std::vector<TaskSpec> m_specs;
    std::optional<platform::time::Instant> m_previous;
    std::unordered_map<uint32_t, CpuMark> m_previous_cpu;
};

/// What one process uses, in the units of a tree's sample.
struct ProcessLoad {
    /// Percent of the whole machine since the previous reading, 0 to 100; none at the first reading of the
    /// process.
    std::optional<float> cpu;
    /// Resident bytes; 0 when unknown.
    uint64_t memory = 0;
};

/// Reads one process's load again and again: for the readout of a single process, such as this program's
/// own. It reads the process list, so it runs off the UI thread; one call at a time.
class ProcessMeter {
public:
    /// The CPU share is taken over the readings of the last `span` (over the time since the previous
    /// reading while less than that has been read): a longer span reads steadier.
    ProcessMeter(std::shared_ptr<ProcessSystem> system, uint32_t pid,
        platform::time::Duration span = platform::time::Duration::zero());

    /// None when the process cannot be read (it ended, or the platform lists no processes).
    std::optional<ProcessLoad> read(platform::time::Instant now);

private:
    struct Mark {
        platform::time::Instant at;
        uint64_t started = 0;
        uint64_t cpu_time = 0;
    };
    std::shared_ptr<ProcessSystem> m_system;
    uint32_t m_pid = 0;
    platform::time::Duration m_span;
    std::deque<Mark> m_marks;
};

/// The handle of one sampler thread. Dropping it sends Quit; the thread is not joined.
class ProcSampler {
public:
    static Result<ProcSampler> spawn(std::shared_ptr<ProcessSystem> system = system_processes());
    ProcSampler(ProcSampler&&) noexcept = default;
    ProcSampler& operator=(ProcSampler&&) noexcept = default;
    ~ProcSampler();

    void send(ProcCommand command);
    std::optional<ProcReport> try_recv();

private:
    ProcSampler(platform::Sender<ProcCommand> commands, platform::Receiver<ProcReport> reports);
    std::optional<platform::Sender<ProcCommand>> m_commands;
    std::optional<platform::Receiver<ProcReport>> m_reports;
};

} // namespace tasks::procs
