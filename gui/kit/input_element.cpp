// The elements of an input: the field's box with its keys and pointer handling, and the text area that
// lays out, scrolls and paints the text, selection, composition and caret.
#include "gui/kit/input.hpp"

#include "gui/kit/input_detail.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/text/text_system.hpp"

#include <algorithm>
#include <cmath>

namespace palette = gui::kit::palette;

namespace gui::kit {

namespace {

// Also counted in the single-line scroll range, so that a caret after the last character still
// fits in the view.
constexpr float CARET_WIDTH = 1.5f;
constexpr float COMPOSITION_UNDERLINE = 1;

/// The text area: as wide as its parent gives, as tall as its rows.
class InputTextElement final : public Element {
public:
    explicit InputTextElement(Entity<InputState> state)
        : m_state(std::move(state))
    {
    }

    layout::NodeId request_layout(Window& window, App& app) override
    {
        // Fetched here and used again by prepaint and paint, which therefore must follow this
        // call. The state holds its Impl by pointer and m_state holds the state, so the address
        // stays good in between.
        m_input = &m_state.read(app).impl();
        TextSystem* system = &app.text_system();
        layout::Style style;
        style.flex_grow = 1;
        // Lets the flex layout shrink the area below its content's width; long text then scrolls
        // instead of widening the field.
        style.min_size.width = px(0);
        const InputState::Impl* input = m_input;
        // Measuring is also what brings the cached layout up to date with the text, which later
        // phases rely on. A single line passes no width and so does not wrap.
        node = window.impl().tree.add_leaf(style, [input, system](const layout::MeasureInput& measure) {
            std::optional<float> width = measure.known_width;
            if (!width && measure.available.width.kind == layout::AvailableSpace::Kind::Definite)
                width = measure.available.width.value;
            // Only a definite width lays the text out: min- and max-content passes would re-wrap it all.
            if (width || !input->multi_line)
                input->layout.update(
                    *system, input->shown(), input->text_style(), input->multi_line ? width : std::nullopt);
            return Size { width.value_or(0), input->viewport_height() };
        });
        return node;
    }

    void prepaint(Point parent_origin, Window& window, App&) override
    {
        const auto& laid = window.impl().tree.layout(node);
        bounds = { parent_origin + laid.bounds.origin, laid.bounds.size };
        const InputState::Impl& input = *m_input;
        // Kept for the pointer handlers, which run between frames and need to know where the text
        // was last drawn.
        input.text_box = bounds;
        input.transform = window.transform();
        // Comes after the bounds are set, because the scroll limits depend on the size of the
        // view.
        keep_caret_in_view(input);
    }

    void paint(Window& window, App& app) override
    {
        const InputState::Impl& input = *m_input;
        window.handle_input(input.focus, input.handler);
        record_for_assistive_technology(window);
        // The window-wide listeners are added during paint while a drag is on, so a press takes
        // effect on them from the next paint.
        if (input.selecting)
            follow_drag(window);
        window.with_content_mask(bounds, [&] {
            // Scrolling shifts the origin against the text, while `visible` is the same window in
            // text coordinates: with scroll.y 40 and a height of 80, it covers 40 to 120.
            // Selection boxes are painted first, under the glyphs; underline and caret go on top.
            Point origin = bounds.origin - input.scroll;
            Bounds visible { input.scroll, bounds.size };
            paint_boxes(window, origin, input.edit.selection(), input.style.selection, std::nullopt);
            if (input.edit.text().empty() && !input.placeholder.empty())
                paint_placeholder(window, app, origin);
            input.layout.paint(window, input.shown(), origin, visible, input.text_style());
            if (auto marked = input.edit.marked())
                paint_boxes(window, origin, *marked, input.style.composition, COMPOSITION_UNDERLINE);
            if (m_state.read(app).caret_shown(window, app)) {
                // The layout is built from the shown text, so an offset into the real text has to
                // be converted first; in a masked field the two differ wherever a character and
                // its bullet have different byte lengths.
                Bounds caret = input.layout.caret_bounds(input.to_shown(input.edit.head()));
                window.paint_quad(
                    fill({ origin + caret.origin, { CARET_WIDTH, caret.size.height } }, input.style.caret));
            }
        });
        schedule_blink(window, app);
    }

private:
    /// The whole value, caret and selection, beside the lines that show: a screen reader reads them all.
    void record_for_assistive_technology(Window& window) const
    {
        auto& impl = window.impl();
        if (!impl.recording || impl.record_stack.empty())
            return;
        const size_t record = impl.record_stack.back();
        if (impl.current->records[record].role != int(Role::TextInput))
            return; // the field has no id of its own, so no record to hang it on
        const InputState::Impl& input = *m_input;
        const ByteRange selection = input.edit.selection();
        // Text and offsets are both in shown form and must stay so together. A masked field thus
        // records its bullets in place of its text.
        impl.current->editables.push_back(
            { record, std::string(input.shown()), input.to_shown(input.edit.head()),
                { input.to_shown(selection.start), input.to_shown(selection.end) } });
    }

