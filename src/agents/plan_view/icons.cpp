/*
 * Picks an icon path for a tool name by cutting the name down to its last part and scanning a
 * fixed table, with two fallbacks for names the table lacks. The result views string literals, so
 * it outlives the name passed in.
 */
#include "agents/plan_view/icons.hpp"

#include <array>
#include <utility>

namespace plan_view::icons {
namespace {

constexpr std::string_view TERMINAL = "activity/plan-terminal.svg";
constexpr std::string_view FILE_TEXT = "activity/plan-file-text.svg";
constexpr std::string_view PENCIL = "activity/plan-pencil.svg";
constexpr std::string_view SEARCH = "activity/search.svg";
constexpr std::string_view BOT = "activity/plan-bot.svg";
constexpr std::string_view GLOBE = "activity/plan-globe.svg";
constexpr std::string_view LIST_CHECKS = "activity/plan-list-checks.svg";
constexpr std::string_view BELL = "activity/attention-bell.svg";

// Matched whole and case-sensitively: "Read" is found, "read" is not. The scan stops at the first
// match, so a second entry for the same name would have no effect.
constexpr std::pair<std::string_view, std::string_view> TOOLS[] = {
    { "Bash", TERMINAL },
    { "exec", TERMINAL },
    { "shell", TERMINAL },
    { "Monitor", TERMINAL },
    { "PowerShell", TERMINAL },
    { "exec_command", TERMINAL },
    { "run_in_terminal", TERMINAL },
    { "CommandExecution", TERMINAL },
    { "Read", FILE_TEXT },
    { "read_page", FILE_TEXT },
    { "NotebookRead", FILE_TEXT },
    { "get_page_text", FILE_TEXT },
    { "Edit", PENCIL },
    { "Write", PENCIL },
    { "MultiEdit", PENCIL },
    { "apply_patch", PENCIL },
    { "NotebookEdit", PENCIL },
    { "Grep", SEARCH },
    { "Glob", SEARCH },
    { "find", SEARCH },
    { "ToolSearch", SEARCH },
    { "Task", BOT },
    { "Agent", BOT },
    { "Workflow", BOT },
    { "SendMessage", BOT },
    { "start_session", BOT },
    { "WebFetch", GLOBE },
    { "navigate", GLOBE },
    { "WebSearch", GLOBE },
    { "web_search", GLOBE },
    { "wrap_up", LIST_CHECKS },
    { "TodoWrite", LIST_CHECKS },
    { "update_plan", LIST_CHECKS },
    { "ExitPlanMode", LIST_CHECKS },
    { "EnterPlanMode", LIST_CHECKS },
    { "AskUserQuestion", BELL },
    { "request_user_input", BELL },
};

} // namespace

std::string_view tool_icon(std::string_view name)
{
    // Searching from the right skips a server name that itself holds "__": "mcp__a__b__Grep"
    // leaves "Grep". A name without the separator is looked up whole.
    size_t separator = name.rfind("__");
    std::string_view tool = separator == std::string_view::npos ? name : name.substr(separator + 2);
    for (const auto& [known, path] : TOOLS) {
        if (known == tool)
            return path;
    }
    // Tested on the full name, since the prefix is gone from `tool`, and after the table, so a
    // known tool keeps its own icon even when a server provides it.
    if (name.starts_with("mcp__") || name.find("Mcp") != std::string_view::npos)
        return "activity/plan-plug.svg";
    return "activity/chat-tool-activity.svg";
}

} // namespace plan_view::icons
