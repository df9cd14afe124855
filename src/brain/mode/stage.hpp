// The Brain mode's stage in the main window: the Classic simulation's control (the polling task that
// drains the worker, the one-deep intent queue, presets, pause, reset, retry, the rest while nobody sees
// it), the atlas stage with its model picker and cross-fade, the camera, the agent activity that lights
// the regions, and the stage's footer and glass backdrop. A measurement run records and permits through
// `StageRun`. UI thread only.
#pragma once

#include "brain/camera/camera.hpp"
#include "brain/fixture/fixture.hpp"
#include "brain/rarar/agent.hpp"
#include "brain/rarar/render_canvas.hpp"
#include "brain/rarar/settings.hpp"
#include "brain/rarar/stage.hpp"
#include "brain/worker/worker.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/element/scroll_handle.hpp"
#include "platform/time.hpp"
#include "registry/main_window.hpp"
#include "registry/simulation.hpp"
#include "shell/state.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace live_diff::tailer {
struct TailEvent;
}
namespace render {
struct BrainCanvasInputs;
class RenderCache;
class RenderTelemetryStore;
struct CanvasInspector;
struct RenderPaintEvidence;
} // namespace render
namespace ui::workbench {
struct NavigationLayout;
}

namespace brain_mode {

class Stage;

/// What a measurement run's restore keeps on the stage, from the suspend to the activation.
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

/// A control a measurement run scripts: each goes ahead only under the run's permit.
struct RunAction {
    enum class Kind : uint8_t { Stimulus, Reset, Camera, Pause };
    Kind kind = Kind::Reset;
    size_t preset = 0; ///< Stimulus
};

/// What a measurement run records of the stage and permits it; the stage has none outside a run.
class StageRun {
public:
    virtual ~StageRun() = default;
    /// The polling task was woken by the worker.
    virtual void note_poll_notification() = 0;
    /// "suspended", "resumed".
    virtual void lifecycle_event(std::string_view what) = 0;
    virtual void resumed(uint64_t generation) = 0;
    virtual void error(std::string_view message) = 0;
    /// The qualified resumed frame has been painted.
    virtual bool restore_painted() const = 0;
    virtual void restore_no_time_jump(std::optional<bool> unchanged) = 0;
    /// A frame the stage took (the run's samples while it measures).
    virtual void frame_taken(const worker::FrameState& frame) = 0;
    virtual void qualifying_restore_frame(const worker::FrameState& frame) = 0;
    /// A command sent to the worker: "stimulus" (with its preset), "ambient", "reset", "pause".
    virtual void command_sent(uint64_t sequence, platform::time::Instant at, std::string_view kind,
        std::optional<std::string> preset)
        = 0;
    virtual bool authorize(const RunAction& action) = 0;
    virtual void executed(const RunAction& action, std::optional<uint64_t> sequence) = 0;
    virtual void unexpected_input(std::string action) = 0;
    /// The next paint answers `what` ("camera").
    virtual void next_paint(std::string_view what) = 0;
    virtual void restore_dispatched(const RestoreTracking& restore) = 0;
    virtual void restore_sequence(uint64_t sequence) = 0;
    /// The scripted activation was seen: its evidence is complete (true), still waits (false), or wrong.
    virtual Result<bool> activation_evidence() = 0;
};

/// What the user asked the Classic simulation to do, with the instant of the input that asked for it.
struct SimulationIntent {
    enum class Kind : uint8_t { Stimulus, Ambient, Reset };
    Kind kind = Kind::Reset;
    size_t preset = 0; ///< Stimulus: the row of the preset table
    bool on = false; ///< Ambient
    gui::Instant input_at {};
};

/// What the inspector may pick on the atlas stage: the scene and the model it shows.
struct StageInspect {
    rarar::stage::SceneCell scene;
    rarar::stage::ModelCell model;
};
using StageInspectCell = rarar::cell::Shared<std::optional<StageInspect>>;

/// What the stage starts from.
struct StageInputs {
    std::shared_ptr<const fixture::Fixture> fixture; ///< none: no simulation worker
    bool measurement = false;
    std::shared_ptr<render::RenderTelemetryStore> render_telemetry;
    std::optional<std::filesystem::path> data_root; ///< none: the stage brain is not kept
    /// Follow the newest Claude Code session so that its activity lights the brain's regions.
    bool follow_agents = false;
    /// Starts a simulation worker on the fixture, at start and on retry; none: the real worker.
    std::function<Result<worker::SimulationWorker>(std::shared_ptr<const fixture::Fixture>)> spawn_worker;
    /// A measurement run's records and permits, and the canvas's paint hook.
    std::shared_ptr<StageRun> run;
    std::shared_ptr<std::function<void(const render::RenderPaintEvidence&, gui::App&)>> paint_evidence;
    /// Another view covers the stage (the CONNECTION tab): nothing of it is drawn or ticked.
    std::function<bool()> covered;
    /// The inspector picks in the stage's window: the Classic canvas publishes its pick geometry.
    std::function<bool(gui::App&)> inspector_picking;
};

class Stage : public std::enable_shared_from_this<Stage> {
public:
    explicit Stage(registry::MainWindow& main);
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    /// Starts the worker, loads the saved stage brain; once, before the window is attached.
    void start(StageInputs inputs, gui::App& app);
    /// Polling, the inspector's picks and the agent activity of the window; once.
    void attach(gui::Window& window, gui::App& app);
    /// Lets the inspector name what `window`'s Classic canvas and atlas stage draw, through the host's hook.
    void register_inspector_pick(gui::Window& window, gui::App& app);

