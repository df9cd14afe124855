// Fast substring tests on raw transcript lines: most lines are set aside by a few of them before any JSON
// is read, so they run at memory speed.
#pragma once

#include <cstddef>
#include <string_view>

namespace live_diff::transcript {

/// A fixed text to look for. The search compares two of its bytes (the two that are rarest in agent logs)
/// at 16 or 32 positions at once and checks the whole text only where both match.
class Needle {
public:
    static constexpr size_t npos = std::string_view::npos;

    explicit Needle(std::string_view text);

    std::string_view text() const { return m_text; }
    /// The position of the first occurrence at or after `from`, or npos.
    size_t find(std::string_view haystack, size_t from = 0) const;
    bool in(std::string_view haystack) const { return find(haystack) != npos; }

private:
    std::string_view m_text;
    size_t m_first; // the rarest byte's position in the text
    size_t m_second; // the next rarest at another position
};

} // namespace live_diff::transcript
