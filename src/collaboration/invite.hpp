// The two single-line texts that hand access to another person: a room invite and a Codex controller
// grant. Each is a fixed prefix and the URL-safe Base64 of a small JSON object; both directions check
// every field, and neither says why it refused.
#pragma once

#include "wire/server.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace collaboration::invite {

struct CollaborationInvite {
    std::string room_id;
    std::string public_wss_endpoint;
    std::string token;

    static std::optional<std::string> encode(const CollaborationInvite& invite);
    static std::optional<CollaborationInvite> decode(std::string_view text);

    bool operator==(const CollaborationInvite&) const = default;
};

struct ControllerGrant {
    codex::server::CodexServerId server_id = codex::server::CodexServerId::local();
    std::string label;
    std::string public_wss_endpoint;
    std::string capability_token;

    static std::optional<std::string> encode(const ControllerGrant& grant);
    static std::optional<ControllerGrant> decode(std::string_view text);

    bool operator==(const ControllerGrant&) const = default;
};

/// Valid exactly when the text is the URL-safe Base64 (no padding) of 32 bytes.
bool validate_capability_token(std::string_view token);

} // namespace collaboration::invite
