/*
 * Exercises the widget kit through a simulated application: tooltips, toasts, prompts, popovers,
 * menus, dialogs, scrollbars, a switch, a code view and a palette-like overlay. Most tests hand a
 * build function to a harness, which opens a window around it and draws the first frame. The test
 * then sends pointer or key input, advances a test clock, and looks elements up by id or text to
 * check bounds, state and sometimes pixels. Build functions read shared pointers that the test
 * also holds, so after changing such a value a test must have the view rebuilt before the change
 * shows.
 */
#include "gui/element/elements.hpp"
#include "gui/element/list.hpp"
#include "gui/kit/code_view.hpp"
#include "gui/kit/dialog.hpp"
#include "gui/kit/popover.hpp"
#include "gui/kit/popup_menu.hpp"
#include "gui/kit/root.hpp"
#include "gui/kit/scrollbar.hpp"
#include "gui/kit/switch.hpp"
#include "gui/kit/theme.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/test/scene.hpp"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gui;
using namespace std::chrono_literals;
using Log = std::shared_ptr<std::vector<std::string>>;

using Scene = test::SceneView;

/// A window whose view is built inline, inside the kit root.
struct KitHarness {
    // Declared first, so it is destroyed last: members go in reverse order, and the window and the
    // scene handle below both come from this app.
    test::TestApp app;
    std::optional<test::TestWindow> window;
    Log log = std::make_shared<std::vector<std::string>>();
    std::optional<Entity<Scene>> scene;

    // Opens the window, creates the scene inside the open callback and returns it wrapped in the
    // kit root, which the toasts and prompts depend on. The scene keeps its own copy of the build
    // function, so a caller may pass a temporary lambda; whatever that lambda captures by
    // reference must still outlive the harness.
    KitHarness(std::function<AnyElement(Window&, App&)> build, Size size = { 400, 300 },
        test::TestOptions options = {})
        : app(options)
    {
        window = app.open_window(size, [&](Window& w, App& cx) {
            // The scene handle is stored in the harness as well as given to the root, so that a
            // test can later update or notify the very view that is on screen.
            scene = cx.new_entity<Scene>([&](Context<Scene>&) {
                Scene value;
                value.build = build;
                return value;
            });
            return kit::Root::wrap(*scene, w, cx);
        });
        // Draws once before the constructor returns, so a test can look up elements and bounds
        // straight away without running a frame first.
        window->draw();
    }
    /// Draws what a notify or an event asked for, as the frame clock would.
    void frame() { app.advance(17ms); }
    // Marks the scene as changed and then runs a frame. Tests call it after writing to a shared
    // value, because a plain write through a shared pointer tells the view nothing.
    void refresh()
    {
        scene->update(app.app(), [](Scene&, Context<Scene>& cx) { cx.notify(); });
        frame();
    }
    // Looks up an element that has to exist. A missing one records a failure naming the id and
    // yields empty bounds, so the test goes on; ASSERT is no option here because it returns
    // without a value, which a function returning Bounds does not allow.
    Bounds bounds(std::string_view id) const
    {
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? probe->bounds() : Bounds {};
    }
    std::vector<std::string> take() { return std::exchange(*log, {}); }
};

// Brackets the show delay rather than measuring it: there is nothing at 400 ms, and the text is
// there at 520 ms. It then checks the two ways of hiding, a press and the pointer leaving, and
// that leaving and coming back starts a new showing.
TEST(Tooltips, HoverTooltipAppearsAfterTheDelayAndHidesOnAPress)
{
    KitHarness h([](Window&, App&) {
        return div().size_full().child(
            div().id("button").absolute().left(px(40)).top(px(40)).size(px(60)).tooltip(
                kit::tooltip("Open the file")));
    });
    h.window->mouse_move({ 60, 60 });
    h.app.advance(400ms);
    EXPECT_FALSE(h.window->find_text("Open the file"));
    h.app.advance(120ms);
    auto text = h.window->find_text("Open the file");
    ASSERT_TRUE(text);
    // With the pointer at y 60, the text has to start between 80 and 92.
    EXPECT_GT(text->bounds.top(), 60 + 20); // below the pointer
    EXPECT_LT(text->bounds.top(), 60 + 20 + 12);

    h.window->mouse_down({ 60, 60 });
    h.window->mouse_up({ 60, 60 });
    h.frame();
    EXPECT_FALSE(h.window->find_text("Open the file"));
    h.app.advance(2s); // no second showing while the pointer stays
    EXPECT_FALSE(h.window->find_text("Open the file"));

    // After a press the tooltip stays away while the pointer rests on the button, so the pointer
    // has to leave and re-enter before the next wait can show it.
    h.window->mouse_move({ 300, 250 });
    h.window->mouse_move({ 61, 61 });
    h.app.advance(600ms);
    EXPECT_TRUE(h.window->find_text("Open the file"));
    h.window->mouse_move({ 300, 250 }); // leaving hides it
    h.frame();
    EXPECT_FALSE(h.window->find_text("Open the file"));
}

// The pointer sits at y 270 in a 300 px high window, which leaves 30 px below it. That is too
// little for several lines, so the tooltip has to go above: its text must lie between y 8 and y
// 262.
TEST(Tooltips, ALongTooltipWrapsInsideItsSurfaceAboveAPointerNearTheBottom)
{
    // A string literal lives for the whole program, so the build lambda can capture the bare
    // pointer and make a fresh string at each build.
    const char* words
        = "The saved canvas could not be read (the file is 16777353 bytes). It is left as it is, "
          "and changes made now are not saved.";
    KitHarness h(
        [words](Window&, App&) -> AnyElement {
            return div().size_full().child(
                div().id("mark").absolute().left(px(40)).top(px(260)).size(px(20)).tooltip(
                    kit::tooltip(SharedString(std::string(words)))));
        },
        { 800, 300 });
    h.window->mouse_move({ 50, 270 });
    h.app.advance(600ms);
    auto text = h.window->find_text("The saved canvas");
    ASSERT_TRUE(text);
    EXPECT_GT(text->bounds.size.height, 30.0f) << "wrapped over several lines";
    EXPECT_GE(text->bounds.top(), 8.0f);
    EXPECT_LE(text->bounds.bottom(), 270.0f - 8.0f) << "every line above the pointer, none past the window";
}

