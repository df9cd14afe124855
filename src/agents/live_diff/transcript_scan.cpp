#include "agents/live_diff/transcript_scan.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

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
    for (size_t tier = 0; tier < std::size(tiers); ++tier) {
        if (tiers[tier].find(char(byte)) != std::string_view::npos)
            return uint8_t(255 - 30 * tier);
    }
    // Bytes of non-ASCII characters are common in some logs; control bytes almost never appear raw.
    return byte >= 0x80 ? 120 : 10;
}

// Haystacks shorter than this are searched 32 positions a step: on them 64 at a time measured no quicker.
constexpr size_t WIDEST_FROM = 1024;

using Search = NeedleSet::Texts;

template <typename Word> Word word_at(const char* at)
{
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Whether `length` bytes at `at` are the text's: short texts (most needles) as two words that overlap, rather
// than through a call made for every candidate.
bool same_bytes(const char* at, const char* text, size_t length)
{
    if (length >= 8 && length <= 16) {
        return word_at<uint64_t>(at) == word_at<uint64_t>(text)
            && word_at<uint64_t>(at + length - 8) == word_at<uint64_t>(text + length - 8);
    }
    if (length >= 4 && length < 8) {
        return word_at<uint32_t>(at) == word_at<uint32_t>(text)
            && word_at<uint32_t>(at + length - 4) == word_at<uint32_t>(text + length - 4);
    }
    return std::memcmp(at, text, length) == 0;
}

bool matches_at(const char* at, const Search& search)
{
    return at[search.first] == search.text[search.first] && at[search.second] == search.text[search.second]
        && same_bytes(at, search.text, search.length);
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

// The positions from `at` on, 64 at most and none past the last where the text fits, whose two anchor bytes
// match: one bit each, from the lowest.
uint64_t block_scalar(const char* data, size_t size, size_t at, const Search& search)
{
    const size_t end = std::min(size - search.length, at + 63);
    uint64_t found = 0;
    for (size_t position = at; position <= end; ++position) {
        if (data[position + search.first] == search.text[search.first]
            && data[position + search.second] == search.text[search.second])
            found |= uint64_t(1) << (position - at);
    }
    return found;
}

// The first block of 64 positions from `at` on, before `stop`, with a candidate: its candidates, and `at`
// left at its start; none, and `at` past the blocks searched, when there is no such block.
uint64_t next_block_scalar(const char* data, size_t size, size_t& at, size_t stop, const Search& search)
{
    for (; at + search.length <= size && at < stop; at += 64) {
        if (const uint64_t found = block_scalar(data, size, at, search))
            return found;
    }
    return 0;
}

#if defined(__x86_64__)

// Zeroes `at` by vector stores written out one by one: `{}` on the array, and a loop of these stores too,
// became a `rep stos`, whose start-up cost about as much as the rest of a short line's search.
template <size_t... Block>
[[gnu::target("avx2"), gnu::always_inline]] inline void zero_blocks(char* at, std::index_sequence<Block...>)
{
    (_mm256_store_si256(reinterpret_cast<__m256i*>(at + 32 * Block), _mm256_setzero_si256()), ...);
}

// Room for a copy of a haystack's last bytes, zero past them.
template <size_t N> struct Tail {
    static_assert(N % 32 == 0);
    alignas(32) std::array<char, N> bytes;

    [[gnu::target("avx2"), gnu::always_inline]] inline Tail()
    {
        zero_blocks(bytes.data(), std::make_index_sequence<N / 32>());
    }
    char* data() { return bytes.data(); }
    static constexpr size_t size() { return N; }
};

// Positions whose candidate bits are set hold both anchor bytes; only those are compared in full.
const char* check_candidates(const char* block, uint64_t candidates, const Search& search)
{
    while (candidates) {
        const char* at = block + std::countr_zero(candidates);
        if (same_bytes(at, search.text, search.length))
            return at;
        candidates &= candidates - 1;
    }
    return nullptr;
}

const char* find_sse2(const char* at, const char* last, const Search& search)
{
    const __m128i first = _mm_set1_epi8(search.text[search.first]);
    const __m128i second = _mm_set1_epi8(search.text[search.second]);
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

[[gnu::target("avx2"), gnu::always_inline]] inline uint32_t anchors_avx2(
    const char* at, __m256i first, __m256i second, const Search& search)
{
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + search.first));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + search.second));
    return uint32_t(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second))));
}

