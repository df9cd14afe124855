/*
 * Builds the Codex task sidebar as one column of elements, redrawn from task control's current
 * view state, and turns its clicks into calls on that control. Clicks run through side_action,
 * which redraws the owner and tells the host after the action. A button whose conditions fail is
 * drawn disabled and gets no handler, so the disabled flag and the handler's condition have to
 * change together. The search and remote folder texts belong to control: make_sidebar_fields
 * copies typing into it, and task_sidebar copies its texts back into inputs that differ. The
 * workspace and executable pickers answer long after the click, so they hold control weakly and
 * lock it again when the answer arrives.
 */
#include "codex/view/sidebar.hpp"

#include "wire/compact_id.hpp"

#include "gui/core/executor.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/root.hpp"
#include "gui/platform/dialogs.hpp"
#include "platform/encoding.hpp"
#include "ui/chat.hpp"
#include "ui/components.hpp"

#include <cctype>

namespace palette = gui::kit::palette;

namespace codex::view {

namespace {

/// The runtime chip while the server is ready.
constexpr uint32_t READY = 0x9BD65A;

using gui::px;
using gui::rgb;

// What the builders below hand around while drawing. The pointers are strong here because the
// context lasts for one draw; the handlers made from it keep weak ones.
struct SideCtx {
    std::shared_ptr<control::TaskControl> control;
    std::shared_ptr<SidebarHost> host;
    gui::EntityId owner;
};

// Wraps an action into a click handler. The action takes either control, host and app, or the
// window as well; the call shape is chosen at compile time. The host pointer it gets may be null,
// and it is good only during the call, so an action that finishes later must copy what it needs
// from the host.
template <class F> auto side_action(const SideCtx& c, F f)
{
    // Weak pointers, so that an element still on screen does not keep control or host alive; a
    // click after control is gone does nothing.
    return [control = std::weak_ptr(c.control), host = std::weak_ptr(c.host), owner = c.owner,
               f = std::move(f)](const gui::ClickEvent&, gui::Window& window, gui::App& app) mutable {
        auto locked = control.lock();
        if (!locked)
            return;
        // A missing host does not stop the action. The local shared pointer keeps the host alive
        // until the changed callback below has run.
        auto shared_host = host.lock();
        if constexpr (std::is_invocable_v<F&, control::TaskControl&, SidebarHost*, gui::Window&, gui::App&>)
            f(*locked, shared_host.get(), window, app);
        else
            f(*locked, shared_host.get(), app);
        // Runs after the action whatever it did, even when it returned early, so the redraw shows
        // the state the action left behind.
        app.notify(owner);
        if (shared_host && shared_host->changed)
            shared_host->changed(app);
    };
}

std::string upper(std::string text)
{
    // Works byte by byte. The cast to uint8_t matters: std::toupper is undefined for negative
    // values, which the bytes of non-ASCII text would be where char is signed.
    for (char& ch : text)
        ch = char(std::toupper(uint8_t(ch)));
    return text;
}

// Strips blanks at both ends; text of blanks alone becomes empty. For " ab " the first kept index
// is 1 and the last is 2, so substr takes 2 - 1 + 1 = 2 characters. The search code relies on this
// to treat a field of spaces as nothing typed.
std::string trim_copy(std::string_view text)
{
    constexpr std::string_view SPACE = " \t\r\n\f\v";
    size_t first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(SPACE) - first + 1));
}

// A label stays on one line; a button too narrow for it grows instead.
gui::Div side_button(const std::string& id, const std::string& label, bool active, bool disabled)
{
    return ui::chat::button(gui::ElementId(id), label, active, false, disabled).whitespace_nowrap();
}

// Buttons sharing a row split what their labels leave of it evenly.
gui::Div& shared_width(gui::Div& button)
{
    // Changes the button in place and returns the same object, so callers can go on chaining or
    // use it as a plain statement before moving the button into its row.
    return button.w(gui::auto_).flex_grow().flex_shrink_0();
}

// True when detaching would cut into running or waiting work. A turn id is enough by itself,
// whatever the status says. The result chooses the warning, label and width of the detach button;
// the confirmation itself is kept by control.
bool needs_interrupt(const state::CodexThreadState& task)
{
    using S = state::ThreadStatus;
    return task.current_turn_id || task.status == S::Active || task.status == S::WaitingForApproval
        || task.status == S::WaitingForInput;
}

