// The layers list as data: one row per node, groups gathered under a row of their own, what is on top
// first and frames last. No Qt: the view draws the rows.
#pragma once

#include "orvilan_canvas_core/scene.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace canvas::layers {

namespace scene = orvilan_canvas_core::scene;

struct LayerRow {
    std::variant<scene::NodeId, scene::GroupId> target;
    std::string name;
    std::string icon;
    /// 1 for a member listed under its group.
    int depth = 0;
    /// A group's row: every member is locked.
    bool locked = false;
    bool operator==(const LayerRow&) const = default;
};

/// Every row, in list order.
std::vector<LayerRow> rows(const scene::Scene& scene);
LayerRow row_of(const scene::Node& node, int depth);
/// The first non-blank line, trimmed, cut to 48 characters with "…"; none when every line is blank.
std::optional<std::string> first_line(std::string_view text);
/// The nodes a row stands for: the group's members in list order, or the one node.
std::vector<scene::NodeId> row_nodes(const scene::Scene& scene, const LayerRow& row);

/// The list's height for `count` rows of 24 px on a stage `stage_height` high.
float list_height(size_t count, float stage_height);

} // namespace canvas::layers
