#include "companion/view/paint.hpp"

#include "gui/core/color.hpp"
#include "gui/paint/primitives.hpp"
#include "gui/platform/window.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace avatar::render {

namespace {
// The bones and the axons that fire.
constexpr uint32_t BONE = 0xD6ECFF;
constexpr uint32_t HOT_AXON = 0xFFE9F0;
} // namespace

namespace {

// The colour with its alpha as a whole byte, as the strokes have always been given it.
gui::Color tinted(uint32_t rgb, float alpha)
{
    return gui::rgba(rgb << 8 | uint32_t(std::round(std::clamp(alpha, 0.0f, 1.0f) * 255.0f)));
}

// The content mask in the list's own coordinates, grown by what a paint may spill past its shape:
// antialiased edges and the clip's own rounding to device pixels. Whatever lies wholly outside it
// paints no pixel, so it is left out before it costs anything.
struct Shown {
    float left = -std::numeric_limits<float>::infinity();
    float top = -std::numeric_limits<float>::infinity();
    float right = std::numeric_limits<float>::infinity();
    float bottom = std::numeric_limits<float>::infinity();
    float slack = 0;

    bool reaches(float x0, float y0, float x1, float y1) const
    {
        return x1 + slack >= left && x0 - slack <= right && y1 + slack >= top && y0 - slack <= bottom;
    }
    bool reaches(Point2 at, float radius) const
    {
        return reaches(at.x - radius, at.y - radius, at.x + radius, at.y + radius);
    }
};

Shown shown_area(gui::Window& window)
{
    Shown shown;
    // What the painter lets through: the mask within the part of the window the frame repaints.
    const std::optional<gui::Bounds> mask = window.paint_clip();
    const gui::Transform& local = window.transform();
    if (!mask || !(local.scale > 0))
        return shown;
    gui::Point from = local.invert(mask->origin);
    gui::Point to = local.invert({ mask->right(), mask->bottom() });
    shown.left = from.x, shown.top = from.y, shown.right = to.x, shown.bottom = to.y;
    // Two device pixels and two of the list's own.
    shown.slack = 2 + 2 / (local.scale * std::max(window.scale_factor(), 1.0f / 64));
    return shown;
}

void stroke_lines(gui::Window& window, std::vector<std::pair<gui::Point, gui::Point>>& lines,
    std::span<const Line> segments, float width, gui::Color colour, const Shown& shown)
{
    static_assert(sizeof(Line) == 4 * sizeof(float));
    // Kept only growing, as the discs: each slot is written before it is read.
    if (lines.size() < segments.size())
        lines.resize(segments.size());
    std::pair<gui::Point, gui::Point>* next = lines.data();
    size_t k = 0;
#if defined(__SSE2__)
    if (shortcuts_used()) {
        // Four at a time, with the very sums and comparisons of the loop below. std::min(a, b) is
        // b < a ? b : a, and std::max(a, b) is a < b ? b : a: the lanes' min and max with b first.
        const __m128 least = _mm_set1_ps(0.000001f), reach = _mm_set1_ps(width);
        const __m128 slack = _mm_set1_ps(shown.slack);
        const __m128 left = _mm_set1_ps(shown.left), right = _mm_set1_ps(shown.right);
        const __m128 top = _mm_set1_ps(shown.top), bottom = _mm_set1_ps(shown.bottom);
        for (; k + 4 <= segments.size(); k += 4) {
            const float* in = &segments[k].first.x;
            __m128 ax = _mm_loadu_ps(in), ay = _mm_loadu_ps(in + 4);
            __m128 bx = _mm_loadu_ps(in + 8), by = _mm_loadu_ps(in + 12);
            _MM_TRANSPOSE4_PS(ax, ay, bx, by);
            const __m128 dx = _mm_sub_ps(bx, ax), dy = _mm_sub_ps(by, ay);
            const __m128 x0 = _mm_sub_ps(_mm_min_ps(bx, ax), reach),
                         y0 = _mm_sub_ps(_mm_min_ps(by, ay), reach);
            const __m128 x1 = _mm_add_ps(_mm_max_ps(bx, ax), reach),
                         y1 = _mm_add_ps(_mm_max_ps(by, ay), reach);
            const __m128 long_enough
                = _mm_cmpge_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), least);
            const __m128 across = _mm_and_ps(
                _mm_cmpge_ps(_mm_add_ps(x1, slack), left), _mm_cmple_ps(_mm_sub_ps(x0, slack), right));
            const __m128 down = _mm_and_ps(
                _mm_cmpge_ps(_mm_add_ps(y1, slack), top), _mm_cmple_ps(_mm_sub_ps(y0, slack), bottom));
            const unsigned kept
                = unsigned(_mm_movemask_ps(_mm_and_ps(long_enough, _mm_and_ps(across, down))));
            for (unsigned lanes = kept; lanes != 0; lanes &= lanes - 1) {
                const auto& [a, b] = segments[k + size_t(std::countr_zero(lanes))];
                *next++ = { { a.x, a.y }, { b.x, b.y } };
            }
        }
    }
