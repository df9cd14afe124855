/*
 * Drives the whole window through a test harness and reads back what it shows: text by element id,
 * styles, bounds and the count of frames drawn. Data comes in through the hub as snapshots,
 * reports and events made by the test, and what the window asks for in return is read with sent(),
 * which also empties the list. A change at the hub is not on screen at once, so a settle, frame or
 * advance stands between a cause and its check. Most tests start from ShownRepo, a real repository
 * loaded once and already on screen.
 */
#include "git_view/tests/session_events.hpp"
#include "git_view/tests/window/window_harness.hpp"
#include "gui/platform/clipboard.hpp"
#include "inspector/runtime.hpp"
#include "window_host/tests/anchor_checks.hpp"

#include <algorithm>

namespace git_view::window {
namespace {

using testing::TestRepo;
using testing::WindowHarness;

/// main: First, Second (tag v1.0), then a merge of "feature" (one commit); a stash, an untracked file
/// and a second worktree on "side", a branch of its own.
struct SampleRepo {
    TestRepo repo;
    std::string feature_tip;
    std::string first;
    std::string second;
    std::string head;

    SampleRepo()
    {
        first = repo.commit("First", "a.txt");
        repo.git({ "branch", "feature" });
        second = repo.commit("Second", "b.txt");
        repo.git({ "tag", "v1.0" });
        repo.git({ "checkout", "-q", "feature" });
        feature_tip = repo.commit("Feature work", "c.txt");
        repo.git({ "checkout", "-q", "main" });
        repo.advance();
        repo.git({ "merge", "-q", "--no-ff", "-m", "Merge feature", "feature" });
        head = repo.head();
        // The order leaves one stash and one untracked file. a.txt is tracked, so stash push takes
        // the change and leaves the tree clean; notes.txt is written after that. The status is
        // then "1 untracked" with nothing staged or unstaged.
        testing::write_file(repo.path() / "a.txt", "changed\n");
        repo.git({ "stash", "push", "-q", "-m", "tidy" });
        testing::write_file(repo.path() / "notes.txt", "untracked\n");
        // The new branch starts at main's tip, so the merge commit carries both names as badges.
        // The folder lies beside the repository, not in it, and so adds no second untracked entry.
        repo.git({ "worktree", "add", "-q", "-b", "side", repo.beside("side").string(), "main" });
    }

    std::shared_ptr<const repo::RepoSnapshot> snapshot()
    {
        // Reads the folder anew at each call. The result is const and shared with the hub, so a
        // test that wants different data copies the RepoSnapshot, changes the copy and sends that.
        auto paths = repo::discover(repo.path());
        EXPECT_TRUE(paths);
        auto loaded = repo::load(*paths);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().text());
        return std::make_shared<const repo::RepoSnapshot>(std::move(*loaded));
    }
};

/// Opened with the sample repository shown.
struct ShownRepo {
    SampleRepo sample;
    WindowHarness h;
    // Must stay below sample: members are initialised in the order they are declared, and this one
    // loads the repository that sample's constructor has just made.
    std::shared_ptr<const repo::RepoSnapshot> snapshot = sample.snapshot();

