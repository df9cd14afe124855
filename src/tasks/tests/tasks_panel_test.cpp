/*
 * Checks how a background task becomes a row of text, and how the state behind the panel samples,
 * rebuilds and stops tasks. Label and row tests call the formatting functions directly with a
 * fixed wall clock, so the expected times are exact. State tests feed events to the board, then
 * pump: a pump takes in finished work, rebuilds the view when it is due and hands back notices.
 * Processes come from a fake system that records what was terminated, so no real process is
 * touched.
 */
#include "tasks/rarar/tasks_panel.hpp"

#include "platform/temp_folder.hpp"
#include "support.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace rarar::tasks_panel {
namespace {

using namespace std::chrono_literals;
using namespace tasks::testing;
using platform::time::Instant;
using tasks::model::BackgroundTask;

// The wall clock for each row built here; task times are written as offsets from it.
constexpr int64_t NOW_MS = 1'700'000'000'000;

TEST(TaskLabels, ElapsedAndBytes)
{
    // Milliseconds are cut, not rounded, so 59'999 stays at 59 s. 93'789'000 ms is 93'789 s: 26
    // hours take 93'600, leaving 189 s, or 3:09. A negative span reads as zero.
    const std::pair<int64_t, std::string_view> elapsed[] = { { 59'999, "59s" }, { 60'000, "1:00" },
        { 3'599'999, "59:59" }, { 3'600'000, "1:00:00" }, { 93'789'000, "26:03:09" }, { -5, "0s" } };
    for (auto [ms, text] : elapsed)
        EXPECT_EQ(elapsed_label(ms), text) << ms;
    // KB and GB carry one decimal, MB is rounded to a whole number: 1'500'000 / 1'048'576 is 1.43
    // and gives 1 MB, 1'600'000 gives 1.53 and so 2 MB.
    const std::pair<uint64_t, std::string_view> sizes[] = { { 1023, "1023 B" }, { 1024, "1.0 KB" },
        { 1536, "1.5 KB" }, { 1'048'576, "1 MB" }, { 1'500'000, "1 MB" }, { 1'600'000, "2 MB" },
        { 1'073'741'824, "1.0 GB" }, { 1'610'612'736, "1.5 GB" } };
    for (auto [bytes, text] : sizes)
        EXPECT_EQ(bytes_label(bytes), text) << bytes;
}

class RowTest : public ::testing::Test {
protected:
    // A row needs two clocks: `now` is compared with Instants such as last_output, NOW_MS with
    // millisecond stamps such as commanded_at.
    TaskRowView row_of(const BackgroundTask& task) { return row(task, board, now, NOW_MS); }

    static BackgroundTask shell(TaskStatus status = TaskStatus::Running)
    {
        return BackgroundTask { .id = "b1", .title = "build", .status = status };
    }

