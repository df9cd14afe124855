// The discovery overlays in the main window: the controller, the host it acts through (the window lent by
// `registry::MainWindow`, and the chat, Codex, Velk and the room through their sources), the three
// discovery fields, the snapshots the palette and the attention center read, and the overlays' frames.
#include "discovery/discovery_view/discovery_part.hpp"

#include "discovery/desktop_discovery/text.hpp"
#include "discovery/discovery_view/find_bar.hpp"
#include "discovery/discovery_view/overlays.hpp"
#include "discovery/discovery_view/tours.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"
#include "platform/siphash.hpp"
#include "registry/registry.hpp"
#include "shell/keys.hpp"
#include "shell/modes.hpp"
#include "ui/activity.hpp"
#include "window_host/onboarding/store.hpp"
#include "window_host/onboarding_view/layer.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>

namespace discovery_view {

using app::CodexMirror;
using app::DiscoveryDesk;
using app::DiscoveryField;
using app::FocusRef;
using app::StageSource;
using app::TopLevelOverlay;
namespace dd = desktop_discovery;

/// What the controller asks of the window. Calls come while `with_desk` has bound the window and the app
/// they act on; a call outside that finds neither and does nothing.
struct Discovery::Link final : app::DiscoveryHost {
    Discovery& owner;
    // Kept beside the borrowed pointer because it stays usable later: `schedule` captures this id
    // and looks the window up again when its delay is over.
    gui::WindowId window_id;
    // Borrowed for the length of one `with_desk` body and then set back to the outer value.
    // Neither this pointer nor `app` may be captured by a callback that runs later.
    gui::Window* window = nullptr;
    gui::App* app = nullptr;
    /// The focus handles the controller was given, by id.
    std::map<gui::FocusId, gui::WeakFocusHandle> handles;

    // Takes nothing from the window but its id. The link starts unbound, and `with_desk` fills in
    // the pointers around each call into the controller.
    Link(Discovery& owner, gui::Window& window)
        : owner(owner)
        , window_id(window.id())
    {
    }

    // Methods that need just the app test `app` alone; those that also hand the window on test
    // both through this.
    bool bound() const { return window && app; }
    // The four sources are looked up on each call and not cached, because `set_sources` can fill
    // an empty slot after the link was made. Any of them may be null.
    app::ChatDiscovery* chat() const { return owner.m_sources.chat.get(); }
    app::CodexDiscovery* codex() const { return owner.m_sources.codex.get(); }
    app::VelkDiscovery* velk() const { return owner.m_sources.velk.get(); }
    app::RoomDiscovery* room() const { return owner.m_sources.room.get(); }

    // Turns a focus handle into the plain id that the controller works with, and remembers the
    // handle under that id for `handle` to find. The entry is weak, so being named here does not
    // keep a focus target alive.
    FocusRef name(const gui::FocusHandle& handle)
    {
        handles[handle.id()] = handle.downgrade();
        return FocusRef { handle.id() };
    }
    // The way back from an id. The result is empty in three cases: no reference was given, the id
    // was never passed through `name`, or the weak handle can no longer be upgraded because its
    // target is gone.
    std::optional<gui::FocusHandle> handle(std::optional<FocusRef> ref) const
    {
        if (!ref)
            return std::nullopt;
        auto found = handles.find(ref->id);
        if (found == handles.end())
            return std::nullopt;
        return found->second.upgrade();
    }

    // Null until `ensure` has made the fields, and in a measurement run it makes none, so callers
    // test the pointer before using it. The pointer leads into `m_fields` and is meant for
    // immediate use.
    gui::Entity<gui::kit::InputState>* field(DiscoveryField which) const
    {
        if (!owner.m_fields)
            return nullptr;
        switch (which) {
        case DiscoveryField::Find:
            return &owner.m_fields->find;
        case DiscoveryField::GlobalSearch:
            return &owner.m_fields->global_search;
        case DiscoveryField::SettingsSearch:
            return &owner.m_fields->settings_search;
        }
        return nullptr;
    }

    void repaint() override
    {
        if (app)
            owner.main.notify(*app);
    }
    bool measurement_run_active() const override { return owner.main.measurement(); }

    std::optional<FocusRef> focused() const override
    {
        if (!bound())
            return std::nullopt;
        auto handle = window->focused(*app);
        if (!handle)
            return std::nullopt;
        // The interface makes this query const, yet answering it means storing the handle in the
        // map so that a later `focus` can resolve the id. The cast allows that one write;
        // `main_focus` does the same.
        return const_cast<Link*>(this)->name(*handle);
    }
    FocusRef main_focus() const override { return const_cast<Link*>(this)->name(owner.main.root_focus()); }
    // A reference whose handle has gone is passed over without an error, and the focus stays where
    // it is.
    void focus(FocusRef ref) override
    {
        if (!window)
            return;
        if (auto found = handle(ref))
            found->focus(*window);
    }
    void focus_chat_composer() override
    {
        if (bound() && chat())
            chat()->focus_composer(*window, *app);
    }
    void focus_field(DiscoveryField which) override
    {
        if (auto* entity = field(which); entity && bound())
            entity->read(*app).focus_handle().focus(*window);
    }
    // The room can be asked only while an app is bound. Outside `with_desk` the answer therefore
    // rests on the window's own popover alone.
    bool collaboration_or_popover_open() const override
    {
        return (app && room() && room()->popup_open(*app)) || owner.main.popover_open();
    }
    void close_host_overlays(TopLevelOverlay keep) override
    {
        if (!bound())
            return;
        // The window closes its own popovers and asks every part, this one included, which has closed
        // its own overlays already.
        bool before = std::exchange(owner.m_closing_others, true);
        // The flag set just above makes `overlay_opening` return at once when this call comes back
        // round to it. Without it the controller would be asked to close its overlays again in the
        // middle of closing them.
        owner.main.close_other_overlays(keep, *window, *app);
        // The earlier value is put back, not false, so that a close nested in another one leaves
        // the guard up for the outer call.
        owner.m_closing_others = before;
        // The settings modal needs its own close here: `overlay_opening`, which would otherwise
        // shut it, does nothing while the flag is set.
        if (keep != TopLevelOverlay::Settings)
            owner.settings_modal.close(false, *window, *app);
        repaint();
    }

