/*
 * Turns one line of a JSON transcript into events: at most one main event, which is handed back,
 * and secondary events, which are added to a batch. The raw text of the line is screened first,
 * and dispatch picks a handler from the outcome, so that many lines are dropped without being
 * decoded. Handlers read their records through LineRecords, which tries a fast reader and then a
 * full decoder. Decoding uses an arena per thread that is cleared for the next line, so text that
 * an event keeps is copied into the batch's arena. The parse functions at the end differ in
 * whether they build secondary events and whether the caller gets views or owned events.
 */
#include "agents/live_diff/transcript.hpp"

#include "agents/live_diff/transcript_detail.hpp"
#include "agents/live_diff/transcript_scan.hpp"
#include "agents/live_diff/transcript_screen.hpp"
#include "agents/live_diff/transcript_text.hpp"

#include <array>
#include <type_traits>

namespace live_diff::transcript {

namespace {

// The quotes are part of the needle, so a longer key that ends in the same word does not match.
// Neither does the key inside a JSON string, where its quotes are escaped.
const KeyNeedle SUBTYPE_KEY(R"("subtype")");
const Needle TASK_NOTIFICATION("<task-notification>");
const Needle PLAN_FILE_PATH(R"("planFilePath")");
// The closing bracket is left out, so that a message which goes on after these words matches too.
const Needle INTERRUPTED("[Request interrupted by user");
const KeyNeedle COMPACT_SUMMARY(R"("isCompactSummary")");
const KeyNeedle IS_ERROR(R"("is_error")");

constexpr std::string_view TRUE_VALUE = "true";

// What a user line is asked when it answers a tool call.
enum ResultKey : uint32_t {
    // Bits of one word, gathered by dispatch. The last three are set only for a line without a
    // patch, and the last two only when secondary events are wanted as well.
    ANSWERS_CALL = 1 << 0,
    HAS_ERROR = 1 << 1,
    LAUNCHED_TASK = 1 << 2,
    STEP_REPORT = 1 << 3,
};

// Looks at each place where the key stands, since the first may belong to a nested object. Each
// search goes on from the value found last.
bool has_subtype(std::string_view line, std::string_view subtype)
{
    for (size_t at = SUBTYPE_KEY.find_value(line); at != KeyNeedle::npos;
         at = SUBTYPE_KEY.find_value(line, at)) {
        const std::string_view value = line.substr(at);
        // The order of the tests keeps substr within the value: the opening quote proves one
        // character, and the name proves the length that the last test skips. The closing quote
        // keeps "api_error" from matching a longer subtype.
        if (value.starts_with('"') && value.substr(1).starts_with(subtype)
            && value.substr(1 + subtype.size()).starts_with('"'))
            return true;
    }
    return false;
}

// An absent reason stays absent, while a reason that is not in the table becomes Other, so callers
// can tell the two apart.
std::optional<StopReason> stop_reason_of(const MaybeText& text)
{
    if (!text)
        return std::nullopt;
    static constexpr std::array<std::pair<std::string_view, StopReason>, 6> NAMES = { {
        { "end_turn", StopReason::EndTurn },
        { "tool_use", StopReason::ToolUse },
        { "max_tokens", StopReason::MaxTokens },
        { "stop_sequence", StopReason::StopSequence },
        { "pause_turn", StopReason::PauseTurn },
        { "refusal", StopReason::Refusal },
    } };
    for (const auto& [name, reason] : NAMES) {
        if (direct::same_key(*text, name))
            return reason;
    }
    return StopReason::Other;
}

TokenUsage token_usage(const RawUsage& usage)
{
    // The total adds up fresh, cache-writing and cache-reading input, so 10, 200 and 3000 tokens
    // give 3210; the three parts are kept beside it. Thinking counts as 0 when the usage has no
    // details.
    return TokenUsage {
        .input_total = usage.input_tokens + usage.cache_creation_input_tokens + usage.cache_read_input_tokens,
        .output = usage.output_tokens,
        .thinking = usage.output_tokens_details ? usage.output_tokens_details->thinking_tokens : 0,
        .input = usage.input_tokens,
        .cache_creation = usage.cache_creation_input_tokens,
        .cache_read = usage.cache_read_input_tokens,
    };
}

// The result points into the caller's blocks. CallId relies on that, as it recognises a block by
// its address.
const RawBlock* first_block(std::span<const RawBlock> blocks, std::string_view type)
{
    for (const RawBlock& block : blocks) {
        if (direct::same_key(block.type, type))
            return &block;
    }
    return nullptr;
}

// A copy made from the text, not from the optional: GCC copies an optional through a word put together on
// the stack, and reading that word back waits for the byte just stored in it.
view::MaybeText same(const view::MaybeText& text)
{
    return text ? view::MaybeText(*text) : std::nullopt;
}

// A block's id in the batch, copied once for the block whose events share it.
struct CallId {
    // Null when the message has no tool call; then no block matches, and each id asked for is
    // copied afresh.
    const RawBlock* block = nullptr;
    view::MaybeText id;

