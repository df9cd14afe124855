#include "brain/rarar/render_canvas.hpp"

#include "brain/rarar/circle_box_detail.hpp"
#include "brain/rarar/surface_raster.hpp"

#include "gui/platform/window.hpp"
#include "shell/frame_trace.hpp"
#include "ui/glass.hpp"

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPaintEngine>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QTransform>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace rarar::render {

namespace {

using Clock = std::chrono::steady_clock;

gui::Point point(Point2 p)
{
    return { p.x, p.y };
}

Bounds scene_bounds(gui::Bounds bounds)
{
    return { bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height };
}

/// Copies the painted part of a raster onto the painter's device, pixel for pixel.
void blit(const surface_raster::Raster& raster, QPainter& painter)
{
    surface_raster::PixelBox box = raster.painted();
    if (box.empty())
        return;
    QImage image(reinterpret_cast<const uchar*>(raster.painted_pixels()), box.right - box.left,
        box.bottom - box.top, qsizetype(raster.stride()) * 4, QImage::Format_ARGB32_Premultiplied);
    painter.save();
    // What is left after dropping the world transform is the device's own pixel ratio.
    painter.resetTransform();
    qreal ratio = painter.deviceTransform().m11();
    image.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(box.left / ratio, box.top / ratio), image);
    painter.restore();
}

/// Window position to device pixel under the painter's current transform (which only scales and moves).
surface_raster::DeviceMap device_map(const QPainter& painter)
{
    QTransform to_device = painter.deviceTransform();
    return { float(to_device.m11()), float(to_device.dx()), float(to_device.dy()) };
}

surface_raster::Area area(gui::Bounds bounds)
{
    return { bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height };
}

/// A device edge in whole pixels, kept far inside int32.
int32_t pixel_edge(double v)
{
    return int32_t(std::clamp(v, -1e9, 1e9));
}

/// The painter's own pixels, when faces can be written into them as they are: an image of 32-bit pixels
/// painted by the raster engine with no opacity, blending or rotation in the way. Writing there saves
/// filling a buffer of our own, clearing it and blending it over, which at a scale of 2 is a quarter of a
/// turning frame.
std::optional<surface_raster::Target> device_pixels(QPainter& painter, gui::Bounds bounds)
{
    QPaintEngine* engine = painter.paintEngine();
    // The engine's device: a window's painter hands its painting over to the image its backing store
    // holds, and that image, not the window, is what the engine writes.
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!engine || engine->type() != QPaintEngine::Raster || !device || device->devType() != QInternal::Image)
        return std::nullopt;
    auto* image = static_cast<QImage*>(device);
    QTransform to_device = painter.deviceTransform();
    bool writable
        = image->format() == QImage::Format_ARGB32_Premultiplied || image->format() == QImage::Format_RGB32;
    if (!writable || image->bytesPerLine() % 4 != 0 || painter.opacity() != 1.0
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || to_device.type() > QTransform::TxScale || to_device.m11() != to_device.m22())
        return std::nullopt;

    surface_raster::PixelBox whole { 0, 0, image->width(), image->height() };
    const surface_raster::PixelBox stage
        = whole.intersect(surface_raster::device_box(area(bounds), device_map(painter)));
    surface_raster::PixelBox clip = stage;
    if (painter.hasClipping()) {
        // A clip of several rectangles (areas of a frame apart) leaves pixels between them that this frame
        // must not touch: only the engine knows them.
        if (painter.clipRegion().rectCount() > 1)
            return std::nullopt;
        // Only the pixels wholly inside: how the engine rounds a fractional clip edge is its own affair.
        QRectF r = to_device.mapRect(painter.clipBoundingRect());
        clip = clip.intersect({ pixel_edge(std::ceil(r.left())), pixel_edge(std::ceil(r.top())),
            pixel_edge(std::floor(r.right())), pixel_edge(std::floor(r.bottom())) });
    }
    int32_t stride = int32_t(image->bytesPerLine() / 4);
    // The very buffer the painter writes into: bits() could detach the image from it.
    auto* pixels = reinterpret_cast<uint32_t*>(const_cast<uchar*>(image->constBits()));
    return surface_raster::Target { pixels, size_t(stride) * size_t(image->height()), stride, whole, clip,
        stage };
}

