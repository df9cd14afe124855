// The guided tours in the main window, on a profile of the test's own: the automatic start, the chain from
// the welcome tour, the spotlight on each of the window's controls, the keys through Qt, the help button
// among the title-bar controls and the tour that follows the mode.
#include "app/actions.hpp"
#include "app/desktop_app.hpp"
#include "app/tests/window_harness.hpp"
#include "canvas/window.hpp"
#include "discovery/discovery_view/tours.hpp"
#include "window_host/onboarding/anchors.hpp"
#include "window_host/onboarding/store.hpp"

#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace app::tour_window_test {
namespace {

using namespace std::chrono_literals;
using onboarding::layer::Rect;
using onboarding::tour::WELCOME;
using onboarding::tour::WORKBENCH;

/// The suite runs with tours off; these tests turn them on for themselves only.
struct Onboarding {
    // Both branches change the environment of the whole process, so the object has to exist before
    // any code that reads the variable runs.
    explicit Onboarding(bool on)
    {
        if (on)
            unsetenv(std::string(onboarding::store::DISABLE_VARIABLE).c_str());
        else
            setenv(std::string(onboarding::store::DISABLE_VARIABLE).c_str(), "", 1);
    }
    // Writes a fixed "1" whichever branch the constructor took, not an earlier value, so tests
    // that follow in the same process find tours off again.
    ~Onboarding() { setenv(std::string(onboarding::store::DISABLE_VARIABLE).c_str(), "1", 1); }
};

/// Set up before the window opens and kept until it has gone.
struct TourProfile {
    // Declared first, so the variable is set before the folder is made and is reset only after the
    // folder and `file` are gone.
    Onboarding onboarding;
    platform::TempFolder profile;
    std::filesystem::path file = profile.path() / "onboarding.json";
};

// The order of the bases matters: TourProfile is built before WindowFixture and destroyed after
// it, so the variable and the folder hold for the app's whole life, its teardown included.
struct Window : TourProfile, window_test::WindowFixture {
    // `Onboarding(tours)` initialises the member in place. Were a separate object copied in, its
    // destructor would set the variable to "1" before the window opens.
    explicit Window(bool fresh, bool tours = true)
        : TourProfile { Onboarding(tours) }
        , WindowFixture(gui::test::TestOptions { .qt_windows = true })
    {
        DesktopInputs inputs;
        inputs.runtime_log = runtime_log::RuntimeLogStore::create();
        // The records share the window's runtime log, so the log has to be in `inputs` before they
        // are made.
        window_test::add_window_records(inputs, { inputs.runtime_log, std::nullopt });
        inputs.tours = { std::make_shared<onboarding::store::Store>(file, false), fresh };
        // When no window opens, `view` stays empty, which is why the tests assert it before they
        // touch anything else.
        open(std::move(inputs), { 1280, 800 });
    }
    // Dereferences the layer unchecked, so this and `run()` are only for a window whose
    // `tour_layer()` is set; with tours off it is not.
    const onboarding::layer::TourLayer& tours() { return discovery().tour_layer()->read(app.app()); }
    std::optional<onboarding::tour::Run> run() { return tours().run(); }
    // The first draw shows what came due within `delta`; the extra 20 ms and second draw let
    // whatever that draw set going appear too. The clock so moves 20 ms more than asked:
    // wait(650ms) advances it by 670.
    void wait(std::chrono::nanoseconds delta)
    {
        app.advance(delta);
        window->draw();
        app.advance(20ms);
        window->draw();
    }
    // Hides the fixture's `press`, which draws once and leaves the clock alone; this one also
    // moves it by 40 ms, so a tour's reaction to the key has time to show.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& typed = {})
    {
        window_test::send_key(*window, key, modifiers, typed);
        wait(20ms);
    }
    void with_mode(DesktopMode mode)
    {
        view->update(app.app(), [&](DesktopApp& self, gui::Context<DesktopApp>& cx) {
            self.set_mode(mode, window->window(), cx);
        });
        wait(20ms);
    }
    /// The spotlight the layer should draw around `anchor`, as the window recorded it.
    std::optional<Rect> expected_spot(std::string_view anchor)
    {
        auto bounds = onboarding::anchors::get(window->id().value, anchor);
        if (!bounds)
            return std::nullopt;
        // The spotlight leaves 6 pixels on every side, so the origin moves by 6 and the size grows
        // by 12: a control at x 100, 40 wide, gives x 94, 52 wide.
        return Rect { float(bounds->x) - 6, float(bounds->y) - 6, float(bounds->width) + 12,
            float(bounds->height) + 12 };
    }
};

std::string read_text(const std::filesystem::path& path)
{
    // A file that does not exist reads as empty text, not as an error.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool inside(gui::Bounds inner, const Rect& outer)
{
    // Touching edges count as inside.
    return inner.origin.x >= outer.x && inner.origin.y >= outer.y
        && inner.origin.x + inner.size.width <= outer.x + outer.width
        && inner.origin.y + inner.size.height <= outer.y + outer.height;
}

TEST(MainWindowTours, AFreshProfileRunsTheWelcomeAndWorkbenchToursOverTheWindowsOwnControls)
{
    Window w(true);
    ASSERT_TRUE(w.view);
    ASSERT_TRUE(w.discovery().tour_layer()) << "made with the first frame";
    EXPECT_TRUE(w.window->find("tour-help")) << "the help button sits among the title-bar controls";
    // With the 20 ms that `wait` adds, the clock stands at 670 ms here and at 740 ms after the
    // next wait; the automatic start has to fall between the two.
    w.wait(650ms);
    EXPECT_FALSE(w.run());
    w.wait(50ms);
    ASSERT_TRUE(w.run());
    EXPECT_EQ(w.run()->tour, &WELCOME);
    EXPECT_TRUE(w.window->find("tour-block-all"));

    // The launcher's keys are the tour's now: the window's selection stays.
    const size_t selected = w.stage().focused_control;
    w.press(Qt::Key_Down);
    EXPECT_EQ(w.stage().focused_control, selected);
    EXPECT_EQ(w.run()->pos, 0u);

    // The welcome tour has three cards, so the third Return finishes it and the workbench tour
    // follows without a further wait.
    for (int card = 0; card < 3; ++card)
        w.press(Qt::Key_Return);
    ASSERT_TRUE(w.run());
    ASSERT_EQ(w.run()->tour, &WORKBENCH);

    // Each card lights its control: the spotlight surrounds the element the anchor names.
    struct Step {
        std::string_view anchor;
        std::vector<std::string_view> elements;
    };
    // In the order of the tour's steps, since the loop compares the index with `pos`. An empty
    // element list leaves only the spotlight itself to check.
    const Step steps[] = {
        { "workbench.status", { "brain-local-status", "backend-connectivity-status" } },
        { "workbench.model", { "stage-model-picker" } },
        { "workbench.presets", {} },
        { "workbench.open", { "open-runtime-log", "open-canvas" } },
        { "workbench.telemetry", { "telemetry-scroll" } },
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        ASSERT_TRUE(w.run());
        ASSERT_EQ(w.run()->pos, i);
        auto expected = w.expected_spot(steps[i].anchor);
        // Asserted before use, because the width check below dereferences it.
        ASSERT_TRUE(expected) << steps[i].anchor;
        EXPECT_EQ(w.tours().spot(), expected) << steps[i].anchor;
        EXPECT_GT(expected->width, 20) << steps[i].anchor;
        for (std::string_view element : steps[i].elements) {
            // An element the window is not showing is passed over; one that is found must lie
            // within the spotlight.
            auto probe = w.window->find(element);
            if (probe) {
                EXPECT_TRUE(inside(probe->bounds(), *expected)) << element;
            }
        }
        EXPECT_EQ(w.text("tour-counter"), std::to_string(i + 1) + " of 5");
        // Right moves on one card, and on the fifth it ends the run, so nothing runs after the
        // loop.
        w.press(Qt::Key_Right);
    }
    EXPECT_FALSE(w.run());
    const onboarding::store::Parsed saved = onboarding::store::parse(read_text(w.file));
    EXPECT_TRUE(saved.progress.welcome);
    EXPECT_EQ(saved.progress.seen("welcome"), 1);
    EXPECT_EQ(saved.progress.seen("workbench"), 1);

    // Keys reach the window again.
    w.press(Qt::Key_Down);
    // The same key that left the selection alone during the tour now moves it from the value taken
    // then.
    EXPECT_NE(w.stage().focused_control, selected);
}

TEST(MainWindowTours, TheTourFollowsTheModeAndTheHelpButtonShowsIt)
{
    Window w(false);
    ASSERT_TRUE(w.view);
    w.wait(1s);
    EXPECT_FALSE(w.run()) << "an existing profile is only told about tours";
    EXPECT_TRUE(w.tours().announcement());
    EXPECT_TRUE(w.window->find("tour-announcement"));
    EXPECT_TRUE(onboarding::store::parse(read_text(w.file)).progress.announced);

    w.with_mode(DesktopMode::Canvas);
    // Compares addresses: Canvas mode has to use the canvas window's own tour object, not an equal
    // copy.
    EXPECT_EQ(&w.tours().tour(), &canvas::window::TOUR);
    w.wait(1s);
    EXPECT_FALSE(w.run()) << "no tour starts by itself before the welcome tour was seen";
    auto help = w.window->find("tour-help");
    ASSERT_TRUE(help);
    w.window->click(help->center());
    w.wait(20ms);
    ASSERT_TRUE(w.run());
    EXPECT_EQ(w.run()->tour, &canvas::window::TOUR);
    // Leaving early with Escape still records the tour as seen, at version 1.
    w.press(Qt::Key_Escape);
    EXPECT_FALSE(w.run());
    EXPECT_EQ(onboarding::store::parse(read_text(w.file)).progress.seen("canvas"), 1);
}

TEST(MainWindowTours, CanvasModeStartsTheCanvasTourOnceTheWelcomeWasSeen)
{
    Window w(false);
    ASSERT_TRUE(w.view);
    // Written after the window opened but before the clock moves, so the automatic start has to
    // take these marks into account. The temporary stream closes at the end of the statement, so
    // the text is on disk by then.
    std::ofstream(w.file)
        << R"({"welcome": true, "announced": true, "tours": {"welcome": 1, "workbench": 1}})";
    w.wait(1s);
    EXPECT_FALSE(w.run()) << "the workbench tour was seen";
    EXPECT_FALSE(w.tours().announcement());

    w.with_mode(DesktopMode::Canvas);
    // `with_mode` has already used 40 ms, so this ends 710 ms after the switch, still without a
    // run; the next wait reaches 830 ms.
    w.wait(650ms);
    EXPECT_FALSE(w.run());
    w.wait(100ms);
    ASSERT_TRUE(w.run()) << "the mode's tour starts by itself";
    EXPECT_EQ(w.run()->tour, &canvas::window::TOUR);
    EXPECT_EQ(w.run()->steps.size(), 6u) << "the main window has the layout switch";
    // Five presses go from position 0 to 5, the sixth and last step.
    for (int step = 0; step < 5; ++step)
        w.press(Qt::Key_Right);
    ASSERT_EQ(w.run()->pos, 5u);
    auto expected = w.expected_spot("canvas.layout");
    ASSERT_TRUE(expected);
    EXPECT_EQ(w.tours().spot(), expected);
    auto layout = w.window->find("titlebar-layout-switch");
    ASSERT_TRUE(layout);
    // The probe sits inside the switch's border.
    EXPECT_NEAR(expected->x, layout->bounds().origin.x - 6, 1);
    // Twice the tolerance of the x check, as the border counts on both sides.
    EXPECT_NEAR(expected->width, layout->bounds().size.width + 12, 2);

    // Leaving the mode mid-run changes the window's tour, not the run.
    w.with_mode(DesktopMode::Brain);
    EXPECT_EQ(&w.tours().tour(), &WORKBENCH);
    ASSERT_TRUE(w.run());
    EXPECT_EQ(w.run()->tour, &canvas::window::TOUR);
    w.press(Qt::Key_Return);
    EXPECT_FALSE(w.run());
    // Long enough for another automatic start; none comes, as the workbench tour is already marked
    // as seen.
    w.wait(1s);
    EXPECT_FALSE(w.run());
    EXPECT_EQ(onboarding::store::parse(read_text(w.file)).progress.seen("canvas"), 1);
}

TEST(MainWindowTours, NoLayerWhileOnboardingIsOff)
{
    // A fresh profile would start the welcome tour, so here it is the variable alone that keeps
    // the layer, the button and the file away.
    Window off(true, false);
    ASSERT_TRUE(off.view);
    EXPECT_FALSE(off.discovery().tour_layer());
    EXPECT_FALSE(off.window->find("tour-help"));
    off.wait(1s);
    EXPECT_FALSE(std::filesystem::exists(off.file));
}

} // namespace
} // namespace app::tour_window_test
