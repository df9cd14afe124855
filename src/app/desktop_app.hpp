// The main window's root view: modes and workbench views, navigation density, the title-bar controls and
// popovers, the launcher and telemetry panel beside a mode that brings none, and the parts and mode views
// its features offer (the Brain stage, a measurement run, the inspector, the Chat mode, …), which it
// lends `registry::MainWindow`. Its state is private (desktop_state.hpp); tests reach the window through
// that interface, the features' parts and the element tree. UI thread only.
#pragma once

#include "app/window_host.hpp"
#include "brain/worker/worker.hpp"
#include "gui/core/app.hpp"
#include "registry/main_window.hpp"
#include "shell/modes.hpp"
#include "window_host/onboarding_view/layer.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace benchmark {
class RunState;
namespace runs {
class Run;
}
} // namespace benchmark
namespace brain_mode {
class Stage;
}
namespace chat_view {
class ChatMode;
}
namespace codex::view {
class TaskControlPart;
}
namespace discovery_view {
class Discovery;
}
namespace memory {
class MemoryCollector;
}
namespace notification_sound {
enum class SoundKind : uint8_t;
class NotificationSoundRuntime;
} // namespace notification_sound
namespace registry {
class StageCover;
}
namespace render {
class RenderTelemetryStore;
struct RenderPaintEvidence;
} // namespace render
namespace tasks::procs {
class ProcessSystem;
struct ProcessLoad;
} // namespace tasks::procs
namespace ui::chrome {
struct TitlebarTooltipState;
}
namespace ui::workbench {
struct NavigationPresentation;
}

namespace app {

/// What start-up hands the application object.
struct DesktopInputs {
    std::shared_ptr<const fixture::Fixture> fixture; ///< none: no simulation worker
    bool measurement = false;
    std::shared_ptr<render::RenderTelemetryStore> render_telemetry;
    std::shared_ptr<runtime_log::RuntimeLogStore> runtime_log;
    /// Made by start-up together, so that each finds its neighbours; none for the plan, memory or canvas
    /// window: made here, alone.
    WindowRecords windows;
    std::optional<std::filesystem::path> data_root; ///< none: every settings file is skipped
    /// Follow the newest Claude Code session so that its activity lights the brain's regions.
    bool follow_agents = false;
    /// Where the LIVE PROCESS rows read this process from while they show; none: they read "n/a".
    std::shared_ptr<tasks::procs::ProcessSystem> process_system;
    /// Starts a simulation worker on the fixture, at start and on retry; none: the real worker.
    std::function<Result<worker::SimulationWorker>(std::shared_ptr<const fixture::Fixture>)> spawn_worker;
    /// A measurement run: its state, the memory probe's collector and the canvas's paint hook.
    std::shared_ptr<benchmark::RunState> run;
    std::shared_ptr<memory::MemoryCollector> memory_collector;
    std::shared_ptr<std::function<void(const render::RenderPaintEvidence&, gui::App&)>> paint_evidence;
    /// False: the run's script is not started, so a test can drive the run's steps itself.
    bool run_script = true;
    /// Where the tours keep their progress; empty: the UI thread's store and start-up's fresh profile.
    onboarding::layer::Profile tours;
};

class DesktopApp : public gui::Render<DesktopApp> {
public:
    DesktopApp(DesktopInputs inputs, gui::Context<DesktopApp>& cx);
    ~DesktopApp() override;
    DesktopApp(DesktopApp&&) noexcept;

    /// Observers, focus, polling; once, right after construction.
    void attach_window(gui::Window& window, gui::Context<DesktopApp>& cx);
    gui::AnyElement render(gui::Window& window, gui::Context<DesktopApp>& cx) override;
    /// What the window lends its parts and mode views: its mode, density, preferences, records, focus.
    registry::MainWindow& main_window() const;

