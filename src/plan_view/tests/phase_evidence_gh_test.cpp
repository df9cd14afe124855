/*
 * Checks how output from the gh command line tool turns into pull requests, code changes and
 * states a reader can be shown. Fixed JSON goes straight into the parsers first, then real child
 * processes run against a small shell script named gh. In those runs the result of gh() is handed
 * to gh_state(), which either fills the caller's list or reports a failure kind. PATH belongs to
 * the whole process, so each fake must stay alive for as long as its command is run.
 */
#include "plan_view/phase_evidence_gh.hpp"

#include "agents/tests/plan_view/support.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/environment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace plan_view::phase_evidence {
namespace {

using Outcome = std::variant<std::string, GhError>;

// A script called "gh" first on PATH while this lives.
class FakeGh {
public:
    // PATH must be set in the environment, since building a std::string from a null getenv result
    // is undefined. The old value stays behind the new folder so that the scripts still find tools
    // such as sleep.
    explicit FakeGh(const std::string& body)
        : m_env({ { "PATH", m_folder.path().string() + ":" + std::string(std::getenv("PATH")) } })
    {
        const std::filesystem::path script = m_folder.path() / "gh";
        test::write(script, "#!/bin/sh\n" + body + "\n");
        ::chmod(script.c_str(), 0755);
    }
    const std::filesystem::path& folder() const { return m_folder.path(); }

private:
    // Must be declared before m_env, whose initializer already uses this folder's path. Members
    // are destroyed in reverse, so the PATH override also goes before the folder does.
    platform::TempFolder m_folder;
    platform::testing::ScopedEnv m_env;
};

// The first row is complete. The second has a lower-case state, an empty branch, a plain http
// address and a five-digit oid. The third has a space in its address and a field the parser does
// not know.
const char* LIST = R"([
  {"number": 7, "title": "Open one", "state": "OPEN", "isDraft": true, "createdAt": "2026-01-14T10:00:00Z",
   "mergedAt": null, "headRefName": "feat/seven", "additions": 10, "deletions": 2, "changedFiles": 3,
   "url": "https://github.com/o/r/pull/7", "mergeCommit": null},
  {"number": 5, "state": "merged", "headRefName": "", "url": "http://x/5", "mergeCommit": {"oid": "abc12"}},
  {"number": 6, "title": "Done", "state": "MERGED", "mergedAt": "2026-01-14T11:00:00Z",
   "url": "https://x/6 y", "mergeCommit": {"oid": "0123456789abcdef"}, "extra": [1, 2]}
])";

TEST(PullRequests, ListRowsBecomePulls)
{
    Result<std::vector<Pull>> pulls = parse_gh_pulls(LIST);
    ASSERT_TRUE(pulls) << pulls.error().text();
    ASSERT_EQ(pulls->size(), 3u);
    const Pull& open = (*pulls)[0];
    EXPECT_EQ(open.state, PullState::Open);
    EXPECT_TRUE(open.draft);
    // 2026-01-14T10:00:00Z is 1,768,384,800 seconds after the epoch, held here in milliseconds.
    EXPECT_EQ(open.created_ms, 1'768'384'800'000);
    EXPECT_EQ(open.head_branch, "feat/seven");
    EXPECT_EQ(open.changed_files, 3u);
    EXPECT_EQ(open.url, "https://github.com/o/r/pull/7");
    const Pull& lower = (*pulls)[1];
    EXPECT_EQ(lower.title, "");
    // State names are matched by exact case, so "merged" falls back to Open instead of failing the
    // row.
    EXPECT_EQ(lower.state, PullState::Open);
    EXPECT_FALSE(lower.head_branch);
    EXPECT_FALSE(lower.url);
    EXPECT_FALSE(lower.merge_oid);
    const Pull& merged = (*pulls)[2];
    EXPECT_EQ(merged.state, PullState::Merged);
    EXPECT_FALSE(merged.url);
    EXPECT_EQ(merged.merge_oid, "0123456789abcdef");

    // One bad row fails the whole list. 4294967296 is 2^32, one more than a uint32_t number can
    // hold, and the last input has a good row followed by a bare 3.
    for (const char* bad : { R"([{"title": "no number"}])", R"([{"number": -1}])", R"([{"number": 1.5}])",
             R"([{"number": 4294967296}])", R"([{"number": 1, "title": 3}])", R"({"number": 1})", "not json",
             R"([{"number": 1, "mergeCommit": {"oid": "zzzzzzz"}}, 3])" }) {
        EXPECT_FALSE(parse_gh_pulls(bad)) << bad;
    }
    // The same first row parses alone, so a malformed oid costs just that field, and it was the 3
    // that failed the list above.
    EXPECT_FALSE((*parse_gh_pulls(R"([{"number": 1, "mergeCommit": {"oid": "zzzzzzz"}}])"))[0].merge_oid);
}

