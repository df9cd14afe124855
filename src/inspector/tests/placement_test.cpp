/*
 * Checks where the inspector window is put and how its place is kept on disk. The placement tests
 * are pure: each gives display rectangles, a host and perhaps a saved place to place_inspector or
 * clamp_to_work_area and compares the resulting bounds. The store tests work on real files in a
 * temporary folder, where load separates three outcomes: an error, no saved place, and a place.
 * Saving applies the same version and size limits as loading, so a refused record leaves the
 * earlier one on disk.
 */
#include "inspector/placement.hpp"

#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace inspector {
namespace {

// The third argument is the work area, 40 shorter than the display. Expected heights and centres
// on this display come from 1040, not 1080: a window 720 high is centred at y (1040 - 720) / 2 =
// 160.
const gui::DisplayInfo MAIN
    = gui::test::test_display("main", { { 0, 0 }, { 1920, 1080 } }, gui::Bounds { { 0, 0 }, { 1920, 1040 } });
const gui::DisplayInfo SIDE = gui::test::test_display("side", { { 1920, 0 }, { 1280, 1024 } });

TEST(InspectorPlacement, ByTheRules)
{
    // The cases hold spans into these two vectors, so the vectors must outlive the table and must
    // not be resized once it is built.
    std::vector<gui::DisplayInfo> two { MAIN, SIDE };
    gui::DisplayInfo low = gui::test::test_display("low", { { 0, 0 }, { 1280, 500 } });
    std::vector<gui::DisplayInfo> short_one { low };
    // Builds a version 1 record without a monitor id, so a saved place is judged by its
    // coordinates alone.
    auto saved = [](float x, float y, float w, float h) {
        return std::optional(InspectorWindowConfig { 1, x, y, w, h, std::nullopt });
    };
    struct Case {
        const char* name;
        InspectorHost host;
        std::span<const gui::DisplayInfo> displays;
        std::optional<InspectorWindowConfig> saved;
        std::optional<gui::DisplayId> preferred;
        std::optional<gui::Bounds> host_bounds;
        InspectorPlacement expected;
    };
    // The numbers follow from a few gaps. Beside a host there are 8 pixels: git's right edge is
    // 900, giving x 908; plan has no room on the right, giving 1000 - 8 - 440 = 552. Inside a host
    // the window stays 16 from the right and 48 from the bottom: the live diff ends at 1300 by
    // 1000, giving 1300 - 16 - 440 = 844 and 1000 - 48 - 640 = 312. The main host ignores its own
    // bounds and the preferred display: (1920 - 460) / 2 = 730.
    const Case cases[] = {
        { "main: centred on the primary display", InspectorHost::Main, two, std::nullopt, SIDE.id,
            gui::Bounds { { 1920, 0 }, { 800, 600 } }, { { { 730, 160 }, { 460, 720 } }, MAIN.id } },
        { "live diff: inside its bottom-right corner", InspectorHost::Ide, two, std::nullopt, MAIN.id,
            gui::Bounds { { 100, 100 }, { 1200, 900 } }, { { { 844, 312 }, { 440, 640 } }, MAIN.id } },
        { "git: beside it on the right", InspectorHost::Git, two, std::nullopt, MAIN.id,
            gui::Bounds { { 100, 100 }, { 800, 600 } }, { { { 908, 100 }, { 440, 640 } }, MAIN.id } },
        { "brain filling the work area: inside", InspectorHost::Brain, two, std::nullopt, MAIN.id,
            gui::Bounds { { 0, 0 }, { 1920, 1040 } }, { { { 1464, 352 }, { 440, 640 } }, MAIN.id } },
        { "plan at the right edge: beside it on the left", InspectorHost::Plan, two, std::nullopt, MAIN.id,
            gui::Bounds { { 1000, 50 }, { 920, 600 } }, { { { 552, 50 }, { 440, 640 } }, MAIN.id } },
        { "a host 300 high: clamped up to 300", InspectorHost::Ide, two, std::nullopt, MAIN.id,
            gui::Bounds { { 100, 100 }, { 800, 300 } }, { { { 444, 172 }, { 440, 300 } }, MAIN.id } },
        { "a short work area", InspectorHost::Main, short_one, std::nullopt, std::nullopt, std::nullopt,
            { { { 410, 0 }, { 460, 500 } }, low.id } },
        { "a saved place on the side display", InspectorHost::Main, two, saved(2000, 100, 500, 700),
            std::nullopt, std::nullopt, { { { 730, 160 }, { 460, 720 } }, MAIN.id } },
        { "a saved place overlapping partly: moved in", InspectorHost::Main, two, saved(1800, 900, 500, 700),
            std::nullopt, std::nullopt, { { { 1420, 340 }, { 500, 700 } }, MAIN.id } },
        { "git on the side display", InspectorHost::Git, two, std::nullopt, SIDE.id,
            gui::Bounds { { 1920, 0 }, { 800, 600 } }, { { { 2728, 0 }, { 440, 640 } }, SIDE.id } },
        { "no display", InspectorHost::Main, {}, std::nullopt, std::nullopt, std::nullopt,
            { { { 0, 0 }, { 460, 720 } }, std::nullopt } },
    };
    // The first display in each list serves as the primary one. A saved place that misses it, such
    // as x 2000, is dropped for the centred default, while one at 1800, 900 still overlaps it and
    // is pushed in to 1920 - 500 = 1420 and 1040 - 700 = 340.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto placed = place_inspector(c.host, c.displays,
            c.displays.empty() ? std::nullopt : std::optional(c.displays.front().id), c.saved, c.preferred,
            c.host_bounds);
        EXPECT_EQ(placed.display, c.expected.display);
        EXPECT_EQ(placed.bounds, c.expected.bounds);
    }
}

