/*
 * Exercises app::ChatDesk, which holds the chat's messages, composer text, attachments and stored
 * conversations, against a FakeHost that records the calls made to it. Tests put the desk into a
 * state by writing its public fields, run one command, then compare the status sentence and what
 * changed. Since no client answers, a send ends in a failure sentence, while local work such as
 * response edits, forks and deletions runs to the end. Many checks are about refusals, which must
 * leave the typed text and the messages alone.
 */
#include "chat/app/chat_desk.hpp"
#include "chat/image_decoder.hpp"
#include "fake_host.hpp"
#include "platform/temp_folder.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>

namespace {

using chat_testing::FakeHost;

// The desk is built on the host, so the host is declared first and outlives it.
struct ChatDeskTest : testing::Test {
    FakeHost host;
    app::ChatDesk desk { host };

    /// A ready session with a verified model, as a client would leave it.
    void make_ready()
    {
        // This must come first: it creates the chat object that the next lines write to.
        desk.initialize_chat();
        desk.chat->ui_status = app::ChatUiStatus::Ready;
        desk.chat->models = { chat::ChatModel { .id = "m", .name = "M" } };
        desk.chat->selected_model_id = "m";
    }

    // Messages with an even index are from the user and those with an odd one from the assistant:
    // three messages give user, assistant, user.
    void add_messages(size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            chat::ChatMessage message;
            message.id = "msg" + std::to_string(i);
            message.role = i % 2 ? chat::ChatRole::Assistant : chat::ChatRole::User;
            message.text = "text " + std::to_string(i);
            desk.chat->messages.push_back(message);
        }
        // Copies the messages into the stored conversation; without it the store would not match
        // the list shown.
        desk.chat->sync_active_conversation();
    }
};

TEST(ChatDeskRows, ComposerRowLimitFollowsTheViewportHeight)
{
    // The limit becomes 10 above 720, not at it, and 12 from 900 on. A height that is not finite
    // gets the smallest limit.
    const std::pair<double, uint64_t> cases[] = { { 719, 8 }, { 720, 8 }, { 720.5, 10 }, { 899, 10 },
        { 900, 12 }, { std::numeric_limits<double>::quiet_NaN(), 8 },
        { std::numeric_limits<double>::infinity(), 8 } };
    for (auto [height, rows] : cases)
        EXPECT_EQ(app::composer_row_limit(height), rows) << height;
}

TEST_F(ChatDeskTest, InitialisedChatNeedsSetupAndStartsOnePoller)
{
    desk.initialize_chat();
    ASSERT_TRUE(desk.chat);
    EXPECT_EQ(desk.chat->status, "Chat is not in this build.");
    EXPECT_EQ(desk.chat->ui_status, app::ChatUiStatus::NeedsSetup);
    ASSERT_TRUE(desk.chat->last_error);
    EXPECT_EQ(desk.chat->selected_model_id, "default");
    EXPECT_EQ(desk.chat->next_attachment_id, 1u);
    EXPECT_EQ(desk.chat->store.conversations.size(), 1u);
    EXPECT_EQ(desk.composer_max_rows, 10u);
    // One poller, with the number 1, was started.
    EXPECT_EQ(host.pollers, std::vector<uint64_t> { 1 });

    *desk.composer = "hello";
    desk.send_chat();
    EXPECT_EQ(desk.chat->status, "Complete Chat setup before sending");
    // Retrying moves the chat past the setup stage, so the next send is refused for the missing
    // model and no longer for the setup.
    desk.retry_chat();
    EXPECT_EQ(desk.chat->status, "Select a verified model after refreshing the model catalog.");
    desk.send_chat();
    EXPECT_EQ(desk.chat->status, "Select a verified model before sending");
    EXPECT_EQ(*desk.composer, "hello") << "a refused send keeps the composer";
}

TEST_F(ChatDeskTest, NoPollerWhileAMeasurementOwnsTheWindow)
{
    // Set before the chat is initialised, because that is when the poller would start.
    host.measuring = true;
    desk.initialize_chat();
    EXPECT_FALSE(desk.chat_poller_running);
    EXPECT_TRUE(host.pollers.empty());
}

