// Helpers shared by the view state's operations. Private to src/codex.
#pragma once

#include "codex/state.hpp"

namespace codex::state::detail {

/// The member's text; null when it is missing or not a string.
inline const std::string* string_member(const platform::json::Value& object, std::string_view key)
{
    const platform::json::Value* member = object.find(key);
    return member ? member->as_string() : nullptr;
}
/// Adds one, stopping at the largest value.
void saturating_increment(uint64_t& counter);
/// A copy kept in the view state: every text sanitised to 2 MiB, credential members masked.
platform::json::Value sanitized_json(platform::json::Value value);
/// A thread status object ("type", "activeFlags") as a status; `NotLoaded` for anything unknown.
ThreadStatus status_from(const platform::json::Value& status);
/// The status a task has from its pending requests, or without any from whether a turn runs.
ThreadStatus status_after_requests(const CodexThreadState& thread, bool turn_running);
/// A request for user input or an MCP elicitation, rather than an approval.
bool asks_for_input(const protocol::CodexApprovalRequest& request);
/// `fresh` items that show what the same item of `old` shows take its revision: a task read again
/// unchanged measures none of its rows again.
void keep_item_revisions(CodexThreadState& fresh, const CodexThreadState& old);

} // namespace codex::state::detail
