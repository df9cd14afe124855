/*
 * Turns the events of one agent session into region stimuli for the drawn brain, while keeping
 * mood, glows and statistics up to date. A live event goes through observe, which looks up a
 * constant profile for it, moves the mood and lights that profile's regions; a backlog goes
 * through absorb_history, which updates the records only. tick then runs per frame, fading what
 * the events raised and repeating weak stimuli for the current activity. The paths meet in clock,
 * last_lit and current: events stamp last_lit with the clock, and tick measures its re-lighting
 * window from that stamp.
 */
#include "brain/rarar/agent.hpp"

#include "brain/rarar/queue_detail.hpp"
#include "gui/kit/palette.hpp"

#include <algorithm>
#include <cmath>

namespace palette = gui::kit::palette;

namespace rarar::agent {

namespace {

// Through light this gives 13 nodes (14 × 0.8 + 2 = 13.2, rounded), strength 0.92 and a glow rise
// of 0.48.
constexpr float PROMPT_WEIGHT = 0.8f;
constexpr AgentBrain::Duration RELIGHT_EVERY = std::chrono::milliseconds(300);
// Re-lighting stops once the whole seconds since the last lighting event exceed this.
constexpr int64_t RELIGHT_SECONDS = 7;
constexpr int64_t LIT_SECONDS = 19;

using R = Region;

// Indexed by the numeric value of ActivityKind, so the rows must keep that enum's order. The
// number after the regions must match how many are listed: unlisted slots are zero, which is
// Planning, and only the count keeps lit() from returning them.
constexpr std::array<Profile, ACTIVITY_KINDS> PROFILES = { {
    { "THINKING", { R::Planning }, 1, palette::ACTIVITY_THINKING, 0.0f, 0.05f },
    { "RESPONDING", { R::Speech, R::Language }, 2, palette::ACTIVITY_RESPONDING, 0.01f, 0.04f },
    { "PLANNING", { R::Planning, R::Attention }, 2, palette::ACTIVITY_PLANNING, 0.01f, 0.04f },
    { "READING", { R::Visual, R::Language }, 2, palette::ACTIVITY_READING, 0.01f, 0.04f },
    { "RESEARCHING", { R::Visual, R::Language, R::Social }, 3, palette::ACTIVITY_RESEARCHING, 0.01f, 0.04f },
    { "EDITING", { R::Motor, R::Speech }, 2, palette::ACTIVITY_EDITING, 0.06f, 0.08f },
    { "RUNNING", { R::Attention, R::Motor }, 2, palette::ACTIVITY_RUNNING, 0.02f, 0.06f },
    { "DELEGATING", { R::Social, R::Planning }, 2, palette::ACTIVITY_DELEGATING, 0.01f, 0.04f },
    { "USING TOOLS", { R::Attention, R::Visual }, 2, palette::ACTIVITY_USING_TOOLS, 0.01f, 0.04f },
    { "ERROR", { R::Salience }, 1, palette::ACTIVITY_ERROR, -0.30f, 0.25f },
    { "COMPACTING", { R::Memory }, 1, palette::ACTIVITY_COMPACTING, -0.05f, 0.05f },
} };

constexpr Profile PROMPT = { "YOUR PROMPT", { R::Language }, 1, palette::ACTIVITY_PROMPT, 0.0f, 0.10f };

} // namespace

std::string_view region_name(Region region)
{
    static constexpr std::array<std::string_view, REGION_COUNT> names = {
        "Planning",
        "Visual",
        "Language",
        "Speech",
        "Motor",
        "Attention",
        "Social",
        "Salience",
        "Memory",
    };
    return names[index(region)];
}

const Profile& profile(ActivityKind kind)
{
    return PROFILES[size_t(kind)];
}

const Profile& prompt_profile()
{
    return PROMPT;
}

// Current's code for nothing has no kind, so it falls through to null; callers must check. A
// non-null result points at a constant and stays valid.
const Profile* profile(Current current)
{
    if (current.is_prompt())
        return &PROMPT;
    if (std::optional<ActivityKind> kind = current.kind())
        return &profile(*kind);
    return nullptr;
}

float stimulus_weight(const SessionEvent::Activity& activity)
{
    float weight = 0;
    if (activity.usage) {
        const auto tokens = float(std::max(activity.usage->output, activity.usage->thinking));
        // The + 1 keeps zero tokens defined. 999 tokens give 0.25 × 3 = 0.75; up to 24 tokens end
        // at the 0.35 floor, and 9,999 or more reach the cap of 1.
        weight = 0.25f * std::log10(tokens + 1.0f);
    }
    return std::clamp(weight, 0.35f, 1.0f);
}

std::vector<Stimulus> AgentBrain::observe(const SessionEvent& event)
{
    insights.observe(event);
    if (const auto* activity = event.get<SessionEvent::Activity>()) {
        stats.record_activity(*activity);
        if (!activity->stamp.sidechain)
            note_main(*activity);
        push_timeline(*activity);
        last_lit = clock;
        // A subagent's activity still lights regions and moves the mood, but it becomes the
        // current activity only when there is none yet, so it can't displace what the main agent
        // is doing.
        if (!activity->stamp.sidechain || current.is_nothing())
            current = Current::of(activity->kind);
        const Profile& kind = profile(activity->kind);
        nudge(kind.label, activity->stamp.time_ms, kind.d_valence, kind.d_arousal);
        if (activity->kind == ActivityKind::Compacting)
            compaction_flash = 1.0f;
        return light(kind, stimulus_weight(*activity));
    }
    if (const auto* prompt = event.get<SessionEvent::Prompt>()) {
        stats.note_time(prompt->stamp.time_ms);
        ++stats.prompts;
        current = Current::prompt();
        last_lit = clock;
        nudge(PROMPT.label, prompt->stamp.time_ms, PROMPT.d_valence, PROMPT.d_arousal);
        return light(PROMPT, PROMPT_WEIGHT);
    }
    if (event.is<SessionEvent::Edit>()) {
        stats.record_edit();
        return {};
    }
    if (const auto* marker = event.get<SessionEvent::Marker>(); marker && !marker->stamp.sidechain) {
        namespace transcript = live_diff::transcript;
        if (marker->kind.get<transcript::MarkerKind::Interrupted>()) {
            // An interruption returns no stimuli, yet it restarts the window in which tick
            // re-lights the current activity. An API error leaves that window alone.
            last_lit = clock;
            nudge("INTERRUPTED", marker->stamp.time_ms, -0.15f, 0.10f);
        } else if (marker->kind.get<transcript::MarkerKind::ApiError>()) {
            nudge("API RETRY", marker->stamp.time_ms, -0.08f, 0.12f);
        }
    }
    return {};
}

void AgentBrain::absorb_history(std::span<const SessionEvent> events)
{
    for (const SessionEvent& event : events) {
        insights.observe(event);
        if (const auto* activity = event.get<SessionEvent::Activity>()) {
            stats.record_activity(*activity);
            if (!activity->stamp.sidechain) {
                note_main(*activity);
                current = Current::of(activity->kind);
            }
            push_timeline(*activity);
        } else if (const auto* prompt = event.get<SessionEvent::Prompt>()) {
            stats.note_time(prompt->stamp.time_ms);
            ++stats.prompts;
        } else if (event.is<SessionEvent::Edit>()) {
            stats.record_edit();
        }
    }
    // With no lighting time, tick returns no stimuli and lit_lately is false until a live event
    // sets it, so replayed work doesn't look like present work.
    last_lit.reset();
}

std::vector<Stimulus> AgentBrain::tick(Duration dt)
{
    clock += dt;
    const float t = std::chrono::duration<float>(dt).count();
    // Raising to the power of the elapsed seconds makes the fade independent of frame rate: two
    // half-second ticks leave the same 72% as one full second.
    const float fade = std::pow(0.72f, t);
    for (auto& [glow, tint] : glows)
        glow *= fade;
    compaction_flash *= std::exp2(-t);
    // Share of the remaining gap to the rest point closed in this tick: 0.04 for half a second.
    // The cap, reached at 12.5 s, stops a long tick from overshooting.
    const float relax = std::min(0.08f * t, 1.0f);
    // lerp lands exactly on the rest point once a tick is long enough.
    mood.valence = std::lerp(mood.valence, REST_VALENCE, relax);
    mood.arousal = std::lerp(mood.arousal, REST_AROUSAL, relax);
    // The cast drops fractions, so 7.9 s after lighting still counts as 7 and re-lights; at 8 s it
    // stops.
    if (!last_lit
        || std::chrono::duration_cast<std::chrono::seconds>(clock - *last_lit).count() > RELIGHT_SECONDS
        || clock < next_relight)
        return {};
    // Counted from now rather than from the previous due time, so a long frame yields one batch
    // instead of a burst of missed ones.
    next_relight = clock + RELIGHT_EVERY;
    const Profile* doing = profile(current);
    if (!doing)
        return {};
    std::vector<Stimulus> stimuli;
    // These stimuli leave the glows untouched, so regions keep fading while their nodes still
    // fire.
    for (Region region : doing->lit())
        stimuli.push_back({ 2, doing->tint, 0.55f, region });
    return stimuli;
}

bool AgentBrain::lit_lately() const
{
    return last_lit
        && std::chrono::duration_cast<std::chrono::seconds>(clock - *last_lit).count() <= LIT_SECONDS;
}

// The recorded move keeps only a view of the label, so its text must outlive the entry; the
// callers here pass literals and profile labels.
void AgentBrain::nudge(std::string_view label, std::optional<int64_t> at, float d_valence, float d_arousal)
{
    mood.valence = std::clamp(mood.valence + d_valence, -1.0f, 1.0f);
    mood.arousal = std::clamp(mood.arousal + d_arousal, 0.0f, 1.0f);
    detail::push_bounded(mood_moves, MoodMove { at, label, d_valence, d_arousal }, MOOD_MOVES);
}

void AgentBrain::push_timeline(const SessionEvent::Activity& activity)
{
    detail::push_bounded(timeline,
        TimelineEntry {
            activity.stamp.time_ms,
            activity.usage ? std::optional(activity.usage->output) : std::nullopt,
            activity.tool,
            activity.stamp.sidechain,
            activity.kind,
        },
        TIMELINE);
}

void AgentBrain::note_main(const SessionEvent::Activity& activity)
{
    // A missing field leaves the earlier value in place, so the latest known context size and
    // model survive activities that don't report them.
    if (activity.usage)
        context_tokens = activity.usage->input_total;
    if (activity.model)
        model = *activity.model;
}

std::vector<Stimulus> AgentBrain::light(const Profile& profile, float weight)
{
    std::vector<Stimulus> stimuli;
    stimuli.reserve(profile.region_count);
    for (Region region : profile.lit()) {
        auto& [glow, tint] = glows[index(region)];
        // Glow builds up over successive events until it reaches 1, while the tint is simply
        // replaced by the latest event's colour.
        glow = std::min(glow + 0.6f * weight, 1.0f);
        tint = profile.tint;
        stimuli.push_back(
            { uint32_t(std::lround(14.0f * weight + 2.0f)), profile.tint, 0.4f * weight + 0.6f, region });
    }
    return stimuli;
}

} // namespace rarar::agent
