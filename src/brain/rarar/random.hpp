// The seeded random source of the atlas scene and simulation: the wyrand step of wyhash (final version 4).
#pragma once

#include <cstdint>

namespace rarar::random {

class Wyrand {
public:
    explicit Wyrand(uint64_t seed)
        : m_state(seed)
    {
    }

    uint64_t next()
    {
        m_state += 0x2d358dccaa6c78a5ull;
        unsigned __int128 product = (unsigned __int128)m_state * (m_state ^ 0x8bb84b93962eacc9ull);
        return uint64_t(product >> 64) ^ uint64_t(product);
    }

    /// In [0, 1): the upper 63 bits as a float; a draw that rounds up to 1 is drawn again.
    float unit()
    {
        while (true) {
            float u = float(next() >> 1) * 0x1p-63f;
            if (u < 1.0f)
                return u;
        }
    }

    /// Uniform in [0, n) without bias, by 128-bit multiplication; n > 0.
    uint64_t below_u64(uint64_t n)
    {
        unsigned __int128 m = (unsigned __int128)next() * n;
        if (uint64_t(m) < n) {
            uint64_t threshold = (0 - n) % n;
            while (uint64_t(m) < threshold)
                m = (unsigned __int128)next() * n;
        }
        return uint64_t(m >> 64);
    }

    /// Uniform in [0, n) without bias, from the lower 32 bits of each draw; n > 0.
    uint32_t below_u32(uint32_t n)
    {
        uint64_t m = uint64_t(uint32_t(next())) * n;
        if (uint32_t(m) < n) {
            uint32_t threshold = (0u - n) % n;
            while (uint32_t(m) < threshold)
                m = uint64_t(uint32_t(next())) * n;
        }
        return uint32_t(m >> 32);
    }

    uint64_t state() const { return m_state; }

private:
    uint64_t m_state;
};

} // namespace rarar::random
