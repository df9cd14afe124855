/*
 * Decides whether the composer may send, filters the model list, and moves a conversation between
 * the store and the working copy held in messages and session_id. Loading copies those two out of
 * the store's active conversation and syncing copies them back, so in between the store can lag
 * behind. After messages are changed in place, the reconcile step drops state tied to the old
 * turns and rebuilds what derives from them: the prompt history and the set of image previews
 * worth keeping.
 */
#include "chat/app/native_chat.hpp"

#include "chat/text.hpp"

#include <algorithm>
#include <set>

namespace app {

namespace {

using chat::text::ascii_lower;
using chat::text::trim;

// An image whose bytes are null does not count, so a history holding nothing but dropped images
// does not call for a vision model.
bool has_retained_image(const std::vector<chat::ChatMessage>& messages)
{
    return std::ranges::any_of(messages, [](const chat::ChatMessage& message) {
        return std::ranges::any_of(message.images, [](const auto& image) { return image.bytes != nullptr; });
    });
}

} // namespace

uint64_t draft_id(const ChatAttachmentDraft& draft)
{
    // The generic lambda needs an id member in each alternative; adding one without it fails to
    // compile.
    return std::visit([](const auto& variant) { return variant.id; }, draft);
}

std::string_view sentence(ComposerGate gate)
{
    // Position is the enum's numeric value: ImagesProcessing is 6 and picks the entry about images
    // still processing.
    static constexpr std::string_view sentences[] = {
        "",
        "Type a message or attach an image",
        "Complete Chat setup before sending",
        "Connecting to Chat…",
        "Loading verified models…",
        "Waiting for cancellation to finish…",
        "Waiting for images to finish processing…",
        "Remove invalid images before sending",
        "Image input is unavailable on this backend; text messages still work",
        "Select a model marked Vision to send images",
        "Select a verified model before sending",
    };
    return sentences[static_cast<size_t>(gate)];
}

// The first refusal found wins, so the order of the checks decides which sentence the user sees.
ComposerGate NativeChatState::composer_gate(bool has_text) const
{
    if (in_flight_turn_id)
        return ComposerGate::RequestInFlight;
    switch (ui_status) {
    case ChatUiStatus::NeedsSetup:
        return ComposerGate::NeedsSetup;
    case ChatUiStatus::Connecting:
        return ComposerGate::Connecting;
    case ChatUiStatus::LoadingModels:
        return ComposerGate::LoadingModels;
    // Ready, Cancelling and ModelsUnavailable fall through; the catalog check below then settles
    // whether a usable model is selected.
    default:
        break;
    }
    bool processing = std::ranges::any_of(
        attachments, [](const auto& draft) { return std::holds_alternative<AttachmentProcessing>(draft); });
    bool invalid = std::ranges::any_of(
        attachments, [](const auto& draft) { return std::holds_alternative<AttachmentInvalid>(draft); });
    if (!selected_model_in_catalog())
        return ComposerGate::NoVerifiedModel;
    // Tested before invalid drafts: with one image processing and one invalid, the user is told to
    // wait first and to remove the bad one afterwards.
    if (processing)
        return ComposerGate::ImagesProcessing;
    if (invalid)
        return ComposerGate::InvalidImages;
    bool ready_draft = std::ranges::any_of(
        attachments, [](const auto& draft) { return std::holds_alternative<AttachmentReady>(draft); });
    // A ready image may go without text, and text without an image.
    if (!has_text && !ready_draft)
        return ComposerGate::Empty;
    // Images already in the history count too, so a text-only follow-up in a conversation with a
    // retained image still needs image input and a vision model.
    if (ready_draft || has_retained_image(messages)) {
        if (!image_input_available)
            return ComposerGate::ImageInputUnavailable;
        return selected_model_supports_images() ? ComposerGate::Ready : ComposerGate::ModelLacksVision;
    }
    return ComposerGate::Ready;
}

std::vector<size_t> NativeChatState::visible_model_indexes() const
{
    std::string query = ascii_lower(trim(model_query));
    std::vector<size_t> visible;
    // The result holds positions in models, in catalog order, so it must be recomputed once models
    // changes.
    for (size_t index = 0; index < models.size(); ++index) {
        const chat::ChatModel& model = models[index];
        auto has = [&](std::string_view text) { return ascii_lower(text).find(query) != std::string::npos; };
        bool listed = query.empty() || has(model.name) || has(model.id) || has(model.provider_key)
            || has(model.provider);
        if (listed)
            visible.push_back(index);
    }
    return visible;
}

bool NativeChatState::selected_model_in_catalog() const
{
    return std::ranges::find(models, selected_model_id, &chat::ChatModel::id) != models.end();
}

bool NativeChatState::selected_model_supports_images() const
{
    auto found = std::ranges::find(models, selected_model_id, &chat::ChatModel::id);
    return found != models.end() && found->accepts_images;
}

std::vector<chat::ChatImageAttachment> NativeChatState::ready_attachments() const
{
    std::vector<chat::ChatImageAttachment> ready;
    for (const ChatAttachmentDraft& draft : attachments)
        if (const auto* done = std::get_if<AttachmentReady>(&draft))
            ready.push_back(done->attachment);
    return ready;
}

void NativeChatState::load_active_conversation()
{
    const chat::NativeChatConversation& active = store.active();
    session_id = active.session_id;
    messages = active.messages;
    last_result.reset();
    affect_telemetry_turn_id.reset();
    cancel_requested_turn_id.reset();
    request_note.reset();
    feedback.reset();
    // Must follow the assignment of messages, which it reads.
    rebuild_prompt_history();
    history_cursor.reset();
    history_draft.clear();
}

void NativeChatState::sync_active_conversation()
{
    chat::NativeChatConversation& active = store.active();
    active.session_id = session_id;
    active.messages = messages;
    active.refresh_title();
}

void NativeChatState::reconcile_after_history_mutation()
{
    last_result.reset();
    affect_telemetry_turn_id.reset();
    cancel_requested_turn_id.reset();
    request_note.reset();
    last_error.reset();
    feedback.reset();
    rebuild_prompt_history();
    history_cursor.reset();
    prune_attachment_previews();
}

void NativeChatState::prune_attachment_previews()
{
    std::set<chat::ImageIdentity> live;
    auto collect = [&](const std::vector<chat::ChatMessage>& list) {
        for (const chat::ChatMessage& message : list)
            for (const chat::ChatImageAttachment& image : message.images)
                if (auto identity = image.identity())
                    live.insert(*identity);
    };
    collect(messages);
    // The active conversation's stored copy is skipped because messages stands in for it. Counting
    // a stale stored copy would keep previews of images just removed.
    const chat::NativeChatConversation* active = &store.active();
    for (const chat::NativeChatConversation& conversation : store.conversations)
        if (&conversation != active)
            collect(conversation.messages);
    for (const ChatAttachmentDraft& draft : attachments)
        if (const auto* done = std::get_if<AttachmentReady>(&draft))
            if (auto identity = done->attachment.identity())
                live.insert(*identity);
    // One preview can serve several messages, so it goes when the last one naming its identity is
    // gone.
    std::erase_if(attachment_previews, [&](const auto& entry) { return !live.contains(entry.first); });
}

void NativeChatState::rebuild_prompt_history()
{
    prompt_history.clear();
    for (const chat::ChatMessage& message : messages) {
        if (message.role != chat::ChatRole::User || trim(message.text).empty())
            continue;
        // Drops adjacent repeats only: a, a, b, a becomes a, b, a. Blank prompts are skipped
        // earlier and do not separate repeats.
        if (!prompt_history.empty() && prompt_history.back() == message.text)
            continue;
        prompt_history.push_back(message.text);
    }
}

std::mutex& chat_image_decode_lock()
{
    // Built on the first call, with initialisation that is thread-safe by the language, so callers
    // on different threads get the same mutex.
    static std::mutex lock;
    return lock;
}

} // namespace app
