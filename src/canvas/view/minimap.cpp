/*
 * Converts between world coordinates and minimap pixels. `world_of` picks the world, `Fit::of`
 * derives one scale and offset from it, and `place` and `world_at` apply or invert that fit, so
 * both need the same world it was made from.
 */
#include "canvas/view/minimap.hpp"

#include <algorithm>

namespace canvas::view::minimap {

Rect world_of(const std::optional<Rect>& scene_bounds, const Rect& visible, const std::optional<Rect>& frozen)
{
    if (frozen)
        return *frozen;
    Rect area = visible;
    if (const auto& bounds = scene_bounds) {
        double left = std::min(bounds->x, visible.x);
        double top = std::min(bounds->y, visible.y);
        double right = std::max(bounds->x + bounds->w, visible.x + visible.w);
        double bottom = std::max(bounds->y + bounds->h, visible.y + visible.h);
        area = { left, top, right - left, bottom - top };
    }
    return { area.x - MARGIN, area.y - MARGIN, area.w + 2 * MARGIN, area.h + 2 * MARGIN };
}

Fit Fit::of(const Rect& world, V2 size)
{
    Fit fit;
    // The tighter side decides. A 1560 × 500 world in 168 × 112 pixels gives min(156 / 1560, 100 /
    // 500) = 0.1 and offsets of 6 and 31. The floors of 1 prevent a zero or negative scale.
    fit.scale = std::min(std::max(size.x - 12.0, 1.0) / std::max(world.w, 1.0),
        std::max(size.y - 12.0, 1.0) / std::max(world.h, 1.0));
    fit.offset = { (size.x - world.w * fit.scale) / 2.0, (size.y - world.h * fit.scale) / 2.0 };
    return fit;
}

Rect Fit::place(const Rect& world, const Rect& r) const
{
    double x = (r.x - world.x) * scale + offset.x;
    double y = (r.y - world.y) * scale + offset.y;
    double right = (r.x + r.w - world.x) * scale + offset.x;
    double bottom = (r.y + r.h - world.y) * scale + offset.y;
    return { x, y, std::max(2.0, right - x), std::max(2.0, bottom - y) };
}

V2 Fit::world_at(const Rect& world, V2 pixel) const
{
    return { world.x + (pixel.x - offset.x) / scale, world.y + (pixel.y - offset.y) / scale };
}

} // namespace canvas::view::minimap
