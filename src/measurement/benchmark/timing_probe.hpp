// The timing probe's report "renderer-timing-probe.v1", and the two small checks that offline
// finalisation shares with it.
#pragma once

#include "measurement/benchmark/metrics/evidence.hpp"
#include "measurement/benchmark/metrics/gate_report.hpp"
#include "measurement/benchmark/paint_snapshot.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace benchmark {

// Has two spellings: display_name for console text, and json_of with read_enum for the report
// file.
enum class TimingProbeStatus : uint8_t { Ok, Fail };

/// "Ok" or "Fail".
std::string_view display_name(TimingProbeStatus status);
// Gives "OK" or "FAIL", the upper-case form that read_enum takes back.
platform::json::Value json_of(TimingProbeStatus status);
// Sets out only on success; text other than "OK" or "FAIL" is an error.
Result<void> read_enum(platform::json::Reader reader, TimingProbeStatus& out);

// Both the measurements and the verdict on them. A default-made report already says Ok with exit
// code 0, so build it through from_measurements, which sets the failures, the exit code and the
// status together.
struct TimingProbeReport {
    static constexpr std::string_view RECORD_NAME = "TimingProbeReport";
    // Written into the file as the format's name, and the tests compare the exact text.
    std::string report_version { "renderer-timing-probe.v1" };
    bool non_certifying = true;
    TimingProbeStatus status = TimingProbeStatus::Ok;
    // 0 when all checks pass, 2 when at least one fails, 4 when an error took the place of the
    // checks.
    int32_t exit_code = 0;
    // Empty exactly when from_measurements sets the status to Ok. After an error it holds that one
    // message alone.
    std::vector<std::string> failures;
    // Reported for the reader of the file. The check compares against its own literal of 9900 ms,
    // so changing this value alone does not change what passes.
    uint64_t active_seconds_required = 10;
    std::optional<double> active_duration_ms;
    std::optional<double> active_frame_p95_ms;
    // The length of active_frame_intervals_ms, stored so that the file states it directly.
    uint64_t active_frame_sample_count = 0;
    // Sum of all intervals, empty when there are none. It must lie within 250 ms of
    // active_duration_ms.
    std::optional<double> active_frame_coverage_ms;
    std::vector<double> active_frame_intervals_ms;
    std::vector<double> active_render_snapshot_ms;
    std::vector<double> active_render_draw_ms;
    std::vector<double> active_static_build_ms;
    uint64_t active_render_cache_hits = 0;
    uint64_t active_render_cache_misses = 0;
    // One differing entry is enough to fail the run, as each must be 2048.
    std::vector<uint64_t> active_signal_quad_samples;
    uint64_t active_published_frame_snapshots = 0;
    uint64_t active_dropped_frame_snapshots = 0;
    // Dropped * 100 / published, empty when nothing was published; 40 of 600 gives 6.67, above the
    // limit of 5.
    std::optional<double> active_dropped_frame_percent;
    // Like the latency limit below, this only states the rule in the file; timing_checks holds its
    // own 5 and 100.
    uint64_t restore_cycles_required = 5;
    double restore_latency_limit_ms = 100.0;
    // Index 0 is cycle 1 in the failure sentences, and the same holds for restore_stages.
    std::vector<double> restore_latencies_ms;
    std::vector<metrics::RestoreStageEvidence> restore_stages;

    /// Never fails: a runtime error, or the snapshot's last error, hides every check (exit code 4).
    static TimingProbeReport from_measurements(const metrics::PhaseTimings& phases,
        const PaintSnapshot& snapshot, uint64_t published, uint64_t dropped,
        std::vector<double> restore_latencies, std::vector<metrics::RestoreStageEvidence> restore_stages,
        std::optional<std::string> runtime_error);

    // The single list of the record's keys, visited in the order they appear in the JSON. Self is
    // deduced, so the same list serves a const report being written and a mutable one. A new field
    // must be added here to reach the file, and renaming or reordering an entry changes the text
    // that the tests compare.
    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("report_version", self.report_version);
        visit("non_certifying", self.non_certifying);
        visit("status", self.status);
        visit("exit_code", self.exit_code);
        visit("failures", self.failures);
        visit("active_seconds_required", self.active_seconds_required);
        visit("active_duration_ms", self.active_duration_ms);
        visit("active_frame_p95_ms", self.active_frame_p95_ms);
        visit("active_frame_sample_count", self.active_frame_sample_count);
        visit("active_frame_coverage_ms", self.active_frame_coverage_ms);
        visit("active_frame_intervals_ms", self.active_frame_intervals_ms);
        visit("active_render_snapshot_ms", self.active_render_snapshot_ms);
        visit("active_render_draw_ms", self.active_render_draw_ms);
        visit("active_static_build_ms", self.active_static_build_ms);
        visit("active_render_cache_hits", self.active_render_cache_hits);
        visit("active_render_cache_misses", self.active_render_cache_misses);
        visit("active_signal_quad_samples", self.active_signal_quad_samples);
        visit("active_published_frame_snapshots", self.active_published_frame_snapshots);
        visit("active_dropped_frame_snapshots", self.active_dropped_frame_snapshots);
        visit("active_dropped_frame_percent", self.active_dropped_frame_percent);
        visit("restore_cycles_required", self.restore_cycles_required);
        visit("restore_latency_limit_ms", self.restore_latency_limit_ms);
        visit("restore_latencies_ms", self.restore_latencies_ms);
        visit("restore_stages", self.restore_stages);
    }
};

// Writes pretty JSON and creates missing parent folders. When a folder cannot be made, the error
// starts with "create benchmark directory" and its path.
Result<void> write_timing_probe_report(const std::filesystem::path& path, const TimingProbeReport& report);

/// Writes a gate report: pretty JSON, its folder created, the file created or truncated.
Result<void> write_report(const std::filesystem::path& path, const metrics::GateReport& report);

/// The wrapper samples of one phase's window, both ends included, refused unless they cover the phase.
Result<std::vector<std::reference_wrapper<const metrics::ProcessSample>>> phase_samples(
    std::string_view label, const std::vector<metrics::ProcessSample>& samples, double start_ms,
    double end_ms);

/// Refused when `actual` and `expected` are more than 5 ms apart.
Result<void> require_close(std::string_view label, double actual, double expected);

} // namespace benchmark