    /// The scroll that shows the caret (when asked) and never shows past the text.
    void keep_caret_in_view(const InputState::Impl& input) const
    {
        Point& scroll = input.scroll;
        Size view = bounds.size;
        // A one-time request: cleared here, so a later wheel scroll can leave the caret out of
        // view.
        if (input.scroll_pending) {
            input.scroll_pending = false;
            Bounds caret = input.layout.caret_bounds(input.to_shown(input.edit.head()));
            if (input.multi_line) {
                // First up to a caret above the view, then down to one below it. With a view of
                // 80, scroll 0 and a 20 high caret at y 100, the first step keeps 0 and the second
                // gives 100 + 20 - 80 = 40. If the view is shorter than the caret, the second step
                // wins and the caret's bottom shows.
                scroll.y = std::min(scroll.y, caret.origin.y);
                scroll.y = std::max(scroll.y, caret.origin.y + caret.size.height - view.height);
            } else {
                scroll.x = std::min(scroll.x, caret.origin.x);
                scroll.x = std::max(scroll.x, caret.origin.x + CARET_WIDTH - view.width);
            }
        }
        // Runs on each frame, asked for or not, so that the view follows when text is deleted or
        // the field grows. The inner max keeps the upper limit from falling below 0, which
        // std::clamp does not allow: text 60 high in a view of 80 gives a limit of 0, not -20.
        if (input.multi_line) {
            scroll.x = 0;
            scroll.y = std::clamp(scroll.y, 0.0f, std::max(0.0f, input.layout.height() - view.height));
        } else {
            scroll.x
                = std::clamp(scroll.x, 0.0f, std::max(0.0f, input.layout.width() + CARET_WIDTH - view.width));
            scroll.y = 0;
        }
    }

    /// Fills `range` line by line, or underlines it when `underline` gives a thickness.
    void paint_boxes(
        Window& window, Point origin, ByteRange range, Color color, std::optional<float> underline) const
    {
        // An empty range is a bare caret or no selection, with nothing to fill.
        if (range.empty())
            return;
        const InputState::Impl& input = *m_input;
        for (Bounds box :
            input.layout.range_boxes({ input.to_shown(range.start), input.to_shown(range.end) })) {
            box.origin = origin + box.origin;
            // Turns the full-height box into a strip along its bottom edge: a box 20 high with a
            // thickness of 1 becomes a strip 1 high, 19 down.
            if (underline) {
                box.origin.y += box.size.height - *underline;
                box.size.height = *underline;
            }
            window.paint_quad(fill(box, color));
        }
    }

    void paint_placeholder(Window& window, App& app, Point origin) const
    {
        const InputState::Impl& input = *m_input;
        TextStyle style = input.text_style();
        style.color = input.style.placeholder;
        // The placeholder stays on one row in a multi-line input too, cut with an ellipsis at the
        // width of the field.
        style.white_space = WhiteSpace::Nowrap;
        style.overflow = TextOverflow::Ellipsis;
        TextLayout placeholder = app.text_system().layout(input.placeholder, style, {}, bounds.size.width);
        window.paint_text_layout(origin, placeholder, style);
    }

