// The pieces of the Conversation Brain connection view: status, count and legend chips, level tracks, the
// "TEXT SIGNALS · INFERRED" readout of one side, the corner frame over a brain pane and the beam between
// the two sides. Stateless: each is rebuilt every frame from its arguments.
#pragma once

#include "gui/core/geometry.hpp"
#include "gui/element/div.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/paint/primitives.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace gui {
class Window;
}

namespace ui::connection {

inline constexpr uint32_t HUMAN_COLOR = gui::kit::palette::WARNING;
inline constexpr uint32_t AI_COLOR = gui::kit::palette::ACCENT;

/// Beam direction codes as the Conversation Brain keeps them.
inline constexpr uint8_t HUMAN_TO_AI = 0;
inline constexpr uint8_t AI_TO_HUMAN = 1;
inline constexpr uint8_t LISTENING = 2;

/// One side of a conversation as the readout and the pane frame show it; levels are drawn clamped to 0..1.
struct SideRecord {
    float activity = 0;
    float language = 0, attention = 0, memory = 0, social = 0, visual = 0, auditory = 0;
    float valence = 0.5F;
    float arousal = 0;
    float confidence = 0;
    /// 0 ENGLISH, 1 MALAY, 2 ENGLISH + MALAY, 3 UNSUPPORTED.
    uint8_t language_kind = 3;
    /// 0 READY … 7 SETTLING.
    uint8_t interaction_phase = 0;
    /// 0 OBSERVED, 1 INFERRED TEXT, 2 HUMAN ANALOGY, 3 ACTIVATION.
    uint8_t evidence_kind = 0;
};

/// The label and chip colour of a code; an unknown code reads as the first entry.
struct Labelled {
    const char* label;
    uint32_t color;
};
Labelled interaction_phase(uint8_t code);
Labelled evidence_kind(uint8_t code);
const char* language_kind(uint8_t code);

/// "ACT 46%": the activity as a whole percent, an exact half to the even neighbour.
std::string activity_label(float activity);
/// The readout's message, or empty when the levels show: "TEXT INFERENCE OFF" or "NO TEXT YET".
std::string readout_message(const SideRecord& record, bool semantics);

gui::Div chip(std::string label, uint32_t color);
gui::Div count_chip(uint64_t value, uint64_t limit);
gui::Div legend_chip(uint32_t color, bool hollow, std::string label);
gui::Div track(uint32_t color, bool muted, float value);
gui::Div labelled(std::string label, gui::AnyElement child);
gui::Div readout(bool ai_side, const SideRecord& record, bool semantics);
/// The four corner brackets and the activity label, for a relative pane that clips its overflow.
std::array<gui::Div, 5> pane_frame(bool ai_side, float activity);

gui::Canvas bridge_beam(uint8_t direction, float phase);
void paint_beam(gui::Bounds bounds, uint8_t direction, gui::Window& window, float phase);
/// The quads `paint_beam` paints, in order, handed to `out` one at a time.
void beam_quads(gui::Bounds bounds, uint8_t direction, float phase,
    const std::function<void(const gui::PaintQuad&)>& out);

} // namespace ui::connection
