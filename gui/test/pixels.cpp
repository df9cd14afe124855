/*
 * Counts the pixels in which two images differ, row by row.
 */
#include "gui/test/pixels.hpp"

#include <cstring>

namespace gui::test {

int pixels_unlike(const QImage& shown, const QImage& fresh, const std::function<bool(int, int)>& skip)
{
    if (shown.size() != fresh.size() || shown.format() != fresh.format())
        return -1;
    // Below eight bits a pixel, `row_bytes` rounds down: ten one-bit pixels give 1 byte and miss
    // two, so such rows are always read by pixel.
    const bool whole_bytes = fresh.depth() % 8 == 0;
    const size_t row_bytes = size_t(fresh.width()) * size_t(fresh.depth()) / 8;
    int wrong = 0;
    for (int y = 0; y < fresh.height(); ++y) {
        if (whole_bytes && std::memcmp(shown.constScanLine(y), fresh.constScanLine(y), row_bytes) == 0)
            continue;
        for (int x = 0; x < fresh.width(); ++x)
            wrong += shown.pixel(x, y) != fresh.pixel(x, y) && !(skip && skip(x, y));
    }
    return wrong;
}

} // namespace gui::test
