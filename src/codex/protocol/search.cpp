/*
 * Checks and decodes the two kinds of search result, and cuts snippets whose match range still
 * fits the text after sanitising. A "thread/search" page is checked raw, sanitised as a whole and
 * then decoded. A "thread/searchOccurrences" page is decoded raw instead, because its ranges count
 * UTF-16 units of the snippet as sent; each snippet is then sanitised together with its range.
 * `loaded_window_occurrence` finds a match in local text and ends in the same snippet code. Ranges
 * are UTF-16 units at the edges and byte offsets inside, so every step converts at character
 * boundaries.
 */
#include "codex/protocol/search.hpp"

#include "codex/protocol/events.hpp"
#include "codex/protocol/message.hpp"
#include "codex/protocol/protocol_detail.hpp"
#include "wire/diagnostics.hpp"
#include "wire/unicode.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>

namespace json = platform::json;

namespace codex::protocol {
namespace {

using detail::string_member;

constexpr std::string_view SEARCH = "thread/search";
constexpr std::string_view OCCURRENCES = "thread/searchOccurrences";
// `snippet_window` applies this limit in UTF-8 bytes, not in characters or UTF-16 units.
constexpr size_t SNIPPET_LIMIT = 4096;
// The largest offset a range can hold, kept as 64 bits so that the 64-bit counters below are
// compared with it before they are narrowed.
constexpr uint64_t UTF16_MAX = std::numeric_limits<uint32_t>::max();

// `Any` asks only that the member exists; a JSON null satisfies it.
enum class Type { String, Number, Boolean, Array, Any };

struct RequiredThreadMember {
    std::string_view key;
    Type type;
};

// Every member a "thread/search" thread must have, in the order they are checked.
constexpr std::array REQUIRED_THREAD_MEMBERS = {
    RequiredThreadMember { "cliVersion", Type::String },
    RequiredThreadMember { "createdAt", Type::Number },
    RequiredThreadMember { "cwd", Type::String },
    RequiredThreadMember { "ephemeral", Type::Boolean },
    RequiredThreadMember { "id", Type::Any },
    RequiredThreadMember { "modelProvider", Type::String },
    RequiredThreadMember { "preview", Type::String },
    RequiredThreadMember { "projectId", Type::Any },
    RequiredThreadMember { "sessionId", Type::String },
    RequiredThreadMember { "source", Type::Any },
    RequiredThreadMember { "status", Type::Any },
    RequiredThreadMember { "turns", Type::Array },
    RequiredThreadMember { "updatedAt", Type::Number },
};

bool has_type(const json::Value& value, Type type)
{
    switch (type) {
    case Type::String:
        return value.kind() == json::Kind::String;
    case Type::Number:
        return value.kind() == json::Kind::Integer || value.kind() == json::Kind::Fraction;
    case Type::Boolean:
        return value.kind() == json::Kind::Bool;
    case Type::Array:
        return value.kind() == json::Kind::Array;
    case Type::Any:
        return true;
    }
    return false;
}

// The shape check is all or nothing: one absent or mistyped member rejects the thread, and with it
// the page. Members outside the table are ignored.
bool has_thread_shape(const json::Value& thread)
{
    if (!thread.as_object())
        return false;
    for (const RequiredThreadMember& required : REQUIRED_THREAD_MEMBERS) {
        if (!thread.find(required.key))
            return false;
    }
    // The loop above has found every key, so `find` cannot return null in this pass.
    return std::all_of(REQUIRED_THREAD_MEMBERS.begin(), REQUIRED_THREAD_MEMBERS.end(),
        [&](const RequiredThreadMember& required) {
            return has_type(*thread.find(required.key), required.type);
        });
}

// Works on the raw element, so that the thread id is judged as the server sent it and not after
// sanitising may have altered it. The id goes first, which lets a bad one report its own error
// instead of the general schema mismatch; that is why the table lists "id" as `Any`.
Result<void> check_raw_search_result(const json::Value& element)
{
    const json::Value* thread = element.find("thread");
    if (!thread)
        return Error(schema_mismatch(SEARCH));
    ORVILAN_TRY(validate_exact_identifier(string_member(*thread, "id"), SEARCH, "threadId"));
    if (!has_thread_shape(*thread))
        return Error(schema_mismatch(SEARCH));
    return {};
}

std::optional<ThreadSearchResult> decode_search_result(json::Value element)
{
    // Taking the thread leaves null in its place and does not disturb "snippet", which is read
    // from the same element afterwards.
    auto thread = detail::take_member(element, "thread");
    const std::string* snippet = string_member(element, "snippet");
    if (!thread || !snippet)
        return std::nullopt;
    auto summary = PersistedThreadSummary::decode(std::move(*thread));
    if (!summary)
        return std::nullopt;
    return ThreadSearchResult { std::move(*summary), *snippet };
}

// Accepts a null pointer so that callers can pass the result of `find` directly. Fractions are
// refused, and so is anything above 32 bits: 4294967295 passes, 4294967296 gives none.
std::optional<uint32_t> decode_u32(const json::Value* value)
{
    if (!value || value->kind() != json::Kind::Integer)
        return std::nullopt;
    auto number = value->as_u64();
    if (!number || *number > UTF16_MAX)
        return std::nullopt;
    return uint32_t(*number);
}

// All five members are required. The range is only decoded here; whether it fits the snippet is
// decided in `check_occurrence`.
std::optional<ThreadSearchOccurrence> decode_occurrence(const json::Value& element)
{
    const std::string* item_id = string_member(element, "itemId");
    const std::string* snippet = string_member(element, "snippet");
    const std::string* turn_cursor = string_member(element, "turnCursor");
    const std::string* turn_id = string_member(element, "turnId");
    const json::Value* range = element.find("snippetMatchRange");
    if (!item_id || !snippet || !turn_cursor || !turn_id || !range)
        return std::nullopt;
    auto start = decode_u32(range->find("start"));
    auto end = decode_u32(range->find("end"));
    if (!range->as_object() || !start || !end)
        return std::nullopt;
    return ThreadSearchOccurrence { *item_id, *snippet, { *start, *end }, *turn_cursor, *turn_id };
}

// One malformed occurrence rejects the whole page, so a caller never gets a shortened list that
// looks complete.
std::optional<ThreadSearchOccurrencesPage> decode_occurrences_page(const json::Value& result)
{
    const json::Value* data = result.find("data");
    ThreadSearchOccurrencesPage page;
    if (!data || !data->as_array() || !detail::decode_optional_text(result, "nextCursor", page.next_cursor))
        return std::nullopt;
    for (const json::Value& element : *data->as_array()) {
        auto occurrence = decode_occurrence(element);
        if (!occurrence)
            return std::nullopt;
        page.data.push_back(std::move(*occurrence));
    }
    return page;
}

// Rewrites the occurrence in place once its ids, cursor and range have passed. The cursor is only
// checked, never sanitised, since a changed cursor would no longer be the one the server issued.
Result<void> check_occurrence(ThreadSearchOccurrence& occurrence)
{
    ORVILAN_TRY(validate_exact_identifier(&occurrence.turn_id, OCCURRENCES, "turnId"));
    ORVILAN_TRY(validate_exact_identifier(&occurrence.item_id, OCCURRENCES, "itemId"));
    if (unicode::is_blank(occurrence.turn_cursor) || occurrence.turn_cursor.size() > detail::IDENTIFIER_LIMIT)
        return Error("thread/searchOccurrences returned an occurrence without a valid turnCursor");
    ThreadSearchTextRange range = occurrence.snippet_match_range;
    // Must precede the sanitising call, which relies on a valid range. It also has to see the
    // original snippet, because the range was measured on that text.
    if (!utf16_range_to_bytes(occurrence.snippet, range.start, range.end))
        return Error("thread/searchOccurrences returned an invalid UTF-16 match range");
    auto [snippet, new_range] = sanitize_occurrence_snippet(occurrence.snippet, range.start, range.end);
    // Snippet and range are replaced together; the new range has no meaning for the old text.
    occurrence.snippet = std::move(snippet);
    occurrence.snippet_match_range = new_range;
    return {};
}

// Characters from U+10000 upward need a surrogate pair, hence two units.
uint32_t units_of(char32_t code_point)
{
    return code_point < 0x10000 ? 1 : 2;
}

// The length of `text` in UTF-16 code units, saturating.
uint32_t utf16_length(std::string_view text)
{
    uint64_t count = 0;
    for (size_t offset = 0; offset < text.size();) {
        unicode::Utf8Char c = unicode::decode_at(text, offset);
        count = std::min<uint64_t>(count + units_of(c.code_point), UTF16_MAX);
        offset += c.length;
    }
    return uint32_t(count);
}

// The byte offset of the character boundary at `target` UTF-16 units; none inside a pair or past the end.
std::optional<size_t> utf16_to_byte(std::string_view text, uint32_t target)
{
    uint64_t count = 0;
    size_t offset = 0;
    while (count < target) {
        if (offset >= text.size())
            return std::nullopt;
        unicode::Utf8Char c = unicode::decode_at(text, offset);
        count += units_of(c.code_point);
        offset += c.length;
    }
    // Stepping over a pair can overshoot the target. In "a😀b", target 1 gives byte 1 and target 3
    // gives byte 5, but target 2 takes the count from 1 to 3 and gives none. Target 0 gives byte
    // 0, even for empty text.
    if (count != target)
        return std::nullopt;
    return offset;
}

// The largest character boundary of `text`, in UTF-16 units, that is at most `limit`.
uint32_t boundary_at_most(std::string_view text, uint32_t limit)
{
    uint64_t count = 0;
    for (size_t offset = 0; offset < text.size();) {
        unicode::Utf8Char c = unicode::decode_at(text, offset);
        // Stops before a character that would cross the limit: for "a😀", limit 2 gives 1 and limit
        // 3 gives 3. A limit past the end gives the length of the text.
        if (count + units_of(c.code_point) > limit)
            break;
        count += units_of(c.code_point);
        offset += c.length;
    }
    return uint32_t(count);
}

// Picks at most 4096 bytes around the match, with about equal room on both sides. For 10000 bytes
// and a match at 5000 to 5010, the lead is (4096 - 10) / 2 = 2043, so the window is 2957 to 7053
// before boundary adjustment. Near the start the window begins at 0; near the end it is simply
// shorter and is not moved back to fill up.
ByteRange snippet_window(std::string_view snippet, ByteRange match)
{
    if (snippet.size() <= SNIPPET_LIMIT)
        return { 0, snippet.size() };
    auto [match_start, match_end] = match;
    size_t length = match_end - match_start;
    // A match longer than the limit gets no lead, so the window starts at the match and cuts off
    // its tail.
    size_t lead = length <= SNIPPET_LIMIT ? (SNIPPET_LIMIT - length) / 2 : 0;
    size_t start = lead > match_start ? 0 : match_start - lead;
    // The start moves forward and the end moves back, so neither edge splits a character and the
    // window never outgrows the limit. The start stops at the match at the latest.
    while (start > 0 && start < match_start && !unicode::is_boundary_byte(snippet[start]))
        ++start;
    size_t end = std::min(snippet.size(), start + SNIPPET_LIMIT);
    while (end > start && end < snippet.size() && !unicode::is_boundary_byte(snippet[end]))
        --end;
    return { start, end };
}

// Lowers every character on its own and remembers, for each lowered byte, its source character.
struct LoweredText {
    std::string text;
    // Holds one entry per byte of `text`, so the two sizes must stay equal. Lowering can change a
    // character's byte length, as with the three-byte Kelvin sign and "k", so offsets in the
    // lowered text cannot be used on the source directly.
    std::vector<ByteRange> sources;
};

LoweredText lower_by_character(std::string_view text)
{
    LoweredText lowered;
    lowered.text.reserve(text.size());
    lowered.sources.reserve(text.size());
    for (size_t offset = 0; offset < text.size();) {
        unicode::Utf8Char c = unicode::decode_at(text, offset);
        std::string lower = unicode::lowercase_char(c.code_point);
        lowered.text += lower;
        lowered.sources.insert(lowered.sources.end(), lower.size(), ByteRange { offset, offset + c.length });
        offset += c.length;
    }
    return lowered;
}

// An exact match wins over an earlier one that differs in case: "foo" in "Foo foo" gives bytes 4
// to 7, while "FOO" falls through to the lowered search and gives 0 to 3. The result always refers
// to the original text.
std::optional<ByteRange> find_match(std::string_view text, std::string_view query)
{
    if (size_t exact = text.find(query); exact != std::string_view::npos)
        return ByteRange { exact, exact + query.size() };
    LoweredText lowered = lower_by_character(text);
    std::string lowered_query = unicode::lowercase(query);
    size_t found = lowered.text.find(lowered_query);
    // The empty check also protects the index below, where a size of zero would make `found + size
    // - 1` wrong.
    if (found == std::string::npos || lowered_query.empty())
        return std::nullopt;
    // Maps the first and last matched bytes to their source characters, so a match that ends
    // inside a lowered character still covers its whole source.
    return ByteRange { lowered.sources[found].first,
        lowered.sources[found + lowered_query.size() - 1].second };
}

} // namespace

// The turn cursor is left out of the view.
ThreadSearchOccurrenceView ThreadSearchOccurrenceView::from(const ThreadSearchOccurrence& occurrence)
{
    return { occurrence.item_id, occurrence.snippet, occurrence.snippet_match_range, occurrence.turn_id };
}

Result<ThreadSearchPage> parse_thread_search_page(json::Value result)
{
    ORVILAN_TRY(detail::require_data_array(result, SEARCH));
    // Dereferencing "data" relies on the array check just above. All elements are checked before
    // sanitising changes any of them.
    for (const json::Value& element : *result.find("data")->as_array())
        ORVILAN_TRY(check_raw_search_result(element));
    detail::strip_and_sanitize_page(result);
    ThreadSearchPage page;
    if (!detail::decode_optional_text(result, "nextCursor", page.next_cursor)
        || !detail::decode_optional_text(result, "backwardsCursor", page.backwards_cursor))
        return Error(schema_mismatch(SEARCH));
    auto elements = detail::take_data(result);
    if (!elements)
        return Error(schema_mismatch(SEARCH));
    for (json::Value& element : *elements) {
        auto decoded = decode_search_result(std::move(element));
        if (!decoded)
            return Error(schema_mismatch(SEARCH));
        page.data.push_back(std::move(*decoded));
    }
    ORVILAN_TRY(validate_page_size(page.data.size(), SEARCH));
    ORVILAN_TRY(validate_optional_cursor(page.next_cursor, SEARCH));
    ORVILAN_TRY(validate_optional_cursor(page.backwards_cursor, SEARCH));
    for (ThreadSearchResult& found : page.data) {
        // Checked again after sanitising, because the earlier check saw only the raw id.
        if (unicode::is_blank(found.thread.id))
            return Error("thread/search returned a result without a thread id");
        // Drops every member without a field of its own, including ones the shape check demanded,
        // such as "turns" and "cliVersion".
        found.thread.extra = json::Object();
        found.snippet = diagnostics::sanitize_text(found.snippet, SNIPPET_LIMIT);
    }
    return page;
}

// Does not run the page-wide sanitising: altering a snippet before its range is checked would
// shift the units the range counts.
Result<ThreadSearchOccurrencesPage> parse_thread_search_occurrences_page(json::Value result)
{
    auto page = decode_occurrences_page(result);
    if (!page)
        return Error(schema_mismatch(OCCURRENCES));
    ORVILAN_TRY(validate_page_size(page->data.size(), OCCURRENCES));
    ORVILAN_TRY(validate_optional_cursor(page->next_cursor, OCCURRENCES));
    for (ThreadSearchOccurrence& occurrence : page->data)
        ORVILAN_TRY(check_occurrence(occurrence));
    return std::move(*page);
}

// An empty range is valid, a reversed one is not. In "é😀", units 1 to 3 become bytes 2 to 6.
std::optional<ByteRange> utf16_range_to_bytes(std::string_view text, uint32_t start, uint32_t end)
{
    if (start > end)
        return std::nullopt;
    auto start_byte = utf16_to_byte(text, start);
    auto end_byte = start_byte ? utf16_to_byte(text, end) : std::nullopt;
    if (!end_byte)
        return std::nullopt;
    return ByteRange { *start_byte, *end_byte };
}

// Sanitising may change lengths, so the range is found anew by measurement: the window is
// sanitised whole, then the part before the match start and the part before the match end are
// sanitised separately, and their UTF-16 lengths become the new offsets. The caller must pass a
// range that `utf16_range_to_bytes` accepts; the assertion disappears in builds with NDEBUG.
std::pair<std::string, ThreadSearchTextRange> sanitize_occurrence_snippet(
    std::string_view snippet, uint32_t start, uint32_t end)
{
    auto match = utf16_range_to_bytes(snippet, start, end);
    assert(match && "callers check the range first");
    auto [window_start, window_end] = snippet_window(snippet, *match);
    std::string_view window = snippet.substr(window_start, window_end - window_start);
    std::string sanitized = diagnostics::sanitize_text(window, SNIPPET_LIMIT);
    // Clamped to the window and made relative to it, since a match longer than the limit reaches
    // past the window's end.
    size_t prefix_start = std::min(std::max(match->first, window_start), window_end) - window_start;
    size_t prefix_end = std::min(match->second, window_end) - window_start;
    uint32_t sanitized_units = utf16_length(sanitized);
    uint32_t before_start
        = utf16_length(diagnostics::sanitize_text(window.substr(0, prefix_start), SNIPPET_LIMIT));
    uint32_t before_end
        = utf16_length(diagnostics::sanitize_text(window.substr(0, prefix_end), SNIPPET_LIMIT));
    // A sanitised prefix need not equal the start of the sanitised whole, so both offsets are
    // capped at its length and lowered to a character boundary. Since `new_start` is itself a
    // boundary, raising the end to at least that value keeps the range from reversing.
    uint32_t new_start = boundary_at_most(sanitized, std::min(before_start, sanitized_units));
    uint32_t new_end
        = boundary_at_most(sanitized, std::max(std::min(before_end, sanitized_units), new_start));
    return { std::move(sanitized), { new_start, new_end } };
}

std::optional<std::pair<std::string, ThreadSearchTextRange>> loaded_window_occurrence(
    std::string_view text, std::string_view query)
{
    // An empty query would otherwise match at byte 0 of any text.
    if (query.empty())
        return std::nullopt;
    auto match = find_match(text, query);
    if (!match)
        return std::nullopt;
    // A byte match may begin or end inside a character (a query cut in one, or bytes that are not UTF-8):
    // it covers the whole characters it touches, counted as the conversion back to bytes counts them.
    uint64_t count = 0;
    std::optional<uint64_t> start;
    for (size_t offset = 0; offset < text.size() && offset < match->second;) {
        unicode::Utf8Char c = unicode::decode_at(text, offset);
        // The first character that ends after the match begins is the first one touched. In "aéb",
        // a match on bytes 2 to 3 starts inside "é", so the range becomes units 1 to 2.
        if (!start && offset + c.length > match->first)
            start = count;
        count += units_of(c.code_point);
        offset += c.length;
    }
    const uint32_t first = uint32_t(std::min(start.value_or(count), UTF16_MAX));
    const uint32_t last = uint32_t(std::min(count, UTF16_MAX));
    // Capping at 32 bits can leave an offset that is not a character boundary, so the range is
    // tested again before the call that requires a valid one.
    if (!utf16_range_to_bytes(text, first, last))
        return std::nullopt;
    return sanitize_occurrence_snippet(text, first, last);
}

} // namespace codex::protocol
