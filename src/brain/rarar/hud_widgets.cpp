/*
 * Builds the small elements that the cards are put together from, and paints two of them, a
 * vital's bar and a reveal, from numbers in a shared `HudLive`. The builders run when a card is
 * built and keep nothing between calls. The bar's canvas and `RevealElement` hold the `HudLive`
 * and read it again at each paint, so an already built card shows fresh numbers when it repaints.
 * While painting they also write back where they painted and, for a bar, a packed look of what it
 * drew. The bar's paint and `vital_look` share `device_edge`, so that equal looks mean equal fill
 * edges.
 */
#include "brain/rarar/hud_widgets.hpp"

#include "brain/rarar/digest_detail.hpp"
#include "gui/element/kept.hpp"

#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "ui/agent_line.hpp"
#include "ui/glass.hpp"
#include "ui/plan_view/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace palette = gui::kit::palette;

namespace rarar::hud {

using gui::px;
using gui::rgb;
using gui::rgba;

// Dereferences `text`, so it must point at a string.
gui::SharedString text_of(const SharedText& text)
{
    return gui::SharedString(*text);
}

gui::Div tip(gui::Div element, gui::SharedString text)
{
    return std::move(element.tooltip(gui::kit::tooltip(std::move(text))));
}

gui::Div tip_line(gui::ElementId id, gui::SharedString text, uint32_t colour)
{
    // A second handle, because the label and the tooltip each take one. The two arguments of `tip`
    // are evaluated in no fixed order, so moving from a single `text` in both could leave one of
    // them empty.
    gui::SharedString shown = text;
    return tip(gui::div()
                   .id(std::move(id))
                   .min_w_0()
                   .overflow_hidden()
                   .truncate()
                   .text_xs()
                   .font_family("Menlo")
                   .text_color(rgb(colour))
                   .child(std::move(shown)),
        std::move(text));
}

gui::Color button_hover_fill()
{
    return ui::glass::is_active() ? rgba(palette::WASH_STRONG) : rgb(palette::RAISED);
}

gui::Div hud_button(gui::ElementId id, gui::AnyElement icon, gui::SharedString tooltip, bool enabled)
{
    // The button shows just an icon, so the tooltip's text doubles as its accessible name.
    gui::Div button = gui::div()
                          .id(std::move(id))
                          .role(gui::Role::Button)
                          .aria_label(tooltip)
                          .w(px(20))
                          .h(px(20))
                          .flex_none()
                          .flex()
                          .items_center()
                          .justify_center()
                          .rounded(px(4))
                          .tooltip(gui::kit::tooltip(tooltip))
                          .child(std::move(icon));
    // Returns before the pointer cursor and the hover fill are set, so a disabled button does not
    // react to the mouse as a live one does.
    if (!enabled)
        return std::move(button.opacity(0.35f).cursor_default().aria_disabled(true));
    // Picked while the button is built and captured by value: the hover callback runs later, when
    // this local is gone.
    gui::Color hover = button_hover_fill();
    return std::move(button.cursor_pointer().hover([hover](gui::Style& s) { s.bg(hover); }));
}

gui::Div share_bar(uint32_t colour, float fraction)
{
    // A fraction of 1.25 fills the track exactly instead of running out of it, and a negative one
    // leaves it empty.
    const float shown = std::clamp(fraction, 0.0f, 1.0f);
    return gui::div()
        .w_full()
        .h(px(4))
        .rounded(px(2))
        .bg(rgba(palette::WASH_STRONG))
        .child(gui::div().h_full().w(gui::percent(shown * 100.0f)).rounded(px(2)).bg(rgb(colour)));
}

gui::Div pairs_line(gui::ElementId id, const Pairs& pairs, std::string_view empty_text)
{
    gui::Div line = gui::div()
                        .id(std::move(id))
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(px(4))
                        .min_w_0()
                        .overflow_hidden()
                        .text_xs()
                        .whitespace_nowrap();
    // The placeholder line goes out without a tooltip, as there is no clipped text to show whole.
    if (pairs.empty())
        return std::move(line.child(gui::div()
                                        .text_color(rgb(palette::TEXT_MUTED))
                                        .child(gui::SharedString::from_static(empty_text))));
    // Collects the same text as the children, since the row clips what does not fit and the
    // tooltip must show all of it. The pairs ("Turn", "12s") and ("Tools", "3") give "Turn 12s ·
    // Tools 3".
    std::string joined;
    bool first = true;
    for (const auto& [label, value] : pairs) {
        // The dot goes before a pair, not after it, so the line neither starts nor ends with one.
        if (!first) {
            joined += " \u00b7 ";
            line.child(gui::div().flex_none().text_color(rgb(palette::TEXT_FAINT)).child("\u00b7"));
        }
        first = false;
        joined += std::string(label) + " " + value;
        line.child(gui::div()
                       .flex_none()
                       .text_color(rgb(palette::TEXT_MUTED))
                       .child(gui::SharedString::from_static(label)));
        // An empty value adds no child; an empty one would still take up a 4 px flex gap.
        if (!value.empty())
            line.child(gui::div()
                           .flex_none()
                           .font_family("Menlo")
                           .text_color(rgb(palette::TEXT))
                           .child(gui::SharedString(value)));
    }
    return tip(std::move(line), gui::SharedString(std::move(joined)));
}

namespace {

// Carries the model's `WhoLabel` over to the drawing layer's label. Icon, name and badge stay
// unset when the model has none. `shown` is a local, so its text and badge can be moved out.
ui::agent_line::Label line_label(const HudWho& who)
{
    WhoLabel shown = who_label(who);
    ui::agent_line::Label label;
    if (shown.icon)
        label.icon = gui::SharedString::from_static(*shown.icon);
    label.colour = shown.colour;
    if (shown.name)
        label.name = text_of(*shown.name);
    label.text = gui::SharedString(std::move(shown.text));
    if (shown.badge)
        label.badge = gui::SharedString(std::move(*shown.badge));
    label.badge_accent = shown.badge_accent;
    return label;
}

} // namespace

// Goes through `line_label` as `render_line` does, so an agent has the same icon, name and badge
// in both.
gui::Div render_label(const HudWho& who)
{
    return ui::agent_line::label(line_label(who));
}

gui::Div render_line(const HudWho& who, std::optional<gui::SharedString> trailing)
{
    return ui::agent_line::line(line_label(who), std::move(trailing));
}

std::string vital_tooltip(const vitals::Vital& vital)
{
    std::string name(vitals::name(vital.kind));
    // Without a value the percentage is left out and the detail follows the name directly.
    if (!vital.value)
        return name + " \u00b7 " + vital.detail + " \u00b7 from session events";
    // Ample for a fraction of 0 to 1, which prints "100%" at the longest; `snprintf` cuts a longer
    // number short instead of writing past the end. A value of 0.42 prints "42%".
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.0f%%", double(*vital.value) * 100.0);
    return name + " " + percent + " \u00b7 " + vital.detail + " \u00b7 from session events";
}

// With no list to fill, the label comes back without the extra measuring layer. Otherwise the
// layer's callback holds its own reference to the list, which thus lives as long as the callback.
gui::Div shown_age(gui::Div label, int64_t at_ms, const ShownAges& shown)
{
    if (!shown)
        return label;
    return std::move(label.relative().child(
        gui::measure_layer([shown, at_ms](gui::Bounds bounds, gui::Window& window, gui::App&) {
            // No mask means that nothing clips the label, so it counts as in view. An age scrolled
            // out of its section does not intersect the mask and is not noted.
            const std::optional<gui::Bounds> mask = window.content_mask();
            if (!mask || mask->intersects(bounds))
                shown->push_back(at_ms);
        })));
}

void keep_live(
    gui::Window& window, gui::Bounds bounds, HudLive& live, size_t part, std::optional<uint64_t> look)
{
    // Recorded in window coordinates: the transform in force now is not at hand when the area is
    // compared later.
    const gui::Bounds at = window.transform().apply(bounds);
    live.painted[part] = HudLive::Area { at.origin.x, at.origin.y, at.size.width, at.size.height };
    // The scale is stored with the look, because the same device edge at another scale is a
    // different place. A canvas that passes no look clears the one from its last paint, so a stale
    // look is never left beside a new area.
    live.looks[part] = look ? std::optional(HudLive::Look { snap_scale(window), *look }) : std::nullopt;
    window.keep_canvas(live.key(part), false);
}

float snap_scale(const gui::Window& window)
{
    // A pure shift keeps the scale at 1 and still snaps. Callers must test for 0 before they
    // divide by the result.
    return window.transform().scale == 1 ? window.scale_factor() : 0.0f;
}

int32_t device_edge(float x, float scale)
{
    // Rounds to the nearest pixel, halves away from zero: 10.3 at scale 2 is 20.6, so edge 21.
    return int32_t(std::lround(x * scale));
}

namespace {

/// Which of a vital's colours a value takes, for every kind: the thresholds of them all.
uint64_t vital_tone(float shown)
{
    // Counts the thresholds reached: 0.2 gives 0, 0.5 gives 1, 0.7 gives 2 and 0.9 gives 3, which
    // fits the two bits `vital_look` leaves for it. A kind that ignores a threshold may change
    // tone without changing colour, but no colour of `vital_bar` changes without a change of tone.
    return uint64_t(shown >= 0.3f) + uint64_t(shown >= 0.6f) + uint64_t(shown >= 0.85f);
}

} // namespace

uint64_t vital_look(const HudLive::Area& at, float scale, float value)
{
    const float shown = std::clamp(value, 0.0f, 1.0f);
    // The device edge sits above the two tone bits. A bar at x 100, 50 wide, at scale 2 and value
    // 0.5 ends at edge 250 with tone 1, so its look is 1001; 0.504 rounds to the same edge and
    // look, while 0.51 gives edge 251 and a new look. The step through `uint32_t` keeps a negative
    // edge from spreading its sign over the upper bits.
    return uint64_t(uint32_t(device_edge(at.x + at.width * shown, scale))) << 2 | vital_tone(shown);
}

namespace {

// Wraps a child and looks up its opacity and shift at paint time, not at build time, so the fade
// advances without a new element tree. It shares ownership of the `HudLive` it reads from and
// writes to.
class RevealElement final : public gui::WrapElement {
public:
    RevealElement(
        gui::AnyElement child, std::shared_ptr<HudLive> live, size_t reveal, float from, float slide)
        : WrapElement(child)
        , m_live(std::move(live))
        , m_reveal(reveal)
        , m_from(from)
        , m_slide(slide)
    {
    }
    void paint(gui::Window& window, gui::App& app) override
    {
        // A cubic ease-out. A reveal of 0.5 gives t 0.5 and eased 0.875; with `from` 0.2 and a
        // slide of 8 px the child paints at opacity 0.9, shifted by 1 px.
        const float t = 1.0f - std::clamp(m_live->reveals[m_reveal], 0.0f, 1.0f);
        const float eased = 1.0f - t * t * t;
        const float shift = m_slide * (1.0f - eased);
        // Its whole reach, shifted or not, and a pixel for the edges of what it paints.
        gui::Bounds reach = window.transform().apply(bounds);
        reach = { { reach.origin.x - 1, reach.origin.y - 1 },
            { reach.size.width + m_slide + 2, reach.size.height + 2 } };
        // What the mask clips away needs no repaint, so the area is cut to it.
        if (std::optional<gui::Bounds> mask = window.content_mask())
            reach = reach.intersect(*mask);
        // When nothing is in view, the area noted by an earlier paint stays as it was.
        if (reach.size.width > 0 && reach.size.height > 0)
            m_live->revealed[m_reveal]
                = HudLive::Area { reach.origin.x, reach.origin.y, reach.size.width, reach.size.height };
        window.with_element_opacity(m_from + (1.0f - m_from) * eased, [&] {
            // The pushed transform just translates, at scale 1. Once the reveal is complete, or
            // with no slide, the child paints without one.
            if (shift > 0.0f)
                window.with_transform({ 1, { shift, 0 } }, [&] { child().paint(window, app); });
            else
                child().paint(window, app);
        });
    }

private:
    std::shared_ptr<HudLive> m_live;
    size_t m_reveal;
    float m_from, m_slide;
};

} // namespace

gui::AnyElement revealed(
    gui::AnyElement child, std::shared_ptr<HudLive> live, size_t reveal, float from, float slide)
{
    // It fades as it paints: over the card's pixels.
    return gui::over_layer(gui::AnyElement(
        gui::current_arena().make<RevealElement>(child, std::move(live), reveal, from, slide)));
}

/// The bar of a vital, read from `live` as it paints.
gui::Canvas vital_bar(size_t position, vitals::VitalKind kind, std::shared_ptr<HudLive> live)
{
    // There is nothing to prepare before the paint, so the first callback returns a dummy int that
    // the second ignores.
    auto canvas = gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
        [position, kind, live = std::move(live)](gui::Bounds bounds, int&, gui::Window& window, gui::App&) {
            const float shown = std::clamp(live->vitals[position], 0.0f, 1.0f);
            uint32_t bar = CARD_SHARE;
            // Load changes colour at 0.85, friction at 0.3 and 0.6, and other kinds keep one
            // colour. A threshold added here must go into `vital_tone` too, or a colour could
            // change while the look stays equal.
            if (kind == vitals::VitalKind::Load && shown >= 0.85f)
                bar = CARD_CAUTION;
            if (kind == vitals::VitalKind::Friction)
                bar = shown >= 0.6f ? CARD_REMOVED : shown >= 0.3f ? CARD_CAUTION : CARD_SHARE;
            const auto round = gui::Corners<float>::all(2);
            window.paint_quad(gui::fill(bounds, rgba(palette::WASH_STRONG)).corners(round));
            // On whole device pixels the fill ends where its look says, as the window would put it.
            float right = bounds.origin.x + bounds.size.width * shown;
            // Stays empty under a scaled transform, where the fill ends at its unrounded position.
            std::optional<uint64_t> look;
            if (const float scale = snap_scale(window); scale > 0.0f) {
                const gui::Bounds at = window.transform().apply(bounds);
                look = vital_look({ at.origin.x, at.origin.y, at.size.width, at.size.height }, scale, shown);
                // Rounds in device pixels, then goes back through window coordinates to the
                // canvas's own. A fill ending at window x 125.2 at scale 2 becomes edge 250, so it
                // is painted up to 125.0.
                right = window.transform()
                            .invert(
                                { float(device_edge(at.origin.x + at.size.width * shown, scale)) / scale, 0 })
                            .x;
            }
            if (right > bounds.origin.x)
                window.paint_quad(
                    gui::fill({ bounds.origin, { right - bounds.origin.x, bounds.size.height } }, rgb(bar))
                        .corners(round));
            // Takes the untransformed bounds, as `keep_live` applies the transform itself.
            keep_live(window, bounds, *live, position, look);
        });
    canvas.w_full().h(px(4));
    return canvas;
}

