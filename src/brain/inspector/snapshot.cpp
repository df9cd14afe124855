/*
 * Finds what a window point on a Classic canvas touches. from_geometry projects the frame's
 * signals once with the camera stored in the shared geometry, and hit_test then goes through the
 * signals, the neurons and the axons in turn. Each object within reach becomes a candidate, and
 * replaces decides whether it displaces the best so far; best and target are updated together.
 * Distances are measured in canvas pixels, so the window point is first made relative to the
 * canvas.
 */
#include "brain/inspector/snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace inspector {

namespace {

constexpr float DOT_REACH = 5.0f; // px beyond a dot's radius
constexpr float AXON_REACH = 6.0f;
// Compared with a squared length in pixels; a segment at or below it is treated as its first
// point, which avoids dividing by zero.
constexpr float DEGENERATE_SEGMENT = 1.1920929e-7f;

/// Candidates in order of precedence: an earlier kind is never replaced by a later one.
enum class PickKind { Signal, Neuron, Axon };

struct Candidate {
    PickKind kind;
    float distance;
    float depth;
    uint64_t index;
};

/// Whether `next` replaces `best`, as candidates are found in order.
bool replaces(const Candidate& next, const std::optional<Candidate>& best)
{
    if (!best)
        return true;
    if (next.kind != best->kind)
        return next.kind < best->kind;
    // strong_order ranks every float value, NaN included, so a NaN depth still gives a definite
    // winner.
    if (auto order = std::strong_order(next.distance, best->distance); order != 0)
        return order < 0;
    if (auto order = std::strong_order(next.depth, best->depth); order != 0)
        return order < 0;
    return next.index < best->index;
}

// A NaN depth at one end gives way to the depth of the other end; the result is NaN only when both
// are.
float smaller_depth(float a, float b)
{
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return std::min(a, b);
}

} // namespace

BrainPickSnapshot BrainPickSnapshot::from_geometry(
    std::shared_ptr<const BrainPickGeometry> geometry, std::span<const fixture::SignalVisual> visuals)
{
    auto picks = std::make_shared<std::vector<BrainSignalPick>>();
    if (geometry) {
        picks->reserve(visuals.size());
        for (size_t index = 0; index < visuals.size(); ++index) {
            const fixture::SignalVisual& signal = visuals[index];
            auto at = geometry->camera.project(signal.position, geometry->viewport);
            if (!at)
                continue;
            // The index is the position in visuals, not in picks, so it stays right after a signal
            // has been skipped.
            picks->push_back({ signal.color, index, { at->x, at->y },
                { signal.position.x, signal.position.y, signal.position.z }, at->depth, signal.radius });
        }
    }
    return { std::move(geometry), std::move(picks) };
}

std::optional<InspectTarget> BrainPickSnapshot::hit_test(float window_x, float window_y) const
{
    if (!geometry)
        return std::nullopt;
    const BoundsData& b = geometry->bounds;
    // The right and bottom edges are outside: a canvas at x 100 and 50 wide takes 100 up to, but
    // not including, 150.
    if (window_x < b.x || window_x >= b.x + b.width || window_y < b.y || window_y >= b.y + b.height)
        return std::nullopt;
    float x = window_x - b.x, y = window_y - b.y;

    std::optional<Candidate> best;
    std::optional<InspectTarget> target;
    if (signal_picks)
        for (const BrainSignalPick& signal : *signal_picks) {
            float d = std::hypot(x - signal.screen[0], y - signal.screen[1]);
            // Written as a negation so that a NaN distance is rejected too.
            if (!(d <= signal.radius + DOT_REACH))
                continue;
            Candidate candidate { PickKind::Signal, d, signal.depth, signal.index };
            if (replaces(candidate, best)) {
                best = candidate;
                target = SignalTarget { signal.index, signal.world, signal.screen, signal.depth,
                    signal.radius, signal.color, geometry->camera, {} };
            }
        }
    for (const BrainNeuronPick& neuron : geometry->neurons) {
        float d = std::hypot(x - neuron.screen[0], y - neuron.screen[1]);
        if (!(d <= neuron.radius + DOT_REACH))
            continue;
        Candidate candidate { PickKind::Neuron, d, neuron.depth, neuron.index };
        if (replaces(candidate, best)) {
            best = candidate;
            target = NeuronTarget { neuron.index, neuron.world, neuron.screen, neuron.depth, neuron.radius,
                geometry->camera, {} };
        }
    }
    for (const BrainAxonPick& axon : geometry->axons) {
        float nearest = INFINITY;
        std::array<float, 2> closest {};
        float depth = 0;
        for (size_t segment = 0; segment + 1 < axon.points.size(); ++segment) {
            const camera::ProjectedPoint& p0 = axon.points[segment];
            const camera::ProjectedPoint& p1 = axon.points[segment + 1];
            float dx = p1.x - p0.x, dy = p1.y - p0.y;
            float length = dx * dx + dy * dy;
            float cx = p0.x, cy = p0.y;
            if (length > DEGENERATE_SEGMENT) {
                // The pointer's place along the segment, held to its ends. From (0, 0) to (10, 0),
                // a pointer at (14, 3) gives 1.4, held to 1, so the closest point is (10, 0) and
                // the distance 5.
                float t = std::clamp(((x - p0.x) * dx + (y - p0.y) * dy) / length, 0.0f, 1.0f);
                cx = p0.x * (1 - t) + p1.x * t;
                cy = p0.y * (1 - t) + p1.y * t;
            }
            float d = std::hypot(x - cx, y - cy);
            // The first segment is taken whatever its distance, so closest and depth come from the
            // axon even when that distance is NaN.
            if (segment == 0 || d < nearest) {
                nearest = d;
                closest = { cx, cy };
                depth = smaller_depth(p0.depth, p1.depth);
            }
        }
        if (!(nearest <= AXON_REACH))
            continue;
        Candidate candidate { PickKind::Axon, nearest, depth, axon.index };
        if (replaces(candidate, best)) {
            best = candidate;
            target = AxonTarget { axon.index, axon.from, axon.to, closest, depth, geometry->camera, {} };
        }
    }
    if (target)
        return target;
    return BrainCanvasTarget { b, geometry->camera };
}

} // namespace inspector
