// The memory-probe report "renderer-memory-probe.v1": the native report joined offline with the memory
// wrapper's outside samples of the Active phase ("--finalize-memory-probe-report").
#pragma once

#include "measurement/memory/native_report.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace memory {

inline constexpr std::string_view PROBE_REPORT_VERSION = "renderer-memory-probe.v1";
// 200 * 1024 * 1024 bytes, inclusive: a peak of exactly this size is within the limit.
inline constexpr uint64_t PEAK_LIMIT_BYTES = 209715200;
// 195 * 1024 * 1024 bytes, 5 MiB below the limit. Exceeding it shows in ready_for_future_gate but
// does not fail the run.
inline constexpr uint64_t HEADROOM_TARGET_BYTES = 204472320;

// One reading of the child, timed on the wrapper's clock. A value that could not be had is absent,
// not 0. A missing CPU time fails the check of any sample, a missing working set only that of an
// Active one; private and virtual bytes are carried along unjudged.
struct MemoryProbeSample {
    static constexpr std::string_view RECORD_NAME = "MemoryProbeSample";
    // The time the sample was due; the checks expect it to grow by 100 ms per sample. elapsed_ms
    // is when it was taken, and that value decides whether the sample is Active.
    double scheduled_ms = 0;
    double elapsed_ms = 0;
    uint32_t child_process_id = 0;
    std::optional<int64_t> child_start_time_filetime_utc;
    std::optional<uint64_t> child_working_set_bytes;
    std::optional<uint64_t> child_private_bytes;
    std::optional<uint64_t> child_virtual_bytes;
    std::optional<double> child_cpu_time_ms;
    std::optional<uint64_t> wrapper_working_set_bytes;

    // Self may be const or not, so one list can serve a visitor that reads the fields and one that
    // fills them. A field left out here stays unknown to both, and the names passed are the ones a
    // visitor sees.
    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("scheduled_ms", self.scheduled_ms);
        visit("elapsed_ms", self.elapsed_ms);
        visit("child_process_id", self.child_process_id);
        visit("child_start_time_filetime_utc", self.child_start_time_filetime_utc);
        visit("child_working_set_bytes", self.child_working_set_bytes);
        visit("child_private_bytes", self.child_private_bytes);
        visit("child_virtual_bytes", self.child_virtual_bytes);
        visit("child_cpu_time_ms", self.child_cpu_time_ms);
        visit("wrapper_working_set_bytes", self.wrapper_working_set_bytes);
    }
    // Compares the doubles by value, so a sample holding NaN does not equal itself.
    bool operator==(const MemoryProbeSample&) const = default;
};

/// The memory wrapper's samples file.
struct MemoryWrapperSampling {
    static constexpr std::string_view RECORD_NAME = "MemoryWrapperSampling";
    MemoryProbeProfile profile = MemoryProbeProfile::Short;
    // The default of 0 differs from the interval the checks demand, so a value that was not filled
    // in is reported.
    uint64_t sample_interval_ms = 0;
    uint32_t child_process_id = 0;
    int32_t child_exit_code = 0;
    std::optional<int64_t> child_start_time_filetime_utc;
    uint32_t wrapper_process_id = 0;
    std::optional<int64_t> wrapper_start_time_filetime_utc;
    // READY on the wrapper's clock. Without it there is no clock offset, hence no Active window
    // and no peak.
    std::optional<double> wrapper_ready_ms;
    // Expected in the order taken: neighbours are compared with each other, and the first and last
    // Active samples are held against the ends of the window.
    std::vector<MemoryProbeSample> samples;

    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("profile", self.profile);
        visit("sample_interval_ms", self.sample_interval_ms);
        visit("child_process_id", self.child_process_id);
        visit("child_exit_code", self.child_exit_code);
        visit("child_start_time_filetime_utc", self.child_start_time_filetime_utc);
        visit("wrapper_process_id", self.wrapper_process_id);
        visit("wrapper_start_time_filetime_utc", self.wrapper_start_time_filetime_utc);
        visit("wrapper_ready_ms", self.wrapper_ready_ms);
        visit("samples", self.samples);
    }
    bool operator==(const MemoryWrapperSampling&) const = default;
};

// Keeps what each side said about the processes side by side, so that a disagreement stays
// visible. It can be partly filled: from_native sets only the native PID, and runtime_failure
// without a native report only the sampled one.
struct MemoryProcessIdentity {
    static constexpr std::string_view RECORD_NAME = "MemoryProcessIdentity";
    std::optional<uint32_t> native_process_id;
    std::optional<uint32_t> sampled_child_process_id;
    // Kept with the PID because a system can give the same PID to a later process.
    std::optional<int64_t> child_start_time_filetime_utc;
    std::optional<uint32_t> wrapper_process_id;
    std::optional<int64_t> wrapper_start_time_filetime_utc;

    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("native_process_id", self.native_process_id);
        visit("sampled_child_process_id", self.sampled_child_process_id);
        visit("child_start_time_filetime_utc", self.child_start_time_filetime_utc);
        visit("wrapper_process_id", self.wrapper_process_id);
        visit("wrapper_start_time_filetime_utc", self.wrapper_start_time_filetime_utc);
    }
};

