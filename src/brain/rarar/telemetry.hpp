// The telemetry of one followed agent as a model: a copy of its activity model's numbers taken on refresh,
// eased values for what animates, the folded cards (Context, Session, Tools, Regions, Mood), a fingerprint
// for repaints, and the texts the cards show. UI thread; drawing is the view's.
#pragma once

#include "brain/rarar/agent.hpp"
#include "brain/rarar/hud.hpp"
#include "brain/rarar/stats.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rarar::telemetry {

inline constexpr size_t CARDS = 5;
/// The telemetry cards' own colours: the context's parts (cache read, cache written, uncached input, free
/// space), the tool calls' bars, a region's unlit track, and arousal and a fall of valence.
inline constexpr uint32_t CACHE_READ = 0x4A8DFF;
inline constexpr uint32_t CACHE_WRITTEN = 0x34D6C0;
inline constexpr uint32_t UNCACHED_INPUT = 0xF59E0B;
inline constexpr uint32_t FREE_SPACE = 0x2A2F3A;
inline constexpr uint32_t TOOL_CALLS = CACHE_READ;
inline constexpr uint32_t UNLIT_TRACK = 0x3A3F4A;
inline constexpr uint32_t AROUSAL = UNCACHED_INPUT;
inline constexpr uint32_t VALENCE_FALL = 0xFF7A7A;
/// Indices into `TelemetryCards::shown`.
inline constexpr size_t SHOWN_VALENCE = 0;
inline constexpr size_t SHOWN_AROUSAL = 1;
inline constexpr size_t SHOWN_GLOWS = 2;
inline constexpr size_t SHOWN_SHARES = SHOWN_GLOWS + agent::REGION_COUNT;

/// "Context", "Session", "Tools", "Regions", "Mood".
std::string_view card_name(size_t index);

/// A context fill: the share in use and the window in tokens.
struct Fill {
    float fraction = 0;
    uint64_t window = 0;
    bool operator==(const Fill&) const = default;
};

/// What the cards show of the followed agent.
struct Sample {
    stats::SessionStats stats;
    std::optional<uint64_t> context_tokens;
    /// Present exactly when `context_tokens` is.
    std::optional<Fill> fill;
    std::deque<agent::MoodMove> mood_moves;
    std::optional<std::string> model;
    hud::AgentFace face;
    agent::Glows regions {};
};

/// The eased numbers as the bars that draw them read them when they paint, and where each bar was painted
/// since the cards were last built: a frame in which only these moved repaints the bars, not the panel.
struct TelemetryLive {
    /// A bar by the first of its numbers: `SHOWN_VALENCE`, `SHOWN_AROUSAL`, a region's glow, and the
    /// context bar at `SHOWN_SHARES`.
    static constexpr size_t BARS = SHOWN_SHARES + 1;
    std::array<float, SHOWN_SHARES + 3> shown {};
    /// A bar's place in window coordinates, within what the window showed of it.
    struct Area {
        float x = 0, y = 0, width = 0, height = 0;
    };
    std::array<std::optional<Area>, BARS> painted {};
    /// What a bar drew when it last painted on whole device pixels (`scale` of them a window unit): the
    /// left and width of all of it in window units, and where its fills ended (`value`). Numbers that
    /// draw the same pixels there have the same look, and need no repaint. None where it painted off
    /// whole pixels.
    struct Look {
        float left = 0, width = 0, scale = 0;
        uint64_t value = 0;
    };
    std::array<std::optional<Look>, BARS> looks {};
    /// The times of the mood moves whose ages the last built frame showed.
    std::vector<int64_t> ages;
    /// Whether the last built frame showed any of the Regions card: scrolled out of the panel's view, its
    /// order and lit words show nothing.
    bool regions_shown = true;
    /// Each bar's key as a kept canvas: unique in the window while the cards live.
    uint64_t key(size_t bar) const { return uint64_t(reinterpret_cast<uintptr_t>(this)) + bar; }
    /// Unique in the process, unlike the address, which cards made later may take.
    uint64_t identity = next_identity();

    static uint64_t next_identity();
};

class TelemetryCards {
public:
    Sample sample;
    /// Eased: valence mapped to 0..1, arousal, the nine region glows, and the shares of the context window
    /// held by cache-read, cache-written and uncached-input tokens.
    std::array<float, SHOWN_SHARES + 3> shown {};
    /// Counts refreshes that changed the sample.
    uint64_t revision = 0;
    /// 1 open, 0 folded.
    std::array<float, CARDS> fold { 1, 1, 1, 1, 1 };
    std::array<float, agent::REGION_COUNT> glow_targets {};
    /// Which cards the user folded; kept in memory only.
    std::array<bool, CARDS> folded {};
    /// `shown` as the bars read it; the cards' view hands it over when it builds them.
    std::shared_ptr<TelemetryLive> live = std::make_shared<TelemetryLive>();

    TelemetryCards();

    /// A new sample of `brain`; `glows` are the region glows the host wants the Regions card to show.
    void refresh(const agent::AgentBrain& brain, const std::array<float, agent::REGION_COUNT>& glows);
    /// `snap` (reduced motion) folds at once; the numbers still ease.
    void advance(bool snap, float dt);
    /// A digest of what the cards draw: `steady` all but the eased numbers, `easing` those.
    uint64_t drawn() const;
    uint64_t steady() const;
    uint64_t easing() const;
    /// The window of the sample's context: its fill's, else 200,000.
    uint64_t window() const;
    /// Hands `shown` to the bars: a host that repaints them alone calls it first.
    void publish() const { live->shown = shown; }
};

/// The brain's glows, with Memory lit by the context fill or a compaction.
agent::Glows region_glows(const agent::AgentBrain& brain);
/// "950", "1.5k", "200.0k", "1M", "1.2M".
std::string tokens_label(uint64_t tokens);

/// A part of the context window on the Context card's bar.
struct Segment {
    std::string_view label;
    uint64_t tokens = 0;
    uint32_t colour = 0;
    bool operator==(const Segment&) const = default;
};
/// Cache read, cache written, uncached input and free space.
std::array<Segment, 4> context_segments(const Sample& sample);
/// "{:.1}%" of the window.
std::string share_text(uint64_t tokens, uint64_t window);
/// The change since the last response ("+500", "−12.3k") and its colour.
std::pair<std::string, uint32_t> growth_text(int64_t growth);

/// The Session card's rows, in order.
std::vector<std::pair<std::string_view, std::string>> session_rows(const stats::SessionStats& stats);
/// The session's duration, or empty when a time is unknown.
std::string session_summary(const stats::SessionStats& stats);

/// Whether a region's eased glow shows.
bool is_lit(float glow);
/// What lit a region: its tint's activity, "CONTEXT FILL" or "COMPACTING" for Memory, "—" when dark.
std::string_view region_source(agent::Region region, float glow, uint32_t tint);
/// A mood move's change, "{:+.2}".
std::string signed_change(float change);

} // namespace rarar::telemetry
