// A measurement run's side of the main window: entering phases, the scripted actions' permits, the input
// ledger, the restore's paint step and activation, memory checkpoints and the end of the run. The run's
// bookkeeping itself is `benchmark::RunState`'s; this file only reads the window and the stage for it.
#include "measurement/runs/run.hpp"

#include "brain/render/canvas.hpp"
#include "gui/element/elements.hpp"
#include "gui/platform/window.hpp"
#include "measurement/benchmark/paint_recorder.hpp"
#include "measurement/benchmark/probe_finish.hpp"
#include "measurement/benchmark/run_state.hpp"
#include "measurement/benchmark/system_info/system_info.hpp"
#include "measurement/memory/checkpoints.hpp"
#include "measurement/memory/native_report.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace benchmark::runs {

using Cx = gui::App;

namespace {

// Gives "Some(7)" or "None", the same form that the diagnostics below build by hand for tuples.
std::string some_of(std::optional<uint64_t> value)
{
    return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

// Errors go to stderr and the single status line to stdout, so a caller can read the status
// without filtering.
void print_finish(const benchmark::ProbeFinish& finish)
{
    for (const std::string& line : finish.error_lines)
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fprintf(stdout, "%s\n", finish.status_line.c_str());
    // Flushed by hand because stdout is usually fully buffered when it is redirected, and the line
    // would otherwise wait for the process to end.
    std::fflush(stdout);
    std::fflush(stderr);
}

// Tests before adding, since unsigned addition wraps silently. With `into` 4 below the maximum,
// adding 4 succeeds and reaches the maximum, while adding 5 returns false and leaves `into`
// unchanged.
bool add_checked(uint64_t& into, uint64_t value)
{
    if (into > std::numeric_limits<uint64_t>::max() - value)
        return false;
    into += value;
    return true;
}

benchmark::BenchmarkAction benchmark_action(const brain_mode::RunAction& action)
{
    using Kind = brain_mode::RunAction::Kind;
    switch (action.kind) {
    case Kind::Stimulus:
        return benchmark::BenchmarkAction::stimulus(action.preset);
    case Kind::Pause:
        return benchmark::BenchmarkAction::pause();
    case Kind::Camera:
        return benchmark::BenchmarkAction::camera();
    // Reset leaves the switch and uses the final return, so the function has a value on every path
    // while the switch still names each kind.
    case Kind::Reset:
        break;
    }
    return benchmark::BenchmarkAction::reset();
}

/// What the stage tells the run's state and asks of it.
class RunHooks final : public brain_mode::StageRun {
public:
    // The hooks share ownership of the run's state, so it stays valid for them after `Run` has let
    // go of it. `Run` itself is held by plain reference and has to outlive them.
    RunHooks(std::shared_ptr<benchmark::RunState> run, Run& app)
        : m_run(std::move(run))
        , m_app(app)
    {
    }
    void note_poll_notification() override { m_run->note_poll_notification(); }
    void lifecycle_event(std::string_view what) override { m_run->raw.lifecycle_events.emplace_back(what); }
    void resumed(uint64_t generation) override { m_run->recorder.record_restore_resumed(generation); }
    void error(std::string_view message) override { m_run->recorder.record_error(std::string(message)); }
    // A restore counts as painted once the recorder has a latency for it; there is no separate
    // flag to keep in step.
    bool restore_painted() const override
    {
        return m_run->recorder.snapshot().restore_paint_latency_ms.has_value();
    }
    void restore_no_time_jump(std::optional<bool> unchanged) override
    {
        m_run->restore_no_time_jump = unchanged;
    }
    // Only frames taken during the Active phase count as samples. The vectors grow together here,
    // one entry each per frame, so equal indexes belong to the same frame.
    void frame_taken(const worker::FrameState& frame) override
    {
        if (m_run->machine.phase != benchmark::BenchmarkPhase::Active)
            return;
        m_run->raw.worker_step_ms.push_back(frame.update_ms);
        m_run->raw.snapshot_copy_ms.push_back(frame.copy_ms);
        m_run->raw.active_signal_samples.push_back(frame.active_signals);
        m_run->raw.fired_samples.push_back(frame.fired);
        m_run->raw.released_samples.push_back(frame.released);
    }
    // The first three numbers identify the frame. `restore_paint_step` later presents the same
    // three to have its paint authorized, so both places have to use them in the same order.
    void qualifying_restore_frame(const worker::FrameState& frame) override
    {
        m_run->recorder.record_qualifying_restore_frame(
            frame.generation, frame.frame_sequence, frame.applied_command_sequence, frame.simulation_time_ms);
    }
    // The caller supplies the moment of sending, so time spent before this hook runs does not
    // shift the command's start.
    void command_sent(uint64_t sequence, platform::time::Instant at, std::string_view kind,
        std::optional<std::string> preset) override
    {
        m_run->recorder.track_command_at(sequence, at, std::string(kind), std::move(preset));
    }
    // Uses the same authorization in the run's state as `authorize_benchmark_action`, so actions
    // from the stage and from the window are checked against one record.
    bool authorize(const brain_mode::RunAction& action) override
    {
        return m_run->authorize(benchmark_action(action));
    }
    void executed(const brain_mode::RunAction& action, std::optional<uint64_t> sequence) override
    {
        m_run->mark_executed(benchmark_action(action), sequence);
    }
    // No key binding belongs to an input reported by the stage, so that field stays empty.
    void unexpected_input(std::string action) override
    {
        m_run->record_unexpected_input(std::move(action), std::nullopt);
    }
    void next_paint(std::string_view what) override { m_run->recorder.track_next_paint(std::string(what)); }
    // Passes on the floor that separates frames from before the restore from later ones, together
    // with the simulation time at suspension.
    void restore_dispatched(const brain_mode::RestoreTracking& tracking) override
    {
        m_run->recorder.record_restore_dispatch(tracking.frame_floor, tracking.suspend_simulation_time_ms);
    }
    void restore_sequence(uint64_t sequence) override { m_run->recorder.require_restore_sequence(sequence); }
    // The one hook that needs the window's side, because the activation flags and the recorder
    // have to be checked together there.
    Result<bool> activation_evidence() override
    {
        return m_app.finalize_benchmark_restore_activation_evidence();
    }

private:
    std::shared_ptr<benchmark::RunState> m_run;
    Run& m_app;
};

} // namespace

Run::Run(registry::MainWindow& main)
    : main(main)
{
}

// Takes over the run and the collector, but the stage is only borrowed and has to outlive its use
// here. `stage_run` returns null until this has been called with a run.
void Run::start(RunInputs inputs, brain_mode::Stage& stage)
{
    run = std::move(inputs.run);
    memory_collector = std::move(inputs.memory_collector);
    run_script = inputs.run_script;
    m_stage = &stage;
}

// True means the key is refused. The one key let through is the binding of the current permit;
// everything else is recorded as unexpected input. Without a run the answer is still true, but
// nothing is recorded.
bool Run::refuse_key(const gui::Keystroke& keystroke)
{
    std::optional<gui::Keystroke> permitted;
    // A binding that does not parse counts as no permit, so the key is refused.
    if (run && run->permit)
        if (auto parsed = gui::Keystroke::parse(run->permit->binding))
            permitted = *parsed;
    if (permitted && *permitted == keystroke)
        return false;
    record_unexpected_input("keyboard", keystroke.unparse());
    return true;
}

// The run has to live in a shared pointer because the pointer guard takes a weak reference from
// it.
RunPart::RunPart(registry::MainWindow& window, gui::App&)
    : m_run(std::make_shared<Run>(window))
{
}

// While no run is active there is no guard in the window, and pointer events take their normal
// way.
std::optional<gui::AnyElement> RunPart::overlay(gui::Window&, gui::App&)
{
    if (!m_run->active())
        return std::nullopt;
    return m_run->run_pointer_guard();
}

// Returns the first match as a borrowed pointer, valid as long as the list keeps that part, or
// null when the list holds none.
RunPart* run_part(const std::vector<std::unique_ptr<registry::MainPart>>& parts)
{
    for (const auto& part : parts)
        if (auto* run = dynamic_cast<RunPart*>(part.get()))
            return run;
    return nullptr;
}

std::shared_ptr<brain_mode::StageRun> Run::stage_run()
{
    // Null tells the caller that no measurement is going on. Each call otherwise makes new hooks
    // on the same shared state.
    if (!run)
        return nullptr;
    return std::make_shared<RunHooks>(run, *this);
}

// The counts travel with the instant at which the worker took them, so that a rate can be worked
// out over the true interval and not over the time of this call.
std::optional<benchmark::WorkerCounters> Run::worker_counters() const
{
    const worker::SimulationWorker* worker = stage().worker();
    if (!worker)
        return std::nullopt;
    worker::SimulationWorker::CountsSnapshot counts = worker->snapshot_counts();
    return benchmark::WorkerCounters { counts.published_frames, counts.dropped_frames,
        platform::time::Instant(counts.at) };
}

// Gives generation, frame sequence and applied command sequence of the newest frame, in the order
// that `resume_diagnostic` prints them.
std::optional<std::tuple<uint64_t, uint64_t, uint64_t>> Run::latest_identity() const
{
    if (!stage().latest_frame)
        return std::nullopt;
    return std::tuple { stage().latest_frame->generation, stage().latest_frame->frame_sequence,
        stage().latest_frame->applied_command_sequence };
}

Result<void> Run::begin_benchmark_phase(benchmark::BenchmarkPhase phase, Cx& cx)
{
    using benchmark::BenchmarkPhase;
    // Both readings are taken before the run changes phase, so they describe its start. Idle needs
    // the publication count of the newest frame as a baseline, while Active needs the worker's
    // counters.
    std::optional<uint64_t> idle_publications;
    std::optional<benchmark::WorkerCounters> counters;
    if (phase == BenchmarkPhase::Idle && stage().latest_frame)
        idle_publications = stage().latest_frame->published_frames;
    if (phase == BenchmarkPhase::Active)
        counters = worker_counters();
    if (!run)
        return Error("benchmark runtime is missing");
    // A refused phase returns here, before the stage is touched, so the run's state and the window
    // can't drift apart.
    ORVILAN_TRY(run->begin_phase(phase, counters, idle_publications));
    if (phase == BenchmarkPhase::Idle) {
        // Idle must show no activity: polling stops, and preset, run region and animation are
        // cleared so that nothing asks for another frame.
        stage().stop_polling();
        stage().app_state = state::AppState::Idle;
        stage().current_preset.reset();
        stage().run_region.reset();
        stage().animating = false;
    } else if (phase <= BenchmarkPhase::Lifecycle) {
        // The comparison relies on the order of the enum's values. Phases after Lifecycle leave
        // polling as it was, so a new phase has to be placed with this in mind.
        stage().start_polling(cx);
    }
    main.notify(cx);
    return platform::ok();
}

// The counters are read first, so they close the Active phase as near to its end as possible.
// Without a worker the phase still ends, with no counters.
void Run::end_benchmark_phase()
{
    std::optional<benchmark::WorkerCounters> counters = worker_counters();
    if (run)
        run->end_active_phase(counters);
}

void Run::record_window_observation(std::string checkpoint, gui::Window& window)
{
    if (!run)
        return;
    // The size is the viewport's in the window's own units, and the scale factor goes along with
    // it so that device pixels can be worked out later.
    gui::Size size = window.viewport_size();
    run->record_window_observation(std::move(checkpoint), size.width, size.height, window.scale_factor());
}

// Outside a run every action is allowed, so the same controls work in normal use and are
// restricted only while measuring.
bool Run::authorize_benchmark_action(const benchmark::BenchmarkAction& action)
{
    return !run || run->authorize(action);
}

void Run::benchmark_action_executed(
    const benchmark::BenchmarkAction& action, std::optional<uint64_t> sequence)
{
    if (run)
        run->mark_executed(action, sequence);
}

// Does nothing without a run, so callers may report inputs without checking first.
void Run::record_unexpected_input(std::string action, std::optional<std::string> binding)
{
    if (run)
        run->record_unexpected_input(std::move(action), std::move(binding));
}

namespace {

// One decimal is kept, so the point 12.34, 5 becomes "12.3,5.0". A missing point becomes "none",
// and text too long for the buffer would be cut, not written past its end.
std::string pointer_text(std::optional<gui::Point> point)
{
    if (!point)
        return "none";
    char text[48];
    std::snprintf(text, sizeof text, "%.1f,%.1f", double(point->x), double(point->y));
    return text;
}

/// Files one kind of pointer event in the capture phase, before any element sees it, and stops it there.
template <class E, class F> void guard_pointer_event(std::weak_ptr<Run> weak, gui::Window& window, F file)
{
    window.on_mouse_event<E>(
        [weak, file](const E& event, gui::DispatchPhase phase, gui::Window& target, gui::App& app) {
            // The listener is called in other phases too; filing in just one of them keeps a
            // single event from being recorded twice.
            if (phase != gui::DispatchPhase::Capture)
                return;
            // The weak reference keeps a listener from extending the life of the run. Once the run
            // is gone or finished, events pass through untouched.
            std::shared_ptr<Run> self = weak.lock();
            if (!self || !self->run)
                return;
            // The event is filed before it is stopped, so a blocked input still leaves its entry
            // in the ledger.
            file(*self, event);
            app.stop_propagation();
            // No focus change or window drag either.
            if constexpr (std::is_same_v<E, gui::MouseDownEvent>)
                target.prevent_default();
        });
}

} // namespace

void Run::refuse_pointer_move(gui::Point position)
{
    if (!run)
        return;
    // Each entry tells where the pointer came from and where it went. The first move to 10, 20
    // gives "cursor:none->10.0,20.0", and a second to 12.5, 20 gives
    // "cursor:10.0,20.0->12.5,20.0".
    std::string detail = "cursor:" + pointer_text(run_pointer) + "->" + pointer_text(position);
    // Stored after the text is built, or both ends of the entry would show the new position.
    run_pointer = position;
    record_unexpected_input("pointer:move", std::move(detail));
}

gui::AnyElement Run::run_pointer_guard()
{
    // The canvas draws nothing. Its paint callback is the place where the window's listeners can
    // be registered, and its prepared value of 0 is only there to satisfy the callback's
    // signature.
    auto guard = gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
        [weak = weak_from_this()](gui::Bounds, int&, gui::Window& window, gui::App&) {
            // Moves go through `refuse_pointer_move` because they carry a position; the other
            // three kinds are recorded by name alone.
            guard_pointer_event<gui::MouseMoveEvent>(
                weak, window, [](Run& self, const gui::MouseMoveEvent& event) {
                    self.refuse_pointer_move(event.position);
                });
            guard_pointer_event<gui::MouseDownEvent>(weak, window,
                [](Run& self, const gui::MouseDownEvent&) { self.record_unexpected_input("pointer:down"); });
            guard_pointer_event<gui::MouseUpEvent>(weak, window,
                [](Run& self, const gui::MouseUpEvent&) { self.record_unexpected_input("pointer:up"); });
            guard_pointer_event<gui::ScrollWheelEvent>(weak, window,
                [](Run& self, const gui::ScrollWheelEvent&) { self.record_unexpected_input("wheel"); });
        });
    // Zero size, here and on the surrounding element, keeps the guard from covering or shifting
    // anything in the measured window.
    guard.size(gui::px(0));
    return gui::div()
        .id("run-pointer-guard")
        .absolute()
        .top(gui::px(0))
        .left(gui::px(0))
        .size(gui::px(0))
        .child(std::move(guard));
}

