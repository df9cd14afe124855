// A digest of everything the avatar computes from a seed: the body, a run of animated and rendered frames
// and a rope, for comparing runs and processes.
#pragma once

#include <string>

namespace avatar::testing {

/// 16 hexadecimal digits.
std::string avatar_digest();

} // namespace avatar::testing
