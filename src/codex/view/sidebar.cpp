#include "codex/view/sidebar.hpp"

#include "codex/compact_id.hpp"

#include "ui/chat.hpp"
#include "ui/components.hpp"

#include <cctype>

namespace codex::view {

namespace {

using gui::px;
using gui::rgb;

constexpr uint32_t HEADING = 0xEBEBEE;
constexpr uint32_t HINT = 0x69696F;
constexpr uint32_t WARN = 0xF0B35C;
constexpr uint32_t MUTED_TITLE = 0xA4A4AA;
constexpr uint32_t ROW_BG = 0x121214;
constexpr uint32_t ROW_RULE = 0x232327;
constexpr uint32_t MIRROR_RULE = 0x5F7000;

struct SideCtx {
    std::shared_ptr<control::TaskControl> control;
    std::shared_ptr<SidebarHost> host;
    gui::EntityId owner;
};

template <class F> auto side_action(const SideCtx& c, F f)
{
    return [control = std::weak_ptr(c.control), host = std::weak_ptr(c.host), owner = c.owner,
               f = std::move(f)](const gui::ClickEvent&, gui::Window&, gui::App& app) mutable {
        auto locked = control.lock();
        if (!locked)
            return;
        auto shared_host = host.lock();
        f(*locked, shared_host.get(), app);
        app.notify(owner);
        if (shared_host && shared_host->changed)
            shared_host->changed(app);
    };
}

std::string upper(std::string text)
{
    for (char& ch : text)
        ch = char(std::toupper(uint8_t(ch)));
    return text;
}

std::string trim_copy(std::string_view text)
{
    constexpr std::string_view SPACE = " \t\r\n\f\v";
    size_t first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(SPACE) - first + 1));
}

gui::Div side_button(const std::string& id, const std::string& label, bool active, bool disabled)
{
    return ui::chat::button(gui::ElementId(id), label, active, false, disabled);
}

// Buttons sharing a row split it evenly instead of each taking the full width.
gui::Div& shared_width(gui::Div& button)
{
    return button.flex_grow().flex_shrink().flex_basis(px(0)).min_w_0();
}

bool needs_interrupt(const state::CodexThreadState& task)
{
    using S = state::ThreadStatus;
    return task.current_turn_id || task.status == S::Active || task.status == S::WaitingForApproval
        || task.status == S::WaitingForInput;
}

gui::AnyElement attached_list(const SideCtx& c, const state::CodexViewState& view, bool ready)
{
    gui::Div list = gui::div()
                        .id("codex-attached-task-list")
                        .role(gui::Role::List)
                        .aria_label("Attached Codex tasks")
                        .flex()
                        .flex_col()
                        .gap(px(5));
    for (const std::string& id : view.controlled_thread_ids) {
        auto found = view.threads.find(id);
        if (found == view.threads.end())
            continue;
        const state::CodexThreadState& task = found->second;
        const bool active = view.active_thread_id == id;
        gui::Div group = gui::div()
                             .id(gui::ElementId("codex-attached-task-group-" + id))
                             .role(gui::Role::ListItem)
                             .aria_label("Attached Codex task " + task.title)
                             .flex()
                             .flex_col()
                             .gap(px(4));
        std::string meta = task.cwd ? *task.cwd : std::string("Workspace pending");
        meta += " \u00b7 " + std::string(state::label(task.status));
        if (task.unread_count > 0)
            meta += " \u00b7 " + std::to_string(task.unread_count) + " new";
        gui::Div row = gui::div()
                           .id(gui::ElementId("codex-task-" + id))
                           .role(gui::Role::Button)
                           .aria_label(task.title)
                           .cursor_pointer()
                           .flex()
                           .flex_col()
                           .p(px(6))
                           .border_1()
                           .border_color(rgb(active ? MIRROR_RULE : ROW_RULE))
                           .bg(rgb(ROW_BG))
                           .child(gui::div().truncate().text_sm().text_color(rgb(HEADING)).child(task.title))
                           .child(gui::div().truncate().text_xs().text_color(rgb(HINT)).child(meta));
        row.on_click(
            side_action(c, [id](control::TaskControl& t, SidebarHost*, gui::App&) { t.select_task(id); }));
        group.child(std::move(row));
        if (active) {
            const bool interrupt = needs_interrupt(task);
            const bool pending = c.control->detach_confirmation() == id;
            if (interrupt)
                group.child(gui::div()
                                .id(gui::ElementId("codex-detach-warning-" + id))
                                .role(gui::Role::Alert)
                                .text_xs()
                                .text_color(rgb(WARN))
                                .child(std::string(pending
                                        ? "Confirm to interrupt the active turn, then detach."
                                        : "Active task: detach requires an interrupt confirmation.")));
            gui::Div detach = side_button("codex-detach-task-" + id,
                pending         ? "CONFIRM DETACH"
                    : interrupt ? "INTERRUPT + DETACH"
                                : "DETACH",
                pending, !ready);
            detach.h(px(24)).w(px(interrupt ? 142 : 64)).flex_none();
            if (ready)
                detach.on_click(side_action(
                    c, [id](control::TaskControl& t, SidebarHost*, gui::App&) { t.detach_task(id); }));
            group.child(std::move(detach));
        }
        list.child(std::move(group));
    }
    return list;
}

