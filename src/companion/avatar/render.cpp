/*
 * Turns a posed avatar into flat screen lists: bone lines, axon lines, dots, halos and joint
 * marks. build sets up the camera, fills the bones' skin matrices, then goes through the body
 * layers from skeleton to skin; draw_layer skins, projects and lights sample points, and
 * draw_brain adds neurons, axons and signals from the simulation or from given region glows.
 * RenderCache holds what depends on model and rig alone. The eight-lane, four-lane and one-by-one
 * loops must give the same output in the same order, so a change to one formula belongs in each of
 * them.
 */
#include "companion/avatar/render.hpp"

#include "companion/avatar/math_detail.hpp"
#include "companion/avatar/vec_detail.hpp"
#include "gui/kit/palette.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace palette = gui::kit::palette;

namespace avatar::render {

using detail::clamp01;
using detail::lerp_colour;
using detail::with_alpha;
using model::LayerKind;

namespace {

// Sets only the strength of the perspective: the focal length is multiplied by it, so at the
// target's own depth it cancels and a model unit keeps the same size on screen.
constexpr float CAMERA_DISTANCE = 4.2f;
// The skin: a warm red drawn toward the look's accent, and its flash; the joints' marks.
constexpr uint32_t SKIN = 0xFF3D59;
constexpr uint32_t SKIN_FLASH = 0xFF2A2A;
constexpr uint32_t JOINT_MARK = 0x22D3EE;

// A plain flag for the whole process, read several times in one build, so it must not change while
// a build runs. Off, the loops take their one-at-a-time form and every axon is tested.
bool shortcuts = true;

// Opacity is base plus rim times how edge-on the surface lies; size is a dot's diameter before the
// frame's and the projection's factors.
struct LayerStyle {
    uint32_t colour;
    float base;
    float rim;
    float size;
};

// Rows follow LayerKind. The skin's 0 is not read as a colour, since draw_layer takes the frame's
// skin colour there; its base of 0 leaves it visible only toward the outline, apart from the scan
// band.
constexpr std::array<LayerStyle, model::LAYER_COUNT> LAYER_STYLES = { {
    { 0xD2E9FF, 0.38f, 0.5f, 1.6f },
    { 0xFF9EA8, 0.08f, 0.34f, 1.4f },
    { BRAIN_TINT, 0.06f, 0.3f, 1.25f },
    { 0xFF5C4D, 0.16f, 0.36f, 1.3f },
    { 0xFFDB73, 0.3f, 0.32f, 1.4f },
    { 0xF2526B, 0.02f, 0.22f, 1.4f },
    { 0, 0.0f, 0.9f, 1.75f },
} };

// Inlined into the loops that project thousands of points a frame; one division per point.
// `r` in the camera's frame: turned, with the target at the origin.
[[gnu::always_inline]] inline std::optional<Projected> project_turned(const Projector& camera, Vec3 r)
{
    float depth = CAMERA_DISTANCE - r.z;
    // Written as a negation so that NaN is refused along with points nearer than 0.2 or behind the
    // camera, which would divide by almost nothing or land mirrored.
    if (!(depth >= 0.2f))
        return std::nullopt;
    float inverse = 1.0f / depth;
    float scale = camera.focal * inverse;
    // Screen y runs downward, hence the minus. The size factor is 1 at the target's depth of 4.2,
    // reaches its limit of 1.4 at depth 3 and 0.7 at depth 6.
    return Projected { { camera.centre.x + r.x * scale, camera.centre.y - r.y * scale },
        std::clamp(CAMERA_DISTANCE * inverse, 0.7f, 1.4f) };
}

[[gnu::always_inline]] inline std::optional<Projected> project_with(const Projector& camera, Vec3 p)
{
    return project_turned(camera, camera.turn.apply(p - camera.target));
}

// The head's frame straight into the camera's: the brain's points take one matrix instead of two.
pose::Affine head_to_camera(const Projector& camera, const pose::Affine& head)
{
    pose::Affine out;
    // Each row of the product is the head's three rows weighted by one row of the camera's turn.
    // The target is taken off in the translation, so project_turned can use the result directly.
    for (size_t r = 0; r < 3; ++r) {
        const Vec3& row = camera.turn.rows[r];
        out.linear.rows[r]
            = head.linear.rows[0] * row.x + head.linear.rows[1] * row.y + head.linear.rows[2] * row.z;
    }
    out.translation = camera.turn.apply(head.translation - camera.target);
    return out;
}

Vec3 bezier(Vec3 a, Vec3 c1, Vec3 c2, Vec3 b, float t)
{
    float u = 1 - t;
    return a * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + b * (t * t * t);
}

// Most points follow one joint and take its matrix as it is; the others are blended into `sum`.
const pose::Affine& blend_skin(
    const model::Point& point, const std::vector<pose::Affine>& skins, pose::Affine& sum)
{
    // The first weight alone decides. The result refers either into `skins` or to `sum`, so both
    // must outlive its use.
    if (point.weights[0] >= 0.9999f)
        return skins[point.joints[0]];
    sum.linear.rows = {};
    sum.translation = {};
    for (size_t k = 0; k < 4; ++k) {
        float w = point.weights[k];
        // Slots without weight are skipped before their joint is looked up, so only weighted slots
        // need a valid joint. The weights are used as they stand, not scaled to add up to 1.
        if (!(w > 0))
            continue;
        const pose::Affine& m = skins[point.joints[k]];
        for (size_t r = 0; r < 3; ++r)
            sum.linear.rows[r] = sum.linear.rows[r] + m.linear.rows[r] * w;
        sum.translation = sum.translation + m.translation * w;
    }
    return sum;
}

// The strongest pulse at a path point, as (strength, colour).
std::pair<float, uint32_t> pulse_at(const model::Point& point, const neural::Pulses& pulses)
{
    float best = 0;
    uint32_t colour = 0;
    float distance = float(point.key) / 1000.0f;
    for (const neural::Pulse& pulse : pulses.list) {
        if (pulse.mask != 0 && (pulse.mask & point.channels) == 0)
            continue;
        float d = (distance - pulse.pos) / pulse.size;
        // Past 2.5 half-widths the glow is below 0.2 % of the pulse's intensity and is dropped.
        // The wide loops pick the points that need this function with the same 2.5, so the limits
        // must move together.
        if (!(std::fabs(d) <= 2.5f))
            continue;
        float value = std::exp(-d * d) * pulse.intensity;
        if (value > best) {
            best = value;
            colour = pulse.colour;
        }
    }
    return { best, colour };
}

// What one build keeps fixed for all its layers. It refers to the arguments of build, so it must
// not outlive the call; s scales dot sizes and g, from 0 to 1, scales opacities.
struct Frame {
    const Scene& scene;
    const Detail& detail;
    const Look& look;
    Projector projector;
    Vec3 forward;
    float s;
    float g;
    uint32_t skin_colour;
    const std::optional<Clip>& clip;
};

// The largest intensity a pulse of the list lights a point with.
float brightest(const neural::Pulses& pulses)
{
    float most = 0;
    for (const neural::Pulse& pulse : pulses.list)
        most = std::max(most, pulse.intensity);
    return most;
}

// Five samples make four line pieces an axon; 0 and 1 are among them so the line meets both
// neurons. The arrays of five points and the wide loop's steps of five depend on this count.
constexpr std::array<float, 5> AXON_STEPS = { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };

#if defined(__x86_64__)
// Compiles a function for AVX2 even if the rest of the program is not, so such a function may be
// called only after eight_lanes() has said yes. The target names avx2 and not fma; fused products
// would round unlike separate ones.
#define COMPANION_WIDE __attribute__((target("avx2")))

COMPANION_WIDE inline __m256 dot_wide(__m256 ax, __m256 ay, __m256 az, __m256 bx, __m256 by, __m256 bz)
{
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ax, bx), _mm256_mul_ps(ay, by)), _mm256_mul_ps(az, bz));
}

