/*
 * Checks that a window draws only while something visible changes, using a sliding panel as the
 * moving part. Each tick advances the slide, asks for a redraw if the width in pixels changed, and
 * returns the pace at which it wants the next tick. The window's body starts the tick loop,
 * PaceScene steps the test clock frame by frame, and the tests compare the number of ticks with
 * the number of frames drawn.
 */
#include "window_host/host.hpp"
#include "window_host/pace.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace window_host {
namespace {

using namespace std::chrono_literals;

/// A panel that slides open over 0.3 s: a frame for each visible step while it moves, none once there.
struct Slider : gui::Render<Slider> {
    // The callback is handed the slider on each call and captures none, so it stays valid when the
    // slider is moved into its entity.
    Ticks<Slider> ticks { [](Slider& self, gui::Context<Slider>& cx) { return self.tick(cx); } };
    float open = 0;
    bool wanted = true;
    // The body sets this to the current time; left at zero, the first step would span the whole
    // clock and finish the slide at once.
    gui::Instant last {};
    int ticked = 0;
    // No width rounds to -1, so the first tick asks for a redraw even at width 0.
    int shown = -1;

    Pace tick(gui::Context<Slider>& cx)
    {
        ++ticked;
        const float dt = std::chrono::duration<float>(cx.now() - last).count();
        last = cx.now();
        // A full slide takes 0.3 s: a step of 0.03 s adds 0.1, which is 20 of the 200 pixels. The
        // clamps land exactly on 1 or 0, which the comparison at the end relies on.
        open = wanted ? std::min(open + dt / 0.3f, 1.0f) : std::max(open - dt / 0.3f, 0.0f);
        // What the frame shows: the panel's width in whole pixels.
        const int width = int(std::lround(open * 200));
        if (width != shown) {
            shown = width;
            cx.notify();
        }
        return open == (wanted ? 1.0f : 0.0f) ? Pace::Idle : Pace::Frame;
    }
    gui::AnyElement render(gui::Window&, gui::Context<Slider>&) override
    {
        return gui::div().size_full().child(gui::div().id("panel").w(gui::px(float(shown))).h_full());
    }
};

extern const Kind SLIDING;

struct SlidingRecord : Record {
    SlidingRecord()
        : Record(SLIDING)
    {
    }
    static gui::Entity<gui::kit::Root> body(Record& record, gui::Window& window, gui::App& app)
    {
        auto made = app.new_entity<Slider>([&](gui::Context<Slider>& cx) {
            Slider slider;
            slider.last = cx.now();
            return slider;
        });
        // Started only once the slider sits in its entity; inside the maker above it is still a
        // local about to be moved out.
        made.update(app, [](Slider& self, gui::Context<Slider>& cx) { self.ticks.start(cx); });
        static_cast<SlidingRecord&>(record).view = made;
        return gui::kit::Root::wrap(made, window, app);
    }
    // Empty until the body has run, so the window must have been opened before slider() is used.
    std::optional<gui::Entity<Slider>> view;
};

const Kind SLIDING {
    .key = "sliding",
    .place = { .file = "sliding-window.json", .least_size = { 400, 300 } },
    .title = "ORVILAN Sliding",
    .make_record = [](const Services&) -> RecordHandle { return std::make_shared<SlidingRecord>(); },
    .body = &SlidingRecord::body,
};

struct PaceScene {
    gui::test::TestApp app;
    std::shared_ptr<SlidingRecord> record = std::make_shared<SlidingRecord>();
    PaceScene()
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        auto opened = open_detached_window(record, app.app(), std::nullopt);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
        app.app().window(*opened)->set_exposed(true);
    }
    void run(std::chrono::nanoseconds time)
    {
        // The last step is cut to what remains, so the clock moves by exactly `time`.
        for (auto left = time; left > 0ns; left -= FRAME)
            app.advance(std::min(left, FRAME));
    }
    uint64_t frames()
    {
        // A closed record gives no window and so a count of 0.
        const gui::Window* window
            = record->open && record->window ? app.app().window(*record->window) : nullptr;
        return window ? window->frames_drawn() : 0;
    }
    const Slider& slider() { return record->view->read(app.app()); }
};

TEST(PacedTicks, AnAnimationDrawsWhileItMovesThenTheWindowRests)
{
    PaceScene h;
    h.run(150ms);
    const uint64_t moving = h.frames();
    // 150 ms is half of the 0.3 s slide, so the panel is still moving here.
    EXPECT_GE(moving, 6u) << "the slide draws as it goes";
    EXPECT_FALSE(h.slider().ticks.idle());

    h.run(500ms);
    EXPECT_TRUE(h.slider().ticks.idle()) << "settled, it asks for no frame";
    EXPECT_EQ(h.slider().shown, 200);
    const uint64_t settled = h.frames();
    const int ticked = h.slider().ticked;
    h.run(10s);
    EXPECT_EQ(h.frames(), settled) << "a window at rest draws nothing";
    EXPECT_NEAR(h.slider().ticked - ticked, 100, 3) << "and looks at its sources ten times a second";

    // Input that starts an animation brings the frame pace back at once, not at the next idle tick.
    h.record->view->update(h.app.app(), [](Slider& self, gui::Context<Slider>& cx) {
        self.wanted = false;
        self.ticks.wake(cx);
    });
    h.run(FRAME * 2);
    EXPECT_GT(h.frames(), settled);
    EXPECT_FALSE(h.slider().ticks.idle());
    h.run(1s);
    EXPECT_EQ(h.slider().shown, 0);
    const uint64_t closed = h.frames();
    h.run(5s);
    EXPECT_EQ(h.frames(), closed);
}

TEST(PacedTicks, AWakeWhileMovingStartsNoSecondLoopAndAClosedWindowCountsNothing)
{
    PaceScene h;
    h.run(50ms);
    for (int wakes = 0; wakes < 5; ++wakes)
        h.record->view->update(
            h.app.app(), [](Slider& self, gui::Context<Slider>& cx) { self.ticks.wake(cx); });
    const int ticked = h.slider().ticked;
    h.run(FRAME * 6);
    // Six frames allow six ticks and one to spare; five extra loops would bring about 36.
    EXPECT_LE(h.slider().ticked - ticked, 7) << "one tick a frame, however often it was woken";

    close_from_main(*h.record, h.app.app());
    h.app.run_until_idle();
    EXPECT_EQ(h.frames(), 0u);
}

} // namespace
} // namespace window_host
