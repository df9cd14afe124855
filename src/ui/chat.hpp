// The chat widget family: popup surfaces, the "more" menu's placement, the context ring, and the
// read-only cards, metrics and progress rows.
#pragma once

#include "gui/core/geometry.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "gui/paint/primitives.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace gui {
class Window;
}

namespace ui::chat {

/// Where a message's "more" menu opens, in window px.
struct MenuPlacement {
    float left, top, width, height;
    bool above;
    bool operator==(const MenuPlacement&) const = default;
};
/// Next to the anchor inside the viewport; none when either has no area or a number is not finite.
std::optional<MenuPlacement> message_more_menu_placement(gui::Bounds viewport, gui::Bounds anchor);

/// How much of a model's context window is in use.
struct ContextRingState {
    enum class Kind : uint8_t { Known, NotMeasured, Unavailable };
    Kind kind = Kind::NotMeasured;
    uint8_t tone = 0; ///< 0..5: the arc's colour below 80 %
    float fraction = 0;
};
/// The arc's colour: red from 95 %, amber from 80 %, else the tone's.
uint32_t ring_color(const ContextRingState& state);
/// The arc from 12 o'clock clockwise over `sweep` (clamped to 0..1) as max(⌈64 × sweep⌉, 1) segments.
std::vector<gui::Point> ring_points(float cx, float cy, float radius, float sweep);
/// That arc as a path, to be stroked RING_STROKE wide.
std::optional<gui::Path> ring_path(float cx, float cy, float radius, float sweep);
inline constexpr float RING_STROKE = 1.7f;
/// Paints the track, then the arc or the slash of the state, into the canvas bounds.
void paint_context_ring(gui::Bounds bounds, const ContextRingState& state, gui::Window& window);
/// The 18 px ring with its accessible name; the tooltip comes with the second pass of the kit.
gui::Div context_ring(const ContextRingState& state, gui::SharedString label, gui::SharedString tooltip);

/// The solid panel of chat menus and popovers.
gui::Div popup_surface(gui::ElementId id);
/// The same panel frosted where glass is active; unchanged here.
gui::Div frosted_popup(gui::Div element);
/// The one-pixel line at the top of a popup.
gui::Div popup_inner_highlight();
/// Two invisible ids ("chat-attach-image", "chat-prompts-trigger") kept for the element inspector.
gui::Div tools_menu_inspector_aliases();

/// A titled, bordered panel around `content`.
gui::Div card(gui::SharedString title, gui::AnyElement content);
/// A caption, a large value and a detail line.
gui::Div metric(gui::SharedString caption, gui::SharedString value, gui::SharedString detail);
/// A caption, a bar (160 px at full scale, never under 1 px) and a value.
gui::Div progress_row(gui::SharedString caption, gui::SharedString value, float fraction);

} // namespace ui::chat
