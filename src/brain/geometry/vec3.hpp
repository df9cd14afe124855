// Plain 3-D vectors of 32-bit floats for the generated brains and their projection.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace geometry {

/// A point or direction. Every operation runs in single precision in the order written, so that
/// generated geometry is bit-identical from run to run.
struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;

    bool operator==(const Vec3&) const = default;
};

inline Vec3 operator+(Vec3 a, Vec3 b)
{
    return { a.x + b.x, a.y + b.y, a.z + b.z };
}
inline Vec3 operator-(Vec3 a, Vec3 b)
{
    return { a.x - b.x, a.y - b.y, a.z - b.z };
}
inline Vec3 operator*(Vec3 a, float s)
{
    return { a.x * s, a.y * s, a.z * s };
}
inline Vec3 operator/(Vec3 a, float s)
{
    return { a.x / s, a.y / s, a.z / s };
}
/// Component by component.
inline Vec3 operator*(Vec3 a, Vec3 b)
{
    return { a.x * b.x, a.y * b.y, a.z * b.z };
}
inline Vec3 operator/(Vec3 a, Vec3 b)
{
    return { a.x / b.x, a.y / b.y, a.z / b.z };
}

/// (x·x + y·y) + z·z.
inline float dot(Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 cross(Vec3 a, Vec3 b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}
inline float length(Vec3 a)
{
    return std::sqrt(dot(a, a));
}
inline float distance_squared(Vec3 a, Vec3 b)
{
    return dot(a - b, a - b);
}
inline bool is_finite(Vec3 a)
{
    return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

/// `a` divided by its length.
inline Vec3 normalized(Vec3 a)
{
    return a / length(a);
}

/// `a` times the reciprocal of its length, or zero when that reciprocal is not a finite positive number.
inline Vec3 normalized_or_zero(Vec3 a)
{
    float reciprocal = 1.0f / length(a);
    if (std::isfinite(reciprocal) && reciprocal > 0.0f)
        return a * reciprocal;
    return {};
}

inline Vec3 min(Vec3 a, Vec3 b)
{
    return { std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z) };
}
inline Vec3 max(Vec3 a, Vec3 b)
{
    return { std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z) };
}

/// Orders all floats, NaNs and signed zeros included: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline bool total_less(float a, float b)
{
    auto key = [](float f) {
        int32_t bits = std::bit_cast<int32_t>(f);
        return bits ^ int32_t(uint32_t(bits >> 31) >> 1);
    };
    return key(a) < key(b);
}

} // namespace geometry