// Four floats from each of eight places, one column per result: places 0-3 low, 4-7 high.
COMPANION_WIDE inline void columns_wide(const std::array<const float*, 8>& at, size_t offset, __m256* out)
{
    // Four floats are read at each place, so the one after a three-float vector must be readable
    // too. The shuffles work within each half, which is why places 0-3 fill the low lanes and 4-7
    // the high: out[0] holds the first float of all eight, out[1] the second.
    __m256 r[4];
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k)
        r[k] = _mm256_insertf128_ps(
            _mm256_castps128_ps256(_mm_loadu_ps(at[k] + offset)), _mm_loadu_ps(at[k + 4] + offset), 1);
    const __m256 r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    out[0] = _mm256_shuffle_ps(t0, t2, 0x44);
    out[1] = _mm256_shuffle_ps(t0, t2, 0xEE);
    out[2] = _mm256_shuffle_ps(t1, t3, 0x44);
    out[3] = _mm256_shuffle_ps(t1, t3, 0xEE);
}

#endif

void draw_axon(std::vector<Line>& into, const Frame& frame, const std::array<Vec3, 5>& points,
    const pose::Affine& head_camera)
{
    std::optional<Point2> previous;
    for (Vec3 point : points) {
        auto projected = project_turned(frame.projector, head_camera.apply(point));
        // A point too near the camera is left out and its neighbours are joined across the gap.
        if (!projected)
            continue;
        if (previous)
            into.push_back({ *previous, projected->point });
        previous = projected->point;
    }
}

#if defined(__x86_64__)
// draw_axon for each of `axons` in turn: their points projected eight at a time, with the very arithmetic
// of its own projection, then joined in order.
COMPANION_WIDE void draw_axons_wide(DrawList& list, std::vector<Line>& into, const Frame& frame,
    std::span<const uint32_t> axons, const pose::Affine& to_camera)
{
    const auto& curves = frame.scene.cache.axon_points;
    // Rounded up to whole groups of eight: three axons give 15 points, padded to 16.
    const size_t count = axons.size() * 5, padded = (count + 7) / 8 * 8;
    // One buffer holds five arrays end to end: x, y and z of the curve points, then screen x and
    // y.
    list.axon_places.resize(5 * padded);
    list.axon_shown.resize(padded / 8);
    float* const px = list.axon_places.data();
    float *const py = px + padded, *const pz = py + padded, *const sx = pz + padded, *const sy = sx + padded;
    size_t n = 0;
    for (uint32_t axon : axons)
        for (const Vec3& point : curves[axon]) {
            px[n] = point.x, py[n] = point.y, pz[n] = point.z;
            ++n;
        }
    // Fills the last group so that it holds no values left from an earlier frame; the joining loop
    // stops at `count` and does not read these lanes.
    for (; n < padded; ++n)
        px[n] = py[n] = pz[n] = 0;
    const Projector& camera = frame.projector;
    const __m256 one = _mm256_set1_ps(1.0f);
    for (size_t at = 0; at < padded; at += 8) {
        const __m256 x = _mm256_loadu_ps(px + at), y = _mm256_loadu_ps(py + at), z = _mm256_loadu_ps(pz + at);
        __m256 r[3];
#pragma GCC unroll 3
        for (size_t row = 0; row < 3; ++row) {
            const Vec3& w = to_camera.linear.rows[row];
            r[row] = dot_wide(_mm256_set1_ps(w.x), _mm256_set1_ps(w.y), _mm256_set1_ps(w.z), x, y, z);
        }
        const __m256 rx = _mm256_add_ps(r[0], _mm256_set1_ps(to_camera.translation.x));
        const __m256 ry = _mm256_add_ps(r[1], _mm256_set1_ps(to_camera.translation.y));
        const __m256 rz = _mm256_add_ps(r[2], _mm256_set1_ps(to_camera.translation.z));
        const __m256 depth = _mm256_sub_ps(_mm256_set1_ps(CAMERA_DISTANCE), rz);
        // One byte a group, one bit a point: point 13 is bit 5 of byte 1.
        list.axon_shown[at / 8]
            = uint8_t(_mm256_movemask_ps(_mm256_cmp_ps(depth, _mm256_set1_ps(0.2f), _CMP_GE_OQ)));
        const __m256 scale = _mm256_mul_ps(_mm256_set1_ps(camera.focal), _mm256_div_ps(one, depth));
        _mm256_storeu_ps(sx + at, _mm256_add_ps(_mm256_set1_ps(camera.centre.x), _mm256_mul_ps(rx, scale)));
        _mm256_storeu_ps(sy + at, _mm256_sub_ps(_mm256_set1_ps(camera.centre.y), _mm256_mul_ps(ry, scale)));
    }
    for (size_t first = 0; first < count; first += 5) {
        std::optional<Point2> previous;
        for (size_t k = first; k < first + 5; ++k) {
            if (!(list.axon_shown[k / 8] >> (k % 8) & 1))
                continue;
            const Point2 point { sx[k], sy[k] };
            if (previous)
                into.push_back({ *previous, point });
            previous = point;
        }
    }
}

// The neurons from `i` on, eight at a time, with the very arithmetic of draw_brain's own loop; where it
// stopped: at a group whose colours that arithmetic would not take the usual way.
COMPANION_WIDE size_t draw_neurons_wide(
    DrawList& list, const Frame& frame, const pose::Affine& to_camera, size_t i, size_t count)
{
    const auto& neurons = frame.scene.model.neurons;
    const Projector& camera = frame.projector;
    const uint32_t stride = frame.detail.neuron_stride;
    alignas(32) float x[8], y[8], size[8];
    alignas(32) uint32_t colours[8];
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    std::array<const float*, 8> at;
    // A group is all or nothing: its colours are settled before any dot of it is added, so after a
    // stop the caller can go on from `i` without doubling one.
    for (; i + 8 <= count; i += 8) {
        // lerp_colour from the tint toward each neuron's colour, a channel at a time.
        const __m256 level = _mm256_loadu_ps(list.neuron_levels.data() + i);
        const __m256i toward
            = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list.neuron_colours.data() + i));
        __m256i colour = _mm256_setzero_si256();
        int usual = 0xFF;
#pragma GCC unroll 3
        for (int shift = 16; shift >= 0; shift -= 8) {
            const __m256 a = _mm256_set1_ps(float((BRAIN_TINT >> shift) & 0xFF));
            const __m256 b = _mm256_cvtepi32_ps(
                _mm256_and_si256(_mm256_srli_epi32(toward, shift), _mm256_set1_epi32(0xFF)));
            const __m256 v = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), level));
            // round_small serves only values from 0 up to 256; outside that, lerp_colour turns to
            // std::round. With levels held to 0 to 1 the blend stays within 0 to 255, so it is a
            // NaN level that clears a bit here.
            usual &= _mm256_movemask_ps(_mm256_and_ps(
                _mm256_cmp_ps(v, zero, _CMP_GE_OQ), _mm256_cmp_ps(v, _mm256_set1_ps(256.0f), _CMP_LT_OQ)));
            // Truncate, then add one where at least a half was cut off, as round_small does. A
            // rounding conversion would by default send halves to the even number, 126.5 to 126
            // instead of 127.
            const __m256 whole = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(v));
            const __m256 up = _mm256_cmp_ps(_mm256_sub_ps(v, whole), _mm256_set1_ps(0.5f), _CMP_GE_OQ);
            const __m256 rounded = _mm256_add_ps(whole, _mm256_and_ps(up, one));
            const __m256 clamped = _mm256_min_ps(_mm256_set1_ps(255.0f), _mm256_max_ps(zero, rounded));
            colour = _mm256_or_si256(colour, _mm256_slli_epi32(_mm256_cvttps_epi32(clamped), shift));
        }
        if (usual != 0xFF)
            break;
        _mm256_store_si256(reinterpret_cast<__m256i*>(colours), colour);
        // Each neuron into the camera's frame and onto the screen.
#pragma GCC unroll 8
        for (size_t k = 0; k < 8; ++k)
            at[k] = &neurons[i + k].position.x;
        __m256 p[4];
        // The fourth column is the neuron's band, read along with the position and unused.
        columns_wide(at, 0, p);
        __m256 r[3];
