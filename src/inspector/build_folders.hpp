// Where this build's sources and objects are, from a source the build generates, so that creation sites
// are named from the source root whatever the compiler was given: an absolute path, or one relative to
// the build folder it runs in.
#pragma once

#include <string_view>

namespace inspector::build_folders {

/// The repository's root.
std::string_view source_root();
/// The folder the compilers run in (the build folder): what relative creation sites start from.
std::string_view build_root();

} // namespace inspector::build_folders
