/*
 * Drives the application on the UI thread. Work arrives as functions posted to a locked queue, as
 * due timers or as direct updates, and runs between begin_update() and end_update(). Changes made
 * there become queued effects, which the end of the outermost update applies in order: they
 * refresh windows and call observers, subscribers, deferred functions and release callbacks, which
 * may queue more. App is a thin handle that forwards to AppState, while subscriptions and
 * awaitables hold that state weakly and so can outlive it.
 */
#include "gui/core/app.hpp"

#include "gui/core/app_detail.hpp"
#include "gui/core/executor.hpp"
#include "gui/platform/assets.hpp"
#include "gui/platform/dialogs.hpp"
#include "gui/platform/window.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/text/text_system.hpp"
#include "platform/thread.hpp"

#include <algorithm>
#include <coroutine>
#include <string>
#include <unordered_set>

namespace gui {

namespace detail {

// Wakes the loop only when the queue goes from empty to non-empty: three posts before a drain
// cause one wake. The waker is copied under the lock but called after its release, so it may use
// the queue without deadlock.
void UiQueue::post(UniqueFn<void(App&)> function)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        bool was_empty = m_items.empty();
        m_items.push_back(std::move(function));
        if (was_empty)
            wake = m_wake;
    }
    if (wake)
        wake();
}

std::deque<UniqueFn<void(App&)>> UiQueue::take_all()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_items, {});
}

void UiQueue::set_waker(std::function<void()> wake)
{
    std::lock_guard lock(m_mutex);
    m_wake = std::move(wake);
}

bool UiQueue::empty() const
{
    std::lock_guard lock(m_mutex);
    return m_items.empty();
}

// A thread that fails to start is skipped and the pool runs with fewer, but without at least one,
// submitted jobs would wait forever.
BackgroundPool::BackgroundPool(size_t threads)
{
    for (size_t index = 0; index < threads; ++index) {
        auto thread
            = platform::NamedThread::spawn("orvilan-gui-bg-" + std::to_string(index), [this] { run(); });
        if (thread)
            m_threads.push_back(std::move(*thread));
    }
    assert(!m_threads.empty() && "no background thread could start");
}

// Jobs already queued still run before the workers exit. The flag is set under the lock so that a
// worker about to sleep can't miss it.
BackgroundPool::~BackgroundPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_ready.notify_all();
    m_threads.clear(); // joins
}

void BackgroundPool::submit(UniqueFn<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // Counted under the same lock as the push, so idle() can't report true while a job is
        // queued or running.
        ++m_unfinished;
    }
    m_ready.notify_one();
}

bool BackgroundPool::idle() const
{
    std::lock_guard lock(m_mutex);
    return m_unfinished == 0;
}

// Returns false if jobs remain when the limit passes. Called from inside a job, it would wait for
// that job itself and use up the limit.
bool BackgroundPool::wait_idle(std::chrono::nanoseconds limit) const
{
    std::unique_lock lock(m_mutex);
    return m_done.wait_for(lock, limit, [&] { return m_unfinished == 0; });
}

void BackgroundPool::run()
{
    for (;;) {
        UniqueFn<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            // An empty queue here means the pool is stopping; while jobs are left, a stopping
            // worker goes on taking them.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
        job.reset(); // what it captured goes before it counts as finished
        {
            std::lock_guard lock(m_mutex);
            --m_unfinished;
        }
        m_done.notify_all();
    }
}

AppState::AppState(std::unique_ptr<Clock> clock_in, Host& host_in)
    : clock(std::move(clock_in))
    , host(host_in)
{
    size_t hardware = std::thread::hardware_concurrency();
    // One worker fewer than the hardware threads, but at least two: 8 give 7, while 2, 1 or 0
    // (unknown) give 2.
    pool = std::make_shared<BackgroundPool>(std::max<size_t>(2, hardware > 1 ? hardware - 1 : 1));
}

namespace {
// Foreground coroutines run on the thread of their application object, so each thread keeps its own.
thread_local std::unordered_set<void*> t_detached;
} // namespace

