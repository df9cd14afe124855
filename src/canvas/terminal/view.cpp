/*
 * Holds the scroll position and the selection as line numbers and turns them back into grid
 * indexes whenever they are asked for, with `number` and `index_of` as the two directions. `begin`
 * and `extend` store the raw spots; `selected` orders and widens them against the grid as it is at
 * that moment, and `text` and `drop_empty` build on its answer. An empty `m_top` means the view
 * follows the live screen.
 */
#include "canvas/terminal/view.hpp"

#include "platform/utf8.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>

namespace canvas::terminal::view {
namespace {

// Characters that end a word for a double-click, as terminals usually have them.
constexpr std::u32string_view WORD_ENDS = U",\u2502`|:\"' ()[]{}<>\t";

// Lines no longer held, columns outside the row and empty cells all read as a space, which ends a
// word, so a word search stops there. The second half of a double-width character reads as its
// first half, which keeps a word whole across it.
char32_t view_character(const grid::Grid& grid, int64_t line, int column)
{
    const std::optional<int> index = index_of(grid, line);
    if (!index)
        return U' ';
    const grid::Row& row = grid.line(*index);
    if (column < 0 || size_t(column) >= row.cells.size())
        return U' ';
    const grid::Cell& cell = row.cells[size_t(column)];
    if (cell.width == 0 && column > 0)
        return row.cells[size_t(column - 1)].character ? row.cells[size_t(column - 1)].character : U' ';
    return cell.character ? cell.character : U' ';
}

bool is_word_end(char32_t c)
{
    return WORD_ENDS.find(c) != std::u32string_view::npos;
}

// Within one cell the left half sorts before the right, so a backward drag inside a single cell is
// put in order too.
auto spot_order(const Spot& spot)
{
    return std::tuple(spot.line, spot.column, spot.side == Side::Right);
}

} // namespace

bool Range::contains(int64_t line, int column) const
{
    const auto at = std::pair(line, column);
    return at >= std::pair(first_line, first_column) && at <= std::pair(last_line, last_column);
}

int64_t number(const grid::Grid& grid, int index)
{
    return int64_t(grid.scrollback().total()) + index;
}

std::optional<int> index_of(const grid::Grid& grid, int64_t line)
{
    const int64_t index = line - int64_t(grid.scrollback().total());
    // With a total of 100, 50 lines held and 24 rows, the numbers 50 to 123 have an index, from
    // -50 to 23.
    if (index < -int64_t(grid.scrollback().size()) || index >= grid.rows())
        return std::nullopt;
    return int(index);
}

int View::offset(const grid::Grid& grid) const
{
    if (!m_top || grid.alternate())
        return 0;
    // With `m_top` at 90 and a total of 100 the offset is 10; five more lines make it 15 and the
    // same text stays on top. Once that line has left the scrollback, the clamp shows the oldest
    // one held.
    const int64_t back = int64_t(grid.scrollback().total()) - *m_top;
    return int(std::clamp<int64_t>(back, 0, int64_t(grid.scrollback().size())));
}

int64_t View::line_at(const grid::Grid& grid, int row) const
{
    return number(grid, row - offset(grid));
}

bool View::scroll(const grid::Grid& grid, Scroll kind, int lines)
{
    const int before = offset(grid);
    const int most = grid.alternate() ? 0 : int(grid.scrollback().size());
    int after = before;
    switch (kind) {
    case Scroll::Up:
        after = before + lines;
        break;
    case Scroll::Down:
        after = before - lines;
        break;
    case Scroll::PageUp:
        after = before + grid.rows();
        break;
    case Scroll::PageDown:
        after = before - grid.rows();
        break;
    case Scroll::Top:
        after = most;
        break;
    case Scroll::Bottom:
        after = 0;
        break;
    }
    after = std::clamp(after, 0, most);
    // At the bottom the number is cleared, not set to the total: a stored number would pin the
    // view and the next lines would scroll it away from the live screen.
    if (after == 0)
        m_top.reset();
    else
        m_top = int64_t(grid.scrollback().total()) - after;
    return after != before;
}

void View::begin(Kind kind, Spot at)
{
    m_selection = Selection { kind, at, at };
}

void View::extend(Spot to)
{
    if (m_selection)
        m_selection->end = to;
}

std::optional<Range> View::selected(const grid::Grid& grid) const
{
    if (!m_selection)
        return std::nullopt;
    Spot first = m_selection->start;
    Spot last = m_selection->end;
    if (spot_order(last) < spot_order(first))
        std::swap(first, last);
    const int columns = grid.columns();
    Range range { first.line, first.column, last.line, last.column };
    switch (m_selection->kind) {
    case Kind::Simple:
        // The half of the cell decides whether it counts: from the right half of column 3 to the
        // left half of column 6 only 4 and 5 are covered. A click without a drag leaves the first
        // column after the last, hence no range.
        if (first.side == Side::Right)
            ++range.first_column;
        if (last.side == Side::Left)
            --range.last_column;
        // A start past the last column moves to the next line, and below, an end before column 0
        // moves to the end of the line above.
        if (range.first_column >= columns && range.first_line < range.last_line) {
            ++range.first_line;
            range.first_column = 0;
        }
        if (range.last_column < 0 && range.last_line > range.first_line) {
            --range.last_line;
            range.last_column = columns - 1;
        }
        // This must come before the clamps at the end, which would turn an empty range at the
        // screen's edge into a real cell.
        if (std::pair(range.first_line, range.first_column) > std::pair(range.last_line, range.last_column))
            return std::nullopt;
        break;
    case Kind::Word: {
        // A word reaches out to the characters that end words; a click on one of them takes it alone.
        if (!is_word_end(view_character(grid, range.first_line, range.first_column))) {
            // The search stays in its own row, so a word that wraps is taken only up to the edge.
            while (range.first_column > 0
                && !is_word_end(view_character(grid, range.first_line, range.first_column - 1)))
                --range.first_column;
        }
        if (!is_word_end(view_character(grid, range.last_line, range.last_column))) {
            while (range.last_column + 1 < columns
                && !is_word_end(view_character(grid, range.last_line, range.last_column + 1)))
                ++range.last_column;
        }
        break;
    }
    case Kind::Lines: {
        // Whole lines as the program printed them, the rows the screen wrapped them onto included.
        auto wrapped = [&](int64_t line) {
            const std::optional<int> index = index_of(grid, line);
            return index && grid.line(*index).wrapped;
        };
        // `wrapped` marks a row that continues the one above it. If rows 11 and 12 continue row
        // 10, a click on any of the three selects 10 to 12. A line no longer held counts as not
        // wrapped, which ends the climb.
        while (wrapped(range.first_line))
            --range.first_line;
        while (index_of(grid, range.last_line + 1) && wrapped(range.last_line + 1))
            ++range.last_line;
        range.first_column = 0;
        range.last_column = columns - 1;
        break;
    }
    }
    range.first_column = std::clamp(range.first_column, 0, columns - 1);
    range.last_column = std::clamp(range.last_column, 0, columns - 1);
    return range;
}

void View::drop_empty(const grid::Grid& grid)
{
    if (m_selection && !selected(grid))
        m_selection.reset();
}

std::string View::text(const grid::Grid& grid) const
{
    const std::optional<Range> range = selected(grid);
    if (!range)
        return {};
    std::string out;
    for (int64_t line = range->first_line; line <= range->last_line; ++line) {
        const std::optional<int> index = index_of(grid, line);
        // A wrapped row follows without a line break. A line no longer held still gets its break,
        // and so leaves an empty line in the text.
        if (line != range->first_line && !(index && grid.line(*index).wrapped))
            out += '\n';
        if (!index)
            continue;
        const grid::Row& row = grid.line(*index);
        // Where the line goes on in the next row, the blanks the program wrote are part of it.
        const std::optional<int> next = line < range->last_line ? index_of(grid, line + 1) : std::nullopt;
        const bool goes_on = next && grid.line(*next).wrapped;
        const int from = line == range->first_line ? range->first_column : 0;
        const int to = line == range->last_line ? range->last_column : grid.columns() - 1;
        std::string piece;
        // The length of `piece` up to the last character worth keeping; the cut at the end drops
        // what follows. Cells never written become spaces that survive only if something kept
        // comes after them, while written blanks also survive if the line goes on in the next row.
        size_t kept = 0;
        for (int column = from; column <= to && size_t(column) < row.cells.size(); ++column) {
            const grid::Cell& cell = row.cells[size_t(column)];
            if (cell.width == 0)
                continue;
            if (cell.character == 0) {
                piece += ' ';
                continue;
            }
            for (char32_t c : row.characters(column))
                platform::append_utf8(piece, c);
            if (cell.character != U' ' || goes_on)
                kept = piece.size();
        }
        piece.resize(kept);
        out += piece;
    }
    if (m_selection->kind == Kind::Lines)
        out += '\n';
    return out;
}

} // namespace canvas::terminal::view
