// Server requests that wait for the user's decision, and the bodies of the replies.
#pragma once

#include "codex/protocol/message.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace codex::protocol {

/// A pending server request. Texts and JSON are read from the sanitised params.
struct CodexApprovalRequest {
    struct Command {
        RequestId id;
        std::string thread_id;
        std::string turn_id;
        std::string item_id;
        std::optional<std::string> command;
        std::optional<std::string> cwd;
        std::optional<std::string> reason;
        std::optional<platform::json::Value> network;
        std::optional<std::vector<std::string>> proposed_execpolicy_amendment;
        std::optional<std::vector<platform::json::Value>> proposed_network_amendments;

        bool operator==(const Command&) const = default;
    };
    struct FileChange {
        RequestId id;
        std::string thread_id;
        std::string turn_id;
        std::string item_id;
        std::optional<std::string> reason;
        std::optional<std::string> grant_root;

        bool operator==(const FileChange&) const = default;
    };
    struct Permissions {
        RequestId id;
        std::string thread_id;
        std::string turn_id;
        std::string item_id;
        std::string cwd;
        std::optional<std::string> reason;
        platform::json::Value permissions;

        bool operator==(const Permissions&) const = default;
    };
    struct UserInput {
        RequestId id;
        std::string thread_id;
        std::string turn_id;
        std::string item_id;
        std::vector<platform::json::Value> questions;

        bool operator==(const UserInput&) const = default;
    };
    struct McpElicitation {
        RequestId id;
        std::string thread_id;
        std::optional<std::string> turn_id;
        std::string server_name;
        std::string mode;
        std::string message;
        /// The whole sanitised params, for the elicitation form.
        platform::json::Value details;

        bool operator==(const McpElicitation&) const = default;
    };
    std::variant<Command, FileChange, Permissions, UserInput, McpElicitation> value;

    /// None for a method this client does not handle or for malformed params.
    static std::optional<CodexApprovalRequest> from_wire(
        RequestId id, std::string_view method, platform::json::Value params);

    const RequestId& id() const;
    const std::string& thread_id() const;

    bool operator==(const CodexApprovalRequest&) const = default;
};

enum class ApprovalDecision : uint8_t { Accept, AcceptForSession, Decline, Cancel };
/// "accept", "acceptForSession", "decline", "cancel".
std::string_view wire_text(ApprovalDecision decision);

enum class PermissionScope : uint8_t { Turn, Session };

/// {"decision": ...} for commands, file changes and (except AcceptForSession) elicitations; none for
/// the others, which have replies of their own.
std::optional<platform::json::Value> fixed_decision_result(
    const CodexApprovalRequest& request, ApprovalDecision decision);
/// {"permissions": the granted subset, "scope": "turn" or "session"}.
platform::json::Value permission_result(platform::json::Value permissions, PermissionScope scope);
/// {"answers": answers}.
platform::json::Value user_input_result(platform::json::Value answers);
/// {"action"} and "content" when given; none unless action is exactly "accept", "decline" or "cancel".
std::optional<platform::json::Value> mcp_elicitation_result(
    std::string_view action, std::optional<platform::json::Value> content);

} // namespace codex::protocol
