/*
 * Turns how far a panel is shown into an offset from one window edge, and styles the panel, its
 * header row and its close button. The offset, the side of the rule and the arrow all follow from
 * Edge, so a caller has to give slide_in() and close_button() the same one.
 */
#include "ui/side_panel.hpp"

#include "gui/kit/palette.hpp"

namespace palette = gui::kit::palette;

namespace ui::side_panel {

using gui::px;
using gui::rgb;

gui::Div slide_in(gui::ElementId id, Edge edge, float width, float shown, float inset)
{
    // With `width` 300 and no inset, `shown` 0.25 gives -225, so 75 px are in view, and 1 gives 0.
    // With an inset of 50, `shown` 0 gives -250: the last 50 px still reach inside the edge and
    // are hidden by the opacity of 0.
    const float at = inset - width * (1 - shown);
    gui::Div panel = gui::div().id(std::move(id)).absolute().top(px(0)).bottom(px(0)).w(px(width));
    if (edge == Edge::Left)
        panel.left(px(at));
    else
        panel.right(px(at));
    panel.opacity(shown).flex().flex_col().bg(rgb(palette::WINDOW));
    if (edge == Edge::Left)
        panel.border_r(px(1));
    else
        panel.border_l(px(1));
    return std::move(panel.border_color(rgb(palette::RULE)));
}

gui::Div header(gui::AnyElement title, gui::AnyElement close)
{
    return std::move(gui::div()
                         .flex_none()
                         .flex()
                         .flex_row()
                         .items_center()
                         .justify_between()
                         .pl(px(12))
                         .pr(px(6))
                         .p_y(px(6))
                         .border_b(px(1))
                         .border_color(rgb(palette::RULE))
                         .child(std::move(title))
                         .child(std::move(close)));
}

gui::Div close_button(gui::ElementId id, Edge edge)
{
    return std::move(
        gui::div()
            .id(std::move(id))
            .p_x(px(8))
            .p_y(px(2))
            .rounded(px(2))
            .cursor_pointer()
            .text_sm()
            .text_color(rgb(palette::TEXT_SECONDARY))
            .hover([](gui::Style& s) { s.bg(rgb(palette::RAISED)).text_color(rgb(palette::ACCENT_BRIGHT)); })
            .child(edge == Edge::Left ? "\u2039" : "\u203a"));
}

} // namespace ui::side_panel
