/*
 * Feeds made-up session events to the agent roster, the edit log and the session follower built on
 * the roster, then checks what comes out: names, moves, trails, task logs and the subject of the
 * cards. A lane has to be born before events reach it, since live takes a lane index while gone
 * and task_log take the key. Two clocks run side by side: instants counted from t0 are passed in
 * by hand, so no test sleeps, and events carry their own millisecond stamps. Those stamps decide
 * what is old, while the instants drive fading, refreshing and parting.
 */
#include "canvas/agents/roster.hpp"
#include "canvas/tests/agents/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace canvas::agents {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using rarar::lanes::LaneMeta;

LaneKey claude(std::string path)
{
    return LaneKey { LaneKey::Claude { std::move(path) } };
}

LaneMeta titled(std::string title)
{
    LaneMeta meta;
    meta.title = shared_text(std::move(title));
    return meta;
}

struct RosterTest : ::testing::Test {
    // Has to stay above roster: members are initialised in the order of their declaration, and
    // roster is built from t0.
    Instant t0 = Instant::now();
    Roster roster { t0 };

    // Registers a session the way the tests need it and returns the lane's index for later live
    // calls. The lookup is dereferenced without a check because the line before has just created
    // the lane.
    size_t born(const LaneKey& key, LaneMeta meta = {}, std::vector<SessionEvent> backlog = {})
    {
        roster.lanes.born(key, std::move(meta), backlog, t0);
        return *roster.lanes.index(key);
    }
};

TEST_F(RosterTest, MembersAreNamedByTitleOnlyWhileTheirKindIsShared)
{
    // Two Claude lanes and one Codex lane: the shared kind forces titles on the first two, while
    // the single Codex lane shows its kind's name although it has a title too.
    size_t a = born(claude("/s/a.jsonl"), titled("Refactor parser"));
    born(claude("/s/b.jsonl"), titled("Docs"));
    born(LaneKey { LaneKey::Codex { "/r/c.jsonl" } }, titled("Codex work"));
    std::vector<Member> members = roster.members();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].name, "Refactor parser");
    EXPECT_EQ(members[0].id, "claude:/s/a.jsonl");
    EXPECT_EQ(members[1].name, "Docs");
    EXPECT_EQ(members[2].name, "Codex");
    EXPECT_EQ(members[2].kind, 1);
    // With one Claude lane left the plain kind name is enough again. Names are worked out on each
    // request, so the same lane switches without being touched, and it switches back once d.jsonl
    // is born below.
    roster.gone(claude("/s/b.jsonl"), t0);
    members = roster.members();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "Claude Code");
    EXPECT_EQ(Roster::name(roster.lanes, a), "Claude Code");

    // This title has 30 characters; the listed name keeps the first 22 and adds an ellipsis,
    // without the blank that would stand before it.
    born(claude("/s/d.jsonl"), titled("An overly long session title!!"));
    EXPECT_EQ(Roster::name(roster.lanes, a), "Refactor parser");
    EXPECT_EQ(roster.members().back().name, "An overly long session\u2026");
}

TEST_F(RosterTest, ATentativeRowWaitsForTheCallsDetailWhichMovesThePointer)
{
    size_t lane = born(claude("/s/a.jsonl"));
    // The call's id is known here but not yet its file. The row goes into the trail as tentative,
    // and no move is returned, so the pointer does not travel for a target that may still change.
    std::vector<SessionEvent> opened { activity(ActivityKind::Reading, at(1000), "Read", "t1") };
    EXPECT_TRUE(roster.live(lane, opened, t0).empty());
    ASSERT_EQ(roster.trail(3).size(), 1u);
    EXPECT_EQ(roster.trail(3).front().label, "reading");
    EXPECT_TRUE(roster.trail(3).front().tentative);

    // The detail finds the open call by its id, t1. Only now is a move returned; its label has
    // just the last part of the path, while the intent keeps the full path.
    std::vector<SessionEvent> refined { detail("t1", "/src/lib/parser.rs", at(1001)) };
    std::vector<Move> moves = roster.live(lane, refined, t0 + 1s);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].agent, "claude:/s/a.jsonl");
    EXPECT_EQ(moves[0].intent.label, "reading parser.rs");
    EXPECT_EQ(moves[0].intent.file, "/src/lib/parser.rs");
    EXPECT_EQ(moves[0].name, "Claude Code");
    // Still one row: the detail completed the tentative row in place instead of adding a second
    // one.
    ASSERT_EQ(roster.trail(3).size(), 1u);
    EXPECT_EQ(roster.trail(3).front().label, "reading parser.rs");
    EXPECT_FALSE(roster.trail(3).front().tentative);

    // The call ends: a detail for it now moves nothing.
    (void)roster.live(lane, std::vector { tool_done("t1", at(1002)) }, t0 + 2s);
    EXPECT_TRUE(roster.live(lane, std::vector { detail("t1", "/x.rs", at(1003)) }, t0 + 3s).empty());
}

