#include "brain/rarar/surface_raster.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

namespace rarar::surface_raster {

namespace {

using detail::Corner;
using detail::Triangle;

// No screen is this many device pixels wide; larger or non-finite canvases paint nothing, which also keeps
// every pixel index well inside int32.
constexpr float MAX_SIDE = 32768;
constexpr uint32_t OPAQUE = 0xFF000000u;
constexpr size_t PREFETCH_AHEAD = 8;

// Faces come in depth order from all over the mesh: which corner is uppermost, and where a face's rows
// start and end, cannot be predicted, so these decide without branches.

bool above(Corner a, Corner b)
{
    return (a.y < b.y) | ((a.y == b.y) & (a.x < b.x));
}

/// Puts the upper of two corners first.
void order(Corner& upper, Corner& lower)
{
    const bool swap = above(lower, upper);
    const Corner a = upper, b = lower;
    upper = { swap ? b.x : a.x, swap ? b.y : a.y };
    lower = { swap ? a.x : b.x, swap ? a.y : b.y };
}

/// The first pixel whose centre lies at or beyond `v`, limited to [low, high] (NaN gives `low`; `low` is
/// below `high`). Rounds by hand: without SSE4.1 a library ceil is a call, and this runs five times for
/// every face.
int32_t first_centre(float v, int32_t low, int32_t high)
{
    float c = std::min(float(high), std::max(float(low), v - 0.5f));
    int32_t i = int32_t(c);
    return i + int32_t(float(i) < c);
}

/// An edge taken from its upper end (ties by x) and walked one row at a time from `first`. Every face
/// starts an edge at the edge's own first row (or the stage's top), so the two faces sharing it step
/// through the same crossings and meet without gap or overlap. Walked in 16.16 fixed point, where the
/// per-row rounding is a shift instead of a float round trip.
struct FixedEdge {
    int64_t x; // at the centre of the current row, in 1/65536 pixel
    int64_t step;

    FixedEdge(int64_t at, int64_t per_row)
        : x(at)
        , step(per_row)
    {
    }
    FixedEdge(Corner a, Corner b, int32_t first)
    {
        float slope = (b.x - a.x) / (b.y - a.y);
        x = fixed(a.x + (float(first) + 0.5f - a.y) * slope);
        step = fixed(slope);
    }
    /// The first pixel whose centre lies at or beyond the edge.
    int64_t first_centre() const { return (x + 32767) >> 16; }
    void advance() { x += step; }
    /// Where `rows` advances lead: the same integer steps taken at once.
    void skip(int32_t rows) { x += step * rows; }

    // Far beyond any canvas, and far from overflowing a walk over every row.
    static int64_t fixed(float v) { return int64_t(std::clamp(v * 65536.0f, -1.1258999e15f, 1.1258999e15f)); }
};

/// The same walk in floats, for the rare face with a corner this far off the canvas.
struct FloatEdge {
    static constexpr float NEAR_ENOUGH = 1048576; // pixels from the device's corner that fixed point takes
    float x;
    float slope;

    FloatEdge(Corner a, Corner b, int32_t first)
        : x(a.x + (float(first) + 0.5f - a.y) * ((b.x - a.x) / (b.y - a.y)))
        , slope((b.x - a.x) / (b.y - a.y))
    {
    }
    int64_t first_centre() const
    {
        float c = std::clamp(x - 0.5f, -1.0995116e12f, 1.0995116e12f);
        auto i = int64_t(c);
        return float(i) < c ? i + 1 : i;
    }
    void advance() { x += slope; }
    void skip(int32_t rows)
    {
        // One float step at a time, so that the crossings are those of a walk from the first row.
        for (; rows > 0; --rows)
            x += slope;
    }
};

/// A target walked in device pixels: faces land on the same pixels whichever part of the device a
/// buffer holds.
struct Local {
    uint32_t* pixels; // the device pixel (left, top)
    int32_t left;
    int32_t top;
    int32_t stride;
    PixelBox clip; // device pixels
    // Where a whole frame's clip starts, at or above `clip.top`: edges start there, so that a part of the
    // stage gets the very pixels a whole frame gives it.
    int32_t stage_top;
};

/// Writes [left, right) of a row, and nothing else: a span is short (a face is a few pixels wide), and
/// reading the row back to write a whole vector stalls on pixels other faces have just written. Spans of
/// up to eight pixels go as two stores of equal size that overlap in the middle.
struct NarrowSpan {
    static void fill(uint32_t* row, int32_t left, int32_t right, uint32_t pixel)
    {
        uint32_t* p = row + left;
        int32_t n = right - left;
        if (n >= 4) {
            const __m128i four = _mm_set1_epi32(int(pixel));
            for (; n > 8; n -= 4, p += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p), four);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), four);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 4), four);
        } else if (n >= 2) {
            const uint64_t two = uint64_t(pixel) << 32 | pixel;
            std::memcpy(p, &two, sizeof two);
            std::memcpy(p + n - 2, &two, sizeof two);
        } else {
            *p = pixel;
        }
    }
};

/// The same with masked stores, where the processor has them: no branch on the span's length. Only ever
/// inlined into `fill_faces_eight`, which is compiled for such a processor as a whole.
struct MaskedSpan {
    __attribute__((target("avx512f,avx512vl"))) static void fill(
        uint32_t* row, int32_t left, int32_t right, uint32_t pixel)
    {
        uint32_t* p = row + left;
        int32_t n = right - left;
        const __m256i eight = _mm256_set1_epi32(int(pixel));
        for (; n > 8; n -= 8, p += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), eight);
        _mm256_mask_storeu_epi32(p, __mmask8((1u << n) - 1), eight);
    }
};

