/*
 * Checks how git output is read and how a repository's merges, branches and stacked work are
 * measured. The first half feeds handmade text to the parsers, where fields are split by \x1f or
 * tabs and a damaged record is dropped without losing its neighbours. The second half builds real
 * repositories and passes them to read_git and the change_of functions. Commit hashes saved while
 * a history is being built serve as the expected answers, so the order of its git commands
 * matters.
 */
#include "plan_view/phase_evidence_batch.hpp"
#include "plan_view/phase_evidence_git.hpp"

#include "../../git_view/tests/fixture.hpp"

#include <gtest/gtest.h>

namespace plan_view::phase_evidence {
namespace {

using git_view::testing::TestRepo;

// Builds one log record as parse_merges expects it: hash, time in seconds, subject and body
// separated by \x1f, then \x1e and a newline. Records can be joined end to end.
std::string record(
    std::string_view sha, std::string_view time, std::string_view subject, std::string_view body = "")
{
    return std::string(sha) + "\x1f" + std::string(time) + "\x1f" + std::string(subject) + "\x1f"
        + std::string(body) + "\x1e\n";
}

TEST(GitEvidence, MergeSubjects)
{
    struct Case {
        std::string subject;
        std::string body;
        std::optional<uint32_t> number;
        std::optional<std::string> branch;
        std::string title;
    };
    // Where number is empty the subject must yield no merge, and the remaining columns are not
    // compared. The branch is what follows the first slash, so "owner/feature/login" gives
    // "feature/login". The title is the first non-blank body line, or else the subject. A "(#57)"
    // counts just at the end of a subject, and 4294967296 is one past uint32_t.
    const Case cases[] = {
        { "Merge pull request #42 from owner/feature/login", "\nAdd the login form\n", 42, "feature/login",
            "Add the login form" },
        { "Merge pull request #42", "", 42, std::nullopt, "Merge pull request #42" },
        { "Merge pull request #43 from someone", " \n \n", 43, std::nullopt,
            "Merge pull request #43 from someone" },
        { "Merge pull request #x", "", std::nullopt, std::nullopt, "" },
        { "Add login (#57)", "", 57, std::nullopt, "Add login" },
        { "Fix (#12) typo", "", std::nullopt, std::nullopt, "" },
        { "Revert (#)", "", std::nullopt, std::nullopt, "" },
        { "Big (#4294967296)", "", std::nullopt, std::nullopt, "" },
        { "Plain commit", "", std::nullopt, std::nullopt, "" },
    };
    for (const Case& c : cases) {
        const std::vector<MergeCommit> merges = parse_merges(record("abc", "1700000000", c.subject, c.body));
        if (!c.number) {
            EXPECT_TRUE(merges.empty()) << c.subject;
            continue;
        }
        ASSERT_EQ(merges.size(), 1u) << c.subject;
        EXPECT_EQ(merges[0].number, *c.number);
        EXPECT_EQ(merges[0].branch, c.branch) << c.subject;
        EXPECT_EQ(merges[0].title, c.title);
        EXPECT_EQ(merges[0].merged_ms, 1'700'000'000'000);
    }
    // An empty hash or a sign without digits drops the record, while a negative time such as -2 is
    // still a time.
    EXPECT_TRUE(parse_merges(record("", "1", "Add (#1)")).empty());
    EXPECT_TRUE(parse_merges(record("abc", "+", "Add (#1)")).empty());
    EXPECT_EQ(parse_merges(record("a", "1", "A (#1)") + record("b", "-2", "B (#2)")).size(), 2u);
}

TEST(GitEvidence, BranchListing)
{
    // Two of the five lines survive. The others lack tabs, have an empty name or have a time that
    // is no number. A trailing \r is cut, "+5" becomes 5000 ms and extra columns are ignored.
    const auto branches
        = parse_branches("feat/a\tabc\t1700000000\r\nbad line\n\tx\t1\nb\tdef\tnope\nc\t123\t+5\textra\n");
    ASSERT_EQ(branches.size(), 2u);
    EXPECT_EQ(branches[0], (BranchHead { "feat/a", "abc", 1'700'000'000'000 }));
    EXPECT_EQ(branches[1], (BranchHead { "c", "123", 5000 }));
}

TEST(GitEvidence, GithubAddresses)
{
    const std::optional<std::string> repo = "https://github.com/owner/repo";
    // Each accepted spelling is reduced to one https form without ".git" or a closing slash, so
    // addresses can be compared as plain strings. Longer paths, an empty owner and an upper-case
    // scheme are refused.
    EXPECT_EQ(github_url("git@github.com:owner/repo.git"), repo);
    EXPECT_EQ(github_url(" https://github.com/owner/repo/ "), repo);
    EXPECT_EQ(github_url("https://github.com/owner/repo.git/"), repo);
    EXPECT_EQ(github_url("ssh://git@github.com/owner/repo"), repo);
    EXPECT_FALSE(github_url("https://github.com/owner/repo/tree/main"));
    EXPECT_FALSE(github_url("https://gitlab.com/owner/repo"));
    EXPECT_FALSE(github_url("https://github.com//repo"));
    EXPECT_FALSE(github_url("HTTPS://github.com/owner/repo"));
}

TEST(GitEvidence, SinceIsOneDayEarlier)
{
    EXPECT_EQ(since_argument(1000), "--since=0");
    EXPECT_EQ(since_argument(1'700'000'000'000), "--since=1699913600");
}

TEST(GitEvidence, GateRefusesAnythingButReads)
{
    // The folder does not exist, yet the error is "not a read": the command is judged before the
    // folder matters.
    for (const char* command : { "status", "fetch", "pull", "push" }) {
        GitResult<std::string> result = git("/nowhere", { command });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), GitError::failed("not a read")) << command;
    }
    EXPECT_FALSE(git("/nowhere", {}));
}

