// The session readers the reader thread's jobs share, and the thread itself.
#include "agents/reader.hpp"
#include "agents/readers.hpp"

#include "agents/tests/live_diff/test_files.hpp"
#include "platform/temp_folder.hpp"
#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace agents::readers {
namespace {

namespace fs = std::filesystem;

using live_diff::test::append;
using live_diff::test::prompt_line;
using live_diff::transcript::SessionEvent;
using namespace std::chrono_literals;

// Events other than prompts are skipped, so an empty result does not mean that nothing was read.
std::vector<std::string> prompts(const std::vector<SessionEvent>& events)
{
    std::vector<std::string> texts;
    for (const SessionEvent& event : events) {
        if (const auto* prompt = event.get<SessionEvent::Prompt>())
            texts.push_back(prompt->text);
    }
    return texts;
}

// The second serves as timestamp, message id and tool id at once: 2 gives "10:00:02.000Z", "m2"
// and "t2". It must stay below 60 and differ between the lines of one file, so that the calls
// remain distinct.
std::string tool_line(std::string_view tool, int second)
{
    return R"({"type":"assistant","isSidechain":true,"timestamp":"2026-01-14T10:00:)"
        + std::string(second < 10 ? "0" : "") + std::to_string(second) + R"(.000Z","message":{"id":"m)"
        + std::to_string(second) + R"(","role":"assistant","content":[{"type":"tool_use","id":"t)"
        + std::to_string(second) + R"(","name":")" + std::string(tool)
        + R"(","input":{}}]}})"
          "\n";
}

class ReadersTest : public ::testing::Test {
protected:
    platform::TempFolder m_folder;
    // Built from `m_folder`, so it must be declared after it. The name matters as well: the
    // subagent test puts its files under "p/s1", beside this transcript.
    fs::path m_transcript = m_folder.path() / "p" / "s1.jsonl";
    Readers m_readers;
};

TEST_F(ReadersTest, TwoJobsOfOneSessionShareOneRead)
{
    append(m_transcript, prompt_line("one", 1));
    NewEvents first_backlog;
    ClaudeHold first = m_readers.hold_claude(m_transcript, first_backlog);
    EXPECT_EQ(prompts(first_backlog.events), std::vector<std::string> { "one" });

    // Added before the second hold but left out of its backlog, because holding a session that is
    // already being read does not move its reader on.
    append(m_transcript, prompt_line("two", 2));
    NewEvents second_backlog;
    ClaudeHold second = m_readers.hold_claude(m_transcript, second_backlog);
    EXPECT_EQ(m_readers.reading(), 1u) << "one reader for both";
    EXPECT_EQ(prompts(second_backlog.events), std::vector<std::string> { "one" })
        << "a newcomer gets what the others were given, up to where their reader stands";

    // This read takes "two" from the disk for the first holder and sets it aside for the second
    // one.
    EXPECT_EQ(prompts(m_readers.read(first).events), std::vector<std::string> { "two" });
    // The file is gone before the second job reads: what it gets was read once, for both.
    fs::remove(m_transcript);
    EXPECT_EQ(prompts(m_readers.read(second).events), std::vector<std::string> { "two" });
    EXPECT_TRUE(m_readers.read(second).events.empty()) << "taken once";
    EXPECT_TRUE(m_readers.read(first).events.empty());

    // Assigning an empty hold gives up the reading. The reader is shared, so it stays as long as
    // the other hold does.
    first = {};
    EXPECT_EQ(m_readers.reading(), 1u);
    second = {};
    EXPECT_EQ(m_readers.reading(), 0u) << "the reader goes with its last holder";
}

TEST_F(ReadersTest, AReplacedFileStartsEveryHolderOver)
{
    append(m_transcript, prompt_line("one", 1) + prompt_line("two", 2));
    NewEvents backlog;
    ClaudeHold first = m_readers.hold_claude(m_transcript, backlog);
    ClaudeHold second = m_readers.hold_claude(m_transcript, backlog);
    // Written over and not appended to, so the place the reader had reached belongs to contents
    // that are gone.
    live_diff::test::write(m_transcript, prompt_line("new", 3));
    const NewEvents read = m_readers.read(first);
    // The reset tells a holder to discard what it has before taking these events. Without it,
    // "new" would seem to follow "one" and "two".
    EXPECT_TRUE(read.reset);
    const NewEvents waiting = m_readers.read(second);
    EXPECT_TRUE(waiting.reset) << "the other holder hears of it too";
    EXPECT_EQ(prompts(waiting.events), std::vector<std::string> { "new" });
    // Held again, as a holder that starts over does: the session as it stands now.
    second = m_readers.hold_claude(m_transcript, backlog);
    // The variable still held the earlier events, so this also shows that a hold replaces the
    // backlog it is given instead of adding to it.
    EXPECT_EQ(prompts(backlog.events), std::vector<std::string> { "new" });
}

TEST_F(ReadersTest, SubagentProgressComesFromTheSessionsReader)
{
    append(m_transcript, prompt_line("go", 1));
    // The folder is named after the transcript without its extension, which is how the session's
    // reader comes to this file.
    const fs::path subagent = m_folder.path() / "p" / "s1" / "subagents" / "agent-a1.jsonl";
    append(subagent, tool_line("Read", 2) + tool_line("Bash", 3));
    EXPECT_FALSE(m_readers.subagent(subagent)) << "no reader reads it yet";
    NewEvents backlog;
    ClaudeHold hold = m_readers.hold_claude(m_transcript, backlog);
    std::optional<FileProgress> progress = m_readers.subagent(subagent);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->tool_calls, 2u);
    EXPECT_EQ(progress->last_tool, "Bash");
    // Equal to the file's size, so both lines were read to the end.
    EXPECT_EQ(progress->bytes, fs::file_size(subagent));
    append(subagent, tool_line("Grep", 4));
    // Called for its effect alone: asking for a subagent's progress does not read the file, it
    // reports what the session's reader has seen so far.
    m_readers.read(hold);
    EXPECT_EQ(m_readers.subagent(subagent)->tool_calls, 3u);
    EXPECT_EQ(m_readers.subagent(subagent)->last_tool, "Grep");
}

