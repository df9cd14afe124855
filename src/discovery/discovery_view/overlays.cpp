/*
 * Turns a frame of application data into one element tree per overlay, placed by clamping fixed
 * limits to the viewport. Both overlays count their items first, show a message when there are
 * none, and otherwise hand a uniform list a callback that builds rows only for the range it asks
 * for. That callback owns a shared copy of the frame, since it runs later than the function that
 * created it. Clicks and activation keys leave through the callbacks in the frame, so a changed
 * selection or queue shows up only when a new frame is built. Remote search results are first
 * reduced to a single status, which the palette draws below its rows.
 */
#include "discovery/discovery_view/overlays.hpp"

#include "discovery/desktop_discovery/text.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"
#include "ui/chat.hpp"

#include <algorithm>

namespace palette = gui::kit::palette;

namespace discovery_view {

using gui::px;
using gui::rgb;
namespace dd = desktop_discovery;

namespace {

// Both row heights are fixed and include the group heading that some rows carry, so a row with a
// heading is as tall as one without. The uniform lists below rely on that: a taller heading or a
// larger gap has to fit inside these numbers rather than stretch single rows.
constexpr float PALETTE_ROW = 58;
constexpr float ATTENTION_ROW = 62;
// Shared by both overlays, and above the 240 the find bar uses for its own deferred layer.
constexpr int OVERLAY_LAYER = 250;

gui::SharedString text(std::string value)
{
    return gui::SharedString(std::move(value));
}

// Joins a fixed prefix and an item's own key, so an element keeps its identity from frame to frame
// even when its position in the list changes. Two items with the same key would get the same id.
gui::ElementId id_of(std::string_view prefix, std::string_view suffix)
{
    return gui::ElementId(std::string(prefix) + std::string(suffix));
}

/// A quiet button that also acts on the activation keys while it holds focus, and keeps those keys.
gui::Div quiet_action(gui::ElementId id, std::string label, float width, float height, Action action)
{
    // The click and key handlers are separate closures, so they share one action through the
    // pointer instead of each holding a copy. It is invoked without a test for an empty function:
    // callers must pass one that can be called, which the attention rows do by wrapping optional
    // callbacks in a lambda that checks them.
    auto shared = std::make_shared<Action>(std::move(action));
    gui::Div button = ui::chat::quiet_button(std::move(id), text(std::move(label)), false);
    button.focusable(0, true)
        .flex_none()
        .h(px(height))
        .on_click([shared](const gui::ClickEvent&, gui::Window& window, gui::App& app) {
            // Stops the event here, so pressing the button does not also count as a click on
            // whatever encloses it.
            app.stop_propagation();
            (*shared)(window, app);
        })
        .on_key_down([shared](const gui::KeyDownEvent& event, gui::Window& window, gui::App& app) {
            // Control, alt and platform combinations pass through untouched and stay available as
            // shortcuts. Shift is not tested, so an activation key still works with shift held,
            // unlike in the settings dialog.
            const auto& m = event.keystroke.modifiers;
            if (m.control || m.alt || m.platform || !desktop_discovery::activation_key(event.keystroke.key))
                return;
            window.prevent_default();
            app.stop_propagation();
            (*shared)(window, app);
        });
    // A width of 0 means the button sizes itself to its label, as LOAD MORE does; fixed widths are
    // for the short labels.
    if (width > 0)
        button.w(px(width));
    return button;
}

// Applies a placement as absolute geometry. Left and top are taken as they are, so the clamping
// has to be done already by one of the placement functions.
gui::Div positioned(gui::Div panel, const Placement& at)
{
    return panel.absolute().left(px(at.left)).top(px(at.top)).w(px(at.width)).h(px(at.height));
}

// Builds one palette row from its index alone, looking only at the entry before it to decide on a
// heading. Rows can therefore be built in any order and for any range. The index must lie within
// the entries, which the list callback checks before calling.
gui::Div palette_row(const PaletteFrame& frame, size_t index)
{
    const dd::PaletteEntry& entry = (*frame.entries)[index];
    bool selected = index == frame.selection;
    // The accessible label spells out what the layout shows by position: section, title and, if
    // present, detail, in the form "Section: Title. Detail". The section is included in each row's
    // label, although the visible heading appears only on the first row of a group.
    std::string label = std::string(dd::section_label(entry.section)) + ": " + entry.title;
    if (entry.detail)
        label += ". " + *entry.detail;
    gui::Div row = gui::div()
                       .id(id_of("global-search-option-", entry.id))
                       .role(gui::Role::ListItem)
                       .aria_label(text(std::move(label)))
                       .aria_selected(selected)
                       .w_full()
                       .h(px(PALETTE_ROW))
                       .p_x(px(12))
                       .rounded(px(8))
                       .flex()
                       .flex_col()
                       .justify_center()
                       .cursor_pointer()
                       .hover([](gui::Style& s) { s.bg(rgb(palette::RAISED)); });
    // Other rows' fill is the dialog's own: painting it again would change no pixel.
    if (selected)
        row.bg(rgb(palette::RAISED));
    // A heading is drawn where the section changes: for sections A, A, B it appears at indexes 0
    // and 2. The test for index 0 comes first, so index - 1 cannot wrap around. Entries must
    // arrive grouped by section; with A, B, A the heading for A would be drawn twice under the
    // same id.
    if (index == 0 || (*frame.entries)[index - 1].section != entry.section)
        row.child(gui::div()
                      .id(id_of("global-search-group-", dd::section_key(entry.section)))
                      .text_size(px(10))
                      .text_color(rgb(palette::TEXT_MUTED))
                      .child(std::string(dd::section_label(entry.section))));
    gui::Div line = gui::div().flex().flex_row().items_center().gap(px(10)).min_w_0();
    line.child(
        gui::div().flex_1().min_w_0().truncate().text_sm().text_color(rgb(palette::TEXT)).child(entry.title));
    if (entry.detail)
        line.child(gui::div()
                       .flex_none()
                       .max_w(px(220))
                       .truncate()
                       .text_xs()
                       .text_color(rgb(palette::TEXT_MUTED))
                       .child(*entry.detail));
    // Copied out of the frame so the click handler does not depend on the frame's lifetime. It
    // reports the index and not the entry, so the receiver has to resolve it against the same list
    // that was drawn. The handler sits on the whole row, heading included.
    auto activate = frame.activate_row;
    return row.child(std::move(line))
        .on_click([activate, index](const gui::ClickEvent&, gui::Window& window, gui::App& app) {
            if (activate)
                activate(index, window, app);
        });
}

// Builds one queue row, with a heading by the same neighbour rule as the palette: the queue must
// be grouped by kind. Unlike a palette row, the row itself has no click handler; only the title
// and the buttons react, so a press on the heading or the padding opens nothing.
gui::Div attention_row(const AttentionFrame& frame, size_t index)
{
    const dd::AttentionItem& item = (*frame.items)[index];
    bool selected = index == frame.selection;
    gui::Div row = gui::div()
                       .id(id_of("attention-panel-item-", item.key))
                       .role(gui::Role::ListItem)
                       .aria_label(text(std::string(dd::kind_group_label(item.kind)) + ": " + item.title))
                       .aria_selected(selected)
                       .w_full()
                       .h(px(ATTENTION_ROW))
                       .p_x(px(10))
                       .p_y(px(6))
                       .flex()
                       .flex_col()
                       .justify_center()
                       .gap(px(3))
                       .rounded(px(8));
    // Other rows' fill is the panel's own: painting it again would change no pixel.
    if (selected)
        row.bg(rgb(palette::RAISED));
    if (index == 0 || (*frame.items)[index - 1].kind != item.kind)
        row.child(gui::div()
                      .id(id_of("attention-panel-group-", dd::kind_group_id(item.kind)))
                      .text_size(px(10))
                      .text_color(rgb(palette::TEXT_MUTED))
                      .child(std::string(dd::kind_group_label(item.kind))));
    auto activate = frame.activate;
    gui::Div line = gui::div().w_full().flex().flex_row().items_center().gap(px(7)).min_w_0();
    // The handler keeps its own copy of the item, so a click acts on the item that was drawn even
    // if the queue has been replaced since. It passes on a clone and keeps its copy, which lets
    // the same handler fire more than once.
    line.child(gui::div()
                   .id(id_of("attention-panel-open-", item.key))
                   .aria_label(text("Open " + item.title))
                   .flex_1()
                   .min_w_0()
                   .truncate()
                   .cursor_pointer()
                   .text_sm()
                   .text_color(rgb(palette::TEXT))
                   .child(item.title)
                   .on_click([activate, item](const gui::ClickEvent&, gui::Window& window, gui::App& app) {
                       if (activate)
                           activate(item.clone(), window, app);
                   }));
    // Retry needs both conditions: a failure from the Collaboration source gets no button, and
    // neither does an item of another kind, whatever its source. Dismissal is decided separately
    // below, so a row may show both buttons, one or none.
    if (item.kind == dd::AttentionKind::Failure && item.source != dd::AttentionSource::Collaboration) {
        auto retry = frame.retry;
        line.child(quiet_action(id_of("attention-panel-retry-", item.key), "RETRY", 48, 24,
            [retry, item](gui::Window& window, gui::App& app) {
                if (retry)
                    retry(item.clone(), window, app);
            }));
    }
    if (item.dismissible) {
        auto dismiss = frame.dismiss;
        // Only the key is captured, because dismissing needs no more than the item's identity. The
        // visible label is a bare cross, so the accessible name is set separately.
        line.child(quiet_action(id_of("attention-panel-dismiss-", item.key), "\u00d7", 24, 24,
            [dismiss, key = item.key](gui::Window& window, gui::App& app) {
                if (dismiss)
                    dismiss(key, window, app);
            }).aria_label("Dismiss failure"));
    }
    return row.child(std::move(line));
}

} // namespace

// Leaves 8 on each side until the width limit applies, and 16 below the dialog, since 70 is the
// top offset of 54 plus 16. A 1000 × 600 viewport gives width 720, left (1000 - 720) / 2 = 140 and
// height 530, ending at 584. At 400 wide the width is 384 and left is 8. Tiny viewports end at
// size 0, never negative.
Placement palette_placement(gui::Size viewport)
{
    float width = std::min(std::max(float(viewport.width) - 16, 0.0f), 720.0f);
    float left = std::max((float(viewport.width) - width) * 0.5f, 8.0f);
    float height = std::min(std::max(float(viewport.height) - 70, 0.0f), 620.0f);
    return { left, 54, width, height };
}

// The left edge follows the right side of the viewport only within a narrow band. At 1000 wide the
// formula gives 558, clamped to 104; at 500 it gives 500 - 430 - 12 = 58; at 400 the width shrinks
// to 384 and the resulting 4 is raised to 8. The height limit works as in the palette, with 560 as
// its maximum.
Placement attention_placement(gui::Size viewport)
{
    float width = std::min(std::max(float(viewport.width) - 16, 0.0f), 430.0f);
    float left = std::clamp(float(viewport.width) - width - 12, 8.0f, 104.0f);
    float height = std::min(std::max(float(viewport.height) - 70, 0.0f), 560.0f);
    return { left, 42, width, height };
}

// Compares each search's query with the current one separately, so a result left over from earlier
// typing adds nothing. With "log" typed, a Codex error stored for "lo" is ignored while a VELK
// error stored for "log" is shown. The caller must trim the query first, as the comparison is
// exact.
SearchStatus search_status(std::string_view trimmed_query, const RemoteSearches& searches)
{
    SearchStatus status;
    if (trimmed_query.empty())
        return status;
    std::optional<std::string> codex_error, velk_error;
    // Loading and more are taken from the Codex search alone; the VELK search can contribute only
    // an error.
    if (searches.codex_query == trimmed_query) {
        status.loading = searches.codex_loading;
        status.more = searches.codex_more;
        codex_error = searches.codex_error;
    }
    if (searches.velk_query == trimmed_query)
        velk_error = searches.velk_error;
    // Both errors are joined into one line so that neither hides the other; each keeps its
    // source's name in front.
    if (codex_error && velk_error)
        status.error = "Codex: " + *codex_error + " \u00b7 VELK: " + *velk_error;
    else if (codex_error)
        status.error = "Codex: " + *codex_error;
    else if (velk_error)
        status.error = "VELK: " + *velk_error;
    return status;
}

gui::AnyElement palette_overlay(PaletteFrame frame)
{
    // A missing list counts as an empty one. The row callback, which dereferences the list, is
    // created only when the count is above 0.
    size_t count = frame.entries ? frame.entries->size() : 0;
    gui::Div dialog = positioned(gui::div(), palette_placement(frame.viewport))
                          .id("global-search-dialog")
                          .key_context(frame.key_context)
                          .role(gui::Role::Dialog)
                          .aria_label("Global search and command palette")
                          .p(px(10))
                          .flex()
                          .flex_col()
                          .gap(px(8))
                          .overflow_hidden()
                          .rounded(px(16))
                          .border_1()
                          .border_color(rgb(palette::BORDER))
                          .bg(rgb(palette::SURFACE))
                          .shadow_lg()
                          .occlude();

    dialog.child(gui::div()
                     .id("global-search-input")
                     .flex_none()
                     .h(px(38))
                     .child(gui::kit::text_input(frame.input).appearance(false).h(px(38)).w_full()));

    // This is the part that gives way: it takes the remaining height and may shrink to nothing,
    // while the search field and the loading, error and scope lines keep their size.
    gui::Div results = gui::div()
                           .id("global-search-grouped-results")
                           .role(gui::Role::List)
                           .aria_label("Search suggestions")
                           .flex_1()
                           .min_h_0()
                           .flex()
                           .flex_col();
    if (count > 0) {
        // A copy and not a move, because the scroll handle, status and callbacks of the frame are
        // still read below. Copying is cheap for the entries, which are held through a shared
        // pointer and stay alive as long as the list callback does.
        auto shared = std::make_shared<PaletteFrame>(frame);
        results.child(gui::uniform_list("global-search-results", count,
            [shared](gui::Range range, gui::Window&, gui::App&) {
                std::vector<gui::AnyElement> rows;
                // Bounded by the list's size as well as by the requested range, so a range
                // reaching past the end yields fewer rows instead of an invalid read.
                for (size_t i = range.start; i < range.end && i < shared->entries->size(); ++i)
                    rows.push_back(palette_row(*shared, i));
                return rows;
            })
                          .track_scroll(frame.scroll)
                          .flex_1()
                          .min_h_0()
                          .w_full());
    } else {
        results.child(gui::div()
                          .id("global-search-empty")
                          .role(gui::Role::Status)
                          .size_full()
                          .flex()
                          .items_center()
                          .justify_center()
                          .text_sm()
                          .text_color(rgb(palette::TEXT_MUTED))
                          .child("No matching destinations or commands"));
    }
    dialog.child(std::move(results));

    // Loading, more and error are tested independently and may all appear at once, also under the
    // message for an empty list.
    if (frame.status.loading)
        dialog.child(gui::div()
                         .id("global-search-loading")
                         .role(gui::Role::Status)
                         .flex_none()
                         .text_xs()
                         .text_color(rgb(palette::TEXT_MUTED))
                         .child("Searching task and session catalogs\u2026"));
    if (frame.status.more)
        dialog.child(
            quiet_action("global-search-load-more", "LOAD MORE CODEX TASKS", 0, 28, frame.load_more));
    if (frame.status.error)
        dialog.child(gui::div()
                         .id("global-search-error")
                         .role(gui::Role::Alert)
                         .flex_none()
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(6))
                         .text_xs()
                         .text_color(rgb(palette::WARNING))
                         .child(gui::div().flex_1().min_w_0().truncate().child(*frame.status.error))
                         .child(quiet_action("global-search-retry", "RETRY", 52, 24, frame.retry)));
    dialog.child(gui::div()
                     .id("global-search-scope")
                     .role(gui::Role::Note)
                     .flex_none()
                     .text_size(px(10))
                     .text_color(rgb(palette::TEXT_MUTED))
                     .child("Catalogs and commands only \u00b7 transcript bodies are not indexed"));
    return gui::deferred(std::move(dialog)).priority(OVERLAY_LAYER);
}

