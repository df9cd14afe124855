// What the UI thread and a Codex runtime say to each other: the commands the UI queues, the events the
// runtime sends back (each stamped with the generation of the connection attempt that produced it), and
// the mirror directive that bypasses the command queue.
#pragma once

#include "codex/protocol/events.hpp"
#include "codex/protocol/message.hpp"
#include "codex/state.hpp"
#include "platform/channel.hpp"
#include "platform/json/value.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace codex::runtime {

struct CodexRuntimeCommand {
    /// Ends the session without interrupting turns and starts a new generation with a fresh budget.
    struct Restart { };
    struct Shutdown {
        /// (thread id, turn id) of each running turn to interrupt first.
        std::vector<std::pair<std::string, std::string>> interrupt_turns;
    };
    struct Refresh { };
    struct LoadMoreTasks { };
    struct SearchTasks {
        uint64_t search_generation;
        std::string query;
    };
    struct LoadMoreTaskSearch {
        uint64_t search_generation;
    };
    struct SetForeground {
        bool foreground;
    };
    struct StartMirror {
        std::string thread_id;
    };
    struct StopMirror { };
    struct LoadOlderMirror {
        uint64_t mirror_generation;
        std::string thread_id;
    };
    struct SearchMirror {
        uint64_t search_generation;
        std::string thread_id;
        std::string query;
    };
    struct LoadMoreMirrorSearch {
        uint64_t search_generation;
        std::string thread_id;
    };
    struct OpenMirrorSearchOccurrence {
        uint64_t search_generation;
        std::string thread_id;
        std::string turn_id;
        std::string item_id;
    };
    struct ReadThread {
        std::string thread_id;
    };
    struct AttachThread {
        std::string thread_id;
    };
    struct ForkThread {
        std::string thread_id;
        std::optional<std::string> last_turn_id;
    };
    struct DetachThread {
        std::string thread_id;
    };
    struct StartThread {
        std::string cwd;
        std::optional<std::string> model;
        std::optional<std::string> reasoning_effort;
    };
    struct StartTurn {
        std::string thread_id;
        std::vector<protocol::CodexInput> input;
        std::optional<std::string> model;
        std::optional<std::string> effort;
    };
    struct SteerTurn {
        std::string thread_id;
        std::string expected_turn_id;
        std::vector<protocol::CodexInput> input;
    };
    struct InterruptTurn {
        std::string thread_id;
        std::string turn_id;
    };
    struct AnswerServerRequest {
        protocol::RequestId request_id;
        platform::json::Value result;
    };
    struct BeginDeviceLogin { };

    using Variant = std::variant<Restart, Shutdown, Refresh, LoadMoreTasks, SearchTasks, LoadMoreTaskSearch,
        SetForeground, StartMirror, StopMirror, LoadOlderMirror, SearchMirror, LoadMoreMirrorSearch,
        OpenMirrorSearchOccurrence, ReadThread, AttachThread, ForkThread, DetachThread, StartThread,
        StartTurn, SteerTurn, InterruptTurn, AnswerServerRequest, BeginDeviceLogin>;

    template <typename Alternative>
    requires(!std::is_same_v<std::remove_cvref_t<Alternative>, CodexRuntimeCommand>)
        && std::is_constructible_v<Variant, Alternative&&> CodexRuntimeCommand(Alternative&& alternative)
        : value(std::forward<Alternative>(alternative))
    {
    }
    // Out of line: copying or moving the variant instantiates every alternative's members, seconds of
    // compile time in each batch that handles these.
    CodexRuntimeCommand(const CodexRuntimeCommand&);
    CodexRuntimeCommand(CodexRuntimeCommand&&) noexcept;
    CodexRuntimeCommand& operator=(const CodexRuntimeCommand&);
    CodexRuntimeCommand& operator=(CodexRuntimeCommand&&) noexcept;
    ~CodexRuntimeCommand();

    Variant value;

    /// "Restart", "StartThread", ...: the variant's name, as refusals print it.
    std::string_view variant_name() const;
};

/// One flat event per variant; the snapshot variants are the view state's own records, so the UI
/// applies them as they come.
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
    using DiscoverySnapshot = state::DiscoverySnapshot;
    using TaskSearchSnapshot = state::TaskSearchSnapshot;
    using MirrorSearchSnapshot = state::MirrorSearchSnapshot;
    using MirrorSearchContext = state::MirrorSearchContext;
    struct MirrorStatus {
        std::string thread_id;
        /// Sanitised.
        std::string message;
        uint64_t mirror_generation;
        state::CodexMirrorFidelity fidelity;
        state::CodexMirrorStatus status;
    };
    using MirrorSnapshot = state::MirrorSnapshot;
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

    using Variant = std::variant<State, Endpoint, Normalized, CommandFinished, DiscoverySnapshot,
        TaskSearchSnapshot, MirrorSearchSnapshot, MirrorSearchContext, MirrorStatus, MirrorSnapshot,
        CommandFailed, Warning, ServerExited>;

    // Out of line: copying or moving the variant instantiates every alternative's members, seconds of
    // compile time in each batch that handles these.
    CodexRuntimeEvent(uint64_t generation, Variant value);
    CodexRuntimeEvent(const CodexRuntimeEvent&);
    CodexRuntimeEvent(CodexRuntimeEvent&&) noexcept;
    CodexRuntimeEvent& operator=(const CodexRuntimeEvent&);
    CodexRuntimeEvent& operator=(CodexRuntimeEvent&&) noexcept;
    ~CodexRuntimeEvent();

    uint64_t generation;
    Variant value;
};

inline constexpr size_t COMMAND_CAPACITY = 64;
inline constexpr size_t EVENT_CAPACITY = 512;

using CommandSender = platform::Sender<CodexRuntimeCommand>;
using CommandReceiver = platform::Receiver<CodexRuntimeCommand>;
using EventSender = platform::Sender<CodexRuntimeEvent>;
using EventReceiver = platform::Receiver<CodexRuntimeEvent>;

/// The latest read-only mirror the user asked for. Held only to copy or replace its two fields.
struct MirrorDirective {
    std::mutex mutex;
    std::optional<std::string> thread_id;
    /// Raised by every change.
    uint64_t revision { 0 };

    std::pair<std::optional<std::string>, uint64_t> read();
    void set(std::optional<std::string> thread);
};

/// Sends an event, waiting while the queue is full; a queue whose UI end is gone drops it.
void emit(EventSender& events, CodexRuntimeEvent event);
void emit_state(EventSender& events, uint64_t generation, state::RuntimeState state, std::string message,
    std::optional<std::string> detail);
/// The text sanitised to 2,048 bytes.
void emit_warning(EventSender& events, uint64_t generation, std::string_view text);

/// Diagnostics and refusals are cut to this many bytes.
inline constexpr size_t MESSAGE_LIMIT = 2048;

} // namespace codex::runtime
