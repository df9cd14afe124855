/*
 * Turns timing records into display wording, live durations, debug text and an eased open/closed
 * value. duration_at is the base: label_at asks it for milliseconds and passes them to
 * format_duration, while the dump overloads nest, a response dumping its measurements and they
 * their details. The caller passes the current Instant into each calculation, so none of these
 * functions reads a clock. toggle and progress_at share the animation fields, and toggle must ask
 * for the present openness before it overwrites them.
 */
#include "response_timing.hpp"

#include "platform/quote.hpp"
#include "transcript/text_detail.hpp"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <limits>

namespace response_timing {

namespace {

constexpr uint64_t SATURATED = std::numeric_limits<uint64_t>::max();

uint64_t saturating_add(uint64_t a, uint64_t b)
{
    // Compares before adding because unsigned addition would wrap: with b = 10 the sum is formed
    // only while a is at most SATURATED - 10.
    return a > SATURATED - b ? SATURATED : a + b;
}

// Indexed by the enumerations' values.
constexpr std::string_view METRIC_NAMES[] = { "Worked", "Thought" };
constexpr std::string_view METRIC_SLUGS[] = { "worked", "thought" };
constexpr std::string_view STATE_NAMES[] = { "Running", "Completed", "Stopped" };
// Entries follow TimingProvenance's values 0 to 6. A value added there needs an entry here and in
// PROVENANCE_LABELS, or the lookup would read past the end.
constexpr std::string_view PROVENANCE_NAMES[] = { "NativeBackendLatency", "CodexDuration", "CodexTimestamps",
    "VelkExplicitDuration", "VelkSourceTimestamps", "VelkReasoningSpans", "LocalMonotonic" };
constexpr std::string_view PROVENANCE_LABELS[]
    = { "ORVILAN backend latency", "Codex turn duration", "Codex turn timestamps", "VELK recorded duration",
          "VELK source timestamps", "VELK recorded reasoning spans", "Local live clock" };

std::string name(TimingMetric metric)
{
    return std::string(METRIC_NAMES[size_t(metric)]);
}

std::string name(TimingState state)
{
    return std::string(STATE_NAMES[size_t(state)]);
}

std::string name(TimingProvenance provenance)
{
    return std::string(PROVENANCE_NAMES[size_t(provenance)]);
}

template <class T> std::string optional_text(const std::optional<T>& value)
{
    if (!value)
        return "None";
    // The untaken branch must be dropped at compile time, since std::to_string has no overload for
    // a string.
    if constexpr (std::is_same_v<T, std::string>)
        return "Some(" + platform::quoted(*value) + ")";
    else
        return "Some(" + std::to_string(*value) + ")";
}

float seconds(platform::time::Duration duration)
{
    // Whole seconds and the remainder are converted apart: 75 ms gives 0 + 75,000,000 / 1e9 =
    // 0.075.
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - whole);
    return float(whole.count()) + float(nanos.count()) / 1e9f;
}

} // namespace

std::string_view slug(TimingMetric metric)
{
    return METRIC_SLUGS[size_t(metric)];
}

std::string_view label(TimingProvenance provenance)
{
    return PROVENANCE_LABELS[size_t(provenance)];
}

std::optional<TimingDetail> TimingDetail::make(std::string_view label, std::string_view value)
{
    std::string_view trimmed = transcript_detail::trim_white_space(value);
    size_t at = 0;
    // kept counts characters while at advances in bytes, so the cut falls between characters: 600
    // alternating one-byte and two-byte ones stop at kept = 512 with at = 768.
    for (size_t kept = 0; at < trimmed.size() && kept < MAX_DETAIL_VALUE_CHARS; ++kept)
        transcript_detail::next_code_point(trimmed, at);
    trimmed = trimmed.substr(0, at);
    // The label is trimmed for this test only and is stored with its outer spaces.
    if (transcript_detail::trim_white_space(label).empty() || trimmed.empty())
        return std::nullopt;
    return TimingDetail { std::string(label), std::string(trimmed) };
}

// Callable on an rvalue only, so the measurement is moved through to the result.
TimingMeasurement TimingMeasurement::with_details(std::vector<TimingDetail> list) &&
{
    // Without the guard, resize would pad a shorter list with empty details.
    if (list.size() > MAX_DETAILS)
        list.resize(MAX_DETAILS);
    details = std::move(list);
    return std::move(*this);
}