TEST_F(ChatDeskTest, SendActsOnlyWhileTheChatIsVisibleAndTrimsTo8000)
{
    make_ready();
    host.visible = false;
    *desk.composer = "hi";
    // A marker value: if it is still there after the send, the hidden chat did nothing at all, not
    // even report a refusal.
    desk.chat->status = "before";
    desk.send_chat();
    EXPECT_EQ(desk.chat->status, "before");

    host.visible = true;
    desk.send_chat();
    EXPECT_EQ(desk.chat->status, "Chat is not in this build.");
    // The failed send keeps the phase, so the conversation stays in view, and names the failure.
    EXPECT_EQ(desk.chat->ui_status, app::ChatUiStatus::Ready);
    ASSERT_TRUE(desk.chat->last_error);
    EXPECT_EQ(desk.chat->last_error->message, "Chat is not in this build.");
    EXPECT_EQ(*desk.composer, "hi");
    EXPECT_TRUE(desk.chat->messages.empty());

    // An edited response takes the prompt text: trimmed, then cut to 8000 characters.
    make_ready();
    add_messages(2);
    // Editing a response is done locally, so its result shows the prepared prompt text without a
    // client.
    desk.composer_edit = app::NativeComposerEdit { "msg1", "", app::NativeMessageMutation::EditResponse };
    *desk.composer = "  " + std::string(9000, 'y') + "  ";
    desk.send_chat();
    // The order of the two steps shows here: cutting before trimming would count the two leading
    // spaces and leave 7998 letters.
    EXPECT_EQ(desk.chat->messages[1].text, std::string(8000, 'y'));
}

TEST_F(ChatDeskTest, NewChatsAppendAndDropDrafts)
{
    make_ready();
    // A draft still in processing and a raised counter give the new chat something to reset.
    desk.chat->attachments.push_back(app::AttachmentProcessing { 4 });
    desk.chat->next_attachment_id = 5;
    *desk.composer = "typed";
    desk.new_chat();
    desk.new_chat();
    const auto& store = desk.chat->store;
    ASSERT_EQ(store.conversations.size(), 3u);
    // New conversations go to the end of the list and become active; with the initial one there
    // are three.
    EXPECT_EQ(store.active().id, store.conversations.back().id);
    for (const auto& conversation : store.conversations)
        EXPECT_EQ(conversation.title, "New chat");
    EXPECT_TRUE(desk.chat->attachments.empty());
    EXPECT_EQ(desk.chat->next_attachment_id, 1u);
    EXPECT_EQ(desk.chat->status, "New chat");
    EXPECT_EQ(desk.chat->ui_status, app::ChatUiStatus::NeedsSetup);
    EXPECT_TRUE(desk.composer->empty());
    // The host is told that the draft of the new conversation is empty, so that no old text comes
    // back with it.
    EXPECT_EQ(host.drafts.back(), std::pair(store.active().id, std::string()));
}

TEST_F(ChatDeskTest, RefusalsLeaveEverythingAndSayWhy)
{
    make_ready();
    add_messages(2);
    *desk.composer = "typed";
    std::string active = desk.chat->store.active().id;

    desk.composer_edit = app::NativeComposerEdit { "msg1", "", app::NativeMessageMutation::EditResponse };
    // The commands are stored as functions so that one loop can run them. A pending response edit
    // blocks each of them, with a sentence that names the command.
    const std::pair<std::function<void()>, std::string> edit_pending[] = {
        { [&] { desk.new_chat(); }, "Finish or cancel the response edit before starting a new chat." },
        { [&] { desk.select_native_chat(active); },
            "Finish or cancel the response edit before switching chats." },
        { [&] { desk.fork_native_chat_from_message("msg0"); },
            "Finish or cancel the response edit before branching this chat." },
        { [&] { desk.retry_chat(); },
            "Use Send to retry the restored edited prompt, or press Escape to cancel the edit." },
    };
    for (const auto& [command, status] : edit_pending) {
        command();
        EXPECT_EQ(desk.chat->status, status);
    }
    // The edit is cleared before the turn is set, so the second table meets only the request in
    // flight.
    desk.composer_edit.reset();
    desk.chat->in_flight_turn_id = "turn";
    const std::pair<std::function<void()>, std::string> in_flight[] = {
        { [&] { desk.new_chat(); }, "Wait for the current request to finish before starting a new chat." },
        { [&] { desk.select_native_chat(active); },
            "Wait for the current request to finish before switching chats." },
        { [&] { desk.fork_native_chat_from_message("msg0"); },
            "Wait for the current request to finish before forking." },
        { [&] { desk.send_chat(); }, "Finishing the previous cancellation…" },
    };
    for (const auto& [command, status] : in_flight) {
        command();
        EXPECT_EQ(desk.chat->status, status);
    }
    desk.chat->in_flight_turn_id.reset();
    // With nothing pending, the commands get as far as looking up the id, and an unknown one is
    // reported.
    desk.select_native_chat("chat-none");
    EXPECT_EQ(desk.chat->status, "That chat is no longer available.");
    desk.fork_native_chat_from_message("msg-none");
    EXPECT_EQ(desk.chat->status, "That message is not in this chat.");

    // After ten refusals there is still one conversation with its two messages, and the typed text
    // is untouched.
    EXPECT_EQ(desk.chat->store.conversations.size(), 1u);
    EXPECT_EQ(desk.chat->messages.size(), 2u);
    EXPECT_EQ(*desk.composer, "typed");
}

