#include "agents/live_diff/transcript_direct_walk.hpp"

#include "agents/live_diff/transcript_direct.hpp"
#include "agents/live_diff/transcript_text.hpp"

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstring>
#include <memory>

namespace live_diff::transcript::direct::walk {

namespace {

// Deeper lines are left to the other readers; no record listed here lies half as deep.
constexpr uint32_t MAX_DEPTH = 64;
// As the other readers keep values whole: wider kept objects are left to them.
constexpr uint32_t MAX_KEPT_DEPTH = 100;
constexpr size_t MAX_KEPT_MEMBERS = 64;
// The members of a tool call's arguments lie five containers deep in the line.
constexpr uint32_t INPUT_DEPTH = 5;
// Numbers read as counts: more digits could overflow, and no count has them.
constexpr size_t MAX_COUNT_DIGITS = 19;
// Kept integers of more digits may not fit a signed word; they are left to the parser.
constexpr size_t MAX_KEPT_DIGITS = 18;

// Where the walk stands in its line. `end` is the line's end: the bytes past it may be read, never taken.
struct Walk {
    const char* at;
    const char* end;
    Arena& arena;
    uint32_t depth = 0;

    bool has(char c) const { return at < end && *at == c; }
};

bool is_space(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Most lines are written without white space between tokens: one test settles that.
[[gnu::always_inline]] inline void skip_space(Walk& walk)
{
    if (walk.at < walk.end && uint8_t(*walk.at) <= ' ') [[unlikely]] {
        while (walk.at < walk.end && is_space(*walk.at))
            ++walk.at;
    }
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

#if defined(__SSE2__)
// The quotes, backslashes and control characters among bytes at `at`, one bit each.
struct Marks {
    uint64_t quotes = 0;
    uint64_t backslashes = 0;
    uint64_t controls = 0;
};

Marks marks16(const char* at)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return Marks {
        .quotes = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')))),
        .backslashes = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))),
        .controls
        = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes))),
    };
}

Marks marks64(const char* at)
{
    Marks marks;
    for (unsigned part = 0; part < 4; ++part) {
        const Marks sixteen = marks16(at + 16 * part);
        marks.quotes |= sixteen.quotes << (16 * part);
        marks.backslashes |= sixteen.backslashes << (16 * part);
        marks.controls |= sixteen.controls << (16 * part);
    }
    return marks;
}

// The bytes of a block that a backslash escapes, without branches: a run of backslashes escapes every other
// byte from its first. `carried` is whether the block's first byte is escaped by the block before, and is
// set for the next one.
uint64_t escaped_bytes(uint64_t backslashes, uint64_t& carried)
{
    constexpr uint64_t EVEN_BITS = 0x5555555555555555;
    backslashes &= ~carried;
    const uint64_t follows_escape = backslashes << 1 | carried;
    const uint64_t odd_starts = backslashes & ~EVEN_BITS & ~follows_escape;
    uint64_t even_starts = 0;
    carried = __builtin_add_overflow(odd_starts, backslashes, &even_starts) ? 1 : 0;
    return (EVEN_BITS ^ (even_starts << 1)) & follows_escape;
}
#endif

