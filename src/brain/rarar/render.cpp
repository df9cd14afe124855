#include "brain/rarar/render.hpp"

#include "brain/rarar/circle_box_detail.hpp"
#include "brain/rarar/color_detail.hpp"
#include "brain/rarar/lanes_detail.hpp"
#include "brain/rarar/random.hpp"
#include "gui/kit/palette.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>

namespace palette = gui::kit::palette;

namespace rarar::render {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float OCCLUSION_MARGIN = 0.06f;
constexpr float SMALLEST = 1.1920929e-7f; // 2^-23

float clamp01(float value)
{
    return std::clamp(value, 0.0f, 1.0f);
}

/// A size that is NaN, zero or below 1 counts as 1.
float at_least_one(float size)
{
    return size > 1.0f ? size : 1.0f;
}

float cross(Point2 a, Point2 b)
{
    return a.x * b.y - a.y * b.x;
}
Point2 minus(Point2 a, Point2 b)
{
    return { a.x - b.x, a.y - b.y };
}
float distance_squared(Point2 a, Point2 b)
{
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

std::optional<Point2> screen_of(const camera::CameraProjector& projector, Point2 origin, Vec3 p, float* depth)
{
    auto projected = projector.project(p);
    if (!projected)
        return std::nullopt;
    if (depth)
        *depth = projected->depth;
    return Point2 { origin.x + projected->x, origin.y + projected->y };
}

float dot_diameter(float size, float eye_distance, float depth)
{
    return size * std::clamp(eye_distance / depth, 0.6f, 1.6f);
}

bool hidden_by(const surface::SurfaceFrame& frame, Point2 screen, float depth)
{
    auto cell = frame.depth_at(screen.x, screen.y);
    return cell && depth > *cell + OCCLUSION_MARGIN;
}

bool hidden_by(const std::optional<surface::SurfaceFrame>& frame, Point2 screen, float depth)
{
    return frame && hidden_by(*frame, screen, depth);
}

std::optional<std::array<Point2, 4>> edge_quad(Point2 a, Point2 b, float width)
{
    Point2 d = minus(b, a);
    float len = std::sqrt(d.x * d.x + d.y * d.y);
    if (!(len >= 0.001f))
        return std::nullopt;
    Point2 n { -d.y / len * width / 2.0f, d.x / len * width / 2.0f };
    std::array<Point2, 4> q = { Point2 { a.x + n.x, a.y + n.y }, Point2 { b.x + n.x, b.y + n.y },
        Point2 { b.x - n.x, b.y - n.y }, Point2 { a.x - n.x, a.y - n.y } };
    float area = cross(minus(q[2], q[0]), minus(q[3], q[0])) + cross(minus(q[1], q[0]), minus(q[2], q[0]));
    if (area == 0.0f || !std::isfinite(area))
        return std::nullopt;
    if (area < 0.0f)
        return std::array<Point2, 4> { q[0], q[3], q[2], q[1] };
    return q;
}

inline uint32_t with_alpha(uint32_t rgb, float alpha)
{
    return rgb << 8 | detail::to_byte(clamp01(alpha) * 255.0f);
}

/// Where points [0, count) rounded down to whole groups of eight land, eight at a time, as `screen_of`
/// works it out (the same floats): window position and depth, and whether the point shows at all.
/// Returns how many it did.
__attribute__((target("avx2"))) size_t screens_eight_at_a_time(const camera::CameraProjector& projector,
    Point2 origin, const PointLanes& lanes, size_t count, PointLanes& screens, std::vector<uint8_t>& shown)
{
    const size_t whole = count / 8 * 8;
    screens.x.resize(whole), screens.y.resize(whole), screens.z.resize(whole);
    shown.resize(whole);
    const detail::Projection projection = detail::projection_of(projector, origin.x, origin.y);
    for (size_t i = 0; i < whole; i += 8) {
        const detail::Screens at = detail::project_eight(projection, _mm256_loadu_ps(lanes.x.data() + i),
            _mm256_loadu_ps(lanes.y.data() + i), _mm256_loadu_ps(lanes.z.data() + i));
        const int in_front = _mm256_movemask_ps(at.shows);
        _mm256_storeu_ps(screens.x.data() + i, at.x);
        _mm256_storeu_ps(screens.y.data() + i, at.y);
        _mm256_storeu_ps(screens.z.data() + i, at.depth);
        for (size_t lane = 0; lane < 8; ++lane)
            shown[i + lane] = uint8_t(in_front >> lane & 1);
    }
    return whole;
}

/// The comparisons of `SurfaceFrame::depth_at` and `hidden_by` for eight points at once.
struct Behind {
    __m256 ox, oy, cell, zero, cols, rows, margin;
    __m256i stride;
    const float* depth;
};

__attribute__((target("avx2"))) inline Behind behind_of(const surface::SurfaceFrame& frame)
{
    return { _mm256_set1_ps(frame.origin.x), _mm256_set1_ps(frame.origin.y),
        _mm256_set1_ps(surface::DEPTH_CELL), _mm256_setzero_ps(), _mm256_set1_ps(float(frame.cols)),
        _mm256_set1_ps(float(frame.rows)), _mm256_set1_ps(OCCLUSION_MARGIN),
        _mm256_set1_epi32(int32_t(frame.cols)), frame.depth.data() };
}

/// The lanes of the points at `x`, `y` and `depth` that the surface hides.
__attribute__((target("avx2"), always_inline)) inline unsigned hidden_eight(
    const Behind& b, __m256 x, __m256 y, __m256 depth)
{
    const __m256 col = _mm256_div_ps(_mm256_sub_ps(x, b.ox), b.cell);
    const __m256 row = _mm256_div_ps(_mm256_sub_ps(y, b.oy), b.cell);
    // Ordered comparisons: NaN is outside the grid.
    const __m256 inside = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(col, b.zero, _CMP_GE_OQ), _mm256_cmp_ps(row, b.zero, _CMP_GE_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(col, b.cols, _CMP_LT_OQ), _mm256_cmp_ps(row, b.rows, _CMP_LT_OQ)));
    if (_mm256_movemask_ps(inside) == 0)
        return 0;
    const __m256i at = _mm256_and_si256(
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvttps_epi32(row), b.stride), _mm256_cvttps_epi32(col)),
        _mm256_castps_si256(inside));
    const __m256 nearest = _mm256_mask_i32gather_ps(b.zero, b.depth, at, inside, 4);
    return unsigned(_mm256_movemask_ps(
        _mm256_and_ps(inside, _mm256_cmp_ps(depth, _mm256_add_ps(nearest, b.margin), _CMP_GT_OQ))));
}

