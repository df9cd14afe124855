/*
 * Exercises the plan view at three levels: a bare `PlanState` refreshed by hand, a panel made for
 * a host, and a card on a canvas scene. Reports go into a fake Codex source, pass through the hub
 * on the next refreshes, and are checked either in the state's fields or in the drawn elements.
 * Time moves when a test advances it, so schedules and animations are checked by adding up tick
 * lengths. Leases tie the view to the hub: a shown view holds them, a hidden one drops them, and
 * `watched()` is read after a `pump()`. The repaint tests compare a small repaint with a whole
 * redraw, pixel for pixel.
 */
#include "plan_view/rarar/plan_panel.hpp"
#include "plan_view/rarar/plan_panel_offer.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/scene.hpp"
#include "gui/test/test_app.hpp"
#include "orvilan_canvas_core/scene.hpp"
#include "window_support.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include <functional>

namespace rarar::plan_panel {
namespace {

using namespace std::chrono_literals;
using plan_view::codex::CodexRecord;
using plan_view::codex::CodexReport;
using plan_view::model::ItemStatus;
using plan_view::test::plan_item;
using plan_view::test::shared_text;

constexpr float FRAME = 1.0f / 60;

// The start function handed to the memory hub answers with an error, so the hub can be built and
// passed around while no memory worker comes to life in these tests.
memory_view::hub::WorkerStart no_memory_worker()
{
    return [] { return Result<memory_view::scan::MemoryWorker>(Error("no worker in tests")); };
}

/// A canvas scene of one plan card, and the card kind that draws it.
struct PlanCardScene {
    // Member order matters twice. The `kind` factory reads `fixture` and `memory`, so they must be
    // built before it and destroyed after it, and the card tests unpack this struct by structured
    // binding, which names the members by position.
    plan_view::test::HubWithFakes fixture;
    memory_view::hub::MemoryHub memory { {}, no_memory_worker() };
    gui::test::TestApp app;
    // The bool exists to run the theme setup at this point in construction, before `kind` is made.
    // The comma operator throws away the result of `init` and yields true.
    bool themed = (gui::kit::init(app.app(), gui::kit::Theme {}), true);
    // The factory captures `this`, so a scene must stay where it was built: a copied or moved one
    // would still read the hubs of the first.
    std::shared_ptr<canvas::view::cards::CardKind> kind
        = plan_cards(false, [this](gui::Instant now) { return PlanState(fixture.hub, &memory, now); });
    orvilan_canvas_core::scene::Scene scene;
    // `decltype` takes the type of the id from an `insert` call that is never evaluated, so one
    // node enters the scene, not two.
    decltype(scene.insert({}, {})) id = scene.insert(
        orvilan_canvas_core::scene::NodeKind {
            orvilan_canvas_core::scene::NodeKind::Panel { orvilan_canvas_core::scene::PanelKind::Plan } },
        { 0, 0, 420, 520 });
    gui::FocusHandle focus = app.app().focus_handle();
};

/// Drives a shown plan view at the frame pace, as its window's ticks do.
struct Beats {
    gui::test::TestApp& app;
    gui::Window& shown;
    std::function<void()> tick;

    // Lets pending drawing finish in 1 ms steps. The bound of 40 steps keeps a window that stays
    // dirty from hanging the test.
    void settle()
    {
        for (int wait = 0; wait < 40 && shown.is_dirty(); ++wait)
            app.advance(1ms);
    }
    // Forces a redraw through `refresh()` even when nothing asked for one. It moves the app clock
    // by at least 1 ms but does not call `tick`, so the view's own state is not advanced.
    void whole_frame()
    {
        shown.refresh();
        app.advance(1ms);
        settle();
    }
    // The clock moves first, so that the tick sees the new time.
    void beat()
    {
        app.advance(16ms);
        tick();
    }

