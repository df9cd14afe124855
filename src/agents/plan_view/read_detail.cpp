/*
 * Splits text into lines, lowers ASCII letters and finds an agent's home folder, working from its
 * arguments and, for the folder, the process environment.
 */
#include "agents/plan_view/read_detail.hpp"

#include <cstdlib>

namespace plan_view::read_detail {

// The views point into the caller's buffer, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        // Only a line closed by a line feed loses its carriage return, so a final "a\r" keeps it.
        if (end < text.size() && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        // Without a line feed `end` is the text's size, so this steps past it and ends the loop.
        start = end + 1;
    }
    return lines;
}

std::string ascii_lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c + ('a' - 'A'));
    }
    return text;
}

std::optional<std::filesystem::path> agent_home(const char* override_variable, std::string_view folder)
{
    if (const char* home = std::getenv(override_variable); home && *home)
        return std::filesystem::path(home);
    const char* user = std::getenv("USERPROFILE");
    if (!user)
        user = std::getenv("HOME");
    if (!user)
        return std::nullopt;
    return std::filesystem::path(user) / folder;
}

} // namespace plan_view::read_detail
