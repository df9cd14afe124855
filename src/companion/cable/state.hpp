// What the cable overlay shows, without a window: the pulses that session events start, the rope, the
// pointer's hold on it, and the flash of a whip crack. The overlay window drives it from its task.
#pragma once

#include "agents/live_diff/tailer.hpp"
#include "companion/cable/physics.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cable::state {

using physics::Vec2;

struct CablePulse {
    /// 0 at the rope's first point, 1 at its last.
    float progress = 0;
    uint32_t colour = 0;
    bool operator==(const CablePulse&) const = default;
};

inline constexpr size_t MAX_PULSES = 40;
/// Seconds a pulse takes from one end to the other.
inline constexpr float PULSE_TRAVEL = 1.4f;
/// Device pixels from a rope point within which a press holds it.
inline constexpr float GRAB_REACH = 28.0f;

/// The colour a session event sends along the cable; none for events that send nothing.
std::optional<uint32_t> pulse_colour(const live_diff::transcript::SessionEvent& event);

struct OverlayState {
    std::vector<CablePulse> pulses;
    std::optional<physics::Rope> rope;
    std::optional<size_t> dragging;
    /// The overlay window's top-left on the screen, in device pixels.
    Vec2 origin;
    float flash = 0;
    bool interactive = false;

    /// New session events become pulses; backlogs, statuses and listings make none.
    void take(std::span<const live_diff::tailer::TailEvent> reports);
    void push(uint32_t colour);
    /// Moves the pulses and the rope between the two window anchors (device pixels).
    void advance(float dt, std::optional<std::pair<Vec2, Vec2>> anchors);

    /// Pointer handlers: `local` in window logical pixels, `scale` device pixels per logical pixel. A move
    /// makes the rope interactive while the pointer is within reach of it or holds it.
    void mouse_down(Vec2 local, float scale);
    void mouse_move(Vec2 local, float scale);
    void mouse_up();
};

} // namespace cable::state
