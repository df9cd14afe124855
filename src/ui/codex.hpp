// What the Codex views share with the rest of the main window.
#pragma once

#include "gui/element/div.hpp"

namespace ui::codex {

/// "EXPERIMENTAL" in amber, for the surfaces that show Codex Chat or the Conversation Brain.
gui::Div experimental_badge();

} // namespace ui::codex
