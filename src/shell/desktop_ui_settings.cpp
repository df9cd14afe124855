/*
 * Reads and writes the desktop UI settings as JSON and keeps them in one file of the data folder.
 * load() and save() build a settings_file::Store that is given decode, encode and check_version as
 * its codec and wording() for its error texts. decode() first finds the version, then chooses the
 * reader for it; both readers return a record marked CURRENT_VERSION, which check_version()
 * demands of a record to be saved. persist() is the way in for session changes: it builds a record
 * from the preferences and returns an outcome instead of an error.
 */
#include "shell/desktop_ui_settings.hpp"

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/quote.hpp"
#include "platform/settings_file.hpp"
#include "shell/app_paths.hpp"
#include "shell/release_manifest.hpp"

#include <array>

namespace desktop_ui_settings {
namespace {

namespace json = platform::json;
namespace settings_file = platform::settings_file;

// A word's position is the number of its enum value: read_word() casts the index, and encode()
// looks the word up by the value. Reordering one side alone would change the meaning of saved
// files.
constexpr std::array<std::string_view, 3> DENSITY_WORDS = { "full", "sidebar_only", "focus" };
constexpr std::array<std::string_view, 3> MATERIAL_WORDS = { "solid", "mica", "acrylic" };

template <typename Enum, size_t N>
Result<void> read_word(
    json::Reader& reader, const std::array<std::string_view, N>& words, std::string_view what, Enum& out)
{
    std::string word = ORVILAN_TRY(reader.string());
    for (size_t index = 0; index < N; ++index) {
        // "sidebar_only" is found at index 1 and becomes the enum value 1. The match is exact, and
        // an unknown word leaves out untouched.
        if (words[index] == word) {
            out = static_cast<Enum>(index);
            return {};
        }
    }
    return reader.error("unknown " + std::string(what) + " " + quoted(word));
}

Result<void> read_density(json::Reader reader, NavigationDensity& out)
{
    return read_word(reader, DENSITY_WORDS, "navigation density", out);
}

Result<void> read_material(json::Reader reader, WindowMaterial& out)
{
    return read_word(reader, MATERIAL_WORDS, "window material", out);
}

// Only the version, to choose the record it must be read as.
Result<uint64_t> version_of(std::string_view text)
{
    // Parses the whole text but looks at one key, so a field that some version does not know
    // cannot fail here.
    auto value = json::parse(text, { .duplicates = json::Duplicates::KeepLast });
    if (!value)
        return Error("saved desktop UI settings are invalid: " + value.error().text());
    const json::Value* version = value->find("version");
    // A missing version, one of another kind and one that does not fit uint64_t are refused alike,
    // which leaves the dereference below with a value.
    if (version == nullptr || version->kind() != json::Kind::Integer || !version->as_u64())
        return Error("saved desktop UI settings have no valid version");
    return *version->as_u64();
}

Result<DesktopUiSettingsV4> read_version_1(std::string_view text)
{
    DesktopUiSettingsV4 settings;
    // Takes the version field of the object; its value is already known to be 1 and is dropped.
    uint8_t version = 0;
    NavigationDensity& density = settings.navigation_density;
    auto read = json::read_object(text,
        json::Fields().field("version", version).field("navigation_density", [&density](json::Reader reader) {
            return read_density(reader, density);
        }));
    if (!read)
        return Error("saved desktop UI settings version 1 is invalid: " + read.error().text());
    settings.version = CURRENT_VERSION; // the rest keeps the defaults of a migrated file
    return settings;
}

Result<DesktopUiSettingsV4> read_current(std::string_view text, uint64_t version)
{
    DesktopUiSettingsV4 settings;
    // One reader serves version 2 up to the current one. The first four fields are required; an
    // older file may lack the optional ones, which then keep the defaults of DesktopUiSettingsV4.
    auto read = json::read_object(text,
        json::Fields()
            .field("version", settings.version)
            .field("navigation_density",
                [&settings](
                    json::Reader reader) { return read_density(reader, settings.navigation_density); })
            .field("completion_sound_enabled", settings.completion_sound_enabled)
            .field("input_request_sound_enabled", settings.input_request_sound_enabled)
            .optional("glass_ui", settings.glass_ui)
            .optional("window_material",
                [&settings](json::Reader reader) { return read_material(reader, settings.window_material); })
            .optional("automatic_updates", settings.automatic_updates)
            .optional("update_later_release", settings.update_later_release));
    if (!read)
        return Error("saved desktop UI settings version " + std::to_string(version)
            + " is invalid: " + read.error().text());
    // Replaces the number read from the file, so settings loaded from a version 2 file pass
    // check_version() and are saved as the current version.
    settings.version = CURRENT_VERSION;
    // A string can be valid JSON and still be no release id; the whole file is then refused, not
    // just this field.
    if (settings.update_later_release && !release_manifest::is_release_id(*settings.update_later_release))
        return Error("saved desktop UI settings name an invalid release");
    return settings;
}

Result<void> check_version(const DesktopUiSettingsV4& settings)
{
    if (settings.version != CURRENT_VERSION)
        return Error("cannot save an unsupported desktop UI settings version");
    return {};
}

Error wording(const settings_file::Failure& failure)
{
    using settings_file::Step;
    // Captures by reference, which holds because each call happens before wording() returns. The
    // texts read "could not read settings at PATH: ERROR".
    auto io = [&](std::string_view action) {
        return DesktopUiSettingsStore::io_error(action, failure.path, failure.system_error);
    };
    std::string limit = std::to_string(failure.limit);
    switch (failure.step) {
    case Step::ReadMetadata:
        return io("read settings metadata");
    case Step::FileTooLarge:
        return Error("saved desktop UI settings exceed the " + limit + "-byte limit");
    case Step::Read:
        return io("read settings");
    case Step::TextTooLarge:
        return Error("desktop UI settings exceed the " + limit + "-byte limit");
    case Step::NoParent:
        return Error("desktop UI settings path has no parent");
    case Step::CreateFolder:
        return io("create settings directory");
    case Step::WriteTemporary:
    case Step::WriteInPlace:
        return io("write temporary settings");
    case Step::Finalize:
        return io("finalize settings");
    }
    // Reached by a step value outside the cases above, which would otherwise run off the end of
    // the function.
    return io("use settings");
}

settings_file::Store<DesktopUiSettingsV4> store_at(const std::filesystem::path& path)
{
    return settings_file::Store<DesktopUiSettingsV4>(
        settings_file::FileRules { .path = path, .byte_limit = BYTE_LIMIT, .wording = wording },
        settings_file::Codec<DesktopUiSettingsV4> {
            .decode = decode, .validate = check_version, .encode = encode });
}

} // namespace

Result<DesktopUiSettingsV4> decode(std::string_view text)
{
    uint64_t version = ORVILAN_TRY(version_of(text));
    // Version 1 has a reader of its own, and 2 to CURRENT_VERSION share one. Version 0 and
    // anything newer is an error, so a file from a later program is not taken for one of the known
    // layouts.
    if (version == 1)
        return read_version_1(text);
    if (version >= 2 && version <= CURRENT_VERSION)
        return read_current(text, version);
    return Error("saved desktop UI settings version " + std::to_string(version) + " is unsupported");
}

Result<std::string> encode(const DesktopUiSettingsV4& settings)
{
    // The key is written even when no release is set, then with a default json::Value.
    json::Value release
        = settings.update_later_release ? json::Value(*settings.update_later_release) : json::Value();
    // Each enum value is an index into its word table, so it must be 0, 1 or 2.
    json::Value document = json::Object {
        { "version", uint64_t(settings.version) },
        { "navigation_density", std::string(DENSITY_WORDS[size_t(settings.navigation_density)]) },
        { "completion_sound_enabled", settings.completion_sound_enabled },
        { "input_request_sound_enabled", settings.input_request_sound_enabled },
        { "glass_ui", settings.glass_ui },
        { "window_material", std::string(MATERIAL_WORDS[size_t(settings.window_material)]) },
        { "automatic_updates", settings.automatic_updates },
        { "update_later_release", std::move(release) },
    };
    auto text = json::write(document, json::Layout::Pretty);
    if (!text)
        return Error("could not encode desktop UI settings: " + text.error().text());
    return std::move(*text);
}

std::optional<DesktopUiSettingsStore> DesktopUiSettingsStore::open()
{
    auto root = app_paths::data_root();
    if (!root)
        return std::nullopt;
    return DesktopUiSettingsStore(*root / FILE_NAME);
}

DesktopUiSettingsStore::DesktopUiSettingsStore(std::filesystem::path path)
    : m_path(std::move(path))
{
}

Result<std::optional<DesktopUiSettingsV4>> DesktopUiSettingsStore::load() const
{
    return store_at(m_path).load();
}

Result<void> DesktopUiSettingsStore::save(const DesktopUiSettingsV4& settings) const
{
    return store_at(m_path).save(settings);
}

Error DesktopUiSettingsStore::io_error(
    std::string_view action, const std::filesystem::path& path, std::string_view error)
{
    return Error("could not " + std::string(action) + " at " + path.string() + ": " + std::string(error));
}

PersistOutcome persist(const DesktopUiSettingsStore* store, bool measurement,
    const SessionPreferences& preferences, runtime_log::RuntimeLogStore* log)
{
    // Tested before anything is built: a measurement run or a missing store leaves the file as it
    // was and does not count as a failure.
    if (measurement || store == nullptr)
        return PersistOutcome::Skipped;
    DesktopUiSettingsV4 settings;
    settings.navigation_density = preferences.navigation_density;
    settings.completion_sound_enabled = preferences.completion_sound_enabled;
    settings.input_request_sound_enabled = preferences.input_request_sound_enabled;
    settings.glass_ui = preferences.glass_ui;
    settings.window_material = preferences.window_material;
    // Written as false whatever the file held before; the preferences are not consulted for it.
    settings.automatic_updates = false;
    if (store->save(settings))
        return PersistOutcome::Saved;
    // The log is optional; the caller learns of the failure from the return value either way.
    if (log != nullptr)
        log->record(runtime_log::RuntimeLogLevel::Warn, runtime_log::RuntimeLogCategory::App,
            "Desktop UI preferences changed for this session but could not be saved");
    return PersistOutcome::Failed;
}

} // namespace desktop_ui_settings
