// The chat stage in a headless window: its states before and after the chat exists, the composer, the
// pickers by keyboard and pointer, a long transcript's reading position, and the message actions.
#include "chat/app/test_seam.hpp"
#include "chat/view/state.hpp"
#include "registry/registry.hpp"
#include "velk/feature.hpp"
#include "velk/product.hpp"
#include "velk/view/chat_source.hpp"

#include "gui/platform/drops.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"

#include <QImage>

#include <fstream>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using chat_view::ChatView;

// Opens one headless window holding a `ChatView` and gives the tests short ways to find, click and
// type by element id. `app` is declared first and so destroyed last, after the window and the view
// handle that belong to it.
struct ChatStage {
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    std::optional<gui::Entity<ChatView>> view;

    explicit ChatStage(gui::Size size = { 1200, 800 }, bool initialize = true, size_t seed = 0)
    {
        // The Velk source comes from its feature, as in the application.
        static const registry::Feature FEATURES[] = { velk::feature::offers };
        // Has to come before the window opens: the `ChatView` constructor looks the source offers
        // up in the registry once and keeps what it finds.
        registry::install(app.app(), registry::make(FEATURES));
        window = app.open_window(size, [&](gui::Window& w, gui::App& a) {
            auto entity = a.new_entity<ChatView>([&](gui::Context<ChatView>& cx) {
                // The null host makes the view stand alone: it counts as visible and in chat mode,
                // and calls meant for a host do nothing.
                return ChatView(
                    chat_view::ChatViewOptions { nullptr, app::ChatSource::Native, initialize }, w, cx);
            });
            view = entity;
            return entity;
        });
        // Seeding needs the desk, which exists only once the window has built its view. The
        // messages get the ids seed-0, seed-1 and so on, which later tests use in element ids.
        if (seed > 0)
            app::seed_native_chat(desk(), { seed });
        draw();
    }
    // Gives the live state, so a test can change the desk directly. Such a change does not notify
    // the view; call `draw` before looking at elements.
    ChatView::State& state() { return *view->read(app.app()).state; }
    app::ChatDesk& desk() { return state().desk; }
    void draw()
    {
        // The first frame may defer work, as `request_repaint` does. `run_until_idle` carries that
        // out, and the second frame shows the result, so one call is enough after an action.
        window->draw();
        app.run_until_idle();
        window->draw();
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }
    gui::test::ElementProbe get(std::string_view id)
    {
        // A missing element is recorded as a failure, but the test goes on with an empty probe.
        // Where the following steps make no sense without the element, assert `has` first.
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? *probe : gui::test::ElementProbe({});
    }
    void click(std::string_view id)
    {
        // The click lands on the centre of the element as last drawn, so the element must be in
        // the current frame and not covered there.
        window->click(get(id).center());
        draw();
    }
    void key(std::string_view keystroke)
    {
        window->key(keystroke);
        draw();
    }
    // An absent composer text and an empty one look the same here.
    std::string composer_text() { return desk().composer ? *desk().composer : std::string(); }
};

// Files dropped on the composer are read on the background pool: each chip leaves PROCESSING for what the
// image turned out to be. A readable image is refused as the build refuses every image; a file that is no
// image says so.
TEST(ChatStage, DroppedImagesAreDecodedAndTheirChipsSettle)
{
    platform::TempFolder folder;
    const std::filesystem::path png = folder.path() / "shot.png";
    // A real image of 6 by 4 pixels, so that decoding succeeds and the refusal that follows comes
    // from the build.
    ASSERT_TRUE(QImage(6, 4, QImage::Format_RGB32).save(QString::fromStdString(png.string()), "PNG"));
    const std::filesystem::path notes = folder.path() / "notes.png";
    // The name ends in .png but the content is text, so the outcome shows that the bytes are
    // examined and not the extension. The temporary stream closes at the end of this statement,
    // before the file is dropped.
    std::ofstream(notes) << "not a picture\n";

    ChatStage stage;
    gui::Point composer = stage.get("chat-composer-input").center();
    ASSERT_TRUE(gui::drop_paths(stage.window->window(), composer, { png, notes }, stage.app.app()));
    stage.window->draw();
    // Decoding has only been queued at this point; the chip has to be there at once, before any
    // result is back.
    EXPECT_EQ(stage.get(gui::ElementId("chat-attachment", 1).text()).label(), "Image attachment processing");
    // The notice is set when the results are applied, so it marks the end of the batch. The limit
    // of 100 rounds lets a decode that never settles fail the expectations below instead of
    // hanging the test.
    for (int wait = 0; wait < 100 && !stage.desk().chat->attachment_notice; ++wait) {
        stage.app.run_until_idle(std::chrono::milliseconds(50));
        stage.window->draw();
    }
    // Attachment ids start at 1 and follow the order of the dropped paths: the readable image is
    // 1, the text file 2.
    EXPECT_EQ(stage.get(gui::ElementId("chat-attachment", 1).text()).label(),
        "Image attachment failed: Chat is not in this build.");
    EXPECT_EQ(stage.get(gui::ElementId("chat-attachment", 2).text()).label(),
        "Image attachment failed: Only PNG, JPEG, GIF and WebP images can be attached.");
    EXPECT_EQ(stage.desk().chat->attachment_notice, "Only PNG, JPEG, GIF and WebP images can be attached.");
}

