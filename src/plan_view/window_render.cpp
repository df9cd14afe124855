/*
 * Draws a frame of the plan window from the prepared view data and the sidebar rows. The render
 * method stacks title bar, controls, body and footer; the body holds the sidebar, one centre pane
 * picked by the selection and, where there is room, the detail column. Clicks do not alter the
 * drawn elements directly: their handlers change the hub, the selection or the expansions, drop
 * the stamps of data that has become stale, and ask for another frame.
 */
#include "gui/element/elements.hpp"
#include "gui/element/list.hpp"
#include "gui/kit/input.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/window.hpp"
#include "plan_view/window.hpp"
#include "shell/build_info.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"
#include "ui/plan_view/widgets.hpp"
#include "window_host/onboarding_view/tour_anchor.hpp"
#include "window_host/onboarding_view/window_tour.hpp"
#include "window_host/titlebar.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace palette = gui::kit::palette;

namespace plan_view::window {

namespace {

using gui::px;
using gui::rem;
using gui::rgb;
using gui::rgba;

// Meant for text with static storage, such as the literals in SOURCE_TABS. A string_view owns
// nothing, so a view into a temporary string must not be passed.
gui::SharedString frame_static(std::string_view text)
{
    return gui::SharedString::from_static(text);
}

struct SourceTab {
    hub::SourcePick pick;
    std::string_view id;
    std::string_view icon;
    std::string_view tooltip;
    uint32_t accent;
};
// The toolbar shows the tabs in this order. Each id becomes an element id, so a new entry needs
// one of its own.
constexpr SourceTab SOURCE_TABS[] = {
    { hub::SourcePick::Auto, "plan-source-auto", "activity/plan-sparkles.svg",
        "AUTO: whichever agent acted last", palette::ACCENT },
    { hub::SourcePick::Claude, "plan-source-claude", "dadiz_idavu/rivav/aduzo/ruvudi-vidi.dez", "Claude Code",
        palette::CLAUDE },
    { hub::SourcePick::Codex, "plan-source-codex", "third_party/thesvg/codex.svg", "Codex", palette::CODEX },
    { hub::SourcePick::Myrd, "plan-source-myrd", "activity/agent-myrd.svg", "MYRDcode", palette::MYRD },
};

gui::Div frame_count(std::string_view icon, std::string text)
{
    return widgets::count(frame_static(icon), palette::TEXT_MUTED, std::move(text));
}

} // namespace

// Builds the toolbar from the current view data. Optional parts are left out entirely when they do
// not apply, so the row's width varies, and it is wrapped in a scrolling row to stay reachable in
// a narrow window.
gui::Div PlanWindow::render_controls(gui::Window& window, Cx& cx)
{
    gui::Div picks = gui::div().flex().flex_row().flex_none().gap(px(2));
    for (const SourceTab& tab : SOURCE_TABS) {
        gui::Div button = pick_button(gui::ElementId(std::string(tab.id)), tab.icon, tab.accent,
            frame_static(tab.tooltip), view.source == tab.pick);
        button.on_mouse_up(gui::MouseButton::Left,
            cx.listener([pick = tab.pick](PlanWindow& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                ui::motion::press("plan-source");
                self.plan_hub().set_source(pick);
                // The stamp belongs to data built for the previous source, so it is dropped before
                // the redraw is requested.
                self.built_at.reset();
                vcx.notify();
            }));
        picks.child(std::move(button));
    }
    gui::Div row = gui::div()
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(px(8))
                       .p_x(px(12))
                       .h_full()
                       .child(std::move(picks))
                       .child(gui::div().flex_none().w(px(1)).h(px(18)).bg(rgb(palette::RULE)))
                       .child(widgets::hint_icon("plan-agent", frame_static(view::agent_icon(view.agent)),
                           view::agent_colour(view.agent), frame_static(view::agent_name(view.agent)), 14))
                       .child(widgets::status_pill(view.status, reduce_motion, clock()));
    // With 3 of 8 steps done this reads "3/8". Without a run or without steps the count is
    // omitted, which avoids showing "0/0".
    if (!view.runs.empty() && view.steps_total > 0) {
        row.child(widgets::count("activity/plan-list-checks.svg", palette::TEXT_SECONDARY,
            std::to_string(view.steps_done) + "/" + std::to_string(view.steps_total)));
    }
    widgets::Estimate estimate;
    // The progress label stands in while there is no estimate text.
    estimate.text = view.eta_text.empty() ? view.progress_label : view.eta_text;
    estimate.figure = view.remaining;
    estimate.finish = view.finish_at;
    estimate.detail = view.eta_detail;
    estimate.confidence = view.confidence;
    estimate.steps = view.steps_total;
    estimate.finished_steps = view.steps_done;
    estimate.status = view.status;
    // The width is fixed and overflow is cut off, so an estimate that grows or shrinks does not
    // push the buttons after it sideways.
    row.child(gui::div().flex_none().w(px(220)).min_w_0().overflow_hidden().child(
        widgets::eta_line("plan-eta", estimate)));
    // The selection can be Live while another session is being peeked at, so the button lights up
    // only when both conditions hold.
    bool live_selected = std::holds_alternative<Selection::Live>(selection().value) && !view.peek;
    gui::Div live
        = widgets::icon_button("plan-live", "activity/plan-circle-dot.svg", "Live plan (L)", live_selected);
    live.on_mouse_up(gui::MouseButton::Left,
        cx.listener([](PlanWindow& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
            // Going live takes both steps: without ending the peek, the Live selection would go on
            // showing the peeked session.
            self.plan_hub().peek(std::nullopt);
            self.select(Selection { Selection::Live {} }, vcx);
            vcx.notify();
        }));
    row.child(std::move(live));
    if (view.pinned) {
        gui::Div follow = widgets::icon_button(
            "plan-follow-latest", "activity/plan-history.svg", "Follow the newest sessions again", false);
        follow.on_mouse_up(gui::MouseButton::Left,
            cx.listener([](PlanWindow& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                self.plan_hub().follow_latest();
                self.built_at.reset();
                vcx.notify();
            }));
        row.child(std::move(follow));
    }
    // The button exists only when the host has an inspector to toggle.
    if (window_host::inspector(cx)) {
        gui::Div button = widgets::icon_button(
            "plan-inspect", "activity/inspector.svg", "Inspect (I)", window_host::inspecting(window, cx));
        button.on_mouse_up(gui::MouseButton::Left,
            cx.listener([](PlanWindow& self, const gui::MouseUpEvent&, gui::Window& w, Cx& vcx) {
                self.toggle_inspector(w, vcx);
            }));
        row.child(std::move(button));
    }
    return gui::div()
        .id("plan-controls-bar")
        .flex_none()
        .h(px(44))
        .flex()
        .flex_row()
        .items_center()
        .border_b(px(1))
        .border_color(rgb(palette::RULE))
        .bg(ui::glass::is_active() ? rgba(palette::GLASS_FILL) : rgb(palette::STAGE))
        .child(window_host::scrolling_row("plan-controls", controls_scroll, std::move(row)));
}

// Builds the right-hand column for the current step, or for the session as a whole when no step
// can be resolved. The header shows the step's mark, duration and text, or else just the tool
// count, and the list below holds the matching tool calls.
gui::Div PlanWindow::render_detail(Cx& cx)
{
    // Entrance progress, from 0 to 1 over 0.2 seconds with a cubic ease-out. Halfway, at 0.1
    // seconds, u is 0.5 and e is 1 - 0.125 = 0.875. Reduced motion leaves it at 1, so the column
    // appears in its final state.
    float e = 1.0f;
    if (!reduce_motion) {
        // A step chosen after the last tick would give a negative age; it counts as zero instead,
        // so the entrance starts from its beginning.
        float t = std::chrono::duration<float>(
            last_tick > shown_step_since ? last_tick - shown_step_since : gui::Instant(0))
                      .count();
        float u = 1.0f - std::min(t / 0.2f, 1.0f);
        e = 1.0f - u * u * u;
    }
    const view::RunView* run = shown_run();
    std::optional<size_t> step_index = current_step();
    // The index is checked against the run in hand, so one that lies past the end falls back to
    // the session-wide list rather than reading outside the steps.
    const view::StepRow* step
        = run && step_index && *step_index < run->steps.size() ? &run->steps[*step_index] : nullptr;

    gui::Div first
        = gui::div().flex().flex_row().items_center().gap(px(6)).text_xs().font_family("Menlo").text_color(
            rgb(palette::TEXT_MUTED));
    if (step) {
        first.child(widgets::step_mark(step->status, reduce_motion, 13, clock(), 1.0f)).child(step->duration);
    } else {
        first.child(widgets::icon("activity/chat-tool-activity.svg", palette::TEXT_MUTED, 13))
            .child(std::to_string(view.tool_count));
    }
    gui::Div header = gui::div()
                          .flex()
                          .flex_col()
                          .flex_none()
                          .gap(px(6))
                          .p_y(px(10))
                          .p_x(px(14))
                          .border_b(px(1))
                          .border_color(rgb(palette::RULE))
                          .opacity(e)
                          .child(std::move(first));
    if (step) {
        header.child(gui::div().text_sm().text_color(rgb(palette::TEXT)).line_clamp(3).child(step->text));
    }

    // The list's row callback shares this vector, so it survives the end of this method. It holds
    // pointers only: the rows still belong to the step or to the view data and must stay in place
    // while the callback can run.
    auto listed = std::make_shared<std::vector<const view::ToolRow*>>();
    if (step) {
        // A step's calls are walked backwards, putting the last recorded one on top. The
        // session-wide calls further down keep the order they already have.
        for (auto it = step->tools.rbegin(); it != step->tools.rend(); ++it)
            listed->push_back(&*it);
    } else {
        for (const view::ToolRow& row : view.tools)
            listed->push_back(&row);
    }
    // Another step's calls start at the top; calls that come and go keep the place, as an offset would.
    std::optional<std::pair<size_t, std::optional<size_t>>> owner;
    // The key separates "run 2, no step" from "run 2, step 0", since the missing step is stored as
    // an empty optional and not as index 0. Without a run the whole key is empty.
    if (run)
        owner = std::pair(run->number, step ? step_index : std::nullopt);
    // A splice into an empty list would leave it at its end, so that one starts afresh too.
    if (owner != detail_owner || detail_list.item_count() == 0) {
        detail_list.reset(listed->size());
        detail_owner = owner;
    } else if (detail_list.item_count() != listed->size()) {
        // Changes in length are applied at the tail. Going from 5 rows to 8 splices 3 new items in
        // at position 5; going from 8 to 5 removes the range 5 to 8. The items before that range
        // are left alone, which keeps the scroll position.
        const size_t had = detail_list.item_count();
        const size_t now = listed->size();
        if (now > had)
            detail_list.splice({ had, had }, now - had);
        else
            detail_list.splice({ now, had }, 0);
    }
    gui::Div list = gui::div().flex_1().min_h_0().flex().flex_col().opacity(e);
    if (listed->empty()) {
        // The top padding shrinks from 18 to 10 pixels as e goes from 0 to 1, so the text slides
        // up while it fades in.
        list.id("plan-detail-scroll").p(px(10)).pt(px(10 + 8 * (1 - e)));
        list.child(
            gui::div().text_xs().text_color(rgb(palette::TEXT_MUTED)).child("No tool calls in this step."));
    } else {
        // Starting at 1 gives the cards a positive length to compare against even when every
        // duration is 0.
        int64_t longest = 1;
        for (const view::ToolRow* row : *listed)
            longest = std::max(longest, row->duration_ms);
        // The same slide as for the empty message: at e = 0.875 the first card sits 11 pixels
        // down, and at the end 10.
        const float top_pad = 10 + 8 * (1 - e);
        list.child(gui::list(detail_list,
            cx.processor([listed, longest, top_pad](PlanWindow& self, size_t index, gui::Window&, Cx&) {
                // The vector is the one captured for this frame, so an index beyond it yields an
                // empty element instead of an invalid read.
                if (index >= listed->size())
                    return gui::AnyElement();
                const view::ToolRow& row = *(*listed)[index];
                // The column's padding and gaps, carried by the cards themselves.
                gui::Div slot = gui::div().flex().flex_col().pt(px(index == 0 ? top_pad : 6));
                if (index + 1 == listed->size())
                    slot.pb(px(10));
                return gui::AnyElement(slot.child(
                    tool_card(row, longest, self.reduce_motion, self.clock(), self.entrance(row.id))));
            }))
                       .id("plan-detail-scroll")
                       .flex_1()
                       .min_h_0()
                       .w_full()
                       .p_x(px(10)));
    }
    return gui::div()
        .id("plan-detail")
        .flex()
        .flex_col()
        .flex_none()
        .w(px(340))
        .h_full()
        .border_l(px(1))
        .border_color(rgb(palette::RULE))
        .child(std::move(header))
        .child(std::move(list));
}

// Builds the left column: the live card, the heading with its session count, the filter field and
// the project tree. The tree takes the remaining height, while the parts above it keep their size.
gui::Div PlanWindow::render_sidebar(Cx& cx)
{
    // One clock reading serves the live dot and the tree rows, so their animations are drawn for
    // the same moment.
    const float t = clock();
    // This is the same test the toolbar's live button uses, so the two light up together.
    bool highlighted = std::holds_alternative<Selection::Live>(selection().value) && !view.peek;
    gui::Div mark_row = gui::div().flex().flex_row().items_center().gap(px(6));
    if (view.status == 1)
        mark_row.child(widgets::live_dot(palette::FRESH, reduce_motion, 7, t));
    else
        mark_row.child(widgets::icon("activity/plan-circle-dot.svg", palette::TEXT_MUTED, 12));
    mark_row.child(gui::div().text_xs().text_color(rgb(palette::TEXT_MUTED)).child("LIVE"))
        .child(gui::div().flex_1());
    if (view.steps_total != 0) {
        mark_row.child(gui::div()
                           .text_xs()
                           .font_family("Menlo")
                           .text_color(rgb(palette::TEXT_SECONDARY))
                           .child(std::to_string(view.steps_done) + "/" + std::to_string(view.steps_total)));
    }
    // Progress outside 0 to 1 would draw a bar of impossible width: 0.25 gives 25 percent, and 1.2
    // is held at 100.
    float fraction = std::clamp(view.progress, 0.0f, 1.0f);
    gui::Div live = gui::div()
                        .id("plan-side-live")
                        .flex()
                        .flex_col()
                        .flex_none()
                        .gap(px(6))
                        .p_x(px(10))
                        .p_y(px(8))
                        .rounded(px(7))
                        .border_1()
                        .cursor_pointer()
                        .tooltip(gui::kit::tooltip("The followed session's live plan (L)"))
                        .child(std::move(mark_row))
                        .child(gui::div()
                                   .h(px(3))
                                   .rounded(px(2))
                                   .bg(rgba(palette::WASH_STRONG))
                                   .child(gui::div()
                                              .h_full()
                                              .w(gui::percent(fraction * 100))
                                              .rounded(px(2))
                                              .bg(rgb(palette::ACCENT))));
    if (highlighted) {
        live.bg(rgba(palette::ACCENT_LIVE_FILL)).border_color(rgba(palette::ACCENT_ACTIVE_EDGE));
    } else {
        bool glass = ui::glass::is_active();
        // The border stays but turns transparent, so highlighting the card changes colours without
        // shifting its content by a pixel.
        live.border_color(gui::TRANSPARENT_BLACK).hover([glass](gui::Style& s) {
            s.bg(glass ? rgba(palette::WASH_STRONG) : rgb(palette::SURFACE));
        });
    }
    live.on_mouse_up(gui::MouseButton::Left,
        cx.listener([](PlanWindow& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
            self.plan_hub().peek(std::nullopt);
            self.select(Selection { Selection::Live {} }, vcx);
            vcx.notify();
        }));
    live = onboarding::anchors::tour_anchor(std::move(live), "plan.live");

    // The total comes from the hub's index and not from the visible rows, so folding a project
    // does not lower it.
    size_t sessions = 0;
    for (const sessions::ProjectEntry& project : m_hub->index()->projects)
        sessions += project.sessions.size();
    gui::Div heading = gui::div()
                           .flex()
                           .flex_row()
                           .flex_none()
                           .items_center()
                           .gap(px(6))
                           .pt(px(4))
                           .p_x(px(4))
                           .text_xs()
                           .text_color(rgb(palette::TEXT_MUTED))
                           .child(widgets::icon("activity/plan-folder.svg", palette::TEXT_MUTED, 12))
                           .child("PROJECTS")
                           .child(gui::div().flex_1())
                           .child(gui::div().font_family("Menlo").child(std::to_string(sessions)));

    gui::Div tree_area = gui::div().id("plan-tree-area").flex().flex_col().flex_1().min_h_0();
    if (!rows.empty()) {
        // The row builder is called after this method has moved on, so it gets its own copy of the
        // rows, which stays valid if the member is replaced in the meantime.
        auto shown = std::make_shared<const std::vector<tree::TreeRow>>(rows);
        bool reduced = reduce_motion;
        // The callbacks hold the window's view weakly, so the elements do not keep it alive; a
        // click that arrives after it is gone is dropped.
        auto weak = cx.weak_entity();
        auto build_rows = [shown, reduced, t, weak](gui::Range range, gui::Window&, gui::App&) {
            std::vector<gui::AnyElement> built;
            built.reserve(range.size());
            // Both ends are checked: a request for rows 40 to 60 out of 50 builds ten elements.
            for (size_t i = range.start; i < range.end && i < shown->size(); ++i) {
                const tree::TreeRow& row = (*shown)[i];
                gui::Div element
                    = tree::row_element(gui::ElementId("plan-tree-row", uint64_t(i)), row, reduced, t);
                if (std::optional<std::string> hint = tree::row_hint(row))
                    element.tooltip(gui::kit::tooltip(std::move(*hint)));
                // The row is captured by value, so a click acts on the row that was drawn, even if
                // the tree has since been rebuilt with something else at that index.
                element.on_mouse_up(gui::MouseButton::Left,
                    [weak, row](const gui::MouseUpEvent&, gui::Window&, gui::App& app) {
                        (void)weak.update(
                            app, [&](PlanWindow& self, Cx& vcx) { self.sidebar_click(row, vcx); });
                    });
                built.push_back(std::move(element));
            }
            return built;
        };
        tree_area.child(gui::uniform_list("plan-tree", rows.size(), std::move(build_rows))
                            .track_scroll(tree_scroll)
                            .flex_1()
                            .min_h_0()
                            .w_full());
    } else {
        // An empty filter, or one of spaces only, counts as blank, and then the empty tree is
        // explained as a search still under way instead of a failed match. The cast is needed
        // because isspace is undefined for negative char values, which UTF-8 bytes can produce.
        bool blank = true;
        for (char c : filter.read(cx).text())
            blank = blank && std::isspace(static_cast<unsigned char>(c));
        tree_area.child(gui::div()
                            .p_x(px(10))
                            .p_y(px(8))
                            .text_xs()
                            .text_color(rgb(palette::TEXT_MUTED))
                            .child(blank ? gui::SharedString("Looking for sessions in the last 30 days…")
                                         : gui::SharedString("Nothing matches the filter.")));
    }

    return gui::div()
        .id("plan-sidebar")
        .flex()
        .flex_col()
        .flex_none()
        .w(px(280))
        .h_full()
        .gap(px(6))
        .p(px(8))
        .border_r(px(1))
        .border_color(rgb(palette::RULE))
        .child(std::move(live))
        .child(std::move(heading))
        .child(gui::kit::text_input(filter).id("plan-filter").h(px(30)).flex_none())
        .child(onboarding::anchors::tour_anchor(std::move(tree_area), "plan.tree"));
}

// Acts on a clicked tree row according to its key. Projects and orphans fold or unfold, plans and
// runs become the selection, and a session is either peeked at or, if already on show, folded and
// set to its live plan.
void PlanWindow::sidebar_click(const tree::TreeRow& row, Cx& cx)
{
    const ui::motion::Change change
        = reduce_motion ? ui::motion::Change::Instant : ui::motion::Change::Animated;
    // The default state is passed along because a row that has not been toggled yet has to flip
    // from whatever it shows by default.
    auto toggle = [&] { expansions.toggle(row.key, tree::default_open(rows, row.key), change); };
    if (row.key.get<tree::TreeKey::Project>() || row.key.get<tree::TreeKey::Orphans>()) {
        toggle();
    } else if (const auto* plan = row.key.get<tree::TreeKey::Plan>()) {
        select(Selection { Selection::Plan { plan->path } }, cx);
    } else if (const auto* run = row.key.get<tree::TreeKey::Run>()) {
        select(Selection { Selection::Run { run->index } }, cx);
    } else if (const auto* session = row.key.get<tree::TreeKey::Session>()) {
        // A peek takes precedence over the followed session. While following A and peeking at B,
        // clicking B counts as already shown, whereas clicking A starts a peek at A.
        bool shown
            = m_hub->peeked() ? m_hub->peeked()->path == session->path : followed_path() == session->path;
        if (shown) {
            toggle();
            // Unlike the live buttons, this leaves a peek in place, so the live plan that opens is
            // that of the clicked session.
            select(Selection { Selection::Live {} }, cx);
        } else if (std::optional<model::AgentKind> agent = row.agent()) {
            // The peeked session is opened in the tree with set and not toggle, so a row that was
            // already open does not close.
            m_hub->peek(peek::PeekTarget { session->path, *agent });
            expansions.set(row.key, true, change);
            // The step index referred to the session shown before and would point at an unrelated
            // step in the new one.
            selected_step.reset();
            built_at.reset();
        }
    }
    // A marker that real revisions are not expected to reach, so the rows built before this click
    // no longer pass as current. Expansions can change while the index does not.
    rows_revision = UINT64_MAX;
    cx.notify();
}

// Assembles the whole window for one frame. The title bar, controls and footer are present for
// every selection; only the centre pane and the detail column depend on it.
gui::AnyElement PlanWindow::render(gui::Window& window, Cx& cx)
{
    // A frame drawn for input (a click on a row, a key) brings the next tick at once.
    ticks.wake(cx);
    std::optional<gui::SharedString> goal;
    if (view.has_session)
        goal = view.title;
    // The shift turns an RGB colour into RGBA by making room for the alpha byte: 0x101214 becomes
    // 0x101214f2 over see-through glass, about 95 percent opaque, and 0x101214ff otherwise. Key
    // presses are taken in the capture phase, so key_down sees them before a focused child such as
    // the filter field.
    gui::Div root
        = gui::div()
              .id("plan-window")
              .size_full()
              .flex()
              .flex_col()
              .bg(rgba(palette::WINDOW << 8 | (ui::glass::see_through() ? 0xf2 : 0xff)))
              .text_color(rgb(palette::TEXT))
              .track_focus(focus)
              .key_context(gui::SharedString::from_static(KEY_CONTEXT))
              .capture_key_down(cx.listener(&PlanWindow::key_down))
              .child(window_host::titlebar("ORVILAN · PLAN",
                  build_info::DesktopBuildInfo::current().dev_label(), std::move(goal), std::nullopt,
                  tour ? std::optional<gui::AnyElement>(onboarding::layer::help_button(*tour))
                       : std::nullopt))
              .capture_any_mouse_up(window_host::pick_release(runtime, "plan-inspect"))
              .child(render_controls(window, cx));

    gui::Div body = gui::div().id("plan-body").flex().flex_row().flex_1().min_h_0().child(render_sidebar(cx));
    const Selection chosen = selection();
    // The live plan and a single run share the dashboard; the other selections are documents or
    // phases and get no detail column.
    bool dashboard = std::holds_alternative<Selection::Live>(chosen.value)
        || std::holds_alternative<Selection::Run>(chosen.value);
    if (dashboard) {
        body.child(render_dashboard(cx));
    } else if (const auto* plan = std::get_if<Selection::Plan>(&chosen.value)) {
        body.child(render_reader(plan->path, cx));
    } else if (std::holds_alternative<Selection::SessionPlan>(chosen.value)) {
        // A session's plan has three outcomes: a message when there is no document, the reader
        // when it is a file, and otherwise the text held in memory. The held part is read only
        // after the file case has been ruled out.
        if (!view.document_ref)
            body.child(empty_center("This session has no plan document yet."));
        else if (const view::DocumentRef::File* file = view.document_ref->file())
            body.child(render_reader(file->path, cx));
        else
            body.child(reader_frame(view.document_ref->held()->title, std::nullopt,
                view.document_ref->held()->text, std::nullopt));
    } else {
        body.child(render_phases(cx));
    }
    // The detail column is dropped below the minimum width, leaving the space to the dashboard; a
    // window of exactly that width still gets it.
    if (dashboard && window.viewport_size().width >= DETAIL_MIN_WIDTH)
        body.child(render_detail(cx));
    root.child(std::move(body));

    gui::Div footer = gui::div()
                          .id("plan-footer")
                          .flex()
                          .flex_row()
                          .flex_none()
                          .h(px(26))
                          .p_x(px(12))
                          .items_center()
                          .gap(px(14))
                          .border_t(px(1))
                          .border_color(rgb(palette::RULE))
                          .text_xs()
                          .font_family("Menlo")
                          .text_color(rgb(palette::TEXT_MUTED))
                          .overflow_hidden();
    // A notice replaces the entire row of counts for as long as it is set.
    if (notice) {
        footer.child(notice->first);
    } else {
        std::string_view place_icon = "activity/plan-circle-dot.svg";
        std::string_view place = "no session yet";
        // The order of these tests decides the label: peeking while pinned reads "peeking", and
        // "pinned" in turn wins over following.
        if (view.peek) {
            place_icon = "activity/plan-eye.svg";
            place = "peeking";
        } else if (view.pinned) {
            place_icon = "activity/plan-locate.svg";
            place = "pinned";
        } else if (view.has_session) {
            place = "following the newest";
        }
        // Projects and sessions share one figure, so 4 projects with 17 sessions between them read
        // "4 · 17".
        size_t sessions = 0;
        const auto& projects = m_hub->index()->projects;
        for (const sessions::ProjectEntry& project : projects)
            sessions += project.sessions.size();
        footer.child(frame_count(place_icon, std::string(place)))
            .child(frame_count("activity/plan-folder.svg",
                std::to_string(projects.size()) + " · " + std::to_string(sessions)))
            .child(frame_count("activity/chat-tool-activity.svg", std::to_string(view.tool_count)))
            .child(frame_count("activity/plan-file-text.svg", std::to_string(view.files.size())));
    }
    root.child(std::move(footer));
    // The tour layer is added as the last child, after the body and footer it has to cover.
    if (tour)
        root.child(onboarding::layer::mounted(*tour));
    return root;
}

} // namespace plan_view::window
