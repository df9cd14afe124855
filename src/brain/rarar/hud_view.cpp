/*
 * Builds the element tree of the agent HUD card, and of its one-line pill, from a `HudCard` on
 * each call. `render_agent_card` first hands the eased values to the shared `HudLive`, then lays
 * out the header, the cues and the five foldable sections. Canvases read `HudLive` when they
 * paint, so bars, mood dot, ring and ripple can move without a new build, and `draws_anew` tells
 * whether such a canvas would draw something different. Heights measured while one frame is drawn
 * size the folding parts of the next. Clicks change the card later through `HudAccess`, not during
 * the build.
 */
#include "brain/rarar/hud_view.hpp"

#include "brain/rarar/digest_detail.hpp"
#include "brain/rarar/hud_widgets.hpp"
#include "gui/element/elements.hpp"
#include "gui/element/kept.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/window.hpp"
#include "platform/time.hpp"
#include "ui/glass.hpp"
#include "ui/plan_view/widgets.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace palette = gui::kit::palette;

namespace rarar::hud {

using gui::px;
using gui::rgb;
using gui::rgba;

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// The fixed face of one section. `title` and `id` are turned into strings through `asset`, so they
// must stay literals.
struct SectionLook {
    std::string_view title;
    std::string_view id;
    std::string_view icon;
};
// The index here is the section number used throughout: `settings.open`, `fold`, `body_heights`,
// the switch in `render_section` and the one in `section_summary` share this order. Moving an
// entry means moving all of them.
constexpr std::array<SectionLook, SECTIONS> SECTION_LOOKS = { {
    { "NOW", "brain-hud-fold-now", "activity/chat-clock.svg" },
    { "THOUGHT", "brain-hud-fold-thought", "activity/chat-thinking.svg" },
    { "OUTPUT", "brain-hud-fold-output", "activity/hud-output.svg" },
    { "OUTLOOK", "brain-hud-fold-outlook", "activity/hud-outlook.svg" },
    { "MOOD", "brain-hud-fold-mood", "activity/chat-reaction.svg" },
} };

// A cubic that starts fast and settles slowly: 0.25 gives about 0.58, 0.5 gives 0.875 and 1 gives
// 1. Input outside 0..1 is clamped, so callers may test the result against exactly 0 and 1 to know
// that a fold has come to rest.
float ease_out(float progress)
{
    const float t = 1.0f - std::clamp(progress, 0.0f, 1.0f);
    return 1.0f - t * t * t;
}

// Turns 0xRRGGBB and an alpha into the 0xRRGGBBAA that `rgba` takes: 0xF59E0B with 0x14 becomes
// 0xF59E0B14. Alpha is masked to its low byte so that a larger number cannot spill into blue.
gui::Color with_alpha(uint32_t colour, uint32_t alpha)
{
    return rgba(colour << 8 | (alpha & 0xFF));
}

/// The badge ring's alpha for the eased arousal: all it draws that moves.
uint32_t ring_alpha(float arousal)
{
    // Runs from 51 at rest to 204 at full arousal; 0.5 gives 51 + 76 = 127. Rounding down to whole
    // steps means that small moves of the arousal give the same alpha, and thus the same look in
    // `draws_anew`.
    return 51 + uint32_t(std::floor(153.0f * std::clamp(arousal, 0.0f, 1.0f)));
}

/// How far the ripple has faded at the pill's reveal `t` (1 when it shows no more), and its alpha.
float ripple_fading(float t)
{
    // What is left of the ripple, cubed: 1 at reveal 0, 0.125 at reveal 0.5 and 0 at reveal 1. The
    // painter takes both strength and growth from this one number.
    const float left = 1.0f - std::clamp(t, 0.0f, 1.0f);
    return left * left * left;
}
uint32_t ripple_alpha(float fading)
{
    // Reaches 0 before the reveal ends: below a fading of 1/153, from a reveal of about 0.82 on,
    // the floor leaves no alpha.
    return uint32_t(std::floor(153.0f * fading));
}

/// What the ripple draws at the pill's reveal `t`: nothing once its alpha is none, else its growth.
uint64_t ripple_look(float t)
{
    const float fading = ripple_fading(t);
    // The exact bits of the fading stand for the look, since growth changes even where the alpha
    // does not. The value 0 is kept for "no ripple", so the whole invisible tail of the reveal has
    // one look and asks for no repaint.
    return fading > 0.0f && ripple_alpha(fading) > 0 ? uint64_t(std::bit_cast<uint32_t>(fading)) + 1 : 0;
}

// For text with static lifetime only: literals and the entries of fixed tables. Text put together
// during a build goes through `gui::SharedString` from a `std::string` instead.
gui::SharedString asset(std::string_view path)
{
    return gui::SharedString::from_static(path);
}

// `turn` is in radians, as callers pass fractions of `PI`. A turn of exactly 0 sets no
// transformation at all.
gui::Svg card_icon(std::string_view path, uint32_t colour, float size, float turn = 0.0f)
{
    gui::Svg icon = plan_view::widgets::icon(asset(path), colour, size);
    if (turn != 0.0f)
        icon.with_transformation(gui::Transformation::rotate(turn));
    return icon;
}

// Milliseconds since the Unix epoch, held at 0 or above, so that the unsigned casts of `now_ms /
// 1000` in the digests cannot wrap.
int64_t wall_ms()
{
    return std::max<int64_t>(platform::time::unix_time_ms(), 0);
}

/// Gives the card's parts that hold between builds pixels of their own, keyed by everything they show:
/// the stage moving under the card, and the card's own bars and reveals, then composite them instead of
/// painting their texts again. None of them holds a canvas that reads the live values, a reveal or a
/// scrolling list, whose pixels move without a build.
class Still {
public:
    // Digests once what all parts have in common; each part then only adds its number. Without
    // `keep` the base stays empty and the call operator hands elements back unchanged.
    Still(const HudCard& card, std::optional<uint64_t> keep, int64_t now_ms)
    {
        if (!keep)
            return;
        detail::Digest digest;
        digest.add(*keep);
        digest.add(card.fixed());
        digest.add(uint64_t(card.settings.thought));
        // Ages shown ("12s ago") move on by the second.
        digest.add(uint64_t(now_ms / 1000));
        // From here on the base is fixed, so one `Still` serves one build. A new build needs a new
        // one, which also starts the part numbers again at 1.
        m_base = digest.value();
    }
    // Each call takes the next part number, so a part's key depends on how many parts were wrapped
    // before it. Which parts a build wraps, and in what order, must follow from what the base
    // digests; otherwise one part could meet the key of another.
    gui::Div operator()(gui::Div element)
    {
        if (m_base) {
            detail::Digest digest;
            digest.add(*m_base);
            digest.add(uint64_t(++m_parts));
            element.kept_layer(digest.value());
        }
        return element;
    }

private:
    // None when the host keeps no layers.
    std::optional<uint64_t> m_base;
    uint64_t m_parts = 0;
};

/// The whole card's pixels, but for what reads eased values as it paints (over_layer), hold while this
/// does: everything a build lays out and paints it from.
uint64_t card_key(const HudCard& card, uint64_t keep, int64_t now_ms, float width, float max_height,
    const HudScrolls& scrolls)
{
    detail::Digest digest;
    // Takes a float by its bits, so even the smallest change gives a new key. Equal numbers with
    // different bits, such as 0 and -0, only cost an extra repaint.
    auto bits = [&](float value) { digest.add(uint64_t(std::bit_cast<uint32_t>(value))); };
    // A tag that sets this digest apart from the ones `Still` makes out of much the same values.
    digest.add(std::string_view("whole-card"));
    digest.add(keep);
    digest.add(card.fixed());
    digest.add(uint64_t(card.settings.thought));
    digest.add(uint64_t(now_ms / 1000)); // the ages it shows
    digest.add(uint64_t(card.surface));
    digest.add(uint64_t(card.shortcuts));
    // Glass decides the hover colour of the section headers, which is chosen while building.
    digest.add(uint64_t(ui::glass::is_active()));
    // `render_vitals` builds as many rows as the smaller of these two sizes.
    digest.add(uint64_t(card.model.vitals.size()));
    digest.add(uint64_t(card.vitals_shown.size()));
    // The eased values exactly, as fixed() holds them only to a step.
    for (float value : { width, max_height, card.expand, card.thought_expand })
        bits(value);
    for (float value : card.fold)
        bits(value);
    // The measured heights size the folding wrappers and the thought reader. They change after a
    // build, so a frame laid out from new measurements must not reuse pixels made from the old
    // ones.
    const HudHeights& heights = *card.heights;
    for (float value : heights.body_heights)
        bits(value);
    for (float value : { heights.sections_height, heights.vitals, heights.thought_clamped_height,
             heights.thought_full_height })
        bits(value);
    // Scrolling moves content within the card without touching the model, so both offsets belong
    // to the key.
    for (const gui::ScrollHandle* handle : { &scrolls.sections, &scrolls.thought }) {
        const gui::Point offset = handle->offset();
        bits(offset.x);
        bits(offset.y);
    }
    return digest.value();
}

/// An invisible layer that writes its parent's laid-out height into `slot` before each paint.
gui::Div measure_height(std::shared_ptr<HudHeights> heights, float HudHeights::*field)
{
    // The closure shares ownership of the heights, because it runs after the build that made it. A
    // build therefore reads what an earlier frame measured, and 0 before the first measurement.
    return gui::measure_layer([heights = std::move(heights), field](gui::Bounds bounds, gui::Window&,
                                  gui::App&) { (*heights).*field = bounds.size.height; });
}

// The same for one entry of the `body_heights` array, which a pointer to member cannot name.
// `section` is not checked here and must be below `SECTIONS`.
gui::Div measure_body(std::shared_ptr<HudHeights> heights, size_t section)
{
    return gui::measure_layer([heights = std::move(heights), section](gui::Bounds bounds, gui::Window&,
                                  gui::App&) { heights->body_heights[section] = bounds.size.height; });
}

/// A left release over the element applies `change` to the card.
gui::Div on_release(gui::Div element, std::shared_ptr<const HudAccess> access, HudChange change)
{
    // `change` is given the card when the click happens, not the one seen while building. Handlers
    // should read counts and indexes afresh from that argument, since the model may have been
    // rebuilt in between.
    return std::move(element.on_mouse_up(gui::MouseButton::Left,
        [access = std::move(access), change = std::move(change)](
            const gui::MouseUpEvent&, gui::Window&, gui::App& app) { (*access)(app, change); }));
}

// The code points Unicode counts as white space. The zero-width space U+200B is not among them, so
// `mask_bars` counts it as a letter.
bool is_space(uint32_t code)
{
    return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 || code == 0x1680
        || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F
        || code == 0x205F || code == 0x3000;
}

/// The next code point of UTF-8 `text` at `at`, moving `at` past it; a stray byte counts as one.
uint32_t next_code(std::string_view text, size_t& at)
{
    // `at` must be inside `text`; the loop in `mask_bars` checks that before each call.
    const auto byte = uint8_t(text[at]);
    // The leading bits give the sequence length: 110 for two bytes, 1110 for three, 11110 for
    // four. ASCII and whatever fits no pattern, such as a lone continuation byte, count as one.
    size_t length = byte < 0x80 ? 1
        : (byte >> 5) == 0x6    ? 2
        : (byte >> 4) == 0xE    ? 3
        : (byte >> 3) == 0x1E   ? 4
                                : 1;
    // A sequence cut off by the end of the text is read as a single byte, which keeps the loop
    // below from reading past the end.
    if (at + length > text.size())
        length = 1;
    // The mask strips the length bits from the first byte, and each further byte adds six bits.
    // For C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 is 0xE9. Continuation bytes are not checked
    // for their own marker bits.
    uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (size_t k = 1; k < length; ++k)
        code = code << 6 | (uint8_t(text[at + k]) & 0x3F);
    at += length;
    return code;
}

// --- Header blocks

gui::Div render_state(const HudCard& card, Still& still)
{
    const StateLook look = state_look(card.face.kind);
    // The ring's strength follows the eased arousal: it reads it as it paints.
    auto ring = gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
        [live = card.live, colour = look.colour](gui::Bounds bounds, int&, gui::Window& window, gui::App&) {
            const uint32_t alpha = ring_alpha(live->mood[1]);
            window.paint_quad(gui::fill(bounds, gui::TRANSPARENT_BLACK)
                                  .corners(gui::Corners<float>::all(9))
                                  .borders({ 1, 1, 1, 1 })
                                  .border(with_alpha(colour, alpha)));
            // The value passed as the look must be worked out just as `draws_anew` does it, here
            // by `ring_alpha` of the arousal, or the two would never agree on what was drawn.
            keep_live(window, bounds, *live, HudLive::BADGE_RING, alpha);
        });
    // One unit up and left puts the ring over the badge's own border, which is transparent and
    // only takes up the room.
    ring.absolute().top(px(-1)).left(px(-1)).w(px(36)).h(px(36));
    gui::Div badge = gui::div()
                         .relative()
                         .flex_none()
                         .w(px(36))
                         .h(px(36))
                         .rounded(px(9))
                         .bg(with_alpha(look.colour, 0x1F))
                         .border_1()
                         .border_color(gui::TRANSPARENT_BLACK)
                         .flex()
                         .items_center()
                         .justify_center()
                         .child(gui::over_layer(std::move(ring)))
                         .child(card_icon(look.icon, look.colour, 18));
    // The ripple that grows out of the badge as the pill changes, read as it paints; its canvas holds
    // the ripple at its widest.
    auto ripple = gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
        [live = card.live, colour = look.colour](gui::Bounds bounds, int&, gui::Window& window, gui::App&) {
            const float fading = ripple_fading(live->pill_reveal);
            // A ripple whose alpha is none paints no pixel.
            if (fading > 0.0f && ripple_alpha(fading) > 0) {
                // The ripple grows by up to 5 units a side as it fades. At reveal 0.5 the fading
                // is 0.125, so it has grown by 4.375 to a square of 44.75 with an alpha of 19.
                const float grown = (1.0f - fading) * 5.0f;
                // The canvas reaches 5 units beyond the badge on each side, so adding 5 finds the
                // badge's corner and taking `grown` off moves the wave outwards from it.
                const gui::Bounds wave { { bounds.origin.x + 5 - grown, bounds.origin.y + 5 - grown },
                    { 36 + 2 * grown, 36 + 2 * grown } };
                window.paint_quad(gui::fill(wave, gui::TRANSPARENT_BLACK)
                                      .corners(gui::Corners<float>::all(9 + grown))
                                      .borders({ 1, 1, 1, 1 })
                                      .border(with_alpha(colour, ripple_alpha(fading))));
            }
            // Called even when nothing was painted, so that the look 0 stands for an invisible
            // ripple.
            keep_live(window, bounds, *live, HudLive::RIPPLE, ripple_look(live->pill_reveal));
        });
    // 46 is the badge's 36 plus 5 on either side, and -6 is the ring's -1 less those 5. A larger
    // growth above needs a larger canvas here.
    ripple.absolute().top(px(-6)).left(px(-6)).w(px(46)).h(px(46));
    badge.child(gui::over_layer(std::move(ripple)));
    // Indexed by the tone of the object line; the lookup below holds a tone past the table at its
    // last colour.
    constexpr std::array<uint32_t, 3> TONES = { palette::TEXT_SECONDARY, CARD_CAUTION, CARD_REMOVED };
    // Only the text column goes through `still`. The badge holds the ring and the ripple, which
    // move between builds and would freeze in kept pixels.
    return gui::div()
        .id("brain-hud-state")
        .flex()
        .flex_row()
        .items_center()
        .gap(px(10))
        .child(std::move(badge))
        .child(still(gui::div()
                         .flex_grow()
                         .flex_basis(px(0))
                         .min_w_0()
                         .flex()
                         .flex_col()
                         .child(gui::div()
                                    .text_size(gui::rem(1.25f))
                                    .line_height(px(24))
                                    .font_weight(gui::FontWeight::MEDIUM)
                                    .whitespace_nowrap()
                                    .text_color(rgb(palette::TEXT))
                                    .child(asset(look.title)))
                         .child(tip_line("brain-hud-object", gui::SharedString(card.model.object),
                             TONES[std::min<size_t>(size_t(card.model.object_tone), 2)]))));
}