/// `WITHIN`: every crossing is known to lie inside the clip, which spares two bounds a row.
template <class Span, class Edge, bool WITHIN = false>
void fill_rows(const Local& target, int32_t first, int32_t end, Edge& one, Edge& other, uint32_t pixel)
{
    // Walked in locals: pixels may alias the target's integers, so through the references every pixel
    // store would have to write the edges back and read the stride again after it.
    const ptrdiff_t stride = target.stride;
    uint32_t* row = target.pixels + ptrdiff_t(first - target.top) * stride;
    const int32_t shift = target.left;
    auto low = int64_t(target.clip.left), high = int64_t(target.clip.right);
    Edge a = one, b = other;
    for (int32_t y = first; y < end; ++y, row += stride, a.advance(), b.advance()) {
        int64_t at_a = a.first_centre(), at_b = b.first_centre();
        auto left = int32_t(WITHIN ? std::min(at_a, at_b) : std::clamp(std::min(at_a, at_b), low, high));
        auto right = int32_t(WITHIN ? std::max(at_a, at_b) : std::clamp(std::max(at_a, at_b), low, high));
        if (left < right)
            Span::fill(row, left - shift, right - shift, pixel);
    }
    one = a;
    other = b;
}

/// Rows from `top` (the upper end's, within the stage) are walked from `top` to the clip's own: the edges
/// start where a whole frame starts them.
template <class Span, class Edge>
void fill_triangle_rows(
    const Local& target, const Triangle& t, int32_t top, int32_t middle, int32_t bottom, int32_t start)
{
    const int32_t first = std::max(top, start), second = std::max(middle, start);
    Edge longest(t.a, t.c, top);
    longest.skip(first - top);
    if (first < second) {
        Edge upper(t.a, t.b, top);
        upper.skip(first - top);
        fill_rows<Span>(target, first, second, longest, upper, t.pixel);
    }
    if (second < bottom) {
        Edge lower(t.b, t.c, middle);
        lower.skip(second - middle);
        fill_rows<Span>(target, second, bottom, longest, lower, t.pixel);
    }
}

/// Fills the pixels whose centres lie inside; returns the clipped box it may have written.
template <class Span> PixelBox fill_triangle(const Local& target, const Triangle& t)
{
    const PixelBox& clip = target.clip;
    int32_t top = first_centre(t.a.y, target.stage_top, clip.bottom);
    int32_t middle = first_centre(t.b.y, target.stage_top, clip.bottom);
    int32_t bottom = first_centre(t.c.y, target.stage_top, clip.bottom);
    float min_x = std::min({ t.a.x, t.b.x, t.c.x }), max_x = std::max({ t.a.x, t.b.x, t.c.x });
    int32_t left = first_centre(min_x, clip.left, clip.right);
    int32_t right = first_centre(max_x, clip.left, clip.right);
    if (std::max(top, clip.top) >= bottom || left >= right)
        return {};
    // A face decides by its own corners, which can leave an edge it shares with a far face walked both
    // ways: they differ by less than 1/65536 pixel, a sliver no pixel centre is ever found in.
    float reach = FloatEdge::NEAR_ENOUGH;
    if (min_x > -reach && max_x < reach && t.a.y > -reach && t.c.y < reach)
        fill_triangle_rows<Span, FixedEdge>(target, t, top, middle, bottom, clip.top);
    else
        fill_triangle_rows<Span, FloatEdge>(target, t, top, middle, bottom, clip.top);
    return { left, std::max(top, clip.top), right, bottom };
}

const bool has_masked_stores = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")
    && __builtin_cpu_supports("avx512dq");
const bool has_eight_lanes = __builtin_cpu_supports("avx2");
// Faces set up eight at a time: with masked stores where the processor has them, else with AVX2 alone.
bool eight_at_a_time = has_masked_stores || has_eight_lanes;
bool recording = true;

/// What filling a frame's faces reads.
struct Faces {
    const std::vector<std::array<uint32_t, 3>>& triangles;
    const std::vector<surface::Face>& order; // paint order
    const Corner* corners; // per vertex, in device pixels
    const uint32_t* colors; // per face in paint order
};

/// Fills every face in paint order; returns a box of device pixels holding every pixel written (empty
/// when none was).
template <class Span> PixelBox fill_faces(const Local& local, const Faces& faces, size_t first = 0)
{
    PixelBox written { local.clip.right, local.clip.bottom, local.clip.left, local.clip.top };
    size_t count = faces.order.size();
    for (size_t i = first; i < count; ++i) {
        // Faces come in depth order, their triangles from all over the mesh: fetch a few ahead.
        if (i + PREFETCH_AHEAD < count)
            __builtin_prefetch(&faces.triangles[faces.order[i + PREFETCH_AHEAD].face]);
        const auto& corners = faces.triangles[faces.order[i].face];
        Corner a = faces.corners[corners[0]], b = faces.corners[corners[1]], c = faces.corners[corners[2]];
        if (!std::isfinite(a.x + a.y + b.x + b.y + c.x + c.y))
            continue;
        order(a, b);
        order(b, c);
        order(a, b);
        PixelBox box = fill_triangle<Span>(local, { a, b, c, OPAQUE | faces.colors[i] });
        if (box.empty())
            continue;
        written = { std::min(written.left, box.left), std::min(written.top, box.top),
            std::max(written.right, box.right), std::max(written.bottom, box.bottom) };
    }
    return written;
}

/// Eight faces made ready to fill at once: the set-up of `fill_faces` and `fill_triangle` (corners
/// ordered, rows and columns rounded, edges started) in the same arithmetic, lane by lane. Each face
/// then walks its rows alone.
struct EightFaces {
    alignas(64) int32_t top[8], middle[8], bottom[8], left[8], right[8];
    alignas(64) int32_t start_top[8], start_middle[8]; // the rows the edges start at, within the stage
    alignas(64) int64_t long_x[8], long_step[8], upper_x[8], upper_step[8], lower_x[8], lower_step[8];
    uint32_t fill = 0; // faces with pixels to fill whose edges walk in fixed point
    uint32_t far = 0; // faces with pixels to fill and a corner too far off for fixed point
    uint32_t within = 0; // of `fill`, those that lie two pixels or more inside the clip on either side
};

#define WIDE_TARGET __attribute__((target("avx512f,avx512vl,avx512dq")))
#define EIGHT_TARGET __attribute__((target("avx2")))