[[gnu::target("avx2")]] const char* find_avx2(const char* at, const char* last, const Search& search)
{
    const char* const start = at;
    const __m256i first = _mm256_set1_epi8(search.text[search.first]);
    const __m256i second = _mm256_set1_epi8(search.text[search.second]);
    for (; at + 31 <= last; at += 32) {
        const uint32_t candidates = anchors_avx2(at, first, second, search);
        if (const char* found = candidates ? check_candidates(at, candidates, search) : nullptr)
            return found;
    }
    if (at > last)
        return nullptr;
    // The last positions, fewer than 32: from the block whose last position is the haystack's, those already
    // looked at passed over. Its anchor bytes all lie in the text at its last position.
    if (last - start >= 31) {
        const char* block = last - 31;
        const uint32_t candidates
            = anchors_avx2(block, first, second, search) & (~uint32_t(0) << unsigned(at - block));
        return candidates ? check_candidates(block, candidates, search) : nullptr;
    }
    // A haystack shorter than that, in one block whose bytes are read from a copy of it.
    const size_t reach = std::max(search.first, search.second);
    if (size_t(last - at) + search.length > Tail<128>::size() || 32 + reach > Tail<128>::size())
        return find_sse2(at, last, search);
    Tail<128> tail;
    std::memcpy(tail.data(), at, size_t(last - at) + search.length);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail.data() + search.first));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail.data() + search.second));
    auto candidates = uint32_t(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second))));
    // Positions past the last are cut off: their text would run past the haystack.
    const auto positions = size_t(last - at) + 1;
    if (positions < 32)
        candidates &= (uint32_t(1) << positions) - 1;
    return candidates ? check_candidates(at, candidates, search) : nullptr;
}

// 64 positions a step for long lines where the processor has the mask compares, then 32; the last positions
// by masked loads, which read no byte past the haystack, so short haystacks pay no copy of their end.
[[gnu::target("avx2,avx512f,avx512bw,avx512vl")]] const char* find_avx512(
    const char* at, const char* last, const Search& search)
{
    if (size_t(last - at) >= WIDEST_FROM) {
        const __m512i first = _mm512_set1_epi8(search.text[search.first]);
        const __m512i second = _mm512_set1_epi8(search.text[search.second]);
        for (; at + 63 <= last; at += 64) {
            const __m512i a = _mm512_loadu_si512(at + search.first);
            const __m512i b = _mm512_loadu_si512(at + search.second);
            const uint64_t candidates = _mm512_cmpeq_epi8_mask(a, first) & _mm512_cmpeq_epi8_mask(b, second);
            if (const char* found = candidates ? check_candidates(at, candidates, search) : nullptr)
                return found;
        }
    }
    const __m256i first = _mm256_set1_epi8(search.text[search.first]);
    const __m256i second = _mm256_set1_epi8(search.text[search.second]);
    for (; at + 31 <= last; at += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + search.first));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + search.second));
        const uint32_t candidates = _mm256_cmpeq_epi8_mask(a, first) & _mm256_cmpeq_epi8_mask(b, second);
        if (const char* found = candidates ? check_candidates(at, candidates, search) : nullptr)
            return found;
    }
    if (at > last)
        return nullptr;
    const char* end = last + search.length;
    auto readable = [&](size_t offset) {
        const auto bytes = size_t(end - (at + offset));
        return bytes >= 32 ? ~__mmask32(0) : __mmask32((uint32_t(1) << bytes) - 1);
    };
    const __m256i a = _mm256_maskz_loadu_epi8(readable(search.first), at + search.first);
    const __m256i b = _mm256_maskz_loadu_epi8(readable(search.second), at + search.second);
    // Every position up to the last has both its anchor bytes loaded; those past it are cut off.
    const auto positions = size_t(last - at) + 1;
    const uint32_t candidates = _mm256_cmpeq_epi8_mask(a, first) & _mm256_cmpeq_epi8_mask(b, second)
        & ((uint32_t(1) << positions) - 1);
    return candidates ? check_candidates(at, candidates, search) : nullptr;
}

bool has_avx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f")
        && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}

using Finder = const char* (*)(const char*, const char*, const Search&);

Finder pick_finder()
{
    __builtin_cpu_init();
    if (has_avx512())
        return find_avx512;
    return __builtin_cpu_supports("avx2") ? find_avx2 : find_sse2;
}

bool has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

using Occurrences = NeedleSet::Occurrences;

