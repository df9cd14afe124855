// The Codex task sidebar over task control on fake runtimes: its blocks per runtime state, the capacity
// rule, the two task lists and their buttons, the stored-page request's retry, the stored-task search
// strip and the REMOTE CWD field, and the prompts behind NEW TASK and SELECT CODEX. Pointer presses and
// keys go to a real (offscreen) Qt window.
#include "codex/tests/control/control_support.hpp"
#include "codex/view/sidebar.hpp"

#include "gui/kit/root.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace codex;

// Renders the sidebar in an offscreen window over a ControlRig, whose fake runtimes collect
// commands in a sent list. SidebarHolder is the entity that draws the view, and CodexSidebar owns
// the rig, the app and the window and turns clicks, keys and wheel turns into Qt events. A test
// writes state through view(), draws, presses an element found by id, then reads texts, fields or
// recorded commands. Replies are played by the test itself, which resets a loading flag or fills
// in results before it draws again. Commands add up over a test, so expectations compare the whole
// list or clear it first.
struct SidebarHolder : gui::Render<SidebarHolder> {
    std::shared_ptr<control::TaskControl> control;
    // Shared with the view on each render, so the input fields and the workspace prompt hook kept
    // in it outlast a single draw.
    std::shared_ptr<view::SidebarHost> host = std::make_shared<view::SidebarHost>();
    // The entity's own id, which is filled in while the holder is being created; render hands it
    // to the fields and the sidebar, so it has to be set before the first draw.
    gui::EntityId id = 0;
    // The constructor of CodexSidebar gives the window and this box the same height. A smaller
    // value makes the lists overflow, which the scroll test needs.
    float height = 1600;

    gui::AnyElement render(gui::Window& window, gui::Context<SidebarHolder>& cx) override
    {
        // Creating the fields takes a window and a context, which are at hand here. The check
        // keeps it to the first render; new fields on each draw would lose the scroll offsets they
        // hold.
        if (!host->fields)
            host->fields = view::make_sidebar_fields(control, id, window, cx);
        return gui::div()
            .w(gui::px(260))
            .h(gui::px(height))
            .child(view::task_sidebar(control, host, id, window, cx));
    }
};

// The member order matters: members are destroyed in reverse, so the holder, window and app go
// before the rig. The holder keeps a non-owning pointer to the rig's control and would be left
// dangling the other way round.
struct CodexSidebar {
    test::ControlRig rig;
    // Real Qt windows are requested because the input helpers send their events to the native
    // window.
    gui::test::TestApp app { gui::test::TestOptions { .qt_windows = true } };
    std::optional<gui::test::TestWindow> window;
    std::optional<gui::Entity<SidebarHolder>> holder;
    std::vector<control::TaskControl::WorkspaceChoice::Kind> prompts;

