/*
 * Runs the main desktop window: it takes the start-up inputs, builds the parts and modes that
 * features register, and routes mode, density, preference and quit requests between them.
 * Construction only stores inputs and loads settings; attach_window must follow before the stage,
 * discovery and parts can be used. Parts reach back through PartsWindow, which uses a context lent
 * for the length of a call, or a weak entity outside one. All state sits behind the pointer m, and
 * a measurement session blocks most changes to it. Settings changes are applied first and then
 * persisted from that state.
 */
#include "app/desktop_app.hpp"
#include "app/desktop_state.hpp"

#include "app/features.hpp"
#include "registry/registry.hpp"

#include "codex/control/control.hpp"
#include "codex/view/stage.hpp"
#include "measurement/benchmark/run_state.hpp"
#include "measurement/memory/checkpoints.hpp"

#include "canvas/panels/mode.hpp"
#include "canvas/panels/window_kind.hpp"
#include "canvas/window.hpp"
#include "chat/notification_sound.hpp"
#include "chat/view/mode.hpp"
#include "chrome/numbers.hpp"
#include "discovery/discovery_view/discovery_part.hpp"
#include "git_view/hub.hpp"
#include "gui/kit/root.hpp"
#include "gui/platform/window.hpp"
#include "inspector/runtime.hpp"
#include "ui/glass.hpp"

#include <algorithm>
#include <cstdlib>

