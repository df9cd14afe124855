// The discovery overlays in the main window: the controller from the discovery library, the host it acts
// through (this window's focus, modes, chat, Codex, Velk and the room), the three discovery fields, the
// snapshots the palette and the attention center read, and the two overlays' frames. The controller and
// the views live in their own library; this file only hosts and wires them.
#include "app/actions.hpp"
#include "app/desktop_app.hpp"

#include "chat/app/chat_desk.hpp"
#include "codex/control/control.hpp"
#include "codex/control/room_link.hpp"
#include "codex/view/summaries.hpp"
#include "discovery/desktop_discovery/text.hpp"
#include "discovery/discovery_view/overlays.hpp"
#include "gui/kit/notification.hpp"
#include "gui/platform/window.hpp"
#include "platform/siphash.hpp"
#include "shell/keys.hpp"
#include "velk/actions.hpp"
#include "velk/runtime.hpp"
#include "velk/view/chat_source.hpp"

#include <algorithm>
#include <map>

namespace app {

using Cx = gui::Context<DesktopApp>;
namespace dd = desktop_discovery;

namespace {

// The Velk source's state; none when no feature offers the source.
const velk::product::VelkProductState* velk_product(
    const gui::Entity<chat_view::ChatView>& view, const gui::App& app)
{
    // The view is dereferenced at once, so callers check `chat_view()` first. The pointer leads
    // into the panel's own state: read from it straight away and do not keep it across an update.
    const auto* panel = velk::view::panel_of(view.read(app).source_view(ChatSource::Velk));
    return panel ? &panel->read(app).product() : nullptr;
}

ChatSource chat_source_of(StageSource source)
{
    switch (source) {
    case StageSource::Native:
        return ChatSource::Native;
    case StageSource::Codex:
        return ChatSource::Codex;
    case StageSource::Velk:
        return ChatSource::Velk;
    }
    // Reached just for a value outside the enumeration, which then counts as Native.
    return ChatSource::Native;
}

// An id that is not an integer is taken to be a string and dereferenced without a test. The
// integer 42 becomes "42"; a string id comes back as it is.
std::string request_id_text(const codex::protocol::RequestId& id)
{
    if (const int64_t* number = id.as_integer())
        return std::to_string(*number);
    return *id.as_string();
}

// Flattens one server's state into what the attention queue needs: each thread becomes a task with
// its unread count and the heading of each pending request. Request ids are sorted as text, so
// "10" comes before "9"; the order is steady rather than numeric.
AttentionSnapshot::CodexServer codex_server(const codex::state::CodexViewState& view)
{
    AttentionSnapshot::CodexServer server;
    server.status_message = view.status_text;
    // The state is converted by value, not by name. The two enumerations must therefore keep their
    // values in step: a state inserted in one alone would shift the meaning of those after it. The
    // Velk runtime state in `attention_snapshot` is carried over in the same way.
    server.runtime = CodexRuntimePhase(view.runtime_state);
    for (const auto& [id, thread] : view.threads) {
        AttentionSnapshot::Task task { id, thread.title, {}, thread.unread_count };
        for (const auto& [request_id, request] : thread.pending_requests)
            task.requests.push_back(
                { request_id_text(request_id), codex::view::approval_copy(request).heading });
        // The requests of one task come in a stable order whatever the hash map's.
        std::sort(task.requests.begin(), task.requests.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
        server.tasks.emplace(id, std::move(task));
    }
    return server;
}

std::string codex_not_ready_notice(codex::state::RuntimeState runtime)
{
    return "The Codex task cannot open until Codex is ready (now: "
        + std::string(codex::state::label(runtime)) + ").";
}

PaletteSnapshot::TaskSummary task_summary(const codex::protocol::PersistedThreadSummary& thread)
{
    // Filled by position, so the order here has to follow the order of the fields in
    // `TaskSummary`; note the two times standing side by side at the end.
    return { thread.id, thread.name, thread.preview, thread.cwd, thread.recency_at, thread.updated_at };
}

} // namespace

/// What the discovery controller asks of this window. Calls come while `with_discovery` has bound the
/// window and the context they act on; a call outside that finds neither and does nothing.
struct DesktopApp::DiscoveryLink final : DiscoveryHost {
    DesktopApp& owner;
    gui::WindowId window_id;
    // Set and cleared as a pair by `with_discovery`. They point at objects that belong to the
    // current call, which is why they are put back when it ends.
    gui::Window* window = nullptr;
    Cx* cx = nullptr;
    /// The focus handles the controller was given, by id.
    std::map<gui::FocusId, gui::WeakFocusHandle> handles;

    DiscoveryLink(DesktopApp& owner, gui::Window& window)
        : owner(owner)
        , window_id(window.id())
    {
    }

    bool bound() const { return window && cx; }

    // The controller deals in ids alone; this records which handle an id stands for, so `focus`
    // and `discovery_focus_handle` can find it again. The stored handle is weak, so the map keeps
    // no control alive, and naming the same handle twice just renews its entry.
    FocusRef name(const gui::FocusHandle& handle)
    {
        handles[handle.id()] = handle.downgrade();
        return FocusRef { handle.id() };
    }

