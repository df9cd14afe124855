#include "agents/live_diff/transcript.hpp"

#include "agents/live_diff/transcript_detail.hpp"
#include "agents/live_diff/transcript_direct.hpp"
#include "agents/live_diff/transcript_records.hpp"
#include "agents/live_diff/transcript_scan.hpp"
#include "agents/live_diff/transcript_text.hpp"

#include <array>

namespace live_diff::transcript {

namespace {

// The record kinds that the `"type"` keys of a line name, found in one pass: the same answers as
// contains-tests of `"type":"user"` and each of its siblings, which would take one pass each.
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

struct TypeName {
    std::string_view value; // with its quotes
    TypeFlag flag;
};

constexpr std::array<TypeName, 8> TYPE_NAMES = { {
    { R"("assistant")", ASSISTANT },
    { R"("system")", SYSTEM },
    { R"("queue-operation")", QUEUE_OPERATION },
    { R"("queued_command")", QUEUED_COMMAND },
    { R"("user")", USER },
    { R"("attachment")", ATTACHMENT },
    { R"("pr-link")", PR_LINK },
    { R"("custom-title")", CUSTOM_TITLE },
} };

// What a user line without a patch is asked when its secondary events are wanted, in one pass: whether it
// answers a call, reports a failure, launched a task or reports a plan step. The order gives the bits below.
// A patch is looked for alone first: an edit's line is long and that search ends where the patch starts.
// A line that writes the error key in neither compact form has white space around its colon, and its value is
// read past that space.
const NeedleSet RESULT_KEYS { R"("tool_use_id")", R"("is_error":true)", R"("backgroundTaskId")",
    R"("async_launched")", "Plan updated: step ", "Plan shown (", R"("is_error")", R"("is_error":false)" };
enum ResultKey : uint32_t {
    ANSWERS_CALL = 1 << 0,
    HAS_ERROR = 1 << 1,
    LAUNCHED_TASK = 1 << 2 | 1 << 3,
    STEP_REPORT = 1 << 4 | 1 << 5,
    ERROR_KEY = 1 << 6,
    NO_ERROR = 1 << 7,
};

const KeyNeedle TYPE_KEY(R"("type")");
const KeyNeedle SUBTYPE_KEY(R"("subtype")");
const Needle TASK_NOTIFICATION("<task-notification>");
const Needle STRUCTURED_PATCH(R"("structuredPatch")");
const Needle TOOL_USE_ID(R"("tool_use_id")");
const KeyNeedle IS_ERROR(R"("is_error")");
const Needle PLAN_FILE_PATH(R"("planFilePath")");
const Needle INTERRUPTED("[Request interrupted by user");
const KeyNeedle COMPACT_SUMMARY(R"("isCompactSummary")");

constexpr size_t API_REQUEST_WINDOW = 64;
constexpr std::string_view API_REQUEST = R"("api-request)";
constexpr std::string_view TRUE_VALUE = "true";

uint32_t record_types(std::string_view line)
{
    uint32_t types = 0;
    // An assistant record is one whatever else the line names, so the search ends there.
    for (size_t at = TYPE_KEY.find_value(line); at != KeyNeedle::npos && !(types & ASSISTANT);
         at = TYPE_KEY.find_value(line, at)) {
        const std::string_view value = line.substr(at);
        for (const TypeName& name : TYPE_NAMES) {
            if (value.starts_with(name.value)) {
                types |= name.flag;
                break;
            }
        }
    }
    return types;
}

bool has_subtype(std::string_view line, std::string_view subtype)
{
    for (size_t at = SUBTYPE_KEY.find_value(line); at != KeyNeedle::npos;
         at = SUBTYPE_KEY.find_value(line, at)) {
        const std::string_view value = line.substr(at);
        if (value.starts_with('"') && value.substr(1).starts_with(subtype)
            && value.substr(1 + subtype.size()).starts_with('"'))
            return true;
    }
    return false;
}

// Request records of the API are set aside by their head alone, however long they are.
bool is_api_request(std::string_view line)
{
    const std::string_view lead = trim_start_white_space(line);
    size_t length = std::min(lead.size(), API_REQUEST_WINDOW);
    while (length < lead.size() && length > 0 && (uint8_t(lead[length]) & 0xC0) == 0x80)
        --length;
    // White space around the colon does not count against the window: the compact form is measured.
    const std::string_view head = lead.substr(0, length + API_REQUEST_WINDOW);
    for (size_t at = TYPE_KEY.find_value(head); at != KeyNeedle::npos; at = TYPE_KEY.find_value(head, at)) {
        size_t spaces = 0;
        for (size_t back = at; back > 0 && head[back - 1] != '"'; --back)
            spaces += head[back - 1] != ':';
        if (at - spaces + API_REQUEST.size() > length)
            return false;
        if (head.substr(at).starts_with(API_REQUEST))
            return true;
    }
    return false;
}

std::optional<StopReason> stop_reason_of(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    constexpr std::array<std::pair<std::string_view, StopReason>, 6> NAMES = { {
        { "end_turn", StopReason::EndTurn },
        { "tool_use", StopReason::ToolUse },
        { "max_tokens", StopReason::MaxTokens },
        { "stop_sequence", StopReason::StopSequence },
        { "pause_turn", StopReason::PauseTurn },
        { "refusal", StopReason::Refusal },
    } };
    for (const auto& [name, reason] : NAMES) {
        if (*text == name)
            return reason;
    }
    return StopReason::Other;
}

TokenUsage token_usage(const RawUsage& usage)
{
    return TokenUsage {
        .input_total = usage.input_tokens + usage.cache_creation_input_tokens + usage.cache_read_input_tokens,
        .output = usage.output_tokens,
        .thinking = usage.output_tokens_details ? usage.output_tokens_details->thinking_tokens : 0,
        .input = usage.input_tokens,
        .cache_creation = usage.cache_creation_input_tokens,
        .cache_read = usage.cache_read_input_tokens,
    };
}

std::optional<SharedText> shared(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return shared_text(*text);
}

const RawBlock* first_block(std::span<const RawBlock> blocks, std::string_view type)
{
    for (const RawBlock& block : blocks) {
        if (block.type == type)
            return &block;
    }
    return nullptr;
}

// A block's id as a shared text, made once for the block whose events share it.
struct CallId {
    const RawBlock* block = nullptr;
    std::optional<SharedText> id;

