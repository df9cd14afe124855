/*
 * Drives the desktop app through a measurement run with a worker played by hand, and checks what
 * the run records, refuses and reports. Each test shares one RunState with the harness: the app
 * fills in its raw counts, paint recorder, phase and exit code, and the test reads them back
 * through its own pointer. Worker frames and lifecycle reports are queued first, reach the stage
 * when app time advances or its events are consumed, and count as paints once the window draws.
 * Most scenarios therefore start by bringing the stage up to a painted Ready frame.
 */
#include "app/tests/stage_harness.hpp"

#include "measurement/benchmark/paint_recorder.hpp"
#include "measurement/benchmark/run_state.hpp"
#include "platform/files.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace app {
namespace {

using namespace std::chrono_literals;
using benchmark::BenchmarkAction;
using stage_test::hand_frame;
using stage_test::StageHarness;

// Builds the run a test shares with its harness. Only the report path is set in the options; a
// test that needs another kind changes it through the returned pointer before the harness is made.
// The default clock is real time.
std::shared_ptr<benchmark::RunState> measured_run(const std::filesystem::path& report,
    benchmark::PaintRecorder::Clock clock = &platform::time::Instant::now)
{
    benchmark::BenchmarkOptions options;
    options.report = report;
    // The exit code sits in a shared atomic of its own, starting at 4, and can be read after the
    // app has let go of the run.
    return std::make_shared<benchmark::RunState>(options,
        benchmark::PaintRecorder(platform::time::Instant::now(), std::move(clock)),
        std::make_shared<std::atomic<int>>(4));
}

/// A recorder's clock that moves a microsecond each time it is read: what a run measures in a test
/// then stays the same on a loaded machine, where real milliseconds pass between two steps.
benchmark::PaintRecorder::Clock stepping_clock()
{
    auto start = platform::time::Instant::now();
    // The counter is shared, so copies of the returned clock go on counting together instead of
    // each starting again from zero.
    auto reads = std::make_shared<std::atomic<int64_t>>(0);
    // fetch_add returns the count before the addition, hence the + 1: the first read gives start +
    // 1 µs and the third start + 3 µs. No two reads are equal, even from different threads.
    return [start, reads] { return start + std::chrono::microseconds(reads->fetch_add(1) + 1); };
}

/// Ready, and one ambient frame on screen.
void bring_up_measured_stage(StageHarness& h)
{
    // Ready is reported ahead of the frame, advancing lets the app take both, and the draw puts
    // the frame on the canvas. The frame has sequence 1, so tests that publish more start at 2.
    h.hand().report(worker::lifecycle::Ready { 0 });
    h.hand().publish(hand_frame(0, 1, 0, worker::RUN_READY, worker::ACTIVITY_IDLE));
    h.app.advance(8ms);
    h.window->draw();
}

// An active frame with a full load of signals. `applied` is the sequence of the last worker
// command the frame reflects, which the restore test uses to tie a frame to its resume; `time_ms`
// is simulated time, independent of the app's clock.
worker::FrameState full_frame(uint64_t generation, uint64_t sequence, uint64_t applied, uint64_t time_ms)
{
    worker::FrameState frame
        = hand_frame(generation, sequence, applied, worker::RUN_ACTIVE, worker::ACTIVITY_STIMULUS);
    fixture::SignalVisual visual;
    visual.color = { 1, 1, 1, 1 };
    visual.radius = 2;
    frame.signals = std::make_shared<const std::vector<fixture::SignalVisual>>(2048, visual);
    // Has to agree with the length of the vector above, since the two are set separately.
    frame.active_signals = 2048;
    frame.simulation_time_ms = time_ms;
    return frame;
}

// Flattens the filed inputs to strings that compare easily: an action with a binding becomes
// "keyboard=space", one without stays as "control:pause". Order of filing is kept.
std::vector<std::string> unexpected_actions(const benchmark::RunState& run)
{
    std::vector<std::string> actions;
    for (const auto& input : run.raw.unexpected_inputs)
        actions.push_back(input.action + (input.binding ? "=" + *input.binding : ""));
    return actions;
}

// Follows the permit through its life: no permit, a permit for another key, the permitted key, and
// the permit used up. Filed inputs pile up over the whole test, so later checks look at the last
// entry.
TEST(MeasurementRun, OnlyThePermittedKeyReachesItsActionAndEveryOtherInputIsFiled)
{
    platform::TempFolder data;
    auto run = measured_run(data.path() / "gate.json");
    StageHarness h(data.path(), { .hand_worker = true, .run = run });
    bring_up_measured_stage(h);
    EXPECT_TRUE(h.hand().commands().empty()) << "a run asks for no ambient activity";

    // Keys without a permit change nothing and are filed with their keystroke.
    h.key("1");
    h.key("space");
    EXPECT_TRUE(h.hand().commands().empty());
    EXPECT_EQ(unexpected_actions(*run), (std::vector<std::string> { "keyboard=1", "keyboard=space" }));

    // With a permit for "3", "space" is still refused; "3" triggers its preset with a worker command.
    ASSERT_TRUE(run->arm(BenchmarkAction::stimulus(2), "3"));
    h.key("space");
    EXPECT_EQ(run->raw.unexpected_inputs.back().binding, "space");
    EXPECT_TRUE(run->permit) << "the refused key did not use the permit";
    h.key("3");
    // Reading the commands also takes them out, which is why the check after the pause expects
    // none although one was sent here. The list is kept in a local for the sequence comparison
    // below.
    auto sent = h.hand().commands();
    ASSERT_EQ(sent.size(), 1u);
    // The action index counts from zero, so stimulus(2) goes with key "3". Verifying comes after
    // the key press and yields the sequence of the worker command, which ties the accepted action
    // to the command really sent.
    auto verified = run->verify(BenchmarkAction::stimulus(2), "3", "GUI");
    ASSERT_TRUE(verified) << verified.error().text();
    EXPECT_EQ(*verified, sent[0].sequence);
    ASSERT_EQ(run->raw.accepted_actions.size(), 1u);
    EXPECT_EQ(run->raw.accepted_actions[0].action, "stimulus:language");

    // A handler asked without a permit refuses and files the control it stands for.
    h.act([](DesktopApp& self, gui::Context<DesktopApp>& cx) { self.stage().toggle_pause(cx); });
    // The handler was called directly, past the key handling, so this refusal comes from the
    // handler itself.
    EXPECT_EQ(run->raw.unexpected_inputs.back().action, "control:pause");
    EXPECT_TRUE(h.hand().commands().empty());
}

TEST(MeasurementRun, PointerInputAnywhereIsFiledAndMovesNothing)
{
    platform::TempFolder data;
    auto run = measured_run(data.path() / "gate.json");
    StageHarness h(data.path(), { .hand_worker = true, .run = run });
    bring_up_measured_stage(h);
    // Taken before any input. The later comparisons can be exact because an untouched camera keeps
    // the very same floats.
    float yaw = h.stage().camera.yaw_degrees, pitch = h.stage().camera.pitch_degrees,
          zoom = h.stage().camera.zoom;

    // An orbit drag on the stage, then a move over the side panels: each move tells where it went from.
    gui::Point on_stage = h.center("brain-canvas");
    h.window->mouse_down(on_stage);
    h.window->mouse_move({ on_stage.x + 200, on_stage.y + 100 });
    h.window->mouse_up({ on_stage.x + 200, on_stage.y + 100 });
    h.window->mouse_move({ 5, 300 });
    // The wheel is the input that would change the zoom, while the drag above would change yaw and
    // pitch.
    h.window->scroll(on_stage, gui::pixels(0, 120));
    h.window->draw();
    EXPECT_EQ(h.stage().camera.zoom, zoom);
    EXPECT_EQ(h.stage().camera.yaw_degrees, yaw);
    EXPECT_EQ(h.stage().camera.pitch_degrees, pitch);
    std::vector<std::string> moves, others;
    for (const auto& input : run->raw.unexpected_inputs) {
        // The harness runs no script and the test enters no phase, so the run stays in its first
        // phase even though a frame has been painted.
        EXPECT_EQ(input.phase, "waiting_for_first_paint");
        (input.action == "pointer:move" ? moves : others).push_back(input.binding.value_or("null"));
        // The line above pushed the binding to whichever list was chosen; for anything but a move,
        // that entry is replaced by the action name. Moves and other inputs are thus each checked
        // in order, but not against one another.
        if (input.action != "pointer:move")
            others.back() = input.action;
    }
    // With the canvas centre at 600,400 the moves read "cursor:none->800.0,500.0" and
    // "cursor:800.0,500.0->5.0,300.0". The press does not count as a cursor position, so the first
    // move starts from none, and the second starts where the first ended.
    char first[64], second[64];
    std::snprintf(
        first, sizeof first, "cursor:none->%.1f,%.1f", double(on_stage.x + 200), double(on_stage.y + 100));
    std::snprintf(second, sizeof second, "cursor:%.1f,%.1f->5.0,300.0", double(on_stage.x + 200),
        double(on_stage.y + 100));
    EXPECT_EQ(moves, (std::vector<std::string> { first, second }));
    EXPECT_EQ(others, (std::vector<std::string> { "pointer:down", "pointer:up", "wheel" }));
}

// The same two controls are tried by two routes: through the window, where the guard stops the
// click, and by calling their handlers, which must refuse on their own. There is no worker to
// bring up, so a single draw shows the error.
TEST(MeasurementRun, TheRendererErrorsRetryAndExitAreFiledAndDoNothing)
{
    platform::TempFolder data;
    auto run = measured_run(data.path() / "gate.json");
    StageHarness h(data.path(), { .spawn_error = "no worker today", .run = run });
    h.window->draw();
    // A click on either control stops at the window's guard as a press and a release.
    h.click("retry-renderer");
    h.click("exit-renderer");
    auto clicked = unexpected_actions(*run);
    // Two clicks make two presses and two releases. The loop below allows pointer moves too, but
    // no "control:" entry, which would mean that a click got through to its handler.
    EXPECT_EQ(std::count(clicked.begin(), clicked.end(), "pointer:down"), 2);
    EXPECT_EQ(std::count(clicked.begin(), clicked.end(), "pointer:up"), 2);
    for (const std::string& action : clicked)
        EXPECT_TRUE(action.starts_with("pointer:")) << action;
    // Reached another way, the controls file themselves and do nothing.
    h.act([&](DesktopApp& self, gui::Context<DesktopApp>& cx) {
        self.stage().retry_click(cx);
        self.stage().exit_click(h.window->window(), cx);
    });
    auto filed = unexpected_actions(*run);
    // The clicks are still in the list, so only its last two entries are compared. At least four
    // entries precede them, which keeps end() - 2 in range.
    EXPECT_EQ(std::vector<std::string>(filed.end() - 2, filed.end()),
        (std::vector<std::string> { "control:retry", "control:exit" }));
    EXPECT_FALSE(h.app.app().is_quitting());
    EXPECT_FALSE(h.stage().retry_used) << "the run keeps its one retry out of reach";
    h.window->draw();
    EXPECT_TRUE(h.window->find("exit-renderer")) << "the window stays as it was";
}

// Two counters are followed: one for all poll notifications and one for those that arrive during
// Idle. Phases are entered in the run's order, from Warmup through to Idle, with frames published
// only in Active and Idle.
TEST(MeasurementRun, PollNotificationsAreCountedAndIdleCountsOnlyAPollingThatShouldHaveStopped)
{
    platform::TempFolder data;
    auto run = measured_run(data.path() / "gate.json");
    StageHarness h(data.path(), { .hand_worker = true, .run = run });
    bring_up_measured_stage(h);
    auto enter = [&](benchmark::BenchmarkPhase phase) {
        h.act([&](DesktopApp&, gui::Context<DesktopApp>& cx) {
            // The ASSERT below returns from this inner lambda alone, so a refused phase marks the
            // test as failed but the steps after it still run.
            auto entered = h.measurement().begin_benchmark_phase(phase, cx);
            ASSERT_TRUE(entered) << entered.error().text();
        });
    };
    // Publishes one frame and gives the app a moment to wake for it. Simulated time grows with the
    // sequence, so frame 2 is at 40 ms and frame 3 at 60 ms.
    auto publish = [&](uint64_t sequence) {
        h.hand().publish(full_frame(0, sequence, 0, 20 * sequence));
        h.app.advance(1ms);
    };
    enter(benchmark::BenchmarkPhase::Warmup);
    enter(benchmark::BenchmarkPhase::Active);
    // A baseline is needed because the count may already be above zero after the stage was brought
    // up.
    uint64_t before = run->raw.poll_notifications;
    publish(2);
    publish(3);
    EXPECT_EQ(run->raw.poll_notifications, before + 2) << "one per worker wake-up";
    EXPECT_EQ(h.stage().latest_frame->frame_sequence, 3u);

    // Idle stops the polling: the worker's frames wake nobody and nothing is counted.
    enter(benchmark::BenchmarkPhase::ResetReplay);
    enter(benchmark::BenchmarkPhase::Lifecycle);
    enter(benchmark::BenchmarkPhase::Idle);
    uint64_t at_idle = run->raw.poll_notifications;
    publish(4);
    // The extra 50 ms would expose a poll that was merely late or driven by a timer.
    h.app.advance(50ms);
    EXPECT_EQ(run->raw.poll_notifications, at_idle);
    EXPECT_EQ(run->raw.idle_poll_notifications, 0u);
    EXPECT_EQ(h.stage().latest_frame->frame_sequence, 3u);

    // A polling restarted during Idle is what the Idle count is there to catch.
    h.act([](DesktopApp& self, gui::Context<DesktopApp>& cx) { self.stage().start_polling(cx); });
    publish(5);
    // The one notification raises both counters, so the Idle count is a part of the total and not
    // separate from it.
    EXPECT_EQ(run->raw.idle_poll_notifications, 1u);
    EXPECT_EQ(run->raw.poll_notifications, at_idle + 1);
}

TEST(MeasurementRun, TheCanvasPaintsAreRecordedAndTheFirstReadyPaintIsKept)
{
    platform::TempFolder data;
    auto run = measured_run(data.path() / "gate.json");
    StageHarness h(data.path(), { .hand_worker = true, .run = run });
    // Has to be checked before the stage is brought up, since that paints the first ready frame.
    EXPECT_FALSE(run->recorder.snapshot().first_ready_paint_ms) << "no paint is ready before the worker is";
    bring_up_measured_stage(h);
    benchmark::PaintSnapshot first = run->recorder.snapshot();
    ASSERT_TRUE(first.first_ready_paint_ms);
    // A lower bound, because the number of draws the window makes while coming up is not what is
    // tested.
    EXPECT_GE(first.paint_count, 1u);
    EXPECT_EQ(first.last_run_state, benchmark::RunStateKind::Ready);

    h.hand().publish(hand_frame(0, 2, 0, worker::RUN_READY, worker::ACTIVITY_IDLE));
    h.app.advance(8ms);
    h.window->draw();
    benchmark::PaintSnapshot later = run->recorder.snapshot();
    EXPECT_GT(later.paint_count, first.paint_count);
    // The paint count went up while this value stayed put: later ready paints must not overwrite
    // the first one's time.
    EXPECT_EQ(later.first_ready_paint_ms, first.first_ready_paint_ms);
}

// Finalising takes the run out of the measurement state, and that is what makes a second call
// harmless. The test's own pointer keeps the RunState alive for the checks that follow.
TEST(MeasurementRun, FinalisationWritesOneReportAndStoresItsExitCode)
{
    platform::TempFolder data;
    auto run = measured_run(data.path() / "out" / "gate.json");
    StageHarness h(data.path(), { .hand_worker = true, .run = run });
    bring_up_measured_stage(h);
    h.act([&](DesktopApp&, gui::Context<DesktopApp>& cx) {
        h.measurement().finalize_benchmark("no real canvas paint within 10 seconds", h.window->window(), cx);
    });
    EXPECT_FALSE(h.measurement().run) << "the run state was taken out";
    EXPECT_EQ(run->exit_code->load(), 4);
    auto report
        = metrics::GateReport::parse(*platform::files::read_text(data.path() / "out" / "gate.json", 1 << 24));
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->status, metrics::GateStatus::Fail);
    // The reason passed in is expected last, which leaves room for failures the run found by
    // itself.
    EXPECT_EQ(report->failures.back(), "no real canvas paint within 10 seconds");

