#include "brain/rarar/surface.hpp"

#include "brain/rarar/color_detail.hpp"
#include "brain/rarar/lanes_detail.hpp"
#include "gui/kit/palette.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace palette = gui::kit::palette;

namespace rarar::surface {

namespace {

using geometry::Vec3;

constexpr std::array<uint32_t, 6> LOBE_PALETTE
    = { 0xC98FD4, 0x5FC6C8, 0x78BCF4, 0xA0D490, 0xD6A85F, 0xAEB8C4 };
// The unit vector of (-0.3, 0.4, -1) in view space: light from the upper left, on the viewer's side.
constexpr Vec3 LIGHT { -0.26832816f, 0.35777088f, -0.89442719f };
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float MIN_RANGE = 1.1920929e-7f;

std::vector<Vec3> vertex_normals(const fixture::SurfaceMesh& mesh)
{
    std::vector<Vec3> normals(mesh.vertices.size());
    for (auto [a, b, c] : mesh.triangles) {
        Vec3 face = geometry::cross(mesh.vertices[b] - mesh.vertices[a], mesh.vertices[c] - mesh.vertices[a]);
        normals[a] = normals[a] + face; // area weighted
        normals[b] = normals[b] + face;
        normals[c] = normals[c] + face;
    }
    for (Vec3& n : normals)
        n = geometry::normalized_or_zero(n);
    return normals;
}

/// A vertex as the camera sees it: its depth along the view (+inf when not visible), and how much light
/// it catches. Side by side: the triangle loop fetches both of a corner at once.
struct Seen {
    float depth = INF;
    float light = 0;
};

/// What one projection needs only while it runs. Kept per thread: a turning camera projects every frame,
/// and fresh buffers of this size cost page faults each time.
struct Scratch {
    std::vector<Seen> vertices;
    std::vector<float> face_depth; // per kept face
    std::vector<Face> spare; // for the sort
    std::vector<uint64_t> packed, other; // for the sort of packed keys
};

Scratch& scratch()
{
    thread_local Scratch kept;
    return kept;
}

const bool has_wide_lanes = __builtin_cpu_supports("avx2");
bool packed_sort = true;
bool wide_projection = has_wide_lanes;

using detail::rotate_eight;
using detail::Turn;

/// Vertices [0, count) rounded down to whole groups of eight, eight at a time: the same arithmetic as the
/// plain loop below in the same order (the build contracts no multiply-adds), so every float comes out
/// the same. Returns how many it did.
__attribute__((target("avx2"))) size_t project_eight_at_a_time(const Surface& surface,
    const camera::CameraProjector& projector, SurfaceFrame& frame, float width, float height, Scratch& lit,
    size_t count)
{
    const Surface::Lanes& lanes = surface.lanes();
    const size_t whole = count / 8 * 8;
    const Turn turn = detail::turn_of(projector);
    const __m256 zero = _mm256_setzero_ps(), inf = _mm256_set1_ps(INF);
    const __m256 distance = _mm256_set1_ps(projector.distance), near = _mm256_set1_ps(camera::NEAR_LIMIT);
    const __m256 focal = _mm256_set1_ps(projector.focal);
    const __m256 half_w = _mm256_set1_ps(width / 2.0f), half_h = _mm256_set1_ps(height / 2.0f);
    const __m256 ox = _mm256_set1_ps(frame.origin.x), oy = _mm256_set1_ps(frame.origin.y);
    const __m256 lx = _mm256_set1_ps(LIGHT.x), ly = _mm256_set1_ps(LIGHT.y), lz = _mm256_set1_ps(LIGHT.z);
    auto* points = reinterpret_cast<float*>(frame.points.data());
    auto* seen = reinterpret_cast<float*>(lit.vertices.data());
    for (size_t i = 0; i < whole; i += 8) {
        __m256 px = _mm256_loadu_ps(lanes.x.data() + i), py = _mm256_loadu_ps(lanes.y.data() + i),
               pz = _mm256_loadu_ps(lanes.z.data() + i);
        __m256 tx, ty, tz;
        rotate_eight(turn, px, py, pz, tx, ty, tz);
        __m256 depth = _mm256_add_ps(distance, tz);
        // Finite where x − x is 0, in front where the depth passes the near limit (NaN fails both).
        __m256 finite = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(px, px), zero, _CMP_EQ_OQ),
                                          _mm256_cmp_ps(_mm256_sub_ps(py, py), zero, _CMP_EQ_OQ)),
            _mm256_cmp_ps(_mm256_sub_ps(pz, pz), zero, _CMP_EQ_OQ));
        __m256 shown = _mm256_and_ps(finite, _mm256_cmp_ps(depth, near, _CMP_GT_OQ));
        __m256 sx = _mm256_add_ps(ox, _mm256_add_ps(half_w, _mm256_div_ps(_mm256_mul_ps(focal, tx), depth)));
        __m256 sy = _mm256_add_ps(oy, _mm256_sub_ps(half_h, _mm256_div_ps(_mm256_mul_ps(focal, ty), depth)));
        sx = _mm256_and_ps(sx, shown), sy = _mm256_and_ps(sy, shown);
        __m256 low = _mm256_unpacklo_ps(sx, sy), high = _mm256_unpackhi_ps(sx, sy);
        _mm256_storeu_ps(points + 2 * i, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(points + 2 * i + 8, _mm256_permute2f128_ps(low, high, 0x31));

        __m256 nx, ny, nz;
        rotate_eight(turn, _mm256_loadu_ps(lanes.nx.data() + i), _mm256_loadu_ps(lanes.ny.data() + i),
            _mm256_loadu_ps(lanes.nz.data() + i), nx, ny, nz);
        __m256 light = _mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(nx, lx), _mm256_mul_ps(ny, ly)), _mm256_mul_ps(nz, lz));
        // std::max(0, light): NaN and −0 give +0, as maxps gives its second operand then.
        light = _mm256_max_ps(light, zero);
        depth = _mm256_blendv_ps(inf, depth, shown), light = _mm256_and_ps(light, shown);
        low = _mm256_unpacklo_ps(depth, light), high = _mm256_unpackhi_ps(depth, light);
        _mm256_storeu_ps(seen + 2 * i, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(seen + 2 * i + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
    return whole;
}

void project_vertices(const Surface& surface, const camera::CameraProjector& projector, SurfaceFrame& frame,
    float width, float height, Scratch& lit)
{
    size_t count = std::min(surface.normals().size(), surface.mesh().vertices.size());
    const Vec3* positions = surface.mesh().vertices.data();
    const Vec3* normals = surface.normals().data();
    // The lanes write each vertex they take whole, seen or not: only the rest start from nothing.
    lit.vertices.resize(count);
    frame.points.resize(count);
    size_t first = wide_projection && surface.lanes().x.size() == count
        ? project_eight_at_a_time(surface, projector, frame, width, height, lit, count)
        : 0;
    std::fill(lit.vertices.begin() + ptrdiff_t(first), lit.vertices.end(), Seen {});
    std::fill(frame.points.begin() + ptrdiff_t(first), frame.points.end(), SurfaceFrame::Point {});
    for (size_t i = first; i < count; ++i) {
        Vec3 p = positions[i];
        if (!geometry::is_finite(p))
            continue;
        Vec3 turned = projector.rotate(p);
        float depth = projector.distance + turned.z;
        if (!(depth > camera::NEAR_LIMIT))
            continue;
        frame.points[i] = { frame.origin.x + (width / 2.0f + projector.focal * turned.x / depth),
            frame.origin.y + (height / 2.0f - projector.focal * turned.y / depth) };
        lit.vertices[i] = { depth, std::max(0.0f, geometry::dot(projector.rotate(normals[i]), LIGHT)) };
    }
}

uint32_t clamp_index(float value, uint32_t count)
{
    if (!(value > 0.0f))
        return 0;
    return value >= float(count - 1) ? count - 1 : uint32_t(value);
}

void stamp_cells(SurfaceFrame& frame, uint32_t col_first, uint32_t col_last, uint32_t row_first,
    uint32_t row_last, float near)
{
    for (uint32_t row = row_first; row <= row_last; ++row) {
        float* cells = frame.depth.data() + size_t(row) * frame.cols;
        for (uint32_t col = col_first; col <= col_last; ++col)
            cells[col] = std::min(cells[col], near);
    }
}

void stamp(SurfaceFrame& frame, SurfaceFrame::Point low, SurfaceFrame::Point high, float near)
{
    if (high.x < frame.origin.x || high.y < frame.origin.y)
        return;
    // No floor needed: below 0 the index is raised to 0 anyway, and above it truncation is the floor.
    uint32_t col_first = clamp_index((low.x - frame.origin.x) / DEPTH_CELL, frame.cols);
    uint32_t col_last = clamp_index((high.x - frame.origin.x) / DEPTH_CELL, frame.cols);
    uint32_t row_first = clamp_index((low.y - frame.origin.y) / DEPTH_CELL, frame.rows);
    uint32_t row_last = clamp_index((high.y - frame.origin.y) / DEPTH_CELL, frame.rows);
    stamp_cells(frame, col_first, col_last, row_first, row_last, near);
}

uint64_t face_key(float nearness, uint16_t parcel, uint8_t level)
{
    uint64_t band = detail::to_byte(nearness * 47.0f); // rounded as std::round, without the call
    uint64_t fine = std::min(uint64_t(nearness * 1073741824.0f), uint64_t(1073741823));
    return band << 50 | uint64_t(parcel) << 34 | uint64_t(level & 0xF) << 30 | fine;
}

uint32_t grid_size(float pixels)
{
    return std::max(uint32_t(std::ceil(pixels / DEPTH_CELL)), uint32_t(1));
}

const bool has_bit_gathers = __builtin_cpu_supports("bmi2");

/// `sort_by_key` on eight bytes a face: the key without the bits no face sets (a brain has a few hundred
/// parcels, not 65,536), with the face's place below it. Half the bytes move, in fewer passes, and equal
/// keys keep their order as the byte sort keeps it. False, sorting nothing, when the two do not fit.
__attribute__((target("bmi2"))) bool sort_packed(std::vector<Face>& faces, std::vector<Face>& spare,
    std::vector<uint64_t>& packed, std::vector<uint64_t>& other)
{
    constexpr int DIGIT = 11;
    constexpr size_t BUCKETS = size_t(1) << DIGIT;
    const size_t count = faces.size();
    uint64_t used = 0;
    for (const Face& face : faces)
        used |= face.key;
    const int place_bits = count > 1 ? int(std::bit_width(uint64_t(count - 1))) : 0;
    const int key_bits = std::popcount(used);
    if (place_bits + key_bits > 64)
        return false;
    packed.resize(count);
    other.resize(count);
    for (size_t i = 0; i < count; ++i)
        packed[i] = _pext_u64(faces[i].key, used) << place_bits | i;
    // The places start in order and every pass keeps the order of equal digits: only the key's are sorted.
    const int passes = (key_bits + DIGIT - 1) / DIGIT;
    std::array<std::array<uint32_t, BUCKETS>, (64 + DIGIT - 1) / DIGIT> counts {};
    // Every digit counted in one read of the keys, with as many counts a key as the keys have digits.
    auto count_digits = [&]<int PASSES>() {
        // The digits spelled out: a loop over them costs a compare and a pointer step per count.
        [&]<int... D>(std::integer_sequence<int, D...>)
        {
            for (uint64_t p : packed)
                ((++counts[size_t(D)][p >> (place_bits + DIGIT * D) & (BUCKETS - 1)]), ...);
        }
        (std::make_integer_sequence<int, PASSES> {});
    };
    switch (passes) {
    case 0:
        break;
    case 1:
        count_digits.template operator()<1>();
        break;
    case 2:
        count_digits.template operator()<2>();
        break;
    case 3:
        count_digits.template operator()<3>();
        break;
    case 4:
        count_digits.template operator()<4>();
        break;
    case 5:
        count_digits.template operator()<5>();
        break;
    default: // 64 bits give six
        count_digits.template operator()<6>();
        break;
    }
    for (int d = 0; d < passes; ++d) {
        auto& digit = counts[size_t(d)];
        if (std::find(digit.begin(), digit.end(), uint32_t(count)) != digit.end())
            continue; // all keys share this digit
        uint32_t offset = 0;
        for (uint32_t& c : digit)
            offset += std::exchange(c, offset);
        const int shift = place_bits + DIGIT * d;
        for (uint64_t p : packed)
            other[digit[p >> shift & (BUCKETS - 1)]++] = p;
        packed.swap(other);
    }
    const uint64_t place = (uint64_t(1) << place_bits) - 1;
    spare.resize(count);
    for (size_t i = 0; i < count; ++i)
        spare[i] = faces[packed[i] & place];
    faces.swap(spare);
    return true;
}

/// Ascending by key, one byte at a time; bytes that every key shares are skipped. A turning camera sorts
/// every frame, and this costs a fraction of a comparison sort.
void sort_by_key(std::vector<Face>& faces, std::vector<Face>& spare, std::vector<uint64_t>& packed,
    std::vector<uint64_t>& other)
{
    if (packed_sort && has_bit_gathers && sort_packed(faces, spare, packed, other))
        return;
    constexpr size_t BYTES = 8;
    std::array<std::array<uint32_t, 256>, BYTES> counts {};
    for (const Face& face : faces)
        for (size_t b = 0; b < BYTES; ++b)
            ++counts[b][face.key >> (8 * b) & 0xFF];
    spare.resize(faces.size());
    for (size_t b = 0; b < BYTES; ++b) {
        auto& count = counts[b];
        if (std::find(count.begin(), count.end(), uint32_t(faces.size())) != count.end())
            continue; // all keys share this byte
        uint32_t offset = 0;
        for (uint32_t& c : count)
            offset += std::exchange(c, offset);
        for (const Face& face : faces)
            spare[count[face.key >> (8 * b) & 0xFF]++] = face;
        faces.swap(spare);
    }
}

void keep_face(SurfaceFrame& frame, Scratch& lit, uint32_t t, uint8_t level, float near, float far,
    SurfaceFrame::Point low, SurfaceFrame::Point high)
{
    stamp(frame, low, high, near);
    frame.faces.push_back({ 0, t, level });
    lit.face_depth.push_back((near + far) / 2.0f);
}

/// `detail::to_byte`, eight at a time: 0 unless above 0, 255 from 254.5, else rounded half up.
__attribute__((target("avx2"), always_inline)) inline __m256i bytes_of(__m256 value)
{
    __m256 whole = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_min_ps(value, _mm256_set1_ps(255.0f))));
    __m256 up = _mm256_and_ps(
        _mm256_cmp_ps(_mm256_sub_ps(value, whole), _mm256_set1_ps(0.5f), _CMP_GE_OQ), _mm256_set1_ps(1.0f));
    __m256 rounded = _mm256_add_ps(whole, up);
    rounded = _mm256_blendv_ps(
        rounded, _mm256_set1_ps(255.0f), _mm256_cmp_ps(value, _mm256_set1_ps(254.5f), _CMP_GE_OQ));
    rounded = _mm256_and_ps(rounded, _mm256_cmp_ps(value, _mm256_setzero_ps(), _CMP_GT_OQ));
    return _mm256_cvttps_epi32(rounded);
}

