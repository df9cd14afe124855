/*
 * Builds the five telemetry cards as gui elements and lets their bars move without rebuilding
 * them. render_cards publishes the eased numbers, clears what the last build noted and builds each
 * card; a card's body is kept under a digest and made again only when that digest changes. The
 * bars are canvases that share the TelemetryLive state: they read their numbers while painting and
 * write back their place and the pixels they filled. draws_anew then compares new numbers with
 * those pixels, so a host can tell whether a bar needs painting again.
 */
#include "brain/rarar/telemetry_view.hpp"

#include "brain/rarar/digest_detail.hpp"
#include "brain/rarar/hud_widgets.hpp"
#include "brain/rarar/window.hpp"
#include "gui/element/elements.hpp"
#include "gui/element/kept.hpp"
#include "gui/kit/palette.hpp"
#include "platform/time.hpp"
#include "ui/glass.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <numeric>

namespace palette = gui::kit::palette;

namespace rarar::telemetry {

using gui::px;
using gui::rgb;
using gui::rgba;
using hud::device_edge;

namespace {

constexpr size_t REGIONS_CARD = 3; // of the cards, the one that lists the regions by their glow

std::string printed(const char* format, double value)
{
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

gui::Div small_text(gui::SharedString text, uint32_t colour)
{
    // Every extra-small line of plain text in the context, tools and mood bodies that stands
    // outside a row comes from here.
    return gui::div().text_xs().text_color(rgb(colour)).child(std::move(text));
}

using Shown = std::array<float, SHOWN_SHARES + 3>;

/// Where the fills of `bar` end along a bar `width` wide from `left` (window units), unsnapped: its one
/// number's, or for the context bar its three shares', each cut to what those before it left.
std::array<float, 3> fill_ends(const Shown& shown, size_t bar, float left, float width)
{
    // A single-number bar uses only the first entry, and the zeros after it are not ends to draw.
    if (bar != SHOWN_SHARES)
        return { left + width * std::clamp(shown[bar], 0.0f, 1.0f), 0, 0 };
    std::array<float, 3> ends {};
    // `x` is where the previous share stopped. With left 0, width 100 and shares 0.5, 0.4 and 0.3
    // the ends are 50, 90 and 100: the last share gets only the 10 that remain.
    float x = left;
    for (size_t index = 0; index < 3; ++index) {
        const float share
            = std::min(std::clamp(shown[SHOWN_SHARES + index], 0.0f, 1.0f) * width, left + width - x);
        // Rounding can leave the remainder a hair below 0; without this floor an end could fall
        // left of the one before it.
        x += std::max(share, 0.0f);
        ends[index] = x;
    }
    return ends;
}

/// The device pixels those ends fall on at `scale` (above 0), which is all the bar draws that moves.
uint64_t fill_look(const Shown& shown, size_t bar, float left, float width, float scale)
{
    const std::array<float, 3> ends = fill_ends(shown, bar, left, width);
    uint64_t look = 0;
    // Each end takes 21 bits, so three fit in 63. The mask keeps a negative edge, whose upper bits
    // are set, from spilling into its neighbours.
    for (size_t index = 0; index < (bar == SHOWN_SHARES ? 3u : 1u); ++index)
        look |= (uint64_t(uint32_t(device_edge(ends[index], scale))) & 0x1FFFFF) << (21 * index);
    return look;
}

/// Where `bar`'s canvas, in `bounds` as the window's transform places it, ends its fills: on the device
/// pixels its look names, as the window would put them, else where the numbers say; and its look.
std::pair<std::array<float, 3>, std::optional<TelemetryLive::Look>> placed_ends(
    const gui::Window& window, gui::Bounds bounds, const Shown& shown, size_t bar)
{
    // Without a usable scale there are no whole pixels to compare, so the bar paints by its raw
    // numbers and has no look. draws_anew then answers true for it.
    const float scale = hud::snap_scale(window);
    if (scale <= 0.0f)
        return { fill_ends(shown, bar, bounds.origin.x, bounds.size.width), std::nullopt };
    // Pixels are counted in window coordinates, but the canvas paints in its own. The ends are
    // therefore found after the transform, snapped there and carried back through its inverse.
    const gui::Bounds at = window.transform().apply(bounds);
    std::array<float, 3> ends = fill_ends(shown, bar, at.origin.x, at.size.width);
    // Dividing by the scale turns a pixel edge into window units: edge 21 at scale 2 is 10.5. Only
    // x is read from the inverse, so y is passed as 0.
    for (float& end : ends)
        end = window.transform().invert({ float(device_edge(end, scale)) / scale, 0 }).x;
    // The look stores the same left, width and scale its value was computed from. draws_anew feeds
    // them to fill_look again, and the comparison holds only if both sides use the same inputs.
    return { ends,
        TelemetryLive::Look {
            at.origin.x, at.size.width, scale, fill_look(shown, bar, at.origin.x, at.size.width, scale) } };
}

/// Notes where a bar painted, within what the window shows, and what it drew, and keeps it as a canvas
/// that reads its numbers again when repainted.
void keep_bar(gui::Window& window, gui::Bounds bounds, TelemetryLive& live, size_t bar,
    const std::optional<TelemetryLive::Look>& look)
{
    // The transform comes first because the mask is cut against window coordinates, which is also
    // what `painted` holds.
    gui::Bounds at = window.transform().apply(bounds);
    if (std::optional<gui::Bounds> mask = window.content_mask())
        at = at.intersect(*mask);
    // A bar wholly out of view records nothing and is not kept as a canvas; `painted` and `looks`
    // stay as they were.
    if (at.size.width <= 0 || at.size.height <= 0)
        return;
    live.painted[bar] = TelemetryLive::Area { at.origin.x, at.origin.y, at.size.width, at.size.height };
    live.looks[bar] = look;
    window.keep_canvas(live.key(bar), false);
}

/// A `width` × `height` bar on `ground`, filled to the eased number `bar` as it paints.
gui::Canvas live_bar(
    const TelemetryCards& cards, size_t bar, float width, float height, uint32_t ground, uint32_t colour)
{
    // The first callback has nothing to prepare, and its 0 is the unused int the painter receives.
    // The painter holds the shared live state instead of a reference to the cards, so the numbers
    // stay valid for as long as the canvas does. `ground` is read as a colour with alpha and
    // `colour` as one without, so the two arguments cannot be swapped.
    auto canvas = gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
        [live = cards.live, bar, ground, colour](gui::Bounds bounds, int&, gui::Window& window, gui::App&) {
            const auto round = gui::Corners<float>::all(3);
            window.paint_quad(gui::fill(bounds, rgba(ground)).corners(round));
            const auto [ends, look] = placed_ends(window, bounds, live->shown, bar);
            // An empty bar paints just its ground, since a rounded quad without width has nothing
            // to show.
            if (ends[0] > bounds.origin.x)
                window.paint_quad(gui::fill(
                    { bounds.origin, { ends[0] - bounds.origin.x, bounds.size.height } }, rgb(colour))
                                      .corners(round));
            // Comes after the fill so that the recorded look belongs to the ends just painted.
            keep_bar(window, bounds, *live, bar, look);
        });
    // The size is fixed and may not shrink in a row, which keeps bars in neighbouring rows the
    // same length.
    canvas.w(px(width)).h(px(height)).flex_none();
    return canvas;
}

/// A label and its eased number's bar, as the Mood card shows valence and arousal.
gui::Div live_meter(gui::SharedString label, const TelemetryCards& cards, size_t bar, uint32_t colour)
{
    // The label's width is fixed so that the valence and arousal bars start at the same x.
    return gui::div()
        .flex()
        .flex_row()
        .items_center()
        .gap(px(6))
        .child(gui::div()
                   .w(px(58))
                   .flex_none()
                   .text_xs()
                   .text_color(rgb(palette::TEXT_MUTED))
                   .child(std::move(label)))
        .child(live_bar(cards, bar, 110, 5, palette::WASH_STRONG, colour));
}

// `label` must live for the whole program, because from_static is given the text as static; the
// segment names are literals. The label takes the free width and may shrink, while the share keeps
// a fixed column so the percentages line up.
gui::Div legend(std::string_view label, uint64_t tokens, uint64_t window, uint32_t colour)
{
    return gui::div()
        .flex()
        .flex_row()
        .items_center()
        .gap(px(8))
        .text_xs()
        .child(gui::div().w(px(8)).h(px(8)).flex_none().rounded(px(2)).bg(rgb(colour)))
        .child(gui::div()
                   .flex_1()
                   .min_w_0()
                   .text_color(rgb(palette::TEXT_SECONDARY))
                   .child(gui::SharedString::from_static(label)))
        .child(gui::div()
                   .font_family("Menlo")
                   .text_color(rgb(palette::TEXT))
                   .child(gui::SharedString(tokens_label(tokens))))
        .child(gui::div()
                   .w(px(44))
                   .flex_none()
                   .text_right()
                   .font_family("Menlo")
                   .text_color(rgb(palette::TEXT_MUTED))
                   .child(gui::SharedString(share_text(tokens, window))));
}

gui::Div context_card(const TelemetryCards& cards)
{
    const Sample& sample = cards.sample;
    // The percentage and token counts come from the sample and jump on a refresh; the bar below
    // follows the eased shares.
    const float fraction = sample.fill ? sample.fill->fraction : 0.0f;
    const uint64_t window = cards.window();
    const std::array<Segment, 4> segments = context_segments(sample);
    std::array<uint32_t, 3> colours {};
    // The first three segments are in the same order as the shares in `shown`, so an index picks
    // both a colour and an end. The fourth, free space, is the bar's background and needs no end.
    // The colours are copied because `segments` is gone by the time the bar paints.
    for (size_t index = 0; index < 3; ++index)
        colours[index] = segments[index].colour;
    // The three shares side by side on the free space, cut to the bar, read as it paints.
    auto bar = gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
        [live = cards.live, colours](gui::Bounds bounds, int&, gui::Window& target, gui::App&) {
            target.paint_quad(gui::fill(bounds, rgb(FREE_SPACE)).corners(gui::Corners<float>::all(4)));
            const auto [ends, look] = placed_ends(target, bounds, live->shown, SHOWN_SHARES);
            // Each share is drawn from the end of the one before. A share of no width is skipped,
            // and `x` never moves back, so the parts cannot overlap.
            float x = bounds.origin.x;
            for (size_t index = 0; index < 3; ++index) {
                if (ends[index] > x)
                    target.paint_quad(
                        gui::fill({ { x, bounds.origin.y }, { ends[index] - x, bounds.size.height } },
                            rgb(colours[index])));
                x = std::max(x, ends[index]);
            }
            // The three shares are recorded as one bar, under the index of the first.
            keep_bar(target, bounds, *live, SHOWN_SHARES, look);
        });
    bar.w_full().h(px(8));
    gui::Div body = gui::div()
                        .flex()
                        .flex_col()
                        .gap(px(7))
                        .child(row(gui::SharedString(printed("%.0f%% used", double(fraction) * 100.0)),
                            gui::SharedString(tokens_label(sample.context_tokens.value_or(0)) + " / "
                                + tokens_label(window)),
                            palette::TEXT))
                        .child(std::move(bar));
    for (const Segment& segment : segments)
        body.child(legend(segment.label, segment.tokens, window, segment.colour));
    // Absent growth leaves the row out altogether, rather than showing a zero.
    if (sample.stats.context_growth) {
        auto [text, colour] = growth_text(*sample.stats.context_growth);
        body.child(row("Since last response", gui::SharedString(std::move(text)), colour));
    }
    const std::deque<uint64_t>& history = sample.stats.context_history;
    if (!history.empty()) {
        // At least 1, so a history of zeros does not divide by 0.
        const uint64_t largest = std::max<uint64_t>(*std::max_element(history.begin(), history.end()), 1);
        gui::Div bars = gui::div().h(px(28)).flex().flex_row().items_end().gap(px(1));
        // Heights are relative to the largest entry: 50,000 beside a largest of 200,000 gets 7 of
        // the 28 pixels. The floor of one pixel keeps small and zero entries visible.
        for (uint64_t value : history)
            bars.child(gui::div()
                           .w(px(3))
                           .flex_none()
                           .h(px(std::max(float(double(value) * 28.0 / double(largest)), 1.0f)))
                           .rounded_t(px(1))
                           .bg(rgb(TOOL_CALLS)));
        body.child(gui::div()
                       .flex()
                       .flex_col()
                       .gap(px(4))
                       .child(small_text(gui::SharedString("CONTEXT \u00b7 LAST "
                                             + std::to_string(history.size()) + " RESPONSES"),
                           palette::TEXT_MUTED))
                       .child(std::move(bars)));
    }
    if (sample.model)
        body.child(row("Model", gui::SharedString(*sample.model), palette::TEXT_SECONDARY));
    return body;
}

gui::Div session_card(const TelemetryCards& cards)
{
    gui::Div body = gui::div().flex().flex_col().gap(px(5));
    // The loop keeps the returned rows alive, so the values can be moved out of them. The labels
    // are literals, as from_static needs.
    for (auto& [label, value] : session_rows(cards.sample.stats))
        body.child(
            row(gui::SharedString::from_static(label), gui::SharedString(std::move(value)), palette::TEXT));
    return body;
}

gui::Div tools_card(const TelemetryCards& cards)
{
    const stats::SessionStats& stats = cards.sample.stats;
    const auto tools = stats.top_tools(6);
    if (tools.empty())
        return small_text("No tool calls yet.", palette::TEXT_MUTED);
    // Bars are scaled to the first tool's calls, so its own bar is full. With 40 calls for the
    // first, a tool with 10 fills 20 of the 80 pixels. The floor of 1 avoids dividing by 0.
    const float most = float(std::max<uint32_t>(tools.front().second, 1));
    gui::Div body = gui::div().flex().flex_col().gap(px(5));
    for (const auto& [name, calls] : tools)
        body.child(gui::div()
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(px(8))
                       .child(gui::div()
                                  .flex_1()
                                  .min_w_0()
                                  .truncate()
                                  .text_xs()
                                  .font_family("Menlo")
                                  .text_color(rgb(palette::TEXT_SECONDARY))
                                  .child(gui::SharedString(name)))
                       .child(track(float(calls) / most, 80, TOOL_CALLS))
                       .child(gui::div()
                                  .w(px(32))
                                  .flex_none()
                                  .text_right()
                                  .text_xs()
                                  .font_family("Menlo")
                                  .text_color(rgb(palette::TEXT))
                                  .child(gui::SharedString(std::to_string(calls)))));
    return body;
}

/// The regions, the most lit first.
std::array<size_t, agent::REGION_COUNT> region_order(const TelemetryCards& cards)
{
    std::array<size_t, agent::REGION_COUNT> order {};
    // Must order as TelemetryCards::steady does, ties in region order included; otherwise the list
    // could change without the digest noticing.
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
        [&](size_t a, size_t b) { return cards.shown[SHOWN_GLOWS + a] > cards.shown[SHOWN_GLOWS + b]; });
    return order;
}

