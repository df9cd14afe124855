// What a Codex runtime tells the UI thread: one event per state change, notification, answer, page or
// snapshot, each stamped with the generation of the connection attempt that produced it.
#pragma once

#include "codex/protocol/events.hpp"
#include "codex/protocol/message.hpp"
#include "codex/state.hpp"
#include "platform/json/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace codex::runtime {

struct CodexRuntimeEvent {
    struct State {
        state::RuntimeState state;
        /// The status line.
        std::string message;
        /// The Codex version text, where known.
        std::optional<std::string> detail;
    };
    /// The owned App Server's loopback endpoint, sent before the WebSocket opens.
    struct Endpoint {
        std::string endpoint;
    };
    /// A notification or server request of a controlled task.
    struct Normalized {
        protocol::NormalizedEvent event;
    };
    /// The answer to a request the runtime sent: a result, an error, both (a result that failed a
    /// check), or neither (an empty reply).
    struct CommandFinished {
        protocol::RequestId request_id;
        std::string method;
        std::optional<std::string> thread_id;
        std::optional<platform::json::Value> result;
        std::optional<protocol::ProtocolError> error;
    };
    struct DiscoverySnapshot {
        state::DiscoverySnapshot page;
    };
    struct TaskSearchSnapshot {
        state::TaskSearchSnapshot page;
    };
    struct MirrorSearchSnapshot {
        state::MirrorSearchSnapshot page;
    };
    struct MirrorSearchContext {
        state::MirrorSearchContext context;
    };
    struct MirrorStatus {
        std::string thread_id;
        /// Sanitised.
        std::string message;
        uint64_t mirror_generation;
        state::CodexMirrorFidelity fidelity;
        state::CodexMirrorStatus status;
    };
    struct MirrorSnapshot {
        state::MirrorSnapshot snapshot;
    };
    /// A command refused before anything was sent.
    struct CommandFailed {
        /// The command's label.
        std::string method;
        std::optional<std::string> thread_id;
        std::optional<protocol::RequestId> request_id;
        /// For the commands that carry a generation.
        std::optional<uint64_t> command_generation;
        /// Sanitised.
        std::string message;
    };
    struct Warning {
        /// Sanitised.
        std::string message;
    };
    /// The owned App Server ended, or a start attempt failed.
    struct ServerExited {
        std::optional<int32_t> exit_code;
        bool will_retry;
    };

    uint64_t generation;
    std::variant<State, Endpoint, Normalized, CommandFinished, DiscoverySnapshot, TaskSearchSnapshot,
        MirrorSearchSnapshot, MirrorSearchContext, MirrorStatus, MirrorSnapshot, CommandFailed, Warning,
        ServerExited>
        value;
};

} // namespace codex::runtime