    // With record_prompts set, NEW TASK only notes the kind of choice in prompts, and no prompt
    // has to be answered. Left off, the sidebar's own prompt runs, as the workspace tests need.
    explicit CodexSidebar(bool remote = false, settings::CodexClientSettings base = {}, float height = 1600,
        bool record_prompts = false)
        : rig(remote, std::move(base))
    {
        window = app.open_window({ 600, height }, [&](gui::Window& w, gui::App& a) {
            holder = a.new_entity<SidebarHolder>([&](gui::Context<SidebarHolder>& cx) {
                SidebarHolder h;
                // The rig keeps ownership of the control. The empty deleter lets the view have the
                // shared_ptr it asks for without deleting the object a second time.
                h.control
                    = std::shared_ptr<control::TaskControl>(rig.control.get(), [](control::TaskControl*) {});
                // The callback captures this, so a CodexSidebar must stay where it was built and
                // not be copied or moved.
                if (record_prompts)
                    h.host->workspace_prompt = [this](control::TaskControl::WorkspaceChoice c, gui::Window&,
                                                   gui::App&) { prompts.push_back(c.kind); };
                h.id = cx.weak_entity().entity_id();
                h.height = height;
                return h;
            });
            return gui::kit::Root::wrap(*holder, w, a);
        });
        // Draws once up front, so a test may look things up or click right after construction and
        // fields() finds its object already made.
        draw();
    }
    state::CodexViewState& view() { return *rig.control->servers(); }
    const view::SidebarFields& fields() { return holder->read(app.app()).host->fields->read(app.app()); }
    // The first draw can start deferred work, run_until_idle lets it finish, and the second draw
    // shows its result. Call this after writing to state directly.
    void draw()
    {
        window->draw();
        app.run_until_idle();
        window->draw();
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }
    // A missing element counts as a failure but does not end the test: an empty probe is returned
    // so that the checks after it still run. Use has() where absence is a valid outcome.
    gui::test::ElementProbe get(std::string_view id)
    {
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? *probe : gui::test::ElementProbe({});
    }
    // A press and release of the left button, as Qt delivers them.
    void press_at(gui::Point at)
    {
        QPointF point(at.x, at.y);
        for (QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
            // On release the left button is the one that changed but is no longer held, so the set
            // of held buttons is empty, as Qt reports it.
            QMouseEvent event(type, point, point, point, Qt::LeftButton,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            // sendEvent delivers at once; processEvents afterwards runs whatever the handler
            // posted, and the draw makes the outcome visible to the next lookup.
            QCoreApplication::sendEvent(window->native_window(), &event);
        }
        QCoreApplication::processEvents();
        draw();
    }
    // Presses the element's centre whether or not it is enabled, which is how the tests show that
    // a disabled button does nothing.
    void click(std::string_view id) { press_at(get(id).center()); }
    // The text is what a typed character inserts; keys such as Backspace or the arrows are sent
    // without any.
    void key(int qt_key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QString text = {})
    {
        QKeyEvent down(QEvent::KeyPress, qt_key, modifiers, text);
        QCoreApplication::sendEvent(window->native_window(), &down);
        QKeyEvent up(QEvent::KeyRelease, qt_key, modifiers, text);
        QCoreApplication::sendEvent(window->native_window(), &up);
        QCoreApplication::processEvents();
        draw();
    }
    void type(std::string_view text)
    {
        // Works byte by byte, so it suits ASCII only. Qt's codes for letters are those of the
        // capitals: 'a' is sent as key 65 with the text "a".
        for (char ch : text)
            key(ch == ' ' ? int(Qt::Key_Space) : int(QChar(ch).toUpper().unicode()), Qt::NoModifier,
                QString(QChar(ch)));
    }
    // A negative dy moves towards the end of the list, so the offset grows. A dy of -360 is sent
    // as a pixel delta of -360 and an angle delta of -45.
    void wheel(std::string_view id, float dy)
    {
        gui::Point at = get(id).center();
        QPointF point(at.x, at.y);
        QWheelEvent event(point, point, QPoint(0, int(dy)), QPoint(0, int(dy / 8)), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window->native_window(), &event);
        QCoreApplication::processEvents();
        draw();
    }
    // Covers the local runtime alone; a test on the remote tab reads rig.remote->sent instead.
    std::vector<std::string> sent() { return test::command_names(rig.local->sent); }
};

// Name is optional because a missing name and a blank one are separate cases for the title shown
// on a hit.
protocol::ThreadSearchResult hit(std::string id, std::optional<std::string> name, std::string preview,
    std::string snippet, std::string cwd = {})
{
    protocol::ThreadSearchResult result;
    result.thread.id = std::move(id);
    result.thread.name = std::move(name);
    result.thread.preview = std::move(preview);
    result.thread.cwd = std::move(cwd);
    result.snippet = std::move(snippet);
    return result;
}

// Takes one sidebar through three situations: as built, starting and failed. The counts of prompts
// and commands show whether a press got through, since a button that refuses work can still be on
// screen.
TEST(CodexSidebar, RuntimeStateDecidesCommandsAndRecovery)
{
    CodexSidebar s(false, {}, 1600, true);
    EXPECT_TRUE(s.has("codex-server-local"));
    EXPECT_FALSE(s.has("codex-server-remote"));
    EXPECT_FALSE(s.has("codex-restart"));
    EXPECT_FALSE(s.has("codex-remote-cwd-field"));
    s.click("codex-new-task-sidebar");
    EXPECT_EQ(s.prompts.size(), 1u) << "NEW TASK asks the window for a workspace";

    s.view().runtime_state = state::RuntimeState::StartingAppServer;
    s.draw();
    // Drops what was sent so far, so the empty list below speaks for the two presses alone.
    s.rig.local->sent.clear();
    s.click("codex-refresh");
    s.click("codex-new-task-sidebar");
    EXPECT_TRUE(s.rig.local->sent.empty());
    EXPECT_EQ(s.prompts.size(), 1u);
    EXPECT_FALSE(s.has("codex-select-executable"));

    s.view().runtime_state = state::RuntimeState::Failed;
    s.draw();
    EXPECT_EQ(s.get("codex-select-executable").text(), "SELECT CODEX");
    s.click("codex-restart");
    // The full list is compared, so this also shows that nothing besides the restart went out.
    EXPECT_EQ(s.sent(), std::vector<std::string> { "Restart" });
}

// Goes there and back, which shows that the local tab still answers while the remote server is
// selected.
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
    // Task b is controlled second and is the active one afterwards, so the detach block belongs to
    // b, and the approval placed on a counts as waiting in another task.
    s.rig.control_task("a");
    s.rig.control_task("b");
    // The task has a turn in progress that waits for input, so its button reads "INTERRUPT +
    // DETACH" and the warning speaks of interrupting the turn.
    s.view().threads.at("b").status = state::ThreadStatus::WaitingForInput;
    s.view().threads.at("a").pending_requests.emplace(protocol::RequestId::integer(1),
        protocol::CodexApprovalRequest { protocol::CodexApprovalRequest::Command {
            .id = protocol::RequestId::integer(1), .thread_id = "a" } });
    // Has no title, so the list makes one from the id: the first 12 of its 36 characters and an
    // ellipsis.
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
    // Detaching takes two presses. This first one changes the button and brings up the warning,
    // and the task stays attached.
    s.click("codex-detach-task-b");
    EXPECT_EQ(s.get("codex-detach-task-b").text(), "CONFIRM DETACH");
    EXPECT_EQ(s.get("codex-detach-warning-b").text(), "Confirm to interrupt the active turn, then detach.");