/// `first_centre`, eight at a time.
EIGHT_TARGET inline __m256i first_centres(__m256 v, __m256 low, __m256 high)
{
    // maxps gives its second operand when the first is NaN, as std::max(low, v) gives low.
    const __m256 c = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(v, _mm256_set1_ps(0.5f)), low), high);
    const __m256i i = _mm256_cvttps_epi32(c);
    const __m256 below = _mm256_cmp_ps(_mm256_cvtepi32_ps(i), c, _CMP_LT_OQ);
    return _mm256_sub_epi32(i, _mm256_castps_si256(below)); // true is -1
}

/// `FixedEdge::fixed`, eight at a time.
WIDE_TARGET inline __m512i fixed_eight(__m256 v)
{
    const __m256 scaled = _mm256_mul_ps(v, _mm256_set1_ps(65536.0f));
    // std::clamp lets NaN through; maxps would give the bound.
    const __m256 clamped = _mm256_blendv_ps(
        _mm256_min_ps(_mm256_max_ps(scaled, _mm256_set1_ps(-1.1258999e15f)), _mm256_set1_ps(1.1258999e15f)),
        scaled, _mm256_cmp_ps(scaled, scaled, _CMP_UNORD_Q));
    return _mm512_cvttps_epi64(clamped);
}

/// A `FixedEdge` from `a` to `b` started at row `first`, eight at a time.
WIDE_TARGET inline void fixed_edges(
    __m256 ax, __m256 ay, __m256 bx, __m256 by, __m256i first, int64_t* x, int64_t* step)
{
    const __m256 slope = _mm256_div_ps(_mm256_sub_ps(bx, ax), _mm256_sub_ps(by, ay));
    const __m256 at = _mm256_add_ps(ax,
        _mm256_mul_ps(
            _mm256_sub_ps(_mm256_add_ps(_mm256_cvtepi32_ps(first), _mm256_set1_ps(0.5f)), ay), slope));
    _mm512_store_si512(x, fixed_eight(at));
    _mm512_store_si512(step, fixed_eight(slope));
}

/// Puts the upper of two corners first, eight at a time (`order`).
EIGHT_TARGET inline void order_eight(__m256& ux, __m256& uy, __m256& lx, __m256& ly)
{
    const __m256 swap = _mm256_or_ps(_mm256_cmp_ps(ly, uy, _CMP_LT_OQ),
        _mm256_and_ps(_mm256_cmp_ps(ly, uy, _CMP_EQ_OQ), _mm256_cmp_ps(lx, ux, _CMP_LT_OQ)));
    const __m256 x0 = ux, y0 = uy;
    ux = _mm256_blendv_ps(ux, lx, swap), uy = _mm256_blendv_ps(uy, ly, swap);
    lx = _mm256_blendv_ps(lx, x0, swap), ly = _mm256_blendv_ps(ly, y0, swap);
}

EIGHT_TARGET inline void gather_corners(const Corner* corners, __m256i index, __m256& x, __m256& y)
{
    const auto* xy = reinterpret_cast<const float*>(corners);
    const __m256i at = _mm256_slli_epi32(index, 1);
    x = _mm256_i32gather_ps(xy, at, 4);
    y = _mm256_i32gather_ps(xy + 1, at, 4);
}

/// Eight faces' corners, ordered, and the rows their edges start at.
struct EightCorners {
    __m256 ax, ay, bx, by, cx, cy;
    __m256i start_top, start_middle;
};

/// Sets up faces [first, first + 8) of `faces` (all eight exist) but for their edges, which are left to
/// the caller when `out.fill` is not 0.
EIGHT_TARGET inline void set_up_eight_corners(
    const Local& target, const Faces& faces, size_t first, EightFaces& out, EightCorners& eight)
{
    // Each face's triangle, then its three corners, gathered: eight faces' worth of scalar loads cost more.
    static_assert(sizeof(surface::Face) == 16 && offsetof(surface::Face, face) == 8);
    const __m256i face = _mm256_i32gather_epi32(reinterpret_cast<const int*>(faces.order.data() + first),
        _mm256_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30), 4);
    const __m256i triangle = _mm256_add_epi32(face, _mm256_add_epi32(face, face)); // three corners each
    const auto* corner_of = reinterpret_cast<const int*>(faces.triangles.data());
    const __m256i ia = _mm256_i32gather_epi32(corner_of, triangle, 4);
    const __m256i ib = _mm256_i32gather_epi32(corner_of + 1, triangle, 4);
    const __m256i ic = _mm256_i32gather_epi32(corner_of + 2, triangle, 4);
    __m256 ax, ay, bx, by, cx, cy;
    gather_corners(faces.corners, ia, ax, ay);
    gather_corners(faces.corners, ib, bx, by);
    gather_corners(faces.corners, ic, cx, cy);
    const __m256 sum
        = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(ax, ay), bx), by), cx), cy);
    const __m256 finite = _mm256_cmp_ps(_mm256_sub_ps(sum, sum), _mm256_setzero_ps(), _CMP_EQ_OQ);
    order_eight(ax, ay, bx, by);
    order_eight(bx, by, cx, cy);
    order_eight(ax, ay, bx, by);
    const PixelBox& clip = target.clip;
    const __m256 stage_top = _mm256_set1_ps(float(target.stage_top)),
                 clip_bottom = _mm256_set1_ps(float(clip.bottom));
    const __m256 clip_left = _mm256_set1_ps(float(clip.left)), clip_right = _mm256_set1_ps(float(clip.right));
    const __m256i clip_top = _mm256_set1_epi32(clip.top);
    const __m256i start_top = first_centres(ay, stage_top, clip_bottom);
    const __m256i start_middle = first_centres(by, stage_top, clip_bottom);
    const __m256i top = _mm256_max_epi32(start_top, clip_top);
    const __m256i middle = _mm256_max_epi32(start_middle, clip_top);
    const __m256i bottom = first_centres(cy, stage_top, clip_bottom);
    // Finite corners: the smallest and largest as std::min and std::max give them.
    const __m256 min_x = _mm256_min_ps(_mm256_min_ps(ax, bx), cx),
                 max_x = _mm256_max_ps(_mm256_max_ps(ax, bx), cx);
    const __m256i left = first_centres(min_x, clip_left, clip_right);
    const __m256i right = first_centres(max_x, clip_left, clip_right);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.top), top);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.middle), middle);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.bottom), bottom);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.left), left);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.right), right);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.start_top), start_top);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.start_middle), start_middle);
    const __m256 shown = _mm256_and_ps(finite,
        _mm256_castsi256_ps(
            _mm256_and_si256(_mm256_cmpgt_epi32(bottom, top), _mm256_cmpgt_epi32(right, left))));
    const __m256 reach = _mm256_set1_ps(FloatEdge::NEAR_ENOUGH),
                 away = _mm256_set1_ps(-FloatEdge::NEAR_ENOUGH);
    const __m256 near = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(min_x, away, _CMP_GT_OQ), _mm256_cmp_ps(max_x, reach, _CMP_LT_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(ay, away, _CMP_GT_OQ), _mm256_cmp_ps(cy, reach, _CMP_LT_OQ)));
    out.fill = unsigned(_mm256_movemask_ps(_mm256_and_ps(shown, near)));
    // A walked crossing strays from the true one by well under a pixel: two keep it inside.
    const __m256 inside
        = _mm256_and_ps(_mm256_cmp_ps(min_x, _mm256_add_ps(clip_left, _mm256_set1_ps(2.0f)), _CMP_GE_OQ),
            _mm256_cmp_ps(max_x, _mm256_sub_ps(clip_right, _mm256_set1_ps(2.0f)), _CMP_LE_OQ));
    out.within = out.fill & unsigned(_mm256_movemask_ps(inside));
    out.far = unsigned(_mm256_movemask_ps(_mm256_andnot_ps(near, shown)));
    eight = { ax, ay, bx, by, cx, cy, start_top, start_middle };
}

