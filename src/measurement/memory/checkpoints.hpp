// The memory checkpoint ledger of a memory probe: named moments from process start to the end of the
// run, each with the process's memory counters and what the program knows it has allocated.
#pragma once

#include "measurement/benchmark/system_info/system_info.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {
struct Fixture;
}

namespace memory {

struct KnownAllocationSnapshot {
    static constexpr std::string_view RECORD_NAME = "KnownAllocationSnapshot";
    uint64_t fixture_bytes = 0;
    uint64_t static_geometry_bytes = 0;
    uint64_t frame_snapshots_bytes = 0;
    uint64_t benchmark_evidence_bytes = 0;
    uint64_t fixture_source_vertex_count = 0;
    uint64_t fixture_source_vertex_capacity = 0;
    uint64_t fixture_neuron_count = 0;
    uint64_t fixture_neuron_capacity = 0;
    uint64_t fixture_axon_count = 0;
    uint64_t fixture_axon_capacity = 0;
    uint64_t fixture_signal_pool_count = 0;
    uint64_t fixture_signal_pool_capacity = 0;
    uint64_t static_axon_path_count = 0;
    uint64_t static_path_curve_count = 0;
    uint64_t static_path_curve_capacity = 0;
    uint64_t static_neuron_quad_count = 0;
    uint64_t static_neuron_quad_capacity = 0;
    uint64_t frame_channel_capacity = 0;
    uint64_t frame_channel_len = 0;
    uint64_t frame_snapshot_count = 0;
    uint64_t frame_snapshot_capacity = 0;
    uint64_t frame_signal_count = 0;
    uint64_t frame_signal_capacity = 0;
    uint64_t latest_frame_signal_arc_strong_count = 0;
    uint64_t benchmark_evidence_sample_count = 0;
    uint64_t benchmark_evidence_sample_capacity = 0;
    uint64_t benchmark_evidence_action_count = 0;
    uint64_t benchmark_evidence_action_capacity = 0;

    /// The fixture's storage by capacity (12-byte vertices and neurons, 128-byte axons) and its signal pool
    /// of 4096 slots of 36 bytes; every other member 0.
    static Result<KnownAllocationSnapshot> from_fixture(const fixture::Fixture& fixture);
    /// The same from the lists' lengths and capacities.
    static Result<KnownAllocationSnapshot> from_fixture_storage(uint64_t vertex_count,
        uint64_t vertex_capacity, uint64_t neuron_count, uint64_t neuron_capacity, uint64_t axon_count,
        uint64_t axon_capacity);

    /// The four byte members add up within 64 bits.
    bool byte_total_fits() const;
    /// That, and every capacity at least its count (the frame channel aside).
    bool is_consistent() const;

    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("fixture_bytes", self.fixture_bytes);
        visit("static_geometry_bytes", self.static_geometry_bytes);
        visit("frame_snapshots_bytes", self.frame_snapshots_bytes);
        visit("benchmark_evidence_bytes", self.benchmark_evidence_bytes);
        visit("fixture_source_vertex_count", self.fixture_source_vertex_count);
        visit("fixture_source_vertex_capacity", self.fixture_source_vertex_capacity);
        visit("fixture_neuron_count", self.fixture_neuron_count);
        visit("fixture_neuron_capacity", self.fixture_neuron_capacity);
        visit("fixture_axon_count", self.fixture_axon_count);
        visit("fixture_axon_capacity", self.fixture_axon_capacity);
        visit("fixture_signal_pool_count", self.fixture_signal_pool_count);
        visit("fixture_signal_pool_capacity", self.fixture_signal_pool_capacity);
        visit("static_axon_path_count", self.static_axon_path_count);
        visit("static_path_curve_count", self.static_path_curve_count);
        visit("static_path_curve_capacity", self.static_path_curve_capacity);
        visit("static_neuron_quad_count", self.static_neuron_quad_count);
        visit("static_neuron_quad_capacity", self.static_neuron_quad_capacity);
        visit("frame_channel_capacity", self.frame_channel_capacity);
        visit("frame_channel_len", self.frame_channel_len);
        visit("frame_snapshot_count", self.frame_snapshot_count);
        visit("frame_snapshot_capacity", self.frame_snapshot_capacity);
        visit("frame_signal_count", self.frame_signal_count);
        visit("frame_signal_capacity", self.frame_signal_capacity);
        visit("latest_frame_signal_arc_strong_count", self.latest_frame_signal_arc_strong_count);
        visit("benchmark_evidence_sample_count", self.benchmark_evidence_sample_count);
        visit("benchmark_evidence_sample_capacity", self.benchmark_evidence_sample_capacity);
        visit("benchmark_evidence_action_count", self.benchmark_evidence_action_count);
        visit("benchmark_evidence_action_capacity", self.benchmark_evidence_action_capacity);
    }
    bool operator==(const KnownAllocationSnapshot&) const = default;
};

struct MemoryCheckpoint {
    static constexpr std::string_view RECORD_NAME = "MemoryCheckpoint";
    std::string label;
    double elapsed_ms = 0;
    system_info::ProcessMemorySnapshot process_memory;
    KnownAllocationSnapshot allocations;

    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("label", self.label);
        visit("elapsed_ms", self.elapsed_ms);
        visit("process_memory", self.process_memory);
        visit("allocations", self.allocations);
    }
    bool operator==(const MemoryCheckpoint&) const = default;
};

/// Why the ledger refused a checkpoint.
struct MemoryCollectorError {
    enum class Kind : uint8_t {
        CheckpointLimitExceeded,
        DuplicateLabel,
        NonFiniteElapsed,
        NegativeElapsed,
        ElapsedOverflow,
        ElapsedRegression,
        AllocationBytesOverflow,
    };
    Kind kind;
    uint64_t maximum = 0; ///< CheckpointLimitExceeded
    std::string label; ///< DuplicateLabel
    double elapsed_ms = 0; ///< the three elapsed kinds; the current time of ElapsedRegression
    double previous_ms = 0; ///< ElapsedRegression

    /// The sentence shown to people: "memory checkpoint limit of 32 was exceeded".
    std::string text() const;
    /// The variant and its fields: "ElapsedRegression { previous_ms: 12.5, current_ms: 11.5 }".
    std::string diagnostic() const;
};

class MemoryCollector {
public:
    static constexpr size_t MAXIMUM = 32;

    MemoryCollector();

    /// Appends a checkpoint; on refusal nothing changes.
    Result<void> checkpoint(std::string_view label, system_info::ProcessMemorySnapshot process_memory,
        KnownAllocationSnapshot allocations, double elapsed_ms);
    /// The refusal `checkpoint` would give, if any.
    std::optional<MemoryCollectorError> refusal(
        std::string_view label, const KnownAllocationSnapshot& allocations, double elapsed_ms) const;

    const std::vector<MemoryCheckpoint>& checkpoints() const { return m_checkpoints; }
    /// Hands the ledger over, leaving this collector empty.
    std::vector<MemoryCheckpoint> take() { return std::move(m_checkpoints); }

private:
    std::vector<MemoryCheckpoint> m_checkpoints;
};

} // namespace memory
