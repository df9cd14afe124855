// Terminal cards as the canvas view's frame sees them: one card kind over the registry, plugged into
// the terminal slot.
#pragma once

#include "canvas/view/cards.hpp"

namespace canvas::terminal::card {

/// Plugs the terminal cards into a new canvas view (`ViewOptions::cards`).
void plug_terminals(canvas::view::cards::Cards& cards);

} // namespace canvas::terminal::card
