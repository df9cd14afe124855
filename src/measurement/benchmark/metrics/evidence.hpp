// The small records that several measurement reports carry: window and input observations, the
// restore-stage record, and the outside wrapper's samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace metrics {

// One look at the window at a named checkpoint. benchmark_window_is_valid expects seven of these
// in a fixed order, each with a later time than the one before.
struct WindowObservation {
    static constexpr std::string_view RECORD_NAME = "WindowObservation";
    std::string checkpoint;
    double elapsed_ms = 0;
    float width = 0;
    float height = 0;
    // Must be finite, positive and the same at each checkpoint to be valid, so the default of zero
    // never passes.
    float scale_factor = 0;

    // Hands each field to the visitor with its name. `Self` deduces as const or non-const, so the
    // same list can serve code that reads a record and code that fills one. A new field must be
    // added here as well, or visitors won't see it.
    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("checkpoint", self.checkpoint);
        visit("elapsed_ms", self.elapsed_ms);
        visit("width", self.width);
        visit("height", self.height);
        visit("scale_factor", self.scale_factor);
    }
    // Compares field by field and exactly, floats included; a record that holds a NaN is not equal
    // to its own copy.
    bool operator==(const WindowObservation&) const = default;
};

struct BenchmarkInputObservation {
    static constexpr std::string_view RECORD_NAME = "BenchmarkInputObservation";
    std::string phase;
    std::string action;
    // Absent is distinct from an empty string.
    std::optional<std::string> binding;
    double elapsed_ms = 0;

    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("phase", self.phase);
        visit("action", self.action);
        visit("binding", self.binding);
        visit("elapsed_ms", self.elapsed_ms);
    }
    bool operator==(const BenchmarkInputObservation&) const = default;
};

/// One minimise-and-restore measurement; empty until the recorder fills it.
struct RestoreStageEvidence {
    static constexpr std::string_view RECORD_NAME = "RestoreStageEvidence";
    // The six times from here to `qualifying_paint_ms` must be present, usable and in
    // non-decreasing order for the record to be valid.
    std::optional<double> request_ms;
    std::optional<double> resume_dispatch_ms;
    std::optional<double> resume_command_ms;
    std::optional<double> resumed_event_ms;
    std::optional<double> qualifying_frame_ms;
    std::optional<double> qualifying_paint_ms;
    // Checked apart from the six times above: it must be finite and not earlier than the
    // qualifying paint.
    std::optional<double> activation_observed_ms;
    // Must equal `qualifying_frame_applied_command_sequence`, which links the frame to this
    // resume.
    std::optional<uint64_t> resume_command_sequence;
    // Together with `frame_floor_sequence` this marks the point the qualifying frame has to pass:
    // same generation, higher sequence.
    std::optional<uint64_t> frame_floor_generation;
    std::optional<uint64_t> frame_floor_sequence;
    // Must match the generation of the qualifying frame, and through it that of the floor.
    std::optional<uint64_t> resume_generation;
    std::optional<uint64_t> qualifying_frame_generation;
    std::optional<uint64_t> qualifying_frame_sequence;
    std::optional<uint64_t> qualifying_frame_applied_command_sequence;
    // Valid evidence has the same value before and after; any difference means simulation time
    // moved during the restore.
    std::optional<uint64_t> simulation_time_before_ms;
    std::optional<uint64_t> simulation_time_after_ms;
    // This and the next two durations must be present and usable; zero is a valid measurement.
    std::optional<double> snapshot_ms;
    std::optional<double> draw_ms;
    std::optional<double> static_build_ms;
    std::optional<bool> cache_hit;
    // Must be present and true, as must the non-iconic flag; an absent value counts against the
    // evidence.
    std::optional<bool> native_window_visible;
    std::optional<bool> native_window_non_iconic;
    std::optional<bool> native_window_active;
    // Counts rather than flags, because exactly one paint may qualify: zero and two are both
    // invalid.
    uint64_t qualifying_paint_count = 0;

