/*
 * Checks how the Brain stage turns keys, mode changes and worker messages into commands, visible
 * state and repaints. Most tests play the worker by hand: they publish a frame or report an event,
 * advance the harness clock so that the stage takes it up, and compare the commands sent since the
 * last check. Frames and commands are numbered separately, and a frame also names the last command
 * it has applied, which is what releases a waiting one. One test runs the real worker and
 * therefore has to move the harness clock along with real time.
 */
#include "app/tests/stage_harness.hpp"
#include "discovery/discovery_view/discovery_part.hpp"

#include "brain/rarar/settings.hpp"
#include "platform/temp_folder.hpp"

#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace std::chrono_literals;
using stage_test::hand_frame;
using stage_test::StageHarness;
using worker::ACTIVITY_IDLE;
using worker::ACTIVITY_STIMULUS;
using worker::RUN_PAUSED;
using worker::RUN_READY;

/// What the stage sent, as "Ambient on #1", "Stimulus visual #2", "Pause on #3", ...
std::vector<std::string> sent_commands(StageHarness& h)
{
    std::vector<std::string> texts;
    // Reading the commands empties the worker's queue, so each call lists only what was sent since
    // the previous one. An empty list therefore means "nothing new", and a check that is skipped
    // leaves its commands for the next call to find.
    for (const auto& [sequence, command] : h.hand().commands()) {
        std::string text = std::visit(
            [](const auto& c) -> std::string {
                using C = std::decay_t<decltype(c)>;
                // The branches are chosen at compile time because the command types have different
                // members: `c.preset` exists for a Stimulus, `c.suspend` for a SetSuspended. A
                // command type without a branch here shows up as "other", so it still fails a
                // comparison that did not expect it.
                if constexpr (std::is_same_v<C, worker::command::Stimulus>)
                    return "Stimulus " + c.preset.id;
                else if constexpr (std::is_same_v<C, worker::command::Ambient>)
                    return c.on ? "Ambient on" : "Ambient off";
                else if constexpr (std::is_same_v<C, worker::command::Pause>)
                    return c.on ? "Pause on" : "Pause off";
                else if constexpr (std::is_same_v<C, worker::command::SetSuspended>)
                    return c.suspend ? "Suspend" : "Resume";
                else if constexpr (std::is_same_v<C, worker::command::Reset>)
                    return "Reset";
                else
                    return "other";
            },
            command);
        // The number comes from the stage, not from this list, so it runs on across calls: after
        // "Ambient on #1" the next command reads "#2" even though it is the first entry of its own
        // list.
        texts.push_back(text + " #" + std::to_string(sequence));
    }
    return texts;
}

using Sent = std::vector<std::string>;

/// The hand-played worker's start: Ready, the automatic ambient request, and its first ambient frame.
void bring_up_ambient(StageHarness& h)
{
    // Generation 0, frame 1, no command applied yet: the idle worker has to be seen as ready
    // before the stage asks for the ambient activity. The checks use ASSERT, which gtest allows
    // only in functions that return void.
    h.hand().report(worker::lifecycle::Ready { 0 });
    h.hand().publish(hand_frame(0, 1, 0, RUN_READY, ACTIVITY_IDLE));
    h.app.advance(8ms);
    ASSERT_EQ(sent_commands(h), Sent { "Ambient on #1" });
    EXPECT_TRUE(h.logged("simulation worker ready generation=0"));
    EXPECT_TRUE(h.logged("ambient Brain activity requested"));
    // Frame 2 names command 1 as applied, which clears the command in flight. Tests that start
    // with this helper therefore go on with frame 3 and command #2.
    h.hand().publish(hand_frame(0, 2, 1));
    h.app.advance(0ns);
    ASSERT_EQ(h.stage().app_state, state::AppState::Active);
    ASSERT_FALSE(h.stage().command_in_flight);
}