/// Sets up faces [first, first + 8) of `faces` (all eight exist).
WIDE_TARGET void set_up_eight(const Local& target, const Faces& faces, size_t first, EightFaces& out)
{
    EightCorners e;
    set_up_eight_corners(target, faces, first, out, e);
    if (out.fill == 0)
        return;
    fixed_edges(e.ax, e.ay, e.cx, e.cy, e.start_top, out.long_x, out.long_step);
    fixed_edges(e.ax, e.ay, e.bx, e.by, e.start_top, out.upper_x, out.upper_step);
    fixed_edges(e.bx, e.by, e.cx, e.cy, e.start_middle, out.lower_x, out.lower_step);
}

/// Four of `FixedEdge::fixed`'s conversions, from floats already scaled and clamped, without a
/// conversion to 64-bit integers: each whole double below 2^51 in size, added to 1.5 × 2^52, holds itself
/// in the low bits. NaN becomes what the processor's own conversion gives it.
EIGHT_TARGET inline __m256i fixed_four(__m128 clamped)
{
    const __m256d wide = _mm256_cvtps_pd(clamped);
    const __m256d whole = _mm256_round_pd(wide, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d magic = _mm256_set1_pd(6755399441055744.0); // 1.5 × 2^52
    const __m256i bits
        = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(whole, magic)), _mm256_castpd_si256(magic));
    return _mm256_blendv_epi8(bits, _mm256_set1_epi64x(std::numeric_limits<int64_t>::min()),
        _mm256_castpd_si256(_mm256_cmp_pd(wide, wide, _CMP_UNORD_Q)));
}

/// `FixedEdge::fixed`, eight at a time, where there is no conversion of eight floats to 64-bit integers.
/// Its bound (under 2^50) keeps every value in reach of `fixed_four`.
EIGHT_TARGET inline void fixed_eight_lanes(__m256 v, int64_t* out)
{
    const __m256 scaled = _mm256_mul_ps(v, _mm256_set1_ps(65536.0f));
    const __m256 clamped = _mm256_blendv_ps(
        _mm256_min_ps(_mm256_max_ps(scaled, _mm256_set1_ps(-1.1258999e15f)), _mm256_set1_ps(1.1258999e15f)),
        scaled, _mm256_cmp_ps(scaled, scaled, _CMP_UNORD_Q));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), fixed_four(_mm256_castps256_ps128(clamped)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + 4), fixed_four(_mm256_extractf128_ps(clamped, 1)));
}

/// `fixed_edges` with AVX2 alone.
EIGHT_TARGET inline void fixed_edges_eight_lanes(
    __m256 ax, __m256 ay, __m256 bx, __m256 by, __m256i first, int64_t* x, int64_t* step)
{
    const __m256 slope = _mm256_div_ps(_mm256_sub_ps(bx, ax), _mm256_sub_ps(by, ay));
    const __m256 at = _mm256_add_ps(ax,
        _mm256_mul_ps(
            _mm256_sub_ps(_mm256_add_ps(_mm256_cvtepi32_ps(first), _mm256_set1_ps(0.5f)), ay), slope));
    fixed_eight_lanes(at, x);
    fixed_eight_lanes(slope, step);
}

/// Sets up faces [first, first + 8) of `faces` (all eight exist), with AVX2 alone.
EIGHT_TARGET void set_up_eight_lanes(const Local& target, const Faces& faces, size_t first, EightFaces& out)
{
    EightCorners e;
    set_up_eight_corners(target, faces, first, out, e);
    if (out.fill == 0)
        return;
    fixed_edges_eight_lanes(e.ax, e.ay, e.cx, e.cy, e.start_top, out.long_x, out.long_step);
    fixed_edges_eight_lanes(e.ax, e.ay, e.bx, e.by, e.start_top, out.upper_x, out.upper_step);
    fixed_edges_eight_lanes(e.bx, e.by, e.cx, e.cy, e.start_middle, out.lower_x, out.lower_step);
}

