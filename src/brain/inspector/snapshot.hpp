// What the inspector picks on a Classic brain canvas: the canvas's shared projected geometry with the
// frame's projected signals, and the hit test that chooses the signal, neuron or axon under the pointer.
#pragma once

#include "brain/inspector/pick.hpp"

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace inspector {

/// One projected active signal; `screen` relative to the canvas.
struct BrainSignalPick {
    std::array<float, 4> color {};
    uint64_t index = 0; // in the frame's list of active signal visuals
    std::array<float, 2> screen {};
    std::array<float, 3> world {};
    float depth = 0;
    float radius = 0;
};

/// Immutable once built; the geometry is the render cache's own, shared.
struct BrainPickSnapshot {
    std::shared_ptr<const BrainPickGeometry> geometry;
    std::shared_ptr<const std::vector<BrainSignalPick>> signal_picks;

    /// Projects each signal with the geometry's camera; signals that do not project are left out.
    static BrainPickSnapshot from_geometry(
        std::shared_ptr<const BrainPickGeometry> geometry, std::span<const fixture::SignalVisual> visuals);
    /// None outside the canvas; else the best signal within radius + 5 px, else the best neuron within
    /// radius + 5 px, else the best axon within 6 px (nearest, then shallowest, then lowest index), else
    /// the canvas itself.
    std::optional<InspectTarget> hit_test(float window_x, float window_y) const;
};

} // namespace inspector
