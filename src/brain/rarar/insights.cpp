/*
 * Folds the events of a session into turn state, counters and bounded histories, and derives from
 * them what the agent is waiting for, how soon its context fills up and which short cues to show.
 * `observe` takes events and passes each to one handler; they should come in the order they
 * happened, because waits and durations are gaps between their times. The handlers share
 * `pending`, the calls still running, and `progress_at`, the moment from which the next response's
 * wait counts. The queries `stall`, `outlook`, `cues` and `mood_trend` change nothing and read no
 * clock, so the caller passes the time where it matters. `revision` rises with each event taken in
 * and each mood sample.
 */
#include "brain/rarar/insights.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "brain/rarar/queue_detail.hpp"

#include <algorithm>
#include <cmath>

namespace rarar::insights {

namespace transcript = live_diff::transcript;

using detail::push_bounded;
using detail::same_text;
using transcript::shared_text;

namespace {

// Gaps longer than this are pauses, not timings.
constexpr int64_t LONGEST_TIMING = 1'800'000;
// The age in ms from which `stall` reports a running call; `cues` holds it back until 60 s.
constexpr int64_t WAITING_AFTER = 20'000;
// The silence in ms, with no call running, that counts as a stall.
constexpr int64_t QUIET_AFTER = 60'000;
constexpr int64_t MOOD_SAMPLE_EVERY = 5'000;
// At one sample per 5 s, twelve samples cover about the last minute.
constexpr size_t TREND_SAMPLES = 12;
// Context that Claude Code keeps free before it compacts on its own.
constexpr uint64_t COMPACTION_RESERVE = 33'000;

// The gap between two times, or none when either is missing, the clock ran backwards or the gap
// reaches 30 minutes. A gap of 0 is valid.
std::optional<int64_t> timing(Time from, Time to)
{
    if (!from || !to)
        return std::nullopt;
    const int64_t gap = *to - *from;
    if (gap < 0 || gap >= LONGEST_TIMING)
        return std::nullopt;
    return gap;
}

// "{}h {}m" from one hour on, "{}m" below.
std::string elapsed_text(int64_t ms)
{
    // Cuts down to whole minutes and treats a negative time as 0: 59,000 ms gives "0m" and
    // 3,900,000 ms, which is 65 minutes, gives "1h 5m".
    const int64_t minutes = std::max<int64_t>(ms, 0) / 60'000;
    if (minutes >= 60)
        return std::to_string(minutes / 60) + "h " + std::to_string(minutes % 60) + "m";
    return std::to_string(minutes) + "m";
}

// Least-squares slope of y over x; none when the x values do not vary.
template <typename Points> std::optional<double> slope(const Points& points)
{
    // The points (1, 100), (2, 110), (3, 120) have the means 2 and 110, a covariance sum of 20 and
    // a variance sum of 2, so the slope is 10.
    double mean_x = 0;
    double mean_y = 0;
    for (const auto& [x, y] : points) {
        mean_x += x;
        mean_y += y;
    }
    mean_x /= double(points.size());
    mean_y /= double(points.size());
    double covariance = 0;
    double variance = 0;
    for (const auto& [x, y] : points) {
        covariance += (x - mean_x) * (y - mean_y);
        variance += (x - mean_x) * (x - mean_x);
    }
    // Written as a negation so that a NaN ends up here too. Without points the sums stay 0 and the
    // result is likewise none.
    if (!(variance > 0))
        return std::nullopt;
    return covariance / variance;
}

std::string_view first_filled_line(std::string_view text)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Lines may end in CRLF; the split at the line feed leaves the carriage return behind.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!transcript::trim_white_space(line).empty())
            return line;
        // This was the last line. Without the break, `npos + 1` would wrap to 0, remove nothing
        // and loop for ever.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return {};
}

std::string_view file_name(std::string_view path)
{
    // Takes either separator, so Windows paths work as well. A path without one is returned whole.
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

} // namespace

