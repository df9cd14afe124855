// What the followed agent did to its repository: the git commands it ran, with their outcome,
// mixed with the HEAD reflog into one timeline, newest first, each entry linked to what the agent
// was thinking shortly before. Lives on the UI thread inside the git hub.
#pragma once

#include "agents/live_diff/transcript.hpp"
#include "git_view/parse.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git_view::activity {

using live_diff::transcript::SharedText;

struct AgentCommand {
    std::string text; ///< at most 160 characters plus "…"
    SharedText tool_use_id; ///< of the shell call that ran it
    int64_t at_ms { 0 };
    std::optional<bool> outcome; ///< none while running or unseen; true without error
};

struct ActivityEntry {
    std::string label;
    std::string detail;
    int64_t at_ms { 0 };
    std::optional<SharedText> thought;
    bool from_agent { false };
    std::optional<bool> outcome;
    bool operator==(const ActivityEntry&) const = default;
};

inline constexpr size_t COMMAND_LIMIT = 80;
inline constexpr size_t THOUGHT_LIMIT = 200;
inline constexpr size_t TIMELINE_LIMIT = 40;

class GitActivity {
public:
    /// True when the event added at least one git command.
    bool observe(const live_diff::transcript::SessionEvent& event);
    void reset();
    /// At most 40 entries, newest first; `reflog` oldest first, as the snapshot keeps it.
    std::vector<ActivityEntry> timeline(const std::vector<parse::ReflogEntry>& reflog) const;

    /// Oldest first.
    const std::deque<AgentCommand>& commands() const { return m_commands; }
    /// The commands whose outcome is not known yet.
    size_t pending() const;

private:
    bool observe_shell(const live_diff::transcript::ShellCommand& shell);
    void observe_activity(const live_diff::transcript::SessionEvent::Activity& activity);
    void settle(const SharedText& tool_use_id, bool outcome);
    std::optional<SharedText> thought_before(int64_t at_ms) const;

    std::deque<AgentCommand> m_commands;
    std::deque<std::pair<int64_t, SharedText>> m_thoughts; ///< (time in ms, snippet), oldest first
};

/// The git commands inside a shell command line, in order.
std::vector<std::string> git_commands(std::string_view command_line);

} // namespace git_view::activity
