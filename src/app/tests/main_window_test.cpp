#include "app/actions.hpp"
#include "app/desktop_app.hpp"
#include "app/run_app.hpp"
#include "app/tests/window_harness.hpp"
#include "canvas/window.hpp"
#include "chat/app/brain_desk.hpp"
#include "chat/app/test_seam.hpp"
#include "chat/view/state.hpp"
#include "codex/control/control.hpp"
#include "codex/control/room_link.hpp"
#include "codex/view/room_part.hpp"
#include "codex/view/stage.hpp"
#include "codex/view/task_control_part.hpp"
#include "collaboration/invite.hpp"
#include "memory_view/window/window.hpp"
#include "platform/json/reader.hpp"

#include "brain/worker/worker.hpp"

#include "gui/kit/theme.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/platform/inspector.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/environment.hpp"
#include "tasks/procs.hpp"
#include "ui/activity.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <tuple>

namespace app {
namespace {

using namespace std::chrono_literals;
using NavigationDensity = desktop_ui_settings::NavigationDensity;

using window_test::press;

/// The main window in the harness: no simulation worker, every window record, a runtime log.
struct Harness : window_test::WindowFixture {
    // The same store goes to the window and to its detached-window records, so a line written by
    // either side is found by `logged`. It is built before the constructor body, which hands it
    // out twice.
    std::shared_ptr<runtime_log::RuntimeLogStore> log = runtime_log::RuntimeLogStore::create();