#endif
    for (const auto& [a, b] : segments.subspan(k)) {
        float dx = b.x - a.x;
        float dy = b.y - a.y;
        if (dx * dx + dy * dy >= 0.000001f
            && shown.reaches(std::min(a.x, b.x) - width, std::min(a.y, b.y) - width,
                std::max(a.x, b.x) + width, std::max(a.y, b.y) + width))
            *next++ = { { a.x, a.y }, { b.x, b.y } };
    }
    const size_t count = size_t(next - lines.data());
    if (count > 0)
        window.paint_hairlines(std::span(lines.data(), count), colour, width);
}

// gui::rgba's own arithmetic, a byte over 255, looked up: thousands of dots a frame.
const std::array<float, 256>& units()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> out {};
        for (size_t k = 0; k < out.size(); ++k)
            out[k] = float(k) / 255.0f;
        return out;
    }();
    return table;
}

#if defined(__x86_64__)
// Four floats of each of eight places as four columns of lanes, places 0-3 in the low half; and back.
__attribute__((target("avx2"))) inline void turn_wide(const __m256 (&in)[4], __m256 (&out)[4])
{
    const __m256 t0 = _mm256_unpacklo_ps(in[0], in[1]), t1 = _mm256_unpackhi_ps(in[0], in[1]);
    const __m256 t2 = _mm256_unpacklo_ps(in[2], in[3]), t3 = _mm256_unpackhi_ps(in[2], in[3]);
    out[0] = _mm256_shuffle_ps(t0, t2, 0x44);
    out[1] = _mm256_shuffle_ps(t0, t2, 0xEE);
    out[2] = _mm256_shuffle_ps(t1, t3, 0x44);
    out[3] = _mm256_shuffle_ps(t1, t3, 0xEE);
}

// Eight dots at a time, with the four-lane pass's arithmetic; returns how many dots it took.
__attribute__((target("avx2"))) size_t add_discs_wide(
    gui::Disc*& next, std::span<const Dot> dots, const Shown& shown)
{
    const __m256 slack = _mm256_set1_ps(shown.slack);
    const __m256 left = _mm256_set1_ps(shown.left), right = _mm256_set1_ps(shown.right);
    const __m256 top = _mm256_set1_ps(shown.top), bottom = _mm256_set1_ps(shown.bottom);
    const __m256i byte = _mm256_set1_epi32(0xff);
    const __m256 full = _mm256_set1_ps(255.0f);
    size_t k = 0;
    for (; k + 8 <= dots.size(); k += 8) {
        const float* in = reinterpret_cast<const float*>(dots.data() + k);
        __m256 rows[4], lanes[4];
#pragma GCC unroll 4
        for (size_t j = 0; j < 4; ++j)
            rows[j] = _mm256_insertf128_ps(
                _mm256_castps128_ps256(_mm_loadu_ps(in + 4 * j)), _mm_loadu_ps(in + 4 * (j + 4)), 1);
        turn_wide(rows, lanes);
        const __m256 x = lanes[0], y = lanes[1], d = lanes[2];
        const __m256 radius = _mm256_div_ps(d, _mm256_set1_ps(2.0f));
        const __m256 reached = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(_mm256_add_ps(_mm256_add_ps(x, radius), slack), left, _CMP_GE_OQ),
                _mm256_cmp_ps(_mm256_sub_ps(_mm256_sub_ps(x, radius), slack), right, _CMP_LE_OQ)),
            _mm256_and_ps(_mm256_cmp_ps(_mm256_add_ps(_mm256_add_ps(y, radius), slack), top, _CMP_GE_OQ),
                _mm256_cmp_ps(_mm256_sub_ps(_mm256_sub_ps(y, radius), slack), bottom, _CMP_LE_OQ)));
        const int shows = _mm256_movemask_ps(reached);
        if (shows == 0)
            continue;
        const __m256i c = _mm256_castps_si256(lanes[3]);
        const __m256 colour[4] = {
            _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(c, 24)), full),
            _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(c, 16), byte)), full),
            _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(c, 8), byte)), full),
            _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(c, byte)), full),
        };
        const __m256 place[4] = { x, y, radius, _mm256_setzero_ps() };
        __m256 placed[4], colours[4];
        turn_wide(place, placed);
        turn_wide(colour, colours);
        // Unrolled, each lane's halves are picked at compile time.
