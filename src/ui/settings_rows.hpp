// The pieces a settings row is made of, shared by every feature that offers rows to the settings dialog:
// the heading and its detail, a switch row, a row of choices. The dialog frames each row itself.
#pragma once

#include "gui/element/div.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace gui {
class App;
class Window;
} // namespace gui

namespace ui::settings_rows {

using Handler = std::function<void(gui::Window&, gui::App&)>;

/// A solid colour, or the white wash that replaces it while glass is in effect.
gui::Color fill(uint32_t solid, uint32_t wash);

gui::Div title(std::string text);
gui::Div description(std::string text);

/// A heading with its detail beside a switch `switch_id`; `change` gets the new value.
gui::Div switch_row(std::string heading, std::string detail, gui::ElementId switch_id, bool on, bool disabled,
    std::string label, std::function<void(bool, gui::Window&, gui::App&)> change);

/// A heading with its detail above `buttons`, a `choices()` row of `choice_button`s.
gui::Div choice_row(std::string heading, std::string detail, gui::Div buttons);
gui::Div choices();
/// Button `index` of `group` ("settings-navigation-density-option"); one that is not `available` is dimmed
/// and takes neither pointer nor keys.
gui::Div choice_button(std::string_view group, size_t index, std::string_view label, bool selected,
    bool available, Handler choose);

} // namespace ui::settings_rows
