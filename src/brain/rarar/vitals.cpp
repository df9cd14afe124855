/*
 * Turns an agent's recorded steps, turn counters, mood moves and timeline into numbers between 0
 * and 1, coloured spans and short lines of text. Nothing is kept between calls: the caller passes
 * the time in, so the same input gives the same reading. `vitals` gathers four independent scores,
 * while `object_line` walks a fixed order of candidates and returns the first that applies.
 * `mood_cause` and `ribbon` first drop entries by time, then group or merge what is left. The
 * number formatters at the end supply the text for the readings above them.
 */
#include "brain/rarar/vitals.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rarar::vitals {

using agent::ActivityKind;
using insights::Insights;
using insights::StepType;
using insights::TurnState;
using insights::within;

namespace {

// In milliseconds. It is both the age limit for recent events and the unit `short_duration`
// divides by, so changing it alters the two together.
constexpr int64_t MINUTE = 60'000;
constexpr int64_t RIBBON_WINDOW = 300'000;
// A step without a tool ends when the next begins, but shows for at most this long.
constexpr int64_t STEP_SHOWN = 20'000;
// Both the smaller window and the usage above which `context_window` assumes the larger one.
constexpr uint64_t SMALL_WINDOW = 200'000;
constexpr uint64_t LARGE_WINDOW = 1'000'000;

std::string activity_name(ActivityKind kind)
{
    if (kind == ActivityKind::Error)
        return "failed";
    std::string name(agent::profile(kind).label);
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return char(std::tolower(c)); });
    return name;
}

// Scores how concentrated the turn's steps are: 1 minus the Shannon entropy of their kinds,
// divided by ln 11. Steps of a single kind give 1. Four steps split evenly over two kinds have
// entropy ln 2 = 0.693, so the value is 1 - 0.693 / 2.398, about 0.71.
Vital focus(const Insights& insights)
{
    uint32_t total = 0;
    size_t dominant = 0;
    for (size_t kind = 0; kind < insights.turn_kinds.size(); ++kind) {
        total += insights.turn_kinds[kind];
        // The strict comparison lets the lower kind index win a tie.
        if (insights.turn_kinds[kind] > insights.turn_kinds[dominant])
            dominant = kind;
    }
    // Leaving here also keeps the division by `total` below away from zero.
    if (total <= 2)
        return { VitalKind::Focus, std::nullopt, "needs a few steps this turn" };
    double entropy = 0;
    for (uint32_t count : insights.turn_kinds) {
        // log(0) is minus infinity, and 0 times that is NaN, which would spoil the whole sum.
        if (count == 0)
            continue;
        const double share = double(count) / double(total);
        entropy -= share * std::log(share);
    }
    const auto value = float(std::clamp(1.0 - entropy / std::log(11.0), 0.0, 1.0));
    return { VitalKind::Focus, value,
        std::to_string(insights.turn_kinds[dominant]) + " of " + std::to_string(total) + " steps "
            + activity_name(ActivityKind(dominant)) };
}

