// The git window as the main window reaches it: its toggle, its launcher's open mark and the close of the
// main window; the git hub is a scripted one.
#include "agents/tests/live_diff/test_files.hpp"
#include "app/tests/window_harness.hpp"
#include "git_view/hub.hpp"
#include "git_view/tests/window/hub_probe.hpp"
#include "git_view/window/kind.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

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
        static constexpr DetachedWindow BUILT[] = { DetachedWindow::RuntimeLog, DetachedWindow::Git,
            DetachedWindow::Plan, DetachedWindow::Memory, DetachedWindow::Canvas };
        inputs.windows = make_window_records(services, false, BUILT);
        inputs.data_root = data.path();
        main = window_test::open_test_main_window(app, std::move(inputs), { 1280, 720 });
    }
    ~GitWiring() { window_host::close_from_main(*git_view::window::shared_handle(), app.app()); }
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

/// git in `folder`, with an identity of its own and none of the machine's configuration.
void git_in(const std::filesystem::path& folder, std::vector<std::string> arguments)
{
    platform::process::Command command {
        .program = "git", .arguments = std::move(arguments), .working_folder = folder
    };
    command.environment = { { "GIT_CONFIG_NOSYSTEM", "1" }, { "GIT_CONFIG_GLOBAL", "/dev/null" },
        { "GIT_AUTHOR_NAME", "Ada Tester" }, { "GIT_AUTHOR_EMAIL", "ada@example.com" },
        { "GIT_COMMITTER_NAME", "Ada Tester" }, { "GIT_COMMITTER_EMAIL", "ada@example.com" } };
    auto ran = platform::process::run(command, {});
    ASSERT_TRUE(ran && ran->status.success()) << (ran ? ran->standard_error : ran.error().text());
}

/// The agent asks its shell to run `command` in `cwd`, as Claude Code writes it.
std::string shell_line(const std::string& cwd, std::string_view id, std::string_view command, int second)
{
    char time[32];
    std::snprintf(time, sizeof time, "2026-01-14T10:00:%02d.000Z", second);
    return R"({"parentUuid":null,"isSidechain":false,"cwd":")" + cwd
        + R"(","sessionId":"s1","version":"2.1.17","type":"assistant","message":{"model":"claude-sonnet-4-5","id":"m)"
        + std::string(id) + R"(","type":"message","role":"assistant","content":[{"type":"tool_use","id":")"
        + std::string(id) + R"(","name":"Bash","input":{"command":")" + std::string(command)
        + R"("}}],"stop_reason":null},"uuid":"a)" + std::string(id) + R"(","timestamp":")" + time + "\"}\n";
}

// No scripted hub here: the git hub of the UI thread follows the session the main window follows, and
// the main window keeps pumping it while no git view is open, so its queue of session events does not
// pile up and the agent's git commands are known when the window opens again.
TEST(MainWindowGit, TheFollowedSessionsRepositoryAndTheAgentsGitCommands)
{
    live_diff::test::ScopedHome home;
    platform::TempFolder work;
    const std::filesystem::path repo = work.path() / "app";
    std::filesystem::create_directories(repo);
    git_in(repo, { "init", "-q", "-b", "main" });
    git_in(repo, { "commit", "-q", "--allow-empty", "-m", "First" });
    const std::filesystem::path transcript = home.projects() / "-work-app" / "s1.jsonl";
    live_diff::test::append(transcript, shell_line(repo.string(), "t1", "git status", 1));

    platform::TempFolder data;
    gui::test::TestApp app;
    auto log = runtime_log::RuntimeLogStore::create();
    DesktopInputs inputs;
    inputs.runtime_log = log;
    inputs.render_telemetry = std::make_shared<render::RenderTelemetryStore>();
    WindowServices services { log, data.path() };
    static constexpr DetachedWindow BUILT[]
        = { DetachedWindow::Git, DetachedWindow::Plan, DetachedWindow::Memory, DetachedWindow::Canvas };
    inputs.windows = make_window_records(services, false, BUILT);
    inputs.data_root = data.path();
    inputs.follow_agents = true;
    auto main = window_test::open_test_main_window(app, std::move(inputs), { 1280, 720 });
    ASSERT_TRUE(main);
    auto until = [&](auto done) {
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             std::chrono::steady_clock::now() < deadline;) {
            app.advance(std::chrono::milliseconds(50));
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };

    main->window.click(main->window.find("open-git")->center());
    git_view::window::RuntimeHandle runtime = git_view::window::shared_handle();
    ASSERT_TRUE(runtime->open && runtime->window);
    gui::test::TestWindow shown(app, *runtime->window);
    shown.window().set_recording(true);
    shown.set_exposed(true);
    auto text_of = [&](std::string_view id) {
        shown.draw();
        auto probe = shown.find(id);
        return probe ? probe->text() : std::string();
    };
    ASSERT_TRUE(until([&] { return text_of("git-status-line").starts_with("1 COMMITS | 1 BRANCHES"); }))
        << text_of("git-status-line");
    EXPECT_NE(text_of("git-commit-0").find("First"), std::string::npos);
    // The repository's own commit is newer than the session's line, so the agent's command comes second.
    EXPECT_NE(text_of("git-activity-entry-1").find("… git status"), std::string::npos)
        << text_of("git-activity-entry-1");

    EXPECT_TRUE(shown.key("escape"));
    app.run_until_idle();
    ASSERT_FALSE(runtime->open);
    live_diff::test::append(transcript, shell_line(repo.string(), "t2", "git log --oneline", 2));
    EXPECT_TRUE(until([] { return git_view::hub::shared().activity().commands().size() == 2; }))
        << "the main window pumps the git hub with no git window open";
}

} // namespace
} // namespace app