TEST(ChatStage, BeforeTheChatExistsTheStageStillDrawsAndRefusesToSend)
{
    // With `initialize` false the constructor makes neither the chat nor the input entities, so
    // there is no composer to find while the header, the transcript and the send button are still
    // drawn.
    ChatStage stage({ 1200, 800 }, false);
    EXPECT_TRUE(stage.has("chat-source-header"));
    EXPECT_TRUE(stage.has("chat-transcript"));
    EXPECT_EQ(stage.get("chat-setup-status").label(), "Chat is not in this build.");
    EXPECT_FALSE(stage.has("chat-composer-input"));
    EXPECT_EQ(stage.get("chat-send").label(), "Complete Chat setup before sending");
    EXPECT_EQ(stage.get("chat-composer-notice").label(),
        "Chat composer status: Complete Chat setup before sending");
    EXPECT_EQ(stage.get("chat-recent-selector").text(), "No recent chats");
    // Disabled chips and model trigger do nothing when clicked.
    stage.click(gui::ElementId("chat-prompt", 1).text());
    stage.click("chat-model-trigger");
    EXPECT_FALSE(stage.desk().model_picker_open);
    // The clicks must not create the chat as a side effect.
    EXPECT_FALSE(stage.desk().chat);
}

TEST(ChatStage, TypingGoesToTheDeskAndSendSaysTheChatIsNotInThisBuild)
{
    ChatStage stage({ 1200, 800 }, true, 2);
    stage.click("chat-composer-input");
    stage.window->type("héllo ");
    // The preedit text is provisional: the commit replaces it, so the "に" must not be left in the
    // composer text below.
    stage.window->ime_preedit("に", 1);
    stage.window->ime_commit("日本");
    stage.draw();
    EXPECT_EQ(stage.composer_text(), "héllo 日本");
    EXPECT_EQ(stage.get("chat-send").label(), "Send message");
    stage.click("chat-send");
    ASSERT_TRUE(stage.desk().chat);
    EXPECT_EQ(stage.desk().chat->status, "Chat is not in this build.");
    // Nothing pretends to answer: the conversation keeps its two messages, stays in view, and says why
    // the send failed beneath them; the prompt stays in the composer for later.
    EXPECT_EQ(stage.desk().chat->messages.size(), 2u);
    EXPECT_FALSE(stage.has("chat-setup-status"));
    EXPECT_TRUE(stage.has(gui::ElementId("chat-message", 1).text()));
    ASSERT_TRUE(stage.has("chat-response-error"));
    EXPECT_EQ(stage.get("chat-response-error").label(), "Chat response failed: Chat is not in this build.");
    EXPECT_EQ(stage.composer_text(), "héllo 日本");
}

TEST(ChatStage, StarterChipsFillTheComposerWithoutSending)
{
    ChatStage stage({ 1200, 800 }, true, 0);
    // The fixture skips seeding for a count of 0, so this call is what sets up the seeded chat
    // with an empty conversation, the state in which the suggestions show.
    app::seed_native_chat(stage.desk(), { 0 });
    stage.draw();
    ASSERT_TRUE(stage.has("chat-initial-suggestions"));
    stage.click(gui::ElementId("chat-prompt", 1).text());
    EXPECT_EQ(stage.composer_text(), "Which region is strongest right now?");
    EXPECT_TRUE(stage.desk().chat->messages.empty());
}