/// Where a raster's surfaces go: each keeps its own record of a projection painted again, as one frame
/// may fill the same projection onto the device and into a buffer.
enum class Into { Device, Buffer };

/// The rasters of surfaces streamed onto the device or through a buffer: one per thread, so that what
/// each records of a projection painted again is kept once.
surface_raster::Raster& shared_raster(Into into)
{
    thread_local surface_raster::Raster rasters[2];
    return rasters[size_t(into)];
}

thread_local bool surface_in_place = false;

/// A repeated paint state's pixels, kept while camera and glows hold still.
struct KeptSurface {
    surface_raster::Raster raster;
};

// A paint state must repeat before its pixels are kept: while glows change every frame, keeping would only
// cost memory.
void paint_surface(SurfacePaint& paint, gui::Bounds bounds, gui::Window& window)
{
    if (paint.step == surface::RunStep::Nothing)
        return;
    window.paint_layer(bounds, [&] {
        QPainter& painter = window.painter();
        surface::SurfaceFrame& frame = *paint.frame;
        surface_raster::DeviceMap map = device_map(painter);
        auto fill = [&](surface_raster::Raster& raster) {
            raster.paint(*paint.surface, frame, paint.state, area(bounds), map);
        };
        switch (paint.step) {
        case surface::RunStep::Nothing:
            break;
        case surface::RunStep::Stream: {
            // A turning camera streams every frame; the scratch's storage serves them all.
            auto target = device_pixels(painter, bounds);
            surface_in_place = target.has_value();
            if (target) {
                shared_raster(Into::Device).paint_into(*target, *paint.surface, frame, paint.state, map);
            } else {
                surface_raster::Raster& scratch = shared_raster(Into::Buffer);
                fill(scratch);
                blit(scratch, painter);
            }
            break;
        }
        case surface::RunStep::BuildAndKeep:
        case surface::RunStep::FillKept: {
            // FillKept finds nothing kept when the repeated state went into the kept ground, and this paint
            // cannot copy that.
            if (paint.step == surface::RunStep::BuildAndKeep || !frame.cache.kept()) {
                auto kept = std::make_shared<KeptSurface>();
                fill(kept->raster);
                blit(kept->raster, painter);
                frame.cache.keep(std::move(kept));
                break;
            }
            // The cache hands out a const pointer; only this painter ever stores into it.
            auto& kept = *std::const_pointer_cast<KeptSurface>(
                std::static_pointer_cast<const KeptSurface>(frame.cache.kept()));
            if (kept.raster.map() != map)
                fill(kept.raster); // the same state drawn at another scale
            blit(kept.raster, painter);
            break;
        }
        }
    });
}

/// A band's edges as lines from the middle of each quad's start side to the middle of its end side.
const std::vector<QLineF>& band_lines(const EdgeBand& band)
{
    if (!band.kept) {
        std::vector<QLineF> lines;
        lines.reserve(band.quads.size());
        for (const auto& q : band.quads)
            lines.emplace_back(
                (q[0].x + q[3].x) / 2, (q[0].y + q[3].y) / 2, (q[1].x + q[2].x) / 2, (q[1].y + q[2].y) / 2);
        band.kept = std::make_shared<const std::vector<QLineF>>(std::move(lines));
    }
    return *std::static_pointer_cast<const std::vector<QLineF>>(band.kept);
}

void paint_edges(const ScenePaint& list, QPainter& painter)
{
    if (list.edges.empty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const auto& [band, color] : list.edges) {
        const auto& lines = band_lines(*band);
        QPen pen(QColor(int(color >> 24), int(color >> 16 & 0xFF), int(color >> 8 & 0xFF), int(color & 0xFF)),
            list.edge_width);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawLines(lines.data(), int(lines.size()));
    }
    painter.restore();
}

bool keeping_ground = true;
thread_local bool dots_kept = false;

/// A number no other ground's pixels had.
uint64_t new_ground()
{
    static std::atomic<uint64_t> last { 0 };
    return ++last;
}