/// Two floats of each of eight vertices, fetched whole: `pairs` holds them side by side, vertex by vertex.
__attribute__((target("avx2"))) inline void gather_pairs(const float* of, __m256i at, __m256& x, __m256& y)
{
    const auto* pairs = reinterpret_cast<const long long*>(of);
    const __m256 low = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_castsi256_si128(at), 8));
    const __m256 high
        = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_extracti128_si256(at, 1), 8));
    // x0 x1 x4 x5 | x2 x3 x6 x7, put in order.
    x = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0x88)), 0xD8));
    y = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0xDD)), 0xD8));
}

/// `clamp_index`, eight at a time.
__attribute__((target("avx2"))) inline __m256i cell_of(__m256 value, uint32_t count)
{
    const __m256 last = _mm256_set1_ps(float(count - 1));
    const __m256i index = _mm256_blendv_epi8(_mm256_cvttps_epi32(value), _mm256_set1_epi32(int(count - 1)),
        _mm256_castps_si256(_mm256_cmp_ps(value, last, _CMP_GE_OQ)));
    return _mm256_and_si256(
        index, _mm256_castps_si256(_mm256_cmp_ps(value, _mm256_setzero_ps(), _CMP_GT_OQ)));
}

/// `stamp_cells` with a row's cells, up to eight of them, taken at once: the cells after the box's are
/// kept by an infinite minimum. Where the eight would run past the grid's end, a cell at a time.
__attribute__((target("avx2"), always_inline)) inline void stamp_cells_at_once(SurfaceFrame& frame,
    uint32_t col_first, uint32_t col_last, uint32_t row_first, uint32_t row_last, float near)
{
    const uint32_t across = col_last - col_first + 1;
    const size_t size = frame.depth.size(), stride = frame.cols;
    size_t at = size_t(row_first) * stride + col_first;
    const size_t end = size_t(row_last) * stride + col_first;
    if (across > 8 || end + 8 > size) {
        stamp_cells(frame, col_first, col_last, row_first, row_last, near);
        return;
    }
    float* depth = frame.depth.data();
    if (across <= 4) {
        const __m128 lanes
            = _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set1_epi32(int(across)), _mm_setr_epi32(0, 1, 2, 3)));
        const __m128 value = _mm_blendv_ps(_mm_set1_ps(INF), _mm_set1_ps(near), lanes);
        for (; at <= end; at += stride)
            _mm_storeu_ps(depth + at, _mm_min_ps(_mm_loadu_ps(depth + at), value));
        return;
    }
    const __m256 lanes = _mm256_castsi256_ps(
        _mm256_cmpgt_epi32(_mm256_set1_epi32(int(across)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m256 value = _mm256_blendv_ps(_mm256_set1_ps(INF), _mm256_set1_ps(near), lanes);
    for (; at <= end; at += stride)
        _mm256_storeu_ps(depth + at, _mm256_min_ps(_mm256_loadu_ps(depth + at), value));
}

/// Triangles [0, count) rounded down to whole groups of eight, eight at a time: culled, shaded and
/// bounded with the arithmetic of the one-at-a-time loop in `Surface::project`, in the same order, and
/// kept in triangle order. Returns how many it did.
__attribute__((target("avx2"))) size_t keep_eight_at_a_time(
    const fixture::SurfaceMesh& mesh, SurfaceFrame& frame, Scratch& lit)
{
    const size_t whole = mesh.triangles.size() / 8 * 8;
    const auto count = uint32_t(std::min<size_t>(lit.vertices.size(), 0x7FFFFFFF));
    if (count == 0)
        return 0;
    const auto* corners = reinterpret_cast<const int*>(mesh.triangles.data());
    const auto* seen = reinterpret_cast<const float*>(lit.vertices.data());
    const auto* points = reinterpret_cast<const float*>(frame.points.data());
    const __m256i from_a = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5),
                  from_b = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6),
                  from_c = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    const __m256i last = _mm256_set1_epi32(int(count - 1));
    const __m256 zero = _mm256_setzero_ps();
    alignas(32) float near_of[8], middle_of[8];
    alignas(32) int32_t level_of[8], col_first[8], col_last[8], row_first[8], row_last[8];
    const __m256 origin_x = _mm256_set1_ps(frame.origin.x), origin_y = _mm256_set1_ps(frame.origin.y);
    const __m256 cell = _mm256_set1_ps(DEPTH_CELL);
    const uint32_t cols = frame.cols, rows = frame.rows;
    for (size_t t = 0; t < whole; t += 8) {
        // Eight triangles' corners, a b c a b c …, taken apart: each corner's lanes are where the other
        // two are not.
        const auto* at = reinterpret_cast<const __m256i*>(corners + 3 * t);
        const __m256i v0 = _mm256_loadu_si256(at), v1 = _mm256_loadu_si256(at + 1),
                      v2 = _mm256_loadu_si256(at + 2);
        __m256i a = _mm256_permutevar8x32_epi32(
            _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x92), v2, 0x24), from_a);
        __m256i b = _mm256_permutevar8x32_epi32(
            _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x24), v2, 0x49), from_b);
        __m256i c = _mm256_permutevar8x32_epi32(
            _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x49), v2, 0x92), from_c);
        // Unsigned: an index past the vertices (or past int32) keeps nothing and reads vertex 0.
        __m256i top = _mm256_max_epu32(_mm256_max_epu32(a, b), c);
        __m256i inside = _mm256_cmpeq_epi32(_mm256_min_epu32(top, last), top);
        a = _mm256_and_si256(a, inside), b = _mm256_and_si256(b, inside), c = _mm256_and_si256(c, inside);
        __m256 da, la, db, lb, dc, lc;
        gather_pairs(seen, a, da, la);
        gather_pairs(seen, b, db, lb);
        gather_pairs(seen, c, dc, lc);
        // Finite where d − d is 0.
        __m256 keep = _mm256_and_ps(_mm256_castsi256_ps(inside),
            _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(da, da), zero, _CMP_EQ_OQ),
                              _mm256_cmp_ps(_mm256_sub_ps(db, db), zero, _CMP_EQ_OQ)),
                _mm256_cmp_ps(_mm256_sub_ps(dc, dc), zero, _CMP_EQ_OQ)));
        if (_mm256_movemask_ps(keep) == 0)
            continue;
        __m256 x0, y0, x1, y1, x2, y2;
        gather_pairs(points, a, x0, y0);
        gather_pairs(points, b, x1, y1);
        gather_pairs(points, c, x2, y2);
        __m256 e1x = _mm256_sub_ps(x1, x0), e1y = _mm256_sub_ps(y1, y0);
        __m256 e2x = _mm256_sub_ps(x2, x0), e2y = _mm256_sub_ps(y2, y0);
        keep = _mm256_and_ps(
            keep, _mm256_cmp_ps(_mm256_mul_ps(e1x, e2y), _mm256_mul_ps(e1y, e2x), _CMP_GT_OQ));
        int kept = _mm256_movemask_ps(keep);
        if (kept == 0)
            continue;
        __m256 mean = _mm256_div_ps(_mm256_add_ps(_mm256_add_ps(la, lb), lc), _mm256_set1_ps(3.0f));
        __m256 shade
            = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(mean, _mm256_set1_ps(0.55f)), _mm256_set1_ps(0.45f)),
                _mm256_set1_ps(11.0f));
        _mm256_store_si256(reinterpret_cast<__m256i*>(level_of), bytes_of(shade));
        // Depths of kept faces are finite and positive, points finite: min and max as std::min/max.
        const __m256 near = _mm256_min_ps(_mm256_min_ps(da, db), dc);
        const __m256 far = _mm256_max_ps(_mm256_max_ps(da, db), dc);
        _mm256_store_ps(near_of, near);
        _mm256_store_ps(middle_of, _mm256_div_ps(_mm256_add_ps(near, far), _mm256_set1_ps(2.0f)));
        // The depth grid's cells under each face's box, as `stamp` finds them.
        const __m256 low_x = _mm256_min_ps(_mm256_min_ps(x0, x1), x2);
        const __m256 low_y = _mm256_min_ps(_mm256_min_ps(y0, y1), y2);
        const __m256 high_x = _mm256_max_ps(_mm256_max_ps(x0, x1), x2);
        const __m256 high_y = _mm256_max_ps(_mm256_max_ps(y0, y1), y2);
        const unsigned beyond = unsigned(_mm256_movemask_ps(_mm256_or_ps(
            _mm256_cmp_ps(high_x, origin_x, _CMP_LT_OQ), _mm256_cmp_ps(high_y, origin_y, _CMP_LT_OQ))));
        _mm256_store_si256(reinterpret_cast<__m256i*>(col_first),
            cell_of(_mm256_div_ps(_mm256_sub_ps(low_x, origin_x), cell), cols));
        _mm256_store_si256(reinterpret_cast<__m256i*>(col_last),
            cell_of(_mm256_div_ps(_mm256_sub_ps(high_x, origin_x), cell), cols));
        _mm256_store_si256(reinterpret_cast<__m256i*>(row_first),
            cell_of(_mm256_div_ps(_mm256_sub_ps(low_y, origin_y), cell), rows));
        _mm256_store_si256(reinterpret_cast<__m256i*>(row_last),
            cell_of(_mm256_div_ps(_mm256_sub_ps(high_y, origin_y), cell), rows));
        for (; kept != 0; kept &= kept - 1) {
            const int lane = __builtin_ctz(unsigned(kept));
            if (!(beyond >> lane & 1))
                stamp_cells_at_once(frame, uint32_t(col_first[lane]), uint32_t(col_last[lane]),
                    uint32_t(row_first[lane]), uint32_t(row_last[lane]), near_of[lane]);
            frame.faces.push_back({ 0, uint32_t(t) + uint32_t(lane), uint8_t(level_of[lane]) });
            lit.face_depth.push_back(middle_of[lane]);
        }
    }
    return whole;
}

