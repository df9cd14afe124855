/*
 * Splits an input's text at its line feeds, keeps the shaped, possibly wrapped layout of each
 * line, and converts between byte offsets and positions. An edit goes through reset or splice,
 * which only record where lines start and end; update then shapes what changed and stacks the
 * lines by height. Positions, row moves, selection boxes and painting read that result, so they
 * need an update after the last edit. Offsets count bytes of the shown text, and coordinates are
 * relative to its top left, before scrolling.
 */
#include "gui/kit/input_layout.hpp"

#include "gui/platform/window.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/text/text_system.hpp"

#include <algorithm>
#include <cmath>

namespace gui::kit {

namespace {

/// The lines of `text` between line feeds, as (start, length).
template <class F> void each_line(std::string_view text, size_t from, size_t to, F&& function)
{
    // Yields at least one line: an empty text gives (0, 0), and "a\n" gives (0, 1) and (2, 0), so
    // there is a row for the caret after a final line feed.
    size_t start = from;
    while (true) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos || end >= to) {
            function(start, to - start);
            return;
        }
        function(start, end - start);
        start = end + 1;
    }
}

/// The shaped line's own index for a byte offset relative to the laid line's source.
size_t shaped_index(const LaidLine& laid, size_t relative)
{
    // An offset past the row's own source, such as in the space dropped at a wrap, is held at the
    // row's end.
    return laid.shown_at + std::min(relative, laid.source.length());
}

} // namespace

void InputLayout::reset(std::string_view text)
{
    m_lines.clear();
    each_line(text, 0, text.size(), [&](size_t start, size_t length) {
        m_lines.push_back({ start, length });
    });
}

size_t InputLayout::line_index(size_t offset) const
{
    auto after = std::upper_bound(m_lines.begin(), m_lines.end(), offset,
        [](size_t value, const Line& line) { return value < line.start; });
    return after == m_lines.begin() ? 0 : size_t(after - m_lines.begin()) - 1;
}

void InputLayout::splice(std::string_view text, const TextChange& change)
{
    if (m_lines.empty()) {
        reset(text);
        return;
    }
    size_t first = line_index(change.start);
    size_t last = line_index(change.start + change.removed);
    size_t from = m_lines[first].start;
    long delta = long(change.inserted) - long(change.removed);
    size_t to = size_t(long(m_lines[last].start + m_lines[last].length) + delta);
    std::vector<Line> fresh;
    each_line(text, from, to, [&](size_t start, size_t length) { fresh.push_back({ start, length }); });
    // Typing within one line keeps the count: the lines after it only shift.
    if (fresh.size() == last - first + 1) {
        std::move(fresh.begin(), fresh.end(), m_lines.begin() + long(first));
    } else {
        m_lines.erase(m_lines.begin() + long(first), m_lines.begin() + long(last) + 1);
        m_lines.insert(m_lines.begin() + long(first), std::make_move_iterator(fresh.begin()),
            std::make_move_iterator(fresh.end()));
    }
    // Later lines keep their shaped text, as their content is the same; only their offsets move.
    for (size_t index = first + fresh.size(); index < m_lines.size(); ++index)
        m_lines[index].start = size_t(long(m_lines[index].start) + delta);
}

void InputLayout::update(
    TextSystem& system, std::string_view text, const TextStyle& style, std::optional<float> width)
{
    // A new style or width reshapes every line; otherwise just the dirty ones. The first call has
    // no stored style and so shapes them all.
    bool all = !m_style || *m_style != style || m_width != width;
    m_style = style;
    m_width = width;
    m_line_height = style.line_height_px();
    // The line count stands for "nothing dirty" and is tested below.
    size_t first_dirty = m_lines.size();
    for (size_t index = 0; index < m_lines.size(); ++index) {
        Line& line = m_lines[index];
        if (!all && !line.dirty)
            continue;
        line.layout = system.layout(
            SharedString(std::string(text.substr(line.start, line.length))), style, {}, width);
        // An empty line may have no laid rows but still takes up one, so the caret has a place
        // there.
        line.height = float(std::max<size_t>(1, line.layout.lines().size())) * m_line_height;
        line.dirty = false;
        first_dirty = std::min(first_dirty, index);
    }
    if (first_dirty == m_lines.size())
        return;
    // Lines above the first reshaped one have not moved, so stacking resumes at the bottom of the
    // line before it.
    float y = first_dirty == 0 ? 0 : m_lines[first_dirty - 1].y + m_lines[first_dirty - 1].height;
    for (size_t index = first_dirty; index < m_lines.size(); ++index) {
        m_lines[index].y = y;
        y += m_lines[index].height;
    }
    // Wrapped rows included: a height of 60 with lines of 20 gives 3. The lower bound avoids a
    // division by zero.
    m_visual_lines = size_t(std::lround(height() / std::max(m_line_height, 1.0f)));
}

