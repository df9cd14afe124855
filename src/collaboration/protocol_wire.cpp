/*
 * Turns collaboration wire messages into JSON text and back, and judges whether a message may come
 * from a client or from a server. Writing visits the variant and appends the held kind's members
 * after a "type" tag. Reading parses the text, looks the tag up in the kind table and fills the
 * struct at that index through a KindReader, which can refuse unknown members. Neither writing nor
 * reading applies the role rules, so a caller runs validate_client_message or
 * validate_server_message itself. A kind's position in Wire::Variant ties the tables, the tag and
 * the reader together.
 */
#include "collaboration/protocol.hpp"
#include "collaboration/protocol_detail.hpp"

namespace collaboration::protocol {

namespace json = platform::json;
using namespace detail;
using Wire = CollaborationWireMessageV1;

namespace {

// Indexed by variant position in both directions: kind() looks a name up by value.index(), and
// read_wire_message turns a name back into an index. "typing" is entry 3, so Typing must be
// alternative 3. A new kind goes in at the same place here and in STRUCT_NAMES, and into the list
// in the unknown-variant error.
constexpr std::string_view KIND_NAMES[]
    = { "authenticate", "welcome", "presence", "typing", "text", "lease_acquire", "lease_renew",
          "lease_release", "lease_updated", "lease_denied", "disconnect", "room_ended", "error" };
// Compares the counts only: two names swapped above would still compile, and each kind would then
// carry the other's tag.
static_assert(std::size(KIND_NAMES) == std::variant_size_v<Wire::Variant>);

// Used for error texts, by the same index as KIND_NAMES: a bad typing message is reported against
// "struct variant CollaborationWireMessageV1::Typing".
constexpr std::string_view STRUCT_NAMES[]
    = { "Authenticate", "Welcome", "Presence", "Typing", "Text", "LeaseAcquire", "LeaseRenew", "LeaseRelease",
          "LeaseUpdated", "LeaseDenied", "Disconnect", "RoomEnded", "Error" };

constexpr std::string_view SERVER_ONLY = "server-only collaboration message";
// Also the answer to a typing or text message without its host fields, since that is the form a
// client sends.
constexpr std::string_view CLIENT_ONLY = "client-only collaboration message";
constexpr std::string_view SEQUENCE_INVALID = "collaboration sequence is invalid";
constexpr size_t CODE_BYTES = 96;
// Counted in bytes, not characters: a text of two-byte UTF-8 characters reaches this limit at 512
// of them.
constexpr size_t REASON_BYTES = 1024;

// An empty optional is still written, as a null member, rather than left out. The reader's
// optional() treats missing and null alike, so either form comes back as an empty optional.
json::Value optional_value(const auto& field)
{
    if (!field)
        return json::Value();
    // Decided at compile time: a record with a to_value overload, such as SharedCodexAttribution,
    // goes through it, while numbers and strings make a Value directly.
    if constexpr (requires { to_value(*field); })
        return to_value(*field);
    else
        return json::Value(*field);
}

// JSON member names are strings, so each LeaseKey is itself written as JSON text and used as the
// name. The Welcome reader undoes this by parsing every name as a document of its own.
json::Value table_value(const LeaseTable& leases)
{
    json::Object object;
    for (const auto& [key, state] : leases)
        object.push_back(to_json_text(key), to_value(state));
    return object;
}

// The element type picks the to_value overload. An empty vector gives an empty array, which the
// Welcome reader accepts, whereas a missing list is an error there.
template <typename T> json::Value list_value(const std::vector<T>& items)
{
    json::Array array;
    array.reserve(items.size());
    for (const T& item : items)
        array.push_back(to_value(item));
    return array;
}

// The visit in write_wire_message picks among these overloads by the held type, so a kind without
// one does not compile. The member names must match those that the same kind's read_fields passes
// to only(), or the reader refuses what was written here.
void write_fields(json::Object& out, const Wire::Authenticate& m)
{
    out.push_back("version", m.version);
    out.push_back("room_id", m.room_id);
    out.push_back("token", m.token);
    out.push_back("handle", m.handle);
}
void write_fields(json::Object& out, const Wire::Welcome& m)
{
    out.push_back("version", m.version);
    out.push_back("room_id", m.room_id);
    out.push_back("own_peer_id", m.own_peer_id);
    out.push_back("sequence", m.sequence);
    out.push_back("history", list_value(m.history));
    out.push_back("peers", list_value(m.peers));
    out.push_back("leases", table_value(m.leases));
}
void write_fields(json::Object& out, const Wire::Presence& m)
{
    out.push_back("sequence", m.sequence);
    out.push_back("timestamp_ms", m.timestamp_ms);
    out.push_back("peer", to_value(m.peer));
}
// One struct serves both directions: a client leaves the first three members empty and they go out
// as null, while a server has to fill them to pass validate_server_message.
void write_fields(json::Object& out, const Wire::Typing& m)
{
    out.push_back("sequence", optional_value(m.sequence));
    out.push_back("timestamp_ms", optional_value(m.timestamp_ms));
    out.push_back("peer_id", optional_value(m.peer_id));
    out.push_back("active", m.active);
}
void write_fields(json::Object& out, const Wire::Text& m)
{
    out.push_back("sequence", optional_value(m.sequence));
    out.push_back("timestamp_ms", optional_value(m.timestamp_ms));
    out.push_back("sender_peer_id", optional_value(m.sender_peer_id));
    out.push_back("sender_handle", optional_value(m.sender_handle));
    out.push_back("text", m.text);
    out.push_back("codex_attribution", optional_value(m.codex_attribution));
}
void write_fields(json::Object& out, const Wire::LeaseAcquire& m)
{
    out.push_back("key", to_value(m.key));
}
void write_fields(json::Object& out, const Wire::LeaseRenew& m)
{
    out.push_back("key", to_value(m.key));
}
void write_fields(json::Object& out, const Wire::LeaseRelease& m)
{
    out.push_back("key", to_value(m.key));
}
void write_fields(json::Object& out, const Wire::LeaseUpdated& m)
{
    out.push_back("sequence", m.sequence);
    out.push_back("timestamp_ms", m.timestamp_ms);
    out.push_back("key", to_value(m.key));
    out.push_back("lease", to_value(m.lease));
}
void write_fields(json::Object& out, const Wire::LeaseDenied& m)
{
    out.push_back("key", to_value(m.key));
    out.push_back("message", m.message);
}
// Nothing but the tag goes out: {"type":"disconnect"}.
void write_fields(json::Object&, const Wire::Disconnect&)
{
}
void write_fields(json::Object& out, const Wire::RoomEnded& m)
{
    out.push_back("sequence", m.sequence);
    out.push_back("timestamp_ms", m.timestamp_ms);
}
void write_fields(json::Object& out, const Wire::Error& m)
{
    out.push_back("code", m.code);
    out.push_back("message", m.message);
    out.push_back("retryable", m.retryable);
}

// Reading one kind's members out of the object, every other member refused.
class KindReader {
public:
    // Keeps a reference to the object but owns the expected text, so the parsed document must
    // outlive the reader. In read_wire_message the document is a local that lives until read_kind
    // has returned.
    KindReader(const json::Object& object, std::string expected)
        : m_object(object)
        , m_expected(std::move(expected))
    {
    }

