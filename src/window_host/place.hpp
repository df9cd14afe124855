// Where a detached window was and where it opens again: the window-place file that every detached window
// keeps in the data folder, the display it opens on and the bounds it is fitted to there, and saving its
// place when it moves or closes. UI thread only; the files are small and read and written synchronously.
#pragma once

#include "gui/core/display.hpp"
#include "gui/core/geometry.hpp"
#include "gui/core/subscription.hpp"
#include "platform/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gui {
class App;
class Window;
} // namespace gui

namespace window_host {

inline constexpr uint8_t PLACE_VERSION = 1;
/// A larger file is not read at all.
inline constexpr size_t PLACE_FILE_LIMIT = 16384;

/// The record a window-place file holds.
struct LiveDiffWindowConfig {
    uint8_t version = PLACE_VERSION;
    float x = 0, y = 0, width = 0, height = 0;
    /// Lower-case hyphenated; none when the display was not known (always, on X11).
    std::optional<std::string> monitor_uuid;

    bool operator==(const LiveDiffWindowConfig&) const = default;
};

/// Strict: an object with exactly the six keys ("monitor_uuid" may be missing), or an array of the six
/// values in order; nothing but white space after it.
Result<LiveDiffWindowConfig> read_config(std::string_view text);
/// Pretty-printed, keys in order, each float in the shortest form that reads back as the same float
/// (1280.0), no line feed at the end.
std::string write_config(const LiveDiffWindowConfig& config);

/// An open window's place: the bounds it has, or returns to, as a normal window, and its display.
struct WindowGeometry {
    float x = 0, y = 0, width = 0, height = 0;
    std::optional<std::string> monitor_uuid;

    bool operator==(const WindowGeometry&) const = default;
    gui::Bounds bounds() const { return { { x, y }, { width, height } }; }
};

/// The sizes a window keeps in its file, both when it saves and when it restores (inclusive); every
/// number must also be finite.
struct PlaceLimits {
    float min_width, max_width, min_height, max_height;

    bool accepts(float x, float y, float width, float height) const;
    bool accepts(const WindowGeometry& geometry) const
    {
        return accepts(geometry.x, geometry.y, geometry.width, geometry.height);
    }
};
/// The tool windows: 480 to 1600 wide, 480 to 1400 high.
inline constexpr PlaceLimits TOOL_WINDOW_LIMITS { 480, 1600, 480, 1400 };
inline constexpr gui::Size TOOL_DEFAULT_SIZE { 1280, 720 };

/// A kind's place: its file in the data folder, the sizes the file keeps, the size it opens at without a
/// place, and the least size fitting it onto a display leaves it (unless the work area is smaller).
struct PlaceRule {
    std::string_view file;
    PlaceLimits limits = TOOL_WINDOW_LIMITS;
    gui::Size default_size = TOOL_DEFAULT_SIZE;
    gui::Size least_size { 480, 480 };
};

/// The record of `data_root / file_name`; none when there is no data folder, or the file is missing, over
/// 16384 bytes, unreadable, unparsable, of another version or outside `limits`. Nothing is reported.
std::optional<LiveDiffWindowConfig> load_place(const std::optional<std::filesystem::path>& data_root,
    std::string_view file_name, const PlaceLimits& limits);
/// Writes `geometry` in place. True when written or when there is no data folder; false, writing nothing,
/// when it is outside `limits`, and false when the folder or the file could not be written.
bool save_place(const std::optional<std::filesystem::path>& data_root, std::string_view file_name,
    const WindowGeometry& geometry, const PlaceLimits& limits);

/// The window's normal bounds (also while maximised or full screen) and its display's UUID.
WindowGeometry window_geometry(const gui::Window& window, const gui::App& app);
/// `save_place` of the window's geometry under the tool-window limits.
bool save_window_geometry(const gui::Window& window, const gui::App& app, std::string_view file_name,
    const std::optional<std::filesystem::path>& data_root);
/// `save_place` of the window's geometry under the rule's limits.
bool save_window_geometry(const gui::Window& window, const gui::App& app, const PlaceRule& rule,
    const std::optional<std::filesystem::path>& data_root);

/// Where a window opens: its bounds and the display to put it on (none: no display exists).
struct Placement {
    gui::Bounds bounds;
    std::optional<gui::DisplayId> display;

    bool operator==(const Placement&) const = default;
};

/// The displays a window may open on, as the window system lists them.
struct DisplaySet {
    std::span<const gui::DisplayInfo> displays;
    std::optional<gui::DisplayId> primary;
};

/// The application's displays, as the window system lists them now.
struct AppDisplays {
    explicit AppDisplays(const gui::App& app);
    std::vector<gui::DisplayInfo> displays;
    std::optional<gui::DisplayId> primary;
    DisplaySet set() const { return { displays, primary }; }
};

/// The display a window opens on, first rule that holds: the record's display by UUID; without a UUID
/// in the record (X11 gives none), the display whose work area the record overlaps most; `preferred`;
/// the primary display; the first one. None only when there are no displays.
const gui::DisplayInfo* choose_display(DisplaySet set, std::optional<gui::DisplayId> preferred,
    const std::optional<LiveDiffWindowConfig>& record);

/// Whether two rectangles share more than an edge.
bool overlaps(const gui::Bounds& a, const gui::Bounds& b);

/// `rect` inside `work`, axis by axis, never below `least` unless the work area is smaller.
gui::Bounds fit_into(gui::Bounds rect, const gui::Bounds& work, gui::Size least);

/// Where a window opens: the record fitted onto the chosen display's work area when it overlaps it, else
/// the rule's default size (at most the work area) centred in it; the default size at (0, 0) with no
/// display when there are none. X11 names no display, so a record finds its display by its place.
Placement place_window(DisplaySet set, std::optional<gui::DisplayId> preferred,
    const std::optional<LiveDiffWindowConfig>& record, const PlaceRule& rule = {});
/// `place_window` over the application's displays and the window's file. Never fails.
Placement restored_placement(const gui::App& app, std::optional<gui::DisplayId> preferred,
    const PlaceRule& rule, const std::optional<std::filesystem::path>& data_root);
Placement restored_placement(const gui::App& app, std::optional<gui::DisplayId> preferred,
    std::string_view file_name, const std::optional<std::filesystem::path>& data_root);

/// A window's last saved geometry, so that it writes its file only when its place changed.
class SavedGeometry {
public:
    /// Saves when the geometry differs from the one saved last (`save` decides and says whether it
    /// wrote); a refused or failed save is tried again at the next change.
    template <class Save> bool save_if_changed(const WindowGeometry& geometry, Save&& save)
    {
        if (m_saved && *m_saved == geometry)
            return false;
        if (!save(geometry))
            return false;
        m_saved = geometry;
        return true;
    }
    const std::optional<WindowGeometry>& saved() const { return m_saved; }

private:
    std::optional<WindowGeometry> m_saved;
};

/// Keeps a window's file current: on every change of its bounds the window's geometry is saved when it
/// differs from the last saved. Ends when the subscription is dropped.
gui::Subscription keep_place(gui::Window& window, std::string file_name,
    std::optional<std::filesystem::path> data_root, PlaceLimits limits = TOOL_WINDOW_LIMITS);

/// Where two windows opened together lie side by side: `beside` to the left of `window` when they would
/// overlap, both fitted onto the work area of `window`'s display; unchanged when they do not overlap.
std::pair<Placement, Placement> side_by_side(
    DisplaySet set, Placement beside, Placement window, gui::Size beside_least, gui::Size window_least);

} // namespace window_host
