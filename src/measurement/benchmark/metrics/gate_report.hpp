// The renderer gate report "renderer-gate.v3": the record tree a benchmark run writes, its assembly from
// a run's measurements, its evaluation against the gate, and the merge of the outside wrapper's samples.
#pragma once

#include "brain/fixture/fixture.hpp"
#include "measurement/benchmark/metrics/evidence.hpp"
#include "measurement/benchmark/system_info/system_info.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace metrics {

inline constexpr std::string_view GATE_REPORT_VERSION = "renderer-gate.v3";

// Unverified means that no limit was broken but some evidence is absent or the device can't
// certify the result; it is not a mild failure. A new value needs a case in both name functions
// and an entry in read_enum's list.
enum class GateStatus : uint8_t { Pass, Fail, Unverified };

/// "PASS", "FAIL", "UNVERIFIED".
std::string_view json_name(GateStatus status);
/// "Pass", "Fail", "Unverified".
std::string_view display_name(GateStatus status);
// Writes the status as its json_name text, not as a number.
platform::json::Value json_of(GateStatus status);
// The inverse of json_of: accepts only the three upper-case names. Any other text is an error that
// quotes it, and `out` keeps its value.
Result<void> read_enum(platform::json::Reader reader, GateStatus& out);

// The fixture parameters that a report carries along. evaluate() doesn't read them, so changing
// one alters the record but not the verdict.
struct FixtureSettings {
    static constexpr std::string_view RECORD_NAME = "FixtureSettings";
    fixture::FixtureCounts counts;
    uint64_t seed = 0xCAFEC0FFE;
    float axon_distance = 8.0f;
    uint64_t max_connections_per_neuron = 4;
    uint64_t curve_samples_per_axon = 9;
    float normalized_camera_distance = 3.0f;
    // A fixed array of five: the number of presets is part of the type, only their names can vary.
    std::array<std::string, 5> active_presets { "visual", "auditory", "language", "attention", "global" };

    // Passes each setting with its name to the visitor; nested records such as `counts` are handed
    // over whole, and it is up to the visitor to descend into them.
    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("counts", self.counts);
        visit("seed", self.seed);
        visit("axon_distance", self.axon_distance);
        visit("max_connections_per_neuron", self.max_connections_per_neuron);
        visit("curve_samples_per_axon", self.curve_samples_per_axon);
        visit("normalized_camera_distance", self.normalized_camera_distance);
        visit("active_presets", self.active_presets);
    }
    bool operator==(const FixtureSettings&) const = default;
};

/// Milliseconds since the run's start; absent when the run never reached the mark.
struct PhaseTimings {
    static constexpr std::string_view RECORD_NAME = "PhaseTimings";
    std::optional<double> ready_ms;
    std::optional<double> warmup_start_ms;
    std::optional<double> warmup_end_ms;
    // With `active_end_ms` this gives the Active phase's length through active_duration, which
    // needs both marks and an end that is not before the start.
    std::optional<double> active_start_ms;
    std::optional<double> active_end_ms;
    std::optional<double> replay_start_ms;
    std::optional<double> replay_end_ms;
    std::optional<double> minimize_start_ms;
    std::optional<double> restore_paint_ms;
    std::optional<double> idle_start_ms;
    std::optional<double> idle_end_ms;
    std::optional<double> report_written_ms;

    // Absent marks are visited too, as empty optionals, so the visitor decides how absence is
    // represented.
    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("ready_ms", self.ready_ms);
        visit("warmup_start_ms", self.warmup_start_ms);
        visit("warmup_end_ms", self.warmup_end_ms);
        visit("active_start_ms", self.active_start_ms);
        visit("active_end_ms", self.active_end_ms);
        visit("replay_start_ms", self.replay_start_ms);
        visit("replay_end_ms", self.replay_end_ms);
        visit("minimize_start_ms", self.minimize_start_ms);
        visit("restore_paint_ms", self.restore_paint_ms);
        visit("idle_start_ms", self.idle_start_ms);
        visit("idle_end_ms", self.idle_end_ms);
        visit("report_written_ms", self.report_written_ms);
    }
    bool operator==(const PhaseTimings&) const = default;
};

