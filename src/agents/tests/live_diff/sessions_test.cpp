/*
 * Builds small transcript trees in temporary folders and checks how they are listed and
 * summarised. The first fixture lays out project folders under one root and sets modification
 * times by hand, since the listing order rests on them. The second writes a single transcript and
 * summarises it afresh on each call, so a test can change the file between two calls and compare.
 * Files come from the shared helpers, where appending adds to what is there and writing replaces
 * it.
 */
#include "agents/live_diff/sessions.hpp"
#include "agents/tests/live_diff/test_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

namespace live_diff::sessions {
namespace {

using test::append;
using test::prompt_line;
using test::set_age;

// Gives a line that carries a folder but no prompt, so a test can place a folder without also
// supplying a title. The text is spliced in unescaped and must hold no quote or backslash.
std::string cwd_line(std::string_view cwd)
{
    return R"({"type":"progress","cwd":")" + std::string(cwd)
        + R"(","data":{}})"
          "\n";
}

TEST(ClaudeHome, PrefersUserProfileOverHome)
{
    // The destructor puts both variables back, so the changes made to the environment below do not
    // reach later tests.
    test::ScopedHome home;
    EXPECT_EQ(claude_home(), home.path() / ".claude");
    ::setenv("USERPROFILE", "/profile", 1);
    EXPECT_EQ(claude_home(), std::filesystem::path("/profile/.claude"));
    ::unsetenv("USERPROFILE");
    ::unsetenv("HOME");
    EXPECT_EQ(claude_home(), std::nullopt);
}

class SessionFilesTest : public ::testing::Test {
protected:
    platform::TempFolder m_folder;
    // Initialised from `m_folder`, so it must stay declared after it. The folder itself does not
    // exist until the first `append` creates it.
    std::filesystem::path m_root = m_folder.path() / "projects";
};

TEST_F(SessionFilesTest, ListsRealTranscriptsNewestFirst)
{
    append(m_root / "p1" / "old.jsonl", "{}\n");
    append(m_root / "p2" / "new.jsonl", "{}\n");
    // From here on come the entries that must not be listed: an upper-case extension, a name with
    // nothing before the extension, another extension, links to a folder and to a file, and a file
    // lying directly in the root.
    append(m_root / "p2" / "LOUD.JSONL", "{}\n");
    append(m_root / "p2" / ".jsonl", "{}\n");
    append(m_root / "p2" / "notes.txt", "{}\n");
    append(m_folder.path() / "elsewhere" / "linked.jsonl", "{}\n");
    std::filesystem::create_directory_symlink(m_folder.path() / "elsewhere", m_root / "linked-project");
    std::filesystem::create_symlink(
        m_folder.path() / "elsewhere" / "linked.jsonl", m_root / "p1" / "link.jsonl");
    append(m_root / "loose.jsonl", "{}\n");
    // A subagent's transcript beside its session's, as Claude Code 2.0 wrote them: the newest file, and no
    // session of its own.
    append(m_root / "p2" / "agent-ea02459f.jsonl", "{}\n");
    // Just the two expected files are aged. The others keep the present time, so one listed by
    // mistake would come first as well as raise the count.
    set_age(m_root / "p1" / "old.jsonl", std::chrono::seconds(100));
    set_age(m_root / "p2" / "new.jsonl", std::chrono::seconds(5));

    const std::vector<SessionFile> files = session_files(m_root);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, m_root / "p2" / "new.jsonl");
    EXPECT_EQ(files[1].path, m_root / "p1" / "old.jsonl");
    EXPECT_GT(files[0].modified, files[1].modified);
    EXPECT_TRUE(session_files(m_folder.path() / "missing").empty());
}

