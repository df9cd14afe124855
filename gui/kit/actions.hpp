// The keys of the kit's overlays: menus move and choose, dialogs and popovers confirm and close. Bound in
// the key contexts "PopupMenu", "Dialog" and "Popover", so an input inside still takes its own keys first.
#pragma once

#include "gui/core/app.hpp"
#include "gui/input/action.hpp"

namespace gui::kit {

struct SelectNext : Action<SelectNext> {
    static constexpr std::string_view NAME = "gui::kit::SelectNext";
};
struct SelectPrevious : Action<SelectPrevious> {
    static constexpr std::string_view NAME = "gui::kit::SelectPrevious";
};
struct Confirm : Action<Confirm> {
    static constexpr std::string_view NAME = "gui::kit::Confirm";
};
struct Cancel : Action<Cancel> {
    static constexpr std::string_view NAME = "gui::kit::Cancel";
};

/// Adds the overlays' bindings to the application's keymap, once; later calls do nothing.
void bind_overlay_keys(App& app);

} // namespace gui::kit
