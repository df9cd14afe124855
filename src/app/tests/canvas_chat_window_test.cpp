// The main window's chat on the canvas's chat card, in the Canvas mode: the chat's stage with find in chat
// over it, keys and pointer through Qt, and what the chat does as the card comes and goes (its source made
// ready or parked, the Codex server's reading pace, read-aloud).
#include "app/desktop_app.hpp"
#include "app/tests/window_harness.hpp"
#include "chat/app/native_chat.hpp"
#include "chat/app/test_seam.hpp"
#include "codex/control/control.hpp"
#include "discovery/app/discovery_desk.hpp"

#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace app::canvas_chat_window_test {
namespace {

namespace scene = orvilan_canvas_core::scene;
using canvas::view::CanvasView;

/// A Codex runtime that tells the reading pace it was asked for apart: "SetForeground:1" or ":0".
struct PacedCodexRuntime final : codex::control::RuntimePort {
    explicit PacedCodexRuntime(std::shared_ptr<std::vector<std::string>> sent)
        : sent(std::move(sent))
    {
    }
    Queued send(codex::runtime::CodexRuntimeCommand command) override
    {
        std::string name(command.variant_name());
        if (const auto* pace
            = std::get_if<codex::runtime::CodexRuntimeCommand::SetForeground>(&command.value))
            name += pace->foreground ? ":1" : ":0";
        sent->push_back(std::move(name));
        return Queued::Sent;
    }
    void drain(std::vector<codex::runtime::CodexRuntimeEvent>&) override { }
    std::shared_ptr<std::vector<std::string>> sent;
};

struct Window : window_test::WindowFixture {
    Window()
        : WindowFixture(gui::test::TestOptions { .qt_windows = true })
    {
        DesktopInputs inputs;
        inputs.data_root = folder.path();
        open(std::move(inputs), { 1600, 1000 });
        if (auto* part = codex::view::task_control_part(state().main_parts()))
            part->runtimes = std::make_shared<codex::control::RuntimeFactory>(codex::control::RuntimeFactory {
                .local = [sent = paces](codex::settings::CodexClientSettings) {
                    return std::unique_ptr<codex::control::RuntimePort>(
                        std::make_unique<PacedCodexRuntime>(sent));
                } });
    }