    tasks::model::TaskBoard board;
    // Taken once per test, so an age such as `now - 29s` is exact however slowly the test runs.
    Instant now = Instant::now();
};

TEST_F(RowTest, StatusLineAndDetail)
{
    struct Case {
        std::string_view name;
        BackgroundTask task;
        std::string_view status_line, detail;
    };
    // Takes the task by value and returns the changed copy, which lets each table entry build its
    // task in place.
    auto with = [](BackgroundTask task, auto change) {
        change(task);
        return task;
    };
    const Case cases[] = {
        { "failed with a code",
            with(shell(TaskStatus::Failed),
                [](auto& t) {
                    // Both ends are known, so the time is their difference, 100'000 - 35'000 =
                    // 65'000 ms or 1:05, and does not depend on the current time.
                    t.launched_at = NOW_MS - 100'000;
                    t.ended_at = NOW_MS - 35'000;
                    t.exit_code = 2;
                }),
            "FAILED 2 \u00b7 1:05", "" },
        { "done with code 0",
            with(shell(TaskStatus::Done),
                [](auto& t) {
                    // Without a launch or end time the span runs from the command to NOW_MS. Exit
                    // code 0 is left out of the status line, and a finished task shows its total
                    // output instead of a rate.
                    t.commanded_at = NOW_MS - 65'000;
                    t.exit_code = 0;
                    t.output_bytes = 1536;
                }),
            "DONE 1:05", "1.5 KB" },
        { "no times known", shell(), "RUNNING", "0 B/s" },
        { "running at 1000 B/s", with(shell(), [](auto& t) { t.output_rate = 1000; }), "RUNNING",
            "1000 B/s" },
        { "running at 1.5 KB/s", with(shell(), [](auto& t) { t.output_rate = 1536; }), "RUNNING",
            "1.5 KB/s" },
        { "running at 2 MB/s", with(shell(), [](auto& t) { t.output_rate = 2 * 1048576; }), "RUNNING",
            "2.0 MB/s" },
        { "fraction",
            with(shell(),
                [](auto& t) {
                    // The label prints the counts as they are, even with a total of zero.
                    t.progress = tasks::output::Fraction { 3, 0 };
                }),
            "RUNNING", "3/0" },
        { "percent", with(shell(), [](auto& t) { t.progress = tasks::output::Percent { 150 }; }), "RUNNING",
            "150%" },
        { "compiled", with(shell(), [](auto& t) { t.progress = tasks::output::Compiled { 7 }; }), "RUNNING",
            "7 compiled" },
        { "running subagent",
            with(shell(),
                [](auto& t) {
                    t.subagent = true;
                    t.agent.tool_count = 7;
                    t.agent.last_tool = platform::SharedString("Read");
                }),
            "RUNNING", "7 tools \u00b7 Read" },
        { "finished subagent with usage",
            with(shell(TaskStatus::Done),
                [](auto& t) {
                    t.subagent = true;
                    t.agent.tool_count = 7;
                    t.agent.last_tool = platform::SharedString("Read");
                    // Once the task is done, the reported usage wins over the live count of 7, and
                    // the last tool is no longer shown.
                    t.usage = live_diff::transcript::TaskUsage { .tool_uses = 9 };
                }),
            "DONE", "9 tools" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskRowView view = row_of(c.task);
        EXPECT_EQ(view.status_line, c.status_line);
        EXPECT_EQ(view.detail, c.detail);
    }
}

TEST_F(RowTest, ProgressNoticeLinesAndStop)
{
    BackgroundTask task = shell();
    // The bar is capped at 1 although the label for the same value reads 150%.
    task.progress = tasks::output::Percent { 150 };
    EXPECT_EQ(row_of(task).progress, 1.f);
    // A total of zero gives no bar at all, as there is nothing to divide by.
    task.progress = tasks::output::Fraction { 3, 0 };
    EXPECT_FALSE(row_of(task).progress);

    // The stall notice starts at exactly 30 s of silence; 29 s is still quiet.
    task.last_output = now - 29s;
    EXPECT_FALSE(row_of(task).notice);
    task.last_output = now - 30s;
    EXPECT_EQ(row_of(task).notice, "STALLED 30s");
    // last_output is still 30 s old here, so this also shows that a stop note takes precedence
    // over the stall notice.
    task.stop_note = "Stopping\u2026";
    task.stopping = true;
    EXPECT_EQ(row_of(task).notice, "Stopping\u2026");

    for (int i = 1; i <= 20; ++i)
        task.lines.push_back("line " + std::to_string(i));
    task.partial = "half";
    auto lines = row_of(task).lines;
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines.front(), "line 10");
    EXPECT_EQ(lines.back(), "half");

    // Rates are scaled by their peak, so 50 of 100 becomes 0.5. A history of zeros has no peak to
    // scale by and comes back empty.
    task.rate_history = { 0, 50, 100 };
    EXPECT_EQ(row_of(task).rate_history, (std::vector<float> { 0, 0.5f, 1 }));
    task.rate_history = { 0, 0 };
    EXPECT_TRUE(row_of(task).rate_history.empty());

    // The member bash, started at 5 with PID 10, is the root that root_started and root_pid name.
    // The row passes the pair on as PID first, then start time, and rounds 12.4 to 12%.
    task.procs = tasks::procs::ProcSample { .members = { { "sleep", 7, 11 }, { "bash", 5, 10 } },
        .root_started = 5,
        .memory = 340 * 1048576,
        .root_pid = 10,
        .cpu = 12.4f };
    TaskRowView view = row_of(task);
    EXPECT_EQ(view.cpu, "CPU 12% \u00b7 340 MB");
    EXPECT_EQ(view.root, std::pair(10u, uint64_t(5)));
    EXPECT_FALSE(view.can_stop) << "a stop is under way";
    task.stopping = false;
    EXPECT_TRUE(row_of(task).can_stop);
    // The task is running and not stopping, so being a subagent is all that takes the stop away.
    task.subagent = true;
    EXPECT_FALSE(row_of(task).can_stop);
}

TEST_F(RowTest, LogPathPrefersAnExistingSubagentTranscript)
{
    auto folder = platform::TempFolder::create().value();
    // The subagent folder is derived from this path: "s.jsonl" leads to the folder "s" beside it.
    board.reset(folder.path() / "s.jsonl");
    BackgroundTask task = shell();
    task.subagent = true;
    task.id = "a1";
    task.output_file = "/tmp/a1.output";
    // The transcript does not exist yet, so the row falls back to the task's output file.
    EXPECT_EQ(row_of(task).log_path, std::filesystem::path("/tmp/a1.output"));
    std::filesystem::create_directories(folder.path() / "s" / "subagents");
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // next row looks for it.
    std::ofstream(folder.path() / "s" / "subagents" / "agent-a1.jsonl") << "{}\n";
    EXPECT_EQ(row_of(task).log_path, folder.path() / "s" / "subagents" / "agent-a1.jsonl");
}

// Owns the state and records each notice, standing in for the window that would show them.
class TestHost final : public TasksHost {
public:
    explicit TestHost(std::shared_ptr<tasks::procs::ProcessSystem> system)
        : state(std::move(system))
    {
    }
    void tasks_notice(std::string text) override { notices.push_back(std::move(text)); }
    TasksState& tasks_state() override { return state; }

