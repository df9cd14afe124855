// What the chat client tells the native chat: session, catalog, saved prompts, requests and feedback.
#pragma once

#include "chat/chat.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace chat::events {

// What the client reports once a session exists. A default-constructed value counts as
// unauthenticated until the producer sets the mode.
struct SessionReady {
    std::string session_id;
    AuthMode auth_mode = AuthMode::Unauthenticated;
};
struct SessionFailed {
    ChatError error;
};
struct SignedOut { };
struct SignOutCleanupFailed {
    ChatError error;
};
struct ModelsLoaded {
    std::vector<ChatModel> models;
    std::string default_model;
    // Empty when there is nothing to say about the catalogue, which differs from a note with no
    // text.
    std::optional<std::string> catalog_note;
    bool from_cache = false;
};
struct ModelsFailed {
    ChatError error;
};
struct SavedPromptsLoaded {
    std::vector<SavedPrompt> prompts;
};
struct SavedPromptStored {
    SavedPrompt prompt;
};
struct SavedPromptDeleted {
    std::string prompt_id;
};
struct SavedPromptsFailed {
    ChatError error;
};
struct RequestStarted {
    std::string turn_id;
};
// Carries no turn id, unlike the other request events except the notice, so the event alone does
// not tell which turn it belongs to.
struct RequestProgress {
    std::string stage;
    std::string detail;
};
struct RequestCompleted {
    // Shared and const: copies of the event point at one result, and no receiver can alter it
    // through this pointer.
    std::shared_ptr<const ChatResult> result;
    std::string turn_id;
};
struct RequestFailed {
    std::string turn_id;
    ChatError error;
};
struct RequestCancelled {
    std::string turn_id;
};
struct FeedbackSaved {
    std::string turn_id;
};
struct FeedbackFailed {
    std::string turn_id;
    ChatError error;
};
struct RequestNotice {
    std::string text;
};
struct AffectTelemetryFailed {
    std::string turn_id;
    ChatError error;
};

} // namespace chat::events

namespace chat {

/// The variant's index is the event's number.
struct ChatEvent {
    // The order is part of the contract: SessionReady is 0 and AffectTelemetryFailed is 18.
    // Inserting or moving an alternative renumbers those after it, so a new event belongs at the
    // end.
    std::variant<events::SessionReady, events::SessionFailed, events::SignedOut, events::SignOutCleanupFailed,
        events::ModelsLoaded, events::ModelsFailed, events::SavedPromptsLoaded, events::SavedPromptStored,
        events::SavedPromptDeleted, events::SavedPromptsFailed, events::RequestStarted,
        events::RequestProgress, events::RequestCompleted, events::RequestFailed, events::RequestCancelled,
        events::FeedbackSaved, events::FeedbackFailed, events::RequestNotice, events::AffectTelemetryFailed>
        value;
};

} // namespace chat
