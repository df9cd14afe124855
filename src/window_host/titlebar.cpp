/*
 * Builds the element trees of a window's title bar, its small text buttons and its sideways
 * scrolling rows. Nothing is kept here between frames: a button's colours come from the flash
 * value stored under its id, and a row's thumb and arrows from its scroll handle. The arrows and
 * presses change that outside state and ask the window to redraw, and the next build shows the
 * result. A row reads its handle before the frame is laid out, so a probe compares again
 * afterwards and asks for another frame if the numbers moved.
 */
#include "window_host/titlebar.hpp"

#include "chrome/titlebar.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"
#include "ui/components.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"

#include <algorithm>
#include <string>

namespace palette = gui::kit::palette;

namespace window_host {

using gui::px;
using gui::rgb;

namespace {

/// The share of a row's width that one press of its back or more button scrolls.
constexpr float SCROLL_STEP = 0.7f;

/// What the row's handle says: the offset as the row moves its content (0, or negative when scrolled),
/// the largest distance and the visible width.
struct RowScroll {
    float offset, max, width;
};
// The handle counts scrolling as a positive distance while the row's offset is negative, so a
// handle at 120 reads as -120 here. Code that writes a new offset has to turn the sign back.
RowScroll row_scroll(const gui::ScrollHandle& scroll)
{
    return { -scroll.offset().x, scroll.max_offset().x, scroll.bounds().size.width };
}

// `back` picks three things together: the arrow, the edge the button is pinned to and the
// direction of its step. The button lies over the row's content, so it has its own background and
// occludes what is under it.
gui::Div scroll_button(std::string id, bool back, gui::ScrollHandle scroll)
{
    gui::Div button = gui::div()
                          .id(std::move(id))
                          .absolute()
                          .top(px(0))
                          .bottom(px(0))
                          .w(px(24))
                          .flex()
                          .items_center()
                          .justify_center()
                          .border_color(rgb(palette::RULE))
                          .bg(rgb(palette::STAGE))
                          .text_sm()
                          .text_color(rgb(palette::TEXT_SECONDARY))
                          .cursor_pointer()
                          .occlude()
                          .child(back ? "‹" : "›");
    // The border goes on the inner side, between the button and the content it covers.
    if (back)
        button.left(px(0)).border_r(px(1));
    else
        button.right(px(0)).border_l(px(1));
    // The handler runs after this function has returned, so it owns its handle instead of
    // referring to the parameter.
    return std::move(button.on_mouse_up(gui::MouseButton::Left,
        [back, scroll = std::move(scroll)](
            const gui::MouseUpEvent&, gui::Window& window, gui::App& app) mutable {
            // The position is read at the click, not when the button was built, so scrolling in
            // between is taken into account.
            RowScroll now = row_scroll(scroll);
            float step = SCROLL_STEP * now.width;
            // With a width of 400 and a largest distance of 500, a step is 280. From -300, back
            // gives -20 and more gives -580, which the clamp holds at -500.
            float next = std::clamp(back ? now.offset + step : now.offset - step, -now.max, 0.0f);
            // The sign returns to the handle's own, and the vertical offset is passed through
            // unchanged.
            scroll.set_offset({ -next, scroll.offset().y });
            app.stop_propagation();
            window.refresh();
        }));
}

} // namespace

// The bar has a left part that takes the free width, then the fixed-width extra and help, then the
// caption buttons. The optional elements are moved into the tree, so the caller supplies new ones
// for each build.
gui::Div titlebar(gui::SharedString title, std::optional<gui::SharedString> badge,
    std::optional<gui::SharedString> detail, std::optional<gui::AnyElement> extra,
    std::optional<gui::AnyElement> help, bool maximized)
{
    // `min_w_0` lets this part become narrower than its text. Without it a long detail could push
    // the controls on the right out of the bar.
    gui::Div left
        = gui::div()
              .flex_1()
              .min_w_0()
              .h_full()
              .flex()
              .flex_row()
              .items_center()
              .gap(px(10))
              .pl(px(12))
              .pr(px(12))
              .window_control_area(gui::WindowControlArea::Drag)
              .child(
                  gui::div().flex_none().text_sm().text_color(rgb(palette::ACCENT)).child(std::move(title)));
    if (badge)
        left.child(gui::div()
                       .id("title-bar-version")
                       .flex_none()
                       .text_xs()
                       .text_color(rgb(palette::TEXT_SECONDARY))
                       .child(std::move(*badge)));
    // The detail is the one child here that may shrink; title and badge are `flex_none`, so in a
    // narrow window the detail is truncated first.
    if (detail)
        left.child(gui::div()
                       .flex_1()
                       .min_w_0()
                       .truncate()
                       .text_xs()
                       .text_color(rgb(palette::TEXT_MUTED))
                       .child(std::move(*detail)));

    gui::Div bar = gui::div()
                       .id("live-diff-title-bar")
                       .w_full()
                       .h(px(34))
                       .flex_none()
                       .flex()
                       .flex_row()
                       .items_center()
                       .justify_between()
                       .bg(rgb(palette::STAGE))
                       .border_b(px(1))
                       .border_color(rgb(palette::RULE));
    bar = ui::glass::see_through_clear(std::move(bar));
    // Just the left part goes through `title_drag`. Extra and help are added to the bar itself,
    // outside the drag area.
    bar.child(ui::chrome::title_drag(std::move(left)));
    if (extra)
        bar.child(gui::div().flex_none().pr(px(8)).child(std::move(*extra)));
    if (help)
        bar.child(gui::div().flex_none().pr(px(6)).child(std::move(*help)));
    return std::move(bar.child(ui::chrome::caption_controls(maximized)));
}

// The flash is read anew on each build and blended into the border and fill, so the button needs
// no state of its own.
gui::Div control_button(std::string_view id, gui::SharedString label, bool active)
{
    // The clamp keeps the mix factors in range. The same value decides below whether another
    // animation frame is requested, so a button whose flash has reached 0 stops asking for frames.
    float flash = std::clamp(ui::motion::flash(id), 0.0f, 1.0f);
    uint32_t border = ui::components::mix_toward(
        active ? palette::ACCENT : palette::BORDER, palette::ACCENT_BRIGHT, flash);
    // The fill takes at most 45% of the accent, while the border goes all the way to the bright
    // accent. A flash of 0.5 mixes 0.225 into the fill and 0.5 into the border.
    uint32_t fill = ui::components::mix_toward(
        active ? palette::SURFACE : palette::STAGE, palette::ACCENT, std::clamp(0.45f * flash, 0.0f, 1.0f));
    gui::Div button
        = gui::div()
              .id(std::string(id))
              .role(gui::Role::Button)
              .h(px(28))
              .flex_none()
              .p_x(px(8))
              .flex()
              .flex_row()
              .items_center()
              .border_1()
              .rounded(px(2))
              .text_xs()
              .cursor_pointer()
              .text_color(rgb(active ? palette::ACCENT_BRIGHT : palette::TEXT_SECONDARY))
              .border_color(rgb(border))
              .bg(rgb(fill))
              .hover(
                  [](gui::Style& s) { s.bg(rgb(palette::RAISED)).border_color(rgb(palette::ACCENT_BRIGHT)); })
              .active([](gui::Style& s) { s.bg(rgb(palette::SURFACE)).border_color(rgb(palette::ACCENT)); })
              .on_mouse_down(gui::MouseButton::Left,
                  [id](const gui::MouseDownEvent&, gui::Window& window, gui::App&) {
                      // The press is recorded first, then the redraw is requested, so that the
                      // next build finds a flash under this id.
                      ui::motion::press(id);
                      window.refresh();
                  })
              .child(std::move(label));
    // The flash fades over the frames that follow the press.
    if (flash > 0)
        button.child(gui::measure_layer(
            [](gui::Bounds, gui::Window& window, gui::App&) { window.request_animation_frame(); }));
    return button;
}

// The wrapper is the positioned parent for the thumb line and the arrows, which therefore stay in
// place while the content scrolls inside the inner row.
gui::Div scrolling_row(std::string_view id, const gui::ScrollHandle& scroll, gui::AnyElement content)
{
    RowScroll now = row_scroll(scroll);
    // Half a pixel of tolerance keeps rounding in the layout from showing arrows on a row that
    // fits.
    bool overflows = now.max > 0.5f;
    bool can_go_back = overflows && now.offset < -0.5f;
    // With a largest distance of 200, the more button shows while the offset is above -199.5 and
    // disappears at the end of the row.
    bool can_go_further = overflows && now.offset > 0.5f - now.max;

    gui::Div wrapper = gui::div().relative().flex_1().min_w_0().h_full();
    wrapper.child(gui::div()
                      .id(std::string(id))
                      .w_full()
                      .h_full()
                      .flex()
                      .flex_row()
                      .items_center()
                      .overflow_x_scroll()
                      .track_scroll(scroll)
                      .child(std::move(content)));
    // The overflow test also keeps the division by `max` below away from zero.
    if (overflows && now.width > 0) {
        // The thumb's share of the track is the visible share of the content. A width of 300 with
        // 100 hidden gives 300 * 300 / 400 = 225; at offset -50 the position is 0.5, so the thumb
        // starts at 0.5 * 75 = 37.5.
        float thumb = now.width * now.width / (now.max + now.width);
        float position = std::clamp(-now.offset / now.max, 0.0f, 1.0f);
        wrapper.child(gui::div()
                          .absolute()
                          .left(px(0))
                          .right(px(0))
                          .bottom(px(1))
                          .h(px(2))
                          .bg(rgb(palette::RULE))
                          .child(gui::div()
                                     .absolute()
                                     .top(px(0))
                                     .h_full()
                                     .w(px(thumb))
                                     .left(px(position * (now.width - thumb)))
                                     .rounded(px(1))
                                     .bg(rgb(palette::TEXT_MUTED))));
    }
    // The suffixes give the two buttons ids that differ from each other and from the row's.
    if (can_go_back)
        wrapper.child(scroll_button(std::string(id) + "-back", true, scroll));
    if (can_go_further)
        wrapper.child(scroll_button(std::string(id) + "-more", false, scroll));
    // The thumb and the arrows follow the row's last layout: when this frame's layout moved it, one frame
    // more shows them where they now are.
    wrapper.child(gui::measure_layer([scroll, now](gui::Bounds, gui::Window& window, gui::App&) {
        // The comparison is with the values this build was drawn from. Once they agree no redraw
        // is requested, so a row at rest does not keep the window drawing.
        RowScroll laid = row_scroll(scroll);
        if (laid.offset != now.offset || laid.max != now.max || laid.width != now.width)
            window.refresh();
    }));
    return wrapper;
}

} // namespace window_host
