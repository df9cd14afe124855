// Shared by the sources of the transcript module only.
#pragma once

#include "agents/live_diff/transcript.hpp"
#include "agents/live_diff/transcript_records.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace live_diff::transcript::detail {

/// Takes the envelope's texts.
Stamp stamp_of(Envelope& envelope, Origin origin);
/// The task started by a successful tool result's call, if it launched one.
std::optional<SessionEvent> task_start(std::string_view line, Origin origin);
/// The finished task that a queued command's task notification reports, appended to `extras`.
void queued_record(std::string_view line, Origin origin, std::vector<SessionEvent>& extras);

} // namespace live_diff::transcript::detail
