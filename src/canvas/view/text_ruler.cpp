/*
 * Measures text in one fixed font through the borrowed text system, narrowing the caller's doubles
 * to the floats it takes.
 */
#include "canvas/view/text_ruler.hpp"

#include "gui/text/text_system.hpp"

#include <utility>

namespace canvas::view {

TextRuler::TextRuler(gui::TextSystem& text_system, gui::Font font)
    : m_text_system(text_system)
    , m_font(std::move(font))
{
}

std::optional<size_t> TextRuler::wrapped_lines(std::string_view text, double size, double width) const
{
    auto wrapped = m_text_system.wrap_text(text, m_font, float(size), float(width));
    if (!wrapped)
        return std::nullopt;
    // A paragraph with n wrap points fills n + 1 lines: two paragraphs with 0 and 2 points give 1
    // + 3 = 4.
    size_t count = 0;
    for (const gui::WrappedParagraph& paragraph : *wrapped)
        count += 1 + paragraph.wrap_points.size();
    return count;
}

double TextRuler::width(std::string_view line, double size) const
{
    return m_text_system.width(line, m_font, float(size));
}

} // namespace canvas::view
