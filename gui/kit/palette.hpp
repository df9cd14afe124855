// The colours and sizes the views share, each under the name of what it is for. A view says which role it
// means (`palette::TEXT_MUTED`, not a grey of its own), so that one value lives in one place; a colour only
// one view uses stays a named constant at the top of that view's file. Opaque colours are 0xRRGGBB for
// `gui::rgb`; the translucent ones, and `tint` of an opaque one, are 0xRRGGBBAA for `gui::rgba`.
// Header only and free of Qt, so that the models without a window (the brain's activity colours, the
// canvas's export look) name them too.
#pragma once

#include <cstdint>

namespace gui::kit::palette {

/// `rgb` (0xRRGGBB) with alpha `alpha`, as 0xRRGGBBAA.
constexpr uint32_t tint(uint32_t rgb, uint32_t alpha)
{
    return (rgb << 8) | (alpha & 0xff);
}
/// `rgb` as an opaque 0xRRGGBBAA.
constexpr uint32_t opaque(uint32_t rgb)
{
    return tint(rgb, 0xff);
}

// Text, brightest first.
inline constexpr uint32_t TEXT = 0xebebee;
inline constexpr uint32_t TEXT_SECONDARY = 0xa4a4aa;
inline constexpr uint32_t TEXT_MUTED = 0x69696f;
/// Disabled text, hints that stay out of the way, ticks and separators drawn as text.
inline constexpr uint32_t TEXT_FAINT = 0x4d4d52;
inline constexpr uint32_t WHITE = 0xffffff;
inline constexpr uint32_t BLACK = 0x000000;

// Surfaces, deepest first.
/// The window behind everything.
inline constexpr uint32_t BACKGROUND = 0x0a0a0b;
/// The detached windows' frame and the canvas board.
inline constexpr uint32_t WINDOW = 0x0b0d12;
/// The cards of the brain, plan, tasks and canvas panels when no glass shows through.
inline constexpr uint32_t CARD = 0x111318;
/// The stage, insets and fields.
inline constexpr uint32_t STAGE = 0x121214;
/// Panels, popovers and chips.
inline constexpr uint32_t SURFACE = 0x17171a;
/// Title bars and the navigation column.
inline constexpr uint32_t CHROME = 0x181818;
/// A surface raised above its panel: hovered, pressed or selected.
inline constexpr uint32_t RAISED = 0x1d1d21;
/// A card's fill on the canvas, drawn or exported.
inline constexpr uint32_t CANVAS_CARD = 0x13151a;

// Lines.
/// The faint rule between rows and sections.
inline constexpr uint32_t RULE = 0x232327;
/// The border of controls, chips and cards.
inline constexpr uint32_t BORDER = 0x34343a;

// The accent.
inline constexpr uint32_t ACCENT = 0xc8f000;
/// Accent text and the accent's hover.
inline constexpr uint32_t ACCENT_BRIGHT = 0xd6ff1a;
/// The accent's quiet form: focus rules and selected borders.
inline constexpr uint32_t ACCENT_DIM = 0x5f7000;

// States.
inline constexpr uint32_t WARNING = 0xf0b35c;
inline constexpr uint32_t DANGER = 0xff6b6b;
/// A step, check or task that succeeded.
inline constexpr uint32_t SUCCESS = 0x34d399;
/// Something fresh or live, and added lines.
inline constexpr uint32_t FRESH = 0x7fd18b;
/// Removed lines and failed steps of a plan.
inline constexpr uint32_t REMOVED = 0xf07178;
/// A plan step at work.
inline constexpr uint32_t WORKING = 0xf2b56b;
/// The context window's fill.
inline constexpr uint32_t CONTEXT = 0x7fd3ff;

// The agents.
inline constexpr uint32_t CLAUDE = 0xd97757;
inline constexpr uint32_t CODEX = 0x8fb8ff;
inline constexpr uint32_t MYRD = 0x4fd6c8;
/// An agent of no kind the views know.
inline constexpr uint32_t AGENT_OTHER = 0x9aa4b2;

// What an agent is doing, as the brain, its HUD, the telemetry, the companion and the cable colour it.
inline constexpr uint32_t ACTIVITY_THINKING = 0xb48cff;
inline constexpr uint32_t ACTIVITY_RESPONDING = 0xffb347;
inline constexpr uint32_t ACTIVITY_PLANNING = 0x8f9bff;
inline constexpr uint32_t ACTIVITY_READING = 0x34d6ff;
inline constexpr uint32_t ACTIVITY_RESEARCHING = 0x4aa3ff;
inline constexpr uint32_t ACTIVITY_EDITING = ACCENT;
inline constexpr uint32_t ACTIVITY_RUNNING = 0xffc94d;
inline constexpr uint32_t ACTIVITY_DELEGATING = 0xff7ad9;
inline constexpr uint32_t ACTIVITY_USING_TOOLS = 0x5ee6c0;
inline constexpr uint32_t ACTIVITY_ERROR = 0xff4d4d;
inline constexpr uint32_t ACTIVITY_COMPACTING = WHITE;
/// The user's prompt arriving.
inline constexpr uint32_t ACTIVITY_PROMPT = 0xff8a3d;

// Translucent forms: washes of white laid over any surface, lightest first, and the glass forms of the
// opaque surfaces (glass shows the window's backdrop through them).
inline constexpr uint32_t TRANSPARENT = 0x00000000;
/// A card's or the stage's fill where glass shows through.
inline constexpr uint32_t GLASS_FILL = tint(WHITE, 0x08);
/// The faintest wash: a hover on glass, the canvas's minor grid.
inline constexpr uint32_t WASH_FAINT = tint(WHITE, 0x0a);
/// A row's hover over a card.
inline constexpr uint32_t WASH_HOVER = tint(WHITE, 0x0d);
/// `SURFACE` where glass shows through; level tracks and quiet dividers.
inline constexpr uint32_t WASH = tint(WHITE, 0x12);
/// `RULE` where glass shows through; the hairline edge of chips and cards over any surface.
inline constexpr uint32_t HAIRLINE = tint(WHITE, 0x14);
/// `RAISED` where glass shows through; pressed and hovered controls, filled tracks.
inline constexpr uint32_t WASH_STRONG = tint(WHITE, 0x1a);
/// The stroke of cards and the separators between groups of controls.
inline constexpr uint32_t STROKE = tint(WHITE, 0x1f);
/// The border of a card's quiet controls.
inline constexpr uint32_t STROKE_QUIET = tint(WHITE, 0x24);
/// The stroke of a canvas frame.
inline constexpr uint32_t FRAME_STROKE = tint(WHITE, 0x29);
/// The brightest wash: marks over a filled bar.
inline constexpr uint32_t WASH_BRIGHT = tint(WHITE, 0x55);
/// `BORDER` where glass shows through.
inline constexpr uint32_t GLASS_BORDER = 0x50505066;
/// The accent's fill and edge on an active control.
inline constexpr uint32_t ACCENT_ACTIVE_FILL = tint(ACCENT, 0x1f);
inline constexpr uint32_t ACCENT_ACTIVE_EDGE = tint(ACCENT, 0x66);
/// The accent's fill and edge on a selected chip or row.
inline constexpr uint32_t ACCENT_SELECTED_FILL = tint(ACCENT, 0x1c);
inline constexpr uint32_t ACCENT_SELECTED_EDGE = tint(ACCENT, 0x80);
/// The fill of the live row.
inline constexpr uint32_t ACCENT_LIVE_FILL = tint(ACCENT, 0x16);

// Shadows and scrims.
inline constexpr uint32_t SHADOW_FAINT = tint(BLACK, 0x1a);
inline constexpr uint32_t SHADOW_SOFT = tint(BLACK, 0x40);
inline constexpr uint32_t SHADOW = tint(BLACK, 0x4d);
inline constexpr uint32_t SHADOW_DEEP = tint(BLACK, 0x66);

} // namespace gui::kit::palette
