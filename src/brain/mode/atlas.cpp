// The main window's Brain stage: the Classic canvas with its orbit and zoom, the renderer-error card with
// its one retry, the stage model picker, the choice of stage brain, and the agent activity that lights
// the regions.
#include "brain/mode/stage.hpp"

#include "agents/live_diff/hub.hpp"
#include "brain/fixture/fixture.hpp"
#include "brain/rarar/models.hpp"
#include "brain/rarar/picker.hpp"
#include "brain/render/canvas.hpp"
#include "brain/worker/worker.hpp"
#include "chrome/numbers.hpp"
#include "git_view/hub.hpp"
#include "gui/element/anchored.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/window.hpp"
#include "ui/components.hpp"
#include "ui/glass.hpp"
#include "window_host/onboarding_view/tour_anchor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>

namespace palette = gui::kit::palette;

namespace brain_mode {

using gui::px;
using gui::rgb;
using runtime_log::RuntimeLogCategory;
using runtime_log::RuntimeLogLevel;
using ui::numbers::join;
using Cx = gui::App;

namespace {

/// The stage's error card: a red deep enough to read as a dark surface.
constexpr uint32_t ERROR_CARD_FILL = 0x241719;

gui::SharedString shared(const char* text)
{
    return gui::SharedString(std::string(text));
}

/// The stage's brains in menu and cycling order: Classic, then the atlas catalogue.
constexpr size_t STAGE_CHOICES = 1 + rarar::models::ALL_MODELS.size();

// The index must be below STAGE_CHOICES; index 1 is the first catalogue model, hence the shift by
// one.
rarar::settings::StageBrain choice_at(size_t index)
{
    if (index == 0)
        return rarar::settings::StageBrain::classic();
    return rarar::settings::StageBrain::atlas(rarar::models::ALL_MODELS[index - 1]);
}

// The inverse of choice_at. A model that is not in the catalogue gives STAGE_CHOICES, one past the
// last valid choice.
size_t index_of(const rarar::settings::StageBrain& brain)
{
    if (brain.is_classic())
        return 0;
    auto at = std::ranges::find(rarar::models::ALL_MODELS, *brain.rarar);
    return 1 + size_t(at - rarar::models::ALL_MODELS.begin());
}

std::string trigger_name(const rarar::settings::StageBrain& brain)
{
    return brain.is_classic() ? std::string("CLASSIC") : std::string(rarar::models::caption(*brain.rarar));
}

std::string two_decimals(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", double(value));
    return text;
}

} // namespace

// --- The stage -----------------------------------------------------------------------------------------

void Stage::live_canvas_inputs(render::BrainCanvasInputs& inputs) const
{
    // Cleared first, so that a stage without a worker frame leaves no signals or frame details
    // from an earlier paint in the inputs.
    inputs.live_signals = nullptr;
    inputs.frame_info = {};
    if (latest_frame) {
        inputs.live_signals = latest_frame->signals;
        // The evidence tells the frame's own run state: the stage's may still say Active after the
        // worker's stimulus ran out.
        static constexpr std::array<state::AppState, 5> FRAME_STATES = { state::AppState::Booting,
            state::AppState::Ready, state::AppState::Active, state::AppState::Paused, state::AppState::Idle };
        // The worker's number indexes the table, so 2 shows as Active and the table's order must
        // match the worker's numbering. A number of 5 or more leaves the state empty instead of
        // reading past the end.
        std::optional<state::AppState> shown;
        if (latest_frame->run_state < FRAME_STATES.size())
            shown = FRAME_STATES[latest_frame->run_state];
        inputs.frame_info = { latest_frame->applied_command_sequence, latest_frame->generation,
            latest_frame->frame_sequence, latest_frame->simulation_time_ms, worker_ready, shown };
    }
}

// Builds the atlas's input from the stage's current state. It is used when the canvas element is
// made and again by the live callback at each paint, so both see the same camera rule.
rarar::render::FrameInput Stage::atlas_input() const
{
    rarar::render::FrameInput input;
    if (!rarar_stage)
        return input;
    input.signals = rarar_stage->signal_dots();
    input.glows = region_glows;
    // The atlas follows the same orbit as the Classic canvas, turned half a circle and seen from
    // twice the distance: a yaw of 20 and a distance of 3 become 200 and 6. Pitch, zoom and field
    // of view pass through unchanged.
    input.camera = { camera.fov_y_degrees, camera.yaw_degrees + 180, camera.pitch_degrees,
        camera.distance * 2, camera.zoom };
    return input;
}

// Gives a damaged area only once the atlas is fully faded in. During the fade the Classic canvas
// is also on screen, and the opacity changes over the whole layer.
std::optional<gui::Bounds> Stage::atlas_damage() const
{
    if (!rarar_stage || stage_blend < 1)
        return std::nullopt;
    std::optional<gui::Bounds> damage;
    std::vector<rarar::render::SignalDot> signals = rarar_stage->signal_dots();
    rarar_stage->scene->read([&](const rarar::render::RararScene& scene) {
        damage = rarar::render::damage_for(m_atlas_kept, scene, signals);
    });
    return damage;
}

// Stacks the layers of the stage: the Classic canvas at the bottom, the atlas faded in above it,
// and a layer that records the area they take. Both canvases get a callback that fetches fresh
// data at paint time, so a new frame does not need this tree to be built again.
gui::Div Stage::brain_canvas(Cx& cx)
{
    gui::Div brain
        = gui::div()
              .id("brain-canvas")
              .relative()
              .flex_1()
              .min_w_0()
              .min_h_0()
              .overflow_hidden()
              .on_mouse_down(gui::MouseButton::Left,
                  listener([](Stage& self, const gui::MouseDownEvent& event, gui::Window&, Cx&) {
                      self.on_brain_mouse_down(event);
                  }))
              .on_mouse_up_out(gui::MouseButton::Left,
                  listener([](Stage& self, const gui::MouseUpEvent&, gui::Window&, Cx&) {
                      self.on_brain_mouse_up();
                  }))
              .on_scroll_wheel(listener([](Stage& self, const gui::ScrollWheelEvent& event, gui::Window&,
                                            Cx& vcx) { self.on_scroll(event, vcx); }));
    if (m_brain_cache) {
        render::BrainCanvasInputs inputs;
        inputs.cache = m_brain_cache;
        inputs.camera = camera;
        inputs.telemetry = m_render_telemetry;
        inputs.evidence = m_paint_evidence;
        // The Classic canvas publishes its pick geometry while the inspector picks in this window.
        brain_inspector->picking = m_inspector_picking && m_inspector_picking(cx);
        inputs.inspector = brain_inspector;
        inputs.style = render::BrainCanvasStyle::stage();
        // A worker frame repaints the canvas alone: it reads the newest frame each time it paints.
        inputs.kept_key = CLASSIC_CANVAS;
        // The callback holds the stage weakly, so a kept canvas does not keep the stage alive.
        // Once the stage is gone the inputs are left as they were.
        inputs.live = [weak = weak_from_this()](render::BrainCanvasInputs& live) {
            if (std::shared_ptr<Stage> self = weak.lock())
                self->live_canvas_inputs(live);
        };
        // During a fade both canvases are drawn; at a blend of 1 the atlas covers the Classic
        // canvas, which is then left out.
        if (!(rarar_stage && stage_blend >= 1))
            brain.child(render::brain_canvas_styled(std::move(inputs)));
    }
    if (rarar_stage && stage_blend > 0 && main.mode() != app::DesktopMode::Canvas) {
        float eased = rarar::stage::ease_in_out(stage_blend);
        // A tick repaints the atlas alone: it reads the newest signals and glows each time it paints.
        rarar::render::KeptScene kept = m_atlas_kept;
        // When the stage is gone the input is replaced by an empty one, so no signals or glows
        // from before are painted.
        kept.live = [weak = weak_from_this()](rarar::render::FrameInput& input) {
            std::shared_ptr<Stage> self = weak.lock();
            input = self ? self->atlas_input() : rarar::render::FrameInput {};
        };
        brain.child(gui::div()
                        .id("brain-atlas-layer")
                        .absolute()
                        .top(px(0))
                        .left(px(0))
                        .size_full()
                        .opacity(eased)
                        .child(rarar::render::rarar_canvas(
                            rarar_stage->scene, m_painted, m_meter, atlas_input(), std::move(kept))));
    }
    // Layout decides the canvas's size, so its bounds are written out from there for the code that
    // works with the area later.
    brain.child(gui::measure_layer(
        [area = m_brain_area](gui::Bounds bounds, gui::Window&, gui::App&) { *area = bounds; }));
    // Behind glass the window-level handlers of the backdrop orbit the camera.
    if (!ui::glass::backdrop())
        brain.on_mouse_move(listener([](Stage& self, const gui::MouseMoveEvent& event, gui::Window&,
                                         Cx& vcx) { self.on_brain_mouse_move(event, vcx); }));
    // The ticker stops itself when the stage is covered, suspended or out of Brain mode. Asking
    // for it on each build starts it again once the stage is shown.
    ensure_stage_ticker(cx);
    return brain;
}

// Puts the view tabs over the canvas and, while status holds a message, the renderer-error card
// over both.
gui::AnyElement Stage::simulation_stage(gui::AnyElement view_tabs, Cx& cx)
{
    // Behind glass the brain is painted by the backdrop; the stage keeps its place.
    gui::AnyElement shown = ui::glass::backdrop() ? gui::AnyElement(gui::div().flex_1().min_w_0().min_h_0())
                                                  : gui::AnyElement(brain_canvas(cx));
    gui::Div tabs = gui::div()
                        .absolute()
                        .top(px(12))
                        .left(px(12))
                        .p(px(4))
                        .rounded(px(2))
                        .border_1()
                        .border_color(rgb(palette::RULE))
                        .bg(rgb(palette::BACKGROUND));
    if (ui::glass::backdrop())
        tabs = ui::glass::frosted(
            std::move(tabs), { { 2, 2, 2, 2 }, palette::tint(palette::WINDOW, 0xa6), 1 });
    tabs.occlude().child(std::move(view_tabs));

    gui::Div stage = gui::div()
                         .id("brain-simulation-stage")
                         .relative()
                         .flex()
                         .flex_col()
                         .flex_1()
                         .min_w_0()
                         .min_h_0()
                         .child(std::move(shown))
                         .child(std::move(tabs));
    if (status) {
        // The label changes once the retry has been used, but the handler is attached either way,
        // so retry_click gets the click in both cases.
        gui::Div retry = ui::components::flat_button(
            "retry-renderer", shared(retry_used ? "RETRY USED" : "RETRY"), false, false, false);
        retry.on_mouse_up(gui::MouseButton::Left,
            listener(
                [](Stage& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) { self.retry_click(vcx); }));
        gui::Div exit = ui::components::flat_button("exit-renderer", shared("EXIT"), false, false, false);
        exit.on_mouse_up(gui::MouseButton::Left,
            listener([](Stage& self, const gui::MouseUpEvent&, gui::Window& w, Cx& vcx) {
                self.exit_click(w, vcx);
            }));
        stage.child(
            gui::div()
                .id("renderer-error")
                .absolute()
                .top(px(18))
                .left(px(18))
                .right(px(18))
                .p(px(14))
                .flex()
                .flex_col()
                .gap(px(10))
                .bg(rgb(ERROR_CARD_FILL))
                .border_1()
                .border_color(rgb(palette::DANGER))
                .rounded(px(2))
                .text_color(rgb(palette::TEXT))
                .occlude()
                .child(join("Renderer error: ", *status))
                .child(
                    gui::div().flex().flex_row().gap(px(8)).child(std::move(retry)).child(std::move(exit))));
    }
    return stage;
}

void Stage::exit_click(gui::Window& window, Cx& cx)
{
    // A measurement run must not be ended by a click, so the click is recorded as unexpected input
    // and the window stays open.
    if (m_measurement) {
        record_unexpected_input("control:exit");
        return;
    }
    main.quit(window, cx);
}

// A run's window-wide guard files pointer input before it gets here.
void Stage::on_brain_mouse_down(const gui::MouseDownEvent& event)
{
    if (m_measurement)
        return;
    camera_dragging = true;
    // Reset at each press, so that after the release it tells whether this press moved the camera
    // or was a plain click.
    camera_moved = false;
    camera_last_pointer = event.position;
}

void Stage::on_brain_mouse_move(const gui::MouseMoveEvent& event, Cx& cx)
{
    // The held button is checked as well as the flag: if the release was not delivered here, the
    // next move without the button does not go on orbiting.
    if (m_measurement || !camera_dragging || event.pressed_button != gui::MouseButton::Left)
        return;
    // A quarter of a degree per pixel: 40 px to the right adds 10 degrees of yaw, which has no
    // limit. Pitch is held to 80 degrees either way, so from -10 a drag of 400 px down would reach
    // 90 and stops at 80.
    camera.yaw_degrees += (event.position.x - camera_last_pointer.x) * 0.25f;
    camera.pitch_degrees = std::clamp(
        camera.pitch_degrees + (event.position.y - camera_last_pointer.y) * 0.25f, -80.0f, 80.0f);
    // Each move is measured from the one before, not from the press. After pitch has hit its
    // limit, dragging back therefore takes effect at once.
    camera_last_pointer = event.position;
    camera_moved = true;
    main.notify(cx);
}

void Stage::on_brain_mouse_up()
{
    if (m_measurement)
        return;
    // `camera_moved` stays for the backdrop's release handler, which runs after this one.
    bool was_dragging = std::exchange(camera_dragging, false);
    // Logged once at the end of a drag rather than on every move. A press without movement is
    // logged too, since camera_moved is not looked at.
    if (was_dragging)
        record(RuntimeLogLevel::Debug, RuntimeLogCategory::Camera,
            join("camera orbit yaw=", two_decimals(camera.yaw_degrees),
                " pitch=", two_decimals(camera.pitch_degrees)));
}

// --- The stage brain -----------------------------------------------------------------------------------

void Stage::select_stage_brain(rarar::settings::StageBrain choice, Cx& cx)
{
    // Closed before the checks below, so choosing the current brain, or choosing during a
    // measurement, still closes the menu.
    picker_open = false;
    if (m_measurement || choice == stage_brain) {
        main.notify(cx);
        return;
    }
    // Set before the load starts, because the finished load compares its model with this choice to
    // see whether it is still wanted.
    stage_brain = choice;
    if (m_brain_settings) {
        // The saved settings are read, changed and written back, so that the fields not touched
        // here keep their values.
        rarar::settings::BrainSettingsV2 saved = m_brain_settings->load();
        saved.workbench = choice;
        // Choosing Classic leaves the saved model alone, so the last atlas model stays on record.
        if (choice.rarar)
            saved.model = *choice.rarar;
        saved.version = 2;
        // A failed save is logged and nothing more: the new brain still applies for this session.
        if (auto written = m_brain_settings->save(saved); !written)
            record(RuntimeLogLevel::Warn, RuntimeLogCategory::Brain,
                join("brain settings could not save: ", written.error().text()));
    }
    // Classic needs no load, so what the atlas had published is withdrawn right away. An atlas
    // publishes when its model is ready, which may be at once if the stage already holds it.
    if (choice.rarar)
        load_stage_model(*choice.rarar, cx);
    else
        publish_stage_inspect();
    record(RuntimeLogLevel::Info, RuntimeLogCategory::Brain, join("workbench brain ", trigger_name(choice)));
    // Needed for Classic too: the atlas may still be visible, and it is the ticks that fade it
    // out.
    ensure_stage_ticker(cx);
    main.notify(cx);
}

void Stage::load_stage_model(rarar::models::BrainModelId id, Cx& cx)
{
    // The atlas stage is kept after a switch to Classic, so going back to the same model needs no
    // load.
    if (rarar_stage && rarar_stage->model->id == id) {
        // Back to what the stage shows: a load still under way was for a choice left since.
        ++m_load_token;
        stage_loading = false;
        publish_stage_inspect();
        return;
    }
    // Identifies this load. If model A is started with token 1 and model B with token 2, A finds 2
    // when it finishes and is dropped, whichever of them ends first.
    uint64_t token = ++m_load_token;
    stage_loading = true;
    cx.spawn([id, token, weak = weak_from_this()](gui::AsyncApp async) -> gui::Task<> {
          // Built once per process; the first build of a model takes a while, so never on this thread.
          auto loaded = co_await async.background_executor().spawn([id] { return rarar::models::load(id); });
          (void)async.update([&](gui::App& later) {
              // The build can outlast the stage, so the stage is reached through the weak pointer,
              // back on the application's own thread.
              detail::update(weak, later, [&](Stage& self, Cx& vcx) {
                  if (self.m_load_token != token)
                      return; // a newer choice wins
                  self.stage_loading = false;
                  if (!loaded) {
                      self.record(RuntimeLogLevel::Warn, RuntimeLogCategory::Brain,
                          join("brain model ", rarar::models::name(id),
                              " could not load: ", loaded.error().text()));
                      // A model that fails to load falls back through the normal selection path,
                      // so Classic is also saved as the choice and the fade runs as usual.
                      self.select_stage_brain(rarar::settings::StageBrain::classic(), vcx);
                      return;
                  }
                  // Choosing Classic starts no load and leaves the token alone, so a load can pass
                  // the token check and still no longer be wanted.
                  if (self.stage_brain != rarar::settings::StageBrain::atlas(id))
                      return;
                  // The first model creates the atlas stage and starts with no glows. Later models
                  // are switched into the existing stage, and the glows of the regions carry over.
                  if (!self.rarar_stage) {
                      self.rarar_stage.emplace(*loaded);
                      self.region_glows = {};
                  } else {
                      self.rarar_stage->switch_to(*loaded);
                  }
                  self.publish_stage_inspect();
                  self.ensure_stage_ticker(vcx);
                  self.main.notify(vcx);
              });
          });
      }).detach();
}

// Starts the model load and the frame timer where they are needed. It may be called as often as
// convenient, since a running ticker or a load under way is left alone.
void Stage::ensure_stage_ticker(Cx& cx)
{
    // An atlas restored at start shows as loading before any load began: the first call starts it.
    if (stage_brain.rarar && !rarar_stage && (!stage_loading || m_load_token == 0) && !m_measurement)
        load_stage_model(*stage_brain.rarar, cx);
    // Classic alone needs no ticks, but a blend above 0 means an atlas is still fading out.
    // stage_tick tests the same condition, and the two must stay alike, or the ticker would stop
    // right after starting.
    bool wanted = !m_measurement && main.mode() == app::DesktopMode::Brain && !covered() && !suspended
        && (!stage_brain.is_classic() || stage_blend > 0);
    // One timer chain at a time: a second one would double the number of repaints.
    if (m_ticker_running || !wanted)
        return;
    m_ticker_running = true;
    // Starts the clock afresh, so that the time the ticker stood still does not count as the first
    // step.
    m_last_tick_at = cx.now();
    struct Ticker {
        static void schedule(std::weak_ptr<Stage> weak, gui::App& app)
        {
            app.schedule_timer(app.now() + std::chrono::microseconds(16667), [weak](gui::App& cx) {
                auto keep
                    = detail::update(weak, cx, [](Stage& self, Cx& vcx) { return self.stage_tick(vcx); });
                // The next timer is set only after a tick that asks to go on, so the chain ends
                // when stage_tick returns false or the stage is gone.
                if (keep && *keep)
                    schedule(weak, cx);
            });
        }
    };
    Ticker::schedule(weak_from_this(), cx);
}

bool Stage::stage_tick(Cx& cx)
{
    auto started = std::chrono::steady_clock::now();
    bool wanted = !m_measurement && main.mode() == app::DesktopMode::Brain && !covered() && !suspended
        && (!stage_brain.is_classic() || stage_blend > 0);
    if (!wanted) {
        // Cleared here so that the next call of ensure_stage_ticker can start a new chain.
        m_ticker_running = false;
        return false;
    }
    gui::Instant now = cx.now();
    // A long stall counts as a tenth of a second at most: after 2 s without a tick the signals and
    // the fade move on by 0.1 s instead of jumping.
    float dt = std::min(std::chrono::duration<float>(now - m_last_tick_at).count(), 0.1f);
    m_last_tick_at = now;
    // Stays false while the chosen model is still loading for the first time, so the Classic brain
    // remains in view until there is an atlas to show.
    bool atlas = !stage_brain.is_classic() && rarar_stage;
    // With reduced motion the change is immediate. Otherwise a full fade takes 0.35 s: a tick of
    // 16.7 ms moves the blend by about 0.048, so it takes about 21 ticks in either direction.
    if (cx.reduced_motion())
        stage_blend = atlas ? 1.0f : 0.0f;
    else
        stage_blend = std::clamp(stage_blend + (atlas ? dt : -dt) / 0.35f, 0.0f, 1.0f);
    if (rarar_stage) {
        rarar_stage->advance_with(true, dt);
        // Decay by elapsed time, not by tick: a glow keeps 72% after one second, whether that
        // second came as 60 ticks or as 20.
        float fade = std::pow(0.72f, dt);
        for (auto& [glow, tint] : region_glows)
            glow *= fade;
        // The time since the start of this tick is booked before the meter rolls.
        m_meter->write([&](rarar::perf::PerfMeter& meter) {
            meter.spend(std::chrono::steady_clock::now() - started);
            meter.roll(std::chrono::steady_clock::now(), std::nullopt);
        });
    }
    // The Classic brain is hidden now: nothing of it may be picked.
    if (stage_blend >= 1 && brain_inspector)
        brain_inspector->geometry.reset();
    // Reached on each tick that goes on, since the signals and the glows have moved even when the
    // blend has not.
    repaint_stage(true, cx);
    return true;
}

// Publishes the atlas's scene and model while an atlas is chosen and loaded, and an empty value
// otherwise. Choosing Classic keeps the atlas stage in memory, so the choice has to be tested as
// well.
void Stage::publish_stage_inspect()
{
    std::optional<StageInspect> published;
    if (rarar_stage && stage_brain.rarar)
        published = StageInspect { rarar_stage->scene, rarar_stage->model_cell };
    stage_inspect->write([&](std::optional<StageInspect>& slot) { slot = std::move(published); });
}

void Stage::cycle_stage_model(int step, Cx& cx)
{
    // Recorded before the measurement check, so the call is made during a run too, although the
    // brain then stays the same.
    record_unexpected_input(step > 0 ? "control:cycle_stage_model" : "control:cycle_stage_model_back");
    if (m_measurement)
        return;
    // Adding STAGE_CHOICES to the step keeps the number from going negative before it becomes
    // unsigned. With four choices, a step of -1 from index 0 gives (0 + 4 + 3) % 4 = 3, the last
    // one.
    size_t next = (index_of(stage_brain) + STAGE_CHOICES + size_t(step + int(STAGE_CHOICES))) % STAGE_CHOICES;
    select_stage_brain(choice_at(next), cx);
}

void Stage::toggle_stage_picker(Cx& cx)
{
    if (m_measurement)
        return;
    // Pressing the trigger while the menu is open counts as a press outside the menu, which closes
    // it and notes the time. The release then arrives here and would open it again; a release 120
    // ms later is refused. The time is used up by this call, so the next click opens the menu
    // normally.
    auto dismissed = std::exchange(picker_pressed_at, std::nullopt);
    bool allowed = !dismissed || cx.now() - *dismissed >= std::chrono::milliseconds(400);
    picker_open = allowed && !picker_open;
    main.notify(cx);
}

gui::AnyElement Stage::stage_model_picker()
{
    std::string label = join("MODEL · ", trigger_name(stage_brain));
    // The dots mark an atlas that is chosen but not yet ready.
    if (!stage_brain.is_classic() && stage_loading)
        label += " …";
    float p = std::clamp(picker_progress, 0.0f, 1.0f);
    // The remaining part is cubed, so the chevron turns fast at first and settles slowly: at a
    // progress of 0.5 it has made 0.875 of its half turn.
    float rest = 1 - p;
    gui::Div trigger = ui::components::icon_button("stage-model-picker", "stage-model-picker",
        shared("activity/plan-sparkles.svg"), gui::SharedString(label), picker_open, focused_control == 7,
        false);
    trigger.h(px(28))
        .tooltip(gui::kit::tooltip(shared("The brain the Brain view draws (M / Shift+M)")))
        .child(gui::svg()
                   .path("activity/chat-chevron-down.svg")
                   .size(px(12))
                   .flex_none()
                   .text_color(rgb(palette::TEXT_MUTED))
                   .with_transformation(gui::Transformation::rotate(3.14159265f * (1 - rest * rest * rest))))
        .on_mouse_up(gui::MouseButton::Left,
            listener([](Stage& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                self.toggle_stage_picker(vcx);
            }));

    gui::Div section = gui::div().relative().w_full().flex_none().child(
        onboarding::anchors::tour_anchor(std::move(trigger), "workbench.model"));
    // The menu is still built after closing until its progress is back at 0, so that it can
    // animate away. Its handlers are attached only while it is open, so a closing menu takes no
    // choice.
    if (picker_open || picker_progress > 0) {
        gui::Div panel = rarar::picker::menu("stage-model-menu");
        if (picker_open)
            panel
                .on_mouse_down_out(
                    listener([](Stage& self, const gui::MouseDownEvent&, gui::Window&, Cx& vcx) {
                        self.picker_open = false;
                        self.picker_pressed_at = vcx.now();
                        self.main.notify(vcx);
                    }))
                .on_mouse_down(gui::MouseButton::Left,
                    [](const gui::MouseDownEvent&, gui::Window&, gui::App& app) { app.stop_propagation(); });
        // Rows follow choice_at, so the menu shows the brains in the order in which the keys cycle
        // through them.
        for (size_t i = 0; i < STAGE_CHOICES; ++i) {
            rarar::settings::StageBrain choice = choice_at(i);
            rarar::picker::PickerRow row;
            if (choice.is_classic()) {
                row = { std::nullopt, "Classic", "ORVILAN fixture",
                    "The workbench's simulated 1,811-neuron brain", false };
            } else {
                row = { std::nullopt, std::string(rarar::models::name(*choice.rarar)), "Generated in code",
                    std::string(rarar::models::blurb(*choice.rarar)), false };
            }
            // Both rows above are built as not current; the mark is set here in one place for
            // Classic and atlas alike.
            row.current = choice == stage_brain;
            std::string id = join("stage-model-",
                choice.is_classic() ? std::string_view("classic") : rarar::models::slug(*choice.rarar));
            gui::Div element = rarar::picker::row(gui::ElementId(id), row);
            if (picker_open)
                element.on_mouse_up(gui::MouseButton::Left,
                    listener([choice](Stage& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                        self.select_stage_brain(choice, vcx);
                    }));
            panel.child(std::move(element));
        }
        panel.child(rarar::picker::hint("M / Shift+M cycle brains · Esc closes"));
        panel = rarar::picker::reveal(std::move(panel), picker_progress);
        // Drawn after the rest of the tree, so the menu lies over what follows it. The trigger is
        // 28 px high, so an offset of 32 leaves a gap of 4 px.
        section.child(gui::deferred(gui::AnyElement(gui::anchored()
                                                        .position_mode(gui::AnchoredPositionMode::Local)
                                                        .anchor(gui::Corner::TopLeft)
                                                        .position({ 0, 32 })
                                                        .snap_to_window_with_margin(px(8))
                                                        .child(std::move(panel))))
                          .priority(1));
    }
    return gui::div().id("workbench.model").relative().child(std::move(section));
}

// --- Agent activity ------------------------------------------------------------------------------------

bool Stage::take_agent_activity(std::chrono::nanoseconds dt)
{
    auto hub = live_diff::hub::shared();
    // Subscribed on the first call, so a stage that has not yet asked for activity holds no inbox.
    if (!m_agent_inbox)
        m_agent_inbox = hub->subscribe();
    // The hub is pumped before the inbox is drained, so what it delivers now counts in this tick.
    hub->pump();
    while (!m_agent_inbox->empty()) {
        live_diff::tailer::TailEvent message = std::move(m_agent_inbox->front());
        m_agent_inbox->pop_front();
        if (auto* history = message.get<live_diff::tailer::TailEvent::History>()) {
            // A history stands for the session so far, so the state is started over; adding it to
            // the old state would count earlier events twice.
            m_agent = rarar::agent::AgentBrain {};
            m_agent.absorb_history(*history->events);
        } else if (auto* events = message.get<live_diff::tailer::TailEvent::Events>()) {
            for (const auto& event : events->events)
                (void)m_agent.observe(event);
        }
    }
    (void)m_agent.tick(dt);
    // A glow is only ever raised here; stage_tick lets it fade. A region at 0.6 ignores an agent
    // glow of 0.4 but takes one of 0.9 together with its tint. The result tells whether anything
    // rose, so a quiet tick causes no repaint.
    bool changed = false;
    for (size_t i = 0; i < region_glows.size(); ++i)
        if (m_agent.glows[i].first > region_glows[i].first) {
            region_glows[i] = m_agent.glows[i];
            changed = true;
        }
    return changed;
}

// Call it once per stage: unlike ensure_stage_ticker it has no running flag, and a second call
// would add a second timer chain. The chain goes on in every mode and ends when the stage is gone.
void Stage::start_activity_tick(Cx& cx)
{
    struct Tick {
        static void schedule(std::weak_ptr<Stage> weak, gui::App& app)
        {
            app.schedule_timer(app.now() + ACTIVITY_TICK, [weak](gui::App& cx) {
                auto keep = detail::update(weak, cx, [](Stage& self, Cx& vcx) {
                    // The mode is tested first, so outside Brain mode the agent's events are not
                    // taken from the inbox here and wait for the stage to return.
                    if (self.main.mode() == app::DesktopMode::Brain
                        && self.take_agent_activity(ACTIVITY_TICK))
                        self.main.notify(vcx);
                    // Once a git view made the git hub, it follows the session even while no git view
                    // is open: its queue of session events is drained and the agent's git commands stay
                    // known for the next view.
                    if (git_view::hub::GitHub* git = git_view::hub::made())
                        git->pump();
                });
                if (keep)
                    schedule(weak, cx);
            });
        }
    };
    Tick::schedule(weak_from_this(), cx);
}

} // namespace brain_mode