// --- The restore -----------------------------------------------------------------------------------------

Result<bool> Run::finalize_benchmark_restore_activation_evidence()
{
    // False means "not yet" and is no error. The activation must have been dispatched, found in
    // the foreground and seen by the observer, and these can become true at different times.
    if (!(stage().restore.activation_dispatched && stage().restore.activation_foreground
            && stage().restore.activation_seen))
        return false;
    std::optional<benchmark::PaintSnapshot> snapshot;
    if (run)
        snapshot = run->recorder.snapshot();
    // Activation may count only after the qualifying restore paint. A missing run also ends here
    // because it leaves the snapshot empty, which is why `run` can be used below without another
    // check.
    if (!snapshot || !snapshot->restore_stage.qualifying_paint_ms)
        return Error("benchmark activation completed before the qualifying restore paint");
    // Recorded once only, so a repeated call keeps the time of the first observation.
    if (!snapshot->restore_stage.activation_observed_ms)
        run->recorder.record_restore_activation_observed();
    // The permission is used up once the evidence is complete.
    stage().restore.activation_authorized = false;
    return true;
}

Result<bool> Run::dispatch_benchmark_restore_activation(gui::Window& window)
{
    // One dispatch per restore: a second would clear the flags below and lose evidence already
    // gathered.
    if (stage().restore.activation_dispatched)
        return Error("benchmark restore activation was dispatched more than once");
    // The flags are set before the window is activated, so an activation reported during that call
    // finds it authorized and its answer isn't erased afterwards.
    stage().restore.activation_authorized = stage().restore.activation_dispatched = true;
    stage().restore.activation_seen = stage().restore.activation_foreground = false;
    window.activate_window();
    // An active window alone does not complete the evidence. `activation_seen` was cleared above,
    // so this returns true only if it was set during the activation call, and otherwise the
    // observer still has to set it.
    if (window.is_window_active()) {
        stage().restore.activation_foreground = true;
        return finalize_benchmark_restore_activation_evidence();
    }
    // An X11 window manager answers the activation later: the observer completes the evidence then.
    return false;
}

