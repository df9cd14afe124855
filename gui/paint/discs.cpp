// Small discs are stamped from coverage sprites cached per (radius in 1/8 device px, centre offset in 1/4
// px), so a frame of thousands costs a lookup and a few vector blends per row each. Larger discs are computed
// row by row. Either way a pixel whose centre lies d from the centre gets coverage clamp(r + 0.5 − d, 0, 1).
#include "gui/paint/discs.hpp"

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gui::detail {

namespace {

constexpr int RADIUS_STEPS = 8;
constexpr int OFFSET_BITS = 2;
constexpr int OFFSET_STEPS = 1 << OFFSET_BITS;
constexpr int KIND_BITS = 2 * OFFSET_BITS; // a sprite's kind: its radius step, then its offset's bits
constexpr int MAX_SPRITE_STEP = 32 * RADIUS_STEPS; // larger discs skip the cache
constexpr size_t SPRITE_BYTES = size_t(8) << 20; // past this the cache starts afresh
constexpr int BAND = 32; // rows blended together, so that they stay in cache
constexpr int OVERHANG = 2; // the most a whole-row step of a sprite reaches past its side (`Rows`)

float coverage(float distance, float radius)
{
    return std::clamp(radius + 0.5f - distance, 0.0f, 1.0f);
}

uint8_t to_byte(float coverage)
{
    return uint8_t(coverage * 255 + 0.5f);
}

uint32_t premultiplied(Color color)
{
    float alpha = std::clamp(color.a, 0.0f, 1.0f);
#if defined(__SSE2__)
    // The four channels at once, with the same products and rounding as one at a time; a NaN channel counts
    // as 0, as the plain conversion makes it here.
    __m128 channels = _mm_loadu_ps(&color.r);
    channels = _mm_shuffle_ps(channels, channels, _MM_SHUFFLE(3, 0, 1, 2)); // b, g, r, a
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 low = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    channels = _mm_or_ps(_mm_and_ps(low, channels), _mm_andnot_ps(low, one));
    channels = _mm_min_ps(_mm_max_ps(channels, _mm_setzero_ps()), one);
    channels = _mm_add_ps(
        _mm_mul_ps(_mm_mul_ps(channels, _mm_set1_ps(alpha)), _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
    __m128i bytes = _mm_cvttps_epi32(channels);
    bytes = _mm_packs_epi32(bytes, bytes);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(bytes, bytes)));
#else
    auto channel = [&](float value, int shift) {
        return uint32_t(std::clamp(value, 0.0f, 1.0f) * alpha * 255 + 0.5f) << shift;
    };
    return channel(1, 24) | channel(color.r, 16) | channel(color.g, 8) | channel(color.b, 0);
#endif
}

using Bytes = uint8_t __attribute__((vector_size(16)));
using Words = uint16_t __attribute__((vector_size(32)));
using Dwords = uint32_t __attribute__((vector_size(16)));

/// Source over premultiplied pixels with one colour scaled by a coverage byte per pixel (255 counts as
/// whole).
class Blend {
public:
    explicit Blend(uint32_t color)
        : m_color(color)
        , m_alpha(uint16_t(color >> 24))
        , m_source(__builtin_convertvector(Bytes(Dwords { color, color, color, color }), Words))
    {
    }

    void row(uint32_t* pixels, const uint8_t* coverage, int count) const
    {
        int index = 0;
        for (; index + 4 <= count; index += 4) {
            uint32_t four;
            std::memcpy(&four, coverage + index, 4);
            Bytes cover = Bytes(Dwords { four, 0, 0, 0 });
            cover = __builtin_shufflevector(cover, cover, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
            cover = __builtin_shufflevector(cover, cover, 0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7);
            Words factor = __builtin_convertvector(cover, Words);
            factor += factor >> 7;
            Bytes destination;
            std::memcpy(&destination, pixels + index, 16);
            Words inverse = 256 - ((m_alpha * factor) >> 8);
            Words result
                = ((m_source * factor) >> 8) + ((__builtin_convertvector(destination, Words) * inverse) >> 8);
            destination = __builtin_convertvector(result, Bytes);
            std::memcpy(pixels + index, &destination, 16);
        }
        for (; index < count; ++index)
            pixels[index] = pixel(pixels[index], coverage[index]);
    }

private:
    uint32_t pixel(uint32_t destination, uint32_t cover) const
    {
        uint32_t factor = cover + (cover >> 7), inverse = 256 - ((m_alpha * factor) >> 8), result = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            uint32_t source = ((m_color >> shift) & 0xff) * factor >> 8;
            result |= (source + (((destination >> shift) & 0xff) * inverse >> 8)) << shift;
        }
        return result;
    }

    uint32_t m_color;
    uint16_t m_alpha;
    Words m_source;
};

/// First column and length of a sprite row's covered pixels; the length is padded to whole groups of four.
struct Span {
    int16_t first = 0;
    int16_t count = 0;
};

struct Sprite {
    int side = 0; // rows and columns; the centre sits at (side / 2 + offset) from the top-left corner
    int stride = 0;
    int first_row = 0; // the rows with any coverage
    int last_row = -1;
    int step = 0; // the whole-row step the half-wide stamp may take (`Rows`), 0 for none
    // `step`, or more than any width where there is none: a disc takes whole steps where its corner's
    // column plus this stays within the width, one unsigned test.
    uint32_t step_reach = 0;
    // Every covered row lies within four columns of the step, from `window[row]` on: two rows take one
    // step of eight, and `factors` holds each row's four, row after row.
    bool paired = false;
    std::array<uint8_t, 8> window {};
    // Sprites of eight pixels a side or fewer: each row's eight coverage factors (c + c / 128) in both
    // halves of a 32-bit lane, as the half-wide blend multiplies them, worked out once instead of per stamp.
    // In place, beside the sizes: a stamp reaches them from the sprite's address with no load in between.
    alignas(32) std::array<uint32_t, 64> factors {};
    std::vector<uint8_t> coverage;
    std::vector<Span> rows;
};

/// A kept sprite and the rows it covers, where looking it up finds them: placing thousands of discs a
/// frame would otherwise wait on each sprite's own memory.
struct SpriteSlot {
    std::unique_ptr<Sprite> sprite;
    int32_t first_row = 0;
    int32_t last_row = -1;
};

Sprite make_sprite(float radius, float offset_x, float offset_y)
{
    Sprite sprite;
    int half = int(std::ceil(radius)) + 1;
    sprite.side = 2 * half;
    sprite.stride = (sprite.side + 3 + 3) / 4 * 4;
    sprite.coverage.assign(size_t(sprite.side * sprite.stride), 0);
    sprite.rows.resize(size_t(sprite.side));
    float cx = float(half) + offset_x, cy = float(half) + offset_y;
    for (int row = 0; row < sprite.side; ++row) {
        uint8_t* line = sprite.coverage.data() + size_t(row * sprite.stride);
        int first = sprite.side, last = -1;
        for (int column = 0; column < sprite.side; ++column) {
            float dx = float(column) + 0.5f - cx, dy = float(row) + 0.5f - cy;
            line[column] = to_byte(coverage(std::sqrt(dx * dx + dy * dy), radius));
            if (line[column]) {
                first = std::min(first, column);
                last = column;
            }
        }
        if (last >= first) {
            sprite.rows[size_t(row)] = { int16_t(first), int16_t((last - first + 4) / 4 * 4) };
            if (sprite.last_row < 0)
                sprite.first_row = row;
            sprite.last_row = row;
        }
    }
    sprite.step = sprite.side <= 4 ? 4 : sprite.side <= 8 ? 8 : 0;
    sprite.step_reach = sprite.step ? uint32_t(sprite.step) : uint32_t(1) << 31;
    if (sprite.side <= 8) {
        sprite.paired = true;
        for (int row = 0; row < sprite.side; ++row) {
            const uint8_t* line = sprite.coverage.data() + size_t(row * sprite.stride);
            int first = 0, last = -1;
            for (int column = 0; column < sprite.side; ++column)
                if (line[column]) {
                    first = last < 0 ? column : first;
                    last = column;
                }
            const int window = std::min(first, sprite.step - 4);
            sprite.window[size_t(row)] = uint8_t(window);
            sprite.paired = sprite.paired && last < window + 4;
        }
        const int width = sprite.paired ? 4 : 8;
        for (int row = 0; row < sprite.side; ++row) {
            const int from = sprite.paired ? sprite.window[size_t(row)] : 0;
            for (int column = 0; column < width && from + column < sprite.side; ++column) {
                uint32_t cover = sprite.coverage[size_t(row * sprite.stride + from + column)];
                cover += cover >> 7;
                sprite.factors[size_t(row * width + column)] = cover | cover << 16;
            }
        }
    }
    return sprite;
}

/// How the half-wide stamp takes a sprite disc: row by row, or whole rows of four or eight pixels from the
/// sprite's left edge (eight pixels a side or fewer, the step wholly within the visible columns). A step
/// may reach OVERHANG pixels past the drawn region (a side of 6 takes steps of 8): where coverage is 0 the
/// pixels come back unchanged.
enum class Rows : int32_t { Clipped = 0, Four = 4, Eight = 8 };

/// A disc ready to draw, in device pixels from the visible area's corner. The bands hold copies of the
/// discs that reach into them, each band's in drawing order. Packed: thousands are written and read again
/// every frame, and what a stamp needs besides lies in its sprite. Its colour lies apart, at its index in
/// the draw: a kept disc's entries then stay as they are while only its colour moves.
struct __attribute__((packed)) Banded {
    const Sprite* sprite = nullptr; // null: the large disc `x`, computed row by row
    int32_t x = 0; // the sprite's top-left corner
    int32_t y = 0;
    uint32_t paint = 0; // the disc's index in the draw, where its colour is
};
static_assert(sizeof(Banded) == 20);

/// A disc too large for a sprite.
struct Large {
    float cx = 0;
    float cy = 0;
    float radius = 0;
    int top = 0; // rows covered, inclusive, from the visible area's top
    int bottom = 0;
};

/// The drawn region's pixels, from its row `top` on: the frame's image or the scratch strip.
struct Target {
    uint32_t* pixels = nullptr;
    size_t stride = 0;
    int width = 0;
    int top = 0;
    const uint32_t* colors = nullptr; // premultiplied, by the discs' index in the draw
    int left = 0; // the drawn region's first column, as the discs count columns
    uint32_t* line(int row) const { return pixels + size_t(row - top) * stride; }
};

// The loader runs the clones' resolver before ThreadSanitizer's runtime is up, and the instrumented
// resolver crashes there: that build gets the baseline copy only. So does clang (the fuzz builds), which
// leaves the clones' inline callees out of the object.
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define ORVILAN_AVX2_CLONES
#else
#define ORVILAN_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#endif

/// Where a sprite's row `row` (region rows) lands: its first coverage byte, the pixel it goes on and how many
/// follow, clipped to the region's width; the count is 0 when nothing of the row shows.
struct SpriteRow {
    const uint8_t* cover;
    uint32_t* pixels;
    int count;
};

inline SpriteRow sprite_row(const Target& target, const Sprite& sprite, const Banded& disc, int row)
{
    Span span = sprite.rows[size_t(row - disc.y)];
    const uint8_t* cover = sprite.coverage.data() + size_t((row - disc.y) * sprite.stride) + span.first;
    int start = disc.x - target.left + span.first, end = std::min(start + span.count, target.width);
    int clipped = std::max(start, 0);
    if (end <= clipped)
        return { cover, nullptr, 0 };
    return { cover + (clipped - start), target.line(row) + clipped, end - clipped };
}

/// Blends the rows within `top`–`bottom` (region rows) of the sprite discs from `from` on, up to `to` or the
/// first disc that has no sprite, which it returns. The AVX2 copy blends four pixels per instruction where
/// the baseline needs two; the loader picks one at start-up.
ORVILAN_AVX2_CLONES const Banded* stamp(
    const Target& target, const Banded* from, const Banded* to, int top, int bottom)
{
    for (; from < to && from->sprite; ++from) {
        const Banded& disc = *from;
        const Sprite& sprite = *disc.sprite;
        Blend blend(target.colors[disc.paint]);
        for (int row = std::max(top, disc.y + sprite.first_row),
                 last = std::min(bottom, disc.y + sprite.last_row);
             row <= last; ++row)
            if (SpriteRow at = sprite_row(target, sprite, disc, row); at.count > 0)
                blend.row(at.pixels, at.cover, at.count);
    }
    return from;
}

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define ORVILAN_WIDE_BLEND 1
#define ORVILAN_WIDE __attribute__((target("avx512f,avx512bw,avx512vl")))

/// Eight pixels (those in `mask`) of one colour over `pixels`, with the same sums as `Blend`, lane for lane.
ORVILAN_WIDE inline void blend(__m512i source, __m512i alpha, __m128i cover, uint32_t* pixels, __mmask8 mask)
{
    // Each pixel's coverage word to its four channels.
    const __m512i spread = _mm512_set_epi16(
        7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0);
    __m512i factor = _mm512_permutexvar_epi16(spread, _mm512_castsi128_si512(_mm_cvtepu8_epi16(cover)));
    factor = _mm512_add_epi16(factor, _mm512_srli_epi16(factor, 7));
    __m512i destination = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi32(mask, pixels));
    __m512i inverse
        = _mm512_sub_epi16(_mm512_set1_epi16(256), _mm512_srli_epi16(_mm512_mullo_epi16(alpha, factor), 8));
    __m512i result = _mm512_add_epi16(_mm512_srli_epi16(_mm512_mullo_epi16(source, factor), 8),
        _mm512_srli_epi16(_mm512_mullo_epi16(destination, inverse), 8));
    // The zero-masked narrowing: the plain one starts from GCC 12's self-initialised "undefined" vector,
    // which -Og reports as used uninitialised. With every lane kept the two give the same pixels.
    _mm256_mask_storeu_epi32(pixels, mask, _mm512_maskz_cvtepi16_epi8(~__mmask32(0), result));
}

/// `stamp` eight pixels per instruction: most sprite rows of the brain's dots are one masked step, where
/// the four-pixel blend needs two and a loop.
ORVILAN_WIDE const Banded* stamp_wide(
    const Target& target, const Banded* from, const Banded* to, int top, int bottom)
{
    for (; from < to && from->sprite; ++from) {
        const Banded& disc = *from;
        const Sprite& sprite = *disc.sprite;
        const uint32_t paint = target.colors[disc.paint];
        const __m512i source = _mm512_cvtepu8_epi16(_mm256_set1_epi32(int(paint)));
        const __m512i alpha = _mm512_set1_epi16(int16_t(paint >> 24));
        int row = std::max(top, disc.y + sprite.first_row);
        const int last = std::min(bottom, disc.y + sprite.last_row);
        const int x = disc.x - target.left;
        if (sprite.side <= 8 && x >= 0 && x + sprite.side <= target.width) {
            // A whole sprite row in one step, from the sprite's left edge: where its coverage is 0 the
            // pixels come back unchanged. A row's eight coverage bytes lie within the sprite's stride.
            const __mmask8 mask = __mmask8((1u << sprite.side) - 1);
            const uint8_t* cover = sprite.coverage.data() + size_t((row - disc.y) * sprite.stride);
            uint32_t* pixels = target.line(row) + x;
            for (; row <= last; ++row, cover += sprite.stride, pixels += target.stride)
                blend(source, alpha, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cover)), pixels, mask);
            continue;
        }
        for (; row <= last; ++row) {
            SpriteRow at = sprite_row(target, sprite, disc, row);
            for (int done = 0; done < at.count; done += 8) {
                const int left = at.count - done;
                const __mmask8 mask = left >= 8 ? __mmask8(0xFF) : __mmask8((1u << left) - 1);
                blend(source, alpha, _mm_maskz_loadu_epi8(mask, at.cover + done), at.pixels + done, mask);
            }
        }
    }
    return from;
}

