#include "brain/rarar/sim.hpp"

#include "brain/rarar/random.hpp"

#include <algorithm>

namespace rarar::sim {

RararSim::RararSim(
    std::vector<geometry::Vec3> points, std::span<const std::array<uint32_t, 2>> edges, uint64_t seed)
    : m_points(std::move(points))
    , m_adjacency(m_points.size())
    , m_refractory(m_points.size(), 0.0f)
    , m_rng(seed)
{
    m_lengths.reserve(edges.size());
    for (uint32_t i = 0; i < uint32_t(edges.size()); ++i) {
        auto [a, b] = edges[i];
        m_adjacency[a].push_back({ i, b });
        m_adjacency[b].push_back({ i, a });
        m_lengths.push_back(std::max(geometry::length(m_points[a] - m_points[b]), SHORTEST_EDGE));
    }
}

float RararSim::unit()
{
    random::Wyrand random(m_rng);
    float u = random.unit();
    m_rng = random.state();
    return u;
}

void RararSim::fire(uint32_t node, std::optional<uint32_t> skip, uint32_t color, float strength)
{
    if (m_refractory[node] > 0.0f)
        return;
    m_refractory[node] = REFRACTORY_SECONDS;
    m_resting.push_back(node);
    ++m_fired;
    for (auto [edge, neighbour] : m_adjacency[node]) {
        if (skip == edge)
            continue;
        if (m_signals.size() >= MAX_SIGNALS)
            return; // the firing still counts and the node still rests
        float speed = 0.25f + 0.3f * unit();
        m_signals.push_back({ node, neighbour, edge, 0.0f, speed, color, strength, m_lengths[edge],
            m_points[node], m_points[neighbour] });
    }
}

void RararSim::step(bool ambient, float dt)
{
    dt = std::clamp(dt, 0.0f, LARGEST_STEP_SECONDS);
    if (dt == dt) {
        // Only resting nodes count down: the others stay at 0, thousands of them every frame.
        size_t still = 0;
        for (uint32_t node : m_resting) {
            float& rest = m_refractory[node];
            rest = std::max(rest - dt, 0.0f);
            if (rest > 0.0f)
                m_resting[still++] = node;
        }
        m_resting.resize(still);
    } else {
        for (float& rest : m_refractory)
            rest = std::max(rest - dt, 0.0f);
        m_resting.clear();
    }

    m_arrived.clear();
    size_t kept = 0;
    for (size_t index = 0; index < m_signals.size(); ++index) {
        Signal& signal = m_signals[index];
        signal.progress += signal.speed * dt / signal.length;
        if (!(signal.progress < 1.0f))
            m_arrived.push_back(signal);
        else if (kept++ != index) // those before the first arrival stay where they are
            m_signals[kept - 1] = signal;
    }
    m_signals.resize(kept);
    // A wave never runs straight back along the edge it came by, and fades out after a few hops.
    for (const Signal& signal : m_arrived) {
        float strength = signal.strength * STRENGTH_KEPT_PER_HOP;
        if (strength >= SMALLEST_FIRING_STRENGTH)
            fire(signal.to, signal.edge, signal.color, strength);
    }

    if (!ambient)
        return;
    m_idle -= dt;
    if (m_idle > 0.0f || m_signals.size() > AMBIENT_MAX_LIVE_SIGNALS)
        return;
    m_idle = AMBIENT_INTERVAL_SECONDS;
    if (m_points.empty())
        return;
    random::Wyrand random(m_rng);
    uint32_t node = random.below_u32(uint32_t(m_points.size()));
    m_rng = random.state();
    fire(node, std::nullopt, AMBIENT_COLOR, AMBIENT_STRENGTH);
}

void RararSim::stimulate(std::span<const uint32_t> nodes, size_t count, uint32_t color, float strength)
{
    if (nodes.empty() || count == 0)
        return;
    for (size_t n = 0; n < count; ++n) {
        random::Wyrand random(m_rng);
        uint64_t pick = random.below_u64(nodes.size());
        m_rng = random.state();
        fire(nodes[pick], std::nullopt, color, strength);
    }
}

} // namespace rarar::sim
