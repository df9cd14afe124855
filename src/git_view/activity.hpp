// What the followed agent did to its repository: the git commands it ran, with their outcome,
// mixed with the HEAD reflog into one timeline, newest first, each entry linked to what the agent
// was thinking shortly before. Lives on the UI thread inside the git hub.
#pragma once

#include "git_view/parse.hpp"
#include "gui/core/shared_string.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace git_view::activity {

// ---- the part of a session event the git view reads ----

struct Stamp {
    std::optional<int64_t> time_ms; ///< milliseconds since the Unix epoch
    std::optional<std::string> cwd; ///< the session's working folder
    bool sidechain { false }; ///< the event comes from a subagent
};

/// The agent ran a shell command.
struct ShellEvent {
    Stamp stamp;
    gui::SharedString tool_use_id;
    gui::SharedString command;
};

/// A tool call ended without error.
struct ToolDoneEvent {
    Stamp stamp;
    gui::SharedString tool_use_id;
};

struct ActivityEvent {
    Stamp stamp;
    bool is_error { false }; ///< a tool result with an error
    std::optional<gui::SharedString> thought;
    std::optional<gui::SharedString> tool_use_id;
};

/// The agent edited a file.
struct EditEvent {
    Stamp stamp;
};

/// Prompts, tasks, plans and other markers carry a stamp; titles carry none.
struct OtherEvent {
    std::optional<Stamp> stamp;
};

using SessionEvent = std::variant<ShellEvent, ToolDoneEvent, ActivityEvent, EditEvent, OtherEvent>;

const Stamp* stamp_of(const SessionEvent& event);

// ---- the record ----

struct AgentCommand {
    std::string text; ///< at most 160 characters plus "…"
    gui::SharedString tool_use_id;
    int64_t at_ms { 0 };
    std::optional<bool> outcome; ///< none while running or unseen; true without error
};

struct ActivityEntry {
    std::string label;
    std::string detail;
    int64_t at_ms { 0 };
    std::optional<gui::SharedString> thought;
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
    bool observe(const SessionEvent& event);
    void reset();
    /// At most 40 entries, newest first; `reflog` oldest first, as the snapshot keeps it.
    std::vector<ActivityEntry> timeline(const std::vector<parse::ReflogEntry>& reflog) const;

    /// Oldest first.
    const std::deque<AgentCommand>& commands() const { return m_commands; }

private:
    void settle(const gui::SharedString& tool_use_id, bool outcome);
    std::optional<gui::SharedString> thought_before(int64_t at_ms) const;

    std::deque<AgentCommand> m_commands;
    std::deque<std::pair<int64_t, gui::SharedString>> m_thoughts;
};

/// The git commands inside a shell command line, in order.
std::vector<std::string> git_commands(std::string_view command_line);

} // namespace git_view::activity