// The condensed figures that evaluate() judges. Optional fields tell "not measured" from a real
// value and become unverifiable reasons when the gate needs them; the evidence flags start as
// false, so a check nobody filled in fails instead of passing unnoticed.
struct PerformanceSummary {
    static constexpr std::string_view RECORD_NAME = "PerformanceSummary";
    // Taken from the wrapper's ready time when its sampling is attached; at most 2000 passes.
    std::optional<double> startup_ms;
    // Recorded for information: the gate sets limits on p95, p99 and the maximum, not on the
    // median.
    std::optional<double> frame_p50_ms;
    std::optional<double> frame_p95_ms;
    std::optional<double> frame_p99_ms;
    std::optional<double> frame_max_ms;
    // The gate's minimum is 30; an average of exactly 30 passes.
    std::optional<double> average_fps;
    // The three render timings from here to `static_build_p95_ms` are reported without a limit of
    // their own.
    std::optional<double> render_snapshot_p95_ms;
    std::optional<double> render_draw_p95_ms;
    std::optional<double> static_build_p95_ms;
    // The gate wants at least one hit and no miss at all during the Active phase. It reads these
    // two fields, not the counters of the same name in RawEvidence.
    uint64_t active_render_cache_hits = 0;
    uint64_t active_render_cache_misses = 0;
    // At least 59500 is required, and the value must agree with `active_frame_coverage_ms` to
    // within 250.
    std::optional<double> active_phase_duration_ms;
    std::optional<double> active_frame_coverage_ms;
    // Fewer than 1000 intervals fail, whatever the percentiles say, so a handful of fast frames
    // can't pass the gate.
    uint64_t active_frame_sample_count = 0;
    std::optional<double> worker_step_p95_ms;
    std::optional<double> snapshot_copy_p95_ms;
    uint64_t dropped_frame_snapshots = 0;
    uint64_t published_frame_snapshots = 0;
    // A percentage, not a fraction: the limit of 5 means five percent, so 0.05 here would stand
    // for far less.
    std::optional<double> dropped_frame_percent;
    // Filled from the wrapper's sampling together with the idle CPU figure. The memory limit of
    // 200 is inclusive, the CPU limit of 2 exclusive.
    std::optional<double> peak_active_rss_mb;
    std::optional<double> normalized_idle_cpu_percent;
    std::optional<double> input_latency_p95_ms;
    std::optional<double> restore_latency_ms;
    bool restore_no_time_jump = false;
    // evaluate() trusts this flag and doesn't look at `raw.restore_stage` itself; the rules for
    // valid evidence are in restore_stage_is_valid.
    bool restore_evidence_valid = false;
    uint64_t restore_qualifying_paint_count = 0;
    // Both this and `signal_released` must be nonzero; one without the other fails.
    uint64_t signal_fired = 0;
    uint64_t signal_released = 0;
    // Must be exactly 2048, neither a minimum nor a maximum.
    uint64_t visible_signal_quads = 0;
    // Appears only in the failure text; the verdict depends on the flag that follows. The stimulus
    // pair below works the same way.
    uint64_t active_running_paint_count = 0;
    bool active_running_paints_valid = false;
    uint64_t active_stimulus_paint_count = 0;
    bool active_stimulus_paints_valid = false;
    // Exactly 10 is required. Determinism is a separate flag, so ten passed cycles with differing
    // digests still fail.
    uint64_t reset_replay_passed = 0;
    bool reset_replay_deterministic = false;
    bool five_stimuli_observed = false;
    bool interaction_sources_observed = false;
    // Suspension and resume must both be seen; either one missing gives the same single failure.
    bool lifecycle_suspend_observed = false;
    bool lifecycle_resume_observed = false;
    // Must be zero. It is judged in addition to the separate raw idle counters, so recurring idle
    // work can produce more than one failure.
    std::optional<uint64_t> idle_recurring_invalidations;
    bool benchmark_window_valid = false;
    // Serves the failure text only: a run with the right number of actions still fails when
    // `scripted_actions_valid` is false.
    uint64_t scripted_action_count = 0;
    bool scripted_actions_valid = false;
    uint64_t unexpected_input_count = 0;
    // Bytes divided by 1048576 where runtime_error fills it; the gate allows up to 60.
    std::optional<double> binary_size_mb;
    // Three states: absent is unverifiable, false fails, true passes. The same goes for
    // `node_absent`.
    std::optional<bool> offline_network_blocked;
    std::optional<bool> node_absent;

