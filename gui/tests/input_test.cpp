/*
 * Sends pointer input to headless windows and checks which elements get it, in what order and with
 * what side effects. A test builds a small element tree in the harness's callback, with handlers
 * that append to a shared log or vector; it then moves, presses, scrolls or clicks at fixed window
 * coordinates and reads the result. take() hands over what was logged since the last call, so a
 * check covers just the input before it. Styles, bounds and scroll offsets are read from drawn
 * frames, so tests draw or advance the clock between input and such a check.
 */
#include "gui/tests/scene_harness.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gui;
using namespace std::chrono_literals;
using test::Harness;
using test::Log;
using test::logger;

// The button spans 10 to 110 and the panel 50 to 150 on both axes, so 20, 20 lies in the button
// alone and 80, 80 in both.
TEST(HitTest, OccluderOverAButtonTakesTheClick)
{
    Harness h([](Log log) {
        return div()
            .id("root")
            .size_full()
            .child(div().id("button").absolute().left(px(10)).top(px(10)).size(px(100)).on_click(
                logger(log, "button")))
            .child(div().id("panel").absolute().left(px(50)).top(px(50)).size(px(100)).occlude());
    });
    h.window->click({ 20, 20 });
    EXPECT_EQ(h.take(), (std::vector<std::string> { "button" }));
    h.window->click({ 80, 80 }); // both contain the point; the panel is above
    EXPECT_TRUE(h.take().empty());
    // The click left the pointer at 80, 80, and the probes tell of hover as of a drawn frame, so
    // one is drawn first.
    h.window->draw();
    EXPECT_FALSE(h.window->find("button")->is_hovered());
    EXPECT_TRUE(h.window->find("panel")->is_hovered());
}

TEST(HitTest, WheelPassesBlockMouseExceptScroll)
{
    Harness h([](Log log) {
        auto rows = std::vector<AnyElement>();
        for (int index = 0; index < 20; ++index)
            rows.push_back(div().h(px(50)).child("row " + std::to_string(index)));
        return div()
            .id("root")
            .size_full()
            .child(div()
                       .id("list")
                       .absolute()
                       .inset_0()
                       .overflow_y_scroll()
                       .on_click(logger(log, "list click"))
                       .children(std::move(rows)))
            .child(div().id("veil").absolute().inset_0().block_mouse_except_scroll());
    });
    // The wheel must reach the list through the veil although the veil takes the click. Two lines
    // make 40 units, so row 1, which begins at 50, comes to 10.
    h.window->scroll({ 100, 100 }, lines(0, -2));
    h.window->click({ 100, 100 });
    EXPECT_TRUE(h.take().empty()); // the click stops at the veil
    h.window->draw();
    auto second_row = h.window->find_text("row 1");
    ASSERT_TRUE(second_row);
    EXPECT_EQ(second_row->bounds.origin.y, 10); // two lines of 20 px scrolled
    EXPECT_FALSE(h.window->find_text("row 0")); // scrolled out, not painted
}

// Both rows use the group name "row". The style must follow the group a chip lies in, not the name
// alone, or hovering row a would colour chip-b as well.
TEST(HitTest, GroupHoverAppliesToTheGroupsDescendants)
{
    Harness h([](Log) {
        return div().id("root").size_full().flex().flex_col().children(std::vector<AnyElement> {
            div().id("row-a").group("row").h(px(40)).child(
                div()
                    .id("chip-a")
                    .size(px(20))
                    .border_1()
                    .border_color(rgb(0x000000))
                    .group_hover("row", [](Style& s) { s.border_color(rgb(0xff0000)); })),
            div().id("row-b").group("row").h(px(40)).child(
                div()
                    .id("chip-b")
                    .size(px(20))
                    .border_1()
                    .border_color(rgb(0x000000))
                    .group_hover("row", [](Style& s) { s.border_color(rgb(0xff0000)); })),
        });
    });
    h.window->mouse_move({ 300, 20 }); // inside row a, away from its chip
    h.window->draw();
    EXPECT_EQ(h.window->find("chip-a")->style().border_color, rgb(0xff0000));
    EXPECT_EQ(h.window->find("chip-b")->style().border_color, rgb(0x000000));
}

// The inner box is 300 wide, and flex_none keeps it from shrinking to the clip's 100. Both clicks
// fall within its own bounds, so it is the clip that keeps the one at 200 out of the log.
TEST(HitTest, ContentMaskClipsHitboxes)
{
    Harness h([](Log log) {
        return div().id("root").size_full().child(div().id("clip").size(px(100)).overflow_hidden().child(
            div().id("wide").w(px(300)).h(px(50)).flex_none().on_click(logger(log, "wide"))));
    });
    h.window->click({ 50, 20 });
    h.window->click({ 200, 20 }); // outside the clip: the overflowing part is not there
    EXPECT_EQ(h.take(), (std::vector<std::string> { "wide" }));
}

