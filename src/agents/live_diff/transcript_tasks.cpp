// Background work of the agent: launches of shell tasks and subagents, and the notifications of their end.
#include "agents/live_diff/transcript_detail.hpp"
#include "agents/live_diff/transcript_text.hpp"

#include <array>
#include <charconv>
#include <cstring>

namespace live_diff::transcript {

namespace {

// Counted in bytes, which equals characters here because is_valid_id admits only ASCII.
constexpr size_t MAX_ID_CHARS = 64;

// An id has 1 to 64 letters, digits, underscores or dashes. Launches and notifications both pass
// through this check, so neither reports a task under an id that the other would refuse.
bool is_valid_id(std::string_view id)
{
    if (id.empty() || id.size() > MAX_ID_CHARS)
        return false;
    for (const char byte : id) {
        // Setting bit 0x20 folds upper case onto lower case: 'A' is 0x41 and becomes 0x61, 'a'.
        // The neighbours '@' and '[' become 0x60 and 0x7B, just outside the range, and a byte of a
        // longer UTF-8 character falls outside it too.
        const bool allowed = (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z')
            || byte == '_' || byte == '-';
        if (!allowed)
            return false;
    }
    return true;
}

// The whole text must be one decimal number that fits 64 bits: "+12" gives 12, while "12 ms",
// "1,234", "-5" and an empty text give none.
std::optional<uint64_t> parse_count(std::string_view text)
{
    // `from_chars` takes no plus sign, so one is removed first; a second one still fails.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    uint64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return count;
}

// A missing tag and a tag whose text is no number both give none, so callers cannot tell them
// apart.
std::optional<uint64_t> tagged_count(std::string_view block, std::string_view name)
{
    const std::optional<std::string_view> text = tag(block, name);
    return text ? parse_count(*text) : std::nullopt;
}

// Usage written as "key: value" or "key=value" lines instead of tags.
void read_usage_lines(std::string_view block, TaskUsage& usage)
{
    size_t start = 0;
    // With `<=` the text after the last line feed is read too, even when empty; `start` then
    // becomes size + 1 and ends the loop.
    while (start <= block.size()) {
        const size_t end = std::min(block.find('\n', start), block.size());
        std::string_view line = block.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // The equals sign is tried only on a line without any colon: "tool_uses=3" splits at it,
        // but "a=b: 3" splits at the colon and its key is "a=b".
        size_t split = line.find(':');
        if (split == std::string_view::npos)
            split = line.find('=');
        if (split == std::string_view::npos)
            continue;
        const std::string_view key = trim_white_space(line.substr(0, split));
        const std::optional<uint64_t> value = parse_count(trim_white_space(line.substr(split + 1)));
        // A later line for the same key replaces the earlier value, even with none when its number
        // cannot be read.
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
    // `total_tokens` stands in both when `subagent_tokens` is missing and when its text is no
    // number.
    if (!usage.tokens)
        usage.tokens = tagged_count(block, "total_tokens");
    usage.tool_uses = tagged_count(block, "tool_uses");
    usage.duration_ms = tagged_count(block, "duration_ms");
    // A duration alone does not stop the reading of lines. One found in a tag stays unless a
    // `duration_ms` line replaces it.
    if (!usage.tokens && !usage.tool_uses)
        read_usage_lines(block, usage);
    return usage;
}

// The words are matched exactly, case included. A missing status equals none of them, so it ends
// as Unknown just as an unfamiliar word does.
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

view::MaybeText non_empty(std::optional<std::string_view> text, Arena& arena)
{
    if (!text || text->empty())
        return std::nullopt;
    return arena.copy(*text);
}

// For values such as paths, where a line feed means that the text found is something else: it is
// dropped whole rather than cut.
view::MaybeText one_line(std::optional<std::string_view> text, Arena& arena)
{
    if (!text || text->empty() || text->find('\n') != std::string_view::npos)
        return std::nullopt;
    return arena.copy(*text);
}

// The output's text: the block's content when a string, else the first part with a string text.
std::optional<std::string_view> block_text(const RawLaunchBlock& block)
{
    if (!block.content)
        return std::nullopt;
    if (const std::string_view* text = block.content->as_string())
        return *text;
    const std::span<const Json>* parts = block.content->as_array();
    if (!parts)
        return std::nullopt;
    // Parts without a string text are passed over, and only the first with one counts: a mark in a
    // later part is not seen.
    for (const Json& part : *parts) {
        const Json* text = part.find("text");
        if (text && text->as_string())
            return *text->as_string();
    }
    return std::nullopt;
}

// The path runs from the mark through the first ".output" after it, so whatever sentence follows
// the path is left out.
view::MaybeText shell_output_file(std::optional<std::string_view> text, Arena& arena)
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
    // The length includes the extension. If the text starts with the 28-byte mark and goes on with
    // "/tmp/b1.output", `start` is 28, `extension` is 35, and 35 + 7 - 28 gives the path's 14
    // bytes.
    return one_line(trim_white_space(text->substr(start, extension + EXTENSION.size() - start)), arena);
}

// A valid background task id makes the record a shell launch, whatever else it holds; only without
// one is it asked whether an agent was started.
std::optional<view::TaskStart> launched_task(
    const RawLaunchRecord& record, const view::Stamp& stamp, Arena& arena)
{
    // The first block that names a call is taken as the launching one. Without such a block the
    // start is still reported, but with no call and no shell output file.
    const RawLaunchBlock* launching = nullptr;
    for (const RawLaunchBlock& block : record.content) {
        if (block.tool_use_id) {
            launching = &block;
            break;
        }
    }
    const RawLaunchResult& result = record.tool_use_result;
    view::MaybeText call;
    if (launching)
        call = arena.copy(*launching->tool_use_id);
    if (result.background_task_id && is_valid_id(*result.background_task_id)) {
        return view::TaskStart { .stamp = stamp,
            .output_file = launching ? shell_output_file(block_text(*launching), arena) : std::nullopt,
            .id = arena.copy(*result.background_task_id),
            .tool_use_id = call,
            .kind = TaskKind::Shell };
    }
    // An agent id alone is not enough: the flag or the status must also say that the agent runs in
    // the background.
    const bool async = result.is_async || result.status == "async_launched";
    if (!async || !result.agent_id || !is_valid_id(*result.agent_id))
        return std::nullopt;
    view::MaybeText description;
    // A description of nothing but white space collapses to an empty text, which non_empty turns
    // into none.
    if (result.description) {
        std::string& text = detail::scratch();
        task_text(*result.description, text);
        description = non_empty(text, arena);
    }
    return view::TaskStart { .stamp = stamp,
        .output_file = detail::copy(result.output_file, arena),
        .id = arena.copy(*result.agent_id),
        .tool_use_id = call,
        .description = description,
        .kind = TaskKind::Agent };
}

// An enqueued operation is not checked for what it holds, so ordinary prompts come through here as
// well; notification_text sorts them out.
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

void detail::task_start(LineRecords& line, Origin origin, view::Batch& batch)
{
    const std::optional<RawLaunchRecord> record = line.launch_record();
    if (!record)
        return;
    Arena& arena = batch.arena();
    if (std::optional<view::TaskStart> start
        = launched_task(*record, stamp_of(record->envelope, origin, arena), arena))
        batch.add(*start);
}

// The record passes through queued_notification, notification_text and detail::parse_notification
// in turn; the first that gives none ends it, and the batch stays as it was.
void detail::queued_record(LineRecords& line, Origin origin, view::Batch& batch)
{
    const std::optional<RawQueuedRecord> record = line.queued_record();
    if (!record)
        return;
    const std::optional<std::string_view> text = queued_notification(*record);
    const std::optional<std::string_view> notification = text ? notification_text(*text) : std::nullopt;
    if (!notification)
        return;
    Arena& arena = batch.arena();
    if (std::optional<view::TaskFinish> finish
        = parse_notification(*notification, stamp_of(record->envelope, origin, arena), arena))
        batch.add(*finish);
}

// Reminders and white space may come first, but then the notification must start at once: one
// quoted later in a prompt does not count. The result is a view into `prompt`, from the opening
// tag to the prompt's end.
std::optional<std::string_view> notification_text(std::string_view prompt)
{
    constexpr std::string_view REMINDER = "<system-reminder>";
    constexpr std::string_view REMINDER_END = "</system-reminder>";
    constexpr std::string_view NOTIFICATION = "<task-notification>";
    std::string_view text = trim_start_white_space(prompt);
    while (text.starts_with(REMINDER)) {
        const size_t end = text.find(REMINDER_END, REMINDER.size());
        // A reminder that is never closed takes in the rest of the prompt, including any
        // notification in it.
        if (end == std::string_view::npos)
            return std::nullopt;
        text = trim_start_white_space(text.substr(end + REMINDER_END.size()));
    }
    if (!text.starts_with(NOTIFICATION))
        return std::nullopt;
    return text;
}

// Gives the trimmed text between the first "<name>" and the first "</name>" after it, as a view
// into `text`. An element with nothing in it gives an empty text, not none; an opening tag with
// attributes is not matched.
std::optional<std::string_view> tag(std::string_view text, std::string_view name)
{
    // The tags are short words: "<name>" and "</name>" are put together on the stack.
    std::array<char, 64> marks;
    // The closing tag is the longer of the two, the name plus three bytes, so its check covers
    // both buffers: a name of 61 bytes just fits.
    if (name.size() + 3 > marks.size())
        return std::nullopt;
    marks[0] = '<';
    marks[1] = '/';
    std::memcpy(marks.data() + 2, name.data(), name.size());
    marks[name.size() + 2] = '>';
    const std::string_view close(marks.data(), name.size() + 3);
    std::array<char, 64> opening;
    opening[0] = '<';
    std::memcpy(opening.data() + 1, name.data(), name.size());
    opening[name.size() + 1] = '>';
    const std::string_view open(opening.data(), name.size() + 2);
    const size_t opened = text.find(open);
    if (opened == std::string_view::npos)
        return std::nullopt;
    const size_t start = opened + open.size();
    const size_t closed = text.find(close, start);
    if (closed == std::string_view::npos)
        return std::nullopt;
    return trim_white_space(text.substr(start, closed - start));
}

std::optional<view::TaskFinish> detail::parse_notification(
    std::string_view text, const view::Stamp& stamp, Arena& arena)
{
    // Without a closing tag `find` gives npos, and `substr` then keeps the whole text.
    const std::string_view body = text.substr(0, text.find("</task-notification>"));
    std::string_view head = body;
    std::string_view tail;
    // The result is free text that may itself hold such tags, so fields are read only before and
    // after it. If its end is missing, `tail` stays empty and just the head is used.
    if (const size_t result = body.find("<result>"); result != std::string_view::npos) {
        head = body.substr(0, result);
        if (const size_t end = body.find("</result>", result); end != std::string_view::npos)
            tail = body.substr(end + std::string_view("</result>").size());
    }
    // The task id is the one field that must be there; without the others the finish is still
    // reported.
    const std::optional<std::string_view> task_id = tag(head, "task-id");
    if (!task_id || !is_valid_id(*task_id))
        return std::nullopt;
    // Usage after the result wins over usage before it.
    std::optional<std::string_view> usage_block = tag(tail, "usage");
    if (!usage_block)
        usage_block = tag(head, "usage");
    const std::optional<std::string_view> summary = tag(head, "summary");
    std::string& cleaned = scratch();
    task_text(summary.value_or(""), cleaned);
    // The exit code is read from the raw summary, not the cleaned one, so clipping cannot cut it
    // off. A missing summary gives an empty text and no exit code.
    return view::TaskFinish {
        .stamp = stamp,
        .usage = usage_block ? std::optional(usage_of(*usage_block)) : std::nullopt,
        .output_file = one_line(tag(head, "output-file"), arena),
        .exit_code = summary ? exit_code_in(*summary) : std::nullopt,
        .task_id = arena.copy(*task_id),
        .summary = arena.copy(cleaned),
        .tool_use_id = non_empty(tag(head, "tool-use-id"), arena),
        .outcome = outcome_of(tag(head, "status")),
    };
}

std::optional<TaskFinish> parse_notification(std::string_view text, const Stamp& stamp)
{
    // The finish below holds views of text in this arena, so it must be turned into an owning
    // value before the function returns.
    Arena arena;
    const view::Stamp borrowed {
        .time_ms = stamp.time_ms,
        .cwd = stamp.cwd ? std::optional<std::string_view>(*stamp.cwd) : std::nullopt,
        .git_branch = stamp.git_branch ? std::optional<std::string_view>(*stamp.git_branch) : std::nullopt,
        .sidechain = stamp.sidechain,
    };
    const std::optional<view::TaskFinish> finish = detail::parse_notification(text, borrowed, arena);
    if (!finish)
        return std::nullopt;
    const SessionEvent event = own(view::Event { &*finish });
    // Nothing is checked on the way down: this relies on `own` turning a finish into a Task event
    // whose change is Finished.
    return *event.get<SessionEvent::Task>()->change.get<TaskChange::Finished>()->finish;
}

} // namespace live_diff::transcript