/// The surface a paint draws, when it draws one.
const SurfacePaint* drawn_surface(const ScenePaint& list)
{
    return list.surface && list.surface->step != surface::RunStep::Nothing && list.surface->surface
            && list.surface->frame
        ? &*list.surface
        : nullptr;
}

/// The opaque ground, the surface and the edges over them, as the painter would put them on its device.
struct KeptGround {
    QImage image;
    QRect box; // in device pixels
    qreal ratio = 1;
    uint32_t background = 0;
    float edge_width = 0;
    std::vector<uint32_t> colors;
    std::optional<surface::PaintState> surface; // the state the surface was drawn in
    // The ground and the surface without the edges (`image` itself where there are none), drawn by its own
    // raster: a new state is recoloured there in place, only where a glow moved.
    QImage faces;
    surface_raster::Raster raster;
    // Where a recolour rewrote a few stretches of `faces`, the edges are drawn whole over those stretches
    // here and only they are copied into `image`: every other pixel of `image` would come out as it is.
    // Drawing them clipped to the stretches straight into `image` would rest on how the engine clips
    // antialiased strokes.
    QImage edged;
    QTransform edge_transform; // what the edges in `image` were drawn with
    std::vector<std::shared_ptr<const void>> edge_lines; // and their lines
    // The dots the last frame drew over this ground and, once a frame drew the same again, the ground with
    // them on it: dots hold still whenever no region's glow moves.
    std::shared_ptr<const std::vector<Circle>> last_dots;
    QImage with_dots;
    std::optional<gui::Bounds> dots_mask; // the content mask the dots were drawn within
    // What `image` and `with_dots` hold, for the window to tell the copy it still holds from one it does
    // not: a new number whenever their pixels change.
    uint64_t image_ground = 0, dots_ground = 0;

    bool fits(const ScenePaint& list, const QRect& at, qreal scale) const
    {
        if (box != at || ratio != scale || background != list.background || edge_width != list.edge_width
            || colors.size() != list.edges.size())
            return false;
        for (size_t i = 0; i < colors.size(); ++i)
            if (colors[i] != list.edges[i].second)
                return false;
        return true;
    }
    bool shows(const ScenePaint& list, const QRect& at, qreal scale) const
    {
        const SurfacePaint* drawn = drawn_surface(list);
        return fits(list, at, scale) && surface.has_value() == bool(drawn)
            && (!drawn || *surface == drawn->state);
    }
    /// Whether another state of the surface it holds is drawn in place, at less than streaming it costs.
    bool recolours(const ScenePaint& list, const QRect& at, qreal scale) const
    {
        return drawn_surface(list) && surface.has_value() && fits(list, at, scale);
    }
};

/// The edges change only with the projection while signals and dots move over them every frame: their
/// antialiased lines are the stage's dearest paint, so they are drawn once and copied after. A surface goes
/// in with them once its paint state repeats (a turning camera or glows that move every frame would only
/// pay for the copy). Only where the copy is exact: no morph, an opaque ground on whole device pixels, no
/// opacity in the way. The painter is not asked for: a copy that covers the stage hides the fill waiting
/// under it, as the ground's own fill does.
/// `gui::rgba`: the same quotients, four at once.
gui::Color straight(uint32_t rrggbbaa)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i channels = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(rrggbbaa)), zero), zero);
    channels = _mm_shuffle_epi32(channels, _MM_SHUFFLE(0, 1, 2, 3)); // r, g, b, a
    gui::Color color;
    _mm_storeu_ps(&color.r, _mm_div_ps(_mm_cvtepi32_ps(channels), _mm_set1_ps(255.0f)));
    return color;
#else
    return gui::rgba(rrggbbaa);
#endif
}

static_assert(sizeof(Circle) == 4 * sizeof(float), "circles compare as their bytes");

/// Whether the frame's dots are those the kept ground last saw: the same set, or one made again with the
/// same bytes (glows that come back to where they were), which paint the same pixels.
bool same_circles(KeptGround& kept, const ScenePaint& list)
{
    if (kept.last_dots == list.dot_set)
        return true;
    if (!kept.last_dots || kept.last_dots->size() != list.dots.size()
        || (!list.dots.empty()
            && std::memcmp(kept.last_dots->data(), list.dots.data(), list.dots.size() * sizeof(Circle)) != 0))
        return false;
    kept.last_dots = list.dot_set;
    return true;
}