namespace app {

using runtime_log::RuntimeLogCategory;
using runtime_log::RuntimeLogLevel;
using ui::numbers::join;
using NavigationDensity = desktop_ui_settings::NavigationDensity;
using Cx = gui::Context<DesktopApp>;
using desktop_ui_settings::WindowMaterial;

namespace {
/// The glass preferences as the settings rows read them: unset counts as off, not forced, solid.
ui::glass::GlassPrefs current_glass()
{
    // An empty result means that no glass preferences have been set yet, which is different from
    // glass being switched off by choice.
    if (auto prefs = ui::glass::prefs())
        return *prefs;
    return { .glass = false, .forced_off = false, .material = WindowMaterial::Solid };
}

// Makes one handle for each slot of workbench_view_focus, which rail_focus indexes by the numeric
// value of the view. A seventh view would need a seventh handle here and a larger array.
std::array<gui::FocusHandle, 6> six_handles(gui::App& app)
{
    return { app.focus_handle(), app.focus_handle(), app.focus_handle(), app.focus_handle(),
        app.focus_handle(), app.focus_handle() };
}
// Makes the handles for mode_focus, which is indexed by the numeric value of DesktopMode, so those
// values must stay within 0 to 4.
std::array<gui::FocusHandle, 5> five_handles(gui::App& app)
{
    return { app.focus_handle(), app.focus_handle(), app.focus_handle(), app.focus_handle(),
        app.focus_handle() };
}
} // namespace

// Takes the inputs by reference and moves several fields out of them, so the caller must read
// those from the state afterwards. The run is only tested here, not moved: having one turns
// measurement on even if the flag itself is false.
DesktopApp::State::State(DesktopInputs& inputs, gui::App& app)
    : measurement(inputs.measurement || inputs.run)
    , focus_handle(app.focus_handle())
    , workbench_view_focus(six_handles(app))
    , mode_focus(five_handles(app))
    , settings_focus(app.focus_handle())
    , titlebar_focus { app.focus_handle(), app.focus_handle(), app.focus_handle(), app.focus_handle(),
        app.focus_handle(), app.focus_handle(), app.focus_handle(), app.focus_handle(), app.focus_handle() }
    , render_telemetry(std::move(inputs.render_telemetry))
    , runtime_log(std::move(inputs.runtime_log))
    , windows(std::move(inputs.windows))
    , data_root(std::move(inputs.data_root))
    , process_system(std::move(inputs.process_system))
{
}

// State has already emptied some fields of inputs by the time the body runs, which is why
// telemetry and the data root are read from m below. The remaining fields are parked in m until
// attach_window passes them on.
DesktopApp::DesktopApp(DesktopInputs inputs, gui::Context<DesktopApp>& cx)
    : m(std::make_unique<State>(inputs, cx))
{
    // A main window made by a test without start-up still carries every feature.
    if (!registry::installed(cx))
        install_features(cx);
    m->tour_profile = std::move(inputs.tours);
    // The stage starts from these once the window is attached.
    m->stage_inputs.fixture = std::move(inputs.fixture);
    m->stage_inputs.measurement = m->measurement;
    // Copied rather than moved, because the telemetry views and the settings paths below still
    // need these values.
    m->stage_inputs.render_telemetry = m->render_telemetry;
    m->stage_inputs.data_root = m->data_root;
    m->stage_inputs.follow_agents = inputs.follow_agents;
    m->stage_inputs.spawn_worker = std::move(inputs.spawn_worker);
    m->stage_inputs.paint_evidence = std::move(inputs.paint_evidence);
    // Moving the run out is possible only now that State has derived the measurement flag from it.
    m->run_inputs = { std::move(inputs.run), std::move(inputs.memory_collector), inputs.run_script };

    // 3. The render telemetry views, the compact line first.
    if (m->render_telemetry) {
        // Each factory captures its own copy of the pointer, so both views share one store.
        auto store = m->render_telemetry;
        m->telemetry_line_view = cx.template new_entity<ui::telemetry::RenderTelemetryView>(
            [store](auto&) { return ui::telemetry::RenderTelemetryView(store, false); });
        m->telemetry_panel_view = cx.template new_entity<ui::telemetry::RenderTelemetryView>(
            [store](auto&) { return ui::telemetry::RenderTelemetryView(store, true); });
    }

    // 5. The desktop UI settings.
    if (m->data_root) {
        // Without a data root there is no store; the defaults stay in force and
        // persist_desktop_ui_settings passes on a null store.
        m->settings_store = std::make_unique<desktop_ui_settings::DesktopUiSettingsStore>(
            *m->data_root / desktop_ui_settings::FILE_NAME);
        // There are three outcomes: a failed load leaves the defaults and sets a notice, a
        // successful but empty load leaves the defaults silently, and a loaded value replaces
        // them. The glass choice is not taken from here, since ui::glass holds it.
        auto loaded = m->settings_store->load();
        if (!loaded) {
            m->desktop_ui_notice = "Desktop UI settings were ignored; safe defaults are active";
        } else if (*loaded) {
            m->completion_sound_enabled = (*loaded)->completion_sound_enabled;
            m->input_request_sound_enabled = (*loaded)->input_request_sound_enabled;
            m->navigation_density = (*loaded)->navigation_density;
        }
    }
    // Comes after the load so that a saved density cannot change the layout of a measured session.
    if (m->measurement)
        m->navigation_density = NavigationDensity::Full;
    else {
        // Created after the settings are loaded because it starts from the two sound switches. In
        // a measurement session it stays null, so users of this pointer must test it.
        m->notification_sounds = std::make_shared<notification_sound::NotificationSoundRuntime>(
            m->completion_sound_enabled, m->input_request_sound_enabled);
        // Agent events reach the runtime through the registry, so their reporters need not know who plays.
        registry::of(cx).add(
            notification_sound::AgentEventSink { [sounds = std::weak_ptr(m->notification_sounds)](
                                                     const notification_sound::AgentEventSink::Event& event) {
                // The registry holds only a weak pointer, so the sink does not keep the runtime
                // alive. Once the runtime is gone, the sink answers false for every event.
                std::shared_ptr<notification_sound::NotificationSoundRuntime> runtime = sounds.lock();
                return runtime && runtime->notify(event);
            } });
    }
    // Read once as the window opens: the switch takes effect at the next start.
    if (!m->measurement && runtime_of(DetachedWindow::Git) && m->data_root && m->mode != DesktopMode::Canvas
        && canvas::settings::CanvasSettings::load(*m->data_root / canvas::settings::FILE_NAME)
               .start_in_canvas)
        m->mode = DesktopMode::Canvas;
    // Must follow the load and the measurement override: settling at the final density means the
    // window opens without an animation from some other layout.
    m->navigation_transition = ui::workbench::NavigationTransitionState::settled_at(m->navigation_density);

    // The git views show a sentence for a repository git cannot read; git's own words are kept here.
    if (m->runtime_log && !m->measurement)
        git_view::hub::set_failure_log([log = std::weak_ptr(m->runtime_log)](std::string_view line) {
            // The hub may hold this callback longer than the window keeps its log, so a line that
            // arrives after the log is gone is dropped.
            if (auto store = log.lock())
                store->record(RuntimeLogLevel::Warn, RuntimeLogCategory::Worker, line);
        });

    // Held back until here, so the notice enters the log just before the line that reports
    // initialization.
    if (m->desktop_ui_notice)
        record(RuntimeLogLevel::Warn, RuntimeLogCategory::App, *m->desktop_ui_notice);
    record(RuntimeLogLevel::Info, RuntimeLogCategory::App, "desktop workbench initialized");
}

DesktopApp::~DesktopApp() = default;

// Moves only the pointer to the state. PartsWindow and the chat links keep the address of this
// object, so a move is valid only before attach_window.
DesktopApp::DesktopApp(DesktopApp&&) noexcept = default;

// Does nothing when no runtime log was supplied, so callers need no test of their own.
void DesktopApp::record(RuntimeLogLevel level, RuntimeLogCategory category, std::string_view text) const
{
    if (m->runtime_log)
        m->runtime_log->record(level, category, text);
}

// --- The parts of the window ----------------------------------------------------------------------------

struct DesktopApp::PartsWindow final : registry::MainWindow {
    PartsWindow(DesktopApp& owner, gui::WeakEntity<DesktopApp> weak)
        : owner(owner)
        , weak(std::move(weak))
    {
    }

    // A part calls back from inside the window's own call into it (the context is lent), or from its own
    // handlers, when the window is not being updated.
    template <class F> void with_window(gui::App& app, F&& body)
    {
        // A set context means the window is already inside its own update, so the body runs
        // directly instead of starting a second update of the same entity. Otherwise the update
        // goes through the weak entity, and if the window is gone the body does not run.
        if (current)
            body(owner, *current);
        else
            (void)weak.update(app, [&](DesktopApp& self, gui::Context<DesktopApp>& cx) { body(self, cx); });
    }

