#include "brain/inspector/pick.hpp"

#include "brain/inspector/snapshot.hpp"

#include <memory>

namespace inspector {

std::optional<InspectTarget> pick_brain(const BrainPickGeometry& geometry,
    std::span<const fixture::SignalVisual> visuals, float window_x, float window_y)
{
    // The canvas's hover designates what the inspector's hit test would pick.
    auto shared = std::shared_ptr<const BrainPickGeometry>(&geometry, [](const BrainPickGeometry*) {});
    return BrainPickSnapshot::from_geometry(shared, visuals).hit_test(window_x, window_y);
}

} // namespace inspector
