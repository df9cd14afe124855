// Painting the avatar's draw list through the element layer: the three line lists as filled paths, then
// every halo and dot as discs, then the joint rings.
#pragma once

#include "companion/avatar/render.hpp"

#include <span>

namespace gui {
class Window;
class Path;
} // namespace gui

namespace avatar::render {

/// One path of a filled quad per segment of at least 0.001 px.
gui::Path line_path(std::span<const Line> segments, float width);
void paint(gui::Window& window, const DrawList& list, float opacity, float scale);

} // namespace avatar::render