// Paints the activity spans as one strip over a hairline background. The canvas gets its own copy
// of the spans, because painting happens after the build has returned.
gui::Div render_ribbon(const std::vector<vitals::RibbonSpan>& ribbon)
{
    return tip(
        gui::div()
            .id("brain-hud-ribbon")
            .w_full()
            .p_y(px(2))
            .child(gui::canvas([spans = ribbon](gui::Bounds, gui::Window&, gui::App&) { return spans; },
                [](gui::Bounds bounds, std::vector<vitals::RibbonSpan>& spans, gui::Window& window,
                    gui::App&) {
                    window.paint_quad(
                        gui::fill(bounds, rgba(palette::HAIRLINE)).corners(gui::Corners<float>::all(2)));
                    // Reused from paint to paint to save allocations, so it has to be cleared
                    // before it is filled. All spans then go to the window in one call.
                    thread_local std::vector<std::pair<gui::Bounds, gui::Color>> fills;
                    fills.clear();
                    for (const vitals::RibbonSpan& span : spans) {
                        // `from` and `to` are fractions of the strip's width.
                        const float left = bounds.origin.x + bounds.size.width * span.from;
                        // A short span still gets one unit. On a strip 300 wide, a span from 0.5
                        // to 0.501 would be 0.3 wide and is drawn 1 wide.
                        const float width = std::max(bounds.size.width * (span.to - span.from), 1.0f);
                        fills.emplace_back(
                            gui::Bounds { { left, bounds.origin.y }, { width, bounds.size.height } },
                            with_alpha(span.colour, 0xCC));
                    }
                    window.paint_square_fills(fills);
                })
                       .w_full()
                       .h(px(4))),
        "The last 5 minutes of activity, newest on the right");
}

