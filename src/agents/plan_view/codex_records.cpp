// Rollout lines into records: a raw screen first (most lines carry messages or reasoning, which no reader
// wants), then a strict decode of the few keys the records need.
#include "agents/plan_view/codex.hpp"

#include "agents/live_diff/transcript_records.hpp"
#include "agents/live_diff/transcript_scan.hpp"
#include "agents/live_diff/transcript_text.hpp"
#include "agents/plan_view/disk.hpp"
#include "agents/plan_view/read_detail.hpp"
#include "platform/files.hpp"
#include "platform/json/reader.hpp"

#include <algorithm>
#include <array>

namespace plan_view::codex {

namespace json = platform::json;
namespace transcript = live_diff::transcript;
namespace plan_records = live_diff::plan_records;

using transcript::ActivityKind;
using transcript::shared_text;

namespace {

// Bound on the tool input and item text kept from one line. A longer string is cut by read_capped,
// not rejected.
constexpr size_t CAPPED_BYTES = 524288;
constexpr size_t DETAIL_CHARS = 160;
constexpr size_t TITLE_CHARS = 300;
// Only this much of the end of the title index is read, so an entry further back than 512 KiB is
// not found and its thread gets no title.
constexpr size_t INDEX_TAIL_BYTES = 512 * 1024;
// Counted in bytes from the end of the name; rollout_id also wants exactly four hyphens among
// them.
constexpr size_t ID_BYTES = 36;
constexpr std::string_view PLAN_FALLBACK_TITLE = "Codex plan";

// Values with both quotes, and prefixes that also admit the "_output" kinds.
constexpr std::array<std::string_view, 5> EXACT_TYPES = { R"("session_meta")", R"("task_started")",
    R"("task_complete")", R"("item_completed")", R"("compacted")" };
constexpr std::array<std::string_view, 2> PREFIX_TYPES = { R"("function_call)", R"("custom_tool_call)" };
constexpr std::string_view TOKEN_COUNT_TYPE = R"("token_count")";

// Nothing drops the line without decoding it, Record sends it to decode_line, and TokenCount sends
// it to token_count with its separate decoder.
enum class Screened : uint8_t { Nothing, Record, TokenCount };

// Tests the value after each "type" key, at whatever depth it stands, and the first known value
// decides. In {"type":"event_msg","payload":{"type":"task_started"}} the outer value matches
// nothing, the search goes on, and the inner one gives Record. A hit is only a hint, since the
// text may stand in the wrong place; parse_line and token_count check the decoded fields again.
Screened screen(std::string_view line)
{
    static const transcript::KeyNeedle TYPE_KEY(R"("type")");
    for (size_t at = TYPE_KEY.find_value(line); at != transcript::KeyNeedle::npos;
         at = TYPE_KEY.find_value(line, at)) {
        const std::string_view value = line.substr(at);
        auto starts = [value](std::string_view wanted) { return value.starts_with(wanted); };
        if (std::any_of(EXACT_TYPES.begin(), EXACT_TYPES.end(), starts)
            || std::any_of(PREFIX_TYPES.begin(), PREFIX_TYPES.end(), starts))
            return Screened::Record;
        if (starts(TOKEN_COUNT_TYPE))
            return Screened::TokenCount;
    }
    return Screened::Nothing;
}

// Cuts to at most max bytes without splitting a UTF-8 character. For "aé" (61 C3 A9) and max 2,
// byte 2 is the continuation A9, so end steps back to 1 and "a" is left. Reading text[end] stays
// in range because the text is longer than max here.
std::string_view cut_on_boundary(std::string_view text, size_t max)
{
    if (text.size() <= max)
        return text;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

struct RawGit {
    std::optional<std::string> branch;
};
struct RawParsedCommand {
    std::optional<std::string> type;
    std::optional<std::string> cmd;
    std::optional<std::string> path;
};
struct RawText {
    std::optional<std::string> text;
};
// One shape for every kind of item: each kind fills only some keys, so all are optional, and
// item_record decides by type which of them matter.
struct RawItem {
    std::optional<std::string> type;
    std::optional<std::string> id;
    std::optional<std::string> kind_name;
    std::optional<std::string> kind;
    // Kept as a raw JSON value because command_text accepts both a single string and an array of
    // arguments.
    std::optional<json::Value> command;
    std::optional<std::vector<RawParsedCommand>> parsed_cmd;
    std::optional<std::string> status;
    std::optional<int64_t> exit_code;
    std::optional<std::string> server;
    std::optional<std::string> tool;
    std::optional<std::string> text;
    std::optional<std::vector<RawText>> content;
};
// Shared by the session_meta, response_item and event_msg lines. Which fields must be there
// depends on the kind and is checked where the record is made, not while decoding.
struct RawPayload {
    std::optional<std::string> type;
    std::optional<std::string> id;
    std::optional<std::string> cwd;
    std::optional<RawGit> git;
    std::optional<std::string> name;
    std::optional<std::string> call_id;
    std::optional<std::string> arguments;
    std::optional<std::string> input;
    std::optional<std::string> status;
    std::optional<RawItem> item;
    std::optional<int64_t> started_at_ms;
    std::optional<int64_t> completed_at_ms;
};
struct RawLine {
    std::optional<std::string> timestamp;
    // Not optional: a line without a type leaves it empty, and an empty type matches no branch of
    // parse_line.
    std::string type;
    RawPayload payload;
};

// Any JSON value is accepted; only a string counts, cut to a bound so that one record stays small.
Result<void> read_capped(json::Reader reader, std::optional<std::string>& out)
{
    // Cleared first, so a number, object or null leaves the field absent and still lets the rest
    // of the line decode.
    out.reset();
    if (reader.kind() != json::Kind::String)
        return {};
    // The cut is made on the view, before the copy, so the string stored in out never exceeds
    // CAPPED_BYTES.
    out = std::string(cut_on_boundary(ORVILAN_TRY(reader.string_view()), CAPPED_BYTES));
    return {};
}

// A list of objects whose null reads as absent.
template <typename T, typename Read>
Result<void> read_object_list(json::Reader reader, std::optional<std::vector<T>>& out, Read read)
{
    out.reset();
    if (ORVILAN_TRY(reader.take_null()))
        return {};
    // Collected apart from out and moved over only at the end. One element that fails to decode
    // fails the whole list, and out then stays absent instead of holding half of it.
    std::vector<T> values;
    ORVILAN_TRY(reader.elements([&values, &read](json::Reader element) -> Result<void> {
        T value;
        ORVILAN_TRY(read(element, value));
        values.push_back(std::move(value));
        return {};
    }));
    out = std::move(values);
    return {};
}

// An error from here passes through read_payload and decode_line, and parse_line then drops the
// whole line. The "text" key is more lenient than its neighbours, as read_capped takes any kind of
// value.
Result<void> read_item(json::Reader reader, RawItem& item)
{
    auto parsed = [](json::Reader element, RawParsedCommand& command) {
        return element.object(json::Fields()
                                  .optional("type", command.type)
                                  .optional("cmd", command.cmd)
                                  .optional("path", command.path));
    };
    auto text = [](json::Reader element, RawText& part) {
        return element.object(json::Fields().optional("text", part.text));
    };
    return reader.object(
        json::Fields()
            .optional("type", item.type)
            .optional("id", item.id)
            .optional("kind_name", item.kind_name)
            .optional("kind", item.kind)
            .optional("command", item.command)
            .optional("parsed_cmd",
                [&item, &parsed](
                    json::Reader value) { return read_object_list(value, item.parsed_cmd, parsed); })
            .optional("status", item.status)
            .optional("exit_code", item.exit_code)
            .optional("server", item.server)
            .optional("tool", item.tool)
            .optional("text", [&item](json::Reader value) { return read_capped(value, item.text); })
            .optional("content",
                [&item, &text](json::Reader value) { return read_object_list(value, item.content, text); }));
}

// "input" is capped because only a short note is made from it. "arguments" is kept whole:
// plan_update parses it as JSON, and a text cut in the middle would no longer parse.
Result<void> read_payload(json::Reader reader, RawPayload& payload)
{
    auto git = [](json::Reader value, RawGit& out) {
        return value.object(json::Fields().optional("branch", out.branch));
    };
    return reader.object(
        json::Fields()
            .optional("type", payload.type)
            .optional("id", payload.id)
            .optional("cwd", payload.cwd)
            .optional("git",
                [&payload, &git](
                    json::Reader value) { return read_detail::object_or_null(value, payload.git, git); })
            .optional("name", payload.name)
            .optional("call_id", payload.call_id)
            .optional("arguments", payload.arguments)
            .optional("input", [&payload](json::Reader value) { return read_capped(value, payload.input); })
            .optional("status", payload.status)
            .optional("item",
                [&payload](json::Reader value) {
                    return read_detail::object_or_null(value, payload.item, read_item);
                })
            .optional("started_at_ms", payload.started_at_ms)
            .optional("completed_at_ms", payload.completed_at_ms));
}

Result<RawLine> decode_line(std::string_view line)
{
    RawLine raw;
    ORVILAN_TRY(transcript::read_line(line, [&raw](json::Reader root) {
        return root.object(json::Fields()
                               .optional("timestamp", raw.timestamp)
                               .optional("type", raw.type)
                               .optional("payload", [&raw](json::Reader value) -> Result<void> {
                                   // A null payload reads as an empty one. A "compacted" line
                                   // still gives its record then, while the other kinds lack the
                                   // id or type they need and give none.
                                   if (ORVILAN_TRY(value.take_null()))
                                       return {};
                                   return read_payload(value, raw.payload);
                               }));
    }));
    return raw;
}

// A token count's line has a reader of its own, so that its keys never reject a line of another kind.
struct RawTokens {
    // Signed, so that a negative number can still be decoded; count_of turns it into zero
    // afterwards.
    std::optional<int64_t> input_tokens;
    std::optional<int64_t> cached_input_tokens;
    std::optional<int64_t> output_tokens;
    std::optional<int64_t> reasoning_output_tokens;
    std::optional<int64_t> total_tokens;
};
struct RawTokenInfo {
    std::optional<RawTokens> total_token_usage;
    std::optional<RawTokens> last_token_usage;
};
struct RawTokenPayload {
    std::optional<std::string> type;
    std::optional<RawTokenInfo> info;
};

Result<void> read_tokens(json::Reader reader, RawTokens& tokens)
{
    return reader.object(json::Fields()
                             .optional("input_tokens", tokens.input_tokens)
                             .optional("cached_input_tokens", tokens.cached_input_tokens)
                             .optional("output_tokens", tokens.output_tokens)
                             .optional("reasoning_output_tokens", tokens.reasoning_output_tokens)
                             .optional("total_tokens", tokens.total_tokens));
}

Result<void> read_token_info(json::Reader reader, RawTokenInfo& info)
{
    return reader.object(
        json::Fields()
            .optional("total_token_usage",
                [&info](json::Reader value) {
                    return read_detail::object_or_null(value, info.total_token_usage, read_tokens);
                })
            .optional("last_token_usage", [&info](json::Reader value) {
                return read_detail::object_or_null(value, info.last_token_usage, read_tokens);
            }));
}

// Missing and negative counts become 0. Without the clamp, -1 would convert to the largest
// uint64_t value.
uint64_t count_of(const std::optional<int64_t>& count)
{
    return uint64_t(std::max<int64_t>(count.value_or(0), 0));
}

// Only a count with the latest call's own tokens makes a record; the others are never decoded.
bool may_count_tokens(std::string_view line)
{
    // A plain text search, so the key may also stand somewhere it has no meaning. token_count
    // still requires the decoded field.
    static const transcript::KeyNeedle LAST_USAGE(R"("last_token_usage")");
    return LAST_USAGE.in(line);
}

void token_count(std::string_view line, std::vector<CodexRecord>& records)
{
    // parse_raw_line makes the same test before its UTF-8 check, but parse_line can also be called
    // directly, so it is needed here too.
    if (!may_count_tokens(line))
        return;
    std::optional<std::string> timestamp;
    std::string type;
    RawTokenPayload payload;
    // A failed read is not reported. It ends in the same test as a line of the wrong type, and no
    // record is added.
    const Result<void> read = transcript::read_line(line, [&](json::Reader root) {
        return root.object(json::Fields()
                               .optional("timestamp", timestamp)
                               .optional("type", type)
                               .optional("payload", [&payload](json::Reader value) -> Result<void> {
                                   if (ORVILAN_TRY(value.take_null()))
                                       return {};
                                   return value.object(json::Fields()
                                                           .optional("type", payload.type)
                                                           .optional("info", [&payload](json::Reader info) {
                                                               return read_detail::object_or_null(
                                                                   info, payload.info, read_token_info);
                                                           }));
                               }));
    });
    // A count before the first call has no info; one without the call's own tokens says nothing new.
    if (!read || type != "event_msg" || payload.type != "token_count" || !payload.info
        || !payload.info->last_token_usage || !payload.info->total_token_usage)
        return;
    // The record mixes two usages: four counts come from last_token_usage, but total comes from
    // total_token_usage. With 900 input tokens in the last usage and total_tokens of 12000 in the
    // other, it holds input 900 and total 12000.
    const RawTokens& last = *payload.info->last_token_usage;
    records.push_back({ CodexRecord::TokenCount {
        .input = count_of(last.input_tokens),
        .cached = count_of(last.cached_input_tokens),
        .output = count_of(last.output_tokens),
        .reasoning = count_of(last.reasoning_output_tokens),
        .total = count_of(payload.info->total_token_usage->total_tokens),
        .time = timestamp ? transcript::parse_timestamp_ms(*timestamp) : std::nullopt,
    } });
}

// An empty string counts as missing, so no record is made with an empty session, item or call id.
bool present(const std::optional<std::string>& text)
{
    return text && !text->empty();
}

SharedText share(const std::string& text)
{
    return shared_text(text);
}

std::optional<SharedText> share(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return shared_text(*text);
}

// The first line that says something: not blank and not a "//" comment.
std::optional<SharedText> first_meaningful_line(const std::optional<std::string>& input)
{
    if (!input)
        return std::nullopt;
    // The trimmed copy only decides whether a line counts; the note is made from the untrimmed
    // line. For "// setup", a blank line and "ls -la", the third line is taken. Once a line is
    // chosen, no later one is tried, even if its note comes back empty.
    for (const std::string_view line : read_detail::split_lines(*input)) {
        const std::string_view trimmed = transcript::trim_white_space(line);
        if (!trimmed.empty() && (trimmed.size() == 1 || !trimmed.starts_with("//")))
            return arc_note(line, DETAIL_CHARS);
    }
    return std::nullopt;
}

// Prefers the first entry of parsed_cmd and looks at the raw command only when that list is
// missing or empty. From a raw array the last string is taken: ["bash", "-lc", "ls"] gives "ls".
std::optional<std::string> command_text(const RawItem& item)
{
    if (item.parsed_cmd && !item.parsed_cmd->empty()) {
        const RawParsedCommand& first = item.parsed_cmd->front();
        if (first.type == "read") {
            // A read without a path has no text at all; neither its cmd nor the raw command is
            // used instead.
            if (!first.path)
                return std::nullopt;
            return "read " + plan_records::short_path(*first.path);
        }
        return first.cmd;
    }
    if (!item.command)
        return std::nullopt;
    if (const std::string* text = item.command->as_string())
        return *text;
    if (const json::Array* parts = item.command->as_array(); parts && !parts->empty()) {
        if (const std::string* last = parts->back().as_string())
            return *last;
    }
    return std::nullopt;
}

struct Label {
    std::string name;
    std::optional<SharedText> detail;
};

// Picks the name shown for a finished item; only commands also get a detail. An Extension uses
// kind, then kind_name, then "extension". An McpToolCall joins server and tool, so one with
// neither becomes "mcp.call". A type not handled here keeps its own name, and codex_tool_kind
// knows some of these, such as "FileChange".
Label item_label(const RawItem& item, const std::string& type)
{
    if (type == "Extension")
        return { item.kind ? *item.kind : item.kind_name ? *item.kind_name : "extension", std::nullopt };
    if (type == "McpToolCall")
        return { item.server.value_or("mcp") + "." + item.tool.value_or("call"), std::nullopt };
    if (type == "CommandExecution") {
        const std::optional<std::string> command = command_text(item);
        return { "shell", command ? arc_note(*command, DETAIL_CHARS) : std::nullopt };
    }
    return { type, std::nullopt };
}

// Joins the text parts of a user message with newlines and leaves out parts without text and those
// that open with "# Files mentioned". The parts "a", "# Files mentioned ..." and "b" give "a\nb",
// which is then sanitized as a whole.
std::optional<SharedText> prompt_of(const RawItem& item)
{
    std::string joined;
    // A flag instead of a test for an empty joined: an empty first part still counts, so the next
    // part is set off by a newline.
    bool first = true;
    for (const RawText& part : item.content.value_or(std::vector<RawText> {})) {
        if (!part.text || transcript::trim_start_white_space(*part.text).starts_with("# Files mentioned"))
            continue;
        if (!first)
            joined += '\n';
        joined += *part.text;
        first = false;
    }
    return share(transcript::sanitize_prompt(joined));
}

// Takes the first line that starts with "# ". In "## Steps" followed by "# Ship it" the first line
// does not match, because its second character is not a space, and the title is "Ship it".
SharedText plan_title(const std::string& text)
{
    for (const std::string_view line : read_detail::split_lines(text)) {
        if (line.size() > 1 && line.starts_with("# ")) {
            if (std::optional<SharedText> title = arc_note(line.substr(2), TITLE_CHARS))
                return *title;
            // Only the first such heading is tried; when it yields no note, the fallback title is
            // used and later headings are ignored.
            break;
        }
    }
    return shared_text(std::string(PLAN_FALLBACK_TITLE));
}

// Turns one completed item into at most one record. Prompts, plans and compactions have records of
// their own, a few types are dropped, and whatever is left counts as a finished tool and needs an
// id.
void item_record(const RawItem& item, std::optional<int64_t> started_at_ms,
    std::optional<int64_t> completed_at_ms, std::optional<int64_t> time, std::vector<CodexRecord>& records)
{
    if (!item.type)
        return;
    const std::string& type = *item.type;
    if (type.empty() || type == "Reasoning" || type == "HookPrompt" || type == "AgentMessage")
        return;
    if (type == "UserMessage") {
        records.push_back({ CodexRecord::Prompt { prompt_of(item), time } });
        return;
    }
    if (type == "Plan") {
        // A Plan item without text adds nothing and does not fall through to the tool branch
        // below.
        if (item.text)
            records.push_back(
                { CodexRecord::PlanDocument { plan_title(*item.text), share(*item.text), time } });
        return;
    }
    if (type == "ContextCompaction") {
        records.push_back({ CodexRecord::Compacted { time } });
        return;
    }
    if (!present(item.id))
        return;
    // The end falls back from the item's own time to the line's time and then to 0. The start is
    // never later than the end: started 5000 and completed 4800 give 4800 for both, so the
    // duration cannot be negative. Without a start time the tool has zero length.
    const int64_t end = completed_at_ms.value_or(time.value_or(0));
    const int64_t start = started_at_ms ? std::min(*started_at_ms, end) : end;
    // Either sign is enough, so a nonzero exit code marks a failure whatever the status says. With
    // neither status nor exit code the item counts as succeeded.
    const bool failed = item.status == "error" || item.status == "failed" || item.status == "declined"
        || (item.exit_code && *item.exit_code != 0);
    Label label = item_label(item, type);
    records.push_back({ CodexRecord::ToolCompleted {
        failed, std::move(label.detail), start, end, share(*item.id), shared_text(std::move(label.name)) } });
}

// An "update_plan" call: its checklist, or nothing at all (never a plain tool start).
void plan_update(const RawPayload& payload, uint64_t source, std::optional<int64_t> time,
    std::vector<CodexRecord>& records)
{
    if (!payload.arguments)
        return;
    // The arguments are JSON text inside a JSON string, so they need a second parse. If it fails,
    // the call leaves no trace.
    Result<json::Value> arguments = json::parse(*payload.arguments);
    if (!arguments)
        return;
    const json::Value* plan = arguments->find("plan");
    if (!plan)
        return;
    const json::Array* entries = plan->as_array();
    // A "plan" that is not an array is treated like an empty one, and no PlanUpdate is ever pushed
    // without items.
    std::vector<PlanItem> items = entries ? plan_records::plan_items(*entries) : std::vector<PlanItem> {};
    if (!items.empty())
        records.push_back({ CodexRecord::PlanUpdate { source, std::move(items), time } });
}

// The caller must have checked payload.type, which is dereferenced here without a test.
// ToolStarted and ToolEnded both carry the call_id, the only thing that ties an output line to its
// call, so lines without one are skipped.
void response_item(const RawPayload& payload, uint64_t source, std::optional<int64_t> time,
    std::vector<CodexRecord>& records)
{
    const std::string& type = *payload.type;
    if (type == "function_call") {
        // A function call without a name still starts a tool, with an empty name, whereas a custom
        // tool call falls back to "tool".
        const std::string name = payload.name.value_or("");
        if (name == "update_plan") {
            plan_update(payload, source, time, records);
            return;
        }
        if (present(payload.call_id))
            records.push_back(
                { CodexRecord::ToolStarted { std::nullopt, share(*payload.call_id), share(name), time } });
    } else if (type == "custom_tool_call") {
        if (present(payload.call_id))
            records.push_back({ CodexRecord::ToolStarted { first_meaningful_line(payload.input),
                share(*payload.call_id), share(payload.name.value_or("tool")), time } });
    } else if (type == "function_call_output" || type == "custom_tool_call_output") {
        // Only the status "failed" marks a failure; an output line without a status ends its tool
        // as succeeded.
        if (present(payload.call_id))
            records.push_back(
                { CodexRecord::ToolEnded { payload.status == "failed", share(*payload.call_id), time } });
    }
}

// Needs payload.type to be set, as response_item does. An "item_completed" event without an item
// is ignored.
void event_message(const RawPayload& payload, std::optional<int64_t> time, std::vector<CodexRecord>& records)
{
    const std::string& type = *payload.type;
    if (type == "task_started")
        records.push_back({ CodexRecord::TurnStarted { time } });
    else if (type == "task_complete")
        records.push_back({ CodexRecord::TurnComplete { time } });
    else if (type == "item_completed" && payload.item)
        item_record(*payload.item, payload.started_at_ms, payload.completed_at_ms, time, records);
}

} // namespace

// Appends at most one record and never clears the vector, so one vector can collect the records of
// many lines. A line that is of no interest or does not decode adds nothing and reports no error.
// source is only passed through, to end up in a PlanUpdate.
void parse_line(std::string_view line, uint64_t source, std::vector<CodexRecord>& records)
{
    const Screened screened = screen(line);
    // There is no return here because the next test leaves for everything except Record.
    if (screened == Screened::TokenCount)
        token_count(line, records);
    if (screened != Screened::Record)
        return;
    Result<RawLine> decoded = decode_line(line);
    if (!decoded)
        return;
    const RawLine& raw = *decoded;
    const std::optional<int64_t> time
        = raw.timestamp ? transcript::parse_timestamp_ms(*raw.timestamp) : std::nullopt;
    const RawPayload& payload = raw.payload;
    // The outer type decides from here on. The screen may have matched a "type" deeper in the
    // line, so a line can get this far and still match no branch.
    if (raw.type == "compacted") {
        records.push_back({ CodexRecord::Compacted { time } });
    } else if (raw.type == "session_meta") {
        // A session without an id gives no record, whereas a missing folder or branch is only left
        // out of it.
        if (!present(payload.id))
            return;
        std::optional<SharedText> branch;
        if (payload.git && present(payload.git->branch))
            branch = share(*payload.git->branch);
        records.push_back(
            { CodexRecord::SessionMeta { share(payload.cwd), std::move(branch), share(*payload.id) } });
    } else if (raw.type == "event_msg" && payload.type) {
        event_message(payload, time, records);
    } else if (raw.type == "response_item" && payload.type) {
        response_item(payload, source, time, records);
    }
}

// Accepts bytes that may not be UTF-8. Screening them first means that the UTF-8 check, and the
// repaired copy when it is needed, are spent only on lines that may give a record. parse_line then
// screens once more.
void parse_raw_line(std::string_view bytes, uint64_t source, std::vector<CodexRecord>& records)
{
    // The screen looks for ASCII only, which replacement characters never create or break.
    const Screened screened = screen(bytes);
    if (screened == Screened::Nothing || (screened == Screened::TokenCount && !may_count_tokens(bytes)))
        return;
    if (platform::files::is_valid_utf8(bytes))
        parse_line(bytes, source, records);
    else
        parse_line(transcript::lossy_utf8(bytes), source, records);
}

std::optional<SharedText> arc_note(std::string_view text, size_t limit)
{
    return plan_records::note(text, limit);
}

// Looks for an exact, case-sensitive match in the table, which mixes tool names such as
// "exec_command" with item types such as "FileChange". A name not listed goes on to the general
// transcript::tool_kind.
ActivityKind codex_tool_kind(std::string_view name)
{
    struct Entry {
        std::string_view name;
        ActivityKind kind;
    };
    static constexpr Entry TABLE[] = {
        { "exec", ActivityKind::Running },
        { "shell", ActivityKind::Running },
        { "local_shell", ActivityKind::Running },
        { "exec_command", ActivityKind::Running },
        { "CommandExecution", ActivityKind::Running },
        { "WebSearch", ActivityKind::Researching },
        { "web_search", ActivityKind::Researching },
        { "read_file", ActivityKind::Reading },
        { "view_image", ActivityKind::Reading },
        { "FileChange", ActivityKind::Editing },
        { "apply_patch", ActivityKind::Editing },
        { "update_plan", ActivityKind::Planning },
        { "spawn_agent", ActivityKind::Delegating },
        { "send_message", ActivityKind::Delegating },
    };
    for (const Entry& entry : TABLE) {
        if (entry.name == name)
            return entry.kind;
    }
    return transcript::tool_kind(name);
}

// Takes the last 36 bytes as the id, so a name of 40 bytes loses its first 4. The hyphen count is
// the only test of its form; the other characters are not checked.
std::optional<std::string> rollout_id(std::string_view name)
{
    if (name.size() < ID_BYTES)
        return std::nullopt;
    const std::string_view id = name.substr(name.size() - ID_BYTES);
    // A continuation byte in front means that the cut fell inside a character, and the id would
    // not be valid UTF-8.
    if ((static_cast<unsigned char>(id.front()) & 0xC0) == 0x80)
        return std::nullopt;
    if (std::count(id.begin(), id.end(), '-') != 4)
        return std::nullopt;
    return std::string(id);
}

std::optional<std::string> rollout_file_id(const std::filesystem::path& path)
{
    const std::string name = path.filename().native();
    if (!platform::files::is_valid_utf8(name))
        return std::nullopt;
    // Neither ending is the tail of the other, so at most one fits. For ".jsonl.zst" 10 bytes are
    // removed and for ".jsonl" 6, and rollout_id then sees a name that ends with the id.
    for (const std::string_view ending : { std::string_view(".jsonl.zst"), std::string_view(".jsonl") }) {
        if (name.size() >= ending.size() && std::string_view(name).ends_with(ending))
            return rollout_id(std::string_view(name).substr(0, name.size() - ending.size()));
    }
    return std::nullopt;
}

// Searches the index from its last line backwards, so the latest entry for the thread wins. Having
// no index, no entry or an unreadable file all look the same to the caller: no title.
std::optional<SharedText> thread_title(const std::filesystem::path& codex_home, std::string_view thread_id)
{
    Result<disk::OpenFile> file = disk::open_regular(codex_home / "session_index.jsonl");
    if (!file)
        return std::nullopt;
    // A file of 600 KiB is read from offset 88 KiB. That may fall inside a line or a character,
    // which is why the bytes go through lossy_utf8 and a broken first line is simply skipped when
    // it does not parse.
    const uint64_t start = file->size > INDEX_TAIL_BYTES ? file->size - INDEX_TAIL_BYTES : 0;
    Result<std::string> bytes = disk::read_at(file->fd.get(), start, INDEX_TAIL_BYTES);
    if (!bytes)
        return std::nullopt;
    const std::string text = transcript::lossy_utf8(*bytes);
    const std::vector<std::string_view> lines = read_detail::split_lines(text);
    const json::ReadOptions options { .duplicates = json::Duplicates::KeepLast };
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        // A cheap text search that avoids parsing most lines of other threads. The id could also
        // occur inside a name, so the parsed "id" is compared in full below.
        if (line->find(thread_id) == std::string_view::npos)
            continue;
        Result<json::Value> value = json::parse(*line, options);
        if (!value)
            continue;
        const json::Value* id = value->find("id");
        const json::Value* name = value->find("thread_name");
        if (!id || !id->as_string() || *id->as_string() != thread_id || !name || !name->as_string())
            continue;
        // The newest entry decides, even when its name is blank.
        return arc_note(*name->as_string(), TITLE_CHARS);
    }
    return std::nullopt;
}

} // namespace plan_view::codex