    // A figure added to the summary must be listed here too; otherwise evaluate() could judge it
    // while visitors never see it.
    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("startup_ms", self.startup_ms);
        visit("frame_p50_ms", self.frame_p50_ms);
        visit("frame_p95_ms", self.frame_p95_ms);
        visit("frame_p99_ms", self.frame_p99_ms);
        visit("frame_max_ms", self.frame_max_ms);
        visit("average_fps", self.average_fps);
        visit("render_snapshot_p95_ms", self.render_snapshot_p95_ms);
        visit("render_draw_p95_ms", self.render_draw_p95_ms);
        visit("static_build_p95_ms", self.static_build_p95_ms);
        visit("active_render_cache_hits", self.active_render_cache_hits);
        visit("active_render_cache_misses", self.active_render_cache_misses);
        visit("active_phase_duration_ms", self.active_phase_duration_ms);
        visit("active_frame_coverage_ms", self.active_frame_coverage_ms);
        visit("active_frame_sample_count", self.active_frame_sample_count);
        visit("worker_step_p95_ms", self.worker_step_p95_ms);
        visit("snapshot_copy_p95_ms", self.snapshot_copy_p95_ms);
        visit("dropped_frame_snapshots", self.dropped_frame_snapshots);
        visit("published_frame_snapshots", self.published_frame_snapshots);
        visit("dropped_frame_percent", self.dropped_frame_percent);
        visit("peak_active_rss_mb", self.peak_active_rss_mb);
        visit("normalized_idle_cpu_percent", self.normalized_idle_cpu_percent);
        visit("input_latency_p95_ms", self.input_latency_p95_ms);
        visit("restore_latency_ms", self.restore_latency_ms);
        visit("restore_no_time_jump", self.restore_no_time_jump);
        visit("restore_evidence_valid", self.restore_evidence_valid);
        visit("restore_qualifying_paint_count", self.restore_qualifying_paint_count);
        visit("signal_fired", self.signal_fired);
        visit("signal_released", self.signal_released);
        visit("visible_signal_quads", self.visible_signal_quads);
        visit("active_running_paint_count", self.active_running_paint_count);
        visit("active_running_paints_valid", self.active_running_paints_valid);
        visit("active_stimulus_paint_count", self.active_stimulus_paint_count);
        visit("active_stimulus_paints_valid", self.active_stimulus_paints_valid);
        visit("reset_replay_passed", self.reset_replay_passed);
        visit("reset_replay_deterministic", self.reset_replay_deterministic);
        visit("five_stimuli_observed", self.five_stimuli_observed);
        visit("interaction_sources_observed", self.interaction_sources_observed);
        visit("lifecycle_suspend_observed", self.lifecycle_suspend_observed);
        visit("lifecycle_resume_observed", self.lifecycle_resume_observed);
        visit("idle_recurring_invalidations", self.idle_recurring_invalidations);
        visit("benchmark_window_valid", self.benchmark_window_valid);
        visit("scripted_action_count", self.scripted_action_count);
        visit("scripted_actions_valid", self.scripted_actions_valid);
        visit("unexpected_input_count", self.unexpected_input_count);
        visit("binary_size_mb", self.binary_size_mb);
        visit("offline_network_blocked", self.offline_network_blocked);
        visit("node_absent", self.node_absent);
    }
    bool operator==(const PerformanceSummary&) const = default;
};

