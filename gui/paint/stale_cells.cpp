/*
 * Keeps one bit per four-pixel cell of each row of a box, set while that cell's pixels may be out
 * of date. reset() sizes the grid and has to come before any marking. mark() rounds outward to the
 * cells a rectangle touches and clear_within() rounds inward to those it covers, so rounding errs
 * towards stale.
 */
#include "gui/paint/stale_cells.hpp"

namespace gui::detail {

namespace {
void clear_range(uint64_t* bits, int first, int last)
{
    for (int word = first / 64; word <= last / 64; ++word) {
        const int from = word == first / 64 ? first % 64 : 0, to = word == last / 64 ? last % 64 : 63;
        // For cells 2 to 5 of one word, the right shift by 60 leaves four ones and the left shift
        // by 2 puts them on bits 2 to 5.
        bits[word] &= ~((~uint64_t(0) >> (63 - to + from)) << from);
    }
}
} // namespace

void StaleCells::reset(PixelRect box)
{
    m_box = { box.left, box.top, std::max(0, box.width), std::max(0, box.height) };
    // A width of 10 gives 3 cells, the last holding two pixels.
    m_cells = (m_box.width + CELL - 1) / CELL;
    m_words = (m_cells + 63) / 64;
    m_bits.assign(size_t(m_words) * size_t(m_box.height), 0);
}

void StaleCells::mark(PixelRect rect)
{
    const int x0 = std::max(rect.left, m_box.left),
              x1 = std::min(rect.left + rect.width, m_box.left + m_box.width);
    const int y0 = std::max(rect.top, m_box.top),
              y1 = std::min(rect.top + rect.height, m_box.top + m_box.height);
    if (x1 <= x0 || y1 <= y0)
        return;
    const int first = (x0 - m_box.left) / CELL, last = (x1 - 1 - m_box.left) / CELL;
    // Word by word down the rows: a dot's cells are one word, or two.
    for (int word = first / 64; word <= last / 64; ++word) {
        const int from = word == first / 64 ? first % 64 : 0, to = word == last / 64 ? last % 64 : 63;
        const uint64_t bits = (~uint64_t(0) >> (63 - to + from)) << from;
        uint64_t* at = row(y0) + word;
        for (int y = y0; y < y1; ++y, at += m_words)
            *at |= bits;
    }
}

void StaleCells::mark_all()
{
    mark(m_box);
}

void StaleCells::clear_within(PixelRect rect)
{
    const int right = m_box.left + m_box.width, bottom = m_box.top + m_box.height;
    const int x0 = std::max(rect.left, m_box.left), x1 = std::min(rect.left + rect.width, right);
    const int y0 = std::max(rect.top, m_box.top), y1 = std::min(rect.top + rect.height, bottom);
    if (x1 <= x0 || y1 <= y0)
        return;
    // A cell counts as within when all of it that lies in the box does.
    const int first = (x0 - m_box.left + CELL - 1) / CELL;
    // In a box 10 wide, a rect ending at 10 clears the cut-off cell 2 as well; one ending at 9
    // stops at cell 1.
    const int last = x1 == right ? m_cells - 1 : (x1 - m_box.left) / CELL - 1;
    if (last < first)
        return;
    for (int y = y0; y < y1; ++y)
        clear_range(row(y), first, last);
}

bool StaleCells::any() const
{
    for (uint64_t word : m_bits)
        if (word)
            return true;
    return false;
}

} // namespace gui::detail
