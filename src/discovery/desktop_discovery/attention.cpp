/*
 * Turns raw attention items into the list and badge text to show: aggregate filters a list it owns
 * against dismissed_failures, which it only reads, and sorts what is left, while the kind
 * functions map each group to fixed texts.
 */
#include "discovery/desktop_discovery/attention.hpp"

#include <algorithm>

namespace desktop_discovery {

std::string_view kind_group_id(AttentionKind kind)
{
    switch (kind) {
    case AttentionKind::NeedsAction:
        return "needs-action";
    case AttentionKind::Unread:
        return "unread";
    case AttentionKind::Failure:
        return "failures";
    }
    return "unread";
}

std::string_view kind_group_label(AttentionKind kind)
{
    switch (kind) {
    case AttentionKind::NeedsAction:
        return "Needs action";
    case AttentionKind::Unread:
        return "Unread";
    case AttentionKind::Failure:
        return "Failures";
    }
    return "Unread";
}

std::vector<AttentionItem> AttentionState::aggregate(std::vector<AttentionItem> items) const
{
    std::vector<AttentionItem> kept;
    kept.reserve(items.size());
    std::unordered_set<std::string> keys;
    keys.reserve(items.size());
    for (AttentionItem& item : items) {
        // Tested before the key is recorded, so a dismissed failure does not block a later item of
        // another kind that has the same key.
        if (item.kind == AttentionKind::Failure && dismissed_failures.contains(item.key))
            continue;
        if (!keys.insert(item.key).second)
            continue;
        kept.push_back(std::move(item));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const AttentionItem& a, const AttentionItem& b) {
        // Kinds compare by enumerator order, so reordering AttentionKind reorders the groups.
        if (a.kind != b.kind)
            return a.kind < b.kind;
        if (a.title != b.title)
            return a.title < b.title;
        return a.key < b.key;
    });
    return kept;
}

std::string AttentionState::badge_label(size_t count)
{
    return count < 100 ? std::to_string(count) : std::string("99+");
}

} // namespace desktop_discovery
