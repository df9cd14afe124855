// The atlas scene on screen: the canvas element that prepares and paints a stage's scene, and the painter
// of one frame's draw list. Kept apart from the scene because it needs the element layer.
#pragma once

#include "brain/rarar/cell.hpp"
#include "brain/rarar/perf.hpp"
#include "brain/rarar/render.hpp"
#include "gui/element/elements.hpp"

#include <cstddef>

namespace gui {
class Window;
}

namespace rarar::render {

using SceneCell = cell::Shared<RararScene>;
using PaintedCell = cell::Shared<size_t>; // signal dots drawn by the last paint
using MeterCell = cell::Shared<perf::PerfMeter>;

/// Fills its parent. Prepaint projects the scene for the canvas bounds and `input`'s camera; paint draws it,
/// keeps `input` in the scene for hit tests, stores the signal count in `painted` and counts a frame and
/// its time on `meter`.
gui::Canvas rarar_canvas(SceneCell scene, PaintedCell painted, MeterCell meter, FrameInput input);

/// Draws one frame's draw list into `window` over `bounds`; returns the signal dots drawn.
size_t paint_scene(ScenePaint& list, gui::Bounds bounds, gui::Window& window);

/// Off, every frame draws its ground and edges afresh instead of copying the pixels kept from the last
/// one (tests compare the two).
void keep_ground(bool on);
/// Whether the last frame on this thread copied its dots with the kept ground instead of drawing them.
bool dots_came_kept();

} // namespace rarar::render
