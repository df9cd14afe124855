// Session events: the vocabulary in which every agent view hears what a coding agent did, and the
// interpretation of Claude Code transcript lines into them. Events are plain values whose large payloads
// are shared immutable records, so they cross threads and are copied to every view cheaply. The parser
// itself makes borrowed events (transcript_view.hpp); these are their owned forms.
#pragma once

#include "agents/live_diff/plan_records.hpp"
#include "agents/live_diff/transcript_base.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace live_diff::transcript {

/// What the agent is doing, in the order views rank it.
enum class ActivityKind : uint8_t {
    Thinking,
    Responding,
    Planning,
    Reading,
    Researching,
    Editing,
    Running,
    Delegating,
    UsingTools,
    Error,
    Compacting,
};
/// "THINKING", "RESPONDING", … "USING TOOLS", "ERROR", "COMPACTING".
std::string_view label(ActivityKind kind);
/// What the agent is doing when it calls this tool; every name gives a kind.
ActivityKind tool_kind(std::string_view name);

/// Token counts of one assistant message.
struct TokenUsage {
    /// input + cache_creation + cache_read (wrapping): the size of the prompt the model read.
    uint64_t input_total = 0;
    uint64_t output = 0;
    /// Output tokens spent on thinking; 0 when not reported.
    uint64_t thinking = 0;
    uint64_t input = 0;
    uint64_t cache_creation = 0;
    uint64_t cache_read = 0;

    bool operator==(const TokenUsage&) const = default;
};

enum class StopReason : uint8_t { EndTurn, ToolUse, MaxTokens, StopSequence, PauseTurn, Refusal, Other };

struct ActivityDetail {
    std::optional<SharedText> thought;
    /// The tool call the activity is about; pairs a tool start with its result or failure.
    std::optional<SharedText> tool_use_id;
    std::optional<StopReason> stop_reason;

    bool operator==(const ActivityDetail&) const = default;
};

enum class ApiErrorClass : uint8_t { Connection, RateLimited, Other };

/// A point in the conversation without activity of its own.
struct MarkerKind {
    /// A tool call finished without error.
    struct ToolDone {
        SharedText tool_use_id;
        bool operator==(const ToolDone&) const = default;
    };
    /// The user interrupted the request.
    struct Interrupted {
        bool operator==(const Interrupted&) const = default;
    };
    /// A model request failed and is being retried.
    struct ApiError {
        ApiErrorClass error_class = ApiErrorClass::Other;
        uint32_t retry_attempt = 0;
        uint32_t max_retries = 0;
        bool operator==(const ApiError&) const = default;
    };
    /// The context was compacted.
    struct Compacted {
        bool automatic = false;
        uint64_t pre_tokens = 0;
        bool operator==(const Compacted&) const = default;
    };

    std::variant<ToolDone, Interrupted, ApiError, Compacted> value;

    template <typename T> const T* get() const { return std::get_if<T>(&value); }
    bool operator==(const MarkerKind&) const = default;
};

enum class LineKind : uint8_t { Context, Removed, Added };

struct DiffLine {
    LineKind kind = LineKind::Context;
    /// Without its marker character and trailing carriage returns.
    std::string text;
    bool operator==(const DiffLine&) const = default;
};

struct Hunk {
    uint32_t old_start = 0;
    uint32_t new_start = 0;
    /// Never empty.
    std::vector<DiffLine> lines;
    bool operator==(const Hunk&) const = default;
};

/// Where a transcript line lies, so that it can be read again.
struct SourceLine {
    std::filesystem::path path;
    /// Byte offset of the line's first byte.
    uint64_t offset = 0;
    /// Byte length without the line break.
    uint64_t length = 0;
    bool operator==(const SourceLine&) const = default;
};

enum class EditKind : uint8_t { Create, Update, Other };

/// One file edit of the agent, rebuilt from its log.
struct FileEdit {
    Stamp stamp;
    /// Exactly as the record gives it, with the agent's own separators.
    std::string path;
    std::vector<Hunk> hunks;
    /// Set by the incremental reader before the edit is shared.
    std::optional<SourceLine> source;
    /// A credential-bearing file: every line's text is "•••• redacted".
    bool sensitive = false;
    EditKind kind = EditKind::Other;
    bool operator==(const FileEdit&) const = default;
};

/// A shell command the agent ran.
struct ShellCommand {
    Stamp stamp;
    SharedText id;
    /// "Bash", "PowerShell" or "Monitor".
    SharedText tool;
    /// Trimmed, masked, at most 2048 bytes.
    SharedText command;
    std::optional<SharedText> description;
    /// FNV-1a of the whole trimmed command, so commands cut for display still compare.
    uint64_t command_hash = 0;
    bool background = false;
    bool operator==(const ShellCommand&) const = default;
};

enum class TaskKind : uint8_t { Shell, Agent };

/// A background shell task or an asynchronous subagent was launched.
struct TaskStart {
    Stamp stamp;
    std::optional<std::string> output_file;
    /// 1 to 64 ASCII letters, digits, "_" or "-".
    SharedText id;
    std::optional<SharedText> tool_use_id;
    std::optional<SharedText> description;
    TaskKind kind = TaskKind::Shell;
    bool operator==(const TaskStart&) const = default;
};