/// Rows [top, bottom) of a face in fixed point, the other edge `upper` above `middle` and `lower` from it
/// on: `fill_rows` twice, in one loop, so that a face of a dozen rows pays for one start.
template <class Span, bool WITHIN>
inline void fill_face_rows(const Local& target, int32_t top, int32_t middle, int32_t bottom,
    FixedEdge longest, FixedEdge upper, FixedEdge lower, uint32_t pixel)
{
    const ptrdiff_t stride = target.stride;
    uint32_t* row = target.pixels + ptrdiff_t(top - target.top) * stride;
    const int32_t shift = target.left;
    const auto low = int64_t(target.clip.left), high = int64_t(target.clip.right);
    int64_t a = longest.x, b = upper.x, b_step = upper.step;
    const int64_t a_step = longest.step;
    int32_t y = top, end = std::min(middle, bottom);
    for (;;) {
        for (; y < end; ++y, row += stride, a += a_step, b += b_step) {
            const int64_t at_a = (a + 32767) >> 16, at_b = (b + 32767) >> 16;
            auto left = int32_t(WITHIN ? std::min(at_a, at_b) : std::clamp(std::min(at_a, at_b), low, high));
            auto right = int32_t(WITHIN ? std::max(at_a, at_b) : std::clamp(std::max(at_a, at_b), low, high));
            if (left < right)
                Span::fill(row, left - shift, right - shift, pixel);
        }
        if (end == bottom)
            return;
        end = bottom, b = lower.x, b_step = lower.step;
    }
}

EIGHT_TARGET inline __m256i lanes_of(const int32_t* v)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
}

/// The smallest and largest of eight lanes.
EIGHT_TARGET inline int32_t least_of(__m256i v)
{
    __m128i m = _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, 0x4E));
    return _mm_cvtsi128_si32(_mm_min_epi32(m, _mm_shuffle_epi32(m, 0xB1)));
}
EIGHT_TARGET inline int32_t most_of(__m256i v)
{
    __m128i m = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, 0x4E));
    return _mm_cvtsi128_si32(_mm_max_epi32(m, _mm_shuffle_epi32(m, 0xB1)));
}

/// `written` grown by the boxes of the lanes in `lanes`, as each face's fill reports it.
EIGHT_TARGET inline void grow_by_lanes(PixelBox& written, const EightFaces& eight, uint32_t lanes)
{
    const __m256i on = _mm256_cmpgt_epi32(
        _mm256_and_si256(_mm256_set1_epi32(int32_t(lanes)), _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)),
        _mm256_setzero_si256());
    const __m256i most = _mm256_set1_epi32(std::numeric_limits<int32_t>::max()),
                  least = _mm256_set1_epi32(std::numeric_limits<int32_t>::min());
    written.left = std::min(written.left, least_of(_mm256_blendv_epi8(most, lanes_of(eight.left), on)));
    written.top = std::min(written.top, least_of(_mm256_blendv_epi8(most, lanes_of(eight.top), on)));
    written.right = std::max(written.right, most_of(_mm256_blendv_epi8(least, lanes_of(eight.right), on)));
    written.bottom = std::max(written.bottom, most_of(_mm256_blendv_epi8(least, lanes_of(eight.bottom), on)));
}

/// Lanes whose edges start above the rows they fill (a face cut by the clip's top).
EIGHT_TARGET inline uint32_t started_above(const EightFaces& eight)
{
    const __m256i above = _mm256_or_si256(_mm256_cmpgt_epi32(lanes_of(eight.top), lanes_of(eight.start_top)),
        _mm256_cmpgt_epi32(lanes_of(eight.middle), lanes_of(eight.start_middle)));
    return uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(above)));
}

/// `fill_faces`, eight faces set up at a time by `SET_UP`. Compiled whole for the processor that set-up
/// asks for; the build's flags (no contraction of multiply-adds) keep every float the same as the plain
/// loop's.
template <class Span, void (*SET_UP)(const Local&, const Faces&, size_t, EightFaces&)>
inline PixelBox fill_eight_at_a_time(const Local& local, const Faces& faces)
{
    PixelBox written { local.clip.right, local.clip.bottom, local.clip.left, local.clip.top };
    const size_t count = faces.order.size(), whole = count / 8 * 8;
    EightFaces eight;
    for (size_t first = 0; first < whole; first += 8) {
        for (size_t k = first + 8 * 2; k < std::min(first + 8 * 3, count); ++k)
            __builtin_prefetch(&faces.triangles[faces.order[k].face]);
        SET_UP(local, faces, first, eight);
        // A far face reports the box its set-up found: both round the same corners the same way.
        if (eight.fill | eight.far)
            grow_by_lanes(written, eight, eight.fill | eight.far);
        const uint32_t above = eight.fill != 0 ? started_above(eight) : 0;
        for (uint32_t lanes = eight.fill | eight.far; lanes != 0; lanes &= lanes - 1) {
            const int k = __builtin_ctz(lanes);
            const size_t i = first + size_t(k);
            const uint32_t pixel = OPAQUE | faces.colors[i];
            if (eight.far >> k & 1) {
                const auto& corners = faces.triangles[faces.order[i].face];
                Corner a = faces.corners[corners[0]], b = faces.corners[corners[1]],
                       c = faces.corners[corners[2]];
                order(a, b);
                order(b, c);
                order(a, b);
                fill_triangle<Span>(local, { a, b, c, pixel });
                continue;
            }
            FixedEdge longest { eight.long_x[k], eight.long_step[k] };
            FixedEdge upper { eight.upper_x[k], eight.upper_step[k] };
            FixedEdge lower { eight.lower_x[k], eight.lower_step[k] };
            if (above >> k & 1) {
                longest.skip(eight.top[k] - eight.start_top[k]);
                upper.skip(eight.top[k] - eight.start_top[k]);
                lower.skip(eight.middle[k] - eight.start_middle[k]);
            }
            if (eight.within >> k & 1)
                fill_face_rows<Span, true>(
                    local, eight.top[k], eight.middle[k], eight.bottom[k], longest, upper, lower, pixel);
            else
                fill_face_rows<Span, false>(
                    local, eight.top[k], eight.middle[k], eight.bottom[k], longest, upper, lower, pixel);
        }
    }
    // The last few one at a time.
    const PixelBox rest = fill_faces<Span>(local, faces, whole);
    if (!rest.empty())
        written = { std::min(written.left, rest.left), std::min(written.top, rest.top),
            std::max(written.right, rest.right), std::max(written.bottom, rest.bottom) };
    return written;
}