/// `hidden_by` for the points [0, whole) of `screens`, eight at a time: clears `shown` of those behind the
/// surface.
__attribute__((target("avx2"))) void hide_eight_at_a_time(
    const surface::SurfaceFrame& frame, const PointLanes& screens, std::vector<uint8_t>& shown, size_t whole)
{
    const Behind behind = behind_of(frame);
    for (size_t i = 0; i < whole; i += 8)
        for (unsigned lanes = hidden_eight(behind, _mm256_loadu_ps(screens.x.data() + i),
                 _mm256_loadu_ps(screens.y.data() + i), _mm256_loadu_ps(screens.z.data() + i));
             lanes != 0; lanes &= lanes - 1)
            shown[i + size_t(__builtin_ctz(lanes))] = 0;
}

/// `detail::to_byte` of eight values.
__attribute__((target("avx2"), always_inline)) inline __m256i bytes_eight(__m256 value)
{
    const __m256i whole = _mm256_cvttps_epi32(value);
    // The difference is exact; a lane whose conversion overflowed is one of the two set apart below.
    const __m256 up
        = _mm256_cmp_ps(_mm256_sub_ps(value, _mm256_cvtepi32_ps(whole)), _mm256_set1_ps(0.5f), _CMP_GE_OQ);
    const __m256i rounded = _mm256_sub_epi32(whole, _mm256_castps_si256(up));
    const __m256 full = _mm256_cmp_ps(value, _mm256_set1_ps(254.5f), _CMP_GE_OQ);
    const __m256 above = _mm256_cmp_ps(value, _mm256_setzero_ps(), _CMP_GT_OQ); // NaN is not
    return _mm256_and_si256(_mm256_castps_si256(above),
        _mm256_blendv_epi8(rounded, _mm256_set1_epi32(255), _mm256_castps_si256(full)));
}

/// Eight signal dots from `fields` on, one a lane: place, colour and strength, the floats a gather of each
/// would take, in whole loads and shuffles, which cost far less than gathers of eight reads each.
struct EightDots {
    __m256 x, y, z, color, strength;
};

/// Dots i and i + 4 in one register: four fields of each from `at` on (x y z colour, or colour strength
/// from to, which stays inside the dot).
__attribute__((target("avx2"), always_inline)) inline __m256 pair(const float* fields, size_t i, size_t at)
{
    return _mm256_loadu2_m128(fields + 7 * (i + 4) + at, fields + 7 * i + at);
}

__attribute__((target("avx2"), always_inline)) inline EightDots eight_dots(const float* fields)
{
    static_assert(sizeof(SignalDot) == 7 * sizeof(float) && offsetof(SignalDot, color) == 3 * sizeof(float)
        && offsetof(SignalDot, strength) == 4 * sizeof(float));
    const __m256 a0 = pair(fields, 0, 0), a1 = pair(fields, 1, 0), a2 = pair(fields, 2, 0),
                 a3 = pair(fields, 3, 0);
    const __m256 low01 = _mm256_unpacklo_ps(a0, a1), low23 = _mm256_unpacklo_ps(a2, a3);
    const __m256 high01 = _mm256_unpackhi_ps(a0, a1), high23 = _mm256_unpackhi_ps(a2, a3);
    const __m256 b0 = pair(fields, 0, 3), b1 = pair(fields, 1, 3), b2 = pair(fields, 2, 3),
                 b3 = pair(fields, 3, 3);
    const __m256 s01 = _mm256_unpacklo_ps(b0, b1), s23 = _mm256_unpacklo_ps(b2, b3);
    return { _mm256_shuffle_ps(low01, low23, _MM_SHUFFLE(1, 0, 1, 0)),
        _mm256_shuffle_ps(low01, low23, _MM_SHUFFLE(3, 2, 3, 2)),
        _mm256_shuffle_ps(high01, high23, _MM_SHUFFLE(1, 0, 1, 0)),
        _mm256_shuffle_ps(high01, high23, _MM_SHUFFLE(3, 2, 3, 2)),
        _mm256_shuffle_ps(s01, s23, _MM_SHUFFLE(3, 2, 3, 2)) };
}

