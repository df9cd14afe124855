// The UI model of each Codex App Server: its runtime state, tasks and their timelines, pending
// approvals, the stored-task list, searches, the read-only mirror and diagnostics. Changed only on the
// UI thread, by folding the runtime's events into it; nothing here sends, blocks or fails.
#pragma once

#include "codex/protocol/events.hpp"
#include "codex/protocol/pages.hpp"
#include "codex/protocol/requests.hpp"
#include "codex/protocol/search.hpp"
#include "platform/json/value.hpp"
#include "transcript/response_timing.hpp"
#include "wire/diagnostics.hpp"
#include "wire/diagnostics_detail.hpp"
#include "wire/server.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace codex::state {

enum class RuntimeState : uint8_t {
    NotStarted,
    LocatingCodex,
    IncompatibleCodex,
    StartingAppServer,
    Initializing,
    Ready,
    Recovering,
    Failed,
};
/// "Not started", "Locating Codex", ...: the status chip's text.
std::string_view label(RuntimeState state);

enum class ThreadStatus : uint8_t {
    NotLoaded,
    Idle,
    Active,
    WaitingForApproval,
    WaitingForInput,
    SystemError
};
/// "not loaded", "idle", "active", "waiting for approval", "waiting for input", "system error".
std::string_view label(ThreadStatus status);

enum class CodexItemKind : uint8_t {
    UserMessage,
    /// Also an agent message still streaming.
    AgentCommentary,
    AgentMessage,
    Plan,
    Reasoning,
    CommandExecution,
    FileChange,
    McpToolCall,
    CollabToolCall,
    WebSearch,
    ImageView,
    Review,
    Compaction,
    Other,
    Error,
};

enum class SubmissionStatus : uint8_t { Sending, Failed };
/// "Sending" or "Failed".
std::string_view name(SubmissionStatus status);

enum class CodexMirrorStatus : uint8_t { Syncing, Mirroring, Stale, Unavailable };
/// "SYNCING", "MIRRORING", "STALE", "UNAVAILABLE".
std::string_view label(CodexMirrorStatus status);

/// Where the mirror's history comes from; only `Items` is full fidelity.
enum class CodexMirrorFidelity : uint8_t { Items, Turns, ThreadRead };
/// "items", "turns", "threadRead".
std::string_view text(CodexMirrorFidelity fidelity);

/// What a caller redraws after an operation; a batch keeps the highest.
enum class CodexViewChange : uint8_t { Unchanged, Changed, TranscriptChanged };

/// Where a streamed text's sanitising can resume: lets a delta cost its own length instead of the
/// whole text's. Only meaningful while `size` matches the text; not part of an item's value.
struct StreamCursor {
    static constexpr size_t UNKNOWN = std::numeric_limits<size_t>::max();
    size_t size { UNKNOWN };
    size_t limit { 0 };
    /// The start of the last line; every line before it is final.
    size_t line_start { 0 };
    /// The start of the trailing run of token characters (`size` when there is none).
    size_t run_start { 0 };
    diagnostics::detail::TokenRun run;
    /// Where the head-and-tail marker starts, once the text has been cut.
    size_t marker_at { UNKNOWN };
};

/// A number no item revision has had yet in this process.
uint64_t next_item_revision();

struct CodexTimelineItem {
    /// "unknown-item" when the server gave none.
    std::string id;
    std::string turn_id;
    /// Bounded: 256 KiB for commands, 2 MiB for the rest.
    std::string text;
    std::optional<std::string> status;
    /// An object, when present; reasoning keeps its summary parts under "summaryParts".
    std::optional<platform::json::Value> details;
    /// Came from "item/completed" or a history read: deltas no longer change it.
    bool completed { false };
    CodexItemKind kind { CodexItemKind::Other };
    StreamCursor stream;
    /// Moves whenever anything the item shows changes, so readers need not compare its text (a reply of
    /// megabytes). A new item takes a number no other item had; a copy keeps its original's.
    uint64_t revision = next_item_revision();

    /// After changing the item in place.
    void touch() { revision = next_item_revision(); }
    /// The content, not the revision.
    bool operator==(const CodexTimelineItem& other) const;
};

struct CodexPendingSubmission {
    uint64_t local_id { 0 };
    std::string visible_text;
    std::vector<protocol::CodexInput> input;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<std::string> expected_turn_id;
    SubmissionStatus status { SubmissionStatus::Sending };
    std::optional<std::string> failure;

    bool operator==(const CodexPendingSubmission&) const = default;
};