void Insights::observe(const SessionEvent& event)
{
    const transcript::Stamp* stamp = event.stamp();
    // Events dropped here leave no trace: they move neither `last_event_at` nor `revision`, so a
    // busy sidechain does not hide that the main agent has gone quiet.
    if (!stamp || stamp->sidechain || event.is<SessionEvent::Task>() || event.is<SessionEvent::Plan>())
        return;
    if (const auto* prompt_event = event.get<SessionEvent::Prompt>())
        prompt(prompt_event->stamp.time_ms);
    else if (const auto* edit_event = event.get<SessionEvent::Edit>())
        edit(*edit_event->edit);
    else if (const auto* shell = event.get<SessionEvent::Shell>())
        command(*shell->command);
    else if (const auto* activity_event = event.get<SessionEvent::Activity>())
        activity(*activity_event);
    else if (const auto* marker_event = event.get<SessionEvent::Marker>())
        marker(*marker_event);
    // Set after the handler has run. An event without a time keeps the former one, so `stall`
    // still has a moment to count from.
    if (stamp->time_ms)
        last_event_at = stamp->time_ms;
    // Rises even when the handler returned early or none applied.
    ++revision;
}

// Starts a turn by clearing what belongs to a single one. Totals, thoughts, tool names, running
// calls and the context series carry over.
void Insights::prompt(Time at)
{
    turn_started = at;
    first_activity.reset();
    turn_ended.reset();
    turn_output = 0;
    turn_thinking = 0;
    turn_added = 0;
    turn_removed = 0;
    turn_tool_calls = 0;
    turn_edits = 0;
    turn_failures = 0;
    turn_kinds = {};
    turn_state = TurnState::Working;
    stop.reset();
    steps.clear();
    failures_in_row = 0;
    failed_tool.reset();
    failed_command.reset();
    // The wait for the first response counts from the prompt.
    progress_at = at;
}

void Insights::edit(const transcript::FileEdit& edit)
{
    uint64_t added = 0;
    uint64_t removed = 0;
    for (const transcript::Hunk& hunk : edit.hunks) {
        for (const transcript::DiffLine& line : hunk.lines) {
            // The comparison adds 1 or 0; context lines raise neither sum.
            added += line.kind == transcript::LineKind::Added;
            removed += line.kind == transcript::LineKind::Removed;
        }
    }
    const Time at = edit.stamp.time_ms;
    // Reads like "main.cpp +3 −1".
    latest_action = LatestAction { at,
        shared_text(shortened(file_name(edit.path)) + " +" + std::to_string(added) + " \u2212"
            + std::to_string(removed)) };
    ++turn_edits;
    ++total_edits;
    turn_added += added;
    total_added += added;
    turn_removed += removed;
    total_removed += removed;
    // The edit is matched by kind, not by id: the newest running call that edits is taken to be
    // the one that made it.
    auto editing = std::find_if(pending.rbegin(), pending.rend(),
        [](const Pending& call) { return call.kind == ActivityKind::Editing; });
    if (editing != pending.rend()) {
        // Copied, because `finish_tool` takes a reference and erases the very element that holds
        // this id.
        const SharedText id = editing->id;
        finish_tool(id, at);
    }
    // A finished edit is a success, so it ends the row of failures.
    failures_in_row = 0;
    progress_at = at;
}

void Insights::command(const transcript::ShellCommand& shell)
{
    // A description is used in full, just trimmed. Otherwise the first line of the command that is
    // not blank stands for it, shortened.
    std::string text = shell.description ? std::string(transcript::trim_white_space(**shell.description))
                                         : shortened(first_filled_line(*shell.command));
    // A blank text changes nothing, so the former latest action stays.
    if (text.empty())
        return;
    SharedText shared = shared_text(std::move(text));
    // Noted on the running call so that an error for the same id can later tell which command
    // failed.
    auto call = std::find_if(pending.begin(), pending.end(),
        [&](const Pending& pending_call) { return same_text(*pending_call.id, *shell.id); });
    if (call != pending.end())
        call->command = shared;
    latest_action = LatestAction { shell.stamp.time_ms, std::move(shared) };
}

