/*
 * Drives the agents' pointers with made-up moves and clock times, so no window is needed and
 * nothing waits. A move enters through send(), which files a pointer, a face and a perch under the
 * same agent key. After that step() advances the clock, settle() carries pointers along with their
 * cards, follow() redirects one of them, and marks() yields what is to be drawn for a given camera
 * and view size. The last two tests check plain geometry: scatter() and file_spot() get numbers
 * and must return exact spots.
 */
#include "canvas/view/agents.hpp"
#include "canvas/view/cursors.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace canvas::cursors {
namespace {

namespace scene = orvilan_canvas_core::scene;

agents::Move move_of(std::string agent, std::string label, uint8_t shape, bool press,
    std::optional<std::string> parent = std::nullopt)
{
    agents::Move move;
    move.agent = std::move(agent);
    move.intent.label = std::move(label);
    move.intent.shape = shape;
    move.intent.press = press;
    move.intent.panel = 3;
    move.parent = std::move(parent);
    move.name = "Claude Code";
    return move;
}

// The default card id belongs to no scene, which is enough for tests that never call settle(), the
// one call here that is given a scene. card_at is where the card stood when the place was taken,
// so a later shift of the card can be measured against it.
Place at(V2 to, scene::NodeId card = scene::NodeId { 1 }, V2 card_at = { 0, 0 })
{
    return Place { card, card_at, to };
}

TEST(Cursors, AHelperLeavesFromItsMainAgentsPointer)
{
    Cursors cursors;
    cursors.send(move_of("k", "thinking", 0, false), at({ 100, 100 }), 0.0);
    // The resting main pointer wanders a little; the helper starts where it is now.
    const V2 main = *cursors.presence.position_at("k", 5.0);
    EXPECT_NEAR(main.x, 100, 3.0);
    cursors.send(move_of("k#helper", "reading", 6, false, "k"), at({ 400, 100 }), 5.0);
    const auto* helper = cursors.presence.get("k#helper");
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper->from.x, main.x);
    EXPECT_EQ(helper->from.y, main.y);
    EXPECT_EQ(helper->to.x, 400);
    // Without a main pointer it shows up where it goes.
    cursors.send(move_of("j#helper", "reading", 6, false, "j"), at({ 50, 60 }), 5.0);
    EXPECT_EQ(cursors.presence.get("j#helper")->position.x, 50);
    EXPECT_EQ(cursors.faces.at("k#helper").badge, "activity/plan-eye.svg");
}

TEST(Cursors, APressPulsesWhenTheGlideEndsOrAtOnceWithoutAPlace)
{
    Cursors cursors;
    cursors.send(move_of("k", "thinking", 0, false), at({ 0, 0 }), 0.0);
    cursors.send(move_of("k", "editing a.rs", 1, true), at({ 900, 0 }), 1.0);
    const double arrives = *cursors.presence.get("k")->arrives_at(1.0);
    EXPECT_GT(arrives, 1.0);
    // The face keeps the time its press is due, here the end of the glide. At 1.01 the press still
    // waits; the step at the arrival time clears it from the face and hands it to the pointer,
    // whose own press then rises above zero.
    EXPECT_EQ(cursors.faces.at("k").at, arrives);
    (void)cursors.step(1.01, 1.0, false);
    EXPECT_TRUE(cursors.faces.at("k").press);
    (void)cursors.step(arrives, 1.0, false);
    EXPECT_FALSE(cursors.faces.at("k").press);
    EXPECT_GT(cursors.presence.get("k")->press, 0.0);

    // Without a place there is no glide to wait for, so the press is due at the time of the send
    // itself, 3.0.
    cursors.send(move_of("k", "hit an error", 0, true), std::nullopt, 3.0);
    EXPECT_EQ(cursors.faces.at("k").at, 3.0);
    // A placeless move of an agent without a pointer makes none.
    cursors.send(move_of("z", "stopped", 0, false), std::nullopt, 3.0);
    EXPECT_FALSE(cursors.presence.get("z"));
    EXPECT_FALSE(cursors.faces.contains("z"));
}

