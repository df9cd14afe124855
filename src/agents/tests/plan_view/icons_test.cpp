/*
 * Checks which icon file a tool name leads to, with a table of names run through tool_icon. The
 * part after the last double underscore is tried first, and the server rule applies only if that
 * part is unknown.
 */
#include "agents/plan_view/icons.hpp"

#include <gtest/gtest.h>

namespace plan_view::icons {
namespace {

TEST(ToolIcon, ByTheToolPartThenTheServerRule)
{
    // Names are matched by case, so "read" gets the general icon. "mcp__server__Read" still finds
    // the Read icon, while the unknown "create_issue" falls back to the plug.
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "Read", "activity/plan-file-text.svg" },
        { "read", "activity/chat-tool-activity.svg" },
        { "Bash", "activity/plan-terminal.svg" },
        { "CommandExecution", "activity/plan-terminal.svg" },
        { "apply_patch", "activity/plan-pencil.svg" },
        { "ToolSearch", "activity/search.svg" },
        { "start_session", "activity/plan-bot.svg" },
        { "web_search", "activity/plan-globe.svg" },
        { "EnterPlanMode", "activity/plan-list-checks.svg" },
        { "request_user_input", "activity/attention-bell.svg" },
        { "mcp__server__Read", "activity/plan-file-text.svg" },
        { "mcp__github__create_issue", "activity/plan-plug.svg" },
        { "mcp__browser__navigate", "activity/plan-globe.svg" },
        { "a__b__Edit", "activity/plan-pencil.svg" },
        { "mcp__server__", "activity/plan-plug.svg" },
        { "tool__", "activity/chat-tool-activity.svg" },
        { "McpCall", "activity/plan-plug.svg" },
        { "mcpTool", "activity/chat-tool-activity.svg" },
        { "Read__mcp", "activity/chat-tool-activity.svg" },
        { "", "activity/chat-tool-activity.svg" },
    };
    for (auto [name, icon] : cases)
        EXPECT_EQ(tool_icon(name), icon) << name;
}

} // namespace
} // namespace plan_view::icons
