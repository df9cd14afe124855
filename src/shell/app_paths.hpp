// Where the per-user data folder and the platform's application-data folders are, the release
// channel of this copy, and the one-time seeding of a development profile.
#pragma once

#include "platform/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app_paths {

enum class Platform : uint8_t { Windows, MacOs, OtherUnix };

/// Reads an environment variable; a value that is set but empty counts as unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

/// The process environment as an `Environment`.
Environment process_environment();

inline constexpr std::string_view DATA_FOLDER_NAME = "ORVILAN-preview";
inline constexpr std::string_view STABLE_FOLDER_NAME = "ORVILAN";
inline constexpr std::string_view SEED_MARKER = ".seeded-from-stable";

/// LOCALAPPDATA; else on macOS HOME/Library/Application Support, on other Unix systems
/// XDG_DATA_HOME, else HOME/.local/share; nothing on Windows without LOCALAPPDATA.
std::optional<std::filesystem::path> local_app_data_for(Platform platform, const Environment& environment);
/// APPDATA on Windows; HOME/Library/Application Support on macOS; XDG_CONFIG_HOME, else HOME/.config.
std::optional<std::filesystem::path> roaming_app_data_for(Platform platform, const Environment& environment);

/// The two folders for this platform and the process environment.
std::optional<std::filesystem::path> local_app_data();
std::optional<std::filesystem::path> roaming_app_data();

/// The data folder, "ORVILAN-preview" in the local application-data folder; nothing without one.
/// It may not exist yet: callers that write create it.
std::optional<std::filesystem::path> data_root();

/// The installed product's application copy below a local application-data folder.
std::filesystem::path stable_app_dir(const std::filesystem::path& base);

enum class Channel : uint8_t { Stable, Dev };

/// The release channel of this process. There are no application bundles here, so a copy is
/// always a development copy.
Channel current_channel();

struct SeedOutcome {
    enum class Kind : uint8_t {
        NotApplicable, ///< not a development copy, or no local application-data folder
        AlreadySeeded, ///< the marker was there
        Seeded,
    };
    Kind kind;
    size_t files_written { 0 }; ///< for `Seeded`

    bool operator==(const SeedOutcome&) const = default;
};

/// Seeds the development data folder from the installed product's folder, once per folder.
Result<SeedOutcome> seed_dev_profile();

/// Copies the top-level settings files of `stable` (and its Velk settings file) into
/// `development`, never overwriting a file there. Fails only when the development folder, its
/// marker or its "velk" folder cannot be made; other per-file problems skip that file.
Result<SeedOutcome> seed_profile(
    const std::filesystem::path& stable, const std::filesystem::path& development);

} // namespace app_paths
