// Texts the brain views share with the brain window's readouts.
#pragma once

#include <cstdint>
#include <string>

namespace rarar::window {

/// Digits in groups of three: "1,811", "1,234,567".
std::string group_thousands(uint64_t value);

} // namespace rarar::window