/// A frame's discs, written over those of the last: the list only grows, so thousands a frame are neither
/// value-initialised nor pushed one by one.
struct DiscList {
    std::vector<gui::Disc> discs;
    size_t count = 0;

    void start(size_t most)
    {
        if (discs.size() < most)
            discs.resize(most);
        count = 0;
    }
    void add(std::span<const Circle> circles)
    {
        gui::Disc* out = discs.data() + count;
        for (const Circle& circle : circles)
            *out++ = { point(circle.center), circle.diameter / 2.0f, straight(circle.rgba) };
        count += circles.size();
    }
    std::span<const gui::Disc> drawn() const { return { discs.data(), count }; }
};

/// Draws the ground, the surface and the edges into `kept`'s image, made anew or drawn over. True when
/// only the pixels of the raster's recoloured stretches changed.
bool draw_ground(KeptGround& kept, const ScenePaint& list, const gui::Transform& transform, double ratio,
    surface_raster::DeviceMap map)
{
    const double scale = kept.ratio;
    auto sized = [&](QImage& image) {
        if (image.size() == kept.box.size() && image.format() == QImage::Format_RGB32)
            return true;
        image = QImage(kept.box.size(), QImage::Format_RGB32);
        return false;
    };
    const bool apart = !list.edges.empty();
    QImage& faces = apart ? kept.faces : kept.image;
    if (!sized(faces))
        kept.surface.reset();
    faces.setDevicePixelRatio(1);
    const SurfacePaint* drawn = drawn_surface(list);
    // Walked in the device's pixels, as a paint straight onto the device walks them.
    const auto stride = int32_t(faces.bytesPerLine() / 4);
    const surface_raster::PixelBox held { kept.box.left(), kept.box.top(), kept.box.right() + 1,
        kept.box.bottom() + 1 };
    auto target = [&] {
        return surface_raster::Target { reinterpret_cast<uint32_t*>(faces.bits()),
            size_t(stride) * size_t(kept.box.height()), stride, held, held };
    };
    const bool recoloured = drawn && kept.surface
        && kept.raster.recolour_into(
            target(), *drawn->surface, *drawn->frame, *kept.surface, drawn->state, map);
    if (!recoloured) {
        faces.fill(QColor(QRgb(0xFF000000u | list.background)));
        if (drawn)
            kept.raster.paint_into(target(), *drawn->surface, *drawn->frame, drawn->state, map);
    }
    kept.surface.reset();
    if (drawn)
        kept.surface = drawn->state;
    const QTransform edge_transform(scale, 0, 0, scale, transform.translation.x * ratio - kept.box.left(),
        transform.translation.y * ratio - kept.box.top());
    auto draw_edges = [&](QImage& image) {
        QPainter into(&image);
        // Clipped as the window's painter always is: unclipped, the engine steps thin antialiased strokes
        // apart.
        into.setClipRect(QRect(QPoint(0, 0), kept.box.size()));
        into.setTransform(edge_transform);
        paint_edges(list, into);
    };
    std::vector<std::shared_ptr<const void>> lines;
    if (apart) {
        lines.reserve(list.edges.size());
        for (const auto& edge : list.edges) {
            band_lines(*edge.first);
            lines.push_back(edge.first->kept);
        }
    }
    const std::vector<surface_raster::PixelBox>& stretches = kept.raster.recoloured();
    size_t changed = 0;
    if (recoloured)
        for (const auto& stretch : stretches)
            changed += size_t(stretch.right - stretch.left);
    // Each changed pixel is copied twice, against every pixel once.
    const bool in_stretches = apart && recoloured && kept.image.size() == faces.size()
        && kept.image.format() == faces.format() && kept.edge_transform == edge_transform
        && kept.edge_lines == lines && 2 * changed < size_t(faces.width()) * size_t(faces.height());
    if (in_stretches) {
        if (!stretches.empty()) {
            sized(kept.edged);
            kept.edged.setDevicePixelRatio(1);
            auto copy = [&](QImage& to, const QImage& from) {
                const auto at = [&](const QImage& image, const surface_raster::PixelBox& stretch) {
                    return size_t(stretch.top - kept.box.top()) * size_t(image.bytesPerLine())
                        + size_t(stretch.left - kept.box.left()) * 4;
                };
                uchar* out = to.bits();
                const uchar* in = from.constBits();
                for (const auto& stretch : stretches)
                    std::memcpy(out + at(to, stretch), in + at(from, stretch),
                        size_t(stretch.right - stretch.left) * 4);
            };
            copy(kept.edged, faces);
            draw_edges(kept.edged);
            kept.image.setDevicePixelRatio(1);
            copy(kept.image, kept.edged);
        }
    } else {
        if (apart) {
            sized(kept.image);
            kept.image.setDevicePixelRatio(1);
            std::memcpy(kept.image.bits(), faces.constBits(), size_t(faces.sizeInBytes()));
        }
        draw_edges(kept.image);
    }
    kept.edge_transform = edge_transform;
    kept.edge_lines = std::move(lines);
    kept.image.setDevicePixelRatio(scale);
    kept.colors.clear();
    for (const auto& edge : list.edges)
        kept.colors.push_back(edge.second);
    kept.last_dots.reset();
    kept.with_dots = QImage();
    kept.image_ground = new_ground();
    return recoloured && (!apart || in_stretches);
}

