// Colour arithmetic shared by the atlas surface and scene: 0xRRGGBB channels rounded half away from zero.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace rarar::detail {

/// A float as a byte: rounded half away from zero, saturated to 0..255, NaN as 0. Rounds by hand: the
/// library's round is a call, and surfaces round several values per face every frame.
inline uint8_t to_byte(float value)
{
    if (!(value > 0.0f))
        return 0;
    if (value >= 254.5f)
        return 255;
    auto whole = int32_t(value);
    return uint8_t(whole + (value - float(whole) >= 0.5f ? 1 : 0)); // the difference is exact
}

inline std::array<float, 3> channels(uint32_t rgb)
{
    return { float((rgb >> 16) & 0xFF), float((rgb >> 8) & 0xFF), float(rgb & 0xFF) };
}

inline uint32_t pack(uint8_t r, uint8_t g, uint8_t b)
{
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

/// Each channel of `from` moved toward `to` by `amount`, rounded.
inline uint32_t mix(uint32_t from, uint32_t to, float amount)
{
    auto a = channels(from), b = channels(to);
    return pack(to_byte(a[0] + amount * (b[0] - a[0])), to_byte(a[1] + amount * (b[1] - a[1])),
        to_byte(a[2] + amount * (b[2] - a[2])));
}

} // namespace rarar::detail