void Insights::activity(const SessionEvent::Activity& activity)
{
    const Time at = activity.stamp.time_ms;
    // Counts before the early returns, so compactions and errors are included. The kind is the
    // index, so the array needs a slot for each one.
    ++turn_kinds[size_t(activity.kind)];
    if (activity.kind == ActivityKind::Compacting)
        return;
    // An error closes its call and returns early: it neither opens a turn nor counts as the turn's
    // first activity.
    if (activity.kind == ActivityKind::Error) {
        ++turn_failures;
        ++failures_in_row;
        std::optional<SharedText> name;
        std::optional<SharedText> failed;
        if (const std::optional<SharedText>& id = activity.detail.tool_use_id) {
            // Looked up in `tool_names`, which keeps the name even when the call has already left
            // `pending`.
            name = name_of(*id);
            auto call = std::find_if(pending.begin(), pending.end(),
                [&](const Pending& pending_call) { return same_text(*pending_call.id, **id); });
            // Must be read before `finish_tool` erases the call.
            if (call != pending.end())
                failed = call->command;
            finish_tool(*id, at);
        }
        push_step(StepKind { StepType::Failed }, name, at);
        // An error of an unknown tool leaves the last known pair alone. With a known tool both are
        // replaced, even when the command is none, so that a tool is not shown with another one's
        // command.
        if (name) {
            failed_tool = name;
            failed_command = failed;
        }
        progress_at = at;
        return;
    }
    // Work can turn up before any prompt was observed; the turn then starts with this activity.
    if (turn_state == TurnState::NoTurn) {
        turn_state = TurnState::Working;
        turn_started = at;
    }
    if (!first_activity)
        first_activity = at;
    // Skips a thought equal to the one stored last; the same text may return after a different
    // one.
    if (const std::optional<SharedText>& thought = activity.detail.thought) {
        if (thoughts.empty() || *thoughts.back().text != **thought)
            push_bounded(thoughts, Thought { at, *thought }, THOUGHTS);
    }
    // `EndTurn` closes the turn. Any other reason means that the agent goes on, which reopens a
    // turn marked done or interrupted. An activity without a reason leaves the state alone.
    if (const std::optional<StopReason>& reason = activity.detail.stop_reason) {
        stop = reason;
        if (*reason == StopReason::EndTurn) {
            turn_state = TurnState::Done;
            turn_ended = at;
        } else if (turn_state != TurnState::Working) {
            turn_state = TurnState::Working;
            turn_ended.reset();
        }
    }
    std::optional<SharedText> tool;
    if (activity.tool)
        tool = shared_text(*activity.tool);
    // A call can be followed to its end just by its id. It stays in `pending` until its result,
    // its error, a matching edit or an interrupt takes it out, or until the bound pushes it out. A
    // tool without an id still gets a step below.
    if (tool && activity.detail.tool_use_id) {
        const SharedText& id = *activity.detail.tool_use_id;
        push_bounded(tool_names, { id, *tool }, TOOL_NAMES);
        push_bounded(pending, Pending { at, id, *tool, std::nullopt, activity.kind }, PENDING);
        ++turn_tool_calls;
    }
    // Counts as a tool step unless the kind says otherwise; the activity's own kind is kept beside
    // the type.
    StepKind kind { StepType::Tool, activity.kind };
    if (activity.kind == ActivityKind::Thinking)
        kind.type = StepType::Thinking;
    else if (activity.kind == ActivityKind::Responding)
        kind.type = StepType::Reply;
    else if (activity.kind == ActivityKind::Editing)
        kind.type = StepType::Edit;
    push_step(kind, std::move(tool), at);
    if (activity.usage)
        count_response(activity);
}

// Call it only with `usage` set, as it is dereferenced without a test.
void Insights::count_response(const SessionEvent::Activity& activity)
{
    // Several activities can carry the same message, and its usage must be added once. Without an
    // id there is nothing to compare, so the activity counts.
    if (activity.message_id && !detail::remember_once(seen_messages, *activity.message_id, SEEN_MESSAGES))
        return;
    const Time at = activity.stamp.time_ms;
    if (std::optional<int64_t> wait = timing(progress_at, at))
        push_bounded(response_waits, *wait, TIMINGS);
    // Used up: a second response with no prompt, result, edit or error in between records no wait.
    progress_at.reset();
    const transcript::TokenUsage& usage = *activity.usage;
    turn_output += usage.output;
    total_output += usage.output;
    turn_thinking += usage.thinking;
    total_thinking += usage.thinking;
    ++total_responses;
    // For the check below: after 100,000 tokens, a context of 65,000 is under 70,000 and clears
    // the series, while 75,000 keeps it.
    const uint64_t context = usage.input_total;
    // A context that shrank by more than 30% was compacted: the old growth says nothing any more.
    if (!context_series.empty() && 0.7 * double(context_series.back().second) > double(context))
        context_series.clear();
    // The response number is the x value of the fit in `outlook`. It was raised just above, so no
    // two points share one.
    push_bounded(context_series, { total_responses, context }, CONTEXT_POINTS);
    push_bounded(responses, Response { at, context }, RESPONSES);
}

