// The task tail: reads what background tasks leave on disk (a shell command's output file, a subagent's
// transcript and meta file) and sends each task's news to the UI thread by value. It runs on the reader
// thread, where a subagent's transcript is read by its session's reader already.
#pragma once

#include "platform/channel.hpp"
#include "platform/result.hpp"
#include "platform/shared_string.hpp"
#include "platform/time.hpp"
#include "tasks/output.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace agents::reader {
class Host;
} // namespace agents::reader

namespace agents::readers {
class Readers;
} // namespace agents::readers

namespace tasks::tail {

/// What to follow for one task.
struct TailTarget {
    std::optional<std::filesystem::path> output;
    /// "agent-{id}.jsonl" in the session's subagents folder.
    std::optional<std::filesystem::path> agent_log;
    /// "agent-{id}.meta.json" beside it.
    std::optional<std::filesystem::path> agent_meta;
    platform::SharedString id;
    /// No longer running on the board.
    bool finished = false;

    bool operator==(const TailTarget&) const = default;
};

/// A subagent's progress as read from its transcript and meta file.
struct AgentProgress {
    /// 1 to 80 bytes.
    std::optional<platform::SharedString> last_tool;
    /// Transcript bytes read; for a finished target, the transcript's current size.
    uint64_t log_bytes = 0;
    uint32_t tool_count = 0;
    /// The meta file's top-level "finished" is true.
    bool finished = false;

    bool operator==(const AgentProgress&) const = default;
};

/// One task's news since its previous update.
struct TailUpdate {
    platform::SharedString id;
    /// Complete output lines, cleaned, oldest first.
    std::vector<std::string> lines;
    /// The cleaned unfinished last line; none when blank.
    std::optional<std::string> partial;
    std::optional<int32_t> exit_code;
    /// For every target with a subagent transcript.
    std::optional<AgentProgress> agent;
    /// The output file's size at this poll; 0 when not read.
    uint64_t size = 0;
    bool missing = false;
    /// Whether the output's writer still runs; this tailer cannot tell, so it stays empty.
    std::optional<bool> alive;
};

struct TailCommand {
    struct Follow {
        std::vector<TailTarget> targets;
    };
    struct Stop { };
    std::variant<Follow, Stop> value;
};

/// Counts the tool calls of complete assistant lines of a subagent transcript and notes the last tool.
void count_tools(std::string_view text, AgentProgress& progress);

/// The thread's state: one entry per followed task, keyed by task id. Public for tests.
class Worker {
public:
    Worker();
    ~Worker();
    Worker(Worker&&) noexcept;
    Worker& operator=(Worker&&) noexcept;

    /// Replaces the followed set; entries of kept ids keep their read positions.
    void set_targets(const std::vector<TailTarget>& targets);
    /// Reads every followed target; one update per target that changed. A subagent's progress comes from
    /// `readers` when a session's reader there reads its transcript.
    std::vector<TailUpdate> poll_all(
        platform::time::Instant now, const agents::readers::Readers* readers = nullptr);
    size_t followed() const;

    /// The reading state of one target: offsets, output ring, subagent progress, timers.
    struct Followed;

    /// The tail on the calling thread: commands in, batches out, until Stop or either channel closes.
    static void run(
        platform::Receiver<TailCommand> commands, platform::Sender<std::vector<TailUpdate>> batches);

private:
    std::map<std::string, Followed, std::less<>> m_followed;
};

/// The handle of one task tail. Dropping it sends Stop; nothing waits for the tail to end.
class TaskTailer {
public:
    static Result<TaskTailer> spawn();
    TaskTailer(TaskTailer&&) noexcept = default;
    TaskTailer& operator=(TaskTailer&&) noexcept = default;
    ~TaskTailer();

    void follow(std::vector<TailTarget> targets);
    /// One batch without waiting; none when nothing waits or the thread has ended.
    std::optional<std::vector<TailUpdate>> try_recv();

private:
    TaskTailer(platform::Sender<TailCommand> commands, platform::Receiver<std::vector<TailUpdate>> batches,
        std::shared_ptr<agents::reader::Host> host);
    std::optional<platform::Sender<TailCommand>> m_commands;
    std::optional<platform::Receiver<std::vector<TailUpdate>>> m_batches;
    std::shared_ptr<agents::reader::Host> m_host;
};

} // namespace tasks::tail
