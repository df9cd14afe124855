/*
 * Runs the repository loader against real repositories in temporary folders and checks the
 * snapshots it returns. discover turns a folder into the repository's paths, load builds a full
 * snapshot from them, and reload_status makes a newer snapshot from an earlier one. RichRepo
 * builds a large repository anew for each of its tests, and the order of its git commands decides
 * the counts and positions they expect. Other tests build small repositories, or hand commits and
 * paths straight to the helper functions. Git must be installed for the tests that build a
 * repository.
 */
#include "git_view/repo.hpp"

#include "fixture.hpp"
#include "git_view/watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace git_view::repo {
namespace {

using testing::git;
using testing::TestRepo;
using testing::write_file;

// Git ends its output with a line feed, which would make a comparison with a bare id fail.
std::string trimmed(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Joins discover and load for tests that expect both to succeed. After a failure it reports git's
// text and returns an empty snapshot, and the calling test goes on, so a caller must check sizes
// before it indexes into the result.
RepoSnapshot load_folder(const std::filesystem::path& folder)
{
    auto paths = discover(folder);
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // success. ASSERT_TRUE would not compile here, as it returns without a value.
    EXPECT_TRUE(paths) << paths.error().text();
    if (!paths)
        return {};
    auto snapshot = load(*paths);
    EXPECT_TRUE(snapshot) << snapshot.error().text();
    return snapshot ? std::move(*snapshot) : RepoSnapshot {};
}

// The pointer leads into the snapshot's own list, so it must not outlive the snapshot. It is null
// when no ref has that full name.
const parse::GitRef* find_ref(const RepoSnapshot& snapshot, std::string_view full_name)
{
    auto found = std::ranges::find(snapshot.refs, full_name, &parse::GitRef::full_name);
    return found == snapshot.refs.end() ? nullptr : &*found;
}

// Paths are compared as text, so the folder must be spelled as it is in the snapshot. The same
// lifetime holds as for find_ref.
const WorktreeView* find_worktree(const RepoSnapshot& snapshot, const std::filesystem::path& path)
{
    auto found = std::ranges::find_if(
        snapshot.worktrees, [&](const WorktreeView& view) { return view.worktree.path == path.string(); });
    return found == snapshot.worktrees.end() ? nullptr : &*found;
}

// A repository with the shapes the git view must read: a merge, branches with odd names, an
// annotated and a light tag, a remote with an upstream, two stashes, linked worktrees with a merge,
// a rebase and a cherry-pick stopped on conflicts, a detached worktree with a commit of its own,
// and a working tree with renamed, spaced, quoted and non-UTF-8 paths.
class RichRepo : public ::testing::Test {
protected:
    // The test framework calls this before each test on a new fixture, so no test sees the changes
    // of another. Later steps rely on the branch and files that earlier ones left behind, so
    // moving one changes the expected counts.
    void SetUp() override
    {
        root = repo.commit("root", "file.txt", "base\n");
        repo.git({ "tag", "v0.1" });
        // This branch starts at the root commit. Its later change to file.txt and the changes made
        // in the linked worktrees therefore replace the same base line, which is what makes them
        // conflict.
        repo.git({ "branch", "conflict-side" });
        repo.git({ "switch", "-q", "-c", "feature/ünï" });
        repo.commit("feature work", "feature.txt");
        repo.git({ "switch", "-q", "main" });
        repo.commit("main work", "main.txt");
        repo.advance();
        repo.git({ "merge", "-q", "--no-ff", "-m", "merge feature", "feature/ünï" });
        repo.git({ "tag", "-a", "v1.0", "-m", "release" });
        repo.git({ "branch", "we'ird\"name" });
        repo.git({ "switch", "-q", "conflict-side" });
        repo.commit("conflicting change", "file.txt", "theirs\n");
        repo.git({ "switch", "-q", "main" });

        origin = repo.beside("origin.git");
        // The clone is taken when four branches and two tags exist. The fetch brings in those four
        // as refs under origin; branches made later stay local.
        git(repo.beside(""), { "clone", "-q", "--bare", repo.path().string(), origin.string() });
        repo.git({ "remote", "add", "origin", origin.string() });
        repo.git({ "fetch", "-q", "origin" });
        repo.git({ "branch", "-q", "--set-upstream-to=origin/main", "main" });
        // This creates refs/remotes/origin/HEAD, the alias that the snapshot must leave out.
        repo.git({ "remote", "set-head", "origin", "main" });
        // Made after the fetch, this commit puts main one ahead of origin/main and none behind.
        repo.commit("ahead of origin", "main.txt", "more\n");

        // A stash push puts file.txt back to its committed text, so the second stash starts from a
        // clean file. The newest stash is stash@{0}, which makes "second stash" the first in the
        // list.
        write_file(repo.path() / "file.txt", "stash one\n");
        repo.git({ "stash", "push", "-q", "-m", "first stash" });
        write_file(repo.path() / "file.txt", "stash two\n");
        repo.git({ "stash", "push", "-q", "-m", "second stash" });

        // The three operations meet the same conflict in file.txt but leave different state
        // behind, which is how the loader can tell them apart.
        add_stopped_worktree("wt-merge", { "merge", "-q", "conflict-side" });
        add_stopped_worktree("wt-rebase", { "rebase", "-q", "conflict-side" });
        add_stopped_worktree("wt-pick", { "cherry-pick", "conflict-side" });
        detached = repo.beside("wt detached");
        // With --detach no branch moves along with the next commit, so only this worktree's HEAD
        // leads to it.
        repo.git({ "worktree", "add", "-q", "--detach", detached.string(), root });
        write_file(detached / "loose.txt", "x\n");
        git(detached, { "add", "loose.txt" }, repo.advance());
        git(detached, { "commit", "-q", "-m", "detached work" }, repo.advance());
        detached_commit = trimmed(git(detached, { "rev-parse", "HEAD" }));

        // The tree is made dirty last, as the stash pushes above would have put away changes to
        // tracked files. The result is one staged rename, three untracked files and one unstaged
        // change.
        repo.git({ "mv", "main.txt", "renamed main.txt" });
        write_file(repo.path() / "with space.txt", "x\n");
        write_file(repo.path() / "q\"uote.txt", "x\n");
        write_file(repo.path() / "bad\xff.txt", "x\n");
        write_file(repo.path() / "file.txt", "changed\n");
    }

    // Adds a worktree on a new branch at the root commit, commits "ours" to file.txt there and
    // starts an operation that brings in conflict-side with "theirs". The operation stops halfway
    // and its state remains in that worktree's own git folder.
    void add_stopped_worktree(const std::string& name, std::vector<std::string> operation)
    {
        std::filesystem::path folder = repo.beside(name);
        repo.git({ "worktree", "add", "-q", "-b", name, folder.string(), root });
        write_file(folder / "file.txt", "ours\n");
        git(folder, { "commit", "-q", "-am", name + " side" }, repo.advance());
        // Git exits with an error when it stops on a conflict, so this command goes through
        // git_failing and not git.
        testing::git_failing(folder, std::move(operation), repo.advance());
    }

    TestRepo repo;
    // Id of the first commit, from which each linked worktree starts.
    std::string root;
    std::filesystem::path origin;
    std::filesystem::path detached;
    std::string detached_commit;
};

TEST_F(RichRepo, SnapshotOfTheMainWorktree)
{
    RepoSnapshot snapshot = load_folder(repo.path());
    EXPECT_EQ(snapshot.name, "repo");
    EXPECT_EQ(snapshot.root, repo.path().string());
    EXPECT_EQ(snapshot.branch, "main");
    ASSERT_TRUE(snapshot.head);
    EXPECT_EQ(snapshot.head->str(), repo.head());
    EXPECT_FALSE(snapshot.truncated);
    EXPECT_EQ(snapshot.in_progress, std::nullopt);

    // Refs: branches (the odd names among them), the remote without its HEAD alias, both tags.
    EXPECT_EQ(snapshot.refs.size(), 13u);
    // The thirteen refs are seven local branches, three of which came with the worktrees, four
    // branches under origin, and two tags. The stash ref is not among them.
    EXPECT_EQ(find_ref(snapshot, "refs/remotes/origin/HEAD"), nullptr);
    const parse::GitRef* main = find_ref(snapshot, "refs/heads/main");
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->is_head);
    EXPECT_EQ(main->upstream, "origin/main");
    EXPECT_EQ(main->ahead, 1u);
    EXPECT_EQ(main->behind, 0u);
    EXPECT_EQ(main->worktree_path, repo.path().string());
    ASSERT_NE(find_ref(snapshot, "refs/heads/feature/ünï"), nullptr);
    EXPECT_EQ(find_ref(snapshot, "refs/heads/we'ird\"name")->name, "we'ird\"name");
    const parse::GitRef* release = find_ref(snapshot, "refs/tags/v1.0");
    ASSERT_NE(release, nullptr);
    // "v1.0" alone would give the id of the tag object; the suffix asks for the commit behind it.
    EXPECT_EQ(release->target, trimmed(repo.git({ "rev-parse", "v1.0^{commit}" })));
    // An annotated tag shows its own message, not the subject of its commit, which is "merge
    // feature".
    EXPECT_EQ(release->subject, "release");
    EXPECT_EQ(find_ref(snapshot, "refs/remotes/origin/main")->kind, parse::RefKind::Remote);

    ASSERT_EQ(snapshot.stashes.size(), 2u);
    EXPECT_EQ(snapshot.stashes[0].selector, "stash@{0}");
    EXPECT_EQ(snapshot.stashes[0].subject, "On main: second stash");
    EXPECT_EQ(snapshot.stashes[1].subject, "On main: first stash");

    // Worktrees: the viewed one first, then git's order; each other one has its own status.
    ASSERT_EQ(snapshot.worktrees.size(), 5u);
    // Here the viewed worktree is also the main one. The two flags part when a linked worktree is
    // viewed.
    EXPECT_TRUE(snapshot.worktrees[0].is_current);
    EXPECT_TRUE(snapshot.worktrees[0].worktree.is_main);
    const WorktreeView* loose = find_worktree(snapshot, detached);
    ASSERT_NE(loose, nullptr);
    EXPECT_TRUE(loose->worktree.detached);
    EXPECT_EQ(loose->worktree.head, detached_commit);
    EXPECT_EQ(loose->worktree.branch, std::nullopt);
    ASSERT_TRUE(find_worktree(snapshot, repo.beside("wt-merge"))->status);
    EXPECT_EQ(find_worktree(snapshot, repo.beside("wt-merge"))->status->conflicted, 1u);

    // Commits: the detached worktree's own commit is loaded although no branch holds it.
    auto commit = std::ranges::find(
        snapshot.commits, detached_commit, [](const CommitRow& row) { return row.oid.str(); });
    ASSERT_NE(commit, snapshot.commits.end());
    EXPECT_EQ(commit->subject, "detached work");
    // History is marked from the viewed worktree's HEAD, so a commit can be loaded for another
    // worktree and stay unmarked.
    EXPECT_FALSE(commit->on_head_history);
    auto head_row = std::ranges::find_if(snapshot.commits, &CommitRow::is_head);
    ASSERT_NE(head_row, snapshot.commits.end());
    EXPECT_EQ(head_row->oid.str(), repo.head());
    // Each row has one graph node, so an index into commits also serves for the nodes.
    EXPECT_EQ(snapshot.commits.size(), snapshot.graph.nodes.size());
    auto merge = std::ranges::find(
        snapshot.commits, "merge feature", [](const CommitRow& row) { return row.subject.str(); });
    ASSERT_NE(merge, snapshot.commits.end());
    EXPECT_EQ(merge->parents.size(), 2u);
    EXPECT_TRUE(merge->on_head_history);
    EXPECT_TRUE(std::ranges::any_of(merge->decorations, [](const parse::Decoration& item) {
        return item.kind == parse::DecorationKind::Tag && item.name == "v1.0";
    }));

    // The working tree: a staged rename, a change, and untracked paths with spaces, quotes and a
    // byte that is not UTF-8.
    const parse::Status& status = snapshot.status;
    EXPECT_EQ(status.staged, 1u);
    EXPECT_EQ(status.unstaged, 1u);
    EXPECT_EQ(status.untracked, 3u);
    auto rename
        = std::ranges::find(status.entries, parse::StatusEntryKind::RenameOrCopy, &parse::StatusEntry::kind);
    ASSERT_NE(rename, status.entries.end());
    EXPECT_EQ(rename->path, "renamed main.txt");
    EXPECT_EQ(rename->orig_path, "main.txt");
    std::vector<std::string> untracked;
    for (const parse::StatusEntry& entry : status.entries) {
        if (entry.kind == parse::StatusEntryKind::Untracked)
            untracked.push_back(entry.path);
    }
    std::ranges::sort(untracked);
    // The byte 0xFF is replaced by U+FFFD, so this path can be shown but no longer names the file
    // on disk. The list is sorted first so that the order of the entries does not matter.
    EXPECT_EQ(
        untracked, (std::vector<std::string> { "bad\xEF\xBF\xBD.txt", "q\"uote.txt", "with space.txt" }));
    EXPECT_EQ(snapshot.worktrees[0].status, status);

    ASSERT_FALSE(snapshot.reflog.empty());
    // The reflog runs from oldest to newest, so its last entry leads to the present HEAD.
    EXPECT_EQ(snapshot.reflog.back().new_oid, repo.head());
    EXPECT_TRUE(std::ranges::any_of(snapshot.reflog, [](const parse::ReflogEntry& entry) {
        return entry.action == "commit" && entry.message == "ahead of origin" && entry.who == "Ada Tester";
    }));
}

TEST_F(RichRepo, SnapshotsOfLinkedWorktrees)
{
    struct Case {
        const char* folder;
        std::optional<InProgress> in_progress;
    };
    const Case cases[] = {
        { "wt-merge", InProgress::Merge },
        { "wt-rebase", InProgress::Rebase },
        { "wt-pick", InProgress::CherryPick },
        { "wt detached", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::filesystem::path folder = repo.beside(c.folder);
        RepoSnapshot snapshot = load_folder(folder);
        EXPECT_EQ(snapshot.in_progress, c.in_progress);
        EXPECT_EQ(snapshot.name, "repo"); // the main worktree's folder
        EXPECT_EQ(snapshot.root, folder.string());
        ASSERT_FALSE(snapshot.worktrees.empty());
        EXPECT_TRUE(snapshot.worktrees[0].is_current);
        EXPECT_EQ(snapshot.worktrees[0].worktree.path, folder.string());
        // Together with the checks above, this makes the viewed worktree the one current entry.
        // begin() + 1 is valid only because the list was found not to be empty.
        EXPECT_TRUE(std::ranges::none_of(
            snapshot.worktrees.begin() + 1, snapshot.worktrees.end(), &WorktreeView::is_current));
    }
    RepoSnapshot loose = load_folder(detached);
    EXPECT_EQ(loose.branch, std::nullopt);
    ASSERT_TRUE(loose.head);
    EXPECT_EQ(loose.head->str(), detached_commit);
    EXPECT_TRUE(loose.commits[0].is_head);
    // No branch stands behind a detached HEAD, so its decoration carries HEAD as both name and
    // full name.
    EXPECT_TRUE(std::ranges::any_of(loose.commits[0].decorations, [](const parse::Decoration& item) {
        return item == parse::Decoration { "HEAD", "HEAD", parse::DecorationKind::Head };
    }));
}

TEST(RepoSnapshot, LaneGraphOfAMerge)
{
    TestRepo repo;
    repo.commit("R");
    repo.git({ "switch", "-q", "-c", "feature" });
    repo.commit("F", "feature.txt");
    repo.git({ "switch", "-q", "main" });
    repo.commit("A", "main.txt");
    repo.advance();
    repo.git({ "merge", "-q", "--no-ff", "-m", "M", "feature" });

    RepoSnapshot snapshot = load_folder(repo.path());
    std::vector<std::string> subjects;
    for (const CommitRow& row : snapshot.commits)
        subjects.push_back(row.subject.str());
    // Children stand above their parents. A was committed after F and comes first, so M's parents
    // A and F are rows 1 and 2, in the order of the merge.
    ASSERT_EQ(subjects, (std::vector<std::string> { "M", "A", "F", "R" }));
    EXPECT_EQ(snapshot.commits[0].parents, (std::vector<uint32_t> { 1, 2 }));

    using graph::GraphNodeKind;
    const graph::CommitGraph& lanes = snapshot.graph;
    // A position is lane and row plus one half, the middle of a cell: F in lane 1 and row 2 is at
    // { 1.5, 2.5 }.
    EXPECT_EQ(lanes.nodes,
        (std::vector<graph::GraphNode> {
            { 0.5f, 0.5f, 0, GraphNodeKind::Head, true },
            { 0.5f, 1.5f, 0, GraphNodeKind::Plain, true },
            { 1.5f, 2.5f, 1, GraphNodeKind::Plain, true },
            { 0.5f, 3.5f, 0, GraphNodeKind::Plain, true },
        }));
    // The line from M through A to R is one straight segment, with no break at A. F's line has
    // three: it moves out to lane 1 within half a row below M, runs down past F, and comes back
    // within the half row above R. A slanted piece thus never crosses a node's row.
    EXPECT_EQ(lanes.segments,
        (std::vector<graph::GraphSegment> {
            { { 0.5f, 0.5f }, { 0.5f, 3.5f }, 0, true },
            { { 0.5f, 0.5f }, { 1.5f, 1.0f }, 1, true },
            { { 1.5f, 1.0f }, { 1.5f, 3.0f }, 1, true },
            { { 1.5f, 3.0f }, { 0.5f, 3.5f }, 1, true },
        }));
    EXPECT_EQ(lanes.width, 2.0f);
}

TEST(RepoSnapshot, RepositoryWithoutCommits)
{
    TestRepo repo;
    write_file(repo.path() / "new.txt", "x\n");
    // HEAD names main before main has a commit, so the snapshot has a branch but no head. The load
    // must still succeed and read the working tree.
    RepoSnapshot snapshot = load_folder(repo.path());
    EXPECT_TRUE(snapshot.commits.empty());
    EXPECT_TRUE(snapshot.graph.nodes.empty());
    EXPECT_FALSE(snapshot.truncated);
    EXPECT_EQ(snapshot.head, std::nullopt);
    EXPECT_EQ(snapshot.branch, "main");
    EXPECT_EQ(snapshot.status.untracked, 1u);
    EXPECT_EQ(snapshot.worktrees.size(), 1u);
}

TEST(RepoSnapshot, FailuresEndTheLoad)
{
    // Git searches the parent folders too, so this test needs a temporary folder that is not
    // inside a repository.
    platform::TempFolder outside;
    auto missing = discover(outside.path());
    ASSERT_FALSE(missing);
    // The whole error is compared, so this holds only while git's message is in English and
    // unchanged.
    EXPECT_EQ(missing.error(),
        cli::GitError::failed("fatal: not a git repository (or any of the parent directories): .git"));

    // A working tree git cannot read is an error, never a clean tree.
    TestRepo repo;
    repo.commit("one");
    auto paths = discover(repo.path());
    ASSERT_TRUE(paths) << paths.error().text();
    // Taken while the index is still whole, because reload_status needs a snapshot to start from.
    auto good = load(*paths);
    ASSERT_TRUE(good) << good.error().text();
    // Refs and commits do not depend on the index and can still be read. The failure must come
    // from the status step and must end the whole load.
    write_file(repo.path() / ".git" / "index", "not an index");
    auto broken = load(*paths);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, cli::GitError::Kind::Failed);
    EXPECT_NE(broken.error().message.find("index"), std::string::npos) << broken.error().message;
    EXPECT_FALSE(reload_status(*good));
}

TEST(RepoSnapshot, StatusReloadKeepsTheRows)
{
    TestRepo repo;
    std::string first = repo.commit("one");
    // Taken on main with one commit. The steps below change the branch, HEAD and the working tree,
    // so the checks can tell which parts a reload reads again and which it carries over.
    RepoSnapshot before = load_folder(repo.path());
    repo.git({ "switch", "-q", "-c", "next" });
    repo.commit("two");
    write_file(repo.path() / "new.txt", "x\n");
    auto after = reload_status(before);
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_EQ(after->branch, "next");
    EXPECT_EQ(after->status.untracked, 1u);
    EXPECT_EQ(after->worktrees[0].status, after->status);
    EXPECT_EQ(after->head->str(), first); // rows and head wait for the next full load
    EXPECT_EQ(after->commits.size(), 1u);
    // A reload returns a new snapshot and leaves the given one as it was, so a holder of the old
    // one sees no change.
    EXPECT_EQ(before.branch, "main");
    EXPECT_EQ(before.status.untracked, 0u);
}

TEST(RepoSnapshot, BareMainAndPrunableWorktreesGetNoStatus)
{
    TestRepo repo;
    repo.commit("one");
    std::filesystem::path bare = repo.beside("bare.git");
    git(repo.beside(""), { "clone", "-q", "--bare", repo.path().string(), bare.string() });
    std::filesystem::path linked = repo.beside("linked");
    std::filesystem::path doomed = repo.beside("doomed");
    // The bare repository has no working tree, so main is free to be checked out in linked. After
    // that main is in use, and doomed has to be detached at the same commit.
    git(bare, { "worktree", "add", "-q", linked.string(), "main" });
    git(bare, { "worktree", "add", "-q", "--detach", doomed.string(), "main" });
    // Deleting the folder by hand leaves its record in the repository, which git then lists as
    // prunable. There is no folder left in which a status could be read.
    std::filesystem::remove_all(doomed);

    RepoSnapshot snapshot = load_folder(linked);
    ASSERT_EQ(snapshot.worktrees.size(), 3u);
    // The viewed worktree moves to the front, ahead of the bare one that git lists first.
    EXPECT_EQ(snapshot.worktrees[0].worktree.path, linked.string());
    EXPECT_TRUE(snapshot.worktrees[0].status);
    EXPECT_TRUE(snapshot.worktrees[1].worktree.bare);
    EXPECT_FALSE(snapshot.worktrees[1].status);
    EXPECT_TRUE(snapshot.worktrees[2].worktree.prunable);
    EXPECT_FALSE(snapshot.worktrees[2].status);
    EXPECT_EQ(snapshot.name, "linked"); // the common folder is not called ".git"
}

TEST(RepoSnapshot, HostileConfigurationRunsNothing)
{
    TestRepo repo;
    repo.commit("one");
    std::filesystem::path marker = repo.beside("ran");
    std::filesystem::path hook = repo.beside("hook.sh");
    write_file(hook, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    // This setting can name a program that git starts to learn which files changed, so a plain
    // status is enough to run it.
    repo.git({ "config", "core.fsmonitor", hook.string() });
    write_file(repo.path() / "file.txt", "changed\n");

    // Plain git runs the program: the repository is as hostile as it looks.
    repo.git({ "status", "--porcelain" });
    // Shows that the hook can leave its mark at all; otherwise the last check would pass even if
    // the script could not start. The marker is then removed, so one found later must come from
    // the calls below.
    ASSERT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);

    // discover, load, reload_status and the watcher all run before the marker is looked for, so
    // one check covers them together.
    auto paths = discover(repo.path());
    ASSERT_TRUE(paths) << paths.error().text();
    auto snapshot = load(*paths);
    ASSERT_TRUE(snapshot) << snapshot.error().text();
    // The changed file must still be found without the help of the hook.
    EXPECT_EQ(snapshot->status.unstaged, 1u);
    ASSERT_TRUE(reload_status(*snapshot));
    watch::Watcher watcher(paths->git_dir, paths->common_dir, watch::Instant::now());
    watcher.poll(watch::Instant::now());
    watcher.poll(watch::Instant::now());
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(BuildCommits, NumbersRowsAndMarksHeadsHistory)
{
    auto commit = [](std::string oid, std::vector<std::string> parents) {
        return parse::LogCommit { .oid = std::move(oid), .parents = std::move(parents) };
    };
    const std::string a(40, 'a'), b(40, 'b'), c(40, 'c'), x(40, '1'), y(40, '2');
    // c's parent x and b's parent x are not loaded and share a number; y gets the next one.
    Commits commits = build_commits(
        { commit(a, { b, c }), commit(b, { x }), commit(c, { x, y }) }, std::optional<std::string>(b));
    ASSERT_EQ(commits.rows.size(), 3u);
    EXPECT_EQ(commits.rows[0].parents, (std::vector<uint32_t> { 1, 2 }));
    EXPECT_EQ(commits.rows[1].parents, (std::vector<uint32_t> { 3 }));
    EXPECT_EQ(commits.rows[2].parents, (std::vector<uint32_t> { 3, 4 }));
    // HEAD is b. Its child a and the other parent c cannot be reached from it, so they stay
    // unmarked although they are loaded.
    EXPECT_FALSE(commits.rows[0].on_head_history);
    EXPECT_TRUE(commits.rows[1].on_head_history);
    EXPECT_TRUE(commits.rows[1].is_head);
    EXPECT_FALSE(commits.rows[2].on_head_history);

    // When HEAD is not among the loaded commits, no row is marked and none is taken in its place.
    Commits unloaded_head = build_commits({ commit(a, { b }), commit(b, {}) }, std::optional<std::string>(c));
    EXPECT_TRUE(std::ranges::none_of(unloaded_head.rows, &CommitRow::on_head_history));

    std::vector<parse::LogCommit> many;
    for (int index = 0; index < 3000; ++index) {
        std::string oid = std::to_string(index);
        // The padding gives each index an id of 40 characters that no other index has: 7 becomes
        // 39 times f and then 7.
        many.push_back(commit(std::string(40 - oid.size(), 'f') + oid, {}));
    }
    // Truncation is judged by the number of commits alone: 3000 sets the flag and 2999 does not.
    EXPECT_TRUE(build_commits(many, std::nullopt).truncated);
    many.pop_back();
    EXPECT_FALSE(build_commits(many, std::nullopt).truncated);
}

TEST(RepoPaths, InProgressNameAndSamePath)
{
    platform::TempFolder folder;
    std::string git_dir = folder.path().string();
    EXPECT_EQ(detect_in_progress(git_dir), std::nullopt);
    // The marks are added one by one and none is taken away, so each check shows that the newest
    // outranks those before it: rebase over merge, merge over bisect. The files are empty, since
    // their presence is enough.
    write_file(folder.path() / "BISECT_LOG", "");
    EXPECT_EQ(detect_in_progress(git_dir), InProgress::Bisect);
    write_file(folder.path() / "MERGE_HEAD", "");
    EXPECT_EQ(detect_in_progress(git_dir), InProgress::Merge);
    std::filesystem::create_directory(folder.path() / "rebase-merge");
    EXPECT_EQ(detect_in_progress(git_dir), InProgress::Rebase); // a left-over MERGE_HEAD loses

    struct Case {
        parse::RepoPaths paths;
        std::string name;
    };
    // When the common folder is called .git, the name is that of the folder around it, even for a
    // linked worktree; a slash at the end does not matter. Otherwise the last part of the
    // worktree's path is used. A backslash is an ordinary character here, and a path with no
    // usable last part, as "/" or one ending in "..", serves whole.
    const Case cases[] = {
        { { "/work/linked", "/work/main repo/.git/worktrees/linked", "/work/main repo/.git/" }, "main repo" },
        { { "/work/tree", "/srv/store.git", "/srv/store.git" }, "tree" },
        { { "/work/a\\b", "/work/a\\b/.git", "/work/a\\b/.git" }, "a\\b" },
        { { "/", "/.git", "/.git" }, "/" },
        { { "/work/x/..", "/elsewhere", "/elsewhere" }, "/work/x/.." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths.common_dir);
        EXPECT_EQ(repository_name(c.paths), c.name);
    }

    // Slashes at the end are ignored, but letter case and the kind of slash count. Two spellings
    // of one folder can therefore be unequal on a file system that ignores case.
    EXPECT_TRUE(same_path("/work/repo", "/work/repo//"));
    EXPECT_FALSE(same_path("/work/Repo", "/work/repo"));
    EXPECT_FALSE(same_path("C:\\work", "C:/work"));
}

} // namespace
} // namespace git_view::repo
