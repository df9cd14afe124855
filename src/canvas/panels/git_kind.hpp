// The canvas's panel cards whose bodies other subsystems build, plugged into the canvas frame: so far
// the git card.
#pragma once

#include "canvas/view/cards.hpp"

namespace canvas::panels {

/// Plugs the panel card kinds into a new canvas view.
void plug_panels(canvas::view::cards::Cards& cards);
/// Every live card kind the application has, terminals and browsers included (`ViewOptions::cards`).
void plug_all(canvas::view::cards::Cards& cards);

} // namespace canvas::panels