std::optional<uint64_t> TimingMeasurement::duration_at(Instant now) const
{
    // A finished timer reports its stored duration and ignores the anchor; a running one ignores
    // duration_ms.
    if (state != TimingState::Running)
        return duration_ms;
    if (!live_anchor)
        return std::nullopt;
    auto elapsed = now.duration_since(*live_anchor); // an anchor in the future counts as no time
    // Seconds are split off so the multiplication by 1000 can be checked for overflow first. 1.5 s
    // becomes 1 * 1000 + 500,000,000 / 1,000,000 = 1500 ms.
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    uint64_t whole_s = uint64_t(whole.count());
    uint64_t elapsed_ms = whole_s > SATURATED / 1000
        ? SATURATED
        : saturating_add(whole_s * 1000, uint64_t(nanos.count()) / 1'000'000);
    return saturating_add(live_base_ms, elapsed_ms);
}

std::optional<std::string> TimingMeasurement::label_at(Instant now) const
{
    std::optional<uint64_t> ms = duration_at(now);
    if (!ms)
        return std::nullopt;
    std::string_view verb;
    // Tested before the metric, so stopped work and stopped thought read the same.
    if (state == TimingState::Stopped)
        verb = "Stopped after";
    else if (metric == TimingMetric::Worked)
        verb = state == TimingState::Running ? "Working for" : "Worked for";
    else
        verb = state == TimingState::Running ? "Thinking for" : "Thought for";
    return std::string(verb) + " " + format_duration(*ms);
}

std::string format_duration(uint64_t ms)
{
    auto two_digits = [](uint64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    // Integer division drops the rest of each unit, and hours grow without limit: 90,061,000 ms
    // gives 25 h, 1501 % 60 = 1 m and 90,061 % 60 = 1 s.
    if (ms >= 3'600'000)
        return std::to_string(ms / 3'600'000) + "h " + two_digits((ms / 60'000) % 60) + "m "
            + two_digits((ms / 1000) % 60) + "s";
    if (ms >= 60'000)
        return std::to_string(ms / 60'000) + "m " + two_digits((ms / 1000) % 60) + "s";
    return std::to_string(ms / 1000) + "s";
}

std::string dump(const TimingDetail& detail)
{
    return "TimingDetail { label: " + platform::quoted(detail.label)
        + ", value: " + platform::quoted(detail.value) + " }";
}

std::string dump(const TimingMeasurement& m)
{
    std::string details;
    for (const TimingDetail& detail : m.details)
        details += (details.empty() ? "" : ", ") + dump(detail);
    std::optional<int64_t> anchor;
    // Written as the clock's raw tick count, so differing anchors give differing text.
    if (m.live_anchor)
        anchor = m.live_anchor->time_point().time_since_epoch().count();
    return "TimingMeasurement { metric: " + name(m.metric) + ", state: " + name(m.state) + ", duration_ms: "
        + optional_text(m.duration_ms) + ", source_started_at_ms: " + optional_text(m.source_started_at_ms)
        + ", source_ended_at_ms: " + optional_text(m.source_ended_at_ms)
        + ", provenance: " + name(m.provenance) + ", details: [" + details
        + "], safe_content: " + optional_text(m.safe_content) + ", live_anchor: " + optional_text(anchor)
        + ", live_base_ms: " + std::to_string(m.live_base_ms) + " }";
}

std::string dump(const ResponseTiming& timing)
{
    return "ResponseTiming { worked: " + dump(timing.worked) + ", thought: "
        + (timing.thought ? "Some(" + dump(*timing.thought) + ")" : std::string("None")) + " }";
}

std::string dump(const DisclosureAnimationState& state)
{
    return "DisclosureAnimationState { started_at: "
        + std::to_string(state.started_at.time_point().time_since_epoch().count()) + ", revision: "
        + std::to_string(state.revision) + ", from: " + std::to_string(state.from) + ", target: "
        + std::to_string(state.target) + ", animating: " + (state.animating ? "true" : "false") + " }";
}

float DisclosureAnimationState::progress_at(Instant now) const
{
    if (!animating)
        return target;
    // Being const, this cannot clear animating when the time is up; the cap at 1 keeps later calls
    // at the target instead.
    float t = std::min(seconds(now.duration_since(started_at)) / DISCLOSURE_SECONDS, 1.0f);
    float r = 1 - t;
    // Cubic ease-out: half-way in time r is 0.5, so 1 - 0.125 = 0.875 of the distance is covered.
    return from + (target - from) * (1 - r * r * r);
}

uint64_t DisclosureAnimationState::toggle(Instant now, bool reduce_motion)
{
    // Read before the assignments below, because progress_at computes from the fields they
    // replace.
    float current = progress_at(now);
    // Chosen from the target, not the openness reached, so toggling during a transition turns it
    // round.
    float next = target >= 0.5f ? 0.0f : 1.0f;
    float distance = std::fabs(current - next);
    from = reduce_motion ? next : current;
    target = next;
    started_at = now;
    // With no distance to cover there is nothing to animate, and progress_at then returns the
    // target directly.
    animating = distance > FLT_EPSILON && !reduce_motion;
    return ++revision;
}

} // namespace response_timing
