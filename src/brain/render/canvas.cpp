/*
 * Projects a fixture's axons, neurons and live signals through a camera and paints them with
 * QPainter. RenderCache::snapshot rebuilds the projected static geometry when bounds, camera,
 * viewport or scale change, and draw_canvas paints it through a raster layer kept on that
 * projection. Signals go on top, blended straight into a lit copy of the layer where that pays,
 * else filled by the painter. brain_canvas_styled ties this together as a prepaint and a paint
 * step over one shared input object, and paint draws the snapshot that prepaint made. After a
 * keyed paint the cache notes where the signals landed, from which signal_damage works out the
 * area a change of signals touches.
 */
#include "brain/render/canvas.hpp"

#include "gui/kit/palette.hpp"
#include "gui/paint/pixel_math.hpp"
#include "gui/platform/window.hpp"

#include <QPainter>
#include <QPen>

#include <immintrin.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

namespace palette = gui::kit::palette;

namespace render {

namespace {

using Clock = std::chrono::steady_clock;

// In canvas units, before the device scale: at a scale of 2 it is 1.3 device pixels, which
// paint_static replaces by a one-pixel pen of higher opacity.
constexpr float AXON_STROKE = 0.65f;
// The furthest, in projected units, a sample of an axon may lie from its fitted curve before
// fit_projected_span halves the span.
constexpr float FIT_TOLERANCE = 0.25f;
// Full colours are 0xRRGGBBAA, the order rgba() unpacks. NEUTRAL_SIGNAL below is a bare 0xRRGGBB
// and gets its alpha where it is used.
constexpr uint32_t OUTLINE_COLOR = palette::opaque(palette::ACCENT);
constexpr uint32_t BASELINE_COLOR = 0x2B2C31FF;
/// A signal of no particular kind, and the stage's neurons.
constexpr uint32_t NEUTRAL_SIGNAL = 0xB8BBC1;

// The three looks: the Brain stage's, and the Conversation Brain's human and AI sides, glowing in their
// sides' colours over a warm and a green dark.
constexpr BrainCanvasStyle STAGE_LOOK { false, palette::BLACK, 0, 0, palette::opaque(palette::BACKGROUND),
    { 0x55575DB8, 0x64666CB8, 0x4C4E54B8, 0x707278B8 }, palette::tint(NEUTRAL_SIGNAL, 0xdd), 1.0f, false,
    false, true };
// The background's low byte must stay FF: kept_layer refuses a background that is not opaque, and
// every frame would then stroke all the axons again.
constexpr BrainCanvasStyle HUMAN_LOOK { true, palette::WARNING, 0.3f, 2.1f, 0x0D0B09FF,
    { 0x5C4D3F8C, 0x6B5A488C, 0x4F43378C, 0x77654F8C }, 0xA8957C80, 0.7f, true, true, false };
constexpr BrainCanvasStyle AI_LOOK { true, palette::ACCENT, 0.3f, 2.1f, 0x0A0C08FF,
    { 0x4D57398C, 0x5B67408C, 0x434C328C, 0x66734A8C }, 0x9AA47880, 0.7f, true, true, false };

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Red is the top byte and alpha the lowest: 0x2B2C31FF gives 43, 44, 49 with alpha 255.
QColor rgba(uint32_t value)
{
    return QColor(int(value >> 24), int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

// Rounds to the nearest byte after clamping, so 0.5 gives 128. The plain signals in draw_canvas
// cut the fraction off instead and get 127 for the same alpha.
int nearest_byte(float unit)
{
    return int(std::lround(std::clamp(unit, 0.0f, 1.0f) * 255.0f));
}

// A depth of exactly 3 still gets the larger radius. inspector_geometry uses the same function, so
// picking works with the radius the dots have before a style's neuron_scale.
float dot_radius(float depth)
{
    return depth > 3.0f ? 1.35f : 1.8f;
}

// The third argument is half a side: a half of 1.8 gives a square 3.6 wide.
QRectF square(float cx, float cy, float half)
{
    return QRectF(cx - half, cy - half, 2 * half, 2 * half);
}

/// The outermost square a signal is drawn as: its halo with a glow, else its core.
QRectF signal_square(float cx, float cy, float radius, const BrainCanvasStyle& style)
{
    // Without a glow the radius is used as it stands: signal_scale and the 0.5 minimum belong to
    // the glowing look.
    if (!style.signal_glow)
        return square(cx, cy, radius);
    // These factors must stay equal to those of the halo in draw_canvas, or signal_damage would
    // miss pixels a halo covers. With a scale of 2.1 and a radius of 1 the core's half side is 2.1
    // and the halo's 5.46.
    return square(cx, cy, 2.6f * std::max(style.signal_scale * radius, 0.5f));
}

/// Where `live_signals` go over `projection`, in the canvas's coordinates.
std::optional<QRectF> signals_extent(const ProjectedStatic& projection,
    const std::vector<fixture::SignalVisual>& live_signals, const BrainCanvasStyle& style)
{
    // Inverted infinities let the first box set all four edges, and they stay inverted when no
    // signal projects, which the test at the end turns into no rectangle.
    qreal left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (const fixture::SignalVisual& one_signal : live_signals) {
        auto projected = projection.projector.project(one_signal.position);
        // Skips the same signals as draw_canvas, so the extent speaks of what will really be
        // drawn.
        if (!projected || !std::isfinite(projected->x) || !std::isfinite(projected->y))
            continue;
        // The projector's points are relative to the canvas, so the origin of its bounds is added
        // here as it is for the painted squares.
        QRectF box = signal_square(projected->x + projection.bounds.origin.x,
            projected->y + projection.bounds.origin.y, one_signal.radius, style);
        left = std::min(left, box.left()), top = std::min(top, box.top());
        right = std::max(right, box.right()), bottom = std::max(bottom, box.bottom());
    }
    if (!(left <= right) || !(top <= bottom))
        return std::nullopt;
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// Sorts a signal's colour into one of four palette colours; the first match wins, so the order
// counts. (0.2, 0.85, 0.95) is also mostly blue but stops at the first test, and (0.9, 0.75, 0.1)
// would pass the second test too. The result has no alpha byte.
uint32_t plain_signal_rgb(float r, float g, float b)
{
    if ((g > 0.8f && b > 0.8f) || (r > 0.55f && g > 0.7f && b < 0.25f))
        return palette::ACCENT;
    // Reached with a green of at most 0.7 when red is high and blue low: (0.9, 0.5, 0.1) ends
    // here.
    if (r > 0.8f && g > 0.4f && b < 0.25f)
        return palette::WARNING;
    // Both comparisons are strict, so a grey with equal channels falls through to the neutral
    // colour.
    if (b > g && b > r)
        return palette::ACCENT_BRIGHT;
    return NEUTRAL_SIGNAL;
}

/// Squares of one colour, painted in one call.
struct Batch {
    // Alpha is part of the key, so signals of one hue with different alphas land in different
    // batches.
    uint32_t rgba = 0;
    // Kept in the order added: blit_lit_layer compares a frame's squares with the last frame's by
    // their place in the batch.
    std::vector<QRectF> rects;
};

// A new colour goes to the end, so batches stand in the order their colours first appear.
// Overlapping translucent squares blend in that order in both ways of painting.
void add_to_batch(std::vector<Batch>& batches, uint32_t color, QRectF rect)
{
    // Signals of one frame share a handful of colours, so a linear search stays short.
    for (Batch& batch : batches)
        if (batch.rgba == color) {
            batch.rects.push_back(rect);
            return;
        }
    batches.push_back({ color, { rect } });
}

// Sets the brush but neither pen nor antialiasing: callers turn both off first, or the squares
// would get outlines and soft edges.
void fill_rects(QPainter& painter, uint32_t color, const std::vector<QRectF>& rects)
{
    if (rects.empty())
        return;
    painter.setBrush(rgba(color));
    painter.drawRects(rects.data(), int(rects.size()));
}

std::string optional_text(const std::optional<uint64_t>& value)
{
    return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

// to_chars without a precision writes the shortest text that reads back as the same double,
// whatever the locale, and that fits well within 32 characters.
std::string number_text(double value)
{
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string bool_text(bool value)
{
    return value ? "true" : "false";
}

// Puts a backslash before quotes and backslashes; other characters, line breaks among them, pass
// unchanged.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// The table is indexed by the enum's numeric value, so its order must follow state::AppState, and
// a state added there needs its name at the same place here.
std::string_view state_name(state::AppState state)
{
    static constexpr std::string_view NAMES[] = { "Booting", "Ready", "Active", "Paused", "Idle", "Error" };
    return NAMES[size_t(state)];
}

} // namespace

BrainCanvasStyle BrainCanvasStyle::stage()
{
    return STAGE_LOOK;
}

BrainCanvasStyle BrainCanvasStyle::human()
{
    return HUMAN_LOOK;
}

BrainCanvasStyle BrainCanvasStyle::ai()
{
    return AI_LOOK;
}

// One line of text with the fields in a fixed order; optional fields read Some(...) or None, so an
// absent value differs from a zero.
std::string RenderPaintEvidence::text() const
{
    return "RenderPaintEvidence { ready: " + bool_text(ready)
        + ", painted_signal_quads: " + std::to_string(painted_signal_quads)
        + ", applied_command_sequence: " + optional_text(applied_command_sequence) + ", run_state: "
        + (run_state ? "Some(" + std::string(state_name(*run_state)) + ")" : std::string("None"))
        + ", frame_generation: " + optional_text(frame_generation) + ", frame_sequence: "
        + optional_text(frame_sequence) + ", simulation_time_ms: " + optional_text(simulation_time_ms)
        + ", snapshot_ms: " + number_text(snapshot_ms) + ", draw_ms: " + number_text(draw_ms)
        + ", static_build_ms: " + number_text(static_build_ms) + ", cache_hit: " + bool_text(cache_hit)
        + ", native_window_visible: " + bool_text(native_window_visible) + ", native_window_non_iconic: "
        + bool_text(native_window_non_iconic) + ", native_window_active: " + bool_text(native_window_active)
        + ", render_error: " + (render_error ? "Some(" + quoted(*render_error) + ")" : std::string("None"))
        + " }";
}

// Takes a share of the fixture and projects nothing yet; the first snapshot call does that.
RenderCache::RenderCache(std::shared_ptr<const fixture::Fixture> fixture)
    : m_fixture(std::move(fixture))
{
}

// All or nothing: one sample that cannot be projected, or lands on a non-finite place, drops the
// whole axon. Painting and picking both go through here, so they agree on which axons exist.
std::optional<AxonPoints> project_axon(const fixture::Axon& axon, const camera::CameraProjector& projector)
{
    AxonPoints points;
    for (size_t i = 0; i < points.size(); ++i) {
        auto projected = projector.project(axon.points[i]);
        if (!projected || !std::isfinite(projected->x) || !std::isfinite(projected->y))
            return std::nullopt;
        points[i] = *projected;
    }
    return points;
}

// Covers samples a to b with quadratic curves, halving a span until its curve passes within
// FIT_TOLERANCE of every sample. Segments are appended at count, which the caller must zero first.
// A span of two intervals has just three samples, all on the curve, so halving ends there at the
// latest; a single interval becomes a line.
void fit_projected_span(const std::array<gui::Point, fixture::CURVE_SAMPLES>& p, size_t a, size_t b,
    std::array<SpanSegment, 8>& segments, size_t& count)
{
    auto append = [&](SpanSegment segment) {
        if (count < segments.size())
            segments[count++] = segment;
    };
    while (b - a >= 2) {
        size_t mid = a + (b - a) / 2;
        // Solves for the control point whose curve passes through the middle sample at t = 0.5.
        // For (0,0), (1,1), (2,0) it is (2,2) - (1,0) = (1,2), and half of that plus a quarter of
        // each end gives (1,1) again.
        gui::Point control = p[mid] * 2.0f - (p[a] + p[b]) * 0.5f;
        float deviation = 0;
        for (size_t i = a; i <= b; ++i) {
            // Samples are taken as evenly spaced in t. In a span with an odd number of intervals
            // the middle sample is off t = 0.5, so even that one can show a deviation.
            float t = float(i - a) / float(b - a), u = 1 - t;
            gui::Point on_curve = p[a] * (u * u) + control * (2 * t * u) + p[b] * (t * t);
            gui::Point off = p[i] - on_curve;
            deviation = std::max(deviation, std::hypot(off.x, off.y));
        }
        // The curve covers all that is left of the span, so nothing follows it.
        if (deviation <= FIT_TOLERANCE) {
            append({ SpanSegment::Kind::Quad, control, p[a], p[b], deviation });
            return;
        }
        // The left half is appended in full before the loop goes on with the right half from the
        // same sample. So segments come out in order, each starting where the one before ended,
        // which lets snapshot issue a single moveTo per axon.
        fit_projected_span(p, a, mid, segments, count);
        a = mid;
    }
    // Reached when a single interval is left, between two neighbouring samples.
    append({ SpanSegment::Kind::Line, {}, p[a], p[b], 0 });
}

// Returns the held projection when nothing it depends on has changed, else builds a new one and
// replaces it. The signals are passed through and play no part in the comparison, so frames that
// differ in their signals alone are hits. Older snapshots share ownership of their projection and
// stay valid after a rebuild.
Result<CanvasSnapshot> RenderCache::snapshot(gui::Bounds bounds, const camera::Camera& camera,
    camera::Viewport viewport, float scale, SignalList live_signals)
{
    auto started = Clock::now();
    const ProjectedStatic* cached = m_static.get();
    // Compared exactly, so the smallest change of camera or size rebuilds. The bounds count as
    // well, because paths and dots are stored with the origin already added.
    if (cached && cached->bounds == bounds && cached->camera == camera
        && cached->viewport.width == viewport.width && cached->viewport.height == viewport.height
        && cached->scale == scale)
        return CanvasSnapshot { m_static, std::move(live_signals), ms_since(started), 0, true };

    auto build_started = Clock::now();
    // The negated comparisons turn away zero and negative sizes, the finite checks NaN and
    // infinity. An error leaves the held projection and its pick geometry as they were.
    if (!std::isfinite(viewport.width) || !(viewport.width > 0) || !std::isfinite(viewport.height)
        || !(viewport.height > 0))
        return Error("static projection received an invalid viewport");

    auto built = std::make_shared<ProjectedStatic>();
    built->bounds = bounds;
    built->camera = camera;
    built->viewport = viewport;
    built->scale = scale;
    // Kept with the projection, so signals and picks are later projected with the very camera the
    // static geometry was built for.
    built->projector = camera::CameraProjector(camera, viewport);
    const camera::CameraProjector& projector = built->projector;
    float ox = bounds.origin.x, oy = bounds.origin.y;

    // One path per axon colour of the style, so that all the axons take at most four strokes.
    std::array<QPainterPath, 4> paths;
    std::array<gui::Point, fixture::CURVE_SAMPLES> screen;
    std::array<SpanSegment, 8> segments;
    const std::vector<fixture::Axon>& axons = m_fixture->axons;
    for (size_t i = 0; i < axons.size(); ++i) {
        auto projected = project_axon(axons[i], projector);
        if (!projected)
            continue;
        ++built->projected_axons;
        // Fitting works on the flat screen position; the depth is dropped here.
        for (size_t k = 0; k < screen.size(); ++k)
            screen[k] = { (*projected)[k].x, (*projected)[k].y };
        // The segment array is reused from axon to axon, and just its first count entries belong
        // to this one.
        size_t count = 0;
        fit_projected_span(screen, 0, fixture::CURVE_SAMPLES - 1, segments, count);
        // The index in the fixture picks the colour, not the count of visible axons, so an axon
        // keeps its colour when others drop out of the projection.
        QPainterPath& path = paths[i % 4];
        for (size_t s = 0; s < count; ++s) {
            const SpanSegment& segment = segments[s];
            // Later segments go on from the path's current point, which is where the previous one
            // ended.
            if (s == 0)
                path.moveTo(segment.from.x + ox, segment.from.y + oy);
            built->max_fit_error_px = std::max(built->max_fit_error_px, segment.deviation);
            ++(segment.kind == SpanSegment::Kind::Quad ? built->quadratic_segments : built->line_segments);
            if (segment.kind == SpanSegment::Kind::Quad)
                path.quadTo(
                    segment.control.x + ox, segment.control.y + oy, segment.to.x + ox, segment.to.y + oy);
            else
                path.lineTo(segment.to.x + ox, segment.to.y + oy);
        }
    }
    // A path no axon reached has no elements; its bucket stays empty and paint_static skips it.
    for (size_t b = 0; b < paths.size(); ++b)
        if (paths[b].elementCount() > 1)
            built->axon_buckets[b] = std::move(paths[b]);

    built->neuron_dots.reserve(m_fixture->neurons.size());
    for (const geometry::Vec3& neuron : m_fixture->neurons) {
        auto projected = projector.project(neuron);
        if (!projected)
            continue;
        float radius = dot_radius(projected->depth);
        built->neuron_dots.push_back(square(projected->x + ox, projected->y + oy, radius));
    }
    built->projected_neurons = built->neuron_dots.size();

    m_static = std::move(built);
    ++m_rebuilds;
    // Must go with the old projection: inspector_geometry checks just that the caller's projection
    // is the current one, and would hand out the old pick geometry for the new camera.
    m_pick.reset();
    double build_ms = ms_since(build_started);
    return CanvasSnapshot { m_static, std::move(live_signals), ms_since(started), build_ms, false };
}

// No value means nothing has been noted as painted yet, so no area can be told. Empty bounds mean
// that no pixel needs repainting. Otherwise the result joins the last painted reach with that of
// the next signals, in whole units and clipped to the canvas.
std::optional<gui::Bounds> RenderCache::signal_damage(
    const SignalList& next, const BrainCanvasStyle& style) const
{
    if (!m_static || !m_painted_canvas)
        return std::nullopt;
    // The old reach counts even when the next frame has no signals, since those squares have to be
    // wiped.
    std::optional<gui::Bounds> damage = m_signals_painted;
    if (next && !next->empty())
        if (std::optional<QRectF> reach = signals_extent(*m_static, *next, style)) {
            // The last reach was stored after its transform, so the new one gets the same
            // transform before the two are joined.
            gui::Bounds shown
                = m_painted_transform.apply(gui::Bounds { { float(reach->x()), float(reach->y()) },
                    { float(reach->width()), float(reach->height()) } });
            if (damage) {
                float x0 = std::min(damage->left(), shown.left()), y0 = std::min(damage->top(), shown.top());
                float x1 = std::max(damage->right(), shown.right()),
                      y1 = std::max(damage->bottom(), shown.bottom());
                damage = gui::Bounds { { x0, y0 }, { x1 - x0, y1 - y0 } };
            } else {
                damage = shown;
            }
        }
    if (!damage)
        return gui::Bounds {};
    // The squares' edges round to device pixels: a pixel more on every side, then whole pixels.
    float left = std::floor(damage->left() - 1), top = std::floor(damage->top() - 1);
    // A reach from 10.3 to 20.2 grows to 9.3 and 21.2, and then to whole units from 9 to 22.
    float right = std::ceil(damage->right() + 1), bottom = std::ceil(damage->bottom() + 1);
    // Signals may project outside the canvas; what lies there is cut off, and a reach wholly
    // outside leaves empty bounds.
    gui::Bounds whole
        = gui::Bounds { { left, top }, { right - left, bottom - top } }.intersect(*m_painted_canvas);
    if (whole.size.width <= 0 || whole.size.height <= 0)
        return gui::Bounds {};
    return whole;
}

// Reach and canvas come already transformed; the transform is kept to bring the next signals into
// the same space. No reach says that the frame drew no signals, which is different from never
// having painted.
void RenderCache::note_signals_painted(
    std::optional<gui::Bounds> reach, gui::Bounds canvas, gui::Transform transform)
{
    m_signals_painted = reach;
    m_painted_canvas = canvas;
    m_painted_transform = transform;
}

// Builds the pick geometry on demand and keeps it for the current projection. A caller holding an
// older projection gets a fresh one built for it, and the kept one stays untouched.
std::shared_ptr<const inspector::BrainPickGeometry> RenderCache::inspector_geometry(
    const std::shared_ptr<const ProjectedStatic>& projection)
{
    if (m_pick && projection == m_static)
        return m_pick;
    auto geometry = std::make_shared<inspector::BrainPickGeometry>();
    const camera::CameraProjector& projector = projection->projector;
    for (size_t i = 0; i < m_fixture->neurons.size(); ++i) {
        const geometry::Vec3& world = m_fixture->neurons[i];
        auto projected = projector.project(world);
        if (!projected)
            continue;
        // The index is the neuron's place in the fixture, so it stays right where skipped neurons
        // leave gaps. Positions are relative to the canvas, unlike the painted dots, and the
        // bounds are handed over separately below.
        geometry->neurons.push_back({ i, { projected->x, projected->y }, { world.x, world.y, world.z },
            projected->depth, dot_radius(projected->depth) });
    }
    for (size_t i = 0; i < m_fixture->axons.size(); ++i) {
        const fixture::Axon& axon = m_fixture->axons[i];
        if (auto points = project_axon(axon, projector))
            geometry->axons.push_back({ i, axon.from, axon.to, *points });
    }
    const gui::Bounds& b = projection->bounds;
    geometry->bounds = { b.origin.x, b.origin.y, b.size.width, b.size.height };
    geometry->camera = projection->camera;
    geometry->viewport = projection->viewport;
    geometry->scale = projection->scale;
    // Keeping the geometry of an older projection here would let a later call for the current one
    // return it.
    if (projection == m_static)
        m_pick = geometry;
    return geometry;
}

// Four filled bars, wholly inside the rectangle, so neither pen nor brush matters. They overlap in
// the corners, where a translucent colour would blend twice.
void paint_outline(QPainter& painter, QRectF r, uint32_t color)
{
    constexpr qreal T = 1.5;
    QColor c = rgba(color);
    painter.fillRect(QRectF(r.x(), r.y(), r.width(), T), c);
    painter.fillRect(QRectF(r.x(), r.y() + r.height() - T, r.width(), T), c);
    painter.fillRect(QRectF(r.x(), r.y(), T, r.height()), c);
    painter.fillRect(QRectF(r.x() + r.width() - T, r.y(), T, r.height()), c);
}

namespace {

/// The static part of a frame: background, axons and neurons.
void paint_static(
    QPainter& painter, gui::Bounds bounds, const ProjectedStatic& projection, const BrainCanvasStyle& style)
{
    float ox = bounds.origin.x, oy = bounds.origin.y;
    // For the axon strokes; it goes off again before the neurons.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRectF(ox, oy, bounds.size.width, bounds.size.height), rgba(style.background));

    // drawPath also fills with the current brush, which would close the open axon curves into
    // blobs.
    painter.setBrush(Qt::NoBrush);
    // Qt strokes lines up to one device pixel wide with its fast hairline rasteriser and anything wider
    // with the general stroker, which costs a hundred times more on these paths. Above a device pixel the
    // axons are drawn one device pixel wide with their opacity raised by the width they lose.
    const QTransform& device = painter.deviceTransform();
    // The length of a unit step along x once it reaches the device, which stays right under a
    // rotation too.
    float device_width = AXON_STROKE * float(std::hypot(device.m11(), device.m12()));
    for (size_t b = 0; b < projection.axon_buckets.size(); ++b)
        if (const auto& path = projection.axon_buckets[b]) {
            QColor color = rgba(style.axon_colors[b]);
            QPen pen(color, AXON_STROKE, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            if (device_width > 1) {
                // At a scale of 2 the width is 1.3, so an alpha of 184 becomes 239; at a scale of
                // 3 the factor of 1.95 would give 359 and is held at 255.
                color.setAlpha(std::min(255, int(std::lround(color.alpha() * device_width))));
                pen = QPen(color, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
                // A cosmetic pen ignores the transform, so the width of 1 means one device pixel
                // at any scale.
                pen.setCosmetic(true);
            }
            painter.setPen(pen);
            painter.drawPath(*path);
        }

    // Squares of whole pixels look the same antialiased or not; skipping it keeps the fill cheap.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    // At a scale of exactly 1 the stored dots are drawn as they are, without a copy.
    if (style.neuron_scale == 1.0f) {
        fill_rects(painter, style.neuron_color, projection.neuron_dots);
    } else {
        std::vector<QRectF> scaled;
        scaled.reserve(projection.neuron_dots.size());
        for (const QRectF& dot : projection.neuron_dots) {
            QPointF c = dot.center();
            // Scaled about the dot's centre: a dot 3.6 wide at a scale of 0.7 gets a half side of
            // 1.26.
            scaled.push_back(square(float(c.x()), float(c.y()), float(dot.width()) * style.neuron_scale / 2));
        }
        fill_rects(painter, style.neuron_color, scaled);
    }
}

// What draw_canvas does about the static part: Unfit paints it directly, Empty has no device
// pixels to paint, and Kept means that projection.layer is filled and fits this painter.
enum class Layer { Unfit, Empty, Kept };

/// The kept static layer, painted first when the device transform or the style changed; Unfit when the
/// transform is not a plain scale and move, which a layer cannot stand for.
Layer kept_layer(
    QPainter& painter, gui::Bounds bounds, const ProjectedStatic& projection, const BrainCanvasStyle& style)
{
    const QTransform device = painter.deviceTransform();
    // Rotations, shears and perspective rank above TxScale, and non-positive scales mirror or
    // collapse. The background must be opaque because the layer's image has no alpha to let
    // anything below show through.
    if (device.type() > QTransform::TxScale || device.m11() <= 0 || device.m22() <= 0
        || (style.background & 0xFF) != 0xFF)
        return Layer::Unfit;
    QRectF area
        = device.mapRect(QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height));
    // Rounded outwards to take in pixels the canvas covers in part: from 10.4 to 20.2 the layer
    // starts at 10 and is 11 pixels wide. blit_layer clips the surplus.
    QPoint origin(int(std::floor(area.left())), int(std::floor(area.top())));
    QSize size(int(std::ceil(area.right())) - origin.x(), int(std::ceil(area.bottom())) - origin.y());
    if (size.isEmpty())
        return Layer::Empty;
    // The layer lives in the projection itself, so a rebuilt projection starts without one and no
    // check against its geometry is needed here.
    auto& layer = projection.layer;
    if (!layer || layer->device != device || layer->style != style || layer->image.size() != size) {
        // An opaque image without alpha: the blit is a copy, not a blend.
        QImage image(size, QImage::Format_RGB32);
        QPainter into(&image);
        // Qt applies the left factor first: points go to device pixels and then move by minus the
        // origin, which puts the layer's first pixel at image position 0, 0.
        into.setTransform(device * QTransform::fromTranslate(-origin.x(), -origin.y()));
        paint_static(into, bounds, projection, style);
        // The painter has to let go of the image before it is moved into the layer.
        into.end();
        // Replacing the whole layer also drops the lit copy and its list of squares, which were
        // made over the old pixels.
        layer = StaticLayer { std::move(image), origin, device, style, {} };
    }
    return Layer::Kept;
}

/// Copies `part` of `image` (device pixels from the layer's origin on) onto the canvas, one to one.
void blit_layer(
    QPainter& painter, gui::Bounds bounds, const StaticLayer& layer, const QImage& image, const QRect& part)
{
    painter.save();
    // Set while the painter still has the canvas's own transform, and needed because the image was
    // rounded outwards and may reach past the bounds.
    painter.setClipRect(
        QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height), Qt::IntersectClip);
    // The inverse of the layer's device transform cancels the painter's own, which is the same,
    // and leaves the move to the layer's origin. Image pixels thus land on device pixels without
    // resampling.
    painter.setWorldTransform(QTransform::fromTranslate(layer.device_origin.x(), layer.device_origin.y())
        * layer.device.inverted() * painter.worldTransform());
    painter.drawImage(QPointF(part.topLeft()), image, QRectF(part));
    painter.restore();
}

void blit_layer(QPainter& painter, gui::Bounds bounds, const StaticLayer& layer)
{
    blit_layer(painter, bounds, layer, layer.image, layer.image.rect());
}

// Shared by every canvas; when false, blit_lit_layer declines and the painter fills the squares.
bool blending_into_layer = true;

/// A colour premultiplied exactly as the raster engine stores a solid brush (through 16 bits a channel,
/// which now and then rounds apart from an 8-bit product): asked of the engine once per colour.
uint32_t engine_premultiplied(uint32_t color_rgba)
{
    thread_local std::vector<std::pair<uint32_t, uint32_t>> known;
    for (const auto& [color, premultiplied] : known)
        if (color == color_rgba)
            return premultiplied;
    QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels until it is filled.
    one.fill(0);
    {
        QPainter into(&one);
        // Source mode writes the colour as it is instead of blending it over what the pixel holds.
        into.setCompositionMode(QPainter::CompositionMode_Source);
        into.fillRect(QRect(0, 0, 1, 1), rgba(color_rgba));
    }
    uint32_t premultiplied = reinterpret_cast<const uint32_t*>(one.constScanLine(0))[0];
    if (known.size() >= 64) // a frame's signals share a handful of colours
        known.clear();
    known.push_back({ color_rgba, premultiplied });
    return premultiplied;
}

/// Where the lit copy's pixels are: a row's last few pixels go a whole vector at a time, reading and
/// writing back unchanged what lies past them, as long as that stays inside the buffer.
struct Pixels {
    uint32_t* first;
    // One past the last pixel of the buffer; the tail code measures against it before it touches a
    // whole vector.
    const uint32_t* end;
    qsizetype row; // pixels from one row to the next
};

/// The raster engine's solid source-over fill of `square`: colour + pixel × keep / 255 per channel.
/// No channel passes 255, the colour being premultiplied (its channels are at most its alpha).
void blend_square_sse2(const Pixels& at, const QRect& square, uint32_t color, uint32_t keep)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i factor = _mm_set1_epi16(short(keep));
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i add = _mm_set1_epi32(int(color));
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    // Division by 255 with rounding in 16 bits. The largest sum, 65025 + 254 + 128, still fits. A
    // channel of 200 with a keep of 127 is 25400, then 25627 with the two additions, and the shift
    // gives 100. The loops for leftover pixels use gui::byte_mul, which has to round alike or edge
    // columns would differ.
    auto scale = [&](__m128i wide) {
        wide = _mm_mullo_epi16(wide, factor);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(wide, _mm_srli_epi16(wide, 8)), half), 8);
    };
    auto blend = [&](__m128i d) {
        return _mm_add_epi8(
            _mm_packus_epi16(scale(_mm_unpacklo_epi8(d, zero)), scale(_mm_unpackhi_epi8(d, zero))), add);
    };
    // QRect's bottom is inclusive, hence the <=. The square must already be in the layer's own
    // pixels and inside it.
    for (int y = square.top(); y <= square.bottom(); ++y) {
        uint32_t* p = at.first + y * at.row + square.left();
        int n = square.width();
        for (; n >= 4; n -= 4, p += 4)
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(p), blend(_mm_loadu_si128(reinterpret_cast<__m128i*>(p))));
        if (n == 0)
            continue;
        // At the end of the buffer a whole vector may not fit, and the last pixels then go one by
        // one.
        if (at.end - p >= 4) {
            __m128i d = _mm_loadu_si128(reinterpret_cast<__m128i*>(p));
            // Lanes whose index is below n are set: with three pixels left, lanes 0 to 2 take the
            // blend and lane 3 is written back as read.
            __m128i mask = _mm_cmpgt_epi32(_mm_set1_epi32(n), lanes);
            __m128i mixed = _mm_or_si128(_mm_and_si128(mask, blend(d)), _mm_andnot_si128(mask, d));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), mixed);
        } else {
            for (int i = 0; i < n; ++i)
                p[i] = color + gui::byte_mul(p[i], keep);
        }
    }
}

// The attribute lets AVX2 code compile in a build that does not enable it everywhere. Such
// functions may run after a check of the processor only, which blit_lit_layer does.
#define ORVILAN_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Eight pixels of the same rounded arithmetic as the SSE2 version. The two must give equal
// results, since which one runs depends on the processor.
ORVILAN_AVX2 __m256i blend8(__m256i d, __m256i factor, __m256i add)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi16(0x80);
    __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), factor);
    __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), factor);
    lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), half), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), half), 8);
    // Unpacking and packing both work within each 128-bit half, so the pixels come back in order.
    return _mm256_add_epi8(_mm256_packus_epi16(lo, hi), add);
}

