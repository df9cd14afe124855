// The main window's root view: modes and workbench views, navigation density, the title-bar controls and
// popovers, the overlays and the window toggles, and the parts its features offer (the Brain stage, a
// measurement run, the inspector, …), which it lends `registry::MainWindow`. UI thread only.
#pragma once

#include "app/window_host.hpp"
#include "brain/mode/stage.hpp"
#include "brain/render/telemetry_view.hpp"
#include "canvas/view/canvas_view.hpp"
#include "chat/view/mode.hpp"
#include "chrome/titlebar.hpp"
#include "chrome/workbench.hpp"
#include "codex/view/task_control_part.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/element/list.hpp"
#include "gui/element/scroll_handle.hpp"
#include "gui/input/focus.hpp"
#include "gui/input/keystroke.hpp"
#include "gui/kit/input.hpp"
#include "measurement/runs/run.hpp"
#include "registry/main_window.hpp"
#include "registry/simulation.hpp"
#include "shell/desktop_ui_settings.hpp"
#include "shell/modes.hpp"
#include "shell/runtime_log/store.hpp"
#include "shell/state.hpp"
#include "window_host/onboarding_view/layer.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace fixture {
struct Fixture;
}
namespace memory {
class MemoryCollector;
struct KnownAllocationSnapshot;
} // namespace memory
namespace live_diff::tailer {
struct TailEvent;
}
namespace render {
class RenderCache;
struct CanvasInspector;
struct RenderPaintEvidence;
} // namespace render
namespace tasks::procs {
class ProcessSystem;
struct ProcessLoad;
} // namespace tasks::procs
namespace notification_sound {
enum class SoundKind : uint8_t;
class NotificationSoundRuntime;
} // namespace notification_sound

namespace codex::control {
class TaskControl;
struct RuntimeFactory;
class RoomLink;
class RoomPort;
} // namespace codex::control
namespace codex::view {
struct StageMemory;
struct SidebarHost;
struct ContextPanelMemory;
} // namespace codex::view

namespace discovery_view {
class Discovery;
}

namespace app {

enum class BackendStatus : uint8_t { Unavailable, Checking, Online, Offline };

/// The stimulus presets' keys, in the order of the launcher's buttons.
inline constexpr std::array<std::string_view, 5> PRESET_KEYS
    = { "visual", "auditory", "language", "attention", "global" };

inline constexpr size_t MODE_COUNT = 5;
inline constexpr size_t VIEW_COUNT = 6;

/// The text with its ASCII letters in upper case, as the panels' captions show names.
std::string upper(std::string_view text);

/// What start-up hands the application object.
struct DesktopInputs {
    std::shared_ptr<const fixture::Fixture> fixture; ///< none: no simulation worker
    bool measurement = false;
    std::shared_ptr<render::RenderTelemetryStore> render_telemetry;
    std::shared_ptr<runtime_log::RuntimeLogStore> runtime_log;
    WindowRuntime runtime_log_window, live_diff_window, brain_window, git_window;
    /// Made by start-up beside the others, so that each finds its neighbours; none: made here, alone.
    WindowRuntime plan_window, memory_window, canvas_window;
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

    // Modes, views and density.
    void set_mode(DesktopMode mode, gui::Window& window, gui::Context<DesktopApp>& cx);
    void select_workbench_view(WorkbenchView view, gui::Context<DesktopApp>& cx);
    void set_navigation_density(
        desktop_ui_settings::NavigationDensity density, gui::Window& window, gui::Context<DesktopApp>& cx);
    void cycle_navigation_density(gui::Window& window, gui::Context<DesktopApp>& cx);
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

    // Overlays and popovers. The palette, the attention center, find in chat, the settings dialog and the
    // tours are the discovery part's (discovery_view::Discovery); the window holds their buttons.
    /// The discovery part, which a window whose registry offers none makes for itself.
    discovery_view::Discovery& discovery() const { return *m_discovery; }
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
    std::shared_ptr<notification_sound::NotificationSoundRuntime> notification_sounds;
    void set_system_status_open(bool open, gui::Window& window, gui::Context<DesktopApp>& cx);
    void set_desktop_version_open(bool open, gui::Window& window, gui::Context<DesktopApp>& cx);

