#include "gui/element/elements.hpp"
#include "gui/kit/markdown.hpp"
#include "gui/kit/tooltip.hpp"
#include "plan_view/window.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"
#include "ui/plan_view/widgets.hpp"

#include <algorithm>
#include <cmath>

namespace plan_view::window {

namespace {

using gui::px;
using gui::rem;
using gui::rgb;
using gui::rgba;

constexpr uint32_t CENTER_LIME = 0xc8f000;
constexpr uint32_t CENTER_TEXT = 0xebebee;
constexpr uint32_t CENTER_SECONDARY = 0xa4a4aa;
constexpr uint32_t CENTER_QUIET = 0x69696f;
constexpr uint32_t CENTER_RULE = 0x232327;
constexpr std::string_view ACTIVE_SUFFIX = " active";

gui::SharedString center_static(std::string_view text)
{
    return gui::SharedString::from_static(text);
}

/// The active time without every trailing " active".
std::string without_active(std::string_view text)
{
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

gui::Div PlanWindow::render_dashboard(Cx& cx)
{
    const float t = clock();
    const Selection chosen = selection();
    const bool live_view = std::holds_alternative<Selection::Live>(chosen.value);
    const view::RunView* run = shown_run();
    std::optional<size_t> highlighted = selected_step;
    if (!highlighted && run)
        highlighted = run->current();

    gui::Div center = gui::div()
                          .id("plan-center")
                          .flex_1()
                          .min_w_0()
                          .h_full()
                          .overflow_y_scroll()
                          .p(px(16))
                          .flex()
                          .flex_col()
                          .gap(px(14));

    if (view.peek) {
        const view::PeekBanner& peek = *view.peek;
        gui::Svg mark = peek.loading
            ? widgets::icon("activity/plan-loader.svg", CENTER_LIME, 14)
                  .with_transformation(gui::Transformation::rotate(widgets::spinner_angle(reduce_motion, t)))
            : widgets::icon("activity/plan-eye.svg", CENTER_LIME, 14);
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
                              .bg(rgba(0xc8f00012))
                              .border_1()
                              .border_color(rgba(0xc8f00044))
                              .child(mark)
                              .child(gui::div()
                                         .flex_1()
                                         .min_w_0()
                                         .text_sm()
                                         .text_color(rgb(peek.label ? 0xff6b6b : CENTER_SECONDARY))
                                         .child(std::move(text)));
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
                self.plan_hub().peek(std::nullopt);
                self.select(Selection { Selection::Live {} }, vcx);
                vcx.notify();
            }));
        banner.child(std::move(back));
        center.child(std::move(banner));
    }

    gui::Div header
        = gui::div()
              .flex()
              .flex_row()
              .items_center()
              .gap(px(8))
              .child(widgets::hint_icon("plan-goal-agent", center_static(view::agent_icon(view.agent)),
                  view::agent_colour(view.agent), center_static(view::agent_name(view.agent)), 16))
              .child(widgets::status_pill(view.status, reduce_motion, t));
    if (!live_view) {
        std::string badge
            = run ? "#" + std::to_string(run->number) + " · " + run->label.str() : std::string();
        header.child(widgets::count("activity/plan-history.svg", CENTER_SECONDARY, std::move(badge)));
    }
    header.child(gui::div().flex_1());
    if (view.document_label && view.document_ref) {
        Selection target = view.document_ref->file()
            ? Selection { Selection::Plan { view.document_ref->file()->path } }
            : Selection { Selection::SessionPlan {} };
        header.child(document_button(*view.document_label, std::move(target), cx));
    }
    gui::Div goal = card();
    goal.id("plan-goal");
    goal.child(std::move(header));
    goal.child(
        gui::div().text_size(rem(1.125f)).text_color(rgb(CENTER_TEXT)).line_clamp(3).child(view.title));
    if (!view.project.empty() || !view.branch.empty())
        goal.child(widgets::place_line(view.project, view.branch));
    if (run)
        goal.child(timeline_strip(run->steps, reduce_motion, t));
    gui::Div stats = gui::div().flex().flex_row().items_center().gap(px(14));
    if (run) {
        stats.child(widgets::count("activity/plan-list-checks.svg", CENTER_SECONDARY,
            std::to_string(run->done_count) + "/" + std::to_string(run->steps.size())));
    } else {
        stats.child(gui::div().id("plan-stats-empty"));
    }
    if (!view.active.empty())
        stats.child(
            widgets::count("activity/chat-clock.svg", CENTER_QUIET, without_active(view.active.view())));
    gui::Div eta_slot = gui::div().flex_1().min_w_0();
    if (live_view) {
        widgets::Estimate estimate;
        estimate.text = view.eta_text.empty() ? view.progress_label : view.eta_text;
        estimate.figure = view.remaining;
        estimate.finish = view.finish_at;
        estimate.detail = view.eta_detail;
        estimate.confidence = view.confidence;
        estimate.steps = view.steps_total;
        estimate.finished_steps = view.steps_done;
        estimate.status = view.status;
        eta_slot.child(widgets::eta_line("plan-goal-eta", estimate));
    }
    stats.child(std::move(eta_slot));
    goal.child(std::move(stats));
    center.child(std::move(goal));

