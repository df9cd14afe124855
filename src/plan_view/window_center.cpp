/*
 * Draws the centre column of the plan window: the dashboard of goal, checklist and checkpoints,
 * the reader for a plan file, and the phases page. The dashboard is a list of small entries:
 * render_dashboard rebuilds them from the view, brings the list state into line and hands over a
 * callback, through which dashboard_item draws one entry by position. That works only while
 * dashboard_items and dashboard_list agree on the number of entries. Clicks change the selection
 * or the selected step and then notify, so the result appears on the next draw. Animations are
 * computed from the window's clock and last tick.
 */
#include "gui/element/elements.hpp"
#include "gui/element/list.hpp"
#include "gui/kit/markdown.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "plan_view/window.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"
#include "ui/plan_view/widgets.hpp"
#include "window_host/onboarding_view/tour_anchor.hpp"

#include <algorithm>
#include <cmath>

namespace palette = gui::kit::palette;

namespace plan_view::window {

namespace {

using gui::px;
using gui::rem;
using gui::rgb;
using gui::rgba;

constexpr std::string_view ACTIVE_SUFFIX = " active";

gui::SharedString center_static(std::string_view text)
{
    return gui::SharedString::from_static(text);
}

/// The active time without every trailing " active".
std::string without_active(std::string_view text)
{
    // A loop rather than a single cut, so "3m active active" becomes "3m". Text that is nothing
    // but suffixes ends up empty.
    while (text.ends_with(ACTIVE_SUFFIX))
        text.remove_suffix(ACTIVE_SUFFIX.size());
    return std::string(text);
}

std::string lossy_path(const std::filesystem::path& path)
{
    // A path's bytes as text; what is not UTF-8 is left for the shaper to replace.
    return path.string();
}

} // namespace

// Works in a fixed order: collect the entries, update the list state to match, carry out a pending
// scroll to a step, then build the element. The scroll has to come after the update because it
// looks up the step's position in the new entries.
gui::Div PlanWindow::render_dashboard(Cx& cx)
{
    using Kind = DashboardItem::Kind;
    const view::RunView* run = shown_run();
    // An entry holds a kind and an index, not the text it shows. A step whose wording or status
    // changes therefore leaves the entries equal and the list untouched, while an added or removed
    // step does not.
    std::vector<DashboardItem> items;
    // The 4 covers the entries that occur at most once: banner, goal, checklist heading or its
    // placeholder, and checkpoint heading.
    items.reserve(4 + (run ? run->steps.size() : 0) + view.checkpoints.size());
    if (view.peek)
        items.push_back({ Kind::Banner });
    items.push_back({ Kind::Goal });
    // A run without steps still gets its heading. The placeholders are for having no run: the
    // loading one while a peeked session is being read, otherwise the note that there is no
    // checklist.
    if (run) {
        items.push_back({ Kind::ChecklistHeading });
        for (size_t i = 0; i < run->steps.size(); ++i)
            items.push_back({ Kind::Step, i });
    } else {
        items.push_back({ view.peek && view.peek->loading ? Kind::Loading : Kind::NoChecklist });
    }
    if (!view.checkpoints.empty()) {
        items.push_back({ Kind::CheckpointHeading });
        for (size_t i = 0; i < view.checkpoints.size(); ++i)
            items.push_back({ Kind::Checkpoint, i });
    }

    // Entries that stay where they were keep their measured heights, and the list its place among them;
    // everything after the first change is measured again when shown.
    if (items != dashboard_items) {
        // Passing both end iterators makes the comparison stop at the shorter sequence, so growing
        // and shrinking lists are both handled.
        auto differ
            = std::mismatch(dashboard_items.begin(), dashboard_items.end(), items.begin(), items.end());
        // The length of the common front part. When a third step follows goal, heading and two
        // steps, the first 4 entries match, so the splice replaces the empty range from 4 to 4
        // with 1 new entry. When a banner appears on top nothing matches, and the whole range is
        // replaced.
        const size_t kept = size_t(differ.first - dashboard_items.begin());
        if (dashboard_items.empty())
            dashboard_list.reset(items.size()); // a splice at 0 would leave the list at its end
        else
            dashboard_list.splice({ kept, dashboard_items.size() }, items.size() - kept);
        // Must follow the splice, which needs the old number of entries for the end of its range.
        dashboard_items = std::move(items);
    }

    // A one-time request to bring a step into view. It is cleared below even when the step is not
    // among the entries, so it cannot pull the list back on a later draw after the user has
    // scrolled away.
    if (reveal_step) {
        auto found = std::find(
            dashboard_items.begin(), dashboard_items.end(), DashboardItem { Kind::Step, *reveal_step });
        if (found != dashboard_items.end()) {
            const size_t item = size_t(found - dashboard_items.begin());
            const gui::Bounds viewport = dashboard_list.viewport_bounds();
            const float top = viewport.origin.y;
            const float bottom = top + viewport.size.height;
            // Bounds are there only for an entry that has been laid out. With them the list moves
            // just as far as needed, and a row already in full view causes no scroll.
            if (std::optional<gui::Bounds> shown = dashboard_list.bounds_for_item(item)) {
                const float row_top = shown->origin.y;
                const float row_bottom = row_top + shown->size.height;
                // A row above the viewport is brought down to its top edge by a negative distance.
                // For one that ends below, the smaller distance wins, so that a row taller than
                // the viewport does not lose its beginning. In a viewport from 0 to 400, a row
                // from 380 to 430 scrolls by 30, but one from 100 to 600 scrolls by 100 instead of
                // 200.
                if (row_top < top)
                    dashboard_list.scroll_by(row_top - top);
                else if (row_bottom > bottom)
                    dashboard_list.scroll_by(std::min(row_bottom - bottom, row_top - top));
            } else {
                // Not laid out last frame, so its height is a guess: a third of the way down leaves room.
                dashboard_list.scroll_to({ item, 0 });
                // The jump put the row at the top edge; going back by a third of the height, 200
                // px in a viewport of 600, leaves earlier steps visible above it.
                dashboard_list.scroll_by(-viewport.size.height / 3);
            }
        }
        reveal_step.reset();
    }

    gui::Div centre = gui::div()
                          .id("plan-center")
                          .flex_1()
                          .min_w_0()
                          .h_full()
                          .flex()
                          .flex_col()
                          .child(gui::list(dashboard_list,
                              cx.processor([](PlanWindow& self, size_t item, gui::Window&, Cx& vcx) {
                                  // The list asks by position, not by step number: with a banner,
                                  // goal and heading in front, the first step is item 3.
                                  return self.dashboard_item(item, vcx);
                              }))
                                     .id("plan-dashboard")
                                     .flex_1()
                                     .min_h_0()
                                     .w_full()
                                     .p_x(px(16)));
    return onboarding::anchors::tour_anchor(std::move(centre), "plan.steps");
}

// Draws a single entry, with the space above it as its own padding. It reads the run and the view
// afresh instead of keeping pointers from render_dashboard, which is why step and checkpoint
// indexes are checked again before use. An entry that no longer has its data yields just the
// padded wrapper.
gui::AnyElement PlanWindow::dashboard_item(size_t item, Cx& cx)
{
    using Kind = DashboardItem::Kind;
    if (item >= dashboard_items.size())
        return gui::AnyElement();
    // A copy, so the entry does not depend on the vector staying as it is while the item is built.
    const DashboardItem entry = dashboard_items[item];
    const view::RunView* run = shown_run();
    const bool live_view = std::holds_alternative<Selection::Live>(selection().value);
    const float t = clock();

    // The gaps of the column the dashboard once was: 14 between its parts, 4 between steps, 6 between
    // checkpoints, 16 at both ends.
    float above = 14;
    gui::Div wrap = gui::div().flex().flex_col();
    switch (entry.kind) {
    case Kind::Banner:
        wrap.child(dashboard_banner(cx));
        break;
    case Kind::Goal:
        wrap.child(dashboard_goal(run, live_view, cx));
        break;
    case Kind::ChecklistHeading:
        if (run)
            wrap.child(widgets::section_heading("plan-checklist", "activity/plan-list-checks.svg",
                std::to_string(run->done_count) + "/" + std::to_string(run->steps.size()),
                "Checklist: click a step (or ↑ ↓) for its tool calls"));
        break;
    case Kind::Step:
        if (run && entry.index < run->steps.size()) {
            // A step chosen by the user takes precedence over the run's current one. If neither
            // exists the optional is empty, and an empty optional never equals an index, so no row
            // is highlighted.
            std::optional<size_t> highlighted = selected_step ? selected_step : run->current();
            wrap.child(dashboard_step(
                entry.index, run->steps[entry.index], highlighted == entry.index, live_view, cx));
        }
        // Only later steps move closer together. The first keeps the larger gap that separates it
        // from the heading.
        if (entry.index > 0)
            above = 4;
        break;
    case Kind::Loading: {
        gui::Div skeletons = card();
        skeletons.id("plan-checklist-loading");
        // Six bars that get shorter, from 0.9 down to 0.4.
        for (int i = 0; i < 6; ++i)
            skeletons.child(widgets::skeleton(reduce_motion, 0.9f - 0.1f * float(i), t));
        wrap.child(std::move(skeletons));
        break;
    }
    case Kind::NoChecklist: {
        gui::Div empty = card();
        empty.id("plan-no-checklist");
        empty.child(
            gui::div()
                .flex()
                .flex_row()
                .items_center()
                .gap(px(8))
                .child(widgets::icon("activity/plan-list-checks.svg", palette::TEXT_MUTED, 16))
                .child(
                    gui::div().text_sm().text_color(rgb(palette::TEXT_SECONDARY)).child("No checklist yet")));
        empty.child(gui::div()
                        .text_xs()
                        .text_color(rgb(palette::TEXT_MUTED))
                        .child("The agent's update_plan or TodoWrite list shows here as soon as it publishes "
                               "one. Its tool calls "
                               "are on the right."));
        wrap.child(std::move(empty));
        break;
    }
    case Kind::CheckpointHeading:
        wrap.child(widgets::section_heading("plan-checkpoints", "activity/plan-flag.svg",
            std::to_string(view.checkpoints.size()),
            "Checkpoints: plan approvals, chapters, wrap-ups, PRs, compactions"));
        break;
    case Kind::Checkpoint:
        if (entry.index < view.checkpoints.size()) {
            const view::CheckpointRow& checkpoint = view.checkpoints[entry.index];
            wrap.text_sm().child(
                widgets::checkpoint_line(gui::ElementId("plan-checkpoint", uint64_t(entry.index)),
                    checkpoint.kind, checkpoint.clock, checkpoint.kind_label, checkpoint.text));
        }
        if (entry.index > 0)
            above = 6;
        break;
    }
    // Comes after the switch so that it overrides the gap chosen there: whichever entry is first,
    // banner or goal, gets the outer margin. The last entry likewise gets the margin at the
    // bottom, and this moves along as entries are added.
    if (item == 0)
        above = 16;
    wrap.pt(px(above));
    if (item + 1 == dashboard_items.size())
        wrap.pb(px(16));
    return wrap;
}

// Requires view.peek to be set, since it is dereferenced without a check. render_dashboard meets
// this by listing a banner only during a peek.
gui::Div PlanWindow::dashboard_banner(Cx& cx)
{
    const view::PeekBanner& peek = *view.peek;
    gui::Svg mark = peek.loading ? widgets::icon("activity/plan-loader.svg", palette::ACCENT, 14)
                                       .with_transformation(gui::Transformation::rotate(
                                           widgets::spinner_angle(reduce_motion, clock())))
                                 : widgets::icon("activity/plan-eye.svg", palette::ACCENT, 14);
    // A label from the peek replaces both standard texts, even while loading, and is drawn in the
    // danger colour below.
    gui::SharedString text = peek.label ? *peek.label
        : peek.loading                  ? gui::SharedString("Reading the session…")
                       : gui::SharedString("Peeking: the Brain still follows its own session");
    gui::Div banner = gui::div()
                          .id("plan-peek")
                          .flex()
                          .flex_row()
                          .flex_none()
                          .items_center()
                          .gap(px(8))
                          .p_x(px(12))
                          .p_y(px(8))
                          .rounded(px(8))
                          .bg(rgba(palette::tint(palette::ACCENT, 0x12)))
                          .border_1()
                          .border_color(rgba(palette::tint(palette::ACCENT, 0x44)))
                          .child(mark)
                          .child(gui::div()
                                     .flex_1()
                                     .min_w_0()
                                     .text_sm()
                                     .text_color(rgb(peek.label ? palette::DANGER : palette::TEXT_SECONDARY))
                                     .child(std::move(text)));
    // Following is offered only once the session has been read and is live. The way back is added
    // regardless, so a peek can be left while it is still loading.
    if (!peek.loading && peek.live) {
        gui::Div follow = widgets::icon_button("plan-peek-follow", "activity/plan-locate.svg",
            "Follow this session everywhere (Brain, Git, Live Diff)", false);
        follow.on_mouse_up(gui::MouseButton::Left,
            cx.listener([](PlanWindow& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                self.plan_hub().follow_peeked();
                self.built_at.reset();
                vcx.notify();
            }));
        banner.child(std::move(follow));
    }
    gui::Div back = widgets::icon_button(
        "plan-peek-back", "activity/plan-arrow-left.svg", "Back to the followed session (L)", false);
    back.on_mouse_up(gui::MouseButton::Left,
        cx.listener([](PlanWindow& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
            // Peeking at nothing ends the peek. The selection returns to the live view too, so
            // that whatever was chosen while peeking does not stay open for the followed session.
            self.plan_hub().peek(std::nullopt);
            self.select(Selection { Selection::Live {} }, vcx);
            vcx.notify();
        }));
    banner.child(std::move(back));
    return banner;
}

// The run may be null; the timeline and the done count are then left out. live_view tells whether
// the live selection is shown, and it decides between the history badge and the time estimate.
gui::Div PlanWindow::dashboard_goal(const view::RunView* run, bool live_view, Cx& cx)
{
    const float t = clock();
    gui::Div header
        = gui::div()
              .flex()
              .flex_row()
              .items_center()
              .gap(px(8))
              .child(widgets::hint_icon("plan-goal-agent", center_static(view::agent_icon(view.agent)),
                  view::agent_colour(view.agent), center_static(view::agent_name(view.agent)), 16))
              .child(widgets::status_pill(view.status, reduce_motion, t));
    // Outside the live view the badge names the run on display, such as "#3 · " followed by its
    // label. Without a run the badge has an icon and no text.
    if (!live_view) {
        std::string badge
            = run ? "#" + std::to_string(run->number) + " · " + run->label.str() : std::string();
        header.child(widgets::count("activity/plan-history.svg", palette::TEXT_SECONDARY, std::move(badge)));
    }
    header.child(gui::div().flex_1());
    if (view.document_label && view.document_ref) {
        // A reference that holds a file opens that path in the reader. One without a file selects
        // the session's own plan, which has no path to pass on.
        Selection target = view.document_ref->file()
            ? Selection { Selection::Plan { view.document_ref->file()->path } }
            : Selection { Selection::SessionPlan {} };
        header.child(document_button(*view.document_label, std::move(target), cx));
    }
    gui::Div goal = card();
    goal.id("plan-goal");
    goal.child(std::move(header));
    goal.child(
        gui::div().text_size(rem(1.125f)).text_color(rgb(palette::TEXT)).line_clamp(3).child(view.title));
    if (!view.project.empty() || !view.branch.empty())
        goal.child(widgets::place_line(view.project, view.branch));
    if (run)
        goal.child(timeline_strip(run->steps, reduce_motion, t));
    gui::Div stats = gui::div().flex().flex_row().items_center().gap(px(14));
    if (run) {
        stats.child(widgets::count("activity/plan-list-checks.svg", palette::TEXT_SECONDARY,
            std::to_string(run->done_count) + "/" + std::to_string(run->steps.size())));
    } else {
        stats.child(gui::div().id("plan-stats-empty"));
    }
    // The clock icon already says what the number is, so the trailing word is dropped.
    if (!view.active.empty())
        stats.child(widgets::count(
            "activity/chat-clock.svg", palette::TEXT_MUTED, without_active(view.active.view())));
    // The slot takes up the remaining width whether or not it is filled. An estimate is placed in
    // it only for the live view.
    gui::Div eta_slot = gui::div().flex_1().min_w_0();
    if (live_view) {
        eta_slot.child(widgets::eta_line("plan-goal-eta", plan_view::view::estimate_of(view)));
    }
    stats.child(std::move(eta_slot));
    goal.child(std::move(stats));
    return goal;
}

// One checklist row: status mark, text and counters. The value f is the progress of the flash,
// where 1 means no flash; it feeds both the row's tint and the step mark.
gui::Div PlanWindow::dashboard_step(size_t index, const view::StepRow& step, bool selected, bool live, Cx& cx)
{
    float f = 1.0f;
    // Flashes are matched by step index alone, so they are looked up only for the live run.
    // Otherwise the step with the same number in another run would light up as well.
    if (live) {
        auto flash = std::find_if(step_flashes.begin(), step_flashes.end(),
            [&](const StepFlash& entry) { return entry.step == index; });
        if (flash != step_flashes.end() && !reduce_motion) {
            // Seconds since the flash began. A flash stamped later than the last tick counts as 0
            // instead of giving a negative time.
            float e = std::chrono::duration<float>(
                last_tick > flash->at ? last_tick - flash->at : gui::Instant(0))
                          .count();
            // Runs for 0.3 seconds, fast at first and slowing towards the end. After 0.15 seconds
            // u is 0.5 and f is already 0.875. From 0.3 seconds on f is 1, so an old entry left in
            // step_flashes has no effect.
            float u = 1.0f - std::min(e / 0.3f, 1.0f);
            f = 1.0f - u * u * u;
        }
    }
    gui::Div row = gui::div()
                       .id(gui::ElementId("plan-step", uint64_t(index)))
                       .flex()
                       .flex_row()
                       .items_start()
                       .gap(px(10))
                       .p_x(px(12))
                       .p_y(px(8))
                       .rounded(px(6))
                       .border_1()
                       .cursor_pointer();
    // Selection outranks the working state, and only a row with neither gets a hover fill. The
    // border is present in all three cases, transparent in the last, so the text does not move
    // when the state changes.
    if (selected) {
        row.bg(rgba(palette::tint(palette::ACCENT, 0x12)))
            .border_color(rgba(palette::tint(palette::ACCENT, 0x55)));
    } else if (step.status == 1) {
        row.bg(rgba(palette::tint(palette::WORKING, 0x10)))
            .border_color(rgba(palette::tint(palette::WORKING, 0x40)));
    } else {
        // Read once here and captured by value, because the hover callback can run after this
        // function has returned.
        bool glass = ui::glass::is_active();
        row.border_color(gui::TRANSPARENT_BLACK).hover([glass](gui::Style& s) {
            s.bg(glass ? rgba(palette::WASH_STRONG) : rgb(palette::SURFACE));
        });
    }
    // Colours are packed with alpha in the lowest byte. A tint with alpha 0 leaves that byte
    // clear, so the OR can fill it in: 48 at the start of the flash, 6 when f is 0.875. The value
    // cannot exceed 48 and so never spills into the colour bytes. It is set after the fills above
    // in order to replace them while the flash lasts.
    if (f < 1.0f)
        row.bg(rgba(palette::tint(palette::FRESH, 0x00) | uint32_t(std::floor((1.0f - f) * 48))));

    gui::Div side
        = gui::div().flex().flex_row().flex_none().items_center().gap(px(10)).h(px(18)).text_xs().font_family(
            "Menlo");
    if (step.tool_count != 0)
        side.child(widgets::count(
            "activity/chat-tool-activity.svg", palette::TEXT_MUTED, std::to_string(step.tool_count)));
    if (step.failed_count != 0)
        side.child(widgets::count(
            "activity/plan-x-circle.svg", palette::REMOVED, std::to_string(step.failed_count)));
    // An estimated duration is drawn faint whatever the status, so it is not mistaken for a
    // measured one.
    if (!step.duration.empty()) {
        uint32_t colour = step.estimated ? palette::TEXT_FAINT
            : step.status == 1           ? palette::WORKING
                                         : palette::TEXT_SECONDARY;
        side.child(gui::div().text_color(rgb(colour)).child(step.duration));
    }
    // The mark and the counters sit in boxes of the same 18 px height, and the row aligns its
    // children at the top. When a long step text wraps, both stay level with its beginning.
    row.child(gui::div().flex().flex_none().size(px(18)).items_center().justify_center().child(
                  widgets::step_mark(step.status, reduce_motion, 15, clock(), f)))
        .child(gui::div()
                   .flex_1()
                   .min_w_0()
                   .text_sm()
                   .text_color(rgb(step.status != 0 ? palette::TEXT : palette::TEXT_SECONDARY))
                   .child(step.text))
        .child(std::move(side));
    // The index is captured by value for the later click. Storing it is enough: the next draw of
    // the items highlights this step in place of the run's current one.
    row.on_mouse_up(gui::MouseButton::Left,
        cx.listener([index](PlanWindow& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
            self.selected_step = index;
            vcx.notify();
        }));
    return row;
}

// A centred message that fills the same space, and carries the same id, as the dashboard and the
// reader it stands in for.
gui::Div PlanWindow::empty_center(gui::SharedString message)
{
    return gui::div()
        .id("plan-center")
        .flex_1()
        .min_w_0()
        .h_full()
        .flex()
        .items_center()
        .justify_center()
        .text_sm()
        .text_color(rgb(palette::TEXT_MUTED))
        .child(std::move(message));
}

// The common frame for a document: a header of fixed height over a scrolling body. The subtitle
// and the extra element, placed at the right end of the header, are optional. The body is treated
// as Markdown, so callers can add formatting, and error messages pass through the same renderer.
gui::Div PlanWindow::reader_frame(gui::SharedString title, std::optional<gui::SharedString> subtitle,
    gui::SharedString body, std::optional<gui::Div> extra)
{
    gui::Div texts
        = gui::div().flex().flex_col().flex_1().min_w_0().gap(px(4)).child(gui::div()
                                                                               .id("plan-reader-title")
                                                                               .text_size(rem(1))
                                                                               .text_color(rgb(palette::TEXT))
                                                                               .line_clamp(2)
                                                                               .child(std::move(title)));
    if (subtitle) {
        texts.child(gui::div()
                        .id("plan-reader-subtitle")
                        .text_xs()
                        .font_family("Menlo")
                        .text_color(rgb(palette::TEXT_MUTED))
                        .child(std::move(*subtitle)));
    }
    gui::Div header = gui::div()
                          .flex()
                          .flex_row()
                          .flex_none()
                          .items_start()
                          .gap(px(10))
                          .p_y(px(12))
                          .p_x(px(20))
                          .border_b(px(1))
                          .border_color(rgb(palette::RULE))
                          .child(gui::div().flex_none().pt(px(2)).child(
                              widgets::icon("activity/plan-file-text.svg", palette::ACCENT, 18)))
                          .child(std::move(texts));
    if (extra)
        header.child(std::move(*extra));
    // The scrolling part needs a minimum height of 0; a flex child would otherwise not shrink
    // below its content, and the text would push out of the column instead of scrolling. The inner
    // width limit of 860 px keeps lines readable in a wide window.
    return gui::div()
        .id("plan-center")
        .flex_1()
        .min_w_0()
        .h_full()
        .flex()
        .flex_col()
        .child(std::move(header))
        .child(gui::div()
                   .id("plan-reader-scroll")
                   .flex_1()
                   .min_h_0()
                   .overflow_y_scroll()
                   .p_y(px(14))
                   .p_x(px(20))
                   .child(gui::div().w_full().max_w(px(860)).child(
                       gui::kit::markdown("plan-reader", std::move(body)))));
}

// Shows the document only if it belongs to the requested path. The title and subtitle come from
// the file list, which can know the file before its text has arrived; a path not in that list is
// shown as its own title, without a subtitle.
gui::Div PlanWindow::render_reader(const std::filesystem::path& path, Cx& cx)
{
    gui::SharedString title = lossy_path(path);
    std::optional<gui::SharedString> subtitle;
    for (const view::FileRow& file : view.files) {
        if (file.path == path) {
            title = file.title;
            subtitle = std::string(view::agent_name(file.agent)) + " · " + file.modified.str() + " · "
                + file.size.str() + (file.current ? " · this session" : "");
            break;
        }
    }
    const std::optional<hub::DocumentState>& document = view.document;
    if (document) {
        // view.document can still hold the previously selected file, so the path is compared
        // before its text is used. Without this, the old text would appear under the new title.
        if (const auto* loaded = document->get<hub::DocumentState::Loaded>();
            loaded && loaded->document && loaded->document->path == path) {
            // A copy, because the note below is appended to it and must not end up in the loaded
            // document.
            std::string body = *loaded->document->text;
            if (loaded->document->truncated)
                body += "\n\n*Shown up to 2 MB.*";
            std::optional<gui::Div> extra;
            if (phase_count > 0) {
                gui::Div chip = phases_view::toggle_chip(std::to_string(phase_count), false);
                // The path is captured by value: the parameter is a reference that may be gone by
                // the time of the click.
                chip.on_mouse_up(gui::MouseButton::Left,
                    cx.listener([path](PlanWindow& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                        ui::motion::press("plan-phases-toggle");
                        self.select(Selection { Selection::Phases { path } }, vcx);
                        vcx.notify();
                    }));
                extra = std::move(chip);
            }
            return reader_frame(std::move(title), std::move(subtitle), std::move(body), std::move(extra));
        }
        // A failure counts only for this path too; an error from another file falls through to the
        // reading message.
        if (const auto* failed = document->get<hub::DocumentState::Failed>();
            failed && failed->path == path) {
            return reader_frame(std::move(title), std::move(subtitle),
                "Could not read this file: " + *failed->message, std::nullopt);
        }
    }
    // Reached when there is no document, when it is still loading, or when it belongs to another
    // file.
    return empty_center("Reading the plan file…");
}

gui::Div PlanWindow::document_button(gui::SharedString label, Selection target, Cx& cx)
{
    bool glass = ui::glass::is_active();
    // The label is cut off once the button reaches 320 px, so the tooltip carries the full text.
    // The tooltip has to stay ahead of the child that moves the label away, since the calls in the
    // chain are evaluated in order.
    gui::Div button = gui::div()
                          .id("plan-document")
                          .role(gui::Role::Button)
                          .flex()
                          .flex_row()
                          .flex_none()
                          .items_center()
                          .gap(px(6))
                          .p_x(px(8))
                          .h(px(24))
                          .max_w(px(320))
                          .rounded(px(6))
                          .border_1()
                          .border_color(rgba(palette::WASH_STRONG))
                          .cursor_pointer()
                          .hover([glass](gui::Style& s) {
                              s.bg(glass ? rgba(palette::WASH_STRONG) : rgb(palette::RAISED));
                          })
                          .tooltip(gui::kit::tooltip("Read the plan: " + label.str()))
                          .child(widgets::icon("activity/plan-file-text.svg", palette::ACCENT, 13))
                          .child(gui::div()
                                     .min_w_0()
                                     .text_xs()
                                     .font_family("Menlo")
                                     .text_color(rgb(palette::TEXT_SECONDARY))
                                     .truncate()
                                     .child(std::move(label)));
    // The listener keeps its own copy of the target, so the button can be clicked repeatedly and
    // does not depend on the caller's value.
    button.on_mouse_up(gui::MouseButton::Left,
        cx.listener([target](PlanWindow& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
            self.select(target, vcx);
            vcx.notify();
        }));
    return button;
}

// Collects what the phases page needs for this draw into a frame and passes it on with the phases
// and an action sink.
gui::Div PlanWindow::render_phases(Cx& cx)
{
    // Null when the selection is something other than phases; the page is then drawn with an empty
    // title. Otherwise the title is the one from the file list, with the path as a fallback.
    const auto* shown = std::get_if<Selection::Phases>(&m_hub->selection().value);
    gui::SharedString title;
    if (shown) {
        title = lossy_path(shown->path);
        for (const view::FileRow& file : view.files) {
            if (file.path == shown->path) {
                title = file.title;
                break;
            }
        }
    }
    phases_view::PhasesFrame frame;
    frame.cursor = phase_cursor;
    frame.clock = clock();
    frame.reduce_motion = reduce_motion;
    frame.title = std::move(title);
    frame.expansions = phase_expansions;
    // Seconds since phase_path_since, held at 0 when that moment lies after the last tick, so the
    // page never receives a negative time.
    frame.since = std::chrono::duration<float>(
        last_tick > phase_path_since ? last_tick - phase_path_since : gui::Instant(0))
                      .count();
    return phases_view::render(phases, frame, action_sink(cx));
}

} // namespace plan_view::window
