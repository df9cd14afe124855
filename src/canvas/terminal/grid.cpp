/*
 * Keeps a terminal's two screens as rows of cells and applies writes, erasures, scrolls and
 * resizes to them. A screen reaches its rows through a list of indices, so a whole-width scroll
 * reorders indices instead of moving cells. Three things must stay in step with the cells of a
 * row: its extent, its list of marks and the pairing of double-width halves; the helpers at the
 * top look after them for the member functions. Lines leaving the top of the primary screen are
 * copied into a ring of rows, from which a growing screen can take them back.
 */
#include "canvas/terminal/grid.hpp"

#include "platform/utf8.hpp"

#include <algorithm>
#include <cassert>
#include <cstdlib>

namespace canvas::terminal::grid {
namespace {

// A cleared cell keeps only the background of the pen: nothing is drawn in the foreground.
Cell blank_cell(const Pen& pen)
{
    return Cell { .character = 0, .background = pen.background };
}

// With a default background, `blank_cell` yields exactly a default `Cell`, the value that `extent`
// promises for the rest of a row. With another background the cleared cells count as used.
bool clears_plainly(const Pen& pen)
{
    return pen.background == Color {};
}

void widen(Row& row, int end)
{
    // The extent only grows here, even if the last cells written are blank: it is an upper bound,
    // not the exact end of the text.
    row.extent = std::max(row.extent, uint32_t(std::max(end, 0)));
}

// Past its extent a row is plain already, so a plain clear writes only what was used.
void clear_row(Row& row, const Pen& pen)
{
    row.wrapped = false;
    if (clears_plainly(pen)) {
        // The extent can be one more than the cell count, after a double-width character in the
        // last column, hence the clamp.
        std::fill_n(row.cells.begin(), std::min<size_t>(row.extent, row.cells.size()), Cell {});
        row.extent = 0;
    } else {
        std::fill(row.cells.begin(), row.cells.end(), blank_cell(pen));
        row.extent = uint32_t(row.cells.size());
    }
    row.marks.clear();
}

/// The cells `clear_row` writes.
uint64_t clearing(const Row& row, const Pen& pen)
{
    // Ask before calling `clear_row`, which resets the extent this count is read from.
    return clears_plainly(pen) ? row.extent : row.cells.size();
}

const Marks* marks_at(const Row& row, int column)
{
    for (const Marks& marks : row.marks) {
        if (marks.column == column)
            return &marks;
    }
    return nullptr;
}

// The range is half open: `first` goes, `end` stays. The `marked` flags of the cells are left to
// the caller.
void drop_marks(Row& row, int first, int end)
{
    std::erase_if(row.marks, [&](const Marks& marks) { return marks.column >= first && marks.column < end; });
}

void set_cell(Row& row, int column, const Cell& cell)
{
    // An entry left behind would be found first by `marks_at` if the column were marked again. The
    // extent is not touched here, so callers that may write past it must widen the row themselves.
    if (row.cells[size_t(column)].marked)
        drop_marks(row, column, column + 1);
    row.cells[size_t(column)] = cell;
}

// Half of a double-width character whose other half was overwritten is cleared.
void repair_wide(Row& row, int column)
{
    const int width = int(row.cells.size());
    // Callers pass the neighbours of what they changed without checking, so -1 and the row's width
    // are expected here.
    if (column < 0 || column >= width)
        return;
    const Cell& cell = row.cells[size_t(column)];
    // For example, a wide character in columns 4 and 5 has widths 2 and 0. If column 4 is
    // overwritten, column 5 is a right half with no 2 before it; if column 5 is overwritten,
    // column 4 is a 2 with no 0 after it. A 2 in the last column has no neighbour to check and
    // stays.
    const bool orphan_right = cell.width == 0 && (column == 0 || row.cells[size_t(column) - 1].width != 2);
    const bool orphan_left
        = cell.width == 2 && column + 1 < width && row.cells[size_t(column) + 1].width != 0;
    if (orphan_right || orphan_left) {
        // Colours and attributes survive, so the background doesn't change where half a character
        // vanished.
        Cell cleared = cell;
        cleared.character = 0;
        cleared.width = 1;
        cleared.marked = false;
        set_cell(row, column, cleared);
    }
}

void resize_columns(Row& row, int columns)
{
    row.cells.resize(size_t(columns));
    row.extent = std::min(row.extent, uint32_t(columns));
    drop_marks(row, columns, INT32_MAX);
    repair_wide(row, columns - 1);
}

// Cells [source_column, +count) of `source` to `destination_column` of `destination`, which may be
// the same row; the marks travel with their cells.
void copy_cells(Row& destination, int destination_column, const Row& source, int source_column, int count)
{
    // Collected before anything is written, because source and destination may be the same row and
    // the marks dropped below may be among those being moved.
    std::vector<Marks> moved;
    for (const Marks& marks : source.marks) {
        if (marks.column >= source_column && marks.column < source_column + count) {
            Marks shifted = marks;
            shifted.column = uint16_t(marks.column - source_column + destination_column);
            moved.push_back(shifted);
        }
    }
    const Cell* from = source.cells.data() + source_column;
    Cell* to = destination.cells.data() + destination_column;
    // Within one row the ranges may overlap: a move to the left has to copy from the front and a
    // move to the right from the back, or cells would be overwritten before they were read.
    if (to < from)
        std::copy(from, from + count, to);
    else
        std::copy_backward(from, from + count, to + count);
    drop_marks(destination, destination_column, destination_column + count);
    destination.marks.insert(destination.marks.end(), moved.begin(), moved.end());
}

} // namespace

// The column is checked against the row's own cells, since a row in the scrollback can be shorter
// than the screen. The `marked` flag spares unmarked cells the search through the marks.
std::u32string Row::characters(int column) const
{
    if (column < 0 || size_t(column) >= cells.size())
        return {};
    const Cell& cell = cells[size_t(column)];
    if (cell.width == 0 || cell.character == 0)
        return {};
    std::u32string text(1, cell.character);
    if (const Marks* marks = cell.marked ? marks_at(*this, column) : nullptr)
        text.append(marks->characters.data(), marks->count);
    return text;
}

// No storage is set aside here; the ring gains a slot per pushed line until it reaches the limit.
Scrollback::Scrollback(size_t limit)
    : m_limit(limit)
{
}

// A copy of the row up to its last cell that shows anything, into the storage of the line that
// drops out, so that a steady flood of lines neither allocates nor touches full-width rows.
void Scrollback::push(const Row& row)
{
    // Counted even when the limit is 0 and nothing is kept.
    ++m_total;
    if (m_limit == 0)
        return;
    Row* slot = nullptr;
    if (m_count < m_slots.size()) {
        // Slots freed by `pop_newest` are used again before the ring grows.
        slot = &m_slots[(m_head + m_count) % m_slots.size()];
        ++m_count;
    } else if (m_slots.size() < m_limit) {
        // An appended slot follows the newest line only if the oldest one sits in slot 0.
        std::rotate(m_slots.begin(), m_slots.begin() + ptrdiff_t(m_head), m_slots.end());
        m_head = 0;
        slot = &m_slots.emplace_back();
        ++m_count;
    } else {
        // The oldest line's slot becomes the newest. With a limit of 3 and the head at 0, the
        // fourth line lands in slot 0 and the head moves to 1, so index 0 reads slot 1 and index 2
        // reads slot (1 + 2) % 3 = 0.
        slot = &m_slots[m_head];
        m_head = m_head + 1 == m_slots.size() ? 0 : m_head + 1;
    }
    size_t length = std::min<size_t>(row.extent, row.cells.size());
    // A coloured blank or a marked cell differs from a default `Cell` and ends the trimming, so no
    // marks are left beyond the kept cells.
    while (length > 0 && row.cells[length - 1] == Cell {})
        --length;
    slot->cells.assign(row.cells.begin(), row.cells.begin() + ptrdiff_t(length));
    if (!row.marks.empty() || !slot->marks.empty())
        slot->marks = row.marks;
    slot->extent = uint32_t(length);
    slot->wrapped = row.wrapped;
}

// The slot stays in the ring with its contents moved out, and the next push refills it. Taking the
// line off the total gives its number to the next line pushed.
Row Scrollback::pop_newest()
{
    assert(m_count > 0 && "pop from an empty scrollback");
    --m_count;
    --m_total;
    return std::move(m_slots[(m_head + m_count) % m_slots.size()]);
}

// The total is left alone, so numbers of cleared lines are not handed out again.
void Scrollback::clear()
{
    m_slots.clear();
    m_head = 0;
    m_count = 0;
}

// Sizes below 1 are raised to 1, so a screen has at least one row and one column; `feed_line`
// relies on that when it takes the first row.
Grid::Grid(int rows, int columns, size_t scrollback_limit)
    : m_rows(std::max(rows, 1))
    , m_columns(std::max(columns, 1))
    , m_scrollback(scrollback_limit)
{
    std::vector<Row> primary;
    std::vector<Row> alternate;
    for (int row = 0; row < m_rows; ++row) {
        primary.push_back(blank_row(Pen {}));
        alternate.push_back(blank_row(Pen {}));
    }
    m_primary.assign(std::move(primary));
    m_alternate.assign(std::move(alternate));
}

// Rows are moved out by way of `order`, so the result runs from top to bottom however scrolling
// has permuted the slots. `assign` then starts again with slot and row numbers equal.
std::vector<Row> Grid::Rows::take()
{
    std::vector<Row> rows;
    rows.reserve(order.size());
    for (uint32_t slot : order)
        rows.push_back(std::move(slots[slot]));
    slots.clear();
    order.clear();
    return rows;
}

void Grid::Rows::assign(std::vector<Row> rows)
{
    slots = std::move(rows);
    order.resize(slots.size());
    for (size_t row = 0; row < order.size(); ++row)
        order[row] = uint32_t(row);
}

Row Grid::blank_row(const Pen& pen)
{
    // The extent has to match the pen: coloured blanks are not default cells, so they count as
    // used.
    return Row { .cells = std::vector<Cell>(size_t(m_columns), blank_cell(pen)),
        .marks = {},
        .extent = clears_plainly(pen) ? 0 : uint32_t(m_columns) };
}

const Row& Grid::line(int index) const
{
    // Rows past the bottom read as the last row.
    if (index >= 0)
        return screen()[size_t(std::min(index, m_rows - 1))];
    // With 100 lines kept, -1 reads index 99 and -100 reads index 0; anything further back is held
    // at the oldest line. Widening before the negation keeps the smallest int from overflowing. A
    // negative index needs at least one line in the scrollback.
    const size_t back = std::min<size_t>(size_t(-int64_t(index)), m_scrollback.size());
    return m_scrollback.at(m_scrollback.size() - back);
}

std::string Grid::text(int index) const
{
    // Concealed characters are included as they are, so this can hold text that is not painted.
    return line_text(index, true, false);
}

std::string Grid::shown_text(int index, bool goes_on) const
{
    return line_text(index, false, goes_on);
}

std::string Grid::line_text(int index, bool concealed_shown, bool goes_on) const
{
    const Row& row = line(index);
    std::string out;
    // The length in bytes up to the last character worth keeping; the final cut there drops
    // trailing blanks without splitting a UTF-8 sequence. For "ab", two written spaces and then
    // cleared cells the result is "ab", or "ab" with both spaces when the line goes on.
    size_t kept = 0;
    for (size_t column = 0; column < row.cells.size(); ++column) {
        const Cell& cell = row.cells[column];
        if (cell.width == 0)
            continue;
        if (cell.character == 0 || (!concealed_shown && (cell.attrs & attr::HIDDEN))) {
            out += ' ';
            if (goes_on && cell.character != 0)
                kept = out.size();
            continue;
        }
        for (char32_t c : row.characters(int(column)))
            platform::append_utf8(out, c);
        if (cell.character != U' ' || goes_on)
            kept = out.size();
    }
    out.resize(kept);
    return out;
}

void Grid::put_text(int row, int column, std::string_view ascii, const Pen& pen)
{
    // A negative row turns into a huge unsigned number, so one comparison rejects both ends.
    if (unsigned(row) >= unsigned(m_rows) || column < 0 || column >= m_columns)
        return;
    const size_t count = std::min(ascii.size(), size_t(m_columns - column));
    Row& line = screen()[size_t(row)];
    Cell* cells = line.cells.data() + column;
    const Cell written { .foreground = pen.foreground, .background = pen.background, .attrs = pen.attrs };
    for (size_t i = 0; i < count; ++i) {
        // Marks or half of a wide character need the repairs `put` makes. Overwriting a left half
        // this way turns its right half into a plain cell, so the next letter is back on the short
        // path.
        if (cells[i].width != 1 || cells[i].marked) {
            put(row, column + int(i), char32_t(ascii[i]), 1, pen);
            continue;
        }
        cells[i] = written;
        cells[i].character = char32_t(static_cast<unsigned char>(ascii[i]));
    }
    widen(line, column + int(count));
}

void Grid::put_wide_or_marked(
    Row& line, int column, std::span<const char32_t> characters, int width, const Pen& pen)
{
    // Any width other than 2 is written as 1.
    const int cells = width == 2 ? 2 : 1;
    set_cell(line, column,
        Cell { .character = characters.empty() ? 0 : characters[0],
            .foreground = pen.foreground,
            .background = pen.background,
            .attrs = pen.attrs,
            .width = uint8_t(cells) });
    // The `set_cell` above has already dropped the old marks of this column, so it gets a single
    // entry. Marks beyond the limit of 5 are cut off.
    if (characters.size() > 1) {
        Marks marks { .column = uint16_t(column),
            .count = uint8_t(std::min(characters.size() - 1, Marks::LIMIT)) };
        std::copy_n(characters.begin() + 1, marks.count, marks.characters.begin());
        line.marks.push_back(marks);
        line.cells[size_t(column)].marked = true;
    }
    // A wide character in the last of 80 columns makes the extent 81, which is why readers such as
    // `clear_row` clamp it.
    widen(line, column + cells);
    if (cells == 2 && column + 1 < m_columns) {
        set_cell(line, column + 1,
            Cell {
                .foreground = pen.foreground, .background = pen.background, .attrs = pen.attrs, .width = 0 });
    }
    // The write may have covered one half of a wide character on either side; the half left over
    // is cleared.
    repair_wide(line, column - 1);
    repair_wide(line, column + cells);
}

void Grid::scroll(const Rect& area, int downward, int rightward, const Pen& pen)
{
    Rect rect { .start_row = std::max(area.start_row, 0),
        .end_row = std::min(area.end_row, m_rows),
        .start_column = std::max(area.start_column, 0),
        .end_column = std::min(area.end_column, m_columns) };
    if (rect.start_row >= rect.end_row || rect.start_column >= rect.end_column)
        return;
    // Only whole-width vertical scrolls can be done by reordering rows. The others must leave
    // cells outside the columns in place, so they copy.
    if (rightward == 0 && downward != 0 && rect.start_column == 0 && rect.end_column == m_columns)
        scroll_rows(rect, downward, pen);
    else
        move_cells(rect, downward, rightward, pen);
}

// Whole rows change places; only the uncovered ones are cleared, so a line feed costs one row.
void Grid::scroll_rows(const Rect& rect, int downward, const Pen& pen)
{
    Rows& rows = screen();
    const int count = std::min(std::abs(downward), rect.end_row - rect.start_row);
    auto first = rows.order.begin() + rect.start_row;
    auto last = rows.order.begin() + rect.end_row;
    int cleared_from = rect.start_row;
    // Turning the rows over costs a fraction of a cell each.
    uint64_t cells = uint64_t(rect.end_row - rect.start_row) / 2;
    if (downward > 0) {
        // Pushed from the top down, so the oldest line goes in first. A region starting below row
        // 0, or one on the alternate screen, loses the lines it scrolls out.
        if (rect.start_row == 0 && !m_on_alternate) {
            for (int row = 0; row < count; ++row) {
                cells += rows[size_t(row)].extent;
                m_scrollback.push(rows[size_t(row)]);
            }
        }
        if (count == 1) {
            // A line feed at the bottom, most of all scrolling: a move of the indices beats a rotation.
            const uint32_t top = *first;
            std::move(first + 1, last, first);
            *(last - 1) = top;
        } else {
            // Scrolling slots 0 1 2 3 4 up by two gives 2 3 4 0 1, and the last two rows are
            // cleared for reuse. Scrolling down by one gives 4 0 1 2 3, and the first is cleared.
            std::rotate(first, first + count, last);
        }
        cleared_from = rect.end_row - count;
    } else {
        std::rotate(first, last - count, last);
    }
    for (int row = cleared_from; row < cleared_from + count; ++row) {
        cells += clearing(rows[size_t(row)], pen);
        clear_row(rows[size_t(row)], pen);
    }
    bulk(cells);
}

void Grid::feed_line(const Pen& pen)
{
    Rows& rows = screen();
    // On a primary screen of 24 rows, a top line with an extent of 80 and a plain pen cost 12 + 80
    // + 80 = 172 cells, which `bulk` records as 172 / 8 + 1 = 22.
    uint64_t cells = uint64_t(m_rows) / 2;
    const uint32_t top = rows.order.front();
    // The reference stays valid through the move below, which permutes indices and not slots.
    Row& row = rows.slots[top];
    if (!m_on_alternate) {
        cells += row.extent;
        m_scrollback.push(row);
    }
    std::move(rows.order.begin() + 1, rows.order.end(), rows.order.begin());
    rows.order.back() = top;
    cells += clearing(row, pen);
    clear_row(row, pen);
    bulk(cells);
}

void Grid::move_cells(const Rect& rect, int downward, int rightward, const Pen& pen)
{
    const int height = rect.end_row - rect.start_row;
    const int width = rect.end_column - rect.start_column;
    // Nothing would remain in view, so the move is just a clear; past this point both moved counts
    // are at least 1.
    if (std::abs(downward) >= height || std::abs(rightward) >= width) {
        erase(rect, false, pen);
        return;
    }
    Rows& rows = screen();
    const int moved_rows = height - std::abs(downward);
    const int moved_columns = width - std::abs(rightward);
    // For columns 10 to 19 moved left by 3, seven cells go from column 13 to column 10, and
    // columns 17 to 19 are cleared afterwards. A negative `rightward` shifts the destination
    // instead of the source.
    const int source_column = rect.start_column + std::max(rightward, 0);
    const int destination_column = rect.start_column + std::max(-rightward, 0);
    bulk(uint64_t(moved_rows) * uint64_t(moved_columns));
    for (int step = 0; step < moved_rows; ++step) {
        // Upward moves copy from the top down and downward moves from the bottom up, so that no
        // row is overwritten before it was copied.
        const int destination = downward >= 0 ? rect.start_row + step : rect.end_row - 1 - step;
        copy_cells(rows[size_t(destination)], destination_column, rows[size_t(destination + downward)],
            source_column, moved_columns);
        widen(rows[size_t(destination)], destination_column + moved_columns);
    }
    if (downward > 0)
        erase(Rect { rect.end_row - downward, rect.end_row, rect.start_column, rect.end_column }, false, pen);
    else if (downward < 0)
        erase(Rect { rect.start_row, rect.start_row - downward, rect.start_column, rect.end_column }, false,
            pen);
    if (rightward > 0)
        erase(
            Rect { rect.start_row, rect.end_row, rect.end_column - rightward, rect.end_column }, false, pen);
    else if (rightward < 0)
        erase(Rect { rect.start_row, rect.end_row, rect.start_column, rect.start_column - rightward }, false,
            pen);
    // The edges of the area can cut wide characters in two, both inside it and just outside.
    for (int row = rect.start_row; row < rect.end_row; ++row) {
        for (int column : { rect.start_column - 1, rect.start_column, rect.end_column - 1, rect.end_column })
            repair_wide(rows[size_t(row)], column);
    }
}

void Grid::erase(const Rect& area, bool selective, const Pen& pen)
{
    const int start_column = std::max(area.start_column, 0);
    const int end_column = std::min(area.end_column, m_columns);
    const Cell cleared = blank_cell(pen);
    for (int row = std::max(area.start_row, 0); row < std::min(area.end_row, m_rows); ++row) {
        Row& line = screen()[size_t(row)];
        // Only this path resets the row's wrapped flag; clearing cell by cell leaves it as it was.
        if (!selective && start_column == 0 && end_column == m_columns) {
            bulk(clearing(line, pen));
            clear_row(line, pen);
            continue;
        }
        // Plain clearing past the extent would change nothing.
        const int last = clears_plainly(pen) ? std::min(end_column, int(line.extent)) : end_column;
        bulk(uint64_t(std::max(last - start_column, 0)));
        // Coloured blanks past the old extent are no longer default cells, so the extent must
        // cover them.
        if (!clears_plainly(pen))
            widen(line, end_column);
        for (int column = start_column; column < last; ++column) {
            if (!selective || !(line.cells[size_t(column)].attrs & attr::PROTECTED))
                set_cell(line, column, cleared);
        }
        repair_wide(line, start_column - 1);
        repair_wide(line, end_column);
    }
}

void Grid::fill(char32_t character, const Pen& pen)
{
    const Cell cell {
        .character = character, .foreground = pen.foreground, .background = pen.background, .attrs = pen.attrs
    };
    for (int row = 0; row < m_rows; ++row) {
        Row& line = screen()[size_t(row)];
        std::fill(line.cells.begin(), line.cells.end(), cell);
        line.marks.clear();
        // Every cell now holds a character or the pen's colours, so the whole row counts as used.
        line.extent = uint32_t(line.cells.size());
        line.wrapped = false;
    }
    bulk(uint64_t(m_rows) * uint64_t(m_columns));
}

// Lines are cut or padded, not wrapped anew. The cursor itself is not moved: the caller applies
// the returned difference.
std::pair<int, int> Grid::resize(int rows, int columns)
{
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    bulk(uint64_t(std::max(rows, m_rows)) * uint64_t(std::max(columns, m_columns)));
    std::pair<int, int> delta { 0, 0 };
    if (columns != m_columns) {
        // Set before the rows change, because `resize_rows` uses it for the width of new and
        // recovered rows.
        m_columns = columns;
        for (Rows* screen : { &m_primary, &m_alternate }) {
            for (Row& row : screen->slots)
                resize_columns(row, columns);
        }
    }
    if (rows != m_rows) {
        resize_rows(m_primary, rows, !m_on_alternate, delta);
        resize_rows(m_alternate, rows, m_on_alternate, delta);
        m_rows = rows;
    }
    return delta;
}

void Grid::resize_rows(Rows& screen, int count, bool active, std::pair<int, int>& delta)
{
    const bool primary = &screen == &m_primary;
    std::vector<Row> rows = screen.take();
    const int old = int(rows.size());
    // The cursor belongs to the screen shown, so it can only guide the resizing of that one.
    int cursor_row = m_cursor.row;
    if (!active) {
        // A screen in the background has no cursor of its own here: its last written row stands in.
        cursor_row = 0;
        for (int row = 0; row < old; ++row) {
            const auto& cells = rows[size_t(row)].cells;
            if (std::any_of(cells.begin(), cells.end(), [](const Cell& cell) { return cell.character != 0; }))
                cursor_row = row;
        }
    }
    if (count < old) {
        // Going from 24 rows to 20 with the cursor on row 20, the 3 rows below it are dropped
        // first and 1 leaves the top. The difference is -1, which puts the cursor on row 19, the
        // new last row.
        const int below = std::max(old - 1 - cursor_row, 0);
        rows.resize(size_t(old - std::min(old - count, below)));
        const int leaving = int(rows.size()) - count;
        // Only the primary screen saves the rows that leave its top; those of the alternate one
        // are gone.
        for (int row = 0; primary && row < leaving; ++row) {
            bulk(rows[size_t(row)].extent);
            m_scrollback.push(rows[size_t(row)]);
        }
        rows.erase(rows.begin(), rows.begin() + leaving);
        if (active)
            delta.first -= leaving;
        screen.assign(std::move(rows));
        return;
    }
    int taken = 0;
    // Growing from 24 rows to 30 with 4 lines in the scrollback takes back all 4 and adds 2 blank
    // rows at the bottom, for a difference of +4. With the cursor higher up, only blank rows are
    // added.
    if (primary && cursor_row >= old - 1)
        taken = int(std::min<size_t>(size_t(count - old), m_scrollback.size()));
    for (int row = 0; row < taken; ++row) {
        Row back = m_scrollback.pop_newest();
        // Scrollback lines were trimmed or may date from another width, while screen rows must
        // have exactly `m_columns` cells. Newest lines come first and each goes in at the top,
        // which restores their order.
        resize_columns(back, m_columns);
        rows.insert(rows.begin(), std::move(back));
    }
    while (int(rows.size()) < count)
        rows.push_back(blank_row(Pen {}));
    if (active)
        delta.first += taken;
    screen.assign(std::move(rows));
}

void Grid::set_alternate(bool on, const Pen& pen)
{
    // Cleared on entry only: a repeated switch keeps what is there, and leaving touches neither
    // screen. Slot order is enough, as each row is cleared alike.
    if (on && !m_on_alternate) {
        for (Row& row : m_alternate.slots) {
            bulk(clearing(row, pen));
            clear_row(row, pen);
        }
    }
    m_on_alternate = on;
}

} // namespace canvas::terminal::grid
