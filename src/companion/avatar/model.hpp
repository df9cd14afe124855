// The avatar's generated body: bones, seven layers of sample points, and the neurons and axons of its head.
#pragma once

#include "brain/geometry/vec3.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace avatar::model {

using geometry::Vec3;

enum class LayerKind : uint8_t { Skeleton, Organs, Brain, Vessels, Nerves, Muscle, Skin };
inline constexpr size_t LAYER_COUNT = 7;

struct Bone {
    std::optional<uint32_t> parent;
    std::string name;
    Vec3 head;
    Vec3 tail;
    bool operator==(const Bone&) const = default;
};

struct Point {
    std::array<float, 4> weights {};
    Vec3 position;
    Vec3 normal;
    std::array<uint8_t, 4> joints {};
    /// Path layers: channel mask; brain layer: band × 10000 or all bits set; otherwise 0.
    uint32_t channels = 0;
    /// Millimetres (height or path distance), or the brain region code.
    int16_t key = 0;
    bool operator==(const Point&) const = default;
};

struct Neuron {
    Vec3 position;
    /// 0..0.999 inside the top band, -1 elsewhere.
    float band = -1;
    uint16_t region = 0;
    /// 1 left, 2 right, 0 middle.
    uint16_t side = 0;
    bool operator==(const Neuron&) const = default;
};

struct Axon {
    std::array<uint32_t, 2> ends {};
    Vec3 c1;
    Vec3 c2;
    bool operator==(const Axon&) const = default;
};

using Range = std::pair<uint32_t, uint32_t>;

struct AvatarModel {
    std::string source;
    std::vector<Bone> bones;
    std::vector<Point> points;
    std::vector<Neuron> neurons;
    std::vector<Axon> axons;
    std::array<Range, LAYER_COUNT> layers {};

    /// The first bone named "mixamorig:" + `name`.
    std::optional<uint32_t> bone(std::string_view name) const;
    const Range& layer(LayerKind kind) const { return layers[size_t(kind)]; }
    bool operator==(const AvatarModel&) const = default;
};

/// The process's one generated model, built by the first caller; read-only and safe to share.
const AvatarModel& shared();

} // namespace avatar::model
