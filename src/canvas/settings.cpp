/*
 * Keeps five on/off settings in a small JSON file and the view's copy in step with it. `FILE_KEYS`
 * and `FILE_ORDER` run in parallel: `parse` and `text` walk them with one index, so entries at the
 * same position have to name the same setting. `load` limits the size and passes the text to
 * `parse`, which gives the defaults as soon as something does not fit. `Prefs::for_profile` loads
 * once, and `turn` saves the whole record after a change.
 */
#include "canvas/settings.hpp"

#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

#include <fstream>
#include <system_error>

namespace canvas::settings {

namespace json = platform::json;

namespace {

// The position also counts when the file holds an array, so a new order would change what such
// files mean.
constexpr std::array<std::string_view, SETTING_COUNT> FILE_KEYS { "start_in_canvas", "grid", "snap",
    "snap_to_grid", "keep_tool" };
// The file's key order is not the panel's.
constexpr std::array<Setting, SETTING_COUNT> FILE_ORDER { Setting::StartInCanvas, Setting::Grid,
    Setting::Snap, Setting::SnapToGrid, Setting::KeepTool };

Error settings_io_error(const std::error_code& code)
{
    return Error(code.message());
}

} // namespace

bool CanvasSettings::get(Setting setting) const
{
    switch (setting) {
    case Setting::Grid:
        return grid;
    case Setting::Snap:
        return snap;
    case Setting::SnapToGrid:
        return snap_to_grid;
    case Setting::KeepTool:
        return keep_tool;
    case Setting::StartInCanvas:
        return start_in_canvas;
    }
    // Reached only by a value outside the enumerators.
    return false;
}

void CanvasSettings::set(Setting setting, bool on)
{
    switch (setting) {
    case Setting::Grid:
        grid = on;
        break;
    case Setting::Snap:
        snap = on;
        break;
    case Setting::SnapToGrid:
        snap_to_grid = on;
        break;
    case Setting::KeepTool:
        keep_tool = on;
        break;
    case Setting::StartInCanvas:
        start_in_canvas = on;
        break;
    }
}

std::optional<std::filesystem::path> CanvasSettings::path(
    const std::optional<std::filesystem::path>& data_root)
{
    if (!data_root)
        return std::nullopt;
    return *data_root / FILE_NAME;
}

CanvasSettings CanvasSettings::parse(std::string_view text)
{
    json::ReadOptions options;
    // A key given twice makes the whole text unusable, instead of one of its values winning.
    options.duplicates = json::Duplicates::Refuse;
    auto value = json::parse(text, options);
    if (!value)
        return {};
    // Starts from the defaults, so a missing key keeps its own: {"grid": false} turns the grid off
    // and leaves `snap` on. Keys not in `FILE_KEYS` are never looked at.
    CanvasSettings read;
    if (const json::Object* object = value->as_object()) {
        for (size_t index = 0; index < SETTING_COUNT; ++index) {
            const json::Value* field = object->find(FILE_KEYS[index]);
            if (!field)
                continue;
            auto flag = field->as_bool();
            // One value that is not a boolean also discards the flags read before it.
            if (!flag)
                return {};
            read.set(FILE_ORDER[index], *flag);
        }
        return read;
    }
    // Here the position names the setting: [true, false] turns `start_in_canvas` on and the grid
    // off, and the other three keep their defaults.
    if (const json::Array* array = value->as_array()) {
        // Keeps the index below within `FILE_ORDER`.
        if (array->size() > SETTING_COUNT)
            return {};
        for (size_t index = 0; index < array->size(); ++index) {
            auto flag = (*array)[index].as_bool();
            if (!flag)
                return {};
            read.set(FILE_ORDER[index], *flag);
        }
        return read;
    }
    return {};
}

CanvasSettings CanvasSettings::load(const std::filesystem::path& path)
{
    std::error_code code;
    // With an error code the call does not throw; a missing file sets it and gives the defaults. A
    // file of exactly 16,384 bytes is still read.
    uint64_t size = std::filesystem::file_size(path, code);
    if (code || size > MAX_FILE_BYTES)
        return {};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return {};
    return parse(text);
}

std::string CanvasSettings::text() const
{
    json::Object object;
    for (size_t index = 0; index < SETTING_COUNT; ++index)
        object.push_back(std::string(FILE_KEYS[index]), get(FILE_ORDER[index]));
    auto written = json::write(json::Value(std::move(object)), json::Layout::Pretty);
    return written ? *written : std::string();
}

Result<void> CanvasSettings::save(const std::filesystem::path& path) const
{
    std::error_code code;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), code);
        if (code)
            return settings_io_error(code);
    }
    // Only the last extension is replaced, so "canvas-settings.json" becomes
    // "canvas-settings.json.part" in the same folder, where a rename does not cross file systems.
    std::filesystem::path part = path;
    part.replace_extension("json.part");
    {
        // The braces close the stream before the rename below.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        // The stream may fail without setting `errno`; `EIO` then stands in, so that the message
        // does not speak of success.
        if (!out)
            return settings_io_error(std::error_code(errno ? errno : EIO, std::generic_category()));
        std::string bytes = text();
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.flush();
        if (!out)
            return settings_io_error(std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    std::filesystem::rename(part, path, code);
    if (code)
        return settings_io_error(code);
    return {};
}

Prefs Prefs::for_profile(const std::optional<std::filesystem::path>& data_root)
{
    Prefs prefs;
    prefs.path = CanvasSettings::path(data_root);
    if (prefs.path)
        prefs.settings = CanvasSettings::load(*prefs.path);
    // The knobs start at rest, 1 for on and 0 for off, indexed by the enum's value and not by the
    // file's order.
    for (size_t index = 0; index < SETTING_COUNT; ++index)
        prefs.knobs[index] = prefs.settings.get(Setting(index)) ? 1.0f : 0.0f;
    return prefs;
}

bool Prefs::turn(Setting setting, bool on)
{
    if (settings.get(setting) == on)
        return false;
    settings.set(setting, on);
    // Without a file the setting lasts only as long as this copy, and an older save error no
    // longer applies.
    if (!path) {
        error.reset();
        return true;
    }
    auto saved = settings.save(*path);
    if (saved)
        error.reset();
    else
        error = "These settings could not be saved: " + saved.error().text();
    return true;
}

} // namespace canvas::settings
