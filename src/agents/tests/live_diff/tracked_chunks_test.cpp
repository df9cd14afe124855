// A large read shared out among threads gives what one thread gives, event for event.
#include "agents/live_diff/tailer.hpp"
#include "agents/live_diff/transcript_view.hpp"
#include "agents/tests/live_diff/test_files.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace live_diff::tailer {
namespace {

using test::append;
using test::prompt_line;
using transcript::SessionEvent;

// The reference that the chunked reads are measured against; the remaining fields keep their
// defaults.
constexpr ReadPlan ONE_THREAD { .threads = 1 };

// `min_bytes` is zero so that no minimum size stands in the way of sharing out the small files
// used here.
ReadPlan chunks_of(size_t bytes, size_t threads = 4)
{
    return ReadPlan { .chunk_bytes = bytes, .threads = threads, .min_bytes = 0 };
}

// Lines of every kind the reader stamps or skips: edits (their source line), plan records, a tool call with
// its shell command and result, broken and empty lines.
std::string mixed_lines(int count, std::string_view end = "\n")
{
    std::string text;
    for (int index = 0; index < count; ++index) {
        std::string line;
        // The kinds take turns, so neighbouring lines differ and a chunk border can fall inside
        // any kind. Prompts and tool calls carry the index in their text or ids, which makes two
        // of them that changed places show up as a difference.
        switch (index % 6) {
        case 0:
            // The index is also the time in seconds: prompt 60 is stamped 10:01:00, while the
            // lines after it go back to the first seconds of 10:00. File order and time order
            // therefore disagree.
            line = prompt_line("prompt " + std::to_string(index), index);
            break;
        case 1:
            line
                = R"({"type":"assistant","timestamp":"2026-01-14T10:00:01.000Z","cwd":"/w","message":{"id":"m)"
                + std::to_string(index)
                + R"(","model":"claude","content":[{"type":"text","text":"on it"},{"type":"tool_use","id":"t)"
                + std::to_string(index)
                + R"(","name":"Bash","input":{"command":"ls","description":"List"}}],"usage":{"input_tokens":3,"output_tokens":9}}})"
                  "\n";
            break;
        case 2:
            line
                = R"({"type":"user","timestamp":"2026-01-14T10:00:02.000Z","message":{"content":[{"tool_use_id":"t)"
                + std::to_string(index - 1) + R"(","type":"tool_result","content":"ok"}]}})" + "\n";
            break;
        case 3:
            line
                = R"({"type":"user","timestamp":"2026-01-14T10:00:03.000Z","message":{"content":[{"tool_use_id":"e1","type":"tool_result","content":"ok"}]},"toolUseResult":{"filePath":"/w/a.rs","structuredPatch":[{"oldStart":1,"newStart":1,"lines":["+x"]}]}})"
                  "\n";
            break;
        case 4:
            line
                = R"({"type":"pr-link","prNumber":7,"prUrl":"https://x/pull/7","timestamp":"2026-01-14T10:00:04.000Z"})"
                  "\n";
            break;
        default:
            // Index 5 gives a broken line, 11 an empty one, 17 a broken one again.
            line = index % 12 == 5 ? "{broken\n" : "\n";
            break;
        }
        // Each line was built with its own line feed, which is taken off here so that `end` can
        // replace it. The empty line becomes `end` alone.
        line.pop_back();
        text += line;
        text += end;
    }
    return text;
}

// Reads the file twice from its start, by one thread and by chunks, and checks that both agree.
void expect_same_read(const std::filesystem::path& path, const ReadPlan& plan)
{
    // Two trackers are needed, as each remembers how far it has read; a second read by the same
    // one would find nothing new.
    TrackedFile alone(path, transcript::Origin::Main);
    TrackedFile shared(path, transcript::Origin::Main);
    const NewEvents expected = alone.read_new(ONE_THREAD);
    const NewEvents got = shared.read_new(plan);
    EXPECT_FALSE(got.reset);
    // A failed `ASSERT` leaves just this helper, so the caller goes on with its next chunk size.
    ASSERT_EQ(got.events.size(), expected.events.size());
    EXPECT_TRUE(got.events == expected.events);
}

class ChunksTest : public ::testing::Test {
protected:
    platform::TempFolder m_folder;
    std::filesystem::path m_path = m_folder.path() / "session.jsonl";
};