    std::optional<SharedText> of(const RawBlock& other) const
    {
        return &other == block ? id : shared(other.id);
    }
};

// The name of a shell tool, one of "Bash", "PowerShell" and "Monitor", as one text per thread for all the
// commands it reads.
const SharedText& shell_tool(std::string_view name)
{
    thread_local const std::array<SharedText, 3> NAMES { shared_text("Bash"), shared_text("PowerShell"),
        shared_text("Monitor") };
    return name == "Bash" ? NAMES[0] : name == "PowerShell" ? NAMES[1] : NAMES[2];
}

void append_shell_commands(std::span<const RawBlock> blocks, const Stamp& stamp,
    std::vector<SessionEvent>& events, const CallId& ids)
{
    for (const RawBlock& block : blocks) {
        if (block.type != "tool_use" || !block.name || !block.id || !block.input.command)
            continue;
        const std::string& name = *block.name;
        if (name != "Bash" && name != "PowerShell" && name != "Monitor")
            continue;
        std::optional<SharedText> description;
        if (block.input.description) {
            std::string text = task_text(block.input.description->text);
            if (!text.empty())
                description = shared_text(std::move(text));
        }
        events.push_back(SessionEvent::Shell { Shared<ShellCommand>::make(ShellCommand {
            .stamp = stamp,
            .id = *ids.of(block),
            .tool = shell_tool(name),
            .command = shared_text(command_text(block.input.command->text)),
            .description = std::move(description),
            .command_hash = block.input.command->hash,
            .background = block.input.run_in_background,
        }) });
    }
}

void append_plan_events(std::span<const RawBlock> blocks, const Stamp& stamp,
    std::vector<SessionEvent>& events, const CallId& ids)
{
    for (const RawBlock& block : blocks) {
        if (block.type != "tool_use" || !block.name)
            continue;
        const std::optional<SharedText> id = ids.of(block);
        for (plan_records::PlanRecordKind& kind :
            plan_records::tool_records(*block.name, id, block.input.plan_fields()))
            events.push_back(SessionEvent::Plan { Shared<plan_records::PlanRecord>::make(
                plan_records::PlanRecord { .stamp = stamp, .kind = std::move(kind), .position = 0 }) });
    }
}

std::optional<SessionEvent> assistant_record(
    std::string_view line, Origin origin, std::vector<SessionEvent>* extras)
{
    std::optional<RawAssistantRecord> record = direct::assistant_record(line);
    if (!record) {
        Result<RawAssistantRecord> decoded = decode_assistant_record(line);
        if (!decoded)
            return std::nullopt;
        record = std::move(*decoded);
    }
    RawAssistantMessage& message = record->message;
    Stamp stamp = detail::stamp_of(record->envelope, origin);
    RawBlock* call = nullptr;
    for (RawBlock& block : message.content) {
        if (block.type == "tool_use") {
            call = &block;
            break;
        }
    }
    // The events of one call share the text of its id, which the record gives up (only its presence is read
    // again).
    CallId call_id { call, std::nullopt };
    if (call && call->id)
        call_id.id = shared_text(std::move(*call->id));
    if (extras) {
        append_shell_commands(message.content, stamp, *extras, call_id);
        append_plan_events(message.content, stamp, *extras, call_id);
    }
    const std::optional<std::string> tool = call ? call->name : std::nullopt;
    std::optional<SharedText> thought;
    for (const RawBlock& block : message.content) {
        if (block.type == "thinking" && block.thinking) {
            thought = thought_snippet(*block.thinking);
            break;
        }
    }
    ActivityKind kind = ActivityKind::Responding;
    if (tool)
        kind = tool_kind(*tool);
    else if (first_block(message.content, "thinking"))
        kind = ActivityKind::Thinking;
    else if (!first_block(message.content, "text"))
        return std::nullopt;
    return SessionEvent::Activity {
        .usage = message.usage ? std::optional(token_usage(*message.usage)) : std::nullopt,
        .stamp = std::move(stamp),
        .tool = tool,
        .model = std::move(message.model),
        .message_id = std::move(message.id),
        .detail = { .thought = std::move(thought),
            .tool_use_id = call_id.id,
            .stop_reason = stop_reason_of(message.stop_reason) },
        .kind = kind,
    };
}

std::optional<SessionEvent> system_record(std::string_view line, Origin origin)
{
    Result<RawSystemRecord> record = decode_system_record(line);
    if (!record)
        return std::nullopt;
    if (record->subtype == "api_error") {
        ApiErrorClass error_class = ApiErrorClass::Other;
        if (record->error && record->error->rate_limits)
            error_class = ApiErrorClass::RateLimited;
        else if (record->error && (record->error->is_network_down || record->error->connection))
            error_class = ApiErrorClass::Connection;
        return SessionEvent::Marker { detail::stamp_of(record->envelope, origin),
            { MarkerKind::ApiError { error_class, record->retry_attempt, record->max_retries } } };
    }
    if (record->subtype == "compact_boundary" && record->compact_metadata) {
        const RawCompactMetadata& metadata = *record->compact_metadata;
        return SessionEvent::Marker { detail::stamp_of(record->envelope, origin),
            { MarkerKind::Compacted { metadata.trigger == "auto", metadata.pre_tokens } } };
    }
    return std::nullopt;
}

std::optional<SessionEvent> tool_result(
    std::string_view line, Origin origin, std::vector<SessionEvent>* extras, uint32_t keys)
{
    if (extras && (keys & LAUNCHED_TASK)) {
        if (std::optional<SessionEvent> started = detail::task_start(line, origin))
            extras->push_back(std::move(*started));
    }
    if (extras && (keys & STEP_REPORT)) {
        if (std::optional<plan_records::PlanRecord> report = plan_records::step_report(line, origin))
            extras->push_back(
                SessionEvent::Plan { Shared<plan_records::PlanRecord>::make(std::move(*report)) });
    }
    return parse_tool_done(line, origin);
}

// Which branch of the general record a line takes, from the pre-screen.
struct GeneralFlags {
    bool patch = false;
    bool interrupted = false;
    bool compact_summary = false;
    bool custom_title = false;
    bool error = false;
};

std::optional<SessionEvent> custom_title_of(const RawRecord& record)
{
    if (record.type != "custom-title" || !record.custom_title)
        return std::nullopt;
    const std::string_view title = trim_white_space(*record.custom_title);
    if (title.empty())
        return std::nullopt;
    return SessionEvent::Title { std::string(title) };
}

// The call whose failure the line reports: the first element of the content that is an error.
std::optional<SharedText> failed_call(const RawRecord& record)
{
    const platform::json::Array* blocks
        = record.message && record.message->content ? record.message->content->as_array() : nullptr;
    if (!blocks)
        return std::nullopt;
    for (const platform::json::Value& block : *blocks) {
        const platform::json::Value* is_error = block.find("is_error");
        const platform::json::Value* id = block.find("tool_use_id");
        if (is_error && is_error->as_bool() == true && id && id->as_string())
            return shared_text(*id->as_string());
    }
    return std::nullopt;
}

std::optional<SessionEvent> prompt_of(const RawRecord& record, Stamp stamp, std::vector<SessionEvent>* extras)
{
    if (record.type != "user" || record.is_compact_summary || !record.message || !record.message->content)
        return std::nullopt;
    const std::optional<std::string> prompt = prompt_text(*record.message->content);
    if (!prompt)
        return std::nullopt;
    if (const std::optional<std::string_view> notification = notification_text(*prompt)) {
        if (std::optional<TaskFinish> finish = parse_notification(*notification, stamp)) {
            if (extras)
                extras->push_back(SessionEvent::Task {
                    { TaskChange::Finished { Shared<TaskFinish>::make(std::move(*finish)) } } });
            return std::nullopt;
        }
    }
    if (record.is_meta || stamp.sidechain)
        return std::nullopt;
    std::optional<std::string> text = sanitize_prompt(*prompt);
    if (!text)
        return std::nullopt;
    return SessionEvent::Prompt { std::move(stamp), std::move(*text) };
}

std::optional<SessionEvent> general_record(
    std::string_view line, Origin origin, std::vector<SessionEvent>* extras, GeneralFlags flags)
{
    std::optional<RawRecord> direct_record = direct::record(line);
    if (!direct_record) {
        Result<RawRecord> decoded = decode_record(line);
        if (!decoded)
            return std::nullopt;
        direct_record = std::move(*decoded);
    }
    RawRecord& record = *direct_record;
    if (flags.custom_title)
        return custom_title_of(record);
    Stamp stamp = detail::stamp_of(record.envelope, origin);
    if (flags.patch) {
        if (!record.tool_use_result)
            return std::nullopt;
        Result<RawPatchResult> patch = decode_patch_result(std::move(*record.tool_use_result));
        if (!patch)
            return std::nullopt;
        return SessionEvent::Edit { file_edit(*patch, stamp) };
    }
    if (flags.interrupted && !record.is_meta)
        return SessionEvent::Marker { std::move(stamp), { MarkerKind::Interrupted {} } };
    if (flags.error) {
        SessionEvent::Activity activity { .stamp = std::move(stamp), .kind = ActivityKind::Error };
        activity.detail.tool_use_id = failed_call(record);
        return activity;
    }
    if (flags.compact_summary && record.is_compact_summary)
        return SessionEvent::Activity { .stamp = std::move(stamp), .kind = ActivityKind::Compacting };
    return prompt_of(record, std::move(stamp), extras);
}

void append_plan(std::vector<SessionEvent>& extras, plan_records::PlanRecord record)
{
    extras.push_back(SessionEvent::Plan { Shared<plan_records::PlanRecord>::make(std::move(record)) });
}

// What a line is by the raw text of its known keys, before any of it is decoded.
std::optional<SessionEvent> dispatch(std::string_view line, Origin origin, std::vector<SessionEvent>* extras)
{
    if (is_api_request(line))
        return std::nullopt;
    const uint32_t types = record_types(line);
    if (types & ASSISTANT)
        return assistant_record(line, origin, extras);
    if ((types & SYSTEM) && (has_subtype(line, "api_error") || has_subtype(line, "compact_boundary")))
        return system_record(line, origin);
    if ((types & (QUEUE_OPERATION | QUEUED_COMMAND)) && TASK_NOTIFICATION.in(line)) {
        if (extras)
            detail::queued_record(line, origin, *extras);
        return std::nullopt;
    }
    const bool user = types & USER;
    // Only user lines ask whether they answer a tool call.
    const bool patch = STRUCTURED_PATCH.in(line);
    uint32_t keys = 0;
    if (user && !patch && extras) {
        keys = RESULT_KEYS.find_all(line);
        if ((keys & (ERROR_KEY | HAS_ERROR | NO_ERROR)) == ERROR_KEY && IS_ERROR.has_value(line, TRUE_VALUE))
            keys |= HAS_ERROR;
    } else if (user) {
        keys = TOOL_USE_ID.in(line) ? uint32_t(ANSWERS_CALL) : 0;
        if (!patch && IS_ERROR.has_value(line, TRUE_VALUE))
            keys |= HAS_ERROR;
    }
    const bool answers_call = keys & ANSWERS_CALL;
    const bool error = keys & HAS_ERROR;
    if (!patch && user && !error && answers_call)
        return tool_result(line, origin, extras, keys);
    if (extras) {
        if ((types & ATTACHMENT) && PLAN_FILE_PATH.in(line)) {
            if (std::optional<plan_records::PlanRecord> record
                = plan_records::plan_attachment(line, origin)) {
                append_plan(*extras, std::move(*record));
                return std::nullopt;
            }
        } else if (!user && (types & PR_LINK)) {
            if (std::optional<plan_records::PlanRecord> record = plan_records::pr_link(line, origin)) {
                append_plan(*extras, std::move(*record));
                return std::nullopt;
            }
        }
        if (patch && user && answers_call) {
            if (std::optional<SessionEvent> done = parse_tool_done(line, origin))
                extras->push_back(std::move(*done));
        }
    }
    if (patch)
        return general_record(line, origin, extras, { .patch = true });
    if (!user) {
        if (!(types & CUSTOM_TITLE))
            return std::nullopt;
        return general_record(line, origin, extras, { .custom_title = true });
    }
    const bool compact_summary = COMPACT_SUMMARY.has_value(line, TRUE_VALUE);
    if (!answers_call) {
        return general_record(line, origin, extras,
            { .interrupted = INTERRUPTED.in(line), .compact_summary = compact_summary, .error = error });
    }
    const bool custom_title = types & CUSTOM_TITLE;
    if (!error && !compact_summary && !custom_title)
        return std::nullopt;
    return general_record(line, origin, extras,
        { .compact_summary = compact_summary, .custom_title = custom_title, .error = error });
}

} // namespace

