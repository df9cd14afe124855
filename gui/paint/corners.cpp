// A corner's coverage is what the engine's rasteriser gives its path at that very place: it is taken by
// filling the same path, through the same mapping less a whole-pixel shift, white over nothing into a
// small picture. The shift only subtracts whole numbers from coordinates at least as large, which loses no
// bit, so the rasteriser sees the same outline a whole number of pixels over.
#include "gui/paint/corners.hpp"

#include "gui/paint/pixel_math.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

namespace gui::detail {

namespace {

// Everything a corner's coverage depends on: which corner, the box, its extent and radius, and the
// mapping to the device. The colour is left out since coverage is taken in white and coloured only
// when blended, so one entry serves a box whose colour changes. Equality is exact, so a box moved
// by a fraction of a pixel gets entries of its own.
struct CornerKey {
    // Clockwise from the top left: 0 top left, 1 top right, 2 bottom right, 3 bottom left, as
    // paint_corners picks the sides.
    int corner = 0;
    float left = 0, top = 0, right = 0, bottom = 0;
    float extent = 0, radius = 0;
    double m11 = 1, m22 = 1, dx = 0, dy = 0;
    bool operator==(const CornerKey&) const = default;
};

struct CornerKeyHash {
    size_t operator()(const CornerKey& key) const
    {
        // Floats widen to double without loss, so equal keys give equal hashes, as the map
        // requires.
        size_t hash = size_t(key.corner);
        auto mix = [&](double value) { hash = hash * 1000003u ^ std::hash<double>()(value); };
        for (double value : { double(key.left), double(key.top), double(key.right), double(key.bottom),
                 double(key.extent), double(key.radius), key.m11, key.m22, key.dx, key.dy })
            mix(value);
        return hash;
    }
};

/// A corner's coverage over a rectangle of device pixels; empty until it is taken.
struct Coverage {
    PixelRect at;
    std::vector<uint8_t> alpha;
    bool taken = false;
};

// Tested before a box's four corners are added, so the map can pass it slightly: 255 entries may
// become 259.
constexpr size_t CORNERS_KEPT = 256;
// Read by both fill_straight and paint_corners. This flag, the counters and the two caches have no
// lock, so calls must not overlap between threads.
bool g_keep = true;
uint64_t g_blended = 0;
uint64_t g_straight = 0;

std::unordered_map<CornerKey, Coverage, CornerKeyHash>& kept()
{
    static auto* corners
        = new std::unordered_map<CornerKey, Coverage, CornerKeyHash>(); // lives with the process
    return *corners;
}

/// `colour` premultiplied as the engine holds a brush of it.
uint32_t engine_colour(const QColor& colour)
{
    static auto* colours = new std::map<quint64, uint32_t>(); // lives with the process
    // Sixteen bits a channel, so colours that differ by less than an 8-bit step do not share an
    // entry.
    const quint64 key = colour.rgba64();
    if (auto found = colours->find(key); found != colours->end())
        return found->second;
    if (colours->size() >= 64)
        colours->clear(); // animated colours
    QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
    probe.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixel is read.
        QPainter painter(&probe);
        painter.fillRect(QRect(0, 0, 1, 1), colour);
    }
    return colours->emplace(key, probe.pixel(0, 0)).first->second;
}

// Rasterises the corner into `coverage`, whose `at` must already be set, with left and top not
// negative.
void take(Coverage& coverage, const CornerShape& shape, const QTransform& mapping)
{
    const PixelRect& at = coverage.at;
    QImage picture(at.width, at.height, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // The shift comes second in the product, so it applies after the mapping, in whole device
        // pixels.
        painter.setTransform(mapping * QTransform::fromTranslate(-at.left, -at.top));
        painter.fillPath(*shape.corners, Qt::white);
    }
    coverage.alpha.resize(size_t(at.width) * size_t(at.height));
    for (int y = 0; y < at.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(picture.constScanLine(y));
        // White over nothing has its coverage in every channel: a pixel covered by 128 reads
        // 0x80808080, and the top byte is kept.
        for (int x = 0; x < at.width; ++x)
            coverage.alpha[size_t(y) * size_t(at.width) + size_t(x)] = uint8_t(row[x] >> 24);
    }
    coverage.taken = true;
}

// Blends only where the coverage's rectangle and `clip` overlap; without overlap the loops do not
// run. Nothing is tested against the image's size, so `clip` must lie within it.
void blend(const Coverage& coverage, uint32_t colour, QImage& image, PixelRect clip)
{
    const PixelRect& at = coverage.at;
    const int x0 = std::max(at.left, clip.left), x1 = std::min(at.left + at.width, clip.left + clip.width);
    const int y0 = std::max(at.top, clip.top), y1 = std::min(at.top + at.height, clip.top + clip.height);
    for (int y = y0; y < y1; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        const uint8_t* alpha = coverage.alpha.data() + size_t(y - at.top) * size_t(at.width);
        for (int x = x0; x < x1; ++x) {
            const uint32_t c = alpha[x - at.left];
            if (c == 0)
                continue;
            const uint32_t source = c == 255 ? colour : byte_mul(colour, c);
            // What remains of the destination follows the alpha after scaling by coverage: a
            // source alpha of 64 leaves 191 parts in 255.
            row[x] = source + byte_mul(row[x], (~source) >> 24);
        }
    }
}

void blend_row_scalar(uint32_t* row, int count, uint32_t colour)
{
    const uint32_t rest = (~colour) >> 24;
    for (int x = 0; x < count; ++x)
        row[x] = colour + byte_mul(row[x], rest);
}

#if defined(__x86_64__) || defined(__i386__)
// May run only where the processor has AVX2, which blend_rows tests first.
__attribute__((target("avx2"))) void blend_row_avx2(uint32_t* row, int count, uint32_t colour)
{
    const __m256i missing = _mm256_set1_epi16(short((~colour) >> 24));
    const __m256i source = _mm256_set1_epi32(int(colour));
    int x = 0;
    // Whole groups of eight, then the scalar loop for the rest: 21 pixels take two steps and leave
    // 5. Loads and stores are unaligned because a row may start at any column.
    for (; x + 8 <= count; x += 8) {
        auto* at = reinterpret_cast<__m256i*>(row + x);
        _mm256_storeu_si256(at, over_eight(_mm256_loadu_si256(at), source, missing));
    }
    blend_row_scalar(row + x, count - x, colour);
}
#endif

// Writes `rect` without any bounds test; fill_straight has already cut it to the clip and the
// image.
void blend_rows(QImage& image, PixelRect rect, uint32_t colour)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool wide = __builtin_cpu_supports("avx2");
#else
    constexpr bool wide = false;
#endif
    // constBits: the engine writes to this very buffer; scanLine() would check for a detach on every row.
    auto* pixels = reinterpret_cast<uint32_t*>(const_cast<uchar*>(image.constBits()));
    // In pixels rather than bytes, for images of 32 bits a pixel.
    const size_t stride = size_t(image.bytesPerLine()) / 4;
    for (int y = rect.top; y < rect.top + rect.height; ++y) {
        uint32_t* row = pixels + size_t(y) * stride + size_t(rect.left);
#if defined(__x86_64__) || defined(__i386__)
        if (wide) {
            blend_row_avx2(row, rect.width, colour);
            continue;
        }
#endif
        blend_row_scalar(row, rect.width, colour);
    }
}

} // namespace

