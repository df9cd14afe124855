/*
 * Turns tasks on the board into the strings, numbers and flags that their rows show.
 * TasksView::build walks the board's listing and row() assembles one entry per task from the
 * helpers here, so the drawing code needs no task model. Two times are passed along: now_ms is set
 * against a task's launch and end times, while the Instant measures how long its output has been
 * silent. No state is kept between calls, but a subagent's row may ask the file system whether its
 * log exists.
 */
#include "gui/kit/palette.hpp"
#include "tasks/rarar/tasks_panel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>

namespace palette = gui::kit::palette;

namespace rarar::tasks_panel {

namespace {

using tasks::model::BackgroundTask;

// Counts the unfinished last line too; see row_lines.
constexpr size_t MAX_ROW_LINES = 12;
constexpr int64_t STALL_MS = 30'000;
constexpr double KIB = 1024.0;
constexpr double MIB = 1024.0 * 1024.0;
constexpr double GIB = 1024.0 * 1024.0 * 1024.0;

// snprintf returns the length it wanted, not what it wrote, so the clamp caps it at the 95
// characters that fit: a 120-character result comes back cut to 95. A negative return, meaning an
// error, gives an empty string. Arguments must match the pattern exactly.
template <typename... Args> std::string format(const char* pattern, Args... args)
{
    std::array<char, 96> buffer {};
    int written = std::snprintf(buffer.data(), buffer.size(), pattern, args...);
    return std::string(buffer.data(), size_t(std::clamp(written, 0, int(buffer.size()) - 1)));
}

std::string status_line(const BackgroundTask& task, int64_t now_ms)
{
    std::string word(tasks::model::label(task.status));
    // The launch time is preferred and the command's time stands in for it; with neither, the
    // label appears alone. A running task is measured up to now_ms, and an end before the start
    // counts as 0.
    std::optional<int64_t> start = task.launched_at ? task.launched_at : task.commanded_at;
    if (!start)
        return word;
    int64_t end = task.ended_at ? *task.ended_at : now_ms;
    std::string elapsed = elapsed_label(std::max<int64_t>(end - *start, 0));
    // Only a finished task with a nonzero code shows it: code 2 after 65 seconds reads as the
    // label followed by "2 · 1:05".
    if (task.exit_code && *task.exit_code != 0 && !task.is_running())
        return word + " " + std::to_string(*task.exit_code) + " \u00b7 " + elapsed;
    return word + " " + elapsed;
}

// The first case that fits wins: tool count for a subagent, then parsed progress, then the output
// rate while running, then the total output once finished.
std::string detail(const BackgroundTask& task)
{
    if (task.subagent) {
        // The count reported in the usage wins; the agent's own tally fills in until there is one.
        uint64_t tools = task.usage && task.usage->tool_uses ? *task.usage->tool_uses : task.agent.tool_count;
        if (task.is_running() && task.agent.last_tool)
            return std::to_string(tools) + " tools \u00b7 " + task.agent.last_tool->str();
        return std::to_string(tools) + " tools";
    }
    if (task.progress) {
        if (const auto* fraction = std::get_if<tasks::output::Fraction>(&*task.progress))
            return std::to_string(fraction->done) + "/" + std::to_string(fraction->total);
        if (const auto* compiled = std::get_if<tasks::output::Compiled>(&*task.progress))
            return std::to_string(compiled->count) + " compiled";
        // std::get throws for any other alternative, so a new kind of progress needs its own
        // branch above this line.
        return format("%.0f%%", double(std::get<tasks::output::Percent>(*task.progress).value));
    }
    if (task.is_running()) {
        double rate = task.output_rate;
        if (rate >= MIB)
            return format("%.1f MB/s", rate / MIB);
        if (rate >= KIB)
            return format("%.1f KB/s", rate / KIB);
        return format("%.0f B/s", rate);
    }
    // A finished task that wrote nothing gets an empty detail rather than "0 B".
    return task.output_bytes == 0 ? std::string() : bytes_label(task.output_bytes);
}

// One message at most, by priority: a stop note hides a stall, and a summary appears only once the
// task has ended. A task without a last output time is not reported as stalled.
std::optional<std::string> notice(const BackgroundTask& task, platform::time::Instant now)
{
    if (task.stop_note)
        return *task.stop_note;
    if (task.is_running() && !task.subagent && task.last_output) {
        int64_t silent_ms
            = std::chrono::duration_cast<std::chrono::milliseconds>(now.duration_since(*task.last_output))
                  .count();
        // Silence is cut to whole seconds, the same unit the label shows: 29,999 ms counts as 29 s
        // and stays quiet, 30,000 ms gives "STALLED 30s".
        if (silent_ms / 1000 * 1000 >= STALL_MS)
            return "STALLED " + elapsed_label(silent_ms);
    }
    if (!task.is_running() && task.summary)
        return task.summary->str();
    return std::nullopt;
}

std::optional<float> progress_fraction(const BackgroundTask& task)
{
    if (!task.progress)
        return std::nullopt;
    if (const auto* percent = std::get_if<tasks::output::Percent>(&*task.progress))
        return std::clamp(percent->value / 100.f, 0.f, 1.f);
    if (const auto* fraction = std::get_if<tasks::output::Fraction>(&*task.progress)) {
        // Without a total there is nothing to divide by, so no bar is drawn. A count past its
        // total, such as 12 of 10, is capped at a full bar below.
        if (fraction->total == 0)
            return std::nullopt;
        return std::min(1.f, float(fraction->done) / float(fraction->total));
    }
    return std::nullopt;
}

// Rates are scaled to the task's own peak, so 50, 200, 100 become 0.25, 1, 0.5. NaN samples are
// left out of the search for the peak.
std::vector<float> scaled_rates(const BackgroundTask& task)
{
    if (task.subagent || !task.is_running())
        return {};
    float largest = 0;
    for (float value : task.rate_history) {
        if (!std::isnan(value))
            largest = std::max(largest, value);
    }
    // An all-zero history returns empty, which also avoids dividing by zero.
    if (largest <= 0)
        return {};
    std::vector<float> scaled;
    for (float value : task.rate_history)
        scaled.push_back(value / largest);
    return scaled;
}

std::vector<platform::SharedString> row_lines(const BackgroundTask& task)
{
    size_t keep = std::min(task.lines.size(), MAX_ROW_LINES);
    if (task.partial && keep == MAX_ROW_LINES)
        --keep;
    std::vector<platform::SharedString> lines;
    for (size_t index = task.lines.size() - keep; index < task.lines.size(); ++index)
        lines.emplace_back(task.lines[index]);
    if (task.partial)
        lines.emplace_back(*task.partial);
    return lines;
}

std::optional<std::filesystem::path> log_path(
    const BackgroundTask& task, const tasks::model::TaskBoard& board)
{
    if (task.subagent) {
        if (auto path = board.agent_log(task.id)) {
            // A subagent's log is offered only if it exists now; otherwise the output file is
            // tried.
            struct stat info { };
            if (::stat(path->c_str(), &info) == 0)
                return path;
        }
    }
    if (task.output_file)
        return std::filesystem::path(*task.output_file);
    return std::nullopt;
}

} // namespace

uint32_t status_colour(TaskStatus status)
{
    // Indexed by the enum's numeric value without a bounds check, so a new status needs a colour
    // here at the same position.
    static constexpr std::array<uint32_t, 5> COLOURS
        = { palette::ACCENT, palette::SUCCESS, palette::DANGER, palette::WARNING, palette::TEXT_MUTED };
    return COLOURS[static_cast<size_t>(status)];
}

// Negative input counts as 0. 59,999 ms gives "59s", 61,000 gives "1:01" and 3,725,000 gives
// "1:02:05".
std::string elapsed_label(int64_t ms)
{
    int64_t m = std::max<int64_t>(ms, 0);
    int64_t s = m / 1000;
    if (m < 60'000)
        return std::to_string(s) + "s";
    if (m < 3'600'000)
        return format("%lld:%02lld", (long long)(m / 60'000), (long long)(s % 60));
    return format(
        "%lld:%02lld:%02lld", (long long)(m / 3'600'000), (long long)(s % 3600 / 60), (long long)(s % 60));
}

// Units are powers of 1024: 1536 bytes read "1.5 KB". Megabytes are shown whole.
std::string bytes_label(uint64_t bytes)
{
    double value = double(bytes);
    if (value >= GIB)
        return format("%.1f GB", value / GIB);
    if (value >= MIB)
        return format("%.0f MB", value / MIB);
    if (value >= KIB)
        return format("%.1f KB", value / KIB);
    return std::to_string(bytes) + " B";
}

TaskRowView row(const BackgroundTask& task, const tasks::model::TaskBoard& board, platform::time::Instant now,
    int64_t now_ms)
{
    TaskRowView view;
    view.id = task.id;
    // The drawing code builds the ids of a row's inner elements by adding suffixes to this one.
    view.element_id = platform::SharedString("brain-task-" + task.id.str());
    view.title = task.title;
    view.status = task.status;
    view.colour = status_colour(task.status);
    view.subagent = task.subagent;
    view.command = task.command;
    view.status_line = platform::SharedString(status_line(task, now_ms));
    view.detail = platform::SharedString(detail(task));
    if (task.procs) {
        view.cpu = platform::SharedString(
            format("CPU %.0f%% \u00b7 ", double(task.procs->cpu)) + bytes_label(task.procs->memory));
        // The system can reuse a pid, so the start time travels with it to tell the process apart.
        view.root = std::pair(task.procs->root_pid, task.procs->root_started);
        for (const tasks::procs::ProcMember& member : task.procs->members)
            view.processes.emplace_back(member.pid, member.name);
    }
    if (auto text = notice(task, now))
        view.notice = platform::SharedString(std::move(*text));
    view.progress = progress_fraction(task);
    view.rate_history = scaled_rates(task);
    view.lines = row_lines(task);
    view.log_path = log_path(task, board);
    // Needs sampled processes to act on, and turns false once a stop is under way.
    view.can_stop = task.is_running() && !task.subagent && task.procs && !task.stopping;
    return view;
}

TasksView TasksView::build(const tasks::model::TaskBoard& board, platform::time::Instant now, int64_t now_ms)
{
    TasksView view;
    // The listing holds pointers to the tasks, so the rows are built from it at once, before the
    // board can change.
    auto listing = board.listed();
    for (const BackgroundTask* task : listing.running)
        view.running.push_back(row(*task, board, now, now_ms));
    for (const BackgroundTask* task : listing.finished)
        view.finished.push_back(row(*task, board, now, now_ms));
    // The hosted panel mixes both stamps into its redraw digest.
    view.revision = board.revision();
    view.built_at = now;
    return view;
}

} // namespace rarar::tasks_panel