    DesktopMode mode() const override { return owner.m->mode; }
    void set_mode(DesktopMode mode, gui::Window& window, gui::App& app) override
    {
        with_window(
            app, [&](DesktopApp& self, gui::Context<DesktopApp>& cx) { self.set_mode(mode, window, cx); });
    }
    // Needs no window context: it marks the entity by its id, so it works both inside and outside
    // a lent call.
    void notify(gui::App& app) override { app.notify(weak.entity_id()); }
    gui::EntityId entity() const override { return weak.entity_id(); }
    gui::FocusHandle root_focus() const override { return owner.m->focus_handle; }
    void focus_stage(gui::Window& window, gui::App& app) override
    {
        with_window(app, [&](DesktopApp& self, gui::Context<DesktopApp>& cx) {
            self.focus_active_stage_for_navigation(window, cx);
        });
    }
    NavigationDensity density() const override { return owner.m->navigation_density; }
    bool measurement() const override { return owner.m->measurement; }
    std::optional<std::filesystem::path> data_root() const override { return owner.m->data_root; }
    void close_other_overlays(TopLevelOverlay keep, gui::Window& window, gui::App& app) override
    {
        with_window(app, [&](DesktopApp& self, gui::Context<DesktopApp>& cx) {
            self.close_conflicting_top_level_overlays(keep, window, cx);
        });
    }
    // Covers only the two popovers the window owns itself. Overlays that belong to parts are not
    // counted.
    bool popover_open() const override
    {
        return owner.m->system_status_open || owner.m->desktop_version_open;
    }
    ui::chrome::TitlebarTooltipContext titlebar_tooltip(std::string_view id) override
    {
        // The first request for an id creates its state and later requests find the same entry, so
        // each id keeps one tooltip state between calls. The coordinator is shared by all ids.
        auto found = owner.m->part_tooltips.find(id);
        if (found == owner.m->part_tooltips.end())
            found
                = owner.m->part_tooltips.emplace(std::string(id), ui::chrome::TitlebarTooltipState {}).first;
        return { found->second, owner.m->tooltip_coordinator };
    }
    // Unlike the rail, a discovery overlay writes no log line when it switches the view.
    void set_workbench_view(WorkbenchView view, gui::App& app) override
    {
        owner.m->workbench_view = view;
        notify(app);
    }
    void set_density(NavigationDensity density, gui::Window& window, gui::App& app) override
    {
        with_window(app, [&](DesktopApp& self, gui::Context<DesktopApp>& cx) {
            self.set_navigation_density(density, window, cx);
        });
    }
    // Combines two sources: density and sounds come from the window's state, glass and material
    // from ui::glass.
    desktop_ui_settings::SessionPreferences preferences() const override
    {
        ui::glass::GlassPrefs glass = current_glass();
        return { owner.m->navigation_density, owner.m->completion_sound_enabled,
            owner.m->input_request_sound_enabled, glass.glass, glass.material };
    }
    void set_preferences(
        const desktop_ui_settings::SessionPreferences& wanted, gui::Window& window, gui::App& app) override
    {
        // A snapshot taken before any setter runs. Only fields that differ from it are applied, so
        // asking for the current preferences writes nothing to disk.
        desktop_ui_settings::SessionPreferences now = preferences();
        with_window(app, [&](DesktopApp& self, gui::Context<DesktopApp>& cx) {
            using notification_sound::SoundKind;
            if (wanted.completion_sound_enabled != now.completion_sound_enabled)
                self.set_sound_enabled(SoundKind::Completion, wanted.completion_sound_enabled, cx);
            if (wanted.input_request_sound_enabled != now.input_request_sound_enabled)
                self.set_sound_enabled(SoundKind::InputRequest, wanted.input_request_sound_enabled, cx);
            if (wanted.navigation_density != now.navigation_density)
                self.set_navigation_density(wanted.navigation_density, window, cx);
            // Glass and material are changed by separate calls. Each setter reads the glass
            // preferences afresh and passes the other value along unchanged, so neither call needs
            // to know about the other.
            if (wanted.glass_ui != now.glass_ui)
                self.set_glass_enabled(wanted.glass_ui, cx);
            if (wanted.window_material != now.window_material)
                self.set_window_material(wanted.window_material, cx);
        });
    }
    bool sounds_disabled() const override { return owner.sounds_disabled(); }
    std::optional<std::string> preferences_notice() const override { return owner.m->desktop_ui_notice; }
    registry::ModeView* mode_view(DesktopMode mode) const override { return owner.mode_view(mode); }
    // Looks the key up in part_keys and returns the part at the same index, so the two vectors
    // must grow together. The window's own stage is not in that list and is found by the final
    // test; an unknown key gives null.
    registry::MainPart* part(std::string_view key) const override
    {
        for (size_t i = 0; i < owner.m->parts.size(); ++i)
            if (owner.m->part_keys[i] == key)
                return owner.m->parts[i].get();
        return key == brain_mode::STAGE_PART ? owner.m->stage_alone.get() : nullptr;
    }
    // A start time is present only while the density change is animating. The generation lets a
    // part tell one change from the next.
    registry::NavigationTransition navigation_transition() const override
    {
        return { owner.m->navigation_transition.started_at.has_value(),
            owner.m->navigation_transition.generation };
    }
    void record(runtime_log::RuntimeLogLevel level, runtime_log::RuntimeLogCategory category,
        std::string_view text) const override
    {
        owner.record(level, category, text);
    }
    // Goes straight to confirm_quit, without the measurement test and the recording of unexpected
    // input that DesktopApp::quit performs.
    void quit(gui::Window& window, gui::App& app) override { owner.confirm_quit(window, app); }