/// The circles of the signals [0, count) rounded down to whole groups of eight, as `signal_circles` makes
/// them one at a time, written from `out` on for those that show: one pass that reads each dot once,
/// projects it as `screens_eight_at_a_time` does, hides it as `hide_eight_at_a_time` does and stores only
/// the circles, with their box grown into `reach`. Returns how many signals it took.
__attribute__((target("avx2"))) size_t signal_circles_eight_at_a_time(
    const camera::CameraProjector& projector, Point2 origin, const SignalDot* signals, size_t count,
    const surface::SurfaceFrame* frame, Circle*& out, Reach& reach)
{
    static_assert(sizeof(Circle) == 4 * sizeof(float) && offsetof(Circle, diameter) == 2 * sizeof(float)
        && offsetof(Circle, rgba) == 3 * sizeof(float));
    const size_t whole = count / 8 * 8;
    const detail::Projection projection = detail::projection_of(projector, origin.x, origin.y);
    const Behind behind = frame ? behind_of(*frame) : Behind {};
    const __m256 grow = _mm256_set1_ps(2.5f), base = _mm256_set1_ps(2.0f);
    const __m256 faint = _mm256_set1_ps(0.65f), least = _mm256_set1_ps(0.35f);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), full = _mm256_set1_ps(255.0f);
    const __m256 half = _mm256_set1_ps(0.5f), inf = _mm256_set1_ps(INF), minus_inf = _mm256_set1_ps(-INF);
    const __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    __m256 low_x = inf, low_y = inf, high_x = minus_inf, high_y = minus_inf;
    const float* fields = reinterpret_cast<const float*>(signals);
    Circle* written = out;
    for (size_t i = 0; i < whole; i += 8, fields += 8 * 7) {
        const EightDots dots = eight_dots(fields);
        const detail::Screens at = detail::project_eight(projection, dots.x, dots.y, dots.z);
        unsigned shows = unsigned(_mm256_movemask_ps(at.shows));
        if (frame && shows != 0)
            shows &= ~hidden_eight(behind, at.x, at.y, at.depth);
        if (shows == 0)
            continue;
        const __m256 strength = dots.strength;
        const __m256i color = _mm256_castps_si256(dots.color);
        const __m256 diameter = _mm256_add_ps(_mm256_mul_ps(grow, strength), base);
        // clamp01 then 255×: a NaN comes out 0 as the byte a NaN makes.
        const __m256 alpha = _mm256_add_ps(_mm256_mul_ps(faint, strength), least);
        const __m256i rgba = _mm256_or_si256(_mm256_slli_epi32(color, 8),
            bytes_eight(_mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(alpha, zero), one), full)));
        // The box of the circles that show, as the box of any circles folds them: the new value first,
        // so a NaN leaves it as it is.
        const __m256 shown = _mm256_castsi256_ps(_mm256_cmpgt_epi32(
            _mm256_and_si256(_mm256_set1_epi32(int32_t(shows)), lane_bits), _mm256_setzero_si256()));
        const __m256 radius = _mm256_mul_ps(diameter, half);
        low_x = _mm256_min_ps(_mm256_blendv_ps(inf, _mm256_sub_ps(at.x, radius), shown), low_x);
        low_y = _mm256_min_ps(_mm256_blendv_ps(inf, _mm256_sub_ps(at.y, radius), shown), low_y);
        high_x = _mm256_max_ps(_mm256_blendv_ps(minus_inf, _mm256_add_ps(at.x, radius), shown), high_x);
        high_y = _mm256_max_ps(_mm256_blendv_ps(minus_inf, _mm256_add_ps(at.y, radius), shown), high_y);
        // Eight circles out of the four lanes: x y of each, then diameter and colour.
        const __m256 xy_low = _mm256_unpacklo_ps(at.x, at.y), xy_high = _mm256_unpackhi_ps(at.x, at.y);
        const __m256 dc_low = _mm256_unpacklo_ps(diameter, _mm256_castsi256_ps(rgba)),
                     dc_high = _mm256_unpackhi_ps(diameter, _mm256_castsi256_ps(rgba));
        const __m256 c04 = _mm256_shuffle_ps(xy_low, dc_low, _MM_SHUFFLE(1, 0, 1, 0)),
                     c15 = _mm256_shuffle_ps(xy_low, dc_low, _MM_SHUFFLE(3, 2, 3, 2)),
                     c26 = _mm256_shuffle_ps(xy_high, dc_high, _MM_SHUFFLE(1, 0, 1, 0)),
                     c37 = _mm256_shuffle_ps(xy_high, dc_high, _MM_SHUFFLE(3, 2, 3, 2));
        const __m128 circles[8] = { _mm256_castps256_ps128(c04), _mm256_castps256_ps128(c15),
            _mm256_castps256_ps128(c26), _mm256_castps256_ps128(c37), _mm256_extractf128_ps(c04, 1),
            _mm256_extractf128_ps(c15, 1), _mm256_extractf128_ps(c26, 1), _mm256_extractf128_ps(c37, 1) };
        // Each lane is stored where the next shown circle goes and kept only if it shows: the room
        // holds a circle per signal, so no store reaches past it.
        for (size_t lane = 0; lane < 8; ++lane) {
            _mm_storeu_ps(&written->center.x, circles[lane]);
            written += shows >> lane & 1;
        }
    }
    out = written;
    alignas(32) float lx[8], ly[8], hx[8], hy[8];
    _mm256_store_ps(lx, low_x), _mm256_store_ps(ly, low_y), _mm256_store_ps(hx, high_x);
    _mm256_store_ps(hy, high_y);
    for (size_t lane = 0; lane < 8; ++lane) {
        reach.left = std::min(reach.left, lx[lane]), reach.top = std::min(reach.top, ly[lane]);
        reach.right = std::max(reach.right, hx[lane]), reach.bottom = std::max(reach.bottom, hy[lane]);
    }
    return whole;
}