TEST_F(SessionFilesTest, EqualTimesKeepTheListingOrder)
{
    for (const char* name : { "a", "b", "c", "d" })
        append(m_root / "p" / (std::string(name) + ".jsonl"), "{}\n");
    std::vector<std::filesystem::path> listed;
    // Taken once, so that the four times are exactly equal. A fresh `now()` in the loop would give
    // each file its own time and an order to sort by.
    const auto when = std::chrono::system_clock::now() - std::chrono::seconds(30);
    for (const auto& entry : std::filesystem::directory_iterator(m_root / "p")) {
        test::set_modified(entry.path(), when);
        // The order of a directory iterator is unspecified, so the expected order is recorded from
        // the folder instead of being assumed to be a, b, c, d.
        listed.push_back(entry.path());
    }
    std::vector<std::filesystem::path> found;
    for (const SessionFile& file : session_files(m_root))
        found.push_back(file.path);
    EXPECT_EQ(found, listed);
}

TEST_F(SessionFilesTest, ListsSubagentTranscriptsInOrder)
{
    const std::filesystem::path transcript = m_root / "p" / "abc.jsonl";
    EXPECT_TRUE(subagent_files(transcript).empty());
    // Created out of name order, and with a `.meta.json` file that must be left out.
    for (const char* name : { "agent-b.jsonl", "agent-a.jsonl", "agent-a.meta.json", "agent-c.jsonl" })
        append(m_root / "p" / "abc" / "subagents" / name, "{}\n");
    const std::filesystem::path folder = m_root / "p" / "abc" / "subagents";
    EXPECT_EQ(subagent_files(transcript),
        (std::vector<std::filesystem::path> {
            folder / "agent-a.jsonl", folder / "agent-b.jsonl", folder / "agent-c.jsonl" }));
}

TEST_F(SessionFilesTest, ListsTheTwentyNewest)
{
    for (int index = 0; index < 30; ++index) {
        const std::filesystem::path path = m_root / "p" / ("s" + std::to_string(index) + ".jsonl");
        append(path, prompt_line("session " + std::to_string(index)));
        // Ages fall from 100 seconds for s0 to 71 for s29, so the highest number is the newest,
        // and the twenty newest run from s29 down to s10.
        set_age(path, std::chrono::seconds(100 - index));
    }
    const std::vector<SessionSummary> sessions = list_sessions(m_root);
    ASSERT_EQ(sessions.size(), 20u);
    EXPECT_EQ(sessions.front().id, "s29");
    EXPECT_EQ(sessions.back().id, "s10");
    EXPECT_EQ(sessions.front().title, "session 29");
}

class SummarizeTest : public ::testing::Test {
protected:
    SessionSummary summary() { return summarize(m_path, m_modified); }

