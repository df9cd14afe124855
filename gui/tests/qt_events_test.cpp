// Real Qt events sent to an offscreen QRasterWindow reach the same dispatch as the harness.
#include "gui/element/elements.hpp"
#include "gui/test/test_app.hpp"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gui;
using namespace std::chrono_literals;

// A button 50 px high above a scrolling list. In the fixture's 300 by 400 window the list gets the
// remaining 350 px, while its rows need 30 * 40 = 1200, so there is room to scroll by 850. The log
// and the scroll handle come from the fixture, which reads through them what the events did.
struct Target : Render<Target> {
    std::shared_ptr<std::vector<std::string>> log;
    ScrollHandle scroll;
    AnyElement render(Window&, Context<Target>&) override
    {
        std::vector<AnyElement> rows;
        // Without `flex_none` the rows could shrink to fit the column, and the list would have
        // nothing to scroll.
        for (int index = 0; index < 30; ++index)
            rows.push_back(div().h(px(40)).flex_none().child("row " + std::to_string(index)));
        return div()
            .id("root")
            .size_full()
            .flex()
            .flex_col()
            .child(div()
                       .id("button")
                       .h(px(50))
                       .flex_none()
                       .hover([](Style& s) { s.bg(rgb(0x00ff00)); })
                       .on_click([log = log](const ClickEvent& e, Window&, App&) {
                           // One line per click: the click count, then the button's number, so a
                           // left double click ends in "click 2 0". The handler holds its own copy
                           // of the shared pointer and does not depend on the view's lifetime.
                           log->push_back("click " + std::to_string(e.click_count()) + " "
                               + std::to_string(int(e.button())));
                       }))
            .child(div()
                       .id("list")
                       .flex_1()
                       .min_h_0()
                       .flex()
                       .flex_col()
                       .overflow_y_scroll()
                       .track_scroll(scroll)
                       .children(std::move(rows)));
    }
};

// Opens `Target` in a real Qt window and turns plain coordinates into Qt events for it. `app` is
// declared first and is thus destroyed last, after the window and the handles.
struct QtFixture {
    test::TestApp app { test::TestOptions { .qt_windows = true } };
    std::optional<test::TestWindow> window;
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    ScrollHandle scroll;

