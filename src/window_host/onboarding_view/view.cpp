// What a tour layer draws: the dimmed window with its spotlight and mouse blockers, the step's card beside
// the spotlight, or the announcement under the help button.
#include "shell/keys.hpp"
#include "ui/activity.hpp"
#include "ui/glass.hpp"
#include "window_host/onboarding/anchors.hpp"
#include "window_host/onboarding_view/layer.hpp"
#include "window_host/onboarding_view/tour_anchor.hpp"

#include "gui/element/anchored.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/paint/primitives.hpp"
#include "gui/platform/window.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace palette = gui::kit::palette;

namespace onboarding::layer {

using gui::px;
using gui::rgb;
using gui::rgba;

namespace {

using Cx = gui::Context<TourLayer>;

constexpr uint32_t DIM = palette::tint(palette::BLACK, 0x99);
constexpr uint32_t HALO = palette::tint(palette::ACCENT, 0x30);
constexpr uint32_t OUTLINE = palette::tint(palette::ACCENT, 0xd8);
constexpr uint32_t ANNOUNCEMENT_BORDER = palette::tint(palette::ACCENT, 0x88);
constexpr uint32_t OTHER_DOT = palette::tint(palette::TEXT_MUTED, 0x99);

constexpr float EDGE = 12;
constexpr float GAP = 14;
constexpr float BOTTOM_LIFT = 24;
// How far below its final place the card starts; it rises as it fades in.
constexpr float SLIDE = 8;
constexpr float ANNOUNCEMENT_WIDTH = 236;
// Length of the announcement's fade, used both at its start and at its end.
constexpr float FADE_SECONDS = 0.3f;

// Counts UTF-8 code points by leaving out continuation bytes, which have the form 10xxxxxx. An "é"
// stored in two bytes counts as one, so accented text does not inflate the line estimate.
size_t characters(std::string_view text)
{
    return size_t(
        std::count_if(text.begin(), text.end(), [](char c) { return (uint8_t(c) & 0xc0) != 0x80; }));
}

/// The four dimmed bands around the opening, its halo and its outline; the whole window without one.
void paint_spotlight(gui::Bounds bounds, std::optional<Rect> spot, gui::Window& window)
{
    const float bx = bounds.origin.x, by = bounds.origin.y, bw = bounds.size.width, bh = bounds.size.height;
    if (!spot) {
        window.paint_quad(gui::fill(bounds, rgba(DIM)));
        return;
    }
    const float sx = spot->x, sy = spot->y, sw = spot->width, sh = spot->height;
    auto band = [&](float x, float y, float w, float h) {
        // A spotlight that reaches past a window edge gives a band a negative size, which is cut
        // to zero and not painted.
        w = std::max(w, 0.0f);
        h = std::max(h, 0.0f);
        if (w > 0 && h > 0)
            window.paint_quad(gui::fill(gui::Bounds { { x, y }, { w, h } }, rgba(DIM)));
    };
    // The upper and lower bands take the full width and the side bands only the spotlight's
    // height, so the translucent bands do not overlap and darken twice. In an 800 by 600 window
    // with a 200 by 40 spotlight at (100, 50), they measure 800x50, 800x510, 100x40 and 500x40.
    band(bx, by, bw, sy - by);
    band(bx, sy + sh, bw, by + bh - sy - sh);
    band(bx, sy, sx - bx, sh);
    band(sx + sw, sy, bx + bw - sx - sw, sh);
    // The halo's box starts 3 pixels outside the spotlight on each side, and its radius of 11 is
    // the outline's 8 plus those 3, which keeps the two curves parallel.
    window.paint_quad(gui::outline(
        gui::Bounds { { sx - 3, sy - 3 }, { std::max(sw + 6, 0.0f), std::max(sh + 6, 0.0f) } }, rgba(HALO), 3)
                          .corners({ 11, 11, 11, 11 }));
    window.paint_quad(gui::outline(
        gui::Bounds { { sx, sy }, { std::max(sw, 0.0f), std::max(sh, 0.0f) } }, rgba(OUTLINE), 1.5f)
                          .corners({ 8, 8, 8, 8 }));
}

} // namespace

// Assumes 40 characters to a body line and 30 to a title line, rounded up, with at least one line
// each. A body of 85 characters and a title of 12 give 3 * 19 + 1 * 20 + 110 = 187. The 19 matches
// the line height set on the card's body text.
float estimated_card_height(std::string_view title, std::string_view shown_body)
{
    const auto lines = [](size_t count, size_t per_line) {
        return std::max<size_t>(1, (count + per_line - 1) / per_line);
    };
    return float(19 * lines(characters(shown_body), 40) + 20 * lines(characters(title), 30) + 110);
}

// Tries the sides in a fixed order and takes the first one where the card fits with its gap and
// edge margin. Above and below, only x is clamped; to the right and left, only y is, since the fit
// test has already settled the other axis.
gui::Point place_card(std::optional<Rect> spot, float width, float height, float vw, float vh)
{
    // The inner maximum keeps the upper limit from falling below the lower one, which `std::clamp`
    // requires. With a viewport 320 wide and a card of 312 the limit would be -4; it becomes 12,
    // and the card runs over the far edge instead.
    const auto clamp_x = [&](float x) { return std::clamp(x, EDGE, std::max(vw - width - EDGE, EDGE)); };
    const auto clamp_y = [&](float y) { return std::clamp(y, EDGE, std::max(vh - height - EDGE, EDGE)); };
    if (!spot)
        return { clamp_x((vw - width) / 2), clamp_y((vh - height) / 2) };
    const float sx = spot->x, sy = spot->y, sw = spot->width, sh = spot->height;
    // With a spotlight at y 50 and height 40, a card of 187 needs 50 + 40 + 14 + 187 + 12 = 303
    // pixels. It fits a viewport 600 high and is placed at y 104.
    if (sy + sh + GAP + height + EDGE <= vh)
        return { clamp_x(sx + sw / 2 - width / 2), sy + sh + GAP };
    if (sy - GAP - height >= EDGE)
        return { clamp_x(sx + sw / 2 - width / 2), sy - GAP - height };
    if (sx + sw + GAP + width + EDGE <= vw)
        return { sx + sw + GAP, clamp_y(sy + sh / 2 - height / 2) };
    if (sx - GAP - width >= EDGE)
        return { sx - GAP - width, clamp_y(sy + sh / 2 - height / 2) };
    // No side has room, for example around a control that nearly fills the window, so the card may
    // cover part of the spotlight here.
    return { clamp_x((vw - width) / 2), clamp_y(vh - height - BOTTOM_LIFT) };
}

// Negative sizes are cut to zero, so callers can pass bands of a spotlight that lies partly
// outside the window. Left presses are also stopped from propagating to other handlers.
gui::Div blocker(Rect rect, gui::ElementId id)
{
    return gui::div()
        .id(std::move(id))
        .absolute()
        .left(px(rect.x))
        .top(px(rect.y))
        .w(px(std::max(rect.width, 0.0f)))
        .h(px(std::max(rect.height, 0.0f)))
        .occlude()
        .on_mouse_down(gui::MouseButton::Left,
            [](const gui::MouseDownEvent&, gui::Window&, gui::App& app) { app.stop_propagation(); });
}

// `tooltip` serves as the accessible label too, since the button shows nothing but an icon.
gui::Div icon_button(gui::ElementId id, gui::SharedString icon, gui::SharedString tooltip)
{
    return gui::div()
        .id(std::move(id))
        .role(gui::Role::Button)
        .aria_label(tooltip)
        .flex_none()
        .size(px(26))
        .flex()
        .items_center()
        .justify_center()
        .rounded(px(6))
        .cursor_pointer()
        .hover([](gui::Style& s) { s.bg(rgba(palette::HAIRLINE)); })
        .tooltip(gui::kit::tooltip(tooltip))
        .child(ui::activity::compact_icon_sized(std::move(icon), palette::TEXT_SECONDARY, 14));
}

// The click handler holds the layer weakly, so the button does not keep it alive, and a click
// after the layer is gone does nothing.
gui::Div help_button(const gui::Entity<TourLayer>& layer)
{
    gui::Div button
        = gui::div()
              .id("tour-help")
              .role(gui::Role::Button)
              .aria_label("Show the tour")
              .flex_none()
              .size(px(26))
              .flex()
              .items_center()
              .justify_center()
              .rounded(px(6))
              .cursor_pointer()
              .hover([](gui::Style& s) { s.bg(rgba(palette::HAIRLINE)); })
              .tooltip(gui::kit::tooltip("Show the tour"))
              .on_click([weak = layer.downgrade()](const gui::ClickEvent&, gui::Window&, gui::App& app) {
                  (void)weak.update(app, [](TourLayer& self, Cx& cx) { self.show(cx); });
              })
              .child(ui::activity::compact_icon_sized("activity/tour-help.svg", palette::TEXT_SECONDARY, 15));
    // The recorded bounds are what `announcement_notice` looks up; without this anchor the notice
    // would not be drawn.
    return anchors::tour_anchor(std::move(button), "tour.help");
}

// Needs a run on screen. A measured height is used only if it was taken at the current position,
// because another step's text may wrap differently; until the probe has run for this step, the
// estimate stands in.
float TourLayer::card_height() const
{
    const tour::Step& step = m_run->current();
    if (*m_card_height && (*m_card_height)->first == m_run->pos)
        return (*m_card_height)->second;
    // The body goes through `keys::label` as it does in `card`, so the estimate counts the text
    // that is really shown.
    return estimated_card_height(
        step.title, keys::label(platform::SharedString(std::string(step.body))).str());
}

gui::AnyElement TourLayer::render(gui::Window& window, Cx& cx)
{
    // Must come before the checks below: it can pass over a step, end the run or begin the next
    // one, and `overlay` relies on a run being present.
    resolve_anchor(window, cx);
    if (m_run)
        return overlay(window, cx);
    if (m_announcement)
        return announcement_notice(window);
    return gui::AnyElement(gui::div());
}

gui::AnyElement TourLayer::overlay(gui::Window& window, Cx& cx)
{
    const gui::Size viewport = window.viewport_size();
    const float vw = viewport.width, vh = viewport.height;
    gui::Div layer = gui::div().id("tour-layer").relative().w(px(vw)).h(px(vh));
    // The spotlight is captured by value because the paint callback runs later than this function.
    layer.child(gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
        [spot = m_spot](
            gui::Bounds bounds, int&, gui::Window& w, gui::App&) { paint_spotlight(bounds, spot, w); })
                    .absolute()
                    .inset_0());
    // The blockers surround the opening without covering it, so the highlighted control can still
    // be used with the mouse. They follow the gliding `m_spot`, not the target, and so match what
    // is painted.
    if (m_spot) {
        const float sx = m_spot->x, sy = m_spot->y, sw = m_spot->width, sh = m_spot->height;
        layer.child(blocker({ 0, 0, vw, std::max(sy, 0.0f) }, "tour-block-top"));
        layer.child(blocker({ 0, sy + sh, vw, std::max(vh - sy - sh, 0.0f) }, "tour-block-bottom"));
        layer.child(blocker({ 0, sy, std::max(sx, 0.0f), sh }, "tour-block-left"));
        layer.child(blocker({ sx + sw, sy, std::max(vw - sx - sw, 0.0f), sh }, "tour-block-right"));
    } else {
        layer.child(blocker({ 0, 0, vw, vh }, "tour-block-all"));
    }
    // Placement also uses the gliding spotlight, so the card travels with it, and it can change
    // sides on the way when the room runs out.
    const gui::Point corner = place_card(m_spot, CARD_WIDTH, card_height(), vw, vh);
    // Cubic ease-out: halfway through the entrance, `m_appear` 0.5 gives 1 - 0.125 = 0.875, so the
    // card is nearly opaque and only 1 pixel below its place. With reduced motion there is no
    // slide.
    const float eased = m_reduced_motion ? m_appear : 1.0f - std::pow(1.0f - m_appear, 3.0f);
    const float slide = m_reduced_motion ? 0.0f : (1.0f - eased) * SLIDE;
    // The measuring callback captures the shared cell and the position rather than the layer.
    // Storing the position with the height lets `card_height` reject a measurement that belongs to
    // another step.
    layer.child(gui::div()
                    .absolute()
                    .left(px(corner.x))
                    .top(px(corner.y + slide))
                    .opacity(eased)
                    .child(card(cx))
                    .child(gui::measure_layer(
                        [cell = m_card_height, pos = m_run->pos](gui::Bounds b, gui::Window&, gui::App&) {
                            *cell = std::pair { pos, b.size.height };
                        })));
    // Deferred drawing and a position fixed to the window's origin put the overlay above the
    // content, wherever the layer sits in the element tree.
    return gui::AnyElement(gui::deferred(gui::AnyElement(gui::anchored()
                                                             .position_mode(gui::AnchoredPositionMode::Window)
                                                             .position({ 0, 0 })
                                                             .child(gui::AnyElement(std::move(layer)))))
                               .priority(OVERLAY_PRIORITY));
}

