/*
 * Sizes a fixture's storage and keeps an ordered ledger of memory checkpoints. from_fixture reads
 * the lists' sizes and capacities and hands them to from_fixture_storage, which turns the
 * capacities into a byte total with its products and sums checked for overflow.
 * MemoryCollector::checkpoint first asks refusal, which only reads the ledger, and appends when
 * that finds nothing wrong. A refusal travels as a MemoryCollectorError until checkpoint reduces
 * it to its text.
 */
#include "measurement/memory/checkpoints.hpp"

#include "brain/fixture/fixture.hpp"
#include "measurement/benchmark/metrics/text_forms.hpp"
#include "platform/quote.hpp"

#include <array>
#include <cmath>

namespace memory {
namespace {

constexpr uint64_t SIGNAL_POOL_SLOTS = 4096;
// 4096 * 36 = 147456 bytes, added to a fixture's total whatever its lists hold.
constexpr uint64_t SIGNAL_POOL_BYTES = SIGNAL_POOL_SLOTS * 36;

// Returns false when the sum passes 64 bits; total then holds the wrapped value, so a caller must
// drop it on failure.
bool add(uint64_t& total, uint64_t value)
{
    return !__builtin_add_overflow(total, value, &total);
}

} // namespace

Result<KnownAllocationSnapshot> KnownAllocationSnapshot::from_fixture_storage(uint64_t vertex_count,
    uint64_t vertex_capacity, uint64_t neuron_count, uint64_t neuron_capacity, uint64_t axon_count,
    uint64_t axon_capacity)
{
    uint64_t vertex_bytes = 0;
    uint64_t neuron_bytes = 0;
    uint64_t axon_bytes = 0;
    // The products use capacity, not count, since reserved but unfilled elements occupy memory
    // too. For axons, 2^57 * 128 is already 2^64 and is refused, while one axon fewer fits.
    if (__builtin_mul_overflow(vertex_capacity, uint64_t(12), &vertex_bytes))
        return Error("fixture source-vertex capacity overflowed");
    if (__builtin_mul_overflow(neuron_capacity, uint64_t(12), &neuron_bytes))
        return Error("fixture neuron capacity overflowed");
    if (__builtin_mul_overflow(axon_capacity, uint64_t(128), &axon_bytes))
        return Error("fixture axon capacity overflowed");
    // Capacities of 10 vertices, 5 neurons and 2 axons give 120 + 60 + 256 + 147456 = 147892
    // bytes. The || chain stops at the first overflow, so a wrapped total never reaches the
    // snapshot.
    uint64_t total = vertex_bytes;
    if (!add(total, neuron_bytes) || !add(total, axon_bytes) || !add(total, SIGNAL_POOL_BYTES))
        return Error("fixture allocation byte total overflowed");
    KnownAllocationSnapshot snapshot;
    snapshot.fixture_bytes = total;
    snapshot.fixture_source_vertex_count = vertex_count;
    snapshot.fixture_source_vertex_capacity = vertex_capacity;
    snapshot.fixture_neuron_count = neuron_count;
    snapshot.fixture_neuron_capacity = neuron_capacity;
    snapshot.fixture_axon_count = axon_count;
    snapshot.fixture_axon_capacity = axon_capacity;
    // The pool counts as wholly in use: count equals capacity, which is_consistent accepts.
    snapshot.fixture_signal_pool_count = SIGNAL_POOL_SLOTS;
    snapshot.fixture_signal_pool_capacity = SIGNAL_POOL_SLOTS;
    return snapshot;
}

Result<KnownAllocationSnapshot> KnownAllocationSnapshot::from_fixture(const fixture::Fixture& fixture)
{
    return from_fixture_storage(fixture.source_vertices.size(), fixture.source_vertices.capacity(),
        fixture.neurons.size(), fixture.neurons.capacity(), fixture.axons.size(), fixture.axons.capacity());
}

bool KnownAllocationSnapshot::byte_total_fits() const
{
    // Sums into a local copy, so a wrapped result is thrown away and the members stay as they are.
    // 2^64 - 1 fixture bytes with 1 static geometry byte gives false.
    uint64_t total = fixture_bytes;
    return add(total, static_geometry_bytes) && add(total, frame_snapshots_bytes)
        && add(total, benchmark_evidence_bytes);
}

bool KnownAllocationSnapshot::is_consistent() const
{
    // static_axon_path_count and latest_frame_signal_arc_strong_count have no capacity beside them
    // and so no pair. A new count with a capacity needs its own row here and a larger array size.
    const std::array<std::pair<uint64_t, uint64_t>, 10> pairs = { {
        { fixture_source_vertex_count, fixture_source_vertex_capacity },
        { fixture_neuron_count, fixture_neuron_capacity },
        { fixture_axon_count, fixture_axon_capacity },
        { fixture_signal_pool_count, fixture_signal_pool_capacity },
        { static_path_curve_count, static_path_curve_capacity },
        { static_neuron_quad_count, static_neuron_quad_capacity },
        { frame_snapshot_count, frame_snapshot_capacity },
        { frame_signal_count, frame_signal_capacity },
        { benchmark_evidence_sample_count, benchmark_evidence_sample_capacity },
        { benchmark_evidence_action_count, benchmark_evidence_action_capacity },
    } };
    if (!byte_total_fits())
        return false;
    for (const auto& [count, capacity] : pairs) {
        // Equal values pass, so a full list and an empty 0/0 pair are both consistent.
        if (capacity < count)
            return false;
    }
    return true;
}

std::string MemoryCollectorError::text() const
{
    // Without a default label a compiler can warn when a new Kind has no sentence; the return
    // after the switch covers a value outside the enumerators.
    switch (kind) {
    case Kind::CheckpointLimitExceeded:
        return "memory checkpoint limit of " + std::to_string(maximum) + " was exceeded";
    case Kind::DuplicateLabel:
        return "memory checkpoint label " + quoted(label) + " was recorded twice";
    case Kind::NonFiniteElapsed:
        return "memory checkpoint elapsed time " + metrics::number_form(elapsed_ms) + " is not finite";
    case Kind::NegativeElapsed:
        return "memory checkpoint elapsed time " + metrics::number_form(elapsed_ms) + " is negative";
    case Kind::ElapsedOverflow:
        return "memory checkpoint elapsed time " + metrics::number_form(elapsed_ms) + " overflowed";
    case Kind::ElapsedRegression:
        return "memory checkpoint elapsed time regressed from " + metrics::fixed3(previous_ms) + " to "
            + metrics::fixed3(elapsed_ms) + " ms";
    case Kind::AllocationBytesOverflow:
        return "known allocation byte total overflowed";
    }
    return "memory checkpoint was refused";
}

std::string MemoryCollectorError::diagnostic() const
{
    switch (kind) {
    case Kind::CheckpointLimitExceeded:
        return "CheckpointLimitExceeded { maximum: " + std::to_string(maximum) + " }";
    case Kind::DuplicateLabel:
        return "DuplicateLabel { label: " + quoted(label) + " }";
    case Kind::NonFiniteElapsed:
        return "NonFiniteElapsed { elapsed_ms: " + metrics::number_form(elapsed_ms) + " }";
    case Kind::NegativeElapsed:
        return "NegativeElapsed { elapsed_ms: " + metrics::number_form(elapsed_ms) + " }";
    case Kind::ElapsedOverflow:
        return "ElapsedOverflow { elapsed_ms: " + metrics::number_form(elapsed_ms) + " }";
    case Kind::ElapsedRegression:
        // Both times go through number_form here, where text uses fixed3, and elapsed_ms is
        // printed under the name current_ms.
        return "ElapsedRegression { previous_ms: " + metrics::number_form(previous_ms)
            + ", current_ms: " + metrics::number_form(elapsed_ms) + " }";
    case Kind::AllocationBytesOverflow:
        return "AllocationBytesOverflow";
    }
    return "MemoryCollectorError";
}

MemoryCollector::MemoryCollector()
{
    // Reserves the whole limit at once, so appending up to MAXIMUM does not move earlier
    // checkpoints. take() gives this reservation away with the ledger.
    m_checkpoints.reserve(MAXIMUM);
}

std::optional<MemoryCollectorError> MemoryCollector::refusal(
    std::string_view label, const KnownAllocationSnapshot& allocations, double elapsed_ms) const
{
    using Kind = MemoryCollectorError::Kind;
    // Labels are checked before the limit, so repeating one in a full ledger of 32 reports
    // DuplicateLabel, not CheckpointLimitExceeded.
    for (const MemoryCheckpoint& checkpoint : m_checkpoints) {
        if (checkpoint.label == label)
            return MemoryCollectorError { .kind = Kind::DuplicateLabel, .label = std::string(label) };
    }
    if (m_checkpoints.size() >= MAXIMUM)
        return MemoryCollectorError { .kind = Kind::CheckpointLimitExceeded, .maximum = MAXIMUM };
    // Must come before the comparisons below: NaN makes each of them false and would otherwise be
    // accepted.
    if (!std::isfinite(elapsed_ms))
        return MemoryCollectorError { .kind = Kind::NonFiniteElapsed, .elapsed_ms = elapsed_ms };
    if (elapsed_ms < 0)
        return MemoryCollectorError { .kind = Kind::NegativeElapsed, .elapsed_ms = elapsed_ms };
    // The bound is 2^64, the first whole number a uint64_t cannot hold.
    if (elapsed_ms >= 18446744073709551616.0)
        return MemoryCollectorError { .kind = Kind::ElapsedOverflow, .elapsed_ms = elapsed_ms };
    // Comparing with the last entry is enough, since each accepted time was no smaller than the
    // one before it. Equal times pass: after 12.5 another 12.5 is accepted and 11.5 is refused.
    if (!m_checkpoints.empty() && elapsed_ms < m_checkpoints.back().elapsed_ms)
        return MemoryCollectorError { .kind = Kind::ElapsedRegression,
            .elapsed_ms = elapsed_ms,
            .previous_ms = m_checkpoints.back().elapsed_ms };
    if (!allocations.byte_total_fits())
        return MemoryCollectorError { .kind = Kind::AllocationBytesOverflow };
    return std::nullopt;
}

Result<void> MemoryCollector::checkpoint(std::string_view label,
    system_info::ProcessMemorySnapshot process_memory, KnownAllocationSnapshot allocations, double elapsed_ms)
{
    if (auto refused = refusal(label, allocations, elapsed_ms))
        return Error(refused->text());
    // The label is copied into the ledger because the caller's view may refer to text that ends
    // sooner.
    m_checkpoints.push_back(
        MemoryCheckpoint { std::string(label), elapsed_ms, std::move(process_memory), allocations });
    return {};
}

} // namespace memory