    platform::TempFolder m_folder;
    std::filesystem::path m_path = m_folder.path() / "-work-app" / "abc.jsonl";
    // A fixed time handed to `summarize`; the file's real modification time differs, so the test
    // can tell that the given one is passed through.
    WallTime m_modified = WallTime(std::chrono::seconds(1'700'000'000));
};

TEST_F(SummarizeTest, FolderFromTheHeadTitleFromTheFirstPrompt)
{
    append(m_path, cwd_line("/work/app") + prompt_line("Fix the login") + prompt_line("and more"));
    // The second folder lies more than 70,000 bytes into the file, and the one at the start must
    // still win.
    append(m_path, std::string(70'000, '\n') + cwd_line("/elsewhere"));
    const SessionSummary found = summary();
    EXPECT_EQ(found.id, "abc");
    EXPECT_EQ(found.path, m_path);
    EXPECT_EQ(found.cwd, "/work/app");
    EXPECT_EQ(found.project, "app");
    EXPECT_EQ(found.title, "Fix the login");
    EXPECT_EQ(found.modified, m_modified);
}

TEST_F(SummarizeTest, FolderFromTheNewestLineOfTheTail)
{
    // Written out by hand because `prompt_line` carries a folder of its own, which would then be
    // found at the start of the file.
    append(m_path,
        R"({"type":"user","message":{"content":"start"}})"
        "\n");
    append(m_path, R"({"type":"progress","data":")" + test::chars(2 * 1024 * 1024, 'p', "\"}\n"));
    append(m_path, cwd_line("/work/first/.claude/worktrees/fix") + cwd_line("/work/second"));
    // A null folder on the last line is passed over, so the answer comes from the line before it,
    // not from the older worktree line.
    append(m_path,
        R"({"type":"x","cwd":null})"
        "\n");
    const SessionSummary found = summary();
    EXPECT_EQ(found.cwd, "/work/second");
    EXPECT_EQ(found.project, "second");
}

TEST_F(SummarizeTest, NewestEmptyFolderMeansNone)
{
    // Unlike a null, an empty folder settles the matter: the search does not go back to "/work/x",
    // and the project falls back to the name of the transcript's folder.
    append(m_path, std::string(600'000, '\n') + cwd_line("/work/x") + cwd_line(""));
    EXPECT_EQ(summary().cwd, std::nullopt);
    EXPECT_EQ(summary().project, "-work-app");
}

TEST_F(SummarizeTest, TitleRecordBeatsTitleFileBeatsPrompt)
{
    const std::filesystem::path title_file = m_folder.path() / "-work-app" / "abc" / "custom-title.json";
    append(m_path, prompt_line("the prompt"));
    EXPECT_EQ(summary().title, "the prompt");
    // A title of blanks counts as none, so the prompt still shows.
    append(title_file, R"({"customTitle":"   "})");
    EXPECT_EQ(summary().title, "the prompt");
    // Replaces the file, as appending would leave two JSON objects in it. The blanks around the
    // title are trimmed.
    test::write(title_file, R"({"customTitle":" From the file ","other":1})");
    EXPECT_EQ(summary().title, "From the file");
    // Of two title records the later one counts.
    append(m_path,
        R"({"type":"custom-title","customTitle":"First"})"
        "\n"
        R"({"type":"custom-title","customTitle":"Record"})"
        "\n");
    EXPECT_EQ(summary().title, "Record");
}

TEST_F(SummarizeTest, TitlesAreCutAndMasked)
{
    // 100 characters are cut to 72 plus an ellipsis, while exactly 72 pass unchanged, which pins
    // the limit from both sides.
    append(m_path, prompt_line(std::string(100, 'w')));
    EXPECT_EQ(summary().title, test::chars(72, 'w', "\u2026"));
    test::write(m_path, prompt_line(std::string(72, 'w')));
    EXPECT_EQ(summary().title, std::string(72, 'w'));
    test::write(m_path, prompt_line("deploy with ghp_abcdefghijklmnopqrst now"));
    EXPECT_EQ(summary().title, "deploy with \u2022\u2022\u2022\u2022 now");
    // A user line flagged as meta gives no title, even though it is the sole line in the file.
    test::write(m_path,
        R"({"type":"user","isMeta":true,"message":{"content":"meta"}})"
        "\n");
    EXPECT_EQ(summary().title, std::nullopt);
}

TEST_F(SummarizeTest, MissingTranscriptKeepsWhatThePathSays)
{
    // Nothing was written at `m_path`, so the id comes from the file name and the project from the
    // folder name.
    const SessionSummary found = summary();
    EXPECT_EQ(found.id, "abc");
    EXPECT_EQ(found.project, "-work-app");
    EXPECT_EQ(found.title, std::nullopt);
    EXPECT_EQ(found.cwd, std::nullopt);
}

TEST_F(SummarizeTest, PipeInTheTranscriptsPlaceIsNotWaitedOn)
{
    std::filesystem::create_directories(m_path.parent_path());
    ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
    // Opening a pipe for reading blocks until a writer comes, so the summary runs on its own
    // thread, where the wait can be timed.
    std::future<SessionSummary> read = std::async(std::launch::async, [this] { return summary(); });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Free the reader stuck in `open` so that the failure does not hang the run.
        const int writer = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails when no reader holds the pipe, so there may be
        // nothing to close. The future's destructor waits for the thread, which is why the reader
        // is freed before `FAIL` returns.
        if (writer >= 0)
            ::close(writer);
        FAIL() << "the summary waited on the pipe";
    }
    const SessionSummary found = read.get();
    EXPECT_EQ(found.project, "-work-app");
    EXPECT_EQ(found.cwd, std::nullopt);
}

} // namespace
} // namespace live_diff::sessions
