/*
 * Joins a native memory report with the samples a wrapper process took from outside, judges the
 * result and writes it as one report. finalize_memory_probe_report reads both inputs, then builds
 * the report through from_native and attach_wrapper_sampling or, when one input is unusable,
 * through runtime_failure. Findings are gathered as texts instead of stopping at the first, and
 * exit code and status are derived from them at the end. write_memory_probe_report runs
 * validate_contract before serializing, so a report whose parts contradict each other is not
 * written.
 */
#include "measurement/memory/probe_report.hpp"

#include "measurement/benchmark/metrics/json_record.hpp"
#include "measurement/benchmark/metrics/text_forms.hpp"
#include "measurement/benchmark/offline.hpp"
#include "measurement/benchmark/options.hpp"
#include "platform/files.hpp"
#include "platform/json/writer.hpp"
#include "platform/quote.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <system_error>

namespace memory {
namespace {

// One file reached by both paths: the same inode (through a link or a hard link), or, where either is
// not there yet, the same place once resolved.
bool is_same_file(const std::filesystem::path& first, const std::filesystem::path& second)
{
    // Device and inode identify the file itself, which no comparison of names could do for two
    // hard links. stat follows symbolic links, so a link equals its target.
    struct stat one { };
    struct stat other { };
    // Where both exist this answer is final; with one of them absent, as an output not yet
    // created, only the resolved paths are left to compare.
    if (::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &other) == 0)
        return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
    // The error_code overloads do not throw for a path that cannot be resolved; such a path counts
    // as a different file. weakly_canonical resolves the part that exists and normalizes the rest,
    // so /tmp/./a.json equals /tmp/a.json before a.json is there.
    std::error_code first_error;
    std::error_code second_error;
    const std::filesystem::path first_place = std::filesystem::weakly_canonical(first, first_error);
    const std::filesystem::path second_place = std::filesystem::weakly_canonical(second, second_error);
    return !first_error && !second_error && first_place == second_place;
}

// The merged report is written in place, so an output that is an input would be overwritten by it.
Result<void> check_not_an_input(
    const std::filesystem::path& output, const std::filesystem::path& input, std::string_view input_name)
{
    if (!is_same_file(output, input))
        return {};
    return Error("output " + quoted(output.string()) + " is the same file as the " + std::string(input_name)
        + " " + quoted(input.string()) + ", which is never changed");
}

// An absent value counts as unusable, so a missing reading and a bad one lead to the same failure
// text.
bool usable(const std::optional<double>& value)
{
    return value && metrics::is_usable(*value);
}

// Every way of building a report starts here, so the profile's minimum is recorded even when no
// samples are attached later. The other fields keep their defaults, which describe a failure with
// exit code 4.
MemoryProbeReport empty_report(MemoryProbeProfile profile)
{
    MemoryProbeReport report;
    report.profile = profile;
    report.sampling.minimum_active_samples = constants_of(profile).minimum_active_samples;
    return report;
}

// The checks of the samples themselves, in file order.
void check_samples(const MemoryWrapperSampling& sampling, std::vector<std::string>& f)
{
    const auto& samples = sampling.samples;
    // Without samples there is nothing to walk, and one text says so.
    if (samples.empty()) {
        f.emplace_back("wrapper produced no memory samples");
        return;
    }
    for (size_t i = 0; i < samples.size(); ++i) {
        const MemoryProbeSample& s = samples[i];
        const std::string index = std::to_string(i);
        // A sample may be up to 1 ms early and 500 ms late. One due at 300 ms and taken at 850 ms
        // is 550 ms late and reported; one taken at 299.5 ms passes.
        const double late = s.elapsed_ms - s.scheduled_ms;
        // The bounds are tested as "not within" because comparisons with NaN are false: written
        // the other way round, a NaN delay would go unreported.
        if (!std::isfinite(s.scheduled_ms) || s.scheduled_ms < 0 || !metrics::is_usable(s.elapsed_ms)
            || !(late >= -1) || !(late <= 500))
            f.push_back("wrapper sample " + index + " has invalid timing");
        // Two absent start times compare equal here; attach_wrapper_sampling reports the missing
        // identity once instead of once per sample.
        if (s.child_process_id != sampling.child_process_id
            || s.child_start_time_filetime_utc != sampling.child_start_time_filetime_utc)
            f.push_back("wrapper sample " + index + " has mismatched child identity");
        if (!usable(s.child_cpu_time_ms))
            f.push_back("wrapper sample " + index + " has invalid child CPU time");
    }
    for (size_t i = 1; i < samples.size(); ++i) {
        const MemoryProbeSample& before = samples[i - 1];
        const MemoryProbeSample& after = samples[i];
        const double scheduled_gap = after.scheduled_ms - before.scheduled_ms;
        const double elapsed_gap = after.elapsed_ms - before.elapsed_ms;
        // The schedule must advance by 100 ms, with 0.001 ms left for rounding, while the real gap
        // may be anything above 0 up to 500 ms. Samples due at 200 and 300 ms but taken at 203 and
        // 420 ms pass with a gap of 217 ms; two taken at the same moment fail.
        if (!(std::fabs(scheduled_gap - 100) <= 0.001) || !(elapsed_gap > 0) || !(elapsed_gap <= 500))
            f.push_back("wrapper samples " + std::to_string(i - 1) + " and " + std::to_string(i)
                + " are not a valid 100 ms sequence");
        // CPU time accumulates, so within one process it can stand still but not fall. A pair with
        // a missing value is skipped, the loop above having reported it. The index in the text is
        // that of the earlier sample.
        if (before.child_cpu_time_ms && after.child_cpu_time_ms
            && *after.child_cpu_time_ms < *before.child_cpu_time_ms)
            f.push_back("wrapper child CPU time regressed at sample " + std::to_string(i - 1));
    }
}

} // namespace

