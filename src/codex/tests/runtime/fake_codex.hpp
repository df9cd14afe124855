// Fake `codex` programs: shell scripts that answer --version as told and, as an App Server, print the
// startup lines they are given.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace codex::test {

/// Writes an executable script `name` in `folder` whose body is `body` (after "#!/bin/sh").
std::filesystem::path write_script(
    const std::filesystem::path& folder, std::string_view name, std::string_view body);
/// A `codex` that prints `version` for --version and runs `server` (shell text) for anything else.
std::filesystem::path fake_codex(
    const std::filesystem::path& folder, std::string_view version, std::string_view server = "sleep 60");

} // namespace codex::test
