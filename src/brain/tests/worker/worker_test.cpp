/*
 * Runs a SimulationWorker and checks its frames, lifecycle events and command handling. Commands
 * go in through send, which returns a sequence number; the worker answers with frames, of which
 * only the newest is kept, and with lifecycle events, which queue up. The helpers therefore poll
 * until a frame or event arrives, and tests tie frames to commands by sequence number, tick or
 * generation. Many expected values are relations, such as time being tick × 20 ms, because a slow
 * machine may skip frames.
 */
#include "brain/worker/worker.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace worker {
namespace {

// The 0.9, the colour and region 1 come back in the stimulus test, as the region load at index 1
// and the signal colour.
StimulusPreset preset(uint32_t duration_ms, uint8_t region = 1)
{
    return StimulusPreset { "auditory", 0.9f, duration_ms, { 0.2f, 0.6f, 1.0f }, region };
}

class WorkerTest : public ::testing::Test {
protected:
    // Builds the fixture once for the whole suite; the workers share it through a pointer to
    // const, so one test can't change it for the next.
    static void SetUpTestSuite()
    {
        auto built = fixture::Fixture::embedded();
        ASSERT_TRUE(built) << built.error().text();
        s_fixture = std::make_shared<const fixture::Fixture>(std::move(*built));
    }

    static SimulationWorker start(std::optional<platform::Receiver<uint64_t>> release = std::nullopt)
    {
        auto spawned = SimulationWorker::spawn_with_restore_release(s_fixture, std::move(release));
        EXPECT_TRUE(spawned) << spawned.error().text();
        return std::move(*spawned);
    }

    /// The next frame the worker publishes that `accept` takes, within `timeout`.
    template <typename Accept>
    static std::optional<FrameState> frame_where(
        SimulationWorker& w, Accept accept, std::chrono::milliseconds timeout = 3s)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // A frame that accept turns down has been taken from the worker and can't be read
            // again by a later call.
            if (auto frame = w.try_recv_frame(); frame && accept(*frame))
                return frame;
            // The wait is cut off after 5 ms so that the deadline is still checked when the worker
            // stays silent.
            w.wait_produced(5ms);
        }
        return std::nullopt;
    }
    static std::optional<FrameState> next_frame(SimulationWorker& w)
    {
        return frame_where(w, [](const FrameState&) { return true; });
    }

    static std::optional<LifecycleEvent> next_event(
        SimulationWorker& w, std::chrono::milliseconds timeout = 3s)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto event = w.try_recv_lifecycle())
                return *event;
            w.wait_produced(5ms);
        }
        return std::nullopt;
    }

    // Drops the sequence number; tests that need it call w.send themselves.
    static void send(SimulationWorker& w, SimulationCommand command)
    {
        auto sent = w.send(std::move(command));
        ASSERT_TRUE(sent) << sent.error().text();
    }

    static inline std::shared_ptr<const fixture::Fixture> s_fixture;
};

TEST(LifecycleEvent, DebugTexts)
{
    EXPECT_EQ(debug_text(lifecycle::Ready { 0 }), "Ready { generation: 0 }");
    EXPECT_EQ(debug_text(lifecycle::Suspended { 0, 12, 220 }),
        "Suspended { generation: 0, frame_sequence: 12, simulation_time_ms: 220 }");
    EXPECT_EQ(debug_text(lifecycle::Resumed { 3 }), "Resumed { generation: 3 }");
    EXPECT_EQ(debug_text(lifecycle::Reset { 2 }), "Reset { generation: 2 }");
    EXPECT_EQ(debug_text(lifecycle::Failed { "fixture signal-pool update failed" }),
        "Failed { message: \"fixture signal-pool update failed\" }");
    EXPECT_EQ(debug_text(lifecycle::Stopped {}), "Stopped");
}

TEST(WorkerWake, FutureIsReadyOnceThePokeCame)
{
    WorkerWake wake;
    // The future starts from the current wake count, 0, and stays pending until the count has
    // moved on.
    WorkerWakeFuture future(wake.inner(), wake.inner()->wake_count.load());
    int woken = 0;
    EXPECT_FALSE(future.poll([&] { ++woken; }));
    wake.poke();
    EXPECT_EQ(woken, 1);
    // The poke has already come, so this poll is ready at once with count 1 and leaves no waker
    // behind; otherwise the next poke would raise woken to 2.
    auto ready = future.poll([&] { ++woken; });
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->first, 1u);
    wake.poke(); // the waker was taken by the first poke
    EXPECT_EQ(woken, 1);
}

