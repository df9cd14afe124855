// The box of circles folded four lanes at a time: a circle is one vector (x, y, diameter, colour), its edges
// two, and the lanes take the same min and max, in the same order, as the edges one by one.
#pragma once

#include <array>

#include <immintrin.h>

namespace rarar::detail {

/// Grows the box (`low` holds left and top in its first lanes, `high` right and bottom) by `circle`, each
/// edge half its diameter out. The new edge comes first, so a NaN leaves the box as it was.
inline void fold_circle(__m128 circle, __m128& low, __m128& high)
{
    const __m128 radius
        = _mm_mul_ps(_mm_shuffle_ps(circle, circle, _MM_SHUFFLE(2, 2, 2, 2)), _mm_set1_ps(0.5f));
    low = _mm_min_ps(_mm_sub_ps(circle, radius), low);
    high = _mm_max_ps(_mm_add_ps(circle, radius), high);
}

/// Left, top, right and bottom of a folded box.
inline std::array<float, 4> box_edges(__m128 low, __m128 high)
{
    alignas(16) float lows[4], highs[4];
    _mm_store_ps(lows, low);
    _mm_store_ps(highs, high);
    return { lows[0], lows[1], highs[0], highs[1] };
}

} // namespace rarar::detail
