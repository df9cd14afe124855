// Focus: tab order, presses, focus-visible and focus styles, focus events on subtrees, keyboard clicks.
#include "gui/platform/window.hpp"
#include "gui/tests/scene_harness.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace gui;
using test::Harness;
using test::Log;
using test::logger;

// Ties a focus handle to the element id it is drawn under, so that a test can look the element up
// by name and report the focus by name.
struct Named {
    std::string name;
    FocusHandle handle;
};

/// A row of 40 px buttons, one per handle, each named by its id; the row is focusable too.
AnyElement buttons(
    const std::vector<Named>& handles, Log log, std::optional<FocusHandle> row_focus = std::nullopt)
{
    std::vector<AnyElement> children;
    // Each state changes its own part of the style: focus the border, focus-visible and hover the
    // background. A test can thus read focus from the border even while hover covers the
    // focus-visible background.
    for (const Named& named : handles)
        children.push_back(div()
                               .id(SharedString(named.name))
                               .w(px(40))
                               .h(px(40))
                               .track_focus(named.handle)
                               .bg(rgb(0xffffff))
                               .focus([](Style& s) { s.border_color(rgb(0x0000ff)); })
                               .focus_visible([](Style& s) { s.bg(rgb(0xff0000)); })
                               .hover([](Style& s) { s.bg(rgb(0x00ff00)); })
                               .on_click([log, name = named.name](const ClickEvent& event, Window&, App&) {
                                   log->push_back(
                                       name + (event.is_keyboard() ? " keyboard click" : " click"));
                               }));
    return div()
        .id("row")
        .flex()
        .flex_row()
        .size_full()
        .when_some(row_focus, [](Div d, const FocusHandle& focus) { return d.track_focus(focus); })
        .in_focus([](Style& s) { s.border_color(rgb(0x00ff00)); })
        .children(std::move(children));
}

// Gives "none" when nothing has the focus, and "?" when the focus is on a handle outside the list,
// such as the row's own, so that the two cases differ in a failure message.
std::string focused_name(Window& window, App& app, const std::vector<Named>& handles)
{
    auto focused = window.focused(app);
    for (const Named& named : handles)
        if (focused && *focused == named.handle)
            return named.name;
    return focused ? "?" : "none";
}

TEST(Focus, TabOrderIsPositiveIndicesThenZeroInPaintOrder)
{
    Harness h;
    App& app = h.app.app();
    std::vector<Named> handles;
    auto add = [&](std::string name) { handles.push_back({ std::move(name), app.focus_handle() }); };
    add("zero-a");
    add("minus");
    add("two");
    add("one");
    add("zero-b");
    add("skipped");
    // Leaves "one" (1), "two" (2) and the two zeros, in the order they were added, as tab stops. A
    // negative index and a cleared tab stop both take a button out of the Tab order.
    handles[1].handle.tab_index(-1);
    handles[2].handle.tab_index(2);
    handles[3].handle.tab_index(1);
    handles[5].handle.tab_stop(false);
    h.open([&handles](Log log) { return buttons(handles, log); });
    Window& window = h.window->window();

    std::vector<std::string> forward, backward;
    // Five steps over four stops, so the last step shows the wrap back to the first stop.
    for (int step = 0; step < 5; ++step) {
        window.focus_next();
        forward.push_back(focused_name(window, app, handles));
    }
    // Without a focus, focus_prev must start from the last stop. Had the focus stayed on "one",
    // the first step back would not show that.
    window.blur();
    for (int step = 0; step < 5; ++step) {
        window.focus_prev();
        backward.push_back(focused_name(window, app, handles));
    }
    EXPECT_EQ(forward, (std::vector<std::string> { "one", "two", "zero-a", "zero-b", "one" }));
    EXPECT_EQ(backward, (std::vector<std::string> { "zero-b", "zero-a", "two", "one", "zero-b" }));

    // Skipped by Tab, reached by a press; a press elsewhere keeps the focus.
    h.window->click(h.center("minus"));
    EXPECT_EQ(focused_name(window, app, handles), "minus");
    // "minus" has no place in the Tab order, so the next move starts again at the first stop.
    window.focus_next();
    EXPECT_EQ(focused_name(window, app, handles), "one");
    // Six buttons of 40 px end at x = 240 and y = 40, so this press hits only the row, which has
    // no handle in this test.
    h.window->click({ 390, 290 });
    EXPECT_EQ(focused_name(window, app, handles), "one");
}

