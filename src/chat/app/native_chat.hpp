// What the main window keeps about its own chat, and the composer gate: may the composer send now, and
// if not, why. UI thread only.
#pragma once

#include "chat/chat.hpp"
#include "chat/events.hpp"
#include "platform/channel.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app {

/// A decoded preview, shared by every draft and message that shows the same bytes.
struct DecodedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};
using SharedImage = std::shared_ptr<const DecodedImage>;

// Holds just the id while there is no image yet; a single draft in this state keeps composer_gate
// from returning Ready.
struct AttachmentProcessing {
    uint64_t id = 0;
};
// The one alternative that ready_attachments returns and whose image keeps a cached preview from
// being pruned.
struct AttachmentReady {
    uint64_t id = 0;
    chat::ChatImageAttachment attachment;
    // Shares ownership, so the pixels outlive a removed cache entry for as long as the draft holds
    // them.
    SharedImage preview;
};
// Blocks sending until the draft is removed, even when there is text to send.
struct AttachmentInvalid {
    uint64_t id = 0;
    std::string message;
};
using ChatAttachmentDraft = std::variant<AttachmentProcessing, AttachmentReady, AttachmentInvalid>;
uint64_t draft_id(const ChatAttachmentDraft& draft);

// The first three values each have their own refusal in composer_gate; the others leave the
// decision to its later checks.
enum class ChatUiStatus : uint8_t {
    NeedsSetup,
    Connecting,
    LoadingModels,
    Ready,
    Cancelling,
    ModelsUnavailable
};

// The values index the table in sentence(), so a value added, removed or moved here needs the same
// change there.
enum class ComposerGate : uint8_t {
    Ready,
    Empty,
    NeedsSetup,
    Connecting,
    LoadingModels,
    RequestInFlight,
    ImagesProcessing,
    InvalidImages,
    ImageInputUnavailable,
    ModelLacksVision,
    NoVerifiedModel,
};
/// The sentence shown for a refusal; empty for Ready.
std::string_view sentence(ComposerGate gate);

// The three feedback states share turn_id and positive, which lets one generic visitor hash them
// all.
struct FeedbackSaving {
    std::string turn_id;
    bool positive = false;
    bool operator==(const FeedbackSaving&) const = default;
};
struct FeedbackSaved {
    std::string turn_id;
    bool positive = false;
    bool operator==(const FeedbackSaved&) const = default;
};
struct FeedbackFailed {
    std::string turn_id;
    bool positive = false;
    std::string message;
    bool operator==(const FeedbackFailed&) const = default;
};
using ChatFeedbackState = std::variant<FeedbackSaving, FeedbackSaved, FeedbackFailed>;

struct NativeChatState {
    chat::NativeChatStoreV2 store;
    // Read by the gate, the prompt history and the transcript rows in place of the stored
    // conversation.
    std::vector<chat::ChatMessage> messages;
    std::string session_id;
    std::optional<platform::Receiver<chat::ChatEvent>> client;

    std::vector<chat::ChatModel> models;
    // Must equal the id of an entry in models, or the gate answers NoVerifiedModel.
    std::string selected_model_id { "default" };
    std::string model_query;
    std::optional<std::string> catalog_note;
    bool catalog_from_cache = false;

    std::vector<ChatAttachmentDraft> attachments;
    uint64_t next_attachment_id = 1;
    std::optional<std::string> attachment_notice;
    // Keyed by image identity, so equal images share one entry.
    std::map<chat::ImageIdentity, SharedImage> attachment_previews;

    std::vector<std::string> prompt_history;
    // A position in prompt_history, reset after a load or a history change because the rebuilt
    // list may hold another prompt there.
    std::optional<size_t> history_cursor;
    std::string history_draft;

    std::vector<chat::SavedPrompt> saved_prompts;
    std::string saved_prompt_query;
    std::optional<std::string> saved_prompt_error;
    bool saved_prompts_syncing = false;

    std::string client_session_id;
    std::optional<chat::AuthMode> auth_mode;
    std::string status;
    ChatUiStatus ui_status = ChatUiStatus::NeedsSetup;
    bool image_input_available = false;
    // While set, it outranks the other refusals in composer_gate and marks message rows busy.
    std::optional<std::string> in_flight_turn_id;
    std::optional<std::string> cancel_requested_turn_id;
    std::optional<std::string> affect_telemetry_turn_id;
    std::optional<std::string> request_note;
    std::shared_ptr<const chat::ChatResult> last_result;
    std::optional<chat::ChatError> last_error;
    std::optional<ChatFeedbackState> feedback;

    // The composer's text is not kept in this state, so the caller reports whether there is any.
    ComposerGate composer_gate(bool has_text) const;
    std::vector<size_t> visible_model_indexes() const;
    bool selected_model_supports_images() const;
    bool selected_model_in_catalog() const;
    std::vector<chat::ChatImageAttachment> ready_attachments() const;

    void load_active_conversation();
    void sync_active_conversation();
    // Call after messages has been edited; it reads the new list and leaves the store's copy
    // alone.
    void reconcile_after_history_mutation();
    void prune_attachment_previews();
    void rebuild_prompt_history();
};

/// Serialises image decoding: one batch at a time across the process.
std::mutex& chat_image_decode_lock();

} // namespace app
