#include "window_host/onboarding/anchors.hpp"

#include <gtest/gtest.h>

namespace {

using onboarding::anchors::Bounds;

TEST(TourAnchors, EntriesArePerWindowAndKeepTheLastBounds)
{
    namespace anchors = onboarding::anchors;
    anchors::record(1, "git.commits", Bounds { 1, 2, 30, 40 });
    anchors::record(2, "git.commits", Bounds { 5, 6, 70, 80 });
    EXPECT_EQ(anchors::get(1, "git.commits"), (Bounds { 1, 2, 30, 40 }));
    EXPECT_EQ(anchors::get(2, "git.commits"), (Bounds { 5, 6, 70, 80 }));
    EXPECT_FALSE(anchors::get(3, "git.commits"));
    EXPECT_FALSE(anchors::get(1, "git.head"));

    // Drawn twice in one frame: the last probe wins; not drawn since: still there.
    anchors::record(1, "git.commits", Bounds { 0, 0, 0, 0 });
    EXPECT_EQ(anchors::get(1, "git.commits"), (Bounds { 0, 0, 0, 0 }));
}

} // namespace