float InputLayout::height() const
{
    return m_lines.empty() ? 0 : m_lines.back().y + m_lines.back().height;
}

// Looks through every line on each call; wrapped rows count through their line's own width.
float InputLayout::width() const
{
    float widest = 0;
    for (const Line& line : m_lines)
        widest = std::max(widest, line.layout.size().width);
    return widest;
}

// Takes the last row that starts at or before the offset, so one exactly at a wrap belongs to the
// lower row: with rows starting at 0 and 10, offset 9 is in row 0 and 10 in row 1. There must be
// at least one line.
InputLayout::Row InputLayout::row_of(size_t offset) const
{
    size_t index = line_index(offset);
    const auto& laid = m_lines[index].layout.lines();
    size_t relative = offset - m_lines[index].start;
    size_t row = 0;
    for (size_t candidate = 1; candidate < laid.size(); ++candidate)
        if (laid[candidate].source.start <= relative)
            row = candidate;
    return { index, row };
}

Bounds InputLayout::row_bounds(Row row) const
{
    const Line& line = m_lines[row.line];
    const auto& laid = line.layout.lines();
    if (laid.empty())
        return { { 0, line.y }, { 0, m_line_height } };
    const LaidLine& visual = laid[row.row];
    return { { visual.origin.x, line.y + visual.origin.y }, { visual.line.width(), m_line_height } };
}

Bounds InputLayout::caret_bounds(size_t offset) const
{
    if (m_lines.empty())
        return { {}, { 0, m_line_height } };
    Row row = row_of(offset);
    const Line& line = m_lines[row.line];
    Bounds box = row_bounds(row);
    const auto& laid = line.layout.lines();
    if (laid.empty())
        return { box.origin, { 0, m_line_height } };
    const LaidLine& visual = laid[row.row];
    size_t relative = offset - line.start;
    // Guards the unsigned subtraction, which would wrap round for an offset before the row's
    // source.
    size_t within = relative > visual.source.start ? relative - visual.source.start : 0;
    return { { visual.origin.x + visual.line.x_for_index(shaped_index(visual, within)), box.origin.y },
        { 0, m_line_height } };
}

// Like line_index, but by height: a point above the text gives the first line and one below it the
// last.
size_t InputLayout::line_at_y(float y) const
{
    auto after = std::upper_bound(
        m_lines.begin(), m_lines.end(), y, [](float value, const Line& line) { return value < line.y; });
    return after == m_lines.begin() ? 0 : size_t(after - m_lines.begin()) - 1;
}

size_t InputLayout::offset_in_row(Row row, float x) const
{
    const Line& line = m_lines[row.line];
    const auto& laid = line.layout.lines();
    if (laid.empty())
        return line.start;
    const LaidLine& visual = laid[row.row];
    size_t index = visual.line.index_for_x(x - visual.origin.x);
    // Back from the shaped index to source bytes, held within the row, so that a point right of
    // the row's end does not land in the next one.
    size_t within = index > visual.shown_at ? index - visual.shown_at : 0;
    return line.start + visual.source.start + std::min(within, visual.source.length());
}

size_t InputLayout::offset_at(Point point) const
{
    if (m_lines.empty())
        return 0;
    size_t index = line_at_y(point.y);
    const Line& line = m_lines[index];
    const auto& laid = line.layout.lines();
    // With the line at y 40 and rows of 20, a point at y 75 gives floor(1.75) = row 1. The clamp
    // below keeps points outside the text on the nearest row.
    float row = std::floor((point.y - line.y) / std::max(m_line_height, 1.0f));
    size_t last = laid.empty() ? 0 : laid.size() - 1;
    return offset_in_row({ index, size_t(std::clamp(row, 0.0f, float(last))) }, point.x);
}

// Steps one row up for a negative step and one down otherwise, whatever its size, crossing into
// the next line as needed. A line without laid rows counts as one row; past either end of the text
// there is none.
std::optional<InputLayout::Row> InputLayout::neighbour(Row row, int step) const
{
    size_t rows_here = std::max<size_t>(1, m_lines[row.line].layout.lines().size());
    if (step < 0) {
        if (row.row > 0)
            return Row { row.line, row.row - 1 };
        if (row.line == 0)
            return std::nullopt;
        size_t above = std::max<size_t>(1, m_lines[row.line - 1].layout.lines().size());
        return Row { row.line - 1, above - 1 };
    }
    if (row.row + 1 < rows_here)
        return Row { row.line, row.row + 1 };
    if (row.line + 1 >= m_lines.size())
        return std::nullopt;
    return Row { row.line + 1, 0 };
}

