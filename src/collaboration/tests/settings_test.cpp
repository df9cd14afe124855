/*
 * Checks how collaboration preferences get their default handle, reach the disk and come back,
 * using real files in a temporary folder. The tests find the store's file through `path()`, either
 * to compare the exact text `save` wrote or to plant text for `load`. `load` has three outcomes:
 * an error, success holding nothing when there is no file yet, and success holding settings, which
 * is why results are dereferenced twice.
 */
#include "collaboration/settings.hpp"

#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace collaboration::settings {
namespace {

// Sets $USER for one test and puts the old value back.
class UserVariable {
public:
    explicit UserVariable(const char* value)
    {
        // Copied into a string before the change, because setenv and unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv("USER"))
            m_old = old;
        if (value)
            setenv("USER", value, 1);
        else
            unsetenv("USER");
    }
    ~UserVariable()
    {
        if (m_old)
            setenv("USER", m_old->c_str(), 1);
        else
            unsetenv("USER");
    }

private:
    // Empty when USER was not set at all, so the destructor removes the variable instead of
    // leaving it blank.
    std::optional<std::string> m_old;
};

void write_file(const std::filesystem::path& path, const std::string& text)
{
    // The unnamed stream closes at the end of this statement, so the text is on disk before a test
    // calls `load`.
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives "" for a missing file as well as for good settings, so only the refusal cases rely on it.
std::string load_error(const CollaborationSettingsStore& store)
{
    auto loaded = store.load();
    return loaded ? std::string() : loaded.error().text();
}

TEST(CollaborationSettingsFile, DefaultHandleComesFromUserWhenValid)
{
    {
        UserVariable user("alpha");
        EXPECT_EQ(CollaborationSettings::defaults().display_handle, "alpha");
    }
    // Unset, blank and 41 characters long: each falls back to the fixed handle.
    for (const char* value :
        { static_cast<const char*>(nullptr), "    ", "a123456789b123456789c123456789d123456789e" }) {
        UserVariable user(value);
        EXPECT_EQ(CollaborationSettings::defaults().display_handle, "ORVILAN user");
    }
}

TEST(CollaborationSettingsFile, SavesTheExactPrettyFormInANewFolder)
{
    platform::TempFolder folder;
    CollaborationSettingsStore store(folder.path() / "not" / "yet");
    EXPECT_EQ(store.load()->has_value(), false);
    UserVariable user("alpha");
    ASSERT_TRUE(store.save(CollaborationSettings::defaults()));
    EXPECT_EQ(read_file(store.path()),
        "{\n  \"version\": 1,\n  \"display_handle\": \"alpha\",\n  \"popup_preferred_open\": false\n}");
    EXPECT_EQ(**store.load(), CollaborationSettings::defaults());

    // 41 characters are too many for a handle. The refused save must leave the earlier file as it
    // was, which the last load confirms.
    CollaborationSettings bad { 1, std::string(41, 'x'), true };
    auto saved = store.save(bad);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "display handle is invalid");
    EXPECT_EQ(**store.load(), CollaborationSettings::defaults());
}

TEST(CollaborationSettingsFile, RefusesBadFilesWithTheirReason)
{
    platform::TempFolder folder;
    CollaborationSettingsStore store(folder.path());
    struct Case {
        std::string text;
        std::string error;
    };
    // Version 2 gets the version error, but 256, which does not fit in eight bits, gets the
    // general one.
    const Case cases[] = {
        { R"({"version":2,"display_handle":"ada","popup_preferred_open":true})",
            "unsupported collaboration settings version" },
        { R"({"version":1,"display_handle":"   ","popup_preferred_open":true})",
            "display handle is invalid" },
        { R"({"version":1,"display_handle":"ada","popup_preferred_open":true,"theme":1})",
            "collaboration preferences are invalid" },
        { R"({"version":1,"display_handle":"ada"})", "collaboration preferences are invalid" },
        { R"({"version":256,"display_handle":"ada","popup_preferred_open":true})",
            "collaboration preferences are invalid" },
        { R"({"version":1,"display_handle":"ada","popup_preferred_open":true} x)",
            "collaboration preferences are invalid" },
        { "{\"version\":1,\"display_handle\":\"ada\",\"popup_preferred_open\":true}" + std::string(4097, ' '),
            "collaboration preferences exceed the safety limit" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        write_file(store.path(), c.text);
        EXPECT_EQ(load_error(store), c.error);
    }

    std::string body = R"({"version":1,"display_handle":"ada\n","popup_preferred_open":true})";
    // Padded to exactly 4096 bytes, the largest size shown to load. The `\n` in the raw string is
    // a JSON escape, so the handle ends in a real newline and keeps it.
    write_file(store.path(), body + std::string(4096 - body.size(), ' '));
    auto loaded = store.load();
    ASSERT_TRUE(loaded && *loaded) << load_error(store);
    EXPECT_EQ((*loaded)->display_handle, "ada\n");
    EXPECT_TRUE((*loaded)->popup_preferred_open);
}

} // namespace
} // namespace collaboration::settings
