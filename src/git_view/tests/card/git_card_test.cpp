/*
 * Checks the git card from the hub's reports to the pixels on screen. Snapshots, errors and
 * session events are fed to an installed hub, a refresh turns the hub's state into short texts,
 * and the facts built from those texts are laid out by a host. The model tests call refresh with
 * times of their own, so the limits on rebuilding can be tested without waiting. The later tests
 * go through the hosted panel and the card body, where the app's clock, a lease and a click come
 * into play.
 */
#include "git_view/card/git_card.hpp"
#include "git_view/card/git_panel.hpp"
#include "git_view/tests/session_events.hpp"
#include "git_view/tests/window/hub_probe.hpp"
#include "git_view/window/kind.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/theme.hpp"
#include "gui/test/scene.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

namespace rarar::git_card {
namespace {

using namespace std::chrono_literals;
using git_view::testing::InstalledHub;

// Wall time in seconds, used for the ages shown. It is separate from the instant that paces
// refreshes, and event stamps need it times 1000.
constexpr int64_t CARD_NOW = 1700007200;

std::shared_ptr<git_view::repo::RepoSnapshot> card_snapshot()
{
    auto snapshot = std::make_shared<git_view::repo::RepoSnapshot>();
    snapshot->name = "orvilan";
    snapshot->branch = "main";
    git_view::parse::GitRef main;
    main.name = "main";
    main.kind = git_view::parse::RefKind::Branch;
    main.ahead = 2;
    // The copy carries ahead 2 over from main, and behind 5 then tells the two apart: a card that
    // took this ref would show ↑2 ↓5. It is also listed first, so taking the first ref would be
    // noticed.
    git_view::parse::GitRef remote = main;
    remote.name = "origin/main";
    remote.kind = git_view::parse::RefKind::Remote;
    remote.behind = 5;
    snapshot->refs = { remote, main };
    snapshot->head = SharedString("abc");
    git_view::repo::CommitRow row;
    row.oid = "abc";
    row.subject = "Fix the graph";
    snapshot->commits = { row };
    snapshot->status.staged = 2;
    snapshot->status.untracked = 1;
    snapshot->worktrees.resize(1);
    return snapshot;
}

/// A hub with a lease held, so that its probe worker is started and can report.
struct CardHub {
    InstalledHub installed;
    // Declared after installed because it is taken from that hub. Members are destroyed in reverse
    // order, so the lease is given back while the hub still exists.
    git_view::hub::Lease lease = installed.hub->lease();
    CardHub() { installed.hub->pump(); }
    git_view::hub::GitHub& hub() { return *installed.hub; }
    void snapshot(std::shared_ptr<const git_view::repo::RepoSnapshot> snapshot)
    {
        installed.snapshot(std::move(snapshot));
    }
};

TEST(GitCardModel, RebuildsAtMostOnceASecondAndAtLeastEvery30)
{
    CardHub h;
    GitCardModel model;
    gui::Instant start = 10s;
    // The first refresh builds at once, whatever the instant, and returns true because the shown
    // content changed. With no report yet, the title says that reading is under way.
    EXPECT_TRUE(model.refresh(start, h.hub(), CARD_NOW));
    EXPECT_EQ(model.title, "Reading the session's repository…");
    EXPECT_FALSE(model.snapshot);

    h.snapshot(card_snapshot());
    EXPECT_FALSE(model.refresh(start + 900ms, h.hub(), CARD_NOW))
        << "within the second, though the hub moved";
    // A full second after the first build the waiting snapshot is taken in. The refused call at
    // 900 ms did not lose it.
    EXPECT_TRUE(model.refresh(start + 1s, h.hub(), CARD_NOW));
    EXPECT_EQ(model.title, "orvilan · main");
    EXPECT_FALSE(model.refresh(start + 5s, h.hub(), CARD_NOW)) << "nothing changed";
    EXPECT_FALSE(model.refresh(start + 31s, h.hub(), CARD_NOW))
        << "rebuilt after 30 s, and it shows the same";
    // The build time moves on although refresh returned false, so the next 30 seconds count from
    // here.
    EXPECT_EQ(model.built_at, start + 31s);
    // The command is 150 s old, which is shown as whole minutes rounded down: 2m.
    h.installed.events({ git_view::testing::shell_event(
        "git fetch", "t1", git_view::testing::stamp_at((CARD_NOW - 150) * 1000)) });
    EXPECT_TRUE(model.refresh(start + 33s, h.hub(), CARD_NOW)) << "a new command";
    EXPECT_EQ(model.last_command->text, "… git fetch · 2m");
    // No event came since the build at 33 s, but 31 s have passed, so age alone causes the
    // rebuild. The command is now 210 s old and reads 3m.
    EXPECT_TRUE(model.refresh(start + 64s, h.hub(), CARD_NOW + 60)) << "ages move on every 30 s";
    EXPECT_EQ(model.last_command->text, "… git fetch · 3m");
}

TEST(GitCardModel, TextsOfARepository)
{
    CardHub h;
    auto snapshot = card_snapshot();
    h.snapshot(snapshot);
    GitCardModel model;
    model.refresh(0s, h.hub(), CARD_NOW);
    EXPECT_EQ(model.title, "orvilan · main");
    EXPECT_EQ(model.upstream, SharedString("↑2 ↓0")) << "the local branch's, not the remote's";
    EXPECT_EQ(model.head_commit, "abc Fix the graph") << "an id shorter than 8 is shown whole";
    // Kinds of change with a count of zero are left out of the text.
    EXPECT_EQ(model.changes, "2 staged · 1 untracked");
    EXPECT_EQ(model.worktree_count, "1 worktree");
    EXPECT_FALSE(model.state);
    EXPECT_FALSE(model.last_command);

    // Detached, in step with nothing, no commits, no worktrees, a merge while git writes.
    auto other = std::make_shared<git_view::repo::RepoSnapshot>(*snapshot);
    // Without a branch there is no local ref to compare, so the upstream text goes away although
    // the refs are still in the snapshot.
    other->branch.reset();
    // The head id is still set, so the text below depends on the empty commit list and not on a
    // missing head.
    other->commits.clear();
    other->status = {};
    other->worktrees.resize(3);
    other->in_progress = git_view::repo::InProgress::Merge;
    h.snapshot(other);
    h.installed.report(git_view::hub::Report { git_view::hub::Report::Writing { true } });
    // Two seconds after the last build, to be past the one second limit; the calls below step on
    // by two for the same reason.
    model.refresh(2s, h.hub(), CARD_NOW);
    EXPECT_EQ(model.title, "orvilan · detached");
    EXPECT_FALSE(model.upstream);
    EXPECT_EQ(model.head_commit, "No commits yet");
    EXPECT_EQ(model.changes, "clean");
    EXPECT_EQ(model.worktree_count, "3 worktrees");
    EXPECT_EQ(model.state, (Fact { "MERGE IN PROGRESS", 0xf0b35c })) << "the operation wins over writing";
    // The earlier writing report still holds, so once the merge is gone the state falls back to
    // it.
    other->in_progress.reset();
    other->worktrees.clear();
    h.snapshot(other);
    model.refresh(4s, h.hub(), CARD_NOW);
    EXPECT_EQ(model.state, (Fact { "GIT WRITING…", 0xc8f000 }));
    EXPECT_EQ(model.worktree_count, "0 worktrees");
}

TEST(GitCardModel, NewestAgentCommandWithItsOutcome)
{
    using git_view::testing::stamp_at;
    CardHub h;
    h.snapshot(card_snapshot());
    GitCardModel model;
    // Session stamps are in milliseconds: 150 s before CARD_NOW.
    const int64_t at = (CARD_NOW - 150) * 1000;
    h.installed.events({ git_view::testing::shell_event("git status", "t1", stamp_at(at - 1000)),
        git_view::testing::shell_event("git push origin main", "t2", stamp_at(at)) });
    model.refresh(0s, h.hub(), CARD_NOW);
    // Of the two pending commands the later one is shown, with the mark and colour of a command
    // that has no outcome yet.
    EXPECT_EQ(model.last_command, (Fact { "… git push origin main · 2m", 0xa4a4aa }));
    // The error arrives a second after the command, but the age still counts from the command's
    // own stamp.
    h.installed.events({ git_view::testing::error_event("t2", stamp_at(at + 1000)) });
    model.refresh(2s, h.hub(), CARD_NOW);
    EXPECT_EQ(model.last_command, (Fact { "✗ git push origin main · 2m", 0xff6b6b }));
    h.installed.events({ git_view::testing::shell_event("git fetch", "t3", stamp_at(at + 2000)),
        git_view::testing::tool_done_event("t3", stamp_at(at + 3000)) });
    // The fetch started 148 s before CARD_NOW, so it too reads 2m. Being newer, it replaces the
    // failed push.
    model.refresh(4s, h.hub(), CARD_NOW);
    EXPECT_EQ(model.last_command, (Fact { "✓ git fetch · 2m", 0x34d399 }));
}

TEST(GitCardModel, FailureAfterASnapshotShowsNoRepository)
{
    CardHub h;
    h.snapshot(card_snapshot());
    GitCardModel model;
    model.refresh(0s, h.hub(), CARD_NOW);
    ASSERT_TRUE(model.snapshot);
    // The error comes after a good snapshot, so the card must drop what it held and not go on
    // showing a stale repository under the error title.
    h.installed.report(git_view::hub::Report { git_view::hub::Report::Error { "git took too long" } });
    model.refresh(2s, h.hub(), CARD_NOW);
    EXPECT_EQ(model.title, "No repository: git took too long");
    EXPECT_FALSE(model.snapshot);
    EXPECT_EQ(facts(model).size(), 1u) << "the title alone";
}

/// The card's facts in a column, as a host places them.
struct FactsView : gui::Render<FactsView> {
    GitCardModel model;
    gui::AnyElement render(gui::Window&, gui::Context<FactsView>&) override
    {
        // The black ground matters to the pixel test below, which takes a colour sum of 0 to mean
        // that nothing was drawn there.
        return gui::div()
            .id("facts")
            .size_full()
            .flex()
            .flex_col()
            .gap(gui::px(4))
            .bg(gui::rgb(0))
            .children(facts(model));
    }
};

TEST(GitCardFacts, BodyGraphAndBadge)
{
    CardHub h;
    auto snapshot = card_snapshot();
    // Eleven tips over one root: the lanes from the ninth column on are pressed onto the box's right edge.
    std::vector<git_view::graph::GraphInput> inputs;
    // Each of these rows names row 11 as its parent, and that row comes last. No lane can end
    // before it, so the lanes pile up and row 10 lands in lane 10.
    for (uint32_t row = 0; row < 11; ++row)
        inputs.push_back({ { 11 }, row, row == 0, true });
    inputs.push_back({ {}, 11, false, true });
    snapshot->graph = git_view::graph::layout(inputs);
    snapshot->in_progress = git_view::repo::InProgress::Rebase;
    h.snapshot(snapshot);
    FactsView view;
    view.model.refresh(0s, h.hub(), CARD_NOW);
    EXPECT_EQ(facts(view.model).size(), 3u);

    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    auto window = app.open_window({ 300, 200 }, [&](gui::Window&, gui::App& cx) {
        // The view is moved in with its model already refreshed, so what is drawn comes from the
        // one build above. The local view must not be used after this.
        return cx.new_entity<FactsView>([&](gui::Context<FactsView>&) { return std::move(view); });
    });
    window.draw();
    auto graph = window.find("brain-hud-git-graph");
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->bounds().size, (gui::Size { MINI_GRAPH_WIDTH, MINI_GRAPH_HEIGHT }));
    EXPECT_EQ(window.find("brain-hud-git-state")->text(), "REBASE IN PROGRESS");
    EXPECT_TRUE(window.find_text("abc Fix the graph"));
    EXPECT_TRUE(window.find_text("1 worktree"));