/// The box of the signals [0, count) rounded down to whole groups of eight that show, where
/// `screens_eight_at_a_time` would place them, each grown by its radius, into `left` … `bottom`: one pass
/// that reads each dot once and stores nothing between, for thousands every frame. The box folds as
/// std::min and std::max would one at a time: MINPS with the new value first keeps the box on a NaN as
/// std::min does, and only the sign of a zero edge may differ, which no whole pixel sees. Returns how many
/// it took.
__attribute__((target("avx2"))) size_t signals_reach_eight_at_a_time(const camera::CameraProjector& projector,
    Point2 origin, const std::vector<SignalDot>& signals, size_t count, float& left, float& top, float& right,
    float& bottom)
{
    const size_t whole = count / 8 * 8;
    const detail::Projection projection = detail::projection_of(projector, origin.x, origin.y);
    const __m256 grow = _mm256_set1_ps(2.5f), base = _mm256_set1_ps(2.0f), two = _mm256_set1_ps(2.0f);
    const __m256 inf = _mm256_set1_ps(INF), minus_inf = _mm256_set1_ps(-INF);
    __m256 low_x = inf, low_y = inf, high_x = minus_inf, high_y = minus_inf;
    const float* fields = reinterpret_cast<const float*>(signals.data());
    for (size_t i = 0; i < whole; i += 8, fields += 8 * 7) {
        const EightDots dots = eight_dots(fields);
        const __m256 strength = dots.strength;
        const detail::Screens at = detail::project_eight(projection, dots.x, dots.y, dots.z);
        const __m256 hidden = _mm256_andnot_ps(at.shows, _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
        const __m256 x = at.x, y = at.y;
        // As signal_circles sizes them.
        const __m256 radius = _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(grow, strength), base), two);
        low_x = _mm256_min_ps(_mm256_blendv_ps(_mm256_sub_ps(x, radius), inf, hidden), low_x);
        low_y = _mm256_min_ps(_mm256_blendv_ps(_mm256_sub_ps(y, radius), inf, hidden), low_y);
        high_x = _mm256_max_ps(_mm256_blendv_ps(_mm256_add_ps(x, radius), minus_inf, hidden), high_x);
        high_y = _mm256_max_ps(_mm256_blendv_ps(_mm256_add_ps(y, radius), minus_inf, hidden), high_y);
    }
    alignas(32) float lx[8], ly[8], hx[8], hy[8];
    _mm256_store_ps(lx, low_x), _mm256_store_ps(ly, low_y), _mm256_store_ps(hx, high_x);
    _mm256_store_ps(hy, high_y);
    for (size_t lane = 0; lane < 8; ++lane) {
        left = std::min(left, lx[lane]), top = std::min(top, ly[lane]);
        right = std::max(right, hx[lane]), bottom = std::max(bottom, hy[lane]);
    }
    return whole;
}

} // namespace

RararScene RararScene::create(Points points, Edges edges,
    const std::vector<std::pair<agent::Region, std::vector<uint32_t>>>& regions, uint64_t seed)
{
    RararScene scene;
    scene.m_region_mask.assign(points->size(), 0);
    for (const auto& [region, indices] : regions)
        for (uint32_t i : indices) {
            assert(i < scene.m_region_mask.size() && "region lists come from the scene's own model");
            scene.m_region_mask[i] |= agent::bit(region);
        }

    // A fixed random permutation, so that every band and the edge limit take a random subset.
    random::Wyrand random(seed);
    std::vector<std::pair<float, uint32_t>> keyed;
    keyed.reserve(edges->size());
    for (uint32_t i = 0; i < uint32_t(edges->size()); ++i)
        keyed.push_back({ random.unit(), i });
    std::stable_sort(keyed.begin(), keyed.end(),
        [](const auto& a, const auto& b) { return geometry::total_less(b.first, a.first); });
    scene.m_edge_order.reserve(keyed.size());
    for (const auto& [key, index] : keyed)
        scene.m_edge_order.push_back(index);

    auto lanes = std::make_shared<PointLanes>();
    for (const Vec3& p : *points)
        lanes->x.push_back(p.x), lanes->y.push_back(p.y), lanes->z.push_back(p.z);
    scene.m_point_lanes = std::move(lanes);
    scene.m_points = std::move(points);
    scene.m_edges = std::move(edges);
    return scene;
}

RararScene RararScene::with_tuning(Tuning tuning, std::shared_ptr<const std::vector<float>> point_scale) &&
{
    m_tuning = tuning;
    m_point_scale = point_scale && point_scale->size() == m_points->size() ? std::move(point_scale) : nullptr;
    m_geometry.reset();
    return std::move(*this);
}

