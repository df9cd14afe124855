// The canvas's memory card: the memory view in one live card, its hubs' leases held only while the card is
// live. UI thread only.
#pragma once

#include "memory_view/window/body.hpp"
#include "registry/canvas_cards.hpp"

#include <memory>

namespace memory_view::window {

/// One body for the one live memory card, over `services`.
std::shared_ptr<canvas::view::cards::CardKind> memory_cards(BodyServices services, bool standalone);

} // namespace memory_view::window
