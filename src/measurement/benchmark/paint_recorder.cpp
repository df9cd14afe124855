/*
 * Collects timing evidence from the paints of a run and hands it out as a snapshot, a memory tally
 * or a diagnostic text. Inputs and commands are queued with the time they were seen, and a paint
 * settles those it has caught up with. The current phase decides which sample lists a paint feeds.
 * A restore is measured in steps: the request clears old results, the required command sequence
 * and the qualifying frame are recorded, that frame is authorized, and the first matching paint
 * ends the measurement. The shared PaintData is read and changed under its mutex.
 */
#include "measurement/benchmark/paint_recorder.hpp"

#include "measurement/benchmark/metrics/text_forms.hpp"
#include "platform/quote.hpp"

#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>

namespace benchmark {

// An input waiting for the paint that answers it. Without a required sequence the next paint
// settles it. The phase is the one in force when it was queued, not when it is painted.
struct PendingPaintInput {
    std::optional<uint64_t> required_sequence;
    std::string label;
    std::optional<std::string> detail;
    platform::time::Instant observed_at;
    BenchmarkPhase phase;
};

// The one frame whose paint may end a restore measurement. authorize_qualifying_restore_paint sets
// it, and record_paint_at compares paints with it.
struct RestorePaintCandidate {
    uint64_t generation = 0;
    uint64_t sequence = 0;
    uint64_t applied_command_sequence = 0;
};

struct PaintData {
    mutable std::mutex lock;
    BenchmarkPhase phase = BenchmarkPhase::WaitingForFirstPaint;
    // Set on the first entry into Idle and not cleared afterwards, so a snapshot can tell that
    // idle paints were being counted.
    bool idle_started = false;
    uint64_t paint_count = 0;
    uint64_t idle_paint_count = 0;
    std::optional<double> first_ready_paint_ms;
    // Start of the next frame interval; empty when the phase has had no active paint yet.
    std::optional<platform::time::Instant> last_active_paint_at;
    std::vector<double> active_frame_intervals_ms;
    std::vector<double> active_render_snapshot_ms;
    std::vector<double> active_render_draw_ms;
    std::vector<double> active_static_build_ms;
    std::vector<uint64_t> painted_signal_quads_samples;
    std::vector<uint64_t> active_stimulus_paint_quads_samples;
    uint64_t active_render_cache_hits = 0;
    uint64_t active_render_cache_misses = 0;
    std::deque<PendingPaintInput> pending_inputs;
    std::vector<double> input_response_latency_ms;
    std::vector<std::string> input_sources_observed;
    std::vector<std::string> preset_ids_observed;
    std::optional<uint64_t> last_applied_command_sequence;
    std::optional<RunStateKind> last_run_state;
    std::optional<PaintEvidence> last_paint;
    // Holds the latest error only, from a failed render or from record_error. A later good paint
    // does not clear it.
    std::optional<std::string> last_error;
    // Present while a restore measurement is open; the qualifying paint takes it out, which closes
    // the measurement.
    std::optional<platform::time::Instant> restore_requested_at;
    std::optional<uint64_t> restore_required_sequence;
    std::optional<RestorePaintCandidate> restore_candidate;
    std::optional<double> restore_paint_latency_ms;
    std::optional<double> restore_paint_ms;
    metrics::RestoreStageEvidence restore_stage;
};

namespace {

// Compares before adding, so the sum cannot wrap: the maximum plus 1 stays the maximum.
uint64_t saturating_add(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Whole seconds and the remainder are converted apart, which keeps the fraction: 1.5 s becomes 1 +
// 500000000 / 1e9 = 1.5, then 1500 ms.
double recorder_ms(platform::time::Duration duration)
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    return (double(seconds.count()) + double(nanos.count()) / 1e9) * 1000.0;
}

// Zero passes; NaN, the infinities and negative values do not.
bool usable_ms(double value)
{
    return std::isfinite(value) && value >= 0;
}

std::string some_u64(std::optional<uint64_t> value)
{
    return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

std::string some_bool(std::optional<bool> value)
{
    return value ? std::string("Some(") + (*value ? "true" : "false") + ")" : "None";
}

// The enumerator's number is the index, so this list must keep the order of RunStateKind and grow
// with it; the value must lie between 0 and 5.
std::string run_state_name(RunStateKind kind)
{
    static constexpr std::string_view NAMES[] = { "Booting", "Ready", "Active", "Paused", "Idle", "Error" };
    return std::string(NAMES[size_t(kind)]);
}

std::string stage_text(const metrics::RestoreStageEvidence& stage)
{
    std::string out = "RestoreStageEvidence { ";
    bool first = true;
    // Puts the separator before each member but the first, so the list ends without a trailing
    // comma.
    auto member = [&](std::string_view name, const std::string& value) {
        if (!first)
            out += ", ";
        first = false;
        out += name;
        out += ": ";
        out += value;
    };
    member("request_ms", metrics::optional_number(stage.request_ms));
    member("resume_dispatch_ms", metrics::optional_number(stage.resume_dispatch_ms));
    member("resume_command_ms", metrics::optional_number(stage.resume_command_ms));
    member("resumed_event_ms", metrics::optional_number(stage.resumed_event_ms));
    member("qualifying_frame_ms", metrics::optional_number(stage.qualifying_frame_ms));
    member("qualifying_paint_ms", metrics::optional_number(stage.qualifying_paint_ms));
    member("activation_observed_ms", metrics::optional_number(stage.activation_observed_ms));
    member("resume_command_sequence", some_u64(stage.resume_command_sequence));
    member("frame_floor_generation", some_u64(stage.frame_floor_generation));
    member("frame_floor_sequence", some_u64(stage.frame_floor_sequence));
    member("resume_generation", some_u64(stage.resume_generation));
    member("qualifying_frame_generation", some_u64(stage.qualifying_frame_generation));
    member("qualifying_frame_sequence", some_u64(stage.qualifying_frame_sequence));
    member("qualifying_frame_applied_command_sequence",
        some_u64(stage.qualifying_frame_applied_command_sequence));
    member("simulation_time_before_ms", some_u64(stage.simulation_time_before_ms));
    member("simulation_time_after_ms", some_u64(stage.simulation_time_after_ms));
    member("snapshot_ms", metrics::optional_number(stage.snapshot_ms));
    member("draw_ms", metrics::optional_number(stage.draw_ms));
    member("static_build_ms", metrics::optional_number(stage.static_build_ms));
    member("cache_hit", some_bool(stage.cache_hit));
    member("native_window_visible", some_bool(stage.native_window_visible));
    member("native_window_non_iconic", some_bool(stage.native_window_non_iconic));
    member("native_window_active", some_bool(stage.native_window_active));
    member("qualifying_paint_count", std::to_string(stage.qualifying_paint_count));
    return out + " }";
}

// Adds what the strings have reserved, not their lengths, since the tally is about memory held.
uint64_t text_capacities(const std::vector<std::string>& texts)
{
    uint64_t total = 0;
    for (const std::string& text : texts)
        total = saturating_add(total, text.capacity());
    return total;
}

} // namespace

// Takes no lock, so restore_diagnostic can call it while holding the mutex. Absent values read
// "None" and present ones "Some(7)" or "Some(Active)".
std::string diagnostic_text(const PaintEvidence& e)
{
    auto flag = [](bool value) { return value ? "true" : "false"; };
    std::string state = e.run_state ? "Some(" + run_state_name(*e.run_state) + ")" : "None";
    return std::string("RenderPaintEvidence { ready: ") + flag(e.ready)
        + ", painted_signal_quads: " + std::to_string(e.painted_signal_quads)
        + ", applied_command_sequence: " + some_u64(e.applied_command_sequence) + ", run_state: " + state
        + ", frame_generation: " + some_u64(e.frame_generation) + ", frame_sequence: "
        + some_u64(e.frame_sequence) + ", simulation_time_ms: " + some_u64(e.simulation_time_ms)
        + ", snapshot_ms: " + metrics::number_form(e.snapshot_ms) + ", draw_ms: "
        + metrics::number_form(e.draw_ms) + ", static_build_ms: " + metrics::number_form(e.static_build_ms)
        + ", cache_hit: " + flag(e.cache_hit) + ", native_window_visible: " + flag(e.native_window_visible)
        + ", native_window_non_iconic: " + flag(e.native_window_non_iconic) + ", native_window_active: "
        + flag(e.native_window_active) + ", render_error: " + metrics::optional_text(e.render_error) + " }";
}

PaintRecorder::PaintRecorder(platform::time::Instant started_at, Clock clock)
    : m_data(std::make_shared<PaintData>())
    , m_started_at(started_at)
    , m_clock(std::move(clock))
{
}

// Milliseconds since the recorder's start instant, the common origin of the recorded points in
// time; latencies and intervals are differences between two instants instead.
double PaintRecorder::elapsed_ms(platform::time::Instant at) const
{
    return recorder_ms(at.duration_since(m_started_at));
}

PaintOutcome PaintRecorder::record_paint(PaintEvidence evidence)
{
    // The clock is read before the mutex is taken, so time spent waiting for the lock does not
    // count as paint time.
    return record_paint_at(std::move(evidence), m_clock());
}

// Feeds one paint to the counters, the phase samples, the waiting inputs and the restore check, in
// that order. The outcome tells the caller whether this was the first ready paint and whether it
// ended a restore.
PaintOutcome PaintRecorder::record_paint_at(PaintEvidence e, platform::time::Instant now)
{
    double t = elapsed_ms(now);
    PaintOutcome outcome;
    outcome.elapsed_ms = t;
    std::lock_guard guard(m_data->lock);
    PaintData& d = *m_data;
    // A failed render is still counted as a paint below; it only loses the chance to qualify for a
    // restore.
    if (e.render_error)
        d.last_error = "native canvas render failed: " + *e.render_error;
    d.paint_count = saturating_add(d.paint_count, 1);
    // Overwritten by each paint, even with an empty value, so a snapshot shows the last paint and
    // not the last known sequence.
    d.last_applied_command_sequence = e.applied_command_sequence;
    d.last_run_state = e.run_state;
    if (e.ready && !d.first_ready_paint_ms) {
        d.first_ready_paint_ms = t;
        outcome.first_ready = true;
    }
    bool active_kind = e.run_state == RunStateKind::Active;
    // Both the benchmark phase and the painted run state must be Active; a paused paint during the
    // active phase adds no samples.
    if (d.phase == BenchmarkPhase::Active && active_kind) {
        // The first active paint of a phase has no predecessor. Paints at 100, 116 and 133 ms give
        // the intervals 16 and 17, one fewer than the other samples. A paint in another run state
        // between two active ones does not split their interval.
        if (d.last_active_paint_at)
            d.active_frame_intervals_ms.push_back(recorder_ms(now.duration_since(*d.last_active_paint_at)));
        d.last_active_paint_at = now;
        // These four lists grow together, so the same index in each belongs to the same paint.
        d.painted_signal_quads_samples.push_back(e.painted_signal_quads);
        d.active_render_snapshot_ms.push_back(e.snapshot_ms);
        d.active_render_draw_ms.push_back(e.draw_ms);
        d.active_static_build_ms.push_back(e.static_build_ms);
        uint64_t& counter = e.cache_hit ? d.active_render_cache_hits : d.active_render_cache_misses;
        counter = saturating_add(counter, 1);
    }
    // Counts paints in this phase whatever their run state; the snapshot later takes one off.
    if (d.phase == BenchmarkPhase::Idle)
        d.idle_paint_count = saturating_add(d.idle_paint_count, 1);

    // The count is fixed before the loop, so an input put back is not looked at twice and the
    // order is kept. With A needing 5, B needing nothing and C needing 3, a paint at sequence 4
    // settles B and C and leaves A queued.
    for (size_t n = d.pending_inputs.size(); n > 0; --n) {
        PendingPaintInput input = std::move(d.pending_inputs.front());
        d.pending_inputs.pop_front();
        // A paint that has applied a later command also answers this one, so a higher sequence is
        // enough. A paint without a sequence settles only inputs that require none.
        if (input.required_sequence
            && (!e.applied_command_sequence || *e.applied_command_sequence < *input.required_sequence)) {
            d.pending_inputs.push_back(std::move(input));
            continue;
        }
        // Judged by the phase at queueing, so an input made in the active phase still counts as
        // active when its paint comes after the phase has changed.
        bool active = input.phase == BenchmarkPhase::Active;
        if (active && input.label == "stimulus")
            d.active_stimulus_paint_quads_samples.push_back(e.painted_signal_quads);
        // Each settled input adds one latency and one source, which keeps the two lists parallel.
        // The label is moved away here, so the "stimulus" test has to come before.
        d.input_response_latency_ms.push_back(recorder_ms(now.duration_since(input.observed_at)));
        d.input_sources_observed.push_back(std::move(input.label));
        // Presets are noted only for active-phase commands, so this list can be shorter than the
        // list of sources.
        if (active && input.detail)
            d.preset_ids_observed.push_back(std::move(*input.detail));
    }

    if (d.restore_candidate && d.restore_required_sequence) {
        const RestorePaintCandidate& candidate = *d.restore_candidate;
        // Stricter than for queued inputs: generation, frame sequence and applied command must
        // match exactly, and a later command does not do. An empty optional compares unequal to a
        // number, so missing evidence fails. The window must be visible and not iconic; whether it
        // is active is recorded below but not required.
        bool qualifies = !e.render_error && e.ready && e.painted_signal_quads == 2048 && active_kind
            && usable_ms(e.snapshot_ms) && usable_ms(e.draw_ms) && usable_ms(e.static_build_ms)
            && e.frame_generation == candidate.generation && e.frame_sequence == candidate.sequence
            && e.applied_command_sequence
            && candidate.applied_command_sequence == *d.restore_required_sequence
            && *e.applied_command_sequence == *d.restore_required_sequence && e.native_window_visible
            && e.native_window_non_iconic;
        if (qualifies) {
            // The candidate is dropped below, so repeated paints of the same frame are not counted
            // again.
            d.restore_stage.qualifying_paint_count
                = saturating_add(d.restore_stage.qualifying_paint_count, 1);
            // Taking the request out closes the measurement: authorization is refused from here on
            // until a new request is made.
            if (auto requested = std::exchange(d.restore_requested_at, std::nullopt)) {
                d.restore_paint_latency_ms = recorder_ms(now.duration_since(*requested));
                d.restore_paint_ms = t;
                metrics::RestoreStageEvidence& stage = d.restore_stage;
                stage.qualifying_paint_ms = t;
                // The stage keeps the figures of this very paint, so they stay put while later
                // paints replace last_paint.
                stage.snapshot_ms = e.snapshot_ms;
                stage.draw_ms = e.draw_ms;
                stage.static_build_ms = e.static_build_ms;
                stage.cache_hit = e.cache_hit;
                stage.native_window_visible = e.native_window_visible;
                stage.native_window_non_iconic = e.native_window_non_iconic;
                stage.native_window_active = e.native_window_active;
                // `candidate` refers into this optional, so it must not be read after the reset.
                d.restore_candidate.reset();
                d.restore_required_sequence.reset();
                outcome.restore_qualified = true;
                // Gives the caller the applied command sequence that the restore was waiting for.
                outcome.restore_release = e.applied_command_sequence;
            }
        }
    }
    // Moved last, because the steps above still read the evidence.
    d.last_paint = std::move(e);
    return outcome;
}

void PaintRecorder::track_next_paint(std::string label)
{
    track_next_paint_at(std::move(label), m_clock());
}

// Queued without a required sequence, so the very next paint settles it.
void PaintRecorder::track_next_paint_at(std::string label, platform::time::Instant at)
{
    std::lock_guard guard(m_data->lock);
    m_data->pending_inputs.push_back({ std::nullopt, std::move(label), std::nullopt, at, m_data->phase });
}

// Waits for a paint whose applied sequence has reached `sequence`; for 7, a paint at 6 leaves it
// queued and one at 7 or 9 settles it. The latency runs from `at`, not from this call.
void PaintRecorder::track_command_at(
    uint64_t sequence, platform::time::Instant at, std::string label, std::optional<std::string> preset_id)
{
    std::lock_guard guard(m_data->lock);
    m_data->pending_inputs.push_back({ sequence, std::move(label), std::move(preset_id), at, m_data->phase });
}

void PaintRecorder::record_error(std::string text)
{
    std::lock_guard guard(m_data->lock);
    m_data->last_error = std::move(text);
}

// Copies everything under one lock, so the lists and counters belong to the same moment and the
// caller can read them without locking.
PaintSnapshot PaintRecorder::snapshot() const
{
    std::lock_guard guard(m_data->lock);
    const PaintData& d = *m_data;
    PaintSnapshot s;
    s.active_frame_intervals_ms = d.active_frame_intervals_ms;
    s.active_render_snapshot_ms = d.active_render_snapshot_ms;
    s.active_render_draw_ms = d.active_render_draw_ms;
    s.active_static_build_ms = d.active_static_build_ms;
    s.active_render_cache_hits = d.active_render_cache_hits;
    s.active_render_cache_misses = d.active_render_cache_misses;
    s.painted_signal_quads_samples = d.painted_signal_quads_samples;
    s.last_error = d.last_error;
    s.first_ready_paint_ms = d.first_ready_paint_ms;
    s.restore_paint_latency_ms = d.restore_paint_latency_ms;
    s.restore_paint_ms = d.restore_paint_ms;
    s.restore_stage = d.restore_stage;
    s.last_applied_command_sequence = d.last_applied_command_sequence;
    // The first paint after entering Idle is not counted as an invalidation: 1 paint gives 0 and 4
    // give 3. With no idle paint the field keeps its default, which also avoids taking 1 from an
    // unsigned zero.
    if (d.idle_started && d.idle_paint_count >= 1)
        s.idle_paint_invalidations = d.idle_paint_count - 1;
    s.active_stimulus_paint_quads_samples = d.active_stimulus_paint_quads_samples;
    s.input_response_latency_ms = d.input_response_latency_ms;
    s.input_sources_observed = d.input_sources_observed;
    s.preset_ids_observed = d.preset_ids_observed;
    s.paint_count = d.paint_count;
    s.last_run_state = d.last_run_state;
    return s;
}

// Estimates the memory the recorder's lists hold, from capacities and fixed weights per element.
// Numbers are tallied as samples; texts and waiting inputs as actions.
EvidenceAllocation PaintRecorder::allocation_snapshot() const
{
    std::lock_guard guard(m_data->lock);
    const PaintData& d = *m_data;
    EvidenceAllocation a;
    // Weighs 8 bytes per reserved element, used or not: a list holding 3 values with room for 4
    // adds 32 bytes, 3 samples and a capacity of 4.
    auto numbers = [&a](const auto& list) {
        a.bytes = saturating_add(a.bytes, saturating_add(0, 8 * uint64_t(list.capacity())));
        a.sample_count += list.size();
        a.sample_capacity += list.capacity();
    };
    numbers(d.active_frame_intervals_ms);
    numbers(d.active_render_snapshot_ms);
    numbers(d.active_render_draw_ms);
    numbers(d.active_static_build_ms);
    numbers(d.input_response_latency_ms);
    numbers(d.painted_signal_quads_samples);
    numbers(d.active_stimulus_paint_quads_samples);
    // Each reserved slot weighs 24 bytes, and the characters the strings have reserved come on
    // top.
    for (const auto* texts : { &d.input_sources_observed, &d.preset_ids_observed }) {
        a.bytes = saturating_add(a.bytes, 24 * uint64_t(texts->capacity()));
        a.bytes = saturating_add(a.bytes, text_capacities(*texts));
        a.action_count += texts->size();
        a.action_capacity += texts->capacity();
    }
    // A deque has no capacity of its own; its length stands for it.
    a.bytes = saturating_add(a.bytes, 88 * uint64_t(d.pending_inputs.size()));
    // The weight above covers the entry itself; the text it owns is added here.
    for (const PendingPaintInput& input : d.pending_inputs) {
        a.bytes = saturating_add(a.bytes, input.label.capacity());
        if (input.detail)
            a.bytes = saturating_add(a.bytes, input.detail->capacity());
    }
    a.action_count += d.pending_inputs.size();
    a.action_capacity += d.pending_inputs.size();
    if (d.last_error)
        a.bytes = saturating_add(a.bytes, d.last_error->capacity());
    return a;
}

// Describes the restore state for an error message. The helpers it calls are free functions that
// take no lock; a method that locks the same mutex must not be called from here.
std::string PaintRecorder::restore_diagnostic() const
{
    std::lock_guard guard(m_data->lock);
    const PaintData& d = *m_data;
    std::string candidate = "None";
    if (d.restore_candidate)
        candidate
            = "Some(RestorePaintCandidate { generation: " + std::to_string(d.restore_candidate->generation)
            + ", sequence: " + std::to_string(d.restore_candidate->sequence) + ", applied_command_sequence: "
            + std::to_string(d.restore_candidate->applied_command_sequence) + " })";
    std::string last = d.last_paint ? "Some(" + diagnostic_text(*d.last_paint) + ")" : "None";
    return "paint_count=" + std::to_string(d.paint_count) + ", candidate=" + candidate
        + ", required_sequence=" + some_u64(d.restore_required_sequence)
        + ", stage=" + stage_text(d.restore_stage) + ", last_paint=" + last;
}

void PaintRecorder::enter_phase(BenchmarkPhase phase)
{
    std::lock_guard guard(m_data->lock);
    m_data->phase = phase;
    // Stops an interval from spanning two phases: the first active paint after a change starts
    // afresh. This also happens when the same phase is entered again.
    m_data->last_active_paint_at.reset();
    if (phase == BenchmarkPhase::Idle) {
        m_data->idle_started = true;
        // Each entry into Idle counts from zero, so paints of an earlier idle phase do not add up.
        m_data->idle_paint_count = 0;
    }
}

void PaintRecorder::request_restore_measurement()
{
    request_restore_measurement_at(m_clock());
}

// Opens a new measurement and has to come before the other restore steps, because it wipes the
// stage they write to, along with the result of an earlier restore.
void PaintRecorder::request_restore_measurement_at(platform::time::Instant now)
{
    double t = elapsed_ms(now);
    std::lock_guard guard(m_data->lock);
    PaintData& d = *m_data;
    d.restore_requested_at = now;
    d.restore_required_sequence.reset();
    d.restore_candidate.reset();
    d.restore_paint_latency_ms.reset();
    d.restore_paint_ms.reset();
    d.restore_stage = {};
    // Set after the stage is emptied, or the reset would erase it.
    d.restore_stage.request_ms = t;
}

// Without a floor the floor fields stay as they are, whereas `time_before` is stored even when
// empty.
void PaintRecorder::record_restore_dispatch(
    std::optional<std::pair<uint64_t, uint64_t>> floor, std::optional<uint64_t> time_before)
{
    double t = elapsed_ms();
    std::lock_guard guard(m_data->lock);
    metrics::RestoreStageEvidence& stage = m_data->restore_stage;
    stage.resume_dispatch_ms = t;
    if (floor) {
        stage.frame_floor_generation = floor->first;
        stage.frame_floor_sequence = floor->second;
    }
    stage.simulation_time_before_ms = time_before;
}

// Kept twice: the working value is dropped once a paint qualifies, while the copy in the stage
// remains as evidence. Until this is called, authorization is refused.
void PaintRecorder::require_restore_sequence(uint64_t sequence)
{
    double t = elapsed_ms();
    std::lock_guard guard(m_data->lock);
    m_data->restore_required_sequence = sequence;
    m_data->restore_stage.resume_command_sequence = sequence;
    m_data->restore_stage.resume_command_ms = t;
}

// Evidence only: authorization and the paint check compare the qualifying frame's generation, not
// this one.
void PaintRecorder::record_restore_resumed(uint64_t generation)
{
    double t = elapsed_ms();
    std::lock_guard guard(m_data->lock);
    m_data->restore_stage.resumed_event_ms = t;
    m_data->restore_stage.resume_generation = generation;
}

// Must precede authorization, which accepts only the frame stored here. A second call replaces the
// first, so the earlier frame can no longer be authorized.
void PaintRecorder::record_qualifying_restore_frame(
    uint64_t generation, uint64_t sequence, uint64_t applied, uint64_t time_after)
{
    double t = elapsed_ms();
    std::lock_guard guard(m_data->lock);
    metrics::RestoreStageEvidence& stage = m_data->restore_stage;
    stage.qualifying_frame_ms = t;
    stage.qualifying_frame_generation = generation;
    stage.qualifying_frame_sequence = sequence;
    stage.qualifying_frame_applied_command_sequence = applied;
    stage.simulation_time_after_ms = time_after;
}

// Lets one frame end the open restore. After the command 12 is required and frame (2, 40, 12) is
// recorded, authorizing (2, 40, 12) returns true; (2, 41, 12) is refused, and so is a second call
// while the candidate still waits for its paint.
bool PaintRecorder::authorize_qualifying_restore_paint(
    uint64_t generation, uint64_t sequence, uint64_t applied)
{
    std::lock_guard guard(m_data->lock);
    PaintData& d = *m_data;
    const metrics::RestoreStageEvidence& stage = d.restore_stage;
    if (!d.restore_requested_at || d.restore_required_sequence != applied
        || stage.qualifying_frame_generation != generation || stage.qualifying_frame_sequence != sequence
        || stage.qualifying_frame_applied_command_sequence != applied || d.restore_candidate)
        return false;
    d.restore_candidate = RestorePaintCandidate { generation, sequence, applied };
    return true;
}

void PaintRecorder::record_restore_activation_observed()
{
    double t = elapsed_ms();
    std::lock_guard guard(m_data->lock);
    // The first sighting counts; later ones are ignored until the stage is reset.
    if (!m_data->restore_stage.activation_observed_ms)
        m_data->restore_stage.activation_observed_ms = t;
}

// Forgets what still waits for an answer: queued inputs go without a latency, and the restore is
// dropped along with a finished result, so take a snapshot first if that is needed. Samples,
// counters, phase and the last error stay.
void PaintRecorder::clear_pending_worker_state()
{
    std::lock_guard guard(m_data->lock);
    PaintData& d = *m_data;
    d.pending_inputs.clear();
    d.restore_requested_at.reset();
    d.restore_required_sequence.reset();
    d.restore_candidate.reset();
    d.restore_paint_latency_ms.reset();
    d.restore_paint_ms.reset();
    d.restore_stage = {};
}

// The same kind of tally for the evidence the caller passes in; it touches no recorder state and
// takes no lock.
EvidenceAllocation raw_evidence_allocation_snapshot(const metrics::RawEvidence& raw)
{
    EvidenceAllocation a;
    // The weight is the assumed size of one element, applied to the capacity rather than to the
    // count.
    auto samples = [&a](const auto& list, uint64_t weight) {
        a.bytes = saturating_add(a.bytes, weight * uint64_t(list.capacity()));
        a.sample_count += list.size();
        a.sample_capacity += list.capacity();
    };
    samples(raw.active_frame_intervals_ms, 8);
    samples(raw.active_render_snapshot_ms, 8);
    samples(raw.active_render_draw_ms, 8);
    samples(raw.active_static_build_ms, 8);
    samples(raw.worker_step_ms, 8);
    samples(raw.snapshot_copy_ms, 8);
    samples(raw.input_response_latency_ms, 8);
    samples(raw.reset_replay_ticks, 8);
    samples(raw.active_signal_samples, 8);
    samples(raw.painted_signal_quads_samples, 8);
    samples(raw.active_stimulus_paint_quads_samples, 8);
    samples(raw.fired_samples, 8);
    samples(raw.released_samples, 8);
    samples(raw.reset_replay_results, 1);
    // Texts add bytes only; unlike in the recorder's tally, they are not counted as actions.
    for (const auto* texts : { &raw.input_sources_observed, &raw.preset_ids_observed,
             &raw.reset_replay_digests, &raw.lifecycle_events }) {
        a.bytes = saturating_add(a.bytes, 24 * uint64_t(texts->capacity()));
        a.bytes = saturating_add(a.bytes, text_capacities(*texts));
    }
    a.bytes = saturating_add(a.bytes, 48 * uint64_t(raw.window_observations.capacity()));
    for (const metrics::WindowObservation& o : raw.window_observations)
        a.bytes = saturating_add(a.bytes, o.checkpoint.capacity());
    // Accepted and unexpected inputs are tallied alike, and they alone make up the action counts
    // here.
    for (const auto* actions : { &raw.accepted_actions, &raw.unexpected_inputs }) {
        a.bytes = saturating_add(a.bytes, 80 * uint64_t(actions->capacity()));
        for (const metrics::BenchmarkInputObservation& o : *actions) {
            a.bytes = saturating_add(a.bytes, saturating_add(o.phase.capacity(), o.action.capacity()));
            // The binding is optional, so its text is added only when there is one.
            if (o.binding)
                a.bytes = saturating_add(a.bytes, o.binding->capacity());
        }
        a.action_count += actions->size();
        a.action_capacity += actions->capacity();
    }
    return a;
}

} // namespace benchmark
