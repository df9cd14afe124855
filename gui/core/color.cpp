/*
 * Converts packed and hue-based colours to float channels, packs them again, and blends two
 * colours. Only packing clamps, so a blend with t outside 0–1 can carry out-of-range channels
 * until then.
 */
#include "gui/core/color.hpp"

#include <algorithm>
#include <cmath>

namespace gui {
namespace {

float channel(uint32_t value, int shift)
{
    return static_cast<float>((value >> shift) & 0xff) / 255.0f;
}

uint32_t to_byte(float value)
{
    // Rounds to the nearest byte: 0.5 gives 127.5, which becomes 128.
    return static_cast<uint32_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

float hue_to_channel(float p, float q, float t)
{
    if (t < 0)
        t += 1;
    if (t > 1)
        t -= 1;
    if (t < 1.0f / 6)
        return p + (q - p) * 6 * t;
    if (t < 0.5f)
        return q;
    if (t < 2.0f / 3)
        return p + (q - p) * (2.0f / 3 - t) * 6;
    return p;
}

} // namespace

uint32_t Color::to_rgba8() const
{
    return to_byte(r) << 24 | to_byte(g) << 16 | to_byte(b) << 8 | to_byte(a);
}

Color rgb(uint32_t rrggbb)
{
    return { channel(rrggbb, 16), channel(rrggbb, 8), channel(rrggbb, 0), 1 };
}

Color rgba(uint32_t rrggbbaa)
{
    return { channel(rrggbbaa, 24), channel(rrggbbaa, 16), channel(rrggbbaa, 8), channel(rrggbbaa, 0) };
}

Color hsla(float hue, float saturation, float lightness, float alpha)
{
    // Keeps the fraction, so 1.25 and -0.75 both become 0.25, and a third added or taken away
    // needs one wrap at most in hue_to_channel.
    hue = hue - std::floor(hue);
    if (saturation <= 0)
        return { lightness, lightness, lightness, alpha };
    float q
        = lightness < 0.5f ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
    // The lowest channel, as q is the highest: lightness 0.5 at full saturation gives p = 0 and q
    // = 1.
    float p = 2 * lightness - q;
    return { hue_to_channel(p, q, hue + 1.0f / 3), hue_to_channel(p, q, hue),
        hue_to_channel(p, q, hue - 1.0f / 3), alpha };
}

Color mix(Color from, Color to, float t)
{
    auto blend = [t](float a, float b) { return a + (b - a) * t; };
    return { blend(from.r, to.r), blend(from.g, to.g), blend(from.b, to.b), blend(from.a, to.a) };
}

} // namespace gui
