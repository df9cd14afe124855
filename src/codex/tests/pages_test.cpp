/*
 * Checks how pages of threads, items and turns are decoded, limited and written back. Small
 * helpers reduce a parse to its error text, so tables can pair a JSON page with the message it
 * must give, and page_of() builds pages of a chosen size. The other tests look at decoded values:
 * defaults, redaction, cursors, extra members and the timing taken from a turn.
 */
#include "codex/protocol/pages.hpp"

#include "codex/tests/test_json.hpp"

#include <gtest/gtest.h>

namespace codex::protocol {
namespace {

namespace json = platform::json;
using test::compact;
using test::json_value;

// An empty string means that the page was accepted, so a table row with an empty error expects
// success. The two helpers below follow the same convention.
std::string list_error(std::string_view result)
{
    auto page = parse_thread_list_page(json_value(result));
    return page ? std::string() : page.error().text();
}

std::string items_error(std::string_view result)
{
    auto page = parse_thread_items_page(json_value(result));
    return page ? std::string() : page.error().text();
}

std::string turns_error(std::string_view result)
{
    auto page = parse_thread_turns_page(json_value(result));
    return page ? std::string() : page.error().text();
}

// {"data":[...]} with `count` copies of `element`, and `tail` members after "data".
std::string page_of(size_t count, std::string_view element, std::string_view tail = "")
{
    // A count of 2 gives {"data":[x,x]} for an element x, and 0 gives an empty array. The tail is
    // pasted in as it is, so it must bring its own leading comma.
    std::string text = R"({"data":[)";
    for (size_t i = 0; i < count; ++i)
        text += (i ? "," : "") + std::string(element);
    return text + "]" + std::string(tail) + "}";
}

// A missing member or a wrong JSON type gives one of these texts, while bad values and exceeded
// limits have messages of their own. The text a row expects therefore shows which check refused
// it.
constexpr std::string_view LIST_MISMATCH = "thread/list response did not match the pinned 0.149.1 schema";
constexpr std::string_view ITEMS_MISMATCH
    = "thread/items/list response did not match the pinned 0.149.1 schema";
constexpr std::string_view TURNS_MISMATCH
    = "thread/turns/list response did not match the pinned 0.149.1 schema";

TEST(ThreadListPage, Errors)
{
    // One cursor exactly at the length limit and one just over it; the longer also serves as an
    // overlong thread id.
    std::string cursor_16384(16384, 'c'), cursor_16385(16385, 'c');
    struct Case {
        std::string name;
        std::string result;
        std::string error;
    };
    // Only id is required, but a member that is present must have the right type: a null preview
    // is a mismatch, not a default. The row limit is inclusive, so 50 pass and 51 fail. A null
    // cursor is accepted, while an empty, blank or overlong one gives the same error text.
    const Case cases[] = {
        { "empty page", R"({"data":[]})", "" },
        { "no data", R"({})", std::string(LIST_MISMATCH) },
        { "data an object", R"({"data":{}})", std::string(LIST_MISMATCH) },
        { "51 rows", page_of(51, R"({"id":"t"})"),
            "thread/list returned 51 rows; the bounded maximum is 50" },
        { "50 rows", page_of(50, R"({"id":"t"})"), "" },
        { "null cursor", page_of(1, R"({"id":"t"})", R"(,"nextCursor":null)"), "" },
        { "empty cursor", page_of(1, R"({"id":"t"})", R"(,"nextCursor":"")"),
            "thread/list returned an empty pagination cursor" },
        { "blank backwards cursor", page_of(1, R"({"id":"t"})", R"(,"backwardsCursor":"   ")"),
            "thread/list returned an empty pagination cursor" },
        { "cursor of 16384", page_of(1, R"({"id":"t"})", R"(,"nextCursor":")" + cursor_16384 + "\""), "" },
        { "cursor of 16385", page_of(1, R"({"id":"t"})", R"(,"nextCursor":")" + cursor_16385 + "\""),
            "thread/list returned an empty pagination cursor" },
        { "cursor a number", page_of(1, R"({"id":"t"})", R"(,"nextCursor":5)"), std::string(LIST_MISMATCH) },
        { "summary without id", page_of(1, R"({"name":"n"})"), std::string(LIST_MISMATCH) },
        { "id a number", page_of(1, R"({"id":7})"), std::string(LIST_MISMATCH) },
        { "element not an object", page_of(1, R"("t")"), std::string(LIST_MISMATCH) },
        { "blank id", page_of(1, R"({"id":" "})"), "thread/list returned an unsafe or invalid threadId" },
        { "long id", page_of(1, R"({"id":")" + cursor_16385 + "\"}"),
            "thread/list returned an unsafe or invalid threadId" },
        { "null preview", page_of(1, R"({"id":"t","preview":null})"), std::string(LIST_MISMATCH) },
        { "fractional updatedAt", page_of(1, R"({"id":"t","updatedAt":1.5})"), std::string(LIST_MISMATCH) },
        { "name a number", page_of(1, R"({"id":"t","name":3})"), std::string(LIST_MISMATCH) },
    };
    for (const Case& c : cases) {
        // Names the failing row, as the page text itself may be thousands of characters long.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(list_error(c.result), c.error);
    }
}

