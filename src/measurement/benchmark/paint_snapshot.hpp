// A copy of the paint evidence of a run, taken under the recorder's lock: what the run sequences, the
// restore measurement and the reports read of what the measured canvas painted.
#pragma once

#include "measurement/benchmark/metrics/evidence.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace benchmark {

/// The simulation's run state as a paint shows it, without the preset of an Active state.
enum class RunStateKind : uint8_t { Booting, Ready, Active, Paused, Idle, Error };

struct PaintSnapshot {
    std::vector<double> active_frame_intervals_ms;
    std::vector<double> active_render_snapshot_ms;
    std::vector<double> active_render_draw_ms;
    std::vector<double> active_static_build_ms;
    uint64_t active_render_cache_hits = 0;
    uint64_t active_render_cache_misses = 0;
    std::vector<uint64_t> painted_signal_quads_samples;
    std::optional<std::string> last_error;
    std::optional<double> first_ready_paint_ms;
    std::optional<double> restore_paint_latency_ms;
    std::optional<double> restore_paint_ms;
    metrics::RestoreStageEvidence restore_stage;
    std::optional<uint64_t> last_applied_command_sequence;
    /// One less than the Idle phase's paints: its first paint is expected. None before Idle or without one.
    std::optional<uint64_t> idle_paint_invalidations;
    std::vector<uint64_t> active_stimulus_paint_quads_samples;
    std::vector<double> input_response_latency_ms;
    std::vector<std::string> input_sources_observed;
    std::vector<std::string> preset_ids_observed;
    uint64_t paint_count = 0;
    std::optional<RunStateKind> last_run_state;
};

} // namespace benchmark