TEST(ChatStage, EmojiPickerWorksFromTheKeyboardAlone)
{
    ChatStage stage({ 1200, 800 }, true, 2);
    stage.click("chat-composer-input");
    // The pointer only opens the picker; from here to the end the keyboard does the rest.
    stage.click("chat-emoji-trigger");
    ASSERT_TRUE(stage.desk().emoji_picker.open);
    EXPECT_TRUE(stage.has("emoji-picker-layer"));
    EXPECT_EQ(stage.desk().emoji_picker.query, "");
    // No click goes to the search field first, so this also checks that opening the picker moves
    // the focus there.
    stage.window->type("heart");
    stage.draw();
    EXPECT_EQ(stage.desk().emoji_picker.query, "heart");
    // Down leaves the search field for the grid. The text keeps its place as the query, and the
    // arrows now move the selected cell.
    stage.key("down");
    EXPECT_EQ(stage.state().focused().place, app::ChatFocus::EmojiGrid);
    // A new query puts the selection back at 0, so one step right gives index 1, which the label
    // announces as item 2.
    stage.key("right");
    EXPECT_EQ(stage.desk().emoji_picker.focused, 1u);
    std::string label = stage.get("emoji-picker-grid-focus").label();
    EXPECT_NE(label.find("item 2 of"), std::string::npos) << label;
    stage.key("enter");
    EXPECT_FALSE(stage.desk().emoji_picker.open);
    EXPECT_FALSE(stage.has("emoji-picker-layer"));
    EXPECT_FALSE(stage.composer_text().empty());
    // Choosing an emoji hands the focus back, so typing can go on without a click.
    EXPECT_EQ(stage.state().focused().place, app::ChatFocus::Composer);
}

TEST(ChatStage, EmojiPickerClosesOnEscapeAndOnThePressOutsideOnly)
{
    ChatStage stage({ 1200, 800 }, true, 2);
    stage.click("chat-emoji-trigger");
    ASSERT_TRUE(stage.has("emoji-picker"));
    // This click and the next are inside the popup and must leave it open; only the press further
    // down, beside it, may close it.
    stage.click(gui::ElementId("emoji-category", 1).text());
    EXPECT_TRUE(stage.desk().emoji_picker.open);
    EXPECT_TRUE(stage.desk().emoji_picker.group.has_value());
    // The button ids run one ahead of the stored tone, so button 3 stores tone 2.
    stage.click(gui::ElementId("emoji-skin-tone", 3).text());
    EXPECT_EQ(stage.desk().emoji_picker.skin_tone, std::optional<size_t>(2));
    gui::Bounds popup = stage.get("emoji-picker").bounds();
    // 40 to the left of the popup's edge and 10 below its top, a point beside the popup and not
    // above or below it.
    stage.window->click({ popup.origin.x - 40, popup.origin.y + 10 });
    stage.draw();
    EXPECT_FALSE(stage.desk().emoji_picker.open);
    stage.click("chat-emoji-trigger");
    stage.key("escape");
    EXPECT_FALSE(stage.desk().emoji_picker.open);
}

TEST(ChatStage, ModelPickerOpensMovesSelectsAndCloses)
{
    ChatStage stage({ 1200, 800 }, true, 2);
    stage.click("chat-model-trigger");
    ASSERT_TRUE(stage.has("chat-model-picker"));
    EXPECT_TRUE(stage.window->find_text("3 models"));
    EXPECT_TRUE(stage.has(gui::ElementId("chat-model-option", 2).text()));
    // The starting highlight is read and not assumed, since it depends on which model is already
    // selected.
    size_t before = stage.desk().model_highlight;
    stage.key("down");
    EXPECT_EQ(stage.desk().model_highlight, before + 1);
    stage.key("enter");
    EXPECT_FALSE(stage.desk().model_picker_open);
    // The highlight can index `models` directly because the search is empty and the list
    // unfiltered. With three models, `before` has to be 0 or 1 for the step down to stay in range.
    EXPECT_EQ(stage.desk().chat->selected_model_id, stage.desk().chat->models[before + 1].id);
    // Twice on the trigger: open, then closed with the focus left on the trigger.
    stage.click("chat-model-trigger");
    stage.click("chat-model-trigger");
    EXPECT_FALSE(stage.desk().model_picker_open);
    EXPECT_EQ(stage.state().focused().place, app::ChatFocus::ModelTrigger);
}

