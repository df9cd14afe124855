/*
 * Checks the two texts a user can pass on, a room invite and a controller grant: a fixed prefix
 * followed by a JSON object in unpadded URL-safe base64. The sample helpers give valid records,
 * and a test spoils one field at a time. Texts built by hand with wrap_json reach the decoder
 * without passing the encoder's checks, so several rules are tested in both directions.
 */
#include "collaboration/invite.hpp"

#include "platform/encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace collaboration::invite {
namespace {

using codex::server::CodexServerId;
using platform::encoding::Base64;

// 32 bytes of 0x01..0x20, written the one accepted way.
std::string token_of(char fill = 1)
{
    // Whatever the fill, 32 bytes come out as 43 characters, the length the token check demands.
    return platform::encoding::base64_encode(std::string(32, fill), Base64::UrlNoPad);
}

CollaborationInvite sample_invite()
{
    return { "room-abc", "wss://collab.example.org:8443/room", token_of() };
}

ControllerGrant sample_grant(CodexServerId server)
{
    return { std::move(server), "Studio box", "wss://codex.example.org/app", token_of(7) };
}

// Checks nothing, so it can wrap JSON that the encoder would refuse to write.
std::string wrap_json(std::string_view prefix, std::string_view json)
{
    return std::string(prefix) + platform::encoding::base64_encode(json, Base64::UrlNoPad);
}

TEST(CollaborationInviteText, RoundTripsExactly)
{
    auto text = CollaborationInvite::encode(sample_invite());
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("orvilan-collab-v1:"));
    EXPECT_EQ(CollaborationInvite::decode(*text), sample_invite());
    // Pins the text byte for byte: the field order, the absence of white space and the unpadded
    // encoding. A change that still round-trips could fail here.
    EXPECT_EQ(
        wrap_json("orvilan-collab-v1:",
            R"({"room_id":"room-abc","public_wss_endpoint":"wss://collab.example.org:8443/room","token":")"
                + token_of() + "\"}"),
        *text);

    for (CodexServerId server : { CodexServerId::local(), CodexServerId::remote("studio_1") }) {
        auto grant = ControllerGrant::encode(sample_grant(server));
        ASSERT_TRUE(grant);
        EXPECT_TRUE(grant->starts_with("orvilan-codex-v1:"));
        EXPECT_EQ(ControllerGrant::decode(*grant), sample_grant(server));
        // Neither decoder takes the other's text.
        EXPECT_FALSE(CollaborationInvite::decode(*grant));
    }
    EXPECT_FALSE(ControllerGrant::decode(*text));
}

