// Codex's home, the newest rollouts, and reading rollouts as a tail or whole from an archive.
#include "agents/plan_view/codex_files.hpp"
#include "agents/tests/plan_view/support.hpp"
#include "platform/testing/fixtures.hpp"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace plan_view::codex {
namespace {

namespace fs = std::filesystem;

using live_diff::test::chars;
using test::describe;

// Two different ids, so that rollouts placed in different day folders can also differ in name.
const std::string ID_A = "019c8a59-e9dd-71f0-9ae3-4079fe9726a9";
const std::string ID_B = "019c8bfe-ec25-79e0-97d7-bda6a9c575ff";

// Neither constant ends in a newline; line() adds it. TURN is 54 characters, so a record written
// after line(TURN) starts at byte 55, which the position checks below depend on.
constexpr std::string_view COMPACTED = R"({"type":"compacted"})";
constexpr std::string_view TURN = R"({"type":"event_msg","payload":{"type":"task_started"}})";

std::string line(std::string_view text)
{
    return std::string(text) + "\n";
}

TEST(CodexHome, FromTheEnvironment)
{
    // All three variables are given here, the absent one included, so that the values of the
    // machine running the test can't decide the result.
    test::ScopedEnv env(
        { { "CODEX_HOME", "/codex" }, { "USERPROFILE", std::nullopt }, { "HOME", "/home/u" } });
    EXPECT_EQ(codex_home(), fs::path("/codex"));
    ::setenv("CODEX_HOME", "", 1);
    EXPECT_EQ(codex_home(), fs::path("/home/u/.codex")) << "an empty CODEX_HOME is ignored";
    ::setenv("USERPROFILE", "/profile", 1);
    // HOME is still set at this point, so this also shows that USERPROFILE goes before HOME.
    EXPECT_EQ(codex_home(), fs::path("/profile/.codex"));
    ::unsetenv("USERPROFILE");
    ::unsetenv("HOME");
    // CODEX_HOME is still the empty string here, so with both fallbacks gone the answer is no path
    // at all, not a relative ".codex".
    EXPECT_EQ(codex_home(), std::nullopt);
}

class RolloutFoldersTest : public ::testing::Test {
protected:
    // Places a one-record rollout in the given day folder, last modified `age` ago; a negative age
    // puts it in the future. The age has to be set after the write, because writing would move the
    // modification time back to now.
    fs::path add(const std::string& day, const std::string& name, std::chrono::seconds age)
    {
        const fs::path path = m_sessions / day / name;
        test::write(path, line(COMPACTED));
        test::set_age(path, age);
        return path;
    }