TEST(Cursors, APerchedPointerMovesWithItsCardAndStaysWhenTheCardGoes)
{
    scene::Scene s;
    scene::NodeId card = s.insert(scene::NodeKind::Panel { scene::PanelKind::Ide }, { 0, 0, 640, 424 });
    Cursors cursors;
    cursors.send(move_of("k", "thinking", 0, false), at({ 100, 53 }, card, { 0, 0 }), 0.0);
    // The card goes from (0, 0) to (30, -10), and the pointer's target takes the same shift: 100 +
    // 30 = 130 and 53 - 10 = 43.
    s.resize(card, { 30, -10, 640, 424 });
    bool moved = false;
    cursors.settle(s, 2.0, moved);
    EXPECT_TRUE(moved);
    EXPECT_EQ(cursors.presence.get("k")->target().x, 130);
    EXPECT_EQ(cursors.presence.get("k")->target().y, 43);
    // Once the card is gone the perch is dropped and nothing counts as moved: the pointer keeps
    // its last target, 130, instead of falling back to where it was first sent.
    s.remove(card);
    moved = false;
    cursors.settle(s, 3.0, moved);
    EXPECT_FALSE(moved);
    EXPECT_FALSE(cursors.perches.contains("k"));
    EXPECT_EQ(cursors.presence.get("k")->target().x, 130);
}

TEST(Cursors, FollowingACaretJumpsShortDistancesAndGlidesLongOnes)
{
    Cursors cursors;
    cursors.send(move_of("k", "thinking", 0, false), at({ 0, 0 }), 0.0);
    (void)cursors.step(5.0, 1.0, false);
    // A caret step of 0.3 is too small to act on and returns false. The 20 units after it are a
    // jump, which leaves no arrival time behind.
    EXPECT_FALSE(cursors.follow("k", { 0.3, 0 }, 5.0));
    EXPECT_TRUE(cursors.follow("k", { 20, 0 }, 5.0));
    EXPECT_EQ(cursors.presence.get("k")->target().x, 20);
    EXPECT_FALSE(cursors.presence.get("k")->arrives_at(5.0)) << "moved at once";
    // From 20 to 50 is 30 units, far enough to glide, while the 20 units before were not.
    EXPECT_TRUE(cursors.follow("k", { 50, 0 }, 6.0));
    EXPECT_EQ(cursors.presence.get("k")->motion, orvilan_canvas_core::presence::Motion::Glide);
    // Still gliding: a short step glides too.
    EXPECT_TRUE(cursors.follow("k", { 60, 0 }, 6.01));
    EXPECT_EQ(cursors.presence.get("k")->target().x, 60);
    EXPECT_FALSE(cursors.follow("nobody", { 1, 1 }, 6.0));
}

TEST(Cursors, MarksFlipPastTheRightShareAndSkipWhatLiesOutside)
{
    Cursors cursors;
    orvilan_canvas_core::geom::Camera camera;
    camera.zoom = 1.0;
    cursors.send(move_of("a", "thinking", 0, false), at({ 630, 100 }), 0.0);
    cursors.send(move_of("b", "thinking", 0, false), at({ 100, 100 }), 0.0);
    cursors.send(move_of("c", "thinking", 0, false), at({ 1100, 100 }), 0.0);
    // The three moves differ only in agent and spot, so this flag alone accounts for the grey tint
    // and generic icon expected of c further down.
    cursors.faces.at("c").outside = true;
    (void)cursors.step(2.0, 1.0, false);
    std::vector<Mark> marks = cursors.marks(camera, 1000, 600);
    ASSERT_EQ(marks.size(), 2u);
    // On a view 1000 wide, 630 is past the share where a mark flips and 100 is not. The pointer at
    // 1100 gets no mark at all.
    EXPECT_TRUE(marks[0].flip);
    EXPECT_FALSE(marks[1].flip);
    EXPECT_EQ(marks[0].tint, 0xd97757u);
    // This brings c to about 1030, still beyond the right edge at 1000, yet it is marked: the view
    // is tested with some margin around it.
    cursors.presence.translate("c", { -70, 0 }, 2.0);
    marks = cursors.marks(camera, 1000, 600);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[2].tint, 0x9aa4b2u);
    EXPECT_EQ(marks[2].icon, "providers/generic.svg");
}

