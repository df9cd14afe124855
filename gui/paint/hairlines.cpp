// Each line steps along its longer axis in 26.6 fixed point and covers the two pixels its centre falls
// between across the other, in proportion; the ends cover by how much of their pixel the line spans.
#include "gui/paint/hairlines.hpp"

#include "gui/paint/pixel_math.hpp"

#include <QImage>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

namespace gui::detail {

namespace {

// A colour at each coverage and what it leaves of the ground.
struct Shades {
    uint32_t colour = 0;
    std::array<uint32_t, 256> shade {};
    std::array<uint8_t, 256> left {};
};

// Kept for the next strokes (UI thread): a frame's lines come in a few colours, its rings in one, and
// each stroke blends only tens of pixels.
const Shades& shades_of(uint32_t colour)
{
    thread_local std::array<Shades, 4> kept = [] {
        std::array<Shades, 4> made;
        for (Shades& shades : made)
            shades.left.fill(255); // colour 0 at every coverage
        return made;
    }();
    thread_local size_t next = 0;
    for (const Shades& shades : kept)
        if (shades.colour == colour)
            return shades;
    Shades& shades = kept[next];
    next = (next + 1) % kept.size();
    shades.colour = colour;
    for (uint32_t coverage = 0; coverage < 256; ++coverage) {
        shades.shade[coverage] = byte_mul(colour, coverage);
        shades.left[coverage] = uint8_t((~shades.shade[coverage]) >> 24);
    }
    return shades;
}

struct LineTarget {
    PixelRect clip;
    uint32_t* pixels;
    size_t stride;
    const std::array<uint32_t, 256>& shade;
    const std::array<uint8_t, 256>& left;

    LineTarget(uint32_t colour, PixelRect clip_in, uint32_t* pixels_in, size_t stride_in)
        : LineTarget(shades_of(colour), clip_in, pixels_in, stride_in)
    {
    }
    LineTarget(const Shades& shades, PixelRect clip_in, uint32_t* pixels_in, size_t stride_in)
        : clip(clip_in)
        , pixels(pixels_in)
        , stride(stride_in)
        , shade(shades.shade)
        , left(shades.left)
        , held { (clip.left + 2) * 64, (clip.top + 2) * 64, (clip.left + clip.width - 2) * 64,
            (clip.top + clip.height - 2) * 64 }
    {
    }

    void blend(int x, int y, uint32_t coverage) const
    {
        if (x < clip.left || x >= clip.left + clip.width || y < clip.top || y >= clip.top + clip.height)
            return;
        blend_inside(x, y, coverage);
    }
    void blend_inside(int x, int y, uint32_t coverage) const
    {
        uint32_t& pixel = pixels[size_t(y) * stride + size_t(x)];
        pixel = shade[coverage] + byte_mul(pixel, left[coverage]);
    }
    /// Whether every pixel a line between these 26.6 ends can touch lies within the clip: a step covers
    /// the pixel its centre falls in and the next, at most a pixel past either end's. Short lines inside
    /// it, most of a figure's, then skip the test at each pixel.
    bool holds(int x1, int y1, int x2, int y2) const
    {
        return std::min(x1, x2) >= held[0] && std::min(y1, y2) >= held[1] && std::max(x1, x2) < held[2]
            && std::max(y1, y2) < held[3];
    }
    // The ends' 26.6 bounds for that: two pixels in from each edge (a whole pixel's floor is its 26.6
    // value's shift, so comparing the values is comparing the pixels).
    std::array<int, 4> held;
};

int to_f26dot6(double v)
{
    return int(v * 64.);
}

int f16dot16_div(int x, int y)
{
    if (std::abs(x) > 0x7fff)
        return int(int64_t(x) * (1 << 16) / y);
    return x * (1 << 16) / y;
}

// Steps along `major` (26.6) from a to b; `minor` starts at the other axis of a. `put(major, minor,
// coverage)`.
template <class Put> void walk_line(int a_major, int a_minor, int b_major, int b_minor, Put put)
{
    const int d_major = b_major - a_major;
    const int step = f16dot16_div(b_minor - a_minor, d_major);
    if (a_major > b_major) {
        std::swap(a_major, b_major);
        std::swap(a_minor, b_minor);
    }
    int across = (a_minor - 32) * (1 << 10);
    across -= (((a_major & 63) - 32) * step) >> 6;
    int along = a_major >> 6;
    const int last = b_major >> 6;
    int start_cover, end_cover;
    if (along == last) {
        start_cover = b_major - a_major;
        end_cover = 0;
    } else {
        start_cover = 64 - (a_major & 63);
        end_cover = b_major & 63;
    }
    uint32_t share = uint8_t(across >> 8);
    put(along, across >> 16, (255 - share) * start_cover >> 6);
    put(along, (across >> 16) + 1, share * start_cover >> 6);
    across += step;
    ++along;
    for (; along < last; ++along) {
        share = uint8_t(across >> 8);
        put(along, across >> 16, 255 - share);
        put(along, (across >> 16) + 1, share);
        across += step;
    }
    if (end_cover) {
        share = uint8_t(across >> 8);
        put(along, across >> 16, (255 - share) * end_cover >> 6);
        put(along, (across >> 16) + 1, share * end_cover >> 6);
    }
}

// A ring's picture starts transparent, and most of its pixels are met once.
struct RingTarget : LineTarget {
    using LineTarget::LineTarget;

