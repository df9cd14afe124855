// The minimap's geometry: which world it shows, how a world rectangle lands in its pixels and which
// world point lies under one of them. No Qt.
#pragma once

#include "orvilan_canvas_core/geom.hpp"

#include <optional>

namespace orvilan_canvas_core::scene {
class Scene;
}

namespace canvas::view::minimap {

namespace core = orvilan_canvas_core;
using core::geom::Rect;
using core::geom::V2;

inline constexpr float WIDTH = 168.0f;
inline constexpr float HEIGHT = 112.0f;
/// World units shown around the scene and the visible area.
inline constexpr double MARGIN = 120.0;

/// The world the minimap shows: the frozen one while the user drags on it, else the scene's bounds and
/// the visible area together, grown by `MARGIN`.
Rect world_of(
    const std::optional<Rect>& scene_bounds, const Rect& visible, const std::optional<Rect>& frozen);

/// How `world` fits a minimap of `size` pixels, centred with at least 6 px on each side.
struct Fit {
    double scale = 1.0;
    V2 offset;

    static Fit of(const Rect& world, V2 size);
    /// A world rectangle in minimap pixels, at least 2 × 2.
    Rect place(const Rect& world, const Rect& r) const;
    /// The world point under a minimap pixel.
    V2 world_at(const Rect& world, V2 pixel) const;
};

} // namespace canvas::view::minimap
