// Overlays driven from the keyboard: a command palette over a uniform list, and menus, dialogs and
// popovers reached by real QKeyEvents sent to an offscreen window.
#include "gui/element/elements.hpp"
#include "gui/element/list.hpp"
#include "gui/kit/dialog.hpp"
#include "gui/kit/input.hpp"
#include "gui/kit/popover.hpp"
#include "gui/kit/popup_menu.hpp"
#include "gui/kit/root.hpp"
#include "gui/test/scene.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gui;
using namespace std::chrono_literals;

/// The command palette's shape: a button on the page, and a dialog at priority 250 holding a search
/// input over a uniform list of the entries that contain the query.
class PaletteView : public Render<PaletteView> {
public:
    // page_focus is created with the view, before the first frame, so a test can focus the page
    // button and later compare against the same handle.
    explicit PaletteView(App& app)
        : page_focus(app.focus_handle())
    {
        // "entry 0" to "entry 299": far more rows than fit in the dialog, so the list has to leave
        // most of them unbuilt and has somewhere to scroll.
        for (size_t index = 0; index < 300; ++index)
            entries.push_back("entry " + std::to_string(index));
    }

    // Opening makes a new input entity, so text typed in an earlier session does not come back.
    // The element for it exists only after the next render, which is why a test runs a frame
    // before it types.
    void open(Window& window, Context<PaletteView>& cx)
    {
        // Read before the input takes the focus below; afterwards the window would report the
        // input itself. Only a weak handle is kept, so the palette does not keep alive an element
        // that goes away while it is open.
        if (auto focused = window.focused(cx))
            restore = focused->downgrade();
        input = cx.new_entity<kit::InputState>([&](Context<kit::InputState>& input_cx) {
            return kit::InputState::single_line(window, input_cx);
        });
        window.focus(input->read(cx).focus_handle());
        selection = 0;
        // An empty query is contained in every entry, so with the new input still empty the first
        // render lists all 300.
        query.clear();
        cx.notify();
    }

    // Dropping the input is what closes the palette: render returns the bare page while it has no
    // value. If the remembered handle can no longer be upgraded, the focus is not moved.
    void close(Window& window, Context<PaletteView>& cx)
    {
        input.reset();
        if (auto previous = restore.upgrade())
            window.focus(*previous);
        cx.notify();
    }

    // Moves the selection by one row up or down and wraps at both ends. It counts in the matches
    // of the last render, so a render must have run since the query changed.
    void move(int step, Context<PaletteView>& cx)
    {
        // With no matches there is nothing to select, and the modulo below would divide by zero.
        size_t count = matches.size();
        if (count == 0)
            return;
        // The count is added before the modulo so that a step up from the first row stays
        // positive: with 111 matches, (0 - 1 + 111) % 111 = 110, the last row.
        selection = size_t(int64_t(selection) + step + int64_t(count)) % count;
        scroll.scroll_to_item(selection, ScrollStrategy::Nearest);
        cx.notify();
    }

