/*
 * Checks how a moving rectangle is pulled onto others. Each axis is handled on its own by
 * comparing three anchors per rectangle, the two edges and the centre, and the nearest pair within
 * the tolerance gives the offset. Guides are then reported for the anchors that line up after the
 * move.
 */
#include "orvilan_canvas_core/snap.hpp"

#include <gtest/gtest.h>

namespace orvilan_canvas_core::snap {
namespace {

// The flags stand for near edge, centre and far edge, in that order.
constexpr AnchorMask ALL { true, true, true };
constexpr AnchorMask NONE { false, false, false };

TEST(SnapRect, PullsOntoTheNearestAnchorAndDrawsGuides)
{
    const Rect others[] = { { 0, 0, 98, 40 } };
    // The left edge at 100 is 2 away from the right edge at 98, so dx is -2. The tops already
    // match. The guides use the moved box, hence the end at 98 + 50 = 148.
    Snapped s = snap_rect({ 100, 0, 50, 50 }, ALL, ALL, others, 5);
    EXPECT_EQ(s.dx, -2);
    EXPECT_EQ(s.dy, 0);
    EXPECT_EQ(s.guides, (std::vector<Guide> { { 0, 98, 0, 50 }, { 1, 0, 0, 148 } }));
}

TEST(SnapRect, ToleranceIsInclusive)
{
    const Rect others[] = { { 0, 0, 95, 10 } };
    EXPECT_EQ(snap_rect({ 100, 200, 50, 50 }, ALL, NONE, others, 5).dx, -5);
    // Just over 5 away, so the rectangle stays where it is.
    EXPECT_EQ(snap_rect({ 100.000001, 200, 50, 50 }, ALL, NONE, others, 5).dx, 0);
}

TEST(SnapRect, TiesGoToTheEarliestCandidate)
{
    const Rect others[] = { { 0, 0, 8, 10 }, { 32, 0, 10, 10 } };
    // Moving the left edge from 10 to 8 and the right edge from 30 to 32 both cost 2. The first
    // rectangle in the list wins, so dx is -2.
    Snapped s = snap_rect({ 10, 100, 20, 20 }, ALL, NONE, others, 5);
    EXPECT_EQ(s.dx, -2);
}

TEST(SnapRect, GuidesOnlyWhereLinedUp)
{
    const Rect far[] = { { 1000, 1000, 10, 10 } };
    Snapped nothing = snap_rect({ 0, 0, 10, 10 }, ALL, ALL, far, 5);
    EXPECT_EQ(nothing.dx, 0);
    EXPECT_EQ(nothing.dy, 0);
    EXPECT_TRUE(nothing.guides.empty());

    // Already lined up on x (zero offset): the guide still shows.
    const Rect above[] = { { 0, -500, 10, 10 } };
    Snapped lined = snap_rect({ 0, 0, 10, 10 }, ALL, ALL, above, 5);
    // The boxes are equally wide, so both edges and the centre line up, one guide for each.
    EXPECT_EQ(lined.guides.size(), 3u);
    // With the x mask off there is no vertical guide even when edges line up.
    EXPECT_TRUE(snap_rect({ 0, 0, 10, 10 }, NONE, ALL, above, 5).guides.empty());
}

TEST(SnapRect, OneGuidePerLinedUpRectangle)
{
    const Rect others[] = { { 0, 100, 10, 10 }, { 0, 200, 30, 10 }, { 0, 300, 50, 10 } };
    Snapped s = snap_rect({ 0, 0, 20, 20 }, { true, false, false }, NONE, others, 5);
    ASSERT_EQ(s.guides.size(), 3u);
    for (const Guide& g : s.guides) {
        EXPECT_EQ(g.axis, 0);
        EXPECT_EQ(g.at, 0);
        EXPECT_EQ(g.from, 0);
    }
    // A guide spans both rectangles: from the moving top at 0 to 300 + 10.
    EXPECT_EQ(s.guides[2].to, 310);
}

TEST(Selected, KeepsFlaggedValuesInOrder)
{
    EXPECT_EQ(selected({ 1, 2, 3 }, { true, false, true }), (std::vector<double> { 1, 3 }));
    EXPECT_EQ(anchors_x({ 10, 0, 20, 0 }), (std::array<double, 3> { 10, 20, 30 }));
    EXPECT_EQ(anchors_y({ 0, 10, 0, 20 }), (std::array<double, 3> { 10, 20, 30 }));
}

} // namespace
} // namespace orvilan_canvas_core::snap
