// One living atlas brain: a model, the scene that draws it, the signal simulation running on it and its
// nodes by region. A view advances it once per frame; switching models plays a 0.8 s morph. UI thread only.
#pragma once

#include "brain/rarar/agent.hpp"
#include "brain/rarar/cell.hpp"
#include "brain/rarar/models.hpp"
#include "brain/rarar/render.hpp"
#include "brain/rarar/sim.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace rarar::stage {

inline constexpr uint64_t SIM_SEED = 24301;
inline constexpr uint64_t SCENE_SEED = 684453;
inline constexpr float MORPH_SECONDS = 0.8f;

using RegionNodes = std::vector<std::pair<agent::Region, std::vector<uint32_t>>>;
using SceneCell = cell::Shared<render::RararScene>;
using ModelCell = cell::Shared<models::SharedModel>;

/// The scene of a model: its points and edges shared, its tuning, per-point scale and surface installed.
render::RararScene scene_for(const models::BrainModel& model, const RegionNodes& regions);

/// Cubic in-out over t clamped to [0, 1].
float ease_in_out(float t);

class RararStage {
public:
    explicit RararStage(models::SharedModel model);

    /// One frame: the simulation steps, or, while a morph runs, only the morph moves on.
    void advance_with(bool ambient, float dt);
    /// Shows another model as a morph from the positions shown now; the same model changes nothing.
    void switch_to(models::SharedModel model);
    /// One dot per live signal, in the simulation's order.
    std::vector<render::SignalDot> signal_dots() const;
    /// The same into `dots`, which keeps its room from frame to frame.
    void signal_dots_into(std::vector<render::SignalDot>& dots) const;

    rarar::sim::RararSim sim;
    RegionNodes regions; // in region order
    models::SharedModel model;
    SceneCell scene; // the same cell for the stage's whole life; the canvas element holds it too
    ModelCell model_cell; // the current model, for holders that outlive a switch
    float morph_clock = 1; // linear, 0 to 1; 1 when no morph runs
};

} // namespace rarar::stage
