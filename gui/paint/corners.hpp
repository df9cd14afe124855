// The corners of large rounded boxes' fills, which the engine would rasterise as a path on every frame that
// paints them: their coverage is kept by where they lie on the device and blended straight into 32-bit
// pixels as the engine blends its coverage spans, for the same pixels. Their straight parts are blended
// straight too, as the engine's span fill of one colour blends them.
#pragma once

#include "gui/paint/discs.hpp"

#include <cstdint>

class QColor;
class QImage;
class QPainter;
class QPainterPath;
class QRectF;

namespace gui::detail {

/// The fill of a rounded box's corners as `corners` holds them: each the square of `extent` at a corner of
/// the box less what lies outside the arc of `radius`, in the painter's coordinates.
struct CornerShape {
    const QPainterPath* corners = nullptr;
    float left = 0, top = 0, right = 0, bottom = 0;
    float extent = 0, radius = 0;
};

/// Fills the corners in `colour` as the engine would, into `image` within `clip` (device pixels). The
/// painter must map to `image` by a scale and translation at full opacity, source over. Each corner's
/// coverage is kept once the same corner was asked for before; until all four are kept the painter paints
/// the path.
void paint_corners(
    QPainter& painter, const CornerShape& shape, const QColor& colour, QImage& image, PixelRect clip);

/// Fills `rect` (the painter's coordinates) in `colour`, source over, into `image` within `clip` (device
/// pixels), as the engine's fill of a rectangle without antialiasing would. False, painting nothing, when
/// the painter does not map `rect` onto whole device pixels of `image` by a scale and translation.
bool fill_straight(
    const QPainter& painter, const QRectF& rect, const QColor& colour, QImage& image, PixelRect clip);

/// Whether corners are kept and straight parts blended straight (on unless a test turns it off to compare
/// with the engine), how many corners were blended from what was kept so far, and how many straight fills.
void keep_corners(bool on);
uint64_t corners_blended();
uint64_t straight_fills();

} // namespace gui::detail
