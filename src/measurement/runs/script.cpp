// The scripted sequences of the measurement runs on the main window: the gate benchmark's and the timing
// probe's (which the memory probe runs with memory records on), with the waits they share: keystrokes
// under one-shot permits, the scripted minimise, the reset barrier, the Active boundary paint and the
// restore measurement. Each step is one short update of the application object; between steps the task
// sleeps on UI timers, so painting, input and the worker's polling go on.
#include "measurement/runs/run.hpp"

#include "gui/core/executor.hpp"
#include "gui/input/keystroke.hpp"
#include "gui/platform/window.hpp"
#include "measurement/benchmark/metrics/text_forms.hpp"
#include "measurement/benchmark/paint_recorder.hpp"
#include "measurement/benchmark/run_state.hpp"
#include "platform/quote.hpp"

#include <chrono>
#include <string>

namespace benchmark::runs {

using Cx = gui::App;
using Weak = std::weak_ptr<Run>;
using Async = gui::AsyncWindowContext;
using benchmark::BenchmarkAction;
using benchmark::BenchmarkPhase;
using namespace std::chrono_literals;

namespace {

/// One short step of the run in its window; it fails as the window's update does once the window is gone.
template <class F> auto update_in(const Weak& weak, const Async& async, F&& step)
{
    // The temporary `shared_ptr` from `weak.lock()` lives until `step` returns, so the run cannot
    // be destroyed in the middle of a step even if the step drops another reference to it. Steps
    // may capture locals by reference because `update` hands back their result before the caller
    // goes on.
    auto call = [&](gui::Window& window, gui::App& app) { return step(*weak.lock(), window, app); };
    using R = decltype(async.update(call));
    // Checked before the update, since `call` dereferences the locked pointer without testing it.
    // The error has the update's own result type, so callers handle an ended run and a failed
    // update in the same branch.
    if (weak.expired())
        return R(Error("the measurement run has ended"));
    return async.update(call);
}

/// An update that could not run reads `prefix` and the framework's error; an error of the step stands alone.
template <class T> Result<T> run_step(Result<Result<T>> outcome, std::string_view prefix)
{
    // Only the outer failure gets the prefix. With "could not start benchmark warmup: ", an ended
    // run reads "could not start benchmark warmup: the measurement run has ended", while an error
    // returned by the step itself keeps its own words.
    if (!outcome)
        return Error(std::string(prefix) + outcome.error().text());
    return std::move(*outcome);
}

using KeyOutcome = Result<std::optional<uint64_t>>;

/// The scripted action protocol: arm a permit, press the key through the window's own key path, verify.
KeyOutcome press_scripted_key(
    const Weak& weak, const Async& async, BenchmarkAction action, const std::string& keystroke)
{
    // Arm, dispatch and verify follow one another without a sleep, so this task never suspends
    // while a permit is armed. The key is parsed first, and a malformed one returns before any
    // permit exists.
    std::string quoted = platform::quoted(keystroke);
    auto parsed = gui::Keystroke::parse(keystroke);
    if (!parsed)
        return Error("invalid benchmark keystroke " + quoted + ": " + parsed.error().text());
    // The permit has to be in place before the key is sent: during a run the key path lets through
    // just the key that the armed permit names and files others as unexpected input.
    auto armed = run_step(update_in(weak, async,
                              [&](Run& self, gui::Window&, Cx&) -> Result<void> {
                                  if (!self.run)
                                      return Error("benchmark runtime is missing");
                                  return self.run->arm(action, keystroke);
                              }),
        "");
    if (!armed)
        return Error("could not arm benchmark action " + quoted + ": " + armed.error().text());
    auto handled = async.update(
        [&](gui::Window& window, gui::App& app) { return window.dispatch_keystroke(*parsed, app); });
    if (!handled)
        return Error("could not dispatch benchmark keystroke " + quoted + ": " + handled.error().text());
    // The dispatch itself worked, but no handler took the key. That ends the press here, because
    // there is no executed action to verify.
    if (!*handled)
        return Error("public GUI input path did not handle benchmark keystroke " + quoted);
    // The value of a successful press is the sequence of the worker command that the handler
    // reported. It may be empty and the press still counts as a success, so callers that go on to
    // wait for a command, as the resets do, must test the optional themselves.
    auto verified = run_step(update_in(weak, async,
                                 [&](Run& self, gui::Window&, Cx&) -> KeyOutcome {
                                     if (!self.run)
                                         return Error("benchmark runtime is missing");
                                     return self.run->verify(action, keystroke, "GUI");
                                 }),
        "");
    if (!verified)
        return Error("could not verify benchmark action " + quoted + ": " + verified.error().text());
    return verified;
}

// Presets count from 0 and keys from 1: preset 0 presses "1" and preset 4 presses "5". The
// sequences pass `i % 5` or a constant from 0 to 4, which keeps the key a single digit.
KeyOutcome press_stimulus(const Weak& weak, const Async& async, uint64_t preset)
{
    return press_scripted_key(weak, async, BenchmarkAction::stimulus(preset), std::to_string(preset + 1));
}

// Suspends the worker first and minimises afterwards, so a failed suspension leaves the window as
// it was. `record_observation` is set for the benchmark's single minimise; the probe's repeated
// cycles leave it off and do not touch `minimize_start_ms`.
Result<void> minimize_measured_window(const Weak& weak, const Async& async, bool record_observation)
{
    auto suspended = update_in(weak, async, [&](Run& self, gui::Window& window, Cx&) -> Result<void> {
        if (record_observation) {
            if (self.run)
                self.run->phases.minimize_start_ms = self.run->elapsed_ms();
            self.record_window_observation("pre_minimize", window);
        }
        return self.stage().suspend_worker_for_lifecycle();
    });
    // Two layers can fail here: this test covers an update that could not run, and the
    // `ORVILAN_TRY` below passes on the error of the suspension itself.
    if (!suspended)
        return Error("could not suspend the benchmark before minimize: " + suspended.error().text());
    ORVILAN_TRY(*suspended);
    auto minimized = async.update([](gui::Window& window, gui::App&) { window.minimize_window(); });
    if (!minimized)
        return Error("could not minimize the benchmark window: " + minimized.error().text());
    return platform::ok();
}

// Ends the run with `message` as its runtime error. The result is dropped because, if the run or
// its window is already gone, nothing is left to finalise. Callers must return straight after it.
void stop_run(const Weak& weak, const Async& async, std::string message)
{
    (void)update_in(weak, async, [&](Run& self, gui::Window& window, Cx& cx) {
        self.finalize_benchmark(std::move(message), window, cx);
    });
}

// Whether the canvas painted for real (the recorder saw its first ready paint) within 10 seconds.
gui::Task<bool> first_real_paint(Weak weak, Async async)
{
    // 1000 checks with 10 ms sleeps make up the 10 seconds; time spent in the updates comes on
    // top. An update that fails counts as "not painted yet" and the loop goes on, unlike in the
    // waits below, which return the error at once.
    for (int check = 0; check < 1000; ++check) {
        auto seen = update_in(weak, async, [](Run& self, gui::Window&, Cx&) {
            return self.run && self.run->recorder.snapshot().first_ready_paint_ms.has_value();
        });
        if (seen && *seen)
            co_return true;
        auto wait = async.timer(10ms);
        co_await wait;
    }
    co_return false;
}

// Waits until the reset command `sequence` has been applied by the worker and painted as READY,
// with 400 checks 5 ms apart, about 2 seconds. The parameters are taken by value because a
// coroutine copies those into its frame, where they outlive each suspension; references could
// dangle.
gui::Task<Result<void>> reset_barrier(Weak weak, Async async, uint64_t sequence)
{
    for (int check = 0; check < 400; ++check) {
        auto holds = update_in(weak, async, [&](Run& self, gui::Window&, Cx& cx) {
            // Events are drained before the barrier is tested, so the test sees the newest state.
            // The notification matters as much: the barrier needs a painted READY, and new worker
            // state has to be drawn before it can hold.
            if (self.stage().consume_worker_events())
                self.main.notify(cx);
            return self.reset_barrier_holds(sequence);
        });
        if (!holds)
            co_return Error("could not inspect reset barrier: " + holds.error().text());
        // One more drain after the barrier holds takes in events that arrived with or after the
        // reset, so the next scripted step does not begin with them still queued.
        if (*holds) {
            auto drained = update_in(
                weak, async, [](Run& self, gui::Window&, Cx&) { self.stage().consume_worker_events(); });
            if (!drained)
                co_return Error("could not drain reset barrier events: " + drained.error().text());
            co_return platform::ok();
        }
        auto wait = async.timer(5ms);
        co_await wait;
    }
    co_return Error("reset command " + std::to_string(sequence)
        + " did not reach an acknowledged painted READY barrier within 2 seconds");
}

// Proves that the canvas really painted at an edge of the Active phase: it asks for a paint, then
// waits for the recorder's list of active draws to grow. `label` ("start" or "end") is used in the
// error texts alone.
gui::Task<Result<void>> active_boundary_paint(Weak weak, Async async, std::string label)
{
    auto baseline = run_step(update_in(weak, async,
                                 [](Run& self, gui::Window&, Cx& cx) -> Result<size_t> {
                                     self.stage().start_polling(cx);
                                     self.main.notify(cx);
                                     if (!self.run)
                                         return Error("benchmark runtime is missing");
                                     // The count is the baseline, read in the same update that
                                     // requests the paint. If the list holds 120 draws here, the
                                     // wait ends once it holds 121 or more; draws from earlier in
                                     // the phase cannot satisfy it.
                                     return self.run->recorder.snapshot().active_render_draw_ms.size();
                                 }),
        "");
    if (!baseline)
        co_return Error("could not request " + label + " active paint: " + baseline.error().text());
    // The 250 ms start after the paint was requested. Inside the loop the count is tested before
    // the deadline, so a paint found by the last check is still accepted.
    auto deadline = platform::time::Instant::now() + 250ms;
    for (;;) {
        auto painted = update_in(weak, async, [&](Run& self, gui::Window&, Cx& cx) {
            if (self.stage().consume_worker_events())
                self.main.notify(cx);
            return self.run && self.run->recorder.snapshot().active_render_draw_ms.size() > *baseline;
        });
        if (!painted)
            co_return Error("could not inspect " + label + " active paint: " + painted.error().text());
        if (*painted)
            co_return platform::ok();
        if (platform::time::Instant::now() >= deadline)
            co_return Error(label + " active boundary did not produce a real paint within 250 ms");
        auto wait = async.timer(2ms);
        co_await wait;
    }
}

// Resumes the worker, shows the window, waits for the resumed frame and then drives the paint step
// until a paint with a latency of at most 100 ms is recorded. It does not confirm that the window
// became active; `restore_completes` does that afterwards and must follow it.
gui::Task<Result<void>> restore_measured_frame(Weak weak, Async async)
{
    // Taken before the resume, because the paint deadline further down counts from here and so
    // covers the resume, the window's return and the wait for the frame.
    auto start = platform::time::Instant::now();
    std::optional<platform::time::Instant> last_redraw;
    bool forced = false;
    auto resumed = update_in(weak, async, [](Run& self, gui::Window&, Cx&) -> Result<void> {
        if (self.run)
            self.run->recorder.request_restore_measurement();
        auto prepared = self.stage().prepare_worker_resume();
        // The old activation state is cleared even when preparing the resume fails, which is why
        // the error is tested one line later. After a success the paint authorisation is reset
        // too, so a later cycle does not start with one left from the cycle before.
        self.stage().restore.clear_activation();
        if (!prepared)
            return prepared.error();
        self.stage().restore.paint_authorized = false;
        return platform::ok();
    });
    // A failed update gets a prefix here; an error from preparing the resume is returned unchanged
    // by the next test.
    if (!resumed)
        co_return Error("could not dispatch benchmark resume and restore: " + resumed.error().text());
    if (!*resumed)
        co_return resumed->error();
    // Brought back without the focus: here an activation would make the window active before the
    // qualifying paint, which the paint step refuses; the scripted activation follows that paint.
    auto shown = async.update([](gui::Window& window, gui::App&) { window.restore_window(); });
    if (!shown)
        co_return Error("could not restore the benchmark window: " + shown.error().text());

    // A separate limit for the worker: the resumed frame must be pending within 50 ms of the
    // window being shown. Redraws are not requested until it is.
    auto frame_deadline = platform::time::Instant::now() + 50ms;
    for (;;) {
        auto pending = update_in(weak, async, [](Run& self, gui::Window&, Cx&) {
            self.stage().consume_worker_events();
            return self.stage().restore.frame_pending;
        });
        if (!pending)
            co_return Error("could not inspect benchmark resume: " + pending.error().text());
        if (*pending)
            break;
        // Reached after the pending test, so a frame seen in the final check still passes. The
        // state is read for the message, and if that read fails as well, its error stands in for
        // the diagnostic.
        if (platform::time::Instant::now() >= frame_deadline) {
            auto diagnostic = update_in(
                weak, async, [](Run& self, gui::Window&, Cx&) { return self.resume_diagnostic(); });
            std::string text = diagnostic ? *diagnostic : "state unavailable: " + diagnostic.error().text();
            co_return Error("worker did not publish the qualified resume frame within 50 ms (" + text + ")");
        }
        auto wait = async.timer(1ms);
        co_await wait;
    }

    // Counted from `start`, not from now. If the resume and the frame took 40 ms, 60 ms remain for
    // the paint.
    auto paint_deadline = start + 100ms;
    for (;;) {
        auto now = platform::time::Instant::now();
        // A forced redraw may be asked for once per restore, and not before an earlier redraw has
        // had 16 ms to produce a paint. With a normal redraw at 30 ms, `eligible` turns true at 46
        // ms; after a forced one it stays false. The paint step makes the final choice.
        bool eligible = last_redraw && now.duration_since(*last_redraw) >= 16ms && !forced;
        auto step = update_in(weak, async, [&](Run& self, gui::Window& window, Cx& cx) {
            return self.restore_paint_step(eligible, window, cx);
        });
        if (!step)
            co_return Error("could not inspect restored benchmark window: " + step.error().text());
        if (!*step)
            co_return step->error();
        // Refers into `step`, which lives until the end of this pass, so the latency and flags
        // used below are those of this pass and not of a later one.
        const RestorePaintStep& result = **step;
        // The refresh runs in an update of its own once the paint step has returned. `last_redraw`
        // is set after it, so each redraw restarts the 16 ms wait.
        if (result.redraw != RestoreRedraw::None) {
            if (result.redraw == RestoreRedraw::Forced)
                forced = true;
            auto redrawn = async.update([](gui::Window& window, gui::App&) { window.refresh(); });
            if (!redrawn)
                co_return Error(
                    "could not schedule the qualified benchmark paint: " + redrawn.error().text());
            last_redraw = platform::time::Instant::now();
        }
        // The limit is inclusive: 100.0 ms passes and 100.1 ms does not. A slower paint does not
        // return at once; the loop runs on to the deadline and the error then reports that
        // latency.
        if (result.latency_ms && *result.latency_ms <= 100.0)
            co_return platform::ok();
        // Tested after the latency, so a paint recorded just before the deadline is not lost.
        // `normal` tells the diagnostic whether any redraw was requested at all, and `forced`
        // whether the forced one was.
        if (platform::time::Instant::now() >= paint_deadline) {
            bool normal = last_redraw.has_value();
            auto diagnostic = update_in(weak, async,
                [&](Run& self, gui::Window&, Cx&) { return self.restore_paint_diagnostic(normal, forced); });
            std::string text
                = diagnostic ? *diagnostic : "restore diagnostic unavailable: " + diagnostic.error().text();
            std::string latency
                = result.latency_ms ? "Some(" + metrics::number_form(*result.latency_ms) + ")" : "None";
            co_return Error(std::string("benchmark window did not produce a native-visible non-iconic paint "
                                        "within 100 ms (visible=")
                + (result.visible ? "true" : "false") + ", active=" + (result.active ? "true" : "false")
                + ", paint_ms=" + latency + "; " + text + ")");
        }
        auto wait = async.timer(1ms);
        co_await wait;
    }
}

// One check without waiting. False means "not yet": a paint latency must be recorded,
// `restore_no_time_jump` must hold and the window must be active. The activation evidence is
// finalised after these tests pass, and its own false also keeps the caller polling. The test of
// `run` comes first because the others read through it.
Result<bool> restore_completed(Run& self, gui::Window& window)
{
    if (!self.run || !self.run->recorder.snapshot().restore_paint_latency_ms
        || !self.run->restore_no_time_jump || !window.is_window_active())
        return false;
    return self.finalize_benchmark_restore_activation_evidence();
}

// Polls `restore_completed` every 10 ms, `tries` times at most: false when the restore never qualified.
gui::Task<Result<bool>> restore_completes(Weak weak, Async async, int tries, std::string prefix)
{
    // The sleep is 10 ms, so 200 tries give the benchmark about 2 seconds and 100 tries give a
    // probe cycle about 1 second.
    for (int test = 0; test < tries; ++test) {
        auto done = run_step(
            update_in(weak, async,
                [](Run& self, gui::Window& window, Cx&) { return restore_completed(self, window); }),
            prefix);
        // An error and a true both end the wait; a false result alone leads to another try.
        // Callers therefore have three outcomes to tell apart: an error, true, and false for a
        // timeout.
        if (!done || *done)
            co_return done;
        auto wait = async.timer(10ms);
        co_await wait;
    }
    co_return false;
}

/// The frame the replay cycle waits for: a new generation, paused at tick 0 with the whole signal pool.
std::optional<std::string> replay_frame_digest(const Run& self, uint64_t baseline)
{
    // `baseline` is the generation seen before the reset, so a frame left from before it cannot
    // qualify: with a baseline of 7, generation 7 is refused and 8 is accepted. The null tests
    // stand before the reads that depend on them, and the digest is computed from a full set of
    // 2048 signals.
    const auto& frame = self.stage().latest_frame;
    if (!frame || frame->generation <= baseline || frame->run_state != worker::RUN_PAUSED || frame->tick != 0
        || !frame->signals || frame->signals->size() != 2048)
        return std::nullopt;
    return benchmark::replay_digest(
        frame->tick, frame->simulation_time_ms, frame->active_signals, *frame->signals);
}

// For use inside a coroutine that has `weak` and `async` in scope and returns no value. The
// argument is expanded twice, so pass a named result and not a call. It tests the outer result
// alone: an empty command sequence or a false inside a successful result still needs its own
// check.
#define ORVILAN_STOP_ON_ERROR(outcome)                                                                       \
    if (!(outcome)) {                                                                                        \
        stop_run(weak, async, (outcome).error().text());                                                     \
        co_return;                                                                                           \
    }

// Runs the phases in a fixed order: Warmup, Active, ResetReplay, Lifecycle, Idle, Finished. A step
// that fails through the macro or an explicit `stop_run` finalises the run with its message and
// leaves the coroutine, so later phases are never entered after such a failure.
gui::Task<> benchmark_sequence(Weak weak, Async async)
{
    // 1. The first real paint.
    auto ready_paint = first_real_paint(weak, async);
    if (!co_await ready_paint) {
        stop_run(weak, async, "no real canvas paint within 10 seconds");
        co_return;
    }

    // 2. Warm-up.
    auto warm = run_step(update_in(weak, async,
                             [](Run& self, gui::Window& window, Cx& cx) -> Result<void> {
                                 // Takes the time the recorder noted for the first ready paint,
                                 // not the present time, which is later by up to one polling
                                 // interval or more.
                                 if (self.run)
                                     self.run->phases.ready_ms
                                         = self.run->recorder.snapshot().first_ready_paint_ms;
                                 self.record_window_observation("ready", window);
                                 return self.begin_benchmark_phase(BenchmarkPhase::Warmup, cx);
                             }),
        "could not start benchmark warmup: ");
    ORVILAN_STOP_ON_ERROR(warm);
    (void)update_in(weak, async, [](Run& self, gui::Window&, Cx& cx) {
        // The camera is changed directly, without a key or a permit, and needs the notification to
        // be redrawn. The pitch stays within -80 to 80 degrees: from -79 the step would give
        // -80.5, which is clamped to -80. The scripted "r" follows 100 ms later.
        self.stage().camera.yaw_degrees += 3.0f;
        self.stage().camera.pitch_degrees
            = std::clamp(self.stage().camera.pitch_degrees - 1.5f, -80.0f, 80.0f);
        self.main.notify(cx);
    });
    auto nudge = async.timer(100ms);
    co_await nudge;
    auto camera = press_scripted_key(weak, async, BenchmarkAction::camera(), "r");
    ORVILAN_STOP_ON_ERROR(camera);
    // Ten presses a second apart run through keys 1 to 5 twice, which makes the warm-up last about
    // 10 seconds.
    for (uint64_t i = 0; i < 10; ++i) {
        auto pressed = press_stimulus(weak, async, i % 5);
        ORVILAN_STOP_ON_ERROR(pressed);
        auto wait = async.timer(1s);
        co_await wait;
    }

    // 3. The active minute.
    auto active
        = run_step(update_in(weak, async,
                       [](Run& self, gui::Window& window, Cx& cx) -> Result<void> {
                           // Activation is requested and tested in the same update. If the window
                           // is not in the foreground, the run stops before the Active phase
                           // begins, so no active samples are taken from a background window.
                           window.activate_window();
                           if (!window.is_window_active())
                               return Error("benchmark window was not foreground before active measurement");
                           if (self.run)
                               self.run->phases.warmup_end_ms = self.run->elapsed_ms();
                           // The phase begins before the observation, so "active_start" is
                           // recorded inside Active; the end of the warm-up was stamped just
                           // before.
                           ORVILAN_TRY(self.begin_benchmark_phase(BenchmarkPhase::Active, cx));
                           self.record_window_observation("active_start", window);
                           return platform::ok();
                       }),
            "could not start active benchmark: ");
    ORVILAN_STOP_ON_ERROR(active);
    // Sixty presses a second apart, each of the five presets twelve times. The boundary wait after
    // the first press adds up to about 250 ms, so the phase runs slightly over a minute.
    for (uint64_t i = 0; i < 60; ++i) {
        auto pressed = press_stimulus(weak, async, i % 5);
        ORVILAN_STOP_ON_ERROR(pressed);
        if (i == 0) {
            auto boundary = active_boundary_paint(weak, async, "start");
            Result<void> first = co_await boundary;
            ORVILAN_STOP_ON_ERROR(first);
        }
        auto wait = async.timer(1s);
        co_await wait;
    }
    // Must come before `end_benchmark_phase`, while Active is still the current phase, because the
    // wait counts active draws.
    auto end_boundary = active_boundary_paint(weak, async, "end");
    Result<void> last = co_await end_boundary;
    ORVILAN_STOP_ON_ERROR(last);

    // 4. Reset and replay.
    auto replay = run_step(update_in(weak, async,
                               [](Run& self, gui::Window& window, Cx& cx) -> Result<void> {
                                   self.record_window_observation("active_end", window);
                                   self.end_benchmark_phase();
                                   return self.begin_benchmark_phase(BenchmarkPhase::ResetReplay, cx);
                               }),
        "could not start reset replay: ");
    ORVILAN_STOP_ON_ERROR(replay);
    for (int cycle = 0; cycle < 10; ++cycle) {
        // Read before the reset is pressed, so the frame that answers this cycle has a higher
        // generation. Without a frame, or if the update fails, the baseline is 0 and any
        // generation from 1 up can qualify.
        auto base = update_in(weak, async, [](Run& self, gui::Window&, Cx&) {
            return self.stage().latest_frame ? self.stage().latest_frame->generation : uint64_t(0);
        });
        uint64_t baseline = base ? *base : 0;
        auto reset = press_scripted_key(weak, async, BenchmarkAction::reset(), "ctrl-r");
        ORVILAN_STOP_ON_ERROR(reset);
        // The barrier waits for a particular command, so a reset that was handled but reported no
        // sequence cannot be followed and ends the run.
        if (!*reset) {
            stop_run(weak, async, "reset action did not publish a command sequence");
            co_return;
        }
        auto barrier = reset_barrier(weak, async, **reset);
        Result<void> reached = co_await barrier;
        ORVILAN_STOP_ON_ERROR(reached);
        auto visual = press_stimulus(weak, async, 0);
        ORVILAN_STOP_ON_ERROR(visual);
        auto pause = press_scripted_key(weak, async, BenchmarkAction::pause(), "space");
        ORVILAN_STOP_ON_ERROR(pause);
        // Up to 100 checks 5 ms apart, about half a second. Running out of tries is not an error
        // here: the cycle is recorded as a failed replay below and the next one starts.
        for (int test = 0; test < 100; ++test) {
            auto qualified = update_in(weak, async, [&](Run& self, gui::Window&, Cx&) {
                self.stage().consume_worker_events();
                return replay_frame_digest(self, baseline).has_value();
            });
            if (qualified && *qualified)
                break;
            auto wait = async.timer(5ms);
            co_await wait;
        }
        (void)update_in(weak, async, [&](Run& self, gui::Window&, Cx&) {
            // The poll kept just a yes or no, so the digest is worked out again from the frame
            // held now, after a last drain.
            self.stage().consume_worker_events();
            std::optional<std::string> digest = replay_frame_digest(self, baseline);
            if (!self.run)
                return;
            // A result is stored whether or not the frame qualified, but a tick and a digest are
            // added for qualified cycles alone. Eight good cycles out of ten give ten results and
            // eight digests, so an index into the digests is not a cycle number. The tick can be
            // written as 0 because the digest exists for tick 0 alone.
            self.run->raw.reset_replay_results.push_back(digest.has_value());
            if (digest) {
                self.run->raw.reset_replay_ticks.push_back(0);
                self.run->raw.reset_replay_digests.push_back(std::move(*digest));
            }
        });
    }

    // 5. Minimise and restore.
    auto pre_lifecycle = press_scripted_key(weak, async, BenchmarkAction::reset(), "ctrl-r");
    ORVILAN_STOP_ON_ERROR(pre_lifecycle);
    if (!*pre_lifecycle) {
        stop_run(weak, async, "pre-lifecycle reset did not publish a command sequence");
        co_return;
    }
    auto lifecycle_barrier = reset_barrier(weak, async, **pre_lifecycle);
    Result<void> reached = co_await lifecycle_barrier;
    ORVILAN_STOP_ON_ERROR(reached);
    // The replay's end is stamped once the extra reset has been painted, so Lifecycle starts from
    // a READY state and not from the last replay's paused frame.
    auto lifecycle = run_step(update_in(weak, async,
                                  [](Run& self, gui::Window&, Cx& cx) -> Result<void> {
                                      if (self.run)
                                          self.run->phases.replay_end_ms = self.run->elapsed_ms();
                                      return self.begin_benchmark_phase(BenchmarkPhase::Lifecycle, cx);
                                  }),
        "could not start lifecycle measurement: ");
    ORVILAN_STOP_ON_ERROR(lifecycle);
    // Preset 4 is pressed 250 ms before the minimise; the window then stays minimised for about a
    // second before the restore.
    auto global = press_stimulus(weak, async, 4);
    ORVILAN_STOP_ON_ERROR(global);
    auto before_minimize = async.timer(250ms);
    co_await before_minimize;
    auto minimized = minimize_measured_window(weak, async, true);
    ORVILAN_STOP_ON_ERROR(minimized);
    auto before_restore = async.timer(1s);
    co_await before_restore;
    auto restoring = restore_measured_frame(weak, async);
    Result<void> restored = co_await restoring;
    ORVILAN_STOP_ON_ERROR(restored);
    auto completing = restore_completes(weak, async, 200, "could not inspect benchmark restore completion: ");
    Result<bool> complete = co_await completing;
    ORVILAN_STOP_ON_ERROR(complete);
    // A timeout arrives as a successful false, which the macro lets through, so it is tested
    // separately.
    if (!*complete) {
        stop_run(weak, async, "restore measurement timed out before a qualifying resumed paint");
        co_return;
    }
    (void)update_in(weak, async, [](Run& self, gui::Window& window, Cx&) {
        if (self.run)
            self.run->phases.restore_paint_ms = self.run->recorder.snapshot().restore_paint_ms;
        self.record_window_observation("post_restore", window);
    });
    // Another reset with its barrier, so the idle minute begins after a painted READY and not in
    // the activity left by the restore.
    auto pre_idle = press_scripted_key(weak, async, BenchmarkAction::reset(), "ctrl-r");
    ORVILAN_STOP_ON_ERROR(pre_idle);
    if (!*pre_idle) {
        stop_run(weak, async, "pre-idle reset did not publish a command sequence");
        co_return;
    }
    auto idle_barrier = reset_barrier(weak, async, **pre_idle);
    Result<void> idle_reached = co_await idle_barrier;
    ORVILAN_STOP_ON_ERROR(idle_reached);

    // 6. The idle minute: nothing is drained, only paints are counted.
    auto idle = run_step(update_in(weak, async,
                             [](Run& self, gui::Window& window, Cx& cx) -> Result<void> {
                                 // The last drain happens before the phase begins, so events from
                                 // the reset are not handled during the idle minute.
                                 self.stage().consume_worker_events();
                                 ORVILAN_TRY(self.begin_benchmark_phase(BenchmarkPhase::Idle, cx));
                                 self.record_window_observation("idle_start", window);
                                 return platform::ok();
                             }),
        "could not start idle measurement: ");
    ORVILAN_STOP_ON_ERROR(idle);
    // One long sleep instead of a polling loop: the script wakes nothing during the minute, so
    // paints counted in it do not come from its own checks.
    auto idle_wait = async.timer(60s);
    co_await idle_wait;

    // 7. Finish.
    auto finish = run_step(update_in(weak, async,
                               [](Run& self, gui::Window& window, Cx& cx) -> Result<void> {
                                   self.record_window_observation("idle_end", window);
                                   if (self.run)
                                       self.run->phases.idle_end_ms = self.run->elapsed_ms();
                                   return self.begin_benchmark_phase(BenchmarkPhase::Finished, cx);
                               }),
        "could not finish idle measurement: ");
    ORVILAN_STOP_ON_ERROR(finish);
    (void)update_in(weak, async,
        [](Run& self, gui::Window& window, Cx& cx) { self.finalize_benchmark(std::nullopt, window, cx); });
}

// Serves two kinds of run. Window observations and the ten-second checkpoints depend on
// `record_memory`; the other memory checkpoints are called in both kinds and do nothing outside a
// memory probe. The phase order is the benchmark's, though Warmup, ResetReplay and Idle are passed
// through without a wait.
gui::Task<> timing_probe_sequence(
    Weak weak, Async async, uint64_t active_seconds, uint64_t cycles, bool record_memory)
{
    auto ready_paint = first_real_paint(weak, async);
    if (!co_await ready_paint) {
        stop_run(weak, async, "focused probe did not observe a real canvas paint within 10 seconds");
        co_return;
    }
    // Uses one name for the window observation and the memory checkpoint, so the two records of a
    // moment can be matched. The observation comes first, and the checkpoint's result decides
    // whether the step succeeded.
    auto observe = [record_memory](Run& self, const char* checkpoint, gui::Window& window) -> Result<void> {
        if (record_memory)
            self.record_window_observation(checkpoint, window);
        return self.record_memory_checkpoint(checkpoint);
    };
    auto ready = run_step(update_in(weak, async,
                              [&](Run& self, gui::Window& window, Cx&) -> Result<void> {
                                  if (self.run)
                                      self.run->phases.ready_ms
                                          = self.run->recorder.snapshot().first_ready_paint_ms;
                                  return observe(self, "ready", window);
                              }),
        "could not record focused-probe readiness: ");
    ORVILAN_STOP_ON_ERROR(ready);
    auto active
        = run_step(update_in(weak, async,
                       [&](Run& self, gui::Window& window, Cx& cx) -> Result<void> {
                           window.activate_window();
                           if (!window.is_window_active())
                               return Error("benchmark window was not foreground before active measurement");
                           // Warmup begins and ends in one update: there are no warm-up presses,
                           // but its end time is still filled in and Active still follows it.
                           ORVILAN_TRY(self.begin_benchmark_phase(BenchmarkPhase::Warmup, cx));
                           if (self.run)
                               self.run->phases.warmup_end_ms = self.run->elapsed_ms();
                           ORVILAN_TRY(self.begin_benchmark_phase(BenchmarkPhase::Active, cx));
                           return observe(self, "active_start", window);
                       }),
            "could not start focused-probe active phase: ");
    ORVILAN_STOP_ON_ERROR(active);
    for (uint64_t i = 0; i < active_seconds; ++i) {
        auto pressed = press_stimulus(weak, async, i % 5);
        ORVILAN_STOP_ON_ERROR(pressed);
        if (i == 0) {
            auto boundary = active_boundary_paint(weak, async, "start");
            Result<void> first = co_await boundary;
            ORVILAN_STOP_ON_ERROR(first);
        }
        auto wait = async.timer(1s);
        co_await wait;
        // The label carries the number of presses so far, one per second. A 60 second run records
        // `active_t10` to `active_t60`, six checkpoints; a 10 second run records `active_t10`
        // alone. The seconds are nominal, as the waits and updates add a little.
        if (record_memory && (i + 1) % 10 == 0) {
            std::string label = "active_t" + std::to_string(i + 1);
            auto recorded = run_step(
                update_in(weak, async,
                    [&](Run& self, gui::Window&, Cx&) { return self.record_memory_checkpoint(label); }),
                "could not record Active memory checkpoint: ");
            ORVILAN_STOP_ON_ERROR(recorded);
        }
    }
    auto end_boundary = active_boundary_paint(weak, async, "end");
    Result<void> last = co_await end_boundary;
    ORVILAN_STOP_ON_ERROR(last);
    auto ended = run_step(update_in(weak, async,
                              [&](Run& self, gui::Window& window, Cx& cx) -> Result<void> {
                                  // The window is observed while Active still lasts, but the
                                  // memory checkpoint follows the end of the phase. ResetReplay
                                  // then opens and closes within this update, so `replay_end_ms`
                                  // has a value although nothing was replayed.
                                  if (record_memory)
                                      self.record_window_observation("active_end", window);
                                  self.end_benchmark_phase();
                                  ORVILAN_TRY(self.record_memory_checkpoint("active_end"));
                                  ORVILAN_TRY(self.begin_benchmark_phase(BenchmarkPhase::ResetReplay, cx));
                                  if (self.run)
                                      self.run->phases.replay_end_ms = self.run->elapsed_ms();
                                  return self.begin_benchmark_phase(BenchmarkPhase::Lifecycle, cx);
                              }),
        "could not start timing-probe lifecycle phase: ");
    ORVILAN_STOP_ON_ERROR(ended);

    // Cycles count from 1, so the labels run from `restore_1_before` to `restore_5_after` with the
    // five cycles that `start_measurement` asks for. A cycle that fails ends the whole probe.
    for (uint64_t n = 1; n <= cycles; ++n) {
        auto global = press_stimulus(weak, async, 4);
        ORVILAN_STOP_ON_ERROR(global);
        auto settle = async.timer(100ms);
        co_await settle;
        std::string before = "restore_" + std::to_string(n) + "_before";
        auto noted = run_step(
            update_in(weak, async,
                [&](Run& self, gui::Window&, Cx&) { return self.record_memory_checkpoint(before); }),
            "could not record pre-restore memory checkpoint: ");
        ORVILAN_STOP_ON_ERROR(noted);
        // Passing false skips the "pre_minimize" observation and the start time; the probe keeps a
        // list of latencies per restore instead.
        auto minimized = minimize_measured_window(weak, async, false);
        ORVILAN_STOP_ON_ERROR(minimized);
        auto rest = async.timer(500ms);
        co_await rest;
        auto restoring = restore_measured_frame(weak, async);
        Result<void> restored = co_await restoring;
        ORVILAN_STOP_ON_ERROR(restored);
        auto completing
            = restore_completes(weak, async, 100, "could not inspect timing-probe restore completion: ");
        Result<bool> complete = co_await completing;
        ORVILAN_STOP_ON_ERROR(complete);
        // As in the benchmark, a timeout is a successful false. The message names the cycle, since
        // earlier ones may have passed.
        if (!*complete) {
            stop_run(weak, async,
                "timing probe restore cycle " + std::to_string(n) + " timed out before a qualified paint");
            co_return;
        }
        auto after_wait = async.timer(50ms);
        co_await after_wait;
        std::string after = "restore_" + std::to_string(n) + "_after";
        std::string shown = "restore_" + std::to_string(n);
        auto kept = run_step(update_in(weak, async,
                                 [&](Run& self, gui::Window& window, Cx&) -> Result<void> {
                                     self.stage().consume_worker_events();
                                     if (self.run) {
                                         // Latency and stage come from one snapshot, so both
                                         // describe the same restore. They are kept now because
                                         // the next cycle requests a new measurement from the
                                         // recorder.
                                         benchmark::PaintSnapshot snapshot = self.run->recorder.snapshot();
                                         if (snapshot.restore_paint_latency_ms)
                                             self.run->restore_latencies_ms.push_back(
                                                 *snapshot.restore_paint_latency_ms);
                                         self.run->restore_stages.push_back(snapshot.restore_stage);
                                     }
                                     if (record_memory)
                                         self.record_window_observation(shown, window);
                                     return self.record_memory_checkpoint(after);
                                 }),
            "could not record post-restore memory checkpoint: ");
        ORVILAN_STOP_ON_ERROR(kept);
    }

    auto finished = run_step(update_in(weak, async,
                                 [&](Run& self, gui::Window& window, Cx& cx) -> Result<void> {
                                     // Idle is entered and left at once, with no idle minute.
                                     // "final" is therefore recorded after Finished has begun, and
                                     // the run is finalised in the next update.
                                     ORVILAN_TRY(self.begin_benchmark_phase(BenchmarkPhase::Idle, cx));
                                     if (self.run)
                                         self.run->phases.idle_end_ms = self.run->elapsed_ms();
                                     ORVILAN_TRY(self.begin_benchmark_phase(BenchmarkPhase::Finished, cx));
                                     return observe(self, "final", window);
                                 }),
        "could not finish focused probe: ");
    ORVILAN_STOP_ON_ERROR(finished);
    (void)update_in(weak, async,
        [](Run& self, gui::Window& window, Cx& cx) { self.finalize_benchmark(std::nullopt, window, cx); });
}

#undef ORVILAN_STOP_ON_ERROR

} // namespace

void Run::start_measurement(gui::Window& window, Cx& cx)
{
    // Outside a run there is no state to measure. With `run_script` off the state exists, but the
    // caller takes the steps itself.
    if (!run || !run_script)
        return;
    benchmark::BenchmarkKind kind = run->options.kind;
    bool soak = run->options.profile == memory::MemoryProbeProfile::Soak;
    // The task holds the run weakly, so it does not keep it alive; the next `update_in` reports
    // its end. This lambda is a plain function that returns a sequence's task. The sequences copy
    // `weak` and `async` into their own frames, so they do not depend on the lambda's captures.
    // Written as a coroutine, it would read captures that live in the closure and not in the
    // frame.
    cx.spawn([kind, soak, weak = Weak(weak_from_this()), id = window.id()](gui::AsyncApp app) -> gui::Task<> {
          Async async(std::move(app), id);
          // The timing probe runs 10 active seconds and 5 restores without memory records.
          // Whatever kind is left runs the same sequence with records on, for 60 active seconds
          // under the Soak profile and 10 otherwise.
          if (kind == benchmark::BenchmarkKind::Benchmark)
              return benchmark_sequence(weak, async);
          if (kind == benchmark::BenchmarkKind::TimingProbe)
              return timing_probe_sequence(weak, async, 10, 5, false);
          return timing_probe_sequence(weak, async, soak ? 60 : 10, 5, true);
      }).detach();
}

} // namespace benchmark::runs
