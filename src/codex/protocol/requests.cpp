/*
 * Turns a pending server request into a typed record and builds the JSON bodies that answer it.
 * `from_wire` strips and sanitises the params before any reader sees them, then picks a reader by
 * the exact method name. The readers copy what they need into one alternative of the variant; a
 * missing required member gives none, while an optional text of the wrong type counts as absent.
 * The reply builders at the end only assemble JSON, and of them only `fixed_decision_result` looks
 * at the request itself.
 */
#include "codex/protocol/requests.hpp"

#include "codex/protocol/events.hpp"
#include "codex/protocol/protocol_detail.hpp"
#include "wire/diagnostics.hpp"

namespace json = platform::json;

namespace codex::protocol {
namespace {

using detail::optional_text;
using detail::string_member;

using Request = CodexApprovalRequest;

// The members every kind but the elicitation requires.
struct TurnItem {
    std::string thread_id;
    std::string turn_id;
    std::string item_id;
};

// One missing or non-string id rejects the whole request, since every reader that calls this gives
// up on none. The ids are copied, so the result does not depend on the lifetime of `params`.
std::optional<TurnItem> read_turn_item(const json::Value& params)
{
    const std::string* thread_id = string_member(params, "threadId");
    const std::string* turn_id = string_member(params, "turnId");
    const std::string* item_id = string_member(params, "itemId");
    if (!thread_id || !turn_id || !item_id)
        return std::nullopt;
    return TurnItem { *thread_id, *turn_id, *item_id };
}

// Elements that are not strings are dropped without failing the request: ["git", 3, "push"] gives
// {"git", "push"}. A missing or non-array member gives none, which stays distinct from an empty
// array.
std::optional<std::vector<std::string>> string_elements(const json::Value& params, std::string_view key)
{
    const json::Value* member = params.find(key);
    const json::Array* array = member ? member->as_array() : nullptr;
    if (!array)
        return std::nullopt;
    std::vector<std::string> texts;
    for (const json::Value& element : *array) {
        if (const std::string* text = element.as_string())
            texts.push_back(*text);
    }
    return texts;
}

// Unlike `string_elements`, this keeps each element whatever its type, so positions and count
// match the array that was sent.
std::optional<std::vector<json::Value>> all_elements(const json::Value& params, std::string_view key)
{
    const json::Value* member = params.find(key);
    const json::Array* array = member ? member->as_array() : nullptr;
    if (!array)
        return std::nullopt;
    return *array;
}

std::optional<Request> read_command(RequestId id, const json::Value& params)
{
    auto ids = read_turn_item(params);
    if (!ids)
        return std::nullopt;
    // An explicit JSON null is treated like a missing member, so a present `network` always holds
    // a real value.
    std::optional<json::Value> network;
    if (const json::Value* context = params.find("networkApprovalContext"); context && !context->is_null())
        network = *context;
    return Request { Request::Command { std::move(id), std::move(ids->thread_id), std::move(ids->turn_id),
        std::move(ids->item_id), optional_text(params, "command"), optional_text(params, "cwd"),
        optional_text(params, "reason"), std::move(network),
        string_elements(params, "proposedExecpolicyAmendment"),
        all_elements(params, "proposedNetworkPolicyAmendments") } };
}

std::optional<Request> read_file_change(RequestId id, const json::Value& params)
{
    auto ids = read_turn_item(params);
    if (!ids)
        return std::nullopt;
    return Request { Request::FileChange { std::move(id), std::move(ids->thread_id), std::move(ids->turn_id),
        std::move(ids->item_id), optional_text(params, "reason"), optional_text(params, "grantRoot") } };
}

std::optional<Request> read_permissions(RequestId id, const json::Value& params)
{
    auto ids = read_turn_item(params);
    const std::string* cwd = string_member(params, "cwd");
    // Only presence is checked here. The value is copied as it stands, so even a JSON null under
    // "permissions" makes a valid request.
    const json::Value* permissions = params.find("permissions");
    if (!ids || !cwd || !permissions)
        return std::nullopt;
    return Request { Request::Permissions { std::move(id), std::move(ids->thread_id), std::move(ids->turn_id),
        std::move(ids->item_id), *cwd, optional_text(params, "reason"), *permissions } };
}

std::optional<Request> read_user_input(RequestId id, const json::Value& params)
{
    auto ids = read_turn_item(params);
    // The questions must be an array, but it may be empty, and the shape of its elements is left
    // to whoever reads them.
    auto questions = all_elements(params, "questions");
    if (!ids || !questions)
        return std::nullopt;
    return Request { Request::UserInput { std::move(id), std::move(ids->thread_id), std::move(ids->turn_id),
        std::move(ids->item_id), std::move(*questions) } };
}

// Takes `params` by value, unlike the other readers, because the record keeps the whole object.
// "turnId" is optional here, so `read_turn_item` cannot be used.
std::optional<Request> read_elicitation(RequestId id, json::Value params)
{
    const std::string* thread_id = string_member(params, "threadId");
    const std::string* server_name = string_member(params, "serverName");
    const std::string* mode = string_member(params, "mode");
    const std::string* message = string_member(params, "message");
    if (!thread_id || !server_name || !mode || !message)
        return std::nullopt;
    Request::McpElicitation elicitation { std::move(id), *thread_id, optional_text(params, "turnId"),
        *server_name, *mode, *message, json::Value() };
    // This move must come last: the pointers above refer to strings inside `params`, and they have
    // been copied into the record by now.
    elicitation.details = std::move(params);
    return Request { std::move(elicitation) };
}

} // namespace

// The id is passed through as given; only `params` is rewritten. A new kind of request needs a
// branch here, an alternative in the variant and a decision in `fixed_decision_result`.
std::optional<CodexApprovalRequest> CodexApprovalRequest::from_wire(
    RequestId id, std::string_view method, json::Value params)
{
    // Both steps must run before the dispatch, because the readers copy texts and JSON straight
    // into the record and nothing sanitises them later.
    strip_raw_reasoning(params);
    params
        = diagnostics::sanitize_value_preserving_string_keys(std::move(params), detail::PROTOCOL_TEXT_LIMIT);
    if (method == "item/commandExecution/requestApproval")
        return read_command(std::move(id), params);
    if (method == "item/fileChange/requestApproval")
        return read_file_change(std::move(id), params);
    if (method == "item/permissions/requestApproval")
        return read_permissions(std::move(id), params);
    if (method == "item/tool/requestUserInput")
        return read_user_input(std::move(id), params);
    if (method == "mcpServer/elicitation/request")
        return read_elicitation(std::move(id), std::move(params));
    return std::nullopt;
}

// The visitor compiles only while every alternative has an `id` member. The reference points into
// this request and ends with it, or when `value` is reassigned.
const RequestId& CodexApprovalRequest::id() const
{
    return std::visit([](const auto& request) -> const RequestId& { return request.id; }, value);
}

const std::string& CodexApprovalRequest::thread_id() const
{
    return std::visit([](const auto& request) -> const std::string& { return request.thread_id; }, value);
}

std::string_view wire_text(ApprovalDecision decision)
{
    // Indexed by the enumerator's number, so the order must follow `ApprovalDecision`: Decline is
    // 2 and gives "decline". Reordering or extending the enum means changing this table too.
    constexpr std::string_view TEXTS[] = { "accept", "acceptForSession", "decline", "cancel" };
    return TEXTS[static_cast<size_t>(decision)];
}

std::optional<json::Value> fixed_decision_result(
    const CodexApprovalRequest& request, ApprovalDecision decision)
{
    // An elicitation has no session-wide acceptance, so that one pairing gives none, while a
    // command or file change takes all four decisions.
    bool fixed = std::holds_alternative<Request::Command>(request.value)
        || std::holds_alternative<Request::FileChange>(request.value)
        || (std::holds_alternative<Request::McpElicitation>(request.value)
            && decision != ApprovalDecision::AcceptForSession);
    if (!fixed)
        return std::nullopt;
    return json::Object { { "decision", wire_text(decision) } };
}

// The permissions are not compared with those requested; choosing the granted subset is up to the
// caller.
json::Value permission_result(json::Value permissions, PermissionScope scope)
{
    json::Object body;
    body.push_back("permissions", std::move(permissions));
    body.push_back("scope", scope == PermissionScope::Session ? "session" : "turn");
    return body;
}

json::Value user_input_result(json::Value answers)
{
    json::Object body;
    body.push_back("answers", std::move(answers));
    return body;
}

// The comparison is case-sensitive, so "Accept" gives none, and so does "acceptForSession".
std::optional<json::Value> mcp_elicitation_result(std::string_view action, std::optional<json::Value> content)
{
    if (action != "accept" && action != "decline" && action != "cancel")
        return std::nullopt;
    json::Object body { { "action", action } };
    // Content is added for any of the three actions. An absent optional leaves the member out,
    // whereas a present JSON null is written as null.
    if (content)
        body.push_back("content", std::move(*content));
    return body;
}

} // namespace codex::protocol
