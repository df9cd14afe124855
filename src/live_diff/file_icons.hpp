// The file-type icon of an edited file's path, beside its name in the file lists.
#pragma once

#include <string_view>

namespace live_diff::file_icons {

/// One of the icon ids (static text): by the whole lower-cased file name first, then by its longest
/// dotted suffix (a leading dot never starts one); "file" when nothing matches.
std::string_view icon_id(std::string_view path);

} // namespace live_diff::file_icons
