// A 64-bit fingerprint of what a card draws, so that its host repaints only when something visible changed.
// Equal inputs give equal fingerprints within a run; nothing is stored.
#pragma once

#include <cstdint>
#include <string_view>

namespace rarar::detail {

class Digest {
public:
    void add(uint64_t value)
    {
        for (int shift = 0; shift < 64; shift += 8)
            byte(uint8_t(value >> shift));
    }
    void add(std::string_view text)
    {
        add(uint64_t(text.size()));
        for (char c : text)
            byte(uint8_t(c));
    }
    uint64_t value() const { return m_state; }

private:
    // FNV-1a.
    void byte(uint8_t value)
    {
        m_state ^= value;
        m_state *= 0x100000001b3ull;
    }
    uint64_t m_state = 0xcbf29ce484222325ull;
};

} // namespace rarar::detail
