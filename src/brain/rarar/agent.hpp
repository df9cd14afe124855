// The per-agent activity model: fed one agent session's events, it answers with the region stimuli that
// light the atlas brain, and keeps the agent's mood, region glows, current activity, timeline, insights and
// statistics. It reads no clock: its time is the sum of the frame durations it is ticked with, and event
// times come from the events. UI thread, one owner.
#pragma once

#include "agents/live_diff/transcript.hpp"
#include "brain/rarar/insights.hpp"
#include "brain/rarar/stats.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rarar::agent {

using live_diff::transcript::ActivityKind;
using live_diff::transcript::SessionEvent;

/// A region's value is its bit in the 16-bit region sets of parcels and points (1 << value) and its
/// position in glow arrays.
enum class Region : uint8_t {
    Planning = 0,
    Visual = 1,
    Language = 2,
    Speech = 3,
    Motor = 4,
    Attention = 5,
    Social = 6,
    Salience = 7,
    Memory = 8,
};

inline constexpr size_t REGION_COUNT = 9;

inline constexpr std::array<Region, REGION_COUNT> ALL_REGIONS = {
    Region::Planning,
    Region::Visual,
    Region::Language,
    Region::Speech,
    Region::Motor,
    Region::Attention,
    Region::Social,
    Region::Salience,
    Region::Memory,
};

constexpr size_t index(Region region)
{
    return size_t(region);
}
constexpr uint16_t bit(Region region)
{
    return uint16_t(1u << index(region));
}

/// "Planning", "Visual", ...
std::string_view region_name(Region region);

/// (glow 0..1, tint 0xRRGGBB) per region, in region order.
using Glows = std::array<std::pair<float, uint32_t>, REGION_COUNT>;

inline constexpr size_t ACTIVITY_KINDS = 11;
inline constexpr size_t TIMELINE = 100;
inline constexpr size_t MOOD_MOVES = 4;
inline constexpr float REST_VALENCE = 0.10f;
inline constexpr float REST_AROUSAL = 0.15f;

/// What the agent does now, in the codes the HUD's face uses: an activity kind (0 to 10), nothing yet, or
/// the user's prompt.
struct Current {
    static constexpr uint8_t NOTHING = 11;
    static constexpr uint8_t PROMPT = 12;

    uint8_t code = NOTHING;

    static Current of(ActivityKind kind) { return { uint8_t(kind) }; }
    static Current prompt() { return { PROMPT }; }
    bool is_nothing() const { return code == NOTHING; }
    bool is_prompt() const { return code == PROMPT; }
    std::optional<ActivityKind> kind() const
    {
        return code < ACTIVITY_KINDS ? std::optional(ActivityKind(code)) : std::nullopt;
    }
    bool operator==(const Current&) const = default;
};

/// How an activity kind, or the user's prompt, shows on the brain and moves the mood.
struct Profile {
    /// "THINKING" … "COMPACTING", "YOUR PROMPT".
    std::string_view label;
    std::array<Region, 3> regions {};
    uint8_t region_count = 0;
    uint32_t tint = 0;
    float d_valence = 0;
    float d_arousal = 0;

    std::span<const Region> lit() const { return { regions.data(), region_count }; }
};

const Profile& profile(ActivityKind kind);
const Profile& prompt_profile();
/// The profile of an activity or the prompt; none for nothing.
const Profile* profile(Current current);

/// One region stimulation: fire `nodes` nodes of `region` with this colour and strength.
struct Stimulus {
    uint32_t nodes = 0;
    uint32_t colour = 0;
    float strength = 0;
    Region region = Region::Planning;
    bool operator==(const Stimulus&) const = default;
};

struct TimelineEntry {
    /// Milliseconds since the Unix epoch.
    std::optional<int64_t> at;
    std::optional<uint64_t> output_tokens;
    std::optional<std::string> tool;
    bool subagent = false;
    ActivityKind kind = ActivityKind::Responding;
    bool operator==(const TimelineEntry&) const = default;
};

/// One cause of a mood change, with its nominal change before clamping.
struct MoodMove {
    std::optional<int64_t> at;
    std::string_view label;
    float d_valence = 0;
    float d_arousal = 0;
    bool operator==(const MoodMove&) const = default;
};

struct Mood {
    /// -1..1
    float valence = REST_VALENCE;
    /// 0..1
    float arousal = REST_AROUSAL;
    bool operator==(const Mood&) const = default;
};

/// Views read the fields directly and change none of them.
class AgentBrain {
public:
    using Duration = std::chrono::nanoseconds;

    /// Of the latest main-agent activity that carried token usage.
    std::optional<uint64_t> context_tokens;
    stats::SessionStats stats;
    insights::Insights insights;
    /// Oldest first.
    std::deque<TimelineEntry> timeline;
    std::deque<MoodMove> mood_moves;
    /// Of the latest main-agent activity that named one.
    std::optional<std::string> model;
    /// The sum of every `dt` ticked.
    Duration clock { 0 };
    Duration next_relight { 0 };
    /// The clock when an event last lit the brain; none after a replay.
    std::optional<Duration> last_lit;
    Mood mood;
    Glows glows {};
    /// 1 when the agent compacts, halving every second.
    float compaction_flash = 0;
    Current current;

    /// A live event, and the stimuli it causes (most kinds of event cause none).
    std::vector<Stimulus> observe(const SessionEvent& event);
    /// A backlog, oldest first, taken in without lighting anything or moving the mood.
    void absorb_history(std::span<const SessionEvent> events);
    /// Advances the clock by a frame, fades and relaxes, and returns the re-lighting due now.
    std::vector<Stimulus> tick(Duration dt);
    /// Whether an event lit the brain less than 20 s ago by its clock (19 whole seconds or fewer; a later
    /// lighting counts as now).
    bool lit_lately() const;
    /// Moves the mood and records why.
    void nudge(std::string_view label, std::optional<int64_t> at, float d_valence, float d_arousal);

private:
    void push_timeline(const SessionEvent::Activity& activity);
    void note_main(const SessionEvent::Activity& activity);
    std::vector<Stimulus> light(const Profile& profile, float weight);
};

/// 0.25 × log10(tokens + 1) of the larger of output and thinking tokens, within 0.35..1; 0.35 without usage.
float stimulus_weight(const SessionEvent::Activity& activity);

} // namespace rarar::agent
