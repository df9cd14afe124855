// The native memory-probe report "renderer-memory-probe-native.v1": what a memory-probe run saw of itself,
// judged only for whether it holds the evidence a memory measurement needs. It never feeds the gate.
#pragma once

#include "measurement/benchmark/metrics/evidence.hpp"
#include "measurement/benchmark/metrics/gate_report.hpp"
#include "measurement/benchmark/paint_snapshot.hpp"
#include "measurement/memory/checkpoints.hpp"
#include "measurement/memory/profile.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace memory {

// The default of report_version, so a report built by make, failure or from_measurements carries
// it.
inline constexpr std::string_view NATIVE_REPORT_VERSION = "renderer-memory-probe-native.v1";

// Writes the name profile_name gives; read_enum looks its text up with parse_profile, so the two
// functions must agree on the names for a report to read back.
platform::json::Value json_of(MemoryProbeProfile profile);
Result<void> read_enum(platform::json::Reader reader, MemoryProbeProfile& out);

enum class MemoryProbeStatus : uint8_t { Ok, Fail };
/// "Ok" or "Fail".
std::string_view display_name(MemoryProbeStatus status);
// Writes "OK" or "FAIL", the only two spellings read_enum takes back; display_name's forms are not
// valid in the report.
platform::json::Value json_of(MemoryProbeStatus status);
Result<void> read_enum(platform::json::Reader reader, MemoryProbeStatus& out);

/// What follows from a profile's Active seconds.
struct ProfileConstants {
    // 10 for Short, 60 otherwise; the duration, frame and action figures below are computed from
    // it.
    uint64_t active_seconds;
    // Chosen for each profile, not computed. At one sample every 100 ms, 10 seconds hold 100
    // against a floor of 90, and 60 seconds hold 600 against 500.
    uint64_t minimum_active_samples;
    // The active time less 100 ms, so a phase that ends slightly early still counts: 9900 or
    // 59900.
    double minimum_active_duration_ms;
    // 45 for each active second: 450 or 2700.
    uint64_t minimum_active_frames; ///< intervals and worker publications alike
    // One for each active second and 5 more: 15 or 65.
    uint64_t scripted_actions;
};
// Depends on the profile alone, so a report's requirements can be worked out again from its
// profile member.
ProfileConstants constants_of(MemoryProbeProfile profile);

// make copies this into each report as active_sample_interval_ms; changing it also changes how
// much slack minimum_active_samples leaves.
inline constexpr uint64_t SAMPLE_INTERVAL_MS = 100;
inline constexpr uint64_t RESTORE_CYCLES = 5;
inline constexpr double RESTORE_LATENCY_LIMIT_MS = 100.0;
// Reported as the active quad count as soon as a run has one paint sample, whatever that sample's
// value is.
inline constexpr uint64_t ACTIVE_SIGNAL_QUADS = 2048;

// Static geometry figures handed in by the caller as one value. All zeros can also mean that no
// geometry existed: finish_memory_probe then passes a default one along with a runtime error.
struct MemoryGeometryEvidence {
    static constexpr std::string_view RECORD_NAME = "MemoryGeometryEvidence";
    uint64_t fixture_source_vertices = 0;
    uint64_t fixture_neurons = 0;
    uint64_t fixture_axons = 0;
    uint64_t fixture_signal_pool = 0;
    uint64_t active_signal_quads = 0;
    uint64_t projected_axons = 0;
    uint64_t static_axon_path_count = 0;
    uint64_t static_path_curve_count = 0;
    uint64_t static_neuron_quad_count = 0;
    uint64_t static_cache_misses = 0;
    uint64_t quadratic_segments = 0;
    uint64_t line_segments = 0;
    float max_fit_error_px = 0;
    float fit_tolerance_px = 0;

    // Self may be const or not, so one list serves visitors that read and visitors that fill. A
    // field without a line here is invisible to them, though operator== still compares it, so a
    // new field needs both its declaration and its visit.
    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("fixture_source_vertices", self.fixture_source_vertices);
        visit("fixture_neurons", self.fixture_neurons);
        visit("fixture_axons", self.fixture_axons);
        visit("fixture_signal_pool", self.fixture_signal_pool);
        visit("active_signal_quads", self.active_signal_quads);
        visit("projected_axons", self.projected_axons);
        visit("static_axon_path_count", self.static_axon_path_count);
        visit("static_path_curve_count", self.static_path_curve_count);
        visit("static_neuron_quad_count", self.static_neuron_quad_count);
        visit("static_cache_misses", self.static_cache_misses);
        visit("quadratic_segments", self.quadratic_segments);
        visit("line_segments", self.line_segments);
        visit("max_fit_error_px", self.max_fit_error_px);
        visit("fit_tolerance_px", self.fit_tolerance_px);
    }
    // The two float members are compared exactly, and a NaN in either makes a record unequal even
    // to itself.
    bool operator==(const MemoryGeometryEvidence&) const = default;
};

