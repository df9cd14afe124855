// Raw App Server items as bounded timeline items, the timeline's order and cap, reasoning summaries
// assembled from numbered parts, and the turn timings that items keep alive.
#include "codex/state.hpp"
#include "codex/state_detail.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace json = platform::json;

namespace codex::state {
namespace {

using detail::string_member;

// Turns a raw item into a timeline item and keeps the timeline capped, with one entry per item id
// and turn id. project_item sanitises the raw JSON first and derives kind, text, status and
// details from that copy; upsert_item then replaces or appends. Streamed reasoning takes another
// path: its numbered parts live in the item's details, and each change to them rebuilds the
// visible text. Timings are pruned after every upsert, so a turn keeps its timing only while it
// has an item or is the current one.
constexpr size_t ITEM_SANITIZE_LIMIT = 262144;
constexpr size_t DETAIL_TEXT_LIMIT = 1024;
constexpr std::string_view SEPARATOR = " \u00b7 ";
// Key in an item's details that holds the reasoning parts, each stored under its index as text.
// details_of gives reasoning items no details, so ensure_reasoning_summary_part creates them.
constexpr std::string_view SUMMARY_PARTS = "summaryParts";

std::string text_or(const json::Value& object, std::string_view key, std::string_view fallback)
{
    const std::string* text = string_member(object, key);
    return text ? *text : std::string(fallback);
}

struct KindName {
    std::string_view type;
    CodexItemKind kind;
};

// Several type names share one kind. "agentMessage" is absent because its kind also depends on the
// phase, which kind_of checks first; an unlisted type becomes Other.
constexpr KindName KIND_NAMES[] = {
    { "userMessage", CodexItemKind::UserMessage },
    { "plan", CodexItemKind::Plan },
    { "reasoning", CodexItemKind::Reasoning },
    { "commandExecution", CodexItemKind::CommandExecution },
    { "fileChange", CodexItemKind::FileChange },
    { "mcpToolCall", CodexItemKind::McpToolCall },
    { "collabToolCall", CodexItemKind::CollabToolCall },
    { "collabAgentToolCall", CodexItemKind::CollabToolCall },
    { "collaborationToolCall", CodexItemKind::CollabToolCall },
    { "webSearch", CodexItemKind::WebSearch },
    { "imageView", CodexItemKind::ImageView },
    { "review", CodexItemKind::Review },
    { "enteredReviewMode", CodexItemKind::Review },
    { "exitedReviewMode", CodexItemKind::Review },
    { "compaction", CodexItemKind::Compaction },
    { "contextCompaction", CodexItemKind::Compaction },
    { "error", CodexItemKind::Error },
};

CodexItemKind kind_of(const json::Value& item)
{
    const std::string* type = string_member(item, "type");
    if (!type)
        return CodexItemKind::Other;
    if (*type == "agentMessage") {
        const std::string* phase = string_member(item, "phase");
        return phase && *phase == "commentary" ? CodexItemKind::AgentCommentary : CodexItemKind::AgentMessage;
    }
    for (const KindName& name : KIND_NAMES) {
        if (name.type == *type)
            return name.kind;
    }
    return CodexItemKind::Other;
}

// The string elements of an array member (objects with a string "text" too when `texts_of_objects`),
// joined by `separator`.
std::string joined_strings(const json::Value* array, std::string_view separator, bool texts_of_objects)
{
    std::string out;
    const json::Array* elements = array ? array->as_array() : nullptr;
    if (!elements)
        return out;
    // A flag rather than a test for empty output, so that an empty first string still gets its
    // separator: "" and "a" joined by ", " give ", a".
    bool first = true;
    for (const json::Value& element : *elements) {
        const std::string* text = element.as_string();
        if (!text && texts_of_objects)
            text = string_member(element, "text");
        if (!text)
            continue;
        if (!first)
            out.append(separator);
        out.append(*text);
        first = false;
    }
    return out;
}

std::string file_changes_text(const json::Value& item)
{
    const json::Value* changes = item.find("changes");
    const json::Array* entries = changes ? changes->as_array() : nullptr;
    std::string out;
    if (!entries)
        return out;
    for (size_t index = 0; index < entries->size(); ++index) {
        const json::Value& change = (*entries)[index];
        const json::Value* kind = change.find("kind");
        // The kind is either a plain string or an object with a "type". A change with type "add",
        // path "a.txt" and diff "+x" becomes "add: a.txt", a line break and "+x"; a kind without
        // usable text is shown as "update".
        if (kind && kind->as_object() && kind->find("type"))
            kind = kind->find("type");
        const std::string* kind_text = kind ? kind->as_string() : nullptr;
        if (index > 0)
            out.append("\n\n");
        out.append(kind_text ? *kind_text : "update");
        out.append(": ");
        out.append(text_or(change, "path", "unknown path"));
        out.push_back('\n');
        out.append(text_or(change, "diff", ""));
    }
    return out;
}

// Reached from visible_text only when the item has none of the common text members and no
// "content". Kinds without a case here get an empty text.
std::string fallback_text(CodexItemKind kind, const json::Value& item)
{
    switch (kind) {
    case CodexItemKind::FileChange:
        return file_changes_text(item);
    case CodexItemKind::McpToolCall: {
        std::string text = text_or(item, "server", "MCP") + "." + text_or(item, "tool", "tool")
            + std::string(SEPARATOR) + text_or(item, "status", "unknown");
        const json::Value* error = item.find("error");
        if (const std::string* message = error ? string_member(*error, "message") : nullptr)
            text += "\n" + *message;
        return text;
    }
    case CodexItemKind::CollabToolCall: {
        std::string text = text_or(item, "tool", "collaboration") + std::string(SEPARATOR)
            + text_or(item, "status", "unknown");
        std::string receivers = joined_strings(item.find("receiverThreadIds"), ", ", false);
        if (!receivers.empty())
            text += std::string(SEPARATOR) + receivers;
        return text;
    }
    case CodexItemKind::WebSearch: {
        const json::Value* action = item.find("action");
        const std::string* action_type = action ? string_member(*action, "type") : nullptr;
        return (action_type ? *action_type : std::string("search")) + ": "
            + text_or(item, "query", "web search");
    }
    case CodexItemKind::ImageView:
        if (const std::string* path = string_member(item, "path"))
            return "Viewed image: " + *path;
        return text_or(item, "result", "Image activity");
    case CodexItemKind::Review:
        return text_or(item, "review", "Review activity");
    case CodexItemKind::Compaction:
        return "Context compacted";
    case CodexItemKind::Other: {
        // The tool's name is preferred to the type. If "tool" is present but not a string, the
        // type is not tried and the general label is used.
        const json::Value* name = item.find("tool") ? item.find("tool") : item.find("type");
        const std::string* name_text = name ? name->as_string() : nullptr;
        std::string text = name_text ? *name_text : std::string("developer activity");
        if (const std::string* status = string_member(item, "status"))
            text += std::string(SEPARATOR) + *status;
        return text;
    }
    default:
        return {};
    }
}

std::string visible_text(CodexItemKind kind, const json::Value& item)
{
    // Returns before the general lookup, so a reasoning item shows its summary and nothing from
    // "text" or "content".
    if (kind == CodexItemKind::Reasoning)
        return joined_strings(item.find("summary"), "\n", false);
    // The order decides: the first key holding a string wins, even an empty one. A command with
    // both "aggregatedOutput" and "command" therefore shows its output, and without any output
    // member the command itself.
    for (std::string_view key : { "text", "message", "aggregatedOutput", "output", "command", "diff" }) {
        if (const std::string* text = string_member(item, key))
            return *text;
    }
    if (const json::Value* content = item.find("content")) {
        if (const std::string* text = content->as_string())
            return *text;
        return joined_strings(content, "\n", true);
    }
    return fallback_text(kind, item);
}

std::optional<json::Value> details_of(CodexItemKind kind, const json::Value& item)
{
    if (kind == CodexItemKind::UserMessage || kind == CodexItemKind::AgentCommentary
        || kind == CodexItemKind::AgentMessage || kind == CodexItemKind::Reasoning)
        return std::nullopt;
    json::Object details;
    for (std::string_view key :
        { "id", "type", "status", "phase", "server", "tool", "action", "path", "review" }) {
        const json::Value* value = item.find(key);
        if (!value)
            continue;
        // Strings are bounded, numbers, booleans and null are copied, and arrays and objects are
        // left out, which keeps the details small whatever the item carries.
        if (const std::string* text = value->as_string())
            details.push_back(std::string(key), diagnostics::sanitize_text(*text, DETAIL_TEXT_LIMIT));
        else if (!value->as_array() && !value->as_object())
            details.push_back(std::string(key), *value);
    }
    // Only the length is kept: a "changes" array of three entries becomes "changesCount" 3.
    for (std::string_view key : { "changes", "content", "receiverThreadIds" }) {
        const json::Value* value = item.find(key);
        if (const json::Array* array = value ? value->as_array() : nullptr)
            details.push_back(std::string(key) + "Count", uint64_t(array->size()));
    }
    return json::Value(std::move(details));
}

// A decimal index with an optional sign, within the signed 64-bit range.
std::optional<int64_t> part_index(std::string_view key)
{
    bool negative = false;
    if (!key.empty() && (key.front() == '+' || key.front() == '-')) {
        negative = key.front() == '-';
        key.remove_prefix(1);
    }
    if (key.empty())
        return std::nullopt;
    uint64_t magnitude = 0;
    // The negative range reaches one further: 9223372036854775808 is accepted only after a minus
    // sign.
    uint64_t bound = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (char c : key) {
        if (c < '0' || c > '9')
            return std::nullopt;
        uint64_t digit = uint64_t(c - '0');
        // Tested before multiplying, so magnitude never wraps. In the positive range,
        // 922337203685477580 accepts 7 as its next digit and refuses 8.
        if (magnitude > (bound - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // INT64_MIN is returned directly because its magnitude has no positive int64_t to negate.
    if (negative)
        return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
    return int64_t(magnitude);
}

// Null when the item has no details or they hold no object of parts. The pointer leads into
// item.details and is invalid once those are replaced.
json::Object* summary_parts(CodexTimelineItem& item)
{
    json::Object* details = item.details ? item.details->as_object() : nullptr;
    json::Value* parts = details ? details->find(SUMMARY_PARTS) : nullptr;
    return parts ? parts->as_object() : nullptr;
}

} // namespace

CodexTimelineItem project_item(std::string_view turn_id, const json::Value& raw, bool completed)
{
    json::Value item = diagnostics::sanitize_value_preserving_string_keys(raw, ITEM_SANITIZE_LIMIT);
    CodexTimelineItem projected;
    // Items without an id share this one, and upsert_item then treats two of them in the same turn
    // as one item.
    projected.id = text_or(item, "id", "unknown-item");
    projected.turn_id = std::string(turn_id);
    projected.completed = completed;
    projected.kind = kind_of(item);
    size_t limit = projected.kind == CodexItemKind::CommandExecution ? COMMAND_TEXT_LIMIT : TEXT_LIMIT;
    projected.text = bounded_head_tail(visible_text(projected.kind, item), limit);
    if (const std::string* status = string_member(item, "status"))
        projected.status = *status;
    projected.details = details_of(projected.kind, item);
    return projected;
}

void upsert_item(CodexThreadState& thread, CodexTimelineItem item)
{
    // Newest first: a streamed item is nearly always the last one.
    auto found
        = std::find_if(thread.items.rbegin(), thread.items.rend(), [&](const CodexTimelineItem& existing) {
              return existing.id == item.id && existing.turn_id == item.turn_id;
          });
    if (found != thread.items.rend()) {
        // A late unfinished version never overwrites a completed item. Completed versions replace
        // whatever is there, and unfinished ones replace each other.
        if (item.completed || !found->completed)
            *found = std::move(item);
    } else {
        thread.items.push_back(std::move(item));
        if (thread.items.size() > TIMELINE_CAP) {
            thread.items.erase(thread.items.begin(), thread.items.end() - TIMELINE_CAP);
            thread.older_items_trimmed = true;
        }
    }
    prune_codex_turn_timings(thread, std::nullopt);
}

namespace detail {

void keep_item_revisions(CodexThreadState& fresh, const CodexThreadState& old)
{
    // The keys view the ids inside `old`, so old.items must not change while this map is in use.
    // One id can occur in several turns, hence a list; the first equal item gives its revision.
    std::unordered_map<std::string_view, std::vector<const CodexTimelineItem*>> by_id;
    for (const CodexTimelineItem& item : old.items)
        by_id[item.id].push_back(&item);
    for (CodexTimelineItem& item : fresh.items) {
        auto found = by_id.find(item.id);
        if (found == by_id.end())
            continue;
        for (const CodexTimelineItem* was : found->second)
            if (*was == item) {
                item.revision = was->revision;
                break;
            }
    }
}

} // namespace detail

void ensure_reasoning_summary_part(CodexTimelineItem& item, int64_t index)
{
    std::string key = std::to_string(index);
    if (!item.details)
        item.details = json::Object { { std::string(SUMMARY_PARTS), json::Object {} } };
    // A part that already exists keeps its text, so ensuring it again loses nothing.
    if (json::Object* parts = summary_parts(item)) {
        if (!parts->find(key))
            parts->push_back(std::move(key), "");
    } else {
        // Details without a parts object are replaced as a whole. Whichever branch runs,
        // summary_parts is non-null afterwards and holds this index, which
        // append_reasoning_summary_part relies on when it dereferences both.
        item.details = json::Object { { std::string(SUMMARY_PARTS), json::Object { { key, "" } } } };
    }
    rebuild_reasoning_summary(item);
}

void append_reasoning_summary_part(CodexTimelineItem& item, int64_t index, std::string_view delta)
{
    ensure_reasoning_summary_part(item, index);
    json::Value* part = summary_parts(item)->find(std::to_string(index));
    if (const std::string* text = part->as_string()) {
        // Grown as a copy because the text lives in the value being overwritten. Sanitising covers
        // the whole grown text, so something split across two deltas is seen in one piece.
        std::string grown = *text;
        append_bounded(grown, delta, TEXT_LIMIT);
        *part = diagnostics::sanitize_streamed_text(grown, TEXT_LIMIT);
    }
    rebuild_reasoning_summary(item);
}

void rebuild_reasoning_summary(CodexTimelineItem& item)
{
    // The numeric key puts part 2 before part 10, which text order would reverse. Keys that are
    // not an index and parts that are not text are skipped.
    std::map<int64_t, const std::string*> ordered;
    if (json::Object* parts = summary_parts(item)) {
        for (const json::Member& member : *parts) {
            auto index = part_index(member.key);
            const std::string* text = member.value.as_string();
            if (index && text)
                ordered[*index] = text;
        }
    }
    std::string joined;
    // An empty part still adds its line break: "a", "" and "b" give "a", a blank line and "b".
    for (auto entry = ordered.begin(); entry != ordered.end(); ++entry) {
        if (entry != ordered.begin())
            joined.push_back('\n');
        joined.append(*entry->second);
    }
    item.text = diagnostics::sanitize_text(joined, TEXT_LIMIT);
    item.stream = {};
    item.touch();
}

void prune_codex_turn_timings(CodexThreadState& thread, std::optional<std::string_view> keep_turn_id)
{
    // upsert_item calls this for each item, so the set below is built only when there is something
    // to prune.
    if (thread.turn_timings.empty())
        return;
    // Holds views into the items and current_turn_id; neither changes while the timings are
    // erased.
    std::unordered_set<std::string_view> kept;
    for (const CodexTimelineItem& item : thread.items)
        kept.insert(item.turn_id);
    if (thread.current_turn_id)
        kept.insert(*thread.current_turn_id);
    if (keep_turn_id)
        kept.insert(*keep_turn_id);
    std::erase_if(thread.turn_timings, [&](const auto& entry) { return !kept.contains(entry.first); });
}

} // namespace codex::state
