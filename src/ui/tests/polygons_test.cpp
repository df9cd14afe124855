/*
 * Checks that quads given in either corner order come out with the same segments, and that
 * degenerate or non-finite quads add nothing.
 */
#include "ui/polygons.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ui::polygons {
namespace {

using gui::Point;

constexpr float INF = std::numeric_limits<float>::infinity();

TEST(Polygons, EveryAcceptedQuadIsWoundTheSameWay)
{
    // Swapping p1 and p3 reverses the direction of travel but keeps p0 first, so one expected list
    // serves both.
    Point p0 { 0, 0 }, p1 { 10, 0 }, p2 { 10, 10 }, p3 { 0, 10 };
    Polygons forward, reverse;
    forward.quad(p0, p1, p2, p3);
    reverse.quad(p0, p3, p2, p1);
    std::vector<Segment> expected = { { p0, p1 }, { p1, p2 }, { p2, p3 }, { p3, p0 } };
    EXPECT_EQ(forward.segments(), expected);
    EXPECT_EQ(reverse.segments(), expected);
    EXPECT_EQ(forward.quads(), 1u);

    // One quad has four collinear corners and so no area; the others hold an infinite or NaN
    // coordinate.
    Polygons ignored;
    ignored.quad({ 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 })
        .quad({ 0, 0 }, { INF, 0 }, { 10, 10 }, { 0, 10 })
        .quad({ 0, 0 }, { NAN, 0 }, { 10, 10 }, { 0, 10 });
    EXPECT_TRUE(ignored.segments().empty());
    EXPECT_EQ(ignored.quads(), 0u);
}

} // namespace
} // namespace ui::polygons
