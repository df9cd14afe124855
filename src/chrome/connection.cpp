/*
 * Turns plain codes and 0 to 1 levels into the elements of a two-sided connection display: chips,
 * level bars, a readout panel per side, pane corners and an animated beam. Numeric levels pass
 * through `unit`, and codes through bounds-checked tables, before they reach a layout. `readout`
 * combines most of these pieces for one `SideRecord`, while `bridge_beam` leads through
 * `paint_beam` to `beam_quads`, which works out the geometry. Nothing is kept between calls, so
 * the beam moves only when the caller passes a new phase.
 */
#include "chrome/connection.hpp"

#include "chrome/numbers.hpp"

#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace palette = gui::kit::palette;

namespace ui::connection {

using gui::percent;
using gui::px;
using gui::rgb;
using gui::rgba;
using ui::numbers::fixed;
using ui::numbers::join;

namespace {

// A phase code is the index into this table, so the order of the entries is part of the data's
// meaning. Entry 0 also serves every code past the end.
constexpr Labelled PHASES[] = {
    { "READY", palette::TEXT_MUTED },
    { "HUMAN EXPRESSION", palette::WARNING },
    { "AI PROCESSING", palette::ACTIVITY_THINKING },
    { "AI EXPRESSION", palette::ACCENT },
    { "PREDICTED RECEPTION", 0xc9955a },
    { "TOOL ACTIVITY", palette::ACTIVITY_USING_TOOLS },
    { "WAITING FOR USER", palette::ACTIVITY_PROMPT },
    { "SETTLING", palette::TEXT_SECONDARY },
};
constexpr Labelled EVIDENCE[] = {
    { "OBSERVED", palette::TEXT_SECONDARY },
    { "INFERRED TEXT", palette::ACTIVITY_THINKING },
    { "HUMAN ANALOGY", palette::WARNING },
    { "ACTIVATION", palette::ACCENT },
};
// The last entry is the fallback, and `language_kind` names it by the literal index 3; a language
// added before it moves that index.
constexpr const char* LANGUAGES[] = { "ENGLISH", "MALAY", "ENGLISH + MALAY", "UNSUPPORTED" };
// Must stay equal to the position of "INFERRED TEXT" in `EVIDENCE`, since `readout` compares the
// raw code with it.
constexpr uint8_t INFERRED_TEXT = 1;

/// NaN reads as empty rather than poisoning a layout width.
float unit(float value)
{
    // The test is written as `value > 0` because any comparison with NaN is false, which sends NaN
    // to 0 along with negatives. 1.7 gives 1 and -0.2 gives 0.
    return value > 0 ? std::min(value, 1.0F) : 0.0F;
}

gui::Color with_alpha(uint32_t color, uint32_t alpha)
{
    // The colour is 0xRRGGBB and moves up one byte to make room for alpha: 0xc9955a with 0x8c
    // becomes 0xc9955a8c. An alpha above 0xff would spill into the blue byte.
    return rgba((color << 8) | alpha);
}

gui::Color level_color(uint32_t color, bool muted)
{
    // About 25% opacity when muted and 90% otherwise, so a muted bar keeps its side's hue.
    return with_alpha(color, muted ? 0x40 : 0xe6);
}

/// The row every chip is: fixed height, side padding, a 1 px border.
gui::Div chip_box(float height, float padding, gui::Color border, gui::Color fill)
{
    return gui::div()
        .flex()
        .flex_row()
        .items_center()
        .flex_none()
        .h(px(height))
        .p_x(px(padding))
        .border_1()
        .border_color(border)
        .bg(fill);
}

gui::Div bar()
{
    // `relative` makes the bar the reference for the absolutely placed fills and markers that
    // `track` and `valence_bar` add.
    return gui::div().flex_1().h(px(5)).relative().bg(rgba(palette::WASH));
}

gui::Div track_row(gui::AnyElement a, gui::AnyElement b)
{
    return gui::div().flex().flex_row().gap(px(12)).child(std::move(a)).child(std::move(b));
}

// Valence is drawn from the middle outwards, 0.5 being neutral. 0.3 fills from 30% over a width of
// 20%, 0.8 fills from 50% over 30%, and 0.5 leaves only the centre marker, which stands 2 px out
// above and below the bar.
gui::Div valence_bar(uint32_t color, bool muted, float valence)
{
    float v = unit(valence);
    float left = v < 0.5F ? v : 0.5F;
    float width = v < 0.5F ? 0.5F - v : v - 0.5F;
    return bar()
        .child(gui::div()
                   .absolute()
                   .top(px(0))
                   .bottom(px(0))
                   .left(percent(left * 100))
                   .w(percent(width * 100))
                   .bg(level_color(color, muted)))
        .child(gui::div()
                   .absolute()
                   .left(percent(50))
                   .w(px(1))
                   .top(px(-2))
                   .bottom(px(-2))
                   .bg(rgb(palette::TEXT_MUTED)));
}

// `t` must lie in 0 to 1; beyond that the result can leave the byte's range and the cast would
// wrap it.
uint8_t channel(float from, float to, float t)
{
    return static_cast<uint8_t>(std::lround(from + (to - from) * t));
}

/// Amber at 0 to lime at 1.
uint32_t side_blend(float t)
{
    // Each channel is blended on its own: at 0.5 they are 220, 210 (209.5 rounded up) and 46,
    // which pack to 0xdcd22e.
    return (uint32_t(channel(240, 200, t)) << 16) | (uint32_t(channel(179, 240, t)) << 8) | channel(92, 0, t);
}

} // namespace

Labelled interaction_phase(uint8_t code)
{
    return code < std::size(PHASES) ? PHASES[code] : PHASES[0];
}

Labelled evidence_kind(uint8_t code)
{
    return code < std::size(EVIDENCE) ? EVIDENCE[code] : EVIDENCE[0];
}

const char* language_kind(uint8_t code)
{
    return code < std::size(LANGUAGES) ? LANGUAGES[code] : LANGUAGES[3];
}

std::string activity_label(float activity)
{
    // fixed() rounds an exact half to even, as the label asks.
    return join("ACT ", fixed(double(unit(activity)) * 100, 0), "%");
}

// An empty result means there are levels to show; `readout` takes any other text as the sign to
// mute the whole panel.
std::string readout_message(const SideRecord& r, bool semantics)
{
    if (!semantics)
        return "TEXT INFERENCE OFF";
    // Valence, arousal and confidence don't count here, so a record with only those set still
    // reads as having no text.
    bool any
        = r.language > 0 || r.attention > 0 || r.memory > 0 || r.social > 0 || r.visual > 0 || r.auditory > 0;
    return any ? std::string() : "NO TEXT YET";
}

gui::Div chip(std::string label, uint32_t color)
{
    return chip_box(20, 6, with_alpha(color, 0x8c), with_alpha(color, 0x14))
        .text_xs()
        .whitespace_nowrap()
        .text_color(rgb(color))
        .child(std::move(label));
}

gui::Div count_chip(uint64_t value, uint64_t limit)
{
    // The shown count stops at the limit: 12 of 10 reads "10 / 10".
    return chip_box(22, 7, rgb(palette::BORDER), rgb(palette::SURFACE))
        .text_xs()
        .font_family("Menlo")
        .text_color(rgb(palette::TEXT_SECONDARY))
        .child(join(std::min(value, limit), " / ", limit));
}

gui::Div legend_chip(uint32_t color, bool hollow, std::string label)
{
    // The border is drawn in both cases, so hollow and filled swatches keep the same outer size.
    gui::Div swatch = gui::div().flex_none().size(px(8)).border_1().border_color(rgb(color));
    if (!hollow)
        swatch.bg(rgb(color));
    return chip_box(22, 7, rgb(palette::RULE), rgb(palette::STAGE))
        .gap(px(6))
        .child(std::move(swatch))
        .child(std::move(label));
}

gui::Div track(uint32_t color, bool muted, float value)
{
    return bar().child(gui::div()
                           .absolute()
                           .left(px(0))
                           .top(px(0))
                           .bottom(px(0))
                           .w(percent(unit(value) * 100))
                           .bg(level_color(color, muted)));
}

gui::Div labelled(std::string label, gui::AnyElement child)
{
    // The fixed label width lines up the bars of stacked rows, and `min_w_0` lets the cell shrink
    // below its content's width.
    return gui::div()
        .flex()
        .flex_row()
        .items_center()
        .flex_1()
        .min_w_0()
        .gap(px(6))
        .child(gui::div()
                   .flex_none()
                   .w(px(70))
                   .text_xs()
                   .font_family("Menlo")
                   .text_color(rgb(palette::TEXT_MUTED))
                   .child(std::move(label)))
        .child(std::move(child));
}

gui::Div readout(bool ai_side, const SideRecord& r, bool semantics)
{
    uint32_t color = ai_side ? AI_COLOR : HUMAN_COLOR;
    std::string message = readout_message(r, semantics);
    // Has to be taken before `message` is moved into the title below.
    bool muted = !message.empty();

    Labelled phase = interaction_phase(r.interaction_phase);
    Labelled evidence = evidence_kind(r.evidence_kind);
    gui::Div chips = gui::div()
                         .flex()
                         .flex_row()
                         .flex_wrap()
                         .items_center()
                         .gap(px(6))
                         .child(chip(phase.label, phase.color))
                         .child(chip(evidence.label, evidence.color));
    // Tests the raw code, not the looked-up entry: an unknown evidence code shows as "OBSERVED"
    // and gets no language chip.
    if (r.evidence_kind == INFERRED_TEXT)
        chips.child(chip(language_kind(r.language_kind), palette::TEXT_SECONDARY));
    // An empty stretching item takes the free space of its line and pushes the confidence text to
    // the right edge.
    chips.child(gui::div().flex_1());
    if (!muted)
        chips.child(gui::div()
                        .text_xs()
                        .font_family("Menlo")
                        .text_color(rgb(palette::TEXT_MUTED))
                        .child(join("CONF ", fixed(double(unit(r.confidence)), 2))));

    gui::Div title = gui::div()
                         .flex()
                         .flex_row()
                         .items_center()
                         .justify_between()
                         .text_xs()
                         .text_color(rgb(palette::TEXT_MUTED))
                         .child(gui::div().child("TEXT SIGNALS · INFERRED"));
    if (muted)
        title.child(
            gui::div().font_family("Menlo").text_color(rgb(palette::TEXT_FAINT)).child(std::move(message)));

    auto level = [&](const char* label, float value) { return labelled(label, track(color, muted, value)); };
    return gui::div()
        .flex()
        .flex_col()
        .gap(px(7))
        .p(px(8))
        .border_1()
        .border_color(rgb(palette::RULE))
        .bg(rgb(palette::STAGE))
        .child(std::move(chips))
        .child(std::move(title))
        .child(track_row(level("LANGUAGE", r.language), level("ATTENTION", r.attention)))
        .child(track_row(level("MEMORY", r.memory), level("SOCIAL", r.social)))
        .child(track_row(level("VISUAL", r.visual), level("AUDITORY", r.auditory)))
        .child(track_row(
            labelled("VALENCE", valence_bar(color, muted, r.valence)), level("AROUSAL", r.arousal)));
}

// The first four elements are corner brackets, each with borders on its two outer sides, and the
// fifth is the activity label. All are absolutely placed, so they belong inside a positioned pane.
std::array<gui::Div, 5> pane_frame(bool ai_side, float activity)
{
    gui::Color color = rgb(ai_side ? AI_COLOR : HUMAN_COLOR);
    auto corner = [&] { return gui::div().absolute().size(px(14)).border_color(color); };
    return {
        corner().top(px(0)).left(px(0)).border_t(px(2)).border_l(px(2)),
        corner().top(px(0)).right(px(0)).border_t(px(2)).border_r(px(2)),
        corner().bottom(px(0)).left(px(0)).border_b(px(2)).border_l(px(2)),
        corner().bottom(px(0)).right(px(0)).border_b(px(2)).border_r(px(2)),
        gui::div()
            .absolute()
            .bottom(px(8))
            .right(px(12))
            .text_xs()
            .font_family("Menlo")
            .whitespace_nowrap()
            .text_color(color)
            .child(activity_label(activity)),
    };
}

void beam_quads(
    gui::Bounds bounds, uint8_t direction, float phase, const std::function<void(const gui::PaintQuad&)>& out)
{
    float left = bounds.origin.x + 6;
    // Bounds narrower than 13 px still give a length of 1, never zero or negative.
    float length = std::max(bounds.size.width - 12, 1.0F);
    float cy = bounds.origin.y + bounds.size.height / 2;

    // Listening shows a still dashed line that ignores `phase`: 6 px dashes every 11 px, the last
    // one cut at the end. With a length of 100 the dash starting at 99 is 1 px wide.
    if (direction == LISTENING) {
        for (float d = 0; d < length; d += 11)
            out(gui::fill(
                { { left + d, cy - 0.5F }, { std::min(length - d, 6.0F), 1 } }, rgb(palette::TEXT_FAINT)));
        return;
    }

    // The gradient is twelve flat segments, each coloured at its midpoint, from about 0.04 to
    // 0.96. Each is half a pixel too long so that neighbours overlap and leave no seam.
    for (int i = 0; i < 12; ++i) {
        float t = std::min((float(i) + 0.5F) / 12, 1.0F);
        out(gui::fill({ { left + float(i) * length / 12, cy - 0.75F }, { length / 12 + 0.5F, 1.5F } },
            with_alpha(side_blend(t), 0x8c)));
    }
    for (int k = 0; k < 4; ++k) {
        float p = phase + float(k) * 0.25F;
        // Subtracting the floor wraps either sign into one cycle: 1.15 becomes 0.15 and -0.25
        // becomes 0.75.
        p -= std::floor(p);
        // Rounding can land a tiny negative phase exactly on 1.
        if (p >= 1)
            p = 0;
        // Any direction other than human to AI that gets this far runs right to left. The mirror
        // turns 0 into exactly 1, so `p` may be 1 from here on.
        if (direction != HUMAN_TO_AI)
            p = 1 - p;
        uint32_t color = side_blend(std::clamp(p, 0.0F, 1.0F));
        // Pulses fade in and out at the ends, with full strength at 0.5 and none at 0 or 1, which
        // hides the jump when the phase wraps. The clamp removes a tiny negative sine near 1.
        float strength = std::clamp(std::sin(std::numbers::pi_v<float> * p), 0.0F, 1.0F);
        float x = left + length * p;
        auto alpha = [](float a) { return uint32_t(std::lround(std::clamp(a, 0.0F, 1.0F) * 255)); };
        // The faint 12 px halo goes out first so that the 6 px core lands on top of it.
        out(gui::fill({ { x - 6, cy - 6 }, { 12, 12 } }, with_alpha(color, alpha(0.3F * strength)))
                .corners(gui::Corners<float>::all(6)));
        out(gui::fill({ { x - 3, cy - 3 }, { 6, 6 } }, with_alpha(color, alpha(strength)))
                .corners(gui::Corners<float>::all(3)));
    }
}

void paint_beam(gui::Bounds bounds, uint8_t direction, gui::Window& window, float phase)
{
    beam_quads(bounds, direction, phase, [&](const gui::PaintQuad& quad) { window.paint_quad(quad); });
}

gui::Canvas bridge_beam(uint8_t direction, float phase)
{
    // The prepaint step has nothing to prepare and returns a dummy value. The paint callback runs
    // after this function has returned, so it captures direction and phase by value.
    return gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
        [direction, phase](gui::Bounds bounds, int&, gui::Window& window, gui::App&) {
            window.paint_layer(bounds, [&] { paint_beam(bounds, direction, window, phase); });
        });
}

} // namespace ui::connection
