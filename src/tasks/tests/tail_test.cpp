/*
 * Checks how a worker follows shell output files and subagent logs. Most tests write files into a
 * temporary folder, hand the worker its targets and poll it with instants computed from one fixed
 * start, so intervals of seconds pass without waiting. A poll yields an update only for a target
 * that has something to report, and what was already read is remembered between polls as long as
 * the target stays followed. The tool counter is also tried on plain text, and the last test runs
 * the tailer on its own thread in real time.
 */
#include "tasks/tail.hpp"

#include "agents/readers.hpp"
#include "platform/temp_folder.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace tasks::tail {
namespace {

using namespace std::chrono_literals;
using platform::time::Instant;

class TailTest : public ::testing::Test {
protected:
    // Only builds a path; nothing is created, which lets a test follow a file that does not exist
    // yet.
    std::filesystem::path file(std::string_view name) const { return m_folder.path() / name; }

    static void append(const std::filesystem::path& path, std::string_view bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << bytes;
    }

    // Truncates the existing file in place instead of putting a new one under its name. As in
    // append, the stream closes on return, so the next poll sees the bytes.
    static void replace(const std::filesystem::path& path, std::string_view bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    TailTarget shell(std::string_view id) const
    {
        return TailTarget { .output = file(std::string(id) + ".output"), .id = platform::SharedString(id) };
    }

    // Names the log and the meta file whether or not they exist. A target with `agent_log` is
    // followed as a subagent, one with `output` as a shell command.
    TailTarget agent(std::string_view id) const
    {
        return TailTarget { .agent_log = file("agent-" + std::string(id) + ".jsonl"),
            .agent_meta = file("agent-" + std::string(id) + ".meta.json"),
            .id = platform::SharedString(id) };
    }

    // One update for the only followed target, or none.
    static std::optional<TailUpdate> poll(Worker& worker, Instant now)
    {
        auto updates = worker.poll_all(now);
        EXPECT_LE(updates.size(), 1u);
        if (updates.empty())
            return std::nullopt;
        return std::move(updates.front());
    }

    platform::TempFolder m_folder = platform::TempFolder::create().value();
    // Polls are given this instant plus an offset, so the time rules follow the test's numbers and
    // not the speed of the machine.
    Instant m_start = Instant::now();
};

TEST_F(TailTest, FirstSightShowsOnlyTheLast64KiB)
{
    std::string text;
    for (int i = 0; text.size() < 100'000; ++i)
        text += "line " + std::to_string(i) + " " + std::string(40, 'x') + "\n";
    // Cuts the text to 99,999 bytes and ends it with a line feed, so the size is exactly 100,000
    // and the last line is complete, though its text may be cut short.
    text.resize(100'000 - 1);
    text += "\n";
    replace(file("t1.output"), text);
    Worker worker;
    worker.set_targets({ shell("t1") });
    auto update = poll(worker, m_start);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->size, 100'000u);
    // A line takes about 50 bytes, so the last 65,536 bytes hold well over a thousand lines. The
    // limit of 200 decides how many remain.
    ASSERT_EQ(update->lines.size(), 200u) << "the ring keeps the newest 200 lines";
    std::string_view tail(text);
    tail = tail.substr(tail.size() - 65'536);
    EXPECT_TRUE(tail.find(update->lines.front()) != std::string_view::npos);
    // Leaves out the closing line feed, so that the search for the last one finds the start of the
    // final line.
    std::string_view last(text.data(), text.size() - 1);
    EXPECT_EQ(update->lines.back(), last.substr(last.rfind('\n') + 1));
}

TEST_F(TailTest, TruncatedOutputIsReadAgainFromItsStart)
{
    Worker worker;
    worker.set_targets({ shell("t1") });
    replace(file("t1.output"), "old one\nold two\n");
    EXPECT_EQ(poll(worker, m_start)->lines, (std::vector<std::string> { "old one", "old two" }));
    replace(file("t1.output"), "");
    // This poll sees size 0 after 16 bytes had been read. If the old position were kept, the 8
    // bytes appended next would lie before it and never be read.
    poll(worker, m_start + 100ms);
    append(file("t1.output"), "new\npart");
    auto update = poll(worker, m_start + 200ms);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->lines, std::vector<std::string> { "new" });
    EXPECT_EQ(update->partial, "part");
}

TEST_F(TailTest, MissingOutputIsReportedOnEveryPoll)
{
    Worker worker;
    worker.set_targets({ shell("gone") });
    // The polls are 100 ms apart, far less than the 2 s heartbeat, so each update comes from the
    // missing file itself.
    for (auto at : { 0ms, 100ms, 200ms }) {
        auto update = poll(worker, m_start + at);
        ASSERT_TRUE(update);
        EXPECT_TRUE(update->missing);
        EXPECT_TRUE(update->lines.empty());
    }
}

TEST_F(TailTest, SilentOutputSendsAHeartbeatEveryTwoSeconds)
{
    replace(file("t1.output"), "[exited with code 4]\n");
    Worker worker;
    worker.set_targets({ shell("t1") });
    ASSERT_TRUE(poll(worker, m_start));
    // Nothing was appended and the heartbeat is not yet due, so there is no update at 1.9 s; at 2
    // s there is one.
    EXPECT_FALSE(poll(worker, m_start + 1900ms));
    auto heartbeat = poll(worker, m_start + 2s);
    ASSERT_TRUE(heartbeat);
    EXPECT_TRUE(heartbeat->lines.empty());
    // The heartbeat carries no lines, yet it repeats the exit code found in the line read at the
    // first poll.
    EXPECT_EQ(heartbeat->exit_code, 4);
}

TEST_F(TailTest, OutputThatIsNoRegularFileIsNeverRead)
{
    ASSERT_EQ(::mkfifo(file("fifo.output").c_str(), 0600), 0);
    Worker worker;
    worker.set_targets({ shell("fifo") });
    auto update = poll(worker, m_start); // would block for ever if the FIFO were opened for reading
    ASSERT_TRUE(update) << "the heartbeat still reports";
    // A path that exists but is no regular file is told apart from a missing one: it is reported
    // as present with size 0.
    EXPECT_FALSE(update->missing);
    EXPECT_EQ(update->size, 0u);
}

TEST_F(TailTest, RefollowingKeepsOrDropsState)
{
    replace(file("t1.output"), "one\n");
    Worker worker;
    worker.set_targets({ shell("t1") });
    ASSERT_TRUE(poll(worker, m_start));
    worker.set_targets({ shell("t1") });
    // Only 100 ms have passed, so no heartbeat is due either. An update here would mean that the
    // position was lost and the file read again.
    EXPECT_FALSE(poll(worker, m_start + 100ms)) << "the same targets change nothing";
    worker.set_targets({});
    EXPECT_EQ(worker.followed(), 0u);
    worker.set_targets({ shell("t1") });
    auto again = poll(worker, m_start + 200ms);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->lines, std::vector<std::string> { "one" }) << "a new entry reads the output again";
}

TEST(CountTools, CountsAssistantToolCallsAndNamesTheLast)
{
    // One text with the count and last name expected from it. No name is expected where a call has
    // none that can be taken.
    struct Case {
        std::string_view name, text;
        uint32_t count;
        std::optional<std::string_view> last_tool;
    };
    // One byte over the limit of 80. The call still counts, but its name is dropped.
    const std::string long_name(81, 'n');
    const std::string long_line
        = R"({"type":"assistant","content":[{"type":"tool_use","name":")" + long_name + R"(","input":{}}]})";
    const Case cases[] = {
        { "two calls in one line",
            R"({"type":"assistant","content":[{"type":"tool_use","name":"Read","input":{}},{"type":"tool_use","name":"Grep","input":{"name":"x"}}]})",
            2, "Grep" },
        { "not an assistant line", R"({"type":"user","content":[{"type":"tool_use","name":"Read"}]})", 0,
            std::nullopt },
        { "name after input is not taken",
            R"({"type":"assistant","content":[{"type":"tool_use","input":{"name":"x"}}]})", 1, std::nullopt },
        { "name longer than 80 bytes", long_line, 1, std::nullopt },
        { "carriage return before the line feed",
            "{\"type\":\"assistant\",\"type\":\"tool_use\",\"name\":\"Bash\"}\r\n", 1, "Bash" },
        { "white space around the colons",
            R"({"type": "assistant", "content": [{"type" : "tool_use", "name":	"Read", "input": {}}, {"type": "tool_use", "name": "Grep"}]})",
            2, "Grep" },
        { "a quoted key inside a string is no call",
            R"({"type": "assistant", "content": [{"type": "text", "text": "{\"type\": \"tool_use\"}"}]})", 0,
            std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter writes into the object it is given, so each case starts with a new one and
        // cannot inherit a count or a name.
        AgentProgress progress;
        count_tools(c.text, progress);
        EXPECT_EQ(progress.tool_count, c.count);
        EXPECT_EQ(
            progress.last_tool ? std::optional<std::string_view>(progress.last_tool->view()) : std::nullopt,
            c.last_tool);
    }
}

TEST_F(TailTest, SubagentLinesCountOnceCompleteAndMetaSaysFinished)
{
    const std::string line
        = R"({"type":"assistant","content":[{"type":"tool_use","name":"Read","input":{}}]})";
    Worker worker;
    worker.set_targets({ agent("a1") });
    // The first 30 bytes stop just before the content array, so the tool call is not in the file
    // yet. The update still comes, with a count of 0.
    append(file("agent-a1.jsonl"), line.substr(0, 30));
    auto half = poll(worker, m_start);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->agent->tool_count, 0u);
    append(file("agent-a1.jsonl"), line.substr(30) + "\n");
    auto whole = poll(worker, m_start + 500ms);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->agent->tool_count, 1u);
    EXPECT_EQ(whole->agent->last_tool->view(), "Read");
    // The size includes the line feed, hence the one byte more than the line.
    EXPECT_EQ(whole->agent->log_bytes, line.size() + 1);

    replace(file("agent-a1.meta.json"), R"({"finished":true})");
    auto finished = poll(worker, m_start + 2s);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->agent->finished);
    replace(file("agent-a1.meta.json"), "{not json");
    EXPECT_FALSE(poll(worker, m_start + 3s)) << "the meta file is read every 2 s only";
    // At 4 s the meta file is read again. Text that does not parse counts as not finished and
    // takes back the earlier true.
    auto unfinished = poll(worker, m_start + 4s);
    ASSERT_TRUE(unfinished);
    EXPECT_FALSE(unfinished->agent->finished);
}