TEST(ChatStage, SavedPromptPopoverFiltersAndUsesAPrompt)
{
    ChatStage stage({ 1200, 800 }, true, 2);
    // Opened through the desk and not by a click, so the test covers the popover alone; the way in
    // through the tools menu has a test of its own.
    stage.desk().open_saved_prompt_picker();
    stage.draw();
    ASSERT_TRUE(stage.has("chat-saved-prompts"));
    EXPECT_TRUE(stage.has(gui::ElementId("chat-saved-prompt", 2).text()));
    EXPECT_EQ(stage.state().focused().place, app::ChatFocus::SavedPromptSearch);
    // Row ids count the filtered list, so the single match moves to row 0 and row 1 disappears,
    // whatever place the prompt had in the library.
    stage.window->type("PLAN");
    stage.draw();
    EXPECT_TRUE(stage.has(gui::ElementId("chat-saved-prompt", 0).text()));
    EXPECT_FALSE(stage.has(gui::ElementId("chat-saved-prompt", 1).text()));
    stage.click(gui::ElementId("chat-saved-prompt-use", 0).text());
    EXPECT_FALSE(stage.desk().saved_prompts_open);
    EXPECT_EQ(stage.composer_text(), "Write a plan that rewrites the tests around the signal field.");
}

TEST(ChatStage, ToolsMenuOpensTheSavedPrompts)
{
    ChatStage stage({ 1200, 800 }, true, 2);
    stage.click("chat-tools-trigger");
    ASSERT_TRUE(stage.has("chat-tools-menu"));
    stage.click("chat-tools-saved-prompts");
    // Choosing an entry closes the menu before the popover takes over, so the two are not open
    // together.
    EXPECT_FALSE(stage.has("chat-tools-menu"));
    ASSERT_TRUE(stage.has("chat-saved-prompts"));
    EXPECT_EQ(stage.state().focused().place, app::ChatFocus::SavedPromptSearch);
    stage.key("escape");
    EXPECT_FALSE(stage.has("chat-saved-prompts"));

    // The menu row that was used no longer exists, so Escape returns the focus to the trigger that
    // started the sequence.
    EXPECT_EQ(stage.state().focused().place, app::ChatFocus::ToolsTrigger);
}

TEST(ChatStage, LongTranscriptFollowsItsTailKeepsThePlaceAndComesBack)
{
    ChatStage stage({ 1200, 800 }, true, 400);
    // The reference is used over many later frames, which relies on the entity keeping its view in
    // place while `stage` lives.
    ChatView& view = stage.view->update(
        stage.app.app(), [](ChatView& v, gui::Context<ChatView>&) -> ChatView& { return v; });
    EXPECT_TRUE(view.transcript_following_tail());
    // Of the 400 rows only those near the viewport become elements, so finding the last and
    // missing the first proves that the list stands at its end.
    EXPECT_TRUE(stage.has(gui::ElementId("chat-message", 399).text()));
    EXPECT_FALSE(stage.has(gui::ElementId("chat-message", 0).text()));

    gui::Point middle = stage.get("chat-transcript").center();
    for (int i = 0; i < 6; ++i) {
        // A positive y scrolls back towards older messages, and that must end the following of the
        // tail. The clock moves between the steps so that any scroll motion gets time to run.
        stage.window->scroll(middle, gui::ScrollDelta { true, { 0, 10 } });
        stage.app.advance(200ms);
        stage.draw();
    }
    EXPECT_FALSE(view.transcript_following_tail());
    ASSERT_TRUE(stage.has("chat-scroll-to-bottom"));

    // A held bookmark keeps the row at the top of the view where it was on screen, though every row
    // changed width (the compact presentation) and the message above it was deleted.
    size_t top = stage.state().transcript.scroll.list().logical_scroll_top().item_ix;
    std::string reading = gui::ElementId("chat-message", top).text();
    float before = stage.get(reading).bounds().origin.y;
    // Captured before the two changes below, since a bookmark describes the rows and their layout
    // as they stand now.
    ASSERT_TRUE(view.capture_transcript_bookmark());
    stage.state().presentation = chat_view::Presentation::Zoz;
    // Removes the message directly above the one being read, which needs `top` to be at least 1.
    // The message being read then moves from index `top` to `top - 1`, hence the new id further
    // down.
    stage.desk().chat->messages.erase(stage.desk().chat->messages.begin() + long(top) - 1);
    stage.draw();
    // Comes after a frame, so the list already has the shortened rows when the bookmark looks for
    // its own.
    EXPECT_TRUE(view.restore_transcript_bookmark());
    stage.draw();
    reading = gui::ElementId("chat-message", top - 1).text();
    ASSERT_TRUE(stage.has(reading));
    // The same message, under its new index, must be back at its old height on the screen to
    // within one pixel.
    EXPECT_NEAR(stage.get(reading).bounds().origin.y, before, 1.0);

    stage.click("chat-scroll-to-bottom");
    EXPECT_TRUE(view.transcript_following_tail());
    EXPECT_EQ(stage.state().focused().place, app::ChatFocus::Composer);
}