void RararScene::set_surface(std::shared_ptr<const surface::Surface> surface)
{
    m_surface = std::move(surface);
    m_geometry.reset();
}

void RararScene::start_morph(std::vector<Vec3> starts, std::vector<std::pair<Vec3, Vec3>> ghosts,
    Tuning old_tuning, std::shared_ptr<const surface::Surface> old_surface)
{
    if (starts.size() != m_points->size())
        return;
    m_morph = Morph { std::move(starts), std::move(ghosts), old_tuning, std::move(old_surface), 0.0f };
    m_geometry.reset();
}

void RararScene::set_morph_progress(float progress)
{
    if (m_morph)
        m_morph->progress = progress;
}

void RararScene::end_morph()
{
    m_morph.reset();
    m_geometry.reset();
}

Vec3 RararScene::displayed(size_t i) const
{
    if (!m_morph)
        return (*m_points)[i];
    float t = m_morph->progress;
    return m_morph->starts[i] * (1.0f - t) + (*m_points)[i] * t;
}

std::vector<Vec3> RararScene::displayed_positions() const
{
    std::vector<Vec3> positions;
    positions.reserve(m_points->size());
    for (size_t i = 0; i < m_points->size(); ++i)
        positions.push_back(displayed(i));
    return positions;
}

size_t RararScene::drawn_edges() const
{
    return std::min(m_edges->size(), m_tuning.max_edges);
}

std::vector<std::optional<Dot>> RararScene::project_dots(
    const camera::CameraProjector& projector, Point2 origin, bool surface_visible) const
{
    const auto& frame = m_geometry->surface_frame;
    std::vector<std::optional<Dot>> dots(m_points->size());
    size_t first = 0;
    if (!m_morph && m_point_lanes && detail::wide_lanes()) {
        thread_local PointLanes screens;
        thread_local std::vector<uint8_t> shown;
        first = screens_eight_at_a_time(projector, origin, *m_point_lanes, m_points->size(), screens, shown);
        if (surface_visible && frame)
            hide_eight_at_a_time(*frame, screens, shown, first);
        for (size_t i = 0; i < first; ++i) {
            const Point2 screen { screens.x[i], screens.y[i] };
            const float depth = screens.z[i];
            if (!shown[i])
                continue;
            float factor = m_point_scale ? (*m_point_scale)[i] : 1.0f;
            dots[i] = Dot { screen, factor * dot_diameter(m_tuning.point_size, projector.distance, depth) };
        }
    }
    for (size_t i = first; i < m_points->size(); ++i) {
        float depth = 0;
        auto screen = screen_of(projector, origin, displayed(i), &depth);
        if (!screen || (surface_visible && hidden_by(frame, *screen, depth)))
            continue;
        float factor = m_point_scale ? (*m_point_scale)[i] : 1.0f;
        dots[i] = Dot { *screen, factor * dot_diameter(m_tuning.point_size, projector.distance, depth) };
    }
    return dots;
}

std::vector<EdgeBand> RararScene::build_edge_bands(const std::vector<std::optional<Dot>>& dots) const
{
    size_t n = drawn_edges();
    size_t end0 = std::min(n, size_t(std::trunc(float(n) * 0.2f)));
    size_t end1 = std::min(n, end0 + size_t(std::trunc(float(n) * 0.35f)));
    const std::array<std::pair<size_t, size_t>, 3> spans = { { { 0, end0 }, { end0, end1 }, { end1, n } } };
    std::vector<EdgeBand> bands;
    for (size_t band = 0; band < spans.size(); ++band) {
        EdgeBand built { {}, m_tuning.edge_colors[band] };
        for (size_t slot = spans[band].first; slot < spans[band].second; ++slot) {
            auto [first, second] = (*m_edges)[m_edge_order[slot]];
            if (!dots[first] || !dots[second])
                continue;
            if (auto quad = edge_quad(dots[first]->center, dots[second]->center, m_tuning.edge_width))
                built.quads.push_back(*quad);
        }
        if (!built.quads.empty())
            bands.push_back(std::move(built));
    }
    return bands;
}

