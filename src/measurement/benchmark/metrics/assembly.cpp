// A finished run's measurements become an evaluated gate report.
#include "measurement/benchmark/metrics/gate_report.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace metrics {
namespace {

// The exact quad count each sampled paint must have; a single sample above or below it clears the
// matching paints-valid flag.
constexpr uint64_t SIGNAL_QUADS = 2048;

// The id becomes part of the expected action's name and the digit is the key binding expected with
// it.
struct Preset {
    std::string_view id;
    std::string_view digit;
};
// The order is part of the script: the active phase cycles through it by index, the reset cycles
// use the first entry and the lifecycle phase the last. Reordering it changes which recorded runs
// match.
constexpr std::array<Preset, 5> PRESETS = { { { "visual", "1" }, { "auditory", "2" }, { "language", "3" },
    { "attention", "4" }, { "global", "5" } } };

// For example, phase "active" with the third preset gives the action "stimulus:language" with
// binding "3".
ExpectedAction stimulus(std::string_view phase, const Preset& preset)
{
    return { std::string(phase), "stimulus:" + std::string(preset.id), std::string(preset.digit) };
}

uint64_t largest(const std::vector<uint64_t>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// True for an empty list, so callers that need evidence check the size or emptiness first.
bool all_equal(const std::vector<uint64_t>& values, uint64_t expected)
{
    return std::all_of(
        values.begin(), values.end(), [expected](uint64_t value) { return value == expected; });
}

bool contains(const std::vector<std::string>& values, std::string_view wanted)
{
    return std::find(values.begin(), values.end(), wanted) != values.end();
}

// Order, duplicates and additional values do not matter; one missing wanted value makes it false.
bool contains_all(const std::vector<std::string>& values, std::initializer_list<std::string_view> wanted)
{
    return std::all_of(
        wanted.begin(), wanted.end(), [&values](std::string_view w) { return contains(values, w); });
}

// Needs exactly ten digests and ten tick values, one for each reset cycle of the script. The
// digests are compared with the first one, not with a stored reference, and every tick value must
// be 0. The size check also keeps front() off an empty list.
bool replay_is_deterministic(const RawEvidence& raw)
{
    if (raw.reset_replay_digests.size() != 10 || raw.reset_replay_ticks.size() != 10)
        return false;
    const bool one_digest = std::all_of(raw.reset_replay_digests.begin(), raw.reset_replay_digests.end(),
        [&raw](const std::string& digest) { return digest == raw.reset_replay_digests.front(); });
    return one_digest && all_equal(raw.reset_replay_ticks, 0);
}

// Compares position by position, so a missing, additional or swapped action fails the whole
// script. Each action must also carry an elapsed time that is_usable accepts.
bool scripted_actions_match(const std::vector<BenchmarkInputObservation>& accepted)
{
    const std::vector<ExpectedAction>& expected = expected_scripted_actions();
    if (accepted.size() != expected.size())
        return false;
    for (size_t i = 0; i < accepted.size(); ++i) {
        const BenchmarkInputObservation& a = accepted[i];
        if (a.phase != expected[i].phase || a.action != expected[i].action || a.binding != expected[i].binding
            || !is_usable(a.elapsed_ms))
            return false;
    }
    return true;
}

} // namespace

const std::vector<ExpectedAction>& expected_scripted_actions()
{
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid for callers.
    static const std::vector<ExpectedAction> actions = [] {
        std::vector<ExpectedAction> list;
        list.push_back({ "warmup", "camera", "r" });
        for (int round = 0; round < 2; ++round) {
            for (const Preset& preset : PRESETS)
                list.push_back(stimulus("warmup", preset));
        }
        // Sixty stimuli are twelve full rounds of the five presets; k = 7 gives 7 % 5 = 2, the
        // language preset. The stimulus paint check in from_measurements expects the same 60, so
        // the two must change together.
        for (size_t k = 0; k < 60; ++k)
            list.push_back(stimulus("active", PRESETS[k % PRESETS.size()]));
        // Each cycle is reset, first preset, pause. With the 11 warmup and 60 active actions
        // before them and the 3 after them, these 30 bring the script to 104 actions.
        for (int cycle = 0; cycle < 10; ++cycle) {
            list.push_back({ "reset_replay", "reset", "ctrl-r" });
            list.push_back(stimulus("reset_replay", PRESETS[0]));
            list.push_back({ "reset_replay", "pause", "space" });
        }
        list.push_back({ "reset_replay", "reset", "ctrl-r" });
        list.push_back(stimulus("lifecycle", PRESETS[4]));
        list.push_back({ "lifecycle", "reset", "ctrl-r" });
        return list;
    }();
    return actions;
}

// Takes the measurements by value so that the strings and raw samples can be moved into the report
// once the summary has been computed from them.
GateReport GateReport::from_measurements(GateMeasurements m)
{
    GateReport report;
    PerformanceSummary& p = report.performance;
    // An alias of m.raw, not a copy: everything read through it must come before m.raw is moved
    // into the report near the end.
    const RawEvidence& raw = m.raw;

    // The percentiles, count, maximum, coverage and average rate all use this one filtered list,
    // so they describe the same frames.
    const std::vector<double> intervals = finite_values(raw.active_frame_intervals_ms);
    p.frame_p50_ms = percentile(intervals, 0.5);
    p.frame_p95_ms = percentile(intervals, 0.95);
    p.frame_p99_ms = percentile(intervals, 0.99);
    p.active_frame_sample_count = intervals.size();
    // Without samples there is no maximum to dereference and no mean to divide by, so these fields
    // keep their initial values.
    if (!intervals.empty()) {
        p.frame_max_ms = *std::max_element(intervals.begin(), intervals.end());
        double sum = 0;
        for (double interval : intervals)
            sum += interval;
        p.active_frame_coverage_ms = sum;
        // The rate comes from the mean interval, not from averaging each frame's rate: intervals
        // of 10, 20 and 30 ms have a mean of 20 ms and give 50 fps. A mean of zero sets no rate.
        const double mean = sum / double(intervals.size());
        if (mean > 0)
            p.average_fps = 1000.0 / mean;
    }
    p.render_snapshot_p95_ms = percentile(raw.active_render_snapshot_ms, 0.95);
    p.render_draw_p95_ms = percentile(raw.active_render_draw_ms, 0.95);
    p.static_build_p95_ms = percentile(raw.active_static_build_ms, 0.95);
    p.worker_step_p95_ms = percentile(raw.worker_step_ms, 0.95);
    p.snapshot_copy_p95_ms = percentile(raw.snapshot_copy_ms, 0.95);
    p.input_latency_p95_ms = percentile(raw.input_response_latency_ms, 0.95);

    p.active_phase_duration_ms = active_duration(m.phases);
    p.startup_ms = m.phases.ready_ms;

    p.dropped_frame_snapshots = raw.dropped_snapshots;
    p.published_frame_snapshots = raw.published_snapshots;
    // With nothing published the percentage stays unset instead of dividing by zero; 3 dropped
    // against 200 published gives 1.5.
    if (raw.published_snapshots != 0)
        p.dropped_frame_percent = double(raw.dropped_snapshots) * 100.0 / double(raw.published_snapshots);
    p.active_render_cache_hits = raw.active_render_cache_hits;
    p.active_render_cache_misses = raw.active_render_cache_misses;

    p.restore_latency_ms = m.restore_latency_ms;
    p.restore_no_time_jump = m.restore_no_time_jump;
    p.restore_evidence_valid = restore_stage_is_valid(raw.restore_stage);
    p.restore_qualifying_paint_count = raw.restore_stage.qualifying_paint_count;

    p.signal_fired = largest(raw.fired_samples);
    p.signal_released = largest(raw.released_samples);
    p.visible_signal_quads = largest(raw.painted_signal_quads_samples);
    p.active_running_paint_count = raw.painted_signal_quads_samples.size();
    // The emptiness check is needed because all_equal accepts an empty list, which would count a
    // run without paints as valid.
    p.active_running_paints_valid = !raw.painted_signal_quads_samples.empty()
        && all_equal(raw.painted_signal_quads_samples, SIGNAL_QUADS);
    p.active_stimulus_paint_count = raw.active_stimulus_paint_quads_samples.size();
    // One paint sample is required for each of the script's 60 active stimuli.
    p.active_stimulus_paints_valid = raw.active_stimulus_paint_quads_samples.size() == 60
        && all_equal(raw.active_stimulus_paint_quads_samples, SIGNAL_QUADS);

    p.reset_replay_passed
        = uint64_t(std::count(raw.reset_replay_results.begin(), raw.reset_replay_results.end(), true));
    p.reset_replay_deterministic = replay_is_deterministic(raw);
    p.five_stimuli_observed
        = contains_all(raw.preset_ids_observed, { "visual", "auditory", "language", "attention", "global" });
    p.interaction_sources_observed
        = contains_all(raw.input_sources_observed, { "stimulus", "pause", "camera" });
    p.lifecycle_suspend_observed = contains(raw.lifecycle_events, "suspended");
    p.lifecycle_resume_observed = contains(raw.lifecycle_events, "resumed");

    // The sum is set only when both counters were measured, so a missing one is not taken for
    // zero. It stops at the largest uint64_t instead of wrapping round to a small count.
    if (raw.idle_paint_invalidations && raw.idle_worker_publications) {
        const uint64_t a = *raw.idle_paint_invalidations;
        const uint64_t b = *raw.idle_worker_publications;
        p.idle_recurring_invalidations
            = a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
    }
    p.benchmark_window_valid = benchmark_window_is_valid(raw.window_observations);
    p.scripted_action_count = raw.accepted_actions.size();
    p.unexpected_input_count = raw.unexpected_inputs.size();
    p.scripted_actions_valid = scripted_actions_match(raw.accepted_actions);
    // Divides by 1024 * 1024, so 5242880 bytes are reported as 5.
    if (m.binary_size_bytes)
        p.binary_size_mb = double(*m.binary_size_bytes) / 1048576.0;

    report.git_commit = std::move(m.git_commit);
    report.binary_sha256 = std::move(m.binary_sha256);
    report.obj_sha256 = std::move(m.obj_sha256);
    report.fixture.counts = m.counts;
    report.system = std::move(m.system);
    report.phases = m.phases;
    // Moved only after the last read through the raw alias, which from here on refers to a
    // moved-from object.
    report.raw = std::move(m.raw);
    // Runs after all the assignments above, so that the evaluation works on the complete report.
    report.evaluate();
    return report;
}

} // namespace metrics