    // A plain reference, so the window object must outlive this one and keep its address. It holds
    // because the window's state owns this object.
    DesktopApp& owner;
    gui::WeakEntity<DesktopApp> weak;
    // Set by LentContext during a call into a part and null at other times. It points at a context
    // on the caller's stack, so it must not be kept beyond the call.
    gui::Context<DesktopApp>* current = nullptr;
};

// Defined below PartsWindow because destroying the pointer to it needs the complete type.
DesktopApp::State::~State() = default;

// Valid only after attach_window, which creates the object.
registry::MainWindow& DesktopApp::main_window() const
{
    return *m->parts_window;
}

WorkbenchView DesktopApp::workbench_view() const
{
    return m->workbench_view;
}

gui::FocusHandle DesktopApp::rail_focus(DesktopMode which) const
{
    return m->mode_focus[size_t(which)];
}

gui::FocusHandle DesktopApp::rail_focus(WorkbenchView view) const
{
    return m->workbench_view_focus[size_t(view)];
}

// Dereferences without a test, so it may be called only after attach_window. with_discovery is the
// form that tolerates an earlier call.
discovery_view::Discovery& DesktopApp::discovery() const
{
    return *m->discovery;
}

std::shared_ptr<notification_sound::NotificationSoundRuntime> DesktopApp::notification_sounds() const
{
    return m->notification_sounds;
}

// Attaching the window always sets this pointer, either from an offered part or from the window's
// own stage. Before that it must not be used.
brain_mode::Stage& DesktopApp::stage() const
{
    return *m->stage;
}

bool DesktopApp::quit_approved() const
{
    return m->quit_approved;
}

// Null unless a feature offered a run part, and also null before the window is attached.
benchmark::runs::Run* DesktopApp::measurement_run() const
{
    return m->run;
}

const std::vector<std::unique_ptr<registry::MainPart>>& DesktopApp::main_parts() const
{
    return m->parts;
}

codex::view::TaskControlPart& DesktopApp::codex() const
{
    return *m->codex;
}

namespace {

/// Lends `cx` to the parts for the length of a call into them.
class LentContext {
public:
    // Remembers the earlier value instead of assuming null, so loans can nest: if A is lent and a
    // part's call lends B, the slot returns to A when B's loan ends and to null after A's.
    LentContext(gui::Context<DesktopApp>*& slot, gui::Context<DesktopApp>& cx)
        : m_slot(slot)
        , m_before(slot)
    {
        slot = &cx;
    }
    ~LentContext() { m_slot = m_before; }
    // A copy would restore the slot a second time, possibly after another loan had begun.
    LentContext(const LentContext&) = delete;
    LentContext& operator=(const LentContext&) = delete;

private:
    gui::Context<DesktopApp>*& m_slot;
    gui::Context<DesktopApp>* m_before;
};

} // namespace

// Visits the parts in the order they were added. The body must not add parts, since growing the
// vector would invalidate the loop. Before attach_window there are no parts to visit and the call
// does nothing.
void DesktopApp::each_part(gui::Context<DesktopApp>& cx, const std::function<void(registry::MainPart&)>& body)
{
    if (!m->parts_window)
        return;
    LentContext lent(m->parts_window->current, cx);
    for (const auto& part : m->parts)
        body(*part);
}

// Unlike each_part, this still runs the body when nothing is attached yet, only without a loan.
void DesktopApp::with_lent(gui::Context<DesktopApp>& cx, const std::function<void()>& body)
{
    if (!m->parts_window)
        return body();
    LentContext lent(m->parts_window->current, cx);
    body();
}

// Returns null for a mode that no feature offers, so callers have to test the result.
registry::ModeView* DesktopApp::mode_view(DesktopMode which) const
{
    for (const auto& [shown, view] : m->modes)
        if (shown == which)
            return view.get();
    return nullptr;
}

chat_view::ChatMode* DesktopApp::chat() const
{
    return chat_view::chat_mode(mode_view(DesktopMode::Chat));
}

// Lends the context as well, because discovery calls back into the window through PartsWindow.
// When discovery is missing the body is skipped, so a result variable captured by the body keeps
// its initial value.
void DesktopApp::with_discovery(Cx& cx, const std::function<void(discovery_view::Discovery&)>& body)
{
    if (!m->discovery || !m->parts_window)
        return;
    LentContext lent(m->parts_window->current, cx);
    body(*m->discovery);
}

// Finds the cover by type rather than by key. If several parts implement it, the first one added
// wins.
registry::StageCover* DesktopApp::stage_cover() const
{
    for (const auto& part : m->parts)
        if (auto* cover = dynamic_cast<registry::StageCover*>(part.get()))
            return cover;
    return nullptr;
}

bool DesktopApp::stage_covered() const
{
    registry::StageCover* cover = stage_cover();
    return cover && cover->covers();
}

// Needs the modes to exist already, and does nothing when no chat mode was offered.
void DesktopApp::link_chat(Cx& cx)
{
    chat_view::ChatMode* mode = chat();
    if (!mode)
        return;
    // The links live as long as the mode, which this window owns.
    chat_view::ChatModeLinks& links = mode->links;
    // Tells a chat whether the open find bar belongs to it. With no desk or no open surface the
    // answer is false. Velk answers for two surfaces, so an open VelkTrajectory counts for
    // ChatSource::Velk but not for Codex.
    links.find_open_on = [this](ChatSource source) {
        using desktop_discovery::FindSurface;
        const app::DiscoveryDesk* desk = discovery().desk();
        if (!desk || !desk->find.surface)
            return false;
        FindSurface open = *desk->find.surface;
        switch (source) {
        case ChatSource::Native:
            return open == FindSurface::Orvilan;
        case ChatSource::Codex:
            return open == FindSurface::Codex;
        case ChatSource::Velk:
            return open == FindSurface::VelkChat || open == FindSurface::VelkTrajectory;
        }
        return false;
    };
    // Toggling changes state and needs a window context, so it goes through an entity update,
    // unlike the two read-only links below.
    links.toggle_find = [weak = cx.weak_entity()](gui::Window& w, gui::App& a) {
        (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) {
            self.with_discovery(vcx, [&](discovery_view::Discovery& d) { d.toggle_find_in_chat(w, vcx); });
        });
    };
    // Rows are built while the window may be in its own update, so it is read directly.
    links.decorate_find_row = [this](std::string_view key, gui::AnyElement row) {
        return discovery().decorate_find_row(key, std::move(row));
    };
    links.card_find_bar
        = [this](float width, gui::Window& w, gui::App& a) { return discovery().card_find_bar(width, w, a); };
}