TEST_F(RosterTest, TrailsKeepSixRowsAndRefreshARepeatedOne)
{
    size_t lane = born(claude("/s/a.jsonl"));
    // Files f0 to f7 make eight rows for a trail of six, so f0 and f1 drop off the old end and the
    // rows run from f7 down to f2.
    for (int index = 0; index < 8; ++index)
        (void)roster.live(
            lane, std::vector { edit("/f" + std::to_string(index) + ".rs", {}, at(100 + index)) }, t0);
    // Held by reference on purpose: the checks after the next live call read the same trail again
    // and must see its change.
    const auto& rows = roster.trail(3);
    ASSERT_EQ(rows.size(), Roster::TRAIL_ROWS);
    EXPECT_EQ(rows.front().label, "editing f7.rs");
    EXPECT_EQ(rows.back().label, "editing f2.rs");
    (void)roster.live(lane, std::vector { edit("/f7.rs", {}, at(200)) }, t0 + 5s);
    EXPECT_EQ(rows.size(), Roster::TRAIL_ROWS);
    // Editing f7 again matches the front row, so that row gets the new time and nothing older is
    // pushed out.
    EXPECT_EQ(rows.front().at, t0 + 5s);
}

TEST_F(RosterTest, AReplayedBacklogMovesNothingButTheBrainSeesIt)
{
    size_t lane = born(claude("/s/a.jsonl"));
    // This prompt sets the mark at 5000 for the agent; what follows is judged against it.
    EXPECT_EQ(roster.live(lane, std::vector { prompt(at(5000)) }, t0).size(), 1u);
    const size_t rows = roster.trail(0).size();
    const size_t seen = roster.lanes.lanes()[lane].brain.timeline.size();
    // Both stamps, 4000 and 4500, lie below the mark. No move or trail row comes of them, yet the
    // brain's timeline still grows, so the filter sits in front of the announcements and not in
    // front of the brain.
    std::vector<SessionEvent> older { activity(ActivityKind::Thinking, at(4000)), prompt(at(4500)) };
    EXPECT_TRUE(roster.live(lane, older, t0 + 1s).empty());
    EXPECT_EQ(roster.trail(0).size(), rows);
    EXPECT_GT(roster.lanes.lanes()[lane].brain.timeline.size(), seen);
    // Older events must not pull the mark back to 4500, or history already passed would be
    // announced again.
    EXPECT_EQ(roster.since.at("claude:/s/a.jsonl"), 5000);
    // Events of the same time as the newest announced still show.
    EXPECT_EQ(
        roster.live(lane, std::vector { activity(ActivityKind::Thinking, at(5000)) }, t0 + 2s).size(), 1u);
}

TEST_F(RosterTest, AHelpersMovesCarryItsOwnIdNameAndParent)
{
    // The second argument of at marks an event as a helper's. Helper events arrive on the lane of
    // the main agent and are told apart only by that mark, which adds the suffix to the id and the
    // name and fills in the parent.
    size_t lane = born(claude("/s/a.jsonl"));
    std::vector<Move> moves
        = roster.live(lane, std::vector { activity(ActivityKind::Thinking, at(10, true)) }, t0);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].agent, "claude:/s/a.jsonl#helper");
    EXPECT_EQ(moves[0].name, "Claude Code helper");
    EXPECT_EQ(moves[0].parent, "claude:/s/a.jsonl");
    EXPECT_TRUE(moves[0].intent.helper);
    // The same lane without the mark speaks for the main agent again, so no parent is set.
    moves = roster.live(lane, std::vector { activity(ActivityKind::Thinking, at(11)) }, t0);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_FALSE(moves[0].parent);
}

