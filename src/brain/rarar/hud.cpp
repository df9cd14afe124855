/*
 * Turns an agent's brain state into what its card shows, and tells the card's host when that
 * picture has moved. `refresh_hud` takes the face on each call but rebuilds the model through
 * `HudModel::build` at a limited rate, bumping `generation` only when the new model would draw
 * differently. `advance` then moves folds, reveals and eased numbers by the frame's time, and
 * `publish` and `publish_reveals` copy them into the shared `live` values. The `*_moves` queries
 * compare against `live`, so they have to be asked before the matching publish. The digests split
 * the same state by how it changes: fixed, revealing and easing.
 */
#include "brain/rarar/hud.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "agents/plan_view/icons.hpp"
#include "brain/rarar/digest_detail.hpp"
#include "brain/rarar/ease_detail.hpp"
#include "gui/kit/palette.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace palette = gui::kit::palette;

namespace rarar::hud {

namespace transcript = live_diff::transcript;

using agent::ActivityKind;
using insights::Insights;
using insights::TurnState;
using transcript::shared_text;

namespace {

// Longest time a model serves without a rebuild; clocks such as the turn's count in seconds, so a
// quiet card still ticks.
constexpr std::chrono::seconds REBUILD_EVERY { 1 };
// Seconds a fold takes over its whole way from 0 to 1, and back.
constexpr float OPEN_SECONDS = 0.18f;
constexpr float CLOSE_SECONDS = 0.14f;

// `agent_display` indexes this by the numeric value of the kind without a bounds check, so the
// rows must stand in the order of the enumerators.
constexpr std::array<AgentDisplay, 3> AGENTS = { {
    { "Claude Code", "dadiz_idavu/rivav/aduzo/ruvudi-vidi.dez", palette::CLAUDE },
    { "Codex", "third_party/thesvg/codex.svg", palette::CODEX },
    { "MYRDcode", "activity/agent-myrd.svg", palette::MYRD },
} };

// Indexed by the numeric value of `ActivityKind`, also unchecked. The array's size comes from
// `ACTIVITY_KINDS`, so a kind added without a row here would compile and show an empty label and
// icon.
constexpr std::array<ActivityChip, agent::ACTIVITY_KINDS> ACTIVITY_CHIPS = { {
    { "Thinking", "activity/chat-thinking.svg" },
    { "Replying", "activity/mode-chat.svg" },
    { "Planning", "activity/plan-list-checks.svg" },
    { "Reading", "activity/plan-file-text.svg" },
    { "Researching", "activity/plan-globe.svg" },
    { "Editing", "activity/plan-pencil.svg" },
    { "Running commands", "activity/plan-terminal.svg" },
    { "Delegating", "activity/plan-bot.svg" },
    { "Other tools", "activity/chat-tool-activity.svg" },
    { "Errors", "activity/plan-x-circle.svg" },
    { "Compacting", "activity/memory-brain.svg" },
} };

// `format` must consume exactly one double. Output beyond 63 characters is cut off.
std::string formatted(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

/// Vitals as their rows draw them: the bars follow the smoothed values, so only presence, the detail
/// and the tooltip's whole percent show; a momentum that fades by a millionth each second changes none.
bool vitals_draw_same(const std::vector<vitals::Vital>& a, const std::vector<vitals::Vital>& b)
{
    // The four-iterator form also compares the lengths, so a vital that appears or goes counts as
    // a difference.
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const vitals::Vital& x, const vitals::Vital& y) {
            // Values are compared as their printed percent: 0.421 and 0.424 both print 42 and draw
            // the same, 0.424 and 0.426 do not. The presence test before it makes both
            // dereferences valid.
            return x.kind == y.kind && x.detail == y.detail && x.value.has_value() == y.value.has_value()
                && (!x.value
                    || formatted("%.0f", double(*x.value) * 100.0)
                        == formatted("%.0f", double(*y.value) * 100.0));
        });
}

/// Mood samples as the bars and the trail draw them: a mood that drifts by less than a 256th between two
/// samples moves nothing on screen.
bool samples_draw_same(const std::vector<float>& a, const std::vector<float>& b)
{
    // 0.500 and 0.501 both round to 128 and count as the same; 0.503 rounds to 129 and does not.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](float x, float y) { return std::lround(x * 256.0f) == std::lround(y * 256.0f); });
}

// Both coordinates use the 256th grid of the mood samples, so a point counts as moved once either
// one crosses a step.
bool trail_draws_same(const std::vector<vitals::TrailPoint>& a, const std::vector<vitals::TrailPoint>& b)
{
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const vitals::TrailPoint& x, const vitals::TrailPoint& y) {
            return std::lround(x.valence * 256.0f) == std::lround(y.valence * 256.0f)
                && std::lround(x.arousal * 256.0f) == std::lround(y.arousal * 256.0f);
        });
}

