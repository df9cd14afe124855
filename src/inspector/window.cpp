/*
 * Draws the inspector's detached window and turns its clicks, keys and actions into calls on the
 * shared runtime. Each render reads the target, mode and copied text from the runtime and builds
 * the element tree afresh; the view itself keeps just its focus handle, whether the display menu
 * is open, and when a press outside closed that menu. The handlers that change the inspection
 * first ask is_current, so a window the runtime no longer names leaves it alone. Pinning and
 * choosing a display do not alter the window in place: they measure it and hand the geometry to
 * replace_detached_window.
 */
#include "inspector/window.hpp"

#include "inspector/actions.hpp"

#include "chrome/titlebar.hpp"
#include "gui/element/anchored.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/platform/window.hpp"
#include "inspector/lifecycle.hpp"
#include "inspector/target_text.hpp"
#include "shell/keys.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <compare>

namespace palette = gui::kit::palette;

namespace inspector {

using gui::px;
using gui::rgb;
using Cx = gui::Context<InspectorWindow>;

namespace {

/// "C++ ELEMENT INSPECTOR" with "PICKING" or "LOCKED", then "PINNED" or "FLOAT".
gui::Div inspector_titlebar(bool picking, bool pinned, bool maximized)
{
    return ui::chrome::tool_titlebar("inspector-title-bar", palette::CHROME, "C++ ELEMENT INSPECTOR",
        std::string(picking ? "PICKING" : "LOCKED") + " / " + (pinned ? "PINNED" : "FLOAT"), maximized);
}

constexpr uint32_t WINDOW_FILL = 0x151618;
constexpr uint32_t TEXT = 0xf0f1f2;
constexpr uint32_t MUTED = 0x9a9da4;
constexpr uint32_t FAINT = 0x5d6067;
constexpr uint32_t CARD = 0x1d1f22;
constexpr uint32_t RULE = 0x383b40;
// Marks what can be pressed: the border of enabled buttons, the hover fill of buttons and menu
// rows, and the outline of the menu.
constexpr uint32_t OLIVE = 0x8eab00;
/// A release on MOVE this soon after a press closed the menu does not open it again.
constexpr std::chrono::milliseconds REOPEN_GUARD { 400 };

gui::Div boxed()
{
    // The setters change the div in place, so the move takes the finished temporary into the
    // return value before it dies at the end of the statement.
    return std::move(gui::div().p(px(10)).bg(rgb(CARD)).border_1().border_color(rgb(RULE)).rounded(px(4)));
}

// Adapts a method that takes a window and a context to a mouse release, dropping the event. MOVE
// and the display rows write their own listeners, since one needs the reopen guard and the others
// a display id.
template <class M> auto on_release(Cx& cx, M method)
{
    return cx.listener([method](InspectorWindow& self, const gui::MouseUpEvent&, gui::Window& window,
                           Cx& vcx) { (self.*method)(window, vcx); });
}

// Lowercases the pressed key but not the name, so the name must be given in lowercase: "E" typed
// with shift matches "e". The size test comes first because std::equal reads as many characters of
// the name as the key has.
bool key_is(const gui::KeyDownEvent& event, std::string_view name)
{
    const std::string& key = event.keystroke.key;
    return key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
        // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes, hence the cast.
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

} // namespace

// Leaves every label empty, because the number in it depends on the order that
// sort_display_entries sets. With no primary display known, no entry is marked and each one is
// later labelled SECONDARY.
std::vector<InspectorDisplayEntry> display_menu_entries(
    std::span<const gui::DisplayInfo> displays, std::optional<gui::DisplayId> primary)
{
    std::vector<InspectorDisplayEntry> entries;
    for (const gui::DisplayInfo& display : displays)
        entries.push_back({ {}, display.id, display.visible_bounds, primary && display.id == *primary });
    return entries;
}

void sort_display_entries(std::vector<InspectorDisplayEntry>& entries)
{
    // std::strong_order gives floating-point coordinates a total order even for NaN, where a plain
    // < would break the ordering std::stable_sort requires. The id settles ties, so displays with
    // the same origin keep the same numbers whatever order they were listed in.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (auto order = std::strong_order(a.visible_bounds.origin.x, b.visible_bounds.origin.x); order != 0)
            return order < 0;
        if (auto order = std::strong_order(a.visible_bounds.origin.y, b.visible_bounds.origin.y); order != 0)
            return order < 0;
        return a.display_id.value < b.display_id.value;
    });
    // Numbers are given after the sort and follow the screen layout: with displays at x = 0 and x
    // = -1920, the one at -1920 becomes DISPLAY 1 even if the other is primary.
    for (size_t index = 0; index < entries.size(); ++index) {
        InspectorDisplayEntry& entry = entries[index];
        // The size is that of the visible bounds, rounded to whole units, so a height of 944.6
        // reads 945. The escapes are the UTF-8 bytes of the middle dot and the multiplication
        // sign.
        entry.label = "DISPLAY " + std::to_string(index + 1) + " \xc2\xb7 "
            + std::to_string(long(std::lround(entry.visible_bounds.size.width))) + "\xc3\x97"
            + std::to_string(long(std::lround(entry.visible_bounds.size.height))) + " \xc2\xb7 "
            + (entry.is_primary ? "PRIMARY" : "SECONDARY");
    }
}