    /// The fixture's Codex session starts working now, and the view follows it for a while.
    void start_working(plan_view::test::HubWithFakes& fixture)
    {
        // Two beats must come before the report: as in `PanelFixture::feed`, the first takes the
        // lease and the second starts the readers.
        beat();
        beat();
        // The prompt is stamped with the wall clock, unlike the fixed time in `feed`, because the
        // session has to count as working at this moment. The callers check this by looking for
        // "Working" in the goal text.
        const int64_t at = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
                               .count();
        fixture.fakes.codex.report(CodexReport {
            CodexReport::Records { { CodexRecord { CodexRecord::SessionMeta {
                                         shared_text("/work/app"), shared_text("main"), shared_text("t") } },
                CodexRecord { CodexRecord::Prompt { shared_text("ship it"), at } } } } });
        // 90 beats of 16 ms make 1.44 s, longer than the one-second rebuild interval, so the
        // report has reached the view by the end.
        for (int i = 0; i < 90; ++i)
            beat();
        settle();
    }

    // The last three count subsets of `turns`, because a beat that drew nothing is skipped before
    // they are touched. A test can therefore ask for `boxed == turns`, but should also require
    // some turns, or zero would equal zero.
    struct Turns {
        int turns = 0, boxed = 0, replayed = 0, stale = 0;
    };
    /// Forty beats: those that drew; of them, those that repainted less than `patch` square pixels, those
    /// replayed from the last drawing, and those that differ from a whole frame.
    Turns forty(float patch)
    {
        Turns seen;
        for (int i = 0; i < 40; ++i) {
            // Both counters are read before the beat, so that the comparisons below see what this
            // beat alone added.
            const uint64_t drawn = shown.frames_drawn(), replays = shown.replay_frames();
            beat();
            settle();
            if (shown.frames_drawn() == drawn)
                continue;
            ++seen.turns;
            seen.replayed += shown.replay_frames() > replays;
            // A frame that reports no area does not count as boxed. The product is in square
            // pixels, the same unit as `patch`.
            const std::optional<gui::Bounds> area = shown.last_frame_area();
            seen.boxed += area && area->size.width * area->size.height < patch;
            // The picture must be copied before `whole_frame()`, which draws over the same
            // surface. No tick runs between the two drawings, so any differing pixel comes from
            // how they were drawn and not from newer state.
            const QImage turned = shown.impl().surface->copy();
            whole_frame();
            seen.stale += !(turned == *shown.impl().surface);
        }
        return seen;
    }
};

// Runs `PlanState` without a window. `state` is declared last because it is built from the hub,
// the address of `memory` and `now`. The time is a plain member that `tick` moves, so a test can
// land on an exact millisecond.
struct PanelFixture : ::testing::Test {
    plan_view::test::HubWithFakes fixture;
    memory_view::hub::MemoryHub memory { {}, no_memory_worker() };
    gui::Instant now = gui::Instant(10s);
    PlanState state { fixture.hub, &memory, now };