TEST_F(RosterTest, AGoneAgentTakesItsCallsAndTaskLogWithIt)
{
    const LaneKey key = claude("/s/a.jsonl");
    size_t lane = born(key);
    (void)roster.live(lane,
        std::vector { activity(ActivityKind::Running, at(1), "Bash", "t1"),
            activity(ActivityKind::Reading, at(2, true), "Read", "t2"),
            shell("sleep 9", std::nullopt, at(3), true) },
        t0);
    // The open calls are t1 of the main agent and t2 of its helper. The shell event counts in the
    // task log instead, which is why the numbers are two and one.
    EXPECT_EQ(roster.calls.size(), 2u);
    EXPECT_EQ(roster.task_log(key).second.size(), 1u);
    roster.gone(key, t0 + 1s);
    EXPECT_TRUE(roster.calls.empty());
    // Asking for the log of a departed agent is allowed and gives an empty one.
    EXPECT_EQ(roster.task_log(key).second.size(), 0u);
    EXPECT_TRUE(roster.members().empty());
    // Membership ends at once with gone, but the lane itself is removed by a tick, here one 300 ms
    // later.
    roster.tick(t0 + 1s + 300ms, 300ms, 0);
    EXPECT_FALSE(roster.lanes.index(key));
}

TEST_F(RosterTest, WithNoLiveSessionTheCardsFollowTheHubLane)
{
    CardSubject subject = roster.card_subject(std::nullopt, std::nullopt);
    // Compares addresses, not contents: the subject points at the roster's own lane 0, which
    // exists before any session is born.
    EXPECT_EQ(subject.lane, &roster.lanes.lanes()[0]);
    EXPECT_EQ(subject.who.lanes, 0u);
    EXPECT_FALSE(subject.key);
}

TEST_F(RosterTest, TheCardsFollowThePinnedAgentElseAWorkingOneElseTheNewest)
{
    const LaneKey a = claude("/s/a.jsonl");
    const LaneKey b = claude("/s/b.jsonl");
    // Hours after their prompts: an open turn alone no longer counts as working.
    roster.now_ms = 10'000'000;
    born(a, titled("A"), std::vector { prompt(at(1000)) });
    size_t lane_b = born(b, titled("B"), std::vector { prompt(at(2000)) });
    // Neither session works, so the choice falls to b, which was both born and prompted later.
    EXPECT_EQ(roster.card_subject(std::nullopt, std::nullopt).key, b);
    // The first argument is the pin and the second the subject shown now. The pin on a wins
    // although b is on show.
    EXPECT_EQ(roster.card_subject(std::string("claude:/s/a.jsonl"), b).key, a);
    EXPECT_TRUE(roster.card_subject(std::string("claude:/s/a.jsonl"), b).who.focused);
    EXPECT_EQ(roster.card_subject(std::nullopt, std::nullopt).who.lanes, 2u);

    (void)roster.live(*roster.lanes.index(a), std::vector { activity(ActivityKind::Thinking, at(3000)) }, t0);
    EXPECT_TRUE(roster.working(roster.lanes.lanes()[*roster.lanes.index(a)]));
    EXPECT_EQ(roster.card_subject(std::nullopt, std::nullopt).key, a);
    (void)roster.live(lane_b, std::vector { activity(ActivityKind::Thinking, at(3001)) }, t0);
    // Both work: the current subject stays.
    EXPECT_EQ(roster.card_subject(std::nullopt, b).key, b);
    // Called without a lane, working counts the lanes at work; called with one, it answers for
    // that lane alone.
    EXPECT_EQ(roster.working(), 2u);
}

