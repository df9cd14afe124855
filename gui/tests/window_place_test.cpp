// Displays, where windows open and which display they are on, the bounds a maximised window returns to,
// and the window kinds: floating, non-activating and transparent pop-up windows.
#include "gui/element/elements.hpp"
#include "gui/test/test_app.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gui;

// Paints nothing on purpose: TransparentPopUpAsksForAnAlphaChannel reads the window's own
// background through it.
struct PlacedView : Render<PlacedView> {
    AnyElement render(Window&, Context<PlacedView>&) override { return div().size_full(); }
};

/// Opens a window of `options` with an empty view.
test::TestWindow open_placed(test::TestApp& app, WindowOptions options)
{
    auto handle = app.app().open_window<PlacedView>(std::move(options),
        [](Window&, App& cx) { return cx.new_entity<PlacedView>([](auto&) { return PlacedView {}; }); });
    EXPECT_TRUE(handle);
    test::TestWindow window(app, handle->id());
    window.set_exposed(true);
    return window;
}

// The bounds go into the restore field and the state keeps its default, so the window opens at
// them as a normal one. A test that wants it maximised sets the state afterwards.
WindowOptions placed_options(Bounds bounds, std::optional<DisplayId> display = std::nullopt)
{
    WindowOptions options;
    options.title = "placed";
    options.bounds.restore = bounds;
    options.display = display;
    return options;
}

// Handling one event can post others, so a single pass may not be enough. Tests with real Qt
// windows call this between a change to a window and the checks that read its state back.
void settle_qt()
{
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
}

TEST(Displays, WindowsKnowTheirDisplayAndMovesReachObservers)
{
    test::TestApp app;
    // The visible bounds are 40 shorter than the display, as if a panel took the bottom strip; the
    // check on 1040 below shows that the two are kept apart.
    DisplayInfo left
        = test::test_display("left", { { 0, 0 }, { 1920, 1080 } }, Bounds { { 0, 0 }, { 1920, 1040 } });
    DisplayInfo right = test::test_display("right", { { 1920, 0 }, { 1280, 1024 } });
    // The second display is made the primary one, so a lookup that just took the first in the list
    // would fail.
    app.set_displays({ left, right }, right.id);

    std::vector<DisplayInfo> listed = app.app().displays();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "left");
    EXPECT_EQ(listed[0].visible_bounds.size.height, 1040);
    EXPECT_FALSE(listed[0].uuid);
    ASSERT_TRUE(app.app().primary_display());
    EXPECT_EQ(app.app().primary_display()->id, right.id);
    // The id follows from the name alone. A name without a display still gives an id, but
    // find_display finds nothing for it.
    EXPECT_EQ(display_id_for_name("right"), right.id);
    EXPECT_FALSE(app.app().find_display(display_id_for_name("gone")));

    // A window mostly on the right display is on it, though its corner reaches the left one.
    test::TestWindow window = open_placed(app, placed_options({ { 1800, 100 }, { 800, 600 } }));
    EXPECT_EQ(window.window().bounds(), (Bounds { { 1800, 100 }, { 800, 600 } }));
    ASSERT_TRUE(window.window().display(app.app()));
    // The window spans x from 1800 to 2600 and the left display ends at 1920, so 120 pixels lie on
    // the left one and 680 on the right one.
    EXPECT_EQ(window.window().display(app.app())->id, right.id);

    int moves = 0;
    Subscription observed = window.window().observe_bounds([&](Window&, App&) { ++moves; });
    window.window().set_bounds({ { 100, 50 }, { 640, 480 } });
    // Observers run after the update and not inside set_bounds, so the app has to advance before
    // the count is read.
    app.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(moves, 1) << "one move, one observation, after the update that moved it";
    EXPECT_EQ(window.window().viewport_size(), (Size { 640, 480 }));
    // The new bounds reach from x 100 to 740, wholly on the left display.
    EXPECT_EQ(window.window().display(app.app())->id, left.id);

    // Off every display, a window is on none.
    window.window().set_bounds({ { -5000, -5000 }, { 640, 480 } });
    EXPECT_FALSE(window.window().display(app.app()));
}

