#include "platform/files.hpp"

#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {

constexpr size_t READ_CHUNK = 64 * 1024;
constexpr std::string_view NOT_REGULAR = "not a regular file";
constexpr int NEW_FILE_MODE = 0666; // before the umask, as for any file the user's programs make

std::string too_large_text(size_t max_bytes)
{
    return "file is larger than " + std::to_string(max_bytes) + " bytes";
}

UniqueFd open_file(const std::filesystem::path& path, int flags)
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, NEW_FILE_MODE);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

// Opened for reading without waiting and examined: a named pipe under a file's name would otherwise hold
// the thread in `open` until a writer appears. Closed on failure, with `error` set.
UniqueFd open_examined(const std::filesystem::path& path, struct stat& status, int& error)
{
    // A terminal under the name must not become this process's controlling terminal.
    UniqueFd fd = open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd || ::fstat(fd.get(), &status) != 0) {
        error = errno;
        return UniqueFd();
    }
    return fd;
}

// Opened without waiting, then switched back to waiting writes: a named pipe under a file's name would
// otherwise hold the thread in `open` until a reader appears (one with no reader fails to open).
UniqueFd open_without_waiting(const std::filesystem::path& path, int flags)
{
    UniqueFd fd = open_file(path, flags | O_NONBLOCK);
    if (fd) {
        int status = ::fcntl(fd.get(), F_GETFL);
        if (status != -1)
            ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

// 0 or the errno of the first failed write.
int write_everything(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        bytes.remove_prefix(size_t(written));
    }
    return 0;
}

int close_checked(UniqueFd& fd)
{
    return ::close(fd.release()) == 0 ? 0 : errno;
}

uint32_t random_word()
{
    uint32_t word = 0;
    if (::getrandom(&word, sizeof word, GRND_NONBLOCK) != ssize_t(sizeof word))
        word = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
    return word;
}

std::string hex(uint32_t value)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text(8, '0');
    for (int index = 7; index >= 0; --index, value >>= 4)
        text[size_t(index)] = DIGITS[value & 0xf];
    return text;
}

// Writes and flushes a fresh temporary file; 0 or errno. Removes it again on failure.
int write_temporary(const std::filesystem::path& temporary, std::string_view bytes)
{
    UniqueFd fd = open_file(temporary, O_WRONLY | O_CREAT | O_EXCL);
    if (!fd)
        return errno;
    int error = write_everything(fd.get(), bytes);
    if (error == 0 && ::fsync(fd.get()) != 0)
        error = errno;
    int closed = close_checked(fd);
    if (error == 0)
        error = closed;
    if (error != 0)
        ::unlink(temporary.c_str());
    return error;
}

// The rename is only durable once the folder's entry is on disk; a failure here changes nothing
// the caller could act on, so it is not reported.
void flush_folder(const std::filesystem::path& folder)
{
    UniqueFd fd = open_file(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
    if (fd)
        ::fsync(fd.get());
}

size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

// The second byte's range depends on the lead: it rules out overlong forms, surrogates and
// values past U+10FFFF.
bool second_byte_fits(unsigned char lead, unsigned char second)
{
    switch (lead) {
    case 0xe0:
        return second >= 0xa0 && second <= 0xbf;
    case 0xed:
        return second >= 0x80 && second <= 0x9f;
    case 0xf0:
        return second >= 0x90 && second <= 0xbf;
    case 0xf4:
        return second >= 0x80 && second <= 0x8f;
    default:
        return second >= 0x80 && second <= 0xbf;
    }
}

} // namespace

