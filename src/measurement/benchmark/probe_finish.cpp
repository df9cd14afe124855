/*
 * Turns the state of an ended run into a gate or timing report, then writes the report and derives
 * the exit code and console lines from the result. The gate path first copies the paint snapshot
 * into the run's raw evidence, since the report is evaluated from that evidence, and lets an error
 * override the verdict afterwards. In both finishers a failed write replaces the exit code with 4,
 * while the status line keeps the report's own status.
 */
#include "measurement/benchmark/probe_finish.hpp"

#include "measurement/benchmark/metrics/text_forms.hpp"

namespace benchmark {

ProbeFinish finish_timing_probe(
    const TimingProbeReport& report, const std::filesystem::path& path, std::string_view shown_path)
{
    ProbeFinish finish;
    auto written = write_timing_probe_report(path, report);
    if (written) {
        finish.exit_code = report.exit_code;
    } else {
        finish.exit_code = 4;
        finish.error_lines.push_back("renderer timing probe report failed: " + written.error().text());
    }
    // Built after the exit code is settled, so that `exit=` shows the code after a write failure
    // too.
    finish.status_line = "renderer timing probe status=" + std::string(display_name(report.status))
        + " exit=" + std::to_string(finish.exit_code) + " report=" + std::string(shown_path);
    return finish;
}

std::string unexpected_input_line(const metrics::BenchmarkInputObservation& input)
{
    return "renderer memory probe unexpected input: phase=" + input.phase + " action=" + input.action
        + " binding=" + metrics::optional_text(input.binding)
        + " elapsed_ms=" + metrics::fixed(input.elapsed_ms, 4);
}

} // namespace benchmark

namespace benchmark {

metrics::GateReport finished_gate_report(RunState& run, const PaintSnapshot& snapshot,
    system_info::SystemInfo system, const fixture::FixtureCounts& counts, std::string obj_sha256,
    std::optional<uint64_t> publications_now, std::optional<std::string> runtime_error)
{
    // A reference, so the run itself is updated; what it gathered outside the recorder, such as
    // the action ledgers and poll counts, stays in place beside the snapshot's values.
    metrics::RawEvidence& raw = run.raw;
    raw.active_frame_intervals_ms = snapshot.active_frame_intervals_ms;
    raw.active_render_snapshot_ms = snapshot.active_render_snapshot_ms;
    raw.active_render_draw_ms = snapshot.active_render_draw_ms;
    raw.active_static_build_ms = snapshot.active_static_build_ms;
    raw.input_response_latency_ms = snapshot.input_response_latency_ms;
    raw.painted_signal_quads_samples = snapshot.painted_signal_quads_samples;
    raw.active_stimulus_paint_quads_samples = snapshot.active_stimulus_paint_quads_samples;
    raw.active_render_cache_hits = snapshot.active_render_cache_hits;
    raw.active_render_cache_misses = snapshot.active_render_cache_misses;
    raw.input_sources_observed = snapshot.input_sources_observed;
    raw.preset_ids_observed = snapshot.preset_ids_observed;
    raw.idle_paint_invalidations = snapshot.idle_paint_invalidations;
    raw.restore_stage = snapshot.restore_stage;
    if (run.active_counts) {
        raw.published_snapshots = run.active_counts->first;
        raw.dropped_snapshots = run.active_counts->second;
    }
    // A difference needs both readings: 120 at the start of Idle and 123 now give 3. A lower count
    // now gives 0 instead of wrapping around, and a missing reading leaves the field empty, which
    // keeps "not measured" apart from 0.
    if (publications_now && run.idle_start_publications)
        raw.idle_worker_publications = *publications_now > *run.idle_start_publications
            ? *publications_now - *run.idle_start_publications
            : 0;
    else
        raw.idle_worker_publications.reset();
    run.phases.ready_ms = snapshot.first_ready_paint_ms;
    // Taken before the report is evaluated or written, because the mark must be in the phases
    // copied into it just below.
    run.phases.report_written_ms = run.elapsed_ms();

    metrics::GateMeasurements m;
    m.system = std::move(system);
    m.binary_size_bytes = run.options.binary_size_bytes;
    m.phases = run.phases;
    m.raw = raw;
    m.restore_latency_ms = snapshot.restore_paint_latency_ms;
    m.git_commit = run.options.git_commit;
    m.binary_sha256 = run.options.binary_sha256;
    m.obj_sha256 = std::move(obj_sha256);
    m.counts = counts;
    // An unset result goes in as false, so a restore check that was not recorded cannot count as
    // passed.
    m.restore_no_time_jump = run.restore_no_time_jump.value_or(false);
    metrics::GateReport report = metrics::GateReport::from_measurements(std::move(m));

    // The caller's error wins over the recorder's, so at most one is added. This runs after the
    // evaluation, which would otherwise set its own status and exit code over it.
    std::optional<std::string> error = runtime_error ? runtime_error : snapshot.last_error;
    if (error) {
        report.status = metrics::GateStatus::Fail;
        report.exit_code = 4;
        report.failures.push_back(std::move(*error));
    }
    return report;
}

ProbeFinish finish_gate(
    const metrics::GateReport& report, const std::filesystem::path& path, std::string_view shown_path)
{
    ProbeFinish finish;
    auto written = write_report(path, report);
    if (written) {
        finish.exit_code = report.exit_code;
    } else {
        finish.exit_code = 4;
        finish.error_lines.push_back("renderer benchmark report failed: " + written.error().text());
    }
    finish.status_line = "renderer-gate native status=" + std::string(metrics::display_name(report.status))
        + " exit=" + std::to_string(finish.exit_code) + " report=" + std::string(shown_path);
    return finish;
}

TimingProbeReport finished_timing_report(
    const RunState& run, const PaintSnapshot& snapshot, std::optional<std::string> runtime_error)
{
    // Missing counts become 0 and 0 here, so zeros in this report can also mean that the Active
    // phase had no pair of readings.
    auto counts = run.active_counts.value_or(std::pair<uint64_t, uint64_t> { 0, 0 });
    return TimingProbeReport::from_measurements(run.phases, snapshot, counts.first, counts.second,
        run.restore_latencies_ms, run.restore_stages, std::move(runtime_error));
}

} // namespace benchmark
