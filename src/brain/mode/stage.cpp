// The Classic simulation's stage control: the polling task that drains the worker, the one-deep intent
// queue, presets, pause, reset, retry, and the suspension while the main window is in the background.
#include "brain/mode/stage.hpp"

#include "brain/mode/actions.hpp"

#include "agents/live_diff/tailer.hpp"
#include "brain/inspector/snapshot.hpp"
#include "brain/rarar/inspect.hpp"
#include "brain/render/canvas.hpp"
#include "brain/render/telemetry.hpp"
#include "chrome/numbers.hpp"
#include "gui/platform/window.hpp"
#include "ui/glass.hpp"
#include "window_host/host.hpp"

#include <algorithm>
#include <any>
#include <cmath>

namespace brain_mode {

using runtime_log::RuntimeLogCategory;
using runtime_log::RuntimeLogLevel;
using ui::numbers::join;
using Cx = gui::App;
using namespace std::chrono_literals;

namespace {

/// The five presets by index: visual, auditory, language, attention, global.
const worker::StimulusPreset& stimulus_preset(size_t index)
{
    // The index wraps at five, so 7 gives the language preset. trigger_preset turns away anything
    // above 4 before it gets here.
    static const std::array<worker::StimulusPreset, 5> PRESETS { {
        { "visual", 0.55f, 1200, { 0.0f, 1.0f, 1.0f }, 0 },
        { "auditory", 0.65f, 1000, { 1.0f, 0.65f, 0.0f }, 1 },
        { "language", 0.70f, 1400, { 0.78f, 0.94f, 0.0f }, 2 },
        { "attention", 0.60f, 900, { 0.65f, 0.45f, 1.0f }, 3 },
        { "global", 0.85f, 1800, { 0.78f, 0.94f, 0.0f }, worker::REGION_ALL },
    } };
    return PRESETS[index % PRESETS.size()];
}

// States in which the stage itself expects no further change. take_frame needs this and
// quiescent_frame to agree before polling may stop, since the stage's state can run ahead of the
// worker's.
bool quiescent_state(state::AppState state)
{
    return state == state::AppState::Ready || state == state::AppState::Paused
        || state == state::AppState::Idle;
}

// The worker's side of the same test: the run state a frame reports, which may still belong to the
// time before the last command.
bool quiescent_frame(uint8_t run_state)
{
    return run_state == worker::RUN_READY || run_state == worker::RUN_PAUSED || run_state == worker::RUN_IDLE;
}

// Used when the lifecycle channel closes and no Failed or Stopped event in the same drain explains
// it.
constexpr std::string_view EXITED = "simulation worker exited unexpectedly";

// Joins several lambdas into one visitor. std::visit then refuses to compile if an event type has
// no handler, so a new lifecycle event cannot be dropped silently.
template <class... F> struct Overloaded : F... {
    using F::operator()...;
};

} // namespace

Stage::Stage(registry::MainWindow& main)
    : main(main)
{
}

Stage::~Stage() = default;

// Takes over the inputs, spawns the worker and loads the saved brain. Nothing is drained yet:
// polling begins in attach, once there is a window.
void Stage::start(StageInputs inputs, gui::App& app)
{
    // The fixture and the spawn hook must be in place before spawn_worker below, which reads both.
    m_fixture = std::move(inputs.fixture);
    m_measurement = inputs.measurement;
    m_render_telemetry = std::move(inputs.render_telemetry);
    m_follow_agents = inputs.follow_agents;
    m_spawn_worker = std::move(inputs.spawn_worker);
    run = std::move(inputs.run);
    m_paint_evidence = std::move(inputs.paint_evidence);
    m_covered = std::move(inputs.covered);
    m_inspector_picking = std::move(inputs.inspector_picking);
    m_clock = &app.clock();
    if (auto spawned = spawn_worker())
        m_worker = std::make_unique<worker::SimulationWorker>(std::move(*spawned));
    else
        status = spawned.error().text();
    if (!m_worker && run)
        run->error("simulation worker could not be started");
    // At this point a set status means the spawn failed. Its text stays as the standing error
    // until a retry clears it.
    if (status)
        app_state = state::AppState::Error;
    if (m_measurement)
        camera.fov_y_degrees = 45;
    if (m_fixture)
        m_brain_cache = std::make_shared<render::RenderCache>(m_fixture);
    brain_inspector = std::make_shared<render::CanvasInspector>();
    // The stage brain saved last time.
    if (inputs.data_root) {
        m_brain_settings = std::make_unique<rarar::settings::BrainSettingsStore>(
            rarar::settings::BrainSettingsStore::in_folder(*inputs.data_root));
        // A measurement run keeps the default brain, so its frames do not depend on what the user
        // last chose. The store is still created.
        if (!m_measurement) {
            stage_brain = m_brain_settings->load().workbench;
            stage_loading = !stage_brain.is_classic();
        }
    }
}

// A scripted run goes straight to polling and gets neither the inspector's pick hook nor the
// agents' activity tick.
void Stage::attach(gui::Window& window, gui::App& app)
{
    m_window_id = window.id();
    if (run) {
        start_polling(app);
        return;
    }
    register_inspector_pick(window, app);
    start_polling(app);
    if (m_follow_agents)
        start_activity_tick(app);
}

// Hands the inspector a function that turns a point on the canvas into a target. Without an
// inspector, or without its canvas hook, nothing is registered.
void Stage::register_inspector_pick(gui::Window& window, gui::App& app)
{
    const window_host::InspectorHook* hook = window_host::inspector(app);
    if (!hook || !hook->canvas)
        return;
    using Pick = std::function<std::optional<inspector::InspectTarget>(gui::Point)>;
    // The pick function may outlive this call, so it holds the shared atlas handle and a weak
    // pointer to the Classic inspector instead of the stage.
    Pick pick = [stage = stage_inspect, classic = std::weak_ptr<render::CanvasInspector>(brain_inspector)](
                    gui::Point at) -> std::optional<inspector::InspectTarget> {
        std::optional<inspector::InspectTarget> target;
        bool atlas = false;
        stage->read([&](const std::optional<StageInspect>& inspect) {
            if (!inspect)
                return;
            // Set as soon as an atlas is published, even if its model is still empty. A miss on
            // the atlas then returns nothing and does not fall through to the Classic geometry
            // behind it.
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
        // The span borrows from the live signals that the locked inspector holds, so the lock must
        // last until the hit test returns. Without live signals the test gets an empty span.
        std::span<const fixture::SignalVisual> signals;
        if (held->live_signals)
            signals = *held->live_signals;
        return inspector::BrainPickSnapshot::from_geometry(held->geometry, signals).hit_test(at.x, at.y);
    };
    hook->canvas(window.id(), std::any(std::move(pick)), app);
}

// May be called more than once, since without a worker it does nothing.
void Stage::shutdown_worker()
{
    if (m_worker) {
        m_worker->shutdown();
        m_worker.reset();
    }
}

// One pixel of scroll changes the zoom by 0.001. From 1.0 a delta of 200 gives 1.2, while a delta
// of -1000 would give 0 and is held at 0.6.
float wheel_camera_zoom(float zoom, float delta_px)
{
    return std::clamp(zoom + delta_px * 0.001f, 0.6f, 2.0f);
}

void Stage::on_scroll(const gui::ScrollWheelEvent& event, gui::App& app)
{
    // A measurement run's frames must not depend on the user's wheel.
    if (m_measurement)
        return;
    // A wheel that reports lines and not pixels is converted with the line height first, so both
    // kinds of device go through the same scale.
    camera.zoom = wheel_camera_zoom(camera.zoom, event.delta.pixel_delta(gui::SCROLL_LINE_HEIGHT).y);
    record(RuntimeLogLevel::Debug, RuntimeLogCategory::Camera,
        join("camera zoom=", ui::numbers::fixed(camera.zoom, 2)));
    main.notify(app);
}

StagePart::StagePart(registry::MainWindow& window, gui::App&)
    : m_stage(std::make_shared<Stage>(window))
{
}

// A mode change can hide or show the brain, so the simulation may have to rest or wake at once,
// without waiting for the next poll.
void StagePart::mode_changed(app::DesktopMode, gui::Window&, gui::App& app)
{
    m_stage->sync_simulation_rest(app);
}

void StagePart::root(gui::Div& root, gui::Window&, gui::App&)
{
    // Binds an action type to a body that receives the stage. The handler holds the stage weakly
    // and does nothing once it is gone.
    auto on = [&]<class A>(auto body) {
        root.on_action<A>(
            [weak = std::weak_ptr<Stage>(m_stage), body](const A&, gui::Window& window, gui::App& app) {
                if (std::shared_ptr<Stage> stage = weak.lock())
                    body(*stage, window, app);
            });
    };
    // The presets differ in their index alone. Focus goes back to the root after each one, whether
    // or not the preset was accepted.
    auto preset = [&]<class A>(size_t index) {
        on.template operator()<A>([index](Stage& stage, gui::Window& window, gui::App& app) {
            stage.trigger_preset(index, app);
            stage.main.root_focus().focus(window);
        });
    };
    preset.template operator()<app::Visual>(0);
    preset.template operator()<app::Auditory>(1);
    preset.template operator()<app::Language>(2);
    preset.template operator()<app::Attention>(3);
    preset.template operator()<app::Global>(4);
    on.template operator()<app::Retrigger>(
        [](Stage& stage, gui::Window&, gui::App& app) { stage.retrigger(app); });
    on.template operator()<app::TogglePause>(
        [](Stage& stage, gui::Window&, gui::App& app) { stage.toggle_pause(app); });
    on.template operator()<app::ClearActivity>(
        [](Stage& stage, gui::Window&, gui::App& app) { stage.clear_activity(app); });
    on.template operator()<app::ResetCamera>(
        [](Stage& stage, gui::Window&, gui::App& app) { stage.reset_camera_click(app); });
    on.template operator()<app::CycleStageModel>(
        [](Stage& stage, gui::Window&, gui::App& app) { stage.cycle_stage_model(1, app); });
    on.template operator()<app::CycleStageModelBack>(
        [](Stage& stage, gui::Window&, gui::App& app) { stage.cycle_stage_model(-1, app); });
    on.template operator()<app::ResetSimulation>([](Stage& stage, gui::Window&, gui::App& app) {
        // Marks the reset control as the focused one, so that a later retrigger repeats the reset.
        // The camera reset sets its own number inside reset_camera_click.
        stage.focused_control = 5;
        stage.reset_simulation_internal(app);
    });
}

std::string StagePart::state_label() const
{
    return std::string(state::label(m_stage->app_state));
}

// Draws a brain with the given signals for one of two sides. Gives nothing while the stage has no
// fixture to build a cache from.
std::optional<gui::AnyElement> StagePart::lit_brain(
    std::shared_ptr<const std::vector<fixture::SignalVisual>> signals, bool ai_side)
{
    if (!m_stage->fixture())
        return std::nullopt;
    // Each side keeps its own cache, built on first use and bound by reference so that the new one
    // is stored in the member.
    std::shared_ptr<render::RenderCache>& cache = ai_side ? m_ai_cache : m_human_cache;
    if (!cache)
        cache = std::make_shared<render::RenderCache>(m_stage->fixture());
    render::BrainCanvasInputs inputs;
    inputs.cache = cache;
    // Both brains look from here; it never moves.
    inputs.camera = camera::Camera { 42, 18, -8, 3.15f, 1 };
    inputs.live_signals = std::move(signals);
    inputs.style = ai_side ? render::BrainCanvasStyle::ai() : render::BrainCanvasStyle::human();
    return render::brain_canvas_styled(std::move(inputs));
}

// Finds the first stage part in the list, or null if there is none. The list keeps the ownership.
StagePart* stage_part(const std::vector<std::unique_ptr<registry::MainPart>>& parts)
{
    for (const auto& part : parts)
        if (auto* stage = dynamic_cast<StagePart*>(part.get()))
            return stage;
    return nullptr;
}

// Used for the first start and for the retry. An injected spawn function takes precedence over the
// real worker, but both need a fixture.
Result<worker::SimulationWorker> Stage::spawn_worker()
{
    if (!m_fixture)
        return Error("simulation worker is unavailable");
    if (m_spawn_worker)
        return m_spawn_worker(m_fixture);
    return worker::SimulationWorker::spawn_with_restore_release(m_fixture, std::nullopt);
}

// --- Polling -------------------------------------------------------------------------------------------

// Each wait ends at the worker's wake-up or at a fallback timer, whichever comes first; the fallback is
// short while a command waits to be seen applied, so input never waits long on a lost wake-up.
struct Stage::Polling {
    // Shared by the timer and the wake-up of one wait, so that whichever comes second finds it
    // fired and does nothing.
    struct Shot {
        bool fired = false;
        uint64_t timer = 0;
    };

    // Sets up one wait, which ends in exactly one step. The step arms the next wait itself, so the
    // polling is a chain of single waits and ends when a step declines to arm again.
    static void arm(std::weak_ptr<Stage> weak, uint64_t token, uint64_t seen, Stage& self, gui::App& app)
    {
        auto shot = std::make_shared<Shot>();
        auto fire = [weak, token, shot](gui::App& cx, bool woken) {
            // The exchange marks the wait as used and tests it in one go. Without it a wake-up and
            // a timer that are both due would start two chains under the same token.
            if (std::exchange(shot->fired, true))
                return;
            cx.cancel_timer(shot->timer);
            step(weak, token, woken, cx);
        };
        // A command still to be confirmed, or an intent queued behind one, shortens the fallback
        // from 8 to 2 ms.
        bool busy = self.command_in_flight || self.queued_intent;
        shot->timer
            = app.schedule_timer(app.now() + (busy ? 2ms : 8ms), [fire](gui::App& cx) { fire(cx, false); });
        // The count given as seen was read before the drain, so a wake-up that arrives while
        // events are being consumed is not lost between two waits.
        worker::WorkerWakeFuture future(self.m_worker->wake().inner(), seen);
        auto notified = [fire](gui::App& cx) { fire(cx, true); };
        // The waker runs on the worker's thread: it only posts the step to this one.
        if (future.poll([foreground = app.foreground_executor(), notified] { foreground.post(notified); }))
            app.foreground_executor().post(notified);
    }

    // One turn of the chain: drain the worker, repaint what changed, let the simulation rest or
    // wake, then wait again.
    static void step(std::weak_ptr<Stage> weak, uint64_t token, bool woken, gui::App& app)
    {
        (void)detail::update(weak, app, [&](Stage& self, Cx& cx) {
            // Asked before and after the drain. Draining can stop the polling or restart it under
            // a new token, and in both cases this older chain must end here.
            auto current = [&] { return self.m_polling_active && self.m_polling_generation == token; };
            if (!current() || !self.m_worker)
                return;
            // Only a live task's wake-ups count: stopping the task pokes it once more, to let it end.
            if (woken && self.run)
                self.run->note_poll_notification();
            // Must be read before the events are consumed. Read afterwards, it would include
            // wake-ups whose events were not drained, and those would wait for the timer.
            uint64_t seen = self.m_worker->wake().inner()->wake_count.load();
            // A snapshot to compare with after the drain. If it is unchanged, the new frame
            // touched the stage alone and the rest of the window need not be repainted.
            OutsideStage before = self.outside_stage();
            if (self.consume_worker_events())
                self.repaint_stage(self.outside_stage() == before, cx);
            // Runs on each step because a stimulus that plays on behind another mode must be put
            // to rest when it ends, and no input marks that moment.
            self.sync_simulation_rest(cx);
            if (current() && self.m_worker)
                arm(weak, token, seen, self, cx);
        });
    }
};

// The state that parts of the window beyond the stage depend on. repaint_stage repaints the whole
// window when any of these values changed.
Stage::OutsideStage Stage::outside_stage() const
{
    return { app_state, activity, stimuli_enabled, status, selected_preset };
}

// Chooses the smallest repaint that still shows the change: the figures alone, a damaged piece of
// one canvas, the brain's area, or the whole window.
void Stage::repaint_stage(bool only_stage, Cx& cx)
{
    gui::Window* window = m_window_id ? cx.window(*m_window_id) : nullptr;
    // Under a cover (the connection view) no brain shows: of a frame that changed only the stage, only the
    // figures beside it are to be seen.
    if (only_stage && window && *m_stage_area && main.mode() == app::DesktopMode::Brain && covered()
        && !ui::glass::backdrop()) {
        repaint_figures(*window, cx);
        return;
    }
    // Behind glass the brain is the whole workbench's backdrop; other modes show no brain to repaint.
    if (!only_stage || !window || !*m_brain_area || !*m_stage_area || main.mode() != app::DesktopMode::Brain
        || covered() || ui::glass::backdrop()) {
        main.notify(cx);
        return;
    }
    // Where only the Classic brain's signals moved, the canvas repaints alone where they were and go.
    std::optional<gui::Bounds> moved;
    // Asked for when the atlas is not blended in and no measurement runs. A measurement run
    // repaints the brain's whole area.
    if (m_brain_cache && stage_blend <= 0 && !m_measurement)
        moved = m_brain_cache->signal_damage(
            latest_frame ? latest_frame->signals : nullptr, render::BrainCanvasStyle::stage());
    std::optional<gui::Bounds> atlas;
    // Tried when the Classic canvas gave no damage. If neither canvas can name its damage, the
    // whole brain area is refreshed.
    if (!moved && !m_measurement)
        atlas = atlas_damage();
    if (moved)
        window->refresh_canvas(CLASSIC_CANVAS, *moved);
    else if (atlas)
        window->refresh_canvas(ATLAS_CANVAS, *atlas);
    else
        window->refresh_area(**m_brain_area);
    repaint_figures(*window, cx);
}

void Stage::repaint_figures(gui::Window& window, Cx& cx)
{
    // The worker's figures change with every frame, faster than anyone reads them: they are drawn with a
    // stage frame at most every 100 ms, and a change left over when the frames stop a little later.
    auto now = cx.now();
    // With a 100 ms interval and a draw at 0, a call at 40 marks the figures as behind and sets a
    // timer for 130. A call at 100 draws them and clears the mark, so the timer then does nothing.
    // If the frames stop at 70, the timer draws the last figures.
    if (!m_figures_drawn_at || now - *m_figures_drawn_at >= FIGURES_INTERVAL) {
        m_figures_drawn_at = now;
        m_figures_behind = false;
        if (*m_stage_area)
            window.refresh_area(**m_stage_area);
        // The panel is refreshed only when it has a size, so an empty rectangle is not sent to the
        // window.
        gui::Bounds panel = telemetry_scroll.bounds();
        if (panel.size.width > 0 && panel.size.height > 0)
            window.refresh_area(panel);
        return;
    }
    // One timer is enough for a backlog: calls that find the mark already set rely on the timer
    // that the first one scheduled.
    if (std::exchange(m_figures_behind, true))
        return;
    // Later than the next worker frame would come, which draws them when the frames go on.
    cx.schedule_timer(*m_figures_drawn_at + FIGURES_INTERVAL + std::chrono::milliseconds(30),
        [weak = weak_from_this(), id = window.id()](gui::App& app) {
            (void)detail::update(weak, app, [&](Stage& self, Cx& vcx) {
                // The window is looked up again by its id, because it may have closed while the
                // timer was waiting.
                gui::Window* shown = app.window(id);
                if (shown && self.m_figures_behind && self.main.mode() == app::DesktopMode::Brain)
                    self.repaint_figures(*shown, vcx);
            });
        });
}

// May be called freely: it does nothing while a chain runs or without a worker. A new token sets
// this chain apart from waits left over from an earlier one.
void Stage::start_polling(Cx& cx)
{
    if (m_polling_active || !m_worker)
        return;
    m_polling_active = true;
    uint64_t token = ++m_polling_generation;
    Polling::arm(weak_from_this(), token, m_worker->wake().inner()->wake_count.load(), *this, cx);
}

// Outstanding waits are not cancelled. The raised generation makes their step return early, and
// the poke lets a pending wait end now.
void Stage::stop_polling()
{
    m_polling_active = false;
    ++m_polling_generation;
    if (m_worker)
        m_worker->wake().poke();
}

// --- Draining the worker --------------------------------------------------------------------------------

bool Stage::consume_worker_events()
{
    // Drains all waiting lifecycle events, then the frames, and applies both. Returns whether
    // anything was received, stale frames included, which tells step to repaint.
    if (!m_worker)
        return false;
    gui::Instant now = m_clock ? m_clock->now() : gui::Instant {};

    // A failure kept apart from the channel is added behind the events already queued, so those
    // are handled in their order before the stage goes into Error.
    std::optional<std::string> lost = m_worker->take_failure();
    std::vector<worker::LifecycleEvent> events;
    for (;;) {
        auto received = m_worker->try_recv_lifecycle();
        if (received.has_value()) {
            events.push_back(std::move(*received));
            continue;
        }
        if (lost)
            events.emplace_back(std::in_place_type<worker::lifecycle::Failed>, std::move(*lost));
        // The flag outlives this drain. A channel that stays closed is therefore reported once and
        // not again on each later pass.
        if (received.is_closed() && !m_worker_gone) {
            // The thread is gone; say so once, unless it said so itself.
            m_worker_gone = true;
            bool said = std::ranges::any_of(events, [](const worker::LifecycleEvent& event) {
                return std::holds_alternative<worker::lifecycle::Failed>(event)
                    || std::holds_alternative<worker::lifecycle::Stopped>(event);
            });
            if (!said)
                events.emplace_back(std::in_place_type<worker::lifecycle::Failed>, std::string(EXITED));
        }
        break;
    }

    for (const worker::LifecycleEvent& event : events)
        std::visit(Overloaded {
                       [&](const worker::lifecycle::Ready& e) { on_worker_ready(e.generation); },
                       [&](const worker::lifecycle::Suspended& e) {
                           // A scripted run takes the worker's own suspension point, which
                           // replaces the estimate made from the latest frame when the command was
                           // sent.
                           if (run) {
                               restore.frame_floor = std::pair { e.generation, e.frame_sequence };
                               restore.suspend_simulation_time_ms = e.simulation_time_ms;
                               run->lifecycle_event("suspended");
                           }
                           record(RuntimeLogLevel::Debug, RuntimeLogCategory::Worker,
                               join("simulation worker suspended generation=", e.generation,
                                   " frame=", e.frame_sequence, " simulation_ms=", e.simulation_time_ms));
                       },
                       [&](const worker::lifecycle::Resumed& e) {
                           // Noted here and judged later: a frame can count as the resumed one
                           // only once this acknowledgement and its generation are known.
                           restore.resume_acknowledged = true;
                           restore.resume_generation = e.generation;
                           if (run) {
                               run->lifecycle_event("resumed");
                               run->resumed(e.generation);
                           }
                           record(RuntimeLogLevel::Debug, RuntimeLogCategory::Worker,
                               join("simulation worker resumed generation=", e.generation));
                       },
                       [&](const worker::lifecycle::Reset&) {
                           record(
                               RuntimeLogLevel::Info, RuntimeLogCategory::Worker, "simulation worker reset");
                       },
                       [&](const worker::lifecycle::Failed& e) {
                           record(RuntimeLogLevel::Error, RuntimeLogCategory::Worker,
                               join("simulation worker failed: ", e.message));
                           if (run)
                               run->error(e.message);
                           // Leaves the worker object in place. The status it sets blocks later
                           // state changes from frames, and retry_click is what replaces the
                           // worker.
                           fail_stage(e.message);
                       },
                       [&](const worker::lifecycle::Stopped&) {
                           // The stop has now been reported, so the closing of the channel that
                           // follows must not add a second failure.
                           m_worker_gone = true;
                           std::string text = "simulation worker stopped unexpectedly";
                           record(RuntimeLogLevel::Warn, RuntimeLogCategory::Worker, text);
                           fail_stage(std::move(text));
                       },
                   },
            event);

    settle_restore_verdict();
    // While the qualified resumed frame waits for its paint, newer frames stay with the worker.
    bool hold_frames = false;
    // Set when the first valid frame after a resume was taken. Without a run there is no paint to
    // wait for, so the hold is dropped at once.
    if (restore.frame_pending) {
        if (run && !run->restore_painted())
            hold_frames = true;
        else
            restore.frame_pending = restore.paint_authorized = false;
    }
    size_t accepted = 0, stale = 0;
    bool quiescent = false;
    // Takes frames until the worker has none left. A repeat or an older frame is counted as stale
    // and otherwise ignored.
    while (m_worker && !hold_frames) {
        std::optional<worker::FrameState> frame = m_worker->try_recv_frame();
        if (!frame)
            break;
        bool taken = take_frame(std::move(*frame), now, quiescent);
        (taken ? accepted : stale) += 1;
        // Looked at only for an accepted frame, since the check reads latest_frame. A qualifying
        // frame ends the loop, so a newer one cannot replace it before it is painted.
        if (taken && take_restore_frame())
            break;
    }
    // Stopped after the loop so that frames already waiting are still taken. step then sees that
    // its token is out of date and does not arm again.
    if (quiescent)
        stop_polling();

    bool taken = !events.empty() || accepted + stale > 0;
    if (taken) {
        // The counters start again from zero at the first activity 500 ms or more after the window
        // began. They are plain counts within that window, not rates.
        if (!counter_window_at || now - *counter_window_at >= 500ms) {
            counter_window_at = now;
            window_events = window_frames = window_stale_frames = 0;
        }
        window_events += events.size();
        window_frames += accepted;
        window_stale_frames += stale;
    }
    return taken;
}

// Reports whether simulation time stood still across the suspension. It needs both the
// acknowledgement and the comparison from a qualifying frame, and until then it does nothing, so
// it can be called on each drain.
void Stage::settle_restore_verdict()
{
    if (run && restore.resume_acknowledged && restore.time_unchanged)
        run->restore_no_time_jump(restore.time_unchanged);
}

// Decides whether the frame just accepted is the first one produced after the resume. It must
// carry the resume command's sequence and generation, and lie beyond the last frame before the
// suspension. With a floor of generation 3, frame 120, frame 121 of generation 3 can qualify,
// while 120 cannot.
bool Stage::take_restore_frame()
{
    const worker::FrameState& frame = *latest_frame;
    if (run)
        run->frame_taken(frame);
    bool qualified = restore.awaiting_frame && restore.resume_acknowledged
        && restore.resume_command_sequence == frame.applied_command_sequence
        && restore.resume_generation == frame.generation
        && (!restore.frame_floor
            || (restore.frame_floor->first == frame.generation
                && restore.frame_floor->second < frame.frame_sequence));
    if (!qualified) {
        settle_restore_verdict();
        return false;
    }
    // The comparison is exact: the held frame must show the same simulation time as the suspension
    // did. Without a recorded time the verdict stays open.
    restore.time_unchanged.reset();
    if (restore.suspend_simulation_time_ms)
        restore.time_unchanged = *restore.suspend_simulation_time_ms == frame.simulation_time_ms;
    if (run)
        run->qualifying_restore_frame(frame);
    // Clearing this lets one frame qualify for each resume. The pending flag then makes
    // consume_worker_events hold later frames back until the paint.
    restore.awaiting_frame = false;
    restore.frame_pending = true;
    settle_restore_verdict();
    return true;
}

void Stage::on_worker_ready(uint64_t generation)
{
    record(RuntimeLogLevel::Info, RuntimeLogCategory::Worker,
        join("simulation worker ready generation=", generation));
    // A standing error is kept: a late Ready must not make a failed stage look usable.
    if (status)
        return;
    worker_ready = true;
    app_state = state::AppState::Ready;
    run_region.reset();
    stimuli_enabled = true;
    // Each worker's first Ready turns on the ambient activity, so the stage is never still.
    if (!m_measurement && !m_ambient_requested) {
        SimulationIntent ambient { SimulationIntent::Kind::Ambient, 0, true, m_clock ? m_clock->now() : 0ns };
        Result<uint64_t> sent = uint64_t(0);
        // A command on its way goes first and the ambient request waits in the queue. The initial
        // zero in sent counts as success, so a queued request passes the check below.
        if (command_in_flight)
            queued_intent = ambient;
        else
            sent = dispatch_intent(ambient);
        if (!sent) {
            record(RuntimeLogLevel::Error, RuntimeLogCategory::Worker,
                join("ambient Brain activity could not start: ", sent.error().text()));
            fail_stage(sent.error().text());
            return;
        }
        // Set after the request was sent or queued, so that a failed attempt does not count as
        // made. A Ready after a later reset finds it set and does not ask again.
        m_ambient_requested = true;
        record(RuntimeLogLevel::Info, RuntimeLogCategory::Brain, "ambient Brain activity requested");
    }
    // If the Ready frame of this generation is already in hand and no command is outstanding,
    // there is nothing left to wait for.
    if (!command_in_flight && !queued_intent && latest_frame && latest_frame->generation == generation
        && latest_frame->run_state == worker::RUN_READY)
        stop_polling();
}

// Applies one frame to the stage and returns false if it is not newer. After generation 2, frame
// 50, both (2, 50) and (1, 900) are dropped, while (3, 1) is taken because a newer generation wins
// whatever its frame number.
bool Stage::take_frame(worker::FrameState frame, gui::Instant now, bool& quiescent)
{
    // Frames of an older generation (published before a Reset) and repeats are not news.
    if (latest_frame
        && !(frame.generation > latest_frame->generation
            || (frame.generation == latest_frame->generation
                && frame.frame_sequence > latest_frame->frame_sequence)))
        return false;

    // Measures the time between accepted frames as they are drained, so 20 ms gives 50 frames a
    // second. Frames taken in one drain share the same time, which gives 0 ms, and the rate is
    // then set to 0 to avoid a division by zero.
    if (last_frame_at) {
        worker_frame_ms = std::chrono::duration<double, std::milli>(now - *last_frame_at).count();
        worker_fps = worker_frame_ms > 0 ? 1000 / worker_frame_ms : 0;
    }
    last_frame_at = now;

    // A frame confirms each command up to its sequence. With command 7 in flight, a frame that has
    // applied 6 changes nothing, while 7 or higher frees the slot and sends the queued intent,
    // which then occupies the slot itself.
    if (command_in_flight && frame.applied_command_sequence >= *command_in_flight) {
        command_in_flight.reset();
        if (auto next = std::exchange(queued_intent, std::nullopt))
            if (auto sent = dispatch_intent(*next); !sent)
                fail_stage(sent.error().text());
    }

    // A standing error keeps the stage in Error until a retry, whatever the worker still reports.
    activity = frame.activity;
    // The activity above is taken over even in an error, because the decision to rest depends on
    // it. The visible state below is not.
    if (!status) {
        // Idle needs both the activity and the run state. An idle activity in a frame that is
        // merely ready leaves the stage's state as it was.
        if (frame.activity == worker::ACTIVITY_IDLE && frame.run_state == worker::RUN_IDLE) {
            app_state = state::AppState::Idle;
            run_region.reset();
            animating = false;
            current_preset.reset();
        } else if (frame.activity == worker::ACTIVITY_AMBIENT) {
            current_preset.reset();
            if (frame.run_state == worker::RUN_ACTIVE) {
                app_state = state::AppState::Active;
                run_region.reset();
                stimuli_enabled = animating = true;
            } else if (frame.run_state == worker::RUN_PAUSED) {
                app_state = state::AppState::Paused;
                run_region.reset();
                stimuli_enabled = true;
                // A paused ambient stage keeps its controls enabled, so a preset can still be
                // chosen and applied frozen.
                animating = false;
            }
        } else if (frame.activity == worker::ACTIVITY_STIMULUS && frame.run_state == worker::RUN_PAUSED
            && app_state == state::AppState::Active) {
            app_state = state::AppState::Paused;
            animating = false;
        }
    }

    // Checked after the queue was served, because a queued intent just sent means that another
    // frame is to come.
    if (!command_in_flight && !queued_intent && quiescent_state(app_state)
        && quiescent_frame(frame.run_state))
        quiescent = true;
    latest_frame = std::make_shared<worker::FrameState>(std::move(frame));
    return true;
}

// The error path for failures found while draining. It does not repaint: the changed status makes
// step see a difference outside the stage and repaint the window.
void Stage::fail_stage(std::string message)
{
    status = std::move(message);
    worker_ready = false;
    app_state = state::AppState::Error;
    run_region.reset();
    stimuli_enabled = animating = false;
    stop_polling();
}

// The error path for failures of a user's action. No drain follows it, so it logs the message,
// reports it to a run and asks for the repaint itself.
void Stage::fail(std::string message, Cx& cx)
{
    record(RuntimeLogLevel::Error, RuntimeLogCategory::App, message);
    if (run)
        run->error(message);
    status = std::move(message);
    app_state = state::AppState::Error;
    run_region.reset();
    stimuli_enabled = animating = false;
    stop_polling();
    main.notify(cx);
}

// --- Commands ------------------------------------------------------------------------------------------

Result<uint64_t> Stage::dispatch_intent(const SimulationIntent& intent)
{
    if (!m_worker)
        return Error("simulation worker is unavailable");
    // Reset is the starting value, so an intent that is neither a stimulus nor ambient is sent as
    // a reset.
    worker::SimulationCommand command = worker::command::Reset {};
    if (intent.kind == SimulationIntent::Kind::Stimulus)
        command = worker::command::Stimulus { stimulus_preset(intent.preset) };
    else if (intent.kind == SimulationIntent::Kind::Ambient)
        command = worker::command::Ambient { intent.on };
    Result<uint64_t> sent = m_worker->send(std::move(command));
    if (sent) {
        // The sequence number is kept until a frame reports it as applied. Until then
        // request_intent queues newer intents.
        command_in_flight = *sent;
        if (run) {
            // The time is that of the input and not of the sending, so an intent that waited in
            // the queue is reported with its wait included.
            platform::time::Instant at { platform::time::Clock::time_point(intent.input_at) };
            if (intent.kind == SimulationIntent::Kind::Stimulus)
                run->command_sent(*sent, at, "stimulus", stimulus_preset(intent.preset).id);
            else
                run->command_sent(*sent, at,
                    intent.kind == SimulationIntent::Kind::Ambient ? "ambient" : "reset", std::nullopt);
        }
    }
    return sent;
}

// Returns true both when the intent was sent and when it was queued. sent_sequence is filled in
// the first case alone, so callers can tell the two apart.
bool Stage::request_intent(const SimulationIntent& intent, Cx& cx, std::optional<uint64_t>* sent_sequence)
{
    // Without a worker the stage already shows why; a second error would only hide the reason.
    if (!m_worker && status)
        return false;
    if (command_in_flight) {
        // The queue holds one intent and the newest wins. If presets 1 and 2 are chosen while
        // preset 0 is in flight, 1 is dropped and 2 is sent next.
        queued_intent = intent;
        return true;
    }
    auto sent = dispatch_intent(intent);
    if (!sent) {
        fail(sent.error().text(), cx);
        return false;
    }
    if (sent_sequence)
        *sent_sequence = *sent;
    return true;
}

// Sends past the intent queue and leaves command_in_flight alone, so a pause neither waits for an
// earlier command nor delays a later one.
Result<uint64_t> Stage::send_command(worker::SimulationCommand command)
{
    if (!m_worker)
        return Error("simulation worker is unavailable");
    auto at = platform::time::Instant::now();
    Result<uint64_t> sent = m_worker->send(std::move(command));
    if (sent && run)
        run->command_sent(*sent, at, "pause", std::nullopt);
    return sent;
}

// Plays a preset. The stage's state is changed ahead of the worker's answer, so the controls react
// at once, but only after the request was accepted.
void Stage::trigger_preset(size_t index, Cx& cx)
{
    RunAction action { RunAction::Kind::Stimulus, index };
    if (!authorize(action))
        return;
    // Must come before the test of suspended below, since waking clears that flag and a preset
    // would otherwise be refused behind another mode.
    wake_hidden_simulation(cx);
    if (!stimuli_enabled || index > 4 || suspended)
        return;
    const worker::StimulusPreset& preset = stimulus_preset(index);
    // Read before the state is overwritten with Active further down, where it decides whether the
    // preset has to be frozen.
    bool was_paused = app_state == state::AppState::Paused;
    std::optional<uint64_t> sent;
    if (!request_intent({ SimulationIntent::Kind::Stimulus, index, false, cx.now() }, cx, &sent))
        return;
    // The sequence is empty if the intent was queued behind another command.
    executed(action, sent);
    // The selection stays for a later retrigger, whereas current_preset is cleared when the stage
    // goes idle or back to ambient.
    selected_preset = focused_control = index;
    current_preset = index;
    if (stage_brain.rarar && rarar_stage)
        light_atlas_regions(preset);
    activity = worker::ACTIVITY_STIMULUS;
    app_state = state::AppState::Active;
    run_region = preset.region;
    stimuli_enabled = animating = true;
    record(RuntimeLogLevel::Info, RuntimeLogCategory::Brain,
        join("stimulus preset selected id=", preset.id, " index=", index));
    // A preset chosen while paused is applied frozen.
    if (was_paused) {
        if (auto frozen = send_command(worker::command::Pause { true }); !frozen) {
            fail(frozen.error().text(), cx);
            return;
        }
        if (app_state == state::AppState::Active) {
            app_state = state::AppState::Paused;
            animating = false;
        }
    }
    // Polling stops on a paused or quiet stage, so it has to be started again for the frame that
    // confirms the preset.
    start_polling(cx);
    main.notify(cx);
}

// Carries a Classic preset over to the atlas: its region becomes one or more atlas regions, which
// get both signals in the simulation and a glow.
void Stage::light_atlas_regions(const worker::StimulusPreset& preset)
{
    using rarar::agent::Region;
    static const std::array<std::vector<Region>, 4> PRESET_REGIONS { {
        { Region::Visual },
        { Region::Language },
        { Region::Language, Region::Speech },
        { Region::Attention, Region::Planning },
    } };
    // The table is indexed by the preset's region. A value past its four entries selects all
    // regions, and the size test keeps it from being used as an index.
    std::vector<Region> regions = preset.region < PRESET_REGIONS.size()
        ? PRESET_REGIONS[preset.region]
        : std::vector<Region>(rarar::agent::ALL_REGIONS.begin(), rarar::agent::ALL_REGIONS.end());
    // Turns a unit value into a byte and clamps it first, so that no channel spills into its
    // neighbour. The auditory colour (1, 0.65, 0) becomes 0xFFA600.
    auto channel = [](float unit) { return uint32_t(std::lround(std::clamp(unit, 0.0f, 1.0f) * 255.0f)); };
    uint32_t colour
        = channel(preset.color[0]) << 16 | channel(preset.color[1]) << 8 | channel(preset.color[2]);
    float w = preset.intensity * 0.6f;
    // While one model morphs into another, no signals are started in the simulation. The glow is
    // still applied.
    bool morphing = rarar_stage->morph_clock < 1;
    for (Region region : regions) {
        if (!morphing)
            for (const auto& [lit, nodes] : rarar_stage->regions)
                if (lit == region)
                    rarar_stage->sim.stimulate(nodes, size_t(std::lround(preset.intensity * 20 + 4)), colour,
                        preset.intensity * 0.4f + 0.6f);
        auto& [glow, tint] = region_glows[rarar::agent::index(region)];
        // Repeated presets add up to a full glow of 1. The visual preset adds 0.33 each time, so
        // without decay in between the fourth press reaches the limit.
        glow = std::min(glow + w, 1.0f);
        tint = colour;
    }
}

// The status is tested as well, so a standing error disables the controls whatever the flag says.
bool Stage::controls_enabled() const
{
    return stimuli_enabled && !status;
}

// Resets the simulation and shows Ready at once. As with a preset, the request goes first, so a
// failed send leaves the error state untouched by the lines below.
void Stage::reset_simulation_internal(Cx& cx)
{
    if (!authorize({ RunAction::Kind::Reset }))
        return;
    wake_hidden_simulation(cx);
    std::optional<uint64_t> sent;
    if (!request_intent({ SimulationIntent::Kind::Reset, 0, false, cx.now() }, cx, &sent))
        return;
    executed({ RunAction::Kind::Reset }, sent);
    app_state = state::AppState::Ready;
    run_region.reset();
    stimuli_enabled = true;
    animating = false;
    current_preset.reset();
    activity = worker::ACTIVITY_IDLE;
    latest_frame.reset();
    record(RuntimeLogLevel::Info, RuntimeLogCategory::Brain, "simulation reset requested");
    // Polling may have stopped on a quiet stage; the reset's frame must still be taken.
    start_polling(cx);
    main.notify(cx);
}

void Stage::reset_camera_click(Cx& cx)
{
    if (!authorize({ RunAction::Kind::Camera }))
        return;
    focused_control = 6;
    // A fresh camera has the default field of view, so a measurement run must set its 45 degrees
    // again, as start does.
    camera = camera::Camera {};
    if (m_measurement)
        camera.fov_y_degrees = 45;
    record(RuntimeLogLevel::Info, RuntimeLogCategory::Camera, "camera reset to native default");
    if (run)
        run->next_paint("camera");
    executed({ RunAction::Kind::Camera }, std::nullopt);
    main.notify(cx);
}

// Switches between Active and Paused. In other states nothing is sent, but the action is still
// reported as executed, without a sequence.
void Stage::toggle_pause(Cx& cx)
{
    if (!authorize({ RunAction::Kind::Pause }))
        return;
    wake_hidden_simulation(cx);
    bool active = app_state == state::AppState::Active, paused = app_state == state::AppState::Paused;
    if (!active && !paused) {
        executed({ RunAction::Kind::Pause }, std::nullopt);
        main.notify(cx);
        return;
    }
    // The flag is the state wanted next: true pauses an active stage and false lets a paused one
    // go on.
    auto sent = send_command(worker::command::Pause { active });
    if (!sent) {
        fail(sent.error().text(), cx);
        return;
    }
    executed({ RunAction::Kind::Pause }, *sent);
    app_state = active ? state::AppState::Paused : state::AppState::Active;
    animating = !active;
    // A paused stage may have stopped polling. When pausing, the running chain is left to take the
    // paused frame and stop by itself.
    if (paused)
        start_polling(cx);
    main.notify(cx);
}

// An open picker takes the action for itself and is closed, and the simulation goes on. The next
// call then reaches the activity.
void Stage::clear_activity(Cx& cx)
{
    if (picker_open) {
        picker_open = false;
        main.notify(cx);
        return;
    }
    if (run) {
        record_unexpected_input("control:clear_activity");
        return;
    }
    // While the inspector is picking, the action is left alone, so that cancelling a pick does not
    // also clear the stage.
    if ((brain_inspector && brain_inspector->picking) || m_measurement)
        return;
    wake_hidden_simulation(cx);
    if (!request_intent({ SimulationIntent::Kind::Reset, 0, false, cx.now() }, cx))
        return;
    // Sends the same reset command as reset_simulation_internal, but shows Idle and not Ready and
    // keeps the latest frame.
    app_state = state::AppState::Idle;
    run_region.reset();
    animating = false;
    start_polling(cx);
    main.notify(cx);
}

// Repeats the focused control: 0 to 4 are the presets, 5 the simulation reset, 6 the camera reset
// and 7 the brain picker. A higher number falls back to the preset chosen last.
void Stage::retrigger(Cx& cx)
{
    if (focused_control <= 4) {
        trigger_preset(focused_control, cx);
    } else if (focused_control == 5) {
        reset_simulation_internal(cx);
    } else if (focused_control == 6) {
        reset_camera_click(cx);
    } else if (focused_control == 7) {
        toggle_stage_picker(cx);
    } else {
        trigger_preset(selected_preset, cx);
    }
}

// --- Retry and suspension --------------------------------------------------------------------------------

void Stage::retry_click(Cx& cx)
{
    if (run)
        record_unexpected_input("control:retry");
    if (m_measurement || retry_used)
        return;
    // Set before the spawn is tried, so a retry that fails is used up as well.
    retry_used = true;
    stop_polling();
    // The old worker is shut down before the new one is spawned, so the two do not run side by
    // side.
    if (m_worker) {
        m_worker->shutdown();
        m_worker.reset();
    }
    auto spawned = spawn_worker();
    if (!spawned) {
        std::string text = spawned.error().text();
        record(RuntimeLogLevel::Error, RuntimeLogCategory::Worker,
            join("simulation worker retry failed: ", text));
        status = std::move(text);
        app_state = state::AppState::Error;
        run_region.reset();
        stimuli_enabled = animating = false;
        main.notify(cx);
        return;
    }
    record(RuntimeLogLevel::Info, RuntimeLogCategory::Worker, "simulation worker retry requested");
    m_worker = std::make_unique<worker::SimulationWorker>(std::move(*spawned));
    // From here on the state of the old worker is cleared away. This flag must be false again, or
    // the loss of the new worker would go unreported.
    m_worker_gone = false;
    // With the ambient request forgotten, the first Ready of the new worker asks for ambient
    // activity again.
    worker_ready = m_ambient_requested = false;
    activity = worker::ACTIVITY_IDLE;
    status.reset();
    app_state = state::AppState::Booting;
    run_region.reset();
    stimuli_enabled = animating = false;
    // The new worker numbers its own frames. Compared with the old worker's last frame, they could
    // be dropped as stale.
    latest_frame.reset();
    current_preset.reset();
    saved_run_state.reset();
    saved_run_region.reset();
    saved_preset.reset();
    suspended = false;
    // A sequence from the old worker might not be confirmed by the new one, and later intents
    // would then stay in the queue.
    command_in_flight.reset();
    queued_intent.reset();
    // Without this the time spent in the error state would count as one very long frame.
    last_frame_at.reset();
    worker_fps = worker_frame_ms = 0;
    start_polling(cx);
    main.notify(cx);
}

// Puts the worker to rest and remembers what the stage showed. A second call succeeds without
// sending anything.
Result<void> Stage::suspend_worker_for_lifecycle()
{
    if (suspended)
        return {};
    if (!m_worker)
        return Error("simulation worker is unavailable");
    // Sent before any state changes, so after a failed send the stage still counts as running.
    if (auto sent = m_worker->send(worker::command::SetSuspended { true }); !sent)
        return sent.error();
    suspended = true;
    restore.suspend_simulation_time_ms.reset();
    restore.frame_floor.reset();
    // The latest frame gives the first estimate of where the simulation stood. Without a frame,
    // both the time and the floor stay empty and are not compared.
    if (latest_frame) {
        restore.suspend_simulation_time_ms = latest_frame->simulation_time_ms;
        restore.frame_floor = std::pair { latest_frame->generation, latest_frame->frame_sequence };
    }
    restore.resume_command_sequence.reset();
    restore.resume_generation.reset();
    restore.paint_authorized = false;
    restore.clear_activation();
    // Saved because waking must bring back the same state, region and preset, which the worker's
    // next frame alone may not restore.
    saved_run_state = app_state;
    saved_run_region = run_region;
    saved_preset = current_preset;
    stop_polling();
    return {};
}

// The counterpart of suspend_worker_for_lifecycle: clears what the last resume left, sends the
// command and puts the saved state back. The caller starts the polling.
Result<void> Stage::prepare_worker_resume()
{
    if (!suspended)
        return Error("simulation worker is not suspended");
    // Polling stopped with the suspension, so its events may still be waiting. They are drained
    // first, while the saved floor and time can still be updated and before the acknowledgement is
    // cleared.
    consume_worker_events();
    restore.resume_acknowledged = false;
    restore.time_unchanged.reset();
    restore.frame_pending = restore.paint_authorized = false;
    restore.resume_generation.reset();
    restore.clear_activation();
    // A run's resume is held after its first frame until that frame is painted.
    worker::SimulationCommand resume = worker::command::SetSuspended { false };
    if (run) {
        run->restore_dispatched(restore);
        resume = worker::command::ResumeHeld {};
    }
    if (!m_worker)
        return Error("simulation worker is unavailable");
    (void)m_worker->wait_produced(0ms); // a stale wake-up signal must not pass for the resumed frame
    auto sent = m_worker->send(std::move(resume));
    if (!sent)
        return sent.error();
    if (run)
        run->restore_sequence(*sent);
    restore.resume_command_sequence = *sent;
    // Only a scripted run waits for a qualifying frame. Otherwise frames flow again without a
    // hold.
    restore.awaiting_frame = run != nullptr;
    suspended = false;
    // The exchange empties the saved state, so it is restored once and cannot come back at a later
    // resume.
    if (auto saved = std::exchange(saved_run_state, std::nullopt)) {
        // An error reported meanwhile stands.
        if (!status) {
            app_state = *saved;
            run_region = saved_run_region;
            animating = *saved == state::AppState::Active;
            current_preset = saved_preset;
        }
        saved_run_region.reset();
        saved_preset.reset();
    }
    return {};
}

// In a scripted run, focus changes are evidence and do not control the simulation. In a normal
// session they decide whether it runs.
void Stage::window_activation_changed(bool active, Cx& cx)
{
    if (run) {
        // An activation counts if it was both authorised and dispatched. The permission is used up
        // here, so a second activation without a new one is not accepted.
        if (active && restore.activation_authorized && restore.activation_dispatched) {
            restore.activation_authorized = false;
            restore.activation_seen = restore.activation_foreground = true;
            if (auto evidence = run->activation_evidence(); !evidence)
                fail(evidence.error().text(), cx);
        } else if (active && (suspended || restore.awaiting_frame || restore.frame_pending)) {
            record_unexpected_input("window:unscripted-activation");
        } else if (!active && restore.activation_foreground) {
            record_unexpected_input("window:unscripted-deactivation");
        }
        return;
    }
    if (m_measurement)
        return;
    // Stored before the sync, which reads it through simulation_shown.
    m_window_active = active;
    sync_simulation_rest(cx);
    ensure_stage_ticker(cx);
}

bool Stage::simulation_shown() const
{
    return m_window_active && main.mode() == app::DesktopMode::Brain;
}

// Brings the worker in line with what is visible: it resumes a suspended one when the brain shows
// and suspends a running one when it does not. Repeated calls with nothing changed have no effect.
void Stage::sync_simulation_rest(Cx& cx)
{
    if (m_measurement || !m_worker)
        return;
    if (simulation_shown()) {
        // Polling starts again only if the resume was sent. Otherwise the stage stays suspended
        // and the next call tries again.
        if (suspended && prepare_worker_resume())
            start_polling(cx);
        return;
    }
    if (suspended)
        return;
    // Behind another mode a stimulus plays to its end first; a window in the background rests at once.
    bool quiet = activity != worker::ACTIVITY_STIMULUS && !command_in_flight && !queued_intent;
    // If the mode changes during a stimulus, the activity is not quiet and the worker goes on.
    // Once a frame reports another activity, the next poll step comes here again and suspends it.
    if (!m_window_active || quiet)
        (void)suspend_worker_for_lifecycle();
}

// Resumes the worker for a command given outside Brain mode. The command then in flight keeps
// sync_simulation_rest from suspending it again before it was applied.
void Stage::wake_hidden_simulation(Cx& cx)
{
    // The launcher's controls show beside every stage; they wake a simulation that rests behind another
    // mode, which rests again once it is quiet.
    if (m_measurement || !suspended || !m_window_active)
        return;
    if (prepare_worker_resume())
        start_polling(cx);
}

} // namespace brain_mode
