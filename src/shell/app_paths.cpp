/*
 * Finds the per-user data folders from environment variables and fills a new development profile
 * from the stable one. The folder lookups take the platform and an Environment function as
 * arguments, with wrappers that fix both for this process. Seeding makes the development folder,
 * claims it with a marker file, and only then copies: top-level files through seed_files, then one
 * nested settings file through seed_velk. A file that cannot be copied is left out of the count,
 * whereas failing to make a folder or the marker returns an error.
 */
#include "shell/app_paths.hpp"

#include "platform/files.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/quote.hpp"
#include "platform/system_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace app_paths {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;

constexpr std::string_view CODEX_SETTINGS = "codex-settings.json";
constexpr std::string_view VELK_FOLDER = "velk";
constexpr std::string_view VELK_SETTINGS = "velk-settings-v1.json";
constexpr size_t CODEX_SETTINGS_LIMIT = 1024 * 1024;

// Without HOME there is no result, rather than a path relative to the working directory. With
// HOME=/home/u, the parts .local and share give /home/u/.local/share.
std::optional<fs::path> home_joined(
    const Environment& environment, std::initializer_list<std::string_view> parts)
{
    auto home = environment("HOME");
    if (!home)
        return std::nullopt;
    fs::path path(*home);
    for (std::string_view part : parts)
        path /= part;
    return path;
}

Error io_error(std::string_view action, const fs::path& path, int error)
{
    return Error("could not " + std::string(action) + " " + quoted(path.string()),
        Error(platform::system_error_text(error)));
}

// Exclusive creation, so that two processes starting at once seed at most once.
Result<bool> create_marker(const fs::path& folder)
{
    // True means this call made the marker and its caller does the copying; false means it was
    // there already. The file stays empty, since its presence alone carries the state.
    fs::path marker = folder / SEED_MARKER;
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST)
        return false;
    return io_error("create", marker, errno);
}

bool exists_without_following(const fs::path& path)
{
    // A dangling link counts as present, and so does a path whose status cannot be read, as its
    // type is then not not_found. Either way seeding leaves that path alone.
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

bool copy_one(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    return fs::copy_file(from, to, fs::copy_options::none, error) && !error;
}

std::string credential_target(std::string_view profile)
{
    return std::string(profile) + "/Codex/local-controller-token";
}

// The development copy's Codex controller keeps its own credential: a target that names the
// stable profile is renamed to the development one.
void rename_credential_target(json::Value& settings)
{
    // Each step gives null when the shape differs, so settings without this nested string pass
    // through unchanged; only an exact match is replaced.
    json::Object* root = settings.as_object();
    json::Value* local = root ? root->find("local") : nullptr;
    json::Object* local_object = local ? local->as_object() : nullptr;
    json::Value* target = local_object ? local_object->find("credential_target") : nullptr;
    if (target && target->as_string() && *target->as_string() == credential_target(STABLE_FOLDER_NAME))
        *target = json::Value(credential_target(DATA_FOLDER_NAME));
}

bool copy_codex_settings(const fs::path& from, const fs::path& to)
{
    auto text = platform::files::read_bytes(from, CODEX_SETTINGS_LIMIT);
    if (!text)
        return false;
    auto settings = json::parse(*text, { .duplicates = json::Duplicates::KeepLast });
    if (!settings)
        return false;
    // The parsed settings are written out afresh rather than copied as bytes, so the source's
    // layout is not kept.
    rename_credential_target(*settings);
    auto pretty = json::write(*settings, json::Layout::Pretty);
    return pretty && platform::files::write_in_place(to, *pretty);
}

bool seed_entry(const fs::directory_entry& entry, const fs::path& development)
{
    std::error_code error;
    // is_regular_file follows links, so a link to a file needs its own test to be left out.
    // Folders stop here too.
    if (!entry.is_regular_file(error) || entry.is_symlink(error))
        return false;
    std::string name = entry.path().filename().string();
    // Hidden files include SEED_MARKER, so a marker in the stable folder is never carried over.
    if (name.starts_with('.'))
        return false;
    fs::path target = development / entry.path().filename();
    if (exists_without_following(target))
        return false;
    if (name == CODEX_SETTINGS)
        return copy_codex_settings(entry.path(), target);
    return copy_one(entry.path(), target);
}

size_t seed_files(const fs::path& stable, const fs::path& development)
{
    size_t written = 0;
    std::error_code error;
    fs::directory_iterator entries(stable, error);
    // A stable folder that is missing or unreadable seeds nothing and is no error.
    if (error)
        return 0;
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error)
            break;
        if (seed_entry(*entries, development))
            ++written;
    }
    return written;
}