    // Null until `ensure_discovery` has made the three fields. A measurement run does not make
    // them, so there the field calls below fall through: reads give an empty string and writes do
    // nothing.
    gui::Entity<gui::kit::InputState>* field(DiscoveryField which) const
    {
        if (!owner.discovery_fields)
            return nullptr;
        switch (which) {
        case DiscoveryField::Find:
            return &owner.discovery_fields->find;
        case DiscoveryField::GlobalSearch:
            return &owner.discovery_fields->global_search;
        case DiscoveryField::SettingsSearch:
            return &owner.discovery_fields->settings_search;
        }
        return nullptr;
    }

    // Reading needs a context but no window, so this tests `cx` alone. Null covers three cases
    // alike: no chat view, no bound context, and no Velk panel in the view.
    const velk::product::VelkProductState* velk() const
    {
        if (!owner.chat_view() || !cx)
            return nullptr;
        const auto* panel = velk::view::panel_of(owner.chat_view()->read(*cx).source_view(ChatSource::Velk));
        return panel ? &panel->read(*cx).product() : nullptr;
    }

    // Runs `f` inside the panel's own update and then redraws the panel, whether or not `f`
    // changed anything. It does nothing when the chat view or the panel is absent; it does not
    // make them, in contrast to `with_chat_desk`.
    template <class F> void with_velk_panel(F&& f)
    {
        if (!owner.chat_view() || !bound())
            return;
        const auto* entity = velk::view::panel_of(owner.chat_view()->read(*cx).source_view(ChatSource::Velk));
        if (!entity)
            return;
        entity->update(*cx, [&](velk::view::VelkPanel& panel, gui::Context<velk::view::VelkPanel>& pcx) {
            f(panel, pcx);
            pcx.notify();
        });
    }

    template <class F> void with_chat_desk(F&& f)
    {
        if (!bound())
            return;
        // A palette command can come before the chat has ever been shown, so the view is asked for
        // first. The work then runs inside the view's update and ends with a notify, so that the
        // chat redraws with the change.
        owner.ensure_chat_view(*window, *cx);
        owner.chat_view()->update(
            *cx, [&](chat_view::ChatView& view, gui::Context<chat_view::ChatView>& vcx) {
                f(view.desk());
                vcx.notify();
            });
    }

    void repaint() override
    {
        if (cx)
            cx->notify();
    }
    bool measurement_run_active() const override { return owner.measurement; }

    std::optional<FocusRef> focused() const override
    {
        if (!bound())
            return std::nullopt;
        auto handle = window->focused(*cx);
        if (!handle)
            return std::nullopt;
        // The method is const for the controller, yet naming a handle writes to the map, hence the
        // cast. The link is created as a non-const object in `ensure_discovery`, so writing
        // through it is allowed.
        return const_cast<DiscoveryLink*>(this)->name(*handle);
    }
    FocusRef main_focus() const override
    {
        return const_cast<DiscoveryLink*>(this)->name(owner.focus_handle);
    }
    void focus(FocusRef ref) override
    {
        if (!window)
            return;
        // An id that was not recorded, or whose control has gone since, leaves the focus where it
        // is.
        if (auto found = handles.find(ref.id); found != handles.end())
            if (auto handle = found->second.upgrade())
                handle->focus(*window);
    }
    void focus_chat_composer() override
    {
        if (bound())
            if (chat_view::ChatMode* chat = owner.chat())
                chat->give_composer_focus(*window, *cx);
    }
    void focus_field(DiscoveryField which) override
    {
        if (auto* entity = field(which); entity && bound())
            entity->read(*cx).focus_handle().focus(*window);
    }
    bool collaboration_or_popover_open() const override
    {
        // Without a bound context the room cannot be reached and counts as closed; the two popover
        // flags are read either way.
        std::shared_ptr<codex::control::RoomLink> room = cx ? owner.room_link(*cx) : nullptr;
        return (room && room->state().popup_open) || owner.system_status_open || owner.desktop_version_open;
    }
    // `keep` names the overlay that is about to open. With `SystemStatus`, for example, that
    // popover stays while the version popover and the settings are closed. The two flags are
    // cleared even outside a binding, but the window's parts and the settings modal need the
    // window and context and are passed over without them.
    void close_host_overlays(TopLevelOverlay keep) override
    {
        ++owner.overlay_epoch;
        ++owner.utility_popover_generation;
        // Only tooltips that the coordinator would still let show are marked dismissed; the state
        // of the others is left alone.
        for (const auto& [id, state] : owner.tooltip_entries())
            if (owner.tooltip_coordinator.may_show(id, *state))
                state->runtime().dismissed = true;
        if (keep != TopLevelOverlay::SystemStatus)
            owner.system_status_open = false;
        if (keep != TopLevelOverlay::DesktopVersion)
            owner.desktop_version_open = false;
        if (bound())
            owner.each_part(*cx, [&](registry::MainPart& part) { part.overlay_opening(keep, *window, *cx); });
        if (keep != TopLevelOverlay::Settings && bound())
            owner.settings_modal.close(false, *window, *cx);
        repaint();
    }

    // The fields are made with the frame; the controller only learns that they exist.
    void create_field(DiscoveryField, std::string_view) override { }
    std::string field_text(DiscoveryField which) const override
    {
        // A missing field and an empty one both read as an empty string, so the controller cannot
        // tell them apart from this answer.
        auto* entity = field(which);
        return entity && cx ? entity->read(*cx).text() : std::string();
    }
    void set_field_text(DiscoveryField which, std::string_view text) override
    {
        auto* entity = field(which);
        if (!entity || !bound())
            return;
        // The text is set inside the field's own update. A change event that comes of it re-enters
        // through `with_discovery`, which is built to nest.
        entity->update(*cx, [&](gui::kit::InputState& input, gui::Context<gui::kit::InputState>& icx) {
            input.set_text(std::string(text), *window, icx);
        });
    }