#undef ORVILAN_AVX2

/// The same, eight pixels at a time.
__attribute__((target("avx2"))) void blend_square_avx2(
    const Pixels& at, const QRect& square, uint32_t color, uint32_t keep)
{
    const __m256i factor = _mm256_set1_epi16(short(keep));
    const __m256i add = _mm256_set1_epi32(int(color));
    // A width of 13 splits into 8 whole pixels and a tail of 5, for which the mask selects lanes 0
    // to 4.
    const int whole = square.width() & ~7, tail = square.width() & 7;
    const __m256i mask
        = _mm256_cmpgt_epi32(_mm256_set1_epi32(tail), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    uint32_t* start = at.first + square.top() * at.row + square.left();
    // The last row's tail reaches furthest: where a whole vector fits there, it fits in every row.
    const bool fits = at.end - (start + (square.height() - 1) * at.row + whole) >= 8;
    for (int y = square.top(); y <= square.bottom(); ++y, start += at.row) {
        uint32_t* p = start;
        for (int i = 0; i < whole; i += 8, p += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                blend8(_mm256_loadu_si256(reinterpret_cast<__m256i*>(p)), factor, add));
        if (tail == 0)
            continue;
        if (fits) {
            __m256i d = _mm256_loadu_si256(reinterpret_cast<__m256i*>(p));
            // blendv chooses byte by byte on the top bit; the comparison set whole lanes, so whole
            // pixels are taken or left.
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(d, blend8(d, factor, add), mask));
        } else {
            for (int i = 0; i < tail; ++i)
                p[i] = color + gui::byte_mul(p[i], keep);
        }
    }
}

