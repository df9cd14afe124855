// The paint half of Window: quads, shadows, paths, icons, images, discs and text on the frame's QPainter.
#include "gui/paint/corners.hpp"
#include "gui/paint/discs.hpp"
#include "gui/paint/hairlines.hpp"
#include "gui/paint/image_cache.hpp"
#include "gui/platform/assets.hpp"
#include "gui/platform/window_detail.hpp"

#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace gui {

namespace {

QColor to_qcolor(Color color)
{
    return QColor::fromRgbF(color.r, color.g, color.b, color.a);
}

QRectF to_qrect(Bounds bounds)
{
    return { bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height };
}

QBrush to_brush(const Background& background, Bounds bounds)
{
    if (auto* color = std::get_if<Color>(&background))
        return QBrush(to_qcolor(*color));
    const auto& gradient = std::get<LinearGradient>(background);
    float radians = gradient.angle_deg * float(M_PI) / 180.0f;
    Point direction { std::sin(radians), -std::cos(radians) };
    float length = std::abs(bounds.size.width * direction.x) + std::abs(bounds.size.height * direction.y);
    Point center = bounds.center();
    QLinearGradient linear(center.x - direction.x * length / 2, center.y - direction.y * length / 2,
        center.x + direction.x * length / 2, center.y + direction.y * length / 2);
    linear.setColorAt(std::clamp(gradient.from.percent / 100.0f, 0.0f, 1.0f), to_qcolor(gradient.from.color));
    linear.setColorAt(std::clamp(gradient.to.percent / 100.0f, 0.0f, 1.0f), to_qcolor(gradient.to.color));
    return QBrush(linear);
}

/// Adds a rounded rectangle with its own radius at each corner to `path`.
void add_rounded_rect(QPainterPath& path, Bounds bounds, Corners<float> radii)
{
    float x0 = bounds.left(), y0 = bounds.top(), x1 = bounds.right(), y1 = bounds.bottom();
    if (radii == Corners<float> {}) {
        path.addRect(to_qrect(bounds));
        return;
    }
    path.moveTo(x0 + radii.top_left, y0);
    path.lineTo(x1 - radii.top_right, y0);
    path.arcTo(x1 - 2 * radii.top_right, y0, 2 * radii.top_right, 2 * radii.top_right, 90, -90);
    path.lineTo(x1, y1 - radii.bottom_right);
    path.arcTo(x1 - 2 * radii.bottom_right, y1 - 2 * radii.bottom_right, 2 * radii.bottom_right,
        2 * radii.bottom_right, 0, -90);
    path.lineTo(x0 + radii.bottom_left, y1);
    path.arcTo(x0, y1 - 2 * radii.bottom_left, 2 * radii.bottom_left, 2 * radii.bottom_left, 270, -90);
    path.lineTo(x0, y0 + radii.top_left);
    path.arcTo(x0, y0, 2 * radii.top_left, 2 * radii.top_left, 180, -90);
    path.closeSubpath();
}

QPainterPath rounded_rect(Bounds bounds, Corners<float> radii)
{
    QPainterPath path;
    add_rounded_rect(path, bounds, radii);
    return path;
}

/// Paths, a brush and pens reused by every quad, so a warm frame allocates nothing for them (UI thread).
struct QuadScratch {
    QPainterPath fill;
    QPainterPath ring;
    QBrush brush { Qt::black };
    // Border pens by colour and width. Recolouring one shared pen costs a new brush per quad, and a
    // detach too while the raster engine still holds the pen (it does when scaled, at DPR 2).
    std::map<std::pair<quint64, float>, QPen> pens;

    const QPen& border_pen(Color color, float width)
    {
        QColor qcolor = to_qcolor(color);
        auto key = std::make_pair(quint64(qcolor.rgba64()), width);
        if (auto found = pens.find(key); found != pens.end())
            return found->second;
        if (pens.size() >= 64)
            pens.clear(); // animated colours
        return pens.emplace(key, QPen(qcolor, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin))
            .first->second;
    }
    // The same pens with flat caps, for a border's corners stroked apart from its straight sides.
    std::map<std::pair<quint64, float>, QPen> corner_pens;

    const QPen& corner_pen(Color color, float width)
    {
        QColor qcolor = to_qcolor(color);
        auto key = std::make_pair(quint64(qcolor.rgba64()), width);
        if (auto found = corner_pens.find(key); found != corner_pens.end())
            return found->second;
        if (corner_pens.size() >= 64)
            corner_pens.clear();
        return corner_pens.emplace(key, QPen(qcolor, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin))
            .first->second;
    }
};

bool uniform(Corners<float> radii)
{
    return radii.top_left == radii.top_right && radii.top_left == radii.bottom_right
        && radii.top_left == radii.bottom_left;
}
// Rounded quads this large are painted in parts: their straight parts are whole device pixels, filled as
// rectangles, and only the corners go through the rasterizer, whose cost for a whole shape grows with its
// size. Smaller ones cost less as one shape than as parts.
constexpr float PARTS_AREA = 16384;

// The corners of a rounded rectangle of one radius: for a fill, each the square of `extent` at a corner less
// what lies outside the arc; for a border, the arc of its middle line with the straight bits to the squares'
// sides, to be stroked as the whole border would be.
void add_corners(QPainterPath& path, Bounds box, float extent, float radius, std::optional<float> border)
{
    const float inset = border ? *border / 2 : 0;
    const float round = radius - inset;
    const float corners[4][4] = { { box.left(), box.top(), 1, 1 }, { box.right(), box.top(), -1, 1 },
        { box.right(), box.bottom(), -1, -1 }, { box.left(), box.bottom(), 1, -1 } };
    for (const auto& [x, y, dx, dy] : corners) {
        // Along the vertical side to the arc, around it, and along the horizontal side.
        const float cx = x + dx * inset, cy = y + dy * inset;
        path.moveTo(cx, y + dy * extent);
        path.lineTo(cx, cy + dy * round);
        const float left = dx > 0 ? cx : cx - 2 * round;
        const float top = dy > 0 ? cy : cy - 2 * round;
        path.arcTo(left, top, 2 * round, 2 * round, dx > 0 ? 180 : 0, dx * dy > 0 ? -90 : 90);
        path.lineTo(x + dx * extent, cy);
        if (!border) {
            path.lineTo(x + dx * extent, y + dy * extent);
            path.closeSubpath();
        }
    }
}

// The engine works its fast paths out again on every hint set, changed or not: most paints set one that
// already holds.
void set_hint(QPainter& painter, QPainter::RenderHint hint, bool on)
{
    if (painter.testRenderHint(hint) != on)
        painter.setRenderHint(hint, on);
}

// The raster engine hands a translucent fill taller than about a hundred rows to its thread pool in
// pieces; for a panel that waking and waiting costs more than the blending, so such fills go in bands of
// fewer rows, cut on whole device pixels (as the parts are) so that no pixel changes.
constexpr int FILL_BAND_ROWS = 16;

void fill_in_bands(QPainter& painter, const QRectF& rect, const QColor& color, float dpr)
{
    const qreal band = FILL_BAND_ROWS / qreal(dpr);
    if (color.alpha() == 255 || rect.height() <= band) {
        painter.fillRect(rect, color);
        return;
    }
    for (qreal top = rect.top(); top < rect.bottom(); top += band)
        painter.fillRect(QRectF(rect.left(), top, rect.width(), std::min(band, rect.bottom() - top)), color);
}

/// The pixels the painter writes, when discs may be blended straight into them: a 32-bit premultiplied (or
/// opaque) raster image that `device` maps to exactly (no redirection offset or other transform), painted
/// source-over at full opacity, unclipped but for a rectangular system clip and the window's own clip when
/// that is one rectangle on whole device pixels. `bounds` is what may be written.
struct DirectSurface {
    QImage* image = nullptr;
    detail::PixelRect bounds;
};

// A large rounded rectangle of one radius, or its even border, painted in parts. False when it is small, off
// whole device pixels, or too small for its corners, for the caller to paint it whole.
bool paint_rounded_parts(QPainter& painter, QuadScratch& scratch, Bounds box, float radius,
    std::optional<float> border, Color color, float dpr, const DirectSurface* surface)
{
    if (box.size.width * box.size.height < PARTS_AREA || radius - border.value_or(0) / 2 <= 0)
        return false;
    const float extent = std::ceil(radius * dpr - 1e-3f) / dpr;
    if (extent < border.value_or(0) || 2 * extent > box.size.width || 2 * extent > box.size.height)
        return false;
    const QColor qcolor = to_qcolor(color);
    const float x0 = box.left(), y0 = box.top(), x1 = box.right(), y1 = box.bottom();
    const float middle_width = box.size.width - 2 * extent;
    const float middle_height = box.size.height - 2 * extent;
    auto fill = [&](float x, float y, float width, float height) {
        if (width <= 0 || height <= 0)
            return;
        const QRectF rect(x, y, width, height);
        if (!surface || !detail::fill_straight(painter, rect, qcolor, *surface->image, surface->bounds))
            fill_in_bands(painter, rect, qcolor, dpr);
    };
    QPainterPath& corners = border ? scratch.ring : scratch.fill;
    corners.clear();
    corners.setFillRule(Qt::WindingFill);
    add_corners(corners, box, extent, radius, border);
    // The straight parts cover whole device pixels: without antialiasing they are span fills, not the
    // rasteriser's coverage spans, and the same pixels.
    const bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
    set_hint(painter, QPainter::Antialiasing, false);
    const QPen* pen = border ? &scratch.corner_pen(color, *border) : nullptr;
    if (border) {
        const float width = *border;
        fill(x0 + extent, y0, middle_width, width);
        fill(x0 + extent, y1 - width, middle_width, width);
        fill(x0, y0 + extent, width, middle_height);
        fill(x1 - width, y0 + extent, width, middle_height);
    } else {
        fill(x0 + extent, y0, middle_width, box.size.height);
        fill(x0, y0 + extent, extent, middle_height);
        fill(x1 - extent, y0 + extent, extent, middle_height);
    }
    set_hint(painter, QPainter::Antialiasing, antialiased);
    // The corners' coverage is kept where they lie: a box that stays put is not rasterised again. A border's
    // thin pen is drawn by the engine's cosmetic stroker, which blends where its segments meet twice.
    if (surface && antialiased && !pen) {
        const detail::CornerShape shape { &corners, x0, y0, x1, y1, extent, radius };
        detail::paint_corners(painter, shape, qcolor, *surface->image, surface->bounds);
    } else if (pen) {
        painter.strokePath(corners, *pen);
    } else {
        painter.fillPath(corners, qcolor);
    }
    return true;
}

QuadScratch& quad_scratch()
{
    static QuadScratch* scratch = new QuadScratch(); // lives as long as the process
    return *scratch;
}

/// The reused brush set to `background` (a gradient makes a brush of its own).
const QBrush& brush_for(const Background& background, Bounds bounds)
{
    QuadScratch& scratch = quad_scratch();
    if (auto* color = std::get_if<Color>(&background)) {
        scratch.brush.setColor(to_qcolor(*color));
        return scratch.brush;
    }
    static QBrush gradient;
    gradient = to_brush(background, bounds);
    return gradient;
}

float snap(float value, float scale)
{
    return std::round(value * scale) / scale;
}

/// A border width as whole device pixels, never thinner than one.
float snap_width(float width, float scale)
{
    if (width <= 0)
        return 0;
    return std::max(1.0f, std::round(width * scale)) / scale;
}

QPainterPath to_qpath(const Path& path)
{
    QPainterPath result;
    result.setFillRule(path.fill_rule() == FillRule::Winding ? Qt::WindingFill : Qt::OddEvenFill);
    for (const Path::Command& command : path.commands()) {
        const Point* p = command.points;
        switch (command.verb) {
        case Path::Verb::Move:
            result.moveTo(p[0].x, p[0].y);
            break;
        case Path::Verb::Line:
            result.lineTo(p[0].x, p[0].y);
            break;
        case Path::Verb::Quad:
            result.quadTo(p[0].x, p[0].y, p[1].x, p[1].y);
            break;
        case Path::Verb::Cubic:
            result.cubicTo(p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
            break;
        case Path::Verb::Close:
            result.closeSubpath();
            break;
        }
    }
    return result;
}

detail::PixelRect intersect(detail::PixelRect a, detail::PixelRect b)
{
    int left = std::max(a.left, b.left), top = std::max(a.top, b.top);
    int right = std::min(a.left + a.width, b.left + b.width),
        bottom = std::min(a.top + a.height, b.top + b.height);
    return { left, top, std::max(0, right - left), std::max(0, bottom - top) };
}

/// The window's clip in device pixels, when the painter is clipped to it alone and it lies on whole pixels:
/// there the engine clips exactly the pixels inside, as the blend does.
std::optional<detail::PixelRect> whole_pixel_clip(
    const QPainter& painter, const detail::WindowImpl& window, float dpr, const Bounds* painted)
{
    std::optional<Bounds> clip = window.painter_clip();
    if (!clip)
        return std::nullopt;
    if (!window.frame_parts.empty()) {
        int meeting = 0, touched = 0, only = -1;
        for (size_t index = 0; index < window.frame_parts.size(); ++index) {
            const Bounds& part = window.frame_parts[index];
            if (!part.intersects(*clip))
                continue;
            ++meeting;
            if (!painted || part.intersects(*painted)) {
                ++touched;
                only = int(index);
            }
        }
        // A paint within one part of a region has the painter cut to that part alone (clip_to_part_of).
        if (only < 0 || touched > 1 || (meeting > 1 && window.clip_part != only))
            return std::nullopt; // a region of parts
        clip = clip->intersect(window.frame_parts[size_t(only)]);
    }
    const QRectF held = painter.deviceTransform().mapRect(painter.clipBoundingRect());
    const Point corner = window.layer_origin.value_or(Point {});
    const double left = (clip->left() - corner.x) * dpr, top = (clip->top() - corner.y) * dpr,
                 right = (clip->right() - corner.x) * dpr, bottom = (clip->bottom() - corner.y) * dpr;
    auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-3 && std::abs(v) < 1e7; };
    auto near = [](double a, double b) { return std::abs(a - b) < 1e-3; };
    // Anything else that clipped the painter shows in its bounds.
    if (!whole(left) || !whole(top) || !whole(right) || !whole(bottom) || !near(held.left(), left)
        || !near(held.top(), top) || !near(held.right(), right) || !near(held.bottom(), bottom))
        return std::nullopt;
    const int x = int(std::lround(left)), y = int(std::lround(top));
    return detail::PixelRect { x, y, std::max(0, int(std::lround(right)) - x),
        std::max(0, int(std::lround(bottom)) - y) };
}

std::optional<DirectSurface> direct_surface(QPainter& painter, const Transform& device,
    const detail::WindowImpl& window, float dpr, const Bounds* painted = nullptr)
{
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* target = engine ? engine->paintDevice() : nullptr;
    if (!target || engine->type() != QPaintEngine::Raster || target->devType() != QInternal::Image)
        return std::nullopt;
    auto* image = static_cast<QImage*>(target);
    const QTransform& mapping = painter.deviceTransform();
    auto near = [](double a, double b) { return std::abs(a - b) < 1e-4; };
    bool plain
        = (image->format() == QImage::Format_ARGB32_Premultiplied || image->format() == QImage::Format_RGB32)
        && mapping.type() <= QTransform::TxScale && near(mapping.m11(), device.scale)
        && near(mapping.m22(), device.scale) && near(mapping.dx(), device.translation.x)
        && near(mapping.dy(), device.translation.y) && painter.opacity() == 1
        && painter.compositionMode() == QPainter::CompositionMode_SourceOver;
    if (!plain)
        return std::nullopt;
    detail::PixelRect bounds { 0, 0, image->width(), image->height() };
    if (painter.hasClipping()) {
        auto clip = whole_pixel_clip(painter, window, dpr, painted);
        if (!clip)
            return std::nullopt;
        bounds = intersect(bounds, *clip);
    }
    QRegion system = engine->systemClip();
    if (!system.isEmpty()) {
        if (system.rectCount() != 1)
            return std::nullopt;
        QRect clip = system.boundingRect();
        bounds = intersect(bounds, { clip.x(), clip.y(), clip.width(), clip.height() });
    }
    return DirectSurface { image, bounds };
}

// An image that covers `target` with one pixel per device pixel, on whole device pixels, is blended as it is:
// the scaled path Qt takes under a device pixel ratio would give the same pixels for far more work.
bool blend_unscaled(QPainter& painter, const QRectF& target, const QImage& image, float dpr)
{
    const QTransform& mapping = painter.deviceTransform();
    if (mapping.type() > QTransform::TxScale)
        return false;
    const QRectF device = mapping.mapRect(target);
    auto whole = [](double value) { return std::abs(value - std::round(value)) < 1e-3; };
    if (!whole(device.x()) || !whole(device.y()) || !whole(device.width()) || !whole(device.height())
        || std::lround(device.width()) != image.width() || std::lround(device.height()) != image.height())
        return false;
    const QTransform world = painter.worldTransform();
    // A 1/dpr scale cancels the device's, as for the disc strips.
    painter.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    if (!painter.deviceTransform().isIdentity()) {
        painter.setWorldTransform(world);
        return false;
    }
    painter.drawImage(QPointF(std::round(device.x()), std::round(device.y())), image);
    painter.setWorldTransform(world);
    return true;
}

// The one colour of `source` within `image`, when every pixel there has it.
std::optional<QRgb> uniform_colour(const QImage& image, const QRectF& source)
{
    QRect pixels = source.toAlignedRect().intersected(image.rect());
    if (pixels.isEmpty())
        return std::nullopt;
    QRgb colour = reinterpret_cast<const QRgb*>(image.constScanLine(pixels.top()))[pixels.left()];
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            if (line[x] != colour)
                return std::nullopt;
    }
    return colour;
}