TEST(Focus, FocusVisibleAfterKeyboardMovesUntilAPress)
{
    Harness h;
    App& app = h.app.app();
    std::vector<Named> handles { { "a", app.focus_handle() }, { "b", app.focus_handle() } };
    FocusHandle row = app.focus_handle();
    // Keeps the row out of the Tab order, so that the first focus_next lands on "a". The row can
    // still hold the focus and still tracks whether the focus is inside it.
    row.tab_stop(false);
    h.open([&handles, row](Log log) { return buttons(handles, log, row); });
    Window& window = h.window->window();
    // Draws before reading, since the style found belongs to the last frame and would otherwise
    // show the state before the latest move. The background must hold a plain colour, or std::get
    // throws.
    auto style = [&](std::string_view id) {
        h.window->draw();
        auto probe = h.window->find(id);
        return std::pair { std::get<Color>(probe->style().background), probe->style().border_color };
    };
    const Color white = rgb(0xffffff), red = rgb(0xff0000), green = rgb(0x00ff00), blue = rgb(0x0000ff);

    EXPECT_EQ(h.window->find("row")->style().border_color, TRANSPARENT_BLACK);
    window.focus_next(); // keyboard: focus and focus-visible
    EXPECT_EQ(style("a"), std::pair(red, blue));
    EXPECT_EQ(h.window->find("row")->style().border_color, green); // focus is inside the row
    h.window->mouse_move(h.center("a")); // hover wins over focus-visible
    EXPECT_EQ(style("a"), std::pair(green, blue));
    // Press and release are sent apart from any click helper; the press is what moves the focus to
    // "b" and ends focus-visible.
    h.window->mouse_down(h.center("b"));
    h.window->mouse_up(h.center("b"));
    EXPECT_EQ(focused_name(window, app, handles), "b");
    // Takes the pointer off "b", whose green hover background would otherwise hide whether
    // focus-visible is on.
    h.window->mouse_move({ 390, 290 });
    EXPECT_EQ(style("b"), std::pair(white, blue)); // focused by a press: not visible
    EXPECT_EQ(style("a"), std::pair(white, TRANSPARENT_BLACK));
    EXPECT_FALSE(window.is_focus_visible());

    // Focus moved by a key handler counts as keyboard navigation; programmatic focus does not.
    window.focus(handles[0].handle);
    EXPECT_FALSE(window.is_focus_visible());
    // Moves the focus while a keystroke is being handled, which is what makes it count as keyboard
    // navigation. The subscription is held in a local so that it lasts past the key press below.
    Subscription interceptor = app.intercept_keystrokes([&](const KeystrokeEvent&, Window& w, App& cx) {
        handles[1].handle.focus(w);
        cx.stop_propagation();
    });
    h.window->key("right");
    EXPECT_EQ(focused_name(window, app, handles), "b");
    EXPECT_EQ(style("b"), std::pair(red, blue));
}

TEST(Focus, AStatelessBuilderFocusesByElementId)
{
    // The scene is built afresh each frame and holds no handles: each element's focus lives under its id,
    // unless the element is given a handle of the view's own.
    Harness h;
    FocusHandle held = h.app.app().focus_handle();
    // Set on the handle, against the true that the "held" cell passes to focusable below. The
    // handle's setting wins, which is why Tab later goes from "later" straight back to "first".
    held.tab_stop(false);
    h.open([held](Log) {
        auto cell = [](const char* id, int tab_index, bool tab_stop) {
            return div()
                .id(std::string(id))
                .w(px(40))
                .h(px(40))
                .focusable(tab_index, tab_stop)
                .focus([](Style& s) { s.border_color(rgb(0x0000ff)); });
        };
        return div()
            .id("row")
            .flex()
            .flex_row()
            .child(cell("later", 0, true))
            .child(cell("skipped", 0, false))
            .child(cell("first", 1, true))
            .child(cell("held", 0, true).track_focus(held));
    });
    Window& window = h.window->window();
    // Reads the focus from the drawn borders, because the test has no handles for the cells that
    // focus by id. It collects every match, so two cells showing focus at once would fail the
    // comparison.
    auto focused = [&] {
        h.window->draw();
        std::vector<std::string> ids;
        for (const char* id : { "later", "skipped", "first", "held" })
            if (h.window->find(id)->style().border_color == rgb(0x0000ff))
                ids.push_back(id);
        return ids;
    };
    using Ids = std::vector<std::string>;

    window.focus_next();
    EXPECT_EQ(focused(), Ids { "first" });
    EXPECT_EQ(focused(), Ids { "first" }) << "a rebuilt frame keeps the handle";
    // Index 1 came first; the zeros follow, and "later" is the only one of them that is a tab
    // stop.
    window.focus_next();
    EXPECT_EQ(focused(), Ids { "later" });
    window.focus_next();
    EXPECT_EQ(focused(), Ids { "first" }) << "cells that are no tab stops are passed over";
    // A cleared tab stop only hides a cell from Tab; a press can still focus it.
    h.window->click(h.center("skipped"));
    EXPECT_EQ(focused(), Ids { "skipped" });
    held.focus(window);
    EXPECT_EQ(focused(), Ids { "held" });
}

