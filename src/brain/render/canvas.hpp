// The Classic brain canvas: the fixture's axons and neurons projected through the camera once per
// change of bounds, camera or viewport and kept in a per-canvas cache, then painted every frame with the
// live live_signals in four axon paths, one batch of neuron squares and a few batches of one_signal squares.
#pragma once

#include "brain/camera/camera.hpp"
#include "brain/fixture/fixture.hpp"
#include "brain/inspector/pick.hpp"
#include "brain/render/telemetry.hpp"
#include "gui/element/elements.hpp"
#include "platform/result.hpp"
#include "shell/state.hpp"

#include <QImage>
#include <QPainterPath>
#include <QRect>
#include <QRectF>
#include <QTransform>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace render {

/// The look of one canvas. Colours are 0xRRGGBBAA unless named rgb.
struct BrainCanvasStyle {
    bool signal_glow = false; // false: the colour classes; true: halo and core in glow_rgb
    uint32_t glow_rgb = 0;
    float glow_strength = 0;
    float signal_scale = 0;
    uint32_t background = 0;
    std::array<uint32_t, 4> axon_colors {};
    uint32_t neuron_color = 0;
    float neuron_scale = 1;
    bool layered = false;
    bool fit_zoom = false;
    bool baseline = false;

    bool operator==(const BrainCanvasStyle&) const = default;

    /// The Brain stage and the Conversation Brain card.
    static BrainCanvasStyle stage();
    static BrainCanvasStyle human();
    static BrainCanvasStyle ai();
};

/// What the caller knows about the frame; passed through into the paint evidence.
struct RenderFrameInfo {
    std::optional<uint64_t> applied_command_sequence;
    std::optional<uint64_t> frame_generation;
    std::optional<uint64_t> frame_sequence;
    std::optional<uint64_t> simulation_time_ms;
    bool ready = false;
    std::optional<state::AppState> run_state;
};

struct RenderPaintEvidence {
    bool ready = false;
    uint64_t painted_signal_quads = 0;
    std::optional<uint64_t> applied_command_sequence;
    std::optional<state::AppState> run_state;
    std::optional<uint64_t> frame_generation;
    std::optional<uint64_t> frame_sequence;
    std::optional<uint64_t> simulation_time_ms;
    double snapshot_ms = 0;
    double draw_ms = 0;
    double static_build_ms = 0;
    bool cache_hit = false;
    bool native_window_visible = true;
    bool native_window_non_iconic = true;
    bool native_window_active = false;
    std::optional<std::string> render_error;

    /// "RenderPaintEvidence { ready: true, painted_signal_quads: 3, ... }".
    std::string text() const;
};

using SignalList = std::shared_ptr<const std::vector<fixture::SignalVisual>>;
using EvidenceCallback = std::shared_ptr<std::function<void(const RenderPaintEvidence&, gui::App&)>>;

/// The axons and neurons of a projection as device pixels, painted once for a device transform and a
/// style and blitted by every later frame: only the signals change from frame to frame.
/// A signal's square as blended into the lit copy: device pixels from the layer's origin, and the
/// premultiplied colour.
struct LitSquare {
    QRect square;
    uint32_t color = 0;
    bool operator==(const LitSquare&) const = default;
};

struct StaticLayer {
    QImage image;
    QPoint device_origin; // the device pixel of the image's first pixel
    QTransform device; // the painter's device transform it was painted for
    BrainCanvasStyle style;
    QImage lit; // a copy with the last frame's signals blended in, all over
    std::vector<LitSquare> lit_squares; // what `lit` holds blended, in order
    std::vector<size_t> lit_batches; // how many of them each colour's batch holds, in order
};

/// Immutable once built, but for the layer painted on first use; shared by the cache and the frames
/// painting it, on the UI thread.
struct ProjectedStatic {
    std::array<std::optional<QPainterPath>, 4> axon_buckets; // axon i goes to bucket i mod 4
    uint64_t projected_axons = 0;
    uint64_t projected_neurons = 0;
    // How the axons were fitted, for the memory probe's geometry evidence.
    uint64_t quadratic_segments = 0;
    uint64_t line_segments = 0;
    float max_fit_error_px = 0;
    gui::Bounds bounds;
    camera::CameraProjector projector;
    float scale = 1;
    std::vector<QRectF> neuron_dots; // window coordinates, fixture order
    camera::Viewport viewport;
    camera::Camera camera; // after any zoom fitting
    mutable std::optional<StaticLayer> layer;
};

struct CanvasSnapshot {
    std::shared_ptr<const ProjectedStatic> static_projection;
    SignalList live_signals;
    double snapshot_ms = 0;
    double static_build_ms = 0;
    bool cache_hit = false;
};

