// The canvas's right-button menu as data: which entries it offers, and where it sits on the stage. No Qt:
// the view draws it and acts on it.
#pragma once

#include "orvilan_canvas_core/input.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace canvas::menu {

/// What an entry does beyond the editor's own commands.
enum class ViewAct { ShowEverything, CopyPng, KeepRole, BriefRoles };

using Act = std::variant<orvilan_canvas_core::input::Command::Kind, ViewAct>;

struct Item {
    Act act;
    std::string icon;
    std::string label;
    std::string keys;
    bool enabled = true;
};

/// What the table depends on, gathered from the scene and the editor while a menu is shown.
struct Facts {
    /// Present when the one selected node is a card running an agent: its number of roles.
    std::optional<size_t> brief;
    size_t selected = 0;
    bool can_group = false;
    bool can_ungroup = false;
    /// Every selected node exists and is locked; false for no selection.
    bool locked = false;
    bool has_nodes = false;
    bool one_note = false;
};

/// The entries in order; an absent one is a separator.
std::vector<std::optional<Item>> items(bool on_selection, const Facts& facts);

inline constexpr float WIDTH = 236.0f;
inline constexpr float MARGIN = 8.0f;

/// The menu's estimated height: 26 px an entry, 9 px a separator, 10 px of padding.
float height(const std::vector<std::optional<Item>>& table);

/// The menu's top-left corner for a press at (x, y) on a stage of width w and height h: kept 8 px
/// inside where it fits, else 8 px from the left or top.
std::pair<float, float> place(double x, double y, float w, float h, float menu_height);

} // namespace canvas::menu
