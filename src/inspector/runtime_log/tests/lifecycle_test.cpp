/*
 * Checks where the log window opens and how its place survives closing. The placement tests give
 * display sets and saved records to the placement rule, directly or through a place file. The
 * lifecycle tests open the window through the harness, move it, close it by the user's path or the
 * main window's, then read the place file or open it again. Work queued by a move needs advance
 * before the file is read, while a close saves the place without that.
 */
#include "inspector/runtime_log/tests/log_harness.hpp"

#include <fstream>

namespace runtime_log {
namespace {

using testing::LEFT_DISPLAY;
using testing::LogHarness;
using testing::RIGHT_DISPLAY;
namespace place = window_host;

// Both default places come from centring 760 by 560 in a work area. On the left display that is
// (1920 - 760) / 2 = 580 and (1040 - 560) / 2 = 240; on the right one it is 1920 + (1280 - 760) /
// 2 = 2180 and (1024 - 560) / 2 = 232.
TEST(RuntimeLogPlacement, ByTheRules)
{
    gui::DisplayInfo small = gui::test::test_display("small", { { 0, 0 }, { 500, 300 } });
    std::vector<gui::DisplayInfo> two { LEFT_DISPLAY, RIGHT_DISPLAY };
    std::vector<gui::DisplayInfo> tiny { small };
    place::DisplaySet both { two, LEFT_DISPLAY.id };
    auto saved = [](float x, float y, float width = 800, float height = 600) {
        return std::optional(place::LiveDiffWindowConfig { 1, x, y, width, height, std::nullopt });
    };
    struct Case {
        const char* name;
        place::DisplaySet set;
        std::optional<gui::DisplayId> preferred;
        std::optional<place::LiveDiffWindowConfig> record;
        place::Placement expected;
    };
    // The saved place at 1500, 800 would end at 2300, 1400, so it moves back to 1920 - 800 = 1120
    // and 1040 - 600 = 440 with its size kept. A height of 1400 is cut to the work area's 1040,
    // which also forces y to 0, while the width of 1600 still fits at x 10.
    const Case cases[] = {
        { "first start: centred in the main window's display's work area", both, RIGHT_DISPLAY.id,
            std::nullopt, { { { 2180, 232 }, { 760, 560 } }, RIGHT_DISPLAY.id } },
        { "no preference: the primary display", both, std::nullopt, std::nullopt,
            { { { 580, 240 }, { 760, 560 } }, LEFT_DISPLAY.id } },
        { "where it was", both, LEFT_DISPLAY.id, saved(2000, 300),
            { { { 2000, 300 }, { 800, 600 } }, RIGHT_DISPLAY.id } },
        { "partly off the work area: moved inside", both, LEFT_DISPLAY.id, saved(1500, 800),
            { { { 1120, 440 }, { 800, 600 } }, LEFT_DISPLAY.id } },
        { "larger than the work area: the work area", both, LEFT_DISPLAY.id, saved(10, 10, 1600, 1400),
            { { { 10, 0 }, { 1600, 1040 } }, LEFT_DISPLAY.id } },
        { "its display is gone: default place on the main window's display", both, RIGHT_DISPLAY.id,
            saved(-2000, 100), { { { 2180, 232 }, { 760, 560 } }, RIGHT_DISPLAY.id } },
        { "a work area smaller than the minimum", { tiny, small.id }, std::nullopt, std::nullopt,
            { { { 0, 0 }, { 500, 300 } }, small.id } },
        { "no displays", { {}, std::nullopt }, std::nullopt, saved(10, 10),
            { { { 0, 0 }, { 760, 560 } }, std::nullopt } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(place::place_window(c.set, c.preferred, c.record, KIND.place), c.expected);
    }
}

// Each text breaks one rule: too wide, too short, another version, an unknown key, and JSON that
// stops halfway. The whole record is then dropped; the good fields beside the bad one are not
// used.
TEST(RuntimeLogPlacement, UnusableFilesGiveTheDefaultPlace)
{
    const char* files[] = {
        R"({"version":1,"x":100,"y":100,"width":1700,"height":600,"monitor_uuid":null})",
        R"({"version":1,"x":100,"y":100,"width":800,"height":300,"monitor_uuid":null})",
        R"({"version":2,"x":100,"y":100,"width":800,"height":600,"monitor_uuid":null})",
        R"({"version":1,"x":100,"y":100,"width":800,"height":600,"monitor_uuid":null,"pinned":true})",
        R"({"version":1,"x":100,)",
    };
    for (const char* text : files) {
        SCOPED_TRACE(text);
        LogHarness h;
        // The harness names this folder but does not make it, and the stream would fail silently
        // without it.
        std::filesystem::create_directories(h.data_root());
        std::ofstream(h.data_root() / PLACE_FILE) << text;
        EXPECT_EQ(place::restored_placement(h.app.app(), std::nullopt, KIND.place, h.data_root()),
            (place::Placement { { { 580, 240 }, { 760, 560 } }, LEFT_DISPLAY.id }));
    }
}

TEST(RuntimeLogLifecycle, OpenKeepsItsPlaceAndReopensThere)
{
    LogHarness h;
    ASSERT_TRUE(h.open(RIGHT_DISPLAY.id));
    EXPECT_TRUE(h.is_open());
    EXPECT_EQ(h.runtime->window, h.window->id());
    EXPECT_EQ(h.win().bounds(), (gui::Bounds { { 2180, 232 }, { 760, 560 } }));
    EXPECT_EQ(h.win().display(h.app.app())->id, RIGHT_DISPLAY.id);
    EXPECT_EQ(h.win().options().title, "ORVILAN Runtime Log");
    EXPECT_EQ(h.win().options().min_size, (gui::Size { 560, 320 }));

    // Every distinct place is written; a size the file refuses leaves the last good one.
    h.win().set_bounds({ { 2000, 100 }, { 900, 700 } });
    h.app.advance(std::chrono::milliseconds(1));
    auto kept = place::load_place(h.data_root(), PLACE_FILE, PLACE_LIMITS);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->x, 2000);
    h.win().set_bounds({ { 1920, 0 }, { 1700, 1000 } });
    h.app.advance(std::chrono::milliseconds(1));
    // A width of 1700 is refused, so the file still holds the 900 from the move before.
    EXPECT_EQ(place::load_place(h.data_root(), PLACE_FILE, PLACE_LIMITS)->width, 900);

    // The user closes it: the place is saved and the record forgets it.
    h.win().set_bounds({ { 2100, 150 }, { 700, 500 } });
    // No time passes between the last move and the close, so closing itself has to save the place.
    EXPECT_TRUE(h.win().request_close(h.app.app()));
    EXPECT_FALSE(h.is_open());
    EXPECT_FALSE(h.runtime->window);
    h.app.run_until_idle();

    // Opened again from a main window on the left display: back where it was, on the right one.
    ASSERT_TRUE(h.open(LEFT_DISPLAY.id));
    // The saved place outranks the preferred display: the left one is asked for, yet the window
    // returns to the right one.
    EXPECT_EQ(h.win().bounds(), (gui::Bounds { { 2100, 150 }, { 700, 500 } }));
    EXPECT_EQ(h.win().display(h.app.app())->id, RIGHT_DISPLAY.id);
}

TEST(RuntimeLogLifecycle, ReopensOnTheMainDisplayWhenItsOwnIsGone)
{
    LogHarness h;
    ASSERT_TRUE(h.open(RIGHT_DISPLAY.id));
    h.win().set_bounds({ { 2400, 300 }, { 700, 500 } });
    h.app.advance(std::chrono::milliseconds(1));
    window_host::close_from_main(*h.runtime, h.app.app());
    h.app.run_until_idle();

    // The right display unplugged; then the left one shrinks so that the saved place half leaves it.
    h.app.set_displays({ LEFT_DISPLAY }, LEFT_DISPLAY.id);
    ASSERT_TRUE(h.open(LEFT_DISPLAY.id));
    // The saved x of 2400 lies beyond the left display's 1920, so the record is ignored and the
    // default place is used.
    EXPECT_EQ(h.win().bounds(), (gui::Bounds { { 580, 240 }, { 760, 560 } }));
    h.win().set_bounds({ { 1500, 700 }, { 700, 500 } });
    h.app.advance(std::chrono::milliseconds(1));
    window_host::close_from_main(*h.runtime, h.app.app());
    h.app.run_until_idle();

    // The saved window at 1500, 700 is 700 by 500, so on 1600 by 900 it is pulled back to 1600 -
    // 700 = 900 and 900 - 500 = 400.
    h.app.set_displays({ gui::test::test_display("left", { { 0, 0 }, { 1600, 900 } }) }, LEFT_DISPLAY.id);
    ASSERT_TRUE(h.open(LEFT_DISPLAY.id));
    EXPECT_EQ(h.win().bounds(), (gui::Bounds { { 900, 400 }, { 700, 500 } }))
        << "fitted onto the smaller display";
}

TEST(RuntimeLogLifecycle, FocusAndCloseFromMain)
{
    LogHarness h;
    window_host::focus_detached_window(*h.runtime, h.app.app()); // nothing open: nothing happens
    window_host::close_from_main(*h.runtime, h.app.app());
    ASSERT_TRUE(h.open());
    (void)h.window->take_system_requests();
    window_host::focus_detached_window(*h.runtime, h.app.app());
    // The requests from opening were drained above, so this list shows what the focus call alone
    // asked for.
    EXPECT_EQ(h.window->take_system_requests(), std::vector<std::string> { "activate" });
    ASSERT_TRUE(h.win().focused(h.app.app()));
    EXPECT_TRUE(*h.win().focused(h.app.app()) == *h.runtime->focus);

    h.win().set_bounds({ { 300, 200 }, { 640, 400 } });
    window_host::close_from_main(*h.runtime, h.app.app());
    EXPECT_FALSE(h.is_open());
    EXPECT_EQ(h.window->take_system_requests(), std::vector<std::string> { "close" });
    // The file is read before the app runs again, so close_from_main must have saved the place
    // itself.
    auto kept = place::load_place(h.data_root(), PLACE_FILE, PLACE_LIMITS);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->x, 300);
    h.app.run_until_idle();
    EXPECT_FALSE(h.app.app().window(h.window->id()));
    window_host::focus_detached_window(*h.runtime, h.app.app()); // a record of a closed window: nothing
}

TEST(RuntimeLogLifecycle, NoDataFolderKeepsNoPlace)
{
    LogHarness h;
    // Without a data root the window opens, moves and closes as usual, and nothing creates the
    // folder on the way.
    h.runtime->data_root.reset();
    ASSERT_TRUE(h.open());
    h.win().set_bounds({ { 300, 200 }, { 640, 400 } });
    h.app.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(h.win().request_close(h.app.app()));
    EXPECT_FALSE(std::filesystem::exists(h.data_root()));
}

} // namespace
} // namespace runtime_log
