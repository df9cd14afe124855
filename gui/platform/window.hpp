// A window: its frame pipeline, the paint API used by elements and canvases, and mouse dispatch.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/executor.hpp"
#include "gui/element/element.hpp"
#include "gui/input/events.hpp"
#include "gui/input/focus.hpp"
#include "gui/input/input_handler.hpp"
#include "gui/input/keymap.hpp"
#include "gui/input/listener.hpp"
#include "gui/paint/discs.hpp"
#include "gui/paint/primitives.hpp"
#include "gui/text/shaped_line.hpp"
#include "gui/text/text_style.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class QImage;
class QPainter;

namespace gui {

struct WindowBounds {
    enum class State { Windowed, Maximized, Fullscreen };
    State state = State::Windowed;
    Bounds restore { {}, { 1280, 720 } };
};

/// Off, texts are drawn afresh each frame instead of copied from the pixels they made over the same
/// opaque colour before (tests compare the two).
void keep_text_pixels(bool on);

/// Normal: an ordinary window. Floating: kept above ordinary windows. PopUp: a frameless tool window
/// that never takes focus (an overlay).
enum class WindowKind { Normal, Floating, PopUp };
enum class WindowBackground { Opaque, Transparent, Blurred };

struct WindowOptions {
    std::string title;
    /// Where it opens, in the global desktop space; `state` Maximized or Fullscreen opens it so, and
    /// `restore` is where it returns to.
    WindowBounds bounds;
    /// The display it opens on; none: the window system's choice.
    std::optional<DisplayId> display;
    std::optional<Size> min_size;
    bool system_titlebar = false; // false: frameless, the view draws its own title bar
    WindowKind kind = WindowKind::Normal;
    /// false: showing it does not take focus from the active window.
    bool focus = true;
    bool show = true, movable = true, resizable = true, minimizable = true;
    /// Transparent: what the view leaves unpainted shows what lies beneath (needs a compositor).
    WindowBackground background = WindowBackground::Opaque;
};

/// Frame pacing: at most one frame per interval.
inline constexpr std::chrono::nanoseconds FRAME_INTERVAL { 16'666'667 };
/// How long an area may wait for an expected frame (Window::refresh_area_joining): three frames, the
/// widest gap between the steps of an animation that takes every third frame; and how long past that
/// frame it still waits for it.
inline constexpr std::chrono::nanoseconds JOIN_WAIT = 3 * FRAME_INTERVAL;
inline constexpr std::chrono::nanoseconds JOIN_SLACK { 4'000'000 };
/// How late a frame may start and still keep the cadence of the instant it was due.
inline constexpr std::chrono::nanoseconds FRAME_SLACK { 4'000'000 };
/// The band along a frameless window's edges that resizes it.
inline constexpr float RESIZE_ZONE = 6;

/// One element with an id as the last frame painted it (harness and inspector).
struct ElementRecord {
    std::string global_id; // "root.composer.chat-send"
    std::string id; // the last id: "chat-send"
    Bounds bounds; // window coordinates
    Size content_size;
    Background background = TRANSPARENT_BLACK;
    Color border_color;
    Color text_color;
    float opacity = 1;
    std::optional<CursorStyle> cursor;
    std::string text; // the text leaves inside, joined, but not those inside an inner element with an id
    std::optional<HitboxId> hitbox;
    int role = 0;
    std::string label;
    std::string description;
    std::string keyshortcuts;
    size_t subtree_end = 0; // this record and those of the elements inside it end before this index
};
/// Where the last frame's time went (steady clock).
struct FrameTimings {
    std::chrono::nanoseconds build {}; // render and request layout
    std::chrono::nanoseconds layout {}; // the flex engine
    std::chrono::nanoseconds prepaint {}; // prepaint, deferred layers, hit test
    std::chrono::nanoseconds paint {}; // paint and commit
};

struct TextRecord {
    std::string text;
    Bounds bounds;
    bool truncated = false; // cut off by an ellipsis or a line clamp
    std::optional<size_t> element; // the record of the innermost element with an id around it
    bool input_line = false; // a line of a text input: joined to the one before by a line feed
    size_t after = 0; // how many records the frame had when it was painted: its place among them
    size_t lines = 1; // laid out in its box
    float width = 0; // of its widest line
};

/// Builds a tooltip's content when it shows.
using TooltipBuilder = std::function<AnyElement(Window&, App&)>;
/// The window tooltip of one frame: its top centre 4 px below `anchor`, kept 8 px inside the window. It
/// shows without delay and wins over a hover tooltip; `check` runs when the frame shows it and after
/// every input event until the next frame, and a false hides it.
struct TooltipRequest {
    Point anchor;
    TooltipBuilder build;
    UniqueFn<bool(Window&, App&)> check;
};

namespace detail {
struct WindowImpl;
class PlatformWindow;
enum class MouseEventType : uint8_t { Down, Up, Move, Exit, Scroll, Pinch };
template <class E> constexpr MouseEventType mouse_event_type();
template <> constexpr MouseEventType mouse_event_type<MouseDownEvent>()
{
    return MouseEventType::Down;
}
template <> constexpr MouseEventType mouse_event_type<MouseUpEvent>()
{
    return MouseEventType::Up;
}
template <> constexpr MouseEventType mouse_event_type<MouseMoveEvent>()
{
    return MouseEventType::Move;
}
template <> constexpr MouseEventType mouse_event_type<MouseExitEvent>()
{
    return MouseEventType::Exit;
}
template <> constexpr MouseEventType mouse_event_type<ScrollWheelEvent>()
{
    return MouseEventType::Scroll;
}
template <> constexpr MouseEventType mouse_event_type<PinchEvent>()
{
    return MouseEventType::Pinch;
}
using MouseThunk = void (*)(void* target, const void* event, MouseEventType, DispatchPhase, Window&, App&);
} // namespace detail

class Window {
public:
    Window(detail::AppState& app, WindowId id, const WindowOptions& options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    WindowId id() const;
    Size viewport_size() const;
    float scale_factor() const;
    float rem_size() const { return REM_SIZE; }
    /// Where the window is now, in the global desktop space.
    Bounds bounds() const;
    /// Its state, and the bounds it has as a normal window: while maximised or full screen, those it
    /// returns to.
    WindowBounds window_bounds() const;
    /// The display it is on; none when the window system does not say.
    std::optional<DisplayInfo> display(const App& app) const;
    bool is_window_active() const;
    bool is_exposed() const;
    bool is_minimized() const;
    const WindowOptions& options() const;

    void activate_window();
    void minimize_window();
    /// Un-minimises the window without activating it: the window manager decides about the focus.
    void restore_window();
    void zoom_window();
    void toggle_fullscreen();
    void resize(Size size);
    /// Moves and sizes the window as a normal window (leaving maximised or full screen), onto `display`
    /// when given.
    void set_bounds(Bounds bounds, std::optional<DisplayId> display = std::nullopt);
    /// Changes what kind of window it is; a shown window is shown again as the new kind.
    void set_kind(WindowKind kind);
    void set_window_title(std::string_view title);
    void start_window_move();
    void start_window_resize(ResizeEdge edge);
    /// Toggles maximise, as a double-click on a title bar does.
    void titlebar_double_click();
    /// Closes the window without asking `on_should_close`: it hides at once and leaves the application
    /// when control returns to the event loop.
    void remove_window();
    /// Removed (by `remove_window`, or a close the handler allowed), and gone once control returns to the
    /// event loop.
    bool is_closing() const;
    /// Asked when the user closes the window; false keeps it open.
    void on_should_close(UniqueFn<bool(Window&, App&)> handler);
    /// Runs after a move, resize or scale change, once the update that caused it has ended.
    Subscription observe_bounds(UniqueFn<void(Window&, App&)> callback);
    /// Runs when the window becomes active or inactive, once the update that caused it has ended.
    Subscription observe_activation(UniqueFn<void(Window&, App&)> callback);
    /// As above, kept only while the callback returns true (contexts drop theirs with the entity).
    Subscription add_bounds_observer(UniqueFn<bool(Window&, App&)> callback);
    Subscription add_activation_observer(UniqueFn<bool(Window&, App&)> callback);

    /// Draws the next frame (no sooner than one interval after the last).
    void refresh();
    /// Draws the next frame like `refresh`, repainting only `area` (window coordinates): for a view that
    /// knows that nothing else it shows has changed. Any `refresh` before that frame makes it whole. Areas
    /// asked for the same frame (here or by `refresh_canvas`) that leave a tenth of the box around them
    /// out are repainted each alone, built or replayed, and what lies between them keeps its pixels.
    void refresh_area(Bounds area);
    /// Like `refresh_area` for the canvas kept under `key` (see `keep_canvas`), when only what it shows in
    /// `area` changed. When nothing but kept canvases asked for the frame, it builds no element tree and
    /// lays nothing out: if the last frame painted nothing over the canvas in `area` and it is opaque, it
    /// repaints the canvas alone; otherwise it paints the last built tree again within the area, as that
    /// frame painted it, the kept canvases reading afresh; every other canvas there paints again from the
    /// state its last prepaint made, so its paint must not use that state up. Input goes on meeting that
    /// frame's hitboxes.
    void refresh_canvas(uint64_t key, Bounds area);
    /// An animation of this window will ask for its next frame at `at` (its own timer's instant).
    void expect_frame(Instant at);
    /// Like `refresh_area`, for an area that may wait for the frame an animation said it will ask for
    /// (`expect_frame`) when that comes within three frames: the two then go out as one frame instead of
    /// two. Anything else that asks for a frame meanwhile takes the area with it; if the animation asks
    /// for none, the area goes out a little after the instant it gave.
    void refresh_area_joining(Bounds area);
    /// `refresh_canvas(key, area)` that may wait, as `refresh_area_joining` does, for the animation's frame.
    void refresh_canvas_joining(uint64_t key, Bounds area);
    /// Like `refresh_canvas(key, area)`, when what the canvas paints before its ground mark is also what
    /// it kept as `ground` (see `keep_ground`): a replay for it alone puts the kept pixels back in `area`
    /// and paints nothing of what lies beneath the canvas.
    void refresh_canvas(uint64_t key, Bounds area, uint64_t ground);
    /// From a canvas's paint: it paints again from what it reads itself (its prepaint and paint run once
    /// more, with the place, transform and clip of this frame), so `refresh_canvas(key, ...)` needs no
    /// new tree. `opaque`: it painted every pixel of its bounds opaquely (D).
    void keep_canvas(uint64_t key, bool opaque = true);
    /// From a kept canvas's paint, after `keep_canvas` (D): what its bounds show so far within `within`
    /// (window coordinates), the tree beneath and what the canvas painted until now, is its ground
    /// `ground`, kept as device pixels until something beneath repaints there.
    void keep_ground(uint64_t ground, Bounds within);
    /// From a canvas's paint (D): this frame put back its kept ground, so what it paints before its mark
    /// shows already.
    bool ground_restored() const;
    /// Frames that repainted kept canvases alone, and frames that painted the last built tree again.
    uint64_t canvas_frames() const;
    uint64_t replay_frames() const;
    void request_animation_frame() { refresh(); }
    void on_next_frame(UniqueFn<void(Window&, App&)> callback);
    /// Runs after the current effect cycle, with this window.
    void defer(App& app, UniqueFn<void(Window&, App&)> callback);
    Point mouse_position() const;
    Modifiers modifiers() const;
    TextStyle text_style() const;
    /// The innermost paint scale, clamped to [1/64, 64].
    float current_scale() const;

    // Paint API: P = prepaint, D = paint.
    Hitbox insert_hitbox(Bounds bounds, HitboxBehavior behavior = HitboxBehavior::Normal); // P
    /// A promise that the element being prepainted paints every pixel of `local` opaquely: its ancestors
    /// leave out their own fills and borders there (P).
    void cover(Bounds local);
    void request_tooltip(TooltipRequest request); // P
    bool is_hitbox_hovered(HitboxId id) const;
    void set_cursor_style(CursorStyle style, const Hitbox& hitbox); // D
    void paint_quad(const PaintQuad& quad);
    /// Square boxes each filled in one colour, in order: the pixels `paint_quad` gives each, under one note
    /// of where they lie. Translucent ones on whole device pixels are blended straight into the frame's
    /// pixels where the painter allows.
    void paint_square_fills(std::span<const std::pair<Bounds, Color>> fills);
    /// `opaque_box`: the box is then filled opaquely, so no shadow under it need be drawn.
    void paint_shadows(
        Bounds bounds, Corners<float> radii, std::span<const BoxShadow> shadows, bool opaque_box = false);
    void paint_path(const Path& path, Background background);
    void paint_stroke(const Path& path, const Stroke& stroke);
    void paint_svg(
        Bounds bounds, std::string_view asset_path, Color tint, Transformation transformation = {});
    void paint_image(
        Bounds bounds, const QImage& image, Corners<float> radii = {}, ObjectFit fit = ObjectFit::Fill);
    /// Rasterised in software, straight into the frame's pixels where the painter allows, else through
    /// scratch strips.
    void paint_discs(std::span<const Disc> discs);
    /// Antialiased lines of `width` (logical pixels) in `colour`, each blended on its own: what the painter
    /// strokes with a flat-capped pen of that width, anywhere within the content mask. Lines no wider than a
    /// device pixel are blended straight into the frame's pixels where the painter allows.
    void paint_hairlines(std::span<const std::pair<Point, Point>> lines, Color colour, float width);
    /// Whether `paint_discs` would now blend straight into the frame's pixels.
    bool paints_discs_straight();
    /// `paint_image` of an opaque (RGB32) image that lands one pixel per device pixel, then `paint_discs`
    /// over it, the same pixels in one pass that blends the discs into rows as they are copied in; false,
    /// painting nothing, when the discs would not blend straight into the frame or the image would not be a
    /// plain copy.
    ///
    /// `ground` names what `image` holds (nonzero, never reused for other pixels): a paint of the same
    /// ground at the same place as the last one copies it back only where the window cannot vouch that its
    /// pixels still hold it (where that paint's discs went and whatever painted there since), and all of
    /// it whenever it cannot vouch at all (a new surface, size or scale, an exposure, a transparent window).
    ///
    /// The first `steady` discs are likely to come again in the next frame at the same places.
    bool paint_image_under_discs(Bounds bounds, const QImage& image, std::span<const Disc> discs,
        uint64_t ground = 0, size_t steady = 0);
    /// Tells that ground `ground` holds what `replaced` held but within `changed` (device pixels): where the
    /// window vouches for `replaced`, it goes on vouching for `ground`, but for `changed`.
    void replace_ground(uint64_t replaced, uint64_t ground, std::span<const detail::PixelRect> changed);
    /// Blends `discs` into `image` (32-bit, premultiplied or opaque), whose first pixel is this window's
    /// device pixel (`left`, `top`), as `paint_discs` blends them straight into the frame, within the
    /// content mask but not the frame's area: pixels kept for later frames.
    void paint_discs_into(QImage& image, int left, int top, std::span<const Disc> discs);
    void paint_text(Point origin, const ShapedLine& line, const LinePaint& paint = {});
    void paint_text_layout(Point origin, const TextLayout& layout, const TextStyle& style);
    template <class F> void with_content_mask(std::optional<Bounds> mask, F&& function)
    {
        if (!mask)
            return (void)function();
        push_content_mask(*mask);
        function();
        pop_content_mask();
    }
    template <class F> void with_transform(Transform transform, F&& function)
    {
        push_transform(transform);
        function();
        pop_transform();
    }
    template <class F> void with_element_opacity(float opacity, F&& function)
    {
        float previous = push_opacity(opacity);
        function();
        pop_opacity(previous);
    }
    template <class F> void paint_layer(Bounds bounds, F&& function) { with_content_mask(bounds, function); }
    /// Paints what `function` paints, all within `local`, through the pixels kept under `key` (see
    /// Div::kept_layer): painted afresh when the key is new or what they were painted under changed (scale,
    /// opacity, the place within a device pixel, the hover of hitboxes `inside`, the press or the focus),
    /// else composited as they are while `function` runs only for what it registers for input (D).
    template <class F>
    void with_kept_layer(uint64_t key, Bounds local, std::pair<HitboxId, HitboxId> inside, F&& function)
    {
        paint_kept_layer(
            key, local, inside, [](void* context) { (*static_cast<std::remove_reference_t<F>*>(context))(); },
            static_cast<void*>(&function));
    }
    /// Layers painted afresh so far.
    uint64_t layers_painted() const;
    /// From the paint of an element inside a kept layer: it paints over the layer's pixels once they are
    /// composited, as it stands now (transform, masks, opacity), so that what it shows may move while the
    /// layer holds. True when it is not to paint now. Nothing painted after it within the layer may
    /// overlap it (D).
    bool defer_over_layer(Element& element, App& app);
    /// A listener for this frame's events; runs in both phases, in paint order.
    template <class E> void on_mouse_event(UniqueFn<void(const E&, DispatchPhase, Window&, App&)> listener)
    {
        auto* stored = current_arena().make<UniqueFn<void(const E&, DispatchPhase, Window&, App&)>>(
            std::move(listener));
        add_mouse_listener(detail::mouse_event_type<E>(), stored,
            [](void* target, const void* event, detail::MouseEventType, DispatchPhase phase, Window& window,
                App& app) {
                (*static_cast<UniqueFn<void(const E&, DispatchPhase, Window&, App&)>*>(target))(
                    *static_cast<const E*>(event), phase, window, app);
            });
    }
    /// A key listener for this frame's events, on the element being painted; runs in both phases while
    /// that element is on the focus path (D).
    template <class E> void on_key_event(detail::WindowKeyListener<E> listener)
    {
        add_key_listener(current_arena().make<detail::WindowKeyListener<E>>(std::move(listener)));
    }
    /// The text-input client of `handle`'s element, for when it has focus (D).
    void handle_input(const FocusHandle& handle, std::shared_ptr<InputHandler> handler);
    /// The raw painter in logical pixels (D); its state is restored after the element.
    QPainter& painter();
    /// The same for a paint that stays within `local`: later paints outside it still know what lies under
    /// them (a text over one colour there keeps its pixels). Asked again with where it went, should it
    /// have gone further (D).
    QPainter& painter(Bounds local);
    /// The same painter to read its state (its transforms and clip), not to paint with: unlike `painter`,
    /// it counts as painting nothing, so the fill waiting under an opaque paint stays left out (D).
    const QPainter& painter_state();

    // Focus and keys.
    std::optional<FocusHandle> focused(const App& app) const;
    /// Takes effect at once; focus listeners hear of it after the current update.
    void focus(const FocusHandle& handle);
    void blur();
    /// Tab order over the last painted frame; wraps at both ends.
    void focus_next();
    void focus_prev();
    /// Focus last moved by keyboard (focus-visible styles apply).
    bool is_focus_visible() const;
    /// Along the focus path (capture, bubble) then the global handlers; true when a handler took it.
    bool dispatch_action(const AnyAction& action, App& app);
    /// The same path as a key press; true when something handled it.
    bool dispatch_keystroke(const Keystroke& keystroke, App& app);
    /// The bindings of `action` that hold in the current focus path, latest first.
    std::vector<KeyBinding> bindings_for_action(const AnyAction& action, const App& app) const;
    /// `callback` hears `event` for `handle` until it returns false or the subscription drops.
    Subscription add_focus_listener(
        const FocusHandle& handle, FocusEvent event, UniqueFn<bool(Window&, App&)> callback);

    // Input and frames.
    /// The single entry for input: the Qt translation and the test harness both call it.
    void dispatch_event(const PlatformInput& input, App& app);
    /// Cancels the default action of the event being dispatched (a drag area's system move); listeners
    /// after this one still run.
    void prevent_default();
    bool default_prevented() const;
    /// Draws a frame now into the window's surface (or the platform's backing store); with `area`, only
    /// that part of it, the rest keeping the last frame's pixels.
    void draw(App& app, std::optional<Bounds> area = std::nullopt);
    /// Runs the whole pipeline into `painter`, whose device has `scale` pixels per logical pixel.
    void draw_into(QPainter& painter, float scale, App& app);
    uint64_t frames_drawn() const;
    bool is_dirty() const;
    void set_exposed(bool exposed);
    void set_viewport(Size size, float scale);
    /// The window system moved the window: bounds observers run, nothing is drawn.
    void notify_moved();
    void set_active(bool active);
    /// Element records of the last frame, kept while recording is on (harness, inspector).
    void set_recording(bool on);
    const std::vector<ElementRecord>& element_records() const;
    const std::vector<TextRecord>& text_records() const;
    std::optional<CursorStyle> current_cursor() const;
    const FrameTimings& last_frame_timings() const;
    /// The part of the window the last drawn frame repainted; none: all of it.
    std::optional<Bounds> last_frame_area() const;

    // Used by elements during a frame.
    detail::WindowImpl& impl() { return *m_impl; }
    const detail::WindowImpl& impl() const { return *m_impl; }
    void add_mouse_listener(detail::MouseEventType type, void* target, detail::MouseThunk thunk);
    /// An element's listener: called for every event type; the element filters by its hitbox.
    void add_element_listener(void* target, detail::MouseThunk thunk);
    void add_key_listener(detail::WindowKeyListener<KeyDownEvent>* listener);
    void add_key_listener(detail::WindowKeyListener<KeyUpEvent>* listener);
    void add_key_listener(detail::WindowKeyListener<ModifiersChangedEvent>* listener);
    /// `clip_painter` false: the content is known to fit, so only culling and hit tests use the mask.
    void push_content_mask(Bounds mask, bool clip_painter = true);
    void pop_content_mask();
    void push_transform(Transform transform);
    void pop_transform();
    float push_opacity(float opacity);
    void pop_opacity(float previous);
    void paint_kept_layer(uint64_t key, Bounds local, std::pair<HitboxId, HitboxId> inside,
        void (*paint)(void*), void* context);
    std::optional<Bounds> content_mask() const;
    /// What a paint can change now (window coordinates): the frame's area within the innermost mask that
    /// clips the painter; none when nothing narrows it (D).
    std::optional<Bounds> paint_clip() const;
    /// Whether a paint within `area` (window coordinates) can change a pixel this frame repaints (D).
    bool frame_meets(Bounds area) const;
    const Transform& transform() const;
    void attach_platform(std::unique_ptr<detail::PlatformWindow> platform);
    /// The root of every frame; set once when the window opens.
    void set_root(UniqueFn<AnyElement(Window&, App&)> root);
    detail::PlatformWindow* platform() const;
    /// The user asked to close: runs `on_should_close`, then removes the window unless refused.
    bool request_close(App& app);

private:
    std::unique_ptr<detail::WindowImpl> m_impl;
};

template <class V> class WindowHandle {
public:
    WindowHandle(WindowId id, Entity<V> root)
        : m_id(id)
        , m_root(std::move(root))
    {
    }
    WindowId id() const { return m_id; }
    const Entity<V>& root() const { return m_root; }
    /// F(V&, Window&, Context<V>&); fails with "window not found".
    template <class F> auto update(App& app, F&& function) const
    {
        using R = detail::CallResult<F, V&, Window&, Context<V>&>;
        Window* window = app.window(m_id);
        if (!window)
            return R(Error(WINDOW_NOT_FOUND));
        return m_root.update(app,
            [&](V& view, Context<V>& cx) { return detail::call_into_result(function, view, *window, cx); });
    }

private:
    WindowId m_id;
    Entity<V> m_root;
};

namespace detail {
/// Creates a window and its platform window; the caller sets its root.
Result<Window*> open_window(AppState& app, WindowOptions options);
std::optional<WindowId> window_of_entity(const AppState& app, EntityId id);
} // namespace detail

template <class V, class F> Result<WindowHandle<V>> App::open_window(WindowOptions options, F&& build_root)
{
    auto window = detail::open_window(state(), std::move(options));
    if (!window)
        return std::move(window).error();
    Entity<V> root = build_root(**window, *this);
    (*window)->set_root([root](Window&, App&) { return AnyElement(root); });
    return WindowHandle<V>((*window)->id(), root);
}

namespace detail {
// A window observer that updates `self` with the callback, and ends itself once `self` is released.
template <class T>
auto entity_window_observer(WeakEntity<T> self, UniqueFn<void(T&, Window&, Context<T>&)> callback)
{
    return [self = std::move(self), callback = std::move(callback)](Window& target, App& app) mutable {
        auto entity = self.upgrade();
        if (!entity)
            return false;
        entity->update(app, [&](T& value, Context<T>& cx) { callback(value, target, cx); });
        return true;
    };
}
} // namespace detail

template <class T>
Subscription Context<T>::observe_window_bounds(
    Window& window, UniqueFn<void(T&, Window&, Context<T>&)> callback)
{
    return window.add_bounds_observer(detail::entity_window_observer(weak_entity(), std::move(callback)));
}

template <class T>
Subscription Context<T>::observe_window_activation(
    Window& window, UniqueFn<void(T&, Window&, Context<T>&)> callback)
{
    return window.add_activation_observer(detail::entity_window_observer(weak_entity(), std::move(callback)));
}

template <class T>
template <class E, class U, class F>
Subscription Context<T>::subscribe_in(const Entity<U>& other, Window& window, F&& function)
{
    return add_subscriber(other.entity_id(), detail::type_key<E>(),
        [self = weak_entity(), target = other.downgrade(), window_id = window.id(),
            function = std::forward<F>(function)](const void* event, App& app) mutable {
            auto entity = self.upgrade();
            auto emitter = target.upgrade();
            Window* in = app.window(window_id);
            if (!entity || !emitter || !in)
                return false;
            entity->update(app, [&](T& value, Context<T>& cx) {
                std::invoke(function, value, *emitter, *static_cast<const E*>(event), *in, cx);
            });
            return true;
        });
}

template <class T> template <class F> auto WeakEntity<T>::update_in_window(App& app, F&& function) const
{
    using R = detail::CallResult<F, T&, Window&, Context<T>&>;
    auto entity = upgrade();
    if (!entity)
        return R(Error(ENTITY_RELEASED));
    auto window_id = detail::window_of_entity(app.state(), m_id);
    if (!window_id)
        return R(Error(ENTITY_HAS_NO_WINDOW));
    Window* window = app.window(*window_id);
    if (!window)
        return R(Error(WINDOW_NOT_FOUND));
    return entity->update(app,
        [&](T& value, Context<T>& cx) { return detail::call_into_result(function, value, *window, cx); });
}

template <class T>
template <class F>
auto WeakEntity<T>::update_in(const AsyncWindowContext& cx, F&& function) const
{
    using R = detail::CallResult<F, T&, Window&, Context<T>&>;
    std::optional<App> app = cx.lock();
    if (!app)
        return R(Error(APP_IS_QUITTING));
    auto entity = upgrade();
    if (!entity)
        return R(Error(ENTITY_RELEASED));
    Window* window = app->window(cx.window_id());
    if (!window)
        return R(Error(WINDOW_NOT_FOUND));
    return entity->update(*app,
        [&](T& value, Context<T>& ecx) { return detail::call_into_result(function, value, *window, ecx); });
}

template <class T>
Subscription Context<T>::on_focus(
    const FocusHandle& handle, Window& window, UniqueFn<void(T&, Window&, Context<T>&)> callback)
{
    return window.add_focus_listener(
        handle, FocusEvent::Focus, detail::entity_window_observer(weak_entity(), std::move(callback)));
}
template <class T>
Subscription Context<T>::on_blur(
    const FocusHandle& handle, Window& window, UniqueFn<void(T&, Window&, Context<T>&)> callback)
{
    return window.add_focus_listener(
        handle, FocusEvent::Blur, detail::entity_window_observer(weak_entity(), std::move(callback)));
}
template <class T>
Subscription Context<T>::on_focus_in(
    const FocusHandle& handle, Window& window, UniqueFn<void(T&, Window&, Context<T>&)> callback)
{
    return window.add_focus_listener(
        handle, FocusEvent::FocusIn, detail::entity_window_observer(weak_entity(), std::move(callback)));
}
template <class T>
Subscription Context<T>::on_focus_out(
    const FocusHandle& handle, Window& window, UniqueFn<void(T&, Window&, Context<T>&)> callback)
{
    return window.add_focus_listener(
        handle, FocusEvent::FocusOut, detail::entity_window_observer(weak_entity(), std::move(callback)));
}

template <class A> void App::on_action(UniqueFn<void(const A&, App&)> handler)
{
    add_global_action_handler(AnyAction::of<A>(),
        [handler = std::move(handler)](const AnyAction&, App& app) mutable { handler(A {}, app); });
}

template <class T> template <class F> auto Context<T>::spawn_in(Window& window, F&& function)
{
    using Fn = std::decay_t<F>;
    using TaskType = std::invoke_result_t<Fn&, WeakEntity<T>, AsyncWindowContext&>;
    return detail::keep_callable_alive<TaskType>(std::make_shared<Fn>(std::forward<F>(function)),
        weak_entity(), AsyncWindowContext(to_async(), window.id()));
}

} // namespace gui