/// The kept ground to copy in for this frame, or none when the copy would not be exact. `dots_drawn`: the
/// copy holds the frame's dots too (only when the window would blend them straight in, where drawing them
/// into the copy first makes the very same pixels).
const QImage* kept_ground(
    ScenePaint& list, gui::Bounds bounds, gui::Window& window, bool& dots_drawn, uint64_t& ground)
{
    if (!keeping_ground || !list.kept_ground || list.old_surface || ui::glass::see_through())
        return nullptr;
    if (list.surface && list.morphing)
        return nullptr;
    // Pushing full opacity changes nothing and tells what is in force.
    const float opacity = window.push_opacity(1.0f);
    window.pop_opacity(opacity);
    if (opacity < 1.0f)
        return nullptr;
    const gui::Transform& transform = window.transform();
    const double ratio = window.scale_factor();
    const double scale = ratio * transform.scale;
    const gui::Bounds at = transform.apply(bounds);
    const double left = at.origin.x * ratio, top = at.origin.y * ratio;
    const double right = (at.origin.x + at.size.width) * ratio,
                 bottom = (at.origin.y + at.size.height) * ratio;
    auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-3 && std::abs(v) < 1e7; };
    if (!(scale > 0) || !whole(left) || !whole(top) || !whole(right) || !whole(bottom))
        return nullptr;
    const QRect box(QPoint(int(std::lround(left)), int(std::lround(top))),
        QPoint(int(std::lround(right)) - 1, int(std::lround(bottom)) - 1));
    if (box.isEmpty() || qint64(box.width()) * box.height() > (qint64(1) << 26))
        return nullptr;
    // Read, not painted with: the fill waiting under the stage stays left out where the ground covers it.
    const surface_raster::DeviceMap map = device_map(window.painter_state());
    auto near = [](double a, double b) { return std::abs(a - b) < 1e-3; };
    if (!near(map.scale, scale) || !near(map.dx, transform.translation.x * ratio)
        || !near(map.dy, transform.translation.y * ratio))
        return nullptr; // the copy would not land where the painter draws

    auto* kept = static_cast<KeptGround*>(list.kept_ground->get());
    const SurfacePaint* drawn = drawn_surface(list);
    // A state seen for the first time is drawn straight, the next frame may well bring another, unless the
    // kept ground recolours its surface in place.
    if (drawn && drawn->step == surface::RunStep::Stream
        && !(kept && (kept->shows(list, box, scale) || kept->recolours(list, box, scale))))
        return nullptr;
    if (!kept || !kept->fits(list, box, scale)) {
        auto made = std::make_shared<KeptGround>();
        made->box = box;
        made->ratio = scale;
        made->background = list.background;
        made->edge_width = list.edge_width;
        draw_ground(*made, list, transform, ratio, map);
        kept = made.get();
        *list.kept_ground = std::move(made);
    } else if (!kept->shows(list, box, scale)) {
        // The surface's state moved: drawn over, in place. Where only a few stretches changed, the window
        // need not copy the rest of it in again.
        const uint64_t was = kept->image_ground;
        if (draw_ground(*kept, list, transform, ratio, map)) {
            thread_local std::vector<gui::detail::PixelRect> changed;
            changed.clear();
            for (const surface_raster::PixelBox& stretch : kept->raster.recoloured())
                changed.push_back({ stretch.left, stretch.top, stretch.right - stretch.left,
                    stretch.bottom - stretch.top });
            window.replace_ground(was, kept->image_ground, changed);
        }
    }
    const bool same_dots = same_circles(*kept, list);
    if (list.ghosts.empty() && window.paints_discs_straight() && same_dots) {
        if (!kept->with_dots.isNull() && kept->dots_mask != window.content_mask())
            kept->with_dots = QImage(); // drawn for a smaller or larger part of the stage
        if (kept->with_dots.isNull()) {
            kept->dots_mask = window.content_mask();
            QImage with_dots = kept->image.copy();
            thread_local DiscList dots;
            dots.start(list.dots.size());
            dots.add(list.dots);
            window.paint_discs_into(with_dots, box.left(), box.top(), dots.drawn());
            with_dots.setDevicePixelRatio(scale);
            kept->with_dots = std::move(with_dots);
            kept->dots_ground = new_ground();
        }
        dots_drawn = true;
        ground = kept->dots_ground;
        return &kept->with_dots;
    }
    if (!same_dots) {
        kept->last_dots = list.dot_set;
        kept->with_dots = QImage();
    }
    ground = kept->image_ground;
    return &kept->image;
}