TEST_F(ChatDeskTest, SelectAndForkMoveBetweenConversations)
{
    make_ready();
    add_messages(4);
    std::string first = desk.chat->store.active().id;
    *desk.composer = "typed";
    // Selecting the chat that is already active still counts as a switch and clears the composer.
    desk.select_native_chat(first);
    EXPECT_EQ(desk.chat->status, "Switched chat");
    EXPECT_TRUE(desk.composer->empty());

    // The fork takes the messages up to and including the chosen one, so msg0 and msg1 out of
    // four.
    desk.fork_native_chat_from_message("msg1");
    EXPECT_EQ(desk.chat->status, "Fork created");
    ASSERT_EQ(desk.chat->messages.size(), 2u);
    EXPECT_EQ(desk.chat->messages[0].id, "msg0");
    EXPECT_EQ(desk.chat->messages[1].id, "msg1");
    EXPECT_NE(desk.chat->store.active().id, first);
    // The prompt history is rebuilt from the fork's own user messages, and msg0 is the only one.
    EXPECT_EQ(desk.chat->prompt_history, std::vector<std::string> { "text 0" });

    // The original conversation kept its four messages; the fork worked on a copy.
    desk.select_native_chat(first);
    EXPECT_EQ(desk.chat->messages.size(), 4u);
}

TEST_F(ChatDeskTest, ALocalResponseEditCutsTheLaterMessages)
{
    make_ready();
    add_messages(5);
    // Index 2 is a user message by default, and this test edits a response. The reactions,
    // metadata and research set next belong to the old text and have to go with it.
    desk.chat->messages[2].role = chat::ChatRole::Assistant;
    desk.chat->messages[2].reactions = { "👍" };
    desk.chat->messages[2].metadata = chat::ChatResponseMetadata {};
    desk.chat->messages[2].research = chat::ResearchResponse {};
    // This message comes after the edited one, so the cut removes it and the reading has to stop.
    desk.speaking_message_id = "msg4";
    desk.composer_edit
        = app::NativeComposerEdit { "msg2", "before", app::NativeMessageMutation::EditResponse };

    *desk.composer = "   ";
    // Blank text is refused and the edit stays open, so the user can go on typing.
    desk.send_chat();
    EXPECT_EQ(desk.chat->status, "An edited response cannot be empty.");
    ASSERT_TRUE(desk.composer_edit);

    *desk.composer = "new text";
    desk.send_chat();
    // The edited message stays and the two after it go. The stored conversation must be cut to the
    // same length, or the old messages would return on the next switch.
    ASSERT_EQ(desk.chat->messages.size(), 3u);
    const chat::ChatMessage& edited = desk.chat->messages[2];
    EXPECT_EQ(edited.text, "new text");
    EXPECT_TRUE(edited.edited_at_ms);
    EXPECT_FALSE(edited.metadata);
    EXPECT_TRUE(edited.reactions.empty());
    EXPECT_FALSE(edited.research);
    EXPECT_EQ(desk.chat->status, "Response edited locally");
    EXPECT_EQ(desk.chat->store.active().messages.size(), 3u);
    EXPECT_FALSE(desk.composer_edit);
    EXPECT_TRUE(desk.composer->empty());
    EXPECT_FALSE(desk.speaking_message_id) << "the message read aloud was cut";
    EXPECT_GE(host.read_aloud_stops, 1);
}