// A tracked frame that is freed any other way has to go through forget_detached(), or
// destroy_detached() would destroy it a second time.
void track_detached(std::coroutine_handle<> root)
{
    t_detached.insert(root.address());
}

void forget_detached(std::coroutine_handle<> root)
{
    t_detached.erase(root.address());
}

void destroy_detached()
{
    // A frame's destructors may detach more; they go in the next round.
    while (!t_detached.empty()) {
        // Swapping the set out lets destructors insert into the live one without invalidating this
        // loop's iterators.
        std::unordered_set<void*> waiting = std::exchange(t_detached, {});
        for (void* address : waiting)
            std::coroutine_handle<>::from_address(address).destroy();
    }
}

AppState::~AppState()
{
    quitting = true;
    // Before the windows and queues go: a waiting task's frame may still hold what they own.
    destroy_detached();
    m_windows.clear();
    m_effects.clear();
    m_observers.clear();
    m_subscribers.clear();
    background.reset();
    pool.reset(); // joins the workers before the queue goes
}

// The depth drops only after the flush, so updates made by effect callbacks nest at depth 2 and
// don't flush again. When defer() or release() flushes at depth 0, such an update reaches only
// depth 1, and m_flushing is what stops a nested flush.
void AppState::end_update()
{
    assert(m_update_depth > 0 && "end_update without begin_update");
    if (m_update_depth == 1 && !m_flushing)
        flush_effects();
    --m_update_depth;
}

void AppState::flush_effects()
{
    m_flushing = true;
    while (!m_effects.empty()) {
        // Moved out and popped before it is applied, as callbacks append to the queue. Those
        // effects run in this same loop, so two entities that notify each other without end would
        // keep it going.
        Effect effect = std::move(m_effects.front());
        m_effects.pop_front();
        apply(effect);
    }
    m_flushing = false;
}

void AppState::apply(Effect& effect)
{
    if (auto* notify = std::get_if<Notify>(&effect)) {
        for (auto& window : m_windows) {
            if (window->impl().committed->entities.empty())
                continue;
            const auto& frame = *window->impl().committed;
            // Only a window whose committed frame read the entity is refreshed. The search needs
            // the list of ids to be sorted.
            if (!std::binary_search(frame.entities.begin(), frame.entities.end(), notify->id))
                continue;
            for (auto& [key, kept] : window->impl().subtrees)
                if (kept->follows_reads && kept->valid
                    && std::find(kept->reads.begin(), kept->reads.end(), notify->id) != kept->reads.end())
                    kept->valid = false;
            // When the frame can confine the entity to an area, only that area is refreshed,
            // otherwise the whole window.
            if (std::optional<Bounds> confined = frame.confined_bounds(notify->id))
                window->refresh_area(*confined);
            else
                window->refresh();
        }
        run_observers(notify->id);
    } else if (auto* emit = std::get_if<Emit>(&effect)) {
        run_subscribers(*emit);
    } else if (auto* deferred = std::get_if<Deferred>(&effect)) {
        App handle = app();
        deferred->function(handle);
    } else if (auto* release = std::get_if<Release>(&effect)) {
        App handle = app();
        // The callbacks run while the value still exists; the reset below destroys it before the
        // next effect is applied.
        release->cell->run_release_callbacks(handle);
        release->cell.reset();
    }
}

void AppState::run_observers(EntityId id)
{
    auto found = m_observers.find(id);
    if (found == m_observers.end())
        return;
    // The keys are copied first, so observers added by a callback wait for the next notify. Each
    // is looked up afresh because a callback may drop subscriptions: with keys 1, 2 and 3, if 1
    // cancels 2, the lookup of 2 fails and 3 still runs.
    std::vector<uint64_t> keys;
    for (auto& [key, callback] : found->second)
        keys.push_back(key);
    App handle = app();
    for (uint64_t key : keys) {
        auto list = m_observers.find(id);
        if (list == m_observers.end())
            return;
        auto entry = list->second.find(key);
        if (entry == list->second.end())
            continue;
        // Moved out for the call, so an observer that cancels its own subscription doesn't destroy
        // the function while it runs. It goes back only if it returned true and its entry still
        // exists.
        auto callback = std::move(entry->second);
        bool keep = callback(handle);
        list = m_observers.find(id);
        if (list == m_observers.end())
            continue;
        entry = list->second.find(key);
        if (entry == list->second.end())
            continue;
        if (keep)
            entry->second = std::move(callback);
        else
            list->second.erase(entry);
    }
}