// Needs a run on screen with at least one step, which `begin` ensures. Button clicks go back to
// the layer through listeners, and the card is built anew at each render, so it keeps no state of
// its own.
gui::Div TourLayer::card(Cx& cx)
{
    const tour::Run& run = *m_run;
    const tour::Step& step = run.current();
    const size_t count = run.steps.size();
    // In a run of one step, the first card is also the last: it has no back button and shows
    // "Done".
    const bool last = run.pos + 1 >= count;
    std::string title(step.title);
    // Only the opening card of a run limited to new steps carries the prefix; the dialog's
    // accessible label gets it too.
    if (run.whats_new && run.pos == 0)
        title = "What's new \u00b7 " + title;

    gui::Div dots = gui::div().flex().flex_row().items_center().gap(px(4));
    // One dot for each step of the filtered run, not of the whole tour, which agrees with the
    // counter below.
    for (size_t i = 0; i < count; ++i)
        dots.child(gui::div()
                       .h(px(6))
                       .w(px(i == run.pos ? 16 : 6))
                       .rounded_full()
                       .bg(i == run.pos ? rgb(palette::ACCENT) : rgba(OTHER_DOT)));

    gui::Div buttons = gui::div().flex().flex_row().items_center().gap(px(6));
    if (run.pos > 0)
        buttons.child(icon_button("tour-back", "activity/plan-arrow-left.svg", "Back (\u2190)")
                          .on_click(cx.listener([](TourLayer& self, const gui::ClickEvent&, gui::Window&,
                                                    Cx& lcx) { self.back(lcx); })));
    // "Done" and "Next" are the same button: both call `next`, which finishes the run at the last
    // position.
    gui::Div next = gui::div()
                        .id("tour-next")
                        .role(gui::Role::Button)
                        .aria_label(last ? "Done" : "Next")
                        .h(px(28))
                        .pl(px(12))
                        .pr(px(12))
                        .flex()
                        .flex_row()
                        .items_center()
                        .gap(px(6))
                        .rounded(px(7))
                        .cursor_pointer()
                        .bg(rgb(palette::ACCENT))
                        .hover([](gui::Style& s) { s.bg(rgb(palette::ACCENT_BRIGHT)); })
                        .text_size(px(12))
                        .text_color(rgb(palette::BACKGROUND))
                        .child(last ? "Done" : "Next")
                        .on_click(cx.listener([](TourLayer& self, const gui::ClickEvent&, gui::Window&,
                                                  Cx& lcx) { self.next(lcx); }));
    if (!last)
        next.child(ui::activity::compact_icon_sized("activity/tour-next.svg", palette::BACKGROUND, 13));
    buttons.child(std::move(next));

    // The card blocks the pointer itself, because it can lie over the spotlight's opening, where
    // there is no blocker.
    gui::Div card = gui::div()
                        .id("tour-card")
                        .role(gui::Role::Dialog)
                        .aria_label(gui::SharedString(title))
                        .w(px(CARD_WIDTH))
                        .flex()
                        .flex_col()
                        .gap(px(8))
                        .p(px(14))
                        .rounded(px(12))
                        .bg(rgb(palette::SURFACE))
                        .border_1()
                        .border_color(rgb(palette::BORDER))
                        .shadow_lg()
                        .occlude();
    card = ui::glass::frosted(std::move(card), ui::glass::FrostSpec { { 12, 12, 12, 12 }, palette::WASH, 1 });
    // The same conversion as in `card_height`; changing one without the other would make the first
    // placement's estimate drift from the shown text.
    const std::string body = keys::label(platform::SharedString(std::string(step.body))).str();
    return card
        .child(gui::div()
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(px(8))
                   .child(gui::div()
                              .flex_none()
                              .size(px(26))
                              .flex()
                              .items_center()
                              .justify_center()
                              .rounded(px(7))
                              .bg(rgba(palette::ACCENT_ACTIVE_FILL))
                              .child(ui::activity::compact_icon_sized(
                                  gui::SharedString(std::string(step.icon)), palette::ACCENT, 15)))
                   .child(gui::div()
                              .id("tour-counter")
                              .flex_1()
                              .text_xs()
                              .text_color(rgb(palette::TEXT_MUTED))
                              .child(std::to_string(run.pos + 1) + " of " + std::to_string(count)))
                   .child(icon_button("tour-skip", "activity/chat-close.svg", "Skip the tour (Esc)")
                              .on_click(cx.listener([](TourLayer& self, const gui::ClickEvent&, gui::Window&,
                                                        Cx& lcx) { self.skip(lcx); }))))
        .child(gui::div().id("tour-title").text_size(px(15)).text_color(rgb(palette::TEXT)).child(title))
        .child(gui::div()
                   .id("tour-body")
                   .text_size(px(13))
                   .line_height(px(19))
                   .text_color(rgb(palette::TEXT_SECONDARY))
                   .child(body))
        .child(gui::div()
                   .mt(px(4))
                   .flex()
                   .flex_row()
                   .items_center()
                   .justify_between()
                   .child(std::move(dots))
                   .child(std::move(buttons)));
}