    // A second call finds no run: it writes nothing more.
    std::filesystem::remove(data.path() / "out" / "gate.json");
    h.act([&](DesktopApp&, gui::Context<DesktopApp>& cx) {
        h.measurement().finalize_benchmark("late", h.window->window(), cx);
    });
    EXPECT_FALSE(std::filesystem::exists(data.path() / "out" / "gate.json"));
}

// Lets the real script run against a worker that stays silent. Each case has its own folder, run
// and harness, so nothing carries over from one kind to the next.
TEST(MeasurementRun, AScriptThatSeesNoReadyPaintEndsTheRunWithItsReport)
{
    struct Case {
        benchmark::BenchmarkKind kind;
        const char* failure;
    };
    const Case cases[] = {
        { benchmark::BenchmarkKind::Benchmark, "no real canvas paint within 10 seconds" },
        { benchmark::BenchmarkKind::TimingProbe,
            "focused probe did not observe a real canvas paint within 10 seconds" },
    };
    for (const Case& c : cases) {
        platform::TempFolder data;
        auto run = measured_run(data.path() / "report.json");
        // Set before the harness is built, because the script starts with it and its failure text
        // depends on the kind.
        run->options.kind = c.kind;
        // The worker never reports Ready, so no paint is ready.
        StageHarness h(data.path(), { .hand_worker = true, .run = run, .run_script = true });
        // 1100 steps of 10 ms make 11 seconds of app time, one more than the limit in the
        // messages. The loop stops early once the run has been taken out, and a script that never
        // gives up fails the ASSERT below instead of hanging.
        for (int step = 0; step < 1100 && h.measurement().run; ++step)
            h.app.advance(10ms);
        ASSERT_FALSE(h.measurement().run) << c.failure;
        EXPECT_EQ(run->exit_code->load(), 4);
        EXPECT_EQ(run->machine.phase, benchmark::BenchmarkPhase::WaitingForFirstPaint);
        auto text = platform::files::read_text(data.path() / "report.json", 1 << 24);
        ASSERT_TRUE(text);
        EXPECT_NE(text->find(c.failure), std::string::npos) << *text;
        EXPECT_TRUE(run->raw.accepted_actions.empty()) << "no keystroke was sent";
    }
}