// The measurements behind the summary, kept in full so that a verdict can be traced back.
// evaluate() reads only three fields here directly, the idle paint, worker and polling counters;
// the rest reaches it through PerformanceSummary.
struct RawEvidence {
    static constexpr std::string_view RECORD_NAME = "RawEvidence";
    std::vector<double> active_frame_intervals_ms;
    std::vector<double> active_render_snapshot_ms;
    std::vector<double> active_render_draw_ms;
    std::vector<double> active_static_build_ms;
    std::vector<double> worker_step_ms;
    std::vector<double> snapshot_copy_ms;
    std::vector<double> input_response_latency_ms;
    std::vector<std::string> input_sources_observed;
    std::vector<std::string> preset_ids_observed;
    std::vector<bool> reset_replay_results;
    std::vector<std::string> reset_replay_digests;
    std::vector<uint64_t> reset_replay_ticks;
    std::vector<std::string> lifecycle_events;
    std::vector<uint64_t> active_signal_samples;
    std::vector<uint64_t> painted_signal_quads_samples;
    std::vector<uint64_t> active_stimulus_paint_quads_samples;
    std::vector<uint64_t> fired_samples;
    std::vector<uint64_t> released_samples;
    // Absent means the idle phase was not measured for this and gives an unverifiable reason; a
    // measured value other than zero is a failure. `idle_worker_publications` follows the same
    // rule.
    std::optional<uint64_t> idle_paint_invalidations;
    std::optional<uint64_t> idle_worker_publications;
    // In checkpoint order: benchmark_window_is_valid compares by position and doesn't sort.
    std::vector<WindowObservation> window_observations;
    std::vector<BenchmarkInputObservation> accepted_actions;
    std::vector<BenchmarkInputObservation> unexpected_inputs;
    uint64_t poll_notifications = 0;
    // Unlike the two optional idle counters above, this one can't be absent; its default of zero
    // passes. `poll_notifications` itself is not judged.
    uint64_t idle_poll_notifications = 0;
    uint64_t active_render_cache_hits = 0;
    uint64_t active_render_cache_misses = 0;
    uint64_t published_snapshots = 0;
    uint64_t dropped_snapshots = 0;
    // Always present as a record, but its fields start empty, so an unfilled one is rejected by
    // restore_stage_is_valid.
    RestoreStageEvidence restore_stage;

    // The lists are visited whole and in recorded order; an empty list is still visited under its
    // name.
    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("active_frame_intervals_ms", self.active_frame_intervals_ms);
        visit("active_render_snapshot_ms", self.active_render_snapshot_ms);
        visit("active_render_draw_ms", self.active_render_draw_ms);
        visit("active_static_build_ms", self.active_static_build_ms);
        visit("worker_step_ms", self.worker_step_ms);
        visit("snapshot_copy_ms", self.snapshot_copy_ms);
        visit("input_response_latency_ms", self.input_response_latency_ms);
        visit("input_sources_observed", self.input_sources_observed);
        visit("preset_ids_observed", self.preset_ids_observed);
        visit("reset_replay_results", self.reset_replay_results);
        visit("reset_replay_digests", self.reset_replay_digests);
        visit("reset_replay_ticks", self.reset_replay_ticks);
        visit("lifecycle_events", self.lifecycle_events);
        visit("active_signal_samples", self.active_signal_samples);
        visit("painted_signal_quads_samples", self.painted_signal_quads_samples);
        visit("active_stimulus_paint_quads_samples", self.active_stimulus_paint_quads_samples);
        visit("fired_samples", self.fired_samples);
        visit("released_samples", self.released_samples);
        visit("idle_paint_invalidations", self.idle_paint_invalidations);
        visit("idle_worker_publications", self.idle_worker_publications);
        visit("window_observations", self.window_observations);
        visit("accepted_actions", self.accepted_actions);
        visit("unexpected_inputs", self.unexpected_inputs);
        visit("poll_notifications", self.poll_notifications);
        visit("idle_poll_notifications", self.idle_poll_notifications);
        visit("active_render_cache_hits", self.active_render_cache_hits);
        visit("active_render_cache_misses", self.active_render_cache_misses);
        visit("published_snapshots", self.published_snapshots);
        visit("dropped_snapshots", self.dropped_snapshots);
        visit("restore_stage", self.restore_stage);
    }
    bool operator==(const RawEvidence&) const = default;
};

/// What run finalisation hands to the assembly.
struct GateMeasurements {
    system_info::SystemInfo system;
    // Bytes here, megabytes in the summary. Optional so that an unreadable size stays distinct
    // from an empty file.
    std::optional<uint64_t> binary_size_bytes;
    PhaseTimings phases;
    RawEvidence raw;
    std::optional<double> restore_latency_ms;
    std::string git_commit;
    std::string binary_sha256;
    std::string obj_sha256;
    fixture::FixtureCounts counts;
    // Starts as false, which the gate counts as a time jump; it has to be set once continuity is
    // established.
    bool restore_no_time_jump = false;
};

// One step of the script. The binding is a plain string here but optional in
// BenchmarkInputObservation, so a comparison of the two has to deal with an absent binding.
struct ExpectedAction {
    std::string phase;
    std::string action;
    std::string binding;
};

