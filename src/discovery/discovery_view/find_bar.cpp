/*
 * Turns the state of find in chat into what the user sees: the bar with its field, count and
 * buttons, and the marks on matching transcript rows. `find_bar_model` first reduces the state to
 * plain values and yields nothing while no surface is set; `find_bar` then draws such a model from
 * a `FindBarFrame`, which also brings the input, the placement and the actions. Rows take a
 * separate path, from `find_row_mark` to `decorate_find_row`, straight from the same state.
 * Nothing is kept here between calls, so a changed state shows once the elements are built again.
 */
#include "discovery/discovery_view/find_bar.hpp"

#include "discovery/desktop_discovery/text.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/window.hpp"
#include "ui/chat.hpp"

#include <algorithm>
#include <memory>

namespace palette = gui::kit::palette;

namespace discovery_view {

using gui::px;
using gui::rgb;
namespace dd = desktop_discovery;

namespace {

// Priority of the deferred bar; a bar that isn't layered doesn't use it.
constexpr int FIND_LAYER = 240;
constexpr float BAR_MAX_WIDTH = 430;
// Gap kept free on the bar's left side when the container is too narrow for the full width.
constexpr float BAR_EDGE = 14;

/// A fixed-size quiet button that acts on clicks and, while focused, on the activation keys, which it
/// keeps. A disabled one does neither.
gui::Div find_button(gui::ElementId id, std::string label, std::string accessible, float width, float height,
    bool enabled, FindAction action)
{
    // The last argument says disabled, hence the negation.
    gui::Div button = ui::chat::quiet_button(std::move(id), gui::SharedString(std::move(label)), !enabled);
    button.aria_label(gui::SharedString(accessible))
        .tooltip(gui::kit::tooltip(gui::SharedString(accessible)))
        .flex_none()
        .w(px(width))
        .h(px(height));
    // Returning before the handlers are attached is what makes a disabled button inert; it still
    // has its label, tooltip and size.
    if (!enabled)
        return button;
    // The click and key handlers share one action, so it is moved once and lives as long as either
    // handler.
    auto shared = std::make_shared<FindAction>(std::move(action));
    button
        .on_click([shared](const gui::ClickEvent&, gui::Window& window, gui::App& app) {
            // The click is consumed even when the action is empty.
            app.stop_propagation();
            if (*shared)
                (*shared)(window, app);
        })
        .on_key_down([shared](const gui::KeyDownEvent& event, gui::Window& window, gui::App& app) {
            // Shift isn't checked, so Shift with an activation key still works, while Ctrl, Alt or
            // platform combinations pass on to other handlers.
            const auto& m = event.keystroke.modifiers;
            if (m.control || m.alt || m.platform || !desktop_discovery::activation_key(event.keystroke.key))
                return;
            window.prevent_default();
            app.stop_propagation();
            if (*shared)
                (*shared)(window, app);
        });
    return button;
}

// The excerpt as one line, cut around its hit when there is one.
gui::Div preview(const FindBarModel::Preview& shown)
{
    gui::Div box = gui::div()
                       .id("find-in-chat-preview")
                       .role(gui::Role::Status)
                       .aria_label(gui::SharedString("Current match: " + shown.excerpt))
                       .min_h(px(24))
                       .p_y(px(4))
                       .p_x(px(7))
                       .rounded(px(6))
                       .bg(rgb(palette::STAGE))
                       .text_xs()
                       .text_color(rgb(palette::TEXT_SECONDARY))
                       .flex()
                       .flex_row()
                       .items_center()
                       .min_w_0()
                       .overflow_hidden();
    if (!shown.hit)
        return box.child(find_excerpt_preview(shown.excerpt));
    // Byte offsets with the end exclusive: for "say hello now" and the range 4 to 9 the pieces are
    // "say ", "hello" and " now". The outer pieces may shrink and truncate, while the hit keeps
    // its width.
    auto [start, end] = *shown.hit;
    return box.child(find_excerpt_preview(shown.excerpt.substr(0, start)))
        .child(gui::div()
                   .id("find-in-chat-preview-hit")
                   .flex_none()
                   .p_x(px(2))
                   .rounded(px(2))
                   .bg(rgb(palette::ACCENT_DIM))
                   .text_color(rgb(palette::TEXT))
                   .child(shown.excerpt.substr(start, end - start)))
        .child(find_excerpt_preview(shown.excerpt.substr(end)));
}

} // namespace

std::optional<FindBarModel> find_bar_model(const dd::FindInChatState& state)
{
    if (!state.surface)
        return std::nullopt;
    FindBarModel model;
    model.surface = *state.surface;
    model.count = state.count_label();
    size_t count = state.matches.size();
    model.previous_enabled = count > 0;
    // True also for an index past the end; false when no match is active.
    bool at_last = state.active && *state.active + 1 >= count;
    // While remote results are loading, the next button stops at the last match: with 3 matches,
    // index 2 disables it and index 1 doesn't. The previous button has no such limit.
    model.next_enabled = count > 0 && !(state.remote_loading && at_last);
    // The index is checked against the current matches, so one that no longer fits gives no
    // preview.
    if (state.active && *state.active < count) {
        const std::string& excerpt = state.matches[*state.active].excerpt;
        FindBarModel::Preview shown { excerpt, std::nullopt };
        // The first hit in the excerpt is marked, whichever hit of the row is current.
        auto hits = dd::find_in_rows({ { std::string(), excerpt } }, state.query, 1);
        // An excerpt in which the query isn't found is still shown, without a mark.
        if (!hits.empty())
            shown.hit = hits.front().byte_range;
        model.preview = std::move(shown);
    }
    model.notice = state.notice;
    return model;
}

float find_bar_width(float container_width, float right)
{
    // With 14 px on the right, a 400 px container gives 372, a 1000 px one is capped at 430, and a
    // 20 px one gives 0 instead of a negative width.
    return std::clamp(container_width - right - BAR_EDGE, 0.0f, BAR_MAX_WIDTH);
}

RowMark find_row_mark(const dd::FindInChatState& state, std::string_view key)
{
    if (!state.surface)
        return RowMark::None;
    // The active match is tested first, so a row holding several matches counts as current when
    // one of them is active.
    if (state.active && *state.active < state.matches.size() && state.matches[*state.active].key == key)
        return RowMark::Current;
    bool any = std::any_of(
        state.matches.begin(), state.matches.end(), [&](const dd::FindMatch& m) { return m.key == key; });
    return any ? RowMark::Match : RowMark::None;
}

gui::Div find_excerpt_preview(std::string text)
{
    // Without the zero minimum width the text couldn't shrink below its content, and truncation
    // would not set in.
    return gui::div().flex_shrink().min_w_0().truncate().child(std::move(text));
}

gui::AnyElement find_bar(FindBarFrame frame)
{
    // A reference into `frame`, which stays valid below because only the actions are moved out,
    // not the model.
    const FindBarModel& m = frame.model;
    gui::SharedString title(std::string(dd::surface_title(m.surface)));
    gui::Div bar = gui::div()
                       .id("find-in-chat")
                       .key_context(frame.key_context)
                       .role(gui::Role::Search)
                       .aria_label(title)
                       .absolute()
                       .top(px(frame.top))
                       .right(px(frame.right))
                       .w(px(find_bar_width(frame.container_width, frame.right)))
                       .max_w(px(BAR_MAX_WIDTH))
                       .p(px(7))
                       .flex()
                       .flex_col()
                       .gap(px(5))
                       .overflow_hidden()
                       .border_1()
                       .border_color(rgb(palette::BORDER))
                       .rounded(px(12))
                       .bg(rgb(palette::SURFACE))
                       .shadow_lg()
                       .occlude();

    gui::Div line = gui::div().flex().flex_row().items_center().gap(px(5)).min_w_0();
    // The field takes the width the fixed items leave, but at least 80 px.
    line.child(gui::div()
                   .id("find-in-chat-input")
                   .aria_label(title)
                   .flex_auto()
                   .min_w(px(80))
                   .h(px(28))
                   .child(gui::kit::text_input(frame.input).appearance(false).h(px(28)).w_full()));
    // The minimum width keeps the buttons in place while short counts change.
    line.child(gui::div()
                   .id("find-in-chat-count")
                   .role(gui::Role::Status)
                   .aria_label(gui::SharedString("Find result " + m.count))
                   .flex_none()
                   .min_w(px(48))
                   .text_xs()
                   .text_color(rgb(palette::TEXT_SECONDARY))
                   .child(m.count));
    line.child(find_button("find-in-chat-previous", "\u2191", "Previous result", 28, 28, m.previous_enabled,
        std::move(frame.previous)));
    line.child(find_button(
        "find-in-chat-next", "\u2193", "Next result", 28, 28, m.next_enabled, std::move(frame.next)));
    line.child(find_button(
        "find-in-chat-close", "\u00d7", "Close Find in Chat", 28, 28, true, std::move(frame.close)));
    bar.child(std::move(line));

    if (m.preview)
        bar.child(preview(*m.preview));
    // The notice doesn't depend on matches, so it can appear without a preview. Its text truncates
    // to leave the retry button its full 54 px.
    if (m.notice)
        bar.child(gui::div()
                      .id("find-in-chat-error")
                      .role(gui::Role::Alert)
                      .flex()
                      .flex_row()
                      .items_center()
                      .gap(px(6))
                      .text_xs()
                      .text_color(rgb(palette::WARNING))
                      .child(gui::div().flex_1().min_w_0().truncate().child(*m.notice))
                      .child(find_button(
                          "find-in-chat-retry", "RETRY", "RETRY", 54, 24, true, std::move(frame.retry))));
    if (!frame.layered)
        return gui::AnyElement(std::move(bar));
    // Deferred drawing puts the bar above content drawn in the normal order.
    return gui::deferred(std::move(bar)).priority(FIND_LAYER);
}

gui::AnyElement decorate_find_row(const dd::FindInChatState& state, std::string_view key, gui::AnyElement row)
{
    RowMark mark = find_row_mark(state, key);
    // Unmarked rows go back without a wrapper.
    if (mark == RowMark::None)
        return row;
    bool current = mark == RowMark::Current;
    // A mark other than `None` implies that the surface is set, so it can be dereferenced here.
    // Surface and key together keep the ids of equal keys on different surfaces apart.
    std::string id
        = "find-in-chat-match-" + std::string(dd::surface_id(*state.surface)) + "-" + std::string(key);
    // The strip is positioned absolutely against this wrapper, 3 px wide for the current row and 1
    // px for other matches, so marking a row doesn't shift its content.
    return gui::div()
        .id(gui::ElementId(std::move(id)))
        .aria_label(current ? gui::SharedString("Current find-in-chat result")
                            : gui::SharedString("Find-in-chat result"))
        .relative()
        .w_full()
        .min_w_0()
        .child(std::move(row))
        .child(gui::div()
                   .absolute()
                   .top(px(0))
                   .left(px(0))
                   .bottom(px(0))
                   .w(px(current ? 3 : 1))
                   .bg(rgb(current ? palette::ACCENT : palette::ACCENT_DIM)));
}

} // namespace discovery_view