#pragma GCC unroll 8
        for (int lane = 0; lane < 8; ++lane) {
            if (!(shows & (1 << lane)))
                continue;
            const int j = lane & 3;
            const __m128 at
                = lane < 4 ? _mm256_castps256_ps128(placed[j]) : _mm256_extractf128_ps(placed[j], 1);
            const __m128 rgba
                = lane < 4 ? _mm256_castps256_ps128(colours[j]) : _mm256_extractf128_ps(colours[j], 1);
            // Centre and radius, then the colour over the fourth float.
            float* disc = reinterpret_cast<float*>(next++);
            _mm_storeu_ps(disc, at);
            _mm_storeu_ps(disc + 3, rgba);
        }
    }
    return k;
}
#endif

// Written from `at` on; returns where the discs end. The list only grows: its slots are written before
// they are read, and a shorter frame leaves the rest as they were instead of clearing them again.
size_t add_discs(std::vector<gui::Disc>& out, size_t at, std::span<const Dot> dots, const Shown& shown)
{
    const std::array<float, 256>& unit = units();
    if (out.size() < at + dots.size())
        out.resize(at + dots.size());
    gui::Disc* const start = out.data();
    gui::Disc* next = start + at;
    size_t k = 0;
#if defined(__x86_64__)
    if (shortcuts_used() && eight_lanes())
        k = add_discs_wide(next, dots, shown);
#endif
#if defined(__SSE2__)
    // Four at a time, with the very arithmetic of the loop below.
    static_assert(sizeof(Dot) == 4 * sizeof(float) && sizeof(gui::Disc) == 7 * sizeof(float)
        && offsetof(gui::Disc, color) == 3 * sizeof(float));
    if (shortcuts_used()) {
        const __m128 slack = _mm_set1_ps(shown.slack);
        const __m128 left = _mm_set1_ps(shown.left), right = _mm_set1_ps(shown.right);
        const __m128 top = _mm_set1_ps(shown.top), bottom = _mm_set1_ps(shown.bottom);
        const __m128i byte = _mm_set1_epi32(0xff);
        const __m128 full = _mm_set1_ps(255.0f);
        for (; k + 4 <= dots.size(); k += 4) {
            const float* in = reinterpret_cast<const float*>(dots.data() + k);
            __m128 x = _mm_loadu_ps(in), y = _mm_loadu_ps(in + 4), d = _mm_loadu_ps(in + 8);
            __m128 bits = _mm_loadu_ps(in + 12);
            _MM_TRANSPOSE4_PS(x, y, d, bits);
            __m128 radius = _mm_div_ps(d, _mm_set1_ps(2.0f));
            const __m128 reached
                = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(_mm_add_ps(_mm_add_ps(x, radius), slack), left),
                                 _mm_cmple_ps(_mm_sub_ps(_mm_sub_ps(x, radius), slack), right)),
                    _mm_and_ps(_mm_cmpge_ps(_mm_add_ps(_mm_add_ps(y, radius), slack), top),
                        _mm_cmple_ps(_mm_sub_ps(_mm_sub_ps(y, radius), slack), bottom)));
            const int shows = _mm_movemask_ps(reached);
            if (shows == 0)
                continue;
            const __m128i c = _mm_castps_si128(bits);
            __m128 r = _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(c, 24)), full);
            __m128 g = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(c, 16), byte)), full);
            __m128 b = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(c, 8), byte)), full);
            __m128 a = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(c, byte)), full);
            _MM_TRANSPOSE4_PS(r, g, b, a);
            __m128 spare = _mm_setzero_ps();
            _MM_TRANSPOSE4_PS(x, y, radius, spare);
            const __m128 placed[4] = { x, y, radius, spare };
            const __m128 colours[4] = { r, g, b, a };
            for (int lane = 0; lane < 4; ++lane) {
                if (!(shows & (1 << lane)))
                    continue;
                // Centre and radius, then the colour over the fourth float.
                float* disc = reinterpret_cast<float*>(next++);
                _mm_storeu_ps(disc, placed[lane]);
                _mm_storeu_ps(disc + 3, colours[lane]);
            }
        }
    }
