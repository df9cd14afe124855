/*
 * Answers queries about one shaped line and paints it with a QPainter. A ShapedLine is a handle on
 * shared ShapedData: metrics are read from it directly, while caret positions and glyph runs come
 * through carets() and glyph_segments(), which compute them on first use. Painting makes two
 * passes over the segments, backgrounds first, then glyphs with their decorations. A
 * default-constructed handle has no data, and its queries then give empty or zero results.
 */
#include "gui/text/shaped_line.hpp"

#include "gui/text/shaping.hpp"

#include <QColor>
#include <QPainter>
#include <QRawFont>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace gui {

using text_detail::Segment;
using text_detail::ShapedData;

namespace {

const SharedString EMPTY_TEXT;

QColor to_qcolor(Color color)
{
    return QColor::fromRgbF(color.r, color.g, color.b, color.a);
}

// Baselines land on device pixels, so glyphs do not blur differently from frame to frame.
/// Pens by colour, made once: a pen made per line would cost allocations every frame.
const QPen& pen_for(Color color)
{
    // One map per thread, so no lock is needed. The returned reference is good until a later call
    // on the same thread clears the map, so use it at once.
    static thread_local std::unordered_map<uint32_t, QPen> pens;
    QColor qcolor = to_qcolor(color);
    // The key holds 8 bits per channel, so colours that differ by less than that share one pen.
    uint32_t key = qcolor.rgba();
    auto found = pens.find(key);
    if (found == pens.end()) {
        // Clearing comes before the insertion so the new entry survives; the map therefore peaks
        // at 257 pens.
        if (pens.size() > 256)
            pens.clear();
        found = pens.emplace(key, QPen(qcolor)).first;
    }
    return found->second;
}

float snap_to_device(const QPainter& painter, float y)
{
    QTransform transform = painter.deviceTransform();
    // Under rotation, shear or a flipped y axis a baseline does not map to a device row this
    // simply, so y stays as it is.
    if (transform.type() > QTransform::TxScale || transform.m22() <= 0)
        return y;
    // With a vertical scale of 2 and no translation, y = 10.3 maps to 20.6, rounds to 21 and comes
    // back as 10.5.
    double device = transform.m22() * double(y) + transform.dy();
    return float((std::round(device) - transform.dy()) / transform.m22());
}

// A glyph's shaped x, with the indices that lead back to it: its segment, the run in that segment
// and the glyph in that run.
struct GlyphCell {
    float x;
    size_t segment, run, glyph;
};

// Each glyph takes the next cell, in visual order across runs and fallback faces.
std::vector<std::vector<QGlyphRun>> with_forced_advance(
    const ShapedData& data, float advance, std::vector<std::pair<float, float>>& extents)
{
    const std::vector<Segment>& segments = data.glyph_segments();
    std::vector<GlyphCell> cells;
    std::vector<std::vector<QGlyphRun>> runs;
    for (size_t s = 0; s < segments.size(); ++s) {
        runs.push_back(segments[s].runs);
        for (size_t r = 0; r < runs[s].size(); ++r) {
            auto positions = runs[s][r].positions();
            for (qsizetype g = 0; g < positions.size(); ++g)
                cells.push_back({ float(positions[g].x()), s, r, size_t(g) });
        }
    }
    // Glyphs with equal x keep their segment, run and glyph order, so the cell assignment is
    // repeatable.
    std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    // Inverted infinite bounds let the min and max below take the first glyph's cell edges
    // unchanged.
    extents.assign(segments.size(), { INFINITY, -INFINITY });
    std::vector<std::vector<QList<QPointF>>> positions(runs.size());
    for (size_t s = 0; s < runs.size(); ++s)
        for (const QGlyphRun& run : runs[s])
            positions[s].push_back(run.positions());
    for (size_t cell = 0; cell < cells.size(); ++cell) {
        const GlyphCell& placed = cells[cell];
        // Cell n starts at n × advance: with an advance of 8 the third glyph moves to x = 16 and
        // its cell ends at 24. The y from shaping is kept.
        positions[placed.segment][placed.run][qsizetype(placed.glyph)].setX(qreal(cell) * advance);
        auto& [x0, x1] = extents[placed.segment];
        x0 = std::min(x0, float(cell) * advance);
        x1 = std::max(x1, float(cell + 1) * advance);
    }
    for (size_t s = 0; s < runs.size(); ++s)
        for (size_t r = 0; r < runs[s].size(); ++r)
            runs[s][r].setPositions(positions[s][r]);
    return runs;
}

// `y` is the middle of the bar: a thickness of 2 at y = 10 fills from 9 to 11. An empty range
// draws nothing.
void paint_decoration(QPainter& painter, float x0, float x1, float y, float thickness, QColor color)
{
    if (x1 > x0)
        painter.fillRect(QRectF(x0, y - thickness / 2, x1 - x0, thickness), color);
}

} // namespace

ShapedLine::ShapedLine(std::shared_ptr<const ShapedData> data)
    : m_data(std::move(data))
{
}

const SharedString& ShapedLine::text() const
{
    return m_data ? m_data->text : EMPTY_TEXT;
}

float ShapedLine::font_size() const
{
    return m_data ? m_data->size : 0;
}

float ShapedLine::width() const
{
    return m_data ? m_data->width : 0;
}

float ShapedLine::ascent() const
{
    return m_data ? m_data->ascent : 0;
}

float ShapedLine::descent() const
{
    return m_data ? m_data->descent : 0;
}

float ShapedLine::font_ascent() const
{
    return m_data ? m_data->font_ascent : 0;
}

float ShapedLine::font_descent() const
{
    return m_data ? m_data->font_descent : 0;
}

