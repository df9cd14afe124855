// The main window's modes, workbench views and top-level overlays, shared by the application object and
// the discovery controllers that switch between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace app {

enum class DesktopMode : uint8_t { Dashboard, Virality, Brain, Chat, Canvas };
enum class WorkbenchView : uint8_t { Dashboard, Prompts, Observability, Arcade, ResearchRuns, Journals };
/// The overlay about to open, for the one-overlay rule.
enum class TopLevelOverlay : uint8_t {
    FindInChat,
    GlobalSearch,
    Attention,
    Collaboration,
    SystemStatus,
    DesktopVersion,
    Settings
};
/// The key context of the main window's overlays (global search, attention, settings): while one holds
/// focus it takes the keys, and the stage's single keys are off.
inline constexpr std::string_view OVERLAY_CONTEXT = "ORVILAN_OVERLAY";

/// "DASHBOARD", "VIRALITY", "BRAIN", "CHAT", "CANVAS".
inline std::string_view label(DesktopMode mode)
{
    static constexpr std::string_view LABELS[] = { "DASHBOARD", "VIRALITY", "BRAIN", "CHAT", "CANVAS" };
    return LABELS[size_t(mode)];
}
/// "Dashboard", "Prompts", "Observability", "Arcade", "Research Runs", "Journals".
inline std::string_view label(WorkbenchView view)
{
    static constexpr std::string_view LABELS[]
        = { "Dashboard", "Prompts", "Observability", "Arcade", "Research Runs", "Journals" };
    return LABELS[size_t(view)];
}

} // namespace app