/// Eight faces at a time with masked stores.
WIDE_TARGET __attribute__((flatten)) PixelBox fill_faces_eight(const Local& local, const Faces& faces)
{
    return fill_eight_at_a_time<MaskedSpan, set_up_eight>(local, faces);
}

/// Eight faces at a time with AVX2 alone, spans written with plain stores: the set-up's branches on each
/// face's rows and corners, which no guess gets right, go in lanes.
EIGHT_TARGET __attribute__((flatten)) PixelBox fill_faces_eight_lanes(const Local& local, const Faces& faces)
{
    return fill_eight_at_a_time<NarrowSpan, set_up_eight_lanes>(local, faces);
}

#undef WIDE_TARGET
#undef EIGHT_TARGET

/// Writes each recorded pixel of a row in its face's colour.
void recolour_row(uint32_t* row, const uint32_t* ids, int32_t count, const uint32_t* colors)
{
    for (int32_t x = 0; x < count; ++x)
        if (const uint32_t id = ids[x])
            row[x] = OPAQUE | colors[id & 0xFFFFFFu];
}

/// The same sixteen pixels at a time, where the processor has masked stores.
__attribute__((target("avx512f"))) void recolour_row_masked(
    uint32_t* row, const uint32_t* ids, int32_t count, const uint32_t* colors)
{
    const __m512i place = _mm512_set1_epi32(0xFFFFFF), opaque = _mm512_set1_epi32(int(OPAQUE));
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m512i id = _mm512_loadu_si512(ids + x);
        const __mmask16 shown = _mm512_test_epi32_mask(id, id);
        if (shown == 0)
            continue;
        // Only the lanes that show a face are read.
        const __m512i colour = _mm512_mask_i32gather_epi32(
            _mm512_setzero_si512(), shown, _mm512_and_si512(id, place), colors, 4);
        _mm512_mask_storeu_epi32(row + x, shown, _mm512_or_si512(colour, opaque));
    }
    recolour_row(row + x, ids + x, count - x, colors);
}

/// The same eight pixels at a time, with AVX2's masked gathers and stores.
__attribute__((target("avx2"))) void recolour_row_eight(
    uint32_t* row, const uint32_t* ids, int32_t count, const uint32_t* colors)
{
    const __m256i place = _mm256_set1_epi32(0xFFFFFF), opaque = _mm256_set1_epi32(int(OPAQUE));
    const __m256i zero = _mm256_setzero_si256();
    int32_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256i id = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ids + x));
        const __m256i empty = _mm256_cmpeq_epi32(id, zero);
        const int none = _mm256_movemask_ps(_mm256_castsi256_ps(empty));
        if (none == 0xFF)
            continue;
        // Inside the surface all eight show a face: a plain gather and store, much cheaper than masked
        // ones here.
        if (none == 0) {
            const __m256i colour = _mm256_i32gather_epi32(
                reinterpret_cast<const int*>(colors), _mm256_and_si256(id, place), 4);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), _mm256_or_si256(colour, opaque));
            continue;
        }
        const __m256i shown = _mm256_xor_si256(empty, _mm256_set1_epi32(-1));
        const __m256i colour = _mm256_mask_i32gather_epi32(
            zero, reinterpret_cast<const int*>(colors), _mm256_and_si256(id, place), shown, 4);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(row + x), shown, _mm256_or_si256(colour, opaque));
    }
    recolour_row(row + x, ids + x, count - x, colors);
}

const bool has_avx2 = __builtin_cpu_supports("avx2");

/// The colours of faces from `first` on, eight at a time while the palette already knows all eight (a
/// turning camera keeps its state); returns where it stopped: at eight it does not know, or at the last few.
__attribute__((target("avx2"))) size_t known_colors_eight_at_a_time(const std::vector<surface::Face>& faces,
    size_t first, const std::vector<uint16_t>& parcels, const std::vector<uint32_t>& known,
    std::vector<uint32_t>& colors)
{
    static_assert(sizeof(surface::Face) == 16 && offsetof(surface::Face, face) == 8
        && offsetof(surface::Face, level) == 12);
    const size_t whole = faces.size() / 8 * 8;
    if (parcels.empty())
        return 0;
    const auto* at = reinterpret_cast<const int*>(faces.data() + first);
    const __m256i triangle_of = _mm256_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30);
    const __m256i level_of = _mm256_setr_epi32(3, 7, 11, 15, 19, 23, 27, 31);
    const __m256i low_byte = _mm256_set1_epi32(0xFF), low_half = _mm256_set1_epi32(0xFFFF);
    const __m256i levels = _mm256_set1_epi32(0xF), rgb = _mm256_set1_epi32(0xFFFFFF);
    // A parcel is read as the four bytes from its own: the last triangle's would run past the list.
    const __m256i last = _mm256_set1_epi32(int32_t(parcels.size() - 1));
    const __m256i zero = _mm256_setzero_si256();
    const auto* parcel_pairs = reinterpret_cast<const int*>(parcels.data());
    size_t i = first;
    for (; i + 8 <= whole; i += 8, at += 32) {
        const __m256i triangle = _mm256_i32gather_epi32(at, triangle_of, 4);
        const __m256i level = _mm256_and_si256(_mm256_i32gather_epi32(at, level_of, 4), low_byte);
        const __m256i odd = _mm256_or_si256(
            _mm256_cmpgt_epi32(level, levels), _mm256_cmpeq_epi32(_mm256_min_epu32(triangle, last), last));
        if (!_mm256_testz_si256(odd, odd))
            break;
        const __m256i parcel = _mm256_and_si256(_mm256_i32gather_epi32(parcel_pairs, triangle, 2), low_half);
        const __m256i color = _mm256_i32gather_epi32(reinterpret_cast<const int*>(known.data()),
            _mm256_add_epi32(_mm256_slli_epi32(parcel, 4), level), 4);
        if (!_mm256_testz_si256(_mm256_cmpeq_epi32(color, zero), _mm256_set1_epi32(-1)))
            break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(colors.data() + i), _mm256_and_si256(color, rgb));
    }
    return i;
}

} // namespace