    // Each render filters the entries again and leaves the result in matches, which move, the row
    // builder and the key handler read. Changes to the text are noticed here by comparison, not by
    // a subscription to the input.
    AnyElement render(Window& window, Context<PaletteView>& cx) override
    {
        Div page = div().id("page").relative().size_full().child(
            div().id("page-button").track_focus(page_focus).size(px(40)).bg(rgb(0x303030)));
        if (!input)
            return page;
        const std::string& text = input->read(cx).text();
        // Only a changed text sends the selection and the list back to the top; a render for
        // another reason, such as a move, keeps both.
        if (text != query) {
            query = text;
            selection = 0;
            scroll.scroll_to_top();
        }
        matches.clear();
        for (size_t index = 0; index < entries.size(); ++index)
            if (entries[index].find(query) != std::string::npos)
                matches.push_back(index);
        // The matches may have shrunk, so the selection is brought back into range. Taking at
        // least 1 before subtracting keeps the unsigned value from wrapping: no matches gives 1 -
        // 1 = 0.
        selection = std::min(selection, std::max<size_t>(matches.size(), 1) - 1);

        Size viewport = window.viewport_size();
        // 8 px stay free on each side until the dialog reaches 720 px. In a window 1280 wide that
        // gives 720, placed at (1280 - 720) / 2 = 280 from the left.
        float width = std::min(std::max(viewport.width - 16, 0.0f), 720.0f);
        // The row builder is handed to the list inside the view's own tree, so it holds the view
        // weakly and not as an owner.
        auto weak = cx.weak_entity();
        // Builds only the rows the list asks for and notes each of them in built. The vector is
        // shared by pointer because the builder sees the view as const.
        auto rows = [weak, built = built](Range range, Window&, App& app) {
            std::vector<AnyElement> made;
            const PaletteView& self = weak.upgrade()->read(app);
            // The range is half open, and its numbers are rows of matches; the entry shown comes
            // from one more lookup through matches.
            for (size_t row = range.start; row < range.end; ++row) {
                built->push_back(row);
                made.push_back(div()
                                   .id(ElementId("global-search-option", row))
                                   .h(px(58))
                                   .p_x(px(12))
                                   .bg(rgb(row == self.selection ? 0x1d1d21 : 0x17171a))
                                   .child(self.entries[self.matches[row]]));
            }
            return made;
        };
        Div dialog = div()
                         .id("global-search-dialog")
                         .role(Role::Dialog)
                         .absolute()
                         .top(px(54))
                         .left(px(std::max((viewport.width - width) * 0.5f, 8.0f)))
                         .w(px(width))
                         .h(px(std::min(std::max(viewport.height - 70, 0.0f), 620.0f)))
                         .p(px(10))
                         .flex_col()
                         .gap(px(8))
                         .bg(rgb(0x17171a))
                         .occlude()
                         .capture_key_down(cx.listener([](PaletteView& self, const KeyDownEvent& event,
                                                           Window& target, Context<PaletteView>& self_cx) {
                             // The handler is attached in the capture phase, so the dialog sees a
                             // key before the focused input inside it does, and can take the
                             // arrows, Enter and Escape away from it.
                             const std::string& key = event.keystroke.key;
                             // Keys with a modifier held are passed on untouched, so the input
                             // still gets its own shortcuts.
                             if (event.keystroke.modifiers.modified())
                                 return;
                             if (key == "escape")
                                 self.close(target, self_cx);
                             else if (key == "down" || key == "up")
                                 self.move(key == "down" ? 1 : -1, self_cx);
                             else if (key == "enter" && !self.matches.empty())
                                 self.activated.push_back(self.entries[self.matches[self.selection]]);
                             else
                                 return;
                             // Reached only by keys handled above. Any other key, and Enter while
                             // nothing matches, has returned already and goes on to the input.
                             self_cx.stop_propagation();
                         }))
                         .child(div()
                                    .id("global-search-input")
                                    .h(px(38))
                                    .flex_none()
                                    .child(kit::text_input(*input).h(px(38))));
        // The list takes the height the input leaves. The minimum height of zero lets it shrink
        // below its content, without which it would not need to scroll.
        dialog.child(uniform_list("global-search-results", matches.size(), rows)
                         .track_scroll(scroll)
                         .flex_1()
                         .min_h_0());
        // Deferred, so the dialog is painted over the page although it is the page's child.
        return page.child(deferred(dialog).priority(250));
    }

    FocusHandle page_focus;
    std::vector<std::string> entries;
    // For each row of the list, the index of its entry in entries; refilled by every render that
    // shows the palette.
    std::vector<size_t> matches;
    // Has a value exactly while the palette is open.
    std::optional<Entity<kit::InputState>> input;
    WeakFocusHandle restore;
    // The text that matches was last filtered by, kept to tell an edit from a plain redraw.
    std::string query;
    // A row of matches, not an index into entries.
    size_t selection = 0;
    UniformListScrollHandle scroll;
    // Rows the list has asked for, in order and across frames; a test clears it before the frame
    // it wants to look at.
    std::shared_ptr<std::vector<size_t>> built = std::make_shared<std::vector<size_t>>();
    // Entries picked with Enter, oldest first. Picking does not close the palette.
    std::vector<std::string> activated;
};