// Where a block's windows matched: each text found whole there leaves `pending`, but for those noted at each
// occurrence.
void confirm_windows(std::string_view haystack, size_t block, std::span<const uint8_t> found,
    uint64_t positions, const NeedleTables& tables, std::span<const Search> searches, uint32_t& pending,
    Occurrences* each)
{
    const char* data = haystack.data();
    for (; positions; positions &= positions - 1) {
        const size_t window = block + size_t(std::countr_zero(positions));
        for (uint32_t texts = found[window - block] & pending; texts; texts &= texts - 1) {
            const auto index = size_t(std::countr_zero(texts));
            const Search& search = searches[index];
            const size_t offset = tables.offset[index];
            if (window < offset || window - offset + search.length > haystack.size()
                || !same_bytes(data + window - offset, search.text, search.length))
                continue;
            const uint32_t bit = uint32_t(1) << index;
            if (each && (each->every & bit)) {
                each->seen |= bit;
                if (each->count < each->room.size())
                    each->room[each->count] = { uint32_t(index), window - offset };
                ++each->count;
            } else {
                pending &= ~bit;
            }
        }
    }
}

// The window tables as the vector search holds them, each in both 128-bit lanes: named one by one, so that
// they stay in registers through the whole search.
struct WindowTables {
    static_assert(NeedleTables::WINDOW == 3);
    __m256i low0, low1, low2;
    __m256i high0, high1, high2;
};

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lane_pair(const std::array<uint8_t, 16>& table)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i window_byte(
    const char* at, __m256i low, __m256i high, __m256i nibble)
{
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i lows = _mm256_shuffle_epi8(low, _mm256_and_si256(bytes, nibble));
    const __m256i highs = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
    return _mm256_and_si256(lows, highs);
}

// The 32 positions from `block` (its bytes from `at` of the haystack on) but the first `skip`: those whose
// bits survive every lookup are compared in full.
[[gnu::target("avx2"), gnu::always_inline]] inline void scan_block(std::string_view haystack,
    const char* block, size_t at, const WindowTables& windows, const NeedleTables& tables,
    std::span<const Search> searches, uint32_t& pending, Occurrences* each, unsigned skip = 0)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i bits = _mm256_and_si256(_mm256_set1_epi8(char(pending)),
        _mm256_and_si256(window_byte(block, windows.low0, windows.high0, nibble),
            _mm256_and_si256(window_byte(block + 1, windows.low1, windows.high1, nibble),
                window_byte(block + 2, windows.low2, windows.high2, nibble))));
    auto positions = ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bits, _mm256_setzero_si256())));
    positions &= ~uint32_t(0) << skip;
    if (!positions)
        return;
    alignas(32) std::array<uint8_t, 32> found;
    _mm256_store_si256(reinterpret_cast<__m256i*>(found.data()), bits);
    confirm_windows(haystack, at, found, positions, tables, searches, pending, each);
}

// Texts of a set are found by a three-byte window of their rarest bytes. Each byte of the window is looked up
// by its two halves in tables with one bit per text, so 32 positions are tested against every text at once;
// a position whose bits survive all six lookups holds some text's exact window, and only there is the whole
// text compared. A found text's bit is cleared, so it no longer asks for comparisons.
[[gnu::target("avx2")]] void find_all_avx2(std::string_view haystack, const NeedleTables& tables,
    std::span<const Search> searches, uint32_t& pending, Occurrences* each, size_t from = 0)
{
    const WindowTables windows { lane_pair(tables.low[0]), lane_pair(tables.low[1]), lane_pair(tables.low[2]),
        lane_pair(tables.high[0]), lane_pair(tables.high[1]), lane_pair(tables.high[2]) };
    constexpr size_t READ = 32 + NeedleTables::WINDOW - 1;
    const char* data = haystack.data();
    const size_t size = haystack.size();
    size_t at = from;
    for (; pending && at + READ <= size; at += 32)
        scan_block(haystack, data + at, at, windows, tables, searches, pending, each);
    if (!pending || at >= size)
        return;
    // The windows that start in the last positions: from the block that ends where the haystack does, its
    // positions already looked at passed over. A window that starts in the last two positions holds no text.
    if (size >= READ) {
        const size_t last = size - READ;
        if (at - last < 32)
            scan_block(
                haystack, data + last, last, windows, tables, searches, pending, each, unsigned(at - last));
        return;
    }
    // A haystack shorter than one block, from a copy of it padded with zero bytes, which no text holds.
    Tail<64> tail;
    const size_t left = size - at;
    std::memcpy(tail.data(), data + at, left);
    scan_block(haystack, tail.data(), at, windows, tables, searches, pending, each);
}