/// The 104 scripted actions a benchmark run must accept, in order.
const std::vector<ExpectedAction>& expected_scripted_actions();

// The root of the record tree. The verdict fields are derived from `performance`, `raw` and
// `system`; after changing any of these, call evaluate(), or status, exit code and lists go on
// describing the old values.
struct GateReport {
    static constexpr std::string_view RECORD_NAME = "GateReport";
    std::string report_version { GATE_REPORT_VERSION };
    // A fresh report is Unverified with exit code 3, the same pair evaluate() uses for missing
    // evidence, so a report nobody judged can't be taken for a pass.
    GateStatus status = GateStatus::Unverified;
    int32_t exit_code = 3;
    // In the order of the gate's checks, whereas `unverifiable_reasons` is sorted and free of
    // duplicates after evaluation.
    std::vector<std::string> failures;
    std::vector<std::string> unverifiable_reasons;
    std::string git_commit;
    std::string binary_sha256;
    std::string obj_sha256;
    FixtureSettings fixture;
    system_info::SystemInfo system;
    PhaseTimings phases;
    PerformanceSummary performance;
    RawEvidence raw;
    // Absent until attach_wrapper_sampling stores it. evaluate() doesn't read it, since the
    // figures it needs have been copied into `performance`.
    std::optional<WrapperSampling> wrapper_sampling;

    /// The evaluated report of a finished run. Never fails.
    static GateReport from_measurements(GateMeasurements measurements);
    /// The report of a run that could not take place: FAIL with exit code 4, not evaluated.
    static GateReport runtime_error(std::string message, system_info::SystemInfo system,
        std::string git_commit, std::string binary_sha256, std::optional<uint64_t> binary_size_bytes,
        std::string obj_sha256);

    /// Judges the report against the gate: rewrites failures, reasons, status and exit code.
    void evaluate();
    /// Merges the wrapper's results and evaluates again.
    void attach_wrapper_sampling(WrapperSampling sampling);

    /// The pretty JSON text.
    Result<std::string> to_json_text() const;
    /// One report read strictly from JSON text.
    static Result<GateReport> parse(std::string_view text);

    // The verdict fields are visited like the measurements, so a report filled through this list
    // takes its status as given and isn't judged again by that alone.
    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("report_version", self.report_version);
        visit("status", self.status);
        visit("exit_code", self.exit_code);
        visit("failures", self.failures);
        visit("unverifiable_reasons", self.unverifiable_reasons);
        visit("git_commit", self.git_commit);
        visit("binary_sha256", self.binary_sha256);
        visit("obj_sha256", self.obj_sha256);
        visit("fixture", self.fixture);
        visit("system", self.system);
        visit("phases", self.phases);
        visit("performance", self.performance);
        visit("raw", self.raw);
        visit("wrapper_sampling", self.wrapper_sampling);
    }
};

// The measurement functions the report builders share.

/// The samples that are finite and not negative, in order.
std::vector<double> finite_values(const std::vector<double>& samples);
/// Nearest-rank percentile of the usable samples; none when there are none.
std::optional<double> percentile(const std::vector<double>& samples, double p);
// True only for complete evidence in the right order with exactly one qualifying paint; an empty
// record is false.
bool restore_stage_is_valid(const RestoreStageEvidence& evidence);
// True only for the seven expected checkpoints in order, with rising times, a 1280x720 size and
// one unchanging scale; an empty list is false.
bool benchmark_window_is_valid(const std::vector<WindowObservation>& observations);
/// Finite and not negative.
bool is_usable(double value);
/// The Active phase's length: both marks present and their difference usable.
std::optional<double> active_duration(const PhaseTimings& phases);

/// Absent: "{label} evidence is unavailable" to `unverifiable`; above `limit`: the exceeds sentence to
/// `failures`.
void require_max(std::vector<std::string>& failures, std::vector<std::string>& unverifiable,
    std::string_view label, std::optional<double> value, std::string_view unit, double limit);
// The counterpart of require_max for lower limits: a value below `limit` adds the "is below"
// sentence, one equal to it adds nothing. Absent values are treated the same way in both.
void require_min(std::vector<std::string>& failures, std::vector<std::string>& unverifiable,
    std::string_view label, std::optional<double> value, std::string_view unit, double limit);

} // namespace metrics
