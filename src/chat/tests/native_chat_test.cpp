/*
 * Checks the chat state behind the composer without any window or connection: whether a prompt may
 * be sent, which earlier prompts can be recalled, which models a query shows and which image
 * previews are kept. The tests start from one state that lacks only something to send, then change
 * the fields under test. The state works on its own copy of the messages beside the store: a sync
 * carries that copy into the active conversation, and a load replaces it after another
 * conversation becomes active.
 */
#include "chat/app/native_chat.hpp"

#include <gtest/gtest.h>

namespace {

using app::ComposerGate;

// Both models of the starting state share this provider, which is why the query "acme" finds the
// two of them.
chat::ChatModel model(std::string id, std::string name, bool vision = false)
{
    return chat::ChatModel { .id = std::move(id),
        .name = std::move(name),
        .provider = "Acme",
        .provider_key = "acme",
        .accepts_images = vision };
}

// The baseline where only the prompt itself is missing. The selected model takes text only and
// image input is left off, so image cases must switch on what they need.
app::NativeChatState ready_state()
{
    app::NativeChatState state;
    state.store = chat::NativeChatStoreV2::create();
    state.ui_status = app::ChatUiStatus::Ready;
    state.models = { model("text-1", "Text One"), model("eye-1", "Eye One", true) };
    state.selected_model_id = "text-1";
    return state;
}

// The role keeps its default, which the history test counts as the user's. Each message gets a new
// id, so repeated texts are still separate messages.
chat::ChatMessage prompt(std::string text, chat::SharedBytes image = nullptr)
{
    chat::ChatMessage message;
    message.id = chat::new_local_id("message");
    message.text = std::move(text);
    // Without bytes no image entry is added at all, which differs from an entry whose bytes are
    // gone; a gate case below adds the latter by hand.
    if (image)
        message.images.push_back({ "p.png", "image/png", image, 2, 2 });
    return message;
}

// Several rules can hold at once and the gate reports one, so the rows named "beats" break two
// rules together and pin down which comes first. The other rows try one rule or one allowed state.
TEST(ComposerGate, FirstRuleThatAppliesDecides)
{
    using Drafts = std::vector<app::ChatAttachmentDraft>;
    auto bytes = std::make_shared<const std::string>("png");
    // The draft needs no real picture, since the gate is asked only whether sending is possible.
    // The cases capture it by reference, so it must outlive the table.
    app::AttachmentReady ready { 3, { "a.png", "image/png", bytes, 1, 1 }, nullptr };
    struct Case {
        const char* name;
        std::function<void(app::NativeChatState&)> setup;
        bool has_text;
        ComposerGate expected;
    };
    const Case cases[] = {
        { "nothing to send", [](auto&) {}, false, ComposerGate::Empty },
        { "text", [](auto&) {}, true, ComposerGate::Ready },
        { "model missing beats empty", [](auto& s) { s.selected_model_id = "gone"; }, false,
            ComposerGate::NoVerifiedModel },
        { "model missing beats processing",
            [](auto& s) {
                // No model in the list has this id, so the selection points at nothing even though
                // it is not empty.
                s.selected_model_id = "gone";
                s.attachments = Drafts { app::AttachmentProcessing { 1 } };
            },
            true, ComposerGate::NoVerifiedModel },
        { "processing beats invalid",
            [](auto& s) {
                // The invalid draft comes first in the list and processing still wins, so the
                // order of drafts does not decide.
                s.attachments
                    = Drafts { app::AttachmentInvalid { 1, "bad" }, app::AttachmentProcessing { 2 } };
            },
            true, ComposerGate::ImagesProcessing },
        { "invalid",
            [](auto& s) {
                s.attachments = Drafts { app::AttachmentInvalid { 1, "bad" } };
            },
            true, ComposerGate::InvalidImages },
        { "in flight beats everything",
            [](auto& s) {
                s.in_flight_turn_id = "turn";
                s.ui_status = app::ChatUiStatus::NeedsSetup;
            },
            true, ComposerGate::RequestInFlight },
        { "needs setup", [](auto& s) { s.ui_status = app::ChatUiStatus::NeedsSetup; }, true,
            ComposerGate::NeedsSetup },
        { "connecting", [](auto& s) { s.ui_status = app::ChatUiStatus::Connecting; }, true,
            ComposerGate::Connecting },
        { "loading", [](auto& s) { s.ui_status = app::ChatUiStatus::LoadingModels; }, false,
            ComposerGate::LoadingModels },
        { "models unavailable does not block by itself",
            [](auto& s) { s.ui_status = app::ChatUiStatus::ModelsUnavailable; }, true, ComposerGate::Ready },
        { "image without image input", [&](auto& s) { s.attachments = Drafts { ready }; }, false,
            ComposerGate::ImageInputUnavailable },
        { "image to a text model",
            [&](auto& s) {
                // The text model is still selected and image input is off, so both image rules
                // fail here; missing image input is the one reported.
                s.attachments = Drafts { ready };
                s.image_input_available = true;
            },
            false, ComposerGate::ModelLacksVision },
        { "image to a vision model",
            [&](auto& s) {
                s.attachments = Drafts { ready };
                s.image_input_available = true;
                // An image alone is enough to send: this row has no text and is still ready.
                s.selected_model_id = "eye-1";
            },
            false, ComposerGate::Ready },
        { "text after a retained image, text model",
            [&](auto& s) {
                // The image belongs to an earlier message, not to the draft, yet while its bytes
                // are held the conversation still needs a model that sees.
                s.messages.push_back(prompt("see", bytes));
                s.image_input_available = true;
            },
            true, ComposerGate::ModelLacksVision },
        { "text after an image no longer retained",
            [&](auto& s) {
                s.messages.push_back(prompt("see", nullptr));
                // The entry stays but its bytes are null, so it asks for nothing: the text model
                // passes even with image input off.
                s.messages.back().images.push_back({ "p.png", "image/png", nullptr, 2, 2 });
            },
            true, ComposerGate::Ready },
    };
    // A new state for each row keeps one setup from leaking into the next.
    for (const Case& test : cases) {
        app::NativeChatState state = ready_state();
        test.setup(state);
        EXPECT_EQ(state.composer_gate(test.has_text), test.expected) << test.name;
    }
    EXPECT_EQ(app::sentence(ComposerGate::NeedsSetup), "Complete Chat setup before sending");
    EXPECT_EQ(app::sentence(ComposerGate::NoVerifiedModel), "Select a verified model before sending");
}

TEST(NativeChatState, PromptHistoryDropsRepeatsInARowAndBlankPrompts)
{
    app::NativeChatState state = ready_state();
    for (const char* text : { "a", "a", "  ", "b", "a" })
        state.messages.push_back(prompt(text));
    chat::ChatMessage reply = prompt("b");
    reply.role = chat::ChatRole::Assistant;
    // The order is now a, a, blank, b, the reply b, a. The second a falls away as a repeat and the
    // blank is skipped, while the last a returns because b stands before it, giving a, b, a.
    state.messages.insert(state.messages.begin() + 4, reply);
    state.rebuild_prompt_history();
    EXPECT_EQ(state.prompt_history, (std::vector<std::string> { "a", "b", "a" }));
}

// The answer is a list of positions in the models, not copies. "x-9" is found by id, "zk" by
// provider key and "zeta" by provider name, and a query of spaces counts as no query.
TEST(NativeChatState, ModelFilterIgnoresCaseAndBlankQueries)
{
    app::NativeChatState state = ready_state();
    state.models.push_back(
        chat::ChatModel { .id = "x-9", .name = "Nine", .provider = "Zeta Labs", .provider_key = "zk" });
    struct Case {
        std::string query;
        std::vector<size_t> visible;
    };
    const Case cases[] = {
        { "   ", { 0, 1, 2 } },
        { "EYE", { 1 } },
        { "x-9", { 2 } },
        { "zk", { 2 } },
        { "zeta", { 2 } },
        { "acme", { 0, 1 } },
        { "nothing", {} },
    };
    for (const Case& test : cases) {
        state.model_query = test.query;
        EXPECT_EQ(state.visible_model_indexes(), test.visible) << test.query;
    }
}

TEST(NativeChatState, SyncAndLoadKeepTheWorkingCopyAndStoreTogether)
{
    app::NativeChatState state = ready_state();
    state.messages.push_back(prompt("first prompt"));
    // Until this call the message is only in the working copy. The store gets it here, and the
    // conversation takes its title from the first prompt.
    state.sync_active_conversation();
    EXPECT_EQ(state.store.active().title, "first prompt");
    EXPECT_EQ(state.store.active().messages.size(), 1u);

    state.last_error = chat::ChatError { .message = "kept" };
    state.feedback = app::FeedbackSaving { "turn", true };
    state.history_cursor = 0;
    state.history_draft = "draft";
    // The store moves to a new conversation at once, but the state still holds the old messages,
    // feedback and history position until the load.
    ASSERT_TRUE(state.store.create_chat());
    state.load_active_conversation();
    EXPECT_TRUE(state.messages.empty());
    EXPECT_TRUE(state.prompt_history.empty());
    EXPECT_FALSE(state.feedback);
    EXPECT_FALSE(state.history_cursor);
    EXPECT_TRUE(state.history_draft.empty());
    EXPECT_TRUE(state.last_error) << "loading leaves the last error alone";
    EXPECT_EQ(state.session_id, state.store.active().session_id);
}

TEST(NativeChatState, PruningKeepsPreviewsThatSomethingStillShows)
{
    app::NativeChatState state = ready_state();
    auto shown = std::make_shared<const std::string>("shown");
    auto drafted = std::make_shared<const std::string>("drafted");
    auto elsewhere = std::make_shared<const std::string>("elsewhere");
    auto preview = std::make_shared<const app::DecodedImage>();
    // Previews are keyed by the address and length of the bytes, not their content. The three
    // shared pointers live to the end of the test, so no address can be reused for other bytes.
    for (const auto& bytes : { shown, drafted, elsewhere })
        state.attachment_previews[{ bytes->data(), bytes->size() }] = preview;

    state.messages.push_back(prompt("see", shown));
    state.attachments.push_back(app::AttachmentReady { 1, { "d.png", "image/png", drafted, 1, 1 }, preview });
    state.sync_active_conversation();
    ASSERT_TRUE(state.store.create_chat());
    // This message goes straight into the store and is never in the working copy, so its preview
    // survives only if pruning also looks through stored conversations.
    state.store.active().messages.push_back(prompt("other", elsewhere));
    ASSERT_TRUE(state.store.select(state.store.conversations.front().id));

    state.prune_attachment_previews();
    // Each preview has one holder: a message of the working copy, a draft and a stored message.
    EXPECT_EQ(state.attachment_previews.size(), 3u);

    // The draft goes, and with it the preview of its bytes; a message showing the same bytes keeps one.
    state.attachments.clear();
    state.prune_attachment_previews();
    EXPECT_EQ(state.attachment_previews.size(), 2u);
    state.messages.push_back(prompt("again", drafted));
    // The prune before this dropped the entry, so it is put back to show that a message alone is
    // enough to hold it.
    state.attachment_previews[{ drafted->data(), drafted->size() }] = preview;
    state.prune_attachment_previews();
    EXPECT_EQ(state.attachment_previews.size(), 3u);
}

} // namespace
