/*
 * Checks the numbers, texts and colours behind the telemetry cards without opening a window. Some
 * tests call the free text, session and region functions directly. Others drive TelemetryCards in
 * its working order: refresh takes a sample from an AgentBrain and the glows handed in, then
 * advance moves the shown numbers and folds towards it by a time step in seconds. The revision
 * counts changes of the sample, while drawn sums up what a frame would show.
 */
#include "brain/rarar/telemetry.hpp"

#include "agents/tests/rarar/events.hpp"

#include <gtest/gtest.h>

namespace rarar::telemetry {
namespace {

using agent::ActivityKind;
using agent::Region;
using test::Activity;

// Stands in for the glows wherever a test is about the sample and not about lit regions.
const std::array<float, agent::REGION_COUNT> DARK {};

TEST(Telemetry, ContextWindowAndFill)
{
    struct Case {
        uint64_t used;
        std::optional<std::string> model;
        Fill fill;
    };
    // At 150'000 tokens the model name alone picks the million window. The plain name is full at
    // exactly 200'000, and one token more without a model moves to the larger window: 200'001 /
    // 1'000'000 = 0.200001.
    const Case cases[] = {
        { 150'000, "myrd-glm-4.6", { 0.15f, 1'000'000 } },
        { 150'000, "claude-opus-4-7[1m]", { 0.15f, 1'000'000 } },
        { 200'000, "claude-opus-4-7", { 1.0f, 200'000 } },
        { 200'001, std::nullopt, { 0.200001f, 1'000'000 } },
    };
    for (const Case& c : cases) {
        agent::AgentBrain brain;
        brain.context_tokens = c.used;
        brain.model = c.model;
        TelemetryCards cards;
        cards.refresh(brain, DARK);
        ASSERT_TRUE(cards.sample.fill);
        EXPECT_NEAR(cards.sample.fill->fraction, c.fill.fraction, 1e-6);
        EXPECT_EQ(cards.sample.fill->window, c.fill.window);
    }
}

TEST(Telemetry, Texts)
{
    // The unit is picked before rounding, so 999'999 stays in thousands and 999.999 rounds to
    // "1000.0k". A whole million drops its decimal, a whole thousand keeps it.
    const std::pair<uint64_t, std::string> labels[]
        = { { 950, "950" }, { 999, "999" }, { 1'000, "1.0k" }, { 1'500, "1.5k" }, { 200'000, "200.0k" },
              { 999'999, "1000.0k" }, { 1'000'000, "1M" }, { 1'500'000, "1.5M" }, { 1'200'000, "1.2M" } };
    for (const auto& [tokens, text] : labels)
        EXPECT_EQ(tokens_label(tokens), text);
    // The sign is U+2212, not an ASCII hyphen, so a comparison with "-12.3k" would fail. A fall
    // and no change share one grey; zero still carries a plus.
    EXPECT_EQ(growth_text(-12'345), (std::pair<std::string, uint32_t> { "\u221212.3k", 0xA4A4AA }));
    EXPECT_EQ(growth_text(0), (std::pair<std::string, uint32_t> { "+0", 0xA4A4AA }));
    EXPECT_EQ(growth_text(500), (std::pair<std::string, uint32_t> { "+500", 0xD6FF1A }));
    EXPECT_EQ(share_text(50'000, 200'000), "25.0%");
    // A whole of zero must give a text instead of a division by zero.
    EXPECT_EQ(share_text(1, 0), "0.0%");
    EXPECT_EQ(signed_change(-0.3f), "-0.30");
    EXPECT_EQ(signed_change(0.0f), "+0.00");
}

TEST(Telemetry, SessionRows)
{
    struct Case {
        int64_t span;
        std::string duration;
        std::string per_minute;
    };
    // The rate is 1200 output tokens over the span in minutes: 1200 / (59.9 / 60) rounds to 1202,
    // and 2 h 5 min is 125 minutes, so 9.6 becomes "10". A span of 29'999 ms shows a dash instead
    // of a rate.
    const Case cases[] = {
        { 29'999, "29s", "\u2014" },
        { 59'900, "59s", "1202" },
        { 61'000, "1m 01s", "1180" },
        { 2 * 3'600'000 + 5 * 60'000, "2h 05m", "10" },
    };
    for (const Case& c : cases) {
        stats::SessionStats stats;
        stats.first_at = 1000;
        stats.last_at = 1000 + c.span;
        stats.output_tokens = 1200;
        const auto rows = session_rows(stats);
        ASSERT_EQ(rows.size(), 12u);
        EXPECT_EQ(rows[0], (std::pair<std::string_view, std::string> { "Duration", c.duration }));
        EXPECT_EQ(rows[10].second, c.per_minute) << c.duration;
        EXPECT_EQ(session_summary(stats), c.duration);
    }
    // Without timestamps the row shows a dash but the summary is empty, so the two can't share one
    // fallback text.
    stats::SessionStats stats;
    EXPECT_EQ(session_rows(stats)[0].second, "\u2014");
    EXPECT_EQ(session_summary(stats), "");
    EXPECT_EQ(session_rows(stats)[5].second, "0") << "no tool calls: the bare count";
    EXPECT_EQ(session_rows(stats)[11].second, "\u2014");
    // 2 errors in 8 calls make 25%, and 300 cached of 400 context tokens make 75%.
    stats.tool_calls = 8;
    stats.errors = 2;
    stats.cache_read_tokens = 300;
    stats.context_sum = 400;
    EXPECT_EQ(session_rows(stats)[5].second, "2 \u00b7 25%");
    EXPECT_EQ(session_rows(stats)[11].second, "75%");
}

TEST(Telemetry, RegionsAndWhatLitThem)
{
    agent::AgentBrain brain;
    EXPECT_EQ(
        region_glows(brain)[agent::index(Region::Memory)], (std::pair<float, uint32_t> { 0.0f, 0x7FD3FF }));
    // These tokens fill half of the 200'000 window, yet the glow expected is 0.4, so it isn't the
    // bare fraction.
    brain.context_tokens = 100'000;
    EXPECT_EQ(
        region_glows(brain)[agent::index(Region::Memory)], (std::pair<float, uint32_t> { 0.4f, 0x7FD3FF }));
    // Compacting lights Memory fully in white and must win over the weaker fill glow under it.
    brain.observe(test::activity({ .kind = ActivityKind::Compacting }));
    const agent::Glows glows = region_glows(brain);
    EXPECT_EQ(glows[agent::index(Region::Memory)], (std::pair<float, uint32_t> { 1.0f, 0xFFFFFF }));
    // The colour tells which source lit a region. An unlisted colour falls back to "ACTIVITY", and
    // a level of 0.0199 counts as dark whatever its colour.
    EXPECT_EQ(region_source(Region::Memory, 1.0f, 0xFFFFFF), "COMPACTING");
    EXPECT_EQ(region_source(Region::Memory, 0.4f, 0x7FD3FF), "CONTEXT FILL");
    EXPECT_EQ(region_source(Region::Visual, 0.5f, 0x4AA3FF), "RESEARCHING");
    EXPECT_EQ(region_source(Region::Language, 0.5f, 0xFF8A3D), "YOUR PROMPT");
    EXPECT_EQ(region_source(Region::Language, 0.5f, 0x123456), "ACTIVITY");
    EXPECT_EQ(region_source(Region::Language, 0.0199f, 0xFF8A3D), "\u2014");
}

TEST(Telemetry, ContextSegmentsShareTheWindow)
{
    TelemetryCards cards;
    agent::AgentBrain brain;
    // 60'000 + 30'000 + 10'000 make up the context of 100'000, which leaves as much free in the
    // 200'000 window. The 10 output tokens take no share.
    brain.observe(test::activity({ .output = 10,
        .context = 100'000,
        .cache_read = 60'000,
        .cache_written = 30'000,
        .input = 10'000 }));
    cards.refresh(brain, DARK);
    const std::array<Segment, 4> segments = context_segments(cards.sample);
    EXPECT_EQ(segments[0], (Segment { "Cache read", 60'000, 0x4A8DFF }));
    EXPECT_EQ(segments[3], (Segment { "Free space", 100'000, 0x2A2F3A }));
    // Ten seconds let the easing finish, so the shares are exact parts of the window: 60'000 /
    // 200'000 = 0.3, then 0.15 and 0.05.
    cards.advance(false, 10.0f);
    EXPECT_FLOAT_EQ(cards.shown[SHOWN_SHARES], 0.3f);
    EXPECT_FLOAT_EQ(cards.shown[SHOWN_SHARES + 1], 0.15f);
    EXPECT_FLOAT_EQ(cards.shown[SHOWN_SHARES + 2], 0.05f);
}

TEST(Telemetry, RefreshCountsOnlyVisibleChanges)
{
    TelemetryCards cards;
    agent::AgentBrain brain;
    cards.refresh(brain, DARK);
    EXPECT_EQ(cards.revision, 0u) << "an unchanged brain";
    brain.observe(
        test::activity({ .kind = ActivityKind::Reading, .output = 10, .context = 5000, .model = "m" }));
    cards.refresh(brain, DARK);
    EXPECT_EQ(cards.revision, 1u);
    EXPECT_EQ(cards.sample.stats, brain.stats);
    brain.tick(std::chrono::milliseconds(100));
    cards.refresh(brain, DARK);
    EXPECT_EQ(cards.revision, 1u) << "fading glows and a relaxing mood ease instead";

    // Takes over the brain's other state but leaves context_tokens unset, so the vanished fill is
    // the change under test.
    agent::AgentBrain fresh;
    fresh.stats = brain.stats;
    fresh.mood_moves = brain.mood_moves;
    fresh.model = brain.model;
    fresh.glows = brain.glows;
    fresh.current = brain.current;
    fresh.last_lit = brain.last_lit;
    cards.refresh(fresh, DARK);
    EXPECT_EQ(cards.revision, 2u) << "losing the context size counts";
    EXPECT_FALSE(cards.sample.fill);
}

TEST(Telemetry, FoldingAndEasing)
{
    TelemetryCards cards;
    std::array<float, agent::REGION_COUNT> glows {};
    glows[2] = 0.9f;
    agent::AgentBrain brain;
    cards.refresh(brain, glows);
    cards.folded[1] = true;
    // A fold of 1 is open and 0 is closed. It moves linearly over 0.15 s: 0.075 s closes half, and
    // 0.03 s back opens a fifth, giving 0.7.
    cards.advance(false, 0.075f);
    EXPECT_NEAR(cards.fold[1], 0.5f, 1e-6);
    cards.folded[1] = false;
    cards.advance(false, 0.03f);
    EXPECT_NEAR(cards.fold[1], 0.7f, 1e-6) << "a second click reverses it from where it is";
    cards.folded[1] = true;
    cards.advance(true, 0.016f);
    EXPECT_EQ(cards.fold[1], 0.0f) << "reduced motion folds at once";
    EXPECT_LT(cards.shown[SHOWN_GLOWS + 2], 0.9f) << "but numbers still ease";

    // 400 frames are 6.4 s. The exact comparison after them holds only if easing lands on its
    // target instead of creeping towards it.
    for (int frame = 0; frame < 400; ++frame)
        cards.advance(false, 0.016f);
    EXPECT_EQ(cards.shown[SHOWN_GLOWS + 2], 0.9f);
    const uint64_t settled = cards.drawn();
    cards.refresh(brain, glows);
    cards.advance(false, 0.016f);
    EXPECT_EQ(cards.drawn(), settled) << "frame after frame";
    // The click alone must change drawn, before advance has moved the fold, or no frame would
    // start the animation.
    cards.folded[0] = true;
    EXPECT_NE(cards.drawn(), settled);
}

} // namespace
} // namespace rarar::telemetry
