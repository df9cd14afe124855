/*
 * Draws the frame of the plan panel, a header with tabs and window buttons, and under it the one
 * section the state has chosen. Drawing reads what PlanState::refresh left behind, including its
 * clock and fade. Clicks change that state (section, folding, peek or selection) and ask for a
 * repaint. Where a click affects the tree, tree_revision is set to UINT64_MAX so that the next
 * refresh with the projects section shown builds the rows again.
 */
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/window.hpp"
#include "plan_view/rarar/plan_panel.hpp"
#include "plan_view/window.hpp"
#include "ui/plan_view/widgets.hpp"

#include <algorithm>

namespace palette = gui::kit::palette;

namespace rarar::plan_panel {

namespace {

/// A session waiting on the user.
constexpr uint32_t YOUR_TURN = 0xffd36b;

using gui::px;
using gui::rgb;
using gui::rgba;
using plan_view::hub::Selection;
namespace widgets = plan_view::widgets;
namespace tree = plan_view::tree;

// A peek wins over the status, so a peeked session shows the eye even at status 1. Status 1 is the
// one case that moves with the clock; the others are still dots, and a status without a case of
// its own, such as 3, gets the muted colour.
gui::Div status_mark(const plan_view::view::PlanViewModel& view, bool reduce_motion, float clock)
{
    if (view.peek)
        return gui::div().flex_none().child(widgets::icon("activity/plan-eye.svg", palette::ACCENT, 11));
    if (view.status == 1)
        return widgets::live_dot(palette::WORKING, reduce_motion, 6, clock);
    uint32_t colour = view.status == 0 ? palette::TEXT_FAINT
        : view.status == 2             ? YOUR_TURN
        : view.status == 4             ? palette::FRESH
                                       : palette::TEXT_MUTED;
    return gui::div().flex_none().size(px(6)).rounded_full().bg(rgb(colour));
}

} // namespace

// A scrolling column that fills its parent. The zero minimum height lets it become shorter than
// its content, so the content scrolls instead of pushing the panel taller.
gui::Div plan_body(gui::ElementId id)
{
    return gui::div()
        .id(std::move(id))
        .w_full()
        .h_full()
        .min_h_0()
        .overflow_y_scroll()
        .p(px(10))
        .flex()
        .flex_col()
        .gap(px(10));
}

// Clicking the current tab just repaints. A change restarts the fade from 0, which refresh then
// advances; under reduced motion it starts at 1 and the section appears at once.
void PlanBody::show_section(PlanSection section, Cx& cx)
{
    if (section != state.section) {
        state.section = section;
        state.fade = state.reduce_motion ? 1.0f : 0.0f;
        // Serves as a revision the hub is not expected to have, so refresh finds a mismatch and
        // builds the tree rows afresh.
        state.tree_revision = UINT64_MAX;
    }
    cx.notify();
}

// The selection is handed to the shared hub before the window is shown, so the window can come up
// on it. Without one the hub's present selection stays, as for the header button.
void PlanBody::open_plan_window(std::optional<Selection> selection, gui::Window& window, Cx& cx)
{
    if (selection)
        state.plan_hub().select(std::move(*selection));
    // Opens on the display that holds the clicked window. A failure goes to the host's notice if
    // it has one and is otherwise dropped.
    Result<void> shown = window_host::show_on(
        plan_view::window::shared_handle(), cx, window_host::display_of(window, cx), standalone);
    if (!shown && host.notice)
        host.notice("PLAN COULD NOT OPEN: " + shown.error().text(), cx);
    cx.notify();
}

// Acts by the kind of key: a session row peeks or folds, plan and run rows open the plan window on
// that item, and the other rows fold or unfold.
void PlanBody::tree_click(const tree::TreeRow& row, gui::Window& window, Cx& cx)
{
    const ui::motion::Change change
        = state.reduce_motion ? ui::motion::Change::Instant : ui::motion::Change::Animated;
    auto toggle = [&] { state.expansions.toggle(row.key, tree::default_open(state.rows, row.key), change); };
    if (const auto* session = row.key.get<tree::TreeKey::Session>()) {
        plan_view::hub::PlanHub& hub = state.plan_hub();
        // The shown session is the peeked one if there is a peek, else the followed one. With A
        // followed and B peeked, a click on B folds its row, while a click on A counts as not
        // shown and peeks A.
        bool shown
            = hub.peeked() ? hub.peeked()->path == session->path : state.followed_path() == session->path;
        if (shown) {
            // A session already on show has nothing to switch to, so the click folds or unfolds
            // its row instead.
            toggle();
        } else if (std::optional<AgentKind> agent = row.agent()) {
            // A row without an agent cannot be peeked; its click falls through to the repaint at
            // the end.
            hub.peek(plan_view::peek::PeekTarget { session->path, *agent });
            state.expansions.set(row.key, true, change);
            // Without a last build the next refresh rebuilds the view at once, instead of waiting
            // out the usual interval with the old session still on show.
            state.last_build.reset();
            if (state.section != PlanSection::Live)
                show_section(PlanSection::Live, cx);
        }
    } else if (const auto* plan = row.key.get<tree::TreeKey::Plan>()) {
        open_plan_window(Selection { Selection::Plan { plan->path } }, window, cx);
    } else if (const auto* run = row.key.get<tree::TreeKey::Run>()) {
        open_plan_window(Selection { Selection::Run { run->index } }, window, cx);
    } else {
        toggle();
    }
    // Folding lives in this panel's state and does not move the hub's revision, so the rebuild has
    // to be forced here.
    state.tree_revision = UINT64_MAX;
    cx.notify();
}

// Draws the project tree as a uniform list, which asks the build callback for a range of rows
// rather than taking all the elements up front.
gui::Div PlanBody::render_projects(Cx& cx)
{
    if (state.rows.empty()) {
        return plan_body("brain-plan-projects-body")
            .child(gui::div()
                       .text_xs()
                       .text_color(rgb(palette::TEXT_MUTED))
                       .child("Looking for sessions in the last 30 days…"));
    }
    // The callback may run after this method has returned, when refresh may have replaced
    // state.rows, so it works on its own snapshot. Sharing the snapshot spares a copy of the rows
    // whenever the closure is copied.
    auto shown = std::make_shared<const std::vector<tree::TreeRow>>(state.rows);
    bool reduced = state.reduce_motion;
    float t = state.clock();
    // A weak handle keeps the closures from holding the body alive; a click that comes after it is
    // gone changes nothing.
    auto weak = cx.weak_entity();
    auto build = [shown, reduced, t, weak](gui::Range range, gui::Window&, gui::App&) {
        std::vector<gui::AnyElement> built;
        built.reserve(range.size());
        // Bounded by the snapshot as well as the range, so a range reaching past the end yields
        // fewer elements.
        for (size_t i = range.start; i < range.end && i < shown->size(); ++i) {
            const tree::TreeRow& row = (*shown)[i];
            gui::Div element
                = tree::row_element(gui::ElementId("plan-tree-row", uint64_t(i)), row, reduced, t);
            if (std::optional<std::string> hint = tree::row_hint(row))
                element.tooltip(gui::kit::tooltip(std::move(*hint)));
            // Captures the row by value, so the click acts on the row that was drawn even if the
            // tree has since been rebuilt.
            element.on_mouse_up(gui::MouseButton::Left,
                [weak, row](const gui::MouseUpEvent&, gui::Window& window, gui::App& app) {
                    (void)weak.update(
                        app, [&](PlanBody& self, Cx& vcx) { self.tree_click(row, window, vcx); });
                });
            built.push_back(std::move(element));
        }
        return built;
    };
    return gui::div()
        .id("brain-plan-files")
        .size_full()
        .min_h_0()
        .flex()
        .flex_col()
        .p_y(px(6))
        .p_x(px(4))
        .child(gui::uniform_list("brain-plan-tree", state.rows.size(), std::move(build))
                   .track_scroll(tree_scroll)
                   .flex_1()
                   .min_h_0()
                   .w_full());
}

// Records which marks are moving, builds the header, then draws the chosen section into a body
// with the fade applied. Just one section is rendered in a pass, so the others cost nothing while
// out of sight.
gui::AnyElement PlanBody::render(gui::Window&, Cx& cx)
{
    const plan_view::view::PlanViewModel& view = state.view;
    // The live section, when built, may say otherwise; the memory tab's dot moves with the clock too.
    const bool working = view.status == 1 && !view.peek && !state.reduce_motion;
    marks_shown_alone = working && state.section == PlanSection::Live && !state.memory_fresh;
    // Builds the shell of a tab with its colours and click handler; the callers add the icon and
    // text.
    auto tab = [&](std::string_view id, PlanSection section, std::string_view tip) {
        bool current = state.section == section;
        gui::Div element = gui::div()
                               .id(gui::ElementId(std::string(id)))
                               .role(gui::Role::Tab)
                               .aria_selected(current)
                               .flex()
                               .flex_row()
                               .flex_none()
                               .items_center()
                               .gap(px(5))
                               .h(px(22))
                               .p_x(px(7))
                               .rounded(px(5))
                               .border_1()
                               .text_xs()
                               .cursor_pointer()
                               .tooltip(gui::kit::tooltip(gui::SharedString::from_static(tip)));
        // Both branches colour a border that is there in either case, transparent when the tab is
        // not current, so choosing a tab does not shift its neighbours.
        if (current)
            element.bg(rgba(palette::ACCENT_SELECTED_FILL))
                .border_color(rgba(palette::ACCENT_SELECTED_EDGE))
                .text_color(rgb(palette::ACCENT_BRIGHT));
        else
            element.border_color(gui::TRANSPARENT_BLACK)
                .text_color(rgb(palette::TEXT_MUTED))
                .hover([](gui::Style& s) { s.text_color(rgb(palette::TEXT_SECONDARY)); });
        element.on_mouse_up(gui::MouseButton::Left,
            cx.listener([section](PlanBody& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                self.show_section(section, vcx);
            }));
        return element;
    };
    // Counts sessions over all projects in the index. At zero the tab shows its icon alone.
    size_t sessions = 0;
    for (const plan_view::sessions::ProjectEntry& project : state.plan_hub().index()->projects)
        sessions += project.sessions.size();

    gui::Div live_tab
        = tab("brain-plan-live", PlanSection::Live, "The plan of the followed (or peeked) session");
    live_tab
        .child(working ? clock_mark(false, state.clock(), cx)
                       : status_mark(view, state.reduce_motion, state.clock()))
        .child(view.peek ? "PEEK" : "LIVE");
    gui::Div projects_tab = tab("brain-plan-projects", PlanSection::Projects, "Projects and their sessions");
    projects_tab.child(widgets::icon("activity/plan-folder.svg", palette::TEXT_SECONDARY, 12));
    if (sessions != 0)
        projects_tab.child(gui::div().font_family("Menlo").child(std::to_string(sessions)));
    gui::Div memory_tab
        = tab("brain-plan-memory", PlanSection::Memory, "What the shown agent remembers and loads here");
    memory_tab.child(widgets::icon("activity/memory-brain.svg", palette::TEXT_SECONDARY, 12));
    // Uses the flag refresh set, not a time of its own, so the dot goes when a refresh with the
    // panel active finds the change too old.
    if (state.memory_fresh)
        memory_tab.child(widgets::live_dot(palette::FRESH, state.reduce_motion, 6, state.clock()));

    gui::Div open_window = widgets::icon_button("brain-plan-open-window", "activity/plan-external-link.svg",
        "Open the Plan window · Ctrl+Shift+P", false);
    open_window.on_mouse_up(gui::MouseButton::Left,
        cx.listener([](PlanBody& self, const gui::MouseUpEvent&, gui::Window& window, Cx& vcx) {
            self.open_plan_window(std::nullopt, window, vcx);
        }));
    gui::Div close
        = widgets::icon_button("brain-plan-close", "activity/chat-chevron-right.svg", "Hide PLAN · L", false);
    close.on_mouse_up(gui::MouseButton::Left,
        cx.listener([](PlanBody& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
            // The host may have no hide callback; the click then just repaints.
            if (self.host.hide)
                self.host.hide(vcx);
            vcx.notify();
        }));

    gui::Div header
        = gui::div()
              .id("brain-plan-header")
              .flex()
              .flex_row()
              .flex_none()
              .items_center()
              .justify_between()
              .border_b(px(1))
              .border_color(rgb(palette::RULE))
              .pt(px(6))
              .pb(px(6))
              .pl(px(10))
              .pr(px(6))
              .child(gui::div()
                         .id("brain-plan-switch")
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(4))
                         .child(widgets::icon("activity/plan-list-checks.svg", palette::ACCENT, 14))
                         .child(std::move(live_tab))
                         .child(std::move(projects_tab))
                         .child(std::move(memory_tab)))
              .child(gui::div()
                         .flex()
                         .flex_row()
                         .flex_none()
                         .gap(px(2))
                         .child(std::move(open_window))
                         .child(std::move(close)));

    // Eases the fade out along a cubic: at 0.5 the remainder is 0.5, its cube 0.125, and the
    // opacity 0.875. The clamp keeps a stray fade value from giving an opacity outside 0 to 1.
    float f = std::clamp(state.fade, 0.0f, 1.0f);
    float u = 1.0f - f;
    gui::Div body = gui::div().flex_1().min_h_0().flex().flex_col().opacity(1.0f - u * u * u);
    switch (state.section) {
    case PlanSection::Memory:
        body.child(render_memory(cx));
        break;
    case PlanSection::Live:
        body.child(render_live(cx));
        break;
    case PlanSection::Projects:
        body.child(render_projects(cx));
        break;
    }
    return gui::div()
        .id("brain-plan-contents")
        .size_full()
        .flex()
        .flex_col()
        .child(std::move(header))
        .child(std::move(body));
}

} // namespace rarar::plan_panel
