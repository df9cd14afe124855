/*
 * Starts and stops the simulation thread and carries its output to the UI. Spawning creates the
 * channels and a shared block, gives the thread its ends and keeps the others in the handle.
 * Numbered commands go in without waiting; frames come back through a slot for one frame,
 * lifecycle events through a channel, and the text of a lost event through the shared block. The
 * UI task polls with the wake count it last saw, and a poke raises the count and calls the stored
 * waker. Shutdown sends Stop, drops the sender and joins the thread.
 */
#include "brain/worker/worker.hpp"

#include "brain/worker/worker_detail.hpp"
#include "platform/quote.hpp"

namespace worker {

namespace {

constexpr std::chrono::seconds STOP_TIMEOUT { 1 };

// One overload per event type, so a new event does not compile until it has a text.
struct DebugText {
    std::string operator()(const lifecycle::Ready& e) const
    {
        return "Ready { generation: " + std::to_string(e.generation) + " }";
    }
    std::string operator()(const lifecycle::Suspended& e) const
    {
        return "Suspended { generation: " + std::to_string(e.generation)
            + ", frame_sequence: " + std::to_string(e.frame_sequence)
            + ", simulation_time_ms: " + std::to_string(e.simulation_time_ms) + " }";
    }
    std::string operator()(const lifecycle::Resumed& e) const
    {
        return "Resumed { generation: " + std::to_string(e.generation) + " }";
    }
    std::string operator()(const lifecycle::Reset& e) const
    {
        return "Reset { generation: " + std::to_string(e.generation) + " }";
    }
    std::string operator()(const lifecycle::Failed& e) const
    {
        return "Failed { message: " + platform::quoted(e.message) + " }";
    }
    std::string operator()(const lifecycle::Stopped&) const { return "Stopped"; }
};

} // namespace

std::string debug_text(const LifecycleEvent& event)
{
    return std::visit(DebugText {}, event);
}

// The count rises before the waker is looked up, so a poll running at the same time either sees
// the new count or has its waker found here.
void WorkerWake::poke() const
{
    m_inner->wake_count.fetch_add(1);
    std::function<void()> waker;
    {
        std::lock_guard lock(m_inner->mutex);
        // Swapping empties the slot, so a stored waker is called at most once. It is called after
        // the lock is released, because a waker that polls again at once would otherwise block on
        // this mutex.
        waker.swap(m_inner->waker);
    }
    if (waker)
        waker();
}

std::optional<std::pair<uint64_t, uint64_t>> WorkerWakeFuture::poll(std::function<void()> waker)
{
    auto ready = [&] { return std::pair(m_inner->wake_count.load(), m_inner->produced.load()); };
    // Any difference from the count seen at construction means ready, so several pokes in between
    // give one result. The usual ready case needs no lock.
    if (m_inner->wake_count.load() != m_seen)
        return ready();
    std::lock_guard lock(m_inner->mutex);
    m_inner->waker = std::move(waker);
    // A poke between the first look and storing the waker would otherwise be missed.
    if (m_inner->wake_count.load() != m_seen) {
        // The caller is told directly, so the waker must not stay behind and be called by a later
        // poke.
        m_inner->waker = nullptr;
        return ready();
    }
    return std::nullopt;
}

namespace detail {

// Moves from the argument only when it returns Sent; on Full or Closed the caller still has its
// frame, and publish_latest() relies on that to offer it again.
platform::SendStatus FrameSlot::offer(FrameState&& offered)
{
    std::lock_guard lock(mutex);
    if (!open)
        return platform::SendStatus::Closed;
    if (frame)
        return platform::SendStatus::Full;
    frame = std::move(offered);
    return platform::SendStatus::Sent;
}

// Leaves the slot empty, so a frame is handed out at most once, either to the UI or to the worker
// making room.
std::optional<FrameState> FrameSlot::take()
{
    std::lock_guard lock(mutex);
    std::optional<FrameState> taken;
    taken.swap(frame);
    return taken;
}

void FrameSlot::close()
{
    std::lock_guard lock(mutex);
    open = false;
    frame.reset();
}

} // namespace detail

Result<SimulationWorker> SimulationWorker::spawn_with_restore_release(
    std::shared_ptr<const fixture::Fixture> fixture, std::optional<platform::Receiver<uint64_t>> release)
{
    auto [command_tx, command_rx] = platform::bounded_channel<SequencedCommand>(COMMAND_CAPACITY);
    auto [lifecycle_tx, lifecycle_rx] = platform::bounded_channel<LifecycleEvent>(LIFECYCLE_CAPACITY);
    // Room for one signal is enough: it only says that something was produced, and further ones
    // merge into it.
    auto [signal_tx, signal_rx] = platform::bounded_channel<std::monostate>(1);

    SimulationWorker handle;
    handle.m_shared = std::make_shared<detail::Shared>();
    // The wake and the shared block are copied pointers: the thread and the handle work on the
    // same objects, which live until the last of them is gone.
    detail::WorkerEnds ends { std::move(fixture), std::move(command_rx), std::move(lifecycle_tx),
        std::move(signal_tx), std::move(release), handle.m_wake, handle.m_shared };
    auto thread = platform::NamedThread::spawn("orvilan-simulation-worker",
        [ends = std::move(ends)]() mutable { detail::worker_loop(std::move(ends)); });
    // The handle has no running thread here, so its destructor finds nothing to join.
    if (!thread)
        return Error("could not start simulation worker: " + thread.error().text());
    handle.m_commands.emplace(std::move(command_tx));
    handle.m_lifecycle.emplace(std::move(lifecycle_rx));
    handle.m_frame_signal.emplace(std::move(signal_rx));
    handle.m_thread = std::move(*thread);
    return handle;
}

SimulationWorker SimulationWorker::unattached(std::optional<detail::WorkerEnds>& ends)
{
    auto [command_tx, command_rx] = platform::bounded_channel<SequencedCommand>(COMMAND_CAPACITY);
    auto [lifecycle_tx, lifecycle_rx] = platform::bounded_channel<LifecycleEvent>(LIFECYCLE_CAPACITY);
    auto [signal_tx, signal_rx] = platform::bounded_channel<std::monostate>(1);
    SimulationWorker handle;
    handle.m_shared = std::make_shared<detail::Shared>();
    // No fixture is given and no thread is started, so shutdown() on this handle returns at once.
    ends.emplace(detail::WorkerEnds { nullptr, std::move(command_rx), std::move(lifecycle_tx),
        std::move(signal_tx), std::nullopt, handle.m_wake, handle.m_shared });
    handle.m_commands.emplace(std::move(command_tx));
    handle.m_lifecycle.emplace(std::move(lifecycle_rx));
    handle.m_frame_signal.emplace(std::move(signal_rx));
    return handle;
}

SimulationWorker::SimulationWorker(SimulationWorker&&) noexcept = default;

SimulationWorker& SimulationWorker::operator=(SimulationWorker&& other) noexcept
{
    if (this != &other) {
        // The old worker must be stopped and joined while the handle still has its sender;
        // overwriting the members first would lose the way to send Stop.
        shutdown();
        m_commands = std::move(other.m_commands);
        m_lifecycle = std::move(other.m_lifecycle);
        m_frame_signal = std::move(other.m_frame_signal);
        // Copied, not moved, so the other handle's wake() still points to a valid object.
        m_wake = other.m_wake;
        m_shared = std::move(other.m_shared);
        m_last_sequence = other.m_last_sequence;
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

SimulationWorker::~SimulationWorker()
{
    shutdown();
    // A moved-from handle has no shared block. Closing frees an unread frame and makes later
    // offers return Closed.
    if (m_shared)
        m_shared->frames.close();
}

Result<uint64_t> SimulationWorker::send(SimulationCommand command)
{
    uint64_t sequence = ++m_last_sequence;
    if (!m_commands)
        return Error("simulation command channel is closed");
    switch (m_commands->try_send(SequencedCommand { sequence, std::move(command) })) {
    case platform::SendStatus::Sent:
        return sequence;
    case platform::SendStatus::Full:
        return Error("simulation command channel unavailable: sending on a full channel");
    case platform::SendStatus::Closed:
        break;
    }
    return Error("simulation command channel unavailable: sending on a disconnected channel");
}

void SimulationWorker::shutdown()
{
    // Makes a second call do nothing, as when the destructor runs after an explicit shutdown or on
    // a moved-from handle.
    if (!m_thread.joinable())
        return;
    uint64_t sequence = ++m_last_sequence;
    if (m_commands) {
        platform::Sender<SequencedCommand> sender = std::move(*m_commands);
        // From here on send() refuses commands with an error.
        m_commands.reset();
        (void)detail::send_within(sender, SequencedCommand { sequence, command::Stop {} }, STOP_TIMEOUT);
        // Dropping the sender here lets a worker that missed Stop see the channel close.
    }
    // Has no time limit of its own; the one second above covers only the sending of Stop.
    m_thread.join();
}

SimulationWorker::CountsSnapshot SimulationWorker::snapshot_counts() const
{
    // Both counts are written under this lock in one step, so they belong to the same publication.
    std::lock_guard lock(m_shared->counts_mutex);
    return { m_shared->counts.published_frames, m_shared->counts.dropped_frames, Clock::now() };
}

std::optional<FrameState> SimulationWorker::try_recv_frame()
{
    return m_shared->frames.take();
}

platform::Received<LifecycleEvent> SimulationWorker::try_recv_lifecycle()
{
    if (!m_lifecycle)
        return platform::Received<LifecycleEvent>::none(platform::Received<LifecycleEvent>::Kind::Closed);
    return m_lifecycle->try_recv();
}

bool SimulationWorker::wait_produced(std::chrono::milliseconds timeout)
{
    // One true can stand for several frames or events, so the caller should read until nothing is
    // left. A timeout and a closed channel both give false.
    return m_frame_signal && m_frame_signal->recv_timeout(timeout).has_value();
}

std::optional<std::string> SimulationWorker::failure() const
{
    std::lock_guard lock(m_shared->failure_mutex);
    return m_shared->failure;
}

std::optional<std::string> SimulationWorker::take_failure()
{
    std::lock_guard lock(m_shared->failure_mutex);
    // Emptying the slot also makes room for the next loss, since the worker writes only into an
    // empty one.
    return std::exchange(m_shared->failure, std::nullopt);
}

} // namespace worker
