/*
 * Drives a settings Store with a tiny line format in place of JSON. On load, the text passes a
 * size check, decode, which also migrates version 1, and validate; on save, the record passes
 * validate, encode and a size check before it is written. Failures of these steps become sentences
 * through desktop_wording, which falls back to default_wording. The fixture gives each test a
 * temporary folder and helpers to plant files and read them back, so the tests compare both the
 * results and what is on disk.
 */
#include "platform/settings_file.hpp"

#include "platform/files.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace platform::settings_file {
namespace {

namespace fs = std::filesystem;

// The largest file accepted, counted in bytes and inclusive: 4096 bytes load and 4097 do not.
constexpr size_t LIMIT = 4096;

// A small versioned record in a line format, standing in for a JSON settings file: version 1
// kept the density under "mode", version 2 calls it "density".
struct Prefs {
    // Defaults to the current version, so a test has to name it only to build a record that must
    // be refused.
    int version { 2 };
    std::string density { "full" };
    bool operator==(const Prefs&) const = default;
};

// Finds the value of a "key=value" line. For "version=2\ndensity=focus\n" and the key density, the
// match in the padded text is at 10, the value starts at 19 and the next newline is at 24, which
// gives "focus".
std::optional<std::string> value_of(std::string_view text, std::string_view key)
{
    const std::string prefix = "\n" + std::string(key) + "=";
    // The added newline lets the first line match like the others, and a key is never found in the
    // middle of a line.
    const std::string padded = "\n" + std::string(text);
    size_t start = padded.find(prefix);
    if (start == std::string::npos)
        return std::nullopt;
    start += prefix.size();
    // If the last line has no newline, the count comes out far too large and substr stops at the
    // end of the text.
    return padded.substr(start, padded.find('\n', start) - start);
}

Result<Prefs> decode(std::string_view text)
{
    auto version = value_of(text, "version");
    // An empty optional equals no text, so a file without a version passes both comparisons and
    // ends in the error below.
    if (version == "1") {
        auto mode = value_of(text, "mode");
        if (!mode)
            return Error("saved desktop UI settings version 1 is invalid: missing field `mode`");
        // The old value is moved to the new field unchecked; validate judges it afterwards like
        // any other.
        return Prefs { .version = 2, .density = *mode };
    }
    if (version != "2")
        return Error("saved desktop UI settings have no valid version");
    // A missing density in version 2 falls back to the default, whereas version 1 without its mode
    // is an error.
    return Prefs { .version = 2, .density = value_of(text, "density").value_or("full") };
}

// Runs on both paths: it rejects a decoded record on load and keeps a bad one from reaching the
// disk on save.
Result<void> validate(const Prefs& prefs)
{
    if (prefs.version != 2)
        return Error("cannot save an unsupported desktop UI settings version");
    if (prefs.density != "full" && prefs.density != "focus")
        return Error("unknown density " + prefs.density);
    return {};
}

// Writes the current version whatever was loaded, so saving a migrated record leaves the old
// format behind.
Result<std::string> encode(const Prefs& prefs)
{
    return "version=2\ndensity=" + prefs.density + "\n";
}

// The sentences of a real store: only the steps it words differently are listed.
Error desktop_wording(const Failure& failure)
{
    const std::string limit = std::to_string(failure.limit);
    // The limit is taken from the failure and not from LIMIT, so the same function serves calls
    // with another limit.
    switch (failure.step) {
    case Step::FileTooLarge:
        return Error("saved desktop UI settings exceed the " + limit + "-byte limit");
    case Step::TextTooLarge:
        return Error("desktop UI settings exceed the " + limit + "-byte limit");
    case Step::NoParent:
        return Error("desktop UI settings path has no parent");
    default:
        return default_wording(failure);
    }
}

class SettingsFileTest : public ::testing::Test {
protected:
    // Builds a fresh store for the path, so nothing but the file carries over from one store to
    // the next.
    Store<Prefs> store(fs::path path, WriteMode mode = WriteMode::Replace) const
    {
        return Store<Prefs>(
            { .path = std::move(path), .byte_limit = LIMIT, .write_mode = mode, .wording = desktop_wording },
            { .decode = decode, .validate = validate, .encode = encode });
    }
    fs::path file(std::string_view name) const { return m_folder.path() / name; }
    void put(std::string_view name, std::string_view bytes) const
    {
        // Parent folders are created as needed, so a test can name a nested file directly.
        fs::create_directories(file(name).parent_path());
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    std::string contents(std::string_view name) const
    {
        // A file that cannot be read gives "<missing>", which no expected text equals, so the
        // comparison fails with a readable value.
        return files::read_bytes(file(name), 1 << 20).value_or("<missing>");
    }

    TempFolder m_folder;
};

TEST_F(SettingsFileTest, MissingFileMeansDefaultsAndCreatesNothing)
{
    auto settings = store(file("sub/desktop-ui-settings.json"));
    auto loaded = settings.load();
    ASSERT_TRUE(loaded) << loaded.error().text();
    // Loading worked, but there was no record. load_or turns this into the given defaults and
    // reports no problem.
    EXPECT_FALSE(*loaded);
    auto with_defaults = settings.load_or(Prefs { .density = "focus" });
    EXPECT_EQ(with_defaults.record.density, "focus");
    EXPECT_FALSE(with_defaults.problem);
    // Loading must not create the parent folder; that is left to a save.
    EXPECT_FALSE(fs::exists(file("sub")));
}

TEST_F(SettingsFileTest, LoadDecodesMigratesAndValidates)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<Prefs> record;
        std::string problem;
    };
    std::string exactly_limit = "version=2\ndensity=focus\n#";
    // The 25 bytes above are filled up to 4096 with a comment-like line that no key matches, so
    // the record still decodes.
    exactly_limit.resize(LIMIT, 'x');
    // An empty problem text goes with a record. The other cases have no record and must report
    // exactly the given sentence.
    const Case cases[] = {
        { "current", "version=2\ndensity=focus\n", Prefs { .density = "focus" }, "" },
        { "legacy version migrated", "version=1\nmode=focus\n", Prefs { .density = "focus" }, "" },
        { "file of exactly the limit", exactly_limit, Prefs { .density = "focus" }, "" },
        { "one byte over the limit", exactly_limit + "x", std::nullopt,
            "saved desktop UI settings exceed the 4096-byte limit" },
        { "decode error is the store's own", "version=7\n", std::nullopt,
            "saved desktop UI settings have no valid version" },
        { "legacy record broken", "version=1\n", std::nullopt,
            "saved desktop UI settings version 1 is invalid: missing field `mode`" },
        { "validation error", "version=2\ndensity=dense\n", std::nullopt, "unknown density dense" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put("desktop-ui-settings.json", c.text);
        auto settings = store(file("desktop-ui-settings.json"));
        auto loaded = settings.load_or(Prefs {});
        // A problem never leaves the caller without a record: load_or returns the defaults beside
        // the error.
        if (c.record) {
            EXPECT_FALSE(loaded.problem) << loaded.problem->text();
            EXPECT_EQ(loaded.record, *c.record);
        } else {
            ASSERT_TRUE(loaded.problem);
            EXPECT_EQ(loaded.problem->text(), c.problem);
            EXPECT_EQ(loaded.record, Prefs {}) << "defaults stay in force";
        }
        EXPECT_EQ(contents("desktop-ui-settings.json"), c.text) << "loading never rewrites the file";
    }
}

TEST_F(SettingsFileTest, SaveWritesOnlyValidRecordsWithinTheLimit)
{
    // Neither folder exists yet, so the save has to create both.
    auto settings = store(file("new/folder/desktop-ui-settings.json"));
    ASSERT_TRUE(settings.save(Prefs { .density = "focus" }));
    EXPECT_EQ(contents("new/folder/desktop-ui-settings.json"), "version=2\ndensity=focus\n");
    EXPECT_EQ(settings.load().value(), Prefs { .density = "focus" });

    struct Case {
        const char* name;
        Prefs record;
        std::string error;
    };
    const Case cases[] = {
        { "invalid record", Prefs { .density = "dense" }, "unknown density dense" },
        { "unsupported version", Prefs { .version = 3 },
            "cannot save an unsupported desktop UI settings version" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto saved = settings.save(c.record);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().text(), c.error);
        // The file keeps the last good record, since validation fails before anything is written.
        EXPECT_EQ(contents("new/folder/desktop-ui-settings.json"), "version=2\ndensity=focus\n");
    }

    // Calls the plain write below the store, where no record is involved: 9 bytes exceed the limit
    // of 8, and 8 bytes fit.
    auto too_long
        = write({ .path = file("raw.json"), .byte_limit = 8, .wording = desktop_wording }, "123456789");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().text(), "desktop UI settings exceed the 8-byte limit");
    EXPECT_TRUE(write({ .path = file("raw.json"), .byte_limit = 8, .wording = desktop_wording }, "12345678"));
    // Neither the refused nor the successful write may leave its temporary file behind.
    EXPECT_FALSE(fs::exists(m_folder.path() / "raw.json.tmp"));
}

