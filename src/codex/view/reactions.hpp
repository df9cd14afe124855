// The local emoji reactions on Codex replies as the transcript shows them: a row of chips under a
// reply's actions, the newest pick fading in, a click taking its reaction away. The reactions live in
// the chat's store for this run of the application; which replies may keep them is decided here.
#pragma once

#include "codex/view/action_bar.hpp"

#include <optional>
#include <set>

namespace codex::view {

/// "codex-message-reactions-{index}" with one chip per reaction in stored order; none without reactions.
std::optional<gui::AnyElement> reaction_row(
    const ResponseContext& response, const emoji::CodexReactionKey& key, size_t index, gui::EntityId owner);

/// The replies that may keep reactions: every completed agent message with text of a task either
/// server knows, under that server's id.
std::set<emoji::CodexReactionKey> reaction_targets(const state::CodexServerStates& servers);

/// Drops the reactions of replies no server shows any more. A task whose history is being loaded again
/// (its mirror syncing, as after a runtime restart) keeps its reactions until that history is back.
void prune_reactions(emoji::CodexReactionStore& store, const state::CodexServerStates& servers);

} // namespace codex::view
