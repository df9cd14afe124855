/*
 * Builds the element for one diff line and the measurements its list needs. A caller can take
 * line_digits over the rows, turn that into a width with gutter_width, and pass it to diff_row in
 * the context, so that the number columns line up. diff_row cuts the text to the part typed so
 * far, clips the syntax runs to the same byte length, and then assembles two number cells, the
 * change mark and the code cell. Everything is computed from the arguments, apart from the
 * window's see-through setting, which decides the fill of context rows.
 */
#include "live_diff/window/diff_row.hpp"

#include "gui/core/shared_string.hpp"
#include "gui/element/element.hpp"
#include "live_diff/highlight.hpp"
#include "ui/glass.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

namespace live_diff::window {

using animator::RowKind;
using gui::px;
using gui::rgb;

namespace {

constexpr uint32_t ROW_CONTEXT_FILL = 0x1f1f1f;
constexpr uint32_t ROW_GAP_FILL = 0x2a2a2a;
constexpr uint32_t ROW_CARET_RULE = 0x282828;
constexpr uint32_t ROW_TEXT = 0xcccccc;
constexpr uint32_t ROW_MUTED = 0x6e7681;
constexpr uint32_t ROW_CARET = 0xaeafad;
// Unlike its neighbours this is 0xRRGGBBAA and goes through rgba(); its alpha 0x33 is 51, the same
// as a removed row at rest.
constexpr uint32_t ROW_ADDED_FILL = 0x9bb95533;
constexpr uint32_t ROW_REMOVED_MARK = 0xf85149;
constexpr uint32_t ROW_ADDED_MARK = 0x2ea043;

// A missing number still yields a cell of full width, so the columns after it stay aligned.
gui::Div number_cell(std::optional<uint32_t> number, float gutter, uint32_t colour)
{
    gui::Div cell = gui::div()
                        .w(px(gutter))
                        .flex_none()
                        .flex()
                        .flex_row()
                        .justify_end()
                        .pr(px(8))
                        .text_color(rgb(colour));
    if (number)
        cell.child(gui::SharedString(std::to_string(*number)));
    return cell;
}

} // namespace

// At font size 14 this is 21.7, rounded to 22.
float row_height(float font_size)
{
    return std::round(1.55f * font_size);
}

std::optional<uint32_t> largest_line(std::span<const animator::Row> rows)
{
    std::optional<uint32_t> largest;
    for (const animator::Row& row : rows) {
        for (std::optional<uint32_t> number : { row.old_line, row.new_line }) {
            if (number && (!largest || *number > *largest))
                largest = number;
        }
    }
    return largest;
}

size_t line_digits(std::span<const animator::Row> rows)
{
    // Counting the characters of the decimal form gives the digits: 120 gives 3.
    return std::to_string(largest_line(rows).value_or(1)).size();
}

// Font size 14 with 3 digits gives 26.04 + 14 = 40.04.
float gutter_width(float font_size, size_t digits)
{
    return font_size * float(digits) * 0.62f + 14.0f;
}

// `limit` and the ranges are byte offsets. With limit 7 a run 4–10 becomes 4–7 and a run 7–9 is
// dropped. Later runs are still examined after a dropped one, so the input need not be sorted; its
// order is kept.
std::vector<gui::HighlightRun> clip_runs(std::span<const gui::HighlightRun> runs, size_t limit)
{
    std::vector<gui::HighlightRun> kept;
    for (const gui::HighlightRun& run : runs) {
        if (run.range.start >= limit)
            continue;
        gui::HighlightRun cut = run;
        cut.range.end = std::min(cut.range.end, limit);
        kept.push_back(cut);
    }
    return kept;
}

gui::Color row_background(const animator::Row& row, const animator::VisibleRow& visible)
{
    switch (row.kind) {
    case RowKind::Context:
        return ui::glass::see_through() ? gui::TRANSPARENT_BLACK : rgb(ROW_CONTEXT_FILL);
    case RowKind::Removed: {
        // Alpha runs from 51 at rest to 128 at full flash; 0.5 gives 89.5, rounded to 90. Capping
        // flash at 1 keeps the value within the low byte it is combined into below.
        float alpha = visible.flash <= 0 ? 51.0f : std::round(std::min(visible.flash, 1.0f) * 77.0f + 51.0f);
        return gui::rgba(0xff000000u | uint32_t(alpha));
    }
    case RowKind::Added:
        return gui::rgba(ROW_ADDED_FILL);
    case RowKind::Gap:
        return rgb(ROW_GAP_FILL);
    }
    return gui::TRANSPARENT_BLACK;
}

gui::Div diff_row(const animator::Row& row, const animator::VisibleRow& visible,
    std::span<const gui::HighlightRun> runs, const DiffRowContext& context)
{
    const bool gap = row.kind == RowKind::Gap;
    // The prefix typed so far, counted in characters and never splitting one.
    size_t shown_chars = std::min(visible.shown, ROW_TEXT_LIMIT);
    // A length in bytes, as substr and the highlight runs need; it differs from shown_chars once
    // the text has multi-byte characters.
    size_t prefix = highlight::prefix_len(row.text, shown_chars);
    std::string text = row.text.substr(0, prefix);
    // The typo belongs right after the last typed character, so it is left out once the text is
    // cut at the limit. It is not counted in `prefix`, so no run covers it.
    if (visible.typo && visible.shown <= ROW_TEXT_LIMIT)
        text.push_back(*visible.typo);

    std::vector<gui::HighlightRun> kept;
    if (!runs.empty() && !gap)
        kept = clip_runs(runs, prefix);
    if (visible.struck) {
        gui::HighlightStyle struck;
        struck.strikethrough = true;
        // Spans the whole prefix and goes ahead of the syntax runs, which stay in the list behind
        // it.
        kept.insert(kept.begin(), gui::HighlightRun { { 0, prefix }, struck });
    }

    // The removed mark is a multi-byte minus sign, hence a string rather than a char. Context and
    // gap rows keep the blank.
    std::string_view mark = " ";
    uint32_t mark_colour = ROW_MUTED;
    if (row.kind == RowKind::Removed) {
        mark = "−";
        mark_colour = ROW_REMOVED_MARK;
    } else if (row.kind == RowKind::Added) {
        mark = "+";
        mark_colour = ROW_ADDED_MARK;
    }
    uint32_t number_colour = context.caret_row ? ROW_TEXT : ROW_MUTED;
    uint32_t text_colour = gap ? ROW_MUTED : ROW_TEXT;

    // The outer box may shrink below its content and clips it, while the inner one keeps its
    // natural width on a single line; a long line therefore cannot widen the row.
    gui::Div code
        = gui::div().flex_1().min_w_0().h_full().flex().flex_row().items_center().overflow_hidden().child(
            gui::div()
                .flex_none()
                .whitespace_nowrap()
                .text_color(rgb(text_colour))
                .child(gui::styled_text(gui::SharedString(std::move(text)), std::move(kept))));
    // Added as the next sibling of the text, so it stands right after the last shown character. At
    // font size 14 it is 18 px high in a 22 px row.
    if (context.caret_visible)
        code.child(
            gui::div().flex_none().w(px(2)).h(px(std::round(1.25f * context.font_size))).bg(rgb(ROW_CARET)));

    gui::Div element = gui::div()
                           .id(gui::ElementId("live-diff-row", context.index))
                           .w_full()
                           .h(px(row_height(context.font_size)))
                           .flex()
                           .flex_row()
                           .items_center()
                           .bg(row_background(row, visible))
                           .opacity(visible.opacity)
                           .font_family("Menlo")
                           .text_size(px(context.font_size));
    if (context.caret_row)
        element.border_t(px(1)).border_b(px(1)).border_color(rgb(ROW_CARET_RULE));
    // Child order is column order: old number, new number, mark, code. The first three have fixed
    // widths and the code takes the rest.
    element.child(number_cell(row.old_line, context.gutter, number_colour))
        .child(number_cell(row.new_line, context.gutter, number_colour))
        .child(gui::div()
                   .w(px(1.2f * context.font_size))
                   .flex_none()
                   .text_color(rgb(mark_colour))
                   .child(gui::SharedString(mark)))
        .child(std::move(code));
    return element;
}

} // namespace live_diff::window
