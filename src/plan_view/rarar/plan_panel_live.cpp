/*
 * Draws the LIVE section from the view model that PlanState holds: render_live stacks the peek
 * banner, the goal card, then either the last run's checklist or the recent tool calls, and last
 * the plan document and the checkpoints. Drawing reads the state's clock and animation progress
 * but advances neither, so a refresh must have run first. Clicks go the other way: they change the
 * selected step or the plan hub, or open the Plan window. The working glyph lives outside this
 * cycle as an entity sharing mark_clock, so that move_marks can turn it without drawing the
 * section again.
 */
#include "agents/plan_view/icons.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "plan_view/rarar/plan_panel.hpp"
#include "ui/glass.hpp"
#include "ui/plan_view/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace palette = gui::kit::palette;

namespace rarar::plan_panel {

namespace {

using gui::px;
using gui::rgb;
using gui::rgba;
using plan_view::hub::Selection;
namespace widgets = plan_view::widgets;

// An open step lists at most this many tool calls. The calls beyond it are folded into a single
// "+N" line, which keeps the height of the detail bounded.
constexpr size_t DETAIL_TOOLS = 6;
// The four measures below are in pixels. render_step adds them up to know the detail's full height
// before layout, so a line drawn at another height would be clipped or leave a gap.
constexpr float DETAIL_LINE = 18;
constexpr float DETAIL_GAP = 3;
constexpr float DETAIL_TOP = 4;
constexpr float DETAIL_INDENT = 24;

// Meant for text that outlives the interface: callers here pass what the icon and name lookups
// return, not strings put together on the spot.
gui::SharedString live_static(std::string_view text)
{
    return gui::SharedString::from_static(text);
}

// The values go in by position, so their order must follow that of ToolCall. The icon is the one
// value not taken from the row: it is looked up from the tool's name.
widgets::ToolCall tool_call_of(const plan_view::view::ToolRow& row)
{
    return widgets::ToolCall { row.name, live_static(plan_view::icons::tool_icon(row.name)), row.detail,
        row.duration, row.running, row.failed, row.subagent };
}

// The glass fill carries its own alpha and so goes through rgba, while the card colour is opaque.
// The choice is made at each drawing, so a switch of the glass look shows with the next one.
gui::Color panel_surface()
{
    return ui::glass::is_active() ? rgba(palette::GLASS_FILL) : rgb(palette::CARD);
}

/// The text before the last " active" of an active-time text; empty without it.
std::string before_active(std::string_view text)
{
    // Searching from the end cuts at the last match, so earlier words survive even if they contain
    // the same text: "12m active" gives "12m".
    size_t at = text.rfind(" active");
    return at == std::string_view::npos ? std::string() : std::string(text.substr(0, at));
}

} // namespace

// Toggles a step against what the user sees, not against what was stored. If step 2 is open only
// because it is the current step, a click on it must close it although selected_step is still
// empty.
void PlanBody::step_click(size_t index, Cx& cx)
{
    std::optional<size_t> shown;
    // Without a run there is no current step to fall back on, so only a real choice counts as
    // open; CLOSED_STEP is mapped to none so that it is not taken for an index.
    if (state.view.runs.empty())
        shown
            = state.selected_step && *state.selected_step != CLOSED_STEP ? state.selected_step : std::nullopt;
    else
        shown = state.open_step();
    // Closing stores CLOSED_STEP instead of clearing the choice: an empty choice means "follow the
    // current step", which would open that step again at once.
    state.selected_step = shown == index ? CLOSED_STEP : index;
    cx.notify();
}

// Builds the card of one step: a header, and under it the detail with its tool calls while that is
// open or moving. `index` is the step's place in the shown run and is compared with the state's
// detail, closing and completions, so it must come from that same run.
gui::Div PlanBody::render_step(size_t index, const plan_view::view::StepRow& row, Cx& cx)
{
    const float t = state.clock();
    const bool reduced = state.reduce_motion;
    // One step can be opening while another closes, each with its own progress; all other steps
    // stay at 0. If a step is both, the opening progress wins.
    float p = 0;
    if (state.detail == index)
        p = state.detail_open;
    else if (state.closing == index)
        p = state.closing_progress;
    // Cubic ease-out: quick at first, slow at the end. Half way, p = 0.5 gives x = 0.5 and e = 1 -
    // 0.125 = 0.875. The clamp keeps e within 0 and 1 if the progress overshoots.
    float x = 1.0f - std::clamp(p, 0.0f, 1.0f);
    const float e = 1.0f - x * x * x;
    const size_t shown_tools = std::min(row.tools.size(), DETAIL_TOOLS);
    // This count must match the lines added to the column below: the tool calls, one line for the
    // rest and one for the failures. Nine calls with two failures make 6 + 1 + 1 = 8 lines.
    const size_t lines
        = shown_tools + (row.tool_count > DETAIL_TOOLS ? 1 : 0) + (row.failed_count > 0 ? 1 : 0);
    // Eight lines take 8 * 18 + 4 + 7 * 3 = 169 px. The test for zero comes first because lines is
    // unsigned, and lines - 1 would wrap round to a huge number. A height of 0 also means that the
    // step has nothing to open.
    const float height
        = lines == 0 ? 0.0f : float(lines) * DETAIL_LINE + DETAIL_TOP + float(lines - 1) * DETAIL_GAP;
    // Progress of the step's completion effect: 0 just after it was done, 1 when settled. It stays
    // 1 for steps without a recorded completion and with reduced motion.
    float f = 1.0f;
    auto completion = std::find_if(state.completions.begin(), state.completions.end(),
        [&](const PlanState::Completion& c) { return c.step == index; });
    if (completion != state.completions.end() && !reduced) {
        // A completion stamped later than the last frame counts as just happened, so the elapsed
        // time is never negative and f cannot fall below 0.
        float elapsed = std::chrono::duration<float>(
            state.last_now > completion->at ? state.last_now - completion->at : gui::Instant(0))
                            .count();
        // The effect lasts 0.3 seconds with the same cubic ease-out: after 0.15 seconds u is 0.5
        // and f is 0.875.
        float u = 1.0f - std::min(elapsed / 0.3f, 1.0f);
        f = 1.0f - u * u * u;
    }
    // Keeps the end of the list: of nine calls the first three are skipped and those at 3 to 8 are
    // drawn.
    const size_t skip = row.tools.size() > DETAIL_TOOLS ? row.tools.size() - DETAIL_TOOLS : 0;
    const size_t more = row.tool_count > DETAIL_TOOLS ? row.tool_count - DETAIL_TOOLS : 0;

    bool glass = ui::glass::is_active();
    gui::Div card = gui::div()
                        .id(gui::ElementId("brain-plan-step", uint64_t(index)))
                        .flex()
                        .flex_col()
                        .flex_none()
                        .p_x(px(8))
                        .p_y(px(5))
                        .rounded(px(6))
                        .border_1()
                        .cursor_pointer()
                        .hover([glass](gui::Style& s) {
                            s.bg(glass ? rgba(palette::WASH_STRONG) : rgb(palette::SURFACE));
                        });
    // Status 1 is the step being worked on. The other steps keep a border too, only transparent,
    // so the text does not shift when a step changes status.
    if (row.status == 1)
        card.border_color(rgba(palette::tint(palette::WORKING, 0x40)))
            .bg(rgba(palette::tint(palette::WORKING, 0x10)));
    else
        card.border_color(gui::TRANSPARENT_BLACK);
    // A fading wash over a step just done, set after the working colour so that it takes its
    // place. The tint has zero alpha, which lets the OR put the computed one into the low byte: 48
    // at f = 0, 6 at f = 0.875, and no wash at all once f reaches 1.
    if (f < 1.0f)
        card.bg(rgba(palette::tint(palette::FRESH, 0x00) | uint32_t(std::floor((1.0f - f) * 48))));

    // Being an estimate, or having no duration, outranks the status: even the working step shows
    // an estimated time in the faint colour, so it cannot be mistaken for a measured one.
    uint32_t label_colour = row.estimated || row.duration.empty() ? palette::TEXT_FAINT
        : row.status == 1                                         ? palette::WORKING
                                                                  : palette::TEXT_MUTED;
    // Items are aligned to the top so that the mark and the duration stay beside the first line
    // when the text wraps, which it may do up to three lines.
    gui::Div header
        = gui::div()
              .flex()
              .flex_row()
              .items_start()
              .gap(px(8))
              .child(gui::div().flex().flex_none().size(px(16)).items_center().justify_center().child(
                  widgets::step_mark(row.status, reduced, 14, t, f)))
              .child(gui::div()
                         .flex_1()
                         .min_w_0()
                         .text_sm()
                         .line_clamp(3)
                         .text_color(rgb(row.status == 1 ? palette::TEXT : palette::TEXT_SECONDARY))
                         .child(row.text))
              .child(gui::div()
                         .flex_none()
                         .h(px(16))
                         .text_xs()
                         .font_family("Menlo")
                         .text_color(rgb(label_colour))
                         .child(row.duration));
    // The chevron appears only when the step has lines to show. It turns with the detail, from
    // pointing right at e = 0 to pointing down at e = 1, a quarter turn.
    if (height > 0) {
        header.child(
            widgets::icon("activity/chat-chevron-right.svg", palette::TEXT_MUTED, 10)
                .with_transformation(gui::Transformation::rotate(e * std::numbers::pi_v<float> / 2)));
    }
    card.child(std::move(header));

    // Testing e rather than the selection keeps the detail in place while it closes; it goes only
    // when the progress is back at 0.
    if (e > 0 && height > 0) {
        gui::Div column = gui::div().flex().flex_col().pt(px(DETAIL_TOP)).gap(px(DETAIL_GAP));
        for (size_t i = skip; i < row.tools.size(); ++i) {
            const plan_view::view::ToolRow& tool = row.tools[i];
            // The fixed height and flex_none stop a line from growing or from being squeezed while
            // the box around it is shorter than the column.
            column.child(
                widgets::tool_line(tool_call_of(tool), reduced, DETAIL_INDENT, t, state.entrance(tool.id))
                    .h(px(DETAIL_LINE))
                    .flex_none());
        }
        if (more > 0) {
            gui::Div more_line
                = gui::div()
                      .id(gui::ElementId("brain-plan-step-more", uint64_t(index)))
                      .flex()
                      .flex_row()
                      .flex_none()
                      .items_center()
                      .gap(px(5))
                      .h(px(DETAIL_LINE))
                      .pl(px(DETAIL_INDENT))
                      .text_xs()
                      .text_color(rgb(palette::TEXT_MUTED))
                      .hover([](gui::Style& s) { s.text_color(rgb(palette::ACCENT_BRIGHT)); })
                      .child("+" + std::to_string(more))
                      .child(widgets::icon("activity/plan-external-link.svg", palette::TEXT_MUTED, 10));
            more_line.on_mouse_up(gui::MouseButton::Left,
                cx.listener([](PlanBody& self, const gui::MouseUpEvent&, gui::Window& window, Cx& vcx) {
                    // The step under it stays as it is.
                    vcx.stop_propagation();
                    self.open_plan_window(Selection { Selection::Live {} }, window, vcx);
                }));
            column.child(std::move(more_line));
        }
        // However many calls failed, they share one line, which is the last one counted in
        // `lines`.
        if (row.failed_count > 0) {
            column.child(gui::div()
                             .flex()
                             .flex_row()
                             .flex_none()
                             .items_center()
                             .h(px(DETAIL_LINE))
                             .pl(px(DETAIL_INDENT))
                             .child(widgets::count("activity/plan-x-circle.svg", palette::REMOVED,
                                 std::to_string(row.failed_count) + " failed")));
        }
        // The column keeps its full height and this box cuts it off, so the lines are uncovered
        // instead of squashed. With 169 px and e = 0.875 the box is about 148 px high.
        card.child(gui::div()
                       .id(gui::ElementId("brain-plan-step-detail", uint64_t(index)))
                       .h(px(e * height))
                       .opacity(e)
                       .overflow_hidden()
                       .child(std::move(column)));
    }
    // The listener is on the whole card, so a click inside the open detail closes the step as
    // well, unless the line under the pointer stops the event.
    card.on_mouse_up(gui::MouseButton::Left,
        cx.listener([index](PlanBody& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
            self.step_click(index, vcx);
        }));
    return card;
}

namespace {

/// While another session is peeked: what it is, FOLLOW when it is live, and BACK.
gui::Div peek_banner(const plan_view::view::PeekBanner& peek, bool reduced, float t, PlanBody::Cx& cx)
{
    gui::Svg mark = peek.loading
        ? widgets::icon("activity/plan-loader.svg", palette::ACCENT, 12)
              .with_transformation(gui::Transformation::rotate(widgets::spinner_angle(reduced, t)))
        : widgets::icon("activity/plan-eye.svg", palette::ACCENT, 12);
    // A label given by the peek wins over both standard texts and is drawn in the danger colour,
    // even while loading.
    gui::Div banner = gui::div()
                          .id("brain-plan-peek")
                          .flex()
                          .flex_row()
                          .flex_none()
                          .items_center()
                          .gap(px(6))
                          .p_x(px(8))
                          .p_y(px(5))
                          .rounded(px(6))
                          .bg(rgba(palette::tint(palette::ACCENT, 0x14)))
                          .border_1()
                          .border_color(rgba(palette::tint(palette::ACCENT, 0x44)))
                          .child(mark)
                          .child(gui::div()
                                     .flex_1()
                                     .min_w_0()
                                     .text_xs()
                                     .truncate()
                                     .text_color(rgb(peek.label ? palette::DANGER : palette::TEXT_SECONDARY))
                                     .child(peek.label      ? *peek.label
                                             : peek.loading ? gui::SharedString("Reading…")
                                                            : gui::SharedString("Peeking")));
    // Following is offered only once the peeked session has been read and is known to be live; the
    // way back is offered in every case.
    if (!peek.loading && peek.live) {
        gui::Div follow = widgets::icon_button("brain-plan-peek-follow", "activity/plan-locate.svg",
            "Follow this session everywhere (Brain, Git, Live Diff)", false);
        follow.on_mouse_up(gui::MouseButton::Left,
            cx.listener([](PlanBody& self, const gui::MouseUpEvent&, gui::Window&, PlanBody::Cx& vcx) {
                // The time of the last build is dropped together with the change of session, so
                // the next rebuild is not timed against a view made for the peek.
                self.state.plan_hub().follow_peeked();
                self.state.last_build.reset();
                vcx.notify();
            }));
        banner.child(std::move(follow));
    }
    gui::Div back = widgets::icon_button(
        "brain-plan-peek-back", "activity/plan-arrow-left.svg", "Back to the followed session", false);
    back.on_mouse_up(gui::MouseButton::Left,
        cx.listener([](PlanBody& self, const gui::MouseUpEvent&, gui::Window&, PlanBody::Cx& vcx) {
            // Peeking at nothing ends the peek. As with following, the build time is dropped so
            // that it does not hold over from the peeked session's view.
            self.state.plan_hub().peek(std::nullopt);
            self.state.last_build.reset();
            vcx.notify();
        }));
    banner.child(std::move(back));
    return banner;
}

/// The session's goal: its agent and state, title and place, progress, counts and estimate. `glyph`, when
/// given, stands in for the state's icon.
gui::Div goal_card(const PlanState& state, bool reduced, float t, std::optional<gui::AnyElement> glyph)
{
    const plan_view::view::PlanViewModel& view = state.view;
    // The empty flex_1 child takes up the free width and pushes the pin to the right edge. When a
    // glyph is given, the pill does not receive the clock, since the glyph reads the time for
    // itself.
    gui::Div first = gui::div()
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(6))
                         .child(widgets::hint_icon("brain-plan-agent",
                             live_static(plan_view::view::agent_icon(view.agent)),
                             plan_view::view::agent_colour(view.agent),
                             live_static(plan_view::view::agent_name(view.agent)), 14))
                         .child(glyph ? widgets::status_pill(view.status, std::move(*glyph))
                                      : widgets::status_pill(view.status, reduced, t))
                         .child(gui::div().flex_1());
    if (view.pinned) {
        first.child(widgets::hint_icon(
            "brain-plan-pinned", "activity/plan-locate.svg", palette::ACCENT, "Pinned to this session", 12));
    }
    gui::Div goal
        = gui::div()
              .id("brain-plan-goal")
              .flex()
              .flex_col()
              .flex_none()
              .gap(px(7))
              .p(px(10))
              .rounded(px(8))
              .border_1()
              .border_color(rgba(palette::HAIRLINE))
              .bg(panel_surface())
              .child(std::move(first))
              .child(gui::div().text_sm().text_color(rgb(palette::TEXT)).line_clamp(2).child(view.title));
    if (!view.project.empty() || !view.branch.empty())
        goal.child(widgets::place_line(view.project, view.branch));
    // Takes the last run, the same one the checklist below shows, so the bar and the list agree.
    // Each segment gets its step's status, and step_done goes along with it for the animated
    // filling.
    if (!view.runs.empty()) {
        std::vector<uint8_t> states;
        for (const plan_view::view::StepRow& step : view.runs.back().steps)
            states.push_back(step.status);
        goal.child(widgets::progress_bar(states, state.step_done, reduced, t));
    }
    gui::Div counts
        = gui::div().flex().flex_row().items_center().justify_between().text_xs().font_family("Menlo");
    // With known steps this reads like "3/8"; a session without any would show "0/0", so it gets
    // the view's own progress label instead.
    if (view.steps_total > 0) {
        counts.child(widgets::count("activity/plan-list-checks.svg", palette::TEXT_SECONDARY,
            std::to_string(view.steps_done) + "/" + std::to_string(view.steps_total)));
    } else {
        counts.child(gui::div().text_color(rgb(palette::TEXT_MUTED)).child(view.progress_label));
    }
    if (!view.active.empty())
        counts.child(widgets::count(
            "activity/chat-clock.svg", palette::TEXT_MUTED, before_active(view.active.view())));
    goal.child(std::move(counts));
    goal.child(widgets::eta_line("brain-plan-eta", plan_view::view::estimate_of(view)));
    return goal;
}

/// The plan document of the session, opened in the Plan window by a click.
gui::Div document_link(const plan_view::view::PlanViewModel& view, PlanBody::Cx& cx)
{
    // The view must hold both a document reference and a label: they are dereferenced here without
    // a test, and render_live checks them before the call.
    bool glass = ui::glass::is_active();
    gui::Div document = gui::div()
                            .id("brain-plan-document")
                            .flex()
                            .flex_row()
                            .flex_none()
                            .items_center()
                            .gap(px(8))
                            .p_x(px(10))
                            .p_y(px(7))
                            .rounded(px(6))
                            .border_1()
                            .border_color(rgba(palette::HAIRLINE))
                            .bg(panel_surface())
                            .cursor_pointer()
                            .hover([glass](gui::Style& s) {
                                s.bg(glass ? rgba(palette::WASH_STRONG) : rgb(palette::SURFACE));
                            })
                            .tooltip(gui::kit::tooltip("Read the plan in the Plan window"))
                            .child(widgets::icon("activity/plan-file-text.svg", palette::ACCENT, 14))
                            .child(gui::div()
                                       .flex_1()
                                       .min_w_0()
                                       .truncate()
                                       .text_xs()
                                       .font_family("Menlo")
                                       .text_color(rgb(palette::TEXT_SECONDARY))
                                       .child(*view.document_label))
                            .child(widgets::icon("activity/plan-external-link.svg", palette::TEXT_MUTED, 12));
    // A document with a file of its own is selected by path, any other through the session's plan.
    // The listener keeps a copy of the target, so the click opens what was drawn even if the view
    // has been rebuilt since.
    Selection target = view.document_ref->file()
        ? Selection { Selection::Plan { view.document_ref->file()->path } }
        : Selection { Selection::SessionPlan {} };
    document.on_mouse_up(gui::MouseButton::Left,
        cx.listener([target](PlanBody& self, const gui::MouseUpEvent&, gui::Window& window,
                        PlanBody::Cx& vcx) { self.open_plan_window(target, window, vcx); }));
    return document;
}

/// The newest five checkpoints.
gui::Div checkpoint_list(const plan_view::view::PlanViewModel& view)
{
    gui::Div list = gui::div().flex().flex_col().gap(px(5));
    // Takes rows from the front, so this relies on the view listing the newest checkpoint first.
    for (size_t i = 0; i < view.checkpoints.size() && i < 5; ++i) {
        const plan_view::view::CheckpointRow& checkpoint = view.checkpoints[i];
        list.child(widgets::checkpoint_line(gui::ElementId("brain-plan-checkpoint", uint64_t(i)),
            checkpoint.kind, checkpoint.clock, checkpoint.kind_label, checkpoint.text));
    }
    return list;
}

} // namespace

