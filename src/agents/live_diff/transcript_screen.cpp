#include "agents/live_diff/transcript_screen.hpp"

#include "agents/live_diff/transcript_direct.hpp"
#include "agents/live_diff/transcript_scan.hpp"
#include "agents/live_diff/transcript_text.hpp"

#include <algorithm>
#include <array>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace live_diff::transcript {

namespace {

const KeyNeedle TYPE_KEY_NEEDLE(R"("type")");
constexpr size_t TYPE_KEY_BYTES = 6;
constexpr std::string_view ERROR_KEY = R"("is_error")";

constexpr size_t API_REQUEST_WINDOW = 64;
constexpr std::string_view API_REQUEST = R"("api-request)";
// A head holds fewer keys than a scan keeps, so its walk never runs past them.
static_assert(2 * API_REQUEST_WINDOW / (TYPE_KEY_BYTES + 1) + 2 <= KeyScan::KEPT);

// Everything else a line is asked, in one pass; the order gives the bits below. The keys among them are
// noted at each occurrence, as their values are read.
const NeedleSet LINE_TEXTS { R"("type")", R"("structuredPatch")", R"("tool_use_id")", ERROR_KEY,
    R"("backgroundTaskId")", R"("async_launched")", "Plan updated: step ", "Plan shown (" };
enum LineText : uint32_t {
    TYPE_TEXT = 1 << 0,
    PATCH_TEXT = 1 << 1,
    CALL_TEXT = 1 << 2,
    ERROR_TEXT = 1 << 3,
    TASK_TEXTS = 1 << 4 | 1 << 5,
    STEP_TEXTS = 1 << 6 | 1 << 7,
};
// The searches one by one, each of which stops where its answer is settled, cost less on a long line than
// the one pass, which looks for every text to the end; on a short line each search costs its setting out.
constexpr size_t LONG_LINE = 1024;
const Needle STRUCTURED_PATCH(R"("structuredPatch")");
const Needle TOOL_USE_ID(R"("tool_use_id")");
const KeyNeedle ERROR_KEY_NEEDLE(ERROR_KEY);
const NeedleSet RESULT_KEYS { R"("tool_use_id")", R"("is_error":true)", R"("backgroundTaskId")",
    R"("async_launched")", "Plan updated: step ", "Plan shown (", ERROR_KEY, R"("is_error":false)" };
enum ResultText : uint32_t {
    ANSWERS_CALL_TEXT = 1 << 0,
    COMPACT_ERROR_TEXT = 1 << 1,
    LAUNCH_TEXTS = 1 << 2 | 1 << 3,
    STEP_REPORT_TEXTS = 1 << 4 | 1 << 5,
    ERROR_KEY_TEXT = 1 << 6,
    COMPACT_NO_ERROR_TEXT = 1 << 7,
};

// More occurrences than this send a line to the searches: a short line holds a dozen.
constexpr size_t NOTED = 64;
// A line that starts so has its first `"type"` key at its second byte.
constexpr std::string_view ASSISTANT_FIRST = R"({"type":"assistant")";

bool is_key_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text from `at` on, which is never past its end: `substr` is a call with a check of its own.
std::string_view from(std::string_view text, size_t at)
{
    return { text.data() + at, text.size() - at };
}

// The kind a `"type"` key's value names, or none. Most values are other types (of messages, blocks,
// results): their first letter sets them aside, and no two names that share it both start a value.
uint32_t type_flag(std::string_view value)
{
    if (value.size() < 2 || value[0] != '"')
        return 0;
    // `name` with its quotes.
    auto named = [value](std::string_view name, TypeFlag flag) {
        return value.size() >= name.size() && direct::same_key({ value.data(), name.size() }, name)
            ? uint32_t(flag)
            : 0;
    };
    // Compared in turn rather than by a jump table, whose one indirect branch mispredicted more.
    const char first = value[1];
    if (first == 'u')
        return named(R"("user")", USER);
    if (first == 'a')
        return named(R"("assistant")", ASSISTANT) | named(R"("attachment")", ATTACHMENT);
    if (first == 's')
        return named(R"("system")", SYSTEM);
    if (first == 'q')
        return named(R"("queue-operation")", QUEUE_OPERATION) | named(R"("queued_command")", QUEUED_COMMAND);
    if (first == 'p')
        return named(R"("pr-link")", PR_LINK);
    if (first == 'c')
        return named(R"("custom-title")", CUSTOM_TITLE);
    return 0;
}