void AppState::run_subscribers(const Emit& emit)
{
    auto found = m_subscribers.find(emit.emitter);
    if (found == m_subscribers.end())
        return;
    std::vector<uint64_t> keys;
    // Types are compared by the address of their type_key(), so only subscribers to exactly this
    // event type are called; the rest works as in run_observers().
    for (auto& [key, subscriber] : found->second)
        if (subscriber.type == emit.type)
            keys.push_back(key);
    App handle = app();
    for (uint64_t key : keys) {
        auto list = m_subscribers.find(emit.emitter);
        if (list == m_subscribers.end())
            return;
        auto entry = list->second.find(key);
        if (entry == list->second.end())
            continue;
        auto callback = std::move(entry->second.callback);
        bool keep = callback(emit.event.get(), handle);
        list = m_subscribers.find(emit.emitter);
        if (list == m_subscribers.end())
            continue;
        entry = list->second.find(key);
        if (entry == list->second.end())
            continue;
        if (keep)
            entry->second.callback = std::move(callback);
        else
            list->second.erase(entry);
    }
}

// Only queues: unlike defer() and release(), it doesn't flush outside an update, and the effect
// then waits for the next flush.
void AppState::notify(EntityId id)
{
    m_effects.push_back(Notify { id });
}

void AppState::emit(EntityId emitter, const void* type, std::shared_ptr<const void> event)
{
    m_effects.push_back(Emit { emitter, type, std::move(event) });
}

// Outside any update or flush the function runs before this returns; otherwise it follows the
// effects already queued.
void AppState::defer(UniqueFn<void(App&)> function)
{
    m_effects.push_back(Deferred { std::move(function) });
    if (m_update_depth == 0 && !m_flushing)
        flush_effects();
}

void AppState::release(std::unique_ptr<EntityCellBase> cell)
{
    m_effects.push_back(Release { std::move(cell) });
    if (m_update_depth == 0 && !m_flushing)
        flush_effects();
}

Subscription AppState::add_observer(EntityId observed, UniqueFn<bool(App&)> callback)
{
    uint64_t key = next_callback_id();
    m_observers[observed].emplace(key, std::move(callback));
    // Erasing the key does nothing if the observer has already removed itself by returning false.
    return Subscription([weak = weak_from_this(), observed, key] {
        if (auto state = weak.lock()) {
            auto found = state->m_observers.find(observed);
            if (found != state->m_observers.end())
                found->second.erase(key);
        }
    });
}

Subscription AppState::add_subscriber(
    EntityId emitter, const void* type, UniqueFn<bool(const void*, App&)> callback)
{
    uint64_t key = next_callback_id();
    m_subscribers[emitter].emplace(key, Subscriber { type, std::move(callback) });
    return Subscription([weak = weak_from_this(), emitter, key] {
        if (auto state = weak.lock()) {
            auto found = state->m_subscribers.find(emitter);
            if (found != state->m_subscribers.end())
                found->second.erase(key);
        }
    });
}

uint64_t AppState::schedule_timer(Instant deadline, UniqueFn<void(App&)> callback)
{
    uint64_t id = next_callback_id();
    m_timer_heap.push({ deadline, id });
    m_timer_callbacks.emplace(id, std::move(callback));
    rearm();
    return id;
}

// Erases only the function; the heap entry stays until next_deadline() discards it. An id that has
// fired or was cancelled changes nothing.
void AppState::cancel_timer(uint64_t id)
{
    // A cancelled earliest deadline would still wake the loop once: arm for the next one instead.
    if (m_timer_callbacks.erase(id) != 0)
        rearm();
}