// Rendering only sets up the canvas; the moving part happens in the paint callback. That callback
// shares the clock and the painted record by pointer, so a later repaint of the kept canvas reads
// the new time without another render.
gui::AnyElement PlanClockMark::render(gui::Window&, gui::Context<PlanClockMark>&)
{
    const float size = spinner ? 11 : 6;
    // The turned glyph reaches past its box by up to its half diagonal; the dot stays within its own.
    const float reach = spinner ? 3 : 1;
    auto mark = gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
        [clock = clock, spinner = spinner, painted = painted, reach](
            gui::Bounds bounds, int&, gui::Window& window, gui::App&) {
            if (spinner) {
                // Status 1 is the working state, the only one that turns. Reduced motion is passed
                // as false because render_live creates this glyph only when motion is allowed.
                const widgets::StatusLook look = widgets::status_look(1);
                window.paint_svg(bounds, look.icon, rgb(look.color),
                    gui::Transformation::rotate(widgets::spinner_angle(false, *clock)));
            } else {
                const float radius = bounds.size.width / 2;
                window.with_element_opacity(widgets::live_dot_opacity(false, *clock), [&] {
                    window.paint_quad(
                        gui::fill(bounds, rgb(palette::WORKING)).corners({ radius, radius, radius, radius }));
                });
            }
            // Leaves word of where to repaint. The area is stored after the window's transform,
            // and the negative inset widens it on each side: the 11 px glyph gets 17 px, the 6 px
            // dot 8 px, before rounding of any kind.
            painted->window = window.id();
            painted->reach = window.transform().apply(bounds).inset(-reach);
            // The canvas is kept under the same key that move_marks passes to refresh_canvas; with
            // differing keys the beat would not find this drawing.
            window.keep_canvas(painted->key(), false);
        });
    mark.w(px(size)).h(px(size)).flex_none();
    return mark;
}

