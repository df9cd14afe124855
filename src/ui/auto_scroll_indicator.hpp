// The badge that marks where middle-button auto-scroll was started, drawn over a transcript list; it
// lights up while the list moves.
#pragma once

#include "gui/core/geometry.hpp"
#include "gui/element/div.hpp"

#include <string_view>

namespace ui::transcript {

/// `position` is the badge's centre within the list's viewport; `velocity` in px/s.
gui::Div auto_scroll_indicator(std::string_view id, gui::Point position, float velocity);

} // namespace ui::transcript