TEST(GitEvidence, NumstatAndCommitLog)
{
    CodeChange change;
    std::string diff;
    // Ten files are written from j down to a with equal sizes, so the order found below cannot
    // come from the input.
    for (char name = 'j'; name >= 'a'; --name)
        diff += "1\t1\t" + std::string(1, name) + ".txt\n";
    // Git prints dashes instead of line counts for binary files. The image therefore counts as the
    // eleventh file but adds no lines, and "bad" has no tabs and is skipped.
    diff += "-\t-\timage.png\r\nbad\n";
    parse_numstat(diff, change);
    EXPECT_EQ(change.file_count, 11u);
    EXPECT_EQ(change.additions, 10u);
    ASSERT_EQ(change.files.size(), 8u);
    // Files of equal size are ordered by path, and with eight kept the list runs from a.txt to
    // h.txt.
    EXPECT_EQ(*change.files[0].path, "a.txt");
    EXPECT_EQ(*change.files[7].path, "h.txt");

    // The literal is split after \x1f because a hex escape takes in all the hex digits that follow
    // it, and the digits of the time would become part of it. The second record has an empty hash
    // and is dropped.
    const auto commits = parse_commits("\nabc\x1f"
                                       "1700000000\x1f Subject \x1e\n\x1f"
                                       "1\x1fno hash\x1e");
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(*commits[0].subject, "Subject");
    EXPECT_EQ(commits[0].at_ms, 1'700'000'000'000);
}

