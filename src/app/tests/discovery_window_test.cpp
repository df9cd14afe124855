// The command palette and the attention panel in the main window, driven through the window's own events
// (Qt key and mouse events where the test says so).
#include "app/desktop_app.hpp"
#include "app/tests/window_harness.hpp"
#include "chat/app/chat_desk.hpp"
#include "chat/view/view.hpp"
#include "codex/control/control.hpp"
#include "discovery/discovery_view/overlays.hpp"

#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace app::discovery_window_test {
namespace {

using namespace std::chrono_literals;
namespace dd = desktop_discovery;

struct Window : window_test::WindowFixture {
    explicit Window(bool qt = false, gui::Size size = { 1280, 720 })
        : WindowFixture(gui::test::TestOptions { .qt_windows = qt })
    {
        open({}, size);
        stand_in_codex();
    }
    DiscoveryDesk& desk() { return *discovery().desk(); }
    bool palette_field_focused() { return focused(discovery().fields()->global_search_focus); }
    std::string palette_text() { return discovery().fields()->global_search.read(app.app()).text(); }
};

TEST(DiscoveryOverlays, PlacementFollowsTheWindow)
{
    struct Case {
        gui::Size viewport;
        discovery_view::Placement palette, attention;
    };
    const Case cases[] = {
        { { 600, 500 }, { 8, 54, 584, 430 }, { 104, 42, 430, 430 } },
        { { 1400, 900 }, { 340, 54, 720, 620 }, { 104, 42, 430, 560 } },
        { { 1280, 720 }, { 280, 54, 720, 620 }, { 104, 42, 430, 560 } },
        { { 300, 100 }, { 8, 54, 284, 30 }, { 8, 42, 284, 30 } },
        { { 10, 40 }, { 8, 54, 0, 0 }, { 8, 42, 0, 0 } },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(discovery_view::palette_placement(c.viewport), c.palette) << c.viewport.width;
        EXPECT_EQ(discovery_view::attention_placement(c.viewport), c.attention) << c.viewport.width;
    }

    // And where the window puts them.
    Window w(false, { 1280, 720 });
    w.key("ctrl-k");
    EXPECT_EQ(w.window->find("global-search-dialog")->bounds(), (gui::Bounds { { 280, 54 }, { 720, 620 } }));
    w.key("escape");
    w.click("titlebar-attention");
    EXPECT_EQ(w.window->find("attention-panel")->bounds(), (gui::Bounds { { 104, 42 }, { 430, 560 } }));
}

TEST(DiscoveryOverlays, RemoteSearchStatusCountsOnlyTheCurrentQuery)
{
    using discovery_view::RemoteSearches;
    using discovery_view::SearchStatus;
    struct Case {
        const char* what;
        std::string query;
        RemoteSearches searches;
        SearchStatus expected;
    };
    const Case cases[] = {
        { "a blank query shows nothing", "", { "", true, true, "down", "", "absent" }, {} },
        { "a stale Codex search shows nothing", "abc", { "ab", true, true, "down", "", std::nullopt }, {} },
        { "the current Codex search", "abc", { "abc", true, true, "down", "", std::nullopt },
            { true, true, "Codex: down" } },
        { "both errors on one line, Codex first", "abc", { "abc", false, false, "down", "abc", "absent" },
            { false, false, "Codex: down \u00b7 VELK: absent" } },
        { "the Velk error alone", "abc", { "", false, false, std::nullopt, "abc", "absent" },
            { false, false, "VELK: absent" } },
        // The Codex search stores the trimmed text; the Velk query keeps the space.
        { "a trailing space", "abc", { "abc", true, false, std::nullopt, "abc ", "absent" },
            { true, false, {} } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(discovery_view::search_status(c.query, c.searches), c.expected) << c.what;
}

TEST(CommandPalette, CtrlKTypingEnterAndEscapeThroughQt)
{
    Window w(true);
    ASSERT_NE(w.window->native_window(), nullptr);
    DesktopApp& s = w.state();
    s.rail_focus(DesktopMode::Brain).focus(w.window->window());
    w.window->draw();

    // Ctrl+K opens the palette with its field focused and every entry listed.
    w.press(Qt::Key_K, Qt::ControlModifier, "k");
    ASSERT_TRUE(w.discovery().global_search_open());
    EXPECT_TRUE(w.has("global-search-dialog"));
    EXPECT_TRUE(w.palette_field_focused());
    EXPECT_EQ(
        w.text("global-search-scope"), "Catalogs and commands only \u00b7 transcript bodies are not indexed");
    EXPECT_TRUE(w.has("global-search-group-quick-actions"));

    // Typing ranks live: the best row comes first and is selected.
    w.type_through_qt("journ");
    EXPECT_EQ(w.palette_text(), "journ");
    EXPECT_TRUE(w.has("global-search-option-panel:journals"));
    EXPECT_FALSE(w.has("global-search-option-settings"));
    EXPECT_EQ(w.label("global-search-option-panel:journals"), "Panels: Journals. Workbench panel");

    // Enter runs it: the view changes, the palette closes, the window holds focus.
    w.press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_FALSE(w.discovery().global_search_open());
    EXPECT_FALSE(w.has("global-search-dialog"));
    EXPECT_EQ(s.workbench_view(), WorkbenchView::Journals);
    EXPECT_TRUE(w.focused(s.main_window().root_focus()));

    // Escape closes it and gives focus back to where it was; the field is empty at the next opening.
    s.rail_focus(DesktopMode::Brain).focus(w.window->window());
    w.window->draw();
    w.press(Qt::Key_K, Qt::ControlModifier, "k");
    EXPECT_EQ(w.palette_text(), "");
    w.type_through_qt("zzz");
    EXPECT_TRUE(w.has("global-search-empty"));
    EXPECT_EQ(w.text("global-search-empty"), "No matching destinations or commands");
    EXPECT_FALSE(w.has("global-search-results"));
    w.press(Qt::Key_Escape);
    EXPECT_FALSE(w.discovery().global_search_open());
    EXPECT_TRUE(w.focused(s.rail_focus(DesktopMode::Brain)));

    // Ctrl+K toggles: pressed again while open, it closes and gives focus back too.
    w.press(Qt::Key_K, Qt::ControlModifier, "k");
    EXPECT_TRUE(w.discovery().global_search_open());
    w.press(Qt::Key_K, Qt::ControlModifier, "k");
    EXPECT_FALSE(w.discovery().global_search_open());
    EXPECT_TRUE(w.focused(s.rail_focus(DesktopMode::Brain)));
}

TEST(CommandPalette, SelectionKeysStayInTheListAndClickRunsARow)
{
    Window w;
    DesktopApp& s = w.state();
    w.key("ctrl-k");
    w.window->type("open");
    w.window->draw();
    size_t count = 0;
    w.with_desk([&](DiscoveryDesk& desk) { count = desk.palette_entries().size(); });
    ASSERT_GT(count, 2u);

    // Up at the top stays; Down walks; End and Home jump; none of them reach the field.
    EXPECT_TRUE(w.key("up"));
    EXPECT_EQ(w.desk().palette_selection, 0u);
    EXPECT_TRUE(w.key("down"));
    EXPECT_EQ(w.desk().palette_selection, 1u);
    EXPECT_TRUE(w.key("end"));
    EXPECT_EQ(w.desk().palette_selection, count - 1);
    EXPECT_TRUE(w.key("down"));
    EXPECT_EQ(w.desk().palette_selection, count - 1);
    EXPECT_TRUE(w.key("home"));
    EXPECT_EQ(w.desk().palette_selection, 0u);
    EXPECT_EQ(w.palette_text(), "open");

    // Every change of the query goes back to the first row, and a shorter list clamps the selection.
    w.key("end");
    w.window->type("x");
    w.window->draw();
    EXPECT_EQ(w.desk().palette_selection, 0u);

    // A click selects and runs its row: "Open CANVAS" switches the mode.
    w.key("backspace");
    w.window->type(" canvas");
    w.window->draw();
    ASSERT_TRUE(w.has("global-search-option-mode:canvas"));
    EXPECT_TRUE(w.has("global-search-group-navigation")) << "the first row of a section carries its header";
    w.click("global-search-option-mode:canvas");
    EXPECT_EQ(s.main_window().mode(), DesktopMode::Canvas);
    EXPECT_FALSE(w.discovery().global_search_open());
}

TEST(CommandPalette, RemoteSearchesWaitForTheQueryToSettle)
{
    Window w;
    w.key("ctrl-k");
    // Three changes within 180 ms give one search, for the last text.
    w.window->type("ab");
    w.app.advance(100ms);
    w.window->type("c");
    w.window->draw();
    w.app.advance(100ms);
    w.window->draw();
    EXPECT_FALSE(w.has("global-search-error")) << "the search has not run yet";
    w.app.advance(100ms);
    w.window->draw();
    ASSERT_TRUE(w.has("global-search-error"));
    EXPECT_TRUE(w.window->find_text("VELK: VELK is not in this build."));
    EXPECT_TRUE(w.has("global-search-retry"));

    // A blank query shows no status lines, whatever the searches hold.
    w.key("backspace");
    w.key("backspace");
    w.key("backspace");
    w.window->type("   ");
    w.app.advance(300ms);
    w.window->draw();
    EXPECT_FALSE(w.has("global-search-error"));
    EXPECT_FALSE(w.has("global-search-loading"));
}

TEST(AttentionPanel, ListsWhatWaitsAndActsOnItFromTheKeyboard)
{
    Window w(true);
    DesktopApp& s = w.state();
    EXPECT_EQ(w.label("titlebar-attention"), "Attention. No pending items");

    // The Chat mode brings the Velk panel, whose runtime this build leaves out: no failure waits for that,
    // and no badge counts it. A Codex runtime that stopped does wait.
    w.chat_mode(ChatSource::Codex);
    w.app.advance(100ms);
    w.window->draw();
    EXPECT_EQ(w.label("titlebar-attention"), "Attention. No pending items");
    ASSERT_TRUE(window_test::task_control(s).control);
    window_test::task_control(s).control->servers().local.runtime_state = codex::state::RuntimeState::Failed;
    window_test::task_control(s).control->servers().local.status_text = "Codex stopped";
    s.rail_focus(DesktopMode::Brain).focus(w.window->window());
    w.click("titlebar-attention");
    ASSERT_TRUE(w.discovery().attention_open());
    EXPECT_TRUE(w.focused(w.discovery().attention_focus));
    EXPECT_EQ(w.label("titlebar-attention"), "Attention. 1 pending item(s)");
    std::string key;
    for (const auto& item : w.attention_items())
        key = item.key;
    ASSERT_TRUE(key.starts_with("codex-runtime:LOCAL:"));
    EXPECT_TRUE(w.has("attention-panel-group-failures"));
    EXPECT_EQ(w.text("attention-panel-open-" + key), "Codex stopped");
    EXPECT_TRUE(w.has("attention-panel-retry-" + key));
    EXPECT_EQ(w.label("attention-panel-dismiss-" + key), "Dismiss failure");

    // Arrow keys stay on the one row; Enter opens Observability and closes the panel.
    w.press(Qt::Key_Down);
    w.press(Qt::Key_End);
    EXPECT_EQ(w.desk().attention_selected, 0u);
    w.press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_FALSE(w.discovery().attention_open());
    EXPECT_EQ(s.workbench_view(), WorkbenchView::Observability);
    EXPECT_TRUE(w.focused(s.main_window().root_focus()));

    // Dismissing keeps the panel open and empties it; the badge goes.
    w.click("titlebar-attention");
    w.click("attention-panel-dismiss-" + key);
    EXPECT_TRUE(w.discovery().attention_open());
    EXPECT_TRUE(w.has("attention-panel-empty"));
    EXPECT_EQ(w.text("attention-panel-empty"), "Nothing needs your attention");
    EXPECT_EQ(w.label("titlebar-attention"), "Attention. No pending items");

    // Escape closes it; the close button gives focus back to where it was before the panel opened.
    w.press(Qt::Key_Escape);
    EXPECT_FALSE(w.discovery().attention_open());
    s.rail_focus(DesktopMode::Virality).focus(w.window->window());
    w.window->draw();
    w.discovery().toggle_attention(w.window->window(), w.app.app());
    w.window->draw();
    ASSERT_TRUE(w.discovery().attention_open());
    w.click("attention-panel-close");
    EXPECT_FALSE(w.discovery().attention_open());
    EXPECT_TRUE(w.focused(s.rail_focus(DesktopMode::Virality)));
}

TEST(AttentionPanel, CodexTasksRaiseItemsThatOpenTheirTask)
{
    Window w;
    DesktopApp& s = w.state();
    w.chat_mode(ChatSource::Codex);
    ASSERT_TRUE(window_test::task_control(s).control);
    auto& task = window_test::task_control(s).control->servers().local.thread_mut("thread-1");
    task.title = "Refactor the parser";
    task.unread_count = 3;
    window_test::task_control(s).control->servers().local.runtime_state = codex::state::RuntimeState::Failed;
    window_test::task_control(s).control->servers().local.status_text = "Codex stopped\nunexpectedly";

    w.click("titlebar-attention");
    const std::string unread = "codex-unread:LOCAL:thread-1";
    EXPECT_TRUE(w.has("attention-panel-group-unread"));
    EXPECT_EQ(w.text("attention-panel-open-" + unread), "3 new update(s) \u00b7 Refactor the parser");
    EXPECT_FALSE(w.has("attention-panel-retry-" + unread)) << "an unread item offers no retry";
    EXPECT_FALSE(w.has("attention-panel-dismiss-" + unread));

    // The runtime's failure: its status on one line, RETRY restarts that server.
    std::string failure;
    for (const auto& item : w.attention_items())
        if (item.key.starts_with("codex-runtime:LOCAL:"))
            failure = item.key;
    ASSERT_FALSE(failure.empty());
    EXPECT_EQ(w.text("attention-panel-open-" + failure), "Codex stopped unexpectedly");
    ASSERT_NE(w.codex, nullptr);
    w.codex->sent.clear();
    w.click("attention-panel-retry-" + failure);
    EXPECT_EQ(w.codex->sent, std::vector<std::string> { "Restart" });
    EXPECT_TRUE(w.discovery().attention_open()) << "a retry leaves the panel open";

    // Opening the unread item mirrors the task, which the server does not count as attached.
    window_test::task_control(s).control->servers().local.runtime_state = codex::state::RuntimeState::Ready;
    w.window->draw();
    w.click("attention-panel-open-" + unread);
    EXPECT_FALSE(w.discovery().attention_open());
    EXPECT_EQ(s.main_window().mode(), DesktopMode::Chat);
    EXPECT_EQ(w.chat().source(w.app.app()), ChatSource::Codex);
    ASSERT_TRUE(window_test::task_control(s).control->servers()->mirror);
    EXPECT_EQ(window_test::task_control(s).control->servers()->mirror->thread_id, "thread-1");
}

// The title bar keeps the queue between frames; every change of what it is built from must still show.
TEST(AttentionPanel, TheBadgeFollowsEveryChangeOfWhatItCounts)
{
    Window w;
    DesktopApp& s = w.state();
    w.chat_mode(ChatSource::Codex);
    auto badge = [&] {
        w.window->draw();
        return w.label("titlebar-attention");
    };
    auto store = [&]() -> chat::NativeChatStoreV2& {
        return const_cast<chat_view::ChatView&>(w.chat().view()->read(w.app.app())).desk().chat->store;
    };
    ASSERT_TRUE(window_test::task_control(s).control);
    auto& codex = window_test::task_control(s).control->servers().local;
    EXPECT_EQ(badge(), "Attention. No pending items") << "the Velk runtime this build leaves out";
    auto codex_failure = [&] {
        std::string key;
        for (const auto& item : w.attention_items())
            if (item.key.starts_with("codex-runtime:"))
                key = item.key;
        return key;
    };

    chat::NativeChatConversation other;
    other.id = "other";
    other.title = "Parser notes";
    other.messages.emplace_back();
    other.updated_at_ms = 5;
    store().conversations.push_back(other);
    EXPECT_EQ(badge(), "Attention. No pending items") << "a conversation seen for the first time starts read";

    struct Step {
        const char* what;
        std::function<void()> change;
        const char* badge;
    };
    const Step steps[] = {
        { "a conversation elsewhere moves on", [&] { store().conversations.back().updated_at_ms = 9; },
            "Attention. 1 pending item(s)" },
        { "the unread conversation is renamed, which its item shows",
            [&] { store().conversations.back().title = "Parser plans"; }, "Attention. 1 pending item(s)" },
        { "a Codex task has unseen updates", [&] { codex.thread_mut("t1").unread_count = 2; },
            "Attention. 2 pending item(s)" },
        { "the Codex runtime fails", [&] { codex.runtime_state = codex::state::RuntimeState::Failed; },
            "Attention. 3 pending item(s)" },
        { "its status changes, and with it the failure's key", [&] { codex.status_text = "Codex exited"; },
            "Attention. 3 pending item(s)" },
        { "the updated conversation becomes the active one", [&] { store().active_id = "other"; },
            "Attention. 2 pending item(s)" },
        { "the Codex failure is dismissed",
            [&] {
                const std::string failure = codex_failure();
                w.with_desk([&](DiscoveryDesk& desk) { desk.dismiss_attention_failure(failure); });
            },
            "Attention. 1 pending item(s)" },
        { "another status is another failure", [&] { codex.status_text = "Codex exited again"; },
            "Attention. 2 pending item(s)" },
        { "the task's updates are read", [&] { codex.thread_mut("t1").unread_count = 0; },
            "Attention. 1 pending item(s)" },
        { "the runtime is ready again", [&] { codex.runtime_state = codex::state::RuntimeState::Ready; },
            "Attention. No pending items" },
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(badge(), step.badge) << step.what;
        if (std::string_view(step.what).starts_with("the unread conversation is renamed")) {
            auto items = w.attention_items();
            bool renamed = false;
            for (const auto& item : items)
                renamed |= item.title == "New update \u00b7 Parser plans";
            EXPECT_TRUE(renamed);
        }
    }

    // A renamed task changes the item's text, not the count.
    codex.thread_mut("t1").unread_count = 1;
    codex.thread_mut("t1").title = "Old name";
    w.click("titlebar-attention");
    codex.thread_mut("t1").title = "New name";
    w.window->draw();
    EXPECT_EQ(w.text("attention-panel-open-codex-unread:LOCAL:t1"), "1 new update(s) \u00b7 New name");
}

// Opening a stored task needs a ready Codex: both overlays still take the user there and say why nothing
// opened, from the palette as from the attention panel.
TEST(AttentionPanel, ACodexTaskThatCannotOpenSaysWhy)
{
    Window w;
    DesktopApp& s = w.state();
    w.chat_mode(ChatSource::Codex);
    ASSERT_TRUE(window_test::task_control(s).control);
    auto& local = window_test::task_control(s).control->servers().local;
    local.thread_mut("thread-1").unread_count = 3;
    local.thread_mut("thread-1").title = "Refactor the parser";
    local.stored_task_ids.push_back("thread-1");
    local.runtime_state = codex::state::RuntimeState::Failed;
    const std::string notice = "The Codex task cannot open until Codex is ready (now: Failed).";

    auto from_brain = [&] {
        w.with([](DesktopApp& self, gui::Window& window, auto& cx) {
            self.set_mode(DesktopMode::Brain, window, cx);
            return 0;
        });
        w.window->draw();
    };
    auto shown = [&] { return w.window->find_text(notice).has_value(); };
    from_brain();
    w.click("titlebar-attention");
    w.click("attention-panel-open-codex-unread:LOCAL:thread-1");
    EXPECT_EQ(s.main_window().mode(), DesktopMode::Chat);
    EXPECT_EQ(w.chat().source(w.app.app()), ChatSource::Codex);
    EXPECT_FALSE(window_test::task_control(s).control->servers()->mirror);
    EXPECT_TRUE(shown()) << "the attention panel's item";
    EXPECT_EQ(w.text("codex-runtime-status"), "Failed: Codex has not been started");

    w.app.advance(5s);
    w.window->draw();
    ASSERT_FALSE(shown()) << "the notice is a passing one";
    from_brain();
    w.key("ctrl-k");
    w.window->type("refactor");
    w.key("enter");
    EXPECT_EQ(s.main_window().mode(), DesktopMode::Chat);
    EXPECT_TRUE(shown()) << "the palette's entry";

    // Once Codex is ready the same entry opens the task, with no notice.
    w.app.advance(5s);
    local.runtime_state = codex::state::RuntimeState::Ready;
    from_brain();
    w.key("ctrl-k");
    w.window->type("refactor");
    w.key("enter");
    ASSERT_TRUE(window_test::task_control(s).control->servers()->mirror);
    EXPECT_EQ(window_test::task_control(s).control->servers()->mirror->thread_id, "thread-1");
    EXPECT_FALSE(shown());
}

TEST(DiscoveryOverlays, OneOverlayAtATimeAndFocusGoesBackToWhereItWasFirst)
{
    Window w;
    DesktopApp& s = w.state();
    s.rail_focus(DesktopMode::Chat).focus(w.window->window());
    w.window->draw();

    // Palette, then the attention panel over it: one overlay, and Escape returns to before the palette.
    w.key("ctrl-k");
    w.click("titlebar-attention");
    EXPECT_FALSE(w.discovery().global_search_open());
    EXPECT_TRUE(w.discovery().attention_open());
    EXPECT_FALSE(w.has("global-search-dialog"));
    w.key("escape");
    EXPECT_FALSE(w.discovery().attention_open());
    EXPECT_TRUE(w.focused(s.rail_focus(DesktopMode::Chat)));

    // The palette's "Open settings": closing settings returns to before the palette.
    w.key("ctrl-k");
    w.window->type("open settings");
    w.key("enter");
    EXPECT_FALSE(w.discovery().global_search_open());
    EXPECT_TRUE(w.discovery().settings_modal.shown());
    w.key("escape");
    w.app.advance(200ms);
    w.window->draw();
    w.app.run_until_idle();
    EXPECT_TRUE(w.focused(s.rail_focus(DesktopMode::Chat)));
}

TEST(DiscoveryOverlays, TheTitleBarsSearchAndBellOpenFromTheKeyboard)
{
    Window w;
    discovery_view::DiscoveryPart& part = *discovery_view::discovery_part(w.state().main_parts());
    struct Case {
        const char* key;
        bool bell;
    };
    for (Case c : { Case { "enter", false }, Case { "space", false }, Case { "enter", true },
             Case { "space", true } }) {
        gui::FocusHandle button = c.bell ? part.attention_focus() : part.search_focus();
        button.focus(w.window->window());
        w.window->draw();
        w.key(c.key);
        EXPECT_EQ(w.discovery().attention_open(), c.bell) << c.key;
        EXPECT_EQ(w.discovery().global_search_open(), !c.bell) << c.key;
        w.key("escape");
        EXPECT_FALSE(w.discovery().attention_open() || w.discovery().global_search_open()) << c.key;
    }
}

TEST(DiscoveryOverlays, AnOpenOverlayDrawsNothingWhileNothingChanges)
{
    Window w;
    w.click("titlebar-attention");
    ASSERT_TRUE(w.discovery().attention_open());
    // The pointer leaves the bell, whose tooltip would otherwise come up.
    w.window->mouse_exit();
    w.app.advance(1s);
    uint64_t frames = w.window->frames_drawn();
    w.app.advance(10s);
    EXPECT_EQ(w.window->frames_drawn(), frames);

    // The palette's field blinks its caret, and that is all it draws.
    w.key("escape");
    w.key("ctrl-k");
    EXPECT_EQ(w.frames_while_inactive(), 0u) << "an inactive window's caret does not blink";
}

} // namespace
} // namespace app::discovery_window_test
