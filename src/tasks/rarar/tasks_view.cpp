/*
 * Draws the task list, a row's expanded details and the stop confirmation from a TasksState. The
 * render functions only read that state; a click carries a TasksChange through TasksAccess, which
 * runs it on the live host, and the next render shows the outcome. Stopping takes two steps: a
 * row's STOP sets up a confirmation in the state, render_stop_dialog draws it, and the dialog's
 * own STOP calls confirm. Handlers capture ids, paths and text by value, because they run after
 * the row they were built from may have been replaced.
 */
#include "tasks/rarar/tasks_view.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/dialog.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/window.hpp"
#include "ui/glass.hpp"
#include "window_host/titlebar.hpp"

#include <algorithm>
#include <string>

namespace palette = gui::kit::palette;

namespace rarar::tasks_panel {

using gui::px;
using gui::rgb;
using gui::rgba;

namespace {

// Packs a 24-bit RGB colour and an alpha into RRGGBBAA: 0x112233 with 0x66 becomes 0x11223366. The
// alpha must stay within 0xFF, or it spills into the blue byte.
gui::Color tinted(uint32_t colour, uint32_t alpha)
{
    return rgba(colour << 8 | alpha);
}

gui::SharedString shared(const platform::SharedString& text)
{
    return text;
}

gui::Div small(gui::SharedString text, uint32_t colour)
{
    return gui::div().text_xs().text_color(rgb(colour)).child(std::move(text));
}

// Joins an element to a change of the state. The handler owns its share of the access closure and
// its own copy of the change, so both live as long as the element does. On release, access finds
// the body and calls the change with it, which is why a change receives the host as an argument
// instead of capturing it.
gui::Div on_left_release(gui::Div element, std::shared_ptr<const TasksAccess> access, TasksChange change)
{
    return std::move(element.on_mouse_up(gui::MouseButton::Left,
        [access = std::move(access), change = std::move(change)](const gui::MouseUpEvent&,
            gui::Window& window, gui::App& app) { (*access)(app, window, change); }));
}

// Without a newline, find returns npos and substr takes the whole text. A carriage return before
// the newline is dropped too, so "make\r\nrun" gives "make"; the empty check keeps back() off an
// empty view.
std::string first_line(std::string_view text)
{
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return std::string(line);
}

// Left to right: a progress bar, a strip of recent output rates or an empty spacer, then the
// detail text. Known progress wins over the rates, so a row never shows both.
gui::Div second_line(const TaskRowView& row)
{
    gui::Div line = gui::div().pl(px(20)).flex().flex_row().items_center().gap(px(6));
    if (row.progress) {
        line.child(gui::div()
                       .flex_1()
                       .h(px(4))
                       .rounded(px(2))
                       .bg(rgba(palette::WASH_STRONG))
                       .child(gui::div()
                                  .h_full()
                                  .w(gui::percent(std::clamp(*row.progress, 0.0f, 1.0f) * 100.0f))
                                  .rounded(px(2))
                                  .bg(rgb(row.colour))));
    } else if (!row.rate_history.empty()) {
        gui::Div strip = gui::div().flex_1().h(px(12)).flex().flex_row().items_end().gap(px(1));
        // Each sample becomes a bar of 1 to 12 px, the strip's full height: 0 gives 1, 0.5 gives
        // 6.5 and 1 gives 12. The extra pixel keeps a silent moment visible as a baseline. Bars
        // share the width equally and may shrink, so a long history still fits.
        for (float sample : row.rate_history)
            strip.child(gui::div()
                            .flex_1()
                            .min_w_0()
                            .h(px(1 + 11 * std::clamp(sample, 0.0f, 1.0f)))
                            .bg(tinted(row.colour, 0x99)));
        line.child(std::move(strip));
    } else {
        // The spacer takes the room a bar would have had, which keeps the detail text at the right
        // edge.
        line.child(gui::div().flex_1());
    }
    return std::move(line.child(gui::div()
                                    .flex_none()
                                    .text_xs()
                                    .font_family("Menlo")
                                    .text_color(rgb(palette::TEXT_SECONDARY))
                                    .child(shared(row.detail))));
}

} // namespace

// One colour serves three strengths: faint for the fill, stronger for the border and solid for the
// text. The chip neither shrinks nor wraps, so in a crowded header the title is what gets
// truncated.
gui::Div status_chip(gui::SharedString label, uint32_t colour)
{
    return gui::div()
        .flex_none()
        .p_x(px(6))
        .p_y(px(1))
        .rounded(px(4))
        .bg(tinted(colour, 0x22))
        .border_1()
        .border_color(tinted(colour, 0x66))
        .font_family("Menlo")
        .text_xs()
        .whitespace_nowrap()
        .text_color(rgb(colour))
        .child(std::move(label));
}

// Only the look and the id are set here; the caller adds the click with on_left_release. The label
// is taken as a static string without a copy, so pass a literal, not a view of a temporary.
gui::Div row_button(gui::ElementId id, std::string_view label, std::optional<uint32_t> accent)
{
    gui::Div button = gui::div()
                          .id(std::move(id))
                          .role(gui::Role::Button)
                          .flex_none()
                          .h(px(22))
                          .p_x(px(8))
                          .flex()
                          .flex_row()
                          .items_center()
                          .rounded(px(2))
                          .border_1()
                          .text_xs()
                          .whitespace_nowrap()
                          .cursor_pointer()
                          .child(gui::SharedString::from_static(label));
    // The setters alter the button in place, so their results need no assignment. The hover style
    // below is the same with or without an accent, and so replaces a red STOP's colours while the
    // pointer is over it.
    if (accent)
        button.bg(tinted(*accent, 0x1C)).border_color(tinted(*accent, 0x80)).text_color(rgb(*accent));
    else
        button.bg(rgb(palette::STAGE))
            .border_color(rgb(palette::BORDER))
            .text_color(rgb(palette::TEXT_SECONDARY));
    return std::move(button.hover(
        [](gui::Style& s) { s.bg(rgb(palette::RAISED)).text_color(rgb(palette::ACCENT_BRIGHT)); }));
}

gui::Div render_task_detail(const TaskRowView& row, std::shared_ptr<const TasksAccess> access)
{
    // Ids below are the row's own id plus a suffix, which keeps them distinct between rows.
    const std::string prefix(row.element_id.view());
    gui::Div output = gui::div()
                          .id(gui::SharedString(prefix + "-output"))
                          .flex()
                          .flex_col()
                          .p_x(px(8))
                          .p_y(px(6))
                          .rounded(px(4))
                          .bg(rgba(palette::tint(palette::BLACK, 0x55)))
                          .border_1()
                          .border_color(rgba(palette::HAIRLINE))
                          .font_family("Menlo")
                          .text_xs()
                          .text_color(rgb(palette::TEXT_SECONDARY));
    // With no lines the box still says something: a subagent's text points to its log, any other
    // task's says that there is no output yet.
    if (row.lines.empty())
        output.child(gui::div().min_h(px(14)).truncate().child(row.subagent
                ? std::string_view("A subagent's own output is in its transcript (OPEN LOG).")
                : std::string_view("No output yet.")));
    // The minimum height keeps an empty output line from collapsing, so blank lines still show as
    // gaps.
    for (const platform::SharedString& line : row.lines)
        output.child(gui::div().min_h(px(14)).min_w_0().truncate().child(shared(line)));
    gui::Div detail = gui::div().flex().flex_col().gap(px(6)).pt(px(2)).child(std::move(output));
    // Only the first line of a long command is displayed, and it is cut to the width; COPY COMMAND
    // below takes the full text.
    if (row.command)
        detail.child(gui::div()
                         .min_w_0()
                         .truncate()
                         .font_family("Menlo")
                         .text_xs()
                         .text_color(rgb(palette::TEXT_MUTED))
                         .child(gui::SharedString("$ " + first_line(row.command->view()))));
    gui::Div buttons = gui::div().flex().flex_row().flex_wrap().items_center().gap(px(6));
    if (row.log_path) {
        buttons.child(
            on_left_release(row_button(gui::SharedString(prefix + "-open-log"), "OPEN LOG", std::nullopt),
                access, [path = *row.log_path](TasksHost&, gui::Window&, gui::App& app) {
                    // A path from a transcript goes to the desktop only when it is a plain text file.
                    if (openable_log(path))
                        (void)app.open_with_system(path);
                }));
    }
    if (row.command) {
        buttons.child(on_left_release(
            row_button(gui::SharedString(prefix + "-copy-command"), "COPY COMMAND", std::nullopt), access,
            [command = std::string(row.command->view())](TasksHost& host, gui::Window&, gui::App& app) {
                app.write_to_clipboard(gui::ClipboardItem::text(command));
                host.tasks_notice("COMMAND COPIED");
            }));
    }
    // A subagent has no STOP button, because row() never sets can_stop for one. This text takes
    // its place while it runs.
    if (row.subagent && row.status == TaskStatus::Running)
        buttons.child(small("Stop from the session", palette::TEXT_MUTED));
    // This STOP ends nothing by itself: it asks the state for a confirmation by task id, and the
    // dialog appears when the host next draws the overlay.
    if (!row.subagent && row.can_stop) {
        buttons.child(
            on_left_release(row_button(gui::SharedString(prefix + "-stop"), "STOP", palette::DANGER), access,
                [id = std::string(row.id.view())](
                    TasksHost& host, gui::Window&, gui::App&) { host.tasks_state().confirm_stop(id); }));
    }
    return std::move(detail.child(std::move(buttons)));
}

gui::Div render_task_row(const std::optional<platform::SharedString>& expanded, const TaskRowView& row,
    std::shared_ptr<const TasksAccess> access)
{
    // The state holds a single expanded id, so at most one task is open. Matching by id rather
    // than position keeps it open when the list is reordered or the task moves from running to
    // finished.
    const bool open = expanded && expanded->view() == row.id.view();
    const std::string prefix(row.element_id.view());
    gui::Div card = gui::div()
                        .id(shared(row.element_id))
                        .flex_none()
                        .flex()
                        .flex_col()
                        .gap(px(5))
                        .p_x(px(10))
                        .p_y(px(8))
                        .rounded(px(8))
                        .border_1();
    // An open card is outlined and washed in its status colour. A closed one uses the plain card
    // fill, or the translucent one when the glass look is active.
    if (open)
        card.border_color(tinted(row.colour, 0x66)).bg(tinted(row.colour, 0x10));
    else
        card.border_color(rgba(palette::HAIRLINE))
            .bg(ui::glass::is_active() ? rgba(palette::GLASS_FILL) : rgb(palette::CARD));
    // The toggle sits on the header alone, so a click on the details or their buttons does not
    // fold the row.
    gui::Div header = gui::div()
                          .id(gui::SharedString(prefix + "-toggle"))
                          .flex()
                          .flex_row()
                          .items_center()
                          .gap(px(6))
                          .cursor_pointer()
                          .child(gui::div()
                                     .w(px(14))
                                     .flex_none()
                                     .font_family("Menlo")
                                     .text_xs()
                                     .text_color(rgb(row.colour))
                                     .child(std::string_view(row.subagent ? "\u25c6" : "$")))
                          .child(gui::div()
                                     .flex_1()
                                     .min_w_0()
                                     .truncate()
                                     .text_size(gui::rem(0.875f))
                                     .text_color(rgb(palette::TEXT))
                                     .child(shared(row.title)))
                          .child(status_chip(shared(row.status_line), row.colour));
    // The handler compares with the state at the time of the click, not with the value of open
    // from this render. Clicking the open row closes it; clicking another replaces the id, which
    // closes the former one.
    card.child(on_left_release(std::move(header), access,
        [id = std::string(row.id.view())](TasksHost& host, gui::Window&, gui::App&) {
            TasksState& state = host.tasks_state();
            if (state.expanded && state.expanded->view() == id)
                state.expanded.reset();
            else
                state.expanded = platform::SharedString(id);
        }));
    card.child(second_line(row));
    // The third line is left out altogether when there is neither a notice nor a CPU figure.
    if (row.notice || row.cpu) {
        gui::Div third = gui::div()
                             .pl(px(20))
                             .flex()
                             .flex_row()
                             .items_center()
                             .justify_between()
                             .gap(px(6))
                             .font_family("Menlo")
                             .text_xs()
                             .child(gui::div()
                                        .min_w_0()
                                        .flex_shrink()
                                        .truncate()
                                        .text_color(rgb(palette::TEXT_MUTED))
                                        .child(row.notice ? shared(*row.notice) : gui::SharedString()));
        // The notice's element is present even when it is empty, so that justify_between has
        // something on the left and pushes this figure to the right edge.
        if (row.cpu)
            third.child(gui::div()
                            .flex_none()
                            .whitespace_nowrap()
                            .text_color(rgb(palette::TEXT_SECONDARY))
                            .child(shared(*row.cpu)));
        card.child(std::move(third));
    }
    // Last use of access in this function, so it can be moved; the header's handler was given its
    // own copy earlier.
    if (open)
        card.child(render_task_detail(row, std::move(access)));
    return card;
}

// Running tasks come first, then a fold with the finished ones. With no tasks at all the body
// holds only the explanation; with finished ones alone it says that nothing is running and still
// shows the fold.
gui::Div render_tasks_body(const TasksState& state, std::shared_ptr<const TasksAccess> access)
{
    gui::Div body = gui::div()
                        .id("brain-tasks-body")
                        .flex_1()
                        .min_h_0()
                        .overflow_y_scroll()
                        .flex()
                        .flex_col()
                        .p(px(10))
                        .gap(px(8));
    // The same expanded id is passed to running and finished rows, so opening a task in one group
    // closes the one open in the other.
    for (const TaskRowView& row : state.view.running)
        body.child(render_task_row(state.expanded, row, access));
    if (state.view.running.empty()) {
        if (state.view.finished.empty())
            return std::move(
                body.child(small("No background tasks yet. Commands Claude runs in the background, and "
                                 "subagents it launches, appear here.",
                    palette::TEXT_MUTED)
                               .id("brain-tasks-empty")));
        body.child(small("Nothing running.", palette::TEXT_MUTED).id("brain-tasks-idle"));
    }
    // No fold header is drawn over an empty group.
    if (state.view.finished.empty())
        return body;
    // The count stays visible while the fold is closed, and the arrow points down when open and
    // right when closed.
    gui::Div fold
        = gui::div()
              .id("brain-tasks-finished-fold")
              .flex()
              .flex_row()
              .items_center()
              .justify_between()
              .p(px(4))
              .rounded(px(4))
              .text_xs()
              .text_color(rgb(palette::TEXT_MUTED))
              .cursor_pointer()
              .hover([](gui::Style& s) { s.text_color(rgb(palette::TEXT_SECONDARY)); })
              .child(gui::SharedString("FINISHED \u00b7 " + std::to_string(state.view.finished.size())))
              .child(state.finished_open ? "\u25be" : "\u25b8");
    body.child(on_left_release(std::move(fold), access, [](TasksHost& host, gui::Window&, gui::App&) {
        host.tasks_state().finished_open = !host.tasks_state().finished_open;
    }));
    // Rows of a closed fold are not built at all, so a long history costs nothing to draw until it
    // is opened. An expanded task inside stays expanded in the state and shows again when the fold
    // reopens.
    if (state.finished_open)
        for (const TaskRowView& row : state.view.finished)
            body.child(render_task_row(state.expanded, row, access));
    return body;
}

// The dialog exists exactly as long as state.confirming holds a value, so opening and closing it
// means setting and clearing that field.
std::optional<gui::AnyElement> render_stop_dialog(
    const TasksState& state, std::shared_ptr<const TasksAccess> access)
{
    if (!state.confirming)
        return std::nullopt;
    // A reference is enough for drawing, but the STOP handler below captures a copy, since it runs
    // later and clears the original first.
    const StopConfirmation& confirmation = *state.confirming;
    gui::Div processes = gui::div()
                             .flex()
                             .flex_col()
                             .gap(px(2))
                             .p_x(px(8))
                             .p_y(px(6))
                             .rounded(px(4))
                             .bg(rgba(palette::tint(palette::BLACK, 0x55)))
                             .font_family("Menlo")
                             .text_xs()
                             .text_color(rgb(palette::TEXT_SECONDARY));
    // The lines are moved into their elements, as nothing else here needs them. Each is cut to the
    // dialog's width instead of wrapping.
    for (std::string& line : confirmation.process_lines())
        processes.child(gui::div().min_w_0().truncate().child(gui::SharedString(std::move(line))));
    // Shared by CANCEL and by the dialog's own close event, so both leave the state the same;
    // clearing it twice does no harm.
    auto dismiss = [](TasksHost& host, gui::Window&, gui::App&) { host.tasks_state().confirming.reset(); };
    gui::Div cancel = window_host::control_button("brain-task-stop-cancel", "CANCEL", false);
    // The later height replaces the 22 px that row_button sets.
    gui::Div stop = row_button("brain-task-stop-confirm", "STOP", palette::DANGER).h(px(28));
    gui::Div content = gui::div()
                           .id("brain-task-stop-dialog")
                           .w(px(420))
                           .flex()
                           .flex_col()
                           .gap(px(8))
                           .p_x(px(16))
                           .pb(px(12))
                           .child(gui::div()
                                      .pt(px(14))
                                      .font_family("Menlo")
                                      .text_size(gui::rem(0.875f))
                                      .text_color(rgb(palette::TEXT))
                                      .child(gui::SharedString::from_static(STOP_DIALOG_TITLE)))
                           .child(gui::div()
                                      .text_size(gui::rem(0.875f))
                                      .text_color(rgb(palette::TEXT))
                                      .child(shared(confirmation.title)))
                           .child(std::move(processes))
                           .child(gui::div()
                                      .text_xs()
                                      .text_color(rgb(palette::TEXT_MUTED))
                                      .child(gui::SharedString::from_static(STOP_DIALOG_EXPLANATION)))
                           .child(gui::div()
                                      .flex()
                                      .flex_row()
                                      .justify_end()
                                      .gap(px(8))
                                      .child(on_left_release(std::move(cancel), access, dismiss))
                                      .child(on_left_release(std::move(stop), access,
                                          [confirmation](TasksHost& host, gui::Window&, gui::App&) {
                                              // Clearing comes first, so the reset cannot undo
                                              // anything confirm does to the state. The handler's
                                              // own copy of the confirmation is unaffected by it.
                                              host.tasks_state().confirming.reset();
                                              // The host goes along so that confirm can reach the
                                              // state and queue notices within the same change.
                                              confirm(confirmation, &host);
                                          })));
    // The frame has the same 420 px width as the content and adds the surface, border and rounded
    // corners.
    gui::Div frame = gui::div()
                         .w(px(420))
                         .rounded(px(6))
                         .bg(rgb(palette::SURFACE))
                         .border_1()
                         .border_color(rgb(palette::BORDER))
                         .child(std::move(content));
    return gui::AnyElement(
        gui::kit::dialog()
            .id("brain-task-stop")
            .on_open_change([access, dismiss](bool open, gui::Window& window, gui::App& app) {
                // A dialog closed by other means than its buttons must clear the state too, or the
                // next overlay would draw it again. This event arrives outside any change, so it
                // goes through access like a click. Opening needs nothing, because the state
                // already holds the confirmation.
                if (!open)
                    (*access)(app, window, dismiss);
            })
            .child(std::move(frame)));
}

} // namespace rarar::tasks_panel
