// The general components of the dark, lime-accented kit: telemetry rows, flat and icon buttons,
// captions, load bars, dividers and the open-window dot. Stateless: each call builds a fresh element
// for the caller to extend; only `icon_button` handles input (the press that starts its flash).
#pragma once

#include "gui/core/color.hpp"
#include "gui/core/element_id.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"

#include <cstdint>
#include <string_view>

namespace ui::components {

/// Moves each channel of `from` toward `to` by `amount` (0..1), rounding halves away from zero.
uint32_t mix_toward(uint32_t from, uint32_t to, float amount);

/// The text, border and fill of a flat or icon button in its state, and the icon colour.
struct ButtonColors {
    uint32_t text, icon, border, fill;
};
ButtonColors button_colors(bool selected, bool accent, bool disabled);
/// The colours while a press flash of `level` (1 at the press) is drawn.
ButtonColors flashed(ButtonColors colors, float level);

/// The width of a load bar's fill: 160 px at full load, never under 1 px.
float load_width(float fraction);

gui::Div metric_row(gui::SharedString label, gui::SharedString value);
/// The same row with the label at its own width, never cut: for the rows whose labels must show whole.
gui::Div metric_row_whole_label(gui::SharedString label, gui::SharedString value);
gui::Div flat_button(gui::ElementId id, gui::SharedString label, bool selected, bool accent, bool disabled);
/// `key` names the button for its flash and hover group; it lives as long as the program.
gui::Div icon_button(gui::ElementId id, std::string_view key, gui::SharedString icon, gui::SharedString label,
    bool selected, bool accent, bool disabled);
gui::Div section_label(gui::SharedString text);
gui::Div load_bar(gui::SharedString label, float fraction);
gui::Div rule();
gui::Div open_dot();

} // namespace ui::components