/// outer (focusable) > { a, b } and c beside it; logs every focus event of every handle.
struct Nest {
    // Draws nothing. It is an entity only because the focus listeners are registered through an
    // entity's context, and it keeps their subscriptions for as long as it lives.
    struct Recorder : Render<Recorder> {
        AnyElement render(Window&, Context<Recorder>&) override { return empty(); }
        std::vector<Subscription> subscriptions;
    };
    // Declared first and so destroyed last: the handles and the recorder come from this harness's
    // app and go before it does.
    Harness h;
    std::map<std::string, FocusHandle> handles;
    std::optional<Entity<Recorder>> recorder;
    // Read by the scene builder on each build, so a change shows at the next draw.
    bool show_b = true;

    Nest()
    {
        App& app = h.app.app();
        for (const char* name : { "outer", "a", "b", "c" })
            handles.emplace(name, app.focus_handle());
        // The builder keeps a pointer to this object and reads its handles and show_b at every
        // build, so a Nest must stay where it was constructed.
        h.open([this](Log) {
            auto leaf = [&](const char* name) {
                return div().id(std::string(name)).size(px(20)).track_focus(handles.at(name));
            };
            return div()
                .id("root")
                .size_full()
                .child(div()
                           .id("outer")
                           .track_focus(handles.at("outer"))
                           .child(leaf("a"))
                           .when(show_b, [&](Div d) { return d.child(leaf("b")); }))
                .child(leaf("c"));
        });
        Window& window = h.window->window();
        recorder = app.new_entity<Recorder>([&](Context<Recorder>& cx) {
            Recorder state;
            for (auto& [name, handle] : handles) {
                // Two steps: the outer lambda fixes the handle's name, the inner one adds the kind
                // of event. The name is copied because the listeners outlive this loop.
                auto log = [log = h.log, name = name](const char* what) {
                    return [log, what, name](Recorder&, Window&, Context<Recorder>&) {
                        log->push_back(std::string(what) + " " + name);
                    };
                };
                state.subscriptions.push_back(cx.on_focus(handle, window, log("focus")));
                state.subscriptions.push_back(cx.on_blur(handle, window, log("blur")));
                state.subscriptions.push_back(cx.on_focus_in(handle, window, log("in")));
                state.subscriptions.push_back(cx.on_focus_out(handle, window, log("out")));
            }
            return state;
        });
    }
};