// Each row publishes one frame after a delay and says whether the stage should take it. A frame
// counts as newer by its generation first and its sequence second, so { 1, 1 } replaces { 0, 3 }
// while { 0, 9 } no longer replaces { 1, 1 }.
TEST(StageControl, StaleFramesAreDroppedAndTheCadenceComesFromArrivals)
{
    platform::TempFolder data;
    StageHarness h(data.path(), { .hand_worker = true });
    bring_up_ambient(h);

    struct Arrival {
        uint64_t generation, sequence;
        std::chrono::milliseconds after;
        bool taken;
        const char* what;
    };
    const Arrival arrivals[] = {
        { 0, 3, 20ms, true, "the next frame" },
        { 0, 3, 20ms, false, "a repeated sequence" },
        { 0, 2, 20ms, false, "an older sequence" },
        { 1, 1, 25ms, true, "a new generation counts its frames from 1 again" },
        { 0, 9, 20ms, false, "a frame published before the reset" },
        { 1, 2, 40ms, true, "the next frame of the new generation" },
    };
    // Time since the last frame that was taken, starting at zero because the helper's frame 2 was
    // taken at this very moment of the harness clock.
    std::chrono::milliseconds since_taken { 0 };
    for (const Arrival& a : arrivals) {
        h.app.advance(a.after);
        since_taken += a.after;
        auto before = h.stage().latest_frame;
        double frame_ms = h.stage().worker_frame_ms;
        h.hand().publish(hand_frame(a.generation, a.sequence, 1));
        // Advancing by nothing runs the work that is due without moving the clock, so the frame's
        // arrival is measured at exactly the delay of its row.
        h.app.advance(0ns);
        // A dropped frame must leave the measured cadence alone as well as the picture.
        // `since_taken` keeps growing over it, since the next good frame is measured from the last
        // one taken.
        if (!a.taken) {
            EXPECT_EQ(h.stage().latest_frame, before) << a.what;
            EXPECT_EQ(h.stage().worker_frame_ms, frame_ms) << a.what;
            continue;
        }
        ASSERT_TRUE(h.stage().latest_frame) << a.what;
        EXPECT_EQ(h.stage().latest_frame->generation, a.generation) << a.what;
        EXPECT_EQ(h.stage().latest_frame->frame_sequence, a.sequence) << a.what;
        // The new generation's first frame comes after two dropped ones: 20 + 20 + 25 gives 65 ms,
        // or about 15.4 frames a second. The last row follows one dropped frame: 20 + 40 gives 60
        // ms.
        EXPECT_DOUBLE_EQ(h.stage().worker_frame_ms, double(since_taken.count())) << a.what;
        EXPECT_DOUBLE_EQ(h.stage().worker_fps, 1000.0 / double(since_taken.count())) << a.what;
        since_taken = 0ms;
    }

    // The counters of the half-second window: the Ready event, five frames taken, three stale; the next
    // report after half a second starts a new window.
    EXPECT_EQ(h.stage().window_events, 1u);
    // Two frames from the helper and the three rows marked as taken. The whole table spans 145 ms,
    // so it stays within one window of half a second.
    EXPECT_EQ(h.stage().window_frames, 5u);
    EXPECT_EQ(h.stage().window_stale_frames, 3u);
    h.app.advance(500ms);
    h.hand().publish(hand_frame(1, 3, 1));
    h.app.advance(0ns);
    EXPECT_EQ(h.stage().window_events, 0u);
    EXPECT_EQ(h.stage().window_frames, 1u);
    EXPECT_EQ(h.stage().window_stale_frames, 0u);
    EXPECT_DOUBLE_EQ(h.stage().worker_frame_ms, 500.0);
}

// Follows one intent at a time through the stage: it is sent if nothing is in flight, otherwise it
// waits in a single slot until a frame reports the command in flight as applied.
TEST(StageControl, OneCommandInFlightAndOneQueuedIntent)
{
    platform::TempFolder data;
    StageHarness h(data.path(), { .hand_worker = true });
    // The first half of `bring_up_ambient` only. The frame that applies command 1 is held back, so
    // the ambient request stays in flight for the keys below.
    h.hand().report(worker::lifecycle::Ready { 0 });
    h.hand().publish(hand_frame(0, 1, 0, RUN_READY, ACTIVITY_IDLE));
    h.app.advance(8ms);
    ASSERT_EQ(sent_commands(h), Sent { "Ambient on #1" });

    // The ambient request is not applied yet: presets wait, the newest replacing the one waiting, while
    // the stage already shows the choice.
    h.key("1");
    h.key("2");
    EXPECT_EQ(sent_commands(h), Sent {});
    ASSERT_TRUE(h.stage().queued_intent);
    EXPECT_EQ(h.stage().queued_intent->kind, brain_mode::SimulationIntent::Kind::Stimulus);
    // Presets count from 0 while their keys count from 1, so key "2" is index 1. The "visual"
    // choice of key "1" is overwritten in the slot and no command is sent for it.
    EXPECT_EQ(h.stage().queued_intent->preset, 1u);
    EXPECT_EQ(h.stage().app_state, state::AppState::Active);
    EXPECT_EQ(h.stage().current_preset, 1u);
    EXPECT_EQ(h.stage().run_region, 1u);

    // The frame is new by its sequence but still names 0 as the applied command. Taking a frame is
    // not enough to release the queue; the applied number has to reach the command in flight.
    h.hand().publish(hand_frame(0, 2, 0, RUN_READY, ACTIVITY_IDLE));
    h.app.advance(8ms);
    EXPECT_EQ(sent_commands(h), Sent {}) << "a frame that has not applied the command in flight";

    // Applied number 1 completes the ambient request, and the same update sends the waiting preset
    // as #2, which then becomes the command in flight.
    h.hand().publish(hand_frame(0, 3, 1));
    h.app.advance(8ms);
    EXPECT_EQ(sent_commands(h), Sent { "Stimulus auditory #2" });
    EXPECT_EQ(h.stage().command_in_flight, 2u);
    EXPECT_FALSE(h.stage().queued_intent);

    // A reset while the stimulus is in flight waits too; the stage shows Ready at once.
    h.key("ctrl-r");
    EXPECT_EQ(h.stage().focused_control, 5u);
    EXPECT_EQ(h.stage().app_state, state::AppState::Ready);
    // The picture is dropped as soon as the reset is asked for, although the Reset command itself
    // still waits behind the stimulus.
    EXPECT_FALSE(h.stage().latest_frame);
    ASSERT_TRUE(h.stage().queued_intent);
    EXPECT_EQ(h.stage().queued_intent->kind, brain_mode::SimulationIntent::Kind::Reset);
    EXPECT_TRUE(h.logged("simulation reset requested"));
    h.hand().publish(hand_frame(0, 4, 2, worker::RUN_ACTIVE, ACTIVITY_STIMULUS));
    h.app.advance(8ms);
    EXPECT_EQ(sent_commands(h), Sent { "Reset #3" });

    h.hand().report(worker::lifecycle::Reset { 1 });
    // Frames start again from 1 in generation 1, but command numbers do not: the frame has to name
    // command 3, the Reset, as applied for the stage to be free again.
    h.hand().publish(hand_frame(1, 1, 3));
    h.app.advance(8ms);
    EXPECT_FALSE(h.stage().command_in_flight);
    EXPECT_FALSE(h.stage().queued_intent);
    EXPECT_EQ(h.stage().app_state, state::AppState::Active) << "the reset's ambient frame";
    EXPECT_TRUE(h.logged("simulation worker reset"));
}

