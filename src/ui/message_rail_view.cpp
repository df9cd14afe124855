/*
 * Builds the column of ticks for the user's messages, one button per mark, with its texts for
 * assistive tools, its hover look and its click handler. The element id made from the rail id and
 * the mark also names the tick's hover group, so pointing at a tick lights both parts of its bar.
 * Nothing is kept between calls: the marks decide what is drawn, and `on_tick` what a click does.
 */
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

// The history id carries no key, so a rail can hold one such mark without two ticks sharing an id.
// Its plural "checkpoints" keeps it apart from a tick whose key happens to be "history".
std::string tick_id(std::string_view rail_id, const message_rail::RailMark& mark)
{
    if (mark.is_history)
        return std::string(rail_id) + "-user-checkpoints-history";
    return std::string(rail_id) + "-user-checkpoint-" + mark.key;
}

gui::Div rail(const Look& look, std::span<const message_rail::RailMark> marks, const OnTick& on_tick)
{
    // The size is tested first because `front()` on an empty span is undefined.
    const bool history_only = marks.size() == 1 && marks.front().is_history;
    gui::Div column = gui::div()
                          .id(std::string(look.id)
                              + (history_only ? "-user-checkpoints-history-rail" : "-user-checkpoints"))
                          .role(gui::Role::List)
                          .aria_label("User messages")
                          .absolute()
                          .top(px(0))
                          .bottom(px(0))
                          .left(px(RAIL_LEFT_PX))
                          .w(px(RAIL_WIDTH_PX))
                          .flex()
                          .flex_col()
                          .justify_center()
                          .gap(px(3));
    for (size_t i = 0; i < marks.size(); ++i) {
        const message_rail::RailMark& mark = marks[i];
        std::string id = tick_id(look.id, mark);
        gui::SharedString group(id);
        gui::Div tick = gui::div()
                            .id(id)
                            .group(group)
                            .role(gui::Role::Button)
                            .aria_label(tick_label(mark))
                            .aria_description(tick_description(mark));
        if (look.previews)
            tick.tooltip(gui::kit::tooltip(gui::SharedString(mark.user_preview)));
        // Hover may change paint only, so the bar's hovered length is a segment that is clear at rest.
        auto bright = [](gui::Style& style) { style.bg(gui::rgba(BAR_BRIGHT_RGBA)); };
        // The segments are 12 px and 20 - 12 = 8 px wide. The current mark's first segment is
        // bright already, so hovering only adds the 8 px.
        gui::Div bar = gui::div()
                           .flex()
                           .flex_row()
                           .flex_none()
                           .h(px(2))
                           .child(gui::div()
                                      .w(px(BAR_WIDTH_PX))
                                      .h_full()
                                      .rounded(px(1))
                                      .bg(gui::rgba(mark.is_current ? BAR_BRIGHT_RGBA : BAR_RGBA))
                                      .group_hover(group, bright))
                           .child(gui::div()
                                      .w(px(BAR_HOVER_WIDTH_PX - BAR_WIDTH_PX))
                                      .h_full()
                                      .rounded(px(1))
                                      .group_hover(group, bright));
        // `on_tick` runs here, while the rail is built; the handler it returns is what the click
        // runs. A handler that keeps `mark` by reference needs the caller's marks to outlive it.
        // The tick is a full-width row 10 px high, so the click target is larger than the 2 px
        // bar.
        column.child(std::move(tick.w_full()
                                   .h(px(TICK_HEIGHT_PX))
                                   .flex_none()
                                   .flex()
                                   .items_center()
                                   .cursor_pointer()
                                   .child(std::move(bar))
                                   .on_click(on_tick(i, mark))));
    }
    return column;
}

} // namespace ui::message_rail_view