// Picking wins over copied, so an earlier copy does not hide the instructions for a new pick. With
// the Main host the copied flag has no effect, and a finished pick reads "Selection locked".
std::string status_message(bool picking, InspectorHost host, bool copied)
{
    if (picking)
        return host == InspectorHost::Main
            ? "Move over a UI element or Brain object, then press Ctrl+C."
            : "Move over an element: click to select and copy, or press Ctrl+C.";
    if (host != InspectorHost::Main && copied)
        return "Copied to the clipboard. Pick again for another element.";
    return "Selection locked. Pick again or copy the current context.";
}

gui::Div inspector_button(std::string_view id, std::string label, bool disabled)
{
    gui::Div button = gui::div();
    button.id(std::string(id))
        .role(gui::Role::Button)
        .aria_label(gui::SharedString(label))
        .aria_disabled(disabled)
        .h(px(28))
        .p_x(px(8))
        .flex()
        .items_center()
        .justify_center()
        .border_1()
        .rounded(px(3))
        .text_xs()
        .bg(rgb(CARD));
    if (disabled)
        button.text_color(rgb(FAINT)).border_color(rgb(RULE)).opacity(0.55f).cursor_default();
    else
        button.text_color(rgb(TEXT)).border_color(rgb(OLIVE)).cursor_pointer().hover([](gui::Style& s) {
            s.bg(rgb(OLIVE)).text_color(rgb(TEXT));
        });
    // The label is moved here, after aria_label has made its own string from it; moving it earlier
    // would leave the accessible name without its text.
    button.child(gui::SharedString(std::move(label)));
    return button;
}

// Members are initialised in the order the class declares them, focus_handle before runtime, so
// the handle is read before runtime_in is moved from. Swapping the two declarations would
// dereference a moved-from handle. The runtime's focus must be set before the window is built.
InspectorWindow::InspectorWindow(RuntimeHandle runtime_in, gui::Window&, gui::Context<InspectorWindow>&)
    : focus_handle(*runtime_in->focus)
    , runtime(std::move(runtime_in))
{
}

// Becomes false as soon as the runtime names another window, which turns late events of a replaced
// window into no-ops in the methods that ask.
bool InspectorWindow::is_current(const gui::Window& window) const
{
    return runtime->detached_window == window.id();
}

