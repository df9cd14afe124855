/*
 * Checks TaskBoard as a state machine fed from three sides: transcript events through observe,
 * polled file news through apply_tail, and stop requests through mark_stopping and apply_stop.
 * Each test drives a fresh board from the fixture and reads the result back by task id. Times are
 * passed in as offsets from one start instant, so waits of seconds or half an hour are tested
 * without sleeping. Table tests reuse one id and reset the board before each case where earlier
 * state would interfere.
 */
#include "tasks/model.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

namespace tasks::model {
namespace {

using namespace std::chrono_literals;
using namespace tasks::testing;
using live_diff::transcript::TaskOutcome;
using platform::time::Instant;

class TaskBoardTest : public ::testing::Test {
protected:
    // An unknown id fails the expectation but still returns an empty task, so the checks after it
    // report their own failures instead of reading through a null pointer.
    const BackgroundTask& task(std::string_view id)
    {
        const BackgroundTask* found = board.find(id);
        EXPECT_TRUE(found) << id;
        static const BackgroundTask none;
        return found ? *found : none;
    }

    void update(tail::TailUpdate update, Instant at) { board.apply_tail({ std::move(update) }, at); }

    TaskBoard board;
    Instant start = Instant::now();
};

TEST_F(TaskBoardTest, CommandRecordsMeetTheirLaunchInEitherOrder)
{
    // The command comes first here and waits under its tool use id until the launch names the
    // task. Its first line becomes the title, ahead of the launch's description, and each record
    // keeps its own time.
    board.observe(shell_event("tu1", "npm run build\nsecond line", 1000));
    board.observe(start_event("b1", { .tool_use_id = "tu1", .description = "launch text", .time_ms = 2000 }));
    EXPECT_EQ(task("b1").title, "npm run build");
    EXPECT_EQ(task("b1").commanded_at, 1000);
    EXPECT_EQ(task("b1").launched_at, 2000);

    // The other order: the launch's description serves as the title until the command arrives. The
    // command's own description then wins over both, while the hash is taken from the command
    // text.
    board.observe(start_event("b2", { .tool_use_id = "tu2", .description = "from the launch" }));
    EXPECT_EQ(task("b2").title, "from the launch");
    board.observe(shell_event("tu2", "cargo test", 3000, "Run the tests"));
    EXPECT_EQ(task("b2").title, "Run the tests");
    EXPECT_EQ(task("b2").command_hash, live_diff::transcript::fnv1a64("cargo test"));

    // An unchanged revision proves that the board took nothing from the event, not merely that no
    // task appeared.
    uint64_t revision = board.revision();
    board.observe(shell_event("tu3", "ls", 1, std::nullopt, false));
    EXPECT_EQ(board.revision(), revision) << "a foreground command is ignored";
}

TEST_F(TaskBoardTest, RemembersOnly256Commands)
{
    // The loop runs from 0 to 256 and so sends 257 commands, one more than the board remembers.
    // Only the oldest, tu0, has to give way, which the two launches afterwards show.
    for (int i = 0; i <= 256; ++i)
        board.observe(shell_event("tu" + std::to_string(i), "cmd " + std::to_string(i)));
    board.observe(start_event("b0", { .tool_use_id = "tu0" }));
    board.observe(start_event("b1", { .tool_use_id = "tu1" }));
    EXPECT_FALSE(task("b0").command) << "the first command was evicted";
    EXPECT_EQ(task("b1").command, "cmd 1");
}

TEST_F(TaskBoardTest, CompletionsApplyOncePerIdOutcomeAndSummary)
{
    board.observe(start_event("b1"));
    board.observe(finish_event("b1", TaskOutcome::Completed, "ok", 0));
    EXPECT_EQ(task("b1").status, TaskStatus::Done);
    board.observe(shell_event("tu", "x")); // anything that changes the board between
    // The exit code is not part of what makes a notice new: this one differs only in its code 2
    // and is ignored, or the task would turn to Failed. A new summary makes the next notice count,
    // and code 2 then fails the task although the outcome is Completed.
    board.observe(finish_event("b1", TaskOutcome::Completed, "ok", 2));
    EXPECT_EQ(task("b1").exit_code, 0) << "the repeated notice changed nothing";
    board.observe(finish_event("b1", TaskOutcome::Completed, "again", 2));
    EXPECT_EQ(task("b1").status, TaskStatus::Failed);
    EXPECT_EQ(task("b1").summary, "again");
}

TEST_F(TaskBoardTest, CompletionStatusFollowsTheOutcome)
{
    struct Case {
        std::string_view name;
        TaskOutcome outcome;
        std::optional<int32_t> exit_code;
        bool stop_asked;
        TaskStatus status;
    };
    // A nonzero code turns Completed into Failed, but an unrecognised outcome with code 1 still
    // ends as Done. A failure after a requested stop counts as Stopped, since the stop is what
    // ended the task.
    const Case cases[] = {
        { "completed", TaskOutcome::Completed, 0, false, TaskStatus::Done },
        { "completed with code 2", TaskOutcome::Completed, 2, false, TaskStatus::Failed },
        { "failed", TaskOutcome::Failed, std::nullopt, false, TaskStatus::Failed },
        { "failed after a stop", TaskOutcome::Failed, std::nullopt, true, TaskStatus::Stopped },
        { "killed", TaskOutcome::Killed, std::nullopt, false, TaskStatus::Stopped },
        { "unrecognised", TaskOutcome::Unknown, 1, false, TaskStatus::Done },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses the id b1 again, so the board must forget the previous task and the
        // notices already applied to it.
        board.reset(std::nullopt);
        board.observe(start_event("b1"));
        if (c.stop_asked)
            board.mark_stopping("b1");
        board.observe(finish_event("b1", c.outcome, "s", c.exit_code));
        EXPECT_EQ(task("b1").status, c.status);
        EXPECT_FALSE(task("b1").stopping);
    }
}

TEST_F(TaskBoardTest, UnknownCompletionGuessesSubagentFromTheId)
{
    struct Case {
        std::string_view id;
        bool subagent;
    };
    // The first two ids mark the limit: an "a" with 12 characters after it is taken for a
    // subagent, with 11 it is not. The third has the full length but the wrong first letter. No
    // start event comes first, so the completion itself creates the task.
    const Case cases[] = { { "a123456789012", true }, { "a12345678901", false }, { "b123456789012", false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        board.observe(finish_event(c.id, TaskOutcome::Completed));
        EXPECT_EQ(task(c.id).subagent, c.subagent);
    }
}

TEST_F(TaskBoardTest, KeepsAtMost60FinishedAndLists20)
{
    board.observe(start_event("running"));
    // The 61 finished tasks are one too many, so t0 goes and 60 remain beside the running one,
    // which makes 61 in all.
    for (int i = 0; i < 61; ++i) {
        std::string id = "t" + std::to_string(i);
        board.observe(start_event(id, { .time_ms = 1000 + i }));
        // The last task finishes without a time. It stays on the board, but the listing puts it
        // behind the dated ones, so the 20 shown are t59 down to t40.
        board.observe(finish_event(id, TaskOutcome::Completed, "", std::nullopt,
            i == 60 ? std::nullopt : std::optional<int64_t>(5000 + i)));
    }
    EXPECT_FALSE(board.find("t0")) << "the first finished task was pruned";
    EXPECT_TRUE(board.find("running"));
    EXPECT_EQ(board.tasks().size(), 61u);
    auto listing = board.listed();
    ASSERT_EQ(listing.running.size(), 1u);
    ASSERT_EQ(listing.finished.size(), 20u);
    EXPECT_EQ(listing.finished[0]->id, "t59");
    EXPECT_EQ(listing.finished[19]->id, "t40");
}

TEST_F(TaskBoardTest, StopResultsBecomeNotes)
{
    struct Case {
        StopResult result;
        std::string note;
        TaskStatus status;
    };
    // A count above zero marks the task as stopped, while zero or an error text leaves it running
    // with only the note changed. The singular and the plural wording have a case each.
    const Case cases[] = {
        { size_t(1), "Stopped 1 process", TaskStatus::Stopped },
        { size_t(2), "Stopped 2 processes", TaskStatus::Stopped },
        { size_t(0), "Nothing was left to stop", TaskStatus::Running },
        { std::string("No process was found for this task"), "No process was found for this task",
            TaskStatus::Running },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        board.reset(std::nullopt);
        board.observe(start_event("b1"));
        board.mark_stopping("b1");
        EXPECT_EQ(task("b1").stop_note, "Stopping\u2026");
        board.apply_stop("b1", c.result);
        EXPECT_EQ(task("b1").stop_note, c.note);
        EXPECT_EQ(task("b1").status, c.status);
        EXPECT_FALSE(task("b1").stopping);
    }
}

TEST_F(TaskBoardTest, OutputLinesSetProgress)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> before;
        std::optional<output::ProgressHint> after;
    };
    // A compile count replaces a percentage or an empty hint but not a fraction, which also tells
    // how much is left. The count of compiled units rises in each case, whichever hint is shown.
    const Case cases[] = {
        { "fraction kept", "[1/4] start", output::Fraction { 1, 4 } },
        { "percent replaced", "at 10%", output::Compiled { 1 } },
        { "none replaced", std::nullopt, output::Compiled { 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.reset(std::nullopt);
        board.observe(start_event("b1"));
        if (c.before)
            update(tail::TailUpdate { .id = "b1", .lines = { *c.before } }, start);
        update(
            tail::TailUpdate {
                .id = "b1", .lines = { "  Compiling widgets" }, .partial = "  Compiling half" },
            start);
        EXPECT_EQ(task("b1").compiled, 1u) << "the unfinished line is not counted";
        EXPECT_EQ(task("b1").progress, c.after);
    }
    // Works on the board left by the last case, whose hint is a compile count, and shows that a
    // fraction replaces it.
    update(tail::TailUpdate { .id = "b1", .lines = { "[3/8] linking" } }, start);
    EXPECT_EQ(task("b1").progress, (output::ProgressHint { output::Fraction { 3, 8 } }));
}

TEST_F(TaskBoardTest, OutputRateFollowsTheFileSizeOverFiveSeconds)
{
    board.observe(start_event("b1"));
    // The size grows by 1000 bytes a second up to second 6 and then stands still. At second 8 it
    // is 6000, and five seconds earlier it was 3000, so the rate is 3000 / 5 = 600. The updates
    // without growth are what make the rate fall.
    for (int second = 0; second <= 8; ++second)
        update(tail::TailUpdate { .id = "b1", .size = uint64_t(second <= 6 ? second * 1000 : 6000) },
            start + std::chrono::seconds(second));
    EXPECT_FLOAT_EQ(task("b1").rate_history[5], 1000.f);
    EXPECT_FLOAT_EQ(task("b1").output_rate, 600.f) << "3000 bytes over the last 5 seconds";
    EXPECT_EQ(task("b1").output_bytes, 6000u);
}

TEST_F(TaskBoardTest, MissingOutputOrphansShellTasksOnly)
{
    board.observe(start_event("b1", { .output_file = "/tmp/none.output" }));
    board.observe(start_event("a1", { .subagent = true }));
    // Both tasks get the same news in one batch, so the different results come from the kind of
    // task alone.
    board.apply_tail({ tail::TailUpdate { .id = "b1", .missing = true },
                         tail::TailUpdate { .id = "a1", .missing = true } },
        start);
    EXPECT_EQ(task("b1").status, TaskStatus::Orphaned);
    EXPECT_TRUE(task("b1").ended_at);
    EXPECT_EQ(task("a1").status, TaskStatus::Running);
}

TEST_F(TaskBoardTest, WriterThatEndedFinishesByExitCodeOrOrphans)
{
    board.observe(start_event("done"));
    board.observe(start_event("quiet"));
    // Both writers are gone, but only the first left an exit code, which settles its status at
    // once. Without a code the task gets time for a completion notice: it still runs 9 seconds
    // after this report and is orphaned at 10.
    board.apply_tail({ tail::TailUpdate { .id = "done", .exit_code = 0, .alive = false },
                         tail::TailUpdate { .id = "quiet", .alive = false } },
        start);
    EXPECT_EQ(task("done").status, TaskStatus::Done);
    update(tail::TailUpdate { .id = "quiet", .alive = false }, start + 9s);
    EXPECT_EQ(task("quiet").status, TaskStatus::Running);
    update(tail::TailUpdate { .id = "quiet", .alive = false }, start + 10s);
    EXPECT_EQ(task("quiet").status, TaskStatus::Orphaned);
}

TEST_F(TaskBoardTest, FinishedSubagentWhoseTranscriptGrowsRunsAgain)
{
    board.reset(std::filesystem::path("/x/s.jsonl"));
    board.observe(start_event("a1", { .subagent = true }), start);
    board.observe(finish_event("a1", TaskOutcome::Completed, "done"), start);
    auto progress = [](uint64_t bytes, bool finished) {
        return tail::AgentProgress { .log_bytes = bytes, .finished = finished };
    };
    // The first size reported after the end becomes the mark that later growth is measured
    // against. Growth alone is not enough to revive the task: the meta file must not say finished,
    // and some time must have passed, so 200 bytes at 2 seconds change nothing while 300 bytes at
    // 3 seconds do.
    update(tail::TailUpdate { .id = "a1", .agent = progress(100, false) }, start + 1s);
    EXPECT_EQ(task("a1").log_bytes_at_end, 100u);
    update(tail::TailUpdate { .id = "a1", .agent = progress(200, true) }, start + 3s);
    EXPECT_NE(task("a1").status, TaskStatus::Running) << "the meta file says finished";
    update(tail::TailUpdate { .id = "a1", .agent = progress(200, false) }, start + 2s);
    EXPECT_NE(task("a1").status, TaskStatus::Running) << "not 2 whole seconds yet";
    update(tail::TailUpdate { .id = "a1", .agent = progress(300, false) }, start + 3s);
    EXPECT_EQ(task("a1").status, TaskStatus::Running);
    board.observe(finish_event("a1", TaskOutcome::Completed, "done"), start + 4s);
    EXPECT_EQ(task("a1").status, TaskStatus::Done) << "the same notice applies again after a revival";
}

TEST_F(TaskBoardTest, TargetsAndSpecsFollowTheTasks)
{
    // Subagent paths are derived from the session's transcript path, so before a session is set
    // there is none to give.
    EXPECT_FALSE(board.agent_log("a1"));
    board.reset(std::filesystem::path("/x/s.jsonl"));
    EXPECT_EQ(board.agent_log("a1"), std::filesystem::path("/x/s/subagents/agent-a1.jsonl"));
    board.observe(start_event("b1", { .output_file = "/tmp/b1.output", .time_ms = 5 }));
    board.observe(start_event("a1", { .subagent = true }), start);
    board.observe(start_event("b2"));
    board.observe(finish_event("b2", TaskOutcome::Completed));
    board.observe(finish_event("a1", TaskOutcome::Completed), start);

    // Three tasks are known but two are followed: b1 because it runs, and a1 because a finished
    // subagent may start again. The finished shell task b2 is left out. One second later a1
    // reaches its 1800 seconds and goes as well.
    auto targets = board.tail_targets(start + 1799s);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].output, std::filesystem::path("/tmp/b1.output"));
    EXPECT_FALSE(targets[0].finished);
    EXPECT_EQ(targets[1].agent_meta, std::filesystem::path("/x/s/subagents/agent-a1.meta.json"));
    EXPECT_TRUE(targets[1].finished);
    EXPECT_EQ(board.tail_targets(start + 1800s).size(), 1u)
        << "a finished subagent is followed for 30 minutes";

    // Only the running shell task has processes to look for; the subagent and the finished b2 give
    // no entry.
    auto specs = board.proc_specs();
    ASSERT_EQ(specs.size(), 1u);
    EXPECT_EQ(specs[0].id, "b1");
    EXPECT_EQ(specs[0].launched_at, 5);
    EXPECT_EQ(specs[0].output_file, "/tmp/b1.output") << "its processes are looked for by its own file";
}

} // namespace
} // namespace tasks::model
