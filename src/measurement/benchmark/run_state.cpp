/*
 * Keeps the books of a run: phase marks, scripted actions and evidence lists, plus a digest that
 * condenses one frame. A scripted action passes through arm, authorize, mark_executed and verify
 * in that order, moving from `permit` to `completed` and then to the accepted list, with one
 * action in flight at a time. Entering a phase advances the state machine before the recorder and
 * the marks, so a refused step leaves those untouched. Times are milliseconds from the recorder's
 * start.
 */
#include "measurement/benchmark/run_state.hpp"

#include "brain/fixture/fixture.hpp"
#include "platform/quote.hpp"

#include <array>
#include <cstdio>
#include <cstring>

namespace benchmark {

namespace {

// A stimulus carries its index into this table, so the order matters: preset 2 is "language".
constexpr std::array<std::string_view, 5> RUN_PRESET_IDS
    = { "visual", "auditory", "language", "attention", "global" };

uint64_t saturating_sub(uint64_t a, uint64_t b)
{
    // A later reading below the earlier one, such as 5 against 8, gives 0 instead of wrapping to a
    // huge unsigned value.
    return a > b ? a - b : 0;
}

} // namespace

std::string_view preset_id(uint64_t index)
{
    return index < RUN_PRESET_IDS.size() ? RUN_PRESET_IDS[index] : std::string_view();
}

std::string BenchmarkAction::label() const
{
    switch (kind) {
    case Kind::Stimulus:
        if (preset < RUN_PRESET_IDS.size())
            return "stimulus:" + std::string(RUN_PRESET_IDS[preset]);
        return "stimulus:invalid-" + std::to_string(preset);
    case Kind::Pause:
        return "pause";
    case Kind::Reset:
        return "reset";
    case Kind::Camera:
        return "camera";
    }
    return {};
}

std::string BenchmarkAction::diagnostic() const
{
    switch (kind) {
    case Kind::Stimulus:
        return "Stimulus(" + std::to_string(preset) + ")";
    case Kind::Pause:
        return "Pause";
    case Kind::Reset:
        return "Reset";
    case Kind::Camera:
        return "Camera";
    }
    return {};
}

bool BenchmarkAction::same_as(const BenchmarkAction& other) const
{
    return kind == other.kind && (kind != Kind::Stimulus || preset == other.preset);
}

RunState::RunState(
    BenchmarkOptions options_in, PaintRecorder recorder_in, std::shared_ptr<std::atomic<int>> exit_code_in)
    : options(std::move(options_in))
    , exit_code(std::move(exit_code_in))
    , recorder(std::move(recorder_in))
{
}

Result<void> RunState::begin_phase(
    BenchmarkPhase phase, std::optional<WorkerCounters> counters, std::optional<uint64_t> idle_publications)
{
    ORVILAN_TRY(machine.transition(phase));
    recorder.enter_phase(phase);
    // Active starts when its counters were read, not when this runs, so that its time span and its
    // counter differences cover the same interval.
    double t = phase == BenchmarkPhase::Active && counters ? recorder.elapsed_ms(counters->at) : elapsed_ms();
    switch (phase) {
    case BenchmarkPhase::Warmup:
        phases.warmup_start_ms = t;
        break;
    case BenchmarkPhase::Active:
        phases.active_start_ms = t;
        active_start = counters;
        break;
    case BenchmarkPhase::ResetReplay:
        phases.replay_start_ms = t;
        break;
    case BenchmarkPhase::Lifecycle:
        // Lifecycle stores no entry time; it clears the minimize mark so that an older value
        // cannot pass for this phase's.
        phases.minimize_start_ms.reset();
        break;
    case BenchmarkPhase::Idle:
        phases.idle_start_ms = t;
        idle_had_frame = idle_publications.has_value();
        // Empty when no frame was held, and finished_gate_report then leaves the Idle publication
        // count unset.
        idle_start_publications = idle_publications;
        // Must follow the transition, which clears this flag on the way out of Lifecycle.
        machine.idle_completion_scheduled = true;
        break;
    case BenchmarkPhase::Finished:
        phases.idle_end_ms = t;
        break;
    case BenchmarkPhase::WaitingForFirstPaint:
        break;
    }
    return platform::ok();
}

void RunState::end_active_phase(std::optional<WorkerCounters> counters)
{
    phases.active_end_ms = counters ? recorder.elapsed_ms(counters->at) : elapsed_ms();
    // Start readings of 100 published and 4 dropped with end readings of 160 and 5 give 60 and 1.
    // If either reading is missing, `active_counts` keeps its value.
    if (counters && active_start)
        active_counts = { saturating_sub(counters->published, active_start->published),
            saturating_sub(counters->dropped, active_start->dropped) };
}

Result<void> RunState::arm(BenchmarkAction action, std::string binding)
{
    // An unverified action blocks as well, since the next authorize would overwrite it.
    if (permit || completed)
        return Error("a benchmark action permit is already active");
    permit = ActionPermit { action, std::move(binding) };
    return platform::ok();
}

bool RunState::authorize(const BenchmarkAction& action)
{
    std::string phase(ledger_label(machine.phase));
    double at = elapsed_ms();
    // A mismatch is filed but leaves the permit armed, so the expected action can still go through
    // afterwards.
    if (!permit || !permit->action.same_as(action)) {
        raw.unexpected_inputs.push_back({ std::move(phase), "control:" + action.label(), std::nullopt, at });
        return false;
    }
    // Clearing the permit here makes it one-shot: a second trigger of the same action is refused.
    // The phase and time filed later are those of this moment, not of verify.
    ActionPermit taken = std::move(*permit);
    permit.reset();
    completed = CompletedAction { std::nullopt, taken.action, std::move(taken.binding), std::move(phase), at,
        false };
    return true;
}

void RunState::mark_executed(const BenchmarkAction& action, std::optional<uint64_t> command_sequence)
{
    // A report for another action is ignored, so verify still finds `executed` false.
    if (!completed || !completed->action.same_as(action))
        return;
    completed->executed = true;
    completed->command_sequence = command_sequence;
}

Result<std::optional<uint64_t>> RunState::verify(
    const BenchmarkAction& expected, std::string_view keystroke, std::string_view ui_name)
{
    std::string name(ui_name);
    std::string key = platform::quoted(keystroke);
    // This failure leaves the permit in place, so arm keeps refusing while it is there.
    if (permit)
        return Error(name + " binding " + key + " did not consume its one-shot action permit");
    // Taken out before the checks, so a failure below still frees the slot for the next arm.
    std::optional<CompletedAction> done = std::exchange(completed, std::nullopt);
    if (!done)
        return Error(name + " binding " + key + " did not complete an authorized action");
    if (!done->action.same_as(expected))
        return Error(name + " binding " + key + " completed " + done->action.diagnostic() + ", expected "
            + expected.diagnostic());
    if (done->binding != keystroke)
        return Error("completed " + name + " binding " + platform::quoted(done->binding)
            + " did not match expected " + key);
    if (!done->executed)
        return Error(name + " binding " + key + " was authorized but its action did not execute");
    // A camera action may have no command sequence, so its success can return an empty value; the
    // other kinds must have one.
    if (!done->command_sequence && done->action.kind != BenchmarkAction::Kind::Camera)
        return Error(name + " binding " + key + " executed without a worker command sequence");
    raw.accepted_actions.push_back({ done->phase, done->action.label(), done->binding, done->elapsed_ms });
    return done->command_sequence;
}

void RunState::record_unexpected_input(std::string action, std::optional<std::string> binding)
{
    raw.unexpected_inputs.push_back(
        { std::string(ledger_label(machine.phase)), std::move(action), std::move(binding), elapsed_ms() });
}

void RunState::note_poll_notification()
{
    ++raw.poll_notifications;
    // An Idle notification counts in both totals, so the Idle figure is a subset of the first.
    if (machine.phase == BenchmarkPhase::Idle)
        ++raw.idle_poll_notifications;
}

void RunState::record_window_observation(
    std::string checkpoint, float width, float height, float scale_factor)
{
    raw.window_observations.push_back({ std::move(checkpoint), elapsed_ms(), width, height, scale_factor });
}

std::string replay_digest(uint64_t tick, uint64_t simulation_time_ms, uint64_t active_signals,
    std::span<const fixture::SignalVisual> visuals)
{
    // Each step folds in a whole 64-bit word, not a byte, so a bytewise FNV-1a of the same data
    // gives another result. The multiplication wraps modulo 2^64 by design, and the order of the
    // words matters.
    uint64_t h = 0xcbf29ce484222325ULL;
    auto word = [&h](uint64_t w) { h = (h ^ w) * 0x100000001b3ULL; };
    auto bits = [&word](float value) {
        uint32_t u = 0;
        // Hashes the exact bit pattern without rounding, so even 0.0 and -0.0 give different
        // digests.
        std::memcpy(&u, &value, sizeof u);
        word(u);
    };
    word(tick);
    word(simulation_time_ms);
    word(active_signals);
    for (const fixture::SignalVisual& v : visuals) {
        for (float c : v.color)
            bits(c);
        bits(v.position.x);
        bits(v.position.y);
        bits(v.position.z);
        bits(v.radius);
    }
    // Sixteen digits and the terminating null; the zero padding keeps the length fixed for small
    // hashes.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

} // namespace benchmark