TEST(Displays, NoDisplaysAtAll)
{
    test::TestApp app;
    app.set_displays({}, std::nullopt);
    EXPECT_TRUE(app.app().displays().empty());
    EXPECT_FALSE(app.app().primary_display());
    // A window must still open without any display; it just reports none.
    test::TestWindow window = open_placed(app, placed_options({ { 0, 0 }, { 640, 480 } }));
    EXPECT_FALSE(window.window().display(app.app()));
}

TEST(QtWindowPlace, OpensWhereAskedAndOnTheDisplayGiven)
{
    // Uses real QWindows on Qt's platform, so the native state has to be settled before it is
    // read.
    test::TestApp app(test::TestOptions { .qt_windows = true });
    std::vector<DisplayInfo> screens = app.app().displays();
    ASSERT_FALSE(screens.empty());
    ASSERT_TRUE(app.app().primary_display());
    const DisplayInfo& screen = screens.front();
    // The id made from Qt's screen name must match the listed one, which is what ties a
    // DisplayInfo to its QScreen.
    EXPECT_EQ(screen.id, display_id_for_name(QGuiApplication::screens().front()->name().toStdString()));

    test::TestWindow window = open_placed(app, placed_options({ { 120, 80 }, { 700, 500 } }, screen.id));
    settle_qt();
    EXPECT_EQ(window.window().bounds(), (Bounds { { 120, 80 }, { 700, 500 } }));
    ASSERT_TRUE(window.window().display(app.app()));
    EXPECT_EQ(window.window().display(app.app())->id, screen.id);
    EXPECT_EQ(window.window().window_bounds().state, WindowBounds::State::Windowed);
}

// zoom_window works as a toggle: the first call maximises and the next one returns. While the
// window is maximised its bounds change, but the restore bounds must keep the old place.
TEST(QtWindowPlace, MaximisedWindowKeepsTheBoundsItReturnsTo)
{
    test::TestApp app(test::TestOptions { .qt_windows = true });
    test::TestWindow window = open_placed(app, placed_options({ { 100, 60 }, { 640, 480 } }));
    settle_qt();
    Bounds normal { { 100, 60 }, { 640, 480 } };

    window.window().zoom_window();
    settle_qt();
    ASSERT_EQ(window.window().window_bounds().state, WindowBounds::State::Maximized);
    EXPECT_NE(window.window().bounds(), normal) << "a maximised window covers its display";
    EXPECT_EQ(window.window().window_bounds().restore, normal);

    window.window().zoom_window();
    settle_qt();
    EXPECT_EQ(window.window().window_bounds().state, WindowBounds::State::Windowed);
    // In the normal state the two agree again, so saving window_bounds is enough to reopen the
    // window in the same place.
    EXPECT_EQ(window.window().window_bounds().restore, window.window().bounds());

    // Placing a maximised window brings it back to a normal one at the new place.
    window.window().zoom_window();
    settle_qt();
    Bounds moved { { 200, 150 }, { 500, 400 } };
    // Called while the window is maximised, so it has to leave that state as well as move the
    // window.
    window.window().set_bounds(moved);
    settle_qt();
    EXPECT_EQ(window.window().window_bounds().state, WindowBounds::State::Windowed);
    EXPECT_EQ(window.window().bounds(), moved);
}

TEST(QtWindowPlace, OpensMaximisedWithItsRestoreBounds)
{
    test::TestApp app(test::TestOptions { .qt_windows = true });
    WindowOptions options = placed_options({ { 30, 40 }, { 600, 450 } });
    options.bounds.state = WindowBounds::State::Maximized;
    test::TestWindow window = open_placed(app, options);
    settle_qt();
    EXPECT_EQ(window.window().window_bounds().state, WindowBounds::State::Maximized);
    // The window never stood at these bounds, so they have to come from the options and not from
    // an earlier position.
    EXPECT_EQ(window.window().window_bounds().restore, (Bounds { { 30, 40 }, { 600, 450 } }));
}