TEST(GitEvidence, CommitTimesPastWhatMillisecondsHoldAreNotTimes)
{
    // 9223372036854775 s is the last second whose milliseconds an int64 holds.
    struct Case {
        std::string_view seconds;
        std::optional<int64_t> ms;
    };
    // The limit comes from 9223372036854775807 / 1000. One second more gives
    // 9,223,372,036,854,776,000, which is 193 too large. The last row fits an int64 as seconds, so
    // just the conversion to milliseconds can refuse it.
    const Case cases[] = {
        { "9223372036854775", 9'223'372'036'854'775'000 },
        { "-9223372036854775", -9'223'372'036'854'775'000 },
        { "9223372036854776", std::nullopt },
        { "-9223372036854776", std::nullopt },
        { "17975392857538378", std::nullopt },
        { "9223372036854775807", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const std::string seconds(c.seconds);
        EXPECT_EQ(parse_seconds_as_ms(seconds), c.ms);
        const auto merges = parse_merges(record("abc", seconds, "Add (#1)"));
        const auto branches = parse_branches("main\tabc\t" + seconds + "\n");
        const auto commits = parse_commits("abc\x1f" + seconds + "\x1fSubject\x1e");
        // A logged record starts with \x1e and a full 40-character hash. That hash stays valid
        // when the time is not, so the entry is kept and its line alone is left empty, while the
        // other three parsers drop the whole record.
        const auto logged = parse_logged_commits(
            "\x1e" + std::string(40, 'a') + "\x1f\x1f" + "abc\x1f" + seconds + "\x1fSubject\n", false);
        ASSERT_EQ(logged.size(), 1u);
        if (!c.ms) {
            EXPECT_TRUE(merges.empty());
            EXPECT_TRUE(branches.empty());
            EXPECT_TRUE(commits.empty());
            EXPECT_FALSE(logged.begin()->second.line);
            continue;
        }
        ASSERT_EQ(merges.size(), 1u);
        EXPECT_EQ(merges[0].merged_ms, *c.ms);
        ASSERT_EQ(branches.size(), 1u);
        EXPECT_EQ(branches[0].committed_ms, *c.ms);
        ASSERT_EQ(commits.size(), 1u);
        EXPECT_EQ(commits[0].at_ms, *c.ms);
        ASSERT_TRUE(logged.begin()->second.line);
        EXPECT_EQ(logged.begin()->second.line->at_ms, *c.ms);
    }
}

// main: init, a merged pull request (#42, two commits), a squash merge (#57); feat/api one commit off main,
// feat/api-tests two more on top of it.
struct History {
    TestRepo repo;
    std::string root, merge, squash, api, tests;

    History()
    {
        root = repo.commit("init");
        repo.git({ "checkout", "-q", "-b", "feature/login" });
        repo.commit("login form", "login.txt", "a\nb\n");
        repo.commit("login check", "check.txt", "c\n");
        repo.git({ "checkout", "-q", "main" });
        // Main has not moved since the branch was made, so without --no-ff git would fast-forward
        // and no commit would carry the pull request subject.
        repo.git({ "merge", "-q", "--no-ff", "-m", "Merge pull request #42 from owner/feature/login", "-m",
            "Add the login form", "feature/login" });
        merge = repo.head();
        squash = repo.commit("Add billing (#57)", "billing.txt", "1\n2\n3\n");
        // Starts from the squash commit, so main's tip is an ancestor of both feature branches.
        repo.git({ "checkout", "-q", "-b", "feat/api" });
        api = repo.commit("api", "api.txt");
        repo.git({ "checkout", "-q", "-b", "feat/api-tests" });
        repo.commit("tests one", "t1.txt");
        tests = repo.commit("tests two", "t2.txt");
        repo.git({ "checkout", "-q", "main" });
        // With the merged branch gone, its name can be learned only from the merge subject, and
        // two branches besides main remain.
        repo.git({ "branch", "-q", "-D", "feature/login" });
    }
};

TEST(GitEvidence, ReadsALocalRepository)
{
    History history;
    GitResult<GitFacts> facts = read_git(history.repo.path(), std::nullopt);
    ASSERT_TRUE(facts) << facts.error().text();
    EXPECT_EQ(facts->main_ref, "main");
    EXPECT_EQ(facts->main_branch, "main");
    // Without a remote there is neither a GitHub address nor a second main line for the local one
    // to differ from.
    EXPECT_FALSE(facts->github);
    EXPECT_FALSE(facts->local_main);
    ASSERT_EQ(facts->merges.size(), 2u);
    // Merges are listed newest first, so the later squash comes before the merge commit.
    EXPECT_EQ(facts->merges[0].number, 57u);
    EXPECT_EQ(facts->merges[0].sha, history.squash);
    EXPECT_EQ(facts->merges[1].number, 42u);
    EXPECT_EQ(facts->merges[1].branch, "feature/login");
    ASSERT_EQ(facts->branches.size(), 2u);
    EXPECT_EQ(facts->branches[0].name, "feat/api-tests");
    EXPECT_EQ(facts->branches[1].sha, history.api);

    GitResult<GitFacts> outside = read_git(history.repo.beside(""), std::nullopt);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().kind, GitError::Kind::Failed);
}