TEST(Tooltips, KitTooltipKinds)
{
    // One way of building a tooltip, with the texts that must appear and the number of lines the
    // first of them takes up.
    struct Case {
        const char* name;
        TooltipBuilder builder;
        std::vector<std::string> texts;
        int lines;
    };
    Case cases[] = {
        { "plain", kit::tooltip("Search"), { "Search" }, 1 },
        { "multi-line", kit::tooltip("First line\nSecond line"), { "First line\nSecond line" }, 2 },
        { "shortcut chip", kit::tooltip("Search and commands", "Ctrl+K"), { "Search and commands", "Ctrl+K" },
            1 },
        { "a view", kit::tooltip_view([](Window&, App&) { return AnyElement("custom"); }), { "custom" }, 1 },
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto builder = c.builder;
        // Each case gets a window of its own, so the pointer enters the target anew and no tooltip
        // is left over from the case before.
        KitHarness h([builder](Window&, App&) {
            return div().size_full().child(div().id("target").size(px(50)).tooltip(builder));
        });
        h.window->mouse_move({ 10, 10 });
        h.app.advance(600ms);
        // These checks are ASSERTs because the lines below dereference the lookups without testing
        // them again.
        for (const std::string& text : c.texts)
            ASSERT_TRUE(h.window->find_text(text)) << text;
        // A line is 14 * 1.4 = 19.6 px high, so one line gives 19.6 and two give 39.2. The
        // tolerance of 1 px is far smaller than a line, so a wrongly wrapped title fails.
        EXPECT_NEAR(h.window->find_text(c.texts[0])->bounds.size.height, 14 * 1.4f * float(c.lines), 1);
        if (c.texts.size() == 2) { // the chip comes after the title, 10 px and its padding apart
            EXPECT_GE(h.window->find_text(c.texts[1])->bounds.left(),
                h.window->find_text(c.texts[0])->bounds.right() + 10);
        }
    }
}

// A tooltip requested through the window needs neither hover nor delay and takes precedence over a
// hover tooltip. The request is made again whenever the layer runs, so a redraw picks up a moved
// anchor, while the check can withdraw the tooltip between requests.
TEST(Tooltips, WindowTooltipShowsAtOnceWinsAndObeysItsCheck)
{
    auto allowed = std::make_shared<bool>(true);
    auto anchor = std::make_shared<Point>(Point { 200, 100 });
    KitHarness h([allowed, anchor](Window&, App&) {
        return div()
            .size_full()
            .child(div().id("hovered").size(px(300)).tooltip(kit::tooltip("hover tooltip")))
            .child(measure_layer([allowed, anchor](Bounds, Window& window, App&) {
                // Without this early return, the redraw after the check has failed would simply
                // request the tooltip again.
                if (!*allowed)
                    return;
                window.request_tooltip({ .anchor = *anchor,
                    .build = kit::tooltip("window tooltip"),
                    .check = [allowed](Window&, App&) { return *allowed; } });
            }));
    });
    auto text = h.window->find_text("window tooltip");
    ASSERT_TRUE(text); // the first frame, no delay
    EXPECT_NEAR(text->bounds.center().x, 200, 1);
    EXPECT_NEAR(text->bounds.top(), 100 + 4 + 1 + 5, 1); // 4 px below, inside the border and padding
    // The pointer rests on the hovered element past its delay, so its tooltip is due as well; the
    // checks below show that it is held back and not merely late.
    h.window->mouse_move({ 20, 20 });
    h.app.advance(600ms);
    EXPECT_TRUE(h.window->find_text("window tooltip"));
    EXPECT_FALSE(h.window->find_text("hover tooltip")); // the window tooltip wins

    // Near the window's edge it stays 8 px inside.
    *anchor = { 395, 295 };
    // The anchor is 5 px from the right and bottom edges, so placing the tooltip below and centred
    // on it would run outside. The text must end by x 392 and y 292 instead.
    h.refresh();
    text = h.window->find_text("window tooltip");
    ASSERT_TRUE(text);
    EXPECT_LE(text->bounds.right(), 400 - 8);
    EXPECT_LE(text->bounds.bottom(), 300 - 8);

    // The check says no after an input event: gone at the next frame, and the hover tooltip shows.
    *allowed = false;
    // A one pixel move is enough, since what matters is that an input event arrives. The pointer
    // is still on the hovered element, so the hover tooltip can take over without another full
    // delay.
    h.window->mouse_move({ 21, 21 });
    h.frame();
    EXPECT_FALSE(h.window->find_text("window tooltip"));
    EXPECT_TRUE(h.window->find_text("hover tooltip"));
}

// Follows a stack of toasts through its limit, its layout, its timed expiry and its closing by
// click. Toast ids count up from 1 in the order of pushing, so the sixth push leaves ids 2 to 6 on
// screen and the later extra push gets id 7.
TEST(Toasts, StackAtTheTopRightAndExpire)
{
    KitHarness h([](Window&, App&) { return div().size_full(); }, { 600, 400 });
    // Pushes a toast with a red icon. Unless told otherwise it lives for 4 s, which the timing
    // steps below rely on.
    auto push = [&](std::string text, std::chrono::nanoseconds lifetime = 4s) {
        kit::push_notification(h.window->window(), h.app.app(),
            { SharedString(text), "icons/circle.svg", rgb(0xff0000), lifetime });
    };
    for (int index = 1; index <= 6; ++index)
        push("note " + std::to_string(index));
    h.frame();
    EXPECT_FALSE(h.window->find_text("note 1")); // at most five: the oldest went
    std::vector<Bounds> stack;
    for (int index = 2; index <= 6; ++index) {
        auto text = h.window->find_text("note " + std::to_string(index));
        ASSERT_TRUE(text);
    }
    // Collects the boxes from oldest to newest. The checks that follow expect the oldest on top at
    // y 46 and the next ones below it, 8 px apart and 12 px from the right edge.
    for (uint64_t id = 2; id <= 6; ++id)
        stack.push_back(h.bounds(ElementId("toast", id).text()));
    EXPECT_FLOAT_EQ(stack.front().top(), 46);
    for (size_t index = 0; index < stack.size(); ++index) {
        EXPECT_FLOAT_EQ(stack[index].right(), 600 - 12);
        if (index > 0) {
            EXPECT_FLOAT_EQ(stack[index].top(), stack[index - 1].bottom() + 8);
        }
    }
    // The icon is tinted with its colour.
    QImage image = h.window->render_image(1);
    Bounds first = stack.front();
    // Samples 20 px in from the toast's left edge at mid-height, where the icon is drawn. Window
    // coordinates index the image directly because it is rendered at scale 1.
    QColor icon = image.pixelColor(int(first.left() + 12 + 8), int(first.center().y));
    EXPECT_GT(icon.red(), 200);
    EXPECT_LT(icon.green(), 60);

    // Hovering pauses the lifetime; a click closes at once.
    h.window->mouse_move(stack.front().center());
    // Ten seconds are well over the 4 s lifetime, so the toasts without the pointer expire while
    // the hovered one stays.
    h.app.advance(10s);
    EXPECT_TRUE(h.window->find_text("note 2"));
    EXPECT_FALSE(h.window->find_text("note 3"));
    h.window->mouse_move({ 10, 300 });
    // Just one 17 ms frame ran before the hover, so close to 4 s are still due once the pointer
    // leaves. The toast must therefore survive 3900 ms and be gone after 4100 ms.
    h.app.advance(3900ms);
    EXPECT_TRUE(h.window->find_text("note 2"));
    h.app.advance(200ms);
    EXPECT_FALSE(h.window->find_text("note 2"));

    // A 60 s lifetime rules out expiry, so the click alone can explain why the toast disappears.
    push("click me", 60s);
    h.frame();
    h.window->click(h.bounds(ElementId("toast", 7).text()).center());
    h.frame();
    EXPECT_FALSE(h.window->find_text("click me"));
}