// A quoted key that starts at `at`, and where its colon and its value start, as `KeyNeedle::find_value` reads
// them; none when no colon follows it.
std::optional<KeyScan::Key> quoted_key_at(std::string_view line, size_t at, size_t key_bytes)
{
    size_t next = at + key_bytes;
    while (next < line.size() && is_key_space(line[next]))
        ++next;
    if (next == line.size() || line[next] != ':')
        return std::nullopt;
    const size_t colon = next++;
    while (next < line.size() && is_key_space(line[next]))
        ++next;
    return KeyScan::Key { at, colon, next };
}

// The `"type"` keys of a line in the order of a walk over them, whether found by the scan or noted in one
// pass.
struct TypeKeys {
    // Not an aggregate: its keys are not zeroed first.
    explicit TypeKeys(std::string_view text)
        : line(text)
    {
    }

    std::string_view line;
    std::array<KeyScan::Key, NOTED> keys; // the first `count` are set
    size_t count = 0;

    std::string_view haystack() const { return line; }
    const KeyScan::Key* key(size_t index, size_t limit = KeyNeedle::npos) const
    {
        return index < count && keys[index].key < limit ? &keys[index] : nullptr;
    }
};

// An assistant record is one whatever else the line names, so the walk ends there.
template <typename Keys> uint32_t record_types(Keys& type_keys, size_t& first_key)
{
    uint32_t types = 0;
    first_key = KeyNeedle::npos;
    const std::string_view line = type_keys.haystack();
    for (size_t index = 0; !(types & ASSISTANT); ++index) {
        const KeyScan::Key* key = type_keys.key(index);
        if (!key)
            break;
        if (index == 0)
            first_key = key->key;
        types |= type_flag(from(line, key->value));
    }
    return types;
}

// `first_type_key` is where the line's first `"type"` key starts: a head that ends before that key holds
// none.
// The head of a line that the window holds; `length` gets the window's length in it.
[[gnu::always_inline]] inline std::string_view head_of(std::string_view lead, size_t& length)
{
    length = std::min(lead.size(), API_REQUEST_WINDOW);
    while (length < lead.size() && length > 0 && (uint8_t(lead[length]) & 0xC0) == 0x80)
        --length;
    // White space around the colon does not count against the window: the compact form is measured.
    return lead.substr(0, length + API_REQUEST_WINDOW);
}

std::string_view api_request_head(std::string_view line, size_t& length)
{
    return head_of(trim_start_white_space(line), length);
}

// Whether `"api-request` starts in a head at `from` or later. Most heads hold a dash (the timestamp's) but
// not the text's `-r`: that pair is looked for at every start at once, and only a head that holds it is
// searched for the text.
bool names_api_request(std::string_view head, size_t from)
{
    constexpr size_t DASH = 4;
    static_assert(API_REQUEST.substr(DASH, 2) == "-r");
    if (head.size() < from + API_REQUEST.size())
        return false;
#if defined(__SSE2__)
    const size_t starts = head.size() - API_REQUEST.size() + 1;
    if (starts >= from + 16) {
        const __m128i dash = _mm_set1_epi8('-');
        const __m128i r = _mm_set1_epi8('r');
        // Sixteen starts from `at`; their dashes and `r`s lie inside the head.
        auto pairs_at = [&](size_t at) {
            const char* bytes = head.data() + at + DASH;
            return _mm_and_si128(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), dash),
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 1)), r));
        };
        // The last block overlaps the one before it rather than leaving starts to a loop of its own.
        __m128i pairs = pairs_at(starts - 16);
        for (size_t at = from; at + 16 < starts; at += 16)
            pairs = _mm_or_si128(pairs, pairs_at(at));
        if (!_mm_movemask_epi8(pairs))
            return false;
    }
#endif
    return head.find(API_REQUEST, from) != std::string_view::npos;
}

template <typename Keys> bool is_api_request(Keys& type_keys, size_t first_type_key)
{
    const std::string_view line = type_keys.haystack();
    size_t length = 0;
    const std::string_view head = api_request_head(line, length);
    const auto head_start = size_t(head.data() - line.data());
    const size_t head_end = head_start + head.size();
    if (first_type_key == KeyNeedle::npos || first_type_key + TYPE_KEY_BYTES > head_end)
        return false;
    // The head's keys are the line's whose key and colon lie in it; a value past its end starts at its end.
    for (size_t index = 0;; ++index) {
        const KeyScan::Key* key = type_keys.key(index, head_end);
        if (!key || key->key + TYPE_KEY_BYTES > head_end || key->colon >= head_end)
            return false;
        const size_t at = std::min(key->value, head_end) - head_start;
        size_t spaces = 0;
        for (size_t back = at; back > 0 && head[back - 1] != '"'; --back)
            spaces += head[back - 1] != ':';
        if (at - spaces + API_REQUEST.size() > length)
            return false;
        if (from(head, at).starts_with(API_REQUEST))
            return true;
    }
}

