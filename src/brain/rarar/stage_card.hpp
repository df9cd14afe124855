// The canvas's brain card: a live atlas brain lit by the watched agents, with its own stage, a controls
// bar to step through the models, turn the brain slowly and reset the view, drag to rotate, the model's
// credit and short notices. Models load off the UI thread through the process's model cache; the chosen
// one is remembered in "brain-settings.json". UI thread only.
#pragma once

#include "brain/camera/camera.hpp"
#include "brain/rarar/agent.hpp"
#include "brain/rarar/models.hpp"
#include "brain/rarar/render_canvas.hpp"
#include "brain/rarar/stage.hpp"
#include "gui/core/app.hpp"
#include "gui/core/clock.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace rarar::stage_card {

using Instant = gui::Instant;
using RegionGlows = std::array<std::pair<float, uint32_t>, agent::REGION_COUNT>;

inline constexpr size_t MAX_STIMULI = 48;
inline constexpr auto NOTICE_LIFETIME = std::chrono::seconds(4);
inline constexpr auto REPAINT_THROTTLE = std::chrono::milliseconds(33);

/// fov 36°, yaw 145°, pitch −12°, distance 3.3, zoom 1.
camera::Camera default_camera();
/// "Rarar Particle", "Neural", …
std::string_view model_label(models::BrainModelId id);
/// The zoom that makes the brain fill 92 % of the smaller side of a `width` × `height` card, clamped to
/// [0.35, 2.4]; the camera's own without a size.
float fitted_zoom(const camera::Camera& camera, float width, float height);

/// What a repaint shows, compared to skip the ones that would show the same.
struct FrameKey {
    std::array<int, agent::REGION_COUNT> glows {}; // in 48ths
    std::array<uint32_t, agent::REGION_COUNT> colours {};
    size_t dots = 0;
    std::array<float, 5> camera {}; // fov, yaw, pitch, distance, zoom
    std::optional<models::BrainModelId> model;
    bool morphing = false;
    bool operator==(const FrameKey&) const = default;
};

class BrainCardBody : public gui::Render<BrainCardBody> {
public:
    using Loader = std::function<Result<models::SharedModel>(models::BrainModelId)>;

    std::optional<render::FrameInput> frame;
    std::optional<stage::RararStage> stage;
    std::optional<std::filesystem::path> settings_path;
    std::optional<Instant> last_repaint;
    std::optional<std::pair<std::string, Instant>> notice;
    std::optional<FrameKey> drawn;
    render::PaintedCell painted;
    render::MeterCell meter;
    std::array<float, 2> size {};
    bool dragging = false;
    std::array<float, 2> pointer {};
    camera::Camera camera = default_camera();
    bool load_failed = false;
    bool turning = false;
    models::BrainModelId model = models::BrainModelId::RararParticle;
    std::optional<models::BrainModelId> pending;
    /// The process's model cache unless a test gives another.
    Loader loader;

    /// The chosen model from "brain-settings.json" in `data_root`; atlas-particle without one.
    explicit BrainCardBody(const std::optional<std::filesystem::path>& data_root, Loader load = {});

    /// The canvas's tick with the agents' region glows and stimuli; true when the card asked to be drawn.
    bool tick(const RegionGlows& glows, std::span<const agent::Stimulus> stimuli, bool ambient,
        bool reduce_motion, float width, float height, float dt, gui::Context<BrainCardBody>& cx);
    void load(models::BrainModelId id, gui::Context<BrainCardBody>& cx);
    /// A finished load of `id` (exposed for tests: a load's result arrives here).
    void apply(models::BrainModelId id, Result<models::SharedModel> loaded, Instant now);
    /// Previous (-1) or next (+1) model in catalogue order, wrapping.
    void step_model(int step, gui::Context<BrainCardBody>& cx);
    void toggle_turning();
    void reset_view();
    void drag_to(float x, float y);

    gui::AnyElement render(gui::Window& window, gui::Context<BrainCardBody>& cx) override;
};

} // namespace rarar::stage_card