gui::AnyElement InspectorWindow::render(gui::Window& window, Cx& cx)
{
    // While picking, the card follows the hovered target; afterwards it shows the locked one.
    // Either can be empty, which gives the placeholder text and the disabled look of the copy
    // button.
    std::optional<InspectTarget> target = runtime->picking ? runtime->hover : runtime->locked;
    std::string mode = runtime->mode;
    std::optional<std::string> last_copy = runtime->last_copy;
    bool picking = runtime->picking;
    InspectorHost host = runtime->host;
    bool pinned = runtime->host_pinned();
    // Compared with the clock at render time, so the button goes back from COPIED to COPY FOR AI
    // at the first render after the deadline, not at the deadline itself.
    bool copied = runtime->copied_until && cx.now() < *runtime->copied_until;

    // MOVE gets a wrapper so that the menu can be a sibling of the button and be placed relative
    // to it.
    gui::Div move_wrapper = gui::div();
    move_wrapper.relative().child(
        inspector_button("inspector-move", "MOVE", false)
            .on_mouse_up(gui::MouseButton::Left,
                cx.listener([](InspectorWindow& self, const gui::MouseUpEvent&, gui::Window& w, Cx& vcx) {
                    // A press on MOVE while the menu is open counts as a press outside the menu
                    // and closes it. If the release follows 100 ms later, move_action would toggle
                    // the menu straight back open, so it is dropped here. The MoveInspector action
                    // has no press before it and skips this test.
                    if (self.menu_closed_at && vcx.now() - *self.menu_closed_at < REOPEN_GUARD)
                        return;
                    self.move_action(w, vcx);
                })));
    if (move_menu_open)
        move_wrapper.child(display_menu(window, cx));

    gui::Div body = gui::div();
    // Zero basis and zero minimum height let the body shrink below the height of its content, so
    // long content scrolls here instead of pushing the footer out of the window.
    body.id("inspector-body")
        .flex_grow()
        .flex_shrink()
        .flex_basis(px(0))
        .min_h(px(0))
        .p_x(px(16))
        .overflow_y_scroll()
        .flex()
        .flex_col()
        .gap(px(10));
    if (target) {
        gui::Div card = boxed();
        card.id("inspector-target")
            .flex()
            .flex_col()
            .gap(px(6))
            .text_xs()
            .child(gui::div().text_color(rgb(palette::ACCENT)).child(gui::SharedString(card_title(*target))));
        for (std::string& line : card_lines(*target))
            card.child(gui::div().text_color(rgb(MUTED)).child(gui::SharedString(std::move(line))));
        body.child(std::move(card));
    } else {
        body.child(
            boxed()
                .id("inspector-empty")
                .text_xs()
                .text_color(rgb(MUTED))
                .child(gui::SharedString(std::string(
                    picking ? "No inspectable target under the pointer." : "No target is selected."))));
    }
    // Does not depend on the target or on picking, so the last copied text stays readable while
    // another element is being picked.
    if (last_copy)
        body.child(
            gui::div()
                .id("inspector-copied")
                .flex()
                .flex_col()
                .gap(px(6))
                .child(gui::div().text_xs().text_color(rgb(palette::ACCENT)).child("COPIED TO CLIPBOARD"))
                .child(boxed().font_family("Menlo").text_xs().text_color(rgb(TEXT)).child(
                    gui::SharedString(*last_copy))));

    return gui::div()
        .id("inspector-window")
        .size_full()
        .flex()
        .flex_col()
        .bg(rgb(WINDOW_FILL))
        .text_color(rgb(TEXT))
        .track_focus(focus_handle)
        .key_context(gui::SharedString(KEY_CONTEXT))
        .on_mouse_down(gui::MouseButton::Left,
            cx.listener([](InspectorWindow& self, const gui::MouseDownEvent&, gui::Window& w, Cx& vcx) {
                self.focus(w, vcx);
            }))
        .capture_key_down(cx.listener(&InspectorWindow::key_down))
        .on_action<app::ToggleInspector>(
            cx.listener([](InspectorWindow& self, const app::ToggleInspector&, gui::Window& w, Cx& vcx) {
                // This view exists only while the window is open, so a toggle that arrives here
                // means close, the same as exit.
                self.close_action(w, vcx);
            }))
        .on_action<app::ExitInspector>(
            cx.listener([](InspectorWindow& self, const app::ExitInspector&, gui::Window& w, Cx& vcx) {
                self.close_action(w, vcx);
            }))
        .on_action<app::CopyInspector>(
            cx.listener([](InspectorWindow& self, const app::CopyInspector&, gui::Window& w, Cx& vcx) {
                self.copy_action(w, vcx);
            }))
        .on_action<app::MoveInspector>(
            cx.listener([](InspectorWindow& self, const app::MoveInspector&, gui::Window& w, Cx& vcx) {
                self.move_action(w, vcx);
            }))
        .on_action<app::ToggleInspectorPin>(
            cx.listener([](InspectorWindow& self, const app::ToggleInspectorPin&, gui::Window& w, Cx& vcx) {
                self.toggle_pin_action(w, vcx);
            }))
        .child(inspector_titlebar(
            picking, pinned, window.window_bounds().state == gui::WindowBounds::State::Maximized))
        .child(gui::div()
                   .id("inspector-status")
                   .p_x(px(16))
                   .pt(px(16))
                   .text_xs()
                   .text_color(rgb(MUTED))
                   .child(gui::SharedString(status_message(picking, host, last_copy.has_value()))))
        .child(
            gui::div()
                .id("inspector-buttons")
                .flex()
                .flex_row()
                .gap(px(7))
                .p_x(px(16))
                .pt(px(10))
                .pb(px(10))
                .child(inspector_button("inspector-pick-again", "PICK AGAIN", false)
                           .on_mouse_up(gui::MouseButton::Left, on_release(cx, &InspectorWindow::pick_again)))
                .child(
                    inspector_button("inspector-copy", copied ? "COPIED" : "COPY FOR AI", !target)
                        .on_mouse_up(gui::MouseButton::Left, on_release(cx, &InspectorWindow::copy_action)))
                .child(std::move(move_wrapper))
                .child(inspector_button("inspector-pin", pinned ? "PINNED" : "PIN", false)
                           .on_mouse_up(
                               gui::MouseButton::Left, on_release(cx, &InspectorWindow::toggle_pin_action))))
        .child(gui::div().h(px(1)).w_full().flex_none().bg(rgb(RULE)).ml(px(16)).mr(px(16)))
        .child(gui::div()
                   .id("inspector-mode")
                   .p_x(px(16))
                   .pt(px(10))
                   .pb(px(10))
                   .text_xs()
                   .text_color(rgb(MUTED))
                   .child(gui::SharedString("MODE / " + mode)))
        .child(std::move(body))
        .child(gui::div()
                   .id("inspector-footer")
                   .p_x(px(16))
                   .pb(px(16))
                   .mt(px(4))
                   .text_xs()
                   .text_color(rgb(FAINT))
                   .child(keys::label(
                       "Ctrl+Shift+E toggle  \xe2\x80\xa2  Escape close  \xe2\x80\xa2  Ctrl+C copy")));
}

