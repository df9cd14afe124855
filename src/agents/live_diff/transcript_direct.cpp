#include "agents/live_diff/transcript_direct.hpp"

#include "agents/live_diff/transcript_direct_stream.hpp"
#include "agents/live_diff/transcript_text.hpp"

#include <simdjson.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

namespace live_diff::transcript::direct {

namespace {

namespace dom = simdjson::dom;
using dom::element_type;

// Values kept whole that nest deeper are left to the general decoder, which holds what it reads to 127
// levels: the parser here allows deeper ones.
constexpr uint32_t MAX_KEPT_DEPTH = 100;
// Kept objects with more members are left to the general decoder: a repeated key is looked for among the
// members kept so far.
constexpr size_t MAX_KEPT_MEMBERS = 64;
// Lines up to this size are parsed by the thread's own parser, which keeps its room; a longer one gets a
// parser for itself, so that a rare long line does not hold memory for the rest of the thread's life.
constexpr size_t MAX_KEPT_PARSER_LINE = 256 * 1024;

// The parser validates the whole line: a line it takes is well-formed JSON throughout, on which the general
// decoder only applies the decoding rules, as the readers below do. Whatever it refuses (an unread value the
// general decoder passes over unchecked, a nesting past its limits) goes to the general decoder.
struct LineParser {
    dom::parser parser { MAX_KEPT_PARSER_LINE };
    std::unique_ptr<dom::parser> long_line;
    std::string padded;
    dom::element root;
    uint64_t generation = 0;
};

LineParser& line_parser()
{
    thread_local LineParser parser;
    return parser;
}

// What a reader has at hand: where lists and kept values go, and how deep the value being read lies.
struct Context {
    Arena& arena;
    uint32_t depth = 0;
};

// The readers of single values: each returns false where the general decoder must decide, a value that
// fails the decoding rules as well as what is left to it.

bool read_value(dom::element value, std::string_view& out, Context&)
{
    return !value.get_string().get(out);
}

bool read_value(dom::element value, MaybeText& out, Context&)
{
    if (value.is_null()) {
        out.reset();
        return true;
    }
    std::string_view text;
    if (value.get_string().get(text))
        return false;
    out = text;
    return true;
}

bool read_value(dom::element value, bool& out, Context&)
{
    return !value.get_bool().get(out);
}

// A whole number from 0 up; negative zero is zero.
bool read_value(dom::element value, uint64_t& out, Context&)
{
    switch (value.type()) {
    case element_type::UINT64:
        out = value.get_uint64().value_unsafe();
        return true;
    case element_type::INT64: {
        const int64_t number = value.get_int64().value_unsafe();
        if (number < 0)
            return false;
        out = uint64_t(number);
        return true;
    }
    default:
        return false;
    }
}

bool read_value(dom::element value, uint32_t& out, Context& context)
{
    uint64_t number = 0;
    if (!read_value(value, number, context) || number > UINT32_MAX)
        return false;
    out = uint32_t(number);
    return true;
}

bool read_value(dom::element value, std::optional<uint64_t>& out, Context& context)
{
    if (value.is_null()) {
        out.reset();
        return true;
    }
    uint64_t number = 0;
    if (!read_value(value, number, context))
        return false;
    out = number;
    return true;
}

// The readers below are flattened into one function per record; the larger helpers they share stay one
// out-of-line copy each (flattened in turn, so that the document's accessors are still inlined), as a copy at
// every key that reads them cost far more to compile than the call costs to run.
#define ORVILAN_SHARED_READER [[gnu::noinline, gnu::flatten]]

// A value kept whole as the general decoder builds it; `depth` counts the containers around it.
ORVILAN_SHARED_READER bool build(dom::element value, uint32_t depth, Arena& arena, Json& out)
{
    switch (value.type()) {
    case element_type::OBJECT: {
        if (depth + 1 > MAX_KEPT_DEPTH)
            return false;
        const dom::object object = value.get_object().value_unsafe();
        const size_t size = object.size();
        if (size > MAX_KEPT_MEMBERS)
            return false;
        const std::span<JsonMember> members = arena.array<JsonMember>(size);
        size_t kept = 0;
        for (const dom::key_value_pair member : object) {
            Json child;
            if (!build(member.value, depth + 1, arena, child))
                return false;
            // A repeated key keeps its last value in its first place.
            JsonMember* existing = nullptr;
            for (size_t index = 0; index < kept && !existing; ++index) {
                if (members[index].key == member.key)
                    existing = &members[index];
            }
            if (existing)
                existing->value = child;
            else
                members[kept++] = JsonMember { member.key, child };
        }
        out = Json::object(members.first(kept));
        return true;
    }
    case element_type::ARRAY: {
        if (depth + 1 > MAX_KEPT_DEPTH)
            return false;
        const dom::array array = value.get_array().value_unsafe();
        const std::span<Json> elements = arena.array<Json>(array.size());
        size_t index = 0;
        for (const dom::element element : array) {
            if (!build(element, depth + 1, arena, elements[index++]))
                return false;
        }
        out = Json::array(elements);
        return true;
    }
    case element_type::STRING:
        out = Json::string(value.get_string().value_unsafe());
        return true;
    case element_type::INT64:
        out = Json::integer(value.get_int64().value_unsafe());
        return true;
    case element_type::UINT64:
        out = Json::integer(value.get_uint64().value_unsafe());
        return true;
    case element_type::DOUBLE:
        out = Json::fraction(value.get_double().value_unsafe());
        return true;
    case element_type::BOOL:
        out = Json::boolean(value.get_bool().value_unsafe());
        return true;
    case element_type::NULL_VALUE:
        out = Json();
        return true;
    }
    return false;
}

// A kept value; null counts as absent.
bool read_value(dom::element value, std::optional<Json>& out, Context& context)
{
    if (value.is_null()) {
        out.reset();
        return true;
    }
    Json built;
    if (!build(value, context.depth, context.arena, built))
        return false;
    out = built;
    return true;
}

// Nested records, their optional forms and their lists, each read by the record's own table.
template <typename Record> struct Nested {
};
template <typename Record>
bool read_value(dom::element value, Record& out, Context& context) requires requires
{
    Nested<Record>::keys();
};
template <typename Record>
bool read_value(dom::element value, std::optional<Record>& out, Context& context) requires requires
{
    Nested<Record>::keys();
};
template <typename Record>
bool read_value(dom::element value, List<Record>& out, Context& context) requires requires
{
    Nested<Record>::keys();
};

// A table of keys: each names a member of the record and how its value is read. `read(value, record,
// context)` returns false where the general decoder must decide.
template <typename Read> struct Key {
    std::string_view name;
    Read read;
};

template <typename Read> constexpr Key<Read> key(std::string_view name, Read read)
{
    return Key<Read> { name, read };
}

// A member read by the reader of its type.
template <typename Record, typename Member> constexpr auto key(std::string_view name, Member Record::*member)
{
    return key(name, [member](dom::element value, Record& record, Context& context) {
        return read_value(value, record.*member, context);
    });
}

template <typename... Keys> constexpr auto keys(Keys... listed)
{
    return std::tuple<Keys...>(listed...);
}

// A record's table made once, at compile time, so that the names it compares keys with are constants.
template <typename Of> constexpr auto table_of = Of::keys();

// Reads an object by its table: a listed key given twice fails the line, unlisted keys are passed over.
// Returns whether each listed key of `present` came.
template <typename Record, typename Table>
bool read_object(dom::element value, Record& record, const Table& table, Context& context, uint64_t* present)
{
    dom::object object;
    if (value.get_object().get(object))
        return false;
    constexpr size_t COUNT = std::tuple_size_v<Table>;
    static_assert(COUNT <= 64, "a table of at most 64 keys");
    uint64_t seen = 0;
    Context inner { context.arena, context.depth + 1 };
    for (const dom::key_value_pair member : object) {
        bool read = true;
        [&]<size_t... Index>(std::index_sequence<Index...>)
        {
            (void)((same_key(member.key, std::get<Index>(table).name)
                           ? (read = !(seen & (uint64_t(1) << Index))
                                   && (seen |= uint64_t(1) << Index,
                                       std::get<Index>(table).read(member.value, record, inner)),
                               true)
                           : false)
                || ...);
        }
        (std::make_index_sequence<COUNT>());
        if (!read)
            return false;
    }
    if (present)
        *present = seen;
    return true;
}

template <typename Record>
bool read_value(dom::element value, Record& out, Context& context) requires requires
{
    Nested<Record>::keys();
}
{
    return read_object(value, out, table_of<Nested<Record>>, context, nullptr);
}

template <typename Record>
bool read_value(dom::element value, std::optional<Record>& out, Context& context) requires requires
{
    Nested<Record>::keys();
}
{
    if (value.is_null()) {
        out.reset();
        return true;
    }
    Record record {};
    if (!read_object(value, record, table_of<Nested<Record>>, context, nullptr))
        return false;
    out = record;
    return true;
}

template <typename Record>
bool read_value(dom::element value, List<Record>& out, Context& context) requires requires
{
    Nested<Record>::keys();
}
{
    dom::array array;
    if (value.get_array().get(array))
        return false;
    const std::span<Record> records = context.arena.array<Record>(array.size());
    size_t index = 0;
    Context inner { context.arena, context.depth + 1 };
    for (const dom::element element : array) {
        if (!read_value(element, records[index++], inner))
            return false;
    }
    out = List<Record>(std::span<const Record>(records));
    return true;
}

ORVILAN_SHARED_READER bool read_timestamp(dom::element value, std::optional<int64_t>& out)
{
    if (value.is_null()) {
        out.reset();
        return true;
    }
    std::string_view text;
    if (value.get_string().get(text))
        return false;
    out = parse_timestamp_ms(text);
    return true;
}

// The envelope's keys, which every record that carries one reads at its top.
template <typename Record> constexpr auto envelope_keys()
{
    return keys(key("isSidechain",
                    [](dom::element value, Record& record, Context& context) {
                        return read_value(value, record.envelope.is_sidechain, context);
                    }),
        key("timestamp",
            [](dom::element value, Record& record, Context&) {
                return read_timestamp(value, record.envelope.time_ms);
            }),
        key("cwd",
            [](dom::element value, Record& record, Context& context) {
                return read_value(value, record.envelope.cwd, context);
            }),
        key("gitBranch", [](dom::element value, Record& record, Context& context) {
            return read_value(value, record.envelope.git_branch, context);
        }));
}

// A string argument; a scalar of another type counts as absent. A container is left to the general decoder,
// which holds its nesting to its limit.
ORVILAN_SHARED_READER bool read_lenient_text(dom::element value, std::optional<LenientText>& out)
{
    switch (value.type()) {
    case element_type::STRING: {
        const std::string_view text = value.get_string().value_unsafe();
        out = LenientText::of(text);
        return true;
    }
    case element_type::OBJECT:
    case element_type::ARRAY:
        return false;
    default:
        return true;
    }
}

bool read_lenient_flag(dom::element value, bool& out)
{
    switch (value.type()) {
    case element_type::BOOL:
        out = value.get_bool().value_unsafe();
        return true;
    case element_type::STRING:
        out = value.get_string().value_unsafe() == "true";
        return true;
    case element_type::OBJECT:
    case element_type::ARRAY:
        return false;
    default:
        out = false;
        return true;
    }
}

template <auto Member> constexpr auto lenient_text(std::string_view name)
{
    return key(name, [](dom::element value, RawToolInput& input, Context&) {
        return read_lenient_text(value, input.*Member);
    });
}

template <auto Member> constexpr auto lenient_flag(std::string_view name)
{
    return key(name, [](dom::element value, RawToolInput& input, Context&) {
        return read_lenient_flag(value, input.*Member);
    });
}

template <> struct Nested<RawToolInput> {
    static constexpr auto keys()
    {
        return direct::keys(lenient_text<&RawToolInput::command>("command"),
            lenient_text<&RawToolInput::description>("description"),
            lenient_flag<&RawToolInput::run_in_background>("run_in_background"),
            lenient_text<&RawToolInput::file_path>("file_path"),
            lenient_text<&RawToolInput::pattern>("pattern"), lenient_text<&RawToolInput::url>("url"),
            lenient_text<&RawToolInput::query>("query"), lenient_text<&RawToolInput::title>("title"),
            lenient_text<&RawToolInput::recap>("recap"), lenient_text<&RawToolInput::ask>("ask"),
            lenient_text<&RawToolInput::scope>("scope"),
            lenient_text<&RawToolInput::plan_file_path>("planFilePath"),
            lenient_flag<&RawToolInput::advance>("advance"), lenient_flag<&RawToolInput::blocked>("blocked"),
            key("items", &RawToolInput::items), key("todos", &RawToolInput::todos),
            key("done", &RawToolInput::done), key("start", &RawToolInput::start));
    }
};

// The arguments of a tool call: only an object is read; an array is left to the general decoder, which
// builds it to check its nesting.
bool read_tool_input(dom::element value, RawToolInput& input, Context& context)
{
    const element_type type = value.type();
    if (type == element_type::ARRAY)
        return false;
    if (type != element_type::OBJECT)
        return true;
    return read_value(value, input, context);
}

template <> struct Nested<RawOutputDetails> {
    static constexpr auto keys()
    {
        return direct::keys(key("thinking_tokens", &RawOutputDetails::thinking_tokens));
    }
};

template <> struct Nested<RawUsage> {
    static constexpr auto keys()
    {
        return direct::keys(key("input_tokens", &RawUsage::input_tokens),
            key("cache_creation_input_tokens", &RawUsage::cache_creation_input_tokens),
            key("cache_read_input_tokens", &RawUsage::cache_read_input_tokens),
            key("output_tokens", &RawUsage::output_tokens),
            key("output_tokens_details", &RawUsage::output_tokens_details));
    }
};

template <> struct Nested<RawBlock> {
    static constexpr auto keys()
    {
        return direct::keys(key("type", &RawBlock::type), key("name", &RawBlock::name),
            key("id", &RawBlock::id),
            key("thinking",
                [](dom::element value, RawBlock& block, Context&) {
                    if (value.is_null()) {
                        block.thinking.reset();
                        return true;
                    }
                    std::string_view text;
                    if (value.get_string().get(text))
                        return false;
                    block.thinking = text.substr(0, char_prefix_bytes(text, MAX_THOUGHT_CHARS));
                    return true;
                }),
            key("input", [](dom::element value, RawBlock& block, Context& context) {
                return read_tool_input(value, block.input, context);
            }));
    }
};

template <> struct Nested<RawAssistantMessage> {
    static constexpr auto keys()
    {
        return direct::keys(key("id", &RawAssistantMessage::id), key("model", &RawAssistantMessage::model),
            key("content", &RawAssistantMessage::content), key("usage", &RawAssistantMessage::usage),
            key("stop_reason", &RawAssistantMessage::stop_reason));
    }
};

template <> struct Nested<RawToolResultBlock> {
    static constexpr auto keys()
    {
        return direct::keys(key("tool_use_id", &RawToolResultBlock::tool_use_id),
            key("is_error", &RawToolResultBlock::is_error));
    }
};

template <> struct Nested<RawLaunchBlock> {
    static constexpr auto keys()
    {
        return direct::keys(
            key("tool_use_id", &RawLaunchBlock::tool_use_id), key("content", &RawLaunchBlock::content));
    }
};

template <> struct Nested<RawLaunchResult> {
    static constexpr auto keys()
    {
        return direct::keys(key("backgroundTaskId", &RawLaunchResult::background_task_id),
            key("isAsync", &RawLaunchResult::is_async), key("status", &RawLaunchResult::status),
            key("agentId", &RawLaunchResult::agent_id), key("description", &RawLaunchResult::description),
            key("outputFile", &RawLaunchResult::output_file));
    }
};

template <> struct Nested<RawMessage> {
    static constexpr auto keys() { return direct::keys(key("content", &RawMessage::content)); }
};

// Details that count by their presence: anything but null, read no further.
template <auto Member> constexpr auto presence(std::string_view name)
{
    return key(name, [](dom::element value, RawApiError& error, Context&) {
        error.*Member = !value.is_null();
        return true;
    });
}

template <> struct Nested<RawApiError> {
    static constexpr auto keys()
    {
        return direct::keys(key("isNetworkDown", &RawApiError::is_network_down),
            presence<&RawApiError::rate_limits>("rateLimits"),
            presence<&RawApiError::connection>("connection"));
    }
};

template <> struct Nested<RawCompactMetadata> {
    static constexpr auto keys()
    {
        return direct::keys(
            key("trigger", &RawCompactMetadata::trigger), key("preTokens", &RawCompactMetadata::pre_tokens));
    }
};

template <> struct Nested<RawQueuedAttachment> {
    static constexpr auto keys()
    {
        return direct::keys(key("type", &RawQueuedAttachment::type),
            key("commandMode", &RawQueuedAttachment::command_mode),
            key("prompt", &RawQueuedAttachment::prompt));
    }
};

template <> struct Nested<RawPlanAttachment> {
    static constexpr auto keys()
    {
        return direct::keys(key("type", &RawPlanAttachment::type),
            key("planFilePath", &RawPlanAttachment::plan_file_path),
            key("isSubAgent", &RawPlanAttachment::is_sub_agent));
    }
};

// `{"message":{"content":[…]}}`: the blocks of a required message, into `Record::content`.
template <typename Record> constexpr auto message_blocks()
{
    return key("message", [](dom::element value, Record& record, Context& context) {
        constexpr auto table = keys(key("content", [](dom::element content, Record& out, Context& inner) {
            return read_value(content, out.content, inner);
        }));
        return read_object(value, record, table, context, nullptr);
    });
}

// The structured result of a tool call: of an object, only the members that a patch result reads, each kept
// whole, a repeated one keeping its last value in its first place; any other value kept whole.
ORVILAN_SHARED_READER bool read_tool_use_result(
    dom::element value, std::optional<Json>& out, Context& context)
{
    if (value.type() != element_type::OBJECT)
        return read_value(value, out, context);
    const dom::object object = value.get_object().value_unsafe();
    constexpr size_t MAX_READ = 4;
    JsonMember members[MAX_READ];
    size_t kept = 0;
    for (const dom::key_value_pair member : object) {
        const std::string_view name = member.key;
        if (!same_key(name, "filePath") && !same_key(name, "type") && !same_key(name, "content")
            && !same_key(name, "structuredPatch"))
            continue;
        Json child;
        if (!build(member.value, context.depth + 1, context.arena, child))
            return false;
        JsonMember* existing = nullptr;
        for (size_t index = 0; index < kept && !existing; ++index) {
            if (members[index].key == name)
                existing = &members[index];
        }
        if (existing)
            existing->value = child;
        else
            members[kept++] = JsonMember { name, child };
    }
    const std::span<JsonMember> stored = context.arena.array<JsonMember>(kept);
    std::copy(members, members + kept, stored.begin());
    out = Json::object(stored);
    return true;
}

// The records of whole lines: the envelope's keys where the record carries one, then its own.
template <typename Record> struct LineKeys;

template <> struct LineKeys<RawRecord> {
    static constexpr auto keys()
    {
        return std::tuple_cat(envelope_keys<RawRecord>(),
            direct::keys(key("type", &RawRecord::type), key("isMeta", &RawRecord::is_meta),
                key("isCompactSummary", &RawRecord::is_compact_summary), key("message", &RawRecord::message),
                key("toolUseResult",
                    [](dom::element value, RawRecord& record, Context& context) {
                        return read_tool_use_result(value, record.tool_use_result, context);
                    }),
                key("customTitle", &RawRecord::custom_title)));
    }
    static constexpr uint64_t REQUIRED = 0;
};

template <> struct LineKeys<RawAssistantRecord> {
    static constexpr auto keys()
    {
        return std::tuple_cat(
            envelope_keys<RawAssistantRecord>(), direct::keys(key("message", &RawAssistantRecord::message)));
    }
    // The message, after the envelope's four keys.
    static constexpr uint64_t REQUIRED = 1 << 4;
};

template <> struct LineKeys<RawToolResultRecord> {
    static constexpr auto keys()
    {
        return std::tuple_cat(
            envelope_keys<RawToolResultRecord>(), direct::keys(message_blocks<RawToolResultRecord>()));
    }
    static constexpr uint64_t REQUIRED = 1 << 4;
};

template <> struct LineKeys<RawSystemRecord> {
    static constexpr auto keys()
    {
        return std::tuple_cat(envelope_keys<RawSystemRecord>(),
            direct::keys(key("subtype", &RawSystemRecord::subtype),
                key("retryAttempt", &RawSystemRecord::retry_attempt),
                key("maxRetries", &RawSystemRecord::max_retries), key("error", &RawSystemRecord::error),
                key("compactMetadata", &RawSystemRecord::compact_metadata)));
    }
    static constexpr uint64_t REQUIRED = 0;
};

template <> struct LineKeys<RawLaunchRecord> {
    static constexpr auto keys()
    {
        return std::tuple_cat(envelope_keys<RawLaunchRecord>(),
            direct::keys(
                message_blocks<RawLaunchRecord>(), key("toolUseResult", &RawLaunchRecord::tool_use_result)));
    }
    static constexpr uint64_t REQUIRED = 1 << 4 | 1 << 5;
};

template <> struct LineKeys<RawQueuedRecord> {
    static constexpr auto keys()
    {
        return std::tuple_cat(envelope_keys<RawQueuedRecord>(),
            direct::keys(key("type", &RawQueuedRecord::type), key("operation", &RawQueuedRecord::operation),
                key("content", &RawQueuedRecord::content), key("attachment", &RawQueuedRecord::attachment)));
    }
    static constexpr uint64_t REQUIRED = 0;
};

template <> struct LineKeys<RawResultRecord> {
    static constexpr auto keys()
    {
        return direct::keys(key("isSidechain", &RawResultRecord::is_sidechain),
            key("timestamp", &RawResultRecord::timestamp), message_blocks<RawResultRecord>());
    }
    static constexpr uint64_t REQUIRED = 1 << 2;
};

template <> struct LineKeys<RawAttachmentRecord> {
    static constexpr auto keys()
    {
        return direct::keys(key("isSidechain", &RawAttachmentRecord::is_sidechain),
            key("timestamp", &RawAttachmentRecord::timestamp),
            key("attachment", &RawAttachmentRecord::attachment));
    }
    static constexpr uint64_t REQUIRED = 1 << 2;
};

template <> struct LineKeys<RawPrLink> {
    static constexpr auto keys()
    {
        return direct::keys(key("prNumber", &RawPrLink::pr_number), key("prUrl", &RawPrLink::pr_url),
            key("timestamp", &RawPrLink::timestamp));
    }
    static constexpr uint64_t REQUIRED = 0;
};

} // namespace

Line::Line(std::string_view text, bool readable_past_end)
    : m_text(text)
    , m_readable_past_end(readable_past_end)
{
}

std::optional<std::string_view> Line::prepared()
{
    if (m_text.size() > MAX_LINE_BYTES)
        return std::nullopt;
    if (!m_prepared) {
        std::string_view text = m_text;
        if (!m_readable_past_end) {
            // Copied before it is trimmed, so that the line is read from its start: its end is not in the
            // cache yet.
            LineParser& state = line_parser();
            const size_t padded_size = text.size() + simdjson::SIMDJSON_PADDING;
            if (state.padded.size() < padded_size)
                state.padded.resize(padded_size);
            std::memcpy(state.padded.data(), text.data(), text.size());
            text = std::string_view(state.padded.data(), text.size());
        }
        // Returned as made, not read back from the two halves just stored: that read waits on the stores.
        const std::string_view trimmed = trim_white_space(text);
        m_prepared = trimmed;
        return trimmed;
    }
    return m_prepared;
}

bool Line::take_pass()
{
    if (m_passed)
        return false;
    m_passed = true;
    return true;
}

bool Line::parsed()
{
    LineParser& state = line_parser();
    if (m_state == State::Waiting) {
        m_state = State::Refused;
        const std::optional<std::string_view> text = prepared();
        if (!text)
            return false;
        m_generation = ++state.generation;
        dom::parser* parser = &state.parser;
        state.long_line.reset();
        if (text->size() > MAX_KEPT_PARSER_LINE) {
            state.long_line = std::make_unique<dom::parser>(MAX_LINE_BYTES);
            parser = state.long_line.get();
        }
        if (parser->parse(text->data(), text->size(), false).get(state.root))
            return false;
        // White space trimmed from the ends is whole characters, so the line is UTF-8 throughout.
        m_validated = true;
        if (!state.root.is_object())
            return false;
        m_state = State::Parsed;
        return true;
    }
    return m_state == State::Parsed && m_generation == state.generation;
}

namespace {

// The document's accessors are small functions that GCC leaves as calls in readers this large; a short line
// costs about as much in those calls as in its parse, so each record's reader is made one function.
template <typename Record>
[[gnu::flatten]] bool read_document(dom::element root, Record& record, Arena& arena)
{
    Context context { arena, 0 };
    uint64_t present = 0;
    if (!read_object(root, record, table_of<LineKeys<Record>>, context, &present))
        return false;
    return (present & LineKeys<Record>::REQUIRED) == LineKeys<Record>::REQUIRED;
}

template <typename Record> std::optional<Record> read_line_record(Line& line, Arena& arena)
{
    if (!line.parsed())
        return std::nullopt;
    Record record {};
    if (!read_document(line_parser().root, record, arena))
        return std::nullopt;
    return record;
}

} // namespace

std::optional<RawRecord> Line::record(Arena& arena)
{
    return read_line_record<RawRecord>(*this, arena);
}

// The forward pass first; what it leaves goes to the document, which settles more lines than the general
// decoder at less cost.
// One record returned from every path, so that it is made in place rather than copied on the way out.
std::optional<RawAssistantRecord> Line::assistant_record(Arena& arena)
{
    const std::optional<std::string_view> text = take_pass() ? prepared() : std::nullopt;
    std::optional<RawAssistantRecord> record = text ? stream::assistant_record(*text, arena) : std::nullopt;
    m_validated |= record.has_value();
    if (!record)
        record = read_line_record<RawAssistantRecord>(*this, arena);
    return record;
}

std::optional<RawToolResultRecord> Line::tool_result_record(Arena& arena)
{
    const std::optional<std::string_view> text = take_pass() ? prepared() : std::nullopt;
    std::optional<RawToolResultRecord> record
        = text ? stream::tool_result_record(*text, arena) : std::nullopt;
    m_validated |= record.has_value();
    if (!record)
        record = read_line_record<RawToolResultRecord>(*this, arena);
    return record;
}

std::optional<RawSystemRecord> Line::system_record(Arena& arena)
{
    return read_line_record<RawSystemRecord>(*this, arena);
}

std::optional<RawLaunchRecord> Line::launch_record(Arena& arena)
{
    return read_line_record<RawLaunchRecord>(*this, arena);
}

std::optional<RawQueuedRecord> Line::queued_record(Arena& arena)
{
    return read_line_record<RawQueuedRecord>(*this, arena);
}

std::optional<RawResultRecord> Line::result_record(Arena& arena)
{
    return read_line_record<RawResultRecord>(*this, arena);
}

std::optional<RawAttachmentRecord> Line::attachment_record(Arena& arena)
{
    return read_line_record<RawAttachmentRecord>(*this, arena);
}

std::optional<RawPrLink> Line::pr_link(Arena& arena)
{
    return read_line_record<RawPrLink>(*this, arena);
}

} // namespace live_diff::transcript::direct

#undef ORVILAN_SHARED_READER