gui::Div regions_card(const TelemetryCards& cards)
{
    gui::Div body = gui::div().flex().flex_col().gap(px(5));
    for (size_t index : region_order(cards)) {
        const auto region = agent::Region(index);
        // The glow is the eased number, while the tint is the sample's latest. A region's colour
        // therefore changes at once on a refresh and its strength follows over the next frames.
        const float glow = cards.shown[SHOWN_GLOWS + index];
        const uint32_t tint = cards.sample.regions[index].second;
        // One test decides the name's colour and the bar's, and region_source applies the same
        // test to the word, so a row is never half lit.
        const bool lit = is_lit(glow);
        body.child(gui::div()
                       .flex()
                       .flex_row()
                       .items_center()
                       .gap(px(8))
                       .child(gui::div()
                                  .w(px(64))
                                  .flex_none()
                                  .text_xs()
                                  .text_color(rgb(lit ? palette::TEXT : palette::TEXT_MUTED))
                                  .child(gui::SharedString::from_static(agent::region_name(region))))
                       .child(live_bar(
                           cards, SHOWN_GLOWS + index, 90, 5, palette::HAIRLINE, lit ? tint : UNLIT_TRACK))
                       .child(gui::div()
                                  .flex_1()
                                  .min_w_0()
                                  .truncate()
                                  .text_xs()
                                  .text_color(rgb(palette::TEXT_MUTED))
                                  .child(gui::SharedString::from_static(region_source(region, glow, tint)))));
    }
    return body;
}

