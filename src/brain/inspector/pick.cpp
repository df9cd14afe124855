#include "brain/inspector/pick.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace inspector {

namespace {

constexpr float PICK_SLACK = 4; // px beyond a dot's radius
constexpr float AXON_REACH = 5;

float distance_to_segment(float px, float py, const camera::ProjectedPoint& a,
    const camera::ProjectedPoint& b, float& cx, float& cy)
{
    float dx = b.x - a.x, dy = b.y - a.y;
    float length_squared = dx * dx + dy * dy;
    float t = length_squared > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / length_squared : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    cx = a.x + t * dx;
    cy = a.y + t * dy;
    return std::hypot(px - cx, py - cy);
}

} // namespace

std::optional<InspectTarget> pick_brain(const BrainPickGeometry& geometry,
    std::span<const fixture::SignalVisual> signals, float window_x, float window_y)
{
    const BoundsData& b = geometry.bounds;
    if (window_x < b.x || window_y < b.y || window_x >= b.x + b.width || window_y >= b.y + b.height)
        return std::nullopt;
    float x = window_x - b.x, y = window_y - b.y;

    for (size_t i = signals.size(); i-- > 0;) {
        const fixture::SignalVisual& signal = signals[i];
        auto at = geometry.camera.project(signal.position, geometry.viewport);
        if (!at || std::hypot(at->x - x, at->y - y) > signal.radius + PICK_SLACK)
            continue;
        return SignalTarget { i, { signal.position.x, signal.position.y, signal.position.z },
            { at->x, at->y }, at->depth, signal.radius, signal.color, geometry.camera, {} };
    }

    const BrainNeuronPick* nearest = nullptr;
    float best = std::numeric_limits<float>::infinity();
    for (const BrainNeuronPick& neuron : geometry.neurons) {
        float d = std::hypot(neuron.screen[0] - x, neuron.screen[1] - y);
        if (d <= neuron.radius + PICK_SLACK && d < best) {
            best = d;
            nearest = &neuron;
        }
    }
    if (nearest)
        return NeuronTarget { nearest->index, nearest->world, nearest->screen, nearest->depth,
            nearest->radius, geometry.camera, {} };

    const BrainAxonPick* closest = nullptr;
    std::array<float, 2> closest_point {};
    float closest_depth = 0;
    best = AXON_REACH;
    for (const BrainAxonPick& axon : geometry.axons)
        for (size_t i = 0; i + 1 < axon.points.size(); ++i) {
            float cx = 0, cy = 0;
            float d = distance_to_segment(x, y, axon.points[i], axon.points[i + 1], cx, cy);
            if (d <= best) {
                best = d;
                closest = &axon;
                closest_point = { cx, cy };
                closest_depth = (axon.points[i].depth + axon.points[i + 1].depth) / 2;
            }
        }
    if (closest)
        return AxonTarget { closest->index, closest->from, closest->to, closest_point, closest_depth,
            geometry.camera, {} };

    return BrainCanvasTarget { b, geometry.camera };
}

} // namespace inspector
