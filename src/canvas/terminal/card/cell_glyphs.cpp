#include "canvas/terminal/card/cell_glyphs.hpp"

#include "gui/core/app.hpp"
#include "gui/paint/primitives.hpp"
#include "gui/platform/window.hpp"
#include "gui/text/shaping.hpp"
#include "gui/text/text_system.hpp"
#include "platform/utf8.hpp"

#include <QColor>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QRegion>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace canvas::terminal::paint {
namespace {

constexpr size_t FACES = 4;
constexpr size_t ASCII = 128;
// A screen of many distinct characters (a CJK text, a symbol table) starts the cache again rather than
// keeping every character it ever saw.
constexpr size_t MOST_GLYPHS = 32768;
// Pictures of cells, each a few hundred bytes: a screen of ever new colours starts them again.
constexpr size_t MOST_CELLS = 8192;

struct CellGlyph {
    uint16_t font { 0 };
    quint32 index { 0 };
    QPointF offset; // from the cell's left edge on the baseline
    QRectF ink; // from the cell's left edge on the baseline
};

struct GlyphSlice {
    uint32_t first { 0 };
    uint16_t count { 0 };
    bool known { false };
};

struct FaceMeasures {
    bool known { false };
    float ascent { 0 };
    float descent { 0 };
    float underline { 0 }; // below the baseline
    float strike { 0 }; // above the baseline
};

struct Decoration {
    gui::Bounds bounds;
    uint32_t color;
};

// Where a row's glyphs and lines reach beyond its cells: into the row above, the row below, or further
// (beyond the grid's sides, or more than a row away), or a character placed by the font.
struct RowInk {
    bool up { false };
    bool down { false };
    bool within { true };
};

// A character whose glyphs keep within its cell, copied onto the screen as pixels drawn once.
struct Stamp {
    GlyphSlice slice;
    uint16_t face { 0 };
    bool wide { false };
    uint32_t color { 0 };
    float x { 0 };
    float top { 0 };
    int column { 0 };
};

struct CellKey {
    uint32_t first { 0 };
    uint16_t count { 0 };
    uint16_t face { 0 };
    bool wide { false };
    uint32_t color { 0 };
    uint32_t ground { 0 };
    bool operator==(const CellKey&) const = default;
};

// Cells' pixels by what they show, in one pool: every cell a fresh row shows is looked up here, so a
// probe is a mask and a compare, not a bucket's division and a vector's own allocation.
class CellPictures {
public:
    size_t size() const { return m_count; }

    void clear()
    {
        m_slots.clear();
        m_pool.clear();
        m_count = 0;
    }

    const uint32_t* find(const CellKey& key) const
    {
        if (m_slots.empty())
            return nullptr;
        for (size_t at = hash(key) & (m_slots.size() - 1);; at = (at + 1) & (m_slots.size() - 1)) {
            const Slot& slot = m_slots[at];
            if (!slot.used)
                return nullptr;
            if (slot.key == key)
                return m_pool.data() + slot.offset;
        }
    }

    /// The pool's copy of `count` pixels, good until the next `add`.
    const uint32_t* add(const CellKey& key, const uint32_t* pixels, size_t count)
    {
        if ((m_count + 1) * 4 > m_slots.size() * 3)
            grow();
        const size_t offset = m_pool.size();
        m_pool.insert(m_pool.end(), pixels, pixels + count);
        place(Slot { key, offset, true });
        ++m_count;
        return m_pool.data() + offset;
    }

private:
    struct Slot {
        CellKey key;
        size_t offset { 0 };
        bool used { false };
    };

    static size_t hash(const CellKey& key)
    {
        uint64_t h = (uint64_t(key.first) << 32) ^ (uint64_t(key.count) << 16) ^ (uint64_t(key.face) << 1)
            ^ uint64_t(key.wide);
        h ^= ((uint64_t(key.color) << 32) | key.ground) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        return size_t(h ^ (h >> 29));
    }

    void place(const Slot& slot)
    {
        size_t at = hash(slot.key) & (m_slots.size() - 1);
        while (m_slots[at].used)
            at = (at + 1) & (m_slots.size() - 1);
        m_slots[at] = slot;
    }

