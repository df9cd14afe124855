// The UI-thread application state, entities and the contexts that update them.
#pragma once

#include "gui/core/clock.hpp"
#include "gui/core/display.hpp"
#include "gui/core/subscription.hpp"
#include "gui/core/unique_fn.hpp"
#include "platform/result.hpp"

#include <cassert>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace gui {

class App;
class AnyAction;
class AnyElement;
class AssetSource;
class AsyncApp;
class AsyncWindowContext;
class BackgroundExecutor;
class FocusHandle;
class ForegroundExecutor;
class PlatformDialogs;
class TextSystem;
class Window;
struct WindowOptions;
struct ClipboardItem;
struct KeyBinding;
struct KeystrokeEvent;
struct Menu;
struct PathPromptOptions;
template <class T> class Task;
template <class T> class Context;
template <class T> class Entity;
template <class T> class WeakEntity;
template <class V> class WindowHandle;

using EntityId = uint64_t;

struct WindowId {
    uint64_t value = 0;
    bool operator==(const WindowId&) const = default;
    auto operator<=>(const WindowId&) const = default;
};

/// A typed event an entity may `emit`; `T : EventEmitter<E>` says it does.
template <class E> struct EventEmitter {
};

/// A view: an entity that builds an element tree each frame.
template <class V> struct Render {
    virtual AnyElement render(Window& window, Context<V>& cx) = 0;
    virtual ~Render() = default;
};

namespace detail {
class AppState;

template <class T> const void* type_key()
{
    static const char key = 0;
    return &key;
}

struct EntityCellBase {
    EntityId id = 0;
    bool updating = false;
    std::weak_ptr<AppState> app;
    virtual ~EntityCellBase() = default;
    virtual bool has_release_callbacks() const = 0;
    virtual void run_release_callbacks(App& app) = 0;
};
template <class T> struct EntityCell final : EntityCellBase {
    std::optional<T> value;
    std::vector<std::pair<uint64_t, UniqueFn<void(T&, App&)>>> release_callbacks;
    uint64_t last_release_key = 0;

    bool has_release_callbacks() const override { return !release_callbacks.empty(); }
    void run_release_callbacks(App& app) override
    {
        auto callbacks = std::move(release_callbacks);
        for (auto& [key, callback] : callbacks)
            callback(*value, app);
    }
};
/// The deleter of entity cells. A cell with release callbacks is handed to the application, which
/// runs them as an effect and destroys the state after; any other cell is destroyed at once.
void release_entity(EntityCellBase* cell);

/// Marks an entity as being updated and flushes effects when the outermost scope ends.
class UpdateScope {
public:
    UpdateScope(App& app, EntityCellBase& cell);
    ~UpdateScope();
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

private:
    App& m_app;
    EntityCellBase& m_cell;
};

template <class R> struct ResultOf {
    using Type = Result<R>;
};
template <class F, class... Args> auto call_into_result(F& function, Args&&... args)
{
    using R = std::invoke_result_t<F&, Args...>;
    if constexpr (std::is_void_v<R>) {
        std::invoke(function, std::forward<Args>(args)...);
        return Result<void>();
    } else {
        return Result<R>(std::invoke(function, std::forward<Args>(args)...));
    }
}
template <class F, class... Args> using CallResult = Result<std::invoke_result_t<F&, Args...>>;
} // namespace detail

/// The errors of weak updates whose target is gone.
inline constexpr const char* ENTITY_RELEASED = "entity released";
inline constexpr const char* ENTITY_HAS_NO_WINDOW = "entity has no current window";
inline constexpr const char* WINDOW_NOT_FOUND = "window not found";
inline constexpr const char* APP_IS_QUITTING = "app is quitting";

/// A type-erased strong reference to an entity.
class AnyEntity {
public:
    AnyEntity() = default;
    explicit AnyEntity(std::shared_ptr<detail::EntityCellBase> cell)
        : m_cell(std::move(cell))
    {
    }
    EntityId entity_id() const { return m_cell ? m_cell->id : 0; }
    explicit operator bool() const { return bool(m_cell); }

private:
    std::shared_ptr<detail::EntityCellBase> m_cell;
};

/// The UI thread's handle on the application. Contexts derive from it, so a `Context<T>&` goes
/// wherever an `App&` is taken.
class App {
public:
    template <class T, class F> Entity<T> new_entity(F&& build);
    template <class V, class F> Result<WindowHandle<V>> open_window(WindowOptions options, F&& build_root);

