#include "app/desktop_app.hpp"

#include "app/features.hpp"
#include "registry/registry.hpp"

#include "codex/control/control.hpp"
#include "codex/view/room_part.hpp"
#include "codex/view/stage.hpp"
#include "measurement/benchmark/run_state.hpp"
#include "measurement/memory/checkpoints.hpp"

#include "brain/fixture/fixture.hpp"
#include "brain/inspector/snapshot.hpp"
#include "brain/rarar/inspect.hpp"
#include "brain/render/canvas.hpp"
#include "brain/worker/worker.hpp"
#include "canvas/panels/mode.hpp"
#include "canvas/panels/window_kind.hpp"
#include "canvas/window.hpp"
#include "chat/notification_sound.hpp"
#include "chrome/numbers.hpp"
#include "discovery/discovery_view/discovery_part.hpp"
#include "git_view/hub.hpp"
#include "gui/kit/root.hpp"
#include "gui/platform/window.hpp"
#include "inspector/runtime.hpp"
#include "ui/glass.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>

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
    if (auto prefs = ui::glass::prefs())
        return *prefs;
    return { .glass = false, .forced_off = false, .material = WindowMaterial::Solid };
}

std::array<gui::FocusHandle, 6> six_handles(gui::App& app)
{
    return { app.focus_handle(), app.focus_handle(), app.focus_handle(), app.focus_handle(),
        app.focus_handle(), app.focus_handle() };
}
std::array<gui::FocusHandle, 5> five_handles(gui::App& app)
{
    return { app.focus_handle(), app.focus_handle(), app.focus_handle(), app.focus_handle(),
        app.focus_handle() };
}
} // namespace

