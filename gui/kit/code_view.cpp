/*
 * Builds a code block with highlighting, optional line numbers and an optional height limit. The
 * constructor creates a component whose closure shares the options object with the CodeView, and
 * the chained setters write to that same object. They therefore have to run before the component
 * is built to affect it.
 */
#include "gui/kit/code_view.hpp"

#include "gui/kit/component_detail.hpp"
#include "gui/kit/scrollbar.hpp"
#include "gui/kit/theme.hpp"

#include <algorithm>
#include <memory>

namespace gui::kit {

namespace {

// One more than the newlines: empty text gives "1", and "a\n" gives two numbers. No newline
// follows the last number, so the column has as many lines as the code.
std::string line_number_column(std::string_view text)
{
    size_t lines = size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    std::string column;
    for (size_t line = 1; line <= lines; ++line) {
        column += std::to_string(line);
        if (line < lines)
            column += '\n';
    }
    return column;
}

} // namespace

CodeView::CodeView(ElementId id, SharedString text, std::string language, std::source_location location)
    : m_options(std::make_shared<Options>(
        Options { std::move(id), std::move(text), std::move(language), {}, false, {}, location }))
{
    m_element = detail::component([options = m_options](Window&, App& app) -> AnyElement {
        const Theme& current = theme(app);
        // Spans that were set replace highlighting altogether, even when the list is empty. They
        // are copied, leaving the options intact.
        std::vector<HighlightRun> runs
            = options->spans ? *options->spans : highlight_code(app, options->language, options->text.view());
        Div body = div(options->location).flex_row().gap(px(12)).whitespace_nowrap();
        if (options->line_numbers)
            body.child(div(options->location)
                           .flex_none()
                           .text_right()
                           .text_color(current.muted)
                           .child(SharedString(line_number_column(options->text.view()))));
        // Only the code sits in the horizontal scroll area, so line numbers stay put. The zero
        // minimum width lets this item shrink below its longest line, so the overflow scrolls
        // instead of widening the row.
        body.child(div(options->location)
                       .flex_1()
                       .min_w_0()
                       .child(horizontal_scroll_area(
                           "code", styled_text(options->text, std::move(runs)), options->location)));
        Div view = div(options->location)
                       .id(options->id)
                       .font_family(current.mono_font.family)
                       .text_size(px(13))
                       .child(body);
        // The limit is on the outer element, so numbers and code scroll vertically together.
        if (options->max_height)
            view.max_h(px(*options->max_height)).overflow_y_scroll();
        return view;
    }).get();
}

Element* CodeView::into_element() const
{
    return m_element;
}
CodeView& CodeView::spans(std::vector<HighlightRun> spans)
{
    m_options->spans = std::move(spans);
    return *this;
}
CodeView& CodeView::line_numbers(bool shown)
{
    m_options->line_numbers = shown;
    return *this;
}
CodeView& CodeView::max_h(Pixels height)
{
    m_options->max_height = height.v;
    return *this;
}

CodeView code_view(ElementId id, SharedString text, std::string language, std::source_location location)
{
    return CodeView(std::move(id), std::move(text), std::move(language), location);
}

} // namespace gui::kit