TEST(ChatStage, AMiddlePressMarksItsPointUntilEscape)
{
    ChatStage stage({ 1200, 800 }, true, 400);
    // Kept apart from the badge because the indicator has to sit at the press itself and not at
    // the middle of whatever it is drawn in.
    const gui::Point press = stage.get("chat-transcript").center();
    stage.window->click(press, gui::MouseButton::Middle);
    stage.draw();
    ASSERT_TRUE(stage.has("chat-autoscroll-indicator"));
    auto badge = stage.get("chat-autoscroll-indicator");
    EXPECT_EQ(badge.label(), "Middle-button auto-scroll active");
    EXPECT_NEAR(badge.center().x, press.x, 0.5f) << "centred where the press was";
    EXPECT_NEAR(badge.center().y, press.y, 0.5f);
    // Calls the window and not the `key` helper, because the returned value tells whether the
    // stage took the key.
    EXPECT_TRUE(stage.window->key("escape"));
    stage.draw();
    EXPECT_FALSE(stage.has("chat-autoscroll-indicator"));
}

TEST(ChatStage, RowsAreAsTallAsTheirWrappedTextAndNeverOverlap)
{
    // The narrow window wraps the same messages into more lines, so heights measured at one width
    // would show as overlaps at the other.
    for (float width : { 1200.0f, 700.0f }) {
        ChatStage stage({ width, 800 }, true, 400);
        std::optional<gui::Bounds> above;
        size_t seen = 0;
        // The list opens at its tail, so the drawn rows are among the last ones; rows that were
        // not drawn are skipped.
        for (size_t i = 380; i < 400; ++i) {
            auto row = stage.window->find(gui::ElementId("chat-message", i).text());
            if (!row)
                continue;
            ++seen;
            // The seeded conversation alternates: even indices are the user's messages and odd
            // ones the assistant's, and the text elements have different ids.
            const char* copy = i % 2 ? "chat-assistant-copy" : "chat-user-copy";
            auto text = stage.window->find(gui::ElementId(gui::SharedString(std::string(copy)), i).text());
            ASSERT_TRUE(text) << i;
            // Half a pixel is allowed for rounding. A row measured too short would let its text
            // run out at the bottom.
            EXPECT_LE(text->bounds().bottom(), row->bounds().bottom() + 0.5f)
                << "width " << width << ", row " << i;
            if (above) {
                EXPECT_LE(above->bottom(), row->bounds().origin.y + 0.5f)
                    << "width " << width << ", row " << i;
            }
            above = row->bounds();
        }
        // Without this floor, a transcript that drew no rows at all would pass, since the checks
        // above run only for rows that were found.
        EXPECT_GE(seen, 3u);
    }
}

TEST(ChatStage, NoFrameIsDrawnWhileNothingChanges)
{
    ChatStage stage({ 1200, 800 }, true, 40);
    // One second lets the opening work finish, so the count starts from a view at rest. A timer or
    // animation that goes on notifying would raise it during the next five.
    stage.app.advance(1s);
    uint64_t frames = stage.window->frames_drawn();
    stage.app.advance(5s);
    EXPECT_EQ(stage.window->frames_drawn(), frames);
}

