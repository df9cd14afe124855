// The tour layer in a window of its own: automatic start, the keys through Qt's events, the spotlight and
// its blockers, the card's place, the announcement and what is written to the progress file.
#include "discovery/discovery_view/tours.hpp"
#include "window_host/onboarding/anchors.hpp"
#include "window_host/onboarding/store.hpp"
#include "window_host/onboarding_view/layer.hpp"
#include "window_host/onboarding_view/tour_anchor.hpp"

#include "gui/element/elements.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"
#include "ui/activity.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace onboarding::layer {
namespace {

using namespace std::chrono_literals;
using gui::px;

/// A window's tour of one card on its side list.
constexpr tour::Step SIDE_STEPS[] {
    { "activity/plan-git-branch.svg", "Where the work lives",
        "The worktrees, branches and stashes of your agent's repository.", "git.side", 1, true },
};
// Kept at namespace scope because a run refers to its tour by address, as the comparisons with
// &tour::WELCOME below show, so a tour has to outlive any layer that uses it.
const tour::Tour SIDE { .key = "git", .steps = SIDE_STEPS };

// One control of the fake window, in window coordinates. The anchor is only a view, so its text
// must outlive the target; here the names are literals.
struct Target {
    std::string_view anchor;
    gui::Bounds bounds;
};

/// A window with a few controls marked as anchors, the help button and the layer over them. Key-downs
/// that reach the window are counted, as a window's own handlers would see them.
struct Host : gui::Render<Host> {
    gui::Entity<TourLayer> layer;
    std::vector<Target> targets;
    int keys_seen = 0;

    Host(gui::Entity<TourLayer> layer_in, std::vector<Target> targets_in)
        : layer(std::move(layer_in))
        , targets(std::move(targets_in))
    {
    }

    gui::AnyElement render(gui::Window&, gui::Context<Host>& cx) override
    {
        gui::Div root = gui::div().id("host").size_full().relative();
        // The layer is asked through update, since taking a key may change it and needs its own
        // context. The count rises when the answer is that nothing was taken.
        root.on_key_down(cx.listener(
            [](Host& self, const gui::KeyDownEvent& event, gui::Window&, gui::Context<Host>& hcx) {
                bool taken = self.layer.update(hcx, [&](TourLayer& l, gui::Context<TourLayer>& lcx) {
                    return !l.swallowed() && l.take(event.keystroke, lcx);
                });
                if (!taken)
                    ++self.keys_seen;
            }));
        root.child(gui::div().absolute().left(px(700)).top(px(4)).child(help_button(layer)));
        // Placed absolutely at the given bounds, so that a test can compute the expected spotlight
        // to the pixel.
        for (const Target& target : targets)
            root.child(anchors::tour_anchor(gui::div()
                                                .absolute()
                                                .left(px(target.bounds.origin.x))
                                                .top(px(target.bounds.origin.y))
                                                .w(px(target.bounds.size.width))
                                                .h(px(target.bounds.size.height)),
                target.anchor));
        // Added last so that its blockers lie above the controls and the help button and receive
        // the presses first.
        root.child(layer);
        return gui::AnyElement(std::move(root));
    }
};

// In the order of the workbench tour's steps: the first test pairs entry i with step i. The last
// control stands apart on the right, and one test moves it outside the window.
const std::vector<Target> WORKBENCH = {
    { "workbench.status", { { 20, 60 }, { 200, 40 } } },
    { "workbench.model", { { 20, 120 }, { 200, 40 } } },
    { "workbench.presets", { { 20, 180 }, { 200, 80 } } },
    { "workbench.open", { { 20, 280 }, { 200, 60 } } },
    { "workbench.telemetry", { { 560, 60 }, { 220, 300 } } },
};

// A file that does not exist reads as an empty string, with no error.
std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One launch of the app with a temporary home. The order of the members matters: file is built
// from home, and window, layer and host come after app so that they are destroyed before it.
struct Harness {
    platform::TempFolder home;
    std::filesystem::path file = home.path() / "onboarding.json";
    // Real Qt windows are asked for because press sends its events to the native window.
    gui::test::TestApp app { gui::test::TestOptions { .qt_windows = true } };
    std::optional<gui::test::TestWindow> window;
    std::optional<gui::Entity<TourLayer>> layer;
    std::optional<gui::Entity<Host>> host;