#endif
    for (const Dot& dot : dots.subspan(k)) {
        const float radius = dot.diameter / 2;
        if (!shown.reaches(dot.pos, radius))
            continue;
        const uint32_t c = dot.rgba;
        *next++ = { { dot.pos.x, dot.pos.y }, radius,
            { unit[c >> 24], unit[(c >> 16) & 0xff], unit[(c >> 8) & 0xff], unit[c & 0xff] } };
    }
    return size_t(next - start);
}

// Kept between frames: a frame's discs take a few hundred kilobytes.
struct Scratch {
    std::vector<std::pair<gui::Point, gui::Point>> lines;
    std::vector<gui::Disc> discs;
};

Scratch& scratch()
{
    thread_local Scratch kept;
    return kept;
}

} // namespace

void paint(gui::Window& window, const DrawList& list, float opacity, float scale)
{
    float w = std::clamp(0.9f * scale, 0.6f, 1.4f);
    // Each list is one stroke of flat-capped segments, each segment blended on its own.
    Scratch& kept = scratch();
    auto& lines = kept.lines;
    const Shown shown = shown_area(window);
    stroke_lines(window, lines, list.cold_axons, 0.8f * w, tinted(BRAIN_TINT, 0.1f * opacity), shown);
    stroke_lines(window, lines, list.bones, w, tinted(BONE, 0.28f * opacity), shown);
    stroke_lines(window, lines, list.hot_axons, w, tinted(HOT_AXON, 0.34f * opacity), shown);

    // Discs are one software pass: halos under dots, in the order build made them.
    std::vector<gui::Disc>& discs = kept.discs;
    size_t count = add_discs(discs, 0, list.halos, shown);
    count = add_discs(discs, count, list.dots, shown);
    window.paint_discs(std::span<const gui::Disc>(discs.data(), count));
    // A ring is stroked on its edge, a pixel wide.
    auto ring_shows = [&](const Dot& mark) { return shown.reaches(mark.pos, mark.diameter / 2 + 1); };
    for (const Dot& mark : list.joint_marks) {
        if (!ring_shows(mark))
            continue;
        gui::Color colour = gui::rgba(mark.rgba);
        gui::Bounds ring { { mark.pos.x - mark.diameter / 2, mark.pos.y - mark.diameter / 2 },
            { mark.diameter, mark.diameter } };
        window.paint_quad(
            gui::outline(ring, colour, 1.0f).corners(gui::Corners<float>::all(mark.diameter / 2)));
    }
    count = 0;
    for (const Dot& mark : list.joint_marks)
        if (ring_shows(mark)) {
            if (discs.size() <= count)
                discs.resize(count + 1);
            discs[count++] = { { mark.pos.x, mark.pos.y }, 0.14f * mark.diameter, gui::rgba(mark.rgba) };
        }
    window.paint_discs(std::span<const gui::Disc>(discs.data(), count));
}

} // namespace avatar::render
