// The application state behind `App`; shared by the layer's own modules only.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/executor.hpp"
#include "platform/thread.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <variant>

namespace gui {
class TextSystem;
class AssetSource;
class PlatformDialogs;
} // namespace gui

namespace gui::detail {

class PlatformWindow;
struct KeyboardState;

/// The thread-safe UI queue. `wake` is called once per batch (the first post into an empty queue).
class UiQueue {
public:
    void post(UniqueFn<void(App&)> function);
    /// Takes everything queued now; UI thread.
    std::deque<UniqueFn<void(App&)>> take_all();
    void set_waker(std::function<void()> wake);
    bool empty() const;

private:
    mutable std::mutex m_mutex;
    std::deque<UniqueFn<void(App&)>> m_items;
    std::function<void()> m_wake;
};

class BackgroundPool {
public:
    explicit BackgroundPool(size_t threads);
    ~BackgroundPool();
    void submit(UniqueFn<void()> job);
    /// No job is queued or running. A job counts as running until it returns, so whatever it posted
    /// is posted by the time this holds.
    bool idle() const;
    /// Waits up to `limit` for `idle()`; returns it.
    bool wait_idle(std::chrono::nanoseconds limit) const;

private:
    void run();
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    mutable std::condition_variable m_done;
    std::deque<UniqueFn<void()>> m_jobs;
    size_t m_unfinished = 0;
    bool m_stopping = false;
    std::vector<platform::NamedThread> m_threads;
};

/// What the host (Qt, or the test harness) provides.
class Host {
public:
    virtual ~Host() = default;
    /// The earliest timer deadline changed (none: nothing waits).
    virtual void arm_timer(std::optional<Instant> deadline) = 0;
    virtual void quit() = 0;
    /// The window system's half of a new window.
    virtual std::unique_ptr<PlatformWindow> create_window(Window& window) = 0;
    virtual std::vector<DisplayInfo> displays() const { return {}; }
    virtual std::optional<DisplayId> primary_display() const { return std::nullopt; }
};

class AppState : public std::enable_shared_from_this<AppState> {
public:
    AppState(std::unique_ptr<Clock> clock, Host& host);
    ~AppState();
    App app() { return App(this); }

    // Effects.
    void begin_update() { ++m_update_depth; }
    void end_update();
    void flush_effects();
    void notify(EntityId id);
    void emit(EntityId emitter, const void* type, std::shared_ptr<const void> event);
    void defer(UniqueFn<void(App&)> function);
    /// Queues the release callbacks of an entity nobody holds any more; its state goes after them.
    void release(std::unique_ptr<EntityCellBase> cell);
    Subscription add_observer(EntityId observed, UniqueFn<bool(App&)> callback);
    Subscription add_subscriber(
        EntityId emitter, const void* type, UniqueFn<bool(const void*, App&)> callback);

    // Timers.
    uint64_t schedule_timer(Instant deadline, UniqueFn<void(App&)> callback);
    void cancel_timer(uint64_t id);
    std::optional<Instant> next_deadline() const;
    /// Fires every timer due at `now` in deadline order; returns how many ran.
    size_t fire_due_timers();
    /// Runs what is queued for the UI thread now.
    size_t drain_queue();

    // Windows.
    Window* window(WindowId id) const;
    std::vector<WindowId> window_ids() const;
    Window& add_window(std::unique_ptr<Window> window);
    void remove_window(WindowId id);
    WindowId next_window_id() { return { ++m_last_window_id }; }
    std::optional<WindowId> active_window() const;
    Window* drawing_window = nullptr; // records entity reads while a frame renders
    void frame_drawn(WindowId id, std::chrono::nanoseconds draw_time);

    EntityId next_entity_id() { return ++m_last_entity_id; }
    std::unordered_map<const void*, std::shared_ptr<void>> globals;
    std::unique_ptr<Clock> clock;
    Host& host;
    std::shared_ptr<UiQueue> queue = std::make_shared<UiQueue>();
    std::shared_ptr<BackgroundPool> pool;
    std::unique_ptr<BackgroundExecutor> background;
    std::unique_ptr<TextSystem> text_system;
    std::unique_ptr<AssetSource> assets;
    std::unique_ptr<PlatformDialogs> dialogs;
    bool quitting = false;
    /// What an end asked from outside does; quitting when none is set.
    UniqueFn<void(App&)> end_requested;
    bool reduced_motion = false;
    bool propagation_stopped = false;
    bool propagate_requested = false;
    std::shared_ptr<KeyboardState> keyboard; // made on first use
    std::map<uint64_t, UniqueFn<void(WindowId, App&)>> window_closed_callbacks;
    std::map<uint64_t, UniqueFn<void(WindowId, std::chrono::nanoseconds, App&)>> frame_drawn_callbacks;
    uint64_t next_callback_id() { return ++m_last_callback_id; }

private:
    struct Notify {
        EntityId id;
    };
    struct Emit {
        EntityId emitter;
        const void* type;
        std::shared_ptr<const void> event;
    };
    struct Deferred {
        UniqueFn<void(App&)> function;
    };
    struct Release {
        std::unique_ptr<EntityCellBase> cell;
    };
    using Effect = std::variant<Notify, Emit, Deferred, Release>;
    void apply(Effect& effect);
    void run_observers(EntityId id);
    void run_subscribers(const Emit& emit);
    void rearm();

    struct Timer {
        Instant deadline;
        uint64_t id;
        bool operator>(const Timer& other) const
        {
            return deadline != other.deadline ? deadline > other.deadline : id > other.id;
        }
    };
    struct Subscriber {
        const void* type;
        UniqueFn<bool(const void*, App&)> callback;
    };

    int m_update_depth = 0;
    bool m_flushing = false;
    std::deque<Effect> m_effects;
    std::unordered_map<EntityId, std::map<uint64_t, UniqueFn<bool(App&)>>> m_observers;
    std::unordered_map<EntityId, std::map<uint64_t, Subscriber>> m_subscribers;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> m_timer_heap;
    std::unordered_map<uint64_t, UniqueFn<void(App&)>> m_timer_callbacks;
    std::optional<Instant> m_armed;
    std::vector<std::unique_ptr<Window>> m_windows;
    EntityId m_last_entity_id = 0;
    uint64_t m_last_window_id = 0;
    uint64_t m_last_callback_id = 0;
};

} // namespace gui::detail
