// Built twice: as it stands, for any CPU, and by transcript_direct_stream_haswell.cpp for AVX2, where
// simdjson's On-Demand reader is its haswell kernel's (here it is the generic one). This build picks one
// at start-up.
#include "agents/live_diff/transcript_direct_stream.hpp"

#include "agents/live_diff/transcript_direct.hpp"
#include "agents/live_diff/transcript_text.hpp"

#include <atomic>
#include <bit>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Without the AVX2 options this fails to compile rather than quietly building the generic reader.
#if defined(ORVILAN_STREAM_HASWELL)
#define SIMDJSON_BUILTIN_IMPLEMENTATION haswell
#define STREAM_KERNEL haswell
#else
#define STREAM_KERNEL generic
#endif

#include <simdjson.h>

namespace live_diff::transcript::direct::stream::STREAM_KERNEL {

namespace {

namespace od = simdjson::ondemand;
using od::json_type;

// As the document reader keeps them: deeper or wider kept values are left to the general decoder.
constexpr uint32_t MAX_KEPT_DEPTH = 100;
constexpr size_t MAX_KEPT_MEMBERS = 64;
constexpr size_t MAX_KEPT_PARSER_LINE = 256 * 1024;
constexpr size_t MIN_PARSER_LINE = 4 * 1024;

// The thread's pass: its parser holds the strings of the last line read.
struct Pass {
    od::parser parser { MAX_KEPT_PARSER_LINE };
    std::unique_ptr<od::parser> long_line;
};

Pass& pass()
{
    thread_local Pass state;
    return state;
}

// The first quote or backslash from `at` on. The line may be read 64 bytes past its end, so it is looked
// for 16 bytes at a time.
const char* quote_or_backslash(const char* at)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (;; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const auto found = uint32_t(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash))));
        if (found)
            return at + std::countr_zero(found);
    }
#else
    while (*at != '"' && *at != '\\')
        ++at;
    return at;
#endif
}

// The key as written. A key with an escape is read only by the general decoder, which compares its
// unescaped text.
bool plain_key(od::field& field, std::string_view& key)
{
    const char* start = field.key().raw();
    const char* end = quote_or_backslash(start);
    if (*end == '\\')
        return false;
    key = std::string_view(start, size_t(end - start));
    return true;
}

// Calls `visit(key, value)` for each member of an object; false when the object does not read or a visit
// fails. Members that a visit leaves unread are passed over by the parser.
template <typename Visit> bool each_member(od::object& object, Visit&& visit)
{
    for (auto member : object) {
        od::field field;
        if (std::move(member).get(field))
            return false;
        std::string_view key;
        if (!plain_key(field, key) || !visit(key, field.value()))
            return false;
    }
    return true;
}

template <typename Visit> bool members(od::value value, Visit&& visit)
{
    od::object object;
    if (value.get_object().get(object))
        return false;
    return each_member(object, visit);
}

// Values of a list made one by one in the arena, in room that doubles when it fills. Most lists hold one or
// two values, and counting them first would walk the whole list twice.
template <typename T> struct Room {
    T* first = nullptr;
    size_t count = 0;
    size_t room = 0;

    // A new value at the end, made by its members' own initializers: `T()` would zero all of it first, and a
    // content block is mostly the room of arguments it does not have.
    T* add(Arena& arena)
    {
        if (count == room) {
            room = room ? 2 * room : 4;
            T* larger = static_cast<T*>(arena.allocate(sizeof(T) * room, alignof(T)));
            std::uninitialized_copy(first, first + count, larger);
            first = larger;
        }
        return new (first + count++) T;
    }
    std::span<T> span() const { return { first, count }; }
};

// A listed key given twice fails the line, as it fails the general decoder's.
bool first_time(uint64_t& seen, unsigned index)
{
    const uint64_t bit = uint64_t(1) << index;
    if (seen & bit)
        return false;
    seen |= bit;
    return true;
}

bool is_null(od::value& value, bool& null)
{
    return !value.is_null().get(null);
}

// A string's text. One without an escape is its bytes where they lie in the line, which outlive the
// parser's copy: unescaping it would only copy it.
bool string_text(od::value& value, std::string_view& out)
{
    const std::string_view token = value.raw_json_token();
    if (!token.empty() && token.front() == '"') {
        const char* start = token.data() + 1;
        const char* end = quote_or_backslash(start);
        if (*end == '"') {
            od::raw_json_string raw;
            if (value.get_raw_json_string().get(raw))
                return false;
            out = std::string_view(start, size_t(end - start));
            return true;
        }
    }
    return !value.get_string().get(out);
}

