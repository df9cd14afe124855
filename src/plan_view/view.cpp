/*
 * Turns a plan tracker or the whole plan hub into the plain, preformatted records that the plan
 * views draw. build picks the peeked tracker or the live one, has build_tracker fill the session
 * part, then adds the peek banner, plan files and document from the hub. build_tracker estimates
 * the newest run once and uses that result for the pending steps' times, the progress value and
 * the ETA texts. Nothing is cached between calls: the results follow from the arguments and the
 * local time zone. Times and durations are in milliseconds, and the label functions turn them into
 * text.
 */
#include "plan_view/view.hpp"

#include "gui/kit/palette.hpp"
#include "plan_view/eta.hpp"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace palette = gui::kit::palette;

namespace plan_view::view {

namespace {

using model::ItemStatus;
using model::PlanRun;
using model::PlanTracker;

// These caps limit the rows handed to the views, not the figures beside them: tool and failure
// counts are taken over all calls before the cut.
constexpr size_t KEPT_CHECKPOINTS = 40;
constexpr size_t KEPT_TOOLS = 60;
constexpr size_t KEPT_STEP_TOOLS = 200;
/// The fewest timed steps an estimate needs.
constexpr int TIMED_STEPS_NEEDED = 2;

// The shared text must not be null, since it is dereferenced unchecked. Optional texts are tested
// by the callers first.
Text view_text(const live_diff::transcript::SharedText& text)
{
    return Text(*text);
}

// Meant for short labels: output beyond 95 bytes is cut off, and a failed snprintf, which returns
// a negative count, gives an empty string. The arguments reach a C variadic call, so their types
// must match the format exactly, hence the PRId64 and %zu forms.
std::string view_format(const char* format, auto... values)
{
    char buffer[96];
    int written = std::snprintf(buffer, sizeof buffer, format, values...);
    return std::string(buffer, size_t(std::clamp(written, 0, int(sizeof buffer) - 1)));
}

// The numbers are those of StepRow::status. Any status other than in progress or completed counts
// as pending, so a status added later would show as pending until it gets a case here.
uint8_t view_step_status(ItemStatus status)
{
    switch (status) {
    case ItemStatus::InProgress:
        return 1;
    case ItemStatus::Completed:
        return 2;
    default:
        return 0;
    }
}

std::string view_lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, so each byte goes through
    // unsigned char first; bytes of non-ASCII path characters would otherwise break that rule.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// The typical step time behind the pending steps' estimates.
std::string view_typical_label(int64_t t)
{
    // Seconds are cut, minutes rounded to the nearest and the hour form cut again: 59,999 gives
    // "~59s", 90,000 gives "~2m" because (90 + 30) / 60 is 2, and 5,400,000 gives "~1h 30m".
    if (t <= 59'999)
        return view_format("~%" PRId64 "s", t / 1000);
    if (t < 3'600'000)
        return view_format("~%" PRId64 "m", (t / 1000 + 30) / 60);
    return view_format("~%" PRId64 "h %02" PRId64 "m", t / 3'600'000, (t / 1000 % 3600) / 60);
}

/// The calls a step made: those that started while it ran.
std::span<const model::ToolCall> view_step_calls(
    const std::vector<model::ToolCall>& tools, const model::Step& step)
{
    // A step that never started owns no calls, even if it is marked as completed.
    if (!step.started)
        return {};
    // Both binary searches need the tools ordered by start time. The range is half open: a call
    // that starts at the very instant the step ended is not counted for it, so back-to-back steps
    // do not share a call.
    auto by_start = [](const model::ToolCall& call, int64_t at) { return call.started < at; };
    auto first = std::lower_bound(tools.begin(), tools.end(), *step.started, by_start);
    // Searching from `first` keeps the range valid even if a step's end lies before its start: the
    // result is then empty. A step without an end takes every later call.
    auto last = step.ended ? std::lower_bound(first, tools.end(), *step.ended, by_start) : tools.end();
    return { first, last };
}

// What view_estimate_run learns about the newest run. Each field can be missing on its own; a
// typical time, for instance, needs enough finished samples.
struct ViewRunEstimate {
    std::optional<eta::Estimate> estimate;
    std::optional<int64_t> typical;
    /// The active time of the current run's first active step, when it has a start.
    std::optional<int64_t> running;
};

// `current` is null for all runs but the newest, so pending steps of older runs get no time.
// `position` counts from zero and the shown number from one.
RunView build_run_view(const PlanTracker& tracker, const PlanRun& run, size_t position,
    const ViewRunEstimate* current, int64_t now_ms)
{
    RunView view;
    view.number = position + 1;
    view.steps.reserve(run.steps.size());
    for (size_t i = 0; i < run.steps.size(); ++i) {
        const model::Step& step = run.steps[i];
        StepRow row;
        row.number = i + 1;
        row.text = view_text(step.text);
        row.status = view_step_status(step.status);
        row.estimated = row.status == 0;
        std::span<const model::ToolCall> calls = view_step_calls(tracker.tools(), step);
        row.tool_count = calls.size();
        row.failed_count
            = size_t(std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.failed; }));
        // The span still points into the tracker's tools, so this cut copies nothing. Keeping the
        // tail drops the oldest calls of a long step.
        std::span<const model::ToolCall> kept
            = calls.size() > KEPT_STEP_TOOLS ? calls.last(KEPT_STEP_TOOLS) : calls;
        row.tools.reserve(kept.size());
        for (const model::ToolCall& call : kept)
            row.tools.push_back(tool_row(call, now_ms));
        if (row.status == 1) {
            if (step.started) {
                int64_t ms = tracker.active_between(*step.started, std::nullopt, now_ms);
                row.duration = step_duration(ms);
                row.ms = ms;
            } else {
                // Without a start there is nothing to measure, so the row gets a word and `ms`
                // stays empty.
                row.duration = "running";
            }
            // Several steps can be in progress at once; the first one in list order becomes the
            // active step.
            if (!view.has_active) {
                view.has_active = true;
                view.active_index = i;
            }
        } else if (row.status == 2) {
            ++view.done_count;
            if (step.started && step.ended) {
                int64_t ms = tracker.active_between(*step.started, step.ended, now_ms);
                row.duration = step_duration(ms);
                row.ms = ms;
            } else {
                row.duration = "done";
            }
        } else if (current && current->estimate && current->typical) {
            // Every pending step shows the same typical time, not a forecast of its own.
            row.duration = view_typical_label(*current->typical);
            row.ms = *current->typical;
        }
        view.steps.push_back(std::move(row));
    }
    // A run without steps is not done, although zero of zero would compare equal.
    view.all_done = !view.steps.empty() && view.done_count == view.steps.size();
    if (run.started)
        view.started = clock_label(*run.started);
    std::string label = view_format("Plan %zu · %zu steps", view.number, view.steps.size());
    if (view.all_done)
        label += " · done";
    if (run.started)
        label += " · " + view.started.str();
    view.label = std::move(label);
    return view;
}

// Collects the samples for eta::estimate: step times of the newest run, those of the runs before
// it, the running step's time so far and the number of pending steps. With no runs, all fields
// stay empty.
ViewRunEstimate view_estimate_run(const PlanTracker& tracker, int64_t now_ms)
{
    ViewRunEstimate result;
    const std::vector<PlanRun>& runs = tracker.runs();
    if (runs.empty())
        return result;
    const PlanRun& current = runs.back();
    std::vector<int64_t> finished = tracker.finished_step_times(current, now_ms);
    std::vector<int64_t> earlier
        = tracker.earlier_step_times(std::span<const PlanRun>(runs).first(runs.size() - 1), now_ms);
    uint64_t pending = 0;
    for (const model::Step& step : current.steps) {
        // Steps in progress are not counted as pending. The first of them that has a start
        // supplies the running time, and later ones are ignored.
        if (step.status == ItemStatus::Pending)
            ++pending;
        else if (step.status == ItemStatus::InProgress && !result.running && step.started)
            result.running = tracker.active_between(*step.started, std::nullopt, now_ms);
    }
    result.estimate = eta::estimate(finished, earlier, result.running, pending);
    // One finished step is too thin a sample, so the earlier runs are used until this run has two.
    std::vector<int64_t> samples = finished.size() > 1 ? finished : earlier;
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        // The median, or the upper of the two middle values for an even count: 10, 20, 30, 40
        // gives index 2, so 30. One very slow step therefore hardly shifts it.
        result.typical = samples[samples.size() / 2];
    }
    return result;
}

} // namespace