    bool pump_until(bool visible, const std::function<bool()>& done)
    {
        // The qualified name is needed: an unqualified call would find this member and not the
        // helper.
        return tasks::testing::pump_until(*this, visible, done);
    }

    TasksState state;
    std::vector<std::string> notices;
};

class TasksStateTest : public ::testing::Test {
protected:
    // Sets up a two-process tree, bash 100 with its child make 101. The command line of bash
    // writes to the same path that the tests report as the task's output file.
    TasksStateTest()
    {
        std::filesystem::create_directories(m_folder.path() / "tasks");
        std::ofstream(output()) << "started\n";
        tasks::procs::ProcEntry shell { .name = "bash",
            .command_line = "bash -c 'make > " + output() + "'",
            .group = 100,
            .started = 500,
            .pid = 100,
            .parent = 1 };
        system->list = { shell,
            tasks::procs::ProcEntry { .name = "make", .started = 501, .pid = 101, .parent = 100 } };
    }

    std::string output() const { return (m_folder.path() / "tasks" / "b1.output").string(); }

    // Null while nothing runs. The pointer leads into view.running, which a later pump may
    // rebuild, so fetch it again after pumping.
    const TaskRowView* running_row() const
    {
        const auto& rows = host.state.view.running;
        return rows.empty() ? nullptr : &rows.front();
    }