void Insights::marker(const SessionEvent::Marker& marker)
{
    const Time at = marker.stamp.time_ms;
    if (const auto* done = marker.kind.get<transcript::MarkerKind::ToolDone>()) {
        finish_tool(done->tool_use_id, at);
        failures_in_row = 0;
        progress_at = at;
    } else if (marker.kind.get<transcript::MarkerKind::Interrupted>()) {
        ++interrupts;
        interrupted_at = at;
        turn_state = TurnState::Interrupted;
        // An interrupt without a time is dated by the last event that had one.
        turn_ended = at ? at : last_event_at;
        // Left in place, these calls would be taken for the oldest waiting ones as soon as work
        // goes on.
        pending.clear();
        // Otherwise the user's pause would be measured as waiting for a response.
        progress_at.reset();
    } else if (const auto* retry = marker.kind.get<transcript::MarkerKind::ApiError>()) {
        api_retry = ApiRetry { at, retry->retry_attempt, retry->max_retries, retry->error_class };
    } else if (const auto* compacted = marker.kind.get<transcript::MarkerKind::Compacted>()) {
        // An automatic compaction shows the size at which it sets in; one asked for can come at
        // any size, so it teaches nothing. Either kind makes the old growth useless and clears the
        // series.
        if (compacted->automatic && compacted->pre_tokens > 0)
            compacts_at = compacted->pre_tokens;
        context_series.clear();
    }
}

void Insights::finish_tool(const SharedText& id, Time at)
{
    auto call = std::find_if(pending.begin(), pending.end(),
        [&](const Pending& pending_call) { return same_text(*pending_call.id, *id); });
    // An id that is not running is ignored, so a result that arrives after an edit has closed its
    // call adds no second duration.
    if (call == pending.end())
        return;
    // Copied before the erase, which invalidates `call`.
    const Time started = call->started;
    pending.erase(call);
    if (std::optional<int64_t> duration = timing(started, at))
        push_bounded(tool_times, *duration, TIMINGS);
}

void Insights::push_step(StepKind kind, std::optional<SharedText> label, Time at)
{
    push_bounded(steps, Step { at, std::move(label), kind }, STEPS);
}

std::optional<SharedText> Insights::name_of(const SharedText& id) const
{
    // Searches from the newest entry, so the latest name wins if an id occurs twice.
    auto pair = std::find_if(tool_names.rbegin(), tool_names.rend(),
        [&](const auto& entry) { return same_text(*entry.first, *id); });
    if (pair == tool_names.rend())
        return std::nullopt;
    return pair->second;
}

std::optional<Stall> Insights::stall(int64_t now_ms) const
{
    // A turn that is done, interrupted or not begun may be silent for as long as it likes.
    if (turn_state != TurnState::Working)
        return std::nullopt;
    // While a call runs, silence is to be expected, so `Quiet` is not considered. Calls are
    // appended as they start, so the front one is the oldest: after 25 s it is reported as
    // waiting, after 15 s there is no stall.
    if (!pending.empty()) {
        const Pending& oldest = pending.front();
        if (oldest.started && now_ms - *oldest.started >= WAITING_AFTER)
            return Stall { Stall::Waiting { now_ms - *oldest.started, oldest.name } };
        return std::nullopt;
    }
    if (last_event_at && now_ms - *last_event_at >= QUIET_AFTER)
        return Stall { Stall::Quiet { now_ms - *last_event_at } };
    return std::nullopt;
}

