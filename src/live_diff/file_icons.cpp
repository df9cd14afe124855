/*
 * Maps a path to an icon id by binary search in two sorted tables, first with the whole
 * lower-cased file name, then with its dotted suffixes. The views returned point into the tables
 * or a literal, not into the temporary name.
 */
#include "live_diff/file_icons.hpp"

#include "live_diff/file_icons_table.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string>

namespace live_diff::file_icons {

namespace {

template <size_t N> std::string_view find(const std::array<IconKey, N>& table, std::string_view key)
{
    // The search gives the first entry not below the key, which may be another key or the end,
    // hence the equality check. An empty view means a miss.
    auto found = std::lower_bound(table.begin(), table.end(), key,
        [](const IconKey& entry, std::string_view wanted) { return entry.key < wanted; });
    return found != table.end() && found->key == key ? found->icon : std::string_view();
}

std::string lower_case(std::string_view name)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // for ASCII.
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return uint8_t(c) < 0x80; });
    if (ascii) {
        std::string out(name);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        }
        return out;
    }
    std::string out;
    // The root locale keeps the result independent of the user's language; Turkish rules would
    // turn "I" into a dotless letter.
    icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

} // namespace

std::string_view icon_id(std::string_view path)
{
    size_t separator = path.find_last_of("/\\");
    std::string name = lower_case(separator == std::string_view::npos ? path : path.substr(separator + 1));
    if (std::string_view icon = find(FILE_NAMES, name); !icon.empty())
        return icon;
    // Left to right, so the longest suffix is tried first: "spec.ts" before "ts".
    for (size_t dot = name.find('.', 1); dot != std::string::npos; dot = name.find('.', dot + 1)) {
        // "app.spec.ts" tries "spec.ts", then "ts".
        if (std::string_view icon = find(EXTENSIONS, std::string_view(name).substr(dot + 1)); !icon.empty())
            return icon;
    }
    return "file";
}

} // namespace live_diff::file_icons
