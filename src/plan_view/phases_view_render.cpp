/*
 * Turns the phases model and one frame's animation state into an element tree, and sends clicks
 * back as PhaseAction values through the caller's ActionSink. The entry point builds a fixed title
 * bar and, below it, a scrolling body that holds placeholders, a short message, or a summary card
 * followed by one row per phase. Each open row adds its coded lines below its header. Nothing is
 * kept between calls: entrance times, row openings, the cursor and the clock come in with
 * PhasesFrame, so motion appears when the caller builds the tree again with newer values.
 */
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "plan_view/phases_view.hpp"
#include "plan_view/view.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"
#include "ui/plan_view/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace palette = gui::kit::palette;

namespace plan_view::phases_view {

namespace {

using gui::px;
using gui::rem;

// Shared by the line builder, which fixes each line at this height, and by the row, which
// multiplies it to find how tall its opened block is. A line that grew past this height would be
// cut off at the bottom of the block.
constexpr float CODED_LINE_HEIGHT = 20;
constexpr float CODED_LINE_GAP = 2;

gui::SharedString phases_static(std::string_view text)
{
    return gui::SharedString::from_static(text);
}

// Packs a 0xRRGGBB colour and an alpha byte into 0xRRGGBBAA; 0x112233 with 0x44 gives 0x11223344.
// The shift binds tighter than the OR. Alpha must stay within 0xff, as higher bits would run into
// the blue channel.
gui::Color phases_alpha(uint32_t colour, uint32_t alpha)
{
    return gui::rgba(colour << 8 | alpha);
}

/// Rows and strip segments enter one after the other, 25 ms apart, the 41st and later together.
float phases_entrance(size_t index, float since, bool reduce_motion)
{
    // With reduced motion everything is in its final place from the first frame, whatever the
    // index or elapsed time.
    if (reduce_motion)
        return 1.0f;
    // The outer max holds an element at zero until its own delay has passed. The cap at index 40
    // limits the delay to one second, so even a very long plan has fully entered after 1.2
    // seconds.
    float t = std::max(since - float(std::min<size_t>(index, 40)) * 0.025f, 0.0f);
    // A cubic ease-out over 0.2 seconds: fast at first, slow at the end. For index 4 at 0.2
    // seconds, t is 0.1 and u is 0.5, so the result is 1 - 0.125 = 0.875.
    float u = 1.0f - std::clamp(t / 0.2f, 0.0f, 1.0f);
    return 1.0f - u * u * u;
}

// Gives how far a row is open, from 0 to 1, by easing the progress of the first expansion that
// names it. Progress 0.5 comes out as 0.875, the same curve as the entrance.
float phases_open(const PhasesFrame& frame, size_t row)
{
    for (const PhaseExpansion& expansion : frame.expansions) {
        if (expansion.row == row) {
            float x = 1.0f - std::clamp(expansion.progress, 0.0f, 1.0f);
            return 1.0f - x * x * x;
        }
    }
    // A row without an entry counts as closed, so a fully open row has to stay in the frame's
    // expansions to remain open.
    return 0.0f;
}

/// A left release over the element sends `action`.
gui::Div& phases_on_release(gui::Div& element, const ActionSink& act, PhaseAction action)
{
    // The sink and the action are captured by value because the handler runs after this call has
    // returned. The event is left to travel on to enclosing elements, unlike in the handlers for
    // pull chips and session lines.
    return element.on_mouse_up(gui::MouseButton::Left,
        [act, action = std::move(action)](const gui::MouseUpEvent&, gui::Window& window, gui::App& app) {
            // Both the sink itself and what it points to may be empty; the click then does
            // nothing.
            if (act && *act)
                (*act)(action, window, app);
        });
}

// Draws one phase's share of the strip. The coloured fill grows with the entrance, not with the
// phase's own progress: once settled, each segment is full and its colour alone tells the status.
// Using the same index and timing as the row makes both arrive together.
gui::Div progress_segment(const PhaseRow& row, size_t index, float since, bool reduce_motion, float shimmer)
{
    StatusLook look = status_look(row.status);
    float f = phases_entrance(index, since, reduce_motion);
    gui::Div segment = gui::div()
                           .flex_1()
                           .h(px(3))
                           .rounded(px(2))
                           .bg(gui::rgba(palette::WASH_STRONG))
                           .relative()
                           .overflow_hidden();
    segment.child(gui::div()
                      .absolute()
                      .top(px(0))
                      .bottom(px(0))
                      .left(px(0))
                      .w(gui::percent(f * 100))
                      .bg(gui::rgb(look.colour)));
    // The bright band is 40% wide and moves with the shimmer value: 0 puts its left edge at -40%,
    // just outside the segment, 0.5 at 30%, and 1 at 100%, just past the right end. The segment's
    // hidden overflow cuts off whatever sticks out, so the band slides in and out without a jump.
    if (row.live) {
        segment.child(gui::div()
                          .absolute()
                          .top(px(0))
                          .bottom(px(0))
                          .left(gui::percent((1.4f * shimmer - 0.4f) * 100))
                          .w(gui::percent(40))
                          .bg(gui::rgba(palette::WASH_BRIGHT)));
    }
    return segment;
}

// Stacks the summary from top to bottom: totals with counts per status, the progress strip, the
// estimate, the sources with the refresh button, and a notice if the model has one. It expects a
// loaded model; the caller deals with the loading and empty cases first.
gui::Div summary_card(const PhasesModel& model, const PhasesFrame& frame, const ActionSink& act)
{
    gui::Div card
        = gui::div()
              .flex()
              .flex_col()
              .gap(px(10))
              .p(px(14))
              .rounded(px(8))
              .border_1()
              .border_color(gui::rgba(palette::HAIRLINE))
              .bg(ui::glass::is_active() ? gui::rgba(palette::GLASS_FILL) : gui::rgb(palette::CARD));

    std::string count_text = std::to_string(model.done) + " of " + std::to_string(model.total);
    gui::Div count_row = gui::div().flex().flex_row().items_center().gap(px(10));
    count_row.child(
        hinted("plan-phases-count", count_text + " " + model.noun.str() + " merged or shipped")
            .gap(px(8))
            .child(widgets::icon(phases_static("activity/plan-milestone.svg"), palette::ACCENT, 16))
            .child(gui::div().text_size(rem(1.125f)).text_color(gui::rgb(palette::TEXT)).child(count_text)));
    count_row.child(gui::div().flex_1());
    // This order is also the layout of model.counts, which is read by position here and not by
    // enum value. Changing one without the other would put counts under the wrong status.
    static constexpr PhaseStatus ORDER[] = { PhaseStatus::Shipped, PhaseStatus::Merged, PhaseStatus::PullOpen,
        PhaseStatus::InProgress, PhaseStatus::NotStarted };
    for (size_t i = 0; i < std::size(ORDER); ++i) {
        // A status with no phases is left out, so the row shows no zero counts.
        size_t count = model.counts[i];
        if (count == 0)
            continue;
        StatusLook look = status_look(ORDER[i]);
        count_row.child(
            hinted(gui::ElementId("plan-phases-status", uint64_t(ORDER[i])),
                std::string(look.label) + ": " + std::to_string(count))
                .child(widgets::count(phases_static(look.icon), look.colour, std::to_string(count))));
    }
    card.child(std::move(count_row));

    // Computed once for the whole strip, so that all live segments shimmer in step.
    float shimmer = widgets::shimmer_phase(frame.reduce_motion, frame.clock);
    gui::Div strip = gui::div().id("plan-phases-progress").flex().flex_row().gap(px(2)).h(px(8));
    for (size_t i = 0; i < model.rows.size(); ++i)
        strip.child(progress_segment(model.rows[i], i, frame.since, frame.reduce_motion, shimmer));
    card.child(std::move(strip));

    gui::Div eta = hinted("plan-phases-eta", model.eta.hint).gap(px(6)).text_xs();
    eta.child(widgets::icon(phases_static(model.eta.icon), model.eta.colour, 12));
    eta.child(gui::div()
                  .font_family("Menlo")
                  .text_color(gui::rgb(model.eta.confidence ? palette::TEXT : palette::TEXT_MUTED))
                  .child(model.eta.label));
    // Without a confidence value the label is muted and the bars are dropped.
    if (model.eta.confidence) {
        static constexpr std::string_view LEVELS[] = { "LOW", "MED", "HIGH" };
        // Clamped because it indexes the three names: a value of 2 or more reads as HIGH.
        uint8_t level = std::min<uint8_t>(*model.eta.confidence, 2);
        eta.child(gui::div().flex_none().w(px(4)));
        eta.child(widgets::confidence_bars(
            "plan-phases-confidence", level, std::string(LEVELS[level]) + " confidence"));
    }
    card.child(std::move(eta));

    gui::Div sources = gui::div().flex().flex_row().items_center().gap(px(12));
    for (const SourceMark& mark : model.sources) {
        sources.child(hinted(gui::ElementId(std::string(mark.id)), mark.hint)
                          .child(widgets::count(phases_static(mark.icon), mark.colour, mark.label)));
    }
    // An empty stretching element takes up the spare width and pushes the spinner and the refresh
    // button to the right edge. The count row above uses the same device.
    sources.child(gui::div().flex_1());
    // The spinner appears beside the refresh button while a check runs; the button stays in place
    // and still sends its action.
    if (model.checking) {
        sources.child(
            gui::div()
                .id("plan-phases-checking")
                .flex_none()
                .child(widgets::icon(phases_static("activity/plan-loader.svg"), palette::TEXT_MUTED, 12)
                           .with_transformation(gui::Transformation::rotate(
                               widgets::spinner_angle(frame.reduce_motion, frame.clock)))));
    }
    gui::Div refresh = widgets::icon_button(
        "plan-phases-refresh", "activity/chat-retry.svg", "Check git and GitHub again", false);
    // Written out here instead of using the shared release helper because the press animation has
    // to start too. It starts even when there is no sink to receive the action.
    refresh.on_mouse_up(
        gui::MouseButton::Left, [act](const gui::MouseUpEvent&, gui::Window& window, gui::App& app) {
            ui::motion::press("plan-phases-refresh");
            if (act && *act)
                (*act)(PhaseAction { PhaseAction::Refresh {} }, window, app);
        });
    sources.child(std::move(refresh));
    card.child(std::move(sources));

    if (model.notice)
        card.child(gui::div().text_xs().text_color(gui::rgb(palette::TEXT_MUTED)).child(*model.notice));
    return card;
}

} // namespace

// Text that takes the free width of its row and is cut short when it does not fit. The zero
// minimum width matters: a flex child otherwise refuses to shrink below its content, and a long
// title would push the items after it out of the row.
gui::Div clipped(Text text, uint32_t colour)
{
    return gui::div().flex_1().min_w_0().truncate().text_color(gui::rgb(colour)).child(std::move(text));
}

// Base for the small items that explain themselves on hover; callers add the visible children. The
// hint serves as both accessible label and tooltip. It is copied for the label before being moved
// into the tooltip, so those two calls must keep their order.
gui::Div hinted(gui::ElementId id, Text hint)
{
    return gui::div()
        .id(std::move(id))
        .flex()
        .flex_row()
        .items_center()
        .flex_none()
        .aria_label(hint)
        .tooltip(gui::kit::tooltip(std::move(hint)));
}

// Both numbers are shown even when they are zero; a caller that wants nothing shown has to leave
// the element out, as the row header does for phases without changes.
gui::Div changed_counts(uint64_t added, uint64_t removed)
{
    return gui::div()
        .flex()
        .flex_row()
        .flex_none()
        .items_center()
        .gap(px(5))
        .text_xs()
        .font_family("Menlo")
        .child(gui::div().text_color(gui::rgb(palette::FRESH)).child("+" + grouped(added)))
        .child(gui::div().text_color(gui::rgb(palette::REMOVED)).child("−" + grouped(removed)));
}

// Builds the look of the switch between plan text and phases but attaches no click handler,
// because the action depends on where the chip is placed. The tooltip names what a click leads to,
// not the current state.
gui::Div toggle_chip(Text text, bool active)
{
    uint32_t accent = active ? palette::ACCENT : palette::TEXT_SECONDARY;
    gui::SharedString tip = active ? gui::SharedString("Back to the plan's text (P)")
                                   : gui::SharedString("Phases: done, left and what was coded (P)");
    gui::Div chip = gui::div()
                        .id("plan-phases-toggle")
                        .role(gui::Role::Button)
                        .aria_label(tip)
                        .flex()
                        .flex_row()
                        .flex_none()
                        .items_center()
                        .gap(px(6))
                        .p_x(px(8))
                        .h(px(24))
                        .rounded(px(6))
                        .border_1()
                        .cursor_pointer()
                        .tooltip(gui::kit::tooltip(tip));
    if (active) {
        chip.bg(gui::rgba(palette::ACCENT_SELECTED_FILL))
            .border_color(gui::rgba(palette::ACCENT_SELECTED_EDGE));
    } else {
        // Read while building and captured by value, so the hover style uses the glass setting of
        // this build. The active chip gets no hover style, as its fill already marks it.
        bool glass = ui::glass::is_active();
        chip.border_color(gui::rgba(palette::WASH_STRONG)).hover([glass](gui::Style& s) {
            s.bg(glass ? gui::rgba(palette::WASH_STRONG) : gui::rgb(palette::RAISED));
        });
    }
    return chip.child(widgets::icon(phases_static("activity/plan-milestone.svg"), accent, 13))
        .child(gui::div().text_xs().font_family("Menlo").text_color(gui::rgb(accent)).child(std::move(text)));
}

gui::Div pull_chip(const PullChip& chip, size_t index, const ActionSink& act)
{
    // Merged and closed have their own looks; any other state falls through to the open pull
    // request look. The icon choice below follows the same order, so a new state needs a branch in
    // both.
    uint32_t colour = chip.state == PullState::Merged ? MERGED
        : chip.state == PullState::Closed             ? palette::TEXT_MUTED
                                                      : palette::CODEX;
    std::string_view icon = chip.state == PullState::Merged ? "activity/plan-git-merge.svg"
        : chip.state == PullState::Closed                   ? "activity/plan-x-circle.svg"
                                                            : "activity/plan-git-pull-request.svg";
    gui::Div element = gui::div()
                           .id(gui::ElementId("plan-phase-pr", uint64_t(index)))
                           .flex()
                           .flex_row()
                           .flex_none()
                           .items_center()
                           .gap(px(4))
                           .h(px(20))
                           .p_x(px(6))
                           .rounded(px(5))
                           .border_1()
                           .border_color(phases_alpha(colour, 0x44))
                           .bg(phases_alpha(colour, 0x1a))
                           .hover([colour](gui::Style& s) { s.bg(phases_alpha(colour, 0x38)); })
                           .text_xs()
                           .tooltip(gui::kit::tooltip(chip.hint));
    if (chip.url)
        element.cursor_pointer();
    // The handler gets its own copy of the address, so it does not depend on the chip still
    // existing when the click arrives. Without an address it still stops the event but sends
    // nothing.
    std::optional<std::string> url = chip.url ? std::optional(chip.url->str()) : std::nullopt;
    element.on_mouse_up(
        gui::MouseButton::Left, [act, url](const gui::MouseUpEvent&, gui::Window& window, gui::App& app) {
            // The row underneath must not toggle, whether or not the chip leads anywhere.
            app.stop_propagation();
            if (url && act && *act)
                (*act)(PhaseAction { PhaseAction::OpenUrl { *url } }, window, app);
        });
    return element.child(widgets::icon(phases_static(icon), colour, 11))
        .child(gui::div()
                   .font_family("Menlo")
                   .text_color(gui::rgb(colour))
                   .child("#" + std::to_string(chip.number)))
        .child(widgets::icon(phases_static("activity/plan-external-link.svg"), colour, 10));
}

// Draws one line of an opened phase, with a layout chosen by the kind of entry it holds. Every
// kind shares the fixed height set here, which the row relies on when it computes the height of
// the whole block.
gui::Div coded_line(
    size_t row, size_t index, const CodedLine& line, bool reduced_motion, float clock, const ActionSink& act)
{
    gui::Div element = gui::div()
                           .flex()
                           .flex_row()
                           .items_center()
                           .gap(px(6))
                           .h(px(CODED_LINE_HEIGHT))
                           .flex_none()
                           .min_w_0()
                           .text_xs();
    const uint64_t number = uint64_t(row * 1000 + index);
    if (const auto* work = line.get<CodedLine::Work>()) {
        element.child(widgets::icon(phases_static(work->icon), work->colour, 12));
        element.child(clipped(work->label, palette::TEXT));
        if (work->inferred) {
            element.child(widgets::hint_icon(gui::ElementId("plan-phase-inferred", number),
                "activity/plan-sparkles.svg", palette::TEXT_MUTED, "Matched by its title, not by name", 11));
        }
        element.child(gui::div().flex_1());
        element.child(gui::div()
                          .flex_none()
                          .font_family("Menlo")
                          .text_color(gui::rgb(palette::TEXT_MUTED))
                          .child(work->meta));
    } else if (const auto* commit = line.get<CodedLine::Commit>()) {
        // The indent equals the 12 pixel icon plus the 6 pixel gap of a work line, so the commit
        // hash starts exactly below the work label. File, note and placeholder lines use the same
        // indent.
        element.pl(px(18));
        element.child(gui::div()
                          .flex_none()
                          .w(px(66))
                          .font_family("Menlo")
                          .truncate()
                          .text_color(gui::rgb(palette::TEXT_MUTED))
                          .child(commit->sha));
        element.child(clipped(commit->subject, palette::TEXT_SECONDARY));
    } else if (const auto* file = line.get<CodedLine::File>()) {
        element.pl(px(18));
        element.child(widgets::icon(phases_static("activity/plan-file-text.svg"), palette::TEXT_MUTED, 11));
        element.child(clipped(file->path, palette::TEXT_SECONDARY).font_family("Menlo"));
        // NaN is tested first because clamping would let it through and give the bar an invalid
        // width. The lower bound keeps a sliver visible for tiny shares, about 1.4 of the 48
        // pixels; a share of 0.5 fills 24.
        float share = std::isnan(file->share) ? 0.03f : std::clamp(file->share, 0.03f, 1.0f);
        element.child(gui::div()
                          .flex_none()
                          .w(px(48))
                          .h(px(3))
                          .rounded(px(2))
                          .bg(gui::rgba(palette::WASH))
                          .child(gui::div()
                                     .h_full()
                                     .w(gui::percent(share * 100))
                                     .rounded(px(2))
                                     .bg(gui::rgb(palette::ACCENT_DIM))));
        element.child(changed_counts(file->added, file->removed));
    } else if (const auto* session = line.get<CodedLine::Session>()) {
        std::string tip = std::string(view::agent_name(session->agent)) + ": " + session->label.str()
            + ". Click to peek at this session.";
        element.id(gui::ElementId("plan-phase-session", number))
            .rounded(px(4))
            .cursor_pointer()
            .hover([](gui::Style& s) { s.bg(gui::rgba(palette::WASH_HOVER)); })
            .tooltip(gui::kit::tooltip(std::move(tip)));
        element.child(widgets::icon(
            phases_static(view::agent_icon(session->agent)), view::agent_colour(session->agent), 12));
        element.child(clipped(session->label, palette::TEXT_SECONDARY));
        if (session->live)
            element.child(widgets::live_dot(palette::FRESH, reduced_motion, 6, clock));
        element.child(gui::div().flex_1());
        element.child(gui::div()
                          .flex_none()
                          .font_family("Menlo")
                          .text_color(gui::rgb(palette::TEXT_MUTED))
                          .child(session->time));
        // Built now and captured by value, so the handler keeps its own session key and agent
        // after the model's line is gone.
        PhaseAction peek { PhaseAction::Peek { session->key, session->agent } };
        element.on_mouse_up(gui::MouseButton::Left,
            [act, peek](const gui::MouseUpEvent&, gui::Window& window, gui::App& app) {
                // Ends the event here, so a click that opens the session does not also reach
                // handlers on enclosing elements.
                app.stop_propagation();
                if (act && *act)
                    (*act)(peek, window, app);
            });
    } else if (const auto* body = line.get<CodedLine::Body>()) {
        element.child(widgets::icon(phases_static("activity/plan-file-text.svg"), palette::TEXT_FAINT, 11));
        element.child(clipped(body->text, palette::TEXT_MUTED));
    } else if (const auto* note = line.get<CodedLine::Note>()) {
        element.pl(px(18));
        element.child(clipped(note->text, palette::TEXT_MUTED));
    } else {
        // A line holding none of the kinds above is drawn as a placeholder bar, at the same height
        // as a real line, so the block does not change size when content replaces it one for one.
        element.pl(px(18));
        element.child(widgets::skeleton(reduced_motion, 0.6f, clock));
    }
    return element;
}

// Builds one phase: a header that can be clicked and, while the row is at least partly open, its
// coded lines below. The index links the row to its entrance delay, its expansion entry, the
// cursor and the toggle action, so it must be the position in the model's rows.
gui::Div phase_row(const PhaseRow& row, size_t index, const PhasesFrame& frame, const ActionSink& act)
{
    StatusLook look = status_look(row.status);
    float f = phases_entrance(index, frame.since, frame.reduce_motion);
    float open = phases_open(frame, index);
    bool at_cursor = frame.cursor == index;
    // The border is present on every row and merely transparent away from the cursor, so moving
    // the cursor does not shift the layout. During the entrance the row fades in while its left
    // margin shrinks from 8 pixels to 0; at f = 0.875 one pixel is left.
    gui::Div element
        = gui::div()
              .id(gui::ElementId("plan-phase", uint64_t(index)))
              .flex()
              .flex_col()
              .flex_none()
              .rounded(px(6))
              .border_1()
              .border_color(at_cursor ? phases_alpha(palette::ACCENT, 0x55) : gui::TRANSPARENT_BLACK)
              .opacity(f)
              .ml(px((1 - f) * 8))
              .hover([](gui::Style& s) { s.bg(gui::rgba(palette::GLASS_FILL)); });

    // The comparison uses the numeric value of the status: only the first three enum values can
    // mention a working session. Reordering PhaseStatus would change which rows say so. The live
    // dot further down has no such limit.
    std::string status_tip = row.live && size_t(row.status) <= 2
        ? row.label.str() + ": " + std::string(look.label) + " · a session is at work"
        : row.label.str() + ": " + std::string(look.label);
    gui::Div header = gui::div()
                          .flex()
                          .flex_row()
                          .items_center()
                          .gap(px(8))
                          .h(px(34))
                          .p_x(px(10))
                          .min_w_0()
                          .text_sm()
                          .cursor_pointer();
    // The toggle belongs to the header and not to the whole row, so clicks among the coded lines
    // do not close the row. Pull chips sit inside the header and therefore stop their own clicks.
    phases_on_release(header, act, PhaseAction { PhaseAction::Toggle { index } });
    // The chevron turns with the eased opening, from pointing right when closed to a quarter turn
    // when fully open.
    header.child(widgets::icon(phases_static("activity/chat-chevron-right.svg"), palette::TEXT_MUTED, 10)
                     .with_transformation(gui::Transformation::rotate(open * std::numbers::pi_v<float> / 2)));
    header.child(gui::div()
                     .id(gui::ElementId("plan-phase-status", uint64_t(index)))
                     .flex_none()
                     .flex()
                     .items_center()
                     .aria_label(status_tip)
                     .tooltip(gui::kit::tooltip(status_tip))
                     .child(widgets::icon(phases_static(look.icon), look.colour, 14)));
    header.child(gui::div()
                     .flex_none()
                     .font_family("Menlo")
                     .text_xs()
                     .text_color(gui::rgb(palette::TEXT_MUTED))
                     .child(row.label));
    header.child(clipped(row.title, palette::TEXT));
    if (row.live)
        header.child(widgets::live_dot(palette::FRESH, frame.reduce_motion, 6, frame.clock));
    if (row.changes)
        header.child(changed_counts(row.changes->first, row.changes->second));
    for (size_t i = 0; i < row.pulls.size(); ++i)
        header.child(pull_chip(row.pulls[i], i, act));
    if (!row.time.empty()) {
        gui::Div time
            = gui::div()
                  .id(gui::ElementId("plan-phase-time", uint64_t(index)))
                  .flex()
                  .flex_row()
                  .flex_none()
                  .items_center()
                  .gap(px(4))
                  .text_xs()
                  .font_family("Menlo")
                  .text_color(gui::rgb(row.estimated ? palette::TEXT_FAINT : palette::TEXT_SECONDARY))
                  .child(widgets::icon(phases_static("activity/chat-clock.svg"), palette::TEXT_MUTED, 11))
                  .child(row.time);
        if (!row.time_hint.empty())
            time.tooltip(gui::kit::tooltip(row.time_hint));
        header.child(std::move(time));
    }
    element.child(std::move(header));

    // Lines are built only for rows that are at least partly open, which spares closed rows the
    // work. The empty check is needed because the formula below would still give 6 pixels of
    // height for zero lines.
    if (open > 0 && !row.lines.empty()) {
        float n = float(row.lines.size());
        // Full height is the lines, the gaps between them and 8 pixels of space at the bottom.
        // Three lines give 60 + 4 + 8 = 72; at an opening of 0.875 the block is 63 pixels high and
        // the rest is clipped. It has to match the line height and gap actually used, or the last
        // line is cut.
        float full = n * CODED_LINE_HEIGHT + (n - 1) * CODED_LINE_GAP + 8;
        gui::Div coded = gui::div()
                             .id(gui::ElementId("plan-phase-coded", uint64_t(index)))
                             .flex()
                             .flex_col()
                             .gap(px(CODED_LINE_GAP))
                             .pl(px(28))
                             .pr(px(10))
                             .h(px(open * full))
                             .overflow_hidden()
                             .opacity(open);
        for (size_t i = 0; i < row.lines.size(); ++i)
            coded.child(coded_line(index, i, row.lines[i], frame.reduce_motion, frame.clock, act));
        element.child(std::move(coded));
    }
    return element;
}

// Entry point for the whole view. An absent model means it is still loading, which differs from a
// loaded model without phases; each case gets its own body under the same title bar.
gui::Div render(const std::optional<PhasesModel>& model, const PhasesFrame& frame, const ActionSink& act)
{
    gui::Div root = gui::div().id("plan-center").flex_1().min_w_0().h_full().flex().flex_col();
    std::string chip_text
        = model ? std::to_string(model->done) + " of " + std::to_string(model->total) : std::string("…");
    // The chip is drawn as active because this view is the one being shown, so its click asks for
    // the plan text. While loading, it carries an ellipsis in place of the totals.
    gui::Div chip = toggle_chip(std::move(chip_text), true);
    phases_on_release(chip, act, PhaseAction { PhaseAction::ShowText {} });
    root.child(gui::div()
                   .flex()
                   .flex_row()
                   .flex_none()
                   .items_start()
                   .gap(px(10))
                   .p_x(px(20))
                   .p_y(px(12))
                   .border_b(px(1))
                   .border_color(gui::rgb(palette::RULE))
                   .child(gui::div().flex_none().pt(px(2)).child(
                       widgets::icon(phases_static("activity/plan-milestone.svg"), palette::ACCENT, 18)))
                   .child(gui::div()
                              .flex_1()
                              .min_w_0()
                              .text_size(rem(1))
                              .text_color(gui::rgb(palette::TEXT))
                              .line_clamp(2)
                              .child(frame.title))
                   .child(std::move(chip)));

    // The body takes the height left by the title bar and scrolls by itself, keeping the title and
    // chip in view. The zero minimum height lets it shrink below its content; otherwise a long
    // list would stretch it and leave nothing to scroll.
    gui::Div body = gui::div()
                        .id("plan-phases")
                        .flex_1()
                        .min_h_0()
                        .overflow_y_scroll()
                        .p(px(16))
                        .flex()
                        .flex_col()
                        .gap(px(14));
    if (!model) {
        // Five placeholder bars of falling width, 0.9, 0.78, 0.66, 0.54 and 0.42, stand in for the
        // content until the model arrives.
        gui::Div skeletons = gui::div().flex().flex_col().gap(px(10)).p(px(14));
        for (int i = 0; i < 5; ++i)
            skeletons.child(widgets::skeleton(frame.reduce_motion, 0.9f - 0.12f * float(i), frame.clock));
        body.child(std::move(skeletons));
    } else if (model->rows.empty()) {
        body.child(gui::div()
                       .text_sm()
                       .text_color(gui::rgb(palette::TEXT_MUTED))
                       .child("This plan lists no phases: headings such as \"Phase 2: title\", or a numbered "
                              "list under a "
                              "Phases or Milestones heading."));
    } else {
        body.child(summary_card(*model, frame, act));
        gui::Div list = gui::div().flex().flex_col().gap(px(4));
        for (size_t i = 0; i < model->rows.size(); ++i)
            list.child(phase_row(model->rows[i], i, frame, act));
        body.child(std::move(list));
    }
    root.child(std::move(body));
    return root;
}

} // namespace plan_view::phases_view