Result<size_t> seed_velk(const fs::path& stable, const fs::path& development)
{
    fs::path source = stable / VELK_FOLDER / VELK_SETTINGS;
    fs::path target = development / VELK_FOLDER / VELK_SETTINGS;
    std::error_code error;
    // Tested before the folder is made, so no empty velk folder is created when there is nothing
    // to copy.
    if (!fs::is_regular_file(source, error) || exists_without_following(target))
        return size_t { 0 };
    fs::create_directories(target.parent_path(), error);
    if (error)
        return io_error("create", target.parent_path(), error.value());
    return size_t { copy_one(source, target) ? 1u : 0u };
}

} // namespace

Environment process_environment()
{
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise. The value is
        // copied out because later changes to the environment may invalidate the pointer.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr || *value == '\0')
            return std::nullopt;
        return std::string(value);
    };
}

std::optional<fs::path> local_app_data_for(Platform platform, const Environment& environment)
{
    // Looked up ahead of the platform, so it wins on macOS and other Unix systems too;
    // roaming_app_data_for reads APPDATA only for Windows.
    if (auto local = environment("LOCALAPPDATA"))
        return fs::path(*local);
    switch (platform) {
    case Platform::Windows:
        return std::nullopt;
    case Platform::MacOs:
        return home_joined(environment, { "Library", "Application Support" });
    case Platform::OtherUnix:
        if (auto data_home = environment("XDG_DATA_HOME"))
            return fs::path(*data_home);
        return home_joined(environment, { ".local", "share" });
    }
    return std::nullopt;
}

std::optional<fs::path> roaming_app_data_for(Platform platform, const Environment& environment)
{
    switch (platform) {
    case Platform::Windows:
        if (auto roaming = environment("APPDATA"))
            return fs::path(*roaming);
        return std::nullopt;
    case Platform::MacOs:
        return home_joined(environment, { "Library", "Application Support" });
    case Platform::OtherUnix:
        if (auto config_home = environment("XDG_CONFIG_HOME"))
            return fs::path(*config_home);
        return home_joined(environment, { ".config" });
    }
    return std::nullopt;
}

std::optional<fs::path> local_app_data()
{
    return local_app_data_for(Platform::OtherUnix, process_environment());
}

std::optional<fs::path> roaming_app_data()
{
    return roaming_app_data_for(Platform::OtherUnix, process_environment());
}

std::optional<fs::path> data_root()
{
    auto local = local_app_data();
    if (!local)
        return std::nullopt;
    return *local / DATA_FOLDER_NAME;
}

fs::path stable_app_dir(const fs::path& base)
{
    return base / STABLE_FOLDER_NAME / "stable" / "app";
}

Channel current_channel()
{
    return Channel::Dev;
}

Result<SeedOutcome> seed_dev_profile()
{
    if (current_channel() == Channel::Stable)
        return SeedOutcome { SeedOutcome::Kind::NotApplicable };
    auto local = local_app_data();
    if (!local)
        return SeedOutcome { SeedOutcome::Kind::NotApplicable };
    return seed_profile(*local / STABLE_FOLDER_NAME, *local / DATA_FOLDER_NAME);
}

Result<SeedOutcome> seed_profile(const fs::path& stable, const fs::path& development)
{
    std::error_code error;
    fs::create_directories(development, error);
    if (error)
        return io_error("create", development, error.value());
    // The marker comes before the copying, so of two processes starting together only one copies.
    // It stays when a later step fails, and the next call then answers AlreadySeeded.
    bool created = ORVILAN_TRY(create_marker(development));
    if (!created)
        return SeedOutcome { SeedOutcome::Kind::AlreadySeeded };
    size_t written = seed_files(stable, development);
    // Three top-level files and the Velk file give a count of 3 + 1 = 4.
    written += ORVILAN_TRY(seed_velk(stable, development));
    return SeedOutcome { SeedOutcome::Kind::Seeded, written };
}

} // namespace app_paths