/// The smallest and largest of `depths` rounded down to whole groups of eight, into `dmin` and `dmax` as
/// the plain loop takes them (a NaN never replaces either); returns how many it took.
__attribute__((target("avx2"))) size_t depth_range_eight_at_a_time(
    const std::vector<float>& depths, float& dmin, float& dmax)
{
    const size_t whole = depths.size() / 8 * 8;
    __m256 low = _mm256_set1_ps(dmin), high = _mm256_set1_ps(dmax);
    for (size_t i = 0; i < whole; i += 8) {
        const __m256 d = _mm256_loadu_ps(depths.data() + i);
        low = _mm256_min_ps(d, low), high = _mm256_max_ps(d, high);
    }
    alignas(32) float lows[8], highs[8];
    _mm256_store_ps(lows, low);
    _mm256_store_ps(highs, high);
    for (int k = 0; k < 8; ++k)
        dmin = std::min(dmin, lows[k]), dmax = std::max(dmax, highs[k]);
    return whole;
}

/// The keys of two faces side by side into their first eight bytes each, from the first and third
/// quarters of `keys`.
__attribute__((target("avx2"))) inline void put_two_keys(int* faces, __m256i keys)
{
    auto* row = reinterpret_cast<__m256i*>(faces);
    _mm256_storeu_si256(row, _mm256_blend_epi32(_mm256_loadu_si256(row), keys, 0x33));
}

