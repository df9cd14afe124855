/*
 * Builds the kit's small widgets from plain values. For buttons, the state flags become a set of
 * colours, which an icon button then blends with its current press flash before both kinds of
 * button pass them to one shared frame. The two metric rows likewise differ in their label and
 * share the rest. The flash level lives in ui::motion under the button's key; a press records it
 * there and refreshes the window, and the next build reads it back.
 */
#include "ui/components.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"
#include "ui/motion.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace palette = gui::kit::palette;

namespace ui::components {
namespace {

// Applied to the whole element, so it dims the content on top of the faint colours that
// button_colors already picks.
constexpr float DISABLED_OPACITY = 0.48f;

// Shared frame of the two text buttons: full width, 32 px, bordered, with state colours.
gui::Div button_frame(gui::ElementId id, const ButtonColors& colors, bool disabled)
{
    gui::Div element = gui::div()
                           .id(std::move(id))
                           .role(gui::Role::Button)
                           .w_full()
                           .h(gui::px(32))
                           .p_x(gui::px(9))
                           .flex()
                           .items_center()
                           .border_1()
                           .rounded(gui::px(2))
                           .text_xs()
                           .text_color(gui::rgb(colors.text))
                           .border_color(gui::rgb(colors.border))
                           .bg(gui::rgb(colors.fill));
    // Returns before the pointer cursor and hover colours are set, so a disabled button gives no
    // sign of being pressable.
    if (disabled)
        return element.opacity(DISABLED_OPACITY).aria_disabled(true);
    return element.cursor_pointer().hover(
        [](gui::Style& s) { s.bg(gui::rgb(palette::RAISED)).text_color(gui::rgb(palette::ACCENT_BRIGHT)); });
}

} // namespace

// Works on 0xRRGGBB and drops bits above the low 24. Mixing 0x000000 toward 0xff8000 by 0.5 gives
// 127.5, 64 and 0, which round to 0x804000. The clamp keeps an amount outside 0..1 from spilling
// one channel into its neighbour.
uint32_t mix_toward(uint32_t from, uint32_t to, float amount)
{
    uint32_t mixed = 0;
    for (int shift : { 16, 8, 0 }) {
        float a = float((from >> shift) & 0xff);
        float b = float((to >> shift) & 0xff);
        mixed |= uint32_t(std::clamp(std::round(a + amount * (b - a)), 0.0f, 255.0f)) << shift;
    }
    return mixed;
}

// For text and icon, disabled wins over selected. The fill looks at selected alone, so a disabled
// button that is selected keeps its selected fill.
ButtonColors button_colors(bool selected, bool accent, bool disabled)
{
    ButtonColors colors;
    colors.text = disabled ? palette::TEXT_FAINT : selected ? palette::TEXT : palette::TEXT_SECONDARY;
    colors.icon = disabled ? palette::TEXT_FAINT : selected ? palette::TEXT : palette::TEXT_MUTED;
    colors.fill = selected ? palette::SURFACE : palette::STAGE;
    // The order of the tests is the precedence: disabled, accent, selected. A selected accent
    // button therefore gets the full ACCENT border, not the dim one.
    colors.border = disabled ? palette::RULE
        : accent             ? palette::ACCENT
        : selected           ? palette::ACCENT_DIM
                             : palette::BORDER;
    return colors;
}

// The border moves the whole level toward its target and the fill 45% of it: at level 0.5 that is
// 50% and 22.5%. Text and icon colours stay as they were.
ButtonColors flashed(ButtonColors colors, float level)
{
    level = std::clamp(level, 0.0f, 1.0f);
    if (level == 0)
        return colors;
    colors.border = mix_toward(colors.border, palette::ACCENT_BRIGHT, level);
    colors.fill = mix_toward(colors.fill, palette::ACCENT, std::min(std::max(0.45f * level, 0.0f), 1.0f));
    return colors;
}

// Half load gives 80 px, 0.001 gives 0.16 px raised to 1, and 2.0 is held at 160.
float load_width(float fraction)
{
    // Must come first: comparisons with NaN are false, so clamp and max below would pass it
    // through into the layout.
    if (std::isnan(fraction))
        return 1;
    return std::max(160 * std::clamp(fraction, 0.0f, 1.0f), 1.0f);
}

namespace {
// The label arrives with its own sizing rules. The value takes the remaining width, aligned right,
// and is cut when it doesn't fit; min_w_0 is what allows it to become narrower than its text.
gui::Div metric_row_with(gui::Div label, gui::SharedString value)
{
    return gui::div()
        .w_full()
        .h(gui::px(18))
        .flex_none()
        .min_w_0()
        .flex()
        .items_center()
        .gap(gui::px(8))
        .text_xs()
        .font_family("Menlo")
        .child(std::move(label))
        .child(gui::div()
                   .flex_1()
                   .min_w_0()
                   .text_right()
                   .truncate()
                   .text_color(gui::rgb(palette::TEXT))
                   .font_family("Menlo")
                   .child(std::move(value)));
}
} // namespace

// The fixed 100 px label, which may not shrink, makes the value column start at the same place in
// stacked rows; a longer label is truncated.
gui::Div metric_row(gui::SharedString label, gui::SharedString value)
{
    return metric_row_with(gui::div()
                               .w(gui::px(100))
                               .flex_shrink_0()
                               .truncate()
                               .text_color(gui::rgb(palette::TEXT_MUTED))
                               .child(std::move(label)),
        std::move(value));
}

// With flex_none and no wrapping on the label, a tight row takes the space from the value instead.
gui::Div metric_row_whole_label(gui::SharedString label, gui::SharedString value)
{
    return metric_row_with(gui::div()
                               .flex_none()
                               .whitespace_nowrap()
                               .text_color(gui::rgb(palette::TEXT_MUTED))
                               .child(std::move(label)),
        std::move(value));
}

gui::Div flat_button(gui::ElementId id, gui::SharedString label, bool selected, bool accent, bool disabled)
{
    return button_frame(std::move(id), button_colors(selected, accent, disabled), disabled)
        .child(std::move(label));
}

// A disabled button skips the flash, both hover effects and the press handler, so a flash still
// running under its key is not drawn.
gui::Div icon_button(gui::ElementId id, std::string_view key, gui::SharedString icon, gui::SharedString label,
    bool selected, bool accent, bool disabled)
{
    ButtonColors colors = button_colors(selected, accent, disabled);
    if (!disabled)
        colors = flashed(colors, ui::motion::flash(key));
    // Ties the glyph's hover colour to the whole button, so pointing at the label brightens the
    // icon too. Buttons sharing a key would share this group name.
    gui::SharedString group(std::string("icon-button-") + std::string(key));
    gui::Div glyph = gui::div().flex_none().size(gui::px(16)).text_color(gui::rgb(colors.icon));
    if (!disabled)
        glyph.group_hover(group, [](gui::Style& s) { s.text_color(gui::rgb(palette::ACCENT_BRIGHT)); });
    glyph.child(gui::svg().path(std::move(icon)).size(gui::px(16)));
    gui::Div element = button_frame(std::move(id), colors, disabled).gap(gui::px(8)).group(group);
    if (!disabled) {
        // The handler captures the key as a view, not a copy, so its characters must outlive the
        // element; a key built from a temporary string would dangle.
        element.on_mouse_down(
            gui::MouseButton::Left, [key](const gui::MouseDownEvent&, gui::Window& window, gui::App& app) {
                // With reduced motion no flash is started, but the window is still refreshed.
                if (!app.reduced_motion())
                    ui::motion::press(key);
                window.refresh();
            });
    }
    return element.child(glyph).child(gui::div().flex_1().min_w_0().truncate().child(std::move(label)));
}

gui::Div section_label(gui::SharedString text)
{
    return gui::div().text_xs().text_color(gui::rgb(palette::TEXT_MUTED)).child(std::move(text));
}

// The label column is 66 px and may not shrink, and the gap is 8 px, so the track starts 74 px
// from the left whatever the label says.
gui::Div load_bar(gui::SharedString label, float fraction)
{
    return gui::div()
        .flex()
        .items_center()
        .gap(gui::px(8))
        // Unwrapped: "LANGUAGE" and "ATTENTION" run a few pixels into the gap rather than breaking in two,
        // and every bar still starts at the same place.
        .child(gui::div()
                   .w(gui::px(66))
                   .flex_none()
                   .whitespace_nowrap()
                   .text_xs()
                   .text_color(gui::rgb(palette::TEXT_SECONDARY))
                   .child(std::move(label)))
        .child(
            gui::div()
                .h(gui::px(5))
                .flex_1()
                .bg(gui::rgb(palette::RAISED))
                .child(gui::div().h_full().w(gui::px(load_width(fraction))).bg(gui::rgb(palette::ACCENT))));
}

gui::Div rule()
{
    return gui::div().h(gui::px(1)).w_full().bg(gui::rgb(palette::RULE));
}

// flex_none keeps a crowded row from squeezing the dot out of round.
gui::Div open_dot()
{
    return gui::div().flex_none().size(gui::px(6)).rounded_full().bg(gui::rgb(palette::ACCENT));
}

} // namespace ui::components