    // The Brain mode's stage: the brain feature's part (a window whose registry offers none keeps one of
    // its own). The launcher's keyboard steps move its focused control; the inspector picks its canvases.
    brain_mode::Stage& stage() const { return *m_stage; }
    void select_step(int delta, gui::Context<DesktopApp>& cx);
    void focus_step(int delta, gui::Window& window, gui::Context<DesktopApp>& cx);
    /// Lets the inspector pick this window's Classic canvas and atlas stage.
    void register_inspector_canvas(gui::Window& window, gui::App& app);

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
    bool quit_approved() const { return m_quit_approved; }
    /// The main window's close handler: true lets the window close.
    bool should_close(gui::Window& window, gui::App& app);

    void record(runtime_log::RuntimeLogLevel level, runtime_log::RuntimeLogCategory category,
        std::string_view text) const;

    /// The measurement feature's run, while the window carries its part (none: no run can start).
    benchmark::runs::Run* measurement_run() const { return m_run; }
    /// A measurement run lasts.
    bool run_active() const;

    // State read by the builders and tests.
    DesktopMode mode = DesktopMode::Brain;
    DesktopMode mode_before_canvas = DesktopMode::Brain;
    WorkbenchView workbench_view = WorkbenchView::Dashboard;
    desktop_ui_settings::NavigationDensity navigation_density = desktop_ui_settings::NavigationDensity::Full;
    ui::workbench::NavigationTransitionState navigation_transition;
    std::optional<std::string> desktop_ui_notice;
    bool completion_sound_enabled = true, input_request_sound_enabled = true;
    float canvas_collapse_progress = 0;
    std::optional<std::chrono::nanoseconds> canvas_collapse_tick;
    /// This process: CPU in percent of the whole machine and resident megabytes; none until sampled.
    std::optional<double> process_cpu, process_rss_mb;
    BackendStatus backend_status = BackendStatus::Unavailable;
    bool system_status_open = false, desktop_version_open = false;
    uint64_t utility_popover_generation = 0;
    uint64_t overlay_epoch = 0;
    bool measurement = false;

    gui::FocusHandle focus_handle;
    std::array<gui::FocusHandle, VIEW_COUNT> workbench_view_focus;
    std::array<gui::FocusHandle, MODE_COUNT> mode_focus;
    gui::FocusHandle settings_focus;
    struct TitlebarFocus {
        gui::FocusHandle density, search, attention, layout_switch, canvas_window, status_trigger,
            status_panel, status_close, version_trigger, version_panel, version_close;
    } titlebar_focus;
    struct TitlebarTooltips {
        ui::chrome::TitlebarTooltipState version, status, density, search, attention, layout_switch,
            canvas_window;
    } tooltips;
    ui::chrome::TitlebarTooltipCoordinator tooltip_coordinator;
    /// The launcher scrolls when it is taller than the window; the rows of its eight keyboard controls
    /// (presets, the two resets, the model picker), as its last frame laid them out.
    gui::ScrollHandle launcher_scroll;
    std::array<std::optional<size_t>, 8> launcher_rows {};
    /// Scrolls the launcher the least that shows the focused control whole.
    void reveal_focused_control();

    std::shared_ptr<render::RenderTelemetryStore> render_telemetry;
    std::shared_ptr<runtime_log::RuntimeLogStore> runtime_log;
    std::optional<gui::Entity<ui::telemetry::RenderTelemetryView>> telemetry_line_view, telemetry_panel_view;
    WindowRuntime runtime_log_window, live_diff_window, brain_window, git_window;
    /// The UI thread's records of the plan, memory and canvas windows.
    WindowRuntime plan_window, memory_window, canvas_window;
    std::optional<std::filesystem::path> data_root;

    // The modes their features offer (the Chat mode, …), made with the window.
    registry::ModeView* mode_view(DesktopMode mode) const;
    /// The Chat mode; null when no feature offers it.
    chat_view::ChatMode* chat() const;
    /// The chat view of the Chat mode; none before the mode first shows.
    const std::optional<gui::Entity<chat_view::ChatView>>& chat_view() const;

    // Codex task control lives in its part (made when the Codex source first shows, never during a
    // measurement).
    /// The part; a window whose registry offers none keeps one of its own, which no one asks at quitting.
    codex::view::TaskControlPart& codex() const { return *m_codex; }
    /// Tells the parts the application quits (Codex stops polling and shuts both runtimes down); nothing
    /// asks first.
    void quit_parts(gui::App& app);