void set_up_eight_at_a_time(bool on)
{
    eight_at_a_time = on && (has_masked_stores || has_eight_lanes);
}

void record_shown_faces(bool on)
{
    recording = on;
}

PixelBox PixelBox::intersect(const PixelBox& other) const
{
    PixelBox both { std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
        std::min(bottom, other.bottom) };
    return both.empty() ? PixelBox {} : both;
}

PixelBox device_box(Area canvas, DeviceMap map)
{
    float left = std::floor(canvas.x * map.scale + map.dx);
    float top = std::floor(canvas.y * map.scale + map.dy);
    float right = std::ceil((canvas.x + canvas.width) * map.scale + map.dx);
    float bottom = std::ceil((canvas.y + canvas.height) * map.scale + map.dy);
    bool usable = std::fabs(left) < MAX_SIDE && std::fabs(top) < MAX_SIDE && std::fabs(right) < MAX_SIDE
        && std::fabs(bottom) < MAX_SIDE && right > left && bottom > top;
    if (!usable)
        return {};
    return { int32_t(left), int32_t(top), int32_t(right), int32_t(bottom) };
}

void Raster::paint(const surface::Surface& surface, const surface::SurfaceFrame& frame,
    const surface::PaintState& state, Area canvas, DeviceMap map)
{
    PixelBox bounds = device_box(canvas, map);
    int32_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    if (width != stride() || height != m_bounds.bottom - m_bounds.top) {
        m_pixels.assign(size_t(width) * size_t(height), 0);
    } else if (!m_painted.empty()) {
        // Only what the last paint covered needs clearing.
        for (int32_t y = m_painted.top; y < m_painted.bottom; ++y)
            std::fill_n(m_pixels.begin()
                    + ptrdiff_t(
                        size_t(y - m_bounds.top) * size_t(width) + size_t(m_painted.left - m_bounds.left)),
                m_painted.right - m_painted.left, 0u);
    }
    m_bounds = bounds;
    m_map = map;
    m_painted = {};
    if (bounds.empty())
        return;
    m_painted = paint_into(
        Target { m_pixels.data(), m_pixels.size(), width, bounds, bounds }, surface, frame, state, map);
}

void Raster::place_corners(const surface::SurfaceFrame& frame, DeviceMap map)
{
    // The same floats for every buffer over the same device.
    m_corners.resize(frame.points.size());
    for (size_t i = 0; i < frame.points.size(); ++i)
        m_corners[i] = { frame.points[i].x * map.scale + map.dx, frame.points[i].y * map.scale + map.dy };
}

namespace {

// A face's colour, worked out once per parcel and level in the palette where the level has a slot.
inline uint32_t face_colour(const surface::Surface& surface, const surface::Face& face,
    const std::vector<uint16_t>& parcels, std::vector<uint32_t>& palette, const surface::PaintState& state)
{
    if (face.level > 0xF)
        return surface.color(face.face, face.level, state);
    uint32_t& known = palette[size_t(parcels[face.face]) * 16 + face.level];
    if (known == 0)
        known = OPAQUE | surface.color(face.face, face.level, state);
    return known & 0xFFFFFFu;
}

} // namespace

void Raster::colour_faces(
    const surface::Surface& surface, const surface::SurfaceFrame& frame, const surface::PaintState& state)
{
    Palette& palette = m_palette;
    const std::vector<uint16_t>& parcels = surface.mesh().triangle_parcels;
    if (palette.surface != surface.serial()) {
        uint16_t last = parcels.empty() ? 0 : *std::max_element(parcels.begin(), parcels.end());
        palette.colors.assign((size_t(last) + 1) * 16, 0);
        palette.surface = surface.serial();
        palette.state = state;
    } else if (palette.state != state) {
        std::fill(palette.colors.begin(), palette.colors.end(), 0u);
        palette.state = state;
    }
    m_colors.resize(frame.faces.size());
    for (size_t first = 0; first < frame.faces.size();) {
        if (has_avx2)
            first = known_colors_eight_at_a_time(frame.faces, first, parcels, palette.colors, m_colors);
        // Eight the palette does not know yet, or the last few, or all where there are no lanes.
        const size_t end = has_avx2 ? std::min(first + 8, frame.faces.size()) : frame.faces.size();
        for (size_t i = first; i < end; ++i) {
            m_colors[i] = face_colour(surface, frame.faces[i], parcels, palette.colors, state);
        }
        first = end;
    }
}

namespace {

/// Fills faces in paint order with the eight-at-a-time set-up where there is one.
PixelBox fill(const Local& into, const Faces& these)
{
    if (!eight_at_a_time)
        return fill_faces<NarrowSpan>(into, these);
    return has_masked_stores ? fill_faces_eight(into, these) : fill_faces_eight_lanes(into, these);
}

/// Writes the recorded pixels of `box`, a part of `stage`, in their faces' colours.
void recolour(const Target& target, const PixelBox& stage, const std::vector<uint32_t>& ids,
    const PixelBox& box, const uint32_t* colors)
{
    const int32_t width = stage.right - stage.left;
    for (int32_t y = box.top; y < box.bottom; ++y) {
        const uint32_t* from = ids.data() + ptrdiff_t(y - stage.top) * width + (box.left - stage.left);
        uint32_t* row = target.pixels + ptrdiff_t(y - target.bounds.top) * target.stride
            + (box.left - target.bounds.left);
        if (eight_at_a_time && has_masked_stores)
            recolour_row_masked(row, from, box.right - box.left, colors);
        else if (has_avx2)
            recolour_row_eight(row, from, box.right - box.left, colors);
        else
            recolour_row(row, from, box.right - box.left, colors);
    }
}

// Pixels of a row whose faces' regions are told together: a region lights parts of the surface, so a
// glow that moves leaves most runs alone.
constexpr int32_t REGION_RUN = 16;

/// The regions a paint state lights differently from another: every region when fade or ground differ.
uint16_t moved_regions(const surface::PaintState& was, const surface::PaintState& state)
{
    if (was.fade != state.fade || was.background != state.background)
        return 0xFFFF;
    uint16_t moved = 0;
    for (size_t r = 0; r < state.regions.size(); ++r)
        if (was.regions[r] != state.regions[r])
            moved |= uint16_t(1u << r);
    return moved;
}

} // namespace

