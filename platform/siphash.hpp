// SipHash: a keyed 64-bit hash, fast on short inputs. Used where a value must be the same on every run
// (typing seeds, row revisions), never to protect a secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

/// A streaming SipHash with `C` rounds per block and `D` at the end. Feeding bytes in chunks gives the
/// hash of the whole.
template <int C, int D> class BasicSipHasher {
public:
    explicit BasicSipHasher(uint64_t k0 = 0, uint64_t k1 = 0);

    void write(std::string_view bytes);
    void write_u8(uint8_t value);
    /// Eight bytes, little-endian.
    void write_u64(uint64_t value);
    /// The bytes and a 0xFF terminator, which no UTF-8 text holds, so "ab","c" and "a","bc" differ.
    void write_text(std::string_view text);
    /// The hash of everything written so far; writing may go on.
    uint64_t finish() const;

private:
    void absorb(uint64_t block);

    uint64_t m_v0;
    uint64_t m_v1;
    uint64_t m_v2;
    uint64_t m_v3;
    uint64_t m_tail = 0;
    size_t m_length = 0;
};

using SipHasher13 = BasicSipHasher<1, 3>;
using SipHasher24 = BasicSipHasher<2, 4>;

extern template class BasicSipHasher<1, 3>;
extern template class BasicSipHasher<2, 4>;

/// SipHash-1-3 of `bytes` with both keys zero.
uint64_t siphash13(std::string_view bytes);

} // namespace platform
