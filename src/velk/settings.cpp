/*
 * Maps the settings enums to their fixed upper-case display labels.
 */
#include "velk/settings.hpp"

namespace velk::settings {

std::string_view label(VelkActiveView view)
{
    return view == VelkActiveView::Chat ? "CHAT" : "TRAJECTORY";
}

std::string_view label(VelkTrajectoryMode mode)
{
    switch (mode) {
    case VelkTrajectoryMode::Duration:
        return "DURATION";
    case VelkTrajectoryMode::Turns:
        return "TURNS";
    case VelkTrajectoryMode::Calls:
        return "CALLS";
    }
    // Reached only by a value outside the enumerators, which then reads as the default mode.
    return "DURATION";
}

} // namespace velk::settings