// The order matters: parts first, then the stage, then the run, whose data the stage needs to
// start, then discovery, the modes and the chat links. It is meant to run once, as it appends to
// the lists and moves the stored inputs away.
void DesktopApp::attach_window(gui::Window& window, gui::Context<DesktopApp>& cx)
{
    // The parts the features offer, made once the application object has its place.
    m->parts_window = std::make_unique<PartsWindow>(*this, cx.weak_entity());
    for (const registry::MainPartOffer* offer : registry::of(cx).all<registry::MainPartOffer>()) {
        m->parts.push_back(offer->make(*m->parts_window, cx));
        // Each push to parts needs a matching push to part_keys, or PartsWindow::part would return
        // the wrong entry.
        m->part_keys.emplace_back(offer->key);
    }
    if (codex::view::TaskControlPart* part = codex::view::task_control_part(m->parts))
        m->codex = part;
    brain_mode::StagePart* stage_part = brain_mode::stage_part(m->parts);
    if (!stage_part) {
        // This stage is kept out of the parts list, so each_part does not reach it. That is why
        // set_mode notifies it separately.
        m->stage_alone = std::make_unique<brain_mode::StagePart>(*m->parts_window, cx);
        stage_part = m->stage_alone.get();
    }
    m->stage = &stage_part->stage();
    if (benchmark::runs::RunPart* run_part = benchmark::runs::run_part(m->parts)) {
        m->run = &run_part->run();
        // Starting the run consumes run_inputs. Its stage data must be stored in stage_inputs
        // before the stage starts, because that call moves them away.
        m->run->start(std::move(m->run_inputs), stage());
        m->stage_inputs.run = m->run->stage_run();
    }
    m->stage_inputs.covered = [this] { return stage_covered(); };
    // True only while the inspector is active, is picking, and is picking in this window; a pick
    // in a detached window does not count.
    m->stage_inputs.inspector_picking = [id = window.id()](gui::App& app) {
        inspector::RuntimeHandle runtime = inspector::installed(app);
        return runtime && runtime->active && runtime->picking && runtime->pick_window == id;
    };
    // The last use of stage_inputs. A field set after this line would not reach the stage.
    stage().start(std::move(m->stage_inputs), cx);
    // The palette and its overlays are the window's own when no feature offers them.
    if (!discovery_view::discovery_part(m->parts)) {
        m->parts.push_back(std::make_unique<discovery_view::DiscoveryPart>(*m->parts_window, cx));
        m->part_keys.emplace_back(discovery_view::DISCOVERY_PART);
    }
    // Looked up again rather than taken from the branch above, so an offered part and the window's
    // own one follow the same path.
    m->discovery = &discovery_view::discovery_part(m->parts)->discovery();
    m->discovery->set_tour_profile(std::move(m->tour_profile));
    // Modes are made after the parts and discovery, so their factories can already find both
    // through the main window.
    for (const registry::ModeOffer* offer : registry::of(cx).all<registry::ModeOffer>())
        m->modes.emplace_back(offer->mode, offer->make(*m->parts_window, cx));
    link_chat(cx);

    // The subscriptions are stored in the state so that they last as long as the window. The
    // callbacks hold a weak entity and therefore do not keep it alive.
    m->subscriptions.push_back(
        window.observe_activation([weak = cx.weak_entity()](gui::Window& w, gui::App& app) {
            (void)weak.update(app, [&](DesktopApp& self, gui::Context<DesktopApp>& vcx) {
                // The simulation rests while the window is in the background.
                self.stage().window_activation_changed(w.is_window_active(), vcx);
            });
        }));
    // A detached window that closed itself takes its open mark off the launcher.
    m->subscriptions.push_back(cx.on_window_closed([weak = cx.weak_entity()](gui::WindowId, gui::App& app) {
        (void)weak.update(app, [](DesktopApp&, gui::Context<DesktopApp>& vcx) { vcx.notify(); });
    }));
    m->focus_handle.focus(window);
    // An active run starts measuring before the stage attaches, then leaves early, so no backend
    // monitor task runs beside the measurement.
    if (run_active()) {
        m->run->start_measurement(window, cx);
        stage().attach(window, cx);
        return;
    }
    stage().attach(window, cx);
    // Nothing in this build probes the backend: the task keeps the status OFFLINE and records a change.
    auto monitor = std::make_shared<connectivity::Monitor>(m->runtime_log);
    uint64_t generation
        = monitor->start(platform::time::Instant(platform::time::Clock::time_point(cx.now())));
    // The task shares ownership of the monitor but holds the window weakly. It ends when the
    // window can no longer be updated or when the check fails.
    cx.spawn([monitor, generation](gui::WeakEntity<DesktopApp> weak, gui::AsyncApp async) -> gui::Task<> {
          while (true) {
              Result<bool> again = weak.update(async, [&](DesktopApp& self, gui::Context<DesktopApp>& vcx) {
                  auto changed = monitor->check(
                      generation, platform::time::Instant(platform::time::Clock::time_point(vcx.now())));
                  self.m->backend_status = monitor->status();
                  // Repaints only when the status changed. A successful check without a change
                  // still returns true, so the loop waits and checks again.
                  if (changed && *changed)
                      vcx.notify();
                  return changed.has_value();
              });
              if (!again || !*again)
                  co_return;
              co_await async.timer(connectivity::CHECK_EVERY);
          }
      }).detach();
    record(RuntimeLogLevel::Info, RuntimeLogCategory::App, "main window attached");
}