#pragma GCC unroll 3
        for (size_t row = 0; row < 3; ++row) {
            const Vec3& w = to_camera.linear.rows[row];
            r[row]
                = dot_wide(_mm256_set1_ps(w.x), _mm256_set1_ps(w.y), _mm256_set1_ps(w.z), p[0], p[1], p[2]);
        }
        const __m256 rx = _mm256_add_ps(r[0], _mm256_set1_ps(to_camera.translation.x));
        const __m256 ry = _mm256_add_ps(r[1], _mm256_set1_ps(to_camera.translation.y));
        const __m256 rz = _mm256_add_ps(r[2], _mm256_set1_ps(to_camera.translation.z));
        const __m256 depth = _mm256_sub_ps(_mm256_set1_ps(CAMERA_DISTANCE), rz);
        const int visible = _mm256_movemask_ps(_mm256_cmp_ps(depth, _mm256_set1_ps(0.2f), _CMP_GE_OQ));
        const __m256 inverse = _mm256_div_ps(one, depth);
        const __m256 scale = _mm256_mul_ps(_mm256_set1_ps(camera.focal), inverse);
        _mm256_store_ps(x, _mm256_add_ps(_mm256_set1_ps(camera.centre.x), _mm256_mul_ps(rx, scale)));
        _mm256_store_ps(y, _mm256_sub_ps(_mm256_set1_ps(camera.centre.y), _mm256_mul_ps(ry, scale)));
        const __m256 factor = _mm256_mul_ps(_mm256_set1_ps(CAMERA_DISTANCE), inverse);
        _mm256_store_ps(
            size, _mm256_min_ps(_mm256_set1_ps(1.4f), _mm256_max_ps(_mm256_set1_ps(0.7f), factor)));
        for (size_t lane = 0; lane < 8; ++lane) {
            const size_t n = i + lane;
            const float lit = list.neuron_levels[n];
            // Dim neurons appear only at every stride-th index; one lit to 0.2 or more is drawn
            // wherever it stands, so activity is not lost to the thinning.
            if (!(n % stride == 0 || lit >= 0.2f) || !(visible & (1 << lane)))
                continue;
            const Point2 point { x[lane], y[lane] };
            float diameter = (2.2f * lit + 1.5f) * frame.s * size[lane];
            if (lit > 0.35f)
                list.halos.push_back(
                    { point, 3.2f * diameter, with_alpha(colours[lane], 0.16f * lit * frame.g) });
            list.dots.push_back(
                { point, diameter, with_alpha(colours[lane], frame.g * (0.78f * lit + 0.22f)) });
        }
    }
    return i;
}
#endif

// Draws axons, neurons and then travelling signals, all through one matrix from the head's rest
// space to the camera. Levels and colours are copied into the list's scratch arrays first, so the
// axon and neuron steps need not ask whether they come from the simulation or from the look.
void draw_brain(DrawList& list, const Frame& frame)
{
    const Scene& scene = frame.scene;
    const auto& neurons = scene.model.neurons;
    const pose::Affine to_camera = head_to_camera(frame.projector, list.skins[scene.cache.head]);
    const size_t count = neurons.size();
    list.neuron_levels.resize(count);
    list.neuron_colours.resize(count);
    // Region glows given by the look replace the simulation: the neurons of one region share one
    // level, and a neuron without a region stays unlit in the plain tint.
    if (frame.look.regions) {
        for (size_t i = 0; i < count; ++i) {
            auto region = scene.cache.neuron_regions[i];
            if (region) {
                auto [glow, colour] = (*frame.look.regions)[rarar::agent::index(*region)];
                list.neuron_levels[i] = clamp01(glow);
                list.neuron_colours[i] = colour;
            } else {
                list.neuron_levels[i] = 0;
                list.neuron_colours[i] = BRAIN_TINT;
            }
        }
    } else {
        // Only the first `count` are read, so the simulation must have been made for a model with
        // at least as many neurons.
        std::transform(scene.neural.levels.begin(), scene.neural.levels.begin() + ptrdiff_t(count),
            list.neuron_levels.begin(), clamp01);
        std::copy(scene.neural.colours.begin(), scene.neural.colours.begin() + ptrdiff_t(count),
            list.neuron_colours.begin());
    }

    const auto& axons = scene.model.axons;
    // Thins the cold axons to about axon_spacing of them: 2000 axons with a spacing of 500 give
    // every fourth. The floor of 1 covers a model with fewer axons than that; the spacing itself
    // must not be 0.
    const uint32_t stride = std::max(uint32_t(axons.size()) / frame.detail.axon_spacing, 1u);
    const uint32_t cap = frame.detail.hot_axon_cap;
    // Axons are hot by their ends: the few hot neurons name them, where testing every axon would take
    // thousands of looks a frame. With many hot (a region lit whole), every axon is tested.
    std::vector<uint32_t>& hot = list.hot_axon_ids;
    hot.clear();
    list.hot_neurons.clear();
    // A cap of 0 leaves the list empty, which leads into the first branch below with no hot axons.
    if (shortcuts && cap > 0) {
        for (uint32_t i = 0; i < count; ++i)
            if (list.neuron_levels[i] > 0.35f)
                list.hot_neurons.push_back(i);
    }
    const RenderCache& cache = scene.cache;
    // Both branches draw the same axons in the same order; only the search differs. The first is
    // taken while fewer than one neuron in eight is hot.
    if (shortcuts && (cap == 0 || list.hot_neurons.size() * 8 < count)) {
        for (uint32_t neuron : list.hot_neurons)
            hot.insert(hot.end(), cache.neuron_axons.begin() + cache.axons_from[neuron],
                cache.neuron_axons.begin() + cache.axons_from[neuron + 1]);
        // Sorted by number so that the cut at `cap` keeps the same axons as the full scan; an axon
        // between two hot neurons was listed twice and must be drawn once.
        std::sort(hot.begin(), hot.end());
        hot.erase(std::unique(hot.begin(), hot.end()), hot.end());
        // The first `cap` in order are drawn hot; past it, hotness is no longer asked.
        if (hot.size() > cap)
            hot.resize(cap);
        for (uint32_t k : hot)
            draw_axon(list.hot_axons, frame, cache.axon_points[k], to_camera);
        // Both runs rise, so one index into the hot list is enough to skip what is already drawn.
        // A hot axon past the cap is no longer in that list and is drawn cold if the stride falls
        // on it.
        size_t next_hot = 0;
        std::vector<uint32_t>& cold = list.cold_axon_ids;
        cold.clear();
        for (uint32_t k = 0; k < axons.size(); k += stride) {
            while (next_hot < hot.size() && hot[next_hot] < k)
                ++next_hot;
            if (next_hot < hot.size() && hot[next_hot] == k)
                continue;
            cold.push_back(k);
        }
#if defined(__x86_64__)
        if (eight_lanes())
            draw_axons_wide(list, list.cold_axons, frame, cold, to_camera);
        else
#endif
            for (uint32_t k : cold)
                draw_axon(list.cold_axons, frame, cache.axon_points[k], to_camera);
    } else {
        uint32_t drawn_hot = 0;
        for (uint32_t k = 0; k < axons.size(); ++k) {
            const auto& ends = axons[k].ends;
            // Once the cap is reached a hot axon falls through to the stride test.
            if (drawn_hot < cap
                && (list.neuron_levels[ends[0]] > 0.35f || list.neuron_levels[ends[1]] > 0.35f)) {
                draw_axon(list.hot_axons, frame, cache.axon_points[k], to_camera);
                ++drawn_hot;
            } else if (k % stride == 0) {
                draw_axon(list.cold_axons, frame, cache.axon_points[k], to_camera);
            }
        }
    }

    // Where the wide loop stopped: under eight neurons are left, or the scalar loop takes over
    // from a group it declined.
    size_t first = 0;
#if defined(__x86_64__)
    if (shortcuts && eight_lanes())
        first = draw_neurons_wide(list, frame, to_camera, 0, count);
#endif
    for (size_t i = first; i < count; ++i) {
        float level = list.neuron_levels[i];
        if (!(i % frame.detail.neuron_stride == 0 || level >= 0.2f))
            continue;
        // Placed only when drawn: the dim ones between the stride's are not.
        const std::optional<Projected> projected
            = project_turned(frame.projector, to_camera.apply(neurons[i].position));
        if (!projected)
            continue;
        uint32_t colour = lerp_colour(BRAIN_TINT, list.neuron_colours[i], level);
        // From unlit to fully lit the diameter goes from 1.5 to 3.7 and the opacity from 0.22 to
        // 1, before the frame's and the projection's factors.
        float diameter = (2.2f * level + 1.5f) * frame.s * projected->size;
        if (level > 0.35f)
            list.halos.push_back(
                { projected->point, 3.2f * diameter, with_alpha(colour, 0.16f * level * frame.g) });
        list.dots.push_back(
            { projected->point, diameter, with_alpha(colour, frame.g * (0.78f * level + 0.22f)) });
    }

    // Signals belong to the simulation, so they are left out when the look supplies the glows.
    if (frame.look.regions)
        return;
    for (const neural::Signal& signal : scene.neural.travelling) {
        const auto& axon = axons[signal.axon];
        // The curve runs from the first end to the second, so a backward signal counts down: at t
        // 0.25 it stands at 0.75.
        float t = signal.forward ? signal.t : 1 - signal.t;
        Vec3 at = bezier(neurons[axon.ends[0]].position, axon.c1, axon.c2, neurons[axon.ends[1]].position, t);
        auto projected = project_turned(frame.projector, to_camera.apply(at));
        if (!projected)
            continue;
        float diameter = 2.6f * frame.s * projected->size;
        list.halos.push_back({ projected->point, 2.6f * diameter,
            with_alpha(signal.colour, 0.2f * signal.strength * frame.g) });
        list.dots.push_back({ projected->point, diameter,
            with_alpha(signal.colour, frame.g * (0.5f * signal.strength + 0.5f)) });
    }
}

