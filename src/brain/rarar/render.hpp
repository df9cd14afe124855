// An atlas brain model in screen-ready form: its cached projection, the draw list of one frame, and what
// lies under a pixel. Lives on the UI thread; the view paints the draw list.
#pragma once

#include "brain/camera/camera.hpp"
#include "brain/rarar/agent.hpp"
#include "brain/rarar/surface.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace rarar::render {

using geometry::Vec3;
using Points = std::shared_ptr<const std::vector<Vec3>>;
using Edges = std::shared_ptr<const std::vector<std::array<uint32_t, 2>>>;

/// How a model is drawn. The defaults are the particle brain's.
struct Tuning {
    size_t max_edges = 4000; // at most this many edges are drawn
    float point_size = 2.4f; // dot diameter in pixels at the camera's effective distance
    uint32_t point_color = 0x4A8DFF; // resting dot colour
    float point_alpha = 0.55f; // resting dot opacity
    float edge_width = 0.8f; // pixels
    std::array<uint32_t, 3> edge_colors = { 0x3F7DFF66, 0x2F63E047, 0x2450C02E }; // 0xRRGGBBAA per band

    bool operator==(const Tuning&) const = default;
};

inline constexpr size_t NO_EDGE_LIMIT = std::numeric_limits<size_t>::max();
inline constexpr uint32_t BACKGROUND = 0x07080B;
inline constexpr size_t MAX_SIGNAL_DOTS = 4096;

/// A travelling signal ready to draw.
struct SignalDot {
    Vec3 position;
    uint32_t color = 0; // 0xRRGGBB
    float strength = 0;
    uint32_t from = 0;
    uint32_t to = 0;
};

struct Point2 {
    float x = 0;
    float y = 0;
};

/// A canvas rectangle in window coordinates.
struct Bounds {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    bool operator==(const Bounds&) const = default;
};

/// Points one coordinate at a time, for projecting eight at once.
struct PointLanes {
    std::vector<float> x, y, z;
};

/// What a view hands the scene for one frame.
struct FrameInput {
    std::optional<uint32_t> hover; // drawn with a ring
    std::vector<SignalDot> signals;
    surface::Glows glows {}; // per region: glow 0 (dark) to 1 (full), colour
    camera::Camera camera;
};

/// The transition from the previous model.
struct Morph {
    std::vector<Vec3> starts; // one per point of the current model
    std::vector<std::pair<Vec3, Vec3>> ghosts; // (from, to) per point of the previous model
    Tuning old_tuning;
    std::shared_ptr<const surface::Surface> old_surface;
    float progress = 0; // eased, 0 to 1, written by the stage
};

/// A projected dot: centre in window coordinates and diameter in pixels.
struct Dot {
    Point2 center;
    float diameter = 0;
};

/// One edge band: quads wound consistently, to be filled as one path.
struct EdgeBand {
    std::vector<std::array<Point2, 4>> quads;
    uint32_t color = 0; // 0xRRGGBBAA
    // The view's filled path of these quads, made at the first paint and dropped with the projection.
    mutable std::shared_ptr<const void> kept;
};

/// A filled circle (or, for the hover ring, an outline of `border` pixels).
struct Circle {
    Point2 center;
    float diameter = 0;
    uint32_t rgba = 0; // 0xRRGGBBAA
};

/// The box circles reach, edge by edge; empty (infinities the wrong way round) over no circle.
struct Reach {
    float left = std::numeric_limits<float>::infinity(), top = std::numeric_limits<float>::infinity();
    float right = -std::numeric_limits<float>::infinity(), bottom = -std::numeric_limits<float>::infinity();
};

/// The cached projection, rebuilt only when bounds, camera, scale or morph progress change.
struct StaticGeometry {
    camera::CameraProjector projector;
    std::optional<float> morph_key;
    Bounds bounds;
    camera::Camera camera;
    float scale = 1;
    std::optional<surface::SurfaceFrame> surface_frame;
    std::optional<surface::SurfaceFrame> old_surface_frame;
    std::vector<std::optional<Dot>> dots; // per point; absent when not visible
    // The dots that show, in order, for each frame's circles: centre and diameter, and in place of the
    // colour the index in `dot_sets` of the regions that tint it.
    std::vector<Circle> dot_bases;
    std::vector<uint16_t> dot_sets; // the region sets the dots have, each once
    std::vector<EdgeBand> edge_paths; // up to three, non-empty
    std::vector<Dot> ghost_dots;
    // The ground and edges as pixels, made by the view's painter and dropped with the projection.
    mutable std::shared_ptr<void> kept_ground;
    // The dots of the last paint and what they were made from: glows and fade hold still between bursts.
    struct ShownDots {
        surface::Glows glows;
        float fade = 1;
        std::shared_ptr<std::vector<Circle>> circles;
        Reach reach; // of the circles, found as they were made
    };
    std::optional<ShownDots> shown_dots;
    // The set shown before, whose room the next set takes once nothing else holds it: while glows move,
    // every frame makes a set of thousands.
    std::shared_ptr<std::vector<Circle>> spare_dots;
};

struct SignalHit {
    uint32_t from = 0;
    uint32_t to = 0;
    Vec3 position;
    float depth = 0;
    float radius = 0;
    uint32_t color = 0;
    float strength = 0;
    size_t index = 0; // in the frame's signal list
    Point2 screen;
};

struct PointHit {
    Vec3 position; // as displayed
    float depth = 0;
    float radius = 0;
    uint32_t index = 0;
    Point2 screen;
};

struct EdgeHit {
    uint32_t first = 0;
    uint32_t second = 0;
    float depth = 0;
    size_t index = 0; // in the model's edge list
    Point2 closest;
};

