// Session events of Claude Code (and of MYRDcode, which speaks the same vocabulary) as changes of a plan
// tracker. Pure with respect to everything but the tracker given; the caller owns it.
#pragma once

#include "agents/live_diff/sessions.hpp"
#include "agents/live_diff/transcript.hpp"
#include "agents/plan_view/model.hpp"

namespace plan_view::claude {

/// Applies one event; events are given in the order their session produced them.
void observe(model::TrackerOps& tracker, const live_diff::transcript::SessionEvent& event);
/// The identity of a Claude Code session for `TrackerOps::reset`; its branch comes later, from stamps.
model::SessionInfo session_info(const live_diff::sessions::SessionSummary& summary);

} // namespace plan_view::claude