// The alpha of the black whose plain fill writes exactly what stretching one pixel of black at `alpha` writes
// at the painter's `opacity`; none when no fill does. Qt's rounding for the stretch is its own, so it is
// found by painting both over a strip holding every channel value, once per alpha and opacity step.
std::optional<int> fill_alpha_for_stretch(int alpha, qreal opacity)
{
    static std::unordered_map<uint32_t, int> found; // -1 when no fill matches
    uint32_t key = uint32_t(alpha) << 16 | uint32_t(qRound(opacity * 256));
    if (auto hit = found.find(key); hit != found.end())
        return hit->second < 0 ? std::nullopt : std::optional<int>(hit->second);
    QImage strip(256, 1, QImage::Format_ARGB32_Premultiplied);
    auto* line = reinterpret_cast<QRgb*>(strip.scanLine(0));
    for (int x = 0; x < 256; ++x)
        line[x] = qRgb(x, 255 - x, (x * 7) & 255);
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    pixel.fill(qRgba(0, 0, 0, alpha));
    QImage stretched = strip.copy();
    {
        QPainter painter(&stretched);
        painter.setOpacity(opacity);
        painter.drawImage(QRectF(0, 0, 256, 1), pixel, QRectF(0, 0, 1, 1));
    }
    auto matches = [&](int candidate) {
        QImage filled = strip.copy();
        QPainter painter(&filled);
        painter.fillRect(QRect(0, 0, 256, 1), QColor(0, 0, 0, candidate));
        painter.end();
        return filled == stretched;
    };
    // Start at the textbook rounding, which is nearly always right or one off.
    int guess = std::clamp(int(std::lround(alpha * opacity)), 0, 255);
    int result = -1;
    for (int step = 0; step < 256 && result < 0; ++step)
        for (int candidate : { guess + step, guess - step })
            if (result < 0 && candidate >= 0 && candidate <= 255 && (step > 0 || candidate == guess)
                && matches(candidate))
                result = candidate;
    found.emplace(key, result);
    return result < 0 ? std::nullopt : std::optional<int>(result);
}

// A slice of one shade of black, stretched under a partial opacity, is filled instead: Qt blends a scaled
// image at partial opacity one pixel at a time, many times slower than a fill. An unsmoothed stretch and a
// plain fill round the target to the same pixels, and the fill's alpha is the one that writes the same.
bool fill_uniform_slice(QPainter& painter, const QImage& image, const QRectF& source, const QRectF& target)
{
    if (painter.opacity() >= 1 || image.format() != QImage::Format_ARGB32_Premultiplied
        || painter.deviceTransform().type() > QTransform::TxScale)
        return false;
    std::optional<QRgb> colour = uniform_colour(image, source);
    if (!colour || (*colour & 0x00ffffffu) != 0)
        return false;
    if (qAlpha(*colour) == 0)
        return true;
    std::optional<int> alpha = fill_alpha_for_stretch(qAlpha(*colour), painter.opacity());
    if (!alpha)
        return false;
    if (*alpha == 0)
        return true;
    qreal previous = painter.opacity();
    bool antialiased = painter.testRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1);
    set_hint(painter, QPainter::Antialiasing, false);
    painter.fillRect(target, QColor(0, 0, 0, *alpha));
    set_hint(painter, QPainter::Antialiasing, antialiased);
    painter.setOpacity(previous);
    return true;
}

} // namespace

PaintQuad fill(Bounds bounds, Background background)
{
    PaintQuad quad;
    quad.bounds = bounds;
    quad.background = background;
    return quad;
}

PaintQuad outline(Bounds bounds, Color color, float width)
{
    PaintQuad quad;
    quad.bounds = bounds;
    quad.border_widths = Edges<float>::all(width);
    quad.border_color = color;
    return quad;
}

void PathBuilder::move_to(Point point)
{
    m_path.m_commands.push_back({ Path::Verb::Move, { point } });
}
void PathBuilder::line_to(Point point)
{
    m_path.m_commands.push_back({ Path::Verb::Line, { point } });
}
void PathBuilder::quad_to(Point control, Point point)
{
    m_path.m_commands.push_back({ Path::Verb::Quad, { control, point } });
}
void PathBuilder::cubic_to(Point control_1, Point control_2, Point point)
{
    m_path.m_commands.push_back({ Path::Verb::Cubic, { control_1, control_2, point } });
}
void PathBuilder::close()
{
    m_path.m_commands.push_back({ Path::Verb::Close, {} });
}
Path PathBuilder::build(FillRule rule) &&
{
    m_path.m_fill_rule = rule;
    return std::move(m_path);
}

Path PathBuilder::from_directed_edges(std::span<const std::pair<Point, Point>> edges)
{
    auto key = [](Point p) {
        return (uint64_t(std::bit_cast<uint32_t>(p.x)) << 32) | std::bit_cast<uint32_t>(p.y);
    };
    std::unordered_multimap<uint64_t, size_t> by_start;
    for (size_t index = 0; index < edges.size(); ++index)
        by_start.emplace(key(edges[index].first), index);
    std::vector<bool> used(edges.size(), false);
    PathBuilder builder;
    for (size_t first = 0; first < edges.size(); ++first) {
        if (used[first])
            continue;
        builder.move_to(edges[first].first);
        size_t current = first;
        while (true) {
            used[current] = true;
            Point end = edges[current].second;
            builder.line_to(end);
            if (end == edges[first].first)
                break;
            auto [begin, last] = by_start.equal_range(key(end));
            auto next = std::find_if(begin, last, [&](const auto& entry) { return !used[entry.second]; });
            if (next == last)
                break; // an open chain: closed by the fill
            current = next->second;
        }
        builder.close();
    }
    return std::move(builder).build(FillRule::Winding);
}

