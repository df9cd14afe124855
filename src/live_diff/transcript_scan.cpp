/*
 * Finds a fixed text in a longer one by testing two of its bytes first and comparing the whole
 * text only where both fit. The Needle constructor ranks the text's bytes with a frequency table
 * and stores the positions of the two chosen ones. Needle::find turns its arguments into a range
 * of valid start positions and calls a finder picked once per process. On x86-64 the AVX2 loop
 * leaves its remainder to the SSE2 loop, which leaves its own to the scalar loop; other targets
 * use the scalar loop alone.
 */
#include "live_diff/transcript_scan.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace live_diff::transcript {

namespace {

// How common a byte is in agent logs (English prose, code and JSON punctuation), higher for more common.
// Only the order matters: it picks the two bytes of a needle that match least often by chance.
constexpr uint8_t commonness(unsigned char byte)
{
    constexpr std::string_view tiers[] = {
        " etnsoari",
        "\"\\cdl",
        "pum:-,fhg_b.",
        "0123456789/ywkv=x()*",
        "TCIUSARLEPMDNFBOHG{}`#[]'j",
        "qzZVJWYQKX+>|",
        "<;&?@$!%^~",
    };
    // Scores step down by 30 per tier, from 255 to 75, so the 120 for non-ASCII bytes falls
    // between the fifth tier (135) and the sixth (105).
    for (size_t tier = 0; tier < std::size(tiers); ++tier) {
        if (tiers[tier].find(char(byte)) != std::string_view::npos)
            return uint8_t(255 - 30 * tier);
    }
    // Bytes of non-ASCII characters are common in some logs; control bytes almost never appear raw.
    return byte >= 0x80 ? 120 : 10;
}

// `first` and `second` are offsets into `text`, both below `length`; they are equal only for a
// one-byte text.
struct Search {
    const char* text;
    size_t length;
    size_t first;
    size_t second;
};

bool matches_at(const char* at, const Search& search)
{
    return at[search.first] == search.text[search.first] && at[search.second] == search.text[search.second]
        && std::memcmp(at, search.text, search.length) == 0;
}

// `last` is the last position where the text could start.
const char* find_scalar(const char* at, const char* last, const Search& search)
{
    for (; at <= last; ++at) {
        if (matches_at(at, search))
            return at;
    }
    return nullptr;
}

#if defined(__x86_64__)

// Positions whose candidate bits are set hold both anchor bytes; only those are compared in full.
const char* check_candidates(const char* block, uint32_t candidates, const Search& search)
{
    // Bit i stands for the start block + i. Taking the lowest set bit first is what makes the
    // result the earliest match.
    while (candidates) {
        const char* at = block + std::countr_zero(candidates);
        if (std::memcmp(at, search.text, search.length) == 0)
            return at;
        // Clears the lowest set bit, e.g. 0b1100 becomes 0b1000.
        candidates &= candidates - 1;
    }
    return nullptr;
}

const char* find_sse2(const char* at, const char* last, const Search& search)
{
    const __m128i first = _mm_set1_epi8(search.text[search.first]);
    const __m128i second = _mm_set1_epi8(search.text[search.second]);
    // All 16 starts must be valid, which also keeps both loads inside the haystack, since the
    // anchors lie within the text.
    for (; at + 15 <= last; at += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + search.first));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + search.second));
        const auto candidates
            = uint32_t(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
        if (const char* found = candidates ? check_candidates(at, candidates, search) : nullptr)
            return found;
    }
    return find_scalar(at, last, search);
}

// The target attribute permits AVX2 instructions in this function alone, so it may be called only
// after the CPU check in pick_finder.
[[gnu::target("avx2")]] const char* find_avx2(const char* at, const char* last, const Search& search)
{
    const __m256i first = _mm256_set1_epi8(search.text[search.first]);
    const __m256i second = _mm256_set1_epi8(search.text[search.second]);
    for (; at + 31 <= last; at += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + search.first));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + search.second));
        const auto candidates = uint32_t(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second))));
        if (const char* found = candidates ? check_candidates(at, candidates, search) : nullptr)
            return found;
    }
    // With starts 0 to 94, the loop above covers 0–63, SSE2 covers 64–79 and the scalar loop
    // 80–94.
    return find_sse2(at, last, search);
}

using Finder = const char* (*)(const char*, const char*, const Search&);

Finder pick_finder()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? find_avx2 : find_sse2;
}

#else

using Finder = const char* (*)(const char*, const char*, const Search&);

Finder pick_finder()
{
    return find_scalar;
}

#endif

} // namespace

// Keeps a view, not a copy, so the characters must outlive the Needle. Ties keep the earlier
// position. For "type" the scores are 255, 165, 195, 255, giving m_first 1 and m_second 2.
Needle::Needle(std::string_view text)
    : m_text(text)
    , m_first(0)
    , m_second(0)
{
    for (size_t index = 1; index < text.size(); ++index) {
        if (commonness(text[index]) < commonness(text[m_first]))
            m_first = index;
    }
    // Start from a position other than m_first, or the strict comparison below could never replace
    // it.
    m_second = m_first == 0 && text.size() > 1 ? 1 : 0;
    for (size_t index = 0; index < text.size(); ++index) {
        if (index != m_first && commonness(text[index]) < commonness(text[m_second]))
            m_second = index;
    }
}

size_t Needle::find(std::string_view haystack, size_t from) const
{
    // Testing `from` first keeps the unsigned subtraction from wrapping; passing both tests
    // guarantees begin <= last below.
    if (from > haystack.size() || haystack.size() - from < m_text.size())
        return npos;
    if (m_text.empty())
        return from;
    const char* begin = haystack.data() + from;
    const char* last = haystack.data() + haystack.size() - m_text.size();
    static const Finder find_in = pick_finder();
    const char* found = find_in(begin, last, Search { m_text.data(), m_text.size(), m_first, m_second });
    return found ? size_t(found - haystack.data()) : npos;
}

} // namespace live_diff::transcript
