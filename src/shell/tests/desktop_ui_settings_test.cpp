/*
 * Checks how the desktop UI settings are loaded, migrated, saved and kept for later sessions. Most
 * tests plant JSON text directly in a temporary folder and compare what the store loads, or the
 * exact sentence with which it refuses; others save through the store and compare the bytes on
 * disk. Loading accepts versions 1 to 4 and gives the version 4 form, while saving accepts version
 * 4 alone. The store's folder does not exist at first, which lets tests see whether a call has
 * touched the disk.
 */
#include "shell/desktop_ui_settings.hpp"

#include "platform/files.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace desktop_ui_settings {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty folder and a store whose file, and the folder around it, do not
// exist yet.
class DesktopUiSettingsTest : public ::testing::Test {
protected:
    // Goes around save() so that tests can plant text that save() would never produce. The parent
    // folder must exist already. A failed assertion here returns from this helper only, not from
    // the test that called it.
    void write(std::string_view text) { ASSERT_TRUE(platform::files::write_in_place(m_store.path(), text)); }
    // Gives "<loaded>" when load() succeeds, which also covers a file that is absent, so an
    // unexpected success shows up in the comparison.
    std::string error_of_load()
    {
        auto loaded = m_store.load();
        return loaded ? "<loaded>" : loaded.error().text();
    }
    // The result of load() has two layers: the outer one fails when the file is refused, and the
    // inner one is empty when there is no file. Either case is recorded as a failure and default
    // settings are returned, so callers can go on comparing.
    DesktopUiSettingsV4 loaded()
    {
        auto settings = m_store.load();
        EXPECT_TRUE(settings) << settings.error().text();
        EXPECT_TRUE(settings && *settings) << "no file";
        return settings && *settings ? **settings : DesktopUiSettingsV4 {};
    }

    // Must stay declared before m_store, whose initializer uses its path.
    platform::TempFolder m_folder;
    DesktopUiSettingsStore m_store { m_folder.path() / "ORVILAN-preview" / "desktop-ui-settings.json" };
};

TEST_F(DesktopUiSettingsTest, NoFileMeansNoSettingsAndNothingCreated)
{
    auto settings = m_store.load();
    ASSERT_TRUE(settings) << settings.error().text();
    // The outer result has succeeded; this looks at the inner optional, which is empty for an
    // absent file.
    EXPECT_FALSE(*settings);
    EXPECT_FALSE(fs::exists(m_store.path().parent_path()));
}

