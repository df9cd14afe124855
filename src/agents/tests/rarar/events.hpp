// Session events built by hand for the agent model tests: only what a test sets differs from the defaults.
#pragma once

#include "agents/live_diff/transcript.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rarar::test {

namespace transcript = live_diff::transcript;

using transcript::ActivityKind;
using transcript::SessionEvent;
using transcript::shared_text;

/// What an activity carries besides its kind and time.
struct Activity {
    // Responding is the default, so `activity({ .at = 9 })` is a responding event at 9. Designated
    // initializers must follow the order of declaration here, so moving a field breaks tests that
    // name it beside others.
    ActivityKind kind = ActivityKind::Responding;
    std::optional<int64_t> at;
    std::optional<std::string> tool;
    std::optional<std::string> id;
    // This decides whether the event has any usage. While it is empty, `activity` drops thinking,
    // context, input and both cache counts without a word, so a test that sets one of those must
    // set this too, if only to 0.
    std::optional<uint64_t> output;
    uint64_t thinking = 0;
    uint64_t context = 0;
    std::optional<std::string> message;
    std::optional<std::string> model;
    std::optional<std::string> thought;
    std::optional<transcript::StopReason> stop;
    bool subagent = false;
    uint64_t cache_read = 0;
    uint64_t cache_written = 0;
    uint64_t input = 0;
};

// The two fields between the time and the subagent flag stay empty, so no event built here carries
// them. An empty time is passed on as empty, not as zero.
inline transcript::Stamp stamp(std::optional<int64_t> at, bool subagent = false)
{
    return transcript::Stamp { at, std::nullopt, std::nullopt, subagent };
}

inline SessionEvent activity(const Activity& a)
{
    SessionEvent::Activity event;
    event.kind = a.kind;
    event.stamp = stamp(a.at, a.subagent);
    event.tool = a.tool;
    event.model = a.model;
    event.message_id = a.message;
    // The aggregate is filled by position: context, output, thinking, input, cache written, cache
    // read. The written count comes before the read one, the reverse of their order in `Activity`.
    if (a.output)
        event.usage = transcript::TokenUsage { a.context, *a.output, a.thinking, a.input, a.cache_written,
            a.cache_read };
    // Only a set id is turned into shared text, so an absent id stays absent instead of becoming
    // an empty one.
    if (a.id)
        event.detail.tool_use_id = shared_text(*a.id);
    if (a.thought)
        event.detail.thought = shared_text(*a.thought);
    event.detail.stop_reason = a.stop;
    return event;
}

inline SessionEvent prompt(std::optional<int64_t> at, bool subagent = false)
{
    return SessionEvent::Prompt { stamp(at, subagent), "do it" };
}

// The other marker builders go through here, so a change to how markers are stamped reaches them
// all.
inline SessionEvent marker(transcript::MarkerKind kind, std::optional<int64_t> at, bool subagent = false)
{
    return SessionEvent::Marker { stamp(at, subagent), std::move(kind) };
}

// The id is wrapped just as `activity` wraps `id`, so giving both the same string makes a tool
// call and its end match.
inline SessionEvent tool_done(const std::string& id, std::optional<int64_t> at)
{
    return marker({ transcript::MarkerKind::ToolDone { shared_text(id) } }, at);
}

inline SessionEvent interrupted(std::optional<int64_t> at, bool subagent = false)
{
    return marker({ transcript::MarkerKind::Interrupted {} }, at, subagent);
}

inline SessionEvent api_error(
    transcript::ApiErrorClass error_class, uint32_t attempt, uint32_t limit, std::optional<int64_t> at)
{
    return marker({ transcript::MarkerKind::ApiError { error_class, attempt, limit } }, at);
}

inline SessionEvent compacted(bool automatic, uint64_t before, std::optional<int64_t> at)
{
    return marker({ transcript::MarkerKind::Compacted { automatic, before } }, at);
}

/// An edit of `path` adding and removing that many lines, with one context line.
inline SessionEvent edit(const std::string& path, size_t added, size_t removed, std::optional<int64_t> at)
{
    // The lines stand in one hunk as context, removed, added: 2 added and 1 removed give "same",
    // "old", "new", "new". With both counts zero the hunk still holds its context line.
    transcript::FileEdit file;
    file.stamp = stamp(at);
    file.path = path;
    transcript::Hunk hunk;
    hunk.lines.push_back({ transcript::LineKind::Context, "same" });
    for (size_t line = 0; line < removed; ++line)
        hunk.lines.push_back({ transcript::LineKind::Removed, "old" });
    for (size_t line = 0; line < added; ++line)
        hunk.lines.push_back({ transcript::LineKind::Added, "new" });
    // The hunk is moved, so it has to be complete by now.
    file.hunks.push_back(std::move(hunk));
    return SessionEvent::Edit { transcript::Shared<transcript::FileEdit>::make(std::move(file)) };
}

inline SessionEvent shell(const std::string& id, const std::string& command,
    std::optional<std::string> description, std::optional<int64_t> at)
{
    // The tool name is fixed to "Bash", and the description starts empty and is filled below only
    // when one is given.
    transcript::ShellCommand shell { stamp(at), shared_text(id), shared_text("Bash"), shared_text(command),
        std::nullopt };
    if (description)
        shell.description = shared_text(*description);
    return SessionEvent::Shell { transcript::Shared<transcript::ShellCommand>::make(std::move(shell)) };
}

// A title has no stamp, so it takes no time.
inline SessionEvent title(const std::string& text)
{
    return SessionEvent::Title { text };
}

inline SessionEvent plan(live_diff::plan_records::PlanRecordKind::Variant kind, std::optional<int64_t> at)
{
    return SessionEvent::Plan { transcript::Shared<live_diff::plan_records::PlanRecord>::make(
        { stamp(at), live_diff::plan_records::PlanRecordKind { std::move(kind) } }) };
}

inline SessionEvent chapter(const std::string& text, std::optional<int64_t> at)
{
    return plan(live_diff::plan_records::PlanRecordKind::Chapter { shared_text(text) }, at);
}

} // namespace rarar::test