gui::AnyElement stored_list(const SideCtx& c, const state::CodexViewState& view, bool ready, bool full)
{
    gui::Div list = gui::div()
                        .id("codex-stored-task-list")
                        .role(gui::Role::List)
                        .aria_label("Stored Codex tasks")
                        .flex_1()
                        .min_h_0()
                        .overflow_y_scroll()
                        .flex()
                        .flex_col()
                        .gap(px(5));
    const bool searching = !view.task_search.query.empty();
    struct Entry {
        std::string id, title, workspace;
        std::optional<std::string> snippet;
    };
    std::vector<Entry> entries;
    auto known = [&](Entry& e) {
        auto found = view.threads.find(e.id);
        if (e.title.empty())
            e.title = found != view.threads.end() ? found->second.title : compact_task_title(e.id);
        if (e.workspace.empty())
            e.workspace = found != view.threads.end() && found->second.cwd
                ? *found->second.cwd
                : std::string("Workspace not reported");
    };
    if (searching) {
        for (const auto& hit : view.task_search.results) {
            Entry e { hit.thread.id, {}, {}, {} };
            if (view.is_controlled(e.id))
                continue;
            std::string name = trim_copy(hit.thread.name.value_or(std::string()));
            std::string preview = trim_copy(hit.thread.preview);
            e.title = !name.empty() ? name : !preview.empty() ? preview : std::string("Untitled Codex task");
            e.workspace = hit.thread.cwd;
            if (std::string snippet = trim_copy(hit.snippet); !snippet.empty())
                e.snippet = snippet;
            known(e);
            entries.push_back(std::move(e));
        }
    } else {
        for (const std::string& id : view.stored_task_ids) {
            if (view.is_controlled(id))
                continue;
            Entry e { id, {}, {}, {} };
            known(e);
            entries.push_back(std::move(e));
        }
    }
    for (const Entry& e : entries) {
        auto found = view.threads.find(e.id);
        std::string status = found != view.threads.end() ? std::string(state::label(found->second.status))
                                                         : std::string("not loaded");
        const bool mirrored = view.mirror && view.mirror->thread_id == e.id;
        const bool takeover = c.control->takeover_confirmation() == e.id;
        gui::Div row = gui::div()
                           .id(gui::ElementId("codex-stored-task-" + e.id))
                           .role(gui::Role::ListItem)
                           .aria_label("Stored Codex task " + e.title)
                           .flex()
                           .flex_col()
                           .gap(px(5))
                           .p(px(7))
                           .border_1()
                           .rounded(px(2))
                           .bg(rgb(ROW_BG))
                           .border_color(rgb(mirrored ? MIRROR_RULE
                                   : takeover         ? WARN
                                                      : ROW_RULE))
                           .child(gui::div().truncate().text_sm().text_color(rgb(MUTED_TITLE)).child(e.title))
                           .child(gui::div().truncate().text_xs().text_color(rgb(HINT)).child(e.workspace));
        if (e.snippet)
            row.child(gui::div()
                          .id(gui::ElementId("codex-task-search-result-snippet-" + e.id))
                          .role(gui::Role::Note)
                          .text_xs()
                          .text_color(rgb(MUTED_TITLE))
                          .child(*e.snippet));
        row.child(gui::div()
                      .id(gui::ElementId("codex-stored-activity-" + e.id))
                      .role(gui::Role::Status)
                      .text_xs()
                      .text_color(rgb(HINT))
                      .child("ACTIVITY \u00b7 " + upper(status)));
        if (takeover)
            row.child(
                gui::div()
                    .id(gui::ElementId("codex-takeover-warning-" + e.id))
                    .role(gui::Role::Alert)
                    .text_xs()
                    .text_color(rgb(WARN))
                    .child(std::string("Confirm takeover only if no other client controls this task.")));
        gui::Div buttons = gui::div().flex().flex_row().gap(px(4));
        if (mirrored) {
            gui::Div stop = side_button("codex-stop-mirror", "STOP MIRROR", true, false);
            shared_width(stop.h(px(26)))
                .on_click(side_action(
                    c, [](control::TaskControl& t, SidebarHost*, gui::App&) { t.stop_mirror(); }));
            buttons.child(std::move(stop));
        } else {
            gui::Div mirror = side_button("codex-mirror-task-" + e.id, "MIRROR", false, !ready);
            shared_width(mirror.h(px(26)));
            if (ready)
                mirror.on_click(side_action(
                    c, [id = e.id](control::TaskControl& t, SidebarHost*, gui::App&) { t.mirror_task(id); }));
            buttons.child(std::move(mirror));
        }
        const bool can_add = ready && !full;
        gui::Div take
            = side_button("codex-takeover-" + e.id, takeover ? "CONFIRM" : "TAKE OVER", takeover, !can_add);
        gui::Div fork = side_button("codex-fork-" + e.id, "FORK", false, !can_add);
        shared_width(take.h(px(26)));
        shared_width(fork.h(px(26)));
        if (can_add) {
            take.on_click(side_action(c,
                [id = e.id](control::TaskControl& t, SidebarHost*, gui::App&) { t.request_takeover(id); }));
            fork.on_click(side_action(c, [id = e.id](control::TaskControl& t, SidebarHost*, gui::App&) {
                t.fork_task(id, std::nullopt);
            }));
        }
        buttons.child(std::move(take)).child(std::move(fork));
        list.child(row.child(std::move(buttons)));
    }
    return list;
}

} // namespace