DesktopApp::DesktopApp(DesktopInputs inputs, gui::Context<DesktopApp>& cx)
    : measurement(inputs.measurement || inputs.run)
    , focus_handle(cx.focus_handle())
    , workbench_view_focus(six_handles(cx))
    , mode_focus(five_handles(cx))
    , settings_focus(cx.focus_handle())
    , titlebar_focus { cx.focus_handle(), cx.focus_handle(), cx.focus_handle(), cx.focus_handle(),
        cx.focus_handle(), cx.focus_handle(), cx.focus_handle(), cx.focus_handle(), cx.focus_handle(),
        cx.focus_handle(), cx.focus_handle() }
    , render_telemetry(std::move(inputs.render_telemetry))
    , runtime_log(std::move(inputs.runtime_log))
    , runtime_log_window(std::move(inputs.runtime_log_window))
    , live_diff_window(std::move(inputs.live_diff_window))
    , brain_window(std::move(inputs.brain_window))
    , git_window(std::move(inputs.git_window))
    , plan_window(inputs.plan_window
              ? std::move(inputs.plan_window)
              : make_window_record(DetachedWindow::Plan, { runtime_log, inputs.data_root }))
    , memory_window(inputs.memory_window
              ? std::move(inputs.memory_window)
              : make_window_record(DetachedWindow::Memory, { runtime_log, inputs.data_root }))
    , canvas_window(inputs.canvas_window
              ? std::move(inputs.canvas_window)
              : make_window_record(DetachedWindow::Canvas, { runtime_log, inputs.data_root }))
    , data_root(std::move(inputs.data_root))
    , m_process_system(std::move(inputs.process_system))
{
    // A main window made by a test without start-up still carries every feature.
    if (!registry::installed(cx))
        install_features(cx);
    m_tour_profile = std::move(inputs.tours);
    // The stage starts from these once the window is attached.
    m_stage_inputs.fixture = std::move(inputs.fixture);
    m_stage_inputs.measurement = measurement;
    m_stage_inputs.render_telemetry = render_telemetry;
    m_stage_inputs.data_root = data_root;
    m_stage_inputs.follow_agents = inputs.follow_agents;
    m_stage_inputs.spawn_worker = std::move(inputs.spawn_worker);
    m_stage_inputs.paint_evidence = std::move(inputs.paint_evidence);
    m_run_inputs = { std::move(inputs.run), std::move(inputs.memory_collector), inputs.run_script };

    // 3. The render telemetry views, the compact line first.
    if (render_telemetry) {
        auto store = render_telemetry;
        telemetry_line_view = cx.template new_entity<ui::telemetry::RenderTelemetryView>(
            [store](auto&) { return ui::telemetry::RenderTelemetryView(store, false); });
        telemetry_panel_view = cx.template new_entity<ui::telemetry::RenderTelemetryView>(
            [store](auto&) { return ui::telemetry::RenderTelemetryView(store, true); });
    }

    // 5. The desktop UI settings.
    if (data_root) {
        m_settings_store = std::make_unique<desktop_ui_settings::DesktopUiSettingsStore>(
            *data_root / desktop_ui_settings::FILE_NAME);
        auto loaded = m_settings_store->load();
        if (!loaded) {
            desktop_ui_notice = "Desktop UI settings were ignored; safe defaults are active";
        } else if (*loaded) {
            completion_sound_enabled = (*loaded)->completion_sound_enabled;
            input_request_sound_enabled = (*loaded)->input_request_sound_enabled;
            navigation_density = (*loaded)->navigation_density;
        }
    }
    if (measurement)
        navigation_density = NavigationDensity::Full;
    else {
        notification_sounds = std::make_shared<notification_sound::NotificationSoundRuntime>(
            completion_sound_enabled, input_request_sound_enabled);
        // Agent events reach the runtime through the registry, so their reporters need not know who plays.
        registry::of(cx).add(
            notification_sound::AgentEventSink { [sounds = std::weak_ptr(notification_sounds)](
                                                     const notification_sound::AgentEventSink::Event& event) {
                std::shared_ptr<notification_sound::NotificationSoundRuntime> runtime = sounds.lock();
                return runtime && runtime->notify(event);
            } });
    }
    // Read once as the window opens: the switch takes effect at the next start.
    if (!measurement && git_window && data_root && mode != DesktopMode::Canvas
        && canvas::settings::CanvasSettings::load(*data_root / canvas::settings::FILE_NAME).start_in_canvas)
        mode = DesktopMode::Canvas;
    navigation_transition = ui::workbench::NavigationTransitionState::settled_at(navigation_density);

    // The git views show a sentence for a repository git cannot read; git's own words are kept here.
    if (runtime_log && !measurement)
        git_view::hub::set_failure_log([log = std::weak_ptr(runtime_log)](std::string_view line) {
            if (auto store = log.lock())
                store->record(RuntimeLogLevel::Warn, RuntimeLogCategory::Worker, line);
        });

    if (desktop_ui_notice)
        record(RuntimeLogLevel::Warn, RuntimeLogCategory::App, *desktop_ui_notice);
    record(RuntimeLogLevel::Info, RuntimeLogCategory::App, "desktop workbench initialized");
}

DesktopApp::~DesktopApp() = default;

DesktopApp::DesktopApp(DesktopApp&&) noexcept = default;