TEST_F(TailTest, ARunningSubagentIsReadByItsSessionsReaderOnly)
{
    const std::filesystem::path transcript = file("p/s1.jsonl");
    const std::filesystem::path subagent = file("p/s1/subagents/agent-a1.jsonl");
    std::filesystem::create_directories(subagent.parent_path());
    append(transcript,
        R"({"type":"user","message":{"role":"user","content":"go"}})"
        "\n");
    append(subagent,
        R"({"type":"assistant","isSidechain":true,"message":{"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"Read","input":{}}]}})"
        "\n");
    agents::readers::Readers readers;
    live_diff::tailer::NewEvents backlog;
    // Must come before the log is removed, since the reader takes its content from disk. The hold
    // is kept in a variable so that the session stays held during both polls.
    const agents::readers::ClaudeHold session = readers.hold_claude(transcript, backlog);
    // Gone from disk: what the tail reports was read by the session's reader, not by the tail.
    std::filesystem::remove(subagent);
    TailTarget target { .agent_log = subagent, .id = platform::SharedString("a1") };
    Worker worker;
    worker.set_targets({ target });
    const std::vector<TailUpdate> updates = worker.poll_all(m_start, &readers);
    ASSERT_EQ(updates.size(), 1u);
    ASSERT_TRUE(updates[0].agent);
    EXPECT_EQ(updates[0].agent->tool_count, 1u);
    EXPECT_EQ(updates[0].agent->last_tool->view(), "Read");
    EXPECT_TRUE(worker.poll_all(m_start + 500ms, &readers).empty()) << "nothing new";
}

