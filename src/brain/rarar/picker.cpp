/*
 * Builds the pieces of a drop-down picker: the framed panel, its rows, a muted hint line and the
 * opening motion. The functions keep no state; the caller puts rows and hints into the menu and
 * passes the progress for each frame.
 */
#include "brain/rarar/picker.hpp"

#include "gui/kit/palette.hpp"
#include "ui/glass.hpp"

#include <algorithm>

namespace palette = gui::kit::palette;

namespace rarar::picker {

namespace {

using gui::px;
using gui::rgb;

} // namespace

gui::Div row(gui::ElementId id, const PickerRow& r)
{
    // Rows that are not current keep a border in the menu's SURFACE colour, so becoming current
    // changes the colour and not the size of the box.
    gui::Div element = gui::div()
                           .id(std::move(id))
                           .flex()
                           .flex_row()
                           .items_center()
                           .gap(px(8))
                           .w_full()
                           .p_x(px(8))
                           .p_y(px(6))
                           .border_1()
                           .rounded(px(2))
                           .cursor_pointer()
                           .border_color(rgb(r.current ? palette::ACCENT : palette::SURFACE))
                           .hover([](auto& s) { return s.bg(rgb(palette::RAISED)); });
    if (r.current)
        element.bg(rgb(palette::STAGE));
    if (r.badge)
        element.child(gui::div()
                          .flex_none()
                          .p_x(px(4))
                          .border_1()
                          .border_color(rgb(palette::BORDER))
                          .font_family("Menlo")
                          .text_xs()
                          .text_color(rgb(palette::TEXT_MUTED))
                          .child(*r.badge));
    // The column may shrink below its text width. The title keeps its full width and the tag is
    // cut short first, so a long tag does not push the check mark out of the row.
    gui::Div words = gui::div().flex().flex_col().flex_1().min_w_0();
    words.child(
        gui::div()
            .flex()
            .flex_row()
            .items_center()
            .gap(px(6))
            .min_w_0()
            .child(gui::div()
                       .flex_none()
                       .text_sm()
                       .text_color(rgb(r.current ? palette::ACCENT_BRIGHT : palette::TEXT))
                       .child(r.title))
            .child(
                gui::div().min_w_0().truncate().text_xs().text_color(rgb(palette::TEXT_MUTED)).child(r.tag)));
    words.child(gui::div().text_xs().text_color(rgb(palette::TEXT_SECONDARY)).child(r.description));
    element.child(std::move(words));
    if (r.current)
        element.child(
            gui::div().flex_none().text_sm().text_color(rgb(palette::ACCENT_BRIGHT)).child(std::string("✓")));
    return element;
}

gui::Div menu(gui::ElementId id)
{
    gui::Div panel = gui::div()
                         .id(std::move(id))
                         .flex()
                         .flex_col()
                         .w(px(340))
                         .p(px(6))
                         .gap(px(3))
                         .bg(rgb(palette::SURFACE))
                         .border_1()
                         .border_color(rgb(palette::BORDER))
                         .rounded(px(2))
                         .shadow_lg();
    return ui::glass::frosted(
        std::move(panel), { gui::Corners<float>::all(10), palette::tint(palette::SURFACE, 0xe6), 1 });
}

gui::Div hint(std::string text)
{
    return gui::div()
        .p_x(px(10))
        .pt(px(4))
        .text_xs()
        .text_color(rgb(palette::TEXT_MUTED))
        .child(std::move(text));
}

// Slides the element down into place while it fades in, fast at first and slowing towards the end.
gui::Div reveal(gui::Div element, float progress)
{
    // A finished element is returned untouched, without an offset or an opacity of its own.
    if (progress >= 1)
        return element;
    float rest = 1 - std::clamp(progress, 0.0f, 1.0f);
    // Cubing what is left makes the ease-out: at progress 0 the element sits 6 pixels high and is
    // invisible; at 0.5 e is 0.125, which gives -0.75 pixels and an opacity of 0.875.
    float e = rest * rest * rest;
    return std::move(element.top(px(-6 * e)).opacity(1 - e));
}

} // namespace rarar::picker
