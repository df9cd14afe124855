// Which device pixels of a box may no longer hold what a paint left there, in cells four pixels wide.
#pragma once

#include "gui/paint/discs.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace gui::detail {

class StaleCells {
public:
    /// Covers `box` (device pixels), nothing stale.
    void reset(PixelRect box);
    PixelRect box() const { return m_box; }
    /// The cells `rect` touches go stale; what lies outside the box is ignored.
    void mark(PixelRect rect);
    /// As `mark` for `left`–`right` × `top`–`bottom` (ends excluded), within the box and not empty: a
    /// frame marks thousands of small discs.
    void mark_within(int left, int top, int right, int bottom);
    void mark_all();
    /// The cells wholly within `rect` hold again what the paint left there.
    void clear_within(PixelRect rect);
    bool any() const;
    /// Calls `run(top, left, width)` for each row's runs of stale pixels within `within`, top to bottom; runs
    /// fewer than `gap` cells apart go as one (a longer copy costs less than another call).
    template <class F> void for_each_run(PixelRect within, F&& run, int gap = 0) const;

private:
    uint64_t* row(int y) { return m_bits.data() + size_t(y - m_box.top) * size_t(m_words); }
    const uint64_t* row(int y) const { return m_bits.data() + size_t(y - m_box.top) * size_t(m_words); }
    static constexpr int CELL = 4;
    PixelRect m_box;
    int m_cells = 0, m_words = 0; // per row
    std::vector<uint64_t> m_bits;
};

inline void StaleCells::mark_within(int left, int top, int right, int bottom)
{
    const unsigned first = unsigned(left - m_box.left) / CELL, last = unsigned(right - 1 - m_box.left) / CELL;
    if (first / 64 != last / 64)
        return mark({ left, top, right - left, bottom - top });
    const uint64_t bits = (~uint64_t(0) >> (63 - (last - first))) << (first % 64);
    uint64_t* at = row(top) + first / 64;
    for (int y = top; y < bottom; ++y, at += m_words)
        *at |= bits;
}

template <class F> void StaleCells::for_each_run(PixelRect within, F&& run, int gap) const
{
    const int x0 = std::max(within.left, m_box.left),
              x1 = std::min(within.left + within.width, m_box.left + m_box.width);
    const int y0 = std::max(within.top, m_box.top),
              y1 = std::min(within.top + within.height, m_box.top + m_box.height);
    if (x1 <= x0 || y1 <= y0)
        return;
    // Cells counted unsigned: each word's index and shift is then a plain shift and mask.
    const unsigned first = unsigned(x0 - m_box.left) / CELL, last = unsigned(x1 - 1 - m_box.left) / CELL;
    for (int y = y0; y < y1; ++y) {
        const uint64_t* bits = row(y);
        int start = -1;
        unsigned end = 0; // the run being gathered, in cells
        unsigned cell = first;
        while (cell <= last) {
            uint64_t word = bits[cell / 64] >> (cell % 64);
            if (word == 0) {
                cell = (cell / 64 + 1) * 64;
                continue;
            }
            cell += unsigned(__builtin_ctzll(word));
            if (cell > last)
                break;
            unsigned stop = cell;
            // The run goes on across words while cells stay stale.
            while (stop <= last) {
                uint64_t rest = ~(bits[stop / 64] >> (stop % 64));
                if (stop % 64 != 0)
                    rest &= ~uint64_t(0) >> (stop % 64);
                if (rest == 0) {
                    stop = (stop / 64 + 1) * 64;
                    continue;
                }
                stop += unsigned(__builtin_ctzll(rest));
                break;
            }
            stop = std::min(stop, last + 1);
            if (start >= 0 && int(cell - end) > gap) {
                const int left = std::max(x0, m_box.left + start * CELL);
                run(y, left, std::min(x1, m_box.left + int(end) * CELL) - left);
                start = -1;
            }
            if (start < 0)
                start = int(cell);
            end = stop;
            cell = stop;
        }
        if (start >= 0) {
            const int left = std::max(x0, m_box.left + start * CELL);
            run(y, left, std::min(x1, m_box.left + int(end) * CELL) - left);
        }
    }
}

} // namespace gui::detail
