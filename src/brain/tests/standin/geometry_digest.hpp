// A SHA-256 over every generated brain geometry, to compare runs and processes.
#pragma once

#include <string>

namespace standin::testing {

/// Lower-case hex digest of the vertex cloud, the Classic fixture, the atlas, its surface, the animals
/// and the seven built models, byte for byte.
std::string geometry_digest();

} // namespace standin::testing
