// The typed raw records of Claude Code transcript lines and their strict decoding: listed keys only, each
// at most once, with exact types (a fraction where an integer is due fails the line); unlisted keys are
// passed over. A line that fails gives nothing; the error text is never shown.
#pragma once

#include "agents/live_diff/plan_records.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace live_diff::transcript {

/// What a thought and a tool call's string argument keep of their text, in characters.
inline constexpr size_t MAX_THOUGHT_CHARS = 2000;
inline constexpr size_t MAX_ARGUMENT_CHARS = 4096;

/// Keys shared by most records, with one meaning.
struct Envelope {
    bool is_sidechain = false;
    /// The `timestamp` string as milliseconds since the Unix epoch, read straight from the line; none when
    /// absent, null or not a time.
    std::optional<int64_t> time_ms;
    std::optional<std::string> cwd;
    std::optional<std::string> git_branch;

    bool operator==(const Envelope&) const = default;
};

struct RawMessage {
    std::optional<platform::json::Value> content;

    bool operator==(const RawMessage&) const = default;
};

/// The general record: prompts, interruptions, compaction summaries, failed tool results, edits, titles.
struct RawRecord {
    std::string type;
    bool is_meta = false;
    bool is_compact_summary = false;
    Envelope envelope;
    std::optional<RawMessage> message;
    /// Of an object, only the members that a patch result reads (filePath, type, content, structuredPatch).
    std::optional<platform::json::Value> tool_use_result;
    std::optional<std::string> custom_title;

    bool operator==(const RawRecord&) const = default;
};

/// A string argument of a tool call: its first 4096 characters, and a hash of all of it trimmed.
struct LenientText {
    std::string text;
    uint64_t hash = 0;

    bool operator==(const LenientText&) const = default;
};

/// The arguments of one tool call that the system uses, read so that no value of an unexpected type
/// fails anything: such a value counts as absent (or false).
struct RawToolInput {
    std::optional<LenientText> command;
    std::optional<LenientText> description;
    bool run_in_background = false;
    std::optional<LenientText> file_path;
    std::optional<LenientText> pattern;
    std::optional<LenientText> url;
    std::optional<LenientText> query;
    std::optional<LenientText> title;
    std::optional<LenientText> recap;
    std::optional<LenientText> ask;
    std::optional<LenientText> scope;
    std::optional<LenientText> plan_file_path;
    bool advance = false;
    bool blocked = false;
    std::optional<platform::json::Value> items;
    std::optional<platform::json::Value> todos;
    std::optional<platform::json::Value> done;
    std::optional<platform::json::Value> start;

    /// Borrows from this record.
    plan_records::PlanFields plan_fields() const;

    bool operator==(const RawToolInput&) const = default;
};

/// One content block of an assistant message.
struct RawBlock {
    std::string type;
    std::optional<std::string> name;
    std::optional<std::string> id;
    /// At most 2000 characters.
    std::optional<std::string> thinking;
    RawToolInput input;

    bool operator==(const RawBlock&) const = default;
};

struct RawOutputDetails {
    uint64_t thinking_tokens = 0;

    bool operator==(const RawOutputDetails&) const = default;
};

struct RawUsage {
    uint64_t input_tokens = 0;
    uint64_t cache_creation_input_tokens = 0;
    uint64_t cache_read_input_tokens = 0;
    uint64_t output_tokens = 0;
    std::optional<RawOutputDetails> output_tokens_details;

    bool operator==(const RawUsage&) const = default;
};

struct RawAssistantMessage {
    std::optional<std::string> id;
    std::optional<std::string> model;
    std::vector<RawBlock> content;
    std::optional<RawUsage> usage;
    std::optional<std::string> stop_reason;

    bool operator==(const RawAssistantMessage&) const = default;
};

struct RawAssistantRecord {
    Envelope envelope;
    RawAssistantMessage message;

    bool operator==(const RawAssistantRecord&) const = default;
};

struct RawApiError {
    bool is_network_down = false;
    /// Rate-limit details were attached.
    bool rate_limits = false;
    /// Connection details were attached.
    bool connection = false;
};

