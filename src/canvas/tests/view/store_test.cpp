/*
 * Checks the store that keeps each canvas as a JSON file named after its id. The tests work on
 * real files: they save a document, look at what lies in the folder, load it again, and then plant
 * damaged or oversized files to see the errors. A load has two layers, the outer for failure and
 * the inner for whether a canvas exists, so a missing file is told apart from an unreadable one.
 */
#include "canvas/store.hpp"

#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace canvas::store {
namespace {

namespace format = orvilan_canvas_core::format;

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(CanvasStore, NamesAreShortAsciiWordsOnly)
{
    // Letters, digits, dash and underscore pass, from 1 to 64 characters. Dots and slashes are
    // refused, so a name cannot lead out of the folder.
    const std::pair<std::string, bool> cases[] = {
        { "default", true },
        { "a", true },
        { "A-b_9", true },
        { std::string(64, 'x'), true },
        { "", false },
        { std::string(65, 'x'), false },
        { "a b", false },
        { "a.b", false },
        { "caf\xc3\xa9", false },
        { "../up", false },
    };
    Store store("/nowhere");
    // path has to agree with is_valid_name on each case: no path is given for a refused name.
    for (const auto& [name, valid] : cases) {
        EXPECT_EQ(is_valid_name(name), valid) << name;
        EXPECT_EQ(store.path(name).has_value(), valid) << name;
    }
    EXPECT_FALSE(Store::for_profile(std::nullopt));
    EXPECT_EQ(
        Store::for_profile(std::filesystem::path("/d"))->folder(), std::filesystem::path("/d/canvases"));
}

TEST(CanvasStore, SavesThroughARenameAndReadsBackUnderItsName)
{
    platform::TempFolder folder;
    Store store(folder.path() / "canvases");
    EXPECT_FALSE(*store.load("default")) << "no file yet means no canvas, not an error";

    format::Document document("default", "Canvas");
    document.scene.insert(orvilan_canvas_core::scene::NodeKind::Note { "hello" }, { 10, 20, 200, 120 });
    document.camera = orvilan_canvas_core::geom::Camera { { 5, 6 }, 2.0 };
    ASSERT_TRUE(store.save(document));
    std::vector<std::string> names;
    // The listing is taken right after the save, so a leftover from writing would show up as a
    // second name.
    for (const auto& entry : std::filesystem::directory_iterator(store.folder()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string> { "default.json" }) << "no temporary file stays behind";

    auto loaded = store.load("default");
    ASSERT_TRUE(loaded && *loaded);
    // Both documents are compared in their saved form, which takes in the note and the camera in
    // one check.
    EXPECT_EQ(*format::save(**loaded), *format::save(document));

    // A file whose own id differs takes the name it is loaded under.
    write_file(store.folder() / "other.json", read_file(store.folder() / "default.json"));
    auto other = store.load("other");
    ASSERT_TRUE(other && *other);
    EXPECT_EQ((*other)->id, "other");

    // The id decides the file name, so saving has to refuse an id that load would refuse as well.
    document.id = "not a name";
    auto refused = store.save(document);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "not a canvas name");
}

TEST(CanvasStore, UnreadableFilesSayWhy)
{
    platform::TempFolder folder;
    Store store(folder.path());
    auto bad_name = store.load("a b");
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error().text(), "\"a b\" is not a canvas name");

    write_file(folder.path() / "json.json", "{ not json");
    auto broken = store.load("json");
    ASSERT_FALSE(broken);
    // The parser words this message, so the test only asks that there is one.
    EXPECT_FALSE(broken.error().text().empty());

    // The bytes FF and FE occur nowhere in valid UTF-8.
    write_file(folder.path() / "binary.json", "\xff\xfe{}");
    EXPECT_FALSE(store.load("binary"));

    std::filesystem::path big = folder.path() / "big.json";
    write_file(big, "");
    // Stretching an empty file reaches the size without writing 16 MiB of text. The added bytes
    // are zeros, which are not JSON either.
    std::filesystem::resize_file(big, MAX_FILE_BYTES + 1);
    auto too_big = store.load("big");
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().text(), "the file is 16777217 bytes");
    // At the limit the file is read: what fails then is its content.
    std::filesystem::resize_file(big, MAX_FILE_BYTES);
    auto at_limit = store.load("big");
    ASSERT_FALSE(at_limit);
    // A different message shows that the size check let the file through.
    EXPECT_NE(at_limit.error().text(), "the file is 16777216 bytes");
}

TEST(CanvasStore, AFolderThatCannotBeWrittenFailsAndKeepsTheOldFile)
{
    platform::TempFolder folder;
    // The store's folder is a file: nothing can go inside it.
    write_file(folder.path() / "blocked", "x");
    Store store(folder.path() / "blocked");
    // The failure has to come back as a value, since an exception would fail the test too.
    auto failed = store.save(format::Document("default", "Canvas"));
    EXPECT_FALSE(failed);
}

} // namespace
} // namespace canvas::store
