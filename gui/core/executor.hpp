// Executors and tasks: the UI queue, timers, the background pool and foreground coroutines.
#pragma once

#include "gui/core/app.hpp"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

namespace gui {

template <class T = void> class Task;

namespace detail {
class UiQueue;
class BackgroundPool;

/// The detached coroutines of this (UI) thread that have not finished. The application object destroys the
/// ones still waiting when it goes: nothing would resume them, and their frames would leak.
void track_detached(std::coroutine_handle<> root);
void forget_detached(std::coroutine_handle<> root);
void destroy_detached();

struct PromiseBase {
    std::coroutine_handle<> continuation;
    bool detached = false;

    std::suspend_never initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P> std::coroutine_handle<> await_suspend(std::coroutine_handle<P> handle) noexcept
        {
            PromiseBase& promise = handle.promise();
            if (promise.continuation)
                return promise.continuation;
            if (promise.detached) {
                forget_detached(handle);
                handle.destroy();
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept { }
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { std::terminate(); }
};

template <class T> struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object();
    template <class U> void return_value(U&& result) { value.emplace(std::forward<U>(result)); }
    T take() { return std::move(*value); }
};
template <> struct Promise<void> : PromiseBase {
    Task<void> get_return_object();
    void return_void() { }
    void take() { }
};
} // namespace detail

/// A foreground coroutine (or a background result delivered on the UI thread). Dropping it destroys
/// the suspended coroutine; `std::move(task).detach()` lets it run to the end.
template <class T> class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle handle)
        : m_handle(handle)
    {
    }
    Task(Task&& other) noexcept
        : m_handle(std::exchange(other.m_handle, {}))
    {
    }
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    ~Task() { reset(); }

    void detach() &&
    {
        if (!m_handle)
            return;
        if (m_handle.done()) {
            m_handle.destroy();
        } else {
            m_handle.promise().detached = true;
            detail::track_detached(m_handle);
        }
        m_handle = {};
    }
    bool is_ready() const { return m_handle && m_handle.done(); }
    explicit operator bool() const { return bool(m_handle); }

    bool await_ready() const noexcept { return m_handle.done(); }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept
    {
        m_handle.promise().continuation = awaiting;
    }
    T await_resume() { return m_handle.promise().take(); }

private:
    void reset()
    {
        if (m_handle)
            std::exchange(m_handle, {}).destroy();
    }
    Handle m_handle;
};

template <class T> Task<T> detail::Promise<T>::get_return_object()
{
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> detail::Promise<void>::get_return_object()
{
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

/// Posts closures to the UI thread from any thread; the loop wakes once per batch.
class ForegroundExecutor {
public:
    explicit ForegroundExecutor(std::shared_ptr<detail::UiQueue> queue)
        : m_queue(std::move(queue))
    {
    }
    void post(UniqueFn<void(App&)> function) const;

private:
    std::shared_ptr<detail::UiQueue> m_queue;
};

/// Suspends a foreground coroutine until the clock passes a deadline.
class TimerAwaitable {
public:
    TimerAwaitable(std::weak_ptr<detail::AppState> state, std::chrono::nanoseconds delay)
        : m_state(std::move(state))
        , m_delay(delay)
    {
    }
    TimerAwaitable(TimerAwaitable&& other) noexcept
        : m_state(std::move(other.m_state))
        , m_delay(other.m_delay)
        , m_timer(std::exchange(other.m_timer, 0))
    {
    }
    ~TimerAwaitable();
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle);
    void await_resume() noexcept { m_timer = 0; }

private:
    std::weak_ptr<detail::AppState> m_state;
    std::chrono::nanoseconds m_delay;
    uint64_t m_timer = 0;
};

/// Suspends until the window's next frame starts; resumes at once when the window is gone.
class NextFrameAwaitable {
public:
    NextFrameAwaitable(std::weak_ptr<detail::AppState> state, WindowId window)
        : m_state(std::move(state))
        , m_window(window)
    {
    }
    ~NextFrameAwaitable();
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle);
    void await_resume() noexcept { }

private:
    std::weak_ptr<detail::AppState> m_state;
    WindowId m_window;
    std::shared_ptr<bool> m_alive;
};

/// Runs a job on the pool and resumes the awaiting coroutine on the UI thread with its result.
template <class R, class F> class BackgroundAwaitable;

class BackgroundExecutor {
public:
    BackgroundExecutor(std::weak_ptr<detail::AppState> state, std::shared_ptr<detail::BackgroundPool> pool,
        ForegroundExecutor foreground)
        : m_state(std::move(state))
        , m_pool(std::move(pool))
        , m_foreground(std::move(foreground))
    {
    }
    /// Thread-safe; the job runs on one of the "gui-bg-N" threads.
    void submit(UniqueFn<void()> job) const;
    /// F() -> R on the pool; the task delivers R on the UI thread.
    template <class F> auto spawn(F&& function) const;
    TimerAwaitable timer(std::chrono::nanoseconds delay) const { return TimerAwaitable(m_state, delay); }
    const ForegroundExecutor& foreground() const { return m_foreground; }

private:
    std::weak_ptr<detail::AppState> m_state;
    std::shared_ptr<detail::BackgroundPool> m_pool;
    ForegroundExecutor m_foreground;
};

