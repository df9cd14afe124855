/*
 * Turns a terminal snapshot into window primitives in layers: ground, cell backgrounds, box and
 * block characters, grid text, text with combining marks, then the cursor and the composition.
 * `paint` first lets the glyph cache draw the layers up to grid text from its kept pixels and
 * paints them itself only when that fails. `drawn_fills` serves both `paint_drawn` and
 * `row_fills`, so direct painting and the caller of `row_fills` get the same rectangles for the
 * same cell and scale. `screen_cover` comes before `paint`, which takes its result as `covered`.
 * No state is kept here between calls.
 */
#include "canvas/terminal/card/screen_paint.hpp"

#include "canvas/terminal/card/cell_glyphs.hpp"

#include "gui/core/app.hpp"
#include "gui/paint/primitives.hpp"
#include "gui/platform/window.hpp"
#include "gui/text/text_system.hpp"
#include "orvilan_canvas_core/term.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace canvas::terminal::paint {
namespace {

constexpr uint32_t COMPOSITION_TEXT = 0xD2D6DE;
constexpr uint32_t COMPOSITION_BACKGROUND = 0x0B0D11;
constexpr float HOLLOW_OPACITY = float(0xB0) / 255.0f;

// An eighth of the cell width in whole units, never under 1: a cell 8 wide gives 1, one 12 wide
// gives 2.
float light_stroke(CellSize cell)
{
    return std::max(std::round(cell.width / 8.0f), 1.0f);
}

// Rectangles meet exactly between cells when their edges sit on device pixels; a thin stroke keeps
// its thickness so that lines of one weight look alike.
gui::Bounds snapped(gui::Bounds bounds, float scale, float heavy)
{
    // Written as a negation so that NaN is refused along with zero and negative scales, before the
    // divisions below.
    if (!(scale > 0))
        return bounds;
    // Edges are rounded, not sizes, so neighbours share the same result: at scale 1.5 an edge at 7
    // is 10.5 pixels and becomes 11 for the cell on either side of it.
    auto snap = [scale](float value) { return std::round(value * scale) / scale; };
    const float left = snap(bounds.left());
    const float top = snap(bounds.top());
    float width = snap(bounds.right()) - left;
    float height = snap(bounds.bottom()) - top;
    const float pixel = 1.0f / scale;
    // A stroke's size is rounded by itself, since its rounded edges would vary with position: at
    // scale 1.5 a stroke of 1 at x = 3 would span pixels 5 to 6, but at x = 4 pixels 6 to 8.
    // Rounded alone it is 2 pixels in both places, and never less than one.
    if (bounds.size.width <= heavy)
        width = std::max(snap(bounds.size.width), pixel);
    if (bounds.size.height <= heavy)
        height = std::max(snap(bounds.size.height), pixel);
    return { { left, top }, { width, height } };
}

// The plain rectangles of `drawn`; false for a rounded corner, which is more than rectangles.
template <class Fill>
bool drawn_fills(const Drawn& drawn, gui::Point cell_origin, CellSize cell, float scale, Fill&& fill)
{
    namespace term = orvilan_canvas_core::term;
    const float thin = light_stroke(cell);
    // Also the limit up to which `snapped` takes a side for a stroke's thickness; a thin stroke of
    // 1 gives 2.
    const float heavy = std::max(2 * thin, thin + 1);
    const gui::Color color = gui::rgb(drawn.color);
    auto fill_bars = [&](const term::Bars& bars, float opacity) {
        for (const term::Bar& bar : bars.as_slice()) {
            const gui::Bounds bounds { { cell_origin.x + bar.x, cell_origin.y + bar.y }, { bar.w, bar.h } };
            fill(snapped(bounds, scale, heavy), color.opacity(opacity));
        }
    };
    if (auto block = term::block_bars(drawn.character, cell.width, cell.height)) {
        fill_bars(block->first, block->second);
        return true;
    }
    const std::optional<term::BoxArms> arms = term::box_arms(drawn.character);
    // Neither a block nor a box character: nothing is filled, and the caller has nothing left to
    // draw.
    if (!arms)
        return true;
    // Leaves before any fill, so `paint_drawn` can draw the corner without rectangles already
    // under it.
    if (arms->rounded)
        return false;
    fill_bars(term::box_bars(*arms, cell.width, cell.height), 1);
    return true;
}

void paint_drawn(const Drawn& drawn, gui::Point cell_origin, CellSize cell, float scale, gui::Window& window)
{
    namespace term = orvilan_canvas_core::term;
    if (drawn_fills(drawn, cell_origin, cell, scale,
            [&](gui::Bounds bounds, gui::Color color) { window.paint_quad(gui::fill(bounds, color)); }))
        return;
    // `drawn_fills` returns false only for rounded arms, so this lookup has a value and is
    // dereferenced unchecked below.
    const std::optional<term::BoxArms> arms = term::box_arms(drawn.character);
    const float thin = light_stroke(cell);
    const float heavy = std::max(2 * thin, thin + 1);
    const gui::Color color = gui::rgb(drawn.color);
    // A rounded corner: a quad bordered on its two arms' sides, rounded where they meet.
    const float stroke_x = std::max(std::round((cell.width - thin) / 2), 0.0f);
    const float stroke_y = std::max(std::round((cell.height - thin) / 2), 0.0f);
    // One horizontal and one vertical arm are assumed: without a left arm the corner goes right,
    // without an upper one it goes down.
    const bool left = arms->arms[0] != 0;
    const bool up = arms->arms[2] != 0;
    // The quad runs from the cell edge the arm reaches to the far side of the stroke. In an 8 by
    // 16 cell with a stroke of 1, `stroke_x` is 4: a right arm spans 4 to 8, a left arm 0 to 5,
    // and both put the vertical stroke at 4 to 5.
    const float x0 = left ? 0 : stroke_x;
    const float x1 = left ? stroke_x + thin : cell.width;
    const float y0 = up ? 0 : stroke_y;
    const float y1 = up ? stroke_y + thin : cell.height;
    const gui::Bounds bounds
        = snapped({ { cell_origin.x + x0, cell_origin.y + y0 }, { x1 - x0, y1 - y0 } }, scale, heavy);
    // Held to the snapped quad so the curve cannot outgrow it: the 4 by 8 quad of a right and down
    // corner in that cell gets radius 4.
    const float radius = std::min({ std::floor(cell.width / 2), bounds.size.width, bounds.size.height });
    gui::PaintQuad quad = gui::fill(bounds, gui::TRANSPARENT_BLACK);
    quad.border(color);
    // The bordered sides face away from the arms: the arm runs along the far edge of the quad.
    quad.borders(gui::Edges<float> {
        .top = up ? 0 : thin, .right = left ? thin : 0, .bottom = up ? thin : 0, .left = left ? 0 : thin });
    // The rounding goes where the two bordered sides meet: arms right and down have borders at the
    // top and left, so the top left corner is rounded.
    gui::Corners<float> corners;
    if (!up && !left)
        corners.top_left = radius;
    else if (!up && left)
        corners.top_right = radius;
    else if (up && left)
        corners.bottom_right = radius;
    else
        corners.bottom_left = radius;
    quad.corners(corners);
    window.paint_quad(quad);
}

} // namespace