TEST_F(ChatDeskTest, SourceSwitchLeavesThenEntersAndSaves)
{
    desk.initialize_chat();
    desk.speaking_message_id = "m";
    desk.set_chat_source(app::ChatSource::Native);
    EXPECT_TRUE(host.persisted.empty()) << "the shown source changes nothing";
    EXPECT_EQ(host.read_aloud_stops, 0);

    // Forgets the calls made while setting up, so the list below holds the steps of the switch
    // alone.
    host.calls.clear();
    desk.set_chat_source(app::ChatSource::Codex);
    EXPECT_EQ(desk.chat_source, app::ChatSource::Codex);
    EXPECT_EQ(host.read_aloud_stops, 1);
    // The order is part of the check: the old source is left before the new one is entered.
    EXPECT_EQ(host.calls,
        (std::vector<std::string> { "invalidate-find", "close-details", "leave-orvilan", "enter-codex" }));
    EXPECT_EQ(host.persisted, std::vector { app::ChatSource::Codex });
    // Earlier steps may have moved the focus too, so the test compares the difference and not a
    // total.
    int focuses = host.composer_focuses;
    desk.set_chat_source(app::ChatSource::Native);
    EXPECT_EQ(host.composer_focuses, focuses + 1);
}

TEST_F(ChatDeskTest, HistoryChangesAreConfirmedFirst)
{
    make_ready();
    add_messages(5);
    desk.speaking_message_id = "msg3";
    desk.request_native_message_mutation("msg0", app::NativeMessageMutation::DeleteHistory);
    ASSERT_TRUE(desk.pending_mutation);
    // Deleting from a message counts that message and those after it: from msg0 that is all five.
    EXPECT_EQ(desk.pending_mutation->removed_count, 5u);
    desk.request_native_message_mutation("msg4", app::NativeMessageMutation::Regenerate);
    // Regenerating counts only what follows the message, and nothing follows msg4. The new request
    // also replaced the one that was waiting.
    EXPECT_EQ(desk.pending_mutation->removed_count, 0u);
    desk.cancel_native_message_confirmation();
    EXPECT_FALSE(desk.pending_mutation);

    // Leaves msg0 and msg1. The message being read aloud, msg3, is among those removed, so the
    // speaking mark is cleared.
    desk.request_native_message_mutation("msg2", app::NativeMessageMutation::DeleteHistory);
    desk.confirm_native_message_mutation();
    EXPECT_EQ(desk.chat->messages.size(), 2u);
    EXPECT_EQ(desk.chat->store.active().messages.size(), 2u);
    EXPECT_EQ(desk.chat->status, "Message history removed");
    EXPECT_FALSE(desk.speaking_message_id);

    // Regenerating the last reply reaches the missing client.
    desk.request_native_message_mutation("msg1", app::NativeMessageMutation::Regenerate);
    desk.confirm_native_message_mutation();
    EXPECT_EQ(desk.chat->status, "Chat is not in this build.");

    *desk.composer = "kept";
    desk.request_native_message_mutation("msg0", app::NativeMessageMutation::EditAndResend);
    desk.confirm_native_message_mutation();
    ASSERT_TRUE(desk.composer_edit);
    // The composer now shows the old prompt, and the text it held before is kept with the edit so
    // that it can be put back.
    EXPECT_EQ(desk.composer_edit->previous_text, "kept");
    EXPECT_EQ(*desk.composer, "text 0");
    EXPECT_EQ(desk.chat->status, "Editing prompt; Send replaces this turn after success");

    // A draft attachment belongs to the composer's current text, so a history edit is refused
    // until it is removed.
    desk.chat->attachments.push_back(app::AttachmentProcessing { 1 });
    desk.request_native_message_mutation("msg1", app::NativeMessageMutation::EditResponse);
    desk.confirm_native_message_mutation();
    EXPECT_EQ(desk.chat->status, "Remove the current composer attachments before editing history.");
    EXPECT_FALSE(desk.pending_mutation) << "a confirmation is used up even when refused";
}