    // By default the profile has the workbench controls and reduced motion; tests about the glide
    // or the card's entrance pass false for the last argument.
    explicit Harness(bool fresh, std::vector<Target> targets = WORKBENCH,
        const tour::Tour& tour = tour::WORKBENCH, bool reduced = true)
    {
        // Set in the environment, this variable would keep tours from starting by themselves, so
        // it is removed before the window opens.
        unsetenv(std::string(store::DISABLE_VARIABLE).c_str());
        app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
        app.app().set_reduced_motion(reduced);
        open(fresh, std::move(targets), tour);
    }

    // Also stands for a later launch: a test removes the window, changes or copies the file and
    // calls this again, and the new Store reads what the file holds by then.
    void open(bool fresh, std::vector<Target> targets, const tour::Tour& tour)
    {
        auto store = std::make_shared<store::Store>(file, false);
        auto made = TourLayer::make(app.app(), tour, {}, Profile { store, fresh });
        // Made before the window, because the Host takes the layer when it is constructed.
        layer = made;
        window.emplace(app.open_window({ 800, 600 }, [&](gui::Window&, gui::App& a) {
            auto entity = a.new_entity<Host>([&](gui::Context<Host>&) { return Host(made, targets); });
            host = entity;
            return entity;
        }));
        // The first draw gives the anchors their bounds before the test begins.
        window->draw();
    }