    QImage image = window.render_image(2);
    gui::Point origin = graph->bounds().origin;
    // Row 10's node sits in lane 10, drawn at the ninth column's place, 2 + 6 · 8 = 50 px in.
    QColor pressed = gui::test::sample(image, { origin.x + 50, origin.y + 63 });
    EXPECT_GT(pressed.red() + pressed.green() + pressed.blue(), 150) << "a node on the right edge";
    // Not pressed in, lane 10 would be drawn at 2 + 6 · 10 = 62 px. This point is 3 px right of
    // the last column's centre and must keep the black of the ground.
    QColor beyond = gui::test::sample(image, { origin.x + 53, origin.y + 63 });
    EXPECT_EQ(beyond.red() + beyond.green() + beyond.blue(), 0) << "nothing outside the box";
}

TEST(GitPanel, AHostPlacesTheFactsOrTheTitleAndStateInOneLine)
{
    CardHub h;
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    std::unique_ptr<registry::Panel> panel = make_hosted(app.app(), {});
    // The scene's function below captures this by reference, so flipping it changes the layout at
    // the next draw without opening another window.
    bool one_line = false;
    auto window = gui::test::open_scene(app, { 280, 200 }, [&](gui::Window& shown, gui::App& cx) {
        return gui::AnyElement(
            gui::div()
                .id("host")
                .w(gui::px(280))
                .flex()
                .flex_row()
                .child(one_line ? panel->line(shown, cx, 280) : panel->element(shown, cx)));
    });
    // The switch is a plain variable that tells the window nothing, so a refresh is asked for
    // before each draw.
    auto draw = [&] {
        window.window().refresh();
        window.draw();
    };
    EXPECT_TRUE(panel->tick(app.app())) << "the first tick builds the card";
    draw();
    EXPECT_EQ(window.find("host")->text(), "Reading the session's repository…");
    EXPECT_FALSE(panel->tick(app.app())) << "nothing new within the second";

    auto snapshot = card_snapshot();
    snapshot->in_progress = git_view::repo::InProgress::Merge;
    h.snapshot(snapshot);
    // The panel paces itself by the app's clock. Moving it by one second gets past the limit that
    // held back the tick above.
    app.advance(1s);
    EXPECT_TRUE(panel->tick(app.app()));
    draw();
    EXPECT_TRUE(window.find("brain-hud-git-graph"));
    EXPECT_TRUE(window.find_text("abc Fix the graph"));
    EXPECT_EQ(window.find("brain-hud-git-state")->text(), "MERGE IN PROGRESS");

    one_line = true;
    draw();
    auto line = window.find("brain-hud-git-line");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), "orvilan · main MERGE IN PROGRESS");
    EXPECT_FALSE(window.find("brain-hud-git-graph")) << "one line holds no graph";
}