TEST_F(SettingsFileTest, SystemFailuresAreWordedPerStep)
{
    put("plain-file", "x");
    // The inner folder makes it non-empty, and its survival is checked at the end.
    fs::create_directories(file("folder-in-the-way/inside"));
    // A link to an endless device: reading it would never reach an end, so the store has to refuse
    // what is not a regular file.
    fs::create_symlink("/dev/zero", file("device.json"));
    const std::string root = m_folder.path().string();
    struct Case {
        const char* name;
        fs::path path;
        WriteMode mode;
        bool save;
        std::string error;
    };
    // The same obstacle fails at different steps. A path below a plain file fails at the metadata
    // on load and at creating the folder on save. A folder in the file's place fails at the final
    // rename with Replace and at the write itself with InPlace.
    const Case cases[] = {
        { "metadata", file("plain-file/settings.json"), WriteMode::Replace, false,
            "could not read settings metadata at " + root + "/plain-file/settings.json: Not a directory" },
        { "read", file("folder-in-the-way"), WriteMode::Replace, false,
            "could not read settings at " + root + "/folder-in-the-way: Is a directory" },
        { "a device", file("device.json"), WriteMode::Replace, false,
            "could not read settings at " + root + "/device.json: not a regular file" },
        { "folder", file("plain-file/sub/settings.json"), WriteMode::Replace, true,
            "could not create settings directory at " + root
                + "/plain-file/sub/settings.json: Not a directory" },
        { "rename", file("folder-in-the-way"), WriteMode::Replace, true,
            "could not finalize settings at " + root + "/folder-in-the-way: Is a directory" },
        { "in place", file("folder-in-the-way"), WriteMode::InPlace, true,
            "could not write settings at " + root + "/folder-in-the-way: Is a directory" },
        { "no file name", m_folder.path() / "", WriteMode::Replace, true,
            "desktop UI settings path has no parent" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = store(c.path, c.mode);
        // Takes the error out of either result type, so both kinds of case share the checks below.
        std::optional<Error> error;
        if (c.save) {
            auto saved = settings.save(Prefs {});
            if (!saved)
                error = saved.error();
        } else {
            auto loaded = settings.load();
            if (!loaded)
                error = loaded.error();
        }
        // Ends the test if the operation succeeded, as there would be no text to compare.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->text(), c.error);
    }
    EXPECT_TRUE(fs::is_directory(file("folder-in-the-way/inside"))) << "a failed save removes nothing";
}

TEST_F(SettingsFileTest, InPlaceWritesAndDefaultWording)
{
    // Writing in place has to give the same round trip as the replacing mode used elsewhere.
    auto settings = store(file("brain-settings.json"), WriteMode::InPlace);
    ASSERT_TRUE(settings.save(Prefs { .density = "focus" }));
    EXPECT_EQ(settings.load().value(), Prefs { .density = "focus" });

    put("big.json", std::string(LIMIT + 1, ' '));
    // No wording is passed, so the default sentence appears. It names the file without its folder,
    // unlike the system failures, which give the whole path.
    auto plain = read({ .path = file("big.json"), .byte_limit = LIMIT });
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text(), "big.json is larger than 4096 bytes");
}

} // namespace
} // namespace platform::settings_file