// `x` is the column to aim for and need not be the offset's own, so a caller can keep it while
// passing shorter rows.
std::optional<size_t> InputLayout::offset_above(size_t offset, float x) const
{
    if (m_lines.empty())
        return std::nullopt;
    auto row = neighbour(row_of(offset), -1);
    return row ? std::optional(offset_in_row(*row, x)) : std::nullopt;
}

std::optional<size_t> InputLayout::offset_below(size_t offset, float x) const
{
    if (m_lines.empty())
        return std::nullopt;
    auto row = neighbour(row_of(offset), 1);
    return row ? std::optional(offset_in_row(*row, x)) : std::nullopt;
}

ByteRange InputLayout::visual_line(size_t offset) const
{
    if (m_lines.empty())
        return {};
    Row row = row_of(offset);
    const Line& line = m_lines[row.line];
    const auto& laid = line.layout.lines();
    if (laid.empty())
        return { line.start, line.start + line.length };
    const ByteRange& source = laid[row.row].source;
    // A wrapped row ends where the next begins, its trailing space included.
    size_t end = row.row + 1 < laid.size() ? laid[row.row + 1].source.start : line.length;
    // The line feed is left out. In a line that starts at 20 with rows 0 to 5 and 6 to 9, offset
    // 22 gives 20 to 26, up to the next row's start.
    return { line.start + source.start, line.start + std::max(end, source.end) };
}

std::vector<Bounds> InputLayout::range_boxes(ByteRange range) const
{
    std::vector<Bounds> boxes;
    if (m_lines.empty() || range.empty())
        return boxes;
    Row row = row_of(range.start);
    while (true) {
        const Line& line = m_lines[row.line];
        const auto& laid = line.layout.lines();
        Bounds box = row_bounds(row);
        size_t row_start = line.start + (laid.empty() ? 0 : laid[row.row].source.start);
        size_t row_end = line.start + (laid.empty() ? 0 : laid[row.row].source.end);
        // Only the rows holding the range's ends are cut at a caret position; rows between them
        // are taken in full.
        float x0 = range.start > row_start ? caret_bounds(range.start).origin.x : box.origin.x;
        float x1 = range.end < row_end ? caret_bounds(range.end).origin.x : box.origin.x + box.size.width;
        // A selected line feed shows as a little room after the line.
        bool takes_line_feed
            = range.end > line.start + line.length && row.row + 1 >= std::max<size_t>(1, laid.size());
        // With a line height of 20 this adds 6, which is also what makes a selected empty line
        // visible at all.
        if (takes_line_feed)
            x1 += m_line_height * 0.3f;
        if (x1 > x0)
            boxes.push_back({ { x0, box.origin.y }, { x1 - x0, m_line_height } });
        auto next = neighbour(row, 1);
        if (!next)
            break;
        const Line& next_line = m_lines[next->line];
        size_t next_start = next_line.start
            + (next_line.layout.lines().empty() ? 0 : next_line.layout.lines()[next->row].source.start);
        // A range that ends exactly where the next row starts covers nothing there.
        if (next_start >= range.end)
            break;
        row = *next;
    }
    return boxes;
}

void InputLayout::paint(
    Window& window, std::string_view text, Point origin, Bounds visible, const TextStyle& style) const
{
    if (m_lines.empty())
        return;
    auto& impl = window.impl();
    float bottom = visible.origin.y + visible.size.height;
    // Starts at the line that holds the top of the view and stops at the first one below it, so a
    // long text costs no more than what shows. Lines partly in view are painted whole and rely on
    // the caller's clipping.
    for (size_t index = line_at_y(visible.origin.y); index < m_lines.size() && m_lines[index].y < bottom;
         ++index) {
        const Line& line = m_lines[index];
        Point at { origin.x, origin.y + line.y };
        window.paint_text_layout(at, line.layout, style);
        if (!impl.recording)
            continue;
        // The harness reads what shows, as it does for text leaves.
        std::string_view shown = text.substr(line.start, line.length);
        std::optional<size_t> element;
        if (!impl.record_stack.empty())
            element = impl.record_stack.back();
        impl.current->texts.push_back(
            { std::string(shown), window.transform().apply(Bounds { at, line.layout.size() }), false, element,
                true, impl.current->records.size() });
        // Adds the painted lines to the enclosing element's text with line feeds between them;
        // lines scrolled out of view are not in it.
        if (element) {
            std::string& joined = impl.current->records[impl.record_stack.back()].text;
            if (!joined.empty())
                joined += '\n';
            joined += shown;
        }
    }
}

} // namespace gui::kit