// A session whose turn never closed (its transcript carries no end of turn) and that went quiet minutes
// ago still counts as working for half an hour; the cards leave it for a session that is acting now.
TEST_F(RosterTest, TheCardsLeaveAQuietOpenTurnForASessionActingNow)
{
    const LaneKey quiet = claude("/s/quiet.jsonl");
    const LaneKey busy = claude("/s/busy.jsonl");
    size_t lane_quiet = born(quiet, titled("Quiet"));
    size_t lane_busy = born(busy, titled("Busy"));
    // Sets the millisecond clock before the events come, so that their stamps around 1'000'000 are
    // current. Later ticks move both clocks together: 120 s here, and 1'000'000 to 1'120'000
    // there.
    roster.tick(t0, 0s, 1'000'000);
    (void)roster.live(lane_quiet,
        std::vector { prompt(at(1'000'000)), activity(ActivityKind::Editing, at(1'000'100), "Edit", "e1") },
        t0);
    // The busy lane was born later but has done nothing yet, so the working lane goes first.
    EXPECT_EQ(roster.card_subject(std::nullopt, std::nullopt).key, quiet);

    // Two minutes on, the quiet session shows no activity but its turn is open.
    roster.tick(t0 + 120s, 120s, 1'120'000);
    // Guards the point of the test: the last event is 119'900 ms old and the turn still counts as
    // work. Were it no longer working, the switch to the busy session below would prove nothing
    // about acting.
    ASSERT_TRUE(roster.working(roster.lanes.lanes()[lane_quiet]));
    EXPECT_EQ(roster.card_subject(std::nullopt, quiet).key, quiet) << "nothing else acts: it stays";

    (void)roster.live(lane_busy,
        std::vector { prompt(at(1'119'000)), activity(ActivityKind::Editing, at(1'119'500), "Edit", "e2") },
        t0 + 120s);
    // Being the current subject protects a lane only from rivals of equal standing. The busy
    // lane's last event is half a second old, so it outranks an open turn gone quiet.
    EXPECT_EQ(roster.card_subject(std::nullopt, quiet).key, busy);
    EXPECT_EQ(roster.card_subject(std::nullopt, std::nullopt).key, busy) << "acting beats lane order";
    EXPECT_EQ(roster.card_subject(std::string("claude:/s/quiet.jsonl"), busy).key, quiet) << "a pin wins";

    // Both act: the cards stay where they are.
    (void)roster.live(
        lane_quiet, std::vector { activity(ActivityKind::Reading, at(1'119'800), "Read", "r1") }, t0 + 120s);
    EXPECT_EQ(roster.card_subject(std::nullopt, busy).key, busy);
    // The same state gives two answers, depending only on the subject passed in. That keeps the
    // cards from jumping to and fro while both sessions act.
    EXPECT_EQ(roster.card_subject(std::nullopt, quiet).key, quiet);
}

TEST_F(RosterTest, TheMemoryGlowFollowsTheContextFill)
{
    size_t lane = born(claude("/s/a.jsonl"));
    auto& brain = roster.lanes.lanes()[lane].brain;
    brain.context_tokens = 150'000;
    const size_t memory = size_t(rarar::agent::Region::Memory);
    brain.model = "myrd-glm-5";
    // The same 150'000 tokens glow at 0.12 for this model name and at 0.6, five times as much, for
    // the next, so the fill depends on the model as well as on the count.
    EXPECT_NEAR(roster.glows()[memory].first, 0.12f, 1e-4);
    brain.model = "claude-opus";
    EXPECT_NEAR(roster.glows()[memory].first, 0.6f, 1e-4);
    EXPECT_EQ(roster.glows()[memory].second, 0x7FD3FFu);
    // A running compaction flash changes the colour from the usual blue to white.
    brain.compaction_flash = 0.9f;
    EXPECT_EQ(roster.glows()[memory].second, 0xFFFFFFu);
}

TEST_F(RosterTest, TaskLogsGrowByNewEventsAndRestartOnADifferentHistory)
{
    const std::string key = "claude:/s/a.jsonl";
    auto started = [](int index) { return task("t" + std::to_string(index), TaskKind::Shell, at(index)); };
    // A prompt is no task event, and a history without tasks must not leave an empty log behind.
    roster.reconcile_tasks(key, std::vector { prompt(at(1)) });
    EXPECT_FALSE(roster.task_logs.contains(key));

    roster.log_tasks(key, std::vector { started(1), started(2), started(3) });
    // This batch overlaps the last one. The prompt is skipped and tasks 1 to 3 are known already,
    // so only task 4 is added and the log is not restarted.
    roster.log_tasks(key, std::vector { started(1), prompt(at(4)), started(2), started(3), started(4) });
    EXPECT_EQ(roster.task_logs.at(key).events.size(), 4u);
    EXPECT_EQ(roster.task_logs.at(key).resets, 0u);

    // The four logged events are the start of this history, so the log is extended by the fifth
    // and keeps its reset count.
    roster.reconcile_tasks(key, std::vector { started(1), started(2), started(3), started(4), started(5) });
    EXPECT_EQ(roster.task_logs.at(key).events.size(), 5u);
    EXPECT_EQ(roster.task_logs.at(key).resets, 0u);
    // A history shorter than the log cannot be its continuation: the log is replaced and the reset
    // counted.
    roster.reconcile_tasks(key, std::vector { started(1), started(2) });
    EXPECT_EQ(roster.task_logs.at(key).events.size(), 2u);
    EXPECT_EQ(roster.task_logs.at(key).resets, 1u);
    // The length is the same as the log's, but the first event differs. Comparing sizes alone
    // would miss this restart.
    roster.reconcile_tasks(key, std::vector { started(9), started(2) });
    EXPECT_EQ(roster.task_logs.at(key).events.front(), started(9));
    EXPECT_EQ(roster.task_logs.at(key).resets, 2u);
}

