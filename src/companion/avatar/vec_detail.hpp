// Vector helpers shared by the avatar's generator, solver and renderer.
#pragma once

#include "brain/geometry/vec3.hpp"

#include <cmath>
#include <optional>

namespace avatar::detail {

using geometry::Vec3;

/// `v` times its inverse length, or nothing when that inverse is not a finite positive number.
inline std::optional<Vec3> unit_of(Vec3 v)
{
    float inverse = 1.0f / geometry::length(v);
    if (std::isfinite(inverse) && inverse > 0.0f)
        return v * inverse;
    return std::nullopt;
}

inline Vec3 unit_or(Vec3 v, Vec3 fallback)
{
    return unit_of(v).value_or(fallback);
}

/// A unit vector perpendicular to the unit vector `d`, continuous except across d.z = 0's sign change.
inline Vec3 perpendicular(Vec3 d)
{
    float sigma = std::copysign(1.0f, d.z);
    float k = -1.0f / (sigma + d.z);
    return { d.x * d.y * k, sigma + d.y * d.y * k, -d.y };
}

/// `v` without its part along the unit vector `axis`.
inline Vec3 reject(Vec3 v, Vec3 axis)
{
    return v - axis * geometry::dot(v, axis);
}

/// The unit direction of `v` without its part along the unit vector `axis`; nothing when `v` lies along the
/// axis. A rejection shorter than a millionth of `v` is rounding noise, whose direction is arbitrary and
/// need not even be perpendicular, so it counts as none.
inline std::optional<Vec3> unit_rejection(Vec3 v, Vec3 axis)
{
    Vec3 rest = reject(v, axis);
    if (!(geometry::length(rest) > 1e-6f * geometry::length(v)))
        return std::nullopt;
    return unit_of(rest);
}

} // namespace avatar::detail