gui::Div kept_label(gui::Div label, std::string_view look, std::string_view text, uint32_t colour)
{
    // The digest is the key under which the pixels are kept, so whatever affects them must be in
    // it. Width and font are covered just by `look`; two labels that differ in them need different
    // look names.
    detail::Digest digest;
    digest.add(std::string_view("kept-label"));
    digest.add(look);
    digest.add(text);
    digest.add(uint64_t(colour));
    label.kept_layer(digest.value());
    return label;
}

// `position` serves as the element's id, as the index into `live->vitals` and as the live part of
// the bar. The look name "xs-64" goes with the label's 64 px width and extra-small text: change
// the one with the other, or pixels kept from the former style may be shown.
gui::Div vital_row(size_t position, const vitals::Vital& vital, std::shared_ptr<HudLive> live)
{
    // A vital without a value is drawn fainter, both icon and name. The ink is part of the kept
    // label's key, so the two shades do not share pixels.
    const uint32_t ink = vital.value ? palette::TEXT_MUTED : palette::TEXT_FAINT;
    return tip(
        gui::div()
            .id(gui::ElementId("brain-hud-vital", position))
            .h(px(18))
            .flex()
            .flex_row()
            .items_center()
            .gap(px(5))
            .child(
                plan_view::widgets::icon(gui::SharedString::from_static(vitals::icon(vital.kind)), ink, 11))
            .child(kept_label(
                gui::div().w(px(64)).flex_none().whitespace_nowrap().text_xs().text_color(rgb(ink)).child(
                    gui::SharedString::from_static(vitals::name(vital.kind))),
                "xs-64", vitals::name(vital.kind), ink))
            .child(gui::div().flex_1().min_w_0().child(
                gui::over_layer(vital_bar(position, vital.kind, std::move(live))))),
        gui::SharedString(vital_tooltip(vital)));
}

} // namespace rarar::hud

namespace rarar::window {

gui::Div dot(uint32_t colour, float diameter)
{
    // Half the diameter as radius makes the square a circle, and `flex_none` keeps a crowded row
    // from squeezing it into an oval.
    return gui::div()
        .flex_none()
        .w(gui::px(diameter))
        .h(gui::px(diameter))
        .rounded(gui::px(diameter / 2))
        .bg(gui::rgb(colour));
}

} // namespace rarar::window