gui::AnyElement InspectorWindow::display_menu(gui::Window&, Cx& cx)
{
    auto primary = cx.primary_display();
    std::vector<gui::DisplayInfo> displays = cx.displays();
    // The list is read again on each render with the menu open, so the rows reflect the displays
    // known at that moment.
    auto entries = display_menu_entries(displays, primary ? std::optional(primary->id) : std::nullopt);
    sort_display_entries(entries);
    gui::Div menu = gui::div();
    menu.id("inspector-display-menu")
        .w(px(300))
        .max_h(px(300))
        .flex()
        .flex_col()
        .gap(px(4))
        .p(px(6))
        .bg(rgb(CARD))
        .border_1()
        .border_color(rgb(OLIVE))
        .rounded(px(4))
        .shadow_lg()
        .occlude()
        .on_mouse_down_out(
            cx.listener([](InspectorWindow& self, const gui::MouseDownEvent&, gui::Window&, Cx& vcx) {
                // The time is taken before close_move_menu clears the flag, and only when this
                // press really closes the menu. Stamping other presses would make a later release
                // on MOVE be ignored for no reason.
                if (self.move_menu_open)
                    self.menu_closed_at = vcx.now();
                self.close_move_menu(vcx);
            }));
    for (size_t index = 0; index < entries.size(); ++index) {
        // The id is copied for the listener because entries is a local that is gone by the time a
        // row is clicked.
        gui::DisplayId id = entries[index].display_id;
        menu.child(gui::div()
                       .id(gui::ElementId("inspector-display", index))
                       .role(gui::Role::Button)
                       .w_full()
                       .min_h(px(30))
                       .p_x(px(8))
                       .flex()
                       .flex_row()
                       .items_center()
                       .rounded(px(2))
                       .text_xs()
                       .text_color(rgb(TEXT))
                       .cursor_pointer()
                       .hover([](gui::Style& s) { s.bg(rgb(OLIVE)).text_color(rgb(TEXT)); })
                       .on_mouse_up(gui::MouseButton::Left,
                           cx.listener([id](InspectorWindow& self, const gui::MouseUpEvent&, gui::Window& w,
                                           Cx& vcx) { self.choose_display(id, w, vcx); }))
                       .child(gui::SharedString(entries[index].label)));
    }
    menu.child(gui::div()
                   .p_x(px(8))
                   .pt(px(4))
                   .text_xs()
                   .text_color(rgb(FAINT))
                   .child("Window size is preserved; position is centered on the display."));
    // Deferred drawing puts the menu above the elements that follow it in the tree, such as the
    // body. The buttons are 28 px high, so an offset of 34 leaves a 6 px gap below the top-aligned
    // MOVE button, and snapping keeps the menu 8 px inside the window edges.
    return gui::deferred(gui::anchored()
                             .position_mode(gui::AnchoredPositionMode::Local)
                             .position({ 0, 34 })
                             .snap_to_window_with_margin(px(8))
                             .child(std::move(menu)))
        .priority(10);
}

