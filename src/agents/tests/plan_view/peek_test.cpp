// The peek worker: one session of any agent, opened, then followed every 400 ms.
#include "agents/plan_view/myrd.hpp"
#include "agents/plan_view/peek.hpp"
#include "agents/tests/plan_view/support.hpp"
#include "platform/testing/fixtures.hpp"
#include "platform/time.hpp"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

namespace plan_view::peek {
namespace {

namespace fs = std::filesystem;
namespace transcript = live_diff::transcript;

using model::AgentKind;
using namespace std::chrono_literals;

// Appears in the rollout's file name and in the session index, which is how a title can be found
// for a file that does not contain one.
const std::string ID = "019c8a59-e9dd-71f0-9ae3-4079fe9726a9";
// The newline is part of the record: the reader treats a line as complete only once it ends. With
// no timestamp in it, the record is described as turn_started(-).
const std::string TURN = R"({"type":"event_msg","payload":{"type":"task_started"}})"
                         "\n";

// The text goes into the JSON unescaped, so callers must pass words without quotes or backslashes.
// The fixed time, 10:00 UTC on 14 January 2026, is 1768384800000 in Unix milliseconds, the number
// expected in the prompt below.
std::string prompt_line(std::string_view text)
{
    return R"({"type":"user","cwd":"/w","message":{"role":"user","content":")" + std::string(text)
        + R"("},"timestamp":"2026-01-14T10:00:00.000Z"})" + "\n";
}

// The dropped events are ones for which claude::observe makes no tracker call. A subagent's edit
// has to pass, because it counts there as evidence of background work.
TEST(Wanted, MainSessionEditsAndShellCommandsAreLeftOut)
{
    const auto edit = [](bool subagent) {
        return SessionEvent::Edit { transcript::Shared<transcript::FileEdit>::make(
            { .stamp = { 1, {}, {}, subagent } }) };
    };
    EXPECT_FALSE(wanted(edit(false)));
    EXPECT_TRUE(wanted(edit(true)));
    EXPECT_FALSE(wanted(SessionEvent::Shell {
        transcript::Shared<transcript::ShellCommand>::make({ {}, transcript::shared_text("s"),
            transcript::shared_text("Bash"), transcript::shared_text("ls"), {}, 0, false }) }));
    EXPECT_TRUE(wanted(SessionEvent::Prompt { {}, "hi" }));
}

// Gives each test its own home folder and a running worker, driven only through commands and
// reports, so the tests see what a user of the worker would see.
class PeekTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Result<PeekWorker> worker = PeekWorker::spawn();
        // A fatal failure here makes GoogleTest skip the test body, so no test goes on to use an
        // empty m_worker.
        ASSERT_TRUE(worker) << worker.error().text();
        m_worker.emplace(std::move(*worker));
    }

    void open(const fs::path& path, AgentKind agent)
    {
        m_worker->send({ PeekCommand::Open { { path, agent } } });
    }

    // Waits for one report and returns nothing once the limit has passed. Tests use it both ways:
    // the long default for a report that must come, a short limit to show that none does.
    std::optional<PeekReport> next(std::chrono::milliseconds limit = 5000ms)
    {
        return test::wait_for([this] { return m_worker->try_recv(); }, limit);
    }

    // Silence and a report of another kind both give "no failure", so a comparison with the
    // expected message fails readably and needs no separate null checks.
    std::string failure()
    {
        std::optional<PeekReport> report = next();
        if (!report || !report->get<PeekReport::Failed>())
            return "no failure";
        return report->get<PeekReport::Failed>()->message;
    }

    test::FakeHome m_home;
    // Optional because spawning can fail, so the worker is put in place only after SetUp has
    // checked the result.
    std::optional<PeekWorker> m_worker;
};

