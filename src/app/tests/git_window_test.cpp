// The git window as the main window reaches it: its toggle, its launcher's open mark and the close of the
// main window; the git hub is a scripted one.
#include "app/tests/window_harness.hpp"
#include "git_view/tests/window/hub_probe.hpp"
#include "git_view/window/lifecycle.hpp"
#include "platform/temp_folder.hpp"

#include <chrono>
#include <filesystem>

namespace app {
namespace {

struct GitWiring {
    git_view::testing::InstalledHub hub;
    platform::TempFolder data;
    gui::test::TestApp app;
    std::shared_ptr<runtime_log::RuntimeLogStore> log = runtime_log::RuntimeLogStore::create();
    std::optional<window_test::OpenedWindow> main;

    GitWiring()
    {
        DesktopInputs inputs;
        inputs.runtime_log = log;
        inputs.render_telemetry = std::make_shared<render::RenderTelemetryStore>();
        WindowServices services { log, data.path() };
        inputs.runtime_log_window = make_window_record(DetachedWindow::RuntimeLog, services);
        inputs.git_window = make_window_record(DetachedWindow::Git, services);
        inputs.data_root = data.path();
        main = window_test::open_test_main_window(app, std::move(inputs), { 1280, 720 });
    }
    ~GitWiring() { git_view::window::close_from_main(*git_view::window::shared_handle(), app.app()); }
    void key(std::string_view keystroke)
    {
        main->window.key(keystroke);
        main->window.draw();
    }
    size_t lines(std::string_view text)
    {
        size_t count = 0;
        for (const auto& entry : log->snapshot())
            count += entry.message == text;
        return count;
    }
};

TEST(MainWindowGit, LauncherAndKeyOpenThenFocusAndTheMainWindowClosesIt)
{
    GitWiring w;
    ASSERT_TRUE(w.main);
    git_view::window::RuntimeHandle runtime = git_view::window::shared_handle();
    EXPECT_FALSE(runtime->open);

    auto launcher = w.main->window.find("open-git");
    ASSERT_TRUE(launcher);
    w.main->window.click(launcher->center());
    EXPECT_EQ(w.lines("git window opened"), 1u);
    ASSERT_TRUE(runtime->open);
    std::vector<gui::WindowId> windows = w.app.app().windows();
    ASSERT_EQ(windows.size(), 2u);
    gui::Window* git = w.app.app().window(windows[1]);
    EXPECT_EQ(git->options().title, "ORVILAN Git");
    EXPECT_EQ(git->bounds(), (gui::Bounds { { 320, 180 }, { 1280, 720 } }))
        << "centred on the main window's display";
    EXPECT_TRUE(git->is_window_active());
    w.app.advance(std::chrono::milliseconds(20)); // the window's first tick pumps the hub
    EXPECT_EQ(w.hub.sent(), std::vector<std::string> { "follow" }) << "the window's lease wakes the hub";

    w.key("ctrl-shift-g");
    EXPECT_EQ(w.lines("git window focused"), 1u);
    EXPECT_EQ(w.app.app().windows().size(), 2u) << "no second window";

    // It closes itself (Escape); the launcher hears of it, and the key opens it again.
    gui::test::TestWindow shown(w.app, windows[1]);
    shown.draw();
    w.main->window.draw();
    EXPECT_TRUE(shown.key("escape"));
    w.app.run_until_idle();
    EXPECT_EQ(w.app.app().windows().size(), 1u);
    EXPECT_FALSE(runtime->open);
    EXPECT_TRUE(w.main->window.window().is_dirty()) << "the open mark goes";
    w.key("ctrl-shift-g");
    EXPECT_EQ(w.lines("git window opened"), 2u);
    EXPECT_TRUE(runtime->open);

    bool closes = w.main->view.update(w.app.app(), [&](DesktopApp& self, gui::Context<DesktopApp>& cx) {
        return self.should_close(w.main->window.window(), cx);
    });
    EXPECT_TRUE(closes);
    EXPECT_FALSE(runtime->open);
    EXPECT_TRUE(std::filesystem::exists(w.data.path() / "git-window.json"));
}

} // namespace
} // namespace app