    // Returns what `refresh` answers, which the tests read as "a repaint is wanted". The step is
    // passed a second time as float seconds for the animations: 16 ms becomes 0.016.
    bool tick(std::chrono::milliseconds step, bool active = true)
    {
        now += step;
        return state.refresh(now, false, active, std::nullopt, std::chrono::duration<float>(step).count());
    }
    /// A Codex session on a checklist whose step `calls_step` made `calls` calls, `failed` of them failing.
    void feed(std::vector<plan_view::model::PlanItem> items, int calls = 0, int failed = 0)
    {
        // The first refresh takes the lease, the second pump starts the readers.
        tick(16ms);
        tick(16ms);
        int64_t at = 1'700'000'000'000;
        std::vector<CodexRecord> records { CodexRecord { CodexRecord::SessionMeta { shared_text("/work/app"),
                                               shared_text("main"), shared_text("t") } },
            CodexRecord { CodexRecord::Prompt { shared_text("ship it"), at } },
            CodexRecord { CodexRecord::PlanUpdate { 1, std::move(items), at } } };
        // The first `failed` calls are the failing ones. With `calls` = 3 the ids are c0, c1 and
        // c2, started 1 ms apart and lasting 1 ms each.
        for (int i = 0; i < calls; ++i) {
            records.push_back(CodexRecord { CodexRecord::ToolCompleted { i < failed, std::nullopt,
                at + 10 + i, at + 11 + i, shared_text("c" + std::to_string(i)), shared_text("Bash") } });
        }
        fixture.fakes.codex.report(CodexReport { CodexReport::Records { std::move(records) } });
        // Clearing the build time makes the next tick build at once, as the first refresh does.
        // Otherwise the report would have to wait out the 250 ms since the last build.
        state.last_build.reset();
        tick(16ms);
    }
};

TEST_F(PanelFixture, RebuildsOnItsOwnScheduleAndOnlyWhileActiveHoldsLeases)
{
    EXPECT_TRUE(tick(16ms)) << "the first refresh builds at once";
    EXPECT_TRUE(state.rows.empty()) << "no tree outside PROJECTS";
    // Taking or dropping a lease shows in `watched()` after the hub has been pumped, so a pump
    // comes before each of these checks.
    fixture.hub->pump();
    EXPECT_TRUE(fixture.hub->watched()) << "an active panel holds the plan hub's lease";
    gui::Instant built = *state.last_build;

    // Choosing another source is the change that the next two ticks wait on: 100 ms is too early,
    // and 100 + 150 lands on exactly 250 ms, so the limit itself is enough.
    fixture.hub->set_source(plan_view::hub::SourcePick::Codex);
    tick(100ms);
    EXPECT_EQ(*state.last_build, built) << "a change waits 250 ms after the last build";
    tick(150ms);
    EXPECT_EQ(*state.last_build, now);
    built = now;
    // With nothing changed the interval is one second, again with the limit included: 500 ms does
    // not build, 500 + 500 does.
    tick(500ms);
    EXPECT_EQ(*state.last_build, built) << "unchanged: once a second";
    tick(500ms);
    EXPECT_EQ(*state.last_build, now);

    // An inactive refresh asks for no repaint and gives up both leases in the same call.
    EXPECT_FALSE(tick(16ms, false));
    EXPECT_FALSE(state.plan_lease);
    EXPECT_FALSE(state.memory_lease);
    fixture.hub->pump();
    EXPECT_FALSE(fixture.hub->watched());
    tick(16ms);
    EXPECT_TRUE(state.plan_lease) << "active again: the leases are taken again";
}

TEST_F(PanelFixture, AShownPanelOverAnIdleHubAsksForNoRepaint)
{
    EXPECT_TRUE(tick(16ms)) << "the first refresh builds and draws";
    for (int i = 0; i < 20; ++i)
        tick(33ms); // the section's fade ends
    int repaints = 0;
    gui::Instant built = *state.last_build;
    // 90 ticks of 33 ms last 2.97 s, enough for more than one rebuild. That matters because the
    // test must show that a rebuild with an equal result asks for no repaint, not merely that
    // nothing was rebuilt.
    for (int i = 0; i < 90; ++i)
        repaints += tick(33ms) ? 1 : 0;
    EXPECT_NE(*state.last_build, built) << "the view is still rebuilt once a second";
    EXPECT_EQ(repaints, 0) << "but what it shows did not change";
}

TEST_F(PanelFixture, TheCurrentStepOpensAndAClickClosesIt)
{
    feed({ plan_item("a", ItemStatus::Completed), plan_item("b", ItemStatus::InProgress), plan_item("c") });
    ASSERT_EQ(state.view.runs.size(), 1u);
    EXPECT_EQ(state.detail, 1u) << "the step in progress is open by default";
    EXPECT_EQ(state.step_done, (std::vector<float> { 1, 0, 0 })) << "a newly shown run jumps to its statuses";
    // 15 ticks of 16 ms give the opening 240 ms to reach its full height; the same time is allowed
    // for closing below.
    for (int i = 0; i < 15; ++i)
        tick(16ms);
    EXPECT_FLOAT_EQ(state.detail_open, 1.0f);

    // `CLOSED_STEP` is an explicit choice to have no step open. It differs from an empty
    // `selected_step`, which lets the step in progress open by default.
    state.selected_step = CLOSED_STEP;
    tick(16ms);
    // `detail` empties at once, while `closing` keeps the index of the step until its animation
    // ends, so the shrinking part still knows which step it belongs to.
    EXPECT_FALSE(state.detail);
    EXPECT_EQ(state.closing, 1u) << "closing animates";
    for (int i = 0; i < 15; ++i)
        tick(16ms);
    EXPECT_FALSE(state.closing);

    // Another run clears the choice and shows its tool rows at once.
    feed({ plan_item("x", ItemStatus::InProgress), plan_item("y") }, 3);
    EXPECT_FALSE(state.selected_step);
    EXPECT_FLOAT_EQ(state.entrance("c0"), 1.0f);
}

TEST_F(PanelFixture, AStepTurningDoneFlashesAndEases)
{
    feed({ plan_item("a", ItemStatus::InProgress), plan_item("b") });
    // The second plan update carries the same two step texts with new statuses, a minute later in
    // the log's time, so it is taken as progress in the same run and not as a new one.
    fixture.fakes.codex.report(CodexReport { CodexReport::Records { { CodexRecord { CodexRecord::PlanUpdate {
        2, { plan_item("a", ItemStatus::Completed), plan_item("b", ItemStatus::InProgress) },
        1'700'000'060'000 } } } } });
    // One tick of 300 ms passes the 250 ms wait, so the update is built in it. It is also short
    // enough to catch the easing midway, strictly between 0 and 1.
    tick(300ms);
    ASSERT_EQ(state.completions.size(), 1u);
    EXPECT_EQ(state.completions[0].step, 0u);
    EXPECT_GT(state.step_done[0], 0.0f);
    EXPECT_LT(state.step_done[0], 1.0f);
    // 960 ms more lets both the flash and the easing run out.
    for (int i = 0; i < 60; ++i)
        tick(16ms);
    EXPECT_TRUE(state.completions.empty());
    EXPECT_FLOAT_EQ(state.step_done[0], 1.0f);
}

TEST(HostedPlanPanel, AHostShowsTheSessionsPlanAndTheHostAnswersItsClicks)
{
    plan_view::test::HubWithFakes fixture;
    memory_view::hub::MemoryHub memory { {}, no_memory_worker() };
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    // The host's callbacks hold references to `hidden` and `notices`, so these are declared before
    // the panel and outlive it.
    size_t hidden = 0;
    std::vector<std::string> notices;
    registry::PanelHost host;
    host.hide = [&hidden](gui::App&) { ++hidden; };
    host.notice = [&notices](std::string text, gui::App&) { notices.push_back(std::move(text)); };
    std::unique_ptr<registry::Panel> panel = make_hosted(
        std::move(host), [&](gui::Instant now) { return PlanState(fixture.hub, &memory, now); });
    auto window = gui::test::open_scene(
        app, { 420, 760 }, [&](gui::Window& shown, gui::App& cx) { return panel->element(shown, cx); });
    auto ticks = [&](int count, bool shown = true) {
        bool repaint = false;
        panel->set_shown(shown, app.app());
        for (int i = 0; i < count; ++i) {
            app.advance(33ms);
            // `tick` stands to the left of `||` on purpose: the other way round, the first true
            // would stop further ticks from running.
            repaint = panel->tick(app.app()) || repaint;
            window.draw();
        }
        return repaint;
    };
    EXPECT_TRUE(ticks(2)) << "the first ticks build the panel";
    EXPECT_NE(window.find("brain-plan-goal")->text().find("No Claude Code session yet"), std::string::npos);
    fixture.hub->pump();
    EXPECT_TRUE(fixture.hub->watched()) << "a shown panel holds the plan hub's lease";

    const int64_t at = 1'700'000'000'000;
    std::vector<CodexRecord> records { CodexRecord { CodexRecord::SessionMeta { shared_text("/work/app"),
                                           shared_text("main"), shared_text("t") } },
        CodexRecord { CodexRecord::Prompt { shared_text("ship it"), at } },
        CodexRecord { CodexRecord::PlanUpdate { 1,
            { plan_item("read the parser", ItemStatus::Completed),
                plan_item("make it strict", ItemStatus::InProgress), plan_item("run the tests") },
            at } } };
    fixture.fakes.codex.report(CodexReport { CodexReport::Records { std::move(records) } });
    // 40 ticks of 33 ms pass 1.3 s, more than the rebuild interval, so the hosted panel has picked
    // up the Codex session by itself before the steps are looked up. Step ids count from 0, so
    // `step-2` is the third item.
    ticks(40);
    ASSERT_TRUE(window.find("brain-plan-step-2"));
    EXPECT_NE(window.find("brain-plan-step-1")->text().find("make it strict"), std::string::npos);

    // MEMORY is about the agent and folder of the session the host shows.
    panel->follow(
        registry::PanelSubject { .agent = "codex", .session_id = "t", .working_folder = "/work/app" },
        app.app());
    window.click(window.find("brain-plan-memory")->center());
    ticks(10);
    ASSERT_TRUE(window.find("brain-memory-title"));
    EXPECT_EQ(window.find("brain-memory-title")->text(), "Codex · app");

    // The click reaches the host's `hide` without a further tick. This host just counts the call,
    // so hiding the panel is still up to the test, which passes false to `ticks` below.
    window.click(window.find("brain-plan-close")->center());
    EXPECT_EQ(hidden, 1u);
    EXPECT_TRUE(notices.empty());

    EXPECT_FALSE(ticks(30, false)) << "a hidden panel asks for no frame";
    fixture.hub->pump();
    EXPECT_FALSE(fixture.hub->watched()) << "and holds no lease";
}

// Hosted in the brain window the panel beats at its pace while the session works: a beat that only turns
// the marks repaints their boxes from the last drawing, building nothing, and shows what a whole frame shows.
TEST(HostedPlanPanel, WhileASessionWorksItsBeatsRepaintTheMarksAloneFromTheLastDrawing)
{
    plan_view::test::HubWithFakes fixture;
    memory_view::hub::MemoryHub memory { {}, no_memory_worker() };
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    // The host has no callbacks set, which is enough here because nothing is clicked.
    std::unique_ptr<registry::Panel> panel = make_hosted(
        registry::PanelHost {}, [&](gui::Instant now) { return PlanState(fixture.hub, &memory, now); });
    auto window = gui::test::open_scene(
        app, { 300, 700 }, [&](gui::Window& shown, gui::App& cx) { return panel->element(shown, cx); });
    gui::Window& shown = window.window();
    panel->set_shown(true, app.app());
    Beats beats { app, shown, [&] { panel->tick(app.app()); } };
    beats.start_working(fixture);
    beats.whole_frame();
    // The text is looked up while the window still records its elements; once recording is off,
    // the remaining checks rely on pixels and frame counters.
    ASSERT_NE(window.find("brain-plan-goal")->text().find("Working"), std::string::npos)
        << window.find("brain-plan-goal")->text();
    shown.set_recording(false); // as a real window draws
    beats.whole_frame();
    // The glyph's box and the LIVE tab's dot above it: a small patch of the panel.
    const auto [turns, boxed, replayed, stale] = beats.forty(0.02f * 300 * 700);
    EXPECT_GT(turns, 10) << "the spinner turns at its pace";
    EXPECT_EQ(boxed, turns) << "each beat repainted the marks' boxes alone";
    EXPECT_EQ(replayed, turns) << "from the last drawing, with nothing built";
    EXPECT_EQ(stale, 0) << "and showed what a whole frame shows";
}

TEST(PlanCards, TheLiveCardShowsThePlanAndACardOutOfViewHoldsNoLease)
{
    PlanCardScene card;
    auto& [fixture, memory, app, themed, kind, scene, id, focus] = card;
    bool live = true;
    auto window = gui::test::open_scene(app, { 420, 520 }, [&](gui::Window& shown, gui::App& cx) {
        // The list given to `sync` is what tells the kind which cards are in view. With `live`
        // false it is empty, although `body` is still called for the same id.
        const std::vector<canvas::view::cards::NodeId> cards
            = live ? std::vector { id } : std::vector<canvas::view::cards::NodeId> {};
        kind->sync({ scene, cards, shown, cx, focus });
        return kind->body(id, *scene.get(id), shown, cx).value_or(gui::AnyElement(gui::div().id("no-body")));
    });
    auto ticks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            app.advance(33ms);
            kind->tick(app.now(), false, app.app());
            // The refresh forces the view to run again on every round. Without it a change of
            // `live` might not reach `sync` when the tick itself asked for no drawing.
            window.window().refresh();
            window.draw();
        }
    };
    // Drawing runs the view, and with it `sync`, so the kind knows its card before the first tick.
    window.draw();
    ticks(3);
    EXPECT_NE(window.find("brain-plan-goal")->text().find("No Claude Code session yet"), std::string::npos);
    fixture.hub->pump();
    EXPECT_TRUE(fixture.hub->watched()) << "the live card holds the plan hub's lease";