uint32_t face_colour(const hud::AgentFace& face)
{
    // The prompt has its own colour and is picked out before the range test. Other kinds at or
    // above ACTIVITY_KINDS are not activities, so they must not reach the cast below and get the
    // muted colour.
    if (face.kind == agent::Current::PROMPT)
        return palette::ACTIVITY_PROMPT;
    if (face.kind >= agent::ACTIVITY_KINDS)
        return palette::TEXT_MUTED;
    return agent::profile(agent::ActivityKind(face.kind)).tint;
}

gui::Div mood_card(const TelemetryCards& cards, int64_t now)
{
    const hud::AgentFace& face = cards.sample.face;
    gui::Div body = gui::div()
                        .flex()
                        .flex_col()
                        .gap(px(6))
                        .child(gui::div()
                                   .text_size(gui::rem(0.875f))
                                   .text_color(rgb(face_colour(face)))
                                   .child(gui::SharedString("feels " + std::string(face.label))))
                        .child(live_meter("VALENCE", cards, SHOWN_VALENCE, palette::SUCCESS))
                        .child(live_meter("AROUSAL", cards, SHOWN_AROUSAL, AROUSAL))
                        .child(small_text("WHAT MOVED IT \u00b7 VALENCE / AROUSAL", palette::TEXT_MUTED));
    const std::deque<agent::MoodMove>& moves = cards.sample.mood_moves;
    // The hint stands in for the list; the loop below then has nothing to add.
    if (moves.empty())
        body.child(small_text("Nothing yet: the mood moves with live activity.", palette::TEXT_MUTED));
    // Runs from the back of the deque to the front, so the last entry is listed first.
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        // Colour marks the direction of valence only: a rise, a fall or no change. The arousal
        // figure beside it stays muted whichever way it went.
        const uint32_t valence_colour = move->d_valence > 0 ? palette::SUCCESS
            : move->d_valence < 0                           ? VALENCE_FALL
                                                            : palette::TEXT_MUTED;
        gui::Div line = gui::div()
                            .flex()
                            .flex_row()
                            .items_center()
                            .gap(px(6))
                            .text_xs()
                            .child(gui::div()
                                       .flex_1()
                                       .min_w_0()
                                       .truncate()
                                       .text_color(rgb(palette::TEXT_SECONDARY))
                                       .child(gui::SharedString::from_static(move->label)))
                            .child(gui::div()
                                       .font_family("Menlo")
                                       .text_color(rgb(valence_colour))
                                       .child(gui::SharedString(signed_change(move->d_valence))))
                            .child(gui::div()
                                       .font_family("Menlo")
                                       .text_color(rgb(palette::TEXT_MUTED))
                                       .child(gui::SharedString(signed_change(move->d_arousal))));
        // A move without a time gets no age column. For the others the time itself goes along with
        // the label, tied to the list of ages in the live state.
        if (move->at)
            line.child(hud::shown_age(gui::div()
                                          .w(px(48))
                                          .flex_none()
                                          .text_right()
                                          .text_color(rgb(palette::TEXT_MUTED))
                                          .child(gui::SharedString(window::ago_label(now, *move->at))),
                *move->at, hud::ShownAges(cards.live, &cards.live->ages)));
        body.child(std::move(line));
    }
    return body;
}

