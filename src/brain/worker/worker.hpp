// The Classic brain's simulation thread "orvilan-simulation-worker" and the UI thread's handle to it:
// numbered commands in; the newest frame, lifecycle events and a wake-up out.
#pragma once

#include "brain/fixture/fixture.hpp"
#include "platform/channel.hpp"
#include "platform/result.hpp"
#include "platform/thread.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace worker {

inline constexpr std::chrono::milliseconds TICK { 20 };
inline constexpr size_t COMMAND_CAPACITY = 32;
inline constexpr size_t LIFECYCLE_CAPACITY = 32;

/// Run states a frame reports, as `state::AppState` codes.
inline constexpr uint8_t RUN_READY = 1;
inline constexpr uint8_t RUN_ACTIVE = 2;
inline constexpr uint8_t RUN_PAUSED = 3;
inline constexpr uint8_t RUN_IDLE = 4;
/// What drives a frame: "IDLE", "AMBIENT", "STIMULUS".
inline constexpr uint8_t ACTIVITY_IDLE = 0;
inline constexpr uint8_t ACTIVITY_AMBIENT = 1;
inline constexpr uint8_t ACTIVITY_STIMULUS = 2;
/// Preset regions: 0 visual, 1 auditory, 2 language, 3 attention, 4 all four; 255 none.
inline constexpr uint8_t REGION_ALL = 4;
inline constexpr uint8_t NO_REGION = 255;

struct StimulusPreset {
    std::string id;
    float intensity = 0;
    uint32_t duration_ms = 0;
    std::array<float, 3> color {};
    uint8_t region = 0;
};

namespace command {
struct Stimulus {
    StimulusPreset preset; // starts now, replacing any activity
};
struct Ambient {
    bool on = false;
};
struct Pause {
    bool on = false;
};
struct Reset { };
struct SetSuspended {
    bool suspend = false;
};
/// Resumes and, while a stimulus runs, holds it still until the restore release names this command.
struct ResumeHeld { };
struct Stop { };
} // namespace command

using SimulationCommand = std::variant<command::Stimulus, command::Ambient, command::Pause, command::Reset,
    command::SetSuspended, command::ResumeHeld, command::Stop>;

struct SequencedCommand {
    uint64_t sequence = 0;
    SimulationCommand command;
};

/// One published frame.
struct FrameState {
    std::shared_ptr<const std::vector<fixture::SignalVisual>> signals; // shared, never copied
    uint64_t generation = 0; // rises on Reset
    uint64_t frame_sequence = 0; // 1 for the thread's first frame
    uint64_t tick = 0; // since the current activity started
    uint64_t simulation_time_ms = 0; // tick × 20
    uint64_t applied_command_sequence = 0; // of the last command received
    std::array<float, 4> region_loads {}; // visual, auditory, language, attention
    uint64_t active_signals = 0;
    uint64_t fired = 0; // since the current activity started
    uint64_t released = 0;
    uint64_t total_fired = 0; // since the thread started
    uint64_t total_released = 0;
    uint64_t pulse_ms = 0; // the time that drove the pool
    float velocity = 0;
    double update_ms = 0;
    double copy_ms = 0;
    uint64_t dropped_frames = 0; // taken out unread, since the thread started
    uint64_t published_frames = 0; // this one included
    uint8_t run_state = RUN_READY;
    uint8_t activity = ACTIVITY_IDLE;
};

namespace lifecycle {
struct Ready {
    uint64_t generation = 0;
};
struct Suspended {
    uint64_t generation = 0;
    uint64_t frame_sequence = 0;
    uint64_t simulation_time_ms = 0;
};
struct Resumed {
    uint64_t generation = 0;
};
struct Reset {
    uint64_t generation = 0;
};
struct Failed {
    std::string message;
};
struct Stopped { };
} // namespace lifecycle

using LifecycleEvent = std::variant<lifecycle::Ready, lifecycle::Suspended, lifecycle::Resumed,
    lifecycle::Reset, lifecycle::Failed, lifecycle::Stopped>;

