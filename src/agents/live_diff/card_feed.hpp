// What the IDE card is fed by the surface that hosts it: the agents' edits as one log, and the rule that
// matches a file the card lists to a file an agent edited. No drawing.
#pragma once

#include "agents/live_diff/transcript.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace live_diff::card {

/// The agents whose edits the card shows.
enum class AgentKind : uint8_t { ClaudeCode = 0, Codex = 1, Myrd = 2 };

/// One agent edit as the canvas's edit log keeps it.
struct EditNote {
    /// The agent's live-session key ("#helper" appended for a subagent's edit).
    std::string key;
    std::string name;
    transcript::Shared<transcript::FileEdit> edit;
    /// The note's running number in its log, from 1, strictly increasing.
    uint64_t seq = 0;
    /// Logged as the edit arrived; false for a catch-up over a session's history.
    bool live = false;
    AgentKind agent = AgentKind::ClaudeCode;
};

/// Whether two paths (possibly shortened with "…") name the same file: compared from their ends,
/// ignoring letter case, doubled separators and the kind of slash.
bool same_file(std::string_view a, std::string_view b);

} // namespace live_diff::card
