// One protocol session per App Server connection: the handshake, the table of requests awaiting a reply,
// the gate on live events (only controlled tasks pass), the UI's commands turned into requests, the
// background reads, stored-task discovery and search, and the read-only mirror. Runs on the supervisor's
// thread and returns when the connection is over.
#pragma once

#include "codex/runtime/event.hpp"
#include "codex/runtime/pipeline.hpp"
#include "codex/runtime/process_group.hpp"
#include "codex/settings.hpp"
#include "platform/channel.hpp"
#include "platform/process.hpp"
#include "wire/server.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace codex::runtime {

using Clock = std::chrono::steady_clock;

struct SessionOutcome {
    enum class Kind : uint8_t { Stopped, Restart, NonRetryable, Exited, Failed };
    Kind kind;
    /// `Exited` and `Failed`: the owned process's exit code, when it was found ended by a normal exit.
    std::optional<int32_t> exit_code;

    bool operator==(const SessionOutcome&) const = default;
};

/// What a session may do to its server besides talking to it: for the owned server its process, the
/// process group and the group's guard; nothing for a remote server. Dropping it kills the owned group.
struct SessionControl {
    struct Owned {
        platform::process::Child child;
        process_group::JobObject job;
        std::optional<process_group::GroupGuard> guard;
    };
    std::optional<Owned> owned;

    SessionControl() = default;
    explicit SessionControl(Owned owned_server)
        : owned(std::move(owned_server))
    {
    }
    SessionControl(SessionControl&&) noexcept = default;
    SessionControl& operator=(SessionControl&&) noexcept = default;
    ~SessionControl();

    bool is_remote() const { return !owned; }
    /// Empty while the owned process runs (or for a remote server); its exit code (none for a signal)
    /// once a non-blocking wait finds it ended.
    std::optional<std::optional<int32_t>> exited();
    SessionOutcome failure_outcome();
    /// `NonRetryable` for a remote server, else `failure_outcome`.
    SessionOutcome protocol_failure_outcome();
    /// Interrupts the listed turns, drains, closes, and ends the owned process group.
    void shutdown(platform::Sender<WriterCommand>& writer,
        const std::vector<std::pair<std::string, std::string>>& interrupts,
        platform::Receiver<ReducedEvent>& reduced);
};

/// What the supervisor keeps between sessions.
struct CarryOver {
    std::optional<std::string> mirror_thread_id;
    uint64_t mirror_revision { 0 };
    bool foreground { true };
};

enum class MirrorItemsPageKind : uint8_t { Newest, Older, Forward, Probe, Reconcile };

struct PendingKind {
    struct Command { };
    struct Discovery {
        std::optional<std::string> cursor;
        uint64_t discovery_generation;
    };
    struct TaskSearch {
        std::optional<std::string> cursor;
        uint64_t search_generation;
        bool title_only;
    };
    struct MirrorSearch {
        std::optional<std::string> cursor;
        uint64_t mirror_generation;
        uint64_t search_generation;
    };
    struct MirrorSearchHydration {
        std::string turn_id;
        std::string item_id;
        uint64_t mirror_generation;
        uint64_t search_generation;
    };
    struct MirrorMetadata {
        uint64_t mirror_generation;
        uint64_t cycle;
    };
    struct MirrorTimingPage {
        uint64_t mirror_generation;
        uint64_t cycle;
    };
    struct MirrorItemsPage {
        uint64_t mirror_generation;
        uint64_t cycle;
        MirrorItemsPageKind page;
    };
    struct MirrorTurnsPage {
        uint64_t mirror_generation;
        uint64_t cycle;
        bool older;
    };
    struct MirrorThreadRead {
        uint64_t mirror_generation;
        uint64_t cycle;
    };
    std::variant<Command, Discovery, TaskSearch, MirrorSearch, MirrorSearchHydration, MirrorMetadata,
        MirrorTimingPage, MirrorItemsPage, MirrorTurnsPage, MirrorThreadRead>
        value;
};

struct PendingRequest {
    std::string method;
    /// The "threadId" of the request's params, when it was a string.
    std::optional<std::string> thread_id;
    PendingKind kind;
    Clock::time_point sent_at;
    Clock::duration timeout;