// A body point skinned, placed and lit by the camera: what the layer's own rules start from.
struct Placed {
    Projected projected;
    /// The skinned point's height, for the scan.
    float height = 0;
    // 0 where the surface faces straight toward or away from the camera, 1 where it is seen
    // edge-on.
    float rim = 0;
};

[[gnu::always_inline]] inline bool place_one(
    const model::Point& point, const std::vector<pose::Affine>& skins, const Frame& frame, Placed& out)
{
    pose::Affine blended;
    const pose::Affine& skin = blend_skin(point, skins, blended);
    Vec3 position = skin.apply(point.position);
    auto projected = project_with(frame.projector, position);
    if (!projected)
        return false;
    // Blended matrices do not keep lengths, so the normal is made unit again. One that cannot be
    // becomes zero, faces nowhere and gets the full rim of 1.
    Vec3 normal = detail::unit_or(skin.linear.apply(point.normal), Vec3 {});
    // Front and back count alike. The cap keeps rounding from making the next difference negative,
    // whose root would be NaN. A facing of 0.5 gives a rim of about 0.21.
    float facing = std::min(std::fabs(geometry::dot(normal, frame.forward)), 1.0f);
    // (1 - facing)^2.25, without a pow per point.
    float away = 1 - facing;
    out = { *projected, position.y, away * away * std::sqrt(std::sqrt(away)) };
    return true;
}

#if defined(__SSE2__)
// Four points at a time, each lane with the very operations, in the very order, of `place_one`.
struct PlacedFour {
    alignas(16) float x[4];
    alignas(16) float y[4];
    alignas(16) float size[4];
    alignas(16) float height[4];
    alignas(16) float rim[4];
    int visible = 0; // a bit per lane
};

static_assert(sizeof(pose::Affine) == 12 * sizeof(float), "an affine loads as three quads of floats");

[[gnu::always_inline]] inline __m128 dot_lanes(
    __m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz)
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
}

// blend_skin's sums a quad of its twelve floats at a time: the same products and sums for each float.
[[gnu::always_inline]] inline const float* blend_quads(
    const model::Point& point, const std::vector<pose::Affine>& skins, pose::Affine& sum)
{
    // Returns a pointer into `skins` or to `sum`; place_four keeps a matrix per lane because the
    // pointers of its lanes are in use at once.
    if (point.weights[0] >= 0.9999f)
        return reinterpret_cast<const float*>(&skins[point.joints[0]]);
    __m128 q0 = _mm_setzero_ps(), q1 = _mm_setzero_ps(), q2 = _mm_setzero_ps();
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k) {
        const float w = point.weights[k];
        if (!(w > 0))
            continue;
        const float* m = reinterpret_cast<const float*>(&skins[point.joints[k]]);
        const __m128 weight = _mm_set1_ps(w);
        q0 = _mm_add_ps(q0, _mm_mul_ps(_mm_loadu_ps(m), weight));
        q1 = _mm_add_ps(q1, _mm_mul_ps(_mm_loadu_ps(m + 4), weight));
        q2 = _mm_add_ps(q2, _mm_mul_ps(_mm_loadu_ps(m + 8), weight));
    }
    float* out = reinterpret_cast<float*>(&sum);
    _mm_storeu_ps(out, q0);
    _mm_storeu_ps(out + 4, q1);
    _mm_storeu_ps(out + 8, q2);
    return out;
}

void place_four(const model::Point* points, const std::vector<pose::Affine>& skins, const Frame& frame,
    std::array<pose::Affine, 4>& blended, PlacedFour& out)
{
    // Each lane's matrix, rows and translation as twelve floats, turned into twelve columns of lanes.
    __m128 m[12];
    {
        std::array<const float*, 4> at;
        for (size_t k = 0; k < 4; ++k)
            at[k] = blend_quads(points[k], skins, blended[k]);
        for (size_t q = 0; q < 3; ++q) {
            __m128 r0 = _mm_loadu_ps(at[0] + 4 * q), r1 = _mm_loadu_ps(at[1] + 4 * q);
            __m128 r2 = _mm_loadu_ps(at[2] + 4 * q), r3 = _mm_loadu_ps(at[3] + 4 * q);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            // Counting in floats, 0-8 are the three rows and 9-11 the translation, so m[9] to
            // m[11] are added after the rows are applied.
            m[4 * q] = r0, m[4 * q + 1] = r1, m[4 * q + 2] = r2, m[4 * q + 3] = r3;
        }
    }
    // Position and normal; the fourth column of each is whatever follows them in the point.
    __m128 px = _mm_loadu_ps(&points[0].position.x), py = _mm_loadu_ps(&points[1].position.x);
    __m128 pz = _mm_loadu_ps(&points[2].position.x), p3 = _mm_loadu_ps(&points[3].position.x);
    _MM_TRANSPOSE4_PS(px, py, pz, p3);
    __m128 nx = _mm_loadu_ps(&points[0].normal.x), ny = _mm_loadu_ps(&points[1].normal.x);
    __m128 nz = _mm_loadu_ps(&points[2].normal.x), n3 = _mm_loadu_ps(&points[3].normal.x);
    _MM_TRANSPOSE4_PS(nx, ny, nz, n3);

    // The skinned position: the linear part's rows dotted with the point, then the translation.
    const __m128 sx = _mm_add_ps(dot_lanes(m[0], m[1], m[2], px, py, pz), m[9]);
    const __m128 sy = _mm_add_ps(dot_lanes(m[3], m[4], m[5], px, py, pz), m[10]);
    const __m128 sz = _mm_add_ps(dot_lanes(m[6], m[7], m[8], px, py, pz), m[11]);

    const Projector& camera = frame.projector;
    const pose::Mat3& turn = camera.turn;
    const __m128 qx = _mm_sub_ps(sx, _mm_set1_ps(camera.target.x));
    const __m128 qy = _mm_sub_ps(sy, _mm_set1_ps(camera.target.y));
    const __m128 qz = _mm_sub_ps(sz, _mm_set1_ps(camera.target.z));
    auto turned = [&](const Vec3& row) {
        return dot_lanes(_mm_set1_ps(row.x), _mm_set1_ps(row.y), _mm_set1_ps(row.z), qx, qy, qz);
    };
    const __m128 rx = turned(turn.rows[0]), ry = turned(turn.rows[1]), rz = turned(turn.rows[2]);
    const __m128 depth = _mm_sub_ps(_mm_set1_ps(CAMERA_DISTANCE), rz);
    out.visible = _mm_movemask_ps(_mm_cmpge_ps(depth, _mm_set1_ps(0.2f)));
    // Returns with the arrays holding an earlier group's values, so a caller must look at
    // `visible` first, and at its bits before using a lane.
    if (out.visible == 0)
        return;
    const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), depth);
    const __m128 scale = _mm_mul_ps(_mm_set1_ps(camera.focal), inverse);
    _mm_store_ps(out.x, _mm_add_ps(_mm_set1_ps(camera.centre.x), _mm_mul_ps(rx, scale)));
    _mm_store_ps(out.y, _mm_sub_ps(_mm_set1_ps(camera.centre.y), _mm_mul_ps(ry, scale)));
    // std::clamp's own comparisons: below the least gives the least, above the most the most.
    const __m128 factor = _mm_mul_ps(_mm_set1_ps(CAMERA_DISTANCE), inverse);
    _mm_store_ps(out.size, _mm_min_ps(_mm_set1_ps(1.4f), _mm_max_ps(_mm_set1_ps(0.7f), factor)));
    _mm_store_ps(out.height, sy);

    // The normal by the linear part, then unit length unless its inverse length is not finite and positive.
    __m128 wx = dot_lanes(m[0], m[1], m[2], nx, ny, nz);
    __m128 wy = dot_lanes(m[3], m[4], m[5], nx, ny, nz);
    __m128 wz = dot_lanes(m[6], m[7], m[8], nx, ny, nz);
    // A zero normal gives an infinite inverse here; the mask below turns that lane to zero and its
    // rim to 1, as place_one does with its zero fallback.
    const __m128 unit = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(dot_lanes(wx, wy, wz, wx, wy, wz)));
    const __m128 usable = _mm_and_ps(_mm_cmpgt_ps(unit, _mm_setzero_ps()),
        _mm_cmplt_ps(unit, _mm_set1_ps(std::numeric_limits<float>::infinity())));
    wx = _mm_and_ps(_mm_mul_ps(wx, unit), usable);
    wy = _mm_and_ps(_mm_mul_ps(wy, unit), usable);
    wz = _mm_and_ps(_mm_mul_ps(wz, unit), usable);
    const Vec3 v = frame.forward;
    const __m128 along = dot_lanes(wx, wy, wz, _mm_set1_ps(v.x), _mm_set1_ps(v.y), _mm_set1_ps(v.z));
    // std::min(|along|, 1): 1 only when 1 is less.
    const __m128 facing = _mm_min_ps(_mm_set1_ps(1.0f), _mm_andnot_ps(_mm_set1_ps(-0.0f), along));
    const __m128 away = _mm_sub_ps(_mm_set1_ps(1.0f), facing);
    _mm_store_ps(out.rim, _mm_mul_ps(_mm_mul_ps(away, away), _mm_sqrt_ps(_mm_sqrt_ps(away))));
}
#endif

