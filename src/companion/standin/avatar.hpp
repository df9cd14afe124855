// Generating the avatar's body from fixed tables and one seeded stream, the same on every run.
#pragma once

#include "companion/avatar/model.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace standin::avatar {

using ::avatar::model::Bone;
using ::avatar::model::Point;
using geometry::Vec3;

inline constexpr uint64_t AVATAR_SEED = 0xA7A7A700;

/// SplitMix64 with floats of 24 random bits.
struct Stream {
    uint64_t state = AVATAR_SEED;

    float draw();
    float signed_draw() { return 2.0f * draw() - 1.0f; }
    /// Inside the unit ball.
    Vec3 ball();
    /// A unit direction.
    Vec3 direction();
    size_t weighted(std::span<const float> weights);
};

struct Capsule {
    uint32_t bone = 0;
    /// Side and front radius at the head, then at the tail.
    std::array<float, 4> radii {};
};
struct Ellipsoid {
    bool solid = false;
    Vec3 centre;
    Vec3 radii;
    uint32_t bone = 0;
};
using Shape = std::variant<Capsule, Ellipsoid>;

struct Segment {
    uint32_t bone = 0;
    Vec3 a;
    Vec3 b;
    uint32_t channels = 0;
    float start = 0;
};

struct Skeleton {
    std::vector<Bone> bones;

    /// The bone "mixamorig:" + `name`; a missing one is a fault of the tables and aborts.
    uint32_t find(std::string_view name) const;
};

std::optional<std::array<float, 4>> skin_radii(std::string_view name);
std::vector<Shape> surface_shapes(std::span<const Bone> bones, float capsule_scale, float head_scale);
std::vector<Point> sample_layer(
    Stream& rng, std::span<const Bone> bones, std::span<const Shape> shapes, size_t count);
std::vector<Point> path_points(
    Stream& rng, std::span<const Bone> bones, std::span<const Segment> segments, size_t count);
Skeleton skeleton();
/// The brain region code (1 to 14) and band (or -1) of a point of the brain ellipsoid.
std::pair<uint16_t, float> brain_region(Vec3 position);

::avatar::model::AvatarModel model();

} // namespace standin::avatar
