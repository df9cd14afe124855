// The git card on the canvas: the kind that holds the one git card body of a canvas view.
#pragma once

#include "registry/canvas_cards.hpp"

#include <memory>

namespace rarar::git_card {

/// The card kind; its body's lease on the git hub is held only while the card is drawn live.
std::shared_ptr<canvas::view::cards::CardKind> canvas_kind();

} // namespace rarar::git_card
