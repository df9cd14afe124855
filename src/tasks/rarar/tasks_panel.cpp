/*
 * Keeps a task board in step with two background workers and turns it into rows at a limited rate.
 * pump() drives this: it tells the tailer and the sampler what to watch, moves their results into
 * the board, and considers a rebuild last so that the rows include them. A stop goes from the rows
 * on screen through a copied confirmation to the sampler, and its outcome returns in a later pump
 * as a notice. The board's revision decides both when to sync and how soon to rebuild.
 */
#include "tasks/rarar/tasks_panel.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>

namespace rarar::tasks_panel {

namespace {

using namespace std::chrono_literals;
using platform::time::Instant;

constexpr auto REBUILD_AFTER_CHANGE = 500ms;
constexpr auto REBUILD_WHILE_RUNNING = 1s;
constexpr std::string_view DOT = " \u00b7 ";

void report_start_failure(std::string_view what, const Error& error)
{
    // The length is passed as a precision because a string_view need not end in a NUL.
    std::fprintf(stderr, "orvilan-desktop: %.*s could not start: %s\n", int(what.size()), what.data(),
        error.text().c_str());
}

std::string stop_notice(const tasks::procs::ProcReport::Stopped& stopped, std::string_view label)
{
    // The result holds either the reason for a refusal or the list of processes stopped. An empty
    // list is no refusal: there was nothing left to stop.
    if (const auto* refusal = std::get_if<std::string>(&stopped.result))
        return "NOT STOPPED" + std::string(DOT) + *refusal;
    if (std::get<std::vector<tasks::procs::Victim>>(stopped.result).empty())
        return "NOTHING LEFT TO STOP" + std::string(DOT) + std::string(label);
    return "STOPPED" + std::string(DOT) + std::string(label);
}

} // namespace

std::vector<std::string> StopConfirmation::process_lines() const
{
    std::vector<std::string> lines;
    for (const auto& [pid, name] : processes)
        lines.push_back(name + "  PID " + std::to_string(pid));
    return lines;
}

TasksState::TasksState(std::shared_ptr<tasks::procs::ProcessSystem> processes)
    : m_processes(std::move(processes))
{
}

void TasksState::reset(const std::optional<std::filesystem::path>& session_file)
{
    // The workers and their last targets survive, so the next sync sends them only what differs
    // for the new board. Clearing m_synced forces that sync even if the revision number happens to
    // match.
    board.reset(session_file);
    expanded.reset();
    m_synced.reset();
}

std::vector<std::string> TasksState::pump(bool visible, Instant now)
{
    if (!m_synced || *m_synced != board.revision() || visible != m_sampling)
        sync(visible);
    if (m_tailer) {
        std::vector<tasks::tail::TailUpdate> updates;
        while (auto batch = m_tailer->try_recv())
            std::move(batch->begin(), batch->end(), std::back_inserter(updates));
        if (!updates.empty())
            board.apply_tail(std::move(updates), now);
    }
    std::vector<std::string> notices;
    take_reports(notices, now);
    if (rebuild_due(now)) {
        int64_t now_ms = std::max<int64_t>(platform::time::unix_time_ms(), 0);
        view = TasksView::build(board, now, now_ms);
    }
    return notices;
}

void TasksState::sync(bool visible)
{
    m_synced = board.revision();
    m_sampling = visible;

    auto targets = board.tail_targets();
    // A sync can leave the targets unchanged, as when only the visibility flipped; the tailer is
    // then not told the same list again.
    if (targets != m_tail_targets) {
        if (!m_tailer && !targets.empty()) {
            auto started = tasks::tail::TaskTailer::spawn();
            if (started)
                m_tailer.emplace(std::move(started.value()));
            else
                report_start_failure("task tail", started.error());
        }
        if (m_tailer)
            m_tailer->follow(targets);
        // Also after a failed start: it is tried again only when the targets change.
        m_tail_targets = std::move(targets);
    }

    // Hiding the view empties this list, which goes to a running sampler as a Track of nothing.
    // The tail targets above do not depend on visibility.
    auto specs = visible ? board.proc_specs() : std::vector<tasks::procs::TaskSpec>();
    if (specs == m_proc_specs)
        return;
    if (!m_sampler && !specs.empty()) {
        auto started = tasks::procs::ProcSampler::spawn(m_processes);
        if (started)
            m_sampler.emplace(std::move(started.value()));
        else
            report_start_failure("process sampler", started.error());
    }
    if (m_sampler)
        m_sampler->send(tasks::procs::ProcCommand { tasks::procs::ProcCommand::Track { specs } });
    if (specs.empty()) {
        // Samples go stale while nobody looks: clear them, without that alone causing another sync.
        board.apply_procs({});
        m_synced = board.revision();
    }
    m_proc_specs = std::move(specs);
}

void TasksState::take_reports(std::vector<std::string>& notices, Instant now)
{
    if (!m_sampler)
        return;
    while (auto report = m_sampler->try_recv()) {
        if (auto* pass = std::get_if<tasks::procs::ProcReport::SamplesPass>(&report->value)) {
            board.apply_procs(std::move(pass->samples));
            continue;
        }
        auto& stopped = std::get<tasks::procs::ProcReport::Stopped>(report->value);
        // The task may have left the board, for example when the subject changed while the stop
        // was under way; the notice then shows its id instead of a title.
        const tasks::model::BackgroundTask* task = board.find(stopped.id);
        notices.push_back(stop_notice(stopped, task ? task->title.view() : stopped.id.view()));
        if (const auto* refusal = std::get_if<std::string>(&stopped.result))
            board.apply_stop(stopped.id, *refusal, now);
        else
            board.apply_stop(
                stopped.id, std::get<std::vector<tasks::procs::Victim>>(stopped.result).size(), now);
    }
}

// With rows built at 10.0 s and a board change at 10.2 s, the first pump from 10.5 s on rebuilds.
// Without a change, a running task brings a rebuild from 11.0 s on, and with none running the rows
// stay until the board changes.
bool TasksState::rebuild_due(Instant now) const
{
    if (!view.built_at)
        return true;
    auto elapsed = now.duration_since(*view.built_at);
    if (board.revision() != view.revision)
        return elapsed >= REBUILD_AFTER_CHANGE;
    if (elapsed < REBUILD_WHILE_RUNNING)
        return false;
    const auto& tasks = board.tasks();
    return std::any_of(tasks.begin(), tasks.end(), [](const auto& task) { return task.is_running(); });
}

void TasksState::stop(std::string_view id, uint32_t pid, uint64_t started)
{
    auto specs = board.proc_specs();
    auto spec = std::find_if(specs.begin(), specs.end(), [&](const auto& s) { return s.id == id; });
    if (spec == specs.end() || !m_sampler)
        return;
    board.mark_stopping(id);
    // The pid and start time come from the confirmed row, not from the fresh spec, because the
    // task may have another root by now and a pid alone can be reused.
    m_sampler->send(tasks::procs::ProcCommand { tasks::procs::ProcCommand::Stop { *spec, pid, started } });
    // The row shows its stopping state at the next pump, without waiting for the throttle.
    view.built_at.reset();
}

std::optional<StopConfirmation> TasksState::stop_confirmation(std::string_view id) const
{
    auto found
        = std::find_if(view.running.begin(), view.running.end(), [&](const auto& r) { return r.id == id; });
    if (found == view.running.end() || !found->root)
        return std::nullopt;
    return StopConfirmation { found->id, found->root->first, found->root->second, found->title,
        found->processes };
}

void TasksState::confirm_stop(std::string_view id)
{
    // A row that has no sample leaves a confirmation already on screen as it is.
    if (std::optional<StopConfirmation> confirmation = stop_confirmation(id))
        confirming = std::move(confirmation);
}

bool openable_log(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status))
        return false;
    using std::filesystem::perms;
    if ((status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none)
        return false;
    if (path.extension() == ".desktop")
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::array<char, 8192> head {};
    file.read(head.data(), std::streamsize(head.size()));
    // A file shorter than the buffer puts the stream in a failed state, but gcount still gives the
    // bytes read. An empty file holds no NUL, so it passes this check.
    const auto read = size_t(file.gcount());
    return std::find(head.begin(), head.begin() + std::ptrdiff_t(read), '\0')
        == head.begin() + std::ptrdiff_t(read);
}

void confirm(const StopConfirmation& confirmation, TasksHost* host)
{
    if (host)
        host->tasks_state().stop(confirmation.id, confirmation.pid, confirmation.started);
}

} // namespace rarar::tasks_panel
