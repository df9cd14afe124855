#include "ui/codex.hpp"

#include "gui/kit/tooltip.hpp"

namespace ui::codex {

gui::Div experimental_badge()
{
    return gui::div()
        .id("codex-experimental-badge")
        .role(gui::Role::Status)
        .aria_label(gui::SharedString(std::string("Codex Chat is experimental")))
        .tooltip(gui::kit::tooltip(gui::SharedString(std::string("Codex Chat is experimental"))))
        .flex_none()
        .h(gui::px(22))
        .p_x(gui::px(7))
        .flex()
        .flex_row()
        .items_center()
        .border_1()
        .border_color(gui::rgb(0xf0b35c))
        .bg(gui::rgb(0x17171a))
        .text_xs()
        .text_color(gui::rgb(0xf0b35c))
        .child("EXPERIMENTAL");
}

} // namespace ui::codex