// Advances the restore by one step per call. First a frame's paint is authorized, then calls wait
// until the recorder has a latency, and then the window is activated. The checks run from the last
// stage back to the first, so each call finds the furthest one reached.
Result<RestorePaintStep> Run::restore_paint_step(bool forced_eligible, gui::Window& window, Cx& cx)
{
    RestorePaintStep step;
    step.active = window.is_window_active();
    std::optional<double> latency;
    if (run)
        latency = run->recorder.snapshot().restore_paint_latency_ms;
    // A window that became active by itself would make the activation evidence worthless, so the
    // restore fails instead of going on.
    if (step.active && !stage().restore.activation_dispatched)
        return Error("benchmark window became active before authorized activation dispatch");
    if (latency) {
        // Activation is tied to a paint within 100 ms: a latency of 100.0 dispatches it, while
        // 100.1 is only handed back to the caller. Later calls skip the dispatch because the flag
        // is already set.
        if (*latency <= 100.0 && !stage().restore.activation_dispatched) {
            ORVILAN_TRY(dispatch_benchmark_restore_activation(window));
            // Read again because the activation may have taken effect at once.
            step.active = window.is_window_active();
        }
        step.latency_ms = latency;
        return step;
    }
    // The paint is authorized but has not been measured yet. Asking for a normal redraw again
    // would add nothing, so only a caller that is eligible for a forced one gets it.
    if (stage().restore.paint_authorized) {
        step.redraw = forced_eligible ? RestoreRedraw::Forced : RestoreRedraw::None;
        return step;
    }
    if (!stage().restore.frame_pending)
        return Error("benchmark restore paint was requested without a qualified worker frame");
    if (!stage().latest_frame)
        return Error("benchmark restore paint was requested without a current frame");
    // The recorder compares the newest frame with the one it qualified. If another frame has
    // arrived since, the numbers differ and the step fails, because the paint would show a
    // different frame.
    if (run
        && run->recorder.authorize_qualifying_restore_paint(stage().latest_frame->generation,
            stage().latest_frame->frame_sequence, stage().latest_frame->applied_command_sequence)) {
        // Set before the redraw is requested, so the next call waits for the measurement and does
        // not authorize again.
        stage().restore.paint_authorized = true;
        main.notify(cx);
        step.redraw = RestoreRedraw::Normal;
        return step;
    }
    return Error("benchmark restore paint authorization did not match the qualified worker frame");
}