// The same lookups 64 positions a step; the last whole 32-position block by the search above.
[[gnu::target("avx2,avx512f,avx512bw")]] void find_all_avx512(std::string_view haystack,
    const NeedleTables& tables, std::span<const Search> searches, uint32_t& pending, Occurrences* each)
{
    // Each table in every 128-bit lane, as the byte shuffle looks up within lanes.
    alignas(64) std::array<uint8_t, 64> repeated;
    __m512i low[NeedleTables::WINDOW];
    __m512i high[NeedleTables::WINDOW];
    for (size_t byte = 0; byte < NeedleTables::WINDOW; ++byte) {
        for (size_t lane = 0; lane < 4; ++lane)
            std::memcpy(repeated.data() + 16 * lane, tables.low[byte].data(), 16);
        low[byte] = _mm512_load_si512(repeated.data());
        for (size_t lane = 0; lane < 4; ++lane)
            std::memcpy(repeated.data() + 16 * lane, tables.high[byte].data(), 16);
        high[byte] = _mm512_load_si512(repeated.data());
    }
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const char* data = haystack.data();
    const size_t size = haystack.size();
    size_t at = 0;
    for (; pending && at + 64 + NeedleTables::WINDOW - 1 <= size; at += 64) {
        __m512i bits = _mm512_set1_epi8(char(pending));
        for (size_t byte = 0; byte < NeedleTables::WINDOW; ++byte) {
            const __m512i bytes = _mm512_loadu_si512(data + at + byte);
            const __m512i lows = _mm512_shuffle_epi8(low[byte], _mm512_and_si512(bytes, nibble));
            const __m512i highs
                = _mm512_shuffle_epi8(high[byte], _mm512_and_si512(_mm512_srli_epi16(bytes, 4), nibble));
            bits = _mm512_and_si512(bits, _mm512_and_si512(lows, highs));
        }
        const uint64_t positions = _mm512_test_epi8_mask(bits, bits);
        if (!positions)
            continue;
        alignas(64) std::array<uint8_t, 64> found;
        _mm512_store_si512(found.data(), bits);
        confirm_windows(haystack, at, found, positions, tables, searches, pending, each);
    }
    if (pending)
        find_all_avx2(haystack, tables, searches, pending, each, at);
}

uint64_t below(size_t positions)
{
    return positions >= 64 ? ~uint64_t(0) : (uint64_t(1) << positions) - 1;
}

// The candidates of the 64 positions from `at`, whose anchor bytes must all be readable.
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t block_avx2(
    const char* at, const __m256i& first, const __m256i& second, const Search& search)
{
    uint64_t found = 0;
    for (size_t half = 0; half < 64; half += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + half + search.first));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + half + search.second));
        found |= uint64_t(uint32_t(_mm256_movemask_epi8(
                     _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second)))))
            << half;
    }
    return found;
}

[[gnu::target("avx2")]] uint64_t next_block_avx2(
    const char* data, size_t size, size_t& at, size_t stop, const Search& search)
{
    const __m256i first = _mm256_set1_epi8(search.text[search.first]);
    const __m256i second = _mm256_set1_epi8(search.text[search.second]);
    const size_t reach = std::max(search.first, search.second);
    for (; at + 64 + reach <= size && at < stop; at += 64) {
        if (const uint64_t found
            = block_avx2(data + at, first, second, search) & below(size - search.length - at + 1))
            return found;
    }
    // The last blocks from a copy of the haystack's end padded with zero bytes, when it is short enough.
    const size_t base = at;
    if (at + search.length > size || at >= stop || size - base > 128)
        return next_block_scalar(data, size, at, stop, search);
    Tail<256> tail;
    std::memcpy(tail.data(), data + base, size - base);
    for (; at + search.length <= size && at < stop; at += 64) {
        if (const uint64_t found = block_avx2(tail.data() + (at - base), first, second, search)
                & below(size - search.length - at + 1))
            return found;
    }
    return 0;
}

