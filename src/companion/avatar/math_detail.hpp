// Scalar helpers shared by the avatar's animator, simulation and renderer.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace avatar::detail {

inline constexpr float TAU = 6.2831855f;
inline constexpr float PI = 3.14159265f;

inline float clamp01(float x)
{
    return std::clamp(x, 0.0f, 1.0f);
}

/// The share of the way an exponential smoothing with time constant `tau` moves in `dt`.
inline float smoothing(float dt, float tau)
{
    return 1.0f - std::exp(-dt / tau);
}

/// `std::round` of a value in [0, 2^23), without the library call: thousands of dots a frame take it.
inline float round_small(float v)
{
    float whole = float(int32_t(v));
    // Exact: `whole` is the floor of `v`, within a factor of two of it once it is at least 1.
    return v - whole >= 0.5f ? whole + 1 : whole;
}

/// Each channel of two 0xRRGGBB colours blended and rounded.
inline uint32_t lerp_colour(uint32_t a, uint32_t b, float t)
{
    uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        float x = float((a >> shift) & 0xFF);
        float y = float((b >> shift) & 0xFF);
        float v = x + (y - x) * t;
        v = v >= 0 && v < 256 ? round_small(v) : std::round(v);
        out |= uint32_t(std::clamp(v, 0.0f, 255.0f)) << shift;
    }
    return out;
}

/// 0xRRGGBB with an opacity as the alpha byte: 0xRRGGBBAA.
inline uint32_t with_alpha(uint32_t rgb, float opacity)
{
    return (rgb << 8) | uint32_t(round_small(clamp01(opacity) * 255.0f));
}

} // namespace avatar::detail
