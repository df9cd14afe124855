// Antialiased lines no wider than a device pixel, blended straight into 32-bit pixels the way Qt's raster
// engine draws such a pen (one pixel wide, its coverage scaled by the pen's width): the same pixels for a
// fraction of the engine's work per line.
#pragma once

#include "gui/paint/discs.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

class QPen;

namespace gui::detail {

/// Where the engine leaves a line as it is: within its device's pixels, ends included (`right` and `bottom`
/// are the last pixel's).
struct DeviceArea {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

/// `pen`'s colour as the engine blends a pen no wider than a device pixel under a clip (colour and alpha
/// scaled by its width), premultiplied.
uint32_t hairline_colour(const QPen& pen);

/// Draws `lines`, moved by (`dx`, `dy`) to device pixels, in order, each blended on its own (source over) in
/// `colour` (premultiplied 0xAARRGGBB, as the engine holds the pen), within `clip`, into `pixels`
/// (premultiplied or opaque 32-bit, `stride` per row, the first at device pixel 0, 0). Stops before the first
/// line the engine must draw itself: one with an end outside `device` (the engine cuts it to its device
/// first) or both ends at one point. Returns how many it drew.
size_t draw_hairlines(std::span<const std::pair<Point, Point>> lines, double dx, double dy, DeviceArea device,
    uint32_t colour, PixelRect clip, uint32_t* pixels, size_t stride);

/// A rounded rectangle's outline as the painter's drawRoundedRect gives it, in device pixels.
struct DeviceRoundedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double x_radius = 0;
    double y_radius = 0;
};

/// `pen`'s colour as the engine blends a pen of one device pixel onto an image without a clip, premultiplied.
uint32_t ring_colour(const QPen& pen);

/// Strokes `ring` as the engine's antialiased pen of one device pixel does (its curves flattened the engine's
/// way, each piece blended on its own, source over), in `colour` (see `ring_colour`), within `clip`. Radii
/// must be positive; the outline must lie within the device's pixels.
void draw_ring(
    const DeviceRoundedRect& ring, uint32_t colour, PixelRect clip, uint32_t* pixels, size_t stride);

} // namespace gui::detail
