#include "ui/message_rail_view.hpp"

#include "gui/kit/tooltip.hpp"

#include <string>

namespace ui::message_rail_view {

using gui::px;
using gui::rgb;

namespace {

gui::SharedString tick_label(const Look& look, const message_rail::RailMark& mark)
{
    if (mark.is_history && look.history_label)
        return gui::SharedString(std::string(*look.history_label));
    std::string label = "Go to message " + std::to_string(mark.ordinal);
    if (look.previews)
        label += ": " + mark.user_preview;
    return gui::SharedString(std::move(label));
}

} // namespace

gui::Div rail(const Look& look, std::span<const message_rail::RailMark> marks, const OnTick& on_tick)
{
    gui::Div column = gui::div()
                          .id(gui::SharedString(std::string(look.id)))
                          .role(gui::Role::List)
                          .aria_label(look.label)
                          .absolute()
                          .top(px(16))
                          .right(px(14))
                          .w(px(18))
                          .flex()
                          .flex_col()
                          .items_center()
                          .gap(px(3));
    for (size_t i = 0; i < marks.size(); ++i) {
        const message_rail::RailMark& mark = marks[i];
        const uint32_t colour = mark.is_current ? look.colours.current
            : mark.count > 1                    ? look.colours.grouped
                                                : look.colours.rest;
        gui::Div tick = gui::div()
                            .id(gui::ElementId(gui::SharedString(std::string(look.tick_id)), i))
                            .role(gui::Role::Button)
                            .aria_label(tick_label(look, mark));
        if (look.previews)
            tick.tooltip(gui::kit::tooltip(gui::SharedString(mark.user_preview)));
        column.child(std::move(tick.w(px(mark.is_current ? 14 : 10))
                                   .h(px(10))
                                   .flex()
                                   .items_center()
                                   .cursor_pointer()
                                   .child(gui::div().w_full().h(px(2)).bg(rgb(colour)))
                                   .on_click(on_tick(i, mark))));
    }
    return column;
}

} // namespace ui::message_rail_view
