/*
 * Checks the window options, the rule that one tooltip shows at a time, and the title bar in a
 * drawn scene. The coordinator tests call it directly with hand-set states, while the later tests
 * send mouse and key input to a Bar, whose button shares its tooltip state and coordinator with
 * the test. Input changes state and the next draw shows it, so a draw comes between a hover or key
 * press and the check on the tooltip. Move and maximise requests are collected by the test window
 * and taken after each case.
 */
#include "chrome/titlebar.hpp"

#include "gui/element/elements.hpp"
#include "gui/test/scene.hpp"
#include "ui/activity.hpp"

#include <gtest/gtest.h>

namespace ui::chrome {
namespace {

using namespace std::chrono_literals;
using gui::px;

TEST(WindowOptions, TitlesMinimumsAndResizing)
{
    gui::Bounds bounds { { 10, 20 }, { 1280, 720 } };
    struct Case {
        gui::WindowOptions options;
        const char* title;
        gui::Size min;
        bool resizable;
    };
    // The flag of window_options only turns resizing off here; title and minimum stay the same. A
    // tool window brings its own title and minimum.
    const Case cases[] = {
        { window_options(bounds, false), "ORVILAN", { 1024, 640 }, true },
        { window_options(bounds, true), "ORVILAN", { 1024, 640 }, false },
        { tool_window_options(bounds, "ORVILAN Git", { 640, 480 }), "ORVILAN Git", { 640, 480 }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.options.title, c.title);
        EXPECT_EQ(c.options.min_size, c.min);
        EXPECT_EQ(c.options.resizable, c.resizable);
        // The bounds passed in must come back as the restore bounds, with the window in its plain
        // windowed state.
        EXPECT_EQ(c.options.bounds.restore, bounds);
        EXPECT_EQ(c.options.bounds.state, gui::WindowBounds::State::Windowed);
        EXPECT_FALSE(c.options.system_titlebar) << "we draw our own title bars";
        EXPECT_TRUE(c.options.movable && c.options.minimizable && c.options.focus && c.options.show);
    }
}

// There is one slot for the visible id. Entering a button takes the slot, and leaving clears it
// only if that button still holds it, so enter and leave events may arrive in either order.
TEST(TooltipCoordinator, HoverHandOverInEitherOrder)
{
    TitlebarTooltipCoordinator coordinator;
    TitlebarTooltipState a, b;
    coordinator.observe_hover("a", true, a);
    coordinator.observe_hover("b", true, b);
    coordinator.observe_hover("a", false, a); // a late leave of A must not clear B
    EXPECT_EQ(coordinator.visible_id(), "b");
    // The opposite hand-over: A takes the slot from B, then B's leave finds A's id there and
    // changes nothing.
    coordinator.observe_hover("a", true, a);
    coordinator.observe_hover("b", false, b);
    EXPECT_EQ(coordinator.visible_id(), "a");
    coordinator.release("b");
    EXPECT_EQ(coordinator.visible_id(), "a") << "releasing an id not shown changes nothing";
    coordinator.release("a");
    EXPECT_EQ(coordinator.visible_id(), std::nullopt);
}

TEST(TooltipCoordinator, EscapeDismissesTheShownTooltipOnce)
{
    TitlebarTooltipCoordinator coordinator;
    TitlebarTooltipState a, b;
    // Flags are set by hand because no window delivers events here. Only B is reported to the
    // coordinator, so the slot names B while A merely has focus.
    a.runtime().focused = true;
    b.runtime().hovered = true;
    coordinator.observe_hover("b", true, b);
    EXPECT_FALSE(coordinator.may_show("a", a)) << "the hovered button wins over a focused one";
    EXPECT_TRUE(coordinator.may_show("b", b));
    // The call passes A's state, yet B's is the one marked: the coordinator reaches the state it
    // was given in observe_hover.
    EXPECT_TRUE(coordinator.dismiss_visible("a", a)) << "Escape on A hides B's tooltip";
    EXPECT_TRUE(b.runtime().dismissed);
    EXPECT_FALSE(a.runtime().dismissed);
    EXPECT_FALSE(coordinator.dismiss_visible("a", a)) << "B is already dismissed: not consumed";
    EXPECT_FALSE(coordinator.may_show("a", a)) << "the slot still names B";
}

// A title bar with one action button. The scene callback captures this and reads hide on each
// draw, so a test sets the flag and draws again. The window is declared last and is therefore
// destroyed before the members its callback uses.
struct Bar {
    gui::test::TestApp app;
    TitlebarTooltipCoordinator coordinator;
    TitlebarTooltipState search_state;
    std::optional<gui::FocusHandle> focus;
    std::optional<gui::test::TestWindow> window;
    bool hide = false;
    int clicks = 0;

