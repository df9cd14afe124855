/*
 * Checks the exact text, colours and numbers a small status display shows for an agent, from plain
 * formatting helpers up to a card that animates. Data flows one way: events or direct field writes
 * change an agent::AgentBrain, HudModel::build and AgentFace::of turn it into display values, and
 * HudCard keeps the latest result between frames. On a card the order matters: refresh_hud takes
 * in the brain, advance moves the animations on, and drawn gives a value that stays equal while
 * the picture stays the same. Time is mostly passed in as an argument, so the clock cases are
 * exact to the millisecond.
 */
#include "brain/rarar/hud.hpp"

#include "agents/tests/rarar/events.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

namespace rarar::hud {
namespace {

namespace transcript = live_diff::transcript;

using agent::ActivityKind;
using insights::StepKind;
using insights::StepType;
using insights::TurnState;
using std::chrono::milliseconds;
using test::shared_text;

// Unix time in milliseconds. Keeping it fixed lets the cases sit exactly on a boundary, one
// millisecond either side.
constexpr int64_t NOW = 1'700'000'000'000;

TEST(HudFormat, AgesTokensAndNumbers)
{
    // Each pair sits at the edge of a unit, and partial units are dropped: 59'999 ms is still 59s.
    // From an hour on, minutes stay in the text even when zero. 7'380'000 ms is 7'200 s plus 180
    // s, hence 2h 3m. A negative elapsed time means a stamp in the future, which reads as now.
    const std::pair<int64_t, std::string> ages[] = { { 4'999, "now" }, { 5'000, "5s ago" },
        { 59'999, "59s ago" }, { 60'000, "1m ago" }, { 3'599'999, "59m ago" }, { 3'600'000, "1h 0m ago" },
        { 7'380'000, "2h 3m ago" }, { -10'000, "now" } };
    for (const auto& [elapsed, text] : ages)
        EXPECT_EQ(age(NOW, NOW - elapsed), text);
    // Below 10'000 the thousands carry one rounded decimal, so 9'999 becomes 10.0k. From 10'000
    // they are whole and cut down, so 10'999 is 10k and 999'999 does not round up to 1000k.
    const std::pair<uint64_t, std::string> counts[]
        = { { 999, "999" }, { 1'000, "1.0k" }, { 9'999, "10.0k" }, { 10'000, "10k" }, { 10'999, "10k" },
              { 999'999, "999k" }, { 1'000'000, "1.0M" }, { 2'500'000, "2.5M" } };
    for (const auto& [count, text] : counts)
        EXPECT_EQ(tokens(count), text);
    const std::pair<uint64_t, std::string> numbers[] = { { 0, "0" }, { 12, "12" }, { 999, "999" },
        { 1'000, "1,000" }, { 1'234'567, "1,234,567" }, { 1'000'000, "1,000,000" } };
    for (const auto& [number, text] : numbers)
        EXPECT_EQ(grouped(number), text);
}

TEST(HudFormat, SplitTitleTakesABoldFirstLine)
{
    // The body is expected with bold marks removed and \r\n turned into \n, whether or not a title
    // was found. When the first line is refused as a title it stays in the body, which is why some
    // bodies start with a bare newline.
    struct Case {
        std::string text;
        std::optional<std::string> title;
        std::string body;
    };
    // One character too many for a title: the line is otherwise a valid bold one, so only its
    // length can send it back to the body.
    const std::string long_title(81, 't');
    const Case cases[] = {
        { "**Planning the fix**\nRead the file first.", "Planning the fix", "Read the file first." },
        { "  ** Spaced **  \r\nline one\r\nline **two**\r\n", "Spaced", "line one\nline two" },
        { "**Bold** start then plain words\nmore", std::nullopt, "Bold start then plain words\nmore" },
        { "**A ** B**\nbody", std::nullopt, "A  B\nbody" },
        { "**\nbody", std::nullopt, "\nbody" },
        { "****\nbody", std::nullopt, "\nbody" },
        { "**" + long_title + "**\nbody", std::nullopt, long_title + "\nbody" },
        { "**Only a title**", "Only a title", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TitledText split = split_title(c.text);
        // The title is an optional holding a pointer to text, so the first star opens the optional
        // and the second reads the string. The comparison is by content, not by pointer.
        EXPECT_EQ(split.title ? std::optional<std::string>(**split.title) : std::nullopt, c.title);
        EXPECT_EQ(*split.body, c.body);
    }
}

TEST(HudFormat, StepChips)
{
    // The label comes from the tool when there is one, cut to the part after the last double
    // underscore, so mcp__git__Bash gives Bash. Without a tool it falls back to a name for the
    // kind of step. A failed step adds the word failed to its tool, or reads Error when it has
    // none.
    struct Case {
        StepKind kind;
        std::optional<std::string> tool;
        std::string label;
        std::string_view icon;
        bool failed;
    };
    const Case cases[] = {
        { { StepType::Thinking }, std::nullopt, "Thinking", "activity/chat-thinking.svg", false },
        { { StepType::Reply }, std::nullopt, "Reply", "activity/mode-chat.svg", false },
        { { StepType::Edit }, "Edit", "Edit", "activity/plan-pencil.svg", false },
        { { StepType::Failed }, std::nullopt, "Error", "activity/plan-x-circle.svg", true },
        { { StepType::Failed }, "mcp__git__Bash", "Bash failed", "activity/plan-x-circle.svg", true },
        { { StepType::Tool, ActivityKind::Reading }, "mcp__srv__Read", "Read", "activity/plan-file-text.svg",
            false },
        { { StepType::Tool, ActivityKind::Researching }, "WebSearch", "WebSearch", "activity/plan-globe.svg",
            false },
        { { StepType::Tool, ActivityKind::Running }, std::nullopt, "Running commands",
            "activity/plan-terminal.svg", false },
    };
    for (const Case& c : cases) {
        // The label stays unset unless the case names a tool, which is what exercises the fallback
        // names.
        insights::Step step { NOW, std::nullopt, c.kind };
        if (c.tool)
            step.label = shared_text(*c.tool);
        const StepChip chip = step_chip(step);
        EXPECT_EQ(*chip.label, c.label);
        EXPECT_EQ(chip.icon, c.icon) << c.label;
        EXPECT_EQ(chip.failed, c.failed);
        EXPECT_EQ(chip.at, NOW);
    }
}

TEST(AgentFace, ShowsWhatTheAgentDoesAndHowItFeels)
{
    // Label and kind are checked apart because they come from different things: two cases share
    // kind 5 for editing, yet the mood makes one IN FLOW and the other FOCUSED.
    struct Case {
        const char* name;
        std::function<void(agent::AgentBrain&)> set;
        std::string_view label;
        uint8_t kind;
    };
    const Case cases[] = {
        { "fresh", [](agent::AgentBrain&) {}, "IDLE", 11 },
        { "listening", [](agent::AgentBrain& b) { b.observe(test::prompt(NOW)); }, "FOCUSED", 12 },
        { "reading",
            [](agent::AgentBrain& b) { b.observe(test::activity({ .kind = ActivityKind::Researching })); },
            "CURIOUS", 4 },
        { "stressed",
            [](agent::AgentBrain& b) {
                b.observe(test::activity({ .kind = ActivityKind::Reading }));
                // Written after observe, so that nothing observe does to the mood can replace it.
                // Only valence is forced here; arousal keeps whatever observe left. Reading gives
                // CURIOUS in the last case and STRESSED with this low valence.
                b.mood.valence = -0.3f;
            },
            "STRESSED", 3 },
        { "in flow",
            [](agent::AgentBrain& b) {
                b.observe(test::activity({ .kind = ActivityKind::Editing }));
                b.mood = { 0.3f, 0.4f };
            },
            "IN FLOW", 5 },
        { "editing calmly",
            [](agent::AgentBrain& b) { b.observe(test::activity({ .kind = ActivityKind::Editing })); },
            "FOCUSED", 5 },
        { "dark but waiting on a tool",
            [](agent::AgentBrain& b) {
                // The call carries an id and no result follows, so it is still open after the 20
                // seconds ticked below. The face therefore stays on the running kind instead of
                // dropping to IDLE.
                b.observe(
                    test::activity({ .kind = ActivityKind::Running, .at = NOW, .tool = "Bash", .id = "c1" }));
                b.tick(std::chrono::seconds(20));
            },
            "FOCUSED", 6 },
        { "lit 19.9 s ago",
            [](agent::AgentBrain& b) {
                b.observe(test::activity({ .kind = ActivityKind::Reading }));
                // Just short of 20 seconds, with no open call to hold the face, so the activity
                // alone must still count.
                b.tick(milliseconds(19'900));
            },
            "CURIOUS", 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent::AgentBrain brain;
        c.set(brain);
        const AgentFace face = AgentFace::of(brain);
        EXPECT_EQ(face.label, c.label);
        EXPECT_EQ(face.kind, c.kind);
    }
}

TEST(HudModel, AnIdleBrain)
{
    // A brain without any events must still give complete text, with placeholders in place of
    // missing figures. The fill is absent rather than zero, so a reader of the model has to test
    // it before use.
    const HudModel model = HudModel::build(agent::AgentBrain {}, NOW);
    EXPECT_TRUE(model.turn.empty());
    EXPECT_EQ(model.status, "No turn yet");
    EXPECT_EQ(model.outlook, "Needs a few responses");
    EXPECT_EQ(model.outlook_detail, "");
    EXPECT_EQ(model.outlook_short, "--");
    EXPECT_TRUE(model.speed.empty());
    EXPECT_TRUE(model.mix.empty());
    // The removed count is written with the Unicode minus sign U+2212, not an ASCII hyphen, so a
    // search or comparison with a plain hyphen will not match.
    EXPECT_EQ(model.output, "+0 \u22120");
    EXPECT_EQ(model.pill, "IDLE");
    EXPECT_EQ(model.object, "no turn yet");
    EXPECT_EQ(model.vitals.size(), 4u);
    EXPECT_FALSE(model.fill);
}

TEST(HudModel, TurnClockLatenciesAndAlerts)
{
    // Each case sets only the fields it needs on a fresh brain. A turn without a start gives no
    // turn rows at all, and speed stays empty until there is at least one tool time or response
    // wait; then both rows appear, with -- for the one without data.
    struct Case {
        const char* name;
        std::function<void(insights::Insights&)> set;
        Pairs turn;
        Pairs speed;
        std::string status;
        std::optional<uint32_t> alert_colour;
    };
    const Case cases[] = {
        { "a turn just under an hour",
            [](insights::Insights& i) {
                i.turn_state = TurnState::Working;
                i.turn_started = NOW - 3'599'999;
                // The first reply time is first_activity minus turn_started, here 9'999 ms. It
                // rounds to 10.0s, while the 10'000 ms in the next case loses its decimal. The
                // turn clock, in contrast, cuts 3'599'999 ms down to 59:59.
                i.first_activity = NOW - 3'599'999 + 9'999;
                i.last_event_at = NOW;
            },
            { { "Turn", "59:59" }, { "First reply", "10.0s" } }, {}, "59:59 \u00b7 0 steps", std::nullopt },
        { "a turn of an hour",
            [](insights::Insights& i) {
                i.turn_state = TurnState::Working;
                i.turn_started = NOW - 3'600'000;
                i.first_activity = NOW - 3'600'000 + 10'000;
                i.last_event_at = NOW;
                i.steps.push_back({ NOW, std::nullopt, StepKind { StepType::Reply } });
            },
            { { "Turn", "1:00:00" }, { "First reply", "10s" } }, {}, "1:00:00 \u00b7 1 step", std::nullopt },
        { "waiting for a reply, tool times only",
            [](insights::Insights& i) {
                i.turn_state = TurnState::Working;
                i.turn_started = NOW - 2000;
                i.last_event_at = NOW;
                // An average of these two would read 2.0s, so the expected 3.0s shows that the
                // figure is not a mean.
                i.tool_times = { 1000, 3000 };
            },
            { { "Turn", "0:02" }, { "Waiting for a reply", "" } }, { { "Model", "--" }, { "Tools", "3.0s" } },
            "0:02 \u00b7 0 steps", std::nullopt },
        { "a long wait",
            [](insights::Insights& i) {
                i.turn_state = TurnState::Working;
                i.turn_started = NOW - 400'000;
                // Exactly five minutes of waiting, the point where the alert turns red. The next
                // case is one millisecond shorter and stays amber at 4m. The status keeps the full
                // tool name, unlike the chip labels, which cut it.
                i.pending.push_back({ NOW - 300'000, shared_text("c"), shared_text("mcp__x__Bash") });
            },
            { { "Turn", "6:40" }, { "Waiting for a reply", "" } }, {}, "Waiting on mcp__x__Bash 5m",
            0xFF4D4D },
        { "a shorter wait",
            [](insights::Insights& i) {
                i.turn_state = TurnState::Working;
                i.pending.push_back({ NOW - 299'999, shared_text("c"), shared_text("Bash") });
            },
            {}, {}, "Waiting on Bash 4m", 0xF59E0B },
        { "the user's turn",
            [](insights::Insights& i) {
                i.turn_state = TurnState::Done;
                i.turn_started = NOW - 70'000;
                // The turn clock stops at the end: 70 s minus 65 s gives 0:05. The status counts
                // from that end to now, and 65 s is cut to 1m.
                i.turn_ended = NOW - 65'000;
                i.response_waits = { 2500 };
            },
            { { "Turn", "0:05" }, { "Waiting for a reply", "" } }, { { "Model", "2.5s" }, { "Tools", "--" } },
            "Your turn 1m", 0xA4A4AA },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent::AgentBrain brain;
        c.set(brain.insights);
        const HudModel model = HudModel::build(brain, NOW);
        EXPECT_EQ(model.turn, c.turn);
        EXPECT_EQ(model.speed, c.speed);
        EXPECT_EQ(model.status, c.status);
        // Only the colour of the alert is compared; its first part is left unchecked.
        EXPECT_EQ(model.alert ? std::optional(model.alert->second) : std::nullopt, c.alert_colour);
    }
}

TEST(HudModel, MixOutputAndOutlook)
{
    agent::AgentBrain brain;
    // The counts add up to 10, so each one is worth 10 percent. Error counts towards that total,
    // since 3 of 9 would show 33 instead of 30, but gets no entry of its own. Entries run from the
    // largest share down, with Reading ahead of Editing at equal shares.
    brain.insights.turn_kinds[size_t(ActivityKind::Thinking)] = 1;
    brain.insights.turn_kinds[size_t(ActivityKind::Reading)] = 3;
    brain.insights.turn_kinds[size_t(ActivityKind::Editing)] = 3;
    brain.insights.turn_kinds[size_t(ActivityKind::Running)] = 2;
    brain.insights.turn_kinds[size_t(ActivityKind::Error)] = 1;
    brain.insights.turn_output = 4000;
    brain.insights.turn_thinking = 1000;
    brain.insights.turn_added = 12;
    brain.insights.turn_removed = 3;
    brain.context_tokens = 150'000;
    HudModel model = HudModel::build(brain, NOW);
    EXPECT_EQ(model.mix,
        (std::vector<MixEntry> { { "activity/plan-file-text.svg", "Reading", 30 },
            { "activity/plan-pencil.svg", "Editing", 30 },
            { "activity/plan-terminal.svg", "Running commands", 20 },
            { "activity/chat-thinking.svg", "Thinking", 10 } }));
    // The thinking share is 1000 of 4000 output tokens. The context is 150'000 tokens and reads
    // 75% full, so with no history the fill is measured against 200'000.
    EXPECT_EQ(model.output, "25% thinking \u00b7 +12 \u22123");
    EXPECT_EQ(model.outlook_detail, "75% full");
    EXPECT_FLOAT_EQ(*model.fill, 0.75f);

    brain.insights.total_output = 9000;
    brain.insights.total_edits = 4;
    int64_t at = NOW - 40'000;
    // Three responses, 10 seconds and 10'000 tokens apart, give the model a growth rate and a
    // pace. The first lands at NOW - 30'000, because at is advanced before it is stored.
    for (uint64_t context : { 100'000u, 110'000u, 120'000u }) {
        brain.insights.context_series.push_back(
            { uint32_t(brain.insights.context_series.size() + 1), context });
        brain.insights.responses.push_back({ at += 10'000, context });
    }
    model = HudModel::build(brain, NOW);
    // The estimate starts from the newest point of the series, not from context_tokens: (167'000 -
    // 120'000) / 10'000 = 4.7 responses, rounded up to 5. The time uses the unrounded figure, 4.7
    // times 10 s = 47 s. The detail line and the fill use the current 150'000 instead.
    EXPECT_EQ(model.outlook, "Compacts in ~5 responses (\u2248 47s)");
    EXPECT_EQ(model.outlook_detail, "At 167k \u00b7 now 150k \u00b7 +10k/response");
    EXPECT_EQ(model.outlook_short, "~5 responses");
    EXPECT_FLOAT_EQ(*model.fill, 150'000.0f / 167'000.0f);
    // 9000 output tokens over 4 edits is 2250 per edit.
    EXPECT_EQ(model.per_edit, "2.2k");

    // A flat series has no growth to divide by, so the text must say steady instead of giving a
    // count. The compacts_at value set next takes the place of the 167k used above.
    brain.insights.context_series = { { 1, 120'000 }, { 2, 120'000 }, { 3, 120'000 } };
    brain.insights.compacts_at = 160'000;
    model = HudModel::build(brain, NOW);
    EXPECT_EQ(model.outlook, "Context steady");
    EXPECT_EQ(model.outlook_detail, "Compacts at 160k");
    EXPECT_EQ(model.outlook_short, "steady");
}

class HudCardTest : public ::testing::Test {
protected:
    // Built without a settings store, so these tests touch no settings on disk.
    HudCard m_card { settings::HudSettings {}, std::nullopt };
    agent::AgentBrain m_brain;
    // One base instant for the whole test; refreshes pass offsets from it, so no test has to
    // sleep.
    const platform::time::Instant m_start = platform::time::Instant::now();
};

TEST_F(HudCardTest, RebuildsOnChangeOrOncePerSecond)
{
    // The same lane is passed every time, so a lane change cannot be the reason for a rebuild
    // here.
    const std::optional<lanes::LaneKey> lane = lanes::LaneKey { lanes::LaneKey::Codex { "/r.jsonl" } };
    m_card.refresh_hud(m_brain, lane, HudWho {}, m_start);
    EXPECT_EQ(m_card.refreshed, m_start);
    // The brain is unchanged and only 500 ms have passed, so the model is kept. The identity
    // passed in is taken over all the same, outside that limit.
    m_card.refresh_hud(m_brain, lane, HudWho { .lanes = 2 }, m_start + milliseconds(500));
    EXPECT_EQ(m_card.refreshed, m_start) << "nothing new within a second";
    EXPECT_EQ(m_card.who.lanes, 2u) << "the identity line is always current";
    m_brain.observe(test::prompt(NOW));
    m_card.refresh_hud(m_brain, lane, HudWho {}, m_start + milliseconds(600));
    EXPECT_EQ(m_card.refreshed, m_start + milliseconds(600)) << "a new event rebuilds at once";
    EXPECT_EQ(m_card.face.kind, agent::Current::PROMPT);
    // Exactly 1000 ms after the last rebuild, not after the first one, and the limit is inclusive.
    m_card.refresh_hud(m_brain, lane, HudWho {}, m_start + milliseconds(1600));
    EXPECT_EQ(m_card.refreshed, m_start + milliseconds(1600));
}

TEST_F(HudCardTest, TheThoughtReaderKeepsItsPlace)
{
    // Each thought gets its own text and time stamp, so no two of them can be taken for the same
    // one.
    const auto think = [&](int n) {
        m_brain.observe(test::activity(
            { .kind = ActivityKind::Thinking, .at = NOW + n, .thought = "idea " + std::to_string(n) }));
    };
    const auto refresh = [&](std::optional<lanes::LaneKey> lane = std::nullopt) {
        m_card.refresh_hud(m_brain, lane, HudWho {}, m_start);
    };
    think(1);
    think(2);
    refresh();
    EXPECT_EQ(m_card.thought_reveal, 0.0f) << "a new thought fades in";
    EXPECT_TRUE(m_card.thought_to_top);
    // thought_back counts from the newest thought, which is 0. With two thoughts, 1 points at idea
    // 1; when idea 3 arrives the card must move to 2 to stay on idea 1, and thought_fresh marks
    // that something newer is waiting.
    m_card.thought_back = 1;
    think(3);
    refresh();
    EXPECT_EQ(m_card.thought_back, 2u) << "still the same thought";
    EXPECT_TRUE(m_card.thought_fresh);
    // Eight more thoughts arrive before the card refreshes. Of the eleven in total eight are kept,
    // so the oldest left is idea 4, seven back from idea 11. Adding the new arrivals to the
    // position would run past the end, so it has to stop at 7.
    for (int n = 4; n < 12; ++n)
        think(n);
    m_card.thought_back = 7;
    refresh();
    EXPECT_EQ(m_card.thought_back, 7u) << "at the oldest of eight";

    // The brain is the same as before, so the lane key alone causes the reset.
    refresh(lanes::LaneKey { lanes::LaneKey::Myrd { shared_text("other") } });
    EXPECT_EQ(m_card.thought_back, 0u) << "another lane starts at the newest thought";
    EXPECT_FALSE(m_card.thought_fresh);
}

TEST_F(HudCardTest, AdvanceAnimatesAndDrawnSettles)
{
    m_brain.observe(test::activity({ .kind = ActivityKind::Editing, .output = 500 }));
    m_card.refresh_hud(m_brain, std::nullopt, HudWho {}, m_start);
    m_card.settings.open[3] = true;
    // The first argument is the snap flag, the second the frame time in seconds. Half a fold after
    // 0.09 s means 0.18 s for a whole one at a steady rate, while 0.45 for the step means 0.2 s.
    m_card.advance(false, 0.09f);
    EXPECT_NEAR(m_card.fold[3], 0.5f, 1e-6);
    EXPECT_NEAR(m_card.step_reveal, 0.45f, 1e-6);
    m_card.settings.collapsed = true;
    m_card.advance(false, 0.07f);
    EXPECT_NEAR(m_card.expand, 0.5f, 1e-6);
    m_card.advance(true, 0.016f);
    EXPECT_EQ(m_card.fold[3], 1.0f) << "snap shows it fully at once";
    EXPECT_EQ(m_card.expand, 0.0f);
    EXPECT_EQ(m_card.pill_reveal, 1.0f);
    // Snapping finishes the folds, the collapse and the pill, but the shown mood still has to
    // catch up with the face over later frames. A caller that needs a still picture must keep
    // calling advance.
    EXPECT_LT(m_card.mood_shown[1], m_card.face.arousal) << "eased values still ease";

    // 400 frames of 16 ms are 6.4 s, enough for the easing to end. The extra advance further down
    // proves that it has, before settled is used as the reference.
    for (int frame = 0; frame < 400; ++frame)
        m_card.advance(false, 0.016f);
    const uint64_t settled = m_card.drawn();
    m_card.advance(false, 0.016f);
    EXPECT_EQ(m_card.drawn(), settled);
    // The once-a-second rebuild of a quiet agent makes the same model: nothing to draw again.
    m_card.refresh_hud(m_brain, std::nullopt, HudWho {}, m_start + milliseconds(2500));
    // Without this check the equality below would prove little, since a card that skipped the
    // rebuild would also look unchanged.
    EXPECT_EQ(m_card.refreshed, m_start + milliseconds(2500));
    EXPECT_EQ(m_card.drawn(), settled);
    m_card.thought_open = true;
    EXPECT_NE(m_card.drawn(), settled);
}

TEST_F(HudCardTest, MoodSamplesThatMoveNothingOnScreenDrawNothing)
{
    // Samples stamped an hour ahead, so that the card's own sampling on the wall clock takes none.
    const int64_t at = platform::time::unix_time_ms() + 3'600'000;
    int64_t taken = 0;
    // The counter goes up with each call, which puts the samples 5 seconds apart. The assertion
    // inside needs a lambda that returns void, and a failure there leaves only the lambda, not the
    // test.
    auto sample = [&](float valence, float arousal) {
        ASSERT_TRUE(m_brain.insights.sample_mood(at + 5'000 * taken++, valence, arousal));
    };
    // Fills the history to its limit with equal samples, so that one more neither lengthens it nor
    // changes which values it holds.
    for (size_t i = 0; i < insights::MOOD_SAMPLES; ++i)
        sample(0.2f, 0.3f);
    m_card.refresh_hud(m_brain, std::nullopt, HudWho {}, m_start);
    for (int frame = 0; frame < 400; ++frame)
        m_card.advance(false, 0.016f);
    const uint64_t settled = m_card.drawn();

    struct Case {
        float valence, arousal;
        bool shows;
        const char* why;
    };
    // The cases build on each other, since brain and card carry over. The first moves each value
    // by 0.001, well under 1/256, which is about 0.0039.
    const Case cases[] = {
        { 0.2f + 0.001f, 0.3f - 0.001f, false, "a drift below a 256th, as a settling mood makes" },
        { 0.2f, 0.3f, false, "the same mood again" },
        { 0.6f, 0.3f, true, "the mood moved" },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // No advance runs between the two readings of drawn, so a difference can only come from
        // the refresh and not from an animation.
        const uint64_t before = m_card.drawn();
        sample(cases[i].valence, cases[i].arousal);
        // The offsets stay at 300 ms or less, inside the one-second limit, so the new sample
        // itself must trigger the rebuild. The revision check confirms that it did.
        m_card.refresh_hud(m_brain, std::nullopt, HudWho {}, m_start + milliseconds(100 * (i + 1)));
        EXPECT_EQ(m_card.model.revision, m_brain.insights.revision) << "rebuilt at once: " << cases[i].why;
        EXPECT_EQ(m_card.drawn() != before, cases[i].shows) << cases[i].why;
    }
    EXPECT_NE(m_card.drawn(), settled);
}

TEST_F(HudCardTest, ValenceBarsFoldedAwayDrawNothingAsTheyShift)
{
    // The last twelve samples alike, so the trail, the trend and the face hold; only the bars move.
    struct Case {
        size_t earlier, resting;
        bool mood_open, shows;
        const char* why;
    };
    const Case cases[] = {
        { 24, 24, false, false, "a settled mood scrolls the older one out of a full history" },
        { 0, 20, false, false, "a history that fills in after the card took another lane" },
        { 24, 24, true, true, "the bars show the scroll" },
        { 0, 20, true, true, "the bars show one more" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        agent::AgentBrain brain;
        // Each case gets its own brain and card, because the history and the eased values of an
        // earlier case would disturb the comparison.
        HudCard card { settings::HudSettings {}, std::nullopt };
        // The mood bars belong to the last section. The model takes the new sample whether it is
        // open or folded; only the effect on drawn differs.
        card.settings.open[SECTIONS - 1] = c.mood_open;
        // Stamped an hour ahead, so that the card's own sampling on the wall clock takes none.
        const int64_t at = platform::time::unix_time_ms() + 3'600'000;
        int64_t taken = 0;
        auto sample = [&](float valence) {
            ASSERT_TRUE(brain.insights.sample_mood(at + 5'000 * taken++, valence, 0.3f));
        };
        for (size_t i = 0; i < c.earlier; ++i)
            sample(0.6f);
        for (size_t i = 0; i < c.resting; ++i)
            sample(0.2f);
        card.refresh_hud(brain, std::nullopt, HudWho {}, m_start);
        // The snap opens the section at once, and the frames after it let the eased values come to
        // rest.
        card.advance(true, 0.016f);
        for (int frame = 0; frame < 400; ++frame)
            card.advance(false, 0.016f);
        const uint64_t settled = card.drawn();
        // Equal to the resting samples, so the recent values do not change. In a full history it
        // pushes out one of the older 0.6 samples; in a short one it adds a bar, 20 becoming 21.
        sample(0.2f);
        card.refresh_hud(brain, std::nullopt, HudWho {}, m_start + milliseconds(100));
        EXPECT_EQ(card.model.revision, brain.insights.revision) << "rebuilt at once";
        EXPECT_EQ(card.model.valence.size(), std::min(c.earlier + c.resting + 1, insights::MOOD_SAMPLES));
        EXPECT_EQ(card.drawn() != settled, c.shows);
    }
}

TEST_F(HudCardTest, SavesItsSettingsIntoTheBrainSettings)
{
    platform::TempFolder folder;
    const settings::BrainSettingsStore store = settings::BrainSettingsStore::in_folder(folder.path());
    settings::BrainSettingsV2 before;
    // The card is never given this model. Finding it again after save_hud shows that saving
    // replaces the hud part and keeps the rest of the stored settings.
    before.model = models::BrainModelId::Rat;
    ASSERT_TRUE(store.save(before));
    HudCard card(settings::HudSettings {}, store);
    card.settings.thought = settings::ThoughtMode::Mask;
    card.settings.open[4] = true;
    card.save_hud();
    const settings::BrainSettingsV2 after = store.load();
    EXPECT_EQ(after.model, models::BrainModelId::Rat);
    EXPECT_EQ(after.hud, card.settings);

    // The path goes below the settings file saved above. A regular file cannot act as a folder, so
    // the write must fail, and save_hud has to report that on stderr instead of throwing.
    HudCard broken(
        settings::HudSettings {}, settings::BrainSettingsStore(store.path() / "under-a-file.json"));
    testing::internal::CaptureStderr();
    broken.save_hud();
    EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with(
        "orvilan-desktop: brain settings could not save: "));
    // A card that starts collapsed begins fully closed, without playing the closing animation
    // first.
    EXPECT_EQ(HudCard(settings::HudSettings { .collapsed = true }, std::nullopt).expand, 0.0f);
}

} // namespace
} // namespace rarar::hud
