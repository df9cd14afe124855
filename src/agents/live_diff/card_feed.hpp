// What the IDE card is fed by the surface that hosts it: the agents' edits as one log, the rule that
// matches a file the card lists to a file an agent edited, and where the card lists them. No drawing.
#pragma once

#include "agents/live_diff/transcript.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

/// The caret of the edit the IDE card plays now, in its body's pixels, and whose edit of which file it is.
struct IdeCaret {
    std::string who;
    std::string file;
    double x = 0.0;
    double y = 0.0;
};

/// The live IDE card's file list as it was last laid out: paths by recency, its body's size and the
/// list's displacement (negative once scrolled down), and the caret of the edit it plays.
struct IdeList {
    std::vector<std::string> files;
    double width = 0.0;
    double height = 0.0;
    double scroll = 0.0;
    std::optional<IdeCaret> caret;
};

/// The IDE card's feed on the surface that hosts it, whose agent pointers head for the files it lists.
class EditFeed {
public:
    virtual ~EditFeed();

    /// Once per beat of the surface's clock (the UI layer's clock); again within the same beat, nothing.
    virtual void tick(std::chrono::nanoseconds beat) = 0;
    /// The agents' edits as the card replays them, oldest first, the newest 300.
    virtual std::span<const EditNote> edits() const = 0;
    /// Set while the card is live, from its last step; none once it is not.
    virtual void ide_list(std::optional<IdeList> list) = 0;
};

} // namespace live_diff::card