template <class R, class F> class BackgroundAwaitable {
public:
    using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
    BackgroundAwaitable(const BackgroundExecutor& executor, F function)
        : m_executor(&executor)
        , m_function(std::move(function))
    {
    }
    ~BackgroundAwaitable()
    {
        if (m_shared)
            m_shared->alive = false;
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_shared = std::make_shared<Shared>();
        m_shared->handle = handle;
        m_executor->submit([shared = m_shared, function = std::move(m_function),
                               foreground = m_executor->foreground()]() mutable {
            std::optional<Stored> result;
            if constexpr (std::is_void_v<R>) {
                function();
                result.emplace(true);
            } else {
                result.emplace(function());
            }
            foreground.post([shared = std::move(shared), result = std::move(result)](App& app) mutable {
                if (!shared->alive)
                    return;
                shared->result = std::move(result);
                app.begin_update();
                shared->handle.resume();
                app.end_update();
            });
        });
    }
    R await_resume()
    {
        if constexpr (!std::is_void_v<R>)
            return std::move(*m_shared->result);
    }

private:
    struct Shared {
        bool alive = true; // UI thread only
        std::coroutine_handle<> handle;
        std::optional<Stored> result;
    };
    const BackgroundExecutor* m_executor;
    F m_function;
    std::shared_ptr<Shared> m_shared;
};

template <class F> auto BackgroundExecutor::spawn(F&& function) const
{
    using Fn = std::decay_t<F>;
    using R = std::invoke_result_t<Fn&>;
    return [](const BackgroundExecutor* executor, Fn fn) -> Task<R> {
        co_return co_await BackgroundAwaitable<R, Fn>(*executor, std::move(fn));
    }(this, std::forward<F>(function));
}

/// The application as a coroutine sees it: copyable, and failing with "app is quitting" once the
/// application is gone or quitting.
class AsyncApp {
public:
    explicit AsyncApp(std::weak_ptr<detail::AppState> state)
        : m_state(std::move(state))
    {
    }
    TimerAwaitable timer(std::chrono::nanoseconds delay) const { return TimerAwaitable(m_state, delay); }
    NextFrameAwaitable next_frame(WindowId window) const { return NextFrameAwaitable(m_state, window); }
    BackgroundExecutor& background_executor() const;
    /// F(App&) -> Result<R>.
    template <class F> auto update(F&& function) const
    {
        using R = detail::CallResult<F, App&>;
        std::optional<App> app = lock();
        if (!app)
            return R(Error(APP_IS_QUITTING));
        app->begin_update();
        auto result = detail::call_into_result(function, *app);
        app->end_update();
        return result;
    }
    /// F(Window&, App&) -> Result<R>; also "window not found".
    template <class F> auto update_window(WindowId id, F&& function) const
    {
        using R = detail::CallResult<F, Window&, App&>;
        std::optional<App> app = lock();
        if (!app)
            return R(Error(APP_IS_QUITTING));
        Window* window = app->window(id);
        if (!window)
            return R(Error(WINDOW_NOT_FOUND));
        app->begin_update();
        auto result = detail::call_into_result(function, *window, *app);
        app->end_update();
        return result;
    }
    /// The live, not quitting application.
    std::optional<App> lock() const;

private:
    std::weak_ptr<detail::AppState> m_state;
};

/// The application as a coroutine bound to one window sees it: updates of the window fail with
/// "window not found" once it closed.
class AsyncWindowContext : public AsyncApp {
public:
    AsyncWindowContext(AsyncApp app, WindowId window)
        : AsyncApp(std::move(app))
        , m_window(window)
    {
    }
    WindowId window_id() const { return m_window; }
    /// F(Window&, App&) -> Result<R>.
    template <class F> auto update(F&& function) const
    {
        return update_window(m_window, std::forward<F>(function));
    }
    using AsyncApp::next_frame;
    NextFrameAwaitable next_frame() const { return AsyncApp::next_frame(m_window); }

private:
    WindowId m_window;
};

namespace detail {
template <class TaskType, class Holder, class... Args>
TaskType keep_callable_alive(std::shared_ptr<Holder> holder, Args... args)
{
    // Lvalues: a callable may take its context by reference, since this frame outlives the call.
    co_return co_await std::invoke(*holder, args...);
}
} // namespace detail

template <class F> auto App::spawn(F&& function)
{
    using Fn = std::decay_t<F>;
    using TaskType = std::invoke_result_t<Fn&, AsyncApp>;
    return detail::keep_callable_alive<TaskType>(std::make_shared<Fn>(std::forward<F>(function)), to_async());
}

template <class F> auto App::background_spawn(F&& function)
{
    return background_executor().spawn(std::forward<F>(function));
}

template <class T> template <class F> auto Context<T>::spawn(F&& function)
{
    using Fn = std::decay_t<F>;
    using TaskType = std::invoke_result_t<Fn&, WeakEntity<T>, AsyncApp>;
    return detail::keep_callable_alive<TaskType>(
        std::make_shared<Fn>(std::forward<F>(function)), weak_entity(), to_async());
}

template <class T> template <class F> auto WeakEntity<T>::update(const AsyncApp& cx, F&& function) const
{
    using R = detail::CallResult<F, T&, Context<T>&>;
    std::optional<App> app = cx.lock();
    if (!app)
        return R(Error(APP_IS_QUITTING));
    return update(*app, std::forward<F>(function));
}

} // namespace gui