// At scale 0.5 the target at 200, 100 with side 100 is found in the window at 100, 50 with side
// 50. Events go the other way: a press at 110, 60 reaches the handler as 220, 120. The press at x
// 160 is 320 in the world, past the target's end at 300.
TEST(HitTest, ZoomedEventsArriveInWorldCoordinates)
{
    auto seen = std::make_shared<std::vector<Point>>();
    Harness h([seen](Log) {
        return div().id("root").size_full().child(
            zoomed(div().id("world").size_full().child(
                       div().id("target").absolute().left(px(200)).top(px(100)).size(px(100)).on_mouse_down(
                           MouseButton::Left,
                           [seen](const MouseDownEvent& e, Window& w, App&) {
                               seen->push_back(e.position);
                               EXPECT_FLOAT_EQ(w.current_scale(), 1.0f);
                           })),
                { 800, 600 }, 0.5f));
    });
    auto target = h.window->find("target");
    EXPECT_EQ(target->bounds(), (Bounds { { 100, 50 }, { 50, 50 } }));
    h.window->mouse_down({ 110, 60 });
    h.window->mouse_up({ 110, 60 });
    // Ends the test if the handler did not run, since front() on an empty vector is undefined. It
    // also proves that the scale check inside the handler was reached.
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ(seen->front(), (Point { 220, 120 }));
    h.window->mouse_down({ 160, 60 }); // right of the scaled target
    EXPECT_EQ(seen->size(), 1u);
}

// Three boxes, each inset by 10 in its parent, log a press on the way in and on the way out. With
// stop_in_capture the middle one logs first and then stops the event, so its own capture line
// still appears.
AnyElement nested(Log log, bool stop_in_capture)
{
    // The handlers run after nested has returned, so they capture log, name and the flag by value;
    // level itself is called at once and may use references.
    auto level = [&](std::string name) {
        return div()
            .id(SharedString(name))
            .absolute()
            .inset(px(10))
            .capture_any_mouse_down([log, name, stop_in_capture](const MouseDownEvent&, Window&, App& cx) {
                log->push_back("capture " + name);
                if (stop_in_capture && name == "middle")
                    cx.stop_propagation();
            })
            .on_any_mouse_down(
                [log, name](const MouseDownEvent&, Window&, App&) { log->push_back("bubble " + name); });
    };
    return div().id("root").size_full().child(level("outer").child(level("middle").child(level("inner"))));
}

TEST(MouseOrder, CaptureRootToTopThenBubbleTopToRoot)
{
    Harness h([](Log log) { return nested(log, false); });
    h.window->mouse_down({ 100, 100 });
    EXPECT_EQ(h.take(),
        (std::vector<std::string> { "capture outer", "capture middle", "capture inner", "bubble inner",
            "bubble middle", "bubble outer" }));
}

// Stopping in the capture phase keeps the event from the inner box and from the whole bubble
// phase, the outer and middle boxes' own handlers included.
TEST(MouseOrder, StopInCaptureEndsTheDispatch)
{
    Harness h([](Log log) { return nested(log, true); });
    h.window->mouse_down({ 100, 100 });
    EXPECT_EQ(h.take(), (std::vector<std::string> { "capture outer", "capture middle" }));
}