/// A square as the raster engine fills it without antialiasing under a scale and move: the mapped
/// rectangle's edges rounded to the nearest device pixel edge. The mapping is the transform's own for a
/// move or a positive scale (thousands of squares a frame: a call each costs more than the arithmetic).
QRect device_square(const QTransform& device, const QRectF& square)
{
    double x, y, w, h;
    if (device.type() <= QTransform::TxTranslate) {
        x = square.x() + device.dx(), y = square.y() + device.dy(), w = square.width(), h = square.height();
    } else if (device.type() == QTransform::TxScale && device.m11() > 0 && device.m22() > 0) {
        x = device.m11() * square.x() + device.dx(), y = device.m22() * square.y() + device.dy();
        w = device.m11() * square.width(), h = device.m22() * square.height();
    } else {
        // Under a rotation or a mirroring scale, mapRect gives the upright box around the mapped
        // square.
        QRectF mapped = device.mapRect(square);
        x = mapped.x(), y = mapped.y(), w = mapped.width(), h = mapped.height();
    }
    // As QRectF::normalized.
    if (w < 0)
        x += w, w = -w;
    if (h < 0)
        y += h, h = -h;
    // Both edges are rounded rather than the width, so squares sharing an edge neither overlap nor
    // leave a gap. The -1 is for QRect's inclusive corner: from 8.2 with a width of 3.6 the pixels
    // are 8 to 11. A square from 8.6 to 9.1 covers no pixel and comes out empty.
    return QRect(QPoint(qRound(x), qRound(y)), QPoint(qRound(x + w) - 1, qRound(y + h) - 1));
}