// Owns the app, its window and the view. The app is declared first and so destroyed last, after
// the window and the entity handle that belong to it.
struct PaletteHarness {
    test::TestApp app;
    std::optional<test::TestWindow> window;
    std::optional<Entity<PaletteView>> view;

    PaletteHarness()
    {
        window = app.open_window({ 1280, 720 }, [&](Window& w, App& cx) {
            view = cx.new_entity<PaletteView>([&](Context<PaletteView>&) { return PaletteView(cx); });
            return kit::Root::wrap(*view, w, cx);
        });
        window->draw();
    }
    // 17 ms is just over one frame at 60 Hz, so a redraw that was asked for takes place.
    void frame() { app.advance(17ms); }
    const PaletteView& read() { return view->read(app.app()); }
    // Changes the view in its own context, as an event handler would, and runs a frame so that the
    // test sees the result rendered.
    template <class F> void update(F&& function)
    {
        view->update(
            app.app(), [&](PaletteView& v, Context<PaletteView>& cx) { function(v, window->window(), cx); });
        frame();
    }
    bool focused(const FocusHandle& handle) { return handle.is_focused(window->window()); }
};

TEST(Palette, KeysMoveTheSelectionAndEscapeGivesFocusBack)
{
    PaletteHarness h;
    // Gives open a focus to remember; the last check of this test looks for it again.
    h.window->window().focus(h.read().page_focus);
    h.frame();
    h.update([](PaletteView& v, Window& w, Context<PaletteView>& cx) { v.open(w, cx); });
    h.frame(); // the input was painted: it holds the focus and takes typing

    ASSERT_TRUE(h.read().input);
    EXPECT_TRUE(h.focused(h.read().input->read(h.app.app()).focus_handle()));
    // 620 px high: 620 - 20 padding - 38 input - 8 gap = 554 px of list, 10 rows of 58 px in view.
    h.read().built->clear();
    // A redraw with nothing changed: built then holds just the rows this one frame asked for.
    h.update([](PaletteView&, Window&, Context<PaletteView>& cx) { cx.notify(); });
    // 554 / 58 is about 9.6, so the tenth row is cut off at the bottom but still has to be built.
    EXPECT_EQ(*h.read().built, (std::vector<size_t> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));

    // Typing reaches the input inside the palette, and the list follows the query.
    h.window->type("y 1");
    h.frame();
    EXPECT_EQ(h.read().input->read(h.app.app()).text(), "y 1");
    EXPECT_EQ(h.read().matches.size(), 111u); // 1, 10–19, 100–199
    // The id counts rows of the filtered list, so row 0 is now the first match and no longer
    // "entry 0".
    EXPECT_EQ(h.window->find("global-search-option-0")->text(), "entry 1");

    struct Step {
        const char* key;
        size_t selection;
    };
    const Step steps[] = {
        { "down", 1 },
        { "up", 0 },
        { "up", 110 }, // wraps to the last match, and the list scrolls to it
        { "down", 0 },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        EXPECT_TRUE(h.window->key(step.key));
        h.frame();
        h.frame(); // a scroll request lands in the frame after it was made
        EXPECT_EQ(h.read().selection, step.selection);
        auto row = h.window->find(ElementId("global-search-option", step.selection).text());
        ASSERT_TRUE(row);
        Bounds list = h.window->find("global-search-results")->bounds();
        // Half a pixel of tolerance allows for rounding in the layout; the row must otherwise lie
        // wholly inside the list, not just touch it.
        EXPECT_GE(row->bounds().top(), list.top() - 0.5f);
        EXPECT_LE(row->bounds().bottom(), list.bottom() + 0.5f);
    }
    // The steps above end on row 0, so twelve presses reach row 12, which lies below the ten rows
    // in view and makes the list scroll.
    for (int step = 0; step < 12; ++step)
        h.window->key("down");
    h.frame();
    h.frame();
    EXPECT_EQ(h.read().selection, 12u);
    Bounds list = h.window->find("global-search-results")->bounds();
    // Scrolling down to the nearest place stops as soon as the row fits, with its bottom on the
    // list's bottom: row 12 ends at 13 x 58 = 754, so the list has moved by 754 - 554 = 200 px.
    EXPECT_NEAR(h.window->find("global-search-option-12")->bounds().bottom(), list.bottom(), 0.5f); // nearest
    h.window->key("enter");
    EXPECT_EQ(h.read().activated, std::vector<std::string> { "entry 101" }); // 1, 10–19, 100, 101

    // Escape closes the palette before anything else sees it, and focus is where it was before.
    EXPECT_TRUE(h.window->key("escape"));
    h.frame();
    EXPECT_FALSE(h.read().input);
    EXPECT_FALSE(h.window->find("global-search-dialog"));
    EXPECT_TRUE(h.focused(h.read().page_focus));
}