// Calls run() on channels of its own instead of using the fixture's worker, since the order of
// queued commands has to be fixed before the thread begins.
TEST_F(PeekTest, ABurstOfPeeksOpensOnlyTheLast)
{
    const fs::path folder = m_home.path() / "t";
    for (const char* name : { "a", "b", "c" })
        test::write(folder / (std::string(name) + ".jsonl"), prompt_line(name));
    // The commands wait before the thread starts, as a burst finds a thread busy elsewhere.
    auto [commands, command_inbox] = platform::unbounded_channel<PeekCommand>();
    auto [report_outbox, reports] = platform::unbounded_channel<PeekReport>();
    for (const char* name : { "a", "b", "c" })
        commands.send(
            { PeekCommand::Open { { folder / (std::string(name) + ".jsonl"), AgentKind::Claude } } });
    // The lambda is mutable so that it can move its channel ends on into run(). The thread then
    // holds the only report sender, which is why its end can be seen as a closed channel below.
    std::thread thread([inbox = std::move(command_inbox), outbox = std::move(report_outbox)]() mutable {
        run(std::move(inbox), std::move(outbox));
    });
    // Reports arrive in order, so if "a" or "b" had been opened as well, its report would be the
    // first one here.
    platform::Received<PeekReport> opened = reports.recv_timeout(5s);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->path, folder / "c.jsonl");
    ASSERT_TRUE(opened->get<PeekReport::ClaudeOpened>());
    EXPECT_EQ(opened->get<PeekReport::ClaudeOpened>()->summary.title, "c");
    EXPECT_EQ(test::describe(opened->get<PeekReport::ClaudeOpened>()->events),
        std::vector<std::string> { "prompt(c,1768384800000)" });
    test::append(folder / "c.jsonl", prompt_line("more"));
    platform::Received<PeekReport> events = reports.recv_timeout(5s);
    ASSERT_TRUE(events && events->get<PeekReport::ClaudeEvents>());
    // One event, not two: polling goes on from where the opening stopped and does not send the
    // first prompt again.
    EXPECT_EQ(events->get<PeekReport::ClaudeEvents>()->events.size(), 1u);

    // Closing ends the polling: nothing more comes, whatever is written.
    commands.send({ PeekCommand::Close {} });
    test::append(folder / "c.jsonl", prompt_line("after"));
    // One second spans at least two polls of 400 ms, so a session still being followed would have
    // reported the new line.
    EXPECT_TRUE(reports.recv_timeout(1s).is_timeout());
    // Must come before the join: closing the channel is what lets run() return, and without it the
    // join would wait forever.
    commands.close();
    thread.join();
    EXPECT_TRUE(reports.try_recv().is_closed()) << "a closed command channel ends the thread";
}

// Opening a pipe for reading normally blocks until someone opens it for writing, and nobody does
// here. A blocked worker could not answer any later command either.
TEST_F(PeekTest, ANamedPipeIsNeverWaitedFor)
{
    for (const AgentKind agent : { AgentKind::Claude, AgentKind::Codex }) {
        // The agent's number keeps the names apart, as mkfifo fails on a path that already exists.
        const fs::path pipe = m_home.path() / ("pipe-" + std::to_string(int(agent)) + ".jsonl");
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        open(pipe, agent);
        std::optional<PeekReport> opened = next();
        ASSERT_TRUE(opened) << "the thread waited on the pipe";
        EXPECT_EQ(opened->path, pipe);
    }
}

// Follows one worker through a growing rollout, a compressed archive, a file without an id and a
// damaged archive, so each open also has to replace the session before it.
TEST_F(PeekTest, CodexRolloutsPlainAndArchived)
{
    const fs::path plain = m_home.codex() / "sessions" / "2026" / "01" / "14" / test::rollout_name(ID);
    test::write(m_home.codex() / "session_index.jsonl",
        R"({"id":")" + ID
            + R"(","thread_name":"Thread"})"
              "\n");
    // The second record stops in the middle of a word, like a file caught during a write. Opening
    // must report just the complete turn and keep the rest for later.
    test::write(plain, TURN + R"({"type":"compa)");
    open(plain, AgentKind::Codex);
    std::optional<PeekReport> opened = next();
    ASSERT_TRUE(opened && opened->get<PeekReport::CodexOpened>());
    EXPECT_EQ(**opened->get<PeekReport::CodexOpened>()->title, "Thread");
    EXPECT_EQ(test::describe(opened->get<PeekReport::CodexOpened>()->records),
        std::vector<std::string> { "turn_started(-)" });
    // Completes "compa" to "compacted" and ends the line. The record can be read only if the
    // worker joins these bytes to the part it saw before.
    test::append(plain, "cted\"}\n");
    std::optional<PeekReport> records = next();
    ASSERT_TRUE(records && records->get<PeekReport::CodexRecords>());
    EXPECT_EQ(test::describe(records->get<PeekReport::CodexRecords>()->records),
        std::vector<std::string> { "compacted(-)" });

    // The upper-case ending is still unpacked as an archive, giving both turns, but no title is
    // found although this id is in the index.
    const fs::path archive = m_home.path() / "archive" / ("rollout-x-" + ID + ".jsonl.ZST");
    test::write(archive, test::zstd_frame(TURN + TURN));
    open(archive, AgentKind::Codex);
    opened = next();
    ASSERT_TRUE(opened && opened->get<PeekReport::CodexOpened>());
    EXPECT_EQ(opened->get<PeekReport::CodexOpened>()->records.size(), 2u);
    EXPECT_FALSE(opened->get<PeekReport::CodexOpened>()->title) << "only the exact ending gives the id";
    // Long enough for two polls, so the silence is not just a matter of asking too early.
    EXPECT_FALSE(next(1000ms)) << "an archive is read once and never polled";

    const fs::path untitled = m_home.path() / "archive" / "rollout-without-id.jsonl";
    test::write(untitled, TURN);
    open(untitled, AgentKind::Codex);
    opened = next();
    ASSERT_TRUE(opened && opened->get<PeekReport::CodexOpened>());
    EXPECT_FALSE(opened->get<PeekReport::CodexOpened>()->title);

    const fs::path broken = m_home.path() / "archive" / "broken.jsonl.zst";
    // Plain JSON under a .zst name: the content lacks the zstd frame header, so unpacking fails
    // and the reason is passed on in the message.
    test::write(broken, TURN);
    open(broken, AgentKind::Codex);
    EXPECT_EQ(failure(), "Could not read the archive: not valid zstd data: Unknown frame descriptor");
}