// For error texts when a resume does not complete. With nothing received yet it reads
// "acknowledged=false, required_sequence=None, resume_generation=None, frame_floor=None,
// latest=None".
std::string Run::resume_diagnostic() const
{
    std::string floor = stage().restore.frame_floor
        ? "Some((" + std::to_string(stage().restore.frame_floor->first) + ", "
            + std::to_string(stage().restore.frame_floor->second) + "))"
        : "None";
    std::string latest = "None";
    if (auto identity = latest_identity())
        latest = "Some((" + std::to_string(std::get<0>(*identity)) + ", "
            + std::to_string(std::get<1>(*identity)) + ", " + std::to_string(std::get<2>(*identity)) + "))";
    return std::string("acknowledged=") + (stage().restore.resume_acknowledged ? "true" : "false")
        + ", required_sequence=" + some_of(stage().restore.resume_command_sequence) + ", resume_generation="
        + some_of(stage().restore.resume_generation) + ", frame_floor=" + floor + ", latest=" + latest;
}

// Puts the caller's redraw state, the stage's flags, the newest frame and the recorder's own
// account in one line, so a stalled restore shows which step it is waiting for.
std::string Run::restore_paint_diagnostic(bool normal_requested, bool forced_queued) const
{
    auto flag = [](bool value) { return value ? "true" : "false"; };
    std::string latest = "None";
    if (stage().latest_frame)
        latest = "Some((" + std::to_string(stage().latest_frame->generation) + ", "
            + std::to_string(stage().latest_frame->frame_sequence) + ", "
            + std::to_string(stage().latest_frame->applied_command_sequence) + ", "
            + std::to_string(stage().latest_frame->run_state) + ", "
            + std::to_string(stage().latest_frame->simulation_time_ms) + "))";
    return std::string("normal_requested=") + flag(normal_requested) + ", forced_queued="
        + flag(forced_queued) + ", awaiting_frame=" + flag(stage().restore.awaiting_frame)
        + ", frame_pending=" + flag(stage().restore.frame_pending)
        + ", paint_authorized=" + flag(stage().restore.paint_authorized) + ", latest=" + latest + ", "
        + (run ? run->recorder.restore_diagnostic() : std::string("recorder unavailable"));
}

