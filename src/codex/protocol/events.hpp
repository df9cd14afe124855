// Notifications and server requests turned into typed events: the privacy boundary of the client.
// Raw reasoning never passes, credentials are masked, every text is sanitised and bounded.
#pragma once

#include "codex/protocol/message.hpp"
#include "codex/protocol/requests.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace codex::protocol {

enum class DeltaKind : uint8_t { AgentMessage, Plan, ReasoningSummary, CommandOutput };

/// One normalised notification or server request. "Sanitised JSON" has passed `safe_protocol_value`.
struct NormalizedEvent {
    struct ItemStarted {
        std::string thread_id;
        std::string turn_id;
        platform::json::Value item;
    };
    struct ItemCompleted {
        std::string thread_id;
        std::string turn_id;
        platform::json::Value item;
    };
    struct ItemDelta {
        DeltaKind kind;
        std::string thread_id;
        std::string turn_id;
        std::string item_id;
        /// Only for reasoning summaries.
        std::optional<int64_t> summary_index;
        /// Sanitised.
        std::string delta;
    };
    struct ReasoningSummaryPartAdded {
        std::string thread_id;
        std::string turn_id;
        std::string item_id;
        int64_t summary_index;
    };
    struct TurnStarted {
        std::string thread_id;
        platform::json::Value turn;
    };
    struct TurnCompleted {
        std::string thread_id;
        platform::json::Value turn;
    };
    struct ThreadStatusChanged {
        std::string thread_id;
        /// As received; null when absent.
        platform::json::Value status;
    };
    struct ServerRequestResolved {
        std::string thread_id;
        RequestId request_id;
    };
    struct ApprovalRequest {
        CodexApprovalRequest request;
    };
    struct AccountUpdated {
        platform::json::Value payload;
    };
    struct RateLimitsUpdated {
        platform::json::Value payload;
    };
    struct TokenUsageUpdated {
        std::string thread_id;
        platform::json::Value token_usage;
    };
    struct LoginCompleted {
        platform::json::Value payload;
    };
    /// Reasoning in progress; its text is never kept.
    struct ReasoningTextDelta {
        std::optional<std::string> thread_id;
        std::optional<std::string> turn_id;
        std::optional<std::string> item_id;
    };
    struct Unknown {
        std::string method;
        /// "method={} payload_bytes={}".
        std::string metadata;
    };
    struct UnsupportedRequest {
        RequestId id;
        std::string method;
        std::string metadata;
    };
    using Variant = std::variant<ItemStarted, ItemCompleted, ItemDelta, ReasoningSummaryPartAdded,
        TurnStarted, TurnCompleted, ThreadStatusChanged, ServerRequestResolved, ApprovalRequest,
        AccountUpdated, RateLimitsUpdated, TokenUsageUpdated, LoginCompleted, ReasoningTextDelta, Unknown,
        UnsupportedRequest>;

    template <typename Alternative>
    requires(!std::is_same_v<std::remove_cvref_t<Alternative>, NormalizedEvent>)
        && std::is_constructible_v<Variant, Alternative&&> NormalizedEvent(Alternative&& alternative)
        : value(std::forward<Alternative>(alternative))
    {
    }
    // Out of line: copying or moving the variant instantiates every alternative's members, seconds of
    // compile time in each batch that handles these.
    NormalizedEvent(const NormalizedEvent&);
    NormalizedEvent(NormalizedEvent&&) noexcept;
    NormalizedEvent& operator=(const NormalizedEvent&);
    NormalizedEvent& operator=(NormalizedEvent&&) noexcept;
    ~NormalizedEvent();

    Variant value;
};

/// Normalises a request or notification from `parse_inbound` (never a response). None means a known
/// notification with a missing or mistyped member: the caller reports
/// "malformed known protocol message method={}".
std::optional<NormalizedEvent> normalize_message(InboundMessage message);

/// `strip_raw_reasoning`, then every text sanitised to 262,144 bytes and credential members masked.
platform::json::Value safe_protocol_value(platform::json::Value value);

/// Removes "content", "encryptedContent" and "encrypted_content" from every object whose "type" is
/// "reasoning", at any depth.
void strip_raw_reasoning(platform::json::Value& value);

/// A stored item of a response to `method` must be an object whose "id" and "type" are exact
/// identifiers.
Result<void> validate_raw_item(const platform::json::Value* item, std::string_view method);

/// An identifier is kept only when it is not blank, at most 16,384 bytes and unchanged by the
/// sanitiser. `value` is null when the member is missing or not a string.
Result<void> validate_exact_identifier(
    const std::string* value, std::string_view method, std::string_view label);

} // namespace codex::protocol
