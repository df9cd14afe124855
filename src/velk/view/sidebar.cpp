// The sidebar: the runtime's name and state, CHOOSE WORKSPACE, the recorded workspaces and sessions
// with the session search, NEW SESSION, and the rename field with RENAME and ARCHIVE. Rebuilt every
// frame from the state; rows act only while the runtime is Ready, the four commands always.
#include "velk/view/state.hpp"

#include "gui/kit/input.hpp"
#include "gui/kit/palette.hpp"
#include "ui/chat.hpp"
#include "ui/components.hpp"
#include "velk/actions.hpp"

namespace palette = gui::kit::palette;

namespace velk::view {

using gui::px;
using gui::rgb;

namespace {

gui::Div sidebar_empty_line(std::string_view text)
{
    return gui::div().text_xs().text_color(rgb(palette::TEXT_MUTED)).child(std::string(text));
}

gui::Div sidebar_input(const gui::Entity<gui::kit::InputState>& input, const char* id, const char* label)
{
    return gui::div()
        .id(id_of(id))
        .aria_label(text_of(label))
        .w_full()
        .child(gui::kit::text_input(input).h(px(32)).w_full());
}

} // namespace

gui::AnyElement sidebar(const gui::Entity<VelkPanel>& panel, gui::App& app)
{
    const VelkPanel::State& s = *panel.read(app).state;
    const product::VelkProductState& p = s.product;
    gui::WeakEntity<VelkPanel> weak = panel.downgrade();
    bool ready = p.runtime_state == state::VelkRuntimeState::Ready;

    gui::Div workspaces = gui::div()
                              .id("velk-workspace-list")
                              .flex()
                              .flex_col()
                              .gap(px(4))
                              .max_h(px(150))
                              .overflow_y_scroll();
    if (p.workspaces.empty())
        workspaces.child(sidebar_empty_line("No VELK workspaces are recorded."));
    for (const product::VelkWorkspaceSummary& w : p.workspaces) {
        bool active = p.active_workspace_id == w.id;
        gui::Div row
            = ui::chat::button(id_of("velk-workspace-" + w.id), text_of(w.title), active, false, !ready);
        row.w_full().aria_label(text_of("VELK workspace " + w.name));
        if (ready && !active)
            row.on_click(on_click(weak, [id = w.id](VelkPanel::State& st, gui::Window&) {
                (void)id; // the runtime would open it
                actions::report(st.product);
                st.sync_transcript();
            }));
        workspaces.child(std::move(row));
    }

    gui::Div sessions = gui::div()
                            .id("velk-session-list")
                            .flex()
                            .flex_col()
                            .gap(px(4))
                            .flex_grow()
                            .flex_shrink()
                            .min_h(px(90))
                            .overflow_y_scroll();
    if (p.sessions.empty())
        sessions.child(sidebar_empty_line("No matching recorded sessions."));
    for (const product::VelkSessionSummary& session : p.sessions) {
        bool active = p.active_session_id == session.id;
        gui::Div row = ui::chat::button(id_of("velk-session-" + session.id),
            text_of(actions::session_label(session)), active, false, !ready);
        row.w_full().aria_label(text_of(actions::session_accessible_label(session)));
        if (ready && !active)
            row.on_click(on_click(weak, [](VelkPanel::State& st, gui::Window&) {
                actions::report(st.product);
                st.sync_transcript();
            }));
        sessions.child(std::move(row));
    }

    auto report = [](VelkPanel::State& st, gui::Window&) {
        actions::report(st.product);
        st.sync_transcript();
    };
    gui::Div choose = ui::chat::button("velk-choose-workspace", "CHOOSE WORKSPACE", false, false, !ready);
    choose.on_click(on_click(weak, [](VelkPanel::State& st, gui::Window& w) { st.choose_workspace(w); }));
    gui::Div create = ui::chat::button(
        "velk-create-session-sidebar", "NEW SESSION", false, false, !(ready && p.active_workspace_id));
    create.on_click(on_click(weak, [report](VelkPanel::State& st, gui::Window& w) {
        (void)st.text(st.workspace_path);
        report(st, w);
    }));
    bool no_session = !p.active_session_id;
    gui::Div rename = ui::chat::button("velk-rename-session", "RENAME", false, false, no_session);
    rename.on_click(on_click(weak, [report](VelkPanel::State& st, gui::Window& w) {
        (void)st.text(st.session_rename); // kept in the field
        report(st, w);
    }));
    gui::Div archive = ui::chat::button("velk-archive-session", "ARCHIVE", false, false, no_session);
    rename.w(px(0)).flex_grow();
    archive.w(px(0)).flex_grow();
    archive.on_click(on_click(weak, [](VelkPanel::State& st, gui::Window& w) { st.archive_session(w); }));

    gui::Div column
        = gui::div()
              .id("velk-sidebar")
              .h_full()
              .flex()
              .flex_col()
              .gap(px(7))
              .child(gui::div().text_size(px(18)).text_color(rgb(palette::TEXT)).child("VELK"))
              .child(gui::div()
                         .text_xs()
                         .text_color(rgb(palette::WARNING))
                         .child("INDEPENDENT NATIVE SOURCE \u00b7 EXPERIMENTAL"))
              .child(ui::components::metric_row("RUNTIME", text_of(actions::runtime_label(p.runtime_state))))
              .child(std::move(choose))
              .child(ui::components::section_label("WORKSPACES"))
              .child(std::move(workspaces))
              .child(gui::div().h(px(1)).w_full().bg(rgb(palette::RULE)))
              .child(ui::components::section_label("SESSIONS"));
    if (s.session_search)
        column.child(
            sidebar_input(*s.session_search, "velk-session-search", "Search recorded VELK sessions"));
    column.child(std::move(sessions)).child(std::move(create));
    if (s.session_rename)
        column.child(
            sidebar_input(*s.session_rename, "velk-session-rename", "Rename the active VELK session"));
    column.child(gui::div().flex().flex_row().gap(px(4)).child(std::move(rename)).child(std::move(archive)));
    return column;
}

} // namespace velk::view
