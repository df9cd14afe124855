// The panel that slides in from a window's left or right edge over its stage, with a header row and the
// close button that sends it back. Stateless: the caller keeps how far the panel is shown and eases it.
#pragma once

#include "gui/core/element_id.hpp"
#include "gui/element/div.hpp"

#include <cstdint>

namespace ui::side_panel {

enum class Edge : uint8_t { Left, Right };

/// The panel, `width` wide and full height, laid absolutely against `edge`: in place at `shown` 1, out of
/// sight past the edge at 0, fading with it. `inset` moves it further in from the edge (a panel beside
/// another). A column on the window's fill with a rule on its inner side.
gui::Div slide_in(gui::ElementId id, Edge edge, float width, float shown, float inset = 0);

/// The header row: `title` at the start, `close` at the end, over a rule.
gui::Div header(gui::AnyElement title, gui::AnyElement close);

/// The close button: an arrow that points to the panel's edge.
gui::Div close_button(gui::ElementId id, Edge edge);

} // namespace ui::side_panel
