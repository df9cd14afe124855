/*
 * Checks the store that remembers which tours a user has seen, from the parser up to several
 * stores sharing one file. A Store loads its file when it is made; after that, changes go through
 * update, which applies them in memory and, where writing is allowed, merges them with what is on
 * disk at that moment. The tests therefore look at both sides, progress() for memory and the raw
 * file for disk. Damaged files and files from a newer program are kept apart throughout: the first
 * are set aside and replaced, the second are left alone.
 */
#include "window_host/onboarding/store.hpp"

#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

namespace store = onboarding::store;
namespace fs = std::filesystem;

// Creates the parent folders first, because several tests place the file in a folder that doesn't
// exist yet. For a folder that is already there the call does nothing.
void write_text(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string read_text(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Directory order is unspecified, so the names are sorted before comparing. Listing the whole
// folder is how the tests catch temporary files left behind by a write.
std::vector<std::string> folder_names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Records version 1 of a tour through the same update path the program uses. The last argument is
// true for "welcome" alone, which also sets the separate welcome flag.
void finish(store::Store& progress, std::string_view tour)
{
    progress.update([&](store::Progress& p) { store::mark_finished(p, tour, 1, tour == "welcome"); });
}

TEST(OnboardingStore, FirstWriteHasTheFileLayout)
{
    platform::TempFolder folder;
    fs::path file = folder.path() / "ORVILAN-preview" / "onboarding.json";
    store::Store progress(file, false);
    EXPECT_EQ(progress.progress(), store::Progress {});
    // The file's folder doesn't exist at this point, so the first write has to make it.
    finish(progress, "git");
    EXPECT_EQ(read_text(file),
        "{\n  \"version\": 1,\n  \"welcome\": false,\n  \"announced\": false,\n  \"tours\": {\n    \"git\": "
        "1\n  },\n"
        "  \"quiet\": false\n}");
    EXPECT_EQ(folder_names(file.parent_path()), std::vector<std::string> { "onboarding.json" });
    // An empty map stays on one line as {}, unlike the filled one above, which takes a line for
    // each tour.
    EXPECT_NE(store::serialise(store::Progress {}).find("\n  \"tours\": {},\n"), std::string::npos);
}

TEST(OnboardingStore, ParseReadsObjectsAndArraysStrictly)
{
    struct Case {
        std::string text;
        bool valid;
        store::Progress expected;
    };
    store::Progress quiet;
    quiet.quiet = true;
    store::Progress full;
    full.version = 1;
    full.welcome = true;
    full.tours = { { "brain", 3 }, { "zz-unknown", 65535 } };
    // The array order is version, welcome, announced, tours, quiet. The last may be missing, but a
    // sixth item is refused. Unknown object keys such as "other" are skipped, while a repeated
    // key, a wrong type or a number out of range spoils the whole text: 65535 is the highest tour
    // version, so 70000 fails, and so does a file version of 256.
    const Case cases[] = {
        { R"({"quiet": true})", true, quiet },
        { R"({"tours": {"zz-unknown": 65535, "brain": 3}, "welcome": true, "version": 1, "other": [1]})",
            true, full },
        { R"([1, true, false, {"brain": 3, "zz-unknown": 65535}])", true, full },
        { R"([0, false, false, {}, true])", true, quiet },
        { R"({"tours": {"git": 70000}})", false, {} },
        { R"({"welcome": true, "welcome": true})", false, {} },
        { R"({"version": 256})", false, {} },
        { R"({"welcome": 1})", false, {} },
        { R"({"quiet": null})", false, {} },
        { R"([1, false, false, {}, false, 6])", false, {} },
        { "{", false, {} },
        { "", false, {} },
    };
    for (const Case& c : cases) {
        // The two entry points differ on bad text: parse_checked reports the failure, while parse
        // turns it into default progress that may still be written.
        auto checked = store::parse_checked(c.text);
        EXPECT_EQ(bool(checked), c.valid) << c.text;
        store::Parsed parsed = store::parse(c.text);
        EXPECT_EQ(parsed.progress, c.expected) << c.text;
        EXPECT_FALSE(parsed.read_only) << c.text;
    }
}

TEST(OnboardingStore, NewerFileCountsEverythingSeenAndIsNeverWritten)
{
    auto parsed = store::parse(R"({"version": 2, "quiet": true, "tours": {"future": 4}})");
    EXPECT_TRUE(parsed.read_only);
    EXPECT_EQ(parsed.progress.version, 2);
    // The text sets quiet itself but mentions neither welcome nor announced; those two are true
    // only because the version is newer.
    EXPECT_TRUE(parsed.progress.quiet && parsed.progress.welcome && parsed.progress.announced);
    // Whatever tours this program has count as seen in every version; the file's own record is kept.
    EXPECT_EQ(parsed.progress.seen("canvas"), 65535);
    EXPECT_EQ(parsed.progress.seen("git"), 65535);
    EXPECT_EQ(parsed.progress.tours, (std::map<std::string, uint16_t> { { "future", 4 } }));

    platform::TempFolder folder;
    fs::path file = folder.path() / "onboarding.json";
    const std::string newer = R"({"version": 2})";
    write_text(file, newer);
    store::Store progress(file, false);
    EXPECT_TRUE(progress.read_only());
    finish(progress, "git");
    // The update is accepted without an error, but the file must keep its exact bytes, or data
    // this program can't read would be lost.
    EXPECT_EQ(read_text(file), newer);

    // A newer program writing while this one runs: this one stops writing too.
    fs::path other = folder.path() / "other" / "onboarding.json";
    // Opened while the file is absent, so this store starts out writable. It can learn of the
    // newer version only by looking at the disk again during the second update.
    store::Store early(other, false);
    finish(early, "git");
    write_text(other, newer);
    finish(early, "plan");
    EXPECT_EQ(read_text(other), newer);
}

TEST(OnboardingStore, UnusableFilesGiveDefaultsAndAreSetAsideBeforeTheNextWrite)
{
    platform::TempFolder folder;
    struct Case {
        std::string name;
        std::string text;
    };
    // The oversize and not-utf8 texts are otherwise well-formed objects with an unknown key, which
    // the parser would skip. Size alone refuses the first, at nine bytes over the limit, and the
    // byte FF, which can't occur in UTF-8, refuses the second.
    const Case cases[] = {
        { "corrupt", "{\"welcome\": tru" },
        { "wrong-type", R"({"tours": {"git": 70000}})" },
        { "oversize", "{\"x\": \"" + std::string(store::BYTE_LIMIT, 'a') + "\"}" },
        { "not-utf8", "{\"x\": \"\xFF\"}" },
    };
    for (const Case& c : cases) {
        // A folder for each case keeps the ".invalid" copies from colliding.
        fs::path file = folder.path() / c.name / "onboarding.json";
        write_text(file, c.text);
        store::Store progress(file, false);
        EXPECT_EQ(progress.progress(), store::Progress {}) << c.name;
        EXPECT_FALSE(progress.read_only()) << c.name;
        EXPECT_EQ(read_text(file), c.text) << "reading changes nothing: " << c.name;
        finish(progress, "ide");
        EXPECT_EQ(store::parse(read_text(file)).progress.seen("ide"), 1) << c.name;
        // The += adds to the file name without a path separator, giving onboarding.json.invalid,
        // and works on a temporary copy, so file itself is unchanged.
        EXPECT_EQ(read_text(fs::path(file) += ".invalid"), c.text) << c.name;
    }
}

TEST(OnboardingStore, ByteLimitIsInclusive)
{
    platform::TempFolder folder;
    // Trailing spaces are valid JSON, so the 15 characters of the object still count and only the
    // total length changes.
    auto padded = [](size_t size) {
        std::string text = R"({"quiet": true})";
        return text + std::string(size - text.size(), ' ');
    };
    fs::path file = folder.path() / "onboarding.json";
    write_text(file, padded(store::BYTE_LIMIT));
    ASSERT_TRUE(store::read_file(file));
    // Checks the content too, since a file wrongly refused could otherwise pass for one with
    // default progress.
    EXPECT_TRUE(store::read_file(file)->progress.quiet);
    write_text(file, padded(store::BYTE_LIMIT + 1));
    EXPECT_FALSE(store::read_file(file));
    EXPECT_FALSE(store::read_file(folder.path() / "absent.json"));
}

TEST(OnboardingStore, WritersMergeWhatOthersWroteMeanwhile)
{
    platform::TempFolder folder;
    fs::path file = folder.path() / "onboarding.json";
    store::Store first(file, false);
    store::Store second(file, false);
    EXPECT_EQ(second.progress(), store::Progress {}); // loaded before the first writes
    finish(first, "git");
    // The second store still holds the empty state it loaded earlier. Writing that state plus its
    // own change would erase "git", so it must read the file again first.
    finish(second, "welcome");
    second.update(store::mark_announced);

    store::Progress on_disk = store::parse(read_text(file)).progress;
    EXPECT_EQ(on_disk.seen("git"), 1);
    EXPECT_EQ(on_disk.seen("welcome"), 1);
    EXPECT_TRUE(on_disk.welcome && on_disk.announced);
    // Memory holds what this process did, not the union.
    EXPECT_EQ(second.progress().seen("git"), 0);
    EXPECT_EQ(folder_names(folder.path()), std::vector<std::string> { "onboarding.json" });
}

TEST(OnboardingStore, DisabledOrPathlessStoresWriteNothing)
{
    platform::TempFolder folder;
    fs::path file = folder.path() / "onboarding.json";
    // The second argument turns writing off while the store goes on working in memory.
    store::Store disabled(file, true);
    finish(disabled, "git");
    EXPECT_EQ(disabled.progress().seen("git"), 1) << "the change holds in memory";
    EXPECT_FALSE(fs::exists(file));

    store::Store pathless(std::nullopt, false);
    EXPECT_TRUE(pathless.read_only());

    // A folder standing where the file should be: the write fails silently and leaves no temporary file.
    fs::create_directories(file / "occupied");
    store::Store blocked(file, false);
    finish(blocked, "git");
    EXPECT_EQ(blocked.progress().seen("git"), 1);
    // One name in the listing also means that the folder in the way was not renamed to an
    // ".invalid" copy.
    EXPECT_EQ(folder_names(folder.path()), std::vector<std::string> { "onboarding.json" });
    EXPECT_TRUE(fs::is_directory(file));
}

TEST(OnboardingStore, FreshMeansNoDesktopSettingsFile)
{
    platform::TempFolder folder;
    EXPECT_TRUE(store::read_fresh(std::nullopt));
    EXPECT_TRUE(store::read_fresh(folder.path()));
    // The content doesn't matter to the test's point: an empty object is enough for the user to
    // count as not new.
    write_text(folder.path() / "desktop-ui-settings.json", "{}");
    EXPECT_FALSE(store::read_fresh(folder.path()));
}

TEST(OnboardingStore, MergeTakesTheUnion)
{
    store::Progress mine;
    mine.version = 1;
    mine.tours = { { "git", 2 }, { "plan", 1 } };
    store::Progress theirs;
    theirs.version = 0;
    theirs.welcome = true;
    theirs.quiet = true;
    theirs.tours = { { "git", 1 }, { "plan", 3 }, { "ide", 1 } };
    // For each tour the higher version wins: git is max(2, 1) = 2, plan is max(1, 3) = 3, and ide
    // comes from the other side alone. The welcome flag is taken over if either side has it. Quiet
    // is the exception to the union: it stays false here although the other side has it set.
    mine.merge(theirs);
    EXPECT_EQ(mine.tours, (std::map<std::string, uint16_t> { { "git", 2 }, { "ide", 1 }, { "plan", 3 } }));
    EXPECT_TRUE(mine.welcome);
    EXPECT_FALSE(mine.announced);
    EXPECT_FALSE(mine.quiet);
    EXPECT_EQ(mine.version, 1);
}

} // namespace
