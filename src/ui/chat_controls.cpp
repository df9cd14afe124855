// The chat family's text buttons, primary action button, icon buttons and tabs.
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "ui/chat.hpp"
#include "ui/chat_frame.hpp"
#include "ui/glass.hpp"

#include <array>

namespace palette = gui::kit::palette;

namespace ui::chat {

namespace detail {

// The colour is worked out at the moment of the call. Hover styles in these controls therefore
// capture the result while the element is being built, rather than calling this when the style is
// applied.
gui::Color fill(uint32_t rrggbb)
{
    return ui::glass::surface_fill(rrggbb);
}

gui::Div control(gui::ElementId id, gui::Role role, gui::SharedString label, bool disabled, bool outline_fill,
    const gui::FocusHandle* tracked, int tab_index)
{
    // The 1 px border is present from the start, so the focus style has only to recolour it and
    // the layout does not shift. Callers that want no visible border set it transparent and keep
    // the same size.
    gui::Div element = gui::div().id(std::move(id)).role(role).aria_label(std::move(label)).border_1();
    // Only index 0 on an enabled control is a tab stop. With `tab_index` -1 the element can still
    // take focus, but the Tab key passes it by.
    bool tab_stop = tab_index == 0 && !disabled;
    if (tracked != nullptr) {
        // The caller's handle is copied, so `tracked` has to stay valid just for this call. The
        // index and the stop flag are set on the copy before `track_focus` receives it.
        gui::FocusHandle handle = *tracked;
        handle.tab_index(tab_index).tab_stop(tab_stop);
        element.track_focus(handle);
    } else {
        element.focusable(tab_index, tab_stop);
    }
    // Runs while the focus outline shows. The fill is a plain `rgb` colour, not one from `fill`,
    // and is used by controls that pass `outline_fill`.
    element.focus_visible([outline_fill](gui::Style& s) {
        s.border_color(gui::rgb(palette::ACCENT));
        if (outline_fill)
            s.bg(gui::rgb(palette::RAISED));
    });
    return element;
}

} // namespace detail

using namespace detail;

namespace {

// Shared hover style for the text buttons, icon buttons and tabs. The fill is computed here, once
// per built element, and carried in the returned closure.
auto hover_text_and_fill()
{
    return [fill_color = fill(palette::RAISED)](
               gui::Style& s) { s.bg(fill_color).text_color(gui::rgb(palette::ACCENT_BRIGHT)); };
}

// Gives the frame without visible text: `label` is just the accessible name here. `button` and
// `quiet_button` append the text themselves after setting colours and hover.
gui::Div text_frame(gui::ElementId id, gui::SharedString label, bool disabled)
{
    return control(std::move(id), gui::Role::Button, label, disabled, false)
        .w_full()
        .h(gui::px(32))
        .p_x(gui::px(9))
        .flex()
        .items_center()
        .rounded(gui::px(2))
        .text_xs();
}

// The fixed 16 px box does not flex, so a tight row cannot squash the icon.
gui::Div icon_of(gui::SharedString icon, uint32_t color)
{
    return gui::div()
        .flex_none()
        .size(gui::px(16))
        .child(ui::activity::compact_icon_sized(std::move(icon), color, 16));
}

// An icon has no text of its own, so the label serves as both accessible name and tooltip. Unlike
// `fixed_square`, this does not stop the square from shrinking in a flex row; callers that need
// that add `flex_none()`.
gui::Div square(gui::ElementId id, gui::Role role, gui::SharedString label, bool disabled, bool outline_fill)
{
    return control(std::move(id), role, label, disabled, outline_fill)
        .size(gui::px(32))
        .flex()
        .items_center()
        .justify_center()
        .rounded(gui::px(2))
        .tooltip(gui::kit::tooltip(label));
}

} // namespace

gui::Div button(gui::ElementId id, gui::SharedString label, bool selected, bool accent, bool disabled)
{
    // Disabled wins over every other flag. For the border, accent then beats selected, while the
    // text and the fill ignore accent: a button both selected and accented gets an ACCENT border,
    // TEXT text and the SURFACE fill.
    uint32_t text = disabled ? palette::TEXT_FAINT : selected ? palette::TEXT : palette::TEXT_SECONDARY;
    uint32_t border = disabled ? palette::RULE
        : accent               ? palette::ACCENT
        : selected             ? palette::ACCENT_DIM
                               : palette::BORDER;
    // `label` is passed by copy here because it is moved into the visible child in the return
    // statement; moving it earlier would leave the button without text.
    gui::Div element = text_frame(std::move(id), label, disabled)
                           .aria_selected(selected)
                           .text_color(gui::rgb(text))
                           .border_color(gui::rgb(border))
                           .bg(fill(selected ? palette::SURFACE : palette::STAGE));
    // A disabled button gets reduced opacity and no hover style, but keeps the fill chosen from
    // `selected` above.
    enable(element, disabled, hover_text_and_fill());
    return element.child(std::move(label));
}

gui::Div quiet_button(gui::ElementId id, gui::SharedString label, bool disabled)
{
    // The transparent border takes the same 1 px as the one in `button`, so both kinds line up
    // when stacked. No resting fill is set, so what lies behind shows through until hover.
    gui::Div element = text_frame(std::move(id), label, disabled)
                           .text_color(gui::rgb(disabled ? palette::TEXT_FAINT : palette::TEXT_SECONDARY))
                           .border_color(gui::rgba(palette::TRANSPARENT))
                           .tooltip(gui::kit::tooltip(label));
    enable(element, disabled, hover_text_and_fill());
    return element.child(std::move(label));
}

gui::Div primary_action_button(
    gui::ElementId id, gui::SharedString icon, gui::SharedString label, PrimaryActionState state)
{
    struct Look {
        uint32_t icon, border, fill;
    };
    // One row per `PrimaryActionState`, picked by the state's numeric value: faint for disabled,
    // accent for ready, warning for stop. The rows must follow the enum's order, and a new state
    // needs a row here and a branch below.
    constexpr std::array<Look, 3> LOOKS { { { palette::TEXT_FAINT, palette::RULE, palette::RAISED },
        { palette::BACKGROUND, palette::ACCENT, palette::ACCENT },
        { palette::TEXT, palette::WARNING, palette::RAISED } } };
    const Look& look = LOOKS[size_t(state)];
    bool disabled = state == PrimaryActionState::Disabled;
    gui::Div element = control(std::move(id), gui::Role::Button, label, disabled, false);
    // `fixed_square` returns a reference to `element`, so the chain changes it in place. The
    // radius of 18 is half of 36, which makes the button a circle; change both together.
    fixed_square(element, 36)
        .rounded(gui::px(18))
        .border_color(gui::rgb(look.border))
        .bg(gui::rgb(look.fill))
        .tooltip(gui::kit::tooltip(label));
    // The resting fills stay opaque in a glass scope; only the stop button's hover follows it.
    if (state == PrimaryActionState::Ready)
        enable(element, false, [](gui::Style& s) { s.bg(gui::rgb(palette::ACCENT_BRIGHT)); });
    else if (state == PrimaryActionState::Stop)
        enable(element, false, [fill_color = fill(palette::SURFACE)](gui::Style& s) {
            // Hovering the stop button turns its border from WARNING to DANGER.
            s.bg(fill_color).border_color(gui::rgb(palette::DANGER));
        });
    else
        enable(
            element, true, [](gui::Style&) {}, 0.56f);
    // The icon takes its colour from the row in `LOOKS`, so the hover styles above leave it as it
    // is.
    return element.child(ui::activity::icon(std::move(icon), look.icon));
}

gui::Div icon_button(gui::ElementId id, gui::SharedString icon, gui::SharedString label, bool selected,
    bool accent, bool disabled)
{
    // Same precedence as `button`: disabled, then accent, then selected.
    uint32_t border = disabled ? palette::RULE
        : accent               ? palette::ACCENT
        : selected             ? palette::ACCENT_DIM
                               : palette::BORDER;
    uint32_t text = disabled ? palette::TEXT_FAINT : selected ? palette::TEXT : palette::TEXT_SECONDARY;
    gui::Div element = square(std::move(id), gui::Role::Button, std::move(label), disabled, false)
                           .aria_selected(selected)
                           .border_color(gui::rgb(border))
                           .text_color(gui::rgb(text))
                           .bg(fill(selected ? palette::SURFACE : palette::STAGE));
    enable(element, disabled, hover_text_and_fill());
    // The icon does not use `text`: an enabled, unselected button has TEXT_SECONDARY as its text
    // colour but a TEXT icon.
    return element.child(icon_of(std::move(icon), disabled ? palette::TEXT_FAINT : palette::TEXT));
}

// Both hover colours are packed 0xRRGGBB values. `hover_fill` goes through `fill` like the
// family's other fills, while `hover_text` is used directly. With no resting fill, the button asks
// `control` to fill it while the focus outline shows.
gui::Div quiet_icon_button_with_hover(gui::ElementId id, gui::SharedString icon, gui::SharedString label,
    bool disabled, uint32_t hover_fill, uint32_t hover_text)
{
    uint32_t color = disabled ? palette::TEXT_FAINT : palette::TEXT_SECONDARY;
    gui::Div element = square(std::move(id), gui::Role::Button, std::move(label), disabled, true)
                           .border_color(gui::rgba(palette::TRANSPARENT))
                           .text_color(gui::rgb(color));
    enable(element, disabled, [fill_color = fill(hover_fill), hover_text](gui::Style& s) {
        s.bg(fill_color).text_color(gui::rgb(hover_text));
    });
    return element.child(icon_of(std::move(icon), color));
}

gui::Div toggle_icon_button(
    gui::ElementId id, gui::SharedString icon, gui::SharedString label, bool on, bool disabled)
{
    // Disabled hides the on state in the icon and border, but not in the fill: a button that is on
    // and disabled has a faint icon and a RULE border over SURFACE.
    uint32_t color = disabled ? palette::TEXT_FAINT : on ? palette::ACCENT_BRIGHT : palette::TEXT_SECONDARY;
    // The state is exposed as checked rather than selected, so assistive technology reads it as on
    // or off.
    gui::Div element = square(std::move(id), gui::Role::Button, std::move(label), disabled, true)
                           .aria_checked(on)
                           .flex_none()
                           .border_color(disabled ? gui::rgb(palette::RULE)
                                   : on           ? gui::rgb(palette::ACCENT_DIM)
                                                  : gui::rgba(palette::TRANSPARENT))
                           .text_color(gui::rgb(color))
                           .bg(fill(on ? palette::SURFACE : palette::BACKGROUND));
    enable(element, disabled, hover_text_and_fill());
    return element.child(icon_of(std::move(icon), color));
}

gui::Div scroll_to_bottom_button(gui::ElementId id, bool unseen)
{
    // The span passed to `shadow` does not own its elements; static storage keeps them valid for
    // as long as anything may read them.
    static const gui::BoxShadow SHADOW[] = { { gui::rgba(palette::SHADOW_FAINT), { 0, 1 }, 3, 0 },
        { gui::rgba(palette::SHADOW_FAINT), { 0, 1 }, 2, -1 } };
    // It floats over a transcript's rows: the press is the button's alone, not also the row's beneath.
    gui::Div element
        = square(std::move(id), gui::Role::Button, "Scroll to bottom", false, true)
              .occlude()
              .aria_description(unseen ? gui::SharedString("Scroll to bottom; new content is below")
                                       : gui::SharedString("Scroll to bottom"))
              .relative()
              .flex_none()
              .rounded(gui::px(16))
              .shadow(std::span<const gui::BoxShadow>(SHADOW))
              .border_color(gui::rgb(palette::BORDER))
              .bg(fill(palette::SURFACE))
              .text_color(gui::rgb(palette::TEXT_SECONDARY));
    // No disabled state exists for this button, so the hover style is set unconditionally. Its
    // fill is computed now and carried in the closure.
    enable(element, false, [fill_color = fill(palette::RAISED)](gui::Style& s) {
        s.border_color(gui::rgb(palette::ACCENT_DIM))
            .bg(fill_color)
            .text_color(gui::rgb(palette::ACCENT_BRIGHT));
    });
    // With `unseen`, a 6 px dot joins the icon. It is placed absolutely, 5 px in from the top and
    // right of the button, which is `relative()` for that purpose, so it does not disturb the
    // icon's centring.
    element.child(icon_of("activity/chat-chevron-down.svg", palette::TEXT));
    if (unseen)
        element.child(gui::div()
                          .absolute()
                          .top(gui::px(5))
                          .right(gui::px(5))
                          .size(gui::px(6))
                          .rounded(gui::px(3))
                          .bg(gui::rgb(palette::ACCENT)));
    return element;
}

namespace {

// Part of the look shared by `icon_tab` and `source_icon_tab`. It edits `element` in place and
// returns it so the caller can chain the border; `mode_tab` shows its label and needs no tooltip.
gui::Div& tab_box(gui::Div& element, gui::SharedString label, uint32_t color)
{
    return element.rounded(gui::px(2))
        .tooltip(gui::kit::tooltip(std::move(label)))
        .text_color(gui::rgb(color));
}

// Last styling step for all three kinds of tab: selection, fill and hover. It takes the element by
// value and hands it back, so callers move theirs in and append the content to the result.
gui::Div tab_frame(gui::Div element, bool selected, bool disabled)
{
    element.aria_selected(selected).bg(fill(selected ? palette::SURFACE : palette::BACKGROUND));
    enable(element, disabled, hover_text_and_fill());
    return element;
}

} // namespace

gui::Div mode_tab(gui::ElementId id, gui::SharedString label, bool selected, bool highlighted, bool disabled)
{
    // `highlighted` affects the border alone. A highlighted but unselected tab gets the ACCENT_DIM
    // border with TEXT_MUTED text, and a disabled one falls back to RULE whatever the other flags
    // say.
    gui::Div element = control(std::move(id), gui::Role::Tab, label, disabled, false)
                           .h(gui::px(30))
                           .p_x(gui::px(10))
                           .flex()
                           .items_center()
                           .justify_center()
                           .rounded(gui::px(2))
                           .text_xs()
                           .text_color(gui::rgb(disabled ? palette::TEXT_FAINT
                                   : selected            ? palette::ACCENT_BRIGHT
                                                         : palette::TEXT_MUTED))
                           .border_color(gui::rgb(
                               !disabled && (selected || highlighted) ? palette::ACCENT_DIM : palette::RULE));
    return tab_frame(std::move(element), selected, disabled).child(std::move(label));
}

gui::Div icon_tab(gui::ElementId id, gui::SharedString icon, gui::SharedString label, bool selected,
    int tab_index, bool disabled)
{
    uint32_t color = disabled ? palette::TEXT_FAINT : selected ? palette::ACCENT_BRIGHT : palette::TEXT_MUTED;
    // `nullptr` means no caller handle, so `control` makes the element focusable itself with
    // `tab_index`. A tab strip can give one tab index 0 and the rest another value, so that Tab
    // stops at the strip once.
    gui::Div element = control(std::move(id), gui::Role::Tab, label, disabled, true, nullptr, tab_index);
    fixed_square(element, 32);
    tab_box(element, std::move(label), color)
        .border_color(disabled ? gui::rgb(palette::RULE)
                : selected     ? gui::rgb(palette::ACCENT_DIM)
                               : gui::rgba(palette::TRANSPARENT));
    return tab_frame(std::move(element), selected, disabled).child(icon_of(std::move(icon), color));
}

gui::Div source_icon_tab(gui::ElementId id, gui::SharedString icon, gui::SharedString label, bool selected,
    bool show_label, gui::FocusHandle focus)
{
    uint32_t color = selected ? palette::ACCENT_BRIGHT : palette::TEXT_MUTED;
    // `control` copies the handle during the call, so passing the address of the parameter is fine
    // and `focus` can still be moved into `focus_tooltip` at the end.
    gui::Div element = control(std::move(id), gui::Role::Tab, label, false, true, &focus);
    // Only the height is fixed here. The width depends on `show_label`: padding around icon and
    // text, or 32 px for a square with the icon alone.
    element.h(gui::px(32)).flex_none().flex().items_center().justify_center();
    tab_box(element, label, color)
        .border_color(selected ? gui::rgb(palette::ACCENT_DIM) : gui::rgba(palette::TRANSPARENT));
    if (show_label)
        element.p_x(gui::px(9)).gap(gui::px(6)).text_xs();
    else
        element.w(gui::px(32));
    element = tab_frame(std::move(element), selected, false).child(icon_of(std::move(icon), color));
    if (show_label)
        element.child(label);
    // The tooltip from `tab_box` belongs to the pointer; this adds one for keyboard focus. It
    // comes last because it consumes both `focus` and `label`.
    return focus_tooltip(std::move(element), std::move(focus), std::move(label));
}

} // namespace ui::chat
