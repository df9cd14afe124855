// What the simulation thread and its handle share besides their channels.
#pragma once

#include "brain/worker/worker.hpp"

#include <thread>

namespace worker::detail {

/// A one-frame mailbox: the worker offers frames and may take an unread one out to replace it; the
/// UI takes the newest. Either side closing it makes the other's calls see Closed or nothing.
struct FrameSlot {
    platform::SendStatus offer(FrameState&& frame);
    std::optional<FrameState> take();
    void close();

    std::mutex mutex;
    std::optional<FrameState> frame;
    bool open = true;
};

struct Shared {
    FrameSlot frames;
    std::mutex failure_mutex;
    std::optional<std::string> failure; // the first lifecycle event that could not be delivered
    std::mutex counts_mutex;
    WorkerCounts counts;
};

/// Sends without waiting longer than `timeout`; polls, since a full channel here means a UI that
/// does not drain, which is rare.
template <typename T>
platform::SendStatus send_within(platform::Sender<T>& sender, T value, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto status = sender.try_send(std::move(value));
        if (status != platform::SendStatus::Full || std::chrono::steady_clock::now() >= deadline)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct WorkerEnds {
    std::shared_ptr<const fixture::Fixture> fixture;
    platform::Receiver<SequencedCommand> commands;
    platform::Sender<LifecycleEvent> lifecycle;
    platform::Sender<std::monostate> frame_signal;
    std::optional<platform::Receiver<uint64_t>> release;
    WorkerWake wake;
    std::shared_ptr<Shared> shared;
};

/// The thread's body; returns when Stop arrives or the command channel closes.
void worker_loop(WorkerEnds ends);

} // namespace worker::detail