// Runs on a left press in the window, so that later key presses reach key_down through the tracked
// focus handle.
void InspectorWindow::focus(gui::Window& window, Cx&)
{
    if (!is_current(window))
        return;
    window.activate_window();
    window.focus(focus_handle);
}

void InspectorWindow::copy_action(gui::Window& window, Cx& cx)
{
    if (!is_current(window))
        return;
    window.activate_window();
    window.focus(focus_handle);
    copy_current(runtime, cx);
    // Redraws so that the button label and the copied text are read again from the runtime after
    // the copy.
    window.refresh();
}

void InspectorWindow::close_action(gui::Window& window, Cx& cx)
{
    // The runtime's own window goes through the close request; a window it no longer names is
    // removed directly, so a leftover window can still be dismissed.
    if (is_current(window))
        window.request_close(cx);
    else
        window.remove_window();
}

// A toggle: a second call closes the menu. It does not stamp menu_closed_at, because the reopen
// guard concerns just presses outside the menu.
void InspectorWindow::move_action(gui::Window& window, Cx& cx)
{
    if (!is_current(window))
        return;
    window.activate_window();
    window.focus(focus_handle);
    move_menu_open = !move_menu_open;
    cx.notify();
}

void InspectorWindow::close_move_menu(Cx& cx)
{
    if (!move_menu_open)
        return;
    move_menu_open = false;
    cx.notify();
}

void InspectorWindow::toggle_pin_action(gui::Window& window, Cx& cx)
{
    if (!is_current(window))
        return;
    // The pin state is read before the replacement, since it decides which way to switch. No
    // display is passed, as this call asks for a change of pin state and not of place.
    bool pinned = runtime->host_pinned();
    move_menu_open = false;
    PanelGeometry geometry = panel_geometry(window, cx);
    auto replaced = replace_detached_window(
        runtime, cx, geometry, std::nullopt, pinned ? PinChange::Unpin : PinChange::Pin);
    // On failure this window stays, and it needs a redraw because its menu was closed above.
    if (!replaced)
        window.refresh();
}

void InspectorWindow::choose_display(gui::DisplayId display, gui::Window& window, Cx& cx)
{
    if (!is_current(window))
        return;
    move_menu_open = false;
    // Measured while this window still exists, because the replacement is built from its geometry.
    PanelGeometry geometry = panel_geometry(window, cx);
    auto replaced = replace_detached_window(runtime, cx, geometry, display, PinChange::Keep);
    (void)replaced; // the window stays as it was on failure
    window.refresh();
}

void InspectorWindow::pick_again(gui::Window& window, Cx& cx)
{
    if (!is_current(window))
        return;
    // Both values are copied out before the calls below, which work on the host window and the
    // runtime. A missing id and an id whose window is gone both end with a null host.
    std::optional<gui::WindowId> pick = runtime->pick_window;
    std::optional<gui::FocusHandle> main_focus = runtime->main_focus;
    gui::Window* host = pick ? cx.window(*pick) : nullptr;
    if (host) {
        host->activate_window();
        // Turned on only if it is off, so an inspector already running on the host is not set
        // again. The runtime enters picking before the host starts it, and the focus returns to
        // where the main window had it, if known.
        if (!gui::inspector_on(*host))
            gui::set_inspector(*host, true, 0);
        if (main_focus)
            host->focus(*main_focus);
        begin_picking(*runtime);
        gui::start_inspector_picking(*host);
        host->refresh();
    } else {
        // With no host window there is nothing to pick from, so the view falls back to the locked
        // target instead of waiting for a hover.
        runtime->picking = false;
        runtime->just_locked = false;
    }
    refresh_detached_window(runtime, cx);
    window.refresh();
}

void InspectorWindow::key_down(const gui::KeyDownEvent& event, gui::Window& window, Cx& cx)
{
    if (!is_current(window))
        return;
    const gui::Modifiers& m = event.keystroke.modifiers;
    // Escape closes with or without modifiers, while E needs both the secondary modifier and
    // shift. The copy test below does not look at shift.
    if (key_is(event, "escape") || (key_is(event, "e") && m.secondary() && m.shift))
        close_action(window, cx);
    else if (key_is(event, "c") && m.secondary())
        copy_action(window, cx);
    else
        return;
    // Reached only for keys handled above, so they go no further; other keys return earlier and
    // carry on to the remaining handlers.
    cx.stop_propagation();
}

} // namespace inspector
