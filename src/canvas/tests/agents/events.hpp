// Session events as the readers build them, for the live agents' tests.
#pragma once

#include "agents/live_diff/plan_records.hpp"
#include "agents/live_diff/transcript.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace canvas::agents::testing {

using namespace live_diff::transcript;

// The helper flag is stored as sidechain, which is what later marks an intent as a helper's. The
// folder and branch are left unset.
inline Stamp at(std::optional<int64_t> time_ms, bool helper = false)
{
    return Stamp { .time_ms = time_ms, .cwd = std::nullopt, .git_branch = std::nullopt, .sidechain = helper };
}

// With no call id, tool_use_id keeps its default, so a later detail or end has nothing to be
// matched by.
inline SessionEvent activity(ActivityKind kind, Stamp stamp, std::optional<std::string> tool = std::nullopt,
    std::optional<std::string> call = std::nullopt)
{
    SessionEvent::Activity made;
    made.stamp = std::move(stamp);
    made.tool = std::move(tool);
    if (call)
        made.detail.tool_use_id = shared_text(std::move(*call));
    made.kind = kind;
    return made;
}

// Makes one hunk for each start, with the same line before and after and one blank diff line.
// Starts of { 12, 40 } give two hunks, and an empty list gives an edit without hunks.
inline SessionEvent edit(std::string path, std::vector<uint32_t> starts, Stamp stamp)
{
    FileEdit file;
    file.stamp = std::move(stamp);
    file.path = std::move(path);
    for (uint32_t start : starts)
        file.hunks.push_back(Hunk { .old_start = start, .new_start = start, .lines = { DiffLine {} } });
    file.kind = EditKind::Update;
    return SessionEvent::Edit { Shared<FileEdit>::make(std::move(file)) };
}

// The id is "shell-1" for each command and the hash is 0, not worked out from the text, so tests
// can't tell two commands apart by either. A missing description stays missing and does not become
// an empty text.
inline SessionEvent shell(
    std::string command, std::optional<std::string> description, Stamp stamp, bool background = false)
{
    std::optional<SharedText> described;
    if (description)
        described = shared_text(std::move(*description));
    return SessionEvent::Shell { Shared<ShellCommand>::make(ShellCommand { .stamp = std::move(stamp),
        .id = shared_text("shell-1"),
        .tool = shared_text("Bash"),
        .command = shared_text(std::move(command)),
        .description = std::move(described),
        .command_hash = 0,
        .background = background }) };
}

// Covers only the start of a task, with no description or output file.
inline SessionEvent task(std::string id, TaskKind kind, Stamp stamp)
{
    return SessionEvent::Task { TaskChange {
        TaskChange::Started { Shared<TaskStart>::make(TaskStart { .stamp = std::move(stamp),
            .output_file = std::nullopt,
            .id = shared_text(std::move(id)),
            .tool_use_id = std::nullopt,
            .description = std::nullopt,
            .kind = kind }) } } };
}

inline SessionEvent marker(MarkerKind kind, Stamp stamp)
{
    return SessionEvent::Marker { .stamp = std::move(stamp), .kind = std::move(kind) };
}

// Takes the id that activity() stores as tool_use_id, so a test can end a call it began.
inline SessionEvent tool_done(std::string call, Stamp stamp)
{
    return marker(MarkerKind { MarkerKind::ToolDone { shared_text(std::move(call)) } }, std::move(stamp));
}

// Each record gets position 0, so records made here can't be put in order by it.
inline SessionEvent plan(live_diff::plan_records::PlanRecordKind kind, Stamp stamp)
{
    return SessionEvent::Plan { Shared<live_diff::plan_records::PlanRecord>::make(
        live_diff::plan_records::PlanRecord {
            .stamp = std::move(stamp), .kind = std::move(kind), .position = 0 }) };
}

// Details of a tool call travel as a plan record, not as an activity, so the call id is the link
// back to the call.
inline SessionEvent detail(std::string call, std::string text, Stamp stamp)
{
    using live_diff::plan_records::PlanRecordKind;
    return plan(PlanRecordKind { PlanRecordKind::ToolDetail {
                    shared_text(std::move(call)), shared_text(std::move(text)) } },
        std::move(stamp));
}

inline SessionEvent prompt(Stamp stamp)
{
    return SessionEvent::Prompt { .stamp = std::move(stamp), .text = "go on" };
}

} // namespace canvas::agents::testing