// What the mood field paints from: the trail as it was at build time, and the live values as they
// are at paint time. That is why only the dot moves between builds.
struct MoodFieldPaint {
    std::vector<vitals::TrailPoint> trail;
    std::shared_ptr<HudLive> live;
};

/// Where the mood field at `at` puts its dot's corner for the eased mood `shown`, in window units.
std::pair<float, float> mood_dot(const HudLive::Area& at, const std::array<float, 2>& shown)
{
    // `shown` is already mapped to 0..1 on both axes, unlike the trail's points, whose valence
    // runs from -1 to 1.
    const float mx = std::clamp(shown[0], 0.0f, 1.0f), my = std::clamp(shown[1], 0.0f, 1.0f);
    const float ix = at.x + 6, iy = at.y + 6, iw = at.width - 12, ih = at.height - 12;
    // The plot is inset by 6 on each side, and 3.5 is half of the 7-unit dot. In a 72-unit field
    // at the origin, a mood of (0.75, 0.5) puts the corner at 6 + 45 - 3.5 = 47.5 and 6 + 30 - 3.5
    // = 32.5. The vertical axis is flipped, so high arousal lies at the top.
    return { ix + iw * mx - 3.5f, iy + ih * (1.0f - my) - 3.5f };
}

/// The mood field at `at` with the eased mood `shown`, at `scale` (above 0): its dot's device pixel and
/// colour.
uint64_t mood_look(const HudLive::Area& at, float scale, const std::array<float, 2>& shown)
{
    const auto [x, y] = mood_dot(at, shown);
    // Bit 0 holds the colour, the next 32 bits the vertical pixel, and the bits above them the
    // horizontal one. 0.5 is a valence of 0, and the same test picks the dot's colour in
    // `paint_mood_field`; the two must change together.
    return uint64_t(uint32_t(device_edge(x, scale))) << 33 | uint64_t(uint32_t(device_edge(y, scale))) << 1
        | uint64_t(shown[0] >= 0.5f);
}

// Paints frame, cross lines and trail first and the dot last, so that the dot lies on top. Only
// the dot depends on the live mood, which is why the look kept for this canvas describes nothing
// else.
void paint_mood_field(gui::Bounds bounds, MoodFieldPaint& field, gui::Window& window)
{
    window.paint_quad(gui::fill(bounds, rgba(palette::WASH_FAINT))
                          .corners(gui::Corners<float>::all(6))
                          .borders({ 1, 1, 1, 1 })
                          .border(rgba(palette::STROKE)));
    const float ix = bounds.origin.x + 6, iy = bounds.origin.y + 6;
    const float iw = bounds.size.width - 12, ih = bounds.size.height - 12;
    window.paint_quad(gui::fill({ { ix + iw / 2, iy }, { 1, ih } }, rgba(palette::HAIRLINE)));
    window.paint_quad(gui::fill({ { ix, iy + ih / 2 }, { iw, 1 } }, rgba(palette::HAIRLINE)));
    const size_t count = field.trail.size();
    for (size_t k = 1; k <= count; ++k) {
        const vitals::TrailPoint& point = field.trail[k - 1];
        // Maps valence from -1..1 to 0..1 and centres the 3-unit point by taking off 1.5. A
        // valence of 0 lands on the middle line.
        const float x = ix + iw * std::clamp((point.valence + 1.0f) / 2.0f, 0.0f, 1.0f) - 1.5f;
        const float y = iy + ih * (1.0f - std::clamp(point.arousal, 0.0f, 1.0f)) - 1.5f;
        // Later points are stronger: with four points the alphas are 40, 60, 80 and 100. Counting
        // `k` from 1 gives the last point the full 100, and the loop does not run for an empty
        // trail, so nothing is divided by zero.
        const uint32_t alpha = uint32_t(80 * k / count) + 20;
        window.paint_quad(gui::fill({ { x, y }, { 3, 3 } }, with_alpha(palette::WHITE, alpha))
                              .corners(gui::Corners<float>::all(1.5f)));
    }
    // The dot on the device pixel its look names, as the window would put it; off whole pixels, as it is.
    const std::array<float, 2>& shown = field.live->mood;
    const float mx = std::clamp(shown[0], 0.0f, 1.0f), my = std::clamp(shown[1], 0.0f, 1.0f);
    // The unsnapped place, used as it is when the window gives no scale for whole pixels. `look`
    // then stays empty, and `draws_anew` asks for a repaint every time.
    gui::Point dot { ix + iw * mx - 3.5f, iy + ih * (1.0f - my) - 3.5f };
    std::optional<uint64_t> look;
    if (const float scale = snap_scale(window); scale > 0.0f) {
        // Snapping has to happen in window coordinates, where device pixels are. The bounds are
        // taken there first, and the snapped corner is brought back through the inverse transform,
        // since `paint_quad` is given local coordinates.
        const gui::Bounds at_bounds = window.transform().apply(bounds);
        const HudLive::Area at { at_bounds.origin.x, at_bounds.origin.y, at_bounds.size.width,
            at_bounds.size.height };
        const auto [x, y] = mood_dot(at, shown);
        dot = window.transform().invert(
            { float(device_edge(x, scale)) / scale, float(device_edge(y, scale)) / scale });
        // Made from the same `at`, `scale` and mood as the dot above, so that equal looks really
        // mean an equal dot.
        look = mood_look(at, scale, shown);
    }
    window.paint_quad(gui::fill({ dot, { 7, 7 } }, rgb(shown[0] >= 0.5f ? CARD_ADDED : CARD_REMOVED))
                          .corners(gui::Corners<float>::all(3.5f)));
    keep_live(window, bounds, *field.live, HudLive::MOOD_FIELD, look);
}