    void grow()
    {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(std::max<size_t>(old.size() * 2, 1024), Slot {});
        for (const Slot& slot : old)
            if (slot.used)
                place(slot);
    }

    std::vector<Slot> m_slots;
    std::vector<uint32_t> m_pool;
    size_t m_count { 0 };
};

struct GlyphBatch {
    uint32_t color { 0 };
    uint16_t font { 0 };
    QList<quint32> indexes;
    QList<QPointF> positions;
};

size_t face_of(uint32_t flags)
{
    return ((flags & style::BOLD) ? 1 : 0) | ((flags & style::ITALIC) ? 2 : 0);
}

gui::Font face_font(size_t face)
{
    return Face::font((face & 1) != 0, (face & 2) != 0);
}

// The next code point of text we encoded ourselves; a stray byte stands for itself.
char32_t next_code_point(std::string_view text, size_t& at)
{
    const auto byte = uint8_t(text[at]);
    const int extra = byte < 0x80 ? 0 : byte < 0xC0 ? -1 : byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
    if (extra < 0 || at + size_t(extra) >= text.size()) {
        ++at;
        return byte;
    }
    char32_t c = extra == 0 ? byte : extra == 1 ? byte & 0x1F : extra == 2 ? byte & 0x0F : byte & 0x07;
    for (int i = 1; i <= extra; ++i)
        c = (c << 6) | (uint8_t(text[at + size_t(i)]) & 0x3F);
    at += size_t(extra) + 1;
    return c;
}

// Baselines land on device pixels, as the text system's own lines do.
float baseline_on_device(const QTransform& transform, float y)
{
    if (transform.type() > QTransform::TxScale || transform.m22() <= 0)
        return y;
    const double device = transform.m22() * double(y) + transform.dy();
    return float((std::round(device) - transform.dy()) / transform.m22());
}

// Glyphs that start on device pixels are rasterised once each, not once per fraction of a pixel.
float x_on_device(const QTransform& transform, float x)
{
    if (transform.type() > QTransform::TxScale || transform.m11() <= 0)
        return x;
    const double device = transform.m11() * double(x) + transform.dx();
    return float((std::round(device) - transform.dx()) / transform.m11());
}

// Rectangles on whole device pixels, as the window snaps them.
QRect snapped_rect(const QTransform& transform, gui::Bounds bounds)
{
    const QRectF mapped
        = transform.mapRect(QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height));
    const QPoint top_left(int(std::round(mapped.left())), int(std::round(mapped.top())));
    const QPoint bottom_right(int(std::round(mapped.right())), int(std::round(mapped.bottom())));
    return QRect(top_left, QSize(bottom_right.x() - top_left.x(), bottom_right.y() - top_left.y()));
}

// A cell is a few pixels wide: its lines copied at a width known when compiled, not by a call or a
// pixel per step.
template <int WIDTH> void copy_lines(uint32_t* to, const uint32_t* from, int lines, ptrdiff_t stride)
{
    for (int y = 0; y < lines; ++y, from += WIDTH, to += stride)
        std::memcpy(to, from, WIDTH * sizeof(uint32_t));
}

void copy_cell(uint32_t* to, const uint32_t* from, int width, int lines, ptrdiff_t stride)
{
    switch (width) {
    case 7:
        return copy_lines<7>(to, from, lines, stride);
    case 8:
        return copy_lines<8>(to, from, lines, stride);
    case 9:
        return copy_lines<9>(to, from, lines, stride);
    case 10:
        return copy_lines<10>(to, from, lines, stride);
    case 14:
        return copy_lines<14>(to, from, lines, stride);
    case 16:
        return copy_lines<16>(to, from, lines, stride);
    case 18:
        return copy_lines<18>(to, from, lines, stride);
    case 20:
        return copy_lines<20>(to, from, lines, stride);
    default:
        for (int y = 0; y < lines; ++y, from += width, to += stride)
            std::memcpy(to, from, size_t(width) * sizeof(uint32_t));
    }
}

} // namespace

