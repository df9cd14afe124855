#include "ui/message_rail_view.hpp"

#include "gui/kit/tooltip.hpp"

#include <string>

namespace ui::message_rail_view {

using gui::px;
using gui::rgb;

namespace {

gui::SharedString tick_label(const message_rail::RailMark& mark)
{
    if (mark.is_history)
        return "Older user checkpoints are outside the loaded Codex history";
    return gui::SharedString("Jump to user message " + std::to_string(mark.ordinal));
}

gui::SharedString tick_description(const message_rail::RailMark& mark)
{
    std::string text = "User: " + mark.user_preview;
    if (mark.response_preview)
        text += ". Agent: " + *mark.response_preview;
    return gui::SharedString(std::move(text));
}

} // namespace

std::string tick_id(std::string_view rail_id, const message_rail::RailMark& mark)
{
    if (mark.is_history)
        return std::string(rail_id) + "-user-checkpoints-history";
    return std::string(rail_id) + "-user-checkpoint-" + mark.key;
}

gui::Div rail(const Look& look, std::span<const message_rail::RailMark> marks, const OnTick& on_tick)
{
    const bool history_only = marks.size() == 1 && marks.front().is_history;
    gui::Div column = gui::div()
                          .id(std::string(look.id)
                              + (history_only ? "-user-checkpoints-history-rail" : "-user-checkpoints"))
                          .role(gui::Role::List)
                          .aria_label("User messages")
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
                            .id(tick_id(look.id, mark))
                            .role(gui::Role::Button)
                            .aria_label(tick_label(mark))
                            .aria_description(tick_description(mark));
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