    // Options are passed to the fixture; the rest shapes the inputs. Without a `data_root` the
    // inputs carry none, so a test that checks saved files passes a temporary folder. `with_git`
    // false leaves out the record that the git, plan and canvas controls depend on.
    explicit Harness(gui::test::TestOptions options = {}, std::optional<std::filesystem::path> data_root = {},
        bool with_git = true, gui::Size size = { 1280, 720 })
        : WindowFixture(options)
    {
        DesktopInputs inputs;
        inputs.runtime_log = log;
        // The records get a copy of `data_root` here, so this has to come before the move on the
        // next line; afterwards the local value is no longer usable.
        window_test::add_window_records(inputs, { log, data_root }, with_git);
        inputs.data_root = std::move(data_root);
        // Both `log` and the records must be in `inputs` by now, since the window takes the whole
        // struct over.
        open(std::move(inputs), size);
        stand_in_codex();
    }
    // Copies the messages out of a snapshot, so the returned list does not change when the window
    // logs more later. Entries come in the snapshot's order.
    std::vector<std::string> log_lines()
    {
        std::vector<std::string> lines;
        for (const auto& entry : log->snapshot())
            lines.push_back(entry.message);
        return lines;
    }
    // Matches a whole message, not a part of one, against everything logged since the harness was
    // built. Nothing is consumed: a line found once is found again, so to show that a second press
    // did something else a test has to look for a different text, such as "plan window focused"
    // after "plan window opened".
    bool logged(std::string_view text)
    {
        for (const auto& line : log_lines())
            if (line == text)
                return true;
        return false;
    }
};

// One window walks through all the cases, so each starts from the mode and density the previous
// one left. That checks the way between layouts as well as the layouts themselves, and makes the
// order of the table part of the test.
TEST(MainWindow, ElementTreeOfEachModeAndDensity)
{
    // What one mode and density must show. `stage` is the id of the element that fills the middle;
    // `rail` and `sidebar` say whether the two navigation columns exist at all, not merely whether
    // they are wide.
    struct Case {
        const char* name;
        DesktopMode mode;
        NavigationDensity density;
        const char* stage;
        bool rail, sidebar;
        float context_width; // 0: no panel
    };
    const Case cases[] = {
        { "dashboard full", DesktopMode::Dashboard, NavigationDensity::Full, "overview-stage", true, true,
            288 },
        { "virality full", DesktopMode::Virality, NavigationDensity::Full, "overview-stage", true, true,
            288 },
        { "brain full", DesktopMode::Brain, NavigationDensity::Full, "brain-canvas", true, true, 288 },
        { "brain sidebar only", DesktopMode::Brain, NavigationDensity::SidebarOnly, "brain-canvas", false,
            true, 288 },
        { "brain focus", DesktopMode::Brain, NavigationDensity::Focus, "brain-canvas", false, false, 288 },
        { "chat full", DesktopMode::Chat, NavigationDensity::Full, "chat-stage", true, true, 288 },
        { "canvas full", DesktopMode::Canvas, NavigationDensity::Full, "canvas-layout", true, false, 0 },
        { "canvas focus", DesktopMode::Canvas, NavigationDensity::Focus, "canvas-layout", false, false, 0 },
    };
    // The width of 1400 enters the expected positions below: a panel 288 px wide has its scroll
    // area at 1400 - 288 + 16 = 1128.
    Harness m({}, {}, true, { 1400, 800 });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode and density change in one update, so no frame shows the new mode at the old
        // density.
        m.with([&](DesktopApp& self, gui::Window& w, gui::Context<DesktopApp>& cx) {
            self.set_mode(c.mode, w, cx);
            self.set_navigation_density(c.density, w, cx);
        });
        // Lets a running navigation transition finish first; widths and insets measured in the
        // middle of it would be neither the old nor the new ones.
        m.app.advance(1s);
        m.window->draw();
        EXPECT_TRUE(m.has(c.stage));
        EXPECT_EQ(m.bounds("title-bar").size, (gui::Size { 1400, 34 }));
        EXPECT_EQ(m.has("activity-rail"), c.rail);
        EXPECT_EQ(m.has("navigation-transition-sidebar"), c.sidebar);
        if (c.rail) {
            EXPECT_EQ(m.bounds("activity-rail").size.width, 36);
            // The lookup may come back empty, hence the ASSERT before it is dereferenced. Role and
            // label are what assistive tools read, so they are fixed here along with the size.
            auto item = m.window->find("activity-mode-brain");
            ASSERT_TRUE(item);
            EXPECT_EQ(item->role(), int(gui::Role::Tab));
            EXPECT_EQ(item->label(), "Brain mode");
            EXPECT_EQ(item->bounds().size, (gui::Size { 28, 28 }));
        }
        if (c.sidebar) {
            EXPECT_EQ(m.bounds("navigation-transition-sidebar").size.width, 224);
        }
        // The workspace starts where the navigation columns end: 36 + 224 = 260 at full density,
        // 224 with the sidebar only, 36 for the full canvas, which has no sidebar. Focus has
        // neither column but keeps a margin of 8.
        float inset_x
            = (c.rail ? 36 : 0) + (c.sidebar ? 224 : 0) + (c.density == NavigationDensity::Focus ? 8 : 0);
        EXPECT_EQ(m.bounds("workspace-inset").origin.x, inset_x);
        if (c.context_width > 0) {
            // Chat brings its own context panel with its own scroll area; the other modes that
            // have a panel share the telemetry one.
            bool brain_panel = c.mode != DesktopMode::Chat;
            auto panel = m.bounds(brain_panel ? "telemetry-scroll" : "chat-context-scroll");
            EXPECT_NEAR(panel.origin.x, 1400 - c.context_width + 16, 1);
        } else {
            EXPECT_FALSE(m.has("telemetry-scroll"));
        }
        // These two ids belong to one mode each, so comparing with the mode also proves that they
        // are gone after leaving it.
        EXPECT_EQ(m.has("brain-render-telemetry"), c.mode == DesktopMode::Brain);
        EXPECT_EQ(m.has("titlebar-canvas-window"), c.mode == DesktopMode::Canvas);
    }
}

// Checks painted pixels, not just recorded elements: an element can be in the tree with the right
// bounds and still be clipped away when painted.
TEST(MainWindow, TheStagePaintsBesideAnOverflowingLauncher)
{
    // At 720 px the launcher reaches below the sidebar, whose clip must not outlive it.
    Harness m;
    // At scale 1 an image pixel is a layout pixel, so bounds from the element tree can be used
    // directly as sample positions.
    QImage image = m.window->render_image(1);
    gui::Point stage = m.bounds("brain-stage").center();
    // The centre of the stage must have the stage's own background; a leftover clip would leave
    // another colour there.
    EXPECT_EQ(gui::test::sample(image, stage).name().toStdString(), "#121214");
    auto title = m.window->find_text("Renderer error: simulation worker is unavailable");
    ASSERT_TRUE(title) << "without a fixture the stage reports the missing worker";
    // Counts light pixels inside the title's box. Glyphs cover only part of it and their edges are
    // blended, so the check asks for more than 20 pixels with a lightness above 160 and not for an
    // exact picture.
    int bright = 0;
    for (float y = title->bounds.origin.y; y < title->bounds.bottom(); ++y)
        for (float x = title->bounds.origin.x; x < title->bounds.right(); ++x)
            bright += gui::test::sample(image, { x, y }).lightness() > 160;
    EXPECT_GT(bright, 20) << "the stage's card is drawn";
}

TEST(MainWindow, ChatModeHostsTheNativeChatAndItsPanelsFollowTheSource)
{
    // At 1400 px the context panel stands beside the stage, which the x position checked below
    // relies on: 1400 - 288 + 16 = 1128.
    Harness m({}, {}, true, { 1400, 800 });
    DesktopApp& s = m.state();
    m.enter_mode(DesktopMode::Chat);
    // The chat's view is read through this handle in the rest of the test, so a missing one ends
    // the test here.
    ASSERT_TRUE(m.chat().view());
    EXPECT_TRUE(m.has("chat-stage"));
    EXPECT_TRUE(m.has("chat-sidebar"));
    EXPECT_TRUE(m.has("conversation-brain-card"));
    EXPECT_NEAR(m.bounds("chat-context-scroll").origin.x, 1400 - 288 + 16, 1);

    // What is typed reaches the chat and the Conversation Brain's view of the draft.
    m.click("chat-composer-input");
    m.window->type("hello brain");
    m.window->draw();
    // Reads the draft from the chat's desk and not from the input element, which shows that the
    // typed text got past the input widget.
    EXPECT_EQ(m.chat().view()->read(m.app.app()).desk().composer, std::optional<std::string>("hello brain"));

    // The Codex source: its stage with the task body and its task sidebar, the source kept.
    m.click("chat-source-codex");
    // The toolbar and sidebar must come with the stage in the frame after the click, while both
    // native sidebars must go: one source's panels at a time.
    EXPECT_TRUE(m.has("codex-stage"));
    EXPECT_TRUE(m.has("codex-task-toolbar"));
    EXPECT_TRUE(m.has("codex-task-sidebar"));
    EXPECT_FALSE(m.has("chat-source-sidebar"));
    EXPECT_FALSE(m.has("chat-sidebar"));
    EXPECT_EQ(m.chat().source(m.app.app()), ChatSource::Codex);
    m.click("chat-source-orvilan");
    EXPECT_TRUE(m.has("chat-sidebar"));
    // The draft belongs to the native source and must outlast the visit to Codex, not be rebuilt
    // empty when its composer shows again.
    EXPECT_EQ(m.chat().view()->read(m.app.app()).desk().composer, std::optional<std::string>("hello brain"));

    // CLOSE goes back to Brain mode; coming back finds the chat as it was.
    m.click("chat-close");
    // Runs the work the click left queued, then a frame is drawn so that the checks see the new
    // mode's tree.
    m.app.run_until_idle();
    m.window->draw();
    EXPECT_EQ(s.main_window().mode(), DesktopMode::Brain);
    EXPECT_FALSE(m.has("chat-stage"));
    m.enter_mode(DesktopMode::Chat);
    EXPECT_EQ(m.chat().view()->read(m.app.app()).desk().composer, std::optional<std::string>("hello brain"));
}

// Typing after choosing the Chat mode goes to the shown source's composer, whether the mode was chosen on
// the rail or from the palette, the first time or again.
TEST(MainWindow, ChoosingTheChatModeGivesTheComposerTheKeys)
{
    // `source` is the one shown when the mode is chosen, `from_palette` picks the way of choosing
    // it, and `input` is the composer that must receive the keys.
    struct Case {
        const char* what;
        ChatSource source;
        bool from_palette;
        const char* input;
    };
    const Case cases[] = {
        { "the rail, the first time", ChatSource::Native, false, "chat-composer-input" },
        { "the palette, the first time", ChatSource::Native, true, "chat-composer-input" },
        { "the rail, back to Codex", ChatSource::Codex, false, "codex-composer-input" },
        { "the palette, back to Codex", ChatSource::Codex, true, "codex-composer-input" },
        { "the rail, back to Velk", ChatSource::Velk, false, "velk-composer-input" },
        { "the palette, back to Velk", ChatSource::Velk, true, "velk-composer-input" },
    };
    for (const Case& c : cases) {
        // A fresh window for each case, so that "the first time" really is the first. Qt windows
        // are on because the typing below goes through Qt's own key events, where a wrong focus
        // would show.
        Harness m(gui::test::TestOptions { .qt_windows = true }, {}, true, { 1400, 800 });
        DesktopApp& s = m.state();
        // For the other sources the chat is visited first and left again, so that choosing the
        // mode is a return to a source that already has its inputs. The native cases skip this and
        // meet the chat unbuilt.
        if (c.source != ChatSource::Native) {
            m.chat_mode(c.source);
            // Without a selected and attached task the Codex stage would have no composer to type
            // into.
            if (c.source == ChatSource::Codex) {
                // A task this window controls, so that its composer shows.
                ASSERT_TRUE(window_test::task_control(s).control);
                codex::state::CodexViewState& view = *window_test::task_control(s).control->servers();
                // Called for its effect on the state, the result is not used: the task has to be
                // there before it is attached and selected.
                view.thread_mut("t1");
                view.attach("t1");
                view.select_thread("t1");
            }
            m.enter_mode(DesktopMode::Brain);
        }
        // Starts with the focus on the rail, the hard case: it has to leave an item that would
        // otherwise keep the keys.
        s.rail_focus(DesktopMode::Brain).focus(m.window->window());
        m.window->draw();
        if (c.from_palette) {
            m.key("ctrl-k");
            m.window->type("open chat");
            m.key("enter");
        } else {
            m.click("activity-mode-chat");
        }
        // Gives the focus 60 ms and three frames to settle, since the composer has to be laid out
        // before it can hold the focus.
        for (int frame = 0; frame < 3; ++frame) {
            m.app.advance(20ms);
            m.window->draw();
        }
        ASSERT_EQ(s.main_window().mode(), DesktopMode::Chat) << c.what;
        // Checked apart from the typed text, so that a failure tells whether the rail kept the
        // focus or the keys were lost elsewhere.
        EXPECT_FALSE(m.focused(s.rail_focus(DesktopMode::Chat))) << c.what;
        m.type_through_qt("hi");
        EXPECT_EQ(m.text(c.input), "hi") << c.what;
    }
}

// The same switch as for Codex, with one more rule: the choice of panel inside the Velk stage
// survives a change of mode.
TEST(MainWindow, TheVelkSourceBringsItsSidebarAndContextPanel)
{
    Harness m({}, {}, true, { 1400, 800 });
    m.enter_mode(DesktopMode::Chat);
    m.click("chat-source-velk");
    EXPECT_EQ(m.chat().source(m.app.app()), ChatSource::Velk);
    EXPECT_TRUE(m.has("velk-stage"));
    EXPECT_TRUE(m.has("velk-session-toolbar"));
    EXPECT_TRUE(m.has("velk-sidebar"));
    EXPECT_TRUE(m.has("velk-context-scroll"));
    EXPECT_FALSE(m.has("chat-source-sidebar")) << "the not-yet sentence is gone";
    EXPECT_TRUE(m.has("velk-composer-input")) << "showing the source made its inputs";
    // The context panel lies to the right of where the stage begins; only the order is checked,
    // not a width.
    EXPECT_GT(m.bounds("velk-context-scroll").origin.x, m.bounds("velk-stage").origin.x);

    // Leaving Chat mode and coming back keeps the panel as it was.
    m.click("velk-panel-provider");
    // Both mode changes happen in one update with no frame in between, so the view cannot rely on
    // being drawn in Brain mode to save or restore its panel.
    m.with([](DesktopApp& self, gui::Window& w, gui::Context<DesktopApp>& cx) {
        self.set_mode(DesktopMode::Brain, w, cx);
        self.set_mode(DesktopMode::Chat, w, cx);
    });
    m.window->draw();
    // Found again after the redraw and asserted first, because the next line dereferences the
    // result.
    ASSERT_TRUE(m.window->find("velk-control-panel"));
    EXPECT_EQ(m.window->find("velk-control-panel")->label(), "Provider VELK controls");
}

TEST(MainWindow, TheCodexSourceStartsTaskControlWhoseEventsReachTheBrainAndGuardQuit)
{
    Harness m({}, {}, true, { 1400, 800 });
    DesktopApp& s = m.state();
    m.enter_mode(DesktopMode::Chat);
    // Nothing of task control exists in Chat mode until the Codex source is clicked, so users who
    // stay with the native chat start no server.
    EXPECT_FALSE(window_test::task_control(s).control) << "Codex waits until its source shows";
    m.click("chat-source-codex");
    m.window->draw();
    ASSERT_TRUE(window_test::task_control(s).control);
    ASSERT_TRUE(m.codex);
    // The whole list is compared: showing the source sends this one command and nothing before or
    // after it.
    EXPECT_EQ(m.codex->sent, std::vector<std::string> { "SetForeground" });
    EXPECT_TRUE(window_test::task_control(s).polling());

    // A task of the owned server starts a turn: the frame's drain takes it in and the Brain hears of it.
    using Event = codex::runtime::CodexRuntimeEvent;
    m.codex->queued.push_back(
        { 1, Event::State { codex::state::RuntimeState::Ready, "Codex App Server ready", std::nullopt } });
    // The task must be known and attached before the turn event queued next is drained, so that
    // the event finds a controlled task to belong to.
    window_test::task_control(s).control->servers()->thread_mut("t1");
    window_test::task_control(s).control->servers()->attach("t1");
    m.codex->queued.push_back({ 1,
        Event::Normalized { { codex::protocol::NormalizedEvent::TurnStarted {
            "t1", platform::json::Object { { "id", "turn-1" }, { "status", "inProgress" } } } } } });
    m.window->draw();
    // The Brain side keys its runtime state by server and task together. The lookup has to use the
    // local server's id, since "t1" alone would not tell two servers apart.
    ASSERT_TRUE(window_test::conversation_brain(s).desk());
    EXPECT_TRUE(window_test::conversation_brain(s).desk()->runtime.state(
        conversation_brain::CodexKey { codex::server::CodexServerId::local(), "t1" }));

    // The sidebar lists the attached task, and the stage shows it.
    m.click("codex-task-t1");
    m.window->draw();
    EXPECT_EQ(
        window_test::task_control(s).control->servers()->active_thread_id, std::optional<std::string>("t1"));
    // The task was given no title, so the stage falls back to this text.
    EXPECT_EQ(m.window->find("codex-task-title")->text(), "Untitled Codex task");

    // Closing while the turn runs asks first, once.
    EXPECT_FALSE(m.window->window().request_close(m.app.app()));
    m.window->draw();
    EXPECT_TRUE(m.window->find_text("Codex is still working"));
    EXPECT_TRUE(m.window->find_text("INTERRUPT AND EXIT"));
    EXPECT_TRUE(window_test::task_control(s).control->quit_prompt_open());
    // With the prompt open a second request is refused as well. The count below proves that
    // neither attempt sent the server a shutdown; that would need an answer to the prompt.
    EXPECT_FALSE(m.window->window().request_close(m.app.app()));
    EXPECT_EQ(std::count(m.codex->sent.begin(), m.codex->sent.end(), "Shutdown"), 0);
}

// The buttons below a Codex reply go through the services the native chat uses: one clipboard, one
// emoji picker, one export dialog and one status line. The reply is written straight into the view
// state, with no server events involved.
TEST(MainWindow, ACodexReplysActionsUseTheChatsClipboardPickerAndExport)
{
    Harness m({}, {}, true, { 1400, 900 });
    DesktopApp& s = m.state();
    m.enter_mode(DesktopMode::Chat);
    m.click("chat-source-codex");
    ASSERT_TRUE(window_test::task_control(s).control);
    codex::state::CodexViewState& view = *window_test::task_control(s).control->servers();
    // Set directly, as no queued state event reports the server ready in this test.
    view.runtime_state = codex::state::RuntimeState::Ready;
    view.thread_mut("t1");
    view.attach("t1");
    view.select_thread("t1");
    codex::state::CodexTimelineItem reply;
    // The turn id is used again further down: the export's file name and its heading are both made
    // from it.
    reply.id = "m1";
    reply.turn_id = "turn-1";
    reply.kind = codex::state::CodexItemKind::AgentMessage;
    reply.text = "Fixed the **build**.";
    // Marks the message as finished, as opposed to one that is still streaming in.
    reply.completed = true;
    view.active_thread_mut()->items.push_back(reply);
    // Changed behind control's back: project as control's own events would.
    ASSERT_TRUE(window_test::task_control(s).stage_memory);
    // The stage draws from a projection of the items. Without this mark the draw below would still
    // show the projection made before the reply was added.
    window_test::task_control(s).stage_memory->stale = true;
    m.window->draw();

    // The ids of a reply's buttons end in an index, and `text()` gives the form in which the tree
    // records it. The reply is the first item here, so the index is 0.
    m.click(gui::ElementId("codex-copy-agent-message", 0).text());
    auto clip = m.app.app().read_from_clipboard();
    // Checks both that there is a clipboard item and that it has an entry, since entry 0 is read
    // next.
    ASSERT_TRUE(clip && !clip->entries.empty());
    // The Markdown source is copied, asterisks included, not the rendered words.
    EXPECT_EQ(clip->entries[0].text, "Fixed the **build**.");
    EXPECT_EQ(m.window->find(gui::ElementId("codex-copy-agent-message", 0).text())->label(), "Copied");

    // React opens the chat's picker over the Codex stage; a pick becomes a local chip.
    m.click(gui::ElementId("codex-react-agent-message", 0).text());
    ASSERT_TRUE(m.has("emoji-picker"));
    // A pick closes the picker by itself; nothing else is pressed before the check that it is
    // gone.
    m.click(gui::ElementId("emoji-quick-reaction", 0).text());
    EXPECT_FALSE(m.has("emoji-picker"));
    ASSERT_TRUE(m.has("codex-message-reaction-0-0"));
    EXPECT_EQ(
        m.window->find("chat-message-action-status")->text(), "Codex reaction is local for this app run");
    // Clicking a chip takes the reaction back, so the same element must be missing afterwards.
    m.click("codex-message-reaction-0-0");
    EXPECT_FALSE(m.has("codex-message-reaction-0-0"));

    // Export asks for a file and says where the reply went.
    platform::TempFolder folder;
    const std::filesystem::path file = folder.path() / "reply.md";
    // The answer has to be queued before the click: the export asks for its path while it runs,
    // and would otherwise find no answer waiting.
    m.app.dialogs().answer_next_paths({ file });
    m.click(gui::ElementId("codex-export-agent-message", 0).text());
    m.app.run_until_idle();
    m.window->draw();
    // Guards `back()` on the next line, which must not be called on an empty list.
    ASSERT_FALSE(m.app.dialogs().save_prompts.empty());
    EXPECT_EQ(m.app.dialogs().save_prompts.back().second, "Codex-response-turn-1.md");
    std::ifstream written(file);
    std::string content((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    // The file is a heading with the turn id, an empty line, the reply's unchanged Markdown and a
    // closing newline.
    EXPECT_EQ(content, "# Codex response turn-1\n\nFixed the **build**.\n");
    EXPECT_EQ(m.window->find("chat-message-action-status")->text(), "Exported Markdown to " + file.string());
}

// The chat's one details sheet serves a Codex reply too: it shows what the reply was captured with,
// closes by Escape and the close button, not by the scrim, and goes away with its task, as does the
// header's line with the outcome of a reply's action.
TEST(MainWindow, ACodexReplysDetailsAndTheHeadersOutcomeLineGoWithTheirTask)
{
    // Two tasks are attached, so that leaving the first is an ordinary switch to another
    // controlled one.
    Harness m({}, {}, true, { 1400, 900 });
    DesktopApp& s = m.state();
    m.enter_mode(DesktopMode::Chat);
    m.click("chat-source-codex");
    ASSERT_TRUE(window_test::task_control(s).control);
    codex::state::CodexViewState& view = *window_test::task_control(s).control->servers();
    view.runtime_state = codex::state::RuntimeState::Ready;
    for (std::string task : { "t1", "t2" }) {
        view.thread_mut(task);
        view.attach(task);
    }
    view.select_thread("t1");
    // The model and the token usage are set on the task and not on the reply, which is why the
    // sheet labels them as task-level data. No effort is set, so that row must say "Unavailable
    // (not reported)".
    view.active_thread_mut()->model = "gpt-5";
    view.active_thread_mut()->token_usage
        = platform::json::parse(R"({"total":{"totalTokens":1234}})").value();
    codex::state::CodexTimelineItem reply;
    reply.id = "m1";
    reply.turn_id = "turn-1";
    reply.kind = codex::state::CodexItemKind::AgentMessage;
    reply.text = "Fixed the build.";
    // `status` and `completed` feed different rows of the sheet: STATUS shows the text,
    // AUTHORITATIVE shows the flag as "true".
    reply.status = "completed";
    reply.completed = true;
    view.active_thread_mut()->items.push_back(reply);
    window_test::task_control(s).stage_memory->stale = true;
    m.window->draw();
    // Kept as a string because the same button is pressed three times, before and after the sheet
    // closes.
    const std::string details = gui::ElementId("codex-details-agent-message", 0).text();

    m.click(details);
    ASSERT_TRUE(m.has("response-details-sheet"));
    EXPECT_EQ(m.label("response-details-sheet"), "CODEX RESPONSE DETAILS");
    // Labels and values are looked up one by one, so a failure names the missing text. The token
    // usage is expected as the compact JSON it was parsed from, unformatted.
    for (std::string_view text : { "CODEX RESPONSE DETAILS",
             "Model, effort, and token usage are current task-level App Server data, not historical "
             "response-level measurements.",
             "SERVER", "LOCAL", "THREAD", "t1", "TURN", "turn-1", "ITEM", "m1", "CURRENT TASK MODEL", "gpt-5",
             "CURRENT TASK EFFORT", "Unavailable (not reported)", "STATUS", "completed", "AUTHORITATIVE",
             "true", "TASK TOKEN USAGE", R"({"total":{"totalTokens":1234}})" })
        EXPECT_TRUE(m.window->find_text(text)) << text;
    // The sheet is shared with the native chat, whose own footnote must not appear below a Codex
    // reply.
    EXPECT_FALSE(m.window->find_text("Only values reported by the Native Chat backend are shown."));
    // The dimmed area beside the sheet takes no click.
    gui::Bounds sheet = m.bounds("response-details-sheet");
    // A point 40 px left of the sheet and 200 px below its top lies on the dimmed area. The sheet
    // must still be there after it, so a stray click cannot lose it.
    m.window->click({ sheet.origin.x - 40, sheet.origin.y + 200 });
    m.window->draw();
    EXPECT_TRUE(m.has("response-details-sheet"));
    // The key's result is checked too: Escape must be taken by the sheet and not pass on to
    // something behind it.
    EXPECT_TRUE(m.key("escape"));
    EXPECT_FALSE(m.has("response-details-sheet"));

    m.click(details);
    ASSERT_TRUE(m.has("response-details-sheet"));
    m.click("response-details-close");
    EXPECT_FALSE(m.has("response-details-sheet"));

    // A reaction's outcome in the header, then the sheet again: both belong to the task shown.
    m.click(gui::ElementId("codex-react-agent-message", 0).text());
    m.click(gui::ElementId("emoji-quick-reaction", 0).text());
    EXPECT_EQ(m.text("chat-message-action-status"), "Codex reaction is local for this app run");
    m.click(details);
    ASSERT_TRUE(m.has("response-details-sheet"));
    // The selection is changed in the state itself, so the stage memory is marked stale by hand as
    // well.
    view.select_thread("t2");
    window_test::task_control(s).stage_memory->stale = true;
    m.window->draw();
    // A second frame lays out whatever the first one changed while it was taking in the new
    // selection.
    m.window->draw();
    EXPECT_FALSE(m.has("response-details-sheet")) << "another task drops the sheet";
    // `has` is false when the line is gone; the message then printed on failure is the text that
    // wrongly stayed.
    EXPECT_FALSE(m.has("chat-message-action-status")) << m.text("chat-message-action-status");
}

// An emoji picked for a reply whose task is no longer shown reacts on nothing and says so.
TEST(MainWindow, AnEmojiPickedForAReplyNoLongerShownSaysSo)
{
    // The picker remembers what it was opened for. Twice that target is left before the pick,
    // first a reply and then a composer, and neither may receive the emoji.
    Harness m({}, {}, true, { 1400, 900 });
    DesktopApp& s = m.state();
    m.enter_mode(DesktopMode::Chat);
    m.click("chat-source-codex");
    ASSERT_TRUE(window_test::task_control(s).control);
    codex::state::CodexViewState& view = *window_test::task_control(s).control->servers();
    view.runtime_state = codex::state::RuntimeState::Ready;
    for (std::string task : { "t1", "t2" }) {
        view.thread_mut(task);
        view.attach(task);
    }
    view.select_thread("t1");
    codex::state::CodexTimelineItem reply;
    reply.id = "m1";
    reply.turn_id = "turn-1";
    reply.kind = codex::state::CodexItemKind::AgentMessage;
    reply.text = "Fixed.";
    reply.completed = true;
    view.active_thread_mut()->items.push_back(reply);
    window_test::task_control(s).stage_memory->stale = true;
    m.window->draw();

    // Opens the picker while the reply is on screen, so it starts with a valid target.
    m.click(gui::ElementId("codex-react-agent-message", 0).text());
    ASSERT_TRUE(m.has("emoji-picker"));
    view.select_thread("t2");
    window_test::task_control(s).stage_memory->stale = true;
    m.window->draw();
    m.window->draw();
    // After the switch the picker may already have closed or may still be open. Both are accepted,
    // as long as it ends closed with the explaining line in the header.
    if (m.has("emoji-picker"))
        m.click(gui::ElementId("emoji-quick-reaction", 0).text());
    EXPECT_FALSE(m.has("emoji-picker"));
    EXPECT_EQ(m.text("chat-message-action-status"), "That Codex task or response is no longer available.");
    // Row 0 would be the place of the reaction had the pick been applied by position instead of by
    // reply.
    EXPECT_FALSE(m.has("codex-message-reactions-0"));

    // The same for the composer of a task left before the pick.
    view.select_thread("t1");
    // Going back to the first task is one more task change, so it must clear the status line left
    // by the failed pick.
    window_test::task_control(s).stage_memory->stale = true;
    m.window->draw();
    m.window->draw();
    EXPECT_FALSE(m.has("chat-message-action-status")) << "the line went with the task";
    // This time the picker is opened from the composer, so its target is the draft of "t1" and not
    // a reply.
    m.click("codex-emoji-trigger");
    ASSERT_TRUE(m.has("emoji-picker"));
    view.select_thread("t2");
    window_test::task_control(s).stage_memory->stale = true;
    m.window->draw();
    m.window->draw();
    // Unlike for the reply above, the picker has to survive this switch, because the rest depends
    // on making a pick in it.
    ASSERT_TRUE(m.has("emoji-picker"));
    m.click(gui::ElementId("emoji-quick-reaction", 0).text());
    EXPECT_FALSE(m.has("emoji-picker"));
    EXPECT_EQ(m.text("chat-message-action-status"), "That Codex task or response is no longer available.");
    // Read from the task that was left: its draft must still be empty, so the emoji was not
    // slipped into a composer the user no longer sees.
    EXPECT_EQ(view.threads.at("t1").draft, "");
}

// The labels of the Codex stage's buttons, as the frame laid them out: each on one line, not cut, and no
// wider than its button. Returns one line per fault.
std::vector<std::string> codex_labels_that_do_not_fit(const gui::Window& window)
{
    // One entry for each label that fails, so that comparing with an empty list prints every fault
    // at once and not just the first.
    std::vector<std::string> faults;
    // A text record refers to its element by an index into this list, so both must come from the
    // same frame.
    const std::vector<gui::ElementRecord>& records = window.element_records();
    for (const gui::TextRecord& text : window.text_records()) {
        // Text outside an element has no box to fit into, and an empty label cannot overflow.
        if (!text.element || text.text.empty())
            continue;
        const gui::ElementRecord& box = records[*text.element];
        // The Codex views' own buttons; a task row's title and folder are the user's and end in an
        // ellipsis by design.
        if (box.role != int(gui::Role::Button) || !box.id.starts_with("codex"))
            continue;
        // User text is excused only from the check for being cut. It must still stay on one line
        // and within its button.
        const bool user_text = box.id.starts_with("codex-task-") || box.id.starts_with("codex-stored-task-");
        std::string why;
        // The first check that fails gives the reason, so a label is reported once. Half a pixel
        // is allowed for rounding: in a button from x 100 to 180, text starting at 104 may be 76.4
        // px wide (ends at 180.4), while 77 px ends at 181, past 180.5, and is a fault.
        if (text.truncated && !user_text)
            why = "cut off";
        else if (text.lines > 1)
            why = std::to_string(text.lines) + " lines";
        else if (text.width > text.bounds.size.width + 0.5f
            || text.bounds.origin.x < box.bounds.origin.x - 0.5f
            || text.bounds.origin.x + text.width > box.bounds.origin.x + box.bounds.size.width + 0.5f)
            why = "text " + std::to_string(text.width) + " px in a box of "
                + std::to_string(box.bounds.size.width);
        // An empty reason means that the label fits. Otherwise the entry carries both widths,
        // enough to see how much room is missing.
        if (!why.empty())
            faults.push_back(box.id + " \"" + text.text + "\": " + why + " (text "
                + std::to_string(text.width) + " px, button " + std::to_string(box.bounds.size.width)
                + " px)");
    }
    return faults;
}

// At 1280 x 720, at one and two device pixels per pixel, every label of the Codex sidebar, stage, composer
// and context panel fits its button, with a task running, an approval waiting and a finished reply, then
// with a mirrored task.
TEST(MainWindow, EveryCodexLabelFitsItsButtonAt1280By720AtEitherDensity)
{
    // A whole new window for each density, so nothing measured at one device scale is reused at
    // the other.
    for (float density : { 1.0f, 2.0f }) {
        SCOPED_TRACE(density);
        Harness m({}, {}, true, { 1280, 720 });
        // The layout size stays 1280 x 720 while the device scale changes. It is set before the
        // Codex stage is first built, which is then laid out at that scale from the start.
        m.window->window().set_viewport({ 1280, 720 }, density);
        DesktopApp& s = m.state();
        m.enter_mode(DesktopMode::Chat);
        m.click("chat-source-codex");
        ASSERT_TRUE(window_test::task_control(s).control);
        codex::state::CodexViewState& view = *window_test::task_control(s).control->servers();
        view.runtime_state = codex::state::RuntimeState::Ready;
        view.thread_mut("t1");
        view.attach("t1");
        view.select_thread("t1");
        // A reference into the view state. It is last used before "t8" and "t9" are added further
        // down, so adding threads cannot disturb it.
        codex::state::CodexThreadState& task = *view.active_thread_mut();
        // Title and folder are long on purpose: they press on the buttons beside them and are
        // themselves allowed to be cut in the task list.
        task.title = "Walk me through the workspace and its notes";
        task.cwd = "/home/someone/projects/a-rather-long-workspace-name";
        task.model = "scripted-model";
        // "turn-2" is the running turn and waits for an approval, while "turn-1" is finished. The
        // two states together bring out the most buttons in one frame.
        task.current_turn_id = "turn-2";
        task.status = codex::state::ThreadStatus::WaitingForApproval;
        // The first turn has a question and an answer, the second a question only. The reply is
        // therefore the second item of the list.
        for (auto [kind, id, turn, text] : std::initializer_list<
                 std::tuple<codex::state::CodexItemKind, const char*, const char*, const char*>> {
                 { codex::state::CodexItemKind::UserMessage, "u1", "turn-1", "List the workspace." },
                 { codex::state::CodexItemKind::AgentMessage, "m1", "turn-1", "Listed it." },
                 { codex::state::CodexItemKind::UserMessage, "u2", "turn-2", "Now add notes." } }) {
            codex::state::CodexTimelineItem item;
            item.kind = kind;
            item.id = id;
            item.turn_id = turn;
            item.text = text;
            item.completed = true;
            task.items.push_back(item);
        }
        // 15,000 ms, so the finished turn has a worked time of 15 s to show next to its reply's
        // buttons.
        response_timing::TimingMeasurement worked;
        worked.state = response_timing::TimingState::Completed;
        worked.duration_ms = 15'000;
        task.turn_timings["turn-1"] = worked;
        // The request's number comes back in the ids of its buttons: integer 7 gives "i-7" in
        // "codex-approval-choice-i-7-1", the id asserted below.
        auto id = codex::protocol::RequestId::integer(7);
        // The request names the same id as its key, and the task and turn set up above.
        task.pending_requests.emplace(id,
            codex::protocol::CodexApprovalRequest { codex::protocol::CodexApprovalRequest::Command {
                .id = id, .thread_id = "t1", .turn_id = "turn-2", .item_id = "c", .command = "ls -la" } });
        window_test::task_control(s).stage_memory->stale = true;
        m.window->draw();
        // These two checks make sure that the approval and the reply are really laid out; without
        // them an empty stage would pass the label check.
        ASSERT_TRUE(m.has("codex-approval-choice-i-7-1"));
        // Index 1, because the index counts timeline items and not replies: "u1" is 0 and "m1" is
        // 1.
        ASSERT_TRUE(m.has(gui::ElementId("codex-details-agent-message", 1).text()));
        EXPECT_EQ(codex_labels_that_do_not_fit(m.window->window()), std::vector<std::string> {});

        // Armed, the session button says CONFIRM SESSION in the same width.
        m.click(gui::ElementId("codex-approval", 0).text());
        m.key("a");
        ASSERT_EQ(m.text("codex-approval-choice-i-7-1"), "CONFIRM SESSION");
        EXPECT_EQ(codex_labels_that_do_not_fit(m.window->window()), std::vector<std::string> {});

        // Stored tasks, one of them shown read-only: the stored rows' buttons and the mirror bar's TAKE
        // CONTROL.
        view.thread_mut("t9").title = "Another task";
        // Titles are set on tasks that are not attached, so they show as stored rows and not as
        // controlled ones.
        view.thread_mut("t8").title = "A third task";
        // The list decides which tasks appear as stored. "t9" is also mirrored, while "t8" stays a
        // plain stored row with its fork button.
        view.stored_task_ids = { "t8", "t9" };
        view.begin_mirror("t9");
        window_test::task_control(s).stage_memory->stale = true;
        m.window->draw();
        // Mirroring swaps the composer for a bar with its own buttons; the second frame lays out
        // what changed during the first.
        m.window->draw();
        ASSERT_TRUE(m.has("codex-take-control-composer"));
        ASSERT_TRUE(m.has("codex-fork-t8"));
        EXPECT_EQ(codex_labels_that_do_not_fit(m.window->window()), std::vector<std::string> {});
    }
}

// Changing the navigation density changes the transcript's width, so rows may wrap differently and
// move. The row being read must come back to the same height on screen, by way of a bookmark kept
// while the transition runs.
TEST(MainWindow, TheChatKeepsItsReadingRowAcrossANavigationTransition)
{
    Harness m({}, {}, true, { 1400, 800 });
    DesktopApp& s = m.state();
    m.enter_mode(DesktopMode::Chat);
    ASSERT_TRUE(m.chat().view());
    m.chat().view()->update(
        m.app.app(), [](chat_view::ChatView& view, gui::Context<chat_view::ChatView>& cx) {
            // 400 messages, far more than fit, so there is room to scroll and the rows above the
            // view can change height.
            seed_native_chat(view.desk(), { 400 });
            cx.notify();
        });
    m.window->draw();
    gui::Point middle = m.bounds("chat-transcript").center();
    // Scrolls up from the end in four steps with time and a frame after each, so that every step
    // is applied to rows that have been laid out.
    for (int i = 0; i < 4; ++i) {
        m.window->scroll(middle, gui::ScrollDelta { true, { 0, 10 } });
        m.app.advance(200ms);
        m.window->draw();
    }
    const chat_view::ChatView& view = m.chat().view()->read(m.app.app());
    // If the view still followed the end, it would be held there and the bookmark would not be
    // tested at all.
    ASSERT_FALSE(view.transcript_following_tail());
    // The first row whose top is in view.
    std::string reading;
    float before = 0;
    float top = m.bounds("chat-transcript").origin.y;
    // Rows out of view may have no element, so a failed lookup is skipped. The loop ends at the
    // first match because `reading` is then no longer empty.
    for (size_t i = 0; i < 400 && reading.empty(); ++i) {
        auto row = m.window->find(gui::ElementId("chat-message", i).text());
        if (row && row->bounds().origin.y >= top) {
            reading = gui::ElementId("chat-message", i).text();
            before = row->bounds().origin.y;
        }
    }
    // Without a row found, the last check would look up an empty id.
    ASSERT_FALSE(reading.empty());

    m.with([](DesktopApp& self, gui::Window& w, gui::Context<DesktopApp>& cx) {
        self.set_navigation_density(NavigationDensity::Focus, w, cx);
    });
    // The bookmark is taken in the same update that starts the transition, before any frame with
    // the new width could move the rows.
    EXPECT_TRUE(view.desk().navigation_bookmark);
    // 20 frames of 20 ms make 400 ms, drawn one by one as on screen, so that the intermediate
    // widths are laid out too.
    for (int i = 0; i < 20; ++i) {
        m.app.advance(20ms);
        m.window->draw();
    }
    m.app.run_until_idle();
    m.window->draw();
    EXPECT_FALSE(s.main_window().navigation_transition().running);
    EXPECT_FALSE(view.desk().navigation_bookmark) << "restored once the transition ended";
    EXPECT_FALSE(view.transcript_following_tail());
    // Compared to within 1 px, since rows measured again at another width need not land on exactly
    // the same fraction.
    EXPECT_NEAR(m.bounds(reading).origin.y, before, 1.0);
}

// Two kinds of rail items share one state: a workbench view takes the place of the context panel,
// and choosing a mode sets the view back to Dashboard.
TEST(MainWindow, AWorkbenchViewReplacesTheContextPanelUntilTheModeChanges)
{
    Harness m;
    m.click("activity-prompts");
    EXPECT_EQ(m.state().workbench_view(), WorkbenchView::Prompts);
    EXPECT_TRUE(m.window->find_text("NATIVE MODULE NOT YET PORTED"));
    EXPECT_TRUE(
        m.window->find_text("Prompt authoring is currently available only in the browser workbench."));
    // Clicks write a log line; selecting the same view by key does not, which the rail's key test
    // relies on.
    EXPECT_TRUE(m.logged("activity view selected Prompts"));
    m.click("activity-mode-dashboard");
    EXPECT_EQ(m.state().main_window().mode(), DesktopMode::Dashboard);
    // Reset along with the mode, so the placeholder panel cannot stay beside a stage it does not
    // belong to.
    EXPECT_EQ(m.state().workbench_view(), WorkbenchView::Dashboard);
    EXPECT_FALSE(m.window->find_text("NATIVE MODULE NOT YET PORTED"));
    EXPECT_TRUE(m.logged("desktop mode selected DASHBOARD"));
}

TEST(MainWindow, DashboardAndViralityShowTheSameFixedOverview)
{
    Harness m;
    // Each pass names its own title and the other mode's. Checking that the other is gone shows
    // that the title changed, while the figures below stay the same.
    for (auto [mode, title, other] : { std::tuple { DesktopMode::Dashboard, "DASHBOARD / WORKBENCH OVERVIEW",
                                           "VIRALITY STUDY / EXPERIMENT QUEUE" },
             std::tuple { DesktopMode::Virality, "VIRALITY STUDY / EXPERIMENT QUEUE",
                 "DASHBOARD / WORKBENCH OVERVIEW" } }) {
        SCOPED_TRACE(title);
        m.with([&](DesktopApp& self, gui::Window& w, gui::Context<DesktopApp>& cx) {
            self.set_mode(mode, w, cx);
        });
        // Waits out a transition, so that the stage's position is final when the offsets are
        // measured.
        m.app.advance(1s);
        m.window->draw();
        EXPECT_TRUE(m.window->find_text(title));
        EXPECT_FALSE(m.window->find_text(other));
        for (const char* text :
            { "WORKLOAD", "1,811", "CONNECTIVITY", "2,312", "SLOTS", "4,096", "active budget",
                "Native shell surface \u00b7 renderer contracts remain active in the Brain tab",
                "Use CHAT to query the live brain context through the verified ORVILAN Worker boundary." })
            EXPECT_TRUE(m.window->find_text(text)) << text;
        const gui::Bounds stage = m.bounds("overview-stage");
        const gui::Bounds heading = m.window->find_text(title)->bounds;
        // Measured from the stage's corner and not from the window's, so the check does not depend
        // on the width of the navigation.
        EXPECT_NEAR(heading.origin.x - stage.origin.x, 22, 1);
        EXPECT_NEAR(heading.origin.y - stage.origin.y, 22, 1);
    }
}

// Pins the width at which the layout changes, one pixel to either side. At 1189 the panel stands
// at the side, its scroll area at x = 1189 - 288 + 16 = 917. At 1188 it lies below the stage, at y
// = 720 - 300 + 16 = 436.
TEST(MainWindow, NarrowWindowsStackTheContextPanel)
{
    Harness wide({}, {}, true, { 1189, 720 });
    EXPECT_NEAR(wide.bounds("telemetry-scroll").origin.x, 1189 - 288 + 16, 1);
    Harness narrow({}, {}, true, { 1188, 720 });
    EXPECT_NEAR(narrow.bounds("telemetry-scroll").origin.y, 720 - 300 + 16, 1);
}

/// The room's supervisor as a test drives it: what the window sent, and events to hand it.
struct WindowRoomPort final : codex::control::RoomPort {
    // Accepts each command and keeps it in the order sent, so a test reads the newest with
    // `back()`. It does not answer: a reply from the room happens only when the test pushes an
    // event.
    bool try_send(collaboration::runtime::CollaborationCommand command) override
    {
        sent->push_back(std::move(command));
        return true;
    }
    // Hands out one event per call, oldest first, and nothing when the queue is empty, which is
    // how the poller learns that the room is quiet.
    std::optional<collaboration::runtime::CollaborationEvent> try_receive() override
    {
        if (events->empty())
            return std::nullopt;
        auto event = std::move(events->front());
        events->erase(events->begin());
        return event;
    }
    // Both lists are held by shared pointers because the port itself is moved into the room link.
    // A test copies the pointers first and can then still read and fill the lists.
    std::shared_ptr<std::vector<collaboration::runtime::CollaborationCommand>> sent
        = std::make_shared<std::vector<collaboration::runtime::CollaborationCommand>>();
    std::shared_ptr<std::vector<collaboration::runtime::CollaborationEvent>> events
        = std::make_shared<std::vector<collaboration::runtime::CollaborationEvent>>();
};

/// The human room the window's part holds, to arrange and check it between events.
codex::view::Room& room(Harness& m)
{
    // Looked up anew on each call, so a link replaced by a test is the one seen next.
    codex::view::RoomPart* part = codex::view::room_part(m.state().main_parts());
    EXPECT_NE(part, nullptr);
    // `read` gives a const view, while the tests set the link, the scroll position and the input
    // text directly. Such a write does not go through an update, so it asks for no frame; the
    // tests draw after it themselves.
    return const_cast<codex::view::Room&>(part->room().read(m.app.app()));
}

TEST(MainWindow, TheCollaborationPopupOpensFromTheRailAndShowsTheRoom)
{
    // Goes through a room's life as its host: open the popup from the rail, be refused, host,
    // exchange messages and end the room.
    Harness m;
    ASSERT_TRUE(m.has("collaboration-popup-trigger"));
    auto port = std::make_unique<WindowRoomPort>();
    // The two lists are taken before the port is moved away below; after that they can no longer
    // be reached through it.
    auto sent = port->sent;
    auto events = port->events;
    // Replaces the link after the window has opened. The draw that follows lets the view take up
    // the new one.
    room(m).link = std::make_shared<codex::control::RoomLink>(std::move(port), std::nullopt);
    m.window->draw();

    // Keys on the focused rail button: Enter and Space toggle; modified or other keys do nothing.
    room(m).rail_focus.focus(m.window->window());
    m.window->draw();
    // Without the focus on the button the keys below would go elsewhere and prove nothing about
    // it.
    EXPECT_TRUE(m.focused(room(m).rail_focus));
    EXPECT_TRUE(m.key("enter"));
    EXPECT_TRUE(room(m).link->state().popup_open);
    EXPECT_TRUE(m.has("collaboration-popup-panel"));
    EXPECT_TRUE(m.has("collaboration-idle-setup"));
    // Opening moved the focus into the popup, so it has to go back to the button before the next
    // keys.
    room(m).rail_focus.focus(m.window->window());
    for (const char* ignored : { "shift-enter", "ctrl-space", "alt-enter" })
        m.key(ignored);
    EXPECT_TRUE(room(m).link->state().popup_open);
    // The false result says that the key was not taken at all, which leaves it to other handlers.
    EXPECT_FALSE(m.key("a"));
    EXPECT_TRUE(m.key("space"));
    EXPECT_FALSE(m.has("collaboration-popup-panel"));
    EXPECT_TRUE(m.focused(room(m).rail_focus)) << "a toggled popup gives focus back to the rail button";

    // The setup view refuses a missing endpoint with its sentence and sends nothing.
    m.click("collaboration-popup-trigger");
    // A name is given, so that the missing endpoint is the only thing left to complain about.
    room(m).link->handle_input = "Ann";
    m.click("collaboration-host-room");
    EXPECT_EQ(room(m).link->state().last_error,
        "Enter the trusted public WSS endpoint that proxies this ORVILAN host");
    // The refusal happens before anything reaches the port: the error is set by the window's side
    // alone.
    EXPECT_TRUE(sent->empty());
    // `pick` is a pointer to one of the members of `Room::Inputs`, so one helper fills either
    // field. The inputs must exist when it is called, since `value()` fails on an empty optional.
    auto type = [&](auto pick, const char* text) {
        (room(m).inputs.value().*pick)
            .update(m.app.app(), [&](gui::kit::InputState& in, gui::Context<gui::kit::InputState>& icx) {
                in.set_text(text, m.window->window(), icx);
            });
        m.window->draw();
    };
    // The spaces around the address are deliberate: the command sent must carry it trimmed.
    type(&codex::view::Room::Inputs::endpoint, " wss://proxy.example.test/room ");
    m.click("collaboration-host-room");
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_EQ(
        std::get<collaboration::runtime::CollaborationCommand::Host>(sent->back().value).public_wss_endpoint,
        "wss://proxy.example.test/room");

    // In a room: the log with this peer's message on the trailing side, SEND and END for the host.
    using Ev = collaboration::runtime::CollaborationEvent;
    collaboration::invite::CollaborationInvite invite { "room-1", "wss://proxy.example.test/room",
        std::string(42, 'a') + "A" };
    // The second value names this peer as "me". Messages from that id are shown as YOU, those from
    // other ids under their sender's name.
    events->push_back(Ev { Ev::HostReady { "room-1", "me", "Ann", "ws://127.0.0.1:9", invite } });
    collaboration::protocol::CollaborationMessage own { 1, 1, "me", "Ann", "hello", std::nullopt };
    // This message carries the Codex task it came from, which shows in the log as "CODEX LOCAL ·
    // t1".
    collaboration::protocol::CollaborationMessage other { 2, 2, "p2", "Bob", "hi",
        collaboration::protocol::SharedCodexAttribution {
            codex::server::CodexServerId::local(), "t1", "i1" } };
    events->push_back(Ev { Ev::Message { own } });
    events->push_back(Ev { Ev::Message { other } });
    // The events are taken in and laid out over two frames before the room's body is looked up.
    m.window->draw();
    m.window->draw();
    EXPECT_TRUE(m.has("collaboration-connected-body"));
    EXPECT_TRUE(m.has("collaboration-send-message"));
    EXPECT_TRUE(m.has("collaboration-copy-invite"));
    auto you = m.window->find_text("YOU");
    auto bob = m.window->find_text("Bob");
    ASSERT_TRUE(you && bob);
    // Only the order of the two x positions is checked, so the widths of the bubbles are free to
    // change.
    EXPECT_GT(you->bounds.origin.x, bob->bounds.origin.x) << "this peer's message sits on the trailing side";
    EXPECT_TRUE(m.window->find_text("CODEX LOCAL · t1"));
    type(&codex::view::Room::Inputs::composer, "  again ");
    m.click("collaboration-send-message");
    // The trimmed text is held as pending after the send, and SENDING… shows meanwhile; no echo of
    // the message is queued here to settle it.
    EXPECT_EQ(room(m).link->pending_text(), "again");
    EXPECT_TRUE(m.window->find_text("SENDING…"));
    // The same button means something else for the host: it ends the room for everybody, and so
    // sends EndRoom.
    m.click("collaboration-leave-room");
    ASSERT_FALSE(sent->empty());
    EXPECT_TRUE(
        std::holds_alternative<collaboration::runtime::CollaborationCommand::EndRoom>(sent->back().value));
}

// Covers three ways to the end of the log: opening by pointer, opening by key after having
// scrolled away, and a message arriving while the popup is open.
TEST(MainWindow, OpeningTheCollaborationPopupFocusesItAtTheNewestMessage)
{
    Harness m;
    auto port = std::make_unique<WindowRoomPort>();
    auto events = port->events;
    room(m).link = std::make_shared<codex::control::RoomLink>(std::move(port), std::nullopt);
    m.window->draw();
    using Ev = collaboration::runtime::CollaborationEvent;
    collaboration::invite::CollaborationInvite invite { "room-1", "wss://proxy.example.test/room",
        std::string(42, 'a') + "A" };
    events->push_back(Ev { Ev::HostReady { "room-1", "me", "Ann", "ws://127.0.0.1:9", invite } });
    // 40 messages, enough to make the log taller than the popup; the check on the maximum offset
    // below confirms it.
    for (uint64_t i = 1; i <= 40; ++i)
        events->push_back(
            Ev { Ev::Message { { i, i, "p2", "Bob", "message " + std::to_string(i), std::nullopt } } });
    m.window->draw();

    // Opened from the rail by pointer, then again by key after scrolling back to the top.
    auto at_end = [&] {
        // A log that cannot scroll has a maximum of 0 and would count as being at its end without
        // having moved, so that case is ruled out first. Half a pixel is allowed for rounding.
        const float max = room(m).log.max_offset_for_scrollbar().y;
        return max > 0 && room(m).log.scroll_px_offset_for_scrollbar().y >= max - 0.5f;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 0) {
            m.click("collaboration-popup-trigger");
        } else {
            // Scrolls to the top and proves it, so that being at the end later is the work of
            // reopening the popup and not a leftover position.
            room(m).log.scroll_to({ 0, 0 });
            m.window->draw();
            ASSERT_FALSE(at_end());
            m.click("collaboration-collapse");
            // Collapsing need not leave the focus on the rail button for this test, so it is set
            // there before the key.
            room(m).rail_focus.focus(m.window->window());
            m.window->draw();
            EXPECT_TRUE(m.key("enter"));
        }
        // One frame opens the popup, the next one can use the size measured in the first to reach
        // the end.
        m.window->draw();
        m.window->draw();
        ASSERT_TRUE(m.has("collaboration-message-log"));
        EXPECT_TRUE(m.focused(room(m).panel_focus));
        EXPECT_GT(room(m).log.max_offset_for_scrollbar().y, 0.f) << "the log must overflow for this";
        EXPECT_TRUE(at_end());
    }

    // A message that arrives while the popup is open brings the log to its end too.
    room(m).log.scroll_to({ 0, 0 });
    m.window->draw();
    ASSERT_FALSE(at_end());
    // Continues the numbering after the 40 earlier messages, so it is the newest in the log.
    events->push_back(Ev { Ev::Message { { 41, 41, "p2", "Bob", "message 41", std::nullopt } } });
    m.window->draw();
    m.window->draw();
    EXPECT_TRUE(at_end());
    EXPECT_TRUE(m.window->find_text("message 41"));
}

std::string clipboard_text(Harness& m)
{
    // Gives an empty string both for an empty clipboard and for an item without text, so a
    // comparison fails cleanly and nothing is dereferenced.
    auto item = m.app.app().read_from_clipboard();
    const gui::ClipboardEntry* text = item ? item->find(gui::ClipboardEntry::Kind::Text) : nullptr;
    return text ? text->text : std::string();
}

// The button's spoken label carries the full figures, while the small badge shortens them. The
// label must therefore stay exact where the badge says "99+".
TEST(MainWindow, TheCollaborationRailButtonCountsPeersAndUnreadMessages)
{
    Harness m;
    auto port = std::make_unique<WindowRoomPort>();
    auto events = port->events;
    room(m).link = std::make_shared<codex::control::RoomLink>(std::move(port), std::nullopt);
    m.window->draw();
    using Ev = collaboration::runtime::CollaborationEvent;
    // `label` is the whole text for assistive tools; a null `badge` means that there must be no
    // badge element at all, not an empty one.
    struct Case {
        bool in_room;
        uint64_t unread;
        const char* label;
        const char* badge;
    };
    // The cases without a room come first, because the room is joined once and not left again.
    const std::vector<Case> cases {
        { false, 0, "Open human collaboration", nullptr },
        { false, 3, "Open human collaboration, 3 unread messages", "3" },
        { true, 0, "Open human collaboration, 2 peers connected", nullptr },
        { true, 100, "Open human collaboration, 2 peers connected, 100 unread messages", "99+" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The join is queued only while no room is open, so the last case reuses the room of the
        // one before it.
        if (c.in_room && !room(m).link->state().in_room())
            events->push_back(Ev {
                Ev::Joined { "room-1", "me", 1, {}, { { "me", "Ann", true }, { "p2", "Bob", true } }, {} } });
        m.window->draw();
        // Set after the draw that takes in the join, so that the count under test is the one the
        // next frame shows.
        room(m).link->state().unread = c.unread;
        m.window->draw();
        auto trigger = m.window->find("collaboration-popup-trigger");
        ASSERT_TRUE(trigger);
        EXPECT_EQ(trigger->label(), c.label);
        auto badge = m.window->find("collaboration-unread-badge");
        // Compares presence with expectation in both directions; the badge is read only in the
        // cases that have one.
        ASSERT_EQ(badge.has_value(), c.badge != nullptr);
        if (c.badge) {
            // For 100 unread messages the badge shows "99+", but its label still says 100.
            EXPECT_EQ(badge->label(), std::to_string(c.unread) + " unread collaboration messages");
            EXPECT_TRUE(m.window->find_text(c.badge));
        }
    }
    // An empty peer table still counts this peer.
    room(m).link->state().peers.clear();
    room(m).link->state().unread = 0;
    m.window->draw();
    EXPECT_EQ(m.window->find("collaboration-popup-trigger")->label(),
        "Open human collaboration, 1 peers connected");
}

// Looks at what the popup shows to a host and then to a member, including the parts that depend on
// who is present.
TEST(MainWindow, TheCollaborationPopupShowsWhatTheRoomViewAsks)
{
    Harness m;
    auto port = std::make_unique<WindowRoomPort>();
    auto events = port->events;
    room(m).link = std::make_shared<codex::control::RoomLink>(std::move(port), std::nullopt);
    m.window->draw();
    m.click("collaboration-popup-trigger");
    EXPECT_TRUE(m.window->find_text("EXPERIMENTAL")) << "the header's badge";
    EXPECT_FALSE(m.has("collaboration-copy-proxy-upstream")) << "no room yet";

    // The host: an empty log, COPY UPSTREAM copies the loopback address the proxy forwards to.
    using Ev = collaboration::runtime::CollaborationEvent;
    collaboration::invite::CollaborationInvite invite { "room-1", "wss://proxy.example.test/room",
        std::string(42, 'a') + "A" };
    // The fourth value is the local address of the host's server, distinct from the public one in
    // the invite. The two copy buttons must not be mixed up, so each copy is read back from the
    // clipboard.
    events->push_back(Ev { Ev::HostReady { "room-1", "me", "Ann", "ws://127.0.0.1:4711", invite } });
    m.window->draw();
    m.window->draw();
    EXPECT_TRUE(m.window->find_text("No human messages yet."));
    EXPECT_EQ(m.window->find("collaboration-message-log")->label(), "Human collaboration messages");
    EXPECT_EQ(m.window->find("collaboration-composer-box")->label(), "Human collaboration message");
    m.click("collaboration-copy-proxy-upstream");
    EXPECT_EQ(clipboard_text(m), "ws://127.0.0.1:4711");
    m.click("collaboration-copy-invite");
    // `rfind` with start 0 can match only at the very beginning, so this checks the prefix and
    // leaves the rest of the invite open.
    EXPECT_EQ(clipboard_text(m).rfind("orvilan-collab-v1:", 0), 0u);

    // Typing names only peers that are present, never this peer.
    events->push_back(Ev { Ev::Presence { { "p2", "Bob", true }, 1 } });
    events->push_back(Ev { Ev::Typing { "ghost", 2, true } });
    events->push_back(Ev { Ev::Typing { "me", 3, true } });
    m.window->draw();
    m.window->draw();
    EXPECT_FALSE(m.has("collaboration-typing")) << "nobody present is typing";
    // Now a present peer types, and the line must name him. Before this push the absence check
    // would also pass if typing were broken; this is the other half of it.
    events->push_back(Ev { Ev::Typing { "p2", 4, true } });
    m.window->draw();
    m.window->draw();
    EXPECT_TRUE(m.window->find_text("Bob typing…"));

    // A share preview sits above the log with its own buttons.
    room(m).link->share_preview = codex::control::SharePreview { "the answer",
        { codex::server::CodexServerId::local(), "t1", "i1" } };
    m.window->draw();
    EXPECT_TRUE(m.window->find_text("PREVIEW CODEX MESSAGE SHARE"));
    // The smaller y is the higher one on screen, so the preview comes above the log.
    EXPECT_LT(
        m.bounds("collaboration-share-preview").origin.y, m.bounds("collaboration-message-log").origin.y);
    m.click("collaboration-cancel-share");
    EXPECT_FALSE(m.has("collaboration-share-preview"));

    // A member has neither copy button.
    events->push_back(Ev { Ev::Closed { "Left the collaboration room" } });
    events->push_back(Ev { Ev::Joined { "room-2", "p9", 1, {}, { { "p9", "Ann", true } }, {} } });
    m.window->draw();
    m.window->draw();
    EXPECT_TRUE(m.has("collaboration-send-message"));
    EXPECT_FALSE(m.has("collaboration-copy-invite"));
    EXPECT_FALSE(m.has("collaboration-copy-proxy-upstream"));
    // LEAVE and not END: a member can go, but does not end the room for the others.
    EXPECT_TRUE(m.window->find_text("LEAVE"));
}

// The room is polled on a clock as long as the popup is open. A poll that finds nothing must not
// ask for a frame, or an open popup would redraw for ever.
TEST(MainWindow, AnOpenCollaborationPopupDrawsNothingWhileTheRoomIsQuiet)
{
    Harness m;
    auto port = std::make_unique<WindowRoomPort>();
    auto events = port->events;
    room(m).link = std::make_shared<codex::control::RoomLink>(std::move(port), std::nullopt);
    m.window->draw();
    using Ev = collaboration::runtime::CollaborationEvent;
    events->push_back(
        Ev { Ev::Joined { "room-1", "me", 1, {}, { { "me", "Ann", true }, { "p2", "Bob", true } }, {} } });
    // 399 messages in turn from this peer (even numbers) and from Bob (odd), so that a long log of
    // both kinds is laid out.
    for (uint64_t i = 2; i <= 400; ++i)
        events->push_back(Ev { Ev::Message { { i, i, i % 2 ? "p2" : "me", i % 2 ? "Bob" : "Ann",
            "message " + std::to_string(i), std::nullopt } } });
    m.click("collaboration-popup-trigger");
    // Takes in the queued events and settles the popup before the frames are counted; otherwise
    // late work would be blamed on the quiet stretch.
    m.app.run_until_idle();
    m.window->draw();
    ASSERT_TRUE(m.has("collaboration-message-log"));

    const uint64_t before = m.window->frames_drawn();
    m.app.advance(10s);
    EXPECT_EQ(m.window->frames_drawn(), before) << "the room's poll finds nothing and asks for no frame";
    // A message does ask for one.
    events->push_back(Ev { Ev::Message { { 401, 401, "p2", "Bob", "still here", std::nullopt } } });
    // No draw is called here: the poll has to find the message and ask for the frame by itself
    // within 100 ms.
    m.app.advance(100ms);
    EXPECT_GT(m.window->frames_drawn(), before);
}

// Sends keys through Qt to see which handler gets them: the focused rail item, the rail's own
// actions or the window's key bindings. Who wins depends on the mode shown.
TEST(MainWindow, RailNavigationThroughQtKeyEvents)
{
    Harness m(gui::test::TestOptions { .qt_windows = true });
    ASSERT_NE(m.window->native_window(), nullptr);
    DesktopApp& s = m.state();

    // Views: arrows wrap (as the rail's own SelectNext and SelectPrevious), Home and End jump.
    s.rail_focus(WorkbenchView::Dashboard).focus(m.window->window());
    m.window->draw();
    press(*m.window, Qt::Key_Up);
    EXPECT_EQ(s.workbench_view(), WorkbenchView::Journals);
    // The focus moves along with the selection; the next arrow would otherwise still act on the
    // old item.
    EXPECT_TRUE(m.focused(s.rail_focus(WorkbenchView::Journals)));
    press(*m.window, Qt::Key_Down);
    EXPECT_EQ(s.workbench_view(), WorkbenchView::Dashboard);
    press(*m.window, Qt::Key_End);
    EXPECT_EQ(s.workbench_view(), WorkbenchView::Journals);
    press(*m.window, Qt::Key_Home);
    EXPECT_EQ(s.workbench_view(), WorkbenchView::Dashboard);
    press(*m.window, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(s.workbench_view(), WorkbenchView::Prompts) << "shift+down reaches the item's own handler";
    // "Prompts" was just selected by key, so this exact line would be there if keys logged as
    // clicks do.
    EXPECT_FALSE(m.logged("activity view selected Prompts")) << "keys select without a log line";

    // Modes: Home and End switch; arrows reach the window's preset selection and leave the mode.
    s.rail_focus(DesktopMode::Brain).focus(m.window->window());
    m.window->draw();
    press(*m.window, Qt::Key_End);
    EXPECT_EQ(s.main_window().mode(), DesktopMode::Canvas);
    EXPECT_TRUE(m.focused(s.rail_focus(DesktopMode::Canvas)));
    press(*m.window, Qt::Key_Home);
    EXPECT_EQ(s.main_window().mode(), DesktopMode::Dashboard);
    EXPECT_TRUE(m.focused(s.rail_focus(DesktopMode::Dashboard)));
    // Remembered instead of assumed, so the check holds whichever preset the window starts with.
    size_t preset = m.stage().selected_preset;
    press(*m.window, Qt::Key_Right);
    EXPECT_EQ(s.main_window().mode(), DesktopMode::Dashboard);
    // There are five presets and the step wraps: from 4 it goes to (4 + 1) % 5 = 0.
    EXPECT_EQ(m.stage().selected_preset, (preset + 1) % 5);
    press(*m.window, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(s.main_window().mode(), DesktopMode::Dashboard) << "shift is ignored on the mode items";

    // Canvas mode does not bind Enter, so it reaches the mode item; Chat mode does not bind the arrows.
    press(*m.window, Qt::Key_End);
    EXPECT_EQ(s.main_window().mode(), DesktopMode::Canvas);
    // The focus is put on the Chat item while Canvas is still the mode, so that Enter has
    // something to change.
    s.rail_focus(DesktopMode::Chat).focus(m.window->window());
    m.window->draw();
    press(*m.window, Qt::Key_Return);
    EXPECT_EQ(s.main_window().mode(), DesktopMode::Chat);
    // In Chat mode the arrow is free, so the rail item gets it and moves on to its neighbour,
    // Canvas.
    press(*m.window, Qt::Key_Down);
    EXPECT_EQ(s.main_window().mode(), DesktopMode::Canvas);
}

TEST(MainWindow, TheComposerToolsMenuWorksFromTheKeyboard)
{
    Harness m(gui::test::TestOptions { .qt_windows = true }, {}, true, { 1400, 800 });
    ASSERT_NE(m.window->native_window(), nullptr);
    m.enter_mode(DesktopMode::Chat);
    ASSERT_TRUE(m.chat().view());
    // A reference to the view's shared state, good for the whole test: the checks read the focus
    // and the open menus from it after each key without reading the view again.
    chat_view::ChatView::State& chat = *m.chat().view()->read(m.app.app()).state;
    m.chat().view()->update(
        m.app.app(), [](chat_view::ChatView& view, gui::Context<chat_view::ChatView>& cx) {
            // A short conversation of two messages, seeded inside an update; `notify` is what
            // makes the change reach the next frame.
            seed_native_chat(view.desk(), { 2 });
            cx.notify();
        });
    m.window->draw();
    // Puts the focus on the trigger through the chat's own state, then draws so that the keys find
    // a laid-out button.
    chat.focus({ ChatFocus::ToolsTrigger });
    m.window->draw();

    press(*m.window, Qt::Key_Return);
    ASSERT_TRUE(chat.desk.chat_tools_open());
    ASSERT_TRUE(m.has("chat-tools-attach"));
    // Tab walks the rows in menu order; the arrows wrap over them.
    press(*m.window, Qt::Key_Tab);
    EXPECT_TRUE(m.focused(chat.tools_rows[size_t(ComposerTool::AttachImages)]));
    // A focused row still counts as the menu being the place of focus, so the menu does not close
    // while the user moves within it.
    EXPECT_EQ(chat.focused().place, ChatFocus::ToolsMenu);
    press(*m.window, Qt::Key_Tab);
    EXPECT_TRUE(m.focused(chat.tools_rows[size_t(ComposerTool::SavedPrompts)]));
    // Down from the last row wraps to the first, and Up from there back to the last.
    press(*m.window, Qt::Key_Down);
    EXPECT_TRUE(m.focused(chat.tools_rows[size_t(ComposerTool::AttachImages)]));
    press(*m.window, Qt::Key_Up);
    EXPECT_TRUE(m.focused(chat.tools_rows[size_t(ComposerTool::SavedPrompts)]));
    EXPECT_TRUE(chat.desk.chat_tools_open()) << "moving over the rows chooses nothing";

    // Enter on a row runs its tool; Escape from what it opened comes back to the trigger.
    press(*m.window, Qt::Key_Return);
    EXPECT_FALSE(chat.desk.chat_tools_open());
    EXPECT_TRUE(chat.desk.saved_prompts_open);
    press(*m.window, Qt::Key_Escape);
    EXPECT_FALSE(chat.desk.saved_prompts_open);
    EXPECT_EQ(chat.focused().place, ChatFocus::ToolsTrigger);

    // From the menu itself the first arrow lands on a row; Space runs it like Enter.
    press(*m.window, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    ASSERT_TRUE(chat.desk.chat_tools_open());
    // No row has the focus yet. Going up from the menu itself enters at the last row, as going
    // down would at the first.
    press(*m.window, Qt::Key_Up);
    EXPECT_TRUE(m.focused(chat.tools_rows[size_t(ComposerTool::SavedPrompts)]));
    press(*m.window, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_TRUE(chat.desk.saved_prompts_open);
}

/// A turn of the mouse wheel through the Qt window: `notches` up (positive) or down.
void wheel(gui::test::TestWindow& window, gui::Point at, int notches)
{
    // Qt counts a wheel notch as 120 units of angle, so -1 becomes -120, towards the end of the
    // list. The pixel delta is left empty, as for a plain mouse wheel.
    QWheelEvent event(QPointF(at.x, at.y), QPointF(at.x, at.y), QPoint(), QPoint(0, notches * 120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window.native_window(), &event);
    window.draw();
}

TEST(MainWindow, AnOverflowingLauncherScrollsByWheelAndToTheFocusedControl)
{
    // At 1024 x 640 the launcher's controls do not fit; the first assertions confirm it, since the
    // rest would be meaningless in a larger window.
    Harness m(gui::test::TestOptions { .qt_windows = true }, {}, true, { 1024, 640 });
    ASSERT_NE(m.window->native_window(), nullptr);
    gui::Bounds panel = m.bounds("launcher-panel");
    // Painted whole within the panel (what lies beyond its edge is not painted at all).
    auto shown = [&](std::string_view id) {
        // The probe may be empty when nothing is recorded under the id, which counts as not shown.
        auto probe = m.window->find(id);
        return probe && probe->bounds().top() >= panel.top() - 0.5f
            && probe->bounds().bottom() <= panel.bottom() + 0.5f;
    };
    // The footer is plain text, not an element with an id, so it is found by its words and checked
    // against the lower edge only.
    auto footer_shown = [&] {
        auto footer = m.window->find_text("1,811 NEURONS / 2,312 AXONS");
        return footer && footer->bounds.bottom() <= panel.bottom() + 0.5f;
    };
    ASSERT_FALSE(shown("open-canvas")) << "out of reach at this size";
    ASSERT_FALSE(footer_shown());
    // Kept for two comparisons: scrolled down it must have moved up without changing its size or
    // left edge, and back at the top it must be identical.
    gui::Bounds reset_before = m.bounds("reset-simulation");

    // The wheel over the launcher scrolls it to its end and back; its layout is the same, only moved.
    for (int turn = 0; turn < 20; ++turn)
        wheel(*m.window, panel.center(), -1);
    EXPECT_TRUE(shown("open-canvas"));
    EXPECT_TRUE(footer_shown());
    gui::Bounds reset_after = m.bounds("reset-simulation");
    EXPECT_EQ(reset_after.size, reset_before.size);
    EXPECT_EQ(reset_after.left(), reset_before.left());
    EXPECT_LT(reset_after.top(), reset_before.top());
    EXPECT_FALSE(shown("stage-model-picker")) << "scrolled past the top";

    // Tab walks the launcher's controls; the one it reaches comes into view.
    m.stage().focused_control = 6;
    press(*m.window, Qt::Key_Tab, Qt::NoModifier, "\t");
    ASSERT_EQ(m.stage().focused_control, 7u);
    EXPECT_TRUE(shown("stage-model-picker"));
    press(*m.window, Qt::Key_Tab, Qt::NoModifier, "\t");
    EXPECT_EQ(m.stage().focused_control, 0u);
    EXPECT_TRUE(shown("preset-0"));
    // As many notches upward, again more than needed, so the launcher stops at its top.
    for (int turn = 0; turn < 20; ++turn)
        wheel(*m.window, panel.center(), 1);
    EXPECT_EQ(m.bounds("reset-simulation"), reset_before) << "back at the top, as it was";
}

TEST(MainWindow, WindowKeysOfTheRouter)
{
    // Window-wide keys, sent without focusing a control first. Each part leaves the state in which
    // the next one starts, so their order matters.
    Harness m;
    DesktopApp& s = m.state();

    EXPECT_TRUE(m.key("ctrl-k"));
    EXPECT_TRUE(m.discovery().global_search_open());
    EXPECT_TRUE(m.has("global-search-dialog"));
    EXPECT_TRUE(m.key("escape"));
    EXPECT_FALSE(m.discovery().global_search_open());
    // The key itself may well be handled, and is: what must not follow is an open palette, hence
    // the test of both together.
    EXPECT_FALSE(m.key("ctrl-shift-k") && m.discovery().global_search_open())
        << "shift held: not the palette";
    EXPECT_EQ(s.main_window().mode(), DesktopMode::Canvas) << "ctrl-shift-k is the canvas layout switch";
    EXPECT_TRUE(m.key("ctrl-shift-k"));
    EXPECT_EQ(s.main_window().mode(), DesktopMode::Brain);

    // The key steps through three densities in a circle: Full, SidebarOnly, Focus and back to
    // Full.
    EXPECT_TRUE(m.key("ctrl-b"));
    EXPECT_EQ(s.main_window().density(), NavigationDensity::SidebarOnly);
    EXPECT_TRUE(m.key("ctrl-b"));
    EXPECT_EQ(s.main_window().density(), NavigationDensity::Focus);
    EXPECT_FALSE(m.has("activity-rail"));
    EXPECT_TRUE(m.key("ctrl-b"));
    EXPECT_EQ(s.main_window().density(), NavigationDensity::Full);

    // Tab walks the launcher's eight controls without moving window focus; the preset follows 0 to 4.
    m.stage().focused_control = 4;
    m.stage().selected_preset = 4;
    // Records the focused control and the preset after each Tab. The first four controls past 4
    // leave the preset alone: 5, 6 and 7 keep it at 4, then control 0 selects preset 0 and control
    // 1 selects preset 1.
    std::vector<std::pair<size_t, size_t>> walk;
    for (int i = 0; i < 5; ++i) {
        m.key("tab");
        walk.emplace_back(m.stage().focused_control, m.stage().selected_preset);
    }
    EXPECT_EQ(
        walk, (std::vector<std::pair<size_t, size_t>> { { 5, 4 }, { 6, 4 }, { 7, 4 }, { 0, 0 }, { 1, 1 } }));
    // The launcher's focus is a number in the stage's state; the window's real focus stays on the
    // root.
    EXPECT_TRUE(m.focused(s.main_window().root_focus()));

    // Enter on the camera control resets the camera.
    m.stage().camera.yaw_degrees = 90;
    m.stage().focused_control = 6;
    m.key("enter");
    EXPECT_EQ(m.stage().camera.yaw_degrees, 20);
    EXPECT_TRUE(m.logged("camera reset to native default"));
}

TEST(MainWindow, SettingsModalHandsFocusBack)
{
    Harness m;
    // With reduced motion off the modal has an opening and a closing phase, and the checks between
    // them depend on those phases taking time.
    m.app.app().set_reduced_motion(false);
    DesktopApp& s = m.state();
    // Gives the focus a known place before the modal opens, so that its return can be checked.
    s.rail_focus(DesktopMode::Brain).focus(m.window->window());
    m.window->draw();
    EXPECT_TRUE(m.key("ctrl-,"));
    EXPECT_TRUE(m.discovery().settings_modal.shown());
    m.app.advance(150ms);
    m.window->draw();
    EXPECT_TRUE(m.has("settings-dialog"));
    // The backdrop begins at 34, the height of the title bar, which therefore stays uncovered.
    EXPECT_EQ(m.bounds("settings-dialog-backdrop").origin.y, 34);
    EXPECT_TRUE(m.focused(m.discovery().fields()->settings_search.read(m.app.app()).focus_handle()))
        << "the search field takes the focus";

    // A shown tooltip takes the first Escape, the modal the second.
    m.window->mouse_move(m.window->find("titlebar-global-search")->center());
    m.window->draw();
    EXPECT_TRUE(m.key("escape"));
    EXPECT_TRUE(m.discovery().settings_modal.shown());
    EXPECT_TRUE(m.key("escape"));
    // Escape only starts the closing. The focus is handed back when it has finished, not at the
    // key press, which the next line checks.
    EXPECT_EQ(m.discovery().settings_modal.phase(), ui::settings_modal::ModalPhase::Closing);
    EXPECT_FALSE(m.focused(s.rail_focus(DesktopMode::Brain)));
    // Lets the closing phase run out. The idle run after it does what was left for the end,
    // including the return of the focus.
    m.app.advance(150ms);
    m.window->draw();
    m.app.run_until_idle();
    EXPECT_EQ(m.discovery().settings_modal.phase(), ui::settings_modal::ModalPhase::Closed);
    EXPECT_FALSE(m.has("settings-dialog"));
    EXPECT_TRUE(m.focused(s.rail_focus(DesktopMode::Brain)));
}

TEST(MainWindow, TheTitleBarPopoversShowTheirLabelsWhole)
{
    Harness m;
    // Gives the status popover a known activity to print, AMBIENT in the list below.
    m.stage().activity = worker::ACTIVITY_AMBIENT;
    struct Popover {
        const char* trigger;
        std::vector<const char*> labels;
    };
    // The labels each popover must show in full, under the id of the button that opens it.
    const Popover popovers[] = {
        { "titlebar-system-status", { "SYSTEM STATUS", "ORVILAN", "ACTIVITY / ", "AMBIENT" } },
        { "desktop-version-badge", { "ORVILAN DESKTOP", "PRODUCT", "DESKTOP LIBRARY", "BUILD COMMIT" } },
    };
    for (const Popover& popover : popovers) {
        SCOPED_TRACE(popover.trigger);
        m.click(popover.trigger);
        m.app.advance(20ms);
        m.window->draw();
        for (const char* label : popover.labels) {
            auto text = m.window->find_text(label);
            ASSERT_TRUE(text) << label;
            // The text is found by its content even when it is drawn cut off, so the flag from
            // layout has to be checked separately.
            EXPECT_FALSE(text->truncated) << label;
        }
        // Closes this popover so that the next one opens over a clear title bar.
        m.key("escape");
    }
}

/// A left click through the Qt window, then what the window system answers.
void click_through_qt(gui::test::TestWindow& window, gui::Point at)
{
    // Local, scene and global position are all the same point here, which is enough for hits
    // inside the window.
    QPointF point(at.x, at.y);
    for (QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
        // Qt reports the buttons still held after the event: the left one for a press, none for a
        // release.
        QMouseEvent event(type, point, point, point, Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.native_window(), &event);
    }
    // Lets Qt deliver the window state change that the click caused before the frame is drawn.
    QCoreApplication::processEvents();
    window.draw();
}

TEST(MainWindow, TheMaximiseButtonTurnsIntoRestoreWhileTheWindowIsMaximised)
{
    Harness m(gui::test::TestOptions { .qt_windows = true });
    ASSERT_NE(m.window->native_window(), nullptr);
    // Looked up anew each time, since the label is read from the frame drawn last and an older
    // result would keep the old one.
    auto button = [&] { return m.window->find("caption-maximize"); };
    ASSERT_TRUE(button());
    EXPECT_EQ(button()->label(), "Maximize");

    click_through_qt(*m.window, button()->center());
    // Checks Qt's state and, on the next line, the app's own idea of it; the button's label has to
    // follow both.
    ASSERT_TRUE(m.window->native_window()->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(m.window->window().window_bounds().state, gui::WindowBounds::State::Maximized);
    ASSERT_TRUE(button());
    EXPECT_EQ(button()->label(), "Restore");

    click_through_qt(*m.window, button()->center());
    EXPECT_FALSE(m.window->native_window()->windowState() & Qt::WindowMaximized);
    ASSERT_TRUE(button());
    EXPECT_EQ(button()->label(), "Maximize");
}

// Checks the veto without a Codex server, by replacing the question whether work is going on.
TEST(MainWindow, CloseHandlerVetoWhileCodexWorks)
{
    Harness m;
    // Captured by reference in the hook on the next line, so changing it later changes what the
    // window is told.
    bool working = true;
    codex::view::task_control_part(m.state().main_parts())->active_work = [&] { return working; };
    EXPECT_FALSE(m.window->window().request_close(m.app.app()));
    m.window->draw();
    EXPECT_TRUE(m.window->find_text("Codex is still working"));
    EXPECT_TRUE(m.window->find_text("INTERRUPT AND EXIT"));
    EXPECT_FALSE(m.window->window().request_close(m.app.app())) << "a second close opens no second prompt";
    // A refused close must not have begun the quit either.
    EXPECT_FALSE(m.app.app().is_quitting());

    working = false;
    // Opens a detached window first, so that the approved close has one to take along.
    m.key("ctrl-shift-l");
    ASSERT_TRUE(m.state().runtime_of(DetachedWindow::RuntimeLog)->open);
    EXPECT_TRUE(m.window->window().request_close(m.app.app()));
    // With no work going on the close is granted at once, and the grant is remembered as approval
    // to quit.
    EXPECT_TRUE(m.state().quit_approved());
    EXPECT_FALSE(m.state().runtime_of(DetachedWindow::RuntimeLog)->open)
        << "detached windows close with the main window";
}

// A logout or `kill`: nobody is there to answer the Codex prompt, so the quit goes on without it and
// stops Codex as an agreed quit does.
TEST(MainWindow, AnEndAskedFromOutsideQuitsWithoutTheCodexPrompt)
{
    Harness m;
    // Work goes on throughout, so a missing prompt comes from the kind of request and not from
    // Codex being idle.
    codex::view::task_control_part(m.state().main_parts())->active_work = [] { return true; };
    m.app.app().request_end();
    // The end request is queued, not carried out in the call, so it needs an idle run before its
    // effects are checked.
    m.app.run_until_idle();
    m.window->draw();
    EXPECT_FALSE(m.window->find_text("Codex is still working"));
    EXPECT_TRUE(m.state().quit_approved());
    EXPECT_TRUE(m.app.app().is_quitting());
}

TEST(MainWindow, PlanWindowOpensOnceAndClosesWithTheMainWindow)
{
    // Declared before the harness and so destroyed after it: the folders and the changed
    // environment stay in place while the windows still use them.
    platform::TempFolder home;
    // The plan window's readers look for sessions in this empty home, not the user's.
    platform::testing::ScopedEnv env { { "HOME", home.path().string() },
        { "CODEX_HOME", (home.path() / "codex").string() },
        { "ORVILAN_MYRD_HOME", (home.path() / "myrd").string() },
        { "ORVILAN_CLAUDE_SESSIONS_DIR", std::nullopt }, { "XDG_CONFIG_HOME", std::nullopt } };
    platform::TempFolder data;
    Harness m({}, data.path());
    m.key("ctrl-shift-p");
    EXPECT_TRUE(m.logged("plan window opened"));
    std::vector<gui::WindowId> windows = m.app.app().windows();
    // The main window is the first in the list and the detached one the second, which the index 1
    // below relies on.
    ASSERT_EQ(windows.size(), 2u);
    gui::Window* plan_window = m.app.app().window(windows[1]);
    EXPECT_EQ(plan_window->options().title, "ORVILAN Plan");
    gui::test::TestWindow plan(m.app, windows[1]);
    // Turns on recording for this window before it is drawn; the lookups below read what that
    // frame recorded.
    plan.window().set_recording(true);
    plan.draw();
    EXPECT_TRUE(plan.find("plan-window"));
    EXPECT_FALSE(plan.find_text("not available")) << "the window is built";

    m.key("ctrl-shift-p");
    EXPECT_TRUE(m.logged("plan window focused"));
    // Still two: the second press found the open window instead of making another.
    EXPECT_EQ(m.app.app().windows().size(), 2u);

    // The close is approved at once, as nothing is working. The detached window follows in the
    // idle run after it.
    EXPECT_TRUE(m.window->window().request_close(m.app.app()));
    m.app.run_until_idle();
    EXPECT_FALSE(m.state().runtime_of(DetachedWindow::Plan)->open) << "it closes with the main window";
    EXPECT_TRUE(std::filesystem::exists(data.path() / "plan-window.json")) << "keeping its place";
}

TEST(MainWindow, RuntimeLogWindowOpensOnceThenComesForward)
{
    platform::TempFolder data;
    // The data folder is given because the window's place is to be read back from it, both by the
    // next opening and by the last check.
    Harness m({}, data.path());
    m.click("open-runtime-log");
    EXPECT_TRUE(m.logged("runtime log window opened"));
    std::vector<gui::WindowId> windows = m.app.app().windows();
    ASSERT_EQ(windows.size(), 2u);
    gui::Window* log_window = m.app.app().window(windows[1]);
    EXPECT_EQ(log_window->options().title, "ORVILAN Runtime Log");
    // A window of 760 x 560 at (580, 260) has its centre at 580 + 380 = 960 and 260 + 280 = 540.
    EXPECT_EQ(log_window->bounds(), (gui::Bounds { { 580, 260 }, { 760, 560 } }))
        << "centred on the main window's display";
    EXPECT_TRUE(log_window->is_window_active());
    m.window->draw();
    EXPECT_TRUE(m.state().runtime_of(DetachedWindow::RuntimeLog)->open);

    // Asked again: one window, brought forward.
    m.key("ctrl-shift-l");
    EXPECT_TRUE(m.logged("runtime log window focused"));
    EXPECT_EQ(m.app.app().windows().size(), 2u);

    // It closes itself; the launcher hears of it and the next press opens it where it was left.
    gui::test::TestWindow log(m.app, windows[1]);
    // Moves the window away from its default place, so that opening there again can only come from
    // the remembered bounds.
    log_window->set_bounds({ { 300, 200 }, { 700, 500 } });
    m.app.advance(1ms);
    log.draw();
    m.window->draw();
    // The main window must be clean at this point. Only then does its being dirty after the close
    // show that the close caused the redraw.
    ASSERT_FALSE(m.window->window().is_dirty());
    EXPECT_TRUE(log.key("escape"));
    m.app.run_until_idle();
    EXPECT_EQ(m.app.app().windows().size(), 1u);
    // The record was updated although the close began in the other window and not through the main
    // one.
    EXPECT_FALSE(m.state().runtime_of(DetachedWindow::RuntimeLog)->open);
    EXPECT_TRUE(m.window->window().is_dirty()) << "the open mark goes";
    m.click("open-runtime-log");
    ASSERT_EQ(m.app.app().windows().size(), 2u);
    EXPECT_EQ(
        m.app.app().window(m.app.app().windows()[1])->bounds(), (gui::Bounds { { 300, 200 }, { 700, 500 } }));
    EXPECT_TRUE(std::filesystem::exists(data.path() / "runtime-log-window.json"));
}

TEST(MainWindow, LiveDiffWindowOpensFromItsToggleAndClosesWithTheMainWindow)
{
    platform::TempFolder data;
    Harness m({}, data.path());
    // Goes the same way as the other detached windows, by the key shared between opening and
    // bringing forward.
    m.key("ctrl-shift-d");
    EXPECT_TRUE(m.logged("live diff window opened"));
    ASSERT_EQ(m.app.app().windows().size(), 2u);
    gui::Window* ide = m.app.app().window(m.app.app().windows()[1]);
    EXPECT_EQ(ide->options().title, "ORVILAN IDE");
    EXPECT_TRUE(m.state().runtime_of(DetachedWindow::LiveDiff)->open);
    // Wraps the window that already exists, by its id, so that it can be drawn and searched like
    // the main one.
    gui::test::TestWindow shown(m.app, ide->id());
    shown.window().set_recording(true);
    shown.draw();
    EXPECT_TRUE(shown.find("live-diff-control-bar"));

    m.key("ctrl-shift-d");
    EXPECT_TRUE(m.logged("live diff window focused"));
    EXPECT_EQ(m.app.app().windows().size(), 2u);

    EXPECT_TRUE(m.window->window().request_close(m.app.app()));
    m.app.run_until_idle();
    // The record is what is checked, not the window pointer, which no longer refers to a live
    // window after the close.
    EXPECT_FALSE(m.state().runtime_of(DetachedWindow::LiveDiff)->open);
    EXPECT_TRUE(std::filesystem::exists(data.path() / "live-diff-window.json")) << "its place is kept";
}

TEST(MainWindow, BrainWindowOpensOnceThenComesForwardAndClosesWithIt)
{
    // The brain window reads the agents' homes: an empty one here.
    platform::TempFolder home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("CODEX_HOME", (home.path() / "codex").c_str(), 1);
    ::setenv("ORVILAN_MYRD_HOME", (home.path() / "myrd").c_str(), 1);
    platform::TempFolder data;
    Harness m({}, data.path());
    m.key("ctrl-shift-b");
    EXPECT_TRUE(m.logged("brain window opened"));
    std::vector<gui::WindowId> windows = m.app.app().windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(m.app.app().window(windows[1])->options().title, "ORVILAN Brain");
    EXPECT_TRUE(m.state().runtime_of(DetachedWindow::Brain)->open);
    // The second request comes from the launcher button instead of the key: both ways lead to the
    // same record, so it finds the window open.
    m.click("open-brain");
    EXPECT_TRUE(m.logged("brain window focused"));
    EXPECT_EQ(m.app.app().windows().size(), 2u) << "one brain window";

    // Closes this one window the way the main window does for its detached ones, while the main
    // window itself stays open; one window is left afterwards.
    window_host::close_from_main(*m.state().runtime_of(DetachedWindow::Brain), m.app.app());
    m.app.run_until_idle();
    EXPECT_EQ(m.app.app().windows().size(), 1u);
    EXPECT_FALSE(m.state().runtime_of(DetachedWindow::Brain)->open);
    EXPECT_TRUE(std::filesystem::exists(data.path() / "brain-window.json")) << "its place is kept";
}

TEST(MainWindow, MemoryWindowOpensOnceAndClosesWithTheMainWindow)
{
    platform::TempFolder data;
    // The memory and plan hubs read this home only.
    platform::testing::ScopedEnv home({ { "HOME", data.path().string() }, { "CODEX_HOME", std::nullopt } });
    Harness m({}, data.path());
    m.key("ctrl-shift-m");
    EXPECT_TRUE(m.logged("memory window opened"));
    std::vector<gui::WindowId> windows = m.app.app().windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(m.app.app().window(windows[1])->options().title, "ORVILAN Memory");
    gui::test::TestWindow memory(m.app, windows[1]);
    memory.window().set_recording(true);
    // Marks the window as visible on screen, which the harness does not take for granted for a
    // window opened by the app.
    memory.set_exposed(true);
    memory.draw();
    // Zero files, because the home it reads is the fresh temporary folder.
    EXPECT_TRUE(memory.find_text("What your agents remember · 0 files"));

    m.key("ctrl-shift-m");
    EXPECT_TRUE(m.logged("memory window focused"));
    EXPECT_TRUE(m.app.app().window(windows[1])->is_window_active());
    EXPECT_EQ(m.app.app().windows().size(), 2u);

    // Asks the main window's own close handler directly, without going through the window's close
    // request.
    m.with([](DesktopApp& self, gui::Window& window, gui::Context<DesktopApp>& cx) {
        return self.should_close(window, cx);
    });
    m.app.run_until_idle();
    EXPECT_EQ(m.app.app().windows().size(), 1u) << "the main window closes it";
    EXPECT_TRUE(std::filesystem::exists(data.path() / "memory-window.json"));
}

TEST(MainWindow, QuitKeysAndTheMenu)
{
    // Both keys must quit in the same way, so each gets a fresh app: the first one is already
    // quitting and could not be used again.
    for (const char* keystroke : { "ctrl-q", "alt-f4" }) {
        SCOPED_TRACE(keystroke);
        Harness m;
        m.key("ctrl-shift-l");
        // A handle of its own, so that the record can still be read after the quit has taken the
        // window away.
        WindowRuntime log = m.state().runtime_of(DetachedWindow::RuntimeLog);
        ASSERT_TRUE(log->open);
        EXPECT_TRUE(m.key(keystroke));
        m.app.run_until_idle();
        EXPECT_TRUE(m.app.app().is_quitting());
        EXPECT_FALSE(log->open) << "the detached windows go as they do when the main window closes";
    }
    // The third way to quit, by the menu: the action is taken from the menu entry itself, so an
    // entry bound to the wrong action would fail.
    Harness m;
    const auto& menus = m.app.app().menus();
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].name, "ORVILAN");
    ASSERT_EQ(menus[0].items.size(), 1u);
    EXPECT_EQ(menus[0].items[0].name, "Quit ORVILAN");
    EXPECT_TRUE(m.window->window().dispatch_action(menus[0].items[0].action, m.app.app()));
    m.app.run_until_idle();
    EXPECT_TRUE(m.app.app().is_quitting());
}

TEST(MainWindow, WithoutTheGitRecordTheCanvasControlsAreAbsent)
{
    // The last argument leaves out the git record. The plan and canvas controls go with it, while
    // the brain window keeps its button.
    Harness m({}, {}, false);
    EXPECT_FALSE(m.has("titlebar-layout-switch"));
    EXPECT_FALSE(m.has("open-git"));
    EXPECT_FALSE(m.has("open-plan"));
    EXPECT_FALSE(m.has("open-canvas"));
    EXPECT_TRUE(m.has("open-brain"));
    // The key for the canvas layout must do nothing either; hiding the buttons alone would leave a
    // way in.
    m.key("ctrl-shift-k");
    EXPECT_EQ(m.state().main_window().mode(), DesktopMode::Brain);
}

TEST(MainWindow, DensityIsSavedInTheDataFolder)
{
    auto folder = platform::TempFolder::create();
    ASSERT_TRUE(folder);
    {
        // In a block of its own, so that the first window is gone before the file is read and the
        // second one opens.
        Harness m({}, folder->path());
        m.key("ctrl-b");
        // A notice here would mean that the preference could not be saved, and the file check
        // below would fail for another reason.
        EXPECT_FALSE(m.state().main_window().preferences_notice());
    }
    std::ifstream file(folder->path() / "desktop-ui-settings.json");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("sidebar_only"), std::string::npos) << text.str();
    // A new app on the same folder starts with the saved density; no key is pressed in it.
    Harness again({}, folder->path());
    EXPECT_EQ(again.state().main_window().density(), NavigationDensity::SidebarOnly);
    EXPECT_FALSE(again.has("activity-rail"));
}

TEST(MainWindow, AnIdleWindowDrawsNothing)
{
    Harness m;
    // Counted after the window has opened and drawn. In ten seconds of the test's clock no
    // animation, timer or poll may ask for one more frame.
    uint64_t frames = m.window->frames_drawn();
    m.app.advance(10s);
    EXPECT_EQ(m.window->frames_drawn(), frames);
}

// This process as the LIVE PROCESS rows see it: a quarter of the machine, 48 MiB, and a count of reads.
class MeteredProcess final : public tasks::procs::ProcessSystem {
public:
    // Other processes play no part in these rows, so the list is empty.
    std::vector<tasks::procs::ProcEntry> snapshot() override { return {}; }
    std::optional<tasks::procs::ProcEntry> process(uint32_t pid) override
    {
        // Counts first, so the first reading is number 1 and starts with the second entry of
        // `idle_spent`. A reading is therefore also the step that moves the CPU time on.
        const size_t read = ++reads;
        // Half a second of CPU in each 2 s between readings, unless it idles through `idle_spent`.
        cpu_time += busy || idle_spent.empty() ? 5'000'000 : idle_spent[read % idle_spent.size()];
        // Name, start value and pid stay the same from one reading to the next, so successive
        // readings describe one process and their CPU times can be subtracted.
        return tasks::procs::ProcEntry { .name = "orvilan-desktop",
            .started = 7,
            .pid = pid,
            .cpu_time = cpu_time,
            .memory = 48 * 1024 * 1024 };
    }
    std::vector<tasks::procs::Victim> terminate(const std::vector<tasks::procs::Victim>&) override
    {
        return {};
    }
    uint32_t own_pid() const override { return 42; }
    uint32_t parallelism() const override { return cores; }

    // Tests compare this before and after a stretch of time to tell whether sampling went on.
    std::atomic<size_t> reads { 0 };
    // The running total in units of 100 ns, as a system reports it: it only grows, and the share
    // comes from the difference between readings.
    uint64_t cpu_time = 0;
    // The share is of the whole machine: 0.5 s of CPU in 2 s is 25 % on one core, but 0.5 / 2 / 13
    // = 1.92 % on thirteen.
    uint32_t cores = 1;
    // Empty means a steady 0.5 s for each reading. Otherwise the amounts are used in turn,
    // starting over at the end.
    std::vector<uint64_t> idle_spent; // in 100 ns, one after the other
    // Overrides `idle_spent` while it is true, so a test can turn an idle process into a busy one
    // without replacing it.
    std::atomic<bool> busy { false };
};

// The main window whose LIVE PROCESS rows read `process`.
struct MeteredWindow {
    // Keeps a pointer to the process and gives the same one to the window, so that a test can
    // change the load and count the readings while the window runs.
    explicit MeteredWindow(std::shared_ptr<MeteredProcess> metered)
        : process(std::move(metered))
    {
        DesktopInputs inputs;
        inputs.runtime_log = runtime_log::RuntimeLogStore::create();
        inputs.render_telemetry = std::make_shared<render::RenderTelemetryStore>();
        inputs.process_system = process;
        // Opened in the body, because it needs both the app and the filled inputs. It may fail, so
        // the tests assert `opened` before using `row`.
        opened = window_test::open_test_main_window(app, std::move(inputs), { 1400, 800 });
    }
    // True when the last frame drew exactly such a text; it says nothing about which row it stands
    // in.
    bool row(std::string_view text) const { return opened->window.find_text(text).has_value(); }

    // Declared before `opened` and therefore destroyed after it: the window's handles go first,
    // the app last.
    gui::test::TestApp app;
    std::shared_ptr<MeteredProcess> process;
    std::optional<window_test::OpenedWindow> opened;
};

TEST(MainWindow, LiveProcessRowsAreSampledOnlyWhileTheyShow)
{
    MeteredWindow m(std::make_shared<MeteredProcess>());
    ASSERT_TRUE(m.opened);
    // Advancing the clock makes a reading due, the idle run takes its answer, and the last 20 ms
    // let the frame that shows it be drawn.
    auto settle = [&](std::chrono::nanoseconds time) {
        m.app.advance(time);
        m.app.run_until_idle();
        m.app.advance(std::chrono::milliseconds(20)); // the frame the reading asked for
    };
    m.app.run_until_idle();
    m.app.advance(std::chrono::milliseconds(20));
    EXPECT_TRUE(m.row("48.0 MB")) << "resident memory from the first reading";
    // A share needs two readings to subtract; memory is a plain figure and shows at once.
    EXPECT_FALSE(m.row("25.00%")) << "no CPU share before a second reading";
    settle(std::chrono::seconds(2));
    // 5,000,000 units of 100 ns are 0.5 s, a quarter of the 2 s between readings on the one core.
    EXPECT_TRUE(m.row("25.00%"));
    EXPECT_TRUE(m.row("48.0 MB"));

    m.opened->window.set_exposed(false);
    // Lets a reading that was already on its way finish, so that the count taken next is the final
    // one for the hidden window.
    settle(std::chrono::seconds(2));
    const size_t hidden_at = m.process->reads;
    settle(std::chrono::seconds(60));
    EXPECT_EQ(m.process->reads, hidden_at) << "nothing is read while the window cannot be seen";
    m.opened->window.set_exposed(true);
    settle(std::chrono::seconds(4));
    EXPECT_GT(m.process->reads, hidden_at) << "shown again, the rows are sampled again";

    // The window stays visible, but in Canvas mode there is no panel with these rows, so the
    // sampling has to stop for that reason too.
    m.opened->view.update(m.app.app(), [&](DesktopApp& self, gui::Context<DesktopApp>& cx) {
        self.set_mode(DesktopMode::Canvas, m.opened->window.window(), cx);
    });
    settle(std::chrono::seconds(2));
    const size_t away_at = m.process->reads;
    settle(std::chrono::seconds(60));
    EXPECT_EQ(m.process->reads, away_at) << "nothing is read while the rows are not on screen";
}

// At rest this process spends a little CPU, never quite the same between two readings: the figure stands
// still and so does the window, while a real change of load shows at the next reading.
TEST(MainWindow, AnIdleProcessReadsSteadilyAndDrawsNothing)
{
    // Two loads whose readings differ one by one but whose shown figure must not change.
    struct Case {
        const char* load;
        std::vector<uint64_t> idle_spent; // in 100 ns, one after the other, a reading each
        // For the second load either figure is accepted: five readings in 10 s hold three of one
        // amount and two of the other, 560,000 or 590,000 units, so 56 or 59 ms. Over 10 s and 13
        // cores that gives 0.043 or 0.045 %. Whichever comes first must then stay.
        std::vector<std::string_view> figures; // what the first whole span may read
    };
    const Case cases[] = {
        // 40 ms in every 10 s of a 13-core machine, unevenly between readings.
        { "even over the span", { 70'000, 90'000, 80'000, 60'000, 100'000 }, { "0.03%" } },
        // 56 or 59 ms in turn in each 10 s: 0.043 and 0.045 %, on either side of the rounding edge.
        { "about a rounding edge", { 100'000, 130'000 }, { "0.04%", "0.05%" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.load);
        auto metered = std::make_shared<MeteredProcess>();
        // Set before the window opens, since the readings start with it.
        metered->cores = 13;
        metered->idle_spent = c.idle_spent;
        MeteredWindow m(metered);
        ASSERT_TRUE(m.opened);
        // A millisecond at a time, each answer taken before the clock moves on: an answer taken late on
        // this clock would push every later reading back (as a loaded machine running the tests does).
        auto settle = [&](int readings) {
            // A reading is due every 2000 ms, so six of them take 12,020 ms here. That is more
            // than the 10 s over which the share is formed, so the figure rests on a full span.
            for (int ms = 0; ms < readings * 2000 + 20; ++ms) { // and the frame the last reading asked for
                m.app.advance(std::chrono::milliseconds(1));
                m.app.run_until_idle();
            }
        };
        m.app.run_until_idle();
        settle(6);
        // Takes the first accepted figure that is on screen. Later checks compare with this one
        // and not with the list, so a flip between 0.04% and 0.05% fails.
        auto first
            = std::find_if(c.figures.begin(), c.figures.end(), [&](std::string_view f) { return m.row(f); });
        ASSERT_NE(first, c.figures.end());
        const std::string_view figure = *first;
        const uint64_t frames = m.opened->window.frames_drawn();
        const size_t reads = m.process->reads;
        // A minute of further readings: the process is still watched, but not one of them may
        // cause a frame.
        settle(30);
        EXPECT_GE(m.process->reads, reads + 30) << "still read every 2 s";
        EXPECT_EQ(m.opened->window.frames_drawn(), frames) << "a figure that stands still draws nothing";
        EXPECT_TRUE(m.row(figure));

        m.process->busy = true;
        // After a single busy reading the exact figure is left open, as the span then mixes one
        // busy stretch with idle ones. It only has to leave the old value at once.
        settle(1);
        EXPECT_FALSE(m.row(figure)) << "a busy stretch shows at the next reading";
        EXPECT_GT(m.opened->window.frames_drawn(), frames);
        // With four more, five busy readings fill the span: 5 x 0.5 s = 2.5 s in 10 s, and 2.5 /
        // 10 / 13 = 1.92 %.
        settle(4);
        EXPECT_TRUE(m.row("1.92%")) << "half a second in every 2 s of 13 cores, once it fills the 10 s";
    }
}

// A pure function, tested without a window. 100 px of wheel change a zoom of 1.0 by 0.1 either
// way, and the result is kept from 0.6 to 2.0 however large the delta is.
TEST(BrainCamera, WheelZoomStaysWithinItsRange)
{
    struct Case {
        float zoom;
        float delta_px;
        float expected;
    };
    // The third and fourth case start just inside a limit and overshoot it by far; the last one
    // starts on a limit and must stay there with no movement.
    const Case cases[] = {
        { 1.0f, 100.0f, 1.1f },
        { 1.0f, -100.0f, 0.9f },
        { 1.95f, 1e6f, 2.0f },
        { 0.65f, -1e6f, 0.6f },
        { 2.0f, 0.0f, 2.0f },
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(brain_mode::wheel_camera_zoom(c.zoom, c.delta_px), c.expected)
            << c.zoom << " " << c.delta_px;
}

// Task control's transcript hooks reach the stage's list: streamed items are projected after each poll,
// a reader at the end is kept there, and one who scrolled up keeps their row.
TEST(MainWindow, CodexEventsReprojectTheTranscriptAndFollowOnlyAReaderAtTheEnd)
{
    Harness m(gui::test::TestOptions { .qt_windows = true }, {}, true, { 1400, 800 });
    // Without animated scrolling the positions checked after a frame are the final ones.
    m.app.app().set_reduced_motion(true);
    DesktopApp& s = m.state();
    m.enter_mode(DesktopMode::Chat);
    m.click("chat-source-codex");
    ASSERT_TRUE(window_test::task_control(s).control);
    ASSERT_TRUE(m.codex);
    using Event = codex::runtime::CodexRuntimeEvent;
    using codex::protocol::NormalizedEvent;
    m.codex->queued.push_back(
        { 1, Event::State { codex::state::RuntimeState::Ready, "Codex App Server ready", std::nullopt } });
    // The task is made known and attached before the draw that takes in the ready event, so that
    // it has a row in the sidebar to click.
    window_test::task_control(s).control->servers()->thread_mut("t1");
    window_test::task_control(s).control->servers()->attach("t1");
    m.window->draw();
    m.click("codex-task-t1");

    size_t sent = 0;
    // Queues one question and its answer as finished items of a new turn. The counter gives each
    // exchange ids of its own ("u0" and "r0" in "turn-0"), so nothing replaces an earlier item,
    // and each call adds two rows.
    auto exchange = [&] {
        std::string n = std::to_string(sent++);
        std::string turn = "turn-" + n;
        m.codex->queued.push_back({ 1,
            Event::Normalized { { NormalizedEvent::ItemCompleted { "t1", turn,
                platform::json::Object { { "id", "u" + n }, { "type", "userMessage" },
                    { "content",
                        platform::json::Array { platform::json::Object {
                            { "type", "text" }, { "text", "Question " + n } } } } } } } } });
        m.codex->queued.push_back({ 1,
            Event::Normalized { { NormalizedEvent::ItemCompleted { "t1", turn,
                platform::json::Object { { "id", "r" + n }, { "type", "agentMessage" },
                    { "text", "Answer " + n + ": the build passes and the tests run." } } } } } });
    };
    auto row = [&](size_t index) { return m.bounds(gui::ElementId("codex-row", index).text()); };
    // Compares the lower edge of the last row with that of the list. The row count is read on each
    // call because it grows between calls.
    auto last_shown = [&] {
        size_t rows = window_test::task_control(s).stage_memory->transcript->rows().size();
        return row(rows - 1).bottom() <= m.bounds("codex-transcript").bottom() + 0.5f;
    };
    for (int n = 0; n < 30; ++n)
        exchange();
    m.window->draw();
    m.window->draw();
    ASSERT_TRUE(window_test::task_control(s).stage_memory);
    // A reference to the list the stage keeps. It is read again after later events, so the test
    // also relies on the list being updated in place.
    const auto& list = *window_test::task_control(s).stage_memory->transcript;
    // 30 exchanges of two items each.
    ASSERT_EQ(list.rows().size(), 60u) << "the poll's events were projected";
    EXPECT_TRUE(list.reading().following);
    EXPECT_TRUE(last_shown());

    // The reader scrolls up: the next items neither move the rows read nor pull the list down.
    wheel(*m.window, m.bounds("codex-transcript").center(), 6);
    ASSERT_FALSE(list.at_end());
    // A row the reader sees now, wherever the row heights put it.
    size_t seen = list.rows().size();
    while (seen-- > 0) {
        auto probe = m.window->find(gui::ElementId("codex-row", seen).text());
        if (probe && probe->bounds().bottom() <= m.bounds("codex-transcript").bottom())
            break;
    }
    ASSERT_LT(seen, list.rows().size());
    // Both position and size are kept, so the comparison below also notices a row that was laid
    // out again at another height.
    gui::Bounds read = row(seen);
    exchange();
    m.window->draw();
    m.window->draw();
    EXPECT_EQ(list.rows().size(), 62u);
    // The two new rows are added below; the row being read must not move by even a fraction.
    EXPECT_EQ(row(seen), read);
    EXPECT_FALSE(list.reading().following);

    // Back at the end, the next items keep it there.
    wheel(*m.window, m.bounds("codex-transcript").center(), -60);
    exchange();
    m.window->draw();
    m.window->draw();
    EXPECT_TRUE(list.reading().following);
    EXPECT_TRUE(last_shown());
}

} // namespace
} // namespace app

namespace app {
namespace {

// There is one canvas view at a time, passed back and forth between the main window and the canvas
// window. The entity id proves that it is moved and not rebuilt, and the zoom proves that its
// state goes along.
TEST(MainWindow, CanvasModeAndTheCanvasWindowShareOneView)
{
    platform::TempFolder folder;
    Harness h({}, folder.path());
    h.enter_mode(DesktopMode::Canvas);
    h.window->draw();
    ASSERT_TRUE(h.has("canvas-layout"));
    ASSERT_TRUE(h.has("canvas-stage"));
    ASSERT_TRUE(h.canvas().view());
    // A handle of the test's own, so the id can still be compared after the main window has given
    // the view away.
    auto view = *h.canvas().view();
    view.update(h.app.app(), [](canvas::view::CanvasView& v, canvas::view::Cx& vcx) {
        v.editor.camera.zoom = 3.0;
        // Only schedules the save, which leaves the change unsaved at the moment of the move. That
        // is the case in which work could be lost.
        v.schedule_save(vcx.now());
    });

    // The toggle leaves the Canvas mode and moves the same view, unsaved work and all, into its window.
    h.with([](DesktopApp& self, gui::Window& w, gui::Context<DesktopApp>& cx) {
        self.open_canvas_window(w, cx);
    });
    h.app.run_until_idle();
    EXPECT_NE(h.state().main_window().mode(), DesktopMode::Canvas);
    // The main window must have let go of it, or two places would draw the same view.
    EXPECT_FALSE(h.canvas().view());
    auto runtime = canvas::window::shared_handle();
    ASSERT_TRUE(runtime->open);
    ASSERT_TRUE(runtime->view);
    // The window's record refers to the view weakly, so it has to be upgraded before its id can be
    // read.
    EXPECT_EQ(runtime->view->upgrade()->entity_id(), view.entity_id());
    EXPECT_TRUE(h.logged("canvas window opened"));
    h.with([](DesktopApp& self, gui::Window& w, gui::Context<DesktopApp>& cx) {
        self.open_canvas_window(w, cx);
    });
    EXPECT_TRUE(h.logged("canvas window focused")) << "a second press only brings it forward";

    // Back to the Canvas mode: the window gives the view back and goes.
    std::optional<gui::WindowId> canvas_window = runtime->window;
    // Only the mode is changed here: entering Canvas mode is enough to fetch the view back and
    // close its window.
    h.enter_mode(DesktopMode::Canvas);
    h.app.run_until_idle();
    ASSERT_TRUE(h.canvas().view());
    EXPECT_EQ(h.canvas().view()->entity_id(), view.entity_id());
    EXPECT_EQ(h.canvas().view()->read(h.app.app()).editor.camera.zoom, 3.0);
    EXPECT_FALSE(runtime->open);
    EXPECT_FALSE(h.app.app().window(*canvas_window));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "canvases" / "default.json")) << "handing back saves";
}

// In Canvas mode the canvas's chat card is the main window's chat; outside it the chat is the Chat mode's.
TEST(MainWindow, TheCanvasChatCardIsTheMainWindowsChatInCanvasMode)
{
    // A larger window, so that a card of 600 x 760 fits into the stage and its composer is laid
    // out.
    platform::TempFolder folder;
    Harness h({}, folder.path(), true, { 1600, 1000 });
    h.enter_mode(DesktopMode::Canvas);
    ASSERT_TRUE(h.canvas().view());
    h.canvas().view()->update(h.app.app(), [](canvas::view::CanvasView& v, canvas::view::Cx& vcx) {
        namespace scene = orvilan_canvas_core::scene;
        // Replaces the starter nodes by a single chat panel in one edit, so that no other card can
        // cover it.
        v.editor.edit("chat", [](scene::Scene& s) {
            // The ids are collected first and removed afterwards, since removing nodes while
            // walking over them would disturb the walk.
            std::vector<scene::NodeId> starters;
            for (const auto* node : s.iter())
                starters.push_back(node->id);
            for (const scene::NodeId id : starters)
                s.remove(id);
            return s.insert(scene::NodeKind::Panel { scene::PanelKind::Chat }, { 0, 0, 600, 760 });
        });
        // Pan and zoom are fixed, so the card lies in view whatever camera the canvas starts with.
        v.editor.camera.pan = { -20, -20 };
        v.editor.camera.zoom = 1;
        vcx.notify();
    });
    h.window->draw();
    h.window->draw();
    ASSERT_TRUE(h.has("canvas-chat-card"));
    EXPECT_TRUE(h.has("chat-composer")) << "the chat's own composer, in the card";
    // The placeholder for a canvas without a chat must not show beside the real card.
    EXPECT_FALSE(h.has("canvas-chat-absent"));
    ASSERT_TRUE(h.state().chat());
    EXPECT_TRUE(h.state().chat()->on_canvas()) << "the chat knows it is drawn on the canvas";

    // The same chat moves over to the Chat mode's stage, where its composer shows again without
    // the card around it.
    h.enter_mode(DesktopMode::Chat);
    EXPECT_FALSE(h.state().chat()->on_canvas());
    EXPECT_TRUE(h.has("chat-composer"));
    EXPECT_FALSE(h.has("canvas-chat-card"));
}

// Start-up gives every window record the others as neighbours: the memory window the main window opens
// opens the plan window from its session peek.
TEST(MainWindow, TheMemoryWindowItOpensOpensThePlanWindowFromItsPeek)
{
    platform::TempFolder folder;
    // Uses the plain fixture and fills the inputs with `make_window_records`, because the links
    // between the records are what is tested; the Harness adds its records another way.
    window_test::WindowFixture f(gui::test::TestOptions {});
    DesktopInputs inputs;
    inputs.runtime_log = runtime_log::RuntimeLogStore::create();
    inputs.data_root = folder.path();
    // Takes the log and the folder from `inputs`, so both have to be set before this line.
    inputs.windows = make_window_records({ inputs.runtime_log, inputs.data_root }, true);
    f.open(std::move(inputs), { 1280, 720 });
    f.with([](DesktopApp& self, gui::Window& w, gui::Context<DesktopApp>& cx) {
        self.toggle_window(DetachedWindow::Memory, w, cx);
        return 0;
    });
    f.app.run_until_idle();
    // The record in the Memory slot is a MemoryRuntime, so the static cast gives access to its
    // services without a check at run time.
    auto memory = std::static_pointer_cast<memory_view::window::MemoryRuntime>(
        f.state().runtime_of(DetachedWindow::Memory));
    ASSERT_TRUE(memory->open && memory->window);
    // The service is an optional callable: it is asserted before it is called further down.
    ASSERT_TRUE(memory->services.show_plan) << "the memory window knows its neighbours";
    gui::Window* caller = f.app.app().window(*memory->window);
    ASSERT_TRUE(caller);
    // Counted before the call, so the check does not depend on how many windows are open by then.
    const size_t before = f.app.app().windows().size();
    Result<void> shown = memory->services.show_plan(*caller, f.app.app(), true);
    // On failure the result carries its reason, which goes into the test's message.
    ASSERT_TRUE(shown) << shown.error().text();
    EXPECT_EQ(f.app.app().windows().size(), before + 1);
    EXPECT_TRUE(f.state().runtime_of(DetachedWindow::Plan)->open) << "the main window's own plan record";
    // The shared plan record outlives this app.
    window_host::close_from_main(*f.state().runtime_of(DetachedWindow::Plan), f.app.app());
    // Both windows were opened through records that hold state beyond this test, so they are
    // closed here instead of being left open for a later one.
    window_host::close_from_main(*memory, f.app.app());
}

// The setting is read from the data folder at opening. The second harness, without a folder, shows
// that the canvas is not the start mode otherwise.
TEST(MainWindow, OpensInCanvasModeWhenTheCanvasSettingsSaySo)
{
    platform::TempFolder folder;
    {
        // The inner block closes the stream, so the text is on disk before the window reads it.
        std::ofstream out(folder.path() / "canvas-settings.json");
        out << R"({"start_in_canvas": true})";
    }
    Harness h({}, folder.path());
    EXPECT_EQ(h.state().main_window().mode(), DesktopMode::Canvas);
    Harness plain({}, std::nullopt);
    EXPECT_NE(plain.state().main_window().mode(), DesktopMode::Canvas);
}

} // namespace
} // namespace app

namespace app {
namespace {

// While the inspector picks, the main window keeps the focus but its input serves the picking: a
// hover chooses, Ctrl+C copies and a click locks the choice instead of pressing anything.
TEST(MainWindow, TheInspectorPicksAnElementAndItsCopyKeyCopiesIt)
{
    platform::TempFolder data;
    Harness m({}, data.path());
    ASSERT_TRUE(m.has("activity-inspector"));
    m.key("ctrl-shift-e");
    EXPECT_TRUE(m.logged("element inspector opened"));
    ASSERT_EQ(m.app.app().windows().size(), 2u);
    gui::Window* inspector = m.app.app().window(m.app.app().windows()[1]);
    EXPECT_EQ(inspector->options().title, "ORVILAN Inspector");
    EXPECT_FALSE(inspector->is_window_active()) << "picking goes on in the main window";
    // 460 x 720 at (730, 180) has the centre (960, 540), the same as the runtime log window's
    // default place.
    EXPECT_EQ(inspector->bounds(), (gui::Bounds { { 730, 180 }, { 460, 720 } }))
        << "centred on the main window's display";

    // Over the Chat mode item, Ctrl+C in the main window copies it while picking.
    m.window->mouse_move(m.bounds("activity-mode-chat").center());
    m.window->draw();
    EXPECT_TRUE(m.key("ctrl-c"));
    auto item = m.app.app().read_from_clipboard();
    ASSERT_TRUE(item);
    const gui::ClipboardEntry* text = item->find(gui::ClipboardEntry::Kind::Text);
    ASSERT_TRUE(text);
    // Only the lines up to the global id are compared; what follows them is left open.
    EXPECT_EQ(text->text.substr(0, text->text.find("\n- Global ID")),
        "## ORVILAN desktop target\n- Type: Native UI element\n- Mode: BRAIN\n- Element ID: "
        "`activity-mode-chat`");
    ASSERT_TRUE(text->metadata_json);
    // A position of 0 means that the JSON begins with this schema and mode; the remaining fields
    // are not checked.
    EXPECT_EQ(text->metadata_json->find(R"({"schema":"orvilan-desktop-inspect.v1","mode":"BRAIN")"), 0u);

    // The click locks it and reaches no element: the mode stays.
    m.window->click(m.bounds("activity-mode-chat").center());
    m.window->draw();
    EXPECT_EQ(m.state().main_window().mode(), DesktopMode::Brain);
    EXPECT_FALSE(gui::is_inspector_picking(m.window->window()));

    // Escape from the inspector ends it; its place is kept.
    gui::test::TestWindow window(m.app, m.app.app().windows()[1]);
    // The inspector window is made visible and drawn before the key, so that Escape meets a
    // laid-out window.
    window.set_exposed(true);
    window.draw();
    EXPECT_TRUE(window.key("escape"));
    m.app.run_until_idle();
    EXPECT_EQ(m.app.app().windows().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(data.path() / "inspector-window.json"));
    m.click("activity-mode-chat");
    EXPECT_EQ(m.state().main_window().mode(), DesktopMode::Chat) << "clicks reach the window again";
}

// The mode is changed before inspecting, because the copied text has to name the mode shown at
// that moment and not the one the window started in.
TEST(MainWindow, TheInspectorInspectsUnderTheModeShownAndItsKeysFollowIt)
{
    platform::TempFolder data;
    Harness m({}, data.path());
    EXPECT_LT(m.bounds("activity-inspector").origin.y, m.bounds("activity-settings").origin.y)
        << "the inspector's rail item stays above the settings item";
    // Goes to Dashboard by the rail, so the later text must say DASHBOARD although the inspected
    // item is the Brain one.
    m.click("activity-mode-dashboard");
    ASSERT_EQ(m.state().main_window().mode(), DesktopMode::Dashboard);
    m.key("ctrl-shift-e");
    ASSERT_TRUE(m.logged("element inspector opened"));
    ASSERT_EQ(m.app.app().windows().size(), 2u);

    m.window->mouse_move(m.bounds("activity-mode-brain").center());
    m.window->draw();
    EXPECT_TRUE(m.key("ctrl-c"));
    auto item = m.app.app().read_from_clipboard();
    ASSERT_TRUE(item);
    const gui::ClipboardEntry* text = item->find(gui::ClipboardEntry::Kind::Text);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text.substr(0, text->text.find("\n- Global ID")),
        "## ORVILAN desktop target\n- Type: Native UI element\n- Mode: DASHBOARD\n- Element ID: "
        "`activity-mode-brain`");

    // Escape in the main window ends the inspection; Ctrl+Shift+E opens it again and closes it.
    EXPECT_TRUE(m.key("escape"));
    m.app.run_until_idle();
    EXPECT_TRUE(m.logged("element inspector closed"));
    EXPECT_EQ(m.app.app().windows().size(), 1u);
    m.key("ctrl-shift-e");
    EXPECT_EQ(m.app.app().windows().size(), 2u);
    // Unlike the keys of the log, plan and brain windows, which bring an open window forward, this
    // one closes it on the second press.
    m.key("ctrl-shift-e");
    m.app.run_until_idle();
    EXPECT_EQ(m.app.app().windows().size(), 1u);
}

} // namespace
} // namespace app