// Masked loads read no byte past the haystack, so its last block costs what the others cost.
[[gnu::target("avx2,avx512f,avx512bw,avx512vl")]] uint64_t next_block_avx512(
    const char* data, size_t size, size_t& at, size_t stop, const Search& search)
{
    const __m512i first = _mm512_set1_epi8(search.text[search.first]);
    const __m512i second = _mm512_set1_epi8(search.text[search.second]);
    for (; at + search.length <= size && at < stop; at += 64) {
        const auto a
            = _mm512_maskz_loadu_epi8(__mmask64(below(size - (at + search.first))), data + at + search.first);
        const auto b = _mm512_maskz_loadu_epi8(
            __mmask64(below(size - (at + search.second))), data + at + search.second);
        const uint64_t found = _mm512_cmpeq_epi8_mask(a, first) & _mm512_cmpeq_epi8_mask(b, second)
            & below(size - search.length - at + 1);
        if (found)
            return found;
    }
    return 0;
}

using BlockFinder = uint64_t (*)(const char*, size_t, size_t&, size_t, const Search&);

BlockFinder pick_block_finder()
{
    __builtin_cpu_init();
    if (has_avx512())
        return next_block_avx512;
    return __builtin_cpu_supports("avx2") ? next_block_avx2 : next_block_scalar;
}

#else

using BlockFinder = uint64_t (*)(const char*, size_t, size_t&, size_t, const Search&);

BlockFinder pick_block_finder()
{
    return next_block_scalar;
}

using Finder = const char* (*)(const char*, const char*, const Search&);

Finder pick_finder()
{
    return find_scalar;
}

bool has_avx2()
{
    return false;
}

bool has_avx512()
{
    return false;
}

void find_all_avx2(std::string_view, const NeedleTables&, std::span<const Search>, uint32_t&, Occurrences*)
{
}

void find_all_avx512(std::string_view, const NeedleTables&, std::span<const Search>, uint32_t&, Occurrences*)
{
}

#endif

} // namespace

Needle::Needle(std::string_view text)
    : m_text(text)
    , m_first(0)
    , m_second(0)
{
    for (size_t index = 1; index < text.size(); ++index) {
        if (commonness(text[index]) < commonness(text[m_first]))
            m_first = index;
    }
    m_second = m_first == 0 && text.size() > 1 ? 1 : 0;
    for (size_t index = 0; index < text.size(); ++index) {
        if (index != m_first && commonness(text[index]) < commonness(text[m_second]))
            m_second = index;
    }
}

