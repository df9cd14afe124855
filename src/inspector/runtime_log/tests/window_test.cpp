/*
 * Drives the log window as a user would and checks its text, looks, keys and saved files. Entries
 * go into the store, a tick lets the view copy them, and the footer, the list or a button label
 * shows the result. Clicks act at once and draw a frame, while the outcome of a background write
 * appears after the app has run until idle. A new harness has no environment variables, so a save
 * fails until a test sets one.
 */
#include "inspector/runtime_log/tests/log_harness.hpp"

#include <fstream>
#include <sstream>

namespace runtime_log {
namespace {

using testing::LogHarness;
using Level = RuntimeLogLevel;
using Category = RuntimeLogCategory;

std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(RuntimeLogView, FillsFromTheRingAndRedrawsOnlyOnChange)
{
    LogHarness h;
    h.store->record(Level::Info, Category::App, "desktop workbench initialized");
    h.store->record(Level::Warn, Category::Worker, "simulation worker slow");
    ASSERT_TRUE(h.open());
    EXPECT_EQ(h.footer(), "0 VISIBLE / 0 BUFFERED") << "the first copy is taken on the first tick";
    EXPECT_EQ(
        h.text_of("runtime-log-title-bar"), "ORVILAN RUNTIME LOG LIVE " + h.text_of("caption-controls"));

    h.tick();
    EXPECT_EQ(h.footer(), "2 VISIBLE / 2 BUFFERED");
    EXPECT_TRUE(h.window->find_text("T+"));
    EXPECT_TRUE(h.window->find_text("WARN  WORKER    simulation worker slow"));

    // The ring unchanged: ticks go on, frames do not.
    uint64_t frames = h.window->frames_drawn();
    // Fifty refresh periods of 100 ms pass here without a new entry.
    h.app.advance(std::chrono::seconds(5));
    EXPECT_EQ(h.window->frames_drawn(), frames) << "no frame while nothing changes";

    // Recorded while open: shown at the next tick, and the list follows the newest line.
    for (int index = 0; index < 60; ++index)
        h.store->record(Level::Debug, Category::Render, "frame " + std::to_string(index));
    // Uses advance instead of tick, because tick draws by itself and would hide whether the
    // refresh asked for a frame.
    h.app.advance(REFRESH_PERIOD);
    EXPECT_GT(h.window->frames_drawn(), frames);
    h.window->draw();
    EXPECT_EQ(h.footer(), "62 VISIBLE / 62 BUFFERED");
    EXPECT_TRUE(h.shown_in_list("frame 59")) << "FOLLOWING keeps the newest line in view";
}

TEST(RuntimeLogView, FiltersCycleAndHideWhatTheyShould)
{
    LogHarness h;
    // Three entries with different levels and categories, so a footer count tells which of them a
    // filter let through.
    h.store->record(Level::Debug, Category::Render, "debug line");
    h.store->record(Level::Info, Category::Ui, "info line");
    h.store->record(Level::Warn, Category::Inspector, "warn line");
    ASSERT_TRUE(h.open());
    h.tick();

    struct Step {
        const char* button;
        const char* label_id;
        std::string label;
        std::string footer;
    };
    // Each press raises the lowest level shown by one step: INFO+ hides the debug line and leaves
    // 2 of 3, WARN+ leaves 1, ERROR leaves none, and the fourth press wraps to all. The buffered
    // count stays 3 because filters hide entries without dropping them.
    const Step steps[] = {
        { "runtime-log-level-filter", "runtime-log-level-filter", "LEVEL: INFO+", "2 VISIBLE / 3 BUFFERED" },
        { "runtime-log-level-filter", "runtime-log-level-filter", "LEVEL: WARN+", "1 VISIBLE / 3 BUFFERED" },
        { "runtime-log-level-filter", "runtime-log-level-filter", "LEVEL: ERROR", "0 VISIBLE / 3 BUFFERED" },
        { "runtime-log-level-filter", "runtime-log-level-filter", "LEVEL: ALL", "3 VISIBLE / 3 BUFFERED" },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        h.click(step.button);
        EXPECT_EQ(h.text_of(step.label_id), step.label);
        EXPECT_EQ(h.footer(), step.footer);
    }

    // Nine presses of the category button come back to all; the sixth shows INSPECTOR alone.
    std::vector<std::string> labels;
    std::vector<std::string> footers;
    for (int press = 0; press < 9; ++press) {
        h.click("runtime-log-category-filter");
        labels.push_back(h.text_of("runtime-log-category-filter"));
        footers.push_back(h.footer());
    }
    EXPECT_EQ(labels,
        (std::vector<std::string> { "CATEGORY: APP", "CATEGORY: BRAIN", "CATEGORY: RENDER",
            "CATEGORY: WORKER", "CATEGORY: CAMERA", "CATEGORY: INSPECTOR", "CATEGORY: UI",
            "CATEGORY: NETWORK", "CATEGORY: ALL" }));
    // The level filter is back at ALL, so these counts depend on the category alone: RENDER holds
    // the debug line, INSPECTOR the warning, APP nothing.
    EXPECT_EQ(footers[2], "1 VISIBLE / 3 BUFFERED");
    EXPECT_EQ(footers[5], "1 VISIBLE / 3 BUFFERED");
    EXPECT_EQ(footers[0], "0 VISIBLE / 3 BUFFERED");
    EXPECT_EQ(footers[8], "3 VISIBLE / 3 BUFFERED");
}

// The level filter is a minimum and the category filter an exact match; both must let an entry
// through. The info entry passes a minimum of 1 but not 3, and the error entry passes 3 but fails
// once another category is chosen.
TEST(RuntimeLogView, VisibilityRule)
{
    RuntimeLogEntry debug { "d", 1, 0, Level::Debug, Category::App };
    RuntimeLogEntry info { "i", 2, 0, Level::Info, Category::Ui };
    RuntimeLogEntry error { "e", 3, 0, Level::Error, Category::Ui };
    EXPECT_TRUE(visible(debug, 0, ALL_CATEGORIES));
    EXPECT_FALSE(visible(debug, 1, ALL_CATEGORIES));
    EXPECT_TRUE(visible(info, 1, ALL_CATEGORIES));
    EXPECT_FALSE(visible(info, 3, ALL_CATEGORIES));
    EXPECT_TRUE(visible(error, 3, uint8_t(Category::Ui)));
    EXPECT_FALSE(visible(error, 3, uint8_t(Category::App)));
}

TEST(RuntimeLogView, PauseFollowAndClear)
{
    LogHarness h;
    h.store->record(Level::Info, Category::App, "first");
    ASSERT_TRUE(h.open());
    h.tick();

    h.click("runtime-log-pause");
    EXPECT_EQ(h.text_of("runtime-log-pause"), "RESUME");
    EXPECT_EQ(
        h.text_of("runtime-log-title-bar"), "ORVILAN RUNTIME LOG PAUSED " + h.text_of("caption-controls"));
    // Eighty lines also overfill the list, which the scrolling steps below depend on.
    for (int index = 0; index < 80; ++index)
        h.store->record(Level::Info, Category::App, "while paused " + std::to_string(index));
    h.tick();
    EXPECT_EQ(h.footer(), "1 VISIBLE / 1 BUFFERED") << "a paused copy stays as it was";

    h.click("runtime-log-pause");
    // The first entry and the 80 recorded during the pause make 81.
    EXPECT_EQ(h.footer(), "81 VISIBLE / 81 BUFFERED") << "resuming takes the ring at once, not a tick later";
    h.window->draw();
    EXPECT_TRUE(h.shown_in_list("while paused 79"));

    // FOLLOW off: scrolling back stays; on again: to the bottom at once.
    h.click("runtime-log-follow");
    EXPECT_EQ(h.text_of("runtime-log-follow"), "FOLLOW");
    auto list = h.window->find("runtime-log-scroll");
    h.window->scroll(list->center(), gui::lines(0, 200));
    h.window->draw();
    EXPECT_FALSE(h.shown_in_list("while paused 79"));
    h.store->record(Level::Info, Category::App, "newest");
    h.tick();
    EXPECT_FALSE(h.shown_in_list("newest")) << "not following: the reader's place is kept";
    h.click("runtime-log-follow");
    h.window->draw();
    EXPECT_EQ(h.text_of("runtime-log-follow"), "FOLLOWING");
    EXPECT_TRUE(h.shown_in_list("newest"));

    // CLEAR while paused empties the ring itself and says so until the next save.
    h.click("runtime-log-pause");
    h.click("runtime-log-clear");
    EXPECT_TRUE(h.store->snapshot().empty());
    EXPECT_EQ(h.footer(), "CLEARED SESSION BUFFER");
    h.store->record(Level::Info, Category::App, "after clear");
    // Resuming copies the ring at once, so the entry recorded after the clear appears, while the
    // message keeps its place over the counts.
    h.click("runtime-log-pause");
    h.tick();
    EXPECT_TRUE(h.window->find_text("after clear"));
    EXPECT_EQ(h.footer(), "CLEARED SESSION BUFFER");
}

TEST(RuntimeLogView, ButtonLooks)
{
    LogHarness h;
    ASSERT_TRUE(h.open());
    // Reads text and border colour together, since both switch when a button becomes active.
    auto colour = [&](std::string_view id) {
        const gui::ElementRecord record = h.window->find(id)->style();
        return std::pair(record.text_color, record.border_color);
    };
    // Following is on and pausing off in a new window, so the first button is lit and the second
    // plain.
    EXPECT_EQ(colour("runtime-log-follow"), std::pair(gui::rgb(0xd6ff1a), gui::rgb(0xc8f000)));
    EXPECT_EQ(colour("runtime-log-pause"), std::pair(gui::rgb(0xa4a4aa), gui::rgb(0x34343a)));
    EXPECT_EQ(h.window->find("runtime-log-pause")->bounds().size.height, 28);
    h.click("runtime-log-pause");
    // Moves the pointer off the button first, because hovering brightens the text as well and
    // would hide what being active does.
    h.window->mouse_move({ 5, 500 });
    h.window->draw();
    EXPECT_EQ(colour("runtime-log-pause"), std::pair(gui::rgb(0xd6ff1a), gui::rgb(0xc8f000)));
}

TEST(RuntimeLogView, LongLinesStayOnOneLineAndANarrowToolbarScrolls)
{
    LogHarness h;
    h.store->record(Level::Error, Category::Network, std::string(600, 'w'));
    ASSERT_TRUE(h.open());
    h.tick();
    auto line = h.window->find_text("www");
    ASSERT_TRUE(line);
    EXPECT_LE(line->bounds.size.height, 20) << "one line, never wrapped";
    auto list = h.window->find("runtime-log-scroll");
    EXPECT_LE(list->style().content_size.width, list->bounds().size.width) << "cut, not scrolled sideways";

    // Narrower than the toolbar: the buttons scroll sideways, the list keeps the whole width.
    float save_width = h.window->find("runtime-log-save")->bounds().size.width;
    // Goes below the window's minimum width of 560 to push the last button out of view.
    h.win().set_bounds({ { 100, 100 }, { 420, 320 } });
    h.window->draw();
    EXPECT_EQ(h.window->find("runtime-log-scroll")->bounds().size.width, 420);
    EXPECT_FALSE(h.window->find("runtime-log-save")) << "past the window's edge";
    h.window->scroll(h.window->find("runtime-log-pause")->center(), gui::lines(-20, 0));
    h.window->draw();
    auto save = h.window->find("runtime-log-save");
    ASSERT_TRUE(save) << "scrolled into view";
    // The same width as before shows that the buttons are scrolled and not squeezed.
    EXPECT_EQ(save->bounds().size.width, save_width);
}

TEST(RuntimeLogView, KeysCloseTheWindow)
{
    struct Case {
        const char* keystroke;
        bool closes;
    };
    // Escape closes with or without shift; L needs both ctrl and shift, so either of the two alone
    // leaves the window open.
    const Case cases[] = { { "escape", true }, { "shift-escape", true }, { "ctrl-shift-l", true },
        { "ctrl-l", false }, { "shift-l", false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keystroke);
        LogHarness h;
        ASSERT_TRUE(h.open());
        // Keys travel through the focused element, so the window's own handle is focused before
        // one is pressed.
        h.win().focus(*h.runtime->focus);
        h.window->draw();
        bool handled = h.window->key(c.keystroke);
        EXPECT_EQ(!h.is_open(), c.closes);
        if (c.closes) {
            EXPECT_TRUE(handled);
            EXPECT_FALSE(h.runtime->window);
            EXPECT_FALSE(h.runtime->focus);
            EXPECT_TRUE(std::filesystem::exists(h.data_root() / PLACE_FILE)) << "its place is kept";
            h.app.run_until_idle();
            EXPECT_FALSE(h.app.app().window(h.window->id()));
        }
    }
}

TEST(RuntimeLogView, ActionsOfAWindowNoLongerRecordedDoNothing)
{
    LogHarness h;
    h.store->record(Level::Info, Category::App, "kept");
    ASSERT_TRUE(h.open());
    h.tick();
    // The main window let go of it (its record was cleared) while the window is still drawn.
    h.runtime->open = false;
    // The handlers first ask whether this window is the recorded one, so the clicks reach them and
    // change nothing.
    h.click("runtime-log-clear");
    h.click("runtime-log-level-filter");
    EXPECT_EQ(h.store->snapshot().size(), 1u);
    EXPECT_EQ(h.text_of("runtime-log-level-filter"), "LEVEL: ALL");
    // An ignored key does not stop propagation and is reported as unhandled.
    EXPECT_FALSE(h.window->key("escape"));
}

TEST(RuntimeLogSave, WritesTheWholeRingAndSaysWhere)
{
    LogHarness h;
    h.environment["XDG_DATA_HOME"] = (h.folder.path() / "share").string();
    h.store->record(Level::Debug, Category::Render, "hidden by the filter");
    h.store->record(Level::Info, Category::App, "shown");
    ASSERT_TRUE(h.open());
    h.tick();
    // Hides the debug entry, and the next click freezes the view: two states that must not affect
    // the saved text.
    h.click("runtime-log-level-filter");
    h.click("runtime-log-pause");

    h.click("runtime-log-save");
    std::string saving = h.footer();
    ASSERT_EQ(saving.rfind("SAVING ", 0), 0u) << saving;
    // "SAVING " is seven characters long, so the rest is the path.
    std::filesystem::path path = saving.substr(7);
    EXPECT_EQ(path.parent_path(), h.folder.path() / "share" / "ORVILAN-preview" / "logs");
    EXPECT_EQ(path.filename().string().rfind("orvilan-runtime-", 0), 0u);
    // Recorded before the app runs the write, to show that the text was fixed at the press.
    h.store->record(Level::Info, Category::App, "after the press");

    h.app.run_until_idle();
    h.window->draw();
    EXPECT_EQ(h.footer(), "SAVED " + path.string());
    std::string text = file_text(path);
    EXPECT_EQ(text.rfind("ORVILAN RUNTIME LOG\n", 0), 0u);
    EXPECT_NE(text.find("hidden by the filter"), std::string::npos) << "filters do not shape the file";
    EXPECT_NE(text.find("INFO  APP       shown\n"), std::string::npos);
    EXPECT_EQ(text.find("after the press"), std::string::npos) << "taken at the press";
}

TEST(RuntimeLogSave, FailuresInTheFooter)
{
    {
        LogHarness h;
        ASSERT_TRUE(h.open());
        // No variable gives a folder, so the save fails within the click and no background work
        // has to run.
        h.click("runtime-log-save");
        EXPECT_EQ(h.footer(), "SAVE FAILED: LOCALAPPDATA and APPDATA are unavailable");
    }
    {
        LogHarness h;
        h.environment["LOCALAPPDATA"] = h.folder.path().string();
        std::filesystem::create_directories(h.folder.path() / "ORVILAN-preview");
        // A file called logs blocks the folder of that name, so this failure comes from the
        // background write and appears after the app has run.
        std::ofstream(h.folder.path() / "ORVILAN-preview" / "logs") << "a file where the folder goes";
        ASSERT_TRUE(h.open());
        h.click("runtime-log-save");
        h.app.run_until_idle();
        h.window->draw();
        std::string footer = h.footer();
        std::string expected = "SAVE FAILED: all log locations failed: "
            + (h.folder.path() / "ORVILAN-preview" / "logs").string() + "/orvilan-runtime-";
        EXPECT_EQ(footer.rfind(expected, 0), 0u) << footer;
        EXPECT_NE(footer.find(".log: create log directory: "), std::string::npos) << footer;
    }
}

TEST(RuntimeLogSave, ClosingRightAfterThePressStillWritesTheFile)
{
    LogHarness h;
    h.environment["LOCALAPPDATA"] = h.folder.path().string();
    h.store->record(Level::Info, Category::App, "kept in the file");
    ASSERT_TRUE(h.open());
    h.click("runtime-log-save");
    std::filesystem::path path = h.footer().substr(7);
    // Closes the window before the app has run until idle. The outcome then has no view to go to,
    // but the job holds its own text and paths.
    EXPECT_TRUE(h.window->key("escape"));
    h.app.run_until_idle();
    EXPECT_NE(file_text(path).find("kept in the file"), std::string::npos);
}

} // namespace
} // namespace runtime_log