// Rows follow the order of controlled_thread_ids. The active task alone gets the detach button
// and, if it needs an interrupt, the warning above it, so another task has to be selected before
// it can be detached here.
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
        // An attached id may have no thread state in the view. It gets no row, though the ATTACHED
        // count in task_sidebar still includes it.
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
        // Folder, status and unread count on one line: a task in /src with 3 unread reads "/src",
        // its status label and "3 new", parted by middle dots. The last part is left off at zero.
        std::string meta = task.cwd ? *task.cwd : std::string("Workspace pending");
        meta += " \u00b7 " + std::string(state::label(task.status));
        if (task.unread_count > 0)
            meta += " \u00b7 " + std::to_string(task.unread_count) + " new";
        gui::Div row
            = gui::div()
                  .id(gui::ElementId("codex-task-" + id))
                  .role(gui::Role::Button)
                  .aria_label(task.title)
                  .cursor_pointer()
                  .flex()
                  .flex_col()
                  .p(px(6))
                  .border_1()
                  .border_color(rgb(active ? palette::ACCENT_DIM : palette::RULE))
                  .bg(rgb(palette::STAGE))
                  .child(gui::div().truncate().text_sm().text_color(rgb(palette::TEXT)).child(task.title))
                  .child(gui::div().truncate().text_xs().text_color(rgb(palette::TEXT_MUTED)).child(meta));
        // The handler captures a copy of the id, since the loop variable refers into the view,
        // which may have changed by the time of the click.
        row.on_click(
            side_action(c, [id](control::TaskControl& t, SidebarHost*, gui::App&) { t.select_task(id); }));
        group.child(std::move(row));
        if (active) {
            const bool interrupt = needs_interrupt(task);
            // Control remembers which task is waiting for its second click. The warning and the
            // button both read that, so the confirming look goes away as soon as control names
            // another task or none.
            const bool pending = c.control->detach_confirmation() == id;
            if (interrupt)
                group.child(gui::div()
                                .id(gui::ElementId("codex-detach-warning-" + id))
                                .role(gui::Role::Alert)
                                .text_xs()
                                .text_color(rgb(palette::WARNING))
                                .child(std::string(pending
                                        ? "Confirm to interrupt the active turn, then detach."
                                        : "Active task: detach requires an interrupt confirmation.")));
            // Pending is tested before interrupt, so an active task goes from INTERRUPT + DETACH
            // to CONFIRM DETACH. Both clicks make the same detach_task call; control tells the
            // first from the second.
            gui::Div detach = side_button("codex-detach-task-" + id,
                pending         ? "CONFIRM DETACH"
                    : interrupt ? "INTERRUPT + DETACH"
                                : "DETACH",
                pending, !ready);
            // The minimum width follows interrupt rather than the label, so the floor stays at 142
            // when an active task's button changes to CONFIRM DETACH.
            detach.h(px(24)).w(gui::auto_).min_w(px(interrupt ? 142 : 64)).flex_none().self_start();
            if (ready)
                detach.on_click(side_action(
                    c, [id](control::TaskControl& t, SidebarHost*, gui::App&) { t.detach_task(id); }));
            group.child(std::move(detach));
        }
        list.child(std::move(group));
    }
    return list;
}