    void schedule(std::chrono::milliseconds delay, std::function<void(DiscoveryDesk&)> task) override
    {
        if (!cx)
            return;
        // The window and context bound now will be gone when the delay ends, so only the window's
        // id is carried over, and `with_discovery` makes a new binding for the task. If the entity
        // or the window has gone by then, the task is dropped. Being detached, it cannot be
        // cancelled from here: a task that may have become stale has to check that itself.
        cx->spawn([delay, task = std::move(task), id = window_id](
                      gui::WeakEntity<DesktopApp> weak, gui::AsyncApp async) -> gui::Task<> {
              co_await async.background_executor().timer(delay);
              (void)weak.update(async, [&](DesktopApp& self, Cx& scx) {
                  if (gui::Window* shown = scx.window(id))
                      self.with_discovery(*shown, scx, task);
              });
          }).detach();
    }

    DesktopMode mode() const override { return owner.mode; }
    void set_mode(DesktopMode target) override
    {
        // Asking for the mode already shown does nothing, so the work of a mode switch is not
        // repeated.
        if (bound() && target != owner.mode)
            owner.set_mode(target, *window, *cx);
    }
    void set_chat_source(StageSource source) override
    {
        if (!bound())
            return;
        // Choosing Codex starts it, as showing its source does.
        if (chat_view::ChatMode* chat = owner.chat())
            chat->set_source(chat_source_of(source), *cx);
    }
    // Unlike the rail, a discovery overlay writes no log line when it switches the view.
    void set_workbench_view(WorkbenchView panel) override
    {
        owner.workbench_view = panel;
        repaint();
    }
    NavigationDensity navigation_density() const override { return owner.navigation_density; }
    void set_navigation_density(NavigationDensity density) override
    {
        if (bound())
            owner.set_navigation_density(density, *window, *cx);
    }

    void select_native_chat(std::string_view id) override
    {
        with_chat_desk([&](ChatDesk& desk) { desk.select_native_chat(id); });
    }
    void new_chat() override
    {
        with_chat_desk([](ChatDesk& desk) { desk.new_chat(); });
    }
    void retry_chat() override
    {
        with_chat_desk([](ChatDesk& desk) { desk.retry_chat(); });
    }
    bool label_names_server(std::string_view label) const override
    {
        return owner.codex().control && owner.codex().control->parse_server_label(label).has_value();
    }
    // True means the selection really took: the label was understood and, after the request, the
    // selected server is the one it names. The comparison is needed because `select_server` gives
    // no answer that is used here.
    bool select_codex_server(std::string_view label) override
    {
        if (!owner.codex().control)
            return false;
        auto id = owner.codex().control->parse_server_label(label);
        if (!id)
            return false;
        owner.codex().control->select_server(*id);
        return owner.codex().control->servers().selected == *id;
    }
    bool codex_task_is_controlled(std::string_view thread) const override
    {
        return owner.codex().control && owner.codex().control->servers()->is_controlled(thread);
    }
    void select_codex_task(std::string_view thread) override
    {
        if (owner.codex().control)
            owner.codex().control->select_task(std::string(thread));
    }
    void mirror_codex_task(std::string_view thread) override
    {
        // The readiness test reads the runtime state behind `servers()`, so a server has to be
        // selected before its task is mirrored. The notice needs a window and is left out when
        // none is bound, but the mirror is refused in both cases.
        if (!owner.codex().control)
            return;
        // A mirror opens only on a ready server; say so rather than leave the user at an empty stage.
        auto runtime = owner.codex().control->servers()->runtime_state;
        if (runtime != codex::state::RuntimeState::Ready) {
            if (bound())
                gui::kit::push_notification(
                    *window, *cx, { gui::SharedString(codex_not_ready_notice(runtime)), {}, {} });
            return;
        }
        owner.codex().control->mirror_task(std::string(thread));
    }
    void restart_codex() override
    {
        if (owner.codex().control)
            (void)owner.codex().control->send(
                { codex::runtime::CodexRuntimeCommand::Restart {} }, "restart Codex");
        repaint();
    }
    void resume_velk_session(std::string_view) override
    {
        with_velk_panel([](velk::view::VelkPanel& panel, auto&) { velk::actions::report(panel.product()); });
    }
    // The Velk stage keeps its input-mode flag to itself; a retry starts the runtime.
    void clear_velk_input_mode() override { }
    void start_velk_runtime() override
    {
        with_velk_panel([](velk::view::VelkPanel& panel, auto& pcx) { panel.start_runtime(pcx); });
    }
    bool collaboration_available() const override
    {
        std::shared_ptr<codex::control::RoomLink> room = cx ? owner.room_link(*cx) : nullptr;
        return room && room->has_runtime();
    }
    void open_collaboration_popup() override
    {
        if (bound())
            owner.open_collaboration_popup(*window, *cx);
    }
    void open_settings(std::optional<FocusRef> restore) override
    {
        if (!bound())
            return;
        // The modal is opened first and its focus target replaced afterwards. If `restore` is
        // empty or its control has gone, the replacement is skipped and the modal keeps the target
        // it had on opening.
        owner.open_settings(*window, *cx);
        if (auto handle = owner.discovery_focus_handle(restore))
            owner.settings_modal.set_restore_focus(*handle);
    }

