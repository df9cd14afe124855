// The records' JSON trees, shared by the wire messages and the invite texts.
#pragma once

#include "collaboration/protocol.hpp"
#include "platform/json/value.hpp"

#include <initializer_list>

namespace collaboration::protocol::detail {

namespace json = platform::json;

inline constexpr std::string_view IDENTIFIER_INVALID = "collaboration identifier is invalid";
inline constexpr size_t PEER_ID_BYTES = 128;

/// A refusal with the given sentence.
inline Result<void> refuse(std::string_view text)
{
    return Error(std::string(text));
}

/// A shared item's server id, then its thread and item ids; success when there is none.
Result<void> validate_attribution(const std::optional<SharedCodexAttribution>& attribution);

/// The object of `value` with only the `known` keys, or an error naming `expected`.
Result<const json::Object*> strict_object(
    const json::Value& value, std::string_view expected, std::initializer_list<std::string_view> known);
/// A member that must be present.
Result<const json::Value*> required(
    const json::Object& object, std::string_view key, std::string_view expected);
/// A member that may be missing or null: null then.
const json::Value* optional(const json::Object& object, std::string_view key);

Result<uint64_t> u64_of(const json::Value& value, std::string_view key, std::string_view expected);
Result<std::string> string_of(const json::Value& value, std::string_view key, std::string_view expected);
Result<bool> bool_of(const json::Value& value, std::string_view key, std::string_view expected);

json::Value server_id_json(const CodexServerId& server_id);
Result<CodexServerId> server_id_from(const json::Value& value);

json::Value to_value(const LeaseKey& key);
json::Value to_value(const LeaseState& state);
json::Value to_value(const PeerPresence& peer);
json::Value to_value(const SharedCodexAttribution& attribution);
json::Value to_value(const CollaborationMessage& message);
Result<LeaseKey> lease_key_from(const json::Value& value);
Result<LeaseState> lease_state_from(const json::Value& value);
Result<PeerPresence> peer_from(const json::Value& value);
Result<SharedCodexAttribution> attribution_from(const json::Value& value);
Result<CollaborationMessage> message_from(const json::Value& value);

/// A tree written compactly; the trees built here always write.
std::string compact(const json::Value& value);
/// A document parsed with repeated keys refused.
Result<json::Value> parse_document(std::string_view text);

} // namespace collaboration::protocol::detail
