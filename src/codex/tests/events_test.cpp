/*
 * Feeds JSON frames through parsing and normalisation and compares the resulting typed events with
 * short text descriptions. A frame goes through normalize_frame to an optional event, and describe
 * turns that into one line, so a table row needs only a frame and a string. Notifications with
 * unusable fields come out as no event, while server requests that cannot be handled still yield
 * an event carrying their id. The remaining tests call the helpers for reasoning removal and for
 * identifier and item validation directly.
 */
#include "codex/protocol/events.hpp"

#include "codex/tests/test_json.hpp"

#include <gtest/gtest.h>

namespace codex::protocol {
namespace {

namespace json = platform::json;
using test::compact;
using test::json_value;
using Event = NormalizedEvent;

// An empty result can mean that parse_inbound refused the frame or that normalize_message found it
// malformed. Only the first also fails the test, so a row expecting "malformed" passes only when
// the frame parsed as a message.
std::optional<Event> normalize_frame(std::string_view frame)
{
    auto message = parse_inbound(json_value(frame));
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one. The check after it prevents the empty result from
    // being dereferenced.
    EXPECT_TRUE(message);
    if (!message)
        return std::nullopt;
    return normalize_message(std::move(*message));
}

// Writes "-" for an absent value, which keeps a missing field visible and distinct from an empty
// string.
std::string optional_text(const std::optional<std::string>& text)
{
    return text ? *text : "-";
}

// A one-line description of an event, enough to tell every field apart.
std::string describe(const std::optional<Event>& event)
{
    if (!event)
        return "malformed";
    // Each alternative of the variant is matched at compile time, and the final else takes
    // whatever no earlier branch names. A new alternative without id, method and metadata
    // therefore stops the build there, while one that has all three would be described as
    // "unsupported" until it gets its own branch.
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            // The delta branch prints its kind as a number, so the expected strings depend on the
            // order of the enumerators: 0 goes with agentMessage, 1 with plan, 2 with the
            // reasoning summary and 3 with command output. Request ids are printed through
            // debug_text, which tells the integer 7 from the string "7".
            if constexpr (std::is_same_v<T, Event::ItemStarted> || std::is_same_v<T, Event::ItemCompleted>)
                return std::string(std::is_same_v<T, Event::ItemStarted> ? "started " : "completed ")
                    + e.thread_id + " " + e.turn_id + " " + compact(e.item);
            else if constexpr (std::is_same_v<T, Event::ItemDelta>)
                return "delta " + std::to_string(int(e.kind)) + " " + e.thread_id + " " + e.turn_id + " "
                    + e.item_id + " " + (e.summary_index ? std::to_string(*e.summary_index) : "-") + " "
                    + e.delta;
            else if constexpr (std::is_same_v<T, Event::ReasoningSummaryPartAdded>)
                return "part " + e.item_id + " " + std::to_string(e.summary_index);
            else if constexpr (std::is_same_v<T,
                                   Event::TurnStarted> || std::is_same_v<T, Event::TurnCompleted>)
                return std::string(
                           std::is_same_v<T, Event::TurnStarted> ? "turn started " : "turn completed ")
                    + e.thread_id + " " + compact(e.turn);
            else if constexpr (std::is_same_v<T, Event::ThreadStatusChanged>)
                return "status " + e.thread_id + " " + compact(e.status);
            else if constexpr (std::is_same_v<T, Event::ServerRequestResolved>)
                return "resolved " + e.thread_id + " " + e.request_id.debug_text();
            else if constexpr (std::is_same_v<T, Event::ApprovalRequest>)
                return "approval " + e.request.id().debug_text();
            else if constexpr (std::is_same_v<T, Event::AccountUpdated>)
                return "account " + compact(e.payload);
            else if constexpr (std::is_same_v<T, Event::RateLimitsUpdated>)
                return "limits " + compact(e.payload);
            else if constexpr (std::is_same_v<T, Event::TokenUsageUpdated>)
                return "usage " + e.thread_id + " " + compact(e.token_usage);
            else if constexpr (std::is_same_v<T, Event::LoginCompleted>)
                return "login " + compact(e.payload);
            else if constexpr (std::is_same_v<T, Event::ReasoningTextDelta>)
                return "reasoning " + optional_text(e.thread_id) + " " + optional_text(e.turn_id) + " "
                    + optional_text(e.item_id);
            else if constexpr (std::is_same_v<T, Event::Unknown>)
                return "unknown " + e.method + " " + e.metadata;
            else
                return "unsupported " + e.id.debug_text() + " " + e.method + " " + e.metadata;
        },
        event->value);
}