    if (run) {
        center.child(widgets::section_heading("plan-checklist", "activity/plan-list-checks.svg",
            std::to_string(run->done_count) + "/" + std::to_string(run->steps.size()),
            "Checklist: click a step (or ↑ ↓) for its tool calls"));
        gui::Div list = gui::div().flex().flex_col().gap(px(4));
        for (size_t i = 0; i < run->steps.size(); ++i)
            list.child(dashboard_step(i, run->steps[i], highlighted == i, live_view, cx));
        center.child(std::move(list));
    } else if (view.peek && view.peek->loading) {
        gui::Div skeletons = card();
        skeletons.id("plan-checklist-loading");
        for (int i = 0; i < 6; ++i)
            skeletons.child(widgets::skeleton(reduce_motion, 0.9f - 0.1f * float(i), t));
        center.child(std::move(skeletons));
    } else {
        gui::Div empty = card();
        empty.id("plan-no-checklist");
        empty.child(
            gui::div()
                .flex()
                .flex_row()
                .items_center()
                .gap(px(8))
                .child(widgets::icon("activity/plan-list-checks.svg", CENTER_QUIET, 16))
                .child(gui::div().text_sm().text_color(rgb(CENTER_SECONDARY)).child("No checklist yet")));
        empty.child(gui::div()
                        .text_xs()
                        .text_color(rgb(CENTER_QUIET))
                        .child("The agent's update_plan or TodoWrite list shows here as soon as it publishes "
                               "one. Its tool calls "
                               "are on the right."));
        center.child(std::move(empty));
    }

    if (!view.checkpoints.empty()) {
        center.child(widgets::section_heading("plan-checkpoints", "activity/plan-flag.svg",
            std::to_string(view.checkpoints.size()),
            "Checkpoints: plan approvals, chapters, wrap-ups, PRs, compactions"));
        gui::Div list = gui::div().flex().flex_col().gap(px(6)).text_sm();
        for (size_t i = 0; i < view.checkpoints.size(); ++i) {
            const view::CheckpointRow& checkpoint = view.checkpoints[i];
            list.child(widgets::checkpoint_line(gui::ElementId("plan-checkpoint", uint64_t(i)),
                checkpoint.kind, checkpoint.clock, checkpoint.kind_label, checkpoint.text));
        }
        center.child(std::move(list));
    }
    return center;
}

