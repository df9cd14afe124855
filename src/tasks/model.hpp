// The background tasks of one followed agent session: the shell commands it runs in the background and
// the subagents it launches. Fed by session events, the tailer's news and the sampler's reports; tells the
// two workers what to follow and the views what to list. UI thread only.
#pragma once

#include "agents/live_diff/transcript.hpp"
#include "platform/shared_string.hpp"
#include "platform/time.hpp"
#include "tasks/output.hpp"
#include "tasks/procs.hpp"
#include "tasks/tail.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace tasks::model {

enum class TaskStatus : uint8_t { Running, Done, Failed, Stopped, Orphaned };
/// "RUNNING", "DONE", "FAILED", "STOPPED", "ORPHANED".
std::string_view label(TaskStatus status);

inline constexpr size_t MAX_COMMANDS = 256;
inline constexpr size_t MAX_FINISHED = 60;
inline constexpr size_t MAX_LISTED_FINISHED = 20;
inline constexpr size_t MAX_RATE_HISTORY = 24;

/// One task. Times are milliseconds since the Unix epoch unless called an instant.
struct BackgroundTask {
    platform::SharedString id;
    bool subagent = false;
    platform::SharedString title;
    std::optional<platform::SharedString> command;
    std::optional<platform::SharedString> tool_use_id;
    /// FNV-1a of the trimmed command text.
    std::optional<uint64_t> command_hash;
    std::optional<int64_t> commanded_at;
    std::optional<int64_t> launched_at;
    std::optional<int64_t> ended_at;
    std::optional<platform::time::Instant> ended_instant;
    bool from_sidechain = false;
    std::optional<std::string> cwd;
    std::optional<std::string> output_file;
    TaskStatus status = TaskStatus::Running;
    std::optional<int32_t> exit_code;
    std::optional<platform::SharedString> summary;
    std::optional<live_diff::transcript::TaskUsage> usage;
    /// Oldest first, at most 200.
    std::deque<std::string> lines;
    std::optional<std::string> partial;
    std::optional<output::ProgressHint> progress;
    uint32_t compiled = 0;
    uint64_t output_bytes = 0;
    /// Bytes per second over the last 5 seconds.
    float output_rate = 0;
    /// (seconds since the board's epoch, bytes) of the last 5 seconds.
    std::deque<std::pair<double, uint64_t>> rate_samples;
    std::deque<float> rate_history;
    std::optional<platform::time::Instant> last_output;
    std::optional<platform::time::Instant> quiet_since;
    tail::AgentProgress agent;
    std::optional<uint64_t> log_bytes_at_end;
    std::optional<procs::ProcSample> procs;
    bool stopping = false;
    std::optional<std::string> stop_note;

    bool is_running() const { return status == TaskStatus::Running; }
    void apply_command(const live_diff::transcript::ShellCommand& command);
};

/// The number of processes a stop ended, or the sampler's refusal.
using StopResult = std::variant<size_t, std::string>;

class TaskBoard {
public:
    /// Empties the board for another session (its transcript path, or none); the revision still rises.
    void reset(const std::optional<std::filesystem::path>& session_file);
    /// Takes in Shell and Task events; ignores the rest.
    void observe(const live_diff::transcript::SessionEvent& event,
        platform::time::Instant now = platform::time::Instant::now());
    void apply_tail(std::vector<tail::TailUpdate> updates, platform::time::Instant now);
    void apply_procs(procs::Samples samples);
    void apply_stop(std::string_view id, const StopResult& result,
        platform::time::Instant now = platform::time::Instant::now());
    void mark_stopping(std::string_view id);

    struct Listing {
        /// Newest first.
        std::vector<const BackgroundTask*> running;
        /// Most recently ended first, at most 20.
        std::vector<const BackgroundTask*> finished;
    };
    Listing listed() const;
    /// session_dir/subagents/agent-{id}.jsonl; none without a session.
    std::optional<std::filesystem::path> agent_log(std::string_view id) const;
    std::vector<tail::TailTarget> tail_targets(
        platform::time::Instant now = platform::time::Instant::now()) const;
    std::vector<procs::TaskSpec> proc_specs() const;

    uint64_t revision() const { return m_revision; }
    const std::vector<BackgroundTask>& tasks() const { return m_tasks; }
    const BackgroundTask* find(std::string_view id) const;

private:
    BackgroundTask* find_mut(std::string_view id);
    BackgroundTask& find_or_add(const platform::SharedString& id, bool subagent);
    void observe_shell(const live_diff::transcript::ShellCommand& command);
    void observe_start(const live_diff::transcript::TaskStart& start);
    void observe_finish(const live_diff::transcript::TaskFinish& finish, platform::time::Instant now);
    void apply_update(
        BackgroundTask& task, tail::TailUpdate& update, platform::time::Instant now, double seconds);
    void revive(BackgroundTask& task);
    void prune();

    using FinishKey = std::tuple<std::string, live_diff::transcript::TaskOutcome, std::string>;

    std::vector<BackgroundTask> m_tasks;
    std::map<std::string, live_diff::transcript::Shared<live_diff::transcript::ShellCommand>, std::less<>>
        m_commands;
    std::deque<std::string> m_command_order;
    std::set<FinishKey> m_finishes_seen;
    std::optional<std::filesystem::path> m_session_dir;
    std::optional<platform::time::Instant> m_epoch;
    uint64_t m_revision = 0;
};

} // namespace tasks::model
