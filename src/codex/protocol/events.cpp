/*
 * Turns an inbound App Server message into a NormalizedEvent. normalize_message separates
 * notifications from requests, and notifications are then matched by exact method name to a helper
 * that reads their params. safe_protocol_value strips raw reasoning and sanitises the JSON that
 * item, turn, usage and account events keep. A recognised notification that lacks a required field
 * yields no event, while an unrecognised one becomes Unknown with sanitised metadata. The
 * validators at the end check single identifiers and report an error instead of repairing them.
 */
#include "codex/protocol/events.hpp"

#include "codex/protocol/protocol_detail.hpp"
#include "wire/diagnostics.hpp"
#include "wire/unicode.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <type_traits>

namespace json = platform::json;

namespace codex::protocol {
namespace {

using detail::integer_value;
using detail::string_member;
using detail::take_member;

using Event = NormalizedEvent;

// Pairs a wire method with the kind its ItemDelta carries. Another text stream with the same
// params needs only a new row in DELTA_METHODS.
struct DeltaMethod {
    std::string_view method;
    DeltaKind kind;
};

// item/reasoning/textDelta is not a row here: that would carry its text into an ItemDelta, whereas
// normalize_reasoning_text keeps only the identifiers.
constexpr std::array DELTA_METHODS = {
    DeltaMethod { "item/agentMessage/delta", DeltaKind::AgentMessage },
    DeltaMethod { "item/plan/delta", DeltaKind::Plan },
    DeltaMethod { "item/reasoning/summaryTextDelta", DeltaKind::ReasoningSummary },
    DeltaMethod { "item/commandExecution/outputDelta", DeltaKind::CommandOutput },
};

// A request named here is tried as a CodexApprovalRequest; any other goes straight to
// UnsupportedRequest.
constexpr std::array APPROVAL_METHODS = {
    std::string_view("item/commandExecution/requestApproval"),
    std::string_view("item/fileChange/requestApproval"),
    std::string_view("item/permissions/requestApproval"),
    std::string_view("item/tool/requestUserInput"),
    std::string_view("mcpServer/elicitation/request"),
};

// Keys are compared exactly, so both spellings of the encrypted member have to be listed.
constexpr std::array REASONING_CONTENT_KEYS = {
    std::string_view("content"),
    std::string_view("encryptedContent"),
    std::string_view("encrypted_content"),
};

// The three identifiers that most notifications require.
struct ItemIds {
    std::string thread_id;
    std::string turn_id;
    std::string item_id;
};

// All three or nothing. The strings are copied, so the result does not depend on params
// afterwards.
std::optional<ItemIds> read_item_ids(const json::Value& params)
{
    const std::string* thread_id = string_member(params, "threadId");
    const std::string* turn_id = string_member(params, "turnId");
    const std::string* item_id = string_member(params, "itemId");
    if (!thread_id || !turn_id || !item_id)
        return std::nullopt;
    return ItemIds { *thread_id, *turn_id, *item_id };
}

std::optional<Event> normalize_delta(DeltaKind kind, const json::Value& params)
{
    auto ids = read_item_ids(params);
    const std::string* delta = string_member(params, "delta");
    if (!ids || !delta)
        return std::nullopt;
    // Optional here: a missing or non-integer summaryIndex leaves this empty and the delta is
    // still delivered. normalize_summary_part, in contrast, gives no event without it.
    std::optional<int64_t> summary_index;
    if (kind == DeltaKind::ReasoningSummary) {
        if (const json::Value* index = params.find("summaryIndex"))
            summary_index = integer_value(*index);
    }
    return Event { Event::ItemDelta { kind, std::move(ids->thread_id), std::move(ids->turn_id),
        std::move(ids->item_id), summary_index,
        diagnostics::sanitize_streamed_text(*delta, detail::PROTOCOL_TEXT_LIMIT) } };
}

template <typename Variant> std::optional<Event> normalize_item(json::Value& params)
{
    const std::string* thread_id = string_member(params, "threadId");
    const std::string* turn_id = string_member(params, "turnId");
    if (!thread_id || !turn_id)
        return std::nullopt;
    // Copied before take_member changes params, because the two pointers point into it.
    std::string thread = *thread_id, turn = *turn_id;
    auto item = take_member(params, "item");
    if (!item)
        return std::nullopt;
    return Event { Variant { std::move(thread), std::move(turn), safe_protocol_value(std::move(*item)) } };
}

// Only the thread id is required. The turn object is passed on whole, without a check for an id of
// its own.
template <typename Variant> std::optional<Event> normalize_turn(json::Value& params)
{
    const std::string* thread_id = string_member(params, "threadId");
    if (!thread_id)
        return std::nullopt;
    std::string thread = *thread_id;
    auto turn = take_member(params, "turn");
    if (!turn)
        return std::nullopt;
    return Event { Variant { std::move(thread), safe_protocol_value(std::move(*turn)) } };
}

std::optional<Event> normalize_summary_part(const json::Value& params)
{
    auto ids = read_item_ids(params);
    const json::Value* index = params.find("summaryIndex");
    auto summary_index = index ? integer_value(*index) : std::nullopt;
    if (!ids || !summary_index)
        return std::nullopt;
    return Event { Event::ReasoningSummaryPartAdded {
        std::move(ids->thread_id), std::move(ids->turn_id), std::move(ids->item_id), *summary_index } };
}

// Yields an event for any params: identifiers are read as optional, and the delta text is not
// looked at.
Event normalize_reasoning_text(const json::Value& params)
{
    return Event { Event::ReasoningTextDelta { detail::optional_text(params, "threadId"),
        detail::optional_text(params, "turnId"), detail::optional_text(params, "itemId") } };
}

// The caller has already matched one of three methods, so what gets past the two tests below is
// serverRequest/resolved. A new method routed here needs its own branch before that point.
std::optional<Event> normalize_thread_member(std::string_view method, json::Value& params)
{
    const std::string* thread_id = string_member(params, "threadId");
    if (!thread_id)
        return std::nullopt;
    std::string thread = *thread_id;
    // A missing status becomes JSON null and the event is still sent; tokenUsage below is treated
    // the same way.
    if (method == "thread/status/changed")
        return Event { Event::ThreadStatusChanged {
            std::move(thread), take_member(params, "status").value_or(nullptr) } };
    if (method == "thread/tokenUsage/updated") {
        auto usage = take_member(params, "tokenUsage").value_or(nullptr);
        return Event { Event::TokenUsageUpdated {
            std::move(thread), safe_protocol_value(std::move(usage)) } };
    }
    const json::Value* raw_id = params.find("requestId");
    if (!raw_id)
        return std::nullopt;
    // The id keeps its wire type, so "7" becomes a string id and 7 an integer id. Any other type,
    // such as null or true, gives no event.
    if (const std::string* text = raw_id->as_string())
        return Event { Event::ServerRequestResolved { std::move(thread), RequestId::string(*text) } };
    if (auto integer = integer_value(*raw_id))
        return Event { Event::ServerRequestResolved { std::move(thread), RequestId::integer(*integer) } };
    return std::nullopt;
}

std::optional<Event> normalize_notification(InboundMessage::Notification notification)
{
    const std::string& method = notification.method;
    json::Value& params = notification.params;
    for (const DeltaMethod& delta : DELTA_METHODS) {
        if (method == delta.method)
            return normalize_delta(delta.kind, params);
    }
    if (method == "item/started")
        return normalize_item<Event::ItemStarted>(params);
    if (method == "item/completed")
        return normalize_item<Event::ItemCompleted>(params);
    if (method == "turn/started")
        return normalize_turn<Event::TurnStarted>(params);
    if (method == "turn/completed")
        return normalize_turn<Event::TurnCompleted>(params);
    if (method == "item/reasoning/summaryPartAdded")
        return normalize_summary_part(params);
    if (method == "item/reasoning/textDelta")
        return normalize_reasoning_text(params);
    if (method == "thread/status/changed" || method == "thread/tokenUsage/updated"
        || method == "serverRequest/resolved")
        return normalize_thread_member(method, params);
    // The account events keep their whole params object, not one member of it, so an absent field
    // is no reason to drop them.
    if (method == "account/updated")
        return Event { Event::AccountUpdated { safe_protocol_value(std::move(params)) } };
    if (method == "account/rateLimits/updated")
        return Event { Event::RateLimitsUpdated { safe_protocol_value(std::move(params)) } };
    if (method == "account/login/completed")
        return Event { Event::LoginCompleted { safe_protocol_value(std::move(params)) } };
    return Event { Event::Unknown {
        diagnostics::sanitize_method(method), diagnostics::safe_protocol_metadata(method, params) } };
}

Event normalize_request(InboundMessage::Request request)
{
    bool known = std::find(APPROVAL_METHODS.begin(), APPROVAL_METHODS.end(), request.method)
        != APPROVAL_METHODS.end();
    // Built before from_wire takes the params by move, because the fallback at the end still needs
    // it.
    std::string metadata = diagnostics::safe_protocol_metadata(request.method, request.params);
    if (known) {
        auto approval
            = CodexApprovalRequest::from_wire(request.id, request.method, std::move(request.params));
        // A known method whose params from_wire refuses falls through to UnsupportedRequest, so
        // the event still carries the request id.
        if (approval)
            return Event { Event::ApprovalRequest { std::move(*approval) } };
    }
    return Event { Event::UnsupportedRequest {
        std::move(request.id), diagnostics::sanitize_method(request.method), std::move(metadata) } };
}

// Removes a member the way an index map's swap removal does: the last member takes its place.
void swap_remove(json::Object& object, std::string_view key)
{
    json::Member* begin = object.begin();
    json::Member* end = object.end();
    for (json::Member* member = begin; member != end; ++member) {
        if (member->key != key)
            continue;
        // Moves the match to the end, so erasing it shifts no other member: removing "content"
        // from a, content, b, c leaves a, c, b. A match that is already last needs no swap.
        if (member != end - 1)
            std::swap(*member, *(end - 1));
        object.erase(key);
        return;
    }
}

} // namespace

// These members are defaulted here, outside the class, so the variant's copy, move and destruction
// code is generated in this one translation unit.
NormalizedEvent::NormalizedEvent(const NormalizedEvent&) = default;
NormalizedEvent::NormalizedEvent(NormalizedEvent&&) noexcept = default;
// The copy is complete before this object changes, so a copy that throws leaves it as it was, and
// self-assignment works.
NormalizedEvent& NormalizedEvent::operator=(const NormalizedEvent& other)
{
    // A copy and a move: the variant's own copy assignment would compile a third set of members.
    return *this = NormalizedEvent(other);
}
NormalizedEvent& NormalizedEvent::operator=(NormalizedEvent&&) noexcept = default;
NormalizedEvent::~NormalizedEvent() = default;

// A vector of them must move its elements, never copy them.
static_assert(std::is_nothrow_move_constructible_v<NormalizedEvent>);

std::optional<NormalizedEvent> normalize_message(InboundMessage message)
{
    if (auto* notification = std::get_if<InboundMessage::Notification>(&message.value))
        return normalize_notification(std::move(*notification));
    if (auto* request = std::get_if<InboundMessage::Request>(&message.value))
        return normalize_request(std::move(*request));
    // Callers must keep responses away from here. With NDEBUG the assert disappears and a response
    // simply gives no event.
    assert(false && "responses are correlated, never normalised");
    return std::nullopt;
}

json::Value safe_protocol_value(json::Value value)
{
    // Stripping goes first, so reasoning is recognised by its type as received and no work is
    // spent sanitising text that is about to be removed.
    strip_raw_reasoning(value);
    return diagnostics::sanitize_value_preserving_string_keys(std::move(value), detail::PROTOCOL_TEXT_LIMIT);
}

// Visits the whole tree in place, so a reasoning object deep inside a turn is found too. The
// recursion goes as deep as the value is nested.
void strip_raw_reasoning(json::Value& value)
{
    if (json::Array* array = value.as_array()) {
        for (json::Value& element : *array)
            strip_raw_reasoning(element);
        return;
    }
    json::Object* object = value.as_object();
    if (!object)
        return;
    const std::string* type = string_member(value, "type");
    if (type && *type == "reasoning") {
        // An object with type, summary and content keeps type and summary. The type pointer refers
        // into this object, which swap_remove reorders, so it must not be read after the first
        // removal.
        for (std::string_view key : REASONING_CONTENT_KEYS)
            swap_remove(*object, key);
    }
    // Runs for reasoning objects as well, over the members that are left.
    for (json::Member& member : *object)
        strip_raw_reasoning(member.value);
}

// Checks without changing the item. A null pointer and a value that is not an object get the same
// schema error, and the id is checked before the type.
Result<void> validate_raw_item(const json::Value* item, std::string_view method)
{
    if (!item || !item->as_object())
        return Error(schema_mismatch(method));
    ORVILAN_TRY(validate_exact_identifier(string_member(*item, "id"), method, "itemId"));
    return validate_exact_identifier(string_member(*item, "type"), method, "itemType");
}

Result<void> validate_exact_identifier(
    const std::string* value, std::string_view method, std::string_view label)
{
    if (!value)
        return Error(schema_mismatch(method));
    // An identifier must already equal its sanitised form; a cleaned-up one would no longer match
    // what the server sent. The size is counted in bytes and tested first, so the sanitiser never
    // runs on an overlong value.
    bool usable = !unicode::is_blank(*value) && value->size() <= detail::IDENTIFIER_LIMIT
        && diagnostics::sanitize_text(*value, detail::IDENTIFIER_LIMIT) == *value;
    if (usable)
        return {};
    // The message names the label and the method, not the refused value, so unsafe text does not
    // travel on in the error.
    return Error(diagnostics::sanitize_method(method) + " returned an unsafe or invalid "
        + diagnostics::sanitize_method(label));
}

} // namespace codex::protocol