// Draws either the hits of the submitted search or the stored task ids. Both sources are first
// turned into entries, so a single loop draws the rows. Attached tasks are left out of both
// because they have their own list above.
gui::AnyElement stored_list(const SideCtx& c, const state::CodexViewState& view, bool ready, bool full,
    const std::optional<gui::ScrollHandle>& scroll)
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
    // The caller passes a different handle for search results than for the plain list, so each
    // keeps its own scroll position.
    if (scroll)
        list.track_scroll(*scroll);
    // Goes by the submitted query, not the text in the field: typing without submitting leaves the
    // stored tasks on show.
    const bool searching = !view.task_search.query.empty();
    struct Entry {
        std::string id, title, workspace;
        std::optional<std::string> snippet;
    };
    std::vector<Entry> entries;
    // Fills in only what the source left blank, from the thread state if the view has one. A
    // stored id arrives with both fields blank; a search hit already has a title by then, so only
    // its workspace can be missing.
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
            // The first non-blank of name and preview, then a fixed title. A hit named "  " with
            // the preview "Fix build" is titled "Fix build".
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
        // A stored task need not have thread state in the view; without it the activity line reads
        // "not loaded" rather than guessing a status.
        auto found = view.threads.find(e.id);
        std::string status = found != view.threads.end() ? std::string(state::label(found->second.status))
                                                         : std::string("not loaded");
        // The view holds at most one mirror, which is why STOP MIRROR below can have an element id
        // without the task's id in it.
        const bool mirrored = view.mirror && view.mirror->thread_id == e.id;
        const bool takeover = c.control->takeover_confirmation() == e.id;
        // The border shows one state at a time: mirroring wins over a waiting takeover, and a row
        // with neither gets the plain rule colour.
        gui::Div row
            = gui::div()
                  .id(gui::ElementId("codex-stored-task-" + e.id))
                  .role(gui::Role::ListItem)
                  .aria_label("Stored Codex task " + e.title)
                  .flex()
                  .flex_col()
                  .gap(px(5))
                  .p(px(7))
                  .border_1()
                  .rounded(px(2))
                  .bg(rgb(palette::STAGE))
                  .border_color(rgb(mirrored ? palette::ACCENT_DIM
                          : takeover         ? palette::WARNING
                                             : palette::RULE))
                  .child(
                      gui::div().truncate().text_sm().text_color(rgb(palette::TEXT_SECONDARY)).child(e.title))
                  .child(gui::div()
                             .truncate()
                             .text_xs()
                             .text_color(rgb(palette::TEXT_MUTED))
                             .child(e.workspace));
        if (e.snippet)
            row.child(gui::div()
                          .id(gui::ElementId("codex-task-search-result-snippet-" + e.id))
                          .role(gui::Role::Note)
                          .text_xs()
                          .text_color(rgb(palette::TEXT_SECONDARY))
                          .child(*e.snippet));
        row.child(gui::div()
                      .id(gui::ElementId("codex-stored-activity-" + e.id))
                      .role(gui::Role::Status)
                      .text_xs()
                      .text_color(rgb(palette::TEXT_MUTED))
                      .child("ACTIVITY \u00b7 " + upper(status)));
        if (takeover)
            row.child(
                gui::div()
                    .id(gui::ElementId("codex-takeover-warning-" + e.id))
                    .role(gui::Role::Alert)
                    .text_xs()
                    .text_color(rgb(palette::WARNING))
                    .child(std::string("Confirm takeover only if no other client controls this task.")));
        // Too narrow for the three labels, the row wraps rather than cutting one.
        gui::Div buttons = gui::div().flex().flex_row().flex_wrap().gap(px(4));
        // Stopping a mirror is offered even when the server is not ready, while starting one needs
        // it ready.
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
        // Takeover and fork need a free place as well as a ready server. MIRROR above checks
        // readiness alone, so it stays usable when the task limit is reached.
        const bool can_add = ready && !full;
        // As with detach, TAKE OVER and CONFIRM make the same request_takeover call. The label
        // only shows whether control is waiting for the second click on this task.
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

// A search that starts shows its first hit at the top of the list.
void start_task_search(control::TaskControl& control, gui::ScrollHandle& scroll)
{
    // A changed generation is the sign that search_tasks really began a search. If it did not, the
    // number stays the same and the list keeps its scroll position instead of jumping to the top.
    const uint64_t before = control.servers()->task_search.generation;
    control.search_tasks();
    if (control.servers()->task_search.generation != before)
        scroll.set_offset({ 0, 0 });
}

} // namespace

// Counts the places that are taken or spoken for: attached tasks, creations still under way and
// one for a pending takeover. With 2 attached, 1 creation and a takeover, 4 are used. Leaving out
// the pending ones would let quick clicks ask for more tasks than the limit allows.
bool capacity_full(const control::TaskControl& control)
{
    const state::CodexViewState& view = *control.servers();
    uint64_t used = view.controlled_thread_ids.size();
    used += control.pending_creations();
    if (control.pending_takeover())
        ++used;
    // The second test catches a sum that wrapped around below the attached count and treats it as
    // full. With 3 attached and no takeover, adding 2^64 - 1 gives 2, and 2 < 3.
    return used >= control::TASK_LIMIT || used < view.controlled_thread_ids.size();
}