/// The faces' keys rounded down to whole groups of eight: `face_key` of the nearness the plain loop in
/// `Surface::project` finds, the floats in lanes. Returns how many it keyed.
__attribute__((target("avx2"))) size_t keys_eight_at_a_time(std::vector<Face>& faces, const Scratch& lit,
    const std::vector<uint16_t>& parcels, float dmax, float range)
{
    const size_t whole = faces.size() / 8 * 8;
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 far = _mm256_set1_ps(dmax), span = _mm256_set1_ps(range);
    const __m256i finest = _mm256_set1_epi32(1073741823);
    static_assert(sizeof(Face) == 16 && offsetof(Face, face) == 8 && offsetof(Face, level) == 12);
    const __m256i triangle_of = _mm256_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30);
    const __m256i level_of = _mm256_setr_epi32(3, 7, 11, 15, 19, 23, 27, 31);
    const __m256i levels = _mm256_set1_epi32(0xF), low_half = _mm256_set1_epi32(0xFFFF);
    const __m256i last = _mm256_set1_epi32(int32_t(std::max<size_t>(parcels.size(), 1) - 1));
    const auto* parcel_pairs = reinterpret_cast<const int*>(parcels.data());
    for (size_t i = 0; i < whole; i += 8) {
        const __m256 v = _mm256_div_ps(_mm256_sub_ps(far, _mm256_loadu_ps(lit.face_depth.data() + i)), span);
        // std::clamp lets NaN through, which both roundings below take as the plain loop does.
        const __m256 unordered = _mm256_cmp_ps(v, v, _CMP_UNORD_Q);
        const __m256 nearness = _mm256_blendv_ps(_mm256_min_ps(_mm256_max_ps(v, zero), one), v, unordered);
        const __m256i band = bytes_of(_mm256_mul_ps(nearness, _mm256_set1_ps(47.0f)));
        // Within [0, 2^30] the truncation fits 32 bits; NaN is the largest, as the 64-bit one gives.
        const __m256i whole_fine
            = _mm256_cvttps_epi32(_mm256_mul_ps(nearness, _mm256_set1_ps(1073741824.0f)));
        const __m256i fine = _mm256_blendv_epi8(
            _mm256_min_epi32(whole_fine, finest), finest, _mm256_castps_si256(unordered));
        auto* at = reinterpret_cast<int*>(faces.data() + i);
        const __m256i triangle = _mm256_i32gather_epi32(at, triangle_of, 4);
        if (!_mm256_testz_si256(
                _mm256_cmpeq_epi32(_mm256_min_epu32(triangle, last), last), _mm256_set1_epi32(-1))) {
            // A parcel is read as the four bytes from its own: the last triangle's alone.
            alignas(32) int32_t bands[8], fines[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(bands), band);
            _mm256_store_si256(reinterpret_cast<__m256i*>(fines), fine);
            for (size_t k = 0; k < 8; ++k) {
                Face& face = faces[i + k];
                face.key = uint64_t(bands[k]) << 50 | uint64_t(parcels[face.face]) << 34
                    | uint64_t(face.level & 0xF) << 30 | uint64_t(uint32_t(fines[k]));
            }
            continue;
        }
        const __m256i parcel = _mm256_and_si256(_mm256_i32gather_epi32(parcel_pairs, triangle, 2), low_half);
        const __m256i level = _mm256_and_si256(_mm256_i32gather_epi32(at, level_of, 4), levels);
        // The key's halves: band << 18 | parcel << 2 | level >> 2, and level << 30 | fine.
        const __m256i high
            = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(band, 18), _mm256_slli_epi32(parcel, 2)),
                _mm256_srli_epi32(level, 2));
        const __m256i low = _mm256_or_si256(_mm256_slli_epi32(level, 30), fine);
        const __m256i keys_0145 = _mm256_unpacklo_epi32(low, high),
                      keys_2367 = _mm256_unpackhi_epi32(low, high);
        // Two faces a 32-byte row, their keys in its first and third quarters.
        put_two_keys(at, _mm256_permute4x64_epi64(keys_0145, 0x50));
        put_two_keys(at + 8, _mm256_permute4x64_epi64(keys_2367, 0x50));
        put_two_keys(at + 16, _mm256_permute4x64_epi64(keys_0145, 0xFA));
        put_two_keys(at + 24, _mm256_permute4x64_epi64(keys_2367, 0xFA));
    }
    return whole;
}

} // namespace