    // The fields are made with the frame; the controller only learns that they exist.
    void create_field(DiscoveryField, std::string_view) override { }
    // A missing field, an unbound link and a blank field all read as the empty string, so callers
    // cannot tell them apart from the result.
    std::string field_text(DiscoveryField which) const override
    {
        auto* entity = field(which);
        return entity && app ? entity->read(*app).text() : std::string();
    }
    void set_field_text(DiscoveryField which, std::string_view text) override
    {
        auto* entity = field(which);
        if (!entity || !bound())
            return;
        // Changing the text can raise a change event that enters `with_desk` again while the
        // controller is still running. That is the nested case for which `with_desk` saves the
        // outer binding.
        entity->update(*app, [&](gui::kit::InputState& input, gui::Context<gui::kit::InputState>& icx) {
            input.set_text(std::string(text), *window, icx);
        });
    }

    void schedule(std::chrono::milliseconds delay, std::function<void(DiscoveryDesk&)> task) override
    {
        if (!app)
            return;
        // The task carries the window's id and a weak token in place of the bound pointers, which
        // will be reset by the time the delay ends. `self` is a raw pointer and may be used only
        // after the token has been found alive.
        app->spawn([delay, task = std::move(task), id = window_id, self = &owner,
                       alive = std::weak_ptr(owner.m_alive)](gui::AsyncApp async) -> gui::Task<> {
               // After the wait the order matters: first the token, since the owner may be gone,
               // then the window, which may have closed. If both are there, the task goes through
               // `with_desk` and so finds the link bound like any direct call.
               co_await async.background_executor().timer(delay);
               (void)async.update([&](gui::App& a) {
                   if (alive.expired())
                       return;
                   if (gui::Window* shown = a.window(id))
                       self->with_desk(*shown, a, task);
               });
           })
            .detach();
    }

    app::DesktopMode mode() const override { return owner.main.mode(); }
    void set_mode(app::DesktopMode target) override
    {
        // Asking for the mode that is already current does nothing, so the window's mode change is
        // not run again for it.
        if (bound() && target != owner.main.mode())
            owner.main.set_mode(target, *window, *app);
    }
    void set_chat_source(StageSource source) override
    {
        if (bound() && chat())
            chat()->set_source(source, *window, *app);
    }
    void set_workbench_view(app::WorkbenchView panel) override
    {
        if (app)
            owner.main.set_workbench_view(panel, *app);
    }
    app::NavigationDensity navigation_density() const override { return owner.main.density(); }
    void set_navigation_density(app::NavigationDensity density) override
    {
        if (bound())
            owner.main.set_density(density, *window, *app);
    }

    void select_native_chat(std::string_view id) override
    {
        if (bound() && chat())
            chat()->select_conversation(id, *window, *app);
    }
    void new_chat() override
    {
        if (bound() && chat())
            chat()->new_chat(*window, *app);
    }
    void retry_chat() override
    {
        if (bound() && chat())
            chat()->retry(*window, *app);
    }
    // Without a Codex source no label names a server, so the answer is false;
    // `select_codex_server` reports failure in the same way.
    bool label_names_server(std::string_view label) const override
    {
        return codex() && codex()->label_names_server(label);
    }
    bool select_codex_server(std::string_view label) override
    {
        return codex() && codex()->select_server(label);
    }
    bool codex_task_is_controlled(std::string_view thread) const override
    {
        return codex() && codex()->task_is_controlled(thread);
    }
    void select_codex_task(std::string_view thread) override
    {
        if (codex())
            codex()->select_task(thread);
    }
    void mirror_codex_task(std::string_view thread) override
    {
        // Mirroring a task needs the window and the app as well as the source, whereas
        // `select_codex_task` needs only the source and also works while the link is unbound.
        if (codex() && bound())
            codex()->mirror_task(thread, *window, *app);
    }
    void restart_codex() override
    {
        if (codex())
            codex()->restart();
        repaint();
    }
    void resume_velk_session(std::string_view id) override
    {
        if (velk() && app)
            velk()->resume_session(id, *app);
    }
    // The Velk stage keeps its input-mode flag to itself; a retry starts the runtime.
    void clear_velk_input_mode() override { }
    void start_velk_runtime() override
    {
        if (velk() && app)
            velk()->start_runtime(*app);
    }
    bool collaboration_available() const override { return app && room() && room()->available(*app); }
    void open_collaboration_popup() override
    {
        if (bound() && room())
            room()->open_popup(*window, *app);
    }
    void open_settings(std::optional<FocusRef> restore) override
    {
        if (!bound())
            return;
        owner.open_settings(*window, *app);
        // The restore target is set after the modal has been opened, and only if the reference
        // still resolves. Otherwise the modal keeps whatever restore target it already has.
        if (auto found = handle(restore))
            owner.settings_modal.set_restore_focus(*found);
    }

    app::PaletteSnapshot palette_snapshot() const override
    {
        // Unbound, the controller gets an empty snapshot, because the sources need the app to fill
        // one in.
        return app ? owner.palette_snapshot(*app) : app::PaletteSnapshot {};
    }
    std::optional<std::string> codex_task_search_field() const override
    {
        // An empty optional means that there is no such field to read, which differs from a field
        // holding an empty string. `codex_task_search_query` has no such distinction and gives an
        // empty string instead.
        return codex() ? codex()->task_search_field() : std::nullopt;
    }
    void set_codex_task_search_field(std::string_view text) override
    {
        if (codex())
            codex()->set_task_search_field(text);
    }
    std::string codex_task_search_query() const override
    {
        return codex() ? codex()->task_search_query() : std::string();
    }
    void search_codex_tasks() override
    {
        if (codex())
            codex()->search_tasks();
        repaint();
    }
    void clear_codex_task_search() override
    {
        if (codex())
            codex()->clear_task_search();
        repaint();
    }
    // The Velk sidebar's search field edits the session query as it is typed, so the query stands for
    // the field's text.
    std::optional<std::string> velk_session_search_field() const override
    {
        return velk() && app ? velk()->session_query(*app) : std::nullopt;
    }
    // Writing the field and writing the query are one operation here, so both setters end in
    // `set_velk_session_query` and cannot drift apart.
    void set_velk_session_search_field(std::string_view text) override { set_velk_session_query(text); }
    std::string velk_session_query() const override
    {
        // Reads the same value as the field. A missing source or an unbound app becomes an empty
        // query here, where `velk_session_search_field` reports none.
        return velk_session_search_field().value_or(std::string());
    }
    void set_velk_session_query(std::string_view query) override
    {
        if (velk() && app)
            velk()->set_session_query(query, *app);
    }
    void search_velk_sessions() override
    {
        if (velk() && app)
            velk()->search_sessions(*app);
    }
    void scroll_palette_to(size_t row) override { owner.palette_scroll.scroll_to_item(row); }