TEST_F(WorkerTest, StartsReadyWithAnEmptyFrame)
{
    SimulationWorker w = start();
    auto frame = next_frame(w);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->frame_sequence, 1u);
    EXPECT_EQ(frame->generation, 0u);
    EXPECT_EQ(frame->run_state, RUN_READY);
    EXPECT_EQ(frame->activity, ACTIVITY_IDLE);
    EXPECT_EQ(frame->active_signals, 0u);
    EXPECT_TRUE(frame->signals->empty());
    EXPECT_EQ(frame->velocity, 0.0f);
    auto ready = next_event(w);
    ASSERT_TRUE(ready);
    EXPECT_EQ(debug_text(*ready), "Ready { generation: 0 }");

    w.shutdown();
    auto stopped = next_event(w, 100ms);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(debug_text(*stopped), "Stopped");
    auto after = w.send(command::Pause { true });
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().text(), "simulation command channel is closed");
}

TEST_F(WorkerTest, StimulusTicksEveryTwentyMillisecondsAndGivesWayToAmbient)
{
    SimulationWorker w = start();
    // Ambient is switched on first so that it is waiting when the stimulus ends; the stimulus
    // takes precedence while it runs.
    send(w, command::Ambient { true });
    send(w, command::Stimulus { preset(1200) });
    auto first = frame_where(w, [](const FrameState& f) { return f.activity == ACTIVITY_STIMULUS; });
    ASSERT_TRUE(first);
    // Only the newest frame can be read: on a loaded machine the stimulus's first tick may be gone already.
    EXPECT_EQ(first->simulation_time_ms, first->tick * 20);
    // Each tick adds 2048 to fired, the tick numbered 0 included: at tick 3 the time is 60 ms and
    // fired is 4 × 2048 = 8192.
    EXPECT_EQ(first->fired, (first->tick + 1) * 2048);
    if (first->tick == 0) {
        EXPECT_EQ(first->active_signals, 2048u);
        EXPECT_EQ(first->region_loads, (std::array<float, 4> { 0.08f, 0.9f, 0.08f, 0.08f }));
        EXPECT_FLOAT_EQ(first->velocity, 3.65f);
        EXPECT_EQ((*first->signals)[0].color, (std::array<float, 4> { 0.2f, 0.6f, 1.0f, 0.88f }));
    }

    uint64_t last_time = 0;
    std::optional<FrameState> after;
    // Reads until the activity changes. If the worker went silent, next_frame would time out, end
    // the loop and leave after empty, which the ASSERT below reports.
    while (auto frame = next_frame(w)) {
        if (frame->activity != ACTIVITY_STIMULUS) {
            after = frame;
            break;
        }
        EXPECT_EQ(frame->simulation_time_ms % 20, 0u);
        EXPECT_EQ(frame->simulation_time_ms, frame->tick * 20);
        EXPECT_EQ(frame->pulse_ms, frame->simulation_time_ms);
        EXPECT_EQ(frame->fired, (frame->tick + 1) * 2048);
        last_time = frame->simulation_time_ms;
    }
    // The last stimulus tick is number 59, at 59 × 20 = 1180 ms; the one that would reach 1200 ms
    // no longer belongs to the stimulus.
    EXPECT_LE(last_time, 1180u);
    EXPECT_GE(last_time, 1000u); // a frame or two may be missed on a loaded machine
    ASSERT_TRUE(after);
    EXPECT_EQ(after->activity, ACTIVITY_AMBIENT);
    EXPECT_EQ(after->run_state, RUN_ACTIVE);
    EXPECT_EQ(after->simulation_time_ms, after->tick * 20);
    EXPECT_LT(after->tick, 10u); // the ambient activity starts over at time 0
    // released starts over with the ambient activity, while total_released keeps the 2048 of the
    // stimulus.
    EXPECT_EQ(after->released, 0u);
    EXPECT_EQ(after->total_released, 2048u);
    EXPECT_EQ(after->active_signals, 256u);
    EXPECT_EQ(after->fired, (after->tick + 1) * 256);
    EXPECT_EQ(after->region_loads, (std::array<float, 4> { 0.12f, 0.12f, 0.12f, 0.12f }));
    EXPECT_FLOAT_EQ(after->velocity, 1.1f);
}