    void quit();
    bool is_quitting() const;
    /// The process was asked to end (a signal, say) with nobody at the window to answer a prompt: runs the
    /// handler set, which quits as the application's own Quit does; quits when none is set.
    void request_end();
    void on_end_requested(UniqueFn<void(App&)> handler);
    /// Runs after the current effect cycle.
    void defer(UniqueFn<void(App&)> function);
    /// Ends the current mouse dispatch after this listener.
    void stop_propagation();
    /// Lets an action handler pass the action on.
    void propagate();

    // Keyboard, focus and clipboard; defined with the input modules.
    /// Adds key bindings. A malformed binding fails the whole batch with an error naming it.
    Result<void> bind_keys(std::vector<KeyBinding> bindings);
    /// A handler for A after the focus path of every window has let it pass.
    template <class A> void on_action(UniqueFn<void(const A&, App&)> handler);
    /// Sees every key press before its window dispatches it; `stop_propagation` swallows it.
    Subscription intercept_keystrokes(UniqueFn<void(const KeystrokeEvent&, Window&, App&)> interceptor);
    /// The application menu, as data.
    void set_menus(std::vector<Menu> menus);
    const std::vector<Menu>& menus() const;
    FocusHandle focus_handle();
    void write_to_clipboard(const ClipboardItem& item);
    /// Text, image and file paths, in that order, as far as the clipboard holds them.
    std::optional<ClipboardItem> read_from_clipboard() const;

    template <class G> void set_global(G value)
    {
        set_global_raw(detail::type_key<G>(), std::make_shared<G>(std::move(value)));
    }
    template <class G> G& global()
    {
        void* value = global_raw(detail::type_key<G>());
        assert(value && "global not set");
        return *static_cast<G*>(value);
    }
    template <class G> bool has_global() const { return global_raw(detail::type_key<G>()) != nullptr; }

    template <class F> auto spawn(F&& function);
    template <class F> auto background_spawn(F&& function);
    BackgroundExecutor& background_executor() const;
    ForegroundExecutor foreground_executor() const;
    AsyncApp to_async() const;

    bool reduced_motion() const;
    void set_reduced_motion(bool reduced);
    const Clock& clock() const;
    Instant now() const { return clock().now(); }

    std::vector<WindowId> windows() const;
    std::optional<WindowId> active_window() const;
    Window* window(WindowId id) const;
    /// The window system's displays, in its order.
    std::vector<DisplayInfo> displays() const;
    std::optional<DisplayInfo> primary_display() const;
    std::optional<DisplayInfo> find_display(DisplayId id) const;
    Subscription on_window_closed(UniqueFn<void(WindowId, App&)> callback);
    /// Called after each presented frame with the time spent drawing it.
    Subscription on_frame_drawn(UniqueFn<void(WindowId, std::chrono::nanoseconds, App&)> callback);

    TextSystem& text_system() const;
    AssetSource& assets() const;
    /// Replaces the asset source (the application's embedded one); before the first frame.
    void set_assets(std::unique_ptr<AssetSource> assets);

    // Platform services (gui/platform/dialogs.hpp). The answers of dialogs arrive as tasks.
    Task<Result<std::optional<std::vector<std::filesystem::path>>>> prompt_for_paths(
        PathPromptOptions options);
    Task<Result<std::optional<std::filesystem::path>>> prompt_for_new_path(
        const std::filesystem::path& directory, std::string_view name);
    /// Only http, https and file URLs are opened; anything else is refused with an error.
    Result<void> open_url(std::string_view url);
    Result<void> open_with_system(const std::filesystem::path& path);
    /// Selects the item in the file manager (FileManager1 over D-Bus), else opens its folder.
    Result<void> reveal_path(const std::filesystem::path& path);
    void set_dialogs(std::unique_ptr<PlatformDialogs> dialogs);

    // The machinery behind entities and contexts.
    void notify(EntityId id);
    void record_read(EntityId id) const;
    void queue_emit(EntityId emitter, const void* type, std::shared_ptr<const void> event);
    Subscription add_observer(EntityId observed, UniqueFn<bool(App&)> callback);
    Subscription add_subscriber(
        EntityId emitter, const void* type, UniqueFn<bool(const void*, App&)> callback);
    void begin_update();
    void end_update();
    void add_global_action_handler(const AnyAction& action, UniqueFn<void(const AnyAction&, App&)> handler);
    /// A one-shot timer on the UI thread; returns its id for `cancel_timer`.
    uint64_t schedule_timer(Instant deadline, UniqueFn<void(App&)> callback);
    void cancel_timer(uint64_t id);
    detail::AppState& state() const { return *m_state; }

    /// A second handle on the same application (contexts and async steps make them).
    App(const App&) = default;
    App& operator=(const App&) = delete;

protected:
    explicit App(detail::AppState* state)
        : m_state(state)
    {
    }
    friend class detail::AppState;
    friend class AsyncApp;

private:
    EntityId next_entity_id();
    std::weak_ptr<detail::AppState> weak_state() const;
    void set_global_raw(const void* key, std::shared_ptr<void> value);
    void* global_raw(const void* key) const;

