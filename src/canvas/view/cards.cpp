/*
 * Sorts a node into a card slot and answers what its title bar shows and how large a new card
 * starts. Panels share one table of icons and sizes, read by panel kind for the icon and by slot
 * for the size, while terminals and browsers have their answers written in the functions. The
 * functions keep no state and can be called in any order.
 */
#include "canvas/view/cards.hpp"

#include "canvas/links.hpp"
#include "gui/kit/palette.hpp"

#include <algorithm>
#include <cctype>

namespace palette = gui::kit::palette;

namespace canvas::view::cards {

namespace {

using core::scene::NodeKind;
using core::scene::PanelKind;

struct PanelLook {
    std::string_view icon;
    core::geom::V2 size;
};

// In the panel kinds' order.
constexpr std::array<PanelLook, 9> PANEL_LOOKS { {
    { "activity/plan-bot.svg", { 340, 424 } },
    { "activity/plan-list-checks.svg", { 420, 520 } },
    { "activity/stimulus-database.svg", { 820, 540 } },
    { "activity/stimulus-code.svg", { 640, 424 } },
    { "activity/plan-git-branch.svg", { 340, 200 } },
    { "activity/observability.svg", { 320, 520 } },
    { "activity/plan-terminal.svg", { 340, 424 } },
    { "activity/mode-brain.svg", { 520, 424 } },
    { "activity/mode-chat.svg", { 480, 640 } },
} };

} // namespace

std::optional<Slot> slot_of(const core::scene::Node& node)
{
    if (const auto* panel = node.kind.as<NodeKind::Panel>())
        return panel_slot(panel->panel);
    if (node.kind.is<NodeKind::Terminal>())
        return Slot::Terminal;
    if (node.kind.is<NodeKind::Browser>())
        return Slot::Browser;
    return std::nullopt;
}

Icon icon_of(const core::scene::Node& node)
{
    if (const auto* panel = node.kind.as<NodeKind::Panel>())
        return { PANEL_LOOKS[size_t(panel->panel)].icon, palette::ACCENT_BRIGHT };
    if (const auto* terminal = node.kind.as<NodeKind::Terminal>()) {
        // The whole run text must match, so one with arguments after the name gets the plain
        // terminal icon.
        if (terminal->run == "claude")
            return { "dadiz_idavu/rivav/aduzo/ruvudi-vidi.dez", palette::CLAUDE };
        if (terminal->run == "codex")
            return { "third_party/thesvg/codex.svg", palette::CODEX };
        return { "activity/canvas-terminal.svg", palette::ACCENT_BRIGHT };
    }
    // Nodes that are neither panel nor terminal end here, so browsers take the globe.
    return { "activity/plan-globe.svg", palette::ACCENT_BRIGHT };
}

std::string card_label(const core::scene::Node& node, PanelKind kind)
{
    if (!node.label.empty())
        return node.label;
    std::string word(core::scene::panel_word(kind));
    // toupper is undefined for negative values, so each character passes through unsigned char.
    std::transform(
        word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return word;
}

std::string browser_label(const core::scene::Node& node)
{
    return node.label.empty() ? std::string("BROWSER") : node.label;
}

core::geom::V2 new_card_size(Slot slot)
{
    if (slot == Slot::Terminal)
        return { 720, 440 };
    if (slot == Slot::Browser)
        return { 960, 640 };
    // The slot's number is the table index, so a panel slot must carry the same number as its
    // panel kind; slot 1 gives 420 by 520.
    return PANEL_LOOKS[size_t(slot)].size;
}

} // namespace canvas::view::cards
