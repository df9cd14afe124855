// The calling client as the agents' tools, pointers and replies know it. The browser cards' own tools
// and jobs come with the browser cards.
#pragma once

#include "canvas/access.hpp"

#include <string>

namespace canvas::browser::agent {

struct By {
    /// Exactly as the client's session gave it.
    std::string client;
    access::Who who = access::Who::Other;

    static By of(std::string client);
    /// "Claude Code", "Codex" or "MYRDcode"; another client's own name, trimmed and cut to 24
    /// characters, or "An agent" when that leaves nothing.
    std::string name() const;
    bool operator==(const By&) const = default;
};

} // namespace canvas::browser::agent
