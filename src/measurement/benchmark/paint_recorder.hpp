// The evidence of what a measurement run's canvas painted: every paint's timings and identity, the
// latency from each scripted input to the paint that shows it, and the restore measurement's stages.
// Shared by the run state and the canvas's paint hook; every operation holds the one lock briefly.
#pragma once

#include "measurement/benchmark/metrics/gate_report.hpp"
#include "measurement/benchmark/paint_snapshot.hpp"
#include "measurement/benchmark/phase.hpp"
#include "platform/time.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace benchmark {

/// What one paint of the measured canvas says about itself.
struct PaintEvidence {
    bool ready = false;
    uint64_t painted_signal_quads = 0;
    std::optional<uint64_t> applied_command_sequence;
    std::optional<RunStateKind> run_state;
    std::optional<uint64_t> frame_generation;
    std::optional<uint64_t> frame_sequence;
    std::optional<uint64_t> simulation_time_ms;
    double snapshot_ms = 0;
    double draw_ms = 0;
    double static_build_ms = 0;
    bool cache_hit = false;
    bool native_window_visible = true;
    bool native_window_non_iconic = true;
    bool native_window_active = false;
    std::optional<std::string> render_error;
};

struct PaintOutcome {
    /// The applied sequence to release the held worker with: this paint completed the restore.
    std::optional<uint64_t> restore_release;
    double elapsed_ms = 0;
    bool first_ready = false;
    bool restore_qualified = false;
};

/// Bytes and counts held by evidence buffers, for the memory checkpoints.
struct EvidenceAllocation {
    uint64_t bytes = 0;
    uint64_t sample_count = 0;
    uint64_t sample_capacity = 0;
    uint64_t action_count = 0;
    uint64_t action_capacity = 0;
};

struct PaintData;

/// Cheap to copy: copies share one record.
class PaintRecorder {
public:
    using Clock = std::function<platform::time::Instant()>;

    /// Every "now" the recorder takes comes from `clock`: a test gives its own, so that what it
    /// measures does not hang on how fast the machine runs.
    explicit PaintRecorder(platform::time::Instant started_at, Clock clock = &platform::time::Instant::now);

    platform::time::Instant started_at() const { return m_started_at; }
    /// Milliseconds from the start to `at`, never negative.
    double elapsed_ms(platform::time::Instant at) const;
    double elapsed_ms() const { return elapsed_ms(m_clock()); }

    PaintOutcome record_paint(PaintEvidence evidence);
    PaintOutcome record_paint_at(PaintEvidence evidence, platform::time::Instant now);

    /// Queues an input that the next paint closes, whatever it shows.
    void track_next_paint(std::string label);
    void track_next_paint_at(std::string label, platform::time::Instant at);
    /// Queues an input that closes at the first paint showing `sequence` applied.
    void track_command_at(uint64_t sequence, platform::time::Instant at, std::string label,
        std::optional<std::string> preset_id);
    /// The latest error wins.
    void record_error(std::string text);
    PaintSnapshot snapshot() const;
    EvidenceAllocation allocation_snapshot() const;
    /// "paint_count=…, candidate=…, required_sequence=…, stage=…, last_paint=…".
    std::string restore_diagnostic() const;

    /// The phase change's share: the recorder's phase, its Active interval chain and its Idle count.
    void enter_phase(BenchmarkPhase phase);

    void request_restore_measurement();
    void request_restore_measurement_at(platform::time::Instant now);
    void record_restore_dispatch(
        std::optional<std::pair<uint64_t, uint64_t>> floor, std::optional<uint64_t> time_before);
    void require_restore_sequence(uint64_t sequence);
    void record_restore_resumed(uint64_t generation);
    void record_qualifying_restore_frame(
        uint64_t generation, uint64_t sequence, uint64_t applied, uint64_t time_after);
    /// Arms the candidate once, for exactly the qualified frame of an open measurement.
    bool authorize_qualifying_restore_paint(uint64_t generation, uint64_t sequence, uint64_t applied);
    /// Keeps the first time.
    void record_restore_activation_observed();
    /// A restarted worker's inputs and restore state mean nothing any more.
    void clear_pending_worker_state();

private:
    std::shared_ptr<PaintData> m_data;
    platform::time::Instant m_started_at;
    Clock m_clock;
};

/// The allocation figures of a run's raw evidence lists.
EvidenceAllocation raw_evidence_allocation_snapshot(const metrics::RawEvidence& raw);

/// "RenderPaintEvidence { ready: true, painted_signal_quads: 3, ... }".
std::string diagnostic_text(const PaintEvidence& evidence);

} // namespace benchmark