    live = false;
    ticks(3);
    fixture.hub->pump();
    EXPECT_FALSE(fixture.hub->watched()) << "a card out of view holds none";
    live = true;
    ticks(3);
    fixture.hub->pump();
    EXPECT_TRUE(fixture.hub->watched()) << "and takes it again when it is back";
}

// While a session works the card's spinner turns and the LIVE tab's dot pulses at their pace and, with no
// checklist or running tool, nothing else moves: those beats repaint the two marks' boxes alone and show what
// a whole frame shows, on whole pixels and zoomed out onto fractional ones as the canvas draws its cards.
TEST(PlanCards, WhileASessionWorksItsClockMarksRepaintAloneAndShowWhatAWholeFrameShows)
{
    struct Case {
        float zoom;
        gui::Point at;
    };
    // The second case puts edges between pixels: the 420 × 520 card shrinks to 315 × 390 and
    // starts at 13.3, 7.7. A repaint box rounded too tightly would leave old pixels at its rim,
    // and the comparison would count the turn as stale.
    for (const Case& placed : { Case { 1.0f, { 0, 0 } }, Case { 0.75f, { 13.3f, 7.7f } } }) {
        SCOPED_TRACE(placed.zoom);
        PlanCardScene card;
        auto& [fixture, memory, app, themed, kind, scene, id, focus] = card;
        auto window = gui::test::open_scene(app, { 440, 540 }, [&](gui::Window& shown, gui::App& cx) {
            kind->sync({ scene, std::vector { id }, shown, cx, focus });
            gui::AnyElement body = kind->body(id, *scene.get(id), shown, cx)
                                       .value_or(gui::AnyElement(gui::div().id("no-body")));
            return gui::AnyElement(gui::div()
                                       .size_full()
                                       .pl(gui::px(placed.at.x))
                                       .pt(gui::px(placed.at.y))
                                       .child(gui::zoomed(std::move(body), { 420, 520 }, placed.zoom)));
        });
        gui::Window& shown = window.window();
        shown.set_recording(false); // as a real window draws
        Beats beats { app, shown, [&] { kind->tick(app.now(), false, app.app()); } };
        // A whole frame goes first so that `sync` has named the card; otherwise the beats in
        // `start_working` would tick a kind with no card in view, and no lease would be held for
        // the report.
        beats.whole_frame();
        beats.start_working(fixture);
        shown.set_recording(true); // for the texts
        beats.whole_frame();
        ASSERT_NE(window.find("brain-plan-goal")->text().find("Working"), std::string::npos)
            << window.find("brain-plan-goal")->text();
        shown.set_recording(false);
        beats.whole_frame();
        // The glyph's box and the LIVE tab's dot above it: a small patch of the card.
        const auto [turns, boxed, replayed, stale] = beats.forty(0.02f * 440 * 540);
        EXPECT_GT(turns, 10) << "the spinner turns at its pace";
        EXPECT_EQ(boxed, turns) << "each turn repainted the marks' boxes alone";
        EXPECT_EQ(replayed, turns) << "from the last drawing, with nothing built";
        EXPECT_EQ(stale, 0) << "and showed what a whole frame shows";
    }
}

