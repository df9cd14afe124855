// The avatar's procedural animator: gesture poses blended over time, an idle layer (breathing, heartbeat,
// sway, glances, saccades, look-at), a wave, typing, tapping and speech, and the beats they give off.
// Deterministic for a seed and a sequence of calls.
#pragma once

#include "brain/rarar/random.hpp"
#include "companion/avatar/pose.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace avatar::animation {

using pose::PoseParams;

using rarar::random::Wyrand;

enum class Gesture : uint8_t {
    Rest,
    Idle,
    Prompted,
    Thinking,
    Planning,
    Responding,
    Reading,
    Researching,
    Editing,
    Running,
    Delegating,
    UsingTools,
    Error,
    Compacting,
};
inline constexpr size_t GESTURE_COUNT = 14;

float liveliness(Gesture gesture);
/// 4x³ below one half, 1 − (2 − 2x)³ / 2 above.
float ease(float x);

struct Beats {
    /// Hand per keystroke or finger tap: 0 left, 1 right.
    std::vector<uint8_t> keys;
    /// Foot per tap.
    std::vector<uint8_t> steps;
    uint32_t syllables = 0;
    bool heartbeat = false;
};

using Pair = std::array<float, 2>;

class Animator {
public:
    struct FromGesture {
        Gesture gesture;
        float time;
    };
    using From = std::variant<std::monostate, FromGesture, PoseParams>;

    explicit Animator(uint64_t seed);

    void request(Gesture gesture);
    void wave();
    void look_at(std::optional<Pair> target) { m_look_target = target; }
    std::pair<PoseParams, Beats> advance(bool still, float dt, float valence, float arousal);
    PoseParams pose(Gesture gesture, float t) const;

    Gesture gesture() const { return m_gesture; }
    std::optional<Gesture> pending() const { return m_pending; }
    float pending_for() const { return m_pending_for; }
    float blend() const { return m_blend; }
    float time() const { return m_time; }
    float clock() const { return m_clock; }
    bool waving() const { return m_wave.has_value(); }
    const From& from() const { return m_from; }
    const PoseParams& last() const { return m_last; }
    /// Still blending between gestures or waving.
    bool blending() const { return m_blend < 1.0f || m_wave.has_value(); }

private:
    void switch_to(Gesture gesture);

    std::optional<float> m_wave;
    std::optional<Gesture> m_pending;
    float m_pending_for = 0;
    Wyrand m_rng { 0 };
    std::array<float, 6> m_phases {};
    Pair m_saccade {};
    Pair m_saccade_target {};
    Pair m_glance {};
    Pair m_glance_target {};
    std::array<std::array<float, 5>, 2> m_presses {};
    Pair m_look {};
    PoseParams m_last;
    std::optional<Pair> m_look_target;
    From m_from;
    float m_time = 0;
    float m_blend = 1;
    float m_clock = 0;
    float m_breath_phase = 0;
    float m_heart_phase = 0;
    float m_saccade_timer = 1;
    float m_glance_timer = 3;
    float m_sway = 0;
    float m_sway_target = 0;
    float m_sway_timer = 6;
    float m_key_clock = 0;
    float m_tap_clock = 0;
    float m_syllable_clock = 0;
    Gesture m_gesture = Gesture::Rest;
};

} // namespace avatar::animation