namespace {
QPainter& active_painter(Window& window)
{
    assert(window.impl().painter && "painting outside the paint phase");
    return *window.impl().painter;
}

/// What of `area` (window coordinates) a paint may reach: the part within the painter's clip, which is the
/// innermost mask that clips (a mask that does not only promises that its content fits).
Bounds clipped_area(const detail::WindowImpl& impl, Bounds area)
{
    for (size_t index = impl.masks.size(); index > 0; --index)
        if (impl.masks_clip_painter[index - 1])
            return area.intersect(impl.masks[index - 1]);
    return area;
}
/// The same for `local`, in the coordinates of the element being painted.
Bounds masked_area(const detail::WindowImpl& impl, Bounds local)
{
    return clipped_area(impl, impl.transforms.back().apply(local));
}

/// Whether a paint that may touch `area` (window coordinates) shows in this frame. At no opacity it leaves
/// every pixel as it was, whatever its composition: the first frame of a fade-in paints nothing.
bool shows(const detail::WindowImpl& impl, const Bounds& area)
{
    // Asked first: what shows at no opacity now may show in a replay.
    return impl.frame_shows(area) && impl.opacity > 0;
}

/// Notes that a paint may touch `area` (window coordinates), after the fill waiting before it; false when
/// the frame repaints nothing there, and the paint can be left out.
bool note_painted(Window& window, Bounds area)
{
    auto& impl = window.impl();
    if (!shows(impl, area))
        return false;
    detail::paint_pending_fill(window);
    detail::clip_to_part_of(impl, area);
    if (area.size.width > 0 && area.size.height > 0) {
        impl.painted.push_back({ area, std::nullopt });
        detail::note_over_kept(impl, area);
    }
    return true;
}

/// Notes a paint whose extent is unknown: anywhere within the content mask.
void note_painted_anywhere(Window& window)
{
    auto& impl = window.impl();
    impl.note_reach(clipped_area(impl, { {}, impl.viewport }));
    detail::paint_pending_fill(window);
    detail::clip_to_part_of(impl, clipped_area(impl, { {}, impl.viewport }));
    impl.painted.push_back({ clipped_area(impl, { {}, impl.viewport }), std::nullopt });
    detail::note_over_kept(impl, impl.painted.back().area);
}

bool contains(const Bounds& outer, const Bounds& inner)
{
    return inner.left() >= outer.left() && inner.top() >= outer.top() && inner.right() <= outer.right()
        && inner.bottom() <= outer.bottom();
}

/// Whether every pixel of `area` already holds `rgba`: the latest paint that touched it was an opaque fill
/// of that colour over all of it.
bool holds_colour(const detail::WindowImpl& impl, const Bounds& area, uint32_t rgba)
{
    for (auto painted = impl.painted.rbegin(); painted != impl.painted.rend(); ++painted)
        if (painted->area.intersects(area))
            return painted->solid == rgba && contains(painted->area, area);
    return false;
}

/// Whether `value` window units land on a device pixel edge.
bool on_pixel_edge(float value, float scale)
{
    float device = value * scale;
    return std::abs(device - std::round(device)) < 1e-3f;
}

/// Paints the waiting fill only where `reach`, about to be filled opaquely, leaves it showing, when `reach`
/// lies on whole device pixels (a window's ground under its bars and stage is mostly hidden): in up to four
/// parts around it. Pixels either side of the cut are the same as painting it whole and then `reach` over
/// it.
void paint_pending_outside(Window& window, Bounds reach)
{
    auto& impl = window.impl();
    auto& pending = *impl.pending_fill;
    const Bounds shown = pending.clip ? pending.area.intersect(*pending.clip) : pending.area;
    const Bounds cut = shown.intersect(reach);
    if (cut.size.width <= 0 || cut.size.height <= 0)
        return;
    const float scale = window.scale_factor();
    if (!on_pixel_edge(cut.left(), scale) || !on_pixel_edge(cut.right(), scale)
        || !on_pixel_edge(cut.top(), scale) || !on_pixel_edge(cut.bottom(), scale))
        return; // an antialiased edge pixel blends both fills
    // The bands above and below the cut, then the parts beside it.
    const std::array<Bounds, 4> rest = {
        Bounds { shown.origin, { shown.size.width, cut.top() - shown.top() } },
        Bounds { { shown.left(), cut.bottom() }, { shown.size.width, shown.bottom() - cut.bottom() } },
        Bounds { { shown.left(), cut.top() }, { cut.left() - shown.left(), cut.size.height } },
        Bounds { { cut.right(), cut.top() }, { shown.right() - cut.right(), cut.size.height } },
    };
    const detail::WindowImpl::PendingFill whole = std::move(pending);
    for (const Bounds& part : rest) {
        if (part.size.width <= 0 || part.size.height <= 0)
            continue;
        impl.pending_fill = whole;
        impl.pending_fill->area = part;
        impl.pending_fill->clip.reset();
        detail::paint_pending_fill(window);
    }
    impl.pending_fill.reset();
}

/// An opaque fill of `box` (local, snapped) in `color`: left out when it would change no pixel, else kept
/// waiting for the next paint, which paints it first unless it is an opaque fill over all of it.
void note_opaque_fill(Window& window, Bounds box, Color color, bool antialias)
{
    auto& impl = window.impl();
    Bounds drawn = impl.transforms.back().apply(box);
    if (!shows(impl, drawn))
        return;
    std::optional<Bounds> clip = impl.painter_clip();
    Bounds reach = clip ? drawn.intersect(*clip) : drawn;
    // Held grounds hear of it when it is painted, and only where (it may be left out under covers).
    detail::note_over_kept_canvases(impl, reach);
    uint32_t rgba = color.to_rgba8();
    auto& pending = impl.pending_fill;
    if (pending && contains(reach, pending->clip ? pending->area.intersect(*pending->clip) : pending->area)) {
        pending.reset(); // never seen: its note is the last one
        impl.painted.pop_back();
    } else if (holds_colour(impl, drawn, rgba)) {
        return;
    } else if (pending) {
        paint_pending_outside(window, reach);
    }
    detail::paint_pending_fill(window);
    pending = detail::WindowImpl::PendingFill { drawn, clip, to_qcolor(color), antialias,
        impl.fill_covers.first, impl.fill_covers.second };
    // What the fill surely makes one colour: within every mask, promised or clipping.
    impl.painted.push_back({ impl.masks.empty() ? reach : reach.intersect(impl.masks.back()), rgba });
    detail::note_left_to_covers(impl, *pending);
}

/// Notes a border without a fill, which leaves what lies inside it as it was: the bands along its sides
/// that hold the border and its corners, one device pixel wider for the antialiased rim.
bool note_ring_painted(Window& window, Bounds box, Corners<float> radii, Edges<float> widths)
{
    auto& impl = window.impl();
    const Bounds whole = masked_area(impl, box);
    if (!shows(impl, whole))
        return false;
    detail::paint_pending_fill(window);
    detail::clip_to_part_of(impl, whole);
    detail::note_over_kept(impl, whole);
    const float radius = std::max({ radii.top_left, radii.top_right, radii.bottom_right, radii.bottom_left });
    const float pixel = 1 / window.scale_factor();
    const float top = std::min(std::max(widths.top, radius) + pixel, box.size.height);
    const float bottom = std::min(std::max(widths.bottom, radius) + pixel, box.size.height);
    const float left = std::min(std::max(widths.left, radius) + pixel, box.size.width);
    const float right = std::min(std::max(widths.right, radius) + pixel, box.size.width);
    for (const Bounds& band : { Bounds { box.origin, { box.size.width, top } },
             Bounds { { box.left(), box.bottom() - bottom }, { box.size.width, bottom } },
             Bounds { box.origin, { left, box.size.height } },
             Bounds { { box.right() - right, box.top() }, { right, box.size.height } } }) {
        const Bounds area = masked_area(impl, band);
        if (area.size.width > 0 && area.size.height > 0)
            impl.painted.push_back({ area, std::nullopt });
    }
    return true;
}

/// Notes what an opaque rounded or bordered fill of `box` (local) surely left in its colour: the two bands
/// inside the border that miss the corners and the box that reaches into them, shrunk to whole device
/// pixels and by one more, past any antialiased rim. Texts over them are then known to lie on one colour.
void note_filled_inside(Window& window, Bounds box, Corners<float> radii, Edges<float> widths, Color color)
{
    auto& impl = window.impl();
    const float radius = std::max({ radii.top_left, radii.top_right, radii.bottom_right, radii.bottom_left });
    const float across = std::max(widths.left, widths.right), down = std::max(widths.top, widths.bottom);
    const float scale = window.scale_factor();
    const uint32_t rgba = color.to_rgba8();
    auto note = [&](float inset_x, float inset_y) {
        const Bounds band = impl.transforms.back().apply({ { box.left() + inset_x, box.top() + inset_y },
            { box.size.width - 2 * inset_x, box.size.height - 2 * inset_y } });
        const float left = (std::ceil(band.left() * scale) + 1) / scale;
        const float top = (std::ceil(band.top() * scale) + 1) / scale;
        const float right = (std::floor(band.right() * scale) - 1) / scale;
        const float bottom = (std::floor(band.bottom() * scale) - 1) / scale;
        if (right <= left || bottom <= top)
            return;
        Bounds inside { { left, top }, { right - left, bottom - top } };
        inside = clipped_area(impl, inside);
        if (!impl.masks.empty())
            inside = inside.intersect(impl.masks.back());
        if (inside.size.width > 0 && inside.size.height > 0)
            impl.painted.push_back({ inside, rgba });
    };
    note(across, std::max(radius, down));
    note(std::max(radius, across), down);
    // Inside the border, the box whose corners meet a corner of `radius` at 45 degrees: it holds a text
    // set near a rounded corner, which neither band does.
    if (radius > 0) {
        const float inset = std::max(across, down) + radius * (1 - float(M_SQRT1_2));
        note(inset, inset);
    }
}

/// Snaps a box to device pixels when no scale is in effect (so 1 px borders stay crisp).
Bounds snapped(Window& window, Bounds bounds)
{
    const Transform& transform = window.transform();
    if (transform.scale != 1)
        return bounds;
    float scale = window.scale_factor();
    float x0 = snap(bounds.left() + transform.translation.x, scale) - transform.translation.x;
    float y0 = snap(bounds.top() + transform.translation.y, scale) - transform.translation.y;
    float x1 = snap(bounds.right() + transform.translation.x, scale) - transform.translation.x;
    float y1 = snap(bounds.bottom() + transform.translation.y, scale) - transform.translation.y;
    return { { x0, y0 }, { x1 - x0, y1 - y0 } };
}
} // namespace