// A pause is sent at once and does not occupy the in-flight slot. The stage polls the worker only
// while something can still change, so each step checks `polling()` along with the commands.
TEST(StageControl, APresetWhilePausedIsAppliedFrozenAndPollingRestsWhenQuiet)
{
    platform::TempFolder data;
    StageHarness h(data.path(), { .hand_worker = true });
    bring_up_ambient(h);
    ASSERT_TRUE(h.stage().polling());

    h.key("space");
    EXPECT_EQ(sent_commands(h), Sent { "Pause on #2" });
    EXPECT_EQ(h.stage().app_state, state::AppState::Paused);
    EXPECT_FALSE(h.stage().command_in_flight) << "a pause is not an intent";
    // The stage keeps polling after the key until the worker's paused frame has come in; only then
    // is there nothing left to wait for.
    h.hand().publish(hand_frame(0, 3, 2, RUN_PAUSED));
    h.app.advance(8ms);
    EXPECT_FALSE(h.stage().polling()) << "paused with nothing in flight";

    h.key("1");
    // The order matters: the stimulus is applied first and the pause follows it, so the worker
    // ends up frozen on the new preset. Without the second command the preset would leave it
    // running.
    EXPECT_EQ(sent_commands(h), (Sent { "Stimulus visual #3", "Pause on #4" }));
    EXPECT_EQ(h.stage().app_state, state::AppState::Paused);
    EXPECT_FALSE(h.stage().animating);
    EXPECT_EQ(h.stage().current_preset, 0u);
    EXPECT_TRUE(h.stage().polling()) << "an input polls again";
    EXPECT_TRUE(h.logged("stimulus preset selected id=visual index=0"));

    // One frame can answer several commands. Its applied number 4 covers the stimulus #3 as well
    // as the pause #4, so nothing is in flight and polling stops again.
    h.hand().publish(hand_frame(0, 4, 4, RUN_PAUSED, ACTIVITY_STIMULUS));
    h.app.advance(8ms);
    EXPECT_EQ(h.stage().app_state, state::AppState::Paused);
    EXPECT_FALSE(h.stage().polling());

    h.key("space");
    EXPECT_EQ(sent_commands(h), Sent { "Pause off #5" });
    EXPECT_EQ(h.stage().app_state, state::AppState::Active);
    EXPECT_TRUE(h.stage().polling());
}