TEST_F(DesktopUiSettingsTest, RefusesWithTheExactSentence)
{
    fs::create_directories(m_store.path().parent_path());
    // The three keys that version 4 needs, all valid, so that a case using them can fail only for
    // the reason it is about.
    const std::string required = R"("navigation_density": "full", "completion_sound_enabled": true, )"
                                 R"("input_request_sound_enabled": false)";
    struct Case {
        std::string text;
        std::string error;
    };
    // The version is judged before any other key: 0 and 5 are refused as unsupported although
    // everything else is missing too. A version that is fractional in form, negative, a string or
    // absent is not valid at all. Needed keys depend on the version: version 1 asks for the
    // density, and version 2 for the completion sound as well. The last two release names differ
    // from an accepted one by upper-case letters and by one missing digit at the end.
    const Case cases[] = {
        { "{", "saved desktop UI settings are invalid: " },
        { R"({"version": 4.0, )" + required + "}", "saved desktop UI settings have no valid version" },
        { R"({"version": -1, )" + required + "}", "saved desktop UI settings have no valid version" },
        { R"({"version": "4", )" + required + "}", "saved desktop UI settings have no valid version" },
        { R"({)" + required + "}", "saved desktop UI settings have no valid version" },
        { "[4]", "saved desktop UI settings have no valid version" },
        { R"({"version": 0})", "saved desktop UI settings version 0 is unsupported" },
        { R"({"version": 5})", "saved desktop UI settings version 5 is unsupported" },
        { R"({"version": 1})",
            "saved desktop UI settings version 1 is invalid: missing key \"navigation_density\"" },
        { R"({"version": 1, "navigation_density": "compact"})",
            "saved desktop UI settings version 1 is invalid: unknown navigation density \"compact\"" },
        { R"({"version": 4, "navigation_density": "compact", "completion_sound_enabled": true, )"
          R"("input_request_sound_enabled": true})",
            "saved desktop UI settings version 4 is invalid: unknown navigation density \"compact\"" },
        { R"({"version": 3, )" + required + R"(, "glass_ui": "yes"})",
            "saved desktop UI settings version 3 is invalid: expected true or false for \"glass_ui\"" },
        { R"({"version": 2, "navigation_density": "full"})",
            "saved desktop UI settings version 2 is invalid: missing key \"completion_sound_enabled\"" },
        { R"({"version": 4, )" + required + R"(, "glass_ui": true, "glass_ui": false})",
            "saved desktop UI settings version 4 is invalid: duplicate key \"glass_ui\"" },
        { R"({"version": 4, )" + required + R"(, "update_later_release": "20250101-120000-0123ABC"})",
            "saved desktop UI settings name an invalid release" },
        { R"({"version": 4, )" + required + R"(, "update_later_release": "20250101-120000-0123ab"})",
            "saved desktop UI settings name an invalid release" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text);
        std::string error = error_of_load();
        // Only the start is compared, because for broken JSON the sentence goes on with the
        // parser's own detail.
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        EXPECT_EQ(*platform::files::read_bytes(m_store.path(), 8192), c.text)
            << "a failed load changes no file";
    }
}

TEST_F(DesktopUiSettingsTest, TheSizeLimitIsTestedBeforeReading)
{
    fs::create_directories(m_store.path().parent_path());
    std::string minimal
        = R"({"version": 4, "navigation_density": "focus", "completion_sound_enabled": true, )"
          R"("input_request_sound_enabled": true})";
    // Trailing spaces are valid JSON, so the padding changes the size and nothing else. The
    // subtraction is unsigned and needs the minimal text to be shorter than the limit.
    std::string padded = minimal + std::string(BYTE_LIMIT - minimal.size(), ' ');
    write(padded);
    EXPECT_EQ(loaded().navigation_density, NavigationDensity::Focus);
    // One byte more, 4097 in all, is still valid JSON with the same content, so size is the only
    // reason left to refuse it.
    write(padded + " ");
    EXPECT_EQ(error_of_load(), "saved desktop UI settings exceed the 4096-byte limit");
}

// Three files of different versions are loaded one after another from the same path. Values a
// version does not carry come out as the defaults of DesktopUiSettingsV4.
TEST_F(DesktopUiSettingsTest, OlderVersionsMigrate)
{
    fs::create_directories(m_store.path().parent_path());
    const std::string version_1 = R"({"version": 1, "navigation_density": "focus", "glass_ui": false})";
    write(version_1);
    // glass_ui is left at its default of true although the file says false: version 1 does not
    // carry that key, so it is ignored there.
    DesktopUiSettingsV4 expected { .navigation_density = NavigationDensity::Focus };
    EXPECT_EQ(loaded(), expected);
    EXPECT_EQ(*platform::files::read_bytes(m_store.path(), 8192), version_1) << "loading does not rewrite";

    // Only the three needed keys are present, so the rest take their defaults, and an unknown key
    // is passed over without an error.
    write(R"({"version": 4, "navigation_density": "sidebar_only", "completion_sound_enabled": false, )"
          R"("input_request_sound_enabled": true, "unknown": [1, 2]})");
    EXPECT_EQ(loaded(),
        (DesktopUiSettingsV4 {
            .navigation_density = NavigationDensity::SidebarOnly, .completion_sound_enabled = false }));

    write(R"({"version": 3, "navigation_density": "full", "completion_sound_enabled": true, )"
          R"("input_request_sound_enabled": true, "glass_ui": false, "window_material": "acrylic", )"
          R"("automatic_updates": false, "update_later_release": "20250101-120000-0123abc"})");
    DesktopUiSettingsV4 version_3 = loaded();
    // Every optional key of version 3 is set to something other than its default, so a value lost
    // in the migration would show. The density and both sounds equal the defaults and are not
    // repeated.
    EXPECT_EQ(version_3,
        (DesktopUiSettingsV4 { .glass_ui = false,
            .window_material = WindowMaterial::Acrylic,
            .automatic_updates = false,
            .update_later_release = "20250101-120000-0123abc" }));
    // save() refuses any version but 4, so success here also shows that loading version 3 has set
    // the version to 4.
    ASSERT_TRUE(m_store.save(version_3));
    EXPECT_TRUE(platform::files::read_bytes(m_store.path(), 8192)->starts_with("{\n  \"version\": 4,\n"));
}