    PaletteSnapshot palette_snapshot() const override
    {
        return cx ? owner.palette_snapshot(*cx) : PaletteSnapshot {};
    }
    // This is the text in the sidebar's field, while `codex_task_search_query` below gives the
    // query held in the server state; the two can differ. Nullopt means there is no Codex control,
    // an empty string an empty field.
    std::optional<std::string> codex_task_search_field() const override
    {
        if (!owner.codex().control)
            return std::nullopt;
        return owner.codex().control->fields().task_search;
    }
    void set_codex_task_search_field(std::string_view text) override
    {
        if (owner.codex().control)
            owner.codex().control->task_search_changed(std::string(text));
    }
    std::string codex_task_search_query() const override
    {
        return owner.codex().control ? owner.codex().control->servers()->task_search.query : std::string();
    }
    void search_codex_tasks() override
    {
        if (owner.codex().control)
            owner.codex().control->search_tasks();
        repaint();
    }
    void clear_codex_task_search() override
    {
        if (owner.codex().control)
            owner.codex().control->clear_task_search();
        repaint();
    }
    // The Velk sidebar's search field edits the session query as it is typed, so the query stands for
    // the field's text.
    std::optional<std::string> velk_session_search_field() const override
    {
        auto* state = velk();
        return state ? std::optional<std::string>(state->session_search_query) : std::nullopt;
    }
    void set_velk_session_search_field(std::string_view text) override { set_velk_session_query(text); }
    std::string velk_session_query() const override
    {
        auto* state = velk();
        return state ? state->session_search_query : std::string();
    }
    void set_velk_session_query(std::string_view query) override
    {
        // The action runs while the product still holds the earlier query. Storing the text after
        // it makes sure that the query ends up equal to what was passed in, which the getters
        // above rely on.
        with_velk_panel([&](velk::view::VelkPanel& panel, auto&) {
            velk::actions::search_text_changed(panel.product(), query);
            panel.product().session_search_query = std::string(query);
        });
    }
    void search_velk_sessions() override
    {
        with_velk_panel([](velk::view::VelkPanel& panel, auto&) {
            velk::actions::search_sessions(panel.product(), panel.product().session_search_query);
        });
    }
    void scroll_palette_to(size_t row) override { owner.palette_scroll.scroll_to_item(row); }

