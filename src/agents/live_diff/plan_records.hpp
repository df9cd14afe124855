// The plan vocabulary that agent session readers hand to the plan views, and the functions that draw it
// out of tool calls and transcript lines. Pure functions: any thread, no state.
#pragma once

#include "agents/live_diff/transcript_base.hpp"
#include "platform/json/value.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace live_diff::transcript {
class Json;
}

namespace live_diff::plan_records {

using transcript::Origin;
using transcript::Shared;
using transcript::SharedText;
using transcript::Stamp;

/// The state of one checklist item.
class ItemStatus {
public:
    enum Value : uint8_t { Pending, InProgress, Completed };

    constexpr ItemStatus(Value value = Pending)
        : m_value(value)
    {
    }
    /// "done", "complete", "completed" and "active", "running", "in_progress", "in-progress" (trimmed,
    /// case kept); every other word is Pending.
    static ItemStatus parse(std::string_view word);
    constexpr operator Value() const { return m_value; }

private:
    Value m_value;
};

struct PlanItem {
    /// Cleaned, at most 400 characters plus an ellipsis; never empty.
    SharedText text;
    ItemStatus status;

    bool operator==(const PlanItem&) const = default;
};

/// What a plan tool's result text reports.
struct StepNotice {
    struct Shown {
        uint32_t count = 0;
        bool operator==(const Shown&) const = default;
    };
    struct Updated {
        uint32_t step = 0;
        uint32_t total = 0;
        bool operator==(const Updated&) const = default;
    };
    std::variant<Shown, Updated> value;

    bool operator==(const StepNotice&) const = default;
};

/// What one plan record says.
struct PlanRecordKind {
    struct PlanUpdate {
        std::vector<PlanItem> items; // at most 64
        std::optional<SharedText> tool_use_id;
        std::optional<SharedText> scope; // at most 40 characters plus an ellipsis
        bool operator==(const PlanUpdate&) const = default;
    };
    struct PlanAdvance {
        std::optional<SharedText> tool_use_id;
        bool operator==(const PlanAdvance&) const = default;
    };
    struct PlanMarks {
        std::vector<uint32_t> done; // step numbers, each at least 1; at most 64
        std::optional<uint32_t> start;
        std::optional<SharedText> tool_use_id;
        bool operator==(const PlanMarks&) const = default;
    };
    struct TodoList {
        std::vector<PlanItem> items; // at most 64
        bool operator==(const TodoList&) const = default;
    };
    struct PlanPath {
        SharedText path; // one line, not empty
        bool operator==(const PlanPath&) const = default;
    };
    struct PlanExit {
        std::optional<SharedText> tool_use_id;
        std::optional<SharedText> path;
        bool operator==(const PlanExit&) const = default;
    };
    struct Chapter {
        SharedText title; // at most 300 characters plus an ellipsis
        bool operator==(const Chapter&) const = default;
    };
    struct WrapUp {
        SharedText recap;
        std::optional<SharedText> ask;
        bool blocked = false;
        bool operator==(const WrapUp&) const = default;
    };
    struct ToolDetail {
        SharedText tool_use_id;
        SharedText detail; // at most 160 characters plus an ellipsis
        bool operator==(const ToolDetail&) const = default;
    };
    struct StepReport {
        SharedText tool_use_id;
        StepNotice report;
        bool operator==(const StepReport&) const = default;
    };
    struct PullRequest {
        uint32_t number = 0;
        SharedText url;
        bool operator==(const PullRequest&) const = default;
    };

    using Variant = std::variant<PlanUpdate, PlanAdvance, PlanMarks, TodoList, PlanPath, PlanExit, Chapter,
        WrapUp, ToolDetail, StepReport, PullRequest>;
    Variant value;

    template <typename T> const T* get() const { return std::get_if<T>(&value); }
    template <typename T> bool is() const { return std::holds_alternative<T>(value); }
    bool operator==(const PlanRecordKind&) const = default;
};

/// One plan record as it travels in a session event.
struct PlanRecord {
    Stamp stamp;
    PlanRecordKind kind;
    /// Where the record sits in its source: the byte offset of its transcript line (0 from the builders
    /// here; the incremental reader fills it). Consumers replay plan changes in this order.
    uint64_t position = 0;

    bool operator==(const PlanRecord&) const = default;
};

/// The borrowed view of one tool call's input that `tool_records` reads; lives no longer than its source.
struct PlanFields {
    std::optional<std::string_view> command;
    std::optional<std::string_view> description;
    std::optional<std::string_view> file_path;
    std::optional<std::string_view> pattern;
    std::optional<std::string_view> url;
    std::optional<std::string_view> query;
    std::optional<std::string_view> title;
    std::optional<std::string_view> recap;
    std::optional<std::string_view> ask;
    std::optional<std::string_view> scope;
    std::optional<std::string_view> planFilePath;
    const transcript::Json* items = nullptr;
    const transcript::Json* todos = nullptr;
    const transcript::Json* done = nullptr;
    const transcript::Json* start = nullptr;
    bool advance = false;
    bool blocked = false;
};

/// White space collapsed to single spaces, credentials masked, then cut to `max` characters with "…"
/// after a cut.
std::string note_text(std::string_view text, size_t max);
/// `note_text`, or none when it is empty.
std::optional<SharedText> note(std::string_view text, size_t max);
/// A file path for a one-line label: forward slashes, and "…/" with the last three parts when longer.
std::string short_path(std::string_view path);
/// As above, into `out` (replacing what it held).
void short_path(std::string_view path, std::string& out);
/// As above: the path itself when it is kept as it stands, else `storage` holding the short form.
std::string_view short_path_view(std::string_view path, std::string& storage);

/// Checklist items of a JSON array's elements, in order, at most 64.
std::vector<PlanItem> plan_items(std::span<const platform::json::Value> values);
/// Step numbers (1 to 4294967295) of a JSON number or array, at most 64.
std::vector<uint32_t> step_numbers(const platform::json::Value& value);
/// The plan records one tool call stands for, in order: at most one plan record (two for ExitPlanMode)
/// followed by at most one tool detail.
std::vector<PlanRecordKind> tool_records(
    std::string_view name, const std::optional<SharedText>& tool_use_id, const PlanFields& fields);

/// A tool-result line that reports a plan step ("Plan updated: step 2 of 5", "Plan shown (3").
std::optional<PlanRecord> step_report(std::string_view line, Origin origin);
/// An attachment line that names the plan file.
std::optional<PlanRecord> plan_attachment(std::string_view line, Origin origin);
/// A pull-request link line.
std::optional<PlanRecord> pr_link(std::string_view line, Origin origin);
std::optional<StepNotice> parse_step_report(std::string_view text);

} // namespace live_diff::plan_records
