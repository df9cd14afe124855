/*
 * Builds, judges, serialises and writes the report of a memory-probe run. finish_memory_probe
 * drives it: it settles the runtime error, has from_measurements fill a report, writes that report
 * and derives the exit code and status line from the outcome. from_measurements starts from make,
 * copies the evidence in and only then picks the verdict, because evidence_failures judges the
 * report it is called on. Exit code 0 means complete evidence, 2 broken evidence rules, and 4 a
 * runtime failure or a report that could not be written.
 */
#include "measurement/memory/native_report.hpp"

#include "measurement/benchmark/metrics/json_record.hpp"
#include "measurement/benchmark/options.hpp"
#include "measurement/benchmark/probe_finish.hpp"
#include "platform/json/writer.hpp"
#include "platform/quote.hpp"

#include <cmath>

#include <unistd.h>

namespace memory {

platform::json::Value json_of(MemoryProbeProfile profile)
{
    return platform::json::Value(profile_name(profile));
}

Result<void> read_enum(platform::json::Reader reader, MemoryProbeProfile& out)
{
    auto text = ORVILAN_TRY(reader.string());
    auto profile = parse_profile(text);
    if (!profile)
        return reader.error("unknown variant " + quoted(text) + ", expected `short` or `soak`");
    // Assigned only once the name is known, so a failed read leaves the caller's value alone.
    out = *profile;
    return {};
}

std::string_view display_name(MemoryProbeStatus status)
{
    // This mixed-case form goes into the status line. The JSON form is upper case, so the two
    // cannot be exchanged.
    return status == MemoryProbeStatus::Ok ? "Ok" : "Fail";
}

platform::json::Value json_of(MemoryProbeStatus status)
{
    return platform::json::Value(status == MemoryProbeStatus::Ok ? "OK" : "FAIL");
}

Result<void> read_enum(platform::json::Reader reader, MemoryProbeStatus& out)
{
    auto text = ORVILAN_TRY(reader.string());
    // The match is exact and case-sensitive: the display form "Ok" is refused. Past this check,
    // text that is not "OK" must be "FAIL".
    if (text != "OK" && text != "FAIL")
        return reader.error("unknown variant " + quoted(text) + ", expected `OK` or `FAIL`");
    out = text == "OK" ? MemoryProbeStatus::Ok : MemoryProbeStatus::Fail;
    return {};
}

ProfileConstants constants_of(MemoryProbeProfile profile)
{
    const uint64_t seconds = profile == MemoryProbeProfile::Short ? 10 : 60;
    // Short gives 10 seconds, 90 samples, 10 * 1000 - 100 = 9900 ms, 10 * 45 = 450 frames and 15
    // actions. The other branch gives 60 seconds, 500 samples, 59900 ms, 2700 frames and 65
    // actions.
    return { .active_seconds = seconds,
        .minimum_active_samples = profile == MemoryProbeProfile::Short ? 90u : 500u,
        .minimum_active_duration_ms = double(seconds * 1000 - 100),
        .minimum_active_frames = seconds * 45,
        .scripted_actions = seconds + 5 };
}

MemoryProbeNativeReport MemoryProbeNativeReport::make(MemoryProbeProfile profile, uint32_t process_id)
{
    MemoryProbeNativeReport report;
    report.profile = profile;
    report.process_id = process_id;
    // failure and from_measurements both start here, so a failed run's report also states what its
    // profile required.
    const ProfileConstants constants = constants_of(profile);
    report.workload.active_seconds_required = constants.active_seconds;
    report.workload.active_sample_interval_ms = SAMPLE_INTERVAL_MS;
    report.workload.minimum_active_samples = constants.minimum_active_samples;
    return report;
}

MemoryProbeNativeReport MemoryProbeNativeReport::failure(
    MemoryProbeProfile profile, uint32_t process_id, std::string reason)
{
    MemoryProbeNativeReport report = make(profile, process_id);
    report.status = MemoryProbeStatus::Fail;
    report.exit_code = 4;
    report.failures = { std::move(reason) };
    return report;
}

MemoryProbeNativeReport MemoryProbeNativeReport::from_measurements(MemoryProbeProfile profile,
    const metrics::PhaseTimings& phases, const benchmark::PaintSnapshot& paint,
    uint64_t active_published_snapshots, uint64_t active_dropped_snapshots, uint64_t scripted_action_count,
    uint64_t unexpected_input_count, std::vector<metrics::WindowObservation> viewport,
    std::vector<double> restore_latencies, std::vector<metrics::RestoreStageEvidence> restore_stages,
    std::vector<MemoryCheckpoint> checkpoints, MemoryGeometryEvidence geometry,
    std::optional<std::string> runtime_failure)
{
    // The id is that of the calling process, so this has to run inside the process being probed.
    MemoryProbeNativeReport report = make(profile, uint32_t(::getpid()));
    report.ready_ms = phases.ready_ms;
    report.active_start_ms = phases.active_start_ms;
    report.active_end_ms = phases.active_end_ms;
    report.active_duration_ms = metrics::active_duration(phases);

    const std::vector<double>& intervals = paint.active_frame_intervals_ms;
    report.timing.active_frame_p95_ms = metrics::percentile(intervals, 0.95);
    report.timing.active_frame_sample_count = intervals.size();
    // With no intervals the coverage stays empty instead of reading 0. Intervals of 16, 17 and 16
    // ms give 49.
    if (!intervals.empty()) {
        double sum = 0;
        for (double interval : intervals)
            sum += interval;
        report.timing.active_frame_coverage_ms = sum;
    }
    report.timing.active_render_cache_hits = paint.active_render_cache_hits;
    report.timing.active_render_cache_misses = paint.active_render_cache_misses;

    report.workload.active_signal_quad_samples = paint.painted_signal_quads_samples;
    // One sample is enough to report the fixed 2048; the counts actually painted stay in
    // active_signal_quad_samples.
    report.workload.active_signal_quad_count
        = paint.painted_signal_quads_samples.empty() ? 0 : ACTIVE_SIGNAL_QUADS;
    report.workload.active_published_snapshots = active_published_snapshots;
    report.workload.active_dropped_snapshots = active_dropped_snapshots;
    report.workload.scripted_action_count = scripted_action_count;
    report.workload.unexpected_input_count = unexpected_input_count;

    report.viewport = std::move(viewport);
    report.checkpoints = std::move(checkpoints);
    report.geometry = geometry;
    report.restore.latencies_ms = std::move(restore_latencies);
    report.restore.stages = std::move(restore_stages);

    // The paint error is a fallback, used only when the caller passed no failure of its own.
    if (!runtime_failure)
        runtime_failure = paint.last_error;
    // Returns before evidence_failures is asked, so the reason stands alone and is not mixed with
    // rules broken merely because the run stopped early. The evidence copied above stays in the
    // report.
    if (runtime_failure) {
        report.status = MemoryProbeStatus::Fail;
        report.exit_code = 4;
        report.failures = { std::move(*runtime_failure) };
        return report;
    }
    // Status and exit code both follow from this one list, so they cannot disagree.
    report.failures = report.evidence_failures();
    report.status = report.failures.empty() ? MemoryProbeStatus::Ok : MemoryProbeStatus::Fail;
    report.exit_code = report.failures.empty() ? 0 : 2;
    return report;
}

Result<std::string> MemoryProbeNativeReport::to_json_text() const
{
    return platform::json::write(metrics::json_record::to_json(*this), platform::json::Layout::Pretty);
}

Result<MemoryProbeNativeReport> MemoryProbeNativeReport::parse(std::string_view text)
{
    return metrics::json_record::parse<MemoryProbeNativeReport>(text);
}

Result<void> write_memory_probe_native_report(
    const std::filesystem::path& path, const MemoryProbeNativeReport& report)
{
    // A report that breaks the contract ends here, before any folder or file is touched.
    ORVILAN_TRY(report.validate_contract());
    auto text = report.to_json_text().context("serialize native memory probe");
    if (!text)
        return text.error();
    return benchmark::write_file(path, *text, "create native memory report directory",
        "write native memory probe report " + path.string());
}

} // namespace memory

