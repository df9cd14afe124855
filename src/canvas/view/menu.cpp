/*
 * Builds the table of the right-button menu and works out its size and position, keeping no state
 * between calls. `items` turns the facts into entries and separators, `height` sums that table,
 * and `place` needs the sum to hold the menu inside the stage. A table that changes after
 * measuring has to be measured and placed again.
 */
#include "canvas/view/menu.hpp"

#include <algorithm>
#include <utility>

namespace canvas::menu {

namespace {

using Kind = orvilan_canvas_core::input::Command::Kind;

// The result always holds an item; it is an optional only to match the table's elements, where an
// empty one is a separator.
std::optional<Item> menu_entry(Act act, const char* icon, const char* label, const char* keys, bool enabled)
{
    return Item { act, icon, label, keys, enabled };
}

} // namespace

std::vector<std::optional<Item>> items(bool on_selection, const Facts& facts)
{
    std::vector<std::optional<Item>> table;
    if (!on_selection) {
        table.push_back(menu_entry(
            Kind::SelectAll, "activity/canvas-select-all.svg", "Select all", "Ctrl+A", facts.has_nodes));
        table.push_back(menu_entry(ViewAct::ShowEverything, "activity/canvas-fit.svg", "Show everything",
            "Ctrl+1", facts.has_nodes));
        table.push_back(std::nullopt);
        table.push_back(menu_entry(
            ViewAct::CopyPng, "activity/canvas-image.svg", "Copy as PNG", "Ctrl+Shift+C", facts.has_nodes));
        return table;
    }
    // Commands that need a selection stay in the table but disabled when nothing is selected, so
    // the entries keep their places.
    bool some = facts.selected != 0;
    table.push_back(menu_entry(Kind::Duplicate, "activity/chat-copy.svg", "Duplicate", "Ctrl+D", some));
    table.push_back(menu_entry(Kind::Delete, "activity/chat-delete.svg", "Delete", "Del", some));
    table.push_back(std::nullopt);
    table.push_back(
        menu_entry(Kind::BringToFront, "activity/canvas-front.svg", "Bring to the front", "]", some));
    table.push_back(
        menu_entry(Kind::BringForward, "activity/canvas-forward.svg", "Bring forward", "Ctrl+]", some));
    table.push_back(
        menu_entry(Kind::SendBackward, "activity/canvas-backward.svg", "Send backward", "Ctrl+[", some));
    table.push_back(menu_entry(Kind::SendToBack, "activity/canvas-back.svg", "Send to the back", "[", some));
    table.push_back(std::nullopt);
    table.push_back(menu_entry(Kind::Group, "activity/canvas-group.svg", "Group", "Ctrl+G", facts.can_group));
    table.push_back(menu_entry(
        Kind::Ungroup, "activity/canvas-ungroup.svg", "Ungroup", "Ctrl+Shift+G", facts.can_ungroup));
    table.push_back(std::nullopt);
    // One toggle command serves both ways. `locked` needs every selected node locked, so a mixed
    // selection reads "Lock".
    table.push_back(
        menu_entry(Kind::ToggleLock, facts.locked ? "activity/canvas-unlock.svg" : "activity/canvas-lock.svg",
            facts.locked ? "Unlock" : "Lock", "", some));
    table.push_back(std::nullopt);
    // An optional entry brings its own trailing separator, so leaving it out never puts two
    // separators in a row.
    if (facts.one_note) {
        table.push_back(
            menu_entry(ViewAct::KeepRole, "activity/canvas-role-keep.svg", "Keep as a role", "", true));
        table.push_back(std::nullopt);
    }
    // Presence decides whether the entry is shown, the count whether it is enabled: a brief of 0
    // gives a disabled entry.
    if (facts.brief) {
        table.push_back(menu_entry(ViewAct::BriefRoles, "activity/canvas-role-brief.svg",
            "Brief with its roles", "", *facts.brief != 0));
        table.push_back(std::nullopt);
    }
    table.push_back(
        menu_entry(ViewAct::CopyPng, "activity/canvas-image.svg", "Copy as PNG", "Ctrl+Shift+C", some));
    return table;
}

float height(const std::vector<std::optional<Item>>& table)
{
    float total = 10.0f;
    for (const auto& entry : table)
        total += entry ? 26.0f : 9.0f;
    return total;
}

std::pair<float, float> place(double x, double y, float w, float h, float menu_height)
{
    // The inner max keeps the upper bound from falling below `MARGIN`, which std::clamp requires.
    // With w = 800 a press at x = 700 gives 800 - 236 - 8 = 556; with w = 200 the bound would be
    // -44, so left becomes 8.
    float left = std::clamp(float(x), MARGIN, std::max(w - WIDTH - MARGIN, MARGIN));
    float top = std::clamp(float(y), MARGIN, std::max(h - menu_height - MARGIN, MARGIN));
    return { left, top };
}

} // namespace canvas::menu