std::optional<Outlook> Insights::outlook(uint64_t window) const
{
    // Fewer than three points since the last compaction are too few to call a trend.
    if (context_series.size() < 3)
        return std::nullopt;
    std::vector<std::pair<double, double>> points;
    for (const auto& [number, context] : context_series)
        points.emplace_back(double(number), double(context));
    const std::optional<double> per_response = slope(points);
    if (!per_response)
        return std::nullopt;
    Outlook outlook;
    outlook.per_response = *per_response;
    // A size seen at an automatic compaction beats the estimate. Without one, a window of 200,000
    // gives 167,000, and a window no larger than the reserve gives 0 instead of wrapping around.
    outlook.compacts_at
        = compacts_at ? *compacts_at : (window > COMPACTION_RESERVE ? window - COMPACTION_RESERVE : 0);
    // A flat or shrinking context has no end in sight, and a tiny growth would give an absurdly
    // large count, so `responses_left` stays empty.
    if (*per_response > 1.0) {
        // With compaction at 167,000, a context of 147,000 and 5,000 more per response, the room
        // of 20,000 lasts 4 responses. A context already past the limit gives 0.
        const double room = std::max(double(outlook.compacts_at) - points.back().second, 0.0);
        outlook.responses_left = room / *per_response;
    }
    std::vector<int64_t> gaps;
    for (size_t index = 1; index < responses.size(); ++index) {
        if (std::optional<int64_t> gap = timing(responses[index - 1].at, responses[index].at))
            gaps.push_back(*gap);
    }
    // The median keeps one slow response from stretching the estimate. With 4 responses left and a
    // median gap of 30,000 ms the result is 120,000 ms.
    const std::optional<int64_t> gap = median(std::move(gaps));
    if (outlook.responses_left && gap)
        outlook.eta_ms = int64_t(*outlook.responses_left * double(*gap));
    return outlook;
}