float scale_at(const gui::Window& window)
{
    return window.scale_factor() * window.current_scale();
}

} // namespace

void keep_ground(bool on)
{
    keeping_ground = on;
}

bool dots_came_kept()
{
    return dots_kept;
}

bool surface_went_in_place()
{
    return surface_in_place;
}

size_t paint_scene(ScenePaint& list, gui::Bounds bounds, gui::Window& window)
{
    bool dots_drawn = false;
    const QImage* ground = nullptr;
    uint64_t held = 0;
    window.paint_layer(bounds, [&] { ground = kept_ground(list, bounds, window, dots_drawn, held); });
    dots_kept = dots_drawn;
    if (!ground) {
        if (!ui::glass::see_through())
            window.paint_quad(gui::fill(bounds, gui::rgb(list.background)));
        if (list.old_surface)
            paint_surface(*list.old_surface, bounds, window);
        if (list.surface)
            paint_surface(*list.surface, bounds, window);
        window.paint_layer(bounds, [&] { paint_edges(list, window.painter()); });
    }

    window.paint_layer(bounds, [&] {
        thread_local DiscList frame_discs;
        frame_discs.start(list.ghosts.size() + list.dots.size() + list.signals.size());
        frame_discs.add(list.ghosts);
        if (!dots_drawn)
            frame_discs.add(list.dots);
        frame_discs.add(list.signals);
        const std::span<const gui::Disc> discs = frame_discs.drawn();
        // The ground's copy and the discs over it in one pass where the window can take them so.
        // Over the pixels the window still holds of it, only where the last frame's discs went and
        // anything painted over it since is the ground copied back.
        // The dots keep their places while the projection holds; only their glow moves.
        const size_t steady = list.ghosts.empty() && !dots_drawn ? list.dots.size() : 0;
        if (!ground || !window.paint_image_under_discs(bounds, *ground, discs, held, steady)) {
            if (ground)
                window.paint_image(bounds, *ground);
            window.paint_discs(discs);
        }
        if (const auto& ring = list.hover_ring) {
            float radius = ring->diameter / 2.0f;
            gui::Bounds box { { ring->center.x - radius, ring->center.y - radius },
                { ring->diameter, ring->diameter } };
            window.paint_quad(
                gui::outline(box, gui::rgba(ring->rgba), 1).corners(gui::Corners<float>::all(radius)));
        }
    });
    return list.painted_signals;
}

