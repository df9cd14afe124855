/*
 * Runs the companion's state from session reports to a solved pose and the lights that go with it.
 * handle feeds reports into the brain and its stimuli into the neural simulation; tick then ages
 * the brain, derives a gesture, advances the animator, solves the pose and turns the beats into
 * pulses. rate tells the caller how soon to tick again, and tick takes that rate back to decide
 * whether a repaint can be skipped. The dirty flag links them: changes of caption, session or
 * gesture set it, and a tick that repaints clears it.
 */
#include "companion/avatar/companion.hpp"

#include "companion/avatar/math_detail.hpp"
#include "gui/kit/palette.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

namespace palette = gui::kit::palette;

namespace avatar::companion {

using detail::clamp01;
using detail::smoothing;
using live_diff::tailer::TailEvent;
using live_diff::transcript::ActivityKind;

namespace {

// The heart's beat and the idle nerve pulse.
constexpr uint32_t HEART_PULSE = 0xFF8A7A;
constexpr uint32_t IDLE_PULSE = 0xFFE9A8;

struct GestureStyle {
    std::string_view label;
    uint32_t colour;
};

// Indexed by the gesture's value, so the rows must stay in the enum's order.
constexpr std::array<GestureStyle, animation::GESTURE_COUNT> GESTURE_STYLES = { {
    { "STANDBY", 0x8B98A8 },
    { "IDLE", 0x8B98A8 },
    { "LISTENING", palette::ACTIVITY_PROMPT },
    { "THINKING", palette::ACTIVITY_THINKING },
    { "PLANNING", palette::ACTIVITY_PLANNING },
    { "TALKING", palette::ACTIVITY_RESPONDING },
    { "READING", palette::ACTIVITY_READING },
    { "RESEARCHING", palette::ACTIVITY_RESEARCHING },
    { "CODING", palette::ACTIVITY_EDITING },
    { "RUNNING", palette::ACTIVITY_RUNNING },
    { "DELEGATING", palette::ACTIVITY_DELEGATING },
    { "USING TOOLS", palette::ACTIVITY_USING_TOOLS },
    { "ERROR", palette::ACTIVITY_ERROR },
    { "COMPACTING", palette::ACTIVITY_COMPACTING },
} };

// Lets rate treat a transition as done within 0.001; tick still covers the last fraction.
bool settled(float value, float target)
{
    return std::fabs(value - target) <= 0.001f;
}

// Moves at a constant speed and lands exactly on the target instead of passing it: 0.9 with a step
// of 0.2 towards 1 gives 1. tick's exact comparisons rely on this.
float move_toward(float value, float target, float step)
{
    if (value < target)
        return std::min(value + step, target);
    return std::max(value - step, target);
}

} // namespace

std::string_view gesture_label(Gesture gesture)
{
    return GESTURE_STYLES[size_t(gesture)].label;
}

uint32_t gesture_colour(Gesture gesture)
{
    return GESTURE_STYLES[size_t(gesture)].colour;
}

Gesture gesture_for(const rarar::agent::AgentBrain& brain, bool following)
{
    if (!following)
        return Gesture::Rest;
    if (!brain.lit_lately() || brain.current.is_nothing())
        return Gesture::Idle;
    if (brain.current.is_prompt())
        return Gesture::Prompted;
    // Indexed by the numeric value of ActivityKind, so the entries must follow that enum's order.
    static constexpr std::array<Gesture, rarar::agent::ACTIVITY_KINDS> BY_KIND = {
        Gesture::Thinking,
        Gesture::Responding,
        Gesture::Planning,
        Gesture::Reading,
        Gesture::Researching,
        Gesture::Editing,
        Gesture::Running,
        Gesture::Delegating,
        Gesture::UsingTools,
        Gesture::Error,
        Gesture::Compacting,
    };
    // kind() is dereferenced unchecked, which relies on the tests above having returned for every
    // current without a kind.
    return BY_KIND[size_t(*brain.current.kind())];
}

// The first match wins: low valence hides curiosity and flow, and an idle brain hides them all.
std::string_view mood_word(const rarar::agent::AgentBrain& brain)
{
    auto kind = brain.current.kind();
    if (!brain.lit_lately() || brain.current.is_nothing())
        return "IDLE";
    if (brain.mood.valence < -0.2f)
        return "STRESSED";
    if (kind == ActivityKind::Reading || kind == ActivityKind::Researching)
        return "CURIOUS";
    if (kind == ActivityKind::Editing && brain.mood.arousal > 0.35f && brain.mood.valence > 0.25f)
        return "IN FLOW";
    return "FOCUSED";
}

rarar::agent::Glows region_map(const rarar::agent::AgentBrain& brain)
{
    rarar::agent::Glows glows = brain.glows;
    float fill = 0;
    if (brain.context_tokens) {
        uint64_t tokens = *brain.context_tokens;
        std::string_view name = brain.model ? std::string_view(*brain.model) : std::string_view();
        // The larger window is assumed from the model's name, or once the count exceeds what the
        // smaller one can hold. 150000 tokens fill 0.75 of the small window and light Memory to at
        // least 0.6, but only 0.15 and 0.12 in the large one.
        bool wide
            = name.find("[1m]") != std::string_view::npos || name.starts_with("myrd-glm") || tokens > 200000;
        fill = std::min(float(tokens) / (wide ? 1000000.0f : 200000.0f), 1.0f);
    }
    auto& memory = glows[rarar::agent::index(rarar::agent::Region::Memory)];
    memory.first = std::max({ memory.first, 0.8f * fill, brain.compaction_flash });
    // The flash is compared with the unscaled fill, so a nearly full context keeps its own colour
    // until the flash is stronger.
    memory.second = brain.compaction_flash > fill ? palette::ACTIVITY_COMPACTING : palette::CONTEXT;
    return glows;
}

// cache is built from the rig member, not from the moved-from parameter, so rig must stay declared
// before cache. The seed is varied for each generator to keep their sequences apart.
CompanionCore::CompanionCore(const model::AvatarModel& model, pose::Rig built, uint64_t seed)
    : model(model)
    , rig(std::move(built))
    , cache(model, rig)
    , neural(model, seed ^ 0x9E37)
    , animator(seed)
{
    nerve_pulses.length = neural::Pulses::length_of(model, model::LayerKind::Nerves);
    heart_pulses.length = neural::Pulses::length_of(model, model::LayerKind::Vessels);
    timing = animation::Wyrand(seed ^ 0x7135);
    // Solves the model's own resting arms, taken as offsets from arm to hand, so that pose is
    // usable before the first tick.
    pose::PoseParams rest;
    for (size_t side = 0; side < 2; ++side) {
        rest.hands[side] = rig.rest_heads[rig.hand_bones[side]] - rig.rest_heads[rig.arm_bones[side]];
        rest.elbows[side] = rig.arm_poles[side];
    }
    pose = pose::solve(rig, rest);
}

std::unique_ptr<CompanionCore> CompanionCore::create(
    const model::AvatarModel& model, uint64_t seed, bool hidden, bool large, bool reduce_motion)
{
    auto rig = pose::Rig::build(model);
    if (!rig)
        return nullptr;
    // The constructor is private, so std::make_unique can't reach it.
    std::unique_ptr<CompanionCore> core(new CompanionCore(model, std::move(*rig), seed));
    core->hidden = hidden;
    core->large = large;
    core->reduce_motion = reduce_motion;
    return core;
}

void CompanionCore::handle(const TailEvent& report)
{
    // A new session starts with an empty brain, so nothing from the one before colours its mood or
    // glows.
    if (report.is<TailEvent::Following>()) {
        following = true;
        brain = rarar::agent::AgentBrain();
        dirty = true;
    } else if (const auto* history = report.get<TailEvent::History>()) {
        // History shapes the brain but sends no stimuli on, so old events don't fire neurons.
        brain.absorb_history(*history->events);
    } else if (const auto* events = report.get<TailEvent::Events>()) {
        for (const auto& event : events->events)
            for (const auto& stimulus : brain.observe(event))
                neural.stimulate(stimulus);
    } else if (const auto* status = report.get<TailEvent::Status>()) {
        if (!following) {
            caption = status->text;
            dirty = true;
        }
    }
}

bool CompanionCore::set_caption(std::optional<std::string_view> text)
{
    // Equal presence is tested first; the texts are compared only when both exist.
    if (text.has_value() == caption.has_value() && (!text || *text == *caption))
        return false;
    caption = text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
    dirty = true;
    return true;
}

// The order of the tests sets the priority: running transitions need every frame, then come the
// reasons to rest, then dragging and blending. With the canvas open, each of the remaining cases
// runs one step slower.
Rate CompanionCore::rate() const
{
    if (!settled(shown, shown_target()))
        return Rate::full();
    float collapse_to = collapse_target();
    if (!settled(collapse, collapse_to))
        return Rate::full();
    if (collapse_to == 1.0f)
        return Rate::rest();
    // A still avatar rests only when no blend is running and no gesture is queued, since both need
    // ticks to finish.
    if (animator.blend() >= 1.0f && still_now() && !animator.pending() && laid_out)
        return Rate::rest();
    if (dragging)
        return Rate::full();
    if (animator.blending()) {
        if (!host_active)
            return canvas_open ? Rate::every(2) : Rate::full();
        return Rate::every(canvas_open ? 3 : 2);
    }
    if (!host_active || hover)
        return Rate::every(canvas_open ? 3 : 2);
    return Rate::every(canvas_open ? 4 : 3);
}

void CompanionCore::apply_beats(const animation::Beats& beats, float dt)
{
    key_cooldown[0] -= dt;
    key_cooldown[1] -= dt;
    for (uint8_t hand : beats.keys) {
        neural.fire_band(neural::Band::Hands, hand != 0, 2, palette::ACTIVITY_EDITING);
        // Every key fires neurons, but the cooldown limits each hand to about seven nerve pulses a
        // second.
        if (key_cooldown[hand] <= 0) {
            key_cooldown[hand] = 0.14f;
            nerve_pulses.push(
                { 0, 1.8f, hand == 0 ? 0x07u : 0x38u, palette::ACTIVITY_EDITING, 0.95f, 0.05f });
        }
    }
    for (uint8_t foot : beats.steps) {
        neural.fire_band(neural::Band::Feet, foot != 0, 2, palette::ACTIVITY_RUNNING);
        nerve_pulses.push({ 0, 2.2f, foot == 0 ? 0x1C0u : 0xE00u, palette::ACTIVITY_RUNNING, 0.8f, 0.05f });
    }
    if (beats.syllables > 0)
        neural.fire_band(neural::Band::Face, false, 2 * beats.syllables, palette::ACTIVITY_RESPONDING);
    if (beats.heartbeat)
        heart_pulses.push({ 0, 2.4f, 0, HEART_PULSE, 0.55f + 0.4f * clamp01(brain.mood.arousal), 0.07f });
    idle_pulse_timer -= dt;
    if (idle_pulse_timer <= 0) {
        // Drawn from timing and not from the animator's generator, so pulses don't alter the
        // animator's sequence.
        idle_pulse_timer = 2.6f + 1.4f * timing.unit();
        nerve_pulses.push({ 0, 1.3f, 0, IDLE_PULSE, 0.35f, 0.05f });
    }
    if (gesture == Gesture::Reading || gesture == Gesture::Researching) {
        scan_pulse_timer -= dt;
        if (scan_pulse_timer <= 0) {
            scan_pulse_timer = 0.9f;
            // Starts at the far end with a negative speed, so it runs against the other nerve
            // pulses.
            nerve_pulses.push({ nerve_pulses.length, -0.9f, 0xC000, palette::ACTIVITY_READING, 0.9f, 0.04f });
        }
    }
}

bool CompanionCore::tick(Rate rate, float dt)
{
    // NaN has to go before the conversion below, as turning it into an integer is undefined.
    dt = std::clamp(std::isnan(dt) ? 0.0f : dt, 0.0f, 0.1f);
    auto step = std::chrono::nanoseconds(int64_t(double(dt) * 1e9));
    for (const auto& stimulus : brain.tick(step))
        neural.stimulate(stimulus);

    Gesture wanted = gesture_for(brain, following);
    // Requested on every tick so that the animator's wait can run out. The gesture field changes
    // at once, while the animator may hold the old pose for 0.7 seconds.
    animator.request(wanted);
    if (wanted != gesture) {
        if (wanted == Gesture::Error)
            flash = 1;
        gesture = wanted;
        dirty = true;
    }

    // Greets once, as soon as a session is followed and the avatar is laid out away from the host.
    if (following && laid_out && !host_active && !waved) {
        waved = true;
        animator.wave();
    }

    if (host_active) {
        animator.look_at(std::nullopt);
    } else if (pointer && clock - pointer->seen <= 3.0 && head_anchor) {
        // A pointer 120 units to the right of the head gives a yaw of 10. Positions older than 3
        // seconds are ignored, so the gaze returns to idle.
        float yaw = std::clamp((pointer->at.x - head_anchor->x) / 12.0f, -30.0f, 30.0f);
        float pitch = std::clamp((pointer->at.y - head_anchor->y) / 14.0f, -15.0f, 20.0f);
        animator.look_at(animation::Pair { yaw, pitch });
    } else {
        animator.look_at(std::nullopt);
    }

    const bool frozen = still_now();
    auto [params, beat] = animator.advance(frozen, dt, brain.mood.valence, brain.mood.arousal);
    pose = pose::solve(rig, params);
    // The beats are empty when frozen, but apply_beats also runs the idle and scan timers, which
    // must stop too.
    if (!frozen)
        apply_beats(beat, dt);

    neural.advance(region_map(brain), frozen, dt);
    nerve_pulses.advance(dt);
    heart_pulses.advance(dt);

    float shown_before = shown;
    float collapse_before = collapse;
    // A frozen avatar jumps to the end state; otherwise a full change takes 0.65 seconds for shown
    // and 0.32 for collapse.
    if (frozen) {
        shown = shown_target();
        collapse = collapse_target();
    } else {
        shown = clamp01(move_toward(shown, shown_target(), dt / 0.65f));
        collapse = clamp01(move_toward(collapse, collapse_target(), dt / 0.32f));
    }

    if (!dragging)
        spin += smoothing(dt, 0.8f) * (0 - spin);
    flash *= std::exp(-dt / 0.9f);
    float energy_target = gesture == Gesture::Rest ? 0.62f : gesture == Gesture::Idle ? 0.9f : 1.0f;
    energy += smoothing(dt, 0.6f) * (energy_target - energy);
    bob_clock = std::fmod(bob_clock + dt, 7.5f);

    bool changed = shown != shown_before || collapse != collapse_before;
    // Only a resting tick may skip the repaint, and only when neither transition moved, nothing is
    // dirty and the layout is known.
    if (rate.kind == Rate::Kind::Rest && !changed && !dirty && laid_out)
        return false;
    dirty = false;
    return true;
}

} // namespace avatar::companion
