#include "gui/element/interactive_text.hpp"

#include "gui/text/text_system.hpp"

#include <memory>

namespace gui {

namespace {

/// The byte under `point` (relative to the text's top-left), only when it lies on a line's glyphs.
std::optional<size_t> index_on_glyphs(const TextLayout& layout, Point point)
{
    for (const LaidLine& line : layout.lines()) {
        bool in_line = point.y >= line.origin.y && point.y < line.origin.y + layout.line_height();
        if (in_line && point.x >= line.origin.x && point.x < line.origin.x + line.line.width())
            return layout.index_for_point(point);
    }
    return std::nullopt;
}

} // namespace

InteractiveText::InteractiveText(ElementId id, StyledText text)
    : m_text(std::move(text))
{
    m_div.id(std::move(id)).child(m_text);
}

InteractiveText& InteractiveText::on_click(
    std::vector<ByteRange> ranges, UniqueFn<void(size_t, Window&, App&)> handler)
{
    auto shared = std::make_shared<UniqueFn<void(size_t, Window&, App&)>>(std::move(handler));
    // The element lives in this frame's arena, which outlasts the events dispatched against the frame.
    detail::DivElement* element = &m_div.element();
    m_div.on_click([element, text = m_text, ranges = std::move(ranges), shared](
                       const ClickEvent& event, Window& window, App& app) {
        TextLayout layout = app.text_system().layout(
            text.text(), element->text_style, text.runs(), element->bounds.size.width);
        auto index = index_on_glyphs(layout, event.position() - element->bounds.origin);
        if (!index)
            return;
        for (size_t range = 0; range < ranges.size(); ++range)
            if (*index >= ranges[range].start && *index < ranges[range].end)
                return (*shared)(range, window, app);
    });
    return *this;
}

InteractiveText interactive_text(ElementId id, StyledText text)
{
    return InteractiveText(std::move(id), std::move(text));
}

} // namespace gui
