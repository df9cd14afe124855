/*
 * Picks the name a card shows from its own label or its panel kind.
 */
#include "canvas/view/labels.hpp"

#include <algorithm>

namespace canvas::view {

std::string card_label(
    const orvilan_canvas_core::scene::Node& node, orvilan_canvas_core::scene::PanelKind panel)
{
    if (!node.label.empty())
        return node.label;
    std::string word(orvilan_canvas_core::scene::PANEL_WORDS[size_t(panel)]);
    // Shifts by a fixed distance, which holds for a to z alone: 'p' gives 'P'.
    std::transform(word.begin(), word.end(), word.begin(), [](char c) { return char(c - 'a' + 'A'); });
    return word;
}

} // namespace canvas::view