    platform::TempFolder m_folder;
    // Built from m_folder, so it must stay declared after it: members are initialised in
    // declaration order. The sessions folder itself doesn't exist until a test adds something.
    fs::path m_sessions = m_folder.path() / "sessions";
};

TEST_F(RolloutFoldersTest, OnlyTheTwoNewestDayFoldersCount)
{
    EXPECT_EQ(newest_rollout(m_sessions), std::nullopt) << "no sessions folder";
    EXPECT_TRUE(recent_rollouts(m_sessions, std::chrono::seconds(60)).empty());
    // One second old, this is the most recently modified rollout of the three. It would win both
    // searches if its day folder were visited, so its absence proves the limit of two days.
    const fs::path oldest_day = add("2025/11/29", test::rollout_name(ID_A), std::chrono::seconds(1));
    const fs::path middle = add("2025/11/30", test::rollout_name(ID_A), std::chrono::seconds(20));
    const fs::path newest_day = add("2025/12/01", test::rollout_name(ID_B), std::chrono::seconds(30));
    // This file and the next are the newest of all and lie in a visited folder, so they would come
    // first if their names were not rejected: one has the archive ending, the other lacks the
    // rollout prefix.
    add("2025/12/01", "rollout-archived-" + ID_A + ".jsonl.zst", std::chrono::seconds(0));
    add("2025/12/01", "notes-" + ID_A + ".jsonl", std::chrono::seconds(0));
    fs::create_directories(m_sessions / "2024" / "01" / "01");
    // The most recently modified file of the two newest day folders, whatever the folders' own dates.
    EXPECT_EQ(newest_rollout(m_sessions)->first, middle);
    const auto recent = recent_rollouts(m_sessions, std::chrono::seconds(60));
    ASSERT_EQ(recent.size(), 2u) << "day 29 is not among the two newest days";
    EXPECT_EQ(recent[0].first, middle);
    EXPECT_EQ(recent[1].first, newest_day);
    // With ages of 20 and 30 seconds, a 25 second window keeps the first and drops the second,
    // leaving a few seconds of slack for a slow run.
    EXPECT_EQ(recent_rollouts(m_sessions, std::chrono::seconds(25)).size(), 1u);
    (void)oldest_day;
}

TEST_F(RolloutFoldersTest, NamesAreComparedNotReadAsNumbers)
{
    add("2025/12/01", test::rollout_name(ID_A), std::chrono::seconds(50));
    // "tmp" sorts after the digits, so it is taken as the newest year and walked like one.
    const fs::path odd = add("tmp/x/y", test::rollout_name(ID_B), std::chrono::seconds(100));
    const auto recent = recent_rollouts(m_sessions, std::chrono::hours(1));
    ASSERT_EQ(recent.size(), 2u);
    // Sorting first by folder name gets the file visited but doesn't lift it in the result, which
    // goes by modification time: 50 seconds old comes before 100.
    EXPECT_EQ(recent[1].first, odd);
}

TEST_F(RolloutFoldersTest, FutureFilesAreAlwaysRecentAndTiesKeepTheVisitingOrder)
{
    const fs::path future = add("2026/01/02", test::rollout_name(ID_A), std::chrono::seconds(-3600));
    // One instant is shared by both files so that their times tie exactly; asking the clock twice
    // could give two different times.
    const auto when = std::chrono::system_clock::now() - std::chrono::seconds(10);
    const fs::path first = add("2026/01/01", "rollout-1-" + ID_A + ".jsonl", std::chrono::seconds(0));
    const fs::path second = add("2026/01/01", "rollout-2-" + ID_A + ".jsonl", std::chrono::seconds(0));
    test::set_modified(first, when);
    test::set_modified(second, when);
    std::vector<fs::path> visited;
    // The order of a directory_iterator is unspecified, so the expected order is taken from the
    // folder itself and not from the file names.
    for (const auto& entry : fs::directory_iterator(m_sessions / "2026/01/01"))
        visited.push_back(entry.path());
    const auto recent = recent_rollouts(m_sessions, std::chrono::seconds(60));
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0].first, future);
    EXPECT_EQ(recent[1].first, visited[0]);
    EXPECT_EQ(recent[2].first, visited[1]);
    fs::remove(future);
    // The two searches break a tie in opposite ways: recent_rollouts lists the first visited file
    // first, while newest_rollout lets a later file of equal time replace an earlier one. The
    // emptied folder of January 2 doesn't hide the files of January 1.
    EXPECT_EQ(newest_rollout(m_sessions)->first, visited[1]) << "the file visited last wins a tie";
}

class RolloutTailTest : public ::testing::Test {
protected:
    // Reads what is new since the previous call, so calls on the same tail depend on their order.
    // The reset flag is checked each time, which means a plain read(tail) also asserts that no
    // reset took place.
    std::vector<std::string> read(RolloutTail& tail, bool expect_reset = false)
    {
        NewRecords read = read_new(tail);
        EXPECT_EQ(read.reset, expect_reset);
        return describe(read.records);
    }

    platform::TempFolder m_folder;
    fs::path m_path = m_folder.path() / test::rollout_name(ID_A);
};

TEST_F(RolloutTailTest, HandsOnCompleteLinesWithTheirPositions)
{
    RolloutTail tail(m_path);
    EXPECT_TRUE(read(tail).empty()) << "no file yet";
    const std::string update
        = R"({"type":"response_item","payload":{"type":"function_call","name":"update_plan",)"
          R"("arguments":"{\"plan\":[{\"step\":\"a\"}]}"}})";
    // The second line stops after 30 characters without a newline, so it must be held back while
    // the finished line before it is handed on.
    test::append(m_path, line(TURN) + update.substr(0, 30));
    EXPECT_EQ(read(tail), std::vector<std::string> { "turn_started(-)" });
    const platform::time::Instant grown = tail.grown_at;
    EXPECT_TRUE(read(tail).empty());
    EXPECT_EQ(tail.grown_at, grown) << "nothing appended, so the rollout has been quiet";
    // Completes the held line, then adds a blank line, which gives no record, and one more whole
    // line.
    test::append(m_path, update.substr(30) + "\n\n" + line(COMPACTED));
    // The plan's position is where its line starts in the file, 54 + 1 = 55, and not byte 85,
    // where this second append began.
    const std::string position = std::to_string(TURN.size() + 1);
    EXPECT_EQ(read(tail), (std::vector<std::string> { "plan(" + position + ",a:0,-)", "compacted(-)" }));
    EXPECT_GT(tail.grown_at, grown);
}