#endif

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__clang__)
#define ORVILAN_HALF_WIDE_BLEND 1
// No FMA: the sums must round as the portable code's do.
#define ORVILAN_HALF_WIDE __attribute__((target("avx2")))

// One colour blended over pixels with the same sums as `Blend`, channel for channel, but with each pixel's
// two pairs of channels (blue and red, green and alpha) in the 16-bit halves of its own lane: eight pixels
// a step in 256 bits.

/// Eight pixels of one colour over `pixels`, their coverage factors (c + c / 128, in both 16-bit halves of
/// each lane) in `factor`. The colour's pairs and alpha come a byte up, so that the high half of a 16-bit
/// product is the low half's shift down a byte: x f >> 8 in one step where x < 256 and f <= 256. The
/// green and alpha of the pixels come a byte up by a mask alone.
ORVILAN_HALF_WIDE inline __m256i blend_factors(
    __m256i blue_red_up, __m256i green_alpha_up, __m256i alpha_up, __m256i factor, __m256i pixels)
{
    const __m256i pairs = _mm256_set1_epi32(0x00FF00FF);
    const __m256i inverse = _mm256_sub_epi16(_mm256_set1_epi16(256), _mm256_mulhi_epu16(alpha_up, factor));
    // No channel's sum passes 255 (a premultiplied colour's channels are at most its alpha), so each
    // 16-bit lane's upper byte stays clear.
    const __m256i blue_red = _mm256_add_epi16(_mm256_mulhi_epu16(blue_red_up, factor),
        _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(pixels, pairs), inverse), 8));
    const __m256i green_alpha = _mm256_add_epi16(_mm256_mulhi_epu16(green_alpha_up, factor),
        _mm256_mulhi_epu16(_mm256_andnot_si256(pairs, pixels), inverse));
    return _mm256_or_si256(blue_red, _mm256_slli_epi16(green_alpha, 8));
}

