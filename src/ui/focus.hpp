// Keyboard focus for the kit's stateless builders, which have no application to make a handle with.
#pragma once

#include "gui/element/div.hpp"

namespace ui::focus {

/// Makes `element` focusable with a handle kept under its element id from frame to frame; `tab_stop`
/// false (or a negative index) leaves it out of Tab's ring, but a press still focuses it.
void keyed(gui::Div& element, int tab_index, bool tab_stop);

} // namespace ui::focus