// Pops cancelled entries off the top although it is const, which doesn't change the answer. With a
// cancelled timer at 10 and a live one at 30, it drops the first and returns 30.
std::optional<Instant> AppState::next_deadline() const
{
    auto& heap
        = const_cast<std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>>&>(m_timer_heap);
    while (!heap.empty() && !m_timer_callbacks.contains(heap.top().id))
        heap.pop(); // cancelled
    if (heap.empty())
        return std::nullopt;
    return heap.top().deadline;
}

void AppState::rearm()
{
    auto deadline = next_deadline();
    // The host hears only of a changed earliest deadline: with 10 armed, a new timer at 20 makes
    // no call, one at 5 does.
    if (deadline == m_armed)
        return;
    m_armed = deadline;
    host.arm_timer(deadline);
}

size_t AppState::fire_due_timers()
{
    size_t fired = 0;
    // Read once, so a timer that a callback sets for a later moment waits for the next call rather
    // than prolonging this loop.
    Instant now = clock->now();
    for (;;) {
        auto deadline = next_deadline();
        if (!deadline || *deadline > now)
            break;
        uint64_t id = m_timer_heap.top().id;
        // Taken out of both containers before the call, so the callback can set or cancel timers,
        // its own id included.
        m_timer_heap.pop();
        auto callback = std::move(m_timer_callbacks.at(id));
        m_timer_callbacks.erase(id);
        App handle = app();
        begin_update();
        callback(handle);
        end_update();
        ++fired;
    }
    // Forgets the deadline armed before; otherwise rearm() could find an equal one and not arm the
    // host again.
    m_armed.reset();
    rearm();
    return fired;
}

size_t AppState::drain_queue()
{
    size_t ran = 0;
    for (;;) {
        // Repeats until a batch comes back empty, so items posted by items run in the same call.
        auto items = queue->take_all();
        if (items.empty())
            return ran;
        App handle = app();
        for (auto& item : items) {
            begin_update();
            item(handle);
            end_update();
            ++ran;
        }
    }
}

Window* AppState::window(WindowId id) const
{
    for (const auto& window : m_windows)
        if (window->id() == id)
            return window.get();
    return nullptr;
}

std::vector<WindowId> AppState::window_ids() const
{
    std::vector<WindowId> ids;
    for (const auto& window : m_windows)
        ids.push_back(window->id());
    return ids;
}

Window& AppState::add_window(std::unique_ptr<Window> window)
{
    m_windows.push_back(std::move(window));
    return *m_windows.back();
}

void AppState::remove_window(WindowId id)
{
    auto found
        = std::find_if(m_windows.begin(), m_windows.end(), [&](auto& window) { return window->id() == id; });
    if (found == m_windows.end())
        return;
    // Taken off the list first, so callbacks no longer find the id, yet the object outlives them.
    std::unique_ptr<Window> removed = std::move(*found);
    m_windows.erase(found);
    App handle = app();
    begin_update();
    for (auto& [key, callback] : window_closed_callbacks)
        callback(id, handle);
    end_update();
    removed.reset();
}

std::optional<WindowId> AppState::active_window() const
{
    for (const auto& window : m_windows)
        if (window->is_window_active())
            return window->id();
    return std::nullopt;
}

void AppState::frame_drawn(WindowId id, std::chrono::nanoseconds draw_time)
{
    App handle = app();
    for (auto& [key, callback] : frame_drawn_callbacks)
        callback(id, draw_time, handle);
}

// Searches committed frames in list order, so an entity shown in two windows gives the earlier
// one.
std::optional<WindowId> window_of_entity(const AppState& app, EntityId id)
{
    for (WindowId window_id : app.window_ids()) {
        const auto& read = app.window(window_id)->impl().committed->entities;
        if (std::binary_search(read.begin(), read.end(), id))
            return window_id;
    }
    return std::nullopt;
}

// As the shared pointer's deleter, this owns the cell: it is deleted at once, or passed to
// release() as a unique pointer.
void release_entity(EntityCellBase* cell)
{
    // While the application is being torn down the lock fails: the state goes without callbacks.
    std::shared_ptr<AppState> app = cell->has_release_callbacks() ? cell->app.lock() : nullptr;
    if (!app) {
        delete cell;
        return;
    }
    app->release(std::unique_ptr<EntityCellBase>(cell));
}

