/*
 * Builds three display pieces for the chat UI, a titled panel, a stacked figure and a load bar
 * with its value, each returned as a `gui::Div` the caller can go on styling.
 */
#include "ui/chat.hpp"

#include "gui/kit/palette.hpp"
#include "ui/components.hpp"

namespace palette = gui::kit::palette;

namespace ui::chat {

gui::Div card(gui::SharedString title, gui::AnyElement content)
{
    // The zero minimum width lets the card shrink below its content's natural width in a flex row
    // instead of pushing its siblings out.
    return gui::div()
        .min_w(gui::px(0))
        .flex()
        .flex_col()
        .gap(gui::px(7))
        .p(gui::px(10))
        .border_1()
        .border_color(gui::rgb(palette::RULE))
        .rounded(gui::px(2))
        .bg(gui::rgb(palette::SURFACE))
        .child(gui::div().text_xs().text_color(gui::rgb(palette::TEXT_MUTED)).child(std::move(title)))
        .child(content);
}

gui::Div metric(gui::SharedString caption, gui::SharedString value, gui::SharedString detail)
{
    return gui::div()
        .flex()
        .flex_col()
        .gap(gui::px(3))
        .child(gui::div().text_xs().text_color(gui::rgb(palette::TEXT_MUTED)).child(std::move(caption)))
        .child(gui::div()
                   .text_size(gui::rem(1.125f))
                   .text_color(gui::rgb(palette::TEXT))
                   .child(std::move(value)))
        .child(gui::div().text_xs().text_color(gui::rgb(palette::TEXT_SECONDARY)).child(std::move(detail)));
}

// `value` is shown as given and is not derived from `fraction`, so the caller must keep the two in
// step. Its fixed, right-aligned column lines the values up across stacked rows.
gui::Div progress_row(gui::SharedString caption, gui::SharedString value, float fraction)
{
    // The general load bar with its value at the end.
    return ui::components::load_bar(std::move(caption), fraction)
        .child(gui::div()
                   .w(gui::px(42))
                   .text_right()
                   .text_xs()
                   .font_family("Menlo")
                   .text_color(gui::rgb(palette::TEXT))
                   .child(std::move(value)));
}

} // namespace ui::chat