    std::optional<std::pair<dd::FindSurface, std::optional<std::string>>> active_find_surface() const override
    {
        return cx ? owner.active_find_surface(*cx) : std::nullopt;
    }
    std::vector<dd::FindTextRow> local_find_rows(dd::FindSurface surface) override
    {
        return cx ? owner.local_find_rows(surface, *cx) : std::vector<dd::FindTextRow> {};
    }
    void jump_to_key(dd::FindSurface surface, std::string_view key) override
    {
        if (cx)
            owner.jump_to_find_key(surface, key, *cx);
    }
    CodexMirror codex_mirror() const override { return owner.codex_mirror(); }
    std::string codex_mirror_search_field() const override
    {
        return owner.codex().control ? owner.codex().control->fields().mirror_search : std::string();
    }
    void set_codex_mirror_search_field(std::string_view text) override
    {
        if (owner.codex().control)
            owner.codex().control->mirror_search_changed(std::string(text));
    }
    void end_codex_mirror_search() override
    {
        if (cx)
            owner.end_codex_mirror_search(*cx);
    }
    std::optional<uint64_t> search_codex_mirror() override { return owner.search_codex_mirror(); }
    void load_more_codex_mirror() override { owner.load_more_codex_mirror(); }
    void show_codex_mirror_occurrence(size_t occurrence) override
    {
        if (cx)
            owner.show_codex_mirror_occurrence(occurrence, *cx);
    }
    void scroll_settings_to(size_t page_position) override
    {
        owner.settings_scroll.scroll_to_child(page_position);
    }
};

// Before the link exists the id is returned without being recorded. Such a reference is still
// valid to compare, but `discovery_focus_handle` will not find a handle for it until it has been
// named through the link.
FocusRef DesktopApp::discovery_focus_ref(const gui::FocusHandle& handle)
{
    return discovery_link ? discovery_link->name(handle) : FocusRef { handle.id() };
}

// Gives nullopt when there is no reference, when its id was not recorded, and when the control
// behind it no longer exists. Callers treat the three alike and leave the focus target unchanged.
std::optional<gui::FocusHandle> DesktopApp::discovery_focus_handle(std::optional<FocusRef> ref) const
{
    if (!ref || !discovery_link)
        return std::nullopt;
    auto found = discovery_link->handles.find(ref->id);
    if (found == discovery_link->handles.end())
        return std::nullopt;
    return found->second.upgrade();
}

// Works in two stages. The link and the desk are made on any first call, the link first because
// the desk is given a reference to it. The fields follow unless this is a measurement run. Once
// they exist a further call costs two tests, so callers may use it freely.
void DesktopApp::ensure_discovery(gui::Window& window, Cx& cx)
{
    if (!discovery_link) {
        discovery_link = std::make_shared<DiscoveryLink>(*this, window);
        discovery = std::make_unique<DiscoveryDesk>(*discovery_link);
    }
    if (measurement || discovery_fields)
        return;
    using gui::kit::InputState;
    // Builds one field and ties its events to the controller, with `which` telling the controller
    // whose event it is. A change and Enter are passed on, Enter together with its Shift state;
    // other events are ignored.
    auto make = [&](DiscoveryField which) {
        auto entity = cx.new_entity<InputState>([&](gui::Context<InputState>& icx) {
            return InputState::single_line(window, icx)
                .placeholder(gui::SharedString(std::string(placeholder(which))));
        });
        discovery_subscriptions.push_back(cx.subscribe_in<gui::kit::InputEvent>(entity, window,
            [which](DesktopApp& self, gui::Entity<InputState>, const gui::kit::InputEvent& event,
                gui::Window& w, Cx& vcx) {
                if (event.kind == gui::kit::InputEvent::Kind::Change)
                    self.with_discovery(
                        w, vcx, [which](DiscoveryDesk& desk) { desk.field_text_changed(which); });
                else if (event.kind == gui::kit::InputEvent::Kind::PressEnter)
                    self.with_discovery(w, vcx, [which, shift = event.shift](DiscoveryDesk& desk) {
                        desk.field_enter(which, shift);
                    });
            }));
        return entity;
    };
    auto find = make(DiscoveryField::Find);
    auto global_search = make(DiscoveryField::GlobalSearch);
    auto settings_search = make(DiscoveryField::SettingsSearch);
    // The palette has no focus handle of its own: focusing it means focusing the global search
    // field, so typing goes there at once.
    gui::FocusHandle palette_focus = global_search.read(cx).focus_handle();
    // Must be assigned before the call below. `with_discovery` calls `ensure_discovery` again, and
    // with the fields still unset that call would build three more and come back here without end.
    discovery_fields = DiscoveryFields { find, global_search, settings_search, palette_focus };
    with_discovery(window, cx, [](DiscoveryDesk& desk) { desk.initialize_desktop_discovery(); });
}

// The way into the controller: it binds the window and context, runs `body` at once and puts the
// former pair back. After the outermost call that pair is null again. With A bound and B nested
// inside it, the link acts on B during the inner call and on A again after it.
void DesktopApp::with_discovery(gui::Window& window, Cx& cx, const std::function<void(DiscoveryDesk&)>& body)
{
    ensure_discovery(window, cx);
    DiscoveryLink& link = *discovery_link;
    // Nested calls (a field's change while the controller runs) keep the outer binding.
    gui::Window* outer_window = std::exchange(link.window, &window);
    Cx* outer_cx = std::exchange(link.cx, &cx);
    body(*discovery);
    link.window = outer_window;
    link.cx = outer_cx;
}

void DesktopApp::ensure_chat_view(gui::Window& window, Cx& cx)
{
    if (chat_view::ChatMode* chat = this->chat())
        chat->ensure_view(window, cx);
}

// Gathers the palette's sources. Chat, Velk and Codex are independent: a source that is absent
// leaves its fields at their defaults and does not hold back the others.
PaletteSnapshot DesktopApp::palette_snapshot(const gui::App& app) const
{
    PaletteSnapshot snapshot;
    if (chat_view()) {
        const ChatDesk& desk = chat_view()->read(app).desk();
        // Engaging the optional tells "a chat with no conversations" apart from "no chat": the
        // first gives an empty list, the second leaves `conversations` unset.
        if (desk.chat) {
            // Views, not copies: the snapshot is ranked before the store can change.
            snapshot.conversations.emplace();
            snapshot.conversations->reserve(desk.chat->store.conversations.size());
            for (const auto& conversation : desk.chat->store.conversations)
                snapshot.conversations->push_back(
                    { conversation.id, conversation.title, conversation.updated_at_ms });
        }
        if (const velk::product::VelkProductState* velk_state = velk_product(*chat_view(), app)) {
            const auto& velk = *velk_state;
            for (const auto& session : velk.sessions)
                snapshot.velk_sessions.push_back({ session.id, session.subtitle, session.last_activity });
            snapshot.velk_query = velk.session_search_query;
        }
    }
    if (codex().control) {
        const auto& servers = codex().control->servers();
        // The palette reads the one view that dereferencing `servers` yields, whereas
        // `attention_snapshot` goes through the local and the remote server separately.
        const codex::state::CodexViewState& view = *servers;
        snapshot.codex_server_label = servers.selected.display();
        snapshot.codex_search_query = view.task_search.query;
        for (const auto& result : view.task_search.results)
            snapshot.codex_search_results.push_back(task_summary(result.thread));
        // Controlled tasks come first and stored ones after them: controlled [a] and stored [b, c]
        // give [a, b, c]. Nothing is merged here, so an id in both lists stands in the result
        // twice.
        snapshot.codex_task_list = view.controlled_thread_ids;
        snapshot.codex_task_list.insert(
            snapshot.codex_task_list.end(), view.stored_task_ids.begin(), view.stored_task_ids.end());
        for (const auto& [id, summary] : view.stored_tasks)
            snapshot.codex_summaries.emplace(id, task_summary(summary));
        // Titles that are blank or all spaces are left out, so a missing entry tells the reader to
        // fall back on something else rather than show an empty row.
        for (const auto& [id, thread] : view.threads)
            if (dd::has_non_space(thread.title))
                snapshot.codex_thread_titles.emplace(id, thread.title);
    }
    snapshot.density = navigation_density;
    snapshot.measurement_run = measurement;
    std::shared_ptr<codex::control::RoomLink> link = room_link(app);
    snapshot.collaboration_available = link && link->has_runtime();
    snapshot.find_shortcut = std::string(keys::label("Ctrl+F"));
    snapshot.density_shortcut = std::string(keys::label("Ctrl+B"));
    snapshot.settings_shortcut = std::string(keys::label("Ctrl+,"));
    return snapshot;
}

// Copies what the queue is built from. It is called on a cache miss in `attention_items`; on other
// frames `attention_fingerprint` walks the same sources without copying them. A field added here
// and not there would leave a kept queue standing after that field changes.
AttentionSnapshot DesktopApp::attention_snapshot(const gui::App& app) const
{
    AttentionSnapshot snapshot;
    if (chat_view()) {
        const ChatDesk& desk = chat_view()->read(app).desk();
        if (desk.chat) {
            AttentionSnapshot::NativeChat native;
            native.active_id = desk.chat->store.active_id;
            for (const auto& conversation : desk.chat->store.conversations)
                native.conversations.push_back({ conversation.id, conversation.title,
                    conversation.messages.size(), conversation.updated_at_ms });
            // The chat keeps no retryable flag with its failures, so they raise no item.
            snapshot.native = std::move(native);
        }
        if (const velk::product::VelkProductState* velk_state = velk_product(*chat_view(), app)) {
            const auto& velk = *velk_state;
            snapshot.velk_active_session = velk.active_session_id;
            for (const auto& session : velk.sessions)
                snapshot.velk_sessions.push_back({ session.id, session.last_activity });
            // The approvals carry no session here, so each is filed under the active one, or under
            // an empty string when no session is active.
            for (const auto& [key, card] : velk.approvals)
                snapshot.velk_approvals.emplace(key,
                    AttentionSnapshot::VelkApproval { card.id, velk.active_session_id.value_or(std::string()),
                        card.operation, card.scope });
            snapshot.velk_runtime = VelkRuntimePhase(velk.runtime_state);
            snapshot.velk_runtime_absent = !velk::runtime::IN_THIS_BUILD;
            snapshot.velk_status = velk.status_text;
            snapshot.velk_last_error = velk.error_text;
        }
    }
    if (codex().control) {
        const auto& servers = codex().control->servers();
        snapshot.local = codex_server(servers.local);
        // This is the profile the settings name, while `snapshot.remote` below is the state of a
        // remote server that exists. A configured profile without any server state gives the id
        // alone.
        if (const auto& remote = codex().control->settings().remote)
            snapshot.remote_profile_id = remote->profile.id;
        if (servers.remote) {
            snapshot.remote = codex_server(servers.remote->second);
            // `codex_server` knows nothing of profiles, so the id is added after it has built the
            // remote entry; the local entry keeps the default.
            snapshot.remote->profile_id = servers.remote->first;
        }
    }
    if (std::shared_ptr<codex::control::RoomLink> link = room_link(app); link && link->has_runtime()) {
        const auto& room = link->state();
        snapshot.collaboration_unread = room.unread;
        // Only the Retrying phase counts as failed. The last error is passed along in every phase,
        // so it can be present while this is false.
        snapshot.collaboration_failed = room.phase == collaboration::runtime::CollaborationPhase::Retrying;
        snapshot.collaboration_last_error = room.last_error;
    }
    return snapshot;
}

// Everything `attention_snapshot` reads, hashed where it lies: the title bar asks for the queue on every
// frame, and copying thousands of conversations for it would cost more than the rest of the frame. Keep
// the two in step.
uint64_t DesktopApp::attention_fingerprint(const gui::App& app) const
{
    platform::SipHasher13 hash;
    // The leading byte keeps "no text" and "empty text" apart: the first hashes a 0, the second a
    // 1 followed by an empty text.
    auto optional_text = [&](const std::optional<std::string>& text) {
        hash.write_u8(text ? 1 : 0);
        if (text)
            hash.write_text(*text);
    };
    if (chat_view()) {
        const ChatDesk& desk = chat_view()->read(app).desk();
        hash.write_u8(desk.chat ? 1 : 0);
        if (desk.chat) {
            hash.write_text(desk.chat->store.active_id);
            // The length goes in ahead of the list, here and for the sessions, approvals, threads
            // and requests below, so that where one list ends and the next begins is part of the
            // hash.
            hash.write_u64(desk.chat->store.conversations.size());
            // A title shows only in an unread conversation's item: the others' titles change nothing.
            const auto* unread = discovery ? &discovery->tracking.native_unread : nullptr;
            for (const auto& conversation : desk.chat->store.conversations) {
                hash.write_text(conversation.id);
                hash.write_u64(conversation.messages.size());
                // Id, message count and time stand for the whole conversation. The texts of the
                // messages are not read, which keeps the cost for each conversation small.
                hash.write_u64(conversation.updated_at_ms);
                if (unread && unread->contains(conversation.id))
                    hash.write_text(conversation.title);
            }
        }
        if (const velk::product::VelkProductState* velk_state = velk_product(*chat_view(), app)) {
            const auto& velk = *velk_state;
            optional_text(velk.active_session_id);
            hash.write_u64(velk.sessions.size());
            for (const auto& session : velk.sessions) {
                hash.write_text(session.id);
                hash.write_u64(session.last_activity);
            }
            hash.write_u64(velk.approvals.size());
            for (const auto& [key, card] : velk.approvals) {
                hash.write_text(key);
                hash.write_text(card.id);
                hash.write_text(card.operation);
                hash.write_text(card.scope);
            }
            hash.write_u8(uint8_t(velk.runtime_state));
            hash.write_text(velk.status_text);
            optional_text(velk.error_text);
        }
    } else {
        // The branch above starts with 0 or 1, so this byte marks "no chat view" as a case of its
        // own, different from a view without a chat.
        hash.write_u8(0xFE);
    }
    auto server = [&](const codex::state::CodexViewState& view) {
        hash.write_text(view.status_text);
        hash.write_u8(uint8_t(view.runtime_state));
        hash.write_u64(view.threads.size());
        for (const auto& [id, thread] : view.threads) {
            hash.write_text(id);
            hash.write_text(thread.title);
            hash.write_u64(thread.unread_count);
            // The requests sit in a hash map: summed, so that their order does not count.
            uint64_t requests = 0;
            // Each request counts by its id and by the index of the kind it holds, so a request
            // that changes kind under the same id changes the sum. Unsigned addition wraps round
            // and does not depend on order: A then B gives the same total as B then A.
            for (const auto& [request_id, request] : thread.pending_requests)
                requests += platform::siphash13(request_id_text(request_id) + char(request.value.index()));
            hash.write_u64(thread.pending_requests.size());
            hash.write_u64(requests);
        }
    };
    if (codex().control) {
        const auto& servers = codex().control->servers();
        server(servers.local);
        const auto& remote = codex().control->settings().remote;
        optional_text(remote ? std::optional<std::string>(remote->profile.id) : std::nullopt);
        hash.write_u8(servers.remote ? 1 : 0);
        if (servers.remote) {
            hash.write_text(servers.remote->first);
            server(servers.remote->second);
        }
    } else {
        hash.write_u8(0xFE);
    }
    std::shared_ptr<codex::control::RoomLink> link = room_link(app);
    hash.write_u8(link && link->has_runtime() ? 1 : 0);
    if (link && link->has_runtime()) {
        const auto& room = link->state();
        hash.write_u64(room.unread);
        // The phase goes in as it is, though the snapshot only asks whether it is Retrying. A step
        // between two other phases therefore builds the queue again with the same outcome.
        hash.write_u8(uint8_t(room.phase));
        optional_text(room.last_error);
    }
    return hash.finish();
}

std::vector<dd::AttentionItem> DesktopApp::attention_items(gui::Window& window, Cx& cx)
{
    // The queue is a function of its sources and of the desk's own attention state; built again from the
    // same ones it comes out the same, tracking included, so a kept one stands in for it.
    ensure_discovery(window, cx);
    // The fingerprint covers the sources and the revision covers the desk's own attention state;
    // both must match for the kept queue to serve. The revision is read straight from the desk,
    // which is why `ensure_discovery` runs first.
    uint64_t fingerprint = attention_fingerprint(cx);
    if (attention_cache && attention_cache->fingerprint == fingerprint
        && attention_cache->revision == discovery->attention_revision)
        return attention_cache->items;
    std::vector<dd::AttentionItem> items;
    AttentionSnapshot snapshot = attention_snapshot(cx);
    with_discovery(window, cx, [&](DiscoveryDesk& desk) { items = desk.attention_items(snapshot); });
    // The revision is read after the build, because building can itself update the desk's
    // tracking; one read earlier could miss on the very next frame. The fingerprint dates from
    // before the build. If the build marks a conversation unread, its title joins the next hash
    // and the queue is built once more.
    attention_cache = AttentionCache { fingerprint, discovery->attention_revision, items };
    return items;
}

// Builds one frame of the palette: the controller ranks the entries, the selection is fitted to
// them, the state of the remote searches is added, and the callbacks lead back through the weak
// handle. Nothing is drawn while the palette is closed or the fields do not exist.
std::optional<gui::AnyElement> DesktopApp::global_search_overlay(gui::Window& window, Cx& cx)
{
    if (!global_search_open() || !discovery_fields)
        return std::nullopt;
    std::vector<dd::PaletteEntry> entries;
    with_discovery(window, cx, [&](DiscoveryDesk& desk) { entries = desk.palette_entries(); });
    size_t count = entries.size();
    // The list may have shrunk since the selection was made. With 3 entries a selection of 5
    // becomes 2; with none it becomes 0, where the zero test keeps `count - 1` from wrapping round
    // to a huge number.
    discovery->palette_selection = std::min(discovery->palette_selection, count == 0 ? 0 : count - 1);

    discovery_view::RemoteSearches searches;
    if (codex().control) {
        const auto& view = *codex().control->servers();
        searches.codex_query = view.task_search.query;
        searches.codex_loading = view.task_search.loading;
        searches.codex_more = view.task_search.has_more;
        searches.codex_error = view.task_search.notice;
    }
    if (chat_view()) {
        if (const velk::product::VelkProductState* velk_state = velk_product(*chat_view(), cx)) {
            const auto& velk = *velk_state;
            searches.velk_query = velk.session_search_query;
            searches.velk_error = velk.session_search_notice;
        }
    }
    std::string query = discovery_fields->global_search.read(cx).text();
    discovery_view::PaletteFrame frame {
        .entries = std::make_shared<const std::vector<dd::PaletteEntry>>(std::move(entries)),
        .selection = discovery->palette_selection,
        .scroll = palette_scroll,
        .input = discovery_fields->global_search,
        .viewport = window.viewport_size(),
        .key_context = gui::SharedString(std::string(OVERLAY_CONTEXT)),
        .status = discovery_view::search_status(dd::trim_unicode(query), searches),
        .activate_row = {},
        .load_more = {},
        .retry = {},
    };

    auto weak = cx.weak_entity();
    frame.activate_row = [weak](size_t row, gui::Window& w, gui::App& a) {
        (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) {
            self.with_discovery(w, vcx, [row](DiscoveryDesk& desk) {
                // The activation works on the selected entry and takes no row, so the clicked row
                // has to be selected first.
                desk.palette_selection = row;
                desk.activate_selected_palette_entry();
            });
        });
    };
    // This goes to the Codex control directly, without the controller, so it has to ask for the
    // redraw itself.
    frame.load_more = [weak](gui::Window&, gui::App& a) {
        (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) {
            if (self.codex().control)
                self.codex().control->load_more_task_search();
            vcx.notify();
        });
    };
    frame.retry = [weak](gui::Window& w, gui::App& a) {
        (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) {
            if (!self.discovery_link)
                return;
            // The desk is not used here; the call is made for its binding. `search_velk_sessions`
            // does nothing unless the link has a window and a context. Both searches run again,
            // whichever of them had failed.
            self.with_discovery(w, vcx, [&self](DiscoveryDesk&) {
                self.discovery_link->search_codex_tasks();
                self.discovery_link->search_velk_sessions();
            });
        });
    };
    return discovery_view::palette_overlay(std::move(frame));
}

