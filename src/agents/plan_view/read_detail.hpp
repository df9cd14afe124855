// Small pieces the readers of this library share; not included from outside it.
#pragma once

#include "platform/json/reader.hpp"
#include "platform/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace plan_view::read_detail {

/// Lines split at "\n" with a "\r" before it removed; a final line without "\n" counts when not empty.
std::vector<std::string_view> split_lines(std::string_view text);
/// ASCII letters in lower case, every other byte kept.
std::string ascii_lower(std::string text);
/// `override_variable` when set and not empty, else `folder` in USERPROFILE (set at all) or HOME; none
/// without them.
std::optional<std::filesystem::path> agent_home(const char* override_variable, std::string_view folder);

/// Reads an object whose null reads as absent: `read(Reader, T&)` fills a new T.
template <typename T, typename Read>
Result<void> object_or_null(platform::json::Reader reader, std::optional<T>& out, Read read)
{
    out.reset();
    if (ORVILAN_TRY(reader.take_null()))
        return {};
    T value;
    ORVILAN_TRY(read(reader, value));
    out = std::move(value);
    return {};
}

/// Calls `visit(const directory_entry&)` for each entry of a folder; an unreadable folder or entry ends
/// the listing quietly.
template <typename Visit> void for_each_entry(const std::filesystem::path& folder, Visit visit)
{
    std::error_code error;
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error))
        visit(*entries);
}

} // namespace plan_view::read_detail