// --- The simulation -------------------------------------------------------------------------------------

bool DesktopApp::run_active() const
{
    return m->run && m->run->active();
}

void DesktopApp::select_step(int delta, gui::Context<DesktopApp>& cx)
{
    // Input that arrives during a run is reported to it first, even though the measurement test
    // below then discards the step.
    if (m->run)
        m->run->record_unexpected_input(delta > 0 ? "control:select_next" : "control:select_previous");
    if (m->measurement)
        return;
    // Wraps around five presets without going below zero in unsigned arithmetic. From 0 with delta
    // -1: (0 + 5 + 4) % 5 = 4; from 4 with delta 1: (4 + 5 + 6) % 5 = 0. The delta must not be
    // less than -5.
    stage().selected_preset = (stage().selected_preset + 5 + size_t(delta + 5)) % 5;
    stage().focused_control = stage().selected_preset;
    reveal_focused_control();
    cx.notify();
}

void DesktopApp::focus_step(int delta, gui::Window& window, gui::Context<DesktopApp>& cx)
{
    if (m->run)
        m->run->record_unexpected_input(delta > 0 ? "control:focus_next" : "control:focus_previous");
    if (m->measurement)
        return;
    bool stepped = false;
    // Open settings get the step first. If discovery is not there, stepped stays false and the
    // step goes on to the window.
    with_discovery(
        cx, [&](discovery_view::Discovery& d) { stepped = d.settings_focus_step(delta, window, cx); });
    if (stepped)
        return;
    if (overlay_focused(window))
        return; // the overlay keeps the focus it holds
    // These modes use the window's own focus order; the ring of eight controls below belongs to
    // the stage.
    if (m->mode == DesktopMode::Chat || m->mode == DesktopMode::Canvas) {
        delta > 0 ? window.focus_next() : window.focus_prev();
        return;
    }
    // The same wrap for eight controls: from 0 with delta -1, (0 + 8 + 7) % 8 = 7.
    stage().focused_control = (stage().focused_control + 8 + size_t(delta + 8)) % 8;
    // Controls 0 to 4 are the presets, so focusing one also selects it. Moving on to 5, 6 or 7
    // leaves the selected preset as it was.
    if (stage().focused_control <= 4)
        stage().selected_preset = stage().focused_control;
    reveal_focused_control();
    cx.notify();
}

// --- Modes, views and density ----------------------------------------------------------------------------

void DesktopApp::set_mode(DesktopMode target, gui::Window& window, gui::Context<DesktopApp>& cx)
{
    // Measurement pins the window to Brain and the dashboard whatever was asked for, and tells no
    // part or mode about it.
    if (m->measurement) {
        m->mode = DesktopMode::Brain;
        m->workbench_view = WorkbenchView::Dashboard;
        return;
    }
    DesktopMode previous = m->mode;
    m->workbench_view = WorkbenchView::Dashboard;
    // Set before the parts are told, so a part that asks the main window for its mode during
    // mode_changed gets the new one.
    m->mode = target;
    each_part(cx, [&](registry::MainPart& part) { part.mode_changed(target, window, cx); });
    // Keeps the last mode that was not the canvas. Going Chat, Canvas, Canvas leaves Chat
    // remembered.
    if (target != DesktopMode::Canvas)
        m->mode_before_canvas = target;
    // Choosing the current mode again hides and shows nothing, but the parts are still notified
    // and the view still takes the focus.
    registry::ModeView* leaving = previous != target ? mode_view(previous) : nullptr;
    registry::ModeView* entering = mode_view(target);
    with_lent(cx, [&] {
        if (leaving)
            leaving->hidden(window, cx);
        if (entering && previous != target)
            entering->shown(window, cx);
    });
    // The stage follows the mode through its part; the window's own stage is told here.
    if (m->stage_alone)
        m->stage_alone->mode_changed(target, window, cx);
    record(RuntimeLogLevel::Info, RuntimeLogCategory::Ui, join("desktop mode selected ", label(target)));
    // Focus comes last, after the old view was hidden and the new one shown, so neither step can
    // take it away again.
    if (entering)
        with_lent(cx, [&] { entering->focus(window, cx); });
    cx.notify();
}