    void blend(int x, int y, uint32_t coverage) const
    {
        if (x < clip.left || x >= clip.left + clip.width || y < clip.top || y >= clip.top + clip.height)
            return;
        uint32_t& pixel = pixels[size_t(y) * stride + size_t(x)];
        pixel = pixel ? shade[coverage] + byte_mul(pixel, left[coverage]) : shade[coverage];
    }
};

template <class Target> void stroke_line(const Target& target, double x1, double y1, double x2, double y2)
{
    const int ax = to_f26dot6(x1), ay = to_f26dot6(y1), bx = to_f26dot6(x2), by = to_f26dot6(y2);
    if (std::abs(bx - ax) < std::abs(by - ay))
        walk_line(ay, ax, by, bx, [&](int y, int x, uint32_t coverage) { target.blend(x, y, coverage); });
    else if (bx != ax)
        walk_line(ax, ay, bx, by, [&](int x, int y, uint32_t coverage) { target.blend(x, y, coverage); });
}

struct CurvePoint {
    double x;
    double y;
};

// De Casteljau at the middle, in place: `points` runs from the curve's end (0) to its start (3); the start's
// half ends up in 3-6, the end's in 0-3.
void split_cubic(CurvePoint* points)
{
    auto split = [&](double CurvePoint::*axis) {
        points[6].*axis = points[3].*axis;
        double c = points[1].*axis;
        const double d = points[2].*axis;
        double a = (points[0].*axis + c) * 0.5;
        double b = (points[3].*axis + d) * 0.5;
        points[1].*axis = a;
        points[5].*axis = b;
        c = (c + d) * 0.5;
        a = (a + c) * 0.5;
        b = (b + c) * 0.5;
        points[2].*axis = a;
        points[4].*axis = b;
        points[3].*axis = (a + b) * 0.5;
    };
    split(&CurvePoint::x);
    split(&CurvePoint::y);
}

// Halves the curve until its control points lie within a quarter of its span's taxicab length from its chord,
// at most `level` times, and strokes each piece from its start to its end.
template <class Target> void stroke_cubic(const Target& target, CurvePoint* points, int level)
{
    if (level) {
        const double dx = points[3].x - points[0].x;
        const double dy = points[3].y - points[0].y;
        const double len = 0.25 * (std::abs(dx) + std::abs(dy));
        if (std::abs(dx * (points[0].y - points[2].y) - dy * (points[0].x - points[2].x)) >= len
            || std::abs(dx * (points[0].y - points[1].y) - dy * (points[0].x - points[1].x)) >= len) {
            split_cubic(points);
            stroke_cubic(target, points + 3, level - 1);
            stroke_cubic(target, points, level - 1);
            return;
        }
    }
    stroke_line(target, points[3].x, points[3].y, points[0].x, points[0].y);
}

constexpr int CURVE_LEVELS = 6;

} // namespace

uint32_t hairline_colour(const QPen& pen)
{
    static auto* colours = new std::map<std::pair<quint64, double>, uint32_t>(); // lives with the process
    const auto key = std::make_pair(quint64(pen.color().rgba64()), pen.widthF());
    if (auto found = colours->find(key); found != colours->end())
        return found->second;
    if (colours->size() >= 64)
        colours->clear(); // animated colours
    // One line along the middle of a row of whole pixels, each of which takes the colour unchanged; under
    // a clip, as the lines it stands for are drawn (the engine blends an unclipped thin pen otherwise).
    QImage probe(8, 2, QImage::Format_ARGB32_Premultiplied);
    probe.fill(Qt::transparent);
    {
        QPainter painter(&probe);
        painter.setClipRect(QRect(0, 0, 8, 2));
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(pen);
        painter.drawLine(QLineF(0, 0.5, 8, 0.5));
    }
    return colours->emplace(key, probe.pixel(3, 0)).first->second;
}

size_t draw_hairlines(std::span<const std::pair<Point, Point>> lines, double dx, double dy, DeviceArea device,
    uint32_t colour, PixelRect clip, uint32_t* pixels, size_t stride)
{
    auto inside = [&](double x, double y) {
        return x >= device.left && x <= device.right && y >= device.top && y <= device.bottom;
    };
    // Its tables only once a line is drawn: runs between the engine's lines are often empty.
    std::optional<LineTarget> target;
    for (size_t k = 0; k < lines.size(); ++k) {
        const auto& [a, b] = lines[k];
        const double ax = a.x + dx, ay = a.y + dy, bx = b.x + dx, by = b.y + dy;
        if (!inside(ax, ay) || !inside(bx, by) || (ax == bx && ay == by))
            return k;
        if (!target)
            target.emplace(colour, clip, pixels, stride);
        const int x1 = to_f26dot6(ax), y1 = to_f26dot6(ay);
        const int x2 = to_f26dot6(bx), y2 = to_f26dot6(by);
        const bool steep = std::abs(x2 - x1) < std::abs(y2 - y1);
        if (!steep && x2 == x1)
            continue;
        if (target->holds(x1, y1, x2, y2)) {
            if (steep)
                walk_line(y1, x1, y2, x2,
                    [&](int y, int x, uint32_t coverage) { target->blend_inside(x, y, coverage); });
            else
                walk_line(x1, y1, x2, y2,
                    [&](int x, int y, uint32_t coverage) { target->blend_inside(x, y, coverage); });
        } else if (steep) {
            walk_line(
                y1, x1, y2, x2, [&](int y, int x, uint32_t coverage) { target->blend(x, y, coverage); });
        } else {
            walk_line(
                x1, y1, x2, y2, [&](int x, int y, uint32_t coverage) { target->blend(x, y, coverage); });
        }
    }
    return lines.size();
}

uint32_t ring_colour(const QPen& pen)
{
    static auto* colours = new std::map<std::pair<quint64, double>, uint32_t>(); // lives with the process
    const auto key = std::make_pair(quint64(pen.color().rgba64()), pen.widthF());
    if (auto found = colours->find(key); found != colours->end())
        return found->second;
    if (colours->size() >= 256)
        colours->clear(); // animated colours
    // A pixel on a straight side, which the side covers whole and nothing else touches.
    QImage probe(16, 4, QImage::Format_ARGB32_Premultiplied);
    probe.fill(Qt::transparent);
    {
        QPainter painter(&probe);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(pen);
        painter.drawRoundedRect(QRectF(0.5, 0.5, 15, 3), 1, 1);
    }
    return colours->emplace(key, reinterpret_cast<const uint32_t*>(probe.constScanLine(0))[8]).first->second;
}

void draw_ring(
    const DeviceRoundedRect& ring, uint32_t colour, PixelRect clip, uint32_t* pixels, size_t stride)
{
    const RingTarget target(colour, clip, pixels, stride);
    constexpr double KAPPA = 0.5522847498;
    const double x1 = ring.x, x2 = ring.x + ring.width, y1 = ring.y, y2 = ring.y + ring.height;
    const double rx = std::min(ring.x_radius, ring.width / 2), ry = std::min(ring.y_radius, ring.height / 2);
    // From the top side's start clockwise: each side, then the corner after it (start, controls, end).
    const CurvePoint outline[17] = { { x1 + rx, y1 }, { x2 - rx, y1 }, { x2 - (1 - KAPPA) * rx, y1 },
        { x2, y1 + (1 - KAPPA) * ry }, { x2, y1 + ry }, { x2, y2 - ry }, { x2, y2 - (1 - KAPPA) * ry },
        { x2 - (1 - KAPPA) * rx, y2 }, { x2 - rx, y2 }, { x1 + rx, y2 }, { x1 + (1 - KAPPA) * rx, y2 },
        { x1, y2 - (1 - KAPPA) * ry }, { x1, y2 - ry }, { x1, y1 + ry }, { x1, y1 + (1 - KAPPA) * ry },
        { x1 + (1 - KAPPA) * rx, y1 }, { x1 + rx, y1 } };
    for (int side = 0; side < 4; ++side) {
        const CurvePoint* at = outline + 4 * side;
        stroke_line(target, at[0].x, at[0].y, at[1].x, at[1].y);
        CurvePoint curve[3 * CURVE_LEVELS + 4] = { at[4], at[3], at[2], at[1] };
        stroke_cubic(target, curve, CURVE_LEVELS);
    }
}

} // namespace gui::detail
