/*
 * Pins down the JSON form of collaboration messages and the rules each side applies to them.
 * Reading judges the form: known type, needed members, number ranges. Lengths, identifiers and
 * ordering are judged afterwards, by `validate_client_message` for what a host receives and
 * `validate_server_message` for what a client receives. The tables therefore read each text with
 * `parsed`, which must succeed, and then compare the validator's exact error, with "" for an
 * accepted message.
 */
#include "collaboration/protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace collaboration::protocol {
namespace {

using Wire = CollaborationWireMessageV1;

// Turns success into "", so one table column can hold both outcomes.
std::string wire_refusal(const Result<void>& result)
{
    return result ? std::string() : result.error().text();
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// After a failed read it returns a `Disconnect`, so the caller goes on without dereferencing an
// error.
Wire parsed(std::string_view text)
{
    auto message = read_wire_message(text);
    EXPECT_TRUE(message) << text << ": " << (message ? "" : message.error().text());
    return message ? *message : Wire { Wire::Disconnect {} };
}

// The second value stays above zero even for sequence 0, so a test of that sequence is not refused
// for this value instead.
CollaborationMessage chat(uint64_t sequence)
{
    return { sequence, 1000 + sequence, "peer-a", "Ada", "hi", std::nullopt };
}

TEST(CollaborationWire, ReaderRefusesWhatTheFormForbids)
{
    // A member the kind does not know, here `reason`, is accepted in both messages.
    EXPECT_TRUE(read_wire_message(R"({"type":"disconnect","reason":"bye"})"));
    EXPECT_FALSE(read_wire_message(
        R"({"type":"lease_release","key":{"server_id":{"kind":"local"},"thread_id":"t"},"reason":"bye"})"));
    // Type names must match in case, and a repeated member is refused. Versions 256 and -1 do not
    // fit in eight unsigned bits, so they fail here, while version 2 reads well and fails only in
    // the validator. `1.0` and `1e2` are whole in value but not written as integers, which a
    // sequence must be.
    const std::string_view refused[] = {
        R"({"type":"Disconnect"})",
        R"({"type":"ping"})",
        R"({"active":true})",
        R"({"type":"typing","type":"typing","active":true})",
        R"({"type":7})",
        R"({"type":"authenticate","version":256,"room_id":"r","token":"t","handle":"h"})",
        R"({"type":"authenticate","version":-1,"room_id":"r","token":"t","handle":"h"})",
        R"({"type":"room_ended","sequence":1.0,"timestamp_ms":2})",
        R"({"type":"room_ended","sequence":1e2,"timestamp_ms":2})",
        R"({"type":"room_ended","sequence":1,"timestamp_ms":2} x)",
        R"({"type":"typing"})",
        R"([])",
    };
    for (std::string_view text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_wire_message(text));
    }
    auto refusal = read_wire_message(R"({"type":"presence","sequence":1})");
    ASSERT_FALSE(refusal);
    // Only the name of the kind is looked for, so the rest of the error's wording is free to
    // change.
    EXPECT_NE(refusal.error().text().find("CollaborationWireMessageV1::Presence"), std::string::npos);
}

TEST(CollaborationWire, WritesEveryFieldInOrderWithNullForAbsent)
{
    // Absent values are written as null, not left out. `Disconnect` has no fields, so its type
    // stands alone.
    EXPECT_EQ(write_wire_message({ Wire::Typing { {}, {}, {}, false } }),
        R"({"type":"typing","sequence":null,"timestamp_ms":null,"peer_id":null,"active":false})");
    EXPECT_EQ(write_wire_message({ Wire::Disconnect {} }), R"({"type":"disconnect"})");
    Wire::Welcome welcome { 1, "room-1", "peer-a", 0, {}, { { "peer-a", "Ada", true } }, {} };
    std::string text = write_wire_message({ welcome });
    // `leases` comes last and is a JSON object even when empty, unlike the lists before it.
    EXPECT_TRUE(text.ends_with(R"("leases":{}})")) << text;

    // Members in any order come back in the declared order.
    Wire text_message = parsed(R"({"text":"hi","codex_attribution":{"item_id":"i","thread_id":"t",)"
                               R"("server_id":{"profile_id":"box","kind":"remote"}},"type":"text"})");
    // In the input `type` came last and `profile_id` stood before `kind`, so the reader cannot
    // count on knowing a kind before it meets that kind's members. The four host fields the input
    // left out come back as null.
    EXPECT_EQ(write_wire_message(text_message),
        R"({"type":"text","sequence":null,"timestamp_ms":null,"sender_peer_id":null,"sender_handle":null,)"
        R"("text":"hi","codex_attribution":{"server_id":{"kind":"remote","profile_id":"box"},)"
        R"("thread_id":"t","item_id":"i"}})");
}

TEST(CollaborationWire, EveryKindSurvivesWritingAndReading)
{
    LeaseKey local { CodexServerId::local(), "t1" };
    LeaseKey remote { CodexServerId::remote("box"), "t2" };
    // The leases have a remote and a local key and a held and an expired state, so both key forms
    // and both states go through the map's written form.
    Wire::Welcome welcome { 1, "room-1", "peer-b", 9, { chat(3), chat(9) },
        { { "host-1", "Host", true }, { "peer-b", "Bea", true } },
        { { remote, LeaseState::held("host-1", "Host", 99) }, { local, LeaseState::expired() } } };
    // Written by hand, so this test covers a kind only when it has an entry here. The non-ASCII
    // text shows that such characters come back unchanged.
    const Wire messages[] = {
        { Wire::Authenticate { 1, "room-1", "token", "Bea" } },
        { welcome },
        { Wire::Presence { 4, 5, { "peer-b", "Bea", false } } },
        { Wire::Typing { 6, 7, "peer-b", true } },
        { Wire::Text {
            8, 9, "peer-b", "Bea", "ünïcode", SharedCodexAttribution { CodexServerId::local(), "t", "i" } } },
        { Wire::LeaseAcquire { local } },
        { Wire::LeaseRenew { remote } },
        { Wire::LeaseRelease { local } },
        { Wire::LeaseUpdated { 10, 11, remote, LeaseState::held("peer-b", "Bea", 12) } },
        { Wire::LeaseDenied { local, "no" } },
        { Wire::Disconnect {} },
        { Wire::RoomEnded { 12, 13 } },
        { Wire::Error { "authentication_failed", "Room authentication failed or the room is full", false } },
    };
    for (const Wire& message : messages) {
        std::string text = write_wire_message(message);
        SCOPED_TRACE(text);
        auto back = read_wire_message(text);
        // Stops the test here on a failed read, because the next line dereferences the result.
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, message);
    }
}

