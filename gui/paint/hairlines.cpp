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
#include <utility>

namespace gui::detail {

namespace {

struct LineTarget {
    PixelRect clip;
    uint32_t* pixels;
    size_t stride;
    // The colour at each coverage and what it leaves of the ground, made once a call: a call blends
    // thousands of pixels.
    std::array<uint32_t, 256> shade;
    std::array<uint8_t, 256> left;

    LineTarget(uint32_t colour, PixelRect clip_in, uint32_t* pixels_in, size_t stride_in)
        : clip(clip_in)
        , pixels(pixels_in)
        , stride(stride_in)
    {
        for (uint32_t coverage = 0; coverage < 256; ++coverage) {
            shade[coverage] = byte_mul(colour, coverage);
            left[coverage] = uint8_t((~shade[coverage]) >> 24);
        }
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
        return (std::min(x1, x2) >> 6) - 2 >= clip.left
            && (std::max(x1, x2) >> 6) + 2 < clip.left + clip.width && (std::min(y1, y2) >> 6) - 2 >= clip.top
            && (std::max(y1, y2) >> 6) + 2 < clip.top + clip.height;
    }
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

void draw_hairlines(
    std::span<const DeviceLine> lines, uint32_t colour, PixelRect clip, uint32_t* pixels, size_t stride)
{
    if (lines.empty())
        return;
    const LineTarget target(colour, clip, pixels, stride);
    for (const DeviceLine& line : lines) {
        const int x1 = to_f26dot6(line.x1), y1 = to_f26dot6(line.y1);
        const int x2 = to_f26dot6(line.x2), y2 = to_f26dot6(line.y2);
        const bool steep = std::abs(x2 - x1) < std::abs(y2 - y1);
        if (!steep && x2 == x1)
            continue;
        if (target.holds(x1, y1, x2, y2)) {
            if (steep)
                walk_line(y1, x1, y2, x2,
                    [&](int y, int x, uint32_t coverage) { target.blend_inside(x, y, coverage); });
            else
                walk_line(x1, y1, x2, y2,
                    [&](int x, int y, uint32_t coverage) { target.blend_inside(x, y, coverage); });
        } else if (steep) {
            walk_line(y1, x1, y2, x2, [&](int y, int x, uint32_t coverage) { target.blend(x, y, coverage); });
        } else {
            walk_line(x1, y1, x2, y2, [&](int x, int y, uint32_t coverage) { target.blend(x, y, coverage); });
        }
    }
}

} // namespace gui::detail
