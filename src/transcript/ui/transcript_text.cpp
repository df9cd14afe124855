#include "platform/utf8.hpp"
#include "transcript/text_detail.hpp"
#include "transcript/ui/transcript.hpp"

namespace ui::transcript {

namespace {

using transcript_detail::is_white_space;
using transcript_detail::next_code_point;

bool is_extender(char32_t c)
{
    return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF)
        || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF)
        || (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool is_regional_indicator(char32_t c)
{
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

constexpr char32_t ZWJ = 0x200D;

} // namespace

std::string bounded_normalized_text(std::string_view text, size_t max)
{
    std::string out;
    if (max == 0)
        return out;
    size_t emitted = 0;
    size_t cluster_start = 0; // byte offset in `out` of the last cluster emitted
    char32_t previous = 0;
    size_t indicators = 0; // regional indicators in a row, to pair them into flags
    bool pending_space = false;

    // False once the bound is hit and the output is final.
    auto emit = [&](char32_t c) {
        if (emitted == max) {
            out.resize(cluster_start);
            out += "\u2026";
            return false;
        }
        bool second_indicator = is_regional_indicator(c) && indicators % 2 == 1;
        bool starts_cluster = !(previous == ZWJ || c == ZWJ || is_extender(c) || second_indicator);
        if (starts_cluster)
            cluster_start = out.size();
        indicators = is_regional_indicator(c) ? indicators + 1 : 0;
        previous = c;
        platform::append_utf8(out, c);
        ++emitted;
        return true;
    };

    size_t at = 0;
    while (at < text.size()) {
        char32_t c = next_code_point(text, at);
        if (is_white_space(c)) {
            pending_space = emitted > 0; // leading white space is dropped, trailing never emitted
            continue;
        }
        if (pending_space) {
            pending_space = false;
            if (!emit(U' '))
                return out;
        }
        if (!emit(c))
            return out;
    }
    return out;
}

} // namespace ui::transcript