// True when the reset has reached both the stage's newest frame and the recorder. A queued intent
// blocks it, since that could still change the state. Later sequences count as well: for a reset
// sent as 7, a frame that has applied 8 passes and one at 6 does not.
bool Run::reset_barrier_holds(uint64_t sequence) const
{
    if (!run || stage().queued_intent || !stage().latest_frame
        || stage().latest_frame->applied_command_sequence < sequence
        || stage().latest_frame->run_state != worker::RUN_READY)
        return false;
    // The recorder is asked separately because the stage can hold a frame that the recorder has
    // not caught up with yet.
    benchmark::PaintSnapshot snapshot = run->recorder.snapshot();
    return snapshot.last_applied_command_sequence && *snapshot.last_applied_command_sequence >= sequence
        && snapshot.last_run_state == benchmark::RunStateKind::Ready;
}

// --- Memory checkpoints ----------------------------------------------------------------------------------

Result<memory::KnownAllocationSnapshot> Run::known_allocation_snapshot() const
{
    if (!stage().fixture())
        return Error("could not measure fixture allocations: the fixture is missing");
    auto fixture_part = memory::KnownAllocationSnapshot::from_fixture(*stage().fixture());
    if (!fixture_part)
        return Error("could not measure fixture allocations: " + fixture_part.error().text());
    memory::KnownAllocationSnapshot s = *fixture_part;
    // The projection may not exist yet at an early checkpoint; the static fields then keep what
    // the fixture part gave them.
    if (stage().brain_cache() && stage().brain_cache()->static_projection()) {
        const render::ProjectedStatic& projection = *stage().brain_cache()->static_projection();
        uint64_t curves = 0;
        for (const auto& bucket : projection.axon_buckets) {
            // Empty buckets have no path and count neither as a path nor towards the curves.
            if (!bucket)
                continue;
            ++s.static_axon_path_count;
            curves += uint64_t(bucket->elementCount());
        }
        // The path offers its element count here and no capacity, so both fields get the same
        // number.
        s.static_path_curve_count = s.static_path_curve_capacity = curves;
        s.static_neuron_quad_count = projection.neuron_dots.size();
        s.static_neuron_quad_capacity = projection.neuron_dots.capacity();
        // An estimate with fixed sizes per item. Dots are counted by capacity because reserved
        // room takes memory too: 1000 curves and room for 500 dots give 40 * 1000 + 16 * 500 =
        // 48000 bytes.
        s.static_geometry_bytes = 40 * curves + 16 * s.static_neuron_quad_capacity;
    }
    s.frame_channel_capacity = 1;
    s.frame_channel_len = 0; // the worker's slot is drained on every poll
    s.frame_snapshot_capacity = 2;
    s.frame_snapshot_count = stage().latest_frame ? 1 : 0;
    uint64_t signals
        = stage().latest_frame && stage().latest_frame->signals ? stage().latest_frame->signals->size() : 0;
    s.frame_signal_count = s.frame_signal_capacity = signals;
    // Includes the stage's own reference, so it is at least 1 when signals exist. With other
    // threads sharing them, the count is only a momentary value.
    s.latest_frame_signal_arc_strong_count = stage().latest_frame && stage().latest_frame->signals
        ? uint64_t(stage().latest_frame->signals.use_count())
        : 0;
    // One frame with 100 signals gives 168 + 32 * 100 = 3368 bytes, and no frame gives 0.
    s.frame_snapshots_bytes = 168 * s.frame_snapshot_count + 32 * s.frame_signal_count;
    if (run) {
        benchmark::EvidenceAllocation a = run->recorder.allocation_snapshot();
        // Evidence lives in two places, the recorder and the raw samples, and measuring takes
        // memory itself. Both are added up so that the run's own cost can be told apart from the
        // program's.
        benchmark::EvidenceAllocation b = benchmark::raw_evidence_allocation_snapshot(run->raw);
        // The sums build up in a local copy, so an overflow returns an error without leaving half
        // a total in the result.
        if (!add_checked(a.bytes, b.bytes))
            return Error("benchmark evidence allocation byte total overflowed");
        if (!add_checked(a.sample_count, b.sample_count))
            return Error("benchmark evidence sample count overflowed");
        if (!add_checked(a.sample_capacity, b.sample_capacity))
            return Error("benchmark evidence sample capacity overflowed");
        if (!add_checked(a.action_count, b.action_count))
            return Error("benchmark evidence action count overflowed");
        if (!add_checked(a.action_capacity, b.action_capacity))
            return Error("benchmark evidence action capacity overflowed");
        s.benchmark_evidence_bytes = a.bytes;
        s.benchmark_evidence_sample_count = a.sample_count;
        s.benchmark_evidence_sample_capacity = a.sample_capacity;
        s.benchmark_evidence_action_count = a.action_count;
        s.benchmark_evidence_action_capacity = a.action_capacity;
    }
    // The parts can each fit while their sum does not, so the total is checked once everything is
    // filled in.
    if (!s.byte_total_fits())
        return Error("known allocation total overflowed");
    return s;
}