#if defined(__x86_64__)
// Eight points at a time: `place_four`'s operations on twice the lanes, points 0-3 in the low half.
struct PlacedEight {
    alignas(32) float x[8];
    alignas(32) float y[8];
    alignas(32) float size[8];
    alignas(32) float height[8];
    alignas(32) float rim[8];
    int visible = 0;
};

// The camera's numbers in every lane, made once a layer: each would be a broadcast per group else.
struct CameraLanes {
    __m256 target[3];
    __m256 turn[3][3];
    __m256 distance, nearest, focal, centre_x, centre_y, least, most, forward[3];

    COMPANION_WIDE explicit CameraLanes(const Frame& frame)
    {
        const Projector& camera = frame.projector;
        const Vec3 at = camera.target, v = frame.forward;
        target[0] = _mm256_set1_ps(at.x), target[1] = _mm256_set1_ps(at.y), target[2] = _mm256_set1_ps(at.z);
        for (size_t k = 0; k < 3; ++k) {
            const Vec3& row = camera.turn.rows[k];
            turn[k][0] = _mm256_set1_ps(row.x), turn[k][1] = _mm256_set1_ps(row.y);
            turn[k][2] = _mm256_set1_ps(row.z);
        }
        distance = _mm256_set1_ps(CAMERA_DISTANCE), nearest = _mm256_set1_ps(0.2f);
        focal = _mm256_set1_ps(camera.focal);
        centre_x = _mm256_set1_ps(camera.centre.x), centre_y = _mm256_set1_ps(camera.centre.y);
        least = _mm256_set1_ps(0.7f), most = _mm256_set1_ps(1.4f);
        forward[0] = _mm256_set1_ps(v.x), forward[1] = _mm256_set1_ps(v.y), forward[2] = _mm256_set1_ps(v.z);
    }
};

// The caller owns `blended`, one matrix a lane, since a lane's pointer may refer into it until the
// columns are built.
COMPANION_WIDE void place_eight(const model::Point* points, const std::vector<pose::Affine>& skins,
    const CameraLanes& camera, std::array<pose::Affine, 8>& blended, PlacedEight& out)
{
    __m256 m[12];
    std::array<const float*, 8> at;
    // Unrolled: a few instructions a lane, and a loop's own counting would cost as much.
#pragma GCC unroll 8
    for (size_t k = 0; k < 8; ++k)
        at[k] = blend_quads(points[k], skins, blended[k]);
#pragma GCC unroll 3
    for (size_t q = 0; q < 3; ++q)
        columns_wide(at, 4 * q, m + 4 * q);
    __m256 p[4], n[4];
    std::array<const float*, 8> from;
#pragma GCC unroll 8
    for (size_t k = 0; k < 8; ++k)
        from[k] = &points[k].position.x;
    columns_wide(from, 0, p);
#pragma GCC unroll 8
    for (size_t k = 0; k < 8; ++k)
        from[k] = &points[k].normal.x;
    columns_wide(from, 0, n);
    const __m256 px = p[0], py = p[1], pz = p[2], nx = n[0], ny = n[1], nz = n[2];

    const __m256 sx = _mm256_add_ps(dot_wide(m[0], m[1], m[2], px, py, pz), m[9]);
    const __m256 sy = _mm256_add_ps(dot_wide(m[3], m[4], m[5], px, py, pz), m[10]);
    const __m256 sz = _mm256_add_ps(dot_wide(m[6], m[7], m[8], px, py, pz), m[11]);

    const __m256 qx = _mm256_sub_ps(sx, camera.target[0]);
    const __m256 qy = _mm256_sub_ps(sy, camera.target[1]);
    const __m256 qz = _mm256_sub_ps(sz, camera.target[2]);
    __m256 turned[3];
#pragma GCC unroll 3
    for (size_t k = 0; k < 3; ++k)
        turned[k] = dot_wide(camera.turn[k][0], camera.turn[k][1], camera.turn[k][2], qx, qy, qz);
    const __m256 rx = turned[0], ry = turned[1], rz = turned[2];
    const __m256 depth = _mm256_sub_ps(camera.distance, rz);
    out.visible = _mm256_movemask_ps(_mm256_cmp_ps(depth, camera.nearest, _CMP_GE_OQ));
    if (out.visible == 0)
        return;
    const __m256 inverse = _mm256_div_ps(_mm256_set1_ps(1.0f), depth);
    const __m256 scale = _mm256_mul_ps(camera.focal, inverse);
    _mm256_store_ps(out.x, _mm256_add_ps(camera.centre_x, _mm256_mul_ps(rx, scale)));
    _mm256_store_ps(out.y, _mm256_sub_ps(camera.centre_y, _mm256_mul_ps(ry, scale)));
    const __m256 factor = _mm256_mul_ps(camera.distance, inverse);
    _mm256_store_ps(out.size, _mm256_min_ps(camera.most, _mm256_max_ps(camera.least, factor)));
    _mm256_store_ps(out.height, sy);

    __m256 wx = dot_wide(m[0], m[1], m[2], nx, ny, nz);
    __m256 wy = dot_wide(m[3], m[4], m[5], nx, ny, nz);
    __m256 wz = dot_wide(m[6], m[7], m[8], nx, ny, nz);
    const __m256 unit = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_sqrt_ps(dot_wide(wx, wy, wz, wx, wy, wz)));
    // Ordered comparisons with NaN are false, so a NaN length is masked to zero as well.
    const __m256 usable = _mm256_and_ps(_mm256_cmp_ps(unit, _mm256_setzero_ps(), _CMP_GT_OQ),
        _mm256_cmp_ps(unit, _mm256_set1_ps(std::numeric_limits<float>::infinity()), _CMP_LT_OQ));
    wx = _mm256_and_ps(_mm256_mul_ps(wx, unit), usable);
    wy = _mm256_and_ps(_mm256_mul_ps(wy, unit), usable);
    wz = _mm256_and_ps(_mm256_mul_ps(wz, unit), usable);
    const __m256 along = dot_wide(wx, wy, wz, camera.forward[0], camera.forward[1], camera.forward[2]);
    const __m256 facing = _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_andnot_ps(_mm256_set1_ps(-0.0f), along));
    const __m256 away = _mm256_sub_ps(_mm256_set1_ps(1.0f), facing);
    _mm256_store_ps(out.rim, _mm256_mul_ps(_mm256_mul_ps(away, away), _mm256_sqrt_ps(_mm256_sqrt_ps(away))));
}