// Opens a scene without the kit root, so there is nothing to display toasts or prompts. A toast
// vanishes without an error, and a prompt answers at once as dismissed instead of leaving its
// caller waiting for good.
TEST(Toasts, AWindowWithoutTheKitRootDropsThem)
{
    test::TestApp app;
    auto window
        = test::open_scene(app, { 300, 200 }, [](Window&, App&) { return AnyElement(div().size_full()); });
    kit::push_notification(window.window(), app.app(), { "lost" });
    window.draw();
    EXPECT_FALSE(window.find_text("lost"));
    auto answer = kit::prompt(window.window(), app.app(), kit::PromptLevel::Info, "t", "d", { "A", "B" });
    ASSERT_TRUE(answer.is_ready());
    // A dismissed prompt reports the number of answers, one past the last index: 2 for the answers
    // A and B.
    EXPECT_EQ(answer.await_resume(), 2u);
}

// The element beneath fills the window and fails the test if it is ever clicked, so each click
// below also proves that the prompt swallows input, inside its box and outside.
TEST(Prompts, AnswerByClickAndBlockWhatIsBeneath)
{
    KitHarness h([](Window&, App&) {
        return div().size_full().child(div().id("beneath").size_full().on_click(
            [](const ClickEvent&, Window&, App&) { ADD_FAILURE() << "a click went under the prompt"; }));
    });
    auto answer = kit::prompt(h.window->window(), h.app.app(), kit::PromptLevel::Critical,
        "Delete the canvas?", "This cannot be undone.", { "Delete", "Cancel" });
    h.frame();
    EXPECT_FALSE(answer.is_ready());
    auto prompt = h.window->find("prompt-1");
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->role(), int(Role::AlertDialog));
    EXPECT_EQ(prompt->label(), "Delete the canvas?");
    EXPECT_TRUE(h.window->find_text("This cannot be undone."));
    // Lands away from the prompt's box. It must not dismiss the prompt either: this kind of click
    // leaves the answer open.
    h.window->click({ 5, 5 });
    EXPECT_FALSE(answer.is_ready());
    // Answer ids count from 0, so this is Cancel, and the awaited result is the same index.
    h.window->click(h.bounds("prompt-answer-1").center());
    // Checked before any frame runs: the click itself settles the answer, and the next frame
    // merely removes the prompt from the screen.
    ASSERT_TRUE(answer.is_ready());
    EXPECT_EQ(answer.await_resume(), 1u);
    h.frame();
    EXPECT_FALSE(h.window->find("prompt-1"));
}

// The keys move the selection, choose and dismiss wherever the focus is, which the prompt leaves alone;
// a second prompt waits behind the first.
TEST(Prompts, AnswerByKeysAndLeaveTheFocusAlone)
{
    // Declared before the harness because the build lambda refers to it and must not outlive it.
    // It is filled on the first build, where an app is at hand, and kept from then on so that
    // every rebuild tracks the same focus handle.
    std::optional<FocusHandle> beneath;
    KitHarness h([&](Window&, App& app) {
        if (!beneath)
            beneath = app.focus_handle();
        return div().size_full().child(div().id("beneath").size_full().track_focus(*beneath));
    });
    // Keys to press in order and the index expected at the end, for a prompt with three answers.
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        size_t answer;
    };
    // The selection starts at 0 and wraps both ways. Three tabs go 0, 1, 2, 0 and give 0; two
    // shift-tabs go 0, 2, 1 and give 1. Escape ignores the selection and gives 3, the number of
    // answers.
    const Case cases[] = {
        { "enter takes the first", { "enter" }, 0 },
        { "right moves on", { "right", "enter" }, 1 },
        { "tab wraps round", { "tab", "tab", "tab", "enter" }, 0 },
        { "left from the first is the last", { "left", "enter" }, 2 },
        { "shift-tab likewise", { "shift-tab", "shift-tab", "enter" }, 1 },
        { "space takes the selected", { "right", "space" }, 1 },
        { "escape dismisses", { "right", "escape" }, 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one window, so each starts with the focus put back on the element
        // beneath; the check at the end then shows that the prompt did not take it.
        h.window->window().focus(*beneath);
        h.frame();
        auto answer = kit::prompt(
            h.window->window(), h.app.app(), kit::PromptLevel::Info, "Pick", "", { "One", "Two", "Three" });
        h.frame();
        for (const std::string& key : c.keys) {
            // Runs ahead of each key, so a prompt that an earlier key has already settled is
            // caught here, not just at the end.
            EXPECT_FALSE(answer.is_ready());
            h.window->key(key);
            h.frame();
        }
        ASSERT_TRUE(answer.is_ready());
        EXPECT_EQ(answer.await_resume(), c.answer);
        EXPECT_TRUE(beneath->is_focused(h.window->window()));
    }

    // Both prompts are open together. Enter may settle just the one in front, and the second must
    // then take its keys with a selection of its own, starting again from its first answer.
    auto first = kit::prompt(h.window->window(), h.app.app(), kit::PromptLevel::Info, "First", "", { "A" });
    auto second
        = kit::prompt(h.window->window(), h.app.app(), kit::PromptLevel::Info, "Second", "", { "B", "C" });
    h.frame();
    h.window->key("enter");
    h.frame();
    EXPECT_EQ(first.await_resume(), 0u);
    EXPECT_FALSE(second.is_ready());
    // No frame runs between these two keys, so the selection has to move as the key is handled and
    // not when the prompt is next drawn.
    h.window->key("right");
    h.window->key("enter");
    h.frame();
    ASSERT_TRUE(second.is_ready());
    EXPECT_EQ(second.await_resume(), 1u);
    EXPECT_TRUE(beneath->is_focused(h.window->window()));
}

