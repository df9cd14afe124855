// Session events as Claude Code's transcripts give them, for feeding a task board.
#pragma once

#include "agents/live_diff/transcript.hpp"
#include "agents/live_diff/transcript_text.hpp"
#include "tasks/procs.hpp"
#include "tasks/rarar/tasks_panel.hpp"

#include <functional>
#include <thread>

#include <optional>
#include <string>
#include <string_view>

namespace tasks::testing {

namespace transcript = live_diff::transcript;

// Builds the event for a launched shell command. The text is kept as given, but the hash is taken
// after trimming, so " make " and "make" have the same hash and different texts. A missing
// description stays absent instead of becoming an empty text.
inline transcript::SessionEvent shell_event(std::string_view tool_use_id, std::string_view command,
    std::optional<int64_t> time_ms = std::nullopt, std::optional<std::string_view> description = std::nullopt,
    bool background = true)
{
    transcript::ShellCommand record {
        .stamp = transcript::Stamp { .time_ms = time_ms },
        .id = transcript::shared_text(std::string(tool_use_id)),
        .tool = transcript::shared_text("Bash"),
        .command = transcript::shared_text(std::string(command)),
        .description
        = description ? std::optional(transcript::shared_text(std::string(*description))) : std::nullopt,
        .command_hash = transcript::fnv1a64(transcript::trim_white_space(command)),
        .background = background,
    };
    return transcript::SessionEvent::Shell { transcript::Shared<transcript::ShellCommand>::make(
        std::move(record)) };
}

// What a test may say about a started task; a field left out stays absent in the event. Designated
// initializers must follow the order of declaration here, so moving a field breaks callers. The
// views need to last only for the call, as start_event copies them into strings.
struct StartOptions {
    std::optional<std::string_view> tool_use_id;
    std::optional<std::string> output_file;
    std::optional<std::string_view> description;
    std::optional<int64_t> time_ms;
    bool subagent = false;
};

// Keeps absent and empty apart: no value gives no value, while a view of length zero gives a text
// that is present.
inline std::optional<transcript::SharedText> optional_text(std::optional<std::string_view> text)
{
    if (!text)
        return std::nullopt;
    return transcript::shared_text(std::string(*text));
}

// The subagent flag alone chooses the kind of task; neither the id nor an output file influences
// it.
inline transcript::SessionEvent start_event(std::string_view id, const StartOptions& options = {})
{
    transcript::TaskStart start {
        .stamp = transcript::Stamp { .time_ms = options.time_ms },
        .output_file = options.output_file,
        .id = transcript::shared_text(std::string(id)),
        .tool_use_id = optional_text(options.tool_use_id),
        .description = optional_text(options.description),
        .kind = options.subagent ? transcript::TaskKind::Agent : transcript::TaskKind::Shell,
    };
    return transcript::SessionEvent::Task { transcript::TaskChange { transcript::TaskChange::Started {
        transcript::Shared<transcript::TaskStart>::make(std::move(start)) } } };
}

// Unlike the optional texts of a start, the summary is present in every finish event, even when
// the caller leaves it out. Exit code and time stay absent unless given.
inline transcript::SessionEvent finish_event(std::string_view id, transcript::TaskOutcome outcome,
    std::string_view summary = "", std::optional<int32_t> exit_code = std::nullopt,
    std::optional<int64_t> time_ms = std::nullopt)
{
    transcript::TaskFinish finish {
        .stamp = transcript::Stamp { .time_ms = time_ms },
        .exit_code = exit_code,
        .task_id = transcript::shared_text(std::string(id)),
        .summary = transcript::shared_text(std::string(summary)),
        .outcome = outcome,
    };
    return transcript::SessionEvent::Task { transcript::TaskChange { transcript::TaskChange::Finished {
        transcript::Shared<transcript::TaskFinish>::make(std::move(finish)) } } };
}

/// Pumps the host's tasks state until `done` holds, for at most `tries` times 10 ms; each pump's last
/// notice goes to the host.
inline bool pump_until(
    rarar::tasks_panel::TasksHost& host, bool visible, const std::function<bool()>& done, int tries = 500)
{
    // Each round pumps before it asks, so `done` sees fresh state even the first time. With
    // `tries` at zero nothing is pumped and the result is false.
    for (int i = 0; i < tries; ++i) {
        auto made = host.tasks_state().pump(visible, platform::time::Instant::now());
        // Delivered before `done` is called, so a condition on the host's notice can hold in the
        // same round.
        if (!made.empty())
            host.tasks_notice(made.back());
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

/// A process list the test writes, and a record of what was terminated.
class FakeSystem final : public procs::ProcessSystem {
public:
    std::vector<procs::ProcEntry> snapshot() override { return list; }
    std::vector<procs::Victim> terminate(const std::vector<procs::Victim>& victims) override
    {
        // One entry for each call, so the outer size counts stop requests, not processes. All
        // victims are reported back as ended, yet `list` is left alone: later snapshots still show
        // them unless the test edits it.
        terminated.push_back(victims);
        return victims;
    }
    uint32_t own_pid() const override { return own; }
    uint32_t parallelism() const override { return cores; }

    std::vector<procs::ProcEntry> list;
    std::vector<std::vector<procs::Victim>> terminated;
    uint32_t own = 2;
    uint32_t cores = 2;
};

} // namespace tasks::testing