TEST(ThreadListPage, DecodesSummariesAndKeepsCursorsExactly)
{
    // In this raw string the \n within the preview is a JSON escape, so the decoded preview has
    // two lines. Only the line with the sensitive word is replaced; the first one survives.
    auto page = parse_thread_list_page(json_value(R"({"data":[
        {"id":"only"},
        {"id":"t2","name":"N","preview":"line\nmy password","cwd":"/w","status":{"type":"idle"},"updatedAt":5,
         "recencyAt":6,"source":"cli","threadSource":null,"turns":[1],"gitInfo":{}}
        ],"nextCursor":"sk-abcdefghijklmnop","backwardsCursor":null,"other":1})"));
    // The tests below index into the data, so a failed parse or a wrong count has to stop here.
    ASSERT_TRUE(page) << page.error().text();
    ASSERT_EQ(page->data.size(), 2u);
    const PersistedThreadSummary& only = page->data[0];
    // The first row holds nothing but an id, so these are the defaults: no name, an empty preview,
    // a null status and time 0.
    EXPECT_EQ(only.name, std::nullopt);
    EXPECT_EQ(only.preview, "");
    EXPECT_TRUE(only.status.is_null());
    EXPECT_EQ(only.updated_at, 0);
    EXPECT_EQ(only.thread_source, std::nullopt);
    // Every named member is written even when it was absent from the input, as null, an empty
    // string or 0.
    EXPECT_EQ(compact(only.serialize()),
        R"({"id":"only","name":null,"preview":"","cwd":"","status":null,"updatedAt":0,"recencyAt":null,)"
        R"("source":null,"threadSource":null})");
    EXPECT_EQ(only.serialize_compact(), compact(only.serialize()));

    const PersistedThreadSummary& full = page->data[1];
    EXPECT_EQ(full.preview, "line\n[redacted sensitive line]");
    EXPECT_EQ(full.recency_at, 6);
    EXPECT_TRUE(full.extra.empty()); // extra members are dropped from a parsed list page
    // The cursor must come back unchanged although it looks like a key; the items test refuses a
    // turnId of the same form. A redacted cursor could no longer be used to ask for the next page.
    EXPECT_EQ(page->next_cursor, "sk-abcdefghijklmnop");
    EXPECT_EQ(page->backwards_cursor, std::nullopt);
}

TEST(PersistedThreadSummary, ExtraFollowsTheNamedMembers)
{
    // decode() on its own keeps unknown members, whereas the list parser drops them. They keep
    // their input order, zeta before alpha, and come after the named ones even though zeta stood
    // first.
    auto summary = PersistedThreadSummary::decode(json_value(R"({"zeta":1,"id":"t","alpha":[true]})"));
    ASSERT_TRUE(summary);
    EXPECT_EQ(compact(summary->serialize()),
        R"({"id":"t","name":null,"preview":"","cwd":"","status":null,"updatedAt":0,"recencyAt":null,)"
        R"("source":null,"threadSource":null,"zeta":1,"alpha":[true]})");
}

