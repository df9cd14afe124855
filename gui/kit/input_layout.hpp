// The laid-out text of an input: one layout per line of the text, laid out again only where an edit
// touched it, so typing into a long text costs one line.
#pragma once

#include "gui/core/geometry.hpp"
#include "gui/core/text_range.hpp"
#include "gui/kit/text_edit.hpp"
#include "gui/text/text_layout.hpp"
#include "gui/text/text_style.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace gui {
class TextSystem;
class Window;
} // namespace gui

namespace gui::kit {

/// Coordinates are relative to the text's top-left; offsets are bytes of the laid text.
class InputLayout {
public:
    void reset(std::string_view text);
    void splice(std::string_view text, const TextChange& change);
    /// Lays out the lines an edit touched, or all of them when the style or the width changed. No width:
    /// lines do not wrap.
    void update(
        TextSystem& system, std::string_view text, const TextStyle& style, std::optional<float> width);

    float height() const;
    float width() const; // of the widest line
    float line_height() const { return m_line_height; }
    size_t visual_lines() const { return m_visual_lines; }

    /// The caret before `offset`: one line high, no width.
    Bounds caret_bounds(size_t offset) const;
    size_t offset_at(Point point) const;
    /// The offset on the visual line above or below `offset`'s nearest `x`; none past the first or last.
    std::optional<size_t> offset_above(size_t offset, float x) const;
    std::optional<size_t> offset_below(size_t offset, float x) const;
    /// The visual line holding `offset`.
    ByteRange visual_line(size_t offset) const;
    /// One box per visual line that `range` covers.
    std::vector<Bounds> range_boxes(ByteRange range) const;
    /// Paints the lines of `text` (the laid text) that meet `visible`, with the text's top-left at `origin`.
    void paint(
        Window& window, std::string_view text, Point origin, Bounds visible, const TextStyle& style) const;

private:
    struct Line {
        size_t start = 0; // of the line in the text
        size_t length = 0;
        TextLayout layout;
        float y = 0;
        float height = 0;
        bool dirty = true;
    };
    /// A visual (wrapped) line: line index and its row in that line's layout.
    struct Row {
        size_t line;
        size_t row;
    };
    size_t line_index(size_t offset) const;
    size_t line_at_y(float y) const;
    Row row_of(size_t offset) const;
    std::optional<Row> neighbour(Row row, int step) const;
    size_t offset_in_row(Row row, float x) const;
    Bounds row_bounds(Row row) const;

    std::vector<Line> m_lines;
    std::optional<TextStyle> m_style;
    std::optional<float> m_width;
    float m_line_height = 0;
    size_t m_visual_lines = 0;
};

} // namespace gui::kit