namespace {

/// Where a frame's paint drew what may differ in the next one while the camera holds: surfaces, dots,
/// ghosts, signals and the ring (the ground and edges change only with the projection).
std::optional<gui::Bounds> changing_reach(const ScenePaint& list)
{
    float left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    auto add = [&](float x0, float y0, float x1, float y1) {
        left = std::min(left, x0), top = std::min(top, y0), right = std::max(right, x1),
        bottom = std::max(bottom, y1);
    };
    for (const std::optional<SurfacePaint>* paint : { &list.old_surface, &list.surface }) {
        if (!*paint || (*paint)->step == surface::RunStep::Nothing || !(*paint)->surface || !(*paint)->frame)
            continue;
        // Every vertex a face may show: those out of sight sit at (0, 0), which the box leaves out.
        const surface::SurfaceFrame::Reach& reach = surface::reach_of(*(*paint)->frame);
        if (reach.low.x <= reach.high.x)
            add(reach.low.x, reach.low.y, reach.high.x, reach.high.y);
    }
    // The boxes of the dots and signals came with them; min and max give the same edges whichever way
    // they are folded.
    for (const Reach& reach : { list.dots_reach, list.signals_reach })
        add(reach.left, reach.top, reach.right, reach.bottom);
    {
        const std::span<const Circle> circles = list.ghosts;
#if defined(__SSE2__)
        // Thousands while a morph runs: a circle is one vector.
        static_assert(sizeof(Circle) == 4 * sizeof(float) && offsetof(Circle, center) == 0
            && offsetof(Circle, diameter) == 2 * sizeof(float));
        __m128 low = _mm_setr_ps(left, top, 0, 0), high = _mm_setr_ps(right, bottom, 0, 0);
        for (const Circle& circle : circles)
            detail::fold_circle(_mm_loadu_ps(&circle.center.x), low, high);
        const std::array<float, 4> edges = detail::box_edges(low, high);
        left = edges[0], top = edges[1], right = edges[2], bottom = edges[3];
#else
        for (const Circle& circle : circles) {
            float radius = circle.diameter / 2;
            add(circle.center.x - radius, circle.center.y - radius, circle.center.x + radius,
                circle.center.y + radius);
        }
#endif
    }
    if (const auto& ring = list.hover_ring) {
        float radius = ring->diameter / 2 + 1;
        add(ring->center.x - radius, ring->center.y - radius, ring->center.x + radius,
            ring->center.y + radius);
    }
    if (!(left <= right) || !(top <= bottom))
        return std::nullopt;
    return gui::Bounds { { left, top }, { right - left, bottom - top } };
}

/// Whether a paint of the scene over `bounds` covered every pixel of them opaquely: its ground on whole
/// device pixels, not seen through.
bool paints_opaquely(gui::Bounds bounds, const gui::Window& window)
{
    if (ui::glass::see_through())
        return false;
    const gui::Bounds at = window.transform().apply(bounds);
    const double ratio = window.scale_factor();
    auto whole = [&](double v) { return std::abs(v * ratio - std::round(v * ratio)) < 1e-3; };
    return whole(at.left()) && whole(at.top()) && whole(at.right()) && whole(at.bottom());
}

} // namespace

std::optional<gui::Bounds> damage_for(
    const KeptScene& kept, const RararScene& scene, const std::vector<SignalDot>& next)
{
    if (!*kept.painted || scene.morph())
        return std::nullopt;
    const KeptScene::Painted& last = **kept.painted;
    std::optional<gui::Bounds> local = last.changing;
    if (std::optional<Bounds> going = scene.signals_reach(next)) {
        gui::Bounds box { { going->x, going->y }, { going->width, going->height } };
        if (local) {
            float x0 = std::min(local->left(), box.left()), y0 = std::min(local->top(), box.top());
            float x1 = std::max(local->right(), box.right()), y1 = std::max(local->bottom(), box.bottom());
            box = { { x0, y0 }, { x1 - x0, y1 - y0 } };
        }
        local = box;
    }
    if (!local)
        return gui::Bounds {};
    // Discs and faces reach into the pixels their edges cross: a pixel more, then whole pixels.
    gui::Bounds shown = last.transform.apply(*local);
    float left = std::floor(shown.left() - 1), top = std::floor(shown.top() - 1);
    float right = std::ceil(shown.right() + 1), bottom = std::ceil(shown.bottom() + 1);
    gui::Bounds whole = gui::Bounds { { left, top }, { right - left, bottom - top } }.intersect(last.canvas);
    if (whole.size.width <= 0 || whole.size.height <= 0)
        return gui::Bounds {};
    return whole;
}

