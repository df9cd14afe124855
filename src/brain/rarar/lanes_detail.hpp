// Camera rotations eight points at a time, for the projections a turning camera runs every frame: the
// arithmetic of `camera::CameraProjector::rotate` in the same order, so every float comes out the same.
#pragma once

#include "brain/camera/camera.hpp"

#include <immintrin.h>

namespace rarar::detail {

/// Whether points are projected eight at a time: the processor has the lanes and no test turned them off
/// (`surface::use_wide_projection`).
bool wide_lanes();

#define ORVILAN_LANES __attribute__((target("avx2"), always_inline)) inline

/// A rotation's terms, eight lanes wide.
struct Turn {
    __m256 s, u, ax, ay, az, two;
};

/// point × s + axis × (dot(point, axis) × 2) + cross(axis, point) × (w × 2), as `CameraProjector::rotate`.
ORVILAN_LANES void rotate_eight(
    const Turn& r, __m256 px, __m256 py, __m256 pz, __m256& tx, __m256& ty, __m256& tz)
{
    __m256 t = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(px, r.ax), _mm256_mul_ps(py, r.ay)),
                                 _mm256_mul_ps(pz, r.az)),
        r.two);
    tx = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(px, r.s), _mm256_mul_ps(r.ax, t)),
        _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(r.ay, pz), _mm256_mul_ps(r.az, py)), r.u));
    ty = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(py, r.s), _mm256_mul_ps(r.ay, t)),
        _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(r.az, px), _mm256_mul_ps(r.ax, pz)), r.u));
    tz = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(pz, r.s), _mm256_mul_ps(r.az, t)),
        _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(r.ax, py), _mm256_mul_ps(r.ay, px)), r.u));
}

/// The terms `rotate` works out for every point.
ORVILAN_LANES Turn turn_of(const camera::CameraProjector& projector)
{
    const float rx = projector.rotation.x, ry = projector.rotation.y, rz = projector.rotation.z,
                w = projector.rotation.w;
    return { _mm256_set1_ps(w * w - (rx * rx + ry * ry + rz * rz)), _mm256_set1_ps(w * 2.0f),
        _mm256_set1_ps(rx), _mm256_set1_ps(ry), _mm256_set1_ps(rz), _mm256_set1_ps(2.0f) };
}

/// A camera's projection onto the window, eight lanes wide: `CameraProjector::project` placed at an origin.
struct Projection {
    Turn turn;
    __m256 distance, near, focal, half_w, half_h, ox, oy;
};

ORVILAN_LANES Projection projection_of(
    const camera::CameraProjector& projector, float origin_x, float origin_y)
{
    return { turn_of(projector), _mm256_set1_ps(projector.distance), _mm256_set1_ps(camera::NEAR_LIMIT),
        _mm256_set1_ps(projector.focal), _mm256_set1_ps(projector.viewport.width / 2.0f),
        _mm256_set1_ps(projector.viewport.height / 2.0f), _mm256_set1_ps(origin_x),
        _mm256_set1_ps(origin_y) };
}

/// Where eight points land: window position, depth, and the lanes that show (finite and in front; a NaN
/// depth counts as in front, as in `CameraProjector::project`).
struct Screens {
    __m256 x, y, depth, shows;
};

ORVILAN_LANES Screens project_eight(const Projection& p, __m256 px, __m256 py, __m256 pz)
{
    const __m256 zero = _mm256_setzero_ps();
    __m256 tx, ty, tz;
    rotate_eight(p.turn, px, py, pz, tx, ty, tz);
    const __m256 depth = _mm256_add_ps(p.distance, tz);
    const __m256 finite = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(px, px), zero, _CMP_EQ_OQ),
                                            _mm256_cmp_ps(_mm256_sub_ps(py, py), zero, _CMP_EQ_OQ)),
        _mm256_cmp_ps(_mm256_sub_ps(pz, pz), zero, _CMP_EQ_OQ));
    return { _mm256_add_ps(p.ox, _mm256_add_ps(p.half_w, _mm256_div_ps(_mm256_mul_ps(tx, p.focal), depth))),
        _mm256_add_ps(p.oy, _mm256_sub_ps(p.half_h, _mm256_div_ps(_mm256_mul_ps(ty, p.focal), depth))), depth,
        _mm256_and_ps(finite, _mm256_cmp_ps(depth, p.near, _CMP_NLE_UQ)) };
}

#undef ORVILAN_LANES

} // namespace rarar::detail