struct TaskUsage {
    std::optional<uint64_t> tokens;
    std::optional<uint64_t> tool_uses;
    std::optional<uint64_t> duration_ms;
    bool operator==(const TaskUsage&) const = default;
};

enum class TaskOutcome : uint8_t { Completed, Failed, Killed, Stopped, Unknown };

/// A task notification reported the end of a task.
struct TaskFinish {
    Stamp stamp;
    std::optional<TaskUsage> usage;
    std::optional<std::string> output_file;
    std::optional<int32_t> exit_code;
    SharedText task_id;
    /// Cleaned; may be empty.
    SharedText summary;
    std::optional<SharedText> tool_use_id;
    TaskOutcome outcome = TaskOutcome::Unknown;
    bool operator==(const TaskFinish&) const = default;
};

struct TaskChange {
    struct Started {
        Shared<TaskStart> start;
        bool operator==(const Started&) const = default;
    };
    struct Finished {
        Shared<TaskFinish> finish;
        bool operator==(const Finished&) const = default;
    };
    std::variant<Started, Finished> value;

    template <typename T> const T* get() const { return std::get_if<T>(&value); }
    bool operator==(const TaskChange&) const = default;
};

/// One event of an agent session.
struct SessionEvent {
    struct Prompt {
        Stamp stamp;
        /// Cleaned by `sanitize_prompt`; never empty.
        std::string text;
        bool operator==(const Prompt&) const = default;
    };
    struct Edit {
        Shared<FileEdit> edit;
        bool operator==(const Edit&) const = default;
    };
    /// The custom session title the user set; trimmed, never empty.
    struct Title {
        std::string title;
        bool operator==(const Title&) const = default;
    };
    /// One step of the agent: an assistant message, a failed tool result or a compaction summary.
    struct Activity {
        std::optional<TokenUsage> usage;
        Stamp stamp;
        std::optional<std::string> tool;
        std::optional<std::string> model;
        std::optional<std::string> message_id;
        ActivityDetail detail;
        ActivityKind kind = ActivityKind::Responding;
        bool operator==(const Activity&) const = default;
    };
    struct Marker {
        Stamp stamp;
        MarkerKind kind;
        bool operator==(const Marker&) const = default;
    };
    struct Shell {
        Shared<ShellCommand> command;
        bool operator==(const Shell&) const = default;
    };
    struct Task {
        TaskChange change;
        bool operator==(const Task&) const = default;
    };
    struct Plan {
        Shared<plan_records::PlanRecord> record;
        bool operator==(const Plan&) const = default;
    };

    using Variant = std::variant<Prompt, Edit, Title, Activity, Marker, Shell, Task, Plan>;

    template <typename T>
    requires std::is_constructible_v<Variant, T&&> SessionEvent(T&& payload)
        : value(std::forward<T>(payload))
    {
    }
    // Out of line: copying or moving the variant compiles every alternative's members, seconds in each
    // batch that handles events.
    SessionEvent(const SessionEvent&);
    SessionEvent(SessionEvent&&) noexcept;
    SessionEvent& operator=(const SessionEvent&);
    SessionEvent& operator=(SessionEvent&&) noexcept;
    ~SessionEvent();

    template <typename T> const T* get() const { return std::get_if<T>(&value); }
    template <typename T> T* get() { return std::get_if<T>(&value); }
    template <typename T> bool is() const { return std::holds_alternative<T>(value); }
    /// The stamp of the event; none for a title.
    const Stamp* stamp() const;
    /// The time of its stamp; none for a title and for records without a readable time.
    std::optional<int64_t> time_ms() const;

    bool operator==(const SessionEvent&) const = default;

    Variant value;
};

/// The events of one transcript line, main event first, then the secondary ones in the order made.
void parse_events(std::string_view line, Origin origin, std::vector<SessionEvent>& out);
/// The main event of one line; its secondary events go to `extras` when given. Without `extras` the
/// shapes that can only give secondary events are not decoded (session discovery reads lines so).
std::optional<SessionEvent> parse_record(
    std::string_view line, Origin origin, std::vector<SessionEvent>* extras);
/// The ToolDone marker of a successful tool result line.
std::optional<SessionEvent> parse_tool_done(std::string_view line, Origin origin);
/// The end of a task, from the text of a task notification.
std::optional<TaskFinish> parse_notification(std::string_view text, const Stamp& stamp);
/// The part of a prompt that is a task notification, after any system reminders before it.
std::optional<std::string_view> notification_text(std::string_view prompt);
/// The text between "<name>" and the next "</name>", trimmed.
std::optional<std::string_view> tag(std::string_view text, std::string_view name);
/// Whether the file name is one that holds credentials (.env files, private keys, secrets files).
bool is_sensitive_path(std::string_view path);

/// The texts of an edit that its event leaves out, read back from its transcript line.
struct SourceTexts {
    /// The edited file before the edit.
    std::optional<std::string> original_file;
    /// The written content.
    std::optional<std::string> content;
    bool operator==(const SourceTexts&) const = default;
};
/// Reads the line again from the transcript; none when it is gone or no longer decodes.
std::optional<SourceTexts> read_source_texts(const SourceLine& source);

} // namespace live_diff::transcript