using RararHit = std::variant<SignalHit, PointHit, EdgeHit>;

/// A surface to paint: `step` tells whether to stream its runs, build and keep paths, or fill kept ones.
struct SurfacePaint {
    const surface::Surface* surface = nullptr;
    surface::SurfaceFrame* frame = nullptr;
    surface::PaintState state;
    surface::RunStep step = surface::RunStep::Nothing;
};

/// Everything one paint draws, in order; borrows the scene's geometry until its next `prepare`.
/// Dots, ghosts, signals and the ring go in a layer above the surfaces and edges.
struct ScenePaint {
    uint32_t background = BACKGROUND;
    std::optional<SurfacePaint> old_surface;
    std::optional<SurfacePaint> surface;
    std::vector<std::pair<const EdgeBand*, uint32_t>> edges; // band and its colour with the faded alpha
    float edge_width = 0;
    std::vector<Circle> ghosts;
    std::span<const Circle> dots; // those of `dot_set`
    // Shared with the projection, so that a frame's dots are neither copied nor compared while they hold
    // still: another set is other dots, or the same made again.
    std::shared_ptr<const std::vector<Circle>> dot_set;
    Reach dots_reach; // the box of `dots`, each grown by its radius
    std::span<const Circle> signals; // the scene's, until its next paint
    Reach signals_reach; // the box of `signals`, each grown by its radius
    std::optional<Circle> hover_ring; // 1-pixel border, no fill
    size_t painted_signals = 0;
    std::shared_ptr<void>* kept_ground = nullptr; // the projection's, while it lasts
    bool morphing = false;
};

class RararScene {
public:
    /// `regions`: the point indices of each region; `seed` fixes the random edge order.
    static RararScene create(Points points, Edges edges,
        const std::vector<std::pair<agent::Region, std::vector<uint32_t>>>& regions, uint64_t seed);

    /// Replaces the tuning; `point_scale` is kept only with one entry per point.
    RararScene with_tuning(Tuning tuning, std::shared_ptr<const std::vector<float>> point_scale) &&;
    void set_surface(std::shared_ptr<const surface::Surface> surface);
    /// Installs a morph when `starts` has one entry per point; otherwise changes nothing.
    void start_morph(std::vector<Vec3> starts, std::vector<std::pair<Vec3, Vec3>> ghosts, Tuning old_tuning,
        std::shared_ptr<const surface::Surface> old_surface);
    void set_morph_progress(float progress);
    void end_morph();
    /// Per point: between its morph start and its place by the morph's progress, or its place.
    std::vector<Vec3> displayed_positions() const;

    /// Brings the cached projection up to date; `scale` is the window's scale factor.
    void prepare(Bounds bounds, const camera::Camera& camera, float scale);
    /// The draw list of this frame; keeps `input` for hit tests.
    ScenePaint paint(const FrameInput& input);
    /// The same, keeping `input` itself for hit tests: its holder writes into it no more while the scene
    /// holds it (frames kept whole write the next input into another).
    ScenePaint paint_shared(std::shared_ptr<const FrameInput> input);
    /// The box (window coordinates) the circles of `signals` fall in under the cached projection, hidden
    /// ones too; none without a projection or a signal in front of the camera.
    std::optional<Bounds> signals_reach(const std::vector<SignalDot>& signals) const;
    /// The dot under a window position, nearest first.
    std::optional<uint32_t> pick(Point2 position) const;
    /// What lies under a window position: a signal, else a point, else an edge.
    std::optional<RararHit> inspect(Point2 position) const;

    const std::optional<StaticGeometry>& geometry() const { return m_geometry; }
    /// The input of the last paint; none before one.
    const FrameInput* frame_input() const { return m_frame_input.get(); }
    const std::vector<uint16_t>& region_mask() const { return m_region_mask; }
    const std::vector<uint32_t>& edge_order() const { return m_edge_order; }
    const Tuning& tuning() const { return m_tuning; }
    const std::optional<Morph>& morph() const { return m_morph; }
    const Points& points() const { return m_points; }
    const std::shared_ptr<const surface::Surface>& surface() const { return m_surface; }
    const Edges& edges() const { return m_edges; }

private:
    Vec3 displayed(size_t i) const;
    size_t drawn_edges() const;
    std::vector<std::optional<Dot>> project_dots(
        const camera::CameraProjector& projector, Point2 origin, bool surface_visible) const;
    std::vector<EdgeBand> build_edge_bands(const std::vector<std::optional<Dot>>& dots) const;
    Reach dot_circles(const surface::Glows& glows, float fade, std::vector<Circle>& circles) const;
    /// Into the room the last paint's took; `reach` grows to their box.
    std::span<const Circle> signal_circles(const std::vector<SignalDot>& signals, Reach& reach);
    std::optional<float> depth_of(Vec3 position) const;
    std::optional<SignalHit> inspect_signal(Point2 position) const;
    std::optional<EdgeHit> inspect_edge(Point2 position) const;

    Points m_points;
    std::shared_ptr<const PointLanes> m_point_lanes;
    Edges m_edges;
    std::vector<uint16_t> m_region_mask;
    std::vector<uint32_t> m_edge_order;
    Tuning m_tuning;
    std::shared_ptr<const std::vector<float>> m_point_scale;
    std::shared_ptr<const surface::Surface> m_surface;
    std::optional<Morph> m_morph;
    std::optional<StaticGeometry> m_geometry;
    std::shared_ptr<const FrameInput> m_frame_input;
    std::shared_ptr<FrameInput> m_input_copy; // what `paint` copies an input into, over the last one's room
    std::vector<Circle> m_signal_circles; // the room the last paint's signals took
};

} // namespace rarar::render
