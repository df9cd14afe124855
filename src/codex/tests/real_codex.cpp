#include "codex/tests/real_codex.hpp"

#include "platform/testing/test_tools.hpp"

#include <cstdlib>

namespace codex::test {

std::optional<std::filesystem::path> codex_program()
{
    if (const char* explicit_path = std::getenv("ORVILAN_TEST_CODEX"))
        return std::filesystem::path(explicit_path);
    return platform::testing::test_tool("codex-0.149.1/node_modules/.bin/codex");
}

} // namespace codex::test
