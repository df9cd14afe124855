// The canvas's five preferences in "canvas-settings.json", and the view's copy of them with the settings
// panel's animation state. Reading never fails: anything unusable gives the defaults.
#pragma once

#include "platform/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace canvas::settings {

inline constexpr std::string_view FILE_NAME = "canvas-settings.json";
inline constexpr uint64_t MAX_FILE_BYTES = 16'384;
/// World units between grid lines when snapping to the grid.
inline constexpr double GRID_STEP = 24.0;

/// Also the order of the panel's rows.
enum class Setting : uint8_t { Grid, Snap, SnapToGrid, KeepTool, StartInCanvas };
inline constexpr size_t SETTING_COUNT = 5;

struct CanvasSettings {
    bool start_in_canvas = false;
    bool grid = true;
    bool snap = true;
    bool snap_to_grid = false;
    bool keep_tool = false;
    bool operator==(const CanvasSettings&) const = default;

    bool get(Setting setting) const;
    void set(Setting setting, bool on);

    /// The file in the data folder; none without one.
    static std::optional<std::filesystem::path> path(const std::optional<std::filesystem::path>& data_root);
    /// The record of a file's text; the defaults for anything but an object of booleans (or an array of
    /// up to five) with no key twice.
    static CanvasSettings parse(std::string_view text);
    static CanvasSettings load(const std::filesystem::path& path);
    /// Pretty-printed, the five keys in field order.
    std::string text() const;
    /// Through "canvas-settings.json.part", renamed over the file.
    Result<void> save(const std::filesystem::path& path) const;
};

/// The view's copy: the settings in force, the panel's openness and each switch's knob position.
struct Prefs {
    std::optional<std::filesystem::path> path;
    std::optional<std::string> error;
    float openness = 0.0f;
    std::array<float, SETTING_COUNT> knobs {};
    CanvasSettings settings;
    bool open = false;

    static Prefs for_profile(const std::optional<std::filesystem::path>& data_root);
    /// False, changing nothing, when the setting already is `on`; otherwise stores it and saves the
    /// record (a failed save keeps the value and leaves its sentence in `error`).
    bool turn(Setting setting, bool on);
};

} // namespace canvas::settings