TEST(CollaborationWire, HostChecksClientMessages)
{
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const std::string room_129(129, 'r');
    // A host field that is null counts as absent, so the first two texts pass, while a real
    // sequence is refused: the host assigns it. The text with both a sender and an empty body
    // reports the sender, so that check comes first. `\n` in these raw strings is a JSON escape
    // and reaches the identifier as a real newline, which it may not contain.
    const Case cases[] = {
        { R"({"type":"typing","sequence":null,"active":true})", "" },
        { R"({"type":"typing","active":false})", "" },
        { R"({"type":"typing","sequence":5,"active":true})",
            "client typing messages may not supply host fields" },
        { R"({"type":"text","sender_handle":"Ada","text":""})",
            "client text messages may not supply host identity fields" },
        { R"({"type":"text","text":"   "})", "chat message is empty or exceeds the 4,000-character limit" },
        { R"({"type":"text","text":"hi","codex_attribution":{"server_id":{"kind":"remote","profile_id":"a.b"},)"
          R"("thread_id":"t","item_id":"i"}})",
            "collaboration server ID is invalid" },
        { R"({"type":"text","text":"hi","codex_attribution":{"server_id":{"kind":"local"},"thread_id":"t",)"
          R"("item_id":"i\n"}})",
            "collaboration identifier is invalid" },
        { R"({"type":"authenticate","version":2,"room_id":"r","token":"t","handle":"h"})",
            "unsupported protocol version" },
        { R"({"type":"authenticate","version":1,"room_id":"r\n","token":"t","handle":"h"})",
            "collaboration identifier is invalid" },
        { R"({"type":"authenticate","version":1,"room_id":"r","token":"t","handle":" "})",
            "display handle is invalid" },
        { R"({"type":"room_ended","sequence":1,"timestamp_ms":1})", "server-only collaboration message" },
        { R"({"type":"lease_acquire","key":{"server_id":{"kind":"local"},"thread_id":""}})",
            "collaboration identifier is invalid" },
        { R"({"type":"disconnect"})", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wire_refusal(parsed(c.text).validate_client_message()), c.error);
    }
    // The limit for a room ID lies between these two: 128 characters pass and 129 do not.
    Wire auth { Wire::Authenticate { 1, std::string(128, 'r'), "t", "h" } };
    EXPECT_EQ(wire_refusal(auth.validate_client_message()), "");
    auth = { Wire::Authenticate { 1, room_129, "t", "h" } };
    EXPECT_EQ(wire_refusal(auth.validate_client_message()), "collaboration identifier is invalid");
}

