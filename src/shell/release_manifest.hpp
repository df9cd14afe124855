// Release ids, as named by the update choices of the desktop settings.
#pragma once

#include <string_view>

namespace release_manifest {

/// True for exactly eight decimal digits, "-", six decimal digits, "-", seven lower-case
/// hexadecimal digits ("20250101-120000-0123abc").
bool is_release_id(std::string_view text);

} // namespace release_manifest
