/*
 * Prepares shortcut text for display: label hands its argument back, while mac_label runs a copy
 * through an ordered table of replacements.
 */
#include "shell/keys.hpp"

#include <array>
#include <utility>

namespace keys {
namespace {

struct Replacement {
    std::string_view from;
    std::string_view to;
};

// In this order: each step sees the previous one's result, so "Ctrl+Shift+P" never becomes
// "⌘Shift+P".
constexpr std::array<Replacement, 4> MAC_REPLACEMENTS = { {
    { "Ctrl+Shift+", "\u2318\u21e7" },
    { "Ctrl+Shift", "\u2318\u21e7" },
    { "Ctrl+", "\u2318" },
    { "Ctrl + ", "\u2318 + " },
} };

// The search resumes after each match in the source text, so inserted text is not searched again
// in the same pass. An empty `from` would never advance the loop.
std::string replace_all(std::string_view text, Replacement replacement)
{
    std::string result;
    size_t start = 0;
    for (size_t found = text.find(replacement.from); found != std::string_view::npos;
         found = text.find(replacement.from, start)) {
        result.append(text.substr(start, found - start));
        result.append(replacement.to);
        start = found + replacement.from.size();
    }
    result.append(text.substr(start));
    return result;
}

} // namespace

platform::SharedString label(platform::SharedString text)
{
    return text;
}

std::string mac_label(std::string_view text)
{
    std::string result(text);
    for (const Replacement& replacement : MAC_REPLACEMENTS)
        result = replace_all(result, replacement);
    return result;
}

} // namespace keys
