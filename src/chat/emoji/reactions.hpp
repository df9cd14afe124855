// The emoji picker's state (target, query, recent emoji, preferred skin tone) and the reaction rules:
// at most six distinct catalogue emoji per reply, and the local reactions on Codex replies. UI thread.
#pragma once

#include "wire/server.hpp"

#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace emoji {

inline constexpr size_t REACTION_LIMIT = 6;
inline constexpr size_t RECENT_LIMIT = 24;
inline constexpr size_t CODEX_REACTION_ENTRIES = 500;

struct CodexReactionKey {
    codex::server::CodexServerId server_id = codex::server::CodexServerId::local();
    std::string thread_id;
    std::string turn_id;
    std::string item_id;

    bool operator==(const CodexReactionKey&) const = default;
    bool operator<(const CodexReactionKey& other) const;
};

namespace target {
struct NativeComposer {
    bool operator==(const NativeComposer&) const = default;
};
struct CodexComposer {
    codex::server::CodexServerId server_id = codex::server::CodexServerId::local();
    std::string thread_id;
    bool operator==(const CodexComposer&) const = default;
};
struct NativeMessage {
    std::string message_id;
    bool operator==(const NativeMessage&) const = default;
};
struct CodexMessage {
    CodexReactionKey key;
    bool operator==(const CodexMessage&) const = default;
};
} // namespace target

using EmojiPickerTarget = std::variant<target::NativeComposer, target::CodexComposer, target::NativeMessage,
    target::CodexMessage>;

struct EmojiPickerState {
    bool open = false;
    std::optional<EmojiPickerTarget> target;
    std::string query;
    std::optional<std::string> group;
    size_t focused = 0;
    std::optional<size_t> skin_tone;
    std::vector<std::string> recent;

    /// Recent emoji first, then the defaults, six at most, each in the preferred tone.
    std::vector<std::string> quick_reactions() const;
    /// The emoji in the preferred tone, or untoned when no tone is preferred.
    std::string preferred_variant(std::string_view emoji) const;
    void remember(std::string_view emoji);
    /// Closes without moving the focus, as opening another popover does.
    void reset_closed();
};

/// Keeps the catalogue emoji, first of each presentation form, six at most.
void normalize_reactions(std::vector<std::string>& list);
/// Adds or removes one reaction; false when refused (limit, not an emoji) or nothing changed.
bool toggle_reaction(std::vector<std::string>& list, std::string_view emoji);

struct CodexReactionEntry {
    CodexReactionKey key;
    std::vector<std::string> reactions;
};

/// The local reactions on Codex replies; the most recently touched reply last, 500 replies at most.
class CodexReactionStore {
public:
    bool toggle(const CodexReactionKey& key, std::string_view emoji);
    void forget_remote(std::string_view profile_id);
    void retain_targets(const std::set<CodexReactionKey>& keys);
    /// The reactions of one reply; empty when it has none.
    const std::vector<std::string>& reactions(const CodexReactionKey& key) const;
    const std::deque<CodexReactionEntry>& entries() const { return m_entries; }

private:
    std::deque<CodexReactionEntry> m_entries;
};

} // namespace emoji