UpdateScope::UpdateScope(App& app, EntityCellBase& cell)
    : m_app(app)
    , m_cell(cell)
{
    assert(!cell.updating && "entity is already being updated");
    cell.updating = true;
    app.begin_update();
}

// The mark is cleared before end_update(), as the flush there may run observers that update this
// same entity and would trip the assertion.
UpdateScope::~UpdateScope()
{
    m_cell.updating = false;
    m_app.end_update();
}

} // namespace detail

void App::quit()
{
    m_state->quitting = true;
    m_state->host.quit();
}

bool App::is_quitting() const
{
    return m_state->quitting;
}

void App::request_end()
{
    if (m_state->end_requested)
        m_state->end_requested(*this);
    else
        quit();
}

void App::on_end_requested(UniqueFn<void(App&)> handler)
{
    m_state->end_requested = std::move(handler);
}

void App::defer(UniqueFn<void(App&)> function)
{
    m_state->defer(std::move(function));
}

void App::stop_propagation()
{
    m_state->propagation_stopped = true;
}

void App::propagate()
{
    m_state->propagate_requested = true;
}

BackgroundExecutor& App::background_executor() const
{
    // Built at first use; weak_from_this() would still be empty inside the AppState constructor.
    if (!m_state->background)
        m_state->background = std::make_unique<BackgroundExecutor>(
            m_state->weak_from_this(), m_state->pool, ForegroundExecutor(m_state->queue));
    return *m_state->background;
}

ForegroundExecutor App::foreground_executor() const
{
    return ForegroundExecutor(m_state->queue);
}

AsyncApp App::to_async() const
{
    return AsyncApp(m_state->weak_from_this());
}

bool App::reduced_motion() const
{
    return m_state->reduced_motion;
}

void App::set_reduced_motion(bool reduced)
{
    m_state->reduced_motion = reduced;
}

const Clock& App::clock() const
{
    return *m_state->clock;
}

std::vector<WindowId> App::windows() const
{
    return m_state->window_ids();
}

std::optional<WindowId> App::active_window() const
{
    return m_state->active_window();
}

Window* App::window(WindowId id) const
{
    return m_state->window(id);
}

std::vector<DisplayInfo> App::displays() const
{
    return m_state->host.displays();
}

std::optional<DisplayInfo> App::primary_display() const
{
    auto id = m_state->host.primary_display();
    return id ? find_display(*id) : std::nullopt;
}

std::optional<DisplayInfo> App::find_display(DisplayId id) const
{
    for (DisplayInfo& display : m_state->host.displays())
        if (display.id == id)
            return std::move(display);
    return std::nullopt;
}

// FNV-1a over the bytes: the id depends on the name alone, so it is the same in each run. Unsigned
// bytes keep values above 127 from being sign-extended, and the multiplication wraps modulo 2^64.
DisplayId display_id_for_name(std::string_view name)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : name) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return { hash };
}

Subscription App::on_window_closed(UniqueFn<void(WindowId, App&)> callback)
{
    uint64_t key = m_state->next_callback_id();
    m_state->window_closed_callbacks.emplace(key, std::move(callback));
    return Subscription([weak = m_state->weak_from_this(), key] {
        if (auto state = weak.lock())
            state->window_closed_callbacks.erase(key);
    });
}

Subscription App::on_frame_drawn(UniqueFn<void(WindowId, std::chrono::nanoseconds, App&)> callback)
{
    uint64_t key = m_state->next_callback_id();
    m_state->frame_drawn_callbacks.emplace(key, std::move(callback));
    return Subscription([weak = m_state->weak_from_this(), key] {
        if (auto state = weak.lock())
            state->frame_drawn_callbacks.erase(key);
    });
}

TextSystem& App::text_system() const
{
    if (!m_state->text_system)
        m_state->text_system = std::make_unique<TextSystem>();
    return *m_state->text_system;
}

AssetSource& App::assets() const
{
    if (!m_state->assets)
        m_state->assets = std::make_unique<QtResourceAssetSource>();
    return *m_state->assets;
}