/// `stamp` with each disc's rows as its band lists them: a sprite row in one step of eight pixels from the
/// sprite's left edge where it may, or two rows of four in one step where every row fits in four (where
/// coverage is 0 the pixels come back unchanged); the others row by row as `stamp` blends them.
ORVILAN_HALF_WIDE const Banded* stamp_half_wide(
    const Target& target, const Banded* from, const Banded* to, int top, int bottom)
{
    // In locals: the pixel stores could otherwise alias them, and each row would load them again.
    const size_t stride = target.stride;
    const uint64_t width = uint64_t(target.width);
    const uint32_t* const colors = target.colors;
    const int left = target.left;
    const __m256i pairs = _mm256_set1_epi32(0x00FF00FF);
    // Each 16-bit half of a lane takes the pixel's alpha byte, a byte up.
    const __m256i alpha_bytes = _mm256_set1_epi16(int16_t(0x0380));
    for (; from < to && from->sprite; ++from) {
        const Banded& disc = *from;
        const Sprite& sprite = *disc.sprite;
        int row = std::max(top, disc.y + sprite.first_row);
        const int last = std::min(bottom, disc.y + sprite.last_row);
        // A kept draw's band may begin or end outside the visible rows, and a disc of it lie wholly there.
        if (row > last)
            continue;
        // Whole rows where the sprite takes them and they lie within the visible columns: a column left of
        // 0 reads as past 2^32 here.
        const int x = disc.x - left;
        if (uint64_t(uint32_t(x)) + sprite.step_reach > width) {
            Blend blend(colors[disc.paint]);
            for (; row <= last; ++row)
                if (SpriteRow at = sprite_row(target, sprite, disc, row); at.count > 0)
                    blend.row(at.pixels, at.cover, at.count);
            continue;
        }
        const __m256i color = _mm256_set1_epi32(int(colors[disc.paint]));
        const __m256i blue_red = _mm256_slli_epi32(_mm256_and_si256(color, pairs), 8),
                      green_alpha = _mm256_andnot_si256(pairs, color),
                      alpha = _mm256_shuffle_epi8(color, alpha_bytes);
        uint32_t* pixels = target.line(row) + x;
        int rows = last - row + 1;
        if (sprite.paired) {
            const uint32_t* factor = sprite.factors.data() + size_t(row - disc.y) * 4;
            const uint8_t* window = sprite.window.data() + (row - disc.y);
            for (const uint8_t* const paired_end = window + (rows & ~1); window != paired_end;
                 factor += 8, window += 2, pixels += 2 * stride) {
                auto* upper = reinterpret_cast<__m128i*>(pixels + window[0]);
                auto* lower = reinterpret_cast<__m128i*>(pixels + stride + window[1]);
                const __m256i blended = blend_factors(blue_red, green_alpha, alpha,
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(factor)),
                    _mm256_inserti128_si256(
                        _mm256_castsi128_si256(_mm_loadu_si128(upper)), _mm_loadu_si128(lower), 1));
                _mm_storeu_si128(upper, _mm256_castsi256_si128(blended));
                _mm_storeu_si128(lower, _mm256_extracti128_si256(blended, 1));
            }
            if (rows & 1) {
                auto* at = reinterpret_cast<__m128i*>(pixels + window[0]);
                const __m256i blended = blend_factors(blue_red, green_alpha, alpha,
                    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(factor))),
                    _mm256_castsi128_si256(_mm_loadu_si128(at)));
                _mm_storeu_si128(at, _mm256_castsi256_si128(blended));
            }
            continue;
        }
        const uint32_t* factor = sprite.factors.data() + size_t(row - disc.y) * 8;
        for (; rows > 0; --rows, factor += 8, pixels += stride) {
            auto* at = reinterpret_cast<__m256i*>(pixels);
            _mm256_storeu_si256(at,
                blend_factors(blue_red, green_alpha, alpha,
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(factor)), _mm256_loadu_si256(at)));
        }
    }
    return from;
}
#endif

using BlendWidth = DiscRaster::Width;

BlendWidth widest_blend()
{
#if defined(ORVILAN_WIDE_BLEND) || defined(ORVILAN_HALF_WIDE_BLEND)
    __builtin_cpu_init();
#endif
#ifdef ORVILAN_WIDE_BLEND
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vl"))
        return BlendWidth::Sixteen;
#endif
#ifdef ORVILAN_HALF_WIDE_BLEND
    if (__builtin_cpu_supports("avx2"))
        return BlendWidth::Eight;
#endif
    return BlendWidth::Portable;
}

