/*
 * Checks how the state of an agent's turn becomes short judgements: four vitals, one line about
 * what matters most, the cause of a mood change, a trail of mood samples and a coloured ribbon of
 * recent activity. The tests fill an AgentBrain or its Insights by hand instead of feeding events,
 * so each case sets just the fields it is about. Where time matters, the functions take the
 * current time as an argument, and the cases sit right at the edges of their time windows.
 */
#include "brain/rarar/vitals.hpp"

#include "agents/tests/rarar/events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace rarar::vitals {
namespace {

namespace transcript = live_diff::transcript;

using agent::ActivityKind;
using insights::Insights;
using insights::Pending;
using insights::Step;
using insights::StepKind;
using insights::StepType;
using insights::TurnState;
using test::shared_text;

// A fixed clock in milliseconds. Ages are written as NOW minus an amount, so results don't depend
// on when the tests run.
constexpr int64_t NOW = 1'700'000'000'000;

TEST(Vitals, AFreshBrainHasLittleToSay)
{
    // The order of the four is part of the contract, since the tests below pick Focus, Momentum,
    // Friction and Load by index 0 to 3. No value means there is nothing to judge yet, which
    // differs from a measured 0.
    const std::vector<Vital> fresh = vitals(agent::AgentBrain {}, NOW);
    EXPECT_EQ(fresh,
        (std::vector<Vital> {
            { VitalKind::Focus, std::nullopt, "needs a few steps this turn" },
            { VitalKind::Momentum, 0.0f, "no steps in the last minute" },
            { VitalKind::Friction, 0.0f, "nothing in the way" },
            { VitalKind::Load, std::nullopt, "no usage reported yet" },
        }));
}

TEST(Vitals, FocusIsOneMinusTheSpreadOfTheTurnsKinds)
{
    struct Case {
        std::vector<std::pair<ActivityKind, uint32_t>> counts;
        std::optional<float> value;
        std::string detail;
    };
    // Focus is 1 - H / ln 11, where H is the entropy of the steps' kinds. One kind alone has H = 0
    // and scores 1. Two kinds with equal counts have H = ln 2, so 1 - 0.693 / 2.398 is about 0.71,
    // and on this tie the text names thinking. When failures dominate there is no value and the
    // text counts them instead; two steps are too few for a value.
    const Case cases[] = {
        { { { ActivityKind::Editing, 3 } }, 1.0f, "3 of 3 steps editing" },
        { { { ActivityKind::Reading, 2 }, { ActivityKind::Thinking, 2 } },
            float(1 - std::log(2) / std::log(11)), "2 of 4 steps thinking" },
        { { { ActivityKind::Error, 4 }, { ActivityKind::UsingTools, 1 } }, std::nullopt,
            "4 of 5 steps failed" },
        { { { ActivityKind::UsingTools, 2 } }, std::nullopt, "needs a few steps this turn" },
    };
    for (const Case& c : cases) {
        agent::AgentBrain brain;
        // Writes the counters directly, indexed by the kind's enum value. Kinds not listed stay at
        // zero.
        for (const auto& [kind, count] : c.counts)
            brain.insights.turn_kinds[size_t(kind)] = count;
        const Vital focus = vitals(brain, NOW)[0];
        EXPECT_EQ(focus.detail, c.detail);
        if (c.value) {
            EXPECT_NEAR(*focus.value, *c.value, 1e-6);
        }
    }
    // The other end of the scale: equal counts in all slots are the widest spread and bring the
    // value down to 0.
    agent::AgentBrain even;
    even.insights.turn_kinds.fill(3);
    EXPECT_NEAR(*vitals(even, NOW)[0].value, 0.0f, 1e-6);
}

TEST(Vitals, MomentumCountsTheLastMinutesSteps)
{
    struct Case {
        std::vector<int64_t> ages;
        std::string detail;
    };
    // A step aged 59'999 ms counts and one aged 60'000 ms doesn't. A step stamped 5 s ahead of now
    // counts as well. The exact count is shown up to 11; from 12 on the text says "12+". One step
    // takes the singular.
    const Case cases[] = {
        { { 0 }, "1 step in the last minute" },
        { { 61'000, 60'000 }, "no steps in the last minute" },
        { std::vector<int64_t>(11, 1000), "11 steps in the last minute" },
        { std::vector<int64_t>(12, 1000), "12+ steps in the last minute" },
        { { -5000, 59'999 }, "2 steps in the last minute" },
    };
    for (const Case& c : cases) {
        agent::AgentBrain brain;
        for (int64_t age : c.ages)
            brain.insights.steps.push_back(Step { NOW - age, std::nullopt, StepKind { StepType::Reply } });
        EXPECT_EQ(vitals(brain, NOW)[1].detail, c.detail);
    }
    // A single step made right now is worth a quarter of the scale.
    agent::AgentBrain one;
    one.insights.steps.push_back(Step { NOW, std::nullopt, StepKind { StepType::Reply } });
    EXPECT_FLOAT_EQ(*vitals(one, NOW)[1].value, 0.25f);
}

TEST(Vitals, FrictionWeighsWhatIsInTheWay)
{
    struct Case {
        const char* name;
        uint32_t in_row;
        uint32_t failed;
        uint32_t calls;
        std::optional<insights::ApiRetry> retry;
        std::optional<int64_t> interrupted;
        float value;
        std::string detail;
    };
    // Obstacles combine by multiplying what each leaves free, so the value can't pass 1. Two
    // failures in a row leave 0.5 and 2 failed of 4 calls leave 0.7, which gives 1 - 0.35 = 0.65
    // and not the sum 0.8. With no calls counted, the text drops its "of" part. A retry limit of 0
    // must not be divided by. A retry exactly 60 s old or stamped after now has no weight, while
    // an interruption 59'999 ms old still has its full 0.4.
    const Case cases[] = {
        { "one failure weighs but says nothing of a row", 1, 0, 0, {}, {}, 0.25f, "nothing in the way" },
        { "two in a row", 2, 2, 4, {}, {}, 1 - 0.5f * 0.7f, "2 failures in a row, 2 of 4 tool calls failed" },
        { "failures without calls", 0, 3, 0, {}, {}, 0.6f, "3 failed" },
        { "a recent retry", 0, 0, 0, insights::ApiRetry { NOW - 1000, 2, 10 }, {}, 0.3f, "retry 2/10" },
        { "a retry without a limit", 0, 0, 0, insights::ApiRetry { NOW, 2, 0 }, {}, 0.5f, "retry 2/0" },
        { "an old retry", 0, 0, 0, insights::ApiRetry { NOW - 60'000, 9, 10 }, {}, 0.0f,
            "nothing in the way" },
        { "a retry from the future", 0, 0, 0, insights::ApiRetry { NOW + 1, 9, 10 }, {}, 0.0f,
            "nothing in the way" },
        { "an interruption", 0, 0, 0, {}, NOW - 59'999, 0.4f, "interrupted" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent::AgentBrain brain;
        brain.insights.failures_in_row = c.in_row;
        brain.insights.turn_failures = c.failed;
        brain.insights.turn_tool_calls = c.calls;
        brain.insights.api_retry = c.retry;
        brain.insights.interrupted_at = c.interrupted;
        const Vital friction = vitals(brain, NOW)[2];
        EXPECT_NEAR(*friction.value, c.value, 1e-6);
        EXPECT_EQ(friction.detail, c.detail);
    }
}

TEST(Vitals, LoadUsesTheContextWindowRule)
{
    struct Case {
        uint64_t used;
        std::optional<std::string> model;
        float value;
        std::string detail;
    };
    // The value keeps the exact fraction while the text cuts to whole thousands, so 200'001 tokens
    // read as "200k" beside 0.200001. That same token over 200'000 is what switches an unnamed
    // model to the 1M window; the other two names have it at 150'000 already.
    const Case cases[] = {
        { 200'000, "claude-opus", 1.0f, "200k of 200k context tokens" },
        { 200'001, std::nullopt, 0.200001f, "200k of 1M context tokens" },
        { 150'000, "myrd-glm-5", 0.15f, "150k of 1M context tokens" },
        { 150'000, "claude-sonnet-4[1m]", 0.15f, "150k of 1M context tokens" },
    };
    for (const Case& c : cases) {
        agent::AgentBrain brain;
        brain.context_tokens = c.used;
        brain.model = c.model;
        const Vital load = vitals(brain, NOW)[3];
        EXPECT_NEAR(*load.value, c.value, 1e-6);
        EXPECT_EQ(load.detail, c.detail);
    }
}

TEST(Vitals, TokenAndDurationTexts)
{
    // These counts are cut, not rounded: 1999 is "1k" and 999'999 is "999k", where tokens_label in
    // the telemetry gives "1000.0k". Millions keep one decimal unless it is zero.
    const std::pair<uint64_t, std::string> counts[] = { { 999, "999" }, { 1000, "1k" }, { 1999, "1k" },
        { 999'999, "999k" }, { 1'000'000, "1M" }, { 1'500'000, "1.5M" }, { 2'000'000, "2M" } };
    for (const auto& [count, text] : counts)
        EXPECT_EQ(compact_tokens(count), text);
    // A negative duration, as from a time stamp ahead of the clock, reads as "0s". From a minute
    // on the seconds are dropped, but a full hour still shows its "0m".
    const std::pair<int64_t, std::string> durations[] = { { -5, "0s" }, { 59'999, "59s" }, { 60'000, "1m" },
        { 3'599'999, "59m" }, { 3'600'000, "1h 0m" }, { 4'500'000, "1h 15m" } };
    for (const auto& [ms, text] : durations)
        EXPECT_EQ(short_duration(ms), text);
}

TEST(Vitals, TheObjectLineSaysWhatMattersMost)
{
    // The two calls differ in age, 4 s against 0.1 s, and in having a command or not, which
    // decides what the line can say about them.
    const Pending bash { NOW - 4000, shared_text("c1"), shared_text("mcp__shell__Bash"),
        shared_text("make test"), ActivityKind::Running };
    const Pending read { NOW - 100, shared_text("c2"), shared_text("Read"), std::nullopt,
        ActivityKind::Reading };
    struct Case {
        const char* name;
        std::function<void(Insights&)> set;
        ObjectLine line;
    };
    // Each case sets the fields that should win and leaves the rest at their defaults. Failures
    // are told even without a working turn. Within a turn, tools, retries and silence each get
    // their own text, and the plain turn summary is what remains when nothing else applies.
    const Case cases[] = {
        { "a failure",
            [&](Insights& i) {
                // A single failure is a warning that names the tool by the last part of its name,
                // "Bash" from "mcp__x__Bash", and adds the command.
                i.failures_in_row = 1;
                i.steps.push_back({ NOW, shared_text("mcp__x__Bash"), StepKind { StepType::Failed } });
                i.failed_tool = shared_text("mcp__x__Bash");
                i.failed_command = shared_text("ls");
            },
            { "Bash failed \u00b7 ls", Tone::Warning } },
        { "failures in a row",
            [&](Insights& i) {
                // Four in a row raise the tone to an alarm and add the count. With no tool name
                // recorded, the text falls back to "A tool".
                i.failures_in_row = 4;
                i.steps.push_back({ NOW, std::nullopt, StepKind { StepType::Failed } });
            },
            { "A tool failed \u00d74", Tone::Alarm } },
        { "a tool at work",
            [&](Insights& i) {
                i.turn_state = TurnState::Working;
                // The call that has run longest is shown, although it comes second here, and
                // "(+1)" counts the other one.
                i.pending = { read, bash };
            },
            { "Bash 4s (+1) \u00b7 make test", Tone::Plain } },
        { "a quick tool",
            [&](Insights& i) {
                i.turn_state = TurnState::Working;
                // At 100 ms there is no time worth showing, and without a command the name stands
                // alone.
                i.pending = { read };
            },
            { "Read", Tone::Plain } },
        { "a retry",
            [&](Insights& i) {
                i.turn_state = TurnState::Working;
                // The error class picks the last word: a connection error reads as "network".
                i.api_retry = insights::ApiRetry { NOW - 5, 2, 10, transcript::ApiErrorClass::Connection };
            },
            { "retry 2/10 \u00b7 network", Tone::Warning } },
        { "the user's turn",
            [&](Insights& i) {
                i.turn_state = TurnState::Done;
                // 90 s are cut to "1m", by the same short form as the durations above.
                i.turn_ended = NOW - 90'000;
            },
            { "your turn \u00b7 1m", Tone::Plain } },
        { "an interrupted turn",
            [&](Insights& i) {
                i.turn_state = TurnState::Interrupted;
                i.turn_ended = NOW - 5000;
            },
            { "interrupted \u00b7 your turn 5s", Tone::Plain } },
        { "no turn", [&](Insights&) {}, { "no turn yet", Tone::Plain } },
        { "quiet",
            [&](Insights& i) {
                i.turn_state = TurnState::Working;
                // The silence is measured from the last event, 120 s ago. From the start of the
                // turn, 200 s ago, it would read 3m.
                i.last_event_at = NOW - 120'000;
                i.turn_started = NOW - 200'000;
            },
            { "quiet for 2m", Tone::Warning } },
        { "the latest action",
            [&](Insights& i) {
                i.turn_state = TurnState::Working;
                // At 19'999 ms the action is still recent enough to show; the last case has one of
                // exactly 20'000 ms, which no longer is.
                i.latest_action = insights::LatestAction { NOW - 19'999, shared_text("main.rs +1 \u22120") };
            },
            { "main.rs +1 \u22120", Tone::Plain } },
        { "an ended turn without an end",
            [&](Insights& i) {
                i.turn_state = TurnState::Done;
                // The turn is done but has no end time, so "your turn" can't be timed and the line
                // falls back to the turn's length, 65 s cut to "1m", with a singular step.
                i.turn_started = NOW - 65'000;
                i.turn_kinds[0] = 1;
            },
            { "turn 1m \u00b7 1 step", Tone::Plain } },
        { "the turn so far",
            [&](Insights& i) {
                i.turn_state = TurnState::Working;
                i.turn_started = NOW - 3000;
                // The step count is taken from turn_kinds, not from the list of steps, which stays
                // empty here.
                i.turn_kinds[2] = 4;
                i.latest_action = insights::LatestAction { NOW - 20'000, shared_text("old") };
            },
            { "turn 3s \u00b7 4 steps", Tone::Plain } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Insights insights;
        c.set(insights);
        EXPECT_EQ(object_line(insights, NOW), c.line);
    }
}

TEST(Vitals, TheMoodsCauseInTheLastMinute)
{
    using Move = agent::MoodMove;
    struct Case {
        std::vector<Move> moves;
        std::optional<std::string> cause;
    };
    // The third number of each move is summed over the last minute, and a small sum names no
    // cause: 0.06 + 0.03 = 0.09 is too little, while 0.06 + 0.02 + 0.02 + 0.01 = 0.11 is enough.
    // An interruption offset by an edit stays at -0.09. A move exactly 60 s old is left out, but
    // one without a time counts. The largest contributor is named, so one edit at 0.06 beats two
    // runs at 0.04 together. When running and editing tie at 0.06, the text credits steady
    // progress.
    const Case cases[] = {
        { { { NOW, "EDITING", 0.06f, 0 }, { NOW, "RESPONDING", 0.03f, 0 } }, std::nullopt },
        { { { NOW, "ERROR", -0.3f, 0.25f } }, "dipped after a failure" },
        { { { NOW, "ERROR", -0.3f, 0 }, { NOW, "ERROR", -0.3f, 0 } }, "dipped after 2 failures" },
        { { { NOW, "API RETRY", -0.08f, 0 }, { std::nullopt, "API RETRY", -0.08f, 0 } },
            "dipped after 2 retries" },
        { { { NOW, "INTERRUPTED", -0.15f, 0 }, { NOW, "EDITING", 0.06f, 0 } }, std::nullopt },
        { { { NOW, "INTERRUPTED", -0.15f, 0 } }, "dipped when you interrupted" },
        { { { NOW, "COMPACTING", -0.05f, 0 }, { NOW, "COMPACTING", -0.05f, 0 } }, "dipped after compacting" },
        { { { NOW - 60'000, "ERROR", -0.3f, 0 }, { NOW, "EDITING", 0.06f, 0 }, { NOW, "EDITING", 0.06f, 0 } },
            "lifted by edits" },
        { { { NOW, "EDITING", 0.06f, 0 }, { NOW, "RUNNING", 0.02f, 0 }, { NOW, "RUNNING", 0.02f, 0 },
              { NOW, "RESPONDING", 0.01f, 0 } },
            "lifted by an edit" },
        { { { NOW, "YOUR PROMPT", 0, 0.1f }, { NOW, "RUNNING", 0.06f, 0 }, { NOW, "EDITING", 0.06f, 0 } },
            "lifted by steady progress" },
    };
    for (const Case& c : cases) {
        const std::deque<Move> moves(c.moves.begin(), c.moves.end());
        // Prints the expected cause on failure, since these cases have no names.
        EXPECT_EQ(mood_cause(moves, NOW), c.cause) << (c.cause ? *c.cause : "none");
    }
}

TEST(Vitals, TheTrailPairsTheNewestSamples)
{
    // The two series differ in length on purpose. They are paired from their newest ends and cut
    // to 12 points, so the first point takes valence 20 - 12 = 8 and arousal 14 - 12 = index 2,
    // which is 102. Pairing from the front would put 19 with nothing.
    Insights insights;
    for (int i = 0; i < 20; ++i)
        insights.valence_samples.push_back(float(i));
    for (int i = 0; i < 14; ++i)
        insights.arousal_samples.push_back(float(100 + i));
    const std::vector<TrailPoint> trail = mood_trail(insights);
    ASSERT_EQ(trail.size(), 12u);
    EXPECT_EQ(trail.front(), (TrailPoint { 8, 102 }));
    EXPECT_EQ(trail.back(), (TrailPoint { 19, 113 }));
}

TEST(Vitals, TheRibbonShowsTheLastFiveMinutes)
{
    // Makes an entry that began `before` ms ago. Naming a tool makes it a tool call, which can
    // last longer on the ribbon than a plain step.
    const auto entry = [](int64_t before, ActivityKind kind, bool tool) {
        return agent::TimelineEntry { NOW - before, std::nullopt,
            tool ? std::optional<std::string>("Bash") : std::nullopt, false, kind };
    };
    const uint32_t running = agent::profile(ActivityKind::Running).tint;
    const uint32_t thinking = agent::profile(ActivityKind::Thinking).tint;
    // One second on a ribbon where 0 is five minutes ago and 1 is now, so an entry from 100 s ago
    // starts at 200 * second.
    const float second = 1.0f / 300.0f;
    struct Case {
        const char* name;
        std::vector<agent::TimelineEntry> timeline;
        std::vector<int64_t> marks;
        bool live;
        std::vector<RibbonSpan> spans;
    };
    // A call from 310 s ago is clipped to 0 and ends where the next entry starts, at 10 s. The
    // newest tool call runs to now if one is live, stops at a mark (90 s ago is 210) and otherwise
    // lasts 20 s. A step from 10 s ago is cut at 1 instead of reaching 310. The calls at 240 and
    // 250 touch and share a tint, so they become one span up to 270. An entry ahead of now yields
    // nothing, even with a live call.
    const Case cases[] = {
        { "an old tool call reaching into the window",
            { entry(310'000, ActivityKind::Running, true), entry(290'000, ActivityKind::Thinking, false) },
            {}, false, { { 0, 10 * second, running }, { 10 * second, 30 * second, thinking } } },
        { "the newest tool call without a live one lasts 20 s",
            { entry(100'000, ActivityKind::Running, true) }, {}, false,
            { { 200 * second, 220 * second, running } } },
        { "a live tool call runs until now", { entry(100'000, ActivityKind::Running, true) }, {}, true,
            { { 200 * second, 1, running } } },
        { "a mark ends a tool call", { entry(100'000, ActivityKind::Running, true) }, { NOW - 90'000 }, true,
            { { 200 * second, 210 * second, running } } },
        { "a step shows at most 20 s and never past now",
            { entry(100'000, ActivityKind::Thinking, false), entry(10'000, ActivityKind::Thinking, false) },
            {}, false, { { 200 * second, 220 * second, thinking }, { 290 * second, 1, thinking } } },
        { "touching spans of one colour merge",
            { entry(60'000, ActivityKind::Running, true), entry(50'000, ActivityKind::Running, true) }, {},
            false, { { 240 * second, 270 * second, running } } },
        { "entries from the future are left out", { entry(-5000, ActivityKind::Running, true) }, {}, true,
            {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::deque<agent::TimelineEntry> timeline(c.timeline.begin(), c.timeline.end());
        const std::vector<RibbonSpan> spans = ribbon(timeline, c.marks, c.live, NOW);
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(spans.size(), c.spans.size());
        for (size_t i = 0; i < spans.size(); ++i) {
            // Multiples of 1/300 aren't exact in a float, so the ends get a tolerance far smaller
            // than one second's 0.0033.
            EXPECT_NEAR(spans[i].from, c.spans[i].from, 1e-5);
            EXPECT_NEAR(spans[i].to, c.spans[i].to, 1e-5);
            EXPECT_EQ(spans[i].colour, c.spans[i].colour);
        }
    }
}

} // namespace
} // namespace rarar::vitals