struct CodexThreadState {
    explicit CodexThreadState(std::string thread_id);

    std::string thread_id;
    std::string title { "Untitled Codex task" };
    /// Oldest first, at most 500.
    std::vector<CodexTimelineItem> items;
    /// Older items than `items` exist (cut at the cap, or not loaded).
    bool older_items_trimmed { false };
    std::string draft;
    std::string image_url_draft;
    std::vector<std::string> local_images;
    std::vector<std::string> remote_images;
    std::optional<std::string> cwd;
    std::optional<std::string> model;
    std::optional<std::string> reasoning_effort;
    /// The turn that runs, or ran last and has not been seen to end.
    std::optional<std::string> current_turn_id;
    std::optional<CodexPendingSubmission> pending_submission;
    std::optional<platform::json::Value> approval_policy;
    std::optional<platform::json::Value> permission_profile;
    std::optional<platform::json::Value> sandbox;
    std::optional<platform::json::Value> token_usage;
    std::unordered_map<std::string, response_timing::TimingMeasurement> turn_timings;
    std::unordered_map<protocol::RequestId, protocol::CodexApprovalRequest> pending_requests;
    /// Saturating.
    uint64_t unread_count { 0 };
    ThreadStatus status { ThreadStatus::NotLoaded };

    bool operator==(const CodexThreadState&) const = default;
};

struct CodexMirrorState {
    std::string thread_id;
    /// Sanitised, at most 2,048 bytes.
    std::string message;
    /// Of the latest accepted mirror event, or provisional; 0 accepts any.
    uint64_t generation { 0 };
    bool can_load_older { false };
    bool older_page_pending { false };
    CodexMirrorFidelity fidelity { CodexMirrorFidelity::Items };
    CodexMirrorStatus status { CodexMirrorStatus::Syncing };

    bool operator==(const CodexMirrorState&) const = default;
};

struct CodexTaskSearchState {
    std::string query;
    /// In arrival order, at most one per task id.
    std::vector<protocol::ThreadSearchResult> results;
    std::optional<std::string> notice;
    uint64_t generation { 0 };
    bool has_more { false };
    bool loading { false };
    /// False while the runtime searches titles only.
    bool full_text { true };

    bool operator==(const CodexTaskSearchState&) const = default;
};

/// A page of history around one search match, at most 500 items.
struct CodexFocusedSearchContext {
    std::string thread_id;
    std::string turn_id;
    std::string item_id;
    std::vector<CodexTimelineItem> items;

    bool operator==(const CodexFocusedSearchContext&) const = default;
};

struct CodexMirrorSearchState {
    std::string thread_id;
    std::string query;
    std::vector<protocol::ThreadSearchOccurrenceView> occurrences;
    std::optional<std::string> notice;
    std::optional<CodexFocusedSearchContext> focused;
    uint64_t generation { 0 };
    bool has_more { false };
    bool loading { false };
    /// False when the matches come from searching the loaded window here.
    bool server_search { true };

    /// Empty, for task `thread_id` with generation `generation`.
    static CodexMirrorSearchState reset(std::string thread_id, uint64_t generation);

    bool operator==(const CodexMirrorSearchState&) const = default;
};

/// One page of stored-task discovery, or its failure (then `tasks` is empty).
struct DiscoverySnapshot {
    uint64_t discovery_generation { 0 };
    std::vector<protocol::PersistedThreadSummary> tasks;
    /// A page fetched with a cursor.
    bool continuation { false };
    /// The first page after a refresh.
    bool reset { false };
    bool has_more { false };
    /// The runtime asks for the next page right after this one.
    bool loading_more { false };
    std::optional<std::string> failure;
};

/// One page of a stored-task search, or its failure.
struct TaskSearchSnapshot {
    uint64_t search_generation { 0 };
    std::string query;
    std::vector<protocol::ThreadSearchResult> results;
    /// A continuation page, or a failure that keeps the results shown.
    bool append { false };
    bool has_more { false };
    bool loading { false };
    bool full_text { true };
    /// An error, or the title-only notice.
    std::optional<std::string> failure;
};

/// A new state of the mirrored task: the runtime's whole resident window.
struct MirrorSnapshot {
    uint64_t mirror_generation { 0 };
    std::string thread_id;
    std::optional<protocol::PersistedThreadSummary> metadata;
    /// Oldest first.
    std::vector<protocol::PersistedItemEntry> items;
    std::vector<protocol::PersistedTurnTiming> turn_timings;
    bool older_history_omitted { false };
    bool can_load_older { false };
    bool older_page_pending { false };
    CodexMirrorStatus status { CodexMirrorStatus::Mirroring };
    CodexMirrorFidelity fidelity { CodexMirrorFidelity::Items };
    std::optional<std::string> warning;
};

