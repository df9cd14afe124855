/*
 * Turns a followed agent's brain into the numbers and texts that the telemetry cards draw. A host
 * calls refresh to copy the sample and set the glow targets, then advance with the elapsed seconds
 * to ease `shown` towards its targets and move the folds. `revision` counts changes of the sample,
 * and the steady and easing digests cover it, the folds and the eased numbers, so a caller
 * compares two integers rather than the contents. The free functions keep no state and format only
 * what they are given.
 */
#include "brain/rarar/telemetry.hpp"

#include "brain/rarar/digest_detail.hpp"
#include "brain/rarar/ease_detail.hpp"
#include "brain/rarar/sim.hpp"
#include "brain/rarar/vitals.hpp"
#include "gui/kit/palette.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace palette = gui::kit::palette;

namespace rarar::telemetry {

using agent::Region;

namespace {

constexpr float FOLD_SECONDS = 0.15f;
// is_lit alone compares against this, so the digest, a region's word and its colour in the view
// all switch at the same glow.
constexpr float LIT_GLOW = 0.02f;
constexpr uint64_t DEFAULT_WINDOW = 200'000;
constexpr std::string_view DASH = "\u2014";

// Rounds to the nearest 1/128, so movements too small to matter leave a digest alone: 0.5 gives
// 64, and 0.503 (64.4) gives 64 too. Negative values are widened with their sign.
uint64_t quantised_128(float value)
{
    return uint64_t(int64_t(int32_t(std::lround(value * 128.0f))));
}

// `format` must take exactly one double; text beyond 63 characters is cut.
std::string formatted(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::optional<Fill> fill_of(const agent::AgentBrain& brain)
{
    if (!brain.context_tokens)
        return std::nullopt;
    const uint64_t window = vitals::context_window(brain.model, *brain.context_tokens);
    // Capped at 1, so a context larger than its window reads as full: 250,000 tokens in 200,000
    // give 1, not 1.25.
    return Fill { float(std::min(double(*brain.context_tokens) / double(window), 1.0)), window };
}

std::optional<int64_t> duration_of(const stats::SessionStats& stats)
{
    if (!stats.first_at || !stats.last_at)
        return std::nullopt;
    // A last time before the first gives 0 rather than a negative duration.
    return std::max<int64_t>(*stats.last_at - *stats.first_at, 0);
}

// Shows at most two units and drops the rest without rounding: 59,999 ms is "59s", 61,000 is "1m
// 01s" and 3,661,000 is "1h 01m".
std::string duration_text(int64_t ms)
{
    const int64_t seconds = ms / 1000;
    char text[48];
    if (ms < 60'000)
        return std::to_string(seconds) + "s";
    if (ms < 3'600'000)
        std::snprintf(
            text, sizeof text, "%lldm %02llds", (long long)(seconds / 60), (long long)(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lldh %02lldm", (long long)(ms / 3'600'000),
            (long long)(seconds % 3600 / 60));
    return text;
}

// The order matches the three slots from SHOWN_SHARES on. `window` must not be 0, which
// TelemetryCards::window ensures. The sum may pass 1; the bar cuts it when it paints.
std::array<float, 3> share_targets(const Sample& sample, uint64_t window)
{
    if (!sample.stats.last_usage)
        return {};
    const auto& usage = *sample.stats.last_usage;
    const auto of = [&](uint64_t tokens) { return float(double(tokens) / double(window)); };
    return { of(usage.cache_read), of(usage.cache_creation), of(usage.input) };
}

} // namespace

std::string_view card_name(size_t index)
{
    constexpr std::string_view NAMES[CARDS] = { "Context", "Session", "Tools", "Regions", "Mood" };
    return NAMES[index];
}

agent::Glows region_glows(const agent::AgentBrain& brain)
{
    agent::Glows glows = brain.glows;
    const std::optional<Fill> fill = fill_of(brain);
    const float fraction = fill ? fill->fraction : 0.0f;
    auto& [memory, tint] = glows[agent::index(Region::Memory)];
    // The strongest of three sources wins. A half-full window gives 0.8 * 0.5 = 0.4, so the fill
    // alone never lights Memory beyond 0.8.
    memory = std::max({ 0.8f * fraction, memory, brain.compaction_flash });
    tint = brain.compaction_flash > fraction ? palette::ACTIVITY_COMPACTING : palette::CONTEXT;
    return glows;
}

TelemetryCards::TelemetryCards()
{
    // A default brain supplies a face and region tints, so the cards can be drawn before the first
    // refresh.
    const agent::AgentBrain fresh;
    sample.face = hud::AgentFace::of(fresh);
    sample.regions = region_glows(fresh);
}

void TelemetryCards::refresh(
    const agent::AgentBrain& brain, const std::array<float, agent::REGION_COUNT>& glows)
{
    // Glow targets are not compared: they reach the screen through `shown`, which the digests read
    // separately from the revision.
    glow_targets = glows;
    bool changed = false;
    if (sample.stats != brain.stats) {
        sample.stats = brain.stats;
        changed = true;
    }
    if (sample.mood_moves != brain.mood_moves) {
        sample.mood_moves = brain.mood_moves;
        changed = true;
    }
    if (sample.model != brain.model) {
        sample.model = brain.model;
        changed = true;
    }
    const hud::AgentFace face = hud::AgentFace::of(brain);
    const agent::Glows regions = region_glows(brain);
    // Losing the context is a change in itself, so the comparisons below are skipped and the
    // revision rises once. Tokens and fill are cleared together because one is present exactly
    // when the other is.
    if (sample.context_tokens && !brain.context_tokens) {
        sample.context_tokens.reset();
        sample.fill.reset();
        sample.face = face;
        sample.regions = regions;
        ++revision;
        return;
    }
    const std::optional<Fill> fill = fill_of(brain);
    // The fill is compared as well as the tokens, because another model can change the window
    // while the token count stays the same.
    changed |= sample.context_tokens != brain.context_tokens || sample.fill != fill;
    sample.context_tokens = brain.context_tokens;
    sample.fill = fill;
    // Only tints count as a change here. The glow strengths, like the face's valence and arousal
    // below, are copied without raising the revision.
    for (size_t region = 0; region < agent::REGION_COUNT; ++region)
        changed |= sample.regions[region].second != regions[region].second;
    changed |= sample.face.kind != face.kind || sample.face.label != face.label;
    sample.face = face;
    sample.regions = regions;
    if (changed)
        ++revision;
}

// The first identity is 1. The atomic increment keeps identities distinct even when cards are made
// on several threads.
uint64_t TelemetryLive::next_identity()
{
    static std::atomic<uint64_t> made { 0 };
    return ++made;
}

uint64_t TelemetryCards::window() const
{
    // Callers divide by this, so it is never 0.
    return sample.fill ? std::max<uint64_t>(sample.fill->window, 1) : DEFAULT_WINDOW;
}

void TelemetryCards::advance(bool snap, float dt)
{
    for (size_t card = 0; card < CARDS; ++card) {
        // Folding is linear: with dt 0.03 the step is 0.2, so a full fold takes five such frames.
        const float step = dt / FOLD_SECONDS;
        if (snap)
            fold[card] = folded[card] ? 0.0f : 1.0f;
        else
            fold[card] = folded[card] ? std::max(fold[card] - step, 0.0f) : std::min(fold[card] + step, 1.0f);
    }
    // Laid out slot for slot like `shown`; the loop below pairs the two arrays by index.
    std::array<float, SHOWN_SHARES + 3> targets {};
    // Maps -1..1 to 0..1, so a neutral valence of 0 sits at half the bar and -0.5 at a quarter.
    targets[SHOWN_VALENCE] = (sample.face.valence + 1.0f) / 2.0f;
    targets[SHOWN_AROUSAL] = sample.face.arousal;
    std::copy(glow_targets.begin(), glow_targets.end(), targets.begin() + SHOWN_GLOWS);
    const std::array<float, 3> shares = share_targets(sample, window());
    std::copy(shares.begin(), shares.end(), targets.begin() + SHOWN_SHARES);
    const float k = detail::ease_factor(dt);
    for (size_t index = 0; index < shown.size(); ++index)
        shown[index] = detail::ease(shown[index], targets[index], k);
}

uint64_t TelemetryCards::drawn() const
{
    detail::Digest digest;
    digest.add(steady());
    digest.add(easing());
    return digest.value();
}

uint64_t TelemetryCards::steady() const
{
    detail::Digest digest;
    digest.add(revision);
    // The flags are added besides the fold amounts because the header's arrow turns on the click,
    // before the fold has moved.
    for (bool flag : folded)
        digest.add(uint64_t(flag));
    // The regions turn over as their glows ease, several times a second while agents work: out of view,
    // they build nothing.
    if (live->regions_shown) {
        std::array<size_t, agent::REGION_COUNT> ranking {};
        std::iota(ranking.begin(), ranking.end(), 0);
        // A stable sort leaves equal glows in region order, as the view's own ordering does, so
        // ties cannot flip the digest.
        std::stable_sort(ranking.begin(), ranking.end(), [&](size_t left, size_t right) {
            return shown[SHOWN_GLOWS + left] > shown[SHOWN_GLOWS + right];
        });
        for (size_t region : ranking)
            digest.add(uint64_t(region));
        // A glow can cross the lit threshold without changing its rank, so the order alone would
        // miss a change of word and colour.
        for (size_t region = 0; region < agent::REGION_COUNT; ++region)
            digest.add(uint64_t(is_lit(shown[SHOWN_GLOWS + region])));
    }
    for (float value : fold)
        digest.add(quantised_128(value));
    return digest.value();
}

uint64_t TelemetryCards::easing() const
{
    detail::Digest digest;
    for (float value : shown)
        digest.add(quantised_128(value));
    return digest.value();
}

std::string tokens_label(uint64_t tokens)
{
    if (tokens < 1'000)
        return std::to_string(tokens);
    if (tokens < 1'000'000)
        return formatted("%.1fk", double(tokens) / 1000.0);
    // Only exact millions lose the decimal: 2,000,000 is "2M", while 2,010,000 is "2.0M".
    if (tokens % 1'000'000 == 0)
        return std::to_string(tokens / 1'000'000) + "M";
    return formatted("%.1fM", double(tokens) / 1'000'000.0);
}

std::array<Segment, 4> context_segments(const Sample& sample)
{
    const uint64_t window = sample.fill ? sample.fill->window : DEFAULT_WINDOW;
    live_diff::transcript::TokenUsage usage;
    if (sample.stats.last_usage)
        usage = *sample.stats.last_usage;
    // Free space is what these three leave, or 0 when they exceed the window, since the unsigned
    // subtraction would wrap. With no usage yet, the whole window is free.
    const uint64_t taken = usage.cache_read + usage.cache_creation + usage.input;
    return { {
        { "Cache read", usage.cache_read, CACHE_READ },
        { "Cache written", usage.cache_creation, CACHE_WRITTEN },
        { "Uncached input", usage.input, UNCACHED_INPUT },
        { "Free space", window > taken ? window - taken : 0, FREE_SPACE },
    } };
}

std::string share_text(uint64_t tokens, uint64_t window)
{
    return formatted("%.1f%%", window == 0 ? 0.0 : double(tokens) / double(window) * 100.0);
}

std::pair<std::string, uint32_t> growth_text(int64_t growth)
{
    const std::string sign = growth >= 0 ? "+" : "\u2212";
    // Negating in unsigned arithmetic also holds for the lowest int64_t, which has no positive
    // counterpart. A growth of 0 reads "+0" in the secondary colour.
    const uint64_t size = growth >= 0 ? uint64_t(growth) : uint64_t(0) - uint64_t(growth);
    return { sign + tokens_label(size), growth > 0 ? palette::ACCENT_BRIGHT : palette::TEXT_SECONDARY };
}

std::vector<std::pair<std::string_view, std::string>> session_rows(const stats::SessionStats& stats)
{
    const std::optional<int64_t> duration = duration_of(stats);
    std::string errors = std::to_string(stats.errors);
    if (stats.tool_calls != 0)
        errors += formatted(" \u00b7 %.0f%%", double(stats.errors) / double(stats.tool_calls) * 100.0);
    std::string per_minute(DASH);
    // Under half a minute a rate would swing wildly, so the dash stays. 1,200 tokens over 90,000
    // ms are 1.5 minutes, hence "800".
    if (duration && double(*duration) / 60'000.0 >= 0.5)
        per_minute = formatted("%.0f", double(stats.output_tokens) / (double(*duration) / 60'000.0));
    std::string cache_hit(DASH);
    // The dash stands in while there is no context to divide by.
    if (stats.context_sum != 0)
        cache_hit = formatted("%.0f%%", double(stats.cache_read_tokens) / double(stats.context_sum) * 100.0);
    return {
        { "Duration", duration ? duration_text(*duration) : std::string(DASH) },
        { "Prompts", std::to_string(stats.prompts) },
        { "Responses", std::to_string(stats.responses) },
        { "Tool calls", std::to_string(stats.tool_calls) },
        { "Edits", std::to_string(stats.edits) },
        { "Errors", std::move(errors) },
        { "Subagent records", std::to_string(stats.subagent_records) },
        { "Compactions", std::to_string(stats.compactions) },
        { "Output tokens", tokens_label(stats.output_tokens) },
        { "Thinking tokens", tokens_label(stats.thinking_tokens) },
        { "Output / min", std::move(per_minute) },
        { "Cache hit", std::move(cache_hit) },
    };
}

std::string session_summary(const stats::SessionStats& stats)
{
    const std::optional<int64_t> duration = duration_of(stats);
    return duration ? duration_text(*duration) : std::string();
}

bool is_lit(float glow)
{
    return glow >= LIT_GLOW;
}

std::string_view region_source(Region region, float glow, uint32_t tint)
{
    if (!is_lit(glow))
        return DASH;
    // Memory is settled before the table, because its tint tells only a compaction from the fill.
    if (region == Region::Memory)
        return tint == palette::ACTIVITY_COMPACTING ? "COMPACTING" : "CONTEXT FILL";
    constexpr std::pair<uint32_t, std::string_view> SOURCES[] = {
        { palette::ACTIVITY_THINKING, "THINKING" },
        { palette::ACTIVITY_RESPONDING, "RESPONDING" },
        { palette::ACTIVITY_PLANNING, "PLANNING" },
        { palette::ACTIVITY_READING, "READING" },
        { palette::ACTIVITY_RESEARCHING, "RESEARCHING" },
        { palette::ACTIVITY_EDITING, "EDITING" },
        { palette::ACTIVITY_RUNNING, "RUNNING" },
        { palette::ACTIVITY_DELEGATING, "DELEGATING" },
        { palette::ACTIVITY_USING_TOOLS, "USING TOOLS" },
        { palette::ACTIVITY_ERROR, "ERROR" },
        { palette::ACTIVITY_COMPACTING, "COMPACTING" },
        { palette::ACTIVITY_PROMPT, "YOUR PROMPT" },
        { palette::CLAUDE, "CLAUDE CODE" },
        { palette::CODEX, "CODEX" },
        { palette::MYRD, "MYRDCODE" },
        { sim::AMBIENT_COLOR, "AMBIENT" },
    };
    // The first matching colour wins, so order matters if two entries share one. A tint outside
    // the table falls through to "ACTIVITY".
    for (const auto& [colour, source] : SOURCES) {
        if (colour == tint)
            return source;
    }
    return "ACTIVITY";
}

std::string signed_change(float change)
{
    // The plus flag prints a sign for zero as well: "+0.00".
    return formatted("%+.2f", double(change));
}

} // namespace rarar::telemetry
