// The main window's root view and the one object that holds the state of every main-window feature:
// modes and workbench views, navigation density, the Classic simulation's controls, the title-bar
// controls and popovers, the overlays and the window toggles. UI thread only.
#pragma once

#include "app/window_host.hpp"
#include "brain/camera/camera.hpp"
#include "brain/rarar/agent.hpp"
#include "brain/rarar/render_canvas.hpp"
#include "brain/rarar/settings.hpp"
#include "brain/rarar/stage.hpp"
#include "brain/render/telemetry_view.hpp"
#include "brain/worker/worker.hpp"
#include "canvas/view/canvas_view.hpp"
#include "chat/view/view.hpp"
#include "chrome/titlebar.hpp"
#include "chrome/workbench.hpp"
#include "codex/view/task_control_part.hpp"
#include "discovery/app/discovery_sources.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/element/list.hpp"
#include "gui/element/scroll_handle.hpp"
#include "gui/input/focus.hpp"
#include "gui/input/keystroke.hpp"
#include "gui/kit/input.hpp"
#include "registry/main_window.hpp"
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

namespace benchmark {
struct BenchmarkAction;
struct RunState;
struct WorkerCounters;
enum class BenchmarkPhase : uint8_t;
} // namespace benchmark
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

class BrainDesk;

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

/// What a measurement run's restore keeps on the application object, from the suspend to the activation.
struct RestoreTracking {
    std::optional<uint64_t> suspend_simulation_time_ms;
    std::optional<std::pair<uint64_t, uint64_t>> frame_floor; ///< generation, sequence
    std::optional<uint64_t> resume_command_sequence;
    std::optional<uint64_t> resume_generation;
    bool resume_acknowledged = false;
    bool awaiting_frame = false; ///< a measured resume waits for its first frame
    bool frame_pending = false; ///< that frame is held until it is painted
    bool paint_authorized = false;
    std::optional<bool> time_unchanged;
    bool activation_authorized = false, activation_dispatched = false, activation_seen = false,
         activation_foreground = false;

    void clear_activation()
    {
        activation_authorized = activation_dispatched = activation_seen = activation_foreground = false;
    }
};

/// What the restore's paint step asks of the window.
enum class RestoreRedraw : uint8_t { None, Normal, Forced };
struct RestorePaintStep {
    std::optional<double> latency_ms;
    RestoreRedraw redraw = RestoreRedraw::None;
    bool visible = true;
    bool active = false;
};

/// What the user asked the Classic simulation to do, with the instant of the input that asked for it.
struct SimulationIntent {
    enum class Kind : uint8_t { Stimulus, Ambient, Reset };
    Kind kind = Kind::Reset;
    size_t preset = 0; ///< Stimulus: the row of the preset table
    bool on = false; ///< Ambient
    gui::Instant input_at {};
};

/// What the inspector may pick on the main window's atlas stage: the scene and the model it shows.
struct StageInspect {
    rarar::stage::SceneCell scene;
    rarar::stage::ModelCell model;
};
using StageInspectCell = rarar::cell::Shared<std::optional<StageInspect>>;

class DesktopApp : public gui::Render<DesktopApp> {
public:
    DesktopApp(DesktopInputs inputs, gui::Context<DesktopApp>& cx);
    ~DesktopApp() override;
    DesktopApp(DesktopApp&&) noexcept;

