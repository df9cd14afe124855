// The icon of a tool that a coding agent called, by the tool's name as its session records it.
#pragma once

#include <string_view>

namespace plan_view::icons {

/// One of ten asset paths (static texts); never fails and allocates nothing. The part after the last
/// "__" names the tool (mcp__server__Read is Read); an unknown tool of an MCP server gets the plug.
std::string_view tool_icon(std::string_view name);

} // namespace plan_view::icons
