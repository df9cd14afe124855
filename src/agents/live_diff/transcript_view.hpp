// Session events as the parser makes them: borrowed views into the batch of lines they were read from,
// made without a heap allocation of their own. They live as long as their batch; a consumer that keeps an
// event beyond it takes its owned form (`own`), which copies what it keeps once.
#pragma once

#include "agents/live_diff/transcript.hpp"
#include "agents/live_diff/transcript_arena.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace live_diff::transcript::view {

using Text = std::string_view;
using MaybeText = std::optional<std::string_view>;

struct Stamp {
    std::optional<int64_t> time_ms;
    MaybeText cwd;
    /// Never an empty text.
    MaybeText git_branch;
    bool sidechain = false;
};

struct Prompt {
    Stamp stamp;
    Text text;
};

struct Title {
    Text title;
};

struct Activity {
    std::optional<TokenUsage> usage;
    Stamp stamp;
    MaybeText tool;
    MaybeText model;
    MaybeText message_id;
    MaybeText thought;
    MaybeText tool_use_id;
    std::optional<StopReason> stop_reason;
    ActivityKind kind = ActivityKind::Responding;
};

struct ToolDone {
    Text tool_use_id;
};

struct Marker {
    Stamp stamp;
    std::variant<ToolDone, MarkerKind::Interrupted, MarkerKind::ApiError, MarkerKind::Compacted> kind;
};

struct DiffLine {
    LineKind kind = LineKind::Context;
    Text text;
};

struct Hunk {
    uint32_t old_start = 0;
    uint32_t new_start = 0;
    std::span<const DiffLine> lines;
};

struct FileEdit {
    Stamp stamp;
    Text path;
    std::span<const Hunk> hunks;
    bool sensitive = false;
    EditKind kind = EditKind::Other;
};

struct ShellCommand {
    Stamp stamp;
    Text id;
    Text tool;
    Text command;
    MaybeText description;
    uint64_t command_hash = 0;
    bool background = false;
};

struct TaskStart {
    Stamp stamp;
    MaybeText output_file;
    Text id;
    MaybeText tool_use_id;
    MaybeText description;
    TaskKind kind = TaskKind::Shell;
};

struct TaskFinish {
    Stamp stamp;
    std::optional<TaskUsage> usage;
    MaybeText output_file;
    std::optional<int32_t> exit_code;
    Text task_id;
    Text summary;
    MaybeText tool_use_id;
    TaskOutcome outcome = TaskOutcome::Unknown;
};

struct PlanItem {
    Text text;
    plan_records::ItemStatus status;
};

struct PlanUpdate {
    std::span<const PlanItem> items;
    MaybeText tool_use_id;
    MaybeText scope;
};
struct PlanAdvance {
    MaybeText tool_use_id;
};
struct PlanMarks {
    std::span<const uint32_t> done;
    std::optional<uint32_t> start;
    MaybeText tool_use_id;
};
struct TodoList {
    std::span<const PlanItem> items;
};
struct PlanPath {
    Text path;
};
struct PlanExit {
    MaybeText tool_use_id;
    MaybeText path;
};
struct Chapter {
    Text title;
};
struct WrapUp {
    Text recap;
    MaybeText ask;
    bool blocked = false;
};
struct ToolDetail {
    Text tool_use_id;
    Text detail;
};
struct StepReport {
    Text tool_use_id;
    plan_records::StepNotice report;
};
struct PullRequest {
    uint32_t number = 0;
    Text url;
};

using PlanKind = std::variant<PlanUpdate, PlanAdvance, PlanMarks, TodoList, PlanPath, PlanExit, Chapter,
    WrapUp, ToolDetail, StepReport, PullRequest>;

struct PlanRecord {
    Stamp stamp;
    PlanKind kind;
};

/// One event of a batch: its record, and where its line lies in the file it was read from.
struct Event {
    std::variant<const Prompt*, const FileEdit*, const Title*, const Activity*, const Marker*,
        const ShellCommand*, const TaskStart*, const TaskFinish*, const PlanRecord*>
        value;
    /// Byte offset and length (without the line break) of its line; set by the incremental reader.
    uint64_t line_offset = 0;
    uint64_t line_length = 0;

    template <typename T> const T* get() const
    {
        const T* const* held = std::get_if<const T*>(&value);
        return held ? *held : nullptr;
    }
    const Stamp* stamp() const;
};

/// The events of a batch of lines and the memory they borrow from. Cleared between batches, it keeps its
/// room, so reading batch after batch allocates nothing once it is warm.
class Batch {
public:
    Batch() = default;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    Batch(Batch&&) noexcept = default;
    Batch& operator=(Batch&&) noexcept = default;

    Arena& arena() { return m_arena; }
    std::span<const Event> events() const { return m_events; }
    std::span<Event> events() { return m_events; }
    size_t size() const { return m_events.size(); }
    bool empty() const { return m_events.empty(); }

    /// An event of a record made in the batch's memory, not yet in the batch.
    template <typename T> Event make(const T& record) { return Event { m_arena.make<T>(record) }; }
    /// The record `made()` returns, made where it is kept: a record made first and copied there is read
    /// back in wider pieces than its fields were just written in, and each such read waits for the writes.
    template <typename Made> Event make_from(Made&& made)
    {
        using T = std::invoke_result_t<Made&>;
        static_assert(std::is_trivially_destructible_v<T>, "an arena runs no destructors");
        return Event { new (m_arena.allocate(sizeof(T), alignof(T))) T(made()) };
    }
    void push(const Event& event) { m_events.push_back(event); }
    /// A record made in the batch's memory and its event appended.
    template <typename T> void add(const T& record) { push(make(record)); }
    /// Inserts `event` at `index`, the ones from there on one place later: a line's main event, made last,
    /// goes before the secondary ones.
    void insert(size_t index, const Event& event);
    void clear();

private:
    Arena m_arena;
    std::vector<Event> m_events;
};

} // namespace live_diff::transcript::view

namespace live_diff::transcript {

/// The owned form of a borrowed event; an edit read from `source` is told where its line lies.
SessionEvent own(const view::Event& event, const std::filesystem::path* source = nullptr);
/// The owned forms of `events`, appended to `out`; events of one line share the texts they have in common
/// (a call's id), as the owned form of a line made at once would.
void own(std::span<const view::Event> events, std::vector<SessionEvent>& out,
    const std::filesystem::path* source = nullptr);

/// The bytes after a line that the parser may read when it reads the line where it lies.
inline constexpr size_t LINE_PADDING = 64;

/// Which reader decodes the records of a line.
enum class Decoder : uint8_t {
    /// The fast reader, which leaves what it does not take to the complete decoder.
    Fast,
    /// The complete record decoder alone: the reference the fast reader is held to.
    Complete,
};

struct ParseOptions {
    /// `LINE_PADDING` bytes after the line may be read, so it is parsed where it lies instead of from a copy.
    bool readable_past_end = false;
    Decoder decoder = Decoder::Fast;
};

/// The events of one line, appended to the batch: main event first, then the secondary ones. True when a
/// parse took the whole line, which it takes only as UTF-8: the line needs no check of its own.
bool parse_events(std::string_view line, Origin origin, view::Batch& batch, ParseOptions options = {});

} // namespace live_diff::transcript