// The block under the ribbon: the feeling with its cause, the mood field and the vital bars. It
// exists only while the card is at least partly expanded; `progress` is the eased value, not the
// raw `expand`.
std::optional<gui::Div> render_vitals(const HudCard& card, float progress, Still& still)
{
    if (progress <= 0.0f)
        return std::nullopt;
    std::string feeling = "feels ";
    // Lowers ASCII capitals only, which is enough for the face's fixed labels: "IN FLOW" becomes
    // "feels in flow".
    for (char c : card.face.label)
        feeling.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    // The tooltip carries the whole text, because the visible cause may be cut short. It has to be
    // put together before `feeling` is moved into the line below.
    std::string full = card.model.cause ? feeling + " \u00b7 " + *card.model.cause : feeling;
    gui::Div line = gui::div()
                        .id("brain-hud-feels")
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(px(6))
                        .min_w_0()
                        .overflow_hidden()
                        .whitespace_nowrap()
                        .child(gui::div()
                                   .flex_none()
                                   .text_size(gui::rem(0.875f))
                                   .text_color(rgb(palette::TEXT_SECONDARY))
                                   .child(gui::SharedString(std::move(feeling))));
    if (card.model.cause)
        line.child(gui::div()
                       .min_w_0()
                       .truncate()
                       .text_xs()
                       .text_color(rgb(palette::TEXT_MUTED))
                       .child(gui::SharedString(*card.model.cause)));
    // The tooltip gives the face's own numbers at build time, while the field draws the eased
    // mood, so the two may differ while the dot is still moving.
    char mood_tip[200];
    std::snprintf(mood_tip, sizeof mood_tip,
        "Mood: valence %+.2f left to right, arousal %.2f bottom to top. The trail is the last minute.",
        double(card.face.valence), double(card.face.arousal));
    gui::Div rows = gui::div().flex_grow().flex_basis(px(0)).min_w_0().flex().flex_col();
    // Stops at the shorter of the two lists, as each row needs both a vital and an eased value.
    // The rows are given `live`, so their bars can move without a build.
    for (size_t position = 0; position < card.model.vitals.size() && position < card.vitals_shown.size();
         ++position)
        rows.child(vital_row(position, card.model.vitals[position], card.live));
    gui::Div column
        = gui::div()
              .relative()
              .flex()
              .flex_col()
              .gap(px(4))
              .child(still(tip(std::move(line), gui::SharedString(std::move(full)))))
              .child(gui::div()
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(10))
                         .child(tip(gui::div()
                                        .id("brain-hud-mood-field")
                                        .flex_none()
                                        .child(gui::over_layer(gui::canvas(
                                            [field = MoodFieldPaint { card.model.trail, card.live }](
                                                gui::Bounds, gui::Window&, gui::App&) { return field; },
                                            [](gui::Bounds bounds, MoodFieldPaint& field, gui::Window& window,
                                                gui::App&) { paint_mood_field(bounds, field, window); })
                                                                   .w(px(72))
                                                                   .h(px(72)))),
                             gui::SharedString(std::string(mood_tip))))
                         .child(std::move(rows)))
              .child(measure_height(card.heights, &HudHeights::vitals));
    gui::Div wrapper
        = gui::div().overflow_hidden().opacity(std::min(progress, 1.0f)).child(std::move(column));
    // During the fold the wrapper gets a share of the height last measured: at 0.875 of a 120-unit
    // column it is 105. Once fully open no height is set, so the content can grow freely.
    if (progress < 1.0f)
        wrapper.h(px(progress * card.heights->vitals));
    return wrapper;
}

// --- Section bodies

gui::Div share_row(
    gui::ElementId id, std::string_view label, std::string_view tooltip, std::optional<float> value)
{
    // "--" stands for an unknown share and sets it apart from a true 0%, though the bar is empty
    // in both cases. A value is a fraction: 0.42 reads "42%".
    char text[16] = "--";
    if (value)
        std::snprintf(text, sizeof text, "%.0f%%", double(*value) * 100.0);
    return gui::div()
        .flex()
        .flex_row()
        .items_center()
        .gap(px(6))
        .child(tip(gui::div()
                       .id(std::move(id))
                       .w(px(72))
                       .flex_none()
                       .flex()
                       .items_center()
                       .gap(px(5))
                       .whitespace_nowrap()
                       .child(card_icon("activity/chat-thinking.svg", palette::TEXT_MUTED, 12))
                       .child(gui::div().text_xs().text_color(rgb(palette::TEXT_MUTED)).child(asset(label))),
            asset(tooltip)))
        .child(gui::div().flex_grow().flex_basis(px(0)).child(share_bar(CARD_SHARE, value.value_or(0.0f))))
        .child(gui::div()
                   .w(px(34))
                   .flex_none()
                   .text_right()
                   .text_xs()
                   .font_family("Menlo")
                   .text_color(rgb(palette::TEXT_SECONDARY))
                   .child(gui::SharedString(std::string(text))));
}

// The empty lines name the agent the card follows.
struct WaitingTexts {
    std::string_view steps;
    std::string_view times;
};

const WaitingTexts& waiting_texts(AgentKind agent)
{
    // In the order of `AgentKind`, which indexes it. A new kind needs its own entry, or the lookup
    // below gives it the last one.
    static constexpr std::array<WaitingTexts, 3> TEXTS { {
        { "Steps appear as Claude works", "Model and tool times appear as Claude works" },
        { "Steps appear as Codex works", "Model and tool times appear as Codex works" },
        { "Steps appear as MYRDcode works", "Model and tool times appear as MYRDcode works" },
    } };
    return TEXTS[std::min<size_t>(size_t(agent), TEXTS.size() - 1)];
}

// The step chips, the turn line, the speed line and an alert if there is one. The lines are kept
// one by one instead of the whole body, because the newest chip fades and slides in between
// builds.
gui::Div render_now(const HudCard& card, Still& still)
{
    const int64_t now = wall_ms();
    gui::Div sequence = gui::div()
                            .id("brain-hud-sequence")
                            .h(px(16))
                            .flex()
                            .flex_row()
                            .items_center()
                            .gap(px(3))
                            .overflow_hidden();
    const std::vector<StepChip>& steps = card.model.steps;
    // The row has a fixed height, so the section does not jump when the first chip replaces this
    // text.
    if (steps.empty())
        sequence.child(gui::div()
                           .text_xs()
                           .whitespace_nowrap()
                           .text_color(rgb(palette::TEXT_MUTED))
                           .child(gui::SharedString::from_static(waiting_texts(card.who.agent).steps)));
    for (size_t index = 0; index < steps.size(); ++index) {
        const StepChip& chip = steps[index];
        const bool last = index + 1 == steps.size();
        // A failed step keeps its red even when it is the newest; otherwise only the newest stands
        // out.
        const uint32_t colour = chip.failed ? CARD_REMOVED : last ? palette::TEXT : palette::TEXT_MUTED;
        std::string tooltip = chip.at ? *chip.label + " \u00b7 " + age(now, *chip.at) : *chip.label;
        gui::Div step = plan_view::widgets::hint_icon(gui::ElementId("brain-hud-step", index),
            asset(chip.icon), colour, gui::SharedString(std::move(tooltip)), 14)
                            .w(px(18))
                            .h(px(16))
                            .justify_center();
        // Only the newest chip follows the reveal; the older ones have already arrived and stay
        // put.
        if (last)
            sequence.child(revealed(std::move(step), card.live, HudLive::NEWEST_STEP, 0.3f, 6.0f));
        else
            sequence.child(std::move(step));
    }
    gui::Div body = gui::div()
                        .flex()
                        .flex_col()
                        .gap(px(4))
                        .child(std::move(sequence))
                        .child(still(pairs_line("brain-hud-turn", card.model.turn, "No turn yet")))
                        .child(still(pairs_line(
                            "brain-hud-speed", card.model.speed, waiting_texts(card.who.agent).times)));
    if (card.model.alert)
        body.child(still(tip_line(
            "brain-hud-status", gui::SharedString(card.model.alert->first), card.model.alert->second)));
    return body;
}

