/*
 * Builds the response timing group as an element tree: a header per labelled measurement and,
 * while its line is at least partly open, a clipped list of details under it. It keeps no state of
 * its own. Each line's focus handle, open flag and progress are asked from `hooks.line` by key,
 * and clicks or activation keys go back through `hooks.toggle` with the same key. The owner
 * changes the state, and the next call draws the result.
 */
#include "ui/timing_disclosure.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "ui/activity.hpp"

#include <vector>

namespace ui::timing {

namespace palette = gui::kit::palette;
using gui::px;
using gui::rgb;

namespace {

gui::SharedString text(std::string_view value)
{
    // The view is copied into an owned string, so the result does not depend on the caller's
    // buffer.
    return gui::SharedString(std::string(value));
}

bool activation_key(std::string_view key)
{
    // Key names are compared exactly, hence both spellings of Enter, and the space bar as a name
    // or as the character itself.
    return key == "enter" || key == "Enter" || key == "return" || key == "space" || key == " ";
}

gui::Div detail_line(const response_timing::TimingDetail& d)
{
    // The label column is fixed at 104 px so that values line up across lines; the value takes the
    // remaining width and may shrink below its natural width.
    return gui::div()
        .flex()
        .flex_row()
        .gap(px(8))
        .child(
            gui::div().w(px(104)).flex_none().text_xs().text_color(rgb(palette::TEXT_MUTED)).child(d.label))
        .child(
            gui::div().flex_1().min_w_0().text_xs().text_color(rgb(palette::TEXT_SECONDARY)).child(d.value));
}

} // namespace

gui::AnyElement disclosure(const std::string& base_key, const response_timing::ResponseTiming& timing,
    platform::time::Instant now, const Hooks& hooks)
{
    gui::Div group = gui::div()
                         .id(gui::ElementId("timing-disclosure-group-" + base_key))
                         .role(gui::Role::Group)
                         .aria_label("Response timing")
                         .w_full()
                         .min_w_0()
                         .flex()
                         .flex_col()
                         .gap(px(2));
    // Capturing by reference is fine for this lambda because it runs only inside this call. The
    // handlers it installs run later and therefore capture copies.
    auto row = [&](const response_timing::TimingMeasurement& m) {
        std::optional<std::string> label = m.label_at(now);
        // A measurement without a label is dropped before the owner is asked for its state.
        if (!label)
            return;
        std::string slug(response_timing::slug(m.metric));
        // With the base "m1" and the slug "worked" the key is "m1:worked". The owner sees this
        // same string in both hooks, so changing its form means changing every owner.
        std::string key = base_key + ":" + slug;
        LineState state = hooks.line(key);
        // Progress drives everything visible, while `state.open` only feeds the accessibility
        // attribute. At 0.25 the right chevron has opacity 0.75, the down chevron 0.25, and the
        // details are limited to 90 px. A closing line thus keeps its details until the progress
        // has run down.
        const float p = state.progress;
        gui::Div header
            = gui::div()
                  .id(gui::ElementId("timing-" + slug + "-" + base_key))
                  .track_focus(state.focus)
                  .role(gui::Role::Button)
                  .aria_label(text(*label))
                  .aria_keyshortcuts("Enter Space")
                  .aria_expanded(state.open)
                  .w_full()
                  .min_w_0()
                  .h(px(32))
                  .p_x(px(4))
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(px(8))
                  .border_1()
                  .border_color(gui::rgba(palette::TRANSPARENT))
                  .rounded(px(2))
                  .text_sm()
                  .text_color(rgb(palette::TEXT_SECONDARY))
                  .cursor_pointer()
                  .focus_visible([](gui::Style& st) { st.border_color(rgb(palette::ACCENT)); })
                  .hover([](gui::Style& st) { st.bg(rgb(palette::SURFACE)).text_color(rgb(palette::TEXT)); })
                  .child(ui::activity::icon(
                      text(m.metric == response_timing::TimingMetric::Worked ? "activity/chat-clock.svg"
                                                                             : "activity/chat-thinking.svg"),
                      palette::TEXT_SECONDARY))
                  .child(gui::div().flex_1().min_w_0().child(*label))
                  .child(gui::div()
                             .relative()
                             .size(px(23))
                             .flex_none()
                             .child(gui::div().absolute().top(px(0)).left(px(0)).opacity(1 - p).child(
                                 ui::activity::icon("activity/chat-chevron-right.svg", palette::TEXT_MUTED)))
                             .child(gui::div().absolute().top(px(0)).left(px(0)).opacity(p).child(
                                 ui::activity::icon("activity/chat-chevron-down.svg", palette::TEXT_MUTED))));
        // `hooks` is a reference that may be gone when the click arrives, so the callback, key and
        // focus handle are copied. Focusing the header after the toggle lets the keyboard carry on
        // from the line that was clicked.
        header.on_click([toggle = hooks.toggle, key, focus = state.focus](
                            const gui::ClickEvent&, gui::Window& w, gui::App& app) {
            toggle(key, w, app);
            focus.focus(w);
        });
        header.on_key_down(
            [toggle = hooks.toggle, key](const gui::KeyDownEvent& event, gui::Window& w, gui::App& app) {
                const gui::Modifiers& mods = event.keystroke.modifiers;
                // Combinations such as Ctrl+Enter pass through untouched, leaving them to other
                // handlers.
                if (mods.control || mods.alt || mods.platform || mods.shift)
                    return;
                if (!activation_key(event.keystroke.key))
                    return;
                // Reached only for a key that toggles the line; stopping it here keeps the same
                // press from also triggering a default action or an ancestor's handler.
                w.prevent_default();
                app.stop_propagation();
                toggle(key, w, app);
            });
        gui::Div item = gui::div().w_full().min_w_0().flex().flex_col().child(std::move(header));
        // A closed line gets no details at all, and the small threshold also drops what an
        // animation leaves just above zero.
        if (p > 0.001f) {
            // This inner box scrolls by itself once its content passes 360 px; the reveal is done
            // by the box around it.
            gui::Div details = gui::div()
                                   .id(gui::ElementId("timing-details-scroll-" + base_key + "-" + slug))
                                   .w_full()
                                   .max_h(px(360))
                                   .overflow_y_scroll()
                                   .p(px(10))
                                   .flex()
                                   .flex_col()
                                   .gap(px(6))
                                   .border_l_1()
                                   .border_color(rgb(palette::BORDER))
                                   .bg(rgb(palette::STAGE));
            // The measurement is const, so the extra lines go onto a copy that is rebuilt at each
            // draw.
            std::vector<response_timing::TimingDetail> lines = m.details;
            // The test is for presence, not for a non-zero time. A line that `make` declines to
            // build is skipped.
            if (m.source_started_at_ms)
                if (auto d = response_timing::TimingDetail::make(
                        "Started", std::to_string(*m.source_started_at_ms) + " ms Unix"))
                    lines.push_back(*d);
            if (m.source_ended_at_ms)
                if (auto d = response_timing::TimingDetail::make(
                        "Ended", std::to_string(*m.source_ended_at_ms) + " ms Unix"))
                    lines.push_back(*d);
            if (auto d = response_timing::TimingDetail::make("Source", response_timing::label(m.provenance)))
                lines.push_back(*d);
            for (const response_timing::TimingDetail& d : lines)
                details.child(detail_line(d));
            // The limit grows with progress: 180 px at 0.5. Because it is a maximum and not a
            // height, a list 100 px tall is already fully uncovered at about 0.28, and only its
            // opacity still changes.
            item.child(gui::div()
                           .id(gui::ElementId("timing-" + slug + "-content-" + base_key))
                           .role(gui::Role::Group)
                           .aria_label(text(slug + " timing details"))
                           .w_full()
                           .max_h(px(360 * p))
                           .opacity(p)
                           .overflow_hidden()
                           .child(std::move(details)));
        }
        group.child(std::move(item));
    };
    // The call order is the display order. If no measurement has a label, the group is still
    // returned, without lines.
    row(timing.worked);
    if (timing.thought)
        row(*timing.thought);
    return group;
}

} // namespace ui::timing
