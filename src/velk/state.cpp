/*
 * Names the runtime states and record classes through tables indexed by enum value, and decides
 * which classes the transcript shows.
 */
#include "velk/state.hpp"

#include <array>

namespace velk::state {

std::string_view debug_name(VelkRuntimeState state)
{
    static constexpr std::array<std::string_view, 8> NAMES = { "NotStarted", "Locating", "Starting", "Ready",
        "Recovering", "Incompatible", "Failed", "Stopping" };
    return NAMES[size_t(state)];
}

std::string_view label(VelkRecordClass value)
{
    // Entries must follow the enum's order; the seed reader also matches its input against these
    // labels.
    static constexpr std::array<std::string_view, 10> LABELS = { "SYSTEM", "USER", "CONTEXT", "ASSISTANT",
        "TOOL", "SUBTOOL", "SUBAGENT", "COMPACTION", "STATUS", "ERROR" };
    return LABELS[size_t(value)];
}

bool shown_in_transcript(VelkRecordClass value)
{
    return value != VelkRecordClass::System && value != VelkRecordClass::Context
        && value != VelkRecordClass::Compaction;
}

} // namespace velk::state