// The thinking shares of turn and session, the session's totals and the turn's activity mix.
// Nothing here reads a live value, so `render_section` can keep the whole body as one part.
gui::Div render_output(const HudCard& card)
{
    const HudModel& model = card.model;
    gui::Div totals = gui::div()
                          .id("brain-hud-output-totals")
                          .flex()
                          .flex_row()
                          .items_center()
                          .gap(px(6))
                          .min_w_0()
                          .overflow_hidden()
                          .whitespace_nowrap()
                          .text_xs()
                          .font_family("Menlo");
    // Left out when unknown, while the line counts after it are shown even at 0.
    if (model.per_edit)
        totals.child(gui::div()
                         .text_color(rgb(palette::TEXT_SECONDARY))
                         .child(gui::SharedString(*model.per_edit + " tokens/edit")));
    totals.child(
        gui::div().text_color(rgb(CARD_ADDED)).child(gui::SharedString("+" + grouped(model.lines_added))));
    totals.child(gui::div()
                     .text_color(rgb(CARD_REMOVED))
                     .child(gui::SharedString("\u2212" + grouped(model.lines_removed))));
    if (model.interrupts > 0)
        totals.child(gui::div()
                         .text_color(rgb(palette::TEXT_SECONDARY))
                         .child(gui::SharedString(std::to_string(model.interrupts)
                             + (model.interrupts == 1 ? " interrupt" : " interrupts"))));
    // Keeps its 16 units when the mix is empty, so the section's height does not depend on it.
    gui::Div mix = gui::div().h(px(16)).flex().flex_row().items_center().gap(px(10)).overflow_hidden();
    for (size_t index = 0; index < model.mix.size(); ++index) {
        const MixEntry& entry = model.mix[index];
        mix.child(tip(gui::div()
                          .id(gui::ElementId("brain-hud-mix", index))
                          .flex_none()
                          .flex()
                          .items_center()
                          .gap(px(4))
                          .child(card_icon(entry.icon, palette::TEXT_MUTED, 12))
                          .child(gui::div()
                                     .text_xs()
                                     .font_family("Menlo")
                                     .text_color(rgb(palette::TEXT_SECONDARY))
                                     .child(gui::SharedString(std::to_string(entry.percent) + "%"))),
            gui::SharedString(
                std::string(entry.label) + " \u00b7 " + std::to_string(entry.percent) + "% of this turn")));
    }
    return gui::div()
        .flex()
        .flex_col()
        .gap(px(5))
        .child(share_row(
            "brain-hud-think-turn", "Turn", "Share of output spent thinking, this turn", model.think_turn))
        .child(share_row("brain-hud-think-session", "Session", "Share of output spent thinking, this session",
            model.think_session))
        .child(tip(std::move(totals), "This session: tokens per edit, lines added and removed"))
        .child(std::move(mix));
}

// The outlook line is always there; the bar and the detail line appear only when the model has
// them, so the height of this body varies.
gui::Div render_outlook(const HudCard& card)
{
    gui::Div body = gui::div().flex().flex_col().gap(px(4)).child(
        tip_line("brain-hud-outlook", gui::SharedString(card.model.outlook), palette::TEXT));
    if (card.model.fill)
        body.child(share_bar(CARD_SHARE, *card.model.fill));
    if (!card.model.outlook_detail.empty())
        body.child(tip_line(
            "brain-hud-outlook-detail", gui::SharedString(card.model.outlook_detail), palette::TEXT_MUTED));
    return body;
}

// Draws up to 48 samples as bars around a middle line, zero or above upwards and below zero
// downwards. Samples are expected within -1..1, as a length of 1 fills half of the height.
void paint_mood_bars(gui::Bounds bounds, const std::vector<float>& samples, gui::Window& window)
{
    const float mid = bounds.origin.y + bounds.size.height / 2;
    window.paint_quad(
        gui::fill({ { bounds.origin.x, mid }, { bounds.size.width, 1 } }, rgba(palette::WASH_STRONG)));
    const float slot = bounds.size.width / 48.0f;
    // Leaves one unit between bars, but never goes below one unit. A chart 192 wide has slots of 4
    // and bars of 3.
    const float width = std::max(slot - 1.0f, 1.0f);
    const size_t count = std::min<size_t>(samples.size(), 48);
    // With more than 48 samples the oldest are passed over: out of 60, the first 12 are skipped.
    const size_t skip = samples.size() - count;
    for (size_t i = 0; i < count; ++i) {
        const float value = samples[skip + i];
        // The floor of 0.04 leaves a thin mark for a sample near zero, so that it can be told from
        // a slot without a sample.
        const float length = std::max(std::abs(value), 0.04f) * bounds.size.height / 2;
        // Fewer samples are pushed to the right edge: with 10 of them, the first stands in slot 38
        // and the last in slot 47.
        const float left = bounds.origin.x + float(i + 48 - count) * slot;
        if (value >= 0)
            window.paint_quad(gui::fill({ { left, mid - length }, { width, length } }, rgb(CARD_ADDED)));
        else
            window.paint_quad(gui::fill({ { left, mid }, { width, length } }, rgb(CARD_REMOVED)));
    }
}

gui::Div render_mood(const HudCard& card)
{
    std::string trend(card.model.trend);
    // Capitalises the first ASCII letter for display here; the folded header shows the trend as
    // the model has it. The empty check has to come before the first character is read.
    if (!trend.empty() && trend[0] >= 'a' && trend[0] <= 'z')
        trend[0] = char(trend[0] - 'a' + 'A');
    return gui::div()
        .flex()
        .flex_row()
        .items_center()
        .gap(px(8))
        .child(gui::canvas(
            [samples = card.model.valence](gui::Bounds, gui::Window&, gui::App&) { return samples; },
            [](gui::Bounds bounds, std::vector<float>& samples, gui::Window& window, gui::App&) {
                paint_mood_bars(bounds, samples, window);
            })
                   .flex_grow()
                   .flex_basis(px(0))
                   .h(px(24)))
        .child(gui::div()
                   .flex_none()
                   .text_xs()
                   .text_color(rgb(palette::TEXT_SECONDARY))
                   .child(gui::SharedString(std::move(trend))));
}

// --- The thought reader

struct ModeLook {
    std::string_view icon;
    uint32_t colour;
    std::string_view tooltip;
};

// Each tooltip names the mode that the next press leads to, so these texts must agree with the
// cycle in the toggle's handler. Any value but Mask and Hide falls through to the look of Show.
ModeLook mode_look(settings::ThoughtMode mode)
{
    switch (mode) {
    case settings::ThoughtMode::Mask:
        return { "activity/hud-mask.svg", palette::TEXT, "Thinking masked (S to hide)" };
    case settings::ThoughtMode::Hide:
        return { "activity/avatar-hide.svg", palette::TEXT, "Thinking hidden (S to show)" };
    case settings::ThoughtMode::Show:
        break;
    }
    return { "activity/plan-eye.svg", palette::TEXT_SECONDARY, "Thinking shown (S to mask)" };
}

gui::Div muted_text(std::string_view text)
{
    return gui::div().text_xs().text_color(rgb(palette::TEXT_MUTED)).child(asset(text));
}

