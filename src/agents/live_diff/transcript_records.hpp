// The typed raw records of Claude Code transcript lines and their strict decoding: listed keys only, each
// at most once, with exact types (a fraction where an integer is due fails the line); unlisted keys are
// passed over. A line that fails gives nothing; the error text is never shown. Records borrow: their texts,
// lists and kept values live in the arena the decoder was given.
#pragma once

#include "agents/live_diff/plan_records.hpp"
#include "agents/live_diff/transcript_arena.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace live_diff::transcript {

/// What a thought and a tool call's string argument keep of their text, in characters.
inline constexpr size_t MAX_THOUGHT_CHARS = 2000;
inline constexpr size_t MAX_ARGUMENT_CHARS = 4096;

using MaybeText = std::optional<std::string_view>;

struct JsonMember;

/// A JSON value kept whole from a line. A repeated key of an object keeps its last value in its first place;
/// integers keep their exact value and stay apart from fractions, as `platform::json::Value` holds them.
class Json {
public:
    using Kind = platform::json::Kind;

    Json() = default;
    static Json boolean(bool value);
    static Json integer(int64_t value);
    static Json integer(uint64_t value);
    static Json fraction(double value);
    static Json string(std::string_view text);
    static Json array(std::span<const Json> elements);
    static Json object(std::span<const JsonMember> members);

    Kind kind() const { return m_kind; }
    bool is_null() const { return m_kind == Kind::Null; }
    std::optional<bool> as_bool() const;
    /// An integer that fits in i64.
    std::optional<int64_t> as_i64() const;
    /// An integer that fits in u64.
    std::optional<uint64_t> as_u64() const;
    /// Any number, integers converted to f64.
    std::optional<double> as_f64() const;
    const std::string_view* as_string() const { return m_kind == Kind::String ? &m_text : nullptr; }
    const std::span<const Json>* as_array() const { return m_kind == Kind::Array ? &m_elements : nullptr; }
    const std::span<const JsonMember>* as_object() const
    {
        return m_kind == Kind::Object ? &m_members : nullptr;
    }
    /// The member `key` of an object; null when this is not an object or has no such member.
    const Json* find(std::string_view key) const;

    /// Same kind and same content, as `platform::json::Value` compares.
    bool operator==(const Json& other) const;

private:
    Kind m_kind = Kind::Null;
    bool m_bool = false;
    bool m_unsigned = false;
    union {
        int64_t m_signed = 0;
        uint64_t m_u64;
        double m_fraction;
    };
    std::string_view m_text;
    std::span<const Json> m_elements;
    std::span<const JsonMember> m_members;
};

struct JsonMember {
    std::string_view key;
    Json value;

    bool operator==(const JsonMember&) const = default;
};

/// `value` with its texts and lists copied into `arena`.
Json json_in(const platform::json::Value& value, Arena& arena);
/// The owned value, for tests and for readers of other agents.
platform::json::Value to_value(const Json& value);

/// Keys shared by most records, with one meaning.
struct Envelope {
    bool is_sidechain = false;
    /// The `timestamp` string as milliseconds since the Unix epoch, read straight from the line; none when
    /// absent, null or not a time.
    std::optional<int64_t> time_ms;
    MaybeText cwd;
    MaybeText git_branch;

    bool operator==(const Envelope&) const = default;
};

struct RawMessage {
    std::optional<Json> content;

    bool operator==(const RawMessage&) const = default;
};

/// The general record: prompts, interruptions, compaction summaries, failed tool results, edits, titles.
struct RawRecord {
    std::string_view type;
    bool is_meta = false;
    bool is_compact_summary = false;
    Envelope envelope;
    std::optional<RawMessage> message;
    /// Of an object, only the members that a patch result reads (filePath, type, content, structuredPatch).
    std::optional<Json> tool_use_result;
    MaybeText custom_title;

    bool operator==(const RawRecord&) const = default;
};

/// A string argument of a tool call: its first 4096 characters, and a hash of all of it trimmed.
struct LenientText {
    std::string_view text;
    /// The whole text's length: `text` is its first MAX_ARGUMENT_CHARS characters.
    size_t whole_bytes = 0;

    /// A string argument as the events keep it: its first MAX_ARGUMENT_CHARS characters, a view into
    /// `text`.
    static LenientText of(std::string_view text);

    std::string_view whole() const { return { text.data(), whole_bytes }; }
    /// The hash of the whole text trimmed, which process command lines are matched by. Made when asked: only
    /// commands are matched, and hashing every argument of every call cost more than reading it.
    uint64_t hash() const;

    bool operator==(const LenientText& other) const
    {
        return text.size() == other.text.size() && whole() == other.whole();
    }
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
    std::optional<Json> items;
    std::optional<Json> todos;
    std::optional<Json> done;
    std::optional<Json> start;

    /// Borrows from this record.
    plan_records::PlanFields plan_fields() const;

    bool operator==(const RawToolInput&) const = default;
};

/// One content block of an assistant message.
struct RawBlock {
    std::string_view type;
    MaybeText name;
    MaybeText id;
    /// At most 2000 characters.
    MaybeText thinking;
    RawToolInput input;

    bool operator==(const RawBlock&) const = default;
};

struct RawOutputDetails {
    uint64_t thinking_tokens = 0;

    bool operator==(const RawOutputDetails&) const = default;
};

struct RawUsage {
    // Made member by member, here and in the records below: value-initializing them (`T()`, as an optional
    // makes its value) would zero every byte first, and a fast pass makes one for nearly every line.
    RawUsage() { }