// Covers what each notification requires and what it tolerates. A missing turn or turnId makes the
// frame malformed, whereas a missing status or tokenUsage is reported as null. An item must be
// present but may itself be null. Method names match with exact case, so ITEM/STARTED is unknown.
TEST(NormalizeMessage, Notifications)
{
    struct Case {
        std::string_view frame;
        std::string_view expected;
    };
    // An optional summaryIndex of 2.5 is left out and the delta kept, but summaryPartAdded
    // requires the index and becomes malformed. It also refuses 9223372036854775808, one more than
    // a signed 64-bit integer holds, yet accepts -1. Command output ignores the index, so a given
    // 3 shows as "-". Raw reasoning text is not part of the event, only its ids, and an id of the
    // wrong type counts as absent. For unknown methods payload_bytes measures the compact params:
    // {"thread":{"id":"a"}} is 21, and absent params count as null, 4.
    const Case cases[] = {
        { R"({"method":"item/started","params":{"threadId":"t","item":{}}})", "malformed" },
        { R"({"method":"item/started","params":{"threadId":"t","turnId":"u","item":null}})",
            "started t u null" },
        { R"({"method":"item/completed","params":{"threadId":"t","turnId":"u","item":{"type":"reasoning","id":"r1",)"
          R"("summary":["s"],"content":["raw"],"encryptedContent":"x"}}})",
            R"(completed t u {"type":"reasoning","id":"r1","summary":["s"]})" },
        { R"({"method":"item/completed","params":{"threadId":"t","turnId":5,"item":{}}})", "malformed" },
        { R"({"method":"item/agentMessage/delta","params":{"threadId":"t","turnId":"u","itemId":"i",)"
          R"("delta":"fine\nmy password is x"}})",
            "delta 0 t u i - fine\n[redacted sensitive line]" },
        { R"({"method":"item/plan/delta","params":{"threadId":"t","turnId":"u","itemId":"i","delta":"p"}})",
            "delta 1 t u i - p" },
        // A piece of a stream keeps its final line break for the next piece.
        { R"({"method":"item/commandExecution/outputDelta","params":{"threadId":"t","turnId":"u","itemId":"i",)"
          R"("delta":"done\r\n"}})",
            "delta 3 t u i - done\n" },
        { R"({"method":"item/plan/delta","params":{"threadId":"t","turnId":"u","itemId":"i"}})",
            "malformed" },
        { R"({"method":"item/commandExecution/outputDelta","params":{"threadId":"t","turnId":"u","itemId":"i",)"
          R"("delta":"\u001b[32mok\r","summaryIndex":3}})",
            "delta 3 t u i - ok" },
        { R"({"method":"item/reasoning/summaryTextDelta","params":{"threadId":"t","turnId":"u","itemId":"i",)"
          R"("delta":"d","summaryIndex":2}})",
            "delta 2 t u i 2 d" },
        { R"({"method":"item/reasoning/summaryTextDelta","params":{"threadId":"t","turnId":"u","itemId":"i",)"
          R"("delta":"d","summaryIndex":2.5}})",
            "delta 2 t u i - d" },
        { R"({"method":"item/reasoning/summaryTextDelta","params":{"threadId":"t","turnId":"u","itemId":"i",)"
          R"("delta":"d","summaryIndex":-1}})",
            "delta 2 t u i -1 d" },
        { R"({"method":"item/reasoning/summaryPartAdded","params":{"threadId":"t","turnId":"u","itemId":"i",)"
          R"("summaryIndex":2.5}})",
            "malformed" },
        { R"({"method":"item/reasoning/summaryPartAdded","params":{"threadId":"t","turnId":"u","itemId":"i",)"
          R"("summaryIndex":9223372036854775808}})",
            "malformed" },
        { R"({"method":"item/reasoning/summaryPartAdded","params":{"threadId":"t","turnId":"u","itemId":"i",)"
          R"("summaryIndex":-1}})",
            "part i -1" },
        { R"({"method":"item/reasoning/textDelta","params":{"delta":"secret thoughts"}})",
            "reasoning - - -" },
        { R"({"method":"item/reasoning/textDelta","params":{"threadId":"t","turnId":7,"itemId":"i","delta":"x"}})",
            "reasoning t - i" },
        { R"({"method":"item/reasoning/textDelta"})", "reasoning - - -" },
        { R"({"method":"turn/started","params":{"threadId":"t","turn":{"id":"u","note":"sk-abcdefghijkl"}}})",
            R"(turn started t {"id":"u","note":"[redacted credential]"})" },
        { R"({"method":"turn/completed","params":{"threadId":"t"}})", "malformed" },
        { R"({"method":"thread/status/changed","params":{"threadId":"t","status":{"type":"idle","password":1}}})",
            R"(status t {"type":"idle","password":1})" },
        { R"({"method":"thread/status/changed","params":{"threadId":"t"}})", "status t null" },
        { R"({"method":"thread/tokenUsage/updated","params":{"threadId":"t","tokenUsage":{"api_key":"k"}}})",
            R"(usage t {"api_key":"[redacted sensitive value]"})" },
        { R"({"method":"thread/tokenUsage/updated","params":{"threadId":"t"}})", "usage t null" },
        { R"({"method":"serverRequest/resolved","params":{"threadId":"t","requestId":7}})",
            "resolved t Integer(7)" },
        { R"({"method":"serverRequest/resolved","params":{"threadId":"t","requestId":"7"}})",
            R"(resolved t String("7"))" },
        { R"({"method":"serverRequest/resolved","params":{"threadId":"t","requestId":7.0}})", "malformed" },
        { R"({"method":"account/updated","params":{"authMode":"x","Api-Key":"k"}})",
            R"(account {"authMode":"x","Api-Key":"[redacted sensitive value]"})" },
        { R"({"method":"account/updated"})", "account null" },
        { R"({"method":"account/rateLimits/updated","params":{"rateLimits":{}}})",
            R"(limits {"rateLimits":{}})" },
        { R"({"method":"account/login/completed","params":{"success":true}})", R"(login {"success":true})" },
        { R"({"method":"thread/started","params":{"thread":{"id":"a"}}})",
            "unknown thread/started method=thread/started payload_bytes=21" },
        { R"({"method":"weird method!"})", "unknown weirdmethod method=weirdmethod payload_bytes=4" },
        { R"({"method":"ITEM/STARTED","params":{}})",
            "unknown ITEM/STARTED method=ITEM/STARTED payload_bytes=2" },
    };
    for (const Case& c : cases) {
        // The rows have no names, so the frame itself identifies the failing one.
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(describe(normalize_frame(c.frame)), c.expected);
    }
}

// A request that cannot be handled becomes an event with its id, unlike a malformed notification,
// which yields none. The id keeps its type, as String("r") and Integer(4) show.
TEST(NormalizeMessage, ServerRequests)
{
    // Only the size of the params is reported, not their content: {"a":1} is 7 bytes.
    EXPECT_EQ(describe(normalize_frame(R"({"id":"r","method":"item/tool/call","params":{"a":1}})")),
        R"(unsupported String("r") item/tool/call method=item/tool/call payload_bytes=7)");
    // A known method with malformed params is refused like an unknown one.
    EXPECT_EQ(
        describe(normalize_frame(R"({"id":4,"method":"item/permissions/requestApproval",)"
                                 R"("params":{"threadId":"t","turnId":"u","itemId":"i","permissions":{}}})")),
        "unsupported Integer(4) item/permissions/requestApproval method=item/permissions/requestApproval "
        "payload_bytes=59");
    // For a file change the thread, turn and item ids are enough to make an approval.
    EXPECT_EQ(describe(normalize_frame(R"({"id":4,"method":"item/fileChange/requestApproval",)"
                                       R"("params":{"threadId":"t","turnId":"u","itemId":"i"}})")),
        "approval Integer(4)");
}

// The page is changed in place. Within an item of type "reasoning" the content and both spellings
// of the encrypted member go, while the summary stays; another type keeps its content.
TEST(StripRawReasoning, ReachesEveryDepthAndOnlyReasoning)
{
    auto page = json_value(R"({"data":[{"turns":[{"items":[
        {"type":"reasoning","content":["a"],"id":"r","encrypted_content":"e","summary":["s"],"encryptedContent":"x"},
        {"type":"agentMessage","content":"kept"}]}]}]})");
    strip_raw_reasoning(page);
    // Member order is part of this comparison. The summary now stands before the id, although the
    // input had it after, which fits a removal that fills the gap with the last member. A removal
    // that preserves order would give type, id, summary and fail here.
    EXPECT_EQ(compact(page),
        R"({"data":[{"turns":[{"items":[{"type":"reasoning","summary":["s"],"id":"r"},)"
        R"({"type":"agentMessage","content":"kept"}]}]}]})");
}

