/*
 * Computes SipHash over bytes that arrive in chunks of any size. Bytes gather in m_tail until
 * eight make a block, which absorb mixes into the four lanes with C rounds; write mixes whole
 * blocks directly once the tail is empty. m_length gives both the next byte's place in the tail
 * and the length mixed in at the end. finish works on a copy, so the stream can go on.
 */
#include "platform/siphash.hpp"

#include <bit>
#include <cstring>

namespace platform {

namespace {

// Holds references so that the same round runs on a hasher's members or on local copies.
struct Lanes {
    uint64_t& v0;
    uint64_t& v1;
    uint64_t& v2;
    uint64_t& v3;

    void round()
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

} // namespace

template <int C, int D>
BasicSipHasher<C, D>::BasicSipHasher(uint64_t k0, uint64_t k1)
    : m_v0(k0 ^ 0x736f6d6570736575ULL)
    , m_v1(k1 ^ 0x646f72616e646f6dULL)
    , m_v2(k0 ^ 0x6c7967656e657261ULL)
    , m_v3(k1 ^ 0x7465646279746573ULL)
{
}

template <int C, int D> void BasicSipHasher<C, D>::absorb(uint64_t block)
{
    Lanes lanes { m_v0, m_v1, m_v2, m_v3 };
    m_v3 ^= block;
    for (int i = 0; i < C; ++i)
        lanes.round();
    m_v0 ^= block;
}

template <int C, int D> void BasicSipHasher<C, D>::write(std::string_view bytes)
{
    size_t at = 0;
    while (at < bytes.size() && m_length % 8 != 0)
        write_u8(uint8_t(bytes[at++]));
    // Whole blocks skip the tail. The lanes live in locals meanwhile: written through `this`, each store
    // could alias the bytes read, and the compiler would reload every lane for every block.
    uint64_t v0 = m_v0, v1 = m_v1, v2 = m_v2, v3 = m_v3;
    Lanes lanes { v0, v1, v2, v3 };
    size_t start = at;
    for (; at + 8 <= bytes.size(); at += 8) {
        uint64_t block = 0;
        std::memcpy(&block, bytes.data() + at, 8);
        // write_u8 puts the first byte lowest, so a big-endian load must be swapped to give the
        // same hash.
        if constexpr (std::endian::native == std::endian::big)
            block = __builtin_bswap64(block);
        v3 ^= block;
        for (int i = 0; i < C; ++i)
            lanes.round();
        v0 ^= block;
    }
    m_v0 = v0;
    m_v1 = v1;
    m_v2 = v2;
    m_v3 = v3;
    m_length += at - start;
    while (at < bytes.size())
        write_u8(uint8_t(bytes[at++]));
}

template <int C, int D> void BasicSipHasher<C, D>::write_u8(uint8_t value)
{
    // At m_length 10 the byte lands at bit 16; the OR needs those bits still zero, hence the reset
    // below.
    m_tail |= uint64_t(value) << (8 * (m_length % 8));
    ++m_length;
    if (m_length % 8 == 0) {
        absorb(m_tail);
        m_tail = 0;
    }
}

template <int C, int D> void BasicSipHasher<C, D>::write_u64(uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        write_u8(uint8_t(value >> (8 * i)));
}

template <int C, int D> void BasicSipHasher<C, D>::write_text(std::string_view text)
{
    write(text);
    write_u8(0xFF);
}

template <int C, int D> uint64_t BasicSipHasher<C, D>::finish() const
{
    BasicSipHasher copy = *this;
    // The last block holds up to seven leftover bytes and, in its top byte, the length modulo 256:
    // 3 after three bytes, 4 after 260.
    copy.absorb(copy.m_tail | (uint64_t(m_length & 0xFF) << 56));
    Lanes lanes { copy.m_v0, copy.m_v1, copy.m_v2, copy.m_v3 };
    copy.m_v2 ^= 0xFF;
    for (int i = 0; i < D; ++i)
        lanes.round();
    return copy.m_v0 ^ copy.m_v1 ^ copy.m_v2 ^ copy.m_v3;
}

template class BasicSipHasher<1, 3>;
template class BasicSipHasher<2, 4>;

uint64_t siphash13(std::string_view bytes)
{
    SipHasher13 hasher;
    hasher.write(bytes);
    return hasher.finish();
}

} // namespace platform
