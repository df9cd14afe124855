// The shown Codex task as transcript rows: one ordered list rebuilt whole from the selected server's
// view state, with the user-message checkpoints of the message rail and the key that tells a different
// task from an update of the same one. Rows point into the state instead of copying items; a row's
// revision changes exactly when what it shows does, so a view re-measures only the changed rows.
#pragma once

#include "codex/protocol/message.hpp"
#include "codex/settings.hpp"
#include "codex/state.hpp"
#include "wire/server.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace codex::view {

enum class RowKind : uint8_t {
    NoActiveTask,
    EmptyTask,
    OlderHistory,
    SearchFocus,
    Timing,
    Timeline,
    Submission,
    Approval,
};

struct TranscriptRow {
    std::string key;
    RowKind kind = RowKind::NoActiveTask;
    uint64_t revision = 0;
    /// Timing and Timeline rows.
    std::string turn_id;
    /// Timeline rows: the item and its index in the projected list.
    std::string item_id;
    size_t index = 0;
    /// OlderHistory: an older page can be loaded.
    bool older_available = false;
    /// Submission rows.
    uint64_t submission_id = 0;
    /// Approval rows, with their place among them.
    std::optional<protocol::RequestId> request_id;
    size_t position = 0;
};

struct Checkpoint {
    std::string row_key;
    std::string message;
    std::optional<std::string> response;
    bool operator==(const Checkpoint&) const = default;
};

/// The timeline rows' keys of the last projection, by item index, kept by its caller: a delta projects
/// all rows again, and their keys (and the keys' hashes) rarely change.
struct ProjectionMemo {
    struct Entry {
        std::string turn_id;
        std::string item_id;
        std::string row_key;
        uint64_t key_hash = 0;
        /// What the row's revision was made of, and the revision.
        uint64_t item_revision = 0;
        uint8_t shown_as = 0;
        std::optional<std::string> status;
        std::optional<uint64_t> row_revision;
    };
    /// The start all keys share (the server and the task).
    std::string key_prefix;
    std::vector<Entry> entries;
};

/// What the rows depend on besides the state.
struct ProjectionOptions {
    bool show_developer_activity = false;
    settings::ChatPresentationMode presentation = settings::ChatPresentationMode::Orvilan;
    /// Row keys ("timeline:…") of expanded activity rows and of wrapped structured details.
    const std::set<std::string>* expanded = nullptr;
    const std::set<std::string>* wrapped = nullptr;
    /// Approval card state.
    const std::set<std::string>* answers_in_flight = nullptr;
    std::optional<protocol::RequestId> focused_request;
    /// The open state of a timing line ("{timing key}:worked") as a number that moves with each toggle.
    std::function<uint64_t(std::string_view)> disclosure_revision;
    ProjectionMemo* memo = nullptr;
};

struct Projection {
    std::vector<TranscriptRow> rows;
    std::vector<Checkpoint> checkpoints;
    /// Absent when no task is shown.
    std::optional<std::string> context_key;
};

/// Whether an item of this kind shows while developer activity is hidden.
bool visible_without_activity(state::CodexItemKind kind);

/// The rows of `view`'s active task (`server` is the view's own id, for the item keys).
Projection project(
    const state::CodexViewState& view, const server::CodexServerId& server, const ProjectionOptions& options);

/// The items the rows' indices point into: the focused search page when it shows, else the task's.
const std::vector<state::CodexTimelineItem>* projected_items(const state::CodexViewState& view);

/// "codex-{server}-{task}-{turn}": a turn's timing key.
std::string timing_key(const server::CodexServerId& server, std::string_view thread, std::string_view turn);

/// The request id as JSON text: 7, or "a" quoted (its debug text when it cannot be written).
std::string request_key(const protocol::RequestId& id);

} // namespace codex::view
