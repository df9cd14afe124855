/*
 * Reads and writes small preference files under one shared byte limit, turning a failed read into
 * an empty result and dropping a failed write.
 */
#include "companion/prefs_detail.hpp"

#include "platform/files.hpp"
#include "platform/json/writer.hpp"
#include "platform/settings_file.hpp"
#include "shell/app_paths.hpp"

namespace companion_prefs::detail {

namespace {

platform::settings_file::FileRules prefs_rules(const std::filesystem::path& path)
{
    return { .path = path, .byte_limit = PREFS_BYTE_LIMIT };
}

} // namespace

std::optional<std::string> read_small(const std::filesystem::path& path)
{
    auto text = platform::settings_file::read(prefs_rules(path));
    // The result is nested: the outer value is missing when the read gave no result, the inner one
    // when it gave no text. Both must be there before the bytes are checked.
    if (!text || !*text || !platform::files::is_valid_utf8(**text))
        return std::nullopt;
    return std::move(**text);
}

void write_quietly(const std::filesystem::path& path, std::string_view text)
{
    (void)platform::settings_file::write(prefs_rules(path), text);
}

std::string file_text(const platform::json::Object& record)
{
    // Keys and booleans only: writing cannot fail.
    return platform::json::write(platform::json::Value(record), platform::json::Layout::Pretty)
        .value_or("{}");
}

std::optional<std::filesystem::path> data_file(std::string_view name)
{
    auto root = app_paths::data_root();
    if (!root)
        return std::nullopt;
    return *root / name;
}

} // namespace companion_prefs::detail