// A string from just after its opening quote to just after its closing one: `raw` is its text as written,
// `escaped` whether it holds a backslash. A control character fails it; what follows a backslash is checked
// only when the string is read, as the parser checks only the strings it reads. Most strings are keys and
// short values, settled by their first sixteen bytes; longer ones hold an escape every few words and are
// looked at 64 bytes at a time without stopping at them.
bool scan_string(Walk& walk, std::string_view& raw, bool& escaped)
{
    const char* start = walk.at;
    const char* end = walk.end;
#if defined(__SSE2__)
    const Marks first = marks16(start);
    const uint64_t stops = first.quotes | first.backslashes | first.controls;
    if (stops && (stops & -stops) == (first.quotes & -first.quotes)) {
        const char* quote = start + std::countr_zero(stops);
        if (quote >= end)
            return false;
        raw = std::string_view(start, size_t(quote - start));
        escaped = false;
        walk.at = quote + 1;
        return true;
    }
    escaped = false;
    uint64_t carried = 0;
    for (const char* block = start; block < end; block += 64) {
        const Marks marks = marks64(block);
        const uint64_t backslashes = marks.backslashes;
        const uint64_t quotes = marks.quotes & ~escaped_bytes(backslashes, carried);
        if (!quotes) {
            if (marks.controls || end - block <= 64)
                return false;
            escaped |= backslashes != 0;
            continue;
        }
        const unsigned at = unsigned(std::countr_zero(quotes));
        const uint64_t before = (uint64_t(1) << at) - 1;
        if (block + at >= end || (marks.controls & before))
            return false;
        escaped |= (backslashes & before) != 0;
        raw = std::string_view(start, size_t(block + at - start));
        walk.at = block + at + 1;
        return true;
    }
    return false;
#else
    escaped = false;
    for (const char* at = start; at < end; ++at) {
        if (*at == '"') {
            raw = std::string_view(start, size_t(at - start));
            walk.at = at + 1;
            return true;
        }
        if (uint8_t(*at) < 0x20)
            return false;
        if (*at == '\\') {
            escaped = true;
            if (++at >= end || uint8_t(*at) < 0x20)
                return false;
        }
    }
    return false;
#endif
}

bool skip_string(Walk& walk)
{
    std::string_view raw;
    bool escaped = false;
    return scan_string(walk, raw, escaped);
}

// The text of a string the walk stands at, its escapes undone into the arena. A `\u` escape is left to the
// parser, whose handling of surrogates this does not repeat.
bool read_text(Walk& walk, std::string_view& out)
{
    if (!walk.has('"'))
        return false;
    ++walk.at;
    std::string_view raw;
    bool escaped = false;
    if (!scan_string(walk, raw, escaped))
        return false;
    if (!escaped) {
        out = raw;
        return true;
    }
    char* bytes = static_cast<char*>(walk.arena.allocate(raw.size(), 1));
    size_t size = 0;
    const char* from = raw.data();
    const char* const last = raw.data() + raw.size();
    while (from < last) {
        const auto* slash = static_cast<const char*>(std::memchr(from, '\\', size_t(last - from)));
        const char* run_end = slash ? slash : last;
        std::memcpy(bytes + size, from, size_t(run_end - from));
        size += size_t(run_end - from);
        if (!slash)
            break;
        // The scan leaves a backslash only where a byte follows it in the string.
        switch (slash[1]) {
        case 'b':
            bytes[size++] = '\b';
            break;
        case 'f':
            bytes[size++] = '\f';
            break;
        case 'n':
            bytes[size++] = '\n';
            break;
        case 'r':
            bytes[size++] = '\r';
            break;
        case 't':
            bytes[size++] = '\t';
            break;
        case '"':
        case '\\':
        case '/':
            bytes[size++] = slash[1];
            break;
        default:
            return false;
        }
        from = slash + 2;
    }
    out = std::string_view(bytes, size);
    return true;
}

bool take_word(Walk& walk, std::string_view word)
{
    if (size_t(walk.end - walk.at) < word.size() || std::memcmp(walk.at, word.data(), word.size()) != 0)
        return false;
    walk.at += word.size();
    return true;
}

// A number as JSON writes it. `digits` counts the digits of its whole part; `whole` is false when it has a
// fraction or an exponent.
bool skip_number(Walk& walk, size_t& digits, bool& whole)
{
    const char* at = walk.at;
    if (at < walk.end && *at == '-')
        ++at;
    const char* first = at;
    if (at < walk.end && *at == '0')
        ++at;
    else if (at < walk.end && *at >= '1' && *at <= '9') {
        while (at < walk.end && is_digit(*at))
            ++at;
    } else {
        return false;
    }
    digits = size_t(at - first);
    whole = true;
    if (at < walk.end && *at == '.') {
        whole = false;
        ++at;
        if (at >= walk.end || !is_digit(*at))
            return false;
        while (at < walk.end && is_digit(*at))
            ++at;
    }
    if (at < walk.end && (*at == 'e' || *at == 'E')) {
        whole = false;
        ++at;
        if (at < walk.end && (*at == '+' || *at == '-'))
            ++at;
        if (at >= walk.end || !is_digit(*at))
            return false;
        while (at < walk.end && is_digit(*at))
            ++at;
    }
    walk.at = at;
    return true;
}

