// div(): the box element with styles, children, listeners and state styles.
#pragma once

#include "gui/core/element_id.hpp"
#include "gui/core/unique_fn.hpp"
#include "gui/element/element.hpp"
#include "gui/element/scroll_handle.hpp"
#include "gui/element/style.hpp"
#include "gui/input/action.hpp"
#include "gui/input/dispatch_detail.hpp"
#include "gui/input/events.hpp"
#include "gui/input/focus.hpp"
#include "gui/input/listener.hpp"
#include "gui/platform/window.hpp"

#include <memory>
#include <source_location>
#include <variant>

namespace gui {

/// Off, opaque layers (Div::kept_opaque_layer) paint their boxes every frame instead of copying the pixels
/// they kept (tests compare the two).
void keep_opaque_layers(bool on);

enum class Role {
    None,
    Button,
    Tab,
    TabList,
    TabPanel,
    Image,
    Status,
    Alert,
    AlertDialog,
    Dialog,
    Group,
    List,
    ListItem,
    Note,
    Region,
    Toolbar,
    Search,
    Article,
    Paragraph,
    Switch,
    TextInput,
};

/// Accessibility facts stored now, exported to assistive technology later.
struct Accessibility {
    Role role = Role::None;
    std::optional<SharedString> label, description, keyshortcuts;
    std::optional<bool> selected, expanded, checked, disabled, hidden;
};

namespace detail {

enum class MouseEventType : uint8_t;

using MouseListener = std::variant<Listener<MouseDownEvent>, Listener<MouseUpEvent>, Listener<MouseMoveEvent>,
    Listener<ScrollWheelEvent>>;

struct GroupStyle {
    SharedString group;
    Style* style;
};

class DivElement final : public Element {
public:
    explicit DivElement(std::source_location location);
    layout::NodeId request_layout(Window& window, App& app) override;
    void prepaint(Point parent_origin, Window& window, App& app) override;
    void paint(Window& window, App& app) override;
    bool paints_as_placed() const override { return true; }

    StyleData style;
    ArenaVector<AnyElement> children;
    std::optional<ElementId> id;
    std::optional<SharedString> group;
    Style* hover_style = nullptr;
    Style* active_style = nullptr;
    Style* focus_style = nullptr;
    Style* in_focus_style = nullptr;
    Style* focus_visible_style = nullptr;
    ArenaVector<GroupStyle> group_hover_styles;
    ArenaVector<GroupStyle> group_active_styles;
    ArenaVector<MouseListener> mouse_listeners;
    ArenaVector<KeyListener> key_listeners; // element key listeners and action listeners
    FocusHandle* focus_handle = nullptr;
    struct KeyedFocus {
        int tab_index = 0;
        bool tab_stop = true;
    };
    std::optional<KeyedFocus> keyed_focus; // the handle is looked up under the id at layout
    UniqueFn<void(const ClickEvent&, Window&, App&)>* click_handler = nullptr;
    UniqueFn<void(bool, Window&, App&)>* hover_handler = nullptr;
    UniqueFn<void(Bounds, Window&, App&)>* measure_callback = nullptr;
    const TooltipBuilder* tooltip = nullptr;
    std::optional<ScrollHandle> scroll_handle;
    Transform transform; // local to window, from prepaint
    ArenaVector<std::optional<HitboxId>> group_hover_hitboxes;
    ArenaVector<std::optional<HitboxId>> group_active_hitboxes;
    HitboxBehavior hitbox_behavior = HitboxBehavior::Normal;
    bool occludes = false;
    bool confines = false;
    std::optional<uint64_t> layer_key; // painted through a kept layer (Div::kept_layer)
    bool opaque_layer = false; // the layer only while copying it gives what painting would
    size_t reads_begin = 0, reads_end = 0; // the entities read while its subtree was built
    std::optional<WindowControlArea> control_area;
    std::optional<SharedString> key_context;
    Accessibility* accessibility = nullptr;
    std::source_location location;

    // Per frame, filled by the phases.
    uint64_t global_id = 0;
    std::optional<HitboxId> hitbox;
    Point scroll_offset;
    Bounds content_mask;
    bool rows_overflow = false; // children placed after layout (list rows) reach beyond the box
    TextStyle text_style;
    size_t record_index = SIZE_MAX;
    uint32_t dispatch_node = NO_INDEX;
    size_t covers_begin = 0, covers_end = 0; // the covers its descendants promised (Window::cover)
    HitboxId hitboxes_begin = 0, hitboxes_end = 0; // the hitboxes its subtree inserted, its own first

