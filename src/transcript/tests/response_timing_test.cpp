/*
 * Checks the wording, clock arithmetic, limits, dumps and disclosure easing of response_timing.
 * Tests that depend on elapsed time take one Instant and pass offsets of it to the functions under
 * test, so results do not depend on how long a test runs. Expected values sit at unit boundaries,
 * at the character and list limits and at the largest 64-bit value.
 */
#include "transcript/response_timing.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace response_timing;
using namespace std::chrono_literals;

TEST(ResponseTiming, FormatsWholeUnits)
{
    // Neighbouring values show that units are cut, not rounded: 59,999 ms stays at 59s and 60,000
    // becomes 1m 00s. The last case shows hours passing 24 without turning into days.
    const std::pair<uint64_t, const char*> cases[] = {
        { 0, "0s" },
        { 999, "0s" },
        { 59'999, "59s" },
        { 60'000, "1m 00s" },
        { 125'000, "2m 05s" },
        { 3'599'999, "59m 59s" },
        { 3'600'000, "1h 00m 00s" },
        { 90'061'000, "25h 01m 01s" },
    };
    for (auto [ms, text] : cases)
        EXPECT_EQ(format_duration(ms), text) << ms;
}

TEST(ResponseTiming, LabelsByMetricAndState)
{
    Instant now = Instant::now();
    struct Case {
        TimingMetric metric;
        TimingState state;
        const char* label;
    };
    const Case cases[] = {
        { TimingMetric::Worked, TimingState::Running, "Working for 12s" },
        { TimingMetric::Worked, TimingState::Completed, "Worked for 12s" },
        { TimingMetric::Worked, TimingState::Stopped, "Stopped after 12s" },
        { TimingMetric::Thought, TimingState::Running, "Thinking for 12s" },
        { TimingMetric::Thought, TimingState::Completed, "Thought for 12s" },
        { TimingMetric::Thought, TimingState::Stopped, "Stopped after 12s" },
    };
    for (const Case& c : cases) {
        TimingMeasurement m;
        m.metric = c.metric;
        m.state = c.state;
        // Both sources hold 12.4 s, since running cases read the anchor and finished ones read
        // duration_ms. The 400 ms are dropped from the text.
        m.duration_ms = 12'400;
        m.live_anchor = now - 12'400ms;
        EXPECT_EQ(m.label_at(now), c.label);
    }
    TimingMeasurement finished;
    finished.state = TimingState::Completed;
    finished.live_anchor = now; // read only while running
    // With duration_ms unset there is no label, although an anchor is present.
    EXPECT_FALSE(finished.label_at(now));
    TimingMeasurement running;
    EXPECT_FALSE(running.duration_at(now)); // no anchor
}

TEST(ResponseTiming, LiveValueCountsFromItsAnchor)
{
    Instant now = Instant::now();
    TimingMeasurement m;
    m.live_base_ms = 2'000;
    m.live_anchor = now - 1'500ms;
    // 1500 ms since the anchor are added to the base of 2000.
    EXPECT_EQ(m.duration_at(now), 3'500u);
    EXPECT_EQ(m.label_at(now), "Working for 3s");
    m.live_anchor = now + 10s; // a clock earlier than the anchor counts no time
    EXPECT_EQ(m.duration_at(now), 2'000u);
    // Only 5 ms of room are left for 1000 elapsed, so the sum must stop at the maximum; plain
    // addition would wrap to 994.
    m.live_base_ms = std::numeric_limits<uint64_t>::max() - 5;
    m.live_anchor = now - 1s;
    EXPECT_EQ(m.duration_at(now), std::numeric_limits<uint64_t>::max());
}

TEST(ResponseTiming, DetailsAreTrimmedAndBounded)
{
    EXPECT_FALSE(TimingDetail::make("Model", "   "));
    EXPECT_FALSE(TimingDetail::make("  ", "gpt"));
    auto detail = TimingDetail::make(" Model", "  gpt-5 \n");
    ASSERT_TRUE(detail);
    // The label keeps its leading space, while the value loses white space at both ends.
    EXPECT_EQ(detail->label, " Model");
    EXPECT_EQ(detail->value, "gpt-5");

    std::string long_value;
    for (int i = 0; i < 300; ++i)
        long_value += "a\u00e9"; // 600 characters, half of them two bytes
    auto cut = TimingDetail::make("Text", long_value);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->value.size(), 256u * 3); // 512 characters: 256 of each
    // The last character is whole, so the cut did not split its two bytes.
    EXPECT_EQ(cut->value.substr(cut->value.size() - 2), "\u00e9");

    std::vector<TimingDetail> many;
    for (int i = 0; i < 15; ++i)
        many.push_back(*TimingDetail::make("n", std::to_string(i)));
    // with_details needs an rvalue, hence the temporary. The values run from 0 to 14, so keeping
    // the first twelve ends at 11.
    TimingMeasurement m = TimingMeasurement {}.with_details(many);
    ASSERT_EQ(m.details.size(), 12u);
    EXPECT_EQ(m.details.back().value, "11");
}

TEST(ResponseTiming, DumpChangesWithEveryField)
{
    ResponseTiming base;
    base.worked.state = TimingState::Completed;
    base.worked.duration_ms = 5;
    // An edit must choose a value other than the base's, or the dump would rightly stay the same.
    // The last one adds a default measurement, which turns None into Some.
    std::vector<std::function<void(ResponseTiming&)>> edits = {
        [](ResponseTiming& t) { t.worked.metric = TimingMetric::Thought; },
        [](ResponseTiming& t) { t.worked.state = TimingState::Stopped; },
        [](ResponseTiming& t) { t.worked.duration_ms = 6; },
        [](ResponseTiming& t) { t.worked.source_started_at_ms = 1; },
        [](ResponseTiming& t) { t.worked.source_ended_at_ms = 1; },
        [](ResponseTiming& t) { t.worked.provenance = TimingProvenance::CodexDuration; },
        [](ResponseTiming& t) { t.worked.details.push_back(*TimingDetail::make("a", "b")); },
        [](ResponseTiming& t) { t.worked.safe_content = "x"; },
        [](ResponseTiming& t) { t.worked.live_anchor = Instant::now(); },
        [](ResponseTiming& t) { t.worked.live_base_ms = 1; },
        [](ResponseTiming& t) { t.thought = TimingMeasurement {}; },
    };
    std::string before = dump(base);
    for (size_t i = 0; i < edits.size(); ++i) {
        // A fresh copy for each edit ties a difference in the dump to that one change.
        ResponseTiming changed = base;
        edits[i](changed);
        EXPECT_NE(dump(changed), before) << "edit " << i;
    }
    EXPECT_EQ(label(TimingProvenance::VelkReasoningSpans), "VELK recorded reasoning spans");
    EXPECT_EQ(slug(TimingMetric::Thought), "thought");
}

TEST(ResponseTiming, DisclosureEasesAndReverses)
{
    Instant t0 = Instant::now();
    DisclosureAnimationState state;
    state.started_at = t0;
    EXPECT_EQ(state.toggle(t0, false), 1u);
    EXPECT_TRUE(state.animating);
    EXPECT_FLOAT_EQ(state.target, 1);
    // 75 ms is half of the transition: 1 - 0.5 cubed = 0.875.
    EXPECT_FLOAT_EQ(state.progress_at(t0 + 75ms), 0.875f);

    // Closing half-way through starts from the openness reached and takes a full 0.15 s.
    EXPECT_EQ(state.toggle(t0 + 75ms, false), 2u);
    EXPECT_FLOAT_EQ(state.from, 0.875f);
    EXPECT_FLOAT_EQ(state.target, 0);
    EXPECT_FLOAT_EQ(state.progress_at(t0 + 75ms), 0.875f);
    // 225 ms is 150 ms after the second toggle, so the closing has run its full length.
    EXPECT_FLOAT_EQ(state.progress_at(t0 + 225ms), 0);
    // After 125 of 150 ms a sixth of the time remains, leaving 0.875 / 216, about 0.004.
    EXPECT_GT(state.progress_at(t0 + 200ms), 0);

    DisclosureAnimationState reduced;
    // Reduced motion sets from and target alike, so the row is fully open with no time passed.
    reduced.toggle(t0, true);
    EXPECT_FALSE(reduced.animating);
    EXPECT_FLOAT_EQ(reduced.progress_at(t0), 1);

    // Re-opened at the very instant it began closing: already open, so no transition, yet a new revision.
    DisclosureAnimationState closing;
    closing.from = 1;
    closing.target = 0;
    closing.animating = true;
    closing.started_at = t0;
    // This state was built by hand with revision 0, so its first toggle returns 1 even though
    // nothing moves.
    EXPECT_EQ(closing.toggle(t0, false), 1u);
    EXPECT_FALSE(closing.animating);
    EXPECT_FLOAT_EQ(closing.progress_at(t0), 1);
}

} // namespace