void RararScene::prepare(Bounds bounds, const camera::Camera& camera, float scale)
{
    std::optional<float> morph_key;
    if (m_morph)
        morph_key = m_morph->progress;
    if (m_geometry && m_geometry->scale == scale && m_geometry->bounds == bounds
        && m_geometry->camera == camera && m_geometry->morph_key.has_value() == morph_key.has_value()
        && (!morph_key || *m_geometry->morph_key == *morph_key))
        return;

    float w = at_least_one(bounds.width), h = at_least_one(bounds.height);
    if (std::isinf(w) || std::isinf(h)) {
        m_geometry.reset();
        return;
    }
    camera::CameraProjector projector(camera, { w, h });
    std::optional<StaticGeometry> previous = std::exchange(m_geometry, std::nullopt);
    Point2 origin { bounds.x, bounds.y };
    float t = morph_key.value_or(1.0f);
    bool current_visible = !m_morph || clamp01((t - 0.45f) / 0.55f) > 0.0f;
    bool old_visible = m_morph && clamp01(1.0f - t / 0.45f) > 0.0f;

    m_geometry = StaticGeometry { .projector = projector,
        .morph_key = morph_key,
        .bounds = bounds,
        .camera = camera,
        .scale = scale,
        .surface_frame = {},
        .old_surface_frame = {},
        .dots = {},
        .edge_paths = {},
        .ghost_dots = {} };
    // Surfaces do not move with the morph: while only its progress changed, their frames carry over.
    bool same_view
        = previous && previous->scale == scale && previous->bounds == bounds && previous->camera == camera;
    // A new view projects into the storage of the frames it replaces.
    auto reuse = [&](std::optional<surface::SurfaceFrame>& frame) {
        return frame ? std::move(*frame) : surface::SurfaceFrame {};
    };
    if (m_surface)
        m_geometry->surface_frame = same_view && previous->surface_frame
            ? std::move(previous->surface_frame)
            : m_surface->project(projector, origin.x, origin.y, w, h,
                previous ? reuse(previous->surface_frame) : surface::SurfaceFrame {});
    if (m_morph && m_morph->old_surface && old_visible)
        m_geometry->old_surface_frame = same_view && previous->old_surface_frame
            ? std::move(previous->old_surface_frame)
            : m_morph->old_surface->project(projector, origin.x, origin.y, w, h,
                previous ? reuse(previous->old_surface_frame) : surface::SurfaceFrame {});
    m_geometry->dots = project_dots(projector, origin, current_visible);
    {
        static_assert(agent::REGION_COUNT <= 15);
        constexpr size_t SETS = size_t(1) << agent::REGION_COUNT;
        std::array<int16_t, SETS> slot;
        slot.fill(-1);
        StaticGeometry& made = *m_geometry;
        made.dot_bases.reserve(made.dots.size());
        for (size_t i = 0; i < made.dots.size(); ++i) {
            const auto& dot = made.dots[i];
            if (!dot)
                continue;
            const uint16_t set = m_region_mask[i] & (SETS - 1); // only the regions' bits tell looks apart
            int16_t& at = slot[set];
            if (at < 0) {
                at = int16_t(made.dot_sets.size());
                made.dot_sets.push_back(set);
            }
            made.dot_bases.push_back({ dot->center, dot->diameter, uint32_t(at) });
        }
    }
    if (m_morph) {
        for (const auto& [from, to] : m_morph->ghosts) {
            float depth = 0;
            if (auto screen = screen_of(projector, origin, from * (1.0f - t) + to * t, &depth))
                m_geometry->ghost_dots.push_back(
                    { *screen, dot_diameter(m_morph->old_tuning.point_size, projector.distance, depth) });
        }
    }
    m_geometry->edge_paths = build_edge_bands(m_geometry->dots);
}

namespace {

uint32_t faded_alpha(uint32_t rgba, float fade)
{
    return (rgba & 0xFFFFFF00u) | detail::to_byte(fade * float(rgba & 0xFF));
}

} // namespace

ScenePaint RararScene::paint(const FrameInput& input)
{
    // Thousands of dots: into the room the last copy took, unless a copy of the scene shares it.
    if (!m_input_copy || m_input_copy.use_count() != (m_frame_input == m_input_copy ? 2 : 1))
        m_input_copy = std::make_shared<FrameInput>();
    *m_input_copy = input;
    return paint_shared(m_input_copy);
}

ScenePaint RararScene::paint_shared(std::shared_ptr<const FrameInput> input)
{
    ScenePaint list;
    m_frame_input = std::move(input);
    if (!m_geometry)
        return list;
    StaticGeometry& geometry = *m_geometry;
    const FrameInput& frame = *m_frame_input;
    float t = m_morph ? m_morph->progress : 1.0f;

    auto surface_paint = [&](const std::shared_ptr<const surface::Surface>& surface,
                             std::optional<surface::SurfaceFrame>& projected, float fade) {
        auto state = surface::PaintState::from(frame.glows, BACKGROUND, fade);
        return SurfacePaint { surface.get(), &*projected, state, surface::Surface::plan(*projected, state) };
    };
    if (m_morph && m_morph->old_surface && geometry.old_surface_frame)
        list.old_surface
            = surface_paint(m_morph->old_surface, geometry.old_surface_frame, clamp01(1.0f - t / 0.45f));
    if (m_surface && geometry.surface_frame)
        list.surface
            = surface_paint(m_surface, geometry.surface_frame, m_morph ? clamp01((t - 0.45f) / 0.55f) : 1.0f);

    list.kept_ground = &geometry.kept_ground;
    list.morphing = m_morph.has_value();
    float edge_fade = m_morph ? clamp01((t - 0.55f) / 0.45f) : 1.0f;
    list.edge_width = m_tuning.edge_width;
    if (edge_fade > 0.0f)
        for (const EdgeBand& band : geometry.edge_paths)
            list.edges.push_back({ &band, faded_alpha(band.color, edge_fade) });

    if (m_morph) {
        uint32_t ghost
            = with_alpha(m_morph->old_tuning.point_color, (1.0f - t) * m_morph->old_tuning.point_alpha);
        for (const Dot& dot : geometry.ghost_dots)
            list.ghosts.push_back({ dot.center, dot.diameter, ghost });
    }

    const float dot_fade = m_morph ? clamp01(t) : 1.0f;
    auto& shown = geometry.shown_dots;
    if (!shown || shown->glows != frame.glows || shown->fade != dot_fade) {
        std::shared_ptr<std::vector<Circle>> room = std::exchange(geometry.spare_dots, nullptr);
        if (!room || room.use_count() != 1) // the kept ground may still compare with it
            room = std::make_shared<std::vector<Circle>>();
        const Reach reach = dot_circles(frame.glows, dot_fade, *room);
        if (shown)
            geometry.spare_dots = std::move(shown->circles);
        shown = StaticGeometry::ShownDots { frame.glows, dot_fade, std::move(room), reach };
    }
    list.dot_set = shown->circles;
    list.dots_reach = shown->reach;
    list.dots = *list.dot_set;
    list.signals = signal_circles(frame.signals, list.signals_reach);
    list.painted_signals = list.signals.size();

    if (frame.hover && *frame.hover < geometry.dots.size() && geometry.dots[*frame.hover]) {
        const Dot& dot = *geometry.dots[*frame.hover];
        float radius = std::max(dot.diameter / 2.0f + 4.0f, 10.0f);
        list.hover_ring = Circle { dot.center, 2.0f * radius, palette::tint(palette::WHITE, 0xcc) };
    }
    return list;
}