    const TourLayer& tours() { return layer->read(app.app()); }
    std::optional<tour::Run> run() { return tours().run(); }
    // SIZE_MAX when no tour runs, so a comparison with a step number fails cleanly and an empty
    // run is never dereferenced.
    size_t pos() { return run() ? run()->pos : SIZE_MAX; }
    // Runs a callback on the layer with the layer's own context and passes its result on.
    template <class F> auto with(F&& f)
    {
        return layer->update(app.app(), [&](TourLayer& l, gui::Context<TourLayer>& cx) { return f(l, cx); });
    }
    /// Time passes and the window draws what is due, then once more so that the anchors drawn in a frame
    /// reach the layer.
    void wait(std::chrono::nanoseconds delta)
    {
        app.advance(delta);
        window->draw();
        // The clock therefore moves 20 ms more than was asked for, which matters when a test
        // measures a delay closely.
        app.advance(20ms);
        window->draw();
    }
    /// A key press and release sent to the Qt window, as the window system would.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& typed = {})
    {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, typed);
        // sendEvent handles the event before it returns, so the key has been dealt with when the
        // release follows. With the wait at the end, one press takes 40 ms.
        QCoreApplication::sendEvent(window->native_window(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, typed);
        QCoreApplication::sendEvent(window->native_window(), &up);
        wait(20ms);
    }
    int keys_seen() { return host->read(app.app()).keys_seen; }
    // A missing element gives a marker text, so a failed comparison says that it was absent.
    std::string text(std::string_view id)
    {
        auto probe = window->find(id);
        return probe ? probe->text() : std::string("<absent>");
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }
    void click(std::string_view id)
    {
        auto probe = window->find(id);
        // A failed assertion here leaves only this function; the calling test goes on.
        ASSERT_TRUE(probe) << id;
        window->click(probe->center());
        wait(20ms);
    }
    void click_next() { click("tour-next"); }
};

TEST(TourLayer, AFreshProfileStartsTheWelcomeTourAfter700MsThenChainsTheWorkbenchTour)
{
    Harness h(true);
    // Ends at 620 ms, counting the 20 ms that wait adds. The next wait reaches 720 ms before it
    // draws, so the two checks lie on either side of 700.
    h.wait(600ms);
    EXPECT_FALSE(h.run()) << "not before 700 ms";
    h.wait(100ms);
    ASSERT_TRUE(h.run());
    EXPECT_EQ(h.run()->tour, &tour::WELCOME);
    EXPECT_EQ(h.run()->steps.size(), 3u);
    EXPECT_TRUE(h.has("tour-block-all")) << "the welcome cards point at nothing";
    EXPECT_FALSE(h.has("tour-block-top"));
    EXPECT_EQ(h.text("tour-counter"), "1 of 3");
    EXPECT_FALSE(h.has("tour-back"));
    auto card = h.window->find("tour-card");
    ASSERT_TRUE(card);
    EXPECT_NEAR(card->bounds().center().x, 400, 1) << "centred";
    EXPECT_NEAR(card->bounds().center().y, 300, 1);

    // Right, Return and Space each move one card forward, as the Next button does further down.
    h.press(Qt::Key_Right);
    EXPECT_EQ(h.text("tour-counter"), "2 of 3");
    EXPECT_TRUE(h.has("tour-back"));
    h.press(Qt::Key_Return);
    EXPECT_EQ(h.text("tour-next"), "Done");
    h.press(Qt::Key_Space);
    ASSERT_TRUE(h.run()) << "Done chains the workbench tour";
    EXPECT_EQ(h.run()->tour, &tour::WORKBENCH);
    EXPECT_EQ(h.text("tour-counter"), "1 of 5");
    EXPECT_EQ(h.keys_seen(), 0) << "the tour kept every key";

    // Each card's spotlight sits 6 px around its control.
    for (size_t step = 0; step < WORKBENCH.size(); ++step) {
        ASSERT_EQ(h.pos(), step);
        const gui::Bounds control = WORKBENCH[step].bounds;
        // For the first control at 20, 60 with size 200 by 40, this is 14, 54 with size 212 by 52.
        EXPECT_EQ(h.tours().spot(),
            (Rect { control.origin.x - 6, control.origin.y - 6, control.size.width + 12,
                control.size.height + 12 }))
            << step;
        EXPECT_TRUE(h.has("tour-block-top"));
        // The fifth click is made on the last card and ends the tour.
        h.click_next();
    }
    EXPECT_FALSE(h.run());
    EXPECT_FALSE(h.has("tour-layer"));
    // Compared as exact text, so field order, indentation and the missing final newline are part
    // of the check. announced stays false because a fresh profile is given the tour and not the
    // notice.
    EXPECT_EQ(read_text(h.file),
        "{\n  \"version\": 1,\n  \"welcome\": true,\n  \"announced\": false,\n  \"tours\": {\n"
        "    \"welcome\": 1,\n    \"workbench\": 1\n  },\n  \"quiet\": false\n}");
}

TEST(TourLayer, EscapeSkipsTheWelcomeTourRecordsItAndChainsNothing)
{
    Harness h(true);
    h.wait(700ms);
    ASSERT_TRUE(h.run());
    h.press(Qt::Key_Escape);
    EXPECT_FALSE(h.run());
    // Long enough for a chained or automatic start to show itself if there were one.
    h.wait(1s);
    EXPECT_FALSE(h.run()) << "the workbench tour waits for the next launch";
    const store::Parsed saved = store::parse(read_text(h.file));
    EXPECT_TRUE(saved.progress.welcome);
    // A skipped tour is recorded as seen, just like a finished one; the workbench tour stays at 0.
    EXPECT_EQ(saved.progress.seen("welcome"), 1);
    EXPECT_EQ(saved.progress.seen("workbench"), 0);
    EXPECT_EQ(h.keys_seen(), 0);
}

TEST(TourLayer, LeftOnTheFirstCardReplaysItsEntrance)
{
    Harness h(true, WORKBENCH, tour::WORKBENCH, false);
    h.with([](TourLayer& l, auto& cx) { l.show(cx); });
    // Lets the entrance finish, so that a value below 1 later on can only come from a replay.
    h.wait(1s);
    ASSERT_TRUE(h.run());
    EXPECT_EQ(h.tours().appear(), 1.0f);
    // There is no card before the first, so the position stays 0 and only the entrance starts
    // over.
    h.press(Qt::Key_Left);
    EXPECT_EQ(h.pos(), 0u);
    EXPECT_LT(h.tours().appear(), 1.0f) << "the card enters again";
    EXPECT_TRUE(h.tours().animating());
    // From the second card, Left really goes back.
    h.press(Qt::Key_Right);
    h.press(Qt::Key_Left);
    EXPECT_EQ(h.pos(), 0u);
}

TEST(TourLayer, KeysDuringATour)
{
    Harness h(false);
    // Without a run the layer takes nothing.
    h.press(Qt::Key_A, Qt::NoModifier, "a");
    // Shows that the counter works, so the zero differences below mean that a key was kept and not
    // that it got lost.
    EXPECT_EQ(h.keys_seen(), 1);
    h.with([](TourLayer& l, auto& cx) { l.show(cx); });
    h.wait(100ms);
    ASSERT_TRUE(h.run());

    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString typed;
        bool passes;
    };
    // Plain and shifted keys are kept even when they do nothing, so typing cannot reach the window
    // under the tour. With Alt or Ctrl they pass, even Right, which on its own would move to the
    // next card.
    const Case cases[] = {
        { Qt::Key_A, Qt::NoModifier, "a", false },
        { Qt::Key_A, Qt::ShiftModifier, "A", false },
        { Qt::Key_Down, Qt::NoModifier, {}, false },
        { Qt::Key_Tab, Qt::NoModifier, {}, false },
        { Qt::Key_F, Qt::AltModifier, {}, true },
        { Qt::Key_K, Qt::ControlModifier, {}, true },
        { Qt::Key_Right, Qt::AltModifier, {}, true },
    };
    for (const Case& c : cases) {
        // The counter runs on through the whole test, so each case looks at the difference.
        const int before = h.keys_seen();
        h.press(c.key, c.modifiers, c.typed);
        EXPECT_EQ(h.keys_seen() - before, c.passes ? 1 : 0) << c.key << " " << int(c.modifiers);
        EXPECT_EQ(h.pos(), 0u) << "only the tour's own keys move it";
    }
    // Modifiers pressed on their own never reach a window as keystrokes; named ones are not consumed.
    for (std::string_view name : { "shift", "alt", "control", "platform", "function" })
        EXPECT_FALSE(h.with([&](TourLayer& l, auto& cx) {
            // Calls take directly, because such a keystroke cannot be produced through Qt's
            // events.
            return l.take(gui::Keystroke { {}, std::string(name), {} }, cx);
        }));
    h.press(Qt::Key_Escape);
    EXPECT_FALSE(h.run());
}