    // Looks for surplus members only; a missing one is noticed later by need(). "type" is let
    // through because the tag sits in the same object as the kind's own members.
    Result<void> only(std::initializer_list<std::string_view> keys) const
    {
        for (const json::Member& member : m_object) {
            if (member.key != "type" && std::find(keys.begin(), keys.end(), member.key) == keys.end())
                return Error("unknown field \"" + member.key + "\" in " + m_expected);
        }
        return {};
    }
    Result<const json::Value*> need(std::string_view key) const
    {
        return required(m_object, key, m_expected);
    }
    // Two things can fail here, each returning early with its own error: the member is absent, or
    // its value does not convert.
    Result<uint64_t> u64(std::string_view key) const
    {
        return u64_of(*ORVILAN_TRY(need(key)), key, m_expected);
    }
    // Missing and null both give an empty optional without an error. A value that is present but
    // does not convert is still refused, not treated as absent.
    Result<std::optional<uint64_t>> opt_u64(std::string_view key) const
    {
        if (const json::Value* value = optional(m_object, key))
            return std::optional<uint64_t>(ORVILAN_TRY(u64_of(*value, key, m_expected)));
        return std::optional<uint64_t>();
    }
    Result<std::string> text(std::string_view key) const
    {
        return string_of(*ORVILAN_TRY(need(key)), key, m_expected);
    }
    Result<std::optional<std::string>> opt_text(std::string_view key) const
    {
        if (const json::Value* value = optional(m_object, key))
            return std::optional<std::string>(ORVILAN_TRY(string_of(*value, key, m_expected)));
        return std::optional<std::string>();
    }
    Result<bool> flag(std::string_view key) const
    {
        return bool_of(*ORVILAN_TRY(need(key)), key, m_expected);
    }
    Result<uint8_t> version() const
    {
        uint64_t number = ORVILAN_TRY(u64("version"));
        // Tested before the narrowing cast, which would otherwise turn 256 into 0 and 257 into 1.
        // Any value up to 255 is accepted here; the comparison with PROTOCOL_VERSION belongs to
        // the validators.
        if (number > 255)
            return Error("expected a u8 for \"version\" in " + m_expected);
        return uint8_t(number);
    }
    Result<LeaseKey> key() const { return lease_key_from(*ORVILAN_TRY(need("key"))); }
    const json::Object& object() const { return m_object; }
    const std::string& expected() const { return m_expected; }

private:
    const json::Object& m_object;
    std::string m_expected;
};

// The overloads that check their members call only() first, so an unknown member is reported ahead
// of a missing or malformed one. A failure leaves m partly filled, which does no harm because
// read_kind then drops it.
Result<void> read_fields(const KindReader& r, Wire::Authenticate& m)
{
    ORVILAN_TRY(r.only({ "version", "room_id", "token", "handle" }));
    m.version = ORVILAN_TRY(r.version());
    m.room_id = ORVILAN_TRY(r.text("room_id"));
    m.token = ORVILAN_TRY(r.text("token"));
    m.handle = ORVILAN_TRY(r.text("handle"));
    return {};
}

Result<void> read_fields(const KindReader& r, Wire::Welcome& m)
{
    ORVILAN_TRY(r.only({ "version", "room_id", "own_peer_id", "sequence", "history", "peers", "leases" }));
    m.version = ORVILAN_TRY(r.version());
    m.room_id = ORVILAN_TRY(r.text("room_id"));
    m.own_peer_id = ORVILAN_TRY(r.text("own_peer_id"));
    m.sequence = ORVILAN_TRY(r.u64("sequence"));
    const json::Array* history = ORVILAN_TRY(r.need("history"))->as_array();
    const json::Array* peers = ORVILAN_TRY(r.need("peers"))->as_array();
    const json::Object* leases = ORVILAN_TRY(r.need("leases"))->as_object();
    // as_array and as_object give null for a value of another type, so all three pointers are
    // tested before any is followed. Absent members were already refused by need().
    if (!history || !peers || !leases)
        return Error("expected lists and a lease table in " + r.expected());
    for (const json::Value& message : *history)
        m.history.push_back(ORVILAN_TRY(message_from(message)));
    for (const json::Value& peer : *peers)
        m.peers.push_back(ORVILAN_TRY(peer_from(peer)));
    for (const json::Member& lease : *leases) {
        LeaseKey key = ORVILAN_TRY(lease_key_from(ORVILAN_TRY(parse_document(lease.key))));
        LeaseState state = ORVILAN_TRY(lease_state_from(lease.value));
        // Refusing repeated names in the document is not enough: two names can differ as text, for
        // example in spacing, and still parse to the same key. emplace then inserts nothing and
        // reports false.
        if (!m.leases.emplace(std::move(key), std::move(state)).second)
            return Error("a lease is listed twice in " + r.expected());
    }
    return {};
}

Result<void> read_fields(const KindReader& r, Wire::Presence& m)
{
    ORVILAN_TRY(r.only({ "sequence", "timestamp_ms", "peer" }));
    m.sequence = ORVILAN_TRY(r.u64("sequence"));
    m.timestamp_ms = ORVILAN_TRY(r.u64("timestamp_ms"));
    m.peer = ORVILAN_TRY(peer_from(*ORVILAN_TRY(r.need("peer"))));
    return {};
}

// The host fields are read as optional because a client's message comes without them; which form
// is right depends on the sender, so that is left to the validators.
Result<void> read_fields(const KindReader& r, Wire::Typing& m)
{
    ORVILAN_TRY(r.only({ "sequence", "timestamp_ms", "peer_id", "active" }));
    m.sequence = ORVILAN_TRY(r.opt_u64("sequence"));
    m.timestamp_ms = ORVILAN_TRY(r.opt_u64("timestamp_ms"));
    m.peer_id = ORVILAN_TRY(r.opt_text("peer_id"));
    m.active = ORVILAN_TRY(r.flag("active"));
    return {};
}

Result<void> read_fields(const KindReader& r, Wire::Text& m)
{
    ORVILAN_TRY(r.only(
        { "sequence", "timestamp_ms", "sender_peer_id", "sender_handle", "text", "codex_attribution" }));
    m.sequence = ORVILAN_TRY(r.opt_u64("sequence"));
    m.timestamp_ms = ORVILAN_TRY(r.opt_u64("timestamp_ms"));
    m.sender_peer_id = ORVILAN_TRY(r.opt_text("sender_peer_id"));
    m.sender_handle = ORVILAN_TRY(r.opt_text("sender_handle"));
    m.text = ORVILAN_TRY(r.text("text"));
    // Missing or null leaves the attribution empty. One that is present must parse completely, or
    // the whole text message is refused.
    if (const json::Value* attribution = optional(r.object(), "codex_attribution"))
        m.codex_attribution = ORVILAN_TRY(attribution_from(*attribution));
    return {};
}

// Shared by acquire, renew and release, whose one member is the lease key.
Result<void> read_key_only(const KindReader& r, LeaseKey& key)
{
    ORVILAN_TRY(r.only({ "key" }));
    key = ORVILAN_TRY(r.key());
    return {};
}
Result<void> read_fields(const KindReader& r, Wire::LeaseAcquire& m)
{
    return read_key_only(r, m.key);
}
Result<void> read_fields(const KindReader& r, Wire::LeaseRenew& m)
{
    return read_key_only(r, m.key);
}
Result<void> read_fields(const KindReader& r, Wire::LeaseRelease& m)
{
    return read_key_only(r, m.key);
}

Result<void> read_fields(const KindReader& r, Wire::LeaseUpdated& m)
{
    ORVILAN_TRY(r.only({ "sequence", "timestamp_ms", "key", "lease" }));
    m.sequence = ORVILAN_TRY(r.u64("sequence"));
    m.timestamp_ms = ORVILAN_TRY(r.u64("timestamp_ms"));
    m.key = ORVILAN_TRY(r.key());
    m.lease = ORVILAN_TRY(lease_state_from(*ORVILAN_TRY(r.need("lease"))));
    return {};
}

Result<void> read_fields(const KindReader& r, Wire::LeaseDenied& m)
{
    ORVILAN_TRY(r.only({ "key", "message" }));
    m.key = ORVILAN_TRY(r.key());
    m.message = ORVILAN_TRY(r.text("message"));
    return {};
}

// A leaving client may say more than the protocol knows; nothing of it matters.
Result<void> read_fields(const KindReader&, Wire::Disconnect&)
{
    return {};
}

Result<void> read_fields(const KindReader& r, Wire::RoomEnded& m)
{
    ORVILAN_TRY(r.only({ "sequence", "timestamp_ms" }));
    m.sequence = ORVILAN_TRY(r.u64("sequence"));
    m.timestamp_ms = ORVILAN_TRY(r.u64("timestamp_ms"));
    return {};
}

Result<void> read_fields(const KindReader& r, Wire::Error& m)
{
    ORVILAN_TRY(r.only({ "code", "message", "retryable" }));
    m.code = ORVILAN_TRY(r.text("code"));
    m.message = ORVILAN_TRY(r.text("message"));
    m.retryable = ORVILAN_TRY(r.flag("retryable"));
    return {};
}

template <size_t I = 0> Result<Wire::Variant> read_kind(size_t index, const json::Object& object)
{
    if constexpr (I < std::variant_size_v<Wire::Variant>) {
        if (index != I)
            return read_kind<I + 1>(index, object);
        std::variant_alternative_t<I, Wire::Variant> message;
        KindReader reader(
            object, "struct variant CollaborationWireMessageV1::" + std::string(STRUCT_NAMES[I]));
        ORVILAN_TRY(read_fields(reader, message));
        return Wire::Variant(std::in_place_index<I>, std::move(message));
    } else {
        return Error("unknown message kind");
    }
}

// Refuses a text that is over the limit, empty or all white space: three spaces trim to nothing
// and fail. Surrounding white space is trimmed for this test alone, so the size limit counts it.
bool is_reason(std::string_view text)
{
    if (text.size() > REASON_BYTES || trim_white_space(text).empty())
        return false;
    // Any control character refuses; the identifier rule checks exactly that over the whole text.
    return bool(validate_identifier(text, REASON_BYTES));
}

} // namespace

// The view points into the static table, so it stays valid after the message is gone.
std::string_view CollaborationWireMessageV1::kind() const
{
    return KIND_NAMES[value.index()];
}

std::string write_wire_message(const CollaborationWireMessageV1& message)
{
    json::Object object;
    // Pushed before the fields so that the tag leads the object. The reader finds it by name and
    // does not depend on that order.
    object.push_back("type", message.kind());
    std::visit([&](const auto& fields) { write_fields(object, fields); }, message.value);
    return compact(object);
}

Result<CollaborationWireMessageV1> read_wire_message(std::string_view text)
{
    constexpr std::string_view expected = "internally tagged enum CollaborationWireMessageV1";
    // Repeated keys are refused while parsing, so the lookup below cannot meet two "type" members.
    json::Value document = ORVILAN_TRY(parse_document(text));
    const json::Object* object = document.as_object();
    if (!object)
        return Error("expected " + std::string(expected));
    const json::Value* tag = object->find("type");
    if (!tag)
        return Error("missing \"type\" in " + std::string(expected));
    const std::string* name = tag->as_string();
    if (!name)
        return Error("expected a string for \"type\" in " + std::string(expected));
    auto found = std::find(std::begin(KIND_NAMES), std::end(KIND_NAMES), *name);
    if (found == std::end(KIND_NAMES))
        return Error("unknown variant of " + std::string(expected)
            + ", expected one of authenticate, welcome, presence, typing, text, lease_acquire, lease_renew, "
              "lease_release, lease_updated, lease_denied, disconnect, room_ended, error");
    // The distance from the start of the table is the variant index: "text" gives 4. String
    // members are copied out while reading, so the message does not point into the local document.
    return CollaborationWireMessageV1 { ORVILAN_TRY(
        read_kind(size_t(found - std::begin(KIND_NAMES)), *object)) };
}

Result<void> CollaborationWireMessageV1::validate_client_message() const
{
    return std::visit(
        [](const auto& m) -> Result<void> {
            using T = std::decay_t<decltype(m)>;
            // These kinds are refused by type alone, before any of their fields is looked at.
            if constexpr (
                std::is_same_v<T,
                    Welcome> || std::is_same_v<T, Presence> || std::is_same_v<T, LeaseUpdated> || std::is_same_v<T, LeaseDenied> || std::is_same_v<T, RoomEnded> || std::is_same_v<T, Error>) {
                return refuse(SERVER_ONLY);
            } else if constexpr (std::is_same_v<T, Authenticate>) {
                // Checked first, so a client of another version is told about the version and not
                // about a field that may follow different rules.
                if (m.version != PROTOCOL_VERSION)
                    return refuse("unsupported protocol version");
                ORVILAN_TRY(validate_identifier(m.room_id, PEER_ID_BYTES));
                ORVILAN_TRY(validate_identifier(m.token, PEER_ID_BYTES));
                return validate_handle(m.handle);
            } else if constexpr (std::is_same_v<T, Typing>) {
                // One filled field out of the three is enough to refuse, so a client cannot state
                // which peer is typing or when.
                if (m.sequence || m.timestamp_ms || m.peer_id)
                    return refuse("client typing messages may not supply host fields");
                return {};
            } else if constexpr (std::is_same_v<T, Text>) {
                if (m.sequence || m.timestamp_ms || m.sender_peer_id || m.sender_handle)
                    return refuse("client text messages may not supply host identity fields");
                ORVILAN_TRY(validate_message_text(m.text));
                return validate_attribution(m.codex_attribution);

            } else if constexpr (
                std::is_same_v<T,
                    LeaseAcquire> || std::is_same_v<T, LeaseRenew> || std::is_same_v<T, LeaseRelease>) {
                return validate_lease_key(m.key);
            } else {
                // Disconnect is the kind that ends up here, with nothing to check. A new kind
                // needs a branch of its own above, since whatever is not named there is accepted.
                return {};
            }
        },
        value);
}

Result<void> CollaborationWireMessageV1::validate_server_message() const
{
    // Either value being 0 refuses the message: (0, 5) fails and (1, 1) passes.
    auto stamped = [](uint64_t sequence, uint64_t timestamp_ms) -> Result<void> {
        if (sequence == 0 || timestamp_ms == 0)
            return refuse(SEQUENCE_INVALID);
        return {};
    };
    return std::visit(
        [&](const auto& m) -> Result<void> {
            using T = std::decay_t<decltype(m)>;
            if constexpr (
                std::is_same_v<T,
                    Authenticate> || std::is_same_v<T, LeaseAcquire> || std::is_same_v<T, LeaseRenew> || std::is_same_v<T, LeaseRelease> || std::is_same_v<T, Disconnect>) {
                return refuse(CLIENT_ONLY);
            } else if constexpr (std::is_same_v<T, Welcome>) {
                // The sizes are compared before the loops, which bounds the work done below. A
                // count equal to its limit passes, and a wrong version gets the same sentence as
                // an oversized list.
                if (m.version != PROTOCOL_VERSION || m.peers.size() > MAX_PEERS
                    || m.history.size() > MAX_HISTORY || m.leases.size() > MAX_LEASES)
                    return refuse("collaboration welcome exceeds the protocol contract");
                ORVILAN_TRY(validate_identifier(m.room_id, PEER_ID_BYTES));
                ORVILAN_TRY(validate_identifier(m.own_peer_id, PEER_ID_BYTES));
                uint64_t previous = 0;
                for (const CollaborationMessage& message : m.history) {
                    ORVILAN_TRY(validate_collaboration_message(message));
                    // Sequences must rise strictly and not pass the welcome's own, though gaps are
                    // allowed. With a welcome at 9, the run 4, 7, 9 passes this test, while 4, 4
                    // or a final 10 fails. Starting previous at 0 also refuses a first sequence of
                    // 0.
                    if (message.sequence <= previous || message.sequence > m.sequence)
                        return refuse("collaboration history ordering is invalid");
                    previous = message.sequence;
                }
                for (const PeerPresence& peer : m.peers)
                    ORVILAN_TRY(validate_peer(peer));
                for (const auto& [key, state] : m.leases) {
                    ORVILAN_TRY(validate_lease_key(key));
                    ORVILAN_TRY(validate_lease_state(state));
                }
                return {};
            } else if constexpr (std::is_same_v<T, Presence>) {
                ORVILAN_TRY(stamped(m.sequence, m.timestamp_ms));
                return validate_peer(m.peer);
            } else if constexpr (std::is_same_v<T, Typing>) {
                // All three must be present before the lines below dereference them, since reading
                // an empty optional is undefined.
                if (!m.sequence || !m.timestamp_ms || !m.peer_id)
                    return refuse(CLIENT_ONLY);
                ORVILAN_TRY(stamped(*m.sequence, *m.timestamp_ms));
                return validate_identifier(*m.peer_id, PEER_ID_BYTES);
            } else if constexpr (std::is_same_v<T, Text>) {
                if (!m.sequence || !m.timestamp_ms || !m.sender_peer_id || !m.sender_handle)
                    return refuse(CLIENT_ONLY);
                // Rebuilt as a history record so that live text and history entries obey the same
                // rules. The initializer is positional and must follow the member order of
                // CollaborationMessage.
                return validate_collaboration_message(CollaborationMessage { *m.sequence, *m.timestamp_ms,
                    *m.sender_peer_id, *m.sender_handle, m.text, m.codex_attribution });
            } else if constexpr (std::is_same_v<T, LeaseUpdated>) {
                ORVILAN_TRY(stamped(m.sequence, m.timestamp_ms));
                ORVILAN_TRY(validate_lease_key(m.key));
                return validate_lease_state(m.lease);
            } else if constexpr (std::is_same_v<T, LeaseDenied>) {
                ORVILAN_TRY(validate_lease_key(m.key));
                if (!is_reason(m.message))
                    return refuse("collaboration lease denial is invalid");
                return {};
            } else if constexpr (std::is_same_v<T, RoomEnded>) {
                return stamped(m.sequence, m.timestamp_ms);
            } else {
                // Breaks the build when a new kind has no branch above, instead of letting it be
                // judged by the rules for Error.
                static_assert(std::is_same_v<T, Error>);
                if (!validate_identifier(m.code, CODE_BYTES))
                    return refuse(IDENTIFIER_INVALID);
                if (!is_reason(m.message))
                    return refuse("collaboration error is invalid");
                return {};
            }
        },
        value);
}

} // namespace collaboration::protocol