/// Blends the halos and then the cores into a copy of the kept layer, as the painter would fill them
/// over it, and blits the copy over the layer. A lit brain is thousands of small squares, each a dozen
/// deep over every lit pixel: the engine's set-up per square and per row cost several times the blending
/// itself. The copy stays lit between frames, and a frame redoes only where its squares differ from the
/// last one's (most frames drop a few signals, or none). Only where the squares cover their reach twice over
/// at least (else copying the reach costs more than the engine's fills), every square lies wholly inside the
/// device pixels the canvas shows, and nothing (opacity, composition) changes how a fill lands; false, with
/// nothing painted, otherwise.
bool blit_lit_layer(QPainter& painter, gui::Bounds bounds, const StaticLayer& layer,
    const std::vector<Batch>& halos, const std::vector<Batch>& cores)
{
    // The copy holds pixels already blended for plain source-over at full opacity and for this one
    // device transform; with anything else a blit would look different from the fills.
    if (!blending_into_layer || painter.opacity() != 1.0
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || painter.deviceTransform() != layer.device)
        return false;
    // First a rough look in window units, which costs little where the squares are few and small.
    qreal left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    double rough_covered = 0;
    for (const auto* batches : { &halos, &cores })
        for (const Batch& batch : *batches)
            for (const QRectF& rect : batch.rects) {
                if (rect.width() <= 0 || rect.height() <= 0)
                    continue;
                left = std::min(left, rect.left()), top = std::min(top, rect.top());
                right = std::max(right, rect.right()), bottom = std::max(bottom, rect.bottom());
                rough_covered += rect.width() * rect.height();
            }
    // Also leaves when there are no squares. The limit of 1.5 is below the exact one of 2 further
    // down, because rounding to whole pixels can still raise the cover.
    if (!(left < right) || rough_covered < 1.5 * (right - left) * (bottom - top))
        return false;
    QRectF area = layer.device.mapRect(
        QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height));
    // Pixels wholly inside the canvas: however the clip rounds its edges, these are shown.
    QRect shown(QPoint(int(std::ceil(area.left())), int(std::ceil(area.top()))),
        QPoint(int(std::floor(area.right())) - 1, int(std::floor(area.bottom())) - 1));
    // The squares in the order they blend, as this frame wants them in the lit copy.
    thread_local std::vector<LitSquare> wanted;
    // How many of the squares in wanted come from each batch that gave some; each_changed needs
    // this to line up two frames batch by batch.
    thread_local std::vector<size_t> wanted_batches;
    // Both lists are reused from call to call, and after the swap at the end they hold an earlier
    // frame's squares.
    wanted.clear();
    wanted_batches.clear();
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN; // the reach, inclusive
    qint64 covered = 0;
    const QPoint origin = layer.device_origin;
    for (const auto* batches : { &halos, &cores })
        for (const Batch& batch : *batches) {
            const uint32_t color = engine_premultiplied(batch.rgba);
            // A square with zero alpha adds nothing to a pixel. It counts towards reach and cover
            // but is not blended.
            const bool shows = (batch.rgba & 0xFF) != 0;
            const size_t before = wanted.size();
            for (const QRectF& rect : batch.rects) {
                const QRect square = device_square(layer.device, rect);
                if (square.isEmpty())
                    continue;
                // Nothing is painted up to here, so giving up leaves the caller free to draw the
                // usual way.
                if (square.left() < shown.left() || square.top() < shown.top()
                    || square.right() > shown.right() || square.bottom() > shown.bottom())
                    return false;
                x0 = std::min(x0, square.left()), y0 = std::min(y0, square.top());
                x1 = std::max(x1, square.right()), y1 = std::max(y1, square.bottom());
                covered += qint64(square.width()) * square.height();
                // Stored relative to the layer's first pixel, which is how the lit copy is
                // addressed.
                if (shows)
                    wanted.push_back({ square.translated(-origin), color });
            }
            if (wanted.size() > before)
                wanted_batches.push_back(wanted.size() - before);
        }
    // In exact pixels now: a reach of 10 by 10 needs squares adding up to at least 200 pixels.
    if (x0 > x1 || covered < 2 * qint64(x1 - x0 + 1) * (y1 - y0 + 1))
        return false;
    StaticLayer& held = const_cast<StaticLayer&>(layer);
    QImage& lit = held.lit;
    // A first use, or a layer just replaced. The fresh copy shows no squares, so the lists that
    // describe it are emptied with it.
    if (lit.size() != layer.image.size() || lit.format() != layer.image.format()) {
        lit = layer.image.copy();
        held.lit_squares.clear();
        held.lit_batches.clear();
    }
    std::vector<LitSquare>& held_squares = held.lit_squares;
    // With the same squares in the same batches the lit copy is already right and goes straight to
    // the blit.
    if (wanted != held_squares || wanted_batches != held.lit_batches) {
        // Counted in pixels of four bytes; a row's stride may be longer than the image is wide.
        const qsizetype row = lit.bytesPerLine() / 4;
        auto* first = reinterpret_cast<uint32_t*>(lit.bits());
        const auto* kept = reinterpret_cast<const uint32_t*>(layer.image.constBits());
        const Pixels at { first, first + row * lit.height(), row };
        static const bool wide = __builtin_cpu_supports("avx2");
        // What a pixel keeps is 255 minus the colour's alpha: an alpha of 77 keeps 178 parts of
        // 255.
        auto blend = [&](const QRect& part, uint32_t color) {
            if (wide)
                blend_square_avx2(at, part, color, 255 - (color >> 24));
            else
                blend_square_sse2(at, part, color, 255 - (color >> 24));
        };
        // Both columns are inclusive. Brings back the unlit pixels of the static layer.
        auto restore = [&](int y, int from, int to) {
            std::memcpy(first + y * row + from, kept + y * row + from, size_t(to - from + 1) * 4);
        };
        // Batches blend one after another, and the squares of a batch in their order: a pixel that no
        // changed square touches (one apart from the square at its place in its batch, last frame or
        // this) keeps its squares in the same order, and its lit value stands.
        auto each_changed = [&](auto&& visit) {
            // Walks both frames' batches side by side. If a batch of three loses its last square,
            // just that one is visited; if it loses its first, the later ones shift and are
            // visited too, which costs time but stays correct.
            const size_t batches = std::max(wanted_batches.size(), held.lit_batches.size());
            size_t was = 0, is = 0;
            for (size_t b = 0; b < batches; ++b) {
                const size_t had = b < held.lit_batches.size() ? held.lit_batches[b] : 0;
                const size_t has = b < wanted_batches.size() ? wanted_batches[b] : 0;
                for (size_t j = 0; j < std::max(had, has); ++j) {
                    if (j < had && j < has && held_squares[was + j] == wanted[is + j])
                        continue;
                    // The old place has to be cleared and the new one lit, so a square that moved
                    // is visited twice.
                    if (j < had)
                        visit(held_squares[was + j].square);
                    if (j < has)
                        visit(wanted[is + j].square);
                }
                was += had, is += has;
            }
        };
        size_t changed = 0;
        int changed_x0 = INT_MAX, changed_y0 = INT_MAX, changed_x1 = INT_MIN, changed_y1 = INT_MIN;
        each_changed([&](const QRect& r) {
            ++changed;
            changed_x0 = std::min(changed_x0, r.left()), changed_y0 = std::min(changed_y0, r.top());
            changed_x1 = std::max(changed_x1, r.right()), changed_y1 = std::max(changed_y1, r.bottom());
        });
        // The count is of visits: with 1000 squares wanted, 250 visits take this way. Below four
        // wanted squares the limit is 0 and the box is always redone.
        if (changed >= wanted.size() / 4) {
            // A new light (new signals, a new alpha): the box around the changed squares is redone whole.
            for (int y = changed_y0; y <= changed_y1; ++y)
                restore(y, changed_x0, changed_x1);
            // Every wanted square is gone through, changed or not: the restored pixels lost all
            // their light and need each square over them again, in the original order.
            for (const LitSquare& lit_square : wanted) {
                const QRect& sq = lit_square.square;
                const QRect part(QPoint(std::max(sq.left(), changed_x0), std::max(sq.top(), changed_y0)),
                    QPoint(std::min(sq.right(), changed_x1), std::min(sq.bottom(), changed_y1)));
                if (!part.isEmpty())
                    blend(part, lit_square.color);
            }
        } else {
            // A few squares gone or changed: each row is redone over the span they touch in it.
            thread_local std::vector<std::pair<int, int>> spans;
            // One span for each row of the layer; a start greater than the end marks a row no
            // changed square touches.
            spans.assign(size_t(lit.height()), { INT_MAX, INT_MIN });
            // Two changed squares far apart in one row join into a single span, and the pixels
            // between them are redone as well.
            auto mark = [&](const QRect& square) {
                for (int y = square.top(); y <= square.bottom(); ++y) {
                    auto& [from, to] = spans[size_t(y)];
                    from = std::min(from, square.left()), to = std::max(to, square.right());
                }
            };
            each_changed(mark);
            // All rows are restored before any blending, since a later restore would wipe squares
            // already blended.
            for (int y = changed_y0; y <= changed_y1; ++y)
                if (auto [from, to] = spans[size_t(y)]; from <= to)
                    restore(y, from, to);
            for (const LitSquare& lit_square : wanted) {
                const QRect& square = lit_square.square;
                if (square.bottom() < changed_y0 || square.top() > changed_y1 || square.right() < changed_x0
                    || square.left() > changed_x1)
                    continue;
                // Runs of rows with one span go as one rectangle.
                for (int y = square.top(); y <= square.bottom();) {
                    // A copy, so clipping it to this square below leaves the stored span whole for
                    // the squares that follow.
                    auto [from, to] = spans[size_t(y)];
                    int last = y;
                    // Compares the stored spans, not the clipped ones. For an untouched row the
                    // empty span stays empty after clipping, and nothing is blended.
                    while (last < square.bottom() && spans[size_t(last + 1)] == spans[size_t(y)])
                        ++last;
                    from = std::max(from, square.left()), to = std::min(to, square.right());
                    if (from <= to)
                        blend(QRect(QPoint(from, y), QPoint(to, last)), lit_square.color);
                    y = last + 1;
                }
            }
        }
        // After the redo the wanted squares are what the lit copy shows. Swapping records that and
        // keeps the old storage for the next call.
        held_squares.swap(wanted);
        held.lit_batches.swap(wanted_batches);
    }
    blit_layer(painter, bounds, layer, lit, lit.rect());
    return true;
}

} // namespace

