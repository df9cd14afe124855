// The short readings of an agent's HUD: four vitals (Focus, Momentum, Friction, Load), the object line, the
// activity ribbon of the last five minutes, the mood trail and the mood's cause. Pure functions of the
// activity model and the wall-clock time `now` in milliseconds since the Unix epoch.
#pragma once

#include "brain/rarar/agent.hpp"
#include "brain/rarar/insights.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rarar::vitals {

enum class VitalKind : uint8_t { Focus, Momentum, Friction, Load };

struct Vital {
    VitalKind kind = VitalKind::Focus;
    /// 0..1; none while the vital cannot be judged yet.
    std::optional<float> value;
    /// One line that explains the value.
    std::string detail;
    bool operator==(const Vital&) const = default;
};

/// "Focus", "Momentum", "Friction", "Load".
std::string_view name(VitalKind kind);
/// The vital's icon asset.
std::string_view icon(VitalKind kind);

/// A stretch of the five-minute window: 0 is five minutes ago, 1 now.
struct RibbonSpan {
    float from = 0;
    float to = 0;
    uint32_t colour = 0;
    bool operator==(const RibbonSpan&) const = default;
};

struct TrailPoint {
    float valence = 0;
    float arousal = 0;
    bool operator==(const TrailPoint&) const = default;
};

enum class Tone : uint8_t { Plain = 0, Warning = 1, Alarm = 2 };

/// What the agent is doing right now, or what is in its way.
struct ObjectLine {
    std::string text;
    Tone tone = Tone::Plain;
    bool operator==(const ObjectLine&) const = default;
};

/// Focus, Momentum, Friction, Load, always all four.
std::vector<Vital> vitals(const agent::AgentBrain& brain, int64_t now_ms);
ObjectLine object_line(const insights::Insights& insights, int64_t now_ms);
/// Why the mood moved in the last minute, when it moved enough.
std::optional<std::string> mood_cause(const std::deque<agent::MoodMove>& moves, int64_t now_ms);
/// The last minute of mood samples, oldest first.
std::vector<TrailPoint> mood_trail(const insights::Insights& insights);
/// The last five minutes of the timeline as coloured spans. `marks` end a span early; `live` says the newest
/// tool call still runs.
std::vector<RibbonSpan> ribbon(const std::deque<agent::TimelineEntry>& timeline,
    std::span<const int64_t> marks, bool live, int64_t now_ms);

/// "999", "1k", "999k", "1M", "1.5M".
std::string compact_tokens(uint64_t tokens);
/// "{}s" under a minute, "{}m" under an hour, else "{}h {}m"; negative durations count as 0.
std::string short_duration(int64_t ms);
/// The context window in tokens that every view of an agent's context fill uses: 1,000,000 for models
/// named "[1m]" or "myrd-glm…" and for contexts past 200,000, else 200,000.
uint64_t context_window(std::optional<std::string_view> model, uint64_t tokens);

} // namespace rarar::vitals
