/*
 * Checks how the canvas settings pass through text, through a file and through the live
 * preferences. The first test feeds literal strings to parse and compares whole structs. The next
 * two work on real files in a temporary folder, and the last drives Prefs::turn, which ties a
 * changed value to a written file. Throughout, input that cannot be used gives the defaults, never
 * an error.
 */
#include "canvas/settings.hpp"

#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace canvas::settings {
namespace {

// An ofstream does not create missing folders, so they are made first. Binary mode keeps the file
// exactly as long as the text.
void write_file(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(CanvasSettings, ReadsWhatIsUsableAndDefaultsTheRest)
{
    const CanvasSettings defaults;
    CanvasSettings only_grid_snap = defaults;
    only_grid_snap.snap_to_grid = true;
    CanvasSettings from_array = defaults;
    from_array.start_in_canvas = true;
    from_array.grid = false;
    // An array is read by position, in the order the keys are written: [true, false] sets
    // start_in_canvas and grid and leaves the other three alone. Unknown keys are skipped, but a
    // repeated key, a wrong type, trailing text or a sixth element discards the whole input.
    const std::pair<std::string, CanvasSettings> cases[] = {
        { R"({"snap_to_grid": true})", only_grid_snap },
        { R"({"keep_tool": false, "snap_to_grid": true, "later": [1, {"x": 2}]})", only_grid_snap },
        { "[true, false]", from_array },
        { R"({"grid": false, "grid": false})", defaults },
        { R"({"grid": 0})", defaults },
        { R"({"grid": false} x)", defaults },
        { "[true, true, true, true, true, true]", defaults },
        { "[1]", defaults },
        { "\"grid\"", defaults },
        { "", defaults },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CanvasSettings::parse(text), expected) << text;
    // The cases above only compare against defaults, so the values themselves are pinned here.
    EXPECT_TRUE(defaults.grid && defaults.snap && !defaults.snap_to_grid && !defaults.keep_tool
        && !defaults.start_in_canvas);
}

TEST(CanvasSettings, FilesOverTheLimitAndMissingFilesGiveDefaults)
{
    platform::TempFolder folder;
    std::filesystem::path path = folder.path() / FILE_NAME;
    EXPECT_EQ(CanvasSettings::load(path), CanvasSettings {});
    std::string text = R"({"grid": false})";
    // Trailing spaces keep the JSON valid, so size alone decides: 15 characters of text and 16369
    // spaces make 16384.
    write_file(path, text + std::string(MAX_FILE_BYTES - text.size(), ' '));
    EXPECT_FALSE(CanvasSettings::load(path).grid) << "16384 bytes are read";
    write_file(path, text + std::string(MAX_FILE_BYTES + 1 - text.size(), ' '));
    EXPECT_TRUE(CanvasSettings::load(path).grid) << "16385 bytes are not";
}

TEST(CanvasSettings, WritesFiveKeysInOrderThroughAPartFile)
{
    platform::TempFolder folder;
    std::filesystem::path path = folder.path() / "deeper" / FILE_NAME;
    CanvasSettings settings;
    settings.keep_tool = true;
    ASSERT_TRUE(settings.save(path));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
        "{\n  \"start_in_canvas\": false,\n  \"grid\": true,\n  \"snap\": true,\n  \"snap_to_grid\": false,\n"
        "  \"keep_tool\": true\n}");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));
    EXPECT_EQ(CanvasSettings::load(path), settings);
}

TEST(CanvasPrefs, TurningSavesOnlyChangesAndKeepsValuesWhenSavingFails)
{
    platform::TempFolder folder;
    Prefs prefs = Prefs::for_profile(folder.path());
    // The two ones are grid and snap, so the knobs follow another order than the file, which
    // begins with start_in_canvas.
    EXPECT_EQ(prefs.knobs, (std::array<float, SETTING_COUNT> { 1, 1, 0, 0, 0 }));
    EXPECT_FALSE(prefs.turn(Setting::Grid, true)) << "already on";
    EXPECT_FALSE(std::filesystem::exists(folder.path() / FILE_NAME)) << "nothing written for no change";
    EXPECT_TRUE(prefs.turn(Setting::Grid, false));
    EXPECT_FALSE(CanvasSettings::load(folder.path() / FILE_NAME).grid);

    // The file's place is a folder: the value holds for the run and the panel says why it did not stick.
    platform::TempFolder other;
    std::filesystem::create_directories(other.path() / FILE_NAME);
    Prefs blocked = Prefs::for_profile(other.path());
    EXPECT_TRUE(blocked.turn(Setting::KeepTool, true));
    EXPECT_TRUE(blocked.settings.keep_tool);
    ASSERT_TRUE(blocked.error);
    EXPECT_EQ(blocked.error->rfind("These settings could not be saved: ", 0), 0u) << *blocked.error;
    // remove also deletes an empty folder, which frees the name for a real file.
    std::filesystem::remove(other.path() / FILE_NAME);
    EXPECT_TRUE(blocked.turn(Setting::KeepTool, false));
    EXPECT_FALSE(blocked.error) << "a later save that works clears it";

    // With no profile folder there is nowhere to write: the turn still counts as a change and
    // leaves no error.
    Prefs nowhere = Prefs::for_profile(std::nullopt);
    EXPECT_TRUE(nowhere.turn(Setting::Snap, false));
    EXPECT_FALSE(nowhere.error);
}

} // namespace
} // namespace canvas::settings