    /// Observers, focus, polling; once, right after construction.
    void attach_window(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// The scripted sequence of the run's kind, on the main window.
    void start_measurement(gui::Window& window, gui::Context<DesktopApp>& cx);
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
    /// What the discovery overlays read of the chat, Codex, Velk and the room (discovery_sources.cpp).
    DiscoverySources discovery_sources();
    /// Runs `body` on this object from a part's call: with the lent context, or by updating it.
    void with_self(gui::App& app, const std::function<void(DesktopApp&, gui::Context<DesktopApp>&)>& body);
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
    /// The chat view, made now if the Chat mode has not shown yet (the palette and attention center reach
    /// conversations and Velk through it).
    void ensure_chat_view(gui::Window& window, gui::Context<DesktopApp>& cx);

    // The simulation controls. Commands go out one at a time: while one is in flight a newer intent
    // waits as the single queued one.
    void trigger_preset(size_t index, gui::Context<DesktopApp>& cx);
    Result<uint64_t> dispatch_intent(const SimulationIntent& intent);
    /// A command outside the intent queue (Pause); it leaves `command_in_flight` alone.
    Result<uint64_t> send_command(worker::SimulationCommand command);
    void reset_simulation_internal(gui::Context<DesktopApp>& cx);
    void reset_camera_click(gui::Context<DesktopApp>& cx);
    /// The wheel over the brain stage zooms its camera; during a measurement run it is stopped unused.
    void on_scroll(const gui::ScrollWheelEvent& event, gui::Window& window, gui::Context<DesktopApp>& cx);
    void toggle_pause(gui::Context<DesktopApp>& cx);
    void clear_activity(gui::Context<DesktopApp>& cx);
    void retrigger(gui::Context<DesktopApp>& cx);
    void select_step(int delta, gui::Context<DesktopApp>& cx);
    void focus_step(int delta, gui::Window& window, gui::Context<DesktopApp>& cx);
    void fail(std::string message, gui::Context<DesktopApp>& cx);
    /// Replaces a failed worker once per run.
    void retry_click(gui::Context<DesktopApp>& cx);
    /// The renderer error's exit control: quits, after the Codex confirmation; a run only files it.
    void exit_click(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// The window went to the background: the worker rests and the stage keeps its last frame.
    Result<void> suspend_worker_for_lifecycle();
    /// The window came back: the worker resumes and the saved run state returns; the caller polls again.
    Result<void> prepare_worker_resume();
    void window_activation_changed(bool active, gui::Context<DesktopApp>& cx);
    /// Whether anyone sees the simulation: Brain mode in an active window.
    bool simulation_shown() const;
    /// The simulation runs only while it is shown: it rests (suspended) in the background and behind
    /// the other modes, and resumes when its stage shows again.
    void sync_simulation_rest(gui::Context<DesktopApp>& cx);
    /// A simulation control used while the stage is hidden wakes the worker until it is quiet again.
    void wake_hidden_simulation(gui::Context<DesktopApp>& cx);

    // The Brain stage: the brain it draws, its camera and the agent activity that lights it.
    void select_stage_brain(rarar::settings::StageBrain choice, gui::Context<DesktopApp>& cx);
    void cycle_stage_model(int step, gui::Context<DesktopApp>& cx);
    void toggle_stage_picker(gui::Context<DesktopApp>& cx);
    void load_stage_model(rarar::models::BrainModelId model, gui::Context<DesktopApp>& cx);
    void ensure_stage_ticker(gui::Context<DesktopApp>& cx);
    /// One frame of the atlas stage and the cross-fade; false when the ticker should stop.
    bool stage_tick(gui::Context<DesktopApp>& cx);
    /// Hands the atlas stage's scene and model to the inspector, or nothing while Classic shows.
    void publish_stage_inspect();
    /// Lets the inspector pick this window's Classic canvas and atlas stage.
    void register_inspector_canvas(gui::Window& window, gui::App& app);
    void on_brain_mouse_down(const gui::MouseDownEvent& event, gui::Context<DesktopApp>& cx);
    void on_brain_mouse_move(const gui::MouseMoveEvent& event, gui::Context<DesktopApp>& cx);
    void on_brain_mouse_up(gui::Context<DesktopApp>& cx);
    /// Takes the followed session's new events into the activity model; true when a glow changed.
    bool take_agent_activity(std::chrono::nanoseconds dt);
    /// Takes in the worker's lifecycle events and frames; true when anything was taken.
    bool consume_worker_events();
    /// Draws what a worker frame or a stage beat changed: only the brain (and, at most every 100 ms, the
    /// figures under and beside it) when nothing else shown changed (`only_stage`), else the whole window.
    void repaint_stage(bool only_stage, gui::Context<DesktopApp>& cx);
    /// Draws the stage's footer and the worker's figures beside it, at most every 100 ms.
    void repaint_figures(gui::Window& window, gui::Context<DesktopApp>& cx);
    void start_polling(gui::Context<DesktopApp>& cx);
    void stop_polling();
    bool polling() const { return m_polling_active; }

    // Windows.
    void toggle_window(DetachedWindow which, gui::Window& window, gui::Context<DesktopApp>& cx);
    /// The record of a detached window; none when its toggle is gated off.
    WindowRuntime runtime_of(DetachedWindow which) const;
    void open_canvas_window(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// The canvas view for the Canvas mode: the one the canvas window gives back, else a new one.
    gui::Entity<canvas::view::CanvasView> ensure_canvas(gui::Context<DesktopApp>& cx);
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

    // Measurement runs: the run state while a run lasts, the phases, the scripted actions' permits, the
    // restore and the end of the run.
    std::shared_ptr<benchmark::RunState> run;
    std::shared_ptr<memory::MemoryCollector> memory_collector;
    std::shared_ptr<std::function<void(const render::RenderPaintEvidence&, gui::App&)>> paint_evidence;
    RestoreTracking restore;
    bool run_script = true;
    Result<void> begin_benchmark_phase(benchmark::BenchmarkPhase phase, gui::Context<DesktopApp>& cx);
    void end_benchmark_phase();
    void record_window_observation(std::string checkpoint, gui::Window& window);
    /// True outside a run; in one, only for the armed action.
    bool authorize_benchmark_action(const benchmark::BenchmarkAction& action);
    /// A handler that went ahead reports the worker command it sent, if any.
    void benchmark_action_executed(
        const benchmark::BenchmarkAction& action, std::optional<uint64_t> sequence);
    void record_unexpected_input(std::string action, std::optional<std::string> binding = std::nullopt);
    /// Files a pointer move with the positions it went between; the first move of a run starts from none.
    void refuse_pointer_move(gui::Point position);
    /// The window-wide guard that files and stops every pointer move, press, release and wheel turn during
    /// a run, before any element sees them.
    gui::AnyElement run_pointer_guard(gui::Context<DesktopApp>& cx);
    std::optional<gui::Point> run_pointer;
    /// Writes the report of the run's kind, stores the exit code, stops the worker and quits; once.
    void finalize_benchmark(
        std::optional<std::string> runtime_error, gui::Window& window, gui::Context<DesktopApp>& cx);
    Result<bool> finalize_benchmark_restore_activation_evidence();
    Result<bool> dispatch_benchmark_restore_activation(gui::Window& window);
    /// The restore's paint step: arms the qualifying paint, asks for redraws and dispatches the activation.
    Result<RestorePaintStep> restore_paint_step(
        bool forced_eligible, gui::Window& window, gui::Context<DesktopApp>& cx);
    std::string resume_diagnostic() const;
    std::string restore_paint_diagnostic(bool normal_requested, bool forced_queued) const;
    /// The reset with `sequence` was applied by the worker and painted as READY.
    bool reset_barrier_holds(uint64_t sequence) const;
    /// Records a memory checkpoint in a memory probe; does nothing otherwise.
    Result<void> record_memory_checkpoint(std::string_view label);
    Result<memory::KnownAllocationSnapshot> known_allocation_snapshot() const;
    std::optional<benchmark::WorkerCounters> worker_counters() const;
    /// The held frame's (generation, sequence, applied command sequence).
    std::optional<std::tuple<uint64_t, uint64_t, uint64_t>> latest_identity() const;

    // State read by the builders and tests.
    DesktopMode mode = DesktopMode::Brain;
    DesktopMode mode_before_canvas = DesktopMode::Brain;
    WorkbenchView workbench_view = WorkbenchView::Dashboard;
    /// The chat source the Chat mode opens on; the chat view keeps the live one once it exists.
    ChatSource chat_source = ChatSource::Native;
    desktop_ui_settings::NavigationDensity navigation_density = desktop_ui_settings::NavigationDensity::Full;
    ui::workbench::NavigationTransitionState navigation_transition;
    state::AppState app_state = state::AppState::Booting;
    std::optional<std::string> status;
    std::optional<std::string> desktop_ui_notice;
    bool completion_sound_enabled = true, input_request_sound_enabled = true;
    size_t selected_preset = 0;
    size_t focused_control = 0;
    bool picker_open = false;
    std::optional<std::chrono::nanoseconds> picker_pressed_at;
    float picker_progress = 0;
    std::optional<std::chrono::nanoseconds> picker_progress_tick;
    float canvas_collapse_progress = 0;
    std::optional<std::chrono::nanoseconds> canvas_collapse_tick;
    bool worker_ready = false;
    uint8_t activity = 0; ///< the worker's activity codes: idle, ambient, stimulus
    std::shared_ptr<worker::FrameState> latest_frame;
    double worker_fps = 0, worker_frame_ms = 0;
    /// This process: CPU in percent of the whole machine and resident megabytes; none until sampled.
    std::optional<double> process_cpu, process_rss_mb;
    // The Classic stage's control: what the run state stands for, the command queue, the suspension and
    // the frame cadence, and what the inspector may pick on the atlas stage.
    bool stimuli_enabled = false; ///< presets may be triggered
    bool animating = false; ///< `app_state` is Active
    std::optional<uint8_t> run_region; ///< the preset region of an Active state; none: ambient
    std::optional<size_t> current_preset; ///< the row of the running stimulus
    std::optional<uint64_t> command_in_flight; ///< dispatched and not yet seen applied
    std::optional<SimulationIntent> queued_intent; ///< at most one waits for the one in flight
    bool suspended = false;
    std::optional<state::AppState> saved_run_state;
    std::optional<uint8_t> saved_run_region;
    std::optional<size_t> saved_preset;
    std::optional<gui::Instant> last_frame_at; ///< arrival of the previous accepted frame
    /// Restarted at most every half second while the worker reports: events, accepted and stale frames.
    std::optional<gui::Instant> counter_window_at;
    uint64_t window_events = 0, window_frames = 0, window_stale_frames = 0;
    StageInspectCell stage_inspect = rarar::cell::make_shared<std::optional<StageInspect>>();
    camera::Camera camera;
    bool camera_dragging = false, camera_moved = false;
    gui::Point camera_last_pointer;
    bool retry_used = false;
    rarar::settings::StageBrain stage_brain;
    bool stage_loading = false; ///< the chosen atlas model is not on the stage yet
    /// The atlas stage, made when a model first finishes loading; later choices morph it.
    std::optional<rarar::stage::RararStage> rarar_stage;
    float stage_blend = 0; ///< 0 shows Classic, 1 the atlas stage
    /// Glow and tint of each region, lit by the followed agent's activity.
    rarar::agent::Glows region_glows {};
    /// What the inspector designates on the Classic canvas while it picks.
    std::shared_ptr<render::CanvasInspector> brain_inspector;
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
    gui::ScrollHandle telemetry_scroll;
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
    /// The canvas view while the main window holds it (none while the canvas window does).
    std::optional<gui::Entity<canvas::view::CanvasView>> canvas_view;
    std::optional<gui::FocusHandle> canvas_focus;
    std::optional<std::filesystem::path> data_root;

    // The brain view: its SIMULATION and CONNECTION tabs, the Conversation Brain connection view, the
    // atlas telemetry footer and the glass backdrop.
    bool connection_tab = false; ///< the brain view shows CONNECTION rather than SIMULATION
    gui::FocusHandle connection_focus;
    /// The Conversation Brain's runtime, caches and beam clock; made by the first frame.
    struct ConversationBrain;
    std::shared_ptr<ConversationBrain> conversation_brain;
    /// The Conversation Brain's runtime and switches; none before the first frame.
    BrainDesk* brain_desk() const;
    /// "brain-canvas": the Classic brain and the atlas layer, with the camera's handlers.
    gui::Div brain_canvas(gui::Context<DesktopApp>& cx);
    gui::AnyElement brain_view_tabs(bool connection, gui::Context<DesktopApp>& cx);
    /// CONNECTION chosen: Brain mode, the connection view focused.
    void open_connection_tab(gui::Window& window, gui::Context<DesktopApp>& cx);
    gui::AnyElement connection_view(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// The Conversation Brain card of the shown conversation, at the head of the chat's context panel.
    gui::AnyElement conversation_brain_card(gui::Window& window, gui::Context<DesktopApp>& cx);

    // The chat stage: the native chat's view, made when the Chat mode first shows, and its host here.
    std::optional<gui::Entity<chat_view::ChatView>> chat_view;
    struct ChatStageHost;
    std::shared_ptr<ChatStageHost> chat_stage_host;
    gui::AnyElement chat_stage(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// The keyboard focus to the composer of the active chat source (the Velk composer unless its
    /// trajectory shows); false when that composer does not exist yet.
    bool focus_chat_composer(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// As above, or on the next frames that make it.
    void give_chat_composer_focus(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// Frames left in which the Chat mode's composer, not made yet when the mode was chosen, still takes
    /// the focus once it is: a source's stage makes its composer on its first frame.
    int chat_focus_frames = 0;

    // Codex task control lives in its part (made when the Codex source first shows, never during a
    // measurement); the window answers it through `CodexControlHost`.
    struct CodexControlHost;
    /// The part; a window whose registry offers none keeps one of its own, which no one asks at quitting.
    codex::view::TaskControlPart& codex() const { return *m_codex; }
    /// The Codex task sidebar; needs task control.
    gui::AnyElement codex_sidebar(gui::Window& window, gui::Context<DesktopApp>& cx);
    void initialize_codex(gui::Window& window, gui::Context<DesktopApp>& cx);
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
    /// Selects the shown conversation and ticks the runtime; asks for frames while the view animates.
    void tick_conversation_brain(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// Below the SIMULATION stage: the atlas readout, the render strip, or nothing.
    std::optional<gui::AnyElement> stage_footer();
    /// The brain behind the whole workbench, with the drag handlers that work over any panel.
    gui::AnyElement brain_backdrop(
        gui::AnyElement brain, gui::Bounds rectangle, gui::Context<DesktopApp>& cx);

private:
    /// What the window lends its parts; `current` is the context of the call into them under way.
    struct PartsWindow;
    std::unique_ptr<PartsWindow> m_parts_window;
    std::vector<std::unique_ptr<registry::MainPart>> m_parts;
    discovery_view::Discovery* m_discovery = nullptr;
    /// The tours' profile from start-up, until the discovery part takes it.
    onboarding::layer::Profile m_tour_profile;
    std::unique_ptr<codex::view::TaskControlPart> m_codex_alone
        = std::make_unique<codex::view::TaskControlPart>();
    codex::view::TaskControlPart* m_codex = m_codex_alone.get();
    /// Runs `body` on every part, with this context lent to them for the length of the call.
    void each_part(gui::Context<DesktopApp>& cx, const std::function<void(registry::MainPart&)>& body);
    /// The first part's question before quitting; none once the quit was agreed.
    std::optional<registry::QuitQuestion> quit_question(gui::App& app);
    void ask_before_quitting(registry::QuitQuestion question, gui::Window& window, gui::App& app);
    bool m_quit_approved = false;
    /// A quit question's prompt is open; shared with the task that waits for its answer.
    std::shared_ptr<bool> m_quit_prompt_open = std::make_shared<bool>(false);
    struct Polling;
    gui::AnyElement stage_content(gui::Window& window, gui::Context<DesktopApp>& cx);
    /// The Dashboard (or, with `virality`, the Virality) stage: fixed figures only.
    static gui::AnyElement overview_stage(bool virality);
    gui::AnyElement brain_stage(gui::Window& window, gui::Context<DesktopApp>& cx);
    gui::AnyElement stage_model_picker(gui::Window& window, gui::Context<DesktopApp>& cx);
    void start_activity_tick(gui::Context<DesktopApp>& cx);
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
    bool controls_enabled() const;
    /// A preset on the atlas stage: its regions fire and glow in the preset's colour.
    void light_atlas_regions(const worker::StimulusPreset& preset);
    /// A failure the worker reported: the stage shows it and stops polling.
    void fail_stage(std::string message);
    /// The Ready event of a worker: the stage opens and, once per worker, the ambient activity starts.
    void on_worker_ready(uint64_t generation);
    /// One drained frame; false when it is stale and was dropped.
    bool take_frame(worker::FrameState frame, gui::Instant now, bool& quiescent);
    Result<worker::SimulationWorker> spawn_worker();
    /// Dispatches the intent, or queues it behind the command in flight; false when the stage failed.
    bool request_intent(const SimulationIntent& intent, gui::Context<DesktopApp>& cx,
        std::optional<uint64_t>* sent_sequence = nullptr);
    /// The restore's share of a taken frame: the run's frame evidence, and whether it is the qualified
    /// resumed frame (then the drain stops).
    bool take_restore_frame();
    /// The run's no-time-jump flag follows the restore's verdict once the resume is acknowledged.
    void settle_restore_verdict();
    /// The title-bar buttons' tooltip states with their element ids.
    std::array<std::pair<std::string_view, const ui::chrome::TitlebarTooltipState*>, 7>
    tooltip_entries() const;
    bool canvas_focused(gui::Window& window) const;
    /// Whether keyboard focus is in one of the overlays.
    bool overlay_focused(gui::Window& window) const;
    void utility_popover(bool status, bool open, gui::Window& window, gui::Context<DesktopApp>& cx);

    static constexpr std::chrono::milliseconds ACTIVITY_TICK { 50 };

    std::unique_ptr<worker::SimulationWorker> m_worker;
    std::function<Result<worker::SimulationWorker>(std::shared_ptr<const fixture::Fixture>)> m_spawn_worker;
    /// What the window shows outside the stage and its readouts of the simulation's state.
    struct OutsideStage {
        state::AppState app_state;
        uint8_t activity;
        bool stimuli_enabled;
        std::optional<std::string> status;
        size_t selected_preset;
        bool operator==(const OutsideStage&) const = default;
    };
    OutsideStage outside_stage() const;
    std::optional<gui::WindowId> m_window_id;
    /// Where the stage and the brain in it were last laid out, in window coordinates.
    std::shared_ptr<std::optional<gui::Bounds>> m_stage_area = std::make_shared<std::optional<gui::Bounds>>(),
                                                m_brain_area = std::make_shared<std::optional<gui::Bounds>>();
    static constexpr std::chrono::milliseconds FIGURES_INTERVAL { 100 };
    std::optional<gui::Instant> m_figures_drawn_at;
    bool m_figures_behind = false; ///< the figures changed since they were last drawn
    bool m_worker_gone = false; ///< the worker's end was reported
    bool m_window_active = true; ///< as the last activation change said
    const gui::Clock* m_clock = nullptr;
    bool m_ambient_requested = false;
    uint64_t m_load_token = 0;
    bool m_ticker_running = false;
    gui::Instant m_last_tick_at {};
    rarar::render::PaintedCell m_painted = rarar::cell::make_shared<size_t>(0);
    rarar::render::MeterCell m_meter = rarar::cell::make_shared<rarar::perf::PerfMeter>();
    std::optional<state::AppState> m_saved_state;
    std::shared_ptr<const fixture::Fixture> m_fixture;
    bool m_follow_agents = false;
    std::shared_ptr<tasks::procs::ProcessSystem> m_process_system;
    bool m_process_sampling = false;
    /// The LIVE PROCESS rows are in the frame drawn last.
    bool m_process_panel_shown = false;
    std::shared_ptr<render::RenderCache> m_brain_cache;
    std::unique_ptr<rarar::settings::BrainSettingsStore> m_brain_settings;
    rarar::agent::AgentBrain m_agent;
    std::shared_ptr<std::deque<live_diff::tailer::TailEvent>> m_agent_inbox;
    std::unique_ptr<desktop_ui_settings::DesktopUiSettingsStore> m_settings_store;
    bool m_polling_active = false;
    uint64_t m_polling_generation = 0;
    std::vector<gui::Subscription> m_subscriptions;
    std::optional<std::chrono::nanoseconds> m_last_render_summary;
};

/// The brain camera's zoom after a wheel turn of `delta_px`: 0.001 a pixel, within 0.6 to 2.0.
float wheel_camera_zoom(float zoom, float delta_px);
/// Where the glass backdrop paints the brain, under the title bar: centred on the part of the stage that
/// the navigation, the right-hand panel and the footer leave free, and large enough to cover the window.
gui::Bounds backdrop_bounds(gui::Size viewport, const ui::workbench::NavigationLayout& layout, bool narrow);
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
