/*
 * Checks the cable drawn as a rope: the curves through its points, the pulses session events put
 * on it, how the pointer grabs it, and how it hangs, follows and cracks. The physics tests step a
 * bare rope between two pinned ends. The overlay tests go through the state that owns the rope: a
 * press picks a point, a move sets where it is held, and the next advance steps the rope with that
 * grab. Positions are in device pixels with y growing downward.
 */
#include "companion/cable/physics.hpp"
#include "companion/cable/state.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace cable {
namespace {

using live_diff::tailer::TailEvent;
using live_diff::transcript::ActivityKind;
using live_diff::transcript::SessionEvent;
using physics::Vec2;

SessionEvent prompt()
{
    SessionEvent::Prompt p;
    p.text = "go";
    return SessionEvent(p);
}

SessionEvent activity(ActivityKind kind)
{
    SessionEvent::Activity a;
    a.kind = kind;
    return SessionEvent(a);
}

// A rope laid straight along the x axis, a point every 10 device pixels.
state::OverlayState straight_rope()
{
    state::OverlayState overlay;
    overlay.rope = physics::Rope::between({ 0, 0 }, { 280, 0 });
    // Presses are ignored while this is off, so it is set here for the tests that grab the rope.
    overlay.interactive = true;
    return overlay;
}

TEST(CableSpline, TwoPointsMakeOneCurveAndOneMakesNone)
{
    const Vec2 points[] = { { 0, 0 }, { 60, 30 } };
    physics::Curve out[2];
    // A curve joins two neighbouring points, so one point gives none and nothing is written.
    EXPECT_EQ(physics::catmull_rom(points, 1, out), 0u);
    ASSERT_EQ(physics::catmull_rom(points, 2, out), 1u);
    // With no neighbours beyond the ends, each control point lies a sixth of the way in: 60 / 6 =
    // 10 and 30 / 6 = 5 from the start, and the same back from (60, 30).
    EXPECT_EQ(out[0].c1, (Vec2 { 10, 5 }));
    EXPECT_EQ(out[0].c2, (Vec2 { 50, 25 }));
    EXPECT_EQ(out[0].end, (Vec2 { 60, 30 }));
}

TEST(CableSpline, PulsesSitAlongTheRope)
{
    auto rope = physics::Rope::between({ 0, 0 }, { 280, 0 });
    struct Case {
        float progress;
        float x;
    };
    // Progress outside 0 to 1 is held at the nearest end: -0.3 gives x = 0 and 1.7 gives 280.
    for (Case c :
        { Case { 0, 0 }, Case { 1, 280 }, Case { 0.5f, 140 }, Case { -0.3f, 0 }, Case { 1.7f, 280 } })
        EXPECT_FLOAT_EQ(physics::along(rope, c.progress).x, c.x) << c.progress;
}

TEST(CableOverlay, NewEventsBecomePulsesKeepingTheNewestForty)
{
    state::OverlayState overlay;
    std::vector<SessionEvent> prompts(45, prompt());
    TailEvent history { TailEvent::History { std::make_shared<const std::vector<SessionEvent>>(prompts) } };
    // The same 45 prompts arrive once as history and once as new events; only the second kind
    // makes pulses, and the list stops at its cap.
    TailEvent report { TailEvent::Events { prompts } };
    overlay.take(std::span(&history, 1));
    EXPECT_TRUE(overlay.pulses.empty()) << "a backlog makes no pulses";
    overlay.take(std::span(&report, 1));
    ASSERT_EQ(overlay.pulses.size(), state::MAX_PULSES);
    for (const auto& pulse : overlay.pulses)
        EXPECT_EQ(pulse, (state::CablePulse { 0, 0xFF8A3D }));

    EXPECT_EQ(state::pulse_colour(activity(ActivityKind::Error)), 0xFF4D4Du);
    EXPECT_EQ(state::pulse_colour(activity(ActivityKind::Compacting)), 0xFFFFFFu);
    // A title and an interruption have no colour at all, which differs from having a dark one.
    EXPECT_EQ(state::pulse_colour(SessionEvent(SessionEvent::Title { "t" })), std::nullopt);
    EXPECT_EQ(state::pulse_colour(SessionEvent(
                  SessionEvent::Marker { {}, { live_diff::transcript::MarkerKind::Interrupted {} } })),
        std::nullopt);
}

TEST(CableOverlay, PressesGrabInnerPointsWithinReach)
{
    struct Case {
        const char* name;
        Vec2 local;
        bool interactive;
        std::optional<size_t> dragging;
        bool grabbed;
    };
    // Point 14 lies at x = 140. A reach of exactly 28 still counts. A press nearest to an end
    // records the drag but sets no grab, since the ends are pinned to their anchors.
    const Case cases[] = {
        { "exactly 28 px from point 14", { 140, 28 }, true, 14, true },
        { "28.01 px away", { 140, 28.01f }, true, std::nullopt, false },
        { "nearest to an end point", { -5, 3 }, true, 0, false },
        { "not interactive", { 140, 0 }, false, std::nullopt, false },
    };
    for (const Case& c : cases) {
        auto overlay = straight_rope();
        overlay.interactive = c.interactive;
        overlay.mouse_down(c.local, 1.0f);
        EXPECT_EQ(overlay.dragging, c.dragging) << c.name;
        EXPECT_EQ(overlay.rope->grab.has_value(), c.grabbed) << c.name;
        // A move only updates a grab that already exists; it must not create one for an end point
        // or for a press that missed.
        overlay.mouse_move({ 50, 50 }, 1.0f);
        EXPECT_EQ(overlay.rope->grab.has_value(), c.grabbed)
            << c.name << ": moving after an end press does nothing";
        overlay.mouse_up();
        EXPECT_FALSE(overlay.dragging);
        EXPECT_FALSE(overlay.rope->grab);
    }
    // The rope answers the pointer only while it comes within reach.
    auto far = straight_rope();
    far.interactive = false;
    far.mouse_move({ 140, 80 }, 1.0f);
    EXPECT_FALSE(far.interactive);
    far.mouse_move({ 140, 20 }, 1.0f);
    EXPECT_TRUE(far.interactive);
    far.mouse_down({ 140, 20 }, 1.0f);
    EXPECT_EQ(far.dragging, 14u);

    // Window scale and origin map the pointer to device pixels.
    auto overlay = straight_rope();
    overlay.origin = { -100, -50 };
    // Scaled by 2 the pointer is at (240, 50), and adding the origin gives (140, 0), right on
    // point 14.
    overlay.mouse_down({ 120, 25 }, 2.0f);
    ASSERT_TRUE(overlay.rope->grab);
    EXPECT_EQ(overlay.rope->grab->first, 14u);
    EXPECT_EQ(overlay.rope->grab->second, (Vec2 { 140, 0 }));
}

TEST(CableRope, HangsBetweenPinnedEndsAndFollowsAHeldPoint)
{
    auto rope = physics::Rope::between({ 0, 0 }, { 560, 0 });
    bool cracked = false;
    for (int i = 0; i < 600; ++i)
        cracked = rope.step(1.0f / 60.0f, { 0, 0 }, { 560, 0 }) || cracked;
    EXPECT_FALSE(cracked) << "a rope left alone never cracks";
    EXPECT_EQ(rope.points[0].position, (Vec2 { 0, 0 }));
    EXPECT_EQ(rope.points[physics::LAST_POINT].position, (Vec2 { 560, 0 }));
    EXPECT_GT(rope.points[14].position.y, 50.0f) << "the middle sags under gravity";
    // No segment may stretch by more than 5% of its rest length under the rope's own weight.
    for (size_t i = 0; i < physics::LAST_POINT; ++i)
        EXPECT_LT(
            physics::length(rope.points[i + 1].position - rope.points[i].position), rope.segment * 1.05f);

    rope.grab = { { 7, { 100, -200 } } };
    for (int i = 0; i < 30; ++i)
        rope.step(1.0f / 60.0f, { 0, 0 }, { 560, 0 });
    // Compared exactly: a held point is put at the pointer, not pulled toward it.
    EXPECT_EQ(rope.points[7].position, (Vec2 { 100, -200 }));

    // A long stalled frame runs at most four substeps.
    float before = rope.points[20].position.y;
    // Letting go of point 7 leaves the rope far from rest, so point 20 must move even in a few
    // substeps.
    rope.grab.reset();
    rope.step(5.0f, { 0, 0 }, { 560, 0 });
    EXPECT_TRUE(std::isfinite(rope.points[20].position.y));
    EXPECT_NE(rope.points[20].position.y, before);
}

TEST(CableRope, AWhipOfTheHeldPointCracks)
{
    state::OverlayState overlay = straight_rope();
    overlay.advance(1.0f / 60.0f, std::pair { Vec2 { 0, 0 }, Vec2 { 280, 0 } });
    overlay.mouse_down({ 140, 0 }, 1.0f);
    // The pointer is moved before each advance because the held point takes its new place when the
    // rope is stepped. The second move covers 1200 px in one frame of 1/60 s, which is the whip.
    overlay.mouse_move({ 140, 600 }, 1.0f);
    overlay.advance(1.0f / 60.0f, std::pair { Vec2 { 0, 0 }, Vec2 { 280, 0 } });
    overlay.mouse_move({ 140, -600 }, 1.0f);
    overlay.advance(1.0f / 60.0f, std::pair { Vec2 { 0, 0 }, Vec2 { 280, 0 } });
    // Read straight after the step that cracks, while the flash is still near its full strength.
    EXPECT_GT(overlay.flash, 0.9f);
    overlay.advance(1.0f / 60.0f, std::nullopt);
    EXPECT_FALSE(overlay.rope) << "no anchors, no rope";
}

} // namespace
} // namespace cable
