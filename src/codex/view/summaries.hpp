// Plain-text summaries that several Codex views share: the heading and body of a pending App Server
// request, the four lines of a task's permission context, and short forms of long ids. Pure functions.
#pragma once

#include "codex/protocol/requests.hpp"
#include "codex/state.hpp"

#include <string>
#include <string_view>

namespace codex::view {

/// A body longer than this keeps its head and tail around the truncation marker.
inline constexpr size_t REQUEST_BODY_LIMIT = 4096;

struct ApprovalCopy {
    /// "COMMAND APPROVAL", "FILE CHANGE APPROVAL", "PERMISSION APPROVAL", "CODEX NEEDS INPUT" or
    /// "MCP ELICITATION".
    std::string heading;
    std::string body;

    bool operator==(const ApprovalCopy&) const = default;
};
ApprovalCopy approval_copy(const protocol::CodexApprovalRequest& request);

struct PermissionContext {
    std::string approvals;
    std::string permissions;
    std::string network;
    std::string writable_roots;

    bool operator==(const PermissionContext&) const = default;
};
/// From what the App Server last reported of the task's approval policy, permission profile and sandbox.
PermissionContext permission_context(const state::CodexThreadState& task);

} // namespace codex::view