Reach RararScene::dot_circles(const surface::Glows& glows, float fade, std::vector<Circle>& circles) const
{
    // A dot's glow and colour follow from its regions alone, and thousands of dots share a few sets of
    // them: each set is worked out once a frame.
    // A base times `factor` keeps its centre, scales its diameter and clears its index, whose bits make a
    // denormal float at most; `rgba` then goes in its place. One store per circle.
    struct Look {
        __m128 factor; // 1, 1, scale, 0
        __m128 rgba; // 0, 0, 0, the colour's bits
    };
    thread_local std::vector<Look> looks;
    looks.clear();
    for (const uint16_t mask : m_geometry->dot_sets) {
        float glow = 0.0f;
        uint32_t color = m_tuning.point_color;
        for (size_t r = 0; r < agent::REGION_COUNT; ++r)
            if ((mask >> r & 1) && glows[r].first > glow) // the earliest region wins ties
                std::tie(glow, color) = glows[r];
        glow = clamp01(glow);
        uint32_t rgb = detail::mix(m_tuning.point_color, color, glow);
        float alpha = fade * (m_tuning.point_alpha + (1.0f - m_tuning.point_alpha) * glow);
        looks.push_back({ _mm_setr_ps(1.0f, 1.0f, 1.0f + 0.8f * glow, 0.0f),
            _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, int32_t(with_alpha(rgb, alpha)))) });
    }
    const std::vector<Circle>& bases = m_geometry->dot_bases;
    circles.resize(bases.size());
    // In locals: each circle stored may alias the vectors' ends, which would otherwise be read after each.
    Circle* const out = circles.data();
    const Circle* const base = bases.data();
    const size_t count = bases.size();
    const Look* const look_of = looks.data();
    // The box each frame's damage starts from, while the circles are at hand: thousands of them would be
    // read again, cold, after the frame's pixels. Each grown by half its diameter, folded with the new
    // value first (a NaN leaves the box as it is), as the box of any circles is.
    __m128 low = _mm_set1_ps(INF), high = _mm_set1_ps(-INF);
    for (size_t i = 0; i < count; ++i) {
        const Look& look = look_of[base[i].rgba];
        const __m128 at = _mm_or_ps(_mm_mul_ps(_mm_loadu_ps(&base[i].center.x), look.factor), look.rgba);
        _mm_storeu_ps(&out[i].center.x, at);
        detail::fold_circle(at, low, high);
    }
    const auto [left, top, right, bottom] = detail::box_edges(low, high);
    return { left, top, right, bottom };
}

// Signals behind the surface stay hidden even while it fades during a morph.
std::span<const Circle> RararScene::signal_circles(const std::vector<SignalDot>& signals, Reach& reach)
{
    // Thousands a frame: into the room the last frame's took, written in place, cut to the signals shown.
    const size_t count = std::min(signals.size(), MAX_SIGNAL_DOTS);
    if (m_signal_circles.size() < count)
        m_signal_circles.resize(count);
    Circle* out = m_signal_circles.data();
    const auto& frame = m_geometry->surface_frame;
    const surface::SurfaceFrame* behind = frame ? &*frame : nullptr;
    const Point2 origin { m_geometry->bounds.x, m_geometry->bounds.y };
    size_t first = 0;
    if (detail::wide_lanes())
        first = signal_circles_eight_at_a_time(
            m_geometry->projector, origin, signals.data(), count, behind, out, reach);
    for (size_t s = first; s < count; ++s) {
        const SignalDot& signal = signals[s];
        float depth = 0;
        auto screen = screen_of(m_geometry->projector, origin, signal.position, &depth);
        if (!screen || (behind && hidden_by(*behind, *screen, depth)))
            continue;
        const Circle circle { *screen, 2.5f * signal.strength + 2.0f,
            with_alpha(signal.color, 0.65f * signal.strength + 0.35f) };
        *out++ = circle;
        const float radius = circle.diameter * 0.5f;
        reach.left = std::min(reach.left, circle.center.x - radius);
        reach.top = std::min(reach.top, circle.center.y - radius);
        reach.right = std::max(reach.right, circle.center.x + radius);
        reach.bottom = std::max(reach.bottom, circle.center.y + radius);
    }
    return { m_signal_circles.data(), size_t(out - m_signal_circles.data()) };
}

