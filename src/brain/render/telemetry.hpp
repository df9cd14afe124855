// The record of how the Classic brain canvas paints: paint instants of the last half second and the most
// recent paint's sample. Created at start-up, shared by the canvas (writer) and the telemetry panel.
#pragma once

#include "brain/camera/camera.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace render {

/// What the inspector highlighted in a paint.
struct PaintTarget {
    enum class Kind { None, Canvas, Neuron, Axon, Signal };
    Kind kind = Kind::None;
    uint64_t index = 0; // for Neuron, Axon and Signal

    bool operator==(const PaintTarget&) const = default;
    /// "None", "Canvas", "Neuron(12)", ...
    std::string text() const;
};

/// One paint of the Classic canvas.
struct RenderFrameSample {
    PaintTarget target;
    double snapshot_ms = 0;
    double static_build_ms = 0; // 0 on a cache hit
    double draw_ms = 0;
    uint64_t painted_signal_quads = 0;
    uint64_t projected_neurons = 0;
    uint64_t projected_axons = 0;
    uint64_t active_signals = 0;
    uint64_t signal_capacity = 0;
    camera::Camera camera;
    uint32_t view_width = 0; // logical pixels
    uint32_t view_height = 0;
    float scale = 1; // device pixel ratio
    bool cache_hit = false;
};

struct RenderTelemetrySnapshot {
    std::optional<double> frame_ms; // mean time between the paints of the last half second
    double fps = 0; // 0 without a rate
    std::optional<RenderFrameSample> last;
};

/// Thread-safe; each call holds the lock only to prune and copy.
class RenderTelemetryStore {
public:
    using Clock = std::chrono::steady_clock;

    void record(const RenderFrameSample& sample) { record_at(sample, Clock::now()); }
    RenderTelemetrySnapshot snapshot() { return snapshot_at(Clock::now()); }

    void record_at(const RenderFrameSample& sample, Clock::time_point now);
    RenderTelemetrySnapshot snapshot_at(Clock::time_point now);

private:
    void drop_stale(Clock::time_point now);

    std::mutex m_mutex;
    std::deque<Clock::time_point> m_frames; // oldest first
    std::optional<RenderFrameSample> m_last;
};

} // namespace render
