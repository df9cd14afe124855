#include "brain/rarar/picker.hpp"

#include "ui/glass.hpp"

#include <algorithm>

namespace rarar::picker {

namespace {

using gui::px;
using gui::rgb;

constexpr uint32_t LIME = 0xD6FF1A;
constexpr uint32_t MUTED = 0x69696F;

} // namespace

gui::Div row(gui::ElementId id, const PickerRow& r)
{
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
                           .border_color(rgb(r.current ? 0xC8F000 : 0x17171A))
                           .hover([](auto& s) { return s.bg(rgb(0x1D1D21)); });
    if (r.current)
        element.bg(rgb(0x121214));
    if (r.badge)
        element.child(gui::div()
                          .flex_none()
                          .p_x(px(4))
                          .border_1()
                          .border_color(rgb(0x34343A))
                          .font_family("Menlo")
                          .text_xs()
                          .text_color(rgb(MUTED))
                          .child(*r.badge));
    gui::Div words = gui::div().flex().flex_col().flex_1().min_w_0();
    words.child(
        gui::div()
            .flex()
            .flex_row()
            .items_center()
            .gap(px(6))
            .min_w_0()
            .child(
                gui::div().flex_none().text_sm().text_color(rgb(r.current ? LIME : 0xEBEBEE)).child(r.title))
            .child(gui::div().min_w_0().truncate().text_xs().text_color(rgb(MUTED)).child(r.tag)));
    words.child(gui::div().text_xs().text_color(rgb(0xA4A4AA)).child(r.description));
    element.child(std::move(words));
    if (r.current)
        element.child(gui::div().flex_none().text_sm().text_color(rgb(LIME)).child(std::string("✓")));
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
                         .bg(rgb(0x17171A))
                         .border_1()
                         .border_color(rgb(0x34343A))
                         .rounded(px(2))
                         .shadow_lg();
    return ui::glass::frosted(std::move(panel), { gui::Corners<float>::all(10), 0x17171AE6, 1 });
}

gui::Div hint(std::string text)
{
    return gui::div().p_x(px(10)).pt(px(4)).text_xs().text_color(rgb(MUTED)).child(std::move(text));
}

gui::Div reveal(gui::Div element, float progress)
{
    if (progress >= 1)
        return element;
    float rest = 1 - std::clamp(progress, 0.0f, 1.0f);
    float e = rest * rest * rest;
    return std::move(element.top(px(-6 * e)).opacity(1 - e));
}

} // namespace rarar::picker