bool skip_value(Walk& walk);

// Calls `visit(key)` at each member's value, which it reads or passes over; false when the object does not
// read or a visit fails. A key with an escape is left to the parser, which compares its unescaped text.
template <typename Visit> bool each_member(Walk& walk, Visit&& visit)
{
    if (!walk.has('{') || ++walk.depth > MAX_DEPTH)
        return false;
    ++walk.at;
    skip_space(walk);
    if (walk.has('}')) {
        ++walk.at;
        --walk.depth;
        return true;
    }
    for (;;) {
        if (!walk.has('"'))
            return false;
        ++walk.at;
        std::string_view key;
        bool escaped = false;
        if (!scan_string(walk, key, escaped) || escaped)
            return false;
        skip_space(walk);
        if (!walk.has(':'))
            return false;
        ++walk.at;
        skip_space(walk);
        if (!visit(key))
            return false;
        skip_space(walk);
        if (walk.has(',')) {
            ++walk.at;
            skip_space(walk);
            continue;
        }
        if (!walk.has('}'))
            return false;
        ++walk.at;
        --walk.depth;
        return true;
    }
}

// Calls `visit()` at each element, which it reads or passes over.
template <typename Visit> bool each_element(Walk& walk, Visit&& visit)
{
    if (!walk.has('[') || ++walk.depth > MAX_DEPTH)
        return false;
    ++walk.at;
    skip_space(walk);
    if (walk.has(']')) {
        ++walk.at;
        --walk.depth;
        return true;
    }
    for (;;) {
        if (!visit())
            return false;
        skip_space(walk);
        if (walk.has(',')) {
            ++walk.at;
            skip_space(walk);
            continue;
        }
        if (!walk.has(']'))
            return false;
        ++walk.at;
        --walk.depth;
        return true;
    }
}

bool skip_object(Walk& walk)
{
    if (!walk.has('{') || ++walk.depth > MAX_DEPTH)
        return false;
    ++walk.at;
    skip_space(walk);
    if (walk.has('}')) {
        ++walk.at;
        --walk.depth;
        return true;
    }
    for (;;) {
        if (!walk.has('"'))
            return false;
        ++walk.at;
        if (!skip_string(walk))
            return false;
        skip_space(walk);
        if (!walk.has(':'))
            return false;
        ++walk.at;
        skip_space(walk);
        if (!skip_value(walk))
            return false;
        skip_space(walk);
        if (walk.has(',')) {
            ++walk.at;
            skip_space(walk);
            continue;
        }
        if (!walk.has('}'))
            return false;
        ++walk.at;
        --walk.depth;
        return true;
    }
}

bool skip_value(Walk& walk)
{
    if (walk.at >= walk.end)
        return false;
    switch (*walk.at) {
    case '"':
        ++walk.at;
        return skip_string(walk);
    case '{':
        return skip_object(walk);
    case '[':
        return each_element(walk, [&walk] { return skip_value(walk); });
    case 't':
        return take_word(walk, "true");
    case 'f':
        return take_word(walk, "false");
    case 'n':
        return take_word(walk, "null");
    default: {
        size_t digits = 0;
        bool whole = true;
        return skip_number(walk, digits, whole);
    }
    }
}

