/*
 * Checks how the preference files of the cable and the avatar are parsed, loaded from disk and
 * written back. Parsing is tested on literal strings, and the rest goes through real files in a
 * temporary folder that each test makes for itself. The caches are built on an explicit path, set,
 * and then judged by the exact bytes left on disk. The version number links the cases: an older
 * file is rewritten as version 1, while a newer one is read but left alone.
 */
#include "companion/avatar/prefs.hpp"
#include "companion/cable/prefs.hpp"
#include "platform/files.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Reads the raw bytes, with no newline translation, so the tests can compare a file exactly. A
// file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// line loads it.
void write(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(CompanionPrefs, InvalidFilesGiveTheDefaults)
{
    // The version must be present, once, as a whole number: 1.0, "1", 256 and -1 are all refused.
    // A member of the wrong type refuses the whole file instead of falling back for that member
    // alone.
    const char* invalid[] = {
        "{}",
        R"({"enabled": true})",
        R"({"version": 1, "enabled": true, "enabled": true})",
        R"({"version": 1.0, "enabled": true})",
        R"({"version": 256, "enabled": true})",
        R"({"version": -1, "enabled": true})",
        R"({"version": "1", "enabled": true})",
        R"({"version": 1, "enabled": null})",
        R"({"version": 1, "enabled": 1})",
        R"([{"version": 1, "enabled": true}])",
        R"({"version": 1, "enabled": true} x)",
        "",
    };
    for (const char* text : invalid)
        EXPECT_EQ(cable::prefs::parse(text), std::nullopt) << text;
    EXPECT_EQ(avatar::prefs::parse(R"({"version": 1, "hidden": null})"), std::nullopt);

    struct Valid {
        const char* text;
        bool enabled;
        bool read_only;
    };
    // A missing `enabled` reads as false, unknown members are skipped, and white space around the
    // object is allowed. Version 2 still yields its values but marks them read-only.
    const Valid valid[] = {
        { R"({"version": 1})", false, false },
        { R"({"version": 1, "enabled": true, "other": [1, {"x": null}]})", true, false },
        { "  {\"version\": 0, \"enabled\": true}  \n\n", true, false },
        { R"({"version": 2, "enabled": true})", true, true },
    };
    for (const Valid& v : valid) {
        auto loaded = cable::prefs::parse(v.text);
        ASSERT_TRUE(loaded) << v.text;
        EXPECT_EQ(loaded->prefs.enabled, v.enabled) << v.text;
        EXPECT_EQ(loaded->read_only, v.read_only) << v.text;
    }
}

TEST(CompanionPrefs, WritesBothValuesAndCreatesTheFolder)
{
    platform::TempFolder folder;
    const platform::TempFolder* temp = &folder;
    auto file = temp->path() / "ORVILAN-preview" / "ide-companion.json";
    avatar::prefs::Cache cache(file);
    // Neither the file nor its folder exists yet, so the cache starts from the defaults and the
    // first `set` has to create both.
    EXPECT_EQ(cache.get(), (avatar::prefs::Loaded {}));
    cache.set({ true, false });
    cache.set({ true, true });
    EXPECT_EQ(slurp(file), "{\n  \"version\": 1,\n  \"hidden\": true,\n  \"large\": true\n}");
    EXPECT_EQ(avatar::prefs::load_from(file).prefs, (avatar::prefs::CompanionPrefs { true, true }));
    // Without a path there is nowhere to write, so the defaults come back marked read-only.
    EXPECT_EQ(avatar::prefs::load_from(std::nullopt), (avatar::prefs::Loaded { {}, true }));

    auto cable_file = temp->path() / "cable.json";
    write(cable_file, R"({"version": 1, "enabled": true, "extra": 5})");
    cable::prefs::Cache cable_cache(cable_file);
    EXPECT_TRUE(cable_cache.get().prefs.enabled);
    cable_cache.set({ false });
    EXPECT_EQ(slurp(cable_file), "{\n  \"version\": 1,\n  \"enabled\": false\n}")
        << "the extra member is dropped";
}

TEST(CompanionPrefs, ANewerFileIsUsedButNeverWritten)
{
    platform::TempFolder folder;
    const platform::TempFolder* temp = &folder;
    auto file = temp->path() / "ide-companion.json";
    const std::string newer = R"({"version": 2, "hidden": true, "large": true})";
    write(file, newer);
    avatar::prefs::Cache cache(file);
    EXPECT_EQ(cache.get().prefs, (avatar::prefs::CompanionPrefs { true, true }));
    // The new value holds in memory for this cache, although the file keeps its old bytes.
    cache.set({ false, false });
    EXPECT_EQ(cache.get().prefs, (avatar::prefs::CompanionPrefs { false, false }));
    EXPECT_EQ(slurp(file), newer);

    write(file, R"({"version": 0, "hidden": true})");
    avatar::prefs::Cache old(file);
    EXPECT_TRUE(old.get().prefs.hidden);
    old.set({ true, false });
    EXPECT_NE(slurp(file).find("\"version\": 1"), std::string::npos);
}

TEST(CompanionPrefs, FilesOverFourKilobytesAreIgnored)
{
    platform::TempFolder folder;
    const platform::TempFolder* temp = &folder;
    auto file = temp->path() / "cable.json";
    std::string text = R"({"version": 1, "enabled": true})";
    // Padding with spaces keeps the JSON valid, so size alone decides: 4096 bytes load and 4097
    // give the defaults.
    write(file, text + std::string(4096 - text.size(), ' '));
    EXPECT_TRUE(cable::prefs::load_from(file).prefs.enabled);
    write(file, text + std::string(4097 - text.size(), ' '));
    EXPECT_FALSE(cable::prefs::load_from(file).prefs.enabled);
    // The byte 0xff cannot occur in UTF-8, so this otherwise valid object is refused.
    write(file, "{\"version\": 1, \"enabled\": true, \"x\": \"\xff\"}");
    EXPECT_EQ(cable::prefs::load_from(file), (cable::prefs::Loaded {})) << "not UTF-8";
}

} // namespace
