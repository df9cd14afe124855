// The small plan widgets that the plan, brain, memory, canvas and live diff views compose: tinted icons,
// status pills, the segmented progress bar, the estimate line, step marks, tool-call and checkpoint
// lines, live dots and skeletons. Stateless; animated ones take the caller's time (seconds) and
// reduce-motion flag, and the caller repaints while they animate.
#pragma once

#include "gui/core/element_id.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "gui/element/elements.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace plan_view::widgets {

/// The look of a session status code (0 no session, 1 working, 2 your turn, 3 paused, 4 done, 5 idle).
struct StatusLook {
    std::string_view icon;
    uint32_t color;
    std::string_view text;
};
/// An unknown code looks like "No session".
StatusLook status_look(uint8_t status);

/// The icon and colour of a checkpoint kind (0..8); an unknown kind looks like kind 0.
struct KindLook {
    std::string_view icon;
    uint32_t color;
};
KindLook checkpoint_look(uint8_t kind);

/// One turn every 0.9 s, in radians; 0 with reduced motion.
float spinner_angle(bool reduce_motion, float time);
/// One sweep every 1.25 s, 0..1; 0 with reduced motion.
float shimmer_phase(bool reduce_motion, float time);
/// "LOW", "MED", "HIGH".
std::string_view confidence_label(uint8_t level);

/// The inputs of the estimate line, from the plan view model.
struct Estimate {
    gui::SharedString text; ///< always present
    std::optional<gui::SharedString> figure, finish, detail;
    std::optional<uint8_t> confidence;
    size_t steps = 0, finished_steps = 0;
    uint8_t status = 0;
};

/// One tool call of a step.
struct ToolCall {
    gui::SharedString name;
    /// The tool's icon asset, shown while the call neither runs nor failed.
    gui::SharedString icon;
    std::optional<gui::SharedString> detail;
    gui::SharedString figure;
    bool running = false, failed = false, subagent = false;
};

gui::Svg icon(gui::SharedString path, uint32_t color, float size);
gui::Div icon_button(gui::ElementId id, gui::SharedString icon_path, gui::SharedString tooltip, bool active);
gui::Div hint_icon(
    gui::ElementId id, gui::SharedString icon_path, uint32_t color, gui::SharedString tooltip, float size);
gui::Div count(gui::SharedString icon_path, uint32_t color, gui::SharedString text);
gui::Div section_heading(
    gui::ElementId id, gui::SharedString icon_path, gui::SharedString label, gui::SharedString tooltip);
gui::Div place_line(gui::SharedString folder, gui::SharedString branch);
gui::Div status_pill(uint8_t status, bool reduce_motion, float time);
/// The same with `glyph` in place of the state's icon.
gui::Div status_pill(uint8_t status, gui::AnyElement glyph);
/// One segment per step state (0 pending, 1 active, 2 done); `fills` overrides the first fractions.
gui::Div progress_bar(
    std::span<const uint8_t> steps, std::span<const float> fills, bool reduce_motion, float time);
gui::Div confidence_bars(gui::ElementId id, uint8_t level, gui::SharedString tooltip);
gui::Div eta_line(gui::ElementId id, const Estimate& estimate);
gui::Svg step_mark(uint8_t state, bool reduce_motion, float size, float time, float pop);
gui::Div tool_line(const ToolCall& call, bool reduce_motion, float indent, float time, float appear);
gui::Div checkpoint_line(gui::ElementId id, uint8_t kind, gui::SharedString time, gui::SharedString label,
    std::optional<gui::SharedString> detail);
/// The LIVE dot's opacity as it pulses at `time`.
float live_dot_opacity(bool reduce_motion, float time);
gui::Div live_dot(uint32_t color, bool reduce_motion, float size, float time);
gui::Div skeleton(bool reduce_motion, float width, float time);

} // namespace plan_view::widgets