void use_wide_projection(bool on)
{
    wide_projection = on && has_wide_lanes;
}

void use_packed_sort(bool on)
{
    packed_sort = on;
}

uint32_t parcel_color(uint16_t parcel_index, uint8_t lobe)
{
    uint32_t base = LOBE_PALETTE[lobe % LOBE_PALETTE.size()];
    uint32_t h = uint32_t(parcel_index) * 0x7feb352du; // lowbias32
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    float f = float(h % 7) / 6.0f;
    if (f < 0.5f)
        return detail::mix(base, palette::BLACK, std::clamp((0.5f - f) * 0.16f, 0.0f, 1.0f));
    return detail::mix(base, palette::WHITE, std::clamp((f - 0.5f) * 0.16f, 0.0f, 1.0f));
}

Surface Surface::create(
    std::shared_ptr<const fixture::SurfaceMesh> mesh, std::span<const fixture::Parcel> parcels)
{
    Surface surface;
    surface.m_normals = vertex_normals(*mesh);
    for (size_t i = 0; i < std::min(mesh->vertices.size(), surface.m_normals.size()); ++i) {
        const Vec3 p = mesh->vertices[i], n = surface.m_normals[i];
        surface.m_lanes.x.push_back(p.x), surface.m_lanes.y.push_back(p.y), surface.m_lanes.z.push_back(p.z);
        surface.m_lanes.nx.push_back(n.x), surface.m_lanes.ny.push_back(n.y),
            surface.m_lanes.nz.push_back(n.z);
    }
    surface.m_face_colors.reserve(mesh->triangle_parcels.size());
    surface.m_face_regions.reserve(mesh->triangle_parcels.size());
    for (uint16_t k : mesh->triangle_parcels) {
        surface.m_face_colors.push_back(parcel_color(k, parcels[k].lobe));
        surface.m_face_regions.push_back(parcels[k].regions);
    }
    surface.m_mesh = std::move(mesh);
    static std::atomic<uint64_t> made { 0 };
    surface.m_serial = ++made;
    return surface;
}

