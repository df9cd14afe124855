/*
 * Checks how a set of agent lanes behaves as sessions start, end, take the focus and move into the
 * hub slot. Key and trimming checks come first and need no lane set. The lane tests share a
 * fixture that builds a new set for each test from one start time, then pass explicit offsets from
 * it, so fades and timeouts are checked without waiting. Each lane carries a brain, which knows
 * when it was last lit, and a tracker, which knows the newest evidence time; several tests feed
 * these separately to see which of them a decision uses. A revision counter shows whether a call
 * changed the set.
 */
#include "agents/rarar/lanes.hpp"
#include "brain/rarar/lanes_set.hpp"

#include "agents/plan_view/claude.hpp"
#include "agents/tests/plan_view/support.hpp"
#include "agents/tests/rarar/events.hpp"

#include <gtest/gtest.h>

namespace rarar::lanes {
namespace {

namespace plan_records = live_diff::plan_records;

using std::chrono::milliseconds;
using test::Activity;
using test::ActivityKind;

LaneKey claude(const std::string& path)
{
    return LaneKey { LaneKey::Claude { path } };
}

LaneKey codex(const std::string& path)
{
    return LaneKey { LaneKey::Codex { path } };
}

LaneKey myrd(const std::string& id)
{
    return LaneKey { LaneKey::Myrd { test::shared_text(id) } };
}

LaneMeta titled(const std::string& title)
{
    return LaneMeta { test::shared_text(title), std::nullopt, std::nullopt };
}

TEST(LaneKey, ComparesByAgentAndPathOrId)
{
    // The two spellings differ as strings but have the same path elements, so a key compared as
    // plain text would fail here.
    EXPECT_EQ(claude("/p/a.jsonl"), claude("/p//a.jsonl"));
    EXPECT_NE(claude("/p/a.jsonl"), codex("/p/a.jsonl"));
    EXPECT_EQ(myrd("sess_1"), myrd("sess_1"));
    EXPECT_NE(myrd("sess_1"), myrd("sess_2"));
    EXPECT_EQ(codex("/r.jsonl").kind(), AgentKind::Codex);
    EXPECT_EQ(myrd("s").kind(), AgentKind::Myrd);
}

TEST(LaneKey, PlanPathOfEachAgent)
{
    EXPECT_EQ(claude("/p/a.jsonl").plan_path(), std::filesystem::path("/p/a.jsonl"));
    EXPECT_EQ(codex("/r.jsonl").plan_path(), std::filesystem::path("/r.jsonl"));
    {
        plan_view::test::ScopedEnv env { { "ORVILAN_MYRD_HOME", "/m" } };
        EXPECT_EQ(myrd("sess_1").plan_path(), std::filesystem::path("/m/cli/db/sessions/sess_1"));
    }
    // The block above ends the first override before this one starts. With all three variables
    // absent there is no directory to build on, so the key gives no path instead of a relative
    // one.
    plan_view::test::ScopedEnv none { { "ORVILAN_MYRD_HOME", std::nullopt }, { "USERPROFILE", std::nullopt },
        { "HOME", std::nullopt } };
    EXPECT_EQ(myrd("sess_1").plan_path(), std::nullopt);
}

TEST(TrimBackfill, KeepsTheNewestAndWhatPlansNeed)
{
    // Puts the event under test in front and fills up with activities timed 1, 2, 3 and so on. The
    // plain cases use -1 for the oldest, a time no filler has, so a dropped front event can't be
    // mistaken for the next one.
    const auto backlog = [](size_t size, SessionEvent oldest) {
        std::vector<SessionEvent> events { std::move(oldest) };
        while (events.size() < size)
            events.push_back(test::activity({ .at = int64_t(events.size()) }));
        return events;
    };
    struct Case {
        const char* name;
        size_t size;
        SessionEvent oldest;
        size_t kept;
    };
    // The cap is 2,000 events. Of 2,001, the oldest goes if it is an activity, a tool detail or a
    // pull request, but a title or chapter stays on top of the cap and leaves 2,001.
    const Case cases[] = {
        { "1,999 events", 1999, test::activity({ .at = -1 }), 1999 },
        { "2,000 events", 2000, test::activity({ .at = -1 }), 2000 },
        { "2,001 events", 2001, test::activity({ .at = -1 }), 2000 },
        { "an old title", 2001, test::title("t"), 2001 },
        { "an old chapter", 2001, test::chapter("c", 0), 2001 },
        { "an old tool detail", 2001,
            test::plan(
                plan_records::PlanRecordKind::ToolDetail { test::shared_text("x"), test::shared_text("d") },
                0),
            2000 },
        { "an old pull request", 2001,
            test::plan(plan_records::PlanRecordKind::PullRequest { 7, test::shared_text("u") }, 0), 2000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SessionEvent> events = backlog(c.size, c.oldest);
        const std::vector<SessionEvent> trimmed = trim_backfill(events);
        ASSERT_EQ(trimmed.size(), c.kept);
        EXPECT_EQ(trimmed.back(), events.back());
        // The oldest event survives except where something was cut. Kept 2,000 of 2,001 makes the
        // right side false, so the fronts must differ; kept 2,000 of 2,000 makes it true.
        EXPECT_EQ(trimmed.front() == events.front(), c.kept != 2000 || c.size == 2000);
    }
}

class LanesTest : public ::testing::Test {
protected:
    /// Lights the lane with a live activity and lets its brain's clock run on.
    void light(size_t index, std::chrono::milliseconds later, std::optional<int64_t> at = std::nullopt)
    {
        Lane& lane = m_lanes.lanes()[index];
        lane.brain.observe(test::activity({ .kind = ActivityKind::Running, .at = at }));
        // Only a timed activity reaches the tracker. Without a time the lane is lit but has no
        // evidence from this call, which the primary lane test relies on.
        if (at)
            plan_view::claude::observe(
                *lane.tracker, test::activity({ .kind = ActivityKind::Running, .at = at }));
        lane.brain.tick(later);
    }

    // Must stay declared before the lanes, since members are initialised in declaration order and
    // the set is built from this time.
    const Instant m_start = Instant::now();
    Lanes m_lanes { m_start };
};

TEST_F(LanesTest, AFreshSetHoldsOnlyTheHubLane)
{
    ASSERT_EQ(m_lanes.lanes().size(), 1u);
    EXPECT_TRUE(m_lanes.lanes()[0].hub);
    EXPECT_FALSE(m_lanes.lanes()[0].key);
    EXPECT_FALSE(m_lanes.focus());
    EXPECT_EQ(m_lanes.primary(), 0u);
    EXPECT_EQ(m_lanes.weight(0), 1.0f);
    EXPECT_EQ(*m_lanes.lanes()[0].label(), "Claude Code");
}

TEST_F(LanesTest, BirthsReplayTheirBacklogWithoutLight)
{
    const std::vector<SessionEvent> first { test::prompt(10), test::title("Named by the session") };
    m_lanes.born(codex("/a"), LaneMeta {}, first, m_start);
    const std::vector<SessionEvent> second { test::prompt(20),
        test::activity({ .kind = ActivityKind::Reading, .at = 30 }) };
    m_lanes.born(myrd("b"), titled("B"), {}, m_start);
    // Same key as the first birth, with another lane born in between. One prompt first seen at 20,
    // not two from 10, shows that the brain was rebuilt from the new backlog and not added to.
    m_lanes.born(codex("/a"), LaneMeta {}, second, m_start);
    ASSERT_EQ(m_lanes.lanes().size(), 3u);
    const Lane& lane = m_lanes.lanes()[1];
    EXPECT_EQ(lane.key, codex("/a")) << "a second birth takes the first one's place";
    EXPECT_EQ(lane.kind, AgentKind::Codex);
    EXPECT_EQ(lane.brain.stats.prompts, 1u);
    EXPECT_EQ(lane.brain.stats.first_at, 20);
    EXPECT_FALSE(lane.brain.last_lit);
    // The replay does reach the tracker: the newest event is at 30, although the brain above
    // counts as never lit.
    EXPECT_EQ(lane.tracker->last_evidence_at(), 30);
    EXPECT_EQ(m_lanes.revision(), 3u);
    // Neither the metadata nor the second backlog has a title, so the label falls back to the
    // agent's name. The title from the first backlog went with the lane it belonged to.
    EXPECT_EQ(*lane.label(), "Codex");
    EXPECT_EQ(*m_lanes.lanes()[2].label(), "B");

    m_lanes.born(codex("/c"), LaneMeta {}, first, m_start);
    EXPECT_EQ(*m_lanes.lanes()[3].label(), "Named by the session") << "the tracker's session title";

    m_lanes.reset_hub(claude("/h"), LaneMeta {}, m_start);
    // Read after the hub reset, so that only the ignored birth could move it.
    const uint64_t revision = m_lanes.revision();
    m_lanes.born(claude("/h"), titled("again"), first, m_start);
    EXPECT_EQ(m_lanes.lanes().size(), 4u) << "the hub lane already shows that session";
    EXPECT_EQ(m_lanes.revision(), revision);
}

TEST_F(LanesTest, GoneLanesLoseTheFocusAndFadeOut)
{
    m_lanes.born(codex("/a"), LaneMeta {}, {}, m_start);
    m_lanes.set_focus(codex("/a"));
    m_lanes.gone(codex("/a"), m_start + milliseconds(100));
    EXPECT_FALSE(m_lanes.focus());
    // If this later call replaced the gone time, the sweep at 400 ms would see only 200 ms of
    // fading and keep the lane.
    m_lanes.gone(codex("/a"), m_start + milliseconds(200));
    EXPECT_EQ(m_lanes.lanes()[1].gone_at, m_start + milliseconds(100)) << "the first gone time stays";

    const uint64_t revision = m_lanes.revision();
    m_lanes.gone(codex("/unknown"), m_start);
    EXPECT_EQ(m_lanes.revision(), revision);

    m_lanes.sweep(m_start + milliseconds(390));
    EXPECT_EQ(m_lanes.lanes().size(), 2u) << "0.29 s after it went";
    // The limit is inclusive: 400 - 100 = 300 ms is already enough to remove the lane.
    m_lanes.sweep(m_start + milliseconds(400));
    EXPECT_EQ(m_lanes.lanes().size(), 1u) << "0.3 s after it went";
    EXPECT_GT(m_lanes.revision(), revision);
}

TEST_F(LanesTest, CyclingVisitsTheLiveKeyedLanesAndNoFocus)
{
    m_lanes.reset_hub(claude("/a"), LaneMeta {}, m_start);
    m_lanes.born(codex("/b"), LaneMeta {}, {}, m_start);
    m_lanes.born(myrd("gone"), LaneMeta {}, {}, m_start);
    m_lanes.born(myrd("c"), LaneMeta {}, {}, m_start);
    // Nothing sweeps here, so the gone lane is still in the list and cycling itself has to pass
    // over it.
    m_lanes.gone(myrd("gone"), m_start);
    std::vector<std::optional<LaneKey>> focus;
    // Having no focus is one stop on the ring. Three live lanes plus that stop make four, so the
    // fifth step is back at the first lane.
    for (int step = 0; step < 5; ++step) {
        m_lanes.cycle(+1);
        focus.push_back(m_lanes.focus());
    }
    EXPECT_EQ(focus,
        (std::vector<std::optional<LaneKey>> {
            claude("/a"), codex("/b"), myrd("c"), std::nullopt, claude("/a") }));
    m_lanes.set_focus(std::nullopt);
    // Stepping back from no focus wraps to the last live lane.
    m_lanes.cycle(-1);
    EXPECT_EQ(m_lanes.focus(), myrd("c"));

    EXPECT_EQ(m_lanes.weight(0), 0.25f) << "the hub lane too";
    EXPECT_EQ(m_lanes.weight(*m_lanes.index(myrd("c"))), 1.0f);
    const uint64_t revision = m_lanes.revision();
    m_lanes.set_focus(myrd("c"));
    EXPECT_EQ(m_lanes.revision(), revision);
}

TEST_F(LanesTest, ThePrimaryLaneIsTheBusyOne)
{
    m_lanes.born(codex("/a"), LaneMeta {}, {}, m_start);
    m_lanes.born(codex("/b"), LaneMeta {}, {}, m_start);
    m_lanes.born(codex("/c"), LaneMeta {}, {}, m_start);
    // The hub stays primary while it was lit less than 20 s ago, whatever the other lanes do.
    light(0, milliseconds(19'900));
    EXPECT_EQ(m_lanes.primary(), 0u) << "lit 19.9 s ago";
    light(1, milliseconds(0), 500);
    light(2, milliseconds(0), 900);
    // Lit but without an evidence time, so it must lose to the lanes at 500 and 900 although it
    // comes last.
    light(3, milliseconds(0));
    // 19.9 s + 0.1 s reaches the limit exactly, and at 20 s the hub no longer counts as active.
    m_lanes.lanes()[0].brain.tick(milliseconds(100));
    EXPECT_EQ(m_lanes.primary(), 2u) << "at 20 s the other lane with the newest evidence";

    light(1, milliseconds(0), 900);
    EXPECT_EQ(m_lanes.primary(), 2u) << "the later of two lanes with equal evidence";
    m_lanes.gone(codex("/b"), m_start);
    // Lane 2 needs no tick, because being gone rules it out even though its brain was just lit.
    // With lanes 1 and 3 timed out as well, the choice falls back to the hub, itself long
    // inactive.
    m_lanes.lanes()[1].brain.tick(std::chrono::seconds(20));
    m_lanes.lanes()[3].brain.tick(std::chrono::seconds(20));
    EXPECT_EQ(m_lanes.primary(), 0u) << "with no other active lane";
}

TEST_F(LanesTest, MovingTheHubKeepsThePreviousSession)
{
    m_lanes.reset_hub(claude("/h"), titled("H"), m_start);
    m_lanes.born(codex("/a"), LaneMeta {}, {}, m_start);
    m_lanes.set_focus(codex("/a"));
    light(0, milliseconds(0));

    // The session moving in already had a lane of its own. That lane is removed and the old hub
    // session becomes an ordinary one, so the count stays at two. The old hub key is returned, and
    // the focus on the moved session is cleared.
    EXPECT_EQ(m_lanes.move_hub(codex("/a"), LaneMeta {}, m_start), claude("/h"));
    ASSERT_EQ(m_lanes.lanes().size(), 2u);
    EXPECT_EQ(m_lanes.lanes()[0].key, codex("/a"));
    EXPECT_TRUE(m_lanes.lanes()[0].hub);
    EXPECT_EQ(m_lanes.lanes()[1].key, claude("/h"));
    EXPECT_FALSE(m_lanes.lanes()[1].hub);
    EXPECT_TRUE(m_lanes.lanes()[1].brain.last_lit) << "the old hub lane keeps its history";
    EXPECT_FALSE(m_lanes.focus());

    light(0, milliseconds(0));
    // Moving to the session already shown leaves no previous one to return or keep as a lane, but
    // it still replaces the brain.
    EXPECT_EQ(m_lanes.move_hub(codex("/a"), LaneMeta {}, m_start), std::nullopt);
    EXPECT_EQ(m_lanes.lanes().size(), 2u);
    EXPECT_FALSE(m_lanes.lanes()[0].brain.last_lit) << "a fresh brain for the same session";
}

TEST_F(LanesTest, ResettingTheHubDropsItsOldFocus)
{
    m_lanes.reset_hub(claude("/old"), LaneMeta {}, m_start);
    m_lanes.born(claude("/new"), LaneMeta {}, {}, m_start);
    m_lanes.set_focus(claude("/old"));
    // Unlike a move, a reset keeps no lane for the old session, so a focus on it would point at
    // nothing.
    m_lanes.reset_hub(claude("/new"), LaneMeta {}, m_start);
    EXPECT_FALSE(m_lanes.focus());
    EXPECT_EQ(m_lanes.lanes().size(), 1u) << "no second lane of the hub's session";

    m_lanes.born(claude("/next"), LaneMeta {}, {}, m_start);
    m_lanes.set_focus(claude("/next"));
    m_lanes.reset_hub(claude("/next"), LaneMeta {}, m_start);
    // The focus survives when its session becomes the hub's, because the hub lane now has that
    // key.
    EXPECT_EQ(m_lanes.focus(), claude("/next"));
}

} // namespace
} // namespace rarar::lanes