bool row_fills(const Row& row, gui::Point row_origin, CellSize cell, float scale,
    const std::function<void(gui::Bounds, gui::Color)>& fill)
{
    for (const Run& run : row.backgrounds)
        fill({ { row_origin.x + float(run.column) * cell.width, row_origin.y },
                 { float(run.width) * cell.width, cell.height } },
            gui::rgb(run.color));
    // Characters follow the backgrounds so that they land on top. The first rounded corner ends
    // the row, so after false the caller holds an incomplete set of rectangles.
    for (const Drawn& drawn : row.drawn)
        if (!drawn_fills(
                drawn, { row_origin.x + float(drawn.column) * cell.width, row_origin.y }, cell, scale, fill))
            return false;
    return true;
}

gui::Font Face::font(bool bold, bool italic)
{
    return gui::Font { .family = "Menlo",
        .weight = bold ? gui::FontWeight::BOLD : gui::FontWeight::NORMAL,
        .style = italic ? gui::FontStyle::Italic : gui::FontStyle::Normal };
}

CellSize Face::cell(std::optional<float> advance, float height)
{
    // An unmeasured advance becomes 7.8, which rounds to a cell 8 wide. The width goes to the
    // nearest unit, but the height is rounded up so that ascent and descent fit: 15.1 gives 16.
    // Infinite or NaN input falls to the minimum of 2 by 4, because `std::max` alone would let NaN
    // through.
    const float width = advance.value_or(7.8f);
    CellSize cell;
    cell.width = std::isfinite(width) ? std::max(std::round(std::max(width, 1.0f)), 2.0f) : 2.0f;
    cell.height = std::isfinite(height) ? std::max(std::ceil(std::max(height, 1.0f)), 4.0f) : 4.0f;
    return cell;
}

