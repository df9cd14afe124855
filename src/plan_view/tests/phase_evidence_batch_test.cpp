/*
 * Checks that GitBatch, which reads many commits and forks ahead, answers like the free functions
 * that ask git for each query. BatchHistory builds a real repository with the awkward shapes, and
 * batch() fills a GitBatch from it. One test compares the two ways over that history, the next
 * replaces git by a failing one to show that the answers come from what was read, and the last
 * checks the parser of the merge-base listing on plain text.
 */
#include "plan_view/phase_evidence_batch.hpp"

#include "../../git_view/tests/fixture.hpp"

#include <gtest/gtest.h>

namespace plan_view::phase_evidence {
namespace {

using git_view::testing::FakeGit;
using git_view::testing::TestRepo;

// main: init, a merged pull request (two commits), a squash merge, a tag, another squash merge, then one
// more commit. Branches: one commit off main, two stacked on it, a rename, one that merged main midway,
// three commits off the first commit, and one with no history in common.
struct BatchHistory {
    TestRepo repo;
    std::string root, merge, squash, later, api, tests, renamed, mixed, old, lonely;

    BatchHistory()
    {
        // Ten lines give git enough unchanged text to see the later move to moved.txt as a rename,
        // although a line is added in the same commit.
        root = repo.commit("init", "notes.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
        repo.git({ "checkout", "-q", "-b", "feature/login" });
        repo.commit("login form", "login.txt", "a\nb\n");
        repo.commit("login check", "check.txt", "c\n");
        repo.git({ "checkout", "-q", "main" });
        repo.advance();
        // Main has not moved since the branch was made, so without --no-ff git would fast-forward
        // and there would be no merge commit to read.
        repo.git({ "merge", "-q", "--no-ff", "-m", "Merge pull request #42 from owner/feature/login",
            "feature/login" });
        merge = repo.head();
        squash = repo.commit("Add billing (#57)", "billing.txt", "1\n2\n3\n");
        // The tag sits on the squash merge, so it contains that commit and the merge before it,
        // but not the one made next.
        repo.git({ "tag", "v1" });
        later = repo.commit("Add more (#58)", "more.txt", "x\n");

        repo.git({ "checkout", "-q", "-b", "feat/api" });
        api = repo.commit("api", "api.txt");
        repo.git({ "checkout", "-q", "-b", "feat/api-tests" });
        repo.commit("tests one", "t1.txt");
        tests = repo.commit("tests two", "t2.txt");
        repo.git({ "checkout", "-q", "-b", "feat/rename", "main" });
        repo.git({ "mv", "notes.txt", "moved.txt" });
        renamed = repo.commit("move notes", "moved.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n");
        // Starts at the older merge and takes in main later, so its fork point moves from that
        // merge up to main's tip of that time.
        repo.git({ "checkout", "-q", "-b", "feat/mixed", merge });
        repo.commit("mixed one", "m1.txt");
        repo.advance();
        repo.git({ "merge", "-q", "--no-ff", "-m", "take main", "main" });
        mixed = repo.commit("mixed two", "m2.txt");
        repo.git({ "checkout", "-q", "-b", "feat/old", root });
        repo.commit("old one", "o1.txt");
        repo.commit("old two", "o2.txt");
        // Changes o1.txt a second time, so the branch's change as a whole differs from its three
        // commits listed one by one.
        old = repo.commit("old three", "o1.txt", "changed\n");
        // An orphan branch has no parent commit, so it has no merge base with main and there is no
        // branch change to report.
        repo.git({ "checkout", "-q", "--orphan", "lonely" });
        lonely = repo.commit("alone", "alone.txt");
        repo.git({ "checkout", "-q", "-f", "main" });
        // Moves main past the fork points, so a branch must be compared with its merge base and
        // not simply with main's tip.
        repo.commit("after the forks", "after.txt");
    }

    std::vector<std::string> heads() const { return { api, tests, renamed, mixed, old, lonely }; }

    GitBatch batch() const
    {
        const std::filesystem::path& folder = repo.path();
        GitResult<GitFacts> facts = read_git(folder, std::nullopt);
        EXPECT_TRUE(facts) << facts.error().text();
        GitBatch made;
        made.reset_for(*facts);
        std::vector<std::string> commits = heads();
        // The forty zeros are a well-formed id that names no commit here. One missing commit must
        // not spoil the answers for the others in the same read.
        commits.insert(commits.end(), { merge, squash, later, root, std::string(40, '0') });
        made.read_commits(folder, commits);
        made.read_forks(folder, "main", heads());
        made.walk_unmerged(folder, "main", heads());
        return made;
    }
};

TEST(GitBatches, AnswerAsThePerQueryReadsDo)
{
    BatchHistory history;
    const std::filesystem::path& folder = history.repo.path();
    GitBatch batch = history.batch();
    const std::vector<std::string> heads = history.heads();

    // "abc" was not among the commits given to the batch, so this also covers an id it has not
    // read.
    for (const std::string& sha : { history.merge, history.squash, history.later, history.root,
             std::string(40, '0'), std::string("abc") }) {
        SCOPED_TRACE("merge " + sha);
        EXPECT_EQ(batch.change_of_merge(folder, sha), change_of_merge(folder, sha));
    }
    std::vector<BranchTip> candidates;
    for (const std::string& head : heads)
        candidates.emplace_back("branch " + head.substr(0, 7), head);
    for (const std::string& tip : heads) {
        SCOPED_TRACE("tip " + tip);
        const std::optional<CodeChange> branch = change_of_branch(folder, "main", tip);
        EXPECT_EQ(batch.change_of_branch(folder, "main", tip), branch);
        EXPECT_EQ(branch.has_value(), tip != history.lonely);
        EXPECT_EQ(batch.stacked_on(folder, tip, candidates), stacked_on(folder, tip, candidates));
        // Takes the heads in both directions and also against themselves, so unrelated, stacked
        // and equal pairs are compared too.
        for (const std::string& from : heads) {
            SCOPED_TRACE("from " + from);
            EXPECT_EQ(batch.change_past(folder, from, tip), change_past(folder, from, tip));
        }
    }
    ASSERT_TRUE(batch.change_of_branch(folder, "main", history.renamed));
    EXPECT_EQ(
        *batch.change_of_branch(folder, "main", history.renamed)->files[0].path, "notes.txt => moved.txt");
    // feat/old is listed first, so the answer cannot come from list order. The tip has two commits
    // on top of feat/api, hence the 2.
    const std::vector<BranchTip> below { { "feat/old", history.old }, { "feat/api", history.api } };
    EXPECT_EQ(batch.stacked_on(folder, history.tests, below),
        std::tuple(std::string("feat/api"), history.api, uint64_t(2)));

    const GitFacts facts = *read_git(folder, std::nullopt);
    const std::vector<std::string> merges { history.merge, history.squash, history.later,
        std::string(40, '1') };
    const std::map<std::string, bool> answers = tagged(folder, facts, merges);
    for (const std::string& sha : merges) {
        // Asks git about one commit at a time as the reference. For the made-up id of forty ones
        // the command fails, which must count as not tagged.
        GitResult<std::string> tags = git(folder, { "tag", "--contains", sha });
        EXPECT_EQ(answers.at(sha), tags && !tags->empty()) << sha;
    }
    EXPECT_TRUE(answers.at(history.merge));
    EXPECT_FALSE(answers.at(history.later));
}

TEST(GitBatches, ReadAnswersNeedNoFurtherGitRun)
{
    BatchHistory history;
    const std::filesystem::path& folder = history.repo.path();
    GitBatch batch = history.batch();
    // The expected answers are read while git still works.
    const std::optional<CodeChange> squash = change_of_merge(folder, history.squash);
    const std::optional<CodeChange> api = change_of_branch(folder, "main", history.api);
    std::vector<BranchTip> candidates { { "feat/api", history.api }, { "feat/old", history.old } };

    FakeGit failing("#!/bin/sh\nexit 1\n");
    // Makes sure the failing git is really the one in use; without this the checks below would
    // prove nothing.
    ASSERT_FALSE(change_of_merge(folder, history.squash));
    EXPECT_EQ(batch.change_of_merge(folder, history.squash), squash);
    EXPECT_EQ(batch.change_of_branch(folder, "main", history.api), api);
    EXPECT_EQ(batch.stacked_on(folder, history.tests, candidates),
        std::tuple(std::string("feat/api"), history.api, uint64_t(2)));
}

TEST(GitBatches, MergeBaseListingPairsUp)
{
    const std::string a(40, 'a'), b(40, 'b'), base(40, 'c'), fork(40, 'd');
    // An answer is the tip, then the base, then a line with ^ for each merge base. The first such
    // line counts, so `a` gets `fork` and its second one is passed over. `b` has none and maps to
    // nullopt, which is an answer and not an error.
    const auto forks = parse_merge_bases(
        a + "\n" + base + "\n^" + fork + "\n^" + a + "\n" + b + "\n" + base + "\n", { a, b });
    ASSERT_TRUE(forks);
    EXPECT_EQ(forks->at(a), fork);
    EXPECT_EQ(forks->at(b), std::nullopt);
    // Answers are paired with the tips asked for, in order. A missing or foreign tip rejects the
    // whole listing, so that no fork is given to the wrong branch.
    EXPECT_FALSE(parse_merge_bases(a + "\n" + base + "\n", { a, b })) << "one answer short";
    EXPECT_FALSE(parse_merge_bases(b + "\n" + base + "\n", { a })) << "another tip";
}

} // namespace
} // namespace plan_view::phase_evidence
