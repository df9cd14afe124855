/*
 * Builds the window options, the two title bars, the caption buttons and the icon actions with
 * their tooltips. Both bars share one row and make their stretching middle a drag area. For
 * tooltips, a button's flags and the window-wide slot sit behind shared pointers, so the copies
 * captured by handlers all see the same data. Hover events write the flags and the slot; the layer
 * laid out with the button then re-reads the focus, asks the coordinator and requests the tooltip.
 * Escape sets a dismissed flag that holds until the button has neither focus nor hover.
 */
#include "chrome/titlebar.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "ui/activity.hpp"
#include "ui/glass.hpp"

namespace palette = gui::kit::palette;

namespace ui::chrome {

using gui::px;
using gui::rgb;

namespace {

/// The close caption button's hover: the red a window's close wears.
constexpr uint32_t CLOSE_HOVER = 0xc42b1c;

// Missing preferences count as opaque. Mica and Blurred both become Blurred, so the callers see
// only two outcomes.
gui::WindowBackground background_from_glass()
{
    auto prefs = ui::glass::prefs();
    if (!prefs)
        return gui::WindowBackground::Opaque;
    switch (ui::glass::window_backdrop(*prefs)) {
    case ui::glass::Backdrop::Opaque:
        return gui::WindowBackground::Opaque;
    case ui::glass::Backdrop::Mica:
    case ui::glass::Backdrop::Blurred:
        return gui::WindowBackground::Blurred;
    }
    // Reached only by a value outside the cases above, which then also gets an opaque window.
    return gui::WindowBackground::Opaque;
}

/// One caption button; the close one turns red under the pointer.
gui::Div caption_button(const char* id, gui::AnyElement glyph, gui::SharedString label, bool danger)
{
    // Gives looks and semantics only; caption_controls adds the control area and the click
    // handler. The width is fixed at 40 px and the height follows the bar.
    return gui::div()
        .id(std::string(id))
        .role(gui::Role::Button)
        .aria_label(std::move(label))
        .flex()
        .items_center()
        .justify_center()
        .w(px(40))
        .h_full()
        .flex_none()
        .text_sm()
        .text_color(rgb(palette::TEXT_SECONDARY))
        .cursor_pointer()
        .hover([danger](gui::Style& s) {
            // The flag is captured by value because this style callback outlives the call that
            // built the button.
            s.bg(rgb(danger ? CLOSE_HOVER : palette::RAISED)).text_color(rgb(palette::TEXT));
        })
        .child(std::move(glyph));
}

/// Two overlapping squares, drawn rather than taken from a font, which may not have the sign.
gui::AnyElement restore_glyph()
{
    // The offset moves a square right and up together: 2 gives left 2, top 0, and 0 gives left 0,
    // top 2. With 8 px sides both exactly fit the 10 px box.
    auto square = [](float offset) {
        return gui::div()
            .absolute()
            .left(px(offset))
            .top(px(2 - offset))
            .size(px(8))
            .border_1()
            .border_color(rgb(palette::TEXT_SECONDARY));
    };
    // Order matters: the front square comes second, and its fill hides the part of the back
    // square's outline that it covers.
    return gui::div().relative().size(px(10)).child(square(2)).child(square(0).bg(rgb(palette::CHROME)));
}

} // namespace

/// The 34 px row every title bar is.
gui::Div bar_row(std::source_location location = std::source_location::current())
{
    // The default argument is evaluated where the function is called, so a caller that passes no
    // location still gives its own.
    return gui::div(location)
        .w_full()
        .h(px(34))
        .flex_none()
        .flex()
        .flex_row()
        .items_center()
        .justify_between();
}

gui::WindowOptions tool_window_options(gui::Bounds bounds, std::string title, gui::Size min_size)
{
    gui::WindowOptions options;
    options.title = std::move(title);
    // The caller's rectangle becomes the restore bounds, the place the window has when it is not
    // maximised.
    options.bounds.restore = bounds;
    options.min_size = min_size;
    // The preferences are read once, here; changing them later does not alter options already
    // built.
    options.background = background_from_glass();
    return options;
}

gui::WindowOptions window_options(gui::Bounds bounds, bool measurement)
{
    // Starts from the tool window's options, so both kinds of window take their background by the
    // same rule.
    gui::WindowOptions options = tool_window_options(bounds, "ORVILAN", { 1024, 640 });
    options.resizable = !measurement;
    return options;
}

gui::Div title_drag(gui::Div element)
{
    // The handler is attached to the element passed in, which is then moved out to the caller, so
    // wrapping adds no extra box to the layout.
    return std::move(element.on_mouse_down(
        gui::MouseButton::Left, [](const gui::MouseDownEvent& event, gui::Window& window, gui::App&) {
            // The first press has count 1 and starts a move; the second has count 2 and goes to
            // the double-click action. A third quick press, with count 3, takes the double-click
            // branch too.
            if (event.click_count >= 2)
                window.titlebar_double_click();
            else
                window.start_window_move();
            // The drag area's own default would do the same a second time.
            window.prevent_default();
        }));
}

gui::Div titlebar(bool hide_slots, std::optional<gui::AnyElement> leading,
    std::optional<gui::AnyElement> trailing, std::source_location location)
{
    gui::Div bar = bar_row(location).id("title-bar").bg(rgb(palette::CHROME));
    // The helper takes the bar by value, so its result must be assigned back before the padding
    // and children are added.
    bar = ui::glass::see_through_clear(std::move(bar));
    bar.pl(px(12));
    // With slots hidden, an element passed in is simply dropped, and the same holds for the
    // trailing one.
    if (leading && !hide_slots)
        bar.child(std::move(*leading));
    // Added whatever the slots do, so the window can still be dragged when both are hidden or
    // empty.
    bar.child(title_drag(gui::div(location)
                             .id("title-drag")
                             .flex_1()
                             .min_w(px(48))
                             .h_full()
                             .window_control_area(gui::WindowControlArea::Drag)));
    if (trailing && !hide_slots)
        bar.child(std::move(*trailing));
    return bar;
}

gui::Div tool_titlebar(
    const char* id, uint32_t fill, gui::SharedString title, std::string state, bool maximized)
{
    // The caption buttons are a sibling of the drag area and not its child, so pressing one does
    // not run the handler that starts a window move. The drag area takes all the width the buttons
    // leave.
    return bar_row()
        .id(std::string(id))
        .border_b(px(1))
        .border_color(rgb(palette::RULE))
        .bg(rgb(fill))
        .child(title_drag(
            gui::div()
                .flex_1()
                .h_full()
                .flex()
                .flex_row()
                .items_center()
                .gap(px(10))
                .pl(px(12))
                .pr(px(12))
                .window_control_area(gui::WindowControlArea::Drag)
                .child(gui::div().text_sm().text_color(rgb(palette::ACCENT)).child(std::move(title)))
                .child(gui::div().text_xs().text_color(rgb(palette::TEXT_MUTED)).child(std::move(state)))))
        .child(caption_controls(maximized));
}

gui::Div caption_controls(bool maximized)
{
    // Each button is marked with its window control area and also has a click handler. The row may
    // not shrink, which keeps its three 40 px buttons at 120 px in all. The middle button keeps
    // its id in both states; only its glyph and label follow `maximized`.
    return gui::div()
        .id("caption-controls")
        .h_full()
        .flex()
        .flex_row()
        .flex_shrink_0()
        .child(caption_button("caption-minimize", gui::AnyElement(std::string("—")), "Minimize", false)
                   .window_control_area(gui::WindowControlArea::Min)
                   .on_click([](const gui::ClickEvent&, gui::Window& window, gui::App&) {
                       window.minimize_window();
                   }))
        .child(caption_button("caption-maximize",
            maximized ? restore_glyph() : gui::AnyElement(std::string("□")),
            gui::SharedString(std::string(maximized ? "Restore" : "Maximize")), false)
                   .window_control_area(gui::WindowControlArea::Max)
                   .on_click(
                       [](const gui::ClickEvent&, gui::Window& window, gui::App&) { window.zoom_window(); }))
        .child(caption_button("caption-close", gui::AnyElement(std::string("✕")), "Close", true)
                   .window_control_area(gui::WindowControlArea::Close)
                   .on_click([](const gui::ClickEvent&, gui::Window& window, gui::App& app) {
                       // The same path as the window manager's close, so the close handler can refuse.
                       window.request_close(app);
                   }));
}

// A cache of one entry. Both texts must match for a hit, and a missing shortcut matches only
// another missing one, not an empty string.
gui::TooltipBuilder TitlebarTooltipState::cached_view(const TitlebarTooltip& tooltip) const
{
    // A reference into the shared runtime, which is why this const method can still replace the
    // entry.
    auto& cached = m_runtime->cached;
    if (cached && cached->first.title == tooltip.title && cached->first.shortcut == tooltip.shortcut)
        return cached->second;
    // The builder runs later, when the tooltip argument may be gone, so the lambda owns copies of
    // both texts.
    gui::TooltipBuilder view = gui::kit::tooltip_view(
        [title = tooltip.title, shortcut = tooltip.shortcut](gui::Window&, gui::App&) {
            gui::Div row = gui::div()
                               .id("titlebar-action-tooltip")
                               .flex()
                               .flex_row()
                               .items_center()
                               .gap(px(10))
                               .child(gui::div()
                                          .text_size(px(14))
                                          .text_color(rgb(palette::TEXT))
                                          .child(gui::SharedString(title)));
            if (shortcut)
                row.child(gui::div()
                              .id("titlebar-action-tooltip-shortcut")
                              .flex_none()
                              .p_x(px(6))
                              .p_y(px(2))
                              .rounded(px(4))
                              .border_1()
                              .border_color(rgb(palette::BORDER))
                              .bg(rgb(palette::RAISED))
                              .text_size(px(12))
                              .text_color(rgb(palette::TEXT_SECONDARY))
                              .child(gui::SharedString(*shortcut)));
            return gui::AnyElement(std::move(row));
        });
    // The texts are stored beside the builder as the key for the next call, replacing the earlier
    // entry.
    cached = std::make_pair(tooltip, view);
    return view;
}

// Entering takes the slot from whoever holds it; leaving empties it only if this button still
// holds it. If the pointer goes from A to B and B's enter is reported first, A's late leave finds
// B's id and must not clear it.
void TitlebarTooltipCoordinator::observe_hover(
    std::string_view id, bool hovered, const TitlebarTooltipState& state) const
{
    if (hovered)
        *m_visible = std::make_pair(std::string(id), state);
    else if (*m_visible && m_visible->value().first == id)
        m_visible->reset();
}

namespace {
// Returns true only when the flag changes, so a second Escape reports nothing hidden and the key
// is left for others.
bool dismiss(TitlebarTooltipRuntime& runtime)
{
    if ((runtime.focused || runtime.hovered) && !runtime.dismissed) {
        runtime.dismissed = true;
        return true;
    }
    return false;
}
} // namespace

bool TitlebarTooltipCoordinator::dismiss_visible(std::string_view id, const TitlebarTooltipState& state) const
{
    // With focus on A and the pointer on B, Escape reaches A but dismisses B's tooltip. B's result
    // is returned as it is, without trying A next, and B keeps the slot until its hover ends.
    if (*m_visible && m_visible->value().first != id)
        return dismiss(m_visible->value().second.runtime());
    return dismiss(state.runtime());
}

// Empties the slot without touching the button's flags. The slot holds a copy of the state, which
// keeps that runtime alive until it is emptied or overwritten.
void TitlebarTooltipCoordinator::release(std::string_view id) const
{
    if (*m_visible && m_visible->value().first == id)
        m_visible->reset();
}

// The slot is filled by hover alone, so a button that has only keyboard focus is not reported
// here.
std::optional<std::string> TitlebarTooltipCoordinator::visible_id() const
{
    if (*m_visible)
        return m_visible->value().first;
    return std::nullopt;
}

// Hover wins over focus. With A focused and B hovered, the slot names B, so A gets false and B
// true; once the pointer leaves B, the slot is empty and A may show again.
bool TitlebarTooltipCoordinator::may_show(std::string_view id, const TitlebarTooltipState& state) const
{
    const auto& runtime = state.runtime();
    if ((!runtime.focused && !runtime.hovered) || runtime.dismissed)
        return false;
    return !(*m_visible && m_visible->value().first != id);
}

namespace {
/// Steps 1 to 4 of the visibility rule, with the focus read from the window.
bool evaluate(const std::string& id, const gui::FocusHandle& focus, const TitlebarTooltipContext& context,
    gui::Window& window)
{
    // The focus must be read first, since both the reset and may_show depend on it. Losing focus
    // raises no event here, so this is where a dismissal ends for a button that was only focused.
    auto& runtime = context.state.runtime();
    runtime.focused = focus.is_focused(window);
    if (!runtime.focused && !runtime.hovered)
        runtime.dismissed = false;
    return context.coordinator.may_show(id, context.state);
}
} // namespace

gui::Div titlebar_action(std::string_view id, gui::AnyElement icon, gui::SharedString label,
    const TitlebarActionState& state, gui::FocusHandle focus, const TitlebarTooltip& tooltip,
    const TitlebarTooltipContext& context, std::source_location location)
{
    // The handlers below outlive the call, so they capture this owned copy and not the view.
    std::string key(id);
    focus.tab_index(0).tab_stop(true);
    // The 1 px border is there in every state and takes the bar's colour when inactive, so turning
    // active or focused changes colours without moving the icon.
    gui::Div button
        = gui::div(location)
              .id(key)
              .role(gui::Role::Button)
              .aria_label(std::move(label))
              .track_focus(focus)
              .relative()
              .size(px(30))
              .flex_none()
              .flex()
              .flex_row()
              .items_center()
              .justify_center()
              .rounded(px(4))
              .border_1()
              .cursor_pointer()
              .border_color(rgb(state.active ? palette::BORDER : palette::CHROME))
              .bg(rgb(state.active ? palette::RAISED : palette::CHROME))
              .text_color(rgb(state.active ? palette::TEXT : palette::TEXT_SECONDARY))
              .focus_visible([](gui::Style& s) { s.border_color(rgb(palette::ACCENT_BRIGHT)); })
              .hover([](gui::Style& s) { s.bg(rgb(palette::RAISED)).text_color(rgb(palette::TEXT)); })
              .active(
                  [](gui::Style& s) { s.bg(rgb(palette::SURFACE)).text_color(rgb(palette::ACCENT_BRIGHT)); });
    if (tooltip.shortcut)
        button.aria_keyshortcuts(*tooltip.shortcut);
    // Three states: unset leaves the attribute off, while false still announces a collapsed
    // control.
    if (state.expanded)
        button.aria_expanded(*state.expanded);
    button.child(std::move(icon));
    // Positioned absolutely against the button, so the icon stays centred. The width is only a
    // minimum, so a longer text widens the badge.
    if (state.badge)
        button.child(gui::div()
                         .id("titlebar-attention-badge")
                         .role(gui::Role::Status)
                         .aria_label(*state.badge + " attention items")
                         .absolute()
                         .top(px(1))
                         .right(px(1))
                         .min_w(px(12))
                         .h(px(12))
                         .p_x(px(2))
                         .rounded(px(6))
                         .flex()
                         .flex_row()
                         .items_center()
                         .justify_center()
                         .bg(rgb(palette::DANGER))
                         .text_color(rgb(palette::TEXT))
                         .text_size(px(8))
                         .child(*state.badge));
    // Copying the context copies shared pointers, so the handler changes the same flags that the
    // caller and the layer below read.
    TitlebarTooltipContext hover_context = context;
    button.on_hover([key, hover_context](bool hovered, gui::Window& window, gui::App&) {
        auto& runtime = hover_context.state.runtime();
        runtime.hovered = hovered;
        // Leaving ends a dismissal, so the next hover shows the tooltip again, unless focus still
        // holds the button. `focused` is the value the last evaluation stored.
        if (!runtime.hovered && !runtime.focused)
            runtime.dismissed = false;
        // The slot must be updated before the refresh, because the next evaluation reads it.
        hover_context.coordinator.observe_hover(key, hovered, hover_context.state);
        window.refresh();
    });
    gui::TooltipBuilder view = context.state.cached_view(tooltip);
    // The anchor needs the button's final bounds, which are known only after layout, so the
    // request is made from a measuring layer.
    button.child(
        gui::measure_layer([key, focus, context, view](gui::Bounds bounds, gui::Window& window, gui::App&) {
            if (!evaluate(key, focus, context, window))
                return;
            // The anchor is the middle of the bottom edge: a 30 px button at (100, 2) gives (115,
            // 32). The check repeats the same evaluation later, so a dismissal or another button's
            // hover in between is noticed.
            window.request_tooltip({ .anchor
                = { bounds.origin.x + bounds.size.width * 0.5f, bounds.origin.y + bounds.size.height },
                .build = view,
                .check = [key, focus, context](
                             gui::Window& w, gui::App&) { return evaluate(key, focus, context, w); } });
        }));
    TitlebarTooltipContext key_context = context;
    button.on_key_down(
        [key, key_context](const gui::KeyDownEvent& event, gui::Window& window, gui::App& app) {
            std::string name = event.keystroke.key;
            // The name is lowered so that its case does not matter. The cast is needed because
            // std::tolower is undefined for negative char values.
            for (char& c : name)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (name != "escape")
                return;
            // The key is consumed only when a tooltip was hidden; otherwise Escape goes on to
            // whatever else handles it.
            if (key_context.coordinator.dismiss_visible(key, key_context.state)) {
                window.prevent_default();
                app.stop_propagation();
                window.refresh();
            }
        });
    return button;
}

} // namespace ui::chrome