gui::Div PlanWindow::dashboard_step(size_t index, const view::StepRow& step, bool selected, bool live, Cx& cx)
{
    float f = 1.0f;
    if (live) {
        auto flash = std::find_if(step_flashes.begin(), step_flashes.end(),
            [&](const StepFlash& entry) { return entry.step == index; });
        if (flash != step_flashes.end() && !reduce_motion) {
            float e = std::chrono::duration<float>(
                last_tick > flash->at ? last_tick - flash->at : gui::Instant(0))
                          .count();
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
    if (selected) {
        row.bg(rgba(0xc8f00012)).border_color(rgba(0xc8f00055));
    } else if (step.status == 1) {
        row.bg(rgba(0xf2b56b10)).border_color(rgba(0xf2b56b40));
    } else {
        bool glass = ui::glass::is_active();
        row.border_color(gui::TRANSPARENT_BLACK).hover([glass](gui::Style& s) {
            s.bg(glass ? rgba(0xffffff1a) : rgb(0x17171a));
        });
    }
    if (f < 1.0f)
        row.bg(rgba(0x7fd18b00 | uint32_t(std::floor((1.0f - f) * 48))));

    gui::Div side
        = gui::div().flex().flex_row().flex_none().items_center().gap(px(10)).h(px(18)).text_xs().font_family(
            "Menlo");
    if (step.tool_count != 0)
        side.child(
            widgets::count("activity/chat-tool-activity.svg", CENTER_QUIET, std::to_string(step.tool_count)));
    if (step.failed_count != 0)
        side.child(widgets::count("activity/plan-x-circle.svg", 0xf07178, std::to_string(step.failed_count)));
    if (!step.duration.empty()) {
        uint32_t colour = step.estimated ? 0x4d4d52 : step.status == 1 ? 0xf2b56b : CENTER_SECONDARY;
        side.child(gui::div().text_color(rgb(colour)).child(step.duration));
    }
    row.child(gui::div().flex().flex_none().size(px(18)).items_center().justify_center().child(
                  widgets::step_mark(step.status, reduce_motion, 15, clock(), f)))
        .child(gui::div()
                   .flex_1()
                   .min_w_0()
                   .text_sm()
                   .text_color(rgb(step.status != 0 ? CENTER_TEXT : CENTER_SECONDARY))
                   .child(step.text))
        .child(std::move(side));
    row.on_mouse_up(gui::MouseButton::Left,
        cx.listener([index](PlanWindow& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
            self.selected_step = index;
            vcx.notify();
        }));
    return row;
}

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
        .text_color(rgb(CENTER_QUIET))
        .child(std::move(message));
}

gui::Div PlanWindow::reader_frame(gui::SharedString title, std::optional<gui::SharedString> subtitle,
    gui::SharedString body, std::optional<gui::Div> extra)
{
    gui::Div texts
        = gui::div().flex().flex_col().flex_1().min_w_0().gap(px(4)).child(gui::div()
                                                                               .id("plan-reader-title")
                                                                               .text_size(rem(1))
                                                                               .text_color(rgb(CENTER_TEXT))
                                                                               .line_clamp(2)
                                                                               .child(std::move(title)));
    if (subtitle) {
        texts.child(gui::div()
                        .id("plan-reader-subtitle")
                        .text_xs()
                        .font_family("Menlo")
                        .text_color(rgb(CENTER_QUIET))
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
                          .border_color(rgb(CENTER_RULE))
                          .child(gui::div().flex_none().pt(px(2)).child(
                              widgets::icon("activity/plan-file-text.svg", CENTER_LIME, 18)))
                          .child(std::move(texts));
    if (extra)
        header.child(std::move(*extra));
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
        if (const auto* loaded = document->get<hub::DocumentState::Loaded>();
            loaded && loaded->document && loaded->document->path == path) {
            std::string body = *loaded->document->text;
            if (loaded->document->truncated)
                body += "\n\n*Shown up to 2 MB.*";
            std::optional<gui::Div> extra;
            if (phase_count > 0) {
                gui::Div chip = phases_view::toggle_chip(std::to_string(phase_count), false);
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
        if (const auto* failed = document->get<hub::DocumentState::Failed>();
            failed && failed->path == path) {
            return reader_frame(std::move(title), std::move(subtitle),
                "Could not read this file: " + *failed->message, std::nullopt);
        }
    }
    return empty_center("Reading the plan file…");
}

gui::Div PlanWindow::document_button(gui::SharedString label, Selection target, Cx& cx)
{
    bool glass = ui::glass::is_active();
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
                          .border_color(rgba(0xffffff1a))
                          .cursor_pointer()
                          .hover([glass](gui::Style& s) { s.bg(glass ? rgba(0xffffff1a) : rgb(0x1d1d21)); })
                          .tooltip(gui::kit::tooltip("Read the plan: " + label.str()))
                          .child(widgets::icon("activity/plan-file-text.svg", CENTER_LIME, 13))
                          .child(gui::div()
                                     .min_w_0()
                                     .text_xs()
                                     .font_family("Menlo")
                                     .text_color(rgb(CENTER_SECONDARY))
                                     .truncate()
                                     .child(std::move(label)));
    button.on_mouse_up(gui::MouseButton::Left,
        cx.listener([target](PlanWindow& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
            self.select(target, vcx);
            vcx.notify();
        }));
    return button;
}

gui::Div PlanWindow::render_phases(Cx& cx)
{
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
    frame.since = std::chrono::duration<float>(
        last_tick > phase_path_since ? last_tick - phase_path_since : gui::Instant(0))
                      .count();
    return phases_view::render(phases, frame, action_sink(cx));
}

} // namespace plan_view::window