TEST(TourLayer, AKeyOfAnotherWindowIsNotTheLayers)
{
    Harness h(false);
    h.with([](TourLayer& l, auto& cx) { l.show(cx); });
    h.wait(100ms);
    auto other = h.app.open_window({ 200, 200 }, [](gui::Window&, gui::App& a) {
        // This window has a layer of its own, with no tour running, so Escape there has nothing to
        // end.
        return a.new_entity<Host>(
            [&](gui::Context<Host>& cx) { return Host(TourLayer::make(cx, SIDE), {}); });
    });
    other.draw();
    other.key("escape");
    EXPECT_TRUE(h.run()) << "Escape in the other window leaves this tour alone";
}

TEST(TourLayer, CardPlacement)
{
    struct Case {
        std::optional<Rect> spot;
        float height, vw, vh;
        gui::Point corner;
        const char* what;
    };
    // The corners follow from a card 312 wide, a gap of 14 to the spotlight and a margin of 12.
    // Below: 50 + 40 + 14 = 104, and centred under 200 the left edge is 200 - 156 = 44. Above: 400
    // - 14 - 200 = 186. Right: 20 + 200 + 14 = 234. Left: 460 - 14 - 312 = 134. The sides are
    // tried in that order, and a side is passed over when the card does not fit there.
    const Case cases[] = {
        { std::nullopt, 200, 800, 600, { 244, 200 }, "centred without a spotlight" },
        { Rect { 100, 50, 200, 40 }, 200, 800, 600, { 44, 104 }, "below" },
        { Rect { 100, 400, 200, 100 }, 200, 800, 600, { 44, 186 }, "above" },
        { Rect { 20, 100, 200, 400 }, 200, 800, 600, { 234, 200 }, "right" },
        { Rect { 460, 100, 200, 400 }, 200, 700, 600, { 134, 200 }, "left" },
        { Rect { 0, 0, 800, 600 }, 200, 800, 600, { 244, 376 },
            "bottom centre over a spotlight covering all" },
        { Rect { 500, 10, 290, 30 }, 200, 800, 600, { 476, 54 }, "below, kept 12 from the right edge" },
        { Rect { -6, -6, 100, 40 }, 200, 800, 600, { 12, 48 }, "a control at the very top" },
        { std::nullopt, 200, 300, 600, { 12, 200 },
            "a narrow window overflows to the right, never left of 12" },
        { std::nullopt, 700, 800, 600, { 244, 12 },
            "a card taller than the window starts at the top margin" },
    };
    for (const Case& c : cases) {
        // A pure function of sizes, so no window or layer is needed.
        const gui::Point corner = place_card(c.spot, CARD_WIDTH, c.height, c.vw, c.vh);
        EXPECT_FLOAT_EQ(corner.x, c.corner.x) << c.what;
        EXPECT_FLOAT_EQ(corner.y, c.corner.y) << c.what;
    }
}

