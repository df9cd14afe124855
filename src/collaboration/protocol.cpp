/*
 * Checks, orders, hashes and converts the records that peers of a room exchange. Writing goes from
 * a record through to_value to compact text; reading goes from text through parse_document to one
 * of the _from functions, which build the record member by member and stop at the first error.
 * Reading settles form only, so a record that was read still needs its validate_ function before
 * its contents can be relied on. The functions share no state, and the detail helpers also serve
 * other collaboration code.
 */
#include "collaboration/protocol.hpp"

#include "collaboration/protocol_detail.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "wire/unicode.hpp"

#include <functional>

namespace collaboration::protocol {

namespace json = platform::json;
using namespace std::string_view_literals;

namespace {

using detail::IDENTIFIER_INVALID;
using detail::PEER_ID_BYTES;
using detail::refuse;

constexpr std::string_view HANDLE_INVALID = "display handle is invalid";
constexpr std::string_view SERVER_ID_INVALID = "collaboration server ID is invalid";
constexpr std::string_view EXPIRY_INVALID = "collaboration lease expiry is invalid";
constexpr std::string_view MESSAGE_ORDERING_INVALID = "collaboration message ordering is invalid";
constexpr std::string_view TEXT_INVALID = "chat message is empty or exceeds the 4,000-character limit";
// Handles and chat texts are limited in decoded characters, identifiers in bytes, so the same
// number would allow different lengths for text outside ASCII.
constexpr size_t MAX_HANDLE_CHARACTERS = 40;
constexpr size_t MAX_TEXT_CHARACTERS = 4'000;
constexpr size_t TASK_ID_BYTES = 512;

bool is_control(char32_t code_point)
{
    // Covers the C0 range, DEL and the C1 range. Tab and line feed count as control characters
    // too.
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

template <typename F> void for_each_char(std::string_view text, F&& visit)
{
    // Advances by the decoded length, so the visitor sees code points and not bytes. The loop ends
    // only because decode_at reports a length of at least one.
    for (size_t offset = 0; offset < text.size();) {
        auto character = codex::unicode::decode_at(text, offset);
        visit(character.code_point);
        offset += character.length;
    }
}

bool has_control(std::string_view text)
{
    bool found = false;
    for_each_char(text, [&](char32_t code_point) { found = found || is_control(code_point); });
    return found;
}

size_t count_chars(std::string_view text)
{
    size_t count = 0;
    for_each_char(text, [&](char32_t) { ++count; });
    return count;
}

} // namespace

// Must agree with the defaulted operator==, since LeaseTable finds its entries through this order:
// equal results here have to mean equal keys.
std::strong_ordering LeaseKey::operator<=>(const LeaseKey& other) const
{
    const std::string* mine = server_id.profile_id();
    const std::string* theirs = other.server_id.profile_id();
    // True when exactly one side has no profile id, that is, one is local and the other remote.
    // Past this test both pointers are null or both are set, which makes the dereference of theirs
    // below valid.
    if (!mine != !theirs)
        return !mine ? std::strong_ordering::less : std::strong_ordering::greater;
    if (mine) {
        if (auto order = mine->compare(*theirs); order != 0)
            return order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    auto order = thread_id.compare(other.thread_id);
    return order < 0 ? std::strong_ordering::less
        : order > 0  ? std::strong_ordering::greater
                     : std::strong_ordering::equal;
}

size_t LeaseKeyHash::operator()(const LeaseKey& key) const
{
    size_t seed = std::hash<std::string>()(key.thread_id);
    // A local id has no profile id to hash, so a constant stands in for it; is_local has to be
    // tested before the dereference.
    size_t server = key.server_id.is_local() ? 0x9e37 : std::hash<std::string>()(*key.server_id.profile_id());
    // The shifts of seed make the two parts play different roles. With a plain XOR, a thread id
    // equal to the profile id would cancel out to zero.
    return seed ^ (server + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The result is a view into the argument's storage, so it must not outlive that text.
std::string_view trim_white_space(std::string_view text)
{
    // These starting values describe an empty range, so text with nothing but white space leaves
    // start >= end. For " a b " the loop sets start to 1 and end first to 2, then to 4, which
    // yields "a b" with the inner space kept.
    size_t start = text.size();
    size_t end = 0;
    for (size_t offset = 0; offset < text.size();) {
        auto character = codex::unicode::decode_at(text, offset);
        if (!codex::unicode::is_white_space(character.code_point)) {
            start = std::min(start, offset);
            end = offset + character.length;
        }
        offset += character.length;
    }
    return start >= end ? std::string_view() : text.substr(start, end - start);
}

Result<void> validate_identifier(std::string_view text, size_t byte_limit)
{
    // The size and control tests look at the untrimmed text. White space at the ends therefore
    // counts towards the limit, and a trailing line feed is refused, whereas validate_handle trims
    // it away first.
    if (text.size() > byte_limit || trim_white_space(text).empty() || has_control(text))
        return refuse(IDENTIFIER_INVALID);
    return {};
}

Result<void> validate_handle(std::string_view text)
{
    // Only the trimmed part is judged, and the caller's text stays as it was. A handle of 40
    // characters with spaces around it passes, so code that stores or shows it has to trim it
    // itself.
    std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty() || count_chars(trimmed) > MAX_HANDLE_CHARACTERS || has_control(trimmed))
        return refuse(HANDLE_INVALID);
    return {};
}

Result<void> validate_server_id(const CodexServerId& server_id)
{
    // A local id has no profile id and passes without further checks.
    if (const std::string* profile = server_id.profile_id();
        profile && !codex::server::validate_profile_id(*profile))
        return refuse(SERVER_ID_INVALID);
    return {};
}

Result<void> validate_peer(const PeerPresence& peer)
{
    ORVILAN_TRY(validate_identifier(peer.peer_id, PEER_ID_BYTES));
    return validate_handle(peer.handle);
}

Result<void> validate_lease_key(const LeaseKey& key)
{
    ORVILAN_TRY(validate_identifier(key.thread_id, TASK_ID_BYTES));
    return validate_server_id(key.server_id);
}

Result<void> validate_lease_state(const LeaseState& state)
{
    // Free and Expired carry no data, so there is nothing to check in them.
    const LeaseState::Held* held = state.as_held();
    if (!held)
        return {};
    ORVILAN_TRY(validate_identifier(held->holder_peer_id, PEER_ID_BYTES));
    ORVILAN_TRY(validate_handle(held->holder_handle));
    // Zero is the default of the field and means no expiry was set. The value is not compared with
    // a clock, so a lease that has already run out still passes.
    if (held->expires_at_ms == 0)
        return refuse(EXPIRY_INVALID);
    return {};
}

Result<void> validate_message_text(std::string_view text)
{
    std::string_view trimmed = trim_white_space(text);
    // NUL is the one control character refused here, so messages may hold line breaks and tabs.
    // The count is in characters: 4,000 characters of two bytes each pass at 8,000 bytes.
    if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos
        || count_chars(trimmed) > MAX_TEXT_CHARACTERS)
        return refuse(TEXT_INVALID);
    return {};
}

Result<void> validate_collaboration_message(const CollaborationMessage& message)
{
    // Both numbers default to zero, so this refuses a message that never received its place in the
    // room's order.
    if (message.sequence == 0 || message.timestamp_ms == 0)
        return refuse(MESSAGE_ORDERING_INVALID);
    ORVILAN_TRY(validate_identifier(message.sender_peer_id, PEER_ID_BYTES));
    ORVILAN_TRY(validate_handle(message.sender_handle));
    ORVILAN_TRY(validate_message_text(message.text));
    return detail::validate_attribution(message.codex_attribution);
}

namespace detail {

Result<void> validate_attribution(const std::optional<SharedCodexAttribution>& attribution)
{
    // Attribution is optional, and a message without it is valid.
    if (!attribution)
        return {};
    ORVILAN_TRY(validate_server_id(attribution->server_id));
    ORVILAN_TRY(validate_identifier(attribution->thread_id, TASK_ID_BYTES));
    return validate_identifier(attribution->item_id, TASK_ID_BYTES);
}

namespace {
// Builds texts such as: missing field "thread_id" in struct LeaseKey.
Error expected_error(std::string_view expected, std::string_view what)
{
    return Error(std::string(what) + " in " + std::string(expected));
}
} // namespace

// Refuses members outside the known list but does not ask for the listed ones; required does that.
// The returned pointer leads into value, so the value must outlive it.
Result<const json::Object*> strict_object(
    const json::Value& value, std::string_view expected, std::initializer_list<std::string_view> known)
{
    const json::Object* object = value.as_object();
    if (!object)
        return Error("expected " + std::string(expected));
    for (const json::Member& member : *object) {
        if (std::find(known.begin(), known.end(), member.key) == known.end())
            return expected_error(expected, "unknown field \"" + member.key + "\"");
    }
    return object;
}

Result<const json::Value*> required(
    const json::Object& object, std::string_view key, std::string_view expected)
{
    // Asks for presence only. A member set to null counts as present and is left to the type check
    // that follows.
    const json::Value* value = object.find(key);
    if (!value)
        return expected_error(expected, "missing field \"" + std::string(key) + "\"");
    return value;
}

const json::Value* optional(const json::Object& object, std::string_view key)
{
    const json::Value* value = object.find(key);
    // Absent and null mean the same to the caller, which matches the null that to_value writes for
    // a missing attribution.
    return value && !value->is_null() ? value : nullptr;
}

Result<uint64_t> u64_of(const json::Value& value, std::string_view key, std::string_view expected)
{
    // A number of another kind is refused before any conversion is tried, and an integer that
    // as_u64 cannot deliver ends in the same error.
    if (value.kind() == json::Kind::Integer) {
        if (auto number = value.as_u64())
            return *number;
    }
    return expected_error(expected, "expected an unsigned integer for \"" + std::string(key) + "\"");
}

Result<std::string> string_of(const json::Value& value, std::string_view key, std::string_view expected)
{
    if (const std::string* text = value.as_string())
        return *text;
    return expected_error(expected, "expected a string for \"" + std::string(key) + "\"");
}

Result<bool> bool_of(const json::Value& value, std::string_view key, std::string_view expected)
{
    if (auto flag = value.as_bool())
        return *flag;
    return expected_error(expected, "expected a boolean for \"" + std::string(key) + "\"");
}

json::Value server_id_json(const CodexServerId& server_id)
{
    json::Object object;
    if (const std::string* profile = server_id.profile_id()) {
        object.push_back("kind", "remote");
        object.push_back("profile_id", *profile);
    } else {
        // The local form must stay a single member, because server_id_from refuses a local id with
        // anything beside its kind.
        object.push_back("kind", "local");
    }
    return object;
}

Result<CodexServerId> server_id_from(const json::Value& value)
{
    constexpr std::string_view expected = "enum CodexServerId";
    const json::Object* object = ORVILAN_TRY(strict_object(value, expected, { "kind", "profile_id" }));
    const std::string* kind_text = ORVILAN_TRY(required(*object, "kind", expected))->as_string();
    if (!kind_text)
        return Error("expected a string for \"kind\" in " + std::string(expected));
    std::string_view kind = *kind_text;
    if (kind == "local") {
        // The known list above has to admit profile_id for the remote form, so the local form
        // needs its own test: a local kind together with a profile_id has size 2 and is refused.
        if (object->size() != 1)
            return Error("unexpected field in the local server id");
        return CodexServerId::local();
    }
    if (kind == "remote") {
        const json::Value* profile = ORVILAN_TRY(required(*object, "profile_id", expected));
        // The profile id is taken as it stands; validate_server_id judges its content.
        return CodexServerId::remote(ORVILAN_TRY(string_of(*profile, "profile_id", expected)));
    }
    return Error("unknown variant of enum CodexServerId");
}

json::Value to_value(const LeaseKey& key)
{
    json::Object object;
    object.push_back("server_id", server_id_json(key.server_id));
    object.push_back("thread_id", key.thread_id);
    return object;
}

json::Value to_value(const LeaseState& state)
{
    json::Object object;
    std::visit(
        [&](const auto& variant) {
            using T = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<T, LeaseState::Held>) {
                object.push_back("state", "held");
                object.push_back("holder_peer_id", variant.holder_peer_id);
                object.push_back("holder_handle", variant.holder_handle);
                object.push_back("expires_at_ms", variant.expires_at_ms);
            } else {
                // Every alternative other than Held lands here, and whatever is not Free is
                // written as expired. A new alternative in LeaseState needs its own branch, or it
                // would travel under the wrong tag.
                object.push_back("state", std::is_same_v<T, LeaseState::Free> ? "free" : "expired");
            }
        },
        state.value);
    return object;
}

json::Value to_value(const PeerPresence& peer)
{
    json::Object object;
    object.push_back("peer_id", peer.peer_id);
    object.push_back("handle", peer.handle);
    object.push_back("connected", peer.connected);
    return object;
}

json::Value to_value(const SharedCodexAttribution& attribution)
{
    json::Object object;
    object.push_back("server_id", server_id_json(attribution.server_id));
    object.push_back("thread_id", attribution.thread_id);
    object.push_back("item_id", attribution.item_id);
    return object;
}

json::Value to_value(const CollaborationMessage& message)
{
    json::Object object;
    object.push_back("sequence", message.sequence);
    object.push_back("timestamp_ms", message.timestamp_ms);
    object.push_back("sender_peer_id", message.sender_peer_id);
    object.push_back("sender_handle", message.sender_handle);
    object.push_back("text", message.text);
    // The member is written even without an attribution, as null, so the object has the same six
    // members each time.
    object.push_back("codex_attribution",
        message.codex_attribution ? to_value(*message.codex_attribution) : json::Value());
    return object;
}

Result<LeaseKey> lease_key_from(const json::Value& value)
{
    constexpr std::string_view expected = "struct LeaseKey";
    const json::Object* object = ORVILAN_TRY(strict_object(value, expected, { "server_id", "thread_id" }));
    LeaseKey key;
    // The inner step finds the member and the outer one converts it. Either can end the function
    // with its error, so the first bad member in this order decides the message.
    key.server_id = ORVILAN_TRY(server_id_from(*ORVILAN_TRY(required(*object, "server_id", expected))));
    key.thread_id = ORVILAN_TRY(
        string_of(*ORVILAN_TRY(required(*object, "thread_id", expected)), "thread_id", expected));
    return key;
}

Result<LeaseState> lease_state_from(const json::Value& value)
{
    constexpr std::string_view expected = "internally tagged enum LeaseState";
    const json::Object* object = value.as_object();
    if (!object)
        return Error("expected " + std::string(expected));
    // The tag is read before the strict check, because the permitted members depend on it. For
    // free and expired no strict check follows, so further members are ignored.
    const json::Value* state = ORVILAN_TRY(required(*object, "state", expected));
    const std::string* tag_text = state->as_string();
    if (!tag_text)
        return Error("expected a string for \"state\" in " + std::string(expected));
    std::string_view tag = *tag_text;
    if (tag == "free")
        return LeaseState::free();
    if (tag == "expired")
        return LeaseState::expired();
    if (tag != "held")
        return Error("unknown variant \"" + std::string(tag) + "\" of " + std::string(expected));
    constexpr std::string_view held = "struct variant LeaseState::Held";
    // Run only for its check, since object already points at the same members. From here on errors
    // name the held variant instead of the whole enum.
    ORVILAN_TRY(strict_object(value, held, { "state", "holder_peer_id", "holder_handle", "expires_at_ms" }));
    LeaseState::Held lease;
    lease.holder_peer_id = ORVILAN_TRY(
        string_of(*ORVILAN_TRY(required(*object, "holder_peer_id", held)), "holder_peer_id", held));
    lease.holder_handle = ORVILAN_TRY(
        string_of(*ORVILAN_TRY(required(*object, "holder_handle", held)), "holder_handle", held));
    lease.expires_at_ms
        = ORVILAN_TRY(u64_of(*ORVILAN_TRY(required(*object, "expires_at_ms", held)), "expires_at_ms", held));
    return LeaseState { std::move(lease) };
}

Result<PeerPresence> peer_from(const json::Value& value)
{
    constexpr std::string_view expected = "struct PeerPresence";
    const json::Object* object
        = ORVILAN_TRY(strict_object(value, expected, { "peer_id", "handle", "connected" }));
    PeerPresence peer;
    peer.peer_id
        = ORVILAN_TRY(string_of(*ORVILAN_TRY(required(*object, "peer_id", expected)), "peer_id", expected));
    peer.handle
        = ORVILAN_TRY(string_of(*ORVILAN_TRY(required(*object, "handle", expected)), "handle", expected));
    peer.connected
        = ORVILAN_TRY(bool_of(*ORVILAN_TRY(required(*object, "connected", expected)), "connected", expected));
    return peer;
}

Result<SharedCodexAttribution> attribution_from(const json::Value& value)
{
    constexpr std::string_view expected = "struct SharedCodexAttribution";
    const json::Object* object
        = ORVILAN_TRY(strict_object(value, expected, { "server_id", "thread_id", "item_id" }));
    SharedCodexAttribution attribution;
    attribution.server_id
        = ORVILAN_TRY(server_id_from(*ORVILAN_TRY(required(*object, "server_id", expected))));
    attribution.thread_id = ORVILAN_TRY(
        string_of(*ORVILAN_TRY(required(*object, "thread_id", expected)), "thread_id", expected));
    attribution.item_id
        = ORVILAN_TRY(string_of(*ORVILAN_TRY(required(*object, "item_id", expected)), "item_id", expected));
    return attribution;
}

Result<CollaborationMessage> message_from(const json::Value& value)
{
    constexpr std::string_view expected = "struct CollaborationMessage";
    const json::Object* object = ORVILAN_TRY(strict_object(value, expected,
        { "sequence", "timestamp_ms", "sender_peer_id", "sender_handle", "text", "codex_attribution" }));
    CollaborationMessage message;
    // A zero sequence or timestamp is well formed and gets through; validate_collaboration_message
    // refuses it later.
    message.sequence
        = ORVILAN_TRY(u64_of(*ORVILAN_TRY(required(*object, "sequence", expected)), "sequence", expected));
    message.timestamp_ms = ORVILAN_TRY(
        u64_of(*ORVILAN_TRY(required(*object, "timestamp_ms", expected)), "timestamp_ms", expected));
    message.sender_peer_id = ORVILAN_TRY(
        string_of(*ORVILAN_TRY(required(*object, "sender_peer_id", expected)), "sender_peer_id", expected));
    message.sender_handle = ORVILAN_TRY(
        string_of(*ORVILAN_TRY(required(*object, "sender_handle", expected)), "sender_handle", expected));
    message.text
        = ORVILAN_TRY(string_of(*ORVILAN_TRY(required(*object, "text", expected)), "text", expected));
    // Absent or null leaves the attribution empty, but a member that is present and malformed
    // fails the whole message.
    if (const json::Value* attribution = optional(*object, "codex_attribution"))
        message.codex_attribution = ORVILAN_TRY(attribution_from(*attribution));
    return message;
}

std::string compact(const json::Value& value)
{
    auto text = json::write(value, json::Layout::Compact);
    // The error is dropped in favour of an empty string. JSON text is never empty, so callers can
    // still tell failure apart, and those that send or store the result should test for it.
    return text ? std::move(*text) : std::string();
}

Result<json::Value> parse_document(std::string_view text)
{
    return json::parse(text);
}

} // namespace detail

// The to_json_text overloads do not validate, so an invalid record is written just like a valid
// one.
std::string to_json_text(const LeaseKey& key)
{
    return detail::compact(detail::to_value(key));
}

std::string to_json_text(const LeaseState& state)
{
    return detail::compact(detail::to_value(state));
}

std::string to_json_text(const PeerPresence& peer)
{
    return detail::compact(detail::to_value(peer));
}

std::string to_json_text(const CollaborationMessage& message)
{
    return detail::compact(detail::to_value(message));
}

Result<LeaseKey> read_lease_key(std::string_view text)
{
    // The parsed document is needed only during this call: string_of copies the text out, so the
    // finished record does not point into it.
    return detail::lease_key_from(ORVILAN_TRY(detail::parse_document(text)));
}

Result<LeaseState> read_lease_state(std::string_view text)
{
    return detail::lease_state_from(ORVILAN_TRY(detail::parse_document(text)));
}

Result<PeerPresence> read_peer(std::string_view text)
{
    return detail::peer_from(ORVILAN_TRY(detail::parse_document(text)));
}

Result<CollaborationMessage> read_collaboration_message(std::string_view text)
{
    return detail::message_from(ORVILAN_TRY(detail::parse_document(text)));
}

} // namespace collaboration::protocol