    /// The opacity this element's own style gives in every state; 0 when a state style may change it.
    float known_opacity() const;
    /// Its own fill is one opaque colour in every state, at full opacity.
    bool fills_opaquely() const;
    /// As an opaque layer: its kept pixels are exactly what painting it now would give.
    bool copies_exactly(Window& window, const PaintStyle& paint) const;
    /// Its box as its own fill paints it.
    Bounds snapped_fill(Window& window) const;
    /// Promises what its own fill paints opaquely in every state (Window::cover): all its box, or for a
    /// rounded one the parts its corners leave whole.
    void cover_own_fill(Window& window) const;
    /// Whether covers of its descendants hide all of its box that would show, `reach` beyond it.
    bool covered(Window& window, float reach) const;

private:
    bool needs_hitbox() const;
    bool needs_dispatch_node() const;
    void prepaint_dispatch(Window& window);
    bool is_scroll_container() const;
    void update_scroll(Window& window);
    void register_paint_records(Window& window, const PaintStyle& paint);
    void record(Window& window, const PaintStyle& paint);
    void paint_styled(Window& window, App& app, const PaintStyle& paint);
    PaintStyle resolve_paint(Window& window) const;
    bool hovered(Window& window) const;
    static void handle_mouse(
        void* self, const void* event, MouseEventType type, DispatchPhase phase, Window& window, App& app);
    void handle_down(const MouseDownEvent& event, DispatchPhase phase, Window& window, App& app);
    void handle_up(const MouseUpEvent& event, DispatchPhase phase, Window& window, App& app);
    void handle_scroll(const ScrollWheelEvent& event, DispatchPhase phase, Window& window, App& app);
};

} // namespace detail

template <class E> using Handler = UniqueFn<void(const E&, Window&, App&)>;

class Div : public Styled<Div> {
public:
    explicit Div(std::source_location location = std::source_location::current());
    StyleData& style() { return m_element->style; }
    Element* into_element() const { return m_element; }

    Div& id(ElementId id);
    Div& group(SharedString name);
    Div& key_context(SharedString context);
    template <class C> Div& child(C&& element)
    {
        m_element->children.push_back(AnyElement(std::forward<C>(element)));
        return *this;
    }
    template <class R> Div& children(R&& range)
    {
        for (auto&& element : range)
            m_element->children.push_back(AnyElement(std::move(element)));
        return *this;
    }

    // State styles; F is void(Style&).
    template <class F> Div& hover(F&& function) { return refine(m_element->hover_style, function); }
    template <class F> Div& active(F&& function) { return refine(m_element->active_style, function); }
    /// While this element's focus handle has focus.
    template <class F> Div& focus(F&& function) { return refine(m_element->focus_style, function); }
    /// While this element or one inside it has focus.
    template <class F> Div& in_focus(F&& function) { return refine(m_element->in_focus_style, function); }
    /// While this element has focus that the keyboard moved there.
    template <class F> Div& focus_visible(F&& function)
    {
        return refine(m_element->focus_visible_style, function);
    }
    template <class F> Div& group_hover(SharedString name, F&& function)
    {
        m_element->group_hover_styles.push_back({ std::move(name), make_style(function) });
        return *this;
    }
    template <class F> Div& group_active(SharedString name, F&& function)
    {
        m_element->group_active_styles.push_back({ std::move(name), make_style(function) });
        return *this;
    }

    // Listeners; handlers are F(const E&, Window&, App&).
    Div& on_mouse_down(MouseButton button, Handler<MouseDownEvent> handler);
    Div& on_any_mouse_down(Handler<MouseDownEvent> handler);
    Div& capture_any_mouse_down(Handler<MouseDownEvent> handler);
    Div& on_mouse_up(MouseButton button, Handler<MouseUpEvent> handler);
    Div& on_any_mouse_up(Handler<MouseUpEvent> handler);
    Div& capture_any_mouse_up(Handler<MouseUpEvent> handler);
    Div& on_mouse_down_out(Handler<MouseDownEvent> handler);
    Div& on_mouse_up_out(MouseButton button, Handler<MouseUpEvent> handler);
    Div& on_mouse_move(Handler<MouseMoveEvent> handler);
    Div& on_scroll_wheel(Handler<ScrollWheelEvent> handler);
    Div& on_click(Handler<ClickEvent> handler);
    Div& on_hover(UniqueFn<void(bool, Window&, App&)> handler);