// Values of a list made one by one in the arena, in room that doubles when it fills: counting them first
// would walk the list twice.
template <typename T> struct Room {
    T* first = nullptr;
    size_t count = 0;
    size_t room = 0;

    T* add(Arena& arena)
    {
        if (count == room) {
            room = room ? 2 * room : 4;
            T* larger = static_cast<T*>(arena.allocate(sizeof(T) * room, alignof(T)));
            std::uninitialized_copy(first, first + count, larger);
            first = larger;
        }
        return new (first + count++) T();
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

bool take_null(Walk& walk)
{
    return walk.has('n') && take_word(walk, "null");
}

bool read_maybe_text(Walk& walk, MaybeText& out)
{
    if (take_null(walk)) {
        out.reset();
        return true;
    }
    std::string_view text;
    if (!read_text(walk, text))
        return false;
    out = text;
    return true;
}

bool read_flag(Walk& walk, bool& out)
{
    if (walk.has('t') && take_word(walk, "true")) {
        out = true;
        return true;
    }
    if (walk.has('f') && take_word(walk, "false")) {
        out = false;
        return true;
    }
    return false;
}

// A count: a whole number from 0 up, written without sign, fraction or exponent.
bool read_count(Walk& walk, uint64_t& out)
{
    const char* start = walk.at;
    size_t digits = 0;
    bool whole = true;
    if (!walk.has('-') && skip_number(walk, digits, whole) && whole && digits <= MAX_COUNT_DIGITS) {
        uint64_t number = 0;
        for (const char* at = start; at < walk.at; ++at)
            number = number * 10 + uint64_t(*at - '0');
        out = number;
        return true;
    }
    return false;
}

// A value kept whole as the general decoder builds it; `depth` counts the containers around it.
bool build(Walk& walk, uint32_t depth, Json& out)
{
    if (walk.at >= walk.end)
        return false;
    switch (*walk.at) {
    case '{': {
        if (depth + 1 > MAX_KEPT_DEPTH || ++walk.depth > MAX_DEPTH)
            return false;
        ++walk.at;
        skip_space(walk);
        Room<JsonMember> members;
        size_t fields = 0;
        bool first = true;
        while (!walk.has('}')) {
            if (!first) {
                if (!walk.has(','))
                    return false;
                ++walk.at;
                skip_space(walk);
            }
            first = false;
            std::string_view key;
            Json child;
            if (++fields > MAX_KEPT_MEMBERS || !read_text(walk, key))
                return false;
            skip_space(walk);
            if (!walk.has(':'))
                return false;
            ++walk.at;
            skip_space(walk);
            if (!build(walk, depth + 1, child))
                return false;
            skip_space(walk);
            // A repeated key keeps its last value in its first place.
            JsonMember* existing = nullptr;
            for (size_t index = 0; index < members.count && !existing; ++index) {
                if (members.first[index].key == key)
                    existing = &members.first[index];
            }
            if (existing)
                existing->value = child;
            else
                *members.add(walk.arena) = JsonMember { key, child };
        }
        ++walk.at;
        --walk.depth;
        out = Json::object(members.span());
        return true;
    }
    case '[': {
        if (depth + 1 > MAX_KEPT_DEPTH)
            return false;
        Room<Json> elements;
        if (!each_element(walk, [&] { return build(walk, depth + 1, *elements.add(walk.arena)); }))
            return false;
        out = Json::array(elements.span());
        return true;
    }
    case '"': {
        std::string_view text;
        if (!read_text(walk, text))
            return false;
        out = Json::string(text);
        return true;
    }
    case 't':
    case 'f': {
        bool flag = false;
        if (!read_flag(walk, flag))
            return false;
        out = Json::boolean(flag);
        return true;
    }
    case 'n':
        if (!take_null(walk))
            return false;
        out = Json();
        return true;
    default: {
        // Integers only, and no negative zero: the parser's reading of the others is not repeated here.
        const char* start = walk.at;
        size_t digits = 0;
        bool whole = true;
        if (!skip_number(walk, digits, whole) || !whole || digits > MAX_KEPT_DIGITS)
            return false;
        const bool negative = *start == '-';
        int64_t number = 0;
        for (const char* at = start + (negative ? 1 : 0); at < walk.at; ++at)
            number = number * 10 + int64_t(*at - '0');
        if (negative && number == 0)
            return false;
        out = Json::integer(negative ? -number : number);
        return true;
    }
    }
}

// A kept value; null counts as absent.
bool read_kept(Walk& walk, uint32_t depth, std::optional<Json>& out)
{
    if (take_null(walk)) {
        out.reset();
        return true;
    }
    Json built;
    if (!build(walk, depth, built))
        return false;
    out = built;
    return true;
}

bool is_container(const Walk& walk)
{
    return walk.has('{') || walk.has('[');
}

// A string argument; a scalar of another type counts as absent. A container is left to the general decoder,
// which holds its nesting to its limit.
bool read_lenient_text(Walk& walk, std::optional<LenientText>& out)
{
    if (is_container(walk))
        return false;
    if (!walk.has('"'))
        return skip_value(walk);
    std::string_view text;
    if (!read_text(walk, text))
        return false;
    out = LenientText::of(text);
    return true;
}

bool read_lenient_flag(Walk& walk, bool& out)
{
    if (is_container(walk))
        return false;
    if (walk.has('t') || walk.has('f'))
        return read_flag(walk, out);
    if (walk.has('"')) {
        std::string_view text;
        if (!read_text(walk, text))
            return false;
        out = text == "true";
        return true;
    }
    out = false;
    return skip_value(walk);
}

bool read_tool_input(Walk& walk, RawToolInput& input)
{
    // An array is left to the general decoder, which builds it to check its nesting.
    if (walk.has('['))
        return false;
    if (!walk.has('{'))
        return skip_value(walk);
    uint64_t seen = 0;
    return each_member(walk, [&](std::string_view key) {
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
                return first_time(seen, index) && read_lenient_text(walk, input.*TEXTS[index].member);
        }
        constexpr unsigned FLAGS = std::size(TEXTS);
        if (same_key(key, "run_in_background"))
            return first_time(seen, FLAGS) && read_lenient_flag(walk, input.run_in_background);
        if (same_key(key, "advance"))
            return first_time(seen, FLAGS + 1) && read_lenient_flag(walk, input.advance);
        if (same_key(key, "blocked"))
            return first_time(seen, FLAGS + 2) && read_lenient_flag(walk, input.blocked);
        constexpr unsigned KEPT = FLAGS + 3;
        if (same_key(key, "items"))
            return first_time(seen, KEPT) && read_kept(walk, INPUT_DEPTH, input.items);
        if (same_key(key, "todos"))
            return first_time(seen, KEPT + 1) && read_kept(walk, INPUT_DEPTH, input.todos);
        if (same_key(key, "done"))
            return first_time(seen, KEPT + 2) && read_kept(walk, INPUT_DEPTH, input.done);
        if (same_key(key, "start"))
            return first_time(seen, KEPT + 3) && read_kept(walk, INPUT_DEPTH, input.start);
        return skip_value(walk);
    });
}

bool read_block(Walk& walk, RawBlock& block)
{
    uint64_t seen = 0;
    return each_member(walk, [&](std::string_view key) {
        if (same_key(key, "type"))
            return first_time(seen, 0) && read_text(walk, block.type);
        if (same_key(key, "name"))
            return first_time(seen, 1) && read_maybe_text(walk, block.name);
        if (same_key(key, "id"))
            return first_time(seen, 2) && read_maybe_text(walk, block.id);
        if (same_key(key, "thinking")) {
            if (!first_time(seen, 3))
                return false;
            if (take_null(walk)) {
                block.thinking.reset();
                return true;
            }
            std::string_view text;
            if (!read_text(walk, text))
                return false;
            block.thinking = text.substr(0, char_prefix_bytes(text, MAX_THOUGHT_CHARS));
            return true;
        }
        if (same_key(key, "input"))
            return first_time(seen, 4) && read_tool_input(walk, block.input);
        return skip_value(walk);
    });
}

bool read_usage(Walk& walk, std::optional<RawUsage>& out)
{
    if (take_null(walk)) {
        out.reset();
        return true;
    }
    RawUsage usage {};
    uint64_t seen = 0;
    const bool read = each_member(walk, [&](std::string_view key) {
        if (same_key(key, "input_tokens"))
            return first_time(seen, 0) && read_count(walk, usage.input_tokens);
        if (same_key(key, "cache_creation_input_tokens"))
            return first_time(seen, 1) && read_count(walk, usage.cache_creation_input_tokens);
        if (same_key(key, "cache_read_input_tokens"))
            return first_time(seen, 2) && read_count(walk, usage.cache_read_input_tokens);
        if (same_key(key, "output_tokens"))
            return first_time(seen, 3) && read_count(walk, usage.output_tokens);
        if (same_key(key, "output_tokens_details")) {
            if (!first_time(seen, 4))
                return false;
            if (take_null(walk)) {
                usage.output_tokens_details.reset();
                return true;
            }
            RawOutputDetails details {};
            uint64_t inner = 0;
            if (!each_member(walk, [&](std::string_view name) {
                    if (same_key(name, "thinking_tokens"))
                        return first_time(inner, 0) && read_count(walk, details.thinking_tokens);
                    return skip_value(walk);
                }))
                return false;
            usage.output_tokens_details = details;
            return true;
        }
        return skip_value(walk);
    });
    if (!read)
        return false;
    out = usage;
    return true;
}

template <typename T, typename Read> bool read_list(Walk& walk, List<T>& out, Read read)
{
    Room<T> kept;
    if (!each_element(walk, [&] { return read(*kept.add(walk.arena)); }))
        return false;
    out = List<T>(std::span<const T>(kept.span()));
    return true;
}

bool read_assistant_message(Walk& walk, RawAssistantMessage& message)
{
    uint64_t seen = 0;
    return each_member(walk, [&](std::string_view key) {
        if (same_key(key, "content")) {
            return first_time(seen, 0) && read_list(walk, message.content, [&walk](RawBlock& block) {
                return read_block(walk, block);
            });
        }
        if (same_key(key, "id"))
            return first_time(seen, 1) && read_maybe_text(walk, message.id);
        if (same_key(key, "model"))
            return first_time(seen, 2) && read_maybe_text(walk, message.model);
        if (same_key(key, "usage"))
            return first_time(seen, 3) && read_usage(walk, message.usage);
        if (same_key(key, "stop_reason"))
            return first_time(seen, 4) && read_maybe_text(walk, message.stop_reason);
        return skip_value(walk);
    });
}

bool read_result_block(Walk& walk, RawToolResultBlock& block)
{
    uint64_t seen = 0;
    return each_member(walk, [&](std::string_view key) {
        if (same_key(key, "tool_use_id"))
            return first_time(seen, 0) && read_maybe_text(walk, block.tool_use_id);
        if (same_key(key, "is_error"))
            return first_time(seen, 1) && read_flag(walk, block.is_error);
        return skip_value(walk);
    });
}

// The envelope's keys, read at the top of every record that carries one; bits 0 to 3 of `seen`. `read` is
// set false for any other key, whose value is left where it is.
bool read_envelope(Walk& walk, std::string_view key, Envelope& envelope, uint64_t& seen, bool& read)
{
    if (same_key(key, "timestamp")) {
        if (!first_time(seen, 0))
            return false;
        if (take_null(walk)) {
            envelope.time_ms.reset();
            return true;
        }
        std::string_view text;
        if (!read_text(walk, text))
            return false;
        envelope.time_ms = parse_timestamp_ms(text);
        return true;
    }
    if (same_key(key, "cwd"))
        return first_time(seen, 1) && read_maybe_text(walk, envelope.cwd);
    if (same_key(key, "isSidechain"))
        return first_time(seen, 2) && read_flag(walk, envelope.is_sidechain);
    if (same_key(key, "gitBranch"))
        return first_time(seen, 3) && read_maybe_text(walk, envelope.git_branch);
    read = false;
    return true;
}

constexpr unsigned MESSAGE = 4;

// Reads the line's object through `visit(key, seen)` after the envelope's keys; false when anything is left
// to the other readers, text after the object among it.
template <typename Record, typename Visit>
bool read_line(std::string_view text, bool valid_utf8, Record& record, Arena& arena, Visit&& visit)
{
    // The other readers refuse a line whose bytes are not UTF-8 anywhere, read or not.
    if (!valid_utf8 && !simdjson::validate_utf8(text.data(), text.size()))
        return false;
    Walk walk { text.data(), text.data() + text.size(), arena };
    uint64_t seen = 0;
    const bool read = each_member(walk, [&](std::string_view key) {
        bool envelope = true;
        if (!read_envelope(walk, key, record.envelope, seen, envelope))
            return false;
        return envelope || visit(walk, key, seen);
    });
    if (!read || !(seen & uint64_t(1) << MESSAGE))
        return false;
    skip_space(walk);
    return walk.at == walk.end;
}

// The structured result of a tool call: of an object, only the members that a patch result reads, each kept
// whole, a repeated one keeping its last value in its first place; any other value kept whole.
bool read_tool_use_result(Walk& walk, std::optional<Json>& out)
{
    if (!walk.has('{'))
        return read_kept(walk, 1, out);
    constexpr size_t MAX_READ = 4;
    JsonMember members[MAX_READ];
    size_t kept = 0;
    if (!each_member(walk, [&](std::string_view name) {
            if (!same_key(name, "filePath") && !same_key(name, "type") && !same_key(name, "content")
                && !same_key(name, "structuredPatch"))
                return skip_value(walk);
            Json child;
            if (!build(walk, 2, child))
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
            return true;
        }))
        return false;
    const std::span<JsonMember> stored = walk.arena.array<JsonMember>(kept);
    std::copy(members, members + kept, stored.begin());
    out = Json::object(stored);
    return true;
}

bool read_message(Walk& walk, std::optional<RawMessage>& out)
{
    if (take_null(walk)) {
        out.reset();
        return true;
    }
    RawMessage message;
    uint64_t seen = 0;
    if (!each_member(walk, [&](std::string_view key) {
            if (same_key(key, "content"))
                return first_time(seen, 0) && read_kept(walk, 2, message.content);
            return skip_value(walk);
        }))
        return false;
    out = message;
    return true;
}

} // namespace

