// The pinned `codex` program that the real-peer tests run.
#pragma once

#include <filesystem>
#include <optional>

namespace codex::test {

/// ORVILAN_TEST_CODEX names the program; otherwise the cache that scripts/prepare-test-tools.sh fills.
std::optional<std::filesystem::path> codex_program();

} // namespace codex::test