/// `bars`: whether the valence bars are drawn at all; folded away, a sample that shifts them shows nothing.
bool draws_same(const HudModel& shown, const HudModel& next, bool bars)
{
    // The fields with a tolerance are judged first. With `bars` false a different valence passes
    // here and is then masked in the probe.
    if (!vitals_draw_same(shown.vitals, next.vitals)
        || (bars && !samples_draw_same(shown.valence, next.valence))
        || !trail_draws_same(shown.trail, next.trail))
        return false;
    // A copy of `next` that borrows the already judged fields from `shown`, so that the plain
    // comparison below covers the rest exactly. A field added to the model is thereby compared by
    // default, without a change here.
    HudModel probe = next;
    probe.vitals = shown.vitals;
    probe.valence = shown.valence;
    probe.trail = shown.trail;
    // The insights count every mood sample, five seconds apart, also those that draw nothing new.
    probe.revision = shown.revision;
    return probe == shown;
}

// The kind the face shows before it looks at pending calls.
uint8_t lit_kind(const agent::AgentBrain& brain)
{
    // What ended a turn is not going on any more: Codex marks the end with a reply of its own.
    const TurnState turn = brain.insights.turn_state;
    // Tested before the lit activity, so a last event that is still recent cannot keep an ended
    // turn looking busy.
    if (turn == TurnState::Done || turn == TurnState::Interrupted)
        return agent::Current::NOTHING;
    return brain.lit_lately() ? brain.current.code : agent::Current::NOTHING;
}

