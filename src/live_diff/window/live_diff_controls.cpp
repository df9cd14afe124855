// The control bar under the title bar: the session picker, playback, speed, shape, what the window
// shows and the links, with the status chip at its right end; and the rows of its two popups.
#include "live_diff/window/live_diff_window.hpp"

#include "gui/element/anchored.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"
#include "ui/glass.hpp"
#include "window_host/onboarding_view/tour_anchor.hpp"
#include "window_host/titlebar.hpp"

#include <chrono>

namespace palette = gui::kit::palette;

namespace live_diff::window {

using gui::px;
using gui::rgb;
using Cx = LiveDiffWindow::Cx;

namespace {

using Action = void (*)(LiveDiffWindow&, gui::Window&, Cx&);

/// A control that acts when the left button is released over it.
gui::Div acting(gui::Div button, Cx& cx, Action action)
{
    // The view is redrawn after the action, so the actions passed in need not ask for it. Acting
    // on release also lets a popup's outside-press handler run first, which the reopen guards of
    // the session and speed buttons count on.
    return std::move(button.on_mouse_up(gui::MouseButton::Left,
        cx.listener([action](LiveDiffWindow& self, const gui::MouseUpEvent&, gui::Window& window, Cx& vcx) {
            if (!self.is_open_window(window))
                return;
            action(self, window, vcx);
            vcx.notify();
        })));
}

// The shared frame of both popups. It blocks the mouse for what lies beneath, so a click on a row
// does not also reach the code behind it. Corners are rounder when the glass look is on, to suit
// the see-through surface.
gui::Div popup_panel(gui::ElementId id, float width)
{
    bool see_through = ui::glass::see_through();
    return std::move(gui::div()
                         .id(std::move(id))
                         .w(px(width))
                         .flex()
                         .flex_col()
                         .gap(px(2))
                         .p(px(6))
                         .bg(rgb(palette::SURFACE))
                         .border_1()
                         .border_color(rgb(palette::BORDER))
                         .rounded(px(see_through ? 10 : 2))
                         .shadow_lg()
                         .occlude());
}

// Hangs a popup 32 px below the top left corner of its button. The relative wrapper gives the
// local position its origin. Drawing is deferred so that the popup lies over content painted
// later, and it is shifted where needed to stay 8 px inside the window.
gui::AnyElement under_button(gui::Div button, gui::Div popup)
{
    return gui::div()
        .relative()
        .flex_none()
        .child(std::move(button))
        .child(gui::deferred(gui::AnyElement(gui::anchored()
                                                 .position_mode(gui::AnchoredPositionMode::Local)
                                                 .anchor(gui::Corner::TopLeft)
                                                 .position({ 0, 32 })
                                                 .snap_to_window_with_margin(px(8))
                                                 .child(std::move(popup))))
                   .priority(2));
}

} // namespace

// One row of either popup: a label that shortens with an ellipsis when space runs out, and a
// detail at the right that keeps its full width. The caller adds the click handler.
gui::Div control_row(gui::ElementId id, gui::SharedString label, gui::SharedString detail, bool active)
{
    // Zero stands for no visible border. An inactive row still has a 1 px border, transparent on
    // glass and otherwise in the panel's own colour, so rows keep their size when the active one
    // changes.
    uint32_t border = active ? palette::ACCENT : ui::glass::see_through() ? 0 : palette::SURFACE;
    return std::move(
        gui::div()
            .id(std::move(id))
            .w_full()
            .flex_none()
            .flex()
            .flex_row()
            .items_center()
            .gap(px(8))
            .p_x(px(10))
            .p_y(px(5))
            .rounded(px(2))
            .border_1()
            .border_color(border == 0 ? gui::TRANSPARENT_BLACK : rgb(border))
            .cursor_pointer()
            .text_xs()
            .hover([](gui::Style& s) { s.bg(rgb(palette::RAISED)); })
            .child(gui::div()
                       .flex_1()
                       .min_w_0()
                       .truncate()
                       .text_color(rgb(active ? palette::ACCENT_BRIGHT : palette::TEXT))
                       .child(std::move(label)))
            .child(gui::div().flex_none().text_color(rgb(palette::TEXT_MUTED)).child(std::move(detail))));
}

// Lists the sessions under a fixed first row that follows the latest one. The list scrolls inside
// the panel, and pressing anywhere outside closes it.
gui::AnyElement LiveDiffWindow::render_picker(float width, Cx& cx)
{
    // The panel is at most 320 px high with 6 px of padding above and below, which leaves 308 px
    // for the scrolling rows.
    gui::Div rows = gui::div()
                        .id("live-diff-picker-rows")
                        .flex()
                        .flex_col()
                        .gap(px(2))
                        .max_h(px(320 - 12))
                        .overflow_y_scroll();
    rows.child(control_row("live-diff-picker-latest",
        "FOLLOW LATEST — switch to whichever session Claude writes to", "", hub->follows_latest())
                   .on_mouse_up(gui::MouseButton::Left,
                       cx.listener([](LiveDiffWindow& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                           self.follow_latest(vcx);
                       })));
    // An empty list is shown as still loading; the follow row above stays usable meanwhile.
    if (sessions.empty()) {
        rows.child(gui::div()
                       .id("live-diff-picker-loading")
                       .p_x(px(10))
                       .p_y(px(6))
                       .text_xs()
                       .text_color(rgb(palette::TEXT_MUTED))
                       .child("Loading sessions…"));
    }
    // Read once, so that all ages in the list are measured from the same moment.
    auto now = runtime->wall_clock();
    for (size_t index = 0; index < sessions.size(); ++index) {
        const sessions::SessionSummary& session = sessions[index];
        // A session without a title shows the first 8 characters of its id: "0123456789ab" becomes
        // "01234567". A shorter id is shown whole.
        std::string label = session.project + " · "
            + (session.title ? *session.title : session.id.substr(0, std::min<size_t>(session.id.size(), 8)));
        int64_t age = std::chrono::duration_cast<std::chrono::seconds>(now - session.modified).count();
        // While the latest session is being followed, the top row alone is marked, even though the
        // followed session is also in this list.
        bool active = !hub->follows_latest() && following && following->path == session.path;
        // The index makes the element ids distinct. The handler keeps its own copy of the path
        // rather than the index, so a list that changes before the click cannot lead it to another
        // session.
        rows.child(control_row(gui::ElementId("live-diff-picker", index), gui::SharedString(label),
            gui::SharedString(age_label(age)), active)
                       .on_mouse_up(gui::MouseButton::Left,
                           cx.listener([path = session.path](LiveDiffWindow& self, const gui::MouseUpEvent&,
                                           gui::Window&, Cx& vcx) { self.follow_session(path, vcx); })));
    }
    gui::Div panel = popup_panel("live-diff-picker", width);
    panel.max_h(px(320))
        .on_mouse_down_out(
            cx.listener([](LiveDiffWindow& self, const gui::MouseDownEvent&, gui::Window&, Cx& vcx) {
                self.picker_open = false;
                // The time is what `press_session` checks: when the outside press was on the
                // session button itself, its release must not open the picker again.
                self.picker_closed_at = vcx.now();
                vcx.notify();
            }))
        .child(std::move(rows));
    return panel;
}

// Offers the speed steps with a tick at the current one. Closing by an outside press stamps its
// own time, which `press_speed` reads in the same way as the picker's.
gui::AnyElement LiveDiffWindow::render_speed_menu(Cx& cx)
{
    gui::Div panel = popup_panel("live-diff-speed-menu", 112);
    panel.on_mouse_down_out(
        cx.listener([](LiveDiffWindow& self, const gui::MouseDownEvent&, gui::Window&, Cx& vcx) {
            self.speed_menu_open = false;
            self.speed_menu_closed_at = vcx.now();
            vcx.notify();
        }));
    for (size_t index = 0; index < std::size(animator::SPEED_STEPS); ++index) {
        bool current = index == player.speed_index;
        panel.child(
            control_row(gui::ElementId("live-diff-speed", index), gui::SharedString(speed_label(index)),
                current ? gui::SharedString("✓") : gui::SharedString(), current)
                .on_mouse_up(gui::MouseButton::Left,
                    cx.listener(
                        [index](LiveDiffWindow& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                            // Also closes the menu, so the row needs no closing step of its own.
                            self.choose_speed(index);
                            vcx.notify();
                        })));
    }
    return panel;
}

// Builds the bar anew from the current state on each call: button labels and highlights are read
// from the player, the hub and the window's flags. The groups are wrapped in tour anchors, whose
// names let the tour point at them. `picker_width` matters only while the picker is open.
gui::AnyElement LiveDiffWindow::render_controls(gui::Window& host, Cx& cx, float picker_width)
{
    gui::Div controls = gui::div().flex().flex_row().items_center().gap(px(6)).p_x(px(10));
    // Buttons that the tour explains together sit in one group each.
    auto group = [](std::string_view id) {
        return gui::div()
            .id(gui::SharedString(std::string(id)))
            .flex()
            .flex_row()
            .items_center()
            .gap(px(6))
            .flex_none();
    };
    gui::Div session_group = group("live-diff-session-group");

    // The followed session's label is part of the button; before there is one, only the bare word
    // is shown.
    std::string session
        = following ? "SESSION: " + session_label(*following) + " ▾" : std::string("SESSION ▾");
    gui::Div session_button
        = acting(control_button("live-diff-session", gui::SharedString(session), picker_open), cx,
            [](LiveDiffWindow& self, gui::Window&, Cx& vcx) { self.press_session(vcx); });
    // The popup is an element only while its flag is set, so clearing the flag and redrawing is
    // all it takes to close it.
    if (picker_open)
        session_group.child(
            under_button(std::move(session_button), gui::div().child(render_picker(picker_width, cx))));
    else
        session_group.child(std::move(session_button));

    session_group.child(acting(control_button("live-diff-follow", "FOLLOW LATEST", hub->follows_latest()), cx,
        [](LiveDiffWindow& self, gui::Window&, Cx& vcx) { self.follow_latest(vcx); }));
    controls.child(onboarding::anchors::tour_anchor(std::move(session_group), "ide.session"));
    gui::Div links = group("live-diff-links");
    // The button exists only when the host supplied a brain link. Its `is_open` function may be
    // empty even then, so it is tested before the call.
    if (runtime->brain) {
        bool brain_open = runtime->brain->is_open && runtime->brain->is_open();
        links.child(acting(control_button("live-diff-brain", "BRAIN (B)", brain_open), cx,
            [](LiveDiffWindow& self, gui::Window& window, Cx& vcx) { self.show_brain(window, vcx); }));
    }
    // Any missing part of the link counts as closed. The button is shown regardless, and pressing
    // it without a git window gives a notice.
    bool git_open = runtime->git && runtime->git->is_open && runtime->git->is_open();
    links.child(acting(control_button("live-diff-git", "OPEN GIT (G)", git_open), cx,
        [](LiveDiffWindow& self, gui::Window& window, Cx& vcx) { self.show_git(window, vcx); }));
    controls.child(onboarding::anchors::tour_anchor(std::move(links), "ide.links"));
    gui::Div playback = group("live-diff-playback");
    // This label names the mode that is on now, whereas the play button further on names what a
    // press will do: it reads PLAY while paused.
    playback.child(
        acting(control_button("live-diff-mode",
                   player.replay ? gui::SharedString("MODE: REPLAY") : gui::SharedString("MODE: LIVE"),
                   player.replay),
            cx, [](LiveDiffWindow& self, gui::Window&, Cx&) { self.toggle_mode(); }));
    playback.child(acting(control_button("live-diff-back", "◀", false), cx,
        [](LiveDiffWindow& self, gui::Window&, Cx&) { self.step_back(); }));
    playback.child(
        acting(control_button("live-diff-play",
                   player.paused ? gui::SharedString("PLAY") : gui::SharedString("PAUSE"), player.paused),
            cx, [](LiveDiffWindow& self, gui::Window&, Cx&) { self.toggle_pause(); }));
    playback.child(acting(control_button("live-diff-forward", "▶", false), cx,
        [](LiveDiffWindow& self, gui::Window&, Cx&) { self.step_forward(); }));
    playback.child(acting(control_button("live-diff-restart", "RESTART", false), cx,
        [](LiveDiffWindow& self, gui::Window&, Cx&) { self.restart(); }));

    // Highlighted at any speed other than the default as well as while the menu is open, so a
    // changed speed stays noticeable after the menu closes.
    gui::Div speed_button
        = acting(control_button("live-diff-speed",
                     gui::SharedString("SPEED " + speed_label(player.speed_index) + " ▾"),
                     player.speed_index != animator::DEFAULT_SPEED_INDEX || speed_menu_open),
            cx, [](LiveDiffWindow& self, gui::Window&, Cx& vcx) { self.press_speed(vcx); });
    if (speed_menu_open)
        playback.child(under_button(std::move(speed_button), gui::div().child(render_speed_menu(cx))));
    else
        playback.child(std::move(speed_button));
    controls.child(onboarding::anchors::tour_anchor(std::move(playback), "ide.playback"));

    controls.child(acting(control_button("live-diff-landscape", "16:9", false), cx,
        [](LiveDiffWindow& self, gui::Window& window, Cx& vcx) { self.apply_preset(false, window, vcx); }));
    controls.child(acting(control_button("live-diff-portrait", "9:16", false), cx,
        [](LiveDiffWindow& self, gui::Window& window, Cx& vcx) { self.apply_preset(true, window, vcx); }));
    // Captions and files are plain flags flipped in place, with the redraw left to `acting`;
    // hiding notes goes through its own method because the player has to be rebuilt.
    controls.child(acting(control_button("live-diff-captions", "CAPTIONS", captions), cx,
        [](LiveDiffWindow& self, gui::Window&, Cx&) { self.captions = !self.captions; }));
    controls.child(acting(control_button("live-diff-files", "FILES", files), cx,
        [](LiveDiffWindow& self, gui::Window&, Cx&) { self.files = !self.files; }));
    controls.child(acting(control_button("live-diff-notes", "HIDE NOTES", hide_notes), cx,
        [](LiveDiffWindow& self, gui::Window&, Cx&) { self.toggle_notes(); }));
    controls.child(acting(control_button("live-diff-select", "SELECT (S)", select_mode), cx,
        [](LiveDiffWindow& self, gui::Window&, Cx&) { self.toggle_select(); }));
    // The host may offer no inspect button, in which case the bar simply goes without one.
    if (auto inspect = window_host::inspect_button("live-diff-inspect", host, cx))
        controls.child(acting(std::move(*inspect), cx,
            [](LiveDiffWindow& self, gui::Window& w, Cx& vcx) { self.toggle_inspector(w, vcx); }));
    controls.child(
        acting(control_button("live-diff-typing",
                   player.human ? gui::SharedString("TYPING: HUMAN") : gui::SharedString("TYPING: MACHINE"),
                   player.human),
            cx, [](LiveDiffWindow& self, gui::Window&, Cx&) { self.toggle_typing(); }));
    // Hiding the bar also takes its own button away; the H key flips the same flag and so brings
    // the bar back. The picker is closed so that it does not reappear open with the bar.
    controls.child(acting(control_button("live-diff-hide", "HIDE CONTROLS (H)", false), cx,
        [](LiveDiffWindow& self, gui::Window&, Cx&) {
            self.controls_hidden = true;
            self.picker_open = false;
        }));

    // Paused comes before the mode, so a paused replay reads PAUSED and its progress is not shown.
    // A running replay adds its speed and place: position 3 of 40 events ends in "3/40".
    std::string chip;
    uint32_t chip_colour = 0;
    if (player.paused) {
        chip = "❚❚ PAUSED";
        chip_colour = palette::WARNING;
    } else if (player.replay) {
        chip = "▶ REPLAY " + speed_label(player.speed_index) + " · " + std::to_string(player.position) + "/"
            + std::to_string(player.events.size());
        chip_colour = palette::ACCENT;
    } else {
        chip = "● LIVE";
        chip_colour = palette::ACTIVITY_ERROR;
    }
    // Only the controls scroll sideways when the window is too narrow for them. The chip sits
    // outside the scrolling row and does not shrink, so the state stays in view at the right end.
    // The scroll handle belongs to the window, which keeps the offset from one redraw to the next.
    return gui::div()
        .id("live-diff-control-bar")
        .w_full()
        .h(px(44))
        .flex_none()
        .flex()
        .flex_row()
        .items_center()
        .gap(px(6))
        .pl(px(10))
        .pr(px(10))
        .border_b(px(1))
        .border_color(rgb(palette::RULE))
        .child(scrolling_row("live-diff-controls", controls_scroll, std::move(controls)))
        .child(gui::div()
                   .id("live-diff-status")
                   .flex_none()
                   .h(px(28))
                   .flex()
                   .items_center()
                   .p_x(px(8))
                   .border_1()
                   .rounded(px(2))
                   .border_color(rgb(palette::BORDER))
                   .bg(rgb(palette::STAGE))
                   .text_xs()
                   .whitespace_nowrap()
                   .text_color(rgb(chip_colour))
                   .child(gui::SharedString(chip)));
}

} // namespace live_diff::window
