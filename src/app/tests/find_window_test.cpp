// Find in chat in the main window: the bar over the native chat and a Codex task, driven through the
// window's own events (Qt key events where the test says so), and the bar's model without a window.
#include "app/actions.hpp"
#include "app/desktop_app.hpp"
#include "app/tests/window_harness.hpp"
#include "chat/app/native_chat.hpp"
#include "chat/app/test_seam.hpp"
#include "codex/control/control.hpp"
#include "codex/view/stage.hpp"
#include "discovery/discovery_view/find_bar.hpp"
#include "velk/product.hpp"
#include "velk/view/chat_source.hpp"

#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

namespace app::find_window_test {
namespace {

using namespace std::chrono_literals;
namespace dd = desktop_discovery;

struct Window : window_test::WindowFixture {
    explicit Window(bool qt = false)
        : WindowFixture(gui::test::TestOptions { .qt_windows = qt })
    {
        open({}, { 1280, 720 });
        stand_in_codex();
    }
    dd::FindInChatState& find() { return discovery().desk()->find; }
    bool field_focused() { return focused(discovery().fields()->find.read(app.app()).focus_handle()); }
    std::string field_text() { return discovery().fields()->find.read(app.app()).text(); }
    /// The native chat's active conversation, prompt and reply in turn, with ids "m0", "m1", …
    void conversation(const std::vector<std::string>& texts)
    {
        chat().view()->update(app.app(), [&](chat_view::ChatView& chat, auto& vcx) {
            seed_native_chat(chat.desk(), { .messages = 0 });
            NativeChatState& native = *chat.desk().chat;
            std::vector<chat::ChatMessage> messages;
            for (size_t i = 0; i < texts.size(); ++i) {
                chat::ChatMessage message;
                message.id = "m" + std::to_string(i);
                message.role = i % 2 == 0 ? chat::ChatRole::User : chat::ChatRole::Assistant;
                message.text = texts[i];
                messages.push_back(std::move(message));
            }
            native.store.active().messages = messages;
            native.load_active_conversation();
            vcx.notify();
        });
        window->draw();
    }
};

std::string marker(std::string_view surface, std::string_view key)
{
    return "find-in-chat-match-" + std::string(surface) + "-" + std::string(key);
}

/// Twenty-four messages; "signal" in messages 1, 12 and 22, far enough apart that one scrolls to reach
/// the others.
std::vector<std::string> long_conversation()
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < 24; ++i) {
        std::string text = "Message " + std::to_string(i) + " about the cortex.";
        if (i == 1)
            text += " The Signal rises.";
        if (i == 12)
            text += " A signal falls.";
        if (i == 22)
            text += " SIGNAL again.";
        for (int line = 0; line < 6; ++line)
            text += "\nA line that only makes the row taller than the last one was.";
        texts.push_back(std::move(text));
    }
    return texts;
}