TEST_F(ChatDeskTest, ReplacementChecksTheSessionModelAndImages)
{
    desk.initialize_chat();
    add_messages(2);
    // Initialisation alone leaves the chat without a ready session, which is checked before
    // anything about the message.
    desk.start_native_replacement("msg1", app::NativeMessageMutation::Regenerate, std::nullopt);
    EXPECT_EQ(
        desk.chat->status, "Wait for the native chat session and verified model catalog to finish loading.");

    make_ready();
    add_messages(2);
    // Now no user message comes before msg1, so there is no prompt to send again.
    desk.chat->messages[0].role = chat::ChatRole::Assistant;
    desk.start_native_replacement("msg1", app::NativeMessageMutation::Regenerate, std::nullopt);
    EXPECT_EQ(desk.chat->status, "The response has no preceding prompt to resend.");
    // Text made of spaces counts as empty, and this message has no image that could stand in for
    // it.
    desk.start_native_replacement("msg0", app::NativeMessageMutation::EditAndResend, std::string(" "));
    EXPECT_EQ(desk.chat->status, "The edited prompt needs text or a retained image.");
    desk.start_native_replacement("gone", app::NativeMessageMutation::Regenerate, std::nullopt);
    EXPECT_EQ(desk.chat->status, "The selected message is no longer available.");

    // The image hangs on msg0 while msg1 is the one resent: an image earlier in the history is
    // enough for a refusal.
    desk.chat->messages[0].images.push_back(
        { "a.png", "image/png", std::make_shared<const std::string>("x"), 1, 1 });
    desk.chat->messages[1].role = chat::ChatRole::User;
    desk.start_native_replacement("msg1", app::NativeMessageMutation::EditAndResend, std::string("again"));
    EXPECT_EQ(desk.chat->status, "This Native Chat backend does not currently accept image input.");

    // The image is still there, yet the outcome is about the model: one that is not in the
    // catalogue is dealt with before the images.
    desk.chat->selected_model_id = "gone";
    desk.start_native_replacement("msg1", app::NativeMessageMutation::EditAndResend, std::string("again"));
    EXPECT_EQ(desk.chat->ui_status, app::ChatUiStatus::ModelsUnavailable);
}

TEST_F(ChatDeskTest, CopiesExpireOnlyForTheLatestCopy)
{
    desk.copy_native_message("a", "first");
    desk.copy_native_message("b", "second");
    EXPECT_EQ(host.clipboard, "second");
    ASSERT_EQ(host.expiries.size(), 2u);
    // The first expiry belongs to a copy that has been replaced, so it must not take away the mark
    // of the second.
    desk.expire_copied(host.expiries[0].first, host.expiries[0].second);
    ASSERT_TRUE(desk.copied_message());
    EXPECT_EQ(desk.copied_message()->first, "b");
    desk.expire_copied(host.expiries[1].first, host.expiries[1].second);
    EXPECT_FALSE(desk.copied_message());
}

