#include "agents/live_diff/plan_records.hpp"

#include "agents/live_diff/transcript_records.hpp"
#include "agents/live_diff/transcript_text.hpp"

#include <charconv>

namespace live_diff::plan_records {

namespace json = platform::json;
using transcript::shared_text;

namespace {

constexpr size_t MAX_ITEMS = 64;
constexpr size_t ITEM_CHARS = 400;
constexpr size_t SCOPE_CHARS = 40;
constexpr size_t NOTE_CHARS = 300;
constexpr size_t DETAIL_CHARS = 160;
constexpr size_t REPORT_BYTES = 400;

// Lines read for a plan record: a tool result, an attachment, a pull-request link.
struct RawResultBlock {
    std::optional<std::string> tool_use_id;
    std::optional<json::Value> content;
};

struct RawResultRecord {
    bool is_sidechain = false;
    std::optional<std::string> timestamp;
    std::vector<RawResultBlock> content;
};

struct RawPlanAttachment {
    std::string type;
    std::optional<std::string> plan_file_path;
    bool is_sub_agent = false;
};

struct RawAttachmentRecord {
    bool is_sidechain = false;
    std::optional<std::string> timestamp;
    RawPlanAttachment attachment;
};

struct RawPrLink {
    std::optional<uint64_t> pr_number;
    std::optional<std::string> pr_url;
    std::optional<std::string> timestamp;
};

Result<RawResultRecord> decode_result_record(std::string_view line)
{
    RawResultRecord record;
    auto read_block = [&record](json::Reader element) -> Result<void> {
        RawResultBlock block;
        ORVILAN_TRY(element.object(
            json::Fields().optional("tool_use_id", block.tool_use_id).optional("content", block.content)));
        record.content.push_back(std::move(block));
        return {};
    };
    auto read_message = [&read_block](json::Reader message) {
        return message.object(json::Fields().optional(
            "content", [&read_block](json::Reader content) { return content.elements(read_block); }));
    };
    ORVILAN_TRY(transcript::read_line(line, [&](json::Reader root) {
        return root.object(json::Fields()
                               .optional("isSidechain", record.is_sidechain)
                               .optional("timestamp", record.timestamp)
                               .field("message", read_message));
    }));
    return record;
}

Result<RawAttachmentRecord> decode_attachment_record(std::string_view line)
{
    RawAttachmentRecord record;
    RawPlanAttachment& attachment = record.attachment;
    auto read_attachment = [&attachment](json::Reader value) {
        return value.object(json::Fields()
                                .optional("type", attachment.type)
                                .optional("planFilePath", attachment.plan_file_path)
                                .optional("isSubAgent", attachment.is_sub_agent));
    };
    ORVILAN_TRY(transcript::read_line(line, [&](json::Reader root) {
        return root.object(json::Fields()
                               .optional("isSidechain", record.is_sidechain)
                               .optional("timestamp", record.timestamp)
                               .field("attachment", read_attachment));
    }));
    return record;
}

Result<RawPrLink> decode_pr_link(std::string_view line)
{
    RawPrLink record;
    ORVILAN_TRY(transcript::read_line(line, [&record](json::Reader root) {
        return root.object(json::Fields()
                               .optional("prNumber", record.pr_number)
                               .optional("prUrl", record.pr_url)
                               .optional("timestamp", record.timestamp));
    }));
    return record;
}

// Records read from whole lines carry only a time and the subagent flag.
Stamp line_stamp(const std::optional<std::string>& timestamp, Origin origin, bool is_sidechain)
{
    return Stamp {
        .time_ms = timestamp ? transcript::parse_timestamp_ms(*timestamp) : std::nullopt,
        .sidechain = origin == Origin::Subagent || is_sidechain,
    };
}

std::optional<uint32_t> parse_u32(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

std::string_view leading_digits(std::string_view text)
{
    size_t length = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9')
        ++length;
    return text.substr(0, length);
}

std::optional<uint32_t> step_number(const json::Value& value)
{
    const std::optional<uint64_t> number = value.as_u64();
    if (!number || *number < 1 || *number > UINT32_MAX)
        return std::nullopt;
    return uint32_t(*number);
}

std::optional<SharedText> optional_note(std::optional<std::string_view> text, size_t max)
{
    return text ? note(*text, max) : std::nullopt;
}

bool has_visible_char(std::string_view text)
{
    return !transcript::trim_white_space(text).empty();
}

// The first line of a command, without the carriage return before its line feed.
std::optional<std::string_view> first_line(std::optional<std::string_view> command)
{
    if (!command)
        return std::nullopt;
    std::string_view line = command->substr(0, command->find('\n'));
    if (line.size() < command->size() && line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

bool is_mark_chapter(std::string_view name)
{
    return name.size() >= 14 && name.ends_with("__mark_chapter");
}

bool is_file_tool(std::string_view name)
{
    return name == "Read" || name == "Edit" || name == "Write" || name == "MultiEdit"
        || name == "NotebookEdit" || name == "NotebookRead";
}

// What a tool call's one-line detail is made from.
// `storage` holds the text when it is made rather than borrowed.
std::optional<std::string_view> detail_source(
    std::string_view name, const PlanFields& fields, std::string& storage)
{
    if (name == "Bash" || name == "Monitor" || name == "PowerShell") {
        if (fields.description && has_visible_char(*fields.description))
            return fields.description;
        return first_line(fields.command);
    }
    if (is_file_tool(name)) {
        if (!fields.file_path)
            return std::nullopt;
        storage = short_path(*fields.file_path);
        return storage;
    }
    if (name == "Grep" || name == "Glob")
        return fields.pattern;
    if (name == "WebFetch")
        return fields.url;
    if (name == "WebSearch")
        return fields.query;
    if (is_mark_chapter(name))
        return fields.title;
    return fields.description;
}

std::vector<PlanItem> items_of(const json::Value* value)
{
    const json::Array* array = value ? value->as_array() : nullptr;
    return array ? plan_items(*array) : std::vector<PlanItem> {};
}

std::optional<PlanRecordKind> plan_tool_record(const std::optional<SharedText>& id, const PlanFields& fields)
{
    if (fields.items) {
        return PlanRecordKind { PlanRecordKind::PlanUpdate {
            items_of(fields.items), id, optional_note(fields.scope, SCOPE_CHARS) } };
    }
    if (fields.advance)
        return PlanRecordKind { PlanRecordKind::PlanAdvance { id } };
    if (!fields.done && !fields.start)
        return std::nullopt;
    std::optional<uint32_t> start;
    if (fields.start) {
        const std::vector<uint32_t> starts = step_numbers(*fields.start);
        if (!starts.empty())
            start = starts.front();
    }
    return PlanRecordKind { PlanRecordKind::PlanMarks {
        fields.done ? step_numbers(*fields.done) : std::vector<uint32_t> {}, start, id } };
}

// The path of a plan file when it is one non-empty line.
std::optional<SharedText> plan_path(std::optional<std::string_view> path)
{
    if (!path)
        return std::nullopt;
    const std::string_view trimmed = transcript::trim_white_space(*path);
    if (trimmed.empty() || trimmed.find('\n') != std::string_view::npos)
        return std::nullopt;
    return shared_text(std::string(trimmed));
}

void add_plan_records(std::vector<PlanRecordKind>& records, std::string_view name,
    const std::optional<SharedText>& id, const PlanFields& fields)
{
    if (name.ends_with("__update_plan")) {
        if (std::optional<PlanRecordKind> record = plan_tool_record(id, fields))
            records.push_back(std::move(*record));
    } else if (name == "TodoWrite") {
        if (fields.todos)
            records.push_back(PlanRecordKind { PlanRecordKind::TodoList { items_of(fields.todos) } });
    } else if (name == "ExitPlanMode") {
        const std::optional<SharedText> path = plan_path(fields.planFilePath);
        if (path)
            records.push_back(PlanRecordKind { PlanRecordKind::PlanPath { *path } });
        records.push_back(PlanRecordKind { PlanRecordKind::PlanExit { id, path } });
    } else if (is_mark_chapter(name)) {
        if (std::optional<SharedText> title = optional_note(fields.title, NOTE_CHARS))
            records.push_back(PlanRecordKind { PlanRecordKind::Chapter { *title } });
    } else if (name.ends_with("__wrap_up")) {
        if (std::optional<SharedText> recap = optional_note(fields.recap, NOTE_CHARS)) {
            records.push_back(PlanRecordKind {
                PlanRecordKind::WrapUp { *recap, optional_note(fields.ask, NOTE_CHARS), fields.blocked } });
        }
    }
}

// The text of the first block: its content when a string, else the first part with a string text.
std::optional<std::string_view> first_block_text(const RawResultRecord& record)
{
    if (record.content.empty() || !record.content.front().content)
        return std::nullopt;
    const json::Value& content = *record.content.front().content;
    if (const std::string* text = content.as_string())
        return *text;
    const json::Array* parts = content.as_array();
    if (!parts)
        return std::nullopt;
    for (const json::Value& part : *parts) {
        const json::Value* text = part.find("text");
        if (text && text->as_string())
            return *text->as_string();
    }
    return std::nullopt;
}

} // namespace

ItemStatus ItemStatus::parse(std::string_view word)
{
    const std::string_view trimmed = transcript::trim_white_space(word);
    if (trimmed == "done" || trimmed == "complete" || trimmed == "completed")
        return Completed;
    if (trimmed == "active" || trimmed == "running" || trimmed == "in_progress" || trimmed == "in-progress")
        return InProgress;
    return Pending;
}

std::string note_text(std::string_view text, size_t max)
{
    return transcript::clean_text(text, max);
}

std::optional<SharedText> note(std::string_view text, size_t max)
{
    std::string cleaned = note_text(text, max);
    if (cleaned.empty())
        return std::nullopt;
    return shared_text(std::move(cleaned));
}

std::string short_path(std::string_view path)
{
    std::string forward(transcript::trim_white_space(path));
    std::replace(forward.begin(), forward.end(), '\\', '/');
    // The start of the third part from the end; parts are what lies between slashes, never empty.
    size_t parts = 0;
    size_t start = forward.size();
    for (size_t end = forward.size(); end > 0;) {
        const size_t slash = forward.rfind('/', end - 1);
        const size_t part = slash == std::string::npos ? 0 : slash + 1;
        if (part < end && ++parts == 3)
            start = part;
        if (slash == std::string::npos || parts > 3)
            break;
        end = slash;
    }
    if (parts <= 3)
        return forward;
    std::string shortened(transcript::ELLIPSIS);
    shortened += '/';
    // Slashes between the kept parts stay as they were; only the parts matter, so repeated ones collapse.
    for (size_t at = start; at < forward.size();) {
        const size_t slash = std::min(forward.find('/', at), forward.size());
        if (slash > at) {
            if (shortened.size() > transcript::ELLIPSIS.size() + 1)
                shortened += '/';
            shortened.append(forward, at, slash - at);
        }
        at = slash + 1;
    }
    return shortened;
}

std::vector<PlanItem> plan_items(std::span<const json::Value> values)
{
    std::vector<PlanItem> items;
    for (const json::Value& element : values) {
        const json::Value* text = nullptr;
        for (const std::string_view key : { "content", "step", "subject" }) {
            if ((text = element.find(key)))
                break;
        }
        if (!text || !text->as_string())
            continue;
        std::optional<SharedText> cleaned = note(*text->as_string(), ITEM_CHARS);
        if (!cleaned)
            continue;
        const json::Value* status = element.find("status");
        const std::string* word = status ? status->as_string() : nullptr;
        items.push_back(
            PlanItem { *cleaned, word ? ItemStatus::parse(*word) : ItemStatus(ItemStatus::Pending) });
        if (items.size() == MAX_ITEMS)
            break;
    }
    return items;
}

std::vector<uint32_t> step_numbers(const json::Value& value)
{
    std::vector<uint32_t> steps;
    if (const json::Array* array = value.as_array()) {
        for (const json::Value& element : *array) {
            if (const std::optional<uint32_t> step = step_number(element))
                steps.push_back(*step);
            if (steps.size() == MAX_ITEMS)
                break;
        }
    } else if (const std::optional<uint32_t> step = step_number(value)) {
        steps.push_back(*step);
    }
    return steps;
}

std::vector<PlanRecordKind> tool_records(
    std::string_view name, const std::optional<SharedText>& tool_use_id, const PlanFields& fields)
{
    std::vector<PlanRecordKind> records;
    add_plan_records(records, name, tool_use_id, fields);
    if (!tool_use_id)
        return records;
    std::string storage;
    const std::optional<std::string_view> source = detail_source(name, fields, storage);
    if (std::optional<SharedText> text = optional_note(source, DETAIL_CHARS))
        records.push_back(PlanRecordKind { PlanRecordKind::ToolDetail { *tool_use_id, *text } });
    return records;
}

std::optional<StepNotice> parse_step_report(std::string_view text)
{
    constexpr std::string_view UPDATED = "Plan updated: step ";
    constexpr std::string_view SHOWN = "Plan shown (";
    if (const size_t found = text.find(UPDATED); found != std::string_view::npos) {
        const std::string_view rest = text.substr(found + UPDATED.size());
        const size_t of = rest.find(" of ");
        if (of == std::string_view::npos)
            return std::nullopt;
        const std::optional<uint32_t> step = parse_u32(transcript::trim_white_space(rest.substr(0, of)));
        const std::optional<uint32_t> total = parse_u32(leading_digits(rest.substr(of + 4)));
        if (!step || !total)
            return std::nullopt;
        return StepNotice { StepNotice::Updated { *step, *total } };
    }
    const size_t found = text.find(SHOWN);
    if (found == std::string_view::npos)
        return std::nullopt;
    const std::optional<uint32_t> count = parse_u32(leading_digits(text.substr(found + SHOWN.size())));
    if (!count)
        return std::nullopt;
    return StepNotice { StepNotice::Shown { *count } };
}

std::optional<PlanRecord> step_report(std::string_view line, Origin origin)
{
    Result<RawResultRecord> record = decode_result_record(line);
    if (!record)
        return std::nullopt;
    const std::optional<std::string_view> text = first_block_text(*record);
    if (!text)
        return std::nullopt;
    std::string_view head = text->substr(0, REPORT_BYTES);
    // A report cut inside a character is not read at all.
    if (head.size() < text->size() && (uint8_t((*text)[head.size()]) & 0xC0) == 0x80)
        return std::nullopt;
    const std::optional<StepNotice> notice = parse_step_report(head);
    const std::optional<std::string>& id = record->content.front().tool_use_id;
    if (!notice || !id)
        return std::nullopt;
    return PlanRecord {
        .stamp = line_stamp(record->timestamp, origin, record->is_sidechain),
        .kind = { PlanRecordKind::StepReport { shared_text(*id), *notice } },
    };
}

std::optional<PlanRecord> plan_attachment(std::string_view line, Origin origin)
{
    Result<RawAttachmentRecord> record = decode_attachment_record(line);
    if (!record)
        return std::nullopt;
    const RawPlanAttachment& attachment = record->attachment;
    const bool plan_kind = attachment.type == "plan_mode" || attachment.type == "plan_mode_exit"
        || attachment.type == "plan_mode_reentry" || attachment.type == "plan_file_reference";
    if (!plan_kind || attachment.is_sub_agent)
        return std::nullopt;
    std::optional<SharedText> path = plan_path(attachment.plan_file_path);
    if (!path)
        return std::nullopt;
    return PlanRecord {
        .stamp = line_stamp(record->timestamp, origin, record->is_sidechain),
        .kind = { PlanRecordKind::PlanPath { std::move(*path) } },
    };
}

std::optional<PlanRecord> pr_link(std::string_view line, Origin origin)
{
    Result<RawPrLink> record = decode_pr_link(line);
    if (!record)
        return std::nullopt;
    const std::optional<std::string>& url = record->pr_url;
    if (!url || !url->starts_with("https://") || url->size() > 300)
        return std::nullopt;
    if (!record->pr_number || *record->pr_number > UINT32_MAX)
        return std::nullopt;
    return PlanRecord {
        .stamp = line_stamp(record->timestamp, origin, false),
        .kind = { PlanRecordKind::PullRequest { uint32_t(*record->pr_number), shared_text(*url) } },
    };
}

} // namespace live_diff::plan_records