// All three must hold. If the refresh had another cause, or the last drawing contained something
// else that follows the clock, repainting just the marks would leave that part standing still.
bool PlanBody::marks_alone() const
{
    return state.paced && marks_shown_alone && !state.reduce_motion;
}

// Both marks point at the one clock value, so it is written once, before either is asked to
// repaint.
void PlanBody::move_marks(gui::App& app)
{
    *mark_clock = state.clock();
    // Either mark may still be empty, as each is made the first time it is drawn.
    for (std::optional<gui::Entity<PlanClockMark>>* mark : { &spinner, &working_dot })
        if (*mark)
            (*mark)->update(app, [&](PlanClockMark& shown, gui::Context<PlanClockMark>& cx) {
                const PlanClockMark::Painted& painted = *shown.painted;
                // A mark that has not painted yet, or whose window is gone, has no drawing to
                // refresh, so it asks for an ordinary redraw instead.
                if (gui::Window* window = painted.window ? app.window(*painted.window) : nullptr)
                    window->refresh_canvas(painted.key(), painted.reach);
                else
                    cx.notify();
            });
}

// Makes the mark on first use and returns the same entity afterwards, which keeps its painted
// record and so its key. The clock is set here too, so a full drawing shows the same time in the
// mark as in everything else.
gui::AnyElement PlanBody::clock_mark(bool turning, float t, Cx& cx)
{
    std::optional<gui::Entity<PlanClockMark>>& mark = turning ? spinner : working_dot;
    if (!mark)
        mark = cx.new_entity<PlanClockMark>(
            [&](gui::Context<PlanClockMark>&) { return PlanClockMark(mark_clock, turning); });
    *mark_clock = t;
    // The dot only changes its opacity, so a box of its own size is enough. The glyph's larger box
    // is placed absolutely, (17 - 11) / 2 = 3 px out on each side, so the layout around it still
    // counts only 11 px.
    if (!turning)
        return gui::AnyElement(gui::div().flex_none().size(px(6)).overflow_hidden().confine().child(*mark));
    // Turned, the 11 px glyph reaches 7.8 px from its centre: the 17 px box about it holds every angle.
    return gui::AnyElement(gui::div().relative().flex_none().size(px(11)).child(gui::div()
                                                                                    .absolute()
                                                                                    .left(px(-3))
                                                                                    .top(px(-3))
                                                                                    .size(px(17))
                                                                                    .overflow_hidden()
                                                                                    .confine()
                                                                                    .flex()
                                                                                    .items_center()
                                                                                    .justify_center()
                                                                                    .child(*mark)));
}

