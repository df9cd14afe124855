// The card of a pending App Server request in the Codex transcript: heading, plain-text body, state
// notices and one button per answer this client can express faithfully. A session-wide grant takes two
// activations; nothing can be activated while an answer awaits the server or by a peer without the
// task's controller authority.
#pragma once

#include "codex/control/control.hpp"
#include "gui/core/app.hpp"
#include "gui/element/div.hpp"

#include <memory>
#include <string>

namespace codex::view {

/// "i-{n}" for an integer id, "s-{compact id}" for a text id: the request inside element ids.
std::string request_element_key(const protocol::RequestId& id);

/// Whether every question of a user-input request can be answered by picking one of its options: a
/// string "id", not secret, no free-form "other", a non-empty "options" list; and at least one question.
bool user_input_answerable(const protocol::CodexApprovalRequest::UserInput& request);

/// Element ids, with the request key k: ("codex-approval", ordinal); "codex-approval-choice-k-{0..3}",
/// "codex-permission-choice-k-{0..2}", "codex-mcp-choice-k-{0..2}", "codex-user-input-choice-k-{i}-{j}",
/// "codex-user-input-submit-k", "codex-user-input-decline-k"; the notices
/// "codex-request-pending-resolution-k", "codex-request-controller-required-k",
/// "codex-mcp-form-unsupported-k", "codex-user-input-unsupported-k", "codex-session-confirmation-k".
/// Buttons answer a click and, focused, Enter or Space. The focused card answers keys too: Y accepts
/// (or grants for the turn), A asks for the session, N declines, Escape cancels.
gui::AnyElement approval_card(const std::shared_ptr<control::TaskControl>& control, gui::EntityId owner,
    const protocol::CodexApprovalRequest& request, size_t ordinal);

} // namespace codex::view
