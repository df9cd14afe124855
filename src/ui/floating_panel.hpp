// The panel that floats over a board (the canvas's toolbar, palette, zoom, settings, export, inspector,
// menu, layers, access and roles): rounded, a faint light edge on the cards' fill, taking the pointer
// from what lies under it, and recording where it was laid out so that the board's own pointer handling
// leaves that place alone.
#pragma once

#include "gui/core/element_id.hpp"
#include "gui/core/geometry.hpp"
#include "gui/element/div.hpp"

#include <functional>

namespace ui::floating_panel {

/// Told the panel's window bounds at every layout.
using Record = std::function<void(gui::Bounds)>;

/// The panel; a little see-through over the board unless `solid`. The caller lays out its content.
gui::Div panel(gui::ElementId id, bool solid, Record record);

} // namespace ui::floating_panel
