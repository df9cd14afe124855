// The settings dialog in the main window: opening and closing it, its body, and what its rows change,
// which the window puts in force at once and saves in the same step.
#include "discovery/discovery_view/discovery_part.hpp"

#include "discovery/desktop_discovery/text.hpp"
#include "discovery/discovery_view/settings_dialog.hpp"
#include "gui/platform/window.hpp"
#include "shell/build_info.hpp"
#include "shell/modes.hpp"
#include "ui/glass.hpp"

namespace discovery_view {

using app::DiscoveryDesk;
using desktop_ui_settings::SessionPreferences;
using desktop_ui_settings::WindowMaterial;

namespace {

/// The glass preferences as the rows read them: unset counts as off, not forced, solid.
ui::glass::GlassPrefs current_glass()
{
    if (auto prefs = ui::glass::prefs())
        return *prefs;
    return { .glass = false, .forced_off = false, .material = WindowMaterial::Solid };
}

} // namespace

void Discovery::open_settings(gui::Window& window, gui::App& app)
{
    if (main.measurement())
        return;
    ensure(window, app);
    bool was_visible = settings_shown();
    std::optional<gui::FocusHandle> restore;
    with_desk(
        window, app, [&](DiscoveryDesk& desk) { restore = restore_handle(desk.discovery_restore_focus()); });
    main.close_other_overlays(app::TopLevelOverlay::Settings, window, app);
    // A dialog still closing keeps the focus it remembered first.
    settings_modal.open(restore, app);
    if (m_sources.chat)
        m_sources.chat->settings_opening(app);
    m_desk->settings_highlight.reset();
    if (m_fields) {
        auto& field = m_fields->settings_search;
        field.update(app, [&](gui::kit::InputState& input, gui::Context<gui::kit::InputState>& icx) {
            // Reopened while closing, the dialog keeps its query.
            if (!was_visible && !input.text().empty())
                input.set_text(std::string(), window, icx);
            input.focus_handle().focus(window);
            input.restart_blink();
        });
    } else {
        settings_modal.focus_handle().focus(window);
    }
    main.notify(app);
}

void Discovery::close_settings(gui::Window& window, gui::App& app)
{
    if (!settings_shown())
        return;
    settings_modal.close(true, window, app);
    if (m_desk)
        m_desk->settings_highlight.reset();
    main.notify(app);
}

bool Discovery::settings_focus_step(int delta, gui::Window& window, gui::App& app)
{
    if (!settings_shown())
        return false;
    // The window's Tab order spans everything painted; skip what lies beneath the modal.
    for (int step = 0; step < 64; ++step) {
        delta > 0 ? window.focus_next() : window.focus_prev();
        if (settings_modal.focus_handle().contains_focused(window, app))
            return true;
    }
    if (m_fields)
        m_fields->settings_search.read(app).focus_handle().focus(window);
    return true;
}

std::optional<gui::AnyElement> Discovery::settings_dialog(gui::Window& window, gui::App& app)
{
    if (!settings_shown() || main.measurement() || !m_fields || !m_desk)
        return std::nullopt;
    ui::glass::GlassPrefs glass = current_glass();
    const auto& build = build_info::DesktopBuildInfo::current();
    std::string query = m_fields->settings_search.read(app).text();
    SessionPreferences preferences = main.preferences();

    SettingsFrame frame(m_fields->settings_search);
    frame.content = window.viewport_size();
    frame.searching = !desktop_discovery::trim_unicode(query).empty();
    frame.results = app::settings_rows_for_query(query);
    frame.highlight = m_desk->settings_highlight;
    frame.scroll = settings_scroll;
    frame.sounds_disabled = main.sounds_disabled();
    frame.save_warning = main.preferences_notice();
    frame.preferences = {
        .completion_sound = preferences.completion_sound_enabled,
        .input_request_sound = preferences.input_request_sound_enabled,
        .density = preferences.navigation_density,
        .glass = glass.glass,
        .glass_forced_off = glass.forced_off,
        .material = glass.material,
        .transparency_available = false,
    };
    frame.build = { std::string(build.product_version), std::string(build.library_version),
        std::string(build.commit), build.dev_label() };
    frame.glass_active = ui::glass::is_active();

    std::weak_ptr<bool> alive = m_alive;
    auto close = [this, alive](gui::Window& w, gui::App& a) {
        if (!alive.expired())
            close_settings(w, a);
    };
    frame.close = close;
    frame.select = [this, alive](app::SettingsRow row, gui::Window& w, gui::App& a) {
        if (!alive.expired())
            with_desk(w, a, [row](DiscoveryDesk& desk) { desk.select_settings_result(row); });
    };
    // Each row changes one preference of what the window holds now.
    auto change = [this, alive](auto edit) {
        return [this, alive, edit](auto value, gui::Window& w, gui::App& a) {
            if (alive.expired())
                return;
            SessionPreferences now = main.preferences();
            edit(now, value);
            main.set_preferences(now, w, a);
        };
    };
    frame.set_completion_sound
        = change([](SessionPreferences& p, bool on) { p.completion_sound_enabled = on; });
    frame.set_input_request_sound
        = change([](SessionPreferences& p, bool on) { p.input_request_sound_enabled = on; });
    frame.set_glass = change([](SessionPreferences& p, bool on) { p.glass_ui = on; });
    frame.set_density = change([](SessionPreferences& p, desktop_ui_settings::NavigationDensity density) {
        p.navigation_density = density;
    });
    frame.set_material
        = change([](SessionPreferences& p, WindowMaterial material) { p.window_material = material; });

    auto host = settings_modal.host(close, discovery_view::settings_dialog(frame));
    host.key_context = gui::SharedString(std::string(app::OVERLAY_CONTEXT));
    return host.render(window, app);
}

} // namespace discovery_view
