// The Codex context panel over task control: its rows with and without a task, the controller setup
// per server, the rejected-traffic card and the persisted diagnostics switch.
#include "codex/tests/control/control_support.hpp"
#include "codex/view/context_panel.hpp"

#include "gui/platform/clipboard.hpp"
#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

namespace {

using namespace codex;

struct PanelHolder : gui::Render<PanelHolder> {
    std::shared_ptr<control::TaskControl> control;
    gui::EntityId id = 0;

    gui::AnyElement render(gui::Window&, gui::Context<PanelHolder>&) override
    {
        return gui::div()
            .w(gui::px(300))
            .h(gui::px(1400))
            .child(view::context_panel(control, std::nullopt, [id = id](gui::App& a) { a.notify(id); }));
    }
};

struct CodexPanel {
    test::ControlRig rig;
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;

    explicit CodexPanel(bool remote = false)
        : rig(remote)
    {
        window = app.open_window({ 400, 1400 }, [&](gui::Window&, gui::App& a) {
            return a.new_entity<PanelHolder>([&](gui::Context<PanelHolder>& cx) {
                PanelHolder h;
                h.control
                    = std::shared_ptr<control::TaskControl>(rig.control.get(), [](control::TaskControl*) {});
                h.id = cx.weak_entity().entity_id();
                return h;
            });
        });
        draw();
    }
    state::CodexViewState& view() { return *rig.control->servers(); }
    void draw()
    {
        window->draw();
        app.run_until_idle();
        window->draw();
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }
    bool shows(std::string_view text) { return window->find_text(text).has_value(); }
};

TEST(CodexContextPanel, RowsFallBackWithoutATaskAndFollowTheActiveOne)
{
    CodexPanel p;
    EXPECT_TRUE(p.shows("no task selected"));
    EXPECT_TRUE(p.shows("NOT SIGNED IN"));
    EXPECT_TRUE(p.shows("codex-cli 0.149.1")) << "the verified version";
    EXPECT_EQ(p.window->find_text("server default").has_value(), true);
    EXPECT_FALSE(p.has("codex-unsupported-request-card"));

    p.rig.control_task("t1");
    auto& task = p.view().threads.at("t1");
    task.status = state::ThreadStatus::WaitingForApproval;
    task.cwd = "/srv/work";
    task.model = "gpt-test";
    p.view().account
        = platform::json::Object { { "account", platform::json::Object { { "type", "chatgpt" } } } };
    p.view().unsupported_requests = 1;
    p.view().raw_reasoning_excluded = 3;
    p.draw();
    EXPECT_TRUE(p.shows("waiting for approval"));
    EXPECT_TRUE(p.shows("/srv/work"));
    EXPECT_TRUE(p.shows("gpt-test"));
    EXPECT_TRUE(p.shows("SIGNED IN"));
    EXPECT_TRUE(p.shows("3 excluded"));
    EXPECT_TRUE(p.has("codex-unsupported-request-card"));
}

TEST(CodexContextPanel, ControllerSetupFollowsTheSelectedServer)
{
    CodexPanel p(true);
    p.view().endpoint = "ws://127.0.0.1:4500";
    p.draw();
    EXPECT_TRUE(p.shows("CONTROLLER SETUP \u00b7 EXPERIMENTAL"));
    EXPECT_TRUE(p.shows("ws://127.0.0.1:4500"));
    p.window->click(p.window->find("codex-copy-proxy-upstream")->center());
    p.draw();
    auto clip = p.app.app().read_from_clipboard();
    ASSERT_TRUE(clip && clip->find(gui::ClipboardEntry::Kind::Text));
    EXPECT_EQ(clip->find(gui::ClipboardEntry::Kind::Text)->text, "ws://127.0.0.1:4500");

    p.rig.control->select_server(server::CodexServerId::remote("team"));
    p.draw();
    EXPECT_TRUE(p.shows("REMOTE CONTROLLER \u00b7 EXPERIMENTAL"));
    EXPECT_TRUE(p.shows("wss://codex.example.test/codex"));
    EXPECT_FALSE(p.has("codex-copy-proxy-upstream"));
}

TEST(CodexContextPanel, DiagnosticsSwitchShowsTheTwentyNewestFirst)
{
    CodexPanel p;
    for (int i = 0; i < 25; ++i)
        p.view().diagnostics.push("runtime", "entry " + std::to_string(i));
    p.draw();
    EXPECT_FALSE(p.has("codex-diagnostics"));
    p.window->click(p.window->find("codex-diagnostics-toggle")->center());
    p.draw();
    EXPECT_TRUE(p.rig.control->settings().ui.diagnostics_open);
    EXPECT_EQ(p.window->find("codex-diagnostics-toggle")->text(), "HIDE DIAGNOSTICS");
    // Saving the switch without a data folder is itself the newest entry.
    EXPECT_EQ(p.window->find(gui::ElementId("codex-diagnostic", 0).text())->text(),
        "settings \u00b7 Application data directory is unavailable");
    EXPECT_EQ(
        p.window->find(gui::ElementId("codex-diagnostic", 1).text())->text(), "runtime \u00b7 entry 24");
    EXPECT_TRUE(p.has(gui::ElementId("codex-diagnostic", 19).text()));
    EXPECT_FALSE(p.has(gui::ElementId("codex-diagnostic", 20).text()));
}

} // namespace