// Takes effect from the next draw on, for every canvas.
void blend_signals_into_layer(bool on)
{
    blending_into_layer = on;
}

// Gathers the signals into batches of colour first, because the choice between the lit copy and
// the painter's own fills needs all of them. The static part, baseline and outline go around that.
// The returned reach covers every drawn signal, also beyond the bounds, in the coordinates of
// those bounds.
DrawResult draw_canvas(QPainter& painter, gui::Bounds bounds, const CanvasSnapshot& snapshot,
    const std::optional<inspector::InspectTarget>& target, const BrainCanvasStyle& style)
{
    auto started = Clock::now();
    const ProjectedStatic& projection = *snapshot.static_projection;
    float ox = bounds.origin.x, oy = bounds.origin.y;
    painter.save();
    Layer layer = kept_layer(painter, bounds, projection, style);
    uint64_t painted = 0;
    std::vector<Batch> halos, cores;
    qreal reach_left = INFINITY, reach_top = INFINITY, reach_right = -INFINITY, reach_bottom = -INFINITY;
    const camera::CameraProjector& projector = projection.projector;
    const std::vector<fixture::SignalVisual> none;
    const std::vector<fixture::SignalVisual>& live_signals
        = snapshot.live_signals ? *snapshot.live_signals : none;
    for (const fixture::SignalVisual& one_signal : live_signals) {
        auto projected = projector.project(one_signal.position);
        if (!projected || !std::isfinite(projected->x) || !std::isfinite(projected->y))
            continue;
        float cx = projected->x + ox, cy = projected->y + oy;
        QRectF box = signal_square(cx, cy, one_signal.radius, style);
        reach_left = std::min(reach_left, box.left()), reach_top = std::min(reach_top, box.top());
        reach_right = std::max(reach_right, box.right()), reach_bottom = std::max(reach_bottom, box.bottom());
        auto [r, g, b, a] = one_signal.color;
        if (!style.signal_glow) {
            // The fraction is cut off, so an alpha of 0.5 becomes 127.
            uint32_t alpha = uint32_t(std::clamp(a, 0.0f, 1.0f) * 255.0f);
            add_to_batch(cores, plain_signal_rgb(r, g, b) << 8 | alpha, square(cx, cy, one_signal.radius));
        } else {
            // The strongest channel sets the brightness of the halo; the hue comes from the style,
            // not from the signal.
            float brightness = std::clamp(std::max({ r, g, b }), 0.0f, 1.0f);
            float alpha = std::clamp(a, 0.0f, 1.0f);
            // At least half a unit to each side, so a tiny signal still has a core one unit wide.
            float core = std::max(style.signal_scale * one_signal.radius, 0.5f);
            float halo = 2.6f * core;
            // With a strength of 0.3, full brightness and an alpha of 0.5 this is 38, while the
            // core below gets 128. Brightness dims the halo alone.
            uint32_t halo_alpha = uint32_t(nearest_byte(style.glow_strength * brightness * alpha));
            add_to_batch(halos, style.glow_rgb << 8 | halo_alpha, square(cx, cy, halo));
            add_to_batch(cores, style.glow_rgb << 8 | uint32_t(nearest_byte(alpha)), square(cx, cy, core));
        }
        if (painted < UINT64_MAX)
            ++painted;
    }
    // projection.layer may be read just when the result is Kept, which the order of the tests
    // ensures. A true result means that static part and signals are both on the canvas, so the
    // whole block is skipped.
    if (layer != Layer::Kept || !blit_lit_layer(painter, bounds, *projection.layer, halos, cores)) {
        if (layer == Layer::Kept)
            blit_layer(painter, bounds, *projection.layer);
        else if (layer == Layer::Unfit)
            paint_static(painter, bounds, projection, style);
        // Set after the static part, which may have been painted directly and changed hints and
        // pen.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        // Halos go under every core, so a batch per colour keeps the look of painting them one by one.
        for (const Batch& batch : halos)
            fill_rects(painter, batch.rgba, batch.rects);
        for (const Batch& batch : cores)
            fill_rects(painter, batch.rgba, batch.rects);
    }
    // Repeated because the lit copy's way skips the settings above.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);

    // One unit high with one unit left below it: on a canvas 100 high it runs from 98 to 99.
    if (style.baseline)
        painter.fillRect(
            QRectF(ox, oy + bounds.size.height - 2, projection.viewport.width, 1), rgba(BASELINE_COLOR));

    if (target) {
        std::optional<QRectF> outline;
        // Neuron, axon and signal targets hold positions relative to the canvas, so the origin is
        // added. The bounds of a canvas target are used as they stand.
        if (auto* neuron = std::get_if<inspector::NeuronTarget>(&*target))
            outline = square(
                neuron->screen_position[0] + ox, neuron->screen_position[1] + oy, neuron->radius + 4);
        else if (auto* axon = std::get_if<inspector::AxonTarget>(&*target))
            outline = square(axon->closest_screen_position[0] + ox, axon->closest_screen_position[1] + oy, 5);
        else if (auto* one_signal = std::get_if<inspector::SignalTarget>(&*target))
            outline = square(one_signal->screen_position[0] + ox, one_signal->screen_position[1] + oy,
                one_signal->radius + 4);
        else if (auto* canvas = std::get_if<inspector::BrainCanvasTarget>(&*target))
            outline = QRectF(canvas->bounds.x, canvas->bounds.y, canvas->bounds.width, canvas->bounds.height);
        if (outline)
            paint_outline(painter, *outline, OUTLINE_COLOR);
    }
    painter.restore();
    std::optional<QRectF> reach;
    if (reach_left <= reach_right && reach_top <= reach_bottom)
        reach = QRectF(QPointF(reach_left, reach_top), QPointF(reach_right, reach_bottom));
    return { painted, ms_since(started), reach };
}

