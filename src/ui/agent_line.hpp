// The identity line at the top of an agent's card: the agent's mark, its name or its session's, the badge
// of several live agents, and a text on the right. Stateless; the host says what the label shows.
#pragma once

#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"

#include <cstdint>
#include <optional>

namespace ui::agent_line {

struct Label {
    /// The agent's mark (an embedded asset); none: no mark.
    std::optional<gui::SharedString> icon;
    uint32_t colour = 0;
    /// A session's name, cut to fit; none: `text`, whole.
    std::optional<gui::SharedString> name;
    gui::SharedString text;
    /// "1 OF 3", "3 LIVE"; none with one agent.
    std::optional<gui::SharedString> badge;
    /// The badge in the accent (every agent shown) rather than muted (one of them held).
    bool badge_accent = false;
};

gui::Div label(const Label& label);
/// The 26 px line under the card's top edge: the label and an optional text on the right.
gui::Div line(const Label& label, std::optional<gui::SharedString> trailing);

} // namespace ui::agent_line
