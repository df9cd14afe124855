// Marks a control as a tour anchor: the window's tour layer finds it by name and spotlights it.
#pragma once

#include "gui/element/div.hpp"
#include "gui/element/elements.hpp"

#include <source_location>
#include <string_view>

namespace onboarding::anchors {

/// An invisible layer over its parent's box that records the box's window bounds under (this window,
/// `anchor`) at every prepaint. It lays out nothing, paints nothing, takes no input and asks for no frame.
/// `anchor` must be a static text: the probe keeps it past the frame.
gui::Canvas probe(std::string_view anchor, std::source_location location = std::source_location::current());

/// `element` with the probe appended as its last child; for plain and identified containers alike.
gui::Div tour_anchor(gui::Div element, std::string_view anchor,
    std::source_location location = std::source_location::current());

} // namespace onboarding::anchors