    // Commands go out one at a time: while one is in flight a newer intent waits as the single queued one.
    void trigger_preset(size_t index, gui::App& app);
    Result<uint64_t> dispatch_intent(const SimulationIntent& intent);
    /// A command outside the intent queue (Pause); it leaves `command_in_flight` alone.
    Result<uint64_t> send_command(worker::SimulationCommand command);
    void reset_simulation_internal(gui::App& app);
    void reset_camera_click(gui::App& app);
    /// The wheel over the brain stage zooms its camera; during a measurement run it is stopped unused.
    void on_scroll(const gui::ScrollWheelEvent& event, gui::App& app);
    void toggle_pause(gui::App& app);
    void clear_activity(gui::App& app);
    void retrigger(gui::App& app);
    void fail(std::string message, gui::App& app);
    /// Replaces a failed worker once per run.
    void retry_click(gui::App& app);
    /// The renderer error's exit control: quits, after the parts' questions; a run only files it.
    void exit_click(gui::Window& window, gui::App& app);
    /// The window went to the background: the worker rests and the stage keeps its last frame.
    Result<void> suspend_worker_for_lifecycle();
    /// The window came back: the worker resumes and the saved run state returns; the caller polls again.
    Result<void> prepare_worker_resume();
    void window_activation_changed(bool active, gui::App& app);
    /// Whether anyone sees the simulation: Brain mode in an active window.
    bool simulation_shown() const;
    /// The simulation runs only while it is shown: it rests (suspended) in the background and behind
    /// the other modes, and resumes when its stage shows again.
    void sync_simulation_rest(gui::App& app);
    /// A simulation control used while the stage is hidden wakes the worker until it is quiet again.
    void wake_hidden_simulation(gui::App& app);
    bool controls_enabled() const;

    // The stage brain: Classic or an atlas model, its picker and the cross-fade.
    void select_stage_brain(rarar::settings::StageBrain choice, gui::App& app);
    void cycle_stage_model(int step, gui::App& app);
    void toggle_stage_picker(gui::App& app);
    void load_stage_model(rarar::models::BrainModelId model, gui::App& app);
    void ensure_stage_ticker(gui::App& app);
    /// One frame of the atlas stage and the cross-fade; false when the ticker should stop.
    bool stage_tick(gui::App& app);
    /// Hands the atlas stage's scene and model to the inspector, or nothing while Classic shows.
    void publish_stage_inspect();
    void on_brain_mouse_down(const gui::MouseDownEvent& event);
    void on_brain_mouse_move(const gui::MouseMoveEvent& event, gui::App& app);
    void on_brain_mouse_up();
    /// Takes the followed session's new events into the activity model; true when a glow changed.
    bool take_agent_activity(std::chrono::nanoseconds dt);
    /// Takes in the worker's lifecycle events and frames; true when anything was taken.
    bool consume_worker_events();
    /// Draws what a worker frame or a stage beat changed: only the brain (and, at most every 100 ms, the
    /// figures under and beside it) when nothing else shown changed (`only_stage`), else the whole window.
    void repaint_stage(bool only_stage, gui::App& app);
    /// Draws the stage's footer and the worker's figures beside it, at most every 100 ms.
    void repaint_figures(gui::Window& window, gui::App& app);
    void start_polling(gui::App& app);
    void stop_polling();
    bool polling() const { return m_polling_active; }
    /// Stops and drops the worker (the end of a measurement run).
    void shutdown_worker();

