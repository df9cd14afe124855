// The tables behind `file_icons::icon_id`, sorted in byte order for binary search.
#pragma once

#include <array>
#include <string_view>

namespace live_diff::file_icons {

struct IconKey {
    std::string_view key;
    std::string_view icon;
};

/// Every icon id, in byte order; "file" is the default.
extern const std::array<std::string_view, 85> ICON_IDS;
/// Complete lower-case file names ("dockerfile", "package.json", ".eslintrc.js").
extern const std::array<IconKey, 514> FILE_NAMES;
/// Lower-case suffixes after a dot, which may hold dots themselves ("d.ts", "spec.ts", "h.in").
extern const std::array<IconKey, 665> EXTENSIONS;

} // namespace live_diff::file_icons