struct SpanSegment {
    enum class Kind : uint8_t { Empty, Line, Quad };
    Kind kind = Kind::Empty;
    gui::Point control; // Quad only
    gui::Point from;
    gui::Point to;
    float deviation = 0;
};

using AxonPoints = std::array<camera::ProjectedPoint, fixture::CURVE_SAMPLES>;

/// One per canvas, on the UI thread.
class RenderCache {
public:
    explicit RenderCache(std::shared_ptr<const fixture::Fixture> fixture);

    /// Reuses the static projection when bounds, camera, viewport and scale are exactly equal.
    Result<CanvasSnapshot> snapshot(gui::Bounds bounds, const camera::Camera& camera,
        camera::Viewport viewport, float scale, SignalList live_signals);
    /// The pick geometry of `projection`, built once per projection.
    std::shared_ptr<const inspector::BrainPickGeometry> inspector_geometry(
        const std::shared_ptr<const ProjectedStatic>& projection);

    const std::shared_ptr<const fixture::Fixture>& fixture() const { return m_fixture; }
    /// The projection painted last, if any, and how many times one was built.
    const std::shared_ptr<const ProjectedStatic>& static_projection() const { return m_static; }
    uint64_t static_rebuilds() const { return m_rebuilds; }

    /// What a canvas kept alone (BrainCanvasInputs::kept_key) must repaint to show `next` instead of the
    /// signals it painted last (window coordinates, whole pixels): where those were and where these go.
    /// None when that is not known.
    std::optional<gui::Bounds> signal_damage(const SignalList& next, const BrainCanvasStyle& style) const;
    /// Where the signals of the last paint went (window coordinates), and the canvas's place then.
    void note_signals_painted(std::optional<gui::Bounds> reach, gui::Bounds canvas, gui::Transform transform);

private:
    std::optional<gui::Bounds> m_signals_painted;
    std::optional<gui::Bounds> m_painted_canvas; // window coordinates
    gui::Transform m_painted_transform;
    uint64_t m_rebuilds = 0;
    std::shared_ptr<const fixture::Fixture> m_fixture;
    std::shared_ptr<const ProjectedStatic> m_static;
    std::shared_ptr<const inspector::BrainPickGeometry> m_pick;
};

/// None when any of the nine points does not project: partly hidden axons are left out whole.
std::optional<AxonPoints> project_axon(const fixture::Axon& axon, const camera::CameraProjector& projector);

/// Fits `points[a..b]` with quadratic segments that stay within 0.25 px of the points, halving spans that
/// do not; a span of one interval is a line.
void fit_projected_span(const std::array<gui::Point, fixture::CURVE_SAMPLES>& points, size_t a, size_t b,
    std::array<SpanSegment, 8>& segments, size_t& count);

struct DrawResult {
    uint64_t painted_signals = 0;
    double draw_ms = 0;
    std::optional<QRectF> signals_reach; // what the signals' squares cover, in the painter's coordinates
};

/// Paints a snapshot with a painter in logical pixels.
/// With `blend_signals_into_layer(false)` the signals are always filled by the painter over the layer
/// (tests compare the two).
DrawResult draw_canvas(QPainter& painter, gui::Bounds bounds, const CanvasSnapshot& snapshot,
    const std::optional<inspector::InspectTarget>& target, const BrainCanvasStyle& style);

void blend_signals_into_layer(bool on);

/// Four 1.5 px edges inside `rect`.
void paint_outline(QPainter& painter, QRectF rect, uint32_t rgba);

/// The zoom that fits 1.1 × 0.86 world units into 80% of the viewport, within [0.35, 2.4].
float fitted_zoom(const camera::Camera& camera, camera::Viewport viewport);

/// The inspector's side of a canvas: whether it picks, and what it designates. Shared on the UI thread.
struct CanvasInspector {
    bool picking = false;
    std::optional<inspector::InspectTarget> target;
    std::shared_ptr<const inspector::BrainPickGeometry> geometry; // published while picking
    SignalList live_signals;
};

struct BrainCanvasInputs {
    std::shared_ptr<RenderCache> cache;
    camera::Camera camera;
    SignalList live_signals;
    RenderFrameInfo frame_info;
    EvidenceCallback evidence;
    std::shared_ptr<RenderTelemetryStore> telemetry;
    std::shared_ptr<CanvasInspector> inspector;
    BrainCanvasStyle style;
    /// With a key, the canvas may repaint alone (gui::Window::refresh_canvas); `live` then brings the
    /// frame's signals and frame info up to date each time it paints.
    uint64_t kept_key = 0;
    std::function<void(BrainCanvasInputs&)> live;
};

/// The canvas element, 100% of its parent in both directions.
gui::Canvas brain_canvas_styled(BrainCanvasInputs inputs);

/// The painted-target of the telemetry sample.
PaintTarget paint_target(const std::optional<inspector::InspectTarget>& target);

} // namespace render