SurfaceFrame Surface::project(const camera::CameraProjector& projector, float origin_x, float origin_y,
    float width, float height, SurfaceFrame recycled) const
{
    SurfaceFrame frame;
    frame.points = std::move(recycled.points);
    frame.faces = std::move(recycled.faces);
    frame.faces.clear();
    frame.depth = std::move(recycled.depth);
    static std::atomic<uint64_t> projections { 0 };
    frame.serial = ++projections;
    frame.origin = { origin_x, origin_y };
    frame.cols = grid_size(width);
    frame.rows = grid_size(height);
    frame.depth.assign(size_t(frame.cols) * frame.rows, INF);
    Scratch& lit = scratch();
    project_vertices(*this, projector, frame, width, height, lit);
    const Seen* seen = lit.vertices.data();
    const SurfaceFrame::Point* screen = frame.points.data();
    size_t count = lit.vertices.size();

    frame.faces.reserve(m_mesh->triangles.size() / 2 + 1);
    lit.face_depth.clear();
    const size_t first = wide_projection ? keep_eight_at_a_time(*m_mesh, frame, lit) : 0;
    for (size_t t = first; t < m_mesh->triangles.size(); ++t) {
        auto [a, b, c] = m_mesh->triangles[t];
        if (std::max({ a, b, c }) >= count)
            continue;
        if (!std::isfinite(seen[a].depth) || !std::isfinite(seen[b].depth) || !std::isfinite(seen[c].depth))
            continue;
        SurfaceFrame::Point p0 = screen[a], p1 = screen[b], p2 = screen[c];
        float e1x = p1.x - p0.x, e1y = p1.y - p0.y;
        float e2x = p2.x - p0.x, e2y = p2.y - p0.y;
        if (!(e1x * e2y > e1y * e2x))
            continue; // facing away on screen (a NaN culls too)
        float mean_light = (seen[a].light + seen[b].light + seen[c].light) / 3.0f;
        uint8_t level = detail::to_byte((mean_light * 0.55f + 0.45f) * 11.0f);
        float near = std::min({ seen[a].depth, seen[b].depth, seen[c].depth });
        float far = std::max({ seen[a].depth, seen[b].depth, seen[c].depth });
        SurfaceFrame::Point low { std::min({ p0.x, p1.x, p2.x }), std::min({ p0.y, p1.y, p2.y }) };
        SurfaceFrame::Point high { std::max({ p0.x, p1.x, p2.x }), std::max({ p0.y, p1.y, p2.y }) };
        keep_face(frame, lit, uint32_t(t), level, near, far, low, high);
    }

    float dmin = INF, dmax = -INF;
    const size_t ranged = wide_projection ? depth_range_eight_at_a_time(lit.face_depth, dmin, dmax) : 0;
    for (size_t i = ranged; i < lit.face_depth.size(); ++i) {
        dmin = std::min(dmin, lit.face_depth[i]);
        dmax = std::max(dmax, lit.face_depth[i]);
    }
    float range = std::max(dmax - dmin, MIN_RANGE);
    const size_t keyed
        = wide_projection ? keys_eight_at_a_time(frame.faces, lit, m_mesh->triangle_parcels, dmax, range) : 0;
    for (size_t i = keyed; i < frame.faces.size(); ++i) {
        Face& face = frame.faces[i];
        float nearness = std::clamp((dmax - lit.face_depth[i]) / range, 0.0f, 1.0f);
        face.key = face_key(nearness, m_mesh->triangle_parcels[face.face], face.level);
    }
    // Far faces first, so that painting in order draws near faces over far ones.
    sort_by_key(frame.faces, lit.spare, lit.packed, lit.other);
    return frame;
}