    // The order here follows the declarations; keep both lists in step when a stage gains a field.
    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("request_ms", self.request_ms);
        visit("resume_dispatch_ms", self.resume_dispatch_ms);
        visit("resume_command_ms", self.resume_command_ms);
        visit("resumed_event_ms", self.resumed_event_ms);
        visit("qualifying_frame_ms", self.qualifying_frame_ms);
        visit("qualifying_paint_ms", self.qualifying_paint_ms);
        visit("activation_observed_ms", self.activation_observed_ms);
        visit("resume_command_sequence", self.resume_command_sequence);
        visit("frame_floor_generation", self.frame_floor_generation);
        visit("frame_floor_sequence", self.frame_floor_sequence);
        visit("resume_generation", self.resume_generation);
        visit("qualifying_frame_generation", self.qualifying_frame_generation);
        visit("qualifying_frame_sequence", self.qualifying_frame_sequence);
        visit("qualifying_frame_applied_command_sequence", self.qualifying_frame_applied_command_sequence);
        visit("simulation_time_before_ms", self.simulation_time_before_ms);
        visit("simulation_time_after_ms", self.simulation_time_after_ms);
        visit("snapshot_ms", self.snapshot_ms);
        visit("draw_ms", self.draw_ms);
        visit("static_build_ms", self.static_build_ms);
        visit("cache_hit", self.cache_hit);
        visit("native_window_visible", self.native_window_visible);
        visit("native_window_non_iconic", self.native_window_non_iconic);
        visit("native_window_active", self.native_window_active);
        visit("qualifying_paint_count", self.qualifying_paint_count);
    }
    bool operator==(const RestoreStageEvidence&) const = default;
};

/// One sample of the outside wrapper, on its own clock.
struct ProcessSample {
    static constexpr std::string_view RECORD_NAME = "ProcessSample";
    double scheduled_ms = 0;
    double elapsed_ms = 0;
    double rss_mb = 0;
    double cpu_time_ms = 0;

    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("scheduled_ms", self.scheduled_ms);
        visit("elapsed_ms", self.elapsed_ms);
        visit("rss_mb", self.rss_mb);
        visit("cpu_time_ms", self.cpu_time_ms);
    }
    bool operator==(const ProcessSample&) const = default;
};

/// The samples file of the benchmark wrapper; in a finalised gate report, its member `wrapper_sampling`.
struct WrapperSampling {
    static constexpr std::string_view RECORD_NAME = "WrapperSampling";
    // The plain numbers and flags of this record start at zero and false; only the optional fields
    // can say that something was not measured.
    uint64_t sample_interval_ms = 0;
    uint64_t logical_processors = 0;
    // This and the idle CPU figure are copied into the performance summary by
    // GateReport::attach_wrapper_sampling, where an absent value becomes an unverifiable reason.
    std::optional<double> peak_active_rss_mb;
    std::optional<double> normalized_idle_cpu_percent;
    // Not optional, unlike its counterpart in PerformanceSummary: once the sampling is attached,
    // the gate has a definite answer, and a false left at its default counts as a failure. The
    // same holds for `node_absent`.
    bool network_blocked = false;
    bool node_absent = false;
    // Becomes the summary's `startup_ms` on attaching, so the launch limit is judged by the
    // wrapper's figure and not by `native_ready_ms`.
    std::optional<double> wrapper_ready_ms;
    std::optional<double> native_ready_ms;
    std::optional<double> clock_offset_ms;
    std::optional<double> active_start_ms;
    std::optional<double> active_end_ms;
    std::optional<double> idle_start_ms;
    std::optional<double> idle_end_ms;
    // Kept in the report as a record; the gate judges the summary figures above and does not
    // recompute them from these samples.
    std::vector<ProcessSample> samples;

    template <typename Self, typename Visit> static void members(Self& self, Visit&& visit)
    {
        visit("sample_interval_ms", self.sample_interval_ms);
        visit("logical_processors", self.logical_processors);
        visit("peak_active_rss_mb", self.peak_active_rss_mb);
        visit("normalized_idle_cpu_percent", self.normalized_idle_cpu_percent);
        visit("network_blocked", self.network_blocked);
        visit("node_absent", self.node_absent);
        visit("wrapper_ready_ms", self.wrapper_ready_ms);
        visit("native_ready_ms", self.native_ready_ms);
        visit("clock_offset_ms", self.clock_offset_ms);
        visit("active_start_ms", self.active_start_ms);
        visit("active_end_ms", self.active_end_ms);
        visit("idle_start_ms", self.idle_start_ms);
        visit("idle_end_ms", self.idle_end_ms);
        visit("samples", self.samples);
    }
    bool operator==(const WrapperSampling&) const = default;
};

} // namespace metrics
