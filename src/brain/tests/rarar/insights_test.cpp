/*
 * Feeds hand-made session events, one at a time, to an Insights object and checks what it derives
 * from them: the short cue texts for a given moment, the state of the turn, the forecast of the
 * next compaction and the bounded histories. Time comes from the event stamps and from the `now`
 * passed to each query, so no test waits or reads a clock. Order matters, because each event
 * changes the counters that later events and queries build on. Most tests go through the fixture's
 * helpers; those that need a clean or copied state make their own Insights.
 */
#include "brain/rarar/insights.hpp"

#include "agents/tests/rarar/events.hpp"

#include <gtest/gtest.h>

namespace rarar::insights {
namespace {

namespace transcript = live_diff::transcript;

using test::Activity;
using transcript::ApiErrorClass;

// Times are in milliseconds. A large base lets a test ask about a moment just before an event (T0
// - 1) without going negative.
constexpr int64_t T0 = 1'700'000'000'000;
constexpr uint64_t WINDOW = 200'000;

// Flattens cues to plain strings so that a whole list compares in one check. An urgent cue gets "
// !" at its end, so a lost or extra urgency fails the comparison as a wrong text would.
std::vector<std::string> texts(const std::vector<Cue>& cues)
{
    std::vector<std::string> out;
    for (const Cue& cue : cues)
        out.push_back(cue.text + (cue.urgent ? " !" : ""));
    return out;
}

// GoogleTest builds a new fixture for each test, so m_insights starts empty and no test sees
// another's events.
class InsightsTest : public ::testing::Test {
protected:
    void feed(const SessionEvent& event) { m_insights.observe(event); }
    void feed(const Activity& activity) { m_insights.observe(test::activity(activity)); }
    /// A tool call and its failure.
    void fail(const std::string& id, int64_t at)
    {
        // The call and its error share one id and lie 1 ms apart, so the error ends the very call
        // that opened it.
        feed({ .kind = ActivityKind::Running, .at = at, .tool = "Bash", .id = id });
        feed({ .kind = ActivityKind::Error, .at = at + 1, .tool = "Bash", .id = id });
    }
    /// A counted response of `context` tokens.
    void respond(uint64_t context, int64_t at, const std::string& message)
    {
        // Callers pass a new message name for each response: blocks that share a name count as one
        // response and would add a single point to the context series.
        feed({ .kind = ActivityKind::Responding,
            .at = at,
            .output = 10,
            .context = context,
            .message = message });
    }
    // Without a fraction no "context N% full" cue can be expected, so tests about other cues leave
    // it out.
    std::vector<std::string> cues(int64_t now, std::optional<float> fraction = std::nullopt)
    {
        return texts(m_insights.cues(now, fraction, WINDOW));
    }

