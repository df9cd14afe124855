/*
 * Checks PlanTracker by calling its methods with explicit times, so no test depends on a clock.
 * The first group covers what is noted as events come in: goal, tool calls, checkpoints, document
 * and turn. The PlanReplay group feeds plan changes, given with an order number and a time, and
 * checks the runs of steps they lead to. The last test puts both together, since status() weighs
 * the turn, the newest run, helper activity and the time passed to it. The revision is checked
 * beside the state, because readers rely on it to notice a change.
 */
#include "plan_view/model_tracker.hpp"

#include <gtest/gtest.h>

namespace plan_view::model {
namespace {

using live_diff::transcript::shared_text;

// Times are in milliseconds, so 91'000 in the cases below is 91 seconds.
constexpr int64_t MINUTE = 60'000;

SharedText text(std::string value)
{
    return shared_text(std::move(value));
}

PlanItem item(std::string name, ItemStatus status = ItemStatus::Pending)
{
    return PlanItem { text(std::move(name)), status };
}

// A tracker whose session has an id. Without one status() answers NoSession whatever else has
// happened, so the status tests start from here.
PlanTracker session_tracker()
{
    PlanTracker tracker(AgentKind::Claude);
    SessionInfo info;
    info.id = text("s1");
    tracker.reset(info);
    return tracker;
}

std::vector<ItemStatus> statuses(const PlanRun& run)
{
    std::vector<ItemStatus> result;
    for (const Step& step : run.steps)
        result.push_back(step.status);
    return result;
}

TEST(PlanTracker, GoalIsTheFirstNonEmptyPrompt)
{
    PlanTracker tracker = session_tracker();
    // An empty prompt does not become the goal, so the next one can still take the place. "and
    // test it" comes too late, because a goal once set is kept.
    tracker.prompt(text(""), 1000);
    EXPECT_FALSE(tracker.info().goal);
    tracker.prompt(text("build the parser"), 2000);
    tracker.prompt(text("and test it"), 3000);
    ASSERT_TRUE(tracker.info().goal);
    EXPECT_EQ(**tracker.info().goal, "build the parser");
    EXPECT_EQ(tracker.turn(), TurnState::Busy);
}

TEST(PlanTracker, ResetKeepsAgentAndCountsOnTheRevision)
{
    PlanTracker tracker(AgentKind::Codex);
    tracker.prompt(text("x"), 1000);
    const uint64_t before = tracker.revision();
    tracker.reset(SessionInfo {});
    // The revision goes up by one and does not return to zero. A reader that remembers the old
    // number would otherwise miss the reset when the numbers happened to match.
    EXPECT_EQ(tracker.revision(), before + 1);
    EXPECT_EQ(tracker.agent(), AgentKind::Codex);
    EXPECT_EQ(tracker.turn(), TurnState::Quiet);
    EXPECT_FALSE(tracker.last_any());
}

TEST(PlanTracker, ToolStartWithoutTimeIsDropped)
{
    PlanTracker tracker = session_tracker();
    const uint64_t revision = tracker.revision();
    // Calls are kept in time order, so one without a time has no place. The whole event is
    // ignored: it adds no call, no revision, no busy turn and no evidence.
    tracker.tool_started(text("t1"), text("Bash"), std::nullopt, std::nullopt, false);
    EXPECT_TRUE(tracker.tools().empty());
    EXPECT_EQ(tracker.revision(), revision);
    EXPECT_EQ(tracker.turn(), TurnState::Quiet);
    EXPECT_FALSE(tracker.last_any());
}

TEST(PlanTracker, KnownToolIdOnlyUpdatesDetail)
{
    PlanTracker tracker = session_tracker();
    tracker.tool_started(text("t1"), text("Read"), std::nullopt, 1000, false);
    const uint64_t revision = tracker.revision();
    // A second start with a known id adds the missing detail to the first call. The start time
    // stays 1000, not 2000, and the revision does not move.
    tracker.tool_started(text("t1"), text("Read"), text("a.cpp"), 2000, false);
    ASSERT_EQ(tracker.tools().size(), 1u);
    EXPECT_EQ(**tracker.tools()[0].detail, "a.cpp");
    EXPECT_EQ(tracker.tools()[0].started, 1000);
    EXPECT_EQ(tracker.revision(), revision);
    // A repeat without a detail must not erase the one already known.
    tracker.tool_started(text("t1"), text("Read"), std::nullopt, 3000, false);
    EXPECT_EQ(**tracker.tools()[0].detail, "a.cpp");
}

TEST(PlanTracker, LateToolIsInsertedInTimeOrderAndStillFound)
{
    PlanTracker tracker = session_tracker();
    tracker.tool_started(text("a"), text("Read"), std::nullopt, 1000, false);
    tracker.tool_started(text("c"), text("Read"), std::nullopt, 3000, false);
    // Arrives last but belongs between 1000 and 3000, which moves "c" from index 1 to index 2. The
    // look-up by id must follow that shift.
    tracker.tool_started(text("b"), text("Read"), std::nullopt, 2000, false);
    // Has the same time as "c" and goes behind it, so equal times keep the order of arrival.
    tracker.tool_started(text("d"), text("Read"), std::nullopt, 3000, false);
    std::vector<std::string> order;
    for (const ToolCall& call : tracker.tools())
        order.push_back(*call.id);
    EXPECT_EQ(order, (std::vector<std::string> { "a", "b", "c", "d" }));
    // Ending "c" after the shift shows that its id leads to the right call: "c" gets the end time
    // and the failure, and its neighbour "d" stays open.
    tracker.tool_ended(text("c"), 3500, true);
    ASSERT_NE(tracker.find_tool("c"), nullptr);
    EXPECT_EQ(tracker.find_tool("c")->ended, 3500);
    EXPECT_TRUE(tracker.find_tool("c")->failed);
    EXPECT_FALSE(tracker.find_tool("d")->ended);
}

TEST(PlanTracker, TrimsToTheNewestFiveThousandCalls)
{
    PlanTracker tracker = session_tracker();
    // Adds t0 to t6000, which is 6001 calls. Keeping the newest 5000 drops the first 1001, t0 to
    // t1000, so t1001 is now at the front.
    for (int i = 0; i < 6001; ++i)
        tracker.tool_started(text("t" + std::to_string(i)), text("Read"), std::nullopt, 1000 + i, false);
    ASSERT_EQ(tracker.tools().size(), 5000u);
    EXPECT_EQ(*tracker.tools().front().id, "t1001");
    EXPECT_EQ(tracker.find_tool("t1000"), nullptr);
    ASSERT_NE(tracker.find_tool("t6000"), nullptr);
    EXPECT_EQ(*tracker.find_tool("t6000")->id, "t6000");
    // An end for a dropped call is evidence only.
    tracker.tool_ended(text("t5"), 999'999, false);
    EXPECT_EQ(tracker.last_any(), 999'999);
    EXPECT_EQ(tracker.tools().size(), 5000u);
}

TEST(PlanTracker, PlanProposalEndsAsApprovedOrSentBack)
{
    for (bool failed : { false, true }) {
        PlanTracker tracker = session_tracker();
        tracker.tool_started(text("p"), text("ExitPlanMode"), std::nullopt, 1000, false);
        // Uses the id of the tool call started above. That id is what lets the end of the call
        // decide the proposal.
        tracker.exit_plan(text("p"), 1000);
        EXPECT_EQ(tracker.status(2000), Status::YourTurn);
        tracker.tool_ended(text("p"), 5000, failed);
        // A second end for the same call must not decide the proposal again, so there are two
        // checkpoints and not three.
        tracker.tool_ended(text("p"), 6000, failed);
        ASSERT_EQ(tracker.checkpoints().size(), 2u);
        EXPECT_EQ(tracker.checkpoints()[0].kind, CheckpointKind::PlanProposed);
        EXPECT_EQ(tracker.checkpoints()[1].kind,
            failed ? CheckpointKind::PlanSentBack : CheckpointKind::PlanApproved);
        EXPECT_EQ(tracker.turn(), TurnState::Busy);
    }
}

TEST(PlanTracker, QuestionMakesItYourTurnUntilAnswered)
{
    PlanTracker tracker = session_tracker();
    // Starting this tool is enough to make the tracker wait for the user; no separate call is
    // needed. The end of the same call gives the turn back.
    tracker.tool_started(text("q"), text("AskUserQuestion"), std::nullopt, 1000, false);
    EXPECT_EQ(tracker.status(1000), Status::YourTurn);
    // Activity while asking does not end the wait.
    tracker.activity(1500, true);
    EXPECT_EQ(tracker.turn(), TurnState::AskingUser);
    tracker.tool_ended(text("q"), 2000, false);
    EXPECT_EQ(tracker.status(2000), Status::Working);
}

TEST(PlanTracker, CheckpointsSkipRepeatsAndKeepTwoHundred)
{
    PlanTracker tracker = session_tracker();
    // A checkpoint is skipped when kind and text equal those of the one before. Here the second
    // "A" and the second Compaction go, and WrapUp stays because its kind differs, which leaves
    // three.
    tracker.checkpoint(CheckpointKind::Chapter, text("A"), 1000);
    tracker.checkpoint(CheckpointKind::Chapter, text("A"), 2000);
    tracker.checkpoint(CheckpointKind::WrapUp, text("A"), 3000);
    tracker.checkpoint(CheckpointKind::Compaction, std::nullopt, 4000);
    tracker.checkpoint(CheckpointKind::Compaction, std::nullopt, 5000);
    EXPECT_EQ(tracker.checkpoints().size(), 3u);

    PlanTracker full = session_tracker();
    // The texts differ so that none is skipped as a repeat. With 201 added and 200 kept, "0" is
    // dropped and "1" comes first.
    for (int i = 0; i < 201; ++i)
        full.checkpoint(CheckpointKind::Chapter, text(std::to_string(i)), i);
    ASSERT_EQ(full.checkpoints().size(), 200u);
    EXPECT_EQ(**full.checkpoints().front().text, "1");
}

TEST(PlanTracker, PullRequestIsRecordedOnce)
{
    PlanTracker tracker = session_tracker();
    tracker.pull_request(42, 1000);
    // The number is what identifies a pull request, so the later time does not make it a new
    // checkpoint.
    tracker.pull_request(42, 2000);
    ASSERT_EQ(tracker.checkpoints().size(), 1u);
    EXPECT_EQ(tracker.checkpoints()[0].kind, CheckpointKind::PullRequest);
    EXPECT_EQ(**tracker.checkpoints()[0].text, "#42");
}

TEST(PlanTracker, SetDocumentChangesOnlyOnADifferentDocument)
{
    PlanTracker tracker = session_tracker();
    tracker.set_document(PlanDocument { PlanDocument::File { text("/p.md") } });
    const uint64_t revision = tracker.revision();
    // The path is a newly made text object, so documents are compared by value and not by pointer.
    tracker.set_document(PlanDocument { PlanDocument::File { text("/p.md") } });
    EXPECT_EQ(tracker.revision(), revision);
    // The same string in another kind of document does count as a change.
    tracker.set_document(PlanDocument { PlanDocument::Inline { text("/p.md"), text("") } });
    EXPECT_EQ(tracker.revision(), revision + 1);
}

TEST(PlanReplay, ReplaceCarriesTimesOfUnchangedSteps)
{
    PlanTracker tracker = session_tracker();
    // The first argument is the order number used for replay and the second the time of the
    // change.
    tracker.plan_op(1, 1000,
        PlanOp { PlanOp::Replace { { item("a", ItemStatus::InProgress), item("b") }, text("first") } });
    // Replace closes the running run at 5000 and opens a second one. Step "a" has the same text in
    // both, so its start of 1000 is carried over, and being completed now it ends at 5000. Step
    // "b" is first in progress here and starts at 5000.
    tracker.plan_op(2, 5000,
        PlanOp { PlanOp::Replace {
            { item("a", ItemStatus::Completed), item("b", ItemStatus::InProgress) }, {} } });
    ASSERT_EQ(tracker.runs().size(), 2u);
    const PlanRun& old = tracker.runs()[0];
    EXPECT_EQ(old.ended, 5000);
    EXPECT_EQ(**old.title, "first");
    // Left behind with pending work: the open step stops but stays in progress.
    EXPECT_EQ(statuses(old), (std::vector<ItemStatus> { ItemStatus::InProgress, ItemStatus::Pending }));
    EXPECT_EQ(old.steps[0].ended, 5000);
    const PlanRun& now = tracker.runs()[1];
    EXPECT_EQ(now.steps[0].started, 1000);
    EXPECT_EQ(now.steps[0].ended, 5000);
    EXPECT_EQ(now.steps[1].started, 5000);
}

TEST(PlanReplay, SnapshotRewritesInPlaceOrStartsANewRun)
{
    PlanTracker tracker = session_tracker();
    // The three snapshots share order 0, so changes of equal order are applied as they came in.
    tracker.plan_op(0, 1000,
        PlanOp {
            PlanOp::Snapshot { { item("a", ItemStatus::InProgress), item("b"), item("c"), item("d") } } });
    // Two of four texts shared: 2 × 2 ≥ 4, the run goes on.
    tracker.plan_op(0, 2000,
        PlanOp { PlanOp::Snapshot { { item("a", ItemStatus::Completed), item("b", ItemStatus::InProgress),
            item("x"), item("y") } } });
    // Rewriting in place keeps what is known of a shared step: "a" still starts at 1000 and ends
    // at 2000, when it is first seen completed. "x" takes the place of "c" in the same run.
    ASSERT_EQ(tracker.runs().size(), 1u);
    const PlanRun& run = tracker.runs()[0];
    EXPECT_EQ(run.steps[0].started, 1000);
    EXPECT_EQ(run.steps[0].ended, 2000);
    EXPECT_EQ(run.steps[1].started, 2000);
    EXPECT_EQ(*run.steps[2].text, "x");
    // One of four: a new run, the old one closed.
    tracker.plan_op(0, 3000, PlanOp { PlanOp::Snapshot { { item("b"), item("p"), item("q"), item("r") } } });
    ASSERT_EQ(tracker.runs().size(), 2u);
    EXPECT_EQ(tracker.runs()[0].ended, 3000);
    // Step "b" was in progress in the old run, but it is pending in the new one and so has no
    // start time.
    EXPECT_FALSE(tracker.runs()[1].steps[0].started);
}

TEST(PlanReplay, WrapUpWithPendingStepsOnlyRecordsTheCheckpoint)
{
    PlanTracker tracker = session_tracker();
    tracker.plan_op(
        1, 1000, PlanOp { PlanOp::Replace { { item("a", ItemStatus::InProgress), item("b") }, {} } });
    // Step "b" is still pending, so the wrap-up does not finish the plan. The steps and the open
    // run stay as they are, while the tracker is marked as wrapped and gets a checkpoint.
    tracker.wrap_up(2, text("done for now"), std::nullopt, true, 2000);
    EXPECT_EQ(statuses(tracker.runs()[0]),
        (std::vector<ItemStatus> { ItemStatus::InProgress, ItemStatus::Pending }));
    EXPECT_FALSE(tracker.runs()[0].ended);
    EXPECT_TRUE(tracker.wrapped());
    EXPECT_EQ(tracker.checkpoints().back().kind, CheckpointKind::WrapUp);

    PlanTracker finished = session_tracker();
    finished.plan_op(1, 1000,
        PlanOp { PlanOp::Replace {
            { item("a", ItemStatus::Completed), item("b", ItemStatus::InProgress) }, {} } });
    // Nothing is pending here and "b" is merely in progress, so the wrap-up completes it and ends
    // the run at 2000.
    finished.wrap_up(2, text("all done"), std::nullopt, false, 2000);
    EXPECT_EQ(statuses(finished.runs()[0]),
        (std::vector<ItemStatus> { ItemStatus::Completed, ItemStatus::Completed }));
    EXPECT_EQ(finished.runs()[0].ended, 2000);
}

TEST(PlanReplay, StepReportMovesTheCurrentStep)
{
    // Builds a checklist of the given length and then reports step 3 of 5 for it. Just the fifth
    // step, index 4, starts in progress, so a checklist of four is pending throughout.
    auto run_of = [](size_t steps) {
        PlanTracker tracker = session_tracker();
        tracker.add_plan_tool(text("plan"));
        std::vector<PlanItem> items;
        for (size_t i = 0; i < steps; ++i)
            items.push_back(
                item("s" + std::to_string(i), i == 4 ? ItemStatus::InProgress : ItemStatus::Pending));
        tracker.plan_op(1, 1000, PlanOp { PlanOp::Replace { items, {} } });
        tracker.step_report(text("plan"), 2, 2000, 3, 5);
        return tracker;
    };
    // Step 3 of 5 means that indexes 0 and 1 are completed and index 2 is in progress. Index 4
    // lies beyond the current step, so it goes back to pending and loses its start time.
    PlanTracker five = run_of(5);
    EXPECT_EQ(statuses(five.runs()[0]),
        (std::vector<ItemStatus> { ItemStatus::Completed, ItemStatus::Completed, ItemStatus::InProgress,
            ItemStatus::Pending, ItemStatus::Pending }));
    EXPECT_FALSE(five.runs()[0].steps[4].started);
    // A total of 5 does not fit a checklist of 4 steps, so the report changes nothing.
    PlanTracker four = run_of(4);
    EXPECT_EQ(statuses(four.runs()[0]), std::vector<ItemStatus>(4, ItemStatus::Pending));

    PlanTracker unknown = session_tracker();
    unknown.plan_op(1, 1000, PlanOp { PlanOp::Replace { { item("a"), item("b") }, {} } });
    const size_t deltas = unknown.deltas().size();
    // The numbers fit the two steps, but "other" was never added as a plan tool, so no change is
    // even recorded.
    unknown.step_report(text("other"), 2, 2000, 1, 2);
    EXPECT_EQ(unknown.deltas().size(), deltas);
}

TEST(PlanReplay, AdvanceAndCompleteWalkTheChecklist)
{
    PlanTracker tracker = session_tracker();
    tracker.plan_op(1, 1000, PlanOp { PlanOp::Replace { { item("a"), item("b"), item("c") }, {} } });
    // With no step in progress, Advance begins the first one. The next Advance completes that step
    // and begins the one after it.
    tracker.plan_op(2, 2000, PlanOp { PlanOp::Advance {} });
    EXPECT_EQ(statuses(tracker.runs()[0]),
        (std::vector<ItemStatus> { ItemStatus::InProgress, ItemStatus::Pending, ItemStatus::Pending }));
    tracker.plan_op(3, 3000, PlanOp { PlanOp::Advance {} });
    EXPECT_EQ(statuses(tracker.runs()[0]),
        (std::vector<ItemStatus> { ItemStatus::Completed, ItemStatus::InProgress, ItemStatus::Pending }));
    // Step numbers count from 1: 2 completes "b", and the 3 after the list makes "c" the current
    // step. 9 and 0 are outside the list of three and are ignored.
    tracker.plan_op(4, 4000, PlanOp { PlanOp::Complete { { 2, 9, 0 }, 3 } });
    EXPECT_EQ(statuses(tracker.runs()[0]),
        (std::vector<ItemStatus> { ItemStatus::Completed, ItemStatus::Completed, ItemStatus::InProgress }));
    EXPECT_EQ(tracker.runs()[0].steps[1].ended, 4000);
    EXPECT_EQ(tracker.runs()[0].steps[2].started, 4000);
}

TEST(PlanReplay, LateChangeWithSmallerOrderIsReplayedFirst)
{
    PlanTracker tracker = session_tracker();
    // At this moment there is no run to advance. Once the Replace with order 5 arrives, both are
    // replayed by order: the list is made first, then Advance starts "a" at 2000, its own time and
    // not that of the late arrival.
    tracker.plan_op(10, 2000, PlanOp { PlanOp::Advance {} });
    tracker.plan_op(5, 1000, PlanOp { PlanOp::Replace { { item("a"), item("b") }, {} } });
    ASSERT_EQ(tracker.runs().size(), 1u);
    EXPECT_EQ(tracker.runs()[0].steps[0].status, ItemStatus::InProgress);
    EXPECT_EQ(tracker.runs()[0].steps[0].started, 2000);
}

TEST(PlanTrackerStatus, FollowsTurnRunsAndHelpers)
{
    const int64_t now = 100 * MINUTE;
    struct Case {
        const char* name;
        bool wrapped;
        int runs; // 0 none, 1 unfinished, 2 all completed
        // How long before `now` the subagent was last heard of; without a value there was no such
        // evidence.
        std::optional<int64_t> subagent_ago;
        Status expected;
    };
    // Subagent evidence 60 seconds old still means Working, and at 91 seconds it no longer does.
    // From there the run decides between Paused, Done and Idle, and a wrap-up turns the unfinished
    // case and the one without a run into YourTurn.
    const Case cases[] = {
        { "subagent 60 s ago", false, 1, 60'000, Status::Working },
        { "unfinished", false, 1, 91'000, Status::Paused },
        { "all completed", false, 2, 91'000, Status::Done },
        { "no run", false, 0, 91'000, Status::Idle },
        { "wrapped unfinished", true, 1, 91'000, Status::YourTurn },
        { "wrapped completed", true, 2, 91'000, Status::Done },
        { "wrapped no run", true, 0, std::nullopt, Status::YourTurn },
    };
    for (const Case& c : cases) {
        PlanTracker tracker = session_tracker();
        // The prompt, the plan and the activity are ten minutes old or more, so the subagent
        // evidence is the one recent sign of work.
        tracker.prompt(text("go"), now - 11 * MINUTE);
        if (c.runs > 0) {
            const ItemStatus status = c.runs == 2 ? ItemStatus::Completed : ItemStatus::Pending;
            tracker.plan_op(1, now - 11 * MINUTE, PlanOp { PlanOp::Replace { { item("a", status) }, {} } });
        }
        tracker.activity(now - 10 * MINUTE, true);
        if (c.subagent_ago)
            tracker.evidence(now - *c.subagent_ago, true);
        tracker.set_wrapped(c.wrapped);
        EXPECT_EQ(tracker.status(now), c.expected) << c.name;
    }
    PlanTracker no_session(AgentKind::Claude);
    no_session.prompt(text("go"), 1000);
    EXPECT_EQ(no_session.status(2000), Status::NoSession);

    PlanTracker tasked = session_tracker();
    // A background task keeps the status at Working for a limited time. It counts at 119 minutes
    // but not at 121, and since this tracker has no run, the status falls to Idle.
    tasked.task_started(text("bg"), now - 119 * MINUTE);
    tasked.activity(now - 10 * MINUTE, true);
    EXPECT_EQ(tasked.status(now), Status::Working);
    EXPECT_EQ(tasked.status(now + 2 * MINUTE), Status::Idle);
}

} // namespace
} // namespace plan_view::model
