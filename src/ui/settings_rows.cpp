/*
 * Builds settings rows as trees of gui elements from plain values, and keeps no state between
 * calls. The two text helpers style the heading and detail, which switch_row places beside a
 * switch and choice_row stacks above a group of buttons. Colours that depend on glass go through
 * fill(), which asks for the glass state while the element is being built, so a row has to be
 * rebuilt to follow a change. Callbacks travel into the element's listeners, and an empty one is
 * tolerated when the listener fires.
 */
#include "ui/settings_rows.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/switch.hpp"
#include "gui/platform/window.hpp"
#include "ui/glass.hpp"

#include <memory>

namespace ui::settings_rows {

namespace palette = gui::kit::palette;
using gui::px;
using gui::rgb;

namespace {

/// "enter", "return", "space" in any case, or one blank.
bool activation_key(std::string_view key)
{
    // Folds a copy, since the view can't be written to, and shifts ASCII letters only: "Enter" and
    // "RETURN" match, while other bytes stay as they are.
    std::string folded(key);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return folded == "enter" || folded == "return" || folded == "space" || folded == " ";
}

} // namespace

gui::Color fill(uint32_t solid, uint32_t wash)
{
    // The two arguments are not interchangeable: `wash` is read with its alpha by rgba(), `solid`
    // without one by rgb().
    return ui::glass::is_active() ? gui::rgba(wash) : rgb(solid);
}

gui::Div title(std::string text)
{
    return gui::div().text_sm().text_color(rgb(palette::TEXT)).child(std::move(text));
}

gui::Div description(std::string text)
{
    return gui::div().text_xs().text_color(rgb(palette::TEXT_MUTED)).child(std::move(text));
}

gui::Div switch_row(std::string heading, std::string detail, gui::ElementId switch_id, bool on, bool disabled,
    std::string label, std::function<void(bool, gui::Window&, gui::App&)> change)
{
    auto toggle = gui::kit::switch_(std::move(switch_id), on)
                      .aria_label(gui::SharedString(std::move(label)))
                      .on_change([change = std::move(change)](
                                     bool value, const gui::ClickEvent&, gui::Window& window, gui::App& app) {
                          // Calling an empty std::function throws, so a row without a callback
                          // just ignores the new value.
                          if (change)
                              change(value, window, app);
                      });
    toggle.disabled(disabled);
    // The text column takes the free width and may shrink below its content width, so a long
    // detail wraps instead of pushing the switch out of the row.
    return gui::div()
        .min_h(px(76))
        .flex()
        .flex_row()
        .items_center()
        .gap(px(16))
        .child(gui::div()
                   .flex_1()
                   .min_w_0()
                   .flex()
                   .flex_col()
                   .gap(px(4))
                   .child(title(std::move(heading)))
                   .child(description(std::move(detail))))
        .child(std::move(toggle));
}

gui::Div choice_row(std::string heading, std::string detail, gui::Div buttons)
{
    // The height is a minimum, so buttons that wrap onto a second line make the row taller.
    return gui::div()
        .min_h(px(100))
        .flex()
        .flex_col()
        .gap(px(10))
        .child(title(std::move(heading)))
        .child(description(std::move(detail)))
        .child(std::move(buttons));
}

gui::Div choices()
{
    return gui::div().flex().flex_row().flex_wrap().gap(px(8));
}

gui::Div choice_button(std::string_view group, size_t index, std::string_view label, bool selected,
    bool available, Handler choose)
{
    // The id joins `group` and `index`, so the index must be unique within its group. Both views
    // are copied into strings because the element outlives this call.
    gui::Div button = gui::div()
                          .id(gui::ElementId(gui::SharedString(std::string(group)), index))
                          .role(gui::Role::Button)
                          .aria_label(gui::SharedString(std::string(label)))
                          .aria_selected(selected)
                          .flex_none()
                          .h(px(32))
                          .p_x(px(10))
                          .flex()
                          .flex_row()
                          .items_center()
                          .justify_center()
                          .rounded(px(6))
                          .border_1()
                          .text_xs()
                          .child(std::string(label));
    if (selected)
        button.border_color(rgb(palette::ACCENT_DIM)).bg(fill(palette::RAISED, palette::WASH_STRONG));
    else
        button.border_color(rgb(palette::BORDER)).bg(fill(palette::SURFACE, palette::WASH));
    // Availability is tested before selection: a selected button that is unavailable gets muted
    // text but keeps the selected border and fill from above.
    button.text_color(rgb(!available ? palette::TEXT_MUTED
            : selected               ? palette::TEXT
                                     : palette::TEXT_SECONDARY));
    // Returns before focus, pointer cursor and listeners are attached, so `choose` is dropped
    // unused.
    if (!available)
        return button.aria_disabled(true);
    // The click and key listeners share one handler, so any state the callable holds is the same
    // whichever way the button is chosen.
    auto action = std::make_shared<Handler>(std::move(choose));
    button.focusable(0, true).cursor_pointer().on_click(
        [action](const gui::ClickEvent&, gui::Window& window, gui::App& app) {
            if (*action)
                (*action)(window, app);
        });
    // The activation keys choose it when no modifier is held, and are kept.
    button.on_key_down([action](const gui::KeyDownEvent& event, gui::Window& window, gui::App& app) {
        const auto& m = event.keystroke.modifiers;
        if (m.control || m.alt || m.platform || m.shift || !activation_key(event.keystroke.key))
            return;
        // The key is claimed before the handler runs, and also when the handler is empty.
        window.prevent_default();
        app.stop_propagation();
        if (*action)
            (*action)(window, app);
    });
    return button;
}

} // namespace ui::settings_rows