void DesktopApp::record(RuntimeLogLevel level, RuntimeLogCategory category, std::string_view text) const
{
    if (runtime_log)
        runtime_log->record(level, category, text);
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
        if (current)
            body(owner, *current);
        else
            (void)weak.update(app, [&](DesktopApp& self, gui::Context<DesktopApp>& cx) { body(self, cx); });
    }

    DesktopMode mode() const override { return owner.mode; }
    void set_mode(DesktopMode mode, gui::Window& window, gui::App& app) override
    {
        with_window(
            app, [&](DesktopApp& self, gui::Context<DesktopApp>& cx) { self.set_mode(mode, window, cx); });
    }
    void notify(gui::App& app) override { app.notify(weak.entity_id()); }
    gui::EntityId entity() const override { return weak.entity_id(); }
    gui::FocusHandle root_focus() const override { return owner.focus_handle; }
    void focus_stage(gui::Window& window, gui::App& app) override
    {
        with_window(app, [&](DesktopApp& self, gui::Context<DesktopApp>& cx) {
            self.focus_active_stage_for_navigation(window, cx);
        });
    }
    NavigationDensity density() const override { return owner.navigation_density; }
    bool measurement() const override { return owner.measurement; }
    std::optional<std::filesystem::path> data_root() const override { return owner.data_root; }
    void close_other_overlays(TopLevelOverlay keep, gui::Window& window, gui::App& app) override
    {
        with_window(app, [&](DesktopApp& self, gui::Context<DesktopApp>& cx) {
            self.close_conflicting_top_level_overlays(keep, window, cx);
        });
    }
    bool popover_open() const override { return owner.system_status_open || owner.desktop_version_open; }
    // Unlike the rail, a discovery overlay writes no log line when it switches the view.
    void set_workbench_view(WorkbenchView view, gui::App& app) override
    {
        owner.workbench_view = view;
        notify(app);
    }
    void set_density(NavigationDensity density, gui::Window& window, gui::App& app) override
    {
        with_window(app, [&](DesktopApp& self, gui::Context<DesktopApp>& cx) {
            self.set_navigation_density(density, window, cx);
        });
    }
    desktop_ui_settings::SessionPreferences preferences() const override
    {
        ui::glass::GlassPrefs glass = current_glass();
        return { owner.navigation_density, owner.completion_sound_enabled, owner.input_request_sound_enabled,
            glass.glass, glass.material };
    }
    void set_preferences(
        const desktop_ui_settings::SessionPreferences& wanted, gui::Window& window, gui::App& app) override
    {
        desktop_ui_settings::SessionPreferences now = preferences();
        with_window(app, [&](DesktopApp& self, gui::Context<DesktopApp>& cx) {
            using notification_sound::SoundKind;
            if (wanted.completion_sound_enabled != now.completion_sound_enabled)
                self.set_sound_enabled(SoundKind::Completion, wanted.completion_sound_enabled, cx);
            if (wanted.input_request_sound_enabled != now.input_request_sound_enabled)
                self.set_sound_enabled(SoundKind::InputRequest, wanted.input_request_sound_enabled, cx);
            if (wanted.navigation_density != now.navigation_density)
                self.set_navigation_density(wanted.navigation_density, window, cx);
            if (wanted.glass_ui != now.glass_ui)
                self.set_glass_enabled(wanted.glass_ui, cx);
            if (wanted.window_material != now.window_material)
                self.set_window_material(wanted.window_material, cx);
        });
    }
    bool sounds_disabled() const override { return owner.sounds_disabled(); }
    std::optional<std::string> preferences_notice() const override { return owner.desktop_ui_notice; }
    std::shared_ptr<window_host::Record> window_record(std::string_view key) override
    {
        for (const WindowRuntime* record :
            { &owner.runtime_log_window, &owner.live_diff_window, &owner.brain_window, &owner.git_window,
                &owner.plan_window, &owner.memory_window, &owner.canvas_window })
            if (*record && (*record)->kind().key == key)
                return *record;
        return nullptr;
    }
    registry::ModeView* mode_view(DesktopMode mode) const override { return owner.mode_view(mode); }
    registry::MainPart* part(std::string_view key) const override
    {
        for (size_t i = 0; i < owner.m_parts.size(); ++i)
            if (owner.m_part_keys[i] == key)
                return owner.m_parts[i].get();
        return key == brain_mode::STAGE_PART ? owner.m_stage_alone.get() : nullptr;
    }
    registry::NavigationTransition navigation_transition() const override
    {
        return { owner.navigation_transition.started_at.has_value(), owner.navigation_transition.generation };
    }
    void record(runtime_log::RuntimeLogLevel level, runtime_log::RuntimeLogCategory category,
        std::string_view text) const override
    {
        owner.record(level, category, text);
    }
    void quit(gui::Window& window, gui::App& app) override { owner.confirm_quit(window, app); }

    DesktopApp& owner;
    gui::WeakEntity<DesktopApp> weak;
    gui::Context<DesktopApp>* current = nullptr;
};

