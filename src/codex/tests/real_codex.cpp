/*
 * Takes a candidate path from the environment or the tool cache and lets the runtime's own lookup
 * judge it, so a missing or refused program comes back as nullopt.
 */
#include "codex/tests/real_codex.hpp"

#include "codex/runtime/launcher.hpp"
#include "platform/testing/test_tools.hpp"

#include <cstdlib>

namespace codex::test {

std::optional<std::filesystem::path> codex_program()
{
    std::optional<std::filesystem::path> candidate;
    // A set variable decides alone: if its path is refused below, the cached tool is not tried.
    if (const char* explicit_path = std::getenv("ORVILAN_TEST_CODEX"))
        candidate = std::filesystem::path(explicit_path);
    else
        candidate = platform::testing::test_tool(
            "codex-0.149.1/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex");
    if (!candidate)
        return std::nullopt;
    settings::CodexClientSettings settings;
    settings.executable_path = candidate->string();
    auto located = launcher::locate(settings);
    if (!located)
        return std::nullopt;
    return located->path;
}

} // namespace codex::test
