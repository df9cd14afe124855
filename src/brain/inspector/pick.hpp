// The projected geometry of a Classic brain canvas that picking works on, and the hit test over it.
#pragma once

#include "brain/camera/camera.hpp"
#include "brain/fixture/fixture.hpp"
#include "brain/inspector/target.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace inspector {

/// Screen points are relative to the canvas's top-left corner.
struct BrainNeuronPick {
    uint64_t index = 0;
    std::array<float, 2> screen {};
    std::array<float, 3> world {};
    float depth = 0;
    float radius = 0;
};

struct BrainAxonPick {
    uint64_t index = 0;
    uint64_t from = 0;
    uint64_t to = 0;
    std::array<camera::ProjectedPoint, fixture::CURVE_SAMPLES> points {};
};

/// Valid for one static projection; built once per projection, on demand.
struct BrainPickGeometry {
    std::vector<BrainNeuronPick> neurons; // fixture order
    std::vector<BrainAxonPick> axons;
    BoundsData bounds; // the canvas in window pixels
    camera::Camera camera;
    camera::Viewport viewport;
    float scale = 1;
};

/// What lies under a window point: `BrainPickSnapshot::hit_test` over `geometry` and `visuals`.
std::optional<InspectTarget> pick_brain(const BrainPickGeometry& geometry,
    std::span<const fixture::SignalVisual> visuals, float window_x, float window_y);

} // namespace inspector