gui::Canvas rarar_canvas(
    SceneCell scene, PaintedCell painted, MeterCell meter, FrameInput input, KeptScene kept)
{
    if (kept.live) {
        // Prepaint and paint read the input the live hook gave this paint, written over the room of one
        // the scene does not hold: the scene keeps the input it last painted for hit tests, as it is, and
        // takes the next without a copy.
        struct Inputs {
            std::shared_ptr<FrameInput> room[2]
                = { std::make_shared<FrameInput>(), std::make_shared<FrameInput>() };
            size_t prepared = 0;
        };
        auto shown = std::make_shared<Inputs>();
        auto canvas = gui::canvas(
            [scene, shown, live = kept.live](gui::Bounds bounds, gui::Window& window, gui::App&) {
                auto span = frame_trace::span("brain.stage.prepare");
                auto start = Clock::now();
                shown->prepared = shown->room[0].use_count() == 1 ? 0 : 1;
                FrameInput& next = *shown->room[shown->prepared];
                live(next);
                scene->write([&](RararScene& drawn) {
                    drawn.prepare(scene_bounds(bounds), next.camera, scale_at(window));
                });
                return std::chrono::nanoseconds(Clock::now() - start);
            },
            [scene, painted, meter, shown, kept](
                gui::Bounds bounds, std::chrono::nanoseconds& prepared, gui::Window& window, gui::App&) {
                auto span = frame_trace::span("brain.stage.paint");
                auto start = Clock::now();
                std::optional<gui::Bounds> changing;
                // A repaint of the last built frame that did not ask for this canvas paints it again from
                // the same input: it stays whole.
                size_t count = scene->write([&](RararScene& drawn) {
                    ScenePaint list = drawn.paint_shared(shown->room[shown->prepared]);
                    size_t signals = paint_scene(list, bounds, window);
                    changing = changing_reach(list);
                    return signals;
                });
                painted->write([&](size_t& drawn) { drawn = count; });
                auto spent = prepared + std::chrono::nanoseconds(Clock::now() - start);
                meter->write([&](perf::PerfMeter& frames) {
                    frames.count_frame();
                    frames.spend(spent);
                });
                bool opaque = paints_opaquely(bounds, window);
                kept.painted->reset();
                if (opaque) {
                    const gui::Transform& transform = window.transform();
                    *kept.painted = KeptScene::Painted { changing, transform, transform.apply(bounds) };
                    window.keep_canvas(kept.key);
                }
            });
        canvas.size_full();
        return canvas;
    }
    camera::Camera camera = input.camera;
    auto canvas = gui::canvas(
        [scene, camera](gui::Bounds bounds, gui::Window& window, gui::App&) {
            auto span = frame_trace::span("brain.stage.prepare");
            auto start = Clock::now();
            scene->write(
                [&](RararScene& shown) { shown.prepare(scene_bounds(bounds), camera, scale_at(window)); });
            return std::chrono::nanoseconds(Clock::now() - start);
        },
        // A repaint of the last built frame runs this paint again: the input it was built with stays whole.
        [scene, painted, meter, input = std::move(input)](
            gui::Bounds bounds, std::chrono::nanoseconds& prepared, gui::Window& window, gui::App&) {
            auto span = frame_trace::span("brain.stage.paint");
            auto start = Clock::now();
            size_t count = scene->write([&](RararScene& shown) {
                ScenePaint list = shown.paint(input);
                return paint_scene(list, bounds, window);
            });
            painted->write([&](size_t& drawn) { drawn = count; });
            auto spent = prepared + std::chrono::nanoseconds(Clock::now() - start);
            meter->write([&](perf::PerfMeter& frames) {
                frames.count_frame();
                frames.spend(spent);
            });
        });
    canvas.size_full();
    return canvas;
}

} // namespace rarar::render
