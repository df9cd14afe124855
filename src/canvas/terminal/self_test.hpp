// Proves that terminal cards can work here: a tiny shell command in a pseudo-terminal of 80 by 24
// must print its marker back through the terminal and end.
#pragma once

#include "platform/result.hpp"

#include <chrono>
#include <string>

namespace canvas::terminal::self_test {

inline constexpr std::string_view MARKER = "orvilan-pty-42";

/// The check with "/bin/sh" and 15 s: the success sentence, or the failure sentence as the error.
/// Blocks the calling thread for at most about 15 s.
Result<std::string> run();

/// The check with another shell and time limit.
Result<std::string> check(const std::string& shell, std::chrono::milliseconds limit);

} // namespace canvas::terminal::self_test
