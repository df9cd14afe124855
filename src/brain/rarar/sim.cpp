#include "brain/rarar/sim.hpp"

#include "brain/rarar/lanes_detail.hpp"
#include "brain/rarar/random.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace rarar::sim {

namespace {

/// Moves every signal on by `dt`: those that arrive are written from `arrived` on (room for `count`), the
/// rest go down over their room. Returns how many stay. The signals and their count are held in locals:
/// each signal moved down is a store that might alias the vectors' ends, which would otherwise be read
/// again for every signal.
template <class Arrival>
__attribute__((always_inline)) inline size_t move_signals(
    Signal* const signals, const size_t count, const float dt, Arrival*& arrived)
{
    size_t kept = 0;
    for (size_t index = 0; index < count; ++index) {
        Signal& signal = signals[index];
        signal.progress += signal.speed * dt / signal.length;
        if (!(signal.progress < 1.0f))
            *arrived++ = { signal.to, signal.edge, signal.color, signal.strength };
        else if (kept++ != index) // those before the first arrival stay where they are
            signals[kept - 1] = signal;
    }
    return kept;
}

/// The same with the wide registers: a signal moved down goes in three loads and stores where it took
/// eight, its new progress put in on the way rather than stored first and read back; an arrival goes out
/// in one store, shuffled out of the signal's first 32 bytes.
template <class Arrival>
__attribute__((target("avx2"))) size_t move_signals_wide(
    Signal* const signals, const size_t count, const float dt, Arrival*& arrived)
{
    static_assert(sizeof(Signal) == 56 && offsetof(Signal, progress) == 12);
    static_assert(offsetof(Signal, to) == 4 && offsetof(Signal, edge) == 8 && offsetof(Signal, color) == 20
        && offsetof(Signal, strength) == 24);
    static_assert(sizeof(Arrival) == 16 && offsetof(Arrival, to) == 0 && offsetof(Arrival, edge) == 4
        && offsetof(Arrival, color) == 8 && offsetof(Arrival, strength) == 12);
    Arrival* next = arrived;
    Signal* out = signals;
    for (size_t index = 0; index < count; ++index) {
        Signal& signal = signals[index];
        const float progress = signal.progress + signal.speed * dt / signal.length;
        if (!(progress < 1.0f)) {
            const float* fields = reinterpret_cast<const float*>(&signal);
            _mm_storeu_ps(reinterpret_cast<float*>(next++),
                _mm_shuffle_ps(_mm_loadu_ps(fields), _mm_loadu_ps(fields + 4), _MM_SHUFFLE(2, 1, 2, 1)));
            continue;
        }
        if (out == &signal) { // those before the first arrival stay where they are
            signal.progress = progress;
        } else {
            const auto* from = reinterpret_cast<const char*>(&signal);
            auto* to = reinterpret_cast<char*>(out);
            const __m128 head = _mm_loadu_ps(reinterpret_cast<const float*>(from));
            _mm_storeu_ps(reinterpret_cast<float*>(to), _mm_insert_ps(head, _mm_set_ss(progress), 0x30));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 16),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 16)));
            uint64_t last = 0;
            std::memcpy(&last, from + 48, sizeof(last));
            std::memcpy(to + 48, &last, sizeof(last));
        }
        ++out;
    }
    arrived = next;
    return size_t(out - signals);
}

} // namespace

RararSim::RararSim(
    std::vector<geometry::Vec3> points, std::span<const std::array<uint32_t, 2>> edges, uint64_t seed)
    : m_nodes(points.size())
    , m_links(edges.size() * 2)
    , m_fired_in(points.size(), 0)
    , m_rng(seed)
{
    for (size_t node = 0; node < points.size(); ++node)
        m_nodes[node].point = points[node];
    for (auto [a, b] : edges) {
        ++m_nodes[a].count;
        ++m_nodes[b].count;
    }
    uint32_t first = 0;
    for (Node& node : m_nodes) {
        node.first = first;
        first += node.count;
        node.count = 0;
    }
    for (uint32_t i = 0; i < uint32_t(edges.size()); ++i) {
        auto [a, b] = edges[i];
        const float length = std::max(geometry::length(points[a] - points[b]), SHORTEST_EDGE);
        Node& from_a = m_nodes[a];
        m_links[from_a.first + from_a.count++] = { i, b, length, points[b] };
        Node& from_b = m_nodes[b];
        m_links[from_b.first + from_b.count++] = { i, a, length, points[a] };
    }
}

