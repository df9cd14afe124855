/*
 * Maps a highlighter's capture name to a colour through a sorted compile-time table. A style
 * request goes to capture_color, which tries the full name and then ever shorter dotted prefixes
 * with a binary search for each. The packed value found is then unpacked into the float colour of
 * the gui layer. A name without a match yields no style at all, leaving the choice to the caller.
 * There is no mutable state, so call order does not matter.
 */
#include "live_diff/vscode_theme.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace live_diff::vscode_theme {

namespace {

// Sorted by name, searched by exact bytes.
constexpr std::array<std::pair<std::string_view, uint32_t>, 49> CAPTURES { {
    { "attribute", 0x9CDCFE },
    { "boolean", 0x569CD6 },
    { "comment", 0x6A9955 },
    { "comment.doc", 0x6A9955 },
    { "constant", 0x4FC1FF },
    { "constant.builtin", 0x569CD6 },
    { "constructor", 0x4EC9B0 },
    { "embedded", 0xCCCCCC },
    { "emphasis", 0xC586C0 },
    { "emphasis.strong", 0x569CD6 },
    { "enum", 0x4EC9B0 },
    { "field", 0x9CDCFE },
    { "function", 0xDCDCAA },
    { "function.builtin", 0xDCDCAA },
    { "function.macro", 0xDCDCAA },
    { "function.method", 0xDCDCAA },
    { "keyword", 0x569CD6 },
    { "label", 0xC8C8C8 },
    { "link_text", 0xCE9178 },
    { "link_uri", 0xCE9178 },
    { "module", 0x4EC9B0 },
    { "namespace", 0x4EC9B0 },
    { "number", 0xB5CEA8 },
    { "operator", 0xD4D4D4 },
    { "preproc", 0x569CD6 },
    { "property", 0x9CDCFE },
    { "punctuation", 0xCCCCCC },
    { "punctuation.bracket", 0xCCCCCC },
    { "punctuation.delimiter", 0xCCCCCC },
    { "punctuation.list_marker", 0x6796E6 },
    { "punctuation.special", 0x569CD6 },
    { "storage", 0x569CD6 },
    { "string", 0xCE9178 },
    { "string.escape", 0xD7BA7D },
    { "string.regex", 0xD16969 },
    { "string.special", 0xCE9178 },
    { "string.special.symbol", 0xCE9178 },
    { "tag", 0x569CD6 },
    { "tag.doctype", 0x569CD6 },
    { "text.code.span", 0xCE9178 },
    { "text.literal", 0xCE9178 },
    { "title", 0x569CD6 },
    { "type", 0x4EC9B0 },
    { "type.builtin", 0x4EC9B0 },
    { "variable", 0x9CDCFE },
    { "variable.builtin", 0x569CD6 },
    { "variable.parameter", 0x9CDCFE },
    { "variable.special", 0x569CD6 },
    { "variant", 0x4FC1FF },
} };
// An entry added out of order stops the build. So does an array size larger than the list, because
// the trailing empty names would sort before "variant".
static_assert(std::is_sorted(CAPTURES.begin(), CAPTURES.end()), "binary search needs byte order");

std::optional<uint32_t> exact(std::string_view name)
{
    auto found = std::lower_bound(CAPTURES.begin(), CAPTURES.end(), name,
        [](const auto& entry, std::string_view key) { return entry.first < key; });
    // lower_bound gives the first name not below the key, which need not be equal:
    // "keyword.control" lands on "label".
    if (found == CAPTURES.end() || found->first != name)
        return std::nullopt;
    return found->second;
}

} // namespace

// The span points at the constant table, so it stays valid for the life of the program.
std::span<const std::pair<std::string_view, uint32_t>> captures()
{
    return CAPTURES;
}

std::optional<uint32_t> capture_color(std::string_view capture)
{
    // Each pass drops the last dotted part, so the longest listed prefix wins:
    // "string.escape.unicode" gets 0xD7BA7D from "string.escape", not the 0xCE9178 of "string".
    // The name shrinks every time, so the loop ends.
    while (true) {
        if (std::optional<uint32_t> found = exact(capture))
            return found;
        size_t dot = capture.rfind('.');
        if (dot == std::string_view::npos)
            return std::nullopt;
        capture = capture.substr(0, dot);
    }
}

// Bits above the low 24 are ignored. 0x569CD6 splits into 86, 156 and 214, or about 0.34, 0.61 and
// 0.84.
gui::Color color(uint32_t rgb)
{
    return { float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f,
        float(rgb & 0xFF) / 255.0f, 1.0f };
}

std::optional<gui::HighlightStyle> DarkModern::style(std::string_view capture) const
{
    std::optional<uint32_t> rgb = capture_color(capture);
    if (!rgb)
        return std::nullopt;
    return gui::HighlightStyle { .color = color(*rgb) };
}

} // namespace live_diff::vscode_theme
