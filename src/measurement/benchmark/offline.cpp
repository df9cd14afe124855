/*
 * Checks a finished renderer report and merges the wrapper's process samples into it. Reading and
 * checking the report is a step shared by plain validation and finalizing; finalizing then parses
 * the samples, tests them, derives the peak memory and idle CPU figures, and writes the report
 * back to the same path. The first error ends the run, so the write happens only after the earlier
 * steps succeed. Native and wrapper times come from two clocks joined by an offset, and phases are
 * handled on the wrapper's clock.
 */
#include "measurement/benchmark/offline.hpp"

#include "measurement/benchmark/metrics/json_record.hpp"
#include "measurement/benchmark/metrics/text_forms.hpp"
#include "measurement/benchmark/timing_probe.hpp"
#include "platform/files.hpp"
#include "platform/quote.hpp"

#include <algorithm>
#include <cmath>

namespace benchmark {
namespace {

using metrics::GateReport;
using metrics::GateStatus;
using metrics::WrapperSampling;

// Takes the exit code as the reference and demands that the status and the two reason lists agree
// with it.
Result<void> check_consistency(const GateReport& report)
{
    if (report.report_version != metrics::GATE_REPORT_VERSION)
        return Error("unsupported report version " + quoted(report.report_version) + "; expected "
            + quoted(metrics::GATE_REPORT_VERSION));
    const int32_t code = report.exit_code;
    if (code != 0 && code != 2 && code != 3 && code != 4)
        return Error("unsupported renderer report exit code " + std::to_string(code));
    // Codes 2 and 4 both mean Fail; the test above has already ruled out other values.
    const GateStatus expected = code == 0 ? GateStatus::Pass
        : code == 3                       ? GateStatus::Unverified
                                          : GateStatus::Fail;
    if (report.status != expected)
        return Error("renderer report status " + std::string(metrics::display_name(report.status))
            + " is inconsistent with exit code " + std::to_string(code));
    switch (code) {
    case 0:
        if (!report.failures.empty() || !report.unverifiable_reasons.empty())
            return Error("renderer PASS report contains failures or unverifiable reasons");
        break;
    case 2:
        // Unverifiable reasons are not looked at here, so a failing report may carry both lists.
        if (report.failures.empty())
            return Error("renderer threshold-failure report omitted its software failures");
        break;
    case 3:
        if (!report.failures.empty() || report.unverifiable_reasons.empty())
            return Error("renderer UNVERIFIED report must contain reasons and no software failures");
        // Applies once sampling has been attached; before that, an UNVERIFIED report may hold
        // other reasons. The lists are compared as sets, so order and repeats do not matter.
        if (report.wrapper_sampling
            && (report.system.certifiable_floor_device
                || metrics::sorted_unique(report.unverifiable_reasons)
                    != metrics::sorted_unique(report.system.classification_reasons)))
            return Error("final renderer UNVERIFIED reasons are not exactly the floor-host classification");
        break;
    // Only code 4 gets here.
    default:
        if (report.failures.empty())
            return Error("renderer runtime-error report omitted its failure reason");
        break;
    }
    return {};
}

std::string gap_text(double value)
{
    return metrics::fixed3(value);
}

// Establishes what the later arithmetic relies on: a nonzero processor count, usable numbers,
// strictly rising elapsed times and CPU times that never fall.
Result<void> check_samples(const WrapperSampling& sampling)
{
    if (sampling.sample_interval_ms != 100)
        return Error("wrapper sampling interval was " + std::to_string(sampling.sample_interval_ms)
            + " ms, expected 100 ms");
    if (sampling.logical_processors == 0)
        return Error("wrapper logical processor count must be nonzero");
    const auto& samples = sampling.samples;
    // Also makes the front() call below valid. At 100 ms apart, 1000 samples span about 100
    // seconds.
    if (samples.size() < 1000)
        return Error("wrapper produced only " + std::to_string(samples.size())
            + " total samples; expected at least 1000");
    const double first_deadline = samples.front().scheduled_ms;
    // Written as a negated "within tolerance" so that NaN, for which each comparison is false, is
    // refused too. This matters because the usability loop has not run yet.
    if (!(std::fabs(first_deadline - 100) <= 0.001))
        return Error("first wrapper sampling deadline differs: actual " + metrics::fixed3(first_deadline)
            + " ms, expected 100.000 ms, tolerance 0.001 ms");
    for (size_t i = 0; i < samples.size(); ++i) {
        const metrics::ProcessSample& s = samples[i];
        if (!metrics::is_usable(s.scheduled_ms) || !metrics::is_usable(s.elapsed_ms)
            || !metrics::is_usable(s.rss_mb) || !metrics::is_usable(s.cpu_time_ms))
            return Error("wrapper sample " + std::to_string(i) + " contains invalid values");
        // Negative means early. A sample due at 300 ms passes at 299.2 ms and at 800 ms, but fails
        // at 801 ms.
        const double late = s.elapsed_ms - s.scheduled_ms;
        if (!(late >= -1 && late <= 500))
            return Error("wrapper sample " + std::to_string(i) + " missed its scheduled deadline by "
                + gap_text(late) + " ms");
    }
    for (size_t i = 1; i < samples.size(); ++i) {
        const std::string pair = std::to_string(i - 1) + " and " + std::to_string(i);
        const double scheduled_gap = samples[i].scheduled_ms - samples[i - 1].scheduled_ms;
        if (!(std::fabs(scheduled_gap - 100) <= 0.001))
            return Error(
                "wrapper samples " + pair + " have invalid scheduled gap " + gap_text(scheduled_gap) + " ms");
        // Real times may jitter far more than the schedule, but must strictly rise: samples taken
        // at 420 and 480 ms are fine, two at 420 ms are not.
        const double elapsed_gap = samples[i].elapsed_ms - samples[i - 1].elapsed_ms;
        if (!(elapsed_gap > 0 && elapsed_gap <= 500))
            return Error(
                "wrapper samples " + pair + " have invalid elapsed gap " + gap_text(elapsed_gap) + " ms");
        // Equal values pass, since a process may use no measurable CPU between two samples. The
        // index in the message is that of the earlier sample.
        if (samples[i].cpu_time_ms < samples[i - 1].cpu_time_ms)
            return Error("wrapper CPU samples are not monotonic at index " + std::to_string(i - 1));
    }
    return {};
}

// Everything the samples say about the run, or the first reason they cannot be used.
Result<void> derive_wrapper_values(const GateReport& report, WrapperSampling& sampling)
{
    // Has to come first, because the division at the end needs a nonzero processor count.
    ORVILAN_TRY(check_samples(sampling));
    const double wrapper_ready = ORVILAN_TRY(required_finite("wrapper READY", sampling.wrapper_ready_ms));
    const double native_ready = ORVILAN_TRY(required_finite("native READY", sampling.native_ready_ms));
    const double offset = ORVILAN_TRY(required_finite("clock offset", sampling.clock_offset_ms));
    const double report_ready = ORVILAN_TRY(required_finite("report READY", report.phases.ready_ms));
    // The two checks tie the clocks together before the offset is used: with wrapper READY at 1250
    // ms and native READY at 1000 ms, the recorded offset must be close to 250 ms.
    ORVILAN_TRY(require_close("native READY/report READY", native_ready, report_ready));
    ORVILAN_TRY(require_close("wrapper/native clock offset", offset, wrapper_ready - native_ready));

    const metrics::PhaseTimings& phases = report.phases;
    // Each call returns the boundary recorded by the wrapper, not the sum of native time and
    // offset, so the phase limits share a clock with the samples.
    const double active_start = ORVILAN_TRY(validate_translated_boundary(
        phases.active_start_ms, sampling.active_start_ms, "active start", offset));
    const double active_end = ORVILAN_TRY(
        validate_translated_boundary(phases.active_end_ms, sampling.active_end_ms, "active end", offset));
    const double idle_start = ORVILAN_TRY(
        validate_translated_boundary(phases.idle_start_ms, sampling.idle_start_ms, "idle start", offset));
    const double idle_end = ORVILAN_TRY(
        validate_translated_boundary(phases.idle_end_ms, sampling.idle_end_ms, "idle end", offset));
    // Phases may touch, as when idle starts at the very moment active ends, but each must have a
    // positive length.
    if (!(wrapper_ready <= active_start && active_start < active_end && active_end <= idle_start
            && idle_start < idle_end))
        return Error("wrapper phase order is invalid: ready " + metrics::fixed3(wrapper_ready) + ", active "
            + metrics::fixed3(active_start) + "-" + metrics::fixed3(active_end) + ", idle "
            + metrics::fixed3(idle_start) + "-" + metrics::fixed3(idle_end) + " ms");

    // The results hold references to samples, so sampling.samples must not be changed or moved
    // while they are in use.
    auto active = ORVILAN_TRY(phase_samples("active", sampling.samples, active_start, active_end));
    auto idle = ORVILAN_TRY(phase_samples("idle", sampling.samples, idle_start, idle_end));

    // Stays empty when the active phase has no samples, and is then stored as an absent value
    // rather than zero.
    std::optional<double> peak;
    for (const metrics::ProcessSample& sample : active)
        peak = peak ? std::max(*peak, sample.rss_mb) : sample.rss_mb;
    if (idle.empty())
        return Error("idle sample set is empty");
    // Uses just the first and last idle samples. A single sample gives an elapsed time of 0 and is
    // refused below.
    const double elapsed = idle.back().get().elapsed_ms - idle.front().get().elapsed_ms;
    const double cpu = idle.back().get().cpu_time_ms - idle.front().get().cpu_time_ms;
    if (!(elapsed > 0) || !(cpu >= 0))
        return Error("idle CPU evidence has invalid deltas");
    // Both results replace whatever the samples file held in these members, and are set only once
    // the checks have passed.
    sampling.peak_active_rss_mb = peak;
    // 100 percent means all logical processors busy: 600 ms of CPU over 30000 ms on 4 processors
    // is 2 percent of one, so 0.5.
    sampling.normalized_idle_cpu_percent = cpu / elapsed * 100.0 / double(sampling.logical_processors);
    return {};
}

} // namespace

Result<double> required_finite(std::string_view label, std::optional<double> value)
{
    if (!value || !metrics::is_usable(*value))
        return Error(std::string(label) + " evidence is missing or invalid");
    return *value;
}

// Both times must be present. With native 2000 and offset 250 the expected time is 2250, so 2254
// is accepted and returned as it is, while 2256 is refused.
Result<double> validate_translated_boundary(std::optional<double> native, std::optional<double> translated,
    std::string_view label, double clock_offset)
{
    const std::string name(label);
    if (!native || !metrics::is_usable(*native))
        return Error("native " + name + " evidence is missing or invalid");
    if (!translated || !metrics::is_usable(*translated))
        return Error("translated " + name + " evidence is missing or invalid");
    const double expected = *native + clock_offset;
    // The offset must already be a usable number, since a NaN would make this comparison false;
    // derive_wrapper_values obtains it through required_finite.
    if (std::fabs(*translated - expected) > 5)
        return Error(name + " differs: actual " + metrics::fixed3(*translated) + " ms, expected "
            + metrics::fixed3(expected) + " ms, tolerance 5.000 ms");
    return *translated;
}

// The read is bounded by REPORT_FILE_LIMIT, and the added context tells a read error from a parse
// error.
Result<metrics::GateReport> read_validated_report(const std::filesystem::path& report_path)
{
    auto text = platform::files::read_bytes(report_path, REPORT_FILE_LIMIT)
                    .context("read native report " + report_path.string());
    if (!text)
        return text.error();
    auto report = GateReport::parse(*text).context("parse native renderer report");
    if (!report)
        return report.error();
    ORVILAN_TRY(check_consistency(*report));
    return report;
}

Result<void> validate_report_file(const std::filesystem::path& report_path)
{
    // The parsed report is dropped; only success or the error matters, and the file is left as it
    // was.
    ORVILAN_TRY(read_validated_report(report_path));
    return {};
}

// Success means the report was completed, not that the renderer passed: the returned code can be
// 2, 3 or 4.
Result<int32_t> finalize_report(
    const std::filesystem::path& report_path, const std::filesystem::path& samples_path)
{
    // Validates again rather than relying on an earlier validate_report_file call.
    GateReport report = ORVILAN_TRY(read_validated_report(report_path));
    auto text = platform::files::read_bytes(samples_path, REPORT_FILE_LIMIT)
                    .context("read wrapper samples " + samples_path.string());
    if (!text)
        return text.error();
    auto sampling
        = metrics::json_record::parse<WrapperSampling>(*text).context("parse wrapper sampling evidence");
    if (!sampling)
        return sampling.error();
    // Must run before the attach below, which moves the sampling into the report along with the
    // derived figures.
    ORVILAN_TRY(derive_wrapper_values(report, *sampling));
    report.attach_wrapper_sampling(std::move(*sampling));
    ORVILAN_TRY(write_report(report_path, report));
    return report.exit_code;
}

} // namespace benchmark