    /// "brain-canvas": the Classic brain and the atlas layer, with the camera's handlers.
    gui::Div brain_canvas(gui::App& app);
    /// The newest worker frame's signals and figures, for the Classic canvas each time it paints.
    void live_canvas_inputs(render::BrainCanvasInputs& inputs) const;
    /// The atlas's frame: the simulation's signals, the regions' glows and the stage's camera.
    rarar::render::FrameInput atlas_input() const;
    /// What the atlas must repaint alone to show the next tick: where its last paint drew what moves and
    /// where the signals go; none when it cannot repaint alone (blending, morphing, not kept).
    std::optional<gui::Bounds> atlas_damage() const;
    /// The keys the stage's canvases repaint alone under (gui::Window::refresh_canvas).
    static constexpr uint64_t CLASSIC_CANVAS = 0x5354'4147'4543'4c41; // "STAGECLA"
    static constexpr uint64_t ATLAS_CANVAS = 0x5354'4147'4541'544c; // "STAGEATL"
    /// The SIMULATION stage under `tabs`, with the renderer's error card while the stage failed.
    gui::AnyElement simulation_stage(gui::AnyElement tabs, gui::App& app);
    /// The launcher's model picker.
    gui::AnyElement stage_model_picker();
    /// Below the SIMULATION stage: the atlas readout, else `classic` (the render strip).
    std::optional<gui::AnyElement> stage_footer(std::optional<gui::AnyElement> classic) const;
    /// The brain behind the whole workbench, with the drag handlers that work over any panel.
    gui::AnyElement brain_backdrop(gui::AnyElement brain, gui::Bounds rectangle);

    const worker::SimulationWorker* worker() const { return m_worker.get(); }
    const std::shared_ptr<const fixture::Fixture>& fixture() const { return m_fixture; }
    const std::shared_ptr<render::RenderCache>& brain_cache() const { return m_brain_cache; }
    /// Where the stage was last laid out, in window coordinates; the window's layout writes it.
    const std::shared_ptr<std::optional<gui::Bounds>>& stage_area() const { return m_stage_area; }
    bool measurement() const { return m_measurement; }

    registry::MainWindow& main;
    std::shared_ptr<StageRun> run;
    RestoreTracking restore;

    state::AppState app_state = state::AppState::Booting;
    std::optional<std::string> status;
    size_t selected_preset = 0;
    /// The launcher's keyboard control: the five presets, the two resets, the model picker.
    size_t focused_control = 0;
    bool picker_open = false;
    std::optional<std::chrono::nanoseconds> picker_pressed_at;
    float picker_progress = 0;
    std::optional<std::chrono::nanoseconds> picker_progress_tick;
    bool worker_ready = false;
    uint8_t activity = 0; ///< the worker's activity codes: idle, ambient, stimulus
    std::shared_ptr<worker::FrameState> latest_frame;
    double worker_fps = 0, worker_frame_ms = 0;
    // What the run state stands for, the command queue, the suspension and the frame cadence.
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
    /// The worker's figures beside the stage, which a frame draws again.
    gui::ScrollHandle telemetry_scroll;

private:
    struct Polling;
    /// Runs `body` on the stage while it lives, as an element's handler.
    template <class F> auto listener(F body);
    void start_activity_tick(gui::App& app);
    void light_atlas_regions(const worker::StimulusPreset& preset);
    /// A failure the worker reported: the stage shows it and stops polling.
    void fail_stage(std::string message);
    /// The Ready event of a worker: the stage opens and, once per worker, the ambient activity starts.
    void on_worker_ready(uint64_t generation);
    /// One drained frame; false when it is stale and was dropped.
    bool take_frame(worker::FrameState frame, gui::Instant now, bool& quiescent);
    Result<worker::SimulationWorker> spawn_worker();
    /// Dispatches the intent, or queues it behind the command in flight; false when the stage failed.
    bool request_intent(
        const SimulationIntent& intent, gui::App& app, std::optional<uint64_t>* sent_sequence = nullptr);
    /// The restore's share of a taken frame: the run's frame evidence, and whether it is the qualified
    /// resumed frame (then the drain stops).
    bool take_restore_frame();
    /// The run's no-time-jump flag follows the restore's verdict once the resume is acknowledged.
    void settle_restore_verdict();
    bool authorize(const RunAction& action) { return !run || run->authorize(action); }
    void executed(const RunAction& action, std::optional<uint64_t> sequence)
    {
        if (run)
            run->executed(action, sequence);
    }
    void record_unexpected_input(std::string action)
    {
        if (run)
            run->unexpected_input(std::move(action));
    }
    void record(runtime_log::RuntimeLogLevel level, runtime_log::RuntimeLogCategory category,
        std::string_view text) const
    {
        main.record(level, category, text);
    }
    bool covered() const { return m_covered && m_covered(); }

