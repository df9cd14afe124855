/*
 * Keeps the board of a session's background tasks and subagents. It is fed by transcript events
 * through observe, by tailed output through apply_tail, by process samples through apply_procs and
 * by stop results through apply_stop. tail_targets and proc_specs tell the workers what to watch,
 * and the results are matched to tasks by id, so those for a task no longer on the board are
 * dropped. A task can end by a transcript record, by its output and processes, or by a stop, and a
 * subagent can come back to life. Changes raise m_revision, by which a reader can notice them.
 */
#include "tasks/model.hpp"

#include "agents/live_diff/transcript_text.hpp"

#include <algorithm>
#include <array>

namespace tasks::model {

namespace {

using live_diff::transcript::SessionEvent;
using live_diff::transcript::TaskOutcome;
using platform::time::Instant;

constexpr double RATE_WINDOW_SECONDS = 5.0;
constexpr auto REVIVE_AFTER = std::chrono::seconds(2);
constexpr auto ORPHAN_AFTER = std::chrono::seconds(9);
// A finished subagent is still tailed for 30 minutes, so that apply_update can notice when it
// resumes.
constexpr auto FINISHED_SUBAGENT_FOLLOWED = std::chrono::seconds(1800);
constexpr std::string_view COMPILING = "Compiling ";
constexpr size_t SUBAGENT_ID_MIN = 13;

// Cuts off the fraction, so a test for more than 2 seconds is first true at 3.0 s, and one for
// more than 9 seconds at 10.0 s.
std::chrono::seconds whole_seconds(platform::time::Duration duration)
{
    return std::chrono::duration_cast<std::chrono::seconds>(duration);
}

platform::SharedString shared(const live_diff::transcript::SharedText& text)
{
    return platform::SharedString(*text);
}

std::optional<platform::SharedString> shared(const std::optional<live_diff::transcript::SharedText>& text)
{
    if (!text)
        return std::nullopt;
    return shared(*text);
}

// Reads the exit code and the stop note from the task, so a finish record's exit code must be
// stored there first. Completed with exit code 2 gives Failed, and Completed without a code gives
// Done.
TaskStatus status_of(TaskOutcome outcome, const BackgroundTask& task)
{
    switch (outcome) {
    case TaskOutcome::Completed:
        return task.exit_code && *task.exit_code != 0 ? TaskStatus::Failed : TaskStatus::Done;
    case TaskOutcome::Failed:
        // Claude Code reports a task the user stopped as failed.
        return task.stop_note ? TaskStatus::Stopped : TaskStatus::Failed;
    case TaskOutcome::Killed:
    case TaskOutcome::Stopped:
        return TaskStatus::Stopped;
    case TaskOutcome::Unknown:
        break;
    }
    return TaskStatus::Done;
}

// Ends a task without a transcript record, so the end time comes from this machine's clock. The
// separate instant is what elapsed time is later measured from.
void end_task(BackgroundTask& task, TaskStatus status, Instant now)
{
    task.status = status;
    task.ended_at = platform::time::unix_time_ms();
    task.ended_instant = now;
    task.log_bytes_at_end.reset();
    task.procs.reset();
    task.stopping = false;
}

void examine_line(BackgroundTask& task, std::string_view line, bool complete)
{
    std::string_view trimmed = live_diff::transcript::trim_start_white_space(line);
    if (trimmed.size() >= COMPILING.size() && trimmed.starts_with(COMPILING)) {
        // An unfinished line is shown again on every update: count it once, when it completes.
        if (!complete)
            return;
        ++task.compiled;
        // A fraction such as 3/50 says more than a bare count, so compile lines don't replace it,
        // though they are still counted.
        if (!task.progress || !std::holds_alternative<output::Fraction>(*task.progress))
            task.progress = output::Compiled { task.compiled };
        return;
    }
    // A line without a hint leaves the earlier progress in place.
    if (auto hint = output::progress_hint(line))
        task.progress = *hint;
}

} // namespace

std::string_view label(TaskStatus status)
{
    // The status value is the index, so the words must stay in the order of the TaskStatus
    // enumerators.
    static constexpr std::array<std::string_view, 5> LABELS
        = { "RUNNING", "DONE", "FAILED", "STOPPED", "ORPHANED" };
    return LABELS[static_cast<size_t>(status)];
}

void BackgroundTask::apply_command(const live_diff::transcript::ShellCommand& record)
{
    command = shared(record.command);
    command_hash = record.command_hash;
    commanded_at = record.stamp.time_ms;
    if (record.description) {
        title = shared(*record.description);
        return;
    }
    // Without a description the title comes from the first line: "make\n./run" gives "make". If
    // there is no line break, find returns npos and substr takes the whole text.
    std::string_view text = *record.command;
    title = platform::SharedString(live_diff::transcript::task_text(text.substr(0, text.find('\n'))));
}

void TaskBoard::reset(const std::optional<std::filesystem::path>& session_file)
{
    // The revision has to go on rising across a reset. If it started again, a reader that
    // remembered 7 could meet 7 a second time and miss the change.
    uint64_t revision = m_revision;
    *this = TaskBoard();
    if (session_file)
        m_session_dir = std::filesystem::path(*session_file).replace_extension();
    m_revision = revision + 1;
}

const BackgroundTask* TaskBoard::find(std::string_view id) const
{
    auto found
        = std::find_if(m_tasks.begin(), m_tasks.end(), [&](const BackgroundTask& t) { return t.id == id; });
    return found == m_tasks.end() ? nullptr : &*found;
}

BackgroundTask* TaskBoard::find_mut(std::string_view id)
{
    // The tasks belong to this board, which is not const here, so taking away the const that find
    // added is allowed.
    return const_cast<BackgroundTask*>(find(id));
}

// A new task is titled with its id until something better is known. The flag only matters for a
// new task; one already on the board is returned unchanged. Callers must be done with the
// reference before prune, which can erase the task.
BackgroundTask& TaskBoard::find_or_add(const platform::SharedString& id, bool subagent)
{
    if (BackgroundTask* task = find_mut(id))
        return *task;
    m_tasks.push_back(BackgroundTask { .id = id, .subagent = subagent, .title = id });
    return m_tasks.back();
}

void TaskBoard::observe(const SessionEvent& event, Instant now)
{
    if (const auto* shell = event.get<SessionEvent::Shell>()) {
        observe_shell(*shell->command);
        return;
    }
    // Events that are neither shell commands nor task changes leave the board and its revision as
    // they were.
    const auto* task = event.get<SessionEvent::Task>();
    if (!task)
        return;
    if (const auto* started = task->change.get<live_diff::transcript::TaskChange::Started>())
        observe_start(*started->start);
    else if (const auto* finished = task->change.get<live_diff::transcript::TaskChange::Finished>())
        observe_finish(*finished->finish, now);
}

void TaskBoard::observe_shell(const live_diff::transcript::ShellCommand& command)
{
    if (!command.background)
        return;
    std::string id = *command.id;
    // At the limit the oldest command is forgotten. An id that is already known replaces its
    // record without pushing another out, and it is not queued again, so the queue and the map
    // hold the same ids.
    if (!m_commands.contains(id) && m_command_order.size() >= MAX_COMMANDS) {
        m_commands.erase(m_command_order.front());
        m_command_order.pop_front();
    }
    if (!m_commands.contains(id))
        m_command_order.push_back(id);
    m_commands.insert_or_assign(
        id, live_diff::transcript::Shared<live_diff::transcript::ShellCommand>::make(command));
    // The launch may have been seen before its command, in which case the waiting task is
    // completed here. observe_start handles the opposite order.
    auto task = std::find_if(m_tasks.begin(), m_tasks.end(),
        [&](const BackgroundTask& t) { return t.tool_use_id && t.tool_use_id->view() == id; });
    if (task != m_tasks.end())
        task->apply_command(command);
    ++m_revision;
}

void TaskBoard::observe_start(const live_diff::transcript::TaskStart& start)
{
    bool subagent = start.kind == live_diff::transcript::TaskKind::Agent;
    BackgroundTask& task = find_or_add(shared(start.id), subagent);
    const live_diff::transcript::ShellCommand* command = nullptr;
    if (start.tool_use_id && !m_commands.empty()) {
        auto found = m_commands.find(std::string_view(**start.tool_use_id));
        if (found != m_commands.end())
            command = &*found->second;
    }
    // find_or_add ignores the flag for an existing task, so the launch's own word must replace
    // what observe_finish may have guessed from the id.
    task.subagent = subagent;
    task.tool_use_id = shared(start.tool_use_id);
    task.from_sidechain = start.stamp.sidechain;
    task.cwd = start.stamp.cwd;
    task.launched_at = start.stamp.time_ms;
    task.output_file = start.output_file;
    if (start.description)
        task.title = shared(*start.description);
    // A known command's description or first line wins over the launch's description.
    if (command)
        task.apply_command(*command);
    prune();
    ++m_revision;
}

void TaskBoard::observe_finish(const live_diff::transcript::TaskFinish& finish, Instant now)
{
    FinishKey key { *finish.task_id, finish.outcome, *finish.summary };
    // A finish with the same id, outcome and summary counts once, so that a repeat can't move the
    // end of the task. revive forgets these keys, so a resumed task can end again in the same
    // words.
    if (!m_finishes_seen.insert(key).second) {
        ++m_revision;
        return;
    }
    std::string_view id = *finish.task_id;
    // A finish without a known launch doesn't say what kind of task it was, so the id decides: at
    // least 13 characters, the first an 'a'.
    bool looks_like_subagent = id.size() >= SUBAGENT_ID_MIN && id.front() == 'a';
    BackgroundTask& task = find_or_add(shared(finish.task_id), looks_like_subagent);
    task.summary = finish.summary->empty() ? std::nullopt : std::optional(shared(finish.summary));
    if (finish.exit_code)
        task.exit_code = finish.exit_code;
    if (finish.usage)
        task.usage = finish.usage;
    // A file named by the launch is kept; the finish only fills a gap.
    if (!task.output_file)
        task.output_file = finish.output_file;
    // Must come after the exit code is stored, since status_of reads it from the task.
    task.status = status_of(finish.outcome, task);
    if (finish.stamp.time_ms)
        task.ended_at = finish.stamp.time_ms;
    task.ended_instant = now;
    task.log_bytes_at_end.reset();
    task.procs.reset();
    task.stopping = false;
    // Comes last because the task that just ended may itself be the one erased, which would leave
    // the reference dangling.
    prune();
    ++m_revision;
}

void TaskBoard::prune()
{
    size_t finished
        = size_t(std::count_if(m_tasks.begin(), m_tasks.end(), [](auto& t) { return !t.is_running(); }));
    if (finished <= MAX_FINISHED)
        return;
    size_t excess = finished - MAX_FINISHED;
    // Erases from the front until the excess is used up: with two too many, the two finished tasks
    // added earliest go, and running ones stay. The count is captured by reference, so it holds
    // even if the predicate is copied.
    std::erase_if(m_tasks, [&](const BackgroundTask& task) {
        if (task.is_running() || excess == 0)
            return false;
        --excess;
        return true;
    });
}

void TaskBoard::apply_tail(std::vector<tail::TailUpdate> updates, Instant now)
{
    // The first update becomes time zero for the rate samples, which are kept in seconds.
    if (!m_epoch)
        m_epoch = now;
    double seconds = std::chrono::duration<double>(now.duration_since(*m_epoch)).count();
    for (tail::TailUpdate& update : updates) {
        if (BackgroundTask* task = find_mut(update.id))
            apply_update(*task, update, now, seconds);
    }
    ++m_revision;
}

void TaskBoard::apply_update(BackgroundTask& task, tail::TailUpdate& update, Instant now, double seconds)
{
    // Growth counts as output even when no line was completed. The comparison needs the old byte
    // count, so it must stay ahead of the update further down.
    if (!update.lines.empty() || task.output_bytes < update.size || !task.last_output)
        task.last_output = now;
    for (std::string& line : update.lines) {
        // The line is examined before the move below takes its text away.
        examine_line(task, line, true);
        if (task.lines.size() >= output::MAX_LINES)
            task.lines.pop_front();
        task.lines.push_back(std::move(line));
    }
    task.partial = std::move(update.partial);
    if (task.partial)
        examine_line(task, *task.partial, false);
    if (!task.subagent) {
        // The byte count never falls, even if a smaller size is reported.
        task.output_bytes = std::max(task.output_bytes, update.size);
        task.rate_samples.emplace_back(seconds, task.output_bytes);
        // The sample just added has age 0, so the queue can't run empty. With samples at 0, 2 and
        // 6 s, the first is dropped at 6 s and the rate is the growth from 2 to 6 s divided by 4.
        while (seconds - task.rate_samples.front().first > RATE_WINDOW_SECONDS)
            task.rate_samples.pop_front();
        auto [first_time, first_bytes] = task.rate_samples.front();
        auto [last_time, last_bytes] = task.rate_samples.back();
        // A single sample has no time span, so the rate is 0 rather than a division by zero.
        task.output_rate = last_time > first_time
            ? float(
                double(last_bytes > first_bytes ? last_bytes - first_bytes : 0) / (last_time - first_time))
            : 0.f;
        if (task.rate_history.size() >= MAX_RATE_HISTORY)
            task.rate_history.pop_front();
        task.rate_history.push_back(task.output_rate);
    }
    if (update.exit_code)
        task.exit_code = update.exit_code;
    if (update.agent) {
        const tail::AgentProgress& progress = *update.agent;
        // The first update after the end sets the baseline, so what the log already held doesn't
        // count as growth. If that was 8,000 bytes, an unfinished log of 8,400 bytes three seconds
        // or more after the end revives the task.
        if (!task.is_running() && !task.log_bytes_at_end)
            task.log_bytes_at_end = progress.log_bytes;
        // A subagent whose transcript keeps growing well after it ended has resumed.
        if (!task.is_running() && task.log_bytes_at_end && !progress.finished
            && progress.log_bytes > *task.log_bytes_at_end && task.ended_instant
            && whole_seconds(now.duration_since(*task.ended_instant)) > REVIVE_AFTER)
            revive(task);
        task.agent = progress;
    }
    // From here on, the state of its output and processes may end a running shell task; subagents
    // are not judged this way.
    if (task.subagent || !task.is_running())
        return;
    if (update.missing)
        return end_task(task, TaskStatus::Orphaned, now);
    // No value means that nothing is known about the processes this time, so a quiet spell neither
    // starts nor ends.
    if (!update.alive)
        return;
    if (*update.alive) {
        task.quiet_since.reset();
        return;
    }
    if (!task.quiet_since)
        task.quiet_since = now;
    // Once the processes are gone, a known exit code settles the status at once. Without one the
    // task gets some time, as the code or a finish record may still arrive.
    if (task.exit_code)
        return end_task(task, *task.exit_code == 0 ? TaskStatus::Done : TaskStatus::Failed, now);
    if (whole_seconds(now.duration_since(*task.quiet_since)) > ORPHAN_AFTER)
        end_task(task, TaskStatus::Orphaned, now);
}

void TaskBoard::revive(BackgroundTask& task)
{
    task.status = TaskStatus::Running;
    task.ended_at.reset();
    task.ended_instant.reset();
    task.log_bytes_at_end.reset();
    // Without this, a second finish with the same outcome and summary would be taken for a repeat
    // and the task would stay running.
    std::erase_if(m_finishes_seen, [&](const FinishKey& key) { return std::get<0>(key) == task.id.view(); });
}

void TaskBoard::apply_procs(procs::Samples samples)
{
    for (BackgroundTask& task : m_tasks) {
        if (task.subagent || !task.is_running())
            continue;
        auto found = samples.find(task.id.view());
        if (found == samples.end()) {
            // A task without a sample loses its old figures, so stale ones are not shown.
            task.procs.reset();
            continue;
        }
        task.procs = std::move(found->second);
        samples.erase(found);
    }
    ++m_revision;
}

void TaskBoard::apply_stop(std::string_view id, const StopResult& result, Instant now)
{
    BackgroundTask* task = find_mut(id);
    if (!task)
        return;
    task->stopping = false;
    // The result is either the text of a refusal or the number of processes stopped. Only a number
    // above zero ends the task.
    if (const auto* refusal = std::get_if<std::string>(&result)) {
        task->stop_note = *refusal;
    } else if (size_t count = std::get<size_t>(result); count == 0) {
        task->stop_note = "Nothing was left to stop";
    } else {
        // The note stays on the task, so a later finish record that says Failed still shows as
        // stopped through status_of.
        task->stop_note = "Stopped " + std::to_string(count) + " process" + (count == 1 ? "" : "es");
        end_task(*task, TaskStatus::Stopped, now);
    }
    ++m_revision;
}

void TaskBoard::mark_stopping(std::string_view id)
{
    if (BackgroundTask* task = find_mut(id)) {
        task->stopping = true;
        task->stop_note = "Stopping\u2026";
    }
    ++m_revision;
}

// The listing holds pointers into the board's tasks, so it must not be used after the board has
// changed. Running tasks come with the latest added first.
TaskBoard::Listing TaskBoard::listed() const
{
    Listing listing;
    for (auto task = m_tasks.rbegin(); task != m_tasks.rend(); ++task) {
        if (task->is_running())
            listing.running.push_back(&*task);
    }
    for (const BackgroundTask& task : m_tasks) {
        if (!task.is_running())
            listing.finished.push_back(&task);
    }
    // A task without an end time is sorted by its launch time. An empty optional compares below
    // any value, so tasks with neither time come last.
    auto key = [](const BackgroundTask* task) { return task->ended_at ? task->ended_at : task->launched_at; };
    std::stable_sort(listing.finished.begin(), listing.finished.end(),
        [&](const BackgroundTask* a, const BackgroundTask* b) { return key(a) > key(b); });
    // The cut follows the sort, so the tasks that ended longest ago are the ones left out.
    if (listing.finished.size() > MAX_LISTED_FINISHED)
        listing.finished.resize(MAX_LISTED_FINISHED);
    return listing;
}

std::optional<std::filesystem::path> TaskBoard::agent_log(std::string_view id) const
{
    if (!m_session_dir)
        return std::nullopt;
    // For the session folder /s/abc and the id a1 this gives /s/abc/subagents/agent-a1.jsonl.
    return *m_session_dir / "subagents" / ("agent-" + std::string(id) + ".jsonl");
}

std::vector<tail::TailTarget> TaskBoard::tail_targets(Instant now) const
{
    std::vector<tail::TailTarget> targets;
    for (const BackgroundTask& task : m_tasks) {
        bool recent_subagent = task.subagent && task.ended_instant
            && now.duration_since(*task.ended_instant) < FINISHED_SUBAGENT_FOLLOWED;
        if (!task.is_running() && !recent_subagent)
            continue;
        // The finished flag tells the tailer that the subagent is only watched for a resume. The
        // file paths stay empty when they are not known.
        tail::TailTarget target { .id = task.id, .finished = !task.is_running() };
        if (!task.subagent && task.output_file)
            target.output = std::filesystem::path(*task.output_file);
        if (task.subagent && m_session_dir) {
            target.agent_log = agent_log(task.id);
            target.agent_meta = *m_session_dir / "subagents" / ("agent-" + task.id.str() + ".meta.json");
        }
        targets.push_back(std::move(target));
    }
    return targets;
}

std::vector<procs::TaskSpec> TaskBoard::proc_specs() const
{
    std::vector<procs::TaskSpec> specs;
    for (const BackgroundTask& task : m_tasks) {
        // Takes the same tasks that apply_procs fills in. The values are given by position, so
        // they must follow the order of the fields in TaskSpec.
        if (!task.subagent && task.is_running())
            specs.push_back(procs::TaskSpec {
                task.command_hash, task.commanded_at, task.launched_at, task.id, task.output_file });
    }
    return specs;
}

} // namespace tasks::model
