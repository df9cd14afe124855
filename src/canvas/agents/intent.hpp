// How a session event reads on the canvas: what the agent is doing, on which file, and to which card its
// pointer goes. Pure functions.
#pragma once

#include "agents/live_diff/transcript.hpp"
#include "canvas/agents/moves.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace canvas::agents {

/// The tool call an agent (or its helper) has in flight.
struct Call {
    live_diff::transcript::SharedText id;
    live_diff::transcript::ActivityKind kind = live_diff::transcript::ActivityKind::UsingTools;
    std::optional<std::string> tool;
    bool operator==(const Call&) const = default;
};

/// The intent of one event; none for events that show nothing.
std::optional<Intent> intent(const live_diff::transcript::SessionEvent& event);
/// The specific intent of a call once its detail (a path, a pattern, a query, a task) is known.
std::optional<Intent> detail_intent(const Call& call, std::string_view detail);
/// `intent` about the file at `path`, marked when that is an agent memory or instruction file.
Intent on_file(Intent intent, std::string_view path);
/// Trimmed, and cut to at most `max` characters with a trailing "…".
std::string clip(std::string_view text, size_t max);
/// What follows the last slash or backslash.
std::string file_name(std::string_view path);
/// 64-bit FNV-1a of the bytes.
uint64_t hash(std::string_view bytes);

} // namespace canvas::agents