// Each dated step adds a weight that decays with a 30-second time constant, and four fresh steps
// fill the bar. A step just made adds 0.25; one 30 seconds old adds 0.25 * 0.368, about 0.09. With
// no steps the value is 0, not empty.
Vital momentum(const Insights& insights, int64_t now_ms)
{
    double sum = 0;
    size_t recent = 0;
    for (const insights::Step& step : insights.steps) {
        if (!step.at)
            continue;
        const int64_t age = now_ms - *step.at;
        // A step stamped later than `now_ms` counts as brand new; without the clamp its weight
        // would exceed 1.
        sum += std::exp(-double(std::max<int64_t>(age, 0)) / 30'000.0);
        recent += age < MINUTE;
    }
    std::string detail = "no steps in the last minute";
    // A count equal to `insights::STEPS` gets a plus, so it reads as "at least".
    if (recent == 1)
        detail = "1 step in the last minute";
    else if (recent > 1)
        detail
            = std::to_string(recent) + (recent == insights::STEPS ? "+" : "") + " steps in the last minute";
    return { VitalKind::Momentum, float(std::min(0.25 * sum, 1.0)), std::move(detail) };
}

// Collects up to four hindrances, each as a 0..1 strength, and joins their descriptions into the
// detail line. The strengths are merged at the end rather than added.
Vital friction(const Insights& insights, int64_t now_ms)
{
    std::vector<std::string> parts;
    const uint32_t in_row = insights.failures_in_row;
    // Reaches 1 at four failures in a row. A single failure raises the value by itself but gets no
    // "in a row" text.
    const double failures = std::min(0.25 * in_row, 1.0);
    if (in_row >= 2)
        parts.push_back(std::to_string(in_row) + " failures in a row");
    double failed_share = 0;
    if (insights.turn_failures > 0) {
        const uint32_t failed = insights.turn_failures;
        const uint32_t calls = insights.turn_tool_calls;
        // With no calls counted there is no ratio to take, so the full 0.6 applies.
        if (calls > 0) {
            parts.push_back(std::to_string(failed) + " of " + std::to_string(calls) + " tool calls failed");
            failed_share = 0.6 * std::min(double(failed) / double(calls), 1.0);
        } else {
            parts.push_back(std::to_string(failed) + " failed");
            failed_share = 0.6;
        }
    }
    double retry = 0;
    if (insights.api_retry && within(insights.api_retry->at, now_ms, MINUTE)) {
        const insights::ApiRetry& api = *insights.api_retry;
        parts.push_back("retry " + std::to_string(api.attempt) + "/" + std::to_string(api.limit));
        // A limit of 0 would divide by zero, so it gets a middle value. The floor of 0.3 keeps
        // early attempts visible: attempt 1 of 10 counts as 0.3, not 0.1.
        retry = api.limit == 0 ? 0.5 : std::clamp(double(api.attempt) / double(api.limit), 0.3, 1.0);
    }
    double interrupted = 0;
    if (within(insights.interrupted_at, now_ms, MINUTE)) {
        parts.push_back("interrupted");
        interrupted = 0.4;
    }
    // Multiplying what each hindrance leaves over keeps the result within 0..1, and one strength
    // of 1 is enough to fill the bar. Two failures in a row (0.5) with 2 of 4 calls failed (0.3)
    // give 1 - 0.5 * 0.7 = 0.65.
    const double value = 1.0 - (1.0 - failures) * (1.0 - failed_share) * (1.0 - retry) * (1.0 - interrupted);
    std::string detail;
    for (const std::string& part : parts)
        detail += (detail.empty() ? "" : ", ") + part;
    if (detail.empty())
        detail = "nothing in the way";
    return { VitalKind::Friction, float(std::clamp(value, 0.0, 1.0)), std::move(detail) };
}

Vital load(const agent::AgentBrain& brain)
{
    if (!brain.context_tokens)
        return { VitalKind::Load, std::nullopt, "no usage reported yet" };
    const uint64_t used = *brain.context_tokens;
    // The window depends on the usage as well as the model, so the divisor can change as a context
    // grows.
    const uint64_t window = context_window(brain.model, used);
    return { VitalKind::Load, float(std::min(double(used) / double(window), 1.0)),
        compact_tokens(used) + " of " + compact_tokens(window) + " context tokens" };
}

std::string retry_text(const insights::ApiRetry& retry)
{
    return "retry " + std::to_string(retry.attempt) + "/" + std::to_string(retry.limit) + " \u00b7 "
        + std::string(insights::class_label(retry.error_class));
}

// Yields a line only while the newest step is itself a failure; a later step of another type hides
// it even if the counter is still above zero. Three failures in a row read "×3" as a warning, and
// the fourth turns the tone to alarm.
std::optional<ObjectLine> failure_line(const Insights& insights)
{
    const uint32_t in_row = insights.failures_in_row;
    if (in_row == 0 || insights.steps.empty() || insights.steps.back().kind.type != StepType::Failed)
        return std::nullopt;
    std::string text = insights.failed_tool ? std::string(insights::short_tool_name(**insights.failed_tool))
                                            : std::string("A tool");
    text += " failed";
    if (in_row != 1)
        text += " \u00d7" + std::to_string(in_row);
    if (insights.failed_command)
        text += " \u00b7 " + **insights.failed_command;
    return ObjectLine { std::move(text), in_row >= 4 ? Tone::Alarm : Tone::Warning };
}

// Requires a non-empty `pending`, which `object_line` checks before calling. It describes the last
// pending call and counts the others: three pending calls, the last started 12 seconds ago, give
// the tool name followed by "12s (+2)". Durations under 3 seconds are left out.
std::string tool_line(const Insights& insights, int64_t now_ms)
{
    const insights::Pending& call = insights.pending.back();
    std::string text(insights::short_tool_name(*call.name));
    if (call.started && now_ms - *call.started >= 3000)
        text += " " + short_duration(now_ms - *call.started);
    if (insights.pending.size() > 1)
        text += " (+" + std::to_string(insights.pending.size() - 1) + ")";
    if (call.command)
        text += " \u00b7 " + **call.command;
    return text;
}

std::string steps_line(const Insights& insights, int64_t now_ms)
{
    uint32_t total = 0;
    for (uint32_t count : insights.turn_kinds)
        total += count;
    std::string steps = total == 1 ? "1 step" : std::to_string(total) + " steps";
    if (!insights.turn_started)
        return steps;
    // Once the turn has ended the duration stops growing with the clock.
    const int64_t end = insights.turn_ended.value_or(now_ms);
    return "turn " + short_duration(end - *insights.turn_started) + " \u00b7 " + steps;
}

// Labels are matched by exact text, so a label renamed where the moves are made falls through to
// the bare "dipped".
std::string dip_text(std::string_view label, uint32_t count)
{
    if (label == "ERROR")
        return count == 1 ? "dipped after a failure" : "dipped after " + std::to_string(count) + " failures";
    if (label == "API RETRY")
        return count == 1 ? "dipped after a retry" : "dipped after " + std::to_string(count) + " retries";
    if (label == "COMPACTING")
        return "dipped after compacting";
    if (label == "INTERRUPTED")
        return "dipped when you interrupted";
    return "dipped";
}

std::string lift_text(std::string_view label, uint32_t count)
{
    if (label == "EDITING")
        return count == 1 ? "lifted by an edit" : "lifted by edits";
    return "lifted by steady progress";
}

} // namespace

