// Keys of uniform grid cells, for the neighbour searches over generated point clouds.
#pragma once

#include "brain/geometry/vec3.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace geometry {

/// The integer coordinates of one grid cell.
struct CellKey {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;

    bool operator==(const CellKey&) const = default;
};

/// floor(value) as a 32-bit integer, saturating; a value that is not finite gives 0.
inline int32_t floor_to_cell(float value)
{
    if (!std::isfinite(value))
        return 0;
    float floored = std::floor(value);
    if (floored <= float(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (floored >= float(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(floored);
}

/// The cell of `p` in a grid of cubes with edge `cell`.
inline CellKey cell_key(Vec3 p, float cell)
{
    return { floor_to_cell(p.x / cell), floor_to_cell(p.y / cell), floor_to_cell(p.z / cell) };
}

/// `key` moved by (dx, dy, dz), or nothing when that leaves the 32-bit range.
inline bool offset_key(CellKey key, int64_t dx, int64_t dy, int64_t dz, CellKey& out)
{
    constexpr int64_t low = std::numeric_limits<int32_t>::min();
    constexpr int64_t high = std::numeric_limits<int32_t>::max();
    int64_t x = key.x + dx, y = key.y + dy, z = key.z + dz;
    if (x < low || x > high || y < low || y > high || z < low || z > high)
        return false;
    out = { int32_t(x), int32_t(y), int32_t(z) };
    return true;
}

struct CellKeyHash {
    size_t operator()(const CellKey& key) const
    {
        uint64_t h = uint32_t(key.x);
        h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(key.y);
        h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(key.z);
        return size_t(h ^ (h >> 29));
    }
};

} // namespace geometry
