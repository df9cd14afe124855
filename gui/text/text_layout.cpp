/*
 * Answers size, hit-test and paint requests from shared layout data; without data it acts as an
 * empty text with no lines.
 */
#include "gui/text/text_layout.hpp"

#include "gui/text/shaping.hpp"

#include <QPainter>

#include <cmath>

namespace gui {

namespace {

// Gives lines() something lasting to refer to when there is no data.
const std::vector<LaidLine> NO_LINES;

} // namespace

TextLayout::TextLayout(std::shared_ptr<const text_detail::LayoutData> data)
    : m_data(std::move(data))
{
}

const std::vector<LaidLine>& TextLayout::lines() const
{
    return m_data ? m_data->lines : NO_LINES;
}

Size TextLayout::size() const
{
    return m_data ? m_data->size : Size {};
}

float TextLayout::line_height() const
{
    return m_data ? m_data->line_height : 0;
}

bool TextLayout::is_truncated() const
{
    return m_data && m_data->truncated;
}

size_t TextLayout::index_for_point(Point point) const
{
    const auto& laid = lines();
    if (laid.empty())
        return 0;
    float row = std::floor(point.y / std::max(line_height(), 1.0f));
    // Clamping before the cast sends points above or below the text to the first or last line.
    const LaidLine& line = laid[size_t(std::clamp(row, 0.0f, float(laid.size() - 1)))];
    size_t index = line.line.index_for_x(point.x - line.origin.x);
    // With a leading "…" (shown_at 3), index 5 gives 2 and index 1 gives 0.
    size_t offset = index > line.shown_at ? index - line.shown_at : 0;
    // A hit on a trailing ellipsis stops at the end of the source.
    return line.source.start + std::min(offset, line.source.length());
}

void TextLayout::paint(QPainter& painter, Point origin, const TextStyle& style) const
{
    LinePaint paint { .color = style.color,
        .line_height = line_height(),
        .underline = style.underline,
        .strikethrough = style.strikethrough,
        .decoration_color = style.decoration_color };
    for (const LaidLine& line : lines())
        line.line.paint(painter, origin + line.origin, paint);
}

} // namespace gui