TEST(GitEvidence, RemoteMainLines)
{
    History history;
    TestRepo& repo = history.repo;
    repo.git({ "remote", "add", "origin", "git@github.com:owner/repo.git" });
    // Writing the remote-tracking ref by hand imitates a fetch without any network. It points at
    // the merge, which leaves local main one commit ahead, and local_main then holds that newer
    // tip.
    repo.git({ "update-ref", "refs/remotes/origin/main", history.merge });
    GitResult<GitFacts> ahead = read_git(repo.path(), std::nullopt);
    ASSERT_TRUE(ahead) << ahead.error().text();
    EXPECT_EQ(ahead->main_ref, "origin/main");
    EXPECT_EQ(ahead->github, "https://github.com/owner/repo");
    EXPECT_EQ(ahead->local_main, history.squash);

    // Once both point at the same commit there is nothing separate to report.
    repo.git({ "update-ref", "refs/remotes/origin/main", history.squash });
    EXPECT_FALSE(read_git(repo.path(), std::nullopt)->local_main);

    repo.git({ "update-ref", "refs/remotes/origin/trunk", history.squash });
    // origin/HEAD names the remote's default branch and takes precedence over origin/main, which
    // still exists here.
    repo.git({ "symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/trunk" });
    GitResult<GitFacts> trunk = read_git(repo.path(), std::nullopt);
    EXPECT_EQ(trunk->main_ref, "origin/trunk");
    EXPECT_EQ(trunk->main_branch, "trunk");

    TestRepo bare;
    bare.commit("one");
    // Renaming main leaves a repository that has commits but no main, no master and no remote,
    // which is an error and not a set of empty facts.
    bare.git({ "branch", "-q", "-m", "main", "develop" });
    GitResult<GitFacts> none = read_git(bare.path(), std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), GitError::failed("no main or master branch"));
}

TEST(GitEvidence, MeasuresMergesBranchesAndStacks)
{
    History history;
    const auto& folder = history.repo.path();
    std::optional<CodeChange> merged = change_of_merge(folder, history.merge);
    ASSERT_TRUE(merged);
    // Counts the commits the merge brought in, not the merge itself. The additions are two lines
    // in login.txt plus one in check.txt.
    EXPECT_EQ(merged->commit_count, 2u);
    EXPECT_EQ(*merged->commits[0].subject, "login check");
    EXPECT_EQ(merged->file_count, 2u);
    EXPECT_EQ(merged->additions, 3u);

    std::optional<CodeChange> squashed = change_of_merge(folder, history.squash);
    ASSERT_TRUE(squashed);
    // A squash has a single parent, so the commit itself is the change.
    EXPECT_EQ(squashed->commit_count, 1u);
    EXPECT_EQ(squashed->additions, 3u);
    // The first commit has no parent to compare with. The value after it is no hash, and git would
    // take a leading dash for an option.
    EXPECT_FALSE(change_of_merge(folder, history.root));
    EXPECT_FALSE(change_of_merge(folder, "--output=x"));

    std::optional<CodeChange> branch = change_of_branch(folder, "main", history.tests);
    ASSERT_TRUE(branch);
    // One commit on feat/api and two on top of it. Measured from feat/api instead of main, the
    // same tip gives 2 below.
    EXPECT_EQ(branch->commit_count, 3u);
    // Equal ends give an empty change, which is different from no answer.
    EXPECT_EQ(change_past(folder, history.api, history.api), CodeChange {});
    EXPECT_EQ(change_past(folder, history.api, history.tests)->commit_count, 2u);

    const std::vector<BranchTip> candidates { { "main", history.squash }, { "feat/api", history.api },
        { "other", history.root } };
    // All three candidates are ancestors of the tip, at distances 3, 2 and 7, and the nearest one
    // wins.
    EXPECT_EQ(stacked_on(folder, history.tests, candidates),
        std::tuple(std::string("feat/api"), history.api, uint64_t(2)));
    EXPECT_EQ(stacked_on(folder, history.api, candidates),
        std::tuple(std::string("feat/api"), history.api, uint64_t(0)));
    // This candidate contains feat/api and is ahead of it, so it cannot be its base.
    const std::vector<BranchTip> unrelated { { "tests", history.tests } };
    EXPECT_FALSE(stacked_on(folder, history.api, unrelated));
}

} // namespace
} // namespace plan_view::phase_evidence