// Frame timing of the active phase. The percentile, count and coverage come from the same interval
// list; the cache counters are copied from the paint snapshot.
struct MemoryTimingEvidence {
    static constexpr std::string_view RECORD_NAME = "MemoryTimingEvidence";
    std::optional<double> active_frame_p95_ms;
    // The number of intervals between frames, which is what the percentile and the coverage are
    // taken over.
    uint64_t active_frame_sample_count = 0;
    // The sum of the intervals, empty when there were none, so that "nothing measured" differs
    // from a measured 0.
    std::optional<double> active_frame_coverage_ms;
    uint64_t active_render_cache_hits = 0;
    uint64_t active_render_cache_misses = 0;

    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("active_frame_p95_ms", self.active_frame_p95_ms);
        visit("active_frame_sample_count", self.active_frame_sample_count);
        visit("active_frame_coverage_ms", self.active_frame_coverage_ms);
        visit("active_render_cache_hits", self.active_render_cache_hits);
        visit("active_render_cache_misses", self.active_render_cache_misses);
    }
    bool operator==(const MemoryTimingEvidence&) const = default;
};

// Holds requirements beside observations. make fills the required seconds, interval and minimum
// samples; from_measurements adds what the run did. A report from failure therefore has the
// requirements with its observations still zero.
struct MemoryWorkloadEvidence {
    static constexpr std::string_view RECORD_NAME = "MemoryWorkloadEvidence";
    uint64_t active_seconds_required = 0;
    uint64_t active_sample_interval_ms = 0;
    uint64_t minimum_active_samples = 0;
    uint64_t active_sample_count = 0;
    uint64_t active_published_snapshots = 0;
    uint64_t active_dropped_snapshots = 0;
    uint64_t scripted_action_count = 0;
    // finish_memory_probe passes the length of its unexpected-input list, so this matches the
    // number of input lines it prints.
    uint64_t unexpected_input_count = 0;
    // Either 0 or ACTIVE_SIGNAL_QUADS in a report from from_measurements; it is not worked out
    // from the values in the samples below.
    uint64_t active_signal_quad_count = 0;
    std::vector<uint64_t> active_signal_quad_samples;

    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("active_seconds_required", self.active_seconds_required);
        visit("active_sample_interval_ms", self.active_sample_interval_ms);
        visit("minimum_active_samples", self.minimum_active_samples);
        visit("active_sample_count", self.active_sample_count);
        visit("active_published_snapshots", self.active_published_snapshots);
        visit("active_dropped_snapshots", self.active_dropped_snapshots);
        visit("scripted_action_count", self.scripted_action_count);
        visit("unexpected_input_count", self.unexpected_input_count);
        visit("active_signal_quad_count", self.active_signal_quad_count);
        visit("active_signal_quad_samples", self.active_signal_quad_samples);
    }
    bool operator==(const MemoryWorkloadEvidence&) const = default;
};

// The two limits have their constants as defaults, so even a report without any restore carries
// them. make leaves this record untouched.
struct MemoryRestoreEvidence {
    static constexpr std::string_view RECORD_NAME = "MemoryRestoreEvidence";
    uint64_t cycles_required = RESTORE_CYCLES;
    double latency_limit_ms = RESTORE_LATENCY_LIMIT_MS;
    // Moved in from the run as given; neither this list nor stages is cut or padded to
    // cycles_required.
    std::vector<double> latencies_ms;
    std::vector<metrics::RestoreStageEvidence> stages;

    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("cycles_required", self.cycles_required);
        visit("latency_limit_ms", self.latency_limit_ms);
        visit("latencies_ms", self.latencies_ms);
        visit("stages", self.stages);
    }
    bool operator==(const MemoryRestoreEvidence&) const = default;
};

// The whole report as one value. It begins as a passing report without evidence, so code that
// builds one must set status, exit_code and failures together, as failure and from_measurements
// do.
struct MemoryProbeNativeReport {
    static constexpr std::string_view RECORD_NAME = "MemoryProbeNativeReport";
    // An owned string and not the constant itself, so a parsed report can hold whatever version
    // its text gave.
    std::string report_version { NATIVE_REPORT_VERSION };
    // make, failure and from_measurements leave this and feeds_renderer_gate at their defaults,
    // whatever the verdict.
    bool non_certifying = true;
    bool feeds_renderer_gate = false;
    MemoryProbeProfile profile = MemoryProbeProfile::Short;
    uint32_t process_id = 0;
    MemoryProbeStatus status = MemoryProbeStatus::Ok;
    // Goes with status: 0 with Ok, 2 with Fail for broken evidence rules, 4 with Fail for a
    // runtime failure. A failed write is not recorded here, only in MemoryProbeFinish.
    int32_t exit_code = 0;
    // Empty exactly when status is Ok in reports from the three builders below. A runtime failure
    // leaves one entry, while broken evidence rules may leave several.
    std::vector<std::string> failures;
    // This and the three times after it stay empty in reports from make and failure, since those
    // have no phase timings to copy.
    std::optional<double> ready_ms;
    std::optional<double> active_start_ms;
    std::optional<double> active_end_ms;
    std::optional<double> active_duration_ms;
    std::vector<metrics::WindowObservation> viewport;
    std::vector<MemoryCheckpoint> checkpoints;
    MemoryGeometryEvidence geometry;
    MemoryTimingEvidence timing;
    MemoryWorkloadEvidence workload;
    MemoryRestoreEvidence restore;