// Four ways for a worker to fail have to end in the same stopped stage. Each case gets a window of
// its own, because the error state lasts.
TEST(StageControl, WorkerFailuresStopTheStage)
{
    struct Case {
        const char* what;
        std::function<void(stage_test::HandWorker&)> fault;
        // `status` is the text the stage shows and `logged` the full log line. They differ by the
        // prefix "simulation worker failed: ", except for the unexpected stop, where both are the
        // same.
        std::string status, logged;
    };
    const Case cases[] = {
        { "a failure event",
            [](auto& w) { w.report(worker::lifecycle::Failed { "fixture signal-pool update failed" }); },
            "fixture signal-pool update failed",
            "simulation worker failed: fixture signal-pool update failed" },
        { "a stop nobody asked for", [](auto& w) { w.report(worker::lifecycle::Stopped {}); },
            "simulation worker stopped unexpectedly", "simulation worker stopped unexpectedly" },
        { "a thread that ends without a word", [](auto& w) { w.ends.reset(); },
            "simulation worker exited unexpectedly",
            "simulation worker failed: simulation worker exited unexpectedly" },
        { "an event the worker could not deliver",
            [](auto& w) {
                // The text is put straight into the state shared with the stage, so no event goes
                // through the lifecycle channel. The signal after it is what makes the stage look.
                w.ends->shared->failure = "lifecycle event delivery failed for Reset { generation: 1 }";
                w.signal();
            },
            "lifecycle event delivery failed for Reset { generation: 1 }",
            "simulation worker failed: lifecycle event delivery failed for Reset { generation: 1 }" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::TempFolder data;
        StageHarness h(data.path(), { .hand_worker = true });
        bring_up_ambient(h);
        auto& hands = *h.hands;
        c.fault(*hands.back());
        h.app.advance(8ms);
        // The second step gives the stage another chance to come upon the same failure; the log
        // count below shows that it is not reported again.
        h.app.advance(8ms);
        EXPECT_EQ(h.stage().status, c.status);
        EXPECT_EQ(h.stage().app_state, state::AppState::Error);
        EXPECT_FALSE(h.stage().stimuli_enabled);
        EXPECT_FALSE(h.stage().worker_ready);
        EXPECT_FALSE(h.stage().polling());
        EXPECT_EQ(h.count_logged(c.logged), 1u) << "reported once";
        h.window->draw();
        EXPECT_TRUE(h.window->find_text("Renderer error: " + c.status));

        h.key("1");
        // The worker that "ended" has no channel ends left, and both `commands()` and `publish()`
        // reach through them, so this part is only for the cases that kept theirs.
        if (hands.back()->ends) {
            EXPECT_EQ(sent_commands(h), Sent {}) << "presets are off";
            // What the worker still reports does not lift the error.
            hands.back()->publish(hand_frame(0, 9, 1));
            // Polling has stopped, so the events are consumed by a direct call; otherwise the
            // check could pass merely because nobody read the frame.
            h.act([](DesktopApp& self, auto&) { self.stage().consume_worker_events(); });
            EXPECT_EQ(h.stage().app_state, state::AppState::Error);
        }
    }
}

// Leaves one command in flight and one intent queued when the worker dies, then checks that the
// retry starts from a clean state and can be used once.
TEST(StageControl, ARetryStartsAFreshWorkerOnce)
{
    platform::TempFolder data;
    StageHarness h(data.path(), { .hand_worker = true });
    bring_up_ambient(h);
    h.hand().publish(hand_frame(0, 3, 1));
    h.app.advance(8ms);
    h.key("1");
    h.key("2"); // waits behind the first
    ASSERT_TRUE(h.stage().queued_intent);
    h.hand().ends.reset(); // the thread dies
    h.app.advance(8ms);
    h.window->draw();
    ASSERT_EQ(h.stage().status, "simulation worker exited unexpectedly");
    ASSERT_TRUE(h.window->find_text("RETRY"));

    h.click("retry-renderer");
    // The window's spawn function adds a new worker to `hands`, so from here on `h.hand()` is the
    // second one. The size of the list tells how many workers were started.
    ASSERT_EQ(h.hands->size(), 2u);
    EXPECT_TRUE(h.logged("simulation worker retry requested"));
    EXPECT_EQ(h.stage().app_state, state::AppState::Booting);
    EXPECT_FALSE(h.stage().status);
    EXPECT_FALSE(h.stage().latest_frame);
    EXPECT_FALSE(h.stage().command_in_flight) << "nothing of the dead worker's queue carries over";
    EXPECT_FALSE(h.stage().queued_intent);
    EXPECT_EQ(h.stage().worker_fps, 0);
    EXPECT_FALSE(h.window->find("renderer-error"));

    // The new worker starts from 1 and is asked for the ambient activity again.
    bring_up_ambient(h);
    // Both workers write to the same log, hence two entries. That the helper passed again also
    // shows the command numbers restarted, as it expects "Ambient on #1".
    EXPECT_EQ(h.count_logged("ambient Brain activity requested"), 2u);

    // The error is raised directly on the stage while the second worker is still in place, so a
    // further click would show up as a third entry in `hands`.
    h.act([](DesktopApp& self, gui::Context<DesktopApp>& cx) { self.stage().fail("again", cx); });
    h.window->draw();
    ASSERT_TRUE(h.window->find_text("RETRY USED"));
    h.click("retry-renderer");
    EXPECT_EQ(h.hands->size(), 2u) << "one retry per run";
    EXPECT_EQ(h.stage().status, "again");
}

// The start itself fails here, so `hands` stays empty and `h.hand()` must not be called; the test
// reads only the stage, the window and the log.
TEST(StageControl, AWorkerThatCannotStartKeepsItsReason)
{
    platform::TempFolder data;
    StageHarness h(data.path(), { .spawn_error = "could not start simulation worker: no threads left" });
    EXPECT_EQ(h.stage().app_state, state::AppState::Error);
    EXPECT_FALSE(h.stage().stimuli_enabled);
    EXPECT_FALSE(h.stage().polling());
    // Keys that select a preset, reset or pause a working stage, and escape. None may replace the
    // reason shown or move the stage out of its error.
    for (const char* keystroke : { "1", "escape", "ctrl-r", "space" }) {
        h.key(keystroke);
        EXPECT_EQ(h.stage().status, "could not start simulation worker: no threads left") << keystroke;
        EXPECT_EQ(h.stage().app_state, state::AppState::Error) << keystroke;
    }
    EXPECT_TRUE(h.window->find_text("Renderer error: could not start simulation worker: no threads left"));

    // The spawn function fails every time, so the retry fails too. It still counts as the one
    // retry, which is why the button then reads "RETRY USED".
    h.click("retry-renderer");
    EXPECT_TRUE(
        h.logged("simulation worker retry failed: could not start simulation worker: no threads left"));
    EXPECT_EQ(h.stage().app_state, state::AppState::Error);
    h.window->draw();
    EXPECT_TRUE(h.window->find_text("RETRY USED"));
}

TEST(StageControl, TheWorkerRestsWhileTheWindowIsInTheBackground)
{
    platform::TempFolder data;
    StageHarness h(data.path(), { .hand_worker = true });
    // The window is made active first, so that the later `set_active(false)` is a real change for
    // the stage to react to.
    h.window->window().set_active(true);
    bring_up_ambient(h);
    h.key("3");
    EXPECT_EQ(sent_commands(h), Sent { "Stimulus language #2" });
    h.hand().publish(hand_frame(0, 3, 2, worker::RUN_ACTIVE, ACTIVITY_STIMULUS));
    h.app.advance(8ms);

    h.window->window().set_active(false);
    h.app.advance(0ns);
    EXPECT_EQ(sent_commands(h), Sent { "Suspend #3" });
    EXPECT_TRUE(h.stage().suspended);
    EXPECT_FALSE(h.stage().polling());
    // The state to come back to is saved when the suspension starts. Key "3" chose index 2, and
    // the resume below restores exactly these two values.
    EXPECT_EQ(h.stage().saved_run_state, state::AppState::Active);
    EXPECT_EQ(h.stage().saved_preset, 2u);
    auto kept = h.stage().latest_frame;

    h.hand().report(worker::lifecycle::Suspended { 0, 3, 60 });
    // A frame newer than the one kept, and marked as paused. Had the stage taken it, the resume
    // would have had Paused to show instead of Active.
    h.hand().publish(hand_frame(0, 4, 3, RUN_PAUSED, ACTIVITY_STIMULUS));
    h.app.advance(50ms);
    EXPECT_EQ(h.stage().latest_frame, kept) << "a suspended stage keeps its last frame";
    h.key("4");
    EXPECT_EQ(sent_commands(h), Sent {}) << "no presets while suspended";
    // Starts as an error so that a success afterwards can only come from the call itself.
    // Suspending a suspended stage succeeds without sending a command.
    Result<void> twice = Error("unset");
    h.act([&](DesktopApp& self, auto&) { twice = self.stage().suspend_worker_for_lifecycle(); });
    EXPECT_TRUE(twice);
    EXPECT_EQ(sent_commands(h), Sent {}) << "suspended once";

    // Meanwhile the frame said Paused; the resume brings back the state of the suspension.
    h.window->window().set_active(true);
    h.app.advance(0ns);
    EXPECT_EQ(sent_commands(h), Sent { "Resume #4" });
    EXPECT_FALSE(h.stage().suspended);
    EXPECT_TRUE(h.stage().polling());
    EXPECT_EQ(h.stage().app_state, state::AppState::Active);
    EXPECT_EQ(h.stage().run_region, 2u);
    EXPECT_EQ(h.stage().current_preset, 2u);
    EXPECT_TRUE(h.stage().animating);
    EXPECT_FALSE(h.stage().saved_run_state);
    EXPECT_TRUE(h.logged("simulation worker suspended generation=0 frame=3 simulation_ms=60"));

    h.hand().report(worker::lifecycle::Resumed { 0 });
    // Frame 5 names the resume, command 4, as applied. It is the first frame taken since the
    // suspension, as frame 4 fell within it.
    h.hand().publish(hand_frame(0, 5, 4, worker::RUN_ACTIVE, ACTIVITY_STIMULUS));
    h.app.advance(8ms);
    EXPECT_EQ(h.stage().latest_frame->frame_sequence, 5u);
    EXPECT_TRUE(h.logged("simulation worker resumed generation=0"));

    // Unlike a second suspend, a resume without a suspension is an error. The placeholder text
    // differs from the expected one, so the comparison below proves that the call ran.
    Result<void> again = Error("unset");
    h.act([&](DesktopApp& self, auto&) { again = self.stage().prepare_worker_resume(); });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "simulation worker is not suspended");
}