    s.click("codex-task-a");
    EXPECT_EQ(s.view().active_thread_id, "a");

    // Six more tasks on top of a and b fill all eight places.
    for (std::string id : { "c", "d", "e", "f", "g", "h" })
        s.rig.control_task(id);
    s.draw();
    s.rig.local->sent.clear();
    s.click("codex-fork-" + unknown);
    s.click("codex-takeover-" + unknown);
    EXPECT_TRUE(s.rig.local->sent.empty()) << "eight attached tasks leave no room";
    // Mirroring takes up no attached place, so it still works for the same stored task whose fork
    // and takeover were just refused.
    s.click("codex-mirror-task-" + unknown);
    EXPECT_EQ(s.sent(), std::vector<std::string> { "StartMirror" });
    EXPECT_TRUE(s.has("codex-stop-mirror"));
}

TEST(CodexSidebar, StoredPageRequestLoadsOnceAndOffersRetryWhenNotQueued)
{
    CodexSidebar s;
    s.view().stored_tasks_has_more = true;
    s.draw();
    s.click("codex-load-more-tasks");
    EXPECT_EQ(s.sent(), std::vector<std::string> { "LoadMoreTasks" });
    EXPECT_EQ(s.get("codex-load-more-tasks").text(), "LOADING TASKS\u2026");
    // The page is still loading, so a second press must not ask for it again.
    s.click("codex-load-more-tasks");
    EXPECT_EQ(s.rig.local->sent.size(), 1u);

    // Ends the first request by hand, then has the runtime refuse the next one.
    s.view().stored_tasks_loading = false;
    s.rig.local->full = true;
    s.draw();
    s.click("codex-load-more-tasks");
    EXPECT_EQ(
        s.get("codex-task-page-status").text(), "The next task page was not queued; retry is available");
    // After the refusal the button is back to its normal text instead of staying at "LOADING
    // TASKS…", so the retry can be pressed.
    EXPECT_EQ(s.get("codex-load-more-tasks").text(), "LOAD MORE TASKS");
}