#ifdef ORVILAN_WIDE_BLEND
/// `premultiplied`'s channel, sixteen lanes: clamped (NaN to 0), times alpha, times 255, plus a half,
/// truncated, shifted into place.
ORVILAN_WIDE inline __m512i channel(__m512 alpha, __m512 value, int shift)
{
    value = _mm512_min_ps(_mm512_max_ps(value, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
    __m512 scaled = _mm512_mul_ps(_mm512_mul_ps(value, alpha), _mm512_set1_ps(255.0f));
    return _mm512_slli_epi32(
        _mm512_cvttps_epi32(_mm512_add_ps(scaled, _mm512_set1_ps(0.5f))), unsigned(shift));
}

/// The quarter pixel a centre rounds to, as `place` rounds it, sixteen lanes.
ORVILAN_WIDE inline __m512i quarter(__m512 center)
{
    __m512 at
        = _mm512_add_ps(_mm512_mul_ps(center, _mm512_set1_ps(float(OFFSET_STEPS))), _mm512_set1_ps(0.5f));
    return _mm512_cvttps_epi32(_mm512_roundscale_ps(at, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}
#endif

} // namespace

struct DiscRaster::Impl {
    QImage scratch;
    // Indexed by kind (radius step, up to the largest kept one, then offset): a lookup is one load.
    std::vector<SpriteSlot> sprites
        = std::vector<SpriteSlot>(size_t(MAX_SPRITE_STEP + 1) * OFFSET_STEPS * OFFSET_STEPS);
    size_t sprite_bytes = 0;
    std::vector<Large> large;
    // Copies of the placed discs band after band (bands of rows from the visible area's top), each band's in
    // drawing order, so that a band's are read straight through: band b's are [band_start[b], band_end[b]).
    // Kept, as their capacity is. Each band's room is the most an earlier draw put there and some: a frame's
    // discs lie much as the last frame's did, and placing them straight into their bands then costs no
    // second pass over them.
    std::vector<Banded> banded;
    std::vector<uint32_t> band_start, band_end, band_room;
    std::vector<int> band_left, band_right; // the columns each band's discs may blend into
    std::vector<PixelRect> covered;
    size_t band_count = 0;
    int visible_height = 0;
    // The bands' rows count from `origin_top` and their columns from `origin_left`; `rows` of them. The
    // visible area's corner, but for a kept draw, whose bands count from the kept box's corner.
    int origin_left = 0;
    int origin_top = 0;
    int rows = 0;
    bool overflow = false; // some band outgrew its room: the draw places its discs again
    // The pixels this draw's discs cover (device pixels), where large discs are worked out from.
    PixelRect region;
    PixelRect visible;
    /// The bands the region's rows lie in.
    size_t first_band() const { return size_t(region.top - origin_top) / BAND; }
    size_t last_band() const { return size_t(region.top - origin_top + region.height - 1) / BAND; }
    std::span<const Banded> band(size_t index) const
    {
        return { banded.data() + band_start[index], banded.data() + band_end[index] };
    }
    std::vector<uint8_t> row_coverage;
    BlendWidth width = widest_blend();
    // The draw's colours, premultiplied, by the discs' index; and the index of the first disc of the span
    // being placed.
    std::vector<uint32_t> paints;
    size_t paint_base = 0;

    /// The pixels the placed discs cover, as their edges: x0 ≤ x < x1, y0 ≤ y < y1.
    struct Reach {
        int x0, y0, x1, y1;
    };

    /// The steady discs of the last kept draw, as placed, and the bands that hold them: a frame's dots
    /// mostly come back at the same places with other colours, and then only their colours are written.
    /// Its bands count rows and columns from `box`'s corner, whatever part of it a draw shows.
    struct Kept {
        bool valid = false;
        size_t count = 0;
        Transform device;
        PixelRect box;
        BlendWidth width = BlendWidth::Portable;
        // Per steady disc, as lanes take them: its sprite's kind (-1 for none, -2 too large) and corner in
        // device pixels; the bands its rows reach (none where last < first) and its entries in them, the
        // spare entry past the bands where it has none.
        std::vector<int32_t> kinds, xs, ys, firsts, lasts;
        std::vector<uint32_t> at_first, at_last;
        std::vector<const Sprite*> stamps;
        std::vector<uint32_t> end; // past each band's steady entries; the rest of the draw's follow
        std::vector<int> band_left, band_right;
        std::vector<uint8_t> dirty;
        Reach reach {};
        // The bands' own store, taken in by a kept draw for its length.
        std::vector<Banded> banded;
        std::vector<uint32_t> band_start, band_end, band_room;
        std::vector<int> store_left, store_right;
    } kept;
    bool kept_mode = false; // the kept bands are in use
    bool kept_large = false; // a kept draw came upon a disc too large for a sprite

    /// Trades the bands in use for the kept ones.
    void swap_kept()
    {
        banded.swap(kept.banded), band_start.swap(kept.band_start), band_end.swap(kept.band_end);
        band_room.swap(kept.band_room), band_left.swap(kept.store_left), band_right.swap(kept.store_right);
        kept_mode = !kept_mode;
    }
    /// Gives back the fresh bands after a kept draw.
    void end_kept()
    {
        if (kept_mode)
            swap_kept();
    }
    /// `prepare` for a draw whose first `steady` discs are kept from draw to draw, within `box`.
    PixelRect prepare_kept(std::span<const Disc> discs, const Transform& device, PixelRect visible,
        size_t steady, PixelRect box);
    /// Where `disc` goes within the kept box: its kind and corner, kind -1 where it shows nowhere in the
    /// box, -2 where it is too large for a sprite.
    struct Place {
        int32_t kind;
        int32_t x;
        int32_t y;
    };
    Place locate(const Disc& disc, const Transform& device) const;
    /// The entry no band reads, which a kept disc that shows nowhere takes its colours into.
    uint32_t spare() const { return band_start[band_count]; }
    /// Places kept disc `index` again at `place`; false where it cannot be kept. Marks the bands it left or
    /// joined, and `moved`, where its bands are others.
    bool move_kept(size_t index, Place place, bool& moved);
#ifdef ORVILAN_HALF_WIDE_BLEND
    /// `refresh_kept`'s pass over the discs in whole groups of eight; false where one cannot be kept.
    ORVILAN_HALF_WIDE bool refresh_eight(std::span<const Disc> steady, const Transform& device, bool& moved);
#endif
    /// Places the steady discs anew; false where one of them cannot be kept.
    bool build_kept(std::span<const Disc> steady, const Transform& device);
    /// Takes the steady discs' colours and places again those that moved; false where the kept bands
    /// cannot take them.
    bool refresh_kept(std::span<const Disc> steady, const Transform& device);
    /// Puts kept disc `index` into its bands, those of them marked in `only` when given.
    void add_kept(size_t index, const uint8_t* only);
    /// The bands' rooms, grown to what the last placing put in each.
    void grow_room()
    {
        for (size_t band = 0; band < band_count; ++band) {
            const uint32_t count = band_end[band] - band_start[band];
            band_room[band] = std::max(band_room[band], count + count / 8 + 8);
        }
    }
    PixelRect finish(const Reach& reach);
    void drop_sprites_past_limit();

    PixelRect prepare(std::span<const Disc> discs, const Transform& device, PixelRect visible);
    /// Starts each band's list where its room begins.
    void lay_out_bands();
    /// Copies `disc` into the bands that rows `top`–`bottom` (inclusive, relative to the bands' top, not
    /// yet cut to them) reach. Columns `left`–`right` (end excluded, from the bands' left) hold every
    /// pixel it may blend.
    void add_to_bands(Banded disc, int top, int bottom, int left, int right)
    {
        top = std::max(0, top);
        bottom = std::min(rows - 1, bottom);
        if (top > bottom)
            return;
        uint32_t* const end = band_end.data();
        const uint32_t* const limit = band_start.data() + 1;
        for (unsigned band = unsigned(top) / BAND, high = unsigned(bottom) / BAND; band <= high; ++band) {
            const uint32_t at = end[band]++;
            if (at < limit[band])
                banded[at] = disc;
            else
                overflow = true;
            band_left[band] = std::min(band_left[band], left);
            band_right[band] = std::max(band_right[band], right);
        }
    }
    /// `index`: the disc's in the span placed, whose first is disc `paint_base` of the draw.
    void place(const Disc& disc, size_t index, const Transform& device, PixelRect visible, Reach& reach);
    /// Every disc of `discs`, as many as the widest path takes at once, the rest one at a time.
    void place_all(std::span<const Disc> discs, const Transform& device, PixelRect visible, Reach& reach)
    {
        size_t done = 0;
#ifdef ORVILAN_WIDE_BLEND
        if (width == BlendWidth::Sixteen) {
            place_sixteen(discs, device, visible, reach);
            done = discs.size() / 16 * 16;
        }
#endif
#ifdef ORVILAN_HALF_WIDE_BLEND
        if (width == BlendWidth::Eight) {
            place_eight(discs, device, visible, reach);
            done = discs.size() / 8 * 8;
        }
#endif
        for (; done < discs.size(); ++done)
            place(discs[done], done, device, visible, reach);
    }
#ifdef ORVILAN_WIDE_BLEND
    ORVILAN_WIDE void place_sixteen(
        std::span<const Disc> discs, const Transform& device, PixelRect visible, Reach& reach);
#endif
#ifdef ORVILAN_HALF_WIDE_BLEND
    ORVILAN_HALF_WIDE void place_eight(
        std::span<const Disc> discs, const Transform& device, PixelRect visible, Reach& reach);
#endif
    void draw_band(const Target& target, size_t band, int top, int bottom);
    /// The sprite of `kind`: its radius step shifted up by KIND_BITS, or'ed with its offset.
    const SpriteSlot& sprite(int kind)
    {
        const SpriteSlot& kept = sprites[size_t(kind)];
        return kept.sprite ? kept : add_sprite(kind);
    }
    const SpriteSlot& add_sprite(int kind);
    void draw_large(const Target& target, const Banded& disc, int first, int last);
    /// Where a band of `pixels` (`stride` per row, the visible area's corner first) is blended.
    Target target(uint32_t* pixels, size_t stride) const
    {
        return { pixels, stride, visible.width, 0, paints.data() };
    }
};

const SpriteSlot& DiscRaster::Impl::add_sprite(int kind)
{
    SpriteSlot& slot = sprites[size_t(kind)];
    const int radius_step = kind >> KIND_BITS, offset = kind & ((1 << KIND_BITS) - 1);
    slot.sprite = std::make_unique<Sprite>(make_sprite(float(radius_step) / RADIUS_STEPS,
        float(offset % OFFSET_STEPS) / OFFSET_STEPS, float(offset / OFFSET_STEPS) / OFFSET_STEPS));
    slot.first_row = slot.sprite->first_row, slot.last_row = slot.sprite->last_row;
    sprite_bytes += sizeof(Sprite) + slot.sprite->coverage.size() + slot.sprite->rows.size() * sizeof(Span);
    return slot;
}

/// Maps `disc` to device pixels and puts it into its bands unless it is empty or falls outside `visible`,
/// growing `reach` by the pixels it covers.
void DiscRaster::Impl::place(
    const Disc& disc, size_t index, const Transform& device, PixelRect visible, Reach& reach)
{
    Point center = device.apply(disc.center);
    float radius = disc.radius * device.scale, outside = radius + 1;
    float left = float(visible.left), top = float(visible.top);
    float right = float(visible.left + visible.width), bottom = float(visible.top + visible.height);
    // Written so that NaN fails each test.
    bool shows = radius > 0 && radius < 1e9f && disc.color.a > 0 && center.x + outside >= left
        && center.x - outside <= right && center.y + outside >= top && center.y - outside <= bottom;
    if (!shows)
        return;
    Banded result;
    result.paint = uint32_t(paint_base + index);
    paints[result.paint] = premultiplied(disc.color);
    if (radius * RADIUS_STEPS < float(MAX_SPRITE_STEP) + 0.5f) {
        int quarter_x = int(std::floor(center.x * OFFSET_STEPS + 0.5f));
        int quarter_y = int(std::floor(center.y * OFFSET_STEPS + 0.5f));
        const SpriteSlot& slot = sprite(int(radius * RADIUS_STEPS + 0.5f) << KIND_BITS
            | (quarter_y & (OFFSET_STEPS - 1)) * OFFSET_STEPS | (quarter_x & (OFFSET_STEPS - 1)));
        const Sprite& stamp = *slot.sprite;
        result.sprite = &stamp;
        result.x = (quarter_x >> OFFSET_BITS) - stamp.side / 2; // the shift floors negative ones too
        result.y = (quarter_y >> OFFSET_BITS) - stamp.side / 2;
        reach.x0 = std::min(reach.x0, result.x), reach.x1 = std::max(reach.x1, result.x + stamp.side);
        reach.y0 = std::min(reach.y0, result.y), reach.y1 = std::max(reach.y1, result.y + stamp.side);
        result.x -= origin_left, result.y -= origin_top;
        add_to_bands(
            result, result.y + stamp.first_row, result.y + stamp.last_row, result.x, result.x + stamp.side);
        return;
    }
    if (kept_mode) {
        // Worked out from the region's corner, which a kept draw does not find as a fresh one does.
        kept_large = true;
        return;
    }
    result.sprite = nullptr;
    result.x = int(large.size());
    // Clamped to the visible area before they become integers.
    const int first_row = int(std::max(top, std::floor(center.y - radius - 0.5f)));
    const int last_row = int(std::min(bottom, std::ceil(center.y + radius + 0.5f)));
    large.push_back({ center.x, center.y, radius, first_row - visible.top, last_row - visible.top });
    const int first = int(std::max(left, std::floor(center.x - radius - 0.5f)));
    const int past = int(std::min(right, std::ceil(center.x + radius + 0.5f))) + 1;
    reach.x0 = std::min(reach.x0, first), reach.x1 = std::max(reach.x1, past);
    reach.y0 = std::min(reach.y0, first_row), reach.y1 = std::max(reach.y1, last_row + 1);
    add_to_bands(
        result, first_row - visible.top, last_row - visible.top, first - visible.left, past - visible.left);
}

#ifdef ORVILAN_WIDE_BLEND
/// `place` for the discs in whole groups of sixteen, sixteen lanes at a time with the same floats; the
/// lanes that show are queued in order, a disc too large for a sprite through `place`.
ORVILAN_WIDE void DiscRaster::Impl::place_sixteen(
    std::span<const Disc> discs, const Transform& device, PixelRect visible, Reach& reach)
{
    static_assert(sizeof(Disc) == 7 * sizeof(float), "a disc is seven floats");
    const __m512i fields = _mm512_mullo_epi32(
        _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_epi32(7));
    const __m512 scale = _mm512_set1_ps(device.scale), dx = _mm512_set1_ps(device.translation.x),
                 dy = _mm512_set1_ps(device.translation.y);
    const __m512 left = _mm512_set1_ps(float(visible.left)), top = _mm512_set1_ps(float(visible.top));
    const __m512 right = _mm512_set1_ps(float(visible.left + visible.width)),
                 bottom = _mm512_set1_ps(float(visible.top + visible.height));
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f), half = _mm512_set1_ps(0.5f),
                 full = _mm512_set1_ps(255.0f);
    __m512i x0 = _mm512_set1_epi32(reach.x0), y0 = _mm512_set1_epi32(reach.y0),
            x1 = _mm512_set1_epi32(reach.x1), y1 = _mm512_set1_epi32(reach.y1);
    alignas(64) int32_t xs[16], ys[16], sides[16], kinds[16];
    for (size_t at = 0; at + 16 <= discs.size(); at += 16) {
        const float* from = &discs[at].center.x;
        const __m512 cx = _mm512_add_ps(_mm512_mul_ps(_mm512_i32gather_ps(fields, from + 0, 4), scale), dx);
        const __m512 cy = _mm512_add_ps(_mm512_mul_ps(_mm512_i32gather_ps(fields, from + 1, 4), scale), dy);
        const __m512 radius = _mm512_mul_ps(_mm512_i32gather_ps(fields, from + 2, 4), scale),
                     outside = _mm512_add_ps(radius, one);
        const __m512 a = _mm512_i32gather_ps(fields, from + 6, 4);
        const __mmask16 shows = _mm512_cmp_ps_mask(radius, zero, _CMP_GT_OQ)
            & _mm512_cmp_ps_mask(radius, _mm512_set1_ps(1e9f), _CMP_LT_OQ)
            & _mm512_cmp_ps_mask(a, zero, _CMP_GT_OQ)
            & _mm512_cmp_ps_mask(_mm512_add_ps(cx, outside), left, _CMP_GE_OQ)
            & _mm512_cmp_ps_mask(_mm512_sub_ps(cx, outside), right, _CMP_LE_OQ)
            & _mm512_cmp_ps_mask(_mm512_add_ps(cy, outside), top, _CMP_GE_OQ)
            & _mm512_cmp_ps_mask(_mm512_sub_ps(cy, outside), bottom, _CMP_LE_OQ);
        if (!shows)
            continue;
        const __m512 steps = _mm512_mul_ps(radius, _mm512_set1_ps(float(RADIUS_STEPS)));
        const __mmask16 small
            = shows & _mm512_cmp_ps_mask(steps, _mm512_set1_ps(float(MAX_SPRITE_STEP) + 0.5f), _CMP_LT_OQ);
        const __m512 alpha = _mm512_min_ps(a, one); // above 0 in the lanes that show
        const __m512i color = _mm512_or_si512(
            _mm512_or_si512(
                _mm512_slli_epi32(_mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(alpha, full), half)), 24),
                channel(alpha, _mm512_i32gather_ps(fields, from + 3, 4), 16)),
            _mm512_or_si512(channel(alpha, _mm512_i32gather_ps(fields, from + 4, 4), 8),
                channel(alpha, _mm512_i32gather_ps(fields, from + 5, 4), 0)));
        const __m512i quarter_x = quarter(cx), quarter_y = quarter(cy);
        const __m512i step = _mm512_cvttps_epi32(_mm512_add_ps(steps, half));
        const __m512i low = _mm512_set1_epi32(OFFSET_STEPS - 1);
        const __m512i offset
            = _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(quarter_y, low), OFFSET_BITS),
                _mm512_and_si512(quarter_x, low));
        // A sprite of radius step s is 2 (ceil(s / 8) + 1) pixels a side, its centre half of that in.
        const __m512i middle = _mm512_add_epi32(
            _mm512_srli_epi32(_mm512_add_epi32(step, _mm512_set1_epi32(RADIUS_STEPS - 1)), 3),
            _mm512_set1_epi32(1));
        const __m512i side = _mm512_slli_epi32(middle, 1);
        const __m512i x = _mm512_sub_epi32(_mm512_srai_epi32(quarter_x, OFFSET_BITS), middle);
        const __m512i y = _mm512_sub_epi32(_mm512_srai_epi32(quarter_y, OFFSET_BITS), middle);
        x0 = _mm512_mask_min_epi32(x0, small, x0, x);
        x1 = _mm512_mask_max_epi32(x1, small, x1, _mm512_add_epi32(x, side));
        y0 = _mm512_mask_min_epi32(y0, small, y0, y);
        y1 = _mm512_mask_max_epi32(y1, small, y1, _mm512_add_epi32(y, side));
        _mm512_store_si512(xs, x), _mm512_store_si512(ys, y), _mm512_store_si512(sides, side);
        _mm512_storeu_si512(paints.data() + paint_base + at, color);
        _mm512_store_si512(kinds, _mm512_or_si512(_mm512_slli_epi32(step, KIND_BITS), offset));
        for (unsigned lanes = shows; lanes; lanes &= lanes - 1) {
            const int lane = __builtin_ctz(lanes);
            if (!(small >> lane & 1)) {
                place(discs[at + size_t(lane)], at + size_t(lane), device, visible, reach);
                continue;
            }
            const int row = ys[lane] - origin_top;
            const int column = xs[lane] - origin_left;
            const SpriteSlot& stamp = sprite(kinds[lane]);
            add_to_bands({ stamp.sprite.get(), column, row, uint32_t(paint_base + at + size_t(lane)) },
                row + stamp.first_row, row + stamp.last_row, column, column + sides[lane]);
        }
    }
    // The lanes' edges folded once, at the end.
    alignas(64) int32_t edges[4][16];
    _mm512_store_si512(edges[0], x0), _mm512_store_si512(edges[1], y0);
    _mm512_store_si512(edges[2], x1), _mm512_store_si512(edges[3], y1);
    for (int lane = 0; lane < 16; ++lane) {
        reach.x0 = std::min(reach.x0, edges[0][lane]), reach.y0 = std::min(reach.y0, edges[1][lane]);
        reach.x1 = std::max(reach.x1, edges[2][lane]), reach.y1 = std::max(reach.y1, edges[3][lane]);
    }
}
#endif