TEST(PullRequests, ViewBecomesACodeChange)
{
    std::string commits;
    // i % 6 picks the letters a to f, which keeps each generated oid valid hexadecimal.
    for (int i = 0; i < 45; ++i) {
        commits += std::string(i ? "," : "") + R"({"oid": ")" + std::string(40, char('a' + i % 6))
            + R"(", "messageHeadline": " c)" + std::to_string(i)
            + R"( ", "committedDate": "2026-01-14T10:00:00Z"})";
    }
    commits += R"(,{"oid": "abcde"})";
    std::string files;
    for (int i = 0; i < 10; ++i)
        files += std::string(i ? "," : "") + R"({"path": "f)" + std::to_string(i) + R"(", "additions": )"
            + std::to_string(i) + R"(, "deletions": 1})";
    Result<CodeChange> change
        = parse_gh_view(R"({"commits": [)" + commits + R"(], "files": [)" + files + "]}");
    ASSERT_TRUE(change) << change.error().text();
    EXPECT_EQ(change->commit_count, 46u);
    // The count covers all 46 commits while the list stops at 40. It runs in reverse of the input,
    // so the short "abcde" entry, appended last and without a date, comes first with time 0.
    ASSERT_EQ(change->commits.size(), 40u);
    EXPECT_EQ(*change->commits[0].sha, "abcde");
    EXPECT_EQ(change->commits[0].at_ms, 0);
    EXPECT_EQ(change->commits[1].sha->size(), 9u);
    EXPECT_EQ(*change->commits[1].subject, "c44");
    EXPECT_EQ(change->file_count, 10u);
    ASSERT_EQ(change->files.size(), 8u);
    // f9 has 9 + 1 = 10 changed lines, the most of all. The totals still cover all ten files, 0 +
    // 1 + ... + 9 = 45 additions, though eight are listed.
    EXPECT_EQ(*change->files[0].path, "f9");
    EXPECT_EQ(change->additions, 45u);
    EXPECT_EQ(change->deletions, 10u);
    EXPECT_FALSE(parse_gh_view(R"({"files": [{"additions": "3"}]})"));
}

TEST(PullRequests, UnionOfGhMergesAndMentions)
{
    Pull seven;
    seven.number = 7;
    seven.state = PullState::Open;
    const std::vector<MergeCommit> merges { MergeCommit { "s7", "squash", std::nullopt, 5000, 7 },
        MergeCommit { "s9", "Add nine", "feat/nine", 6000, 9 } };
    const std::vector<std::pair<uint32_t, std::optional<std::string>>> mentioned { { 9, "https://x/9" },
        { 12, "ftp://x/12" }, { 2, std::nullopt } };
    // The result is ordered by number: 2, 7, 9, 12. For 7 the gh row keeps its Open state and
    // gains the merge's oid and time. Addresses for 9 and 12 are built from the repository
    // address, not taken from the mentions.
    const auto pulls = union_pulls({ seven }, merges, mentioned, "https://github.com/o/r");
    ASSERT_EQ(pulls.size(), 4u);
    EXPECT_EQ(pulls[0].number, 2u);
    EXPECT_EQ(pulls[1].number, 7u);
    EXPECT_EQ(pulls[1].state, PullState::Open);
    EXPECT_EQ(pulls[1].merge_oid, "s7");
    EXPECT_EQ(pulls[1].merged_ms, 5000);
    EXPECT_EQ(pulls[2].number, 9u);
    EXPECT_EQ(pulls[2].state, PullState::Merged);
    EXPECT_EQ(pulls[2].head_branch, "feat/nine");
    EXPECT_EQ(pulls[2].url, "https://github.com/o/r/pull/9");
    EXPECT_EQ(pulls[3].url, "https://github.com/o/r/pull/12");
    EXPECT_EQ(web_url("https://x/\u00a0"), std::nullopt);
    EXPECT_EQ(web_url("https://x/a"), "https://x/a");
}

