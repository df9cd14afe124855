#include "canvas/terminal/card/cell_glyphs.hpp"

#include "gui/core/app.hpp"
#include "gui/paint/primitives.hpp"
#include "gui/platform/window.hpp"
#include "gui/text/shaping.hpp"
#include "gui/text/text_system.hpp"
#include "platform/utf8.hpp"

#include <QColor>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace canvas::terminal::paint {
namespace {

constexpr size_t FACES = 4;
constexpr size_t ASCII = 128;
// A screen of many distinct characters (a CJK text, a symbol table) starts the cache again rather than
// keeping every character it ever saw.
constexpr size_t MOST_GLYPHS = 32768;

struct CellGlyph {
    uint16_t font { 0 };
    quint32 index { 0 };
    QPointF offset; // from the cell's left edge on the baseline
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
            for (qsizetype g = 0; g < indexes.size() && g < positions.size(); ++g)
                glyphs.push_back(CellGlyph { font, indexes[g], positions[g] });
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

void CellGlyphs::paint_grid_text(
    const Shot& shot, gui::Point origin, CellSize cell, gui::Window& window, gui::App& app)
{
    Impl& impl = *m_impl;
    // Only between frames: a frame's batches hold indexes into the fonts.
    if (impl.glyphs.size() > MOST_GLYPHS)
        impl.forget();
    impl.used_batches = 0;
    struct Decoration {
        gui::Bounds bounds;
        uint32_t color;
    };
    std::vector<Decoration> decorations;
    const float thickness = std::max(std::round(cell.width / 8.0f), 1.0f);
    QPainter* painter = nullptr;
    QTransform device;
    for (size_t row = 0; row < shot.rows.size(); ++row) {
        const float top = origin.y + float(row) * cell.height;
        for (const Span& span : shot.rows[row].spans) {
            if (span.natural)
                continue;
            if (!painter) {
                painter = &window.painter();
                device = painter->deviceTransform();
            }
            const size_t face = face_of(span.style);
            const FaceMeasures& measures = impl.measures(face, app);
            const float baseline = baseline_on_device(
                device, top + (cell.height - measures.ascent - measures.descent) / 2 + measures.ascent);
            const float step = span.wide ? 2 * cell.width : cell.width;
            const float left = origin.x + float(span.column) * cell.width;
            float x = left;
            const std::string_view text = span.text;
            for (size_t at = 0; at < text.size(); x += step) {
                const char32_t character = next_code_point(text, at);
                const GlyphSlice slice = impl.lookup(character, face, app);
                for (uint32_t g = slice.first; g < slice.first + slice.count; ++g) {
                    const CellGlyph& glyph = impl.glyphs[g];
                    GlyphBatch& batch = impl.batch(span.color, glyph.font);
                    batch.indexes.push_back(glyph.index);
                    batch.positions.push_back(QPointF(x + glyph.offset.x(), baseline + glyph.offset.y()));
                }
            }
            if (span.style & style::UNDERLINE)
                decorations.push_back(
                    { { { left, baseline + measures.underline - thickness / 2 }, { x - left, thickness } },
                        span.color });
            if (span.style & style::STRIKE)
                decorations.push_back(
                    { { { left, baseline - measures.strike - thickness / 2 }, { x - left, thickness } },
                        span.color });
        }
    }
    if (!painter)
        return;
    const QPen saved = painter->pen();
    QGlyphRun run;
    for (size_t i = 0; i < impl.used_batches; ++i) {
        const GlyphBatch& batch = impl.batches[i];
        if (batch.indexes.isEmpty() || batch.font >= impl.fonts.size())
            continue;
        run.setRawFont(impl.fonts[batch.font]);
        run.setGlyphIndexes(batch.indexes);
        run.setPositions(batch.positions);
        painter->setPen(QColor::fromRgb(QRgb(0xFF000000u | batch.color)));
        painter->drawGlyphRun(QPointF(0, 0), run);
    }
    painter->setPen(saved);
    for (const Decoration& line : decorations)
        window.paint_quad(gui::fill(line.bounds, gui::rgb(line.color)));
}

} // namespace canvas::terminal::paint
