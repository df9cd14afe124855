// The two records that nearly every line of a busy session is read for, an assistant message and a tool
// result, read in one forward pass over the line instead of from a parsed document: values under keys that
// the record does not list are passed over, as the general decoder passes over them, so the long texts of
// tool outputs are never copied. Used by the fast reader only (transcript_direct.hpp).
#pragma once

#include "agents/live_diff/transcript_records.hpp"

#include <optional>
#include <string_view>

namespace live_diff::transcript::direct::stream {

/// `text` is trimmed and may be read for 64 bytes past its end. Strings of a record live in the thread's
/// pass until its next line; a line is read once, by one of them. None where the general decoder must
/// decide: whatever this pass cannot settle as the general decoder would.
std::optional<RawAssistantRecord> assistant_record(std::string_view text, Arena& arena);
std::optional<RawToolResultRecord> tool_result_record(std::string_view text, Arena& arena);

/// The instruction sets the pass is built for. Each thread's pass keeps a parser per kernel.
enum class Kernel { generic, haswell };

/// The kernel the pass runs on: the best this CPU runs unless `use_kernel` chose another.
Kernel kernel();
/// Later lines are read on `kernel`; false, and nothing changes, when this CPU cannot run it.
bool use_kernel(Kernel kernel);

} // namespace live_diff::transcript::direct::stream