// The layer's points from `i` on, eight at a time, as the four-lane loop takes them; where it stopped.
template <class Shade>
COMPANION_WIDE uint32_t draw_eights(DrawList& list, const Frame& frame, const model::Point* points,
    uint32_t i, uint32_t last, float widest, const LayerStyle& style, uint32_t base_colour,
    const neural::Pulses* pulses, bool skin, Shade& shade)
{
    std::array<pose::Affine, 8> blended;
    PlacedEight eight;
    const CameraLanes camera(frame);
    alignas(32) float diameters[8];
    alignas(32) uint32_t alphas[8];
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 sized = _mm256_set1_ps(frame.s * style.size);
    for (; i + 8 <= last; i += 8) {
        place_eight(points + i, list.skins, camera, blended, eight);
        if (eight.visible == 0)
            continue;
        const __m256 x = _mm256_load_ps(eight.x), y = _mm256_load_ps(eight.y);
        const __m256 factor = _mm256_load_ps(eight.size), rim = _mm256_load_ps(eight.rim);
        // Two sets of lanes: `kept` will get a plain dot worked out here, `own` goes through
        // `shade` for a pulse or the scan. Taking `own` out of `kept` further down lets the
        // opacity test drop plain lanes without touching the others.
        int kept = eight.visible;
        if (frame.clip) {
            const Clip& clip = *frame.clip;
            // The widest radius this layer can have at the lane's distance, plus the clip's slack;
            // a dot touching the edge counts as inside.
            const __m256 reach
                = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(widest), factor), _mm256_set1_ps(clip.slack));
            const __m256 inside = _mm256_and_ps(
                _mm256_and_ps(_mm256_cmp_ps(_mm256_add_ps(x, reach), _mm256_set1_ps(clip.min.x), _CMP_GE_OQ),
                    _mm256_cmp_ps(_mm256_sub_ps(x, reach), _mm256_set1_ps(clip.max.x), _CMP_LE_OQ)),
                _mm256_and_ps(_mm256_cmp_ps(_mm256_add_ps(y, reach), _mm256_set1_ps(clip.min.y), _CMP_GE_OQ),
                    _mm256_cmp_ps(_mm256_sub_ps(y, reach), _mm256_set1_ps(clip.max.y), _CMP_LE_OQ)));
            kept &= _mm256_movemask_ps(inside);
        }
        int own = 0;
        if (pulses && kept) {
            const model::Point* p = points + i;
            // Keys are millimetres and pulse positions model units, as in pulse_at.
            const __m256 distance
                = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_set_epi32(p[7].key, p[6].key, p[5].key, p[4].key,
                                    p[3].key, p[2].key, p[1].key, p[0].key)),
                    _mm256_set1_ps(1000.0f));
            const __m256i channels = _mm256_set_epi32(int(p[7].channels), int(p[6].channels),
                int(p[5].channels), int(p[4].channels), int(p[3].channels), int(p[2].channels),
                int(p[1].channels), int(p[0].channels));
            // Gathers lanes within reach of some pulse. This only chooses the path; the strength
            // and the strongest pulse are worked out by `shade`.
            __m256 near = _mm256_setzero_ps();
            for (const neural::Pulse& pulse : pulses->list) {
                const __m256 d = _mm256_div_ps(
                    _mm256_sub_ps(distance, _mm256_set1_ps(pulse.pos)), _mm256_set1_ps(pulse.size));
                __m256 reaches = _mm256_cmp_ps(
                    _mm256_andnot_ps(_mm256_set1_ps(-0.0f), d), _mm256_set1_ps(2.5f), _CMP_LE_OQ);
                if (pulse.mask != 0) {
                    // A lane that shares no channel with the mask is out of this pulse's reach
                    // however close it lies.
                    const __m256i missed
                        = _mm256_cmpeq_epi32(_mm256_and_si256(channels, _mm256_set1_epi32(int(pulse.mask))),
                            _mm256_setzero_si256());
                    reaches = _mm256_andnot_ps(_mm256_castsi256_ps(missed), reaches);
                }
                near = _mm256_or_ps(near, reaches);
            }
            own = kept & _mm256_movemask_ps(near);
        }
        __m256 alpha
            = _mm256_add_ps(_mm256_set1_ps(style.base), _mm256_mul_ps(_mm256_set1_ps(style.rim), rim));
        if (skin) {
            alpha = _mm256_add_ps(alpha, _mm256_mul_ps(_mm256_set1_ps(0.35f * frame.look.flash), rim));
            if (frame.look.scan) {
                const __m256 off
                    = _mm256_sub_ps(_mm256_load_ps(eight.height), _mm256_set1_ps(*frame.look.scan));
                const __m256 d
                    = _mm256_div_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), off), _mm256_set1_ps(0.035f));
                // Assigned rather than merged: `pulses` is null for the skin, so `own` was still
                // 0. The divisor 0.035 is the band's half-height, the same as in `shade`.
                own = kept & _mm256_movemask_ps(_mm256_cmp_ps(d, one, _CMP_LT_OQ));
            }
        }
        kept &= ~own;
        const __m256 opacity = _mm256_min_ps(one, _mm256_mul_ps(_mm256_set1_ps(frame.g), alpha));
        // Under 0.045 a dot is dropped; the faintest kept one has an alpha byte of 11, from 0.045
        // × 255 = 11.475.
        kept &= _mm256_movemask_ps(_mm256_cmp_ps(opacity, _mm256_set1_ps(0.045f), _CMP_NLT_UQ));
        const __m256 v = _mm256_mul_ps(
            _mm256_min_ps(one, _mm256_max_ps(_mm256_setzero_ps(), opacity)), _mm256_set1_ps(255.0f));
        const __m256 whole = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(v));
        const __m256 up = _mm256_cmp_ps(_mm256_sub_ps(v, whole), _mm256_set1_ps(0.5f), _CMP_GE_OQ);
        const __m256 rounded = _mm256_add_ps(whole, _mm256_and_ps(up, one));
        _mm256_store_si256(reinterpret_cast<__m256i*>(alphas), _mm256_cvttps_epi32(rounded));
        _mm256_store_ps(diameters, _mm256_mul_ps(sized, factor));
        // Clearing the lowest set bit each round visits the lanes in point order, which keeps the
        // dots in the same order as the scalar loop's.
        for (unsigned lanes = unsigned(kept | own); lanes != 0; lanes &= lanes - 1) {
            const int lane = std::countr_zero(lanes);
            if (own & (1 << lane))
                shade(points[i + lane],
                    { { { eight.x[lane], eight.y[lane] }, eight.size[lane] }, eight.height[lane],
                        eight.rim[lane] });
            else
                list.dots.push_back(
                    { { eight.x[lane], eight.y[lane] }, diameters[lane], (base_colour << 8) | alphas[lane] });
        }
    }
    // Fewer than eight points are left for the narrower loops.
    return i;
}
#endif