TEST(Focus, FocusAndBlurOfHandlesAndFocusInAndOutOfSubtrees)
{
    Nest n;
    Window& window = n.h.window->window();
    struct Case {
        const char* focus;
        std::vector<std::string> log;
    };
    // The cases run in order, each starting from the focus the last one left. From "a" to "b" the
    // focus stays inside "outer", which therefore logs nothing; from "b" to "outer" it also stays
    // inside, so "outer" gets its focus event but no "in". Focusing "c" again changes nothing and
    // logs nothing.
    const Case cases[] = {
        { "a", { "focus a", "in outer", "in a" } },
        { "b", { "blur a", "out a", "focus b", "in b" } },
        { "outer", { "blur b", "out b", "focus outer" } },
        { "c", { "blur outer", "out outer", "focus c", "in c" } },
        { "c", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        window.focus(n.handles.at(c.focus));
        // Taking the log also empties it, so each case sees only its own events.
        EXPECT_EQ(n.h.take(), c.log);
    }
    window.blur();
    EXPECT_EQ(n.h.take(), (std::vector<std::string> { "blur c", "out c" }));
}

TEST(Focus, AFocusedElementNotPaintedKeepsFocusUntilItIs)
{
    Nest n;
    Window& window = n.h.window->window();
    n.show_b = false;
    // A frame without "b" has to be drawn first, or the last frame would still place "b" inside
    // "outer" and the "in outer" event would come at once.
    n.h.window->draw();
    window.focus(n.handles.at("b"));
    EXPECT_EQ(n.h.take(), (std::vector<std::string> { "focus b", "in b" })); // its place is not known yet
    EXPECT_TRUE(n.handles.at("b").is_focused(window));
    EXPECT_FALSE(n.handles.at("outer").contains_focused(window, n.h.app.app()));
    n.show_b = true;
    n.h.window->draw();
    // The draw that places "b" under "outer" delivers only the event still owed to the ancestor;
    // "b" itself is not told a second time.
    EXPECT_EQ(n.h.take(), (std::vector<std::string> { "in outer" }));
    EXPECT_TRUE(n.handles.at("outer").contains_focused(window, n.h.app.app()));
    EXPECT_TRUE(n.handles.at("b").within_focused(window, n.h.app.app()));
    // The two queries look in opposite directions: contains_focused asks about the focus at or
    // below a handle, within_focused about the focus at or above it. With the focus on "outer",
    // its child "b" is within it and its sibling "c" is not.
    window.focus(n.handles.at("outer"));
    EXPECT_TRUE(n.handles.at("b").within_focused(window, n.h.app.app()));
    EXPECT_FALSE(n.handles.at("c").within_focused(window, n.h.app.app()));
}

TEST(Focus, DeferredFocusLandsAfterTheCurrentUpdate)
{
    Nest n;
    Window& window = n.h.window->window();
    App& app = n.h.app.app();
    std::vector<std::string> seen;
    // Looks at the focus twice: inside the update, where the deferred call must not have run yet,
    // and right after the update returns, where it must have.
    n.recorder->update(app, [&](Nest::Recorder&, Context<Nest::Recorder>& cx) {
        window.defer(cx, [&](Window& w, App&) { n.handles.at("c").focus(w); });
        seen.push_back(n.handles.at("c").is_focused(window) ? "focused" : "not yet");
    });
    seen.push_back(n.handles.at("c").is_focused(window) ? "focused" : "not yet");
    EXPECT_EQ(seen, (std::vector<std::string> { "not yet", "focused" }));
    EXPECT_EQ(n.h.take(), (std::vector<std::string> { "focus c", "in c" }));
}

TEST(Focus, EnterOrSpaceClicksTheFocusedElement)
{
    Harness h;
    App& app = h.app.app();
    std::vector<Named> handles { { "a", app.focus_handle() }, { "b", app.focus_handle() } };
    h.open([&handles](Log log) { return buttons(handles, log); });
    Window& window = h.window->window();
    // The result tells whether the key was handled; without a focused element there is nothing for
    // Enter to click.
    EXPECT_FALSE(h.window->key("enter")); // nothing focused
    window.focus(handles[1].handle);
    EXPECT_TRUE(h.window->key("enter"));
    EXPECT_TRUE(h.window->key("space"));
    // Neither a modifier with Enter nor an ordinary letter may click. The log is read once at the
    // end, so a stray click from either would show there as an extra entry.
    EXPECT_FALSE(h.window->key("shift-enter"));
    EXPECT_FALSE(h.window->key("a"));
    h.window->click(h.center("a"));
    EXPECT_EQ(h.take(), (std::vector<std::string> { "b keyboard click", "b keyboard click", "a click" }));
}

TEST(KeyDispatch, KeyUpAndModifierChangesReachListenersButNoBinding)
{
    Harness h;
    App& app = h.app.app();
    FocusHandle focus = app.focus_handle();
    ASSERT_TRUE(app.bind_keys({ KeyBinding::make<NoAction>("a") }));
    h.open([focus](Log log) {
        // The key-up listeners sit on the root while the focus is on its child, so they hear the
        // key only because it travels along the focused element's path: down in the capture phase,
        // then back up.
        return div()
            .id("root")
            .size_full()
            .capture_key_up(logger(log, "capture up"))
            .on_key_up([log](const KeyUpEvent& event, Window&, App&) {
                log->push_back("up " + event.keystroke.unparse());
            })
            .child(div().id("inner").track_focus(focus).size(px(10)).on_key_down(
                [log](const KeyDownEvent& event, Window&, App&) {
                    log->push_back(
                        std::string(event.is_held ? "held " : "down ") + event.keystroke.unparse());
                }))
            .child(canvas([](Bounds, Window&, App&) { return 0; },
                [log](Bounds, int&, Window& window, App&) {
                    // Registered on the window while the canvas paints, and called in both phases,
                    // so each modifier change logs two entries. The 0 returned by the first
                    // callback is what arrives here as the unused int.
                    window.on_key_event<ModifiersChangedEvent>(
                        [log](const ModifiersChangedEvent& event, DispatchPhase phase, Window&, App&) {
                            log->push_back(std::string(phase == DispatchPhase::Capture ? "capture" : "bubble")
                                + (event.modifiers.shift ? " shift" : " none"));
                        });
                }));
    });
    // Needed before any key is sent, as the key-down listener is on the inner element and hears
    // keys only while that has the focus.
    h.window->window().focus(focus);
    h.window->key("b");
    h.window->key("b", true);
    h.window->key_up("b");
    h.window->modifiers_changed({ .shift = true });
    h.window->modifiers_changed({});
    EXPECT_EQ(h.take(),
        (std::vector<std::string> { "down b", "held b", "capture up", "up b", "capture shift", "bubble shift",
            "capture none", "bubble none" }));
    // The window keeps the modifiers of the latest change, so releasing shift must leave the empty
    // set.
    EXPECT_EQ(h.window->window().modifiers(), Modifiers {});
}

} // namespace