namespace {

/// The fill (unless it is a square solid one, which the caller fills) and the border of `quad` in `box`;
/// `aligned` when the box is snapped to device pixels of `scale`, so that large ones split into parts.
void draw_quad_shapes(QPainter& painter, Bounds box, const PaintQuad& quad, Edges<float> widths,
    bool has_fill, bool has_border, bool aligned, float scale, const DirectSurface* surface = nullptr)
{
    QuadScratch& scratch = quad_scratch();
    Corners<float> radii = quad.corner_radii;
    bool square = radii == Corners<float> {};
    bool solid = std::holds_alternative<Color>(quad.background);
    if (has_fill && !(square && solid)) {
        if (uniform(radii) && aligned && solid
            && paint_rounded_parts(painter, scratch, box, radii.top_left, std::nullopt,
                std::get<Color>(quad.background), scale, surface)) {
            // Painted in parts.
        } else if (uniform(radii)) {
            // drawRoundedRect builds its outline on the stack; fillPath would allocate a vector path.
            painter.setBrush(brush_for(quad.background, box));
            painter.drawRoundedRect(to_qrect(box), radii.top_left, radii.top_left);
            painter.setBrush(Qt::NoBrush);
        } else {
            scratch.fill.clear();
            scratch.fill.setFillRule(Qt::WindingFill);
            add_rounded_rect(scratch.fill, box, radii);
            painter.fillPath(scratch.fill, brush_for(quad.background, box));
        }
    }
    if (!has_border)
        return;
    if (quad.border_style == BorderStyle::Dashed) {
        float width = std::max({ widths.top, widths.right, widths.bottom, widths.left });
        QPen pen(to_qcolor(quad.border_color), width);
        pen.setDashPattern({ 3, 3 });
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        Corners<float> inner_radii { std::max(0.0f, radii.top_left - width / 2),
            std::max(0.0f, radii.top_right - width / 2), std::max(0.0f, radii.bottom_right - width / 2),
            std::max(0.0f, radii.bottom_left - width / 2) };
        painter.drawPath(rounded_rect(box.inset(width / 2), inner_radii));
        painter.setPen(Qt::NoPen);
        return;
    }
    bool even = widths.top == widths.right && widths.top == widths.bottom && widths.top == widths.left;
    if (even && uniform(radii) && radii.top_left >= widths.top / 2 && aligned
        && paint_rounded_parts(
            painter, scratch, box, radii.top_left, widths.top, quad.border_color, scale, surface))
        return;
    if (even && uniform(radii) && radii.top_left >= widths.top / 2) {
        // A stroke along the middle of an even border covers exactly the ring.
        float width = widths.top;
        painter.setPen(scratch.border_pen(quad.border_color, width));
        painter.setBrush(Qt::NoBrush);
        float radius = radii.top_left - width / 2;
        if (radius > 0)
            painter.drawRoundedRect(to_qrect(box.inset(width / 2)), radius, radius);
        else
            painter.drawRect(to_qrect(box.inset(width / 2)));
        painter.setPen(Qt::NoPen);
        return;
    }
    Bounds inner { { box.left() + widths.left, box.top() + widths.top },
        { std::max(0.0f, box.size.width - widths.left - widths.right),
            std::max(0.0f, box.size.height - widths.top - widths.bottom) } };
    Corners<float> inner_radii { std::max(0.0f, radii.top_left - std::max(widths.top, widths.left)),
        std::max(0.0f, radii.top_right - std::max(widths.top, widths.right)),
        std::max(0.0f, radii.bottom_right - std::max(widths.bottom, widths.right)),
        std::max(0.0f, radii.bottom_left - std::max(widths.bottom, widths.left)) };
    // One path with a hole: the border never overlaps the fill's anti-aliased edge twice.
    scratch.ring.clear();
    scratch.ring.setFillRule(Qt::OddEvenFill);
    add_rounded_rect(scratch.ring, box, radii);
    if (inner.size.width > 0 && inner.size.height > 0)
        add_rounded_rect(scratch.ring, inner, inner_radii);
    painter.fillPath(scratch.ring, brush_for(quad.border_color, box));
}

/// What a small rounded or bordered box looks like, whatever its place.
struct QuadLook {
    Size size;
    float scale = 1;
    Corners<float> radii;
    Edges<float> widths;
    uint32_t fill = 0, border = 0;
    BorderStyle style = BorderStyle::Solid;
    bool operator==(const QuadLook&) const = default;
};
struct QuadLookHash {
    size_t operator()(const QuadLook& look) const
    {
        size_t hash = 0;
        auto mix = [&](float value) { hash = hash * 1000003u ^ std::hash<float>()(value); };
        for (float value : { look.size.width, look.size.height, look.scale, look.radii.top_left,
                 look.radii.top_right, look.radii.bottom_right, look.radii.bottom_left, look.widths.top,
                 look.widths.right, look.widths.bottom, look.widths.left })
            mix(value);
        return hash ^ (size_t(look.fill) << 1) ^ (size_t(look.border) << 33) ^ size_t(look.style);
    }
};

/// Device pixels of the small rounded and bordered boxes, painted once (UI thread). Antialiased paths cost
/// tens of microseconds each, and a window's buttons and rows repeat a few looks frame after frame.
std::unordered_map<QuadLook, QImage, QuadLookHash>& quad_looks()
{
    static auto* looks = new std::unordered_map<QuadLook, QImage, QuadLookHash>(); // lives with the process
    return *looks;
}

/// The radii a small box is drawn with: a uniform radius past half the box draws as half the box (the
/// painter clamps it, for the fill and for the stroke along an even border), so all such radii share one
/// picture. Dots and rings whose size moves every frame would otherwise never find theirs.
Corners<float> drawn_radii(
    Size size, Corners<float> radii, Edges<float> widths, bool has_border, BorderStyle style)
{
    const float width = has_border ? widths.top : 0;
    const bool even = !has_border
        || (style == BorderStyle::Solid && widths.right == width && widths.bottom == width
            && widths.left == width);
    const float longest = std::max(size.width, size.height);
    // The margin keeps the clamp certain through the rounding of the inset box.
    if (!uniform(radii) || !even || longest <= width || radii.top_left < longest / 2 + 0.01f)
        return radii;
    return Corners<float>::all(longest + 1);
}

constexpr float LOOK_MAX_PIXELS = 64 * 1024;
constexpr size_t LOOKS_KEPT = 512;

constexpr int CANVAS_MAX_PIXELS = 64 * 64;

/// Where new small looks are painted, one image per size. An image builds its paint engine for its first
/// painter and frees it with itself; a ring whose radius breathes is a new look on most frames, and each
/// would pay for an engine. The kept pictures are copies, without one.
QImage& look_canvas(int width, int height)
{
    static auto* canvases = new std::map<std::pair<int, int>, QImage>(); // lives with the process
    if (canvases->size() >= 64 && !canvases->contains({ width, height }))
        canvases->clear();
    auto [found, added] = canvases->try_emplace({ width, height });
    if (added)
        found->second = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    return found->second;
}

const QImage& quad_look_image(
    const QuadLook& look, const PaintQuad& quad, Edges<float> widths, bool has_fill, bool has_border)
{
    auto& looks = quad_looks();
    if (auto found = looks.find(look); found != looks.end())
        return found->second;
    if (looks.size() >= LOOKS_KEPT)
        looks.clear(); // animated colours: start again rather than keep every shade
    const int width = int(std::lround(look.size.width * look.scale));
    const int height = int(std::lround(look.size.height * look.scale));
    // A ring of one device pixel (a joint's, its radius new most frames): the stroke draw_quad_shapes would
    // give it, without a painter and a path for each.
    if (look.scale == 1 && has_border && !has_fill && look.style == BorderStyle::Solid
        && widths == Edges<float>::all(1) && uniform(look.radii) && look.radii.top_left > 0.5f
        && look.size.width * look.size.height < PARTS_AREA) {
        QImage ring(width, height, QImage::Format_ARGB32_Premultiplied);
        ring.fill(Qt::transparent);
        const QRectF rect = to_qrect(Bounds { {}, look.size }.inset(0.5f));
        const double radius = look.radii.top_left - 0.5f;
        detail::draw_ring({ rect.x(), rect.y(), rect.width(), rect.height(), radius, radius },
            detail::ring_colour(quad_scratch().border_pen(quad.border_color, 1)), { 0, 0, width, height },
            reinterpret_cast<uint32_t*>(ring.bits()), size_t(ring.bytesPerLine()) / 4);
        return looks.emplace(look, std::move(ring)).first->second;
    }
    QImage fresh;
    QImage& image = width * height <= CANVAS_MAX_PIXELS
        ? look_canvas(width, height)
        : (fresh = QImage(width, height, QImage::Format_ARGB32_Premultiplied));
    image.setDevicePixelRatio(look.scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    set_hint(painter, QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    draw_quad_shapes(painter, { {}, look.size }, quad, widths, has_fill, has_border, true, look.scale);
    painter.end();
    return looks.emplace(look, &image == &fresh ? std::move(fresh) : image.copy()).first->second;
}

/// The border of a square box snapped to device pixels, its widths whole device pixels: the bands along its
/// sides, top and bottom across its width, left and right between them.
void paint_square_border(QPainter& painter, Bounds box, Edges<float> widths, Color color)
{
    const QColor colour = to_qcolor(color);
    const float x0 = box.left(), y0 = box.top(), width = box.size.width, height = box.size.height;
    const float top = std::min(widths.top, height), bottom = std::min(widths.bottom, height - top);
    const float left = std::min(widths.left, width), right = std::min(widths.right, width - left);
    const float middle = height - top - bottom;
    set_hint(painter, QPainter::Antialiasing, false);
    for (const QRectF& band : { QRectF(x0, y0, width, top), QRectF(x0, y0 + height - bottom, width, bottom),
             QRectF(x0, y0 + top, left, middle), QRectF(x0 + width - right, y0 + top, right, middle) })
        if (band.width() > 0 && band.height() > 0)
            painter.fillRect(band, colour);
    set_hint(painter, QPainter::Antialiasing, true);
}

/// The depth at which the inside of a box lies clear of its rounded corners and of its border.
float edge_depth(Corners<float> radii, Edges<float> widths)
{
    return std::max({ radii.top_left, radii.top_right, radii.bottom_right, radii.bottom_left, widths.top,
        widths.right, widths.bottom, widths.left });
}

/// Whether all the painter may reach lies deeper in `box` than its corners and border, by a few device
/// pixels: every pixel there is wholly inside its fill and wholly off its border. An antialiased outline
/// is rasterised whole whatever the clip, which a frame repainting a small part of a large zoomed box
/// would pay for every time.
bool reach_deep_inside(const QPainter& painter, Bounds box, float depth)
{
    if (!painter.hasClipping())
        return false;
    const QTransform& transform = painter.worldTransform();
    if (transform.type() > QTransform::TxScale || transform.m11() <= 0 || transform.m22() <= 0)
        return false;
    const float pixel = 1 / float(std::min(transform.m11(), transform.m22()));
    const Bounds inside = box.inset(depth + 3 * pixel);
    const QRectF reach = painter.clipBoundingRect();
    return inside.size.width > 0 && inside.size.height > 0 && !reach.isEmpty()
        && reach.left() >= inside.left() && reach.top() >= inside.top() && reach.right() <= inside.right()
        && reach.bottom() <= inside.bottom();
}

} // namespace

void Window::paint_quad(const PaintQuad& quad)
{
    QPainter& painter = active_painter(*this);
    float scale = transform().scale == 1 ? scale_factor() : 1e6f;
    Bounds box = snapped(*this, quad.bounds);
    if (box.size.width <= 0 || box.size.height <= 0)
        return;
    Corners<float> radii = quad.corner_radii;
    bool has_fill = !std::holds_alternative<Color>(quad.background)
        || !std::get<Color>(quad.background).is_transparent();
    Edges<float> widths { snap_width(quad.border_widths.top, scale),
        snap_width(quad.border_widths.right, scale), snap_width(quad.border_widths.bottom, scale),
        snap_width(quad.border_widths.left, scale) };
    bool has_border = !quad.border_color.is_transparent() && widths != Edges<float> {};
    if (painter.pen().style() != Qt::NoPen)
        painter.setPen(Qt::NoPen);
    bool square = radii == Corners<float> {};
    const Color* solid = std::get_if<Color>(&quad.background);
    bool opaque = solid && solid->a >= 1 && impl().opacity >= 1
        && painter.compositionMode() == QPainter::CompositionMode_SourceOver;
    // A box snapped to device pixels has no partly covered pixel: antialiasing would only send the fill
    // through the rasteriser's coverage spans instead of a plain span fill, many times slower.
    bool aligned = transform().scale == 1;
    if (has_fill && square && solid) {
        if (opaque) {
            note_opaque_fill(*this, box, *solid, !aligned);
        } else if (note_painted(*this, masked_area(impl(), box))) {
            set_hint(painter, QPainter::Antialiasing, !aligned);
            painter.fillRect(to_qrect(box), to_qcolor(*solid));
        }
    }
    set_hint(painter, QPainter::Antialiasing, true);
    bool shapes = (has_fill && !(square && solid)) || has_border;
    if (!shapes
        || !(has_fill ? note_painted(*this, masked_area(impl(), box))
                      : note_ring_painted(*this, box, radii, widths)))
        return;
    bool plain_colours = std::holds_alternative<Color>(quad.background);
    // Large boxes of one radius are painted in whole-pixel parts, which cost little without a picture.
    bool in_parts = uniform(radii) && box.size.width * box.size.height >= PARTS_AREA;
    if (aligned && square && (!has_fill || solid) && quad.border_style == BorderStyle::Solid
        && painter.opacity() >= 1 && painter.compositionMode() == QPainter::CompositionMode_SourceOver) {
        // All that is left is the border of a square box on whole device pixels: up to four rectangles,
        // the very pixels its ring would cover, without blending a picture of its mostly bare middle.
        paint_square_border(painter, box, widths, quad.border_color);
    } else if (aligned && plain_colours && !in_parts
        && box.size.width * box.size.height * scale * scale <= LOOK_MAX_PIXELS) {
        const Corners<float> drawn = drawn_radii(box.size, radii, widths, has_border, quad.border_style);
        QuadLook look { box.size, scale, drawn, widths,
            has_fill && !square ? std::get<Color>(quad.background).to_rgba8() : 0,
            has_border ? quad.border_color.to_rgba8() : 0, quad.border_style };
        // The square fill went out above; the picture holds only what is left.
        PaintQuad shape = quad;
        shape.corner_radii = drawn;
        if (square)
            shape.background = Color {};
        const QImage& image = quad_look_image(look, shape, widths, has_fill && !square, has_border);
        painter.drawImage(QPointF(box.origin.x, box.origin.y), image);
    } else if (!aligned && (!has_fill || solid)
        && reach_deep_inside(painter, box, edge_depth(radii, widths))) {
        // Its fill there is the plain colour (a square one went out above); its border lies elsewhere.
        if (has_fill && !square)
            painter.fillRect(to_qrect(box.inset(edge_depth(radii, widths))), to_qcolor(*solid));
    } else {
        std::optional<DirectSurface> surface;
        if (aligned && in_parts) {
            const QTransform mapping = painter.deviceTransform();
            const Bounds painted = masked_area(impl(), box);
            if (mapping.type() <= QTransform::TxScale)
                surface = direct_surface(painter,
                    { float(mapping.m11()), { float(mapping.dx()), float(mapping.dy()) } }, impl(),
                    scale_factor(), &painted);
        }
        draw_quad_shapes(
            painter, box, quad, widths, has_fill, has_border, aligned, scale, surface ? &*surface : nullptr);
    }
    if (has_fill && opaque && aligned)
        note_filled_inside(*this, box, radii, widths, *solid);
}

void Window::paint_square_fills(std::span<const std::pair<Bounds, Color>> fills)
{
    QPainter& painter = active_painter(*this);
    auto& impl = this->impl();
    auto one_by_one = [&] {
        for (const auto& [bounds, colour] : fills)
            paint_quad(fill(bounds, colour));
    };
    // Opaque fills keep notes of their own colour; off whole pixels they are antialiased.
    if (transform().scale != 1
        || std::ranges::any_of(fills, [](const auto& entry) { return entry.second.a >= 1; }))
        return one_by_one();
    std::optional<Bounds> reach;
    for (const auto& [bounds, colour] : fills) {
        const Bounds box = snapped(*this, bounds);
        if (box.size.width <= 0 || box.size.height <= 0 || colour.is_transparent())
            continue;
        const Bounds area = masked_area(impl, box);
        if (!reach) {
            reach = area;
            continue;
        }
        const float x0 = std::min(reach->left(), area.left()), y0 = std::min(reach->top(), area.top());
        const float x1 = std::max(reach->right(), area.right()),
                    y1 = std::max(reach->bottom(), area.bottom());
        reach = Bounds { { x0, y0 }, { x1 - x0, y1 - y0 } };
    }
    if (!reach)
        return;
    // Through a clip of several parts the engine blends another way than through one.
    if (!impl.frame_parts.empty() && std::ranges::count_if(impl.frame_parts, [&](const Bounds& part) {
            return part.intersects(*reach);
        }) > 1)
        return one_by_one();
    if (!note_painted(*this, *reach))
        return;
    if (painter.pen().style() != Qt::NoPen)
        painter.setPen(Qt::NoPen);
    const QTransform mapping = painter.deviceTransform();
    std::optional<DirectSurface> surface;
    if (mapping.type() <= QTransform::TxScale)
        surface
            = direct_surface(painter, { float(mapping.m11()), { float(mapping.dx()), float(mapping.dy()) } },
                impl, scale_factor(), &*reach);
    for (const auto& [bounds, colour] : fills) {
        const Bounds box = snapped(*this, bounds);
        if (box.size.width <= 0 || box.size.height <= 0 || colour.is_transparent())
            continue;
        const QRectF rect = to_qrect(box);
        const QColor qcolour = to_qcolor(colour);
        if (surface && detail::fill_straight(painter, rect, qcolour, *surface->image, surface->bounds))
            continue;
        set_hint(painter, QPainter::Antialiasing, false);
        painter.fillRect(rect, qcolour);
    }
    set_hint(painter, QPainter::Antialiasing, true);
}

void Window::paint_shadows(
    Bounds bounds, Corners<float> radii, std::span<const BoxShadow> shadows, bool opaque_box)
{
    QPainter& painter = active_painter(*this);
    float reach = 0;
    for (const BoxShadow& shadow : shadows)
        reach = std::max(reach,
            std::abs(shadow.spread_radius) + std::ceil(shadow.blur_radius)
                + std::max(std::abs(shadow.offset.x), std::abs(shadow.offset.y)) + 1);
    Bounds cast { { bounds.left() - reach, bounds.top() - reach },
        { bounds.size.width + 2 * reach, bounds.size.height + 2 * reach } };
    if (!note_painted(*this, masked_area(impl(), cast)))
        return;
    float radius = std::max({ radii.top_left, radii.top_right, radii.bottom_right, radii.bottom_left });
    for (auto shadow = shadows.rbegin(); shadow != shadows.rend(); ++shadow) {
        float spread_radius = std::max(0.0f, radius + shadow->spread_radius);
        const QImage& patch = detail::paint_caches().shadow_patch(
            spread_radius, shadow->blur_radius, scale_factor(), shadow->color);
        float margin = std::ceil(shadow->blur_radius);
        float corner = std::ceil(spread_radius) + 2 * margin; // logical size of a corner slice
        Bounds box { { bounds.left() + shadow->offset.x - shadow->spread_radius - margin,
                         bounds.top() + shadow->offset.y - shadow->spread_radius - margin },
            { bounds.size.width + 2 * (shadow->spread_radius + margin),
                bounds.size.height + 2 * (shadow->spread_radius + margin) } };
        if (box.size.width <= 0 || box.size.height <= 0)
            continue;
        float c = std::min({ corner, box.size.width / 2, box.size.height / 2 });
        float source_corner = corner * scale_factor();
        float source_size = float(patch.width());
        float sc = c / corner * source_corner;
        QRectF targets[9], sources[9];
        float tx[4] = { box.left(), box.left() + c, box.right() - c, box.right() };
        float ty[4] = { box.top(), box.top() + c, box.bottom() - c, box.bottom() };
        float sx[4] = { 0, sc, source_size - sc, source_size };
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                targets[row * 3 + column]
                    = QRectF(QPointF(tx[column], ty[row]), QPointF(tx[column + 1], ty[row + 1]));
                sources[row * 3 + column]
                    = QRectF(QPointF(sx[column], sx[row]), QPointF(sx[column + 1], sx[row + 1]));
            }
        }
        // Each slice stretches along an axis where the patch does not change: no filtering needed.
        set_hint(painter, QPainter::SmoothPixmapTransform, false);
        // The middle slice lies under an opaque box: blending it would only be painted over.
        const QRectF& middle = targets[4];
        bool middle_hidden = opaque_box && impl().opacity >= 1.0f && middle.left() >= bounds.left()
            && middle.top() >= bounds.top() && middle.right() <= bounds.right()
            && middle.bottom() <= bounds.bottom();
        for (int index = 0; index < 9; ++index)
            if (targets[index].width() > 0 && targets[index].height() > 0 && !(index == 4 && middle_hidden)
                && !(index == 4 && fill_uniform_slice(painter, patch, sources[index], targets[index])))
                painter.drawImage(targets[index], patch, sources[index]);
    }
}

void Window::paint_path(const Path& path, Background background)
{
    QPainter& painter = active_painter(*this);
    QPainterPath qpath = to_qpath(path);
    QRectF box = qpath.boundingRect();
    if (!note_painted(*this,
            masked_area(impl(),
                { { float(box.x()) - 1, float(box.y()) - 1 },
                    { float(box.width()) + 2, float(box.height()) + 2 } })))
        return;
    set_hint(painter, QPainter::Antialiasing, true);
    painter.fillPath(qpath,
        to_brush(
            background, { { float(box.x()), float(box.y()) }, { float(box.width()), float(box.height()) } }));
}