CellSize Face::measure(gui::App& app)
{
    const gui::FontMetrics metrics = app.text_system().metrics(font(false, false), SIZE);
    const std::optional<float> advance
        = metrics.em_advance > 0 ? std::optional(metrics.em_advance) : std::nullopt;
    // The absolute value accepts a descent of either sign: 12 with 3 or with -3 gives 15.
    return cell(advance, metrics.ascent + std::abs(metrics.descent));
}

void paint_span(const Span& span, gui::Point origin, CellSize cell, gui::Window& window, gui::App& app)
{
    const gui::ShapedLine line = app.text_system().shape_line(platform::SharedString(span.text),
        Face::font(span.style & style::BOLD, span.style & style::ITALIC), Face::SIZE);
    if (line.is_empty())
        return;
    gui::LinePaint look { .color = gui::rgb(span.color),
        .line_height = cell.height,
        .underline = (span.style & style::UNDERLINE) != 0,
        .strikethrough = (span.style & style::STRIKE) != 0,
        .decoration_thickness = light_stroke(cell) };
    // Keeps glyphs on their columns: with an advance of 7.8 in a cell 8 wide, 40 characters would
    // otherwise end a whole cell short.
    if (!span.natural)
        look.forced_advance = span.wide ? 2 * cell.width : cell.width;
    window.paint_text(origin, line, look);
}

std::optional<gui::Bounds> screen_cover(
    const Shot& shot, gui::Point origin, CellSize cell, gui::Bounds within, const gui::Window& window)
{
    // The origin and cell are unzoomed units, and any zoom withdraws the promise; so does an empty
    // screen.
    if (shot.rows.empty() || shot.columns <= 0 || window.transform().scale != 1)
        return std::nullopt;
    // The kept pixels' extent: the grid and a row's band above and below it.
    const gui::Bounds kept { { origin.x, origin.y - cell.height },
        { float(shot.columns) * cell.width, float(shot.rows.size() + 2) * cell.height } };
    const gui::Bounds area = kept.intersect(within);
    if (!(area.size.width > 0) || !(area.size.height > 0))
        return std::nullopt;
    // Whole device pixels, so the ground filled instead is the very fill it stands for.
    const float scale = window.scale_factor();
    const gui::Bounds device = window.transform().apply(area);
    // The tolerance absorbs float error only: at scale 1.5 an edge at 8 is pixel 12 and passes,
    // while one at 7 is 10.5 and fails.
    auto whole = [scale](float value) { return std::abs(value * scale - std::round(value * scale)) < 1e-3f; };
    if (!(scale > 0) || !whole(device.left()) || !whole(device.top()) || !whole(device.right())
        || !whole(device.bottom()))
        return std::nullopt;
    // The area is returned untransformed, in the coordinates of `origin`, because `paint` fills it
    // through the window like its other quads.
    return area;
}