RawRead try_read_bytes(const std::filesystem::path& path, size_t max_bytes)
{
    RawRead result;
    struct stat info { };
    // Regular files only: a pipe or device under the name could keep a reader waiting or reading for ever.
    // The descriptor stays non-blocking, which a regular file ignores.
    UniqueFd fd = open_examined(path, info, result.error);
    if (!fd)
        return result;
    if (S_ISDIR(info.st_mode)) {
        result.error = EISDIR;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.not_regular = true;
        return result;
    }
    if (uint64_t(info.st_size) > max_bytes) {
        result.too_large = true;
        return result;
    }
    // The size can change under us, and procfs reports none: read one byte past the limit to notice a file
    // that holds more.
    char buffer[READ_CHUNK];
    while (true) {
        // Written so that a limit of SIZE_MAX cannot wrap around to zero.
        size_t room = max_bytes - result.bytes.size();
        size_t wanted = room >= sizeof buffer ? sizeof buffer : room + 1;
        ssize_t count = ::pread(fd.get(), buffer, wanted, off_t(result.bytes.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            result.error = errno;
            result.bytes.clear();
            return result;
        }
        if (count == 0)
            return result;
        result.bytes.append(buffer, size_t(count));
        if (result.bytes.size() > max_bytes) {
            result.bytes.clear();
            result.too_large = true;
            return result;
        }
    }
}

Result<std::string> read_bytes(const std::filesystem::path& path, size_t max_bytes)
{
    RawRead read = try_read_bytes(path, max_bytes);
    if (read.not_regular)
        return Error(std::string(NOT_REGULAR));
    if (read.too_large)
        return Error(too_large_text(max_bytes));
    if (read.error != 0)
        return Error(system_error_text(read.error));
    return std::move(read.bytes);
}

Result<std::string> read_text(const std::filesystem::path& path, size_t max_bytes)
{
    std::string bytes = ORVILAN_TRY(read_bytes(path, max_bytes));
    if (!is_valid_utf8(bytes))
        return Error("file is not valid UTF-8 text");
    return bytes;
}

std::string temporary_name(const std::filesystem::path& path)
{
    static std::atomic<uint64_t> s_counter { 0 };
    // Appended one at a time: GCC 12 at -O3 misreads the chained operator+ as an overflow.
    std::string name(1, '.');
    name.append(path.filename().string());
    for (const std::string& part :
        { std::to_string(::getpid()), std::to_string(++s_counter), hex(random_word()) }) {
        name.push_back('.');
        name.append(part);
    }
    name.append(".tmp");
    return name;
}

std::optional<WriteFailure> try_write_atomic(const std::filesystem::path& path, std::string_view bytes)
{
    const std::filesystem::path folder = path.parent_path();
    const std::filesystem::path temporary = folder / temporary_name(path);
    if (int error = write_temporary(temporary, bytes); error != 0)
        return WriteFailure { WriteStep::Temporary, error };
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return WriteFailure { WriteStep::Finalize, error };
    }
    flush_folder(folder);
    return std::nullopt;
}

std::optional<WriteFailure> try_write_in_place(const std::filesystem::path& path, std::string_view bytes)
{
    UniqueFd fd = open_without_waiting(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd)
        return WriteFailure { WriteStep::InPlace, errno };
    int error = write_everything(fd.get(), bytes);
    int closed = close_checked(fd);
    if (error == 0)
        error = closed;
    if (error != 0)
        return WriteFailure { WriteStep::InPlace, error };
    return std::nullopt;
}

Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes)
{
    auto failure = try_write_atomic(path, bytes);
    if (!failure)
        return {};
    const char* step = failure->step == WriteStep::Temporary ? "could not write a temporary file"
                                                             : "could not replace the file";
    return Error(step, Error(system_error_text(failure->error)));
}

Result<void> write_in_place(const std::filesystem::path& path, std::string_view bytes)
{
    if (auto failure = try_write_in_place(path, bytes))
        return Error("could not write the file", Error(system_error_text(failure->error)));
    return {};
}

Result<OpenFile> open_regular(const std::filesystem::path& path)
{
    struct stat status { };
    int error = 0;
    UniqueFd fd = open_examined(path, status, error);
    if (!fd)
        return Error(system_error_text(error));
    if (!S_ISREG(status.st_mode))
        return Error(std::string(NOT_REGULAR));
    return OpenFile {
        .fd = std::move(fd),
        .size = uint64_t(status.st_size),
        .identity = { uint64_t(status.st_dev), uint64_t(status.st_ino) },
        .modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(status.st_mtim.tv_sec)
                + std::chrono::nanoseconds(status.st_mtim.tv_nsec))),
    };
}

Result<std::string> read_at(int fd, uint64_t offset, size_t max)
{
    std::string bytes(max, '\0');
    size_t filled = 0;
    while (filled < max) {
        const ssize_t got = ::pread(fd, bytes.data() + filled, max - filled, off_t(offset + filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Error(system_error_text(errno));
        if (got == 0)
            break;
        filled += size_t(got);
    }
    bytes.resize(filled);
    return bytes;
}

bool is_valid_utf8(std::string_view text)
{
    size_t index = 0;
    while (index < text.size()) {
        auto lead = static_cast<unsigned char>(text[index]);
        size_t length = sequence_length(lead);
        if (length == 0 || index + length > text.size())
            return false;
        if (length > 1 && !second_byte_fits(lead, static_cast<unsigned char>(text[index + 1])))
            return false;
        for (size_t next = 2; next < length; ++next) {
            auto byte = static_cast<unsigned char>(text[index + next]);
            if (byte < 0x80 || byte > 0xbf)
                return false;
        }
        index += length;
    }
    return true;
}

} // namespace platform::files