    detail::AppState* m_state;
};

template <class T> class Entity {
public:
    using ValueType = T;
    EntityId entity_id() const { return m_cell->id; }
    WeakEntity<T> downgrade() const { return WeakEntity<T>(m_cell); }
    /// Reading records the entity for the drawing window's invalidation.
    const T& read(const App& app) const
    {
        app.record_read(m_cell->id);
        return *m_cell->value;
    }
    template <class F> decltype(auto) update(App& app, F&& function) const
    {
        detail::UpdateScope scope(app, *m_cell);
        Context<T> cx(app, m_cell);
        return std::invoke(function, *m_cell->value, cx);
    }
    AnyEntity into_any() const { return AnyEntity(m_cell); }
    bool operator==(const Entity& other) const { return m_cell == other.m_cell; }

private:
    friend class App;
    template <class> friend class WeakEntity;
    template <class> friend class Context;
    explicit Entity(std::shared_ptr<detail::EntityCell<T>> cell)
        : m_cell(std::move(cell))
    {
    }
    std::shared_ptr<detail::EntityCell<T>> m_cell;
};

template <class T> class WeakEntity {
public:
    WeakEntity() = default;
    std::optional<Entity<T>> upgrade() const
    {
        if (auto cell = m_cell.lock())
            return Entity<T>(std::move(cell));
        return std::nullopt;
    }
    EntityId entity_id() const { return m_id; }
    /// F(T&, Context<T>&); fails with "entity released".
    template <class F> auto update(App& app, F&& function) const
    {
        using R = detail::CallResult<F, T&, Context<T>&>;
        auto entity = upgrade();
        if (!entity)
            return R(Error(ENTITY_RELEASED));
        return entity->update(
            app, [&](T& value, Context<T>& cx) { return detail::call_into_result(function, value, cx); });
    }
    /// Also fails with "app is quitting"; defined with the executors.
    template <class F> auto update(const AsyncApp& cx, F&& function) const;
    /// F(T&, Window&, Context<T>&) in the window that last drew this entity.
    template <class F> auto update_in_window(App& app, F&& function) const;
    /// F(T&, Window&, Context<T>&) in the task's window; also fails with "window not found" and "app is
    /// quitting". Defined with windows.
    template <class F> auto update_in(const AsyncWindowContext& cx, F&& function) const;

private:
    template <class> friend class Entity;
    template <class> friend class Context;
    explicit WeakEntity(const std::shared_ptr<detail::EntityCell<T>>& cell)
        : m_cell(cell)
        , m_id(cell->id)
    {
    }
    std::weak_ptr<detail::EntityCell<T>> m_cell;
    EntityId m_id = 0;
};