/// What a card's header shows of it, folded or not.
std::string summary_of(const TelemetryCards& cards, size_t index)
{
    // The numbers follow the order of card_name, and anything past 3 is treated as Mood.
    switch (index) {
    case 0: {
        const float fraction = cards.sample.fill ? cards.sample.fill->fraction : 0.0f;
        return printed("%.0f%%", double(fraction) * 100.0);
    }
    case 1:
        return session_summary(cards.sample.stats);
    case 2:
        return std::to_string(cards.sample.stats.tool_calls) + " calls";
    case 3: {
        // The first region has the strongest glow, so if it is dark they all are, and the header
        // says "quiet".
        const size_t first = region_order(cards).front();
        return is_lit(cards.shown[SHOWN_GLOWS + first])
            ? std::string(agent::region_name(agent::Region(first)))
            : std::string("quiet");
    }
    default:
        return std::string(cards.sample.face.label);
    }
}

gui::Div body_of(const TelemetryCards& cards, size_t index, int64_t now)
{
    // Must use the same numbering as summary_of and card_name, or a header would stand over
    // another card's body.
    switch (index) {
    case 0:
        return context_card(cards);
    case 1:
        return session_card(cards);
    case 2:
        return tools_card(cards);
    case 3:
        return regions_card(cards);
    default:
        return mood_card(cards, now);
    }
}