void Window::paint_stroke(const Path& path, const Stroke& stroke)
{
    QPainter& painter = active_painter(*this);
    QPen pen(to_qcolor(stroke.color), stroke.width);
    pen.setJoinStyle(stroke.join == LineJoin::Miter ? Qt::MiterJoin
            : stroke.join == LineJoin::Round        ? Qt::RoundJoin
                                                    : Qt::BevelJoin);
    pen.setCapStyle(stroke.cap == LineCap::Butt ? Qt::FlatCap
            : stroke.cap == LineCap::Round      ? Qt::RoundCap
                                                : Qt::SquareCap);
    pen.setMiterLimit(stroke.miter_limit);
    {
        QRectF box = to_qpath(path).boundingRect();
        // A miter may reach past the path by its limit times half the width.
        float reach = stroke.width * std::max(1.0f, stroke.miter_limit) + 1;
        if (!note_painted(*this,
                masked_area(impl(),
                    { { float(box.x()) - reach, float(box.y()) - reach },
                        { float(box.width()) + 2 * reach, float(box.height()) + 2 * reach } })))
            return;
    }
    if (!stroke.dashes.empty() && stroke.width > 0) {
        QList<qreal> pattern;
        for (float dash : stroke.dashes)
            pattern.push_back(dash / stroke.width); // Qt counts dashes in pen widths
        if (pattern.size() % 2)
            pattern.append(pattern); // an odd list repeats, as in SVG
        pen.setDashPattern(pattern);
    }
    set_hint(painter, QPainter::Antialiasing, true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(to_qpath(path));
    painter.setPen(Qt::NoPen);
}

namespace {
/// Draws `image` over `bounds` turned by `radians` about its centre, through a scratch image on whole device
/// pixels, then blended as it is: the engine's sampling of a turned image steps from where each clipped
/// span starts, so drawn straight it would differ by a level between frames that repaint other areas.
/// False, drawing nothing, when the painter's mapping is not a plain scale and move.
bool paint_turned(QPainter& painter, Bounds bounds, const QImage& image, float radians)
{
    const QTransform mapping = painter.deviceTransform();
    if (mapping.type() > QTransform::TxScale || mapping.m11() <= 0 || mapping.m22() <= 0)
        return false;
    const double reach = std::hypot(bounds.size.width, bounds.size.height) / 2;
    const QPointF centre = mapping.map(QPointF(bounds.center().x, bounds.center().y));
    const double rx = reach * mapping.m11() + 1, ry = reach * mapping.m22() + 1;
    const int x0 = int(std::floor(centre.x() - rx)), y0 = int(std::floor(centre.y() - ry));
    const int x1 = int(std::ceil(centre.x() + rx)), y1 = int(std::ceil(centre.y() + ry));
    if (double(x1 - x0) * double(y1 - y0) > double(1 << 20))
        return false; // not an icon: drawn straight
    thread_local QImage scratch;
    if (scratch.width() < x1 - x0 || scratch.height() < y1 - y0)
        scratch = QImage(std::max(x1 - x0, scratch.width()), std::max(y1 - y0, scratch.height()),
            QImage::Format_ARGB32_Premultiplied);
    const QRect used(0, 0, x1 - x0, y1 - y0);
    {
        QPainter turned(&scratch);
        turned.setCompositionMode(QPainter::CompositionMode_Source);
        turned.fillRect(used, Qt::transparent);
        turned.setCompositionMode(QPainter::CompositionMode_SourceOver);
        turned.setRenderHint(QPainter::SmoothPixmapTransform, true);
        turned.setRenderHint(QPainter::Antialiasing, true);
        turned.setClipRect(used);
        turned.setTransform(mapping * QTransform::fromTranslate(-x0, -y0));
        const QPointF at(bounds.center().x, bounds.center().y);
        turned.translate(at);
        turned.rotate(radians * 180.0 / M_PI);
        turned.translate(-at);
        turned.drawImage(to_qrect(bounds), image);
    }
    const QTransform world = painter.worldTransform();
    const double dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    // A 1/dpr scale cancels the device's: the scratch pixels land one for one.
    painter.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    painter.drawImage(QPointF(x0, y0), scratch, QRectF(used));
    painter.setWorldTransform(world);
    return true;
}
} // namespace

void Window::paint_svg(Bounds bounds, std::string_view asset_path, Color tint, Transformation transformation)
{
    QPainter& painter = active_painter(*this);
    float device_scale = scale_factor() * transform().scale;
    int width = std::max(1, int(std::lround(bounds.size.width * device_scale)));
    int height = std::max(1, int(std::lround(bounds.size.height * device_scale)));
    bool rotated = transformation.rotation != 0;
    // Turned about its centre, the icon stays within the circle through its corners.
    float reach = rotated ? std::hypot(bounds.size.width, bounds.size.height) / 2 : 0;
    Point centre = bounds.center();
    const Bounds area = masked_area(impl(),
        rotated ? Bounds { { centre.x - reach, centre.y - reach }, { 2 * reach, 2 * reach } } : bounds);
    // Off the part the frame repaints, the icon is not even looked up.
    if (!shows(impl(), area))
        return;
    App app = impl().app.app();
    const QImage* image = detail::paint_caches().tinted_svg(app.assets(), asset_path, width, height, tint);
    if (!image || !note_painted(*this, area))
        return;
    if (!rotated && blend_unscaled(painter, to_qrect(bounds), *image, scale_factor()))
        return;
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    set_hint(painter, QPainter::SmoothPixmapTransform, true);
    if (!rotated || !paint_turned(painter, bounds, *image, transformation.rotation))
        painter.drawImage(to_qrect(bounds), *image);
    set_hint(painter, QPainter::SmoothPixmapTransform, smooth);
}

namespace {
/// An image without alpha drawn as it is hides what a waiting fill would have painted under it.
void hide_pending_under(Window& window, QPainter& painter, Bounds bounds, const QImage& image,
    Corners<float> radii = {}, ObjectFit fit = ObjectFit::Fill)
{
    auto& impl = window.impl();
    auto& pending = impl.pending_fill;
    if (pending && !image.hasAlphaChannel() && radii == Corners<float> {} && fit == ObjectFit::Fill
        && impl.opacity >= 1 && painter.compositionMode() == QPainter::CompositionMode_SourceOver) {
        const Bounds drawn = impl.transforms.back().apply(bounds);
        if (shows(impl, drawn)) {
            const std::optional<Bounds> clip = impl.painter_clip();
            const Bounds reach = clip ? drawn.intersect(*clip) : drawn;
            if (contains(reach, pending->clip ? pending->area.intersect(*pending->clip) : pending->area)) {
                pending.reset();
                impl.painted.pop_back();
            } else {
                paint_pending_outside(window, reach);
            }
        }
    }
}
} // namespace

void Window::paint_image(Bounds bounds, const QImage& image, Corners<float> radii, ObjectFit fit)
{
    QPainter& painter = active_painter(*this);
    if (image.isNull() || bounds.size.width <= 0 || bounds.size.height <= 0)
        return;
    hide_pending_under(*this, painter, bounds, image, radii, fit);
    if (!note_painted(*this, masked_area(impl(), bounds)))
        return;
    float image_width = float(image.width()) / float(image.devicePixelRatio());
    float image_height = float(image.height()) / float(image.devicePixelRatio());
    QRectF target = to_qrect(bounds);
    QRectF source(0, 0, image.width(), image.height());
    float sx = bounds.size.width / image_width, sy = bounds.size.height / image_height;
    float factor = 1;
    switch (fit) {
    case ObjectFit::Fill:
        break;
    case ObjectFit::Contain:
        factor = std::min(sx, sy);
        break;
    case ObjectFit::Cover:
        factor = std::max(sx, sy);
        break;
    case ObjectFit::ScaleDown:
        factor = std::min({ sx, sy, 1.0f });
        break;
    case ObjectFit::None:
        break;
    }
    if (fit != ObjectFit::Fill) {
        QSizeF drawn(image_width * factor, image_height * factor);
        QRectF placed(QPointF(0, 0), drawn);
        placed.moveCenter(target.center());
        if (fit == ObjectFit::Cover || fit == ObjectFit::None) {
            QRectF visible = placed.intersected(target);
            double ratio = image.width() / placed.width();
            source = QRectF((visible.x() - placed.x()) * ratio, (visible.y() - placed.y()) * ratio,
                visible.width() * ratio, visible.height() * ratio);
            target = visible;
        } else {
            target = placed;
        }
    }
    painter.save();
    if (radii != Corners<float> {}) {
        set_hint(painter, QPainter::Antialiasing, true);
        painter.setClipPath(rounded_rect(bounds, radii), Qt::IntersectClip);
    }
    set_hint(painter, QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image, source);
    painter.restore();
}

namespace {
/// The window's transform into device pixels, and the device pixels the content mask leaves.
std::pair<Transform, detail::PixelRect> disc_mapping(const Window& window)
{
    float dpr = window.scale_factor();
    const Transform& local = window.transform();
    // In a kept layer, device pixels start at the layer's corner.
    const Point corner = window.impl().layer_origin.value_or(Point {});
    Transform device { local.scale * dpr,
        { (local.translation.x - corner.x) * dpr, (local.translation.y - corner.y) * dpr } };
    Bounds shown { {}, window.viewport_size() };
    if (auto mask = window.content_mask())
        shown = shown.intersect(*mask);
    shown.origin = { shown.origin.x - corner.x, shown.origin.y - corner.y };
    int left = int(std::floor(shown.left() * dpr)), top = int(std::floor(shown.top() * dpr));
    detail::PixelRect visible { left, top, std::max(0, int(std::ceil(shown.right() * dpr)) - left),
        std::max(0, int(std::ceil(shown.bottom() * dpr)) - top) };
    return { device, visible };
}
} // namespace

namespace {
/// Where discs may paint, in the coordinates of the element being painted.
Bounds disc_reach(std::span<const Disc> discs)
{
    float x0 = discs.front().center.x, y0 = discs.front().center.y, x1 = x0, y1 = y0, radius = 0;
#if defined(__SSE2__)
    // Thousands a frame: a disc's first four floats (x, y, radius, red) in one vector, whose lanes take the
    // same min and max, in the same order, as the fields one by one.
    static_assert(offsetof(Disc, center) == 0 && offsetof(Disc, radius) == 2 * sizeof(float)
        && sizeof(Disc) >= 4 * sizeof(float));
    __m128 low = _mm_setr_ps(x0, y0, 0, 0), high = _mm_setr_ps(x1, y1, radius, 0);
    for (const Disc& disc : discs) {
        const __m128 at = _mm_loadu_ps(&disc.center.x);
        low = _mm_min_ps(at, low);
        high = _mm_max_ps(at, high);
    }
    alignas(16) float lows[4], highs[4];
    _mm_store_ps(lows, low);
    _mm_store_ps(highs, high);
    x0 = lows[0], y0 = lows[1], x1 = highs[0], y1 = highs[1], radius = highs[2];
#else
    for (const Disc& disc : discs) {
        x0 = std::min(x0, disc.center.x);
        y0 = std::min(y0, disc.center.y);
        x1 = std::max(x1, disc.center.x);
        y1 = std::max(y1, disc.center.y);
        radius = std::max(radius, disc.radius);
    }
#endif
    radius += 1;
    return { { x0 - radius, y0 - radius }, { x1 - x0 + 2 * radius, y1 - y0 + 2 * radius } };
}
} // namespace

bool Window::paints_discs_straight()
{
    return direct_surface(active_painter(*this), disc_mapping(*this).first, impl(), scale_factor())
        .has_value();
}

void Window::paint_discs_into(QImage& image, int left, int top, std::span<const Disc> discs)
{
    bool writable
        = image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32;
    if (discs.empty() || !writable || image.bytesPerLine() % 4 != 0)
        return;
    auto [device, visible] = disc_mapping(*this);
    visible = intersect(visible, { left, top, image.width(), image.height() });
    detail::disc_raster().draw(discs, device, visible, reinterpret_cast<uint32_t*>(image.bits()),
        size_t(image.bytesPerLine()) / 4, left, top);
}

namespace {
/// Stale runs this many cells apart or fewer are copied back as one.
constexpr int RESTORE_GAP = 8;

bool same_rect(const detail::PixelRect& a, const detail::PixelRect& b)
{
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

/// The record of what the surface holds of the ground painted at `box`, made when there is none.
detail::WindowImpl::HeldGround& held_ground(detail::WindowImpl& impl, const detail::PixelRect& box)
{
    auto found = std::ranges::find_if(
        impl.held_grounds, [&](const auto& held) { return same_rect(held.stale.box(), box); });
    if (found != impl.held_grounds.end())
        return *found;
    // A stage or two per window; more are forgotten oldest first.
    constexpr size_t HELD_MAX = 4;
    if (impl.held_grounds.size() >= HELD_MAX)
        impl.held_grounds.erase(impl.held_grounds.begin());
    auto& made = impl.held_grounds.emplace_back();
    made.stale.reset(box);
    return made;
}

/// Whether the surface still holds what the last paint of `ground` left at the record's box, but for its
/// stale cells.
bool vouches(const detail::WindowImpl& impl, const detail::WindowImpl::HeldGround& held,
    const QImage& surface, uint64_t ground)
{
    return impl.options.background != WindowBackground::Transparent && held.ground == ground
        && held.surface == surface.constBits() && held.width == surface.width()
        && held.height == surface.height() && held.stride == surface.bytesPerLine()
        && held.format == surface.format();
}

/// The device pixels that discs, all within `reach` (the element's coordinates), may blend into go stale.
/// Sparse discs (signals over a ground that holds the dots) mark their own cells; dense ones (a stage's
/// dots crowd its middle) the span of columns they blend into in each of the raster's bands, which leaves
/// little out for far less work.
void mark_discs(
    detail::StaleCells& stale, std::span<const Disc> discs, const Bounds& reach, const Transform& device)
{
    const detail::PixelRect box = stale.box();
    // A disc's cells cost about what copying a hundred pixels does: worth it only where the discs leave
    // most of the box they span bare.
    constexpr double PIXELS_PER_DISC = 100;
    const Point start = device.apply(reach.origin),
                end = device.apply(Point { reach.right(), reach.bottom() });
    const double spanned = double(end.x - start.x) * double(end.y - start.y);
    if (!(double(discs.size()) * PIXELS_PER_DISC < spanned)) {
        // Band by band, where the raster put them: a brain's dots leave the corners of their box bare.
        for (const detail::PixelRect& rect : detail::disc_raster().covered())
            stale.mark(rect);
        return;
    }
    const float left = float(box.left), right = float(box.left + box.width);
    const float top = float(box.top), bottom = float(box.top + box.height);
    for (const Disc& disc : discs) {
        const Point center = device.apply(disc.center);
        // A pixel and a half past the radius: sprites sit on quarter pixels and blend an antialiased rim.
        const float radius = disc.radius * device.scale + 1.5f;
        if (!(radius < 1e6f)) {
            stale.mark_all();
            return;
        }
        // Cut to the box, whose cells alone are kept; a disc at NaN or out of reach marks nothing (NaN
        // compares false, and max and min then give it back).
        const float x0 = std::max(std::floor(center.x - radius), left);
        const float x1 = std::min(std::ceil(center.x + radius), right);
        const float y0 = std::max(std::floor(center.y - radius), top);
        const float y1 = std::min(std::ceil(center.y + radius), bottom);
        if (x0 < x1 && y0 < y1)
            stale.mark_within(int(x0), int(y0), int(x1), int(y1));
    }
}
} // namespace

namespace detail {
void note_over_held(WindowImpl& impl, const Bounds& area)
{
    const float scale = impl.scale > 0 ? impl.scale : 1.0f;
    constexpr float FAR = 1e8f;
    const float x0 = std::clamp(std::floor(area.left() * scale), -FAR, FAR);
    const float x1 = std::clamp(std::ceil(area.right() * scale), -FAR, FAR);
    const float y0 = std::clamp(std::floor(area.top() * scale), -FAR, FAR);
    const float y1 = std::clamp(std::ceil(area.bottom() * scale), -FAR, FAR);
    if (!(x0 < x1 && y0 < y1)) {
        if (std::isnan(x0) || std::isnan(x1) || std::isnan(y0) || std::isnan(y1))
            for (WindowImpl::HeldGround& held : impl.held_grounds)
                held.stale.mark_all();
        return;
    }
    note_over_held(impl, PixelRect { int(x0), int(y0), int(x1 - x0), int(y1 - y0) });
}
void note_over_held(WindowImpl& impl, const PixelRect& device)
{
    for (WindowImpl::HeldGround& held : impl.held_grounds)
        if (held.ground)
            held.stale.mark(device);
}
} // namespace detail

bool Window::paint_image_under_discs(
    Bounds bounds, const QImage& image, std::span<const Disc> discs, uint64_t ground, size_t steady)
{
    QPainter& painter = active_painter(*this);
    if (image.isNull() || image.format() != QImage::Format_RGB32 || image.bytesPerLine() % 4 != 0)
        return false;
    auto [device, visible] = disc_mapping(*this);
    auto surface = direct_surface(painter, device, impl(), scale_factor());
    if (!surface)
        return false;
    // Only an image that lands one pixel per device pixel on whole pixels is a plain copy.
    const QRectF placed = painter.deviceTransform().mapRect(to_qrect(bounds));
    auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-3 && std::abs(v) < 1e7; };
    if (!whole(placed.left()) || !whole(placed.top()) || std::lround(placed.width()) != image.width()
        || std::lround(placed.height()) != image.height() || !whole(placed.width())
        || !whole(placed.height()))
        return false;
    hide_pending_under(*this, painter, bounds, image);
    auto& impl = this->impl();
    const detail::PixelRect box { int(std::lround(placed.left())), int(std::lround(placed.top())),
        image.width(), image.height() };
    const detail::PixelRect copy = intersect(box, surface->bounds);
    // Only the window's own surface keeps its pixels from frame to frame: not a layer's, nor another
    // painter's.
    detail::WindowImpl::HeldGround* held
        = ground && impl.holds_pixels && impl.presenting && !impl.layer_origin ? &held_ground(impl, box)
                                                                               : nullptr;
    const bool vouched = held && vouches(impl, *held, *surface->image, ground);
    // Taken out before this paint's own notes reach it: they are what it repaints now.
    detail::StaleCells stale;
    if (held)
        std::swap(stale, held->stale);
    if (!note_painted(*this, masked_area(impl, bounds))) {
        if (held)
            std::swap(stale, held->stale);
        paint_discs(discs);
        return true;
    }
    const std::optional<Bounds> reach = discs.empty() ? std::nullopt : std::optional(disc_reach(discs));
    if (reach)
        note_painted(*this, masked_area(impl, *reach));
    auto* pixels = reinterpret_cast<uint32_t*>(const_cast<uchar*>(surface->image->constBits()));
    const size_t stride = size_t(surface->image->bytesPerLine()) / 4;
    const auto* from = reinterpret_cast<const uint32_t*>(image.constBits());
    const size_t from_stride = size_t(image.bytesPerLine()) / 4;
    const detail::PixelRect shown = intersect(visible, surface->bounds);
    detail::DiscRaster::Ground under { from, from_stride, box, copy, {} };
    if (vouched) {
        // Everywhere else the surface holds the ground as the last paint left it.
        under.rows = [&](int first, int end) {
            stale.for_each_run(
                { copy.left, first, copy.width, end - first },
                [&](int row, int left, int width) {
                    impl.ground_pixels += uint64_t(width);
                    std::memcpy(pixels + size_t(row) * stride + size_t(left),
                        from + size_t(row - box.top) * from_stride + size_t(left - box.left),
                        size_t(width) * 4);
                },
                RESTORE_GAP);
        };
        ++impl.grounds_restored;
    } else {
        impl.ground_pixels += uint64_t(std::max(0, copy.width)) * uint64_t(std::max(0, copy.height));
    }
    detail::disc_raster().draw(discs, device, shown, pixels, stride, under, steady);
    if (held) {
        // Outside the copy the surface holds whatever it held: not known to be this ground, unless it was.
        if (!vouched)
            stale.mark_all();
        stale.clear_within(copy);
        if (reach)
            mark_discs(stale, discs, *reach, device);
        held->ground = ground;
        held->surface = surface->image->constBits();
        held->width = surface->image->width();
        held->height = surface->image->height();
        held->stride = surface->image->bytesPerLine();
        held->format = surface->image->format();
        std::swap(stale, held->stale);
    }
    return true;
}

void Window::replace_ground(uint64_t replaced, uint64_t ground, std::span<const detail::PixelRect> changed)
{
    if (replaced == 0 || ground == 0)
        return;
    for (detail::WindowImpl::HeldGround& held : impl().held_grounds)
        if (held.ground == replaced) {
            for (const detail::PixelRect& rect : changed)
                held.stale.mark(rect);
            held.ground = ground;
        }
}

void Window::paint_hairlines(std::span<const std::pair<Point, Point>> lines, Color colour, float width)
{
    QPainter& painter = this->painter();
    if (lines.empty())
        return;
    QPen pen(to_qcolor(colour), width);
    pen.setCapStyle(Qt::FlatCap);
    painter.save();
    set_hint(painter, QPainter::Antialiasing, true);
    painter.setPen(pen);
    const QTransform mapping = painter.deviceTransform();
    std::optional<DirectSurface> surface;
    // Unclipped, the engine blends such a pen another way.
    if (mapping.type() <= QTransform::TxTranslate && width > 0 && width <= 1 && painter.hasClipping())
        surface = direct_surface(painter, { 1, { float(mapping.dx()), float(mapping.dy()) } }, impl(), 1);
    if (!surface) {
        for (const auto& [a, b] : lines)
            painter.drawLine(QLineF(a.x, a.y, b.x, b.y));
        painter.restore();
        return;
    }
    // The engine cuts a line to its device's pixels first; lines with an end outside go through it.
    QRect device(0, 0, surface->image->width(), surface->image->height());
    if (QRegion system = painter.paintEngine()->systemClip(); !system.isEmpty())
        device &= system.boundingRect();
    const uint32_t blended = detail::hairline_colour(pen);
    auto* pixels = reinterpret_cast<uint32_t*>(const_cast<uchar*>(surface->image->constBits()));
    const size_t stride = size_t(surface->image->bytesPerLine()) / 4;
    const detail::DeviceArea area { double(device.left()), double(device.top()), double(device.right()),
        double(device.bottom()) };
    for (size_t k = 0; k < lines.size(); ++k) {
        k += detail::draw_hairlines(
            lines.subspan(k), mapping.dx(), mapping.dy(), area, blended, surface->bounds, pixels, stride);
        if (k < lines.size())
            painter.drawLine(
                QLineF(lines[k].first.x, lines[k].first.y, lines[k].second.x, lines[k].second.y));
    }
    painter.restore();
}

void Window::paint_discs(std::span<const Disc> discs)
{
    if (discs.empty())
        return;
    QPainter& painter = active_painter(*this);
    if (!note_painted(*this, masked_area(impl(), disc_reach(discs))))
        return;
    float dpr = scale_factor();
    auto [device, visible] = disc_mapping(*this);
    if (auto surface = direct_surface(painter, device, impl(), dpr)) {
        // constBits: the engine writes to this very buffer; bits() could detach a shared image away from it.
        auto* pixels = reinterpret_cast<uint32_t*>(const_cast<uchar*>(surface->image->constBits()));
        detail::disc_raster().draw(discs, device, intersect(visible, surface->bounds), pixels,
            size_t(surface->image->bytesPerLine()) / 4);
        return;
    }
    // Strips go out under a 1/dpr scale that cancels the device's, so Qt blends them unscaled.
    QTransform world = painter.worldTransform();
    painter.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    detail::disc_raster().draw(discs, device, visible, [&](const QImage& strip, detail::PixelRect part) {
        painter.drawImage(QPointF(part.left, part.top), strip, QRectF(0, 0, part.width, part.height));
    });
    painter.setWorldTransform(world);
}

namespace {
/// How far glyphs may reach past their line box: overhangs of italics and accents, a quarter of the size.
float glyph_slack(float font_size)
{
    return font_size / 4 + 1;
}
} // namespace

void Window::paint_text(Point origin, const ShapedLine& line, const LinePaint& paint)
{
    float slack = glyph_slack(line.font_size());
    float box = paint.line_height.value_or(2 * line.font_size());
    if (!note_painted(*this,
            masked_area(impl(),
                { { origin.x - slack, origin.y - slack }, { line.width() + 2 * slack, box + 2 * slack } })))
        return;
    line.paint(active_painter(*this), origin, paint);
}

namespace {

/// The colour every pixel of `area` (window coordinates) holds: the latest paint that touched it was an
/// opaque fill over all of it.
std::optional<uint32_t> solid_under(const detail::WindowImpl& impl, const Bounds& area)
{
    // Later fills of one colour that cross the area leave it that colour too.
    std::optional<uint32_t> crossing;
    for (auto painted = impl.painted.rbegin(); painted != impl.painted.rend(); ++painted) {
        if (!painted->area.intersects(area))
            continue;
        if (!painted->solid || (crossing && *crossing != *painted->solid))
            return std::nullopt;
        if (contains(painted->area, area))
            return painted->solid;
        crossing = painted->solid;
    }
    return std::nullopt;
}

/// Texts drawn over one opaque colour, as the pixels they made there: drawing the same layout over the same
/// colour at the same fraction of a device pixel makes the same pixels, so a copy stands for the glyphs.
/// A text is kept the second time it is seen, so that texts that change every frame cost no more.
class KeptTexts {
public:
    struct Key {
        const void* layout = nullptr;
        uint32_t color = 0;
        uint32_t ground = 0;
        int format = 0;
        double scale = 0;
        double fraction_x = 0; // the text's origin within its device pixel
        double fraction_y = 0;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        TextLayout layout; // keeps its identity from being reused
        QImage image; // null until the text is seen again
        QImage under; // over more than one colour: what `image` was drawn over
        detail::PixelRect held; // where `under` and `image` hold what the frame did, from their corner
        bool seen = false;
        bool opaque = false; // every pixel of `image`
    };

    /// Where the layout's glyphs may reach from its top-left, in its own pixels; none when some paint of it
    /// reaches further (backgrounds, decorations).
    const std::optional<Bounds>& ink(const TextLayout& layout)
    {
        if (m_inks.size() >= MAX_ENTRIES)
            m_inks.clear();
        auto [at, made] = m_inks.try_emplace(layout.identity());
        if (made) {
            at->second.layout = layout;
            std::optional<Bounds> all = Bounds {};
            for (const LaidLine& line : layout.lines()) {
                std::optional<Bounds> box = line.line.ink_bounds(layout.line_height());
                if (!box) {
                    all.reset();
                    break;
                }
                if (box->size.width <= 0 || box->size.height <= 0)
                    continue;
                box->origin = box->origin + line.origin;
                if (all->size.width > 0) {
                    const float x0 = std::min(all->left(), box->left()),
                                y0 = std::min(all->top(), box->top());
                    const float x1 = std::max(all->right(), box->right()),
                                y1 = std::max(all->bottom(), box->bottom());
                    all = Bounds { { x0, y0 }, { x1 - x0, y1 - y0 } };
                } else {
                    all = *box;
                }
            }
            at->second.box = all;
        }
        return at->second.box;
    }

    /// The entry for `key`, made (without pixels) when new.
    Entry& find(const Key& key, const TextLayout& layout)
    {
        if (m_entries.size() >= MAX_ENTRIES || m_bytes > MAX_BYTES) {
            m_entries.clear();
            m_bytes = 0;
        }
        auto [at, made] = m_entries.try_emplace(key);
        if (made)
            at->second.layout = layout;
        return at->second;
    }
    void account(const Entry& entry)
    {
        m_bytes += size_t(entry.image.sizeInBytes()) + size_t(entry.under.sizeInBytes());
    }

private:
    struct Hash {
        size_t operator()(const Key& key) const
        {
            uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key.layout)) * 0x9E3779B97F4A7C15ull;
            auto mix = [&](uint64_t v) { h = (h ^ v) * 0x100000001B3ull; };
            mix(key.color);
            mix(key.ground);
            mix(uint64_t(std::llround(key.fraction_x * 4096)) << 16
                ^ uint64_t(std::llround(key.fraction_y * 4096)));
            return size_t(h);
        }
    };
    struct Ink {
        TextLayout layout; // keeps its identity from being reused
        std::optional<Bounds> box;
    };
    static constexpr size_t MAX_ENTRIES = 8192;
    static constexpr size_t MAX_BYTES = size_t(48) << 20;
    std::unordered_map<const void*, Ink> m_inks;
    std::unordered_map<Key, Entry, Hash> m_entries;
    size_t m_bytes = 0;
};