    // The parts of the window its features offer (the human room's rail button and popup, …), made with
    // the window, each asked in the order of its offer.
    const std::vector<std::unique_ptr<registry::MainPart>>& main_parts() const { return m_parts; }
    /// The human room's link, which Codex task control and the palette read; null before the first frame.
    std::shared_ptr<codex::control::RoomLink> room_link(const gui::App& app) const;
    void open_collaboration_popup(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// The chat source on screen: the chat view's once it exists.
    ChatSource active_chat_source(const gui::App& app) const;

private:
    /// What the window lends its parts; `current` is the context of the call into them under way.
    struct PartsWindow;
    std::unique_ptr<PartsWindow> m_parts_window;
    std::vector<std::unique_ptr<registry::MainPart>> m_parts;
    std::vector<std::string> m_part_keys;
    std::vector<std::pair<DesktopMode, std::unique_ptr<registry::ModeView>>> m_modes;
    discovery_view::Discovery* m_discovery = nullptr;
    /// The tours' profile from start-up, until the discovery part takes it.
    onboarding::layer::Profile m_tour_profile;
    std::unique_ptr<codex::view::TaskControlPart> m_codex_alone
        = std::make_unique<codex::view::TaskControlPart>();
    codex::view::TaskControlPart* m_codex = m_codex_alone.get();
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
    bool m_quit_approved = false;
    /// A quit question's prompt is open; shared with the task that waits for its answer.
    std::shared_ptr<bool> m_quit_prompt_open = std::make_shared<bool>(false);
    gui::AnyElement stage_content(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// The Dashboard (or, with `virality`, the Virality) stage: fixed figures only.
    static gui::AnyElement overview_stage(bool virality);
    gui::AnyElement left_panel(gui::Window& window, gui::Context<DesktopApp>& cx);
    gui::AnyElement right_panel(bool narrow, gui::Window& window, gui::Context<DesktopApp>& cx);
    /// Samples this process every 2 s while the LIVE PROCESS rows are drawn in a window that shows.
    void sample_process(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// One reading; false when sampling should stop.
    bool take_process_load(const std::optional<tasks::procs::ProcessLoad>& load, gui::Window& window,
        gui::Context<DesktopApp>& cx);
    gui::AnyElement placeholder_module(WorkbenchView view, bool narrow);
    std::optional<gui::AnyElement> titlebar_controls(
        const ui::workbench::NavigationPresentation& presentation, gui::Window& window,
        gui::Context<DesktopApp>& cx);
    gui::AnyElement desktop_status_control(gui::Window& window, gui::Context<DesktopApp>& cx);
    gui::AnyElement desktop_version_control(gui::Window& window, gui::Context<DesktopApp>& cx);
    gui::Div preset_button(size_t index, gui::Context<DesktopApp>& cx);
    gui::AnyElement activity_rail(gui::Window& window, gui::Context<DesktopApp>& cx);
    gui::Div attach_root(gui::Div root, bool narrow, gui::Window& window, gui::Context<DesktopApp>& cx);
    void frame_cycle(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// The title-bar buttons' tooltip states with their element ids.
    std::array<std::pair<std::string_view, const ui::chrome::TitlebarTooltipState*>, 7>
    tooltip_entries() const;
    bool canvas_focused(gui::Window& window) const;
    /// Whether keyboard focus is in one of the overlays.
    bool overlay_focused(gui::Window& window) const;
    void utility_popover(bool status, bool open, gui::Window& window, gui::Context<DesktopApp>& cx);

    /// The stage part's stage, or the stage of the part this window keeps when its registry offers none;
    /// the inputs it starts from, handed over when the window is attached.
    brain_mode::Stage* m_stage = nullptr;
    std::unique_ptr<brain_mode::StagePart> m_stage_alone;
    brain_mode::StageInputs m_stage_inputs;
    benchmark::runs::Run* m_run = nullptr;
    benchmark::runs::RunInputs m_run_inputs;
    std::shared_ptr<tasks::procs::ProcessSystem> m_process_system;
    bool m_process_sampling = false;
    /// The LIVE PROCESS rows are in the frame drawn last.
    bool m_process_panel_shown = false;
    std::unique_ptr<desktop_ui_settings::DesktopUiSettingsStore> m_settings_store;
    std::vector<gui::Subscription> m_subscriptions;
    std::optional<std::chrono::nanoseconds> m_last_render_summary;
};

using brain_mode::backdrop_bounds;
using brain_mode::wheel_camera_zoom;
/// Texts from the static tables of the builders.
inline gui::SharedString shared(const char* text)
{
    return gui::SharedString(std::string(text));
}
inline gui::ElementId element_id(const char* text)
{
    return gui::ElementId(std::string(text));
}

} // namespace app