// The title shown for an id the view holds no thread state for, so that a stored task not yet
// loaded still gets a readable row.
std::string compact_task_title(std::string_view id)
{
    return "Task " + app::compact_codex_id(id);
}

namespace {

/// LOCAL and, when one is set up, the remote server's tab.
gui::Div server_tabs(const SideCtx& c)
{
    // One flag drives both tabs, so LOCAL and the remote tab are never highlighted together.
    const bool local = c.control->servers().selected.is_local();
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
    if (const auto& remote = c.control->settings().remote) {
        // The server is selected by its profile id; the label is only upper-cased for show, so
        // renaming the profile does not change which server the tab selects.
        server::CodexServerId id = server::CodexServerId::remote(remote->profile.id);
        gui::Div tab = side_button("codex-server-remote", upper(remote->profile.label), !local, false);
        tab.on_click(
            side_action(c, [id](control::TaskControl& t, SidebarHost*, gui::App&) { t.select_server(id); }));
        tabs.child(std::move(tab));
    }
    return tabs;
}

/// The banner of approvals waiting in the attached tasks not shown; none when there are none.
std::optional<gui::Div> approval_banner(const state::CodexViewState& view)
{
    // Adds up the requests themselves, not the tasks that have them. If the active task has 2 and
    // two others have 1 and 3, the banner says 4.
    uint64_t waiting = 0;
    for (const auto& [id, task] : view.threads)
        if (view.active_thread_id != id)
            waiting += task.pending_requests.size();
    if (waiting == 0)
        return std::nullopt;
    // The chained setters return a reference to a temporary div, so it is moved into the result
    // before the temporary ends with this statement.
    return std::move(
        gui::div()
            .id("codex-inactive-approval-banner")
            .role(gui::Role::Alert)
            .border_1()
            .border_color(rgb(palette::WARNING))
            .p(px(8))
            .text_xs()
            .text_color(rgb(palette::WARNING))
            .child(std::to_string(waiting) + " approval request(s) are waiting in another attached task."));
}

/// The remote server's working folder.
gui::Div remote_cwd_field(const SidebarFields& f)
{
    return std::move(
        gui::div()
            .id("codex-remote-cwd-field")
            .flex()
            .flex_col()
            .gap(px(4))
            .child(ui::components::section_label("REMOTE CWD"))
            .child(gui::kit::text_input(f.remote_cwd).id("codex-remote-cwd-input").h(px(32)))
            .child(gui::div()
                       .text_xs()
                       .text_color(rgb(palette::TEXT_MUTED))
                       .child(std::string(
                           "Absolute path on the remote host. Remote control is text-only; controller-local "
                           "files and attachments are disabled."))));
}

/// NEW TASK, then REFRESH and DEVICE LOGIN side by side.
void session_buttons(gui::Div& col, const SideCtx& c, bool ready, bool full)
{
    // NEW TASK needs a free place as well as a ready server; REFRESH and DEVICE LOGIN below add no
    // task and need only the server.
    gui::Div new_task = side_button("codex-new-task-sidebar", "NEW TASK", false, !ready || full);
    if (ready && !full)
        new_task.on_click(side_action(c,
            [weak = std::weak_ptr(c.control)](
                control::TaskControl& t, SidebarHost* h, gui::Window& w, gui::App& a) {
                // Control decides how the folder is to be found. A host with its own prompt takes
                // over the question; otherwise ask_workspace asks it. The changed callback goes
                // along because the one side_action makes runs right after this click, before any
                // answer.
                control::TaskControl::WorkspaceChoice choice = t.choose_workspace();
                if (choice.kind == control::TaskControl::WorkspaceChoice::Kind::Nothing)
                    return;
                if (h && h->workspace_prompt)
                    h->workspace_prompt(std::move(choice), w, a);
                else
                    ask_workspace(weak, std::move(choice), w, a, h ? h->changed : nullptr);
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
    // A sidebar too narrow for both labels puts DEVICE LOGIN under REFRESH.
    col.child(gui::div()
                  .flex()
                  .flex_row()
                  .flex_wrap()
                  .gap(px(5))
                  .child(std::move(refresh))
                  .child(std::move(login)));
}

/// The search of the stored tasks: its field, SEARCH and CLEAR, and what the search says.
gui::Div search_strip(const SideCtx& c, const state::CodexViewState& view, const SidebarFields& f, bool ready)
{
    // Two texts are at work here: what is typed in the field now and the query last submitted.
    // SEARCH depends on the typed text, the results on the submitted one, and CLEAR is enabled
    // while either exists, even if the server is not ready.
    const state::CodexTaskSearchState& search = view.task_search;
    const std::string typed = trim_copy(c.control->fields().task_search);
    const bool searching = !search.query.empty();
    const bool submit_off = !ready || search.loading || typed.empty();
    gui::Div submit = side_button(
        "codex-task-search-submit", search.loading ? "SEARCHING\u2026" : "SEARCH", false, submit_off);
    gui::Div clear = side_button("codex-task-search-clear", "CLEAR", false, typed.empty() && !searching);
    shared_width(submit);
    shared_width(clear);
    if (!submit_off)
        submit.on_click(side_action(
            c, [scroll = f.task_search_scroll](control::TaskControl& t, SidebarHost*, gui::App&) mutable {
                start_task_search(t, scroll);
            }));
    if (!typed.empty() || searching)
        clear.on_click(
            side_action(c, [](control::TaskControl& t, SidebarHost*, gui::App&) { t.clear_task_search(); }));
    gui::Div strip
        = gui::div()
              .id("codex-task-search-strip")
              .role(gui::Role::Search)
              .aria_label("Search persisted Codex tasks on the App Server")
              .flex()
              .flex_col()
              .gap(px(4))
              .child(gui::kit::text_input(f.task_search).id("codex-task-search-input").h(px(32)))
              .child(
                  gui::div().flex().flex_row().gap(px(4)).child(std::move(submit)).child(std::move(clear)));
    if (search.notice)
        strip.child(gui::div()
                        .id("codex-task-search-status")
                        .role(gui::Role::Status)
                        .text_xs()
                        .text_color(rgb(palette::WARNING))
                        .child(*search.notice));
    // Says that nothing matched only once a search has finished empty. A notice usually stands in
    // its place, since the empty result may then have another cause; the one starting with "TITLE
    // MATCHES ONLY" is shown together with this line.
    if (searching && !search.loading && search.results.empty()
        && (!search.notice || search.notice->starts_with("TITLE MATCHES ONLY")))
        strip.child(gui::div()
                        .id("codex-task-search-empty")
                        .role(gui::Role::Status)
                        .text_xs()
                        .text_color(rgb(palette::TEXT_MUTED))
                        .child(std::string("No stored tasks matched this query.")));
    return strip;
}

/// LOAD MORE of the search's results or of the stored tasks, while there are more.
std::optional<gui::Div> more_tasks_button(const SideCtx& c, const state::CodexViewState& view, bool ready)
{
    const state::CodexTaskSearchState& search = view.task_search;
    // Further pages belong to the submitted query, so editing the field turns paging of the
    // results off. With results for "parser", typing "parser x" disables the button, while "parser
    // " does not, because the text is trimmed first.
    const bool query_changed = trim_copy(c.control->fields().task_search) != search.query;
    const bool paging_off = !ready || search.loading || view.stored_tasks_loading;
    // While a search is shown, the button pages its results or is absent; it never falls back to
    // paging the stored tasks hidden behind the search.
    if (!search.query.empty()) {
        if (!search.has_more)
            return std::nullopt;
        const bool disabled = paging_off || query_changed;
        gui::Div more = side_button("codex-task-search-more", "LOAD MORE SEARCH RESULTS", false, disabled);
        if (!disabled)
            more.on_click(side_action(
                c, [](control::TaskControl& t, SidebarHost*, gui::App&) { t.load_more_task_search(); }));
        return more;
    }
    if (!view.stored_tasks_has_more)
        return std::nullopt;
    gui::Div more = side_button("codex-load-more-tasks",
        view.stored_tasks_loading ? "LOADING TASKS\u2026" : "LOAD MORE TASKS", false, paging_off);
    if (!paging_off)
        more.on_click(side_action(c, [](control::TaskControl& t, SidebarHost*, gui::App&) {
            // Looks at the live state again, because loading may have begun after this button was
            // drawn.
            state::CodexViewState& v = *t.servers();
            if (v.stored_tasks_loading)
                return;
            // Set before sending, so that a second click finds it set and returns. If the command
            // cannot be queued, the flag is taken back and a notice left for task_sidebar to show;
            // otherwise the button would stay at LOADING for a page nobody asked for.
            v.stored_tasks_loading = true;
            v.stored_tasks_notice.reset();
            if (!t.send({ runtime::CodexRuntimeCommand::LoadMoreTasks {} }, "load more stored tasks")) {
                v.stored_tasks_loading = false;
                v.stored_tasks_notice = "The next task page was not queued; retry is available";
            }
        }));
    return more;
}

} // namespace

// Draws the whole column from top to bottom. Without a host or its fields, the search strip and
// the remote folder input are left out and the task list has no tracked scrolling; the other parts
// are drawn as usual.
gui::AnyElement task_sidebar(std::shared_ptr<control::TaskControl> control, std::shared_ptr<SidebarHost> host,
    gui::EntityId owner, gui::Window& window, gui::App& app)
{
    SideCtx c { control, host, owner };
    const std::optional<gui::Entity<SidebarFields>> fields = host ? host->fields : std::nullopt;
    // Control owns the texts: a cleared search or a server switch shows up in the fields here.
    if (fields) {
        const SidebarFields& f = fields->read(app);
        // Writes to an input only when its text differs from control's, so an ordinary redraw
        // leaves it alone while the user types.
        auto keep = [&](gui::Entity<gui::kit::InputState> input, const std::string& wanted) {
            if (input.read(app).text() != wanted)
                input.update(app, [&](gui::kit::InputState& state, gui::Context<gui::kit::InputState>& icx) {
                    state.set_text(wanted, window, icx);
                });
        };
        keep(f.task_search, control->fields().task_search);
        keep(f.remote_cwd, control->fields().remote_cwd);
    }
    const state::CodexViewState& view = *control->servers();
    const bool ready = view.runtime_state == state::RuntimeState::Ready;
    // In these two states the sidebar offers SELECT CODEX and RESTART CODEX. Neither waits for a
    // ready server, since they are the way back to one.
    const bool recoverable = view.runtime_state == state::RuntimeState::IncompatibleCodex
        || view.runtime_state == state::RuntimeState::Failed;
    const bool full = capacity_full(*control);
    const bool searching = !view.task_search.query.empty();

    const bool local = control->servers().selected.is_local();
    gui::Div col = gui::div().id("codex-task-sidebar").flex().flex_col().gap(px(8)).size_full().min_h_0();
    col.child(gui::div().text_lg().text_color(rgb(palette::TEXT)).child(std::string("CODEX TASKS")));
    col.child(server_tabs(c));
    col.child(
        gui::div()
            .id("codex-runtime-status-chip")
            .role(gui::Role::Status)
            .text_xs()
            .text_color(rgb(ready ? READY : palette::WARNING))
            .child(upper(std::string(state::label(view.runtime_state))) + " \u00b7 " + view.status_text));
    if (std::optional<gui::Div> banner = approval_banner(view))
        col.child(std::move(*banner));
    if (recoverable) {
        gui::Div pick = side_button("codex-select-executable", "SELECT CODEX", false, false);
        // The host's own picker goes first and gets the window; pick_executable is the fallback.
        // It is given the weak pointer and a copy of the changed callback because the file dialog
        // outlasts this click.
        pick.on_click(side_action(c,
            [weak = std::weak_ptr(control)](
                control::TaskControl&, SidebarHost* h, gui::Window& w, gui::App& a) {
                if (h && h->executable_picker)
                    h->executable_picker(w, a);
                else
                    pick_executable(weak, a, h ? h->changed : nullptr);
            }));
        col.child(std::move(pick));
    }

    if (!local && fields)
        col.child(remote_cwd_field(fields->read(app)));
    session_buttons(col, c, ready, full);
    col.child(ui::components::section_label("ATTACHED " + std::to_string(view.controlled_thread_ids.size())
        + "/" + std::to_string(control::TASK_LIMIT)));
    col.child(attached_list(c, view, ready));
    col.child(ui::components::section_label("STORED TASKS"));
    // Among others, this shows the notice that the LOAD MORE TASKS handler leaves when its command
    // could not be queued.
    if (view.stored_tasks_notice)
        col.child(gui::div()
                      .id("codex-task-page-status")
                      .role(gui::Role::Status)
                      .text_xs()
                      .text_color(rgb(palette::WARNING))
                      .child(*view.stored_tasks_notice));

    if (fields)
        col.child(search_strip(c, view, fields->read(app), ready));
    // Results and stored tasks have a handle each, so clearing a search returns to the place where
    // the stored list was left. A new search resets only the results' handle.
    std::optional<gui::ScrollHandle> scroll;
    if (fields)
        scroll = searching ? fields->read(app).task_search_scroll : fields->read(app).task_list_scroll;
    col.child(stored_list(c, view, ready, full, scroll));
    if (std::optional<gui::Div> more = more_tasks_button(c, view, ready))
        col.child(std::move(*more));
    if (recoverable) {
        gui::Div restart = side_button("codex-restart", "RESTART CODEX", false, false);
        restart.on_click(side_action(c, [](control::TaskControl& t, SidebarHost*, gui::App&) {
            (void)t.send({ runtime::CodexRuntimeCommand::Restart {} }, "restart Codex");
        }));
        col.child(std::move(restart));
    }
    return col;
}

// Creates the two inputs and the handlers that carry their text to control. The handlers reach
// control through the weak pointer in the fields, so inputs that outlive it do nothing.
gui::Entity<SidebarFields> make_sidebar_fields(
    std::shared_ptr<control::TaskControl> control, gui::EntityId owner, gui::Window& window, gui::App& app)
{
    using gui::kit::InputEvent;
    using gui::kit::InputState;
    return app.new_entity<SidebarFields>([&](gui::Context<SidebarFields>& cx) {
        SidebarFields f {
            .control = control,
            .owner = owner,
            .task_search = cx.new_entity<InputState>([&](gui::Context<InputState>& icx) {
                return InputState::single_line(window, icx).placeholder("Search stored Codex tasks");
            }),
            .remote_cwd = cx.new_entity<InputState>([&](gui::Context<InputState>& icx) {
                return InputState::single_line(window, icx)
                    .placeholder("Absolute working directory on remote server");
            }),
            .task_list_scroll = {},
            .task_search_scroll = {},
            .subscriptions = {},
        };
        f.subscriptions.push_back(cx.subscribe<InputEvent>(f.task_search,
            [](SidebarFields& self, gui::Entity<InputState> input, const InputEvent& event,
                gui::Context<SidebarFields>& scx) {
                auto locked = self.control.lock();
                if (!locked)
                    return;
                if (event.kind == InputEvent::Kind::Change) {
                    const std::string& now = input.read(scx).text();
                    // A change to the text control already has, such as one task_sidebar has just
                    // written into the input, stops here, so it neither counts as a new edit nor
                    // asks for another redraw.
                    if (now == locked->fields().task_search)
                        return;
                    // Control has to learn of the new text before the next draw; otherwise
                    // task_sidebar would see a difference and put the old text back over what was
                    // typed.
                    locked->task_search_changed(now);
                } else if (event.is_plain_enter()) {
                    // Enter does not look at whether the SEARCH button is enabled; search_tasks
                    // decides, and the list scrolls to the top only if a search began.
                    start_task_search(*locked, self.task_search_scroll);
                } else {
                    return;
                }
                // Goes to the view that draws the sidebar, not to this fields entity, because the
                // buttons' enabled states depend on the typed text.
                static_cast<gui::App&>(scx).notify(self.owner);
            }));
        f.subscriptions.push_back(cx.subscribe<InputEvent>(f.remote_cwd,
            [](SidebarFields& self, gui::Entity<InputState> input, const InputEvent& event,
                gui::Context<SidebarFields>& scx) {
                auto locked = self.control.lock();
                if (!locked || event.kind != InputEvent::Kind::Change)
                    return;
                // Stored at once for the same reason as the search text: the next draw writes
                // control's copy back into any input that differs.
                locked->fields().remote_cwd = input.read(scx).text();
                static_cast<gui::App&>(scx).notify(self.owner);
            }));
        return f;
    });
}

// Finds the folder for a new task, either straight from the system's folder picker or by first
// offering the last workspace; any other kind does nothing. It returns before the user has
// answered, so everything the later steps need is captured by value.
void ask_workspace(std::weak_ptr<control::TaskControl> control, control::TaskControl::WorkspaceChoice choice,
    gui::Window& window, gui::App& app, std::function<void(gui::App&)> changed)
{
    using Kind = control::TaskControl::WorkspaceChoice::Kind;
    // Shared by the direct path and by CHOOSE ANOTHER. The prompt's coroutine takes its own copy,
    // because this local is gone by the time the prompt is answered.
    auto pick_folder = [control, changed](gui::App& a) {
        gui::PathPromptOptions options;
        options.files = false;
        options.directories = true;
        options.multiple = false;
        options.prompt = "Choose a workspace for the new Codex task";
        auto picked = a.prompt_for_paths(std::move(options));
        a.spawn([control, changed, picked = std::move(picked)](gui::AsyncApp async) mutable -> gui::Task<> {
             auto answer = co_await std::move(picked);
             std::optional<std::string> folder;
             // A failed picker is not reported; it starts nothing, like a cancelled one.
             if (answer && *answer && !(*answer)->empty())
                 folder = (*answer)->front().string();
             (void)async.update([&](gui::App& later) {
                 // Locked only now, since control may have gone away while the dialog was open;
                 // holding it strongly across the wait would keep it alive until the user
                 // answered.
                 auto locked = control.lock();
                 if (!locked)
                     return;
                 if (folder)
                     locked->start_task_in(*folder);
                 // Called after a cancelled picker as well, when no task was started.
                 if (changed)
                     changed(later);
             });
         }).detach();
    };
    if (choice.kind == Kind::PickFolder) {
        pick_folder(app);
        return;
    }
    if (choice.kind != Kind::OfferLastWorkspace)
        return;
    // The folder is kept unaltered for start_task_in. Only the text of the prompt goes through
    // utf8_lossy, so a path that is not valid UTF-8 can be displayed without changing the folder
    // used.
    std::string folder = choice.last_workspace;
    auto asked = gui::kit::prompt(window, app, gui::kit::PromptLevel::Info, "New Codex task",
        "Use the last workspace?\n" + platform::encoding::utf8_lossy(folder),
        { "USE LAST WORKSPACE", "CHOOSE ANOTHER", "CANCEL" });
    app.spawn([control, changed, folder, pick_folder, asked = std::move(asked)](
                  gui::AsyncApp async) mutable -> gui::Task<> {
           const size_t chosen = co_await std::move(asked);
           (void)async.update([&](gui::App& later) {
               auto locked = control.lock();
               if (!locked)
                   return;
               // The number is the place in the list of prompt buttons: 0 uses the last workspace,
               // 1 opens the picker and 2, CANCEL, falls through with nothing done and no
               // callback.
               if (chosen == 0) {
                   locked->start_task_in(folder);
                   if (changed)
                       changed(later);
               } else if (chosen == 1) {
                   // The changed callback is not called here, because pick_folder calls it once
                   // the second answer is in.
                   pick_folder(later);
               }
           });
       })
        .detach();
}

// Asks for a single file and gives the answer to control. Like ask_workspace, it returns at once,
// and the work ends quietly if control is gone when the answer comes.
void pick_executable(
    std::weak_ptr<control::TaskControl> control, gui::App& app, std::function<void(gui::App&)> changed)
{
    gui::PathPromptOptions options;
    options.files = true;
    options.directories = false;
    options.multiple = false;
    options.prompt = "Select the direct Codex 0.149.1 executable";
    auto picked = app.prompt_for_paths(std::move(options));
    app.spawn([control, changed, picked = std::move(picked)](gui::AsyncApp async) mutable -> gui::Task<> {
           auto answer = co_await std::move(picked);
           std::optional<std::string> path;
           if (answer && *answer && !(*answer)->empty())
               path = (*answer)->front().string();
           (void)async.update([&](gui::App& later) {
               auto locked = control.lock();
               if (!locked)
                   return;
               // Called even when no file was picked, with an empty optional, so control also
               // hears of a cancelled or failed dialog. This differs from ask_workspace, which
               // calls control only when it has a folder.
               locked->choose_executable(path);
               if (changed)
                   changed(later);
           });
       })
        .detach();
}

} // namespace codex::view