Stamp detail::stamp_of(Envelope& envelope, Origin origin)
{
    // The record is read once and dropped after its events are made, so its texts move into the stamp.
    Stamp stamp {
        .time_ms = envelope.time_ms,
        .cwd = std::move(envelope.cwd),
        .git_branch = std::nullopt,
        .sidechain = origin == Origin::Subagent || envelope.is_sidechain,
    };
    if (envelope.git_branch && !envelope.git_branch->empty())
        stamp.git_branch = std::move(envelope.git_branch);
    return stamp;
}

std::string_view label(ActivityKind kind)
{
    constexpr std::array<std::string_view, 11> LABELS = { "THINKING", "RESPONDING", "PLANNING", "READING",
        "RESEARCHING", "EDITING", "RUNNING", "DELEGATING", "USING TOOLS", "ERROR", "COMPACTING" };
    return LABELS[size_t(kind)];
}

ActivityKind tool_kind(std::string_view name)
{
    constexpr std::array<std::pair<std::string_view, ActivityKind>, 20> NAMES = { {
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
    for (const auto& [tool, kind] : NAMES) {
        // Most names differ in length or first letter, which spares the full comparison.
        if (name.size() == tool.size() && name.front() == tool.front() && name == tool)
            return kind;
    }
    if (name == "Task" || name == "Agent" || name == "SendMessage")
        return ActivityKind::Delegating;
    if (name.ends_with("__update_plan"))
        return ActivityKind::Planning;
    if (name.find("start_session") != std::string_view::npos)
        return ActivityKind::Delegating;
    return ActivityKind::UsingTools;
}

const Stamp* SessionEvent::stamp() const
{
    struct StampOf {
        const Stamp* operator()(const Prompt& event) const { return &event.stamp; }
        const Stamp* operator()(const Edit& event) const { return &event.edit->stamp; }
        const Stamp* operator()(const Title&) const { return nullptr; }
        const Stamp* operator()(const Activity& event) const { return &event.stamp; }
        const Stamp* operator()(const Marker& event) const { return &event.stamp; }
        const Stamp* operator()(const Shell& event) const { return &event.command->stamp; }
        const Stamp* operator()(const Task& event) const
        {
            if (const auto* started = event.change.get<TaskChange::Started>())
                return &started->start->stamp;
            return &event.change.get<TaskChange::Finished>()->finish->stamp;
        }
        const Stamp* operator()(const Plan& event) const { return &event.record->stamp; }
    };
    return std::visit(StampOf {}, value);
}

std::optional<int64_t> SessionEvent::time_ms() const
{
    const Stamp* own = stamp();
    return own ? own->time_ms : std::nullopt;
}

void parse_events(std::string_view line, Origin origin, std::vector<SessionEvent>& out)
{
    // Secondary events go straight to the caller's list; the main one, made last, goes before them.
    const size_t first = out.size();
    std::optional<SessionEvent> main = parse_record(line, origin, &out);
    if (main)
        out.insert(out.begin() + std::ptrdiff_t(first), std::move(*main));
}

std::optional<SessionEvent> parse_record(
    std::string_view line, Origin origin, std::vector<SessionEvent>* extras)
{
    return dispatch(line, origin, extras);
}

std::optional<SessionEvent> parse_tool_done(std::string_view line, Origin origin)
{
    std::optional<RawToolResultRecord> record = direct::tool_result_record(line);
    if (!record) {
        Result<RawToolResultRecord> decoded = decode_tool_result_record(line);
        if (!decoded)
            return std::nullopt;
        record = std::move(*decoded);
    }
    for (RawToolResultBlock& block : record->content) {
        if (block.tool_use_id && !block.is_error) {
            return SessionEvent::Marker { detail::stamp_of(record->envelope, origin),
                { MarkerKind::ToolDone { shared_text(std::move(*block.tool_use_id)) } } };
        }
    }
    return std::nullopt;
}

std::vector<SessionEvent> shell_commands(std::span<const RawBlock> blocks, const Stamp& stamp)
{
    std::vector<SessionEvent> events;
    append_shell_commands(blocks, stamp, events);
    return events;
}

std::vector<SessionEvent> plan_events(std::span<const RawBlock> blocks, const Stamp& stamp)
{
    std::vector<SessionEvent> events;
    append_plan_events(blocks, stamp, events);
    return events;
}

void append_shell_commands(
    std::span<const RawBlock> blocks, const Stamp& stamp, std::vector<SessionEvent>& events)
{
    append_shell_commands(blocks, stamp, events, CallId {});
}

void append_plan_events(
    std::span<const RawBlock> blocks, const Stamp& stamp, std::vector<SessionEvent>& events)
{
    append_plan_events(blocks, stamp, events, CallId {});
}

} // namespace live_diff::transcript