    platform::TempFolder m_folder = platform::TempFolder::create().value();
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    // Declared after `system`, which initializes it, and sharing the same pointer, so the list
    // filled in the constructor body is what the state samples.
    TestHost host { system };
};

TEST_F(TasksStateTest, RebuildsRowsAtMostEvery500msAndEverySecondWhileRunning)
{
    TasksState& state = host.state;
    // Times are handed to pump as offsets from t0, so the test checks the intervals without
    // sleeping.
    Instant t0 = Instant::now();
    // Nothing has been built yet, so the first pump builds at once, even for a hidden view.
    EXPECT_TRUE(state.pump(false, t0).empty());
    EXPECT_EQ(state.view.built_at, t0);
    EXPECT_TRUE(state.view.running.empty());

    state.board.observe(start_event("b1"));
    state.pump(false, t0 + 200ms);
    EXPECT_TRUE(state.view.running.empty()) << "a change within 500 ms waits";
    state.pump(false, t0 + 500ms);
    ASSERT_EQ(state.view.running.size(), 1u);

    Instant built = *state.view.built_at;
    state.pump(false, built + 999ms);
    EXPECT_EQ(state.view.built_at, built);
    state.pump(false, built + 1s);
    EXPECT_EQ(state.view.built_at, built + 1s) << "a running task rebuilds once a second";

    state.board.observe(finish_event("b1", live_diff::transcript::TaskOutcome::Completed));
    // The last build was at built + 1s, so this is 600 ms later and past the 500 ms throttle.
    state.pump(false, built + 1600ms);
    ASSERT_EQ(state.view.finished.size(), 1u);
    Instant finished_build = *state.view.built_at;
    state.pump(false, finished_build + 5s);
    EXPECT_EQ(state.view.built_at, finished_build) << "nothing runs: no rebuild";
}

TEST_F(TasksStateTest, StopFlowEndsInANotice)
{
    host.state.board.observe(shell_event("tu1", "make", NOW_MS, "Build it"));
    // The shared tool_use_id joins this start to the shell event above, which is where the title
    // "Build it" comes from.
    host.state.board.observe(
        start_event("b1", { .tool_use_id = "tu1", .output_file = output(), .time_ms = NOW_MS }));
    // A stop needs the root process, which is known only after a sample has come in and a rebuild
    // has copied it to the row.
    ASSERT_TRUE(host.pump_until(true, [&] { return running_row() && running_row()->root; }))
        << "the sample never reached the row";
    EXPECT_FALSE(host.state.stop_confirmation("nope"));
    auto confirmation = host.state.stop_confirmation("b1");
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->title, "Build it");
    // The child is listed before its parent, the reverse of the order in the fake system.
    EXPECT_EQ(confirmation->process_lines(), (std::vector<std::string> { "make  PID 101", "bash  PID 100" }));

    // A root whose start time no longer matches is refused, and the refusal is what the notice says.
    StopConfirmation stale = *confirmation;
    // The fake system still reports 500 for bash, so 501 no longer matches. A PID alone is not
    // enough, since the system can give it to a new process.
    stale.started += 1;
    confirm(stale, &host);
    EXPECT_EQ(host.state.board.find("b1")->stop_note, "Stopping\u2026");
    EXPECT_FALSE(host.state.view.built_at) << "the next pump shows it, throttle or not";
    // confirm only starts the stop; its result arrives through a later pump.
    ASSERT_TRUE(host.pump_until(true, [&] { return !host.notices.empty(); }));
    EXPECT_EQ(host.notices.back(), "NOT STOPPED \u00b7 The task's process changed; nothing was stopped");
    EXPECT_TRUE(system->terminated.empty());

    confirm(*confirmation, nullptr); // the host was closed: nothing happens
    confirm(*confirmation, &host);
    // Exactly two notices, the refusal and this stop: the call with a null host added none. The
    // refusal also left the task open to a second attempt.
    ASSERT_TRUE(host.pump_until(true, [&] { return host.notices.size() == 2; }));
    EXPECT_EQ(host.notices.back(), "STOPPED \u00b7 Build it");
    // One termination request covers both processes of the tree.
    ASSERT_EQ(system->terminated.size(), 1u);
    EXPECT_EQ(system->terminated[0].size(), 2u);
    EXPECT_EQ(host.state.board.find("b1")->status, TaskStatus::Stopped);
}

TEST_F(TasksStateTest, HiddenViewStopsSampling)
{
    host.state.board.observe(start_event("b1", { .output_file = output() }));
    ASSERT_TRUE(host.pump_until(true, [&] { return host.state.board.find("b1")->procs.has_value(); }));
    // One hidden pump is enough to drop the sample.
    host.state.pump(false, Instant::now());
    EXPECT_FALSE(host.state.board.find("b1")->procs) << "samples are cleared while nobody looks";
    ASSERT_TRUE(host.pump_until(true, [&] { return host.state.board.find("b1")->procs.has_value(); }))
        << "showing the view again samples again";
}

} // namespace
} // namespace rarar::tasks_panel