TEST_F(ChunksTest, GivesWhatOneThreadGivesWhereverTheChunksEnd)
{
    struct Case {
        std::string_view name;
        std::string text;
    };
    // Its length also sets three of the chunk sizes. In the case of equal lines, chunks of
    // `line.size()` bytes end just after a line feed again and again, while one byte less puts the
    // first border right before it.
    const std::string line = prompt_line("same length");
    const Case cases[] = {
        { "mixed lines", mixed_lines(120) },
        { "carriage returns", mixed_lines(60, "\r\n") },
        { "equal lines",
            [&] {
                std::string text;
                for (int index = 0; index < 40; ++index)
                    text += line;
                return text;
            }() },
        { "half-written last line", mixed_lines(50) + line.substr(0, line.size() / 2) },
        { "lines that are not UTF-8",
            [&] {
                std::string text;
                // Odd rounds end a prompt in a lead byte without its continuation, even rounds
                // hold two bytes that UTF-8 does not allow anywhere, so both sorts of repair meet
                // the chunk borders.
                for (int index = 0; index < 30; ++index)
                    text += mixed_lines(3) + prompt_line(index % 2 ? "caf\xc3" : "\xff\xfe", index);
                return text;
            }() },
        { "no line feed at all", line.substr(0, line.size() - 1) },
    };
    // Chunks of one byte, chunks that end right on a line feed or just after it, and larger ones.
    const size_t sizes[] = { 1, 2, 7, line.size() - 1, line.size(), line.size() + 1, 1000, 4096 };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written once for all sizes, so a difference between two sizes cannot come from the file.
        test::write(m_path, c.text);
        for (const size_t size : sizes) {
            SCOPED_TRACE(size);
            expect_same_read(m_path, chunks_of(size));
        }
    }
}