/// One page of matches inside the mirrored task.
struct MirrorSearchSnapshot {
    uint64_t mirror_generation { 0 };
    uint64_t search_generation { 0 };
    std::string thread_id;
    std::string query;
    std::vector<protocol::ThreadSearchOccurrenceView> occurrences;
    bool append { false };
    bool has_more { false };
    bool loading { false };
    /// False when the App Server cannot search; the loaded window is searched here instead.
    bool server_search { true };
    std::optional<std::string> message;
};

/// The stored items of the turn that holds one selected match, or an error.
struct MirrorSearchContext {
    uint64_t mirror_generation { 0 };
    uint64_t search_generation { 0 };
    std::string thread_id;
    std::string turn_id;
    std::string item_id;
    std::vector<protocol::PersistedItemEntry> items;
    bool loading { false };
    std::optional<std::string> error;
};

/// The model of one App Server. UI thread only.
struct CodexViewState {
    CodexViewState();

    std::string status_text { "Codex has not been started" };
    RuntimeState runtime_state { RuntimeState::NotStarted };
    std::optional<std::string> codex_version;
    /// The owned App Server's loopback endpoint while it is known.
    std::optional<std::string> endpoint;
    uint64_t runtime_generation { 0 };
    /// Every known task, by thread id.
    std::map<std::string, CodexThreadState, std::less<>> threads;
    /// In attach order, at most 8.
    std::vector<std::string> controlled_thread_ids;
    std::optional<std::string> active_thread_id;
    std::optional<CodexMirrorState> mirror;
    uint64_t last_mirror_generation { 0 };
    CodexTaskSearchState task_search;
    CodexMirrorSearchState mirror_search;
    /// In the server's order, without duplicates.
    std::vector<std::string> stored_task_ids;
    std::map<std::string, protocol::PersistedThreadSummary, std::less<>> stored_tasks;
    bool stored_tasks_has_more { false };
    bool stored_tasks_loading { false };
    std::optional<std::string> stored_tasks_notice;
    uint64_t discovery_generation { 0 };
    std::vector<platform::json::Value> models;
    std::optional<platform::json::Value> account;
    std::optional<platform::json::Value> rate_limits;
    std::optional<platform::json::Value> login;
    diagnostics::DiagnosticRing diagnostics;
    // Saturating counters.
    uint64_t responses_received { 0 };
    uint64_t events_applied { 0 };
    /// Requests the App Server asked of this client, answerable or not.
    uint64_t server_requests { 0 };
    uint64_t unknown_messages { 0 };
    uint64_t unsupported_requests { 0 };
    uint64_t raw_reasoning_excluded { 0 };

    // Tasks.
    /// The task's state, created when unknown.
    CodexThreadState& thread_mut(std::string_view thread_id);
    bool is_controlled(std::string_view thread_id) const;
    /// Makes a known task active and clears its unread count; false for an unknown task.
    bool select_thread(std::string_view thread_id);
    bool active_is_mirror() const;
    /// Null when no task is active or the active one is unknown; never creates one.
    CodexThreadState* active_thread_mut();

    // Runtime events.
    /// Folds one notification or server request in; never `Unchanged`.
    CodexViewChange apply(protocol::NormalizedEvent event);
    /// The successful answer to a request of `method`.
    CodexViewChange apply_response(std::string_view method, std::optional<std::string_view> thread_id,
        const platform::json::Value& result);
    /// Rebuilds one task from a thread record with its turns.
    void hydrate_thread(const platform::json::Value& thread);
    void hydrate_thread_list(const platform::json::Value& result);

    // Control and the mirror.
    /// False when already controlled or 8 tasks are.
    bool attach(std::string_view thread_id);
    bool detach(std::string_view thread_id);
    void begin_mirror(std::string_view thread_id);
    bool stop_mirror();
    CodexViewChange apply_mirror_status(uint64_t mirror_generation, std::string_view thread_id,
        CodexMirrorStatus status, CodexMirrorFidelity fidelity, std::string_view message);
    CodexViewChange apply_mirror_snapshot(MirrorSnapshot snapshot);
    /// Resets what belonged to an older runtime; nothing for an older or equal generation.
    void begin_runtime_generation(uint64_t generation);
    void reset_mirror_for_recovery();
    /// Whether a refused command still concerns the current search or mirror.
    bool command_failure_is_current(std::string_view method, std::optional<std::string_view> thread_id,
        std::optional<uint64_t> request_generation) const;