void DesktopApp::select_workbench_view(WorkbenchView view, gui::Context<DesktopApp>& cx)
{
    if (m->measurement)
        return;
    m->workbench_view = view;
    record(RuntimeLogLevel::Info, RuntimeLogCategory::Ui, join("activity view selected ", label(view)));
    cx.notify();
}

// The canvas switches between two layouts: Full goes to Focus, and anything else goes to Full.
// Other modes go from Full to SidebarOnly to Focus and back to Full.
void DesktopApp::cycle_navigation_density(gui::Window& window, gui::Context<DesktopApp>& cx)
{
    NavigationDensity next;
    if (m->mode == DesktopMode::Canvas)
        next = m->navigation_density == NavigationDensity::Full ? NavigationDensity::Focus
                                                                : NavigationDensity::Full;
    else
        next = m->navigation_density == NavigationDensity::Full       ? NavigationDensity::SidebarOnly
            : m->navigation_density == NavigationDensity::SidebarOnly ? NavigationDensity::Focus
                                                                      : NavigationDensity::Full;
    set_navigation_density(next, window, cx);
}

void DesktopApp::set_navigation_density(
    NavigationDensity density, gui::Window& window, gui::Context<DesktopApp>& cx)
{
    if (m->measurement || density == m->navigation_density)
        return;
    // The generation rises only if a popover was really open, and both popovers close together.
    if (m->system_status_open || m->desktop_version_open) {
        ++m->utility_popover_generation;
        m->system_status_open = m->desktop_version_open = false;
    }
    focus_active_stage_for_navigation(window, cx);
    auto now = cx.now();
    // Sampled before the target changes. A change made halfway through an animation then continues
    // from the layout on screen instead of jumping to the old end point.
    ui::workbench::NavigationPresentation current = m->navigation_transition.presentation(now);
    // A new generation makes frame callbacks of the previous animation return early, so the
    // scheduled flag can be cleared for the new one.
    ++m->navigation_transition.generation;
    m->navigation_transition.transition_frame_scheduled = false;
    m->navigation_transition.target = density;
    // With reduced motion the transition completes at once and no start time is set.
    if (cx.reduced_motion()) {
        m->navigation_transition.complete();
    } else {
        m->navigation_transition.from = current;
        m->navigation_transition.started_at = now;
    }
    m->navigation_density = density;
    if (registry::ModeView* shown = mode_view(m->mode))
        shown->navigation_started(m->navigation_transition.generation, cx);
    // Must come after navigation_density is assigned, because the save reads it from the state.
    persist_desktop_ui_settings();
    cx.notify();
}

void DesktopApp::schedule_navigation_transition_frame(gui::Window& window, gui::Context<DesktopApp>& cx)
{
    // Captured now to be compared when the frame arrives. If generation 4 asked for the frame and
    // a new change has made it 5, the callback leaves the flag and the transition of 5 alone.
    uint64_t generation = m->navigation_transition.generation;
    window.on_next_frame([weak = cx.weak_entity(), generation](gui::Window&, gui::App& app) {
        (void)weak.update(app, [generation](DesktopApp& self, gui::Context<DesktopApp>& vcx) {
            auto& transition = self.m->navigation_transition;
            if (transition.generation != generation)
                return;
            transition.transition_frame_scheduled = false;
            if (transition.presentation(vcx.now()).settled) {
                // Completed before the modes hear of it, so a view that asks about the transition
                // while handling the call finds it finished.
                transition.complete();
                for (const auto& [_, view] : self.m->modes)
                    view->navigation_settled(generation, vcx);
            }
            vcx.notify();
        });
    });
}

// The runtime answers when there is one. Otherwise the environment variable decides by its
// presence alone, so even an empty value disables sound.
bool DesktopApp::sounds_disabled() const
{
    if (m->notification_sounds)
        return m->notification_sounds->disabled_by_env();
    return std::getenv("ORVILAN_DISABLE_SOUND") != nullptr;
}

// While sound is disabled the request is dropped entirely, which leaves the saved switches as they
// were.
void DesktopApp::set_sound_enabled(notification_sound::SoundKind kind, bool on, Cx& cx)
{
    if (sounds_disabled())
        return;
    (kind == notification_sound::SoundKind::Completion ? m->completion_sound_enabled
                                                       : m->input_request_sound_enabled)
        = on;
    // Switching a kind off also drops its queued cue and stops it if it is playing now.
    if (m->notification_sounds)
        (void)m->notification_sounds->set_kind_enabled(kind, on);
    persist_desktop_ui_settings();
    cx.notify();
}