    // Keyboard: focus, key listeners (capture from the root to the focus, bubble back) and actions.
    Div& track_focus(const FocusHandle& handle);
    /// Focusable with a handle the window keeps under this element's id from frame to frame, for builders
    /// that hold no state of their own; needs an id. `tab_stop` false (or a negative index) leaves it out
    /// of Tab's ring, but a press still focuses it. A handle given to `track_focus` takes precedence.
    Div& focusable(int tab_index = 0, bool tab_stop = true);
    Div& on_key_down(Handler<KeyDownEvent> handler);
    Div& capture_key_down(Handler<KeyDownEvent> handler);
    Div& on_key_up(Handler<KeyUpEvent> handler);
    Div& capture_key_up(Handler<KeyUpEvent> handler);
    /// F(const A&, Window&, App&); the handler takes the action unless it calls `propagate()`.
    template <class A, class F> Div& on_action(F&& function)
    {
        return add_action(
            AnyAction::of<A>(), detail::ListenerPhase::Bubble, action_handler<A>(std::forward<F>(function)));
    }
    /// A handler for an action known at run time.
    Div& on_action(AnyAction action, detail::ActionHandler handler)
    {
        return add_action(action, detail::ListenerPhase::Bubble, std::move(handler));
    }
    /// As `on_action`, on the way from the root to the focus.
    template <class A, class F> Div& capture_action(F&& function)
    {
        return add_action(
            AnyAction::of<A>(), detail::ListenerPhase::Capture, action_handler<A>(std::forward<F>(function)));
    }
    /// Shown 500 ms after the pointer comes to rest over the element (kit::tooltip("text")).
    Div& tooltip(TooltipBuilder builder);
    Div& occlude();
    /// A promise that its bounds do not depend on what the views inside it show: with its overflow
    /// hidden, a notify of a view read only inside it repaints its bounds alone.
    Div& confine();
    /// Its pixels (and its shadows') are kept under `key` and composited again while the key holds, so a
    /// moving stage beneath repaints without painting it again. The key must change whenever what it shows
    /// changes, but for the hover of hitboxes inside it, the press and the focus, which are followed.
    Div& kept_layer(uint64_t key);
    /// Like `kept_layer`, for a box whose own fill is one opaque colour to its square corners, under an
    /// opaque border or none, that paints nothing outside that fill as it lies snapped to device pixels.
    /// Its pixels are kept only at full opacity, where the fill covers whole device pixels: every pixel
    /// kept is then opaque, and copying it shows exactly what painting the box again would. Otherwise it
    /// paints as it is.
    Div& kept_opaque_layer(uint64_t key);
    Div& block_mouse_except_scroll();
    Div& track_scroll(ScrollHandle handle);
    Div& window_control_area(WindowControlArea area);

    // Accessibility, stored for later export.
    Div& role(Role role);
    Div& aria_label(SharedString label);
    Div& aria_description(SharedString description);
    Div& aria_selected(bool value);
    Div& aria_expanded(bool value);
    Div& aria_checked(bool value);
    Div& aria_disabled(bool value);
    Div& aria_hidden(bool value);
    Div& aria_keyshortcuts(SharedString shortcuts);

    detail::DivElement& element() const { return *m_element; }

private:
    friend Div measure_layer(UniqueFn<void(Bounds, Window&, App&)>, std::source_location);
    template <class F> Style* make_style(F& function)
    {
        Style* style = current_arena().make<Style>();
        function(*style);
        return style;
    }
    template <class F> Div& refine(Style*& slot, F& function)
    {
        if (!slot)
            slot = current_arena().make<Style>();
        function(*slot);
        return *this;
    }
    template <class E>
    Div& add_mouse(detail::ListenerPhase phase, std::optional<MouseButton> button, Handler<E> handler);
    template <class E> Div& add_key(detail::ListenerPhase phase, Handler<E> handler);
    template <class A, class F> static detail::ActionHandler action_handler(F&& function)
    {
        return [function = std::forward<F>(function)](
                   const AnyAction&, Window& window, App& app) mutable { function(A {}, window, app); };
    }
    Div& add_action(AnyAction action, detail::ListenerPhase phase, detail::ActionHandler handler);
    Accessibility& accessibility();

    detail::DivElement* m_element;
};

Div div(std::source_location location = std::source_location::current());
/// An invisible absolute layer (inset 0) that reports its parent's bounds in prepaint.
Div measure_layer(UniqueFn<void(Bounds, Window&, App&)> callback,
    std::source_location location = std::source_location::current());

} // namespace gui