TEST(TourLayer, BlockersAroundASpotlightAtTheTopEdge)
{
    // The control touches the window's corner, so its spotlight reaches 6 px outside at the top
    // and left.
    Harness h(false, { { "git.side", { { 0, 0 }, { 180, 40 } } } }, SIDE);
    h.with([](TourLayer& l, auto& cx) { l.show(cx); });
    h.wait(100ms);
    ASSERT_EQ(h.tours().spot(), (Rect { -6, -6, 192, 52 }));
    struct Expect {
        const char* id;
        gui::Bounds bounds;
    };
    // The four blockers cover the window except for the spotlight. Above and to the left nothing
    // remains, and the size is held at 0 instead of becoming -6. Below, the rest is 600 - 46 =
    // 554; on the right it is 800 - 186 = 614. The side blockers keep the spotlight's own top and
    // height.
    const Expect blockers[] = {
        { "tour-block-top", { { 0, 0 }, { 800, 0 } } },
        { "tour-block-bottom", { { 0, 46 }, { 800, 554 } } },
        { "tour-block-left", { { 0, -6 }, { 0, 52 } } },
        { "tour-block-right", { { 186, -6 }, { 614, 52 } } },
    };
    for (const Expect& e : blockers) {
        auto probe = h.window->find(e.id);
        ASSERT_TRUE(probe) << e.id;
        EXPECT_EQ(probe->bounds().origin.x, e.bounds.origin.x) << e.id;
        EXPECT_EQ(probe->bounds().origin.y, e.bounds.origin.y) << e.id;
        EXPECT_EQ(probe->bounds().size.width, e.bounds.size.width) << e.id;
        EXPECT_EQ(probe->bounds().size.height, e.bounds.size.height) << e.id;
    }
    auto card = h.window->find("tour-card");
    ASSERT_TRUE(card);
    // The spotlight ends at 46, and the gap of 14 makes 60.
    EXPECT_EQ(card->bounds().origin.y, 60) << "below the control";
    // The opening stays usable; a press elsewhere is kept from the window.
    EXPECT_TRUE(h.window->find("tour-block-right")->bounds().contains({ 400, 20 }));
}

TEST(TourLayer, AnExistingProfileIsToldOnceAndStartsNoTour)
{
    Harness h(false);
    h.wait(700ms);
    EXPECT_FALSE(h.run());
    ASSERT_TRUE(h.tours().announcement());
    auto notice = h.window->find("tour-announcement");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text(), "New: guided tours. Press ? in any window to see one.");
    auto help = h.window->find("tour-help");
    ASSERT_TRUE(help);
    // Right-aligned with the help button: its left edge plus 26, less the 236 of the notice, and 8
    // px below it.
    EXPECT_EQ(notice->bounds().origin.x, help->bounds().origin.x + 26 - 236);
    EXPECT_EQ(notice->bounds().origin.y, help->bounds().origin.y + 26 + 8);
    // Already saved while the notice is still on screen, so closing the window early does not
    // bring it back at the next launch.
    EXPECT_TRUE(store::parse(read_text(h.file)).progress.announced);
    h.wait(7s);
    EXPECT_FALSE(h.tours().announcement());
    EXPECT_FALSE(h.has("tour-announcement"));
    EXPECT_FALSE(h.tours().animating());

    // The next launch reads the file: no second announcement, and still no tour.
    Harness later(false);
    // copy_file throws if the target exists, so it has to run before this second harness saves
    // anything; no time has passed in it yet.
    std::filesystem::copy_file(h.file, later.file);
    // Its first window opened before the file was there, so it is closed and opened again to read
    // the copy.
    later.window->window().remove_window();
    later.open(false, WORKBENCH, tour::WORKBENCH);
    later.wait(2s);
    EXPECT_FALSE(later.tours().announcement());
    EXPECT_FALSE(later.run());
    EXPECT_FALSE(later.has("tour-announcement"));
}