// Destroys the previous source, so references from an earlier assets() call must not be kept.
void App::set_assets(std::unique_ptr<AssetSource> assets)
{
    m_state->assets = std::move(assets);
}

void App::notify(EntityId id)
{
    m_state->notify(id);
}

void App::record_read(EntityId id) const
{
    // Reads count only while a window draws. Ids are appended as they come, repeats included, so
    // the list has to be sorted before the binary searches use it as committed.
    if (m_state->drawing_window)
        m_state->drawing_window->impl().current->entities.push_back(id);
}

void App::queue_emit(EntityId emitter, const void* type, std::shared_ptr<const void> event)
{
    m_state->emit(emitter, type, std::move(event));
}

Subscription App::add_observer(EntityId observed, UniqueFn<bool(App&)> callback)
{
    return m_state->add_observer(observed, std::move(callback));
}

Subscription App::add_subscriber(
    EntityId emitter, const void* type, UniqueFn<bool(const void*, App&)> callback)
{
    return m_state->add_subscriber(emitter, type, std::move(callback));
}

void App::begin_update()
{
    m_state->begin_update();
}

void App::end_update()
{
    m_state->end_update();
}

uint64_t App::schedule_timer(Instant deadline, UniqueFn<void(App&)> callback)
{
    return m_state->schedule_timer(deadline, std::move(callback));
}

void App::cancel_timer(uint64_t id)
{
    m_state->cancel_timer(id);
}

EntityId App::next_entity_id()
{
    return m_state->next_entity_id();
}

std::weak_ptr<detail::AppState> App::weak_state() const
{
    return m_state->weak_from_this();
}

void App::set_global_raw(const void* key, std::shared_ptr<void> value)
{
    m_state->globals[key] = std::move(value);
}

void* App::global_raw(const void* key) const
{
    auto found = m_state->globals.find(key);
    return found == m_state->globals.end() ? nullptr : found->second.get();
}

void ForegroundExecutor::post(UniqueFn<void(App&)> function) const
{
    m_queue->post(std::move(function));
}

void BackgroundExecutor::submit(UniqueFn<void()> job) const
{
    m_pool->submit(std::move(job));
}

// A nonzero id means the timer is pending: a frame destroyed while suspended cancels it, so
// nothing resumes the dead frame.
TimerAwaitable::~TimerAwaitable()
{
    if (m_timer == 0)
        return;
    if (auto state = m_state.lock())
        state->cancel_timer(m_timer);
}

bool TimerAwaitable::await_suspend(std::coroutine_handle<> handle)
{
    auto state = m_state.lock();
    // Returning false resumes the coroutine at once instead of leaving it suspended.
    if (!state)
        return false;
    m_timer = state->schedule_timer(state->clock->now() + m_delay, [this, handle](App&) {
        // Cleared before resuming, since resume() may destroy the frame and this object with it;
        // nothing may touch members afterwards.
        m_timer = 0;
        handle.resume();
    });
    return true;
}

NextFrameAwaitable::~NextFrameAwaitable()
{
    if (m_alive)
        *m_alive = false;
}

bool NextFrameAwaitable::await_suspend(std::coroutine_handle<> handle)
{
    auto state = m_state.lock();
    Window* window = state ? state->window(m_window) : nullptr;
    if (!window)
        return false;
    // The window's callback holds this flag, not the awaitable. The destructor clears it, so a
    // callback that comes after the frame is gone does nothing.
    m_alive = std::make_shared<bool>(true);
    window->on_next_frame([alive = m_alive, handle](Window&, App&) {
        if (*alive)
            handle.resume();
    });
    return true;
}

BackgroundExecutor& AsyncApp::background_executor() const
{
    auto state = m_state.lock();
    assert(state && "background executor of a finished application");
    return state->app().background_executor();
}

std::optional<App> AsyncApp::lock() const
{
    auto state = m_state.lock();
    if (!state || state->quitting)
        return std::nullopt;
    // The handle holds a plain pointer and keeps nothing alive, so use it in the current step and
    // lock again after a suspension.
    return App(state.get());
}

} // namespace gui