bool keeping_texts = true;
thread_local uint64_t copied_texts = 0;

/// The opaque colour every device pixel of `area` (window coordinates) holds now in `target`, the frame's own
/// pixels, read from them: a text on a translucent chip over one colour lies on one colour too, which no
/// fill's note tells.
std::optional<uint32_t> read_solid_under(Window& window, QPainter& painter, const QImage& target, Bounds area)
{
    auto& impl = window.impl();
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->paintDevice() != &target || !impl.frame_shows(area)
        || (target.format() != QImage::Format_ARGB32_Premultiplied
            && target.format() != QImage::Format_RGB32))
        return std::nullopt;
    detail::paint_pending_fill(window); // what it paints is what the text lies on
    const QRect pixels
        = detail::device_rect_out(area, float(target.devicePixelRatio())).intersected(target.rect());
    if (pixels.isEmpty())
        return std::nullopt;
    const uint32_t* top
        = reinterpret_cast<const uint32_t*>(target.constScanLine(pixels.top())) + pixels.left();
    const uint32_t first = top[0];
    if (target.format() == QImage::Format_ARGB32_Premultiplied && first >> 24 != 0xFF)
        return std::nullopt;
    uint32_t differs = 0;
    for (int x = 1; x < pixels.width(); ++x)
        differs |= top[x] ^ first;
    if (differs)
        return std::nullopt;
    // Every other row as the first.
    const size_t bytes = size_t(pixels.width()) * 4;
    for (int y = pixels.top() + 1; y <= pixels.bottom(); ++y)
        if (std::memcmp(
                reinterpret_cast<const uint32_t*>(target.constScanLine(y)) + pixels.left(), top, bytes))
            return std::nullopt;
    return (first << 8) | 0xFF;
}