// NaN and (0, 0) are left out, as one point at a time with std::min and std::max leaves them.
const SurfaceFrame::Reach& reach_of(SurfaceFrame& frame)
{
    if (frame.reach.found)
        return frame.reach;
    const SurfaceFrame::Point* at = frame.points.data();
    const size_t count = frame.points.size();
    SurfaceFrame::Point l { INF, INF }, h { -INF, -INF };
    size_t i = 0;
#if defined(__SSE2__)
    __m128 low = _mm_set1_ps(INF), high = _mm_set1_ps(-INF);
    const __m128 zero = _mm_setzero_ps();
    // Two points a vector: a point is left out when both its lanes are 0.
    for (; i + 2 <= count; i += 2) {
        const __m128 p = _mm_loadu_ps(&at[i].x);
        const __m128 zeros = _mm_cmpeq_ps(p, zero);
        const __m128 out = _mm_and_ps(zeros, _mm_shuffle_ps(zeros, zeros, _MM_SHUFFLE(2, 3, 0, 1)));
        low = _mm_min_ps(_mm_or_ps(_mm_and_ps(out, low), _mm_andnot_ps(out, p)), low);
        high = _mm_max_ps(_mm_or_ps(_mm_and_ps(out, high), _mm_andnot_ps(out, p)), high);
    }
    alignas(16) float lows[4], highs[4];
    _mm_store_ps(lows, low);
    _mm_store_ps(highs, high);
    l = { std::min(lows[0], lows[2]), std::min(lows[1], lows[3]) };
    h = { std::max(highs[0], highs[2]), std::max(highs[1], highs[3]) };
#endif
    for (; i < count; ++i) {
        if (at[i].x == 0 && at[i].y == 0)
            continue;
        l = { std::min(l.x, at[i].x), std::min(l.y, at[i].y) };
        h = { std::max(h.x, at[i].x), std::max(h.y, at[i].y) };
    }
    frame.reach = { l, h, true };
    return frame.reach;
}

