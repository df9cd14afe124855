/*
 * Turns a gesture and a run of time steps into pose parameters, plus the beats that fell within
 * each step. A request starts a gesture at once or queues it. Each advance then ages the clocks,
 * starts a queued gesture that has waited long enough, samples the new and the old gesture, blends
 * them and lays breathing, sway, gaze, typing and tapping on top. The random draws share one
 * generator, so the order of calls and draws decides the result.
 */
#include "companion/avatar/animation.hpp"

#include "companion/avatar/math_detail.hpp"

#include <algorithm>
#include <cmath>

namespace avatar::animation {

using detail::clamp01;
using detail::PI;
using detail::smoothing;
using detail::TAU;
using geometry::Vec3;

namespace {

// Both components cover the same fraction of their remaining distance, so the value heads straight
// for the target.
void smooth_toward(Pair& value, Pair target, float dt, float tau)
{
    float k = smoothing(dt, tau);
    value[0] += k * (target[0] - value[0]);
    value[1] += k * (target[1] - value[1]);
}

float sine_of(float period, float clock, float phase = 0)
{
    return std::sin(TAU * clock / period + phase);
}

// Index 1 mirrors index 0 in x. pose calls this before its switch, so a gesture that sets no arms,
// such as Idle, keeps these values.
void set_default_arms(PoseParams& p)
{
    p.hands = { Vec3 { 0.06f, -0.5f, 0.05f }, Vec3 { -0.06f, -0.5f, 0.05f } };
    p.elbows = { Vec3 { 0.35f, 0, -1 }, Vec3 { -0.35f, 0, -1 } };
    p.curl = { 16, 16 };
}

} // namespace

float liveliness(Gesture gesture)
{
    // Indexed by the enumerator's value, so the entries follow Gesture's order. A missing entry
    // would silently become 0 and stop the sway for that gesture.
    static constexpr std::array<float, GESTURE_COUNT> TABLE
        = { 0.6f, 1.0f, 0.6f, 0.35f, 0.35f, 0.35f, 0.15f, 0.15f, 0.15f, 0.15f, 0.3f, 0.35f, 0.35f, 0.3f };
    return TABLE[size_t(gesture)];
}

float ease(float x)
{
    if (x < 0.5f)
        return 4.0f * x * x * x;
    // At x = 0.75, r is 0.5 and the result is 1 - 0.125 / 2 = 0.9375. Both halves give 0.5 at x =
    // 0.5, so the curve has no jump.
    float r = 2.0f - 2.0f * x;
    return 1.0f - r * r * r / 2.0f;
}

Animator::Animator(uint64_t seed)
{
    m_rng = Wyrand(seed);
    for (float& phase : m_phases)
        phase = m_rng.unit() * TAU;
    // Two requests before the first advance can already make m_last a blend source, so it needs a
    // real pose from the start.
    m_last = pose(Gesture::Rest, 0);
}

void Animator::switch_to(Gesture gesture)
{
    // A blend cut short shows a mix that no single gesture can give, so the last blended pose is
    // frozen as the source. Otherwise the gesture and its time are stored, which lets it keep
    // moving while it fades. Both must be read before the fields below are overwritten.
    if (m_blend < 1.0f)
        m_from = m_last;
    else
        m_from = FromGesture { m_gesture, m_time };
    m_gesture = gesture;
    m_time = 0;
    m_blend = 0;
}

void Animator::request(Gesture gesture)
{
    // Asking again for the running gesture cancels a queued one, so a short-lived change doesn't
    // show.
    if (gesture == m_gesture) {
        m_pending.reset();
        m_pending_for = 0;
    } else if (gesture == Gesture::Prompted || gesture == Gesture::Error || m_gesture == Gesture::Rest
        || m_gesture == Gesture::Idle) {
        // Prompted and Error cut in on any gesture, and Rest and Idle give way to any. Other
        // changes wait in m_pending.
        switch_to(gesture);
        m_pending.reset();
        m_pending_for = 0;
    } else if (m_pending != gesture) {
        // A new candidate restarts the wait. Repeating the queued one matches no branch and leaves
        // m_pending_for running, so a caller may request on every tick.
        m_pending = gesture;
        m_pending_for = 0;
    }
}

void Animator::wave()
{
    // A wave under way keeps its time, so repeated calls don't restart it.
    if (!m_wave)
        m_wave = 0.0f;
}

// Samples a gesture without changing state, so advance can evaluate the old and the new one in the
// same step. Thinking, Planning, Responding and the reading group cycle on m_clock and don't
// restart with the gesture; Delegating, Error and Compacting run on t.
PoseParams Animator::pose(Gesture gesture, float t) const
{
    const float T = m_clock;
    PoseParams p;
    set_default_arms(p);
    switch (gesture) {
    case Gesture::Rest:
        p.gaze = { 0, 8 };
        p.neck = { 3, 0, 0 };
        p.head = { 9, 0, 0 };
        break;
    case Gesture::Idle:
        break;
    case Gesture::Prompted:
        p.gaze = { 0, -2 };
        p.spine2 = { -2, 0, 0 };
        p.head = { -3, 0, 6 };
        break;
    case Gesture::Thinking:
        p.gaze = { 10, -12 };
        p.hands = { Vec3 { -0.26f, -0.27f, 0.16f }, Vec3 { 0.164f, 0.04f, 0.15f } };
        p.elbows = { Vec3 { 1, -0.4f, -0.3f }, Vec3 { -0.25f, -1, 0.2f } };
        p.wrists[1].x = -25;
        p.curl = { 30, 55 };
        // A tap every 1.4 seconds: the finger jumps to -18 and is back at -30 after 0.25 seconds.
        p.fingers[1][1] = -30 + 12 * clamp01(1 - 4 * std::fmod(T, 1.4f));
        p.spine2 = { 0, -4, 0 };
        p.head = { -6, 8, 7 };
        break;
    case Gesture::Planning:
        p.gaze = { 0, 6 };
        p.hands = { Vec3 { -0.09f, -0.24f, 0.27f }, Vec3 { 0.09f, -0.24f, 0.27f } };
        p.elbows = { Vec3 { 0.6f, -1, -0.1f }, Vec3 { -0.6f, -1, -0.1f } };
        p.wrists[0].x = -10;
        p.wrists[1].x = -10;
        p.curl = { 8, 8 };
        p.spine = p.spine1 = p.spine2 = { 2, 0, 0 };
        p.head = { 6 + 3 * sine_of(2.4f, T), 10 * sine_of(6, T), 0 };
        break;
    case Gesture::Responding:
        p.hands[1] = { -(0.08f + 0.03f * sine_of(2.5f, T)), 0.02f * sine_of(1.1f, T) - 0.3f, 0.3f };
        p.elbows[1] = { -0.5f, -1, -0.2f };
        p.curl = { 16, 6 };
        p.spine2 = { 0, 3 * sine_of(3, T), 0 };
        p.head = { 2.5f * std::max(std::sin(TAU * 1.7f * T), 0.0f) - 2, 0, 0 };
        break;
    case Gesture::Reading:
    case Gesture::UsingTools:
    case Gesture::Researching: {
        float u = std::fmod(T, 1.3f) / 1.3f;
        // The gaze sweeps from -1 to 1 over the first 90% of a 1.3 second line and flies back in
        // the rest, while n steps down four lines and starts over. At T = 2, u is 0.54, r about
        // 0.2 and n is 1, so the gaze is near (2, 7.5).
        float r = u < 0.9f ? 2 * u / 0.9f - 1 : 1 - 2 * (u - 0.9f) / 0.1f;
        float n = std::fmod(std::floor(T / 1.3f), 4.0f);
        p.gaze = { 10 * r, 6 + 1.5f * n };
        p.hands = { Vec3 { 0.02f, -0.44f, 0.17f }, Vec3 { -0.02f, -0.44f, 0.17f } };
        p.elbows = { Vec3 { 0.4f, -0.4f, -1 }, Vec3 { -0.4f, -0.4f, -1 } };
        p.curl = { 20, 20 };
        p.spine2 = { 5, 0, 0 };
        p.neck = { 6, 0, 0 };
        if (gesture == Gesture::Researching)
            p.head = { 14, 6 * sine_of(3, T), 0 };
        else
            p.head = { 14, 3.5f * sine_of(2, T), 0 };
        break;
    }
    case Gesture::Editing:
    case Gesture::Running:
        p.hands = { Vec3 { -0.05f, -0.3f, 0.33f }, Vec3 { 0.05f, -0.3f, 0.33f } };
        p.elbows = { Vec3 { 0.55f, -1, -0.25f }, Vec3 { -0.55f, -1, -0.25f } };
        p.wrists[0].x = -6;
        p.wrists[1].x = -6;
        p.curl = { 24, 24 };
        if (gesture == Gesture::Editing) {
            p.gaze = { 0, 10 };
            p.spine = { 3, 0, 0 };
            p.spine1 = { 3, 0, 0 };
            p.spine2 = { 4, 0, 0 };
            p.head = { 10, 0, 0 };
        } else {
            p.gaze = { 0, 6 };
            p.spine2 = { 5, 0, 0 };
            p.head = { 6, 0, 0 };
        }
        break;
    case Gesture::Delegating: {
        float e = ease(clamp01(t / 0.7f));
        // f weights the default arm and e the outstretched one. At t = 0 the hand, elbow and curl
        // equal set_default_arms, so the reach starts from there.
        float f = 1 - e;
        p.hands[1] = { -(0.36f * e + 0.06f * f), -0.1f * e - 0.5f * f, 0.24f * e + 0.05f * f };
        p.elbows[1] = { -(0.3f * e + 0.35f * f), -e, -0.6f * e - f };
        p.curl = { 16, 16 - 12 * e };
        p.spine2 = { 0, -6 * e, 0 };
        p.head = { 0, -12 * e, 0 };
        break;
    }
    case Gesture::Error: {
        // Three overlapping phases: a recoil g that dies out in 0.35 seconds, a head shake from
        // 0.2 to 1.4, and a raised hand o that eases in from 1.2 to 2.0. The shake's strength
        // falls linearly to 0 over two full swings; at t = 0.35 it is 6 * 0.875 * 1 = 5.25.
        float g = clamp01(1 - t / 0.35f);
        float shake = 0;
        if (t >= 0.2f && t < 1.4f)
            shake = 6 * (1 - (t - 0.2f) / 1.2f) * std::sin(TAU * (t - 0.2f) / 0.6f);
        float o = ease(clamp01((t - 1.2f) / 0.8f));
        float a = 1 - o;
        p.shoulders = { Vec3 { 0, 0, 6 * g }, Vec3 { 0, 0, -6 * g } };
        p.hands = { Vec3 { 0.1f, -0.4f, 0.1f },
            Vec3 { 0.08f * o - 0.1f * a, 0.26f * o - 0.4f * a, 0.1f * a - 0.04f * o } };
        p.elbows = { Vec3 { 0.5f, -0.3f, -1 }, Vec3 { -(o + 0.5f * a), 0.3f * o - 0.3f * a, 0.2f * o - a } };
        p.curl = { 30, 30 + 5 * o };
        p.spine2 = { -5 * g, 0, 0 };
        p.head = { 4 * o - 6 * g, shake, -3 * o };
        break;
    }
    case Gesture::Compacting: {
        float u = std::fmod(t, 3.2f) / 3.2f;
        // One 3.2 second cycle rises for 40%, holds until 55% and falls back to 0 at the wrap, so
        // the loop closes without a jump.
        float g = u < 0.4f ? ease(clamp01(u / 0.4f))
            : u < 0.55f    ? 1.0f
                           : 1 - ease(clamp01((u - 0.55f) / 0.45f));
        float e = 1 - g;
        p.hands = { Vec3 { 0.24f * g + 0.06f * e, -0.4f * g - 0.5f * e, 0.06f * g + 0.05f * e },
            Vec3 { -(0.24f * g + 0.06f * e), -0.4f * g - 0.5f * e, 0.06f * g + 0.05f * e } };
        p.elbows = { Vec3 { 0.5f * g + 0.35f * e, 0, -1 }, Vec3 { -(0.5f * g + 0.35f * e), 0, -1 } };
        p.curl = { 12, 12 };
        p.spine2 = { -6 * g, 0, 0 };
        p.head = { -8 * g, 0, 0 };
        break;
    }
    }
    return p;
}

std::pair<PoseParams, Beats> Animator::advance(bool still, float dt, float valence, float arousal)
{
    // NaN is caught first because std::clamp would pass it through and spoil every clock for good.
    // The 0.1 second cap keeps a stalled frame from skipping motion, and bounds the beats per step
    // below.
    dt = std::isnan(dt) ? 0.0f : std::clamp(dt, 0.0f, 0.1f);
    m_clock += dt;
    m_time += dt;

    if (m_pending) {
        m_pending_for += dt;
        if (m_pending_for >= 0.7f) {
            switch_to(*m_pending);
            m_pending.reset();
            m_pending_for = 0;
        }
    }

    PoseParams current = pose(m_gesture, m_time);
    float k = 1;
    PoseParams blended = current;
    // m_from is empty until the first switch and again after a finished blend; then the current
    // pose is used as it is.
    if (!std::holds_alternative<std::monostate>(m_from) && m_blend < 1.0f) {
        float duration = still ? 0.35f : 0.6f;
        m_blend = std::min(m_blend + dt / duration, 1.0f);
        PoseParams source;
        if (const auto* snapshot = std::get_if<PoseParams>(&m_from))
            source = *snapshot;
        else {
            const auto& from = std::get<FromGesture>(m_from);
            // m_time restarted at the switch, so the sum carries the old gesture on from where it
            // was left: left at 1.0 and 0.3 seconds into the blend, it is sampled at 1.3.
            source = pose(from.gesture, from.time + m_time);
        }
        // A cosine ramp with no speed at either end; a blend of 0.25 gives a k of about 0.15.
        k = 0.5f - 0.5f * std::cos(PI * clamp01(m_blend));
        blended = PoseParams::lerp(source, current, k);
    }
    bool typing_fades = false;
    if (const auto* from = std::get_if<FromGesture>(&m_from))
        typing_fades
            = (from->gesture == Gesture::Editing || from->gesture == Gesture::Running) && m_blend < 1.0f;
    if (m_blend >= 1.0f)
        m_from = std::monostate {};
    // Stored before the layers are added. A snapshot taken from it would otherwise contain
    // breathing and sway that get added again.
    m_last = blended;

    Beats beats;
    // A still avatar keeps its gesture and blend but gets no layers and no beats. The layers'
    // phases and timers stop here and go on from the same values later.
    if (still) {
        m_wave.reset();
        return { blended, std::move(beats) };
    }

    PoseParams p = blended;
    const float life = liveliness(m_gesture);
    const float mood_arousal = clamp01(arousal);

    if (m_wave) {
        *m_wave += dt;
        if (*m_wave >= 2.6f) {
            m_wave.reset();
        } else {
            float w_t = *m_wave;
            // Eases in over 0.45 seconds and out over the last 0.5. At 2.35 seconds, 0.25 remain,
            // so the second factor is ease(0.5) = 0.5.
            float w = ease(clamp01(w_t / 0.45f)) * ease(clamp01(std::min((2.6f - w_t) * 2, 1.0f)));
            p.hands[1] = p.hands[1] * (1 - w) + Vec3 { -0.2f, 0.3f, 0.1f } * w;
            p.elbows[1] = p.elbows[1] * (1 - w) + Vec3 { -1, -0.5f, 0 } * w;
            p.wrists[1].x *= 1 - w;
            p.wrists[1].y *= 1 - w;
            p.wrists[1].z = (1 - w) * p.wrists[1].z - 22 * w * std::sin(TAU * 2.2f * w_t);
            p.curl[1] *= 1 - w;
            p.head.y += -6 * w;
        }
    }

    float amplitude = 1 + 0.6f * mood_arousal;
    float period = m_gesture == Gesture::Rest ? 5.2f : 4.4f - 1.8f * mood_arousal;
    // The phase is accumulated instead of computed from the clock, so a change of period alters
    // the breath's speed without a jump.
    m_breath_phase += dt / period;
    m_breath_phase -= std::floor(m_breath_phase);
    float breath = std::sin(TAU * m_breath_phase);
    p.spine1.x += -0.9f * amplitude * breath;
    p.spine2.x += -1.1f * amplitude * breath;
    p.neck.x += 0.5f * amplitude * breath;
    p.shoulders[0].z += 0.7f * amplitude * breath;
    p.shoulders[1].z -= 0.7f * amplitude * breath;

    m_heart_phase += dt * (60 + 40 * mood_arousal) / 60;
    // At most 100 beats a minute and 0.1 seconds a step add 0.17, so one subtraction is enough.
    if (m_heart_phase >= 1) {
        m_heart_phase -= 1;
        beats.heartbeat = true;
    }

    p.spine2.x -= 2 * std::clamp(valence, -1.0f, 1.0f);

    const float T = m_clock;
    float s1 = sine_of(7.3f, T, m_phases[0]);
    p.hips.z += 0.6f * s1;
    p.spine.z -= 0.4f * s1;
    p.spine.y += 0.8f * sine_of(5.3f, T, m_phases[1]);
    float l = 0.3f + 0.7f * life;
    p.head.x += 1.8f * l * sine_of(11.3f, T, m_phases[3]);
    p.head.y += 3.5f * l * sine_of(9.7f, T, m_phases[2]);
    p.cable.x += 4 * sine_of(3.1f, T, m_phases[4]);
    p.cable.z += 3 * sine_of(4.7f, T, m_phases[5]);

    m_sway_timer -= dt;
    if (m_sway_timer <= 0) {
        // A seed repeats its motion only while the number and order of these draws stay the same.
        float u = m_rng.unit();
        float u2 = m_rng.unit();
        m_sway_timer = 9 + 4 * u;
        // Each new target lies on the other side from the last, between 0.5 and 1 from the centre.
        m_sway_target = m_sway_target > 0 ? -(0.5f + 0.5f * u2) : 0.5f + 0.5f * u2;
    }
    m_sway += smoothing(dt, 0.9f) * (m_sway_target - m_sway);
    float weight = life * m_sway;
    p.hip_shift.x += 0.009f * weight;
    p.hips.z += 1.4f * weight;
    p.spine.z -= weight;

    m_glance_timer -= dt;
    if (m_glance_timer <= 0) {
        float u = m_rng.unit();
        float u2 = m_rng.unit();
        float u3 = m_rng.unit();
        m_glance_timer = 4 + 3 * u;
        m_glance_target = { (2 * u2 - 1) * 22, 11 * u3 - 6 };
    }
    smooth_toward(m_glance, m_glance_target, dt, 0.45f);

    m_saccade_timer -= dt;
    if (m_saccade_timer <= 0) {
        float u = m_rng.unit();
        float u2 = m_rng.unit();
        float u3 = m_rng.unit();
        m_saccade_timer = 1.5f + 2.5f * u;
        m_saccade_target = { (2 * u2 - 1) * 5, (2 * u3 - 1) * 3 };
    }
    smooth_toward(m_saccade, m_saccade_target, dt, 0.03f);

    if (m_look_target)
        smooth_toward(m_look, *m_look_target, dt, 0.3f);
    else
        smooth_toward(m_look, { 0, 0 }, dt, 0.8f);
    // Only the idle glance shrinks with liveliness; a look-at target keeps its full effect up to
    // the limits.
    Pair look = { life * m_glance[0] + std::clamp(m_look[0], -35.0f, 35.0f),
        life * m_glance[1] + std::clamp(m_look[1], -20.0f, 20.0f) };
    // Neck, head and eyes share the look: 20 sideways gives 7, 9 and 5. Pair index 0 turns about y
    // and index 1 about x. Saccades move the eyes alone.
    p.neck.x += 0.35f * look[1];
    p.neck.y += 0.35f * look[0];
    p.head.x += 0.45f * look[1];
    p.head.y += 0.45f * look[0];
    p.gaze[0] += m_saccade[0] + 0.25f * look[0];
    p.gaze[1] += m_saccade[1] + 0.25f * look[1];

    // Fades in with Editing and out with the gesture being left. From Running to Editing the two
    // parts add up to 1.
    float typing = m_gesture == Gesture::Editing ? k : 0.0f;
    if (typing_fades)
        typing += 1 - k;

    // Old presses decay before new ones are set, so a key struck in this step shows at full depth.
    float decay = std::exp(-dt / 0.075f);
    for (auto& hand : m_presses)
        for (float& press : hand)
            press *= decay;

    if (typing > 0.05f) {
        m_key_clock += dt * (7 + 4 * mood_arousal) * (0.6f + 0.8f * std::fabs(sine_of(3.7f, T)));
        // The rate peaks at 11 * 1.4 = 15.4 keys a second, so a 0.1 second step can hold more than
        // one key.
        while (m_key_clock >= 1) {
            m_key_clock -= 1;
            uint8_t hand = uint8_t(m_rng.next() >> 63);
            float u = m_rng.unit();
            // Cumulative bounds favour finger 1; a draw of 0.8 picks finger 3. Finger 0 gets no
            // keys.
            size_t finger = u < 0.42f ? 1 : u < 0.75f ? 2 : u < 0.93f ? 3 : 4;
            m_presses[hand][finger] = 1;
            beats.keys.push_back(hand);
        }
    } else {
        m_key_clock = 0;
    }

    for (size_t hand = 0; hand < 2; ++hand) {
        float total = 0;
        for (size_t finger = 0; finger < 5; ++finger) {
            p.fingers[hand][finger] += 24 * typing * m_presses[hand][finger];
            total += m_presses[hand][finger];
        }
        p.wrists[hand].x += 3 * typing * std::min(total, 1.0f);
    }

    bool tapping = m_gesture == Gesture::Running && m_blend > 0.5f;
    if (tapping) {
        float before = m_tap_clock;
        m_tap_clock += dt;
        float t_r = m_tap_clock;
        p.fingers[1][1] += 26 * clamp01(1 - std::fmod(t_r, 0.5f) / 0.12f);
        p.foot_lift[1] = 0.022f * std::max(std::sin(TAU * 1.5f * t_r), 0.0f);
        // A beat falls where the clock crosses a half second: from 0.48 to 0.52, floor goes from 0
        // to 1. Steps are shorter than that interval, so none is missed.
        if (std::floor(2 * t_r) != std::floor(2 * before))
            beats.keys.push_back(1);
        if (std::floor(1.5f * t_r) != std::floor(1.5f * before))
            beats.steps.push_back(1);
    } else {
        m_tap_clock = 0;
    }

    if (m_gesture == Gesture::Responding && !tapping) {
        // The remainder stays when the gesture ends and counts towards the next reply.
        m_syllable_clock += 4.2f * dt;
        while (m_syllable_clock >= 1) {
            m_syllable_clock -= 1;
            ++beats.syllables;
        }
    }
    return { p, std::move(beats) };
}

} // namespace avatar::animation
