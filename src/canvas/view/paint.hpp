// Drawing the canvas with a painter: the grid, the planned nodes at their detail, the editor's overlay,
// and whole pictures for export. Callable from any thread for a scene the caller owns alone.
#pragma once

#include "orvilan_canvas_core/input.hpp"
#include "orvilan_canvas_core/lod.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QColor;
class QPainter;
class QRect;

namespace canvas::view::paint {

namespace core = orvilan_canvas_core;

/// World units between the grid's lines.
inline constexpr double GRID_STEP = 24.0;

/// The lists `draw_nodes` sorts a frame's nodes into, kept by the caller so that a frame allocates none.
struct Scratch;
std::shared_ptr<Scratch> make_scratch();

/// One frame of the stage, in stage pixels from its top-left corner.
struct StageFrame {
    const core::scene::Scene* scene = nullptr;
    core::geom::Camera camera;
    core::geom::V2 size;
    std::span<const core::lod::Visible> plan;
    std::optional<core::scene::NodeId> editing;
    /// Connectors carrying an agent's message or note right now: drawn as in use.
    const std::map<core::scene::NodeId, double>* lit = nullptr;
    /// None: lists of its own.
    Scratch* scratch = nullptr;
};

/// The lines of the grid that fall in the stage; fainter every fifth line, none when they would crowd.
void draw_grid(QPainter& painter, const core::geom::Camera& camera, core::geom::V2 size);
void draw_nodes(QPainter& painter, const StageFrame& frame);
/// The whole pixels a rect of screen pixels touches, as `QRectF::toAlignedRect` finds them, for rects well
/// inside int's range.
QRect pixel_box(const core::geom::Rect& r);
/// Fills boxes with no border, as `QPainter::drawRects` fills them with no pen, writing translucent fills
/// straight into the device's pixels where the painter lets that give the same pixels.
void fill_boxes(QPainter& painter, std::span<const QRect> boxes, const QColor& fill);
/// Off: every fill, the grid's too, goes through the painter (tests compare the two).
void fill_boxes_directly(bool on);
/// Off: the boxes blended straight in go four pixels at a time even where eight could (tests run both).
void fill_boxes_widely(bool on);
/// Selection box and handles, marquee, snap guides and the connector being drawn.
void draw_overlay(QPainter& painter, const core::input::Editor& editor);

/// The title a card or frame shows.
std::string title_of(const core::scene::Node& node);

/// Pixels of a picture side `length` world units long at `scale`; at least 1.
int picture_pixels(double length, double scale);

/// A PNG of the nodes over `region` (world units) at `scale` pixels per unit on a dark ground; empty
/// when it could not be encoded.
std::vector<uint8_t> png_picture(const core::scene::Scene& scene, std::span<const core::scene::NodeId> ids,
    const core::geom::Rect& region, double scale);

} // namespace canvas::view::paint
