// Colours (sRGB, straight alpha) and the backgrounds built from them.
#pragma once

#include <cstdint>
#include <variant>

namespace gui {

struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    bool operator==(const Color&) const = default;
    /// The same colour with alpha replaced.
    Color alpha(float value) const { return { r, g, b, value }; }
    /// The same colour with alpha multiplied by `factor`.
    Color opacity(float factor) const { return { r, g, b, a * factor }; }
    bool is_transparent() const { return a <= 0; }
    /// 0xRRGGBBAA, each channel rounded to 8 bits.
    uint32_t to_rgba8() const;
};

/// 0xRRGGBB, opaque.
Color rgb(uint32_t rrggbb);
/// 0xRRGGBBAA.
Color rgba(uint32_t rrggbbaa);
/// Hue in 0–1 (a full turn), saturation, lightness and alpha in 0–1.
Color hsla(float hue, float saturation, float lightness, float alpha);
/// Linear blend of the straight-alpha channels: t = 0 gives `from`, 1 gives `to`.
Color mix(Color from, Color to, float t);

inline constexpr Color TRANSPARENT_BLACK { 0, 0, 0, 0 };
inline constexpr Color BLACK { 0, 0, 0, 1 };
inline constexpr Color WHITE { 1, 1, 1, 1 };

struct GradientStop {
    Color color;
    float percent = 0; // 0–100 along the gradient line
    bool operator==(const GradientStop&) const = default;
};
inline GradientStop stop(Color color, float percent)
{
    return { color, percent };
}

/// CSS angles: 0° points up, 90° right, 180° down.
struct LinearGradient {
    float angle_deg = 180;
    GradientStop from;
    GradientStop to;
    bool operator==(const LinearGradient&) const = default;
};
inline LinearGradient linear_gradient(float angle_deg, GradientStop from, GradientStop to)
{
    return { angle_deg, from, to };
}

using Background = std::variant<Color, LinearGradient>;

} // namespace gui