std::optional<gui::AnyElement> DesktopApp::attention_overlay(gui::Window& window, Cx& cx)
{
    if (!attention_open())
        return std::nullopt;
    // Taken through the cache, so an open panel does not build the queue anew on every frame. The
    // selection is then fitted to the list as in the palette.
    std::vector<dd::AttentionItem> items = attention_items(window, cx);
    size_t count = items.size();
    discovery->attention_selected = std::min(discovery->attention_selected, count == 0 ? 0 : count - 1);
    discovery_view::AttentionFrame frame {
        .items = std::make_shared<const std::vector<dd::AttentionItem>>(std::move(items)),
        .selection = discovery->attention_selected,
        .scroll = attention_scroll,
        .focus = attention_focus,
        .viewport = window.viewport_size(),
        .key_context = gui::SharedString(std::string(OVERLAY_CONTEXT)),
        .close = {},
        .activate = {},
        .retry = {},
        .dismiss = {},
    };
    auto weak = cx.weak_entity();
    frame.close = [weak](gui::Window& w, gui::App& a) {
        (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) {
            self.with_discovery(w, vcx, [](DiscoveryDesk& desk) { desk.close_attention(true); });
        });
    };
    frame.activate = [weak](dd::AttentionItem item, gui::Window& w, gui::App& a) {
        (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) {
            // An item may lead to a chat that has not been shown yet, so the view is asked for
            // before the controller acts. Retrying and dismissing below do not do this.
            self.ensure_chat_view(w, vcx);
            self.with_discovery(
                w, vcx, [&item](DiscoveryDesk& desk) { desk.activate_attention_item(std::move(item)); });
        });
    };
    frame.retry = [weak](dd::AttentionItem item, gui::Window& w, gui::App& a) {
        (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) {
            self.with_discovery(w, vcx, [&item](DiscoveryDesk& desk) { desk.retry_attention_item(item); });
        });
    };
    frame.dismiss = [weak](std::string key, gui::Window& w, gui::App& a) {
        (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) {
            self.with_discovery(w, vcx, [&key](DiscoveryDesk& desk) { desk.dismiss_attention_failure(key); });
        });
    };
    return discovery_view::attention_overlay(std::move(frame));
}