/// A window with real Qt events: keys and mouse sent to its QWindow.
struct QtHarness {
    // With this option the windows have a native QWindow, the one that key and click send their
    // events to.
    test::TestApp app { test::TestOptions { .qt_windows = true } };
    std::optional<test::TestWindow> window;
    std::optional<Entity<test::SceneView>> scene;

    // build is run again for each render of the scene, so it may read state that the test changes
    // between frames.
    explicit QtHarness(std::function<AnyElement(Window&, App&)> build)
    {
        window = app.open_window({ 400, 300 }, [&](Window& w, App& cx) {
            scene = cx.new_entity<test::SceneView>([&](Context<test::SceneView>&) {
                test::SceneView value;
                value.build = build;
                return value;
            });
            return kit::Root::wrap(*scene, w, cx);
        });
        window->draw();
    }
    /// A Qt window draws when Qt asks it to; the test asks at once.
    void frame()
    {
        app.advance(17ms);
        window->draw();
    }
    // State captured by build changes without the view knowing; the notification makes it render
    // again before the frame is drawn.
    void refresh()
    {
        scene->update(app.app(), [](test::SceneView&, Context<test::SceneView>& cx) { cx.notify(); });
        frame();
    }
    // sendEvent delivers before it returns, so the events can live on the stack. The frame runs
    // only after the release, so handlers for both have run when it draws.
    void key(Qt::Key key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window->native_window(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window->native_window(), &release);
        frame();
    }
    // A left click as Qt reports it: a move to the point first, so that the pointer is there
    // before the press, then press and release. The held buttons include the left one during the
    // press and no longer at the release.
    void click(Point at)
    {
        QWindow* native = window->native_window();
        QPointF point(at.x, at.y);
        for (auto [type, held] : { std::pair(QEvent::MouseMove, Qt::MouseButtons(Qt::NoButton)),
                 std::pair(QEvent::MouseButtonPress, Qt::MouseButtons(Qt::LeftButton)),
                 std::pair(QEvent::MouseButtonRelease, Qt::MouseButtons(Qt::NoButton)) }) {
            QMouseEvent event(type, point, native->mapToGlobal(point), Qt::LeftButton, held, Qt::NoModifier);
            QCoreApplication::sendEvent(native, &event);
        }
        frame();
    }
    bool focused(const FocusHandle& handle) { return handle.is_focused(window->window()); }
};