TEST_F(ChunksTest, ABoundedReadKeepsWhatTheTrimOfTheWholeKeeps)
{
    // Two files, times that tie and run back, plan records that outlive the trim and some that do not.
    test::write(m_path, mixed_lines(3000));
    std::string subagent;
    // Of the 700 lines every fifth is a plan record, 140 in total. Those at 5, 15, 25 have a time,
    // those at 0, 10, 20 have none, so the trim meets both.
    for (int index = 0; index < 700; ++index) {
        if (index % 5 == 0) // a TodoWrite call: a plan record that outlives a trim
            subagent += R"({"type":"assistant",)"
                + std::string(index % 10 ? R"("timestamp":"2026-01-14T09:00:00.000Z",)" : "")
                + R"("message":{"id":"m)" + std::to_string(index)
                + R"(","content":[{"type":"tool_use","id":"t)" + std::to_string(index)
                + R"(","name":"TodoWrite","input":{"todos":[]}}]}})"
                  "\n";
        else
            subagent += prompt_line("sub " + std::to_string(index), index * 37 % 600);
    }
    // A folder named after the transcript, with `subagents` in it, is where the session looks for
    // its further files.
    test::write(m_folder.path() / "session" / "subagents" / "agent-a.jsonl", subagent);
    // Read without a bound of its own, this is the full list from which the expected result of
    // each case is cut.
    const NewEvents whole = TrackedSession(m_path).read_all(ONE_THREAD);
    struct Case {
        std::string_view name;
        HistoryBound bound;
    };
    const Case cases[] = {
        { "a bound far below the events", { .limit = 120, .kept = 80 } },
        { "one that keeps more old plan records than new events", { .limit = 12, .kept = 2 } },
        { "a bound above them", { .limit = 100000, .kept = 50 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because `keep_newest` trims in place and the next case needs the full list
        // again.
        std::vector<SessionEvent> expected = whole.events;
        // The limit decides whether to trim and `kept` how far: more than 120 events are cut down
        // to the newest 80 and the plan records that outlive the cut. The bound of 100,000 leaves
        // the list whole.
        if (whole.parsed > c.bound.limit)
            keep_newest(expected, c.bound.kept);
        // The single thread is tried with the bound too, so its own trimming is checked against
        // `keep_newest` before the chunks are.
        for (ReadPlan plan : { ONE_THREAD, chunks_of(4096), chunks_of(97, 8) }) {
            SCOPED_TRACE(plan.chunk_bytes);
            plan.bound = c.bound;
            const NewEvents got = TrackedSession(m_path).read_all(plan);
            // Counts what was parsed, not what was kept, so it stays the same however much the
            // bound cuts away.
            EXPECT_EQ(got.parsed, whole.parsed);
            ASSERT_EQ(got.events.size(), expected.size());
            EXPECT_TRUE(got.events == expected);
        }
    }
    EXPECT_EQ(whole.parsed, whole.events.size());
    // Guards the second case, which keeps 2 new events: it says little unless many more old
    // records than that survive the trim.
    EXPECT_GT(std::count_if(whole.events.begin(), whole.events.end(), outlives_trim), 100)
        << "old plan records to keep";
}

TEST_F(ChunksTest, LeavesTheSameStateForTheNextRead)
{
    const std::string head = mixed_lines(30);
    const std::string line = prompt_line("finished later");
    struct Case {
        std::string_view name;
        std::string before; // read by one thread first
        std::string first; // read by chunks
        std::string second; // appended, then read by one thread
    };
    const Case cases[] = {
        { "half line left pending", "", head + line.substr(0, 30), line.substr(30) + head },
        { "pending line carried into the chunks", line.substr(0, 25), line.substr(25) + head,
            prompt_line("next") },
        { "pending line not ended by the chunks", line.substr(0, 1), std::string(3000, ' '), line.substr(1) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SessionEvent> expected;
        std::vector<SessionEvent> got;
        test::write(m_path, c.before);
        TrackedFile alone(m_path, transcript::Origin::Main);
        TrackedFile shared(m_path, transcript::Origin::Main);
        // `before` holds no line feed in any case, so these reads give no events and just leave
        // both trackers with the same pending bytes.
        EXPECT_TRUE(alone.read_new(ONE_THREAD).events.empty());
        EXPECT_TRUE(shared.read_new(ONE_THREAD).events.empty());
        append(m_path, c.first);
        expected = alone.read_new(ONE_THREAD).events;
        // This is the one step in which the two trackers are read differently. The reads before
        // and after it use one thread for both, so a later difference must come from the state the
        // chunks left behind.
        got = shared.read_new(chunks_of(64, 3)).events;
        EXPECT_TRUE(got == expected) << got.size() << " events, expected " << expected.size();
        append(m_path, c.second);
        expected = alone.read_new(ONE_THREAD).events;
        got = shared.read_new(ONE_THREAD).events;
        // In the last case the chunks see 3000 blanks and no line feed, so the step before
        // compares two empty lists. The proof comes here, once the line is finished; blanks after
        // the opening brace are valid JSON.
        EXPECT_FALSE(expected.empty());
        EXPECT_TRUE(got == expected) << got.size() << " events, expected " << expected.size();
    }
}

TEST_F(ChunksTest, DropsTheOverlongLinesOneThreadDrops)
{
    // Whether a line past 32 MiB is kept depends on where the one-thread reader's 4 MiB buffers end; the
    // chunks must keep and drop the same ones, and leave an over-long last line skipped alike.
    const size_t mebibyte = 1024 * 1024;
    auto padded = [&](size_t bytes) {
        const std::string_view end = R"("message":{"role":"user","content":"long"}})";
        std::string line = R"({"type":"user","timestamp":"2026-01-14T10:00:09.000Z",)";
        // Blanks between two members of the object change no value, so the line can be made any
        // length. The 1 is the line feed, which makes the result exactly `bytes` long; a size
        // smaller than the fixed parts would wrap around.
        line += std::string(bytes - line.size() - end.size() - 1, ' ');
        line += end;
        line += '\n';
        return line;
    };
    const std::string small = prompt_line("between");
    // Small lines stand between the long ones to show that reading picks up again after each. The
    // last line loses its line feed, so it is left unfinished at 33 MiB less one byte.
    test::write(m_path,
        small + padded(34 * mebibyte) + small + padded(35 * mebibyte) + small
            + padded(33 * mebibyte).substr(0, 33 * mebibyte - 1));
    TrackedFile alone(m_path, transcript::Origin::Main);
    TrackedFile shared(m_path, transcript::Origin::Main);
    const std::vector<SessionEvent> expected = alone.read_new(ONE_THREAD).events;
    // Three small lines and one of the two finished long ones; the unfinished line gives nothing.
    EXPECT_EQ(expected.size(), 4u) << "one long line kept, one dropped";
    // Chunks of 3 MiB end at other places than buffers of 4 MiB, so agreement cannot come from
    // shared borders.
    EXPECT_TRUE(shared.read_new(chunks_of(3 * mebibyte)).events == expected);
    // The line feed ends the long last line. A tracker that had forgotten it was skipping would
    // treat the small line after it differently.
    append(m_path, "\n" + small);
    EXPECT_TRUE(shared.read_new(ONE_THREAD).events == alone.read_new(ONE_THREAD).events);
}

TEST_F(ChunksTest, ALineLeftUnfinishedIsFollowedByTheLinesAfterItsEnd)
{
    // The first chunk of the next read finishes the pending line, then holds lines of its own.
    const std::string pending = prompt_line("finished later");
    // The cuts leave a single byte, a short piece, and the whole line but for its line feed, in
    // which case the next read starts with that line feed alone.
    for (const size_t cut : { size_t(1), size_t(10), pending.size() - 1 }) {
        SCOPED_TRACE(cut);
        test::write(m_path, mixed_lines(40) + pending.substr(0, cut));
        TrackedFile alone(m_path, transcript::Origin::Main);
        TrackedFile shared(m_path, transcript::Origin::Main);
        // Brings both trackers to the same pending piece by the same route before the chunks come
        // in.
        EXPECT_TRUE(shared.read_new(ONE_THREAD).events == alone.read_new(ONE_THREAD).events);
        append(m_path, pending.substr(cut) + mixed_lines(300));
        const std::vector<SessionEvent> expected = alone.read_new(ONE_THREAD).events;
        // Makes sure that plenty follows the finished line, so the comparison covers more than
        // that line.
        ASSERT_GT(expected.size(), 300u);
        EXPECT_TRUE(shared.read_new(chunks_of(4096)).events == expected);
    }
}

TEST_F(ChunksTest, FileGrowingDuringTheReadLosesAndRepeatsNothing)
{
    // A large start gives the first reads work to do while the writer is already appending.
    test::write(m_path, mixed_lines(3000));
    std::atomic<bool> writing { true };
    std::thread writer([&] {
        // Each round ends in a torn prompt of 9 to 48 bytes. The next round's first line is joined
        // to it, so the two become one broken line that both readers must skip alike.
        for (int round = 0; round < 200; ++round)
            append(m_path, mixed_lines(7) + prompt_line("grown").substr(0, 9 + round % 40));
        append(m_path, "\n");
        writing = false;
    });
    TrackedFile shared(m_path, transcript::Origin::Main);
    std::vector<SessionEvent> got;
    auto take = [&] {
        NewEvents read = shared.read_new(chunks_of(512));
        // Growth must not be taken for a replaced file, which would send the reader back to the
        // start and repeat events.
        EXPECT_FALSE(read.reset);
        std::move(read.events.begin(), read.events.end(), std::back_inserter(got));
    };
    while (writing)
        take();
    writer.join();
    // The writer may have appended after the last read in the loop had reached its end, so one
    // more read is needed once it has finished.
    take();
    TrackedFile alone(m_path, transcript::Origin::Main);
    // A single read of the finished file: an event lost between two reads, or given twice, would
    // show against it.
    const std::vector<SessionEvent> expected = alone.read_new(ONE_THREAD).events;
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// A consumer reading borrowed events and owning each line's itself holds what the owned read gives, over
// reads that end mid-line and a line left unfinished, and after the file is replaced.
TEST_F(ChunksTest, BorrowedReadsOwnToWhatTheOwnedReadGives)
{
    const std::string text = mixed_lines(60);
    TrackedFile borrowed(m_path, transcript::Origin::Main);
    std::vector<SessionEvent> got;
    auto take = [&] {
        // The events are made into owned ones inside the callback, while the lines they borrow
        // from are still there. What comes back is whether the read started over.
        return borrowed.read_borrowed(
            [&](std::span<const transcript::view::Event> events) { transcript::own(events, got, &m_path); });
    };
    test::write(m_path, "");
    // Steps of 97 bytes mostly end inside a line, so pieces have to be carried from one read to
    // the next.
    for (size_t cut = 0; cut < text.size(); cut += 97) {
        append(m_path, std::string_view(text).substr(cut, 97));
        EXPECT_FALSE(take());
    }
    TrackedFile owned(m_path, transcript::Origin::Main);
    const std::vector<SessionEvent> expected = owned.read_new(ONE_THREAD).events;
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(borrowed.offset(), text.size());

    // Six lines in place of sixty make the file shorter than the offset reached, which is how the
    // tracker can tell.
    test::write(m_path, mixed_lines(6));
    // What was gathered belongs to the old content; a consumer has to drop it when a read starts
    // over.
    got.clear();
    EXPECT_TRUE(take()) << "a shorter file is read again from its start";
    TrackedFile again(m_path, transcript::Origin::Main);
    EXPECT_TRUE(got == again.read_new(ONE_THREAD).events);
}

TEST(ChunksOfRealTranscripts, GiveWhatOneThreadGives)
{
    ORVILAN_SHARED_FIXTURES(folder, "fixtures/agent-logs/claude-code");
    std::vector<std::filesystem::path> transcripts;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".jsonl")
            transcripts.push_back(entry.path());
    }
    // Without this the loop below would pass on an empty folder.
    EXPECT_GT(transcripts.size(), 5u) << "the subagent transcripts count too";
    for (const std::filesystem::path& transcript : transcripts) {
        SCOPED_TRACE(transcript.string());
        // Small chunks of an odd size cut into lines at shifting places, while 64 KiB has room for
        // many short ones.
        expect_same_read(transcript, chunks_of(997, 3));
        expect_same_read(transcript, chunks_of(64 * 1024, 3));
    }
}

} // namespace
} // namespace live_diff::tailer
