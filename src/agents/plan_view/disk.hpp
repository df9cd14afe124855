// Reading other programs' files: opened read-only and without waiting, regular files only, so that a named
// pipe or device under an agent's file name can never hold a reader thread. Any thread; no state.
#pragma once

#include "platform/files.hpp"
#include "platform/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plan_view::disk {

using WallTime = std::chrono::system_clock::time_point;

using platform::files::Identity;
using platform::files::open_regular;
using platform::files::OpenFile;
using platform::files::read_at;

/// The first `max` bytes of a regular file; what was read before a failure is kept.
std::string read_head(const std::filesystem::path& path, size_t max);
/// The whole regular file when it holds at most `max` bytes.
Result<std::string> read_whole(const std::filesystem::path& path, size_t max);

/// The modification time by the entry's own metadata: a symbolic link is not followed.
std::optional<WallTime> own_modified(const std::filesystem::path& path);
/// The modification time of what the path leads to.
std::optional<WallTime> modified(const std::filesystem::path& path);
/// Milliseconds since the Unix epoch; saturates far outside it.
int64_t unix_ms(WallTime time);

/// The entry's own type, without following a symbolic link.
bool is_own_directory(const std::filesystem::directory_entry& entry);
bool is_own_regular_file(const std::filesystem::directory_entry& entry);
/// The file name as text, invalid bytes replaced by U+FFFD.
std::string name_text(const std::filesystem::path& path);
/// Whether the text after the name's last dot is `extension` in any ASCII letter case.
bool has_extension(const std::filesystem::path& path, std::string_view extension);

/// Decompresses the zstd frames of an open file one after the other, handing the decoded bytes to
/// `take` in order; `take` returns false to stop early. Fails on data that is not zstd, on a frame cut
/// short and on read errors, after handing on what decoded before the fault.
Result<void> decode_zstd(int fd, const std::function<bool(std::string_view)>& take);

/// The last component of a folder written as text: "app" for "/src/app/"; none for "/" and for a
/// folder that ends in "..".
std::optional<std::string> last_component(std::string_view folder);

/// Compares paths by their components: doubled and trailing separators make no difference.
bool same_path(const std::filesystem::path& left, const std::filesystem::path& right);

} // namespace plan_view::disk
