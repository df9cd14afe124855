// The animated pointers that show where each agent works on the canvas: glides, drags, press pulses,
// an idle drift and fading. Reads no clock: every operation takes `now` in seconds.
#pragma once

#include "orvilan_canvas_core/geom.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvilan_canvas_core::presence {

using geom::V2;
using AgentId = std::string;

struct Timing {
    /// After this long without activity a pointer fades out; none: never.
    std::optional<double> idle = 20.0;
    double glide_base = 0.12;
    double glide_per_root = 0.011;
    double glide_min = 0.12;
    double glide_max = 0.9;
    double arc_ratio = 0.12;
    double arc_max = 48.0;
    double press_pulse = 0.35;
    double drift_delay = 1.2;
    double drift = 2.5;
    double fade = 0.25;
    /// Screen pixels per world unit.
    double zoom = 1.0;
    bool reduced_motion = false;
};

enum class Motion : uint8_t { Glide, Drag, Rest };

struct Cursor {
    AgentId agent;
    Motion motion = Motion::Rest;
    V2 from;
    V2 to;
    double started = 0.0;
    double duration = 0.0;
    double bend = 0.0;
    V2 rest;
    double rest_since = 0.0;
    std::optional<double> pressed_at;
    std::optional<std::pair<double, double>> held;
    double last_active = 0.0;
    double alpha_at = 0.0;
    double alpha_from = 0.0;
    uint64_t glides = 0;
    uint64_t seed = 0;
    uint8_t shape = 0;
    // Refreshed by every operation for its `now`.
    V2 position;
    double press = 0.0;
    double alpha = 0.0;
    bool moving = false;
    /// What the last step found: gliding, pressed or fading. The step that ends it still asks for a frame.
    bool busy = false;

    V2 target() const { return motion == Motion::Rest ? rest : to; }
    std::optional<double> arrives_at(double now) const;
};

struct Step {
    std::optional<double> wake_at;
    std::vector<AgentId> gone;
    bool busy = false;
    bool drifting = false;
};

/// 64-bit FNV-1a of the bytes.
uint64_t fnv1a(std::string_view bytes);
/// One SplitMix64 step.
uint64_t mix(uint64_t x);

class Presence {
public:
    Timing timing;
    std::map<AgentId, Cursor> cursors;

    void join(std::string_view id, V2 point, double now);
    void glide_to(std::string_view id, V2 point, double now);
    void drag_to(std::string_view id, V2 point, double now);
    void follow_to(std::string_view id, V2 point, double now);
    void arrive_within(std::string_view id, double within, double now);
    void press(std::string_view id, double now);
    void set_shape(std::string_view id, uint8_t shape, double now);
    void translate(std::string_view id, V2 offset, double now);
    Step step(double now);
    const Cursor* get(std::string_view id) const;
    std::optional<V2> position_at(std::string_view id, double now) const;

private:
    Cursor& ensure(std::string_view id, V2 point, double now);
    Cursor* find(std::string_view id);
    void start(Cursor& cursor, V2 point, double now, Motion kind);
    void touch(Cursor& cursor, double now) const;
    void refresh(Cursor& cursor, double now) const;
    double alpha_of(const Cursor& cursor, double now) const;
    V2 position_of(const Cursor& cursor, double now) const;
    double press_of(const Cursor& cursor, double now) const;
    double zoom() const;
    double fade() const;
};

} // namespace orvilan_canvas_core::presence
