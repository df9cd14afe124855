// Background work of the agent: launches of shell tasks and subagents, and the notifications of their end.
#include "agents/live_diff/transcript_detail.hpp"
#include "agents/live_diff/transcript_text.hpp"

#include <charconv>

namespace live_diff::transcript {

namespace {

constexpr size_t MAX_ID_CHARS = 64;

bool is_valid_id(std::string_view id)
{
    if (id.empty() || id.size() > MAX_ID_CHARS)
        return false;
    for (const char byte : id) {
        const bool allowed = (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z')
            || byte == '_' || byte == '-';
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<uint64_t> parse_count(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    uint64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return count;
}

std::optional<uint64_t> tagged_count(std::string_view block, std::string_view name)
{
    const std::optional<std::string_view> text = tag(block, name);
    return text ? parse_count(*text) : std::nullopt;
}

// Usage written as "key: value" or "key=value" lines instead of tags.
void read_usage_lines(std::string_view block, TaskUsage& usage)
{
    size_t start = 0;
    while (start <= block.size()) {
        const size_t end = std::min(block.find('\n', start), block.size());
        std::string_view line = block.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        size_t split = line.find(':');
        if (split == std::string_view::npos)
            split = line.find('=');
        if (split == std::string_view::npos)
            continue;
        const std::string_view key = trim_white_space(line.substr(0, split));
        const std::optional<uint64_t> value = parse_count(trim_white_space(line.substr(split + 1)));
        if (key == "tool_uses")
            usage.tool_uses = value;
        else if (key == "duration_ms")
            usage.duration_ms = value;
        else if (key == "total_tokens")
            usage.tokens = value;
    }
}

TaskUsage usage_of(std::string_view block)
{
    TaskUsage usage;
    const std::optional<std::string_view> subagent_tokens = tag(block, "subagent_tokens");
    usage.tokens = subagent_tokens ? parse_count(*subagent_tokens) : std::nullopt;
    if (!usage.tokens)
        usage.tokens = tagged_count(block, "total_tokens");
    usage.tool_uses = tagged_count(block, "tool_uses");
    usage.duration_ms = tagged_count(block, "duration_ms");
    if (!usage.tokens && !usage.tool_uses)
        read_usage_lines(block, usage);
    return usage;
}

TaskOutcome outcome_of(std::optional<std::string_view> status)
{
    if (status == "completed")
        return TaskOutcome::Completed;
    if (status == "failed")
        return TaskOutcome::Failed;
    if (status == "killed")
        return TaskOutcome::Killed;
    if (status == "stopped")
        return TaskOutcome::Stopped;
    return TaskOutcome::Unknown;
}

std::optional<SharedText> non_empty(std::optional<std::string_view> text)
{
    if (!text || text->empty())
        return std::nullopt;
    return shared_text(std::string(*text));
}

std::optional<std::string> one_line(std::optional<std::string_view> text)
{
    if (!text || text->empty() || text->find('\n') != std::string_view::npos)
        return std::nullopt;
    return std::string(*text);
}

// The output's text: the block's content when a string, else the first part with a string text.
std::optional<std::string_view> block_text(const RawLaunchBlock& block)
{
    if (!block.content)
        return std::nullopt;
    if (const std::string* text = block.content->as_string())
        return *text;
    const platform::json::Array* parts = block.content->as_array();
    if (!parts)
        return std::nullopt;
    for (const platform::json::Value& part : *parts) {
        const platform::json::Value* text = part.find("text");
        if (text && text->as_string())
            return *text->as_string();
    }
    return std::nullopt;
}

std::optional<std::string> shell_output_file(std::optional<std::string_view> text)
{
    constexpr std::string_view MARK = "Output is being written to: ";
    constexpr std::string_view EXTENSION = ".output";
    const size_t mark = text ? text->find(MARK) : std::string_view::npos;
    if (mark == std::string_view::npos)
        return std::nullopt;
    const size_t start = mark + MARK.size();
    const size_t extension = text->find(EXTENSION, start);
    if (extension == std::string_view::npos)
        return std::nullopt;
    return one_line(trim_white_space(text->substr(start, extension + EXTENSION.size() - start)));
}

std::optional<TaskStart> launched_task(const RawLaunchRecord& record, Stamp stamp)
{
    const RawLaunchBlock* launching = nullptr;
    for (const RawLaunchBlock& block : record.content) {
        if (block.tool_use_id) {
            launching = &block;
            break;
        }
    }
    const RawLaunchResult& result = record.tool_use_result;
    std::optional<SharedText> call;
    if (launching)
        call = shared_text(*launching->tool_use_id);
    if (result.background_task_id && is_valid_id(*result.background_task_id)) {
        return TaskStart { .stamp = std::move(stamp),
            .output_file = launching ? shell_output_file(block_text(*launching)) : std::nullopt,
            .id = shared_text(*result.background_task_id),
            .tool_use_id = std::move(call),
            .kind = TaskKind::Shell };
    }
    const bool async = result.is_async || result.status == "async_launched";
    if (!async || !result.agent_id || !is_valid_id(*result.agent_id))
        return std::nullopt;
    return TaskStart { .stamp = std::move(stamp),
        .output_file = result.output_file,
        .id = shared_text(*result.agent_id),
        .tool_use_id = std::move(call),
        .description = result.description ? non_empty(task_text(*result.description)) : std::nullopt,
        .kind = TaskKind::Agent };
}

std::optional<std::string_view> queued_notification(const RawQueuedRecord& record)
{
    if (record.type == "attachment") {
        const std::optional<RawQueuedAttachment>& attachment = record.attachment;
        if (attachment && attachment->type == "queued_command"
            && attachment->command_mode == "task-notification" && attachment->prompt)
            return *attachment->prompt;
        return std::nullopt;
    }
    if (record.type == "queue-operation" && record.operation == "enqueue" && record.content)
        return *record.content;
    return std::nullopt;
}

} // namespace

std::optional<SessionEvent> detail::task_start(std::string_view line, Origin origin)
{
    Result<RawLaunchRecord> record = decode_launch_record(line);
    if (!record)
        return std::nullopt;
    std::optional<TaskStart> start = launched_task(*record, stamp_of(record->envelope, origin));
    if (!start)
        return std::nullopt;
    return SessionEvent::Task { { TaskChange::Started { Shared<TaskStart>::make(std::move(*start)) } } };
}

void detail::queued_record(std::string_view line, Origin origin, std::vector<SessionEvent>& extras)
{
    Result<RawQueuedRecord> record = decode_queued_record(line);
    if (!record)
        return;
    const std::optional<std::string_view> text = queued_notification(*record);
    const std::optional<std::string_view> notification = text ? notification_text(*text) : std::nullopt;
    if (!notification)
        return;
    if (std::optional<TaskFinish> finish
        = parse_notification(*notification, stamp_of(record->envelope, origin)))
        extras.push_back(
            SessionEvent::Task { { TaskChange::Finished { Shared<TaskFinish>::make(std::move(*finish)) } } });
}

std::optional<std::string_view> notification_text(std::string_view prompt)
{
    constexpr std::string_view REMINDER = "<system-reminder>";
    constexpr std::string_view REMINDER_END = "</system-reminder>";
    constexpr std::string_view NOTIFICATION = "<task-notification>";
    std::string_view text = trim_start_white_space(prompt);
    while (text.starts_with(REMINDER)) {
        const size_t end = text.find(REMINDER_END, REMINDER.size());
        if (end == std::string_view::npos)
            return std::nullopt;
        text = trim_start_white_space(text.substr(end + REMINDER_END.size()));
    }
    if (!text.starts_with(NOTIFICATION))
        return std::nullopt;
    return text;
}

std::optional<std::string_view> tag(std::string_view text, std::string_view name)
{
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const size_t opened = text.find(open);
    if (opened == std::string_view::npos)
        return std::nullopt;
    const size_t start = opened + open.size();
    const size_t closed = text.find(close, start);
    if (closed == std::string_view::npos)
        return std::nullopt;
    return trim_white_space(text.substr(start, closed - start));
}

std::optional<TaskFinish> parse_notification(std::string_view text, const Stamp& stamp)
{
    const std::string_view body = text.substr(0, text.find("</task-notification>"));
    std::string_view head = body;
    std::string_view tail;
    if (const size_t result = body.find("<result>"); result != std::string_view::npos) {
        head = body.substr(0, result);
        if (const size_t end = body.find("</result>", result); end != std::string_view::npos)
            tail = body.substr(end + std::string_view("</result>").size());
    }
    const std::optional<std::string_view> task_id = tag(head, "task-id");
    if (!task_id || !is_valid_id(*task_id))
        return std::nullopt;
    std::optional<std::string_view> usage_block = tag(tail, "usage");
    if (!usage_block)
        usage_block = tag(head, "usage");
    const std::optional<std::string_view> summary = tag(head, "summary");
    return TaskFinish {
        .stamp = stamp,
        .usage = usage_block ? std::optional(usage_of(*usage_block)) : std::nullopt,
        .output_file = one_line(tag(head, "output-file")),
        .exit_code = summary ? exit_code_in(*summary) : std::nullopt,
        .task_id = shared_text(std::string(*task_id)),
        .summary = shared_text(task_text(summary.value_or(""))),
        .tool_use_id = non_empty(tag(head, "tool-use-id")),
        .outcome = outcome_of(tag(head, "status")),
    };
}

} // namespace live_diff::transcript