    // Modes, views and density.
    void set_mode(DesktopMode mode, gui::Window& window, gui::Context<DesktopApp>& cx);
    void select_workbench_view(WorkbenchView view, gui::Context<DesktopApp>& cx);
    WorkbenchView workbench_view() const;
    void set_navigation_density(
        desktop_ui_settings::NavigationDensity density, gui::Window& window, gui::Context<DesktopApp>& cx);
    void cycle_navigation_density(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// The rail item of a mode, and of a workbench view.
    gui::FocusHandle rail_focus(DesktopMode mode) const;
    gui::FocusHandle rail_focus(WorkbenchView view) const;

    // Overlays and popovers. The palette, the attention center, find in chat, the settings dialog and the
    // tours are the discovery part's (discovery_view::Discovery); the window holds their buttons.
    /// The discovery part, which a window whose registry offers none makes for itself.
    discovery_view::Discovery& discovery() const;
    /// Runs `body` on the discovery part with `cx` lent to the parts, as a call from the window's own
    /// handlers must.
    void with_discovery(
        gui::Context<DesktopApp>& cx, const std::function<void(discovery_view::Discovery&)>& body);
    // The settings dialog's rows: each change is in force at once and saved.
    void set_sound_enabled(notification_sound::SoundKind kind, bool on, gui::Context<DesktopApp>& cx);
    void set_glass_enabled(bool on, gui::Context<DesktopApp>& cx);
    void set_window_material(desktop_ui_settings::WindowMaterial material, gui::Context<DesktopApp>& cx);
    /// ORVILAN_DISABLE_SOUND was set when the process started: the sound switches refuse changes.
    bool sounds_disabled() const;
    /// Plays the agents' cues; none during a measurement run.
    std::shared_ptr<notification_sound::NotificationSoundRuntime> notification_sounds() const;
    void set_system_status_open(bool open, gui::Window& window, gui::Context<DesktopApp>& cx);
    void set_desktop_version_open(bool open, gui::Window& window, gui::Context<DesktopApp>& cx);

    // The Brain mode's stage: the brain feature's part (a window whose registry offers none keeps one of
    // its own). The launcher's keyboard steps move its focused control; the inspector picks its canvases.
    brain_mode::Stage& stage() const;
    void select_step(int delta, gui::Context<DesktopApp>& cx);
    void focus_step(int delta, gui::Window& window, gui::Context<DesktopApp>& cx);

    // Windows.
    void toggle_window(DetachedWindow which, gui::Window& window, gui::Context<DesktopApp>& cx);
    /// The record of a detached window; none when its toggle is gated off.
    WindowRuntime runtime_of(DetachedWindow which) const;
    void open_canvas_window(gui::Window& window, gui::Context<DesktopApp>& cx);
    void quit(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// Puts the first part's question ("Codex is still working") to the user and quits once they agree;
    /// quits at once when no part asks.
    void confirm_quit(gui::Window& window, gui::App& app);
    /// Quit as Quit does when nobody is there to answer (the process was asked to end): no part is asked.
    void quit_unattended(gui::Window& window, gui::App& app);
    /// The quit was agreed (or needed no question): closing asks nothing more.
    bool quit_approved() const;
    /// The main window's close handler: true lets the window close.
    bool should_close(gui::Window& window, gui::App& app);
    /// Tells the parts the application quits (Codex stops polling and shuts both runtimes down); nothing
    /// asks first.
    void quit_parts(gui::App& app);

    void record(runtime_log::RuntimeLogLevel level, runtime_log::RuntimeLogCategory category,
        std::string_view text) const;

    /// The measurement feature's run, while the window carries its part (none: no run can start).
    benchmark::runs::Run* measurement_run() const;
    /// A measurement run lasts.
    bool run_active() const;

    // The modes and parts their features offer (the Chat mode, the human room's rail button and popup,
    // Codex task control, …), made with the window, each part asked in the order of its offer.
    registry::ModeView* mode_view(DesktopMode mode) const;
    /// The Chat mode; null when no feature offers it.
    chat_view::ChatMode* chat() const;
    const std::vector<std::unique_ptr<registry::MainPart>>& main_parts() const;
    /// Codex task control's part; a window whose registry offers none keeps one of its own, which no one
    /// asks at quitting.
    codex::view::TaskControlPart& codex() const;

private:
    struct State;
    struct PartsWindow;
    std::unique_ptr<State> m;

    void schedule_navigation_transition_frame(gui::Window& window, gui::Context<DesktopApp>& cx);
    void persist_desktop_ui_settings();
    // Input routing.
    void capture_key_down(const gui::KeyDownEvent& event, gui::Window& window, gui::Context<DesktopApp>& cx);
    void mode_key_down(
        size_t index, const gui::KeyDownEvent& event, gui::Window& window, gui::Context<DesktopApp>& cx);
    void activity_key_down(
        size_t index, const gui::KeyDownEvent& event, gui::Window& window, gui::Context<DesktopApp>& cx);
    void focus_active_stage_for_navigation(gui::Window& window, gui::Context<DesktopApp>& cx);
    void close_conflicting_top_level_overlays(
        TopLevelOverlay keep, gui::Window& window, gui::Context<DesktopApp>& cx);
    /// Runs `body` on every part, with this context lent to them for the length of the call.
    void each_part(gui::Context<DesktopApp>& cx, const std::function<void(registry::MainPart&)>& body);
    /// Runs `body` (a call into the parts or the mode views) with this context lent to them.
    void with_lent(gui::Context<DesktopApp>& cx, const std::function<void()>& body);
    /// What the Chat mode asks of this window for find in chat, which is discovery's.
    void link_chat(gui::Context<DesktopApp>& cx);
    /// The view another feature lays over the Brain stage (the Conversation Brain's CONNECTION); null: none.
    registry::StageCover* stage_cover() const;
    bool stage_covered() const;
    /// The first part's question before quitting; none once the quit was agreed.
    std::optional<registry::QuitQuestion> quit_question(gui::App& app);
    void ask_before_quitting(registry::QuitQuestion question, gui::Window& window, gui::App& app);

    // The frame.
    void frame_cycle(gui::Window& window, gui::Context<DesktopApp>& cx);
    gui::AnyElement stage_content(gui::Window& window, gui::Context<DesktopApp>& cx);
    gui::AnyElement left_panel(gui::Window& window, gui::Context<DesktopApp>& cx);
    gui::AnyElement right_panel(bool narrow, gui::Window& window, gui::Context<DesktopApp>& cx);
    gui::Div preset_button(size_t index, gui::Context<DesktopApp>& cx);
    /// Scrolls the launcher the least that shows the focused control whole.
    void reveal_focused_control();
    /// Samples this process every 2 s while the LIVE PROCESS rows are drawn in a window that shows.
    void sample_process(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// One reading; false when sampling should stop.
    bool take_process_load(const std::optional<tasks::procs::ProcessLoad>& load, gui::Window& window,
        gui::Context<DesktopApp>& cx);
    std::optional<gui::AnyElement> titlebar_controls(
        const ui::workbench::NavigationPresentation& presentation, gui::Window& window,
        gui::Context<DesktopApp>& cx);
    gui::AnyElement desktop_status_control(gui::Window& window, gui::Context<DesktopApp>& cx);
    gui::AnyElement desktop_version_control(gui::Window& window, gui::Context<DesktopApp>& cx);
    gui::AnyElement activity_rail(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// What the title bar and the rail show, with the parts' share; none when a part cannot tell.
    std::optional<std::pair<uint64_t, uint64_t>> chrome_fingerprints(
        const ui::workbench::NavigationPresentation& presentation, gui::Window& window,
        gui::Context<DesktopApp>& cx);
    gui::Div attach_root(gui::Div root, bool narrow, gui::Window& window, gui::Context<DesktopApp>& cx);
    /// The title-bar buttons' tooltip states with their element ids.
    std::vector<std::pair<std::string_view, const ui::chrome::TitlebarTooltipState*>> tooltip_entries() const;
    bool canvas_focused(gui::Window& window) const;
    /// Whether keyboard focus is in one of the overlays.
    bool overlay_focused(gui::Window& window) const;
    void utility_popover(bool status, bool open, gui::Window& window, gui::Context<DesktopApp>& cx);
};

} // namespace app
