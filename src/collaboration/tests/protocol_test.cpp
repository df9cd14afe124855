/*
 * Pins down the record layer with plain values: the validation rules and their refusal texts, the
 * order of lease keys in a table, the exact JSON that is written, and what the readers accept. No
 * runtime, socket or shared fixture takes part, so the tests can run in any order. Validators are
 * checked through their error text, so changing a message breaks tests just as changing a rule
 * does. The written JSON is compared as whole strings, while the readers are mostly asked only
 * whether they accept or refuse.
 */
#include "collaboration/protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace collaboration::protocol {
namespace {

// An empty string stands for acceptance, so one comparison checks both the verdict and its reason.
// The error is read only when the result has failed.
std::string refusal_of(const Result<void>& result)
{
    return result ? std::string() : result.error().text();
}

// The fill constructor of std::string repeats a single byte; this repeats a whole UTF-8 sequence,
// such as the two bytes of "é" or the four of an emoji.
std::string repeat(std::string_view unit, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += unit;
    return out;
}

TEST(CollaborationRecords, HandleRuleTrimsBeforeCountingAndChecking)
{
    const std::string invalid = "display handle is invalid";
    struct Case {
        std::string handle;
        std::string error;
    };
    // A newline or tab at the edge is trimmed away before control characters are looked for, so
    // "ada\n" passes while "a\tb" fails. The literal with \x7f is split in two because a hex
    // escape takes every hex digit that follows, and would swallow the "b".
    const Case cases[] = {
        { repeat("é", 40), "" }, // 80 bytes, 40 characters
        { repeat("é", 41), invalid },
        { "ada\n", "" },
        { "\tada", "" },
        { "  ada lovelace  ", "" },
        { " \t\u00A0 ", invalid },
        { "", invalid },
        { "a\tb", invalid },
        { "a\x7f"
          "b",
            invalid },
        { "a\u0085b", invalid },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        EXPECT_EQ(refusal_of(validate_handle(c.handle)), c.error);
    }
}

TEST(CollaborationRecords, IdentifierRuleChecksTheWholeText)
{
    const std::string invalid = "collaboration identifier is invalid";
    EXPECT_EQ(refusal_of(validate_identifier(std::string(128, 'p'), 128)), "");
    EXPECT_EQ(refusal_of(validate_identifier(std::string(129, 'p'), 128)), invalid);
    // Identifiers are not trimmed: the trailing newline that a handle may carry is refused here.
    // Blanks alone are refused too, though a space inside, as in "peer 1", is fine.
    EXPECT_EQ(refusal_of(validate_identifier("peer-1\n", 128)), invalid);
    EXPECT_EQ(refusal_of(validate_identifier("   ", 128)), invalid);
    EXPECT_EQ(refusal_of(validate_identifier("peer 1", 128)), "");
}

TEST(CollaborationRecords, LeaseKeyAndStateChecksRunInOrder)
{
    // 512 characters is the longest thread id accepted; 513 gets the general identifier message,
    // not one of its own.
    LeaseKey good { CodexServerId::local(), std::string(512, 't') };
    EXPECT_EQ(refusal_of(validate_lease_key(good)), "");
    EXPECT_EQ(refusal_of(validate_lease_key({ CodexServerId::local(), std::string(513, 't') })),
        "collaboration identifier is invalid");
    EXPECT_EQ(refusal_of(validate_lease_key({ CodexServerId::remote("a.b"), "thread" })),
        "collaboration server ID is invalid");
    // The thread id is checked first.
    EXPECT_EQ(refusal_of(validate_lease_key({ CodexServerId::remote("a.b"), "" })),
        "collaboration identifier is invalid");

    EXPECT_EQ(refusal_of(validate_lease_state(LeaseState::held("peer-a", "Ada", 0))),
        "collaboration lease expiry is invalid");
    // Handle and expiry are both wrong here, and the handle's message shows that it is checked
    // before the expiry.
    EXPECT_EQ(
        refusal_of(validate_lease_state(LeaseState::held("peer-a", " ", 0))), "display handle is invalid");
    EXPECT_EQ(refusal_of(validate_lease_state(LeaseState::free())), "");
    EXPECT_EQ(refusal_of(validate_lease_state(LeaseState::expired())), "");
}

TEST(CollaborationRecords, MessageTextLimitsCountCharactersAfterTrimming)
{
    const std::string invalid = "chat message is empty or exceeds the 4,000-character limit";
    // 4,004 characters come in and 4,000 remain once the two blanks at each end are trimmed, which
    // is exactly the limit.
    EXPECT_EQ(refusal_of(validate_message_text(" \n" + std::string(4000, 'x') + "\n ")), "");
    EXPECT_EQ(refusal_of(validate_message_text(std::string(4001, 'x'))), invalid);
    EXPECT_EQ(refusal_of(validate_message_text(repeat("\U0001F600", 4000))), ""); // 16,000 bytes
    EXPECT_EQ(refusal_of(validate_message_text(" \t\n")), invalid);
    // The explicit length keeps the null byte and the "b"; built from a bare C string, the text
    // would end at "a" and pass. The refusal uses the same message as a text that is too long.
    EXPECT_EQ(refusal_of(validate_message_text(std::string("a\0b", 3))), invalid);
    // Unlike a handle, a message may hold newlines and tabs inside.
    EXPECT_EQ(refusal_of(validate_message_text("line one\n\tline two")), "");
}

TEST(CollaborationRecords, LeaseKeysOrderLocalFirstThenProfileThenThread)
{
    // Keys go in against the expected order, so the result can't come from insertion. Profile "b"
    // has thread "1" and profile "a" has thread "2": "a" still comes first, because the profile
    // outranks the thread.
    LeaseTable table;
    table[{ CodexServerId::remote("b"), "1" }] = LeaseState::free();
    table[{ CodexServerId::remote("a"), "2" }] = LeaseState::free();
    table[{ CodexServerId::local(), "z" }] = LeaseState::free();
    table[{ CodexServerId::local(),
        ""
        "y" }]
        = LeaseState::free();
    std::vector<std::string> order;
    for (const auto& [key, state] : table)
        order.push_back(key.server_id.display() + "/" + key.thread_id);
    EXPECT_EQ(order, (std::vector<std::string> { "LOCAL/y", "LOCAL/z", "REMOTE:a/2", "REMOTE:b/1" }));
    EXPECT_EQ(
        LeaseKeyHash()({ CodexServerId::local(), "t" }), LeaseKeyHash()({ CodexServerId::local(), "t" }));
}

TEST(CollaborationRecords, RecordsWriteCompactlyInFieldOrder)
{
    EXPECT_EQ(to_json_text(LeaseKey { CodexServerId::local(), "t1" }),
        R"({"server_id":{"kind":"local"},"thread_id":"t1"})");
    EXPECT_EQ(to_json_text(LeaseKey { CodexServerId::remote("box"), "t1" }),
        R"({"server_id":{"kind":"remote","profile_id":"box"},"thread_id":"t1"})");
    EXPECT_EQ(to_json_text(LeaseState::held("p", "Ada", 5)),
        R"({"state":"held","holder_peer_id":"p","holder_handle":"Ada","expires_at_ms":5})");
    EXPECT_EQ(to_json_text(LeaseState::expired()), R"({"state":"expired"})");
    // A missing attribution is written as an explicit null, not left out, and "é" stays as UTF-8
    // instead of becoming an escape.
    EXPECT_EQ(to_json_text(CollaborationMessage { 1, 2, "p", "Ada", "héllo", std::nullopt }),
        R"({"sequence":1,"timestamp_ms":2,"sender_peer_id":"p","sender_handle":"Ada","text":"héllo",)"
        R"("codex_attribution":null})");
}

TEST(CollaborationRecords, ReadingIsStrictAboutKeys)
{
    // Key order is free when reading, but an unknown, missing or repeated key refuses the whole
    // record.
    EXPECT_TRUE(read_peer(R"({"connected":true,"handle":"Ada","peer_id":"p"})"));
    EXPECT_FALSE(read_peer(R"({"peer_id":"p","handle":"Ada","connected":true,"x":1})"));
    EXPECT_FALSE(read_peer(R"({"peer_id":"p","handle":"Ada"})"));
    EXPECT_FALSE(read_peer(R"({"peer_id":"p","peer_id":"q","handle":"Ada","connected":true})"));

    // Extra keys are ignored for a free lease but refused for a held one, so strictness depends on
    // the state.
    EXPECT_EQ(*read_lease_state(R"({"state":"free","anything":[1]})"), LeaseState::free());
    EXPECT_FALSE(read_lease_state(R"({"state":"held","holder_peer_id":"p","holder_handle":"A",)"
                                  R"("expires_at_ms":1,"extra":0})"));
    EXPECT_FALSE(read_lease_state(R"({"state":"taken"})"));
    EXPECT_FALSE(read_lease_state(R"({"holder_peer_id":"p"})"));
    auto unknown = read_lease_state(R"({"state":"held"})");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().text().find("struct variant LeaseState::Held"), std::string::npos);

    // Older or shorter input without the attribution key must read the same as one with null,
    // although the writer emits the null.
    auto without = read_collaboration_message(
        R"({"sequence":1,"timestamp_ms":2,"sender_peer_id":"p","sender_handle":"A","text":"t"})");
    auto with_null
        = read_collaboration_message(R"({"sequence":1,"timestamp_ms":2,"sender_peer_id":"p",)"
                                     R"("sender_handle":"A","text":"t","codex_attribution":null})");
    ASSERT_TRUE(without);
    ASSERT_TRUE(with_null);
    EXPECT_EQ(*without, *with_null);
    EXPECT_FALSE(read_collaboration_message(R"({"sequence":-1,"timestamp_ms":2,"sender_peer_id":"p",)"
                                            R"("sender_handle":"A","text":"t"})"));
    EXPECT_FALSE(read_lease_key(R"({"server_id":{"kind":"remote"},"thread_id":"t"})"));
}

} // namespace
} // namespace collaboration::protocol