    uint64_t input_tokens = 0;
    uint64_t cache_creation_input_tokens = 0;
    uint64_t cache_read_input_tokens = 0;
    uint64_t output_tokens = 0;
    std::optional<RawOutputDetails> output_tokens_details;

    bool operator==(const RawUsage&) const = default;
};

/// Lists of a record; two are equal when their elements are.
template <typename T> struct List : std::span<const T> {
    List() = default;
    List(std::span<const T> elements)
        : std::span<const T>(elements)
    {
    }
    bool operator==(const List& other) const
    {
        return this->size() == other.size() && std::equal(this->begin(), this->end(), other.begin());
    }
};

struct RawAssistantMessage {
    MaybeText id;
    MaybeText model;
    List<RawBlock> content;
    std::optional<RawUsage> usage;
    MaybeText stop_reason;

    bool operator==(const RawAssistantMessage&) const = default;
};

struct RawAssistantRecord {
    RawAssistantRecord() { }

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

    bool operator==(const RawApiError&) const = default;
};

struct RawCompactMetadata {
    std::string_view trigger;
    uint64_t pre_tokens = 0;

    bool operator==(const RawCompactMetadata&) const = default;
};

struct RawSystemRecord {
    std::string_view subtype;
    Envelope envelope;
    uint32_t retry_attempt = 0;
    uint32_t max_retries = 0;
    std::optional<RawApiError> error;
    std::optional<RawCompactMetadata> compact_metadata;

    bool operator==(const RawSystemRecord&) const = default;
};

struct RawToolResultBlock {
    MaybeText tool_use_id;
    bool is_error = false;

    bool operator==(const RawToolResultBlock&) const = default;
};

/// A tool-result line: which calls ended, and whether they failed (the blocks of its message).
struct RawToolResultRecord {
    RawToolResultRecord() { }

    Envelope envelope;
    List<RawToolResultBlock> content;

    bool operator==(const RawToolResultRecord&) const = default;
};

struct RawHunk {
    uint32_t old_start = 0;
    uint32_t new_start = 0;
    List<std::string_view> lines;
};

/// The structured result of a file edit.
struct RawPatchResult {
    std::string_view file_path;
    MaybeText type;
    std::optional<Json> content;
    List<RawHunk> structured_patch;
};

/// The texts of an edit, read back from its line.
struct RawSourceResult {
    std::optional<std::string> original_file;
    std::optional<platform::json::Value> content;
};

struct RawLaunchBlock {
    MaybeText tool_use_id;
    std::optional<Json> content;

    bool operator==(const RawLaunchBlock&) const = default;
};

struct RawLaunchResult {
    MaybeText background_task_id;
    bool is_async = false;
    MaybeText status;
    MaybeText agent_id;
    MaybeText description;
    MaybeText output_file;

    bool operator==(const RawLaunchResult&) const = default;
};

/// A tool-result line whose call launched a background shell task or an asynchronous subagent.
struct RawLaunchRecord {
    Envelope envelope;
    List<RawLaunchBlock> content;
    RawLaunchResult tool_use_result;

    bool operator==(const RawLaunchRecord&) const = default;
};

struct RawQueuedAttachment {
    std::string_view type;
    MaybeText command_mode;
    MaybeText prompt;

    bool operator==(const RawQueuedAttachment&) const = default;
};

/// A line that queues a command for the agent (a queue operation, or an attachment of a queued command).
struct RawQueuedRecord {
    std::string_view type;
    MaybeText operation;
    MaybeText content;
    std::optional<RawQueuedAttachment> attachment;
    Envelope envelope;

    bool operator==(const RawQueuedRecord&) const = default;
};

/// A tool-result line read for the plan step it reports: of the blocks, the call and the content.
struct RawResultRecord {
    bool is_sidechain = false;
    MaybeText timestamp;
    List<RawLaunchBlock> content;

    bool operator==(const RawResultRecord&) const = default;
};

struct RawPlanAttachment {
    std::string_view type;
    MaybeText plan_file_path;
    bool is_sub_agent = false;

    bool operator==(const RawPlanAttachment&) const = default;
};

/// An attachment line read for the plan file it names.
struct RawAttachmentRecord {
    bool is_sidechain = false;
    MaybeText timestamp;
    RawPlanAttachment attachment;

    bool operator==(const RawAttachmentRecord&) const = default;
};

/// A pull-request link line.
struct RawPrLink {
    std::optional<uint64_t> pr_number;
    MaybeText pr_url;
    MaybeText timestamp;

    bool operator==(const RawPrLink&) const = default;
};

Result<RawRecord> decode_record(std::string_view line, Arena& arena);
Result<RawAssistantRecord> decode_assistant_record(std::string_view line, Arena& arena);
Result<RawSystemRecord> decode_system_record(std::string_view line, Arena& arena);
Result<RawToolResultRecord> decode_tool_result_record(std::string_view line, Arena& arena);
Result<RawLaunchRecord> decode_launch_record(std::string_view line, Arena& arena);
Result<RawQueuedRecord> decode_queued_record(std::string_view line, Arena& arena);
Result<RawResultRecord> decode_result_record(std::string_view line, Arena& arena);
Result<RawAttachmentRecord> decode_attachment_record(std::string_view line, Arena& arena);
Result<RawPrLink> decode_pr_link(std::string_view line, Arena& arena);
/// From the `toolUseResult` value of a decoded record.
Result<RawPatchResult> decode_patch_result(const Json& value, Arena& arena);
/// From the exact bytes of a line read back from its transcript.
Result<RawSourceResult> decode_source_record(std::string_view bytes);
/// The arguments of a tool call, from the `input` value of its block (any JSON value).
Result<RawToolInput> decode_tool_input(platform::json::Reader input, Arena& arena);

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