bool fill_straight(
    const QPainter& painter, const QRectF& rect, const QColor& colour, QImage& image, PixelRect clip)
{
    const QTransform& mapping = painter.deviceTransform();
    // Transform types are ordered, so this refuses rotation, shear and perspective; the sign tests
    // refuse mirrored mappings.
    if (!g_keep || mapping.type() > QTransform::TxScale || mapping.m11() <= 0 || mapping.m22() <= 0)
        return false;
    const QRectF device = mapping.mapRect(rect);
    // An edge at 10.0004 counts as 10, one at 10.5 is refused. The upper bound keeps the rounded
    // value within an int, and NaN fails both comparisons.
    auto whole
        = [](double value) { return std::abs(value - std::round(value)) < 1e-3 && std::abs(value) < 1e7; };
    if (!whole(device.left()) || !whole(device.top()) || !whole(device.right()) || !whole(device.bottom()))
        return false;
    const int x0 = std::max({ int(std::lround(device.left())), clip.left, 0 });
    const int y0 = std::max({ int(std::lround(device.top())), clip.top, 0 });
    const int x1 = std::min({ int(std::lround(device.right())), clip.left + clip.width, image.width() });
    const int y1 = std::min({ int(std::lround(device.bottom())), clip.top + clip.height, image.height() });
    const uint32_t engine = engine_colour(colour);
    // Nothing would show, yet the answer is true: the fill is done and the caller need not paint
    // it. Such fills are not counted.
    if (x0 >= x1 || y0 >= y1 || engine == 0)
        return true;
    blend_rows(image, { x0, y0, x1 - x0, y1 - y0 }, engine);
    ++g_straight;
    return true;
}