    /// OK with exit code 0 and no evidence.
    static MemoryProbeNativeReport make(MemoryProbeProfile profile, uint32_t process_id);
    /// FAIL with exit code 4 and `reason` its only failure.
    static MemoryProbeNativeReport failure(
        MemoryProbeProfile profile, uint32_t process_id, std::string reason);
    /// The finished report of a run; a runtime failure or the recorded run error wins over the evidence.
    static MemoryProbeNativeReport from_measurements(MemoryProbeProfile profile,
        const metrics::PhaseTimings& phases, const benchmark::PaintSnapshot& paint,
        uint64_t active_published_snapshots, uint64_t active_dropped_snapshots,
        uint64_t scripted_action_count, uint64_t unexpected_input_count,
        std::vector<metrics::WindowObservation> viewport, std::vector<double> restore_latencies,
        std::vector<metrics::RestoreStageEvidence> restore_stages, std::vector<MemoryCheckpoint> checkpoints,
        MemoryGeometryEvidence geometry, std::optional<std::string> runtime_failure);

    /// Every rule the evidence breaks, in rule order; empty when it is complete.
    std::vector<std::string> evidence_failures() const;
    /// The rules every native report keeps, before it is written and after it is read.
    Result<void> validate_contract() const;

    // Gives the indented layout and does not check the contract; write_memory_probe_native_report
    // does that before calling it.
    Result<std::string> to_json_text() const;
    // Does not call validate_contract itself, so a caller that needs the contract kept must ask
    // for it on the result.
    static Result<MemoryProbeNativeReport> parse(std::string_view text);

    // geometry, timing, workload and restore are each visited as one member; their own members
    // functions list what is inside.
    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("report_version", self.report_version);
        visit("non_certifying", self.non_certifying);
        visit("feeds_renderer_gate", self.feeds_renderer_gate);
        visit("profile", self.profile);
        visit("process_id", self.process_id);
        visit("status", self.status);
        visit("exit_code", self.exit_code);
        visit("failures", self.failures);
        visit("ready_ms", self.ready_ms);
        visit("active_start_ms", self.active_start_ms);
        visit("active_end_ms", self.active_end_ms);
        visit("active_duration_ms", self.active_duration_ms);
        visit("viewport", self.viewport);
        visit("checkpoints", self.checkpoints);
        visit("geometry", self.geometry);
        visit("timing", self.timing);
        visit("workload", self.workload);
        visit("restore", self.restore);
    }
    bool operator==(const MemoryProbeNativeReport&) const = default;
};

/// Validates the report's contract, then writes it: its folder created, the file created or truncated.
Result<void> write_memory_probe_native_report(
    const std::filesystem::path& path, const MemoryProbeNativeReport& report);

/// The checkpoint labels a run of `profile` records, in order (20 for "short", 25 for "soak").
std::vector<std::string> expected_checkpoint_labels(MemoryProbeProfile profile);
/// The window observations every memory-probe run takes, in order.
std::vector<std::string> expected_viewport_labels();

} // namespace memory

namespace memory {

// Becomes the report's only failure, with exit code 4, when it is used.
inline constexpr std::string_view GEOMETRY_MISSING
    = "memory probe finalized before static geometry was available";

/// The end of a memory probe: the unexpected-input lines, the report written, its failure and status
/// lines and the exit code. A run that ended before the static geometry existed fails with
/// `GEOMETRY_MISSING` unless it already failed otherwise.
struct MemoryProbeFinish {
    // Starts at the failure code, so a finish that was never filled in does not read as success.
    int32_t exit_code = 4;
    // Unexpected inputs come first, in the order they were observed, then the write error if there
    // was one.
    std::vector<std::string> error_lines;
    std::string status_line;
};
// The lists are taken by value and moved into the report, so a caller done with them should pass
// them with std::move. path is where the report is written; shown_path is only printed in the
// status line and may differ from it.
MemoryProbeFinish finish_memory_probe(MemoryProbeProfile profile, const metrics::PhaseTimings& phases,
    const benchmark::PaintSnapshot& paint, uint64_t active_published_snapshots,
    uint64_t active_dropped_snapshots, uint64_t scripted_action_count,
    const std::vector<metrics::BenchmarkInputObservation>& unexpected_inputs,
    std::vector<metrics::WindowObservation> viewport, std::vector<double> restore_latencies,
    std::vector<metrics::RestoreStageEvidence> restore_stages, std::vector<MemoryCheckpoint> checkpoints,
    std::optional<MemoryGeometryEvidence> geometry, std::optional<std::string> runtime_error,
    const std::filesystem::path& path, std::string_view shown_path);

} // namespace memory