#ifdef ORVILAN_HALF_WIDE_BLEND
/// `premultiplied`'s channel, eight lanes: clamped (NaN to 0), times alpha, times 255, plus a half,
/// truncated, shifted into place.
ORVILAN_HALF_WIDE inline __m256i channel_eight(__m256 alpha, __m256 value, int shift)
{
    value = _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    __m256 scaled = _mm256_mul_ps(_mm256_mul_ps(value, alpha), _mm256_set1_ps(255.0f));
    return _mm256_slli_epi32(_mm256_cvttps_epi32(_mm256_add_ps(scaled, _mm256_set1_ps(0.5f))), shift);
}

/// `place` for the discs in whole groups of eight, eight lanes at a time with the same floats; the lanes
/// that show are queued in order, a disc too large for a sprite through `place`.
ORVILAN_HALF_WIDE void DiscRaster::Impl::place_eight(
    std::span<const Disc> discs, const Transform& device, PixelRect visible, Reach& reach)
{
    static_assert(sizeof(Disc) == 7 * sizeof(float), "a disc is seven floats");
    const __m256i fields
        = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(7));
    const __m256 scale = _mm256_set1_ps(device.scale), dx = _mm256_set1_ps(device.translation.x),
                 dy = _mm256_set1_ps(device.translation.y);
    const __m256 left = _mm256_set1_ps(float(visible.left)), top = _mm256_set1_ps(float(visible.top));
    const __m256 right = _mm256_set1_ps(float(visible.left + visible.width)),
                 bottom = _mm256_set1_ps(float(visible.top + visible.height));
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f),
                 full = _mm256_set1_ps(255.0f), steps_per_pixel = _mm256_set1_ps(float(RADIUS_STEPS)),
                 quarters = _mm256_set1_ps(float(OFFSET_STEPS));
    const __m256i low = _mm256_set1_epi32(OFFSET_STEPS - 1);
    const __m256i visible_left = _mm256_set1_epi32(origin_left), visible_top = _mm256_set1_epi32(origin_top);
    alignas(32) int32_t xs[8], ys[8], sides[8], kinds[8];
    // The sprites' edges gathered lane by lane and folded once, at the end.
    __m256i x0 = _mm256_set1_epi32(reach.x0), y0 = _mm256_set1_epi32(reach.y0),
            x1 = _mm256_set1_epi32(reach.x1), y1 = _mm256_set1_epi32(reach.y1);
    for (size_t at = 0; at + 8 <= discs.size(); at += 8) {
        const float* from = &discs[at].center.x;
        const __m256 cx = _mm256_add_ps(_mm256_mul_ps(_mm256_i32gather_ps(from + 0, fields, 4), scale), dx);
        const __m256 cy = _mm256_add_ps(_mm256_mul_ps(_mm256_i32gather_ps(from + 1, fields, 4), scale), dy);
        const __m256 radius = _mm256_mul_ps(_mm256_i32gather_ps(from + 2, fields, 4), scale),
                     outside = _mm256_add_ps(radius, one);
        const __m256 a = _mm256_i32gather_ps(from + 6, fields, 4);
        const __m256 passes
            = _mm256_and_ps(_mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(radius, zero, _CMP_GT_OQ),
                                              _mm256_cmp_ps(radius, _mm256_set1_ps(1e9f), _CMP_LT_OQ)),
                                _mm256_and_ps(_mm256_cmp_ps(a, zero, _CMP_GT_OQ),
                                    _mm256_cmp_ps(_mm256_add_ps(cx, outside), left, _CMP_GE_OQ))),
                _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(cx, outside), right, _CMP_LE_OQ),
                                  _mm256_cmp_ps(_mm256_add_ps(cy, outside), top, _CMP_GE_OQ)),
                    _mm256_cmp_ps(_mm256_sub_ps(cy, outside), bottom, _CMP_LE_OQ)));
        const unsigned shows = unsigned(_mm256_movemask_ps(passes));
        if (!shows)
            continue;
        const __m256 steps = _mm256_mul_ps(radius, steps_per_pixel);
        const __m256 sprites_shown = _mm256_and_ps(
            passes, _mm256_cmp_ps(steps, _mm256_set1_ps(float(MAX_SPRITE_STEP) + 0.5f), _CMP_LT_OQ));
        const unsigned small = unsigned(_mm256_movemask_ps(sprites_shown));
        const __m256 alpha = _mm256_min_ps(a, one); // above 0 in the lanes that show
        const __m256i color = _mm256_or_si256(
            _mm256_or_si256(
                _mm256_slli_epi32(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(alpha, full), half)), 24),
                channel_eight(alpha, _mm256_i32gather_ps(from + 3, fields, 4), 16)),
            _mm256_or_si256(channel_eight(alpha, _mm256_i32gather_ps(from + 4, fields, 4), 8),
                channel_eight(alpha, _mm256_i32gather_ps(from + 5, fields, 4), 0)));
        // The quarter pixel a centre rounds to, as `place` rounds it.
        const __m256i quarter_x = _mm256_cvttps_epi32(_mm256_round_ps(
            _mm256_add_ps(_mm256_mul_ps(cx, quarters), half), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        const __m256i quarter_y = _mm256_cvttps_epi32(_mm256_round_ps(
            _mm256_add_ps(_mm256_mul_ps(cy, quarters), half), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        const __m256i step = _mm256_cvttps_epi32(_mm256_add_ps(steps, half));
        const __m256i offset
            = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(quarter_y, low), OFFSET_BITS),
                _mm256_and_si256(quarter_x, low));
        // A sprite of radius step s is 2 (ceil(s / 8) + 1) pixels a side, its centre half of that in.
        const __m256i middle = _mm256_add_epi32(
            _mm256_srli_epi32(_mm256_add_epi32(step, _mm256_set1_epi32(RADIUS_STEPS - 1)), 3),
            _mm256_set1_epi32(1));
        const __m256i side = _mm256_slli_epi32(middle, 1);
        const __m256i corner_x = _mm256_sub_epi32(_mm256_srai_epi32(quarter_x, OFFSET_BITS), middle);
        const __m256i corner_y = _mm256_sub_epi32(_mm256_srai_epi32(quarter_y, OFFSET_BITS), middle);
        const __m256i counted = _mm256_castps_si256(sprites_shown);
        x0 = _mm256_blendv_epi8(x0, _mm256_min_epi32(x0, corner_x), counted);
        y0 = _mm256_blendv_epi8(y0, _mm256_min_epi32(y0, corner_y), counted);
        x1 = _mm256_blendv_epi8(x1, _mm256_max_epi32(x1, _mm256_add_epi32(corner_x, side)), counted);
        y1 = _mm256_blendv_epi8(y1, _mm256_max_epi32(y1, _mm256_add_epi32(corner_y, side)), counted);
        // As the bands take them: from their corner.
        _mm256_store_si256(reinterpret_cast<__m256i*>(xs), _mm256_sub_epi32(corner_x, visible_left));
        _mm256_store_si256(reinterpret_cast<__m256i*>(ys), _mm256_sub_epi32(corner_y, visible_top));
        _mm256_store_si256(reinterpret_cast<__m256i*>(sides), side);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(paints.data() + paint_base + at), color);
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(kinds), _mm256_or_si256(_mm256_slli_epi32(step, KIND_BITS), offset));
        for (unsigned lanes = shows; lanes; lanes &= lanes - 1) {
            const int lane = __builtin_ctz(lanes);
            if (small != shows && !(small >> lane & 1)) {
                place(discs[at + size_t(lane)], at + size_t(lane), device, visible, reach);
                continue;
            }
            const int x = xs[lane], y = ys[lane];
            const SpriteSlot& stamp = sprite(kinds[lane]);
            // Only the rows the sprite covers: fewer reach into a second band.
            add_to_bands({ stamp.sprite.get(), x, y, uint32_t(paint_base + at + size_t(lane)) },
                y + stamp.first_row, y + stamp.last_row, x, x + sides[lane]);
        }
    }
    alignas(32) int32_t edges[4][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(edges[0]), x0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(edges[1]), y0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(edges[2]), x1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(edges[3]), y1);
    for (int lane = 0; lane < 8; ++lane) {
        reach.x0 = std::min(reach.x0, edges[0][lane]), reach.y0 = std::min(reach.y0, edges[1][lane]);
        reach.x1 = std::max(reach.x1, edges[2][lane]), reach.y1 = std::max(reach.y1, edges[3][lane]);
    }
}
#endif

