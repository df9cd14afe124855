// What the live agents hand the canvas view each tick: who is live, what each one is doing and where its
// pointer should head. Plain values, shared by the roster and the view.
#pragma once

#include "platform/time.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace canvas::agents {

/// The panel kind of an intent that sends the pointer to no card.
inline constexpr uint8_t NO_PANEL = 255;

/// The roster's reading of one session event.
struct Intent {
    std::string label;
    /// The full path of the file it concerns.
    std::optional<std::string> file;
    /// FNV-1a of the file path, command or detail it concerns; 0 for none. Scatters the pointer on a card.
    uint64_t key = 0;
    bool press = false;
    bool helper = false;
    /// A generic label that the specific one of the same tool call may replace on a trail.
    bool tentative = false;
    /// The file is an agent memory or instruction file.
    bool memory = false;
    /// 0 plain, 1 writing, 2 running a command, 3 drawing or planning, 4 handing on, 6 looking.
    uint8_t shape = 0;
    /// The `PanelKind` number of the card the pointer goes to, or `NO_PANEL`.
    uint8_t panel = NO_PANEL;
    bool operator==(const Intent&) const = default;
};

/// One pointer move of a tick.
struct Move {
    /// The agent id: the agent key, with "#helper" for a subagent.
    std::string agent;
    Intent intent;
    /// For a helper's move, the agent key of its main agent.
    std::optional<std::string> parent;
    std::string name;
    /// 0 Claude Code, 1 Codex, 2 MYRDcode.
    uint8_t kind = 0;
    bool operator==(const Move&) const = default;
};

/// One live agent.
struct Member {
    /// The agent key.
    std::string id;
    std::string name;
    bool working = false;
    uint8_t kind = 0;
    bool operator==(const Member&) const = default;
};

/// One row of a card's recent-activity strip.
struct TrailRow {
    platform::time::Instant at;
    std::string who;
    std::string label;
    bool tentative = false;
    uint8_t kind = 0;
    uint8_t shape = 0;
    bool operator==(const TrailRow&) const = default;
};

} // namespace canvas::agents
