// One line of an edit replay, the single row builder of the live diff window and the IDE card: two
// line-number gutters, the change mark, the text typed so far with its syntax colours, and the caret.
// Stateless; what is visible and how far the typing has come is the animator's, per frame.
#pragma once

#include "gui/element/div.hpp"
#include "gui/text/text_style.hpp"
#include "live_diff/animator.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace live_diff::window {

/// What the caller tells one row.
struct DiffRowContext {
    /// The row's position in its list (its element id).
    size_t index = 0;
    float font_size = 14;
    /// The width of each line-number cell.
    float gutter = 0;
    /// The animation's caret is on this row.
    bool caret_row = false;
    /// The caret is on this row and drawn in this frame.
    bool caret_visible = false;
};

/// A row shapes at most this many characters of its text: the code cell is clipped long before, and a
/// megabyte-long line would otherwise be shaped again every frame while it is typed.
inline constexpr size_t ROW_TEXT_LIMIT = 1000;

/// Rows are round(1.55 × font size) high, halves away from zero; every row of a list alike.
float row_height(float font_size);
/// The largest line number (old or new) of the rows; none without any.
std::optional<uint32_t> largest_line(std::span<const animator::Row> rows);
/// Decimal digits of the largest line number; 1 when no row has one.
size_t line_digits(std::span<const animator::Row> rows);
/// Each number cell: font size × digits × 0.62 + 14.
float gutter_width(float font_size, size_t digits);

/// The runs of the shown prefix of `limit` bytes: runs starting at or past it go, runs reaching past it
/// end there.
std::vector<gui::HighlightRun> clip_runs(std::span<const gui::HighlightRun> runs, size_t limit);

/// The row's background: selection-free, by kind (removed rows tinted by the animator's strength).
gui::Color row_background(const animator::Row& row, const animator::VisibleRow& visible);

/// One row element, id ("live-diff-row", index).
gui::Div diff_row(const animator::Row& row, const animator::VisibleRow& visible,
    std::span<const gui::HighlightRun> runs, const DiffRowContext& context);

} // namespace live_diff::window
