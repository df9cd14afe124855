// The corners of large rounded boxes' fills, which the engine would rasterise as a path on every frame that
// paints them: their coverage is kept by where they lie on the device and blended straight into 32-bit
// pixels as the engine blends its coverage spans, for the same pixels.
#pragma once

#include "gui/paint/discs.hpp"

#include <cstdint>

class QColor;
class QImage;
class QPainter;
class QPainterPath;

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

/// Whether corners are kept (on unless a test turns it off to compare with the paths), and how many
/// corners were blended from what was kept so far.
void keep_corners(bool on);
uint64_t corners_blended();

} // namespace gui::detail