TEST(QtWindowKinds, FlagsOfEachKind)
{
    test::TestApp app(test::TestOptions { .qt_windows = true });
    // Flags in present must all be set and flags in absent must all be clear; flags in neither are
    // left open.
    struct Case {
        const char* name;
        WindowKind kind;
        bool focus;
        Qt::WindowFlags present;
        Qt::WindowFlags absent;
        bool without_activating;
    };
    // The last row differs from the first in its focus option only: the window is shown without
    // being activated but can still take focus later, unlike the pop-up, which refuses it.
    const Case cases[] = {
        { "normal", WindowKind::Normal, true, Qt::FramelessWindowHint,
            Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus, false },
        { "floating", WindowKind::Floating, true, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus,
            false },
        { "pop-up", WindowKind::PopUp, true,
            Qt::Tool | Qt::WindowDoesNotAcceptFocus | Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
            true },
        { "normal shown without focus", WindowKind::Normal, false, Qt::FramelessWindowHint,
            Qt::WindowDoesNotAcceptFocus, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowOptions options = placed_options({ { 0, 0 }, { 300, 200 } });
        options.kind = c.kind;
        options.focus = c.focus;
        test::TestWindow window = open_placed(app, options);
        QWindow* native = window.native_window();
        ASSERT_NE(native, nullptr);
        // Compares with the whole mask, since Qt::Tool is made of several bits, some of them
        // shared with other window types; a test for non-zero could pass on a part of it.
        EXPECT_EQ(native->flags() & c.present, c.present);
        EXPECT_EQ(native->flags() & c.absent, Qt::WindowFlags());
        // Qt's platform code reads this property when it shows a window, so it is the visible
        // trace of the request not to activate.
        EXPECT_EQ(native->property("_q_showWithoutActivating").toBool(), c.without_activating);
        // Closes the window before the next case, so that one case's window is not still open in
        // the next.
        window.window().remove_window();
        settle_qt();
    }
}

TEST(QtWindowKinds, ChangingTheKindKeepsTheWindowShown)
{
    test::TestApp app(test::TestOptions { .qt_windows = true });
    test::TestWindow window = open_placed(app, placed_options({ { 0, 0 }, { 300, 200 } }));
    settle_qt();
    // Fetched once and used after both changes of kind, so the test also relies on set_kind
    // keeping the same QWindow.
    QWindow* native = window.native_window();
    ASSERT_TRUE(native->isVisible());

    window.window().set_kind(WindowKind::Floating);
    settle_qt();
    EXPECT_TRUE(native->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(native->isVisible()) << "new flags hide a window until it is shown again";
    EXPECT_EQ(window.window().options().kind, WindowKind::Floating);

    window.window().set_kind(WindowKind::Normal);
    settle_qt();
    // Going back to Normal has to clear the flag again, not just record the new kind.
    EXPECT_FALSE(native->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(native->isVisible());
}

TEST(QtWindowKinds, TransparentPopUpAsksForAnAlphaChannel)
{
    // The offscreen platform activates every window it shows, so whether a pop-up takes focus is seen
    // under X11 only; here, what the window asks of the platform.
    test::TestApp app(test::TestOptions { .qt_windows = true });
    WindowOptions options = placed_options({ { 50, 50 }, { 200, 100 } });
    options.kind = WindowKind::PopUp;
    // Transparency is asked for apart from the kind, and it is this option that calls for the
    // alpha channel.
    options.background = WindowBackground::Transparent;
    test::TestWindow overlay = open_placed(app, options);
    test::TestWindow opaque = open_placed(app, placed_options({ { 0, 0 }, { 400, 300 } }));
    settle_qt();
    EXPECT_TRUE(overlay.native_window()->isVisible());
    EXPECT_EQ(overlay.native_window()->requestedFormat().alphaBufferSize(), 8);
    // Qt reports -1 for a size that was never requested, so both -1 and 0 mean that no alpha
    // channel was asked for.
    EXPECT_LE(opaque.native_window()->requestedFormat().alphaBufferSize(), 0);

    // Where the view paints nothing, a transparent window is clear and an opaque one is not.
    EXPECT_EQ(overlay.render_image(1).pixelColor(100, 50).alpha(), 0);
    // The point (100, 50) is the centre of the 200 by 100 pop-up and lies well inside the opaque
    // window, so no edge affects either reading.
    EXPECT_EQ(opaque.render_image(1).pixelColor(100, 50).alpha(), 255);
}

} // namespace
