/*
 * Checks the detached windows through their table of kinds: that each entry is distinct and makes
 * a closed record, and that windows run alone quit, save their place and open one another. The
 * tests that need a live window build an AloneRun, which prepares a headless app and starts one
 * window on a full set of records. They then wrap that window in a TestWindow, or call its
 * services directly, and judge the result by the record's `open` flag and the app's window count.
 * A record is found by using its DetachedWindow value as the index, so table, enum and records
 * must keep the same order.
 */
#include "app/window_host.hpp"

#include "app/actions.hpp"
#include "app/features.hpp"

#include "git_view/window/kind.hpp"
#include "memory_view/window/window.hpp"

#include "gui/kit/theme.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace app {
namespace {

TEST(WindowHost, OneKindPerWindowEachWithItsOwnPlaceFileAndTitle)
{
    std::span<const window_host::Kind* const> kinds = detached_window_kinds();
    ASSERT_EQ(kinds.size(), 7u);
    std::set<std::string_view> files, keys;
    for (size_t index = 0; index < kinds.size(); ++index) {
        const window_host::Kind& kind = *kinds[index];
        SCOPED_TRACE(kind.key);
        // Compares addresses, so a kind moved in the table without its enum value fails here.
        EXPECT_EQ(&detached_window_kind(DetachedWindow(index)), &kind)
            << "the table is indexed by the window";
        // `insert` reports false in `second` for a name already present, so a duplicate fails at
        // the later of the two kinds.
        EXPECT_TRUE(files.insert(kind.place.file).second) << "two windows would share a place file";
        EXPECT_TRUE(keys.insert(kind.key).second);
        EXPECT_TRUE(kind.place.file.ends_with("-window.json"));
        EXPECT_TRUE(kind.title.starts_with("ORVILAN "));
        EXPECT_GE(kind.place.least_size.width, 480.0f);
    }
}

TEST(WindowHost, EveryKindMakesAClosedRecord)
{
    gui::test::TestApp app;
    WindowServices services { runtime_log::RuntimeLogStore::create(), std::nullopt, {} };
    for (const window_host::Kind* kind : detached_window_kinds()) {
        SCOPED_TRACE(kind->key);
        WindowRuntime record = kind->make_record(services);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->kind().key, kind->key);
        EXPECT_FALSE(record->open);
    }
    // Making the records must not open a window as a side effect.
    EXPECT_TRUE(app.app().windows().empty());
}

/// A window run alone on the application's records, as start-up runs it, with the application's keys.
struct AloneRun {
    // The kit, the features and the keys go in before the window starts, so it opens with them in
    // place. The result is kept in `started` because a constructor cannot use ASSERT; each test
    // checks it first.
    explicit AloneRun(DetachedWindow which)
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        install_features(app.app());
        EXPECT_TRUE(install_key_map(app.app(), false));
        started = start_alone(app.app(), records, { which });
    }
    gui::test::TestApp app;
    platform::TempFolder data;
    // Needs `data` for its path, so it stays declared below it. Places are saved in this temporary
    // folder, away from the user's own.
    WindowRecords records
        = make_window_records({ runtime_log::RuntimeLogStore::create(), data.path(), {} }, true);
    Result<void> started = platform::ok();
};

TEST(WindowHost, EveryWindowRunAloneQuitsOnTheQuitKeysAndKeepsItsPlace)
{
    // The git and canvas windows run alone once left Ctrl+Q to nothing. The last one is no key: the process
    // asked to end from outside (SIGTERM, say) quits the same way.
    for (DetachedWindow which : { DetachedWindow::Git, DetachedWindow::Canvas, DetachedWindow::Memory }) {
        // The last entry is not sent as a key: its first character is the terminating zero, which
        // selects `request_end` below.
        for (const char* keystroke : { "cmd-q", "ctrl-q", "alt-f4", "" }) {
            const window_host::Kind& kind = detached_window_kind(which);
            SCOPED_TRACE(std::string(kind.key) + " " + keystroke);
            // Made afresh for every window and keystroke, since each pass ends with an app that is
            // quitting.
            AloneRun run(which);
            ASSERT_TRUE(run.started) << run.started.error().text();
            const WindowRuntime& record = run.records[size_t(which)];
            EXPECT_TRUE(record->standalone);
            gui::test::TestWindow window(run.app, *record->window);
            window.set_exposed(true);
            window.draw();
            // Gives the window a position and size of the test's own before it goes; the check at
            // the end is only that the place file exists.
            window.window().set_bounds({ { 120, 80 }, { 900, 600 } });
            EXPECT_FALSE(run.app.app().is_quitting());
            if (*keystroke)
                EXPECT_TRUE(window.key(keystroke));
            else
                run.app.app().request_end();
            EXPECT_TRUE(run.app.app().is_quitting());
            // Quitting has to close the record as well, not just mark the app.
            EXPECT_FALSE(record->open);
            EXPECT_TRUE(std::filesystem::exists(run.data.path() / std::string(kind.place.file)));
        }
    }
}

