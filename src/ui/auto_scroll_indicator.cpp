/*
 * Draws a round badge centred on a given point, in bright colours while the speed is above float
 * epsilon and muted ones otherwise.
 */
#include "ui/auto_scroll_indicator.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace ui::transcript {

using gui::px;
using gui::rgb;

// Half the 26 px size is taken off each coordinate: position (100, 50) gives left 87 and top 37.
gui::Div auto_scroll_indicator(std::string_view id, gui::Point position, float velocity)
{
    // The sign is dropped, so scrolling either way counts as moving.
    const bool moving = std::fabs(velocity) > std::numeric_limits<float>::epsilon();
    return std::move(gui::div()
                         .id(std::string(id))
                         .aria_label("Middle-button auto-scroll active")
                         .absolute()
                         .left(px(position.x - 13))
                         .top(px(position.y - 13))
                         .size(px(26))
                         .rounded(px(13))
                         .border_1()
                         .border_color(rgb(moving ? 0xc8f000 : 0x34343a))
                         .bg(rgb(0x0a0a0b))
                         .flex()
                         .items_center()
                         .justify_center()
                         .text_xs()
                         .text_color(rgb(moving ? 0xd6ff1a : 0xa4a4aa))
                         .child("↕"));
}

} // namespace ui::transcript
