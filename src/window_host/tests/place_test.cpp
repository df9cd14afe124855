/*
 * Checks how a window's geometry becomes a small JSON record, how that record is kept in a data
 * folder, and how a reopened window gets its bounds and display back from it. The tests climb in
 * layers: text to record and back, then load_place and save_place on real files, then place_window
 * as plain arithmetic on made-up displays, and at last open windows whose geometry is saved
 * through keep_place or save_window_geometry. Strictness differs by layer: read_config accepts a
 * version 2 record, which load_place turns down. Tests that write files make their own temporary
 * folder, so they don't depend on each other's order.
 */
#include "window_host/place.hpp"

#include "gui/element/elements.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/scene.hpp"
#include "platform/temp_folder.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace window_host {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of the statement, so the bytes are on file
// before a test reads them. Opening it this way replaces what the file held, and binary mode keeps
// newlines as given, which the byte comparisons need.
void write_text(const fs::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened gives an empty string rather than an error, so a comparison with
// expected text also covers a missing file.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

constexpr std::string_view GOOD = R"({"version": 1, "x": 10, "y": 20.5, "width": 800, "height": 600,
    "monitor_uuid": "0a1b2c3d-0000-4000-8000-00000000000f"})";

TEST(PlaceRecord, StrictReading)
{
    struct Case {
        const char* name;
        std::string_view text;
        bool read;
    };
    // The array form is positional (version, x, y, width, height, display) and needs its six items
    // even when the display is null, while the object form may leave the display key out. Version
    // 300 is refused but 2 is read: the reader checks that the number fits, not that the version
    // is known.
    const Case cases[] = {
        { "object", GOOD, true },
        { "keys in any order, no display", R"({"height": 600, "width": 800, "y": 1, "x": 2, "version": 1})",
            true },
        { "display null", R"({"version":1,"x":0,"y":0,"width":800,"height":600,"monitor_uuid":null})", true },
        { "array", R"([1, 0, 0, 800, 600, null])", true },
        { "other version still reads", R"({"version":2,"x":0,"y":0,"width":800,"height":600})", true },
        { "extra key", R"({"version":1,"x":0,"y":0,"width":800,"height":600,"z":1})", false },
        { "key twice", R"({"version":1,"x":0,"x":0,"y":0,"width":800,"height":600})", false },
        { "missing height", R"({"version":1,"x":0,"y":0,"width":800})", false },
        { "fractional version", R"({"version":1.5,"x":0,"y":0,"width":800,"height":600})", false },
        { "version 300", R"({"version":300,"x":0,"y":0,"width":800,"height":600})", false },
        { "text for a number", R"({"version":1,"x":"0","y":0,"width":800,"height":600})", false },
        { "number for the display", R"({"version":1,"x":0,"y":0,"width":800,"height":600,"monitor_uuid":7})",
            false },
        { "text after the object", R"({"version":1,"x":0,"y":0,"width":800,"height":600} x)", false },
        { "array of five", R"([1, 0, 0, 800, 600])", false },
        { "array of seven", R"([1, 0, 0, 800, 600, null, 1])", false },
        { "a number", "1", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = read_config(c.text);
        // The error text is asked for only when reading failed, since a successful result holds no
        // error.
        EXPECT_EQ(bool(config), c.read) << (config ? "" : config.error().text());
        if (!config) {
            // A refusal has to name the record type in its message, whichever rule the text broke.
            EXPECT_NE(config.error().text().find("struct LiveDiffWindowConfig"), std::string::npos);
        }
    }
    auto good = read_config(GOOD);
    ASSERT_TRUE(good);
    // 20.5 is exact in binary, so the record can be compared with == and no tolerance.
    EXPECT_EQ(
        *good, (LiveDiffWindowConfig { 1, 10, 20.5f, 800, 600, "0a1b2c3d-0000-4000-8000-00000000000f" }));
    EXPECT_EQ(*read_config(R"([1, 3, 4, 800, 600, null])"), (LiveDiffWindowConfig { 1, 3, 4, 800, 600, {} }));
}

TEST(PlaceRecord, WrittenFormReadsBack)
{
    // 0.1f has no exact binary value, yet the file must show the short form 0.1 and not a long
    // tail of digits. Whole numbers keep a ".0", so 1280 is written as 1280.0, and an absent
    // display is written as null, not left out.
    LiveDiffWindowConfig config { 1, 0.1f, -35.25f, 1280, 720, std::nullopt };
    EXPECT_EQ(write_config(config),
        "{\n  \"version\": 1,\n  \"x\": 0.1,\n  \"y\": -35.25,\n  \"width\": 1280.0,\n  \"height\": 720.0,\n"
        "  \"monitor_uuid\": null\n}");
    config.monitor_uuid = "0a1b2c3d-0000-4000-8000-00000000000f";
    // One third has no finite decimal form, so equality after the round trip shows that enough
    // digits are written to get the same float back.
    config.x = 1.0f / 3.0f;
    auto back = read_config(write_config(config));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, config) << "floats come back bit for bit";
    EXPECT_NE(write_config(config).find("\"monitor_uuid\": \"0a1b2c3d-0000-4000-8000-00000000000f\"\n}"),
        std::string::npos);
}