/// Everything a card's body shows: the sample of these very cards (its revision), and for the Regions card
/// the eased glows its order and words follow, for the Mood card the ages it reads. The bars read their
/// numbers as they paint.
uint64_t body_digest(const TelemetryCards& cards, size_t index, int64_t now)
{
    detail::Digest digest;
    // The key of a kept body is built from an address, which later cards may reuse. The identity
    // keeps them from being shown the old cards' body.
    digest.add(cards.live->identity);
    digest.add(cards.revision);
    digest.add(uint64_t(index));
    // The exact bits are added, not a rounded value, so the Regions body is rebuilt whenever a
    // glow moves at all. Its order and lit words are fixed at build time and would otherwise go
    // stale.
    if (index == 3)
        for (size_t region = 0; region < agent::REGION_COUNT; ++region)
            digest.add(uint64_t(std::bit_cast<uint32_t>(cards.shown[SHOWN_GLOWS + region])));
    // The label is added rather than the time, so the body is rebuilt when an age's wording
    // changes and not on every tick of `now`. A move without a time adds an empty text, which
    // keeps its place in the sequence.
    if (index == 4)
        for (const agent::MoodMove& move : cards.sample.mood_moves)
            digest.add(move.at ? window::ago_label(now, *move.at) : std::string());
    return digest.value();
}

