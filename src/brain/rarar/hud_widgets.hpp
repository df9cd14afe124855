// The small builders the agent HUD card, the telemetry cards, the brain window and the tasks card share:
// tooltips, clipped lines, the card's icon buttons, share bars, label-value lines, the identity line of the
// followed agent, vital rows, dots and meters. Stateless; called every frame.
#pragma once

#include "brain/rarar/hud.hpp"
#include "brain/rarar/vitals.hpp"
#include "gui/core/element_id.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "gui/platform/window.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace rarar::hud {

/// A shared text of the models as the element layer's string.
gui::SharedString text_of(const SharedText& text);
/// `element` with a plain tooltip of `text`; the element needs an id.
gui::Div tip(gui::Div element, gui::SharedString text);
/// `label` (a text `text` in `colour`, set in the look named `look`) keeping its pixels while those three
/// hold: over the stage, which moves beneath it every frame, it is composited instead of drawn again.
/// Labels alike share their pixels.
gui::Div kept_label(gui::Div label, std::string_view look, std::string_view text, uint32_t colour);
/// One clipped line of Menlo extra-small text in `colour`, whose tooltip shows it whole.
gui::Div tip_line(gui::ElementId id, gui::SharedString text, uint32_t colour);
/// The card's 20 px icon button; a disabled one is faded, has no hover fill and keeps its tooltip. The
/// caller adds the click.
gui::Div hud_button(gui::ElementId id, gui::AnyElement icon, gui::SharedString tooltip, bool enabled);
/// The hover fill of the card's buttons: a white wash under glass, else solid.
gui::Color button_hover_fill();
/// A 4 px bar filled to `fraction` (clamped) in `colour`.
gui::Div share_bar(uint32_t colour, float fraction);
/// Label-value pairs on one line ("Turn 12s · Tools 3"), or `empty_text` when there are none.
gui::Div pairs_line(gui::ElementId id, const Pairs& pairs, std::string_view empty_text);
/// The agent's label: icon, name and the lanes badge.
gui::Div render_label(const HudWho& who);
/// The identity line of a card: the label and an optional text on the right.
gui::Div render_line(const HudWho& who, std::optional<gui::SharedString> trailing);
/// One vital at position 0..3. Its row; its bar reads the eased value from `live` as it paints (see
/// `keep_live`).
gui::Div vital_row(size_t position, const vitals::Vital& vital, std::shared_ptr<HudLive> live);
/// From the paint of a canvas that draws `part` of `live`: where it painted and what it drew (`look`, at
/// `snap_scale`), and kept so that it may repaint alone.
void keep_live(gui::Window& window, gui::Bounds bounds, HudLive& live, size_t part,
    std::optional<uint64_t> look = std::nullopt);
/// The device pixels a window unit of what a canvas paints now: the window puts a box's edges on them.
/// 0 under a scaled transform, which paints off whole pixels.
float snap_scale(const gui::Window& window);
/// The device pixel edge the window puts a box's edge at window coordinate `x` on, at `scale`.
int32_t device_edge(float x, float scale);
/// A vital's bar at `at` filled to `value`, at `scale` (above 0): where its fill ends and which of its
/// colours it takes. Its canvas paints what this says.
uint64_t vital_look(const HudLive::Area& at, float scale, float value);
/// `child` fading in by the reveal `reveal` of `live` as it holds it when the child paints: opacity
/// `from` + (1 − `from`)·e, shifted `slide` px right by (1 − e), e the reveal eased out. A frame that
/// repaints the last built card shows the reveal afresh; where it painted goes into `live.revealed`.
gui::AnyElement revealed(
    gui::AnyElement child, std::shared_ptr<HudLive> live, size_t reveal, float from, float slide = 0);
/// The tooltip of a vital row.
std::string vital_tooltip(const vitals::Vital& vital);
/// The times (ms since the Unix epoch) of the ages ("5m ago") a frame shows: the labels in view.
using ShownAges = std::shared_ptr<std::vector<int64_t>>;
/// `label` (the age of `at_ms`) noting `at_ms` in `shown` when its prepaint finds it within what the
/// window shows of it; none notes nothing.
gui::Div shown_age(gui::Div label, int64_t at_ms, const ShownAges& shown);

} // namespace rarar::hud

namespace rarar::window {

/// A round dot of `diameter` px.
gui::Div dot(uint32_t colour, float diameter);

} // namespace rarar::window