TEST(WindowHost, TheMemoryWindowsPeekOpensThePlanWindowBesideIt)
{
    AloneRun run(DetachedWindow::Memory);
    gui::test::TestApp& app = run.app;
    ASSERT_TRUE(run.started) << run.started.error().text();
    // The cast is unchecked, so it relies on the Memory entry holding a MemoryRuntime.
    auto memory = std::static_pointer_cast<memory_view::window::MemoryRuntime>(
        run.records[size_t(DetachedWindow::Memory)]);
    ASSERT_TRUE(memory->services.show_plan) << "a memory window with neighbours can open the plan window";
    gui::Window* caller = app.app().window(*memory->window);
    ASSERT_TRUE(caller);
    Result<void> shown = memory->services.show_plan(*caller, app.app(), true);
    ASSERT_TRUE(shown) << shown.error().text();
    // The memory window and the plan window.
    EXPECT_EQ(app.app().windows().size(), 2u);
    // Asked again, the open plan window is brought forward, not opened twice.
    ASSERT_TRUE(memory->services.show_plan(*caller, app.app(), true));
    EXPECT_EQ(app.app().windows().size(), 2u);
    // Lets the quit run its course while the app and the records are still alive.
    app.app().quit();
    app.run_until_idle();
}

// The git buttons of the windows beside it (the brain window's git card, the live diff window's OPEN GIT
// and their G key, the canvas's git card) open the git window once, and bring it forward when asked again.
TEST(WindowHost, TheGitButtonsOfOtherWindowsOpenTheGitWindowOnce)
{
    struct Case {
        DetachedWindow from;
        const char* button;
    };
    // Three windows by click and two by key, as the canvas is left out of the key pass: five runs
    // in all.
    for (const Case& c :
        { Case { DetachedWindow::Brain, "brain-hud-git" }, Case { DetachedWindow::LiveDiff, "live-diff-git" },
            Case { DetachedWindow::Canvas, "canvas-git" } }) {
        for (const bool by_key : { false, true }) {
            if (by_key && c.from == DetachedWindow::Canvas)
                continue;
            const window_host::Kind& kind = detached_window_kind(c.from);
            SCOPED_TRACE(std::string(kind.key) + (by_key ? " G" : " click"));
            AloneRun run(c.from);
            gui::test::TestApp& app = run.app;
            ASSERT_TRUE(run.started) << run.started.error().text();
            gui::test::TestWindow window(app, *run.records[size_t(c.from)]->window);
            // Turned on before the frames below, so that `find` has recorded elements to search
            // for the button.
            window.window().set_recording(true);
            window.set_exposed(true);
            window.window().resize({ 1800, 1200 });
            // 90 frames of 16 ms move the clock by 1440 ms, so the window has settled before its
            // button is looked up.
            for (int frame = 0; frame < 90; ++frame)
                app.advance(std::chrono::milliseconds(16));
            window.draw();
            ASSERT_EQ(app.app().windows().size(), 1u);
            // Used twice, for opening and for asking again. The button is looked up anew on each
            // click, so a layout that has changed in between does no harm.
            auto ask = [&] {
                if (by_key)
                    EXPECT_TRUE(window.key("g"));
                else {
                    std::optional<gui::test::ElementProbe> button = window.find(c.button);
                    if (!button)
                        window.render_image(1).save("/tmp/w77dbg.png");
                    // Leaves only the lambda, not the test; the window count asserted after the
                    // first call stops the case if nothing was opened.
                    ASSERT_TRUE(button);
                    window.click(button->center());
                }
                // Opening may be queued, so the app is run until idle before the windows are
                // counted.
                app.run_until_idle();
                window.draw();
            };
            ask();
            ASSERT_EQ(app.app().windows().size(), 2u) << "the git window opened";
            // The record shared across the process, not the one in `run.records`; this is where
            // the buttons open the git window.
            const window_host::RecordHandle git = git_view::window::shared_handle();
            ASSERT_TRUE(git->open && git->window);
            // The id in the shared record has to belong to this app, not to that of an earlier
            // case.
            EXPECT_TRUE(app.app().window(*git->window));
            ask();
            EXPECT_EQ(app.app().windows().size(), 2u) << "asked again, it is not opened twice";
            // The git window's record outlives this app: closed, the next case opens it afresh.
            window_host::close_from_main(*git, app.app());
            // Comes after the git window is closed, so the app ends with only the window under
            // test still open.
            app.app().quit();
            app.run_until_idle();
        }
    }
}

} // namespace
} // namespace app