    // Stored tasks and searches.
    /// True when the list or its status changed.
    bool apply_discovery_snapshot(DiscoverySnapshot snapshot);
    bool apply_task_search_snapshot(TaskSearchSnapshot snapshot);
    CodexViewChange apply_mirror_search_snapshot(MirrorSearchSnapshot snapshot);
    CodexViewChange apply_mirror_search_context(MirrorSearchContext context);
    bool mirror_search_result_is_loaded(const protocol::ThreadSearchOccurrenceView& occurrence) const;

private:
    CodexViewChange complete_turn(
        const std::string& thread_id, const platform::json::Value& turn, CodexViewChange change);
    void mark_unread(CodexThreadState& thread) const;
    void push_protocol_diagnostic(std::string_view text);
};

/// The local server's model, and the remote one's while a remote profile is configured.
struct CodexServerStates {
    CodexViewState local;
    server::CodexServerId selected { server::CodexServerId::local() };
    /// Tagged with the remote profile's id.
    std::optional<std::pair<std::string, CodexViewState>> remote;

    /// The selected model. `selected` must name `local` or the present `remote` (a caller's bug
    /// otherwise: "selected Codex server state must exist").
    CodexViewState& operator*();
    const CodexViewState& operator*() const;
    CodexViewState* operator->() { return &**this; }
    const CodexViewState* operator->() const { return &**this; }
};

// Thread metadata and status texts.

/// Reads title, working directory, model, effort and status from a thread summary object.
void apply_thread_metadata(CodexThreadState& thread, const platform::json::Value& summary);
/// "active", "running", "inProgress" in any case and spelling of separators.
bool codex_status_running(std::string_view status);
/// "failed", "canceled", "cancelled", "interrupted" in any ASCII case.
bool codex_status_stopped(std::string_view status);

// Timeline items.

inline constexpr size_t TIMELINE_CAP = 500;
inline constexpr size_t COMMAND_TEXT_LIMIT = 262144;
inline constexpr size_t TEXT_LIMIT = 2097152;
/// Between the head and the tail of a text cut to its limit; 62 bytes.
inline constexpr std::string_view TRUNCATION_MARKER
    = "\n\u2026 output truncated by ORVILAN (head and tail retained) \u2026\n";

/// A raw App Server item as a bounded timeline item.
CodexTimelineItem project_item(std::string_view turn_id, const platform::json::Value& item, bool completed);
/// Replaces the item with the same id and turn in place (a provisional one never replaces a completed
/// one) or appends it; keeps the newest 500.
void upsert_item(CodexThreadState& thread, CodexTimelineItem item);
/// Appends, then cuts to `limit` bytes keeping the head and the newest tail.
void append_bounded(std::string& text, std::string_view delta, size_t limit);
/// `text` when it fits; else its head, the marker and its tail, at most `limit` bytes (for limit >= 62).
std::string bounded_head_tail(std::string_view text, size_t limit);
/// `text` becomes `sanitize_streamed_text(bounded_head_tail(text + delta))`, in time proportional to
/// the delta (and, once the text is cut at its limit, to a move of its tail).
void append_sanitized(std::string& text, StreamCursor& cursor, std::string_view delta, size_t limit);
void ensure_reasoning_summary_part(CodexTimelineItem& item, int64_t index);
void append_reasoning_summary_part(CodexTimelineItem& item, int64_t index, std::string_view delta);
/// The item's text from its summary parts, by index.
void rebuild_reasoning_summary(CodexTimelineItem& item);
/// Drops the timings of turns that no item, the current turn nor `keep_turn_id` refers to.
void prune_codex_turn_timings(CodexThreadState& thread, std::optional<std::string_view> keep_turn_id);

// Mirror and searches.

/// Empties what a mirror rebuilds and what only a controlled task has; keeps identity and metadata.
void clear_mirror_content(CodexThreadState& thread);

inline constexpr size_t LOADED_WINDOW_MATCH_CAP = 50;

struct LoadedWindowMatches {
    std::vector<protocol::ThreadSearchOccurrenceView> views;
    /// A 51st match exists.
    bool truncated { false };
};
/// The first match in each user message and final agent message, at most 50.
LoadedWindowMatches loaded_window_search_results(
    const std::vector<CodexTimelineItem>& items, std::string_view query);
/// `notice` with the 50-match warning appended when truncated, never twice.
std::optional<std::string> loaded_window_warning(const std::optional<std::string>& notice, bool truncated);

} // namespace codex::state