[[gnu::flatten]] std::optional<RawRecord> record(std::string_view text, Arena& arena, bool valid_utf8)
{
    if (!valid_utf8 && !simdjson::validate_utf8(text.data(), text.size()))
        return std::nullopt;
    std::optional<RawRecord> out(std::in_place);
    RawRecord& record = *out;
    Walk walk { text.data(), text.data() + text.size(), arena };
    uint64_t seen = 0;
    const bool read = each_member(walk, [&](std::string_view key) {
        bool envelope = true;
        if (!read_envelope(walk, key, record.envelope, seen, envelope))
            return false;
        if (envelope)
            return true;
        if (same_key(key, "type"))
            return first_time(seen, 4) && read_text(walk, record.type);
        if (same_key(key, "isMeta"))
            return first_time(seen, 5) && read_flag(walk, record.is_meta);
        if (same_key(key, "isCompactSummary"))
            return first_time(seen, 6) && read_flag(walk, record.is_compact_summary);
        if (same_key(key, "message"))
            return first_time(seen, 7) && read_message(walk, record.message);
        if (same_key(key, "toolUseResult"))
            return first_time(seen, 8) && read_tool_use_result(walk, record.tool_use_result);
        if (same_key(key, "customTitle"))
            return first_time(seen, 9) && read_maybe_text(walk, record.custom_title);
        return skip_value(walk);
    });
    skip_space(walk);
    if (!read || walk.at != walk.end)
        out.reset();
    return out;
}

