// The canvas's own rules about its cards: the slot of a node, its title-bar icon and label, the size of
// a new card. The card kinds themselves are offered through the registry (registry/canvas_cards.hpp).
#pragma once

#include "canvas/view/state.hpp"
#include "registry/canvas_cards.hpp"

#include "orvilan_canvas_core/node.hpp"

#include <optional>
#include <string>

namespace canvas::view::cards {

namespace core = orvilan_canvas_core;

/// The slot of a card node; none for drawings, notes and frames.
std::optional<Slot> slot_of(const core::scene::Node& node);
Icon icon_of(const core::scene::Node& node);
/// A panel card's title: its label, else its kind's word ("AGENT" …).
std::string card_label(const core::scene::Node& node, core::scene::PanelKind kind);
/// A browser card's title: its label, else "BROWSER".
std::string browser_label(const core::scene::Node& node);
/// The size a new card of the slot gets, world units.
core::geom::V2 new_card_size(Slot slot);

} // namespace canvas::view::cards
