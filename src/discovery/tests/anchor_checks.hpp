// What the windows' tests ask of the tour anchors they mark.
#pragma once

#include "discovery/onboarding/anchors.hpp"
#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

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

} // namespace onboarding::anchors::testing
