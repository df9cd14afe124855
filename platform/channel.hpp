// Channels between threads: bounded, unbounded, and "newest wins" single slots.
//
//   auto [commands, inbox] = platform::bounded_channel<TailCommand>(64);
//   commands.send(TailCommand { ... });           // waits while full
//   while (auto command = inbox.try_recv()) ...   // never waits
//
// Senders are copyable (many producers); the receiver is unique. Dropping every sender closes the
// channel for the receiver once it is drained; dropping the receiver closes it for the senders.
#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

enum class SendStatus {
    Sent,
    Full, // only from try_send or send_timeout on a bounded channel
    Closed, // the receiver is gone; the value was not sent
};

/// What a receive produced: a value (test it in a condition), or why there was none.
template <typename T> class Received {
public:
    enum class Kind { Value, Empty, Timeout, Closed };

    static Received value(T value) { return Received(Kind::Value, std::move(value)); }
    static Received none(Kind kind) { return Received(kind, std::nullopt); }

    explicit operator bool() const { return m_kind == Kind::Value; }
    bool has_value() const { return m_kind == Kind::Value; }
    /// Nothing was waiting (try_recv only).
    bool is_empty() const { return m_kind == Kind::Empty; }
    /// The wait ended before a value came (recv_timeout only).
    bool is_timeout() const { return m_kind == Kind::Timeout; }
    /// Every sender is gone and the channel is drained (or the receiver closed it).
    bool is_closed() const { return m_kind == Kind::Closed; }
    Kind kind() const { return m_kind; }

    T& operator*()
    {
        assert(has_value() && "no value was received");
        return *m_value;
    }
    const T& operator*() const
    {
        assert(has_value() && "no value was received");
        return *m_value;
    }
    T* operator->() { return &**this; }
    const T* operator->() const { return &**this; }
    std::optional<T> take() { return std::move(m_value); }

private:
    Received(Kind kind, std::optional<T> value)
        : m_kind(kind)
        , m_value(std::move(value))
    {
    }
    Kind m_kind;
    std::optional<T> m_value;
};

namespace channel_detail {

enum class Overflow { Wait, ReplaceOldest };

template <typename T> struct State {
    State(size_t capacity, Overflow overflow)
        : capacity(capacity)
        , overflow(overflow)
    {
    }
    std::mutex mutex;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> queue;
    const size_t capacity;
    const Overflow overflow;
    size_t senders = 1;
    bool receiver_open = true;
};

} // namespace channel_detail

