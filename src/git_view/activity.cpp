/*
 * Turns a stream of session events into a bounded record of git commands and thoughts, and merges
 * that record with the reflog on request. A shell event is cut into lines and segments, and each
 * git segment is stored without an outcome. Later events carrying the same tool use id settle it,
 * so an outcome counts only if it arrives after its command. Building the timeline reads both
 * queues and changes neither.
 */
#include "git_view/activity.hpp"

#include "agents/live_diff/transcript_text.hpp"

#include <algorithm>
#include <cstdint>

namespace git_view::activity {

namespace {

using live_diff::transcript::SessionEvent;
namespace transcript = live_diff::transcript;

constexpr size_t COMMAND_TEXT_LIMIT = 160;
// Ten minutes, in the same unit as the event times.
constexpr int64_t THOUGHT_REACH_MS = 600'000;

// Splits at "&&", "||", "|" and ";" outside single or double quotes; a lone "&" does not split.
std::vector<std::string_view> segments(std::string_view line)
{
    // The parts are views into the line, which must outlive them. There is at least one part, even
    // for an empty line: "a && b | c" gives "a ", " b " and " c".
    std::vector<std::string_view> parts;
    size_t start = 0;
    char quote = 0;
    size_t index = 0;
    while (index < line.size()) {
        char c = line[index];
        if (quote) {
            // Only the character that opened the quote closes it, so the apostrophe in "it's;
            // done" leaves the semicolon quoted.
            quote = c == quote ? 0 : quote;
            ++index;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            ++index;
            continue;
        }
        size_t width = 0;
        // The doubled form is tested first; otherwise "||" would count as two pipes with an empty
        // part between them.
        if ((c == '&' || c == '|') && index + 1 < line.size() && line[index + 1] == c)
            width = 2;
        else if (c == '|' || c == ';')
            width = 1;
        if (width == 0) {
            ++index;
            continue;
        }
        parts.push_back(line.substr(start, index - start));
        index += width;
        start = index;
    }
    parts.push_back(line.substr(start));
    return parts;
}

std::optional<std::string> git_command(std::string_view segment)
{
    // Opening brackets of a subshell or group go first, so that "(git status)" is still recognised
    // as a git command.
    while (!segment.empty()
        && (segment[0] == ' ' || segment[0] == '\t' || segment[0] == '(' || segment[0] == '{'))
        segment.remove_prefix(1);
    segment = transcript::trim_white_space(segment);
    if (segment.starts_with("& "))
        segment = transcript::trim_start_white_space(segment.substr(2));
    // The space after the name keeps out other programs such as "github" or "git-lfs".
    bool is_git = segment == "git" || segment.starts_with("git ") || segment.starts_with("git.exe ");
    if (!is_git)
        return std::nullopt;
    while (!segment.empty() && (segment.back() == ' ' || segment.back() == ')' || segment.back() == '}'))
        segment.remove_suffix(1);
    return transcript::clip_chars(segment, COMMAND_TEXT_LIMIT);
}

std::string first_two_words(std::string_view command)
{
    std::vector<std::string_view> words = transcript::split_white_space(command);
    std::string label;
    for (size_t index = 0; index < words.size() && index < 2; ++index) {
        if (index > 0)
            label.push_back(' ');
        label.append(words[index]);
    }
    return label;
}

int64_t seconds_to_ms(int64_t seconds)
{
    int64_t ms = 0;
    // Clamps on overflow, so an absurd reflog time still sorts to the correct end of the timeline
    // instead of wrapping round.
    if (__builtin_mul_overflow(seconds, int64_t(1000), &ms))
        return seconds < 0 ? INT64_MIN : INT64_MAX;
    return ms;
}

template <typename T> void push_bounded(std::deque<T>& queue, T item, size_t limit)
{
    // Makes room before adding, so the queue never exceeds the limit: with 80 commands stored, the
    // 81st pushes out the oldest. The limit must be at least 1.
    if (queue.size() >= limit)
        queue.pop_front();
    queue.push_back(std::move(item));
}

} // namespace

bool GitActivity::observe(const SessionEvent& event)
{
    if (const auto* shell = event.get<SessionEvent::Shell>())
        return observe_shell(*shell->command);
    if (const auto* marker = event.get<SessionEvent::Marker>()) {
        if (const auto* done = marker->kind.get<transcript::MarkerKind::ToolDone>())
            settle(done->tool_use_id, true);
        // False means only that no command was added; an outcome may still have changed.
        return false;
    }
    if (const auto* activity = event.get<SessionEvent::Activity>())
        observe_activity(*activity);
    return false;
}

bool GitActivity::observe_shell(const transcript::ShellCommand& shell)
{
    // Subagents work on their own; only the main agent's commands are shown.
    if (shell.stamp.sidechain || !shell.stamp.time_ms)
        return false;
    std::vector<std::string> found = git_commands(*shell.command);
    // All commands of one call share its id and time, so "git add . && git commit" gives two
    // entries that are settled together.
    for (std::string& command : found) {
        push_bounded(m_commands,
            AgentCommand { std::move(command), shell.id, *shell.stamp.time_ms, std::nullopt }, COMMAND_LIMIT);
    }
    // The loop moved the strings out but left the vector's size alone, so this still tells whether
    // anything was found.
    return !found.empty();
}

void GitActivity::observe_activity(const SessionEvent::Activity& activity)
{
    if (activity.stamp.sidechain)
        return;
    if (activity.detail.thought && activity.stamp.time_ms)
        push_bounded(m_thoughts, std::pair(*activity.stamp.time_ms, *activity.detail.thought), THOUGHT_LIMIT);
    if (activity.kind == transcript::ActivityKind::Error && activity.detail.tool_use_id)
        settle(*activity.detail.tool_use_id, false);
}

void GitActivity::reset()
{
    m_commands.clear();
    m_thoughts.clear();
}

size_t GitActivity::pending() const
{
    // Tests whether an outcome is present, not its value: a failed command holds false and is not
    // pending.
    return size_t(
        std::ranges::count_if(m_commands, [](const AgentCommand& command) { return !command.outcome; }));
}

void GitActivity::settle(const SharedText& tool_use_id, bool outcome)
{
    for (AgentCommand& command : m_commands) {
        // The first outcome wins. After an error has stored false, a later done marker for the
        // same id cannot turn it into true. The loop runs on after a match because several
        // commands can share an id.
        if (!command.outcome && command.tool_use_id == tool_use_id)
            command.outcome = outcome;
    }
}

std::optional<SharedText> GitActivity::thought_before(int64_t at_ms) const
{
    // Searches from the latest thought back and takes the first whose window holds the time, both
    // ends included. For a command at 700000, a thought at 800000 is skipped as too late, and one
    // at 500000 is chosen.
    for (auto thought = m_thoughts.rbegin(); thought != m_thoughts.rend(); ++thought) {
        if (thought->first <= at_ms && at_ms <= thought->first + THOUGHT_REACH_MS)
            return thought->second;
    }
    return std::nullopt;
}

std::vector<ActivityEntry> GitActivity::timeline(const std::vector<parse::ReflogEntry>& reflog) const
{
    std::vector<ActivityEntry> entries;
    entries.reserve(reflog.size() + m_commands.size());
    for (const parse::ReflogEntry& entry : reflog) {
        entries.push_back(ActivityEntry { .label = entry.action.empty() ? "update" : entry.action,
            .detail = transcript::task_text(entry.message),
            .at_ms = seconds_to_ms(entry.time),
            .thought = std::nullopt,
            .from_agent = false,
            .outcome = std::nullopt });
    }
    for (const AgentCommand& command : m_commands) {
        entries.push_back(ActivityEntry { .label = first_two_words(command.text),
            .detail = command.text,
            .at_ms = command.at_ms,
            .thought = std::nullopt,
            .from_agent = true,
            .outcome = command.outcome });
    }
    for (ActivityEntry& entry : entries)
        entry.thought = thought_before(entry.at_ms);
    // Entries with equal times keep their insertion order, which puts reflog entries before agent
    // commands.
    std::ranges::stable_sort(entries, std::greater {}, &ActivityEntry::at_ms);
    // Cutting must follow sorting, so that the oldest entries are the ones lost: 50 reflog entries
    // and 10 commands leave the newest 40.
    if (entries.size() > TIMELINE_LIMIT)
        entries.resize(TIMELINE_LIMIT);
    return entries;
}

std::vector<std::string> git_commands(std::string_view command_line)
{
    std::vector<std::string> commands;
    // Each line is split on its own, so a quote left open on one line does not affect the next.
    for (std::string_view line : parse::lines(command_line)) {
        for (std::string_view segment : segments(line)) {
            if (auto command = git_command(segment))
                commands.push_back(std::move(*command));
        }
    }
    return commands;
}

} // namespace git_view::activity