TEST(GitCardBody, LeaseOnlyWhileLiveAndAClickOpensTheGitWindow)
{
    CardHub h;
    h.snapshot(card_snapshot());
    platform::TempFolder data;
    // A handle shared with the code that opens the window, so what is set here is what the click
    // below will use. The data root points to a temporary folder to keep the window's files out of
    // the user's own data.
    git_view::window::RuntimeHandle runtime = git_view::window::shared_handle();
    runtime->data_root = data.path();
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    // The card can be made just inside the window's callback, where a context exists. The handle
    // is kept out here so that the test can reach the same card later.
    std::optional<gui::Entity<GitCardBody>> body;
    auto window = app.open_window({ 320, 200 }, [&](gui::Window&, gui::App& cx) {
        body = cx.new_entity<GitCardBody>([](gui::Context<GitCardBody>&) { return GitCardBody(false); });
        return *body;
    });
    auto tick = [&] {
        body->update(app.app(), [](GitCardBody& card, gui::Context<GitCardBody>& cx) { card.tick(cx); });
    };

    tick();
    EXPECT_FALSE(body->read(app.app()).model.built_at) << "a card that is not live is not refreshed";
    body->update(app.app(), [](GitCardBody& card, auto&) { card.set_live(true); });
    // Going live takes the lease at once, before any tick.
    EXPECT_TRUE(body->read(app.app()).lease);
    tick();
    window.draw();
    EXPECT_TRUE(window.find_text("orvilan · main"));
    body->update(app.app(), [](GitCardBody& card, auto&) { card.set_live(false); });
    EXPECT_FALSE(body->read(app.app()).lease);

    // The card is no longer live and holds no lease here, and a click must open the window all the
    // same. The position comes from the frame drawn above.
    window.click(window.find("canvas-git")->center());
    EXPECT_TRUE(runtime->open);
    EXPECT_FALSE(body->read(app.app()).error);
    // The opened window is closed and the pending work run to its end, so that neither outlives
    // the app and the temporary folder of this test.
    window_host::close_from_main(*runtime, app.app());
    app.run_until_idle();
}

} // namespace
} // namespace rarar::git_card
