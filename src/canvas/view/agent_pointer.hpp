// Which of the canvas's agent pointers stands for a calling client, and how the agents' drawing shows
// end up on the stage. No Qt.
#pragma once

#include "canvas/browser/agent.hpp"
#include "canvas/view/agents.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace canvas::view::agents {

/// The pointer of a calling client.
struct AgentPointer {
    /// The pointer's key among the agents' pointers and their drawing shows.
    std::string id;
    std::string name;
    /// 0 Claude Code, 1 Codex, 2 MYRDcode.
    uint8_t kind = 0;
    /// An agent the application does not watch.
    bool outside = false;
    bool operator==(const AgentPointer&) const = default;

    /// The pointer's colour, 0xRRGGBB.
    uint32_t tint() const;
};

/// The client's own pointer for another client; else the one working member of its product, or the
/// product's shared pointer when none or several work.
AgentPointer pointer_of(const browser::agent::By& client, const std::vector<Member>& members);

} // namespace canvas::view::agents