TEST(EditLog, KeepsTheNewest300WithoutRepeatsOrLateMainEdits)
{
    EditLog log;
    std::vector<SessionEvent> edits;
    for (int index = 1; index <= 301; ++index)
        edits.push_back(edit("/f.rs", { uint32_t(index) }, at(index)));
    log.add("claude:/s", 0, "Claude Code", edits, true);
    // Numbers 1 to 301 were handed out and 300 notes are kept, so number 1 is the one that fell
    // out.
    ASSERT_EQ(log.notes.size(), 300u);
    EXPECT_EQ(log.notes.front().seq, 2u);
    EXPECT_EQ(log.notes.back().seq, 301u);
    for (size_t index = 1; index < log.notes.size(); ++index)
        EXPECT_EQ(log.notes[index].seq, log.notes[index - 1].seq + 1);

    // Again as a backlog: nothing new, and the first one is older than the newest logged.
    log.add("claude:/s", 0, "Claude Code", edits, false);
    // Also proves that skipped edits use up no number.
    EXPECT_EQ(log.seq, 301u);
    // The second add passes false for live; notes logged earlier keep the flag they came with.
    EXPECT_TRUE(log.notes.back().live);
}

TEST(EditLog, AHelpersLateEditsAreKeptUnderItsOwnId)
{
    EditLog log;
    log.add("codex:/r", 1, "Codex", std::vector { edit("/main.rs", { 1 }, at(500)) }, true);
    log.add("codex:/r", 1, "Codex", std::vector { edit("/helper.rs", { 1 }, at(100, true)) }, true);
    ASSERT_EQ(log.notes.size(), 2u);
    EXPECT_EQ(log.notes.back().key, "codex:/r#helper");
    EXPECT_EQ(log.notes.back().name, "Codex helper");
    EXPECT_EQ(log.notes.back().agent, live_diff::card::AgentKind::Codex);
    // The main agent's own older edit stays out.
    log.add("codex:/r", 1, "Codex", std::vector { edit("/old.rs", { 1 }, at(400)) }, true);
    // The last note in the log is the helper's, stamped 100, so an edit at 400 would pass against
    // that. It is refused because the main agent's edits are measured against its own newest, 500.
    EXPECT_EQ(log.notes.size(), 2u);
}

TEST(Agents, APreviouslyFollowedSessionPartsAfterTwentySeconds)
{
    using live_diff::tailer::TailEvent;
    const Instant t0 = Instant::now();
    Agents agents(nullptr, nullptr, t0);
    // Plays one switch of the followed session: the Following event names it, and the empty
    // History after it stands for a session without a backlog.
    auto follow = [&](std::string path, Instant now) {
        live_diff::sessions::SessionSummary summary;
        summary.path = path;
        summary.title = "Session " + path;
        std::vector<Move> moves;
        agents.followed(TailEvent { TailEvent::Following { summary } }, now, moves);
        agents.followed(TailEvent { TailEvent::History {} }, now, moves);
    };
    follow("/s/a.jsonl", t0);
    (void)agents.pump(t0, 0);
    // The follower appends its moves to a list owned by the caller, which starts empty here so
    // that the count below is exact.
    std::vector<Move> moves;
    agents.followed(TailEvent { TailEvent::Events { std::vector { prompt(at(10)) } } }, t0, moves);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].agent, "claude:/s/a.jsonl");

    // Following b at t0 + 1s starts the twenty seconds for a. At t0 + 20s only 19 have passed and
    // both are still members; at t0 + 21s the time is up.
    follow("/s/b.jsonl", t0 + 1s);
    (void)agents.pump(t0 + 1s, 0);
    EXPECT_EQ(agents.roster.members().size(), 2u);
    (void)agents.pump(t0 + 20s, 0);
    EXPECT_EQ(agents.roster.members().size(), 2u);
    (void)agents.pump(t0 + 21s, 0);
    ASSERT_EQ(agents.roster.members().size(), 1u);
    EXPECT_EQ(agents.roster.members()[0].id, "claude:/s/b.jsonl");
    // As with roster.gone, the membership ends first and the lane stays until a pump 300 ms later.
    EXPECT_TRUE(agents.roster.lanes.index(claude("/s/a.jsonl")));
    (void)agents.pump(t0 + 21s + 300ms, 0);
    EXPECT_FALSE(agents.roster.lanes.index(claude("/s/a.jsonl")));
}

} // namespace
} // namespace canvas::agents
