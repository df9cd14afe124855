/*
 * Checks how attention items are merged into one sorted list and how their count is shortened for
 * a badge. The aggregate test feeds a hand-made list to AttentionState and compares the resulting
 * order by key, since a key names an item uniquely once repeats are gone. The label test needs no
 * state of its own.
 */
#include "discovery/desktop_discovery/attention.hpp"

#include <gtest/gtest.h>

namespace {

using namespace desktop_discovery;

// The flag after the target is true for failures alone; target and source are the same for each
// item, so they cannot influence the order.
AttentionItem item(std::string key, std::string title, AttentionKind kind)
{
    return AttentionItem { std::move(key), std::move(title), attention_target::Collaboration {},
        kind == AttentionKind::Failure, kind, AttentionSource::Collaboration };
}

std::vector<std::string> keys(const std::vector<AttentionItem>& items)
{
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i.key);
    return out;
}

TEST(AttentionAggregate, DropsDismissedFailuresAndRepeatsThenSorts)
{
    AttentionState state;
    // The second key belongs to an unread item, which must survive: dismissal applies to failures.
    state.dismissed_failures = { "fail-dismissed", "unread-in-set" };
    std::vector<AttentionItem> items {
        item("fail-dismissed", "a", AttentionKind::Failure),
        item("unread-in-set", "m", AttentionKind::Unread),
        item("dup", "first", AttentionKind::Failure),
        item("dup", "second", AttentionKind::NeedsAction),
        item("u2", "Zeta", AttentionKind::Unread),
        item("u3", "alpha", AttentionKind::Unread),
        item("u4", "\u00C4rger", AttentionKind::Unread),
        item("n-b", "same", AttentionKind::NeedsAction),
        item("n-a", "same", AttentionKind::NeedsAction),
    };
    EXPECT_EQ(keys(state.aggregate(items)),
        (std::vector<std::string> { "n-a", "n-b", "u2", "u3", "unread-in-set", "u4", "dup" }));
    EXPECT_EQ(state.aggregate(items)[6].title, "first");

    // Reversing puts the other "dup" first, so its kind may change, but nine items less one
    // dismissed and one repeat still make seven.
    std::vector<AttentionItem> reversed(items.rbegin(), items.rend());
    auto again = keys(state.aggregate(reversed));
    EXPECT_EQ(again.size(), 7u);
    EXPECT_TRUE(state.aggregate({}).empty());
}

TEST(AttentionAggregate, BadgeLabel)
{
    // 99 is the last count shown exactly; 100 is the first to be capped.
    const std::pair<size_t, std::string> cases[]
        = { { 0, "0" }, { 7, "7" }, { 99, "99" }, { 100, "99+" }, { 5000, "99+" } };
    for (const auto& [count, label] : cases)
        EXPECT_EQ(AttentionState::badge_label(count), label);
    EXPECT_EQ(kind_group_id(AttentionKind::Failure), "failures");
    EXPECT_EQ(kind_group_label(AttentionKind::NeedsAction), "Needs action");
}

} // namespace
