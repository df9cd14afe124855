/*
 * Turns raw probe measurements into a judged report, writes reports as JSON and checks the time
 * windows of wrapper samples. from_measurements first fills the report's measured fields; only
 * then does timing_checks read them back and return one sentence per broken rule, from which the
 * exit code and the status follow. A runtime error takes the place of those checks. The two
 * writers serialise first and touch the disk only when that succeeded. phase_samples and
 * require_close stand apart from the report and return their refusals as errors.
 */
#include "measurement/benchmark/timing_probe.hpp"

#include "measurement/benchmark/metrics/json_record.hpp"
#include "measurement/benchmark/metrics/text_forms.hpp"
#include "measurement/benchmark/options.hpp"
#include "platform/json/writer.hpp"
#include "platform/quote.hpp"

#include <cmath>

namespace benchmark {
namespace {

// The failure sentence in timing_checks spells out 2048 itself, so the two must change together.
constexpr uint64_t SIGNAL_QUADS = 2048;

// Runs all checks without stopping at the first failure, so a single cause can add several
// sentences. Their order is fixed, and the tests compare it. It reads only the report, which must
// already hold its measurements.
std::vector<std::string> timing_checks(const TimingProbeReport& r)
{
    std::vector<std::string> failures;
    const std::optional<double>& duration = r.active_duration_ms;
    const size_t intervals = r.active_frame_intervals_ms.size();
    // The sentence speaks of 10 seconds, but 100 ms of slack is allowed: 9900 passes and 9899.9
    // fails. A missing duration fails here and in the next check.
    if (!duration || *duration < 9900)
        failures.emplace_back("active timing smoke did not cover 10 seconds");
    // The emptiness tests come first so that neither optional is read without a value. The
    // comparison is negated so that a NaN difference counts as a failure.
    if (!duration || intervals == 0 || !r.active_frame_coverage_ms
        || !(std::fabs(*duration - *r.active_frame_coverage_ms) <= 250))
        failures.emplace_back(
            "active timing smoke paint coverage differed from its phase by more than 250 ms");
    if (intervals < 450)
        failures.push_back("active timing smoke recorded " + std::to_string(intervals)
            + " inter-paint intervals; expected at least 450");
    if (r.active_published_frame_snapshots < 450)
        failures.push_back("active timing smoke recorded "
            + std::to_string(r.active_published_frame_snapshots)
            + " worker publications; expected at least 450");
    // An empty p95 fails too, and is printed as None.
    if (!r.active_frame_p95_ms || *r.active_frame_p95_ms > 40)
        failures.push_back("active timing smoke frame p95 was "
            + metrics::optional_number(r.active_frame_p95_ms) + " ms; expected at most 40 ms");
    // Starting from "not empty" keeps a run without any quad samples from passing because there
    // was nothing to compare.
    bool quads_held = !r.active_signal_quad_samples.empty();
    for (uint64_t quads : r.active_signal_quad_samples)
        quads_held = quads_held && quads == SIGNAL_QUADS;
    if (!quads_held)
        failures.push_back("active timing smoke did not preserve 2048 dynamic signal quads on every paint");
    if (r.active_render_cache_hits == 0)
        failures.emplace_back("active timing smoke did not reuse the static render cache");
    // The percentage is empty when nothing was published, and that fails as well. Exactly 5
    // percent passes.
    if (!r.active_dropped_frame_percent || *r.active_dropped_frame_percent > 5)
        failures.push_back("timing probe active dropped-frame percentage was "
            + metrics::optional_number(r.active_dropped_frame_percent) + "; expected at most 5%");
    // A wrong count does not skip the loops below; whatever entries exist are still judged one by
    // one.
    if (r.restore_latencies_ms.size() != 5 || r.restore_stages.size() != 5)
        failures.push_back("timing probe recorded " + std::to_string(r.restore_latencies_ms.size())
            + " restore latencies and " + std::to_string(r.restore_stages.size())
            + " stages; expected 5 of each");
    for (size_t i = 0; i < r.restore_latencies_ms.size(); ++i) {
        const double latency = r.restore_latencies_ms[i];
        // NaN is false in both comparisons, so it needs the isfinite test to be caught. Because
        // the sentence rounds to three decimals, 100.0004 is refused but reads "100.000 ms".
        if (!std::isfinite(latency) || latency < 0 || latency > 100)
            failures.push_back("restore cycle " + std::to_string(i + 1) + " measured "
                + metrics::fixed3(latency) + " ms; expected at most 100 ms");
    }
    for (size_t i = 0; i < r.restore_stages.size(); ++i) {
        if (!metrics::restore_stage_is_valid(r.restore_stages[i]))
            failures.push_back("restore cycle " + std::to_string(i + 1)
                + " did not produce one complete qualified paint stage");
    }
    return failures;
}

} // namespace

// This spelling goes into console text such as "status=Fail"; the JSON form from json_of is upper
// case.
std::string_view display_name(TimingProbeStatus status)
{
    return status == TimingProbeStatus::Ok ? "Ok" : "Fail";
}

platform::json::Value json_of(TimingProbeStatus status)
{
    return platform::json::Value(status == TimingProbeStatus::Ok ? "OK" : "FAIL");
}

// Accepts exactly the two spellings json_of writes. On other text it returns an error and leaves
// out unchanged.
Result<void> read_enum(platform::json::Reader reader, TimingProbeStatus& out)
{
    auto text = ORVILAN_TRY(reader.string());
    if (text == "OK" || text == "FAIL") {
        out = text == "OK" ? TimingProbeStatus::Ok : TimingProbeStatus::Fail;
        return {};
    }
    return reader.error("unknown variant " + quoted(text) + ", expected `OK` or `FAIL`");
}

TimingProbeReport TimingProbeReport::from_measurements(const metrics::PhaseTimings& phases,
    const PaintSnapshot& snapshot, uint64_t published, uint64_t dropped,
    std::vector<double> restore_latencies, std::vector<metrics::RestoreStageEvidence> restore_stages,
    std::optional<std::string> runtime_error)
{
    TimingProbeReport report;
    const std::vector<double>& intervals = snapshot.active_frame_intervals_ms;
    report.active_duration_ms = metrics::active_duration(phases);
    report.active_frame_p95_ms = metrics::percentile(intervals, 0.95);
    // Without intervals the coverage stays empty and is written as null, rather than as a measured
    // total of 0.
    if (!intervals.empty()) {
        // Negative zero is the neutral start for floating-point addition: -0.0 + -0.0 stays -0.0,
        // while a start of 0.0 would lose the sign.
        double sum = -0.0;
        for (double interval : intervals)
            sum += interval;
        report.active_frame_coverage_ms = sum;
    }
    // Skips the division when nothing was published. Otherwise 3 dropped of 600 gives 0.5.
    if (published != 0)
        report.active_dropped_frame_percent = double(dropped) * 100.0 / double(published);
    report.active_frame_sample_count = intervals.size();
    report.active_frame_intervals_ms = intervals;
    report.active_render_snapshot_ms = snapshot.active_render_snapshot_ms;
    report.active_render_draw_ms = snapshot.active_render_draw_ms;
    report.active_static_build_ms = snapshot.active_static_build_ms;
    report.active_render_cache_hits = snapshot.active_render_cache_hits;
    report.active_render_cache_misses = snapshot.active_render_cache_misses;
    report.active_signal_quad_samples = snapshot.painted_signal_quads_samples;
    report.active_published_frame_snapshots = published;
    report.active_dropped_frame_snapshots = dropped;
    // Moved from here on, so later steps must read the report's lists and not the parameters.
    report.restore_latencies_ms = std::move(restore_latencies);
    report.restore_stages = std::move(restore_stages);

    // The caller's error wins; the snapshot's is used only when the caller gave none.
    if (!runtime_error)
        runtime_error = snapshot.last_error;
    if (runtime_error) {
        // The measured fields set above stay in the report, so it still shows what was recorded
        // before the error.
        report.failures = { std::move(*runtime_error) };
        report.exit_code = 4;
    } else {
        // Has to come after all the fields are set, because the checks look at the report and not
        // at the arguments.
        report.failures = timing_checks(report);
        report.exit_code = report.failures.empty() ? 0 : 2;
    }
    // Derived from the list in both branches, so status and failures cannot disagree.
    report.status = report.failures.empty() ? TimingProbeStatus::Ok : TimingProbeStatus::Fail;
    return report;
}

Result<void> write_timing_probe_report(const std::filesystem::path& path, const TimingProbeReport& report)
{
    // Serialising before opening the file means a failure here leaves an existing report as it
    // was.
    auto text = platform::json::write(metrics::json_record::to_json(report), platform::json::Layout::Pretty)
                    .context("serialize renderer timing probe");
    if (!text)
        return text.error();
    return write_file(path, *text, "create benchmark directory", "write timing probe " + path.string());
}

Result<void> write_report(const std::filesystem::path& path, const metrics::GateReport& report)
{
    auto text = report.to_json_text().context("serialize renderer gate report");
    if (!text)
        return text.error();
    return write_file(path, *text, "create benchmark directory", "write report " + path.string());
}

// The result refers to elements of samples, so the caller must keep that vector alive and
// unchanged while using it. Samples must be in ascending elapsed_ms order, because the first and
// last selected ones are taken as the edges.
Result<std::vector<std::reference_wrapper<const metrics::ProcessSample>>> phase_samples(
    std::string_view label, const std::vector<metrics::ProcessSample>& samples, double start_ms,
    double end_ms)
{
    const std::string name(label);
    const double length = end_ms - start_ms;
    // Written as a negated range so that a NaN length is refused too. Both 59500 and 65000 are
    // accepted.
    if (!(length >= 59500 && length <= 65000))
        return Error(name + " phase duration " + metrics::fixed3(length) + " ms is outside 59.5-65 seconds");
    std::vector<std::reference_wrapper<const metrics::ProcessSample>> selected;
    for (const metrics::ProcessSample& sample : samples) {
        if (sample.elapsed_ms >= start_ms && sample.elapsed_ms <= end_ms)
            selected.emplace_back(sample);
    }
    // Also guarantees that front() and back() below have an element to return.
    if (selected.size() < 500)
        return Error(name + " phase has only " + std::to_string(selected.size())
            + " wrapper samples; expected at least 500");
    const double first = selected.front().get().elapsed_ms;
    const double last = selected.back().get().elapsed_ms;
    if (first - start_ms > 500 || end_ms - last > 500)
        return Error(name + " phase wrapper coverage misses more than 500 ms at a boundary");
    // Not implied by the boundary check: in a 59800 ms window, gaps of 500 and 400 ms are each
    // allowed but leave a span of only 58900 ms. From 60000 ms upward the boundary check already
    // ensures it.
    if (last - first < 59000)
        return Error(name + " wrapper samples cover less than 59 seconds");
    return selected;
}

Result<void> require_close(std::string_view label, double actual, double expected)
{
    if (std::fabs(actual - expected) > 5)
        return Error(std::string(label) + " differs: actual " + metrics::fixed3(actual) + " ms, expected "
            + metrics::fixed3(expected) + " ms, tolerance 5.000 ms");
    return {};
}

} // namespace benchmark