// Needs `m_announcement` to be set, which `render` checks. The notice takes no clicks of its own
// and goes away when `tick` has counted the time down.
gui::AnyElement TourLayer::announcement_notice(gui::Window& window)
{
    if (!m_window)
        return gui::AnyElement(gui::div());
    auto help = anchors::get(m_window->value, "tour.help");
    // With no recorded help button there is nowhere to put the notice. Its time still runs down in
    // `tick`, so it may pass unseen.
    if (!help)
        return gui::AnyElement(gui::div());
    const float vw = window.viewport_size().width;
    const float left = *m_announcement;
    const float elapsed = ANNOUNCEMENT_SECONDS - left;
    // Aligns the notice's right edge with the button's, then keeps it inside the window. A button
    // at x 700 with width 26 gives 726 - 236 = 490, within the limits of 12 and 552 in a window
    // 800 wide.
    const float x = std::clamp(float(help->x + help->width) - ANNOUNCEMENT_WIDTH, EDGE,
        std::max(vw - ANNOUNCEMENT_WIDTH - EDGE, EDGE));
    const float y = float(help->y + help->height) + 8;
    // The smaller of the time shown and the time left drives both fades: 0.15 seconds after the
    // start and 0.15 seconds before the end, the opacity is 0.5. In between it is capped at 1.
    const float opacity = std::clamp(std::min(elapsed, left) / FADE_SECONDS, 0.0f, 1.0f);
    gui::Div notice = gui::div()
                          .id("tour-announcement")
                          .role(gui::Role::Status)
                          .w(px(ANNOUNCEMENT_WIDTH))
                          .pl(px(12))
                          .pr(px(12))
                          .pt(px(8))
                          .pb(px(8))
                          .rounded(px(9))
                          .bg(rgb(palette::SURFACE))
                          .border_1()
                          .border_color(rgba(ANNOUNCEMENT_BORDER))
                          .shadow_lg()
                          .text_size(px(12))
                          .text_color(rgb(palette::TEXT))
                          .opacity(opacity)
                          .child("New: guided tours. Press ? in any window to see one.");
    // Can share the overlay's priority, since `render` returns either a running tour or the
    // notice, not both.
    return gui::AnyElement(gui::deferred(gui::AnyElement(gui::anchored()
                                                             .position_mode(gui::AnchoredPositionMode::Window)
                                                             .position({ x, y })
                                                             .child(gui::AnyElement(std::move(notice)))))
                               .priority(OVERLAY_PRIORITY));
}

} // namespace onboarding::layer
