// The timing shown under an agent reply: how long the agent worked, where that number came from, and
// for a timer still running, the instant it counts from. Plain values, compared field by field.
#pragma once

#include "platform/time.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace response_timing {

enum class TimingMetric : uint8_t { Worked, Thought };

enum class TimingState : uint8_t { Running, Completed, Stopped };

enum class TimingProvenance : uint8_t {
    NativeBackendLatency,
    CodexDuration,
    CodexTimestamps,
    VelkExplicitDuration,
    VelkSourceTimestamps,
    VelkReasoningSpans,
    LocalMonotonic,
};

struct TimingDetail {
    std::string label;
    std::string value;

    bool operator==(const TimingDetail&) const = default;
};

struct TimingMeasurement {
    TimingMetric metric { TimingMetric::Worked };
    TimingState state { TimingState::Running };
    /// Read when the state is not Running.
    std::optional<uint64_t> duration_ms;
    /// Unix milliseconds, as the source reported them.
    std::optional<uint64_t> source_started_at_ms;
    std::optional<uint64_t> source_ended_at_ms;
    TimingProvenance provenance { TimingProvenance::LocalMonotonic };
    std::vector<TimingDetail> details;
    std::optional<std::string> safe_content;
    /// A running timer's value is `live_base_ms` plus the time since this instant.
    std::optional<platform::time::Instant> live_anchor;
    uint64_t live_base_ms { 0 };

    bool operator==(const TimingMeasurement&) const = default;
};

} // namespace response_timing