    ShownRepo()
    {
        EXPECT_TRUE(h.open());
        h.hub.snapshot(snapshot);
        h.settle();
        // Throws away the "follow" that opening sent. Tests compare the whole list, so a leftover
        // here would break checks such as the one for a lone "reload".
        h.hub.sent();
    }
    size_t row_of(const std::string& oid) const
    {
        // Commit rows are numbered by their place in the snapshot, so this place is also the
        // number in the element id. An id that is not there gives commits.size(), one past the
        // last row, which matches no commit.
        auto found = std::ranges::find_if(
            snapshot->commits, [&](const repo::CommitRow& row) { return row.oid == std::string_view(oid); });
        return size_t(found - snapshot->commits.begin());
    }
    std::string commit_id(size_t row) const { return std::string("git-commit-") + std::to_string(row); }
    /// The selected commit's id, as the detail pane shows it first; empty without a pane.
    std::string selected()
    {
        auto pane = h.window->find("git-detail");
        return pane ? pane->text().substr(0, 40) : std::string();
    }
};

TEST(GitWindowView, WaitingFailureAndRecovery)
{
    WindowHarness h;
    ASSERT_TRUE(h.open());
    EXPECT_EQ(h.text_of("git-commits-empty"), "Looking for the session's repository…");
    EXPECT_EQ(h.status_line(), "NO REPOSITORY");
    EXPECT_EQ(h.text_of("git-activity"),
        "AGENT ACTIVITY No git activity yet. Commits, checkouts and the agent's git commands appear here.");
    EXPECT_EQ(h.text_of("git-section-0"), "WORKTREES · 0 ▾");
    EXPECT_EQ(h.text_of("git-section-2"), "REMOTES · 0 ▸") << "remotes start collapsed";
    EXPECT_EQ(h.hub.sent(), std::vector<std::string> { "follow" }) << "the lease starts the worker";

    // An error carries two texts: the sentence for the user and git's own words. The exact match
    // below proves that the second stays out of the commit area.
    h.hub.report(hub::Report { hub::Report::Error { "/home/me/notes is not in a git repository",
        "fatal: not a git repository (or any of the parent directories): .git" } });
    h.settle();
    EXPECT_EQ(
        h.text_of("git-commits-empty"), "No repository to show: /home/me/notes is not in a git repository");

    SampleRepo sample;
    h.hub.snapshot(sample.snapshot());
    h.settle();
    EXPECT_FALSE(h.has("git-commits-empty"));
    EXPECT_TRUE(h.has("git-commit-0"));

    // The repository goes away after it was shown: its last picture is not passed off as live.
    h.hub.report(hub::Report { hub::Report::Error { "the folder /home/me/repo is gone", {} } });
    h.settle();
    EXPECT_EQ(h.text_of("git-commits-empty"), "No repository to show: the folder /home/me/repo is gone");
    EXPECT_FALSE(h.has("git-commit-0"));
    EXPECT_EQ(h.status_line(), "NO REPOSITORY");
}

TEST(GitWindowView, RowsBadgesAndSummary)
{
    ShownRepo shown;
    WindowHarness& h = shown.h;
    const auto& snapshot = *shown.snapshot;
    EXPECT_EQ(h.status_line(),
        std::to_string(snapshot.commits.size()) + " COMMITS | 3 BRANCHES | 2 WORKTREES | 1 STASHES | "
            + snapshot.root);
    EXPECT_NE(h.text_of("live-diff-title-bar").find("ORVILAN · GIT"), std::string::npos);
    EXPECT_NE(h.text_of("live-diff-title-bar").find("repo · main"), std::string::npos);
    EXPECT_EQ(h.text_of("git-wip"), "WIP 1 untracked");

    std::string top = h.text_of("git-commit-0");
    EXPECT_NE(top.find("✓ main"), std::string::npos) << top;
    EXPECT_NE(top.find("Merge feature"), std::string::npos);
    EXPECT_NE(top.find(shown.sample.head.substr(0, 8)), std::string::npos);
    EXPECT_NE(top.find("Ada Tester"), std::string::npos);
    std::string feature_row = h.text_of(shown.commit_id(shown.row_of(shown.sample.feature_tip)));
    EXPECT_NE(feature_row.find("feature"), std::string::npos) << "a branch badge";
    std::string tagged = h.text_of(shown.commit_id(shown.row_of(shown.sample.second)));
    EXPECT_NE(tagged.find("◆ v1.0"), std::string::npos) << tagged;

    // Commits off HEAD's history are dimmed; "side" is a branch of main, so every row here is on it.
    EXPECT_EQ(h.window->find("git-commit-0")->style().opacity, 1.0f);

    // Five decorations besides HEAD ("main", the worktree's "side" and three tags): three badges, then
    // how many more there are.
    auto decorated = std::make_shared<repo::RepoSnapshot>(snapshot);
    // Added after main and side, so t1 is the third badge, and t2 and t3 are the ones counted in
    // "+2".
    for (std::string tag : { "t1", "t2", "t3" })
        decorated->commits[0].decorations.push_back({ tag, "refs/tags/" + tag, parse::DecorationKind::Tag });
    h.hub.snapshot(decorated);
    h.settle();
    top = h.text_of("git-commit-0");
    EXPECT_NE(top.find("✓ main side ◆ t1 +2 Merge feature"), std::string::npos) << top;
}

TEST(GitWindowView, ClickKeysAndDetail)
{
    ShownRepo shown;
    WindowHarness& h = shown.h;
    h.click("git-commit-1");
    std::string second_id = shown.snapshot->commits[1].oid.str();
    EXPECT_EQ(shown.selected(), second_id);
    EXPECT_NE(h.text_of("git-detail").find("Reading the commit…"), std::string::npos);
    // The click changes the selection; the request for the detail goes out on the next tick. Until
    // the report arrives the pane shows the waiting text.
    h.frame();
    EXPECT_EQ(h.hub.sent(), std::vector<std::string> { "detail" })
        << "the tick asks the hub, which asks the worker";
    EXPECT_EQ(h.window->find("git-commit-1")->style().background, gui::Background(gui::rgba(0xc8f00016)));

    hub::CommitInfo info;
    info.detail.oid = second_id;
    info.detail.parents = { std::string(40, 'a'), std::string(40, 'b') };
    info.detail.author_name = "Ada Tester";
    info.detail.author_time = testing::TEST_WALL_SECONDS - 3 * 3600;
    // Windows line ends and a blank line: the pane must lose each \r and still keep title and body
    // in order.
    info.detail.message = "Title line\r\n\r\nBody line\r\n";
    for (int index = 0; index < 400; ++index)
        info.files.push_back(
            { "src/file" + std::to_string(index) + ".cpp", std::nullopt, index == 0 ? 'A' : 'M' });
    // One file beyond the 400 listed. The heading adds both, FILES · 401, while rows exist for the
    // listed ones only, and the last line says how many are left out.
    info.more_files = 1;
    h.hub.report(hub::Report { hub::Report::Detail {
        SharedString(second_id), std::make_shared<const hub::CommitInfo>(std::move(info)) } });
    h.frame();
    std::string pane = h.text_of("git-detail");
    EXPECT_NE(pane.find("Title line Body line Ada Tester · 3h parents aaaaaaaa bbbbbbbb FILES · 401"),
        std::string::npos)
        << pane;
    EXPECT_EQ(h.text_of("git-detail-file-0"), "A src/file0.cpp");
    EXPECT_EQ(pane.find("\r"), std::string::npos);
    // The pane scrolls: at its end, the 400th file and the count of the rest.
    gui::Point inside = h.window->find("git-detail")->center();
    // Far more than the list is tall, so the scroll stops at the end without the test knowing any
    // row height.
    h.window->scroll(inside, gui::ScrollDelta { false, { 0, -40000 } });
    h.window->draw();
    EXPECT_TRUE(h.has("git-detail-file-399"));
    EXPECT_FALSE(h.has("git-detail-file-400"));
    EXPECT_NE(h.text_of("git-detail").find("…and 1 more"), std::string::npos);
    h.window->scroll(inside, gui::ScrollDelta { false, { 0, 40000 } });
    h.window->draw();

    // The keys: j and k move within the rows, f goes to HEAD, Escape clears, then closes.
    h.key("j");
    EXPECT_EQ(shown.selected(), shown.snapshot->commits[2].oid.str());
    h.key("k");
    h.key("up");
    h.key("k");
    EXPECT_EQ(shown.selected(), shown.snapshot->commits[0].oid.str()) << "k on the first row stays";
    // Leaves HEAD's row first. The merge is row 0, so on that row an f that did nothing would pass
    // unnoticed.
    h.key("down");
    h.key("shift-f");
    EXPECT_EQ(shown.selected(), shown.sample.head) << "shift alone does not stop f";
    // Off HEAD's row again, so that an f answering to control or alt would show as a jump back to
    // row 0.
    h.key("j");
    h.key("ctrl-f");
    h.key("alt-f");
    EXPECT_EQ(shown.selected(), shown.snapshot->commits[1].oid.str()) << "f with control or alt is not ours";
    h.key("escape");
    EXPECT_FALSE(h.has("git-detail"));
    EXPECT_TRUE(h.runtime->open);
    h.key("escape");
    EXPECT_FALSE(h.runtime->open);
    // The second Escape marks the runtime closed at once; the window itself is looked for only
    // after the app has run its pending work.
    h.app.run_until_idle();
    EXPECT_FALSE(h.alive());
}

TEST(GitWindowView, NothingSelectedMovesToTheFirstRow)
{
    for (const char* key : { "j", "k" }) {
        // A new window for each key, since the first press would leave a selection behind for the
        // second. Even k, which moves up, has to land on row 0.
        ShownRepo shown;
        shown.h.key(key);
        EXPECT_EQ(shown.selected(), shown.snapshot->commits[0].oid.str()) << key;
    }
}

TEST(GitWindowView, SideListSectionsAndClicks)
{
    ShownRepo shown;
    WindowHarness& h = shown.h;
    EXPECT_EQ(h.text_of("git-section-0"), "WORKTREES · 2 ▾");
    EXPECT_EQ(h.text_of("git-section-1"), "BRANCHES · 3 ▾");
    EXPECT_EQ(h.text_of("git-section-3"), "STASHES · 1 ▾");

    // The checked-out branch comes first and is marked, though "feature" sorts before it.
    auto ref_id = [&](std::string_view name) {
        // Element ids number refs by their place in the snapshot, not by their place on screen, so
        // main can come first in the list and still have a higher number than feature.
        auto found = std::ranges::find_if(
            shown.snapshot->refs, [&](const parse::GitRef& ref) { return ref.name == name; });
        return "git-ref-" + std::to_string(found - shown.snapshot->refs.begin());
    };
    EXPECT_EQ(h.text_of(ref_id("main")), "✓ main");
    EXPECT_EQ(h.text_of(ref_id("feature")), "feature");
    EXPECT_LT(
        h.window->find(ref_id("main"))->bounds().top(), h.window->find(ref_id("feature"))->bounds().top());

    // A branch row selects its commit; a stash row its first parent.
    h.click(ref_id("feature"));
    EXPECT_EQ(shown.selected(), shown.sample.feature_tip);
    h.click("git-stash-0");
    EXPECT_EQ(shown.selected(), shown.sample.head);

    // Collapsing BRANCHES takes its rows out and moves REMOTES up; a second click brings them back.
    float remotes_at = h.window->find("git-section-2")->bounds().top();
    h.click("git-section-1");
    EXPECT_EQ(h.text_of("git-section-1"), "BRANCHES · 3 ▸");
    EXPECT_FALSE(h.has(ref_id("feature")));
    EXPECT_LT(h.window->find("git-section-2")->bounds().top(), remotes_at);
    h.click("git-section-1");
    EXPECT_TRUE(h.has(ref_id("feature")));
}

TEST(GitWindowView, RereadNoticeGateAndQuietFrames)
{
    ShownRepo shown;
    WindowHarness& h = shown.h;
    std::string summary = h.status_line();

    h.key("r");
    EXPECT_EQ(h.hub.sent(), std::vector<std::string> { "reload" });
    EXPECT_EQ(h.status_line(), "RE-READING THE REPOSITORY");
    // 3900 ms and then 200 more bracket the end of the notice: still there at 3.9 s, gone at 4.1
    // s, when the old summary returns.
    h.advance(std::chrono::milliseconds(3900));
    EXPECT_EQ(h.status_line(), "RE-READING THE REPOSITORY");
    h.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(h.status_line(), summary);

    // Nothing changes: the ticks go on, frames do not.
    h.advance(std::chrono::seconds(1));
    uint64_t frames = h.window->frames_drawn();
    h.app.advance(std::chrono::seconds(5));
    EXPECT_EQ(h.window->frames_drawn(), frames) << "no frame while nothing changes";

    // A new snapshot right after a rebuild waits for the 500 ms gap.
    auto fewer = std::make_shared<repo::RepoSnapshot>(*shown.snapshot);
    fewer->stashes.clear();
    // A window at rest looks at the hub ten times a second.
    h.hub.snapshot(fewer);
    h.advance(window_host::IDLE_PERIOD);
    std::string rebuilt = h.status_line();
    EXPECT_NE(rebuilt.find("0 STASHES"), std::string::npos) << "the gap had passed long ago";
    auto more = std::make_shared<repo::RepoSnapshot>(*shown.snapshot);
    h.hub.snapshot(more);
    // 300 ms is inside the gap, so the old line must stand; 600 ms is past it, and the snapshot
    // held back must then appear without being sent again.
    h.advance(std::chrono::milliseconds(300));
    EXPECT_EQ(h.status_line(), rebuilt);
    h.advance(std::chrono::milliseconds(300));
    EXPECT_NE(h.status_line().find("1 STASHES"), std::string::npos);
}

// The ages are counted again every 30 s; a frame only when one of them reads otherwise.
TEST(GitWindowView, AgesCountedAgainDrawOnlyWhenOneTurnsOver)
{
    ShownRepo shown;
    WindowHarness& h = shown.h;
    // Every age well inside "2h" from here.
    int64_t wall = testing::TEST_WALL_SECONDS + 1200;
    // Ages follow this wall time, while the recount runs on the app's clock, so the test has to
    // move the two separately. The variable is captured by reference: adding to it is enough.
    h.runtime->wall_seconds = [&wall] { return wall; };
    h.advance(std::chrono::seconds(31));
    ASSERT_NE(h.text_of("git-commit-0").find("2h"), std::string::npos) << h.text_of("git-commit-0");
    uint64_t frames = h.window->frames_drawn();
    wall += 95;
    h.app.advance(std::chrono::seconds(95));
    EXPECT_EQ(h.window->frames_drawn(), frames) << "three counts, every age still reads 2h";

    wall += 3600;
    h.app.advance(std::chrono::seconds(31));
    EXPECT_GT(h.window->frames_drawn(), frames);
    EXPECT_NE(h.text_of("git-commit-0").find("3h"), std::string::npos) << h.text_of("git-commit-0");
}

TEST(GitWindowView, ActivityStripWritingAndOperation)
{
    using testing::stamp_at;
    ShownRepo shown;
    WindowHarness& h = shown.h;
    // Milliseconds, two minutes before the test's wall time, hence "2m". The thought is one second
    // older than the command and so is quoted behind it.
    const int64_t at = (testing::TEST_WALL_SECONDS - 120) * 1000;
    h.hub.events({ testing::thought_event("commit the fix", stamp_at(at - 1000)),
        testing::shell_event("git commit -m fix", "tool-1", stamp_at(at)) });
    h.settle();
    EXPECT_EQ(h.hub.sent(), std::vector<std::string> { "refs" }) << "the agent ran git";
    std::string strip = h.text_of("git-activity-entry-0");
    // The … is the mark of a command with no result yet; no done or error event follows here.
    EXPECT_EQ(strip, "2m … git commit -m fix “commit the fix”");

    // Two sources: the writing chip comes from this report, the operation from the snapshot's
    // in_progress. The status line repeats the writing state.
    h.hub.report(hub::Report { hub::Report::Writing { true } });
    auto merging = std::make_shared<repo::RepoSnapshot>(*shown.snapshot);
    merging->in_progress = repo::InProgress::Merge;
    h.hub.snapshot(merging);
    h.settle();
    EXPECT_EQ(h.text_of("git-in-progress"), "MERGE IN PROGRESS");
    EXPECT_EQ(h.text_of("git-writing"), "GIT WRITING…");
    EXPECT_NE(h.status_line().find(" | GIT WRITING"), std::string::npos);
    uint64_t frames = h.window->frames_drawn();
    // 200 ms with no new data. A window at rest draws nothing even in five seconds, so a new frame
    // here comes from the pulse.
    h.app.advance(std::chrono::milliseconds(200));
    EXPECT_GT(h.window->frames_drawn(), frames) << "the writing chip pulses";
}

// An agent's thought runs to many lines; the strip keeps each entry to one, cut with an ellipsis, so the
// commit list below keeps the window.
TEST(GitWindowView, AManyLineThoughtKeepsItsEntryToOneLine)
{
    using testing::stamp_at;
    ShownRepo shown;
    WindowHarness& h = shown.h;
    const int64_t at = (testing::TEST_WALL_SECONDS - 120) * 1000;
    std::string thought;
    for (int line = 1; line <= 40; ++line)
        thought
            += "Step " + std::to_string(line) + " of the plan: stage the parser fix and write its test.\n";
    h.hub.events({ testing::thought_event(thought, stamp_at(at - 1000)),
        testing::shell_event("git commit -m fix", "tool-1", stamp_at(at)) });
    h.settle();

    std::string entry = h.text_of("git-activity-entry-0");
    EXPECT_TRUE(entry.starts_with("2m … git commit -m fix “Step 1 of the plan: stage the parser fix"))
        << entry;
    EXPECT_EQ(entry.find('\n'), std::string::npos) << "one line";
    // Looks for the record of the thought itself. If none starts with these words, cut stays
    // false, so a missing thought fails too. A height under 20 means one line.
    bool cut = false;
    for (const gui::TextRecord& text : h.win().text_records())
        if (text.text.starts_with("“Step 1 of the plan"))
            cut = text.truncated && text.bounds.size.height < 20;
    EXPECT_TRUE(cut) << "the thought is cut to the line with an ellipsis";

    // At most four entries of one line each under the header.
    for (size_t index = 0; index < ACTIVITY_LINES; ++index) {
        // Only one command was sent, so the other three entries come from the reflog of the sample
        // repository, with its commits, checkouts and merge.
        auto row = h.window->find(gui::ElementId("git-activity-entry", index).text());
        EXPECT_TRUE(row) << index;
        EXPECT_LT(row ? row->bounds().size.height : 0, 20) << index;
    }
    EXPECT_FALSE(h.window->find(gui::ElementId("git-activity-entry", ACTIVITY_LINES).text()));
    const gui::Bounds strip = h.window->find("git-activity")->bounds();
    const gui::Bounds body = h.window->find("git-body")->bounds();
    EXPECT_LT(strip.size.height, 130);
    EXPECT_GT(body.size.height, 550) << "the commits, the side list and the details keep the window";
    EXPECT_TRUE(h.has("git-commit-0"));
}

} // namespace
} // namespace git_view::window

