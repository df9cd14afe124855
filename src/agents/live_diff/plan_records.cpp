/*
 * Turns tool calls, tool results, attachments and pull request links of a transcript into plan
 * records. The work is done on views whose text lies in an arena, by the functions of the
 * transcript::detail namespace at the end. The functions of plan_records wrap them for callers
 * without an arena: they make one, run the same reader and copy the result into owned form before
 * the arena goes. Input that does not fit gives no record or a shorter list, not an error.
 */
#include "agents/live_diff/plan_records.hpp"

#include "agents/live_diff/transcript_detail.hpp"
#include "agents/live_diff/transcript_records.hpp"
#include "agents/live_diff/transcript_text.hpp"

#include <array>
#include <charconv>

namespace live_diff::plan_records {

namespace json = platform::json;
namespace view = transcript::view;
using transcript::Arena;
using transcript::shared_text;

namespace {

// Bounds both the items and the step numbers of one call, and sizes the stack arrays they are
// gathered in. A longer list is cut to its first 64 usable entries, not refused.
constexpr size_t MAX_ITEMS = 64;
constexpr size_t ITEM_CHARS = 400;
constexpr size_t SCOPE_CHARS = 40;
constexpr size_t NOTE_CHARS = 300;
constexpr size_t DETAIL_CHARS = 160;
// Counted in bytes of the raw text, whereas the limits above are handed to the text cleaner.
constexpr size_t REPORT_BYTES = 400;

// The whole text must be one number. from_chars takes no plus sign, so a single one is removed
// first: "+7" gives 7, while "", "7a", "-1" and "4294967296" give nothing.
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

// Steps count from 1, so 0 is refused, as is a number that would lose bits in the cast to 32 bits.
std::optional<uint32_t> step_number(const transcript::Json& value)
{
    const std::optional<uint64_t> number = value.as_u64();
    if (!number || *number < 1 || *number > UINT32_MAX)
        return std::nullopt;
    return uint32_t(*number);
}

// A note in the batch's memory; none when it is empty.
view::MaybeText note_in(std::string_view text, size_t max, Arena& arena)
{
    // The cleaned view may lie in the scratch text, which the next cleaning uses again. Whatever
    // is kept must therefore be copied into the arena before this returns.
    const std::string_view cleaned = transcript::clean_text_view(text, max, transcript::detail::scratch());
    if (cleaned.empty())
        return std::nullopt;
    return arena.copy(cleaned);
}

view::MaybeText optional_note(std::optional<std::string_view> text, size_t max, Arena& arena)
{
    return text ? note_in(*text, max, arena) : std::nullopt;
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
    // The line is shorter than the command only when a line feed was found. So "ls\r\npwd" gives
    // "ls", while a carriage return at the end of a command without a line feed stays.
    if (line.size() < command->size() && line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// Tool names are compared for every call: as words, not through a library call each, and inlined where
// the name compared with is known.
[[gnu::always_inline]] inline bool is(std::string_view name, std::string_view literal)
{
    return transcript::direct::same_key(name, literal);
}

[[gnu::always_inline]] inline bool ends_with(std::string_view name, std::string_view suffix)
{
    return name.size() >= suffix.size() && is(name.substr(name.size() - suffix.size()), suffix);
}

bool is_mark_chapter(std::string_view name)
{
    return ends_with(name, "__mark_chapter");
}

bool is_file_tool(std::string_view name)
{
    return is(name, "Read") || is(name, "Edit") || is(name, "Write") || is(name, "MultiEdit")
        || is(name, "NotebookEdit") || is(name, "NotebookRead");
}

// What a tool call's one-line detail is made from.
// `storage` holds the text when it is made rather than borrowed.
std::optional<std::string_view> detail_source(
    std::string_view name, const PlanFields& fields, std::string& storage)
{
    // A description of nothing but white space counts as missing, and the first line of the
    // command takes its place.
    if (is(name, "Bash") || is(name, "Monitor") || is(name, "PowerShell")) {
        if (fields.description && has_visible_char(*fields.description))
            return fields.description;
        return first_line(fields.command);
    }
    if (is_file_tool(name)) {
        if (!fields.file_path)
            return std::nullopt;
        // The result may point into storage, so it holds only until storage changes or goes.
        return short_path_view(*fields.file_path, storage);
    }
    if (is(name, "Grep") || is(name, "Glob"))
        return fields.pattern;
    if (is(name, "WebFetch"))
        return fields.url;
    if (is(name, "WebSearch"))
        return fields.query;
    if (is_mark_chapter(name))
        return fields.title;
    // A tool not named above is described by its own description, or gets no detail when it has
    // none.
    return fields.description;
}

// A missing value and one that is not an array both give an empty list, so the caller still makes
// its record, with no items in it.
std::span<const view::PlanItem> items_of(const transcript::Json* value, Arena& arena)
{
    const std::span<const transcript::Json>* array = value ? value->as_array() : nullptr;
    return array ? transcript::detail::plan_items(*array, arena) : std::span<const view::PlanItem> {};
}

// One call gives at most one record, and the order of the tests decides which. A call with both
// items and done becomes a PlanUpdate, and its done steps are not read. Without items, advance,
// done or start there is no record.
std::optional<view::PlanKind> plan_tool_record(
    const view::MaybeText& id, const PlanFields& fields, Arena& arena)
{
    if (fields.items)
        return view::PlanUpdate { items_of(fields.items, arena), id,
            optional_note(fields.scope, SCOPE_CHARS, arena) };
    if (fields.advance)
        return view::PlanAdvance { id };
    if (!fields.done && !fields.start)
        return std::nullopt;
    std::optional<uint32_t> start;
    // A start may be one number or a list, of which the first valid step counts: [0, 3, 4] gives
    // 3. When none is valid, the record is still made, without a start.
    if (fields.start) {
        const std::span<const uint32_t> starts = transcript::detail::step_numbers(*fields.start, arena);
        if (!starts.empty())
            start = starts.front();
    }
    return view::PlanMarks { fields.done ? transcript::detail::step_numbers(*fields.done, arena)
                                         : std::span<const uint32_t> {},
        start, id };
}

// The path of a plan file when it is one non-empty line.
view::MaybeText plan_path(std::optional<std::string_view> path, Arena& arena)
{
    if (!path)
        return std::nullopt;
    // A line feed inside the path refuses it, but one at either end is trimmed away first.
    const std::string_view trimmed = transcript::trim_white_space(*path);
    if (trimmed.empty() || trimmed.find('\n') != std::string_view::npos)
        return std::nullopt;
    return arena.copy(trimmed);
}

// The name picks one branch. Some tools are known by the end of their name, so that any prefix
// before the double underscore fits; the others must match whole. Text that is empty once cleaned
// makes no chapter or wrap-up.
void add_plan_records(transcript::detail::ToolRecords& records, std::string_view name,
    const view::MaybeText& id, const PlanFields& fields, Arena& arena)
{
    auto add = [&records](view::PlanKind kind) { records.add(kind); };
    if (ends_with(name, "__update_plan")) {
        if (std::optional<view::PlanKind> record = plan_tool_record(id, fields, arena))
            add(*record);
    } else if (is(name, "TodoWrite")) {
        if (fields.todos)
            add(view::TodoList { items_of(fields.todos, arena) });
    } else if (is(name, "ExitPlanMode")) {
        // The path is added as a record of its own, before the exit that also carries it. An exit
        // without a usable path is still recorded.
        const view::MaybeText path = plan_path(fields.planFilePath, arena);
        if (path)
            add(view::PlanPath { *path });
        add(view::PlanExit { id, path });
    } else if (is_mark_chapter(name)) {
        if (const view::MaybeText title = optional_note(fields.title, NOTE_CHARS, arena))
            add(view::Chapter { *title });
    } else if (ends_with(name, "__wrap_up")) {
        if (const view::MaybeText recap = optional_note(fields.recap, NOTE_CHARS, arena))
            add(view::WrapUp { *recap, optional_note(fields.ask, NOTE_CHARS, arena), fields.blocked });
    }
}

// The text of the first block: its content when a string, else the first part with a string text.
std::optional<std::string_view> first_block_text(const transcript::RawResultRecord& record)
{
    // Only the first block is looked at; a report in a later one is not found. The caller relies
    // on this: a text returned here proves that the content is not empty.
    if (record.content.empty() || !record.content.front().content)
        return std::nullopt;
    const transcript::Json& content = *record.content.front().content;
    if (const std::string_view* text = content.as_string())
        return *text;
    const std::span<const transcript::Json>* parts = content.as_array();
    if (!parts)
        return std::nullopt;
    // Parts without a string under "text" are passed over, so such a part may come before the one
    // that holds the report.
    for (const transcript::Json& part : *parts) {
        const transcript::Json* text = part.find("text");
        if (text && text->as_string())
            return *text->as_string();
    }
    return std::nullopt;
}

// The owned form of a plan record made by one of the readers below.
std::optional<PlanRecord> owned_record(const std::optional<view::PlanRecord>& record)
{
    if (!record)
        return std::nullopt;
    // The event only points at the record, and own makes the copy that may outlive the arenas.
    const transcript::SessionEvent event = transcript::own(view::Event { &*record });
    return *event.get<transcript::SessionEvent::Plan>()->record;
}

// A whole line read by one of the readers below, with memory of its own.
template <typename Read> std::optional<PlanRecord> read_owned(std::string_view line, Origin origin, Read read)
{
    // One arena serves the decoding of the line, the other the record made from it. Both must live
    // until owned_record has copied the result, which happens within the return statement.
    Arena records;
    Arena kept;
    transcript::detail::LineRecords decoded(line, {}, records);
    return owned_record(read(decoded, origin, kept));
}

} // namespace

// The words are compared with their letter case, after trimming: " done " is Completed, but "Done"
// is Pending, like every word not listed here.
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

// Returns the path itself when it has at most three parts and needs no change, else a view of
// storage. The caller must keep both alive while it uses the result.
std::string_view short_path_view(std::string_view path, std::string& storage)
{
    // Most paths are short and written with forward slashes: they are read where they lie.
    if (path.find('\\') == std::string_view::npos
        && transcript::trim_white_space(path).size() == path.size()) {
        // Counts non-empty parts and stops at the fourth. "/repo/src/a.cpp" has three, since the
        // empty stretch before its first slash adds nothing, and is returned as it is.
        size_t parts = 0;
        for (size_t at = 0; at < path.size() && parts <= 3;) {
            const size_t slash = std::min(path.find('/', at), path.size());
            parts += slash > at;
            at = slash + 1;
        }
        if (parts <= 3)
            return path;
    }
    short_path(path, storage);
    return storage;
}

std::string short_path(std::string_view path)
{
    std::string shortened;
    short_path(path, shortened);
    return shortened;
}

void short_path(std::string_view path, std::string& shortened)
{
    // The buffer is kept per thread, so its memory is used again from call to call. The path is
    // copied into it before the output is written.
    thread_local std::string forward;
    forward.assign(transcript::trim_white_space(path));
    std::replace(forward.begin(), forward.end(), '\\', '/');
    // The start of the third part from the end; parts are what lies between slashes, never empty.
    size_t parts = 0;
    size_t start = forward.size();
    // Walks back from the end. In "C:/a/b/c.cpp" the parts c.cpp, b and a count to three and set
    // start to 3, where a begins. "C:" is the fourth, which only tells that something is left out,
    // so the result is "…/a/b/c.cpp".
    for (size_t end = forward.size(); end > 0;) {
        const size_t slash = forward.rfind('/', end - 1);
        const size_t part = slash == std::string::npos ? 0 : slash + 1;
        if (part < end && ++parts == 3)
            start = part;
        if (slash == std::string::npos || parts > 3)
            break;
        end = slash;
    }
    // With nothing to leave out, the trimmed text is kept, with its slashes turned forward but
    // repeated ones not collapsed.
    if (parts <= 3) {
        shortened.assign(forward);
        return;
    }
    shortened.assign(transcript::ELLIPSIS);
    shortened += '/';
    // Slashes between the kept parts stay as they were; only the parts matter, so repeated ones collapse.
    for (size_t at = start; at < forward.size();) {
        const size_t slash = std::min(forward.find('/', at), forward.size());
        if (slash > at) {
            // Longer than the ellipsis and its slash means that a part has been written, so this
            // one needs a separator before it.
            if (shortened.size() > transcript::ELLIPSIS.size() + 1)
                shortened += '/';
            shortened.append(forward, at, slash - at);
        }
        at = slash + 1;
    }
}

std::vector<PlanItem> plan_items(std::span<const json::Value> values)
{
    // The values and the items made from them live in this arena, so own_items must copy them
    // before the function returns.
    Arena arena;
    const std::span<transcript::Json> kept = arena.array<transcript::Json>(values.size());
    for (size_t index = 0; index < values.size(); ++index)
        kept[index] = transcript::json_in(values[index], arena);
    return transcript::detail::own_items(transcript::detail::plan_items(kept, arena));
}

std::vector<uint32_t> step_numbers(const json::Value& value)
{
    Arena arena;
    const std::span<const uint32_t> steps
        = transcript::detail::step_numbers(transcript::json_in(value, arena), arena);
    return std::vector<uint32_t>(steps.begin(), steps.end());
}

std::vector<PlanRecordKind> tool_records(
    std::string_view name, const std::optional<SharedText>& tool_use_id, const PlanFields& fields)
{
    Arena arena;
    // The id is only borrowed from the caller's text, which outlasts this call; own_kind then
    // makes each record independent of it and of the arena.
    const view::MaybeText id = tool_use_id ? std::optional<std::string_view>(**tool_use_id) : std::nullopt;
    const transcript::detail::ToolRecords records = transcript::detail::tool_records(name, id, fields, arena);
    std::vector<PlanRecordKind> made;
    for (size_t index = 0; index < records.size(); ++index)
        made.push_back(transcript::detail::own_kind(records[index]));
    return made;
}

std::optional<StepNotice> parse_step_report(std::string_view text)
{
    constexpr std::string_view UPDATED = "Plan updated: step ";
    constexpr std::string_view SHOWN = "Plan shown (";
    // Once this wording is found the other is not tried, even if the numbers turn out unreadable.
    if (const size_t found = text.find(UPDATED); found != std::string_view::npos) {
        const std::string_view rest = text.substr(found + UPDATED.size());
        const size_t of = rest.find(" of ");
        if (of == std::string_view::npos)
            return std::nullopt;
        const std::optional<uint32_t> step = parse_u32(transcript::trim_white_space(rest.substr(0, of)));
        // The 4 is the length of " of ". "Plan updated: step 2 of 5." gives step 2 and, since only
        // the leading digits of "5." are read, total 5.
        const std::optional<uint32_t> total = parse_u32(leading_digits(rest.substr(of + 4)));
        if (!step || !total)
            return std::nullopt;
        return StepNotice { StepNotice::Updated { *step, *total } };
    }
    const size_t found = text.find(SHOWN);
    if (found == std::string_view::npos)
        return std::nullopt;
    // "Plan shown (6 steps)" gives 6; without a digit right after the bracket there is no notice.
    const std::optional<uint32_t> count = parse_u32(leading_digits(text.substr(found + SHOWN.size())));
    if (!count)
        return std::nullopt;
    return StepNotice { StepNotice::Shown { *count } };
}

std::optional<PlanRecord> step_report(std::string_view line, Origin origin)
{
    return read_owned(line, origin, transcript::detail::step_report);
}

std::optional<PlanRecord> plan_attachment(std::string_view line, Origin origin)
{
    return read_owned(line, origin, transcript::detail::plan_attachment);
}

std::optional<PlanRecord> pr_link(std::string_view line, Origin origin)
{
    return read_owned(line, origin, transcript::detail::pr_link);
}

} // namespace live_diff::plan_records

namespace live_diff::transcript {

std::span<const view::PlanItem> detail::plan_items(std::span<const Json> values, Arena& arena)
{
    // The items are gathered on the stack because their number is known only after the checks; the
    // arena then gets a list of exactly that length.
    std::array<view::PlanItem, plan_records::MAX_ITEMS> items;
    size_t count = 0;
    for (const Json& element : values) {
        const Json* text = nullptr;
        for (const std::string_view key : { "content", "step", "subject" }) {
            // The first key present wins, even when its value is not a string. An element with a
            // number under "content" is skipped although its "step" may hold text.
            if ((text = element.find(key)))
                break;
        }
        if (!text || !text->as_string())
            continue;
        const view::MaybeText cleaned
            = plan_records::note_in(*text->as_string(), plan_records::ITEM_CHARS, arena);
        if (!cleaned)
            continue;
        const Json* status = element.find("status");
        const std::string_view* word = status ? status->as_string() : nullptr;
        items[count++] = view::PlanItem { *cleaned,
            word ? plan_records::ItemStatus::parse(*word)
                 : plan_records::ItemStatus(plan_records::ItemStatus::Pending) };
        // Tested right after the count grows, so the next write can't pass the end of the array.
        // Skipped elements don't use up a place.
        if (count == items.size())
            break;
    }
    const std::span<view::PlanItem> kept = arena.array<view::PlanItem>(count);
    std::copy(items.begin(), items.begin() + std::ptrdiff_t(count), kept.begin());
    return kept;
}

std::span<const uint32_t> detail::step_numbers(const Json& value, Arena& arena)
{
    std::array<uint32_t, plan_records::MAX_ITEMS> steps;
    size_t count = 0;
    if (const std::span<const Json>* array = value.as_array()) {
        for (const Json& element : *array) {
            // Elements that are no valid step are dropped, and the rest keep their order and
            // repeats: [0, 2, 2, 5] gives 2, 2, 5.
            if (const std::optional<uint32_t> step = plan_records::step_number(element))
                steps[count++] = *step;
            if (count == steps.size())
                break;
        }
    } else if (const std::optional<uint32_t> step = plan_records::step_number(value)) {
        steps[count++] = *step;
    }
    const std::span<uint32_t> kept = arena.array<uint32_t>(count);
    std::copy(steps.begin(), steps.begin() + std::ptrdiff_t(count), kept.begin());
    return kept;
}

detail::ToolRecords detail::tool_records(std::string_view name, const view::MaybeText& tool_use_id,
    const plan_records::PlanFields& fields, Arena& arena)
{
    ToolRecords records;
    plan_records::add_plan_records(records, name, tool_use_id, fields, arena);
    // A detail is tied to its call by the id, so without one only the plan records are returned.
    // With an id, the detail comes after them.
    if (!tool_use_id)
        return records;
    // The source may point into this text, which the next call on the thread overwrites;
    // optional_note copies it into the arena before that.
    thread_local std::string storage;
    const std::optional<std::string_view> source = plan_records::detail_source(name, fields, storage);
    if (const view::MaybeText text = plan_records::optional_note(source, plan_records::DETAIL_CHARS, arena))
        records.add(view::ToolDetail { *tool_use_id, *text });
    return records;
}

std::optional<view::PlanRecord> detail::step_report(LineRecords& line, Origin origin, Arena& arena)
{
    const std::optional<RawResultRecord> record = line.result_record();
    if (!record)
        return std::nullopt;
    const std::optional<std::string_view> text = plan_records::first_block_text(*record);
    if (!text)
        return std::nullopt;
    // A text of exactly 400 bytes is whole. In a longer one the first byte left out, at index 400,
    // tells where the cut fell: a UTF-8 continuation byte, 10 in its top bits, means inside a
    // character.
    std::string_view head = text->substr(0, plan_records::REPORT_BYTES);
    // A report cut inside a character is not read at all.
    if (head.size() < text->size() && (uint8_t((*text)[head.size()]) & 0xC0) == 0x80)
        return std::nullopt;
    const std::optional<plan_records::StepNotice> notice = plan_records::parse_step_report(head);
    // Taking the front is allowed because first_block_text found its text in that same block. A
    // report without an id is dropped, as nothing would link it to its call.
    const MaybeText& id = record->content.front().tool_use_id;
    if (!notice || !id)
        return std::nullopt;
    return view::PlanRecord {
        .stamp = line_stamp(record->timestamp, origin, record->is_sidechain),
        .kind = view::StepReport { arena.copy(*id), *notice },
    };
}

std::optional<view::PlanRecord> detail::plan_attachment(LineRecords& line, Origin origin, Arena& arena)
{
    const std::optional<RawAttachmentRecord> record = line.attachment_record();
    if (!record)
        return std::nullopt;
    const RawPlanAttachment& attachment = record->attachment;
    const bool plan_kind = attachment.type == "plan_mode" || attachment.type == "plan_mode_exit"
        || attachment.type == "plan_mode_reentry" || attachment.type == "plan_file_reference";
    // An attachment marked as a subagent's is left out whatever its type, so its plan file does
    // not become a PlanPath.
    if (!plan_kind || attachment.is_sub_agent)
        return std::nullopt;
    const view::MaybeText path = plan_records::plan_path(attachment.plan_file_path, arena);
    if (!path)
        return std::nullopt;
    return view::PlanRecord {
        .stamp = line_stamp(record->timestamp, origin, record->is_sidechain),
        .kind = view::PlanPath { *path },
    };
}

std::optional<view::PlanRecord> detail::pr_link(LineRecords& line, Origin origin, Arena& arena)
{
    const std::optional<RawPrLink> record = line.pr_link();
    if (!record)
        return std::nullopt;
    const MaybeText& url = record->pr_url;
    if (!url || !url->starts_with("https://") || url->size() > 300)
        return std::nullopt;
    // The number is checked before the cast below, which would otherwise wrap: 4294967297 would
    // become 1.
    if (!record->pr_number || *record->pr_number > UINT32_MAX)
        return std::nullopt;
    return view::PlanRecord {
        .stamp = line_stamp(record->timestamp, origin, false),
        .kind = view::PullRequest { uint32_t(*record->pr_number), arena.copy(*url) },
    };
}

} // namespace live_diff::transcript
