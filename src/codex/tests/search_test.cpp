/*
 * Checks how search results are parsed, cut and made fit for display, with most effort on match
 * ranges. Ranges count UTF-16 code units while the text is UTF-8, so the cases mix ASCII, accented
 * letters and emoji to tell the two counts apart. The first tests cover conversion, the snippet
 * window and the local search on plain strings. The later ones feed whole JSON pages, made by
 * small builders and then altered in one place, to the page parsers and compare the exact error
 * text.
 */
#include "codex/protocol/search.hpp"

#include "codex/tests/test_json.hpp"
#include "wire/diagnostics.hpp"

#include <gtest/gtest.h>

namespace codex::protocol {
namespace {

using test::compact;
using test::json_value;

// Compared as whole strings, so a change of wording in the parser has to be repeated here.
constexpr std::string_view SEARCH_MISMATCH = "thread/search response did not match the pinned 0.149.1 schema";
constexpr std::string_view OCCURRENCES_MISMATCH
    = "thread/searchOccurrences response did not match the pinned 0.149.1 schema";

TEST(Utf16Range, ToBytes)
{
    const std::string text = "a\U0001F600b"; // 6 bytes, 4 code units
    struct Case {
        uint32_t start, end;
        std::optional<ByteRange> expected;
    };
    // The emoji takes bytes 1 to 4 and units 1 and 2, so units 1..3 become bytes 1..5. Unit 2 lies
    // between its two halves and can neither begin nor end a range. Unit 4 is the end of the text
    // and is allowed, 5 is past it, and a start after the end gives none.
    const Case cases[] = {
        { 1, 3, ByteRange { 1, 5 } },
        { 1, 2, std::nullopt },
        { 2, 3, std::nullopt },
        { 4, 4, ByteRange { 6, 6 } },
        { 4, 5, std::nullopt },
        { 3, 1, std::nullopt },
        { 0, 0, ByteRange { 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        EXPECT_EQ(utf16_range_to_bytes(text, c.start, c.end), c.expected);
    }
    EXPECT_EQ(utf16_range_to_bytes("", 0, 0), (ByteRange { 0, 0 }));
}

TEST(OccurrenceSnippet, WindowAroundTheMatch)
{
    struct Case {
        std::string_view name;
        size_t length;
        uint32_t start, end;
        size_t window_start, window_length;
        ThreadSearchTextRange range;
    };
    // The window is 4096 long with the match centred. For 5000..5100, (4096 - 100) / 2 = 1998
    // units go before it, so the window starts at 3002. Near the end it is cut and not moved left:
    // 4990 - 2043 = 2947 leaves 2053 units. A match longer than the window starts it, and its
    // range is cut to 4096.
    const Case cases[] = {
        { "match in the middle", 10000, 5000, 5100, 3002, 4096, { 1998, 2098 } },
        { "match at the very end", 5000, 4990, 5000, 2947, 2053, { 2043, 2053 } },
        { "match longer than the window", 5000, 0, 4500, 0, 4096, { 0, 4096 } },
        { "short snippet is its own window", 300, 10, 20, 0, 300, { 10, 20 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string snippet;
        // The running alphabet makes a window that is off by one give different text, which a
        // single repeated letter would hide.
        for (size_t i = 0; i < c.length; ++i)
            snippet.push_back(char('a' + i % 26));
        auto [text, range] = sanitize_occurrence_snippet(snippet, c.start, c.end);
        EXPECT_EQ(text, snippet.substr(c.window_start, c.window_length));
        EXPECT_EQ(range, c.range);
    }
}

TEST(OccurrenceSnippet, RangeFollowsWhatTheSanitiserChanges)
{
    // The colour codes before the match are dropped: the range moves left by their length.
    std::string snippet = "\x1b[31mred\x1b[0m then the match here";
    // The text is ASCII, so byte positions equal code units. The match starts at 22, and the two
    // codes of 5 and 4 bytes go, which moves it to 13.
    uint32_t start = uint32_t(snippet.find("match")), end = start + 5;
    auto [text, range] = sanitize_occurrence_snippet(snippet, start, end);
    EXPECT_EQ(text, "red then the match here");
    EXPECT_EQ(text.substr(range.start, range.end - range.start), "match");

    // A redacted token before the match lengthens the text: the range moves right.
    std::string token = "sk-abcdefghijkl then match";
    // The token is 15 characters and its replacement 21, so the match moves from 21 to 27.
    uint32_t token_start = uint32_t(token.find("match"));
    auto [redacted, moved] = sanitize_occurrence_snippet(token, token_start, token_start + 5);
    EXPECT_EQ(redacted, "[redacted credential] then match");
    EXPECT_EQ(redacted.substr(moved.start, moved.end - moved.start), "match");

    // A match inside a redacted line stays inside the new text.
    auto [line, clamped] = sanitize_occurrence_snippet("the password is hunter2", 16, 23);
    EXPECT_EQ(line, std::string(diagnostics::REDACTED_LINE));
    EXPECT_LE(clamped.start, clamped.end);
    EXPECT_LE(clamped.end, line.size());

    // Characters outside the Basic Multilingual Plane count twice and are never split.
    std::string wide = "\U0001F600\U0001F600 x";
    // Units 2..4 are the second emoji. Nothing is removed from this text, so the range must come
    // back unchanged.
    auto [same, kept] = sanitize_occurrence_snippet(wide, 2, 4);
    EXPECT_EQ(same, wide);
    EXPECT_EQ(kept, (ThreadSearchTextRange { 2, 4 }));
}

TEST(LoadedWindowOccurrence, ExactFirstThenCaseInsensitive)
{
    struct Case {
        std::string_view text, query;
        std::optional<ThreadSearchTextRange> range;
    };
    const Case cases[] = {
        { "Hello World", "world", ThreadSearchTextRange { 6, 11 } },
        { "Cat cat", "cat", ThreadSearchTextRange { 4, 7 } },
        { "\u0130stanbul", "i", ThreadSearchTextRange { 0, 1 } },
        { "\u0130stanbul", "", std::nullopt },
        { "abc", "xyz", std::nullopt },
        { "\U0001F600 ODYSSEUS", "odysseus", ThreadSearchTextRange { 3, 11 } },
        { "word \u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3",
            "\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3 ", std::nullopt },
        { "WORD \u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3",
            "\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03C5\u03C3", ThreadSearchTextRange { 5, 13 } },
        // Matches that begin or end inside a character cover all of it.
        { "ab \U0001F3AF cd", "b \xF0", ThreadSearchTextRange { 1, 5 } },
        { "ab \U0001F3AF cd", "\x9F\x8E\xAF c", ThreadSearchTextRange { 3, 7 } },
        { "a\u00E9", "\xA9", ThreadSearchTextRange { 1, 2 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.query));
        auto found = loaded_window_occurrence(c.text, c.query);
        // An ASSERT on presence comes first, so the range is dereferenced only when both sides
        // have one.
        ASSERT_EQ(found.has_value(), c.range.has_value());
        if (found) {
            EXPECT_EQ(found->second, *c.range);
        }
    }
}

TEST(LoadedWindowOccurrence, QueryEndingInCapitalSigmaMatchesTheFinalForm)
{
    // The query is lowered as a whole (final sigma), the text one character at a time (medial sigma).
    auto found = loaded_window_occurrence("\u03BF\u03B4\u03C5\u03C2", "\u039F\u0394\u03A5\u03A3");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->second, (ThreadSearchTextRange { 0, 4 }));
}

// Builds one valid row. Extra members are placed inside the thread object and must start with a
// comma, and the snippet is inserted as it is, so it must already be valid inside a JSON string.
std::string search_result(std::string_view thread_members, std::string_view snippet = "s")
{
    return R"({"thread":{"cliVersion":"0.149.1","createdAt":1,"cwd":"/w","ephemeral":false,"id":"t",)"
           R"("modelProvider":"openai","preview":"p","projectId":null,"sessionId":"x","source":"cli",)"
           R"("status":{"type":"idle"},"turns":[],"updatedAt":2)"
        + std::string(thread_members) + R"(},"snippet":")" + std::string(snippet) + "\"}";
}

TEST(ThreadSearchPage, ChecksTheThreadShape)
{
    struct Case {
        std::string_view name;
        std::string result;
        std::string_view error;
    };
    std::string without_cli = search_result("");
    // 23 is the length of the removed member with its comma, so the object stays valid JSON and
    // only the member is missing.
    without_cli.erase(without_cli.find(R"("cliVersion":"0.149.1",)"), 23);
    std::string ephemeral_text = search_result("");
    // The first "false" in the row is the value of "ephemeral". It becomes a string, so the member
    // is present but has the wrong type.
    ephemeral_text.replace(ephemeral_text.find("false"), 5, "\"no\"");
    // The row with the blank id lacks the other thread members too, yet the id error is expected:
    // the id has to be checked before the shape.
    const Case cases[] = {
        { "valid", "{\"data\":[" + search_result("") + "]}", "" },
        { "no data", "{}", SEARCH_MISMATCH },
        { "no thread", R"({"data":[{"snippet":"s"}]})", SEARCH_MISMATCH },
        { "missing cliVersion", "{\"data\":[" + without_cli + "]}", SEARCH_MISMATCH },
        { "ephemeral a string", "{\"data\":[" + ephemeral_text + "]}", SEARCH_MISMATCH },
        { "blank thread id", R"({"data":[{"thread":{"id":" "},"snippet":"s"}]})",
            "thread/search returned an unsafe or invalid threadId" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = parse_thread_search_page(json_value(c.result));
        // A page that parses counts as an empty error text, so one comparison serves both
        // outcomes.
        EXPECT_EQ(page ? std::string() : page.error().text(), c.error);
    }
}

TEST(ThreadSearchPage, KeepsOnlySummaryFieldsAndCutsSnippets)
{
    std::string long_snippet(5000, 's');
    auto page = parse_thread_search_page(
        json_value("{\"data\":[" + search_result(R"(,"name":"n","extraField":1)", long_snippet) + "]}"));
    ASSERT_TRUE(page) << page.error().text();
    const ThreadSearchResult& found = page->data[0];
    // The unknown member is dropped and not kept as extra data, while the optional name is carried
    // over.
    EXPECT_TRUE(found.thread.extra.empty());
    EXPECT_EQ(found.thread.name, "n");
    // This snippet has no match range, so it is cut at the end: of 5000 characters, 4096 - 29 =
    // 4067 stay in front of the note.
    EXPECT_EQ(found.snippet, std::string(4096 - 29, 's') + std::string(diagnostics::TRUNCATION_NOTE));
}

// A page with one valid row. The range 2..7 is "match" and ends exactly at the end of the
// seven-unit snippet, so an end of 8 is one too far.
std::string occurrence(std::string_view members)
{
    return R"({"data":[{"itemId":"i","snippet":"a match","snippetMatchRange":{"start":2,"end":7},)"
           R"("turnCursor":"c","turnId":"u")"
        + std::string(members) + "}]}";
}

TEST(ThreadSearchOccurrencesPage, Errors)
{
    std::string cursor_16384(16384, 'c'), cursor_16385(16385, 'c');
    auto with = [](std::string text, std::string_view from, std::string_view to) {
        // Replaces the first occurrence only. The text looked for must be there: a failed find
        // would make replace throw, so a change to the builder's text can't pass unnoticed.
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    std::string fifty_one = R"({"data":[)";
    // One row above the limit of 50. The rows themselves are valid, so only their number can cause
    // the error.
    for (int i = 0; i < 51; ++i)
        fifty_one += std::string(i ? "," : "")
            + R"({"itemId":"i","snippet":"s","snippetMatchRange":{"start":0,"end":1},"turnCursor":"c","turnId":"u"})";
    fifty_one += "]}";
    struct Case {
        std::string_view name;
        std::string result;
        std::string_view error;
    };
    // Two kinds of failure are kept apart. A member that is missing, null or of the wrong type, a
    // negative start included, gives the general mismatch text. A well-formed value that breaks a
    // rule, such as a blank cursor or one of 16385 characters, gives a message of its own.
    const Case cases[] = {
        { "valid", occurrence(""), "" },
        { "range past the end", with(occurrence(""), R"("end":7)", R"("end":8)"),
            "thread/searchOccurrences returned an invalid UTF-16 match range" },
        { "empty range on an empty snippet",
            with(with(occurrence(""), R"("a match")", R"("")"), R"("start":2,"end":7)",
                R"("start":0,"end":0)"),
            "" },
        { "blank cursor", with(occurrence(""), R"("turnCursor":"c")", R"("turnCursor":"  ")"),
            "thread/searchOccurrences returned an occurrence without a valid turnCursor" },
        { "cursor of 16384",
            with(occurrence(""), R"("turnCursor":"c")", R"("turnCursor":")" + cursor_16384 + "\""), "" },
        { "cursor of 16385",
            with(occurrence(""), R"("turnCursor":"c")", R"("turnCursor":")" + cursor_16385 + "\""),
            "thread/searchOccurrences returned an occurrence without a valid turnCursor" },
        { "no cursor", with(occurrence(""), R"(,"turnCursor":"c")", ""), OCCURRENCES_MISMATCH },
        { "null cursor", with(occurrence(""), R"("turnCursor":"c")", R"("turnCursor":null)"),
            OCCURRENCES_MISMATCH },
        { "negative start", with(occurrence(""), R"("start":2)", R"("start":-2)"), OCCURRENCES_MISMATCH },
        { "no data", "{}", OCCURRENCES_MISMATCH },
        { "51 occurrences", fifty_one,
            "thread/searchOccurrences returned 51 rows; the bounded maximum is 50" },
        { "unsafe item id", with(occurrence(""), R"("itemId":"i")", R"("itemId":"a\u001bb")"),
            "thread/searchOccurrences returned an unsafe or invalid itemId" },
        { "blank turn id", with(occurrence(""), R"("turnId":"u")", R"("turnId":"")"),
            "thread/searchOccurrences returned an unsafe or invalid turnId" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = parse_thread_search_occurrences_page(json_value(c.result));
        EXPECT_EQ(page ? std::string() : page.error().text(), c.error);
    }
}

TEST(ThreadSearchOccurrencesPage, ViewsCarryTheSanitisedWindow)
{
    auto page = parse_thread_search_occurrences_page(json_value(R"({"data":[{"itemId":"i",
        "snippet":"\u001b[1mbold\u001b[0m match","snippetMatchRange":{"start":13,"end":18},
        "turnCursor":"sk-abcdefghijklmnop","turnId":"u"}],"nextCursor":"n"})"));
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(page->next_cursor, "n");
    const ThreadSearchOccurrence& found = page->data[0];
    EXPECT_EQ(found.turn_cursor, "sk-abcdefghijklmnop"); // cursors are opaque and kept as sent
    // Parsing succeeds with the raw snippet, and the view is where the cleaned text is checked.
    // Dropping the 8 units of colour codes moves the range from 13..18 to 5..10.
    auto view = ThreadSearchOccurrenceView::from(found);
    EXPECT_EQ(view.snippet, "bold match");
    EXPECT_EQ(view.snippet_match_range, (ThreadSearchTextRange { 5, 10 }));
    EXPECT_EQ(view.item_id, "i");
    EXPECT_EQ(view.turn_id, "u");
}

} // namespace
} // namespace codex::protocol
