// The user's desktop preferences in "desktop-ui-settings.json": navigation density, notification
// sounds, glass and window material, update choices.
#pragma once

#include "platform/result.hpp"
#include "shell/runtime_log/store.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace desktop_ui_settings {

enum class NavigationDensity : uint8_t { Full, SidebarOnly, Focus };
enum class WindowMaterial : uint8_t { Solid, Mica, Acrylic };

inline constexpr std::string_view FILE_NAME = "desktop-ui-settings.json";
/// For the file on reading and the text on writing.
inline constexpr size_t BYTE_LIMIT = 4096;
inline constexpr uint8_t CURRENT_VERSION = 4;

/// The current record; older files are migrated to it when read.
struct DesktopUiSettingsV4 {
    uint8_t version { CURRENT_VERSION };
    NavigationDensity navigation_density { NavigationDensity::Full };
    bool completion_sound_enabled { true };
    bool input_request_sound_enabled { true };
    bool glass_ui { true };
    WindowMaterial window_material { WindowMaterial::Solid };
    bool automatic_updates { true };
    std::optional<std::string> update_later_release; ///< a release id the user postponed

    bool operator==(const DesktopUiSettingsV4&) const = default;
};

/// Any version the file may hold (1 to 4), migrated to version 4; errors are the sentences the user
/// sees ("saved desktop UI settings version 2 is invalid: …").
Result<DesktopUiSettingsV4> decode(std::string_view text);
/// The file's text: two-space indentation, keys in the record's order, no final line feed.
Result<std::string> encode(const DesktopUiSettingsV4& settings);

/// Reads and writes the file; UI thread only. Errors are plain sentences for the user and the
/// runtime log.
class DesktopUiSettingsStore {
public:
    /// The store of the data folder's file; none when there is no data folder.
    static std::optional<DesktopUiSettingsStore> open();
    explicit DesktopUiSettingsStore(std::filesystem::path path);

    const std::filesystem::path& path() const { return m_path; }
    /// Empty when there is no file; never creates or changes one.
    Result<std::optional<DesktopUiSettingsV4>> load() const;
    /// Writes a temporary file beside the file, then renames it over the file.
    Result<void> save(const DesktopUiSettingsV4& settings) const;

    /// "could not {action} at {path}: {error}", shared with the other settings stores.
    static Error io_error(std::string_view action, const std::filesystem::path& path, std::string_view error);

private:
    std::filesystem::path m_path;
};

/// The preferences the application holds for the session.
struct SessionPreferences {
    NavigationDensity navigation_density { NavigationDensity::Full };
    bool completion_sound_enabled { true };
    bool input_request_sound_enabled { true };
    bool glass_ui { false };
    WindowMaterial window_material { WindowMaterial::Solid };
};

enum class PersistOutcome : uint8_t { Skipped, Saved, Failed };

/// What the settings notice says after a failed save.
inline constexpr std::string_view SAVE_FAILED_NOTICE = "Could not save; this session still uses your change.";

/// Saves the session's preferences (automatic updates off, no postponed release), except in a
/// measurement run or without a store. A failure is logged (WARN, APP) when there is a log; the
/// session keeps its preferences either way. The caller clears its notice when Saved and shows
/// SAVE_FAILED_NOTICE when Failed.
PersistOutcome persist(const DesktopUiSettingsStore* store, bool measurement,
    const SessionPreferences& preferences, runtime_log::RuntimeLogStore* log);

} // namespace desktop_ui_settings