    view::MaybeText of(const RawBlock& other, Arena& arena) const
    {
        // Blocks are compared by address, not by id. Only the stored block reuses the text already
        // in the batch; another call in the same message gets its own copy.
        return &other == block ? same(id) : detail::copy(other.id, arena);
    }
};

// The name of a shell tool, one of "Bash", "PowerShell" and "Monitor".
std::string_view shell_tool_name(std::string_view name)
{
    // Literals are returned, so the name needs no copy and outlives the line. Any other name would
    // come out as "Monitor", so the caller has to rule those out first, as append_shell_commands
    // does.
    return direct::same_key(name, "Bash")      ? "Bash"
        : direct::same_key(name, "PowerShell") ? "PowerShell"
                                               : "Monitor";
}

// Adds one event for each call of a shell tool, not just for the first call, which is the one the
// main event describes.
void append_shell_commands(
    std::span<const RawBlock> blocks, const view::Stamp& stamp, view::Batch& batch, const CallId& ids)
{
    Arena& arena = batch.arena();
    for (const RawBlock& block : blocks) {
        // The id is required here because it is dereferenced without a check when the event is
        // built.
        if (!direct::same_key(block.type, "tool_use") || !block.name || !block.id || !block.input.command)
            continue;
        const std::string_view name = *block.name;
        if (!direct::same_key(name, "Bash") && !direct::same_key(name, "PowerShell")
            && !direct::same_key(name, "Monitor"))
            continue;
        view::MaybeText description;
        if (block.input.description) {
            // The cleaned text may lie in the scratch string, so it is copied into the arena
            // before that string is used again for the command below.
            const std::string_view text
                = clean_text_view(block.input.description->text, TASK_TEXT_CHARS, detail::scratch());
            if (!text.empty())
                description = arena.copy(text);
        }
        std::string& command = detail::scratch();
        command_text(block.input.command->text, command);
        // The hash is taken from the decoded command, not from the text that command_text wrote
        // for display. Tool, command and description refer to literals or to the batch's arena, so
        // the event does not depend on the scratch string.
        batch.add(view::ShellCommand {
            .stamp = stamp,
            .id = *ids.of(block, arena),
            .tool = shell_tool_name(name),
            .command = arena.copy(command),
            .description = same(description),
            .command_hash = block.input.command->hash(),
            .background = block.input.run_in_background,
        });
    }
}

// Unlike a shell command, a call without an id is not skipped here: its records are made with no
// id.
void append_plan_events(
    std::span<const RawBlock> blocks, const view::Stamp& stamp, view::Batch& batch, const CallId& ids)
{
    Arena& arena = batch.arena();
    for (const RawBlock& block : blocks) {
        if (!direct::same_key(block.type, "tool_use") || !block.name)
            continue;
        const view::MaybeText id = ids.of(block, arena);
        const detail::ToolRecords records
            = detail::tool_records(*block.name, id, block.input.plan_fields(), arena);
        // One call can give no records or several; all of them carry the stamp of the line.
        for (size_t index = 0; index < records.size(); ++index)
            batch.add(view::PlanRecord { .stamp = stamp, .kind = records[index] });
    }
}

// Makes the Activity of an assistant line. The secondary events of its calls are added to the
// batch on the way, before the main event is returned.
std::optional<view::Event> assistant_record(
    detail::LineRecords& line, Origin origin, view::Batch& batch, bool extras)
{
    const std::optional<RawAssistantRecord> record = line.assistant_record();
    if (!record)
        return std::nullopt;
    Arena& arena = batch.arena();
    const RawAssistantMessage& message = record->message;
    // Made once and shared: the events of this line refer to the same copies of the directory and
    // branch texts.
    const view::Stamp stamp = detail::stamp_of(record->envelope, origin, arena);
    const RawBlock* call = first_block(message.content, "tool_use");
    // The events of one call share the text of its id.
    CallId call_id { call, std::nullopt };
    if (call && call->id)
        call_id.id.emplace(arena.copy(*call->id));
    if (extras) {
        append_shell_commands(message.content, stamp, batch, call_id);
        append_plan_events(message.content, stamp, batch, call_id);
    }
    view::MaybeText thought;
    // Only the first thinking block that has text is tried. If no snippet can be made from it, the
    // activity has no thought, and later blocks are not looked at.
    for (const RawBlock& block : message.content) {
        if (direct::same_key(block.type, "thinking") && block.thinking) {
            std::string& snippet = detail::scratch();
            if (thought_snippet(*block.thinking, snippet))
                thought = arena.copy(snippet);
            break;
        }
    }
    // A named call wins over thinking, and thinking over text. Thinking, text and a Bash call give
    // Running; thinking and text give Thinking; text alone gives Responding. A message with none
    // of these makes no activity.
    ActivityKind kind = ActivityKind::Responding;
    if (call && call->name)
        kind = tool_kind(*call->name);
    else if (first_block(message.content, "thinking"))
        kind = ActivityKind::Thinking;
    else if (!first_block(message.content, "text"))
        return std::nullopt;
    return batch.make_from([&] {
        return view::Activity {
            .usage = message.usage ? std::optional(token_usage(*message.usage)) : std::nullopt,
            .stamp = stamp,
            .tool = call ? detail::copy(call->name, arena) : std::nullopt,
            .model = detail::copy(message.model, arena),
            .message_id = detail::copy(message.id, arena),
            .thought = same(thought),
            .tool_use_id = same(call_id.id),
            .stop_reason = stop_reason_of(message.stop_reason),
            .kind = kind,
        };
    });
}

std::optional<view::Event> system_record(detail::LineRecords& line, Origin origin, view::Batch& batch)
{
    const std::optional<RawSystemRecord> record = line.system_record();
    if (!record)
        return std::nullopt;
    // The decoded subtype is tested again, because has_subtype in dispatch accepts the key
    // anywhere in the raw line.
    if (record->subtype == "api_error") {
        // Rate limits are tested first, so an error that has both those and a connection problem
        // counts as rate limited. An error with no details stays Other.
        ApiErrorClass error_class = ApiErrorClass::Other;
        if (record->error && record->error->rate_limits)
            error_class = ApiErrorClass::RateLimited;
        else if (record->error && (record->error->is_network_down || record->error->connection))
            error_class = ApiErrorClass::Connection;
        return batch.make(view::Marker { detail::stamp_of(record->envelope, origin, batch.arena()),
            MarkerKind::ApiError { error_class, record->retry_attempt, record->max_retries } });
    }
    if (record->subtype == "compact_boundary" && record->compact_metadata) {
        const RawCompactMetadata& metadata = *record->compact_metadata;
        return batch.make(view::Marker { detail::stamp_of(record->envelope, origin, batch.arena()),
            MarkerKind::Compacted { metadata.trigger == "auto", metadata.pre_tokens } });
    }
    return std::nullopt;
}

// The ToolDone marker of a successful tool result line.
std::optional<view::Event> tool_done(detail::LineRecords& line, Origin origin, view::Batch& batch)
{
    const std::optional<RawToolResultRecord> record = line.tool_result_record();
    if (!record)
        return std::nullopt;
    // One line gives at most one marker, for the first result that has an id and is no error. When
    // no block qualifies there is no event.
    for (const RawToolResultBlock& block : record->content) {
        if (block.tool_use_id && !block.is_error) {
            Arena& arena = batch.arena();
            return batch.make_from([&] {
                return view::Marker { detail::stamp_of(record->envelope, origin, arena),
                    view::ToolDone { arena.copy(*block.tool_use_id) } };
            });
        }
    }
    return std::nullopt;
}

// Handles a result line that has neither a patch nor a known error. The secondary parts run only
// when their bits are set; the ToolDone marker is the main event in any case.
std::optional<view::Event> tool_result(
    detail::LineRecords& line, Origin origin, view::Batch& batch, bool extras, uint32_t keys)
{
    if (extras && (keys & LAUNCHED_TASK))
        detail::task_start(line, origin, batch);
    if (extras && (keys & STEP_REPORT)) {
        if (std::optional<view::PlanRecord> report = detail::step_report(line, origin, batch.arena()))
            batch.add(*report);
    }
    return tool_done(line, origin, batch);
}

// Which branch of the general record a line takes, from the pre-screen.
struct GeneralFlags {
    // More than one flag may be set. general_record tests them in a fixed order: title, patch,
    // interruption, error, compact summary. What is left is tried as a prompt.
    bool patch = false;
    bool interrupted = false;
    bool compact_summary = false;
    bool custom_title = false;
    bool error = false;
};

std::optional<view::Event> custom_title_of(const RawRecord& record, view::Batch& batch)
{
    // The flag that leads here comes from the raw text alone, so the decoded type has to confirm
    // it.
    if (record.type != "custom-title" || !record.custom_title)
        return std::nullopt;
    const std::string_view title = trim_white_space(*record.custom_title);
    // A title of nothing but white space counts as none.
    if (title.empty())
        return std::nullopt;
    return batch.make(view::Title { batch.arena().copy(title) });
}

// The call whose failure the line reports: the first element of the content that is an error.
view::MaybeText failed_call(const RawRecord& record, Arena& arena)
{
    // Content that is a plain string has no elements to search. The Error activity is then still
    // made, but without the id of a call.
    const std::span<const Json>* blocks
        = record.message && record.message->content ? record.message->content->as_array() : nullptr;
    if (!blocks)
        return std::nullopt;
    for (const Json& block : *blocks) {
        const Json* is_error = block.find("is_error");
        const Json* id = block.find("tool_use_id");
        // An error without a string id is passed over, and the search goes on with the next
        // element.
        if (is_error && is_error->as_bool() == true && id && id->as_string())
            return arena.copy(*id->as_string());
    }
    return std::nullopt;
}

// The prompt text of a message content (a string, or the text blocks of a list joined by line feeds);
// none for tool results.
bool prompt_text(const Json& content, std::string& joined)
{
    // The caller passes the same string for line after line, so the text of the last one has to go
    // first.
    joined.clear();
    if (const std::string_view* text = content.as_string()) {
        joined.assign(*text);
        return true;
    }
    const std::span<const Json>* blocks = content.as_array();
    if (!blocks)
        return false;
    // Tells content without a text block from content whose text is empty: the first is no prompt
    // at all, the second is a prompt of length 0.
    bool any = false;
    for (const Json& block : *blocks) {
        const Json* type = block.find("type");
        const std::string_view* kind = type ? type->as_string() : nullptr;
        // One tool result anywhere rejects the whole content, even after text was joined, so the
        // string means nothing when false is returned.
        if (block.as_object() && kind && *kind == "tool_result")
            return false;
        const Json* part = block.find("text");
        const std::string_view* part_text = part ? part->as_string() : nullptr;
        if (!kind || *kind != "text" || !part_text)
            continue;
        // Asks whether a text block came before, not whether the string is empty: the blocks ""
        // and "b" give a line feed and then "b".
        if (any)
            joined += '\n';
        any = true;
        joined += *part_text;
    }
    return any;
}

std::optional<view::Event> prompt_of(
    const RawRecord& record, const view::Stamp& stamp, view::Batch& batch, bool extras)
{
    if (record.type != "user" || record.is_compact_summary || !record.message || !record.message->content)
        return std::nullopt;
    // Kept apart from the scratch string, because sanitize_prompt reads this one while it writes
    // the other.
    thread_local std::string prompt;
    if (!prompt_text(*record.message->content, prompt))
        return std::nullopt;
    // Tested before the meta and sidechain checks below, so a finished task is also reported from
    // lines that could never be prompts. A notification that cannot be parsed goes on as ordinary
    // text.
    if (const std::optional<std::string_view> notification = notification_text(prompt)) {
        if (std::optional<view::TaskFinish> finish
            = detail::parse_notification(*notification, stamp, batch.arena())) {
            // Without secondary events the finish is dropped, but the line is still not taken for
            // a prompt.
            if (extras)
                batch.add(*finish);
            return std::nullopt;
        }
    }
    if (record.is_meta || stamp.sidechain)
        return std::nullopt;
    std::string& text = detail::scratch();
    if (!sanitize_prompt(prompt, text))
        return std::nullopt;
    return batch.make(view::Prompt { stamp, batch.arena().copy(text) });
}

// Decodes the line as a whole record and returns the first event that its flags and fields allow.
std::optional<view::Event> general_record(
    detail::LineRecords& line, Origin origin, view::Batch& batch, bool extras, GeneralFlags flags)
{
    const std::optional<RawRecord> decoded = line.record();
    if (!decoded)
        return std::nullopt;
    const RawRecord& record = *decoded;
    // A title carries no stamp, so it is settled before one is built.
    if (flags.custom_title)
        return custom_title_of(record, batch);
    Arena& arena = batch.arena();
    const view::Stamp stamp = detail::stamp_of(record.envelope, origin, arena);
    // A patch line ends here either way: if its result is absent or does not decode, none of the
    // later forms is tried.
    if (flags.patch) {
        if (!record.tool_use_result)
            return std::nullopt;
        Result<RawPatchResult> patch = decode_patch_result(*record.tool_use_result, line.arena());
        if (!patch)
            return std::nullopt;
        return view::Event { detail::file_edit(*patch, stamp, arena) };
    }
    // A meta line that only quotes the interruption text goes on to the tests below.
    if (flags.interrupted && !record.is_meta)
        return batch.make(view::Marker { stamp, MarkerKind::Interrupted {} });
    if (flags.error) {
        return batch.make(view::Activity {
            .stamp = stamp, .tool_use_id = failed_call(record, arena), .kind = ActivityKind::Error });
    }
    // The raw text can hold the key at any depth, so the flag counts only when the decoded record
    // agrees. Otherwise the line may still be a prompt.
    if (flags.compact_summary && record.is_compact_summary)
        return batch.make(view::Activity { .stamp = stamp, .kind = ActivityKind::Compacting });
    return prompt_of(record, stamp, batch, extras);
}

// What a line is by the raw text of its known keys, before any of it is decoded.
std::optional<view::Event> dispatch(
    detail::LineRecords& records, Origin origin, view::Batch& batch, bool extras)
{
    const std::string_view line = records.text();
    const LineScreen screen = screen_line(line);
    if (screen.api_request)
        return std::nullopt;
    // A set of bits, not a single type, as the raw text may match several. The order of the tests
    // below therefore decides, and assistant comes first.
    const uint32_t types = screen.types;
    if (types & ASSISTANT)
        return assistant_record(records, origin, batch, extras);
    // A system line with neither subtype is not dropped here but falls through to the later tests.
    if ((types & SYSTEM) && (has_subtype(line, "api_error") || has_subtype(line, "compact_boundary")))
        return system_record(records, origin, batch);
    // These lines end here even when no secondary events are wanted, since they have no main
    // event.
    if ((types & (QUEUE_OPERATION | QUEUED_COMMAND)) && TASK_NOTIFICATION.in(line)) {
        if (extras)
            detail::queued_record(records, origin, batch);
        return std::nullopt;
    }
    const bool user = types & USER;
    const bool patch = screen.patch;
    uint32_t keys = 0;
    if (user) {
        // Also set for a line with a patch, which needs it below to get its ToolDone marker.
        keys = screen.answers_call ? uint32_t(ANSWERS_CALL) : 0;
        // A line that writes the error key in neither compact form has white space around its colon, and its
        // value is read past that space. Without its secondary events a line is asked whether any of its
        // error keys is true; a line with a patch is read for its value alone.
        if (!patch && extras) {
            keys |= screen.compact_error || screen.error_value ? uint32_t(HAS_ERROR) : 0;
            keys |= screen.launched_task ? uint32_t(LAUNCHED_TASK) : 0;
            keys |= screen.step_report ? uint32_t(STEP_REPORT) : 0;
        } else if (!patch
            && (screen.compact_error || screen.error_value
                || (screen.compact_no_error && IS_ERROR.has_value(line, TRUE_VALUE)))) {
            keys |= HAS_ERROR;
        }
    }
    // A patch's line is decoded whole below, whatever else is read from it first.
    if (patch)
        records.read_from_document();
    const bool answers_call = keys & ANSWERS_CALL;
    const bool error = keys & HAS_ERROR;
    // A plain successful result leaves here, without the decoding of the whole record that
    // general_record does.
    if (!patch && user && !error && answers_call)
        return tool_result(records, origin, batch, extras, keys);
    if (extras) {
        if ((types & ATTACHMENT) && PLAN_FILE_PATH.in(line)) {
            // If the attachment gives no plan record, the line goes on to the tests below instead
            // of being dropped.
            if (std::optional<view::PlanRecord> record
                = detail::plan_attachment(records, origin, batch.arena())) {
                batch.add(*record);
                return std::nullopt;
            }
        } else if (!user && (types & PR_LINK)) {
            if (std::optional<view::PlanRecord> record = detail::pr_link(records, origin, batch.arena())) {
                batch.add(*record);
                return std::nullopt;
            }
        }
        // An edit gives two events: this marker goes into the batch now, and the edit is returned
        // as the main event. parse_events then puts the edit before the marker.
        if (patch && user && answers_call) {
            if (std::optional<view::Event> done = tool_done(records, origin, batch))
                batch.push(*done);
        }
    }
    // The other flags stay unset, as a patch decides the outcome alone.
    if (patch)
        return general_record(records, origin, batch, extras, { .patch = true });
    if (!user) {
        if (!(types & CUSTOM_TITLE))
            return std::nullopt;
        return general_record(records, origin, batch, extras, { .custom_title = true });
    }
    const bool compact_summary = COMPACT_SUMMARY.has_value(line, TRUE_VALUE);
    // A user line that answers no call can be a prompt, an interruption, a summary or an error;
    // general_record tells which.
    if (!answers_call) {
        return general_record(records, origin, batch, extras,
            { .interrupted = INTERRUPTED.in(line), .compact_summary = compact_summary, .error = error });
    }
    const bool custom_title = types & CUSTOM_TITLE;
    if (!error && !compact_summary && !custom_title)
        return std::nullopt;
    return general_record(records, origin, batch, extras,
        { .compact_summary = compact_summary, .custom_title = custom_title, .error = error });
}

// The events of a line into `batch`; the main event is returned, not yet in the batch. `validated`, when
// given, gets whether a parse took the whole line.
std::optional<view::Event> parse_into(std::string_view line, Origin origin, view::Batch& batch, bool extras,
    ParseOptions options, bool* validated = nullptr)
{
    // Clearing ends the life of what was decoded from the line before, so no record may be kept
    // from one call to the next.
    Arena& arena = detail::line_arena();
    arena.clear();
    detail::LineRecords records(line, options, arena);
    std::optional<view::Event> main = dispatch(records, origin, batch, extras);
    // Asked only after dispatch, because it is the handlers that parse the line.
    if (validated)
        *validated = records.validated();
    return main;
}

// The batch that the owned forms of the functions below read a line into, on each thread.
view::Batch& owned_batch()
{
    // Each call empties the batch, so events from an earlier call on the same thread are gone.
    // Callers turn them into owned events before they return.
    thread_local view::Batch batch;
    batch.clear();
    return batch;
}

} // namespace

// The permission to read past the end of the text goes to the fast reader alone. The choice of
// decoder is kept for read().
detail::LineRecords::LineRecords(std::string_view text, ParseOptions options, Arena& arena)
    : m_text(text)
    , m_fast(text, options.readable_past_end)
    , m_decoder(options.decoder)
    , m_arena(arena)
{
}

// Takes a method of the fast reader and a function that decodes the same record in full. The full
// decoder runs when the fast one is switched off or returns nothing, so a miss of the fast reader
// is never the final answer; only a failure of the full decoder gives none.
template <typename Record, typename Fast, typename Complete>
std::optional<Record> detail::LineRecords::read(Fast fast, Complete complete)
{
    std::optional<Record> record = m_decoder == Decoder::Fast ? (m_fast.*fast)(m_arena) : std::nullopt;
    if (!record) {
        Result<Record> decoded = complete(m_text, m_arena);
        if (decoded)
            record = *decoded;
    }
    return record;
}

// This method and those below pair the two decoders of one kind of record. read() stores no
// record, so a caller keeps what it gets instead of asking twice.
std::optional<RawRecord> detail::LineRecords::record()
{
    return read<RawRecord>(&direct::Line::record, decode_record);
}

std::optional<RawAssistantRecord> detail::LineRecords::assistant_record()
{
    return read<RawAssistantRecord>(&direct::Line::assistant_record, decode_assistant_record);
}

std::optional<RawToolResultRecord> detail::LineRecords::tool_result_record()
{
    return read<RawToolResultRecord>(&direct::Line::tool_result_record, decode_tool_result_record);
}

std::optional<RawSystemRecord> detail::LineRecords::system_record()
{
    return read<RawSystemRecord>(&direct::Line::system_record, decode_system_record);
}

std::optional<RawLaunchRecord> detail::LineRecords::launch_record()
{
    return read<RawLaunchRecord>(&direct::Line::launch_record, decode_launch_record);
}

std::optional<RawQueuedRecord> detail::LineRecords::queued_record()
{
    return read<RawQueuedRecord>(&direct::Line::queued_record, decode_queued_record);
}

std::optional<RawResultRecord> detail::LineRecords::result_record()
{
    return read<RawResultRecord>(&direct::Line::result_record, decode_result_record);
}

std::optional<RawAttachmentRecord> detail::LineRecords::attachment_record()
{
    return read<RawAttachmentRecord>(&direct::Line::attachment_record, decode_attachment_record);
}

std::optional<RawPrLink> detail::LineRecords::pr_link()
{
    return read<RawPrLink>(&direct::Line::pr_link, decode_pr_link);
}

// Absent text stays absent, while empty text stays present.
view::MaybeText detail::copy(const MaybeText& text, Arena& arena)
{
    if (!text)
        return std::nullopt;
    return arena.copy(*text);
}

view::Stamp detail::stamp_of(const Envelope& envelope, Origin origin, Arena& arena)
{
    // Each text set in place: a stamp assigned from temporaries was read back wider than they were written.
    view::Stamp stamp;
    stamp.time_ms = envelope.time_ms;
    if (envelope.cwd)
        stamp.cwd.emplace(arena.copy(*envelope.cwd));
    // An empty branch name counts as no branch; an empty directory is kept as it is.
    if (envelope.git_branch && !envelope.git_branch->empty())
        stamp.git_branch.emplace(arena.copy(*envelope.git_branch));
    // Either sign is enough: lines from a subagent's transcript are marked even when they do not
    // say so themselves. prompt_of relies on this to leave them out.
    stamp.sidechain = origin == Origin::Subagent || envelope.is_sidechain;
    return stamp;
}

// For records that have a timestamp as text and no envelope. Directory and branch stay unset, and
// so does the time when there is no timestamp.
view::Stamp detail::line_stamp(const MaybeText& timestamp, Origin origin, bool is_sidechain)
{
    return view::Stamp {
        .time_ms = timestamp ? parse_timestamp_ms(*timestamp) : std::nullopt,
        .sidechain = origin == Origin::Subagent || is_sidechain,
    };
}

Arena& detail::line_arena()
{
    // One arena per thread lets threads parse side by side. It is cleared when a line begins, not
    // when it ends.
    thread_local Arena arena;
    return arena;
}

std::string& detail::scratch()
{
    // All callers on a thread share this one string. Its content has to be copied out before the
    // next use, including a use inside a function called in between.
    thread_local std::string text;
    return text;
}

std::string_view label(ActivityKind kind)
{
    // The order has to follow the values of ActivityKind, which index the table unchecked. A new
    // kind needs its label at the same position and a larger size.
    static constexpr std::array<std::string_view, 11> LABELS = { "THINKING", "RESPONDING", "PLANNING",
        "READING", "RESEARCHING", "EDITING", "RUNNING", "DELEGATING", "USING TOOLS", "ERROR", "COMPACTING" };
    return LABELS[size_t(kind)];
}

namespace {

struct ToolName {
    std::string_view name;
    ActivityKind kind;
};

// These names are matched whole. Names known only by a part, such as an ending, are handled in
// tool_kind.
constexpr std::array<ToolName, 20> TOOL_NAMES = { {
    { "TodoWrite", ActivityKind::Planning },
    { "ExitPlanMode", ActivityKind::Planning },
    { "EnterPlanMode", ActivityKind::Planning },
    { "AskUserQuestion", ActivityKind::Planning },
    { "Read", ActivityKind::Reading },
    { "Grep", ActivityKind::Reading },
    { "Glob", ActivityKind::Reading },
    { "LS", ActivityKind::Reading },
    { "NotebookRead", ActivityKind::Reading },
    { "WebFetch", ActivityKind::Researching },
    { "WebSearch", ActivityKind::Researching },
    { "Edit", ActivityKind::Editing },
    { "Write", ActivityKind::Editing },
    { "MultiEdit", ActivityKind::Editing },
    { "NotebookEdit", ActivityKind::Editing },
    { "Bash", ActivityKind::Running },
    { "BashOutput", ActivityKind::Running },
    { "KillShell", ActivityKind::Running },
    { "PowerShell", ActivityKind::Running },
    { "Monitor", ActivityKind::Running },
} };

// The length of "AskUserQuestion". Raise it when a longer name is added to the table.
constexpr size_t LONGEST_TOOL_NAME = 15;

// The names above by their length, so that a call's name is compared only with names as long as it.
struct ToolsByLength {
    std::array<ToolName, TOOL_NAMES.size()> names {};
    // The names of length n lie from start[n] up to, but not including, start[n + 1]. Lengths 0 to
    // 15 need 16 entries, and the end of the last range needs one more.
    std::array<uint8_t, LONGEST_TOOL_NAME + 2> start {};
};

// Goes through the names once per length and appends those that fit. "LS" takes slot 0 and the
// five names of four letters take slots 1 to 5, so start[4] is 1 and start[5] is 6. A length
// without names gets an empty range.
constexpr ToolsByLength TOOLS_BY_LENGTH = [] {
    ToolsByLength table;
    size_t at = 0;
    for (size_t length = 0; length <= LONGEST_TOOL_NAME; ++length) {
        table.start[length] = uint8_t(at);
        for (const ToolName& tool : TOOL_NAMES) {
            if (tool.name.size() == length)
                table.names[at++] = tool;
        }
    }
    table.start[LONGEST_TOOL_NAME + 1] = uint8_t(at);
    return table;
}();
// Fails to compile when a name is longer than LONGEST_TOOL_NAME, since the loop would never reach
// it.
static_assert(TOOLS_BY_LENGTH.start[LONGEST_TOOL_NAME + 1] == TOOL_NAMES.size(), "every name is listed");

} // namespace

ActivityKind tool_kind(std::string_view name)
{
    // The check keeps both reads of start within the table. A name of 7 letters looks only at slot
    // 7, which holds "Monitor".
    if (name.size() <= LONGEST_TOOL_NAME) {
        for (size_t at = TOOLS_BY_LENGTH.start[name.size()]; at < TOOLS_BY_LENGTH.start[name.size() + 1];
             ++at) {
            const ToolName& tool = TOOLS_BY_LENGTH.names[at];
            if (direct::same_key(name, tool.name))
                return tool.kind;
        }
    }
    if (name == "Task" || name == "Agent" || name == "SendMessage")
        return ActivityKind::Delegating;
    // Only the ending counts, so the tool matches whatever prefix stands before it. This test
    // comes before the next one and wins when both would match.
    if (name.ends_with("__update_plan"))
        return ActivityKind::Planning;
    if (name.find("start_session") != std::string_view::npos)
        return ActivityKind::Delegating;
    return ActivityKind::UsingTools;
}

// The copy, move and destructor are defined here and not in the header, so code that uses events
// does not generate them again.
SessionEvent::SessionEvent(const SessionEvent&) = default;
SessionEvent::SessionEvent(SessionEvent&&) noexcept = default;
// The other event is copied in full before this one changes, so a copy that throws leaves the old
// value in place, and assigning an event to itself works.
SessionEvent& SessionEvent::operator=(const SessionEvent& other)
{
    // A copy and a move: the variant's own copy assignment would compile a third set of members.
    return *this = SessionEvent(other);
}
SessionEvent& SessionEvent::operator=(SessionEvent&&) noexcept = default;
SessionEvent::~SessionEvent() = default;

// A vector of them must move its elements, never copy them.
static_assert(std::is_nothrow_move_constructible_v<SessionEvent>);

// The pointer leads into the event or into what it holds, so it must not outlive the event. A
// title has no stamp and gives null.
const Stamp* SessionEvent::stamp() const
{
    struct StampOf {
        const Stamp* operator()(const Prompt& event) const { return &event.stamp; }
        // The edit is reached through a pointer that is not checked, as are the command, the
        // start, the finish and the plan record below; an event must not be built without them.
        const Stamp* operator()(const Edit& event) const { return &event.edit->stamp; }
        const Stamp* operator()(const Title&) const { return nullptr; }
        const Stamp* operator()(const Activity& event) const { return &event.stamp; }
        const Stamp* operator()(const Marker& event) const { return &event.stamp; }
        const Stamp* operator()(const Shell& event) const { return &event.command->stamp; }
        const Stamp* operator()(const Task& event) const
        {
            // A change that is not Started is taken to be Finished without a check, so a third
            // kind of change would need its own branch here.
            if (const auto* started = event.change.get<TaskChange::Started>())
                return &started->start->stamp;
            return &event.change.get<TaskChange::Finished>()->finish->stamp;
        }
        const Stamp* operator()(const Plan& event) const { return &event.record->stamp; }
    };
    // StampOf has no catch-all overload, so a new alternative of the variant needs one of its own
    // before this compiles.
    return std::visit(StampOf {}, value);
}

std::optional<int64_t> SessionEvent::time_ms() const
{
    // No time can mean two things: the event has no stamp, or its stamp has no time.
    const Stamp* own = stamp();
    return own ? own->time_ms : std::nullopt;
}

// Adds the events of a line after those already in the batch, which is not cleared. With 5 events
// there, a main event goes to index 5 and two secondary ones end up at 6 and 7. The result tells
// whether a parse took the whole line, not whether it gave events.
bool parse_events(std::string_view line, Origin origin, view::Batch& batch, ParseOptions options)
{
    // Secondary events go straight into the batch; the main one, made last, goes before them.
    const size_t first = batch.size();
    bool validated = false;
    if (const std::optional<view::Event> main = parse_into(line, origin, batch, true, options, &validated))
        batch.insert(first, *main);
    return validated;
}

void parse_events(std::string_view line, Origin origin, std::vector<SessionEvent>& out)
{
    view::Batch& batch = owned_batch();
    parse_events(line, origin, batch);
    // The views have to become owned events here, as the next call on this thread clears the batch
    // behind them.
    own(batch.events(), out);
}

// The pointer is also the switch: when it is null, secondary events are not built. The main event
// is only returned and never put among the extras.
std::optional<SessionEvent> parse_record(
    std::string_view line, Origin origin, std::vector<SessionEvent>* extras)
{
    view::Batch& batch = owned_batch();
    const std::optional<view::Event> main = parse_into(line, origin, batch, extras != nullptr, {});
    if (extras)
        own(batch.events(), *extras);
    if (!main)
        return std::nullopt;
    return own(*main);
}

// Asks for the ToolDone marker alone and skips the screening. It therefore also answers for a line
// with a patch, where parse_record returns the edit as the main event.
std::optional<SessionEvent> parse_tool_done(std::string_view line, Origin origin)
{
    view::Batch& batch = owned_batch();
    Arena& arena = detail::line_arena();
    // Done by hand here, since this function does not go through parse_into.
    arena.clear();
    detail::LineRecords records(line, {}, arena);
    const std::optional<view::Event> done = tool_done(records, origin, batch);
    if (!done)
        return std::nullopt;
    return own(*done);
}

} // namespace live_diff::transcript
