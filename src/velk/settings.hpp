// The Velk panel's settings value: kept in memory for the process's life (nothing reads or writes a
// file for it in this build).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::settings {

enum class VelkActiveView : uint8_t { Chat, Trajectory };
enum class VelkTrajectoryMode : uint8_t { Duration, Turns, Calls };

/// "CHAT", "TRAJECTORY".
std::string_view label(VelkActiveView view);
/// "DURATION", "TURNS", "CALLS".
std::string_view label(VelkTrajectoryMode mode);

struct VelkSettingsV1 {
    std::optional<std::string> last_workspace_id;
    std::optional<std::string> last_session_id;
    VelkActiveView active_view = VelkActiveView::Chat;
    bool show_inspector = false;
    VelkTrajectoryMode trajectory_mode = VelkTrajectoryMode::Duration;
};

} // namespace velk::settings