    std::optional<app::FindTarget> active_find_surface() const override
    {
        // A transcript is on screen in the Chat mode, and in the Canvas mode on its chat card.
        app::DesktopMode mode = owner.main.mode();
        // The other modes have no transcript to search, and a Canvas without its chat card counts
        // among them. The app is tested first because both `on_canvas` and `shown_source` are
        // asked through it.
        if (!app || !chat()
            || !(mode == app::DesktopMode::Chat
                || (mode == app::DesktopMode::Canvas && chat()->on_canvas(*app))))
            return std::nullopt;
        // The source on show picks the surface. Native and Codex give a target even when their
        // scope is empty, while Velk supplies the whole target itself and may give none.
        switch (chat()->shown_source(*app)) {
        case StageSource::Native:
            return app::FindTarget { dd::FindSurface::Orvilan, chat()->find_scope(*app) };
        case StageSource::Codex:
            return app::FindTarget { dd::FindSurface::Codex, codex() ? codex()->find_scope() : std::nullopt };
        case StageSource::Velk:
            return velk() ? velk()->find_target(*app) : std::nullopt;
        }
        return std::nullopt;
    }
    std::vector<dd::FindTextRow> local_find_rows(dd::FindSurface surface) override
    {
        // The surface asked for decides which source answers, whatever is on screen at the moment.
        // A surface whose source is missing falls through to the empty list at the end.
        if (surface == dd::FindSurface::Orvilan && chat() && app)
            return chat()->find_rows(*app);
        if (surface == dd::FindSurface::Codex && codex())
            return codex()->find_rows();
        // Both Velk surfaces come from one source, so the surface is passed along for it to tell
        // the chat from the trajectory.
        if ((surface == dd::FindSurface::VelkChat || surface == dd::FindSurface::VelkTrajectory) && velk()
            && app)
            return velk()->find_rows(surface, *app);
        return {};
    }
    void jump_to_key(dd::FindSurface surface, std::string_view key) override
    {
        if (!app)
            return;
        // The same split by surface as in `local_find_rows`, so that a key goes back to the source
        // that produced its row. Velk receives the key without the surface.
        if (surface == dd::FindSurface::Orvilan && chat())
            chat()->jump_to_key(key, *app);
        else if (surface == dd::FindSurface::Codex && codex())
            codex()->jump_to_key(key, *app);
        else if ((surface == dd::FindSurface::VelkChat || surface == dd::FindSurface::VelkTrajectory)
            && velk())
            velk()->jump_to_key(key, *app);
    }
    CodexMirror codex_mirror() const override { return codex() ? codex()->mirror() : CodexMirror {}; }
    std::string codex_mirror_search_field() const override
    {
        return codex() ? codex()->mirror_search_field() : std::string();
    }
    void set_codex_mirror_search_field(std::string_view text) override
    {
        if (codex())
            codex()->set_mirror_search_field(text);
    }
    void end_codex_mirror_search() override
    {
        if (codex() && app)
            codex()->end_mirror_search(*app);
    }
    std::optional<uint64_t> search_codex_mirror() override
    {
        // An empty result means that no search number came back, which is also the answer when
        // there is no Codex source.
        return codex() ? codex()->search_mirror() : std::nullopt;
    }
    void load_more_codex_mirror() override
    {
        if (codex())
            codex()->load_more_mirror();
    }
    void show_codex_mirror_occurrence(size_t occurrence) override
    {
        if (codex() && app)
            codex()->show_mirror_occurrence(occurrence, *app);
    }
    // Entries follow `settings_rows()` in order, so the index of an entry here is the index of its
    // row there. Dropping or sorting entries at this point would break that match.
    std::vector<app::SettingsEntry> settings_page() const override
    {
        std::vector<app::SettingsEntry> page;
        for (const registry::SettingsRow& row : owner.settings_rows())
            page.push_back({ row.id, row.title });
        return page;
    }
    void scroll_settings_to(size_t page_position) override
    {
        owner.settings_scroll.scroll_to_child(page_position);
    }
};

// Gathers the sources and the settings rows, and nothing that needs the controller. The link, the
// desk and the input fields wait for `ensure`, so `m_desk`, `m_link` and `m_fields` are empty
// until then and the methods below test for that.
Discovery::Discovery(registry::MainWindow& window, gui::App& app)
    : main(window)
    , settings_modal(app)
    , attention_focus(app.focus_handle())
{
    // Offers run before the settings rows are gathered and before any `set_sources` call. As that
    // call fills only empty slots, a source added here takes precedence.
    for (const app::DiscoverySourceOffer* offer : registry::of(app).all<app::DiscoverySourceOffer>())
        offer->add(m_sources, window, app);
    // The features' rows of one page, placed by their order; rows of equal order keep the offers' order.
    for (const registry::SettingsPageOffer* offer : registry::of(app).all<registry::SettingsPageOffer>())
        if (offer->id == registry::GENERAL_SETTINGS && offer->rows)
            for (registry::SettingsRow& row : offer->rows(app))
                m_settings_rows.push_back(std::move(row));
    // Orders 20, 10, 20 come out as 10, then the first 20, then the second. A plain sort could
    // swap the two equal rows.
    std::stable_sort(m_settings_rows.begin(), m_settings_rows.end(),
        [](const registry::SettingsRow& a, const registry::SettingsRow& b) { return a.order < b.order; });
}

Discovery::~Discovery() = default;

// Completes the set of sources without replacing any: a slot filled earlier stays as it is, and
// the source given for it is dropped.
void Discovery::set_sources(app::DiscoverySources sources)
{
    auto fill = [](auto& mine, auto& given) {
        if (!mine)
            mine = std::move(given);
    };
    fill(m_sources.chat, sources.chat);
    fill(m_sources.codex, sources.codex);
    fill(m_sources.velk, sources.velk);
    fill(m_sources.room, sources.room);
    // The kept queue was built from the earlier set of sources, so the next `attention_items` call
    // has to build it anew.
    m_attention_cache.reset();
}

std::optional<gui::FocusHandle> Discovery::restore_handle(std::optional<FocusRef> ref) const
{
    // Before the first `ensure` there is no link, and so no id can have been named yet.
    return m_link ? m_link->handle(ref) : std::nullopt;
}

// Makes what is still missing and may be called at any time; `frame`, `with_desk` and
// `attention_items` all begin with it or soon reach it. The link and the desk are made in a
// measurement run too, the input fields are not.
void Discovery::ensure(gui::Window& window, gui::App& app)
{
    if (!m_link) {
        // The link comes before the desk, which is constructed on a reference to it and calls back
        // through it.
        m_link = std::make_shared<Link>(*this, window);
        m_desk = std::make_unique<DiscoveryDesk>(*m_link);
    }
    // Fields that exist end the call here. This also stops the recursion from the `with_desk` call
    // at the end of this method, which enters `ensure` again.
    if (main.measurement() || m_fields)
        return;
    using gui::kit::InputState;
    auto make = [&](DiscoveryField which) {
        auto entity = app.new_entity<InputState>([&](gui::Context<InputState>& icx) {
            return InputState::single_line(window, icx)
                .placeholder(gui::SharedString(std::string(app::placeholder(which))));
        });
        // The subscription is stored with this object. Its callback holds the window's id and
        // looks the window up for each event, so an event that arrives after the window has closed
        // is ignored.
        m_subscriptions.push_back(app.add_subscriber(entity.entity_id(),
            gui::detail::type_key<gui::kit::InputEvent>(),
            [this, which, id = window.id()](const void* raw, gui::App& a) {
                gui::Window* shown = a.window(id);
                if (!shown)
                    return true;
                // The cast relies on the type key given at the subscription: this callback was
                // registered for `InputEvent` and nothing else.
                const auto& event = *static_cast<const gui::kit::InputEvent*>(raw);
                // A change and the Enter key are passed on to the controller with the field they
                // came from; other kinds of input event are left alone. Shift is handed over with
                // Enter for the controller to interpret.
                if (event.kind == gui::kit::InputEvent::Kind::Change)
                    with_desk(*shown, a, [which](DiscoveryDesk& desk) { desk.field_text_changed(which); });
                else if (event.kind == gui::kit::InputEvent::Kind::PressEnter)
                    with_desk(*shown, a, [which, shift = event.shift](DiscoveryDesk& desk) {
                        desk.field_enter(which, shift);
                    });
                return true;
            }));
        return entity;
    };
    auto find = make(DiscoveryField::Find);
    auto global_search = make(DiscoveryField::GlobalSearch);
    auto settings_search = make(DiscoveryField::SettingsSearch);
    gui::FocusHandle palette_focus = global_search.read(app).focus_handle();
    // Must be set before the `with_desk` call below. That call runs `ensure` again, and with
    // `m_fields` still empty it would make a second set of fields, and so on without end.
    m_fields = Fields { find, global_search, settings_search, palette_focus };
    with_desk(window, app, [](DiscoveryDesk& desk) { desk.initialize_desktop_discovery(); });
}

// The common way into the controller: it makes sure that the desk exists, binds the link, runs the
// body at once and unbinds again. As the body has finished when this returns, callers may capture
// locals by reference.
void Discovery::with_desk(gui::Window& window, gui::App& app, const std::function<void(DiscoveryDesk&)>& body)
{
    ensure(window, app);
    Link& link = *m_link;
    // Nested calls (a field's change while the controller runs) keep the outer binding.
    gui::Window* outer_window = std::exchange(link.window, &window);
    gui::App* outer_app = std::exchange(link.app, &app);
    body(*m_desk);
    // The innermost call puts back the binding of the one around it, and the outermost puts back
    // null. Resetting to null in both cases would leave the outer body unbound for the rest of its
    // work.
    link.window = outer_window;
    link.app = outer_app;
}

void Discovery::frame(gui::Window& window, gui::App& app)
{
    settings_modal.tick(window, app);
    ensure(window, app);
    ensure_tour_layer(app);
}

void Discovery::toggle_global_search(gui::Window& window, gui::App& app)
{
    if (main.measurement())
        return;
    // The chat is prepared only on the way to opening and before the controller runs, so the
    // palette's entries are built from a prepared source. Closing skips the step.
    if (!global_search_open() && m_sources.chat)
        m_sources.chat->prepare(window, app);
    with_desk(window, app, [](DiscoveryDesk& desk) {
        if (desk.global_search_open)
            desk.close_global_search(true);
        else
            desk.open_global_search();
    });
}

void Discovery::toggle_attention(gui::Window& window, gui::App& app)
{
    if (main.measurement())
        return;
    if (!attention_open() && m_sources.chat)
        m_sources.chat->prepare(window, app);
    // The panel's focus handle is named on the way in, because the controller refers to focus by
    // id and can later resolve just the ids that passed through `name`.
    with_desk(window, app, [this](DiscoveryDesk& desk) {
        if (desk.attention_open)
            desk.close_attention(true);
        else
            desk.open_attention(m_link->name(attention_focus));
    });
}

void Discovery::open_find_in_chat(gui::Window& window, gui::App& app)
{
    if (main.measurement())
        return;
    with_desk(window, app, [](DiscoveryDesk& desk) { desk.open_find_in_chat(); });
}

void Discovery::toggle_find_in_chat(gui::Window& window, gui::App& app)
{
    std::optional<app::FindTarget> shown;
    // The surface is read inside `with_desk` since `active_find_surface` needs the bound app. The
    // call also makes the desk, which the next test relies on.
    with_desk(window, app, [&](DiscoveryDesk&) { shown = m_link->active_find_surface(); });
    // Closes the bar only if it searches the transcript on screen. With the bar open on Orvilan
    // while Codex is shown, the surfaces differ, so the search is opened for Codex and not closed.
    if (find_in_chat_open() && shown && shown->first == m_desk->find.surface)
        with_desk(window, app, [](DiscoveryDesk& desk) { desk.close_find_in_chat(true); });
    else
        open_find_in_chat(window, app);
}

// Closes one thing per call, the settings first, then the attention panel, the palette and the
// find bar. False means that nothing was open, which leaves the key to the caller.
bool Discovery::escape(gui::Window& window, gui::App& app)
{
    if (settings_shown()) {
        close_settings(window, app);
        return true;
    }
    if (attention_open()) {
        with_desk(window, app, [](DiscoveryDesk& desk) { desk.close_attention(true); });
        return true;
    }
    if (global_search_open()) {
        with_desk(window, app, [](DiscoveryDesk& desk) { desk.close_global_search(true); });
        return true;
    }
    if (find_in_chat_open()) {
        with_desk(window, app, [](DiscoveryDesk& desk) { desk.close_find_in_chat(true); });
        return true;
    }
    return false;
}

bool Discovery::overlay_key(const gui::KeyDownEvent& event, gui::Window& window, gui::App& app)
{
    const gui::Keystroke& k = event.keystroke;
    // Any modifier, Shift included, leaves the key to others, so the keys below are plain presses.
    if (k.modifiers.control || k.modifiers.alt || k.modifiers.platform || k.modifiers.shift)
        return false;
    // Lowering the name lets "ArrowUp" and "arrowup" match the same comparison. The lowered name
    // is also what the controller receives.
    std::string key = dd::ascii_lowercase(k.key);
    bool moves = key == "up" || key == "arrowup" || key == "down" || key == "arrowdown" || key == "home"
        || key == "end";
    // The palette takes just the movement keys here. Enter is not among them: it reaches the
    // controller as the search field's own event, set up in `ensure`.
    if (global_search_open() && moves) {
        with_desk(window, app, [&](DiscoveryDesk& desk) { desk.move_palette_selection(key); });
        return true;
    }
    // The panel's keys work only while the panel itself holds focus, not one of its buttons.
    if (attention_open() && attention_focus.is_focused(window)) {
        std::vector<dd::AttentionItem> items = attention_items(window, app);
        bool taken = false;
        // Keys that do not move the selection may act on the selected item, so the chat is
        // prepared before the controller sees them. Plain movement goes without that work.
        if (!moves && m_sources.chat)
            m_sources.chat->prepare(window, app);
        with_desk(window, app, [&](DiscoveryDesk& desk) { taken = desk.attention_key(key, items); });
        // Scrolling follows the selection that the controller has just changed, so it comes after
        // the call and is skipped when the key was not taken.
        if (taken && moves)
            attention_scroll.scroll_to_item(m_desk->attention_selected);
        return taken;
    }
    return false;
}

// Gives focus to one open overlay, trying the settings, the palette and the attention panel in
// that order. The find bar is not considered, and false tells the caller that no focus was set.
bool Discovery::focus_overlay(gui::Window& window)
{
    if (settings_shown())
        settings_modal.focus_handle().focus(window);
    else if (global_search_open() && m_fields)
        m_fields->global_search_focus.focus(window);
    else if (attention_open())
        attention_focus.focus(window);
    else
        return false;
    return true;
}

// Unlike `focus_overlay`, which stops at the first open overlay, this accepts focus in any open
// one. For the palette, that means its search field.
bool Discovery::overlay_focused(const gui::Window& window) const
{
    return (settings_shown() && settings_modal.focus_handle().is_focused(window))
        || (global_search_open() && m_fields && m_fields->global_search_focus.is_focused(window))
        || (attention_open() && attention_focus.is_focused(window));
}

void Discovery::overlay_opening(TopLevelOverlay opening, gui::Window& window, gui::App& app)
{
    // While `close_host_overlays` is running, the controller has already dealt with its own
    // overlays. Before the first `ensure` there is no desk to close them on.
    if (m_closing_others || !m_desk)
        return;
    with_desk(window, app, [opening](DiscoveryDesk& desk) { desk.close_own_overlays(opening); });
    // The modal stays when it is the very overlay that is opening; for every other one it is
    // closed.
    if (opening != TopLevelOverlay::Settings)
        settings_modal.close(false, window, app);
}

// The sources add to one shared snapshot in turn, and a missing source leaves its part at the
// default. The window's own state is written last, so it wins over anything a source may have put
// in those fields.
app::PaletteSnapshot Discovery::palette_snapshot(const gui::App& app) const
{
    app::PaletteSnapshot snapshot;
    if (m_sources.chat)
        m_sources.chat->palette(snapshot, app);
    if (m_sources.velk)
        m_sources.velk->palette(snapshot, app);
    if (m_sources.codex)
        m_sources.codex->palette(snapshot, app);
    snapshot.density = main.density();
    snapshot.measurement_run = main.measurement();
    snapshot.collaboration_available = m_sources.room && m_sources.room->available(app);
    snapshot.find_shortcut = std::string(keys::label("Ctrl+F"));
    snapshot.density_shortcut = std::string(keys::label("Ctrl+B"));
    snapshot.settings_shortcut = std::string(keys::label("Ctrl+,"));
    return snapshot;
}

// Whatever a source reads here must also go into its `fingerprint`. A value that is missing there
// could change without changing the hash, and `attention_items` would go on returning the old
// queue.
app::AttentionSnapshot Discovery::attention_snapshot(const gui::App& app) const
{
    app::AttentionSnapshot snapshot;
    if (m_sources.chat)
        m_sources.chat->attention(snapshot, app);
    if (m_sources.velk)
        m_sources.velk->attention(snapshot, app);
    if (m_sources.codex)
        m_sources.codex->attention(snapshot, app);
    if (m_sources.room)
        m_sources.room->attention(snapshot, app);
    return snapshot;
}

// Everything `attention_snapshot` reads, hashed where it lies: the title bar asks for the queue on every
// frame, and copying thousands of conversations for it would cost more than the rest of the frame.
uint64_t Discovery::attention_fingerprint(const gui::App& app) const
{
    platform::SipHasher13 hash;
    // Each source marks its presence, so that one going or coming changes the hash.
    auto mark = [&](bool present) { hash.write_u8(present ? 1 : 0xFE); };
    mark(bool(m_sources.chat));
    // The chat's share of the hash covers the desk's tracking, so it is left out until a desk
    // exists. `attention_items` calls `ensure` first and therefore gets the full hash.
    if (m_sources.chat && m_desk)
        m_sources.chat->fingerprint(hash, m_desk->tracking, app);
    mark(bool(m_sources.velk));
    if (m_sources.velk)
        m_sources.velk->fingerprint(hash, app);
    mark(bool(m_sources.codex));
    if (m_sources.codex)
        m_sources.codex->fingerprint(hash, app);
    mark(bool(m_sources.room));
    if (m_sources.room)
        m_sources.room->fingerprint(hash, app);
    return hash.finish();
}

std::vector<dd::AttentionItem> Discovery::attention_items(gui::Window& window, gui::App& app)
{
    // The queue is a function of its sources and of the desk's own attention state; built again from the
    // same ones it comes out the same, tracking included, so a kept one stands in for it.
    ensure(window, app);
    uint64_t fingerprint = attention_fingerprint(app);
    // The kept queue needs both halves of its key to match: the hash stands for what the sources
    // hold, the revision for what the desk has changed itself. Either one alone would miss changes
    // of the other kind.
    if (m_attention_cache && m_attention_cache->fingerprint == fingerprint
        && m_attention_cache->revision == m_desk->attention_revision)
        return m_attention_cache->items;
    std::vector<dd::AttentionItem> items;
    app::AttentionSnapshot snapshot = attention_snapshot(app);
    with_desk(window, app, [&](DiscoveryDesk& desk) { items = desk.attention_items(snapshot); });
    // The revision is read after the build, so a step that the build itself caused is covered.
    // With the value from before it, the next call would not match and would build again.
    m_attention_cache = AttentionCache { fingerprint, m_desk->attention_revision, items };
    return items;
}

std::optional<gui::AnyElement> Discovery::palette(gui::Window& window, gui::App& app)
{
    if (!global_search_open() || !m_fields)
        return std::nullopt;
    std::vector<dd::PaletteEntry> entries;
    with_desk(window, app, [&](DiscoveryDesk& desk) { entries = desk.palette_entries(); });
    size_t count = entries.size();
    // Keeps the selection inside a list that may have shrunk: position 5 of 3 entries becomes 2.
    // An empty list gives 0 by a separate case, because `count - 1` would wrap to a huge unsigned
    // value.
    m_desk->palette_selection = std::min(m_desk->palette_selection, count == 0 ? 0 : count - 1);

    // Each source adds the state of its own remote search, and `search_status` turns them into the
    // one status that the frame shows.
    RemoteSearches searches;
    if (m_sources.codex)
        m_sources.codex->remote_searches(searches, app);
    if (m_sources.velk)
        m_sources.velk->remote_searches(searches, app);
    // Held in a local because `trim_unicode` returns a view into it, which has to stay valid until
    // `search_status` has run.
    std::string query = m_fields->global_search.read(app).text();
    PaletteFrame frame {
        .entries = std::make_shared<const std::vector<dd::PaletteEntry>>(std::move(entries)),
        .selection = m_desk->palette_selection,
        .scroll = palette_scroll,
        .input = m_fields->global_search,
        .viewport = window.viewport_size(),
        .key_context = gui::SharedString(std::string(app::OVERLAY_CONTEXT)),
        .status = search_status(dd::trim_unicode(query), searches),
        .activate_row = {},
        .load_more = {},
        .retry = {},
    };

    // The callbacks below capture `this` and may be called after this object is gone. Each of them
    // tests the token before touching a member.
    std::weak_ptr<bool> alive = m_alive;
    frame.activate_row = [this, alive](size_t row, gui::Window& w, gui::App& a) {
        if (alive.expired())
            return;
        // A click first moves the selection to its row and then activates the selected entry, so
        // the controller needs no separate path for the mouse. Both steps stay in one body, with
        // no other event between them.
        with_desk(w, a, [row](DiscoveryDesk& desk) {
            desk.palette_selection = row;
            desk.activate_selected_palette_entry();
        });
    };
    // Goes straight to the source without the controller, so it has to ask for the redraw itself.
    // Only Codex is asked for more results.
    frame.load_more = [this, alive](gui::Window&, gui::App& a) {
        if (alive.expired())
            return;
        if (m_sources.codex)
            m_sources.codex->load_more_task_search();
        main.notify(a);
    };
    frame.retry = [this, alive](gui::Window& w, gui::App& a) {
        if (alive.expired())
            return;
        // `search_velk_sessions` does nothing unless an app is bound, hence the `with_desk` around
        // calls that do not use the desk. Both searches are started again, whichever of them the
        // retry was meant for.
        with_desk(w, a, [this](DiscoveryDesk&) {
            m_link->search_codex_tasks();
            m_link->search_velk_sessions();
        });
    };
    return palette_overlay(std::move(frame));
}

std::optional<gui::AnyElement> Discovery::attention_panel(gui::Window& window, gui::App& app)
{
    if (!attention_open())
        return std::nullopt;
    std::vector<dd::AttentionItem> items = attention_items(window, app);
    size_t count = items.size();
    // With 4 items and the last selected, position 3, losing one leaves 3 items and the selection
    // moves to 2. An empty queue gives 0 and avoids the unsigned wrap of `count - 1`.
    m_desk->attention_selected = std::min(m_desk->attention_selected, count == 0 ? 0 : count - 1);
    AttentionFrame frame {
        .items = std::make_shared<const std::vector<dd::AttentionItem>>(std::move(items)),
        .selection = m_desk->attention_selected,
        .scroll = attention_scroll,
        .focus = attention_focus,
        .viewport = window.viewport_size(),
        .key_context = gui::SharedString(std::string(app::OVERLAY_CONTEXT)),
        .close = {},
        .activate = {},
        .retry = {},
        .dismiss = {},
    };
    std::weak_ptr<bool> alive = m_alive;
    frame.close = [this, alive](gui::Window& w, gui::App& a) {
        if (!alive.expired())
            with_desk(w, a, [](DiscoveryDesk& desk) { desk.close_attention(true); });
    };
    // The callback owns its copy of the item and gives it up to the controller. Capturing it by
    // reference works because `with_desk` runs the body before it returns.
    frame.activate = [this, alive](dd::AttentionItem item, gui::Window& w, gui::App& a) {
        if (alive.expired())
            return;
        if (m_sources.chat)
            m_sources.chat->prepare(w, a);
        with_desk(w, a, [&item](DiscoveryDesk& desk) { desk.activate_attention_item(std::move(item)); });
    };
    frame.retry = [this, alive](dd::AttentionItem item, gui::Window& w, gui::App& a) {
        if (!alive.expired())
            with_desk(w, a, [&item](DiscoveryDesk& desk) { desk.retry_attention_item(item); });
    };
    // A dismissal needs the item's key alone, so the item itself is not handed over as it is for
    // the other two actions.
    frame.dismiss = [this, alive](std::string key, gui::Window& w, gui::App& a) {
        if (!alive.expired())
            with_desk(w, a, [&key](DiscoveryDesk& desk) { desk.dismiss_attention_failure(key); });
    };
    return attention_overlay(std::move(frame));
}

std::optional<gui::AnyElement> Discovery::find_bar(bool narrow, gui::Window& window, gui::App& app)
{
    if (!m_desk)
        return std::nullopt;
    // The sync comes before the mode test, so a call made in the Canvas mode still brings the
    // search up to date. `card_find_bar` draws from the same search state and does no sync of its
    // own.
    if (m_desk->find.surface)
        with_desk(window, app, [](DiscoveryDesk& desk) { desk.sync_find_each_frame(); });
    if (main.mode() != app::DesktopMode::Chat)
        return std::nullopt;
    return placed_find_bar(float(window.viewport_size().width), 44, narrow ? 14.0f : 302.0f, true);
}

// The bar on the chat card of the Canvas mode. It is laid out within the card's width, where
// `find_bar` uses the viewport's, and the mode tests in the two methods keep them from both
// drawing in one mode.
std::optional<gui::AnyElement> Discovery::card_find_bar(float width, gui::Window&, gui::App&)
{
    if (!m_desk || main.mode() != app::DesktopMode::Canvas)
        return std::nullopt;
    return placed_find_bar(width, 48, 10, false);
}

std::optional<gui::AnyElement> Discovery::placed_find_bar(float width, float top, float right, bool layered)
{
    if (!m_fields)
        return std::nullopt;
    // The model decides whether there is a bar to show; without one nothing is drawn. In a
    // measurement run the fields are missing, and the method has already returned above.
    std::optional<FindBarModel> model = find_bar_model(m_desk->find);
    if (!model)
        return std::nullopt;
    std::weak_ptr<bool> alive = m_alive;
    // Wraps a controller action as a button handler that checks the token and then goes through
    // `with_desk`. The body is moved into the handler and passed on by const reference, so one
    // button can be pressed repeatedly.
    auto act = [this, alive](std::function<void(DiscoveryDesk&)> body) {
        return [this, alive, body = std::move(body)](gui::Window& w, gui::App& a) {
            if (!alive.expired())
                with_desk(w, a, body);
        };
    };
    FindBarFrame frame {
        .model = std::move(*model),
        .input = m_fields->find,
        .container_width = width,
        .top = top,
        .right = right,
        .key_context = gui::SharedString(std::string(app::OVERLAY_CONTEXT)),
        .previous = act([](DiscoveryDesk& desk) { desk.advance_find(false); }),
        .next = act([](DiscoveryDesk& desk) { desk.advance_find(true); }),
        .close = act([](DiscoveryDesk& desk) { desk.close_find_in_chat(true); }),
        .retry = act([](DiscoveryDesk& desk) { desk.retry_find_search(); }),
        .layered = layered,
    };
    // The namespace is spelled out because the plain name would find the member function
    // `find_bar` of this class. The same holds for `decorate_find_row` below.
    return discovery_view::find_bar(std::move(frame));
}

gui::AnyElement Discovery::decorate_find_row(std::string_view key, gui::AnyElement row) const
{
    // Without a desk there is no search state to mark, and the row goes back unchanged.
    if (!m_desk)
        return row;
    return discovery_view::decorate_find_row(m_desk->find, key, std::move(row));
}

void Discovery::ensure_tour_layer(gui::App& app)
{
    if (!m_tour_layer) {
        // `getenv` returns a pointer for a variable that is set to an empty value as well, so
        // merely setting it keeps the layer from being made. Both conditions matter only until a
        // layer exists; after that they are not tested again.
        if (main.measurement() || std::getenv(std::string(onboarding::store::DISABLE_VARIABLE).c_str()))
            return;
        m_tour_layer
            = onboarding::layer::TourLayer::make(app, onboarding::tour::WORKBENCH, {}, m_tour_profile);
    }
    // A mode whose stage another feature draws may bring its own tour; the others walk the workbench.
    const onboarding::tour::Tour* tour = &onboarding::tour::WORKBENCH;
    // The first offer for the current mode replaces the workbench tour. The mode is copied into
    // the predicate, so one search uses one value.
    if (const auto* offer = registry::of(app).find<registry::ModeTourOffer>(
            [mode = main.mode()](const registry::ModeTourOffer& o) { return o.mode == mode; }))
        tour = offer->tour;
    // The tour is set on every call, not just when the layer is made, so that a change of mode
    // reaches a layer that already exists.
    m_tour_layer->update(
        app, [&](onboarding::layer::TourLayer& layer, gui::Context<onboarding::layer::TourLayer>& lcx) {
            layer.set_tour(*tour, lcx);
        });
}

std::optional<gui::AnyElement> Discovery::tour_overlay() const
{
    if (!m_tour_layer)
        return std::nullopt;
    return gui::AnyElement(*m_tour_layer);
}

bool Discovery::tour_take(const gui::KeyDownEvent& event, gui::App& app)
{
    if (!m_tour_layer)
        return false;
    return m_tour_layer->update(
        app, [&](onboarding::layer::TourLayer& layer, gui::Context<onboarding::layer::TourLayer>& lcx) {
            // While the layer reports `swallowed()`, the keystroke is not offered to it at all,
            // and the result is false as it is when there is no layer.
            return !layer.swallowed() && layer.take(event.keystroke, lcx);
        });
}

// The two focus handles made here belong to the title bar's buttons. The attention panel has a
// separate one, `attention_focus` in `Discovery`, so focus on the bell does not count as focus in
// the panel.
DiscoveryPart::DiscoveryPart(registry::MainWindow& window, gui::App& app)
    : m_window(window)
    , m_discovery(std::make_unique<Discovery>(window, app))
    , m_search_focus(app.focus_handle())
    , m_attention_focus(app.focus_handle())
{
}

namespace {

namespace palette = gui::kit::palette;

// Each id is used twice, for the button and for fetching its tooltip from the window, and a
// constant keeps the two the same.
constexpr std::string_view SEARCH_ID = "titlebar-global-search";
constexpr std::string_view ATTENTION_ID = "titlebar-attention";

// The pressed key is lowered but `names` are compared as given, so callers must pass them in lower
// case: "Enter" matches "enter", while an "Enter" in the list would match nothing.
bool plain_key(const gui::Keystroke& k, std::initializer_list<std::string_view> names)
{
    if (k.modifiers.control || k.modifiers.alt || k.modifiers.shift || k.modifiers.platform)
        return false;
    std::string key = k.key;
    for (char& c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return std::find(names.begin(), names.end(), key) != names.end();
}

} // namespace

std::vector<std::pair<registry::Order, gui::AnyElement>> DiscoveryPart::titlebar_controls(
    gui::Window& window, gui::App& app)
{
    if (m_window.measurement())
        return {};
    using ui::chrome::TitlebarActionState;
    using ui::chrome::TitlebarTooltip;
    // Builds the click handler for either button from a pointer to the `Discovery` method it
    // toggles. The handler checks this part's own token first, since `m_discovery` is reached
    // through the part.
    auto on_click
        = [this, alive = std::weak_ptr(m_alive)](void (Discovery::*toggle)(gui::Window&, gui::App&)) {
              return [this, alive, toggle](const gui::ClickEvent&, gui::Window& w, gui::App& a) {
                  if (alive.lock())
                      ((*m_discovery).*toggle)(w, a);
              };
          };
    std::vector<std::pair<registry::Order, gui::AnyElement>> controls;
    bool search_open = m_discovery->global_search_open();
    gui::Div search = ui::chrome::titlebar_action(SEARCH_ID,
        ui::activity::compact_icon_sized(
            "activity/search.svg", search_open ? palette::TEXT : palette::TEXT_SECONDARY, 16),
        "Global search and command palette (Ctrl+K)", TitlebarActionState { {}, search_open, search_open },
        m_search_focus, TitlebarTooltip { "Search and commands", std::string(keys::label("Ctrl+K")) },
        m_window.titlebar_tooltip(SEARCH_ID));
    search.on_click(on_click(&Discovery::toggle_global_search));
    controls.emplace_back(10, std::move(search));
    // The queue is rebuilt for every frame of the title bar: the badge counts what waits now.
    size_t waiting = m_discovery->attention_items(window, app).size();
    bool bell_open = m_discovery->attention_open();
    // Stays empty when nothing waits, so the bell then has no badge instead of one that reads 0.
    std::optional<std::string> badge;
    if (waiting > 0)
        badge = desktop_discovery::AttentionState::badge_label(waiting);
    gui::Div bell = ui::chrome::titlebar_action(ATTENTION_ID,
        ui::activity::compact_icon_sized(
            "activity/attention-bell.svg", bell_open ? palette::TEXT : palette::TEXT_SECONDARY, 16),
        gui::SharedString(attention_button_label(waiting)),
        TitlebarActionState { badge, bell_open, bell_open }, m_attention_focus,
        TitlebarTooltip { "Attention", std::nullopt }, m_window.titlebar_tooltip(ATTENTION_ID));
    bell.on_click(on_click(&Discovery::toggle_attention));
    controls.emplace_back(20, std::move(bell));
    // The help button works on the tour layer, so it is left out where `ensure_tour_layer` has
    // made none.
    if (m_discovery->tour_layer())
        controls.emplace_back(30, onboarding::layer::help_button(*m_discovery->tour_layer()));
    return controls;
}

// Hashes what `titlebar_controls` bases its drawing on. A new condition added there needs its
// counterpart here, or two different title bars would give the same hash.
bool DiscoveryPart::chrome_fingerprint(platform::SipHasher13& hash, gui::Window& window, gui::App& app)
{
    if (m_window.measurement()) {
        hash.write_u8(0);
        return true;
    }
    // One bit per condition, with the lowest set to keep this apart from the 0 of a measurement
    // run. With the palette open, the panel closed and a tour layer present the byte is 1 + 2 + 8
    // = 11.
    hash.write_u8(uint8_t(1) | uint8_t(m_discovery->global_search_open()) << 1
        | uint8_t(m_discovery->attention_open()) << 2 | uint8_t(bool(m_discovery->tour_layer())) << 3);
    // The number of items is enough, because the badge and the bell's label are made from the
    // count alone. Fetching the queue also brings the kept one up to date.
    hash.write_u64(m_discovery->attention_items(window, app).size());
    return true;
}

bool DiscoveryPart::key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::App& app)
{
    const gui::Keystroke& k = event.keystroke;
    // Both spellings of the space key and of Enter are accepted, without modifiers. Other keys
    // return before any focus is looked at.
    if (!plain_key(k, { " ", "space", "enter", "return" }))
        return false;
    // The keys act only on the button that holds focus. Elsewhere the result is false, so a space
    // typed into a field is not taken here.
    if (m_search_focus.is_focused(window)) {
        m_discovery->toggle_global_search(window, app);
        return true;
    }
    if (m_attention_focus.is_focused(window)) {
        m_discovery->toggle_attention(window, app);
        return true;
    }
    return false;
}

// Finds the discovery part by its dynamic type and gives the first match, or null when the list
// has none. The pointer is borrowed: the list keeps ownership, and the result is valid no longer
// than that entry.
DiscoveryPart* discovery_part(const std::vector<std::unique_ptr<registry::MainPart>>& parts)
{
    for (const auto& part : parts)
        if (auto* found = dynamic_cast<DiscoveryPart*>(part.get()))
            return found;
    return nullptr;
}

} // namespace discovery_view
