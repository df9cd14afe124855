/*
 * Adds each event to running totals, so that views read finished numbers and only the tool ranking
 * is worked out on request.
 */
#include "brain/rarar/stats.hpp"

#include "brain/rarar/queue_detail.hpp"

#include <algorithm>

namespace rarar::stats {

using live_diff::transcript::ActivityKind;

void SessionStats::note_time(std::optional<int64_t> at)
{
    if (!at)
        return;
    first_at = first_at ? std::min(*first_at, *at) : *at;
    last_at = last_at ? std::max(*last_at, *at) : *at;
}

void SessionStats::record_activity(const SessionEvent::Activity& activity)
{
    note_time(activity.stamp.time_ms);
    // An error counts neither as a tool call nor as a compaction, but its usage is still added
    // below.
    if (activity.kind == ActivityKind::Error) {
        ++errors;
    } else {
        if (activity.kind == ActivityKind::Compacting)
            ++compactions;
        if (activity.tool) {
            ++tool_calls;
            auto entry = std::find_if(
                tools.begin(), tools.end(), [&](const auto& tool) { return tool.first == *activity.tool; });
            if (entry != tools.end())
                ++entry->second;
            else
                tools.emplace_back(*activity.tool, 1);
        }
    }
    const bool subagent = activity.stamp.sidechain;
    if (subagent)
        ++subagent_records;
    if (!activity.usage)
        return;
    // Runs after the usage check, so a block without usage does not use up its message's one
    // count. Activities without an id count each time.
    if (activity.message_id && !detail::remember_once(seen_messages, *activity.message_id, SEEN_MESSAGES))
        return;
    const TokenUsage& usage = *activity.usage;
    ++responses;
    output_tokens += usage.output;
    thinking_tokens += usage.thinking;
    if (subagent)
        return;
    // Needs the previous last_usage, so it comes before the assignment. The signed casts let a
    // shrinking context go negative: 50,000 after 120,000 gives -70,000.
    context_growth = last_usage ? std::optional(int64_t(usage.input_total) - int64_t(last_usage->input_total))
                                : std::nullopt;
    last_usage = usage;
    detail::push_bounded(context_history, usage.input_total, CONTEXT_HISTORY);
    cache_read_tokens += usage.cache_read;
    context_sum += usage.input_total;
}

void SessionStats::record_edit()
{
    ++edits;
}

std::vector<std::pair<std::string, uint32_t>> SessionStats::top_tools(size_t n) const
{
    std::vector<std::pair<std::string, uint32_t>> top = tools;
    // Sorts a copy, so tools keeps its order. Read 3, Edit 5, Bash 3 become Edit, Read, Bash.
    std::stable_sort(top.begin(), top.end(),
        [](const auto& left, const auto& right) { return left.second > right.second; });
    if (top.size() > n)
        top.resize(n);
    return top;
}

} // namespace rarar::stats
