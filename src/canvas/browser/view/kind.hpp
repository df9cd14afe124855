// Browser cards as a live card kind of the canvas frame.
#pragma once

#include "canvas/view/cards.hpp"

namespace canvas::browser::view {

/// Plugs the browser card kind into a new canvas view.
void plug_browsers(canvas::view::cards::Cards& cards);

} // namespace canvas::browser::view