namespace git_view::window {
namespace {

TEST(GitWindowView, TourAnchorsLieOnTheirControls)
{
    ShownRepo shown;
    struct Case {
        std::string_view anchor, element;
    };
    // Each anchor name the tour points at must sit on the element named beside it; a control moved
    // or renamed without its anchor fails here.
    for (const Case& c : { Case { "git.side", "git-sidebar" }, Case { "git.commits", "git-center" },
             Case { "git.head", "git-agent-head" } })
        EXPECT_TRUE(onboarding::anchors::testing::anchored(*shown.h.window, c.anchor, c.element));
}

TEST(GitWindowTour, TheHelpButtonWalksTheGitTourWhichKeepsTheKeys)
{
    ShownRepo shown;
    WindowHarness& h = shown.h;
    h.app.app().set_reduced_motion(true);
    h.click("tour-help");
    h.frame();
    h.frame();
    EXPECT_EQ(h.text_of("tour-counter"), "1 of 3");
    EXPECT_EQ(h.text_of("tour-title"), "Where the work lives");
    EXPECT_TRUE(onboarding::anchors::testing::spotlit(*h.window, "git.side"));

    // Outside the tour r asks for a re-read. ShownRepo has emptied the list, so nothing sent means
    // the tour took the key; the last lines press r again to show that the window has its keys
    // back.
    h.key("r");
    EXPECT_TRUE(h.hub.sent().empty()) << "the tour keeps the window's keys";
    h.key("right");
    h.frame();
    EXPECT_EQ(h.text_of("tour-counter"), "2 of 3");
    EXPECT_TRUE(onboarding::anchors::testing::spotlit(*h.window, "git.commits"));
    h.key("right");
    h.frame();
    EXPECT_TRUE(onboarding::anchors::testing::spotlit(*h.window, "git.head"));

    h.key("escape");
    EXPECT_FALSE(h.has("tour-card"));
    EXPECT_TRUE(h.runtime->open) << "Escape ended the tour, not the window";
    h.key("r");
    EXPECT_EQ(h.hub.sent(), std::vector<std::string> { "reload" });
}

TEST(GitWindowInspector, WithoutAnInspectorThereIsNoButtonAndTheKeysAreLeftAlone)
{
    WindowHarness h;
    ASSERT_TRUE(h.open());
    EXPECT_FALSE(h.has("git-inspect"));
    for (const char* key : { "i", "ctrl-shift-e", "ctrl-c" })
        EXPECT_FALSE(h.window->key(key)) << key;
}

TEST(GitWindowInspector, InspectPicksHereCopiesAPickAndEscapeEndsItFirst)
{
    WindowHarness h;
    auto inspect = ::inspector::ensure_installed(h.app.app(), "GIT");
    ASSERT_TRUE(h.open());
    h.click("git-inspect");
    EXPECT_TRUE(::inspector::targets(*inspect, h.win().id()));
    EXPECT_EQ(inspect->host, ::inspector::InspectorHost::Git);
    EXPECT_EQ(inspect->mode, "GIT");

    // The release that ends the pick copies REFRESH, which does not re-read.
    gui::Point at = h.window->find("git-refresh")->center();
    h.window->mouse_move(at);
    h.window->draw();
    h.window->click(at);
    h.window->draw();
    auto item = h.app.app().read_from_clipboard();
    ASSERT_TRUE(item && item->find(gui::ClipboardEntry::Kind::Text));
    EXPECT_NE(item->find(gui::ClipboardEntry::Kind::Text)->text.find("- Element ID: `git-refresh`"),
        std::string::npos);
    EXPECT_NE(h.status_line(), REREADING_NOTICE);

    // Escape ends the inspection and leaves the window open; I and Ctrl+Shift+E each toggle it once.
    h.key("escape");
    EXPECT_FALSE(inspect->active);
    EXPECT_TRUE(h.alive());
    // One press on, one press off. A key handled twice in one press would turn the inspection on
    // and off again, and the check right after the first press would fail.
    for (const char* key : { "i", "ctrl-shift-e" }) {
        EXPECT_TRUE(h.window->key(key)) << key;
        EXPECT_TRUE(::inspector::targets(*inspect, h.win().id())) << key;
        EXPECT_TRUE(h.window->key(key)) << key;
        EXPECT_FALSE(inspect->active) << key;
    }

    // The main window closing this one ends the inspection that picks here.
    h.key("i");
    // Asserted, since closing with no inspection running would let the checks below pass without
    // proving anything.
    ASSERT_TRUE(inspect->active);
    window_host::close_from_main(*h.runtime, h.app.app());
    h.app.run_until_idle();
    EXPECT_FALSE(inspect->active);
    EXPECT_FALSE(inspect->detached_window);
}

} // namespace
} // namespace git_view::window
