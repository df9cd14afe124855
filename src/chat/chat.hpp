// The native chat's records: messages, local conversations and the in-memory store that keeps them, the
// reply metadata, errors and model entries, and the few helpers over them. Plain data, UI thread.
#pragma once

#include "platform/result.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace chat {

enum class ChatRole : uint8_t { User, Assistant };

enum class ChatErrorCode : uint8_t {
    Configuration,
    Authentication,
    ModelUnavailable,
    ImageModelUnsupported,
    InvalidImageAttachment,
    ImagePayloadTooLarge,
    RouterUnavailable,
    RateLimited,
    ServiceUnavailable,
    Unknown,
};
std::string_view to_string(ChatErrorCode code);

enum class AuthMode : uint8_t { Unauthenticated, Anonymous, ProvidedToken, Authenticated };
std::string_view to_string(AuthMode mode);

/// Encoded image bytes shared by every copy of a message; the buffer's identity keys the preview cache.
using SharedBytes = std::shared_ptr<const std::string>;

/// Where an image's bytes live and how many: equal for copies that share one buffer.
struct ImageIdentity {
    const void* address = nullptr;
    size_t length = 0;

    auto operator<=>(const ImageIdentity&) const = default;
};

struct ChatImageAttachment {
    std::string name;
    std::string mime_type;
    /// Absent when the image was not retained.
    SharedBytes bytes;
    uint32_t width = 0;
    uint32_t height = 0;

    std::optional<ImageIdentity> identity() const;
    /// Type and size only: names and bytes stay out of logs.
    std::string diagnostic_text() const;
};

struct ChatError {
    std::string title;
    std::string message;
    std::optional<std::string> detail;
    std::optional<std::string> hint;
    ChatErrorCode code = ChatErrorCode::Unknown;
    /// Marks an authentication error of an expired anonymous session.
    bool session_expired = false;

    bool operator==(const ChatError&) const = default;
};

struct ChatImageError {
    std::string message;
    ChatErrorCode code = ChatErrorCode::Unknown;
};

struct ChatUsage {
    std::optional<uint64_t> prompt_tokens;
    std::optional<uint64_t> completion_tokens;
    std::optional<uint64_t> total_tokens;

    bool operator==(const ChatUsage&) const = default;
};

enum class ContextSegmentKind : uint8_t {
    System,
    History,
    BrainContext,
    UserInput,
    UnattributedInput,
    ReservedOutput,
};
enum class ContextMeasurement : uint8_t { Exact, ServerEstimate, Unavailable };

struct ContextSegment {
    ContextSegmentKind kind = ContextSegmentKind::System;
    uint64_t tokens = 0;

    bool operator==(const ContextSegment&) const = default;
};

struct ContextUsage {
    std::optional<uint64_t> context_window_tokens;
    uint64_t input_tokens = 0;
    uint64_t reserved_output_tokens = 0;
    std::optional<uint64_t> remaining_tokens;
    ContextMeasurement measurement = ContextMeasurement::Unavailable;
    std::vector<ContextSegment> segments;

    bool operator==(const ContextUsage&) const = default;
};

struct ChatResponseMetadata {
    std::optional<std::string> requested_model;
    std::optional<std::string> routed_model;
    std::optional<std::string> resolved_model;
    std::optional<std::string> provider;
    std::optional<bool> fallback_used;
    std::optional<bool> structured_fallback;
    std::optional<std::string> request_id;
    std::optional<std::string> trace_id;
    std::optional<std::string> span_id;
    std::optional<uint64_t> started_at_ms;
    std::optional<uint64_t> finished_at_ms;
    std::optional<uint64_t> total_latency_ms;
    ChatUsage usage;
    std::optional<ContextUsage> context_usage;

    bool operator==(const ChatResponseMetadata&) const = default;
};

struct ResearchResponse {
    std::string schema_version;
    std::string reply;
    std::vector<std::string> key_points;
    std::vector<std::string> limitations;
    std::vector<std::string> next_steps;

    /// The reply, then each non-empty list under its heading, parts separated by a blank line.
    std::string to_display_text() const;

    bool operator==(const ResearchResponse&) const = default;
};

/// A type without values: no completed result can be made while the chat has no client.
struct Never {
    Never() = delete;
};

struct ChatResult {
    ResearchResponse response;
    std::string output;
    std::string requested_model;
    std::string route_model;
    std::string resolved_model;
    std::optional<bool> fallback_used;
    std::optional<bool> structured_fallback;
    std::string provider;
    std::string request_id;
    uint64_t latency_ms = 0;
    std::string trace_id;
    std::string span_id;
    ChatUsage usage;
    std::optional<ContextUsage> context_usage;
    Never never;
};

struct ChatModel {
    std::string id;
    std::string name;
    std::string provider;
    std::string provider_key;
    bool accepts_images = false;
    std::optional<uint64_t> context_window;
    std::string description;
    std::vector<std::string> strengths;

    bool operator==(const ChatModel&) const = default;
};

/// A prompt of the saved-prompt library; only the id is read here.
struct SavedPrompt {
    std::string id;
    std::string title;
    std::string body;
    std::string created_at;
    std::string updated_at;

    bool operator==(const SavedPrompt&) const = default;
};

struct ChatMessage {
    std::string id;
    ChatRole role = ChatRole::User;
    std::string text;
    std::vector<ChatImageAttachment> images;
    std::vector<std::string> reactions;
    std::optional<ResearchResponse> research;
    std::optional<ChatResponseMetadata> metadata;
    std::optional<uint64_t> edited_at_ms;
    /// Kept for the chat client; nothing here reads or sets them.
    std::optional<uint64_t> client_sequence;
    std::optional<std::string> client_turn_id;

    void mark_edited();
};

struct NativeChatConversation {
    std::string id;
    std::string session_id;
    std::string title;
    std::vector<ChatMessage> messages;
    uint64_t created_at_ms = 0;
    uint64_t updated_at_ms = 0;

    static NativeChatConversation create();
    /// The start of the first user prompt, or "New chat".
    void refresh_title();
};

struct ChatSaveOutcome {
    std::string chat_id;
    std::vector<std::string> pruned_chat_ids;
};

/// Every local conversation and the active one. Never empty; an active id that names no conversation
/// means the first.
struct NativeChatStoreV2 {
    std::string active_id;
    std::vector<NativeChatConversation> conversations;

    static NativeChatStoreV2 create();
    NativeChatConversation& active();
    const NativeChatConversation& active() const;
    Result<ChatSaveOutcome> create_chat();
    bool select(std::string_view id);
    /// A new active conversation holding the active one's messages up to and including `message_id`.
    Result<ChatSaveOutcome> fork_from(std::string_view message_id);
};

/// The chat client's events travel through a channel; the client itself is not in this build.
class ChatClient {
public:
    static std::variant<ChatClient, ChatError> from_sources();

private:
    ChatClient() = default;
};

/// "{prefix}-{unix ms in hex}-{counter in hex}": unique within the process even in one millisecond.
std::string new_local_id(std::string_view prefix);
/// Unix milliseconds; 0 before the epoch.
uint64_t unix_ms_now();
std::string public_model_label(std::string_view model);
std::optional<ChatImageError> validate_chat_image_attachments(
    const std::vector<ChatImageAttachment>& attachments);
/// SHA-256 as 64 lower-case hexadecimal digits.
std::string text_hash(std::string_view bytes);

inline constexpr std::string_view NOT_IN_THIS_BUILD = "Chat is not in this build.";
inline constexpr std::string_view NEW_CHAT_TITLE = "New chat";

} // namespace chat