// Finds the zoom at which a box of 1.1 by 0.86 units at the camera's distance fills at most 80% of
// either side. For 1100 by 860 both sides allow 800 pixels a unit; a 90 degree field of view at
// distance 1 gives 430, so the zoom is 1.86. The camera's own zoom is not read, and width and
// height must be positive.
float fitted_zoom(const camera::Camera& camera, camera::Viewport viewport)
{
    float w = viewport.width, h = viewport.height;
    float focal = h / (2.0f * std::tan(camera.fov_y_degrees * 0.017453292f / 2.0f));
    float fitted = std::min(0.8f * w / 1.1f, 0.8f * h / 0.86f) / (focal / camera.distance);
    return std::clamp(fitted, 0.35f, 2.4f);
}

// Reduces a target to its kind and index, so two picks of the same axon at different points
// compare equal.
PaintTarget paint_target(const std::optional<inspector::InspectTarget>& target)
{
    if (!target)
        return {};
    if (auto* neuron = std::get_if<inspector::NeuronTarget>(&*target))
        return { PaintTarget::Kind::Neuron, neuron->index };
    if (auto* axon = std::get_if<inspector::AxonTarget>(&*target))
        return { PaintTarget::Kind::Axon, axon->index };
    if (auto* one_signal = std::get_if<inspector::SignalTarget>(&*target))
        return { PaintTarget::Kind::Signal, one_signal->active_index };
    if (std::holds_alternative<inspector::BrainCanvasTarget>(*target))
        return { PaintTarget::Kind::Canvas, 0 };
    return {};
}

