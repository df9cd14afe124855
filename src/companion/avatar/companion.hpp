// The avatar companion's state and tick without a window: it follows one session's events through its own
// activity model, lights the avatar's neural simulation, picks the gesture, solves the pose, sends pulses
// along nerves and vessels and eases between the stage view and the corner portrait. The view in
// companion_view draws it and feeds it the pointer, the host's inputs and the clock.
#pragma once

#include "agents/live_diff/tailer.hpp"
#include "brain/rarar/agent.hpp"
#include "companion/avatar/animation.hpp"
#include "companion/avatar/model.hpp"
#include "companion/avatar/neural.hpp"
#include "companion/avatar/pose.hpp"
#include "companion/avatar/render.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace avatar::companion {

using animation::Gesture;

/// How the task waits before the next tick.
struct Rate {
    enum class Kind : uint8_t { Full, Every, Rest };
    Kind kind = Kind::Full;
    /// For `Every`: work on every n-th frame.
    uint8_t n = 1;
    bool operator==(const Rate&) const = default;
    static Rate full() { return { Kind::Full, 1 }; }
    static Rate every(uint8_t n) { return { Kind::Every, n }; }
    static Rate rest() { return { Kind::Rest, 1 }; }
};

/// "STANDBY", "IDLE", "LISTENING", … and the gesture's colour (also the portrait's accent).
std::string_view gesture_label(Gesture gesture);
uint32_t gesture_colour(Gesture gesture);
/// The gesture the agent's activity calls for.
Gesture gesture_for(const rarar::agent::AgentBrain& brain, bool following);
/// "IDLE", "STRESSED", "CURIOUS", "IN FLOW" or "FOCUSED".
std::string_view mood_word(const rarar::agent::AgentBrain& brain);
/// The nine region levels and colours the avatar's brain shows, Memory carrying the context fill.
rarar::agent::Glows region_map(const rarar::agent::AgentBrain& brain);

struct Pointer {
    render::Point2 at;
    /// Seconds on the companion's clock.
    double seen = 0;
};

class CompanionCore {
public:
    /// None when the rig cannot be built from the model.
    static std::unique_ptr<CompanionCore> create(
        const model::AvatarModel& model, uint64_t seed, bool hidden, bool large, bool reduce_motion);

    /// One tick's worth of hub reports, in order.
    void handle(const live_diff::tailer::TailEvent& report);
    Rate rate() const;
    /// One step; returns whether the view must repaint. `n`-th frame skipping is the caller's.
    bool tick(Rate rate, float dt);
    /// `set_caption`: true when it changed.
    bool set_caption(std::optional<std::string_view> text);
    /// Turns the animator's beats into band firings and pulses.
    void apply_beats(const animation::Beats& beats, float dt);

    float shown_target() const { return host_active ? 1.0f : 0.0f; }
    float collapse_target() const { return host_active && hidden ? 1.0f : 0.0f; }
    bool still_now() const { return reduce_motion || still; }

    const model::AvatarModel& model;
    rarar::agent::AgentBrain brain;
    pose::Rig rig;
    render::RenderCache cache;
    neural::NeuralSim neural;
    neural::Pulses nerve_pulses;
    neural::Pulses heart_pulses;
    pose::Pose pose;
    animation::Animator animator;
    /// Draws for the idle pulses' timing.
    animation::Wyrand timing { 0 };

    std::optional<std::string> caption;
    std::optional<Pointer> pointer;
    std::optional<render::Point2> head_anchor;
    bool dragging = false;
    float drag_start_x = 0;
    float drag_start_spin = 0;
    float spin = 0;
    std::array<float, 2> key_cooldown {};
    float shown = 0;
    float collapse = 0;
    float host_inset = 0;
    float bob_clock = 0;
    float flash = 0;
    float energy = 0.6f;
    float idle_pulse_timer = 1.5f;
    float scan_pulse_timer = 0;
    /// Seconds since creation, for pointer ages.
    double clock = 0;
    bool hidden = false;
    bool large = false;
    bool following = false;
    bool laid_out = false;
    bool host_active = false;
    bool still = false;
    bool hover = false;
    bool waved = false;
    bool reduce_motion = false;
    bool dirty = true;
    bool canvas_open = false;
    Gesture gesture = Gesture::Rest;

private:
    CompanionCore(const model::AvatarModel& model, pose::Rig rig, uint64_t seed);
};

} // namespace avatar::companion
