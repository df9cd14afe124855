// The message rail on screen: the column of ticks over a transcript's left edge, one per bucket of user
// messages (`ui::message_rail::RailMark`); the tick of the message in view, and the one under the pointer,
// drawn bright, the hovered one longer. The native chat, the Codex task stage and the Velk stage draw it;
// the model and what a click does stay theirs.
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

// Where the rail sits over the transcript and how its ticks are drawn.
inline constexpr float RAIL_LEFT_PX = 16;
inline constexpr float RAIL_WIDTH_PX = 26;
inline constexpr float TICK_HEIGHT_PX = 10;
inline constexpr float BAR_WIDTH_PX = 12;
inline constexpr float BAR_HOVER_WIDTH_PX = 20;
/// The bar of the message in view, or under the pointer: 0xebebee at 80 %; the others white at 0x29.
inline constexpr uint32_t BAR_BRIGHT_RGBA = 0xebebeecc;
inline constexpr uint32_t BAR_RGBA = 0xffffff29;

struct Look {
    /// The transcript's rail id ("chat", "codex", "velk"): the prefix of the rail's and its ticks' element
    /// ids, "{id}-user-checkpoints" and "{id}-user-checkpoint-{key}".
    std::string_view id;
    /// A tick shows the user's words as its tooltip.
    bool previews = true;
};

/// The element id of the tick that jumps to checkpoint `key` (the history tick has its own).
std::string tick_id(std::string_view rail_id, const message_rail::RailMark& mark);

/// What a click on tick `index`, drawn as `mark`, does.
using OnTick = std::function<gui::Handler<gui::ClickEvent>(size_t index, const message_rail::RailMark& mark)>;

gui::Div rail(const Look& look, std::span<const message_rail::RailMark> marks, const OnTick& on_tick);

} // namespace ui::message_rail_view
