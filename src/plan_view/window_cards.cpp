/*
 * Builds the small pieces of the plan window: a card for a tool call, an icon button, the plain
 * card shell and the strip that shows a run's steps as a timeline. These are free functions
 * without stored state; what moves does so because the caller passes a new clock or entrance value
 * on a later draw. The strip gets its proportions from timeline_weights, which turns step
 * durations into flex weights, and its moving highlight from the shared shimmer phase.
 */
#include "agents/plan_view/icons.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "plan_view/window.hpp"
#include "ui/glass.hpp"
#include "ui/plan_view/widgets.hpp"

#include <algorithm>
#include <cmath>

namespace palette = gui::kit::palette;

namespace plan_view::window {

namespace {

using gui::px;
using gui::rgb;
using gui::rgba;

gui::SharedString card_static(std::string_view text)
{
    return gui::SharedString::from_static(text);
}

} // namespace

// The row's state picks the icon and colours, with failed taking priority over running. The
// entrance value drives both fade and slide, while longest sets the scale of the duration bar, so
// cards meant to be compared need the same longest value.
gui::Div tool_card(const view::ToolRow& row, int64_t longest, bool reduced, float clock, float entrance)
{
    uint32_t accent = row.failed ? palette::REMOVED : row.running ? palette::WORKING : palette::ACCENT_DIM;
    gui::Svg glyph = row.failed ? widgets::icon("activity/plan-x-circle.svg", palette::REMOVED, 12)
        : row.running
        ? widgets::icon("activity/plan-loader.svg", palette::WORKING, 12)
              .with_transformation(gui::Transformation::rotate(widgets::spinner_angle(reduced, clock)))
        : widgets::icon(card_static(icons::tool_icon(row.name)), palette::TEXT_SECONDARY, 12);
    // NaN means no entrance is under way and the card is fully shown. It needs its own test
    // because std::clamp would hand NaN back, and it would reach the opacity and the margin. At
    // 0.5 the card is half opaque and 3 px to the right of its resting place.
    float shown = std::isnan(entrance) ? 1.0f : std::clamp(entrance, 0.0f, 1.0f);
    gui::Div first = gui::div().flex().flex_row().items_center().gap(px(6)).text_xs().child(glyph).child(
        gui::div()
            .flex_none()
            .font_family("Menlo")
            .text_color(rgb(row.failed ? palette::REMOVED : palette::TEXT))
            .child(row.name));
    if (row.subagent)
        first.child(widgets::icon("activity/plan-bot.svg", palette::TEXT_MUTED, 11));
    // The empty growing child takes up the free width, which pushes the start time and the
    // duration to the right edge.
    first.child(gui::div().flex_1())
        .child(gui::div()
                   .flex_none()
                   .font_family("Menlo")
                   .text_color(rgb(palette::TEXT_MUTED))
                   .child(row.started))
        .child(gui::div()
                   .flex_none()
                   .font_family("Menlo")
                   .text_color(rgb(row.running ? palette::WORKING : palette::TEXT_SECONDARY))
                   .child(row.duration));
    gui::Div element = gui::div()
                           .flex()
                           .flex_col()
                           .flex_none()
                           .gap(px(3))
                           .p_y(px(6))
                           .p_x(px(10))
                           .rounded(px(6))
                           .bg(rgba(palette::GLASS_FILL))
                           .opacity(shown)
                           .ml(px(6 * (1 - shown)))
                           .child(std::move(first));
    if (row.detail) {
        element.child(gui::div()
                          .text_xs()
                          .text_color(rgb(palette::TEXT_SECONDARY))
                          .line_clamp(2)
                          .min_w_0()
                          .child(*row.detail));
    }
    // The bar is this call's share of the longest one: 250 ms against 1000 ms fills 25%. Raising
    // longest to at least 1 avoids a division by zero. The lower limit keeps a sliver visible, so
    // 5 ms of 1000 ms draws 2% rather than 0.5%, and a call that outlasts longest stops at the
    // full width.
    double fraction = double(row.duration_ms) / double(std::max<int64_t>(longest, 1));
    fraction = std::isnan(fraction) ? 0.02 : std::clamp(fraction, 0.02, 1.0);
    element.child(
        gui::div()
            .w_full()
            .h(px(2))
            .rounded(px(1))
            .bg(rgba(palette::WASH))
            .child(
                gui::div().h_full().w(gui::percent(float(fraction * 100))).rounded(px(1)).bg(rgb(accent))));
    return element;
}

// The tooltip text is also the accessible label, since the button shows nothing but an icon.
gui::Div pick_button(
    gui::ElementId id, std::string_view icon, uint32_t colour, gui::SharedString tooltip, bool active)
{
    gui::Div button = gui::div()
                          .id(std::move(id))
                          .role(gui::Role::Button)
                          .aria_label(tooltip)
                          .aria_selected(active)
                          .size(px(26))
                          .flex_none()
                          .flex()
                          .items_center()
                          .justify_center()
                          .rounded(px(6))
                          .border_1()
                          .cursor_pointer()
                          .tooltip(gui::kit::tooltip(tooltip));
    // Both branches colour the same 1 px border, transparent when inactive, so switching state
    // does not shift the icon. Only the inactive button gets a hover fill, which leaves the
    // selected fill unchanged under the pointer.
    if (active)
        button.bg(rgba(palette::ACCENT_SELECTED_FILL)).border_color(rgba(palette::ACCENT_SELECTED_EDGE));
    else
        button.border_color(gui::TRANSPARENT_BLACK).hover([](gui::Style& s) { s.bg(rgba(palette::WASH)); });
    return button.child(widgets::icon(card_static(icon), colour, 14));
}

// The caller adds an id and children. The fill is translucent while the glass look is active and a
// solid card colour otherwise.
gui::Div card()
{
    return gui::div()
        .flex()
        .flex_col()
        .flex_none()
        .gap(px(8))
        .p(px(14))
        .rounded(px(8))
        .border_1()
        .border_color(rgba(palette::HAIRLINE))
        .bg(ui::glass::is_active() ? rgba(palette::GLASS_FILL) : rgb(palette::CARD));
}

// Returns one weight per step, in step order, and timeline_strip indexes the result by step. Steps
// without a duration get the average of the measured ones, and short steps are raised to a tenth
// of it. Durations of 1000, 20 and none average 510, so the weights are 1000, 51 and 510. With
// nothing measured the average is 1 and the steps share the strip equally.
std::vector<int64_t> timeline_weights(std::span<const view::StepRow> steps)
{
    int64_t sum = 0;
    int64_t count = 0;
    for (const view::StepRow& step : steps) {
        if (step.ms) {
            sum += *step.ms;
            ++count;
        }
    }
    int64_t average = count > 0 ? sum / count : 1;
    if (average < 2)
        average = 1;
    std::vector<int64_t> weights;
    weights.reserve(steps.size());
    for (const view::StepRow& step : steps) {
        int64_t weight = step.ms.value_or(average);
        weight = std::max(weight, average / 10);
        // Zero and negative values end up here as well, so a weight is at least 1 and no segment
        // loses its share of the strip.
        if (weight < 2)
            weight = 1;
        weights.push_back(weight);
    }
    return weights;
}

gui::Div timeline_strip(std::span<const view::StepRow> steps, bool reduce_motion, float clock)
{
    std::vector<int64_t> weights = timeline_weights(steps);
    float phase = widgets::shimmer_phase(reduce_motion, clock);
    gui::Div strip = gui::div().id("plan-timeline").flex().flex_row().gap(px(2)).h(px(10));
    for (size_t i = 0; i < steps.size(); ++i) {
        const view::StepRow& step = steps[i];
        gui::Color fill = step.status == 1 ? rgb(palette::WORKING)
            : step.status == 2             ? rgb(palette::ACCENT)
                                           : rgba(palette::STROKE);
        // A zero basis makes the width come from the weight alone, and the minimum of 3 px keeps
        // very short steps visible. The segment is positioned and clips its content because the
        // highlight below is placed relative to it and runs past both ends.
        gui::Div segment = gui::div()
                               .flex_grow(float(weights[i]))
                               .flex_shrink(1)
                               .flex_basis(px(0))
                               .min_w(px(3))
                               .h(px(3))
                               .rounded(px(2))
                               .overflow_hidden()
                               .relative()
                               .bg(fill);
        if (step.status == 1) {
            // The highlight is 40% wide and its left edge goes from -40% at phase 0 to 100% at
            // phase 1, so it enters and leaves completely hidden. At phase 0.5 it covers 30% to
            // 70% of the segment.
            segment.child(gui::div()
                              .absolute()
                              .top(px(0))
                              .bottom(px(0))
                              .left(gui::percent((1.4f * phase - 0.4f) * 100))
                              .w(gui::percent(40))
                              .bg(rgba(palette::WASH_BRIGHT)));
        }
        strip.child(std::move(segment));
    }
    return strip;
}

} // namespace plan_view::window