MemoryProbeReport MemoryProbeReport::from_native(MemoryProbeNativeReport native)
{
    MemoryProbeReport report = empty_report(native.profile);
    report.status = native.status;
    report.exit_code = native.exit_code;
    report.process_id = native.process_id;
    // The report keeps its own list, which later grows by the wrapper findings, while the embedded
    // native report keeps the failures it came with.
    report.failures = native.failures;
    report.process_identity.native_process_id = native.process_id;
    report.clock_alignment.native_ready_ms = native.ready_ms;
    report.memory.unavailable_reason = "wrapper Active samples have not been finalized";
    // Moved last, because the lines above still read from it.
    report.native = std::move(native);
    return report;
}

// Needs a native report in place, as from_native leaves it, since it is dereferenced without a
// test. Checks run to the end whatever they find, so one report lists all findings together.
void MemoryProbeReport::attach_wrapper_sampling(MemoryWrapperSampling sampling)
{
    MemoryProbeNativeReport& n = *native;
    std::vector<std::string> f;
    if (sampling.profile != n.profile)
        f.emplace_back("wrapper profile differs from the native memory report");
    if (sampling.sample_interval_ms != SAMPLE_INTERVAL_MS)
        f.push_back(
            "wrapper interval was " + std::to_string(sampling.sample_interval_ms) + " ms; expected 100 ms");
    // A PID of 0 is refused even when both sides agree on it.
    if (sampling.child_process_id == 0 || sampling.child_process_id != n.process_id)
        f.push_back("wrapper child PID " + std::to_string(sampling.child_process_id)
            + " differs from native PID " + std::to_string(n.process_id));
    // Only 0, 2 and 4 are compared with the native exit code. Any other code gives the one text
    // about being unsupported, not a second about the difference.
    const int32_t child_exit = sampling.child_exit_code;
    const bool supported_exit = child_exit == 0 || child_exit == 2 || child_exit == 4;
    if (!supported_exit)
        f.push_back("wrapper observed unsupported child exit code " + std::to_string(child_exit));
    else if (child_exit != n.exit_code)
        f.push_back("wrapper child exit code " + std::to_string(child_exit)
            + " differs from native report exit code " + std::to_string(n.exit_code));
    // Two processes alive together cannot share a PID, so equal values mean that one of the
    // identities is wrong.
    if (sampling.wrapper_process_id == 0 || sampling.wrapper_process_id == sampling.child_process_id)
        f.emplace_back("wrapper process identity is missing or aliases the child");
    if (!sampling.child_start_time_filetime_utc || !sampling.wrapper_start_time_filetime_utc)
        f.emplace_back("wrapper process start-time identity is incomplete");
    if (!usable(sampling.wrapper_ready_ms) || !usable(n.ready_ms))
        f.emplace_back("wrapper/native READY clock alignment is unavailable");
    check_samples(sampling, f);

    // Both processes noted READY on their own clocks, and the difference carries native times over
    // to the wrapper's clock. With READY at 1250 ms in the wrapper and 1000 ms in the native
    // report the offset is 250 ms, and an Active phase from 3000 to 8000 ms becomes 3250 to 8250
    // ms. Testing the difference also rejects NaN or infinity on either side.
    std::optional<double> offset;
    if (sampling.wrapper_ready_ms && n.ready_ms && std::isfinite(*sampling.wrapper_ready_ms - *n.ready_ms))
        offset = *sampling.wrapper_ready_ms - *n.ready_ms;
    std::optional<double> start;
    std::optional<double> end;
    if (offset && n.active_start_ms)
        start = *n.active_start_ms + *offset;
    if (offset && n.active_end_ms)
        end = *n.active_end_ms + *offset;

    // Holds references into sampling.samples, so that vector must stay untouched until this list
    // is cleared. Without a complete window the list stays empty.
    std::vector<std::reference_wrapper<const MemoryProbeSample>> active;
    if (start && end) {
        for (const MemoryProbeSample& sample : sampling.samples) {
            if (sample.elapsed_ms >= *start && sample.elapsed_ms <= *end)
                active.emplace_back(sample);
        }
    }
    // A missing window is reported even if the minimum were 0, as no sample can then be placed in
    // the Active phase.
    const uint64_t minimum = constants_of(n.profile).minimum_active_samples;
    if (active.size() < minimum || !start || !end)
        f.push_back("memory probe produced " + std::to_string(active.size())
            + " Active wrapper samples; expected at least " + std::to_string(minimum));
    // The count alone would accept a burst of samples in the middle. In a window of 3250 to 8250
    // ms a first sample at 3800 ms leaves 550 ms uncovered and is reported. front and back stand
    // for the earliest and latest sample, which relies on time order; check_samples reports
    // samples out of order.
    if (!active.empty() && start && end
        && (active.front().get().elapsed_ms - *start > 500 || *end - active.back().get().elapsed_ms > 500))
        f.emplace_back("memory probe Active wrapper coverage misses more than 500 ms at a boundary");
    // The peak comes from the samples that have a reading. One without is only flagged, so the
    // text below appears once however many are missing.
    std::optional<uint64_t> peak;
    bool missing_rss = false;
    for (const MemoryProbeSample& sample : active) {
        if (!sample.child_working_set_bytes)
            missing_rss = true;
        else
            peak = std::max(peak.value_or(0), *sample.child_working_set_bytes);
    }
    if (missing_rss)
        f.emplace_back("memory probe has an Active sample without child RSS");
    // A peak equal to the limit passes; 209715200 / 1048576 puts the limit at 200 MB in the text.
    if (peak && *peak > PEAK_LIMIT_BYTES)
        f.push_back("memory probe Active RSS was " + metrics::fixed3(double(*peak) / 1048576.0)
            + " MB; expected at most " + metrics::fixed3(double(PEAK_LIMIT_BYTES) / 1048576.0) + " MB");
    if (!peak)
        f.emplace_back("memory probe Active RSS is unavailable");

    // The evidence is stored even after failures, so the report shows what was judged.
    process_identity.native_process_id = n.process_id;
    process_identity.sampled_child_process_id = sampling.child_process_id;
    process_identity.child_start_time_filetime_utc = sampling.child_start_time_filetime_utc;
    process_identity.wrapper_process_id = sampling.wrapper_process_id;
    process_identity.wrapper_start_time_filetime_utc = sampling.wrapper_start_time_filetime_utc;
    // Filled by position: the values must follow the declaration order of MemoryClockAlignment.
    clock_alignment = { sampling.wrapper_ready_ms, n.ready_ms, offset, start, end };
    // The parameter hides the member of the same name, hence this->.
    this->sampling.sample_interval_ms = sampling.sample_interval_ms;
    this->sampling.child_exit_code = child_exit;
    this->sampling.minimum_active_samples = minimum;
    this->sampling.total_sample_count = sampling.samples.size();
    this->sampling.active_sample_count = active.size();
    // Taken over all samples, not just the Active ones, and recorded without adding a failure.
    std::optional<uint64_t> wrapper_peak;
    for (const MemoryProbeSample& sample : sampling.samples) {
        if (sample.wrapper_working_set_bytes)
            wrapper_peak = std::max(wrapper_peak.value_or(0), *sample.wrapper_working_set_bytes);
    }
    this->sampling.wrapper_peak_working_set_bytes = wrapper_peak;
    memory.peak_active_working_set_bytes = peak;
    // Only the limit decides the run. A peak of 197 MB is within the limit of 200 but above the
    // headroom target of 195, so ready_for_future_gate is false and no failure is added.
    if (peak) {
        memory.within_limit = *peak <= memory.limit_bytes;
        memory.ready_for_future_gate = *peak <= memory.headroom_target_bytes;
        memory.unavailable_reason.reset();
    } else {
        memory.within_limit.reset();
        memory.ready_for_future_gate.reset();
        memory.unavailable_reason = "no valid child Active RSS samples";
    }
    // Writes the count into the embedded native report, the one field of it changed here.
    n.workload.active_sample_count = active.size();
    active.clear(); // the references point into the samples about to move
    this->sampling.samples = std::move(sampling.samples);

    failures.insert(failures.end(), f.begin(), f.end());
    failures = metrics::sorted_unique(std::move(failures));
    // 4 outranks 2, and 2 outranks 0. A child exit code outside 0 and 2 gives 4; child and native
    // both at 0 with a single failed sample check give 2.
    if (child_exit == 4 || n.exit_code == 4 || (child_exit != 0 && child_exit != 2))
        exit_code = 4;
    else if (n.exit_code == 2 || !failures.empty())
        exit_code = 2;
    else
        exit_code = 0;
    status = exit_code == 0 ? MemoryProbeStatus::Ok : MemoryProbeStatus::Fail;
}