TEST(FindInChatBar, WidthModelAndMarks)
{
    // The bar's width: the container less the right offset less 14, within [0, 430].
    struct Width {
        float container, right, expected;
    };
    for (const Width& c : { Width { 300, 14, 272 }, Width { 1200, 14, 430 }, Width { 1280, 302, 430 },
             Width { 20, 14, 0 }, Width { 600, 302, 284 } })
        EXPECT_EQ(discovery_view::find_bar_width(c.container, c.right), c.expected) << c.container;

    dd::FindInChatState state;
    EXPECT_FALSE(discovery_view::find_bar_model(state)) << "closed: no bar";

    state.open(dd::FindSurface::Orvilan, "c1");
    auto empty = discovery_view::find_bar_model(state);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count, "0 / 0");
    EXPECT_FALSE(empty->previous_enabled);
    EXPECT_FALSE(empty->next_enabled);
    EXPECT_FALSE(empty->preview);

    // The preview marks the first hit of the excerpt, whichever hit of the row is current; a hit past the
    // excerpt's 160 characters leaves it unmarked.
    std::string far(200, 'x');
    state.set_local_query("Ab", { { "r1", "xx ab yy AB" }, { "r2", far + " ab" } });
    auto first = discovery_view::find_bar_model(state);
    ASSERT_TRUE(first && first->preview);
    EXPECT_EQ(first->count, "1 / 3");
    EXPECT_EQ(first->preview->hit, (std::pair<size_t, size_t> { 3, 5 }));
    state.active = 1;
    EXPECT_EQ(discovery_view::find_bar_model(state)->preview->hit, (std::pair<size_t, size_t> { 3, 5 }));
    state.active = 2;
    auto beyond = discovery_view::find_bar_model(state);
    EXPECT_EQ(beyond->preview->excerpt, std::string(160, 'x') + "\u2026");
    EXPECT_FALSE(beyond->preview->hit);

    // Next waits for the server's page at the last match held; previous does not.
    state.remote_loading = true;
    EXPECT_FALSE(discovery_view::find_bar_model(state)->next_enabled);
    EXPECT_TRUE(discovery_view::find_bar_model(state)->previous_enabled);
    state.active = 0;
    EXPECT_TRUE(discovery_view::find_bar_model(state)->next_enabled);

    // One mark per row, current as soon as any of its matches is; none for other rows or a closed bar.
    using discovery_view::RowMark;
    EXPECT_EQ(discovery_view::find_row_mark(state, "r1"), RowMark::Current);
    EXPECT_EQ(discovery_view::find_row_mark(state, "r2"), RowMark::Match);
    EXPECT_EQ(discovery_view::find_row_mark(state, "r3"), RowMark::None);
    state.surface.reset();
    EXPECT_EQ(discovery_view::find_row_mark(state, "r1"), RowMark::None);
}

