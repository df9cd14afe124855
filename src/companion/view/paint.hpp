// Painting the avatar's draw list through the element layer: the three line lists as filled paths, then
// every halo and dot as discs, then the joint rings.
#pragma once

#include "companion/avatar/render.hpp"

namespace gui {
class Window;
} // namespace gui

namespace avatar::render {

void paint(gui::Window& window, const DrawList& list, float opacity, float scale);

} // namespace avatar::render