// Walks through one restore in its required order: suspend, request, held resume, acknowledgement,
// qualifying frame, paint, activation, evidence. Newer frames are offered on the way to show that
// they cannot push out the qualified one before it is painted.
TEST(MeasurementRun, ARestorePaintsTheFirstResumedFrameBeforeTakingNewerOnes)
{
    platform::TempFolder data;
    // The activation follows only a restore painted within 100 ms of its request.
    auto run = measured_run(data.path() / "probe.json", stepping_clock());
    // At a microsecond per read, the 100 ms limit would take 100,000 reads of the clock, far
    // beyond what these steps use.
    StageHarness h(data.path(), { .hand_worker = true, .run = run });
    bring_up_measured_stage(h);
    h.hand().publish(full_frame(0, 2, 0, 240));
    h.act([](DesktopApp& self, gui::Context<DesktopApp>&) { self.stage().consume_worker_events(); });

    // Suspended: the held frame is the floor the resumed one must pass.
    h.act([](DesktopApp& self, gui::Context<DesktopApp>&) {
        ASSERT_TRUE(self.stage().suspend_worker_for_lifecycle());
    });
    // The pair is generation and sequence. Frame 2 is held here, so frames 3 and 4 below are both
    // past the floor.
    EXPECT_EQ(h.stage().restore.frame_floor, (std::pair<uint64_t, uint64_t> { 0, 2 }));
    h.window->window().set_active(false);
    h.app.advance(8ms);
    // The request starts the latency measurement, so it goes before the resume and the time the
    // worker takes is counted.
    run->recorder.request_restore_measurement();
    h.act([](DesktopApp& self, gui::Context<DesktopApp>&) {
        ASSERT_TRUE(self.stage().prepare_worker_resume());
    });
    auto sent = h.hand().commands();
    ASSERT_FALSE(sent.empty());
    // Only the last command is looked at, since suspending may have sent commands of its own.
    ASSERT_TRUE(std::holds_alternative<worker::command::ResumeHeld>(sent.back().command))
        << "a run's resume is held";
    // Frames published from here on carry this number as applied, which shows that they were made
    // after the resume.
    uint64_t resume = sent.back().sequence;
    EXPECT_TRUE(h.stage().restore.awaiting_frame);

    // Not acknowledged yet: even the right frame does not qualify. Then acknowledged, and qualified.
    h.hand().publish(full_frame(0, 3, resume, 240));
    h.act([](DesktopApp& self, gui::Context<DesktopApp>&) { self.stage().consume_worker_events(); });
    // Frame 3 is past the floor and carries the resume's sequence; the missing Resumed report is
    // the one thing holding it back.
    EXPECT_FALSE(h.stage().restore.frame_pending);
    h.hand().report(worker::lifecycle::Resumed { 0 });
    h.hand().publish(full_frame(0, 4, resume, 240));
    h.act([](DesktopApp& self, gui::Context<DesktopApp>&) { self.stage().consume_worker_events(); });
    ASSERT_TRUE(h.stage().restore.frame_pending);
    EXPECT_EQ(run->restore_no_time_jump, true) << "the same simulation time before and after";
    // Sequence 4, not 3: a frame that came before the acknowledgement is not accepted afterwards.
    EXPECT_EQ(run->recorder.snapshot().restore_stage.qualifying_frame_sequence, 4u);

    // A newer frame waits with the worker until the qualified one is painted.
    h.hand().publish(full_frame(0, 5, resume, 260));
    h.act([](DesktopApp& self, gui::Context<DesktopApp>&) { self.stage().consume_worker_events(); });
    // Frame 5 has been published and the events consumed, yet the stage still holds frame 4,
    // because its paint is pending.
    EXPECT_EQ(h.stage().latest_frame->frame_sequence, 4u);

    // An optional, as the result is assigned inside the callback. One dereference gives the
    // Result, which may hold an error, and a second gives the step itself.
    std::optional<Result<benchmark::runs::RestorePaintStep>> step;
    h.act([&](DesktopApp&, gui::Context<DesktopApp>& cx) {
        step = h.measurement().restore_paint_step(false, h.window->window(), cx);
    });
    ASSERT_TRUE(*step) << (*step).error().text();
    EXPECT_EQ((**step).redraw, benchmark::runs::RestoreRedraw::Normal);
    // The paint step only says which redraw is wanted; this draw paints frame 4 and completes the
    // restore latency.
    h.window->draw();
    benchmark::PaintSnapshot painted = run->recorder.snapshot();
    ASSERT_TRUE(painted.restore_paint_latency_ms) << run->recorder.restore_diagnostic();

    // Intake resumes; the next paint step dispatches the activation, which the observer completes.
    h.act([](DesktopApp& self, gui::Context<DesktopApp>&) { self.stage().consume_worker_events(); });
    // Painting frame 4 released the hold, so the waiting frame 5 is taken now.
    EXPECT_EQ(h.stage().latest_frame->frame_sequence, 5u);
    h.act([&](DesktopApp&, gui::Context<DesktopApp>& cx) {
        step = h.measurement().restore_paint_step(false, h.window->window(), cx);
    });
    ASSERT_TRUE(*step) << (*step).error().text();
    // Gives the activation observer a chance to run; the evidence is complete only once it has
    // seen the window become active.
    h.app.advance(1ms);
    std::optional<Result<bool>> complete;
    h.act([&](DesktopApp&, gui::Context<DesktopApp>&) {
        complete = h.measurement().finalize_benchmark_restore_activation_evidence();
    });
    ASSERT_TRUE(*complete) << (*complete).error().text();
    EXPECT_TRUE(run->recorder.snapshot().restore_stage.activation_observed_ms);
    EXPECT_TRUE(metrics::restore_stage_is_valid(run->recorder.snapshot().restore_stage));
    h.act([&](DesktopApp&, gui::Context<DesktopApp>&) {
        // Dispatching is allowed once per restore, and the paint step above has already done it.
        EXPECT_EQ(h.measurement().dispatch_benchmark_restore_activation(h.window->window()).error().text(),
            "benchmark restore activation was dispatched more than once");
    });
    // The activation dispatched by the run is not filed, unlike the unscripted one in the next
    // test.
    EXPECT_TRUE(run->raw.unexpected_inputs.empty());
}