// Cuts and never rounds up, so a running time does not show a second or minute it has not reached:
// 3,599,999 gives "59m 59s" and 3,725,000 gives "1h 02m". Negative input shows as "0s".
std::string step_duration(int64_t ms)
{
    int64_t s = std::max<int64_t>(ms, 0) / 1000;
    if (ms <= 59'999)
        return view_format("%" PRId64 "s", s);
    if (ms < 3'600'000)
        return view_format("%" PRId64 "m %02" PRId64 "s", ms / 60'000, s % 60);
    return view_format("%" PRId64 "h %02" PRId64 "m", ms / 3'600'000, (s % 3600) / 60);
}

// Unlike step_duration, whole minutes are rounded to the nearest: 89,999 gives "1 min" and 90,000
// gives "2 min". From an hour on, the minutes are cut.
std::string left_label(int64_t ms)
{
    int64_t s = std::max<int64_t>(ms, 0) / 1000;
    if (ms <= 59'999)
        return view_format("%" PRId64 " sec", s);
    if (ms > 3'599'999)
        return view_format("%" PRId64 " h %02" PRId64 " min", ms / 3'600'000, (s % 3600) / 60);
    return view_format("%" PRId64 " min", (s + 30) / 60);
}

std::string clock_label(int64_t ms)
{
    // Shown as the user's own clock reads, daylight saving included.
    int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    // The division above rounds down for instants before the epoch too: -1 ms becomes second -1,
    // where plain integer division would give 0.
    std::time_t when = std::time_t(seconds);
    std::tm local {};
    // If the local conversion fails, the label is worked out from the minutes since the epoch,
    // which reads as UTC: 5,400,000 is 90 minutes, so "01:30".
    if (!localtime_r(&when, &local)) {
        int64_t minutes = ms >= 0 ? ms / 60'000 : -((-ms + 59'999) / 60'000);
        int64_t hour = ((minutes / 60) % 24 + 24) % 24;
        int64_t minute = (minutes % 60 + 60) % 60;
        return view_format("%02" PRId64 ":%02" PRId64, hour, minute);
    }
    return view_format("%02d:%02d", local.tm_hour, local.tm_min);
}

// The 45 second limit fits the rounding of the minutes: at 45,000 the sum (45 + 30) / 60 is
// already 1, so "0 min ago" cannot appear. Hours and days are cut, a day being 24 hours.
std::string ago_label(int64_t ms)
{
    int64_t s = std::max<int64_t>(ms, 0) / 1000;
    if (ms <= 44'999)
        return "just now";
    if (ms <= 3'599'999)
        return view_format("%" PRId64 " min ago", (s + 30) / 60);
    if (ms > 86'399'999)
        return view_format("%" PRId64 " d ago", ms / 86'400'000);
    return view_format("%" PRId64 " h ago", ms / 3'600'000);
}

// The result points into the characters of `name`, so it must not outlive them.
std::string_view short_tool_name(std::string_view name)
{
    if (name.size() < 5 || !name.starts_with("mcp__"))
        return name;
    // The search always succeeds, because the prefix itself ends in two underscores. A name with
    // nothing after its last pair, such as "mcp__", is returned whole rather than empty.
    size_t last = name.rfind("__");
    if (last + 2 >= name.size())
        return name;
    return name.substr(last + 2);
}

ToolRow tool_row(const model::ToolCall& call, int64_t now_ms)
{
    ToolRow row;
    row.id = view_text(call.id);
    row.name = Text(short_tool_name(*call.name));
    if (call.detail)
        row.detail = view_text(*call.detail);
    // A running call is measured up to `now_ms`, so its row changes with each rebuild. The raw
    // value keeps its sign, while the text treats a negative one as zero.
    row.duration_ms = call.ended.value_or(now_ms) - call.started;
    // Up to 9,999 ms the text has one decimal, so 2,340 gives "2.3s"; from 10,000 on it takes the
    // form of step_duration.
    std::string duration = row.duration_ms > 9'999
        ? step_duration(row.duration_ms)
        : view_format("%.1fs", double(std::max<int64_t>(row.duration_ms, 0)) / 1000.0);
    row.running = !call.ended;
    row.duration = row.running ? duration + "…" : duration;
    row.started = clock_label(call.started);
    row.failed = call.failed;
    row.subagent = call.subagent;
    return row;
}

CheckpointRow checkpoint_row(const model::Checkpoint& checkpoint)
{
    CheckpointRow row;
    row.kind = uint8_t(checkpoint.kind);
    row.kind_label = Text::from_static(model::checkpoint_label(checkpoint.kind));
    if (checkpoint.time)
        row.clock = clock_label(*checkpoint.time);
    if (checkpoint.text)
        row.text = view_text(*checkpoint.text);
    return row;
}

std::vector<FileRow> file_rows(
    std::span<const files::PlanFile> files, const std::optional<DocumentRef>& document, int64_t now_ms)
{
    // Only a document that is a file can mark a row as current; a plan held as text in the session
    // leaves this empty. Both paths are lowercased, so a difference in letter case does not
    // prevent the match.
    std::optional<std::string> current_path;
    if (document && document->file())
        current_path = view_lower(document->file()->path.string());
    std::vector<FileRow> rows;
    rows.reserve(files.size());
    for (const files::PlanFile& file : files) {
        FileRow row;
        row.path = file.path;
        row.title = view_text(file.title);
        row.key = view_text(file.key);
        row.agent = file.agent;
        int64_t age = now_ms - disk::unix_ms(file.modified);
        // A file stamped later than `now_ms` has a negative age, which is shown as "just now".
        row.modified = ago_label(std::max<int64_t>(age, 0));
        if (file.size < 1024)
            row.size = view_format("%" PRIu64 " B", file.size);
        else if (file.size >= 1'048'576)
            row.size = view_format("%.1f MB", double(file.size) / 1'048'576.0);
        else
            row.size = view_format("%.0f KB", std::max(double(file.size) / 1024.0, 1.0));
        row.current = current_path && view_lower(file.path.string()) == *current_path;
        rows.push_back(std::move(row));
    }
    // The stable sort moves the current file to the front and leaves the others in the order the
    // caller gave.
    std::stable_sort(
        rows.begin(), rows.end(), [](const FileRow& a, const FileRow& b) { return a.current && !b.current; });
    return rows;
}

PlanViewModel build_tracker(const PlanTracker& tracker, hub::SourcePick pick, int64_t now_ms)
{
    PlanViewModel model;
    model.status = uint8_t(tracker.status(now_ms));
    model.agent = tracker.agent();
    model.source = pick;
    const model::SessionInfo& info = tracker.info();
    // Without a session id the model keeps its defaults apart from status, agent, source and
    // title. The empty `eta_text` is what makes estimate_of fall back to the progress label.
    model.has_session = bool(info.id);
    if (!model.has_session) {
        static constexpr std::string_view NO_SESSION[]
            = { "No Claude Code session yet", "No Codex session yet", "No MYRDcode session yet" };
        model.title = Text::from_static(NO_SESSION[size_t(model.agent) % 3]);
        return model;
    }

    const std::optional<model::PlanDocument>& document = tracker.document();
    // Points into the tracker's own document, so it holds only while the tracker is unchanged; it
    // is used again near the end.
    const auto* held = document ? std::get_if<model::PlanDocument::Inline>(&document->value) : nullptr;
    if (info.title)
        model.title = view_text(*info.title);
    else if (held)
        model.title = view_text(held->title);
    else if (info.goal)
        model.title = view_text(*info.goal);
    else
        model.title = "Untitled session";
    if (info.project)
        model.project = view_text(*info.project);
    if (info.branch)
        model.branch = view_text(*info.branch);
    if (!model.project.empty() && !model.branch.empty())
        model.place = model.project.str() + " · " + model.branch.str();
    else
        model.place = model.project.empty() ? model.branch : model.project;
    if (info.started)
        model.active = step_duration(tracker.active_between(*info.started, std::nullopt, now_ms)) + " active";

    const std::vector<PlanRun>& runs = tracker.runs();
    ViewRunEstimate current = view_estimate_run(tracker, now_ms);
    model.runs.reserve(runs.size());
    for (size_t j = 0; j < runs.size(); ++j)
        model.runs.push_back(
            build_run_view(tracker, runs[j], j, j + 1 == runs.size() ? &current : nullptr, now_ms));

    if (runs.empty()) {
        model.progress_label = "No checklist yet";
        model.eta_text = "The agent has not published a checklist.";
    } else {
        const RunView& run = model.runs.back();
        const std::optional<eta::Estimate>& estimate = current.estimate;
        model.steps_total = run.steps.size();
        model.steps_done = run.done_count;
        if (estimate)
            model.confidence = estimate->confidence;
        bool complete = run.all_done;
        if (!complete && estimate) {
            model.remaining = left_label(estimate->expected);
            if (model.status == 1)
                model.finish_at = clock_label(now_ms + estimate->expected);
        }
        // Share of a step granted to the active one. It is running time over typical time, capped
        // at 0.9 so that an overlong step never counts as finished, or 0.3 when there is nothing
        // to compare with. With 4 of 10 steps done, 60,000 ms running and 120,000 typical, the
        // credit is 0.5 and the progress 0.45.
        float credit = 0;
        if (run.has_active) {
            if (!estimate)
                credit = 0.3f;
            else if (current.typical && *current.typical >= 1)
                credit
                    = std::min(float(double(current.running.value_or(0)) / double(*current.typical)), 0.9f);
            else
                credit = 0.3f;
        }
        model.progress = run.steps.empty()
            ? 0.0f
            : std::clamp((float(run.done_count) + credit) / float(run.steps.size()), 0.0f, 1.0f);
        if (complete)
            model.progress_label = view_format("all %zu done", run.steps.size());
        else if (run.has_active)
            model.progress_label = view_format("step %zu of %zu", run.active_index + 1, run.steps.size());
        else
            model.progress_label = view_format("%zu of %zu done", run.done_count, run.steps.size());
        // The order of the tests below matters: a complete plan wins over any status, and waiting
        // on the user hides the estimate. A stopped session gets no finish time, since the end
        // moves for as long as it rests.
        bool stopped = model.status == 3 || model.status == 5;
        if (complete)
            model.eta_text = "Plan complete";
        else if (model.status == 2)
            model.eta_text = "Paused · waiting on you";
        else if (!estimate && stopped)
            model.eta_text = "Paused";
        else if (!estimate)
            model.eta_text = view_format("ETA after %d steps", TIMED_STEPS_NEEDED);
        else if (stopped)
            model.eta_text = "≈ " + left_label(estimate->expected) + " left when it resumes";
        else
            model.eta_text = "≈ " + left_label(estimate->expected) + " left · done ≈ "
                + clock_label(now_ms + estimate->expected);
        if (estimate) {
            static constexpr std::string_view LEVELS[] = { "LOW", "MED", "HIGH" };
            std::string range = estimate->range
                ? left_label(estimate->range->first) + "–" + left_label(estimate->range->second) + " · "
                : std::string();
            // The level is clamped to the last entry, so a higher confidence still reads "HIGH". A
            // full text looks like "2 min–4 min · MED confidence · 3 steps from this plan".
            model.eta_detail = range + std::string(LEVELS[std::min<size_t>(estimate->confidence, 2)])
                + " confidence · " + std::to_string(estimate->samples) + " steps from "
                + (estimate->from_earlier ? "earlier plans" : "this plan");
        }
    }

    const std::vector<model::Checkpoint>& checkpoints = tracker.checkpoints();
    // The tracker's lists are read from the back to put the newest first. Bounding the count by
    // the list's size keeps the index from wrapping below zero.
    size_t kept_checkpoints = std::min(checkpoints.size(), KEPT_CHECKPOINTS);
    model.checkpoints.reserve(kept_checkpoints);
    for (size_t i = 0; i < kept_checkpoints; ++i)
        model.checkpoints.push_back(checkpoint_row(checkpoints[checkpoints.size() - 1 - i]));
    const std::vector<model::ToolCall>& tools = tracker.tools();
    model.tool_count = tools.size();
    size_t kept_tools = std::min(tools.size(), KEPT_TOOLS);
    model.tools.reserve(kept_tools);
    for (size_t i = 0; i < kept_tools; ++i)
        model.tools.push_back(tool_row(tools[tools.size() - 1 - i], now_ms));

    if (held) {
        model.document_label = view_text(held->title);
        model.document_ref
            = DocumentRef { DocumentRef::Inline { view_text(held->title), view_text(held->text) } };
    } else if (document) {
        // Reached only when the document is not inline; std::get would throw if the variant held
        // anything but a file.
        const auto& file = std::get<model::PlanDocument::File>(document->value);
        std::filesystem::path path(*file.path);
        // The label must be taken before the path is moved into the reference below. A path
        // without a file name gets a reference but no label.
        if (path.has_filename())
            model.document_label = Text(path.filename().string());
        model.document_ref = DocumentRef { DocumentRef::File { std::move(path) } };
    }
    return model;
}

PlanViewModel build(const hub::PlanHub& hub, int64_t now_ms)
{
    const std::optional<hub::Peek>& peek = hub.peeked();
    // Only the tracker depends on the peek; source, pin, plan files and requested document are the
    // hub's in both cases.
    PlanViewModel model = build_tracker(peek ? peek->tracker : hub.live_tracker(), hub.source(), now_ms);
    model.pinned = hub.pinned();
    if (peek) {
        PeekBanner banner;
        banner.path = peek->path;
        if (peek->error)
            banner.label = view_text(*peek->error);
        banner.loading = peek->loading;
        banner.live = view_lower(peek->path.extension().string()) != ".zst";
        model.peek = std::move(banner);
        // Replaces whatever title build_tracker chose, including the "no session" text a reader
        // that is still loading may yield.
        if (peek->loading)
            model.title = "Reading the session…";
    }
    // Needs the `document_ref` set by build_tracker, so that the file of the shown session, peeked
    // or live, is marked and put first.
    model.files = file_rows(hub.plan_files(), model.document_ref, now_ms);
    model.document = hub.document();
    return model;
}

std::string_view agent_name(AgentKind agent)
{
    // Indexed by the value of AgentKind, as are the icons, the colours and the "no session"
    // titles: a new or reordered agent must be changed in all four. The remainder keeps an unknown
    // value inside the table, at the cost of showing another agent's entry.
    static constexpr std::string_view NAMES[] = { "Claude Code", "Codex", "MYRDcode" };
    return NAMES[size_t(agent) % 3];
}

std::string_view agent_icon(AgentKind agent)
{
    static constexpr std::string_view ICONS[] = { "dadiz_idavu/rivav/aduzo/ruvudi-vidi.dez",
        "third_party/thesvg/codex.svg", "activity/agent-myrd.svg" };
    return ICONS[size_t(agent) % 3];
}

uint32_t agent_colour(AgentKind agent)
{
    static constexpr uint32_t COLOURS[] = { palette::CLAUDE, palette::CODEX, palette::MYRD };
    return COLOURS[size_t(agent) % 3];
}

widgets::Estimate estimate_of(const PlanViewModel& view)
{
    widgets::Estimate estimate;
    estimate.text = view.eta_text.empty() ? view.progress_label : view.eta_text;
    estimate.figure = view.remaining;
    estimate.finish = view.finish_at;
    estimate.detail = view.eta_detail;
    estimate.confidence = view.confidence;
    estimate.steps = view.steps_total;
    estimate.finished_steps = view.steps_done;
    estimate.status = view.status;
    return estimate;
}

} // namespace plan_view::view
