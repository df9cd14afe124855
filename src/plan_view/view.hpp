// The plan views' model of what the plan hub shows: one plain record of every text, count, flag and row the
// plan window's dashboard and the brain window's plan panel draw. Building it is a pure function of the
// hub (or one tracker) and an instant; every duration, clock time, age and size is formatted here, so the
// views only lay out what they are given. UI thread only.
#pragma once

#include "gui/core/shared_string.hpp"
#include "plan_view/hub.hpp"
#include "plan_view/model_tracker.hpp"
#include "ui/plan_view/widgets.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plan_view::view {

using Text = gui::SharedString;
using model::AgentKind;

/// One tool call.
struct ToolRow {
    Text id;
    Text name;
    std::optional<Text> detail;
    /// End (or now while running) minus start; may be negative.
    int64_t duration_ms = 0;
    Text duration;
    Text started;
    bool running = false;
    bool failed = false;
    bool subagent = false;

    bool operator==(const ToolRow&) const = default;
};

/// One checklist step.
struct StepRow {
    size_t number = 0;
    Text text;
    /// 0 pending, 1 active, 2 done.
    uint8_t status = 0;
    Text duration;
    /// The milliseconds behind `duration`: active time, or the typical step time of a pending step.
    std::optional<int64_t> ms;
    /// Every pending step: its `duration`, if any, is an estimate.
    bool estimated = false;
    size_t tool_count = 0;
    size_t failed_count = 0;
    /// The last 200 of the step's calls, oldest first.
    std::vector<ToolRow> tools;

    bool operator==(const StepRow&) const = default;
};

/// One plan run of a session.
struct RunView {
    size_t number = 0;
    Text label;
    Text started;
    std::vector<StepRow> steps;
    bool has_active = false;
    size_t active_index = 0;
    size_t done_count = 0;
    bool all_done = false;

    /// The first active step.
    std::optional<size_t> current() const { return has_active ? std::optional(active_index) : std::nullopt; }

    bool operator==(const RunView&) const = default;
};

struct CheckpointRow {
    uint8_t kind = 0;
    Text kind_label;
    /// Empty when the checkpoint has no time.
    Text clock;
    std::optional<Text> text;

    bool operator==(const CheckpointRow&) const = default;
};

struct FileRow {
    std::filesystem::path path;
    Text title;
    Text key;
    Text modified;
    Text size;
    /// The file is the shown session's plan document.
    bool current = false;
    AgentKind agent = AgentKind::Claude;

    bool operator==(const FileRow&) const = default;
};

/// Shown while the hub peeks at a chosen session.
struct PeekBanner {
    std::filesystem::path path;
    /// The peek reader's message, such as why it could not read the session.
    std::optional<Text> label;
    bool loading = true;
    /// Not a compressed rollout: an archive is never offered to follow.
    bool live = true;

    bool operator==(const PeekBanner&) const = default;
};

/// The session's plan document: held as text in the session, or a file on disk.
struct DocumentRef {
    struct Inline {
        Text title;
        Text text;
        bool operator==(const Inline&) const = default;
    };
    struct File {
        std::filesystem::path path;
        bool operator==(const File&) const = default;
    };
    std::variant<Inline, File> value;

    bool operator==(const DocumentRef&) const = default;

    const File* file() const { return std::get_if<File>(&value); }
    const Inline* held() const { return std::get_if<Inline>(&value); }
};

struct PlanViewModel {
    std::vector<RunView> runs;
    /// The newest 40, newest first.
    std::vector<CheckpointRow> checkpoints;
    /// The newest 60 tool calls, newest first.
    std::vector<ToolRow> tools;
    size_t tool_count = 0;
    /// Every plan file, the shown session's document first.
    std::vector<FileRow> files;
    std::optional<PeekBanner> peek;
    std::optional<hub::DocumentState> document;
    /// The goal line.
    Text title = "No agent session yet";
    Text place;
    Text project;
    Text branch;
    /// "{} active", or empty.
    Text active;
    Text progress_label = "No checklist yet";
    Text eta_text;
    std::optional<Text> remaining;
    std::optional<Text> finish_at;
    std::optional<Text> eta_detail;
    std::optional<Text> document_label;
    std::optional<DocumentRef> document_ref;
    size_t steps_done = 0;
    size_t steps_total = 0;
    float progress = 0;
    bool has_session = false;
    bool pinned = false;
    AgentKind agent = AgentKind::Claude;
    hub::SourcePick source = hub::SourcePick::Auto;
    std::optional<uint8_t> confidence;
    /// 0 no session, 1 working, 2 your turn, 3 paused, 4 done, 5 idle.
    uint8_t status = 0;

    bool operator==(const PlanViewModel&) const = default;
};

/// The model of what the hub shows: the peeked session while a peek is open, else the live tracker, with
/// the plan files and the requested document.
PlanViewModel build(const hub::PlanHub& hub, int64_t now_ms);
/// The model of one tracker.
PlanViewModel build_tracker(const model::PlanTracker& tracker, hub::SourcePick pick, int64_t now_ms);

/// The estimate line of the model's goal: its ETA text (the progress label before there is one), what is
/// left and when it ends, how sure it is, and the steps behind it.
widgets::Estimate estimate_of(const PlanViewModel& view);

/// "59s", "1m 00s", "1h 00m".
std::string step_duration(int64_t ms);
/// "59 sec", "2 min", "1 h 05 min".
std::string left_label(int64_t ms);
/// "HH:MM" in the local time zone.
std::string clock_label(int64_t ms);
/// "just now", "3 min ago", "5 h ago", "2 d ago".
std::string ago_label(int64_t ms);
/// The tool part of an MCP server tool's name ("mcp__server__Read" is "Read"); any other name whole.
std::string_view short_tool_name(std::string_view name);

ToolRow tool_row(const model::ToolCall& call, int64_t now_ms);
CheckpointRow checkpoint_row(const model::Checkpoint& checkpoint);
std::vector<FileRow> file_rows(
    std::span<const files::PlanFile> files, const std::optional<DocumentRef>& document, int64_t now_ms);

/// The texts of the plan views' agents: "Claude Code", "Codex", "MYRDcode".
std::string_view agent_name(AgentKind agent);
/// The agents' marks and colours.
std::string_view agent_icon(AgentKind agent);
uint32_t agent_colour(AgentKind agent);

} // namespace plan_view::view