// Typing, submitting by button and by Enter, paging only while the field still says what was searched,
// and clearing back to the stored list.
TEST(CodexSidebar, SearchStripTypesSubmitsPagesAndClears)
{
    CodexSidebar s;
    s.view().stored_task_ids = { "stored-1" };
    s.draw();
    ASSERT_TRUE(s.has("codex-task-search-strip"));
    EXPECT_EQ(s.get("codex-task-search-strip").label(), "Search persisted Codex tasks on the App Server");
    EXPECT_EQ(s.get("codex-task-search-input").label(), "Search stored Codex tasks");

    // Only spaces: nothing to search and nothing to clear.
    s.click("codex-task-search-input");
    s.type("  ");
    s.click("codex-task-search-submit");
    s.click("codex-task-search-clear");
    EXPECT_TRUE(s.rig.local->sent.empty());
    EXPECT_EQ(s.rig.control->fields().task_search, "  ") << "clear does nothing while disabled";

    s.click("codex-task-search-input");
    s.type("alpha");
    // The two spaces typed earlier are still in the field. They stay in the text but not in the
    // query, which goes out as "alpha".
    EXPECT_EQ(s.rig.control->fields().task_search, "  alpha");
    s.click("codex-task-search-submit");
    ASSERT_EQ(s.sent(), std::vector<std::string> { "SearchTasks" });
    EXPECT_EQ(std::get<runtime::CodexRuntimeCommand::SearchTasks>(s.rig.local->sent[0].value).query, "alpha");
    EXPECT_EQ(s.get("codex-task-search-submit").text(), "SEARCHING\u2026");
    s.click("codex-task-search-submit");
    EXPECT_EQ(s.rig.local->sent.size(), 1u) << "one search in flight at a time";

    // The first page: hits replace the stored list, a blank name gives way to the preview.
    state::CodexTaskSearchState& search = s.view().task_search;
    search.loading = false;
    search.has_more = true;
    // The first hit has a blank name, so its trimmed preview becomes the title. The second has
    // neither name nor preview and gets "Untitled Codex task"; its blank snippet produces no
    // snippet line at all.
    search.results = { hit("found-1", "  ", "  Fix the parser  ", "the parser", "/work/p"),
        hit("found-2", std::nullopt, " ", "   ") };
    s.draw();
    EXPECT_FALSE(s.has("codex-stored-task-stored-1"));
    EXPECT_TRUE(s.window->find_text("Fix the parser"));
    EXPECT_TRUE(s.window->find_text("Untitled Codex task"));
    EXPECT_EQ(s.get("codex-task-search-result-snippet-found-1").text(), "the parser");
    EXPECT_FALSE(s.has("codex-task-search-result-snippet-found-2"));

    // Editing the field holds paging back until the search is run again; typing it back allows it.
    s.click("codex-task-search-input");
    // The field now reads "  alphax" while the results are for "alpha", so the next page would
    // belong to a different search than the one on screen.
    s.type("x");
    s.click("codex-task-search-more");
    EXPECT_EQ(s.rig.local->sent.size(), 1u);
    s.click("codex-task-search-input");
    // Back at "  alpha", which trims to the query that was searched, so the same button sends the
    // page request.
    s.key(Qt::Key_Backspace);
    s.click("codex-task-search-more");
    EXPECT_EQ(s.sent(), (std::vector<std::string> { "SearchTasks", "LoadMoreTaskSearch" }));

    // Enter submits a new search.
    search.loading = false;
    // The press leaves the caret behind the existing text, so the 2 is added at the end and the
    // query becomes "alpha2".
    s.click("codex-task-search-input");
    s.type("2");
    s.key(Qt::Key_Return, Qt::NoModifier, "\r");
    ASSERT_EQ(s.rig.local->sent.size(), 3u);
    EXPECT_EQ(
        std::get<runtime::CodexRuntimeCommand::SearchTasks>(s.rig.local->sent[2].value).query, "alpha2");

    s.click("codex-task-search-clear");
    // Clearing resets both halves, the typed text and the query behind the results; with the query
    // empty the stored list is shown again.
    EXPECT_EQ(s.rig.control->fields().task_search, "");
    EXPECT_TRUE(s.view().task_search.query.empty());
    EXPECT_TRUE(s.has("codex-stored-task-stored-1"));
    EXPECT_EQ(s.rig.local->sent.size(), 3u) << "clearing sends nothing";
}