    QtFixture()
    {
        // `log` and `scroll` are declared after `window` but are already initialized when the
        // constructor body runs, so the callback may read them.
        window = app.open_window({ 300, 400 }, [&](Window&, App& cx) {
            return cx.new_entity<Target>([&](Context<Target>&) {
                Target target;
                target.log = log;
                target.scroll = scroll;
                return target;
            });
        });
        // Lays the elements out once, so that the first event has something to hit.
        window->draw();
    }
    // `sendEvent` delivers before it returns and does not take ownership, so events can live on
    // the stack and tests can check results on the next line.
    void send(QEvent& event) { QCoreApplication::sendEvent(window->native_window(), &event); }
    // `button` is the one that changed and `held` the set still down after the change; a plain
    // move passes none for both.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent event(type, at, window->native_window()->mapToGlobal(at), button, held, Qt::NoModifier);
        send(event);
    }
    void click(QPointF at, Qt::MouseButton button = Qt::LeftButton)
    {
        // The press already counts its button as held and the release no longer does, as in events
        // from Qt itself.
        mouse(QEvent::MouseButtonPress, at, button, button);
        mouse(QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    }
    // Angles come in eighths of a degree, 120 to a usual wheel notch, and negative values scroll
    // down. An empty `pixel_delta` stands for a plain mouse wheel.
    void wheel(QPointF at, QPoint pixel_delta, QPoint angle_delta)
    {
        QWheelEvent event(at, window->native_window()->mapToGlobal(at), pixel_delta, angle_delta,
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        send(event);
    }
};

TEST(QtEvents, HoverAndClickThroughRealEvents)
{
    QtFixture f;
    ASSERT_NE(f.window->native_window(), nullptr);
    f.mouse(QEvent::MouseMove, { 100, 25 }, Qt::NoButton, Qt::NoButton);
    // The hover style shows up in the element tree only after another draw, so the checks come
    // after it.
    f.window->draw();
    EXPECT_TRUE(f.window->find("button")->is_hovered());
    EXPECT_EQ(std::get<Color>(f.window->find("button")->style().background), rgb(0x00ff00));

    f.click({ 100, 25 });
    // The clock is the test's own. 100 ms and one pixel apart, the second click joins the first as
    // a double click; after a further second the right click starts again at one.
    f.app.advance(100ms);
    f.click({ 101, 26 });
    f.app.advance(1s);
    f.click({ 100, 25 }, Qt::RightButton);
    EXPECT_EQ(*f.log, (std::vector<std::string> { "click 1 0", "click 2 0", "click 1 1" }));

    // y = 300 lies in the list, below the button's 50 px.
    f.mouse(QEvent::MouseMove, { 100, 300 }, Qt::NoButton, Qt::NoButton);
    f.window->draw();
    EXPECT_FALSE(f.window->find("button")->is_hovered());
}

TEST(QtEvents, WheelNotchesAndPixelDeltas)
{
    QtFixture f;
    // -360 / 120 is three notches, hence 3 * 20 = 60 px.
    f.wheel({ 100, 200 }, {}, { 0, -360 }); // three notches towards the user: three lines of 20 px
    EXPECT_EQ(f.scroll.offset().y, 60);
    // 60 + 15 = 75. Had the angle counted, the offset would be 80, or 95 with both added.
    f.wheel({ 100, 200 }, { 0, -15 }, { 0, -120 }); // a touchpad's pixels win over the angle
    EXPECT_EQ(f.scroll.offset().y, 75);
    f.wheel({ 100, 200 }, {}, { 0, -120 }); // one notch: one line
    EXPECT_EQ(f.scroll.offset().y, 95);
    // Five notches up are 100 px, more than the 95 scrolled so far, so the offset stops at 0.
    f.wheel({ 100, 200 }, {}, { 0, 600 });
    EXPECT_EQ(f.scroll.offset().y, 0);
    // The direction matters: a downward notch that reached the list would show as 20, whereas an
    // upward one would leave 0 either way.
    f.wheel({ 100, 25 }, {}, { 0, -120 }); // over the button: nothing scrolls
    EXPECT_EQ(f.scroll.offset().y, 0);
}

TEST(QtEvents, MovesAndResizesReachBoundsObservers)
{
    QtFixture f;
    QWindow* native = f.window->native_window();
    std::vector<Bounds> seen;
    // The observer lasts as long as this handle, so the result must be kept.
    auto subscription
        = f.window->window().observe_bounds([&](Window& w, App&) { seen.push_back(w.bounds()); });
    // Moves and resizes may reach the window through Qt's queue, so each change is followed by a
    // turn of the loop.
    auto settle = [] { QCoreApplication::processEvents(); };
    settle();
    // Drops what opening the window reported, so that later entries stem from the calls below.
    seen.clear();

    native->setPosition(40, 70);
    settle();
    ASSERT_FALSE(seen.empty());
    // Only the last report is compared: a change may arrive in several steps, but must end at the
    // new position with the old size.
    EXPECT_EQ(seen.back(), (Bounds { { 40, 70 }, { 300, 400 } }));

    seen.clear();
    native->resize(320, 380);
    settle();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (Bounds { { 40, 70 }, { 320, 380 } }));
    EXPECT_EQ(f.window->window().viewport_size(), (Size { 320, 380 }));

    // Assigning an empty subscription ends the observation; the move after it must leave `seen`
    // empty.
    subscription = {};
    seen.clear();
    native->setPosition(90, 20);
    settle();
    EXPECT_TRUE(seen.empty());
}

// A window that closes itself from a click: the 40 px square sits in the top left corner, and its
// handler asks for the close while the mouse event is still being dispatched.
struct Caption : Render<Caption> {
    AnyElement render(Window&, Context<Caption>&) override
    {
        return div().id("root").size_full().child(div().id("close").size(px(40)).on_click(
            [](const ClickEvent&, Window& window, App& cx) { window.request_close(cx); }));
    }
};

