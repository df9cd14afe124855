// What a view of background tasks keeps between frames: the board, the two workers that feed it, the
// display-ready rows, and the stop flow (confirmation, stop command, notice). UI thread only.
#pragma once

#include "platform/shared_string.hpp"
#include "platform/time.hpp"
#include "tasks/model.hpp"
#include "tasks/procs.hpp"
#include "tasks/tail.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rarar::tasks_panel {

using tasks::model::TaskStatus;

/// One task as the views show it: every label formatted, every number scaled.
struct TaskRowView {
    platform::SharedString id;
    /// "brain-task-{id}".
    platform::SharedString element_id;
    platform::SharedString title;
    TaskStatus status = TaskStatus::Running;
    /// 24-bit RGB.
    uint32_t colour = 0;
    bool subagent = false;
    platform::SharedString status_line;
    platform::SharedString detail;
    std::optional<platform::SharedString> cpu;
    std::optional<platform::SharedString> notice;
    /// 0 to 1.
    std::optional<float> progress;
    /// Each 0 to 1, scaled to the largest.
    std::vector<float> rate_history;
    /// At most 12, newest last.
    std::vector<platform::SharedString> lines;
    std::optional<std::filesystem::path> log_path;
    std::optional<platform::SharedString> command;
    /// (pid, name) of each sampled process, deepest first, the root last.
    std::vector<std::pair<uint32_t, std::string>> processes;
    /// The sampled root's pid and start time.
    std::optional<std::pair<uint32_t, uint64_t>> root;
    bool can_stop = false;
};

/// The colour of a status word.
uint32_t status_colour(TaskStatus status);
TaskRowView row(const tasks::model::BackgroundTask& task, const tasks::model::TaskBoard& board,
    platform::time::Instant now, int64_t now_ms);
/// "59s", "59:59", "26:03:09"; negative reads 0s.
std::string elapsed_label(int64_t ms);
/// "1023 B", "1.5 KB", "2 MB", "1.5 GB".
std::string bytes_label(uint64_t bytes);

struct TasksView {
    std::vector<TaskRowView> running;
    std::vector<TaskRowView> finished;
    uint64_t revision = 0;
    /// Absent: the next pump rebuilds.
    std::optional<platform::time::Instant> built_at;

    static TasksView build(const tasks::model::TaskBoard& board, platform::time::Instant now, int64_t now_ms);
};

inline constexpr std::string_view STOP_DIALOG_TITLE = "STOP BACKGROUND TASK?";
inline constexpr std::string_view STOP_DIALOG_EXPLANATION
    = "These processes end now, the deepest first. Claude Code then tells the agent the task failed. Nothing "
      "outside this list is touched.";

/// What the stop confirmation shows and stops: the row as it was when the dialog opened.
struct StopConfirmation {
    platform::SharedString id;
    uint32_t pid = 0;
    uint64_t started = 0;
    platform::SharedString title;
    std::vector<std::pair<uint32_t, std::string>> processes;

    /// "{name}  PID {pid}" per process, in the row's order.
    std::vector<std::string> process_lines() const;
};

class TasksState;

/// A view that shows tasks: it owns one state and shows its notices.
class TasksHost {
public:
    virtual ~TasksHost() = default;
    /// Replaces the host's transient notice.
    virtual void tasks_notice(std::string text) = 0;
    virtual TasksState& tasks_state() = 0;
};

class TasksState {
public:
    /// `processes` lists and ends processes for the sampler it starts.
    explicit TasksState(
        std::shared_ptr<tasks::procs::ProcessSystem> processes = tasks::procs::system_processes());

    /// The per-tick step: syncs the workers when the board or `visible` changed, applies their news, and
    /// rebuilds the rows when due. Returns the notices made, oldest first. Never waits.
    std::vector<std::string> pump(bool visible, platform::time::Instant now);
    /// Asks the sampler to stop the task's processes, provided its root is still `pid` started at `started`.
    void stop(std::string_view id, uint32_t pid, uint64_t started);
    /// The confirmation for a running row with a process sample; none otherwise.
    std::optional<StopConfirmation> stop_confirmation(std::string_view id) const;
    /// Puts the confirmation of that row on screen; nothing when the row has none.
    void confirm_stop(std::string_view id);
    /// A new subject: an empty board for `session_file`, no open row, a sync at the next pump.
    void reset(const std::optional<std::filesystem::path>& session_file);

    tasks::model::TaskBoard board;
    TasksView view;
    /// The open row's task id.
    std::optional<platform::SharedString> expanded;
    bool finished_open = false;
    /// The stop confirmation on screen, as its row was when it opened.
    std::optional<StopConfirmation> confirming;

private:
    void sync(bool visible);
    void take_reports(std::vector<std::string>& notices, platform::time::Instant now);
    bool rebuild_due(platform::time::Instant now) const;

    std::optional<uint64_t> m_synced;
    std::optional<tasks::tail::TaskTailer> m_tailer;
    std::optional<tasks::procs::ProcSampler> m_sampler;
    std::shared_ptr<tasks::procs::ProcessSystem> m_processes;
    std::vector<tasks::tail::TailTarget> m_tail_targets;
    std::vector<tasks::procs::TaskSpec> m_proc_specs;
    bool m_sampling = false;
};

/// The dialog's STOP: stops through the host when it still exists (null when it was closed meanwhile).
void confirm(const StopConfirmation& confirmation, TasksHost* host);

/// Whether OPEN LOG may hand `path` to the desktop: it names a regular file (links followed) that nobody may
/// run, whose name is not a desktop entry's and whose first 8 KiB hold no NUL byte. A path taken from a
/// transcript could otherwise start a program.
bool openable_log(const std::filesystem::path& path);

} // namespace rarar::tasks_panel
