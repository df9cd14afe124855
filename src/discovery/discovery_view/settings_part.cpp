// The settings dialog in the main window: opening and closing it, and its body over the rows the
// features offer (what a row changes, the window puts in force at once and saves in the same step).
#include "discovery/discovery_view/discovery_part.hpp"

#include "discovery/desktop_discovery/text.hpp"
#include "discovery/discovery_view/settings_dialog.hpp"
#include "gui/platform/window.hpp"
#include "shell/modes.hpp"
#include "ui/glass.hpp"

namespace discovery_view {

using app::DiscoveryDesk;

// Returns at once during a measurement. Otherwise the order matters: the desk is asked where focus
// should return before other overlays close and before the search field takes the focus, since
// either step can move it.
void Discovery::open_settings(gui::Window& window, gui::App& app)
{
    if (main.measurement())
        return;
    ensure(window, app);
    // Sampled before the modal opens, because the answer decides below whether an old query is
    // cleared.
    bool was_visible = settings_shown();
    std::optional<gui::FocusHandle> restore;
    with_desk(
        window, app, [&](DiscoveryDesk& desk) { restore = restore_handle(desk.discovery_restore_focus()); });
    main.close_other_overlays(app::TopLevelOverlay::Settings, window, app);
    // A dialog still closing keeps the focus it remembered first.
    settings_modal.open(restore, app);
    if (m_sources.chat)
        m_sources.chat->settings_opening(app);
    // A row flashed during an earlier visit must not carry over into this one.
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
        // Without fields there is no search input, so the modal's own handle takes the focus.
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

// Returns false only when the dialog is not shown, leaving the key to the caller. A positive delta
// walks forwards; zero or a negative one walks backwards.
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
    // The bound of 64 ends the walk when the Tab order never enters the dialog; focus then falls
    // back to the search field.
    if (m_fields)
        m_fields->settings_search.read(app).focus_handle().focus(window);
    return true;
}

std::optional<gui::AnyElement> Discovery::settings_dialog(gui::Window& window, gui::App& app)
{
    if (!settings_shown() || main.measurement() || !m_fields || !m_desk)
        return std::nullopt;
    std::string query = m_fields->settings_search.read(app).text();

    SettingsFrame frame(m_fields->settings_search);
    frame.content = window.viewport_size();
    // A query made only of blanks leaves the page in place, although the untrimmed text is what
    // the search below receives.
    frame.searching = !desktop_discovery::trim_unicode(query).empty();
    frame.rows = m_settings_rows;
    std::vector<app::SettingsEntry> page;
    // One entry per row in the same order, so a position found in `page` also indexes
    // `frame.rows`.
    for (const registry::SettingsRow& row : m_settings_rows)
        page.push_back({ row.id, row.title });
    frame.results = app::settings_rows_for_query(page, query);
    frame.highlight = m_desk->settings_highlight;
    frame.scroll = settings_scroll;
    frame.sounds_disabled = main.sounds_disabled();
    frame.save_warning = main.preferences_notice();
    frame.glass_active = ui::glass::is_active();
    frame.main = &main;

    // The callbacks capture `this` as a raw pointer, so each checks this token before touching the
    // part.
    std::weak_ptr<bool> alive = m_alive;
    auto close = [this, alive](gui::Window& w, gui::App& a) {
        if (!alive.expired())
            close_settings(w, a);
    };
    frame.close = close;
    frame.select = [this, alive](size_t position, gui::Window& w, gui::App& a) {
        if (!alive.expired())
            with_desk(w, a, [position](DiscoveryDesk& desk) { desk.select_settings_result(position); });
    };

    // The host and the body share one `close`, so both ways of dismissing run `close_settings`.
    auto host = settings_modal.host(close, discovery_view::settings_dialog(frame, window, app));
    host.key_context = gui::SharedString(std::string(app::OVERLAY_CONTEXT));
    return host.render(window, app);
}

} // namespace discovery_view