TEST(CollaborationInviteText, PrefixAndPayloadAreExact)
{
    std::string text = *CollaborationInvite::encode(sample_invite());
    // The prefix, colon included, is 18 characters long.
    std::string payload = text.substr(18);
    // Each row departs from the exact form: no payload, wrong case, a space, a line break,
    // padding, an overlong payload, and nothing at all. The 16,385 letters are one more than a
    // multiple of four, a length no base64 text can have, so that row fails even without a size
    // limit.
    const std::string refused[] = {
        "orvilan-collab-v1:",
        "ORVILAN-COLLAB-V1:" + payload,
        "orvilan-collab-v1: " + payload,
        "orvilan-collab-v1:" + payload.substr(0, 40) + "\n" + payload.substr(40),
        text + "=",
        "orvilan-collab-v1:" + std::string(16'385, 'A'),
        "",
    };
    for (const std::string& bad : refused) {
        SCOPED_TRACE(bad.substr(0, 60));
        EXPECT_FALSE(CollaborationInvite::decode(bad));
    }
}

TEST(CollaborationInviteText, TokenForm)
{
    std::string token = token_of();
    EXPECT_TRUE(validate_capability_token(token));
    EXPECT_FALSE(validate_capability_token(token.substr(0, 42)));
    EXPECT_FALSE(validate_capability_token(token + "A"));
    EXPECT_FALSE(validate_capability_token(token + "="));
    std::string standard = token;
    // The plus sign belongs to the standard base64 alphabet; the URL-safe one has a hyphen in its
    // place.
    standard[5] = '+';
    EXPECT_FALSE(validate_capability_token(standard));
    // The last character of 43 carries two unused bits; "B" sets one of them.
    EXPECT_TRUE(validate_capability_token(std::string(42, 'A') + "A"));
    // The 43 characters hold 258 bits for 256 bits of token. Accepting a set spare bit would give
    // the same 32 bytes more than one spelling.
    EXPECT_FALSE(validate_capability_token(std::string(42, 'A') + "B"));

    CollaborationInvite invite = sample_invite();
    invite.token = token.substr(0, 42);
    EXPECT_FALSE(CollaborationInvite::encode(invite));
}

TEST(CollaborationInviteText, FieldRulesBothWays)
{
    struct Case {
        std::string label;
        bool accepted;
    };
    const Case labels[] = {
        { std::string(80, 'l'), true },
        { std::string(81, 'l'), false },
        { "    ", false },
        { "label\n", false },
    };
    for (const Case& c : labels) {
        SCOPED_TRACE(c.label);
        ControllerGrant grant = sample_grant(CodexServerId::local());
        grant.label = c.label;
        EXPECT_EQ(ControllerGrant::encode(grant).has_value(), c.accepted);
        // The line break must be written as an escape. A raw one inside a JSON string is invalid
        // JSON, and the row would then be refused for its syntax and not for its label.
        std::string json = R"({"server_id":{"kind":"local"},"label":")"
            + std::string(c.label == "label\n" ? "label\\n" : c.label)
            + R"(","public_wss_endpoint":"wss://h","capability_token":")" + token_of() + "\"}";
        EXPECT_EQ(ControllerGrant::decode(wrap_json("orvilan-codex-v1:", json)).has_value(), c.accepted);
    }
    for (size_t size : { 128, 129 }) {
        CollaborationInvite invite = sample_invite();
        invite.room_id = std::string(size, 'r');
        // A room id of 128 characters is the longest accepted.
        EXPECT_EQ(CollaborationInvite::encode(invite).has_value(), size == 128);
    }

    EXPECT_FALSE(ControllerGrant::encode(sample_grant(CodexServerId::remote("a.b"))));
    EXPECT_FALSE(ControllerGrant::decode(wrap_json("orvilan-codex-v1:",
        R"({"server_id":{"kind":"remote","profile_id":"a.b"},"label":"l","public_wss_endpoint":"wss://h",)"
        R"("capability_token":")"
            + token_of() + "\"}")));
    // The record is valid apart from the additional field, so unknown fields are refused and not
    // skipped.
    EXPECT_FALSE(ControllerGrant::decode(wrap_json("orvilan-codex-v1:",
        R"({"server_id":{"kind":"local"},"label":"l","public_wss_endpoint":"wss://h","capability_token":")"
            + token_of() + R"(","extra":1})")));

    // The rows break one rule each: the scheme is not wss, the address names a user, or it carries
    // a query. A port and a path are fine, as the sample invite shows.
    for (std::string endpoint :
        { "ws://collab.example.org", "wss://ada@collab.example.org", "wss://h/?room=1" }) {
        SCOPED_TRACE(endpoint);
        CollaborationInvite invite = sample_invite();
        invite.public_wss_endpoint = endpoint;
        EXPECT_FALSE(CollaborationInvite::encode(invite));
        // The room id and token are valid here, so the endpoint is the reason for the refusal.
        EXPECT_FALSE(CollaborationInvite::decode(wrap_json("orvilan-collab-v1:",
            R"({"room_id":"r","public_wss_endpoint":")" + endpoint + R"(","token":")" + token_of() + "\"}")));
    }
}

TEST(CollaborationInviteText, SizeLimits)
{
    // JSON over 8,192 bytes: a room id cannot get there, so the endpoint's path carries the bulk.
    CollaborationInvite invite = sample_invite();
    invite.public_wss_endpoint = "wss://h/" + std::string(2000, 'p');
    EXPECT_TRUE(CollaborationInvite::encode(invite));
    // White space between tokens is read, so it pads the JSON without changing the record.
    auto padded = [&](size_t spaces) {
        return wrap_json("orvilan-collab-v1:",
            "{" + std::string(spaces, ' ') + R"("room_id":"r","public_wss_endpoint":"wss://h","token":")"
                + token_of() + "\"}");
    };
    EXPECT_TRUE(CollaborationInvite::decode(padded(100)));
    // The spaces alone pass 8,192 bytes. In base64 the whole is about 11,100 characters, well
    // short of the 16,385 refused earlier, so this reaches the limit on the JSON itself.
    std::string json = "{" + std::string(8200, ' ')
        + R"("room_id":"r","public_wss_endpoint":"wss://h","token":")" + token_of() + "\"}";
    EXPECT_FALSE(CollaborationInvite::decode(wrap_json("orvilan-collab-v1:", json)));
}

} // namespace
} // namespace collaboration::invite