// Fixes the key order, the two-space indent, null for no release, and the absence of a final line
// feed.
TEST_F(DesktopUiSettingsTest, SavesTheExactPrettyForm)
{
    DesktopUiSettingsV4 settings { .navigation_density = NavigationDensity::SidebarOnly,
        .input_request_sound_enabled = false,
        .window_material = WindowMaterial::Mica };
    // The folder does not exist yet; save() has to create it.
    ASSERT_TRUE(m_store.save(settings));
    EXPECT_EQ(*platform::files::read_bytes(m_store.path(), 8192),
        "{\n"
        "  \"version\": 4,\n"
        "  \"navigation_density\": \"sidebar_only\",\n"
        "  \"completion_sound_enabled\": true,\n"
        "  \"input_request_sound_enabled\": false,\n"
        "  \"glass_ui\": true,\n"
        "  \"window_material\": \"mica\",\n"
        "  \"automatic_updates\": true,\n"
        "  \"update_later_release\": null\n"
        "}");
    EXPECT_EQ(loaded(), settings);

    settings.navigation_density = NavigationDensity::Focus;
    settings.update_later_release = "20250101-120000-0123abc";
    // This second save replaces an existing file, unlike the first one.
    ASSERT_TRUE(m_store.save(settings));
    std::string text = *platform::files::read_bytes(m_store.path(), 8192);
    EXPECT_NE(text.find("  \"navigation_density\": \"focus\",\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("  \"update_later_release\": \"20250101-120000-0123abc\"\n}")) << text;
    // Lists the folder after two saves, so a temporary file left by either of them would be seen.
    std::vector<std::string> leftovers;
    for (const auto& entry : fs::directory_iterator(m_store.path().parent_path()))
        leftovers.push_back(entry.path().filename().string());
    EXPECT_EQ(leftovers, std::vector<std::string> { "desktop-ui-settings.json" })
        << "no temporary file stays";
}

TEST_F(DesktopUiSettingsTest, SaveFailuresTouchNothing)
{
    DesktopUiSettingsV4 old_version;
    old_version.version = 3;
    DesktopUiSettingsV4 too_long;
    // 5000 characters pass the 4096-byte limit on their own. The text is not a valid release name
    // either, but the size is what gets reported.
    too_long.update_later_release = std::string(5000, 'x');
    for (const auto& [settings, error] :
        { std::pair(old_version, "cannot save an unsupported desktop UI settings version"),
            std::pair(too_long, "desktop UI settings exceed the 4096-byte limit") }) {
        SCOPED_TRACE(error);
        auto saved = m_store.save(settings);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().text(), error);
        // The folder is still absent, so both refusals come before save() touches the disk.
        EXPECT_FALSE(fs::exists(m_store.path().parent_path()));
    }

    DesktopUiSettingsStore no_parent { "" };
    auto saved = no_parent.save({});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "desktop UI settings path has no parent");

    // A regular file stands where the settings folder should be, so creating the folder fails with
    // "Not a directory" whatever rights the user has.
    ASSERT_TRUE(platform::files::write_in_place(m_folder.path() / "file", "x"));
    DesktopUiSettingsStore under_a_file { m_folder.path() / "file" / "desktop-ui-settings.json" };
    saved = under_a_file.save({});
    ASSERT_FALSE(saved);
    // The sentence names the path of the settings file, not the directory that could not be
    // created.
    EXPECT_EQ(saved.error().text(),
        "could not create settings directory at "
            + (m_folder.path() / "file" / "desktop-ui-settings.json").string() + ": Not a directory");
}