// Takes both routes to a close, Qt's own close event and a click on a caption button, through the
// same three stages: refused, allowed but pending, removed. The window must outlive the event that
// closes it, since Qt and the dispatch are still using it at that point.
TEST(QtEvents, ClosingFromAQtEventRemovesTheWindowAfterTheEvent)
{
    enum class Via { CloseEvent, CaptionButton };
    for (Via via : { Via::CloseEvent, Via::CaptionButton }) {
        SCOPED_TRACE(via == Via::CloseEvent ? "close event" : "caption button");
        test::TestApp app { test::TestOptions { .qt_windows = true } };
        auto window = app.open_window({ 200, 100 }, [](Window&, App& cx) {
            return cx.new_entity<Caption>([](Context<Caption>&) { return Caption {}; });
        });
        window.draw();
        // A QPointer turns null when its window is destroyed, which lets the test tell a hidden
        // window from a deleted one.
        QPointer<QWindow> native = window.native_window();
        ASSERT_TRUE(native);
        ASSERT_TRUE(native->isVisible());
        int asked = 0;
        bool allow = false;
        // `allow` is captured by reference, so flipping it later changes the answer without
        // registering a new handler.
        window.window().on_should_close([&](Window&, App&) {
            ++asked;
            return allow;
        });
        std::vector<WindowId> closed;
        auto subscription = app.app().on_window_closed([&](WindowId id, App&) { closed.push_back(id); });
        auto close = [&] {
            if (via == Via::CloseEvent) {
                QCloseEvent event;
                QCoreApplication::sendEvent(native, &event);
                return;
            }
            QPointF at(20, 20);
            // The click lands in the middle of the 40 px button and needs both halves, as the
            // handler runs on a completed click.
            for (auto type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
                QMouseEvent event(type, at, native->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(native, &event);
            }
        };

        close(); // refused: nothing changes
        // Gives a wrongly scheduled removal its turn to run before the window is checked.
        app.advance(1ms);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(native && native->isVisible());
        EXPECT_NE(app.app().window(window.id()), nullptr);

        allow = true;
        close();
        // The event has returned with its window alive; the window hid at once.
        ASSERT_TRUE(native);
        EXPECT_FALSE(native->isVisible());
        close(); // a second request while the removal is pending asks nothing
        EXPECT_EQ(asked, 2);

        app.advance(1ms); // the loop's next turn removes it
        EXPECT_EQ(app.app().window(window.id()), nullptr);
        // One entry, although `close` ran twice after it was allowed: the removal is reported
        // once.
        EXPECT_EQ(closed, (std::vector<WindowId> { window.id() }));
        EXPECT_FALSE(native); // and the Qt window with it
    }
}

} // namespace

namespace {

/// A view whose canvas listens for pinches at window level, as zoomable views do.
struct PinchTarget : Render<PinchTarget> {
    std::shared_ptr<std::vector<std::string>> seen;
    AnyElement render(Window&, Context<PinchTarget>&) override
    {
        // The first callback's 0 is merely the state handed to the second, which paints nothing
        // and registers the listener. The listener thus exists only once the window has been
        // drawn.
        return AnyElement(canvas([](Bounds, Window&, App&) { return 0; },
            [seen = seen](Bounds, int&, Window& window, App&) {
                // A window-level listener is called in more than one dispatch phase; logging in
                // the capture phase alone gives one line per event. Cutting the number to four
                // characters turns "0.500000" into "0.50".
                window.on_mouse_event<PinchEvent>(
                    [seen](const PinchEvent& event, DispatchPhase phase, Window&, App&) {
                        if (phase == DispatchPhase::Capture)
                            seen->push_back(std::to_string(int(event.phase)) + " "
                                + std::to_string(event.magnification).substr(0, 4) + " @"
                                + std::to_string(int(event.position.x)));
                    });
            }).size_full());
    }
};

TEST(QtEvents, ANativeZoomGestureArrivesAsPinchEventsAtWindowLevel)
{
    test::TestApp app { test::TestOptions { .qt_windows = true } };
    auto seen = std::make_shared<std::vector<std::string>>();
    auto window = app.open_window({ 300, 200 }, [&](Window&, App& cx) {
        return cx.new_entity<PinchTarget>([&](Context<PinchTarget>&) {
            PinchTarget target;
            target.seen = seen;
            return target;
        });
    });
    window.draw();
    // Sends a two-finger gesture at x = 120. `value` is the zoom step for a zoom gesture.
    auto gesture = [&](Qt::NativeGestureType type, double value) {
        QPointF at(120, 80);
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at,
            window.native_window()->mapToGlobal(at), value, QPointF());
        QCoreApplication::sendEvent(window.native_window(), &event);
    };
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, 0.5);
    gesture(Qt::EndNativeGesture, 0);
    gesture(Qt::SwipeNativeGesture, 1); // not a pinch
    // Begin, zoom and end arrive as phases 0, 1 and 2, each with the pointer's x; the swipe adds
    // no fourth line.
    EXPECT_EQ(*seen, (std::vector<std::string> { "0 0.00 @120", "1 0.50 @120", "2 0.00 @120" }));
}

} // namespace