// Returns true when the key was used up here. The palette is tried first and the attention panel
// second; false lets the key travel on, for instance as text into the search field.
bool DesktopApp::discovery_key(const gui::KeyDownEvent& event, gui::Window& window, Cx& cx)
{
    const gui::Keystroke& k = event.keystroke;
    // Any modifier rules the key out, so shortcuts such as Ctrl+F and a Shift with an arrow are
    // left to other handlers.
    if (k.modifiers.control || k.modifiers.alt || k.modifiers.platform || k.modifiers.shift)
        return false;
    std::string key = dd::ascii_lowercase(k.key);
    // Arrow keys are accepted under both of their names, and the name has been lowercased above,
    // so "Up" and "ArrowUp" both count as moves.
    bool moves = key == "up" || key == "arrowup" || key == "down" || key == "arrowdown" || key == "home"
        || key == "end";
    // The palette takes only the movement keys. Letters and Enter pass by, and Enter reaches the
    // controller through the field's own event instead.
    if (global_search_open() && moves) {
        with_discovery(window, cx, [&](DiscoveryDesk& desk) { desk.move_palette_selection(key); });
        return true;
    }
    // The panel's keys work only while the panel itself holds focus, not one of its buttons.
    if (attention_open() && attention_focus.is_focused(window)) {
        // The items are fetched before the controller is entered, so the key acts on the same
        // queue that the panel draws.
        std::vector<dd::AttentionItem> items = attention_items(window, cx);
        bool taken = false;
        // A key that does not move the selection may open an item, which can need the chat view; a
        // movement key does not, and is spared the work.
        if (!moves)
            ensure_chat_view(window, cx);
        with_discovery(window, cx, [&](DiscoveryDesk& desk) { taken = desk.attention_key(key, items); });
        // The list scrolls after a move that was accepted, once the controller has updated
        // `attention_selected`; scrolling earlier would follow the old row.
        if (taken && moves)
            attention_scroll.scroll_to_item(discovery->attention_selected);
        return taken;
    }
    return false;
}

} // namespace app