struct CellGlyphs::Impl {
    std::vector<QRawFont> fonts;
    std::vector<CellGlyph> glyphs;
    std::array<std::array<GlyphSlice, ASCII>, FACES> ascii {};
    std::array<std::unordered_map<char32_t, GlyphSlice>, FACES> others;
    std::array<FaceMeasures, FACES> faces {};
    size_t shaped { 0 };
    std::vector<GlyphBatch> batches; // kept between frames for their buffers
    size_t used_batches { 0 };
    std::vector<GlyphBatch> cell_batches; // a cell's picture, drawn while the screen's are filled
    std::vector<Decoration> decorations;

    // The screen's pixels of the last frame, a band of whole device pixels per row, with what each band
    // was drawn from: a row that shows again, wherever it moved, is copied rather than drawn.
    struct Kept {
        QImage image;
        QImage spare;
        std::vector<size_t> keys;
        CellSize cell;
        float scale { 0 };
        uint32_t background { 0 };
        int columns { 0 };
        QImage::Format format { QImage::Format_Invalid };
        QPainter::RenderHints hints;
    };
    bool keep { true };
    Kept kept;
    size_t drawn_rows { 0 };
    std::string key_bytes;
    std::unordered_map<size_t, size_t> band_of;
    std::unordered_map<size_t, RowInk> ink_of; // the rows of the last kept frame
    std::unordered_map<size_t, RowInk> next_ink_of;
    std::vector<Stamp> stamps;
    CellPictures cells; // a cell's pixels, row by row
    std::vector<uint32_t> grounds; // a row's background per column
    std::vector<uint8_t> cell_fits; // by a character's first glyph: asked and kept, narrow and wide
    std::vector<std::pair<gui::Bounds, gui::Color>> fills;
    std::vector<std::pair<size_t, size_t>> fill_ranges; // per drawn row: its part of `fills`

    void forget()
    {
        fonts.clear();
        glyphs.clear();
        ascii = {};
        for (auto& map : others)
            map.clear();
        shaped = 0;
        batches.clear();
        used_batches = 0;
        kept.keys.clear();
        cells.clear();
        cell_fits.clear();
    }

    uint16_t font_id(const QRawFont& font)
    {
        for (size_t i = 0; i < fonts.size(); ++i)
            if (fonts[i] == font)
                return uint16_t(i);
        fonts.push_back(font);
        return uint16_t(fonts.size() - 1);
    }

    const FaceMeasures& measures(size_t face, gui::App& app)
    {
        FaceMeasures& out = faces[face];
        if (!out.known) {
            const gui::ShapedLine line = app.text_system().shape_line("M", face_font(face), Face::SIZE);
            out.known = true;
            out.ascent = line.font_ascent();
            out.descent = line.font_descent();
            if (const auto* data = line.data()) {
                out.underline = data->underline_offset;
                out.strike = data->strike_offset;
            }
        }
        return out;
    }

    GlyphSlice shape(char32_t character, size_t face, gui::App& app)
    {
        GlyphSlice slice { .first = uint32_t(glyphs.size()), .count = 0, .known = true };
        ++shaped;
        // A blank paints nothing; its decorations are the span's.
        if (character == U' ')
            return slice;
        std::string text;
        platform::append_utf8(text, character);
        const gui::ShapedLine line = app.text_system().shape_line(
            platform::SharedString(std::move(text)), face_font(face), Face::SIZE);
        for (const QGlyphRun& run : line.glyph_runs()) {
            const uint16_t font = font_id(run.rawFont());
            const QList<quint32> indexes = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            const QRawFont raw = run.rawFont();
            for (qsizetype g = 0; g < indexes.size() && g < positions.size(); ++g)
                glyphs.push_back(CellGlyph {
                    font, indexes[g], positions[g], raw.boundingRect(indexes[g]).translated(positions[g]) });
        }
        slice.count = uint16_t(std::min<size_t>(glyphs.size() - slice.first, UINT16_MAX));
        return slice;
    }

    GlyphSlice lookup(char32_t character, size_t face, gui::App& app)
    {
        if (character < ASCII) {
            GlyphSlice& slot = ascii[face][character];
            if (!slot.known)
                slot = shape(character, face, app);
            return slot;
        }
        auto found = others[face].find(character);
        if (found != others[face].end())
            return found->second;
        const GlyphSlice slice = shape(character, face, app);
        others[face].emplace(character, slice);
        return slice;
    }