    CanvasView& canvas_view() { return const_cast<CanvasView&>(canvas().view()->read(app.app())); }
    /// The canvas holds one chat card, 600 × 760 at the stage's corner, or (`false`) none at all.
    void chat_card(bool present = true)
    {
        canvas().view()->update(app.app(), [present](CanvasView& v, canvas::view::Cx& vcx) {
            v.editor.edit("chat", [present](scene::Scene& s) {
                std::vector<scene::NodeId> all;
                for (const auto* node : s.iter())
                    all.push_back(node->id);
                for (const scene::NodeId id : all)
                    s.remove(id);
                if (present)
                    (void)s.insert(scene::NodeKind::Panel { scene::PanelKind::Chat }, { 0, 0, 600, 760 });
            });
            v.editor.camera.pan = { -20, -20 };
            v.editor.camera.zoom = 1;
            vcx.notify();
        });
        window->draw();
        window->draw();
    }
    /// The native chat's active conversation, prompt and reply in turn, with ids "m0", "m1", ...
    void conversation(const std::vector<std::string>& texts)
    {
        chat().ensure_view(window->window(), app.app());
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
    std::string composer_text()
    {
        return chat().view()->read(app.app()).composer_input()->read(app.app()).text();
    }
    bool composer_focused()
    {
        return focused(chat().view()->read(app.app()).composer_input()->read(app.app()).focus_handle());
    }
    std::vector<std::string> taken_paces()
    {
        std::vector<std::string> out;
        for (const std::string& sent : *paces)
            if (sent.starts_with("SetForeground"))
                out.push_back(sent);
        paces->clear();
        return out;
    }

    platform::TempFolder folder;
    std::shared_ptr<std::vector<std::string>> paces = std::make_shared<std::vector<std::string>>();
};

TEST(CanvasChatCard, TheCardHoldsTheChatTypedIntoAndFoundInThroughQt)
{
    Window w;
    ASSERT_NE(w.window->native_window(), nullptr);
    w.enter_mode(DesktopMode::Canvas);
    ASSERT_TRUE(w.canvas().view());
    w.conversation(
        { "Where does the signal go?", "The signal goes to the cortex.", "And then?", "Nowhere." });
    w.chat_card();
    ASSERT_TRUE(w.has("canvas-chat-card"));
    ASSERT_TRUE(w.has("chat-composer"));
    EXPECT_TRUE(w.chat().on_canvas());

    // A click in the composer and typed letters: the chat's text, not the canvas's tools ("h" is the hand,
    // "t" the text tool) nor its nodes.
    const auto tool = w.canvas_view().editor.tool;
    const size_t nodes = w.canvas_view().editor.scene.size();
    w.click("chat-composer-input");
    EXPECT_TRUE(w.composer_focused());
    w.type_through_qt("hat then");
    EXPECT_EQ(w.composer_text(), "hat then");
    EXPECT_EQ(w.canvas_view().editor.tool, tool);
    EXPECT_EQ(w.canvas_view().editor.scene.size(), nodes);

    // Ctrl+F from the card opens find on the chat's transcript, the bar inside the card: 48 from the top
    // of its body and 10 from its right edge, as wide as the card allows (430 at most).
    w.press(Qt::Key_F, Qt::ControlModifier, "f");
    ASSERT_TRUE(w.discovery().find_in_chat_open());
    ASSERT_TRUE(w.has("find-in-chat"));
    EXPECT_EQ(w.label("find-in-chat"), "Find in ORVILAN chat");
    gui::Bounds card = w.bounds("canvas-chat-card");
    gui::Bounds bar = w.bounds("find-in-chat");
    EXPECT_FLOAT_EQ(bar.origin.y, card.origin.y + 48);
    EXPECT_FLOAT_EQ(bar.origin.x + bar.size.width, card.origin.x + card.size.width - 10);
    EXPECT_FLOAT_EQ(bar.size.width, 430);
    w.type_through_qt("signal");
    EXPECT_EQ(w.text("find-in-chat-count"), "1 / 2");
    EXPECT_EQ(w.label("find-in-chat-match-orvilan-native:message:m0"), "Current find-in-chat result");
    EXPECT_EQ(w.label("find-in-chat-match-orvilan-native:message:m1"), "Find-in-chat result");
    EXPECT_EQ(w.composer_text(), "hat then") << "the search's letters stay in the find field";

    // Escape closes it, and the focus goes back into the card's composer.
    w.press(Qt::Key_Escape);
    EXPECT_FALSE(w.discovery().find_in_chat_open());
    EXPECT_FALSE(w.has("find-in-chat"));
    EXPECT_TRUE(w.composer_focused());

    // With the focus on the canvas itself, Ctrl+F is the canvas's: find stays closed.
    w.canvas_view().focus_handle.focus(w.window->window());
    w.window->draw();
    w.press(Qt::Key_F, Qt::ControlModifier, "f");
    EXPECT_FALSE(w.discovery().find_in_chat_open());

    // Without a chat card there is no transcript to search.
    w.chat_card(false);
    EXPECT_FALSE(w.chat().on_canvas());
    w.press(Qt::Key_F, Qt::ControlModifier, "f");
    EXPECT_FALSE(w.discovery().find_in_chat_open());
}

// Lending the chat to the card each frame changes nothing by itself: a canvas holding the chat, its find
// bar open, draws nothing while nothing moves.
TEST(CanvasChatCard, ACanvasHoldingTheChatDrawsNoFrameAtRest)
{
    Window w;
    w.enter_mode(DesktopMode::Canvas);
    w.conversation({ "Where does the signal go?", "The signal goes to the cortex." });
    w.chat_card();
    w.with_desk([](DiscoveryDesk& desk) { desk.open_find_in_chat(); });
    w.window->draw();
    ASSERT_TRUE(w.has("find-in-chat"));
    EXPECT_EQ(w.frames_while_inactive(), 0u);
}

TEST(CanvasChatCard, TheCodexServerIsReadInTheForegroundOnlyWhileItsChatIsOnScreen)
{
    Window w;
    w.chat_mode(ChatSource::Codex);
    w.window->draw();
    EXPECT_EQ(w.taken_paces(), std::vector<std::string> { "SetForeground:1" }) << "the Chat mode shows it";

    // Into the Canvas mode with no chat card: the chat is parked, the server read in the background.
    w.enter_mode(DesktopMode::Canvas);
    w.chat_card(false);
    EXPECT_FALSE(w.chat().on_canvas());
    EXPECT_EQ(w.taken_paces(), std::vector<std::string> { "SetForeground:0" });

    // A chat card shows the chat again; taking it away parks it again.
    w.chat_card();
    EXPECT_TRUE(w.chat().on_canvas());
    EXPECT_TRUE(w.has("canvas-chat-card"));
    EXPECT_EQ(w.taken_paces(), std::vector<std::string> { "SetForeground:1" });
    w.window->draw();
    EXPECT_TRUE(w.taken_paces().empty()) << "a frame that changes nothing sends nothing";
    w.chat_card(false);
    EXPECT_EQ(w.taken_paces(), std::vector<std::string> { "SetForeground:0" });

    // From the card back to the Chat mode the chat never leaves the screen: nothing parks it.
    w.chat_card();
    (void)w.taken_paces();
    w.enter_mode(DesktopMode::Chat);
    w.window->draw();
    EXPECT_TRUE(w.taken_paces().empty());
    // The native source has no server to pace.
    w.chat_mode(ChatSource::Native);
    (void)w.taken_paces();
    w.enter_mode(DesktopMode::Brain);
    EXPECT_TRUE(w.taken_paces().empty());
}

// On the canvas's chat card the Codex composer's row limit follows the card's width, not the window's.
TEST(CanvasChatCard, TheCodexComposersRowsFollowTheCardsWidth)
{
    Window w;
    w.chat_mode(ChatSource::Codex);
    w.window->draw();
    codex::control::TaskControl& control = *window_test::task_control(w.state()).control;
    EXPECT_EQ(control.fields().composer_rows, 12u) << "the window, 1600 wide";
    w.enter_mode(DesktopMode::Canvas);
    w.chat_card();
    w.window->draw();
    ASSERT_TRUE(w.has("codex-composer"));
    EXPECT_EQ(control.fields().composer_rows, 8u) << "the card, 600 wide";
    w.enter_mode(DesktopMode::Chat);
    w.window->draw();
    EXPECT_EQ(control.fields().composer_rows, 12u);
}

// Escape drops the Codex chat's armed confirmation wherever the focus is in the Chat mode; in the Canvas
// mode only while the focus is in the chat's card, as the canvas's own keys are its own.
TEST(CanvasChatCard, KeysPressedInTheCardReachTheChat)
{
    Window w;
    w.chat_mode(ChatSource::Codex);
    w.enter_mode(DesktopMode::Canvas);
    w.chat_card();
    ASSERT_TRUE(w.chat().on_canvas());
    codex::control::TaskControl& control = *window_test::task_control(w.state()).control;
    control.servers().local.runtime_state = codex::state::RuntimeState::Ready;
    auto arm = [&] {
        control.request_takeover("t9");
        ASSERT_EQ(control.takeover_confirmation(), std::optional<std::string>("t9"));
    };

    arm();
    w.canvas_view().focus_handle.focus(w.window->window());
    w.window->draw();
    w.press(Qt::Key_Escape);
    EXPECT_EQ(control.takeover_confirmation(), std::optional<std::string>("t9")) << "the canvas's Escape";

    auto card = w.canvas_view().live_panel(scene::PanelKind::Chat);
    ASSERT_TRUE(card);
    w.canvas_view().chat_cards->focus(*card, w.window->window());
    w.window->draw();
    ASSERT_TRUE(w.canvas_view().chat_cards->holds_focus(w.window->window()));
    w.press(Qt::Key_Escape);
    EXPECT_EQ(control.takeover_confirmation(), std::nullopt) << "the chat's Escape";
}

TEST(CanvasChatCard, ReadAloudStopsOnlyWhenTheChatLeavesTheScreen)
{
    Window w;
    w.conversation({ "Read this", "A reply to read aloud." });
    auto reading = [&]() -> std::optional<std::string>& {
        return const_cast<chat_view::ChatView&>(w.chat().view()->read(w.app.app()))
            .desk()
            .speaking_message_id;
    };
    w.enter_mode(DesktopMode::Canvas);
    w.chat_card();
    w.enter_mode(DesktopMode::Chat);
    reading() = "m1";
    // From the Chat mode to a canvas with a chat card the chat stays on screen, and so does the reading.
    w.enter_mode(DesktopMode::Canvas);
    ASSERT_TRUE(w.chat().on_canvas());
    EXPECT_EQ(reading(), "m1");
    // Taking the card away ends it.
    w.chat_card(false);
    EXPECT_EQ(reading(), std::nullopt);

    reading() = "m1";
    w.enter_mode(DesktopMode::Chat);
    w.enter_mode(DesktopMode::Brain);
    EXPECT_EQ(reading(), std::nullopt) << "leaving the Chat mode for another ends it too";
}

} // namespace
} // namespace app::canvas_chat_window_test