struct PopoverView {
    // Unset, the popover keeps track of its own open state; set, the view dictates that state at
    // each build.
    std::optional<bool> controlled;
    // The corner of the panel that is placed against the trigger. TopLeft hangs the panel below,
    // aligned left; BottomRight puts it above, aligned right.
    Corner corner = Corner::TopLeft;
};

// Goes through the ways a popover opens and closes, first with the popover in charge of its state
// and then with the view in charge, while recording each change it reports.
TEST(Popovers, OpenCloseAndTellTheirTrigger)
{
    auto setup = std::make_shared<PopoverView>();
    auto changes = std::make_shared<std::vector<bool>>();
    KitHarness h([setup, changes](Window&, App&) {
        kit::Popover pop
            = kit::popover("status")
                  .anchor(setup->corner)
                  .trigger([](bool open) {
                      return AnyElement(
                          div().w(px(80)).h(px(24)).child(std::string(open ? "open" : "closed")));
                  })
                  .content([](Window&, App&) {
                      return AnyElement(div().id("panel").w(px(150)).h(px(100)).bg(rgb(0x202020)));
                  })
                  .on_open_change([changes](bool open, Window&, App&) { changes->push_back(open); });
        if (setup->controlled)
            pop.open(*setup->controlled);
        return div().size_full().child(div().absolute().left(px(100)).top(px(150)).child(pop));
    });
    EXPECT_TRUE(h.window->find_text("closed"));
    // The trigger has the same fixed size whether open or closed, so these bounds remain valid for
    // the rest of the test.
    Bounds trigger = h.bounds("trigger");
    h.window->click(trigger.center());
    h.frame();
    EXPECT_TRUE(h.window->find_text("open"));
    Bounds panel = h.bounds("panel");
    EXPECT_EQ(panel.origin, (Point { trigger.left(), trigger.bottom() + 4 }));
    h.window->click(panel.center()); // inside: stays
    h.frame();
    EXPECT_TRUE(h.window->find("panel"));
    h.window->click({ 380, 280 }); // outside: closes
    h.frame();
    EXPECT_FALSE(h.window->find("panel"));
    h.window->click(trigger.center());
    h.frame();
    // While the popover is open, a press on the trigger is also a press outside the panel. Were
    // the two handled separately, the press would close the panel and the click would open it
    // again, adding a fifth entry to the changes checked below.
    h.window->click(trigger.center()); // the trigger closes it again, and does not reopen it
    h.frame();
    EXPECT_FALSE(h.window->find("panel"));
    EXPECT_EQ(*changes, (std::vector<bool> { true, false, true, false }));

    h.window->click(trigger.center());
    h.frame();
    // Closes the popover from outside by the id it was built with, without any pointer input.
    kit::dismiss_popover("status", h.window->window(), h.app.app());
    h.frame();
    EXPECT_FALSE(h.window->find("panel"));

    // Above the trigger, right-aligned.
    setup->corner = Corner::BottomRight;
    h.window->click(trigger.center());
    h.frame();
    panel = h.bounds("panel");
    // The panel is 150 by 100 px, so its right edge lines up with the trigger's and its bottom
    // edge ends 4 px above it.
    EXPECT_EQ(panel.origin, (Point { trigger.right() - 150, trigger.top() - 4 - 100 }));

    // Controlled: a click only reports; the view decides.
    setup->controlled = false;
    // The popover is still open here. Clearing before the refresh means that a report caused by
    // the forced closing would show up next to the one from the click, and the check for a single
    // true would fail.
    changes->clear();
    h.refresh();
    EXPECT_FALSE(h.window->find("panel"));
    h.window->click(trigger.center());
    h.frame();
    EXPECT_EQ(*changes, std::vector<bool> { true });
    EXPECT_FALSE(h.window->find("panel"));
}

