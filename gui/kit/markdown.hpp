// The Markdown view (GitHub dialect, parsed by md4c): headings with a rule, paragraphs, lists, quotes,
// tables, links and code blocks coloured through the registered highlighter. No text selection.
#pragma once

#include "gui/element/div.hpp"

#include <functional>
#include <source_location>
#include <string>

namespace gui::kit {

struct MarkdownStyle {
    float paragraph_gap = 12; // between blocks, px
    /// Text size of a heading of level 1–6, px.
    std::function<float(int level)> heading_size = [](int level) {
        constexpr float SIZES[] = { 24, 20, 18, 16, 14, 14 };
        return SIZES[std::clamp(level, 1, 6) - 1];
    };
    std::optional<Color> code_block_bg; // the theme's popover colour when unset
    std::optional<Color> link_color; // the theme's accent when unset
    bool dark = true;
};

namespace markdown_detail {
class MarkdownElement;
}

class MarkdownView {
public:
    MarkdownView(ElementId id, SharedString text, std::source_location location);
    Element* into_element() const;
    MarkdownView& style(MarkdownStyle style);
    /// Called with a link's URL when it is clicked; without a handler the link opens through the platform
    /// (http, https and file URLs only).
    MarkdownView& on_link(UniqueFn<void(std::string, Window&, App&)> handler);

private:
    markdown_detail::MarkdownElement* m_element;
};
MarkdownView markdown(
    ElementId id, SharedString text, std::source_location location = std::source_location::current());

} // namespace gui::kit
