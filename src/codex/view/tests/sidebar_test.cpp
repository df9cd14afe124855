// The Codex task sidebar over task control on fake runtimes: its blocks per runtime state, the capacity
// rule, the two task lists and their buttons, and the stored-page request's retry.
#include "codex/tests/control/control_support.hpp"
#include "codex/view/sidebar.hpp"

#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

namespace {

using namespace codex;

struct SidebarHolder : gui::Render<SidebarHolder> {
    std::shared_ptr<control::TaskControl> control;
    std::shared_ptr<view::SidebarHost> host = std::make_shared<view::SidebarHost>();
    gui::EntityId id = 0;

    gui::AnyElement render(gui::Window&, gui::Context<SidebarHolder>&) override
    {
        return gui::div().w(gui::px(260)).h(gui::px(1600)).child(view::task_sidebar(control, host, id));
    }
};

struct CodexSidebar {
    test::ControlRig rig;
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    std::vector<control::TaskControl::WorkspaceChoice::Kind> prompts;

    explicit CodexSidebar(bool remote = false)
        : rig(remote)
    {
        window = app.open_window({ 600, 1600 }, [&](gui::Window&, gui::App& a) {
            return a.new_entity<SidebarHolder>([&](gui::Context<SidebarHolder>& cx) {
                SidebarHolder h;
                h.control
                    = std::shared_ptr<control::TaskControl>(rig.control.get(), [](control::TaskControl*) {});
                h.host->workspace_prompt = [this](control::TaskControl::WorkspaceChoice c, gui::App&) {
                    prompts.push_back(c.kind);
                };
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
    gui::test::ElementProbe get(std::string_view id)
    {
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? *probe : gui::test::ElementProbe({});
    }
    void click(std::string_view id)
    {
        window->click(get(id).center());
        draw();
    }
};

TEST(CodexSidebar, RuntimeStateDecidesCommandsAndRecovery)
{
    CodexSidebar s;
    EXPECT_TRUE(s.has("codex-server-local"));
    EXPECT_FALSE(s.has("codex-server-remote"));
    EXPECT_FALSE(s.has("codex-restart"));
    s.click("codex-new-task-sidebar");
    EXPECT_EQ(s.prompts.size(), 1u) << "NEW TASK asks the window for a workspace";

    s.view().runtime_state = state::RuntimeState::StartingAppServer;
    s.draw();
    s.rig.local->sent.clear();
    s.click("codex-refresh");
    s.click("codex-new-task-sidebar");
    EXPECT_TRUE(s.rig.local->sent.empty());
    EXPECT_EQ(s.prompts.size(), 1u);
    EXPECT_FALSE(s.has("codex-select-executable"));

    s.view().runtime_state = state::RuntimeState::Failed;
    s.draw();
    EXPECT_TRUE(s.has("codex-select-executable"));
    s.click("codex-restart");
    EXPECT_EQ(test::command_names(s.rig.local->sent), std::vector<std::string> { "Restart" });
}

TEST(CodexSidebar, RemoteTabSwitchesTheServer)
{
    CodexSidebar s(true);
    EXPECT_EQ(s.get("codex-server-remote").text(), "TEAM");
    s.click("codex-server-remote");
    EXPECT_FALSE(s.rig.control->servers().selected.is_local());
    s.click("codex-server-local");
    EXPECT_TRUE(s.rig.control->servers().selected.is_local());
}

TEST(CodexSidebar, ListsKeepEachTaskOnceAndTheCapacityRuleDisablesNewWork)
{
    CodexSidebar s;
    s.rig.control_task("a");
    s.rig.control_task("b");
    s.view().threads.at("b").status = state::ThreadStatus::WaitingForInput;
    s.view().threads.at("a").pending_requests.emplace(protocol::RequestId::integer(1),
        protocol::CodexApprovalRequest { protocol::CodexApprovalRequest::Command {
            .id = protocol::RequestId::integer(1), .thread_id = "a" } });
    const std::string unknown = "0123456789abcdef0123456789abcdef0123";
    s.view().stored_task_ids = { "a", unknown };
    s.draw();
    EXPECT_TRUE(s.window->find_text("ATTACHED 2/8"));
    EXPECT_FALSE(s.has("codex-stored-task-a")) << "an attached task is listed once";
    EXPECT_TRUE(s.window->find_text("Task 0123456789ab\u2026"));
    EXPECT_EQ(s.get("codex-stored-activity-" + unknown).text(), "ACTIVITY \u00b7 NOT LOADED");
    EXPECT_EQ(s.get("codex-inactive-approval-banner").text(),
        "1 approval request(s) are waiting in another attached task.");
    EXPECT_TRUE(s.window->find_text("Workspace pending"));
    EXPECT_FALSE(s.has("codex-detach-task-a")) << "only the active task has a detach block";
    EXPECT_EQ(s.get("codex-detach-task-b").text(), "INTERRUPT + DETACH");
    s.click("codex-detach-task-b");
    EXPECT_EQ(s.get("codex-detach-task-b").text(), "CONFIRM DETACH");
    EXPECT_EQ(s.get("codex-detach-warning-b").text(), "Confirm to interrupt the active turn, then detach.");

    s.click("codex-task-a");
    EXPECT_EQ(s.view().active_thread_id, "a");

    for (std::string id : { "c", "d", "e", "f", "g", "h" })
        s.rig.control_task(id);
    s.draw();
    s.rig.local->sent.clear();
    s.click("codex-fork-" + unknown);
    s.click("codex-takeover-" + unknown);
    EXPECT_TRUE(s.rig.local->sent.empty()) << "eight attached tasks leave no room";
    s.click("codex-mirror-task-" + unknown);
    EXPECT_EQ(test::command_names(s.rig.local->sent), std::vector<std::string> { "StartMirror" });
    EXPECT_TRUE(s.has("codex-stop-mirror"));
}

TEST(CodexSidebar, StoredPageRequestLoadsOnceAndOffersRetryWhenNotQueued)
{
    CodexSidebar s;
    s.view().stored_tasks_has_more = true;
    s.draw();
    s.click("codex-load-more-tasks");
    EXPECT_EQ(test::command_names(s.rig.local->sent), std::vector<std::string> { "LoadMoreTasks" });
    EXPECT_EQ(s.get("codex-load-more-tasks").text(), "LOADING TASKS\u2026");
    s.click("codex-load-more-tasks");
    EXPECT_EQ(s.rig.local->sent.size(), 1u);

    s.view().stored_tasks_loading = false;
    s.rig.local->full = true;
    s.draw();
    s.click("codex-load-more-tasks");
    EXPECT_EQ(
        s.get("codex-task-page-status").text(), "The next task page was not queued; retry is available");
    EXPECT_EQ(s.get("codex-load-more-tasks").text(), "LOAD MORE TASKS");
}

} // namespace