TEST_F(ReadersTest, RolloutsAreSharedLikeTranscripts)
{
    const fs::path rollout = m_folder.path() / "rollout-2026-01-14T10-00-00-a.jsonl";
    const std::string started = R"({"type":"event_msg","payload":{"type":"task_started"}})"
                                "\n";
    append(rollout, started);
    NewRecords first_backlog;
    CodexHold first = m_readers.hold_codex(rollout, first_backlog);
    EXPECT_EQ(first_backlog.records.size(), 1u);
    append(rollout, started);
    NewRecords second_backlog;
    CodexHold second = m_readers.hold_codex(rollout, second_backlog);
    // One record although the file now holds two: the newcomer gets what was already handed out,
    // and the second record waits until the next read.
    EXPECT_EQ(second_backlog.records.size(), 1u);
    EXPECT_EQ(m_readers.read(first).records.size(), 1u);
    // With the file gone, the second holder's record can only come from what the first holder's
    // read left for it.
    fs::remove(rollout);
    EXPECT_EQ(m_readers.read(second).records.size(), 1u);
    EXPECT_EQ(m_readers.reading(), 1u);
}

// A job that counts its steps and ends when told.
class CountingJob : public reader::Job {
public:
    // The host takes ownership of the job, so the test keeps its own pointers to the counter and
    // the flag. Both are atomic because the reader thread uses them while the test does.
    CountingJob(std::shared_ptr<std::atomic<int>> steps, std::shared_ptr<std::atomic<bool>> over)
        : m_steps(std::move(steps))
        , m_over(std::move(over))
    {
    }
    // The step is counted before the flag is looked at, so the final step counts too. Returning
    // false ends the job.
    bool step(reader::Instant, Readers&) override
    {
        ++*m_steps;
        return !*m_over;
    }
    // No time is due, so after its first step the job is stepped again only when the host is rung.
    std::optional<reader::Instant> due() const override { return std::nullopt; }

private:
    std::shared_ptr<std::atomic<int>> m_steps;
    std::shared_ptr<std::atomic<bool>> m_over;
};

// Looks through the threads of the whole process, so it cannot tell which host started the one it
// finds.
bool reader_thread_runs()
{
    const std::vector<std::string> names = platform::running_thread_names();
    return std::find(names.begin(), names.end(), "orvilan-agent-sessions") != names.end();
}

// Polls every 5 ms for up to 5 s. The condition is asked once more at the end, so it may be called
// again after it has already held and must not change anything.
bool eventually(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    return done();
}

TEST(ReaderHost, RunsWhileItHasJobsAndStepsThemWhenRung)
{
    reader::Host host;
    auto steps = std::make_shared<std::atomic<int>>(0);
    auto over = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(host.add(std::make_unique<CountingJob>(steps, over)));
    ASSERT_TRUE(eventually([&] { return *steps >= 1; })) << "a new job is stepped at once";
    EXPECT_EQ(host.jobs(), 1u);
    std::this_thread::sleep_for(50ms);
    const int idle = *steps;
    // One extra step is allowed for a wake-up that was already on its way; a job stepped in a loop
    // would count far more in 50 ms.
    EXPECT_LE(idle, 2) << "a job with nothing due waits for a command";
    host.ring();
    EXPECT_TRUE(eventually([&] { return *steps > idle; })) << "a ring steps it";
    *over = true;
    // The flag is set before the ring. The other way round, the job could take its step, see the
    // old value and go back to waiting with nothing to wake it.
    host.ring();
    EXPECT_TRUE(eventually([&] { return host.jobs() == 0; }));
    // The thread ends with its last job and starts again with the next one.
    EXPECT_TRUE(eventually([&] { return host.jobs() == 0 && !reader_thread_runs(); }));
    *over = false;
    // The flag is cleared first, as the new job would otherwise end at its first step, perhaps
    // before its thread was seen.
    ASSERT_TRUE(host.add(std::make_unique<CountingJob>(steps, over)));
    EXPECT_TRUE(eventually(reader_thread_runs));
    *over = true;
    host.ring();
    EXPECT_TRUE(eventually([&] { return host.jobs() == 0; }));
}

TEST(ReaderHost, AnEditsLineIsReadBackOnTheReaderThread)
{
    const platform::TempFolder folder;
    const fs::path transcript = folder.path() / "s.jsonl";
    const std::string line
        = R"({"type":"user","toolUseResult":{"filePath":"/w/a.rs","originalFile":"a\n","content":"b\n"}})";
    append(transcript, "{}\n" + line + "\n");
    // The "{}" line and its line break take 3 bytes, so the edit's line starts at offset 3. The
    // length leaves out the line's own line break.
    const live_diff::transcript::SourceLine source { transcript, 3, line.size() };
    reader::Host host;
    const std::optional<live_diff::transcript::SourceTexts> read = reader::source_texts(host, source, 5s);
    EXPECT_EQ(read, live_diff::transcript::read_source_texts(source));
    // Checked separately because two failed reads would also compare equal above.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->original_file, "a\n");
}

} // namespace
} // namespace agents::readers
