// A row of the canvas's side panels (the inspector, the export panel): an icon whose hover hint names
// the row, then its content.
#pragma once

#include "gui/element/div.hpp"

namespace canvas::view {

gui::Div inspector_row(const char* id, const char* icon, const char* label, gui::Div content);

} // namespace canvas::view