void paint(const Shot& shot, std::string_view composition, gui::Point origin, CellSize cell,
    CellGlyphs& glyphs, gui::Window& window, gui::App& app, std::optional<gui::Bounds> covered)
{
    const float w = cell.width;
    const float h = cell.height;
    // On success the kept pixels stand for everything in this branch, ground included; the spans,
    // cursor and composition below are painted either way.
    if (!glyphs.paint_kept(shot, origin, cell, window, app)) {
        // The card left its ground out under the screen: it is painted here.
        if (covered)
            window.paint_quad(gui::fill(*covered, gui::rgb(shot.background)));
        // All rows' backgrounds go down before any character, so a lower row's background cannot
        // cover what reaches down from the row above.
        for (size_t row = 0; row < shot.rows.size(); ++row) {
            const float top = origin.y + float(row) * h;
            for (const Run& run : shot.rows[row].backgrounds) {
                window.paint_quad(
                    gui::fill({ { origin.x + float(run.column) * w, top }, { float(run.width) * w, h } },
                        gui::rgb(run.color)));
            }
        }
        // The card's zoom counts too, so that strokes snap to real pixels: a factor of 2 at half
        // zoom is one pixel to a unit.
        const float scale = window.scale_factor() * window.current_scale();
        for (size_t row = 0; row < shot.rows.size(); ++row) {
            const float top = origin.y + float(row) * h;
            for (const Drawn& drawn : shot.rows[row].drawn)
                paint_drawn(drawn, { origin.x + float(drawn.column) * w, top }, cell, scale, window);
        }
        glyphs.paint_grid_text(shot, origin, cell, window, app);
    }
    // A character with combining marks keeps the font's own placement: shaped as a whole.
    for (size_t row = 0; row < shot.rows.size(); ++row) {
        const float top = origin.y + float(row) * h;
        for (const Span& span : shot.rows[row].spans)
            if (span.natural)
                paint_span(span, { origin.x + float(span.column) * w, top }, cell, window, app);
    }

    // Without a cursor there is no place for the composition, so it is not drawn either.
    if (shot.cursor_state == NO_CURSOR)
        return;
    const float thin = light_stroke(cell);
    const gui::Point at { origin.x + float(shot.cursor_column) * w, origin.y + float(shot.cursor_row) * h };
    const float cursor_width = shot.cursor_state == CURSOR_WIDE ? 2 * w : w;
    const gui::Color cursor = gui::rgb(CURSOR_RGB);
    switch (shot.cursor_look) {
    case CursorLook::Block:
        break;
    case CursorLook::Beam:
        // Two strokes wide, but never wider than the cursor's own cells.
        window.paint_quad(gui::fill({ at, { std::min(2 * thin, cursor_width), h } }, cursor));
        break;
    case CursorLook::Underline:
        // Sits inside the cell's bottom edge: with a height of 16 and a stroke of 1 it covers 14
        // to 16.
        window.paint_quad(gui::fill({ { at.x, at.y + h - 2 * thin }, { cursor_width, 2 * thin } }, cursor));
        break;
    case CursorLook::Hollow: {
        gui::PaintQuad quad = gui::fill({ at, { cursor_width, h } }, gui::TRANSPARENT_BLACK);
        quad.border(cursor.opacity(HOLLOW_OPACITY));
        quad.borders(gui::Edges<float>::all(thin));
        window.paint_quad(quad);
        break;
    }
    }

    if (composition.empty())
        return;
    // Counts UTF-8 code points by skipping continuation bytes, which have the form 10xxxxxx: a
    // two-byte "é" counts once.
    const int characters = int(std::count_if(
        composition.begin(), composition.end(), [](char byte) { return (uint8_t(byte) & 0xC0) != 0x80; }));
    // The backing stops at the last column: at column 78 of 80, five characters get two cells. It
    // keeps one cell even when the cursor is past the end and `room` is 0.
    const int room = std::max(shot.columns - shot.cursor_column, 0);
    const int cells = std::max(std::min(characters, room), 1);
    // Opaque and painted after the cursor, so it hides the screen text and the cursor in the cells
    // it covers.
    window.paint_quad(gui::fill({ at, { float(cells) * w, h } }, gui::rgb(COMPOSITION_BACKGROUND)));
    paint_span(Span { .column = shot.cursor_column,
                   .text = std::string(composition),
                   .color = COMPOSITION_TEXT,
                   .style = style::UNDERLINE,
                   .natural = true },
        at, cell, window, app);
}

} // namespace canvas::terminal::paint
