// The room's records and wire messages: what peers exchange, how it is written as compact JSON, and the
// checks each side runs before it trusts what came from another peer.
#pragma once

#include "platform/result.hpp"
#include "wire/server.hpp"

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace collaboration::protocol {

using codex::server::CodexServerId;

inline constexpr uint8_t PROTOCOL_VERSION = 1;
/// The largest wire frame, both ways, in bytes of JSON text.
inline constexpr size_t MAX_FRAME_BYTES = 32'768;
inline constexpr size_t MAX_PEERS = 8;
inline constexpr size_t MAX_HISTORY = 500;
inline constexpr size_t MAX_LEASES = 32;

/// One Codex task on one server. Ordered by server (local first, remote by profile id bytes), then
/// thread id bytes.
struct LeaseKey {
    CodexServerId server_id = CodexServerId::local();
    std::string thread_id;

    bool operator==(const LeaseKey&) const = default;
    std::strong_ordering operator<=>(const LeaseKey& other) const;
};

struct LeaseKeyHash {
    size_t operator()(const LeaseKey& key) const;
};

struct LeaseState {
    struct Free {
        bool operator==(const Free&) const = default;
    };
    struct Held {
        std::string holder_peer_id;
        std::string holder_handle;
        uint64_t expires_at_ms = 0;
        bool operator==(const Held&) const = default;
    };
    struct Expired {
        bool operator==(const Expired&) const = default;
    };

    std::variant<Free, Held, Expired> value;

    static LeaseState free() { return { Free {} }; }
    static LeaseState expired() { return { Expired {} }; }
    static LeaseState held(std::string peer_id, std::string handle, uint64_t expires_at_ms)
    {
        return { Held { std::move(peer_id), std::move(handle), expires_at_ms } };
    }
    const Held* as_held() const { return std::get_if<Held>(&value); }
    bool operator==(const LeaseState&) const = default;
};

using LeaseTable = std::map<LeaseKey, LeaseState>;

struct PeerPresence {
    std::string peer_id;
    std::string handle;
    bool connected = false;
    bool operator==(const PeerPresence&) const = default;
};

struct SharedCodexAttribution {
    CodexServerId server_id = CodexServerId::local();
    std::string thread_id;
    std::string item_id;
    bool operator==(const SharedCodexAttribution&) const = default;
};

struct CollaborationMessage {
    uint64_t sequence = 0;
    uint64_t timestamp_ms = 0;
    std::string sender_peer_id;
    std::string sender_handle;
    std::string text;
    std::optional<SharedCodexAttribution> codex_attribution;
    bool operator==(const CollaborationMessage&) const = default;
};

// Checks: each answers success or one fixed lower-case sentence, the first failing check deciding.

/// At most `byte_limit` bytes, not blank, no control character anywhere.
Result<void> validate_identifier(std::string_view text, size_t byte_limit);
/// Not blank; trimmed, at most 40 characters and no control character.
Result<void> validate_handle(std::string_view text);
Result<void> validate_server_id(const CodexServerId& server_id);
Result<void> validate_peer(const PeerPresence& peer);
Result<void> validate_lease_key(const LeaseKey& key);
Result<void> validate_lease_state(const LeaseState& state);
Result<void> validate_collaboration_message(const CollaborationMessage& message);
/// Trimmed, 1 to 4,000 characters with no NUL; checks only, never trims.
Result<void> validate_message_text(std::string_view text);

/// The text with Unicode white space removed from both ends.
std::string_view trim_white_space(std::string_view text);

// The records' compact JSON, as they travel inside wire messages.
std::string to_json_text(const LeaseKey& key);
std::string to_json_text(const LeaseState& state);
std::string to_json_text(const PeerPresence& peer);
std::string to_json_text(const CollaborationMessage& message);
Result<LeaseKey> read_lease_key(std::string_view text);
Result<LeaseState> read_lease_state(std::string_view text);
Result<PeerPresence> read_peer(std::string_view text);
Result<CollaborationMessage> read_collaboration_message(std::string_view text);

/// One message of a room connection: one JSON object per WebSocket text frame, tagged by "type".
struct CollaborationWireMessageV1 {
    struct Authenticate {
        uint8_t version = PROTOCOL_VERSION;
        std::string room_id;
        std::string token;
        std::string handle;
        bool operator==(const Authenticate&) const = default;
    };
    struct Welcome {
        uint8_t version = PROTOCOL_VERSION;
        std::string room_id;
        std::string own_peer_id;
        uint64_t sequence = 0;
        std::vector<CollaborationMessage> history;
        std::vector<PeerPresence> peers;
        LeaseTable leases;
        bool operator==(const Welcome&) const = default;
    };
    struct Presence {
        uint64_t sequence = 0;
        uint64_t timestamp_ms = 0;
        PeerPresence peer;
        bool operator==(const Presence&) const = default;
    };
    /// The host fields are absent in a client's notice and present in the host's.
    struct Typing {
        std::optional<uint64_t> sequence;
        std::optional<uint64_t> timestamp_ms;
        std::optional<std::string> peer_id;
        bool active = false;
        bool operator==(const Typing&) const = default;
    };
    struct Text {
        std::optional<uint64_t> sequence;
        std::optional<uint64_t> timestamp_ms;
        std::optional<std::string> sender_peer_id;
        std::optional<std::string> sender_handle;
        std::string text;
        std::optional<SharedCodexAttribution> codex_attribution;
        bool operator==(const Text&) const = default;
    };
    struct LeaseAcquire {
        LeaseKey key;
        bool operator==(const LeaseAcquire&) const = default;
    };
    struct LeaseRenew {
        LeaseKey key;
        bool operator==(const LeaseRenew&) const = default;
    };
    struct LeaseRelease {
        LeaseKey key;
        bool operator==(const LeaseRelease&) const = default;
    };
    struct LeaseUpdated {
        uint64_t sequence = 0;
        uint64_t timestamp_ms = 0;
        LeaseKey key;
        LeaseState lease;
        bool operator==(const LeaseUpdated&) const = default;
    };
    struct LeaseDenied {
        LeaseKey key;
        std::string message;
        bool operator==(const LeaseDenied&) const = default;
    };
    struct Disconnect {
        bool operator==(const Disconnect&) const = default;
    };
    struct RoomEnded {
        uint64_t sequence = 0;
        uint64_t timestamp_ms = 0;
        bool operator==(const RoomEnded&) const = default;
    };
    struct Error {
        std::string code;
        std::string message;
        bool retryable = false;
        bool operator==(const Error&) const = default;
    };

    using Variant = std::variant<Authenticate, Welcome, Presence, Typing, Text, LeaseAcquire, LeaseRenew,
        LeaseRelease, LeaseUpdated, LeaseDenied, Disconnect, RoomEnded, Error>;
    Variant value;

    template <typename T> const T* as() const { return std::get_if<T>(&value); }
    /// The "type" tag.
    std::string_view kind() const;

    /// Run by the host on every message from a client.
    Result<void> validate_client_message() const;
    /// Run by a client on every message from the host.
    Result<void> validate_server_message() const;

    bool operator==(const CollaborationWireMessageV1&) const = default;
};

/// The compact JSON text. Never fails; the caller checks the frame limit.
std::string write_wire_message(const CollaborationWireMessageV1& message);
/// One frame's text; form only, content is the validators' business.
Result<CollaborationWireMessageV1> read_wire_message(std::string_view text);

} // namespace collaboration::protocol