namespace memory {

MemoryProbeFinish finish_memory_probe(MemoryProbeProfile profile, const metrics::PhaseTimings& phases,
    const benchmark::PaintSnapshot& paint, uint64_t active_published_snapshots,
    uint64_t active_dropped_snapshots, uint64_t scripted_action_count,
    const std::vector<metrics::BenchmarkInputObservation>& unexpected_inputs,
    std::vector<metrics::WindowObservation> viewport, std::vector<double> restore_latencies,
    std::vector<metrics::RestoreStageEvidence> restore_stages, std::vector<MemoryCheckpoint> checkpoints,
    std::optional<MemoryGeometryEvidence> geometry, std::optional<std::string> runtime_error,
    const std::filesystem::path& path, std::string_view shown_path)
{
    MemoryProbeFinish finish;
    // A missing geometry is turned into a runtime error so that from_measurements takes its exit
    // code 4 path. An error the caller already passed is kept.
    if (!geometry && !runtime_error)
        runtime_error = std::string(GEOMETRY_MISSING);
    for (const metrics::BenchmarkInputObservation& input : unexpected_inputs)
        finish.error_lines.push_back(benchmark::unexpected_input_line(input));
    // The all-zero geometry passed for a missing one is never judged as evidence, because
    // runtime_error is set in that case.
    MemoryProbeNativeReport report = MemoryProbeNativeReport::from_measurements(profile, phases, paint,
        active_published_snapshots, active_dropped_snapshots, scripted_action_count, unexpected_inputs.size(),
        std::move(viewport), std::move(restore_latencies), std::move(restore_stages), std::move(checkpoints),
        geometry.value_or(MemoryGeometryEvidence {}), std::move(runtime_error));
    auto written = write_memory_probe_native_report(path, report);
    if (written) {
        finish.exit_code = report.exit_code;
    } else {
        // A failed write overrides the report's own code, even 0, since there is then no finished
        // report to rely on.
        finish.exit_code = 4;
        finish.error_lines.push_back("renderer memory probe report failed: " + written.error().text());
    }
    // The status word comes from the report and the exit code from the finish, so a complete
    // report that could not be written shows status=Ok exit=4.
    finish.status_line = "renderer memory probe status=" + std::string(display_name(report.status))
        + " exit=" + std::to_string(finish.exit_code) + " report=" + std::string(shown_path);
    return finish;
}

} // namespace memory