TEST_F(WorkerTest, StimulusWithoutAmbientEndsIdle)
{
    SimulationWorker w = start();
    send(w, command::Stimulus { preset(200, REGION_ALL) });
    auto end = frame_where(w, [](const FrameState& f) { return f.run_state == RUN_IDLE; });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->activity, ACTIVITY_IDLE);
    EXPECT_EQ(end->simulation_time_ms, 200u); // the tick that reached the duration
    EXPECT_EQ(end->released, 2048u);
    EXPECT_EQ(end->total_released, 2048u);
    EXPECT_EQ(end->active_signals, 0u);
    EXPECT_EQ(end->velocity, 0.0f);
    // The wait may end for something other than a frame, so only a wait that succeeds and also
    // yields a frame counts as a failure.
    EXPECT_FALSE(w.wait_produced(100ms) && w.try_recv_frame()); // idle: no more ticks
}

TEST_F(WorkerTest, PauseFreezesTheSimulationTime)
{
    SimulationWorker w = start();
    send(w, command::Stimulus { preset(60'000) });
    ASSERT_TRUE(frame_where(w, [](const FrameState& f) { return f.simulation_time_ms >= 100; }));
    // The frame that reflects the pause carries this number as applied_command_sequence, which
    // sets it apart from ticks published before the command was taken.
    uint64_t pause_sequence = *w.send(command::Pause { true });
    auto paused
        = frame_where(w, [&](const FrameState& f) { return f.applied_command_sequence == pause_sequence; });
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->run_state, RUN_PAUSED);
    EXPECT_EQ(paused->activity, ACTIVITY_STIMULUS);
    std::this_thread::sleep_for(150ms);
    // More than seven tick periods have passed by now. Reading here also empties the frame slot,
    // so next_frame below can't return a frame from before the resume.
    auto stale = w.try_recv_frame();
    EXPECT_TRUE(!stale || stale->simulation_time_ms == paused->simulation_time_ms);

    send(w, command::Pause { false });
    auto resumed = next_frame(w);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->run_state, RUN_ACTIVE);
    // Only the newest frame is kept: on a loaded machine a tick may already have taken the place of the
    // frame the resume published. Either way the clock counts on from the paused tick.
    EXPECT_EQ(resumed->simulation_time_ms, paused->simulation_time_ms + (resumed->tick - paused->tick) * 20);
    EXPECT_LE(resumed->tick, paused->tick + 10);
    auto ticked = frame_where(w, [&](const FrameState& f) { return f.tick > paused->tick; });
    ASSERT_TRUE(ticked); // counting on from the paused tick, not from 0
    EXPECT_EQ(ticked->simulation_time_ms, ticked->tick * 20);
    EXPECT_LE(ticked->tick, paused->tick + 10);
}

TEST_F(WorkerTest, SuspendReportsWhereItStoppedAndResumeRepublishesIt)
{
    SimulationWorker w = start();
    ASSERT_TRUE(next_event(w)); // Ready
    send(w, command::Stimulus { preset(60'000) });
    ASSERT_TRUE(frame_where(w, [](const FrameState& f) { return f.simulation_time_ms >= 60; }));
    send(w, command::Pause { true }); // so that no tick follows the resume's frame
    send(w, command::SetSuspended { true });
    auto suspended = next_event(w);
    ASSERT_TRUE(suspended);
    // Points into suspended, so that optional must stay alive and unchanged for as long as event
    // is used.
    auto* event = std::get_if<lifecycle::Suspended>(&*suspended);
    ASSERT_TRUE(event) << debug_text(*suspended);
    std::this_thread::sleep_for(60ms);
    auto last = w.try_recv_frame(); // nothing is published while suspended
    if (last) {
        EXPECT_EQ(last->frame_sequence, event->frame_sequence);
        EXPECT_EQ(last->simulation_time_ms, event->simulation_time_ms);
    }
    // With the slot known to be empty, the next frame read is the one the resume publishes.
    EXPECT_FALSE(w.try_recv_frame());

    send(w, command::SetSuspended { false });
    auto resumed = next_event(w);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(debug_text(*resumed), "Resumed { generation: 0 }");
    auto control = next_frame(w);
    ASSERT_TRUE(control);
    // The resume publishes the old state under a new sequence number, and the pause outlasts the
    // suspension.
    EXPECT_EQ(control->simulation_time_ms, event->simulation_time_ms);
    EXPECT_EQ(control->frame_sequence, event->frame_sequence + 1);
    EXPECT_EQ(control->run_state, RUN_PAUSED);
    EXPECT_EQ(control->activity, ACTIVITY_STIMULUS);
}

TEST_F(WorkerTest, EachResetRaisesTheGenerationBeforeItsFrame)
{
    SimulationWorker w = start();
    ASSERT_TRUE(next_event(w)); // Ready
    for (uint64_t generation : { 1u, 2u }) {
        SCOPED_TRACE(generation);
        send(w, command::Reset {});
        auto frame = frame_where(w, [&](const FrameState& f) { return f.generation == generation; });
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->run_state, RUN_READY);
        EXPECT_EQ(frame->tick, 0u);
        // Read without waiting, so the event must have been queued before the frame was published.
        auto event = w.try_recv_lifecycle(); // already there when its frame is
        ASSERT_TRUE(event);
        EXPECT_EQ(debug_text(*event), "Reset { generation: " + std::to_string(generation) + " }");
    }
}

TEST_F(WorkerTest, AnUnreadFrameIsReplacedAndCountedAsDropped)
{
    SimulationWorker w = start();
    send(w, command::Ambient { true });
    // Forty ticks of 20 ms go by unread, however long a loaded machine takes for them.
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         w.snapshot_counts().published_frames < 40 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    auto frame = w.try_recv_frame();
    ASSERT_TRUE(frame);
    EXPECT_FALSE(w.try_recv_frame());
    EXPECT_GE(frame->published_frames, 40u);
    // One slot holds the newest frame, and replacing an unread one counts as a drop: if frame 41
    // is the first one read, 40 were dropped.
    EXPECT_EQ(frame->dropped_frames, frame->published_frames - 1);
    auto counts = w.snapshot_counts();
    // The worker keeps ticking after the read, so its own counts may be ahead of those in the
    // frame.
    EXPECT_GE(counts.published_frames, frame->published_frames);
    EXPECT_GE(counts.dropped_frames, frame->dropped_frames);
}

TEST_F(WorkerTest, AFullCommandChannelRefusesWithoutReusingTheNumber)
{
    SimulationWorker w = start();
    // With the lifecycle channel left full the worker spends 100 ms on each Suspended event, so
    // commands pile up faster than it takes them.
    Result<uint64_t> sent = uint64_t(0);
    uint64_t last_good = 0;
    for (int i = 0; i < 200 && sent; ++i) {
        sent = w.send(command::SetSuspended { true });
        if (sent)
            last_good = *sent;
    }
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(), "simulation command channel unavailable: sending on a full channel");
    // Makes room in the lifecycle channel, so the worker stops waiting on it and takes commands
    // again.
    while (w.try_recv_lifecycle()) { }
    std::optional<uint64_t> next;
    // Tries for about 200 × 10 ms = 2 s, draining each time because the commands still queued keep
    // producing events.
    for (int i = 0; i < 200 && !next; ++i) {
        while (w.try_recv_lifecycle()) { }
        if (auto again = w.send(command::SetSuspended { false }))
            next = *again;
        else
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(next);
    // If 70 was the last accepted number, the refused command took 71 and the next accepted one is
    // 72 or more, since refused retries use up numbers too.
    EXPECT_GE(*next, last_good + 2); // the refused command used up its number
}

TEST_F(WorkerTest, AHeldResumeWaitsForItsOwnReleaseValue)
{
    auto [release, release_rx] = platform::bounded_channel<uint64_t>(4);
    SimulationWorker w = start(std::move(release_rx));
    send(w, command::Stimulus { preset(60'000) });
    ASSERT_TRUE(frame_where(w, [](const FrameState& f) { return f.simulation_time_ms >= 40; }));
    send(w, command::SetSuspended { true });
    // The held resume is applied and publishes a frame, but time stands still until the channel
    // delivers this command's own sequence number.
    uint64_t held = *w.send(command::ResumeHeld {});
    auto control = frame_where(w, [&](const FrameState& f) { return f.applied_command_sequence == held; });
    ASSERT_TRUE(control);

    // A different value must not release the hold; at 20 ms a tick, a running worker would tick
    // about six times in the 120 ms.
    release.send(held + 7);
    std::this_thread::sleep_for(120ms);
    auto still = w.try_recv_frame();
    // The message is built only on failure, which is when still holds a frame.
    EXPECT_FALSE(still) << "ticked at " << still->simulation_time_ms;

    release.send(held);
    // control is the frame published at the hold, so a higher tick shows that the release took
    // effect.
    auto moving = frame_where(w, [&](const FrameState& f) { return f.tick > control->tick; });
    ASSERT_TRUE(moving); // on from where it was suspended
    EXPECT_EQ(moving->simulation_time_ms, moving->tick * 20);
    EXPECT_LE(moving->tick, control->tick + 10);
}

} // namespace
} // namespace worker
