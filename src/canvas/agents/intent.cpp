/*
 * Turns one session event into the label, shape and panel that the canvas shows for it. `intent`
 * asks `of_event`, which tests the event's alternatives in turn and hands activities to
 * `of_activity`, then copies the sidechain flag from the stamp. `detail_intent` is the second step
 * for a read, a search or delegated work: once the detail of the call is known, it builds the
 * specific label and key that the activity alone could not give. Nothing is remembered between
 * calls, so pairing a call with its later detail is left to the caller.
 */
#include "canvas/agents/intent.hpp"

#include "orvilan_canvas_core/text.hpp"

#include <array>

namespace canvas::agents {

namespace text = orvilan_canvas_core::text;
using live_diff::transcript::ActivityKind;
using live_diff::transcript::SessionEvent;

namespace {

enum Panel : uint8_t { AGENT = 0, PLAN = 1, IDE = 3, TASKS = 6 };

Intent made(std::string label, uint8_t shape, uint8_t panel, bool press = false, bool tentative = false)
{
    Intent intent;
    intent.label = std::move(label);
    intent.shape = shape;
    intent.panel = panel;
    intent.press = press;
    intent.tentative = tentative;
    return intent;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The size test has to come first: with a shorter text the subtraction would wrap round and
// `substr` would throw.
bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Without a line break `find` gives `npos` and the whole text is kept. The carriage return of a
// CRLF ending is dropped too, so it never reaches a label.
std::string first_line(std::string_view text)
{
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return std::string(line);
}

// The browser test runs before the canvas one, so a name that holds both marks reads as a browser
// card.
Intent using_tool(const std::optional<std::string>& tool)
{
    if (!tool)
        return made("using a tool", 0, AGENT);
    std::string_view name = *tool;
    if (name.size() >= 5 && starts_with(name, "mcp__") && name.find("__browser_") != std::string_view::npos)
        return made("using a browser card", 6, NO_PANEL);
    if (starts_with(name, "mcp__") && name.find("__canvas_") != std::string_view::npos) {
        if (ends_with(name, "canvas_describe") || ends_with(name, "canvas_capture"))
            return made("looking at the canvas", 6, NO_PANEL);
        return made("drawing on the canvas", 3, NO_PANEL);
    }
    // What follows the last double underscore is shown: `mcp__files__read_text` gives `read_text`,
    // and a name without one is kept whole.
    size_t last = name.rfind("__");
    std::string_view own = last == std::string_view::npos ? name : name.substr(last + 2);
    return made("using " + clip(own, 38), 0, AGENT);
}

Intent of_activity(const SessionEvent::Activity& activity)
{
    switch (activity.kind) {
    case ActivityKind::Thinking:
        return made("thinking", 0, AGENT);
    case ActivityKind::Responding:
        return made("writing a reply", 1, AGENT);
    case ActivityKind::Planning:
        return made("planning", 3, PLAN);
    case ActivityKind::Reading: {
        bool search = activity.tool && (*activity.tool == "Grep" || *activity.tool == "Glob");
        // Tentative, with the same shape 6 that `detail_intent` uses: `Roster::trail_row` replaces
        // a label in place only when the shapes match.
        return made(search ? "searching the code" : "reading", 6, IDE, false, true);
    }
    case ActivityKind::Researching:
        return made("searching the web", 6, AGENT, false, true);
    case ActivityKind::Editing:
        return made("editing", 1, IDE, false, true);
    case ActivityKind::Running:
        return made("running a command", 2, TASKS, false, true);
    case ActivityKind::Delegating:
        return made("handing work on", 4, AGENT, false, true);
    case ActivityKind::UsingTools:
        return using_tool(activity.tool);
    case ActivityKind::Error:
        return made("hit an error", 0, NO_PANEL, true);
    case ActivityKind::Compacting:
        return made("summing up the session", 0, AGENT);
    }
    return made("using a tool", 0, AGENT);
}

std::optional<Intent> of_event(const SessionEvent& event)
{
    using live_diff::transcript::MarkerKind;
    using live_diff::transcript::TaskKind;
    if (event.is<SessionEvent::Prompt>())
        return made("reading your message", 0, AGENT);
    if (const auto* edit = event.get<SessionEvent::Edit>()) {
        const auto& file = *edit->edit;
        std::string label = file_name(file.path);
        // A first hunk that starts at 0 adds no line number. For `src/a.cpp` with a first hunk at
        // 12 the label is `editing a.cpp:12`.
        if (!file.hunks.empty() && file.hunks.front().new_start != 0)
            label += ":" + std::to_string(file.hunks.front().new_start);
        Intent intent = made("editing " + label, 1, IDE, true);
        // Hashes the path and not the label, so edits at different lines of one file share a key.
        intent.key = hash(file.path);
        return on_file(std::move(intent), file.path);
    }
    if (const auto* marker = event.get<SessionEvent::Marker>()) {
        if (marker->kind.get<MarkerKind::Interrupted>())
            return made("stopped", 0, NO_PANEL);
        if (marker->kind.get<MarkerKind::ApiError>())
            return made("retrying", 0, NO_PANEL);
        return std::nullopt;
    }
    if (const auto* shell = event.get<SessionEvent::Shell>()) {
        const auto& command = *shell->command;
        // The description wins over the command unless it is absent or blank. Either is reduced to
        // its first line and 44 characters, while the key below covers the full command.
        std::string_view said = command.description && !text::is_blank(**command.description)
            ? std::string_view(**command.description)
            : std::string_view(*command.command);
        Intent intent = made("running " + clip(first_line(said), 44), 2, TASKS, true);
        intent.key = hash(*command.command);
        return intent;
    }
    if (const auto* task = event.get<SessionEvent::Task>()) {
        const auto* started = task->change.get<live_diff::transcript::TaskChange::Started>();
        if (started && started->start->kind == TaskKind::Agent)
            return made("starting a helper", 4, AGENT);
        return std::nullopt;
    }
    if (const auto* plan = event.get<SessionEvent::Plan>()) {
        using live_diff::plan_records::PlanRecordKind;
        // A tool detail means nothing without the call it belongs to, so it gives no intent here;
        // `Roster::live` matches it to the open call and uses `detail_intent`.
        if (plan->record->kind.is<PlanRecordKind::ToolDetail>()
            || plan->record->kind.is<PlanRecordKind::PullRequest>())
            return std::nullopt;
        return made("updating the plan", 3, PLAN, true);
    }
    if (const auto* activity = event.get<SessionEvent::Activity>())
        return of_activity(*activity);
    return std::nullopt;
}

} // namespace

uint64_t hash(std::string_view bytes)
{
    uint64_t value = 0xcbf29ce484222325ull;
    // The bytes are read as unsigned because a negative `char` would be sign-extended and disturb
    // the high bits of the XOR. The product wraps modulo 2^64, as unsigned arithmetic does.
    for (unsigned char b : bytes) {
        value ^= b;
        value *= 0x100000001b3ull;
    }
    return value;
}

std::string clip(std::string_view raw, size_t max)
{
    // Counts and cuts decoded characters rather than bytes, so a multi-byte character is never
    // split.
    std::u32string all = text::decode(raw);
    std::u32string_view trimmed = text::trimmed(std::u32string_view(all));
    if (trimmed.size() <= max)
        return text::encode(trimmed);
    // One place is kept for the ellipsis: `abcdef` with a `max` of 4 becomes `abc…`. Testing for 0
    // keeps `max - 1` from wrapping round and keeping the whole text.
    std::u32string_view kept = text::trimmed(trimmed.substr(0, max == 0 ? 0 : max - 1));
    // Only the end is trimmed: the start already was.
    std::string out = text::encode(kept);
    out += "\u2026";
    return out;
}

std::string file_name(std::string_view path)
{
    size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

Intent on_file(Intent intent, std::string_view path)
{
    intent.file = std::string(path);
    std::string name = file_name(path);
    static constexpr std::array<std::string_view, 4> KNOWN { "MEMORY.md", "CLAUDE.md", "AGENTS.md",
        "GEMINI.md" };
    bool memory = false;
    for (std::string_view known : KNOWN)
        memory = memory || name == known;
    // The length comparison ensures that a separator precedes the name, so the subtraction below
    // cannot wrap. Only the direct parent folder counts, in any ASCII case: `/p/Memory/notes.md`
    // is marked, `/p/memory/old/notes.md` is not.
    if (!memory && ends_with(name, ".md") && path.size() > name.size()) {
        std::string_view folder = path.substr(0, path.size() - name.size() - 1);
        size_t cut = folder.find_last_of("/\\");
        std::string_view segment = cut == std::string_view::npos ? folder : folder.substr(cut + 1);
        memory = lower(segment) == "memory";
    }
    intent.memory = memory;
    return intent;
}

std::optional<Intent> intent(const SessionEvent& event)
{
    std::optional<Intent> found = of_event(event);
    if (found)
        if (const auto* stamp = event.stamp())
            found->helper = stamp->sidechain;
    return found;
}

// Gives none for a blank detail and for kinds other than the three handled here. The detail is
// trimmed first, so surrounding spaces change neither the label nor the key.
std::optional<Intent> detail_intent(const Call& call, std::string_view raw)
{
    std::string detail = text::trimmed(raw);
    if (detail.empty())
        return std::nullopt;
    std::optional<Intent> found;
    switch (call.kind) {
    case ActivityKind::Reading:
        // Only these two tools have a detail that is taken as a path, which fills `file` and the
        // memory mark. For others the text goes into the label alone.
        if (call.tool && (*call.tool == "Read" || *call.tool == "NotebookRead"))
            found = on_file(made("reading " + clip(file_name(detail), 36), 6, IDE), detail);
        else if (call.tool && (*call.tool == "Grep" || *call.tool == "Glob"))
            found = made("searching for " + clip(detail, 30), 6, IDE);
        else
            found = made("reading " + clip(detail, 36), 6, IDE);
        break;
    case ActivityKind::Researching:
        found = made("looking up " + clip(detail, 33), 6, AGENT);
        break;
    case ActivityKind::Delegating:
        found = made("handing on: " + clip(detail, 32), 4, AGENT);
        break;
    default:
        return std::nullopt;
    }
    found->key = hash(detail);
    return found;
}

} // namespace canvas::agents
