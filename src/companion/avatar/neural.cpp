/*
 * Feeds region glows, stimuli and animator beats into neuron levels that fade and signals that
 * cross axons, and separately moves light pulses along body paths. The constructor sorts neuron
 * indexes into lists and links each neuron to its axons; fire lights a neuron and sends a signal
 * down one of those axons, and advance fades, spawns, moves and relays. The random choices draw on
 * one seeded generator, so adding or reordering a draw changes what follows.
 */
#include "companion/avatar/neural.hpp"
#include "gui/kit/palette.hpp"

#include <algorithm>
#include <cmath>

namespace palette = gui::kit::palette;

namespace avatar::neural {

std::optional<Region> region_of(uint16_t code)
{
    switch (code) {
    case 1:
    case 10:
    case 12:
        return Region::Motor;
    case 2:
        return Region::Social;
    case 3:
    case 4:
        return Region::Planning;
    case 5:
        return Region::Speech;
    case 6:
        return Region::Visual;
    case 7:
    case 9:
        return Region::Language;
    case 8:
        return Region::Attention;
    case 11:
    case 16:
        return Region::Memory;
    case 13:
    case 14:
    case 15:
        return Region::Salience;
    default:
        return std::nullopt;
    }
}

NeuralSim::NeuralSim(const model::AvatarModel& model, uint64_t seed)
{
    const size_t count = model.neurons.size();
    levels.assign(count, 0.0f);
    colours.assign(count, palette::WHITE);
    travelling.reserve(MAX_SIGNALS);
    m_arrivals.reserve(MAX_SIGNALS);
    links.resize(count);
    rng = animation::Wyrand(seed);
    for (uint32_t i = 0; i < count; ++i) {
        const auto& neuron = model.neurons[i];
        if (auto region = region_of(neuron.region))
            regions[rarar::agent::index(*region)].push_back(i);
        // The negated comparison also turns away NaN. The lists take only parts of the band: 0.05
        // goes to feet, 0.4 to hands, 0.9 to face, while 0.2 and 0.7 go to none.
        if (neuron.region != 1 || !(neuron.band >= 0))
            continue;
        if (neuron.band >= 0.83f && neuron.band < 1.0f)
            face.push_back(i);
        // Right-side neurons (2) fill list 0; middle ones can only reach the face list.
        if (neuron.side == 1 || neuron.side == 2) {
            size_t list = neuron.side == 2 ? 0 : 1;
            if (neuron.band >= 0.35f && neuron.band < 0.63f)
                hands[list].push_back(i);
            if (neuron.band < 0.09f)
                feet[list].push_back(i);
        }
    }
    for (uint32_t k = 0; k < model.axons.size(); ++k) {
        const auto& ends = model.axons[k].ends;
        links[ends[0]].push_back(k);
        links[ends[1]].push_back(k);
        axons.push_back(ends);
    }
}

void NeuralSim::fire(uint32_t neuron, uint32_t colour, uint8_t depth, float strength)
{
    // The strongest wins: a weaker firing changes neither level nor colour, yet still sends a
    // signal.
    if (levels[neuron] < strength) {
        levels[neuron] = strength;
        colours[neuron] = colour;
    }
    // With the list full the neuron is still lit, but no signal leaves it.
    if (travelling.size() >= MAX_SIGNALS)
        return;
    const auto& touching = links[neuron];
    if (touching.empty())
        return;
    uint32_t axon = touching[rng.below_u64(touching.size())];
    travelling.push_back({ axon, 0.0f, colour, strength, depth, axons[axon][0] == neuron });
}

void NeuralSim::fire_one_of(const std::vector<uint32_t>& list, uint32_t colour, uint8_t depth, float strength)
{
    fire(list[rng.below_u64(list.size())], colour, depth, strength);
}

void NeuralSim::stimulate(const rarar::agent::Stimulus& stimulus)
{
    uint32_t count = std::max(3 * stimulus.nodes, 2u);
    float strength = std::max(stimulus.strength, 0.6f);
    const auto& list = regions[rarar::agent::index(stimulus.region)];
    for (uint32_t n = 0; n < count && !list.empty(); ++n)
        fire_one_of(list, stimulus.colour, 1, strength);
}

void NeuralSim::fire_band(Band band, bool side, uint32_t count, uint32_t colour)
{
    const std::vector<uint32_t>& list = band == Band::Face ? face
        : band == Band::Hands                              ? hands[side]
                                                           : feet[side];
    for (uint32_t n = 0; n < count && !list.empty(); ++n)
        fire_one_of(list, colour, 0, 0.9f);
}

void NeuralSim::advance(const rarar::agent::Glows& glows, bool still, float dt)
{
    float decay = std::exp(-4.0f * dt);
    for (float& level : levels)
        level *= decay;
    if (still) {
        travelling.clear();
        return;
    }
    for (size_t r = 0; r < rarar::agent::REGION_COUNT; ++r) {
        auto [glow, colour] = glows[r];
        if (glow <= 0.01f || regions[r].empty()) {
            carry[r] = 0;
            continue;
        }
        // At glow 1 and 60 frames a second this adds 0.667 a frame, 40 firings a second; the
        // fraction left over carries into the next frame, so the rate does not depend on frame
        // length.
        carry[r] += dt * glow * 40.0f;
        while (carry[r] >= 1.0f) {
            carry[r] -= 1.0f;
            fire_one_of(regions[r], colour, 1, 0.5f * glow + 0.45f);
        }
    }
    // Arrivals wait until the compaction is done, because firing a relay appends to the very list
    // being compacted.
    m_arrivals.clear();
    size_t kept = 0;
    for (size_t i = 0; i < travelling.size(); ++i) {
        Signal signal = travelling[i];
        // An axon takes 0.38 seconds to cross, whatever its length.
        signal.t += dt / 0.38f;
        if (signal.t >= 1.0f)
            m_arrivals.push_back(signal);
        else
            travelling[kept++] = signal;
    }
    travelling.resize(kept);
    for (const Signal& signal : m_arrivals) {
        const auto& ends = axons[signal.axon];
        uint32_t target = signal.forward ? ends[1] : ends[0];
        float m = 0.7f * signal.strength;
        // A hop keeps 70 % of the strength: 0.95 arrives as 0.665 and relays with a 55 % chance.
        // Depth is at least 1 here, so the subtraction cannot wrap, and it bounds the chain.
        if (signal.depth > 0 && m > 0.25f) {
            if (rng.unit() < 0.55f) {
                fire(target, signal.colour, uint8_t(signal.depth - 1), m);
                continue;
            }
        }
        if (m > levels[target]) {
            levels[target] = m;
            colours[target] = signal.colour;
        }
    }
}

void Pulses::push(const Pulse& pulse)
{
    if (list.size() >= MAX_PULSES)
        list.erase(list.begin());
    list.push_back(pulse);
}

void Pulses::advance(float dt)
{
    // 0.985 per sixtieth of a second, whatever dt is: after one second about 40 % of the intensity
    // remains.
    float k = std::pow(0.985f, 60.0f * dt);
    size_t kept = 0;
    for (Pulse pulse : list) {
        pulse.pos += dt * pulse.speed;
        pulse.intensity *= k;
        // Both ends are tested since a pulse may run backward; it lives until its half-width has
        // left the path.
        if (pulse.pos > -pulse.size && pulse.intensity > 0.02f && pulse.pos < length + pulse.size)
            list[kept++] = pulse;
    }
    list.resize(kept);
}

float Pulses::length_of(const model::AvatarModel& model, model::LayerKind layer)
{
    auto [begin, end] = model.layer(layer);
    if (begin == end)
        return 0.1f;
    int16_t largest = model.points[begin].key;
    for (uint32_t i = begin; i < end; ++i)
        largest = std::max(largest, model.points[i].key);
    return std::max(float(largest) / 1000.0f, 0.1f);
}

} // namespace avatar::neural