TEST_F(RolloutTailTest, AShorterOrReplacedFileIsReadAgainAsAReset)
{
    // 55 + 21 + 6 = 82 bytes, the last 6 being an unfinished line. The rewrite below leaves 21
    // bytes, and that shrinking is what reveals it. Were the 6 bytes kept, they would be glued to
    // the front of the new first line and spoil it.
    test::write(m_path, line(TURN) + line(COMPACTED) + "{\"part");
    RolloutTail tail(m_path);
    EXPECT_EQ(read(tail).size(), 2u);
    test::write(m_path, line(COMPACTED));
    EXPECT_EQ(read(tail, true), std::vector<std::string> { "compacted(-)" })
        << "the partial line is forgotten";
    // Another file renamed into place, longer than what was read: its identity gives it away.
    const fs::path other = m_folder.path() / "other.jsonl";
    // Three lines make 165 bytes against the 21 already read, so by size alone this would pass for
    // an append and reading would go on from byte 21, in the middle of a line.
    test::write(other, line(TURN) + line(TURN) + line(TURN));
    fs::rename(other, m_path);
    EXPECT_EQ(read(tail, true).size(), 3u);
    // A reset is reported once; after it the replacement counts as the known file.
    EXPECT_TRUE(read(tail).empty());
}

TEST_F(RolloutTailTest, AnOverlongLineIsDroppedAndTheNextOneRead)
{
    RolloutTail tail(m_path);
    const std::string huge = R"({"type":"compacted","x":")" + chars(20 * 1024 * 1024, 'x');
    // The first 9 MiB hold no newline, so the limit is passed while the end of the line is still
    // unknown.
    test::write(m_path, huge.substr(0, 9 * 1024 * 1024));
    EXPECT_TRUE(read(tail).empty());
    EXPECT_TRUE(tail.skipping);
    EXPECT_TRUE(tail.pending.empty()) << "no more than 8 MiB is ever held";
    // The skipping state has to last across reads: the remaining 11 MiB are thrown away up to the
    // newline, and normal reading resumes after it. The finished line would be a valid compacted
    // record, so its absence shows that it was dropped.
    test::append(m_path, huge.substr(9 * 1024 * 1024) + "\"}\n" + line(TURN));
    EXPECT_EQ(read(tail), std::vector<std::string> { "turn_started(-)" });
}

TEST_F(RolloutTailTest, ANamedPipeIsNeverWaitedFor)
{
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here.
    ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
    RolloutTail tail(m_path);
    // Runs on another thread so that a blocked read can be noticed. The future's destructor waits
    // for that thread, so leaving the test while the read hangs would hang the test too; hence the
    // writer opened below before failing.
    auto reading = std::async(std::launch::async, [&tail] { return read_new(tail).records.size(); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Free the reader so that the test ends, then fail.
        std::ofstream(m_path) << "";
        FAIL() << "the read waited on the pipe";
    }
    EXPECT_EQ(reading.get(), 0u);
}

class ArchiveTest : public ::testing::Test {
protected:
    // Replaces the archive and reads it whole. The Result is returned unchecked because some tests
    // expect a failure.
    Result<std::vector<CodexRecord>> read(std::string_view bytes)
    {
        test::write(m_path, bytes);
        return read_archive(m_path);
    }

    platform::TempFolder m_folder;
    fs::path m_path = m_folder.path() / "rollout.jsonl.zst";
};

TEST_F(ArchiveTest, FramesFollowEachOtherAsOneText)
{
    const std::string update
        = R"({"type":"response_item","payload":{"type":"function_call","name":"update_plan",)"
          R"("arguments":"{\"plan\":[{\"step\":\"a\"}]}"}})";
    // The blank line gives no record, but its two bytes count: the plan starts at 55 + 2 = 57 in
    // the joined text, although it is at the start of its own frame.
    const std::string first = line(TURN) + "\r\n";
    // The last line has no newline and must still be read. In a growing rollout such a line would
    // be held back, but an archive has nothing more to come.
    const std::string second = update + "\r\n" + std::string(COMPACTED);
    Result<std::vector<CodexRecord>> records = read(test::zstd_frame(first) + test::zstd_frame(second, 19));
    ASSERT_TRUE(records) << records.error().text();
    EXPECT_EQ(describe(*records),
        (std::vector<std::string> {
            "turn_started(-)", "plan(" + std::to_string(first.size()) + ",a:0,-)", "compacted(-)" }));
}

