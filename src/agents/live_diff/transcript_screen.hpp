// What a raw transcript line is by the text of its known keys, before any of it is decoded: most lines are
// set aside or sent to one reader by these answers alone.
#pragma once

#include <cstdint>
#include <string_view>

namespace live_diff::transcript {

/// The record kinds that the `"type"` keys of a line name.
enum TypeFlag : uint32_t {
    ASSISTANT = 1 << 0,
    SYSTEM = 1 << 1,
    QUEUE_OPERATION = 1 << 2,
    QUEUED_COMMAND = 1 << 3,
    USER = 1 << 4,
    ATTACHMENT = 1 << 5,
    PR_LINK = 1 << 6,
    CUSTOM_TITLE = 1 << 7,
};

/// Each answer is about the raw text, wherever it stands in the line: in a key, in a value or across both.
struct LineScreen {
    /// The kinds named by the line's `"type"` keys, up to the first that names an assistant message.
    uint32_t types = 0;
    /// A request record of the API, set aside by its head alone.
    bool api_request = false;
    // The rest is answered only for a line that is no assistant message, and only whether it answers a call
    // for a line with a patch: such lines are read for nothing else.
    bool patch = false; // `"structuredPatch"`
    bool answers_call = false; // `"tool_use_id"`
    bool error_key = false; // `"is_error"`
    bool compact_error = false; // `"is_error":true`
    bool compact_no_error = false; // `"is_error":false`
    /// An `"is_error"` key, white space around its colon, whose value starts with `true`: answered only for a
    /// line that writes the key in neither compact form.
    bool error_value = false;
    bool launched_task = false; // `"backgroundTaskId"` or `"async_launched"`
    bool step_report = false; // "Plan updated: step " or "Plan shown ("

    bool operator==(const LineScreen&) const = default;
};

/// The answers for a line, by whichever of the two ways below costs it less.
LineScreen screen_line(std::string_view line);
/// The same answers from one pass over the line.
LineScreen screen_line_in_one_pass(std::string_view line);
/// The same answers, each from a search of its own: for long lines, and for lines with more keys than the
/// one pass keeps.
LineScreen screen_line_by_searches(std::string_view line);

} // namespace live_diff::transcript