TEST(ValidateExactIdentifier, Rules)
{
    // The three bad values break different rules: blank holds only white space, including the
    // ideographic space U+3000, changed contains an escape sequence, and too_long is one byte over
    // the accepted 16384.
    std::string fine = "thread-1", blank = " \u3000", changed = "id\x1b[0m", longest(16384, 'a'),
                too_long(16385, 'a');
    EXPECT_TRUE(validate_exact_identifier(&fine, "thread/list", "threadId"));
    EXPECT_TRUE(validate_exact_identifier(&longest, "thread/list", "threadId"));
    for (const std::string* bad : { &blank, &changed, &too_long }) {
        // The message names the method and the field but does not repeat the rejected value.
        auto result = validate_exact_identifier(bad, "thread/list", "threadId");
        // Must be fatal, since error() is read next and exists only on a failed result.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), "thread/list returned an unsafe or invalid threadId");
    }
    // A null pointer stands for a missing field and is reported as a schema mismatch, a different
    // message from the one for a value that is present but unacceptable.
    auto missing = validate_exact_identifier(nullptr, "thread/list", "threadId");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "thread/list response did not match the pinned 0.149.1 schema");
}

// The order of the checks shows in the row where both id and type are bad: the error names itemId,
// so the type was not reached. A value that is not an object, or an object without an id, gets the
// schema message instead.
TEST(ValidateRawItem, ChecksIdThenType)
{
    struct Case {
        std::string_view item;
        std::string_view error;
    };
    const Case cases[] = {
        { R"({"id":"i","type":"agentMessage"})", "" },
        { R"("text")", "thread/items/list response did not match the pinned 0.149.1 schema" },
        { R"({"type":"x"})", "thread/items/list response did not match the pinned 0.149.1 schema" },
        { R"({"id":"i","type":""})", "thread/items/list returned an unsafe or invalid itemType" },
        { R"({"id":" ","type":""})", "thread/items/list returned an unsafe or invalid itemId" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // Kept in a named variable because the validator takes a pointer, and a temporary has no
        // address to pass.
        auto item = json_value(c.item);
        auto result = validate_raw_item(&item, "thread/items/list");
        // Success is mapped to an empty string, so a row with an empty error expects the item to
        // be accepted.
        EXPECT_EQ(result ? std::string() : result.error().text(), c.error);
    }
    // A missing item is refused as well, without being dereferenced.
    EXPECT_FALSE(validate_raw_item(nullptr, "thread/items/list"));
}

} // namespace
} // namespace codex::protocol