TEST_F(ChatDeskTest, ImageAdmissionLimitsAndStaleResults)
{
    make_ready();
    platform::TempFolder folder;
    const std::filesystem::path png = folder.path() / "shot.png";
    QImage(4, 3, QImage::Format_RGB32).save(QString::fromStdString(png.string()), "PNG");
    // The name ends in .png but the content is text, so a check by extension would let it through.
    const std::filesystem::path notes = folder.path() / "notes.png";
    std::ofstream(notes) << "not a picture\n";
    // Repeats one path, as the desk does not drop duplicates and the limits depend on the count
    // alone.
    auto paths = [&](size_t count) {
        std::vector<app::ChatImageSource> sources(count, png);
        return sources;
    };
    auto first = desk.queue_chat_image_sources({ png, notes });
    ASSERT_TRUE(first);
    EXPECT_EQ(desk.chat->attachments.size(), 2u);
    // The first batch has not been applied yet, and a second one is not queued beside it.
    EXPECT_FALSE(desk.queue_chat_image_sources(paths(1)));
    EXPECT_EQ(desk.chat->attachment_notice, "Wait for the current image batch to finish processing.");

    // The decoder reads the images; one that is not an image says so. A decoded image is refused all the
    // same: the chat client that would take it is not in this build.
    desk.apply_chat_image_results(first->conversation_id, app::decode_chat_image_batch(*first));
    ASSERT_TRUE(std::holds_alternative<app::AttachmentInvalid>(desk.chat->attachments[0]));
    EXPECT_EQ(
        std::get<app::AttachmentInvalid>(desk.chat->attachments[0]).message, "Chat is not in this build.");
    ASSERT_TRUE(std::holds_alternative<app::AttachmentInvalid>(desk.chat->attachments[1]));
    EXPECT_EQ(std::get<app::AttachmentInvalid>(desk.chat->attachments[1]).message,
        "Only PNG, JPEG, GIF and WebP images can be attached.");
    EXPECT_EQ(desk.chat->attachment_notice, "Only PNG, JPEG, GIF and WebP images can be attached.");
    // Draft 2 supplied the notice. With it gone, the notice must come from draft 1, which is still
    // invalid.
    desk.remove_chat_attachment(2);
    EXPECT_EQ(desk.chat->attachment_notice, "Chat is not in this build.") << "the first one left says why";
    auto refill = desk.queue_chat_image_sources(paths(1));
    ASSERT_TRUE(refill);
    desk.apply_chat_image_results(refill->conversation_id, app::decode_chat_image_batch(*refill));
    EXPECT_EQ(desk.chat->attachment_notice, "Chat is not in this build.");

    // Drafts 1 and 3 remain, and invalid ones take up places too. Of five images two fit under the
    // limit of four, and they get the ids 4 and 5.
    auto second = desk.queue_chat_image_sources(paths(5));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sources.size(), 2u);
    EXPECT_EQ(desk.chat->attachments.size(), 4u);
    EXPECT_EQ(desk.chat->attachment_notice, "Only the first four images can be attached.");

    // A result for a removed draft, or for a chat left meanwhile, brings nothing back.
    desk.remove_chat_attachment(second->sources[0].first);
    desk.apply_chat_image_results(second->conversation_id, app::decode_chat_image_batch(*second));
    // Draft 4 was removed while its image was being decoded. Its result finds no draft and is
    // dropped, which leaves 1, 3 and 5.
    EXPECT_EQ(desk.chat->attachments.size(), 3u);

    desk.remove_chat_attachment(1);
    desk.remove_chat_attachment(3);
    desk.remove_chat_attachment(5);
    EXPECT_FALSE(desk.chat->attachment_notice) << "removing the last invalid draft clears the notice";
    // An empty list starts no batch.
    EXPECT_FALSE(desk.queue_chat_image_sources({}));

    auto late = desk.queue_chat_image_sources(paths(1));
    ASSERT_TRUE(late);
    // The new chat changes the active conversation while the batch is out. The results carry the
    // old conversation's id, which is how they are recognised as stale.
    desk.new_chat();
    desk.apply_chat_image_results(late->conversation_id, app::decode_chat_image_batch(*late));
    EXPECT_TRUE(desk.chat->attachments.empty());
    EXPECT_EQ(desk.chat->next_attachment_id, 1u);

    // A pending edit also blocks new images, the counterpart of the rule that attachments block an
    // edit.
    desk.composer_edit = app::NativeComposerEdit { "m", "", app::NativeMessageMutation::EditResponse };
    EXPECT_FALSE(desk.queue_chat_image_sources(paths(1)));
    EXPECT_EQ(desk.chat->attachment_notice, "Finish or cancel the history edit before attaching images.");
}

TEST(MarkdownExport, FileStemsAndContent)
{
    // Characters other than letters, digits and underscores become dashes one by one, without
    // merging: ": " gives two. Dashes at the end are removed, so ")?" and the accented letter
    // vanish. A title with nothing left gets the fixed name, and a long one is cut to 64
    // characters.
    const std::pair<std::string, std::string> cases[] = {
        { "Plan: Next Steps", "Plan--Next-Steps" },
        { "Why (really)?", "Why--really" },
        { "?!…", "orvilan-response" },
        { std::string(100, 'a'), std::string(64, 'a') },
        { "snake_case 2", "snake_case-2" },
        { "café", "caf" },
    };
    for (const auto& [title, stem] : cases)
        EXPECT_EQ(app::markdown_file_stem(title), stem) << title;
    EXPECT_EQ(app::markdown_export_text("T", "body"), "# T\n\nbody\n");
}

} // namespace
