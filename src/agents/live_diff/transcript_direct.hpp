// The record shapes that busy sessions write most, tool calls and their results, read from simdjson's
// parsed document: the records the general decoder makes, without its bindings and callbacks, which cost more
// per key than a short line costs to parse. A line the parser refuses or that these readers leave aside (a
// nesting past their limits, a container where a string is due) is left to the general decoder.
#pragma once

#include "agents/live_diff/transcript_records.hpp"

#include <optional>
#include <string_view>

namespace live_diff::transcript::direct {

/// Longer lines are left to the general decoder: it passes over the values it does not read for less than the
/// parser here spends on them, which shows past a few kilobytes. The parser kept per thread stays small too.
inline constexpr size_t MAX_LINE_BYTES = 4 * 1024;

/// The record `decode_record` gives, or none when the line is left to it.
std::optional<RawRecord> record(std::string_view line);
/// The record `decode_assistant_record` gives, or none when the line is left to it.
std::optional<RawAssistantRecord> assistant_record(std::string_view line);
/// The record `decode_tool_result_record` gives, or none when the line is left to it.
std::optional<RawToolResultRecord> tool_result_record(std::string_view line);

} // namespace live_diff::transcript::direct