    /// While a press drags the selection, the pointer is followed outside the field too.
    void follow_drag(Window& window) const
    {
        // The listeners hold a weak handle, so a drag in progress does not keep the input alive.
        auto weak = m_state.downgrade();
        window.on_mouse_event<MouseMoveEvent>(
            [weak](const MouseMoveEvent& event, DispatchPhase phase, Window& w, App& app) {
                // A listener is called with a phase; acting in just one of them keeps a move from
                // being applied twice.
                if (phase != DispatchPhase::Capture || event.pressed_button != MouseButton::Left)
                    return;
                with_input(weak, w, app, [&](InputState& state, Window&, Context<InputState>& cx) {
                    auto& input = state.impl();
                    // From window to the element's local coordinates, then relative to the text
                    // box, then plus the scroll: the text coordinates that drag() expects.
                    Point local = input.transform.invert(event.position);
                    input.drag(local - input.text_box.origin + input.scroll, cx);
                });
            });
        window.on_mouse_event<MouseUpEvent>(
            [weak](const MouseUpEvent& event, DispatchPhase phase, Window& w, App& app) {
                if (phase != DispatchPhase::Capture || event.button != MouseButton::Left)
                    return;
                with_input(weak, w, app, [](InputState& state, Window&, Context<InputState>& cx) {
                    // Ends the drag: the next paint sees the flag down and adds no listeners.
                    state.impl().selecting = false;
                    cx.notify();
                });
            });
    }

    /// One timer for the caret's next change while it blinks; none at rest.
    void schedule_blink(Window& window, App& app) const
    {
        const InputState::Impl& input = *m_input;
        // An unfocused field or an inactive window needs no timer. Zero stands for none, so the id
        // is cleared along with the cancel.
        if (!input.focus.is_focused(window) || !window.is_window_active()) {
            if (input.blink_timer)
                app.cancel_timer(std::exchange(input.blink_timer, 0));
            return;
        }
        constexpr auto solid = std::chrono::milliseconds(500);
        constexpr auto half = std::chrono::milliseconds(530);
        Instant since = app.now() - input.last_input;
        // The caret is solid for 500 ms after input, then changes every 530 ms. At 300 ms the next
        // change is due at 500; at 1100 ms, (1100 - 500) / 530 gives 1 whole half, so it is due at
        // 500 + 2 * 530 = 1560. The + 1 keeps the deadline later than now, even exactly on a
        // change.
        Instant next = since < solid ? input.last_input + solid
                                     : input.last_input + solid + ((since - solid) / half + 1) * half;
        // A repaint for another reason within the same half finds the same deadline and keeps the
        // running timer. Typing moves last_input, hence the deadline, and the old timer is
        // replaced.
        if (input.blink_timer && input.blink_deadline == next)
            return;
        if (input.blink_timer)
            app.cancel_timer(input.blink_timer);
        input.blink_deadline = next;
        WindowId id = window.id();
        auto weak = m_state.downgrade();
        // Window and input may both be gone when this fires, so it captures an id and a weak
        // handle and looks them up again.
        input.blink_timer = app.schedule_timer(next, [id, weak](App& later) {
            Window* target = later.window(id);
            auto entity = weak.upgrade();
            if (!entity) {
                // Without the input there is no box to limit the redraw to.
                if (target)
                    target->refresh();
                return;
            }
            const InputState::Impl& blinking = entity->read(later).impl();
            // Marks the timer as spent before the redraw, whose paint then schedules the following
            // change; this is how the blinking goes on.
            blinking.blink_timer = 0;
            // Only the caret changes: the field is drawn again, not the whole window.
            if (target)
                target->refresh_area(blinking.transform.apply(blinking.text_box));
        });
    }

    Entity<InputState> m_state;
    const InputState::Impl* m_input = nullptr;
};

/// The field's box, made once its input can be read: focus, key context, commands and the pointer.
class InputRootElement final : public gui::detail::ProxyElement {
public:
    InputRootElement(Entity<InputState> state, std::source_location location)
        : state(std::move(state))
        , location(location)
    {
    }

