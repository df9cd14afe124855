// One shaped line of text: immutable, shared by the caches, painted with cached glyph runs.
#pragma once

#include "gui/core/color.hpp"
#include "gui/core/geometry.hpp"
#include "gui/core/shared_string.hpp"

#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QGlyphRun;

namespace gui {

namespace text_detail {
struct ShapedData;
}

/// How to paint a shaped line. Runs' own colours and decorations override `color` and the flags.
struct LinePaint {
    Color color = BLACK;
    /// The box the baseline is centred in (half-leading); the font's ascent + descent when unset.
    std::optional<float> line_height;
    bool underline = false;
    bool strikethrough = false;
    std::optional<Color> decoration_color;
    /// Decoration thickness in pixels; the font's when unset.
    std::optional<float> decoration_thickness;
    /// Every glyph placed this far after the previous one (a terminal's cell grid).
    std::optional<float> forced_advance;
};

class ShapedLine {
public:
    ShapedLine() = default;
    explicit ShapedLine(std::shared_ptr<const text_detail::ShapedData> data);

    /// What `paint` may change, relative to its origin, in a line box of `line_height`: the glyphs' boxes
    /// (the baseline may move half a device pixel to land on one); none when runs paint backgrounds or
    /// decorations, which reach further.
    std::optional<Bounds> ink_bounds(float line_height) const;

    bool is_empty() const { return !m_data; }
    const SharedString& text() const;
    float font_size() const;
    /// Advance width in pixels (trailing spaces included).
    float width() const;
    /// The line's extent above and below the baseline, fallback faces included; both positive.
    float ascent() const;
    float descent() const;
    /// The primary face's ascent and descent at this size, used to place the baseline in a line box.
    float font_ascent() const;
    float font_descent() const;

    /// The grapheme boundary (byte offset) nearest to `x`; 0 left of the line, the length right of it.
    size_t index_for_x(float x) const;
    /// The x of the grapheme boundary at or before `byte_offset`.
    float x_for_index(size_t byte_offset) const;

    /// Paints with the line box's top-left at `origin`, in the painter's logical pixels.
    void paint(QPainter& painter, Point origin, const LinePaint& paint) const;
    /// The glyph runs in visual order, positioned with the baseline at y = 0 (escape hatch).
    std::vector<QGlyphRun> glyph_runs() const;

    const text_detail::ShapedData* data() const { return m_data.get(); }
    bool operator==(const ShapedLine& other) const { return m_data == other.m_data; }

private:
    std::shared_ptr<const text_detail::ShapedData> m_data;
};

} // namespace gui