bool read_text(od::value value, std::string_view& out)
{
    return string_text(value, out);
}

bool read_maybe_text(od::value value, MaybeText& out)
{
    bool null = false;
    if (!is_null(value, null))
        return false;
    if (null) {
        out.reset();
        return true;
    }
    std::string_view text;
    if (!string_text(value, text))
        return false;
    out = text;
    return true;
}

bool read_flag(od::value value, bool& out)
{
    return !value.get_bool().get(out);
}

bool read_number(od::value value, uint64_t& out)
{
    return !value.get_uint64().get(out);
}

// A value kept whole as the general decoder builds it; `depth` counts the containers around it.
bool build(od::value value, uint32_t depth, Arena& arena, Json& out)
{
    json_type type;
    if (value.type().get(type))
        return false;
    switch (type) {
    case json_type::object: {
        if (depth + 1 > MAX_KEPT_DEPTH)
            return false;
        od::object object;
        if (value.get_object().get(object))
            return false;
        Room<JsonMember> members;
        size_t fields = 0;
        for (auto member : object) {
            od::field field;
            std::string_view key;
            Json child;
            if (++fields > MAX_KEPT_MEMBERS || std::move(member).get(field) || field.unescaped_key().get(key)
                || !build(field.value(), depth + 1, arena, child))
                return false;
            // A repeated key keeps its last value in its first place.
            JsonMember* existing = nullptr;
            for (size_t index = 0; index < members.count && !existing; ++index) {
                if (members.first[index].key == key)
                    existing = &members.first[index];
            }
            if (existing)
                existing->value = child;
            else
                *members.add(arena) = JsonMember { key, child };
        }
        out = Json::object(members.span());
        return true;
    }
    case json_type::array: {
        if (depth + 1 > MAX_KEPT_DEPTH)
            return false;
        od::array array;
        if (value.get_array().get(array))
            return false;
        Room<Json> elements;
        for (auto element : array) {
            od::value child;
            if (std::move(element).get(child) || !build(child, depth + 1, arena, *elements.add(arena)))
                return false;
        }
        out = Json::array(elements.span());
        return true;
    }
    case json_type::string: {
        std::string_view text;
        if (!string_text(value, text))
            return false;
        out = Json::string(text);
        return true;
    }
    case json_type::number: {
        od::number number;
        if (value.get_number().get(number))
            return false;
        switch (number.get_number_type()) {
        case od::number_type::signed_integer:
            out = Json::integer(number.get_int64());
            return true;
        case od::number_type::unsigned_integer:
            out = Json::integer(number.get_uint64());
            return true;
        case od::number_type::floating_point_number:
            out = Json::fraction(number.get_double());
            return true;
        }
        return false;
    }
    case json_type::boolean: {
        bool flag = false;
        if (value.get_bool().get(flag))
            return false;
        out = Json::boolean(flag);
        return true;
    }
    case json_type::null: {
        bool null = false;
        if (!is_null(value, null) || !null)
            return false;
        out = Json();
        return true;
    }
    }
    return false;
}

// A kept value; null counts as absent. Kept out of the flattened passes below: inlined there, the
// recursive builder was copied into them level by level, which quadrupled their compile time and code.
[[gnu::noinline]] bool read_kept(od::value value, uint32_t depth, Arena& arena, std::optional<Json>& out)
{
    bool null = false;
    if (!is_null(value, null))
        return false;
    if (null) {
        out.reset();
        return true;
    }
    Json built;
    if (!build(value, depth, arena, built))
        return false;
    out = built;
    return true;
}

// A string argument; a scalar of another type counts as absent and is passed over unread, as the general
// decoder passes over it. A container is left to the general decoder, which holds its nesting to its limit.
bool read_lenient_text(od::value value, std::optional<LenientText>& out)
{
    json_type type;
    if (value.type().get(type))
        return false;
    switch (type) {
    case json_type::string: {
        std::string_view text;
        if (!string_text(value, text))
            return false;
        out = LenientText::of(text);
        return true;
    }
    case json_type::object:
    case json_type::array:
        return false;
    default:
        return true;
    }
}

bool read_lenient_flag(od::value value, bool& out)
{
    json_type type;
    if (value.type().get(type))
        return false;
    switch (type) {
    case json_type::boolean:
        return !value.get_bool().get(out);
    case json_type::string: {
        std::string_view text;
        if (!string_text(value, text))
            return false;
        out = text == "true";
        return true;
    }
    case json_type::object:
    case json_type::array:
        return false;
    default:
        out = false;
        return true;
    }
}

