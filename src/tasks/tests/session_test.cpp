// A fake agent session, end to end: it starts a background shell command (real processes) and a
// subagent; the tasks state follows both, tails the output with credentials masked, samples the
// command's process tree and stops the whole tree on request, refusing a root whose start time changed.
#include "tasks/rarar/tasks_panel.hpp"

#include "platform/process.hpp"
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

// A key-shaped string that the shell command writes to its output; the test passes only if the
// tailed line no longer contains it.
constexpr std::string_view SECRET = "sk-proj-abcdefghijklmnopqrstuvwxyz012345";

// Reads the state letter from the process's stat line. The name in parentheses may itself hold a
// ')', so the last one is searched, and the letter stands two places after it: in "123 (sleep) Z"
// the parenthesis is at 10 and the letter at 12. No file means the process is gone. A zombie also
// counts as ended, since it has exited and only waits for its parent to collect it.
bool has_ended(uint32_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    size_t close = text.rfind(')');
    return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

// Stands in for the session that owns the tasks state: pumping and confirm() both reach the state
// and report back through this object. A later notice overwrites an earlier one, so a test must
// reset the field before it waits for the next.
class FakeSession final : public TasksHost {
public:
    void tasks_notice(std::string text) override { notice = std::move(text); }
    TasksState& tasks_state() override { return state; }

    bool pump_until(const std::function<bool()>& done)
    {
        // Needs the full qualification, because this member's own name hides the free function.
        // With 1000 tries the wait sleeps for up to 10 s, which leaves real processes time to
        // start and die.
        return tasks::testing::pump_until(*this, true, done, 1000);
    }

    // Looks through running tasks first, then finished ones, so a row is found whichever list it
    // has moved to. The pointer goes into the view's own rows: look it up again after a pump
    // instead of keeping it.
    const TaskRowView* row(std::string_view id) const
    {
        for (const auto* rows : { &state.view.running, &state.view.finished }) {
            for (const TaskRowView& row : *rows) {
                if (row.id == id)
                    return &row;
            }
        }
        return nullptr;
    }

    TasksState state;
    std::optional<std::string> notice;
};

std::string describe(const FakeSession& session)
{
    std::string text;
    for (const auto* rows : { &session.state.view.running, &session.state.view.finished }) {
        for (const TaskRowView& row : *rows) {
            text += row.id.str() + " " + row.status_line.str() + " [" + row.detail.str() + "] lines "
                + std::to_string(row.lines.size()) + " processes " + std::to_string(row.processes.size())
                + "; ";
        }
    }
    return text;
}

TEST(FakeAgentSession, BoardFollowsTailsSamplesAndStopsATree)
{
    auto folder = platform::TempFolder::create().value();
    auto session_file = folder.path() / "session.jsonl";
    auto subagents = folder.path() / "session" / "subagents";
    std::filesystem::create_directories(subagents);
    std::filesystem::create_directories(folder.path() / "tasks");
    std::string output = (folder.path() / "tasks" / "bk1.output").string();
    // The inner shell starts two sleeps and waits for them, so the tree stays alive at four
    // processes: the outer bash, the subshell and both sleeps. Both echoes go to the output file,
    // giving two lines to tail.
    const std::string command = "( echo 'export OPENAI_API_KEY=" + std::string(SECRET)
        + "'; echo '[2/4] compiling'; sleep 60 & sleep 61 & wait ) >> " + output + " 2>&1";

    std::ofstream(output).flush(); // the agent names a file that exists when the launch is reported
    FakeSession session;
    session.state.reset(session_file);
    int64_t now_ms = platform::time::unix_time_ms();
    // This event carries the title, while the start event below brings the task id and the output
    // file. Their common tool use id "toolu_1" joins them into one row.
    session.state.board.observe(shell_event("toolu_1", command, now_ms, "Build in the background"));
    auto agent = platform::process::Child::spawn(platform::process::Command {
        .program = "/bin/bash",
        .arguments = { "-c", command },
        .standard_output = platform::process::Stdio::Null,
        .standard_error = platform::process::Stdio::Null,
    });
    ASSERT_TRUE(agent) << agent.error().text();
    session.state.board.observe(
        start_event("bk1", { .tool_use_id = "toolu_1", .output_file = output, .time_ms = now_ms }));

    // The line feed completes the line, as a tool call in an unfinished line is not counted. The
    // start event for this subagent names no log, so the log has to be found from the session
    // file's path and the agent's id.
    std::ofstream(subagents / "agent-a0123456789abcdef.jsonl")
        << R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t","name":"Grep","input":{}}]}})"
           "\n";
    session.state.board.observe(
        start_event("a0123456789abcdef", { .description = "Explore", .time_ms = now_ms, .subagent = true }));

    // Output, process sample and subagent progress need not arrive in the same pump, so the wait
    // ends only when one view shows them all. A process named "sleep" at the front also rules out
    // a sample in which that child had not yet replaced its shell image.
    ASSERT_TRUE(session.pump_until([&] {
        const TaskRowView* shell = session.row("bk1");
        const TaskRowView* sub = session.row("a0123456789abcdef");
        return shell && shell->lines.size() == 2 && shell->root && shell->processes.size() == 4
            && shell->processes.front().second == "sleep" && sub && sub->detail == "1 tools \u00b7 Grep";
    })) << "the rows never showed the output, the process tree and the subagent's progress: "
        << describe(session);

    const TaskRowView& shell = *session.row("bk1");
    EXPECT_EQ(shell.title, "Build in the background");
    EXPECT_EQ(shell.lines[0].view().find(SECRET), std::string_view::npos) << shell.lines[0].view();
    EXPECT_EQ(shell.lines[1], "[2/4] compiling");
    EXPECT_EQ(shell.detail, "2/4");
    EXPECT_EQ(shell.root->first, uint32_t(agent->pid()));
    EXPECT_TRUE(shell.can_stop);
    // Copied out because the row belongs to the view, and the pumps below may change it while the
    // pids are still needed.
    std::vector<uint32_t> pids;
    for (const auto& [pid, name] : shell.processes)
        pids.push_back(pid);

    // A recorded start time that no longer matches: the pid may have been reused, so nothing is signalled.
    auto confirmation = session.state.stop_confirmation("bk1");
    ASSERT_TRUE(confirmation);
    // Only the copy is altered; the original confirmation is used further down for the stop that
    // must succeed.
    StopConfirmation reused = *confirmation;
    reused.started -= 10'000'000;
    confirm(reused, &session);
    ASSERT_TRUE(session.pump_until([&] { return session.notice.has_value(); }));
    EXPECT_EQ(session.notice, "NOT STOPPED \u00b7 The task's process changed; nothing was stopped");
    for (uint32_t pid : pids)
        EXPECT_FALSE(has_ended(pid)) << pid << " was signalled";

    // Without this reset the refusal's notice would still be set and would end the next wait at
    // once.
    session.notice.reset();
    confirm(*confirmation, &session);
    ASSERT_TRUE(session.pump_until([&] { return session.notice.has_value(); }));
    EXPECT_EQ(session.notice, "STOPPED \u00b7 Build in the background");
    for (uint32_t pid : pids)
        EXPECT_TRUE(has_ended(pid)) << pid << " still runs";
    EXPECT_EQ(session.state.board.find("bk1")->status, TaskStatus::Stopped);

    // Claude Code then reports the stopped task as failed; the board keeps it stopped.
    session.state.board.observe(
        finish_event("bk1", live_diff::transcript::TaskOutcome::Failed, "Task was stopped"));
    EXPECT_EQ(session.state.board.find("bk1")->status, TaskStatus::Stopped);
}

} // namespace
} // namespace rarar::tasks_panel
