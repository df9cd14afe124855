// The body of a runtime's supervisor thread: one App Server connection after another, owned (located,
// launched, awaited) or remote, with a bounded recovery budget.
#pragma once

#include "codex/runtime/credentials.hpp"
#include "codex/runtime/event.hpp"
#include "codex/settings.hpp"
#include "wire/server.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace codex::runtime {

struct SupervisorInputs {
    settings::CodexClientSettings settings;
    std::string client_version;
    std::optional<server::CodexServerProfile> profile;
    CommandReceiver commands;
    EventSender events;
    std::shared_ptr<MirrorDirective> mirror;
    std::shared_ptr<credentials::CredentialVault> vault;
};

void supervisor_loop(SupervisorInputs inputs);

/// Reports `text` as the wanted mirror's Unavailable status, when a mirror is wanted.
void emit_unavailable_mirror(
    EventSender& events, uint64_t generation, MirrorDirective& mirror, std::string_view text);

/// Where the owned server's readiness is asked: a loopback http URL whose path is "/readyz".
struct ReadinessTarget {
    /// Without brackets.
    std::string host;
    uint16_t port;
    /// As the URL wrote it.
    std::string host_header;
};
Result<ReadinessTarget> readiness_target(std::string_view url);
/// GETs the target until it answers 2xx or `limit` passes: "owned App Server did not become ready before
/// the timeout".
Result<void> wait_until_ready(const ReadinessTarget& target, std::chrono::milliseconds limit);

} // namespace codex::runtime
