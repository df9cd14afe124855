/*
 * Builds the settings rows for the two chat sounds. Each row carries a function that draws its
 * switch from the main window's preferences, and a flip writes the changed preferences back
 * through the same window. A pointer to a bool member tells the shared builder which preference a
 * row controls.
 */
#include "chat/view/sound_settings.hpp"

#include "registry/main_window.hpp"
#include "ui/settings_rows.hpp"

namespace chat_view {

using desktop_ui_settings::SessionPreferences;

namespace {

/// A switch on one of the preferences; the sounds follow from what the window puts in force.
registry::SettingsRow sound_row(std::string id, std::string title, int order, std::string detail,
    std::string switch_id, std::string label, bool SessionPreferences::*field)
{
    // `title` is copied, not moved, since the drawing function captures it too.
    return { std::move(id), title, order,
        [title, detail, switch_id, label, field](registry::MainWindow& main, gui::Window&, gui::App&) {
            // The switch callback keeps this pointer, so the main window must outlive the drawn
            // row.
            registry::MainWindow* window = &main;
            return ui::settings_rows::switch_row(title, detail, gui::ElementId(switch_id),
                main.preferences().*field, main.sounds_disabled(), label,
                [window, field](bool on, gui::Window& w, gui::App& a) {
                    // The preferences are read again at the flip, not captured at drawing, so
                    // writing the whole record back does not undo another preference changed in
                    // between.
                    SessionPreferences now = window->preferences();
                    now.*field = on;
                    window->set_preferences(now, w, a);
                });
        } };
}

} // namespace

std::vector<registry::SettingsRow> sound_settings_rows()
{
    return {
        sound_row("settings-completion-row", "Completion sound", 10,
            "Chime after a live top-level agent response completes successfully.",
            "settings-sound-completion", "Play a sound when an agent response completes",
            &SessionPreferences::completion_sound_enabled),
        sound_row("settings-input-request-row", "Input request sound", 20,
            "Chime once for a new actionable approval, user-input request, or elicitation.",
            "settings-sound-input-request", "Play a sound when an agent needs input",
            &SessionPreferences::input_request_sound_enabled),
    };
}

} // namespace chat_view