gui::Div card(const TelemetryCards& cards, size_t index, int64_t now,
    const std::shared_ptr<const TelemetryAccess>& access, gui::Window& window)
{
    const float open = std::clamp(cards.fold[index], 0.0f, 1.0f);
    // A cubic ease-out: halfway through the fold, 1 - 0.5 * 0.5 * 0.5 = 0.875. It drives only the
    // body's opacity; the body keeps its full height until the value reaches 0 and it is left out.
    const float eased = 1.0f - (1.0f - open) * (1.0f - open) * (1.0f - open);
    const bool glass = ui::glass::is_active();
    const gui::Color hover = glass ? rgba(palette::WASH_STRONG) : rgb(palette::SURFACE);
    gui::Div header = gui::div()
                          .id(gui::ElementId("brain-telemetry-fold", index))
                          .flex()
                          .flex_row()
                          .items_center()
                          .justify_between()
                          .p_y(px(8))
                          .p_x(px(12))
                          .rounded(px(8))
                          .cursor_pointer()
                          .hover([hover](gui::Style& s) { s.bg(hover); })
                          .child(gui::div()
                                     .flex()
                                     .flex_row()
                                     .items_center()
                                     .gap(px(6))
                                     .child(gui::div()
                                                .text_size(gui::rem(0.875f))
                                                .text_color(rgb(palette::TEXT))
                                                .child(gui::SharedString::from_static(card_name(index))))
                                     .child(gui::div()
                                                .text_xs()
                                                .text_color(rgb(palette::TEXT_MUTED))
                                                .child(cards.folded[index] ? "\u25b8" : "\u25be")))
                          .child(gui::div()
                                     .min_w_0()
                                     .truncate()
                                     .text_xs()
                                     .font_family("Menlo")
                                     .text_color(rgb(palette::TEXT_SECONDARY))
                                     .child(gui::SharedString(summary_of(cards, index))));
    // The handler holds `access` and the index, not the cards, which it reaches again through
    // `access` at the time of the click. It only flips the flag; the fold itself moves in
    // TelemetryCards::advance.
    header.on_mouse_up(
        gui::MouseButton::Left, [access, index](const gui::MouseUpEvent&, gui::Window&, gui::App& app) {
            (*access)(app, [index](TelemetryCards& c) { c.folded[index] = !c.folded[index]; });
        });
    gui::Div frame = gui::div()
                         .id(gui::ElementId("brain-telemetry-card", index))
                         .flex()
                         .flex_col()
                         .flex_none()
                         .border_1()
                         .border_color(rgba(palette::HAIRLINE))
                         .rounded(px(8))
                         .bg(glass ? rgba(palette::GLASS_FILL) : rgb(palette::CARD))
                         .child(std::move(header));
    // Added outside the body's condition, so the card's visibility is measured even while it is
    // folded, when its header still names the brightest region.
    if (index == REGIONS_CARD)
        frame.relative().child(
            gui::measure_layer([live = cards.live](gui::Bounds bounds, gui::Window& shown_in, gui::App&) {
                const std::optional<gui::Bounds> mask = shown_in.content_mask();
                // Only ever raises the flag, which render_cards lowers before each build. Without
                // a mask nothing is clipped, so the card counts as shown.
                live->regions_shown = live->regions_shown || !mask || mask->intersects(bounds);
            }));
    // A fully folded card neither builds its body nor computes a digest for it.
    if (eased > 0.0f) {
        // The body is built and laid out again only when what it shows changes, not for each frame.
        const uint64_t key
            = (uint64_t(reinterpret_cast<uintptr_t>(cards.live.get())) + index) * 0x9e3779b97f4a7c15ull;
        gui::Kept body = gui::kept(
            window, key, body_digest(cards, index, now), [&] { return body_of(cards, index, now); });
        frame.child(gui::div().p_x(px(12)).pb(px(10)).opacity(eased).child(std::move(body)));
    }
    return frame;
}

} // namespace