void paint_corners(
    QPainter& painter, const CornerShape& shape, const QColor& colour, QImage& image, PixelRect clip)
{
    const QTransform mapping = painter.deviceTransform();
    auto paint_path = [&] { painter.fillPath(*shape.corners, colour); };
    if (!g_keep || mapping.type() > QTransform::TxScale || mapping.m11() <= 0 || mapping.m22() <= 0)
        return paint_path();
    auto& corners = kept();
    // Must come before the lookups: clearing later would leave `found` pointing at destroyed
    // entries. Insertions alone do not move a map's elements.
    if (corners.size() >= CORNERS_KEPT)
        corners.clear(); // boxes that keep changing size: start again
    const float xs[2] = { shape.left, shape.right }, ys[2] = { shape.top, shape.bottom };
    std::array<Coverage*, 4> found {};
    bool all = true;
    for (int corner = 0; corner < 4; ++corner) {
        // For corner 1, x is the right side and sx is -1, so the square runs from right - extent
        // to right, and down from the top.
        const float x = xs[corner == 1 || corner == 2], y = ys[corner >= 2];
        const float sx = corner == 1 || corner == 2 ? -1.0f : 1.0f, sy = corner >= 2 ? -1.0f : 1.0f;
        const CornerKey key { corner, shape.left, shape.top, shape.right, shape.bottom, shape.extent,
            shape.radius, mapping.m11(), mapping.m22(), mapping.dx(), mapping.dy() };
        auto [place, fresh] = corners.try_emplace(key);
        if (fresh) {
            // Its square, and two device pixels about it for what an edge's antialiasing reaches.
            const QRectF square = mapping.mapRect(
                QRectF(QPointF(x, y), QPointF(x + sx * shape.extent, y + sy * shape.extent)).normalized());
            // A square from 10.3 to 18.3 gives left 8 and right 21, a picture 13 pixels wide.
            const int left = int(std::floor(square.left())) - 2, top = int(std::floor(square.top())) - 2;
            const int right = int(std::ceil(square.right())) + 2,
                      bottom = int(std::ceil(square.bottom())) + 2;
            // A first request only notes the place; rasterising waits for a second, so a box seen
            // once costs no picture.
            place->second.at = { left, top, right - left, bottom - top };
            all = false;
            continue;
        }
        // Shifted left or up it would add to coordinates, which may round: such corners are painted.
        if (place->second.at.left < 0 || place->second.at.top < 0) {
            all = false;
            continue;
        }
        found[size_t(corner)] = &place->second;
    }
    // All four or none: the path holds every corner, so painting it after blending some would lay
    // colour on those twice.
    if (!all)
        return paint_path();
    const uint32_t engine = engine_colour(colour);
    for (Coverage* coverage : found) {
        // Taken on the first call that finds all four corners kept, and reused from then on.
        if (!coverage->taken)
            take(*coverage, shape, mapping);
        blend(*coverage, engine, image, clip);
        ++g_blended;
    }
}

// Drops the kept corners whichever way it switches, so coverage is taken anew afterwards; the
// counters run on.
void keep_corners(bool on)
{
    g_keep = on;
    kept().clear();
}

// Grows by four for each box blended from kept coverage, even where the clip hides some of its
// corners.
uint64_t corners_blended()
{
    return g_blended;
}

uint64_t straight_fills()
{
    return g_straight;
}

} // namespace gui::detail
