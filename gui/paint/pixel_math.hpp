// The raster engine's arithmetic on premultiplied 0xAARRGGBB pixels, for code that blends straight into
// an image and must leave the pixels the engine itself would.
#pragma once

#include <cstdint>

namespace gui {

/// x × a / 255 in each channel, rounded as the engine rounds it.
inline uint32_t byte_mul(uint32_t x, uint32_t a)
{
    uint32_t t = (x & 0xff00ffu) * a;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return x | t;
}

} // namespace gui