/// Maps the discs to device pixels and puts those that are not empty and reach into `visible` into their
/// bands; returns the pixels they cover, within `visible`.
PixelRect DiscRaster::Impl::prepare(std::span<const Disc> discs, const Transform& device, PixelRect visible)
{
    drop_sprites_past_limit();
    if (paints.size() < discs.size())
        paints.resize(discs.size());
    paint_base = 0;
    this->visible = visible;
    visible_height = std::max(0, visible.height);
    origin_left = visible.left, origin_top = visible.top, rows = visible_height;
    band_count = size_t(visible_height + BAND - 1) / BAND;
    region = { visible.left, visible.top, 0, 0 };
    if (band_count == 0 || visible.width <= 0)
        return region;
    // Room as earlier draws found it. It only grows: draws of other discs (another canvas, the companion)
    // come in between, and a room cut to their counts would send the stage's to a second placing.
    if (band_room.size() < band_count)
        band_room.resize(band_count, 0);
    Reach reach {};
    // A second time only when some band outgrew its room; by then each has room for what it takes.
    for (int attempt = 0; attempt < 2; ++attempt) {
        lay_out_bands();
        band_left.assign(band_count, std::numeric_limits<int>::max());
        band_right.assign(band_count, std::numeric_limits<int>::min());
        large.clear();
        overflow = false;
        reach = { visible.left + visible.width, visible.top + visible.height, visible.left, visible.top };
        place_all(discs, device, visible, reach);
        // Next time's room: at least this draw's count and an eighth more.
        grow_room();
        if (!overflow)
            break;
    }
    return finish(reach);
}

PixelRect DiscRaster::Impl::finish(const Reach& reach)
{
    int x0 = std::max(reach.x0, visible.left), x1 = std::min(reach.x1, visible.left + visible.width);
    int y0 = std::max(reach.y0, visible.top), y1 = std::min(reach.y1, visible.top + visible.height);
    region = { x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0) };
    covered.clear();
    if (region.width > 0 && region.height > 0)
        for (size_t band = first_band(); band <= last_band(); ++band) {
            const int shift = visible.left - origin_left;
            const int left = std::max(band_left[band] - shift, 0);
            const int right = std::min(band_right[band] - shift, visible.width);
            const int top = std::max(int(band) * BAND, region.top - origin_top);
            const int bottom = std::min(int(band) * BAND + BAND, region.top - origin_top + region.height);
            if (left < right && top < bottom)
                covered.push_back({ visible.left + left, origin_top + top, right - left, bottom - top });
        }
    return region;
}

void DiscRaster::Impl::drop_sprites_past_limit()
{
    if (sprite_bytes <= SPRITE_BYTES)
        return;
    for (auto& slot : sprites)
        slot = SpriteSlot {};
    sprite_bytes = 0;
    kept.valid = false; // its entries point at the sprites
}

DiscRaster::Impl::Place DiscRaster::Impl::locate(const Disc& disc, const Transform& device) const
{
    // `place`'s floats, but for the colour: a dot faded out now may come back the next frame.
    const Point center = device.apply(disc.center);
    const float radius = disc.radius * device.scale, outside = radius + 1;
    const PixelRect& box = kept.box;
    const bool shows = radius > 0 && radius < 1e9f && center.x + outside >= float(box.left)
        && center.x - outside <= float(box.left + box.width) && center.y + outside >= float(box.top)
        && center.y - outside <= float(box.top + box.height);
    if (!shows)
        return { -1, 0, 0 };
    if (!(radius * RADIUS_STEPS < float(MAX_SPRITE_STEP) + 0.5f))
        return { -2, 0, 0 };
    const int quarter_x = int(std::floor(center.x * OFFSET_STEPS + 0.5f));
    const int quarter_y = int(std::floor(center.y * OFFSET_STEPS + 0.5f));
    const int step = int(radius * RADIUS_STEPS + 0.5f);
    // A sprite of radius step s is 2 (ceil(s / 8) + 1) pixels a side, its centre half of that in.
    const int middle = (step + RADIUS_STEPS - 1) / RADIUS_STEPS + 1;
    return { step << KIND_BITS | (quarter_y & (OFFSET_STEPS - 1)) * OFFSET_STEPS
            | (quarter_x & (OFFSET_STEPS - 1)),
        (quarter_x >> OFFSET_BITS) - middle, (quarter_y >> OFFSET_BITS) - middle };
}

namespace {
uint32_t kept_color(const Disc& disc)
{
    return disc.color.a > 0 ? premultiplied(disc.color) : 0; // 0 blends nothing
}
} // namespace

void DiscRaster::Impl::add_kept(size_t index, const uint8_t* only)
{
    const Sprite* stamp = kept.stamps[index];
    const Banded entry { stamp, kept.xs[index] - origin_left, kept.ys[index] - origin_top, uint32_t(index) };
    const int left = entry.x, right = entry.x + stamp->side;
    const int first = kept.firsts[index], last = kept.lasts[index];
    for (int band = first; band <= last; ++band) {
        if (only && !only[band])
            continue;
        uint32_t at = band_end[size_t(band)]++;
        if (at < band_start[size_t(band) + 1])
            banded[at] = entry;
        else
            overflow = true, at = spare();
        (band == first ? kept.at_first : kept.at_last)[index] = at;
        band_left[size_t(band)] = std::min(band_left[size_t(band)], left);
        band_right[size_t(band)] = std::max(band_right[size_t(band)], right);
    }
    if (first == last)
        kept.at_last[index] = kept.at_first[index];
}

bool DiscRaster::Impl::build_kept(std::span<const Disc> steady, const Transform& device)
{
    kept.valid = false;
    for (auto* field : { &kept.kinds, &kept.xs, &kept.ys, &kept.firsts, &kept.lasts })
        field->resize(steady.size());
    kept.at_first.resize(steady.size()), kept.at_last.resize(steady.size());
    kept.stamps.resize(steady.size());
    for (int attempt = 0; attempt < 2; ++attempt) {
        lay_out_bands();
        band_left.assign(band_count, std::numeric_limits<int>::max());
        band_right.assign(band_count, std::numeric_limits<int>::min());
        overflow = false;
        Reach reach { kept.box.left + kept.box.width, kept.box.top + kept.box.height, kept.box.left,
            kept.box.top };
        for (size_t index = 0; index < steady.size(); ++index) {
            const Place place = locate(steady[index], device);
            if (place.kind == -2)
                return false;
            kept.kinds[index] = place.kind, kept.xs[index] = place.x, kept.ys[index] = place.y;
            kept.firsts[index] = 0, kept.lasts[index] = -1;
            kept.at_first[index] = kept.at_last[index] = spare();
            kept.stamps[index] = nullptr;
            paints[index] = kept_color(steady[index]);
            if (place.kind < 0)
                continue;
            const SpriteSlot& slot = sprite(place.kind);
            const int side = slot.sprite->side;
            kept.stamps[index] = slot.sprite.get();
            reach.x0 = std::min(reach.x0, place.x), reach.x1 = std::max(reach.x1, place.x + side);
            reach.y0 = std::min(reach.y0, place.y), reach.y1 = std::max(reach.y1, place.y + side);
            const int top = std::max(0, place.y - origin_top + slot.first_row);
            const int bottom = std::min(rows - 1, place.y - origin_top + slot.last_row);
            if (top > bottom)
                continue;
            kept.firsts[index] = top / BAND, kept.lasts[index] = bottom / BAND;
            if (kept.lasts[index] - kept.firsts[index] > 1)
                return false;
            add_kept(index, nullptr);
        }
        grow_room();
        kept.reach = reach;
        if (!overflow)
            break;
    }
    if (overflow)
        return false;
    kept.end.assign(band_end.begin(), band_end.end());
    kept.band_left = band_left, kept.band_right = band_right;
    kept.valid = true;
    return true;
}

