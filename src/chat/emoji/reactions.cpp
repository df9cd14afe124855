/*
 * Decides which emoji the picker offers, which reactions a list may hold, and which Codex items
 * have any. toggle_reaction is the shared core: it normalises the list, then removes a held emoji
 * or appends a new one, and the store's toggle wraps it for one key. Reactions are compared
 * without presentation selectors and must be in the catalogue, while the recent list compares
 * exact text. The store keeps its entries in order of last toggle, so the oldest go first when it
 * is over its limit.
 */
#include "chat/emoji/reactions.hpp"

#include "chat/emoji/catalog.hpp"

#include <algorithm>
#include <array>
#include <tuple>

namespace emoji {

namespace {

constexpr std::array<std::string_view, 6> DEFAULT_QUICK_REACTIONS
    = { "\u2764\uFE0F", "\U0001F602", "\U0001F44D", "\U0001F389", "\U0001F914", "\U0001F440" };

bool contains_match(const std::vector<std::string>& list, std::string_view emoji)
{
    return std::ranges::any_of(
        list, [&](const std::string& held) { return emoji_sequences_match(held, emoji); });
}

bool fits(std::string_view emoji)
{
    return !emoji.empty() && emoji.size() <= 64;
}

} // namespace

bool CodexReactionKey::operator<(const CodexReactionKey& other) const
{
    auto server = [](const CodexReactionKey& key) {
        return key.server_id.profile_id() ? std::optional<std::string>(*key.server_id.profile_id())
                                          : std::nullopt;
    };
    // The ids decide first; on a tie, a key without a profile id sorts before one that has it, as
    // an empty optional is less than any value.
    return std::tie(thread_id, turn_id, item_id) < std::tie(other.thread_id, other.turn_id, other.item_id)
        || (std::tie(thread_id, turn_id, item_id) == std::tie(other.thread_id, other.turn_id, other.item_id)
            && server(*this) < server(other));
}

std::string EmojiPickerState::preferred_variant(std::string_view emoji) const
{
    const EmojiCatalog* catalog = usable_catalog();
    const EmojiCatalogEntry* entry = catalog ? catalog->find(emoji) : nullptr;
    if (!entry)
        return std::string(emoji);
    // skin_tone is an index into the variants: 2 picks the third. An entry with no variants has
    // size 0 and falls through to its base emoji.
    if (skin_tone && *skin_tone < entry->s.size())
        return entry->s[*skin_tone];
    return entry->u;
}

std::vector<std::string> EmojiPickerState::quick_reactions() const
{
    std::vector<std::string> quick;
    auto offer = [&](std::string_view emoji) {
        // Toned before the duplicate check, so two recent tones of one emoji take up a single
        // slot.
        std::string shown = preferred_variant(emoji);
        if (!contains_match(quick, shown))
            quick.push_back(std::move(shown));
    };
    for (const std::string& emoji : recent) {
        if (quick.size() >= REACTION_LIMIT)
            break;
        offer(emoji);
    }
    for (std::string_view emoji : DEFAULT_QUICK_REACTIONS) {
        if (quick.size() >= REACTION_LIMIT)
            break;
        offer(emoji);
    }
    return quick;
}

void EmojiPickerState::remember(std::string_view emoji)
{
    std::erase(recent, emoji);
    recent.insert(recent.begin(), std::string(emoji));
    // The newest is at the front, so the cut drops the oldest.
    if (recent.size() > RECENT_LIMIT)
        recent.resize(RECENT_LIMIT);
}

void EmojiPickerState::reset_closed()
{
    // recent and skin_tone are left alone, so they outlast a closing.
    open = false;
    target.reset();
    query.clear();
    focused = 0;
}

void normalize_reactions(std::vector<std::string>& list)
{
    const EmojiCatalog* catalog = usable_catalog();
    std::vector<std::string> kept;
    for (std::string& emoji : list) {
        // The first of two matching emoji stays, and with no usable catalogue the list ends up
        // empty.
        if (!fits(emoji) || !catalog || !catalog->find(emoji) || contains_match(kept, emoji))
            continue;
        kept.push_back(std::move(emoji));
    }
    if (kept.size() > REACTION_LIMIT)
        kept.resize(REACTION_LIMIT);
    list = std::move(kept);
}

bool toggle_reaction(std::vector<std::string>& list, std::string_view emoji)
{
    normalize_reactions(list);
    const EmojiCatalog* catalog = usable_catalog();
    if (!catalog || catalog->entries.empty() || !catalog->find(emoji))
        return false;
    auto held = std::ranges::find_if(
        list, [&](const std::string& item) { return emoji_sequences_match(item, emoji); });
    if (held != list.end()) {
        list.erase(held);
        return true;
    }
    // Tested only after removal, so a full list can still lose an emoji.
    if (!fits(emoji) || list.size() >= REACTION_LIMIT)
        return false;
    list.emplace_back(emoji);
    return true;
}

bool CodexReactionStore::toggle(const CodexReactionKey& key, std::string_view emoji)
{
    auto found = std::ranges::find(m_entries, key, &CodexReactionEntry::key);
    if (found != m_entries.end()) {
        CodexReactionEntry entry = std::move(*found);
        // The entry leaves its place and returns at the back, unless no reaction is left in it.
        m_entries.erase(found);
        bool changed = toggle_reaction(entry.reactions, emoji);
        if (!entry.reactions.empty())
            m_entries.push_back(std::move(entry));
        return changed;
    }
    CodexReactionEntry entry { key, {} };
    if (!toggle_reaction(entry.reactions, emoji))
        return false;
    m_entries.push_back(std::move(entry));
    while (m_entries.size() > CODEX_REACTION_ENTRIES)
        m_entries.pop_front();
    return true;
}

void CodexReactionStore::forget_remote(std::string_view profile_id)
{
    std::erase_if(m_entries, [&](const CodexReactionEntry& entry) {
        const std::string* remote = entry.key.server_id.profile_id();
        // Entries without a profile id are kept whatever the argument.
        return remote && *remote == profile_id;
    });
}

void CodexReactionStore::retain_targets(const std::set<CodexReactionKey>& keys)
{
    std::erase_if(m_entries, [&](const CodexReactionEntry& entry) { return !keys.contains(entry.key); });
}

const std::vector<std::string>& CodexReactionStore::reactions(const CodexReactionKey& key) const
{
    // Gives a missing key something to refer to that outlives the call.
    static const std::vector<std::string> none;
    auto found = std::ranges::find(m_entries, key, &CodexReactionEntry::key);
    return found == m_entries.end() ? none : found->reactions;
}

} // namespace emoji