namespace {

/// Lends `cx` to the parts for the length of a call into them.
class LentContext {
public:
    LentContext(gui::Context<DesktopApp>*& slot, gui::Context<DesktopApp>& cx)
        : m_slot(slot)
        , m_before(slot)
    {
        slot = &cx;
    }
    ~LentContext() { m_slot = m_before; }
    LentContext(const LentContext&) = delete;
    LentContext& operator=(const LentContext&) = delete;

private:
    gui::Context<DesktopApp>*& m_slot;
    gui::Context<DesktopApp>* m_before;
};

} // namespace

void DesktopApp::each_part(gui::Context<DesktopApp>& cx, const std::function<void(registry::MainPart&)>& body)
{
    if (!m_parts_window)
        return;
    LentContext lent(m_parts_window->current, cx);
    for (const auto& part : m_parts)
        body(*part);
}

void DesktopApp::with_lent(gui::Context<DesktopApp>& cx, const std::function<void()>& body)
{
    if (!m_parts_window)
        return body();
    LentContext lent(m_parts_window->current, cx);
    body();
}

registry::ModeView* DesktopApp::mode_view(DesktopMode which) const
{
    for (const auto& [shown, view] : m_modes)
        if (shown == which)
            return view.get();
    return nullptr;
}

chat_view::ChatMode* DesktopApp::chat() const
{
    return chat_view::chat_mode(mode_view(DesktopMode::Chat));
}

const std::optional<gui::Entity<chat_view::ChatView>>& DesktopApp::chat_view() const
{
    static const std::optional<gui::Entity<chat_view::ChatView>> NONE;
    chat_view::ChatMode* mode = chat();
    return mode ? mode->view() : NONE;
}

ChatSource DesktopApp::active_chat_source(const gui::App& app) const
{
    chat_view::ChatMode* mode = chat();
    return mode ? mode->source(app) : ChatSource::Native;
}

void DesktopApp::with_discovery(Cx& cx, const std::function<void(discovery_view::Discovery&)>& body)
{
    if (!m_discovery || !m_parts_window)
        return;
    LentContext lent(m_parts_window->current, cx);
    body(*m_discovery);
}

std::shared_ptr<codex::control::RoomLink> DesktopApp::room_link(const gui::App& app) const
{
    codex::view::RoomPart* room = codex::view::room_part(m_parts);
    return room ? room->link(app) : nullptr;
}

void DesktopApp::open_collaboration_popup(gui::Window& window, gui::Context<DesktopApp>& cx)
{
    codex::view::RoomPart* room = codex::view::room_part(m_parts);
    if (!room || !m_parts_window)
        return;
    LentContext lent(m_parts_window->current, cx);
    room->open_popup(window, cx);
}

registry::StageCover* DesktopApp::stage_cover() const
{
    for (const auto& part : m_parts)
        if (auto* cover = dynamic_cast<registry::StageCover*>(part.get()))
            return cover;
    return nullptr;
}

bool DesktopApp::stage_covered() const
{
    registry::StageCover* cover = stage_cover();
    return cover && cover->covers();
}

