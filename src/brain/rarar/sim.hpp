// The atlas brain's signal simulation: a fired node sends a signal along each of its connections; on
// arrival the signal fires the far node a little weaker, so activity spreads as a fading wave.
// Owned by its stage on the UI thread; seeded, so equal calls give equal signals on every run.
#pragma once

#include "brain/geometry/vec3.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace rarar::sim {

inline constexpr float REFRACTORY_SECONDS = 0.35f;
inline constexpr size_t MAX_SIGNALS = 6000;
inline constexpr float STRENGTH_KEPT_PER_HOP = 0.86f;
inline constexpr float SMALLEST_FIRING_STRENGTH = 0.12f;
inline constexpr float SHORTEST_EDGE = 0.0001f;
inline constexpr float LARGEST_STEP_SECONDS = 0.1f;
inline constexpr float AMBIENT_INTERVAL_SECONDS = 0.18f;
inline constexpr size_t AMBIENT_MAX_LIVE_SIGNALS = 119;
inline constexpr uint32_t AMBIENT_COLOR = 0x3D7BFF;
inline constexpr float AMBIENT_STRENGTH = 0.45f;

struct Signal {
    uint32_t from = 0; // the node that fired it
    uint32_t to = 0;
    uint32_t edge = 0;
    float progress = 0; // 0 at `from`, 1 at `to`
    float speed = 0; // units of length per second
    uint32_t color = 0; // 0xRRGGBB
    float strength = 0; // 0 to 1
    // The edge's length and its ends, kept with the signal: each frame reads them for thousands of signals,
    // and looked up by index they are a cache miss each.
    float length = 0;
    geometry::Vec3 start;
    geometry::Vec3 end;

    bool operator==(const Signal&) const = default;
};

class RararSim {
public:
    RararSim(
        std::vector<geometry::Vec3> points, std::span<const std::array<uint32_t, 2>> edges, uint64_t seed);

    /// Fires `count` nodes drawn at random from `nodes` (a node drawn twice fires once: it is resting).
    void stimulate(std::span<const uint32_t> nodes, size_t count, uint32_t color, float strength);
    /// Advances by `dt` seconds (0 to 0.1); with `ambient`, keeps a trickle of blue signals going.
    void step(bool ambient, float dt);
    /// Fires one node unless it is resting; `skip` is the edge the wave came by.
    void fire(uint32_t node, std::optional<uint32_t> skip, uint32_t color, float strength);

    const std::vector<Signal>& signals() const { return m_signals; }
    /// Seconds until `node` may fire again.
    float refractory(uint32_t node) const;
    uint64_t fired() const { return m_fired; }
    uint64_t rng() const { return m_rng; }
    float idle() const { return m_idle; }

private:
    // A firing reads its node and then every connection with the far end's place: kept side by side, that
    // is two or three cache lines, where lists per node and lookups by edge missed once per connection.
    struct Node {
        uint32_t first = 0; // its connections: m_links[first, first + count)
        uint32_t count = 0;
        geometry::Vec3 point;
    };
    struct Link {
        uint32_t edge = 0;
        uint32_t neighbour = 0;
        float length = 0; // at least SHORTEST_EDGE
        geometry::Vec3 end; // the neighbour's place
    };

    // The nodes that fire between the same two steps rest exactly as long: one countdown serves them all,
    // where thousands of nodes each counted down every frame. Older windows never rest longer than newer
    // ones, so they run out from the front.
    struct Window {
        uint64_t serial = 0;
        float rest = 0; // seconds until its nodes may fire again
    };
    bool resting(uint32_t node) const
    {
        return !m_resting.empty() && m_fired_in[node] >= m_resting.front().serial;
    }

    std::vector<Node> m_nodes;
    std::vector<Link> m_links; // each node's in the order of the edges
    std::vector<uint64_t> m_fired_in; // per node, the window it last fired in; 0 if never
    std::vector<Window> m_resting; // the windows whose rest is above 0, oldest first
    uint64_t m_window = 1; // the window between the last step and the next
    std::vector<Signal> m_signals; // in creation order
    // What an arrival fires with.
    struct Arrival {
        uint32_t to = 0;
        uint32_t edge = 0;
        uint32_t color = 0;
        float strength = 0;
    };
    std::vector<Arrival> m_arrived; // room `step` writes a step's arrivals into
    uint64_t m_rng;
    uint64_t m_fired = 0;
    float m_idle = 0; // seconds until the next ambient firing may happen
};

} // namespace rarar::sim
