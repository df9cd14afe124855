#include "codex/tests/real_codex.hpp"

#include <cstdlib>

namespace codex::test {

std::optional<std::filesystem::path> codex_program()
{
    if (const char* explicit_path = std::getenv("ORVILAN_TEST_CODEX"))
        return std::filesystem::path(explicit_path);
    std::filesystem::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        cache = xdg;
    else if (const char* home = std::getenv("HOME"))
        cache = std::filesystem::path(home) / ".cache";
    else
        return std::nullopt;
    auto program = cache / "orvilan-test-tools" / "codex-0.149.1" / "node_modules" / ".bin" / "codex";
    std::error_code error;
    if (!std::filesystem::exists(program, error))
        return std::nullopt;
    return program;
}

} // namespace codex::test