// Draws one layer's sample points as dots. Three loops share the work in turn: groups of eight
// where the processor has them, then groups of four, then single points, each going on from the
// index the last one reached. `shade` holds the complete rule for a point; the wide loops repeat
// its plain case and hand it the rest.
void draw_layer(DrawList& list, const Frame& frame, LayerKind kind)
{
    const Scene& scene = frame.scene;
    const size_t layer = size_t(kind);
    const LayerStyle& style = LAYER_STYLES[layer];
    auto [begin, end] = scene.model.layers[layer];
    // The budget takes points from the front of the layer's range: a range from 1000 to 4000 with
    // a budget of 600 stops at 1600.
    uint32_t last = std::min(end, begin + frame.detail.budgets[layer]);
    const uint32_t base_colour = kind == LayerKind::Skin ? frame.skin_colour : style.colour;
    // The largest radius a dot of the layer takes per unit of the projection's size factor: a pulse
    // grows its points by at most its intensity.
    float widest = 0.5f * frame.s * style.size;
    // Without this growth the clip test would cut a lit dot whose centre lies outside but whose
    // enlarged edge reaches in. A nerve pulse of intensity 1 doubles the radius, a vessel pulse
    // adds half.
    if (kind == LayerKind::Nerves)
        widest *= 1 + brightest(scene.nerve_pulses);
    else if (kind == LayerKind::Vessels)
        widest *= 1 + 0.5f * brightest(scene.heart_pulses);

    auto shade = [&](const model::Point& point, const Placed& placed) {
        const Projected& projected = placed.projected;
        // The clip comes first, so a point outside costs no pulse search or colour blend.
        if (frame.clip) {
            const Clip& clip = *frame.clip;
            const float reach = widest * projected.size + clip.slack;
            const Point2 at = projected.point;
            if (!(at.x + reach >= clip.min.x && at.x - reach <= clip.max.x && at.y + reach >= clip.min.y
                    && at.y - reach <= clip.max.y))
                return;
        }
        const float rim = placed.rim;
        float alpha = style.base + style.rim * rim;
        uint32_t colour = base_colour;
        float boost = 1;
        if (kind == LayerKind::Nerves || kind == LayerKind::Vessels) {
            bool nerves = kind == LayerKind::Nerves;
            auto [p, pulse_colour] = pulse_at(point, nerves ? scene.nerve_pulses : scene.heart_pulses);
            // Weaker glows are ignored; 0.02 is also where Pulses::advance drops a pulse.
            if (p > 0.02f) {
                if (nerves) {
                    colour = lerp_colour(colour, pulse_colour, std::min(p, 1.0f));
                    alpha += 0.9f * p;
                    boost = 1 + p;
                } else {
                    // Vessel pulses tint, brighten and grow less than nerve pulses: at p 1 the dot
                    // keeps 30 % of its own colour and grows by half.
                    colour = lerp_colour(colour, pulse_colour, std::min(0.7f * p, 1.0f));
                    alpha += 0.6f * p;
                    boost = 1 + 0.5f * p;
                }
            }
        } else if (kind == LayerKind::Skin) {
            alpha += 0.35f * frame.look.flash * rim;
            if (frame.look.scan) {
                float d = std::fabs(placed.height - *frame.look.scan) / 0.035f;
                // At the scan height the dot is half white and gains 0.55 opacity; halfway to the
                // band's edge, a quarter white and 0.275. At the edge the gain is 0, so the band
                // has no hard border.
                if (d < 1) {
                    colour = lerp_colour(frame.skin_colour, palette::WHITE, clamp01((1 - d) * 0.5f));
                    alpha += 0.55f * (1 - d);
                }
            }
        }
        float opacity = std::min(frame.g * alpha, 1.0f);
        // At full glow, without flash and outside the scan band, skin needs a rim of 0.05, so only
        // points with a facing below about 0.74 are drawn and the middle of the figure stays open.
        if (opacity < 0.045f)
            return;
        list.dots.push_back(
            { projected.point, frame.s * style.size * projected.size * boost, with_alpha(colour, opacity) });
    };

    const model::Point* points = scene.model.points.data();
    uint32_t i = begin;
#if defined(__SSE2__)
    // A pulse near a point of a lit path, and the skin's scan band, are that point's own: such points
    // take `shade`. The others, as far as each pulse is (more than 2.5 of its sizes), are lit plainly.
    const neural::Pulses* pulses = kind == LayerKind::Nerves ? &scene.nerve_pulses
        : kind == LayerKind::Vessels                         ? &scene.heart_pulses
                                                             : nullptr;
    // An empty list is treated as no pulses, which spares the search for each group.
    if (pulses && pulses->list.empty())
        pulses = nullptr;
    const bool skin = kind == LayerKind::Skin;
#if defined(__x86_64__)
    if (shortcuts && eight_lanes())
        i = draw_eights(list, frame, points, i, last, widest, style, base_colour, pulses, skin, shade);
#endif
    // After the eight-lane loop at most one group of four is left; without it, this loop takes
    // nearly the whole layer. Its steps match those of draw_eights and must change with them.
    if (shortcuts) {
        std::array<pose::Affine, 4> blended;
        PlacedFour four;
        alignas(16) float diameters[4];
        alignas(16) uint32_t alphas[4];
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 sized = _mm_set1_ps(frame.s * style.size);
        for (; i + 4 <= last; i += 4) {
            place_four(points + i, list.skins, frame, blended, four);
            if (four.visible == 0)
                continue;
            const __m128 x = _mm_load_ps(four.x), y = _mm_load_ps(four.y);
            const __m128 factor = _mm_load_ps(four.size), rim = _mm_load_ps(four.rim);
            int kept = four.visible;
            if (frame.clip) {
                const Clip& clip = *frame.clip;
                const __m128 reach
                    = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(widest), factor), _mm_set1_ps(clip.slack));
                const __m128 inside
                    = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(_mm_add_ps(x, reach), _mm_set1_ps(clip.min.x)),
                                     _mm_cmple_ps(_mm_sub_ps(x, reach), _mm_set1_ps(clip.max.x))),
                        _mm_and_ps(_mm_cmpge_ps(_mm_add_ps(y, reach), _mm_set1_ps(clip.min.y)),
                            _mm_cmple_ps(_mm_sub_ps(y, reach), _mm_set1_ps(clip.max.y))));
                kept &= _mm_movemask_ps(inside);
            }
            int own = 0;
            if (pulses && kept) {
                const model::Point* p = points + i;
                const __m128 distance
                    = _mm_div_ps(_mm_cvtepi32_ps(_mm_set_epi32(p[3].key, p[2].key, p[1].key, p[0].key)),
                        _mm_set1_ps(1000.0f));
                const __m128i channels = _mm_set_epi32(
                    int(p[3].channels), int(p[2].channels), int(p[1].channels), int(p[0].channels));
                __m128 near = _mm_setzero_ps();
                for (const neural::Pulse& pulse : pulses->list) {
                    const __m128 d
                        = _mm_div_ps(_mm_sub_ps(distance, _mm_set1_ps(pulse.pos)), _mm_set1_ps(pulse.size));
                    __m128 reaches = _mm_cmple_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), d), _mm_set1_ps(2.5f));
                    if (pulse.mask != 0) {
                        const __m128i missed = _mm_cmpeq_epi32(
                            _mm_and_si128(channels, _mm_set1_epi32(int(pulse.mask))), _mm_setzero_si128());
                        reaches = _mm_andnot_ps(_mm_castsi128_ps(missed), reaches);
                    }
                    near = _mm_or_ps(near, reaches);
                }
                // Masked by `kept`, so a clipped or hidden lane does not reach `shade`.
                own = kept & _mm_movemask_ps(near);
            }
            __m128 alpha = _mm_add_ps(_mm_set1_ps(style.base), _mm_mul_ps(_mm_set1_ps(style.rim), rim));
            if (skin) {
                alpha = _mm_add_ps(alpha, _mm_mul_ps(_mm_set1_ps(0.35f * frame.look.flash), rim));
                if (frame.look.scan) {
                    const __m128 off = _mm_sub_ps(_mm_load_ps(four.height), _mm_set1_ps(*frame.look.scan));
                    const __m128 d = _mm_div_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), off), _mm_set1_ps(0.035f));
                    own = kept & _mm_movemask_ps(_mm_cmplt_ps(d, one));
                }
            }
            kept &= ~own;
            // std::min(g·a, 1), kept unless below the least; its byte as with_alpha rounds it.
            const __m128 opacity = _mm_min_ps(one, _mm_mul_ps(_mm_set1_ps(frame.g), alpha));
            kept &= _mm_movemask_ps(_mm_cmpnlt_ps(opacity, _mm_set1_ps(0.045f)));
            const __m128 v
                = _mm_mul_ps(_mm_min_ps(one, _mm_max_ps(_mm_setzero_ps(), opacity)), _mm_set1_ps(255.0f));
            const __m128 whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
            const __m128 up = _mm_cmpge_ps(_mm_sub_ps(v, whole), _mm_set1_ps(0.5f));
            const __m128 rounded = _mm_add_ps(whole, _mm_and_ps(up, one));
            _mm_store_si128(reinterpret_cast<__m128i*>(alphas), _mm_cvttps_epi32(rounded));
            _mm_store_ps(diameters, _mm_mul_ps(sized, factor));
            // The lanes that add a dot, in order.
            for (unsigned lanes = unsigned(kept | own); lanes != 0; lanes &= lanes - 1) {
                const int lane = std::countr_zero(lanes);
                if (own & (1 << lane))
                    shade(points[i + lane],
                        { { { four.x[lane], four.y[lane] }, four.size[lane] }, four.height[lane],
                            four.rim[lane] });
                else
                    list.dots.push_back({ { four.x[lane], four.y[lane] }, diameters[lane],
                        (base_colour << 8) | alphas[lane] });
            }
        }
    }
