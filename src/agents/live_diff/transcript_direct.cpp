#include "agents/live_diff/transcript_direct.hpp"

#include "agents/live_diff/transcript_text.hpp"

#include <simdjson.h>

#include <cstring>

namespace live_diff::transcript::direct {

namespace {

namespace json = platform::json;
namespace dom = simdjson::dom;
using dom::element_type;

// Values kept whole that nest deeper are left to the general decoder, which holds what it reads to 127
// levels: the parser here allows deeper ones.
constexpr uint32_t MAX_KEPT_DEPTH = 100;
// Kept objects with more members are left to the general decoder, which indexes long objects.
constexpr size_t MAX_KEPT_MEMBERS = 64;

// The parser validates the whole line: a line it takes is well-formed JSON throughout, on which the general
// decoder only applies the decoding rules, as the readers below do. Whatever it refuses (an unread value the
// general decoder passes over unchecked, a nesting past its limits) goes to the general decoder.
struct LineParser {
    dom::parser parser;
    std::string padded;
};

// Every reader below returns false where the general decoder must decide: a line that fails the decoding
// rules, as well as what these readers leave to it.

// `key == literal`, compared as words of fixed size rather than through a call.
template <size_t N> bool is(std::string_view key, const char (&literal)[N])
{
    return key.size() == N - 1 && std::memcmp(key.data(), literal, N - 1) == 0;
}

// A listed key given twice fails the line.
bool first_time(uint32_t& seen, uint32_t bit)
{
    if (seen & bit)
        return false;
    seen |= bit;
    return true;
}

bool read_string(dom::element value, std::string& out)
{
    std::string_view text;
    if (value.get_string().get(text))
        return false;
    out.assign(text);
    return true;
}

bool read_optional_string(dom::element value, std::optional<std::string>& out)
{
    if (value.is_null()) {
        out.reset();
        return true;
    }
    std::string_view text;
    if (value.get_string().get(text))
        return false;
    out = std::string(text);
    return true;
}

bool read_bool(dom::element value, bool& out)
{
    return !value.get_bool().get(out);
}

// A whole number from 0 up; negative zero is zero.
bool read_u64(dom::element value, uint64_t& out)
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

// Calls `visit(key, value)` -> bool for each member of an object.
template <typename Visit> bool members(dom::element value, Visit&& visit)
{
    dom::object object;
    if (value.get_object().get(object))
        return false;
    for (const dom::key_value_pair member : object) {
        if (!visit(member.key, member.value))
            return false;
    }
    return true;
}

// Calls `visit(element)` -> bool for each element of an array.
template <typename Visit> bool elements(dom::element value, Visit&& visit)
{
    dom::array array;
    if (value.get_array().get(array))
        return false;
    for (const dom::element element : array) {
        if (!visit(element))
            return false;
    }
    return true;
}

// A value kept whole as the general decoder builds it; `depth` counts the containers around it.
bool build(dom::element value, uint32_t depth, json::Value& out)
{
    switch (value.type()) {
    case element_type::OBJECT: {
        if (depth + 1 > MAX_KEPT_DEPTH)
            return false;
        json::Object built;
        const bool read = members(value, [&](std::string_view key, dom::element member) {
            json::Value child;
            if (!build(member, depth + 1, child))
                return false;
            // A repeated key keeps its last value in its first place.
            if (json::Value* existing = built.find(key)) {
                *existing = std::move(child);
                return true;
            }
            if (built.size() == MAX_KEPT_MEMBERS)
                return false;
            built.push_back(std::string(key), std::move(child));
            return true;
        });
        if (!read)
            return false;
        out = json::Value(std::move(built));
        return true;
    }
    case element_type::ARRAY: {
        if (depth + 1 > MAX_KEPT_DEPTH)
            return false;
        json::Array built;
        const bool read = elements(value, [&](dom::element element) {
            json::Value child;
            if (!build(element, depth + 1, child))
                return false;
            built.push_back(std::move(child));
            return true;
        });
        if (!read)
            return false;
        out = json::Value(std::move(built));
        return true;
    }
    case element_type::STRING:
        out = json::Value(std::string(value.get_string().value_unsafe()));
        return true;
    case element_type::INT64:
        out = json::Value(value.get_int64().value_unsafe());
        return true;
    case element_type::UINT64:
        out = json::Value(value.get_uint64().value_unsafe());
        return true;
    case element_type::DOUBLE:
        out = json::Value(value.get_double().value_unsafe());
        return true;
    case element_type::BOOL:
        out = json::Value(value.get_bool().value_unsafe());
        return true;
    case element_type::NULL_VALUE:
        out = json::Value();
        return true;
    }
    return false;
}

// A string argument; a scalar of another type counts as absent. A container is left to the general decoder,
// which holds its nesting to its limit.
bool read_lenient_text(dom::element value, std::optional<LenientText>& out)
{
    switch (value.type()) {
    case element_type::STRING: {
        const std::string_view text = value.get_string().value_unsafe();
        out = LenientText {
            .text = std::string(text.substr(0, char_prefix_bytes(text, MAX_ARGUMENT_CHARS))),
            .hash = fnv1a64(trim_white_space(text)),
        };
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

bool read_kept(dom::element value, uint32_t depth, std::optional<json::Value>& out)
{
    if (value.is_null()) {
        out.reset();
        return true;
    }
    json::Value built;
    if (!build(value, depth, built))
        return false;
    out = std::move(built);
    return true;
}

// The arguments of a tool call, whose value has `depth` containers around it. Only an object is read; an
// array is left to the general decoder, which builds it to check its nesting.
bool read_tool_input(dom::element value, uint32_t depth, RawToolInput& input)
{
    const element_type type = value.type();
    if (type == element_type::ARRAY)
        return false;
    if (type != element_type::OBJECT)
        return true;
    uint32_t seen = 0;
    return members(value, [&](std::string_view key, dom::element field) {
        auto text = [&](uint32_t bit, std::optional<LenientText>& target) {
            return first_time(seen, bit) && read_lenient_text(field, target);
        };
        auto flag = [&](uint32_t bit, bool& target) {
            return first_time(seen, bit) && read_lenient_flag(field, target);
        };
        auto kept = [&](uint32_t bit, std::optional<json::Value>& target) {
            return first_time(seen, bit) && read_kept(field, depth + 1, target);
        };
        if (is(key, "command"))
            return text(1 << 0, input.command);
        if (is(key, "description"))
            return text(1 << 1, input.description);
        if (is(key, "run_in_background"))
            return flag(1 << 2, input.run_in_background);
        if (is(key, "file_path"))
            return text(1 << 3, input.file_path);
        if (is(key, "pattern"))
            return text(1 << 4, input.pattern);
        if (is(key, "url"))
            return text(1 << 5, input.url);
        if (is(key, "query"))
            return text(1 << 6, input.query);
        if (is(key, "title"))
            return text(1 << 7, input.title);
        if (is(key, "recap"))
            return text(1 << 8, input.recap);
        if (is(key, "ask"))
            return text(1 << 9, input.ask);
        if (is(key, "scope"))
            return text(1 << 10, input.scope);
        if (is(key, "planFilePath"))
            return text(1 << 11, input.plan_file_path);
        if (is(key, "advance"))
            return flag(1 << 12, input.advance);
        if (is(key, "blocked"))
            return flag(1 << 13, input.blocked);
        if (is(key, "items"))
            return kept(1 << 14, input.items);
        if (is(key, "todos"))
            return kept(1 << 15, input.todos);
        if (is(key, "done"))
            return kept(1 << 16, input.done);
        if (is(key, "start"))
            return kept(1 << 17, input.start);
        return true;
    });
}

// The envelope's keys: `known` tells whether `key` is one, the result whether it was read.
bool read_envelope_key(
    std::string_view key, dom::element value, uint32_t& seen, Envelope& envelope, bool& known)
{
    known = true;
    if (is(key, "isSidechain"))
        return first_time(seen, 1u << 28) && read_bool(value, envelope.is_sidechain);
    if (is(key, "timestamp")) {
        if (!first_time(seen, 1u << 29))
            return false;
        if (value.is_null()) {
            envelope.time_ms.reset();
            return true;
        }
        std::string_view text;
        if (value.get_string().get(text))
            return false;
        envelope.time_ms = parse_timestamp_ms(text);
        return true;
    }
    if (is(key, "cwd"))
        return first_time(seen, 1u << 30) && read_optional_string(value, envelope.cwd);
    if (is(key, "gitBranch"))
        return first_time(seen, 1u << 31) && read_optional_string(value, envelope.git_branch);
    known = false;
    return false;
}

bool read_output_details(dom::element value, std::optional<RawOutputDetails>& out)
{
    if (value.is_null()) {
        out.reset();
        return true;
    }
    RawOutputDetails details;
    uint32_t seen = 0;
    const bool read = members(value, [&](std::string_view key, dom::element field) {
        if (is(key, "thinking_tokens"))
            return first_time(seen, 1) && read_u64(field, details.thinking_tokens);
        return true;
    });
    if (!read)
        return false;
    out = details;
    return true;
}

bool read_usage(dom::element value, std::optional<RawUsage>& out)
{
    if (value.is_null()) {
        out.reset();
        return true;
    }
    RawUsage usage;
    uint32_t seen = 0;
    const bool read = members(value, [&](std::string_view key, dom::element field) {
        if (is(key, "input_tokens"))
            return first_time(seen, 1 << 0) && read_u64(field, usage.input_tokens);
        if (is(key, "cache_creation_input_tokens"))
            return first_time(seen, 1 << 1) && read_u64(field, usage.cache_creation_input_tokens);
        if (is(key, "cache_read_input_tokens"))
            return first_time(seen, 1 << 2) && read_u64(field, usage.cache_read_input_tokens);
        if (is(key, "output_tokens"))
            return first_time(seen, 1 << 3) && read_u64(field, usage.output_tokens);
        if (is(key, "output_tokens_details"))
            return first_time(seen, 1 << 4) && read_output_details(field, usage.output_tokens_details);
        return true;
    });
    if (!read)
        return false;
    out = std::move(usage);
    return true;
}

// A content block of an assistant message: the line, the message and the content are around it.
bool read_block(dom::element value, RawBlock& block)
{
    constexpr uint32_t BLOCK_DEPTH = 3;
    uint32_t seen = 0;
    return members(value, [&](std::string_view key, dom::element field) {
        if (is(key, "type"))
            return first_time(seen, 1 << 0) && read_string(field, block.type);
        if (is(key, "name"))
            return first_time(seen, 1 << 1) && read_optional_string(field, block.name);
        if (is(key, "id"))
            return first_time(seen, 1 << 2) && read_optional_string(field, block.id);
        if (is(key, "thinking")) {
            if (!first_time(seen, 1 << 3))
                return false;
            if (field.is_null()) {
                block.thinking.reset();
                return true;
            }
            std::string_view text;
            if (field.get_string().get(text))
                return false;
            block.thinking = std::string(text.substr(0, char_prefix_bytes(text, MAX_THOUGHT_CHARS)));
            return true;
        }
        if (is(key, "input"))
            return first_time(seen, 1 << 4) && read_tool_input(field, BLOCK_DEPTH + 1, block.input);
        return true;
    });
}

bool read_assistant_message(dom::element value, RawAssistantMessage& message)
{
    uint32_t seen = 0;
    return members(value, [&](std::string_view key, dom::element field) {
        if (is(key, "id"))
            return first_time(seen, 1 << 0) && read_optional_string(field, message.id);
        if (is(key, "model"))
            return first_time(seen, 1 << 1) && read_optional_string(field, message.model);
        if (is(key, "content")) {
            if (!first_time(seen, 1 << 2))
                return false;
            dom::array blocks;
            if (field.get_array().get(blocks))
                return false;
            message.content.reserve(blocks.size());
            for (const dom::element block : blocks) {
                if (!read_block(block, message.content.emplace_back()))
                    return false;
            }
            return true;
        }
        if (is(key, "usage"))
            return first_time(seen, 1 << 3) && read_usage(field, message.usage);
        if (is(key, "stop_reason"))
            return first_time(seen, 1 << 4) && read_optional_string(field, message.stop_reason);
        return true;
    });
}

bool read_result_block(dom::element value, RawToolResultBlock& block)
{
    uint32_t seen = 0;
    return members(value, [&](std::string_view key, dom::element field) {
        if (is(key, "tool_use_id"))
            return first_time(seen, 1 << 0) && read_optional_string(field, block.tool_use_id);
        if (is(key, "is_error"))
            return first_time(seen, 1 << 1) && read_bool(field, block.is_error);
        return true;
    });
}

bool read_result_message(dom::element value, std::vector<RawToolResultBlock>& blocks)
{
    uint32_t seen = 0;
    return members(value, [&](std::string_view key, dom::element field) {
        if (!is(key, "content"))
            return true;
        if (!first_time(seen, 1))
            return false;
        dom::array elements;
        if (field.get_array().get(elements))
            return false;
        blocks.reserve(elements.size());
        for (const dom::element element : elements) {
            if (!read_result_block(element, blocks.emplace_back()))
                return false;
        }
        return true;
    });
}

// Parses the line as one object and hands its members to `visit(key, value, seen)` -> bool.
template <typename Visit> bool read_line_object(std::string_view line, Visit&& visit)
{
    if (line.size() > MAX_LINE_BYTES)
        return false;
    // Copied before it is trimmed, so that the line is read from its start: its end is not in the cache yet.
    thread_local LineParser buffer;
    const size_t padded_size = line.size() + simdjson::SIMDJSON_PADDING;
    if (buffer.padded.size() < padded_size)
        buffer.padded.resize(padded_size);
    std::memcpy(buffer.padded.data(), line.data(), line.size());
    std::memset(buffer.padded.data() + line.size(), ' ', simdjson::SIMDJSON_PADDING);
    const std::string_view text = trim_white_space(std::string_view(buffer.padded.data(), line.size()));
    dom::element root;
    if (buffer.parser.parse(text.data(), text.size(), false).get(root))
        return false;
    uint32_t seen = 0;
    return members(root, [&](std::string_view key, dom::element value) { return visit(key, value, seen); });
}

// The structured result of a tool call: of an object, only the members that a patch result reads, each kept
// whole, a repeated one keeping its last value in its first place; any other value kept whole.
bool read_tool_use_result(dom::element value, std::optional<json::Value>& out)
{
    constexpr uint32_t RESULT_DEPTH = 1;
    if (value.type() != element_type::OBJECT)
        return read_kept(value, RESULT_DEPTH, out);
    json::Object kept;
    const bool read = members(value, [&](std::string_view key, dom::element member) {
        if (!is(key, "filePath") && !is(key, "type") && !is(key, "content") && !is(key, "structuredPatch"))
            return true;
        json::Value child;
        if (!build(member, RESULT_DEPTH + 1, child))
            return false;
        kept.insert(std::string(key), std::move(child));
        return true;
    });
    if (!read)
        return false;
    out = json::Value(std::move(kept));
    return true;
}

bool read_message(dom::element value, std::optional<RawMessage>& out)
{
    constexpr uint32_t MESSAGE_DEPTH = 1;
    if (value.is_null()) {
        out.reset();
        return true;
    }
    RawMessage message;
    uint32_t seen = 0;
    const bool read = members(value, [&](std::string_view key, dom::element field) {
        if (is(key, "content"))
            return first_time(seen, 1) && read_kept(field, MESSAGE_DEPTH + 1, message.content);
        return true;
    });
    if (!read)
        return false;
    out = std::move(message);
    return true;
}

} // namespace

std::optional<RawRecord> record(std::string_view line)
{
    RawRecord record;
    const bool read = read_line_object(line, [&](std::string_view key, dom::element value, uint32_t& seen) {
        bool known = false;
        const bool read_key = read_envelope_key(key, value, seen, record.envelope, known);
        if (known)
            return read_key;
        if (is(key, "type"))
            return first_time(seen, 1 << 0) && read_string(value, record.type);
        if (is(key, "isMeta"))
            return first_time(seen, 1 << 1) && read_bool(value, record.is_meta);
        if (is(key, "isCompactSummary"))
            return first_time(seen, 1 << 2) && read_bool(value, record.is_compact_summary);
        if (is(key, "message"))
            return first_time(seen, 1 << 3) && read_message(value, record.message);
        if (is(key, "toolUseResult"))
            return first_time(seen, 1 << 4) && read_tool_use_result(value, record.tool_use_result);
        if (is(key, "customTitle"))
            return first_time(seen, 1 << 5) && read_optional_string(value, record.custom_title);
        return true;
    });
    if (!read)
        return std::nullopt;
    return record;
}

std::optional<RawAssistantRecord> assistant_record(std::string_view line)
{
    RawAssistantRecord record;
    bool has_message = false;
    const bool read = read_line_object(line, [&](std::string_view key, dom::element value, uint32_t& seen) {
        bool known = false;
        const bool read_key = read_envelope_key(key, value, seen, record.envelope, known);
        if (known)
            return read_key;
        if (!is(key, "message"))
            return true;
        has_message = true;
        return first_time(seen, 1) && read_assistant_message(value, record.message);
    });
    if (!read || !has_message)
        return std::nullopt;
    return record;
}

std::optional<RawToolResultRecord> tool_result_record(std::string_view line)
{
    RawToolResultRecord record;
    bool has_message = false;
    const bool read = read_line_object(line, [&](std::string_view key, dom::element value, uint32_t& seen) {
        bool known = false;
        const bool read_key = read_envelope_key(key, value, seen, record.envelope, known);
        if (known)
            return read_key;
        if (!is(key, "message"))
            return true;
        has_message = true;
        return first_time(seen, 1) && read_result_message(value, record.content);
    });
    if (!read || !has_message)
        return std::nullopt;
    return record;
}

} // namespace live_diff::transcript::direct