    Insights m_insights;
};

TEST_F(InsightsTest, FailuresInARowUntilSomethingSucceeds)
{
    feed(test::prompt(T0));
    fail("a", T0 + 10);
    EXPECT_TRUE(cues(T0 + 100).empty()) << "one failure is no pattern";
    fail("b", T0 + 20);
    // Two failures make a plain cue and four an urgent one. The tool named is that of the latest
    // failure, which failed_tool keeps.
    EXPECT_EQ(cues(T0 + 100), std::vector<std::string> { "2 errors in a row \u00b7 Bash" });
    fail("c", T0 + 30);
    fail("d", T0 + 40);
    EXPECT_EQ(cues(T0 + 100), std::vector<std::string> { "4 errors in a row \u00b7 Bash !" });
    EXPECT_EQ(m_insights.failed_tool, test::shared_text("Bash"));
    EXPECT_EQ(m_insights.steps.back().kind.type, StepType::Failed);

    // A finished tool, an edit and a new prompt must each end the run of failures on their own.
    // Each is tried on a copy that still holds four failures; feeding them all to m_insights would
    // test the first alone.
    const std::vector<SessionEvent> clearing
        = { test::tool_done("x", T0 + 50), test::edit("a.txt", 1, 0, T0 + 50), test::prompt(T0 + 50) };
    for (const SessionEvent& event : clearing) {
        Insights failing = m_insights;
        failing.observe(event);
        EXPECT_EQ(failing.failures_in_row, 0u);
        EXPECT_TRUE(failing.cues(T0 + 100, std::nullopt, WINDOW).empty());
    }
}

TEST_F(InsightsTest, RetriesWarnForAMinute)
{
    struct Case {
        uint32_t attempt;
        uint32_t limit;
        ApiErrorClass error_class;
        int64_t later;
        std::vector<std::string> cues;
    };
    // The first and fourth rows pin the end of the minute: shown at 59,999 ms, gone at 60,000. The
    // last asks 1 ms before the error happened, which shows nothing. Attempt 5 of 10 is urgent
    // while 3 of 10 is not, and a limit of 0 is printed as it is, without urgency.
    const Case cases[] = {
        { 3, 10, ApiErrorClass::RateLimited, 59'999, { "retry 3/10 \u00b7 rate limit" } },
        { 5, 10, ApiErrorClass::Connection, 0, { "retry 5/10 \u00b7 network !" } },
        { 1, 0, ApiErrorClass::Other, 0, { "retry 1/0 \u00b7 API error" } },
        { 3, 10, ApiErrorClass::RateLimited, 60'000, {} },
        { 3, 10, ApiErrorClass::RateLimited, -1, {} },
    };
    for (const Case& c : cases) {
        // The rows share one loop body, so the trace tells which delay failed.
        SCOPED_TRACE(c.later);
        Insights insights;
        insights.observe(test::api_error(c.error_class, c.attempt, c.limit, T0));
        EXPECT_EQ(texts(insights.cues(T0 + c.later, std::nullopt, WINDOW)), c.cues);
    }
}

TEST_F(InsightsTest, ContextGrowthForecastsTheNextCompaction)
{
    // Contexts of 100,000, 110,000 and 120,000 tokens grow by 10,000 a response. With no
    // compaction seen yet, the limit is taken as 167,000, which is 33,000 below the window. That
    // leaves 47,000 tokens, or 4.7 responses, which the cue rounds to 5. At 30 s a response the
    // wait is about 141 s.
    respond(100'000, T0, "m1");
    respond(110'000, T0 + 30'000, "m2");
    EXPECT_FALSE(m_insights.outlook(WINDOW)) << "two points are no trend";
    respond(120'000, T0 + 50'000, "m3");
    const std::optional<Outlook> outlook = m_insights.outlook(WINDOW);
    ASSERT_TRUE(outlook);
    EXPECT_EQ(outlook->compacts_at, 167'000u);
    EXPECT_DOUBLE_EQ(outlook->per_response, 10'000);
    ASSERT_TRUE(outlook->responses_left);
    EXPECT_DOUBLE_EQ(*outlook->responses_left, 4.7);
    EXPECT_EQ(outlook->eta_ms, int64_t(4.7 * 30'000)) << "the upper median of 30 s and 20 s gaps";
    EXPECT_EQ(cues(T0 + 50'000, 0.6f), std::vector<std::string> { "compaction in ~5 responses" });

    // The 160,000 tokens at which this compaction came replace the 167,000 assumed before, so
    // later forecasts use what the session really did.
    m_insights.observe(test::compacted(true, 160'000, T0 + 60'000));
    EXPECT_FALSE(m_insights.outlook(WINDOW)) << "a compaction starts the series over";
    // Growth is now 40,000 a response and 60,000 tokens remain: 1.5 responses, shown as 2 and near
    // enough to be urgent.
    respond(20'000, T0 + 70'000, "m4");
    respond(60'000, T0 + 80'000, "m5");
    respond(100'000, T0 + 90'000, "m6");
    ASSERT_TRUE(m_insights.outlook(WINDOW));
    EXPECT_EQ(m_insights.outlook(WINDOW)->compacts_at, 160'000u);
    EXPECT_EQ(cues(T0 + 90'000), std::vector<std::string> { "compaction in ~2 responses !" });

    // From 100,000 to 69,000 is a drop of 31%, just past the limit. With the series cleared there
    // is no forecast, and the cue falls back on the fraction passed in: 0.876 reads as 88%.
    respond(69'000, T0 + 95'000, "m7");
    EXPECT_FALSE(m_insights.outlook(WINDOW)) << "a context shrunk by over 30% clears the series";
    EXPECT_EQ(cues(T0 + 95'000, 0.876f), std::vector<std::string> { "context 88% full" });
}

TEST_F(InsightsTest, ASteadyContextHasNoResponsesLeft)
{
    // Three points are enough for an outlook, but one token of growth over all of them is no trend
    // to divide by. Both the responses left and the time left stay empty rather than turning into
    // huge numbers.
    respond(50'000, T0, "m1");
    respond(50'000, T0 + 1, "m2");
    respond(50'001, T0 + 2, "m3");
    const std::optional<Outlook> outlook = m_insights.outlook(WINDOW);
    ASSERT_TRUE(outlook);
    EXPECT_FALSE(outlook->responses_left);
    EXPECT_FALSE(outlook->eta_ms);
}

TEST_F(InsightsTest, WaitsAndSilencesOfAWorkingTurn)
{
    feed(test::prompt(T0));
    feed({ .kind = ActivityKind::Running, .at = T0, .tool = "Bash", .id = "c1" });
    struct Case {
        int64_t later;
        std::vector<std::string> cues;
    };
    // The call started at T0 and stays open, so each row is the age of that call. Half a minute is
    // too short to mention, five minutes is urgent, and from an hour on the text has hours and
    // minutes: 75 minutes gives "1h 15m".
    const Case cases[] = {
        { 30'000, {} },
        { 61'000, { "waiting on Bash 1m" } },
        { 300'000, { "waiting on Bash 5m !" } },
        { 75 * 60'000, { "waiting on Bash 1h 15m !" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(cues(T0 + c.later), c.cues) << c.later;
    // Asked directly, a silence of 19,999 ms does not count as a stall.
    EXPECT_EQ(m_insights.stall(T0 + 19'999), std::nullopt);

    // Once the call is done, silence is counted from this event, 1000 ms after T0, and is no
    // longer put down to Bash. Minutes are cut, not rounded: 119 s is still "1m" and 120 s is
    // "2m".
    feed(test::tool_done("c1", T0 + 1000));
    EXPECT_EQ(m_insights.tool_times, std::deque<int64_t> { 1000 });
    EXPECT_EQ(cues(T0 + 1000 + 119'000), std::vector<std::string> { "stalled 1m" });
    EXPECT_EQ(cues(T0 + 1000 + 120'000), std::vector<std::string> { "stalled 2m" });
}

TEST_F(InsightsTest, ThinkingHeavyTurnsAndStopReasons)
{
    feed(test::prompt(T0));
    // 2999 of 4000 output tokens is just under 75%, so there is no cue. The next message adds one
    // thinking token and no output, which makes exactly 3000 of 4000 and brings the cue. The share
    // is therefore summed over the turn's messages, and 75% itself counts.
    feed({ .kind = ActivityKind::Thinking, .at = T0 + 1, .output = 4000, .thinking = 2999, .message = "m1" });
    EXPECT_TRUE(cues(T0 + 2).empty());
    feed({ .kind = ActivityKind::Thinking, .at = T0 + 2, .output = 0, .thinking = 1, .message = "m2" });
    EXPECT_EQ(cues(T0 + 3), std::vector<std::string> { "thinking-heavy turn \u00b7 75%" });

    // The cue follows the latest stop reason: a refusal takes the place of the output limit, and
    // an ordinary ToolUse stop removes it. The share of thinking stays at 75% throughout.
    feed({ .kind = ActivityKind::Responding, .at = T0 + 3, .stop = transcript::StopReason::MaxTokens });
    EXPECT_EQ(cues(T0 + 4),
        (std::vector<std::string> { "hit the output limit !", "thinking-heavy turn \u00b7 75%" }));
    feed({ .kind = ActivityKind::Responding, .at = T0 + 4, .stop = transcript::StopReason::Refusal });
    EXPECT_EQ(cues(T0 + 5).front(), "the model refused !");
    feed({ .kind = ActivityKind::Responding, .at = T0 + 5, .stop = transcript::StopReason::ToolUse });
    EXPECT_EQ(cues(T0 + 6), std::vector<std::string> { "thinking-heavy turn \u00b7 75%" });
}

TEST_F(InsightsTest, UrgentCuesComeFirstAndOnlyThreeShow)
{
    // Sets up more conditions than there is room for. The later retry, response and interruption
    // do not end the run of two failures, so it takes the third place behind the two urgent cues,
    // and the thinking-heavy turn, with 4000 of 4000 tokens, is left out.
    feed(test::prompt(T0));
    feed({ .kind = ActivityKind::Thinking, .at = T0 + 1, .output = 4000, .thinking = 4000, .message = "m1" });
    fail("a", T0 + 2);
    fail("b", T0 + 3);
    feed(test::api_error(ApiErrorClass::RateLimited, 9, 10, T0 + 4));
    feed({ .kind = ActivityKind::Responding, .at = T0 + 5, .stop = transcript::StopReason::MaxTokens });
    feed(test::interrupted(T0 + 6));
    EXPECT_EQ(cues(T0 + 10),
        (std::vector<std::string> {
            "retry 9/10 \u00b7 rate limit !", "hit the output limit !", "2 errors in a row \u00b7 Bash" }));
}

TEST_F(InsightsTest, TheTurnFollowsPromptsStopsAndInterruptions)
{
    // No prompt comes first here, as when watching begins in the middle of a session.
    feed({ .kind = ActivityKind::Reading, .at = T0, .tool = "Read", .id = "r1" });
    EXPECT_EQ(m_insights.turn_state, TurnState::Working) << "the first activity opens a turn";
    EXPECT_EQ(m_insights.turn_started, T0);
    feed({ .kind = ActivityKind::Responding, .at = T0 + 10, .stop = transcript::StopReason::EndTurn });
    EXPECT_EQ(m_insights.turn_state, TurnState::Done);
    EXPECT_EQ(m_insights.turn_ended, T0 + 10);
    // A response that stops for a tool shows that the turn goes on after all, so the end time
    // recorded above must be cleared together with the Done state.
    feed({ .kind = ActivityKind::Responding, .at = T0 + 20, .stop = transcript::StopReason::ToolUse });
    EXPECT_EQ(m_insights.turn_state, TurnState::Working);
    EXPECT_FALSE(m_insights.turn_ended);

    // Leaves a call open for the interruption to drop. It also moves the last event to T0 + 30,
    // which becomes the end of the turn.
    feed({ .kind = ActivityKind::Running, .at = T0 + 30, .tool = "Bash", .id = "b1" });
    feed(test::interrupted(std::nullopt));
    EXPECT_EQ(m_insights.turn_state, TurnState::Interrupted);
    EXPECT_EQ(m_insights.turn_ended, T0 + 30) << "an interruption without a time ends at the last event";
    EXPECT_TRUE(m_insights.pending.empty());
    EXPECT_TRUE(m_insights.tool_times.empty()) << "interrupted calls are not timed";
    EXPECT_EQ(m_insights.interrupts, 1u);

    // A prompt starts the per-turn data over: the steps and the counts by kind are empty again,
    // and the start moves to the prompt's time.
    feed(test::prompt(T0 + 40));
    EXPECT_EQ(m_insights.turn_state, TurnState::Working);
    EXPECT_EQ(m_insights.turn_started, T0 + 40);
    EXPECT_TRUE(m_insights.steps.empty());
    EXPECT_EQ(m_insights.turn_kinds, (std::array<uint32_t, 11> {}));
}

TEST_F(InsightsTest, OneMessageCountsOnceButEachBlockIsAStep)
{
    feed(test::prompt(T0));
    // Two blocks with the same message name and usage but different call ids. Adding the usage of
    // both would give 200 output tokens and two context points for what was one response.
    const Activity block { .kind = ActivityKind::Running,
        .at = T0 + 2000,
        .tool = "Bash",
        .id = "c1",
        .output = 100,
        .thinking = 10,
        .context = 5000,
        .message = "m1" };
    feed(block);
    Activity second = block;
    second.id = "c2";
    feed(second);
    EXPECT_EQ(m_insights.total_responses, 1u);
    EXPECT_EQ(m_insights.turn_output, 100u);
    EXPECT_EQ(m_insights.context_series.size(), 1u);
    EXPECT_EQ(m_insights.response_waits, std::deque<int64_t> { 2000 }) << "from the prompt to the response";
    EXPECT_EQ(m_insights.turn_tool_calls, 2u);
    EXPECT_EQ(m_insights.steps.size(), 2u);
    EXPECT_EQ(m_insights.pending.size(), 2u);
}

TEST_F(InsightsTest, BoundedHistories)
{
    // None of these 65 calls finishes, so the open calls overflow by one and the oldest, c0, is
    // dropped. The thoughts alternate between "same" and a new text so that none equals the one
    // just before it; otherwise too few would be kept to reach their bound.
    for (int i = 0; i < 65; ++i)
        feed({ .kind = ActivityKind::Reading,
            .at = T0 + i,
            .tool = "Read",
            .id = "c" + std::to_string(i),
            .thought = i % 2 ? "same" : "other " + std::to_string(i) });
    EXPECT_EQ(m_insights.pending.size(), PENDING);
    EXPECT_EQ(*m_insights.pending.front().id, "c1");
    EXPECT_EQ(m_insights.steps.size(), STEPS);
    EXPECT_EQ(m_insights.thoughts.size(), THOUGHTS);

    Insights repeated;
    repeated.observe(test::activity({ .kind = ActivityKind::Thinking, .thought = "hmm" }));
    repeated.observe(test::activity({ .kind = ActivityKind::Thinking, .thought = "hmm" }));
    EXPECT_EQ(repeated.thoughts.size(), 1u) << "a thought equal to the newest is not kept again";
}

TEST_F(InsightsTest, ShellCommandsAndEditsAreTheLatestAction)
{
    feed({ .kind = ActivityKind::Running, .at = T0, .tool = "Bash", .id = "s1" });
    const std::string long_line(100, 'x');
    // Blank lines are skipped and the first line with text is used. Its 100 characters are cut to
    // 79 plus an ellipsis, 80 in all. The same text goes to the open call s1, matched by id.
    feed(test::shell("s1", "\n   \n" + long_line + "\nsecond", std::nullopt, T0 + 1));
    const std::string shown = std::string(79, 'x') + "\u2026";
    EXPECT_EQ(*m_insights.latest_action->text, shown);
    EXPECT_EQ(m_insights.pending.front().command, test::shared_text(shown));
    // No open call has the id s2: the command still becomes the latest action but opens no call.
    // Its description, trimmed, is preferred to the command "make".
    feed(test::shell("s2", "make", "  Run the tests  ", T0 + 2));
    EXPECT_EQ(*m_insights.latest_action->text, "Run the tests");

    feed({ .kind = ActivityKind::Editing, .at = T0 + 10, .tool = "Edit", .id = "e1" });
    // The edit closes e1 after 250 - 10 = 240 ms and leaves s1 open. Of the path only the file
    // name is shown, and the removed lines carry a true minus sign (U+2212), not a hyphen.
    feed(test::edit("docs/guide/intro.md", 3, 1, T0 + 250));
    EXPECT_EQ(*m_insights.latest_action->text, "intro.md +3 \u22121");
    EXPECT_EQ(m_insights.latest_action->at, T0 + 250);
    EXPECT_EQ(m_insights.pending.size(), 1u) << "the edit finished its call";
    EXPECT_EQ(m_insights.tool_times, std::deque<int64_t> { 240 });
    EXPECT_EQ(m_insights.total_added, 3u);
    EXPECT_EQ(m_insights.turn_removed, 1u);
    // Backslashes separate folders too, and counts of zero are still written out.
    feed(test::edit("C:\\work\\main.rs", 0, 0, T0 + 260));
    EXPECT_EQ(*m_insights.latest_action->text, "main.rs +0 \u22120");
}

TEST_F(InsightsTest, SubagentsTitlesTasksAndPlansChangeNothing)
{
    const std::vector<SessionEvent> ignored = {
        test::activity({ .kind = ActivityKind::Error, .at = T0, .subagent = true }),
        test::prompt(T0, true),
        test::interrupted(T0, true),
        test::title("t"),
    };
    for (const SessionEvent& event : ignored)
        feed(event);
    // The revision must stay at 0 as well as the turn state: it counts handled events, and these
    // are not handled.
    EXPECT_EQ(m_insights.revision, 0u);
    EXPECT_EQ(m_insights.turn_state, TurnState::NoTurn);
    // An unknown call id and no time: nothing to close and no clock to move, yet the revision goes
    // up.
    feed(test::tool_done("none", std::nullopt));
    EXPECT_EQ(m_insights.revision, 1u) << "a handled event counts even when it changes little";
    EXPECT_FALSE(m_insights.last_event_at);
}

TEST_F(InsightsTest, MoodSamplesEveryFiveSecondsAndItsTrend)
{
    size_t taken = 0;
    // Calls every 16 ms, as a frame loop would. Over 12 s samples are taken at the start, at 5008
    // ms (the first step past 5 s) and once more after 10 s. The return value tells whether a
    // sample was taken, so the sum is their count.
    for (int64_t now = T0; now < T0 + 12'000; now += 16)
        taken += m_insights.sample_mood(now, 2.0f, -1.0f);
    EXPECT_EQ(taken, 3u);
    // Values out of range are clamped before they are stored: 2.0 becomes 1.0, and an arousal of
    // -1.0 becomes 0.0.
    EXPECT_EQ(m_insights.valence_samples.back(), 1.0f);
    EXPECT_EQ(m_insights.arousal_samples.back(), 0.0f);

    struct Case {
        std::vector<float> valences;
        std::string_view trend;
    };
    // A change of 0.005 is too small to call rising, and two samples are too few for a trend even
    // when they differ by a whole 1.0.
    const Case cases[] = {
        { { -0.2f, -0.1f, 0.0f }, "rising" },
        { { 0.5f, 0.4f, 0.3f }, "falling" },
        { { 0.1f, 0.1f, 0.105f }, "steady" },
        { { -0.5f, 0.5f }, "steady" },
    };
    for (const Case& c : cases) {
        Insights insights;
        int64_t now = 0;
        // Each call moves the clock on by the full 5 s; any closer and the sample would be
        // skipped.
        for (float valence : c.valences)
            insights.sample_mood(now += 5000, valence, 0);
        EXPECT_EQ(insights.mood_trend(), c.trend);
    }
}

TEST(InsightsHelpers, MedianAndShortened)
{
    // The input need not be sorted. With an even count the upper of the two middle values is
    // taken: 30 of 10, 20, 30, 40.
    EXPECT_EQ(median(std::vector<int64_t> { 10, 40, 20, 30 }), 30);
    EXPECT_EQ(median(std::deque<int64_t> { 7 }), 7);
    EXPECT_EQ(median(std::vector<int64_t> {}), std::nullopt);

    const std::string eighty(80, 'a');
    EXPECT_EQ(shortened(eighty), eighty);
    // The cut after 79 characters falls between the two spaces, so the space kept before it is
    // trimmed and the ellipsis follows the last letter.
    EXPECT_EQ(shortened(std::string(78, 'a') + "  tail"), std::string(78, 'a') + "\u2026")
        << "white space before the cut goes";
    // Each accent is two bytes in UTF-8. Of 81 characters 79 remain, 158 bytes, plus three for the
    // ellipsis; a cut by bytes could split a character.
    std::string accents;
    for (int i = 0; i < 81; ++i)
        accents += "\u00e9";
    EXPECT_EQ(shortened(accents).size(), 79 * 2 + std::string("\u2026").size()) << "characters, not bytes";
}

} // namespace
} // namespace rarar::insights