std::vector<Cue> Insights::cues(int64_t now_ms, std::optional<float> context_fraction, uint64_t window) const
{
    std::vector<Cue> cues;
    // Two failures in a row raise the cue, four make it urgent.
    if (failures_in_row >= 2) {
        cues.push_back({ std::to_string(failures_in_row) + " errors in a row"
                + (failed_tool ? " \u00b7 " + **failed_tool : std::string()),
            failures_in_row >= 4 });
    }
    // Retries older than a minute are dropped. Of 10 allowed retries, attempt 4 compares 9 < 8 and
    // is not urgent, attempt 5 compares 9 < 10 and is. A limit of 0 wraps to the largest number
    // and so is not urgent.
    if (api_retry && within(api_retry->at, now_ms, 60'000)) {
        // Past half of the allowed retries the request may well fail for good.
        const bool urgent = uint32_t(api_retry->limit - 1) < uint32_t(2 * api_retry->attempt);
        cues.push_back(
            { "retry " + std::to_string(api_retry->attempt) + "/" + std::to_string(api_retry->limit)
                    + " \u00b7 " + std::string(class_label(api_retry->error_class)),
                urgent });
    }
    const std::optional<Outlook> forecast = outlook(window);
    // The forecast comes first, and the fill level is the fallback when there is none or it is
    // more than 8 responses away, so the two never appear together.
    if (forecast && forecast->responses_left && *forecast->responses_left <= 8) {
        const double left = *forecast->responses_left;
        // Rounded up and at least 1: 2.2 shows as 3, and 0 still shows as 1.
        const auto shown = std::max<int64_t>(int64_t(std::ceil(left)), 1);
        cues.push_back({ "compaction in ~" + std::to_string(shown) + " responses", left <= 3 });
    } else if (context_fraction && *context_fraction >= 0.85f) {
        cues.push_back(
            { "context " + std::to_string(std::lround(*context_fraction * 100.0f)) + "% full", false });
    }
    if (turn_state == TurnState::Working) {
        if (const std::optional<Stall> stuck = stall(now_ms)) {
            if (const auto* waiting = std::get_if<Stall::Waiting>(&stuck->value)) {
                // `stall` reports a waiting call from 20 s on, but many tools take that long; the
                // cue waits for a minute and turns urgent after five.
                if (waiting->elapsed >= 60'000) {
                    cues.push_back({ "waiting on " + *waiting->tool + " " + elapsed_text(waiting->elapsed),
                        waiting->elapsed >= 300'000 });
                }
            } else {
                cues.push_back(
                    { "stalled " + elapsed_text(std::get<Stall::Quiet>(stuck->value).elapsed), false });
            }
        }
    }
    // The floor of 3,000 tokens keeps short turns from raising this cue, and the test of
    // `turn_output` guards the division. Thinking of 4,000 in an output of 5,000 shows as 80%.
    if (turn_output > 0 && turn_thinking >= 3000) {
        const double share = std::min(double(turn_thinking) / double(turn_output), 1.0);
        if (share >= 0.6)
            cues.push_back(
                { "thinking-heavy turn \u00b7 " + std::to_string(std::lround(share * 100)) + "%", false });
    }
    if (stop == StopReason::MaxTokens)
        cues.push_back({ "hit the output limit", true });
    else if (stop == StopReason::Refusal)
        cues.push_back({ "the model refused", true });
    if (within(interrupted_at, now_ms, 60'000))
        cues.push_back({ "you interrupted", false });
    // Urgent cues move to the front and both groups keep the order in which they were added. This
    // must come before the cut to three, which could otherwise drop an urgent cue for a mild one.
    std::stable_partition(cues.begin(), cues.end(), [](const Cue& cue) { return cue.urgent; });
    if (cues.size() > 3)
        cues.resize(3);
    return cues;
}

std::string_view Insights::mood_trend() const
{
    // Looks at the newest samples only; with fewer than three the mood counts as steady.
    const size_t count = std::min(valence_samples.size(), TREND_SAMPLES);
    if (count < 3)
        return "steady";
    std::vector<std::pair<double, double>> points;
    for (size_t index = 0; index < count; ++index)
        points.emplace_back(double(index), double(valence_samples[valence_samples.size() - count + index]));
    // Valence per sample: a slope of 0.01 is about 0.12 a minute at the sampling interval, and
    // smaller drifts read as steady.
    const std::optional<double> per_sample = slope(points);
    if (per_sample && *per_sample > 0.01)
        return "rising";
    if (per_sample && *per_sample < -0.01)
        return "falling";
    return "steady";
}

bool Insights::sample_mood(int64_t now_ms, float valence, float arousal)
{
    if (next_mood_sample && now_ms < *next_mood_sample)
        return false;
    // Counted from now and not from the missed deadline, so a long pause is followed by one
    // sample, not by a burst.
    next_mood_sample = now_ms + MOOD_SAMPLE_EVERY;
    // Valence runs from -1 to 1, arousal from 0 to 1. Both are pushed together, so equal positions
    // from the back belong to the same moment.
    push_bounded(valence_samples, std::clamp(valence, -1.0f, 1.0f), MOOD_SAMPLES);
    push_bounded(arousal_samples, std::clamp(arousal, 0.0f, 1.0f), MOOD_SAMPLES);
    ++revision;
    return true;
}

// Takes its own copy, because `nth_element` reorders it. An even count gives the upper of the two
// middle values: 1, 2, 3, 10 gives 3.
std::optional<int64_t> median(std::vector<int64_t> values)
{
    if (values.empty())
        return std::nullopt;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

std::optional<int64_t> median(const std::deque<int64_t>& values)
{
    return median(std::vector<int64_t>(values.begin(), values.end()));
}

std::string shortened(std::string_view text)
{
    // Counts characters and not bytes, so a text of 80 characters passes whole however many bytes
    // it takes.
    if (transcript::char_prefix_bytes(text, 80) == text.size())
        return std::string(text);
    // 79 characters leave room for the ellipsis, and the cut falls between characters, not inside
    // one.
    std::string_view head = text.substr(0, transcript::char_prefix_bytes(text, 79));
    // Only white space at the end is dropped. `kept` is a view into `head`, so the distance
    // between them is the length of the leading space: for "  ab  " it is 2, plus 2 for "ab",
    // which keeps "  ab".
    const std::string_view kept = transcript::trim_white_space(head);
    head
        = kept.empty() ? std::string_view() : head.substr(0, size_t(kept.data() - head.data()) + kept.size());
    return std::string(head) + std::string(transcript::ELLIPSIS);
}

std::string_view class_label(ApiErrorClass error_class)
{
    switch (error_class) {
    case ApiErrorClass::Connection:
        return "network";
    case ApiErrorClass::RateLimited:
        return "rate limit";
    case ApiErrorClass::Other:
        break;
    }
    return "API error";
}

bool within(Time at, int64_t now_ms, int64_t span)
{
    // The span is half open: a time equal to now counts, one exactly `span` ago does not, and
    // neither does a time in the future or none at all.
    return at && now_ms - *at >= 0 && now_ms - *at < span;
}

std::string_view short_tool_name(std::string_view name)
{
    // Keeps what follows the last double underscore: "mcp__files__read" gives "read".
    const size_t separator = name.rfind("__");
    return separator == std::string_view::npos ? name : name.substr(separator + 2);
}

} // namespace rarar::insights
