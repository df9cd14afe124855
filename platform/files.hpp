// Whole-file reads with a size limit, and writes that replace a file in one step.
#pragma once

#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::files {

/// The whole file when it holds at most `max_bytes`; otherwise "file is larger than {max} bytes".
/// Regular files only: a named pipe or device fails at once with "not a regular file". Other failures
/// give the system's description ("No such file or directory"); callers add what they were reading as
/// context.
Result<std::string> read_bytes(const std::filesystem::path& path, size_t max_bytes);
/// `read_bytes` for a file that must be UTF-8 text: "file is not valid UTF-8 text" otherwise.
Result<std::string> read_text(const std::filesystem::path& path, size_t max_bytes);

/// Replaces the file so that readers and crashes see either the old or the new content: writes a
/// temporary file beside it (`temporary_name`), flushes it to disk, renames it over the file and
/// flushes the folder. The folder must exist. On failure the old file is untouched and the
/// temporary file removed. Errors: "could not write a temporary file: …" or "could not replace
/// the file: …" with the system's description.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);
/// Creates or truncates the file and writes it, for the few files that are meant to be written so;
/// a failure half way leaves a partial file. Error: "could not write the file: …".
Result<void> write_in_place(const std::filesystem::path& path, std::string_view bytes);

/// "." + file name + "." + pid + "." + a counter + "." + random hex + ".tmp": unique for every
/// call of every process, so concurrent writers of one file never share a temporary file.
std::string temporary_name(const std::filesystem::path& path);

/// Which step of a write failed, for stores that word each step themselves.
enum class WriteStep : uint8_t {
    Temporary, ///< creating, writing or flushing the temporary file
    Finalize, ///< renaming it over the file
    InPlace, ///< writing the file in place
};

struct WriteFailure {
    WriteStep step;
    int error; ///< the errno value
};

/// `write_atomic` and `write_in_place` with the failing step and errno instead of a sentence.
std::optional<WriteFailure> try_write_atomic(const std::filesystem::path& path, std::string_view bytes);
std::optional<WriteFailure> try_write_in_place(const std::filesystem::path& path, std::string_view bytes);

/// `read_bytes` with errno instead of a sentence: `error` is 0 on success; `too_large` is set
/// when the file holds more than the limit, `not_regular` when it is no regular file (`bytes` is
/// then empty).
struct RawRead {
    std::string bytes;
    int error { 0 };
    bool too_large { false };
    bool not_regular { false };
};
RawRead try_read_bytes(const std::filesystem::path& path, size_t max_bytes);

/// Device and inode: tells a file replaced under the same name from the one read before.
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};

struct OpenFile {
    UniqueFd fd;
    uint64_t size = 0;
    Identity identity;
    std::chrono::system_clock::time_point modified;
};

/// Opens a regular file of another program for reading (symbolic links followed), without waiting: a named
/// pipe or device under its name can never hold the thread. Fails with the system's description, or "not a
/// regular file".
Result<OpenFile> open_regular(const std::filesystem::path& path);
/// Up to `max` bytes from `offset`; fewer at the end of the file.
Result<std::string> read_at(int fd, uint64_t offset, size_t max);

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

} // namespace platform::files
