// The notification sounds' rows of the settings dialog's General page: one switch per kind of chime.
#pragma once

#include "registry/commands.hpp"

#include <vector>

namespace chat_view {

/// "Completion sound" and "Input request sound", after the version row and before the window's own.
std::vector<registry::SettingsRow> sound_settings_rows();

} // namespace chat_view
