#include "companion/prefs_detail.hpp"

#include "platform/files.hpp"

#include <system_error>

namespace companion_prefs::detail {

std::optional<std::string> read_small(const std::filesystem::path& path)
{
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error || size > PREFS_BYTE_LIMIT)
        return std::nullopt;
    auto text = platform::files::read_text(path, PREFS_BYTE_LIMIT);
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

void write_quietly(const std::filesystem::path& path, std::string_view text)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    (void)platform::files::write_atomic(path, text);
}

std::string member(std::string_view key, std::string_view value, bool last)
{
    std::string line = "  \"";
    line += key;
    line += "\": ";
    line += value;
    line += last ? "\n" : ",\n";
    return line;
}

} // namespace companion_prefs::detail
