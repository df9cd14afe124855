// The pinned `codex` program that the real-peer tests run.
#pragma once

#include <filesystem>
#include <optional>

namespace codex::test {

/// The program the runtime itself accepts (its locate and version check), given ORVILAN_TEST_CODEX or
/// the native binary in the cache that scripts/prepare-test-tools.sh fills.
std::optional<std::filesystem::path> codex_program();

} // namespace codex::test