TEST(ChatStage, HeaderTabsFollowTheStageWidthAndTheActivationKeys)
{
    {
        // 719 is one below the switch: the source tabs lose their names and the presentation tabs
        // fold into a menu. At 720 both are back.
        ChatStage stage({ 719, 700 }, true, 2);
        EXPECT_EQ(stage.get("chat-source-orvilan").text(), "");
        EXPECT_TRUE(stage.has("chat-presentation-menu-trigger"));
    }
    ChatStage stage({ 720, 700 }, true, 2);
    EXPECT_NE(stage.get("chat-source-orvilan").text().find("ORVILAN"), std::string::npos);
    EXPECT_TRUE(stage.has("chat-presentation-orvilan"));
    stage.click("chat-presentation-zed");
    EXPECT_EQ(stage.state().presentation, chat_view::Presentation::Zoz);
    EXPECT_TRUE(stage.has("chat-message-timeline-guide-seed-1"));

    // Focuses the tab directly so that Enter is what activates it, not the pointer. Index 1 is the
    // Codex tab.
    stage.state().source_tabs[1].focus(stage.window->window());
    stage.key("enter");
    EXPECT_EQ(stage.desk().chat_source, app::ChatSource::Codex);
    // The list of recent chats belongs to the native source and leaves the header with it.
    EXPECT_FALSE(stage.has("chat-recent-anchor"));
}

TEST(ChatStage, MoreMenuOpensTheResponseDetailsAndDeleteAsksFirst)
{
    ChatStage stage({ 1200, 800 }, true, 4);
    stage.click("chat-message-more-seed-3");
    ASSERT_TRUE(stage.has("chat-message-more-menu-seed-3"));
    stage.click("chat-message-more-details-seed-3");
    // Opening the details has to close the menu they were opened from, or it would stay above the
    // sheet.
    EXPECT_FALSE(stage.desk().more_menu_message_id);
    ASSERT_TRUE(stage.has("response-details-sheet"));
    // Seeded messages have no response metadata, so the sheet shows its fallback text.
    EXPECT_TRUE(stage.window->find_text("Unavailable (not reported)"));
    stage.click("response-details-close");
    EXPECT_FALSE(stage.has("response-details-sheet"));

    stage.click("chat-message-delete-seed-1");
    ASSERT_TRUE(stage.has("chat-message-confirmation-seed-1"));
    // Four messages run from seed-0 to seed-3. Deleting from seed-1 takes seed-1, seed-2 and
    // seed-3, hence three.
    EXPECT_TRUE(stage.window->find_text("3 messages including the selected message will be removed."));
    stage.click("chat-message-confirm-cancel-seed-1");
    EXPECT_FALSE(stage.has("chat-message-confirmation-seed-1"));
}

TEST(ChatStage, RecentChatsListsEveryChatAndSwitches)
{
    ChatStage stage({ 1200, 800 }, true, 2);
    // Copied before the new chat is made, since that one becomes the active conversation and
    // `active()` would then give its id.
    std::string first = stage.desk().chat->store.active().id;
    stage.click("chat-new-center");
    ASSERT_EQ(stage.desk().chat->store.conversations.size(), 2u);
    stage.click("chat-recent-selector");
    ASSERT_TRUE(stage.has("chat-recent-menu"));
    // The row id is built from the conversation id, so this goes back to the first chat whatever
    // order the menu lists them in.
    stage.click("chat-recent-" + first);
    EXPECT_EQ(stage.desk().chat->store.active().id, first);
    EXPECT_FALSE(stage.desk().recent_chats_open);
}

} // namespace

namespace {

TEST(ChatStage, TheVelkSourceShowsItsPanelUnderTheSharedHeader)
{
    ChatStage stage({ 1200, 800 }, true, 0);
    EXPECT_FALSE(stage.has("velk-session-toolbar"));
    stage.click("chat-source-velk");
    EXPECT_TRUE(stage.has("chat-source-header"));
    EXPECT_TRUE(stage.has("velk-session-toolbar"));
    EXPECT_TRUE(stage.has("velk-runtime-card"));
    EXPECT_FALSE(stage.has("velk-stage-body")) << "the placeholder sentence is gone";
    // Showing the source made the panel's inputs: the composer is there to type into.
    ASSERT_TRUE(stage.has("velk-composer-input"));
    stage.click("velk-composer-input");
    stage.window->type("hi");
    stage.draw();
    EXPECT_TRUE(stage.window->find_text("hi"));
    // `source_view` gives the general interface of a source; `panel_of` gets from it to the Velk
    // panel, whose product state the test reads.
    const auto* panel
        = velk::view::panel_of(stage.view->read(stage.app.app()).source_view(app::ChatSource::Velk));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->read(stage.app.app()).product().error_text, "VELK is not in this build.");
}