TEST(InspectorPlacement, ClampKeepsTheMinimumUnlessTheWorkAreaIsSmaller)
{
    // Size and position are both corrected: 100 by 100 grows to the minimum of 360 by 300, and x
    // moves from -50 to 0 while y 10 is already inside.
    EXPECT_EQ(clamp_to_work_area({ { -50, 10 }, { 100, 100 } }, { { 0, 0 }, { 1000, 800 } }),
        (gui::Bounds { { 0, 10 }, { 360, 300 } }));
    // The work area wins over the minimum, so the window shrinks to 300 by 200 and still fits.
    EXPECT_EQ(clamp_to_work_area({ { 0, 0 }, { 900, 900 } }, { { 0, 0 }, { 300, 200 } }),
        (gui::Bounds { { 0, 0 }, { 300, 200 } }));
}

TEST(InspectorConfig, UnusableFilesSayWhy)
{
    platform::TempFolder folder;
    std::filesystem::path file = folder.path() / "inspector-git-window.json";
    InspectorConfigStore store(file);
    // The result has two layers: the outer one tells whether loading failed, the inner one whether
    // a place was found. A missing file is success with nothing inside, which is the normal state
    // on a first run.
    auto loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded) << "no file: no place, no error";

    struct Case {
        std::string text, error;
    };
    // Covers a wrong version, a width too large, a height too small, an unknown key, a repeated
    // key, a missing key and an oversized file. The last two JSON records omit monitor_uuid, which
    // is allowed, as the record at the end of this test proves, so they fail for the repeated x
    // and the missing height alone.
    const Case cases[] = {
        { R"({"version":2,"x":1,"y":1,"width":500,"height":500,"monitor_uuid":null})",
            "version 2 is unsupported" },
        { R"({"version":1,"x":1,"y":1,"width":1601,"height":500,"monitor_uuid":null})",
            "invalid window bounds" },
        { R"({"version":1,"x":1,"y":1,"width":500,"height":299,"monitor_uuid":null})",
            "invalid window bounds" },
        { R"({"version":1,"x":1,"y":1,"width":500,"height":500,"monitor_uuid":null,"pinned":true})",
            "is invalid: " },
        { R"({"version":1,"x":1,"x":1,"y":1,"width":500,"height":500})", "is invalid: " },
        { R"({"version":1,"x":1,"y":1,"width":500})", "is invalid: " },
        { std::string(16385, ' '), "exceeds the 16384-byte limit" },
    };
    for (const Case& c : cases) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before load opens the same file.
        std::ofstream(file, std::ios::trunc) << c.text;
        auto result = store.load();
        // The text is cut to 80 characters because one case is 16385 spaces long.
        ASSERT_FALSE(result) << c.text.substr(0, 80);
        EXPECT_NE(result.error().text().find(c.error), std::string::npos) << result.error().text();
    }
    std::string record = R"({"version":1,"x":1,"y":1,"width":500,"height":500})";
    // Trailing spaces are valid after a JSON value, so padding brings the file to the limit
    // without changing the record.
    std::ofstream(file, std::ios::trunc) << record << std::string(16384 - record.size(), ' ');
    ASSERT_EQ(std::filesystem::file_size(file), 16384u);
    auto exact = store.load();
    ASSERT_TRUE(exact) << exact.error().text();
    EXPECT_TRUE(*exact) << "exactly the limit is read";
}

TEST(InspectorConfig, SavesThroughATemporaryFileAndRefusesWhatItWouldNotRead)
{
    platform::TempFolder folder;
    // The folder "deeper" does not exist yet, so the first save also has to create the parent
    // directory.
    std::filesystem::path file = folder.path() / "deeper" / "inspector-window.json";
    InspectorConfigStore store(file);
    ASSERT_TRUE(store.save({ 1, 10, 20, 460, 720, std::nullopt }));
    // The temporary name carries the process id. After a successful save it must be gone, leaving
    // just the final file.
    EXPECT_FALSE(std::filesystem::exists(
        file.parent_path() / (".inspector-window.json." + std::to_string(::getpid()) + ".tmp")));
    auto loaded = store.load();
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, (InspectorWindowConfig { 1, 10, 20, 460, 720, std::nullopt }));

    auto refused = store.save({ 1, 10, 20, 1700, 720, std::nullopt });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "cannot save invalid inspector window bounds");
    EXPECT_EQ(store.save({ 2, 10, 20, 460, 720, std::nullopt }).error().text(),
        "cannot save an unsupported inspector configuration version");
    // Both refused saves must fail before the file is touched, so the width from the first save,
    // 460, is still read back.
    EXPECT_EQ((**store.load()).width, 460) << "the file keeps its place";

    // Uses a regular file as if it were a directory, which makes creating the parent folder fail
    // whatever the user's permissions are.
    InspectorConfigStore blocked(folder.path() / "deeper" / "inspector-window.json" / "x.json");
    auto failed = blocked.save({ 1, 10, 20, 460, 720, std::nullopt });
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("could not create configuration directory at "), std::string::npos);
}

} // namespace
} // namespace inspector