PaintState PaintState::from(const Glows& glows, uint32_t background, float fade)
{
    PaintState state;
    for (size_t r = 0; r < glows.size(); ++r) {
        uint8_t level = detail::to_byte(std::clamp(glows[r].first, 0.0f, 1.0f) * 8.0f);
        state.regions[r] = { level, level != 0 ? glows[r].second : 0 };
    }
    state.background = background;
    state.fade = detail::to_byte(std::clamp(fade, 0.0f, 1.0f) * 16.0f);
    return state;
}

RunStep RunCache::next(const PaintState& state)
{
    bool same = m_kind != Kind::Empty && m_state == state;
    if (same && m_kind == Kind::Built)
        return RunStep::FillKept;
    if (same && m_kind == Kind::Seen) {
        m_kind = Kind::Built;
        return RunStep::BuildAndKeep;
    }
    m_kind = Kind::Seen;
    m_state = state;
    m_kept.reset();
    return RunStep::Stream;
}

RunStep Surface::plan(SurfaceFrame& frame, const PaintState& state)
{
    if (state.fade == 0 || frame.faces.empty())
        return RunStep::Nothing;
    return frame.cache.next(state);
}

namespace {

uint32_t face_color(uint32_t base, uint8_t level, uint16_t regions, const PaintState& state)
{
    float s = std::min(float(level) / 11.0f, 1.0f);
    auto c = detail::channels(base);
    uint32_t shaded
        = detail::pack(detail::to_byte(s * c[0]), detail::to_byte(s * c[1]), detail::to_byte(s * c[2]));

    std::optional<size_t> strongest;
    for (size_t r = 0; r < state.regions.size(); ++r) {
        bool active = (regions >> r & 1) && state.regions[r].first != 0;
        if (active && (!strongest || state.regions[r].first > state.regions[*strongest].first))
            strongest = r;
    }
    uint32_t color = shaded;
    if (strongest) {
        auto [level_of_region, region_color] = state.regions[*strongest];
        uint32_t lifted = detail::mix(region_color, palette::WHITE, std::min(s * 0.15f, 1.0f));
        color = detail::mix(shaded, lifted, std::min(float(level_of_region) / 8.0f * 0.65f, 1.0f));
    }
    if (state.fade <= 15)
        color = detail::mix(state.background, color, float(state.fade) / 16.0f);
    return color;
}

uint16_t lit_regions(const PaintState& state)
{
    uint16_t lit = 0;
    for (size_t r = 0; r < state.regions.size(); ++r)
        if (state.regions[r].first != 0)
            lit |= uint16_t(1u << r);
    return lit;
}

} // namespace

void Surface::colors(const SurfaceFrame& frame, const PaintState& state, std::vector<uint32_t>& out) const
{
    out.clear();
    out.reserve(frame.faces.size());
    uint16_t lit = lit_regions(state);
    struct Previous {
        uint32_t base;
        uint8_t level;
        uint16_t active;
        uint32_t color;
    };
    std::optional<Previous> previous;
    for (const Face& face : frame.faces) {
        uint32_t base = m_face_colors[face.face];
        uint16_t active = m_face_regions[face.face] & lit;
        uint32_t color = previous && previous->base == base && previous->level == face.level
                && previous->active == active
            ? previous->color
            : face_color(base, face.level, m_face_regions[face.face], state);
        previous = Previous { base, face.level, active, color };
        out.push_back(color);
    }
}

uint32_t Surface::color(uint32_t triangle, uint8_t level, const PaintState& state) const
{
    return face_color(m_face_colors[triangle], level, m_face_regions[triangle], state);
}

std::vector<SurfaceRun> Surface::runs(const SurfaceFrame& frame, const PaintState& state) const
{
    std::vector<uint32_t> painted;
    colors(frame, state, painted);
    std::vector<SurfaceRun> runs;
    for (size_t i = 0; i < painted.size(); ++i) {
        if (runs.empty() || runs.back().color != painted[i])
            runs.push_back({ painted[i], {} });
        runs.back().triangles.push_back(frame.faces[i].face);
    }
    return runs;
}

} // namespace rarar::surface

bool rarar::detail::wide_lanes()
{
    return rarar::surface::wide_projection;
}