// The step from the native clock to the wrapper's. attach_wrapper_sampling fills it from a
// positional list, so reordering these fields, four of which could be swapped without a compile
// error, would mix up the values.
struct MemoryClockAlignment {
    static constexpr std::string_view RECORD_NAME = "MemoryClockAlignment";
    std::optional<double> wrapper_ready_ms;
    std::optional<double> native_ready_ms;
    // Wrapper READY minus native READY; negative when the wrapper's clock shows the smaller value.
    // Adding it to a native time gives the wrapper time.
    std::optional<double> clock_offset_ms;
    std::optional<double> active_start_wrapper_ms;
    std::optional<double> active_end_wrapper_ms;

    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("wrapper_ready_ms", self.wrapper_ready_ms);
        visit("native_ready_ms", self.native_ready_ms);
        visit("clock_offset_ms", self.clock_offset_ms);
        visit("active_start_wrapper_ms", self.active_start_wrapper_ms);
        visit("active_end_wrapper_ms", self.active_end_wrapper_ms);
    }
};

// What the verdict rests on: the samples with their counts and the minimum they were held against.
struct MemorySamplingEvidence {
    static constexpr std::string_view RECORD_NAME = "MemorySamplingEvidence";
    uint64_t sample_interval_ms = SAMPLE_INTERVAL_MS;
    uint64_t minimum_active_samples = 0;
    // Absent until samples are attached. validate_contract demands 0 for a passing report, so
    // absence cannot pass.
    std::optional<int32_t> child_exit_code;
    // Must equal the size of samples, or validate_contract refuses the report; both are 0 when
    // none were attached.
    uint64_t total_sample_count = 0;
    uint64_t active_sample_count = 0;
    std::optional<uint64_t> wrapper_peak_working_set_bytes;
    std::vector<MemoryProbeSample> samples;

    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("sample_interval_ms", self.sample_interval_ms);
        visit("minimum_active_samples", self.minimum_active_samples);
        visit("child_exit_code", self.child_exit_code);
        visit("total_sample_count", self.total_sample_count);
        visit("active_sample_count", self.active_sample_count);
        visit("wrapper_peak_working_set_bytes", self.wrapper_peak_working_set_bytes);
        visit("samples", self.samples);
    }
};

// Has two states once samples are attached: either the peak and both verdicts are set and the
// reason is absent, or only the reason is set.
struct MemoryPeakEvidence {
    static constexpr std::string_view RECORD_NAME = "MemoryPeakEvidence";
    std::optional<uint64_t> peak_active_working_set_bytes;
    // Carried in the report so that a reader sees what the peak was held against; within_limit is
    // computed from this field.
    uint64_t limit_bytes = PEAK_LIMIT_BYTES;
    uint64_t headroom_target_bytes = HEADROOM_TARGET_BYTES;
    std::optional<bool> within_limit;
    std::optional<bool> ready_for_future_gate;
    std::optional<std::string> unavailable_reason;

    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("peak_active_working_set_bytes", self.peak_active_working_set_bytes);
        visit("limit_bytes", self.limit_bytes);
        visit("headroom_target_bytes", self.headroom_target_bytes);
        visit("within_limit", self.within_limit);
        visit("ready_for_future_gate", self.ready_for_future_gate);
        visit("unavailable_reason", self.unavailable_reason);
    }
};

// Starts as a failure, so a report that was not completed cannot look like a pass. It is built by
// from_native followed by attach_wrapper_sampling, or by runtime_failure alone, and
// validate_contract holds for the finished result, not for the steps between.
struct MemoryProbeReport {
    static constexpr std::string_view RECORD_NAME = "MemoryProbeReport";
    std::string report_version { PROBE_REPORT_VERSION };
    // Fixed together with feeds_renderer_gate: validate_contract refuses any other value of
    // either.
    bool non_certifying = true;
    bool feeds_renderer_gate = false;
    MemoryProbeProfile profile = MemoryProbeProfile::Short;
    std::optional<uint32_t> process_id;
    MemoryProbeStatus status = MemoryProbeStatus::Fail;
    // 0 is a pass, 2 a failed check and 4 a runtime failure; status must be Ok exactly when it is
    // 0.
    int32_t exit_code = 4;
    // Empty exactly when the report passes: validate_contract refuses a pass with reasons and a
    // failure without one.
    std::vector<std::string> failures;
    // Absent only when the native report could not be used; the exit code must then be 4.
    std::optional<MemoryProbeNativeReport> native;
    MemoryProcessIdentity process_identity;
    MemoryClockAlignment clock_alignment;
    MemorySamplingEvidence sampling;
    MemoryPeakEvidence memory;

    /// The merged report of a validated native report, before any samples.
    static MemoryProbeReport from_native(MemoryProbeNativeReport native);
    /// Checks the samples and judges them; every finding becomes a failure text.
    void attach_wrapper_sampling(MemoryWrapperSampling sampling);
    /// A report that records why finalisation could not use one of its inputs (exit code 4).
    static MemoryProbeReport runtime_failure(MemoryProbeProfile profile, uint32_t process_id,
        std::string reason, std::optional<MemoryProbeNativeReport> native);
    // Returns the first contradiction found. A report of a failed probe is valid as long as it
    // says so consistently.
    Result<void> validate_contract() const;

    Result<std::string> to_json_text() const;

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
        visit("native", self.native);
        visit("process_identity", self.process_identity);
        visit("clock_alignment", self.clock_alignment);
        visit("sampling", self.sampling);
        visit("memory", self.memory);
    }
};

/// Validates, then writes the merged report in one write.
Result<void> write_memory_probe_report(const std::filesystem::path& path, const MemoryProbeReport& report);

/// Joins the two files into `output_path`; the merged report's exit code (0, 2 or 4). Fails when neither
/// input can be used, when the output cannot be written, and, before anything is read, when the output is
/// either input by any path (a link or a hard link too): the inputs are never changed.
Result<int32_t> finalize_memory_probe_report(const std::filesystem::path& native_report_path,
    const std::filesystem::path& wrapper_samples_path, const std::filesystem::path& output_path);

} // namespace memory