KeptTexts& kept_texts()
{
    static thread_local KeptTexts texts;
    return texts;
}

/// Paints `layout` over pixels of more than one colour from the pixels it made over the same pixels before:
/// each pixel glyphs make follows from the one under it alone. Drawn as ever where the frame holds other
/// pixels under it, keeping what lay there and what it made. False when the frame's pixels cannot be
/// reached, drawing nothing.
bool paint_over_kept_ground(Window& window, QPainter& painter, Point origin, const TextLayout& layout,
    const TextStyle& style, KeptTexts::Key key, const detail::PixelRect& box, const Bounds& pixels)
{
    auto& impl = window.impl();
    const double dpr = key.scale;
    key.ground = 0; // no solid ground has alpha 0
    KeptTexts& texts = kept_texts();
    KeptTexts::Entry& entry = texts.find(key, layout);
    if (!entry.seen) {
        entry.seen = true; // drawn as ever the first time
        return false;
    }
    const Bounds copied = clipped_area(impl, pixels);
    if (!note_painted(window, copied))
        return true;
    std::optional<DirectSurface> surface
        = direct_surface(painter, { float(dpr), {} }, impl, float(dpr), &copied);
    const detail::PixelRect rows = surface ? intersect(surface->bounds, box) : detail::PixelRect {};
    if (rows.width <= 0 || rows.height <= 0) {
        layout.paint(painter, origin, style);
        return true;
    }
    QImage& frame = *surface->image;
    const size_t stride = size_t(frame.bytesPerLine());
    const size_t bytes = size_t(rows.width) * 4;
    uchar* bits = const_cast<uchar*>(frame.constBits());
    auto frame_row = [&](int y) { return bits + size_t(y) * stride + size_t(rows.left) * 4; };
    auto kept_row = [&](const QImage& image, int y) {
        return const_cast<uchar*>(image.constScanLine(y - box.top)) + size_t(rows.left - box.left) * 4;
    };
    const detail::PixelRect held { rows.left - box.left, rows.top - box.top, rows.width, rows.height };
    bool same = !entry.image.isNull() && entry.under.width() == box.width
        && entry.under.height() == box.height && held.left >= entry.held.left && held.top >= entry.held.top
        && held.left + held.width <= entry.held.left + entry.held.width
        && held.top + held.height <= entry.held.top + entry.held.height;
    for (int y = rows.top; same && y < rows.top + rows.height; ++y)
        same = std::memcmp(frame_row(y), kept_row(entry.under, y), bytes) == 0;
    if (same) {
        for (int y = rows.top; y < rows.top + rows.height; ++y)
            std::memcpy(frame_row(y), kept_row(entry.image, y), bytes);
        ++copied_texts;
        return true;
    }
    // Drawn as ever, with the pixels it lay on and those it made kept for the next frame.
    if (entry.under.width() != box.width || entry.under.height() != box.height) {
        entry.under = QImage(box.width, box.height, frame.format());
        entry.image = QImage(box.width, box.height, frame.format());
        texts.account(entry);
    }
    for (int y = rows.top; y < rows.top + rows.height; ++y)
        std::memcpy(kept_row(entry.under, y), frame_row(y), bytes);
    layout.paint(painter, origin, style);
    for (int y = rows.top; y < rows.top + rows.height; ++y)
        std::memcpy(kept_row(entry.image, y), frame_row(y), bytes);
    entry.held = held;
    return true;
}

/// Paints `layout` from a copy of the pixels it made over the same colour before, when every pixel its
/// glyphs may change holds one opaque colour now and only a translation and the device's scale lie between
/// element and pixels; false when it cannot, drawing nothing.
bool paint_kept_text(Window& window, QPainter& painter, Point origin, const TextLayout& layout,
    const TextStyle& style, std::optional<Bounds>& reach)
{
    auto& impl = window.impl();
    // The pixels themselves: a window's painter names the window as its device, not its backing store.
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    // A kept layer's pixels are painted once: nothing to copy them from.
    if (impl.layer_origin || !device || device->devType() != QInternal::Image || impl.opacity < 1
        || painter.opacity() != 1 || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || window.transform().scale != 1 || style.underline || style.strikethrough)
        return false;
    const auto* target = static_cast<const QImage*>(device);
    const double dpr = target->devicePixelRatio();
    const QTransform mapping = painter.deviceTransform();
    if (mapping.type() > QTransform::TxScale || std::abs(mapping.m11() - dpr) > 1e-9
        || std::abs(mapping.m22() - dpr) > 1e-9 || std::abs(window.scale_factor() - dpr) > 1e-6)
        return false;
    KeptTexts& texts = kept_texts();
    const std::optional<Bounds>& ink = texts.ink(layout);
    if (!ink || ink->size.width <= 0 || ink->size.height <= 0)
        return false;
    const QRectF box = mapping.mapRect(
        QRectF(origin.x + ink->origin.x, origin.y + ink->origin.y, ink->size.width, ink->size.height));
    if (!(std::abs(box.left()) < 1e7 && std::abs(box.top()) < 1e7 && box.width() < 4096
            && box.height() < 4096))
        return false;
    // Two device pixels more each way: antialiased rims, and the baseline's snap to a device pixel.
    const int left = int(std::floor(box.left())) - 2, top = int(std::floor(box.top())) - 2;
    const int right = int(std::ceil(box.right())) + 2, bottom = int(std::ceil(box.bottom())) + 2;
    // The pixels the copy changes, in window coordinates: those of its box within the painter's clip.
    const Bounds pixels { { float(left / dpr), float(top / dpr) },
        { float((right - left) / dpr), float((bottom - top) / dpr) } };
    reach = pixels;
    const Bounds changed = clipped_area(impl, impl.frame_area ? pixels.intersect(*impl.frame_area) : pixels);
    if (changed.size.width <= 0 || changed.size.height <= 0)
        return false;
    const QPointF at = mapping.map(QPointF(origin.x, origin.y));
    KeptTexts::Key key;
    key.layout = layout.identity();
    key.color = style.color.to_rgba8();
    key.format = int(target->format());
    key.scale = dpr;
    key.fraction_x = at.x() - std::floor(at.x());
    key.fraction_y = at.y() - std::floor(at.y());
    std::optional<uint32_t> ground = solid_under(impl, changed);
    if (!ground)
        ground = read_solid_under(window, painter, *target, changed);
    if (!ground || (*ground & 0xFF) != 0xFF)
        return paint_over_kept_ground(
            window, painter, origin, layout, style, key, { left, top, right - left, bottom - top }, pixels);
    key.ground = *ground;
    KeptTexts::Entry& entry = texts.find(key, layout);
    if (entry.image.isNull() && !entry.seen) {
        entry.seen = true; // drawn as ever the first time
        return false;
    }
    if (!note_painted(window, clipped_area(impl, pixels)))
        return true;
    if (entry.image.isNull()) {
        QImage image(right - left, bottom - top, target->format());
        image.setDevicePixelRatio(dpr);
        image.fill(QColor::fromRgba(QRgb(*ground >> 8 | 0xFF000000u)));
        {
            QPainter into(&image);
            into.setRenderHints(painter.renderHints());
            into.setWorldTransform(
                painter.worldTransform() * QTransform::fromTranslate(-left / dpr, -top / dpr));
            layout.paint(into, origin, style);
        }
        image.setDevicePixelRatio(1);
        entry.opaque = true;
        const int width = image.width();
        for (int y = 0; y < image.height() && entry.opaque; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
            for (int x = 0; x < width; ++x)
                entry.opaque &= row[x] >= 0xFF000000u;
        }
        entry.image = std::move(image);
        texts.account(entry);
    }
    // Every pixel of the copy is opaque, which source-over leaves as it is: rows straight into the frame
    // where the painter allows, within its clip.
    const Bounds copied = clipped_area(impl, pixels);
    std::optional<DirectSurface> surface;
    if (entry.opaque)
        surface = direct_surface(painter, { float(dpr), {} }, impl, float(dpr), &copied);
    if (surface) {
        const detail::PixelRect rows = intersect(surface->bounds, { left, top, right - left, bottom - top });
        const size_t stride = size_t(surface->image->bytesPerLine());
        uchar* into = const_cast<uchar*>(surface->image->constBits());
        for (int y = rows.top; y < rows.top + rows.height; ++y)
            std::memcpy(into + size_t(y) * stride + size_t(rows.left) * 4,
                entry.image.constScanLine(y - top) + size_t(rows.left - left) * 4, size_t(rows.width) * 4);
        ++copied_texts;
        return true;
    }
    // Whole device pixels copied: a 1/dpr world cancels the device's scale. The image was made at this
    // fraction of a pixel, so its corner lands where the glyphs' box does.
    const QTransform world = painter.worldTransform();
    painter.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    painter.drawImage(QPoint(left, top), entry.image);
    painter.setWorldTransform(world);
    ++copied_texts;
    return true;
}

} // namespace

void keep_text_pixels(bool on)
{
    keeping_texts = on;
}

uint64_t detail::texts_copied()
{
    return copied_texts;
}

void Window::paint_text_layout(Point origin, const TextLayout& layout, const TextStyle& style)
{
    Size size = layout.size();
    float slack = glyph_slack(style.font_size);
    const Bounds box { { origin.x - slack, origin.y - slack },
        { size.width + 2 * slack, size.height + 2 * slack } };
    QPainter& painter = active_painter(*this);
    // Where its glyphs reach when that is known, in window coordinates; else the box around its lines.
    std::optional<Bounds> reach;
    if (keeping_texts && paint_kept_text(*this, painter, origin, layout, style, reach))
        return;
    if (!note_painted(*this, reach ? clipped_area(impl(), *reach) : masked_area(impl(), box)))
        return;
    layout.paint(painter, origin, style);
}

namespace {
/// Layers larger than this are painted straight: their pixels would cost more to keep than to paint.
constexpr double LAYER_MAX_PIXELS = 2048.0 * 1024.0;

/// Runs `paint` for what it registers (listeners, cursors, hover callbacks, records) with nothing shown.
void paint_unseen(detail::WindowImpl& impl, void (*paint)(void*), void* context)
{
    std::optional<Bounds> area = impl.frame_area;
    std::vector<Bounds> parts = std::move(impl.frame_parts);
    impl.frame_parts.clear();
    impl.frame_area = Bounds { { -1e9f, -1e9f }, { 0, 0 } };
    detail::apply_clip(impl);
    paint(context);
    impl.frame_area = area;
    impl.frame_parts = std::move(parts);
    detail::apply_clip(impl);
}

/// The hover of the hitboxes within `inside` (by their place in it), the pressed element and the focus.
uint64_t pointer_state(const detail::WindowImpl& impl, std::pair<HitboxId, HitboxId> inside)
{
    uint64_t digest = 0xcbf29ce484222325ull;
    auto mix = [&](uint64_t value) { digest = (digest ^ value) * 0x100000001b3ull; };
    for (HitboxId id : impl.hovered)
        if (id >= inside.first && id < inside.second)
            mix(id - inside.first + 1);
    if (impl.pressed_button)
        mix(impl.active_element);
    mix(impl.focus.focused);
    mix(impl.focus.keyboard_mode);
    return digest;
}
} // namespace