template <typename T> class Sender {
public:
    Sender(const Sender& other)
        : m_state(other.m_state)
    {
        if (m_state) {
            std::lock_guard lock(m_state->mutex);
            ++m_state->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept
    {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() { close(); }

    /// Sends, waiting while a bounded channel is full. Closed when the receiver is gone.
    SendStatus send(T value)
    {
        if (!m_state)
            return SendStatus::Closed;
        std::unique_lock lock(m_state->mutex);
        if (m_state->overflow == channel_detail::Overflow::Wait) {
            m_state->writable.wait(
                lock, [&] { return !m_state->receiver_open || m_state->queue.size() < m_state->capacity; });
        }
        return push(lock, std::move(value));
    }

    /// Sends without waiting. On Full or Closed `value` is left untouched for the caller.
    SendStatus try_send(T&& value)
    {
        if (!m_state)
            return SendStatus::Closed;
        std::unique_lock lock(m_state->mutex);
        if (m_state->receiver_open && m_state->overflow == channel_detail::Overflow::Wait
            && m_state->queue.size() >= m_state->capacity)
            return SendStatus::Full;
        if (!m_state->receiver_open)
            return SendStatus::Closed;
        return push(lock, std::move(value));
    }
    SendStatus try_send(const T& value)
    {
        T copy(value);
        return try_send(std::move(copy));
    }

    /// Sends, waiting at most `timeout` while a bounded channel is full. On Full (the time ran out) or
    /// Closed `value` is left untouched for the caller.
    template <typename Rep, typename Period>
    SendStatus send_timeout(T&& value, std::chrono::duration<Rep, Period> timeout)
    {
        if (!m_state)
            return SendStatus::Closed;
        auto deadline = std::chrono::steady_clock::now()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
        std::unique_lock lock(m_state->mutex);
        if (m_state->overflow == channel_detail::Overflow::Wait) {
            bool room = m_state->writable.wait_until(lock, deadline,
                [&] { return !m_state->receiver_open || m_state->queue.size() < m_state->capacity; });
            if (!room)
                return SendStatus::Full;
        }
        if (!m_state->receiver_open)
            return SendStatus::Closed;
        return push(lock, std::move(value));
    }

    /// True once the receiver is gone.
    bool is_closed() const
    {
        if (!m_state)
            return true;
        std::lock_guard lock(m_state->mutex);
        return !m_state->receiver_open;
    }

    /// Drops this sender's hold on the channel; the receiver sees Closed after the last one.
    void close()
    {
        if (!m_state)
            return;
        {
            std::lock_guard lock(m_state->mutex);
            --m_state->senders;
        }
        m_state->readable.notify_all();
        m_state.reset();
    }

private:
    template <typename U> friend class ChannelFactory;
    explicit Sender(std::shared_ptr<channel_detail::State<T>> state)
        : m_state(std::move(state))
    {
    }

    SendStatus push(std::unique_lock<std::mutex>& lock, T&& value)
    {
        if (!m_state->receiver_open)
            return SendStatus::Closed;
        if (m_state->overflow == channel_detail::Overflow::ReplaceOldest
            && m_state->queue.size() >= m_state->capacity)
            m_state->queue.pop_front();
        m_state->queue.push_back(std::move(value));
        lock.unlock();
        m_state->readable.notify_one();
        return SendStatus::Sent;
    }

    std::shared_ptr<channel_detail::State<T>> m_state;
};

template <typename T> class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver other) noexcept
    {
        std::swap(m_state, other.m_state);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() { close(); }

    /// Takes the oldest value without waiting: a value, Empty, or Closed.
    Received<T> try_recv()
    {
        if (!m_state)
            return Received<T>::none(Received<T>::Kind::Closed);
        std::unique_lock lock(m_state->mutex);
        if (!m_state->queue.empty())
            return pop(lock);
        return Received<T>::none(
            m_state->senders == 0 ? Received<T>::Kind::Closed : Received<T>::Kind::Empty);
    }

    /// Waits for a value; Closed once every sender is gone and the channel is drained.
    Received<T> recv()
    {
        if (!m_state)
            return Received<T>::none(Received<T>::Kind::Closed);
        std::unique_lock lock(m_state->mutex);
        m_state->readable.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
        if (!m_state->queue.empty())
            return pop(lock);
        return Received<T>::none(Received<T>::Kind::Closed);
    }

    /// Waits at most `timeout`: a value, Timeout, or Closed.
    template <typename Rep, typename Period>
    Received<T> recv_timeout(std::chrono::duration<Rep, Period> timeout)
    {
        return recv_deadline(std::chrono::steady_clock::now()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
    }

    Received<T> recv_deadline(std::chrono::steady_clock::time_point deadline)
    {
        if (!m_state)
            return Received<T>::none(Received<T>::Kind::Closed);
        std::unique_lock lock(m_state->mutex);
        bool ready = m_state->readable.wait_until(
            lock, deadline, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
        if (!m_state->queue.empty())
            return pop(lock);
        return Received<T>::none(ready ? Received<T>::Kind::Closed : Received<T>::Kind::Timeout);
    }

    /// Values waiting now.
    size_t size() const
    {
        if (!m_state)
            return 0;
        std::lock_guard lock(m_state->mutex);
        return m_state->queue.size();
    }

    /// True once every sender is gone (values may still be waiting).
    bool senders_gone() const
    {
        if (!m_state)
            return true;
        std::lock_guard lock(m_state->mutex);
        return m_state->senders == 0;
    }

    /// Refuses further sends and discards what is waiting; waiting senders wake with Closed.
    void close()
    {
        if (!m_state)
            return;
        std::deque<T> discarded;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_open = false;
            discarded.swap(m_state->queue);
        }
        m_state->writable.notify_all();
        m_state.reset();
    }

private:
    template <typename U> friend class ChannelFactory;
    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state)
        : m_state(std::move(state))
    {
    }

    Received<T> pop(std::unique_lock<std::mutex>& lock)
    {
        T value = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        lock.unlock();
        m_state->writable.notify_one();
        return Received<T>::value(std::move(value));
    }

    std::shared_ptr<channel_detail::State<T>> m_state;
};

template <typename T> struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;
};

template <typename T> class ChannelFactory {
public:
    static Channel<T> make(size_t capacity, channel_detail::Overflow overflow)
    {
        assert(capacity > 0 && "a channel holds at least one value");
        auto state = std::make_shared<channel_detail::State<T>>(capacity, overflow);
        return Channel<T> { Sender<T>(state), Receiver<T>(state) };
    }
};

/// A channel of at most `capacity` waiting values; `send` waits while it is full.
template <typename T> Channel<T> bounded_channel(size_t capacity)
{
    return ChannelFactory<T>::make(capacity, channel_detail::Overflow::Wait);
}

/// A channel without a limit, for the few places that must never make a sender wait or drop.
template <typename T> Channel<T> unbounded_channel()
{
    return ChannelFactory<T>::make(std::numeric_limits<size_t>::max(), channel_detail::Overflow::Wait);
}

/// A single slot where a new value replaces one not yet taken: the receiver sees only the newest.
template <typename T> Channel<T> newest_wins_channel()
{
    return ChannelFactory<T>::make(1, channel_detail::Overflow::ReplaceOldest);
}

} // namespace platform