template <typename Keys> void screen_types(Keys& type_keys, LineScreen& screen)
{
    size_t first_key = KeyNeedle::npos;
    screen.types = record_types(type_keys, first_key);
    screen.api_request = is_api_request(type_keys, first_key);
}

// Lines that start as an assistant message are settled by their head.
bool is_assistant_first(std::string_view line, LineScreen& screen)
{
    if (line.size() < ASSISTANT_FIRST.size()
        || !direct::same_key({ line.data(), ASSISTANT_FIRST.size() }, ASSISTANT_FIRST))
        return false;
    screen.types = ASSISTANT;
    // A request's head holds the text its value starts with: a head without it needs no walk of its keys.
    // The line starts with its brace, so its head starts there too; the text can start no sooner than the
    // closing quote of the assistant's type.
    size_t length = 0;
    if (names_api_request(head_of(line, length), ASSISTANT_FIRST.size() - 1)) {
        KeyScan type_keys(TYPE_KEY_NEEDLE, line);
        screen.api_request = is_api_request(type_keys, 1);
    }
    return true;
}

// What is asked of a line with a patch, or of one that writes the error key in a compact form, is less.
void keep_what_is_asked(LineScreen& screen)
{
    if (screen.patch) {
        screen = LineScreen { .types = screen.types,
            .api_request = screen.api_request,
            .patch = true,
            .answers_call = screen.answers_call };
    }
    if (screen.compact_error || screen.compact_no_error)
        screen.error_value = false;
}

} // namespace

LineScreen screen_line(std::string_view line)
{
    LineScreen screen;
    if (is_assistant_first(line, screen))
        return screen;
    return line.size() < LONG_LINE ? screen_line_in_one_pass(line) : screen_line_by_searches(line);
}

LineScreen screen_line_in_one_pass(std::string_view line)
{
    LineScreen screen;
    std::array<NeedleSet::Occurrence, NOTED> room;
    NeedleSet::Occurrences noted { .room = room, .every = TYPE_TEXT | ERROR_TEXT };
    const uint32_t found = LINE_TEXTS.find_each(line, noted);
    if (noted.count > room.size())
        return screen_line_by_searches(line);
    TypeKeys type_keys(line);
    bool compact_error = false;
    bool compact_no_error = false;
    bool error_value = false;
    for (size_t index = 0; index < noted.count; ++index) {
        const NeedleSet::Occurrence& occurrence = room[index];
        if (occurrence.text == 0) {
            if (const std::optional<KeyScan::Key> key = quoted_key_at(line, occurrence.at, TYPE_KEY_BYTES))
                type_keys.keys[type_keys.count++] = *key;
            continue;
        }
        const std::string_view after = from(line, occurrence.at + ERROR_KEY.size());
        compact_error |= after.starts_with(":true");
        compact_no_error |= after.starts_with(":false");
        const std::optional<KeyScan::Key> key = quoted_key_at(line, occurrence.at, ERROR_KEY.size());
        error_value |= key && from(line, key->value).starts_with("true");
    }
    screen_types(type_keys, screen);
    if (screen.types & ASSISTANT)
        return screen;
    screen.compact_error = compact_error;
    screen.compact_no_error = compact_no_error;
    screen.error_value = error_value;
    screen.patch = found & PATCH_TEXT;
    screen.answers_call = found & CALL_TEXT;
    screen.error_key = found & ERROR_TEXT;
    screen.launched_task = found & TASK_TEXTS;
    screen.step_report = found & STEP_TEXTS;
    keep_what_is_asked(screen);
    return screen;
}

// Each search runs only where its answer is asked: the walk over the type keys ends at an assistant's, and
// the patch search where the patch starts.
LineScreen screen_line_by_searches(std::string_view line)
{
    LineScreen screen;
    KeyScan type_keys(TYPE_KEY_NEEDLE, line);
    screen_types(type_keys, screen);
    if (screen.types & ASSISTANT)
        return screen;
    screen.patch = STRUCTURED_PATCH.in(line);
    if (screen.patch) {
        screen.answers_call = TOOL_USE_ID.in(line);
        return screen;
    }
    const uint32_t keys = RESULT_KEYS.find_all(line);
    screen.answers_call = keys & ANSWERS_CALL_TEXT;
    screen.compact_error = keys & COMPACT_ERROR_TEXT;
    screen.compact_no_error = keys & COMPACT_NO_ERROR_TEXT;
    screen.error_key = keys & ERROR_KEY_TEXT;
    screen.launched_task = keys & LAUNCH_TEXTS;
    screen.step_report = keys & STEP_REPORT_TEXTS;
    if (screen.error_key && !screen.compact_error && !screen.compact_no_error)
        screen.error_value = ERROR_KEY_NEEDLE.has_value(line, "true");
    return screen;
}

} // namespace live_diff::transcript