void Window::paint_kept_layer(
    uint64_t key, Bounds local, std::pair<HitboxId, HitboxId> inside, void (*paint)(void*), void* context)
{
    auto& impl = *m_impl;
    const float scale = impl.scale > 0 ? impl.scale : 1.0f;
    const Bounds box = impl.transforms.back().apply(local);
    const float x0 = std::floor(box.left() * scale), y0 = std::floor(box.top() * scale);
    const float x1 = std::ceil(box.right() * scale), y1 = std::ceil(box.bottom() * scale);
    const int width = int(x1 - x0), height = int(y1 - y0);
    // Nested in another layer, it is part of that one's pixels.
    if (!impl.painter || impl.layer_origin || impl.over_mode != detail::WindowImpl::OverMode::Paint
        || width <= 0 || height <= 0 || double(width) * double(height) > LAYER_MAX_PIXELS)
        return paint(context);
    const Bounds rect { { x0 / scale, y0 / scale }, { float(width) / scale, float(height) / scale } };
    impl.note_reach(rect);
    const float phase_x = box.left() * scale - x0, phase_y = box.top() * scale - y0;
    const uint64_t pointer = pointer_state(impl, inside);
    detail::WindowImpl::KeptLayer& layer = impl.layers[key];
    layer.frame = impl.built_frames;
    const bool holds = !layer.image.isNull() && layer.image.width() == width && layer.image.height() == height
        && layer.scale == scale && layer.zoom == impl.transforms.back().scale && layer.opacity == impl.opacity
        && std::abs(layer.phase_x - phase_x) < 1e-3f && std::abs(layer.phase_y - phase_y) < 1e-3f
        && layer.pointer == pointer;
    std::optional<Bounds> clip = impl.painter_clip();
    const Bounds shown = clip ? rect.intersect(*clip) : rect;
    const bool visible = shown.size.width > 0 && shown.size.height > 0 && impl.frame_shows(shown);
    using OverMode = detail::WindowImpl::OverMode;
    // What paints over the pixels is found as the paint into the layer finds it (its masks within the
    // layer's box), whether painted or walked with nothing shown; the walk registers what the paint does.
    // A replay drops what a paint registers, and paints over the pixels what its build found.
    auto collect = [&](auto&& run) {
        layer.over.clear();
        impl.over_mode = OverMode::Collect;
        impl.over_list = &layer.over;
        run();
        impl.over_mode = OverMode::Paint;
        impl.over_list = nullptr;
        layer.over_frame = impl.built_frames;
    };
    auto walk = [&] {
        if (impl.replaying && layer.over_frame == impl.built_frames)
            return;
        collect([&] {
            std::vector<Bounds> masks = std::exchange(impl.masks, { rect });
            std::vector<uint8_t> masks_clip_painter = std::exchange(impl.masks_clip_painter, { 1 });
            paint_unseen(impl, paint, context);
            impl.masks = std::move(masks);
            impl.masks_clip_painter = std::move(masks_clip_painter);
            detail::apply_clip(impl);
        });
    };
    if (holds || !visible) {
        walk();
        if (!holds)
            layer.image = QImage(); // what it kept is not what it would paint now
    } else {
        // The ground waiting under it is painted first, into the frame.
        detail::paint_pending_fill(*this);
        // A card whose numbers change every other frame keeps its size: its pixels are painted over.
        QImage image = std::move(layer.image);
        if (image.width() != width || image.height() != height)
            image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        image.setDevicePixelRatio(scale);
        QPainter into(&image);
        into.setRenderHint(QPainter::Antialiasing, true);
        into.setRenderHint(QPainter::TextAntialiasing, true);
        into.setOpacity(impl.opacity);
        QPainter* frame_painter = impl.painter;
        std::optional<Bounds> area = std::exchange(impl.frame_area, rect);
        std::vector<Bounds> parts = std::exchange(impl.frame_parts, {});
        std::vector<Bounds> masks = std::exchange(impl.masks, { rect });
        std::vector<uint8_t> masks_clip_painter = std::exchange(impl.masks_clip_painter, { 1 });
        std::vector<detail::WindowImpl::PaintedArea> painted = std::exchange(impl.painted, {});
        std::optional<detail::WindowImpl::PendingFill> pending
            = std::exchange(impl.pending_fill, std::nullopt);
        auto keeping = std::exchange(impl.keeping_canvases, {});
        const int clip_part = impl.clip_part;
        impl.painter = &into;
        impl.layer_origin = rect.origin;
        detail::apply_clip(impl);
        detail::apply_transform(impl);
        collect([&] { paint(context); });
        detail::paint_pending_fill(*this);
        into.end();
        impl.layer_origin.reset();
        impl.painter = frame_painter;
        impl.clip_part = clip_part;
        impl.keeping_canvases = std::move(keeping);
        impl.pending_fill = std::move(pending);
        impl.painted = std::move(painted);
        impl.masks_clip_painter = std::move(masks_clip_painter);
        impl.masks = std::move(masks);
        impl.frame_parts = std::move(parts);
        impl.frame_area = area;
        image.setDevicePixelRatio(1);
        layer.image = std::move(image);
        layer.scale = scale;
        layer.zoom = impl.transforms.back().scale;
        layer.opacity = impl.opacity;
        layer.phase_x = phase_x;
        layer.phase_y = phase_y;
        layer.pointer = pointer;
        ++impl.layers_painted;
    }
    if (visible && !layer.image.isNull() && note_painted(*this, shown)) {
        QPainter& painter = *impl.painter;
        const QTransform world = painter.worldTransform();
        const qreal opacity = painter.opacity();
        painter.setOpacity(1); // the pixels hold it already
        painter.setWorldTransform(QTransform::fromScale(1 / scale, 1 / scale));
        if (painter.deviceTransform().isIdentity()) {
            painter.drawImage(QPointF(x0, y0), layer.image);
        } else {
            painter.setWorldTransform(QTransform());
            set_hint(painter, QPainter::SmoothPixmapTransform, false);
            painter.drawImage(
                QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height), layer.image);
        }
        painter.setWorldTransform(world);
        painter.setOpacity(opacity);
    }
    if (layer.over.empty())
        return;
    std::vector<Transform> transforms = std::move(impl.transforms);
    std::vector<Bounds> masks = std::move(impl.masks);
    std::vector<uint8_t> masks_clip_painter = std::move(impl.masks_clip_painter);
    std::vector<const Element*> divs = std::move(impl.painting_divs);
    std::vector<Color> text_colors = std::move(impl.paint_text_colors);
    std::vector<uint32_t> dispatch = std::move(impl.current->dispatch.stack);
    const float opacity = impl.opacity;
    // Each as where the walk found it. Layers it holds are others, and the map keeps its nodes in place.
    for (const detail::WindowImpl::OverLayer& entry : layer.over) {
        // Its masks within the layer's box, under those the layer lies in.
        impl.masks = masks;
        impl.masks_clip_painter = masks_clip_painter;
        for (size_t index = 1; index < entry.masks.size(); ++index) {
            impl.masks.push_back(
                masks.empty() ? entry.masks[index] : entry.masks[index].intersect(masks.back()));
            impl.masks_clip_painter.push_back(entry.masks_clip_painter[index]);
        }
        impl.transforms = { entry.transform };
        impl.painting_divs = entry.divs;
        impl.paint_text_colors = entry.text_colors;
        impl.current->dispatch.stack = entry.dispatch;
        impl.opacity = entry.opacity;
        impl.painter->setOpacity(entry.opacity);
        detail::apply_clip(impl);
        detail::apply_transform(impl);
        entry.element->paint(*this, *entry.app);
    }
    impl.transforms = std::move(transforms);
    impl.masks = std::move(masks);
    impl.masks_clip_painter = std::move(masks_clip_painter);
    impl.painting_divs = std::move(divs);
    impl.paint_text_colors = std::move(text_colors);
    impl.current->dispatch.stack = std::move(dispatch);
    impl.opacity = opacity;
    impl.painter->setOpacity(opacity);
    detail::apply_clip(impl);
    detail::apply_transform(impl);
}

bool Window::defer_over_layer(Element& element, App& app)
{
    auto& impl = *m_impl;
    using OverMode = detail::WindowImpl::OverMode;
    if (impl.over_mode == OverMode::Paint)
        return false;
    if (impl.over_mode == OverMode::Collect && impl.over_list)
        impl.over_list->push_back(
            { &element, &app, impl.transforms.back(), impl.masks, impl.masks_clip_painter, impl.painting_divs,
                impl.paint_text_colors, impl.current->dispatch.stack, impl.opacity });
    return true;
}

uint64_t Window::layers_painted() const
{
    return m_impl->layers_painted;
}

namespace detail {
void drop_unreached_layers(WindowImpl& impl)
{
    std::erase_if(impl.layers, [&](const auto& entry) { return entry.second.frame != impl.built_frames; });
}
} // namespace detail

QPainter& Window::painter()
{
    // Whoever paints with the painter itself may paint anywhere it is allowed to.
    note_painted_anywhere(*this);
    return active_painter(*this);
}

QPainter& Window::painter(Bounds local)
{
    auto& impl = this->impl();
    detail::paint_pending_fill(*this);
    detail::clip_to_part_of(impl, clipped_area(impl, { {}, impl.viewport }));
    // Out to whole device pixels and one more: an edge pixel it partly paints is no longer one colour.
    const Bounds area = masked_area(impl, local);
    impl.note_reach(area);
    const float scale = scale_factor();
    const float left = (std::floor(area.left() * scale) - 1) / scale;
    const float top = (std::floor(area.top() * scale) - 1) / scale;
    const float right = (std::ceil(area.right() * scale) + 1) / scale;
    const float bottom = (std::ceil(area.bottom() * scale) + 1) / scale;
    if (area.size.width > 0 && area.size.height > 0) {
        impl.painted.push_back(
            { clipped_area(impl, { { left, top }, { right - left, bottom - top } }), std::nullopt });
        detail::note_over_kept(impl, impl.painted.back().area);
    }
    return active_painter(*this);
}

const QPainter& Window::painter_state()
{
    return active_painter(*this);
}

namespace detail {
void note_left_to_covers(WindowImpl& impl, const WindowImpl::PendingFill& fill)
{
    const Bounds area = fill.clip ? fill.area.intersect(*fill.clip) : fill.area;
    for (size_t index = fill.covers_begin; index < fill.covers_end && index < impl.covers.size(); ++index)
        if (impl.covers[index].intersects(area))
            impl.painted.push_back({ impl.covers[index].intersect(area), std::nullopt });
}

namespace {
/// Fills what of `fill` no cover over it hides, when it lies on whole device pixels: what those that paint
/// after it and over it promise to paint opaquely, inside whole device pixels, need not be filled first.
/// The window's ground under its bars and panels, a stage's under its canvas, are most of a frame's fill.
/// False, painting nothing, when it is to be painted whole.
/// The last cut of a waiting fill: the device rectangle and the covers' (inward) that met it, and what was
/// left of it.
struct FillCut {
    std::vector<QRect> cuts, left;
    bool whole = true;
};

bool fill_around_covers(WindowImpl& impl, QPainter& painter, const WindowImpl::PendingFill& fill)
{
    if (fill.antialias || fill.covers_end <= fill.covers_begin || fill.covers_end > impl.covers.size())
        return false;
    const QTransform mapping = painter.deviceTransform();
    if (mapping.type() > QTransform::TxScale)
        return false;
    const QRectF mapped = mapping.mapRect(to_qrect(fill.area));
    auto whole = [](double value) { return std::abs(value - std::round(value)) < 1e-3; };
    if (!whole(mapped.left()) || !whole(mapped.top()) || !whole(mapped.right()) || !whole(mapped.bottom()))
        return false;
    QRect device(int(std::lround(mapped.left())), int(std::lround(mapped.top())),
        int(std::lround(mapped.width())), int(std::lround(mapped.height())));
    if (fill.clip) {
        // Only what the clip lets through is filled: the window's ground under a frame of a small area
        // is that area, not the window with every cover cut out of it.
        const QRectF clip = mapping.mapRect(to_qrect(*fill.clip));
        const int x0 = int(std::floor(clip.left())), y0 = int(std::floor(clip.top()));
        const int x1 = int(std::ceil(clip.right())), y1 = int(std::ceil(clip.bottom()));
        device &= QRect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
        if (device.isEmpty())
            return true; // nothing of it shows
    }
    // Replays ask for the same few cuts frame after frame: each is kept while its rectangles are the same.
    // A whole frame of a window with panels open asks for more than four, which used to push each other out.
    thread_local std::array<FillCut, 16> cuts_kept;
    thread_local size_t next_kept = 0;
    thread_local std::vector<QRect> cuts;
    cuts.clear();
    cuts.push_back(device);
    for (size_t index = fill.covers_begin; index < fill.covers_end; ++index) {
        const QRectF cover = mapping.mapRect(to_qrect(impl.covers[index]));
        // Inward to whole device pixels: an edge pixel the cover only partly paints is filled first.
        const int x0 = int(std::ceil(cover.left() - 1e-3)), y0 = int(std::ceil(cover.top() - 1e-3));
        const int x1 = int(std::floor(cover.right() + 1e-3)), y1 = int(std::floor(cover.bottom() + 1e-3));
        if (x1 > x0 && y1 > y0 && device.intersects(QRect(x0, y0, x1 - x0, y1 - y0)))
            cuts.push_back(QRect(x0, y0, x1 - x0, y1 - y0));
    }
    FillCut* kept = nullptr;
    for (FillCut& entry : cuts_kept)
        if (entry.cuts == cuts)
            kept = &entry;
    if (!kept) {
        kept = &cuts_kept[next_kept];
        next_kept = (next_kept + 1) % cuts_kept.size();
        QRegion left(device);
        for (size_t index = 1; index < cuts.size(); ++index) {
            left -= cuts[index];
            if (left.isEmpty())
                break; // a canvas over all of it: the covers inside it cut nothing more
        }
        kept->cuts = cuts;
        kept->whole = left == QRegion(device);
        kept->left.assign(left.begin(), left.end());
    }
    if (kept->whole)
        return false;
    const double dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    // A 1/dpr scale cancels the device's: the rectangles name device pixels.
    painter.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    // In a layer the rectangles are the layer's pixels, not the window's.
    const bool in_window = !impl.layer_origin;
    for (const QRect& rect : kept->left) {
        painter.fillRect(rect, fill.color);
        if (in_window && !impl.held_grounds.empty())
            note_over_held(impl, PixelRect { rect.x(), rect.y(), rect.width(), rect.height() });
    }
    if (!in_window && !impl.held_grounds.empty())
        note_over_held(impl, fill.clip ? fill.area.intersect(*fill.clip) : fill.area);
    return true;
}
} // namespace

void paint_pending_fill(Window& window)
{
    auto& impl = window.impl();
    if (!impl.pending_fill || !impl.painter)
        return;
    WindowImpl::PendingFill fill = std::move(*impl.pending_fill);
    impl.pending_fill.reset();
    const Bounds area = fill.clip ? fill.area.intersect(*fill.clip) : fill.area;
    note_over_kept_canvases(impl, area);
    QPainter& painter = *impl.painter;
    painter.save();
    painter.setWorldTransform(window_to_painter(impl));
    if (fill.clip)
        painter.setClipRect(to_qrect(*fill.clip));
    else
        painter.setClipping(false);
    if (!impl.frame_parts.empty())
        clip_to_parts(painter, impl.frame_parts, fill.clip ? *fill.clip : fill.area);
    painter.setOpacity(1);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    set_hint(painter, QPainter::Antialiasing, fill.antialias);
    if (!fill_around_covers(impl, painter, fill)) {
        if (!impl.held_grounds.empty())
            note_over_held(impl, area);
        painter.fillRect(to_qrect(fill.area), fill.color);
    }
    painter.restore();
}
} // namespace detail

} // namespace gui
