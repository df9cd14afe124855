// The pinned `codex` program that the real-peer tests run.
#pragma once

#include <filesystem>
#include <optional>

namespace codex::test {

/// The program the runtime itself accepts (its locate and version check), given ORVILAN_TEST_CODEX or
/// the native binary in the cache that scripts/prepare-test-tools.sh fills.
std::optional<std::filesystem::path> codex_program();

inline constexpr const char* CODEX_MISSING
    = "codex 0.149.1 is not installed (scripts/prepare-test-tools.sh installs it "
      "from npm; it could not reach the registry or npm is missing)";

} // namespace codex::test
