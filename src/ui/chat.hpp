// The chat widget family: popup surfaces, the "more" menu's placement, the context ring, focus
// tooltips, text, icon and primary buttons, tabs, the model picker's trigger and rows, chips, and the
// read-only cards, metrics and progress rows. Stateless: the framework keeps hover, focus and open
// tooltips under each element's id; the caller attaches click handlers.
#pragma once

#include "gui/core/geometry.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "gui/input/focus.hpp"
#include "gui/paint/primitives.hpp"
#include "ui/activity.hpp"

#include <chrono>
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
/// The 18 px ring with its accessible name and its tooltip.
gui::Div context_ring(const ContextRingState& state, gui::SharedString label, gui::SharedString tooltip);

/// Shows `text` below the element's centre while `focus` holds keyboard focus, hover or not.
gui::Div focus_tooltip(gui::Div element, gui::FocusHandle focus, gui::SharedString text);

/// Gives the kit's own popovers and menus the fill of `popup_surface`.
void align_native_popup_background(gui::App& app);

/// The composer's "Tools and attachments" button; the kit's popover it is given to opens the menu and
/// sets `selected`.
struct ToolsTrigger {
    gui::SharedString description;
    gui::FocusHandle focus;
    bool selected = false;
    bool disabled = false;

    gui::Div render() const;
};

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

enum class PrimaryActionState : uint8_t { Disabled, Ready, Stop };

/// The bordered text button, full width and 32 px high.
gui::Div button(gui::ElementId id, gui::SharedString label, bool selected, bool accent, bool disabled);
/// A low-emphasis text button: no border or fill at rest, its label as tooltip.
gui::Div quiet_button(gui::ElementId id, gui::SharedString label, bool disabled);
/// The round 36 px send or stop button; `label` is its tooltip, never drawn.
gui::Div primary_action_button(
    gui::ElementId id, gui::SharedString icon, gui::SharedString label, PrimaryActionState state);

/// 32 px square icon buttons; `label` is the accessible name and tooltip.
gui::Div icon_button(gui::ElementId id, gui::SharedString icon, gui::SharedString label, bool selected,
    bool accent, bool disabled);
/// Colours are 0xRRGGBB; the fill follows the glass rule.
gui::Div quiet_icon_button_with_hover(gui::ElementId id, gui::SharedString icon, gui::SharedString label,
    bool disabled, uint32_t hover_fill, uint32_t hover_text);
gui::Div toggle_icon_button(
    gui::ElementId id, gui::SharedString icon, gui::SharedString label, bool on, bool disabled);
/// The floating round button of a transcript scrolled away from its end; a lime dot when output is unseen.
/// It occludes what lies under it.
gui::Div scroll_to_bottom_button(gui::ElementId id, bool unseen);

/// Tabs of segmented switches.
gui::Div mode_tab(gui::ElementId id, gui::SharedString label, bool selected, bool highlighted, bool disabled);
/// A tab stop only at `tab_index` 0: Tab reaches a group at its selected tab.
gui::Div icon_tab(gui::ElementId id, gui::SharedString icon, gui::SharedString label, bool selected,
    int tab_index, bool disabled);
/// The chat header's source tab; its label also shows while `focus` holds keyboard focus.
gui::Div source_icon_tab(gui::ElementId id, gui::SharedString icon, gui::SharedString label, bool selected,
    bool show_label, gui::FocusHandle focus);

/// The model picker's 240 px trigger.
gui::Div model_trigger(gui::ElementId id, gui::FocusHandle focus, gui::SharedString name,
    gui::SharedString detail, const ui::activity::ModelMarkSpec& mark, const ContextRingState& ring_state,
    gui::SharedString ring_label, gui::SharedString ring_detail, bool open, bool highlighted, bool disabled);
/// One row of the model picker's list.
gui::Div picker_row(gui::ElementId id, gui::SharedString name, gui::SharedString detail,
    const ui::activity::ModelMarkSpec& mark, const ContextRingState& ring_state, gui::SharedString ring_label,
    gui::SharedString ring_detail, bool selected, bool highlighted, bool disabled);
/// A starter prompt; its text wraps to at most two lines.
gui::Div prompt_chip(
    gui::ElementId id, gui::SharedString text, bool selected, bool highlighted, bool disabled);
/// One emoji reaction under a message; a click removes it.
gui::Div reaction_chip(gui::ElementId id, gui::SharedString emoji, bool local_only, bool disabled);
/// A reaction just added through the picker counts as fresh this long.
inline constexpr std::chrono::milliseconds REACTION_FRESH_FOR { 160 };
/// A fresh chip fades in over 150 ms while its text grows from 14 to 16 px; any other is drawn plainly.
gui::AnyElement appearing_reaction_chip(gui::Div chip, gui::ElementId animation_id, bool fresh);

} // namespace ui::chat
