// The main window's keyboard router, the rail's keyboard navigation, focus after navigation and the
// one-overlay rule.
#include "app/desktop_app.hpp"
#include "app/desktop_state.hpp"

#include "canvas/panels/mode.hpp"
#include "discovery/discovery_view/discovery_part.hpp"
#include "measurement/benchmark/run_state.hpp"

#include "gui/platform/window.hpp"

#include <algorithm>
#include <cctype>

namespace app {

using discovery_view::Discovery;

namespace {

// Lowercases a copy one byte at a time. The cast to unsigned char matters: std::tolower is
// undefined for negative values, which bytes of non-ASCII text can be where char is signed.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// True only with none of the four modifiers held, so Shift+Enter is no activation and Ctrl+Escape
// closes nothing through the helpers below.
bool plain(const gui::Modifiers& m)
{
    return !m.control && !m.alt && !m.shift && !m.platform;
}

// Accepts both spellings of the key name in any letter case, but only without modifiers.
bool is_escape(const gui::Keystroke& k)
{
    std::string key = lower(k.key);
    return plain(k.modifiers) && (key == "escape" || key == "esc");
}

bool is_activation(const gui::Keystroke& k)
{
    std::string key = lower(k.key);
    return plain(k.modifiers) && (key == " " || key == "space" || key == "enter" || key == "return");
}

// Both calls are needed: the first stops the default action of the key, the second keeps it from
// handlers further along. Each branch of the router that takes a key calls this and returns at
// once.
void consume(gui::Window& window, gui::App& app)
{
    window.prevent_default();
    app.stop_propagation();
}

} // namespace

// True only when Canvas is the shown mode and its view holds the focus. The lookup may yield null,
// which counts as not focused. The router uses this to leave K, F and B to the canvas.
bool DesktopApp::canvas_focused(gui::Window& window) const
{
    canvas::panels::CanvasMode* canvas = canvas::panels::canvas_mode(mode_view(DesktopMode::Canvas));
    return m->mode == DesktopMode::Canvas && canvas && canvas->focused(window);
}

// Offers the key to one taker after another, and the order is the priority: the first to take it
// consumes it and returns. A key that nobody takes falls off the end unconsumed and goes on to the
// focused element. Moving a block therefore changes which of two open things reacts to the same
// Escape.
void DesktopApp::capture_key_down(
    const gui::KeyDownEvent& event, gui::Window& window, gui::Context<DesktopApp>& cx)
{
    const gui::Keystroke& k = event.keystroke;
    std::string key = lower(k.key);
    // The return stands outside the inner condition, so a key that is let through also skips every
    // shortcut below and goes straight on to its element.
    if (run_active()) {
        // Only the key the armed permit names gets through; anything else is filed and stopped.
        if (m->run->refuse_key(k))
            consume(window, cx);
        return;
    }
    // During a measurement the router takes nothing, and keys pass on unconsumed.
    if (m->measurement)
        return;
    // A running tour takes every key first; its interceptor has already kept the ones it took.
    bool toured = false;
    // The result comes back through a captured flag that starts false, so if the callback does not
    // run the key stays free for the next taker.
    with_discovery(cx, [&](Discovery& d) { toured = d.tour_take(event, cx); });
    if (toured) {
        consume(window, cx);
        return;
    }
    // Then the window's parts (an open overlay of theirs).
    bool taken = false;
    // The short circuit on taken means that parts after the first taker are no longer offered the
    // key, although the walk over them goes on.
    each_part(cx, [&](registry::MainPart& part) { taken = taken || part.key_down(event, window, cx); });
    if (taken) {
        consume(window, cx);
        return;
    }

    // 2. A shown title-bar tooltip takes the first Escape.
    if (is_escape(k)) {
        // Returns at the first tooltip that may show, so one Escape dismisses one tooltip and
        // leaves the open overlays for the next press.
        for (const auto& [id, state] : tooltip_entries()) {
            if (m->tooltip_coordinator.may_show(id, *state)) {
                state->runtime().dismissed = true;
                consume(window, cx);
                window.refresh();
                return;
            }
        }
    }

    // 3. Escape closes the first open overlay; 4. the open palette's and attention panel's own keys.
    bool overlay_took = false;
    with_discovery(cx, [&](Discovery& d) {
        // Escape is tried as a close first. Any other key, and an Escape that closed nothing, goes
        // to overlay_key.
        overlay_took = (is_escape(k) && d.escape(window, cx)) || d.overlay_key(event, window, cx);
    });
    if (overlay_took) {
        consume(window, cx);
        return;
    }

    // Then the shown mode's own keys (the Codex chat's Escape, wherever the focus is in the window).
    if (registry::ModeView* view = mode_view(m->mode)) {
        // Asked only after the overlays, so an Escape closes an open overlay before the mode
        // beneath it sees the key.
        bool mode_took = false;
        with_lent(cx, [&] { mode_took = view->key_down(event, window, cx); });
        if (mode_took) {
            consume(window, cx);
            return;
        }
    }

    // 5. Shortcuts with the primary chord.
    bool primary = k.modifiers.secondary() && !k.modifiers.shift && !k.modifiers.alt;
    // Read once for the three shortcuts that give way to a focused canvas. The comma shortcut does
    // not test it and works there too.
    bool canvas = canvas_focused(window);
    // The size test limits this block to single-character keys. The name was lowercased above, so
    // "K" matches "k" as well.
    if (primary && key.size() == 1) {
        if (key == "k" && !canvas) {
            with_discovery(cx, [&](Discovery& d) { d.toggle_global_search(window, cx); });
            consume(window, cx);
            return;
        }
        // The same chord opens and closes the settings, depending on whether they are shown now.
        if (key == ",") {
            with_discovery(cx, [&](Discovery& d) {
                d.settings_modal.shown() ? d.close_settings(window, cx) : d.open_settings(window, cx);
            });
            consume(window, cx);
            return;
        }
        if (key == "f" && !canvas) {
            // Outside a transcript nothing opens; the key is still the window's.
            with_discovery(cx, [&](Discovery& d) { d.open_find_in_chat(window, cx); });
            consume(window, cx);
            return;
        }
        if (key == "b" && !canvas) {
            cycle_navigation_density(window, cx);
            consume(window, cx);
            return;
        }
    }

    // 6. Activation keys on the focused title-bar buttons.
    if (is_activation(k)) {
        // These buttons are handled here by asking each focus handle, so Space and Enter act on
        // whichever button holds the focus.
        auto& f = m->titlebar_focus;
        if (f.density.is_focused(window)) {
            cycle_navigation_density(window, cx);
            consume(window, cx);
            return;
        }
        if (f.layout_switch.is_focused(window)) {
            // A toggle: from Canvas it returns to the mode remembered in mode_before_canvas, from
            // any other mode it goes to Canvas. Without a Git runtime the mode stays, but the key
            // is still consumed.
            if (runtime_of(DetachedWindow::Git))
                set_mode(
                    m->mode == DesktopMode::Canvas ? m->mode_before_canvas : DesktopMode::Canvas, window, cx);
            // Set after the mode change, so that the switch holds the focus whatever set_mode did
            // with it, and a second press toggles back.
            f.layout_switch.focus(window);
            consume(window, cx);
            return;
        }
        if (f.canvas_window.is_focused(window)) {
            open_canvas_window(window, cx);
            consume(window, cx);
            return;
        }
    }

    // 10. The utility popovers.
    auto& f = m->titlebar_focus;
    // With both flags set, one Escape would close only the system status, because this test comes
    // first and returns.
    if (is_escape(k) && m->system_status_open) {
        set_system_status_open(false, window, cx);
        consume(window, cx);
        return;
    }
    if (is_escape(k) && m->desktop_version_open) {
        set_desktop_version_open(false, window, cx);
        consume(window, cx);
        return;
    }
    // The triggers flip their popover, while the close buttons only ever close it. All go through
    // the two setters, which also move the focus.
    if (is_activation(k)) {
        if (f.status_trigger.is_focused(window)) {
            set_system_status_open(!m->system_status_open, window, cx);
            consume(window, cx);
            return;
        }
        if (f.version_trigger.is_focused(window)) {
            set_desktop_version_open(!m->desktop_version_open, window, cx);
            consume(window, cx);
            return;
        }
        if (f.status_close.is_focused(window)) {
            set_system_status_open(false, window, cx);
            consume(window, cx);
            return;
        }
        if (f.version_close.is_focused(window)) {
            set_desktop_version_open(false, window, cx);
            consume(window, cx);
            return;
        }
    }
    // Left and Right move between the two triggers without wrapping. Left on the status trigger
    // stays there but is still consumed.
    if (plain(k.modifiers) && (f.status_trigger.is_focused(window) || f.version_trigger.is_focused(window))) {
        if (key == "left" || key == "arrowleft") {
            f.status_trigger.focus(window);
            consume(window, cx);
            return;
        }
        if (key == "right" || key == "arrowright") {
            f.version_trigger.focus(window);
            consume(window, cx);
            return;
        }
    }
}

// Handles a key on the rail's mode button at index. Movement clamps at both ends: Up on index 0
// stays at 0, and Down on the last button stays on the last. Selection follows focus, so an arrow
// switches the mode at once, without a separate Enter.
void DesktopApp::mode_key_down(
    size_t index, const gui::KeyDownEvent& event, gui::Window& window, gui::Context<DesktopApp>& cx)
{
    const gui::Keystroke& k = event.keystroke;
    if (m->measurement || !plain(k.modifiers))
        return;
    std::string key = lower(k.key);
    std::optional<size_t> target;
    if (key == " " || key == "space" || key == "enter" || key == "return")
        target = index;
    else if (key == "home")
        target = 0;
    else if (key == "end")
        target = MODE_COUNT - 1;
    else if (key == "up" || key == "left" || key == "arrowup" || key == "arrowleft")
        target = index == 0 ? 0 : index - 1;
    else if (key == "down" || key == "right" || key == "arrowdown" || key == "arrowright")
        target = std::min(index + 1, MODE_COUNT - 1);
    // A key outside the lists above leaves without stop_propagation, so other handlers still get
    // it.
    if (!target)
        return;
    // Skipped when the target is already shown: Home on the first mode, for example, only sets the
    // focus again.
    if (DesktopMode(*target) != m->mode)
        set_mode(DesktopMode(*target), window, cx);
    // Comes after set_mode, so the rail button ends up with the focus and the next arrow continues
    // from the new index.
    m->mode_focus[*target].focus(window);
    cx.stop_propagation();
}

// Like mode_key_down for the workbench views, but movement wraps round and there is no activation
// key. VIEW_COUNT is added before the subtraction because the index is unsigned: with four views,
// Up on index 0 gives (0 + 4 - 1) % 4 = 3 instead of underflowing.
void DesktopApp::activity_key_down(
    size_t index, const gui::KeyDownEvent& event, gui::Window& window, gui::Context<DesktopApp>& cx)
{
    const gui::Keystroke& k = event.keystroke;
    if (m->measurement || k.modifiers.control || k.modifiers.alt || k.modifiers.platform)
        return;
    const std::string& key = k.key;
    std::optional<size_t> target;
    if (key == "up" || key == "left" || key == "arrowup" || key == "arrowleft")
        target = (index + VIEW_COUNT - 1) % VIEW_COUNT;
    else if (key == "down" || key == "right" || key == "arrowdown" || key == "arrowright")
        target = (index + 1) % VIEW_COUNT;
    else if (key == "home")
        target = 0;
    else if (key == "end")
        target = VIEW_COUNT - 1;
    if (!target)
        return;
    // The view is a plain field written here directly, so the notify below is what gets the window
    // drawn with it.
    m->workbench_view = WorkbenchView(*target);
    m->workbench_view_focus[*target].focus(window);
    cx.stop_propagation();
    cx.notify();
}

// An open overlay gets the focus first. Only if there is no discovery state, or focus_overlay
// reports false, does the window's own handle take it.
void DesktopApp::focus_active_stage_for_navigation(gui::Window& window, gui::Context<DesktopApp>&)
{
    if (!m->discovery || !m->discovery->focus_overlay(window))
        m->focus_handle.focus(window);
}

// Stops at the first part that holds the focus, and is false when there are no parts.
bool DesktopApp::overlay_focused(gui::Window& window) const
{
    return std::any_of(
        m->parts.begin(), m->parts.end(), [&](const auto& part) { return part->holds_focus(window); });
}

// Clears the way for the overlay named by keep, whose own flag is left as it stands. Raising
// utility_popover_generation also cancels a focus move that utility_popover still has waiting,
// since its token no longer matches.
void DesktopApp::close_conflicting_top_level_overlays(
    TopLevelOverlay keep, gui::Window& window, gui::Context<DesktopApp>& cx)
{
    // The window's own popovers and tooltips, then every part's overlays but `keep`.
    ++m->overlay_epoch;
    ++m->utility_popover_generation;
    // Dismisses every tooltip that may show, unlike the Escape branch of the router, which stops
    // at the first.
    for (const auto& [id, state] : tooltip_entries())
        if (m->tooltip_coordinator.may_show(id, *state))
            state->runtime().dismissed = true;
    if (keep != TopLevelOverlay::SystemStatus)
        m->system_status_open = false;
    if (keep != TopLevelOverlay::DesktopVersion)
        m->desktop_version_open = false;
    each_part(cx, [&](registry::MainPart& part) { part.overlay_opening(keep, window, cx); });
    cx.notify();
}

// The shared body of both setters; status picks the popover. A request for the state already in
// force does nothing, so a repeated close cannot pull the focus back to the trigger.
void DesktopApp::utility_popover(bool status, bool open, gui::Window& window, gui::Context<DesktopApp>& cx)
{
    bool& flag = status ? m->system_status_open : m->desktop_version_open;
    if (m->measurement || open == flag)
        return;
    // Each path raises the generation once: opening does it inside
    // close_conflicting_top_level_overlays, closing does it here. The token must be read after
    // that. If opening yields 5 and a close follows before the timer fires, the generation is 6
    // and the timer holding 5 moves nothing.
    if (open)
        close_conflicting_top_level_overlays(
            status ? TopLevelOverlay::SystemStatus : TopLevelOverlay::DesktopVersion, window, cx);
    else
        ++m->utility_popover_generation;
    uint64_t token = m->utility_popover_generation;
    // Opening sends the focus into the panel, closing returns it to the trigger that belongs to
    // it.
    gui::FocusHandle target = status
        ? (open ? m->titlebar_focus.status_panel : m->titlebar_focus.status_trigger)
        : (open ? m->titlebar_focus.version_panel : m->titlebar_focus.version_trigger);
    flag = open;
    // Focus moves a moment later, once the popover's elements exist; a newer open or close wins.
    cx.schedule_timer(cx.now() + std::chrono::milliseconds(1),
        [weak = cx.weak_entity(), window_id = window.id(), target, token, open, status](gui::App& app) {
            // The window is looked up again by its id and the app object is held weakly, because
            // either may be gone when the timer fires. In that case nothing happens.
            gui::Window* w = app.window(window_id);
            if (!w)
                return;
            (void)weak.update(app, [&](DesktopApp& self, gui::Context<DesktopApp>&) {
                // The flag and the token must both still match the request before the focus moves.
                bool current = status ? self.m->system_status_open : self.m->desktop_version_open;
                if (current == open && self.m->utility_popover_generation == token)
                    target.focus(*w);
            });
        });
    cx.notify();
}

void DesktopApp::set_system_status_open(bool open, gui::Window& window, gui::Context<DesktopApp>& cx)
{
    utility_popover(true, open, window, cx);
}

void DesktopApp::set_desktop_version_open(bool open, gui::Window& window, gui::Context<DesktopApp>& cx)
{
    utility_popover(false, open, window, cx);
}

} // namespace app