bool DiscRaster::Impl::refresh_kept(std::span<const Disc> steady, const Transform& device)
{
    std::copy(kept.end.begin(), kept.end.end(), band_end.begin());
    band_left = kept.band_left, band_right = kept.band_right;
    kept.dirty.assign(band_count, 0);
    bool moved = false;
    overflow = false;
    size_t done = 0;
#ifdef ORVILAN_HALF_WIDE_BLEND
    if (width == BlendWidth::Eight) {
        if (!refresh_eight(steady, device, moved))
            return false;
        done = steady.size() / 8 * 8;
    }
#endif
    for (size_t index = done; index < steady.size(); ++index) {
        const Place place = locate(steady[index], device);
        paints[index] = kept_color(steady[index]);
        if ((place.kind != kept.kinds[index] || place.x != kept.xs[index] || place.y != kept.ys[index])
            && !move_kept(index, place, moved))
            return false;
    }
    if (moved) {
        // The bands a disc left or joined are laid again, in drawing order.
        for (size_t band = 0; band < band_count; ++band)
            if (kept.dirty[band]) {
                band_end[band] = band_start[band];
                band_left[band] = std::numeric_limits<int>::max();
                band_right[band] = std::numeric_limits<int>::min();
            }
        for (size_t index = 0; index < steady.size(); ++index) {
            const int first = kept.firsts[index], last = kept.lasts[index];
            if (first <= last && (kept.dirty[size_t(first)] || kept.dirty[size_t(last)]))
                add_kept(index, kept.dirty.data());
        }
        if (overflow)
            return false;
    }
    std::copy(band_end.begin(), band_end.end(), kept.end.begin());
    kept.band_left = band_left, kept.band_right = band_right;
    return true;
}

bool DiscRaster::Impl::move_kept(size_t index, Place place, bool& moved)
{
    if (place.kind == -2)
        return false;
    int first = 0, last = -1;
    const Sprite* stamp = nullptr;
    if (place.kind >= 0) {
        const SpriteSlot& slot = sprite(place.kind);
        stamp = slot.sprite.get();
        Reach& reach = kept.reach;
        reach.x0 = std::min(reach.x0, place.x), reach.x1 = std::max(reach.x1, place.x + stamp->side);
        reach.y0 = std::min(reach.y0, place.y), reach.y1 = std::max(reach.y1, place.y + stamp->side);
        const int top = std::max(0, place.y - origin_top + slot.first_row);
        const int bottom = std::min(rows - 1, place.y - origin_top + slot.last_row);
        if (top <= bottom)
            first = top / BAND, last = bottom / BAND;
        if (last - first > 1)
            return false;
    }
    const int was_first = kept.firsts[index], was_last = kept.lasts[index];
    kept.kinds[index] = place.kind, kept.xs[index] = place.x, kept.ys[index] = place.y;
    kept.stamps[index] = stamp;
    // Bands it is in already and has no rows in now are kept all the same: a disc whose radius eases across
    // a band's edge and back would otherwise lay both bands again each time. Its stamp there blends nothing.
    if (first <= last && was_first <= first && last <= was_last) {
        const Banded entry { stamp, place.x - origin_left, place.y - origin_top, uint32_t(index) };
        banded[kept.at_first[index]] = entry, banded[kept.at_last[index]] = entry;
        for (int band = was_first; band <= was_last; ++band) {
            band_left[size_t(band)] = std::min(band_left[size_t(band)], entry.x);
            band_right[size_t(band)] = std::max(band_right[size_t(band)], entry.x + stamp->side);
        }
        return true;
    }
    kept.firsts[index] = first, kept.lasts[index] = last;
    if (first > last && was_first > was_last)
        return true; // in no band, before or now
    for (int band = was_first; band <= was_last; ++band)
        kept.dirty[size_t(band)] = 1;
    for (int band = first; band <= last; ++band)
        kept.dirty[size_t(band)] = 1;
    kept.at_first[index] = kept.at_last[index] = spare();
    moved = true;
    return true;
}

#ifdef ORVILAN_HALF_WIDE_BLEND
ORVILAN_HALF_WIDE bool DiscRaster::Impl::refresh_eight(
    std::span<const Disc> steady, const Transform& device, bool& moved)
{
    // `place_eight`'s floats, tested against the kept box and not the colour.
    const __m256i fields
        = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(7));
    const __m256 scale = _mm256_set1_ps(device.scale), dx = _mm256_set1_ps(device.translation.x),
                 dy = _mm256_set1_ps(device.translation.y);
    const PixelRect& box = kept.box;
    const __m256 left = _mm256_set1_ps(float(box.left)), top = _mm256_set1_ps(float(box.top));
    const __m256 right = _mm256_set1_ps(float(box.left + box.width)),
                 bottom = _mm256_set1_ps(float(box.top + box.height));
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f),
                 full = _mm256_set1_ps(255.0f), steps_per_pixel = _mm256_set1_ps(float(RADIUS_STEPS)),
                 quarters = _mm256_set1_ps(float(OFFSET_STEPS));
    const __m256i low = _mm256_set1_epi32(OFFSET_STEPS - 1);
    alignas(32) int32_t kinds[8], xs[8], ys[8];
    for (size_t at = 0; at + 8 <= steady.size(); at += 8) {
        const float* from = &steady[at].center.x;
        const __m256 cx = _mm256_add_ps(_mm256_mul_ps(_mm256_i32gather_ps(from + 0, fields, 4), scale), dx);
        const __m256 cy = _mm256_add_ps(_mm256_mul_ps(_mm256_i32gather_ps(from + 1, fields, 4), scale), dy);
        const __m256 radius = _mm256_mul_ps(_mm256_i32gather_ps(from + 2, fields, 4), scale),
                     outside = _mm256_add_ps(radius, one);
        const __m256 a = _mm256_i32gather_ps(from + 6, fields, 4);
        const __m256 shows
            = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(radius, zero, _CMP_GT_OQ),
                                _mm256_and_ps(_mm256_cmp_ps(radius, _mm256_set1_ps(1e9f), _CMP_LT_OQ),
                                    _mm256_cmp_ps(_mm256_add_ps(cx, outside), left, _CMP_GE_OQ))),
                _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(cx, outside), right, _CMP_LE_OQ),
                                  _mm256_cmp_ps(_mm256_add_ps(cy, outside), top, _CMP_GE_OQ)),
                    _mm256_cmp_ps(_mm256_sub_ps(cy, outside), bottom, _CMP_LE_OQ)));
        const __m256 steps = _mm256_mul_ps(radius, steps_per_pixel);
        const __m256 small = _mm256_cmp_ps(steps, _mm256_set1_ps(float(MAX_SPRITE_STEP) + 0.5f), _CMP_LT_OQ);
        const __m256 alpha = _mm256_min_ps(a, one);
        const __m256i color = _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(a, zero, _CMP_GT_OQ)),
            _mm256_or_si256(
                _mm256_or_si256(_mm256_slli_epi32(
                                    _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(alpha, full), half)), 24),
                    channel_eight(alpha, _mm256_i32gather_ps(from + 3, fields, 4), 16)),
                _mm256_or_si256(channel_eight(alpha, _mm256_i32gather_ps(from + 4, fields, 4), 8),
                    channel_eight(alpha, _mm256_i32gather_ps(from + 5, fields, 4), 0))));
        const __m256i quarter_x = _mm256_cvttps_epi32(_mm256_round_ps(
            _mm256_add_ps(_mm256_mul_ps(cx, quarters), half), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        const __m256i quarter_y = _mm256_cvttps_epi32(_mm256_round_ps(
            _mm256_add_ps(_mm256_mul_ps(cy, quarters), half), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        const __m256i step = _mm256_cvttps_epi32(_mm256_add_ps(steps, half));
        const __m256i offset
            = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(quarter_y, low), OFFSET_BITS),
                _mm256_and_si256(quarter_x, low));
        const __m256i middle = _mm256_add_epi32(
            _mm256_srli_epi32(_mm256_add_epi32(step, _mm256_set1_epi32(RADIUS_STEPS - 1)), 3),
            _mm256_set1_epi32(1));
        // Where it shows nowhere: kind -1 at 0, 0; too large: kind -2.
        const __m256i shown = _mm256_castps_si256(shows);
        const __m256i kind = _mm256_blendv_epi8(_mm256_set1_epi32(-1),
            _mm256_blendv_epi8(_mm256_set1_epi32(-2),
                _mm256_or_si256(_mm256_slli_epi32(step, KIND_BITS), offset), _mm256_castps_si256(small)),
            shown);
        const __m256i x
            = _mm256_and_si256(shown, _mm256_sub_epi32(_mm256_srai_epi32(quarter_x, OFFSET_BITS), middle));
        const __m256i y
            = _mm256_and_si256(shown, _mm256_sub_epi32(_mm256_srai_epi32(quarter_y, OFFSET_BITS), middle));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(paints.data() + at), color);
        const __m256i same = _mm256_and_si256(
            _mm256_cmpeq_epi32(
                kind, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kept.kinds.data() + at))),
            _mm256_and_si256(_mm256_cmpeq_epi32(x,
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kept.xs.data() + at))),
                _mm256_cmpeq_epi32(
                    y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kept.ys.data() + at)))));
        const unsigned held = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(same)));
        if (held == 0xff)
            continue;
        _mm256_store_si256(reinterpret_cast<__m256i*>(kinds), kind);
        _mm256_store_si256(reinterpret_cast<__m256i*>(xs), x);
        _mm256_store_si256(reinterpret_cast<__m256i*>(ys), y);
        for (unsigned lanes = ~held & 0xff; lanes; lanes &= lanes - 1) {
            const int lane = __builtin_ctz(lanes);
            if (!move_kept(at + size_t(lane), { kinds[lane], xs[lane], ys[lane] }, moved))
                return false;
        }
    }
    return true;
}
#endif