TEST(PullRequests, RunsOnlyReadsOfAFakeGh)
{
    platform::TempFolder repo;
    // Writing to $PWD/args shows that the command runs inside the repository folder. The leading
    // "111" expected below is the three environment variables, each set to 1.
    FakeGh fake(
        R"(echo "$GH_PROMPT_DISABLED$GH_NO_UPDATE_NOTIFIER$NO_COLOR $*" > "$PWD/args"; echo '[{"number": 3}]')");
    const Outcome listed = gh(repo.path(), gh_list_arguments());
    ASSERT_TRUE(std::holds_alternative<std::string>(listed));
    std::vector<Pull> pulls;
    EXPECT_EQ(gh_state(listed, pulls).kind, GhState::Kind::Ready);
    ASSERT_EQ(pulls.size(), 1u);
    std::ifstream args(repo.path() / "args");
    std::string line;
    std::getline(args, line);
    EXPECT_EQ(line,
        "111 pr list --state all --limit 100 --json "
        "number,title,state,isDraft,createdAt,mergedAt,headRefName,additions,deletions,changedFiles,url,"
        "mergeCommit");

    // The fake is still first on PATH and would answer, so the error has to come from the gate.
    // Even "repo view" is refused, though it changes nothing.
    for (std::vector<std::string> refused :
        { std::vector<std::string> { "pr", "create" }, { "repo", "view" }, { "pr" } }) {
        const Outcome outcome = gh(repo.path(), refused);
        ASSERT_TRUE(std::holds_alternative<GhError>(outcome));
        EXPECT_EQ(std::get<GhError>(outcome).message, "not a read");
    }
}

TEST(PullRequests, FailuresBecomeClearStates)
{
    platform::TempFolder repo;
    struct Case {
        const char* script;
        GhState::Kind kind;
        std::optional<std::string> message;
    };
    // A missing message means it is not compared, not that there is none. Error output is reduced
    // to its first non-blank line, and output that does not parse is a failure even with exit
    // status 0.
    const Case cases[] = {
        { "exit 4", GhState::Kind::SignedOut, std::nullopt },
        { "echo 'To get started with GitHub CLI, please run:  gh auth login' >&2; exit 1",
            GhState::Kind::SignedOut, std::nullopt },
        { "printf '\\n  \\nno network here\\nmore\\n' >&2; exit 1", GhState::Kind::Failed,
            "no network here" },
        { "exit 1", GhState::Kind::Failed, "gh failed" },
        { "echo 'garbage'", GhState::Kind::Failed, std::nullopt },
    };
    for (const Case& c : cases) {
        FakeGh fake(c.script);
        // Starts with one entry so that a failed run which cleared the list would be noticed.
        std::vector<Pull> pulls { Pull {} };
        const GhState state = gh_state(gh(repo.path(), gh_list_arguments()), pulls);
        EXPECT_EQ(state.kind, c.kind) << c.script;
        if (c.message) {
            ASSERT_TRUE(state.message) << c.script;
            EXPECT_EQ(**state.message, *c.message);
        }
        EXPECT_EQ(pulls.size(), 1u) << "a failed run keeps the previous list";
    }
    {
        // exec makes the shell become sleep, so stopping the child leaves no grandchild holding
        // the output pipes open. The limit is 300 ms; the 10 s bound leaves room for a slow
        // machine yet stays well under 30 s.
        FakeGh fake("exec sleep 30");
        std::vector<Pull> pulls;
        const auto started = std::chrono::steady_clock::now();
        const GhState state
            = gh_state(gh(repo.path(), gh_list_arguments(), std::chrono::milliseconds(300)), pulls);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(state,
            (GhState { GhState::Kind::Failed, live_diff::transcript::shared_text("gh took too long") }));
    }
    // This folder holds no gh and replaces PATH entirely, so the command cannot be found.
    platform::testing::ScopedEnv no_path({ { "PATH", repo.path().string() } });
    std::vector<Pull> pulls;
    EXPECT_EQ(gh_state(gh(repo.path(), gh_list_arguments()), pulls).kind, GhState::Kind::NotInstalled);
}

} // namespace
} // namespace plan_view::phase_evidence
