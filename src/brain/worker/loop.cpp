// The simulation thread: a 20 ms tick over the Classic fixture's signal pool while a stimulus or the
// ambient activity runs, driven by numbered commands.
#include "brain/worker/worker_detail.hpp"

#include <algorithm>
#include <limits>

namespace worker::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Longest wait for room in the lifecycle channel. The wait blocks the simulation thread, so a UI
// that does not read can cost it five ticks per event.
constexpr std::chrono::milliseconds LIFECYCLE_TIMEOUT { 100 };
// The command and release channels cannot be awaited together, so a held worker waits this long
// for a command and then looks for a release.
constexpr std::chrono::milliseconds HOLD_POLL { 1 };
constexpr std::array<float, 3> AMBIENT_COLOR = { 0.78f, 0.94f, 0.0f };
constexpr size_t STIMULUS_BUDGET = 2048;
constexpr size_t AMBIENT_BUDGET = 256;
// Credited once when a stimulus runs to its end, not per tick.
constexpr uint64_t STIMULUS_RELEASE = 2048;

// Addition that stops at the largest value instead of wrapping round to a small one; comparing a
// with max - b avoids the overflow in the test itself.
uint64_t add(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// The region a preset lights: one of four, or all four.
void raise_region(std::array<float, 4>& loads, uint8_t region, float value)
{
    if (region == REGION_ALL)
        loads.fill(value);
    else if (region < loads.size())
        loads[region] = value;
}

/// What a frame reports about time and the counters of the current activity.
struct Moment {
    uint8_t run_state;
    uint64_t tick;
    uint64_t time_ms;
    uint64_t released;
};

// All fields but the shared block behind m are used by the worker thread alone and need no lock.
// Commands change the flags and usually publish a frame at once; ticks then move the running
// activity on. A stimulus takes precedence over the ambient activity, and only one of the two is
// ticked.
class Worker {
public:
    explicit Worker(WorkerEnds ends)
        : m(std::move(ends))
        , m_pool(fixture::SIGNAL_POOL_SIZE)
    {
    }

    void run();

private:
    enum class Next { Continue, End };

    platform::Received<SequencedCommand> wait();
    std::optional<platform::Received<SequencedCommand>> wait_held();
    Next apply(SequencedCommand command);
    void tick();
    void end_stimulus();

    void on_stimulus(const StimulusPreset& preset);
    void on_ambient(bool on);
    void on_pause(bool on);
    void on_reset();
    void on_suspend();
    void on_resume(uint64_t sequence, bool hold);

    Result<void> publish_active_frame(Moment moment);
    Result<void> publish_ambient_frame(Moment moment);
    void publish_control_frame(Moment moment, uint8_t activity, uint8_t region, float value, uint64_t fired);
    void publish_latest(FrameState frame);
    FrameState frame_with(std::vector<fixture::SignalVisual> signals, Moment moment) const;

    void send_lifecycle(LifecycleEvent event);
    void signal_ui();
    void clear_pool();
    uint8_t current_activity() const;
    // Simulated time follows from the tick count, not from the clock: 50 ticks are 1000 ms however
    // late they came. The test before the multiplication keeps it from overflowing.
    uint64_t time_ms() const
    {
        return tick_count > std::numeric_limits<uint64_t>::max() / 20 ? std::numeric_limits<uint64_t>::max()
                                                                      : tick_count * 20;
    }
    Moment now_moment(uint8_t run_state) const { return { run_state, tick_count, time_ms(), released }; }
    void restart_tick() { next_deadline = Clock::now() + TICK; }

    WorkerEnds m;
    std::vector<fixture::SignalSlot> m_pool;
    uint64_t generation = 0;
    uint64_t last_sequence = 0;
    uint64_t frame_sequence = 0;
    std::optional<StimulusPreset> stimulus;
    // The wish for ambient activity, which outlives a stimulus; ambient_running says whether it is
    // the activity being ticked now.
    bool ambient_enabled = false;
    bool ambient_running = false;
    bool paused = false;
    bool suspended = false;
    // Reported while nothing runs: RUN_READY from the start and after a reset, RUN_IDLE once a
    // stimulus has ended with no ambient activity to follow.
    uint8_t idle_state = RUN_READY;
    bool hold = false;
    uint64_t hold_sequence = 0;
    uint64_t tick_count = 0;
    uint64_t fired = 0;
    uint64_t released = 0;
    uint64_t total_fired = 0;
    uint64_t total_released = 0;
    uint64_t published = 0;
    uint64_t dropped = 0;
    Clock::time_point next_deadline;
};

// Publishes a first frame and Ready before taking any command, so the UI has something to show.
// After that each pass either applies one command or, when the wait timed out, does one tick, and
// then signals the UI.
void Worker::run()
{
    restart_tick();
    publish_control_frame({ RUN_READY, 0, 0, 0 }, ACTIVITY_IDLE, NO_REGION, 0, 0);
    send_lifecycle(lifecycle::Ready { generation });
    signal_ui();
    while (true) {
        auto received = wait();
        // A closed channel means the handle is gone or shutting down; it ends the thread just as
        // Stop does.
        if (received.is_closed()) {
            send_lifecycle(lifecycle::Stopped {});
            signal_ui();
            return;
        }
        if (received.has_value()) {
            // The Stop handler has already sent Stopped and signalled the UI, so nothing is left
            // to do here.
            if (apply(std::move(*received)) == Next::End)
                return;
            signal_ui();
            continue;
        }
        tick();
        signal_ui();
    }
}

platform::Received<SequencedCommand> Worker::wait()
{
    // An empty result only means that hold must be looked at again; a command is passed on even
    // while the hold lasts.
    while (hold) {
        if (auto received = wait_held())
            return std::move(*received);
    }
    // Only a running activity that is neither paused nor suspended needs a deadline. Otherwise the
    // thread sleeps until a command comes, and run() never sees a timeout, so no tick happens.
    bool running = stimulus || ambient_running;
    if (running && !paused && !suspended)
        return m.commands.recv_deadline(next_deadline); // a deadline already past means no waiting
    return m.commands.recv();
}

// A command, or nothing once a release value names the held command; other values change nothing.
std::optional<platform::Received<SequencedCommand>> Worker::wait_held()
{
    // With no release channel the hold lasts until a command lifts it: a new stimulus, a reset, a
    // suspend or another resume. Pause and Ambient leave it in place.
    if (!m.release)
        return m.commands.recv();
    auto command = m.commands.recv_timeout(HOLD_POLL);
    if (!command.is_timeout())
        return command;
    // Reads all the values waiting, so a number meant for an earlier resume is thrown away and
    // cannot hide the right one behind it.
    while (true) {
        auto value = m.release->try_recv();
        if (value.is_closed())
            m.release.reset(); // commands only from now on
        if (!value)
            return std::nullopt;
        if (*value == hold_sequence) {
            hold = false;
            restart_tick(); // the stimulus continues from where it was suspended
            return std::nullopt;
        }
    }
}

Worker::Next Worker::apply(SequencedCommand sequenced)
{
    // Set before the handler runs, because the frame the handler publishes reports this number as
    // the last command applied.
    last_sequence = sequenced.sequence;
    // One overload per command type; std::visit does not compile if a command is added to the
    // variant without one here.
    struct Apply {
        Worker& self;
        uint64_t sequence;
        Next operator()(const command::Stimulus& c)
        {
            self.on_stimulus(c.preset);
            return Next::Continue;
        }
        Next operator()(const command::Ambient& c)
        {
            self.on_ambient(c.on);
            return Next::Continue;
        }
        Next operator()(const command::Pause& c)
        {
            self.on_pause(c.on);
            return Next::Continue;
        }
        Next operator()(const command::Reset&)
        {
            self.on_reset();
            return Next::Continue;
        }
        Next operator()(const command::SetSuspended& c)
        {
            c.suspend ? self.on_suspend() : self.on_resume(sequence, false);
            return Next::Continue;
        }
        Next operator()(const command::ResumeHeld&)
        {
            self.on_resume(sequence, true);
            return Next::Continue;
        }
        // Announces the end itself, since run() returns on End without signalling the UI again.
        Next operator()(const command::Stop&)
        {
            self.send_lifecycle(lifecycle::Stopped {});
            self.signal_ui();
            return Next::End;
        }
    };
    return std::visit(Apply { *this, sequenced.sequence }, sequenced.command);
}

// Reached only when wait() timed out, so either a stimulus or the ambient activity is running. The
// count rises first: the first tick after a start shows 20 ms, as the frame for 0 ms was published
// by the command.
void Worker::tick()
{
    tick_count = add(tick_count, 1);
    // Counting from the old deadline keeps the pace even: a tick due at 100 ms but run at 103 sets
    // the next to 120, not 123. If it ran at 125, then 120 is already past and the next becomes
    // 145.
    next_deadline += TICK;
    auto now = Clock::now();
    if (next_deadline <= now)
        next_deadline = now + TICK; // late ticks are not made up
    if (stimulus) {
        // The end comes in place of a frame: with a duration of 500 ms, ticks 1 to 24 publish 20
        // to 480 ms and tick 25 ends the stimulus.
        if (time_ms() >= stimulus->duration_ms) {
            end_stimulus();
            return;
        }
        if (!publish_active_frame(now_moment(RUN_ACTIVE))) {
            send_lifecycle(lifecycle::Failed { "fixture signal-pool update failed" });
            // With no stimulus left, wait() stops setting deadlines, so the failing update is not
            // repeated every 20 ms.
            stimulus.reset();
        }
        return;
    }
    if (!publish_ambient_frame(now_moment(RUN_ACTIVE))) {
        send_lifecycle(lifecycle::Failed { "ambient fixture signal-pool update failed" });
        ambient_running = false;
    }
}

// Ends a stimulus whose time is up and hands over to the ambient activity if that is wanted, or
// else to idle. The pool is emptied first, so that the next frame carries none of the stimulus's
// signals.
void Worker::end_stimulus()
{
    clear_pool();
    total_released = add(total_released, STIMULUS_RELEASE);
    if (ambient_enabled) {
        fired = 0;
        // The zeros are given explicitly because tick_count and released still hold the stimulus's
        // values and are cleared only below.
        bool ok = bool(publish_ambient_frame({ RUN_ACTIVE, 0, 0, 0 }));
        if (!ok)
            send_lifecycle(lifecycle::Failed { "ambient fixture signal-pool update failed" });
        ambient_running = ok;
        released = 0;
        tick_count = 0;
    } else {
        released = add(released, STIMULUS_RELEASE);
        idle_state = RUN_IDLE;
        // The last frame keeps the stimulus's tick, time and fired count, so its final figures
        // stay readable while idle.
        publish_control_frame(now_moment(RUN_IDLE), ACTIVITY_IDLE, NO_REGION, 0, fired);
        ambient_running = false;
    }
    stimulus.reset();
}

void Worker::on_stimulus(const StimulusPreset& preset)
{
    // Stored before anything is published, since publish_active_frame reads the colour, region and
    // intensity from it.
    stimulus = preset;
    clear_pool();
    fired = 0;
    restart_tick();
    // While suspended no first frame is made; the stimulus waits with its tick count at 0 and
    // starts ticking after the resume.
    if (!suspended && !publish_active_frame({ paused ? RUN_PAUSED : RUN_ACTIVE, 0, 0, released })) {
        send_lifecycle(lifecycle::Failed { "fixture signal-pool update failed" });
        stimulus.reset();
    }
    hold = false;
    released = 0;
    tick_count = 0;
    ambient_running = false;
}

void Worker::on_ambient(bool on)
{
    if (stimulus) {
        // The ambient activity follows once the stimulus ends.
        publish_control_frame(now_moment(paused ? RUN_PAUSED : RUN_ACTIVE), ACTIVITY_STIMULUS,
            stimulus->region, stimulus->intensity, fired);
        // Only the wish changes here; end_stimulus() reads it when it chooses what follows.
        ambient_enabled = on;
        return;
    }
    clear_pool();
    fired = 0;
    restart_tick();
    if (suspended || !on) {
        publish_control_frame({ idle_state, 0, 0, 0 }, ACTIVITY_IDLE, NO_REGION, 0, 0);
        ambient_enabled = ambient_running = on; // a suspended worker starts it at its resume
    } else {
        bool ok = bool(publish_ambient_frame({ paused ? RUN_PAUSED : RUN_ACTIVE, 0, 0, released }));
        if (!ok)
            send_lifecycle(lifecycle::Failed { "ambient fixture signal-pool update failed" });
        // Stays on even if the first update failed, so the end of a later stimulus or a reset
        // tries the ambient activity again.
        ambient_enabled = true;
        ambient_running = ok;
    }
    released = 0;
    tick_count = 0;
}

uint8_t Worker::current_activity() const
{
    if (ambient_running)
        return ACTIVITY_AMBIENT;
    return stimulus ? ACTIVITY_STIMULUS : ACTIVITY_IDLE;
}

// tick_count is left alone, so simulated time goes on from where it stopped. The deadline is
// renewed so that the first tick after a pause comes a full interval later, not at once.
void Worker::on_pause(bool on)
{
    restart_tick();
    publish_control_frame(now_moment(on ? RUN_PAUSED : RUN_ACTIVE), current_activity(),
        stimulus ? stimulus->region : NO_REGION, stimulus ? stimulus->intensity : 0, fired);
    paused = on;
}

void Worker::on_reset()
{
    clear_pool();
    fired = 0;
    // Raised before the event and the frame go out, so both carry the new number and a reader can
    // tell them from what came before the reset. The totals and the frame numbering run on.
    generation = add(generation, 1);
    send_lifecycle(lifecycle::Reset { generation });
    if (ambient_enabled) {
        (void)publish_ambient_frame({ RUN_ACTIVE, 0, 0, released });
        ambient_running = true;
    } else {
        publish_control_frame({ RUN_READY, 0, 0, 0 }, ACTIVITY_IDLE, NO_REGION, 0, 0);
        ambient_enabled = ambient_running = false;
    }
    idle_state = RUN_READY;
    paused = false;
    hold = false;
    released = 0;
    tick_count = 0;
    stimulus.reset();
}

// Publishes no frame; the event carries the last frame's number and the simulated time instead.
// The activity and its counters are kept for the resume, and commands are still applied meanwhile.
void Worker::on_suspend()
{
    restart_tick();
    send_lifecycle(lifecycle::Suspended { generation, frame_sequence, time_ms() });
    hold = false;
    suspended = true;
}

// Ends the suspension and republishes the kept state, so the UI gets a fresh frame at once, even
// if the stimulus is then held.
void Worker::on_resume(uint64_t sequence, bool hold_stimulus)
{
    restart_tick();
    send_lifecycle(lifecycle::Resumed { generation });
    uint8_t run_state = stimulus ? (paused ? RUN_PAUSED : RUN_ACTIVE) : idle_state;
    publish_control_frame(now_moment(run_state), current_activity(), stimulus ? stimulus->region : NO_REGION,
        stimulus ? stimulus->intensity : 0, fired);
    suspended = false;
    // Only a stimulus can be held; without one, a held resume acts like a plain one. The number to
    // wait for is that of the resume command itself.
    hold = hold_stimulus && stimulus.has_value();
    hold_sequence = hold ? sequence : 0;
}

// Fills the parts common to every kind of frame. Time and counters come from the moment passed in,
// because callers often publish before they update the fields. publish_latest() adds the frame
// numbers.
FrameState Worker::frame_with(std::vector<fixture::SignalVisual> signals, Moment moment) const
{
    FrameState frame;
    // Read before the next line moves the vector away.
    frame.active_signals = signals.size();
    frame.signals = std::make_shared<const std::vector<fixture::SignalVisual>>(std::move(signals));
    frame.generation = generation;
    frame.tick = moment.tick;
    frame.simulation_time_ms = moment.time_ms;
    frame.pulse_ms = moment.time_ms;
    frame.applied_command_sequence = last_sequence;
    frame.released = moment.released;
    frame.total_fired = total_fired;
    frame.total_released = total_released;
    frame.run_state = moment.run_state;
    return frame;
}

Result<void> Worker::publish_active_frame(Moment moment)
{
    auto start = Clock::now();
    ORVILAN_TRY(m.fixture->update_signal_pool_with_budget(
        moment.time_ms, stimulus->color, STIMULUS_BUDGET, m_pool, 0.88f, 1.0f));
    double update_ms = milliseconds_since(start);
    start = Clock::now();
    auto signals = fixture::Fixture::copy_active_signals(m_pool);
    double copy_ms = milliseconds_since(start);
    // Counts the budget of the step, not the signals found active: three frames of a stimulus make
    // 6144.
    fired = add(fired, STIMULUS_BUDGET);
    total_fired = add(total_fired, STIMULUS_BUDGET);

    FrameState frame = frame_with(std::move(signals), moment);
    frame.fired = fired;
    frame.region_loads.fill(0.08f);
    // Raises only the preset's region above the base level: region 2 at 0.9 gives 0.08, 0.08, 0.9,
    // 0.08.
    raise_region(frame.region_loads, stimulus->region, stimulus->intensity);
    frame.velocity = frame.active_signals > 0 ? 3.65f : 0.0f;
    frame.update_ms = update_ms;
    frame.copy_ms = copy_ms;
    frame.activity = ACTIVITY_STIMULUS;
    publish_latest(std::move(frame));
    return {};
}

Result<void> Worker::publish_ambient_frame(Moment moment)
{
    auto start = Clock::now();
    ORVILAN_TRY(m.fixture->update_signal_pool_with_budget(
        moment.time_ms, AMBIENT_COLOR, AMBIENT_BUDGET, m_pool, 0.48f, 0.65f));
    double update_ms = milliseconds_since(start);
    start = Clock::now();
    auto signals = fixture::Fixture::copy_active_signals(m_pool);
    double copy_ms = milliseconds_since(start);
    fired = add(fired, AMBIENT_BUDGET);
    total_fired = add(total_fired, AMBIENT_BUDGET);

    FrameState frame = frame_with(std::move(signals), moment);
    frame.fired = fired;
    frame.region_loads.fill(0.12f);
    frame.velocity = frame.active_signals > 0 ? 1.1f : 0.0f;
    frame.update_ms = update_ms;
    frame.copy_ms = copy_ms;
    frame.activity = ACTIVITY_AMBIENT;
    publish_latest(std::move(frame));
    return {};
}

// Republishes the pool as it is: a change of state without a step of the simulation.
void Worker::publish_control_frame(
    Moment moment, uint8_t activity, uint8_t region, float value, uint64_t fired_count)
{
    auto start = Clock::now();
    auto signals = fixture::Fixture::copy_active_signals(m_pool);
    double copy_ms = milliseconds_since(start);
    FrameState frame = frame_with(std::move(signals), moment);
    frame.fired = fired_count;
    frame.region_loads.fill(activity == ACTIVITY_AMBIENT ? 0.12f : 0.0f);
    raise_region(frame.region_loads, region, value);
    // Idle shares the stimulus's figure, but it shows only if signals are still active; after
    // clear_pool() the velocity is 0.
    float velocity = activity == ACTIVITY_AMBIENT ? 1.1f : 3.65f;
    frame.velocity = frame.active_signals > 0 ? velocity : 0.0f;
    frame.copy_ms = copy_ms;
    frame.activity = activity;
    publish_latest(std::move(frame));
}

// The counts lock is held for the whole publication, so that they always match the slot's content.
void Worker::publish_latest(FrameState frame)
{
    std::lock_guard lock(m.shared->counts_mutex);
    frame_sequence = add(frame_sequence, 1);
    published = add(published, 1);
    frame.frame_sequence = frame_sequence;
    frame.published_frames = published;
    frame.dropped_frames = dropped;
    FrameSlot& slot = m.shared->frames;
    if (slot.offer(std::move(frame)) == platform::SendStatus::Full) {
        // The UI may have read the old frame since the failed offer; then nothing is taken out and
        // nothing counts as dropped.
        if (auto unread = slot.take()) {
            dropped = add(dropped, 1);
            (void)unread;
        }
        // Frame was not moved from by the refused offer, so it can be corrected and offered again.
        // Only this thread fills the slot, so it cannot be full a second time.
        frame.dropped_frames = dropped;
        (void)slot.offer(std::move(frame));
    }
    m.shared->counts = { published, dropped };
}

void Worker::send_lifecycle(LifecycleEvent event)
{
    // Built before the event is moved into the channel, as it could not be read afterwards.
    std::string lost = std::holds_alternative<lifecycle::Failed>(event)
        ? std::get<lifecycle::Failed>(event).message
        : "lifecycle event delivery failed for " + debug_text(event);
    if (send_within(m.lifecycle, std::move(event), LIFECYCLE_TIMEOUT) == platform::SendStatus::Sent)
        return;
    std::lock_guard lock(m.shared->failure_mutex);
    if (!m.shared->failure) // the first lost event wins
        m.shared->failure = std::move(lost);
}

void Worker::signal_ui()
{
    (void)m.frame_signal.try_send(std::monostate {});
    // Raised before the poke, so a task woken by it already reads the new count.
    m.wake.inner()->produced.fetch_add(1);
    m.wake.poke();
}

// Only marks the slots as unused; the vector keeps its size and memory for the next activity.
void Worker::clear_pool()
{
    for (fixture::SignalSlot& slot : m_pool)
        slot.active = false;
}

} // namespace

// The worker lives on this thread's stack, so returning destroys its channel ends, which the
// handle then sees as closed.
void worker_loop(WorkerEnds ends)
{
    Worker worker(std::move(ends));
    worker.run();
}

} // namespace worker::detail