/// Older and newer with where the shown thought is among them, and the reader's mode.
gui::Div thought_controls(const HudCard& card, const std::shared_ptr<const HudAccess>& access)
{
    const size_t count = card.model.thoughts.size();
    const size_t back = card.thought_back;
    const settings::ThoughtMode mode = card.settings.thought;
    // The test for 0 comes first, because `count - 1` on an empty list would wrap to a huge
    // number.
    const bool older = count > 0 && back < count - 1;
    const bool newer = back > 0;
    gui::Div controls = gui::div().flex().flex_row().items_center().gap(px(6));
    // Stepping makes sense only with at least two thoughts and when they are not hidden; the mode
    // toggle below is shown in any case.
    if (mode != settings::ThoughtMode::Hide && count >= 2) {
        // Counts from the oldest, starting at 1: with 5 thoughts and `back` at 1 this is 4 of 5. A
        // `back` beyond the list points at the oldest, the same choice `render_thought` makes.
        const size_t position = (back > count - 1 ? 0 : count - 1 - back) + 1;
        gui::Div older_button = hud_button("brain-hud-thought-older",
            card_icon("activity/plan-chevron-left.svg", palette::TEXT_SECONDARY, 12), "Older thought", older);
        if (older)
            older_button = on_release(std::move(older_button), access, [](HudCard& c) {
                // Counted again at click time, since thoughts may have come or gone since the
                // button was built. The step then stops at the oldest, or at 0 when none are left.
                const size_t n = c.model.thoughts.size();
                c.thought_back = std::min(c.thought_back + 1, n == 0 ? 0 : n - 1);
                // At 0 the reader shows the newest thought, so there is no newer one left to point
                // out.
                if (c.thought_back == 0)
                    c.thought_fresh = false;
                // Another thought starts at its top and fades in anew. The scroll itself is reset
                // by the next `render_thought`.
                c.thought_to_top = true;
                c.thought_reveal = 0;
            });
        gui::Div newer_button = hud_button("brain-hud-thought-newer",
            card_icon("activity/chat-chevron-right.svg", palette::TEXT_SECONDARY, 12),
            card.thought_fresh ? gui::SharedString("Newer thought (a new one arrived)")
                               : gui::SharedString("Newer thought"),
            newer);
        // The button has to be the positioned parent of the small dot placed in its corner below.
        newer_button.relative();
        if (card.thought_fresh)
            newer_button.child(
                gui::div().absolute().top(px(2)).right(px(2)).w(px(5)).h(px(5)).rounded(px(2.5f)).bg(
                    rgb(palette::ACCENT)));
        if (newer)
            newer_button = on_release(std::move(newer_button), access, [](HudCard& c) {
                if (c.thought_back > 0)
                    --c.thought_back;
                if (c.thought_back == 0)
                    c.thought_fresh = false;
                c.thought_to_top = true;
                c.thought_reveal = 0;
            });
        controls.child(gui::div()
                           .flex()
                           .flex_row()
                           .items_center()
                           .gap(px(2))
                           .child(std::move(older_button))
                           .child(gui::div()
                                      .whitespace_nowrap()
                                      .text_xs()
                                      .font_family("Menlo")
                                      .text_color(rgb(palette::TEXT_MUTED))
                                      .child(gui::SharedString(
                                          std::to_string(position) + " of " + std::to_string(count))))
                           .child(std::move(newer_button)));
    }
    const ModeLook look = mode_look(mode);
    controls.child(on_release(hud_button("brain-hud-thought-toggle", card_icon(look.icon, look.colour, 13),
                                  asset(look.tooltip), true),
        access, [](HudCard& c) {
            // Steps to the next of the three modes and wraps around, then saves at once so that
            // the choice outlasts the session.
            c.settings.thought = settings::ThoughtMode((uint8_t(c.settings.thought) + 1) % 3);
            c.save_hud();
        }));

    return controls;
}

/// The shown thought: its title, its text clamped or opened in the reader, and READ MORE.
gui::Div thought_body(HudCard& card, const ThoughtView& shown, const HudScrolls& scrolls,
    const std::shared_ptr<const HudAccess>& access, Still& still)
{
    const float expanded = ease_out(card.thought_expand);
    const float clamped = card.heights->thought_clamped_height;
    const float full = card.heights->thought_full_height;
    // The open reader is as tall as its text, but at most 240 and never less than the clamped
    // text. With 64 clamped, a full 500 gives 240 and a full 150 gives 150. The inner `max` keeps
    // the upper bound from falling below the lower one, which `std::clamp` forbids, and a full
    // height not yet measured simply gives the clamped one.
    const float open_height = std::clamp(full, clamped, std::max(clamped, 240.0f));
    const bool closed = expanded <= 0.0f;
    gui::Div text = gui::div()
                        .id("brain-hud-thought-text")
                        .relative()
                        .text_xs()
                        .text_color(rgb(palette::TEXT))
                        .child(text_of(shown.text))
                        .child(measure_height(card.heights,
                            closed ? &HudHeights::thought_clamped_height : &HudHeights::thought_full_height));
    if (closed)
        text.line_clamp(4);
    gui::Div reader_box = gui::div().id("brain-hud-thought-reader").child(still(std::move(text)));
    // While moving, the box is clipped at a height between the two: from 64 to 240 at 0.5 it is
    // 152. It scrolls only once it is fully open, and when closed the line clamp alone decides its
    // height.
    if (!closed && expanded < 1.0f)
        reader_box.h(px(clamped + expanded * (open_height - clamped))).overflow_hidden();
    else if (!closed)
        reader_box.h(px(open_height)).overflow_y_scroll().track_scroll(scrolls.thought);

    gui::Div column = gui::div().flex().flex_col().gap(px(3));
    if (shown.title)
        column.child(still(tip(gui::div()
                                   .id("brain-hud-thought-title")
                                   .min_w_0()
                                   .truncate()
                                   .text_xs()
                                   .font_weight(gui::FontWeight::SEMIBOLD)
                                   .text_color(rgb(palette::TEXT))
                                   .child(text_of(*shown.title)),
            text_of(*shown.title))));
    column.child(std::move(reader_box));
    // An open reader keeps the button even for a short thought; otherwise stepping from a long
    // thought to a short one would leave no way to close it.
    if (shown.is_long || card.thought_open) {
        gui::Div more = gui::div()
                            .id("brain-hud-thought-more")
                            .role(gui::Role::Button)
                            .flex()
                            .flex_row()
                            .justify_end()
                            .items_center()
                            .gap(px(4))
                            .cursor_pointer()
                            .text_xs()
                            .text_color(rgb(palette::TEXT_SECONDARY))
                            .hover([](gui::Style& s) { s.text_color(rgb(palette::TEXT)); })
                            .child(card.thought_open ? "Show less" : "Read more")
                            .child(card_icon("activity/chat-chevron-down.svg", palette::TEXT_SECONDARY, 11,
                                expanded * PI));
        column.child(on_release(still(std::move(more)), access, [](HudCard& c) {
            // Only the wish is switched here. The chevron and the height follow `thought_expand`,
            // so the label changes at once and the rest glides after it.
            c.thought_open = !c.thought_open;
            c.thought_to_top = true;
        }));
    }
    return column;
}

gui::Div render_thought(
    HudCard& card, const HudScrolls& scrolls, const std::shared_ptr<const HudAccess>& access, Still& still)
{
    // A request left by the click handlers, which have no scroll handle of their own. It is
    // cleared here so that the user can scroll again afterwards. The offset is set through a copy
    // of the handle because `scrolls` is const.
    if (card.thought_to_top) {
        gui::ScrollHandle reader_scroll = scrolls.thought;
        reader_scroll.set_offset({ 0, 0 });
        card.thought_to_top = false;
    }
    const std::vector<ThoughtView>& thoughts = card.model.thoughts;
    const size_t count = thoughts.size();
    const size_t back = card.thought_back;
    const settings::ThoughtMode mode = card.settings.thought;
    // `thought_back` counts from the newest, while the list has the newest last. With 5 thoughts,
    // 0 picks index 4 and 4 picks index 0. The pointer stays good for this build, which does not
    // change the model.
    const ThoughtView* shown = count == 0 ? nullptr : &thoughts[back > count - 1 ? 0 : count - 1 - back];

    std::string age_text = shown && shown->at ? age(wall_ms(), *shown->at) : std::string();
    gui::Div reader = gui::div().flex().flex_col().gap(px(4)).child(
        still(gui::div()
                  .flex()
                  .flex_row()
                  .items_center()
                  .justify_between()
                  .child(gui::div()
                             .text_xs()
                             .font_family("Menlo")
                             .text_color(rgb(palette::TEXT_MUTED))
                             .child(gui::SharedString(std::move(age_text))))
                  .child(thought_controls(card, access))));
    // Tested before the empty case, so that a hidden reader says it is hidden whether or not there
    // is a thought.
    if (mode == settings::ThoughtMode::Hide)
        return std::move(reader.child(still(muted_text("Hidden. S shows it again."))));
    if (!shown)
        return std::move(reader.child(still(muted_text("The latest thinking appears here."))));
    // Masking draws bars in place of words and leaves out the title too, so none of the thought's
    // text reaches the card.
    if (mode == settings::ThoughtMode::Mask) {
        gui::Div bars = gui::div()
                            .id("brain-hud-thought-text")
                            .flex()
                            .flex_row()
                            .flex_wrap()
                            .gap(px(3))
                            .max_h(px(42))
                            .overflow_hidden();
        for (float width : mask_bars(*shown->text))
            bars.child(gui::div().w(px(width)).h(px(9)).m_y(px(2)).rounded(px(4.5f)).bg(
                rgba(palette::tint(palette::WHITE, 0x26))));
        return std::move(reader.child(revealed(std::move(bars), card.live, HudLive::THOUGHT, 0.25f)));
    }

    // The fade lies outside the kept parts: `thought_body` wraps its own pieces, and the reveal
    // then acts on them without changing their keys.
    return std::move(reader.child(
        revealed(thought_body(card, *shown, scrolls, access, still), card.live, HudLive::THOUGHT, 0.25f)));
}

