/*
 * These tests feed a PlanTracker timed evidence and check how much of the time between counts as
 * active. The gap before each new piece of evidence becomes an interval, cut to a cap that running
 * work raises, and active_between adds up the parts of those intervals inside its bounds. The turn
 * state decides whether a gap counts at all, so the order of set_turn and evidence calls matters.
 */
#include "plan_view/model_tracker.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace plan_view::model {
namespace {

using live_diff::transcript::shared_text;

constexpr int64_t T0 = 1'700'000'000'000; // 10:00:00 of some day
constexpr int64_t MINUTE_MS = 60'000;

PlanTracker busy_tracker()
{
    PlanTracker tracker(AgentKind::Claude);
    SessionInfo info;
    info.id = shared_text("s");
    tracker.reset(info);
    // Evidence in a turn that is asking the user or has ended adds no interval by itself, so the
    // tests start from a busy one.
    tracker.set_turn(TurnState::Busy);
    return tracker;
}

TEST(ActiveTime, PausesCountUpToTheCap)
{
    PlanTracker tracker = busy_tracker();
    tracker.evidence(T0, false);
    tracker.evidence(T0 + 3 * MINUTE_MS, false);
    ASSERT_EQ(tracker.intervals().size(), 1u);
    EXPECT_EQ(tracker.active_between(T0, T0 + 3 * MINUTE_MS, T0 + 3 * MINUTE_MS), 180'000);
    // The gap is 17 minutes but only its last 5 count, so the new interval starts at minute 15 and
    // does not join the first one. The total is 3 + 5 = 8 minutes, or 480'000 ms.
    tracker.evidence(T0 + 20 * MINUTE_MS, false);
    ASSERT_EQ(tracker.intervals().size(), 2u);
    EXPECT_EQ(tracker.intervals()[1], std::pair(T0 + 15 * MINUTE_MS, T0 + 20 * MINUTE_MS));
    EXPECT_EQ(tracker.active_between(T0, T0 + 20 * MINUTE_MS, T0 + 20 * MINUTE_MS), 480'000);
    // Bounds inside intervals count only their part.
    EXPECT_EQ(
        tracker.active_between(T0 + MINUTE_MS, T0 + 16 * MINUTE_MS, T0 + 20 * MINUTE_MS), 3 * MINUTE_MS);
}

TEST(ActiveTime, RunningWorkRaisesTheCap)
{
    struct Case {
        const char* name;
        std::function<void(PlanTracker&)> open;
        int64_t expected;
    };
    // No case calls evidence at T0, yet the first 3 minutes are expected to count, so opening the
    // work must itself mark T0. The 17 minute gap that follows then counts in full with running
    // work, giving 20 minutes, or for 5 minutes without it, giving 8.
    const Case cases[] = {
        { "background task", [](PlanTracker& t) { t.task_started(shared_text("bg"), T0); }, 20 * MINUTE_MS },
        { "open tool call",
            [](PlanTracker& t) {
                t.tool_started(shared_text("x"), shared_text("Bash"), std::nullopt, T0, false);
            },
            20 * MINUTE_MS },
        { "open question",
            [](PlanTracker& t) {
                t.tool_started(shared_text("q"), shared_text("AskUserQuestion"), std::nullopt, T0, false);
                // Even with the turn set back to Busy, an open question does not raise the cap.
                t.set_turn(TurnState::Busy);
            },
            3 * MINUTE_MS + 5 * MINUTE_MS },
        { "open call 33rd from the end",
            [](PlanTracker& t) {
                t.tool_started(shared_text("x"), shared_text("Bash"), std::nullopt, T0, false);
                // With these 32 finished calls after it, the open one is 33rd from the end and no
                // longer raises the cap.
                for (int i = 0; i < 32; ++i) {
                    const std::string id = "d" + std::to_string(i);
                    t.tool_started(shared_text(id), shared_text("Read"), std::nullopt, T0, false);
                    t.tool_ended(shared_text(id), T0, false);
                }
            },
            3 * MINUTE_MS + 5 * MINUTE_MS },
    };
    for (const Case& c : cases) {
        PlanTracker tracker = busy_tracker();
        c.open(tracker);
        tracker.evidence(T0 + 3 * MINUTE_MS, false);
        tracker.evidence(T0 + 20 * MINUTE_MS, false);
        EXPECT_EQ(tracker.active_between(T0, T0 + 20 * MINUTE_MS, T0 + 20 * MINUTE_MS), c.expected) << c.name;
    }
}

TEST(ActiveTime, OnlyWorkingTurnsAddTime)
{
    PlanTracker tracker = busy_tracker();
    tracker.evidence(T0, false);
    tracker.set_turn(TurnState::AskingUser);
    // Time spent waiting for the user is not active, but the last evidence still moves on, so a
    // later gap is measured from here and not from T0.
    tracker.evidence(T0 + MINUTE_MS, false);
    EXPECT_TRUE(tracker.intervals().empty());
    EXPECT_EQ(tracker.last_main(), T0 + MINUTE_MS);
    tracker.set_turn(TurnState::TurnEnded);
    tracker.evidence(T0 + 2 * MINUTE_MS, false);
    EXPECT_TRUE(tracker.intervals().empty());
    // The true flag makes the gap count although the turn has ended. Only the minute since the
    // previous evidence is added.
    tracker.evidence(T0 + 3 * MINUTE_MS, true);
    ASSERT_EQ(tracker.intervals().size(), 1u);
    EXPECT_EQ(tracker.intervals()[0], std::pair(T0 + 2 * MINUTE_MS, T0 + 3 * MINUTE_MS));
    // Older evidence adds nothing but may move the start earlier.
    tracker.evidence(T0 - MINUTE_MS, true);
    EXPECT_EQ(tracker.intervals().size(), 1u);
    EXPECT_EQ(tracker.info().started, T0 - MINUTE_MS);
}

TEST(ActiveTime, OpenEndRisesWhileWorkingUpToTheCap)
{
    PlanTracker tracker = busy_tracker();
    tracker.evidence(T0, false);
    tracker.evidence(T0 + MINUTE_MS, false);
    // With no end given, time runs on to now while the turn works: 1 recorded minute plus the 2
    // since the last evidence. An hour later the open part stops at 5 minutes, and after the turn
    // ends it is gone.
    EXPECT_EQ(tracker.active_between(T0, std::nullopt, T0 + 3 * MINUTE_MS), 3 * MINUTE_MS);
    EXPECT_EQ(tracker.active_between(T0, std::nullopt, T0 + 60 * MINUTE_MS), MINUTE_MS + 5 * MINUTE_MS);
    tracker.set_turn(TurnState::TurnEnded);
    EXPECT_EQ(tracker.active_between(T0, std::nullopt, T0 + 3 * MINUTE_MS), MINUTE_MS);
}

TEST(ActiveTime, FinishedStepTimesSkipUntimedSteps)
{
    PlanTracker tracker = busy_tracker();
    tracker.evidence(T0, false);
    // Evidence 4 minutes apart is under the cap, so the whole span is active and the step times
    // below equal plain clock differences.
    tracker.evidence(T0 + 4 * MINUTE_MS, false);
    using live_diff::plan_records::ItemStatus;
    tracker.plan_op(1, T0,
        PlanOp { PlanOp::Replace { { PlanItem { shared_text("a"), ItemStatus::InProgress },
                                       PlanItem { shared_text("b"), ItemStatus::Pending } },
            {} } });
    // Each Advance completes the running step and starts the next: a runs from minute 0 to 2, b
    // from 2 to 3.
    tracker.plan_op(2, T0 + 2 * MINUTE_MS, PlanOp { PlanOp::Advance {} });
    tracker.plan_op(3, T0 + 3 * MINUTE_MS, PlanOp { PlanOp::Advance {} });
    // A completed step that never started has no entry.
    tracker.plan_op(4, T0 + 3 * MINUTE_MS,
        PlanOp { PlanOp::Replace { { PlanItem { shared_text("a"), ItemStatus::Completed },
                                       PlanItem { shared_text("z"), ItemStatus::Completed } },
            {} } });
    EXPECT_EQ(tracker.finished_step_times(tracker.runs()[0], T0 + 5 * MINUTE_MS),
        (std::vector<int64_t> { 2 * MINUTE_MS, MINUTE_MS }));
    // The changed list opened a second run, in which a keeps the 2 minutes it took in the first.
    EXPECT_EQ(tracker.finished_step_times(tracker.runs()[1], T0 + 5 * MINUTE_MS),
        (std::vector<int64_t> { 2 * MINUTE_MS }));
    EXPECT_EQ(tracker.earlier_step_times(tracker.runs(), T0 + 5 * MINUTE_MS).size(), 3u);
}

} // namespace
} // namespace plan_view::model
