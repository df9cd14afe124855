/*
 * Lays out an agent's identity line as a flex row. The line function wraps the row from label in a
 * fixed-height strip and puts the trailing text at the far end. When space runs short, a session
 * name is cut, while the other texts keep their width.
 */
#include "ui/agent_line.hpp"

#include "gui/kit/palette.hpp"
#include "ui/plan_view/widgets.hpp"

#include <utility>

namespace palette = gui::kit::palette;

namespace ui::agent_line {

using gui::px;
using gui::rgb;
using gui::rgba;

gui::Div label(const Label& label)
{
    // The row itself must be allowed to shrink, or a long name would push the trailing text out of
    // the line.
    gui::Div row = gui::div().flex().flex_row().items_center().gap(px(6)).min_w_0();
    if (label.icon)
        row.child(plan_view::widgets::icon(*label.icon, label.colour, 12));
    // A name takes precedence, and text is then ignored. min_w_0 lets the name shrink below its
    // content width so that truncate can act; the fallback text is flex_none and stays whole.
    if (label.name) {
        row.child(gui::div()
                      .min_w_0()
                      .truncate()
                      .text_xs()
                      .text_color(rgb(palette::TEXT_MUTED))
                      .child(*label.name));
    } else {
        row.child(gui::div()
                      .flex_none()
                      .whitespace_nowrap()
                      .text_xs()
                      .text_color(rgb(palette::TEXT_MUTED))
                      .child(label.text));
    }
    if (label.badge) {
        row.child(gui::div()
                      .flex_none()
                      .p_x(px(5))
                      .rounded(px(3))
                      .bg(rgba(palette::WASH))
                      .text_xs()
                      .font_family("Menlo")
                      .whitespace_nowrap()
                      .text_color(rgb(label.badge_accent ? palette::ACCENT : palette::TEXT_MUTED))
                      .child(*label.badge));
    }
    return row;
}

gui::Div line(const Label& shown, std::optional<gui::SharedString> trailing)
{
    gui::Div line = gui::div()
                        .h(px(26))
                        .flex_none()
                        .p_x(px(12))
                        .flex()
                        .flex_row()
                        .items_center()
                        .justify_between()
                        .gap(px(8))
                        .border_b(px(1))
                        .border_color(rgba(palette::HAIRLINE))
                        .child(label(shown));
    // Without a trailing text the label is the lone child and stays at the left.
    if (trailing)
        line.child(gui::div()
                       .flex_none()
                       .whitespace_nowrap()
                       .text_xs()
                       .font_family("Menlo")
                       .text_color(rgb(palette::TEXT_MUTED))
                       .child(std::move(*trailing)));
    return line;
}

} // namespace ui::agent_line
