/*
 * Checks how data folders are chosen from environment variables on each platform, and how a
 * development profile is filled once from the stable one. The folder table passes in a lookup
 * function over a map and leaves the real environment alone, while the data root test changes
 * XDG_DATA_HOME and puts it back. The profile tests share a fixture whose two folders lie inside a
 * temporary folder. Stable files have to be written before `seed` runs, since a finished run stops
 * later ones from copying.
 */
#include "shell/app_paths.hpp"

#include "platform/files.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

namespace app_paths {
namespace {

namespace fs = std::filesystem;

// Wraps a map as the lookup that the path functions expect. The closure owns the map, so it
// outlives the argument. An empty value is reported as absent, so the cases with an empty HOME or
// XDG_DATA_HOME look unset to the code under test.
Environment environment_of(std::map<std::string, std::string> variables)
{
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(std::string(name));
        if (found == variables.end() || found->second.empty())
            return std::nullopt;
        return found->second;
    };
}

// Converts to optional text so that results compare directly with the table's strings, nullopt
// included.
std::optional<std::string> text_of(const std::optional<fs::path>& path)
{
    return path ? std::optional<std::string>(path->string()) : std::nullopt;
}

TEST(AppPaths, LocalAndRoamingFoldersPerPlatform)
{
    struct Case {
        std::string_view name;
        Platform platform;
        std::map<std::string, std::string> variables;
        std::optional<std::string> local;
        std::optional<std::string> roaming;
    };
    // LOCALAPPDATA decides the local folder on all three platforms but has no say in the roaming
    // one. That is why "Unix LOCALAPPDATA" expects no roaming folder: neither XDG_CONFIG_HOME nor
    // HOME is given. On Windows, HOME does not stand in for a missing APPDATA.
    const Case cases[] = {
        { "LOCALAPPDATA wins on macOS", Platform::MacOs, { { "LOCALAPPDATA", "/l" }, { "HOME", "/home/u" } },
            "/l", "/home/u/Library/Application Support" },
        { "empty HOME on macOS", Platform::MacOs, { { "HOME", "" } }, std::nullopt, std::nullopt },
        { "Unix without XDG", Platform::OtherUnix, { { "XDG_DATA_HOME", "" }, { "HOME", "/home/u" } },
            "/home/u/.local/share", "/home/u/.config" },
        { "Unix with XDG", Platform::OtherUnix,
            { { "XDG_DATA_HOME", "/x/data" }, { "XDG_CONFIG_HOME", "/x/config" }, { "HOME", "/home/u" } },
            "/x/data", "/x/config" },
        { "Unix LOCALAPPDATA", Platform::OtherUnix, { { "LOCALAPPDATA", "/l" }, { "XDG_DATA_HOME", "/x" } },
            "/l", std::nullopt },
        { "Unix with nothing", Platform::OtherUnix, {}, std::nullopt, std::nullopt },
        { "Windows without APPDATA", Platform::Windows, { { "HOME", "/home/u" }, { "LOCALAPPDATA", "C:/l" } },
            "C:/l", std::nullopt },
        { "Windows with APPDATA", Platform::Windows, { { "APPDATA", "C:/r" } }, std::nullopt, "C:/r" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto environment = environment_of(c.variables);
        EXPECT_EQ(text_of(local_app_data_for(c.platform, environment)), c.local);
        EXPECT_EQ(text_of(roaming_app_data_for(c.platform, environment)), c.roaming);
    }
}

TEST(AppPaths, DataRootFollowsXdgDataHome)
{
    platform::TempFolder folder;
    const char* saved = std::getenv("XDG_DATA_HOME");
    // The value is copied because the pointer from `getenv` may no longer be valid after `setenv`.
    std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    // These checks use EXPECT, not ASSERT: a failing ASSERT would return at once and leave the
    // changed variable to later tests.
    EXPECT_EQ(data_root(), folder.path() / "ORVILAN-preview");
    EXPECT_FALSE(fs::exists(folder.path() / "ORVILAN-preview")) << "finding the folder creates nothing";
    EXPECT_EQ(current_channel(), Channel::Dev);
    if (previous)
        ::setenv("XDG_DATA_HOME", previous->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(stable_app_dir("/base"), fs::path("/base/ORVILAN/stable/app"));
}

// GoogleTest builds a new fixture object for each test, so no test sees another's folders or
// marker.
class SeedProfileTest : public ::testing::Test {
protected:
    // A failing ASSERT returns only from this helper, and only works in a function returning void;
    // the calling test carries on.
    void write(const fs::path& path, std::string_view text)
    {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(platform::files::write_in_place(path, text));
    }
    // A file that cannot be read gives "<missing>", so one comparison can check either the
    // contents or the absence of a file.
    std::string read(const fs::path& path)
    {
        auto text = platform::files::read_bytes(path, 1 << 20);
        return text ? *text : "<missing>";
    }
    Result<SeedOutcome> seed() { return seed_profile(m_stable, m_development); }

    // Declared before the two paths, because members are initialised in declaration order and both
    // paths are built from it.
    platform::TempFolder m_folder;
    fs::path m_stable = m_folder.path() / "ORVILAN";
    fs::path m_development = m_folder.path() / "ORVILAN-preview";
};

TEST_F(SeedProfileTest, CopiesTopLevelFilesOnceAndNeverOverwrites)
{
    write(m_stable / "brain-settings.json", "{\"brain\":1}");
    write(m_stable / "canvas-settings.json", "{\"canvas\":1}");
    write(m_stable / ".hidden", "secret");
    write(m_stable / "canvases" / "one.json", "{}");
    write(m_stable / "velk" / "velk-settings-v1.json", "{\"velk\":1}");
    // This file exists before seeding, so it has to survive with its own contents and stay out of
    // the count.
    write(m_development / "canvas-settings.json", "{\"mine\":1}");
    ::chmod((m_stable / "brain-settings.json").c_str(), 0600);
    // The link's target is itself copied, so being a link is the only thing that can keep
    // "linked.json" out.
    fs::create_symlink(m_stable / "brain-settings.json", m_stable / "linked.json");

    auto first = seed();
    ASSERT_TRUE(first) << first.error().text();
    // Of the six stable entries, two count: the canvas settings already exist, and the hidden
    // file, the link and the "canvases" folder are left out.
    EXPECT_EQ(*first, (SeedOutcome { SeedOutcome::Kind::Seeded, 2 })); // brain settings and Velk
    EXPECT_TRUE(fs::exists(m_development / ".seeded-from-stable"));
    EXPECT_EQ(read(m_development / "brain-settings.json"), "{\"brain\":1}");
    // The mask leaves just the read, write and execute bits, which have to match the 0600 set on
    // the stable file.
    EXPECT_EQ(fs::status(m_development / "brain-settings.json").permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read(m_development / "canvas-settings.json"), "{\"mine\":1}");
    EXPECT_EQ(read(m_development / "velk" / "velk-settings-v1.json"), "{\"velk\":1}");
    EXPECT_FALSE(fs::exists(m_development / ".hidden"));
    EXPECT_FALSE(fs::exists(m_development / "canvases"));
    EXPECT_FALSE(fs::exists(m_development / "linked.json"));

    // A new stable file shows that the second run skips the profile as a whole instead of looking
    // for files not yet copied.
    write(m_stable / "later.json", "{}");
    auto second = seed();
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(*second, (SeedOutcome { SeedOutcome::Kind::AlreadySeeded }));
    EXPECT_FALSE(fs::exists(m_development / "later.json"));
}

// Expected texts are compared byte for byte, so they also fix the two-space indentation of the
// rewritten JSON. Only the stable credential target is renamed; a different one is kept.
TEST_F(SeedProfileTest, CodexSettingsGetTheDevelopmentCredentialTarget)
{
    struct Case {
        std::string_view name;
        std::string stable;
        std::optional<std::string> development;
    };
    const Case cases[] = {
        { "stable target renamed",
            R"({"local":{"credential_target":"ORVILAN/Codex/local-controller-token","port":1}})",
            "{\n  \"local\": {\n    \"credential_target\": "
            "\"ORVILAN-preview/Codex/local-controller-token\",\n"
            "    \"port\": 1\n  }\n}" },
        { "other target kept, re-serialised",
            R"({"local":{"credential_target":"Mine/Codex/local-controller-token"}})",
            "{\n  \"local\": {\n    \"credential_target\": \"Mine/Codex/local-controller-token\"\n  }\n}" },
        { "no local section", R"({"remote":[]})", "{\n  \"remote\": []\n}" },
        { "not JSON", "{oops", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders go, or the marker and files of the previous case would turn this run into
        // AlreadySeeded.
        fs::remove_all(m_folder.path() / "ORVILAN");
        fs::remove_all(m_development);
        write(m_stable / "codex-settings.json", c.stable);
        auto outcome = seed();
        ASSERT_TRUE(outcome) << outcome.error().text();
        // Text that is not JSON is left out without failing the run: the outcome is still a
        // success, with 0 files written.
        EXPECT_EQ(outcome->files_written, c.development ? 1u : 0u);
        EXPECT_EQ(read(m_development / "codex-settings.json"), c.development.value_or("<missing>"));
    }
}

TEST_F(SeedProfileTest, MissingStableFolderStillLeavesTheMarker)
{
    auto outcome = seed();
    ASSERT_TRUE(outcome) << outcome.error().text();
    // Having nothing to copy counts as a finished run, so the marker is left behind here too.
    EXPECT_EQ(*outcome, (SeedOutcome { SeedOutcome::Kind::Seeded, 0 }));
    EXPECT_TRUE(fs::exists(m_development / ".seeded-from-stable"));
}

TEST_F(SeedProfileTest, ADevelopmentFolderThatCannotBeMadeIsAnError)
{
    // No folder can be created beneath a regular file, whatever rights the test runs with, so the
    // failure does not depend on the user.
    write(m_folder.path() / "blocker", "a file where the folder should go");
    auto outcome = seed_profile(m_stable, m_folder.path() / "blocker" / "ORVILAN-preview");
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().text().find("could not create"), std::string::npos) << outcome.error().text();
}

} // namespace
} // namespace app_paths
