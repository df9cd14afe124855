// The records that nearly every line of a busy session is read for, an assistant message, a tool result and
// the general record of edits and prompts, read in one walk over the line's bytes, without a parser's index
// of them: strings are passed over sixteen bytes at a time, only the listed values are read, and their
// strings are views into the line unless they hold escapes. The walk takes strict JSON only (checked
// throughout, its UTF-8 too), so that any line it reads is one that every other reader takes alike; whatever
// else it meets (a `\u` escape in a value it reads, a fraction where it keeps a number, a deep nesting) is
// left to the forward pass (transcript_direct_stream.hpp). Used by the fast reader only
// (transcript_direct.hpp).
#pragma once

#include "agents/live_diff/transcript_records.hpp"

#include <optional>
#include <string_view>

namespace live_diff::transcript::direct::walk {

/// `text` is trimmed and may be read for 64 bytes past its end; `valid_utf8` when the caller has checked
/// that it is UTF-8. Strings of a record are views into `text` or live in `arena`. None where another
/// reader must decide.
std::optional<RawRecord> record(std::string_view text, Arena& arena, bool valid_utf8);
std::optional<RawAssistantRecord> assistant_record(std::string_view text, Arena& arena, bool valid_utf8);
std::optional<RawToolResultRecord> tool_result_record(std::string_view text, Arena& arena, bool valid_utf8);

} // namespace live_diff::transcript::direct::walk