// The members of a tool call's arguments lie five containers deep in the line.
constexpr uint32_t INPUT_DEPTH = 5;

bool read_tool_input(od::value value, RawToolInput& input, Arena& arena)
{
    json_type type;
    if (value.type().get(type))
        return false;
    // An array is left to the general decoder, which builds it to check its nesting.
    if (type == json_type::array)
        return false;
    if (type != json_type::object)
        return true;
    uint64_t seen = 0;
    return members(value, [&](std::string_view key, od::value member) {
        using T = std::optional<LenientText> RawToolInput::*;
        struct Text {
            std::string_view name;
            T member;
        };
        static constexpr Text TEXTS[] = {
            { "command", &RawToolInput::command },
            { "description", &RawToolInput::description },
            { "file_path", &RawToolInput::file_path },
            { "pattern", &RawToolInput::pattern },
            { "url", &RawToolInput::url },
            { "query", &RawToolInput::query },
            { "title", &RawToolInput::title },
            { "recap", &RawToolInput::recap },
            { "ask", &RawToolInput::ask },
            { "scope", &RawToolInput::scope },
            { "planFilePath", &RawToolInput::plan_file_path },
        };
        for (unsigned index = 0; index < std::size(TEXTS); ++index) {
            if (same_key(key, TEXTS[index].name))
                return first_time(seen, index) && read_lenient_text(member, input.*TEXTS[index].member);
        }
        constexpr unsigned FLAGS = std::size(TEXTS);
        if (same_key(key, "run_in_background"))
            return first_time(seen, FLAGS) && read_lenient_flag(member, input.run_in_background);
        if (same_key(key, "advance"))
            return first_time(seen, FLAGS + 1) && read_lenient_flag(member, input.advance);
        if (same_key(key, "blocked"))
            return first_time(seen, FLAGS + 2) && read_lenient_flag(member, input.blocked);
        constexpr unsigned KEPT = FLAGS + 3;
        if (same_key(key, "items"))
            return first_time(seen, KEPT) && read_kept(member, INPUT_DEPTH, arena, input.items);
        if (same_key(key, "todos"))
            return first_time(seen, KEPT + 1) && read_kept(member, INPUT_DEPTH, arena, input.todos);
        if (same_key(key, "done"))
            return first_time(seen, KEPT + 2) && read_kept(member, INPUT_DEPTH, arena, input.done);
        if (same_key(key, "start"))
            return first_time(seen, KEPT + 3) && read_kept(member, INPUT_DEPTH, arena, input.start);
        return true;
    });
}

bool read_block(od::value value, RawBlock& block, Arena& arena)
{
    uint64_t seen = 0;
    return members(value, [&](std::string_view key, od::value member) {
        if (same_key(key, "type"))
            return first_time(seen, 0) && read_text(member, block.type);
        if (same_key(key, "name"))
            return first_time(seen, 1) && read_maybe_text(member, block.name);
        if (same_key(key, "id"))
            return first_time(seen, 2) && read_maybe_text(member, block.id);
        if (same_key(key, "thinking")) {
            if (!first_time(seen, 3))
                return false;
            bool null = false;
            if (!is_null(member, null))
                return false;
            if (null) {
                block.thinking.reset();
                return true;
            }
            std::string_view text;
            if (!string_text(member, text))
                return false;
            block.thinking = text.substr(0, char_prefix_bytes(text, MAX_THOUGHT_CHARS));
            return true;
        }
        if (same_key(key, "input"))
            return first_time(seen, 4) && read_tool_input(member, block.input, arena);
        return true;
    });
}