bool draws_anew(const TelemetryCards& cards, size_t bar)
{
    // An index past the last bar, or a bar with no recorded look, counts as needing a repaint. The
    // conditional yields a copy, and the reference keeps it alive to the end of the function.
    const std::optional<TelemetryLive::Look>& look
        = bar < TelemetryLive::BARS ? cards.live->looks[bar] : std::nullopt;
    // Takes the cards' current numbers, not the published ones, so the question can be asked
    // before publish. Place and scale are those of the last paint, so only movement of the numbers
    // counts: on a bar 110 wide at scale 2, a change of 0.001 is 0.22 of a pixel and often alters
    // nothing.
    return !look || fill_look(cards.shown, bar, look->left, look->width, look->scale) != look->value;
}

// When space is short the label is truncated and the value keeps its full width.
gui::Div row(gui::SharedString label, gui::SharedString value, uint32_t colour)
{
    return gui::div()
        .flex()
        .flex_row()
        .items_center()
        .justify_between()
        .gap(px(8))
        .text_xs()
        .child(
            gui::div().min_w_0().truncate().text_color(rgb(palette::TEXT_SECONDARY)).child(std::move(label)))
        .child(gui::div().flex_none().font_family("Menlo").text_color(rgb(colour)).child(std::move(value)));
}

gui::Div track(float fraction, float width, uint32_t colour)
{
    // Unlike live_bar, this one fixes its fill when it is built, so it suits numbers that change
    // only with the sample, such as the tool calls. A fraction outside 0..1 is clamped to keep the
    // fill inside the track.
    return gui::div()
        .w(px(width))
        .h(px(5))
        .flex_none()
        .rounded(px(3))
        .bg(rgba(palette::HAIRLINE))
        .child(gui::div()
                   .h_full()
                   .w(px(width * std::clamp(fraction, 0.0f, 1.0f)))
                   .rounded(px(3))
                   .bg(rgb(colour)));
}

// With `publish` false the bars go on reading the numbers handed over earlier, so the host must
// call TelemetryCards::publish itself when they should move.
std::vector<gui::Div> render_cards(const TelemetryCards& cards, std::shared_ptr<const TelemetryAccess> access,
    gui::Window& window, bool publish)
{
    // What the bars read, and where they paint this time.
    if (publish)
        cards.publish();
    // Cleared before the build, so a bar that does not paint this time, say in a folded card, has
    // no place left over from the last one.
    cards.live->painted = {};
    // Starts as false and is raised by the Regions card's measuring layer if any of the card is in
    // view. While it is false, steady leaves the region order and lit flags out of its digest.
    cards.live->regions_shown = false;
    // Read once, so all ages in a build are measured from the same moment; a clock before 1970
    // counts as 0.
    const int64_t now = std::max<int64_t>(platform::time::unix_time_ms(), 0);
    std::vector<gui::Div> built;
    built.reserve(CARDS);
    // Results come in card_name's order, one element per card, and a folded card still yields its
    // header.
    for (size_t index = 0; index < CARDS; ++index)
        built.push_back(card(cards, index, now, access, window));
    return built;
}

} // namespace rarar::telemetry