TEST(QtKeys, MenusMoveOverEnabledItemsAndGiveFocusBack)
{
    // Empty while no menu is open. The builder, the dismiss subscription and the test share it, so
    // each sees at once when another opens or closes the menu.
    auto menu = std::make_shared<std::optional<Entity<kit::PopupMenu>>>();
    auto ran = std::make_shared<std::vector<std::string>>();
    std::optional<FocusHandle> page;
    // build runs once per render, so the page's handle is made only the first time; a new one in
    // each frame would lose the focus the test gave it.
    QtHarness h([menu, &page](Window&, App& app) {
        if (!page)
            page = app.focus_handle();
        Div root = div().size_full().child(div().id("page").track_focus(*page).size(px(40)));
        if (*menu)
            root.child(kit::context_menu_at(**menu, { 60, 40 }));
        return root;
    });
    // Holds every subscription until the test ends, past the call of open that made it.
    std::vector<Subscription> keep;
    auto open = [&] {
        *menu
            = kit::PopupMenu::build(h.window->window(), h.app.app(), [ran](kit::PopupMenu& m, Window&, App&) {
                  m.label("Edit")
                      .item(
                          "Cut", std::nullopt, [ran](Window&, App&) { ran->push_back("cut"); }, true)
                      .item("Copy", std::nullopt, [ran](Window&, App&) { ran->push_back("copy"); })
                      .separator()
                      .item("Paste", std::nullopt, [ran](Window&, App&) { ran->push_back("paste"); });
              });
        // The scene plays the part of the menu's owner: the menu only announces that it wants to
        // go, and the subscriber removes it.
        keep.push_back(h.scene->update(h.app.app(), [&](test::SceneView&, Context<test::SceneView>& cx) {
            return cx.subscribe<kit::DismissEvent>(**menu,
                [menu](test::SceneView&, Entity<kit::PopupMenu>, const kit::DismissEvent&,
                    Context<test::SceneView>& scene_cx) {
                    // Without its entity the builder leaves the menu out, and the notification
                    // makes that show in the next frame.
                    menu->reset();
                    scene_cx.notify();
                });
        }));
        h.refresh();
    };
    // The page must have the focus before the menu opens, as that is where it has to return.
    h.window->window().focus(*page);
    open();
    EXPECT_TRUE(h.focused((*menu)->read(h.app.app()).focus_handle()));

    // Down skips the label, the disabled item and the separator; the selection wraps both ways.
    struct Step {
        Qt::Key key;
        // Counts every row of the menu, selectable or not: label 0, Cut 1, Copy 2, separator 3,
        // Paste 4.
        size_t selected;
    };
    // From no selection Down goes to Copy (2), then Paste (4), and wraps to Copy; Up wraps back to
    // Paste and then returns to Copy, which Return runs below.
    for (auto [key, selected] : { Step { Qt::Key_Down, 2 }, Step { Qt::Key_Down, 4 },
             Step { Qt::Key_Down, 2 }, Step { Qt::Key_Up, 4 }, Step { Qt::Key_Up, 2 } }) {
        h.key(key);
        ASSERT_TRUE(*menu);
        EXPECT_EQ((*menu)->read(h.app.app()).selected(), selected);
    }
    h.key(Qt::Key_Return);
    EXPECT_EQ(*ran, std::vector<std::string> { "copy" });
    EXPECT_FALSE(*menu);
    EXPECT_TRUE(h.focused(*page));

    open();
    h.key(Qt::Key_Escape);
    EXPECT_FALSE(*menu);
    // Still the one run from before: Escape dismissed the menu without running an item.
    EXPECT_EQ(ran->size(), 1u);
    EXPECT_TRUE(h.focused(*page));

    // Enter with nothing selected runs nothing and keeps the menu.
    open();
    // Key_Enter is the keypad's key, Key_Return the main one; the menu has to know both.
    h.key(Qt::Key_Enter);
    EXPECT_TRUE(*menu);
    EXPECT_EQ(ran->size(), 1u);

    // A press outside on nothing focusable dismisses it and focus is where it was; one on a focusable
    // element leaves focus there.
    h.click({ 300, 250 });
    EXPECT_FALSE(*menu);
    EXPECT_TRUE(h.focused(*page));
    // With no focus to give back, the page can only end up focused below because the press itself
    // put the focus there.
    h.window->window().blur();
    open();
    h.click({ 20, 20 }); // the page's own focusable element
    EXPECT_FALSE(*menu);
    EXPECT_TRUE(h.focused(*page));
}

