#include "git_view/activity.hpp"

#include "git_view/text_detail.hpp"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace git_view::activity {

namespace {

constexpr size_t COMMAND_TEXT_LIMIT = 160;
constexpr int64_t THOUGHT_REACH_MS = 600'000;

// Splits at "&&", "||", "|" and ";" outside single or double quotes; a lone "&" does not split.
std::vector<std::string_view> segments(std::string_view line)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    char quote = 0;
    size_t index = 0;
    while (index < line.size()) {
        char c = line[index];
        if (quote) {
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
    while (!segment.empty()
        && (segment[0] == ' ' || segment[0] == '\t' || segment[0] == '(' || segment[0] == '{'))
        segment.remove_prefix(1);
    segment = detail::trim(segment);
    if (segment.starts_with("& "))
        segment = detail::trim_start(segment.substr(2));
    bool is_git = segment == "git" || segment.starts_with("git ") || segment.starts_with("git.exe ");
    if (!is_git)
        return std::nullopt;
    while (!segment.empty() && (segment.back() == ' ' || segment.back() == ')' || segment.back() == '}'))
        segment.remove_suffix(1);
    return detail::clip_characters(segment, COMMAND_TEXT_LIMIT);
}

std::string first_two_words(std::string_view text)
{
    std::vector<std::string_view> words = detail::split_white_space(text);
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
    if (__builtin_mul_overflow(seconds, int64_t(1000), &ms))
        return seconds < 0 ? INT64_MIN : INT64_MAX;
    return ms;
}

template <typename T> void push_bounded(std::deque<T>& queue, T item, size_t limit)
{
    if (queue.size() >= limit)
        queue.pop_front();
    queue.push_back(std::move(item));
}

} // namespace

const Stamp* stamp_of(const SessionEvent& event)
{
    if (const auto* other = std::get_if<OtherEvent>(&event))
        return other->stamp ? &*other->stamp : nullptr;
    return std::visit(
        [](const auto& item) -> const Stamp* {
            if constexpr (std::is_same_v<std::decay_t<decltype(item.stamp)>, Stamp>)
                return &item.stamp;
            else
                return nullptr;
        },
        event);
}

bool GitActivity::observe(const SessionEvent& event)
{
    if (const auto* shell = std::get_if<ShellEvent>(&event)) {
        if (shell->stamp.sidechain || !shell->stamp.time_ms)
            return false;
        std::vector<std::string> found = git_commands(shell->command);
        for (std::string& text : found) {
            push_bounded(m_commands,
                AgentCommand { std::move(text), shell->tool_use_id, *shell->stamp.time_ms, std::nullopt },
                COMMAND_LIMIT);
        }
        return !found.empty();
    }
    if (const auto* done = std::get_if<ToolDoneEvent>(&event)) {
        settle(done->tool_use_id, true);
        return false;
    }
    if (const auto* activity = std::get_if<ActivityEvent>(&event)) {
        if (activity->stamp.sidechain)
            return false;
        if (activity->thought && activity->stamp.time_ms)
            push_bounded(m_thoughts, std::pair(*activity->stamp.time_ms, *activity->thought), THOUGHT_LIMIT);
        if (activity->is_error && activity->tool_use_id)
            settle(*activity->tool_use_id, false);
    }
    return false;
}

void GitActivity::reset()
{
    m_commands.clear();
    m_thoughts.clear();
}

void GitActivity::settle(const gui::SharedString& tool_use_id, bool outcome)
{
    for (AgentCommand& command : m_commands) {
        if (!command.outcome && command.tool_use_id == tool_use_id)
            command.outcome = outcome;
    }
}

std::optional<gui::SharedString> GitActivity::thought_before(int64_t at_ms) const
{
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
            .detail = detail::task_text(entry.message),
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
    std::ranges::stable_sort(entries, std::greater {}, &ActivityEntry::at_ms);
    if (entries.size() > TIMELINE_LIMIT)
        entries.resize(TIMELINE_LIMIT);
    return entries;
}

std::vector<std::string> git_commands(std::string_view command_line)
{
    std::vector<std::string> commands;
    for (std::string_view line : parse::lines(command_line)) {
        for (std::string_view segment : segments(line)) {
            if (auto command = git_command(segment))
                commands.push_back(std::move(*command));
        }
    }
    return commands;
}

} // namespace git_view::activity