/// "Suspended { generation: 0, frame_sequence: 12, simulation_time_ms: 220 }", "Stopped", ...
std::string debug_text(const LifecycleEvent& event);

/// The values of the last publication.
struct WorkerCounts {
    uint64_t published_frames = 0;
    uint64_t dropped_frames = 0;
};

struct WorkerWakeInner {
    std::mutex mutex;
    std::function<void()> waker; // of the waiting UI task
    std::atomic<uint64_t> wake_count { 0 };
    std::atomic<uint64_t> produced { 0 };
};

/// Wakes the UI's polling task whenever the worker produced something.
class WorkerWake {
public:
    WorkerWake()
        : m_inner(std::make_shared<WorkerWakeInner>())
    {
    }
    /// Counts a wake-up and wakes the stored waker, if any. Any thread.
    void poke() const;
    const std::shared_ptr<WorkerWakeInner>& inner() const { return m_inner; }

private:
    std::shared_ptr<WorkerWakeInner> m_inner;
};

/// What the UI's polling task awaits: ready with (wake_count, produced) once the count moved past `seen`.
class WorkerWakeFuture {
public:
    WorkerWakeFuture(std::shared_ptr<WorkerWakeInner> inner, uint64_t seen)
        : m_inner(std::move(inner))
        , m_seen(seen)
    {
    }
    /// Ready, or pending with `waker` stored (replacing an older one) to be called by the next poke.
    std::optional<std::pair<uint64_t, uint64_t>> poll(std::function<void()> waker);

private:
    std::shared_ptr<WorkerWakeInner> m_inner;
    uint64_t m_seen;
};

namespace detail {
struct Shared;
struct WorkerEnds;
} // namespace detail

/// The UI thread's handle. Dropping it shuts the worker down.
class SimulationWorker {
public:
    using Clock = std::chrono::steady_clock;

    /// Starts the thread. `release`, from a measurement run, lets a held resume go on.
    static Result<SimulationWorker> spawn_with_restore_release(
        std::shared_ptr<const fixture::Fixture> fixture, std::optional<platform::Receiver<uint64_t>> release);

    /// A handle with no thread behind it: whoever holds `ends` (filled here) plays the worker. For tests
    /// of the handle's users; dropping the ends looks like a worker that exited.
    static SimulationWorker unattached(std::optional<detail::WorkerEnds>& ends);

    SimulationWorker(SimulationWorker&&) noexcept;
    SimulationWorker& operator=(SimulationWorker&&) noexcept;
    ~SimulationWorker();

    /// Offers a command without waiting; its sequence number, used up even when sending fails.
    Result<uint64_t> send(SimulationCommand command);
    /// Sends Stop (waiting at most 1 s), closes the command channel and joins the thread.
    void shutdown();

    struct CountsSnapshot {
        uint64_t published_frames = 0;
        uint64_t dropped_frames = 0;
        Clock::time_point at;
    };
    CountsSnapshot snapshot_counts() const;

    /// The newest frame, if one is waiting.
    std::optional<FrameState> try_recv_frame();
    platform::Received<LifecycleEvent> try_recv_lifecycle();
    /// Waits until the worker produced something (or `timeout` passes) and consumes that signal.
    bool wait_produced(std::chrono::milliseconds timeout);
    /// The text of the first lifecycle event that could not be delivered, if any.
    std::optional<std::string> failure() const;
    /// As `failure`, emptying the slot so that the loss is reported once.
    std::optional<std::string> take_failure();
    const WorkerWake& wake() const { return m_wake; }

private:
    SimulationWorker() = default;

    std::optional<platform::Sender<SequencedCommand>> m_commands; // absent after shutdown
    std::optional<platform::Receiver<LifecycleEvent>> m_lifecycle;
    std::optional<platform::Receiver<std::monostate>> m_frame_signal;
    WorkerWake m_wake;
    std::shared_ptr<detail::Shared> m_shared; // the frame slot, the failure slot and the counts
    uint64_t m_last_sequence = 0;
    platform::NamedThread m_thread;
};

} // namespace worker