/// The harness clock kept in step with real time, as the event loop would keep it, for `span` on both:
/// the real worker's frames come by the one, the window's timers and frames by the other. On a loaded
/// machine one step may outlast the real span; a stretch of one step then looked quiet while the frame due
/// at the next was still to come.
void run_stage_in_step(StageHarness& h, std::chrono::milliseconds span)
{
    // The loop ends only when both clocks have covered the span. For 150 ms the harness needs 19
    // steps of 8 ms; with sleeps of at least 2 ms these may take far less real time, so the loop
    // goes on until the real clock is there too. If one step takes 200 ms of real time, it is the
    // harness clock that still has to catch up.
    const gui::Instant until = h.app.now() + span;
    for (auto end = std::chrono::steady_clock::now() + span;
         std::chrono::steady_clock::now() < end || h.app.now() < until;) {
        h.app.advance(8ms);
        std::this_thread::sleep_for(2ms);
    }
}

// Neither draws nor advances the clock, so a command found right after it was sent by the mode
// change itself.
void show_stage_mode(StageHarness& h, DesktopMode mode)
{
    (void)h.view->update(h.app.app(),
        [&](DesktopApp& self, gui::Context<DesktopApp>& cx) { self.set_mode(mode, h.window->window(), cx); });
}

TEST(StageControl, AWindowWhereNothingMovesDrawsNoFrameAndPollsNoWorker)
{
    struct Case {
        const char* what;
        std::function<void(StageHarness&)> arrange;
        // Decides the last check: a paused stage that is still shown is not suspended, while a
        // mode that hides the stage suspends the worker.
        bool stage_shown;
    };
    const Case cases[] = {
        { "Brain mode, paused", [](StageHarness& h) { h.key("space"); }, true },
        { "Dashboard mode", [](StageHarness& h) { show_stage_mode(h, DesktopMode::Dashboard); }, false },
        { "Virality mode", [](StageHarness& h) { show_stage_mode(h, DesktopMode::Virality); }, false },
        { "Chat mode", [](StageHarness& h) { show_stage_mode(h, DesktopMode::Chat); }, false },
        { "Canvas mode", [](StageHarness& h) { show_stage_mode(h, DesktopMode::Canvas); }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::TempFolder data;
        StageHarness h(data.path()); // the real worker, ambient activity on
        ASSERT_TRUE(h.await_logged("ambient Brain activity requested", 1));
        uint64_t frames = h.window->frames_drawn();
        run_stage_in_step(h, 150ms);
        // The worker's first generation comes later on a loaded machine: give it time, not a pass.
        for (int step = 0; step < 20 && h.window->frames_drawn() == frames; ++step)
            run_stage_in_step(h, 150ms);
        // Without this check the test could pass on a window that was still from the beginning.
        ASSERT_GT(h.window->frames_drawn(), frames) << "the ambient activity animates the stage";
        ASSERT_EQ(h.stage().app_state, state::AppState::Active);

        c.arrange(h);
        // The mode's own transition runs on the real clock, longer on a loaded machine, and a generation the
        // worker had under way may still come: let both end first. The worker's answer to the pause or the
        // rest ends the polling, however late a loaded machine delivers it.
        for (int step = 0; step < 20; ++step) {
            // The count is taken anew each round, so a round is quiet only if its own 300 ms
            // brought no frame and polling has stopped. Twenty rounds at most; the measurement
            // below then decides.
            frames = h.window->frames_drawn();
            run_stage_in_step(h, 300ms);
            if (h.window->frames_drawn() == frames && !h.stage().polling())
                break;
        }
        // The actual measurement: a fresh count, then 400 ms in which not one frame may be drawn.
        frames = h.window->frames_drawn();
        run_stage_in_step(h, 400ms);
        EXPECT_EQ(h.window->frames_drawn(), frames);
        EXPECT_FALSE(h.stage().polling());
        EXPECT_EQ(h.stage().suspended, !c.stage_shown) << "the simulation rests while its stage is hidden";
    }
}

// Follows the suspension through mode changes instead of window focus: hidden stage, a preset that
// wakes the worker, the end of its stimulus, and the stage shown again.
TEST(StageControl, TheWorkerRestsWhileItsStageIsHiddenAndAControlWakesItUntilItIsQuiet)
{
    platform::TempFolder data;
    StageHarness h(data.path(), { .hand_worker = true });
    bring_up_ambient(h);

    show_stage_mode(h, DesktopMode::Dashboard);
    EXPECT_EQ(sent_commands(h), Sent { "Suspend #2" });
    EXPECT_TRUE(h.stage().suspended);
    EXPECT_FALSE(h.stage().polling());
    h.hand().report(worker::lifecycle::Suspended { 0, 2, 40 });
    show_stage_mode(h, DesktopMode::Virality);
    EXPECT_EQ(sent_commands(h), Sent {}) << "rests once";

    // The launcher's presets show on every stage: one wakes the worker for its stimulus.
    h.key("3");
    // The resume has to come before the stimulus, so that the worker is awake when the preset
    // reaches it. The frame below answers both by naming command 4.
    EXPECT_EQ(sent_commands(h), (Sent { "Resume #3", "Stimulus language #4" }));
    EXPECT_FALSE(h.stage().suspended);
    EXPECT_TRUE(h.stage().polling());
    EXPECT_EQ(h.stage().app_state, state::AppState::Active);
    h.hand().publish(hand_frame(0, 3, 4, worker::RUN_ACTIVE, ACTIVITY_STIMULUS));
    h.app.advance(8ms);
    EXPECT_EQ(sent_commands(h), Sent {}) << "awake while the stimulus runs";
    EXPECT_EQ(h.stage().latest_frame->frame_sequence, 3u);

    // The stimulus ends in the ambient activity: nothing to show on this stage, the worker rests again.
    h.hand().publish(hand_frame(0, 4, 4));
    h.app.advance(8ms);
    EXPECT_EQ(sent_commands(h), Sent { "Suspend #5" });
    EXPECT_TRUE(h.stage().suspended);
    EXPECT_FALSE(h.stage().polling());

    // Showing the stage is enough to wake the worker; no preset is needed, and the Resume is the
    // only command sent.
    show_stage_mode(h, DesktopMode::Brain);
    EXPECT_EQ(sent_commands(h), Sent { "Resume #6" });
    EXPECT_FALSE(h.stage().suspended);
    EXPECT_TRUE(h.stage().polling());
    EXPECT_EQ(h.stage().app_state, state::AppState::Active);
}

TEST(StageControl, AWorkerFrameRepaintsTheBrainAndItsFiguresAtMostTenTimesASecond)
{
    platform::TempFolder data;
    StageHarness h(data.path(), { .hand_worker = true });
    bring_up_ambient(h);
    // Lets the figures' 100 ms limit run out and draws what is pending, so that the next worker
    // frame may repaint the figures at once and the counts start from a settled window.
    h.app.advance(200ms);
    h.window->draw();
    gui::Bounds brain = h.window->find("brain-canvas")->bounds();
    gui::Bounds figures = h.window->find("telemetry-scroll")->bounds();
    // Each frame carries one signal, at `x` in the brain.
    auto frame = [&](uint64_t sequence, uint8_t run_state, float x = 0) {
        uint64_t frames = h.window->frames_drawn();
        worker::FrameState next = hand_frame(0, sequence, 1, run_state);
        // `hand_frame` comes with an empty list of signals; one signal is put in so that there is
        // something to move and a small area to repaint.
        next.signals = std::make_shared<const std::vector<fixture::SignalVisual>>(
            std::vector<fixture::SignalVisual> { { { 1, 1, 1, 1 }, { x, 0, 0 }, 2 } });
        h.hand().publish(std::move(next));
        // At 20 ms a frame, frames 3 to 5 take 60 ms and stay within the figures' limit of 100 ms.
        // Each must cause exactly one drawn frame.
        h.app.advance(20ms);
        EXPECT_EQ(h.window->frames_drawn(), frames + 1) << sequence;
        return h.window->window().last_frame_area();
    };

    // The first frame draws the figures too, the next ones within 100 ms only where the signal was and
    // went, within the brain.
    auto area = frame(3, worker::RUN_ACTIVE);
    ASSERT_TRUE(area);
    EXPECT_LE(area->left(), brain.left());
    EXPECT_GE(area->right(), figures.right());
    for (auto [sequence, x] : { std::pair { 4, 0.05f }, std::pair { 5, 0.1f } }) {
        area = frame(sequence, worker::RUN_ACTIVE, x);
        ASSERT_TRUE(area);
        // The intersection equals the area only if the area lies wholly inside the brain, so the
        // figures were not repainted with it.
        EXPECT_TRUE(brain.intersect(*area) == *area) << sequence;
        EXPECT_LT(area->size.width * area->size.height, brain.size.width * brain.size.height / 10)
            << sequence;
    }

    // Without more frames the figures' last change is drawn a little after their 100 ms.
    uint64_t frames = h.window->frames_drawn();
    // The 60 ms already passed and these 150 ms go beyond the limit, so the figures held back
    // since frame 3 are drawn, in one frame and without a new one from the worker.
    h.app.advance(150ms);
    EXPECT_EQ(h.window->frames_drawn(), frames + 1);
    area = h.window->window().last_frame_area();
    ASSERT_TRUE(area);
    EXPECT_GE(area->right(), figures.right());

    // A frame that changes the run state changes the launcher's status too: the whole window.
    EXPECT_EQ(frame(6, worker::RUN_PAUSED), std::nullopt);
    EXPECT_EQ(h.stage().app_state, state::AppState::Paused);
}

TEST(StageControl, UnderTheConnectionViewWorkerFramesDrawOnlyTheFiguresAtMostTenTimesASecond)
{
    platform::TempFolder data;
    StageHarness h(data.path(), { .hand_worker = true });
    bring_up_ambient(h);
    h.click("conversation-brain-tab-connection");
    h.app.advance(200ms);
    h.window->draw();
    ASSERT_FALSE(h.window->find("brain-canvas"));
    uint64_t frames = h.window->frames_drawn();
    // Half a second of worker frames, each moving its signal: the brain does not show, its figures do.
    for (uint64_t sequence = 3; sequence < 28; ++sequence) {
        worker::FrameState next = hand_frame(0, sequence, 1);
        next.signals = std::make_shared<const std::vector<fixture::SignalVisual>>(
            std::vector<fixture::SignalVisual> { { { 1, 1, 1, 1 }, { 0.01f * float(sequence), 0, 0 }, 2 } });
        uint64_t before = h.window->frames_drawn();
        h.hand().publish(std::move(next));
        h.app.advance(20ms);
        if (h.window->frames_drawn() > before) {
            // An empty area stands for a repaint of the whole window, so a drawn frame has to name
            // the part it covered.
            EXPECT_TRUE(h.window->window().last_frame_area()) << sequence << ": a whole frame";
        }
    }
    EXPECT_LE(h.window->frames_drawn() - frames, 6u);
    EXPECT_GE(h.window->frames_drawn() - frames, 4u) << "the figures still follow the worker";
}

/// A key press and release through the Qt window, as the window system sends them.
void press_through_qt(StageHarness& h, int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    // `sendEvent` delivers the event before it returns, so the events can live on the stack. The
    // window has to be a Qt one, which is why the test below sets `qt_windows`.
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(h.window->native_window(), &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(h.window->native_window(), &up);
    h.window->draw();
}

// Opens each overlay with its Ctrl shortcut, types the keys the stage reacts to, and checks that
// none got through. The messages after the checks say what a failure would mean.
TEST(StageControl, AnOpenOverlayTakesTheKeysThatWouldDriveTheStage)
{
    struct Overlay {
        const char* what;
        int key;
        QString text;
        std::function<bool(discovery_view::Discovery&)> open;
    };
    const Overlay overlays[] = {
        { "global search", Qt::Key_K, "k",
            [](discovery_view::Discovery& d) { return d.global_search_open(); } },
        { "the settings modal", Qt::Key_Comma, ",",
            [](discovery_view::Discovery& d) { return d.settings_modal.shown(); } },
    };
    for (const Overlay& overlay : overlays) {
        SCOPED_TRACE(overlay.what);
        platform::TempFolder data;
        StageHarness h(data.path(), { .hand_worker = true, .qt_windows = true });
        ASSERT_NE(h.window->native_window(), nullptr);
        bring_up_ambient(h);
        // A yaw that differs from the 20 degrees set by "r", so that a reset of the camera would
        // be noticed.
        h.stage().camera.yaw_degrees = 90;

        press_through_qt(h, overlay.key, Qt::ControlModifier, overlay.text);
        ASSERT_TRUE(overlay.open(discovery_view::discovery_part(h.state().main_parts())->discovery()));
        press_through_qt(h, Qt::Key_M, Qt::NoModifier, "m");
        press_through_qt(h, Qt::Key_R, Qt::NoModifier, "r");
        press_through_qt(h, Qt::Key_3, Qt::NoModifier, "3");
        press_through_qt(h, Qt::Key_Space, Qt::NoModifier, " ");
        press_through_qt(h, Qt::Key_Right, Qt::NoModifier, {});
        press_through_qt(h, Qt::Key_Tab, Qt::NoModifier, "\t");
        h.app.advance(8ms);
        EXPECT_TRUE(h.stage().stage_brain.is_classic()) << "m chose another brain";
        // The data folder is new for each overlay, so the settings file can exist only if a key
        // caused it to be saved.
        EXPECT_FALSE(std::filesystem::exists(data.path() / rarar::settings::FILE_NAME)) << "and saved it";
        EXPECT_EQ(h.stage().camera.yaw_degrees, 90) << "r reset the camera";
        EXPECT_EQ(sent_commands(h), Sent {}) << "3 fired a stimulus, or space paused";
        EXPECT_EQ(h.stage().selected_preset, 0u) << "an arrow chose another preset";
        EXPECT_EQ(h.stage().focused_control, 0u) << "Tab walked the launcher";
        EXPECT_TRUE(overlay.open(discovery_view::discovery_part(h.state().main_parts())->discovery()));

        // Escape closes it and gives focus back: the stage's keys work again.
        press_through_qt(h, Qt::Key_Escape, Qt::NoModifier, {});
        h.app.advance(200ms);
        h.window->draw();
        EXPECT_FALSE(overlay.open(discovery_view::discovery_part(h.state().main_parts())->discovery()));
        press_through_qt(h, Qt::Key_R, Qt::NoModifier, "r");
        // The same key that did nothing under the overlay now resets the camera from 90 to 20,
        // which shows that the earlier silence came from the overlay and not from a dead key.
        EXPECT_EQ(h.stage().camera.yaw_degrees, 20);
    }
}

} // namespace
} // namespace app