    /// Places the glyphs of `row` in the batches and its decorations, or, given `ink`, only says there
    /// where they reach beyond the row's cells.
    float baseline_of(size_t face, float top, CellSize cell, const QTransform& device, gui::App& app)
    {
        const FaceMeasures& face_measures = measures(face, app);
        return baseline_on_device(device,
            top + (cell.height - face_measures.ascent - face_measures.descent) / 2 + face_measures.ascent);
    }

    /// Given `stamps`, a character whose glyphs keep within its cell goes there instead of the batches;
    /// `only_leaving` places only the glyphs of the others.
    void place_row(const Row& row, float top, gui::Point origin, CellSize cell, int columns,
        const QTransform& device, gui::App& app, RowInk* ink = nullptr, std::vector<Stamp>* stamps = nullptr,
        bool only_leaving = false)
    {
        const float thickness = std::max(std::round(cell.width / 8.0f), 1.0f);
        const float right = origin.x + float(columns) * cell.width;
        auto reach = [&](const QRectF& area) {
            if (area.isEmpty())
                return;
            ink->up |= area.top() < top;
            ink->down |= area.bottom() > top + cell.height;
            ink->within &= area.left() >= origin.x && area.right() <= right && area.top() >= top - cell.height
                && area.bottom() <= top + 2 * cell.height;
        };
        for (const Span& span : row.spans) {
            if (span.natural) {
                if (ink)
                    ink->within = false;
                continue;
            }
            const size_t face = face_of(span.style);
            const FaceMeasures& face_measures = measures(face, app);
            const float baseline = baseline_on_device(device,
                top + (cell.height - face_measures.ascent - face_measures.descent) / 2
                    + face_measures.ascent);
            const float step = span.wide ? 2 * cell.width : cell.width;
            const float left = origin.x + float(span.column) * cell.width;
            float x = left;
            const std::string_view text = span.text;
            const int columns_per_step = span.wide ? 2 : 1;
            int column = span.column;
            for (size_t at = 0; at < text.size(); x += step, column += columns_per_step) {
                const char32_t character = next_code_point(text, at);
                const GlyphSlice slice = lookup(character, face, app);
                // A character known to keep to its cell, on the grid, leaves no ink outside the row.
                if (ink && slice.count > 0 && slice.first < cell_fits.size()
                    && (cell_fits[slice.first] & (span.wide ? 8 : 2)) && x >= origin.x && x + step <= right)
                    continue;
                if ((stamps || only_leaving) && !ink && slice.count > 0) {
                    // Cells sit on device pixels here, so whether a character keeps to its cell is the
                    // same wherever it is: known once per character until the screen starts again.
                    if (cell_fits.size() <= slice.first)
                        cell_fits.resize(glyphs.size(), 0);
                    uint8_t& known = cell_fits[slice.first];
                    const uint8_t asked = span.wide ? 4 : 1;
                    if (!(known & asked)) {
                        const QRectF own(x, top, step, cell.height);
                        bool keeps = true;
                        for (uint32_t g = slice.first; g < slice.first + slice.count && keeps; ++g) {
                            const CellGlyph& glyph = glyphs[g];
                            const QPointF placed(
                                x_on_device(device, x + glyph.offset.x()), baseline + glyph.offset.y());
                            const QRectF area = glyph.ink.translated(placed - glyph.offset);
                            keeps = area.isEmpty() || own.contains(area);
                        }
                        known |= uint8_t(asked | (keeps ? asked << 1 : 0));
                    }
                    if (known & (asked << 1)) {
                        if (stamps)
                            stamps->push_back(
                                Stamp { slice, uint16_t(face), span.wide, span.color, x, top, column });
                        continue;
                    }
                }
                for (uint32_t g = slice.first; g < slice.first + slice.count; ++g) {
                    const CellGlyph& glyph = glyphs[g];
                    const QPointF placed(
                        x_on_device(device, x + glyph.offset.x()), baseline + glyph.offset.y());
                    if (ink) {
                        reach(glyph.ink.translated(placed - glyph.offset));
                        continue;
                    }
                    GlyphBatch& into = batch(span.color, glyph.font);
                    into.indexes.push_back(glyph.index);
                    into.positions.push_back(placed);
                }
            }
            auto decorate = [&](float y) {
                const gui::Bounds bounds { { left, y - thickness / 2 }, { x - left, thickness } };
                if (ink)
                    reach(QRectF(bounds.left(), bounds.top(), bounds.size.width, bounds.size.height));
                else
                    decorations.push_back({ bounds, span.color });
            };
            if (span.style & style::UNDERLINE)
                decorate(baseline + face_measures.underline);
            if (span.style & style::STRIKE)
                decorate(baseline - face_measures.strike);
        }
    }