    static constexpr std::chrono::milliseconds ACTIVITY_TICK { 50 };
    static constexpr std::chrono::milliseconds FIGURES_INTERVAL { 100 };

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
    bool m_measurement = false;
    std::function<bool()> m_covered;
    std::function<bool(gui::App&)> m_inspector_picking;
    std::shared_ptr<render::RenderTelemetryStore> m_render_telemetry;
    std::shared_ptr<std::function<void(const render::RenderPaintEvidence&, gui::App&)>> m_paint_evidence;
    std::optional<gui::WindowId> m_window_id;
    /// Where the stage and the brain in it were last laid out, in window coordinates.
    std::shared_ptr<std::optional<gui::Bounds>> m_stage_area = std::make_shared<std::optional<gui::Bounds>>(),
                                                m_brain_area = std::make_shared<std::optional<gui::Bounds>>();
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
    /// The atlas canvas repaints alone under this key; its paints note here what they drew.
    rarar::render::KeptScene m_atlas_kept { ATLAS_CANVAS, {},
        std::make_shared<std::optional<rarar::render::KeptScene::Painted>>() };
    std::shared_ptr<const fixture::Fixture> m_fixture;
    bool m_follow_agents = false;
    std::shared_ptr<render::RenderCache> m_brain_cache;
    std::unique_ptr<rarar::settings::BrainSettingsStore> m_brain_settings;
    rarar::agent::AgentBrain m_agent;
    std::shared_ptr<std::deque<live_diff::tailer::TailEvent>> m_agent_inbox;
    bool m_polling_active = false;
    uint64_t m_polling_generation = 0;
};

template <class F> auto Stage::listener(F body)
{
    return [weak = weak_from_this(), body = std::move(body)](
               const auto& event, gui::Window& window, gui::App& app) {
        if (auto held = weak.lock())
            body(*held, event, window, app);
    };
}

namespace detail {

/// Runs `body(stage, app)` while the stage lives: true (or the body's result) then, false (none) after.
template <class F> auto update(const std::weak_ptr<Stage>& weak, gui::App& app, F&& body)
{
    using R = std::invoke_result_t<F, Stage&, gui::App&>;
    std::shared_ptr<Stage> held = weak.lock();
    if constexpr (std::is_void_v<R>) {
        if (held)
            body(*held, app);
        return bool(held);
    } else {
        return held ? std::optional<R>(body(*held, app)) : std::nullopt;
    }
}

} // namespace detail

/// The stage as a part of the main window: it follows the mode.
/// The stage's share of the main window; it lends the simulation to other features' views.
class StagePart final : public registry::MainPart, public registry::Simulation {
public:
    StagePart(registry::MainWindow& window, gui::App& app);
    void mode_changed(app::DesktopMode mode, gui::Window& window, gui::App& app) override;
    /// The stage's actions: the five presets, retrigger, pause, clear, camera, the model cycle, reset.
    void root(gui::Div& root, gui::Window& window, gui::App& app) override;
    Stage& stage() const { return *m_stage; }

    std::shared_ptr<const fixture::Fixture> fixture() const override { return m_stage->fixture(); }
    const worker::FrameState* latest_frame() const override { return m_stage->latest_frame.get(); }
    std::string state_label() const override;
    bool suspended() const override { return m_stage->suspended; }
    std::optional<gui::AnyElement> lit_brain(
        std::shared_ptr<const std::vector<fixture::SignalVisual>> signals, bool ai_side) override;

private:
    std::shared_ptr<Stage> m_stage;
    /// The projections of the two lit brains, each kept for its own size.
    std::shared_ptr<render::RenderCache> m_human_cache, m_ai_cache;
};

inline constexpr std::string_view STAGE_PART = registry::SIMULATION_PART;
/// The stage part among the window's parts; null when the registry offers none.
StagePart* stage_part(const std::vector<std::unique_ptr<registry::MainPart>>& parts);

/// The brain camera's zoom after a wheel turn of `delta_px`: 0.001 a pixel, within 0.6 to 2.0.
float wheel_camera_zoom(float zoom, float delta_px);
/// Where the glass backdrop paints the brain, under the title bar: centred on the part of the stage that
/// the navigation, the right-hand panel and the footer leave free, and large enough to cover the window.
gui::Bounds backdrop_bounds(gui::Size viewport, const ui::workbench::NavigationLayout& layout, bool narrow);

} // namespace brain_mode