TEST_F(DesktopUiSettingsTest, PersistingTheSessionWritesNothingInAMeasurementRunAndLogsAFailure)
{
    SessionPreferences session { .navigation_density = NavigationDensity::Focus,
        .completion_sound_enabled = false,
        .input_request_sound_enabled = true,
        .glass_ui = true,
        .window_material = WindowMaterial::Mica };
    auto log = runtime_log::RuntimeLogStore::create();
    // Either condition alone is enough to skip: a measurement run with a store, or no store in a
    // normal run. Neither may create the folder.
    EXPECT_EQ(persist(&m_store, true, session, log.get()), PersistOutcome::Skipped);
    EXPECT_EQ(persist(nullptr, false, session, log.get()), PersistOutcome::Skipped);
    EXPECT_FALSE(fs::exists(m_store.path().parent_path()));

    EXPECT_EQ(persist(&m_store, false, session, log.get()), PersistOutcome::Saved);
    // input_request_sound_enabled is true in the session and equals the default, so it is not
    // repeated. automatic_updates is not set in the session and is expected as false, although a
    // fresh DesktopUiSettingsV4 has true.
    DesktopUiSettingsV4 expected { .navigation_density = NavigationDensity::Focus,
        .completion_sound_enabled = false,
        .glass_ui = true,
        .window_material = WindowMaterial::Mica,
        .automatic_updates = false };
    EXPECT_EQ(loaded(), expected);
    EXPECT_TRUE(log->snapshot().empty());

    ASSERT_TRUE(platform::files::write_in_place(m_folder.path() / "file", "x"));
    DesktopUiSettingsStore under_a_file { m_folder.path() / "file" / "desktop-ui-settings.json" };
    EXPECT_EQ(persist(&under_a_file, false, session, log.get()), PersistOutcome::Failed);
    // Without a log the failure is still returned but recorded nowhere, so the two failures leave
    // a single entry.
    EXPECT_EQ(persist(&under_a_file, false, session, nullptr), PersistOutcome::Failed);
    auto entries = log->snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, runtime_log::RuntimeLogLevel::Warn);
    EXPECT_EQ(entries[0].category, runtime_log::RuntimeLogCategory::App);
    EXPECT_EQ(entries[0].message, "Desktop UI preferences changed for this session but could not be saved");
}

// Changes the environment of the whole process for a moment, so it must put the old value back on
// every path.
TEST(DesktopUiSettingsStoreOpen, LivesInTheDataFolder)
{
    platform::TempFolder folder;
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // setenv.
    std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    auto store = DesktopUiSettingsStore::open();
    if (previous)
        ::setenv("XDG_DATA_HOME", previous->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    // Comes after the variable is restored: a fatal assertion returns from the test, and placed
    // earlier it would leave the changed value to later tests.
    ASSERT_TRUE(store);
    EXPECT_EQ(store->path(), folder.path() / "ORVILAN-preview" / "desktop-ui-settings.json");
    EXPECT_EQ(DesktopUiSettingsStore::io_error("read settings", "/x/y.json", "Permission denied").text(),
        "could not read settings at /x/y.json: Permission denied");
}

} // namespace
} // namespace desktop_ui_settings
