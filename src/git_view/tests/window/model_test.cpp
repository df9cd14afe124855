/*
 * Checks the step from a repository snapshot and the recorded agent activity to the texts, badges
 * and row targets the window shows, with no window opened and no git run. Hand-built snapshots go
 * into GitViewModel::build with a writing flag, the activity and a fixed time, and the resulting
 * rows and lines are compared. The smaller formatters for ages, counts and worktree rows are
 * called directly. Expected ids and ages depend on the values and the order set in the builders at
 * the top, so a change there moves expectations in several tests.
 */
#include "git_view/tests/session_events.hpp"
#include "git_view/window/model.hpp"

#include <gtest/gtest.h>

namespace git_view::window {
namespace {

constexpr int64_t MODEL_NOW = 1700007200;

std::string hex_id(char digit)
{
    // Forty characters is the length of a full SHA-1 id. With one repeated digit, hex_id('a')
    // shortens to "aaaaaaaa", and the same letter in refs, commits, stashes and worktrees means
    // the same commit.
    return std::string(40, digit);
}

parse::GitRef model_ref(std::string name, parse::RefKind kind, char target)
{
    parse::GitRef ref;
    ref.name = std::move(name);
    ref.kind = kind;
    ref.target = hex_id(target);
    return ref;
}

repo::CommitRow model_commit(char digit, std::string subject, std::vector<parse::Decoration> decorations = {})
{
    repo::CommitRow row;
    row.oid = SharedString(hex_id(digit));
    row.subject = SharedString(std::move(subject));
    row.author = "Ada Tester";
    row.time = MODEL_NOW - 7200;
    row.decorations = std::move(decorations);
    return row;
}

/// A repository on "main" with a tag between its branches, a remote "main", a stash and two worktrees.
repo::RepoSnapshot model_snapshot()
{
    repo::RepoSnapshot snapshot;
    snapshot.name = "orvilan";
    snapshot.root = "/src/orvilan";
    snapshot.branch = "main";
    // The order matters, because row ids carry the position in this list: "feature" is 0, the tag
    // 1, "main" 2 and "origin/main" 3. The tag therefore leaves a hole in the ids, and the model
    // has to move "main" ahead of "feature" itself.
    snapshot.refs = { model_ref("feature", parse::RefKind::Branch, 'b'),
        model_ref("v1.0", parse::RefKind::Tag, 'a'), model_ref("main", parse::RefKind::Branch, 'a'),
        model_ref("origin/main", parse::RefKind::Remote, 'a') };
    // Counts and gone are set together on purpose: the row must read "upstream gone", so gone wins
    // over ahead 2 and behind 3.
    snapshot.refs[0].ahead = 2;
    snapshot.refs[0].behind = 3;
    snapshot.refs[0].gone = true;
    snapshot.refs[2].ahead = 1;
    parse::Stash stash;
    stash.selector = "stash@{0}";
    stash.subject = "WIP on main: tidy";
    // The first parent is the commit the stash was made on, and the one its row selects.
    stash.parents = { hex_id('a'), hex_id('c') };
    parse::Stash orphan;
    orphan.selector = "stash@{1}";
    snapshot.stashes = { stash, orphan };
    // HEAD is listed first, then the branch it stands on. "main" must come out as the Current
    // badge although its kind here is a plain Branch.
    snapshot.commits = { model_commit('a', "Second",
                             { { "HEAD", "refs/heads/main", parse::DecorationKind::Head },
                                 { "main", "refs/heads/main", parse::DecorationKind::Branch },
                                 { "origin/main", "refs/remotes/origin/main", parse::DecorationKind::Remote },
                                 { "v1.0", "refs/tags/v1.0", parse::DecorationKind::Tag } }),
        model_commit('b', "First", { { "feature", "refs/heads/feature", parse::DecorationKind::Branch } }) };
    snapshot.status.staged = 2;
    snapshot.status.untracked = 1;
    repo::WorktreeView main;
    main.worktree.path = "/src/orvilan";
    main.worktree.branch = "main";
    main.worktree.head = hex_id('a');
    main.worktree.is_main = true;
    main.is_current = true;
    main.status = snapshot.status;
    snapshot.worktrees = { main };
    return snapshot;
}

TEST(GitWindowModel, AgesAndCounts)
{
    // The pairs sit on both sides of each step, such as 59 and 60 seconds. A month is 30 days and
    // a year 365, so 31535999 seconds is 364 whole days, 364 / 30 = 12, and reads "12mo"; one
    // second more is a year. A time in the future, -5, reads "now".
    const std::pair<int64_t, std::string> ages[] = { { -5, "now" }, { 59, "now" }, { 60, "1m" },
        { 3599, "59m" }, { 3600, "1h" }, { 86399, "23h" }, { 86400, "1d" }, { 2591999, "29d" },
        { 2592000, "1mo" }, { 31535999, "12mo" }, { 31536000, "1y" } };
    for (const auto& [seconds, text] : ages)
        EXPECT_EQ(relative(seconds), text) << seconds;

    parse::Status status;
    EXPECT_EQ(counts(status), "");
    status.staged = 2;
    status.untracked = 1;
    EXPECT_EQ(counts(status), "2 staged · 1 untracked");
    status.unstaged = 4;
    status.conflicted = 1;
    EXPECT_EQ(counts(status), "2 staged · 4 unstaged · 1 untracked · 1 conflicted");
}

TEST(GitWindowModel, SideRowsCommitLinesAndSummary)
{
    repo::RepoSnapshot snapshot = model_snapshot();
    GitViewModel model = GitViewModel::build(&snapshot, false, activity::GitActivity {}, MODEL_NOW);

    EXPECT_EQ(model.head_line, SharedString("orvilan · main"));
    EXPECT_EQ(model.counts, SharedString("2 staged · 1 untracked"));
    EXPECT_FALSE(model.in_progress);
    // The checked-out branch first; the tag is counted in the ids but has no row.
    ASSERT_EQ(model.branches.size(), 2u);
    EXPECT_EQ(
        model.branches[0], (SideRow { "git-ref-2", "✓ main", "↑1 ↓0", SharedString(hex_id('a')), true }));
    EXPECT_EQ(model.branches[1],
        (SideRow { "git-ref-0", "feature", "upstream gone", SharedString(hex_id('b')), false }));
    ASSERT_EQ(model.remotes.size(), 1u);
    EXPECT_EQ(model.remotes[0].id, "git-ref-3");
    EXPECT_FALSE(model.remotes[0].current) << "a remote with the branch's short name is not the branch";
    ASSERT_EQ(model.stashes.size(), 2u);
    EXPECT_EQ(model.stashes[0],
        (SideRow { "git-stash-0", "stash@{0}", "WIP on main: tidy", SharedString(hex_id('a')), false }));
    EXPECT_FALSE(model.stashes[1].target) << "a stash without parents selects nothing";

    ASSERT_EQ(model.commits.size(), 2u);
    const CommitLine& top = model.commits[0];
    EXPECT_EQ(top.short_id, "aaaaaaaa");
    EXPECT_EQ(top.age, "2h");
    std::vector<std::pair<SharedString, Badge>> badges { { "main", Badge::Current },
        { "origin/main", Badge::Remote }, { "v1.0", Badge::Tag } };
    EXPECT_EQ(top.badges, badges) << "HEAD makes no badge";
    EXPECT_EQ(model.commits[1].badges.front().second, Badge::Branch);

    EXPECT_EQ(model.summary, "2 COMMITS | 2 BRANCHES | 1 WORKTREES | 2 STASHES | /src/orvilan");
    snapshot.truncated = true;
    EXPECT_EQ(GitViewModel::build(&snapshot, true, activity::GitActivity {}, MODEL_NOW).summary,
        "2 COMMITS+ | 2 BRANCHES | 1 WORKTREES | 2 STASHES | /src/orvilan | GIT WRITING");
}

TEST(GitWindowModel, DetachedHeadAndNoRepository)
{
    repo::RepoSnapshot snapshot = model_snapshot();
    // The commits keep their decorations, HEAD and "main" included. Only the missing branch name
    // tells the model that no branch is checked out, so the first commit's badge must drop from
    // Current to Branch.
    snapshot.branch.reset();
    snapshot.in_progress = repo::InProgress::CherryPick;
    snapshot.status = {};
    GitViewModel model = GitViewModel::build(&snapshot, false, activity::GitActivity {}, MODEL_NOW);
    EXPECT_EQ(model.head_line, SharedString("orvilan · detached"));
    EXPECT_EQ(model.in_progress, SharedString("CHERRY-PICK IN PROGRESS"));
    EXPECT_FALSE(model.counts) << "a clean tree has no counts";
    EXPECT_TRUE(std::ranges::none_of(model.branches, [](const SideRow& row) { return row.current; }));
    EXPECT_EQ(model.commits[0].badges[0].second, Badge::Branch);

    GitViewModel empty = GitViewModel::build(nullptr, false, activity::GitActivity {}, MODEL_NOW);
    EXPECT_EQ(empty.summary, "NO REPOSITORY");
    EXPECT_FALSE(empty.head_line);
    EXPECT_TRUE(empty.commits.empty() && empty.worktrees.empty() && empty.branches.empty());
}

TEST(GitWindowModel, WorktreeRows)
{
    struct Case {
        const char* path;
        std::optional<std::string> branch;
        bool detached, locked, prunable, is_main, current;
        uint32_t changed;
        SideRow row;
    };
    // Current wins over main: the first case is both and reads "(agent)" with the ◆, the second is
    // only main and reads "(main)". The third path shows that a backslash separates folders too,
    // which leaves "side". Detached, locked and prunable are joined in that order.
    const Case cases[] = {
        { "/src/repo", "main", false, false, false, true, true, 3,
            { "git-worktree-0", "◆ repo (agent)", "main · 3 changed", std::nullopt, true } },
        { "/src/repo", "main", false, false, false, true, false, 0,
            { "git-worktree-0", "repo (main)", "main", std::nullopt, false } },
        { "C:\\work\\side", std::nullopt, true, true, true, false, false, 0,
            { "git-worktree-0", "side", "detached · locked · prunable", std::nullopt, false } },
        { "/src/plain/", std::nullopt, false, false, false, false, false, 2,
            { "git-worktree-0", "", " · 2 changed", std::nullopt, false } },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.path);
        repo::WorktreeView view;
        view.worktree.path = item.path;
        view.worktree.branch = item.branch;
        view.worktree.detached = item.detached;
        view.worktree.locked = item.locked;
        view.worktree.prunable = item.prunable;
        view.worktree.is_main = item.is_main;
        view.is_current = item.current;
        // The status is optional. For 0 it stays unset, and the detail then has no count part:
        // "main" against "main · 3 changed".
        if (item.changed) {
            view.status.emplace();
            view.status->unstaged = item.changed;
        }
        EXPECT_EQ(worktree_row(0, view), item.row);
    }
    repo::WorktreeView known;
    known.worktree.path = "/src/repo";
    known.worktree.head = hex_id('d');
    EXPECT_EQ(worktree_row(4, known).target, SharedString(hex_id('d')));
    EXPECT_EQ(worktree_row(4, known).id, "git-worktree-4");
}

TEST(GitWindowModel, ActivityLinesNewestFourWithMarksAndThoughts)
{
    using testing::shell_event;
    using testing::stamp_at;
    activity::GitActivity activity;
    // Milliseconds, ten minutes before MODEL_NOW. The push at base + 120 s is therefore 480
    // seconds old and must read "8m"; git status, at the full ten minutes, is the oldest entry and
    // drops off the list.
    const int64_t base = (MODEL_NOW - 600) * 1000;
    activity.observe(testing::thought_event("ship the fix", stamp_at(base - 60'000)));
    activity.observe(shell_event("git status", "t1", stamp_at(base)));
    activity.observe(shell_event("git add -A && git commit -m fix", "t2", stamp_at(base + 60'000)));
    activity.observe(shell_event("git push", "t3", stamp_at(base + 120'000)));
    // Results find their call by its id. "t2" ran two commands, so this one event puts ✓ on both,
    // and the error for "t3" puts ✗ on the push.
    activity.observe(testing::tool_done_event("t2", stamp_at(base + 61'000)));
    activity.observe(testing::error_event("t3", stamp_at(base + 121'000)));

    repo::RepoSnapshot snapshot = model_snapshot();
    parse::ReflogEntry entry;
    entry.action = "commit";
    entry.message = "fix";
    entry.time = MODEL_NOW - 30;
    snapshot.reflog = { entry };

    GitViewModel model = GitViewModel::build(&snapshot, false, activity, MODEL_NOW);
    ASSERT_EQ(model.activity.size(), ACTIVITY_LINES) << "five entries, the newest four shown";
    EXPECT_EQ(model.activity[0], (ActivityLine { "now", "commit: fix", std::nullopt, 0xebebee }));
    EXPECT_EQ(model.activity[1], (ActivityLine { "8m", "✗ git push", "“ship the fix”", 0xff6b6b }));
    // One shell call, two commands: at the same time they keep the order they were run in.
    EXPECT_EQ(model.activity[2].text, "✓ git add -A");
    EXPECT_EQ(model.activity[2].colour, 0xd6ff1au);
    EXPECT_EQ(model.activity[3].text, "✓ git commit -m fix");
}

} // namespace
} // namespace git_view::window
