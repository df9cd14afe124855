// The message rail on screen: the column of ticks over a transcript's right edge, one per bucket of user
// messages (`ui::message_rail::RailMark`), the tick of the message in view drawn longer. The native chat,
// the Codex task stage and the Velk stage draw it; the model and what a click does stay theirs.
#pragma once

#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "transcript/ui/message_rail.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ui::message_rail_view {

/// The colours of a tick's bar: the message in view, a tick that holds several messages, the others.
struct TickColours {
    uint32_t current = 0;
    uint32_t grouped = 0;
    uint32_t rest = 0;
};

struct Look {
    /// The transcript's rail id ("chat", "codex", "velk"): the prefix of the rail's and its ticks' element
    /// ids, "{id}-user-checkpoints" and "{id}-user-checkpoint-{key}".
    std::string_view id;
    TickColours colours;
    /// A tick shows the user's words as its tooltip.
    bool previews = true;
};

/// The element id of the tick that jumps to checkpoint `key` (the history tick has its own).
std::string tick_id(std::string_view rail_id, const message_rail::RailMark& mark);

/// What a click on tick `index`, drawn as `mark`, does.
using OnTick = std::function<gui::Handler<gui::ClickEvent>(size_t index, const message_rail::RailMark& mark)>;

gui::Div rail(const Look& look, std::span<const message_rail::RailMark> marks, const OnTick& on_tick);

} // namespace ui::message_rail_view