    void draw_batches(QPainter& painter)
    {
        const QPen saved = painter.pen();
        QGlyphRun run;
        for (size_t i = 0; i < used_batches; ++i) {
            const GlyphBatch& batch = batches[i];
            if (batch.indexes.isEmpty() || batch.font >= fonts.size())
                continue;
            run.setRawFont(fonts[batch.font]);
            run.setGlyphIndexes(batch.indexes);
            run.setPositions(batch.positions);
            painter.setPen(QColor::fromRgb(QRgb(0xFF000000u | batch.color)));
            painter.drawGlyphRun(QPointF(0, 0), run);
        }
        painter.setPen(saved);
    }

    size_t row_key(const Row& row)
    {
        std::string& bytes = key_bytes;
        bytes.clear();
        auto put
            = [&](const auto& value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof(value)); };
        put(row.backgrounds.size());
        for (const Run& run : row.backgrounds) {
            put(run.column);
            put(run.width);
            put(run.color);
        }
        put(row.drawn.size());
        for (const Drawn& drawn : row.drawn) {
            put(drawn.column);
            put(drawn.color);
            put(drawn.character);
        }
        for (const Span& span : row.spans) {
            put(span.column);
            put(span.color);
            put(span.style);
            put(span.wide);
            put(span.natural);
            put(span.text.size());
            bytes += span.text;
        }
        return std::hash<std::string_view> {}(bytes);
    }

    GlyphBatch& batch(uint32_t color, uint16_t font)
    {
        for (size_t i = 0; i < used_batches; ++i)
            if (batches[i].color == color && batches[i].font == font)
                return batches[i];
        if (used_batches == batches.size())
            batches.emplace_back();
        GlyphBatch& out = batches[used_batches++];
        out.color = color;
        out.font = font;
        out.indexes.clear();
        out.positions.clear();
        return out;
    }
};

CellGlyphs::CellGlyphs()
    : m_impl(std::make_unique<Impl>())
{
}

CellGlyphs::~CellGlyphs() = default;

size_t CellGlyphs::cached() const
{
    return m_impl->shaped;
}

void CellGlyphs::keep_screen(bool keep)
{
    m_impl->keep = keep;
    m_impl->kept = {};
}

size_t CellGlyphs::rows_drawn() const
{
    return m_impl->drawn_rows;
}

void CellGlyphs::paint_grid_text(
    const Shot& shot, gui::Point origin, CellSize cell, gui::Window& window, gui::App& app)
{
    Impl& impl = *m_impl;
    // Only between frames: a frame's batches hold indexes into the fonts.
    if (impl.glyphs.size() > MOST_GLYPHS)
        impl.forget();
    impl.used_batches = 0;
    impl.decorations.clear();
    const bool any = std::any_of(shot.rows.begin(), shot.rows.end(), [](const Row& row) {
        return std::any_of(
            row.spans.begin(), row.spans.end(), [](const Span& span) { return !span.natural; });
    });
    if (!any)
        return;
    QPainter& painter = window.painter();
    const QTransform device = painter.deviceTransform();
    for (size_t row = 0; row < shot.rows.size(); ++row)
        impl.place_row(
            shot.rows[row], origin.y + float(row) * cell.height, origin, cell, shot.columns, device, app);
    impl.draw_batches(painter);
    for (const Decoration& line : impl.decorations)
        window.paint_quad(gui::fill(line.bounds, gui::rgb(line.color)));
}

