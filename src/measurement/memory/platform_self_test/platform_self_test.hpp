// "--platform-self-test": whether this machine offers what the application relies on, checked without a
// window and reported as one JSON object.
#pragma once

#include "platform/result.hpp"

#include <string>
#include <string_view>

namespace platform_self_test {

struct Report {
    bool ok = false; ///< every required check passed
    std::string json; ///< two-space indented, no line break after the last brace
};

/// Runs the eleven checks one after the other. Cannot fail: a problem is a failed check. The login shell
/// and each "--version" get 4 s, as start-up gives the shell; then their process group is killed and the
/// check fails with "{program}: no answer within 4 s".
Report run();

/// The trimmed first line of `program --version`, the program looked up on PATH.
Result<std::string> version(std::string_view program);

} // namespace platform_self_test