    /// A command request: 30 s from `sent_at`.
    static PendingRequest make(
        std::string method, std::optional<std::string> thread_id, Clock::time_point sent_at);
};

/// Requests awaiting a reply, by their integer id, and the clock their time-outs run on.
struct PendingTable : std::unordered_map<int64_t, PendingRequest> {
    /// The steady clock unless a test gives its own.
    std::function<Clock::time_point()> clock;

    Clock::time_point now() const { return clock ? clock() : Clock::now(); }
};

struct SessionInputs {
    settings::CodexClientSettings& settings;
    std::string client_version;
    std::string version_label;
    uint64_t generation;
    CommandReceiver& commands;
    EventSender& events;
    CarryOver& carry;
    std::shared_ptr<MirrorDirective> mirror;
    uint64_t& attempts;
    server::CodexServerId server_id;
    platform::Sender<WriterCommand> writer;
    platform::Receiver<ReducedEvent> reduced;
    SessionControl control;
    /// What request time-outs are measured on; the steady clock when empty.
    std::function<Clock::time_point()> clock {};
};

SessionOutcome run_protocol_session(SessionInputs inputs);

/// Offers one frame to the writer queue for at most 1 s; "App Server writer queue is unavailable: {}".
Result<void> queue_frame(platform::Sender<WriterCommand>& writer, platform::json::Value frame);

/// "account/read", "model/list", "account/rateLimits/read", with their params.
std::vector<std::pair<std::string, std::optional<platform::json::Value>>> background_requests();

/// A userAgent that starts with NAME/0.149.1, the version exactly that.
Result<void> validate_codex_desktop_user_agent(std::string_view user_agent);

struct CommandContext {
    std::string_view label;
    std::optional<std::string> thread_id;
    std::optional<protocol::RequestId> request_id;
};
CommandContext command_context(const CodexRuntimeCommand& command);

/// The request writer of command requests: takes the next id whether or not the write succeeds.
Result<void> write_correlated_request(platform::Sender<WriterCommand>& writer, int64_t& next_id,
    PendingTable& pending, std::string method, std::optional<platform::json::Value> params);
/// Sends one task command (`ReadThread` to `BeginDeviceLogin`).
Result<void> write_runtime_command(platform::Sender<WriterCommand>& writer, int64_t& next_id,
    PendingTable& pending, const CodexRuntimeCommand& command);
void insert_optional(
    platform::json::Object& params, std::string key, const std::optional<std::string>& value);
Result<void> validate_correlated_result(std::string_view method, const std::optional<std::string>& thread_id,
    const std::optional<platform::json::Value>& result);

/// The persisted tasks of a server in the settings; null for a remote id other than the profile's.
settings::CodexPersistedTaskState* persisted_tasks(
    settings::CodexClientSettings& settings, const server::CodexServerId& server_id);
void persist_task(settings::CodexClientSettings& settings, const server::CodexServerId& server_id,
    std::string_view thread_id);
bool persisted_task_contains(settings::CodexClientSettings& settings, const server::CodexServerId& server_id,
    std::string_view thread_id);
void forget_persisted_task(settings::CodexClientSettings& settings, const server::CodexServerId& server_id,
    std::string_view thread_id);

/// Merges adjacent text deltas of one item into one event; the UI calls it on every drained batch.
std::vector<CodexRuntimeEvent> coalesce_adjacent_events(std::vector<CodexRuntimeEvent> events);

/// The params of a "thread/list" discovery page.
platform::json::Value discovery_params(const std::optional<std::string>& cursor);
/// Not blank, at most 4,096 bytes.
Result<void> validate_search_query(std::string_view query);
/// The result of an automatic read, or "{} returned protocol code {}" / "{} returned no result".
Result<platform::json::Value> response_value(const std::optional<platform::json::Value>& result,
    const std::optional<protocol::ProtocolError>& error, std::string_view method);
/// None for an absent or empty cursor; "{} repeated a pagination cursor" when it was seen before.
Result<std::optional<std::string>> unique_next_cursor(
    const std::optional<std::string>& cursor, std::set<std::string>& seen, std::string_view method);
/// The task summary of a "thread/read" result for `thread_id`.
Result<protocol::PersistedThreadSummary> summary_from_thread_read(
    const platform::json::Value& result, std::string_view thread_id);

} // namespace codex::runtime