TEST_F(ArchiveTest, AnOverlongLineIsSkippedButCounted)
{
    // One line of more than 8 MiB must neither fail the whole archive nor take the line after it
    // along.
    const std::string huge = chars(9 * 1024 * 1024, ' ', "\n");
    Result<std::vector<CodexRecord>> records = read(test::zstd_frame(huge + std::string(COMPACTED) + "\n"));
    ASSERT_TRUE(records) << records.error().text();
    EXPECT_EQ(describe(*records), std::vector<std::string> { "compacted(-)" });
}

TEST_F(ArchiveTest, BadDataFailsWithAClearSentence)
{
    const std::string frame = test::zstd_frame(line(TURN) + line(COMPACTED));
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    // In the last two cases good records come before the damage, yet the result is an error and
    // not a partial list.
    const Case cases[] = {
        { "plain JSON", line(TURN), "not valid zstd data: Unknown frame descriptor" },
        { "a frame cut short", frame.substr(0, frame.size() - 3),
            "not valid zstd data: the data ends inside a frame" },
        { "garbage after a good frame", frame + "garbage!", "not valid zstd data: Unknown frame descriptor" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<std::vector<CodexRecord>> records = read(c.bytes);
        ASSERT_FALSE(records);
        EXPECT_EQ(records.error().text(), c.error);
    }
    fs::remove(m_path);
    EXPECT_EQ(read_archive(m_path).error().text(), "No such file or directory");
    // An empty file holds no frame that could be cut short, so it counts as a success.
    EXPECT_TRUE(read(""));
}

class RealRollouts : public ::testing::Test {
protected:
    void SetUp() override { ORVILAN_SHARED_FIXTURES(folder, "fixtures/agent-logs/codex"); }
    const fs::path m_folder = platform::testing::shared_dir() / "fixtures/agent-logs/codex";
};

TEST_F(RealRollouts, TailAndArchiveGiveTheSameRecords)
{
    platform::TempFolder scratch;
    for (const auto& entry : fs::directory_iterator(m_folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        RolloutTail tail(entry.path());
        const NewRecords read = read_new(tail);
        // Has to be an ASSERT, since front() on an empty vector is undefined.
        ASSERT_FALSE(read.records.empty());
        ASSERT_TRUE(read.records.front().is<CodexRecord::SessionMeta>())
            << "every rollout starts with its session";
        EXPECT_FALSE(read.reset);
        // A single read_new call takes the file to its end, so no loop is needed before comparing.
        EXPECT_EQ(tail.offset, fs::file_size(entry.path()));
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Compressed as Codex archives them, in frames of about 64 KiB.
        std::string archive;
        // The cuts fall at fixed byte counts and ignore line ends, so a line can begin in one
        // frame and finish in the next; a record lost or split at such a border would make the two
        // lists differ.
        for (size_t start = 0; start < bytes.size(); start += 65536)
            archive += test::zstd_frame(std::string_view(bytes).substr(start, 65536));
        const fs::path compressed = scratch.path() / (entry.path().filename().string() + ".zst");
        test::write(compressed, archive);
        Result<std::vector<CodexRecord>> whole = read_archive(compressed);
        ASSERT_TRUE(whole) << whole.error().text();
        EXPECT_EQ(*whole, read.records);
    }
}

TEST_F(RealRollouts, ToolCallsEndAndPlansAreRead)
{
    // The session text and the counts below belong to this particular rollout.
    RolloutTail tail(m_folder / "rollout-2026-05-11T11-26-55-019e1625-789d-76c0-80ab-3724b5ddb799.jsonl");
    const std::vector<CodexRecord> records = read_new(tail).records;
    size_t started = 0;
    size_t ended = 0;
    size_t plans = 0;
    size_t turns = 0;
    for (const CodexRecord& record : records) {
        started += record.is<CodexRecord::ToolStarted>();
        ended += record.is<CodexRecord::ToolEnded>();
        plans += record.is<CodexRecord::PlanUpdate>();
        turns += record.is<CodexRecord::TurnComplete>();
    }
    EXPECT_EQ(describe(records.front()),
        "meta(019e1625-789d-76c0-80ab-3724b5ddb799,/Users/Sample_User/repos/codemie-ai/codemie-code,feat/"
        "codex-agent-plugin)");
    // Without this the sum below could also hold for a rollout with nothing but checklist calls: 0
    // + 2 = 2.
    EXPECT_GT(started, 0u);
    // Every call has its output; the checklist calls give plans instead of tool starts.
    EXPECT_EQ(started + plans, ended);
    EXPECT_EQ(plans, 2u);
    EXPECT_EQ(turns, 2u);
}

} // namespace
} // namespace plan_view::codex