TEST(FindInChat, CtrlFTypingSteppingAndEscapeThroughQt)
{
    Window w(true);
    ASSERT_NE(w.window->native_window(), nullptr);
    DesktopApp& s = w.state();
    w.chat_mode(ChatSource::Native);
    w.conversation(long_conversation());
    s.rail_focus(DesktopMode::Virality).focus(w.window->window());
    w.window->draw();

    // Ctrl+F opens the bar on the native transcript, the field focused and empty.
    w.press(Qt::Key_F, Qt::ControlModifier, "f");
    ASSERT_TRUE(w.discovery().find_in_chat_open());
    EXPECT_EQ(w.label("find-in-chat"), "Find in ORVILAN chat");
    EXPECT_TRUE(w.field_focused());
    EXPECT_EQ(w.text("find-in-chat-count"), "0 / 0");
    EXPECT_EQ(w.label("find-in-chat-count"), "Find result 0 / 0");
    EXPECT_FALSE(w.has("find-in-chat-preview"));
    // Placed under the title bar, 302 from the right edge.
    EXPECT_EQ(w.window->find("find-in-chat")->bounds().origin, (gui::Point { 1280 - 302 - 430, 44 }));

    // Typing counts the hits, case folded, and marks the current row, scrolled into view.
    w.type_through_qt("signal");
    EXPECT_EQ(w.field_text(), "signal");
    EXPECT_EQ(w.text("find-in-chat-count"), "1 / 3");
    EXPECT_EQ(w.label(marker("orvilan", "native:message:m1")), "Current find-in-chat result");
    EXPECT_EQ(w.label("find-in-chat-preview").substr(0, 27), "Current match: Message 1 ab");
    EXPECT_EQ(w.text("find-in-chat-preview-hit"), "Signal");

    // Enter steps forward, scrolling each hit's row into view; Shift+Enter steps back, with wrap-around.
    w.press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(w.text("find-in-chat-count"), "2 / 3");
    EXPECT_EQ(w.label(marker("orvilan", "native:message:m12")), "Current find-in-chat result");
    EXPECT_FALSE(w.has(marker("orvilan", "native:message:m1"))) << "the first row is scrolled away";
    w.press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(w.label(marker("orvilan", "native:message:m22")), "Current find-in-chat result");
    w.press(Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(w.text("find-in-chat-count"), "1 / 3") << "forward wraps to the first";
    EXPECT_TRUE(w.has(marker("orvilan", "native:message:m1")));
    w.press(Qt::Key_Return, Qt::ShiftModifier, "\r");
    EXPECT_EQ(w.text("find-in-chat-count"), "3 / 3") << "backward wraps to the last";
    EXPECT_TRUE(w.has(marker("orvilan", "native:message:m22")));
    EXPECT_FALSE(w.has(marker("orvilan", "native:message:m21"))) << "a row without a hit is unmarked";

    // Ctrl+F again keeps query and position and only brings the focus back to the field.
    s.rail_focus(DesktopMode::Brain).focus(w.window->window());
    w.window->draw();
    w.press(Qt::Key_F, Qt::ControlModifier, "f");
    EXPECT_TRUE(w.field_focused());
    EXPECT_EQ(w.text("find-in-chat-count"), "3 / 3");

    // Escape closes the bar and its markers, and the focus goes back to where it was before the bar.
    w.press(Qt::Key_Escape);
    EXPECT_FALSE(w.discovery().find_in_chat_open());
    EXPECT_FALSE(w.has("find-in-chat"));
    EXPECT_FALSE(w.has(marker("orvilan", "native:message:m22")));
    EXPECT_TRUE(w.focused(s.rail_focus(DesktopMode::Virality)));

    // Reopening starts from an empty field.
    w.press(Qt::Key_F, Qt::ControlModifier, "f");
    EXPECT_EQ(w.field_text(), "");
    EXPECT_EQ(w.text("find-in-chat-count"), "0 / 0");
}

TEST(FindInChat, ButtonsAndTheirKeys)
{
    Window w;
    DesktopApp& s = w.state();
    w.chat_mode(ChatSource::Native);
    w.conversation({ "alpha one", "beta", "alpha two", "   \n ", "ALPHA three" });
    s.rail_focus(DesktopMode::Virality).focus(w.window->window());
    w.window->draw();
    w.key("ctrl-f");

    // No matches: previous and next do nothing, close still works.
    w.click("find-in-chat-next");
    w.click("find-in-chat-previous");
    EXPECT_EQ(w.text("find-in-chat-count"), "0 / 0");
    EXPECT_EQ(w.label("find-in-chat-next"), "Next result");
    EXPECT_EQ(w.label("find-in-chat-previous"), "Previous result");

    w.key("ctrl-f");
    w.window->type("alpha");
    w.window->draw();
    EXPECT_EQ(w.text("find-in-chat-count"), "1 / 3");
    w.click("find-in-chat-next");
    EXPECT_EQ(w.text("find-in-chat-count"), "2 / 3");
    w.click("find-in-chat-previous");
    w.click("find-in-chat-previous");
    EXPECT_EQ(w.text("find-in-chat-count"), "3 / 3");

    // Space on the focused next button steps and types nothing into the field.
    w.key("ctrl-f");
    w.key("tab");
    w.key("tab");
    w.key("space");
    EXPECT_EQ(w.text("find-in-chat-count"), "1 / 3");
    EXPECT_EQ(w.field_text(), "alpha");
    w.key("enter");
    EXPECT_EQ(w.text("find-in-chat-count"), "2 / 3");

    w.click("find-in-chat-close");
    EXPECT_FALSE(w.discovery().find_in_chat_open());
    EXPECT_TRUE(w.focused(s.rail_focus(DesktopMode::Virality)));
}

TEST(FindInChat, TheHeaderTogglePaletteEntryAndOtherOverlays)
{
    Window w;
    DesktopApp& s = w.state();
    w.chat_mode(ChatSource::Native);
    w.conversation({ "hello there" });
    s.rail_focus(DesktopMode::Virality).focus(w.window->window());
    w.window->draw();

    w.click("find-in-chat-toggle-orvilan");
    w.app.run_until_idle();
    w.window->draw();
    ASSERT_TRUE(w.discovery().find_in_chat_open());
    EXPECT_TRUE(w.field_focused());
    // The open bar covers the toggle in this layout; Escape closes.
    w.key("escape");
    EXPECT_FALSE(w.discovery().find_in_chat_open());

    // The palette's entry closes the palette and opens find; closing find returns to before the palette.
    s.rail_focus(DesktopMode::Virality).focus(w.window->window());
    w.window->draw();
    w.key("ctrl-k");
    w.window->type("find in current chat");
    w.key("enter");
    EXPECT_FALSE(w.discovery().global_search_open());
    ASSERT_TRUE(w.discovery().find_in_chat_open());
    EXPECT_TRUE(w.field_focused());
    w.key("escape");
    EXPECT_TRUE(w.focused(s.rail_focus(DesktopMode::Virality)));

    // The settings dialog over find: one overlay, and its close returns to before find opened.
    w.key("ctrl-f");
    ASSERT_TRUE(w.discovery().find_in_chat_open());
    w.key("ctrl-,");
    EXPECT_FALSE(w.discovery().find_in_chat_open());
    EXPECT_TRUE(w.discovery().settings_modal.shown());
    w.key("escape");
    w.app.advance(200ms);
    w.window->draw();
    w.app.run_until_idle();
    EXPECT_TRUE(w.focused(s.rail_focus(DesktopMode::Virality)));
}

TEST(FindInChat, NothingToSearchOutsideTheChatAndLeavingItCloses)
{
    Window w;
    DesktopApp& s = w.state();
    // The Brain mode shows no transcript: Ctrl+F opens nothing.
    ASSERT_EQ(s.main_window().mode(), DesktopMode::Brain);
    w.key("ctrl-f");
    EXPECT_FALSE(w.discovery().find_in_chat_open());
    EXPECT_FALSE(w.has("find-in-chat"));

    // Open in the chat, then leave the Chat mode: the bar closes without moving the focus.
    w.chat_mode(ChatSource::Native);
    w.conversation({ "hello there" });
    w.key("ctrl-f");
    ASSERT_TRUE(w.discovery().find_in_chat_open());
    w.window->type("hello");
    w.window->draw();
    s.rail_focus(DesktopMode::Brain).focus(w.window->window());
    w.view->update(w.app.app(), [&](DesktopApp& self, gui::Context<DesktopApp>& cx) {
        self.set_mode(DesktopMode::Brain, w.window->window(), cx);
    });
    w.window->draw();
    EXPECT_FALSE(w.discovery().find_in_chat_open());
    EXPECT_TRUE(w.focused(s.rail_focus(DesktopMode::Brain)));

    // A Velk session offers no text: its surface opens and finds nothing.
    w.chat_mode(ChatSource::Velk);
    w.key("ctrl-f");
    ASSERT_TRUE(w.discovery().find_in_chat_open());
    EXPECT_EQ(w.label("find-in-chat"), "Find in VELK chat");
    w.window->type("hello");
    w.window->draw();
    EXPECT_EQ(w.text("find-in-chat-count"), "0 / 0");
}

TEST(FindInChat, CodexTaskRowsAndTheMirroredTasksServerSearch)
{
    Window w;
    DesktopApp& s = w.state();
    w.chat_mode(ChatSource::Codex);
    ASSERT_TRUE(window_test::task_control(s).control);
    codex::state::CodexViewState& view = window_test::task_control(s).control->servers().local;
    view.runtime_state = codex::state::RuntimeState::Ready;
    using Kind = codex::state::CodexItemKind;
    auto item = [](std::string id, Kind kind, std::string text) {
        codex::state::CodexTimelineItem made;
        made.id = std::move(id);
        made.turn_id = "u1";
        made.kind = kind;
        made.text = std::move(text);
        made.completed = true;
        return made;
    };
    auto& task = view.thread_mut("t1");
    task.items = { item("i1", Kind::UserMessage, "Fix the parser"),
        item("i2", Kind::AgentCommentary, "Looking at the parser"),
        item("i3", Kind::CommandExecution, "grep parser"),
        item("i4", Kind::AgentMessage, "The parser is fixed") };
    ASSERT_TRUE(view.attach("t1"));
    ASSERT_TRUE(view.select_thread("t1"));
    window_test::task_control(s).stage_memory->stale = true;
    w.window->draw();

    // Only the user's and the agent's messages are searched; commentary and commands are not.
    w.key("ctrl-f");
    ASSERT_TRUE(w.discovery().find_in_chat_open());
    EXPECT_EQ(w.label("find-in-chat"), "Find in Codex chat");
    w.window->type("parser");
    w.window->draw();
    EXPECT_EQ(w.text("find-in-chat-count"), "1 / 2");
    auto key = [&](std::string_view thread, std::string_view id) {
        return "timeline:"
            + codex::control::item_ui_key(codex::server::CodexServerId::local(), thread, "u1", id);
    };
    EXPECT_EQ(w.label(marker("codex", key("t1", "i1"))), "Current find-in-chat result");
    EXPECT_EQ(w.label(marker("codex", key("t1", "i4"))), "Find-in-chat result");
    EXPECT_FALSE(w.has(marker("codex", key("t1", "i2"))));
    w.key("escape");

    // A mirrored task: the server searches all of it, 180 ms after the typing stops.
    view.begin_mirror("t2");
    view.thread_mut("t2").items = { item("j1", Kind::UserMessage, "parser once") };
    window_test::task_control(s).stage_memory->stale = true;
    w.window->draw();
    w.key("ctrl-f");
    ASSERT_TRUE(w.discovery().find_in_chat_open());
    ASSERT_NE(w.codex, nullptr);
    w.codex->sent.clear();
    w.window->type("parser");
    w.window->draw();
    EXPECT_EQ(w.text("find-in-chat-count"), "1 / 1") << "the loaded rows' match shows while waiting";
    EXPECT_TRUE(w.codex->sent.empty());
    w.app.advance(200ms);
    w.window->draw();
    EXPECT_EQ(w.codex->sent, std::vector<std::string> { "SearchMirror" });
    EXPECT_EQ(view.mirror_search.query, "parser");
    EXPECT_EQ(w.text("find-in-chat-count"), "0 / 0") << "the server's page has not come yet";

    // The first page: three hits and more to come; one on a loaded item, two outside the window.
    auto occurrence = [](std::string item_id, std::string snippet) {
        codex::protocol::ThreadSearchOccurrenceView made;
        made.item_id = std::move(item_id);
        made.turn_id = "u1";
        made.snippet = std::move(snippet);
        made.snippet_match_range = { 0, 6 };
        return made;
    };
    view.mirror_search.occurrences
        = { occurrence("j1", "parser once"), occurrence("j7", "parser twice"), occurrence("j9", "parser") };
    view.mirror_search.has_more = true;
    view.mirror_search.loading = false;
    w.window->draw();
    EXPECT_EQ(w.text("find-in-chat-count"), "1 / 3+");
    EXPECT_EQ(w.label(marker("codex", key("t2", "j1"))), "Current find-in-chat result");

    // Stepping to a hit outside the loaded window asks the server for its surroundings, once.
    w.codex->sent.clear();
    w.key("enter");
    EXPECT_EQ(w.text("find-in-chat-count"), "2 / 3+");
    EXPECT_EQ(w.codex->sent, std::vector<std::string> { "OpenMirrorSearchOccurrence" });
    view.mirror_search.loading = false;
    w.key("enter");
    w.codex->sent.clear();
    // At the last hit held, next asks for the next page instead of wrapping.
    view.mirror_search.loading = false;
    w.window->draw();
    w.key("enter");
    EXPECT_EQ(w.codex->sent, std::vector<std::string> { "LoadMoreMirrorSearch" });
    EXPECT_EQ(w.text("find-in-chat-count"), "3 / 3+");

    // Deleting the query ends the server search.
    w.discovery().fields()->find.update(w.app.app(),
        [&](gui::kit::InputState& input, auto& icx) { input.set_text("", w.window->window(), icx); });
    w.window->draw();
    EXPECT_EQ(view.mirror_search.query, "");
    EXPECT_TRUE(view.mirror_search.occurrences.empty());
    EXPECT_EQ(window_test::task_control(s).control->fields().mirror_search, "");
}

TEST(FindInChat, VelkMessagesAreSearchedMarkedAndReached)
{
    Window w;
    w.chat_mode(ChatSource::Velk);
    const auto* panel
        = velk::view::panel_of(w.chat().view()->read(w.app.app()).source_view(ChatSource::Velk));
    ASSERT_NE(panel, nullptr);
    auto record
        = [](uint64_t cursor, velk::state::VelkRecordClass kind, std::string source, std::string text) {
              velk::state::VelkTrajectoryRecord made;
              made.cursor = cursor;
              made.session_id = "s1";
              made.record_class = kind;
              made.source_kind = std::move(source);
              made.payload = platform::json::Object { { "text", platform::json::Value(std::move(text)) } };
              return made;
          };
    using Class = velk::state::VelkRecordClass;
    panel->update(w.app.app(), [&](velk::view::VelkPanel& velk, auto& pcx) {
        velk::product::VelkProductState& p = velk.product();
        p.runtime_state = velk::state::VelkRuntimeState::Ready;
        p.active_session_id = "s1";
        p.projection = velk::state::VelkProjectionSnapshot {};
        p.projection->records.push_back(record(1, Class::User, "user/message", "Where is the parser?"));
        p.projection->records.push_back(record(2, Class::Tool, "tool/call", "grep parser"));
        for (uint64_t c = 3; c < 40; ++c)
            p.projection->records.push_back(record(c, Class::Assistant, "assistant/message", "Reading."));
        p.projection->records.push_back(
            record(40, Class::Assistant, "assistant/message", "The parser is fixed."));
        velk.sync_transcript();
        pcx.notify();
    });
    w.window->draw();

    // Only user and assistant messages are searched; the tool call mentions the word too.
    w.key("ctrl-f");
    ASSERT_TRUE(w.discovery().find_in_chat_open());
    EXPECT_EQ(w.label("find-in-chat"), "Find in VELK chat");
    w.window->type("parser");
    w.window->draw();
    EXPECT_EQ(w.text("find-in-chat-count"), "1 / 2");
    EXPECT_EQ(w.label(marker("velk-chat", "velk:s1:cursor:1")), "Current find-in-chat result");
    EXPECT_FALSE(w.has(marker("velk-chat", "velk:s1:cursor:2")));

    // Stepping brings the far match into view and marks it current.
    w.key("enter");
    w.window->draw();
    EXPECT_EQ(w.text("find-in-chat-count"), "2 / 2");
    EXPECT_EQ(w.label(marker("velk-chat", "velk:s1:cursor:40")), "Current find-in-chat result");
    EXPECT_TRUE(w.has("velk-record-40"));
    w.key("escape");

    // The trajectory holds no messages to find.
    w.click("velk-view-trajectory");
    w.key("ctrl-f");
    ASSERT_TRUE(w.discovery().find_in_chat_open());
    EXPECT_EQ(w.label("find-in-chat"), "Find in VELK trajectory");
    w.window->type("parser");
    w.window->draw();
    EXPECT_EQ(w.text("find-in-chat-count"), "0 / 0");
}

TEST(FindInChat, AnOpenBarDrawsNothingWhileNothingChanges)
{
    Window w;
    w.chat_mode(ChatSource::Native);
    w.conversation({ "one signal", "two signals" });
    w.key("ctrl-f");
    w.window->type("signal");
    w.window->draw();
    ASSERT_EQ(w.text("find-in-chat-count"), "1 / 2");
    // The field's caret blinks only in an active window.
    w.window->mouse_exit();
    EXPECT_EQ(w.frames_while_inactive(), 0u);
}

} // namespace
} // namespace app::find_window_test