struct RawCompactMetadata {
    std::string trigger;
    uint64_t pre_tokens = 0;
};

struct RawSystemRecord {
    std::string subtype;
    Envelope envelope;
    uint32_t retry_attempt = 0;
    uint32_t max_retries = 0;
    std::optional<RawApiError> error;
    std::optional<RawCompactMetadata> compact_metadata;
};

struct RawToolResultBlock {
    std::optional<std::string> tool_use_id;
    bool is_error = false;

    bool operator==(const RawToolResultBlock&) const = default;
};

/// A tool-result line: which calls ended, and whether they failed (the blocks of its message).
struct RawToolResultRecord {
    Envelope envelope;
    std::vector<RawToolResultBlock> content;

    bool operator==(const RawToolResultRecord&) const = default;
};

struct RawHunk {
    uint32_t old_start = 0;
    uint32_t new_start = 0;
    std::vector<std::string> lines;
};

/// The structured result of a file edit.
struct RawPatchResult {
    std::string file_path;
    std::optional<std::string> type;
    std::optional<platform::json::Value> content;
    std::vector<RawHunk> structured_patch;
};

/// The texts of an edit, read back from its line.
struct RawSourceResult {
    std::optional<std::string> original_file;
    std::optional<platform::json::Value> content;
};

struct RawLaunchBlock {
    std::optional<std::string> tool_use_id;
    std::optional<platform::json::Value> content;
};

struct RawLaunchResult {
    std::optional<std::string> background_task_id;
    bool is_async = false;
    std::optional<std::string> status;
    std::optional<std::string> agent_id;
    std::optional<std::string> description;
    std::optional<std::string> output_file;
};

/// A tool-result line whose call launched a background shell task or an asynchronous subagent.
struct RawLaunchRecord {
    Envelope envelope;
    std::vector<RawLaunchBlock> content;
    RawLaunchResult tool_use_result;
};

struct RawQueuedAttachment {
    std::string type;
    std::optional<std::string> command_mode;
    std::optional<std::string> prompt;
};

/// A line that queues a command for the agent (a queue operation, or an attachment of a queued command).
struct RawQueuedRecord {
    std::string type;
    std::optional<std::string> operation;
    std::optional<std::string> content;
    std::optional<RawQueuedAttachment> attachment;
    Envelope envelope;
};

Result<RawRecord> decode_record(std::string_view line);
Result<RawAssistantRecord> decode_assistant_record(std::string_view line);
Result<RawSystemRecord> decode_system_record(std::string_view line);
Result<RawToolResultRecord> decode_tool_result_record(std::string_view line);
Result<RawLaunchRecord> decode_launch_record(std::string_view line);
Result<RawQueuedRecord> decode_queued_record(std::string_view line);
/// From the `toolUseResult` value of a decoded record.
Result<RawPatchResult> decode_patch_result(platform::json::Value value);
/// From the exact bytes of a line read back from its transcript.
Result<RawSourceResult> decode_source_record(std::string_view bytes);
/// The arguments of a tool call, from the `input` value of its block (any JSON value).
Result<RawToolInput> decode_tool_input(platform::json::Reader input);

/// Reads one line of an agent log by the decoding rules above: trimmed of white space at both ends, one
/// JSON value and nothing after it, nesting at most 127 deep in what is read, keys repeated inside kept
/// JSON values keeping their last value, unread values passed over. `visit(json::Reader root)` reads it.
template <typename F> Result<void> read_line(std::string_view line, F&& visit);

namespace detail {
using LineVisit = Result<void> (*)(void* visit, platform::json::Reader root);
Result<void> read_line_with(std::string_view line, LineVisit call, void* visit);
} // namespace detail

template <typename F> Result<void> read_line(std::string_view line, F&& visit)
{
    using Visit = std::remove_reference_t<F>;
    return detail::read_line_with(
        line,
        [](void* callable, platform::json::Reader root) -> Result<void> {
            return (*static_cast<Visit*>(callable))(root);
        },
        const_cast<void*>(static_cast<const void*>(&visit)));
}

} // namespace live_diff::transcript