// The view shows a menu for as long as the shared handle holds one, and the dismiss subscription
// empties that handle. A menu therefore has to be built, subscribed to and drawn in that order,
// which the helper lambda does for each of the three openings.
TEST(PopupMenus, ItemsRunDisabledOnesDoNotAndOutsidePressesDismiss)
{
    auto menu = std::make_shared<std::optional<Entity<kit::PopupMenu>>>();
    auto at = std::make_shared<Point>(Point { 50, 50 });
    Log ran = std::make_shared<std::vector<std::string>>();
    auto dismissed = std::make_shared<int>(0);
    std::optional<Subscription> subscription;
    KitHarness h([menu, at](Window&, App&) {
        Div page = div().size_full();
        if (*menu)
            page.child(kit::context_menu_at(**menu, *at));
        return page;
    });
    auto open_menu = [&] {
        *menu = kit::PopupMenu::build(h.window->window(), h.app.app(), [&](kit::PopupMenu& m, Window&, App&) {
            // Positions count every entry, the label and the separator included: label 0,
            // Duplicate 1, Delete 2, separator 3, the long entry 4. Element ids and the selected
            // index below use these numbers. The trailing true disables Delete.
            m.label("Arrange")
                .item("Duplicate", "icons/star.svg", [ran](Window&, App&) { ran->push_back("duplicate"); })
                .item(
                    "Delete", std::nullopt, [ran](Window&, App&) { ran->push_back("delete"); }, true)
                .separator()
                .item("A very long entry that does not fit into the menu's width limit", std::nullopt,
                    [ran](Window&, App&) { ran->push_back("long"); })
                .max_w(px(220));
        });
        // Held in a variable outside the lambda so that it lasts beyond this call. Each opening
        // replaces the subscription of the previous menu.
        subscription = h.scene->update(h.app.app(), [&](Scene&, Context<Scene>& cx) {
            // On dismissal the handle is reset, so the next build leaves the menu out, and the
            // notify asks for that build.
            return cx.subscribe<kit::DismissEvent>(**menu,
                [dismissed, menu](
                    Scene&, Entity<kit::PopupMenu>, const kit::DismissEvent&, Context<Scene>& scene_cx) {
                    ++*dismissed;
                    menu->reset();
                    scene_cx.notify();
                });
        });
        h.refresh();
    };
    open_menu();
    Bounds box = h.bounds("popup-menu");
    EXPECT_EQ(box.origin, (Point { 50, 50 }));
    EXPECT_GE(box.size.width, 160);
    EXPECT_LE(box.size.width, 220);
    // A click on a disabled entry neither runs its action nor closes the menu, so the same menu is
    // still there for the next click.
    h.window->click(h.bounds("popup-menu-item-2").center()); // disabled
    EXPECT_TRUE(ran->empty());
    EXPECT_EQ(*dismissed, 0);
    h.window->click(h.bounds("popup-menu-item-1").center());
    h.frame();
    EXPECT_EQ(*ran, std::vector<std::string> { "duplicate" });
    EXPECT_EQ(*dismissed, 1);
    EXPECT_FALSE(h.window->find("popup-menu"));

    // Opened near the corner it stays 8 px inside; a press outside dismisses without running anything.
    *at = { 390, 290 };
    open_menu();
    box = h.bounds("popup-menu");
    EXPECT_LE(box.right(), 400 - 8);
    EXPECT_LE(box.bottom(), 300 - 8);
    h.window->click({ 5, 5 });
    h.frame();
    EXPECT_EQ(*dismissed, 2);
    EXPECT_EQ(ran->size(), 1u);

    // The keyboard path skips the label and the disabled item.
    open_menu();
    Entity<kit::PopupMenu> held = **menu; // the dismissal drops the view's handle during this update
    held.update(h.app.app(), [&](kit::PopupMenu& m, Context<kit::PopupMenu>& cx) {
        // Nothing is selected at first. Going forward gives 1, then 4, past the disabled entry at
        // 2 and the separator at 3, then wraps over the label at 0 back to 1. Going back from 1
        // wraps to 4, which is then confirmed.
        m.select_next(cx);
        EXPECT_EQ(m.selected(), 1u);
        m.select_next(cx);
        EXPECT_EQ(m.selected(), 4u);
        m.select_next(cx);
        EXPECT_EQ(m.selected(), 1u);
        m.select_previous(cx);
        EXPECT_EQ(m.selected(), 4u);
        m.confirm(h.window->window(), cx);
    });
    h.frame();
    EXPECT_EQ(ran->back(), "long");
}

// Places a dialog over a scrollable page and checks that clicks and wheel events on the overlay
// never reach the page. Whether an overlay click asks to close depends on the setting, which is
// flipped halfway.
TEST(Dialogs, OverlayClosesOnlyWhenAllowedAndSwallowsInput)
{
    struct Setup {
        bool closable = true;
        bool ok = false;
    };
    auto setup = std::make_shared<Setup>();
    auto changes = std::make_shared<std::vector<bool>>();
    ScrollHandle scroll;
    KitHarness h([setup, changes, scroll](Window&, App&) {
        std::vector<AnyElement> rows;
        // Forty rows of 30 px make 1200 px in a 266 px page, so the page could scroll. An offset
        // that stays 0 below therefore means that the wheel event was swallowed.
        for (int index = 0; index < 40; ++index)
            rows.push_back(div().h(px(30)).flex_none().child("row " + std::to_string(index)));
        return div()
            .size_full()
            .child(div().id("title").h(px(34)).flex_none().on_click([](const ClickEvent&, Window&, App&) {}))
            .child(div()
                       .id("page")
                       .h(px(266))
                       .bg(rgb(0xffffff))
                       .overflow_y_scroll()
                       .track_scroll(scroll)
                       .children(std::move(rows)))
            .child(kit::dialog()
                       .top_offset(px(34))
                       .overlay_closable(setup->closable)
                       .on_ok([setup](Window&, App&) { return setup->ok; })
                       .on_open_change([changes](bool open, Window&, App&) { changes->push_back(open); })
                       .child(div().id("body").w(px(200)).h(px(120)).bg(rgb(0x17171a))));
    });
    Bounds body = h.bounds("body");
    // The dialog area starts below the 34 px title and is 266 px high, so its middle is at 34 +
    // 133 = 167.
    EXPECT_EQ(body.center(), (Point { 200, 34 + 133 }));
    EXPECT_EQ(h.bounds("dialog").top(), 34);
    h.window->click(body.center());
    EXPECT_TRUE(changes->empty());
    h.window->scroll({ 20, 200 }, lines(0, -3));
    EXPECT_EQ(scroll.offset().y, 0);
    // The dialog only reports that it wants to close. The view here always builds it, so it is
    // still on screen for the second half of the test.
    h.window->click({ 20, 200 });
    EXPECT_EQ(*changes, std::vector<bool> { false });
    setup->closable = false;
    h.refresh();
    h.window->click({ 20, 200 });
    EXPECT_EQ(changes->size(), 1u);
    // The sampled point is on the white page, right of the body and clear of the row text, so the
    // expected lightness is 255 * 0.7 = 178.5.
    QImage image = h.window->render_image(1);
    EXPECT_NEAR(image.pixelColor(380, 280).lightness(), 255 * 0.7, 6); // white under the 30 % black overlay
}

// Calls the confirm step directly, with no dialog on screen. A refusal from the ok callback
// returns false and reports no change; consent returns true and reports the closing.
TEST(Dialogs, ConfirmCanBeVetoed)
{
    auto changes = std::make_shared<std::vector<bool>>();
    kit::Dialog::Options options;
    bool allow = false;
    // Captures the flag by reference, so the same options give a different answer once the flag is
    // flipped.
    options.on_ok = [&](Window&, App&) { return allow; };
    options.on_open_change = [changes](bool open, Window&, App&) { changes->push_back(open); };
    KitHarness h([](Window&, App&) { return div().size_full(); });
    EXPECT_FALSE(kit::Dialog::confirm(options, h.window->window(), h.app.app()));
    EXPECT_TRUE(changes->empty());
    allow = true;
    EXPECT_TRUE(kit::Dialog::confirm(options, h.window->window(), h.app.app()));
    EXPECT_EQ(*changes, std::vector<bool> { false });
}