// --- The frame

gui::Div render_section(HudCard& card, size_t section, const HudScrolls& scrolls,
    const std::shared_ptr<const HudAccess>& access, int64_t now_ms, Still& still)
{
    const SectionLook& look = SECTION_LOOKS[section];
    // `fold` trails behind `settings.open`: the label for assistive tools uses the setting, while
    // chevron, summary and body follow the eased progress.
    const float eased = ease_out(card.fold[section]);
    const bool open = card.settings.open[section];
    const gui::Color hover = ui::glass::is_active() ? rgba(palette::GLASS_FILL) : rgb(palette::SURFACE);
    gui::Div header
        = gui::div()
              .id(asset(look.id))
              .role(gui::Role::Button)
              .aria_label(gui::SharedString(std::string(open ? "Fold " : "Open ") + std::string(look.title)))
              .flex()
              .flex_row()
              .items_center()
              .gap(px(6))
              .p_y(px(5))
              .p_x(px(12))
              .cursor_pointer()
              .hover([hover](gui::Style& s) { s.bg(hover); })
              .child(card_icon("activity/chat-chevron-right.svg", palette::TEXT_MUTED, 10, eased * PI / 2))
              .child(card_icon(look.icon, palette::TEXT_MUTED, 12))
              .child(gui::div()
                         .flex_none()
                         .text_xs()
                         .text_color(rgb(palette::TEXT_SECONDARY))
                         .child(asset(look.title)))
              .child(gui::div()
                         .flex_1()
                         .min_w_0()
                         .truncate()
                         .text_right()
                         .font_family("Menlo")
                         .text_xs()
                         .text_color(rgb(palette::TEXT_MUTED))
                         .opacity(1.0f - eased)
                         .child(gui::SharedString(section_summary(card, section, now_ms))));
    gui::Div column = gui::div().flex().flex_col().child(
        on_release(still(std::move(header)), access, [section](HudCard& c) {
            // `section` indexes `open` in the stored settings, so a number outside the five is
            // dropped instead of written.
            if (section >= SECTIONS)
                return;
            c.settings.open[section] = !c.settings.open[section];
            c.save_hud();
        }));
    // A fully folded section builds no body and so measures none; the height from its last opening
    // stays in place for the next one.
    if (eased <= 0.0f)
        return column;
    gui::Div body = gui::div().relative().flex_none().flex().flex_col().gap(px(4)).p_x(px(12)).pb(px(8));
    // Sections 0 and 1 take `still` along and wrap only their steady pieces, as they hold reveals
    // and the scrolling reader. The others are steady between builds and are kept whole.
    switch (section) {
    case 0:
        body.child(render_now(card, still));
        break;
    case 1:
        body.child(render_thought(card, scrolls, access, still));
        break;
    case 2:
        body.child(still(render_output(card)));
        break;
    case 3:
        body.child(still(render_outlook(card)));
        break;
    default:
        body.child(still(render_mood(card)));
        break;
    }
    body.child(measure_body(card.heights, section));
    gui::Div wrapper = gui::div().overflow_hidden().opacity(eased).child(std::move(body));
    // The body keeps its natural height inside the clipped wrapper, and that height is what
    // `measure_body` stores. At 0.875 of an 80-unit body the wrapper is 70. A section never
    // measured starts at 0 until a frame has measured it.
    if (eased < 1.0f)
        wrapper.h(px(eased * card.heights->body_heights[section]));
    return std::move(column.child(std::move(wrapper)));
}

} // namespace

// Compares what the canvas last drew with what the card's eased values would draw now. It reads
// the card's values and not the ones in `live`, so it can be asked before they are published.
bool draws_anew(const HudCard& card, size_t part)
{
    const HudLive& live = *card.live;
    // The choice yields a temporary copy, which the const reference keeps alive to the end of the
    // function. A part number past the end gives none and so ends in a repaint.
    const std::optional<HudLive::Look>& look = part < HudLive::PARTS ? live.looks[part] : std::nullopt;
    const std::optional<HudLive::Area>& at = part < HudLive::PARTS ? live.painted[part] : std::nullopt;
    // Without a recorded look or place there is nothing to compare with, so the answer is to
    // repaint. `render_agent_card` clears the places, which makes this hold until the canvas has
    // painted again.
    if (!look || !at)
        return true;
    // Parts 0 to 3 are the vital bars, indexed like `vitals_shown`. Their look counts device
    // pixels, so it says nothing without a scale above 0.
    if (part < card.vitals_shown.size())
        return look->scale <= 0.0f || vital_look(*at, look->scale, card.vitals_shown[part]) != look->value;
    if (part == HudLive::MOOD_FIELD)
        return look->scale <= 0.0f || mood_look(*at, look->scale, card.mood_shown) != look->value;
    // Ring and ripple are compared by alpha and fading, which do not depend on the scale, so no
    // check of it is needed.
    if (part == HudLive::BADGE_RING)
        return ring_alpha(card.mood_shown[1]) != look->value;
    if (part == HudLive::RIPPLE)
        return ripple_look(card.pill_reveal) != look->value;
    return true;
}

// Title, colour and icon for a face's kind, shared by the card's badge and the pill. The prompt
// has to be tested first: its number lies above the activity kinds and would otherwise come out as
// idle.
StateLook state_look(uint8_t kind)
{
    if (kind == agent::Current::PROMPT)
        return { "LISTENING", palette::ACTIVITY_PROMPT, "activity/stimulus-ear.svg" };
    if (kind >= agent::ACTIVITY_KINDS)
        return { "IDLE", palette::TEXT_MUTED, "activity/plan-pause.svg" };
    const auto activity = agent::ActivityKind(kind);
    const agent::Profile& profile = agent::profile(activity);
    return { profile.label, profile.tint, activity_chip(activity).icon };
}

// One bar for each word, its width taken from the word's length in code points, not bytes. "a
// hello" gives 6 and 27.5. At most 36 bars are made, however long the text is.
std::vector<float> mask_bars(std::string_view text)
{
    std::vector<float> bars;
    size_t at = 0;
    size_t letters = 0;
    auto close_word = [&] {
        // 5.5 units a letter, from 6 for a single letter up to 66 for 12 letters or more. Runs of
        // spaces add nothing, because `letters` is still 0 at the second one.
        if (letters > 0 && bars.size() < 36)
            bars.push_back(std::max(6.0f, 5.5f * float(std::min<size_t>(letters, 12))));
        letters = 0;
    };
    while (at < text.size() && bars.size() < 36) {
        if (is_space(next_code(text, at)))
            close_word();
        else
            ++letters;
    }
    // The last word usually has no space after it, so it has to be closed here.
    close_word();
    return bars;
}

// Returns literals, as its result goes through `asset`. The key is named only when the card's
// shortcuts are on.
std::string_view collapse_tooltip(bool collapsed, bool shortcuts)
{
    if (collapsed)
        return shortcuts ? "Expand card (U)" : "Expand card";
    return shortcuts ? "Collapse card (U)" : "Collapse card";
}