bool read_usage(od::value value, std::optional<RawUsage>& out)
{
    bool null = false;
    if (!is_null(value, null))
        return false;
    if (null) {
        out.reset();
        return true;
    }
    // Read where it is kept: a usage that does not read fails the whole line.
    RawUsage& usage = out.emplace();
    uint64_t seen = 0;
    const bool read = members(value, [&](std::string_view key, od::value member) {
        if (same_key(key, "input_tokens"))
            return first_time(seen, 0) && read_number(member, usage.input_tokens);
        if (same_key(key, "cache_creation_input_tokens"))
            return first_time(seen, 1) && read_number(member, usage.cache_creation_input_tokens);
        if (same_key(key, "cache_read_input_tokens"))
            return first_time(seen, 2) && read_number(member, usage.cache_read_input_tokens);
        if (same_key(key, "output_tokens"))
            return first_time(seen, 3) && read_number(member, usage.output_tokens);
        if (same_key(key, "output_tokens_details")) {
            if (!first_time(seen, 4) || !is_null(member, null))
                return false;
            if (null) {
                usage.output_tokens_details.reset();
                return true;
            }
            RawOutputDetails details {};
            uint64_t inner = 0;
            if (!members(member, [&](std::string_view name, od::value count) {
                    if (same_key(name, "thinking_tokens"))
                        return first_time(inner, 0) && read_number(count, details.thinking_tokens);
                    return true;
                }))
                return false;
            usage.output_tokens_details = details;
            return true;
        }
        return true;
    });
    return read;
}

// The elements of an array read one by one where they are kept.
template <typename T, typename Read> bool read_list(od::value value, Arena& arena, List<T>& out, Read read)
{
    od::array array;
    if (value.get_array().get(array))
        return false;
    Room<T> kept;
    for (auto element : array) {
        od::value item;
        if (std::move(element).get(item) || !read(item, *kept.add(arena)))
            return false;
    }
    out = List<T>(std::span<const T>(kept.span()));
    return true;
}

bool read_assistant_message(od::value value, RawAssistantMessage& message, Arena& arena)
{
    uint64_t seen = 0;
    return members(value, [&](std::string_view key, od::value member) {
        if (same_key(key, "content")) {
            return first_time(seen, 0)
                && read_list(member, arena, message.content,
                    [&arena](od::value block, RawBlock& out) { return read_block(block, out, arena); });
        }
        if (same_key(key, "id"))
            return first_time(seen, 1) && read_maybe_text(member, message.id);
        if (same_key(key, "model"))
            return first_time(seen, 2) && read_maybe_text(member, message.model);
        if (same_key(key, "usage"))
            return first_time(seen, 3) && read_usage(member, message.usage);
        if (same_key(key, "stop_reason"))
            return first_time(seen, 4) && read_maybe_text(member, message.stop_reason);
        return true;
    });
}

bool read_result_block(od::value value, RawToolResultBlock& block)
{
    uint64_t seen = 0;
    return members(value, [&](std::string_view key, od::value member) {
        if (same_key(key, "tool_use_id"))
            return first_time(seen, 0) && read_maybe_text(member, block.tool_use_id);
        if (same_key(key, "is_error"))
            return first_time(seen, 1) && read_flag(member, block.is_error);
        return true;
    });
}

// The envelope's keys, read at the top of every record that carries one; bits 0 to 3 of `seen`.
bool read_envelope(std::string_view key, od::value& value, Envelope& envelope, uint64_t& seen, bool& read)
{
    if (same_key(key, "timestamp")) {
        bool null = false;
        if (!first_time(seen, 0) || !is_null(value, null))
            return false;
        if (null) {
            envelope.time_ms.reset();
            return true;
        }
        std::string_view text;
        if (!string_text(value, text))
            return false;
        envelope.time_ms = parse_timestamp_ms(text);
        return true;
    }
    if (same_key(key, "cwd"))
        return first_time(seen, 1) && read_maybe_text(value, envelope.cwd);
    if (same_key(key, "isSidechain"))
        return first_time(seen, 2) && read_flag(value, envelope.is_sidechain);
    if (same_key(key, "gitBranch"))
        return first_time(seen, 3) && read_maybe_text(value, envelope.git_branch);
    read = false;
    return true;
}

constexpr unsigned MESSAGE = 4;

// Reads the line's object through `visit(key, value, seen)` after the envelope's keys; false when anything
// is left to the general decoder, including text after the object.
template <typename Record, typename Visit>
bool read_line(std::string_view text, Record& record, Visit&& visit)
{
    Pass& state = pass();
    od::parser* parser = &state.parser;
    state.long_line.reset();
    if (text.size() > MAX_KEPT_PARSER_LINE) {
        state.long_line = std::make_unique<od::parser>(text.size());
        parser = state.long_line.get();
    } else if (parser->capacity() < text.size()) {
        // Room for the longest line so far, rounded up so that a run of longer lines grows it seldom.
        if (parser->allocate(
                std::min(std::bit_ceil(std::max(text.size(), MIN_PARSER_LINE)), MAX_KEPT_PARSER_LINE)))
            return false;
    }
    od::document document;
    if (parser->iterate(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING).get(document))
        return false;
    od::object root;
    if (document.get_object().get(root))
        return false;
    uint64_t seen = 0;
    const bool read = each_member(root, [&](std::string_view key, od::value value) {
        bool envelope = true;
        if (!read_envelope(key, value, record.envelope, seen, envelope))
            return false;
        return envelope || visit(key, value, seen);
    });
    if (!read || !(seen & uint64_t(1) << MESSAGE))
        return false;
    const char* after = nullptr;
    if (document.current_location().get(after) != simdjson::OUT_OF_BOUNDS)
        return false;
    return true;
}

} // namespace