#endif
    // Takes the last points, three at most, or the whole layer when shortcuts are off or SSE2 is
    // absent.
    for (; i < last; ++i) {
        Placed placed;
        if (place_one(points[i], list.skins, frame, placed))
            shade(points[i], placed);
    }
}

bool contains(std::string_view name, std::string_view part)
{
    return name.find(part) != std::string_view::npos;
}

} // namespace

void use_shortcuts(bool on)
{
    shortcuts = on;
}

bool shortcuts_used()
{
    return shortcuts;
}

// Asked of the processor once, on the first call; the use of the COMPANION_WIDE functions hangs on
// this answer.
bool eight_lanes()
{
#if defined(__x86_64__)
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
#else
    return false;
#endif
}

// Yaw is applied first, then pitch. Yaw is negated because the world turns against the camera's
// orbit: yaw 90 looks from the +x side. The focal length makes `span` model units fill the height
// at the target: 600 high with a span of 2 gives 300 a unit. The span is a divisor, so project and
// build ask usable() before making one.
Projector::Projector(const Framing& framing)
    : rotation(pose::axis_angle({ 1, 0, 0 }, framing.pitch * 0.017453292f)
        * pose::axis_angle({ 0, 1, 0 }, -framing.yaw * 0.017453292f))
    , turn(pose::matrix(rotation))
    , centre { framing.origin.x + framing.size.x / 2, framing.origin.y + framing.size.y / 2 }
    , target(framing.target)
    , focal(framing.size.y / framing.span * CAMERA_DISTANCE)
{
}

std::optional<Projected> Projector::project(Vec3 p) const
{
    return project_with(*this, p);
}

// Builds a whole projector for one point; for many points of one framing, keep a Projector.
std::optional<Projected> project(const Framing& framing, Vec3 point)
{
    if (!framing.usable())
        return std::nullopt;
    return Projector(framing).project(point);
}

RenderCache::RenderCache(const model::AvatarModel& model, const pose::Rig& rig)
{
    auto skipped = [](std::string_view name) {
        return contains(name, "Eye") || contains(name, "PortCable") || contains(name, "Twist");
    };
    for (uint32_t i = 0; i < model.bones.size(); ++i) {
        const auto& bone = model.bones[i];
        if (!bone.parent)
            continue;
        std::string_view name = bone.name;
        // A bone is left out with its direct children: the line runs from parent to bone, so a
        // skipped parent would still show as its start.
        if (skipped(name) || skipped(model.bones[*bone.parent].name))
            continue;
        // A finger's name has `Hand` inside it, as LeftHandIndex1, while the hand's own name ends
        // with it.
        segments.push_back({ *bone.parent, i, contains(name, "Hand") && !name.ends_with("Hand") });
    }
    key_joints = { rig.hips_bone, rig.spine1_bone, rig.neck_bone, rig.head_bone, rig.arm_bones[0],
        rig.forearm_bones[0], rig.hand_bones[0], rig.upleg_bones[0], rig.leg_bones[0], rig.foot_bones[0],
        rig.arm_bones[1], rig.forearm_bones[1], rig.hand_bones[1], rig.upleg_bones[1], rig.leg_bones[1],
        rig.foot_bones[1] };
    for (const auto& neuron : model.neurons)
        neuron_regions.push_back(neural::region_of(neuron.region));
    // The curves are sampled once in the head's rest space, where neither ends nor control points
    // move; a frame then only multiplies the points by a matrix.
    for (const auto& axon : model.axons) {
        Vec3 a = model.neurons[axon.ends[0]].position;
        Vec3 b = model.neurons[axon.ends[1]].position;
        std::array<Vec3, 5>& points = axon_points.emplace_back();
        for (size_t i = 0; i < AXON_STEPS.size(); ++i)
            points[i] = bezier(a, axon.c1, axon.c2, b, AXON_STEPS[i]);
    }
    // Lists the axons of each neuron in one flat array. Counts go one slot late, so the running
    // sum turns them into start offsets: axons 0-1 and 1-2 over three neurons give counts 0, 1, 2,
    // 1 and offsets 0, 1, 3, 4, and neuron 1 owns entries 1 and 2.
    axons_from.assign(model.neurons.size() + 1, 0);
    for (const auto& axon : model.axons)
        for (uint32_t end : axon.ends)
            axons_from[end + 1] += 1;
    for (size_t i = 1; i < axons_from.size(); ++i)
        axons_from[i] += axons_from[i - 1];
    neuron_axons.resize(axons_from.back());
    // A copy serves as write positions, since axons_from itself must keep the starts. Axons are
    // placed in rising number, so each neuron's list is sorted.
    std::vector<uint32_t> filled(axons_from.begin(), axons_from.end() - 1);
    for (uint32_t k = 0; k < model.axons.size(); ++k)
        for (uint32_t end : model.axons[k].ends)
            neuron_axons[filled[end]++] = k;
    head = rig.head_bone;
}

Detail Detail::a()
{
    return { { 1100, 200, 300, 500, 900, 600, 2400 }, 1, 520, 240, 1.0f, true, true, true };
}

// Budgets stand in LayerKind order; the 0 for organs makes build skip that layer.
Detail Detail::b()
{
    return { { 600, 0, 200, 300, 800, 200, 1300 }, 2, 160, 90, 1.3f, true, false, true };
}

void DrawList::clear()
{
    // Only the drawn lists are emptied; the scratch buffers are resized or cleared where they are
    // filled, and the vectors keep their memory for the next frame.
    cold_axons.clear();
    hot_axons.clear();
    bones.clear();
    halos.clear();
    dots.clear();
    joint_marks.clear();
}

bool DrawList::operator==(const DrawList& other) const
{
    // Scratch buffers are left out, so two lists are equal when they would draw the same.
    return cold_axons == other.cold_axons && hot_axons == other.hot_axons && bones == other.bones
        && halos == other.halos && dots == other.dots && joint_marks == other.joint_marks;
}

void build(DrawList& list, const Scene& scene, const Framing& framing, const Detail& detail, const Look& look,
    const std::optional<Clip>& clip)
{
    // Cleared before the framing is tested, so an unusable framing yields an empty list, not the
    // previous picture.
    list.clear();
    if (!framing.usable())
        return;
    Projector projector(framing);
    // The accent is mixed in first, so a full flash covers it entirely.
    uint32_t skin = lerp_colour(SKIN, look.accent, 0.35f);
    skin = lerp_colour(skin, SKIN_FLASH, clamp01(look.flash));
    // The forward vector is the camera's axis turned back into the world, pointing from the target
    // toward the camera. The size scale is 1 at 300 screen units per model unit, for example 600
    // high over a span of 2, and is held between 0.55 and 1.9 before the detail's own scale.
    Frame frame { scene, detail, look, projector,
        pose::rotate(pose::conjugate(projector.rotation), { 0, 0, 1 }),
        std::clamp(framing.size.y / framing.span / 300.0f, 0.55f, 1.9f) * detail.scale, clamp01(look.glow),
        skin, clip };
    // Must come before the layers and the brain, which read list.skins.
    scene.pose.skins_into(scene.rig, list.skins);

    const auto& positions = scene.pose.positions;
    for (const Segment& segment : scene.cache.segments) {
        if (segment.finger && !detail.fingers)
            continue;
        auto a = projector.project(positions[segment.parent]);
        auto b = projector.project(positions[segment.bone]);
        // A segment with one end too near the camera is dropped whole, unlike an axon, which loses
        // only that point.
        if (a && b)
            list.bones.push_back({ a->point, b->point });
    }

    // Layers go in LayerKind order and their dots share one list, so the order here is the order
    // of the dots. The neurons follow the brain's own points, and they are drawn even when that
    // layer's budget is 0.
    for (size_t layer = 0; layer < model::LAYER_COUNT; ++layer) {
        if (detail.budgets[layer] > 0)
            draw_layer(list, frame, LayerKind(layer));
        if (LayerKind(layer) == LayerKind::Brain && detail.neurons)
            draw_brain(list, frame);
    }

    if (detail.joints)
        for (uint32_t joint : scene.cache.key_joints)
            if (auto projected = projector.project(positions[joint]))
                list.joint_marks.push_back({ projected->point, 6.4f * frame.s * projected->size,
                    with_alpha(JOINT_MARK, 0.7f * frame.g) });
}

} // namespace avatar::render