Result<void> Run::record_memory_checkpoint(std::string_view label)
{
    // Any other kind of run succeeds without doing anything, so checkpoints can be placed in
    // shared code without asking for the kind.
    if (!run || run->options.kind != benchmark::BenchmarkKind::MemoryProbe)
        return platform::ok();
    // The known allocations come first; if they can't be measured, the error returns before a
    // checkpoint with only process memory could be stored.
    memory::KnownAllocationSnapshot known = ORVILAN_TRY(known_allocation_snapshot());
    system_info::ProcessMemorySnapshot process = system_info::ProcessMemorySnapshot::capture();
    double elapsed = run->elapsed_ms();
    if (!memory_collector)
        return Error("memory probe collector is missing");
    return memory_collector->checkpoint(label, std::move(process), std::move(known), elapsed);
}

// --- The end of the run ----------------------------------------------------------------------------------

void Run::finalize_benchmark(std::optional<std::string> runtime_error, gui::Window& window, Cx& cx)
{
    // Polling stops first, so nothing takes frames behind the final drain below. The kind is
    // copied early because `run` is emptied before it is needed.
    stage().stop_polling();
    benchmark::BenchmarkKind kind = run ? run->options.kind : benchmark::BenchmarkKind::Benchmark;
    stage().consume_worker_events();
    std::optional<uint64_t> publications;
    // Read after the remaining worker events are consumed. Only the gate report uses this number.
    if (auto counters = worker_counters())
        publications = counters->published;
    // Stays empty for other kinds and when no static projection was ever built, and the memory
    // report then gets no geometry.
    std::optional<memory::MemoryGeometryEvidence> geometry;
    if (kind == benchmark::BenchmarkKind::MemoryProbe && stage().brain_cache()
        && stage().brain_cache()->static_projection()) {
        const render::ProjectedStatic& p = *stage().brain_cache()->static_projection();
        memory::MemoryGeometryEvidence g;
        g.fixture_source_vertices = stage().fixture()->source_vertices.size();
        g.fixture_neurons = stage().fixture()->neurons.size();
        g.fixture_axons = stage().fixture()->axons.size();
        // These two constants appear again in the counts for the gate report below, so a change
        // has to be made in both places.
        g.fixture_signal_pool = 4096;
        g.active_signal_quads = 2048;
        g.projected_axons = p.projected_axons;
        for (const auto& bucket : p.axon_buckets)
            if (bucket) {
                ++g.static_axon_path_count;
                g.static_path_curve_count += uint64_t(bucket->elementCount());
            }
        g.static_neuron_quad_count = p.neuron_dots.size();
        g.static_cache_misses = stage().brain_cache()->static_rebuilds();
        g.quadratic_segments = p.quadratic_segments;
        g.line_segments = p.line_segments;
        g.max_fit_error_px = p.max_fit_error_px;
        g.fit_tolerance_px = 0.25f;
        geometry = g;
    }

    // From here on the window has no run: the guard lets events through and inputs are no longer
    // recorded. A second call finds nothing to take and only asks to quit, so a report is not
    // written twice.
    std::shared_ptr<benchmark::RunState> taken = std::exchange(run, nullptr);
    stage().run.reset();
    if (!taken) {
        cx.quit();
        return;
    }
    benchmark::PaintSnapshot snapshot = taken->recorder.snapshot();
    const std::filesystem::path& path = taken->options.report;
    benchmark::ProbeFinish finish;
    if (kind == benchmark::BenchmarkKind::TimingProbe) {
        finish = benchmark::finish_timing_probe(
            benchmark::finished_timing_report(*taken, snapshot, std::move(runtime_error)), path,
            path.string());
    } else if (kind == benchmark::BenchmarkKind::MemoryProbe) {
        // A run that stopped before its Active phase was counted has no pair, and the report gets
        // zeros.
        auto counts = taken->active_counts.value_or(std::pair<uint64_t, uint64_t> { 0, 0 });
        std::vector<memory::MemoryCheckpoint> checkpoints;
        // A missing collector leaves the list empty instead of stopping here, so the run can still
        // end with a report.
        if (memory_collector)
            checkpoints = memory_collector->take();
        memory::MemoryProbeFinish done = memory::finish_memory_probe(
            taken->options.profile.value_or(memory::MemoryProbeProfile::Short), taken->phases, snapshot,
            counts.first, counts.second, taken->raw.accepted_actions.size(), taken->raw.unexpected_inputs,
            taken->raw.window_observations, taken->restore_latencies_ms, taken->restore_stages,
            std::move(checkpoints), geometry, std::move(runtime_error), path, path.string());
        // Filled by position: exit code, error lines, status line. Reordering the fields of
        // `ProbeFinish` would break this.
        finish = { done.exit_code, std::move(done.error_lines), std::move(done.status_line) };
    } else {
        system_info::SystemInfo system = system_info::SystemInfo::collect();
        gui::Size size = window.viewport_size();
        // Rounded and kept at or above zero before the cast, because converting a negative number
        // to an unsigned integer is undefined. A width of 1279.6 becomes 1280. With 0.0 as the
        // first argument, a NaN also ends up as 0.
        system.benchmark_window_width = uint32_t(std::max(0.0, std::round(double(size.width))));
        system.benchmark_window_height = uint32_t(std::max(0.0, std::round(double(size.height))));
        float scale = window.scale_factor();
        // A scale that is not finite and positive is dropped, and the field keeps what `collect`
        // left in it.
        if (std::isfinite(scale) && scale > 0)
            system.observed_scale_factor = scale;
        // Comes after the window's values have been filled in, so the classification works on the
        // completed record.
        system.classify();
        fixture::FixtureCounts counts;
        std::string source;
        // Without a fixture the report is still made, with default counts and an empty source, so
        // an early runtime error can be reported too.
        if (stage().fixture()) {
            counts = { stage().fixture()->source_vertices.size(), stage().fixture()->neurons.size(),
                stage().fixture()->axons.size(), 4096, 2048 };
            source = stage().fixture()->source_id;
        }
        metrics::GateReport report = benchmark::finished_gate_report(*taken, snapshot, std::move(system),
            counts, std::move(source), publications, std::move(runtime_error));
        finish = benchmark::finish_gate(report, path, path.string());
    }
    // All three kinds end in the same structure, so printing and the exit code are handled once
    // for all of them.
    print_finish(finish);

    // The atomic lives outside the run's state and is written before the quit request. The release
    // order lets a thread that reads it with acquire also see everything done before.
    taken->exit_code->store(finish.exit_code, std::memory_order_release);
    // The worker is stopped after the report is finished and before the application is asked to
    // quit.
    stage().shutdown_worker();
    cx.quit();
}

} // namespace benchmark::runs