void Raster::record(const surface::Surface& surface, const surface::SurfaceFrame& frame)
{
    // The same fill over the whole stage with each face's place for its colour: every pixel ends holding
    // the last face that covers it, as it would that face's colour. Parts of the stage in whatever clip
    // are then recoloured from it.
    Shown& shown = m_shown;
    const PixelBox& stage = shown.stage;
    const int32_t width = stage.right - stage.left;
    shown.ids.assign(size_t(width) * size_t(stage.bottom - stage.top), 0);
    m_places.resize(frame.faces.size());
    std::iota(m_places.begin(), m_places.end(), 0u);
    shown.written = fill({ shown.ids.data(), stage.left, stage.top, width, stage, stage.top },
        { surface.mesh().triangles, frame.faces, m_corners.data(), m_places.data() });
    shown.recorded = true;
}

PixelBox Raster::paint_into(const Target& target, const surface::Surface& surface,
    const surface::SurfaceFrame& frame, const surface::PaintState& state, DeviceMap map)
{
    PixelBox clip = target.clip.intersect(target.bounds);
    if (clip.empty() || frame.faces.empty())
        return {};
    PixelBox stage = target.stage.intersect(target.bounds);
    if (stage.intersect(clip) != clip)
        stage = clip;
    Local local { target.pixels, target.bounds.left, target.bounds.top, target.stride, clip, stage.top };

    place_corners(frame, map);
    colour_faces(surface, frame, state);
    Shown& shown = m_shown;
    shown.clip = clip;
    const bool again = recording && frame.serial != 0 && shown.serial == frame.serial && shown.map == map
        && shown.stage == stage && shown.faces == frame.faces.size() && frame.faces.size() < (1u << 24);
    if (!again) {
        // A turning camera paints each projection once: nothing is recorded for it.
        shown.serial = frame.serial, shown.map = map, shown.stage = stage, shown.faces = frame.faces.size();
        shown.recorded = false;
        shown.regions.clear();
        return fill(local, { surface.mesh().triangles, frame.faces, m_corners.data(), m_colors.data() });
    }
    if (!shown.recorded)
        record(surface, frame);
    const PixelBox box = shown.written.intersect(clip);
    recolour(target, stage, shown.ids, box, m_colors.data());
    return box;
}

bool Raster::recolour_into(const Target& target, const surface::Surface& surface,
    const surface::SurfaceFrame& frame, const surface::PaintState& was, const surface::PaintState& state,
    DeviceMap map)
{
    PixelBox clip = target.clip.intersect(target.bounds);
    PixelBox stage = target.stage.intersect(target.bounds);
    if (stage.intersect(clip) != clip)
        stage = clip;
    Shown& shown = m_shown;
    const bool last = recording && !clip.empty() && !frame.faces.empty() && frame.serial != 0
        && shown.serial == frame.serial && shown.map == map && shown.stage == stage && shown.clip == clip
        && shown.faces == frame.faces.size() && frame.faces.size() < (1u << 24)
        && m_palette.surface == surface.serial() && m_palette.state == was;
    m_recoloured.clear();
    if (!last)
        return false;
    const uint16_t moved = moved_regions(was, state);
    if (moved == 0)
        return true;
    const std::vector<uint16_t>& regions = surface.face_regions();
    if (moved == 0xFFFF) {
        colour_faces(surface, frame, state);
    } else {
        // The colours of the last paint stand for every face no moved region lights.
        Palette& palette = m_palette;
        std::fill(palette.colors.begin(), palette.colors.end(), 0u);
        palette.state = state;
        const std::vector<uint16_t>& parcels = surface.mesh().triangle_parcels;
        for (size_t i = 0; i < frame.faces.size(); ++i) {
            const surface::Face& face = frame.faces[i];
            if (regions[face.face] & moved)
                m_colors[i] = face_colour(surface, face, parcels, palette.colors, state);
        }
    }
    if (!shown.recorded) {
        place_corners(frame, map);
        record(surface, frame);
    }
    const int32_t width = stage.right - stage.left, runs = (width + REGION_RUN - 1) / REGION_RUN;
    const PixelBox& written = shown.written;
    // Each row's runs, then the regions of the whole row.
    const int32_t row_size = runs + 1;
    if (shown.regions.empty() && !written.empty()) {
        shown.regions.assign(size_t(row_size) * size_t(stage.bottom - stage.top), 0);
        for (int32_t y = written.top; y < written.bottom; ++y) {
            const uint32_t* ids = shown.ids.data() + ptrdiff_t(y - stage.top) * width;
            uint16_t* row = shown.regions.data() + ptrdiff_t(y - stage.top) * row_size;
            for (int32_t x = written.left - stage.left; x < written.right - stage.left; ++x)
                if (const uint32_t id = ids[x])
                    row[x / REGION_RUN] |= regions[frame.faces[id & 0xFFFFFFu].face];
            for (int32_t run = 0; run < runs; ++run)
                row[runs] |= row[run];
        }
    }
    const PixelBox box = written.intersect(clip);
    for (int32_t y = box.top; y < box.bottom; ++y) {
        const uint16_t* row = shown.regions.data() + ptrdiff_t(y - stage.top) * row_size;
        if (!(row[runs] & moved))
            continue;
        const int32_t last_run = (box.right - 1 - stage.left) / REGION_RUN;
        // Neighbouring runs that move go as one.
        for (int32_t run = (box.left - stage.left) / REGION_RUN; run <= last_run;) {
            if (!(row[run] & moved)) {
                ++run;
                continue;
            }
            const int32_t from = run;
            while (run <= last_run && (row[run] & moved))
                ++run;
            const int32_t left = std::max(box.left, stage.left + from * REGION_RUN);
            const int32_t right = std::min(box.right, stage.left + run * REGION_RUN);
            m_recoloured.push_back({ left, y, right, y + 1 });
            recolour(target, stage, shown.ids, m_recoloured.back(), m_colors.data());
        }
    }
    return true;
}

} // namespace rarar::surface_raster