TEST(TourLayer, AMissingOptionalLastStepEndsTheTourAsCompleted)
{
    // The right panel lies outside the window (an anchor, once recorded, is never forgotten).
    std::vector<Target> without_panel(WORKBENCH.begin(), WORKBENCH.end() - 1);
    // At x = 900 in a window 800 wide, the control is drawn but cannot be seen.
    without_panel.push_back({ "workbench.telemetry", { { 900, 60 }, { 220, 300 } } });
    Harness h(false, without_panel);
    h.with([](TourLayer& l, auto& cx) { l.show(cx); });
    h.wait(100ms);
    // Four steps forward lead to the fifth card, the one whose control is out of sight.
    for (int i = 0; i < 4; ++i)
        h.press(Qt::Key_Right);
    ASSERT_EQ(h.pos(), 4u);
    EXPECT_FALSE(h.tours().spot());
    EXPECT_TRUE(h.has("tour-block-all")) << "shown unlit while its control is sought";
    // About 460 ms after the card was reached, counting the waits inside press and wait, the
    // search is still on. The second wait brings it to about 880 ms, when it has been given up.
    h.wait(400ms);
    EXPECT_TRUE(h.run());
    h.wait(400ms);
    EXPECT_FALSE(h.run());
    // Recorded as seen, so the missing control does not make the tour come back.
    EXPECT_EQ(store::parse(read_text(h.file)).progress.seen("workbench"), 1);
}

TEST(TourLayer, TheFrameTaskStopsOnceTheCardRests)
{
    // Motion is left on, since with reduced motion there would be no glide to watch.
    Harness h(false, WORKBENCH, tour::WORKBENCH, false);
    h.with([](TourLayer& l, auto& cx) { l.show(cx); });
    h.wait(100ms);
    h.press(Qt::Key_Right);
    EXPECT_TRUE(h.tours().animating()) << "the spotlight glides to the next control";
    h.wait(1s);
    EXPECT_FALSE(h.tours().animating());
    // At rest the drawn spotlight has arrived exactly at its target.
    EXPECT_EQ(h.tours().spot(), h.tours().target());
    EXPECT_EQ(h.tours().appear(), 1.0f);
    const uint64_t drawn = h.window->frames_drawn();
    // Advances the app directly, because wait draws the window itself and would change the count.
    h.app.advance(2s);
    EXPECT_EQ(h.window->frames_drawn(), drawn) << "no frame while the card rests";
}

TEST(TourLayer, QuietOrDisabledStartsNothingButTheHelpButtonStillWorks)
{
    {
        Harness h(true);
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the window is opened again.
        std::ofstream(h.file) << "{\"quiet\": true}";
        h.window->window().remove_window();
        h.open(true, WORKBENCH, tour::WORKBENCH);
        h.wait(1s);
        EXPECT_FALSE(h.run());
        EXPECT_FALSE(h.tours().announcement());
        // Quiet stops only what starts by itself; asking for a tour still shows it.
        h.click("tour-help");
        ASSERT_TRUE(h.run());
        EXPECT_EQ(h.run()->tour, &tour::WORKBENCH);
        h.press(Qt::Key_Escape);
        const store::Parsed saved = store::parse(read_text(h.file));
        // Saving the finished tour must keep the flag that was read from the file.
        EXPECT_TRUE(saved.progress.quiet);
        EXPECT_EQ(saved.progress.seen("workbench"), 1);
    }
    {
        Harness h(true);
        // Set after the window has opened but before 700 ms are over, so the variable has to be
        // looked at when the start is due.
        setenv(std::string(store::DISABLE_VARIABLE).c_str(), "", 1);
        h.wait(1s);
        EXPECT_FALSE(h.run());
        EXPECT_FALSE(h.tours().announcement());
        // The environment belongs to the whole process, so the variable must not stay behind for
        // later tests.
        unsetenv(std::string(store::DISABLE_VARIABLE).c_str());
    }
}

} // namespace
} // namespace onboarding::layer
