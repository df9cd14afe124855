// The settings dialog in the main window: opening and closing it, its body from the discovery view
// library, and what its rows change. Every change is in force at once and saved in the same step.
#include "app/desktop_app.hpp"

#include "app/actions.hpp"
#include "chat/notification_sound.hpp"
#include "chat/view/state.hpp"
#include "discovery/desktop_discovery/text.hpp"
#include "discovery/discovery_view/settings_dialog.hpp"
#include "gui/platform/window.hpp"
#include "shell/build_info.hpp"
#include "ui/glass.hpp"

#include <cstdlib>

namespace app {

using Cx = gui::Context<DesktopApp>;
using desktop_ui_settings::WindowMaterial;

namespace {

/// The glass preferences as the rows read them: unset counts as off, not forced, solid.
ui::glass::GlassPrefs current_glass()
{
    if (auto prefs = ui::glass::prefs())
        return *prefs;
    // With no preferences set, the setters below compare against these values, so switching glass
    // off or choosing Solid then changes and saves nothing.
    return { .glass = false, .forced_off = false, .material = WindowMaterial::Solid };
}

} // namespace

// The notification runtime answers when there is one; without it, as during a measurement run, the
// environment is asked directly.
bool DesktopApp::sounds_disabled() const
{
    if (notification_sounds)
        return notification_sounds->disabled_by_env();
    // Only the presence of the variable counts, so a value of 0 or an empty one disables sounds as
    // well.
    return std::getenv("ORVILAN_DISABLE_SOUND") != nullptr;
}

// The order matters: the earlier focus is read first, then the other overlays close and the modal
// opens, and only at the end does the focus move into the dialog.
void DesktopApp::open_settings(gui::Window& window, Cx& cx)
{
    if (measurement)
        return;
    ensure_discovery(window, cx);
    // Read before open() can change the phase. A dialog that is still closing counts as visible
    // here, which decides below whether the old query is cleared.
    bool was_visible = settings_modal.phase() != ui::settings_modal::ModalPhase::Closed;
    std::optional<gui::FocusHandle> restore;
    // Stays empty unless the callback runs. It has to be read before the search field takes the
    // focus further down, or the dialog would remember its own field as the place to return to.
    with_discovery(window, cx,
        [&](DiscoveryDesk& desk) { restore = discovery_focus_handle(desk.discovery_restore_focus()); });
    close_conflicting_top_level_overlays(TopLevelOverlay::Settings, window, cx);
    // A dialog still closing keeps the focus it remembered first.
    settings_modal.open(restore, cx);
    // The chat's popovers and menu are state of its own view, so they are closed inside that
    // view's update, which also notifies the chat itself.
    if (chat_view())
        chat_view()->update(cx, [](chat_view::ChatView& view, gui::Context<chat_view::ChatView>& vcx) {
            ChatDesk& desk = view.desk();
            desk.close_chat_composer_popovers();
            desk.saved_prompt_sign_in = false;
            view.state->presentation_menu_open = false;
            desk.close_response_details();
            vcx.notify();
        });
    if (discovery)
        discovery->settings_highlight.reset();
    if (discovery_fields) {
        auto& field = discovery_fields->settings_search;
        field.update(cx, [&](gui::kit::InputState& input, gui::Context<gui::kit::InputState>& icx) {
            // Reopened while closing, the dialog keeps its query.
            if (!was_visible && !input.text().empty())
                input.set_text(std::string(), window, icx);
            input.focus_handle().focus(window);
            input.restart_blink();
        });
    } else {
        // Without the discovery fields there is no search input, so the modal's own handle takes
        // the focus.
        settings_modal.focus_handle().focus(window);
    }
    cx.notify();
}

void DesktopApp::close_settings(gui::Window& window, Cx& cx)
{
    // Only a fully closed dialog returns here; one that is still closing passes on to close()
    // again.
    if (settings_modal.phase() == ui::settings_modal::ModalPhase::Closed)
        return;
    settings_modal.close(true, window, cx);
    if (discovery)
        discovery->settings_highlight.reset();
    cx.notify();
}

// False means the dialog is closed and the focus was left alone. True means the step was handled,
// even when it ended in the fallback to the search field.
bool DesktopApp::settings_focus_step(int delta, gui::Window& window, Cx& cx)
{
    if (settings_modal.phase() == ui::settings_modal::ModalPhase::Closed)
        return false;
    // The window's Tab order spans everything painted; skip what lies beneath the modal.
    for (int step = 0; step < 64; ++step) {
        // Only the sign of delta counts: 3 moves like 1, and 0 moves backwards. If three controls
        // beneath the modal follow its last one in Tab order, the first three passes land outside
        // it and the fourth reaches its first control and returns.
        delta > 0 ? window.focus_next() : window.focus_prev();
        if (settings_modal.focus_handle().contains_focused(window, cx))
            return true;
    }
    // Reached when 64 steps found nothing inside the dialog. The limit keeps the loop finite when
    // no control in it can take the focus.
    if (discovery_fields)
        discovery_fields->settings_search.read(cx).focus_handle().focus(window);
    return true;
}

void DesktopApp::set_sound_enabled(notification_sound::SoundKind kind, bool on, Cx& cx)
{
    // While sounds are disabled the stored choices stay as they are and nothing is saved.
    if (sounds_disabled())
        return;
    (kind == notification_sound::SoundKind::Completion ? completion_sound_enabled
                                                       : input_request_sound_enabled)
        = on;
    // Switching a kind off also drops its queued cue and stops it if it is playing now.
    if (notification_sounds)
        (void)notification_sounds->set_kind_enabled(kind, on);
    // The save takes no arguments, so the new value must already be in its member by now.
    persist_desktop_ui_settings();
    cx.notify();
}

void DesktopApp::set_glass_enabled(bool on, Cx& cx)
{
    ui::glass::GlassPrefs prefs = current_glass();
    if (prefs.forced_off || prefs.glass == on)
        return;
    // Glass and material are set together, so the current material is passed along to keep it.
    ui::glass::set(on, prefs.material, cx);
    persist_desktop_ui_settings();
    cx.notify();
}

void DesktopApp::set_window_material(WindowMaterial material, Cx& cx)
{
    ui::glass::GlassPrefs prefs = current_glass();
    // The glass switch itself is not checked, so a material can be chosen and saved while glass is
    // off.
    if (prefs.forced_off || prefs.material == material)
        return;
    ui::glass::set(prefs.glass, material, cx);
    persist_desktop_ui_settings();
    cx.notify();
}

// Gathers the window's state into a frame for the view library and wires its callbacks back to the
// setters above. A dialog that is still closing is drawn too, since only the Closed phase is left
// out.
std::optional<gui::AnyElement> DesktopApp::settings_dialog(gui::Window& window, Cx& cx)
{
    if (settings_modal.phase() == ui::settings_modal::ModalPhase::Closed || measurement || !discovery_fields
        || !discovery)
        return std::nullopt;
    ui::glass::GlassPrefs glass = current_glass();
    const auto& build = build_info::DesktopBuildInfo::current();
    std::string query = discovery_fields->settings_search.read(cx).text();

    discovery_view::SettingsFrame frame(discovery_fields->settings_search);
    frame.content = window.viewport_size();
    // A query of nothing but spaces does not count as searching, though the row lookup below gets
    // the text untrimmed.
    frame.searching = !desktop_discovery::trim_unicode(query).empty();
    frame.results = settings_rows_for_query(query);
    frame.highlight = discovery->settings_highlight;
    frame.scroll = settings_scroll;
    frame.sounds_disabled = sounds_disabled();
    frame.save_warning = desktop_ui_notice;
    frame.preferences = {
        .completion_sound = completion_sound_enabled,
        .input_request_sound = input_request_sound_enabled,
        .density = navigation_density,
        .glass = glass.glass,
        .glass_forced_off = glass.forced_off,
        .material = glass.material,
        .transparency_available = false,
    };
    frame.build = { std::string(build.product_version), std::string(build.library_version),
        std::string(build.commit), build.dev_label() };
    frame.glass_active = ui::glass::is_active();

    // The callbacks can run after this call has returned, so they hold a weak handle and not this;
    // once the window's entity is gone, an update does nothing.
    auto weak = cx.weak_entity();
    auto close = [weak](gui::Window& w, gui::App& a) {
        (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) { self.close_settings(w, vcx); });
    };
    frame.close = close;
    frame.select = [weak](SettingsRow row, gui::Window& w, gui::App& a) {
        (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) {
            self.with_discovery(w, vcx, [row](DiscoveryDesk& desk) { desk.select_settings_result(row); });
        });
    };
    // Builds one handler for each sound kind; kind is captured by value because the parameter ends
    // with this call.
    auto sound = [weak](notification_sound::SoundKind kind) {
        return [weak, kind](bool on, gui::Window&, gui::App& a) {
            (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) { self.set_sound_enabled(kind, on, vcx); });
        };
    };
    frame.set_completion_sound = sound(notification_sound::SoundKind::Completion);
    frame.set_input_request_sound = sound(notification_sound::SoundKind::InputRequest);
    frame.set_glass = [weak](bool on, gui::Window&, gui::App& a) {
        (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) { self.set_glass_enabled(on, vcx); });
    };
    frame.set_density = [weak](desktop_ui_settings::NavigationDensity density, gui::Window& w, gui::App& a) {
        (void)weak.update(
            a, [&](DesktopApp& self, Cx& vcx) { self.set_navigation_density(density, w, vcx); });
    };
    frame.set_material = [weak](WindowMaterial material, gui::Window&, gui::App& a) {
        (void)weak.update(a, [&](DesktopApp& self, Cx& vcx) { self.set_window_material(material, vcx); });
    };

    // The host gets the same close handler as the frame, so either way of closing runs
    // close_settings and clears the highlight.
    auto host = settings_modal.host(close, discovery_view::settings_dialog(frame));
    host.key_context = gui::SharedString(std::string(OVERLAY_CONTEXT));
    return host.render(window, cx);
}

} // namespace app