TEST(PlanPanelMemory, ProjectLabels)
{
    // The label is the last part of the folder. A trailing slash is ignored, backslashes separate
    // too, a name without separators is returned whole, and slashes alone leave an empty label.
    const std::pair<std::string_view, std::string_view> cases[]
        = { { "/work/app/", "app" }, { "C:\\src\\tool", "tool" }, { "///", "" }, { "plain", "plain" } };
    for (const auto& [folder, label] : cases)
        EXPECT_EQ(project_label(folder), label) << folder;
}

TEST(PlanPanelMemory, AboutYouThenWhatLoadsHere)
{
    using memory_view::scan::MemoryAgent;
    using memory_view::scan::MemoryFile;
    using memory_view::scan::MemoryKind;
    memory_view::scan::MemoryIndex index;
    // Builds an index entry for Claude whose title is its file name. `age_s` counts back from the
    // present, and the scope stays at its default when no project is given.
    auto file = [&](std::string path, MemoryKind kind, std::optional<memory_view::parse::MemoryType> type,
                    int age_s, std::optional<std::string> project = std::nullopt) {
        MemoryFile entry;
        entry.path = path;
        entry.agent = MemoryAgent::Claude;
        entry.kind = kind;
        entry.memory_type = type;
        entry.title = std::filesystem::path(path).filename().string();
        entry.modified = std::chrono::system_clock::now() - std::chrono::seconds(age_s);
        if (project)
            entry.scope = memory_view::scan::Scope::of(*project);
        return entry;
    };
    using memory_view::parse::MemoryType;
    // Nine files with ages of 0, 10, … 80 seconds: one more than the limit, so the oldest,
    // `user8.md`, is the one left out.
    for (int i = 0; i < 9; ++i)
        index.files.push_back(file("/h/.claude/projects/p/memory/user" + std::to_string(i) + ".md",
            MemoryKind::Memory, MemoryType::User, 10 * i, "/work/app"));
    EXPECT_EQ(memory_rows(index, std::nullopt).size(), 8u) << "at most eight ABOUT YOU rows";
    EXPECT_EQ(memory_rows(index, std::nullopt)[0].file->title, "user0.md") << "newest first";
    // The index holds Claude files alone, so asking for Codex gives no rows.
    EXPECT_TRUE(memory_rows(index, ShownAgent { AgentKind::Codex, std::nullopt }).empty());
}

