// The real peers that scripts/prepare-test-tools.sh installs, pinned, into a cache outside the
// build folder, for the tests and benchmarks that run them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace platform::testing {

/// `relative` inside the test-tool cache, when it is there: ORVILAN_TEST_TOOLS (set when a test runs with
/// a private HOME), else "orvilan-test-tools" under XDG_CACHE_HOME, else under ~/.cache.
inline std::optional<std::filesystem::path> test_tool(const std::filesystem::path& relative)
{
    std::filesystem::path tools;
    if (const char* given = std::getenv("ORVILAN_TEST_TOOLS"); given && *given)
        tools = given;
    else if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        tools = std::filesystem::path(xdg) / "orvilan-test-tools";
    else if (const char* home = std::getenv("HOME"))
        tools = std::filesystem::path(home) / ".cache" / "orvilan-test-tools";
    else
        return std::nullopt;
    std::filesystem::path tool = tools / relative;
    std::error_code error;
    if (!std::filesystem::exists(tool, error))
        return std::nullopt;
    return tool;
}

/// The folder of the pinned @xterm/headless that terminal screens are compared with.
inline std::optional<std::filesystem::path> xterm_headless()
{
    auto package = test_tool("xterm-headless-6.0.0/node_modules/@xterm/headless/package.json");
    if (!package)
        return std::nullopt;
    return package->parent_path();
}

/// The folder whose node_modules hold the pinned @modelcontextprotocol/sdk, the MCP client the canvas
/// agent endpoint is tested with.
inline std::optional<std::filesystem::path> mcp_sdk()
{
    auto package = test_tool("mcp-sdk-1.32.2/node_modules/@modelcontextprotocol/sdk/package.json");
    if (!package)
        return std::nullopt;
    return package->parent_path().parent_path().parent_path().parent_path();
}

/// The folder whose node_modules hold the pinned jsdom, the document the browser cards' page script is
/// run against.
inline std::optional<std::filesystem::path> jsdom()
{
    auto package = test_tool("jsdom-26.1.0/node_modules/jsdom/package.json");
    if (!package)
        return std::nullopt;
    return package->parent_path().parent_path().parent_path();
}

} // namespace platform::testing