TEST(MouseOrder, PreventDefaultCancelsTheDragAreaMoveButNotPropagation)
{
    enum class Act { None, Prevent, Stop };
    struct Acts {
        Act root_capture = Act::None;
        Act bar_bubble = Act::None;
    };
    // Shared with the handlers, which read it at the time of the press, so a case can change what
    // they do without a new tree.
    auto acts = std::make_shared<Acts>();
    auto act = [](Act what, Window& window, App& cx) {
        if (what == Act::Prevent)
            window.prevent_default();
        if (what == Act::Stop)
            cx.stop_propagation();
    };
    Harness h([acts, act](Log log) {
        return div()
            .id("root")
            .size_full()
            .capture_any_mouse_down([log, acts, act](const MouseDownEvent&, Window& w, App& cx) {
                log->push_back("capture root");
                act(acts->root_capture, w, cx);
            })
            .child(div()
                       .id("titlebar")
                       .h(px(30))
                       .window_control_area(WindowControlArea::Drag)
                       .on_any_mouse_down([log, acts, act](const MouseDownEvent&, Window& w, App& cx) {
                           log->push_back("bubble titlebar");
                           act(acts->bar_bubble, w, cx);
                       }));
    });
    struct Case {
        const char* name;
        Acts acts;
        int presses;
        std::vector<std::string> log;
        std::vector<std::string> requests;
    };
    const std::vector<std::string> both { "capture root", "bubble titlebar" };
    // Preventing drops the window requests but lets both handlers run; stopping skips the later
    // handler but leaves the move. In a double press the first asks for the move and the second
    // for the maximize toggle.
    const Case cases[] = {
        { "plain press", {}, 1, both, { "move" } },
        { "prevented in capture", { Act::Prevent, Act::None }, 1, both, {} },
        { "prevented in bubble", { Act::None, Act::Prevent }, 1, both, {} },
        { "stopped only", { Act::Stop, Act::None }, 1, { "capture root" }, { "move" } },
        { "double press", {}, 2, { "capture root", "bubble titlebar", "capture root", "bubble titlebar" },
            { "move", "toggle maximize" } },
        { "double press prevented", { Act::None, Act::Prevent }, 2,
            { "capture root", "bubble titlebar", "capture root", "bubble titlebar" }, {} },
        { "plain press after prevented ones", {}, 1, both, { "move" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *acts = c.acts;
        h.app.advance(1s); // a fresh click count
        // The test does not advance the clock between presses, so the second counts as part of a
        // double press.
        for (int press = 0; press < c.presses; ++press) {
            h.window->mouse_down({ 100, 15 });
            h.window->mouse_up({ 100, 15 });
        }
        EXPECT_EQ(h.take(), c.log);
        EXPECT_EQ(h.window->take_system_requests(), c.requests);
        EXPECT_FALSE(h.window->window().default_prevented()); // never outlives its event
    }
}

TEST(MouseOrder, OutsidePressAndReleaseElsewhere)
{
    Harness h([](Log log) {
        return div()
            .id("root")
            .size_full()
            .child(div()
                       .id("menu")
                       .absolute()
                       .left(px(10))
                       .top(px(10))
                       .size(px(100))
                       .on_mouse_down_out(logger(log, "outside"))
                       .on_mouse_up(MouseButton::Left, logger(log, "up"))
                       .on_click(logger(log, "click")))
            .child(div().id("elsewhere").absolute().left(px(200)).top(px(10)).size(px(100)));
    });
    // This press lies outside the menu, so it sets off on_mouse_down_out and starts no click
    // there. That is why the release over the menu logs "up" alone, while a press and release both
    // on the menu log "up" and then "click".
    h.window->mouse_down({ 250, 50 });
    EXPECT_EQ(h.take(), (std::vector<std::string> { "outside" }));
    h.window->mouse_up({ 50, 50 }); // released over the menu: no click
    EXPECT_EQ(h.take(), (std::vector<std::string> { "up" }));
    h.window->click({ 50, 50 });
    EXPECT_EQ(h.take(), (std::vector<std::string> { "up", "click" }));
}

TEST(MouseOrder, ClickCounting)
{
    auto counts = std::make_shared<std::vector<int>>();
    Harness h([counts](Log) {
        return div().id("target").size_full().on_click(
            [counts](const ClickEvent& e, Window&, App&) { counts->push_back(e.click_count()); });
    });
    struct Step {
        std::chrono::milliseconds wait;
        Point at;
        int count;
    };
    // 100 ms and a shift of 2 units on each axis still add to the count. A wait of 500 ms starts
    // again at 1, and so does a jump of 28 units even after 100 ms.
    const Step steps[] = { { 1000ms, { 50, 50 }, 1 }, { 100ms, { 52, 52 }, 2 }, { 100ms, { 52, 52 }, 3 },
        { 500ms, { 52, 52 }, 1 }, { 100ms, { 80, 80 }, 1 } };
    for (const Step& step : steps) {
        h.app.advance(step.wait);
        h.window->click(step.at);
    }
    std::vector<int> expected;
    for (const Step& step : steps)
        expected.push_back(step.count);
    EXPECT_EQ(*counts, expected);
}

TEST(MouseState, HoverActiveCursorAndHoverCallbacks)
{
    Harness h([](Log log) {
        return div().id("root").size_full().child(div()
                                                      .id("button")
                                                      .size(px(100))
                                                      .bg(rgb(0x111111))
                                                      .cursor_pointer()
                                                      .hover([](Style& s) { s.bg(rgb(0x222222)); })
                                                      .active([](Style& s) { s.bg(rgb(0x333333)); })
                                                      .on_hover([log](bool hovered, Window&, App&) {
                                                          log->push_back(hovered ? "enter" : "leave");
                                                      }));
    });
    auto background = [&] { return std::get<Color>(h.window->find("button")->style().background); };
    EXPECT_EQ(background(), rgb(0x111111));
    // Taken before the move, because entering the button must cost exactly one frame: none would
    // leave the old colour, and more would be wasted work.
    uint64_t frames = h.window->frames_drawn();
    h.window->mouse_move({ 50, 50 });
    h.app.advance(20ms);
    EXPECT_EQ(h.window->frames_drawn(), frames + 1);
    EXPECT_EQ(background(), rgb(0x222222));
    EXPECT_EQ(h.window->window().current_cursor(), CursorStyle::PointingHand);
    // The pointer is still over the button, so the hover and active styles both apply, and the
    // active one must win.
    h.window->mouse_down({ 50, 50 });
    h.app.advance(20ms);
    EXPECT_EQ(background(), rgb(0x333333));
    h.window->mouse_up({ 50, 50 });
    h.window->mouse_move({ 250, 250 });
    h.app.advance(20ms);
    EXPECT_EQ(background(), rgb(0x111111));
    EXPECT_EQ(h.window->window().current_cursor(), std::nullopt);
    EXPECT_EQ(h.take(), (std::vector<std::string> { "enter", "leave" }));
}

TEST(Scrolling, InnerScrollerAtItsEdgePassesTheWheelOutward)
{
    auto handle = std::make_shared<ScrollHandle>();
    Harness h([handle](Log) {
        // The inner list holds 10 rows of 40 in a height of 100 and so scrolls by up to 300. The
        // outer one holds 100 + 10 * 100 = 1100 in 300, so up to 800. flex_none keeps the rows
        // from shrinking to fit, which would leave nothing to scroll.
        std::vector<AnyElement> inner_rows, outer_rows;
        for (int index = 0; index < 10; ++index)
            inner_rows.push_back(div().h(px(40)).flex_none());
        outer_rows.push_back(
            div().id("inner").h(px(100)).flex_none().flex().flex_col().overflow_y_scroll().children(
                std::move(inner_rows)));
        for (int index = 0; index < 10; ++index)
            outer_rows.push_back(div().h(px(100)).flex_none());
        return div()
            .id("outer")
            .size_full()
            .flex()
            .flex_col()
            .overflow_y_scroll()
            .track_scroll(*handle)
            .children(std::move(outer_rows));
    });
    Point inside { 50, 50 };
    h.window->scroll(inside, pixels(0, -250)); // the inner list takes it (max 300)
    h.window->draw();
    EXPECT_EQ(handle->offset().y, 0);
    // The inner list can use 50 of these 250 units; the other 200 are dropped, not handed to the
    // outer list, whose offset stays 0.
    h.window->scroll(inside, pixels(0, -250)); // 50 left for the inner, the event stops there
    h.window->draw();
    EXPECT_EQ(handle->offset().y, 0);
    h.window->scroll(inside, pixels(0, -100)); // inner at its end: the outer scrolls
    h.window->draw();
    EXPECT_EQ(handle->offset().y, 100);
    EXPECT_EQ(handle->max_offset().y, 1100 - 300);
    handle->set_offset({ 0, 5000 });
    h.window->draw();
    EXPECT_EQ(handle->offset().y, 800); // clamped at the next frame
}

// Both boxes cover the same square, and the overlay is declared first, so by plain sibling order
// the later one would lie on top. Deferring must lift the overlay both for the click and for the
// pixels.
TEST(Deferred, PaintsAndHitTestsAboveLaterSiblings)
{
    Harness h([](Log log) {
        return div()
            .id("root")
            .size_full()
            .child(deferred(div()
                                .id("overlay")
                                .absolute()
                                .left(px(0))
                                .top(px(0))
                                .size(px(100))
                                .bg(rgb(0x00ff00))
                                .occlude()
                                .on_click(logger(log, "overlay")))
                       .priority(1))
            .child(div()
                       .id("later")
                       .absolute()
                       .left(px(0))
                       .top(px(0))
                       .size(px(100))
                       .bg(rgb(0xff0000))
                       .on_click(logger(log, "later")));
    });
    h.window->click({ 50, 50 });
    EXPECT_EQ(h.take(), (std::vector<std::string> { "overlay" }));
    // At scale 1 image pixels match window units, so 50, 50 is the very point that was clicked.
    QImage image = h.window->render_image(1);
    EXPECT_EQ(image.pixelColor(50, 50), QColor(0, 255, 0));
}

} // namespace
