// Session events as the session reader builds them, reduced to what the git view reads.
#pragma once

#include "agents/live_diff/transcript.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace git_view::testing {

using live_diff::transcript::SessionEvent;
using live_diff::transcript::Stamp;

// The branch is left unset whatever is passed, and a missing time or folder stays missing instead
// of turning into zero or an empty string, so a test can build a stamp without either.
inline Stamp stamp_at(
    std::optional<int64_t> time_ms, std::optional<std::string> cwd = std::nullopt, bool sidechain = false)
{
    return Stamp {
        .time_ms = time_ms, .cwd = std::move(cwd), .git_branch = std::nullopt, .sidechain = sidechain
    };
}

// The tool is "Bash" and the hash is 0 for every command, so two events differ only in their text,
// id and stamp.
inline SessionEvent shell_event(std::string command, std::string id, Stamp stamp)
{
    using namespace live_diff::transcript;
    return SessionEvent::Shell { Shared<ShellCommand>::make(ShellCommand { .stamp = std::move(stamp),
        .id = shared_text(std::move(id)),
        .tool = shared_text("Bash"),
        .command = shared_text(std::move(command)),
        .description = std::nullopt,
        .command_hash = 0,
        .background = false }) };
}

/// An assistant message of the given kind, with an optional thought and tool call.
inline SessionEvent activity_event(live_diff::transcript::ActivityKind kind, Stamp stamp,
    std::optional<std::string> thought, std::optional<std::string> tool_use_id)
{
    using namespace live_diff::transcript;
    // An absent text stays absent, while an empty string becomes a present but empty shared text.
    auto shared = [](std::optional<std::string> text) -> std::optional<SharedText> {
        if (!text)
            return std::nullopt;
        return shared_text(std::move(*text));
    };
    return SessionEvent::Activity { .usage = std::nullopt,
        .stamp = std::move(stamp),
        .tool = std::nullopt,
        .model = std::nullopt,
        .message_id = std::nullopt,
        .detail = ActivityDetail { .thought = shared(std::move(thought)),
            .tool_use_id = shared(std::move(tool_use_id)),
            .stop_reason = std::nullopt },
        .kind = kind };
}

// Carries no tool call id, so it cannot be matched to a shell event.
inline SessionEvent thought_event(std::string thought, Stamp stamp)
{
    return activity_event(
        live_diff::transcript::ActivityKind::Thinking, std::move(stamp), std::move(thought), std::nullopt);
}

/// A tool result with an error.
inline SessionEvent error_event(std::string tool_use_id, Stamp stamp)
{
    // A failed result is an Activity of kind Error, not a Marker; the id should equal the one
    // given to shell_event when the two belong together.
    return activity_event(
        live_diff::transcript::ActivityKind::Error, std::move(stamp), std::nullopt, std::move(tool_use_id));
}

/// A tool result without error.
inline SessionEvent tool_done_event(std::string tool_use_id, Stamp stamp)
{
    using namespace live_diff::transcript;
    // Success travels as another alternative of SessionEvent than failure does, so a reader of
    // results has to handle both Marker and Activity.
    return SessionEvent::Marker { .stamp = std::move(stamp),
        .kind = MarkerKind { MarkerKind::ToolDone { shared_text(std::move(tool_use_id)) } } };
}

// Path and kind are fixed and there are no hunks: only the stamp tells two edits apart.
inline SessionEvent edit_event(Stamp stamp)
{
    using namespace live_diff::transcript;
    return SessionEvent::Edit { Shared<FileEdit>::make(FileEdit { .stamp = std::move(stamp),
        .path = "file.txt",
        .hunks = {},
        .source = std::nullopt,
        .sensitive = false,
        .kind = EditKind::Update }) };
}

inline SessionEvent prompt_event(Stamp stamp)
{
    return SessionEvent::Prompt { .stamp = std::move(stamp), .text = "go on" };
}

// Takes no stamp, unlike the other builders, so the event brings neither a time nor a folder.
inline SessionEvent title_event()
{
    return SessionEvent::Title { .title = "A session" };
}

} // namespace git_view::testing
