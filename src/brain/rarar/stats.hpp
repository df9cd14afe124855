// Whole-session counters of one agent: prompts, responses, tool calls per tool, edits, errors, token totals
// and the recent context sizes. Fed by the agent's activity model; UI thread, no I/O.
#pragma once

#include "agents/live_diff/transcript.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rarar::stats {

using live_diff::transcript::SessionEvent;
using live_diff::transcript::TokenUsage;

inline constexpr size_t CONTEXT_HISTORY = 60;
inline constexpr size_t SEEN_MESSAGES = 16;

/// Times are milliseconds since the Unix epoch from the events' stamps. Views read the fields directly.
struct SessionStats {
    /// Earliest and latest time of any activity or prompt seen.
    std::optional<int64_t> first_at;
    std::optional<int64_t> last_at;
    /// The latest counted main-agent response.
    std::optional<TokenUsage> last_usage;
    /// Its context minus the one before; none until the second counted main-agent response.
    std::optional<int64_t> context_growth;
    /// Calls per tool name, in order of first use.
    std::vector<std::pair<std::string, uint32_t>> tools;
    /// Context size of each counted main-agent response, oldest first.
    std::deque<uint64_t> context_history;
    /// Message ids of the latest counted responses: one message's blocks count once.
    std::deque<std::string> seen_messages;
    /// Main agent and subagents.
    uint64_t output_tokens = 0;
    uint64_t thinking_tokens = 0;
    /// Main agent only.
    uint64_t cache_read_tokens = 0;
    uint64_t context_sum = 0;
    uint32_t prompts = 0;
    uint32_t responses = 0;
    /// Activities naming a tool, errors excepted.
    uint32_t tool_calls = 0;
    /// File edits, the subagents' among them: the edits the live diff window replays. A failed edit is
    /// none.
    uint32_t edits = 0;
    uint32_t errors = 0;
    uint32_t subagent_records = 0;
    uint32_t compactions = 0;

    /// Counts one activity event.
    void record_activity(const SessionEvent::Activity& activity);
    /// Counts one file edit.
    void record_edit();
    /// Widens the span from `first_at` to `last_at` to hold `at`.
    void note_time(std::optional<int64_t> at);
    /// The `n` most called tools, most first; equal counts keep their order of first use.
    std::vector<std::pair<std::string, uint32_t>> top_tools(size_t n) const;

    bool operator==(const SessionStats&) const = default;
};

} // namespace rarar::stats