    Bar()
    {
        // Installed before the scene opens, since its first draw already asks for the search icon
        // by asset path.
        app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
        focus = app.app().focus_handle();
        window = gui::test::open_scene(app, { 800, 200 }, [this](gui::Window&, gui::App&) -> gui::AnyElement {
            gui::Div button = titlebar_action("titlebar-global-search",
                ui::activity::compact_icon_sized("activity/search.svg", 0xa4a4aa, 16), "Global search", {},
                *focus, { "Search and commands", "Ctrl+K" }, { search_state, coordinator });
            button.on_click([this](const gui::ClickEvent&, gui::Window&, gui::App&) { ++clicks; });
            return gui::div().size_full().flex().flex_col().child(titlebar(hide,
                gui::AnyElement(gui::div().id("leading").flex().child(std::move(button))), std::nullopt));
        });
        window->draw();
    }
};

TEST(Titlebar, DragSpacerMovesAndMaximisesButControlsDoNot)
{
    Bar bar;
    auto drag = bar.window->find("title-drag");
    ASSERT_TRUE(drag);
    EXPECT_GE(drag->bounds().size.width, 48);
    EXPECT_EQ(bar.window->find("title-bar")->bounds().size.height, 34);
    struct Case {
        const char* name;
        gui::MouseButton button;
        int presses;
        std::vector<std::string> requests;
    };
    // The first left press asks for a move, and each further press in the same run asks for a
    // maximise toggle, so three presses give one move and two toggles. Other buttons ask for
    // nothing.
    const Case cases[] = {
        { "press", gui::MouseButton::Left, 1, { "move" } },
        { "double click", gui::MouseButton::Left, 2, { "move", "toggle maximize" } },
        { "triple click asks again", gui::MouseButton::Left, 3,
            { "move", "toggle maximize", "toggle maximize" } },
        { "right button", gui::MouseButton::Right, 1, {} },
        { "middle button", gui::MouseButton::Middle, 1, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pause ends the previous run of clicks. Without it the first press of the double click
        // case could count as a continuation of the press before it.
        bar.app.advance(1s);
        // No time passes between these presses, which is what makes them count as one multiple
        // click.
        for (int i = 0; i < c.presses; ++i)
            bar.window->click(drag->center(), c.button);
        // Taking the requests also empties the list, so each case sees only its own.
        EXPECT_EQ(bar.window->take_system_requests(), c.requests);
    }
    // The pause again starts a new run, so the button gets a plain single click. The click must
    // reach the button without also moving the window.
    bar.app.advance(1s);
    bar.window->click(bar.window->find("titlebar-global-search")->center());
    EXPECT_TRUE(bar.window->take_system_requests().empty());
    EXPECT_EQ(bar.clicks, 1);
}

TEST(Titlebar, MeasurementRunShowsOnlyTheSpacer)
{
    Bar bar;
    bar.hide = true;
    // The constructor drew once with the leading content in place; this draw picks up the changed
    // flag.
    bar.window->draw();
    EXPECT_FALSE(bar.window->find("leading"));
    EXPECT_TRUE(bar.window->find("title-drag"));
}

TEST(TitlebarAction, TooltipFollowsHoverAndEscape)
{
    Bar bar;
    auto button = bar.window->find("titlebar-global-search");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->bounds().size, (gui::Size { 30, 30 }));
    EXPECT_EQ(button->role(), int(gui::Role::Button));
    bar.window->mouse_move(button->center());
    // No time is advanced, so the tooltip has to appear on the first draw after the hover.
    bar.window->draw();
    EXPECT_TRUE(bar.window->find_text("Search and commands"));
    EXPECT_TRUE(bar.window->find_text("Ctrl+K"));
    EXPECT_EQ(bar.coordinator.visible_id(), "titlebar-global-search");
    auto row = bar.window->find("titlebar-action-tooltip");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(), "Search and commands Ctrl+K");
    ASSERT_TRUE(bar.window->find("titlebar-action-tooltip-shortcut"));
    EXPECT_EQ(bar.window->find("titlebar-action-tooltip-shortcut")->text(), "Ctrl+K");

    // Focus the button, then Escape: the tooltip hides and stays hidden while hovered.
    bar.focus->focus(bar.window->window());
    bar.window->draw();
    // The key call returns true when something consumed the key. Here the button hid its tooltip.
    EXPECT_TRUE(bar.window->key("escape"));
    bar.window->draw();
    EXPECT_FALSE(bar.window->find_text("Search and commands"));
    EXPECT_FALSE(bar.window->key("escape")) << "a second Escape finds nothing to hide and propagates";

    // Leaving and blurring clears the dismissal; hovering shows it again.
    bar.window->mouse_move({ 700, 150 });
    bar.window->window().blur();
    bar.window->draw();
    EXPECT_FALSE(bar.search_state.runtime().dismissed);
    // The probe from the start still gives the right centre, as nothing in the layout has moved.
    bar.window->mouse_move(button->center());
    bar.window->draw();
    EXPECT_TRUE(bar.window->find_text("Search and commands"));
}

} // namespace
} // namespace ui::chrome