std::optional<Bounds> RararScene::signals_reach(const std::vector<SignalDot>& signals) const
{
    if (!m_geometry)
        return std::nullopt;
    float left = INF, top = INF, right = -INF, bottom = -INF;
    const size_t count = std::min(signals.size(), MAX_SIGNAL_DOTS);
    const Point2 origin { m_geometry->bounds.x, m_geometry->bounds.y };
    size_t first = 0;
    if (detail::wide_lanes())
        first = signals_reach_eight_at_a_time(
            m_geometry->projector, origin, signals, count, left, top, right, bottom);
    for (size_t s = first; s < count; ++s) {
        auto screen = screen_of(m_geometry->projector, origin, signals[s].position, nullptr);
        if (!screen)
            continue;
        float radius = (2.5f * signals[s].strength + 2.0f) / 2;
        left = std::min(left, screen->x - radius), top = std::min(top, screen->y - radius);
        right = std::max(right, screen->x + radius), bottom = std::max(bottom, screen->y + radius);
    }
    if (!(left <= right) || !(top <= bottom))
        return std::nullopt;
    return Bounds { left, top, right - left, bottom - top };
}

std::optional<uint32_t> RararScene::pick(Point2 position) const
{
    if (!m_geometry)
        return std::nullopt;
    std::optional<uint32_t> best;
    float best_distance = INF;
    for (size_t i = 0; i < m_geometry->dots.size(); ++i) {
        const auto& dot = m_geometry->dots[i];
        if (!dot)
            continue;
        float reach = std::max(dot->diameter / 2.0f + 2.0f, 10.0f);
        float d = distance_squared(position, dot->center);
        if (d <= reach * reach && (!best || d < best_distance)) {
            best = uint32_t(i);
            best_distance = d;
        }
    }
    return best;
}

std::optional<float> RararScene::depth_of(Vec3 position) const
{
    if (!geometry::is_finite(position))
        return std::nullopt;
    float depth = m_geometry->projector.distance + m_geometry->projector.rotate(position).z;
    if (!std::isfinite(depth) || depth <= camera::NEAR_LIMIT)
        return std::nullopt;
    return depth;
}

std::optional<SignalHit> RararScene::inspect_signal(Point2 position) const
{
    if (!m_frame_input)
        return std::nullopt;
    const auto& signals = m_frame_input->signals;
    Point2 origin { m_geometry->bounds.x, m_geometry->bounds.y };
    std::optional<SignalHit> best;
    float best_distance = INF;
    for (size_t s = 0; s < std::min(signals.size(), MAX_SIGNAL_DOTS); ++s) {
        float depth = 0;
        auto screen = screen_of(m_geometry->projector, origin, signals[s].position, &depth);
        if (!screen)
            continue;
        float radius = (2.5f * signals[s].strength + 2.0f) / 2.0f;
        float d = std::sqrt(distance_squared(position, *screen));
        if (d <= radius + 5.0f && (!best || d < best_distance)) {
            const SignalDot& signal = signals[s];
            best = SignalHit { signal.from, signal.to, signal.position, depth, radius, signal.color,
                signal.strength, s, *screen };
            best_distance = d;
        }
    }
    return best;
}

std::optional<EdgeHit> RararScene::inspect_edge(Point2 position) const
{
    const auto& dots = m_geometry->dots;
    std::optional<EdgeHit> best;
    float best_distance = INF;
    for (size_t slot = 0; slot < drawn_edges(); ++slot) {
        uint32_t index = m_edge_order[slot];
        auto [first, second] = (*m_edges)[index];
        if (!dots[first] || !dots[second])
            continue;
        Point2 a = dots[first]->center, b = dots[second]->center;
        Point2 ab = minus(b, a), ap = minus(position, a);
        float length_squared = ab.x * ab.x + ab.y * ab.y;
        float u = length_squared <= SMALLEST ? 0.0f : clamp01((ap.x * ab.x + ap.y * ab.y) / length_squared);
        Point2 closest { a.x + u * ab.x, a.y + u * ab.y };
        float d = std::sqrt(distance_squared(position, closest));
        if (d <= 4.0f && (!best || d < best_distance)) {
            Vec3 along = displayed(first) * (1.0f - u) + displayed(second) * u;
            best = EdgeHit { first, second, depth_of(along).value_or(INF), index, closest };
            best_distance = d;
        }
    }
    return best;
}

std::optional<RararHit> RararScene::inspect(Point2 position) const
{
    if (!m_geometry)
        return std::nullopt;
    const Bounds& b = m_geometry->bounds;
    if (!(position.x >= b.x && position.x < b.x + b.width && position.y >= b.y
            && position.y < b.y + b.height))
        return std::nullopt;
    if (auto signal = inspect_signal(position))
        return *signal;
    if (auto point = pick(position)) {
        const Dot& dot = *m_geometry->dots[*point];
        Vec3 shown = displayed(*point);
        return PointHit { shown, depth_of(shown).value_or(INF), dot.diameter / 2.0f, *point, dot.center };
    }
    if (auto edge = inspect_edge(position))
        return *edge;
    return std::nullopt;
}

} // namespace rarar::render
