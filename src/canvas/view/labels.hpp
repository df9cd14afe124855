// The names the canvas view shows on its cards, which agents read too.
#pragma once

#include "orvilan_canvas_core/node.hpp"

#include <string>

namespace canvas::view {

/// The card's own label, else its panel kind's word in capitals ("AGENT", "PLAN", ...).
std::string card_label(
    const orvilan_canvas_core::scene::Node& node, orvilan_canvas_core::scene::PanelKind panel);

} // namespace canvas::view
