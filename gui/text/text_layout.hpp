// A text laid out in a box: its lines after wrapping, truncation and clamping, ready to paint.
#pragma once

#include "gui/core/geometry.hpp"
#include "gui/core/text_range.hpp"
#include "gui/text/shaped_line.hpp"
#include "gui/text/text_style.hpp"

#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace gui {

namespace text_detail {
struct LayoutData;
}

/// The width a text leaf is measured against, as the flex engine asks it.
struct AvailableWidth {
    enum class Kind : uint8_t { Definite, MinContent, MaxContent };
    Kind kind = Kind::MaxContent;
    float width = 0; // for Definite

    static AvailableWidth definite(float width) { return { Kind::Definite, width }; }
    static AvailableWidth min_content() { return { Kind::MinContent, 0 }; }
    static AvailableWidth max_content() { return { Kind::MaxContent, 0 }; }
};

struct LaidLine {
    ShapedLine line;
    Point origin; // top-left of the line box, relative to the layout's top-left
    ByteRange source; // the bytes of the laid text this line shows (the ellipsis not included)
    size_t paragraph = 0; // which piece between line feeds it belongs to
    size_t shown_at = 0; // where `source` starts in the line's own text (3 after a leading "…")
};

class TextLayout {
public:
    TextLayout() = default;
    explicit TextLayout(std::shared_ptr<const text_detail::LayoutData> data);

    const std::vector<LaidLine>& lines() const;
    /// Width of the widest line, height of all line boxes.
    Size size() const;
    float line_height() const;
    /// Some text was cut off: by an ellipsis, or lines beyond the clamp.
    bool is_truncated() const;

    /// The byte offset in the laid text nearest to `point` (relative to the layout's top-left).
    size_t index_for_point(Point point) const;

    /// Paints with the layout's top-left at `origin`; colour and decorations come from `style`.
    void paint(QPainter& painter, Point origin, const TextStyle& style) const;

    bool operator==(const TextLayout& other) const { return m_data == other.m_data; }
    /// The same for every copy of this layout, and for no other layout while one lives.
    const void* identity() const { return m_data.get(); }

private:
    std::shared_ptr<const text_detail::LayoutData> m_data;
};

} // namespace gui
