/*
 * Keeps the instants of recent paints and the latest paint's sample behind one mutex, and derives
 * a mean paint rate from the instants. Recording and reading both prune, so the rate disappears
 * once painting stops while the last sample stays available.
 */
#include "brain/render/telemetry.hpp"

namespace render {

namespace {

constexpr std::chrono::nanoseconds WINDOW { 500'000'000 };
constexpr double F64_EPSILON = 2.220446049250313e-16;

} // namespace

std::string PaintTarget::text() const
{
    switch (kind) {
    case Kind::None:
        return "None";
    case Kind::Canvas:
        return "Canvas";
    case Kind::Neuron:
        return "Neuron(" + std::to_string(index) + ")";
    case Kind::Axon:
        return "Axon(" + std::to_string(index) + ")";
    case Kind::Signal:
        return "Signal(" + std::to_string(index) + ")";
    }
    return "None";
}

// The caller must hold m_mutex.
void RenderTelemetryStore::drop_stale(Clock::time_point now)
{
    // An instant exactly half a second old stays; instants after `now` count as no time.
    while (!m_frames.empty() && now > m_frames.front() && now - m_frames.front() > WINDOW)
        m_frames.pop_front();
}

void RenderTelemetryStore::record_at(const RenderFrameSample& sample, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    m_frames.push_back(now);
    drop_stale(now);
    m_last = sample;
}

RenderTelemetrySnapshot RenderTelemetryStore::snapshot_at(Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    drop_stale(now);
    RenderTelemetrySnapshot snapshot;
    snapshot.last = m_last;
    if (m_frames.size() < 2)
        return snapshot;
    double span = std::chrono::duration<double>(m_frames.back() - m_frames.front()).count();
    // Coinciding instants would divide by zero, and instants recorded out of order could give a
    // negative rate.
    if (span <= F64_EPSILON)
        return snapshot;
    // Paints at 0, 100 and 200 ms span 0.2 s over two intervals: 100 ms per frame, 10 fps.
    double intervals = double(m_frames.size() - 1);
    snapshot.frame_ms = span * 1000.0 / intervals;
    snapshot.fps = intervals / span;
    return snapshot;
}

} // namespace render