bool CellGlyphs::paint_kept(
    const Shot& shot, gui::Point origin, CellSize cell, gui::Window& window, gui::App& app)
{
    Impl& impl = *m_impl;
    Impl::Kept& kept = impl.kept;
    if (!impl.keep || shot.rows.empty() || shot.columns <= 0 || window.transform().scale != 1)
        return false;
    // Copying the whole screen costs about what drawing a quarter of its cells does: a sparse screen is
    // cheaper drawn.
    size_t characters = 0;
    for (const Row& row : shot.rows)
        for (const Span& span : row.spans)
            characters += span.text.size();
    if (characters * 4 < shot.rows.size() * size_t(shot.columns))
        return false;
    const float scale = window.scale_factor();
    const float band_height = cell.height * scale;
    const float width = float(shot.columns) * cell.width * scale;
    auto whole = [](float value) { return std::abs(value - std::round(value)) < 1e-3f; };
    if (!(scale > 0) || !whole(band_height) || !whole(width) || !whole(cell.width * scale))
        return false;
    QPainter& painter = window.painter();
    const QTransform device = painter.deviceTransform();
    const QPointF corner = device.map(QPointF(origin.x, origin.y - cell.height));
    if (device.type() > QTransform::TxScale || std::abs(device.m11() - scale) > 1e-4
        || std::abs(device.m22() - scale) > 1e-4 || !whole(float(corner.x())) || !whole(float(corner.y()))
        || painter.opacity() < 1 || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || !painter.device() || painter.device()->devType() != QInternal::Image)
        return false;
    const QImage::Format target = static_cast<const QImage*>(painter.device())->format();
    if (target != QImage::Format_RGB32 && target != QImage::Format_ARGB32_Premultiplied)
        return false;
    // Every pixel is opaque: without an alpha channel the screen is copied onto the window, not blended.
    const QImage::Format format = QImage::Format_RGB32;
    if (impl.glyphs.size() > MOST_GLYPHS)
        impl.forget();

    // A band of whole device pixels per row, and one above and below the grid for ink that leaves it.
    const size_t rows = shot.rows.size();
    const size_t bands = rows + 2;
    const int band = int(std::round(band_height));
    const QSize size(int(std::round(width)), band * int(bands));
    if (kept.image.size() != size || kept.cell != cell || kept.scale != scale
        || kept.background != shot.background || kept.columns != shot.columns || kept.format != format
        || kept.hints != painter.renderHints()) {
        kept.keys.clear();
        impl.ink_of.clear();
        impl.cells.clear();
        impl.cell_fits.clear();
        kept.image = QImage(size, format);
        kept.cell = cell;
        kept.scale = scale;
        kept.background = shot.background;
        kept.columns = shot.columns;
        kept.format = format;
        kept.hints = painter.renderHints();
    }

    // What each band shows: its row, and the rows either side where their ink reaches into it.
    std::vector<size_t> row_keys(rows);
    std::vector<RowInk> inks(rows);
    impl.next_ink_of.clear();
    for (size_t row = 0; row < rows; ++row) {
        row_keys[row] = impl.row_key(shot.rows[row]);
        if (auto known = impl.ink_of.find(row_keys[row]); known != impl.ink_of.end()) {
            inks[row] = known->second;
        } else {
            impl.place_row(shot.rows[row], origin.y + float(row) * cell.height, origin, cell, shot.columns,
                device, app, &inks[row]);
        }
        if (!inks[row].within)
            return false;
        impl.next_ink_of.emplace(row_keys[row], inks[row]);
    }
    std::swap(impl.ink_of, impl.next_ink_of);
    auto mix = [](size_t seed, size_t value) {
        return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
    };
    std::vector<size_t> keys(bands);
    for (size_t b = 0; b < bands; ++b) {
        const ptrdiff_t row = ptrdiff_t(b) - 1;
        const bool real = row >= 0 && size_t(row) < rows;
        size_t key = real ? row_keys[size_t(row)] : 0x5EEDu;
        if (row - 1 >= 0 && size_t(row - 1) < rows && inks[size_t(row - 1)].down)
            key = mix(mix(key, 1), row_keys[size_t(row - 1)]);
        if (row + 1 >= 0 && size_t(row + 1) < rows && inks[size_t(row + 1)].up)
            key = mix(mix(key, 2), row_keys[size_t(row + 1)]);
        keys[b] = key;
    }
    impl.band_of.clear();
    for (size_t b = 0; b < kept.keys.size(); ++b)
        impl.band_of.emplace(kept.keys[b], b);

    // The fresh bands' rectangles first: a row of more than rectangles is drawn on the window, all of it.
    std::vector<std::optional<size_t>> copied(bands);
    std::vector<bool> placed(rows, false);
    impl.fills.clear();
    impl.fill_ranges.clear();
    size_t drawn = 0;
    for (size_t b = 0; b < bands; ++b) {
        if (auto found = impl.band_of.find(keys[b]); found != impl.band_of.end()) {
            copied[b] = found->second;
            continue;
        }
        const ptrdiff_t row = ptrdiff_t(b) - 1;
        const size_t first = impl.fills.size();
        if (row >= 0 && size_t(row) < rows) {
            if (!row_fills(shot.rows[size_t(row)], { origin.x, origin.y + float(row) * cell.height }, cell,
                    scale, [&](gui::Bounds bounds, gui::Color color) {
                        impl.fills.push_back({ bounds, color });
                    }))
                return false;
            placed[size_t(row)] = true;
            ++drawn;
        }
        impl.fill_ranges.push_back({ first, impl.fills.size() });
        if (row - 1 >= 0 && size_t(row - 1) < rows && inks[size_t(row - 1)].down)
            placed[size_t(row - 1)] = true;
        if (row + 1 >= 0 && size_t(row + 1) < rows && inks[size_t(row + 1)].up)
            placed[size_t(row + 1)] = true;
    }

    QImage& next = kept.spare;
    if (next.size() != size || next.format() != format)
        next = QImage(size, format);
    next.setDevicePixelRatio(1);
    const size_t band_bytes = size_t(next.bytesPerLine()) * size_t(band);
    for (size_t b = 0; b < bands; ++b)
        if (copied[b])
            std::memcpy(
                next.scanLine(int(b) * band), kept.image.constScanLine(int(*copied[b]) * band), band_bytes);
    if (impl.fill_ranges.size() > 0) {
        const QTransform into_image = device * QTransform::fromTranslate(-corner.x(), -corner.y());
        QPainter image_painter(&next);
        image_painter.setRenderHints(kept.hints);
        auto fill = [&](gui::Bounds bounds, gui::Color color) {
            const QRect snapped = snapped_rect(into_image, bounds);
            if (!snapped.isEmpty())
                image_painter.fillRect(snapped, QColor::fromRgbF(color.r, color.g, color.b, color.a));
        };
        QRegion fresh;
        size_t range = 0;
        for (size_t b = 0; b < bands; ++b) {
            if (copied[b])
                continue;
            const QRect area(0, int(b) * band, size.width(), band);
            fresh += area;
            image_painter.fillRect(area, QColor::fromRgb(QRgb(0xFF000000u | shot.background)));
            const auto [first, last] = impl.fill_ranges[range++];
            for (size_t at = first; at < last; ++at)
                fill(impl.fills[at].first, impl.fills[at].second);
        }
        // Text over the fresh bands only: a neighbour's ink that reaches into one is drawn there too.
        // Characters that keep to their cells are copied as pixels drawn once per character, colour and
        // ground; the rest are drawn as glyphs over the fresh bands, after them.
        if (impl.cells.size() > MOST_CELLS)
            impl.cells.clear();
        const int cell_width = int(std::round(cell.width * scale));
        uint32_t* const pixels = reinterpret_cast<uint32_t*>(next.bits());
        const ptrdiff_t stride = next.bytesPerLine() / 4;
        // One pass per row: its stamps, and the glyphs and lines of the rest, drawn after every row's stamps.
        impl.used_batches = 0;
        impl.decorations.clear();
        for (size_t row = 0; row < rows; ++row) {
            if (!placed[row])
                continue;
            const float top = origin.y + float(row) * cell.height;
            if (copied[row + 1]) {
                impl.place_row(
                    shot.rows[row], top, origin, cell, shot.columns, device, app, nullptr, nullptr, true);
                continue;
            }
            impl.stamps.clear();
            impl.place_row(
                shot.rows[row], top, origin, cell, shot.columns, device, app, nullptr, &impl.stamps);
            if (impl.stamps.empty())
                continue;
            const QPointF row_at = into_image.map(QPointF(origin.x, top));
            uint32_t* const row_start
                = pixels + ptrdiff_t(std::lround(row_at.y())) * stride + std::lround(row_at.x());
            impl.grounds.assign(size_t(shot.columns), shot.background);
            for (const paint::Run& run : shot.rows[row].backgrounds)
                for (int column = std::max(run.column, 0);
                     column < std::min(run.column + run.width, shot.columns); ++column)
                    impl.grounds[size_t(column)] = run.color;
            for (const Stamp& stamp : impl.stamps) {
                if (stamp.column < 0 || stamp.column + (stamp.wide ? 2 : 1) > shot.columns)
                    continue;
                const int stamp_width = stamp.wide ? 2 * cell_width : cell_width;
                const CellKey key { stamp.slice.first, stamp.slice.count, stamp.face, stamp.wide, stamp.color,
                    impl.grounds[size_t(stamp.column)] };
                const uint32_t* from = impl.cells.find(key);
                if (!from) {
                    const QPointF at = into_image.map(QPointF(stamp.x, stamp.top));
                    QImage picture(stamp_width, band, QImage::Format_RGB32);
                    picture.fill(QColor::fromRgb(QRgb(0xFF000000u | key.ground)));
                    QPainter cell_painter(&picture);
                    cell_painter.setRenderHints(kept.hints);
                    cell_painter.setTransform(into_image * QTransform::fromTranslate(-at.x(), -at.y()));
                    const float baseline = impl.baseline_of(stamp.face, stamp.top, cell, device, app);
                    // The screen's batches are still being filled: the cell's own glyphs go apart.
                    std::swap(impl.batches, impl.cell_batches);
                    const size_t screen_batches = std::exchange(impl.used_batches, 0);
                    for (uint32_t g = stamp.slice.first; g < stamp.slice.first + stamp.slice.count; ++g) {
                        const CellGlyph& glyph = impl.glyphs[g];
                        GlyphBatch& into = impl.batch(stamp.color, glyph.font);
                        into.indexes.push_back(glyph.index);
                        into.positions.push_back(QPointF(
                            x_on_device(device, stamp.x + glyph.offset.x()), baseline + glyph.offset.y()));
                    }
                    impl.draw_batches(cell_painter);
                    cell_painter.end();
                    impl.used_batches = screen_batches;
                    std::swap(impl.batches, impl.cell_batches);
                    std::vector<uint32_t> kept_pixels(size_t(stamp_width) * size_t(band));
                    for (int y = 0; y < band; ++y)
                        std::memcpy(kept_pixels.data() + size_t(y) * size_t(stamp_width),
                            picture.constScanLine(y), size_t(stamp_width) * 4);
                    from = impl.cells.add(key, kept_pixels.data(), kept_pixels.size());
                }
                // Cells start on whole device pixels across the row, as the checks above make sure.
                copy_cell(row_start + ptrdiff_t(stamp.column) * cell_width, from, stamp_width, band, stride);
            }
        }
        image_painter.setClipRegion(fresh);
        image_painter.setTransform(into_image);
        impl.draw_batches(image_painter);
        image_painter.end();
        // Lines are opaque rectangles on whole device pixels: set, not blended, and kept to fresh bands.
        for (const Decoration& line : impl.decorations) {
            const QRect area = snapped_rect(into_image, line.bounds) & QRect(QPoint(0, 0), size);
            const uint32_t pixel = 0xFF000000u | line.color;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                if (copied[size_t(y / band)])
                    continue;
                uint32_t* to = pixels + ptrdiff_t(y) * stride;
                std::fill(to + area.left(), to + area.right() + 1, pixel);
            }
        }
    }
    std::swap(kept.image, next);
    kept.keys = std::move(keys);
    impl.drawn_rows = drawn;
    kept.image.setDevicePixelRatio(scale);
    window.paint_image({ { origin.x, origin.y - cell.height },
                           { float(size.width()) / scale, float(size.height()) / scale } },
        kept.image);
    return true;
}

} // namespace canvas::terminal::paint