PixelRect DiscRaster::Impl::prepare_kept(
    std::span<const Disc> discs, const Transform& device, PixelRect visible, size_t steady, PixelRect box)
{
    const bool within = visible.width > 0 && visible.height > 0 && visible.left >= box.left
        && visible.top >= box.top && visible.left + visible.width <= box.left + box.width
        && visible.top + visible.height <= box.top + box.height;
    if (steady == 0 || steady > discs.size() || !within)
        return prepare(discs, device, visible);
    drop_sprites_past_limit();
    if (paints.size() < discs.size())
        paints.resize(discs.size());
    paint_base = 0;
    bool fits = kept.valid && kept.count == steady && kept.device.scale == device.scale
        && kept.device.translation.x == device.translation.x
        && kept.device.translation.y == device.translation.y && kept.box.left == box.left
        && kept.box.top == box.top && kept.box.width == box.width && kept.box.height == box.height
        && kept.width == width;
    swap_kept();
    this->visible = visible;
    visible_height = visible.height;
    origin_left = box.left, origin_top = box.top, rows = box.height;
    band_count = size_t(rows + BAND - 1) / BAND;
    region = { visible.left, visible.top, 0, 0 };
    if (band_room.size() < band_count)
        band_room.resize(band_count, 0);
    kept.box = box, kept.device = device, kept.count = steady, kept.width = width;
    const std::span<const Disc> rest = discs.subspan(steady);
    Reach reach {};
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!(fits && refresh_kept(discs.first(steady), device))
            && !build_kept(discs.first(steady), device)) {
            end_kept();
            return prepare(discs, device, visible);
        }
        // The rest as a fresh draw places them, after the steady ones in each band.
        large.clear();
        overflow = false;
        kept_large = false;
        reach = kept.reach;
        paint_base = steady;
        place_all(rest, device, visible, reach);
        paint_base = 0;
        if (kept_large) {
            end_kept();
            return prepare(discs, device, visible);
        }
        grow_room();
        if (!overflow)
            break;
        fits = false; // laid out again with room for the rest
    }
    if (overflow) {
        kept.valid = false;
        end_kept();
        return prepare(discs, device, visible);
    }
    return finish(reach);
}

void DiscRaster::Impl::lay_out_bands()
{
    band_start.resize(band_count + 1);
    band_end.resize(band_count);
    uint32_t room = 0;
    for (size_t band = 0; band < band_count; ++band) {
        band_start[band] = band_end[band] = room;
        room += band_room[band];
    }
    band_start[band_count] = room;
    if (banded.size() < room + 1)
        banded.resize(room + 1);
}

/// Blends rows `first`–`last` of a disc too large for a sprite, computing its coverage row by row.
void DiscRaster::Impl::draw_large(const Target& target, const Banded& placed, int first, int last)
{
    // Worked out from the corner of the pixels the discs cover, in the same floats whatever lies around.
    const Large& at = large[size_t(placed.x)];
    const Large disc { at.cx - float(region.left), at.cy - float(region.top), at.radius };
    const int left = region.left - visible.left, top = region.top - visible.top;
    Blend blend(target.colors[placed.paint]);
    float outer = disc.radius + 0.5f, inner = std::max(0.0f, disc.radius - 0.5f);
    for (int row = std::max(first, top); row <= std::min(last, top + region.height - 1); ++row) {
        float dy = float(row - top) + 0.5f - disc.cy;
        if (dy * dy >= outer * outer)
            continue;
        float half = std::sqrt(outer * outer - dy * dy);
        float solid = dy * dy < inner * inner ? std::sqrt(inner * inner - dy * dy) : 0;
        int start = int(std::max(0.0f, std::floor(disc.cx - half)));
        int end = int(std::min(float(region.width), std::ceil(disc.cx + half)));
        if (end <= start)
            continue;
        // Whole coverage where the pixel's centre is within radius − 0.5; only the rim needs a root.
        row_coverage.resize(size_t(end - start));
        for (int column = start; column < end; ++column) {
            float dx = float(column) + 0.5f - disc.cx;
            row_coverage[size_t(column - start)]
                = std::abs(dx) <= solid ? 255 : to_byte(coverage(std::sqrt(dx * dx + dy * dy), disc.radius));
        }
        blend.row(target.line(row) + left + start, row_coverage.data(), end - start);
    }
}

DiscRaster::DiscRaster()
    : m_impl(std::make_unique<Impl>())
{
}

DiscRaster::~DiscRaster() = default;

std::span<const PixelRect> DiscRaster::covered() const
{
    return m_impl->covered;
}

bool DiscRaster::use_width(Width width)
{
    if (width > widest_blend())
        return false;
    m_impl->width = width;
    return true;
}

void DiscRaster::Impl::draw_band(const Target& target, size_t band, int top, int bottom)
{
    const Banded* at = this->band(band).data();
    const Banded* end = at + this->band(band).size();
    while (at < end) {
        switch (width) {
#ifdef ORVILAN_WIDE_BLEND
        case BlendWidth::Sixteen:
            at = stamp_wide(target, at, end, top, bottom);
            break;
#endif
#ifdef ORVILAN_HALF_WIDE_BLEND
        case BlendWidth::Eight:
            at = stamp_half_wide(target, at, end, top, bottom);
            break;
#endif
        default:
            at = stamp(target, at, end, top, bottom);
        }
        if (at < end) {
            const Large& disc = large[size_t(at->x)];
            draw_large(target, *at, std::max(top, disc.top), std::min(bottom, disc.bottom));
            ++at;
        }
    }
}

void DiscRaster::draw(std::span<const Disc> discs, const Transform& device, PixelRect visible,
    uint32_t* pixels, size_t stride, int origin_left, int origin_top)
{
    PixelRect region = m_impl->prepare(discs, device, visible);
    if (region.width <= 0 || region.height <= 0)
        return;
    const Target target = m_impl->target(
        pixels + size_t(visible.top - origin_top) * stride + size_t(visible.left - origin_left), stride);
    for (size_t band = m_impl->first_band(); band <= m_impl->last_band(); ++band) {
        int top = int(band) * BAND;
        m_impl->draw_band(target, band, top, std::min(visible.height, top + BAND) - 1);
    }
}

void DiscRaster::draw(std::span<const Disc> discs, const Transform& device, PixelRect visible,
    uint32_t* pixels, size_t stride, const Ground& ground, size_t steady)
{
    const PixelRect& copy = ground.copy;
    int row = copy.top;
    auto copy_to = [&](int end) {
        end = std::min(end, copy.top + copy.height);
        if (ground.rows) {
            if (row < end)
                ground.rows(row, end);
            row = std::max(row, end);
            return;
        }
        for (; row < end; ++row)
            std::memcpy(pixels + size_t(row) * stride + size_t(copy.left),
                ground.pixels + size_t(row - ground.box.top) * ground.stride
                    + size_t(copy.left - ground.box.left),
                size_t(std::max(0, copy.width)) * 4);
    };
    Impl& impl = *m_impl;
    PixelRect region = impl.prepare_kept(discs, device, visible, steady, ground.box);
    if (region.width > 0 && region.height > 0) {
        // The visible rows and columns as the bands count them.
        const int shown = visible.top - impl.origin_top;
        Target target = impl.target(pixels + size_t(visible.top) * stride + size_t(visible.left), stride);
        target.top = shown;
        target.left = visible.left - impl.origin_left;
        for (size_t band = impl.first_band(); band <= impl.last_band(); ++band) {
            const int top = std::max(int(band) * BAND, shown);
            const int bottom = std::min(shown + visible.height, int(band) * BAND + BAND) - 1;
            copy_to(impl.origin_top + bottom + 1);
            impl.draw_band(target, band, top, bottom);
        }
    }
    impl.end_kept();
    copy_to(copy.top + copy.height);
}

void DiscRaster::draw(
    std::span<const Disc> discs, const Transform& device, PixelRect visible, const Sink& sink)
{
    Impl& impl = *m_impl;
    PixelRect region = impl.prepare(discs, device, visible);
    if (region.width <= 0 || region.height <= 0)
        return;
    // The strip's columns are the visible area's; only the region's are cleared and handed on, with room
    // for the steps that reach past it (`Rows`).
    if (impl.scratch.width() < visible.width || impl.scratch.height() < BAND)
        impl.scratch = QImage(
            std::max(visible.width, impl.scratch.width()), BAND, QImage::Format_ARGB32_Premultiplied);
    const int left = region.left - visible.left, top = region.top - visible.top;
    const int columns = std::min(region.width + OVERHANG, visible.width - left);
    const qsizetype line = impl.scratch.bytesPerLine();
    // One strip of rows at a time: it stays in cache from clearing through blending to the blit.
    Target target = impl.target(reinterpret_cast<uint32_t*>(impl.scratch.bits()), size_t(line) / 4);
    for (size_t band = impl.first_band(); band <= impl.last_band(); ++band) {
        if (impl.band(band).empty())
            continue;
        target.top = int(band) * BAND;
        const int first = std::max(target.top, top);
        const int last = std::min({ visible.height, target.top + BAND, top + region.height }) - 1;
        for (int row = first; row <= last; ++row)
            std::memset(target.line(row) + left, 0, size_t(columns) * 4);
        impl.draw_band(target, band, first, last);
        const QImage part(impl.scratch.constBits() + (first - target.top) * line + qsizetype(left) * 4,
            region.width, last - first + 1, line, QImage::Format_ARGB32_Premultiplied);
        sink(part, { region.left, visible.top + first, region.width, last - first + 1 });
    }
}

DiscRaster& disc_raster()
{
    static thread_local DiscRaster raster;
    return raster;
}

} // namespace gui::detail
