/*
 * Reads files within size limits, tells their times and kinds, unpacks zstd streams and compares
 * paths by their text. The functions keep no state between calls. The readers of plain files open
 * them through open_regular and take the size found at that moment as the limit, while decode_zstd
 * works on a descriptor that the caller has opened and hands out its output piece by piece.
 */
#include "agents/plan_view/disk.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "platform/system_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

namespace plan_view::disk {

namespace fs = std::filesystem;

namespace {

constexpr size_t ZSTD_INPUT_BYTES = 128 * 1024;

WallTime wall_time(const struct timespec& time)
{
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

// With an offset the descriptor's position stays where it was; without one each call moves it on,
// which read_head and decode_zstd rely on. A call interrupted by a signal is repeated, and after
// any other failure errno is still set for the caller.
ssize_t read_some(int fd, char* buffer, size_t size, std::optional<uint64_t> offset)
{
    while (true) {
        const ssize_t got = offset ? ::pread(fd, buffer, size, off_t(*offset)) : ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Frees the decoder on each way out of decode_zstd, including the early returns.
struct DecoderDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

Error zstd_error(size_t code)
{
    return Error(std::string("not valid zstd data: ") + ZSTD_getErrorName(code));
}

} // namespace

// Returns up to max bytes from the start of the file. It reports no errors: a file that cannot be
// opened gives an empty string, and a read that fails midway gives what came before.
std::string read_head(const fs::path& path, size_t max)
{
    Result<OpenFile> file = open_regular(path);
    if (!file)
        return {};
    std::string bytes(std::min<uint64_t>(max, file->size), '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got
            = read_some(file->fd.get(), bytes.data() + filled, bytes.size() - filled, std::nullopt);
        if (got <= 0)
            break;
        filled += size_t(got);
    }
    // Drops the zero bytes that were never filled, for instance when the file shrank after it was
    // opened.
    bytes.resize(filled);
    return bytes;
}

Result<std::string> read_whole(const fs::path& path, size_t max)
{
    OpenFile file = ORVILAN_TRY(open_regular(path));
    // Refused before anything is read; a file of exactly max bytes is still accepted.
    if (file.size > max)
        return Error("file is larger than " + std::to_string(max) + " bytes");
    return read_at(file.fd.get(), 0, size_t(file.size));
}

// Gives the time of a symbolic link itself, while modified follows the link. For a link whose
// target is gone, this one has a value and modified has none.
std::optional<WallTime> own_modified(const fs::path& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return wall_time(status.st_mtim);
}

std::optional<WallTime> modified(const fs::path& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return wall_time(status.st_mtim);
}

int64_t unix_ms(WallTime time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// symlink_status does not follow links, so a link to a directory is not an own directory. An error
// also reads as false.
bool is_own_directory(const fs::directory_entry& entry)
{
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::directory && !error;
}

bool is_own_regular_file(const fs::directory_entry& entry)
{
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::regular && !error;
}

std::string name_text(const fs::path& path)
{
    return live_diff::transcript::lossy_utf8(path.filename().native());
}

// The extension must be given in lower case and without its dot, since only the letters of the
// file name are folded. "A.JSONL" matches "jsonl", and "a.jsonl.zst" matches only "zst".
bool has_extension(const fs::path& path, std::string_view extension)
{
    const std::string name = path.filename().native();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot - 1 != extension.size())
        return false;
    return std::equal(extension.begin(), extension.end(), name.begin() + ptrdiff_t(dot) + 1,
        [](char wanted, char got) { return wanted == char(got >= 'A' && got <= 'Z' ? got + 32 : got); });
}

// Decodes from the descriptor's current position, over several frames if there are any. Each view
// given to take is valid only during that call, and its ends fall anywhere, even inside a line.
// When take returns false, decoding stops and still counts as success.
Result<void> decode_zstd(int fd, const std::function<bool(std::string_view)>& take)
{
    const std::unique_ptr<ZSTD_DCtx, DecoderDeleter> decoder(ZSTD_createDCtx());
    if (!decoder)
        return Error("no memory for a zstd decoder");
    const auto input = std::make_unique_for_overwrite<char[]>(ZSTD_INPUT_BYTES);
    const size_t output_size = ZSTD_DStreamOutSize();
    const auto output = std::make_unique_for_overwrite<char[]>(output_size);
    // Zero once the last frame is complete; a frame cut short by the end of the file leaves it above.
    size_t frame_left = 0;
    while (true) {
        const ssize_t got = read_some(fd, input.get(), ZSTD_INPUT_BYTES, std::nullopt);
        if (got < 0)
            return Error(platform::system_error_text(errno));
        if (got == 0)
            break;
        ZSTD_inBuffer in { input.get(), size_t(got), 0 };
        while (in.pos < in.size) {
            ZSTD_outBuffer out { output.get(), output_size, 0 };
            frame_left = ZSTD_decompressStream(decoder.get(), &out, &in);
            if (ZSTD_isError(frame_left))
                return zstd_error(frame_left);
            if (out.pos > 0 && !take(std::string_view(output.get(), out.pos)))
                return {};
        }
        // The decoder may still hold decoded bytes that did not fit the last output buffer.
        while (frame_left > 0) {
            ZSTD_inBuffer none { nullptr, 0, 0 };
            ZSTD_outBuffer out { output.get(), output_size, 0 };
            frame_left = ZSTD_decompressStream(decoder.get(), &out, &none);
            if (ZSTD_isError(frame_left))
                return zstd_error(frame_left);
            // No output without new input means that the decoder needs the next block, so the
            // outer loop reads on.
            if (out.pos == 0)
                break;
            if (!take(std::string_view(output.get(), out.pos)))
                return {};
        }
    }
    if (frame_left != 0)
        return Error("not valid zstd data: the data ends inside a frame");
    return {};
}

// "/home/a/./" gives "a", because empty parts and "." are passed over. "a/.." gives nothing: ".."
// names no folder, and it is not resolved.
std::optional<std::string> last_component(std::string_view folder)
{
    std::optional<std::string_view> last;
    size_t start = 0;
    while (start <= folder.size()) {
        const size_t end = std::min(folder.find('/', start), folder.size());
        const std::string_view part = folder.substr(start, end - start);
        if (!part.empty() && part != ".")
            last = part;
        start = end + 1;
    }
    if (!last || *last == "..")
        return std::nullopt;
    return live_diff::transcript::lossy_utf8(*last);
}

namespace {

/// The parts of a path one at a time, as `path` iterates them, without the empty ones and the "." after
/// the first: the root's "/" first, then each name between slashes.
class Parts {
public:
    explicit Parts(std::string_view text)
        : m_text(text)
    {
    }
    std::optional<std::string_view> next()
    {
        if (m_at == 0 && !m_text.empty() && m_text.front() == '/') {
            m_at = m_text.find_first_not_of('/');
            if (m_at == std::string_view::npos)
                m_at = m_text.size();
            m_first = false;
            return m_text.substr(0, 1);
        }
        while (m_at < m_text.size()) {
            const size_t end = std::min(m_text.find('/', m_at), m_text.size());
            const std::string_view part = m_text.substr(m_at, end - m_at);
            m_at = end + 1;
            // Only a leading "." is kept, so "./a" differs from "a" while "a/./b" equals "a/b".
            const bool first = std::exchange(m_first, false);
            if (!part.empty() && (part != "." || first))
                return part;
        }
        return std::nullopt;
    }

private:
    std::string_view m_text;
    size_t m_at = 0;
    bool m_first = true;
};

} // namespace

// Compares text only and never asks the file system. "a//b/" equals "a/b", but links and ".." are
// not resolved, so "a/../b" differs from "b".
bool same_path(const fs::path& left, const fs::path& right)
{
    // Asked for every session of an index on each tick of the windows that follow lanes: no allocation.
    if (left.native() == right.native())
        return true;
    Parts a(left.native()), b(right.native());
    while (true) {
        const std::optional<std::string_view> x = a.next(), y = b.next();
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

} // namespace plan_view::disk
