// The keys of the kit's overlays: menus move and choose, dialogs and popovers confirm and close. Bound in
// the key contexts "PopupMenu", "Dialog" and "Popover", so an input inside still takes its own keys first.
#pragma once

#include "gui/core/app.hpp"
#include "gui/input/action.hpp"

namespace gui::kit {

// Named "gui::kit::SelectNext" and so on.
#define GUI_KIT_OVERLAY_ACTION(Name)                                                                         \
    struct Name : Action<Name> {                                                                             \
        static constexpr std::string_view NAME = "gui::kit::" #Name;                                         \
    };
GUI_KIT_OVERLAY_ACTION(SelectNext)
GUI_KIT_OVERLAY_ACTION(SelectPrevious)
GUI_KIT_OVERLAY_ACTION(Confirm)
GUI_KIT_OVERLAY_ACTION(Cancel)
#undef GUI_KIT_OVERLAY_ACTION

/// Adds the overlays' bindings to the application's keymap, once; later calls do nothing.
void bind_overlay_keys(App& app);

} // namespace gui::kit