MemoryProbeReport MemoryProbeReport::runtime_failure(MemoryProbeProfile profile, uint32_t process_id,
    std::string reason, std::optional<MemoryProbeNativeReport> native)
{
    // An available native report is embedded, so its evidence survives the failure; the profile
    // argument counts only without one.
    MemoryProbeReport report = native ? from_native(std::move(*native)) : empty_report(profile);
    // A PID of 0 stands for unknown and is stored as absent.
    report.process_id = process_id == 0 ? std::nullopt : std::optional<uint32_t>(process_id);
    if (!report.native) {
        report.process_identity = {};
        report.process_identity.sampled_child_process_id = report.process_id;
        report.clock_alignment = {};
    }
    // Overrides the verdict from_native took over. The reason replaces the native failures, which
    // remain readable in the embedded report.
    report.status = MemoryProbeStatus::Fail;
    report.exit_code = 4;
    report.failures = { std::move(reason) };
    report.memory.unavailable_reason = "memory probe finalization failed";
    return report;
}

// Stops at the first contradiction. It compares the report's fields with each other and does not
// recompute the peak or the Active samples.
Result<void> MemoryProbeReport::validate_contract() const
{
    if (report_version != PROBE_REPORT_VERSION)
        return Error("unsupported memory probe report version " + quoted(report_version) + "; expected "
            + quoted(PROBE_REPORT_VERSION));
    if (!non_certifying || feeds_renderer_gate)
        return Error("memory probe final report is certifying or feeds the renderer gate");
    bool passed = false;
    if (!native) {
        if (exit_code != 4 || status != MemoryProbeStatus::Fail)
            return Error("memory probe without native evidence must be a runtime failure");
    } else {
        if (native->profile != profile || process_id != native->process_id)
            return Error("memory probe final report identity differs from its native report");
        // Checks the native part again as it will be written, after attach_wrapper_sampling may
        // have changed its sample count.
        ORVILAN_TRY(native->validate_contract());
        // Finalization may worsen the native verdict but not improve it: 4 must stay 4, 2 may
        // become 4, and 0 may become either.
        if (native->exit_code == 4 && exit_code != 4)
            return Error("native runtime failure was downgraded during finalization");
        if (native->exit_code == 2 && exit_code == 0)
            return Error("native threshold failure was upgraded during finalization");
        if (exit_code != 0 && exit_code != 2 && exit_code != 4)
            return Error("unsupported final memory probe exit code " + std::to_string(exit_code));
        if ((status == MemoryProbeStatus::Ok) != (exit_code == 0))
            return Error("memory probe final status does not match its exit code");
        passed = exit_code == 0;
    }
    for (const std::string& failure : failures) {
        if (metrics::is_blank(failure))
            return Error("memory probe final report contains an empty failure reason");
    }
    if (passed) {
        if (!failures.empty())
            return Error("memory probe final report claimed OK with failures");
        // An absent within_limit also differs from true, so a limit that was not judged cannot
        // pass.
        if (!memory.peak_active_working_set_bytes || memory.within_limit != true
            || sampling.active_sample_count < constants_of(profile).minimum_active_samples
            || sampling.child_exit_code != 0)
            return Error("memory probe final report claimed OK with incomplete evidence");
    } else if (failures.empty()) {
        return Error("memory probe final failure omitted its failure reason");
    }
    if (sampling.total_sample_count != sampling.samples.size())
        return Error("memory probe sampling count differs from its sample array");
    return {};
}