// Ignored when glass is forced off or already in the wanted state, so neither case causes a save.
// The current material is passed along to keep it.
void DesktopApp::set_glass_enabled(bool on, Cx& cx)
{
    ui::glass::GlassPrefs prefs = current_glass();
    if (prefs.forced_off || prefs.glass == on)
        return;
    ui::glass::set(on, prefs.material, cx);
    persist_desktop_ui_settings();
    cx.notify();
}

void DesktopApp::set_window_material(WindowMaterial material, Cx& cx)
{
    ui::glass::GlassPrefs prefs = current_glass();
    if (prefs.forced_off || prefs.material == material)
        return;
    ui::glass::set(prefs.glass, material, cx);
    persist_desktop_ui_settings();
    cx.notify();
}

// Always writes the full set of preferences, not just the changed one. Callers must therefore
// update the state or ui::glass before calling.
void DesktopApp::persist_desktop_ui_settings()
{
    desktop_ui_settings::SessionPreferences preferences;
    preferences.navigation_density = m->navigation_density;
    preferences.completion_sound_enabled = m->completion_sound_enabled;
    preferences.input_request_sound_enabled = m->input_request_sound_enabled;
    std::tie(preferences.glass_ui, preferences.window_material) = ui::glass::saved_choice();
    auto outcome = desktop_ui_settings::persist(
        m->settings_store.get(), m->measurement, preferences, m->runtime_log.get());
    // A successful save clears any notice, including one left by a failed load. Outcomes other
    // than Saved and Failed leave the notice alone.
    if (outcome == desktop_ui_settings::PersistOutcome::Saved)
        m->desktop_ui_notice.reset();
    else if (outcome == desktop_ui_settings::PersistOutcome::Failed)
        m->desktop_ui_notice = std::string(desktop_ui_settings::SAVE_FAILED_NOTICE);
}

// --- Windows and quitting
// -----------------------------------------------------------------------------------

void DesktopApp::quit(gui::Window& window, gui::Context<DesktopApp>& cx)
{
    // Reported before the measurement test, so the run learns of the request even though it is
    // then ignored.
    if (m->run)
        m->run->record_unexpected_input("control:quit");
    if (m->measurement)
        return;
    confirm_quit(window, cx);
}

// The first part with a question decides, and later parts are not consulted. Once quitting is
// approved nothing is asked any more.
std::optional<registry::QuitQuestion> DesktopApp::quit_question(gui::App& app)
{
    if (m->quit_approved)
        return std::nullopt;
    for (const auto& part : m->parts)
        if (std::optional<registry::QuitQuestion> question = part->quit_question(app))
            return question;
    return std::nullopt;
}

void DesktopApp::confirm_quit(gui::Window& window, gui::App& app)
{
    if (std::optional<registry::QuitQuestion> question = quit_question(app)) {
        ask_before_quitting(std::move(*question), window, app);
        return;
    }
    // Approval is set before the windows are asked to quit, so should_close neither asks again nor
    // calls quit_parts a second time.
    m->quit_approved = true;
    quit_parts(app);
    window_host::quit(m->windows, app);
}

void DesktopApp::ask_before_quitting(registry::QuitQuestion question, gui::Window& window, gui::App& app)
{
    // One prompt at a time: a second Quit while it is open does nothing.
    if (*m->quit_prompt_open)
        return;
    *m->quit_prompt_open = true;
    if (question.asked)
        question.asked();
    auto answer = gui::kit::prompt(window, app, gui::kit::PromptLevel::Warning, question.title,
        question.detail, { question.quit_answer, question.stay_answer });
    // The task captures what it needs instead of this object: the flag is shared and the windows
    // are held by the task, so an answer can be handled even if the window has gone.
    app.spawn([answer = std::move(answer), open = m->quit_prompt_open, windows = m->windows,
                  answered = std::move(question.answered)](gui::AsyncApp cx) mutable -> gui::Task<void> {
           size_t chosen = co_await std::move(answer);
           *open = false;
           if (answered)
               answered(chosen == 0);
           // Index 0 is the quit answer, because it comes first in the list given to the prompt.
           // Any other index means staying.
           if (chosen == 0)
               (void)cx.update([&windows](gui::App& a) { window_host::quit(windows, a); });
       })
        .detach();
}

// Setting the approval first makes quit_question return nothing, so confirm_quit goes straight
// through without a prompt.
void DesktopApp::quit_unattended(gui::Window& window, gui::App& app)
{
    m->quit_approved = true;
    confirm_quit(window, app);
}

void DesktopApp::quit_parts(gui::App& app)
{
    for (const auto& part : m->parts)
        part->quitting(app);
}

// Returning false keeps the window open while the question is shown. If quitting was already
// approved, the parts have their own path behind them and only the detached windows remain to be
// closed.
bool DesktopApp::should_close(gui::Window& window, gui::App& app)
{
    if (!m->quit_approved) {
        if (std::optional<registry::QuitQuestion> question = quit_question(app)) {
            ask_before_quitting(std::move(*question), window, app);
            return false;
        }
        m->quit_approved = true;
        quit_parts(app);
    }
    // Entries may be empty, so each one is tested before it is closed.
    for (const WindowRuntime& record : m->windows)
        if (record)
            window_host::close_from_main(*record, app);
    return true;
}

} // namespace app