bool capacity_full(const control::TaskControl& control)
{
    const state::CodexViewState& view = *control.servers();
    uint64_t used = view.controlled_thread_ids.size();
    used += control.pending_creations();
    if (control.pending_takeover())
        ++used;
    return used >= control::TASK_LIMIT || used < view.controlled_thread_ids.size();
}

std::string compact_task_title(std::string_view id)
{
    return "Task " + app::compact_codex_id(id);
}

gui::AnyElement task_sidebar(
    std::shared_ptr<control::TaskControl> control, std::shared_ptr<SidebarHost> host, gui::EntityId owner)
{
    SideCtx c { control, host, owner };
    const state::CodexViewState& view = *control->servers();
    const bool ready = view.runtime_state == state::RuntimeState::Ready;
    const bool recoverable = view.runtime_state == state::RuntimeState::IncompatibleCodex
        || view.runtime_state == state::RuntimeState::Failed;
    const bool full = capacity_full(*control);
    const bool searching = !view.task_search.query.empty();

    gui::Div col = gui::div().id("codex-task-sidebar").flex().flex_col().gap(px(8)).size_full().min_h_0();
    col.child(gui::div().text_lg().text_color(rgb(HEADING)).child(std::string("CODEX TASKS")));

    const bool local = control->servers().selected.is_local();
    gui::Div tabs = gui::div()
                        .id("codex-server-tabs")
                        .role(gui::Role::TabList)
                        .aria_label("Codex App Servers")
                        .flex()
                        .flex_row()
                        .gap(px(5));
    gui::Div local_tab = side_button("codex-server-local", "LOCAL", local, false);
    shared_width(local_tab).on_click(side_action(c, [](control::TaskControl& t, SidebarHost*, gui::App&) {
        t.select_server(server::CodexServerId::local());
    }));
    tabs.child(std::move(local_tab));
    if (const auto& remote = control->settings().remote) {
        server::CodexServerId id = server::CodexServerId::remote(remote->profile.id);
        gui::Div tab = side_button("codex-server-remote", upper(remote->profile.label), !local, false);
        tab.on_click(
            side_action(c, [id](control::TaskControl& t, SidebarHost*, gui::App&) { t.select_server(id); }));
        tabs.child(std::move(tab));
    }
    col.child(std::move(tabs));

    col.child(
        gui::div()
            .id("codex-runtime-status-chip")
            .role(gui::Role::Status)
            .text_xs()
            .text_color(rgb(ready ? 0x9BD65A : WARN))
            .child(upper(std::string(state::label(view.runtime_state))) + " \u00b7 " + view.status_text));

    uint64_t waiting = 0;
    for (const auto& [id, task] : view.threads)
        if (view.active_thread_id != id)
            waiting += task.pending_requests.size();
    if (waiting > 0)
        col.child(gui::div()
                      .id("codex-inactive-approval-banner")
                      .role(gui::Role::Alert)
                      .border_1()
                      .border_color(rgb(WARN))
                      .p(px(8))
                      .text_xs()
                      .text_color(rgb(WARN))
                      .child(std::to_string(waiting)
                          + " approval request(s) are waiting in another attached task."));

    if (recoverable) {
        gui::Div pick = side_button("codex-select-executable", "SELECT CODEX.EXE", false, false);
        pick.on_click(side_action(c, [](control::TaskControl&, SidebarHost* h, gui::App& app) {
            if (h && h->executable_picker)
                h->executable_picker(app);
        }));
        col.child(std::move(pick));
    }

    gui::Div new_task = side_button("codex-new-task-sidebar", "NEW TASK", false, !ready || full);
    if (ready && !full)
        new_task.on_click(side_action(c, [](control::TaskControl& t, SidebarHost* h, gui::App& app) {
            control::TaskControl::WorkspaceChoice choice = t.choose_workspace();
            if (h && h->workspace_prompt
                && choice.kind != control::TaskControl::WorkspaceChoice::Kind::Nothing)
                h->workspace_prompt(std::move(choice), app);
        }));
    col.child(std::move(new_task));

    gui::Div refresh = side_button("codex-refresh", "REFRESH", false, !ready);
    gui::Div login = side_button("codex-device-login", "DEVICE LOGIN", false, !ready);
    shared_width(refresh);
    shared_width(login);
    if (ready) {
        refresh.on_click(side_action(c, [](control::TaskControl& t, SidebarHost*, gui::App&) {
            (void)t.send({ runtime::CodexRuntimeCommand::Refresh {} }, "refresh Codex");
        }));
        login.on_click(side_action(c, [](control::TaskControl& t, SidebarHost*, gui::App&) {
            (void)t.send({ runtime::CodexRuntimeCommand::BeginDeviceLogin {} }, "begin device login");
        }));
    }
    col.child(gui::div().flex().flex_row().gap(px(5)).child(std::move(refresh)).child(std::move(login)));

    col.child(ui::components::section_label("ATTACHED " + std::to_string(view.controlled_thread_ids.size())
        + "/" + std::to_string(control::TASK_LIMIT)));
    col.child(attached_list(c, view, ready));
    col.child(ui::components::section_label("STORED TASKS"));
    if (view.stored_tasks_notice)
        col.child(gui::div()
                      .id("codex-task-page-status")
                      .role(gui::Role::Status)
                      .text_xs()
                      .text_color(rgb(WARN))
                      .child(*view.stored_tasks_notice));
    col.child(stored_list(c, view, ready, full));

    if (searching) {
        if (view.task_search.has_more) {
            const bool disabled = !ready || view.task_search.loading || view.stored_tasks_loading;
            gui::Div more
                = side_button("codex-task-search-more", "LOAD MORE SEARCH RESULTS", false, disabled);
            if (!disabled)
                more.on_click(side_action(
                    c, [](control::TaskControl& t, SidebarHost*, gui::App&) { t.load_more_task_search(); }));
            col.child(std::move(more));
        }
    } else if (view.stored_tasks_has_more) {
        const bool disabled = !ready || view.task_search.loading || view.stored_tasks_loading;
        gui::Div more = side_button("codex-load-more-tasks",
            view.stored_tasks_loading ? "LOADING TASKS\u2026" : "LOAD MORE TASKS", false, disabled);
        if (!disabled)
            more.on_click(side_action(c, [](control::TaskControl& t, SidebarHost*, gui::App&) {
                state::CodexViewState& v = *t.servers();
                if (v.stored_tasks_loading)
                    return;
                v.stored_tasks_loading = true;
                v.stored_tasks_notice.reset();
                if (!t.send({ runtime::CodexRuntimeCommand::LoadMoreTasks {} }, "load more stored tasks")) {
                    v.stored_tasks_loading = false;
                    v.stored_tasks_notice = "The next task page was not queued; retry is available";
                }
            }));
        col.child(std::move(more));
    }

    if (recoverable) {
        gui::Div restart = side_button("codex-restart", "RESTART CODEX", false, false);
        restart.on_click(side_action(c, [](control::TaskControl& t, SidebarHost*, gui::App&) {
            (void)t.send({ runtime::CodexRuntimeCommand::Restart {} }, "restart Codex");
        }));
        col.child(std::move(restart));
    }
    return col;
}

} // namespace codex::view
