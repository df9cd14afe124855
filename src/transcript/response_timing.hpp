// How long an agent worked and thought on a reply: the records the transcripts carry, their wording, the
// live value of a running timer and the open/closed state of a timing row. Plain values, UI thread.
#pragma once

#include "platform/time.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace response_timing {

using platform::time::Instant;

enum class TimingMetric : uint8_t { Worked = 0, Thought = 1 };
enum class TimingState : uint8_t { Running = 0, Completed = 1, Stopped = 2 };
enum class TimingProvenance : uint8_t {
    NativeBackendLatency = 0,
    CodexDuration = 1,
    CodexTimestamps = 2,
    VelkExplicitDuration = 3,
    VelkSourceTimestamps = 4,
    VelkReasoningSpans = 5,
    LocalMonotonic = 6,
};

/// "worked" or "thought", as keys and element ids spell it.
std::string_view slug(TimingMetric metric);
/// The "Source" line of the expanded details.
std::string_view label(TimingProvenance provenance);

inline constexpr size_t MAX_DETAIL_VALUE_CHARS = 512;
inline constexpr size_t MAX_DETAILS = 12;

struct TimingDetail {
    std::string label;
    std::string value; // trimmed, at most 512 characters

    /// None when the label is blank or the trimmed value is empty.
    static std::optional<TimingDetail> make(std::string_view label, std::string_view value);
    bool operator==(const TimingDetail&) const = default;
};

struct TimingMeasurement {
    TimingMetric metric = TimingMetric::Worked;
    TimingState state = TimingState::Running;
    std::optional<uint64_t> duration_ms;
    std::optional<uint64_t> source_started_at_ms;
    std::optional<uint64_t> source_ended_at_ms;
    TimingProvenance provenance = TimingProvenance::LocalMonotonic;
    std::vector<TimingDetail> details;
    std::optional<std::string> safe_content;
    std::optional<Instant> live_anchor;
    uint64_t live_base_ms = 0;

    /// Keeps the first 12.
    TimingMeasurement with_details(std::vector<TimingDetail> list) &&;
    /// A running timer counts from its anchor; none without an anchor, or finished without a duration.
    std::optional<uint64_t> duration_at(Instant now) const;
    /// "Working for 12s", "Thought for 1m 05s", "Stopped after 3s"; none when there is no duration.
    std::optional<std::string> label_at(Instant now) const;
    bool operator==(const TimingMeasurement&) const = default;
};

struct ResponseTiming {
    TimingMeasurement worked;
    std::optional<TimingMeasurement> thought;
    bool operator==(const ResponseTiming&) const = default;
};

/// "12s", "2m 05s", "25h 01m 01s": whole units, never rounded up.
std::string format_duration(uint64_t ms);

/// Every field by name; changes whenever any field does, so it can feed a row's revision.
std::string dump(const TimingDetail& detail);
std::string dump(const TimingMeasurement& measurement);
std::string dump(const ResponseTiming& timing);

inline constexpr float DISCLOSURE_SECONDS = 0.15f;

/// The open/closed state of one timing row and its 0.15 s ease-out transition.
struct DisclosureAnimationState {
    Instant started_at = Instant::now();
    uint64_t revision = 0; // toggles so far
    float from = 0;
    float target = 0;
    bool animating = false;

    /// Reverses from the openness reached; snaps under reduced motion. Returns the new revision.
    uint64_t toggle(Instant now, bool reduce_motion);
    float progress_at(Instant now) const;
};
std::string dump(const DisclosureAnimationState& state);

} // namespace response_timing
