// The main window's named actions and the key map that binds them.
#pragma once

#include "brain/mode/actions.hpp"
#include "gui/core/app.hpp"
#include "gui/input/action.hpp"
#include "gui/input/keymap.hpp"
#include "inspector/actions.hpp"
#include "shell/modes.hpp"

#include <string_view>
#include <vector>

#define ORVILAN_ACTION(Name)                                                                                 \
    struct Name : gui::Action<Name> {                                                                        \
        static constexpr std::string_view NAME = "orvilan_desktop::" #Name;                                  \
    }

namespace app {

ORVILAN_ACTION(FocusNext);
ORVILAN_ACTION(FocusPrevious);
ORVILAN_ACTION(SelectPrevious);
ORVILAN_ACTION(SelectNext);
ORVILAN_ACTION(Quit);
ORVILAN_ACTION(ToggleRuntimeLog);
ORVILAN_ACTION(ToggleLiveDiff);
ORVILAN_ACTION(ToggleBrain);
ORVILAN_ACTION(ToggleGit);
ORVILAN_ACTION(TogglePlan);
ORVILAN_ACTION(ToggleMemory);
ORVILAN_ACTION(ToggleCanvas);

/// Focus inside the main window, neither in a chat stage, nor in the title bar, nor in an overlay.
inline constexpr std::string_view STAGE_CONTEXT = "ORVILAN && !CHAT && !ORVILAN_TITLEBAR && !ORVILAN_OVERLAY";

/// The 21 bindings every run has.
std::vector<gui::KeyBinding> base_bindings();
/// The window toggles and the inspector's keys, left out of measurement runs.
std::vector<gui::KeyBinding> window_bindings();
/// Both batches (the second only outside a measurement run), and the "ORVILAN" menu kept as data.
Result<void> install_key_map(gui::App& app, bool measurement);

} // namespace app

#undef ORVILAN_ACTION