// Minutes and seconds up to 3,599,999 ms, which gives 59:59, and hours from the next millisecond
// on: 1:00:00. 65,000 ms gives 1:05. Callers clamp `ms` to zero or more.
std::string turn_clock(int64_t ms)
{
    const int64_t seconds = ms / 1000;
    char text[48];
    if (ms <= 3'599'999)
        std::snprintf(text, sizeof text, "%lld:%02lld", (long long)(seconds / 60), (long long)(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", (long long)(seconds / 3600),
            (long long)(seconds % 3600 / 60), (long long)(seconds % 60));
    return text;
}

// Tenths are rounded below ten seconds, whole units are cut off above: 2,340 ms gives 2.3s, 59,999
// ms gives 59s and 3,900,000 ms gives 1h 5m.
std::string latency(int64_t ms)
{
    if (ms < 10'000)
        return formatted("%.1fs", double(ms) / 1000.0);
    if (ms < 60'000)
        return std::to_string(ms / 1000) + "s";
    if (ms < 3'600'000)
        return std::to_string(ms / 60'000) + "m";
    return std::to_string(ms / 3'600'000) + "h " + std::to_string(ms % 3'600'000 / 60'000) + "m";
}

// Counts decoded characters rather than bytes, so accented text is not held to a shorter limit.
// The loop relies on `decode_char` to move `index` forward.
size_t char_count(std::string_view text)
{
    size_t count = 0;
    for (size_t index = 0; index < text.size();) {
        transcript::decode_char(text, index);
        ++count;
    }
    return count;
}

// Long means more than 160 characters or more than four lines, whichever is met first.
bool is_long(std::string_view body)
{
    if (char_count(body) > 160)
        return true;
    // A final line break closes the last line and opens none: "a\nb\n" counts 3 here and 2 after
    // the correction below.
    size_t lines = body.empty() ? 0 : size_t(std::count(body.begin(), body.end(), '\n')) + 1;
    if (body.ends_with('\n'))
        --lines;
    return lines > 4;
}

// Drops each pair of asterisks from left to right and keeps a single one, so "***a" becomes "*a".
std::string without_bold(std::string_view text)
{
    std::string out;
    for (size_t index = 0; index < text.size(); ++index) {
        if (text.substr(index, 2) == "**") {
            ++index;
            continue;
        }
        out += text[index];
    }
    return out;
}

// `clock` is set only when the turn has a start, which is what makes the dereference of
// `turn_started` below valid. A first activity stamped before the start shows as a wait of zero.
Pairs turn_pairs(const Insights& insights, const std::optional<std::string>& clock)
{
    if (!clock || insights.turn_state == TurnState::NoTurn)
        return {};
    Pairs pairs { { "Turn", *clock } };
    if (insights.first_activity)
        pairs.emplace_back(
            "First reply", latency(std::max<int64_t>(*insights.first_activity - *insights.turn_started, 0)));
    else
        pairs.emplace_back("Waiting for a reply", "");
    return pairs;
}

// Medians, so one very slow call does not distort the figure. With one side unknown the row stays
// and shows dashes for it; with both unknown there is no row.
Pairs speed_pairs(const Insights& insights)
{
    const std::optional<int64_t> model = insights::median(insights.response_waits);
    const std::optional<int64_t> tools = insights::median(insights.tool_times);
    if (!model && !tools)
        return {};
    return { { "Model", model ? latency(*model) : "--" }, { "Tools", tools ? latency(*tools) : "--" } };
}

// At most one alert, with a finished turn ahead of a stall. A finished turn without an end time
// gives none, since it fails the first test and is not Working either.
std::optional<std::pair<std::string, uint32_t>> alert_of(const Insights& insights, int64_t now_ms)
{
    if ((insights.turn_state == TurnState::Done || insights.turn_state == TurnState::Interrupted)
        && insights.turn_ended) {
        const std::string since = vitals::short_duration(now_ms - *insights.turn_ended);
        if (insights.turn_state == TurnState::Done)
            return std::pair { "Your turn " + since, palette::TEXT_SECONDARY };
        return std::pair { "Interrupted \u00b7 your turn " + since, palette::TEXT_SECONDARY };
    }
    if (insights.turn_state != TurnState::Working)
        return std::nullopt;
    const std::optional<insights::Stall> stall = insights.stall(now_ms);
    if (!stall)
        return std::nullopt;
    if (const auto* waiting = std::get_if<insights::Stall::Waiting>(&stall->value)) {
        // From 300,000 ms on, five minutes, the wait takes the error colour instead of caution.
        return std::pair { "Waiting on " + *waiting->tool + " " + vitals::short_duration(waiting->elapsed),
            waiting->elapsed > 299'999 ? palette::ACTIVITY_ERROR : CARD_CAUTION };
    }
    return std::pair { "Stalled "
            + vitals::short_duration(std::get<insights::Stall::Quiet>(stall->value).elapsed),
        CARD_CAUTION };
}

// The turn's activity counts as percentages, largest first and at most four. Each share is rounded
// by itself, so three kinds with one event each show 33, 33 and 33, not a sum of 100.
std::vector<MixEntry> mix_of(const Insights& insights)
{
    uint32_t total = 0;
    for (uint32_t count : insights.turn_kinds)
        total += count;
    total = std::max<uint32_t>(total, 1);
    std::vector<MixEntry> mix;
    for (size_t kind = 0; kind < insights.turn_kinds.size(); ++kind) {
        if (insights.turn_kinds[kind] == 0)
            continue;
        const ActivityChip& chip = activity_chip(ActivityKind(kind));
        mix.push_back({ chip.icon, chip.label,
            uint32_t(std::lround(double(insights.turn_kinds[kind]) / double(total) * 100.0)) });
    }
    // Stable, so kinds with equal shares keep their enumerator order and do not swap places
    // between rebuilds.
    std::stable_sort(mix.begin(), mix.end(),
        [](const MixEntry& left, const MixEntry& right) { return left.percent > right.percent; });
    // Cut after sorting and after the percentages: the entries kept are the largest, and their
    // shares still refer to the whole turn.
    if (mix.size() > 4)
        mix.resize(4);
    return mix;
}

// Fills the outlook texts and the bar for three cases: no forecast yet, a context that does not
// grow towards compaction, and a countdown in responses.
void set_outlook(HudModel& model, const Insights& insights, std::optional<uint64_t> used, uint64_t window,
    std::optional<float> window_fill)
{
    const std::optional<insights::Outlook> outlook = insights.outlook(window);
    if (!outlook) {
        model.outlook = "Needs a few responses";
        if (window_fill)
            model.outlook_detail = formatted("%.0f%% full", double(*window_fill * 100.0f));
        model.outlook_short = "--";
        // Without a forecast the bar shows the share of the whole window; with one, the share of
        // the compaction point.
        model.fill = window_fill;
        return;
    }
    // With 120,000 tokens used and compaction at 160,000 the bar stands at 0.75. The test for zero
    // guards the division, and `min` holds the bar at full beyond the point.
    if (used && outlook->compacts_at > 0)
        model.fill = float(std::min(double(*used) / double(outlook->compacts_at), 1.0));
    if (!outlook->responses_left) {
        model.outlook = "Context steady";
        model.outlook_detail = "Compacts at " + tokens(outlook->compacts_at);
        model.outlook_short = "steady";
        return;
    }
    // Rounded up and at least one: 2.3 responses left reads as 3, and 0 still reads as 1.
    const auto count = std::max<int64_t>(int64_t(std::ceil(*outlook->responses_left)), 1);
    const std::string word = count == 1 ? "response" : "responses";
    const std::string tail = outlook->eta_ms
        ? " (\u2248 " + vitals::short_duration(std::max<int64_t>(*outlook->eta_ms, 0)) + ")"
        : std::string();
    model.outlook = "Compacts in ~" + std::to_string(count) + " " + word + tail;
    // The growth is clamped at zero before the cast, because converting a negative double to an
    // unsigned integer is undefined.
    model.outlook_detail = "At " + tokens(outlook->compacts_at) + " \u00b7 now "
        + (used ? tokens(*used) : "--") + " \u00b7 +" + tokens(uint64_t(std::max(outlook->per_response, 0.0)))
        + "/response";
    model.outlook_short = "~" + std::to_string(count) + " " + word;
}

// Moves a progress value towards its target at the open or close speed, within 0..1.
float step_towards(float value, bool open, float dt)
{
    // The step is linear, so 0.09 seconds move a fold half open, and a fold reversed halfway turns
    // back from where it stands.
    if (open)
        return std::min(value + dt / OPEN_SECONDS, 1.0f);
    return std::max(value - dt / CLOSE_SECONDS, 0.0f);
}

// Maps a value to a grid step for the digests: 0.5 at 256 steps gives 128. The way through int64_t
// gives negative values a defined wrap instead of an undefined conversion.
uint64_t quantised(float value, float steps)
{
    return uint64_t(int64_t(std::lround(value * steps)));
}

// Only the newest thought decides, so older ones falling off the front do not restart the reveal.
// The emptiness test comes first because `back` on an empty vector is undefined.
bool thought_changed(const std::vector<ThoughtView>& before, const std::vector<ThoughtView>& after)
{
    if (before.empty() || after.empty())
        return before.empty() != after.empty();
    return before.back() != after.back();
}

// The last chip is compared besides the length, which catches a list that loses its oldest step as
// it gains a new one. Equal sizes and a non-empty `after` make both `back` calls valid.
bool steps_changed(const std::vector<StepChip>& before, const std::vector<StepChip>& after)
{
    return before.size() != after.size() || (!after.empty() && before.back() != after.back());
}

} // namespace

const AgentDisplay& agent_display(AgentKind agent)
{
    return AGENTS[size_t(agent)];
}

// A name goes into `name` and leaves `text` empty. Without one, a lone agent of the kind tested
// below reads AGENT, and otherwise the display name is put in capitals, ASCII letters only.
WhoLabel who_label(const HudWho& who)
{
    const AgentDisplay& display = agent_display(who.agent);
    WhoLabel label;
    if (who.lanes >= 2 || who.name)
        label.icon = display.icon;
    label.colour = display.colour;
    label.name = who.name;
    if (!who.name) {
        label.text = "AGENT";
        if (who.lanes > 1 || who.agent != AgentKind::Claude) {
            label.text = display.name;
            for (char& c : label.text)
                if (c >= 'a' && c <= 'z')
                    c = char(c - 'a' + 'A');
        }
    }
    if (who.lanes >= 2) {
        // With three lanes a focused card reads "1 OF 3", and one that is not focused reads "3
        // LIVE" in the accent colour.
        label.badge = who.focused ? "1 OF " + std::to_string(who.lanes) : std::to_string(who.lanes) + " LIVE";
        label.badge_accent = !who.focused;
    }
    return label;
}

const ActivityChip& activity_chip(ActivityKind kind)
{
    return ACTIVITY_CHIPS[size_t(kind)];
}

AgentFace AgentFace::of(const agent::AgentBrain& brain)
{
    uint8_t kind = lit_kind(brain);
    const Insights& insights = brain.insights;
    // A long call can outlast the lit period. While the turn is working, the newest pending call
    // then supplies the kind, so the face does not fall to IDLE in the middle of it.
    if (kind == agent::Current::NOTHING && insights.turn_state == TurnState::Working
        && !insights.pending.empty())
        kind = uint8_t(insights.pending.back().kind);
    AgentFace face { "FOCUSED", brain.mood.valence, brain.mood.arousal, kind };
    // `kind` may hold a code that is no activity, such as NOTHING or PROMPT. The label chain tests
    // those two before it compares activities, and a valence below -0.2 outranks everything but
    // idleness.
    const auto activity = ActivityKind(kind);
    if (kind == agent::Current::NOTHING)
        face.label = "IDLE";
    else if (brain.mood.valence < -0.2f)
        face.label = "STRESSED";
    else if (kind == agent::Current::PROMPT)
        face.label = "FOCUSED";
    else if (activity == ActivityKind::Reading || activity == ActivityKind::Researching)
        face.label = "CURIOUS";
    else if (activity == ActivityKind::Editing && brain.mood.arousal > 0.35f && brain.mood.valence > 0.25f)
        face.label = "IN FLOW";
    return face;
}

// Codes that are no activity are answered before the cast, which keeps `profile` within its kinds.
std::string_view state_label(uint8_t kind)
{
    if (kind == agent::Current::PROMPT)
        return "LISTENING";
    if (kind >= agent::ACTIVITY_KINDS)
        return "IDLE";
    return agent::profile(ActivityKind(kind)).label;
}

// Computes the whole model from the brain and the given time and changes neither, so two results
// can be compared field by field to decide on a repaint.
HudModel HudModel::build(const agent::AgentBrain& brain, int64_t now_ms)
{
    const Insights& insights = brain.insights;
    const std::optional<uint64_t> used = brain.context_tokens;
    // The window is derived from the model and the tokens used; before any usage is known 200,000
    // stands in.
    const uint64_t window = used ? vitals::context_window(brain.model, *used) : 200'000;
    HudModel model;
    for (const insights::Step& step : insights.steps)
        model.steps.push_back(step_chip(step));
    std::optional<std::string> clock;
    // A finished turn's clock stops at its end and a running one counts to now. The clamp covers a
    // start stamped later than the time compared with it.
    if (insights.turn_started)
        clock
            = turn_clock(std::max<int64_t>(insights.turn_ended.value_or(now_ms) - *insights.turn_started, 0));
    model.turn = turn_pairs(insights, clock);
    model.speed = speed_pairs(insights);
    model.alert = alert_of(insights, now_ms);
    // The alert takes the status line over the clock. The step count reads `model.steps`, which
    // therefore has to be filled before this.
    if (model.alert)
        model.status = model.alert->first;
    else if (clock)
        model.status = *clock + " \u00b7 "
            + (model.steps.size() == 1 ? std::string("1 step")
                                       : std::to_string(model.steps.size()) + " steps");
    else
        model.status = "No turn yet";
    for (const insights::Thought& thought : insights.thoughts) {
        TitledText split = split_title(*thought.text);
        const bool long_body = is_long(*split.body);
        model.thoughts.push_back({ thought.at, std::move(split.body), std::move(split.title), long_body });
    }
    // The share stays unset without output, which avoids dividing by zero and lets the output line
    // below leave out its thinking part.
    if (insights.turn_output > 0)
        model.think_turn
            = float(std::min(double(insights.turn_thinking) / double(insights.turn_output), 1.0));
    if (insights.total_output > 0)
        model.think_session
            = float(std::min(double(insights.total_thinking) / double(insights.total_output), 1.0));
    model.mix = mix_of(insights);
    const std::string lines
        = "+" + std::to_string(insights.turn_added) + " \u2212" + std::to_string(insights.turn_removed);
    model.output = model.think_turn
        ? formatted("%.0f", double(*model.think_turn * 100.0f)) + "% thinking \u00b7 " + lines
        : lines;
    // The share of the window, capped at full. It stays unset while the usage is unknown, so the
    // outlook and cues can tell unknown from empty.
    std::optional<float> window_fill;
    if (used)
        window_fill = float(std::min(double(*used) / double(window), 1.0));
    set_outlook(model, insights, used, window, window_fill);
    model.cues = insights.cues(now_ms, window_fill, window);
    // Session output per edit by whole division: 12,500 tokens over 5 edits give 2,500, shown as
    // 2.5k.
    if (insights.total_edits > 0)
        model.per_edit = tokens(insights.total_output / insights.total_edits);
    model.valence.assign(insights.valence_samples.begin(), insights.valence_samples.end());
    model.trend = insights.mood_trend();
    // Uses the lit kind without the face's fallback to pending calls, so the pill may read IDLE
    // while the face still names an activity.
    model.pill = state_label(lit_kind(brain));
    vitals::ObjectLine object = vitals::object_line(insights, now_ms);
    model.object = std::move(object.text);
    model.object_tone = object.tone;
    model.cause = vitals::mood_cause(brain.mood_moves, now_ms);
    std::vector<int64_t> marks;
    if (insights.interrupted_at)
        marks.push_back(*insights.interrupted_at);
    if (insights.turn_ended)
        marks.push_back(*insights.turn_ended);
    // Live only while a working turn has a call pending, the same condition under which the face
    // borrows its kind from that call.
    const bool live = insights.turn_state == TurnState::Working && !insights.pending.empty();
    model.ribbon = vitals::ribbon(brain.timeline, marks, live, now_ms);
    model.vitals = vitals::vitals(brain, now_ms);
    model.trail = vitals::mood_trail(insights);
    // `refresh_hud` compares this with the brain's own count to notice new events before the
    // second is over.
    model.revision = insights.revision;
    model.lines_added = insights.total_added;
    model.lines_removed = insights.total_removed;
    model.interrupts = insights.interrupts;
    return model;
}

HudCard::HudCard(settings::HudSettings hud, std::optional<settings::BrainSettingsStore> settings_store)
    : store(std::move(settings_store))
    , face(AgentFace::of(agent::AgentBrain {}))
    , settings(hud)
{
    // Folds start at their saved ends, so a new card appears settled instead of animating open.
    for (size_t section = 0; section < SECTIONS; ++section)
        fold[section] = settings.open[section] ? 1.0f : 0.0f;
    expand = settings.collapsed ? 0.0f : 1.0f;
}

// Face and identity are replaced on each call, ahead of the early return, so they follow the agent
// at frame rate. The costlier model waits for a second to pass, a change of lane or a new insights
// revision.
void HudCard::refresh_hud(agent::AgentBrain& brain, const std::optional<lanes::LaneKey>& lane,
    HudWho identity, platform::time::Instant now)
{
    face = AgentFace::of(brain);
    who = std::move(identity);
    if (refreshed && now.duration_since(*refreshed) < REBUILD_EVERY && lane == key
        && model.revision == brain.insights.revision)
        return;
    // On another lane the old model is emptied first, so the comparisons below treat the new
    // lane's content as new and the reader's place in the old thoughts is dropped.
    const bool moved = lane != key;
    if (moved) {
        key = lane;
        model = HudModel {};
        thought_back = 0;
        thought_fresh = false;
    }
    const int64_t now_ms = std::max<int64_t>(platform::time::unix_time_ms(), 0);
    // Sampled before the build, so the model already holds this sample and the revision that goes
    // with it.
    brain.insights.sample_mood(now_ms, brain.mood.valence, brain.mood.arousal);
    HudModel next = HudModel::build(brain, now_ms);
    // The reveals restart here, while `model` still holds the old values; once the new model is
    // moved in there is nothing left to compare with.
    if (next.cues != model.cues)
        cue_reveal = 0;
    if (thought_changed(model.thoughts, next.thoughts)) {
        if (thought_back > 0) {
            // The reader stays on the thought it shows, which is now one further back.
            thought_back = std::min(std::max<size_t>(next.thoughts.size(), 1) - 1, thought_back + 1);
            thought_fresh = true;
        } else {
            thought_reveal = 0;
            thought_to_top = true;
        }
    }
    // A new step replays the pill's reveal as well, even with the same text; without one, only a
    // changed pill text does.
    if (steps_changed(model.steps, next.steps)) {
        step_reveal = 0;
        pill_reveal = 0;
    } else if (next.pill != model.pill) {
        pill_reveal = 0;
    }
    // Only the MOOD section draws the valence bars, which move with every sample for four minutes after
    // the mood settles, or after the card takes a lane whose history is short.
    constexpr size_t MOOD = SECTIONS - 1;
    // The section counts as drawn while it is still folding shut, not only while it is open. A
    // change of lane always bumps the generation, however alike the two models are.
    if (moved || !draws_same(model, next, settings.open[MOOD] || fold[MOOD] > 0.0f))
        ++generation;
    model = std::move(next);
    refreshed = now;
}

// `snap` puts folds and reveals at their ends at once. The mood and vitals below still ease by
// `dt` in either case.
void HudCard::advance(bool snap, float dt)
{
    if (snap) {
        for (size_t section = 0; section < SECTIONS; ++section)
            fold[section] = settings.open[section] ? 1.0f : 0.0f;
        expand = settings.collapsed ? 0.0f : 1.0f;
        thought_expand = thought_open ? 1.0f : 0.0f;
        cue_reveal = thought_reveal = step_reveal = pill_reveal = 1.0f;
    } else {
        for (size_t section = 0; section < SECTIONS; ++section)
            fold[section] = step_towards(fold[section], settings.open[section], dt);
        expand = step_towards(expand, !settings.collapsed, dt);
        thought_expand = step_towards(thought_expand, thought_open, dt);
        // The reveals run at fixed rates whatever their content: 0.25 seconds for cues, 0.3 for a
        // thought, 0.2 for a step and 0.45 for the pill.
        cue_reveal = std::min(cue_reveal + 4.0f * dt, 1.0f);
        thought_reveal = std::min(thought_reveal + dt / 0.3f, 1.0f);
        step_reveal = std::min(step_reveal + dt / 0.2f, 1.0f);
        pill_reveal = std::min(pill_reveal + dt / 0.45f, 1.0f);
    }
    // One factor for the whole frame, so the mood and the vitals settle at the same pace; a frame
    // of 0.12 seconds covers about 63 percent of the way.
    const float k = detail::ease_factor(dt);
    // Valence is mapped from -1..1 to 0..1, so 0.5 eases towards 0.75; arousal is taken as it is.
    mood_shown[0] = detail::ease(mood_shown[0], (face.valence + 1.0f) / 2.0f, k);
    mood_shown[1] = detail::ease(mood_shown[1], face.arousal, k);
    for (size_t index = 0; index < vitals_shown.size(); ++index) {
        // Slots beyond the current vitals, and vitals without a value, ease down to zero instead
        // of keeping their last reading.
        const float target = index < model.vitals.size() ? model.vitals[index].value.value_or(0.0f) : 0.0f;
        vitals_shown[index] = detail::ease(vitals_shown[index], target, k);
    }
}

// Hands over the vitals and the mood together and remembers their fingerprint. After it
// `publish_moves` answers false until a value crosses another step.
void HudCard::publish()
{
    // Only when the fingerprint moved: a frame drawn for another reason then shows what the last one
    // drawn for these values showed.
    if (const uint64_t now_eased = easing(); now_eased != published) {
        live->vitals = vitals_shown;
        live->mood = mood_shown;
        published = now_eased;
    }
}

// Whether `publish` would change what the given part draws. Part numbers below the number of
// vitals are vital slots; the mood field and the badge ring have numbers of their own.
bool HudCard::publish_moves(size_t part) const
{
    // While the fingerprint stands still `publish` copies nothing, so no part can move, however
    // the exact floats differ.
    if (easing() == published)
        return false;
    if (part < vitals_shown.size())
        return live->vitals[part] != vitals_shown[part];
    if (part == HudLive::MOOD_FIELD)
        return live->mood != mood_shown;
    // The ring follows only the second mood value, so a change in valence alone leaves it still.
    if (part == HudLive::BADGE_RING)
        return live->mood[1] != mood_shown[1];
    return false; // the ripple reads the pill's reveal, which `publish_reveals` hands over
}

bool HudCard::reveal_moves(size_t part) const
{
    return part == HudLive::RIPPLE && live->pill_reveal != pill_reveal;
}

bool HudCard::revealed_moves(size_t reveal) const
{
    // The order step, thought, cue must match the one `publish_reveals` writes; otherwise a reveal
    // would be compared with another one's value.
    const std::array<float, HudLive::REVEALS> now { step_reveal, thought_reveal, cue_reveal };
    return reveal < now.size() && live->reveals[reveal] != now[reveal];
}

// Copies without a fingerprint test, so `reveal_moves` and `revealed_moves` must be asked before
// this call and answer false right after it.
void HudCard::publish_reveals()
{
    live->pill_reveal = pill_reveal;
    live->reveals = { step_reveal, thought_reveal, cue_reveal };
}

// The fingerprint of the whole card, built from the partial ones, so that a host can also watch
// the steady part alone and leave the easing numbers to `live`.
uint64_t HudCard::drawn() const
{
    detail::Digest digest;
    digest.add(steady());
    digest.add(easing());
    return digest.value();
}

uint64_t HudCard::easing() const
{
    detail::Digest digest;
    // The mood counts in 256ths and the vitals below in 96ths, so the tail of an easing does not
    // ask for a repaint on each frame.
    for (float value : { mood_shown[0], mood_shown[1] })
        digest.add(quantised(value, 256));
    for (float value : vitals_shown)
        digest.add(quantised(value, 96));
    return digest.value();
}

// All but the eased mood and vitals, so it stays put while only those move.
uint64_t HudCard::steady() const
{
    detail::Digest digest;
    digest.add(fixed());
    digest.add(revealing());
    return digest.value();
}

uint64_t HudCard::revealing() const
{
    detail::Digest digest;
    for (float value : { cue_reveal, thought_reveal, step_reveal, pill_reveal })
        digest.add(quantised(value, 256));
    return digest.value();
}

// Covers what changes by events, settings and folds. The face goes in by its labels alone, since
// its valence and arousal reach the card through the eased mood.
uint64_t HudCard::fixed() const
{
    detail::Digest digest;
    // Rebuilds that made the same model change nothing drawn, so that a quiet card settles: the model's
    // revision moves with every mood sample, the generation only when the model draws differently.
    digest.add(generation);
    // Presence and the variant's index go in before the identity, so a missing key differs from a
    // present one, and two kinds of key with the same text differ as well.
    digest.add(uint64_t(key.has_value()));
    if (key) {
        digest.add(uint64_t(key->value.index()));
        std::visit(
            [&](const auto& identity) {
                // Chosen at compile time for each alternative: one with a `path` adds the path's
                // native text, the others their `id`. The view needs a platform whose native paths
                // are narrow strings.
                if constexpr (requires { identity.path; })
                    digest.add(std::string_view(identity.path.native()));
                else
                    digest.add(std::string_view(*identity.id));
            },
            key->value);
    }
    digest.add(who.lanes);
    digest.add(uint64_t(who.focused));
    digest.add(who.name ? std::string_view(**who.name) : std::string_view());
    // The label goes in rather than the kind, so two codes that read the same do not cause a
    // repaint.
    digest.add(state_label(face.kind));
    digest.add(face.label);
    digest.add(uint64_t(thought_back));
    digest.add(uint64_t(thought_fresh));
    digest.add(uint64_t(thought_open));
    digest.add(uint64_t(settings.collapsed));
    digest.add(uint64_t(SECTIONS));
    for (bool open : settings.open)
        digest.add(uint64_t(open));
    // Fold progress goes in by 256ths, so the fingerprint changes during an animation and rests
    // once it reaches its end.
    for (float value : { expand, thought_expand })
        digest.add(quantised(value, 256));
    for (float value : fold)
        digest.add(quantised(value, 256));
    return digest.value();
}

void HudCard::save_hud() const
{
    if (!store)
        return;
    // Loaded afresh before saving, so the settings outside the card's own part keep their stored
    // values. A failed write is only reported; the card goes on with the settings in memory.
    settings::BrainSettingsV2 saved = store->load();
    saved.hud = settings;
    saved.version = 2;
    if (Result<void> written = store->save(saved); !written)
        std::cerr << "orvilan-desktop: brain settings could not save: " << written.error().text() << "\n";
}

// Units are cut off, not rounded: 90,000 ms reads "1m ago" and 3,900,000 ms "1h 5m ago". A stamp
// later than `now_ms` gives a negative age and reads "now".
std::string age(int64_t now_ms, int64_t at_ms)
{
    const int64_t elapsed = now_ms - at_ms;
    if (elapsed < 5'000)
        return "now";
    if (elapsed < 60'000)
        return std::to_string(elapsed / 1000) + "s ago";
    if (elapsed < 3'600'000)
        return std::to_string(elapsed / 1000 / 60) + "m ago";
    return std::to_string(elapsed / 3'600'000) + "h " + std::to_string(elapsed / 1000 % 3600 / 60) + "m ago";
}

// Rounded to tenths below 10,000 and from a million on, cut to whole thousands between: 1,500
// gives 1.5k, 12,900 gives 12k and 1,500,000 gives 1.5M.
std::string tokens(uint64_t count)
{
    if (count < 1'000)
        return std::to_string(count);
    if (count < 10'000)
        return formatted("%.1fk", double(count) / 1000.0);
    if (count < 1'000'000)
        return std::to_string(count / 1000) + "k";
    return formatted("%.1fM", double(count) / 1'000'000.0);
}

std::string grouped(uint64_t number)
{
    const std::string digits = std::to_string(number);
    std::string text;
    for (size_t index = 0; index < digits.size(); ++index) {
        // A comma goes in wherever the digits left are a multiple of three: 1234567 gets one
        // before index 1, with six left, and one before index 4, with three left, giving
        // 1,234,567.
        if (index > 0 && (digits.size() - index) % 3 == 0)
            text += ',';
        text += digits[index];
    }
    return text;
}

// Splits off the first line as a title when it is bold from end to end; any other text comes back
// whole, without a title. Bold marks are dropped from the body in both cases.
TitledText split_title(std::string_view text)
{
    const size_t break_at = text.find('\n');
    std::string_view first = text.substr(0, break_at);
    if (break_at != std::string_view::npos && first.ends_with('\r'))
        first.remove_suffix(1);
    first = transcript::trim_white_space(first);
    // The length test keeps "**" and "***" out, where the opening and closing marks would overlap,
    // and keeps the subtraction of 4 from wrapping.
    if (first.size() > 3 && first.starts_with("**") && first.ends_with("**")) {
        const std::string_view inner = transcript::trim_white_space(first.substr(2, first.size() - 4));
        // Marks inside the line mean separate bold words, as in "**a** and **b**", not one title.
        // A title over 80 characters is left in the body as well.
        if (!inner.empty() && char_count(inner) <= 80 && inner.find("**") == std::string_view::npos) {
            std::string body;
            std::string_view rest
                = break_at == std::string_view::npos ? std::string_view() : text.substr(break_at + 1);
            bool first_line = true;
            // Rebuilds the body line by line, which drops carriage returns and one final line
            // break. A text that is only a title ends with an empty body.
            while (!rest.empty()) {
                const size_t end = rest.find('\n');
                std::string_view line = rest.substr(0, end);
                if (line.ends_with('\r'))
                    line.remove_suffix(1);
                body += (first_line ? "" : "\n") + without_bold(line);
                first_line = false;
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            }
            return { shared_text(std::string(inner)), shared_text(std::move(body)) };
        }
    }
    return { std::nullopt, shared_text(without_bold(text)) };
}

// Picks a step's short text and icon by its type; the last field marks failures. The views below
// borrow from `step`, so the texts are copied into strings of their own.
StepChip step_chip(const insights::Step& step)
{
    const std::string_view tool = step.label ? std::string_view(**step.label) : std::string_view();
    const std::string_view short_name = insights::short_tool_name(tool);
    switch (step.kind.type) {
    case insights::StepType::Thinking:
        return { step.at, shared_text("Thinking"), "activity/chat-thinking.svg", false };
    case insights::StepType::Reply:
        return { step.at, shared_text("Reply"), "activity/mode-chat.svg", false };
    case insights::StepType::Edit:
        return { step.at, shared_text("Edit"), "activity/plan-pencil.svg", false };
    case insights::StepType::Failed:
        return { step.at,
            shared_text(step.label ? std::string(short_name) + " failed" : std::string("Error")),
            "activity/plan-x-circle.svg", true };
    case insights::StepType::Tool:
        break;
    }
    // The icon is looked up by the full tool name, while the chip shows the short one.
    if (step.label)
        return { step.at, shared_text(std::string(short_name)), plan_view::icons::tool_icon(tool), false };
    // A tool step without a label falls back to the text and icon of its activity.
    const ActivityChip& chip = activity_chip(step.kind.activity);
    return { step.at, shared_text(std::string(chip.label)), chip.icon, false };
}

} // namespace rarar::hud