// The two failures are kept apart: a path that does not name a session, and a proper session path
// whose database cannot be read.
TEST_F(PeekTest, MyrdSessions)
{
    open(m_home.path() / "not-a-session", AgentKind::Myrd);
    EXPECT_EQ(failure(), "Not an MYRDcode session.");
    const fs::path path = myrd::session_path(m_home.myrd(), "sess_1");
    open(path, AgentKind::Myrd);
    EXPECT_EQ(failure(), "Could not read MYRDcode's session database.");

    // Created only after the failed open, so the same path must work on the second try without a
    // new worker.
    test::MyrdDatabase database(m_home.myrd());
    // The last two arguments extend the insert with a column and its value, which is why both
    // begin with a comma.
    database.add_session("sess_1", platform::time::unix_time_ms(), ", title", ", 'Peeked'");
    database.add_message("a1", "sess_1", 5, R"({"role":"assistant"})");
    database.add_part("p1", "a1", "sess_1", 6, 6, R"({"type":"text","text":"hi"})");
    // A running Bash call yields an activity and a plan record with the detail "ls", both at time
    // 7. The command is not sent as a shell event, in line with wanted().
    database.add_part("p2", "a1", "sess_1", 7, 7,
        R"({"type":"tool","tool":"Bash","callID":"c","state":{"status":"running","input":{"command":"ls"}}})");
    open(path, AgentKind::Myrd);
    std::optional<PeekReport> opened = next();
    ASSERT_TRUE(opened && opened->get<PeekReport::MyrdOpened>());
    EXPECT_EQ(**opened->get<PeekReport::MyrdOpened>()->info->title, "Peeked");
    EXPECT_EQ(test::describe(opened->get<PeekReport::MyrdOpened>()->events),
        (std::vector<std::string> {
            "activity(RESPONDING,-,-,6)", "activity(RUNNING,Bash,c,7)", "plan(detail ls,7,7)" }))
        << "no shell command in a peek";
}

// Checks the filter and the polling on a recorded session instead of hand-written lines.
TEST_F(PeekTest, ARealClaudeCodeSession)
{
    ORVILAN_SHARED_FIXTURES(folder, "fixtures/agent-logs/claude-code");
    const fs::path transcript = folder / "cb2e607c-c758-415a-8b45-c49e4631906a.jsonl";
    open(transcript, AgentKind::Claude);
    std::optional<PeekReport> opened = next();
    ASSERT_TRUE(opened && opened->get<PeekReport::ClaudeOpened>());
    const auto& claude = *opened->get<PeekReport::ClaudeOpened>();
    EXPECT_EQ(claude.summary.id, "cb2e607c-c758-415a-8b45-c49e4631906a");
    // A lower bound, so that the loop below cannot pass on an empty or nearly empty list.
    EXPECT_GT(claude.events.size(), 50u);
    for (const SessionEvent& event : claude.events)
        EXPECT_TRUE(wanted(event)) << test::describe(event);
    // Covers at least one poll after opening, which must not repeat events already sent.
    EXPECT_FALSE(next(700ms)) << "a finished session sends nothing more";
}

} // namespace
} // namespace plan_view::peek