TEST(PlanPanelView, StepDetailHeightsFollowTheLineCount)
{
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    plan_view::test::HubWithFakes fixture;
    memory_view::hub::MemoryHub memory { {}, no_memory_worker() };
    PlanState state(fixture.hub, &memory, app.app().now());
    state.reduce_motion = true;
    struct Case {
        size_t calls;
        size_t failed;
        float height;
    };
    // One call is 22 high and six are 127, so a line takes 21 on top of a base of 1: 1 + 6 × 21 =
    // 127. Nine calls with two failures come to 169, which is 42 more, or two further lines, since
    // the calls past the sixth are summed up instead of listed.
    const Case cases[] = { { 9, 2, 169 }, { 6, 0, 127 }, { 1, 0, 22 }, { 0, 0, 0 } };
    std::vector<plan_view::view::StepRow> steps;
    for (const Case& c : cases) {
        plan_view::view::StepRow row;
        row.text = "step";
        row.status = 1;
        // The counts are set separately from the `tools` list, and must agree with it here because
        // the height and the "+N" label are checked against them.
        row.tool_count = c.calls;
        row.failed_count = c.failed;
        for (size_t i = 0; i < c.calls; ++i) {
            plan_view::view::ToolRow tool;
            tool.id = "t" + std::to_string(i);
            tool.name = "Bash";
            tool.duration = "1.0s";
            row.tools.push_back(tool);
        }
        steps.push_back(row);
    }
    // The state moves into the entity, so from here on it is reached through `body.update` and no
    // longer through `state`.
    auto body = app.app().new_entity<PlanBody>(
        [&](gui::Context<PlanBody>&) { return PlanBody(std::move(state), PanelHost {}, false); });
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        // Opens step `i` fully by hand, since the height is measured without any ticks to animate
        // it.
        body.update(app.app(), [&](PlanBody& self, auto&) {
            self.state.detail = i;
            self.state.detail_open = 1;
        });
        auto window = gui::test::open_scene(app, { 400, 600 }, [&, i](gui::Window&, gui::App& cx) {
            return body.update(cx, [&](PlanBody& self, gui::Context<PlanBody>& bcx) {
                return gui::AnyElement(self.render_step(i, steps[i], bcx));
            });
        });
        window.draw();
        auto detail = window.find("brain-plan-step-detail-" + std::to_string(i));
        // A step without calls has no detail element at all, rather than one of zero height.
        if (cases[i].height == 0) {
            EXPECT_FALSE(detail);
            continue;
        }
        ASSERT_TRUE(detail);
        EXPECT_FLOAT_EQ(detail->bounds().size.height, cases[i].height);
        // Past six calls a label gives the rest: 9 − 6 shows as "+3".
        if (cases[i].calls > 6) {
            auto more = window.find("brain-plan-step-more-" + std::to_string(i));
            ASSERT_TRUE(more);
            EXPECT_EQ(more->text(), "+" + std::to_string(cases[i].calls - 6));
        }
    }
}

} // namespace
} // namespace rarar::plan_panel