TEST(PlaceFile, WhatIsReadAndWhatIsSetAside)
{
    platform::TempFolder folder;
    fs::path file = folder.path() / "plan-window.json";
    // Reads the file anew at each call, so one lambda serves for the missing file and for every
    // case below.
    auto load = [&] { return load_place(folder.path(), "plan-window.json", TOOL_WINDOW_LIMITS); };
    // Leaves the display key out, which the reader allows. std::to_string prints six decimals, so
    // 479.9f reaches the file as 479.899994 and still lies below the minimum of 480.
    auto record = [](float width, float height, int version = 1) {
        return "{\"version\":" + std::to_string(version) + ",\"x\":5,\"y\":6,\"width\":"
            + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
    };

    EXPECT_FALSE(load()) << "no file";
    EXPECT_FALSE(load_place(std::nullopt, "plan-window.json", TOOL_WINDOW_LIMITS)) << "no data folder";

    struct Case {
        const char* name;
        std::string text;
        bool used;
    };
    std::string at_limit = record(800, 600);
    // Pads with spaces after the closing brace, which JSON permits, so the text stays valid and
    // its length alone decides. The record must be shorter than the limit for this subtraction to
    // make sense.
    at_limit += std::string(PLACE_FILE_LIMIT - at_limit.size(), ' ');
    // Both ends of the size range are inclusive: 480 by 480 and 1600 by 1400 are used, while 479.9
    // and 1600.5 are not. A width of 360 fails because the limits passed in are those for tool
    // windows. The last case is well-formed JSON, but 1e39 is beyond the largest float, about
    // 3.4e38.
    const Case cases[] = {
        { "largest size", record(1600, 1400), true },
        { "smallest size", record(480, 480), true },
        { "too wide", record(1600.5f, 600), false },
        { "too low", record(800, 479.9f), false },
        { "general minimum is not enough", record(360, 600), false },
        { "future version", record(800, 600, 2), false },
        { "corrupt", "{\"version\":1,\"x\":", false },
        { "exactly the limit", at_limit, true },
        { "one byte over the limit", at_limit + " ", false },
        { "infinite", "{\"version\":1,\"x\":1e39,\"y\":0,\"width\":800,\"height\":600}", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(file, c.text);
        EXPECT_EQ(bool(load()), c.used);
        // Loading must not repair, rename or delete a file it can't use, so the bytes are compared
        // after each load.
        EXPECT_EQ(read_text(file), c.text) << "a file set aside is left as it is";
    }
}

TEST(PlaceFile, SavingKeepsTheLastGoodPlace)
{
    platform::TempFolder folder;
    // Neither of the two lower folders exists yet; the first save has to create them.
    fs::path root = folder.path() / "data" / "ORVILAN-preview";
    EXPECT_TRUE(save_place(std::nullopt, "git-window.json", { 0, 0, 800, 600, {} }, TOOL_WINDOW_LIMITS))
        << "no data folder: nothing to write, nothing to retry";

    ASSERT_TRUE(save_place(root, "git-window.json", { 10, 20, 800, 600, {} }, TOOL_WINDOW_LIMITS));
    std::string saved = read_text(root / "git-window.json");
    EXPECT_EQ(saved,
        "{\n  \"version\": 1,\n  \"x\": 10.0,\n  \"y\": 20.0,\n  \"width\": 800.0,\n  \"height\": 600.0,\n"
        "  \"monitor_uuid\": null\n}");
    // 1700 is over the maximum width of 1600. The refusal must come before the file is touched, or
    // the last good place would be lost.
    EXPECT_FALSE(save_place(root, "git-window.json", { 10, 20, 1700, 600, {} }, TOOL_WINDOW_LIMITS));
    EXPECT_EQ(read_text(root / "git-window.json"), saved) << "a refused geometry leaves the file alone";

    // A regular file takes the name of the data folder, so the folder can't be made and the save
    // has to report false.
    write_text(folder.path() / "blocked", "a file where the folder should be");
    EXPECT_FALSE(
        save_place(folder.path() / "blocked", "git-window.json", { 0, 0, 800, 600, {} }, TOOL_WINDOW_LIMITS));
}

// Adds the one thing the stock test display is not given here, a UUID. Without one a display can
// be matched by position only.
gui::DisplayInfo screen(const char* name, gui::Bounds bounds, std::optional<std::string> uuid = std::nullopt)
{
    gui::DisplayInfo display = gui::test::test_display(name, bounds);
    display.uuid = std::move(uuid);
    return display;
}

TEST(Placement, DisplayAndBoundsByTheRules)
{
    gui::DisplayInfo left
        = screen("left", { { 0, 0 }, { 1920, 1080 } }, "aaaaaaaa-0000-4000-8000-000000000001");
    // Takes 32 pixels off the top, so the work area differs from the full display and a mix-up of
    // the two shows in the expected numbers.
    left.visible_bounds = { { 0, 32 }, { 1920, 1048 } };
    gui::DisplayInfo right = screen("right", { { 1920, 0 }, { 1600, 900 } });
    gui::DisplayInfo small = screen("small", { { 0, 0 }, { 1024, 700 } });
    // The vector holds copies, so the work area has to be set on the left display before this
    // line.
    std::vector<gui::DisplayInfo> both { left, right };
    std::vector<gui::DisplayInfo> only_small { small };
    DisplaySet two { both, left.id };
    // The size stays at 800 by 600, so the position and the UUID are what vary between the cases
    // that use this.
    auto record = [](float x, float y, std::optional<std::string> uuid = std::nullopt) {
        return std::optional(LiveDiffWindowConfig { 1, x, y, 800, 600, std::move(uuid) });
    };

    // The set carries its own primary display; preferred is the caller's wish and comes before the
    // primary when a default place is needed.
    struct Case {
        const char* name;
        DisplaySet set;
        std::optional<gui::DisplayId> preferred;
        std::optional<LiveDiffWindowConfig> record;
        Placement expected;
    };
    // Default places are 1280 by 720, centred in the work area: on the right display x is 1920 +
    // (1600 - 1280) / 2 = 2080, on the left one y is 32 + (1048 - 720) / 2 = 196. A matching UUID
    // settles the display first, and a place that isn't on it gives way to the default there.
    // Otherwise the record needs real overlap: at x = -799 a window 800 wide reaches one pixel in
    // and is moved to 0, while at 3520 it only touches the edge. Fitting keeps the size where it
    // can: 3520 - 800 = 2720.
    const Case cases[] = {
        { "no file: centred on the preferred display", two, right.id, std::nullopt,
            { { { 2080, 90 }, { 1280, 720 } }, right.id } },
        { "no file, no preference: the primary display's work area", two, std::nullopt, std::nullopt,
            { { { 320, 196 }, { 1280, 720 } }, left.id } },
        { "work area smaller than the default", { only_small, small.id }, std::nullopt, std::nullopt,
            { { { 0, 0 }, { 1024, 700 } }, small.id } },
        { "where it was, on the display it was on", two, left.id, record(2000, 100),
            { { { 2000, 100 }, { 800, 600 } }, right.id } },
        { "by its UUID even when another display holds it", two, right.id,
            record(2000, 100, "aaaaaaaa-0000-4000-8000-000000000001"),
            { { { 320, 196 }, { 1280, 720 } }, left.id } },
        { "upper-case UUID matches nothing; the place still counts", two, left.id,
            record(100, 100, "AAAAAAAA-0000-4000-8000-000000000001"),
            { { { 100, 100 }, { 800, 600 } }, left.id } },
        { "its display is gone: default place on the preferred display", two, right.id, record(-3000, 100),
            { { { 2080, 90 }, { 1280, 720 } }, right.id } },
        { "touching the work area's edge is not on it", two, left.id, record(3520, 100),
            { { { 320, 196 }, { 1280, 720 } }, left.id } },
        { "one pixel on the work area: fitted onto it", two, left.id, record(-799, 500),
            { { { 0, 480 }, { 800, 600 } }, left.id } },
        { "half off the right display: pulled back onto it", two, left.id, record(3000, 500),
            { { { 2720, 300 }, { 800, 600 } }, right.id } },
        { "larger than the small display's work area: the work area", { only_small, small.id }, std::nullopt,
            LiveDiffWindowConfig { 1, 100, 100, 1400, 900, std::nullopt },
            { { { 0, 0 }, { 1024, 700 } }, small.id } },
        { "no displays at all", { {}, std::nullopt }, std::nullopt, record(100, 100),
            { { { 0, 0 }, { 1280, 720 } }, std::nullopt } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(place_window(c.set, c.preferred, c.record), c.expected);
    }
}

// Members are destroyed in reverse order, so the window goes before the folder it saves into and
// the app it belongs to. It is optional because it may open only after the constructor has set the
// displays.
struct PlacedScene {
    gui::test::TestApp app;
    platform::TempFolder folder;
    std::optional<gui::test::TestWindow> window;

    PlacedScene()
    {
        app.set_displays({ gui::test::test_display("left", { { 0, 0 }, { 1920, 1080 } }),
                             gui::test::test_display("right", { { 1920, 0 }, { 1920, 1080 } }) },
            gui::display_id_for_name("left"));
        window.emplace(gui::test::open_scene(app, { 800, 600 },
            [](gui::Window&, gui::App&) { return gui::AnyElement(gui::div().size_full()); }));
    }
    fs::path file() const { return folder.path() / "brain-window.json"; }
};

TEST(KeepPlace, WritesEachDistinctGeometryOnce)
{
    PlacedScene scene;
    gui::Window& window = scene.window->window();
    // Saving lasts as long as this subscription is held, so the result must not be dropped.
    gui::Subscription kept = keep_place(window, "brain-window.json", scene.folder.path());

    window.set_bounds({ { 2000, 100 }, { 900, 700 } });
    // The app gets a moment to run after each change of bounds, and the file is looked at only
    // after that.
    scene.app.advance(std::chrono::milliseconds(1));
    // Goes through the file and not the live window. No preferred display is given, so the right
    // one can only come from the saved x of 2000, past the border at 1920.
    auto restored
        = restored_placement(scene.app.app(), std::nullopt, "brain-window.json", scene.folder.path());
    EXPECT_EQ(restored, (Placement { { { 2000, 100 }, { 900, 700 } }, gui::display_id_for_name("right") }))
        << "reopens where it was, on the display it was on";

    // The same place again writes nothing: a file changed behind the window's back stays so.
    write_text(scene.file(), "changed by hand");
    window.set_bounds({ { 2000, 100 }, { 900, 700 } });
    scene.app.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(read_text(scene.file()), "changed by hand");

    // A size the file refuses is not saved; the next good one is.
    window.set_bounds({ { 2000, 100 }, { 1700, 700 } });
    scene.app.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(read_text(scene.file()), "changed by hand");
    window.set_bounds({ { 100, 100 }, { 900, 700 } });
    scene.app.advance(std::chrono::milliseconds(1));
    // The hand-written text is no valid record, so a successful load proves that the file was
    // written again after the refused size.
    EXPECT_TRUE(load_place(scene.folder.path(), "brain-window.json", TOOL_WINDOW_LIMITS));

    // Assigning an empty subscription releases the old one. The move that follows would put x at
    // 300, but the file must still say 100.
    kept = {};
    window.set_bounds({ { 300, 300 }, { 900, 700 } });
    scene.app.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(load_place(scene.folder.path(), "brain-window.json", TOOL_WINDOW_LIMITS)->x, 100)
        << "dropping the subscription stops the saving";
}

TEST(KeepPlace, MaximisedWindowSavesTheBoundsItReturnsTo)
{
    // Asks for real Qt windows, since the maximised state in this test comes back through Qt's
    // event loop.
    gui::test::TestApp app(gui::test::TestOptions { .qt_windows = true });
    platform::TempFolder folder;
    gui::WindowOptions options;
    // Lies inside the tool window limits (700 by 520, with a minimum of 480), or the save below
    // would be refused.
    options.bounds.restore = { { 40, 50 }, { 700, 520 } };
    auto handle = app.app().open_window<gui::test::SceneView>(options, [](gui::Window&, gui::App& cx) {
        return cx.new_entity<gui::test::SceneView>([](auto&) {
            gui::test::SceneView view;
            view.build = [](gui::Window&, gui::App&) { return gui::AnyElement(gui::div()); };
            return view;
        });
    });
    ASSERT_TRUE(handle);
    gui::Window& window = *app.app().window(handle->id());
    window.zoom_window();
    // The change of state arrives as events, so the queue is run a few times before the state is
    // read.
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
    // Without this check the test could pass on a window that was never maximised, whose ordinary
    // bounds are the same as the expected ones.
    ASSERT_EQ(window.window_bounds().state, gui::WindowBounds::State::Maximized);
    ASSERT_TRUE(save_window_geometry(window, app.app(), "memory-window.json", folder.path()));
    auto saved = load_place(folder.path(), "memory-window.json", TOOL_WINDOW_LIMITS);
    ASSERT_TRUE(saved);
    EXPECT_EQ(
        (gui::Bounds { { saved->x, saved->y }, { saved->width, saved->height } }), options.bounds.restore);
    EXPECT_FALSE(saved->monitor_uuid) << "X11 and Qt give no display identity";
}

} // namespace
} // namespace window_host
