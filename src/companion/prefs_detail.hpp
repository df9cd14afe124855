// The file handling both small preference files share: a 4096-byte limit, defaults on any fault, and
// writes that replace the file whole and report nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace companion_prefs::detail {

inline constexpr size_t PREFS_BYTE_LIMIT = 4096;

/// The file's text when it exists, is at most 4096 bytes and is UTF-8; nothing otherwise.
std::optional<std::string> read_small(const std::filesystem::path& path);
/// Creates the folder and replaces the file; every failure is dropped.
void write_quietly(const std::filesystem::path& path, std::string_view text);
/// One pretty-printed line per member, as the files are written.
std::string member(std::string_view key, std::string_view value, bool last);

} // namespace companion_prefs::detail