template <class T> class Context : public App {
public:
    Context(App& app, const std::shared_ptr<detail::EntityCell<T>>& cell)
        : App(app)
        , m_cell(cell)
    {
    }

    void notify() { App::notify(m_cell->id); }
    template <class E> void emit(E event)
    {
        static_assert(std::is_base_of_v<EventEmitter<E>, T>, "the entity does not declare EventEmitter<E>");
        queue_emit(m_cell->id, detail::type_key<E>(), std::make_shared<const E>(std::move(event)));
    }
    Entity<T> entity() const { return Entity<T>(m_cell); }
    WeakEntity<T> weak_entity() const { return WeakEntity<T>(m_cell); }

    /// Adapts F(T&, const E&, Window&, Context<T>&) to an element handler (const E&, Window&, App&).
    template <class F> auto listener(F&& function) const
    {
        return [weak = weak_entity(), function = std::forward<F>(function)](
                   const auto& event, Window& window, App& app) mutable {
            if (auto entity = weak.upgrade())
                entity->update(
                    app, [&](T& value, Context<T>& cx) { std::invoke(function, value, event, window, cx); });
        };
    }
    /// Adapts F(T&, Args..., Window&, Context<T>&) to (Args..., Window&, App&) returning F's result.
    template <class F> auto processor(F&& function) const
    {
        return [weak = weak_entity(), function = std::forward<F>(function)](auto&&... args) mutable {
            return call_processor(weak, function, std::forward<decltype(args)>(args)...);
        };
    }

    /// F(T&, Entity<U>, Context<T>&) after every notify of `other`.
    template <class U, class F> Subscription observe(const Entity<U>& other, F&& function)
    {
        return add_observer(other.entity_id(),
            [self = weak_entity(), target = other.downgrade(), function = std::forward<F>(function)](
                App& app) mutable {
                auto entity = self.upgrade();
                auto observed = target.upgrade();
                if (!entity || !observed)
                    return false;
                entity->update(
                    app, [&](T& value, Context<T>& cx) { std::invoke(function, value, *observed, cx); });
                return true;
            });
    }
    /// F(T&, Entity<U>, const E&, Context<T>&) for every E that `other` emits.
    template <class E, class U, class F> Subscription subscribe(const Entity<U>& other, F&& function)
    {
        return add_subscriber(other.entity_id(), detail::type_key<E>(),
            [self = weak_entity(), target = other.downgrade(), function = std::forward<F>(function)](
                const void* event, App& app) mutable {
                auto entity = self.upgrade();
                auto emitter = target.upgrade();
                if (!entity || !emitter)
                    return false;
                entity->update(app, [&](T& value, Context<T>& cx) {
                    std::invoke(function, value, *emitter, *static_cast<const E*>(event), cx);
                });
                return true;
            });
    }

    /// F(T&, App&), once, when the last strong handle is dropped: after the update or effect that
    /// dropped it, before the state is destroyed. Dropping the subscription cancels it.
    template <class F> Subscription on_release(F&& function)
    {
        uint64_t key = ++m_cell->last_release_key;
        m_cell->release_callbacks.emplace_back(key, UniqueFn<void(T&, App&)>(std::forward<F>(function)));
        return Subscription([cell = std::weak_ptr<detail::EntityCell<T>>(m_cell), key] {
            if (auto locked = cell.lock())
                std::erase_if(
                    locked->release_callbacks, [&](const auto& entry) { return entry.first == key; });
        });
    }

    /// F(WeakEntity<T>, AsyncApp) -> Task<R>; defined with the executors.
    template <class F> auto spawn(F&& function);
    /// F(WeakEntity<T>, AsyncWindowContext&) -> Task<R>, the context bound to `window`; defined with
    /// windows.
    template <class F> auto spawn_in(Window& window, F&& function);

    // Window-scoped observers and subscriptions; defined with the window. Each ends when its
    // Subscription drops, and is not called again once this entity (or the window) is gone.
    /// F(T&, Window&, Context<T>&) after the window moves, resizes or changes scale.
    Subscription observe_window_bounds(Window& window, UniqueFn<void(T&, Window&, Context<T>&)> callback);
    /// F(T&, Window&, Context<T>&) when the window becomes active or inactive.
    Subscription observe_window_activation(Window& window, UniqueFn<void(T&, Window&, Context<T>&)> callback);
    /// F(T&, Window&, Context<T>&) when `handle` gains focus, loses it, or focus enters or leaves its
    /// element (and what is inside it), as reported after each effect flush and frame.
    Subscription on_focus(
        const FocusHandle& handle, Window& window, UniqueFn<void(T&, Window&, Context<T>&)> callback);
    Subscription on_blur(
        const FocusHandle& handle, Window& window, UniqueFn<void(T&, Window&, Context<T>&)> callback);
    Subscription on_focus_in(
        const FocusHandle& handle, Window& window, UniqueFn<void(T&, Window&, Context<T>&)> callback);
    Subscription on_focus_out(
        const FocusHandle& handle, Window& window, UniqueFn<void(T&, Window&, Context<T>&)> callback);
    /// F(T&, Entity<U>, const E&, Window&, Context<T>&) for every E that `other` emits while `window` is
    /// open.
    template <class E, class U, class F>
    Subscription subscribe_in(const Entity<U>& other, Window& window, F&& function);

private:
    template <class W, class F, class... Args>
    static auto call_processor(W& weak, F& function, Args&&... args)
    {
        auto entity = weak.upgrade();
        assert(entity && "processor of a released view");
        auto tuple = std::forward_as_tuple(std::forward<Args>(args)...);
        constexpr size_t N = sizeof...(Args);
        return [&]<size_t... I>(std::index_sequence<I...>)
        {
            Window& window = std::get<N - 2>(tuple);
            App& app = std::get<N - 1>(tuple);
            return entity->update(app, [&](T& value, Context<T>& cx) {
                return std::invoke(function, value, std::get<I>(tuple)..., window, cx);
            });
        }
        (std::make_index_sequence<N - 2>());
    }

    const std::shared_ptr<detail::EntityCell<T>>& m_cell;
};

template <class T, class F> Entity<T> App::new_entity(F&& build)
{
    std::shared_ptr<detail::EntityCell<T>> cell(new detail::EntityCell<T>(), &detail::release_entity);
    cell->id = next_entity_id();
    cell->app = weak_state();
    {
        detail::UpdateScope scope(*this, *cell);
        Context<T> cx(*this, cell);
        cell->value.emplace(std::invoke(build, cx));
    }
    return Entity<T>(std::move(cell));
}

} // namespace gui
