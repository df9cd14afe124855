/*
 * Decides whether two paths name the same file by splitting both into parts and walking them from
 * the last part backwards. The walk ends at the first difference, at an ellipsis or where a path
 * runs out.
 */
#include "agents/live_diff/card_feed.hpp"

#include <unicode/unistr.h>

#include <vector>

namespace live_diff::card {

namespace {

std::vector<std::string_view> card_path_parts(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The index runs one past the end, so the last part is closed like the others; empty parts are
    // dropped.
    for (size_t index = 0; index <= path.size(); ++index) {
        if (index == path.size() || path[index] == '/' || path[index] == '\\') {
            if (index > start)
                parts.push_back(path.substr(start, index - start));
            start = index + 1;
        }
    }
    return parts;
}

std::string card_lower(std::string_view text)
{
    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())))
        .toLower()
        .toUTF8String(lowered);
    return lowered;
}

} // namespace

// Out of line, so that one object of this library holds the interface's virtual table.
EditFeed::~EditFeed() = default;

bool same_file(std::string_view a, std::string_view b)
{
    static constexpr std::string_view ELLIPSIS = "…";
    std::vector<std::string_view> left = card_path_parts(a);
    std::vector<std::string_view> right = card_path_parts(b);
    auto l = left.rbegin();
    auto r = right.rbegin();
    bool matched = false;
    for (;;) {
        bool left_done = l == left.rend();
        bool right_done = r == right.rend();
        if (left_done && right_done)
            return true;
        // "src/a.cpp" matches "…/src/a.cpp" but not "/repo/src/a.cpp": only an ellipsis may stand
        // for missing parts.
        if (left_done)
            return matched && *r == ELLIPSIS;
        if (right_done)
            return matched && *l == ELLIPSIS;
        if (*l == ELLIPSIS || *r == ELLIPSIS)
            return matched;
        // Equal bytes skip the costly Unicode lowering.
        if (*l != *r && card_lower(*l) != card_lower(*r))
            return false;
        matched = true;
        ++l;
        ++r;
    }
}

} // namespace live_diff::card