size_t ShapedLine::index_for_x(float x) const
{
    if (!m_data)
        return 0;
    const auto& carets = m_data->carets();
    // A full scan does not rely on x growing with the byte offset, which right-to-left text
    // breaks. On a tie min_element keeps the caret that comes first in the text.
    auto nearest = std::min_element(carets.begin(), carets.end(),
        [x](const auto& a, const auto& b) { return std::abs(a.x - x) < std::abs(b.x - x); });
    return nearest == carets.end() ? 0 : nearest->byte;
}

float ShapedLine::x_for_index(size_t byte_offset) const
{
    if (!m_data)
        return 0;
    float x = 0;
    // Carets are in byte order, so the first one past the offset ends the search. An offset inside
    // a grapheme gives the x of its start, and one past the end gives the last caret's x.
    for (const auto& caret : m_data->carets()) {
        if (caret.byte > byte_offset)
            break;
        x = caret.x;
    }
    return x;
}

void ShapedLine::paint(QPainter& painter, Point origin, const LinePaint& paint) const
{
    if (!m_data)
        return;
    const ShapedData& data = *m_data;
    const std::vector<Segment>& segments = data.glyph_segments();
    float box = paint.line_height.value_or(data.font_ascent + data.font_descent);
    // Spare height is split evenly above and below. A box of 20 with ascent 12 and descent 4
    // leaves 4, so the baseline sits 2 + 12 = 14 below the origin before snapping.
    float baseline = snap_to_device(
        painter, origin.y + (box - data.font_ascent - data.font_descent) / 2 + data.font_ascent);
    std::vector<std::pair<float, float>> extents;
    std::vector<std::vector<QGlyphRun>> forced;
    if (paint.forced_advance)
        forced = with_forced_advance(data, *paint.forced_advance, extents);
    // With a forced advance the cell range replaces the shaped one, so backgrounds and decorations
    // follow the moved glyphs.
    auto extent = [&](size_t s) {
        return paint.forced_advance ? extents[s] : std::pair { segments[s].x0, segments[s].x1 };
    };
    QPen saved = painter.pen();
    // Backgrounds get their own pass so that a segment's fill cannot cover a neighbour's glyph
    // that overhangs the boundary.
    for (size_t s = 0; s < segments.size(); ++s) {
        const Segment& segment = segments[s];
        if (segment.style.background) {
            auto [x0, x1] = extent(s);
            painter.fillRect(
                QRectF(origin.x + x0, origin.y, x1 - x0, box), to_qcolor(*segment.style.background));
        }
    }
    // Glyph positions put the baseline at run_baseline, so subtracting it lands the glyphs on the
    // snapped baseline.
    QPointF run_origin(origin.x, baseline - data.run_baseline);
    for (size_t s = 0; s < segments.size(); ++s) {
        const Segment& segment = segments[s];
        Color color = segment.style.color.value_or(paint.color);
        painter.setPen(pen_for(color));
        for (const QGlyphRun& run : paint.forced_advance ? forced[s] : segment.runs)
            painter.drawGlyphRun(run_origin, run);
        float thickness = paint.decoration_thickness.value_or(data.line_thickness);
        // Without an explicit decoration colour the bar follows the segment's resolved text
        // colour, not paint.color directly.
        QColor decoration = to_qcolor(paint.decoration_color.value_or(color));
        auto [x0, x1] = extent(s);
        if (segment.style.underline.value_or(paint.underline))
            paint_decoration(painter, origin.x + x0, origin.x + x1, baseline + data.underline_offset,
                thickness, decoration);
        if (segment.style.strikethrough.value_or(paint.strikethrough))
            paint_decoration(
                painter, origin.x + x0, origin.x + x1, baseline - data.strike_offset, thickness, decoration);
    }
    painter.setPen(saved);
}

std::optional<Bounds> ShapedLine::ink_bounds(float line_height) const
{
    if (!m_data)
        return Bounds {};
    const ShapedData& data = *m_data;
    const float baseline = (line_height - data.font_ascent - data.font_descent) / 2 + data.font_ascent;
    QRectF ink;
    for (const Segment& segment : data.glyph_segments()) {
        // Flags a run leaves unset count as off here, so a line-wide underline or strikethrough in
        // LinePaint is not reflected in the result.
        if (segment.style.background || segment.style.underline.value_or(false)
            || segment.style.strikethrough.value_or(false))
            return std::nullopt;
        for (const QGlyphRun& run : segment.runs) {
            const QRawFont font = run.rawFont();
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
                QRectF glyph = font.boundingRect(glyphs[i]);
                // Glyphs without ink, such as spaces, are skipped. QRectF::united ignores a null
                // rectangle, so the first box is taken as it is rather than stretched to the
                // origin.
                if (!glyph.isEmpty())
                    ink = ink.united(
                        glyph.translated(positions[i]).translated(0, baseline - data.run_baseline));
            }
        }
    }
    return Bounds { { float(ink.left()), float(ink.top()) }, { float(ink.width()), float(ink.height()) } };
}

std::vector<QGlyphRun> ShapedLine::glyph_runs() const
{
    std::vector<QGlyphRun> result;
    if (!m_data)
        return result;
    for (const Segment& segment : m_data->glyph_segments()) {
        // Taken by value: the cached run is shared with painting and must keep its positions.
        for (QGlyphRun run : segment.runs) {
            auto positions = run.positions();
            for (QPointF& position : positions)
                position.ry() -= m_data->run_baseline;
            run.setPositions(positions);
            result.push_back(std::move(run));
        }
    }
    return result;
}

} // namespace gui