std::string_view name(VitalKind kind)
{
    // Indexed by the enum's value, so the order must follow `VitalKind`; the same holds for the
    // icons below.
    constexpr std::string_view NAMES[] = { "Focus", "Momentum", "Friction", "Load" };
    return NAMES[size_t(kind)];
}

std::string_view icon(VitalKind kind)
{
    constexpr std::string_view ICONS[] = { "activity/hud-focus.svg", "activity/hud-momentum.svg",
        "activity/hud-friction.svg", "activity/hud-load.svg" };
    return ICONS[size_t(kind)];
}

std::vector<Vital> vitals(const agent::AgentBrain& brain, int64_t now_ms)
{
    return { focus(brain.insights), momentum(brain.insights, now_ms), friction(brain.insights, now_ms),
        load(brain) };
}

// The order of the checks is the priority. A failure as the newest step wins even after the turn
// has ended, then come a running tool, a recent retry, the state of the turn, the latest action
// and finally the step count.
ObjectLine object_line(const Insights& insights, int64_t now_ms)
{
    if (std::optional<ObjectLine> failure = failure_line(insights))
        return *failure;
    if (insights.turn_state == TurnState::Working && !insights.pending.empty())
        return { tool_line(insights, now_ms), Tone::Plain };
    if (insights.api_retry && within(insights.api_retry->at, now_ms, MINUTE))
        return { retry_text(*insights.api_retry), Tone::Warning };
    const bool ended
        = insights.turn_state == TurnState::Done || insights.turn_state == TurnState::Interrupted;
    // An ended turn without an end time skips this and falls through to the latest action or the
    // step count.
    if (ended && insights.turn_ended) {
        const std::string since = short_duration(now_ms - *insights.turn_ended);
        if (insights.turn_state == TurnState::Interrupted)
            return { "interrupted \u00b7 your turn " + since, Tone::Plain };
        return { "your turn \u00b7 " + since, Tone::Plain };
    }
    if (!ended) {
        if (insights.turn_state == TurnState::NoTurn)
            return { "no turn yet", Tone::Plain };
        if (std::optional<insights::Stall> stall = insights.stall(now_ms)) {
            // Other kinds of stall are not reported here and fall through to the lines below.
            if (const auto* quiet = std::get_if<insights::Stall::Quiet>(&stall->value))
                return { "quiet for " + short_duration(quiet->elapsed), Tone::Warning };
        }
    }
    if (insights.latest_action && within(insights.latest_action->at, now_ms, 20'000))
        return { *insights.latest_action->text, Tone::Plain };
    return { steps_line(insights, now_ms), Tone::Plain };
}

// Adds up the recent valence changes and names the label that contributed most in the net
// direction. With ERROR -0.2, ERROR -0.1 and EDITING +0.15 the sum is -0.15, so the edit is
// ignored and two errors give "dipped after 2 failures".
std::optional<std::string> mood_cause(const std::deque<agent::MoodMove>& moves, int64_t now_ms)
{
    std::vector<const agent::MoodMove*> recent;
    float sum = 0;
    for (const agent::MoodMove& move : moves) {
        // Moves without a time are kept and count as recent.
        if (move.at && now_ms - *move.at >= MINUTE)
            continue;
        recent.push_back(&move);
        sum += move.d_valence;
    }
    if (std::abs(sum) < 0.1f)
        return std::nullopt;
    struct Group {
        std::string_view label;
        float size = 0;
        uint32_t count = 0;
    };
    std::vector<Group> groups;
    for (const agent::MoodMove* move : recent) {
        if (move->d_valence == 0 || (move->d_valence < 0) != (sum < 0))
            continue;
        auto group = std::find_if(groups.begin(), groups.end(),
            [&](const Group& candidate) { return candidate.label == move->label; });
        if (group == groups.end())
            group = groups.insert(groups.end(), Group { move->label });
        group->size += std::abs(move->d_valence);
        ++group->count;
    }
    if (groups.empty())
        return std::nullopt;
    const Group* largest = &groups.front();
    for (const Group& group : groups) {
        // On equal sizes the label met first stays.
        if (group.size > largest->size)
            largest = &group;
    }
    return sum < 0 ? dip_text(largest->label, largest->count) : lift_text(largest->label, largest->count);
}

// Pairs the two sample lists from their newest ends, at most 12 points. With 10 valence and 7
// arousal samples, 7 points result, starting at valence index 3 and arousal index 0.
std::vector<TrailPoint> mood_trail(const Insights& insights)
{
    const size_t count
        = std::min<size_t>({ size_t(12), insights.valence_samples.size(), insights.arousal_samples.size() });
    std::vector<TrailPoint> trail;
    for (size_t index = 0; index < count; ++index) {
        trail.push_back({ insights.valence_samples[insights.valence_samples.size() - count + index],
            insights.arousal_samples[insights.arousal_samples.size() - count + index] });
    }
    return trail;
}

std::vector<RibbonSpan> ribbon(const std::deque<agent::TimelineEntry>& timeline,
    std::span<const int64_t> marks, bool live, int64_t now_ms)
{
    struct Entry {
        int64_t at = 0;
        bool ongoing = false;
        uint32_t colour = 0;
    };
    std::vector<Entry> entries;
    for (const agent::TimelineEntry& entry : timeline) {
        if (entry.at && *entry.at <= now_ms)
            entries.push_back({ *entry.at, entry.tool.has_value(), agent::profile(entry.kind).tint });
    }
    // Stable, so entries with the same time keep their timeline order. The earlier of such a pair
    // gets zero length and is dropped below.
    std::stable_sort(
        entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.at < b.at; });
    // A tool call runs until the next entry, unless an interruption or the turn's end came first.
    auto cut = [&](int64_t from, int64_t to) {
        // Shrinking `to` on each hit leaves the earliest mark inside the span, whatever order the
        // marks come in. A mark exactly at the start does not cut.
        for (int64_t mark : marks) {
            if (mark > from && mark < to)
                to = mark;
        }
        return to;
    };
    const int64_t left = now_ms - RIBBON_WINDOW;
    std::vector<RibbonSpan> spans;
    for (size_t index = 0; index < entries.size(); ++index) {
        const Entry& entry = entries[index];
        const bool newest = index + 1 == entries.size();
        int64_t to = 0;
        // With the next entry 45 seconds later, a plain step shows for 20 seconds and leaves a
        // gap, while an uncut tool call fills all 45. The newest tool call reaches `now_ms` only
        // when `live`.
        if (!newest)
            to = entry.ongoing ? cut(entry.at, entries[index + 1].at)
                               : std::min(entries[index + 1].at, entry.at + STEP_SHOWN);
        else if (entry.ongoing)
            to = cut(entry.at, live ? now_ms : entry.at + STEP_SHOWN);
        else
            to = std::min(entry.at + STEP_SHOWN, now_ms);
        // An entry older than the window still shows the part that reaches into it, starting at
        // fraction 0.
        const int64_t start = std::max(entry.at, left);
        const int64_t end = std::min(to, now_ms);
        if (end <= start)
            continue;
        const float from_fraction = float(double(start - left) / double(RIBBON_WINDOW));
        const float to_fraction = float(double(end - left) / double(RIBBON_WINDOW));
        // Touching spans of one colour become one. The tolerance of 0.0001 is 30 ms of the
        // five-minute window.
        if (!spans.empty() && spans.back().colour == entry.colour
            && std::abs(from_fraction - spans.back().to) <= 0.0001f) {
            spans.back().to = to_fraction;
            continue;
        }
        spans.push_back({ from_fraction, to_fraction, entry.colour });
    }
    return spans;
}

// Thousands are cut off, so 1,999 reads "1k", while uneven millions are rounded: 1,960,000 reads
// "2.0M" and exactly 2,000,000 reads "2M".
std::string compact_tokens(uint64_t tokens)
{
    if (tokens <= 999)
        return std::to_string(tokens);
    if (tokens <= 999'999)
        return std::to_string(tokens / 1000) + "k";
    if (tokens % 1'000'000 == 0)
        return std::to_string(tokens / 1'000'000) + "M";
    char text[32];
    std::snprintf(text, sizeof text, "%.1fM", double(tokens) / 1'000'000.0);
    return text;
}

// Units are cut off, not rounded: 59,999 ms is "59s". Hours do not roll over into days, so 25
// hours read "25h 0m".
std::string short_duration(int64_t ms)
{
    ms = std::max<int64_t>(ms, 0);
    if (ms < MINUTE)
        return std::to_string(ms / 1000) + "s";
    if (ms < 60 * MINUTE)
        return std::to_string(ms / MINUTE) + "m";
    return std::to_string(ms / (60 * MINUTE)) + "h " + std::to_string(ms % (60 * MINUTE) / MINUTE) + "m";
}

// The model name decides first, and the token count matters only when the name does not match.
// Exactly 200,000 tokens still get the small window.
uint64_t context_window(std::optional<std::string_view> model, uint64_t tokens)
{
    if (model && (model->find("[1m]") != std::string_view::npos || model->starts_with("myrd-glm")))
        return LARGE_WINDOW;
    return tokens > SMALL_WINDOW ? LARGE_WINDOW : SMALL_WINDOW;
}

} // namespace rarar::vitals
