/*
 * Turns room invites and controller grants into single lines of prefixed text and back. Encoding
 * checks the fields, builds a JSON object and hands it to wrap; decoding goes through unwrap,
 * strict_object and strings, then applies the same fields_valid check, so both directions hold the
 * fields to the same rules. Every failure on the way, whether of form, size or content, collapses
 * to nullopt. No state is kept between calls.
 */
#include "collaboration/invite.hpp"

#include "collaboration/protocol.hpp"
#include "collaboration/protocol_detail.hpp"
#include "platform/encoding.hpp"

namespace collaboration::invite {

namespace json = platform::json;
using namespace protocol::detail;
using platform::encoding::Base64;

namespace {

constexpr std::string_view INVITE_PREFIX = "orvilan-collab-v1:";
constexpr std::string_view GRANT_PREFIX = "orvilan-codex-v1:";
constexpr size_t MAX_JSON_BYTES = 8'192;
// Limits the Base64 characters before any decoding is done. It is looser than the JSON limit:
// 8,192 bytes encode to 10,923 characters, while 16,384 characters can decode to 12,288 bytes, so
// unwrap has to test the decoded size as well.
constexpr size_t MAX_PAYLOAD_BYTES = 16'384;
constexpr size_t TOKEN_BYTES = 32;
constexpr size_t ROOM_ID_BYTES = 128;
constexpr size_t LABEL_BYTES = 80;

bool endpoint_ok(std::string_view endpoint)
{
    return bool(codex::server::validate_remote_wss_url(endpoint));
}

std::optional<std::string> wrap(std::string_view prefix, const json::Value& value)
{
    std::string text;
    text.reserve(128);
    text = compact(value);
    // compact answers an empty string when writing fails, so the empty test is the error check
    // here.
    if (text.empty() || text.size() > MAX_JSON_BYTES)
        return std::nullopt;
    return std::string(prefix) + platform::encoding::base64_encode(text, Base64::UrlNoPad);
}

std::optional<json::Value> unwrap(std::string_view prefix, std::string_view text)
{
    if (text.size() < prefix.size() || !text.starts_with(prefix))
        return std::nullopt;
    std::string_view payload = text.substr(prefix.size());
    if (payload.size() > MAX_PAYLOAD_BYTES)
        return std::nullopt;
    auto bytes = platform::encoding::base64_decode(payload, Base64::UrlNoPad);
    if (!bytes || bytes->size() > MAX_JSON_BYTES)
        return std::nullopt;
    auto value = parse_document(*bytes);
    if (!value)
        return std::nullopt;
    return std::move(*value);
}

// Reads exactly these string members; each must be present.
template <size_t N>
std::optional<std::array<std::string, N>> strings(
    const json::Object& object, const std::array<std::string_view, N>& keys)
{
    // Results follow the order of keys, not the order of members in the JSON, so callers can pick
    // them by position.
    std::array<std::string, N> out;
    for (size_t i = 0; i < N; ++i) {
        const json::Value* value = object.find(keys[i]);
        if (!value || !value->as_string())
            return std::nullopt;
        out[i] = *value->as_string();
    }
    return out;
}

bool fields_valid(const CollaborationInvite& invite)
{
    return endpoint_ok(invite.public_wss_endpoint)
        && protocol::validate_identifier(invite.room_id, ROOM_ID_BYTES)
        && validate_capability_token(invite.token);
}

bool fields_valid(const ControllerGrant& grant)
{
    return endpoint_ok(grant.public_wss_endpoint) && protocol::validate_server_id(grant.server_id)
        && protocol::validate_identifier(grant.label, LABEL_BYTES)
        && validate_capability_token(grant.capability_token);
}

} // namespace

bool validate_capability_token(std::string_view token)
{
    // 32 bytes make 43 unpadded characters: thirty bytes give 40, and the last two give 3.
    auto bytes = platform::encoding::base64_decode(token, Base64::UrlNoPad);
    return bytes && bytes->size() == TOKEN_BYTES;
}

std::optional<std::string> CollaborationInvite::encode(const CollaborationInvite& invite)
{
    if (!fields_valid(invite))
        return std::nullopt;
    json::Object object;
    object.push_back("room_id", invite.room_id);
    object.push_back("public_wss_endpoint", invite.public_wss_endpoint);
    object.push_back("token", invite.token);
    return wrap(INVITE_PREFIX, object);
}

std::optional<CollaborationInvite> CollaborationInvite::decode(std::string_view text)
{
    auto value = unwrap(INVITE_PREFIX, text);
    if (!value)
        return std::nullopt;
    // strict_object turns away unknown members but lets missing ones through; strings catches
    // those, along with members that are not strings.
    auto object
        = strict_object(*value, "struct CollaborationInvite", { "room_id", "public_wss_endpoint", "token" });
    if (!object)
        return std::nullopt;
    auto fields = strings<3>(**object, { "room_id", "public_wss_endpoint", "token" });
    if (!fields)
        return std::nullopt;
    // The key list above must keep matching the declaration order of the struct, because two
    // swapped strings would still compile.
    CollaborationInvite invite { (*fields)[0], (*fields)[1], (*fields)[2] };
    if (!fields_valid(invite))
        return std::nullopt;
    return invite;
}

std::optional<std::string> ControllerGrant::encode(const ControllerGrant& grant)
{
    if (!fields_valid(grant))
        return std::nullopt;
    json::Object object;
    object.push_back("server_id", server_id_json(grant.server_id));
    object.push_back("label", grant.label);
    object.push_back("public_wss_endpoint", grant.public_wss_endpoint);
    object.push_back("capability_token", grant.capability_token);
    return wrap(GRANT_PREFIX, object);
}

std::optional<ControllerGrant> ControllerGrant::decode(std::string_view text)
{
    auto value = unwrap(GRANT_PREFIX, text);
    if (!value)
        return std::nullopt;
    auto object = strict_object(*value, "struct ControllerGrant",
        { "server_id", "label", "public_wss_endpoint", "capability_token" });
    if (!object)
        return std::nullopt;
    // The server id is a nested object, so it cannot go through strings. This pointer leads into
    // value, which has to stay alive until server_id_from has run.
    const json::Value* server = (*object)->find("server_id");
    auto fields = strings<3>(**object, { "label", "public_wss_endpoint", "capability_token" });
    if (!server || !fields)
        return std::nullopt;
    auto server_id = server_id_from(*server);
    if (!server_id)
        return std::nullopt;
    ControllerGrant grant { std::move(*server_id), (*fields)[0], (*fields)[1], (*fields)[2] };
    // server_id_from checks only the form of the id; the profile id inside it is first validated
    // here.
    if (!fields_valid(grant))
        return std::nullopt;
    return grant;
}

} // namespace collaboration::invite
