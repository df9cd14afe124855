// Pulling a moving box onto the edges and centre lines of other boxes, with the guide lines to draw.
#pragma once

#include "orvilan_canvas_core/geom.hpp"

#include <array>
#include <span>
#include <vector>

namespace orvilan_canvas_core::snap {

using geom::Rect;

/// Which of an axis's three anchors take part: left/top, centre/middle, right/bottom.
using AnchorMask = std::array<bool, 3>;

/// A line along which boxes line up. Axis 0: x values match, drawn vertically at `at` from `from` to
/// `to` in y; axis 1: y values match, drawn horizontally.
struct Guide {
    int axis = 0;
    double at = 0.0;
    double from = 0.0;
    double to = 0.0;
    bool operator==(const Guide&) const = default;
};

struct Snapped {
    double dx = 0.0;
    double dy = 0.0;
    /// Vertical guides first, then horizontal ones.
    std::vector<Guide> guides;
};

/// The offset that lines the moving box up with the nearest anchor within the tolerance (world units).
Snapped snap_rect(
    const Rect& moving, AnchorMask x_mask, AnchorMask y_mask, std::span<const Rect> others, double tolerance);
/// The values whose flag is set, in order.
std::vector<double> selected(const std::array<double, 3>& values, AnchorMask flags);
std::array<double, 3> anchors_x(const Rect& rect);
std::array<double, 3> anchors_y(const Rect& rect);

} // namespace orvilan_canvas_core::snap