TEST(CollaborationWire, ClientChecksHostMessages)
{
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Typing without a peer ID is the form a client sends, so it is refused as client-only even
    // with a sequence and a time. With a peer, a timestamp of 0 is refused under the sequence
    // error. A sequence of 0 has different wording for text and for presence, and an error message
    // may not contain a line break.
    const Case cases[] = {
        { R"({"type":"typing","sequence":3,"timestamp_ms":4,"peer_id":null,"active":true})",
            "client-only collaboration message" },
        { R"({"type":"typing","sequence":3,"timestamp_ms":0,"peer_id":"p","active":true})",
            "collaboration sequence is invalid" },
        { R"({"type":"text","sequence":0,"timestamp_ms":4,"sender_peer_id":"p","sender_handle":"A","text":"x"})",
            "collaboration message ordering is invalid" },
        { R"({"type":"presence","sequence":0,"timestamp_ms":4,"peer":{"peer_id":"p","handle":"A","connected":true}})",
            "collaboration sequence is invalid" },
        { R"({"type":"error","code":"c","message":"line\nbreak","retryable":true})",
            "collaboration error is invalid" },
        { R"({"type":"disconnect"})", "client-only collaboration message" },
        { R"({"type":"room_ended","sequence":1,"timestamp_ms":1})", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wire_refusal(parsed(c.text).validate_server_message()), c.error);
    }
    // An error code has a tighter limit than a room ID: 97 characters are refused here, while 128
    // passed there.
    Wire error { Wire::Error { std::string(97, 'c'), "m", false } };
    EXPECT_EQ(wire_refusal(error.validate_server_message()), "collaboration identifier is invalid");
    LeaseKey key { CodexServerId::local(), "t" };
    // 1024 characters is the longest denial message accepted; one more is refused.
    EXPECT_EQ(
        wire_refusal(Wire { Wire::LeaseDenied { key, std::string(1024, 'm') } }.validate_server_message()),
        "");
    EXPECT_EQ(
        wire_refusal(Wire { Wire::LeaseDenied { key, std::string(1025, 'm') } }.validate_server_message()),
        "collaboration lease denial is invalid");
}

TEST(CollaborationWire, WelcomeContractAndHistoryOrder)
{
    // History is numbered from 1, so `sequence` must be at least `history`, or the ordering rule
    // could refuse the message first. That is why 501 entries come with 501. Each lease gets its
    // own thread ID, since equal keys would merge in the map and lower the count.
    auto welcome = [](size_t peers, size_t history, size_t leases, uint64_t sequence) {
        Wire::Welcome w { 1, "room", "p0", sequence, {}, {}, {} };
        for (size_t i = 0; i < peers; ++i)
            w.peers.push_back({ "p" + std::to_string(i), "P", true });
        for (size_t i = 0; i < history; ++i)
            w.history.push_back(chat(i + 1));
        for (size_t i = 0; i < leases; ++i)
            w.leases[{ CodexServerId::local(), "t" + std::to_string(i) }] = LeaseState::free();
        return Wire { w };
    };
    const std::string too_big = "collaboration welcome exceeds the protocol contract";
    // Reaches all three limits at once: 8 peers, 500 messages and 32 leases. Each call after it
    // goes one over a single limit, so the error can have only that cause.
    EXPECT_EQ(wire_refusal(welcome(8, 500, 32, 500).validate_server_message()), "");
    EXPECT_EQ(wire_refusal(welcome(9, 0, 0, 1).validate_server_message()), too_big);
    EXPECT_EQ(wire_refusal(welcome(1, 501, 0, 501).validate_server_message()), too_big);
    EXPECT_EQ(wire_refusal(welcome(1, 0, 33, 1).validate_server_message()), too_big);

    // `own` is the welcome's sequence, which no history entry may pass.
    auto with_history = [](std::vector<uint64_t> sequences, uint64_t own) {
        Wire::Welcome w { 1, "room", "p0", own, {}, { { "p0", "P", true } }, {} };
        for (uint64_t s : sequences)
            w.history.push_back(chat(s));
        return Wire { w }.validate_server_message();
    };
    const std::string disorder = "collaboration history ordering is invalid";
    // Gaps are fine, and the last entry may equal the welcome's 9. A repeat, a step back and an
    // entry of 10 all break the order.
    EXPECT_EQ(wire_refusal(with_history({ 3, 5, 9 }, 9)), "");
    EXPECT_EQ(wire_refusal(with_history({ 3, 3 }, 9)), disorder);
    EXPECT_EQ(wire_refusal(with_history({ 5, 4 }, 9)), disorder);
    EXPECT_EQ(wire_refusal(with_history({ 10 }, 9)), disorder);
    // A sequence of 0 is refused by the message's own rule, so the error differs from the history
    // one.
    EXPECT_EQ(wire_refusal(with_history({ 0 }, 9)), "collaboration message ordering is invalid");
}

} // namespace
} // namespace collaboration::protocol
