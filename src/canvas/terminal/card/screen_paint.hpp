// Painting a terminal card's snapshot with the window's quads, cached glyphs and shaped text: the cell
// size of the terminal face, the background runs, box and block characters as rectangles, the text spans
// on the cell grid, the cursor and the input method's composition.
#pragma once

#include "canvas/terminal/shot.hpp"
#include "gui/core/color.hpp"
#include "gui/core/geometry.hpp"
#include "gui/text/text_style.hpp"

#include <functional>
#include <optional>
#include <string_view>

namespace gui {
class App;
class Window;
} // namespace gui

namespace canvas::terminal::paint {

class CellGlyphs;

struct CellSize {
    float width { 0 };
    float height { 0 };
    bool operator==(const CellSize&) const = default;
};

/// The terminal font: "Menlo" at 13 px (the text system maps it to a face with its metrics).
struct Face {
    static constexpr float SIZE = 13;
    static gui::Font font(bool bold, bool italic);
    /// The cell of the face in the application's text system.
    static CellSize measure(gui::App& app);
    /// The cell for an advance of "m" (none: it could not be measured) and an ascent plus descent.
    static CellSize cell(std::optional<float> advance, float height);
};

/// Paints `shot` with the top-left of cell (0, 0) at `origin`; `composition` is the text an input
/// method is composing, drawn at the cursor. Text on the grid is placed from `glyphs`, unshaped.
/// `covered`, from `screen_cover`, is filled with the screen's ground when it is not drawn from kept pixels.
void paint(const Shot& shot, std::string_view composition, gui::Point origin, CellSize cell,
    CellGlyphs& glyphs, gui::Window& window, gui::App& app,
    std::optional<gui::Bounds> covered = std::nullopt);
/// The part of `within` that `paint` promises to paint opaquely, on whole device pixels: the screen's kept
/// pixels, else its ground. None when it cannot promise it (a zoomed card, edges between device pixels).
std::optional<gui::Bounds> screen_cover(
    const Shot& shot, gui::Point origin, CellSize cell, gui::Bounds within, const gui::Window& window);
/// The background runs, then the box and block characters of `row` as the rectangles `paint` fills, with
/// the top-left of its first cell at `row_origin` and `scale` device pixels to a unit; false (some
/// rectangles given) when a character needs more than rectangles.
bool row_fills(const Row& row, gui::Point row_origin, CellSize cell, float scale,
    const std::function<void(gui::Bounds, gui::Color)>& fill);
/// One span with the top-left of its first cell at `origin`.
void paint_span(const Span& span, gui::Point origin, CellSize cell, gui::Window& window, gui::App& app);

} // namespace canvas::terminal::paint