TEST(Scrollbars, ThumbGeometry)
{
    // Inputs in px along one axis and the thumb expected for them.
    struct Case {
        const char* name;
        float track, viewport, content, offset;
        kit::ThumbGeometry thumb;
    };
    // The length is the track times viewport over content, but at least 24: 300 * 300 / 600 = 150,
    // while 300'000 px of content would give 0.3 and get 24. The start is the scrolled share of
    // the free track: 149'850 is half of the maximum 299'700, so (300 - 24) / 2 = 138.
    const Case cases[] = {
        { "fits: hidden", 300, 300, 300, 0, { 0, 0, false } },
        { "twice the viewport, at the start", 300, 300, 600, 0, { 0, 150, true } },
        { "twice the viewport, at the end", 300, 300, 600, 300, { 150, 150, true } },
        { "long content keeps 24 px", 300, 300, 300'000, 0, { 0, 24, true } },
        { "long content, in the middle", 300, 300, 300'000, 149'850, { 138, 24, true } },
        { "offset past the end clamps", 300, 300, 600, 5000, { 150, 150, true } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto thumb = kit::thumb_geometry(c.track, c.viewport, c.content, c.offset);
        EXPECT_EQ(thumb.shown, c.thumb.shown);
        EXPECT_FLOAT_EQ(thumb.start, c.thumb.start);
        EXPECT_FLOAT_EQ(thumb.length, c.thumb.length);
    }
}

TEST(Scrollbars, DragAndTrackPressMoveTheContent)
{
    // The build lambda holds a copy of this handle, and both refer to the same scroll state; that
    // is how the test can read what the scrollbar did.
    ScrollHandle scroll;
    KitHarness h([scroll](Window&, App&) {
        std::vector<AnyElement> rows;
        for (int index = 0; index < 30; ++index)
            rows.push_back(div().h(px(24)).flex_none().child("row " + std::to_string(index)));
        return div()
            .id("box")
            .relative()
            .w(px(200))
            .h(px(200))
            .child(div().id("rows").size_full().overflow_y_scroll().track_scroll(scroll).children(
                std::move(rows)))
            .child(kit::scrollbar(kit::scrollbar_handle(scroll), Axis::Vertical).id("bar"));
    });
    h.frame();
    // 720 px of rows in 200: a 55.6 px thumb over a 200 px track; max offset 520.
    Bounds bar = h.bounds("bar");
    EXPECT_EQ(bar, (Bounds { { 190, 0 }, { 10, 200 } }));
    EXPECT_FLOAT_EQ(scroll.max_offset().y, 520);
    // The distance the thumb can travel, 200 - 55.6 = 144.4 px. Dragging it by half of that has to
    // scroll by half of the maximum, 260 of 520 px.
    float room = 200 - 200 * 200 / 720.0f;
    h.window->mouse_move({ 195, 30 });
    // At offset 0 the thumb covers y 0 to 55.6, so this press grabs it and does not count as a
    // press on the track.
    h.window->mouse_down({ 195, 30 });
    h.window->mouse_move({ 195, 30 + room / 2 }, {});
    EXPECT_NEAR(scroll.offset().y, 260, 0.5f);
    h.window->mouse_move({ 100, 500 }); // dragging on beyond the bar and the window
    EXPECT_NEAR(scroll.offset().y, 520, 0.5f);
    h.window->mouse_up({ 100, 500 });
    h.frame();
    h.window->mouse_move({ 195, 10 });
    // The thumb is at the bottom after the drag, from 144.4 to 200. Centring it on y 10 would
    // start it at about -17.8, which is held at 0, so the content returns to its top.
    h.window->mouse_down({ 195, 10 }); // on the track above the thumb: the thumb centres there
    h.window->mouse_up({ 195, 10 });
    EXPECT_NEAR(scroll.offset().y, 0, 0.5f);
}

// Rows of a list are measured as they come into view, so the estimated content height can change
// in the middle of a drag. The test makes rows grow while the thumb is held and expects the
// scrollbar's range to stay put until the release.
TEST(Scrollbars, AListDragKeepsItsScaleUntilReleased)
{
    ListState state(0, ListAlignment::Top, 100);
    // Replaces the empty range at the start with 100 items, filling a list that was created with
    // none.
    state.splice({ 0, 0 }, 100);
    auto tall = std::make_shared<bool>(false);
    KitHarness h([state, tall](Window&, App&) {
        return div()
            .relative()
            .w(px(200))
            .h(px(200))
            .child(list(state,
                [tall](size_t index, Window&, App&) -> AnyElement {
                    // The condition takes both parts together: rows 0 to 10 remain 20 px high, and
                    // the later ones grow to 60 px once the flag is set.
                    return div().h(px(*tall && index > 10 ? 60 : 20)).child(std::to_string(index));
                }).size_full())
            .child(kit::scrollbar(kit::scrollbar_handle(state), Axis::Vertical).id("bar"));
    });
    h.frame();
    h.window->mouse_move({ 195, 5 });
    h.window->mouse_down({ 195, 5 });
    *tall = true;
    h.window->mouse_move({ 195, 25 });
    h.frame();
    // Read after the rows have grown and been drawn once. The next move must give the same value,
    // although the list now has taller rows.
    float during = state.max_offset_for_scrollbar().y;
    h.window->mouse_move({ 195, 35 });
    h.frame();
    EXPECT_FLOAT_EQ(state.max_offset_for_scrollbar().y, during);
    h.window->mouse_up({ 195, 35 });
    // No frame runs after the release, so the range must catch up with the measured rows as soon
    // as the drag ends.
    EXPECT_GT(state.max_offset_for_scrollbar().y, during);
    // Dragging the thumb must not leave the list pinned to its end.
    EXPECT_FALSE(state.is_following_tail());
}

// The switch does not keep its own value: a click reports the new one, the callback stores it in
// the setup, and the rebuild draws it. Each change below therefore needs a refresh before an image
// is taken.
TEST(Switches, ToggleUnlessDisabled)
{
    struct Setup {
        bool on = false;
        bool disabled = false;
    };
    auto setup = std::make_shared<Setup>();
    KitHarness h([setup](Window&, App&) {
        return div().size_full().p(px(10)).child(
            kit::switch_("sound", setup->on)
                .disabled(setup->disabled)
                .aria_label("Play a sound")
                .on_change([setup](bool on, const ClickEvent&, Window&, App&) { setup->on = on; }));
    });
    auto sw = h.window->find("sound");
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->role(), int(Role::Switch));
    EXPECT_EQ(sw->bounds(), (Bounds { { 10, 10 }, { 38, 22 } }));
    QImage off = h.window->render_image(1);
    h.window->click(sw->center());
    EXPECT_TRUE(setup->on);
    h.refresh();
    QImage on = h.window->render_image(1);
    // The thumb (#EBEBEE) sits at the left end when off and 16 px further right when on.
    EXPECT_GT(off.pixelColor(10 + 3 + 8, 21).lightness(), 200);
    EXPECT_LT(on.pixelColor(10 + 3 + 8, 21).lightness(), 120);
    EXPECT_GT(on.pixelColor(10 + 3 + 16 + 8, 21).lightness(), 200);
    EXPECT_EQ(on.pixelColor(10 + 2, 21), QColor(0x5f, 0x70, 0x00));
    setup->disabled = true;
    h.refresh();
    // The value was left on, so a click that got through in spite of the disabled state would turn
    // it off.
    h.window->click(sw->center());
    EXPECT_TRUE(setup->on);
}

// Shows a three line snippet, its middle line over 200 characters long, in a 300 px wide box. The
// code has to keep its lines whole, run past the box and scroll sideways.
TEST(CodeView, NoWrapLineNumbersAndSidewaysScroll)
{
    std::string code = "fn main() {\n    println!(\"" + std::string(200, 'x') + "\");\n}";
    KitHarness h([code](Window&, App&) {
        return div().w(px(300)).child(kit::code_view("snippet", SharedString(code), "rust")
                                          .line_numbers(true)
                                          .spans({ { { 0, 2 }, { .color = rgb(0xff0000) } } }));
    });
    // The line numbers form one text block of their own, with a number for each line of the
    // snippet.
    auto numbers = h.window->find_text("1\n2\n3");
    ASSERT_TRUE(numbers);
    auto text = h.window->find_text("fn main()");
    ASSERT_TRUE(text);
    EXPECT_NEAR(text->bounds.size.height, 3 * 13 * 1.4f, 1); // three lines, none wrapped
    EXPECT_GT(text->bounds.size.width, 1000);
    QImage image = h.window->render_image(1);
    // The coloured span covers the first two characters. Where exactly a glyph paints depends on
    // the font, so the loop scans the 14 by 18 px corner holding them and accepts a single clearly
    // red pixel.
    bool red = false;
    for (int x = int(text->bounds.left()); x < int(text->bounds.left() + 14); ++x)
        for (int y = int(text->bounds.top()); y < int(text->bounds.top() + 18); ++y)
            red |= image.pixelColor(x, y).red() > 180 && image.pixelColor(x, y).green() < 90;
    EXPECT_TRUE(red);
    // The pointer has to be over the code for the wheel to act on it. Scrolling by -300 moves the
    // text 300 px to the left.
    h.window->scroll(text->bounds.origin + Point { 20, 5 }, pixels(-300, 0));
    h.frame();
    EXPECT_NEAR(h.window->find_text("fn main()")->bounds.left(), text->bounds.left() - 300, 0.5f);
}

/// The command palette's shape: a dialog at priority 250 over a uniform list, sized from the window.
struct Palette {
    size_t entries = 200;
    // Index of the highlighted row, set by a click and limited to the last entry at each build.
    size_t selection = 0;
    UniformListScrollHandle scroll;
    // Records each row index as the list builds it, over all frames until cleared, which lets the
    // test count how many rows a draw really costs.
    std::shared_ptr<std::vector<size_t>> built = std::make_shared<std::vector<size_t>>();
};

// Builds the overlay from the current window size. The reference serves this one build, while the
// shared pointer to the same palette goes into the closures, which run after this function has
// returned.
AnyElement palette_dialog(
    Palette& palette, Window& window, WeakEntity<Scene> scene, std::shared_ptr<Palette> shared)
{
    Size viewport = window.viewport_size();
    // Leaves 8 px free on either side up to a width of 720, and the height stops 70 px short of
    // the window's, up to 620. The clamps to 0 keep a tiny window from giving negative sizes.
    float width = std::min(720.0f, std::max(viewport.width - 16, 0.0f));
    float left = std::max((viewport.width - width) * 0.5f, 8.0f);
    float height = std::min(620.0f, std::max(viewport.height - 70, 0.0f));
    // Taking the larger of the count and 1 before subtracting matters because size_t is unsigned:
    // with no entries, 0 - 1 would wrap to a huge number and let any selection through. An empty
    // list gives 0, and selection 150 with 20 entries becomes 19.
    palette.selection = std::min(palette.selection, std::max<size_t>(palette.entries, 1) - 1);
    // Called by the list with the range of rows it wants, so its cost follows what is in view and
    // not the number of entries.
    auto rows = [shared, scene](Range range, Window&, App&) {
        std::vector<AnyElement> built;
        for (size_t index = range.start; index < range.end; ++index) {
            shared->built->push_back(index);
            built.push_back(div()
                                .id(ElementId("global-search-option", index))
                                .h(px(58))
                                .p_x(px(12))
                                .bg(rgb(index == shared->selection ? 0x1d1d21 : 0x17171a))
                                .on_click([shared, scene, index](const ClickEvent&, Window&, App& app) {
                                    // The closure holds the scene weakly, so the update may find
                                    // it gone; that result is dropped on purpose, since there is
                                    // then nothing left to redraw.
                                    shared->selection = index;
                                    (void)scene.update(app, [](Scene&, Context<Scene>& cx) { cx.notify(); });
                                })
                                .child("entry " + std::to_string(index)));
        }
        return built;
    };
    // Deferred painting with priority 250 lifts the dialog above the page and above lower
    // priorities, and occluding keeps clicks off whatever lies beneath. The flex_1 and min_h_0
    // pairs let the list shrink to the height left over; without a zero minimum, flex items do not
    // shrink below their content, here 200 rows of 58 px.
    return deferred(div()
                        .id("global-search-dialog")
                        .role(Role::Dialog)
                        .aria_label("Global search and command palette")
                        .absolute()
                        .left(px(left))
                        .top(px(54))
                        .w(px(width))
                        .h(px(height))
                        .p(px(10))
                        .flex_col()
                        .gap(px(8))
                        .overflow_hidden()
                        .rounded(px(16))
                        .border_1()
                        .border_color(rgb(0x34343a))
                        .bg(rgb(0x17171a))
                        .shadow_lg()
                        .occlude()
                        .child(div().id("global-search-input").h(px(38)).flex_none())
                        .child(div()
                                   .id("global-search-grouped-results")
                                   .flex_1()
                                   .min_h_0()
                                   .flex_col()
                                   .child(uniform_list("global-search-results", palette.entries, rows)
                                              .track_scroll(palette.scroll)
                                              .flex_1()
                                              .min_h_0())))
        .priority(250);
}

TEST(Palette, DeferredListDialogOverEverything)
{
    auto palette = std::make_shared<Palette>();
    // The scene does not exist until the harness has been built, yet the build lambda needs it.
    // The first draw therefore sees an empty handle, and the refresh after it is filled rebuilds
    // the rows with the real one.
    auto scene = std::make_shared<WeakEntity<Scene>>();
    KitHarness h(
        [palette, scene](Window& window, App&) {
            return div()
                .relative()
                .size_full()
                .child(div().id("page").size_full().on_click([](const ClickEvent&, Window&, App&) {
                    ADD_FAILURE() << "a click went under the palette";
                }))
                .child(deferred(
                    div().id("menu").absolute().left(px(250)).top(px(60)).size(px(200)).bg(rgb(0xff0000)))
                           .priority(100))
                .child(palette_dialog(*palette, window, *scene, palette));
        },
        { 1280, 720 });
    *scene = h.scene->downgrade();
    h.refresh();

    struct Case {
        Size window;
        Bounds dialog;
    };
    // In a 1280 px window the 720 px dialog is centred at (1280 - 720) / 2 = 280. At 400 px it
    // shrinks to 384 with the minimum margin of 8, and a 100 px high window leaves 100 - 70 = 30
    // px of height.
    const Case cases[] = {
        { { 1280, 720 }, { { 280, 54 }, { 720, 620 } } },
        { { 400, 720 }, { { 8, 54 }, { 384, 620 } } },
        { { 1280, 100 }, { { 280, 54 }, { 720, 30 } } },
    };
    for (const Case& c : cases) {
        h.window->window().set_viewport(c.window, 1);
        h.frame();
        EXPECT_EQ(h.bounds("global-search-dialog"), c.dialog);
    }
    h.window->window().set_viewport({ 1280, 720 }, 1);
    h.frame();

    // The palette paints over the priority-100 menu, and only the rows in view are built.
    QImage image = h.window->render_image(1);
    EXPECT_EQ(image.pixelColor(300, 300), QColor(0x17, 0x17, 0x1a));
    EXPECT_EQ(image.pixelColor(260, 70), QColor(0xff, 0x00, 0x00)); // the menu, outside the palette
    // 620 - 2 border - 20 padding - 38 input - 8 gap = 552 px of list: 10 rows of 58 px.
    palette->built->clear();
    h.refresh();
    // 552 / 58 is about 9.5, so the tenth row is partly visible and must be built. Comparing the
    // whole record also catches rows built twice or outside the view.
    EXPECT_EQ(*palette->built, (std::vector<size_t> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));

    h.window->click(h.bounds("global-search-option-3").center());
    h.frame();
    EXPECT_EQ(palette->selection, 3u);
    // The request takes effect at the next draw. Row 150 is below the view, so the nearest
    // strategy scrolls just far enough to bring it to the bottom edge.
    palette->scroll.scroll_to_item(150, ScrollStrategy::Nearest);
    h.refresh();
    EXPECT_TRUE(h.window->find("global-search-option-150"));
    Bounds last = h.bounds("global-search-option-150");
    // The 11 px are the dialog's 1 px border and its 10 px padding.
    EXPECT_NEAR(last.bottom(), h.bounds("global-search-dialog").bottom() - 11, 0.5f); // at the list's bottom

    // A shrinking list never leaves the selection past its end.
    palette->selection = 150;
    palette->entries = 20;
    // The limit is applied as the overlay is built, so the stored selection changes with this
    // refresh and not with the write to the entry count.
    h.refresh();
    EXPECT_EQ(palette->selection, 19u);
}

// Repeats a dialog and a menu interaction with a native Qt window, sending QMouseEvent objects so
// that the path from Qt's event delivery to the widgets is covered too. The page shows the dialog
// until a menu is set, then the menu instead.
TEST(QtEvents, MenusAndDialogsByRealMouseEvents)
{
    auto menu = std::make_shared<std::optional<Entity<kit::PopupMenu>>>();
    auto changes = std::make_shared<std::vector<bool>>();
    Log ran = std::make_shared<std::vector<std::string>>();
    KitHarness h(
        [menu, changes](Window&, App&) {
            Div page = div().size_full();
            if (*menu)
                page.child(kit::context_menu_at(**menu, { 20, 20 }));
            else
                page.child(
                    kit::dialog()
                        .on_open_change([changes](bool open, Window&, App&) { changes->push_back(open); })
                        .child(div().id("body").size(px(100))));
            return page;
        },
        { 300, 300 }, test::TestOptions { .qt_windows = true });
    QWindow* native = h.window->native_window();
    ASSERT_NE(native, nullptr);
    // Sends one mouse event to the native window. sendEvent delivers it before returning and does
    // not take ownership, so an event on the stack is enough. The held buttons are those down
    // after the event: left for a press, none for a release.
    auto mouse = [&](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
        QMouseEvent event(type, at, native->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(native, &event);
    };
    // A full click starts with a move, as a real pointer has to reach a spot before it can press
    // there.
    auto click = [&](QPointF at) {
        mouse(QEvent::MouseMove, at, Qt::NoButton);
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
    };
    // The first click is inside the dialog and must report nothing; the second, on the overlay,
    // accounts for the single false checked below.
    click({ 150, 150 }); // the dialog's body
    click({ 10, 10 }); // its overlay
    EXPECT_EQ(*changes, std::vector<bool> { false });

    *menu = kit::PopupMenu::build(h.window->window(), h.app.app(), [ran](kit::PopupMenu& m, Window&, App&) {
        m.item("Copy", std::nullopt, [ran](Window&, App&) { ran->push_back("copy"); });
    });
    h.refresh();
    h.window->draw();
    // This menu has no label above its entry, so Copy is at position 0.
    Bounds item = h.bounds("popup-menu-item-0");
    click({ item.center().x, item.center().y });
    EXPECT_EQ(*ran, std::vector<std::string> { "copy" });
}

} // namespace
