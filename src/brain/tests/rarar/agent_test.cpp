/*
 * Feeds session events to an AgentBrain and checks the stimuli it returns and the state it keeps:
 * glows per region, mood, current activity, timeline and statistics. observe takes a live event
 * and may light regions at once; tick moves the brain's own clock, fades what is lit and lights
 * the current activity again while it is recent. absorb_history fills the same record from past
 * events without light or mood. Activities of subagents light regions too, but leave the main
 * agent's context and model alone.
 */
#include "brain/rarar/agent.hpp"

#include "agents/tests/rarar/events.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace rarar::agent {
namespace {

namespace transcript = live_diff::transcript;

using std::chrono::milliseconds;
using test::Activity;

constexpr AgentBrain::Duration TENTH = milliseconds(100);

std::vector<Stimulus> observe(AgentBrain& brain, const Activity& activity)
{
    return brain.observe(test::activity(activity));
}

TEST(AgentBrain, ActivitiesLightTheirRegionsByTheirTokens)
{
    struct Case {
        const char* name;
        Activity activity;
        std::vector<Region> regions;
        uint32_t tint;
        uint32_t nodes;
        float strength;
        float glow;
    };
    // The figures fit one level per activity, from a floor of 0.35 up to 1: strength is 0.6 + 0.4
    // × level, glow 0.6 × level, and nodes 2 + 14 × level, rounded. With no usage that gives 0.74,
    // 0.21 and 7. A hundred tokens come to about 0.501, hence 0.8004, 0.3006 and 9, and ten
    // thousand reach the top.
    const Case cases[] = {
        { "no usage lights at the floor", { .kind = ActivityKind::Editing },
            { Region::Motor, Region::Speech }, 0xC8F000, 7, 0.74f, 0.21f },
        { "about a hundred tokens", { .kind = ActivityKind::Reading, .output = 100 },
            { Region::Visual, Region::Language }, 0x34D6FF, 9, 0.8004f, 0.3006f },
        { "thinking counts when it is larger",
            { .kind = ActivityKind::Thinking, .output = 5, .thinking = 20'000 }, { Region::Planning },
            0xB48CFF, 16, 1.0f, 0.6f },
        { "researching lights three regions", { .kind = ActivityKind::Researching, .output = 10'000 },
            { Region::Visual, Region::Language, Region::Social }, 0x4AA3FF, 16, 1.0f, 0.6f },
        { "an error", { .kind = ActivityKind::Error }, { Region::Salience }, 0xFF4D4D, 7, 0.74f, 0.21f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new brain for each case: glows add up, so one left from the case before would change
        // the expected value.
        AgentBrain brain;
        const std::vector<Stimulus> stimuli = observe(brain, c.activity);
        ASSERT_EQ(stimuli.size(), c.regions.size());
        for (size_t i = 0; i < stimuli.size(); ++i) {
            EXPECT_EQ(stimuli[i].region, c.regions[i]);
            EXPECT_EQ(stimuli[i].colour, c.tint);
            EXPECT_EQ(stimuli[i].nodes, c.nodes);
            EXPECT_NEAR(stimuli[i].strength, c.strength, 1e-3);
            EXPECT_NEAR(brain.glows[index(c.regions[i])].first, c.glow, 1e-3);
            EXPECT_EQ(brain.glows[index(c.regions[i])].second, c.tint);
        }
        EXPECT_EQ(brain.current, Current::of(c.activity.kind));
        // last_lit is on the brain's clock, which stands at zero until the first tick, whatever
        // time the event carries.
        EXPECT_EQ(brain.last_lit, AgentBrain::Duration(0));
    }
}

TEST(AgentBrain, GlowsAddUpToOne)
{
    AgentBrain brain;
    // Each of the three adds 0.6, so without a cap the sum would be 1.8.
    for (int i = 0; i < 3; ++i)
        observe(brain, { .kind = ActivityKind::Thinking, .output = 10'000 });
    EXPECT_FLOAT_EQ(brain.glows[index(Region::Planning)].first, 1.0f);
}

TEST(AgentBrain, APromptLightsLanguageAndRaisesArousal)
{
    AgentBrain brain;
    // The argument is the event's time, not a token count. The figures below match a level of 0.8:
    // strength 0.6 + 0.32 = 0.92, glow 0.48 and 13 nodes.
    const std::vector<Stimulus> stimuli = brain.observe(test::prompt(1000));
    ASSERT_EQ(stimuli.size(), 1u);
    EXPECT_EQ(stimuli[0].nodes, 13u);
    EXPECT_EQ(stimuli[0].colour, 0xFF8A3Du);
    EXPECT_NEAR(stimuli[0].strength, 0.92f, 1e-6);
    EXPECT_EQ(stimuli[0].region, Region::Language);
    EXPECT_NEAR(brain.glows[index(Region::Language)].first, 0.48f, 1e-6);
    EXPECT_FLOAT_EQ(brain.mood.arousal, 0.25f);
    EXPECT_FLOAT_EQ(brain.mood.valence, 0.10f);
    EXPECT_TRUE(brain.current.is_prompt());
    EXPECT_EQ(brain.stats.prompts, 1u);
    EXPECT_EQ(brain.stats.first_at, 1000);
    ASSERT_EQ(brain.mood_moves.size(), 1u);
    EXPECT_EQ(brain.mood_moves.back().label, "YOUR PROMPT");
}

TEST(AgentBrain, EventsThatAreNotActivityLightNothing)
{
    const transcript::TaskStart start { test::stamp(5), std::nullopt, test::shared_text("t1") };
    // Edits, titles, shell calls, task changes, finished tools and compaction markers come beside
    // the activity records; lighting for them as well would count the same work twice.
    const std::vector<SessionEvent> quiet = {
        test::edit("src/a.cpp", 2, 1, 5),
        test::title("A title"),
        test::shell("call", "make", std::nullopt, 5),
        SessionEvent::Task { transcript::TaskChange {
            transcript::TaskChange::Started { transcript::Shared<transcript::TaskStart>::make(start) } } },
        test::tool_done("call", 5),
        test::compacted(true, 100, 5),
    };
    for (const SessionEvent& event : quiet) {
        AgentBrain brain;
        EXPECT_TRUE(brain.observe(event).empty());
        EXPECT_EQ(brain.mood, Mood {});
        EXPECT_EQ(brain.glows, Glows {});
        EXPECT_TRUE(brain.current.is_nothing());
        EXPECT_FALSE(brain.last_lit);
        EXPECT_TRUE(brain.mood_moves.empty());
    }
}

TEST(AgentBrain, SubagentsLightButDoNotSpeakForTheMainAgent)
{
    AgentBrain brain;
    observe(brain,
        { .kind = ActivityKind::Reading,
            .output = 10,
            .context = 5000,
            .model = "sub-model",
            .subagent = true });
    // The main agent has done nothing yet, so the subagent's activity may stand in as the current
    // one; its context and model are still not taken over.
    EXPECT_EQ(brain.current, Current::of(ActivityKind::Reading))
        << "a subagent fills a brain with nothing else";
    EXPECT_FALSE(brain.context_tokens);
    EXPECT_FALSE(brain.model);

    observe(brain, { .kind = ActivityKind::Editing, .output = 10, .context = 9000, .model = "main" });
    const std::vector<Stimulus> lit = observe(brain,
        { .kind = ActivityKind::Running,
            .output = 10,
            .context = 20'000,
            .model = "other",
            .subagent = true });
    EXPECT_EQ(lit.size(), 2u);
    // Now that the main agent has acted, a subagent's later activity no longer replaces it.
    EXPECT_EQ(brain.current, Current::of(ActivityKind::Editing));
    EXPECT_EQ(brain.context_tokens, 9000u);
    EXPECT_EQ(brain.model, "main");
    EXPECT_EQ(brain.timeline.size(), 3u);
    EXPECT_TRUE(brain.timeline.back().subagent);
    EXPECT_EQ(brain.stats.subagent_records, 2u);
    // All three activities moved the mood, the subagent's included, unlike a subagent's
    // interruption marker, which is ignored.
    EXPECT_EQ(brain.mood_moves.size(), 3u);
}

TEST(AgentBrain, MarkersMoveTheMoodAndOnlyInterruptionsRelight)
{
    AgentBrain brain;
    observe(brain, { .kind = ActivityKind::Running });
    // Nine seconds go past the 8 s in which an activity is lit again, so a later tick gives
    // stimuli only if an event restarted that window.
    brain.tick(std::chrono::seconds(9));
    EXPECT_TRUE(brain.observe(test::api_error(transcript::ApiErrorClass::RateLimited, 1, 10, 7)).empty());
    EXPECT_EQ(brain.mood_moves.back(), (MoodMove { 7, "API RETRY", -0.08f, 0.12f }));
    EXPECT_TRUE(brain.tick(TENTH).empty()) << "a retry does not restart the lighting window";

    EXPECT_TRUE(brain.observe(test::interrupted(8)).empty());
    EXPECT_EQ(brain.mood_moves.back(), (MoodMove { 8, "INTERRUPTED", -0.15f, 0.10f }));
    // The two stimuli are those of Running, still the current activity: an interruption restarts
    // its window without replacing it.
    EXPECT_EQ(brain.tick(TENTH).size(), 2u) << "an interruption does";

    const AgentBrain before = brain;
    brain.observe(test::interrupted(9, true));
    EXPECT_EQ(brain.mood, before.mood) << "a subagent's marker changes nothing";
    EXPECT_EQ(brain.mood_moves, before.mood_moves);
}

TEST(AgentBrain, MoodStaysInRangeAndRelaxesToRest)
{
    AgentBrain brain;
    // Five errors at -0.30 each ask for a drop of 1.5, enough to push valence against its lower
    // bound.
    for (int i = 0; i < 5; ++i)
        observe(brain, { .kind = ActivityKind::Error });
    EXPECT_FLOAT_EQ(brain.mood.valence, -1.0f);
    EXPECT_FLOAT_EQ(brain.mood.arousal, 1.0f);
    ASSERT_EQ(brain.mood_moves.size(), MOOD_MOVES) << "the oldest mood move goes";
    EXPECT_FLOAT_EQ(brain.mood_moves.front().d_valence, -0.30f);

    brain.tick(std::chrono::seconds(1));
    // In one second the mood closes 8% of its gap to rest, here the 1.1 between -1.0 and 0.10.
    EXPECT_NEAR(brain.mood.valence, -1.0f + 1.1f * 0.08f, 1e-6);
    // 12.5 s × 0.08 is the whole gap, so this single tick must land exactly on the resting values
    // without overshooting.
    brain.tick(milliseconds(12'500));
    EXPECT_FLOAT_EQ(brain.mood.valence, REST_VALENCE);
    EXPECT_FLOAT_EQ(brain.mood.arousal, REST_AROUSAL);
}

TEST(AgentBrain, TicksFadeAndRelightWhileTheActivityIsRecent)
{
    AgentBrain brain;
    observe(brain, { .kind = ActivityKind::Compacting, .output = 10'000 });
    std::vector<int> relit_at;
    // A hundred ticks make 10 s, two more than the activity is lit again for.
    for (int tenth = 1; tenth <= 100; ++tenth) {
        const std::vector<Stimulus> stimuli = brain.tick(TENTH);
        if (stimuli.empty())
            continue;
        relit_at.push_back(tenth);
        // A relight is the same small stimulus each time, whatever tokens the activity used.
        EXPECT_EQ(stimuli, (std::vector<Stimulus> { { 2, 0xFFFFFF, 0.55f, Region::Memory } }));
    }
    std::vector<int> expected;
    // Ticks 1, 4, 7 and so on up to 79, which is 7.9 s.
    for (int tenth = 1; tenth < 80; tenth += 3)
        expected.push_back(tenth);
    EXPECT_EQ(relit_at, expected) << "every 0.3 s from the first tick, and none from 8 s on";
    // The glow starts at 0.6 and keeps 72% of itself each second, about 0.022 after ten. The
    // relights in between must not add to it.
    EXPECT_NEAR(brain.glows[index(Region::Memory)].first, 0.6f * std::pow(0.72f, 10.0f), 1e-4);
    EXPECT_EQ(brain.glows[index(Region::Memory)].second, 0xFFFFFFu) << "tints stay";
    // The flash starts at 1 and halves every second.
    EXPECT_NEAR(brain.compaction_flash, std::pow(2.0f, -10.0f), 1e-5);
}

TEST(AgentBrain, AReplayFillsTheModelWithoutLight)
{
    std::vector<SessionEvent> backlog { test::prompt(1000) };
    // Times and contexts both run from 1000 to 1149, so the values expected below tell which entry
    // they came from. Each record has its own message id and counts as a separate response.
    for (int i = 0; i < 150; ++i)
        backlog.push_back(test::activity({ .kind = ActivityKind::Reading,
            .at = 1000 + i,
            .tool = "Read",
            .output = 10,
            .context = 1000 + uint64_t(i),
            .message = "m" + std::to_string(i),
            .model = "m1" }));
    backlog.push_back(test::activity({ .kind = ActivityKind::Running, .at = 2000, .subagent = true }));

    AgentBrain brain;
    brain.absorb_history(backlog);
    EXPECT_EQ(brain.mood, Mood {});
    EXPECT_EQ(brain.glows, Glows {});
    EXPECT_TRUE(brain.mood_moves.empty());
    EXPECT_FALSE(brain.last_lit);
    EXPECT_EQ(brain.current, Current::of(ActivityKind::Reading)) << "a subagent's activity does not set it";
    EXPECT_EQ(brain.context_tokens, 1149u);
    EXPECT_EQ(brain.model, "m1");
    EXPECT_EQ(brain.timeline.size(), TIMELINE);
    // The 150 readings and the subagent's entry make 151, and the prompt adds none. Keeping 100
    // drops the first 51, so the reading at 1000 + 51 is now the oldest.
    EXPECT_EQ(brain.timeline.front().at, 1051) << "the 101st entry pushed out the oldest";
    EXPECT_EQ(brain.stats.prompts, 1u);
    EXPECT_EQ(brain.stats.responses, 150u);
    EXPECT_EQ(brain.insights.total_responses, 150u);
    // Two seconds of ticks span several 0.3 s relight steps, yet nothing lights, as the replay set
    // a current activity but left last_lit empty.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(brain.tick(TENTH).empty());

    EXPECT_FALSE(brain.observe(test::prompt(3000)).empty());
    EXPECT_FALSE(brain.tick(TENTH).empty()) << "a live event lights it again";
}

} // namespace
} // namespace rarar::agent