float RararSim::refractory(uint32_t node) const
{
    for (const Window& window : m_resting)
        if (window.serial == m_fired_in[node])
            return window.rest;
    return 0.0f;
}

void RararSim::fire(uint32_t node, std::optional<uint32_t> skip, uint32_t color, float strength)
{
    if (resting(node))
        return;
    m_fired_in[node] = m_window;
    if (m_resting.empty() || m_resting.back().serial != m_window)
        m_resting.push_back({ m_window, REFRACTORY_SECONDS });
    ++m_fired;
    // In locals: each signal stored may alias the node, its count and the random state, which would
    // otherwise be read again for every connection.
    const Node fired = m_nodes[node];
    const Link* links = m_links.data() + fired.first;
    random::Wyrand random(m_rng);
    for (uint32_t n = 0; n < fired.count; ++n) {
        const Link& link = links[n];
        if (skip == link.edge)
            continue;
        if (m_signals.size() >= MAX_SIGNALS)
            break; // the firing still counts and the node still rests
        float speed = 0.25f + 0.3f * random.unit();
        m_signals.push_back({ node, link.neighbour, link.edge, 0.0f, speed, color, strength, link.length,
            fired.point, link.end });
    }
    m_rng = random.state();
}

void RararSim::step(bool ambient, float dt)
{
    dt = std::clamp(dt, 0.0f, LARGEST_STEP_SECONDS);
    if (dt == dt) {
        for (Window& window : m_resting)
            window.rest = std::max(window.rest - dt, 0.0f);
        size_t over = 0;
        while (over < m_resting.size() && !(m_resting[over].rest > 0.0f))
            ++over;
        m_resting.erase(m_resting.begin(), m_resting.begin() + std::ptrdiff_t(over));
    } else {
        m_resting.clear(); // no rest is above 0 after it
    }
    ++m_window;

    const size_t count = m_signals.size();
    if (m_arrived.size() < count)
        m_arrived.resize(count); // room for all of them arriving at once; it only grows
    Arrival* end = m_arrived.data();
    const size_t kept = detail::wide_lanes() ? move_signals_wide(m_signals.data(), count, dt, end)
                                             : move_signals(m_signals.data(), count, dt, end);
    m_signals.resize(kept);
    // Firing pushes signals, never arrivals: these stay put while they are fired.
    const std::span<const Arrival> arrived(m_arrived.data(), end);
    for (const Arrival& signal : arrived) { // the nodes they fire, asked for all at once
        __builtin_prefetch(&m_fired_in[signal.to]);
        __builtin_prefetch(&m_nodes[signal.to]);
    }
    // Then, as those come in, the connections of the nodes that will fire: a firing reads them first,
    // and they lie anywhere in megabytes of links.
    for (const Arrival& signal : arrived)
        if (signal.strength * STRENGTH_KEPT_PER_HOP >= SMALLEST_FIRING_STRENGTH && !resting(signal.to)) {
            const Node& node = m_nodes[signal.to];
            if (node.count == 0)
                continue;
            __builtin_prefetch(&m_links[node.first]);
            __builtin_prefetch(&m_links[node.first + node.count - 1]);
        }
    // A wave never runs straight back along the edge it came by, and fades out after a few hops. Most
    // arrivals meet a node still resting from the wave before: they are passed over here, not called.
    for (const Arrival& signal : arrived) {
        float strength = signal.strength * STRENGTH_KEPT_PER_HOP;
        if (strength >= SMALLEST_FIRING_STRENGTH && !resting(signal.to))
            fire(signal.to, signal.edge, signal.color, strength);
    }

    if (!ambient)
        return;
    m_idle -= dt;
    if (m_idle > 0.0f || m_signals.size() > AMBIENT_MAX_LIVE_SIGNALS)
        return;
    m_idle = AMBIENT_INTERVAL_SECONDS;
    if (m_nodes.empty())
        return;
    random::Wyrand random(m_rng);
    uint32_t node = random.below_u32(uint32_t(m_nodes.size()));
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