TEST(ChatStage, TheFooterShowsTheTranscriptSaveStatusAndNoFeedbackButtons)
{
    ChatStage stage({ 1200, 800 }, true, 2);
    // Writes the note straight into the chat, standing for the result of a save, so only the
    // footer is tested.
    stage.desk().chat->request_note = "Saved to notes/chat.md";
    stage.draw();
    ASSERT_TRUE(stage.has("chat-response-footer"));
    auto status = stage.get("chat-save-status");
    EXPECT_EQ(status.label(), "Chat transcript save status: Saved to notes/chat.md");
    EXPECT_EQ(status.role(), int(gui::Role::Status));
    EXPECT_EQ(status.text(), "Saved to notes/chat.md");
    EXPECT_FALSE(stage.has("chat-feedback-positive"));
    EXPECT_FALSE(stage.has("chat-feedback-negative"));

    // A footer kept for another reason is an empty line.
    stage.desk().chat->request_note.reset();
    // This state alone is enough to keep the footer, which separates the line itself from the save
    // status inside it.
    stage.desk().chat->feedback = app::FeedbackSaving {};
    stage.draw();
    ASSERT_TRUE(stage.has("chat-response-footer"));
    EXPECT_FALSE(stage.has("chat-save-status"));
}

TEST(ChatStage, TheVelkHeaderNamesItsNewSessionItsFindAndItsStatus)
{
    ChatStage stage({ 1200, 800 }, true, 0);
    stage.click("chat-source-velk");
    const auto* panel
        = velk::view::panel_of(stage.view->read(stage.app.app()).source_view(app::ChatSource::Velk));
    ASSERT_NE(panel, nullptr);
    // Changes the product state inside an update of the panel and notifies, then draws, so the
    // labels read afterwards belong to the new state.
    auto change = [&](auto f) {
        panel->update(
            stage.app.app(), [&](velk::view::VelkPanel& p, gui::Context<velk::view::VelkPanel>& cx) {
                f(p.product());
                cx.notify();
            });
        stage.draw();
    };
    EXPECT_EQ(stage.get("chat-message-action-status").label(), "VELK is not in this build.");
    EXPECT_FALSE(stage.has("chat-presentation-tabs")) << "no presentation selector for Velk";

    // The new button asks for a workspace, then for a runtime that is ready; only then does it act.
    struct Case {
        bool workspace;
        bool ready;
        const char* tooltip;
        bool acts;
    };
    // A missing workspace is reported first, even with a ready runtime. In the second case the
    // tooltip already offers a new session although the runtime has failed, so the label alone
    // does not tell whether a click acts; the error text does.
    for (Case c : { Case { false, true, "Choose a VELK workspace first", false },
             Case { true, false, "Start a new VELK session", false },
             Case { true, true, "Start a new VELK session", true } }) {
        SCOPED_TRACE(c.tooltip);
        change([&](velk::product::VelkProductState& p) {
            p.active_workspace_id = c.workspace ? std::optional<std::string>("w1") : std::nullopt;
            p.runtime_state
                = c.ready ? velk::state::VelkRuntimeState::Ready : velk::state::VelkRuntimeState::Failed;
            // A marker: an action that runs replaces it with the build's refusal, while a click
            // that does nothing leaves it standing.
            p.error_text = "earlier";
        });
        EXPECT_EQ(stage.get("velk-new-session").label(), c.tooltip);
        stage.click("velk-new-session");
        EXPECT_EQ(panel->read(stage.app.app()).product().error_text,
            c.acts ? "VELK is not in this build." : "earlier");
    }

    // The find toggle names the transcript on screen.
    EXPECT_EQ(stage.get("find-in-chat-toggle-velk-chat").label(), "Find in VELK chat (Ctrl+F)");
    stage.click("velk-view-trajectory");
    // The toggle's id carries the name of the transcript, so changing the view replaces the
    // element and does not merely relabel it.
    EXPECT_FALSE(stage.has("find-in-chat-toggle-velk-chat"));
    EXPECT_EQ(stage.get("find-in-chat-toggle-velk-trajectory").label(),
        "Find user and assistant messages in VELK trajectory (Ctrl+F)");
}

} // namespace
