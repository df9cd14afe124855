/*
 * Runs the brain card as a loop between a per-tick update and a render that draws what the update
 * stored. tick starts the first load, advances the stage and builds a new frame only when the
 * picture changed and the throttle lets it through. Loads run on the background executor and come
 * back through apply, which creates the stage, switches it or falls back after a failure. Dragging
 * and the buttons change the camera, the flags or the chosen model, and a later tick finds the
 * difference by comparing a FrameKey with the last one drawn.
 */
#include "brain/rarar/stage_card.hpp"

#include "brain/rarar/settings.hpp"
#include "gui/core/executor.hpp"
#include "gui/element/div.hpp"
#include "gui/kit/palette.hpp"
#include "shell/frame_trace.hpp"
#include "ui/plan_view/widgets.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <numbers>

namespace palette = gui::kit::palette;

namespace rarar::stage_card {
namespace {

using gui::px;

constexpr uint32_t SCENE_BACKGROUND = 0x07080B;
constexpr uint32_t CHIP_FILL = 0x0B0D11D9; // 85 %
// A full turn takes 360 / 8 = 45 seconds.
constexpr float TURN_DEGREES_PER_SECOND = 8;
constexpr float DRAG_DEGREES_PER_PIXEL = 0.25f;

// An id missing from ALL_MODELS gives ALL_MODELS.size(), one past the last position, so callers
// bound the result before they index with it.
size_t model_position(models::BrainModelId id)
{
    return size_t(
        std::find(models::ALL_MODELS.begin(), models::ALL_MODELS.end(), id) - models::ALL_MODELS.begin());
}

gui::Div brain_chip()
{
    return gui::div()
        .bg(gui::rgba(CHIP_FILL))
        .border_1()
        .border_color(gui::rgba(palette::HAIRLINE))
        .rounded(px(8));
}

} // namespace

camera::Camera default_camera()
{
    return camera::Camera {
        .fov_y_degrees = 36, .yaw_degrees = 145, .pitch_degrees = -12, .distance = 3.3f, .zoom = 1
    };
}

std::string_view model_label(models::BrainModelId id)
{
    static constexpr std::array<std::string_view, 7> LABELS
        = { "Rarar Particle", "Neural", "Human Rarar", "Connectome", "Exploded Lobes", "Rat", "Zebrafish" };
    const size_t at = model_position(id);
    return at < LABELS.size() ? LABELS[at] : LABELS[0];
}

float fitted_zoom(const camera::Camera& camera, float width, float height)
{
    // Written as a negation so that a NaN size also takes this way out, before the divisions
    // below.
    if (!(width > 0 && height > 0))
        return camera.zoom;
    const float fov = camera.fov_y_degrees * std::numbers::pi_v<float> / 180;
    const float focal = height / (2 * std::tan(fov / 2));
    // focal / distance is how many pixels one model unit covers at the camera's distance. With the
    // default camera a 400 × 300 card has focal 150 / tan 18° ≈ 462, so 140 pixels a unit, and 138
    // / 140 gives a zoom of about 0.99. A 200 × 400 card is bound by its width: 92 / 187 ≈ 0.49.
    const float zoom = std::min(0.92f * width / 2, 0.92f * height / 2) / (focal / camera.distance);
    return std::clamp(zoom, 0.35f, 2.4f);
}

BrainCardBody::BrainCardBody(const std::optional<std::filesystem::path>& data_root, Loader load)
    : painted(cell::make_shared<size_t>(size_t(0)))
    , meter(cell::make_shared<perf::PerfMeter>())
    , loader(load ? std::move(load) : Loader([](models::BrainModelId id) { return models::load(id); }))
{
    // Without a data root settings_path stays empty, and apply then skips saving. Only the id is
    // read here; the first tick starts the load.
    if (data_root) {
        settings_path = *data_root / "brain-settings.json";
        model = settings::BrainSettingsStore(*settings_path).load().model;
    }
}

bool BrainCardBody::tick(const RegionGlows& glows, std::span<const agent::Stimulus> stimuli, bool ambient,
    bool reduce_motion, float width, float height, float dt, gui::Context<BrainCardBody>& cx)
{
    const Instant now = cx.now();
    bool asked = false;
    // Done before the early returns, so that a notice also expires while there is no stage or
    // nothing else to draw.
    if (notice && now - notice->second >= NOTICE_LIFETIME) {
        notice.reset();
        cx.notify();
        asked = true;
    }
    // Reached on every tick until a stage exists: load ignores an id that is already pending, and
    // load_failed ends the retries.
    if (!stage && !load_failed)
        load(model, cx);
    const bool stale = !last_repaint || now - *last_repaint >= REPAINT_THROTTLE;
    // Must be compared before the next line overwrites the old size.
    const bool resized = size[0] != width || size[1] != height;
    size = { width, height };
    if (!stage)
        return asked;

    // Stimuli that arrive during a morph are dropped, not queued, and so are those past the first
    // MAX_STIMULI of a tick.
    if (!stimuli.empty() && stage->morph_clock >= 1) {
        for (const agent::Stimulus& stimulus : stimuli.first(std::min(stimuli.size(), MAX_STIMULI))) {
            for (const auto& [region, nodes] : stage->regions) {
                if (region != stimulus.region)
                    continue;
                // A stimulus that names 0 nodes still asks for one.
                stage->sim.stimulate(
                    nodes, std::max<uint32_t>(stimulus.nodes, 1), stimulus.colour, stimulus.strength);
                break;
            }
        }
    }
    // The stage advances on every tick, also on those that end without a repaint, and before its
    // dots are read for the frame.
    stage->advance_with(ambient, dt);
    // A drag holds the slow turn, so the two do not fight over the yaw. The remainder keeps the
    // angle small: 359.9 + 0.2 becomes 0.1.
    if (!reduce_motion && turning && !dragging)
        camera.yaw_degrees = std::fmod(camera.yaw_degrees + TURN_DEGREES_PER_SECOND * dt, 360.0f);

    std::vector<render::SignalDot> dots = stage->signal_dots();
    FrameKey key;
    for (size_t i = 0; i < glows.size(); ++i) {
        // Rounding to 48ths hides changes too small to matter: 0.500 and 0.505 both give 24, while
        // 0.52 gives 25. A glow that rounds to 0 also drops its colour, so a new colour on an
        // unlit region causes no repaint.
        key.glows[i] = int(std::lround(glows[i].first * 48));
        key.colours[i] = key.glows[i] == 0 ? 0 : glows[i].second;
    }
    key.dots = dots.size();
    key.camera
        = { camera.fov_y_degrees, camera.yaw_degrees, camera.pitch_degrees, camera.distance, camera.zoom };
    key.model = stage->model->id;
    key.morphing = stage->morph_clock < 1;

    // Dots move without changing their number, so a frame with dots is never settled. Requiring
    // that the drawn frame had none, and was not morphing, gives one more repaint that clears the
    // last dots or shows the finished morph.
    const bool settled = dots.empty() && !resized && !key.morphing && drawn && drawn->dots == 0
        && drawn->morphing == key.morphing && drawn->camera == key.camera && drawn->glows == key.glows
        && drawn->colours == key.colours && drawn->model == key.model;
    if (settled)
        return asked;
    const bool model_changed = !drawn || drawn->model != key.model;
    // A resize has to pass the throttle because size is already updated and the next tick would
    // not see it. Other changes can wait: drawn keeps the old key, so they still differ on a later
    // tick.
    if (!(resized || key.morphing || dragging || !drawn || model_changed || stale))
        return asked;

    drawn = key;
    render::FrameInput input;
    input.signals = std::move(dots);
    // The frame gets the exact glows; the rounded ones serve only the comparison.
    for (size_t i = 0; i < glows.size(); ++i)
        input.glows[i] = glows[i];
    input.camera = camera;
    // Replaces the zoom in the frame's copy alone. The card's own camera keeps its value, which is
    // what the key compares.
    input.camera.zoom = fitted_zoom(camera, size[0], size[1]);
    frame = std::move(input);
    last_repaint = now;
    cx.notify();
    return true;
}

void BrainCardBody::load(models::BrainModelId id, gui::Context<BrainCardBody>& cx)
{
    // Repeated calls for the same id start one load. Another id takes over pending but does not
    // stop the earlier load, whose result still reaches apply.
    if (pending == id)
        return;
    pending = id;
    // The task takes its own copy of the loader and holds the card weakly, so the background work
    // does not read the card's fields.
    cx.spawn([id, load = loader](gui::WeakEntity<BrainCardBody> weak, gui::AsyncApp async) -> gui::Task<> {
          // Named before it is awaited: a lambda built inside the await would be destroyed twice.
          auto build = [id, load] { return load(id); };
          auto task = async.background_executor().spawn(std::move(build));
          Result<models::SharedModel> loaded = co_await task;
          (void)weak.update(async, [&](BrainCardBody& self, gui::Context<BrainCardBody>& vcx) {
              self.apply(id, std::move(loaded), vcx.now());
              vcx.notify();
          });
      }).detach();
}

void BrainCardBody::apply(models::BrainModelId id, Result<models::SharedModel> loaded, Instant now)
{
    // An older load that finishes late leaves the newer one pending, and the model's name stays
    // dimmed.
    if (pending == id)
        pending.reset();
    if (loaded) {
        if (id != model)
            return; // a later choice wins
        if (!stage) {
            stage.emplace(*loaded);
            return; // the first model shown is not a choice to remember
        }
        stage->switch_to(*loaded);
        if (!settings_path)
            return;
        // Loads the settings first and changes two fields, so whatever else the store read is
        // written back. A failed save is only logged; the new model stays on show.
        const settings::BrainSettingsStore store(*settings_path);
        settings::BrainSettingsV2 saved = store.load();
        saved.model = id;
        saved.version = 2;
        if (Result<void> written = store.save(saved); !written)
            std::cerr << "orvilan-desktop: brain settings could not save: " << written.error().text() << "\n";
        return;
    }
    std::cerr << "orvilan-desktop: brain model " << models::debug_name(id)
              << " could not load: " << loaded.error().text() << "\n";
    notice.emplace(std::string(model_label(id)) + " could not load", now);
    // Without a stage, a failed model gives way to RararParticle, which the next tick loads. If
    // RararParticle itself fails there is nothing left to try, and load_failed stops tick from
    // asking again.
    if (stage)
        model = stage->model->id;
    else if (id != models::BrainModelId::RararParticle)
        model = models::BrainModelId::RararParticle;
    else
        load_failed = true;
}

void BrainCardBody::step_model(int step, gui::Context<BrainCardBody>& cx)
{
    const size_t count = models::ALL_MODELS.size();
    const size_t at = model_position(model);
    // A negative step wraps around as size_t, and adding count brings the sum back into range
    // before the remainder. With seven models, position 0 and step -1 give 0 + 7 - 1 = 6, the last
    // one.
    const models::BrainModelId candidate
        = models::ALL_MODELS[(at + count + size_t(step % int(count))) % count];
    if (candidate == model || !stage)
        return;
    // Set before the load, because apply drops a loaded model whose id is not the chosen one. The
    // name in the controls therefore changes ahead of the brain.
    model = candidate;
    // Stepping back to the model on show needs no load.
    if (candidate != stage->model->id)
        load(candidate, cx);
    cx.notify();
}

void BrainCardBody::toggle_turning()
{
    turning = !turning;
}

void BrainCardBody::reset_view()
{
    camera = default_camera();
    // Otherwise the next tick would turn the yaw away from the view just restored.
    turning = false;
}

// Moves by the distance since the last pointer position, then stores the new one. It requests no
// repaint itself: tick sees the changed camera. From a pitch of -12, 300 pixels down give 63
// degrees, and 400 stop at 80 instead of reaching 88.
void BrainCardBody::drag_to(float x, float y)
{
    camera.yaw_degrees += DRAG_DEGREES_PER_PIXEL * (x - pointer[0]);
    camera.pitch_degrees
        = std::clamp(camera.pitch_degrees + DRAG_DEGREES_PER_PIXEL * (y - pointer[1]), -80.0f, 80.0f);
    pointer = { x, y };
}

gui::AnyElement BrainCardBody::render(gui::Window&, gui::Context<BrainCardBody>& cx)
{
    auto span = frame_trace::span("card.brain");
    gui::Div root = gui::div()
                        .id("canvas-brain")
                        .relative()
                        .size_full()
                        .overflow_hidden()
                        .on_mouse_down(gui::MouseButton::Left,
                            cx.listener([](BrainCardBody& self, const gui::MouseDownEvent& event,
                                            gui::Window&, gui::Context<BrainCardBody>&) {
                                self.dragging = true;
                                // The first move is measured from here, so the view does not jump
                                // when a drag starts.
                                self.pointer = { event.position.x, event.position.y };
                            }))
                        .on_mouse_move(cx.listener([](BrainCardBody& self, const gui::MouseMoveEvent& event,
                                                       gui::Window&, gui::Context<BrainCardBody>&) {
                            // A move without the left button held ends the drag, which covers a
                            // release that the card was not told about.
                            if (self.dragging && event.pressed_button == gui::MouseButton::Left)
                                self.drag_to(event.position.x, event.position.y);
                            else
                                self.dragging = false;
                        }))
                        .on_mouse_up_out(gui::MouseButton::Left,
                            cx.listener([](BrainCardBody& self, const gui::MouseUpEvent&, gui::Window&,
                                            gui::Context<BrainCardBody>&) { self.dragging = false; }))
                        .on_mouse_up(gui::MouseButton::Left,
                            cx.listener([](BrainCardBody& self, const gui::MouseUpEvent&, gui::Window&,
                                            gui::Context<BrainCardBody>&) { self.dragging = false; }));

    // A new stage has no frame until the next tick builds one, so both are needed.
    if (stage && frame)
        root.child(render::rarar_canvas(stage->scene, painted, meter, *frame));
    else
        root.child(gui::div().size_full().bg(gui::rgb(SCENE_BACKGROUND)));

    if (stage) {
        // Keeps 250 pixels of the width free of the credit, as the controls sit at the right: a
        // 400 pixel card leaves 150, and one under 250 leaves 0.
        const float room = std::max(size[0] - 250, 0.0f);
        root.child(gui::div()
                       .id("canvas-brain-credit")
                       .absolute()
                       .left(px(12))
                       .bottom(px(14))
                       .max_w(px(room))
                       .text_xs()
                       .whitespace_nowrap()
                       .overflow_hidden()
                       .text_ellipsis()
                       .text_color(gui::rgb(palette::TEXT_MUTED))
                       .child(gui::SharedString(stage->model->credit)));
    }

    // Notifies after each action, which toggle_turning and reset_view rely on because they do not
    // do it themselves. The handler copies the action, since it is called after this function has
    // returned.
    auto clicked = [&](gui::Div button, auto action) {
        return std::move(button.on_click(cx.listener([action](BrainCardBody& self, const gui::ClickEvent&,
                                                         gui::Window&, gui::Context<BrainCardBody>& vcx) {
            action(self, vcx);
            vcx.notify();
        })));
    };
    const bool waiting = pending.has_value();
    // The bar stops mouse presses from reaching the root, where they would start a drag.
    gui::Div controls
        = brain_chip()
              .id("canvas-brain-controls")
              .absolute()
              .right(px(10))
              .bottom(px(8))
              .flex()
              .items_center()
              .gap(px(4))
              .p_x(px(6))
              .p_y(px(3))
              .on_mouse_down(gui::MouseButton::Left,
                  cx.listener([](BrainCardBody&, const gui::MouseDownEvent&, gui::Window&,
                                  gui::Context<BrainCardBody>& vcx) { vcx.stop_propagation(); }))
              .child(clicked(plan_view::widgets::icon_button("canvas-brain-previous",
                                 "activity/plan-chevron-left.svg", "Previous model", false),
                  [](BrainCardBody& self, gui::Context<BrainCardBody>& vcx) { self.step_model(-1, vcx); }))
              .child(gui::div()
                         .id("canvas-brain-model")
                         .text_xs()
                         .whitespace_nowrap()
                         .text_color(gui::rgb(palette::TEXT))
                         .opacity(waiting ? 0.55f : 1.0f)
                         .child(gui::SharedString(std::string(model_label(model)))))
              .child(clicked(plan_view::widgets::icon_button(
                                 "canvas-brain-next", "activity/chat-chevron-right.svg", "Next model", false),
                  [](BrainCardBody& self, gui::Context<BrainCardBody>& vcx) { self.step_model(1, vcx); }))
              .child(
                  clicked(plan_view::widgets::icon_button(gui::ElementId("canvas-brain-orbit"),
                              turning ? gui::SharedString("activity/plan-pause.svg")
                                      : gui::SharedString("activity/plan-play.svg"),
                              turning ? gui::SharedString("Stop turning") : gui::SharedString("Turn slowly"),
                              turning),
                      [](BrainCardBody& self, gui::Context<BrainCardBody>&) { self.toggle_turning(); }))
              .child(clicked(plan_view::widgets::icon_button(
                                 "canvas-brain-reset", "activity/plan-locate.svg", "Reset the view", false),
                  [](BrainCardBody& self, gui::Context<BrainCardBody>&) { self.reset_view(); }));
    root.child(std::move(controls));

    // A notice goes before the lasting states: after a final failure the model's own message shows
    // first, then the general one once tick has cleared it.
    std::optional<std::string> shown;
    if (notice)
        shown = notice->first;
    else if (load_failed)
        shown = "The brain could not be built";
    else if (!stage)
        shown = "Building the brain\u2026";
    if (shown)
        root.child(gui::div().absolute().inset_0().flex().items_center().justify_center().child(
            brain_chip()
                .id("canvas-brain-notice")
                .p_x(px(12))
                .p_y(px(6))
                .text_xs()
                .text_color(gui::rgb(palette::TEXT_SECONDARY))
                .child(gui::SharedString(std::move(*shown)))));
    return root;
}

} // namespace rarar::stage_card
