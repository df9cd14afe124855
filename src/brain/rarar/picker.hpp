// The brain model picker's elements: the panel, one row per brain, the hint line and the opening motion.
// Stateless builders; the host adds the rows' choosing listeners.
#pragma once

#include "gui/element/div.hpp"

#include <optional>
#include <string>

namespace rarar::picker {

struct PickerRow {
    std::optional<std::string> badge; // the key that picks the row
    std::string title;
    std::string tag; // where the brain comes from
    std::string description;
    bool current = false;
};

gui::Div row(gui::ElementId id, const PickerRow& row);
/// The 340 px panel that takes the rows and the hint as children.
gui::Div menu(gui::ElementId id);
gui::Div hint(std::string text);
/// Shifted up by 6·e px and faded to 1 − e, e = (1 − clamp(t))³; unchanged from t = 1.
gui::Div reveal(gui::Div element, float progress);

} // namespace rarar::picker
