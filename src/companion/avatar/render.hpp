// The avatar's frame without drawing: the fixed perspective camera, the per-model cache, the detail
// presets, and `build`, which poses, shades and projects the body, the brain and the pulses into a draw
// list of screen segments and dots that the view paints.
#pragma once

#include "brain/rarar/agent.hpp"
#include "companion/avatar/model.hpp"
#include "companion/avatar/neural.hpp"
#include "companion/avatar/pose.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace avatar::render {

/// The cool pink of the brain's neurons and cold axons.
inline constexpr uint32_t BRAIN_TINT = 0xEDA8B3;

using geometry::Vec3;

struct Point2 {
    float x = 0;
    float y = 0;
    bool operator==(const Point2&) const = default;
};

struct Framing {
    Point2 origin;
    Point2 size;
    Vec3 target;
    float span = 0;
    float yaw = 0;
    float pitch = 0;

    bool usable() const { return size.x > 1 && size.y > 1 && span > 0; }
};

struct Projected {
    Point2 point;
    /// 4.2 / depth within 0.7..1.4.
    float size = 1;
};

struct Projector {
    pose::Quat rotation;
    /// `rotation` as a matrix: thousands of points a frame turn by it.
    pose::Mat3 turn;
    Point2 centre;
    Vec3 target;
    float focal = 0;

    explicit Projector(const Framing& framing);
    std::optional<Projected> project(Vec3 p) const;
};

/// The screen point of a model point; none when the framing is unusable or the point lies behind the camera.
std::optional<Projected> project(const Framing& framing, Vec3 point);

struct Segment {
    uint32_t parent = 0;
    uint32_t bone = 0;
    bool finger = false;
};

struct RenderCache {
    std::vector<Segment> segments;
    std::array<uint32_t, 16> key_joints {};
    std::vector<std::optional<rarar::agent::Region>> neuron_regions;
    /// Each axon's curve at the five points its strokes join, in the head's frame: fixed by the model.
    std::vector<std::array<Vec3, 5>> axon_points;
    /// The axons that end at each neuron, in order: those of neuron i from `axons_from[i]` to
    /// `axons_from[i + 1]` in `neuron_axons`.
    std::vector<uint32_t> axons_from;
    std::vector<uint32_t> neuron_axons;
    uint32_t head = 0;

    RenderCache(const model::AvatarModel& model, const pose::Rig& rig);
};

struct Detail {
    std::array<uint32_t, model::LAYER_COUNT> budgets {};
    uint32_t neuron_stride = 1;
    uint32_t axon_spacing = 1;
    uint32_t hot_axon_cap = 0;
    float scale = 1;
    bool neurons = true;
    bool fingers = true;
    bool joints = true;

    static Detail a();
    static Detail b();
};

struct Look {
    std::optional<float> scan;
    std::optional<rarar::agent::Glows> regions;
    uint32_t accent = 0;
    float flash = 0;
    float glow = 1;
};

struct Dot {
    Point2 pos;
    float diameter = 0;
    /// 0xRRGGBBAA.
    uint32_t rgba = 0;
    bool operator==(const Dot&) const = default;
};

using Line = std::pair<Point2, Point2>;

struct DrawList {
    std::vector<Line> cold_axons;
    std::vector<Line> hot_axons;
    std::vector<Line> bones;
    std::vector<Dot> halos;
    std::vector<Dot> dots;
    std::vector<Dot> joint_marks;
    /// Scratch kept between frames.
    std::vector<pose::Affine> skins;
    std::vector<float> neuron_levels;
    std::vector<uint32_t> neuron_colours;
    std::vector<uint32_t> hot_neurons;
    std::vector<uint32_t> hot_axon_ids;
    std::vector<uint32_t> cold_axon_ids;
    std::vector<float> axon_places;
    std::vector<uint8_t> axon_shown;

    void clear();
    bool operator==(const DrawList& other) const;
};

struct Scene {
    const model::AvatarModel& model;
    const pose::Rig& rig;
    const RenderCache& cache;
    const pose::Pose& pose;
    const neural::NeuralSim& neural;
    const neural::Pulses& nerve_pulses;
    const neural::Pulses& heart_pulses;
};

/// Where a list's paint is clipped to, in its dots' coordinates, and how far past that edge a dot's pixels
/// may still show (antialiasing, the clip's rounding to device pixels).
struct Clip {
    Point2 min;
    Point2 max;
    float slack = 0;
};

/// With `clip`, body points whose dots would lie wholly outside it are left out of the list: they would
/// paint nothing.
void build(DrawList& list, const Scene& scene, const Framing& framing, const Detail& detail, const Look& look,
    const std::optional<Clip>& clip = std::nullopt);

/// Whether build and paint take their shortcuts: body points placed several at a time, hot axons found from
/// the hot neurons, dots made discs several at a time. On unless a test turns them off to compare with one
/// point and one axon at a time, which must give the very same list.
void use_shortcuts(bool on);
bool shortcuts_used();
/// Whether the shortcuts may take eight lanes at a time: the processor has AVX2.
bool eight_lanes();

} // namespace avatar::render