TEST(Cursors, FadedPointersLoseTheirFacesAndPerches)
{
    Cursors cursors;
    cursors.send(move_of("k", "thinking", 0, false), at({ 0, 0 }), 0.0);
    (void)cursors.step(1.0, 1.0, false);
    (void)cursors.step(25.0, 1.0, false);
    EXPECT_FALSE(cursors.presence.get("k"));
    EXPECT_FALSE(cursors.faces.contains("k"));
    EXPECT_FALSE(cursors.perches.contains("k"));
}

TEST(Scatter, OneKeyAlwaysLandsOnOneSpotOfItsCardKind)
{
    const orvilan_canvas_core::geom::Rect card { 100, 200, 420, 520 };
    const uint64_t key = 0x1234567890abcdefull;
    EXPECT_EQ(canvas::view::agents::scatter(card, scene::PanelKind::Plan, key).x,
        canvas::view::agents::scatter(card, scene::PanelKind::Plan, key).x);
    // The key is split into two fractions below 1, the second from the quotient, so that x and y
    // vary apart. On this plan card x can fall from 184 up to 310, and y from 377 up to 524.
    const double q1 = double(key % 997) / 997.0;
    const double q2 = double((key / 997) % 991) / 991.0;
    const auto plan = canvas::view::agents::scatter(card, scene::PanelKind::Plan, key);
    EXPECT_NEAR(plan.x, 100 + 420 * (0.2 + 0.3 * q1), 1e-9);
    EXPECT_NEAR(plan.y, 200 + 30 + 490 * (0.3 + 0.3 * q2), 1e-9);
    const auto ide = canvas::view::agents::scatter(card, scene::PanelKind::Ide, key);
    EXPECT_NEAR(ide.y, 253, 1e-9);
    const auto memory = canvas::view::agents::scatter({ 0, 0, 820, 100 }, scene::PanelKind::Memory, 0);
    EXPECT_NEAR(memory.x, 90, 1e-9);
    EXPECT_NEAR(memory.y, 100, 1e-9) << "the room caps the drop";
}

TEST(FileSpot, EntriesSitWhereTheIdeCardListsThem)
{
    using canvas::view::agents::file_spot;
    // At 700 wide the spots are tabs in a row at y 44; at 800 they are entries in a side list at x
    // 124.
    EXPECT_FALSE(file_spot(0, 3, 700, 140, 0)) << "too low for the tab strip";
    auto tab = file_spot(2, 5, 700, 300, 0);
    ASSERT_TRUE(tab);
    EXPECT_NEAR(tab->x, 409.76, 1e-9);
    EXPECT_EQ(tab->y, 44);
    EXPECT_FALSE(file_spot(4, 5, 700, 300, 0)) << "four tabs fit";
    auto side = file_spot(0, 5, 800, 400, 0);
    ASSERT_TRUE(side);
    EXPECT_EQ(side->x, 124);
    EXPECT_EQ(side->y, 66);
    // Entries are 24 apart from 66 down, so 66 + 3 * 24 - 48 = 90. The first entry would land at
    // 66 - 48 = 18 and is held at 66. Entry 4 would be at 162 and is held at 114, 6 above the
    // bottom of a card 120 high.
    EXPECT_EQ(file_spot(3, 5, 800, 400, -48)->y, 90) << "scrolled up by two entries";
    EXPECT_EQ(file_spot(0, 5, 800, 400, -48)->y, 66) << "scrolled up past the top";
    EXPECT_EQ(file_spot(4, 30, 800, 120, 0)->y, 114) << "clamped above the bottom";
}

} // namespace
} // namespace canvas::cursors
