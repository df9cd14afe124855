// A styled text whose byte ranges answer clicks (links in Markdown).
#pragma once

#include "gui/element/div.hpp"

#include <vector>

namespace gui {

class InteractiveText {
public:
    InteractiveText(ElementId id, StyledText text);
    Element* into_element() const { return m_div.into_element(); }
    /// F(size_t range_index, Window&, App&) for a click whose press and release land in the text, on the
    /// glyphs of one of `ranges`.
    InteractiveText& on_click(std::vector<ByteRange> ranges, UniqueFn<void(size_t, Window&, App&)> handler);
    Div& div() { return m_div; }

private:
    Div m_div;
    StyledText m_text;
};
InteractiveText interactive_text(ElementId id, StyledText text);

} // namespace gui