void DesktopApp::link_chat(Cx& cx)
{
    chat_view::ChatMode* mode = chat();
    if (!mode)
        return;
    // The links live as long as the mode, which this window owns.
    chat_view::ChatModeLinks& links = mode->links;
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

void DesktopApp::attach_window(gui::Window& window, gui::Context<DesktopApp>& cx)
{
    // The parts the features offer, made once the application object has its place.
    m_parts_window = std::make_unique<PartsWindow>(*this, cx.weak_entity());
    for (const registry::MainPartOffer* offer : registry::of(cx).all<registry::MainPartOffer>()) {
        m_parts.push_back(offer->make(*m_parts_window, cx));
        m_part_keys.emplace_back(offer->key);
    }
    if (codex::view::TaskControlPart* part = codex::view::task_control_part(m_parts))
        m_codex = part;
    brain_mode::StagePart* stage_part = brain_mode::stage_part(m_parts);
    if (!stage_part) {
        m_stage_alone = std::make_unique<brain_mode::StagePart>(*m_parts_window, cx);
        stage_part = m_stage_alone.get();
    }
    m_stage = &stage_part->stage();
    if (benchmark::runs::RunPart* run_part = benchmark::runs::run_part(m_parts)) {
        m_run = &run_part->run();
        m_run->start(std::move(m_run_inputs), stage());
        m_stage_inputs.run = m_run->stage_run();
    }
    m_stage_inputs.covered = [this] { return stage_covered(); };
    m_stage_inputs.inspector_picking = [id = window.id()](gui::App& app) {
        inspector::RuntimeHandle runtime = inspector::installed(app);
        return runtime && runtime->active && runtime->picking && runtime->pick_window == id;
    };
    stage().start(std::move(m_stage_inputs), cx);
    // The palette and its overlays are the window's own when no feature offers them.
    if (!discovery_view::discovery_part(m_parts)) {
        m_parts.push_back(std::make_unique<discovery_view::DiscoveryPart>(*m_parts_window, cx));
        m_part_keys.emplace_back(discovery_view::DISCOVERY_PART);
    }
    m_discovery = &discovery_view::discovery_part(m_parts)->discovery();
    m_discovery->set_tour_profile(std::move(m_tour_profile));
    for (const registry::ModeOffer* offer : registry::of(cx).all<registry::ModeOffer>())
        m_modes.emplace_back(offer->mode, offer->make(*m_parts_window, cx));
    link_chat(cx);

    m_subscriptions.push_back(
        window.observe_activation([weak = cx.weak_entity()](gui::Window& w, gui::App& app) {
            (void)weak.update(app, [&](DesktopApp& self, gui::Context<DesktopApp>& vcx) {
                // The simulation rests while the window is in the background.
                self.stage().window_activation_changed(w.is_window_active(), vcx);
            });
        }));
    // A detached window that closed itself takes its open mark off the launcher.
    m_subscriptions.push_back(cx.on_window_closed([weak = cx.weak_entity()](gui::WindowId, gui::App& app) {
        (void)weak.update(app, [](DesktopApp&, gui::Context<DesktopApp>& vcx) { vcx.notify(); });
    }));
    focus_handle.focus(window);
    if (run_active()) {
        m_run->start_measurement(window, cx);
        stage().attach(window, cx);
        return;
    }
    register_inspector_canvas(window, cx);
    stage().attach(window, cx);
    record(RuntimeLogLevel::Info, RuntimeLogCategory::App, "main window attached");
}

// --- The simulation -------------------------------------------------------------------------------------

void DesktopApp::register_inspector_canvas(gui::Window& window, gui::App& app)
{
    inspector::RuntimeHandle runtime = inspector::installed(app);
    if (!runtime)
        return;
    inspector::register_canvas(*runtime, window.id(),
        [stage = stage().stage_inspect,
            classic = std::weak_ptr<render::CanvasInspector>(stage().brain_inspector)](
            gui::Point at) -> std::optional<inspector::InspectTarget> {
            std::optional<inspector::InspectTarget> target;
            bool atlas = false;
            stage->read([&](const std::optional<brain_mode::StageInspect>& inspect) {
                if (!inspect)
                    return;
                atlas = true;
                inspect->model->read([&](const rarar::models::SharedModel& model) {
                    if (!model)
                        return;
                    inspect->scene->read([&](const rarar::render::RararScene& scene) {
                        target = rarar::inspect::rarar_target(scene, *model, { at.x, at.y });
                    });
                });
            });
            if (atlas)
                return target;
            // The Classic canvas publishes its geometry while it picks.
            auto held = classic.lock();
            if (!held || !held->geometry)
                return std::nullopt;
            std::span<const fixture::SignalVisual> signals;
            if (held->live_signals)
                signals = *held->live_signals;
            return inspector::BrainPickSnapshot::from_geometry(held->geometry, signals).hit_test(at.x, at.y);
        });
}

bool DesktopApp::run_active() const
{
    return m_run && m_run->active();
}

void DesktopApp::select_step(int delta, gui::Context<DesktopApp>& cx)
{
    if (m_run)
        m_run->record_unexpected_input(delta > 0 ? "control:select_next" : "control:select_previous");
    if (measurement)
        return;
    stage().selected_preset = (stage().selected_preset + 5 + size_t(delta + 5)) % 5;
    stage().focused_control = stage().selected_preset;
    reveal_focused_control();
    cx.notify();
}

void DesktopApp::focus_step(int delta, gui::Window& window, gui::Context<DesktopApp>& cx)
{
    if (m_run)
        m_run->record_unexpected_input(delta > 0 ? "control:focus_next" : "control:focus_previous");
    if (measurement)
        return;
    bool stepped = false;
    with_discovery(
        cx, [&](discovery_view::Discovery& d) { stepped = d.settings_focus_step(delta, window, cx); });
    if (stepped)
        return;
    if (overlay_focused(window))
        return; // the overlay keeps the focus it holds
    if (mode == DesktopMode::Chat || mode == DesktopMode::Canvas) {
        delta > 0 ? window.focus_next() : window.focus_prev();
        return;
    }
    stage().focused_control = (stage().focused_control + 8 + size_t(delta + 8)) % 8;
    if (stage().focused_control <= 4)
        stage().selected_preset = stage().focused_control;
    reveal_focused_control();
    cx.notify();
}

// --- Modes, views and density ----------------------------------------------------------------------------

void DesktopApp::set_mode(DesktopMode target, gui::Window& window, gui::Context<DesktopApp>& cx)
{
    if (measurement) {
        mode = DesktopMode::Brain;
        workbench_view = WorkbenchView::Dashboard;
        return;
    }
    DesktopMode previous = mode;
    workbench_view = WorkbenchView::Dashboard;
    mode = target;
    each_part(cx, [&](registry::MainPart& part) { part.mode_changed(target, window, cx); });
    if (target != DesktopMode::Canvas)
        mode_before_canvas = target;
    registry::ModeView* leaving = previous != target ? mode_view(previous) : nullptr;
    registry::ModeView* entering = mode_view(target);
    with_lent(cx, [&] {
        if (leaving)
            leaving->hidden(window, cx);
        if (entering && previous != target)
            entering->shown(window, cx);
    });
    // The stage follows the mode through its part; the window's own stage is told here.
    if (m_stage_alone)
        m_stage_alone->mode_changed(target, window, cx);
    record(RuntimeLogLevel::Info, RuntimeLogCategory::Ui, join("desktop mode selected ", label(target)));
    if (entering)
        with_lent(cx, [&] { entering->focus(window, cx); });
    cx.notify();
}

void DesktopApp::select_workbench_view(WorkbenchView view, gui::Context<DesktopApp>& cx)
{
    if (measurement)
        return;
    workbench_view = view;
    record(RuntimeLogLevel::Info, RuntimeLogCategory::Ui, join("activity view selected ", label(view)));
    cx.notify();
}

void DesktopApp::cycle_navigation_density(gui::Window& window, gui::Context<DesktopApp>& cx)
{
    NavigationDensity next;
    if (mode == DesktopMode::Canvas)
        next = navigation_density == NavigationDensity::Full ? NavigationDensity::Focus
                                                             : NavigationDensity::Full;
    else
        next = navigation_density == NavigationDensity::Full       ? NavigationDensity::SidebarOnly
            : navigation_density == NavigationDensity::SidebarOnly ? NavigationDensity::Focus
                                                                   : NavigationDensity::Full;
    set_navigation_density(next, window, cx);
}

void DesktopApp::set_navigation_density(
    NavigationDensity density, gui::Window& window, gui::Context<DesktopApp>& cx)
{
    if (measurement || density == navigation_density)
        return;
    if (system_status_open || desktop_version_open) {
        ++utility_popover_generation;
        system_status_open = desktop_version_open = false;
    }
    focus_active_stage_for_navigation(window, cx);
    auto now = cx.now();
    ui::workbench::NavigationPresentation current = navigation_transition.presentation(now);
    ++navigation_transition.generation;
    navigation_transition.transition_frame_scheduled = false;
    navigation_transition.target = density;
    if (cx.reduced_motion()) {
        navigation_transition.complete();
    } else {
        navigation_transition.from = current;
        navigation_transition.started_at = now;
    }
    navigation_density = density;
    if (registry::ModeView* shown = mode_view(mode))
        shown->navigation_started(navigation_transition.generation, cx);
    persist_desktop_ui_settings();
    cx.notify();
}

void DesktopApp::schedule_navigation_transition_frame(gui::Window& window, gui::Context<DesktopApp>& cx)
{
    uint64_t generation = navigation_transition.generation;
    window.on_next_frame([weak = cx.weak_entity(), generation](gui::Window&, gui::App& app) {
        (void)weak.update(app, [generation](DesktopApp& self, gui::Context<DesktopApp>& vcx) {
            auto& transition = self.navigation_transition;
            if (transition.generation != generation)
                return;
            transition.transition_frame_scheduled = false;
            if (transition.presentation(vcx.now()).settled) {
                transition.complete();
                for (const auto& [_, view] : self.m_modes)
                    view->navigation_settled(generation, vcx);
            }
            vcx.notify();
        });
    });
}

bool DesktopApp::sounds_disabled() const
{
    if (notification_sounds)
        return notification_sounds->disabled_by_env();
    return std::getenv("ORVILAN_DISABLE_SOUND") != nullptr;
}

void DesktopApp::set_sound_enabled(notification_sound::SoundKind kind, bool on, Cx& cx)
{
    if (sounds_disabled())
        return;
    (kind == notification_sound::SoundKind::Completion ? completion_sound_enabled
                                                       : input_request_sound_enabled)
        = on;
    // Switching a kind off also drops its queued cue and stops it if it is playing now.
    if (notification_sounds)
        (void)notification_sounds->set_kind_enabled(kind, on);
    persist_desktop_ui_settings();
    cx.notify();
}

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

void DesktopApp::persist_desktop_ui_settings()
{
    desktop_ui_settings::SessionPreferences preferences;
    preferences.navigation_density = navigation_density;
    preferences.completion_sound_enabled = completion_sound_enabled;
    preferences.input_request_sound_enabled = input_request_sound_enabled;
    std::tie(preferences.glass_ui, preferences.window_material) = ui::glass::saved_choice();
    auto outcome
        = desktop_ui_settings::persist(m_settings_store.get(), measurement, preferences, runtime_log.get());
    if (outcome == desktop_ui_settings::PersistOutcome::Saved)
        desktop_ui_notice.reset();
    else if (outcome == desktop_ui_settings::PersistOutcome::Failed)
        desktop_ui_notice = std::string(desktop_ui_settings::SAVE_FAILED_NOTICE);
}

// --- Windows and quitting
// -----------------------------------------------------------------------------------

WindowRuntime DesktopApp::runtime_of(DetachedWindow which) const
{
    switch (which) {
    case DetachedWindow::RuntimeLog:
        return runtime_log_window;
    case DetachedWindow::LiveDiff:
        return live_diff_window;
    case DetachedWindow::Brain:
        return brain_window;
    case DetachedWindow::Git:
        return git_window;
    // The plan, memory and canvas windows come only with the git window's record.
    case DetachedWindow::Plan:
        return git_window ? plan_window : nullptr;
    case DetachedWindow::Memory:
        return git_window ? memory_window : nullptr;
    case DetachedWindow::Canvas:
        return git_window ? canvas_window : nullptr;
    }
    return nullptr;
}

void DesktopApp::toggle_window(DetachedWindow which, gui::Window& window, gui::Context<DesktopApp>& cx)
{
    WindowRuntime runtime = runtime_of(which);
    if (!runtime)
        return;
    std::string_view name = label(which);
    if (runtime->open) {
        window_host::focus_detached_window(*runtime, cx);
        record(RuntimeLogLevel::Debug, RuntimeLogCategory::Ui, join(name, " window focused"));
        cx.notify();
        return;
    }
    auto display = window.display(cx);
    if (auto opened
        = window_host::open_detached_window(runtime, cx, display ? std::optional(display->id) : std::nullopt);
        opened) {
        window.activate_window();
        window_host::focus_detached_window(*runtime, cx);
        record(RuntimeLogLevel::Info, RuntimeLogCategory::Ui, join(name, " window opened"));
    } else {
        record(RuntimeLogLevel::Error, RuntimeLogCategory::Ui,
            join(name, " window could not open: ", opened.error().text()));
    }
    cx.notify();
}

void DesktopApp::open_canvas_window(gui::Window& window, gui::Context<DesktopApp>& cx)
{
    if (!git_window)
        return;
    auto runtime = canvas::window::shared_handle();
    if (!canvas_window->open) {
        if (mode == DesktopMode::Canvas)
            set_mode(mode_before_canvas, window, cx);
        // The view goes over as it is, unsaved changes included.
        if (canvas::panels::CanvasMode* canvas = canvas::panels::canvas_mode(mode_view(DesktopMode::Canvas)))
            runtime->handover = canvas->hand_over();
    }
    toggle_window(DetachedWindow::Canvas, window, cx);
    if (runtime->handover) // it could not open: the mode keeps the view
        if (canvas::panels::CanvasMode* canvas = canvas::panels::canvas_mode(mode_view(DesktopMode::Canvas)))
            canvas->keep(*std::exchange(runtime->handover, std::nullopt));
}

void DesktopApp::quit(gui::Window& window, gui::Context<DesktopApp>& cx)
{
    if (m_run)
        m_run->record_unexpected_input("control:quit");
    if (measurement)
        return;
    confirm_quit(window, cx);
}

std::optional<registry::QuitQuestion> DesktopApp::quit_question(gui::App& app)
{
    if (m_quit_approved)
        return std::nullopt;
    for (const auto& part : m_parts)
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
    m_quit_approved = true;
    quit_parts(app);
    app.quit();
}

void DesktopApp::ask_before_quitting(registry::QuitQuestion question, gui::Window& window, gui::App& app)
{
    // One prompt at a time: a second Quit while it is open does nothing.
    if (*m_quit_prompt_open)
        return;
    *m_quit_prompt_open = true;
    if (question.asked)
        question.asked();
    auto answer = gui::kit::prompt(window, app, gui::kit::PromptLevel::Warning, question.title,
        question.detail, { question.quit_answer, question.stay_answer });
    app.spawn([answer = std::move(answer), open = m_quit_prompt_open,
                  answered = std::move(question.answered)](gui::AsyncApp cx) mutable -> gui::Task<void> {
           size_t chosen = co_await std::move(answer);
           *open = false;
           if (answered)
               answered(chosen == 0);
           if (chosen == 0)
               (void)cx.update([](gui::App& a) { a.quit(); });
       })
        .detach();
}

void DesktopApp::quit_unattended(gui::Window& window, gui::App& app)
{
    m_quit_approved = true;
    confirm_quit(window, app);
}

void DesktopApp::quit_parts(gui::App& app)
{
    for (const auto& part : m_parts)
        part->quitting(app);
}

bool DesktopApp::should_close(gui::Window& window, gui::App& app)
{
    if (!m_quit_approved) {
        if (std::optional<registry::QuitQuestion> question = quit_question(app)) {
            ask_before_quitting(std::move(*question), window, app);
            return false;
        }
        m_quit_approved = true;
        quit_parts(app);
    }
    for (WindowRuntime* record : { &runtime_log_window, &live_diff_window, &brain_window, &git_window,
             &plan_window, &memory_window, &canvas_window })
        if (*record)
            window_host::close_from_main(**record, app);
    return true;
}

} // namespace app
