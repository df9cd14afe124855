// The raster engine's arithmetic on premultiplied 0xAARRGGBB pixels, for code that blends straight into
// an image and must leave the pixels the engine itself would.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace gui {

/// x × a / 255 in each channel, rounded as the engine rounds it.
inline uint32_t byte_mul(uint32_t x, uint32_t a)
{
    uint32_t t = (x & 0xff00ffu) * a;
    t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return x | t;
}

// A solid premultiplied colour over pixels, as the engine's source-over: the colour plus each channel of
// the ground times `missing` (255 less the colour's alpha) as byte_mul rounds it. Each channel's product
// sits in a 16-bit lane of its own, where t + (t >> 8) + 0x80 cannot overflow (t ≤ 255 × 255).

#if defined(__SSE2__)
/// Four pixels; `colour` and `missing` repeated in every lane (_mm_set1_epi32, _mm_set1_epi16).
inline __m128i over_four(__m128i ground, __m128i colour, __m128i missing)
{
    const __m128i low = _mm_set1_epi32(0x00ff00ff), half = _mm_set1_epi16(0x80);
    __m128i rb = _mm_mullo_epi16(_mm_and_si128(ground, low), missing);
    __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(ground, 8), missing);
    rb = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half), 8);
    ag = _mm_andnot_si128(low, _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half));
    return _mm_add_epi32(_mm_or_si128(ag, rb), colour);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
/// Eight pixels, for code built for AVX2; the same sums as `over_four`.
__attribute__((target("avx2"))) inline __m256i over_eight(__m256i ground, __m256i colour, __m256i missing)
{
    const __m256i low = _mm256_set1_epi32(0x00ff00ff), half = _mm256_set1_epi16(0x80);
    __m256i rb = _mm256_mullo_epi16(_mm256_and_si256(ground, low), missing);
    __m256i ag = _mm256_mullo_epi16(_mm256_srli_epi16(ground, 8), missing);
    rb = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), half), 8);
    ag = _mm256_andnot_si256(low, _mm256_add_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), half));
    return _mm256_add_epi32(_mm256_or_si256(ag, rb), colour);
}
#endif

} // namespace gui