size_t Needle::find(std::string_view haystack, size_t from) const
{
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

namespace {

bool is_json_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

KeyNeedle::KeyNeedle(std::string_view quoted_key)
    : m_key(quoted_key)
{
}

size_t KeyNeedle::find_value(std::string_view haystack, size_t from, size_t* key_at) const
{
    for (size_t at = m_key.find(haystack, from); at != npos; at = m_key.find(haystack, at + 1)) {
        size_t next = at + m_key.text().size();
        while (next < haystack.size() && is_json_space(haystack[next]))
            ++next;
        // A string value with the key's text, or the key's text quoted inside a string, has no colon here.
        if (next == haystack.size() || haystack[next] != ':')
            continue;
        ++next;
        while (next < haystack.size() && is_json_space(haystack[next]))
            ++next;
        if (key_at)
            *key_at = at;
        return next;
    }
    return npos;
}

bool KeyNeedle::has_value(std::string_view haystack, std::string_view prefix) const
{
    for (size_t at = find_value(haystack); at != npos; at = find_value(haystack, at)) {
        if (haystack.substr(at).starts_with(prefix))
            return true;
    }
    return false;
}

KeyScan::KeyScan(const KeyNeedle& key, std::string_view haystack)
    : m_needle(key.m_key)
    , m_haystack(haystack)
{
}

bool KeyScan::advance(size_t limit)
{
    const std::string_view text = m_needle.text();
    const size_t size = m_haystack.size();
    if (text.empty() || text.size() > size)
        return false;
    const size_t last = size - text.size();
    const char* data = m_haystack.data();
    static const BlockFinder block_of = pick_block_finder();
    const Search search { text.data(), text.size(), m_needle.m_first, m_needle.m_second };
    for (;;) {
        if (!m_candidates) {
            if (m_block > last || m_block >= limit)
                return false;
            m_candidates = block_of(data, size, m_block, limit, search);
            if (!m_candidates)
                return false;
            m_base = m_block;
            m_block += 64;
        }
        const size_t at = m_base + size_t(std::countr_zero(m_candidates));
        if (at >= limit)
            return false;
        m_candidates &= m_candidates - 1;
        if (at < m_resume || !same_bytes(data + at, text.data(), text.size()))
            continue;
        size_t next = at + text.size();
        while (next < size && is_json_space(data[next]))
            ++next;
        if (next == size || data[next] != ':')
            continue;
        const size_t colon = next++;
        while (next < size && is_json_space(data[next]))
            ++next;
        m_latest = Key { at, colon, next };
        if (m_found < KEPT)
            m_keys[m_found] = m_latest;
        ++m_found;
        m_resume = next;
        return true;
    }
}

const KeyScan::Key* KeyScan::key(size_t index, size_t limit)
{
    assert((index < KEPT || index + 1 >= m_found) && "keys past the kept ones are read in order");
    while (m_found <= index) {
        if (!advance(limit))
            return nullptr;
    }
    const Key* found = index < KEPT ? &m_keys[index] : index + 1 == m_found ? &m_latest : nullptr;
    return found && found->key < limit ? found : nullptr;
}

NeedleSet::NeedleSet(std::initializer_list<std::string_view> texts)
{
    assert(texts.size() <= MAX_TEXTS && "a needle set holds at most MAX_TEXTS texts");
    m_needles.reserve(texts.size());
    for (const std::string_view text : texts) {
        const auto bit = uint8_t(1u << m_needles.size());
        const Needle& needle = m_needles.emplace_back(text);
        m_searches[m_needles.size() - 1] = { text.data(), text.size(), needle.m_first, needle.m_second };
        if (text.size() < NeedleTables::WINDOW) {
            m_short |= bit;
            continue;
        }
        // The window whose rarest byte is rarest, then whose commonest byte is least common.
        size_t best = 0;
        auto score = [&text](size_t start) {
            uint8_t most = 0;
            uint8_t least = 255;
            for (size_t byte = start; byte < start + NeedleTables::WINDOW; ++byte) {
                most = std::max(most, commonness(uint8_t(text[byte])));
                least = std::min(least, commonness(uint8_t(text[byte])));
            }
            return std::pair(least, most);
        };
        for (size_t start = 1; start + NeedleTables::WINDOW <= text.size(); ++start) {
            if (score(start) < score(best))
                best = start;
        }
        m_tables.offset[m_needles.size() - 1] = best;
        for (size_t byte = 0; byte < NeedleTables::WINDOW; ++byte) {
            const auto value = uint8_t(text[best + byte]);
            m_tables.low[byte][value & 0x0F] |= bit;
            m_tables.high[byte][value >> 4] |= bit;
        }
    }
}

uint32_t NeedleSet::find_all(std::string_view haystack) const
{
    return find_in(haystack, nullptr);
}

uint32_t NeedleSet::find_each(std::string_view haystack, Occurrences& found) const
{
    assert(!(found.every & m_short) && "only texts of a window or longer are noted");
    return find_in(haystack, &found);
}

namespace {

uint32_t each_seen(const NeedleSet::Occurrences* each)
{
    return each ? each->seen : 0;
}

} // namespace

uint32_t NeedleSet::find_in(std::string_view haystack, Occurrences* each) const
{
    const auto all = uint32_t((1u << m_needles.size()) - 1);
    const uint32_t every = each ? each->every & all & ~m_short : 0;
    uint32_t pending = all & ~m_short;
    uint32_t missing = 0;
    static const bool wide = has_avx2();
    static const bool widest = has_avx512();
    if (wide && pending) {
        const std::span<const Search> listed(m_searches.data(), m_needles.size());
        if (widest && haystack.size() >= WIDEST_FROM)
            find_all_avx512(haystack, m_tables, listed, pending, each);
        else
            find_all_avx2(haystack, m_tables, listed, pending, each);
        // Every window of the haystack was looked at: what is still pending is not there, but for the texts
        // noted at each occurrence, which stay pending.
        missing = (pending & ~every) | (every & ~each_seen(each));
        pending = 0;
    }
    // Texts too short for a window, and all of them without the vector search, one text at a time.
    pending |= m_short;
    for (uint32_t left = pending; left; left &= left - 1) {
        const auto index = size_t(std::countr_zero(left));
        const Needle& needle = m_needles[index];
        const uint32_t bit = uint32_t(1) << index;
        size_t at = needle.find(haystack);
        if (at == Needle::npos)
            missing |= bit;
        for (; (every & bit) && at != Needle::npos; at = needle.find(haystack, at + 1)) {
            each->seen |= bit;
            if (each->count < each->room.size())
                each->room[each->count] = { uint32_t(index), at };
            ++each->count;
        }
    }
    return all & ~missing;
}

} // namespace live_diff::transcript
