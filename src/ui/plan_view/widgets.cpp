/*
 * Builds the small pieces of a plan view (icons, pills, bars and text lines) as elements from
 * plain values. Numeric codes for status and checkpoint kind are first turned into an icon and a
 * colour by the look functions, and the builders draw from those. Nothing is stored between calls:
 * a moving piece works out its current frame from the caller's `time`, so it moves only if the
 * caller builds it again with a later one. With `reduce_motion` set, the pieces driven by `time`
 * take a fixed pose instead.
 */
#include "ui/plan_view/widgets.hpp"

#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "shell/keys.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace palette = gui::kit::palette;

namespace plan_view::widgets {
namespace {

constexpr uint32_t YELLOW = 0xffd36b;

float frac(float x)
{
    return x - std::trunc(x);
}

// Callers pass string literals, directly or through the look tables, so the text lives as long as
// the program.
gui::SharedString asset(std::string_view path)
{
    return gui::SharedString::from_static(path);
}

// A flex item does not shrink below its content by default; the zero minimum width lets it do so,
// and only then can the text be cut short in a narrow row.
gui::Div line_of_text(gui::SharedString text)
{
    return gui::div().min_w_0().truncate().child(std::move(text));
}

// Appends the alpha byte to a 0xRRGGBB colour: 0xffd36b with 0x1a gives 0xffd36b1a. An alpha above
// 0xff would spill into the blue byte.
gui::Color with_alpha(uint32_t rgb, uint32_t alpha)
{
    return gui::rgba(rgb << 8 | alpha);
}

} // namespace

// Code 0 and codes above 5 share the "No session" look, so an unknown status still draws
// something.
StatusLook status_look(uint8_t status)
{
    switch (status) {
    case 1:
        return { "activity/plan-loader.svg", palette::WORKING, "Working" };
    case 2:
        return { "activity/attention-bell.svg", YELLOW, "Your turn" };
    case 3:
        return { "activity/plan-pause.svg", palette::TEXT_MUTED, "Paused" };
    case 4:
        return { "activity/plan-check-circle.svg", palette::FRESH, "Done" };
    case 5:
        return { "activity/chat-clock.svg", palette::TEXT_MUTED, "Idle" };
    default:
        return { "activity/plan-circle.svg", palette::TEXT_FAINT, "No session" };
    }
}

KindLook checkpoint_look(uint8_t kind)
{
    // The position in this table is the checkpoint kind, so reordering rows changes what existing
    // kinds look like. The nine rows cover kinds 0 to 8; higher ones fall back to the first row.
    constexpr KindLook LOOKS[] = {
        { "activity/plan-flag.svg", 0xb39ddb },
        { "activity/plan-file-text.svg", palette::TEXT_MUTED },
        { "activity/plan-check-circle.svg", palette::FRESH },
        { "activity/plan-arrow-left.svg", YELLOW },
        { "activity/plan-flag.svg", palette::ACCENT },
        { "activity/plan-git-pull-request.svg", palette::CODEX },
        { "activity/plan-archive.svg", palette::TEXT_MUTED },
        { "activity/chat-stop.svg", palette::REMOVED },
        { "activity/chat-check.svg", palette::TEXT_MUTED },
    };
    return kind < std::size(LOOKS) ? LOOKS[kind] : LOOKS[0];
}

// One turn takes 0.9 of `time`, so 0.45 gives half a turn, pi radians. Taking the fraction before
// multiplying keeps the angle below a full turn however long the view has been open.
float spinner_angle(bool reduce_motion, float time)
{
    return reduce_motion ? 0.0f : frac(time / 0.9f) * 2 * std::numbers::pi_v<float>;
}

// Runs from 0 towards 1 and starts again every 1.25 of `time`, since 0.8 * 1.25 = 1. At 0.625 the
// phase is 0.5.
float shimmer_phase(bool reduce_motion, float time)
{
    return reduce_motion ? 0.0f : frac(0.8f * time);
}

// Levels above 2 read as "HIGH", in step with `confidence_bars`, which fills its three bars for
// them too.
std::string_view confidence_label(uint8_t level)
{
    constexpr std::string_view LABELS[] = { "LOW", "MED", "HIGH" };
    return LABELS[std::min<size_t>(level, 2)];
}

gui::Svg icon(gui::SharedString path, uint32_t color, float size)
{
    return gui::svg().path(std::move(path)).size(gui::px(size)).flex_none().text_color(gui::rgb(color));
}

gui::Div icon_button(gui::ElementId id, gui::SharedString icon_path, gui::SharedString tooltip, bool active)
{
    // The label is made once and used for both the accessible name and the tooltip, so the two
    // cannot differ.
    gui::SharedString text = keys::label(std::move(tooltip));
    gui::Div element = gui::div()
                           .id(std::move(id))
                           .role(gui::Role::Button)
                           .aria_label(text)
                           .aria_selected(active)
                           .flex_none()
                           .size(gui::px(24))
                           .flex()
                           .items_center()
                           .justify_center()
                           .rounded(gui::px(5))
                           .cursor_pointer()
                           .tooltip(gui::kit::tooltip(text));
    // The active state shows in three places that belong together: this fill and edge, the accent
    // colour of the icon below, and the selected flag for assistive tools above.
    if (active)
        element.bg(gui::rgba(palette::ACCENT_ACTIVE_FILL))
            .border_1()
            .border_color(gui::rgba(palette::ACCENT_ACTIVE_EDGE));
    return element.hover([](gui::Style& s) { s.bg(gui::rgba(palette::HAIRLINE)); })
        .child(icon(std::move(icon_path), active ? palette::ACCENT : palette::TEXT_SECONDARY, 14));
}

gui::Div hint_icon(
    gui::ElementId id, gui::SharedString icon_path, uint32_t color, gui::SharedString tooltip, float size)
{
    return gui::div()
        .id(std::move(id))
        .aria_label(tooltip)
        .tooltip(gui::kit::tooltip(tooltip))
        .flex_none()
        .flex()
        .items_center()
        .child(icon(std::move(icon_path), color, size));
}

gui::Div count(gui::SharedString icon_path, uint32_t color, gui::SharedString text)
{
    return gui::div()
        .flex_none()
        .flex()
        .items_center()
        .gap(gui::px(3))
        .text_xs()
        .font_family("Menlo")
        .text_color(gui::rgb(color))
        .child(icon(std::move(icon_path), color, 11))
        .child(std::move(text));
}

// The thin line takes the free width between the icon and the label, which puts the label at the
// right end. With an empty label no text element is added, so no gap is left for it and the line
// runs to the end of the row.
gui::Div section_heading(
    gui::ElementId id, gui::SharedString icon_path, gui::SharedString label, gui::SharedString tooltip)
{
    gui::Div element = gui::div()
                           .id(std::move(id))
                           .tooltip(gui::kit::tooltip(std::move(tooltip)))
                           .flex()
                           .items_center()
                           .gap(gui::px(6))
                           .text_xs()
                           .text_color(gui::rgb(palette::TEXT_MUTED))
                           .child(icon(std::move(icon_path), palette::TEXT_MUTED, 12))
                           .child(gui::div().flex_1().h(gui::px(1)).bg(gui::rgba(palette::WASH)));
    if (!label.empty())
        element.child(gui::div().font_family("Menlo").child(std::move(label)));
    return element;
}

// An empty folder or branch is left out together with its icon; when both are empty the result is
// a row without children. Both parts may shrink, so long names are cut short instead of widening
// the row.
gui::Div place_line(gui::SharedString folder, gui::SharedString branch)
{
    gui::Div element = gui::div()
                           .flex()
                           .items_center()
                           .gap(gui::px(10))
                           .min_w_0()
                           .text_xs()
                           .font_family("Menlo")
                           .text_color(gui::rgb(palette::TEXT_MUTED));
    auto part = [](std::string_view path, gui::SharedString text) {
        return gui::div()
            .flex()
            .items_center()
            .gap(gui::px(4))
            .min_w_0()
            .child(icon(asset(path), palette::TEXT_MUTED, 11))
            .child(line_of_text(std::move(text)));
    };
    if (!folder.empty())
        element.child(part("activity/plan-folder.svg", std::move(folder)));
    if (!branch.empty())
        element.child(part("activity/plan-git-branch.svg", std::move(branch)));
    return element;
}

// Makes the glyph that belongs to the status and hands it to the overload below, which draws the
// pill. Only status 1, the working one, turns with `time`.
gui::Div status_pill(uint8_t status, bool reduce_motion, float time)
{
    StatusLook look = status_look(status);
    gui::Svg glyph = icon(asset(look.icon), look.color, 11);
    if (status == 1)
        glyph.with_transformation(gui::Transformation::rotate(spinner_angle(reduce_motion, time)));
    return status_pill(status, gui::AnyElement(std::move(glyph)));
}

// Takes a ready glyph, so a caller can supply one of its own; the status then decides only the
// text and the colours. Fill and border are the look's colour at about 10 % (0x1a) and 27 %
// (0x44).
gui::Div status_pill(uint8_t status, gui::AnyElement glyph)
{
    StatusLook look = status_look(status);
    return gui::div()
        .flex_none()
        .flex()
        .items_center()
        .gap(gui::px(4))
        .p_x(gui::px(6))
        .h(gui::px(18))
        .rounded_full()
        .bg(with_alpha(look.color, 0x1a))
        .border_1()
        .border_color(with_alpha(look.color, 0x44))
        .text_xs()
        .text_color(gui::rgb(look.color))
        .whitespace_nowrap()
        .child(std::move(glyph))
        .child(gui::SharedString::from_static(look.text));
}

// Draws one segment of equal width per step, where state 1 is the running step and 2 a finished
// one. `fills` gives the filled part of each step and may be shorter than `steps`: a step without
// a value is full when finished and empty otherwise. Steps {2, 1, 0} with fills {1, 0.4} are thus
// drawn 100 %, 40 % and 0 % full.
gui::Div progress_bar(
    std::span<const uint8_t> steps, std::span<const float> fills, bool reduce_motion, float time)
{
    gui::Div bar = gui::div().flex().gap(gui::px(2)).h(gui::px(5));
    for (size_t index = 0; index < steps.size(); ++index) {
        uint8_t state = steps[index];
        float fraction = index < fills.size() ? fills[index] : state == 2 ? 1.0f : 0.0f;
        // NaN is caught separately because its comparisons are false and `std::clamp` would pass
        // it through to the width.
        fraction = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
        // The segment is the reference box for the absolute children below, and its hidden
        // overflow clips the shimmer as it enters and leaves.
        gui::Div segment = gui::div()
                               .flex_1()
                               .h_full()
                               .rounded(gui::px(2))
                               .bg(state == 1 ? gui::rgba(palette::tint(palette::WORKING, 0x99))
                                              : gui::rgba(palette::WASH_STRONG))
                               .relative()
                               .overflow_hidden();
        segment.child(gui::div()
                          .absolute()
                          .top(gui::px(0))
                          .bottom(gui::px(0))
                          .left(gui::px(0))
                          .w(gui::percent(fraction * 100))
                          .bg(gui::rgb(palette::ACCENT)));
        // The shimmer is 40 % wide and its left edge goes from -40 % at phase 0 through 30 % at
        // 0.5 towards 100 %, so it starts and ends outside the segment. Reduced motion holds the
        // phase at 0, which leaves it out of sight.
        if (state == 1) {
            float phase = shimmer_phase(reduce_motion, time);
            segment.child(gui::div()
                              .absolute()
                              .top(gui::px(0))
                              .bottom(gui::px(0))
                              .left(gui::percent((1.4f * phase - 0.4f) * 100))
                              .w(gui::percent(40))
                              .bg(gui::rgba(palette::WASH_BRIGHT)));
        }
        bar.child(segment);
    }
    return bar;
}

gui::Div confidence_bars(gui::ElementId id, uint8_t level, gui::SharedString tooltip)
{
    gui::Div element = gui::div()
                           .id(std::move(id))
                           .aria_label(tooltip)
                           .tooltip(gui::kit::tooltip(tooltip))
                           .flex_none()
                           .flex()
                           .items_end()
                           .gap(gui::px(1.5f))
                           .h(gui::px(10));
    for (int bar = 1; bar <= 3; ++bar) {
        // Level 0 fills one bar, 1 two bars, and 2 or more all three. The sum is computed as int,
        // so even level 255 does not wrap round to 0.
        bool filled = bar <= level + 1;
        element.child(gui::div()
                          .flex_none()
                          .w(gui::px(3))
                          .h(gui::px(float(3 * bar + 3)))
                          .rounded(gui::px(1))
                          .bg(filled ? gui::rgb(palette::TEXT_SECONDARY)
                                     : gui::rgba(palette::tint(palette::WHITE, 0x22))));
    }
    return element;
}

// Shows the first case that applies: plan complete, waiting on the user, an estimated figure, and
// last the plain text. The order matters, because a finished plan reads as complete even if its
// status still says 2, and a waiting plan hides its figure. The tooltip carries the full text,
// with the detail on a second line, in every case.
gui::Div eta_line(gui::ElementId id, const Estimate& estimate)
{
    // A detail that is present but empty counts as none; otherwise the tooltip would end in a bare
    // line break.
    bool has_detail = estimate.detail && !estimate.detail->empty();
    gui::SharedString tip
        = has_detail ? gui::SharedString(estimate.text.str() + "\n" + estimate.detail->str()) : estimate.text;
    gui::Div element = gui::div()
                           .id(std::move(id))
                           .tooltip(gui::kit::tooltip(std::move(tip)))
                           .flex()
                           .items_center()
                           .gap(gui::px(6))
                           .text_xs();
    auto block = [](uint32_t color, gui::SharedString text) {
        return gui::div().text_color(gui::rgb(color)).child(std::move(text));
    };
    // Idle (5) is treated like paused (3) here: both get the pause icon and the word "paused"
    // beside the figure.
    bool paused = estimate.status == 3 || estimate.status == 5;
    // Without the test for more than zero steps, a plan that has none would count as complete,
    // since 0 >= 0.
    if (estimate.steps > 0 && estimate.finished_steps >= estimate.steps) {
        element.child(icon(asset("activity/plan-check-circle.svg"), palette::FRESH, 12))
            .child(block(palette::FRESH, "Plan complete"));
    } else if (estimate.status == 2) {
        element.child(icon(asset("activity/attention-bell.svg"), YELLOW, 12))
            .child(block(palette::TEXT_SECONDARY, "Waiting on you"));
    } else if (estimate.figure) {
        element.child(paused ? icon(asset("activity/plan-pause.svg"), palette::TEXT_MUTED, 12)
                             : icon(asset("activity/velk-goal.svg"), palette::ACCENT, 12));
        element.child(block(palette::TEXT, std::string("≈ ") + estimate.figure->str()).font_family("Menlo"));
        if (estimate.finish)
            element.child(
                block(palette::TEXT_MUTED, std::string("→ ") + estimate.finish->str()).font_family("Menlo"));
        if (paused)
            element.child(block(palette::TEXT_MUTED, "paused"));
        // An empty stretching element takes the free width and so pushes the confidence bars to
        // the right end.
        element.child(gui::div().flex_1());
        if (estimate.confidence) {
            element.child(confidence_bars("plan-eta-confidence", *estimate.confidence,
                std::string(confidence_label(*estimate.confidence)) + " confidence"));
        }
    } else {
        element.child(icon(asset("activity/chat-clock.svg"), palette::TEXT_MUTED, 12))
            .child(line_of_text(estimate.text).text_color(gui::rgb(palette::TEXT_MUTED)));
    }
    return element;
}

// State 0 is an open circle, 1 the spinner, and higher values the finished check. `pop` affects
// only the check, which grows from 60 % to its full size: with size 10 it is 6 px at pop 0, 8 px
// at 0.5 and 10 px at 1. NaN counts as 0.
gui::Svg step_mark(uint8_t state, bool reduce_motion, float size, float time, float pop)
{
    if (state == 0)
        return icon(asset("activity/plan-circle.svg"), palette::TEXT_FAINT, size);
    if (state == 1) {
        return icon(asset("activity/plan-loader.svg"), palette::WORKING, size)
            .with_transformation(gui::Transformation::rotate(spinner_angle(reduce_motion, time)));
    }
    float grown = std::isnan(pop) ? 0.0f : std::clamp(pop, 0.0f, 1.0f);
    return icon(asset("activity/plan-check-circle.svg"), palette::FRESH, size * (0.6f + 0.4f * grown));
}

// Failure takes precedence over running, for the colour and the glyph alike, so a call flagged as
// both looks failed. The call's own icon appears only when neither flag is set.
gui::Div tool_line(const ToolCall& call, bool reduce_motion, float indent, float time, float appear)
{
    uint32_t color = call.failed ? palette::REMOVED
        : call.running           ? palette::WORKING
                                 : palette::TEXT_SECONDARY;
    gui::Svg glyph = call.failed ? icon(asset("activity/plan-x-circle.svg"), palette::REMOVED, 11)
        : call.running
        ? icon(asset("activity/plan-loader.svg"), palette::WORKING, 11)
              .with_transformation(gui::Transformation::rotate(spinner_angle(reduce_motion, time)))
        : icon(call.icon, palette::TEXT_MUTED, 11);
    // Drives the entrance of the line: it fades in while sliding 6 px to the left. At 0.5 the line
    // is half opaque and 3 px right of its final place; at 1 it rests at `indent`.
    float a = std::isnan(appear) ? 0.0f : std::clamp(appear, 0.0f, 1.0f);
    // The detail replaces the name when there is one, and keeps a neutral colour; the state then
    // shows in the glyph and in the figure at the end.
    gui::Div text = call.detail ? line_of_text(*call.detail).text_color(gui::rgb(palette::TEXT_SECONDARY))
                                : line_of_text(call.name).text_color(gui::rgb(color));
    gui::Div line = gui::div()
                        .flex()
                        .items_center()
                        .gap(gui::px(6))
                        .min_w_0()
                        .text_xs()
                        .pl(gui::px(indent + (1 - a) * 6))
                        .opacity(a)
                        .child(glyph)
                        .child(text.flex_1());
    if (call.subagent)
        line.child(icon(asset("activity/plan-bot.svg"), palette::TEXT_MUTED, 10));
    return line.child(
        gui::div().flex_none().font_family("Menlo").text_color(gui::rgb(color)).child(call.figure));
}

gui::Div checkpoint_line(gui::ElementId id, uint8_t kind, gui::SharedString time, gui::SharedString label,
    std::optional<gui::SharedString> detail)
{
    KindLook look = checkpoint_look(kind);
    // The tooltip text has to be put together before `label` is moved into its element below. It
    // repeats label and detail in full, as the detail in the row may be cut short.
    gui::SharedString tip = detail ? gui::SharedString(label.str() + ": " + detail->str()) : label;
    return gui::div()
        .id(std::move(id))
        .tooltip(gui::kit::tooltip(std::move(tip)))
        .flex()
        .items_center()
        .gap(gui::px(6))
        .text_xs()
        .child(icon(asset(look.icon), look.color, 12))
        .child(gui::div().flex_none().text_color(gui::rgb(palette::TEXT_SECONDARY)).child(std::move(label)))
        .child(line_of_text(detail.value_or(gui::SharedString()))
                   .flex_1()
                   .text_color(gui::rgb(palette::TEXT_MUTED)))
        .child(gui::div()
                   .flex_none()
                   .font_family("Menlo")
                   .text_color(gui::rgb(palette::TEXT_MUTED))
                   .child(std::move(time)));
}

// Swings between 0.45 and 1, so the dot never vanishes. The absolute value folds the sine's
// negative half upwards, which makes one pulse last pi / 3.2, about 0.98 of `time`. Reduced motion
// shows the dot at full strength.
float live_dot_opacity(bool reduce_motion, float time)
{
    return reduce_motion ? 1.0f : std::abs(std::sin(3.2f * time)) * 0.55f + 0.45f;
}

gui::Div live_dot(uint32_t color, bool reduce_motion, float size, float time)
{
    return gui::div()
        .flex_none()
        .size(gui::px(size))
        .rounded_full()
        .bg(gui::rgb(color))
        .opacity(live_dot_opacity(reduce_motion, time));
}

// `width` is a fraction of the parent, so 0.6 gives 60 %. The opacity breathes between 0.5 (sine
// at -1) and 1 (sine at 1), and reduced motion holds it at the midpoint, 0.75.
gui::Div skeleton(bool reduce_motion, float width, float time)
{
    float opacity = reduce_motion ? 0.75f : 0.5f + 0.5f * (0.5f + 0.5f * std::sin(2.4f * time));
    return gui::div()
        .h(gui::px(10))
        .w(gui::percent(width * 100))
        .rounded(gui::px(3))
        .bg(gui::rgba(palette::tint(palette::WHITE, 0x10)))
        .opacity(opacity);
}

} // namespace plan_view::widgets