TEST(QtKeys, DialogsConfirmWithEnterAndCloseWithEscape)
{
    struct Case {
        const char* name;
        // What the confirm handler returns; false keeps the dialog from closing.
        bool allow_ok;
        bool keyboard_close;
        Qt::Key key;
        // The calls expected, in order. The scene goes on building the dialog whatever it reports,
        // so this log and not the picture tells what happened.
        std::vector<std::string> log;
    };
    const Case cases[] = {
        { "Enter confirms", true, true, Qt::Key_Return, { "ok", "close" } },
        { "a vetoed confirm stays open", false, true, Qt::Key_Return, { "ok" } },
        { "Escape asks to close", true, true, Qt::Key_Escape, { "close" } },
        { "Escape does nothing without keyboard close", true, false, Qt::Key_Escape, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<std::vector<std::string>>();
        std::optional<FocusHandle> focus;
        // The builder refers to focus and c directly; the harness is declared after them and so is
        // gone before they are.
        QtHarness h([&, log](Window&, App& app) {
            if (!focus)
                focus = app.focus_handle();
            return AnyElement(div().size_full().child(kit::dialog(*focus)
                                                          .keyboard_close(c.keyboard_close)
                                                          .on_ok([log, allow = c.allow_ok](Window&, App&) {
                                                              log->push_back("ok");
                                                              return allow;
                                                          })
                                                          .on_open_change([log](bool open, Window&, App&) {
                                                              log->push_back(open ? "open" : "close");
                                                          })
                                                          .child(div().size(px(100)))));
        });
        h.frame();
        EXPECT_TRUE(h.focused(*focus)); // the dialog took focus when it appeared
        h.key(c.key);
        EXPECT_EQ(*log, c.log);
    }

    // Without a confirm handler Enter reaches the focused control inside: here a button it clicks.
    auto clicks = std::make_shared<int>(0);
    // The handle sits on the button inside, not on the dialog, which is given neither a handle nor
    // a confirm handler here.
    std::optional<FocusHandle> button;
    QtHarness h([&, clicks](Window&, App& app) {
        if (!button)
            button = app.focus_handle();
        return AnyElement(div().size_full().child(
            kit::dialog().child(div().id("ok").track_focus(*button).size(px(60)).on_click(
                [clicks](const ClickEvent&, Window&, App&) { ++*clicks; }))));
    });
    h.frame();
    h.click(h.window->find("ok")->center()); // a press focuses the button
    EXPECT_EQ(*clicks, 1);
    EXPECT_TRUE(h.focused(*button));
    // The button has the focus from the click, so this second click can only come from the key.
    h.key(Qt::Key_Return);
    EXPECT_EQ(*clicks, 2);
}

TEST(QtKeys, PopoversTakeFocusAndEscapeGivesItToTheTrigger)
{
    // One value for each change the popover reports: true when it opens, false when it closes.
    auto changes = std::make_shared<std::vector<bool>>();
    QtHarness h([changes](Window&, App&) {
        return AnyElement(div().size_full().p(px(20)).child(
            kit::popover("more")
                .trigger([](bool open) {
                    return AnyElement(div().id("more-button").size(px(30)).child(open ? "x" : "+"));
                })
                .content([](Window&, App&) { return AnyElement(div().id("more-panel").size(px(80))); })
                .on_open_change([changes](bool open, Window&, App&) { changes->push_back(open); })));
    });
    h.click(h.window->find("more-button")->center());
    h.frame();
    ASSERT_TRUE(h.window->find("more-panel"));
    // The focus while the panel is open, kept to show below that it really moved on when the panel
    // closed.
    auto focused = h.window->window().focused(h.app.app());
    ASSERT_TRUE(focused);
    h.key(Qt::Key_Escape);
    h.frame();
    EXPECT_FALSE(h.window->find("more-panel"));
    EXPECT_EQ(*changes, (std::vector<bool> { true, false }));
    // Focus went to the trigger: Enter there opens the popover again.
    auto after = h.window->window().focused(h.app.app());
    ASSERT_TRUE(after);
    // Having some focus is not enough: it must not be the one the panel held.
    EXPECT_NE(after->id(), focused->id());
    h.key(Qt::Key_Return);
    h.frame();
    EXPECT_TRUE(h.window->find("more-panel"));
}

} // namespace