    layout::NodeId request_layout(Window& window, App& app) override
    {
        const InputState::Impl& input = state.read(app).impl();
        Div box(location);
        box.style() = style;
        // A field without an id of its own is still one element to assistive technology and the harness:
        // it is named after its state, which no other field shares.
        box.id(id ? *id : ElementId("text-input", state.entity_id()));
        // Both kinds carry "TextInput", so shared bindings match either; the extra word lets a
        // binding apply to several lines only.
        box.key_context(input.multi_line ? SharedString("TextInput MultiLine") : SharedString("TextInput"))
            .track_focus(input.focus)
            .cursor_text()
            .role(Role::TextInput);
        // Assistive technology names the field by what it asks for.
        if (!input.placeholder.empty())
            box.aria_label(input.placeholder);
        if (appearance)
            box.focus([accent = theme(app).accent](Style& s) { s.border_color(accent); });
        auto weak = state.downgrade();
        // One handler per command. The function pointer is copied into the closure, and the input
        // is looked up again when the action arrives.
        for (const InputCommand& command : input_commands())
            box.on_action(command.action, [weak, run = command.run](const AnyAction&, Window& w, App& cx) {
                with_input(weak, w, cx, [&](InputState& s, Window& target, Context<InputState>& input_cx) {
                    run(s.impl(), target, input_cx);
                });
            });
        box.on_mouse_down(MouseButton::Left, [weak](const MouseDownEvent& event, Window& w, App& cx) {
            with_input(weak, w, cx, [&](InputState& s, Window&, Context<InputState>& input_cx) {
                auto& impl = s.impl();
                impl.press(event.position - impl.text_box.origin + impl.scroll, event.click_count,
                    event.modifiers.shift, input_cx);
            });
        });
        box.on_scroll_wheel([weak](const ScrollWheelEvent& event, Window& w, App& cx) {
            with_input(weak, w, cx, [&](InputState& s, Window& target, Context<InputState>&) {
                auto& impl = s.impl();
                // The wheel event is left to whatever lies around a single-line field.
                if (!impl.multi_line)
                    return;
                // Compared after clamping: at the top or bottom nothing changes, and the event
                // goes on to an outer scroller. With a limit of 40, scroll 30 and a delta of -20,
                // the result is 40, not 50, and the event stops here.
                float before = impl.scroll.y;
                float limit = std::max(0.0f, impl.layout.height() - impl.text_box.size.height);
                impl.scroll.y
                    = std::clamp(before - event.delta.pixel_delta(impl.style.line_height).y, 0.0f, limit);
                if (impl.scroll.y != before) {
                    cx.stop_propagation();
                    target.refresh();
                }
            });
        });
        box.child(AnyElement(current_arena().make<InputTextElement>(state)));
        return lay_out(box, window, app);
    }

    Entity<InputState> state;
    std::source_location location;
    StyleData style;
    std::optional<ElementId> id;
    // Decides here only whether focus colours the border; the rest of the look is written straight
    // into `style` by TextInput::appearance.
    bool appearance = true;
};

} // namespace

// The element belongs to the current arena and this object keeps a plain pointer to it, so a
// TextInput must not be used after the arena lets the element go.
TextInput::TextInput(const Entity<InputState>& state, std::source_location location)
    : m_element(current_arena().make<InputRootElement>(state, location))
{
    // The default look is written first, so that styling calls made on the result override it.
    appearance(true);
}

StyleData& TextInput::style()
{
    return static_cast<InputRootElement*>(m_element)->style;
}

TextInput& TextInput::id(ElementId id)
{
    static_cast<InputRootElement*>(m_element)->id = std::move(id);
    return *this;
}

// Both settings overwrite the same style fields, so a background, border, padding or corner radius
// set before this call is lost; set them afterwards.
TextInput& TextInput::appearance(bool on)
{
    auto* root = static_cast<InputRootElement*>(m_element);
    root->appearance = on;
    if (on)
        return bg(rgb(palette::STAGE))
            .border_1()
            .border_color(rgb(palette::BORDER))
            .rounded(px(2))
            .p_x(px(8))
            .p_y(px(6));
    // Clears what the other branch sets and leaves the remaining style, such as sizes, as it was.
    StyleData& data = root->style;
    data.background.reset();
    data.border_color.reset();
    data.layout.border = {};
    data.layout.padding = {};
    data.corner_radii = {};
    return *this;
}

TextInput text_input(const Entity<InputState>& state, std::source_location location)
{
    return TextInput(state, location);
}

} // namespace gui::kit