// Puts the section together from top to bottom. The goal card is drawn in every case, while the
// parts below it depend on what the view holds.
gui::Div PlanBody::render_live(Cx& cx)
{
    const plan_view::view::PlanViewModel& view = state.view;
    const float t = state.clock();
    const bool reduced = state.reduce_motion;
    gui::Div body = plan_body("brain-plan-body");
    const bool loading = view.peek && view.peek->loading;
    if (view.peek)
        body.child(peek_banner(*view.peek, reduced, t, cx));
    // Left empty when the session is not working or motion is reduced; goal_card then draws the
    // pill with its usual icon.
    std::optional<gui::AnyElement> glyph;
    if (view.status == 1 && !reduced)
        glyph = clock_mark(true, t, cx);
    // Nothing else in the section moves with the clock: no peek, checklist or running tool.
    bool running = false;
    // Looks at the same first ten calls that the recent list draws. A running call further down is
    // not shown and so moves nothing; the two limits must change together.
    for (size_t i = 0; i < view.tools.size() && i < 10; ++i)
        running = running || view.tools[i].running;
    // This can only clear the flag, so it has to be set anew before each drawing, or one checklist
    // would keep it false from then on.
    marks_shown_alone = marks_shown_alone && !view.peek && view.runs.empty() && !running;
    body.child(goal_card(state, reduced, t, std::move(glyph)));
    // Six placeholder bars stand in for the content, from 0.9 down to 0.9 - 0.08 * 5 = 0.5 in
    // width. Returning here keeps the lists and the document out until the peeked session has been
    // read.
    if (loading) {
        for (int i = 0; i < 6; ++i)
            body.child(widgets::skeleton(reduced, 0.9f - 0.08f * float(i), t));
        return body;
    }
    // Only the last run is listed. The loop's index is the one that step_click stores and
    // render_step compares, so steps must not be filtered or reordered here.
    if (!view.runs.empty()) {
        const plan_view::view::RunView& run = view.runs.back();
        body.child(widgets::section_heading("brain-plan-checklist", "activity/plan-list-checks.svg",
            std::to_string(run.done_count) + "/" + std::to_string(run.steps.size()),
            "Checklist: click a step for its tool calls"));
        gui::Div steps = gui::div().flex().flex_col().gap(px(2));
        for (size_t i = 0; i < run.steps.size(); ++i)
            steps.child(render_step(i, run.steps[i], cx));
        body.child(std::move(steps));
    } else {
        // The heading gives the view's full tool count, while the list below stops at ten, so the
        // two numbers can differ.
        body.child(widgets::section_heading("brain-plan-recent", "activity/chat-tool-activity.svg",
            std::to_string(view.tool_count), "Recent tool calls (no checklist yet)"));
        gui::Div recent = gui::div().id("brain-plan-recent-list").flex().flex_col().gap(px(3));
        for (size_t i = 0; i < view.tools.size() && i < 10; ++i) {
            const plan_view::view::ToolRow& tool = view.tools[i];
            recent.child(widgets::tool_line(tool_call_of(tool), reduced, 0, t, state.entrance(tool.id)));
        }
        body.child(std::move(recent));
    }

    // Both are needed: the label is what the link shows and the reference decides what it opens.
    if (view.document_ref && view.document_label)
        body.child(document_link(view, cx));
    if (!view.checkpoints.empty()) {
        body.child(widgets::section_heading("brain-plan-checkpoints", "activity/plan-flag.svg", "",
            "Checkpoints: plan approvals, chapters, wrap-ups, PRs, compactions"));
        body.child(checkpoint_list(view));
    }
    return body;
}

} // namespace rarar::plan_panel