// The text at the right of a section's header, which fades out as the section opens. Cases follow
// the order of `SECTION_LOOKS`.
std::string section_summary(const HudCard& card, size_t section, int64_t now_ms)
{
    switch (section) {
    case 0:
        return card.model.status;
    case 1: {
        if (card.settings.thought == settings::ThoughtMode::Hide)
            return "hidden";
        // The age is that of the newest thought, whichever one the reader is showing. "--" covers
        // both no thought and a thought without a time; the empty check has to come before
        // `back()`.
        if (card.model.thoughts.empty() || !card.model.thoughts.back().at)
            return "--";
        return age(now_ms, *card.model.thoughts.back().at);
    }
    case 2:
        return card.model.output;
    case 3:
        return card.model.outlook_short;
    default:
        return std::string(card.model.trend);
    }
}

gui::Div render_agent_card(HudCard& card, gui::Div base, float width, float max_height,
    const HudScrolls& scrolls, std::shared_ptr<const HudAccess> access, std::optional<uint64_t> keep,
    bool publish)
{
    // Must come before anything is built, so that the first paint shows the same values this build
    // is made from. A caller that passes false leaves `live` as it stands.
    if (publish) {
        card.publish();
        card.publish_reveals();
    }
    // This frame's paint says where its parts are.
    card.live->painted = {};
    card.live->revealed = {};
    const float progress = ease_out(card.expand);
    // One reading of the clock for the keys and the section summaries, so that a key and the age
    // shown under it agree on the second.
    const int64_t now_ms = wall_ms();
    Still still(card, keep, now_ms);
    // The wrapper is applied to the empty row and the children follow. The key does not look at
    // the element itself, so it covers them as well.
    gui::Div top
        = still(gui::div())
              .flex()
              .flex_row()
              .items_center()
              .justify_between()
              .child(render_label(card.who))
              .child(on_release(
                  hud_button("brain-hud-collapse",
                      card_icon("activity/chat-chevron-down.svg", palette::TEXT_SECONDARY, 12, progress * PI),
                      asset(collapse_tooltip(card.settings.collapsed, card.shortcuts)), true),
                  access, [](HudCard& c) {
                      // Only the setting flips; `expand` eases towards it over later frames,
                      // turning the chevron on the way.
                      c.settings.collapsed = !c.settings.collapsed;
                      c.save_hud();
                  }));
    gui::Div header = gui::div()
                          .flex_none()
                          .flex()
                          .flex_col()
                          .gap(px(4))
                          .pt(px(9))
                          .p_x(px(12))
                          .pb(px(progress > 0.0f ? 6 : 9))
                          .child(std::move(top))
                          .child(render_state(card, still))
                          .child(render_ribbon(card.model.ribbon));
    if (std::optional<gui::Div> vitals_block = render_vitals(card, progress, still))
        header.child(std::move(*vitals_block));

    base.w(px(width)).max_h(px(max_height)).relative().flex().flex_col().child(std::move(header));
    if (keep)
        base.kept_layer(card_key(card, *keep, now_ms, width, max_height, scrolls));
    // Placed ahead of the early return for a collapsed card, so cues stay visible when everything
    // below them is folded away.
    if (!card.model.cues.empty()) {
        gui::Div cues
            = gui::div().id("brain-hud-cues").flex_none().flex().flex_col().gap(px(3)).p_x(px(12)).pb(px(8));
        for (size_t index = 0; index < card.model.cues.size(); ++index) {
            const insights::Cue& cue = card.model.cues[index];
            const uint32_t colour = cue.urgent ? palette::ACTIVITY_ERROR : CARD_CAUTION;
            cues.child(tip(gui::div()
                               .id(gui::ElementId("brain-hud-cue", index))
                               .flex()
                               .flex_row()
                               .items_center()
                               .gap(px(6))
                               .p_y(px(3))
                               .p_x(px(8))
                               .rounded(px(4))
                               .bg(with_alpha(colour, 0x14))
                               .child(window::dot(colour, 6))
                               .child(gui::div()
                                          .min_w_0()
                                          .truncate()
                                          .text_xs()
                                          .text_color(rgb(palette::TEXT))
                                          .child(gui::SharedString(cue.text))),
                gui::SharedString(cue.text)));
        }
        // The kept part lies inside the reveal, so the cues can fade in without their texts being
        // painted again for each step.
        base.child(revealed(still(std::move(cues)), card.live, HudLive::CUES, 0.0f));
    }
    // Fully collapsed: the sections are not built, and their last measured height remains for the
    // next opening.
    if (progress <= 0.0f)
        return base;

    gui::Div sections = gui::div().relative().flex_none().flex().flex_col();
    for (size_t section = 0; section < SECTIONS; ++section)
        sections.child(render_section(card, section, scrolls, access, now_ms, still));
    // Measures the sections inside the scrolling list, so this is their full height and not the
    // part that can be seen.
    sections.child(measure_height(card.heights, &HudHeights::sections_height));
    gui::Div list = gui::div()
                        .id("brain-hud-sections")
                        .flex_1()
                        .min_h_0()
                        .overflow_y_scroll()
                        .track_scroll(scrolls.sections)
                        .opacity(progress)
                        .border_t(px(1))
                        .border_color(rgba(palette::HAIRLINE))
                        .child(std::move(sections));
    // A maximum and not a fixed height, so the list can still shrink when the card's own
    // `max_height` leaves less room.
    if (progress < 1.0f)
        list.max_h(px(progress * card.heights->sections_height));
    base.child(std::move(list));

    const gui::Point offset = scrolls.sections.offset();
    const gui::Point furthest = scrolls.sections.max_offset();
    // Something lies below when the list can scroll on by more than one unit; the slack keeps the
    // cue from lingering on a rounding remainder. With a furthest offset of 300 it shows at 120
    // and not at 299.5.
    if (furthest.y - offset.y > 1.0f) {
        // `surface` is 0xRRGGBBAA; the shift drops its alpha and leaves 0xRRGGBB for the gradient,
        // which runs from clear at the top to the solid card colour.
        const uint32_t surface = card.surface >> 8;
        gui::Div more = gui::div()
                            .id("brain-hud-more")
                            .absolute()
                            .left(px(0))
                            .right(px(0))
                            .bottom(px(0))
                            .h(px(26))
                            .rounded_b(px(6))
                            .bg(gui::linear_gradient(
                                180, gui::stop(with_alpha(surface, 0), 0), gui::stop(rgb(surface), 85)))
                            .flex()
                            .flex_row()
                            .justify_end()
                            .items_end()
                            .p_x(px(12))
                            .pb(px(4))
                            .opacity(progress)
                            .cursor_pointer()
                            .aria_label("More below")
                            .child(card_icon("activity/chat-chevron-down.svg", palette::TEXT_SECONDARY, 12));
        more = tip(std::move(more), "More below");
        more.on_mouse_up(gui::MouseButton::Left,
            [access, list_scroll = scrolls.sections](const gui::MouseUpEvent&, gui::Window&, gui::App& app) {
                // The captured handle is const inside the lambda, so a copy is needed to set the
                // offset. The furthest offset is read at click time, as the content may have
                // grown; the horizontal offset is left alone.
                gui::ScrollHandle handle = list_scroll;
                handle.set_offset({ handle.offset().x, handle.max_offset().y });
                (*access)(app, [](HudCard&) {});
            });
        // Over the thought, which fades in over the card's pixels.
        base.child(gui::over_layer(std::move(more)));
    }
    return base;
}

// The short form: state, feeling and the first cue, joined by middle dots into one line that is
// cut off when it does not fit. Further cues are not mentioned. It reads no eased value and
// publishes nothing, so it can take a const card.
gui::Div render_pill(const HudCard& card, gui::Div element, float width)
{
    const StateLook look = state_look(card.face.kind);
    std::string text = std::string(look.title) + " \u00b7 " + std::string(card.face.label);
    if (!card.model.cues.empty())
        text += " \u00b7 " + card.model.cues.front().text;
    return std::move(element.w(px(width))
                         .p_y(px(6))
                         .p_x(px(10))
                         .flex()
                         .flex_row()
                         .items_center()
                         .gap(px(6))
                         .overflow_hidden()
                         .child(card_icon(look.icon, look.colour, 12))
                         .child(gui::div()
                                    .min_w_0()
                                    .truncate()
                                    .text_xs()
                                    .text_color(rgb(palette::TEXT))
                                    .child(gui::SharedString(std::move(text)))));
}

} // namespace rarar::hud
