// The stage under the chat source header: the session toolbar (CHAT / TRAJECTORY, the active session,
// the trajectory controls), the recorded-activity transcript, the composer in the Chat view, and the
// session-scoped Full Access confirmation over it all while open.
#include "velk/view/state.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/input.hpp"
#include "gui/kit/palette.hpp"
#include "ui/chat.hpp"
#include "velk/actions.hpp"

#include <array>

namespace palette = gui::kit::palette;

namespace velk::view {

using gui::px;
using gui::rgb;

namespace {

void stage_report(VelkPanel::State& s, gui::Window&)
{
    actions::report(s.product);
    s.sync_transcript();
}

gui::Div view_tabs(const product::VelkProductState& p, const gui::WeakEntity<VelkPanel>& weak)
{
    gui::Div tabs = gui::div()
                        .id("velk-view-tabs")
                        .role(gui::Role::TabList)
                        .aria_label("VELK session view")
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(px(4));
    using settings::VelkActiveView;
    for (auto [view, id] : { std::pair(VelkActiveView::Chat, "velk-view-chat"),
             std::pair(VelkActiveView::Trajectory, "velk-view-trajectory") }) {
        bool selected = p.settings.active_view == view;
        gui::Div tab = ui::chat::mode_tab(id_of(id), text_of(settings::label(view)), selected, false, false);
        if (!selected)
            tab.on_click(on_click(weak, [view](VelkPanel::State& st, gui::Window&) { st.set_view(view); }));
        tabs.child(std::move(tab));
    }
    return tabs;
}

gui::Div trajectory_controls(const VelkPanel::State& s, const gui::WeakEntity<VelkPanel>& weak)
{
    const product::VelkProductState& p = s.product;
    gui::Div row = gui::div().id("velk-trajectory-controls").flex().flex_row().items_center().gap(px(5));
    using settings::VelkTrajectoryMode;
    static constexpr std::array<std::pair<VelkTrajectoryMode, const char*>, 3> MODES = {
        std::pair(VelkTrajectoryMode::Duration, "velk-trajectory-mode-duration"),
        std::pair(VelkTrajectoryMode::Turns, "velk-trajectory-mode-turns"),
        std::pair(VelkTrajectoryMode::Calls, "velk-trajectory-mode-calls"),
    };
    for (auto [mode, id] : MODES) {
        bool selected = p.settings.trajectory_mode == mode;
        gui::Div tab = ui::chat::mode_tab(id_of(id), text_of(settings::label(mode)), selected, false, false);
        if (!selected)
            tab.on_click(on_click(weak, [mode](VelkPanel::State& st, gui::Window&) { st.set_mode(mode); }));
        row.child(std::move(tab));
    }
    if (s.trajectory_search)
        row.child(gui::div()
                      .id("velk-trajectory-search")
                      .aria_label("Search recorded VELK agent activity")
                      .w(px(220))
                      .flex_none()
                      .child(gui::kit::text_input(*s.trajectory_search).h(px(32)).w_full()));
    const char* tail = p.follow_tail ? "Stop following VELK trajectory tail" : "Follow VELK trajectory tail";
    gui::Div follow = ui::chat::toggle_icon_button(
        id_of("velk-follow-tail"), "activity/chat-chevron-down.svg", text_of(tail), p.follow_tail, false);
    follow.track_focus(s.follow_tail_focus).on_click(on_click(weak, [](VelkPanel::State& st, gui::Window& w) {
        st.product.follow_tail = !st.product.follow_tail;
        stage_report(st, w);
    }));
    const char* inspect
        = p.settings.show_inspector ? "Hide VELK trajectory inspector" : "Show VELK trajectory inspector";
    gui::Div inspector = ui::chat::toggle_icon_button(id_of("velk-toggle-inspector"),
        "activity/chat-details.svg", text_of(inspect), p.settings.show_inspector, false);
    inspector.track_focus(s.inspector_focus)
        .on_click(on_click(weak, [](VelkPanel::State& st, gui::Window& w) {
            st.product.settings.show_inspector = !st.product.settings.show_inspector;
            stage_report(st, w);
        }));
    row.child(ui::chat::focus_tooltip(std::move(follow), s.follow_tail_focus, text_of(tail)));
    row.child(ui::chat::focus_tooltip(std::move(inspector), s.inspector_focus, text_of(inspect)));
    return row;
}

gui::Div composer(const VelkPanel::State& s, const gui::WeakEntity<VelkPanel>& weak)
{
    const product::VelkProductState& p = s.product;
    bool has_text = s.composer && !actions::trim(s.text(s.composer)).empty();
    bool accepting = actions::accepting_prompts(p);
    bool sendable = accepting && has_text;

    gui::Div box = gui::div()
                       .p(px(8))
                       .flex()
                       .flex_row()
                       .items_end()
                       .gap(px(8))
                       .border_1()
                       .border_color(rgb(accepting ? palette::BORDER : palette::RULE))
                       .rounded(px(2))
                       .bg(rgb(palette::SURFACE));
    if (s.composer)
        box.child(gui::div()
                      .id("velk-composer-input")
                      .aria_label("VELK session message")
                      .flex_1()
                      .min_w_0()
                      .child(gui::kit::text_input(*s.composer).min_h(px(42)).w_full()));
    if (p.last_failed_prompt) {
        gui::Div retry
            = ui::chat::quiet_icon_button_with_hover("velk-retry-prompt", "activity/chat-retry.svg",
                "Retry the last failed VELK prompt", false, palette::RAISED, palette::ACCENT_BRIGHT);
        retry.track_focus(s.retry_focus).on_click(on_click(weak, stage_report));
        box.child(
            ui::chat::focus_tooltip(std::move(retry), s.retry_focus, "Retry the last failed VELK prompt"));
    }
    if (p.turn_active) {
        gui::Div cancel = ui::chat::primary_action_button("velk-cancel-turn", "activity/chat-stop.svg",
            "Cancel the active VELK turn", ui::chat::PrimaryActionState::Stop);
        cancel.on_click(on_click(weak, stage_report));
        box.child(std::move(cancel));
    } else {
        gui::Div send = ui::chat::primary_action_button("velk-send", "activity/chat-send.svg",
            text_of(actions::send_label(p, has_text)),
            sendable ? ui::chat::PrimaryActionState::Ready : ui::chat::PrimaryActionState::Disabled);
        if (sendable)
            send.on_click(on_click(weak, [](VelkPanel::State& st, gui::Window&) { st.send_prompt(); }));
        box.child(std::move(send));
    }

    gui::Div full = ui::chat::button(
        "velk-full-access", "ENABLE FULL ACCESS", false, false, !p.workspace_write_confirmed);
    if (p.workspace_write_confirmed)
        full.on_click(on_click(weak, [](VelkPanel::State& st, gui::Window& w) {
            st.full_access_open = true;
            st.focus(st.full_access, w);
        }));
    full.w(px(168)).flex_none();

    return gui::div()
        .id("velk-composer")
        .flex_none()
        .p_x(px(12))
        .pb(px(8))
        .flex()
        .flex_col()
        .gap(px(6))
        .bg(rgb(palette::STAGE))
        .child(
            gui::div()
                .p_x(px(4))
                .flex()
                .flex_row()
                .items_center()
                .gap(px(6))
                .text_xs()
                .text_color(rgb(palette::TEXT_MUTED))
                .child(gui::div()
                           .id("velk-model-line")
                           .flex_1()
                           .min_w(px(120))
                           .truncate()
                           .child(actions::model_line(p)))
                .child(gui::div().id("velk-attachment-line").child(std::string(actions::attachment_line(p))))
                .child("WORKSPACE WRITE"))
        .child(std::move(box))
        .child(gui::div()
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(px(6))
                   .child(std::move(full))
                   .child(gui::div()
                              .flex_1()
                              .text_right()
                              .text_xs()
                              .text_color(rgb(palette::TEXT_MUTED))
                              .child("Recorded agent activity \u00b7 no private hidden reasoning")));
}

gui::Div confirmation(const VelkPanel::State& s, const gui::WeakEntity<VelkPanel>& weak)
{
    gui::Div confirm
        = ui::chat::button("velk-confirm-full-access", "CONFIRM FULL ACCESS", false, false, false);
    // The typed text is neither compared nor cleared: the runtime that would act on it is absent.
    confirm.on_click(on_click(weak, stage_report)).w(px(0)).flex_grow();
    gui::Div cancel = ui::chat::button("velk-cancel-full-access", "CANCEL", false, false, false);
    cancel.w(px(0)).flex_grow().on_click(on_click(weak, [](VelkPanel::State& st, gui::Window& w) {
        st.full_access_open = false;
        st.focus(st.composer, w);
    }));
    gui::Div dialog
        = gui::div()
              .id("velk-full-access-confirmation")
              .role(gui::Role::AlertDialog)
              .aria_label("Confirm session-scoped VELK Full Access")
              .absolute()
              .top(px(90))
              .left(px(24))
              .right(px(24))
              .p(px(14))
              .flex()
              .flex_col()
              .gap(px(8))
              .border_1()
              .border_color(rgb(palette::DANGER))
              .rounded(px(2))
              .bg(rgb(palette::BACKGROUND))
              .occlude()
              .child(gui::div()
                         .text_sm()
                         .text_color(rgb(palette::DANGER))
                         .child("FULL ACCESS REMOVES THE WORKSPACE BOUNDARY"))
              .child(small_line("This applies only to the active VELK session and current runtime "
                                "generation. Restart or resume resets to workspace-write before any "
                                "subscription or prompt.",
                  palette::TEXT_SECONDARY));
    if (s.full_access)
        dialog.child(gui::div()
                         .id("velk-full-access-input")
                         .aria_label("Type FULL ACCESS to confirm")
                         .child(gui::kit::text_input(*s.full_access).h(px(32)).w_full()));
    return dialog.child(
        gui::div().flex().flex_row().gap(px(6)).child(std::move(confirm)).child(std::move(cancel)));
}

} // namespace

void add_stage(gui::Div& stage, const gui::Entity<VelkPanel>& panel, gui::Window& window, gui::App& app)
{
    // Every action brings the rows up to date as it changes the state, so drawing changes nothing.
    VelkPanel::State& s = *panel.read(app).state;
    const product::VelkProductState& p = s.product;
    gui::WeakEntity<VelkPanel> weak = panel.downgrade();
    bool trajectory = p.settings.active_view == settings::VelkActiveView::Trajectory;

    gui::Div toolbar = gui::div()
                           .id("velk-session-toolbar")
                           .min_h(px(38))
                           .flex_none()
                           .p_x(px(14))
                           .p_y(px(4))
                           .flex()
                           .flex_row()
                           .items_center()
                           .gap(px(8))
                           .border_b_1()
                           .border_color(rgb(palette::RULE))
                           .child(view_tabs(p, weak))
                           .child(gui::div()
                                      .id("velk-session-text")
                                      .flex_1()
                                      .min_w_0()
                                      .truncate()
                                      .text_xs()
                                      .text_color(rgb(palette::TEXT_SECONDARY))
                                      .child(p.active_session_id ? *p.active_session_id
                                                                 : std::string("No active session")));
    if (trajectory)
        toolbar.child(trajectory_controls(s, weak));

    gui::AnyElement area = transcript_area(s, window, app);
    stage.child(std::move(toolbar)).child(std::move(area));
    if (!trajectory)
        stage.child(composer(s, weak));
    if (s.full_access_open)
        stage.child(confirmation(s, weak));
}

} // namespace velk::view