// Each pass is made one function: GCC leaves the value iterators' small functions as calls otherwise, and
// they are most of a pass's cost.
[[gnu::flatten]] std::optional<RawAssistantRecord> assistant_record(std::string_view text, Arena& arena)
{
    // Made where it is returned: a record is large, and each copy of it cost as much as a short key's
    // reading.
    std::optional<RawAssistantRecord> out(std::in_place);
    RawAssistantRecord& record = *out;
    if (!read_line(text, record, [&](std::string_view key, od::value& value, uint64_t& seen) {
            if (same_key(key, "message"))
                return first_time(seen, MESSAGE) && read_assistant_message(value, record.message, arena);
            return true;
        }))
        out.reset();
    return out;
}

[[gnu::flatten]] std::optional<RawToolResultRecord> tool_result_record(std::string_view text, Arena& arena)
{
    std::optional<RawToolResultRecord> out(std::in_place);
    RawToolResultRecord& record = *out;
    if (!read_line(text, record, [&](std::string_view key, od::value& value, uint64_t& seen) {
            if (!same_key(key, "message"))
                return true;
            if (!first_time(seen, MESSAGE))
                return false;
            uint64_t inner = 0;
            return members(value, [&](std::string_view name, od::value content) {
                if (!same_key(name, "content"))
                    return true;
                return first_time(inner, 0)
                    && read_list(
                        content, arena, record.content, [](od::value block, RawToolResultBlock& block_out) {
                            return read_result_block(block, block_out);
                        });
            });
        }))
        out.reset();
    return out;
}

} // namespace live_diff::transcript::direct::stream::STREAM_KERNEL

#if !defined(ORVILAN_STREAM_HASWELL)
namespace live_diff::transcript::direct::stream {

#if defined(__x86_64__)
namespace haswell {
std::optional<RawAssistantRecord> assistant_record(std::string_view text, Arena& arena);
std::optional<RawToolResultRecord> tool_result_record(std::string_view text, Arena& arena);
} // namespace haswell
#endif

namespace {

struct Walks {
    Kernel kernel;
    std::optional<RawAssistantRecord> (*assistant)(std::string_view, Arena&);
    std::optional<RawToolResultRecord> (*tool_result)(std::string_view, Arena&);
};

constexpr Walks GENERIC { Kernel::generic, generic::assistant_record, generic::tool_result_record };
#if defined(__x86_64__)
constexpr Walks HASWELL { Kernel::haswell, haswell::assistant_record, haswell::tool_result_record };
#else
constexpr Walks HASWELL = GENERIC;
#endif

// As simdjson chose for its own first stage, so that SIMDJSON_FORCE_IMPLEMENTATION settles both.
bool can_run(Kernel kernel)
{
    if (kernel == Kernel::generic)
        return true;
#if !defined(__x86_64__)
    return false;
#endif
    const std::string_view name = simdjson::get_active_implementation()->name();
    return name == "haswell" || name == "icelake";
}

std::atomic<const Walks*>& chosen()
{
    static std::atomic<const Walks*> walks { can_run(Kernel::haswell) ? &HASWELL : &GENERIC };
    return walks;
}

} // namespace

Kernel kernel()
{
    return chosen().load(std::memory_order_relaxed)->kernel;
}

bool use_kernel(Kernel kernel)
{
    if (!can_run(kernel))
        return false;
    chosen().store(kernel == Kernel::haswell ? &HASWELL : &GENERIC, std::memory_order_relaxed);
    return true;
}

std::optional<RawAssistantRecord> assistant_record(std::string_view text, Arena& arena)
{
    return chosen().load(std::memory_order_relaxed)->assistant(text, arena);
}

std::optional<RawToolResultRecord> tool_result_record(std::string_view text, Arena& arena)
{
    return chosen().load(std::memory_order_relaxed)->tool_result(text, arena);
}

} // namespace live_diff::transcript::direct::stream
#endif
#undef STREAM_KERNEL
