/*
 * Feeds hand-made activities into the session statistics and checks the running totals. One record
 * can touch several counts, each under its own rule: tokens count once per message, tool calls
 * count per record, and context sizes come from the main agent alone.
 */
#include "brain/rarar/stats.hpp"

#include "agents/tests/rarar/events.hpp"

#include <gtest/gtest.h>

namespace rarar::stats {
namespace {

namespace transcript = live_diff::transcript;

using test::Activity;
using test::ActivityKind;

// Builds a whole session event with the shared test helper and passes on only the activity inside
// it.
void record(SessionStats& stats, const Activity& activity)
{
    stats.record_activity(*test::activity(activity).get<SessionEvent::Activity>());
}

TEST(SessionStats, CountsToolCallsEditsErrorsAndCompactions)
{
    SessionStats stats;
    record(stats, { .kind = ActivityKind::Error, .tool = "Bash" });
    record(stats, { .kind = ActivityKind::Compacting, .tool = "Compact" });
    // It names no tool, so it adds nothing to the tool calls.
    record(stats, { .kind = ActivityKind::Editing });
    record(stats, { .kind = ActivityKind::Editing, .tool = "Edit" });
    record(stats, { .kind = ActivityKind::Running, .tool = "Bash", .subagent = true });
    EXPECT_EQ(stats.errors, 1u);
    EXPECT_EQ(stats.compactions, 1u);
    EXPECT_EQ(stats.edits, 0u) << "an editing call is no edit until its file edit comes";
    stats.record_edit();
    EXPECT_EQ(stats.edits, 1u);
    EXPECT_EQ(stats.tool_calls, 3u) << "an error naming a tool is not a tool call";
    // In order of first use. Bash comes last with 1, because the error that named it at the start
    // left no entry.
    EXPECT_EQ(stats.tools,
        (std::vector<std::pair<std::string, uint32_t>> { { "Compact", 1 }, { "Edit", 1 }, { "Bash", 1 } }));
    EXPECT_EQ(stats.subagent_records, 1u);
}

TEST(SessionStats, CountsEachMessageOnceAndOnlyTheMainAgentsContext)
{
    SessionStats stats;
    const Activity block { .kind = ActivityKind::Responding,
        .at = 10,
        .tool = "Read",
        .output = 40,
        .thinking = 8,
        .context = 1000,
        .message = "m1",
        .cache_read = 600 };
    // Both records belong to one message, whose 40 output tokens would otherwise come to 80.
    record(stats, block);
    record(stats, block);
    EXPECT_EQ(stats.responses, 1u);
    EXPECT_EQ(stats.output_tokens, 40u);
    EXPECT_EQ(stats.tool_calls, 2u) << "the second block still counts its tool call";
    // Growth needs two context sizes, and the repeated block did not add a second.
    EXPECT_FALSE(stats.context_growth);

    record(stats,
        { .kind = ActivityKind::Responding,
            .at = 20,
            .output = 5,
            .thinking = 1,
            .context = 90'000,
            .message = "sub",
            .subagent = true,
            .cache_read = 50 });
    EXPECT_EQ(stats.responses, 2u);
    EXPECT_EQ(stats.output_tokens, 45u);
    EXPECT_EQ(stats.thinking_tokens, 9u);
    // The subagent's output and thinking count, but its 90,000 tokens of context and its cache
    // reads are kept out of these figures.
    EXPECT_EQ(stats.context_history, std::deque<uint64_t> { 1000 });
    EXPECT_EQ(stats.cache_read_tokens, 600u);
    EXPECT_EQ(stats.context_sum, 1000u);

    record(
        stats, { .kind = ActivityKind::Responding, .at = 5, .output = 1, .context = 400, .message = "m2" });
    // 400 - 1000, taken from the main agent's last size and not from the subagent's 90,000.
    EXPECT_EQ(stats.context_growth, -600) << "a compaction shrinks the context";
    EXPECT_EQ(stats.first_at, 5);
    EXPECT_EQ(stats.last_at, 20) << "late events never shrink the span";

    for (int i = 0; i < 16; ++i)
        record(stats, { .kind = ActivityKind::Responding, .output = 1, .message = "x" + std::to_string(i) });
    // Three ids and sixteen more make 19 responses. By now `m1` is no longer remembered, so it
    // counts as the 20th.
    record(stats, block);
    EXPECT_EQ(stats.responses, 20u) << "an id seen 16 ids ago counts again";
}

TEST(SessionStats, KeepsSixtyContextSizes)
{
    SessionStats stats;
    for (uint64_t i = 1; i <= 61; ++i)
        record(stats, { .kind = ActivityKind::Responding, .output = 1, .context = i });
    // These records have no message id, and still each adds its size. The 61st pushes out the
    // oldest, which leaves 2 to 61.
    EXPECT_EQ(stats.context_history.size(), CONTEXT_HISTORY);
    EXPECT_EQ(stats.context_history.front(), 2u);
}

TEST(SessionStats, TopToolsKeepFirstUseOrderOnTies)
{
    SessionStats stats;
    // `a` and `c` tie at 5 and must come out in the order they have here; a sort that is not
    // stable could swap them. Asking for 6 of 4 gives 4.
    stats.tools = { { "a", 5 }, { "b", 9 }, { "c", 5 }, { "d", 2 } };
    EXPECT_EQ(stats.top_tools(6),
        (std::vector<std::pair<std::string, uint32_t>> { { "b", 9 }, { "a", 5 }, { "c", 5 }, { "d", 2 } }));
    EXPECT_EQ(stats.top_tools(1).size(), 1u);
}

} // namespace
} // namespace rarar::stats