// Each walk is made one function, its small readers inlined into it: they are called for every token.
[[gnu::flatten]] std::optional<RawAssistantRecord> assistant_record(
    std::string_view text, Arena& arena, bool valid_utf8)
{
    // Made where it is returned: a record is large.
    std::optional<RawAssistantRecord> out(std::in_place);
    RawAssistantRecord& record = *out;
    if (!read_line(text, valid_utf8, record, arena, [&](Walk& walk, std::string_view key, uint64_t& seen) {
            if (same_key(key, "message"))
                return first_time(seen, MESSAGE) && read_assistant_message(walk, record.message);
            return skip_value(walk);
        }))
        out.reset();
    return out;
}

[[gnu::flatten]] std::optional<RawToolResultRecord> tool_result_record(
    std::string_view text, Arena& arena, bool valid_utf8)
{
    std::optional<RawToolResultRecord> out(std::in_place);
    RawToolResultRecord& record = *out;
    if (!read_line(text, valid_utf8, record, arena, [&](Walk& walk, std::string_view key, uint64_t& seen) {
            if (!same_key(key, "message"))
                return skip_value(walk);
            if (!first_time(seen, MESSAGE))
                return false;
            uint64_t inner = 0;
            return each_member(walk, [&](std::string_view name) {
                if (!same_key(name, "content"))
                    return skip_value(walk);
                return first_time(inner, 0)
                    && read_list(walk, record.content,
                        [&walk](RawToolResultBlock& block) { return read_result_block(walk, block); });
            });
        }))
        out.reset();
    return out;
}

} // namespace live_diff::transcript::direct::walk
