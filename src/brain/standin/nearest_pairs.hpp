// Wiring a generated point cloud: each point to its nearest neighbours within a radius.
#pragma once

#include "brain/geometry/vec3.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace standin {

/// Two point indices, the smaller first.
using IndexPair = std::array<uint32_t, 2>;

/// Links every point to its `k` nearest others closer than `radius` (strictly); the links of both ends
/// are merged, so a point may end with more than `k`. Sorted, without repeats; depends only on the input.
std::vector<IndexPair> nearest_pairs(std::span<const geometry::Vec3> points, size_t k, float radius);

} // namespace standin