// What the strip says under a finished search: the empty line, the status, or an error alone.
TEST(CodexSidebar, SearchStatusAndEmptyLines)
{
    // The notice is what the status line repeats word for word, and empty_line says whether the
    // "no matches" sentence stands beside it. A title-only notice allows both, while an error
    // replaces the sentence, since a search that failed says nothing about matches.
    struct Case {
        const char* name;
        std::optional<std::string> notice;
        bool empty_line;
    };
    const std::string title_only = "TITLE MATCHES ONLY \u00b7 App Server full-text search is unavailable.";
    const Case cases[] = {
        { "no hits", std::nullopt, true },
        { "title matches only", title_only, true },
        { "an error", std::string("Task search was not queued; retry is available"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodexSidebar s;
        // A query with no results and no loading flag set by the test is what a finished search
        // without hits looks like.
        s.view().task_search.query = "alpha";
        s.view().task_search.notice = c.notice;
        s.draw();
        EXPECT_EQ(s.has("codex-task-search-empty"), c.empty_line);
        if (c.empty_line) {
            EXPECT_EQ(s.get("codex-task-search-empty").text(), "No stored tasks matched this query.");
        }
        EXPECT_EQ(s.has("codex-task-search-status"), c.notice.has_value());
        if (c.notice) {
            EXPECT_EQ(s.get("codex-task-search-status").text(), *c.notice);
        }
    }
}

// The stored list and the hits scroll apart: a search starts at its top and clearing it returns the
// reader to where the stored list was.
TEST(CodexSidebar, StoredListAndHitsKeepTheirOwnScroll)
{
    // A window of 700 is too short for 40 rows, so both lists have something to scroll.
    CodexSidebar s(false, {}, 700);
    // Hits are put in beside the stored tasks before any search has run. With no query the stored
    // list is still the one shown, and the first wheel turn moves its offset.
    for (int i = 0; i < 40; ++i) {
        s.view().stored_task_ids.push_back("stored-" + std::to_string(i));
        s.view().task_search.results.push_back(hit("hit-" + std::to_string(i), "Hit", "", ""));
    }
    s.draw();
    s.wheel("codex-stored-task-list", -360);
    // Kept as a plain number, so later changes to the live offset can be compared with it.
    const float stored_offset = s.fields().task_list_scroll.offset().y;
    ASSERT_GT(stored_offset, 0) << "the stored list scrolled";

    s.click("codex-task-search-input");
    s.type("hit");
    s.click("codex-task-search-submit");
    // Plays the search's reply with 40 new hits, enough to overflow as well.
    s.view().task_search.loading = false;
    for (int i = 0; i < 40; ++i)
        s.view().task_search.results.push_back(hit("hit-" + std::to_string(i), "Hit", "", ""));
    s.draw();
    EXPECT_EQ(s.fields().task_search_scroll.offset().y, 0);
    // The element id is the same for stored tasks and hits, but each has its own offset: this turn
    // moves that of the hits, and the stored one must keep its value.
    s.wheel("codex-stored-task-list", -120);
    EXPECT_GT(s.fields().task_search_scroll.offset().y, 0);
    EXPECT_EQ(s.fields().task_list_scroll.offset().y, stored_offset);

    s.click("codex-task-search-clear");
    EXPECT_EQ(s.fields().task_list_scroll.offset().y, stored_offset);
    EXPECT_TRUE(s.has("codex-stored-task-stored-5"));
    EXPECT_FALSE(s.has("codex-stored-task-hit-5"));
}

TEST(CodexSidebar, RemoteCwdFieldFeedsARemoteTaskOnlyOnTheRemoteTab)
{
    CodexSidebar s(true);
    EXPECT_FALSE(s.has("codex-remote-cwd-field"));
    s.click("codex-server-remote");
    ASSERT_TRUE(s.has("codex-remote-cwd-field"));
    EXPECT_TRUE(s.window->find_text("REMOTE CWD"));
    EXPECT_EQ(s.get("codex-remote-cwd-input").label(), "Absolute working directory on remote server");
    EXPECT_TRUE(s.window->find_text("Absolute path on the remote host. Remote control is text-only; "
                                    "controller-local files and attachments are disabled."));
    // Leaves the remote tab and returns, which shows that the field follows the selected server
    // instead of staying once it has been created.
    s.click("codex-server-local");
    EXPECT_FALSE(s.has("codex-remote-cwd-field"));
    s.click("codex-server-remote");
    ASSERT_TRUE(s.has("codex-remote-cwd-field"));
    s.view().runtime_state = state::RuntimeState::Ready;
    s.draw();

    // Outside a room the start is refused; the field keeps its text.
    s.click("codex-remote-cwd-input");
    // Clears whatever the field starts with, so that the exact comparison after typing holds.
    for (int i = 0; i < 12; ++i)
        s.key(Qt::Key_Backspace);
    s.type(" relative ");
    EXPECT_EQ(s.rig.control->fields().remote_cwd, " relative ");
    s.click("codex-new-task-sidebar");
    EXPECT_EQ(s.rig.host.popups, 1);

    // Joining a room removes the first obstacle, so the same press now gets as far as the path
    // check. That refusal goes to the diagnostics, and the popup count stays at 1.
    s.rig.join_room();
    s.click("codex-new-task-sidebar");
    EXPECT_EQ(s.rig.host.popups, 1) << "in a room, no popup";
    ASSERT_FALSE(s.view().diagnostics.entries().empty());
    EXPECT_EQ(s.view().diagnostics.entries().back().text,
        "remote working directory must be an absolute path on the server");

    s.click("codex-remote-cwd-input");
    // Ten presses for the ten characters of " relative ", spaces included.
    for (int i = 0; i < 10; ++i)
        s.key(Qt::Key_Backspace);
    s.type(" /srv/b ");
    s.click("codex-new-task-sidebar");
    // Looks at the last command only, since the remote runtime may have been sent others before
    // it.
    ASSERT_EQ(test::command_names(s.rig.remote->sent).back(), "StartThread");
    EXPECT_EQ(
        std::get<runtime::CodexRuntimeCommand::StartThread>(s.rig.remote->sent.back().value).cwd, "/srv/b");
    EXPECT_EQ(s.rig.control->fields().remote_cwd, " /srv/b ") << "the field keeps what was typed";
}

// NEW TASK with a remembered folder asks first; every way of answering, by pointer and by key.
TEST(CodexSidebar, LastWorkspacePromptAnswersByPointerAndKeys)
{
    // Both folders exist on disk. The remembered one has to, because a last workspace that is gone
    // skips the prompt, as the next test shows.
    platform::TempFolder last;
    platform::TempFolder other;
    // Started names the folder the task should run in, or is empty when the answer cancels. Picker
    // says whether the system's folder dialog should have opened on the way.
    struct Case {
        const char* name;
        std::function<void(CodexSidebar&)> answer;
        std::optional<std::string> started; // "last", "other" or none
        bool picker;
    };
    // The key cases rest on the first answer having the focus when the prompt opens: Enter takes
    // it, Right moves to the second, and Shift+Tab wraps round to the last, which is CANCEL.
    const Case cases[] = {
        { "USE LAST WORKSPACE clicked", [](CodexSidebar& s) { s.click("prompt-answer-0"); }, "last", false },
        { "Enter", [](CodexSidebar& s) { s.key(Qt::Key_Return, Qt::NoModifier, "\r"); }, "last", false },
        { "CHOOSE ANOTHER clicked", [](CodexSidebar& s) { s.click("prompt-answer-1"); }, "other", true },
        { "Right then Space",
            [](CodexSidebar& s) {
                s.key(Qt::Key_Right);
                s.key(Qt::Key_Space, Qt::NoModifier, " ");
            },
            "other", true },
        { "CANCEL clicked", [](CodexSidebar& s) { s.click("prompt-answer-2"); }, std::nullopt, false },
        { "Shift+Tab then Enter",
            [](CodexSidebar& s) {
                s.key(Qt::Key_Backtab, Qt::ShiftModifier);
                s.key(Qt::Key_Return, Qt::NoModifier, "\r");
            },
            std::nullopt, false },
        { "Escape", [](CodexSidebar& s) { s.key(Qt::Key_Escape, Qt::NoModifier, "\x1b"); }, std::nullopt,
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings::CodexClientSettings base;
        base.local.last_workspace_path = last.path().string();
        CodexSidebar s(false, base);
        // Queued in every case, though only CHOOSE ANOTHER uses it. The count of path prompts
        // below shows that the other answers open no dialog.
        s.app.dialogs().answer_next_paths({ other.path() });
        s.click("codex-new-task-sidebar");
        ASSERT_TRUE(s.window->find_text("New Codex task"));
        EXPECT_TRUE(s.window->find_text("Use the last workspace?\n" + last.path().string()));
        EXPECT_EQ(s.get("prompt-answer-0").text(), "USE LAST WORKSPACE");
        EXPECT_EQ(s.get("prompt-answer-1").text(), "CHOOSE ANOTHER");
        EXPECT_EQ(s.get("prompt-answer-2").text(), "CANCEL");
        EXPECT_TRUE(s.rig.local->sent.empty()) << "nothing starts before the answer";

        c.answer(s);
        EXPECT_FALSE(s.window->find_text("New Codex task")) << "the prompt is gone";
        ASSERT_EQ(s.app.dialogs().path_prompts.size(), c.picker ? 1u : 0u);
        if (c.picker) {
            const gui::PathPromptOptions& asked = s.app.dialogs().path_prompts[0];
            EXPECT_EQ(asked.prompt, "Choose a workspace for the new Codex task");
            // The dialog must offer a single folder: the path it returns becomes the new task's
            // working directory.
            EXPECT_TRUE(asked.directories);
            EXPECT_FALSE(asked.files);
            EXPECT_FALSE(asked.multiple);
        }
        // A cancelled prompt has no command to inspect, and reading sent[0] below would be out of
        // range.
        if (!c.started) {
            EXPECT_TRUE(s.rig.local->sent.empty());
            continue;
        }
        ASSERT_EQ(s.sent(), std::vector<std::string> { "StartThread" });
        const std::filesystem::path& folder = *c.started == "last" ? last.path() : other.path();
        EXPECT_EQ(std::get<runtime::CodexRuntimeCommand::StartThread>(s.rig.local->sent[0].value).cwd,
            folder.string());
    }
}

TEST(CodexSidebar, NewTaskWithoutAUsableLastWorkspaceOpensThePickerAtOnce)
{
    platform::TempFolder chosen;
    settings::CodexClientSettings base;
    // A path inside an existing folder that is itself not created, so the remembered workspace is
    // set but cannot be used.
    base.local.last_workspace_path = (chosen.path() / "deleted").string();
    CodexSidebar s(false, base);
    // The dialog's answer has to be queued before the click, because the click is what opens it.
    s.app.dialogs().cancel_next();
    s.click("codex-new-task-sidebar");
    EXPECT_FALSE(s.window->find_text("New Codex task"));
    EXPECT_EQ(s.app.dialogs().path_prompts.size(), 1u);
    EXPECT_TRUE(s.rig.local->sent.empty()) << "a cancelled picker starts nothing";

    // The same button works again after a cancel, and this time the chosen folder goes straight
    // into StartThread without a question.
    s.app.dialogs().answer_next_paths({ chosen.path() });
    s.click("codex-new-task-sidebar");
    ASSERT_EQ(s.sent(), std::vector<std::string> { "StartThread" });
    EXPECT_EQ(std::get<runtime::CodexRuntimeCommand::StartThread>(s.rig.local->sent[0].value).cwd,
        chosen.path().string());
}

TEST(CodexSidebar, SelectCodexPicksOneFileAndRefusesAScript)
{
    platform::TempFolder folder;
    const std::filesystem::path script = folder.path() / "codex";
    // The stream is a temporary and closes at the end of this statement, so the content is on disk
    // before the file is picked.
    std::ofstream(script) << "#!/bin/sh\nexec codex \"$@\"\n";
    // Made executable on purpose: a refusal then comes from the file being a script and not from a
    // missing permission.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    CodexSidebar s;
    // The SELECT CODEX button is offered in the failed state, so the test starts there.
    s.view().runtime_state = state::RuntimeState::Failed;
    s.draw();
    // Entries may exist already, so later checks count from here instead of from zero.
    const size_t before = s.view().diagnostics.entries().size();

    s.app.dialogs().cancel_next();
    s.click("codex-select-executable");
    ASSERT_EQ(s.app.dialogs().path_prompts.size(), 1u);
    // Read before the second click, since a further dialog adds to this list and could leave the
    // reference dangling.
    const gui::PathPromptOptions& asked = s.app.dialogs().path_prompts[0];
    EXPECT_EQ(asked.prompt, "Select the direct Codex 0.149.1 executable");
    EXPECT_TRUE(asked.files);
    EXPECT_FALSE(asked.directories);
    EXPECT_FALSE(asked.multiple);
    EXPECT_EQ(s.view().diagnostics.entries().size(), before) << "a cancelled picker records nothing";

    s.app.dialogs().answer_next_paths({ script });
    s.click("codex-select-executable");
    // Exactly one entry more than before: the refusal is recorded once, and the earlier cancel
    // added none.
    ASSERT_EQ(s.view().diagnostics.entries().size(), before + 1);
    EXPECT_EQ(s.view().diagnostics.entries().back().category, "launcher");
    EXPECT_EQ(s.view().diagnostics.entries().back().text,
        "Select a direct executable, not a script or shell wrapper");
    EXPECT_EQ(s.view().runtime_state, state::RuntimeState::Failed) << "the runtime stays as it was";
}

} // namespace