namespace {

uint32_t to_u32_rounded(float value)
{
    // Written as a negation so that NaN gives 0 too, as negative values do, before the conversion
    // to an unsigned number.
    if (!(value > 0))
        return 0;
    return uint32_t(std::lround(value));
}

// Handed from prepaint to paint; a failed snapshot travels along as an error for paint to report.
struct Prepared {
    Result<CanvasSnapshot> snapshot;
    bool opaque = false; // every pixel of the canvas is painted over
};

} // namespace

gui::Canvas brain_canvas_styled(BrainCanvasInputs in)
{
    // Both callbacks share one object, so what the live callback changes in prepaint is what paint
    // then sees.
    auto shared = std::make_shared<BrainCanvasInputs>(std::move(in));
    auto prepaint = [shared](gui::Bounds bounds, gui::Window& window, gui::App&) -> Prepared {
        BrainCanvasInputs& inputs = *shared;
        // Comes before any input is read, so the frame is built from what it leaves there.
        if (inputs.live)
            inputs.live(inputs);
        // A canvas of no size would fail the snapshot's check; at least one unit a side avoids
        // that.
        camera::Viewport viewport { std::max(bounds.size.width, 1.0f), std::max(bounds.size.height, 1.0f) };
        float scale = window.scale_factor() * window.current_scale();
        // A copy, so the fitted zoom never overwrites the caller's camera.
        camera::Camera camera = inputs.camera;
        if (inputs.style.fit_zoom && viewport.width > 0 && viewport.height > 0)
            camera.zoom = fitted_zoom(camera, viewport);
        Prepared prepared { inputs.cache->snapshot(bounds, camera, viewport, scale, inputs.live_signals) };
        // An opaque background on whole device pixels: every pixel of the canvas is painted over. Off them,
        // every pixel wholly inside it is, and so is any pixel that meets the canvas a device pixel in.
        auto whole
            = [scale](float value) { return std::abs(value * scale - std::round(value * scale)) < 1e-3f; };
        if (prepared.snapshot && (inputs.style.background & 0xFF) == 0xFF) {
            prepared.opaque = whole(bounds.origin.x) && whole(bounds.origin.y) && whole(bounds.size.width)
                && whole(bounds.size.height);
            // One device pixel in canvas units. At a scale of 2 that is 0.5, so bounds off the
            // pixel grid declare an area half a unit smaller on every side.
            const float pixel = 1 / scale;
            if (prepared.opaque)
                window.cover(bounds);
            else if (bounds.size.width > 2 * pixel && bounds.size.height > 2 * pixel)
                window.cover({ { bounds.origin.x + pixel, bounds.origin.y + pixel },
                    { bounds.size.width - 2 * pixel, bounds.size.height - 2 * pixel } });
        }
        // The geometry is prepared just while picking is on. Geometry and signals are left
        // together, so the pointer listener tests both from the same frame.
        if (inputs.inspector && inputs.inspector->picking && prepared.snapshot) {
            inputs.inspector->geometry
                = inputs.cache->inspector_geometry(prepared.snapshot->static_projection);
            inputs.inspector->live_signals = inputs.live_signals;
        }
        return prepared;
    };
    auto paint = [shared](gui::Bounds bounds, Prepared& prepared, gui::Window& window, gui::App& app) {
        BrainCanvasInputs& inputs = *shared;
        const RenderFrameInfo& info = inputs.frame_info;
        RenderPaintEvidence evidence { info.ready, 0, info.applied_command_sequence, info.run_state,
            info.frame_generation, info.frame_sequence, info.simulation_time_ms };
        evidence.native_window_active = window.is_window_active();
        // Without a projection nothing is drawn; the evidence goes out with the error and zero
        // counts.
        if (!prepared.snapshot) {
            evidence.render_error = prepared.snapshot.error().text();
            if (inputs.evidence && *inputs.evidence)
                (*inputs.evidence)(evidence, app);
            return;
        }
        const CanvasSnapshot& snapshot = *prepared.snapshot;
        // The frame works on a copy, so drawing and telemetry speak of the same target.
        std::optional<inspector::InspectTarget> target;
        if (inputs.inspector)
            target = inputs.inspector->target;
        // An outline may go past the canvas; signals go past it only where they reach.
        QPainter& painter = target ? window.painter() : window.painter(bounds);
        DrawResult drawn = draw_canvas(painter, bounds, snapshot, target, inputs.style);
        if (const std::optional<QRectF>& reach = drawn.signals_reach; reach && !target
            && !QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height)
                    .contains(*reach))
            (void)window.painter({ { float(reach->x()), float(reach->y()) },
                { float(reach->width()), float(reach->height()) } });
        // Repainting on signals alone needs to know where the last ones went, so the cache is told
        // for keyed canvases, with the reach brought through the window's transform as
        // signal_damage expects.
        if (inputs.kept_key) {
            const gui::Transform& transform = window.transform();
            std::optional<gui::Bounds> reach;
            if (drawn.signals_reach)
                reach = transform.apply(
                    gui::Bounds { { float(drawn.signals_reach->x()), float(drawn.signals_reach->y()) },
                        { float(drawn.signals_reach->width()), float(drawn.signals_reach->height()) } });
            inputs.cache->note_signals_painted(reach, transform.apply(bounds), transform);
            // A picking inspector's pointer listener stays with the last built frame, and reads the
            // geometry and signals each repaint's prepaint leaves in the shared inspector state.
            if (prepared.opaque)
                window.keep_canvas(inputs.kept_key);
        }

        if (inputs.inspector && inputs.inspector->picking) {
            // Hover picks: the target follows the pointer over this canvas.
            window.on_mouse_event<gui::MouseMoveEvent>(
                [weak = std::weak_ptr<CanvasInspector>(inputs.inspector)](
                    const gui::MouseMoveEvent& event, gui::DispatchPhase phase, gui::Window& w, gui::App&) {
                    // The weak pointer keeps the listener from holding the inspector alive; once
                    // it is gone the event is ignored.
                    auto inspector = weak.lock();
                    if (!inspector || phase != gui::DispatchPhase::Bubble || !inspector->picking
                        || !inspector->geometry)
                        return;
                    // Static, so the reference below has something to bind to when there are no
                    // live signals.
                    static const std::vector<fixture::SignalVisual> NONE;
                    const auto& live_signals = inspector->live_signals ? *inspector->live_signals : NONE;
                    auto picked = inspector::pick_brain(
                        *inspector->geometry, live_signals, event.position.x, event.position.y);
                    // Refreshes when the kind or index changes. Moving along the same axon asks
                    // for no new frame, and the stored target keeps its first position.
                    if (paint_target(picked) != paint_target(inspector->target)) {
                        inspector->target = std::move(picked);
                        w.refresh();
                    }
                });
        }

        const ProjectedStatic& projection = *snapshot.static_projection;
        if (inputs.telemetry) {
            RenderFrameSample sample;
            sample.target = paint_target(target);
            sample.snapshot_ms = snapshot.snapshot_ms;
            sample.static_build_ms = snapshot.static_build_ms;
            sample.draw_ms = drawn.draw_ms;
            sample.painted_signal_quads = drawn.painted_signals;
            sample.projected_neurons = projection.projected_neurons;
            sample.projected_axons = projection.projected_axons;
            // Counts every live signal, while painted_signal_quads leaves out those that could not
            // be projected.
            sample.active_signals = snapshot.live_signals ? snapshot.live_signals->size() : 0;
            sample.signal_capacity = fixture::SIGNAL_POOL_SIZE;
            sample.camera = projection.camera;
            sample.view_width = to_u32_rounded(projection.viewport.width);
            sample.view_height = to_u32_rounded(projection.viewport.height);
            sample.scale = projection.scale;
            sample.cache_hit = snapshot.cache_hit;
            inputs.telemetry->record(sample);
        }
        // Two tests: that the callback holder exists, and that a callback has been put into it.
        if (inputs.evidence && *inputs.evidence) {
            evidence.painted_signal_quads = drawn.painted_signals;
            evidence.snapshot_ms = snapshot.snapshot_ms;
            evidence.draw_ms = drawn.draw_ms;
            evidence.static_build_ms = snapshot.static_build_ms;
            evidence.cache_hit = snapshot.cache_hit;
            (*inputs.evidence)(evidence, app);
        }
    };
    return gui::canvas(std::move(prepaint), std::move(paint)).size_full();
}

} // namespace render