// Does not validate; write_memory_probe_report does so first.
Result<std::string> MemoryProbeReport::to_json_text() const
{
    return platform::json::write(metrics::json_record::to_json(*this), platform::json::Layout::Pretty);
}

Result<void> write_memory_probe_report(const std::filesystem::path& path, const MemoryProbeReport& report)
{
    // Comes before any writing, so a refused report leaves an existing file at this path as it
    // was.
    ORVILAN_TRY(report.validate_contract());
    auto text = report.to_json_text().context("serialize final memory probe");
    if (!text)
        return text.error();
    return benchmark::write_file(
        path, *text, "create memory report directory", "write final memory probe report " + path.string());
}

Result<int32_t> finalize_memory_probe_report(const std::filesystem::path& native_report_path,
    const std::filesystem::path& wrapper_samples_path, const std::filesystem::path& output_path)
{
    ORVILAN_TRY(check_not_an_input(output_path, native_report_path, "native memory report"));
    ORVILAN_TRY(check_not_an_input(output_path, wrapper_samples_path, "wrapper memory samples"));
    // The lambda lets several steps return early while the error is kept as a value, because one
    // unusable input still leads to a report.
    auto native = [&]() -> Result<MemoryProbeNativeReport> {
        auto text = platform::files::read_bytes(native_report_path, benchmark::REPORT_FILE_LIMIT)
                        .context("read native memory report " + native_report_path.string());
        if (!text)
            return text.error();
        auto report = MemoryProbeNativeReport::parse(*text).context("parse native memory probe report");
        if (!report)
            return report.error();
        ORVILAN_TRY(report->validate_contract());
        return report;
    }();
    // Only reading and parsing can fail here; the contents are judged later and become failure
    // texts.
    auto wrapper = [&]() -> Result<MemoryWrapperSampling> {
        auto text = platform::files::read_bytes(wrapper_samples_path, benchmark::REPORT_FILE_LIMIT)
                        .context("read wrapper memory samples " + wrapper_samples_path.string());
        if (!text)
            return text.error();
        return metrics::json_record::parse<MemoryWrapperSampling>(*text).context(
            "parse wrapper memory sampling evidence");
    }();

    MemoryProbeReport report;
    // Must come first: each of the next two branches reads from the other input, which has to be
    // there.
    if (!native && !wrapper)
        return Error("native and wrapper memory evidence are both unavailable: native="
            + native.error().text() + "; wrapper=" + wrapper.error().text());
    if (!native) {
        report = MemoryProbeReport::runtime_failure(wrapper->profile, wrapper->child_process_id,
            "native memory report finalization failed: " + native.error().text(), std::nullopt);
    } else if (!wrapper) {
        // Copied beforehand, so that nothing reads *native in the call that moves it away.
        const MemoryProbeProfile profile = native->profile;
        const uint32_t process_id = native->process_id;
        report = MemoryProbeReport::runtime_failure(profile, process_id,
            "wrapper memory sampling finalization failed: " + wrapper.error().text(), std::move(*native));
    } else {
        report = MemoryProbeReport::from_native(std::move(*native));
        report.attach_wrapper_sampling(std::move(*wrapper));
    }
    if (!report.native)
        report.process_identity.sampled_child_process_id = report.process_id;
    ORVILAN_TRY(write_memory_probe_report(output_path, report));
    // A failed probe is still a successful finalization: 2 or 4 is returned as a value, not as an
    // error.
    return report.exit_code;
}

} // namespace memory
