// What the windows' tests ask of the tour anchors they mark.
#pragma once

#include "gui/test/test_app.hpp"
#include "window_host/onboarding/anchors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string_view>

namespace onboarding::anchors::testing {

/// Bounds pass through floats on both sides.
inline constexpr double ROUNDING = 0.01;

/// `anchor` as `window` last recorded it is usable by a tour (at least 2 × 2 pixels and wholly inside the
/// window) and, when `element_id` is named, lies on that element: its padding box, since the probe is laid
/// out inside the element's borders, which are at most 2 pixels wide.
inline ::testing::AssertionResult anchored(
    const gui::test::TestWindow& window, std::string_view anchor, std::string_view element_id = {})
{
    std::optional<Bounds> found = get(window.id().value, anchor);
    if (!found)
        return ::testing::AssertionFailure() << anchor << " was never recorded";
    std::ostringstream at;
    at << anchor << " at (" << found->x << ", " << found->y << ") " << found->width << " x " << found->height;
    gui::Size size = window.window().viewport_size();
    if (found->width < 2 || found->height < 2)
        return ::testing::AssertionFailure() << at.str() << " is too small";
    if (found->x < -ROUNDING || found->y < -ROUNDING || found->x + found->width > size.width + ROUNDING
        || found->y + found->height > size.height + ROUNDING)
        return ::testing::AssertionFailure()
            << at.str() << " is not inside the window " << size.width << " x " << size.height;
    if (!element_id.empty()) {
        std::optional<gui::test::ElementProbe> element = window.find(element_id);
        if (!element)
            return ::testing::AssertionFailure() << element_id << " is not drawn";
        gui::Bounds b = element->bounds();
        constexpr double BORDER = 2;
        double left = found->x - b.origin.x, top = found->y - b.origin.y;
        double right = (b.origin.x + b.size.width) - (found->x + found->width);
        double bottom = (b.origin.y + b.size.height) - (found->y + found->height);
        auto within = [](double inset) { return inset >= -ROUNDING && inset <= BORDER + ROUNDING; };
        if (!within(left) || !within(top) || !within(right) || !within(bottom))
            return ::testing::AssertionFailure()
                << at.str() << " is not on " << element_id << " at (" << b.origin.x << ", " << b.origin.y
                << ") " << b.size.width << " x " << b.size.height;
    }
    return ::testing::AssertionSuccess();
}

/// The tour running in `window` has its spotlight 6 pixels around `anchor`, as the four blockers around
/// the spotlight show.
inline ::testing::AssertionResult spotlit(const gui::test::TestWindow& window, std::string_view anchor)
{
    std::optional<Bounds> found = get(window.id().value, anchor);
    if (!found)
        return ::testing::AssertionFailure() << anchor << " was never recorded";
    auto top = window.find("tour-block-top"), bottom = window.find("tour-block-bottom");
    auto left = window.find("tour-block-left"), right = window.find("tour-block-right");
    if (!top || !bottom || !left || !right)
        return ::testing::AssertionFailure() << "no spotlight is shown";
    // Edges: the blockers above and left of the spotlight stop at the window's edge.
    double hole_left = left->bounds().size.width, hole_top = top->bounds().size.height;
    double hole_right = right->bounds().origin.x, hole_bottom = bottom->bounds().origin.y;
    double want_left = std::max(found->x - 6, 0.0), want_top = std::max(found->y - 6, 0.0);
    double want_right = found->x + found->width + 6, want_bottom = found->y + found->height + 6;
    auto near = [](double a, double b) { return std::abs(a - b) <= ROUNDING; };
    if (!near(hole_left, want_left) || !near(hole_top, want_top) || !near(hole_right, want_right)
        || !near(hole_bottom, want_bottom))
        return ::testing::AssertionFailure()
            << "the spotlight from (" << hole_left << ", " << hole_top << ") to (" << hole_right << ", "
            << hole_bottom << ") is not around " << anchor;
    return ::testing::AssertionSuccess();
}

} // namespace onboarding::anchors::testing
