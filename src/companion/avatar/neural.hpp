// The avatar's own small brain: neuron glows that decay, signals that travel along axons and may relay,
// driven by the agent's region glows and stimuli and by the animator's beats; and the light pulses that
// run along the body's nerve and vessel paths.
#pragma once

#include "brain/rarar/agent.hpp"
#include "companion/avatar/animation.hpp"
#include "companion/avatar/model.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace avatar::neural {

using rarar::agent::Region;

/// The agent region a neuron's region code belongs to.
std::optional<Region> region_of(uint16_t code);

enum class Band : uint8_t { Hands, Face, Feet };

struct Signal {
    uint32_t axon = 0;
    float t = 0;
    uint32_t colour = 0;
    float strength = 0;
    uint8_t depth = 0;
    bool forward = true;
    bool operator==(const Signal&) const = default;
};

inline constexpr size_t MAX_SIGNALS = 160;

class NeuralSim {
public:
    NeuralSim(const model::AvatarModel& model, uint64_t seed);

    void fire(uint32_t neuron, uint32_t colour, uint8_t depth, float strength);
    void stimulate(const rarar::agent::Stimulus& stimulus);
    /// `side` false picks list 0 (the right-side neurons that serve the left limb), true list 1.
    void fire_band(Band band, bool side, uint32_t count, uint32_t colour);
    void advance(const rarar::agent::Glows& regions, bool still, float dt);

    std::vector<float> levels;
    std::vector<uint32_t> colours;
    std::vector<Signal> travelling;
    std::array<std::vector<uint32_t>, rarar::agent::REGION_COUNT> regions;
    std::array<std::vector<uint32_t>, 2> hands;
    std::vector<uint32_t> face;
    std::array<std::vector<uint32_t>, 2> feet;
    std::vector<std::vector<uint32_t>> links;
    std::vector<std::array<uint32_t, 2>> axons;
    animation::Wyrand rng { 0 };
    std::array<float, rarar::agent::REGION_COUNT> carry {};

private:
    void fire_one_of(const std::vector<uint32_t>& list, uint32_t colour, uint8_t depth, float strength);
    std::vector<Signal> m_arrivals;
};

struct Pulse {
    /// Along the path, in model units.
    float pos = 0;
    /// Units a second; negative runs backward.
    float speed = 0;
    /// Path channels it lights; 0 lights every one.
    uint32_t mask = 0;
    uint32_t colour = 0;
    float intensity = 0;
    /// Half-width of the lit stretch.
    float size = 0;
    bool operator==(const Pulse&) const = default;
};

inline constexpr size_t MAX_PULSES = 24;

struct Pulses {
    std::vector<Pulse> list;
    float length = 0.1f;

    /// A full list loses its oldest first.
    void push(const Pulse& pulse);
    void advance(float dt);
    /// The longest path distance of a layer's points, at least 0.1.
    static float length_of(const model::AvatarModel& model, model::LayerKind layer);
};

} // namespace avatar::neural
