// The UI thread's handle on one Codex App Server: a supervisor thread and the threads it starts, reached
// only through a bounded command queue (64, never waited on) and drained from a bounded event queue (512).
#pragma once

#include "codex/runtime/credentials.hpp"
#include "codex/runtime/event.hpp"
#include "codex/settings.hpp"
#include "platform/result.hpp"
#include "platform/thread.hpp"
#include "wire/server.hpp"

#include <memory>
#include <optional>
#include <string>

namespace codex::runtime {

class CodexRuntime {
public:
    /// Starts the runtime of the owned App Server (no profile) or of the given, validated, remote
    /// profile. `vault` holds the capability tokens; the Secret Service when none is given.
    static CodexRuntime spawn_target(settings::CodexClientSettings settings, std::string client_version,
        std::optional<server::CodexServerProfile> profile,
        std::shared_ptr<credentials::CredentialVault> vault = nullptr);
    /// The configured remote server's runtime: "no remote Codex App Server profile is configured", or
    /// the profile validator's refusal.
    static Result<CodexRuntime> spawn_remote(settings::CodexClientSettings settings,
        std::string client_version, std::shared_ptr<credentials::CredentialVault> vault = nullptr);

    CodexRuntime(CodexRuntime&&) noexcept = default;
    CodexRuntime& operator=(CodexRuntime&&) noexcept;
    CodexRuntime(const CodexRuntime&) = delete;
    /// Stops the runtime without waiting for it.
    ~CodexRuntime();

    /// The supervisor and every thread it started; the caller may wait for them once it has dropped
    /// the runtime.
    const platform::ThreadGroup& threads() const { return m_threads; }

    enum class SendStatus : uint8_t { Sent, Full, Disconnected };
    struct TrySend {
        SendStatus status;
        /// The command handed back when it was not queued.
        std::optional<CodexRuntimeCommand> command;
    };
    /// Never waits. `StartMirror` and `StopMirror` change the mirror directive and always succeed.
    TrySend try_send(CodexRuntimeCommand command);

    EventReceiver& events() { return m_events; }
    const std::optional<std::string>& profile_id() const { return m_profile_id; }
    const std::shared_ptr<MirrorDirective>& mirror() const { return m_mirror; }

private:
    CodexRuntime(CommandSender commands, EventReceiver events, std::optional<std::string> profile_id,
        std::shared_ptr<MirrorDirective> mirror, platform::ThreadGroup threads)
        : m_commands(std::move(commands))
        , m_events(std::move(events))
        , m_profile_id(std::move(profile_id))
        , m_mirror(std::move(mirror))
        , m_threads(std::move(threads))
    {
    }
    void stop();

    CommandSender m_commands;
    EventReceiver m_events;
    std::optional<std::string> m_profile_id;
    std::shared_ptr<MirrorDirective> m_mirror;
    platform::ThreadGroup m_threads;
};

} // namespace codex::runtime