TEST_F(TailTest, FinishedSubagentOnlyLooksAtItsSize)
{
    const std::string line = R"({"type":"assistant","type":"tool_use","name":"Read"})";
    append(file("agent-a1.jsonl"), line + "\n");
    TailTarget target = agent("a1");
    // With this flag the log's size is still reported but its lines are not parsed, so the count
    // stays 0 despite the complete tool call.
    target.finished = true;
    target.agent_meta.reset();
    Worker worker;
    worker.set_targets({ target });
    auto update = poll(worker, m_start);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->agent->log_bytes, line.size() + 1);
    EXPECT_EQ(update->agent->tool_count, 0u) << "a finished transcript is not read";
    EXPECT_FALSE(poll(worker, m_start + 500ms));
}

TEST_F(TailTest, TailerThreadSendsBatches)
{
    replace(file("t1.output"), "hello\n");
    auto tailer = TaskTailer::spawn();
    ASSERT_TRUE(tailer) << tailer.error().text();
    tailer->follow({ shell("t1") });
    std::optional<std::vector<TailUpdate>> batch;
    // The thread runs on the real clock, so the test asks up to 500 times, 10 ms apart, and stops
    // at the first batch.
    for (int i = 0; i < 500 && !batch; ++i) {
        batch = tailer->try_recv();
        if (!batch)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(batch) << "no batch within 5 s";
    ASSERT_EQ(batch->size(), 1u);
    EXPECT_EQ(batch->front().lines, std::vector<std::string> { "hello" });
}

} // namespace
} // namespace tasks::tail