TEST(ThreadItemsPage, Errors)
{
    struct Case {
        std::string_view name;
        std::string result;
        std::string_view error;
    };
    // A missing type is a mismatch of shape, but an empty one is a bad value and gets its own
    // message. The last row has the right shape throughout and fails only for the content of its
    // turnId.
    const Case cases[] = {
        { "valid", page_of(1, R"({"turnId":"u","item":{"id":"i","type":"agentMessage"}})"), "" },
        { "item a string", page_of(1, R"({"turnId":"u","item":"x"})"), ITEMS_MISMATCH },
        { "item without type", page_of(1, R"({"turnId":"u","item":{"id":"i"}})"), ITEMS_MISMATCH },
        { "no turnId", page_of(1, R"({"item":{"id":"i","type":"t"}})"), ITEMS_MISMATCH },
        { "element not an object", page_of(1, "[]"), ITEMS_MISMATCH },
        { "empty type", page_of(1, R"({"turnId":"u","item":{"id":"i","type":""}})"),
            "thread/items/list returned an unsafe or invalid itemType" },
        { "unsafe turn id", page_of(1, R"({"turnId":"sk-abcdefghijklmn","item":{"id":"i","type":"t"}})"),
            "thread/items/list returned an unsafe or invalid turnId" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(items_error(c.result), c.error);
    }
}

TEST(ThreadTurnsPage, Errors)
{
    std::string item = R"({"id":"i","type":"agentMessage"})";
    // All items share one id, and page_of() repeats the turn as well, so the accepted row also
    // shows that repeated ids do not make a page invalid.
    auto turn_with = [&](size_t items) {
        std::string list;
        for (size_t i = 0; i < items; ++i)
            list += (i ? "," : "") + item;
        return R"({"id":"u","status":"completed","items":[)" + list + "]}";
    };
    struct Case {
        std::string_view name;
        std::string result;
        std::string_view error;
    };
    // The item limit applies to the page as a whole, not to a turn: 3 × 200 = 600 is refused,
    // while 2 × 250 = 500 sits exactly on the limit and passes.
    const Case cases[] = {
        { "no status", page_of(1, R"({"id":"u","items":[]})"), TURNS_MISMATCH },
        { "items not an array", page_of(1, R"({"id":"u","status":"s","items":{}})"), TURNS_MISMATCH },
        { "status a number", page_of(1, R"({"id":"u","status":3,"items":[]})"), TURNS_MISMATCH },
        { "item without id", page_of(1, R"({"id":"u","status":"s","items":[{"type":"t"}]})"),
            TURNS_MISMATCH },
        { "three turns of 200 items", page_of(3, turn_with(200)),
            "thread/turns/list returned more than 500 bounded items" },
        { "two turns of 250 items", page_of(2, turn_with(250)), "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(turns_error(c.result), c.error);
    }
}

TEST(ThreadTurnsPage, KeepsExtraAndStripsReasoning)
{
    auto page
        = parse_thread_turns_page(json_value(R"({"data":[{"id":"u","status":"completed","itemsView":"full",
        "startedAt":100,"completedAt":112,"durationMs":250,
        "items":[{"id":"r","type":"reasoning","summary":["s"],"content":["raw"],"encryptedContent":"x"}]}]})"));
    ASSERT_TRUE(page) << page.error().text();
    const PersistedTurn& turn = page->data[0];
    EXPECT_EQ(turn.items_view, "full");
    // The raw content and the encrypted content are removed from a reasoning item; its id, type
    // and summary stay.
    EXPECT_EQ(compact(turn.items[0]), R"({"id":"r","type":"reasoning","summary":["s"]})");
    // Start and end are given in seconds and become milliseconds, so 100 turns into 100000 and 112
    // into 112000. The duration is taken over as given: 250, not the 12000 between the two.
    auto timing = PersistedTurnTiming::from_turn(turn);
    EXPECT_EQ(compact(timing.serialize()),
        R"({"turnId":"u","status":"completed","startedAtMs":100000,"completedAtMs":112000,"durationMs":250})");
}

TEST(PersistedTurnTiming, UnusableMembersStayAbsent)
{
    // A negative number, a fraction, a string and the largest unsigned 64-bit value, which would
    // overflow when multiplied by 1000. Each leaves the start time absent instead of failing the
    // turn.
    for (std::string_view started : { "-5", "12.5", "\"100\"", "18446744073709551615" }) {
        SCOPED_TRACE(started);
        // The time is placed in the turn's extra members, which is where from_turn() looks for it.
        PersistedTurn turn { "u", {}, "s", std::nullopt,
            json::Object { { "startedAt", json_value(started) } } };
        EXPECT_EQ(PersistedTurnTiming::from_turn(turn).started_at_ms, std::nullopt);
    }
    // Absent times are left out of the output, unlike the thread summary, which writes null for
    // them.
    PersistedTurn bare { "u", {}, "failed", std::nullopt, {} };
    EXPECT_EQ(
        compact(PersistedTurnTiming::from_turn(bare).serialize()), R"({"turnId":"u","status":"failed"})");
}

TEST(ValidatePersistedItem, Texts)
{
    // Called directly, the validator says which part is wrong, where the items page reports a
    // non-object item or a missing type as a schema mismatch. The method name passed in only
    // starts the message.
    EXPECT_EQ(validate_persisted_item(json_value("[]"), "thread/items/list").error().text(),
        "thread/items/list returned a non-object item");
    EXPECT_EQ(validate_persisted_item(json_value(R"({"type":"t"})"), "thread/items/list").error().text(),
        "thread/items/list returned an item without a valid id");
    // A type of blanks counts as no type at all.
    EXPECT_EQ(
        validate_persisted_item(json_value(R"({"id":"i","type":" "})"), "thread/items/list").error().text(),
        "thread/items/list returned an item without a valid type");
    EXPECT_TRUE(validate_persisted_item(json_value(R"({"id":"i","type":"t"})"), "thread/items/list"));
}

} // namespace
} // namespace codex::protocol