// The counterpart of the restore above: the window comes back without a dispatch from the run.
// That is both filed as an unexpected input and turned into an error at the next paint step.
TEST(MeasurementRun, AWindowActiveBeforeTheScriptedActivationFailsThePaintStep)
{
    platform::TempFolder data;
    auto run = measured_run(data.path() / "probe.json");
    StageHarness h(data.path(), { .hand_worker = true, .run = run });
    bring_up_measured_stage(h);
    h.act([](DesktopApp& self, gui::Context<DesktopApp>&) {
        ASSERT_TRUE(self.stage().suspend_worker_for_lifecycle());
    });
    // Time advances after each change, so the app sees the window go inactive and then active as
    // two separate events.
    h.window->window().set_active(false);
    h.app.advance(8ms);
    h.window->window().set_active(true);
    h.app.advance(8ms);
    EXPECT_EQ(unexpected_actions(*run), (std::vector<std::string> { "window:unscripted-activation" }));
    std::optional<Result<benchmark::runs::RestorePaintStep>> step;
    h.act([&](DesktopApp&, gui::Context<DesktopApp>& cx) {
        step = h.measurement().restore_paint_step(false, h.window->window(), cx);
    });
    ASSERT_FALSE(*step);
    // No resume was prepared and no restore requested here, so this error does not depend on how
    // far the restore had got.
    EXPECT_EQ((*step).error().text(), "benchmark window became active before authorized activation dispatch");
}

} // namespace
} // namespace app
