/*
 * Drives the pointers that Presence keeps per agent, from joining through gliding, pressing and
 * resting to fading away. No clock is read: the calls that start something take the current time
 * in seconds, and step moves the state to a given time and reports what is busy, drifting or gone
 * and when to wake next. The tests then read the cursor through get, or ask position_at for a
 * place at some moment.
 */
#include "orvilan_canvas_core/presence.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvilan_canvas_core::presence {
namespace {

// Starts over with one pointer at the origin and returns the duration that glide_to chose.
// Dividing by the zoom turns screen pixels into world units, so equal arguments mean equal
// distances on screen.
double travel(Presence& p, double screen_pixels)
{
    p.cursors.clear();
    p.join("a", { 0, 0 }, 0);
    p.glide_to("a", { screen_pixels / p.timing.zoom, 0 }, 0);
    return p.get("a")->duration;
}

TEST(Presence, GlidesTakeTimeByScreenDistance)
{
    Presence p;
    // The duration is 0.12 + 0.011 * sqrt(pixels), so 100 pixels give 0.12 + 0.11 = 0.23. For
    // 20000 the formula would give about 1.68, which is capped at 0.9.
    EXPECT_NEAR(travel(p, 100), 0.23, 1e-12);
    EXPECT_NEAR(travel(p, 5000), 0.12 + 0.011 * std::sqrt(5000.0), 1e-12);
    EXPECT_NEAR(travel(p, 20000), 0.9, 1e-12);
    p.timing.zoom = 2;
    // At zoom 2 the glide covers 50 world units, still 100 pixels, so it takes as long as before.
    EXPECT_NEAR(travel(p, 100), 0.23, 1e-12);

    p.cursors.clear();
    p.join("a", { 5, 5 }, 0);
    // A glide to the place where the pointer already is takes no time, yet it still counts as a
    // glide.
    p.glide_to("a", { 5, 5 }, 0);
    const Cursor& still = *p.get("a");
    EXPECT_EQ(still.duration, 0);
    EXPECT_EQ(still.bend, 0);
    EXPECT_EQ(still.glides, 1u);
    EXPECT_EQ(still.position, (V2 { 5, 5 }));

    p.timing.reduced_motion = true;
    // With reduced motion the pointer is at its target at once, without a step.
    p.glide_to("a", { 500, 5 }, 1);
    EXPECT_EQ(p.get("a")->position, (V2 { 500, 5 }));
    EXPECT_EQ(p.get("a")->glides, 2u);
}

TEST(Presence, BendsVaryByAgentAndGlide)
{
    Presence p;
    p.timing.drift = 0;
    for (const char* id : { "claude", "codex" }) {
        p.join(id, { 0, 0 }, 0);
        p.glide_to(id, { 1000, 0 }, 0);
    }
    double a = p.get("claude")->bend, b = p.get("codex")->bend;
    EXPECT_NE(a, b);
    for (double bend : { a, b }) {
        // The bend may go to either side, so only its size is checked: 21.6 to 48 for a glide of
        // 1000.
        EXPECT_GE(std::abs(bend), 0.45 * 48);
        EXPECT_LE(std::abs(bend), 48);
    }
    // By time 5 the first glide is long over, so this one starts from rest at (1000, 0).
    p.glide_to("claude", { 0, 0 }, 5);
    EXPECT_NE(std::abs(p.get("claude")->bend), std::abs(a));
    // Halfway through, the pointer is off the straight path by the bend.
    p.glide_to("claude", { 1000, 0 }, 10);
    const Cursor& c = *p.get("claude");
    // The glide eases out by a cube: 1 - (1 - t)^3 is 0.5 at t = 1 - cbrt(0.5), about 0.206. Half
    // the way is thus reached after a fifth of the time.
    auto mid = p.position_at("claude", 10 + c.duration * (1 - std::cbrt(0.5)));
    EXPECT_NEAR(mid->y, c.bend, 1e-6);
}

TEST(Presence, FadingInOutAndBack)
{
    Presence p;
    p.join("a", { 0, 0 }, 0);
    EXPECT_EQ(p.get("a")->alpha, 0);
    p.step(0.25);
    EXPECT_EQ(p.get("a")->alpha, 1);
    EXPECT_TRUE(p.step(19.9).gone.empty());
    p.step(20.1);
    // An idle pointer starts to fade at 20 s and takes 0.25 s, so after 0.1 s the alpha is 1 - 0.1
    // / 0.25 = 0.6.
    EXPECT_NEAR(p.get("a")->alpha, 0.6, 1e-9);
    p.press("a", 20.1);
    // The press brings the pointer back from 0.6, not from zero, and 0.1 s is enough to regain the
    // rest.
    p.step(20.2);
    EXPECT_NEAR(p.get("a")->alpha, 1.0, 1e-9);

    Presence q;
    q.join("b", { 0, 0 }, 0);
    auto waiting = q.step(1);
    ASSERT_TRUE(waiting.wake_at);
    // A resting pointer needs no frames until its drift begins, 1.2 s after it came to rest.
    EXPECT_DOUBLE_EQ(*waiting.wake_at, 1.2);
    EXPECT_EQ(q.step(20.2).gone.size(), 0u);
    EXPECT_EQ(q.step(20.25).gone, std::vector<AgentId> { "b" });
    auto empty = q.step(30);
    // Once the last pointer has gone there is nothing to wake for.
    EXPECT_FALSE(empty.wake_at || empty.busy || empty.drifting || !empty.gone.empty());
}

TEST(Presence, PressPulsesDriftAndNonFiniteInput)
{
    Presence p;
    p.join("a", { 0, 0 }, 0);
    p.press("a", 1);
    EXPECT_EQ(p.get("a")->press, 1);
    p.step(1 + 0.35 / 2);
    // The pulse lasts 0.35 s and falls with the square of the time left: halfway it is 0.5 * 0.5 =
    // 0.25.
    EXPECT_NEAR(p.get("a")->press, 0.25, 1e-12);
    p.step(1.35);
    EXPECT_EQ(p.get("a")->press, 0);
    p.drag_to("a", { 100, 0 }, 2);
    // A drag keeps the press at full strength until the pointer arrives; only then does the 0.35 s
    // pulse run out.
    double end = p.get("a")->started + p.get("a")->duration;
    p.step(end - 0.01);
    EXPECT_EQ(p.get("a")->press, 1);
    p.step(end + 0.35);
    EXPECT_NEAR(p.get("a")->press, 0, 1e-12);

    // Resting: no drift for 1.2 s, then a slow drift that starts from zero.
    Presence q;
    q.join("r", { 10, 10 }, 0);
    EXPECT_EQ(*q.position_at("r", 1.2), (V2 { 10, 10 }));
    V2 drifted = *q.position_at("r", 3);
    EXPECT_NE(drifted, (V2 { 10, 10 }));
    EXPECT_LT(std::hypot(drifted.x - 10, drifted.y - 10), 4);
    EXPECT_TRUE(q.step(5).drifting);

    // Non-finite input is ignored, so the resting place stays as it was.
    q.translate("r", { INFINITY, 0 }, 5);
    q.glide_to("r", { NAN, 0 }, 5);
    q.arrive_within("r", INFINITY, 5);
    EXPECT_EQ(q.get("r")->rest, (V2 { 10, 10 }));
    // One bad coordinate discards both: the pointer joins at the origin, not at (0, 3).
    q.join("s", { NAN, 3 }, 5);
    EXPECT_EQ(q.get("s")->rest, (V2 { 0, 0 }));
    EXPECT_EQ(fnv1a("a"), 0xaf63dc4c8601ec8cull);
}

TEST(Presence, TheStepThatSettlesAPointerStillAsksForItsFrame)
{
    // Each case starts something at 0 that ends by 1; the steps at 0.05 and 1 both see it under way
    // (the one at 1 draws where it ended), the one at 1.05 finds nothing left to draw.
    struct Case {
        const char* what;
        // A plain function pointer will do, because the lambdas capture nothing.
        void (*start)(Presence&);
    };
    const Case cases[] = {
        { "a fade in",
            [](Presence& p) {
                p.join("a", { 0, 0 }, 0);
            } },
        { "a glide",
            [](Presence& p) {
                // Joining at -1 and stepping at -0.5 gets the fade in over with, so that only the
                // glide is under way from 0.
                p.join("a", { 0, 0 }, -1);
                p.step(-0.5);
                p.glide_to("a", { 300, 0 }, 0);
            } },
        { "a press",
            [](Presence& p) {
                p.join("a", { 0, 0 }, -1);
                p.step(-0.5);
                p.press("a", 0);
            } },
    };
    for (const Case& c : cases) {
        Presence p;
        p.timing.drift = 0; // no wander: only what the case starts moves
        c.start(p);
        EXPECT_TRUE(p.step(0.05).busy) << c.what;
        EXPECT_TRUE(p.step(1).busy) << c.what << ": the step that ends it";
        EXPECT_FALSE(p.step(1.05).busy) << c.what;
    }
}

TEST(Presence, ArrivingWithinADeadline)
{
    Presence p;
    p.join("a", { 0, 0 }, 0);
    p.glide_to("a", { 5000, 0 }, 0);
    // Left alone, this glide would take about 0.9 s. The deadline of 0.1 s, counted from 0.2,
    // brings the arrival forward to 0.3; the long literal is the double that 0.1 + 0.2 yields.
    p.arrive_within("a", 0.1, 0.2);
    EXPECT_DOUBLE_EQ(*p.get("a")->arrives_at(0.2), 0.30000000000000004);
    p.step(0.31);
    EXPECT_EQ(p.get("a")->position.x, 5000);
}

} // namespace
} // namespace orvilan_canvas_core::presence
