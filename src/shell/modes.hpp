// The main window's modes, workbench views and top-level overlays, shared by the application object and
// the discovery controllers that switch between them.
#pragma once

#include <cstdint>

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

} // namespace app