gui::AnyElement attention_overlay(AttentionFrame frame)
{
    size_t count = frame.items ? frame.items->size() : 0;
    gui::FocusHandle focus = frame.focus;
    focus.tab_index(0);
    gui::Div panel = positioned(gui::div(), attention_placement(frame.viewport))
                         .id("attention-panel")
                         .key_context(frame.key_context)
                         .role(gui::Role::Dialog)
                         .aria_label("Attention")
                         .track_focus(focus)
                         .p(px(10))
                         .flex()
                         .flex_col()
                         .gap(px(8))
                         .overflow_hidden()
                         .rounded(px(14))
                         .border_1()
                         .border_color(rgb(palette::BORDER))
                         .bg(rgb(palette::SURFACE))
                         .shadow_lg()
                         .occlude();

    panel.child(gui::div()
                    .flex_none()
                    .flex()
                    .flex_row()
                    .items_center()
                    .justify_between()
                    .child(gui::div().text_sm().text_color(rgb(palette::TEXT)).child("ATTENTION"))
                    .child(quiet_action("attention-panel-close", "\u00d7", 26, 26, frame.close)
                               .aria_label("Close attention")));

    if (count == 0) {
        panel.child(gui::div()
                        .id("attention-panel-empty")
                        .role(gui::Role::Status)
                        .flex_1()
                        .min_h_0()
                        .flex()
                        .items_center()
                        .justify_center()
                        .text_sm()
                        .text_color(rgb(palette::TEXT_MUTED))
                        .child("Nothing needs your attention"));
    } else {
        // Same ownership as in the palette: the row callback holds its own frame, and with it the
        // queue and the callbacks its rows copy.
        auto shared = std::make_shared<AttentionFrame>(frame);
        panel.child(gui::div()
                        .id("attention-panel-groups")
                        .role(gui::Role::List)
                        .aria_label("Attention items")
                        .flex_1()
                        .min_h_0()
                        .flex()
                        .flex_col()
                        .child(gui::uniform_list("attention-panel-items", count,
                            [shared](gui::Range range, gui::Window&, gui::App&) {
                                std::vector<gui::AnyElement> rows;
                                for (size_t i = range.start; i < range.end && i < shared->items->size(); ++i)
                                    rows.push_back(attention_row(*shared, i));
                                return rows;
                            })
                                   .track_scroll(frame.scroll)
                                   .flex_1()
                                   .min_h_0()
                                   .w_full()));
    }
    return gui::deferred(std::move(panel)).priority(OVERLAY_LAYER);
}

std::string attention_button_label(size_t count)
{
    if (count == 0)
        return "Attention. No pending items";
    return "Attention. " + std::to_string(count) + " pending item(s)";
}

} // namespace discovery_view
