// Where the inspector window opens and how it remembers its place: one placement file per host window
// kind, written through a temporary file, and the placement rule at opening.
#pragma once

#include "gui/core/display.hpp"
#include "gui/core/geometry.hpp"
#include "inspector/runtime.hpp"
#include "platform/result.hpp"
#include "window_host/place.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gui {
class App;
class Window;
} // namespace gui

namespace inspector {

inline constexpr size_t CONFIG_LIMIT = 16384;
inline constexpr std::string_view NO_DISPLAY = "ORVILAN has no available display for the inspector";
inline constexpr window_host::PlaceLimits INSPECTOR_LIMITS { 360, 1600, 300, 1400 };
inline constexpr gui::Size MIN_SIZE { 360, 300 };
inline constexpr gui::Size DEFAULT_SIZE { 460, 720 };

using InspectorWindowConfig = window_host::LiveDiffWindowConfig;
using WindowGeometry = window_host::WindowGeometry;

/// "inspector-window.json", "inspector-ide-window.json", ...
std::string_view config_file_name(InspectorHost host);

class InspectorConfigStore {
public:
    explicit InspectorConfigStore(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    /// None when the file does not exist; the error's sentence when it cannot be used.
    Result<std::optional<InspectorWindowConfig>> load() const;
    /// Validates, then writes a temporary file beside it and renames it over the file.
    Result<void> save(const InspectorWindowConfig& config) const;
    static std::string io_error(
        const std::filesystem::path& path, std::string_view action, std::string_view error);
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// Inside `work`, never below 360 × 300 unless the work area is smaller.
gui::Bounds clamp_to_work_area(gui::Bounds rect, gui::Bounds work);

/// A window's bounds and the id of its display.
struct PanelGeometry {
    gui::Bounds bounds;
    std::optional<gui::DisplayId> display_id;
};
WindowGeometry window_geometry(const gui::Window& window, const gui::App& app);
PanelGeometry panel_geometry(const gui::Window& window, const gui::App& app);
/// True when written, or when there is no data folder.
bool save_window_geometry(const InspectorRuntime& runtime, const gui::Window& window, const gui::App& app);

using InspectorPlacement = window_host::Placement;
/// The placement rule over given displays and a saved place.
InspectorPlacement place_inspector(InspectorHost host, std::span<const gui::DisplayInfo> displays,
    std::optional<gui::DisplayId> primary, const std::optional<InspectorWindowConfig>& saved,
    std::optional<gui::DisplayId> preferred, std::optional<gui::Bounds> host_bounds);
/// Where the window goes when it moves: centred on `target`, else where it is (`present`), on the display
/// that is there, else the primary or the first, inside its work area; `NO_DISPLAY` without displays.
Result<window_host::Placement> moved_placement(
    const gui::App& app, const PanelGeometry& present, std::optional<gui::DisplayId> target);
/// The rule over the application's displays and the host's placement file.
InspectorPlacement restored_placement(const InspectorRuntime& runtime, const gui::App& app,
    std::optional<gui::DisplayId> preferred, std::optional<gui::Bounds> host_bounds);

} // namespace inspector
