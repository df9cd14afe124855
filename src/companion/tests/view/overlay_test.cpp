/*
 * Tests the window that draws a cable between two linked windows, using a test app whose clock
 * moves by hand. The harness supplies the two window rectangles and a hub into which the tests
 * publish events; the overlay turns the rectangles into a rope and new events into pulses. The
 * open overlay is reached through free functions, not a local object, so each test that opens it
 * closes it again at its end.
 */
#include "companion/view/overlay.hpp"

#include "agents/live_diff/hub.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace cable::overlay {
namespace {

using live_diff::hub::SessionHub;
using live_diff::hub::TailEvent;
using live_diff::transcript::ActivityKind;
using live_diff::transcript::SessionEvent;

struct Harness {
    gui::test::TestApp app;
    std::shared_ptr<SessionHub> hub;
    // Where the two linked windows stand. Clearing it plays the part of a linked window that has
    // gone.
    std::optional<std::pair<gui::Bounds, gui::Bounds>> rects
        = std::pair { gui::Bounds { { 40, 100 }, { 600, 500 } },
              gui::Bounds { { 1000, 160 }, { 700, 600 } } };

    Harness()
    {
        ::unsetenv("HOME");
        hub = std::make_shared<SessionHub>(SessionHub::start());
    }
    // The returned function reads `rects` afresh on each call, so a test can move or clear them
    // while the overlay is open. It holds `this`, so the harness must outlive its use.
    Linked linked()
    {
        return [this](gui::App&) { return rects; };
    }
    // Advances frame by frame instead of in one jump, so the overlay's animation gets its steps in
    // between.
    void run(float seconds)
    {
        for (float t = 0; t < seconds; t += 1.0f / 60.0f)
            app.advance(std::chrono::nanoseconds(16'667'000));
    }
    // Needs an open overlay, since the result of `open_view` is dereferenced unchecked.
    const CableOverlay& view() { return open_view()->read(app.app()); }
};

TEST(CableOverlayWindow, OpensOnceAndClosesQuietly)
{
    Harness h;
    // Closing with nothing open must do no harm.
    close(h.app.app());
    EXPECT_FALSE(open_window());
    ASSERT_TRUE(open(h.app.app(), h.linked(), h.hub));
    auto first = open_window();
    ASSERT_TRUE(first);
    // A second `open` succeeds but keeps the first window, as the equal handle and the window
    // count show.
    ASSERT_TRUE(open(h.app.app(), h.linked(), h.hub));
    EXPECT_EQ(open_window(), first);
    EXPECT_EQ(h.app.app().windows().size(), 1u);
    EXPECT_EQ(app_windows(h.app.app()), 0u) << "the overlay is not counted";
    const gui::WindowOptions& options = h.app.app().window(*first)->options();
    EXPECT_EQ(options.kind, gui::WindowKind::PopUp);
    EXPECT_FALSE(options.focus);
    EXPECT_EQ(options.background, gui::WindowBackground::Transparent);
    close(h.app.app());
    h.app.run_until_idle();
    EXPECT_FALSE(open_window());
    EXPECT_TRUE(h.app.app().windows().empty());
}

TEST(CableOverlayWindow, LiesBetweenTheWindowsAndSendsNewEventsAlongTheRope)
{
    Harness h;
    h.hub->publish({ TailEvent::Following {} });
    ASSERT_TRUE(open(h.app.app(), h.linked(), h.hub));
    h.run(0.5f);
    const CableOverlay& view = h.view();
    ASSERT_TRUE(view.state.rope);
    // The ends sit at the middle of the facing edges: 40 + 600 = 640 and 100 + 500 / 2 = 350 on
    // the left, 1000 and 160 + 600 / 2 = 460 on the right.
    EXPECT_EQ(view.state.rope->points[0].position, (physics::Vec2 { 640, 350 }));
    EXPECT_EQ(view.state.rope->points[physics::LAST_POINT].position, (physics::Vec2 { 1000, 460 }));
    ASSERT_TRUE(view.placed);
    EXPECT_EQ(*view.placed, (gui::Bounds { { 630, 340 }, { 380, 380 } }));
    EXPECT_TRUE(view.state.pulses.empty()) << "no pulse for what came before";

    SessionEvent::Activity error;
    error.kind = ActivityKind::Error;
    h.hub->publish({ TailEvent::Events { { SessionEvent(error) } } });
    h.run(0.05f);
    ASSERT_EQ(h.view().state.pulses.size(), 1u);
    EXPECT_EQ(h.view().state.pulses[0].colour, 0xFF4D4Du);

    h.rects.reset();
    h.run(0.1f);
    EXPECT_FALSE(h.view().state.rope) << "no rope while a linked window is missing";
    close(h.app.app());
}

TEST(CableOverlayWindow, AnchorsFaceEachOther)
{
    gui::Bounds left { { 0, 0 }, { 100, 100 } };
    gui::Bounds right { { 300, 50 }, { 100, 100 } };
    EXPECT_EQ(anchors_between(left, right, 1),
        (std::pair { physics::Vec2 { 100, 50 }, physics::Vec2 { 300, 100 } }));
    // Swapped windows swap the points, and the scale multiplies both: (300, 100) becomes (600,
    // 200) and (100, 50) becomes (200, 100).
    EXPECT_EQ(anchors_between(right, left, 2),
        (std::pair { physics::Vec2 { 600, 200 }, physics::Vec2 { 200, 100 } }));
    const physics::Vec2 one[] = { { 0, 0 } };
    EXPECT_FALSE(smooth_path(one));
    const physics::Vec2 two[] = { { 0, 0 }, { 60, 30 } };
    EXPECT_TRUE(smooth_path(two));
}

} // namespace
} // namespace cable::overlay
